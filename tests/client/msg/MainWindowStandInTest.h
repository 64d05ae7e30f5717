// Window tests against the stand-in with the program's parts: user001 signs in
// through the login window, the main window opens on a 1280x800 desktop and a
// ChatWindowProbe drives its chat windows (Enter sends).
#pragma once

#include "AccountStores.h"
#include "ChatWindowProbe.h"
#include "PeerProcess.h"
#include "StandInSignIn.h"

#include "ClientParts.h"
#include "StandInClientSetup.h"
#include "ZelkConfigDB.h"

#include "main/MainFrame.h"
#include "main/MainFrameParts.h"
#include "main/session_label/SessionManager.h"
#include "main/session_label/SessionManagerParts.h"
#include <win/testing/LoopState.h>

#include <gtest/gtest.h>

#include <memory>

namespace ZelkTest {

class MainWindowStandInTest : public StandInWindowTest {
protected:
    void SetUp() override
    {
        StandInWindowTest::SetUp();
        Zelk::InstallClientParts();
    }
    void TearDown() override
    {
        m_peer.reset();
        m_probe.reset();
        if (m_frame && m_frame->GetHWND())
            m_frame->ExitClient(1);
        zelktest::Pump(5);
        m_frame.reset();
        StandInWindowTest::TearDown();
        win::testing::ResetUiLoopEnded();
        DuiLib::SetMainFrameParts(DuiLib::MainFrameParts());
        DuiLib::CSessionManager::InstallParts(Zelk::SessionManagerParts());
    }

    void Open()
    {
        DuiLib::CMainFrame::Stores stores;
        stores.shareData = &m_share;
        stores.loginDB = &m_login;
        stores.configDB = ProgramConfigStore() ? ProgramConfigStore() : &m_config;
        m_frame.reset(new DuiLib::CMainFrame(stores));
        m_frame->SetLoginRunner(
            [this](DuiLib::CMainFrame&) { return SignInThroughLoginWindow(m_share, m_login, L"user001"); });
        ASSERT_TRUE(m_frame->Create(nullptr, L"Zelk", DuiLib::UI_WNDSTYLE_FRAME, 0));
        ASSERT_TRUE(m_frame->IsLoggedIn());
        m_frame->ShowWindow(true);
        m_frame->MoveWindow(0, 0, 1280, 800);
        zelktest::Pump(5);
        m_probe.reset(new ChatWindowProbe(*m_frame));
        m_probe->ChooseEnterToSend();
    }

    // Open, then user002 signs in through a chat_window_peer process of his
    // own (his data root, his windows); m_peer until the test ends.
    void OpenWithWindowPeer()
    {
        ASSERT_NO_FATAL_FAILURE(Open());
        m_peer = std::make_unique<PeerProcess>(s_env->Host(), s_env->RouterPort(), s_env->CaFile());
        m_peer->Start("user002", "chat_window_peer");
        ASSERT_TRUE(m_peer->Ready(120000)) << m_peer->Output();
    }

    AccountStores m_stores{&m_share};
    Quarn::CZelkConfigDB m_config;
    std::unique_ptr<DuiLib::CMainFrame> m_frame;
    std::unique_ptr<ChatWindowProbe> m_probe;
    std::unique_ptr<PeerProcess> m_peer;
};

} // namespace ZelkTest
