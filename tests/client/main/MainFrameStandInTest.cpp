// The main window after a real sign-in through the login window, the real
// router and the stand-in server: its skin, what it asks the server after
// sign-in, the online count on its timer, and the pushes of the sign-in
// layer (a login elsewhere, the own PC reported offline). Also draws the
// window into build/bin/screenshots.
#include "main/MainFrame.h"
#include "main/session_label/IRecentSessions.h"
#include "main/session_label/SessionManager.h"

#include "ClientParts.h"
#include "PeerProcess.h"

#include "MainFrameFakes.h"
#include "StandInClientSetup.h"
#include "ZelkConfigDB.h"

#include "login/LoginFrame.h"
#include "main/ComboEx.h"
#include <win/testing/LoopState.h>
#include <win/testing/VirtualTime.h>

#include <QDir>
#include <QWidget>

#include <gtest/gtest.h>

using namespace DuiLib;
using namespace ZelkTest;
using mainframetest::Recorder;

namespace {

class TestLoginFrame : public CLoginFrame {
public:
    using CLoginFrame::CLoginFrame;
    UINT Result() const { return m_modalResult; }
};

int Received(ZelkStandIn::StandInEnvironment& env, const std::string& operation)
{
    int n = 0;
    for (const auto& call : env.Control()->received())
        n += call.operation == operation;
    return n;
}

class MainFrameStandInTest : public StandInWindowTest {
protected:
    void SetUp() override
    {
        StandInWindowTest::SetUp();
        m_parts.reset(new mainframetest::FakeParts(m_rec));
    }
    void TearDown() override
    {
        if (m_frame && m_frame->GetHWND())
            m_frame->ExitClient(1);
        PumpUi();
        m_frame.reset();
        m_parts.reset();
        StandInWindowTest::TearDown();
        win::testing::ResetUiLoopEnded();
    }

    // The login window as the user drives it on a first start: the server
    // settings, then user001.
    static UINT SignIn(Quarn::CZelkShareData& share, Quarn::CZelkLoginDB& login)
    {
        TestLoginFrame frame(&share, &login);
        frame.SetArguments({});
        if (!frame.Create(nullptr, L"Zelk", UI_WNDSTYLE_DIALOG, 0))
            return 2;
        frame.ShowWindow(true, true);
        PumpUi();
        auto click = [&](const wchar_t* name) {
            frame.GetPaintManager().SendNotify(frame.FindControl(name), DUI_MSGTYPE_CLICK);
            PumpUi();
        };
        click(L"btn_ok");
        if (!WaitUntil([&] { return frame.GetCurrentPage() == CLoginFrame::kPageLogin; }))
            return 2;
        frame.FindControl<CComboEx>(L"login_edt_acount")->SetEditText(L"user001");
        frame.FindControl<CEditUI>(L"login_edt_password")->SetText(L"123456");
        click(L"btn_login");
        WaitUntil([&] { return frame.Result() == 1u; });
        const UINT result = frame.Result();
        if (frame.GetHWND())
            frame.Close(result);
        PumpUi();
        return result;
    }

    void Open()
    {
        CMainFrame::Stores stores;
        stores.shareData = &m_share;
        stores.loginDB = &m_login;
        stores.configDB = &m_config;
        m_frame.reset(new CMainFrame(stores));
        m_frame->SetLoginRunner([this](CMainFrame&) { return SignIn(m_share, m_login); });
        ASSERT_TRUE(m_frame->Create(nullptr, L"Zelk", UI_WNDSTYLE_FRAME, 0));
        ASSERT_TRUE(m_frame->IsLoggedIn());
        m_frame->ShowWindow(true);
        PumpUi();
    }
    bool Gone() const { return !m_frame->GetHWND() || !win::IsWindow(m_frame->GetHWND()); }
    CControlUI* Find(const wchar_t* name) { return m_frame->GetPaintManager().FindControl(name); }

    Quarn::CZelkConfigDB m_config;
    Recorder m_rec;
    std::unique_ptr<mainframetest::FakeParts> m_parts;
    std::unique_ptr<CMainFrame> m_frame;
};

} // namespace

TEST_F(MainFrameStandInTest, AfterSignInTheWindowAsksForTheUserSettingsAndCountsWhoIsOnline)
{
    win::testing::VirtualTime time;
    s_env->Control()->clearReceived();
    Open();
    EXPECT_EQ(m_ctx->GetUserId(), 10001);
    EXPECT_EQ(Find(L"ctr_userstatu")->GetText(), L"在线");

    // The user-level settings are asked for once signed in; their answer
    // reaches the window.
    ASSERT_TRUE(WaitUntil([&] { return m_rec.Count("OnUserConfig") == 1; }));
    EXPECT_EQ(Received(*s_env, "UserManager.getUserConfig"), 1);

    // The online count is asked for on the 30000 ms timer, again and again.
    EXPECT_EQ(Received(*s_env, "SystemStat.getOnlineUser"), 0);
    for (int round = 1; round <= 2; ++round) {
        time.Advance(30000);
        ASSERT_TRUE(WaitUntil([&] { return Received(*s_env, "SystemStat.getOnlineUser") == round; }));
        ASSERT_TRUE(WaitUntil([&] { return Find(L"lab_pconliencout")->GetText() == L"1人"; }));
    }
    EXPECT_EQ(Find(L"lab_mobileonlinecout")->GetText(), L"0人");
    // The organisation tree was asked for once, 5000 ms after sign-in; the
    // own name is the roster's, not the account.
    EXPECT_EQ(Received(*s_env, "DepartmentManager.getDepartmentList"), 1);
    ASSERT_TRUE(WaitUntil([&] { return Find(L"lab_myname")->GetText() != L"user001"; }));
    EXPECT_FALSE(Find(L"lab_myname")->GetText().empty());

    // Screenshots of the finished window, one per module page.
    m_frame->MoveWindow(0, 0, 1280, 800);
    PumpUi();
    QDir().mkpath("screenshots");
    QWidget* host = m_frame->GetWidget();
    EXPECT_TRUE(host->grab().save("screenshots/MainFrame.png"));
    const std::pair<const wchar_t*, const char*> pages[] = {{L"opt_contacts", "screenshots/MainFrame-contacts.png"},
                                                            {L"opt_workbench", "screenshots/MainFrame-workbench.png"}};
    for (const auto& page : pages) {
        m_frame->GetPaintManager().SendNotify(Find(page.first), DUI_MSGTYPE_CLICK);
        m_frame->GetPaintManager().SendNotify(Find(page.first), DUI_MSGTYPE_SELECTCHANGED);
        PumpUi();
        EXPECT_TRUE(host->grab().save(page.second));
    }
}

TEST_F(MainFrameStandInTest, TheOwnPcReportedOfflineRegistersThePushServantAgain)
{
    Open();
    const int before = Received(*s_env, "DeviceSession.setCallback");
    ASSERT_GE(before, 1);
    const int device = m_ctx->GetDeviceRegId();
    Zelk::ZelkChatMsgHelper::GetInstance()->SetLastMsgClock(1);
    // The server tells this PC that it sees it offline.
    EXPECT_EQ(s_env->Control()->pushUserState(device, 10001, device, 0, 1, 3), 1);
    ASSERT_TRUE(WaitUntil([&] { return Received(*s_env, "DeviceSession.setCallback") == before + 1; }));
    EXPECT_FALSE(Gone());
    // The last-message clock restarts now, on the push servant's clock.
    EXPECT_GT(Zelk::ZelkChatMsgHelper::GetInstance()->GetLastMsgClock(), 1);
    // Still reachable: a second push arrives.
    EXPECT_GE(s_env->Control()->pushUserState(device, 10002, 77, 1, 1, 0), 1);
}

TEST_F(MainFrameStandInTest, ALoginElsewhereEndsThisClientForARestartWithKickoff)
{
    Open();
    Quarn::AccountList accounts;
    m_login.GetAccountList(accounts);
    ASSERT_EQ(accounts.count(L"user001"), 1u);
    Quarn::AccountInfo info = accounts[L"user001"];
    info.password = L"0123456789ABCDEF0123456789ABCDEF";
    info.isrememberpwd = true;
    m_login.SaveAccount(info);
    m_login.SetCurrentAccount(L"user001");
    s_env->Control()->clearReceived();
    EXPECT_GE(s_env->Control()->pushKickedOff(m_ctx->GetDeviceRegId(), 10001), 1);
    ASSERT_TRUE(WaitUntil([&] { return Gone(); }));
    EXPECT_EQ(m_ctx->GetExitMode(), 3);
    // The remembered password of the account is forgotten, nothing logged out.
    Quarn::AccountList after;
    m_login.GetAccountList(after);
    EXPECT_TRUE(after[L"user001"].password.empty());
    EXPECT_EQ(Received(*s_env, "UserManager.logout"), 0);
}

TEST_F(MainFrameStandInTest, AMessageFromAnotherUserReachesTheRecentListOfTheSessionTab)
{
    // The program's own parts: the session pane is the session tab.
    m_parts.reset();
    Zelk::InstallClientParts();
    Open();
    Zelk::IRecentSessions* recent = Zelk::GetRecentSessions();
    ASSERT_NE(recent, nullptr);

    PeerProcess peer(s_env->Host(), s_env->RouterPort(), s_env->CaFile());
    peer.Start("user002");
    ASSERT_TRUE(peer.Ready()) << peer.Output();
    Quarn::SESSION_INFO session;
    session.sessionType = 0;
    session.typeID = peer.UserId();
    session.creater = m_ctx->GetUserId();
    session.typeName = "user002";
    session.activeTime = session.lastMsgTime = 1;
    recent->UpdateRecentItem(session, false, false, false);

    peer.Send("SEND " + std::to_string(m_ctx->GetUserId()) + R"( {"content":[{"type":0,"text":"下午三点评审"}]})");
    ASSERT_TRUE(peer.WaitLine("SENT ", "SENT 0 ")) << peer.Output();
    ASSERT_TRUE(WaitUntil([&] {
        return recent->FindRecentItem(0, peer.UserId(), session) && session.maxMessageIndex >= 1;
    }));
    EXPECT_EQ(recent->GetRecentItemContext(0, peer.UserId()), L"下午三点评审");
    EXPECT_EQ(session.userReadIndex, 0);

    recent->OpenSession(0, peer.UserId(), false);
    PumpUi();
    EXPECT_EQ(Find(L"btn_session_title")->GetToolTip(), L"个人信息");
    m_frame->MoveWindow(0, 0, 1280, 800);
    PumpUi();
    QDir().mkpath("screenshots");
    EXPECT_TRUE(m_frame->GetWidget()->grab().save("screenshots/MainFrame-sessions.png"));
    peer.Send("QUIT");
    DuiLib::CSessionManager::InstallParts(Zelk::SessionManagerParts());
}
