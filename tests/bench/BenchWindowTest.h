// The fixture of a main-window bench that measures in a copy of itself (see
// bench::RunCopy): the program that drives the copies starts no stand-in;
// each copy signs in through it as the stand-in window tests do, and its
// main window goes with the test.
#pragma once

#include "BenchProcesses.h"

#include "AccountStores.h"
#include "StandInClientSetup.h"
#include "ZelkConfigDB.h"
#include "ZelkImmsgDB.h"
#include "ZelkUIChatMsg.h"

#include "main/MainFrame.h"
#include "main/MainFrameParts.h"
#include "main/session_label/SessionManager.h"
#include "main/session_label/SessionManagerParts.h"

#include <memory>

namespace bench {

class CopyMeasuredWindowTest : public ZelkTest::StandInWindowTest {
protected:
    static void SetUpTestSuite()
    {
        if (Mode())
            StandInWindowTest::SetUpTestSuite();
    }
    static void TearDownTestSuite()
    {
        if (Mode())
            StandInWindowTest::TearDownTestSuite();
    }
    void SetUp() override
    {
        if (!Mode())
            return;
        StandInWindowTest::SetUp();
        Zelk::ZelkChatMsgHelper::SetInstanceForTesting(new Zelk::ZelkChatMsgHelper(&m_messages));
    }
    void TearDown() override
    {
        if (!Mode())
            return;
        if (m_frame && m_frame->GetHWND())
            m_frame->ExitClient(1);
        zelktest::Pump(5);
        m_frame.reset();
        Zelk::ZelkChatMsgHelper::SetInstanceForTesting(nullptr);
        m_messages.CloseDB();
        DuiLib::SetMainFrameParts(DuiLib::MainFrameParts());
        DuiLib::CSessionManager::InstallParts(Zelk::SessionManagerParts());
        StandInWindowTest::TearDown();
    }

    ZelkTest::AccountStores m_stores{&m_share};
    // The message store from this program's own data-source objects, as the
    // other stores: the sign-in derives the stores' keys ahead in those
    // objects, and the store's opening finds them there, as in the client,
    // where one library holds them all (the library this program loads at
    // run time would derive the key again).
    Quarn::CZelkImmsgDB m_messages;
    Quarn::CZelkConfigDB m_config;
    std::unique_ptr<DuiLib::CMainFrame> m_frame;
};

} // namespace bench
