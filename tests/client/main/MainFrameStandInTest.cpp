// The main window after a real sign-in through the login window, the real
// router and the stand-in server: its skin, what it asks the server after
// sign-in, the online count on its timer, and the pushes of the sign-in
// layer (a login elsewhere, the own PC reported offline). Also draws the
// window into build/bin/screenshots.
#include "main/MainFrame.h"
#include "main/contacts_list/MainContactViews.h"
#include "main/session_label/IRecentSessions.h"
#include "main/session_label/SessionManager.h"
#include "main/broadcast/BroadTipFrame.h"
#include "main/broadcast/BroadcastContent.h"
#include "main/broadcast/MsgBroadFrame.h"
#include "main/MainFrameMessages.h"
#include "setting/ZelkSMSMessageHelper.h"
#include "setting/sms/SmsDraft.h"
#include "common/StringHelper.h"
#include "login/DeviceSessionSignals.h"

#include "AccountStores.h"
#include "ClientSendPorts.h"
#include "ClientParts.h"
#include "ClientWiring.h"
#include "PeerProcess.h"

#include "MainFrameFakes.h"
#include "StandInClientSetup.h"
#include "StandInSignIn.h"
#include "TestTimers.h"
#include "ZelkConfigDB.h"

#include "StandInClient.h"

#include <LogCapture.h>

#include "login/KeepHeart.h"
#include "login/LoginFrame.h"
#include "main/ComboEx.h"
#include "main/tray/MainTray.h"
#include "main/tray/TrayMsgbox.h"
#include <win/testing/LoopState.h>
#include <win/testing/VirtualTime.h>

#include <json/json.h>

#include <QCoreApplication>
#include <QDir>
#include <QEventLoop>
#include <QTimer>
#include <QScreen>
#include <QGuiApplication>
#include <QEvent>
#include <QWidget>

#include <algorithm>
#include <atomic>
#include <filesystem>
#include <limits>
#include <mutex>

#include <gtest/gtest.h>

using namespace DuiLib;
using namespace ZelkTest;
using mainframetest::Recorder;
using ZelkStandIn::TextMessage;

namespace {

// What an idle window may draw in half a second: a caret blinks once.
constexpr int kQuietPaints = 4;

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
        zelktest::Pump(5);
        m_frame.reset();
        m_parts.reset();
        StandInWindowTest::TearDown();
        win::testing::ResetUiLoopEnded();
    }

    void Open()
    {
        m_frame = OpenSignedInMainFrame(m_share, m_login, m_config);
        ASSERT_TRUE(m_frame->IsLoggedIn());
    }
    // Signs in with the program's own parts (the session pane is the
    // session tab); its recent list.
    Zelk::IRecentSessions* OpenWithProgramParts()
    {
        m_parts.reset();
        Zelk::InstallClientParts();
        Open();
        return Zelk::GetRecentSessions();
    }
    bool Gone() const { return !m_frame->GetHWND() || !win::IsWindow(m_frame->GetHWND()); }
    CControlUI* Find(const wchar_t* name) { return m_frame->GetPaintManager().FindControl(name); }

    AccountStores m_stores{&m_share};
    Quarn::CZelkConfigDB m_config;
    Recorder m_rec;
    std::unique_ptr<mainframetest::FakeParts> m_parts;
    std::unique_ptr<CMainFrame> m_frame;
};

} // namespace

TEST_F(MainFrameStandInTest, AfterSignInTheWindowAsksForTheUserSettingsAndCountsWhoIsOnline)
{
    win::testing::VirtualTime time;
    // Other cases of the suite leave user002 signed in on his devices: the
    // count is of this client alone.
    s_env->Control()->dropUserSessions(10002, true);
    s_env->Control()->clearReceived();
    Open();
    EXPECT_EQ(m_ctx->GetUserId(), 10001);
    EXPECT_EQ(Find(L"ctr_userstatu")->GetText(), L"在线");

    // The user-level settings are asked for once signed in; their answer
    // reaches the window.
    ASSERT_TRUE(WaitUntil([&] { return m_rec.Count("OnUserConfig") == 1; }));
    EXPECT_EQ(Received(*s_env, "UserManager.getUserConfig"), 1);

    // The online count is asked for at sign-in, then on the 30000 ms timer,
    // again and again.
    ASSERT_TRUE(WaitUntil([&] { return Received(*s_env, "SystemStat.getOnlineUser") == 1; }));
    ASSERT_TRUE(WaitUntil([&] { return Find(L"lab_pconliencout")->GetText() == L"1人"; }));
    for (int round = 2; round <= 3; ++round) {
        time.Advance(30000);
        ASSERT_TRUE(WaitUntil([&] { return Received(*s_env, "SystemStat.getOnlineUser") == round; }));
        ASSERT_TRUE(WaitUntil([&] { return Find(L"lab_pconliencout")->GetText() == L"1人"; }));
    }
    EXPECT_EQ(Find(L"lab_mobileonlinecout")->GetText(), L"0人");
    // The organisation tree was asked for once, 5000 ms after sign-in (the
    // request reaches the stand-in a moment after the timer); the own name
    // is the roster's, not the account.
    EXPECT_TRUE(WaitUntil([&] { return Received(*s_env, "DepartmentManager.getDepartmentList") == 1; }));
    ASSERT_TRUE(WaitUntil([&] { return Find(L"lab_myname")->GetText() != L"user001"; }));
    EXPECT_FALSE(Find(L"lab_myname")->GetText().empty());

    // Screenshots of the finished window, one per module page.
    m_frame->MoveWindow(0, 0, 1280, 800);
    zelktest::Pump(5);
    QDir().mkpath("screenshots");
    QWidget* host = m_frame->GetWidget();
    EXPECT_TRUE(host->grab().save("screenshots/MainFrame.png"));
    const std::pair<const wchar_t*, const char*> pages[] = {{L"opt_contacts", "screenshots/MainFrame-contacts.png"},
                                                            {L"opt_workbench", "screenshots/MainFrame-workbench.png"}};
    for (const auto& page : pages) {
        m_frame->GetPaintManager().SendNotify(Find(page.first), DUI_MSGTYPE_CLICK);
        m_frame->GetPaintManager().SendNotify(Find(page.first), DUI_MSGTYPE_SELECTCHANGED);
        zelktest::Pump(5);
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

// ---- losing the server and coming back --------------------------------------------------------

namespace {

// The history answers the chat helper hands out.
class HistoryAnswers : public sigslot::has_slots<sigslot::multi_threaded_local> {
public:
    HistoryAnswers() { Zelk::ZelkChatMsgHelper::GetInstance()->SignalReqSessionMessage.connect(this, &HistoryAnswers::On); }
    ~HistoryAnswers() override { Zelk::ZelkChatMsgHelper::GetInstance()->SignalReqSessionMessage.disconnect(this); }
    void On(const Zelk::SessionMessageReqUI&, const Zelk::GetSessionMessageResponse& response)
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_answers.push_back(response);
    }
    std::vector<Zelk::GetSessionMessageResponse> Answers()
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        return m_answers;
    }

private:
    std::mutex m_mutex;
    std::vector<Zelk::GetSessionMessageResponse> m_answers;
};

Zelk::SendUserMessageResponse Send(const ZelkStandIn::SignedInUser& from, const Zelk::SessionMessage& msg)
{
    auto req = from.Header<Zelk::SendUserMessageRequest>();
    req.msg = msg;
    return ZelkStandIn::ServiceProxy<Zelk::P2PMessagePrx>(from.Command(), "Zelk.P2PMessage.ID")->sendUserMessage(req);
}

} // namespace

TEST_F(MainFrameStandInTest, LostSessionsAreRestoredAndWhatWasSentMeanwhileIsNotLost)
{
    win::testing::VirtualTime time;
    // Reply time-outs on the test's time as well.
    struct VirtualTimeouts {
        VirtualTimeouts()
        {
            Zelk::ZelkTimeoutQueque::SetInstanceForTesting(new Zelk::ZelkTimeoutQueque(
                [] { return Zelk::TimeoutTimerPtr(new ZelkTest::TimeSourceTimer()); }));
        }
        ~VirtualTimeouts() { Zelk::ZelkTimeoutQueque::SetInstanceForTesting(nullptr); }
    } timeouts;
    Open();
    // The program's session-list synchronisation over this window's session manager.
    m_parts->notices->sync = Zelk::MakeSessionListSync([this] { return m_frame->GetSessionManager(); }, {}, {});
    auto status = [&] { return Find(L"ctr_userstatu")->GetText(); };
    ASSERT_EQ(status(), L"在线");
    ZelkStandIn::SignedInUser peer;
    std::string reason;
    const std::string peerDir = s_env->Dir() + "/mainframe-peer";
    std::filesystem::create_directories(peerDir);
    ASSERT_TRUE(peer.SignIn(*s_env, peerDir, "user002", "peer-of-user001", reason, false)) << reason;

    // The server drops the client's sessions, signs it off and, for now,
    // refuses its logins with a code that asks nothing of the user.
    s_env->Control()->setLoginRefusal("user001", 221);
    ASSERT_EQ(s_env->Control()->dropUserSessions(10001, true), 1);
    // The client learns of it at its next request, the keep-alive: a first
    // loss, not shown.
    time.Advance(Zelk::KeepHeartHelper::kPeriodMs);
    ASSERT_TRUE(WaitUntil([&] { return m_frame->IsOffline(); }));
    EXPECT_EQ(m_frame->GetRetryCount(), 1);
    EXPECT_EQ(status(), L"在线");

    // Written while the client is away.
    const Zelk::SendUserMessageResponse away = Send(peer, TextMessage(peer, 10001, "while you were away"));
    ASSERT_EQ(away.retCode, 0);

    // 5000 ms later the reconnect: the device is signed off, so the push
    // servant and a new login, which is refused: the second loss shows.
    s_env->Control()->clearReceived();
    time.Advance(CMainFrame::kReconnectDelayMs);
    ASSERT_TRUE(WaitUntil([&] { return m_frame->GetRetryCount() == 2; }));
    ASSERT_TRUE(WaitUntil([&] { return status() == L"离线"; }));
    EXPECT_EQ(Received(*s_env, "UserManager.login"), 1);
    EXPECT_TRUE(m_boxes.empty());

    // Let in again: the next attempt, 5000 ms later, logs in and resumes.
    s_env->Control()->setLoginRefusal("user001", 0);
    m_rec.Take();
    time.Advance(CMainFrame::kReconnectDelayMs);
    ASSERT_TRUE(WaitUntil([&] { return !m_frame->IsOffline(); }));
    ASSERT_TRUE(WaitUntil([&] { return status() == L"在线"; }));
    EXPECT_EQ(m_frame->GetRetryCount(), 0);
    EXPECT_EQ(Received(*s_env, "UserManager.login"), 2);
    EXPECT_EQ(m_rec.Count("GetSessionList"), 1);
    // The session list asked after the reconnect stores the session of the
    // missed message, with its index, in the local store.
    Quarn::IZelkImmsgDB* store = m_frame->GetSessionManager()->GetImmsgDB();
    ASSERT_NE(store, nullptr);
    EXPECT_TRUE(WaitUntil([&] {
        bool found = false;
        const Quarn::SESSION_INFO record = store->GetSession(0, 10002, &found);
        return found && record.maxMessageIndex >= away.msgIdx;
    }));
    // The reconnected session reads what was written meanwhile...
    HistoryAnswers history;
    Zelk::SessionMessageReqUI page;
    page.sessionType = 0;
    page.key = 10002;
    page.sessionID = away.sessionID;
    page.msgIdx = away.msgIdx;
    page.count = 10;
    ASSERT_TRUE(Zelk::ZelkChatMsgHelper::GetInstance()->ReqSessionMessage(page));
    ASSERT_TRUE(WaitUntil([&] { return !history.Answers().empty(); }));
    ASSERT_EQ(history.Answers()[0].retCode, 0);
    // Up to it, oldest first: the session may hold messages of other cases
    // of the suite before it.
    ASSERT_FALSE(history.Answers()[0].msgList.empty());
    EXPECT_EQ(history.Answers()[0].msgList.back().msgID, away.msgID);
    // ...and what is written now is pushed and stored.
    const Zelk::SendUserMessageResponse back = Send(peer, TextMessage(peer, 10001, "welcome back"));
    ASSERT_EQ(back.retCode, 0);
    Quarn::ChatMessage stored;
    EXPECT_TRUE(WaitUntil([&] {
        return Zelk::ZelkChatMsgHelper::GetInstance()->GetMessageByServerIdx({0, 10002}, back.msgIdx, stored);
    }));

    // Later the server stops answering, with "busy" chosen: the keep-alive's
    // reply time-out closes the connection, a single loss that the first
    // reconnect repairs, without a new login (the server kept the sign-in),
    // and the chosen state goes to the server again.
    win::SendMessage(m_frame->GetHWND(), WM_MENUCLICK, RegisterWindowMessage(L"traymenu_busy"), 0);
    ASSERT_TRUE(WaitUntil([&] { return Received(*s_env, "UserManager.setUserState") == 1; }));
    s_env->Control()->setAnswering(false);
    const int keepAlives = Received(*s_env, "DeviceManager.keepAlive");
    time.Advance(Zelk::KeepHeartHelper::kPeriodMs);
    ASSERT_TRUE(WaitUntil([&] { return Received(*s_env, "DeviceManager.keepAlive") > keepAlives; }));
    time.Advance(Zelk::KeepHeartHelper::kReplyTimeoutMs);
    zelktest::Pump(5);
    // The client has given the session up; the server answers again, so the
    // session's end gets through while it still holds the earlier requests.
    s_env->Control()->setAnswering(true);
    ASSERT_TRUE(WaitUntil([&] { return m_frame->IsOffline(); }));
    EXPECT_EQ(m_frame->GetRetryCount(), 1);
    time.Advance(CMainFrame::kReconnectDelayMs);
    ASSERT_TRUE(WaitUntil([&] { return !m_frame->IsOffline(); }));
    EXPECT_EQ(Received(*s_env, "UserManager.login"), 2);
    EXPECT_TRUE(WaitUntil([&] { return Received(*s_env, "UserManager.setUserState") == 2; }));
    EXPECT_NE(status(), L"离线");
    // The resumed session is signed in: pushes arrive and are stored.
    const Zelk::SendUserMessageResponse again = Send(peer, TextMessage(peer, 10001, "still there?"));
    ASSERT_EQ(again.retCode, 0);
    EXPECT_TRUE(WaitUntil([&] {
        return Zelk::ZelkChatMsgHelper::GetInstance()->GetMessageByServerIdx({0, 10002}, again.msgIdx, stored);
    }));
    EXPECT_TRUE(m_boxes.empty());
    // Ends while the test's time-out queue is still installed.
    m_frame->ExitClient(1);
    zelktest::Pump(5);
}

TEST_F(MainFrameStandInTest, AMessageFromAnotherUserReachesTheRecentListOfTheSessionTab)
{
    Zelk::IRecentSessions* recent = OpenWithProgramParts();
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
    // The session may already hold earlier messages (from the session list):
    // wait for this one's summary.
    ASSERT_TRUE(WaitUntil([&] { return recent->GetRecentItemContext(0, peer.UserId()) == L"下午三点评审"; }));
    ASSERT_TRUE(recent->FindRecentItem(0, peer.UserId(), session));
    EXPECT_GE(session.maxMessageIndex, 1);
    EXPECT_LT(session.userReadIndex, session.maxMessageIndex);
    // The new-message notice rewrites the node (and the title of a selected
    // node); it runs before the session is opened.
    zelktest::Pump(5);

    recent->OpenSession(0, peer.UserId(), false);
    zelktest::Pump(5);
    EXPECT_EQ(Find(L"btn_session_title")->GetToolTip(), L"个人信息");
    m_frame->MoveWindow(0, 0, 1280, 800);
    zelktest::Pump(5);
    QDir().mkpath("screenshots");
    EXPECT_TRUE(m_frame->GetWidget()->grab().save("screenshots/MainFrame-sessions.png"));
    peer.Send("QUIT");
    DuiLib::CSessionManager::InstallParts(Zelk::SessionManagerParts());
}

// The sender of a broadcast hears how it went, and finds it in the recent
// list's broadcast session like every receiver.
TEST_F(MainFrameStandInTest, ABroadcastSenderSeesTheResultAndTheBroadcastSession)
{
    // The result's pop-up closes on a 2.5 s window timer, which a stall of a
    // busy machine could outlast between two looks.
    win::testing::VirtualTime time;
    Zelk::IRecentSessions* recent = OpenWithProgramParts();
    ASSERT_NE(recent, nullptr);
    const int own = m_ctx->GetUserId();
    const int asked = Received(*s_env, "BroadcastMessage.sendBroadcast");
    // To the next user as well: a broadcast to its sender alone is refused.
    Zelk::DeviceSessionSignals::GetInstance().SignalSendBroadcast({own + 1, own}, {}, {},
                                                                 BuildBroadcastContent(L"明天九点全员大会"), "");
    ASSERT_TRUE(WaitUntil([&] { return Received(*s_env, "BroadcastMessage.sendBroadcast") == asked + 1; }));
    win::HWND tip = nullptr;
    ASSERT_TRUE(WaitUntil([&] { return (tip = win::FindWindow(L"CMySelfInforFrameClassName", L"广播系统提示")) != nullptr; }));
    auto* frame = dynamic_cast<CBroadTipFrame*>(CWindowWnd::FromHandle(tip));
    ASSERT_NE(frame, nullptr);
    EXPECT_EQ(frame->GetText(), L"发送广播消息成功!");
    EXPECT_TRUE(WaitUntil([&] { return recent->GetRecentItemContext(4, 1213).find(L"明天九点全员大会") != std::wstring::npos; }))
        << Zelk::WideToUtf8(recent->GetRecentItemContext(4, 1213));
}

// Through the composer, as the user sends: the composer goes, the result
// stays in view.
TEST_F(MainFrameStandInTest, TheBroadcastComposersSendEndsWithTheResultInView)
{
    // The result's pop-up closes on a window timer (2.5 s): on a busy machine
    // the web engine's start alone can outlast it before the check.
    win::testing::VirtualTime time;
    Zelk::IRecentSessions* recent = OpenWithProgramParts();
    ASSERT_NE(recent, nullptr);
    const int own = m_ctx->GetUserId();
    BroadcastComposerServices services = DefaultComposerServices();
    services.pickMembers = [own](HWND, BroadcastPick& pick) {
        pick.userIds = {own + 1};
        return true;
    };
    // The right to broadcast comes with the user's settings and the own
    // presence with its first answer, both after sign-in: the main window
    // offers the composer only then, so the click waits for them too.
    ASSERT_TRUE(WaitUntil([&] { return services.hasRight() && !services.isOffline(); }));
    CMsgBroadFrame composer(services);
    ASSERT_NE(composer.Create(m_frame->GetHWND(), L"发送广播", 0x100, 0), nullptr);
    composer.CenterWindow();
    auto click = [&composer](const wchar_t* name) {
        composer.GetPaintManager().SendNotify(composer.GetPaintManager().FindControl(name), DUI_MSGTYPE_CLICK);
    };
    QTimer::singleShot(0, [&] {
        click(L"btn_add");
        composer.GetPaintManager().FindControl(L"redt_broadtxt")->SetText(L"下午两点消防演练");
        click(L"opt_ok");
    });
    // Only a failed send leaves the composer open: then the guard ends it.
    QTimer::singleShot(kWaitMs, [&composer] {
        if (composer.GetHWND())
            composer.Close(IDCANCEL);
    });
    EXPECT_EQ(composer.ShowModal(), static_cast<UINT>(IDOK)) << Zelk::WideToUtf8(composer.GetTipText());
    zelktest::Pump(5);
    const win::HWND tip = win::FindWindow(L"CMySelfInforFrameClassName", L"广播系统提示");
    ASSERT_NE(tip, nullptr);
    QWidget* shown = GetHostWidget(tip);
    ASSERT_NE(shown, nullptr);
    EXPECT_TRUE(shown->isVisible());
    EXPECT_EQ(dynamic_cast<CBroadTipFrame*>(CWindowWnd::FromHandle(tip))->GetText(), L"发送广播消息成功!");
    QDir().mkpath("screenshots");
    zelktest::Pump(5);
    QGuiApplication::primaryScreen()->grabWindow(0).save("screenshots/BroadcastResult-screen.png");
}

// An SMS sent from this device shows in the SMS session once the session
// list was asked again, as the compose window has the main window do.
TEST_F(MainFrameStandInTest, AnSmsSentHereShowsInTheSmsSession)
{
    Zelk::IRecentSessions* recent = OpenWithProgramParts();
    ASSERT_NE(recent, nullptr);
    DuiLib::SmsDraft draft;
    draft.text = L"请十点到三楼会议室";
    draft.numbers = {"13800000000"};
    draft.names = {L"王工"};
    Zelk::SendSmsRequest request;
    request.deviceRegId = m_ctx->GetDeviceRegId();
    request.userId = m_ctx->GetUserId();
    request.loginTicket = m_ctx->GetLoginTicket();
    request.corpId = m_ctx->GetCorpId();
    DuiLib::FillSmsRequest(draft, request);
    std::atomic<int> answers{0};
    std::atomic<bool> sent{false};
    struct Listener : sigslot::has_slots<sigslot::multi_threaded_local> {
        // Slots may run on other threads: leave the signals before the members go.
        ~Listener() override { disconnect_all(); }
        std::atomic<int>* answers;
        std::atomic<bool>* sent;
        void On(int, bool ok)
        {
            *sent = ok;
            ++*answers;
        }
    } listener;
    listener.answers = &answers;
    listener.sent = &sent;
    Zelk::ZelkSMSMessageHelper::GetInstance()->SignalSendSms.connect(&listener, &Listener::On);
    ASSERT_TRUE(Zelk::ZelkSMSMessageHelper::GetInstance()->ReqSendSms(1, request));
    ASSERT_TRUE(WaitUntil([&] { return answers.load() == 1; }));
    Zelk::ZelkSMSMessageHelper::GetInstance()->SignalSendSms.disconnect(&listener);
    ASSERT_TRUE(sent.load());
    win::PostMessage(m_frame->GetHWND(), UM_SYNC_SESSION_LIST, 0, 0);
    EXPECT_TRUE(WaitUntil([&] { return recent->GetRecentItemContext(6, 1214).find(L"请十点到三楼会议室") != std::wstring::npos; }))
        << Zelk::WideToUtf8(recent->GetRecentItemContext(6, 1214));
}

namespace {

// Counts what the windowing system is asked to draw: widget paints and
// window update requests (the web views' frames among them).
class PaintCounter : public QObject {
public:
    PaintCounter() { QCoreApplication::instance()->installEventFilter(this); }
    ~PaintCounter() override { QCoreApplication::instance()->removeEventFilter(this); }
    int Take()
    {
        const int n = m_count;
        m_count = 0;
        return n;
    }

protected:
    bool eventFilter(QObject* watched, QEvent* event) override
    {
        if (event->type() == QEvent::Paint || event->type() == QEvent::UpdateRequest)
            ++m_count;
        return QObject::eventFilter(watched, event);
    }

private:
    int m_count = 0;
};

} // namespace

// Signed in, with a conversation open and the window focused, an idle
// client draws next to nothing: at most the input's blinking caret, never
// frame after frame.
TEST_F(MainFrameStandInTest, AnIdleFocusedMainWindowDrawsNextToNothing)
{
    Zelk::IRecentSessions* recent = OpenWithProgramParts();
    ASSERT_NE(recent, nullptr);
    PeerProcess peer(s_env->Host(), s_env->RouterPort(), s_env->CaFile());
    peer.Start("user002");
    ASSERT_TRUE(peer.Ready()) << peer.Output();
    peer.Send("SEND " + std::to_string(m_ctx->GetUserId()) + R"( {"content":[{"type":0,"text":"在吗"}]})");
    ASSERT_TRUE(peer.WaitLine("SENT ", "SENT 0 ")) << peer.Output();
    ASSERT_TRUE(WaitUntil([&] { return recent->GetRecentItemContext(0, peer.UserId()) == L"在吗"; }));
    recent->OpenSession(0, peer.UserId(), false);
    m_frame->ShowWindow(true, true);
    DuiLib::SetForegroundWindow(m_frame->GetHWND());

    // Half seconds until one is quiet; a client that keeps drawing never is.
    PaintCounter paints;
    int quietest = std::numeric_limits<int>::max();
    for (int round = 0; round < 12 && quietest > kQuietPaints; ++round) {
        QEventLoop loop;
        QTimer::singleShot(500, &loop, &QEventLoop::quit);
        loop.exec();
        quietest = std::min(quietest, paints.Take());
    }
    EXPECT_LE(quietest, kQuietPaints) << "paints in the quietest half second";
    peer.Send("QUIT");
    DuiLib::CSessionManager::InstallParts(Zelk::SessionManagerParts());
}

// 我的手机 from the contacts tab, a message to the own devices, and the
// session read back from the store as at the next start: it is there again
// under its name, and nothing of it was logged as an error.
TEST_F(MainFrameStandInTest, TheOwnDeviceSessionComesBackFromTheStoreWithoutErrors)
{
    Zelk::IRecentSessions* recent = OpenWithProgramParts();
    ASSERT_NE(recent, nullptr);
    zelktest::LogCapture errors;
    const int own = m_ctx->GetUserId();
    // The button of the contact list's own-phone page.
    auto* views = dynamic_cast<DuiLib::CMainContactViews*>(m_frame->GetContactViews());
    ASSERT_NE(views, nullptr);
    DuiLib::CContactListFrame* list = views->GetContactList()->GetFrame();
    ASSERT_NE(list, nullptr);
    list->GetPaintManager().SendNotify(list->GetPaintManager().FindControl(L"personal_mobilephone"),
                                       DUI_MSGTYPE_CLICK);
    // The session is opened through the event loop: on a loaded machine one
    // pass may not reach it, and a send before it is there goes nowhere.
    ASSERT_TRUE(WaitUntil([&] { return recent->GetRecentItemTitle(0, own) == L"我的手机"; }));
    // Stored with the server's session, as the next start reads it.
    Quarn::IZelkImmsgDB* store = m_frame->GetSessionManager()->GetImmsgDB();
    ASSERT_NE(store, nullptr);
    // A text sent as the chat window's sender sends it.
    ZelkTest::ClientSendPorts window(*m_frame->GetSessionManager(), Zelk::ZelkChatMsgHelper::GetInstance(), store, 0,
                                     own, own);
    window.myDevice = true;
    EXPECT_TRUE(window.SendText(R"({"content":[{"type":0,"text":"发到手机"}]})").second);
    ASSERT_TRUE(WaitUntil([&] {
        const Quarn::SessionInfoList stored = store->GetSessionList(0, 100);
        return std::any_of(stored.begin(), stored.end(), [own](const Quarn::SESSION_INFO& r) {
            return r.sessionType == 0 && r.typeID == own && r.creater == own && r.sessionID != 0;
        });
    }));
    zelktest::Pump(5);

    Quarn::SESSION_INFO session;
    ASSERT_TRUE(recent->FindRecentItem(0, own, session));
    ASSERT_TRUE(recent->RemoveRecentItem(session));
    // What UM_LOAD_SESSION_LIST does at the start (this window was given no
    // message store of its own).
    DuiLib::GetMainFrameParts().notices->LoadSessionList(store->GetSessionList(0, 100));
    ASSERT_TRUE(recent->FindRecentItem(0, own, session));
    EXPECT_EQ(recent->GetRecentItemTitle(0, own), L"我的手机");
    EXPECT_EQ(errors.Text(), "");
    DuiLib::CSessionManager::InstallParts(Zelk::SessionManagerParts());
}

// The longest text the chat input lets a user send, 3,000 characters, goes
// through the router and is stored by the server.
TEST_F(MainFrameStandInTest, TheLongestTextAUserCanWriteIsSent)
{
    ASSERT_NE(OpenWithProgramParts(), nullptr);
    const int peer = 10002;
    win::SendMessage(m_frame->GetHWND(), UM_OPEN_SESSION, 0, peer);
    zelktest::Pump(5);
    std::string text;
    for (int i = 0; i < 3000; ++i)
        text += "长";
    Json::Value root;
    root["content"][0]["type"] = 0;
    root["content"][0]["text"] = text;
    Json::StreamWriterBuilder writer;
    writer["indentation"] = "";
    writer["emitUTF8"] = true;
    const std::string content = Json::writeString(writer, root);
    EXPECT_TRUE(ZelkTest::ClientSendPorts(*m_frame->GetSessionManager(), Zelk::ZelkChatMsgHelper::GetInstance(),
                                          m_frame->GetSessionManager()->GetImmsgDB(), 0, peer, m_ctx->GetUserId())
                    .SendText(content)
                    .second);
    EXPECT_TRUE(WaitUntil([&] {
        const int session = s_env->Control()->oneToOneSession(m_ctx->GetUserId(), peer);
        for (const Zelk::SessionMessage& m : s_env->Control()->storedMessages(session))
            if (std::string(m.content.begin(), m.content.end()) == content)
                return true;
        return false;
    }));
    DuiLib::CSessionManager::InstallParts(Zelk::SessionManagerParts());
}

TEST_F(MainFrameStandInTest, TheSessionListFillsTheRecentListAndAPushedMessageReachesTheTray)
{
    // user002 writes while user001 is away: only the session list tells of it.
    ZelkStandIn::SignedInUser peer;
    std::string reason;
    const std::string peerDir = s_env->Dir() + "/mainframe-sync-peer";
    std::filesystem::create_directories(peerDir);
    ASSERT_TRUE(peer.SignIn(*s_env, peerDir, "user002", "sync-peer-of-user001", reason, false)) << reason;
    const Zelk::SendUserMessageResponse away = Send(peer, TextMessage(peer, 10001, "明天的会改到十点"));
    ASSERT_EQ(away.retCode, 0);

    // The program's own parts; the test keeps the tray the window makes.
    m_parts.reset();
    Zelk::InstallClientParts();
    DuiLib::MainFrameParts parts = DuiLib::GetMainFrameParts();
    auto tray = std::make_shared<CMainTray*>(nullptr);
    parts.makeTray = [tray, make = parts.makeTray](CPaintManagerUI& pm, HWND wnd) {
        std::unique_ptr<IMainTray> made = make(pm, wnd);
        *tray = dynamic_cast<CMainTray*>(made.get());
        return made;
    };
    DuiLib::SetMainFrameParts(std::move(parts));
    Open();
    Zelk::IRecentSessions* recent = Zelk::GetRecentSessions();
    ASSERT_NE(recent, nullptr);
    ASSERT_NE(*tray, nullptr);

    Quarn::SESSION_INFO session;
    ASSERT_TRUE(WaitUntil([&] {
        return recent->FindRecentItem(0, 10002, session) && session.maxMessageIndex >= away.msgIdx;
    }));
    EXPECT_LT(session.userReadIndex, session.maxMessageIndex);

    // A message pushed while signed in gets a row in the tray's message box.
    CZelkTrayMsgboxFrame* box = (*tray)->Icon().GetMsgBox();
    ASSERT_NE(box, nullptr);
    box->RemoveSession(0, 10002);
    const Zelk::SendUserMessageResponse now = Send(peer, TextMessage(peer, 10001, "收到请回复"));
    ASSERT_EQ(now.retCode, 0);
    EXPECT_TRUE(WaitUntil([&] { return box->FindItem(0, 10002) != nullptr; }));
    EXPECT_TRUE(WaitUntil([&] {
        return recent->FindRecentItem(0, 10002, session) && session.maxMessageIndex >= now.msgIdx;
    }));

    m_frame->ExitClient(1);
    zelktest::Pump(5);
    m_frame.reset();
    DuiLib::SetMainFrameParts(DuiLib::MainFrameParts());
    DuiLib::CSessionManager::InstallParts(Zelk::SessionManagerParts());
}
