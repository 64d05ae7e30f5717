// The chat helper's requests through real Ice to chat interfaces served in
// this process. Reply time-outs run on virtual time: the queue's timer is the
// test's time source, so sixty seconds pass in one call.
#include "ZelkUIChatMsg.h"
#include "login/LoginCookie.h"
#include "msg/SendUserMessageTimoutNotify.h"
#include "msg/ZelkChatMsgCookie.h"
#include "msg/ZelkP2PMessageCallback.h"

#include "ChatServiceHost.h"
#include "TestTimers.h"

#include <EventWait.h>

#include <LogCapture.h>
#include <ZelkIce/CoordinatorProxy.h>
#include <win/testing/VirtualTime.h>

#include <QCoreApplication>
#include <QThread>

#include <gtest/gtest.h>

#include <atomic>
#include <functional>
#include <thread>

using zelktest::Pump;

using namespace Zelk;
using ZelkTest::ChatServiceFake;
using ZelkTest::ChatServiceFakePtr;

namespace {

// The UI thread is the one the application object lives in, so a QCoreApplication must exist
// before this is called.
bool OnUiThread()
{
    return QThread::currentThread() == QCoreApplication::instance()->thread();
}

// One emission of a signal. sigslot runs slots directly in the emitting thread, so onUi tells
// where the helper made the report.
struct Report {
    std::string signal;
    int retCode = 0;
    bool onUi = false;
    // A field beyond retCode: the message id of a send, the size of a page.
    int detail = 0;
};

// Every report of the helper's signals, in order.
class Reports : public sigslot::has_slots<> {
public:
    explicit Reports(const ZelkChatMsgHelperPtr& helper)
    {
        helper->SignalReqSessionMessage.connect(this, &Reports::OnSessionMessage);
        helper->SignalReqSendUserMessage.connect(this, &Reports::OnSendUser);
        helper->SignalReqSendGroupMessage.connect(this, &Reports::OnSendGroup);
        helper->SignalReqDeleteSession.connect(this, &Reports::OnDeleteSession);
        helper->SignalReqReadUserMessage.connect(this, &Reports::OnReadUser);
        helper->SignalReqReadGroupMessage.connect(this, &Reports::OnReadGroup);
        helper->SignalReqCancelMessage.connect(this, &Reports::OnCancel);
        helper->SignalReqCancelMessageByAdmin.connect(this, &Reports::OnCancelByAdmin);
        helper->SignalReqSendMessageReport.connect(this, &Reports::OnSendReport);
        helper->SignalReqGetMessageReport.connect(this, &Reports::OnGetReport);
    }

    // Returns a copy made under the lock, so the caller can go through it while Ice threads still
    // add reports.
    std::vector<Report> All()
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        return m_reports;
    }
    size_t Count()
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        return m_reports.size();
    }
    // Returns as soon as at least this many reports are in. It cannot show that there are no more,
    // so tests that need an exact number count again after giving extra reports a chance to come.
    bool WaitFor(size_t count, int ms = 10000)
    {
        return zelktest::WaitUntil([&] { return Count() >= count; }, ms, 1);
    }
    // Empties the list but leaves lastSend, lastPage and deletedSession as they were.
    void Clear()
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_reports.clear();
    }
    // These three are written without the lock, but before Add takes it. A test that has seen the
    // report counted under the same lock therefore also sees the value; a slot that called Add
    // first would break this.
    SendUserMessageReqUI lastSend;
    SessionMessageReqUI lastPage;
    int deletedSession = 0;

private:
    void Add(const std::string& signal, int retCode, int detail = 0)
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_reports.push_back({signal, retCode, OnUiThread(), detail});
    }
    void OnSessionMessage(const SessionMessageReqUI& ui, const GetSessionMessageResponse& r)
    {
        lastPage = ui;
        Add("sessionMessage", r.retCode, static_cast<int>(r.msgList.size()));
    }
    void OnSendUser(const SendUserMessageReqUI& ui, const SendUserMessageResponse& r)
    {
        lastSend = ui;
        Add("sendUser", r.retCode, r.msgID);
    }
    void OnSendGroup(const SendUserMessageReqUI& ui, const SendGroupMsgResponse& r)
    {
        lastSend = ui;
        Add("sendGroup", r.retCode, r.msgID);
    }
    // The signal carries a bool, which is stored as 0 for true and 1 for false, so that 0 means
    // success here as it does for the result codes.
    void OnDeleteSession(const int& sessionID, const bool& ok)
    {
        deletedSession = sessionID;
        Add("deleteSession", ok ? 0 : 1);
    }
    void OnReadUser(const ReadUserMessageReqUI&, const ReadUserMessageResponse& r) { Add("readUser", r.retCode); }
    void OnReadGroup(const ReadUserMessageReqUI&, const ReadGroupMessageResponse& r) { Add("readGroup", r.retCode); }
    void OnCancel(const CancelMessageReqUI&, const CancelMessageResponse& r) { Add("cancel", r.retCode); }
    void OnCancelByAdmin(const CancelMessageReqUI&, const CancelMessageByAdminResponse& r)
    {
        Add("cancelByAdmin", r.retCode);
    }
    void OnSendReport(const SendMessageReportReqUI&, const SendMessageReportResponse& r) { Add("sendReport", r.retCode); }
    void OnGetReport(const GetMessageReportReqUI&, const GetMessageReportResponse& r) { Add("getReport", r.retCode); }

    std::mutex m_mutex;
    std::vector<Report> m_reports;
};

class ChatRequests : public ::testing::Test {
protected:
    // Four client threads let Ice deliver several answers at the same time, so slots may run in
    // parallel; hence the lock in Reports.
    ChatRequests() : m_host(std::map<std::string, std::string>{{"Ice.ThreadPool.Client.Size", "4"}})
    {
        // User 7 and the ticket 1, 2, 3 are what the helper must put into its requests; the
        // session deletion test looks for them on the server's side.
        m_context = new LoginUnities(nullptr, nullptr, PasswordCipherSettings());
        m_context->SetUserId(7);
        m_context->SetLoginTicket(ByteSeq{1, 2, 3});
        LoginUnities::SetInstanceForTesting(m_context);

        m_helper = new ZelkChatMsgHelper(nullptr);
        // Callbacks such as ZelkP2PMessageCallback are built without a helper and find it through
        // the instance, so the instance must be the same helper that m_reports listens to.
        ZelkChatMsgHelper::SetInstanceForTesting(m_helper);
        m_reports.reset(new Reports(m_helper));
    }

    ~ChatRequests() override
    {
        // The order matters: answers held back by the fake are let go before the host stops, the
        // slots are disconnected while the helper still exists, and the two instances are cleared
        // last, after the host that delivers answers has stopped.
        m_service->Release();
        m_reports.reset();
        m_host.Stop();
        ZelkChatMsgHelper::SetInstanceForTesting(nullptr);
        LoginUnities::SetInstanceForTesting(nullptr);
    }

    // The request cannot be issued: no session to make proxies on.
    void CutConnection()
    {
        // The source is set for the class and not for one helper, so it stays in force until
        // another is set. A test that wants to go on with a working connection has to call
        // ConnectHelper on the host.
        ZelkChatMsgHelper::SetProxySourceForTesting(
            [](const std::string&) -> Ice::ObjectPrx { throw Ice::ConnectionLostException(__FILE__, __LINE__); });
    }

    // Declared first so that virtual time is in force before the host builds its queue and ends
    // after the host is destroyed.
    win::testing::VirtualTime m_time;
    ZelkTest::ChatServiceHost m_host;
    // This and m_queue are taken from m_host, so they must stay declared after it: members are
    // initialised in the order of their declaration.
    ChatServiceFakePtr m_service = m_host.service;
    ZelkTimeoutQuequePtr m_queue = m_host.queue;
    LoginUnitiesPtr m_context;
    ZelkChatMsgHelperPtr m_helper;
    std::unique_ptr<Reports> m_reports;
};

// One of the three requests that arm a reply time-out.
struct TimedRequest {
    // The operation is the name the fake server is set up by; the signal is the name Reports files
    // the emission under.
    const char* operation;
    const char* signal;
    int answered; // the fake server's message id, or its page size
    std::function<bool(ZelkChatMsgHelper&)> issue;
};

// The lambdas hold copies of send and page, which are gone once this returns.
// AnswerAfterTheTimeoutIsIgnored takes element 0 as the one-to-one send, so that entry has to stay
// first.
std::vector<TimedRequest> TimedRequests()
{
    SendUserMessageReqUI send;
    send.msgKey.msgType = 0;
    send.msgKey.typeId = 42;
    send.msgIndex = 3.001;
    send.strMsgID = "0123456789abcdef0123456789abcdef";
    SessionMessageReqUI page;
    page.sessionType = 1;
    page.key = 5;
    page.sessionID = 77;
    page.msgIdx = 30;
    page.count = 20;
    return {
        {"sendUserMessage", "sendUser", 900,
         [send](ZelkChatMsgHelper& h) { return h.ReqSendUserMessage(send, SendUserMessageRequest()); }},
        {"sendGroupMsg", "sendGroup", 901,
         [send](ZelkChatMsgHelper& h) { return h.ReqSendGroupMessage(send, SendGroupMsgRequest()); }},
        {"getSessionMessage", "sessionMessage", 2, [page](ZelkChatMsgHelper& h) { return h.ReqSessionMessage(page); }},
    };
}

// Runs three requests through four outcomes. In all twelve cases exactly one report must come, so
// a caller waiting for the end of a request neither hangs nor handles it twice.
TEST_F(ChatRequests, EachTimedRequestReportsOnceForEachOutcome)
{
    enum Outcome { Answer, Failure, Timeout, NotIssued };
    // A request that was not issued is reported with the time-out code too; the false returned by
    // the call tells the two apart. Answers and failures are reported off the UI thread, so slots
    // must not assume they run on it.
    const struct {
        Outcome outcome;
        int retCode;
        bool issued;
        bool onUi; // where the report is made
    } outcomes[] = {
        {Answer, 0, true, false},
        {Failure, kRetIceFailure, true, false},
        {Timeout, kRetTimeout, true, true},
        {NotIssued, kRetTimeout, false, true},
    };
    // Counts arrivals over the whole test, as the wait is for a running total: 1 to 3 for the
    // first request, 4 to 6 for the second, 7 to 9 for the third. A request that was not issued
    // never arrives and is not counted.
    int arrived = 0;
    for (const TimedRequest& request : TimedRequests()) {
        for (const auto& c : outcomes) {
            SCOPED_TRACE(std::string(request.operation) + " outcome " + std::to_string(c.outcome));
            m_reports->Clear();
            if (c.outcome == NotIssued)
                CutConnection();
            else
                m_service->SetMode(request.operation, c.outcome == Failure ? ChatServiceFake::Fail
                                                      : c.outcome == Timeout ? ChatServiceFake::Hold
                                                                             : ChatServiceFake::Answer);
            EXPECT_EQ(request.issue(*m_helper), c.issued);
            if (c.outcome == NotIssued) {
                // Reported before the call returned, on the caller's thread.
                EXPECT_EQ(m_reports->Count(), 1u);
            } else {
                ASSERT_TRUE(m_service->WaitArrived(++arrived));
                // Time moves on after the request has arrived, so what expires is a request the
                // server is holding and not one still on its way.
                if (c.outcome == Timeout)
                    m_time.Advance(kChatReplyTimeoutMs);
                ASSERT_TRUE(m_reports->WaitFor(1));
            }
            // Nothing more: neither a queued time-out nor anything else.
            m_time.Advance(2 * kChatReplyTimeoutMs);
            // Time-outs are reported on the UI thread, which is this one. Unless its events are
            // processed, a second report could still be queued and the count below would miss it.
            Pump();
            const std::vector<Report> reports = m_reports->All();
            ASSERT_EQ(reports.size(), 1u);
            EXPECT_EQ(reports[0].signal, request.signal);
            EXPECT_EQ(reports[0].retCode, c.retCode);
            EXPECT_EQ(reports[0].onUi, c.onUi);
            // A made-up response carries nothing but its code.
            EXPECT_EQ(reports[0].detail, c.outcome == Answer ? request.answered : 0);
            // Restore the connection for the next case.
            m_host.ConnectHelper();
        }
    }
}

TEST_F(ChatRequests, AnswerAfterTheTimeoutIsIgnored)
{
    m_service->SetMode("sendUserMessage", ChatServiceFake::Hold);
    const TimedRequest send = TimedRequests()[0];
    ASSERT_TRUE(send.issue(*m_helper));
    ASSERT_TRUE(m_service->WaitArrived(1));
    // Checks the limit to the millisecond: one short of it nothing is reported, and the next
    // millisecond brings the time-out.
    m_time.Advance(kChatReplyTimeoutMs - 1);
    Pump();
    EXPECT_EQ(m_reports->Count(), 0u);
    m_time.Advance(1);
    ASSERT_TRUE(m_reports->WaitFor(1));
    EXPECT_EQ(m_reports->All()[0].retCode, kRetTimeout);
    // The time-out report carries the data of the request it belongs to, so the UI can find the
    // message that failed.
    EXPECT_EQ(m_reports->lastSend.strMsgID, "0123456789abcdef0123456789abcdef");

    m_service->Release(); // the server's answer now comes, too late
    // That nothing happens cannot be waited for as a condition, so the late answer gets a fixed
    // span to come in before the reports are counted again.
    zelktest::ServeFor(300);
    EXPECT_EQ(m_reports->Count(), 1u);
}

TEST_F(ChatRequests, AnswerAndTimeoutMeetingReportOnce)
{
    ZelkP2PMessageCallbackPtr answer = new ZelkP2PMessageCallback();
    SendUserMessageResponse response = SendUserMessageResponse();
    // One run would meet just one order of the two threads; many rounds give the narrow overlaps a
    // chance to occur.
    for (int round = 0; round < 500; ++round) {
        m_reports->Clear();
        // The two threads compete for one notify, so a used one cannot serve another round.
        ZelkChatMsgCookiePtr cookie = new ZelkChatMsgCookie();
        cookie->sendUserMessageReqUI.strMsgID = std::to_string(round);
        cookie->notify = new SendUserMessageTimoutNotify(cookie->sendUserMessageReqUI);
        // The notify is queued as for a real request, but virtual time stands still in this test,
        // so the queue does not fire it and timeoutThread alone plays the time-out.
        ASSERT_TRUE(m_queue->Schedule(cookie->notify, kChatReplyTimeoutMs));
        // A starting gate: both threads spin until it opens. Without it the first thread would
        // often be done before the second had started.
        std::atomic<bool> go{false};
        // The answer on an Ice thread, the time-out as the queue's window
        // delivers it, both at once.
        std::thread iceThread([&] {
            while (!go) {
            }
            answer->sendUserMessageCB(response, cookie);
        });
        std::thread timeoutThread([&] {
            while (!go) {
            }
            // The answer can still come in between a true isValid and the call of timeoutNotify,
            // so this check alone does not ensure a single report.
            if (cookie->notify->isValid())
                cookie->notify->timeoutNotify();
        });
        go = true;
        // Both threads use go and cookie by reference, so they must end before the round does.
        // After the joins every report they make is in the list and the count is final.
        iceThread.join();
        timeoutThread.join();
        ASSERT_EQ(m_reports->Count(), 1u) << "round " << round;
    }
}

TEST_F(ChatRequests, DeleteSessionSendsTheDeletionMarkAndReportsTheResult)
{
    // Whatever goes wrong, the slot gets false: a refusal with code 105 and an Ice failure both
    // end up as 1.
    const struct {
        ChatServiceFake::Mode mode;
        int serverCode;
        int reported; // 0 true, 1 false
    } cases[] = {
        {ChatServiceFake::Answer, 0, 0},
        {ChatServiceFake::Answer, 105, 1},
        {ChatServiceFake::Fail, 0, 1},
    };
    int arrived = 0;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.serverCode);
        m_reports->Clear();
        zelktest::LogCapture log;
        m_service->SetMode("setSessionConfig", c.mode, c.serverCode);
        // True means that the request was issued, not that the session was deleted; that comes
        // later through the signal, even where the server refuses.
        ASSERT_TRUE(m_helper->ReqDeleteSession(4711));
        ASSERT_TRUE(m_service->WaitArrived(++arrived));
        ASSERT_TRUE(m_reports->WaitFor(1));
        const SetSessionConfigRequest sent = m_service->Last<SetSessionConfigRequest>("setSessionConfig");
        EXPECT_EQ(sent.userId, 7);
        EXPECT_EQ(sent.loginTicket, (ByteSeq{1, 2, 3}));
        EXPECT_EQ(sent.sessionID, 4711);
        // A deletion travels as a session setting: type 0, value 1 and the mark "D" together. The
        // server sees no separate delete operation.
        EXPECT_EQ(sent.configType, 0);
        EXPECT_EQ(sent.configValue, 1);
        EXPECT_EQ(sent.config, "D");
        EXPECT_EQ(m_reports->deletedSession, 4711);
        EXPECT_EQ(m_reports->All()[0].retCode, c.reported);
        if (c.mode == ChatServiceFake::Fail) {
            EXPECT_NE(log.Text().find("deleteSession:4711 failed : "), std::string::npos);
        }
    }
}

// These seven requests differ from the timed ones: when they cannot be issued, no signal follows,
// and the returned false is all the caller gets.
TEST_F(ChatRequests, UntimedRequestsThatCannotBeIssuedReportNothing)
{
    CutConnection();
    ReadUserMessageReqUI read;
    CancelMessageReqUI cancel;
    SendMessageReportReqUI report;
    report.msgIDs = {1, 2};
    GetMessageReportReqUI receipts;
    const std::vector<std::function<bool()>> requests = {
        [&] { return m_helper->ReqDeleteSession(1); },
        [&] { return m_helper->ReqReadUserMessage(read); },
        [&] { return m_helper->ReqReadGroupMessage(read); },
        [&] { return m_helper->ReqCancelMessage(cancel); },
        [&] { return m_helper->ReqCancelMessageByAdmin(cancel); },
        [&] { return m_helper->ReqSendMessageReport(report); },
        [&] { return m_helper->ReqGetMessageReport(receipts); },
    };
    zelktest::LogCapture log;
    for (const auto& request : requests)
        EXPECT_FALSE(request());
    // Two full time-out periods pass without a report, which shows that the failed calls left no
    // time-out armed.
    m_time.Advance(2 * kChatReplyTimeoutMs);
    Pump();
    EXPECT_EQ(m_reports->Count(), 0u);
    EXPECT_NE(log.Text().find("[ZelkChatMsgHelper]==>ReqCancelMessage error:"), std::string::npos);
}

TEST_F(ChatRequests, UntimedAnswersAndFailuresReachTheirSignals)
{
    ReadUserMessageReqUI read;
    read.sessionID = 9;
    read.msgIdx = 40;
    CancelMessageReqUI cancel;
    cancel.sessionID = 9;
    cancel.msgID = 555;
    cancel.msgIdx = 41;
    SendMessageReportReqUI report;
    report.msgIDs = {555};
    GetMessageReportReqUI receipts;
    receipts.msgID = 555;
    // The value does not fit in 32 bits, so the check at the end would show a narrowing on the way
    // to the server.
    receipts.lastUpdate = 1700000000123LL;
    const struct {
        const char* operation;
        const char* signal;
        std::function<bool()> issue;
    } requests[] = {
        {"readUserMessage", "readUser", [&] { return m_helper->ReqReadUserMessage(read); }},
        {"readGroupMessage", "readGroup", [&] { return m_helper->ReqReadGroupMessage(read); }},
        {"cancelMessage", "cancel", [&] { return m_helper->ReqCancelMessage(cancel); }},
        {"cancelMessageByAdmin", "cancelByAdmin", [&] { return m_helper->ReqCancelMessageByAdmin(cancel); }},
        {"sendMessageReport", "sendReport", [&] { return m_helper->ReqSendMessageReport(report); }},
        {"getMessageReport", "getReport", [&] { return m_helper->ReqGetMessageReport(receipts); }},
    };
    for (const auto& request : requests) {
        for (const bool fail : {false, true}) {
            SCOPED_TRACE(std::string(request.operation) + (fail ? " failing" : " answered"));
            m_reports->Clear();
            // Code 3 is set for both runs but comes back in the answered one alone; a failing call
            // must report kRetIceFailure instead.
            m_service->SetMode(request.operation, fail ? ChatServiceFake::Fail : ChatServiceFake::Answer, 3);
            ASSERT_TRUE(request.issue());
            ASSERT_TRUE(m_reports->WaitFor(1));
            EXPECT_EQ(m_reports->All()[0].signal, request.signal);
            EXPECT_EQ(m_reports->All()[0].retCode, fail ? kRetIceFailure : 3);
        }
    }
    // One value per request struct is followed to the server. The read and cancel structs each
    // feed two operations, so the second operation of each pair is the one checked here.
    EXPECT_EQ(m_service->Last<ReadGroupMessageRequest>("readGroupMessage").msgIdx, 40);
    EXPECT_EQ(m_service->Last<CancelMessageByAdminRequest>("cancelMessageByAdmin").msgID, 555);
    EXPECT_EQ(m_service->Last<GetMessageReportRequest>("getMessageReport").lastUpdate, 1700000000123LL);
    EXPECT_EQ(m_service->Last<SendMessageReportRequest>("sendMessageReport").msgIDs, (IntSeq{555}));
}

} // namespace
