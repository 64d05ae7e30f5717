// The client's side of window tests against the stand-in: one stand-in
// environment per test suite, the three coordinators, the router's CA, an
// answering server offering no update and its address where the login
// window's first start finds it; per test a private data root with its login
// store, the application context, the real login steps and a message box
// that answers OK and records its text.
#pragma once

#include "ChainTestSupport.h"
#include "LoginTestSupport.h"
#include "StandInEnvironment.h"
#include "ZelkLoginDB.h"
#include "ZelkShareData.h"

#include "login/LoginChainSteps.h"
#include "login/UserPresenceManager.h"
#include "main/WinMessageBox.h"

#include <ZelkIce/CoordinatorProxy.h>

#include <gtest/gtest.h>

#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

namespace ZelkTest {

class StandInWindowTest : public ::testing::Test {
protected:
    static void SetUpTestSuite()
    {
        s_env = new ZelkStandIn::StandInEnvironment;
        ASSERT_TRUE(s_env->Started()) << s_env->Error();
        ZelkIceLib::GetSingleIndexCoordinatorPrx()->Init();
        ZelkIceLib::GetSingleActiveCoordinatorPrx()->Init();
        ZelkIceLib::GetSingleCommandCoordinatorPrx()->Init();
        Zelk::UserPresenceManager::GetInstance();
    }
    static void TearDownTestSuite()
    {
        delete s_env;
        s_env = nullptr;
    }

    void SetUp() override
    {
        ASSERT_TRUE(s_env && s_env->Started());
        ZelkIceLib::SetRouterCaFile(s_env->CaFile());
        s_env->Control()->setAnswering(true);
        s_env->Control()->setOfferedVersion(Zelk::ClientVersionInfo());
        setenv("ZELK_STANDIN_HOST", s_env->Host().c_str(), 1);
        setenv("ZELK_STANDIN_ROUTER_PORT", std::to_string(s_env->RouterPort()).c_str(), 1);
        ASSERT_TRUE(m_login.OpenDB(Quarn::WideToUtf8(m_share.GetLoginDbPath()).c_str()));
        m_ctx = new Zelk::LoginUnities(&m_share, &m_login, Zelk::PasswordCipherSettings::Defaults());
        Zelk::LoginUnities::SetInstanceForTesting(m_ctx);
        auto steps = std::make_shared<Zelk::LoginChainSteps>();
        Zelk::SetLoginChain(steps);
        Zelk::SetPasswordChanger(steps);
        DuiLib::SetMessageBoxShownHook([this](DuiLib::CWinMessageBox& box) {
            m_boxes.push_back(box.GetMessageText());
            box.Close(DuiLib::IDOK);
        });
    }
    // Runs after the test's own windows are gone.
    void TearDown() override
    {
        for (const auto& c : {ZelkIceLib::GetSingleIndexCoordinatorPrx(), ZelkIceLib::GetSingleActiveCoordinatorPrx(),
                              ZelkIceLib::GetSingleCommandCoordinatorPrx()})
            c->Close();
        WaitUntil([] { return false; }, 200);
        DuiLib::SetMessageBoxShownHook(nullptr);
        Zelk::SetLoginChain(nullptr);
        Zelk::SetPasswordChanger(nullptr);
        Zelk::LoginUnities::SetInstanceForTesting(nullptr);
        unsetenv("ZELK_STANDIN_HOST");
        unsetenv("ZELK_STANDIN_ROUTER_PORT");
    }

    static inline ZelkStandIn::StandInEnvironment* s_env = nullptr;
    ScopedDataRoot m_root;
    Quarn::CZelkShareData m_share;
    Quarn::CZelkLoginDB m_login;
    Zelk::LoginUnitiesPtr m_ctx;
    std::vector<std::wstring> m_boxes;
};

} // namespace ZelkTest
