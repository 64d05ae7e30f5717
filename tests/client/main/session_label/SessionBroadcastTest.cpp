// The session manager's side of a broadcast's answer: what a confirmed and a
// failed send show and register, and the one result pop-up at a time.
#include "main/session_label/SessionManager.h"
#include "msgreport/MsgReport.h"
#include "main/summaries/SessionShared.h"
#include "common/StringHelper.h"

#include "RoutingViewFake.h"

#include <EventWait.h>

#include <duilib/UIlib.h>
#include <win/MessageWindow.h>
#include <win/testing/VirtualTime.h>

#include <QCoreApplication>

#include <gtest/gtest.h>

using zelktest::Pump;

using namespace Zelk;
using namespace ZelkTest::Routing;

namespace {

// These tests feed answers to broadcast sends into a real session manager and check what comes of
// them: the message in the chat window, the id registered with the message report, the pending
// record and the result pop-up. The fixture puts a report object and a fake routing view in place
// before it creates the manager, and takes them away after the manager is gone. Pump lets queued
// window work run, so it comes between an action and a check on windows. The last test needs none
// of this and looks only at the request built from a record.
class NoRequests : public IMsgReportRequests {
public:
    bool ReqSendMessageReport(const SendMessageReportReqUI&) override { return true; }
    bool ReqGetMessageReport(const GetMessageReportReqUI&) override { return true; }
};

// Gives the tests a way into the manager's protected parts. The default of no main window matters
// for how the pop-up closes: without one it goes away by itself after a time, with one it waits
// for the main window's timer.
class BroadcastManager : public DuiLib::CSessionManager {
public:
    explicit BroadcastManager(DuiLib::CPaintManagerUI* mainWindow = nullptr) : CSessionManager(mainWindow) {}
    // Leaves a record as a broadcast under way would, so that an answer with the same id finds it.
    void Sent(const std::string& msgId)
    {
        _tagUserMsg record;
        record.szMsgId = msgId;
        record.nSessionType = kSessionBroadcast;
        record.szMsgFlag = "A1";
        m_mapSendedBroadMsg[msgId] = record;
    }
    std::vector<bool> results;

protected:
    // Notes the outcome and then calls the base, so the real pop-up still appears and can be
    // checked too.
    void ShowBroadcastResult(bool succeeded) override
    {
        results.push_back(succeeded);
        CSessionManager::ShowBroadcastResult(succeeded);
    }
};

class SessionBroadcastTest : public ::testing::Test {
protected:
    // The report instance and the parts are installed first, because the manager is to find them
    // when it is created and initialised.
    void SetUp() override
    {
        m_report = std::make_unique<CMsgReport>(nullptr, nullptr, &m_requests);
        CMsgReport::SetInstanceForTesting(m_report.get());
        SessionManagerParts parts;
        ViewState* state = &m_view;
        // The view keeps a pointer to m_view, which is declared before m_manager and so lives
        // longer than the manager and its view.
        parts.makeRoutingView = [state](DuiLib::CPaintManagerUI*) { return std::make_unique<FakeView>(state); };
        DuiLib::CSessionManager::InstallParts(parts);
        m_manager = std::make_unique<BroadcastManager>();
        m_manager->Init();
    }
    // The manager is stopped and destroyed first, and what it left in the queue is run while the
    // parts and the report still exist. The global report pointer is cleared before its object is
    // freed, so it never dangles.
    void TearDown() override
    {
        m_manager->Stop();
        m_manager.reset();
        Pump();
        DuiLib::CSessionManager::InstallParts(SessionManagerParts());
        CMsgReport::SetInstanceForTesting(nullptr);
        m_report.reset();
    }
    static SendBroadcastResponse Answer(int retCode, int msgId)
    {
        SendBroadcastResponse r;
        r.retCode = retCode;
        r.msgID = msgId;
        return r;
    }

    NoRequests m_requests;
    std::unique_ptr<CMsgReport> m_report;
    ViewState m_view;
    std::unique_ptr<BroadcastManager> m_manager;
};

TEST_F(SessionBroadcastTest, AConfirmedSendIsShownAndRegisteredAFailedOneOnlyReported)
{
    win::testing::VirtualTime time;
    m_manager->Sent("aaaa");
    m_manager->SendedBroadMsg(Answer(0, 7001), kSessionBroadcast, kBroadcastSessionKey, "aaaa");
    EXPECT_TRUE(Has(m_view.windowCalls, "InsertMsg:aaaa"));
    EXPECT_EQ(m_report->BroadcastIdCountForTesting(), 1u);
    // The answer uses up the pending record, and this holds for failed sends as well.
    EXPECT_EQ(m_manager->PendingBroadcastCount(), 0u);
    EXPECT_TRUE(m_manager->IsBroadcastResultShown());

    // Refused, or lost on the way (-1): nothing shown, nothing registered.
    for (int retCode : {302, kRetIceFailure}) {
        // Drops the entries of the send before; otherwise "InsertMsg:aaaa" would still be in the
        // log and the check for emptiness would fail.
        m_view.windowCalls.clear();
        m_manager->Sent("bbbb");
        m_manager->SendedBroadMsg(Answer(retCode, 0), kSessionBroadcast, kBroadcastSessionKey, "bbbb");
        EXPECT_TRUE(m_view.windowCalls.empty()) << retCode;
        // The 1 is the id registered by the confirmed send above; a failed one must not raise it.
        EXPECT_EQ(m_report->BroadcastIdCountForTesting(), 1u) << retCode;
        EXPECT_EQ(m_manager->PendingBroadcastCount(), 0u) << retCode;
    }
    EXPECT_EQ(m_manager->results, (std::vector<bool>{true, false, false}));
}

TEST_F(SessionBroadcastTest, OneResultPopUpAtATime)
{
    win::testing::VirtualTime time;
    // No Sent call came before, so there is no record for this id and nothing to show in the chat
    // window.
    m_manager->SendedBroadMsg(Answer(0, 7002), kSessionBroadcast, kBroadcastSessionKey, "unknown");
    Pump();
    const win::HWND first = win::FindWindow(L"CMySelfInforFrameClassName", L"广播系统提示");
    ASSERT_NE(first, nullptr);
    // An answer whose record is unknown still shows its result.
    EXPECT_TRUE(m_view.windowCalls.empty());

    m_manager->SendedBroadMsg(Answer(0, 7003), kSessionBroadcast, kBroadcastSessionKey, "unknown2");
    Pump();
    // The same handle proves that the second answer opened no further window while the first was
    // up.
    EXPECT_EQ(win::FindWindow(L"CMySelfInforFrameClassName", L"广播系统提示"), first);

    // This manager has no main window, so the pop-up closes by itself within these 2500 ms. Only
    // then can the next answer, a failure, show a new one.
    time.Advance(2500);
    Pump();
    EXPECT_FALSE(m_manager->IsBroadcastResultShown());
    m_manager->SendedBroadMsg(Answer(5, 0), kSessionBroadcast, kBroadcastSessionKey, "cccc");
    Pump();
    EXPECT_TRUE(m_manager->IsBroadcastResultShown());
}

// The main window's timers 1119 (success) and 2001 (failure) close the
// pop-up; its handler comes back to the session manager.
TEST_F(SessionBroadcastTest, TheMainWindowsTimerClosesTheResultPopUp)
{
    win::testing::VirtualTime time;
    static const std::wstring kClass = L"BroadcastTestMain";
    win::RegisterClass(kClass, &win::DefWindowProc);
    const win::HWND mainWnd = win::CreateWindowEx(kClass, L"main", nullptr, nullptr);
    DuiLib::CPaintManagerUI pm;
    pm.Init(mainWnd);
    // A manager of its own, since the fixture's was made without a main window.
    BroadcastManager manager(&pm);
    // Pairs the answer's code with the timer expected for it: 0 is a success and arms 1119, 5 is a
    // failure and arms 2001.
    for (const auto& [retCode, timer] : {std::pair<int, win::UINT_PTR>{0, 1119}, {5, 2001}}) {
        manager.SendedBroadMsg(Answer(retCode, 7100 + retCode), kSessionBroadcast, kBroadcastSessionKey, "x");
        Pump();
        ASSERT_TRUE(manager.IsBroadcastResultShown()) << retCode;
        EXPECT_TRUE(time.IsTimerArmed(mainWnd, timer)) << retCode;
        // Nothing but the main window's timer closes it.
        time.Advance(3000);
        Pump();
        EXPECT_TRUE(manager.IsBroadcastResultShown()) << retCode;
        // The window here has only the default procedure, which does nothing about the timer, so
        // the test makes the call that the main window's handler would make.
        manager.CloseBroadcastResult();
        Pump();
        EXPECT_FALSE(manager.IsBroadcastResultShown()) << retCode;
        EXPECT_EQ(win::FindWindow(L"CMySelfInforFrameClassName", L"广播系统提示"), nullptr) << retCode;
    }
    win::DestroyWindow(mainWnd);
}

TEST_F(SessionBroadcastTest, ABroadcastThatCannotGoOutIsReportedAtOnce)
{
    struct Results : sigslot::has_slots<> {
        void On(const std::string& textId, const bool& ok) { seen.emplace_back(textId, ok); }
        std::vector<std::pair<std::string, bool>> seen;
    } results;
    // The signal belongs to a singleton that outlives this test, hence the disconnect before
    // results goes out of scope.
    DeviceSessionSignals::GetInstance().SignalBroadcastResult.connect(&results, &Results::On);
    // No command connection in this test: the request cannot be issued. The
    // result is told under the composer's id.
    m_manager->OnSendBroadcastRequest({10002}, {}, {}, R"({"content":[{"text":"x","type":0}]})", "send-1");
    DeviceSessionSignals::GetInstance().SignalBroadcastResult.disconnect(&results);
    // There is no Pump between the call and this check: the failure has to be reported before the
    // call returns.
    EXPECT_EQ(results.seen, (std::vector<std::pair<std::string, bool>>{{"send-1", false}}));
    EXPECT_EQ(m_manager->results, std::vector<bool>{false});
    // The failed attempt must leave no pending record behind, as no answer will come to remove it.
    EXPECT_EQ(m_manager->PendingBroadcastCount(), 0u);
    EXPECT_EQ(m_report->BroadcastIdCountForTesting(), 0u);
}

TEST(BroadcastRequestTest, CarriesTheRecordsTimeFlagAndSummary)
{
    // A shift in force while the request is built would show in sendTime, which must equal the
    // record's 1700000123 exactly.
    SetServerTimeOffset(5000); // broadcasts ignore it
    _tagUserMsg record;
    record.szMsgId = "dddd";
    record.nSenderId = 10001;
    record.szSenderName = "王芳";
    record.nSenderDept = 9;
    record.llSendTime = 1700000123;
    record.szContent = R"({"content":[{"text":"下午开会","type":0}]})";
    record.szMsgFlag = "A1";
    const SessionMessage msg = DuiLib::CSessionManager::BroadcastRequestMessage(record, 77);
    // The offset is global, so it is undone as soon as the request exists and cannot reach other
    // tests.
    ResetServerTimeOffsetForTesting();
    EXPECT_EQ(msg.sendTime, 1700000123);
    EXPECT_EQ(msg.msgFlag, "A1");
    EXPECT_EQ(msg.deviceID, 77);
    // Session type, content type, receiver and atState are not set in the record above; the
    // request carries these values for a broadcast by itself.
    EXPECT_EQ(msg.sessionType, 4);
    EXPECT_EQ(msg.contentType, 4);
    EXPECT_EQ(msg.receiver, 0);
    EXPECT_EQ(msg.atState, 1);
    EXPECT_EQ(msg.senderText, "王芳");
    EXPECT_EQ(msg.notifyMsg, WideToUtf8(GetMsgSummaryText(record.szContent, 4, 4, 10001, "王芳")));
    // The check before compares with the same summary function and would also pass if both were
    // empty; this one makes sure that the typed text is really in there.
    EXPECT_NE(msg.notifyMsg.find("下午开会"), std::string::npos);
}

} // namespace
