// The read-receipt worker over a real receipt store: the id maps, the
// receipts owed and sent, the answers the worker stores, the pushed notices,
// and the object used from several threads at once.
#include "msgreport/MsgReport.h"

#include "DataSourceTestSupport.h"
#include "ZelkMsgReportDB.h"

#include <HostileJson.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <mutex>
#include <thread>
#include <vector>

using namespace Zelk;

namespace {

// Drives a CMsgReport that works over a real receipt store but hands its requests to a recorder,
// so nothing here needs a server. Tests reach it in two ways: by calling it directly, and by
// raising signals on the chat helper as answers and pushed notices would. What comes out is read
// from the recorded requests, from a log of the count and list signals, and from the store.
// Answers to list requests are stored by a worker, so the fixture raises them through a helper
// that also waits for the worker to go idle. The recorder and the log lock their appends, since
// calls can come from several threads.
class RecordingRequests : public IMsgReportRequests {
public:
    // Records the request and reports success. No answer follows by itself: a test raises the
    // answer signal when it wants one, and so decides whether the request is refused, partly taken
    // or left open.
    bool ReqSendMessageReport(const SendMessageReportReqUI& reqUI) override
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        sends.push_back(reqUI);
        return true;
    }
    bool ReqGetMessageReport(const GetMessageReportReqUI& reqUI) override
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        gets.push_back(reqUI);
        return true;
    }
    // The mutex is private and covers just the appends, so read these two lists only while no
    // other thread can be making requests.
    std::vector<SendMessageReportReqUI> sends;
    std::vector<GetMessageReportReqUI> gets;

private:
    std::mutex m_mutex;
};

// Keeps the signals in the order they arrived, so a test can check how often one came as well as
// what it carried. Deriving from has_slots is what sigslot's connect needs of a receiver.
struct SignalLog : sigslot::has_slots<> {
    struct Count {
        _tagChatKey key;
        int unread;
        int total;
    };
    void OnCount(const _tagChatKey& key, const int& unread, const int& total)
    {
        std::lock_guard<std::mutex> lock(mutex);
        counts.push_back({key, unread, total});
    }
    void OnList(const _tagChatKey& key, const GetMessageReportResponse& list)
    {
        std::lock_guard<std::mutex> lock(mutex);
        lists.emplace_back(key, list);
    }
    // Public because tests hold it too while they look at the two lists.
    std::mutex mutex;
    std::vector<Count> counts;
    std::vector<std::pair<_tagChatKey, GetMessageReportResponse>> lists;
};

// Builds the key of a message as the chat window knows it: session type, session id and local
// message id. The local id is compared without regard to letter case, so "AA" and "aa" name one
// message.
_tagChatKey Key(int type, int key, const std::string& id)
{
    _tagChatKey k;
    k.nSessionType = type;
    k.nKey = key;
    k.strMsgID = id;
    return k;
}

// The two marks are strings, "1" for read on that device. One of them is enough: a receiver with
// mobile "0" and pc "1" no longer counts as unread.
MessageReportItem Item(int user, const std::string& mobile, const std::string& pc, long long time = 1700000000)
{
    MessageReportItem item;
    item.userID = user;
    item.userName = "读者" + std::to_string(user);
    item.departmentID = 7;
    item.mobileReport = mobile;
    item.pcReport = pc;
    item.lastUpdate = time;
    return item;
}

// Builds a good answer, retCode 0. It names the message by its server id alone, so the report
// object has to find the session and the local id through its own map.
GetMessageReportResponse Answer(int msgId, std::vector<MessageReportItem> rows, int state = 1)
{
    GetMessageReportResponse r;
    r.retCode = 0;
    r.msgID = msgId;
    r.msgState = state;
    r.reportList = std::move(rows);
    return r;
}

// The store's key names just the session. The message goes beside it, as msg_id in the row or as a
// separate argument.
Quarn::MsgReportKey StoreKey(int type, int key)
{
    Quarn::MsgReportKey k;
    k.k0 = type;
    k.k1 = key;
    return k;
}

class MsgReportTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        // A fatal failure leaves SetUp here with m_report still null; gtest then skips the test
        // body, so no test runs on the null pointer.
        ASSERT_TRUE(m_store.InitDB(m_dir.file("immsgreport.db").c_str()));
        m_helper = new ZelkChatMsgHelper(nullptr);
        // The object gets the same helper on which the tests raise their signals; that is how
        // answers and notices reach it.
        m_report = std::make_unique<CMsgReport>(m_helper, &m_store, &m_requests);
        m_report->GetSignals().SignalReportCount.connect(&m_log, &SignalLog::OnCount);
        m_report->GetSignals().SignalReportList.connect(&m_log, &SignalLog::OnList);
    }
    void TearDown() override { m_report.reset(); }

    // Writes counts straight to the store, past the report object, for tests that need them known
    // beforehand. A failing ASSERT in here ends this function but not the test that called it.
    void StoreSenderRow(int type, int key, int msgId, int total, int unread)
    {
        Quarn::SendedFlag flag;
        flag.msg_id = msgId;
        flag.msg_isender = true;
        flag.msg_isneedreport = true;
        flag.msg_sumnum = total;
        flag.msg_unreadnum = unread;
        ASSERT_TRUE(m_store.UpdateSendedMsgReportFlag(StoreKey(type, key), flag));
    }
    // Raises the answer and waits until the worker has nothing left to do. Without the wait the
    // checks after it could run before the rows are stored and announced.
    void Answered(const GetMessageReportReqUI& reqUI, const GetMessageReportResponse& response)
    {
        m_helper->SignalReqGetMessageReport(reqUI, response);
        ASSERT_TRUE(m_report->WaitIdleForTesting(5000));
    }

    // Members go in reverse order of declaration: the report object first, then the log, recorder,
    // helper and store it was given, and the folder with the database file last. Keep m_report at
    // the end.
    Quarn::testing::ScopedProgramDir m_dir;
    Quarn::CZelkMsgReportDB m_store;
    ZelkChatMsgHelperPtr m_helper;
    RecordingRequests m_requests;
    SignalLog m_log;
    std::unique_ptr<CMsgReport> m_report;
};

TEST_F(MsgReportTest, ReadReceiptsOwedAreSentPerSessionAndDroppedOnceTaken)
{
    m_report->AddPendingReadReport(Key(1, 50, "bb"), 702);
    m_report->AddPendingReadReport(Key(1, 50, "AA"), 701);
    m_report->AddPendingReadReport(Key(1, 50, "aa"), 799); // the same message: the first id stays
    m_report->AddPendingReadReport(Key(1, 51, "cc"), 703);

    // Four receipts were added, but this session gets two of them in one request: 799 was a repeat
    // of 701's message, and 703 belongs to session 51.
    ASSERT_TRUE(m_report->SendPendingReadReports({1, 50}));
    ASSERT_EQ(m_requests.sends.size(), 1u);
    // A copy, because later requests append to sends and may move its elements.
    const SendMessageReportReqUI first = m_requests.sends[0];
    EXPECT_EQ(first.msgKey.msgType, 1);
    EXPECT_EQ(first.msgKey.typeId, 50);
    // Not the order of adding: 702 was added first, yet 701 leads.
    EXPECT_EQ(first.msgIDs, (std::vector<int>{701, 702}));

    // A refused answer leaves everything owed.
    m_helper->SignalReqSendMessageReport(first, SendMessageReportResponse{612});
    EXPECT_FALSE(m_report->GetSentReportFlag({1, 50}, 701));
    // Two receipts of session 50 and one of session 51.
    EXPECT_EQ(m_report->PendingCountForTesting(), 3u);

    // An answer settles just the ids it lists. With 701 taken, 702 is still owed and goes out
    // alone in the next request.
    SendMessageReportReqUI partial = first;
    partial.msgIDs = {701};
    m_helper->SignalReqSendMessageReport(partial, SendMessageReportResponse{0});
    EXPECT_TRUE(m_report->GetSentReportFlag({1, 50}, 701));
    EXPECT_FALSE(m_report->GetSentReportFlag({1, 50}, 702));

    m_report->SendPendingReadReports({1, 50});
    EXPECT_EQ(m_requests.sends.back().msgIDs, (std::vector<int>{702}));
    // The other session's receipt was never part of it.
    m_report->SendPendingReadReports({1, 51});
    EXPECT_EQ(m_requests.sends.back().msgIDs, (std::vector<int>{703}));
    // A session that owes nothing sends nothing, also once everything owed was taken.
    const size_t sent = m_requests.sends.size();
    EXPECT_FALSE(m_report->SendPendingReadReports({2, 9}));
    // Takes 703, the last request made, so that session 51 owes nothing either.
    m_helper->SignalReqSendMessageReport(m_requests.sends.back(), SendMessageReportResponse{0});
    EXPECT_FALSE(m_report->SendPendingReadReports({1, 51}));
    EXPECT_EQ(m_requests.sends.size(), sent);
}

TEST_F(MsgReportTest, CountRefreshAsksTheServerUnlessTheOnlyReceiverHasRead)
{
    // asks tells whether a request must go out, and flag what that request must carry: 0 when
    // there are counts to go by, -1 when there are none. flag is not looked at when asks is false.
    struct Case {
        const char* name;
        int type;
        bool stored;
        int total, unread;
        bool asks;
        int flag;
    };
    // The same counts, one receiver and none unread, ask nothing in session type 0 but do ask in
    // type 1. A stored row with a total of 0 asks with -1, just as if no row were there.
    const Case cases[] = {
        {"one-to-one read by its receiver", 0, true, 1, 0, false, 0},
        {"one-to-one not read yet", 0, true, 1, 1, true, 0},
        {"group read by everyone", 1, true, 1, 0, true, 0},
        {"no counts stored yet", 1, false, 0, 0, true, -1},
        {"row counting no receivers", 2, true, 0, 0, true, -1},
    };
    // Each case gets its own id, 801 to 805. All share session id 60 and some share a type, so
    // with one id a case would find the row of an earlier one.
    int msgId = 800;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ++msgId;
        if (c.stored)
            StoreSenderRow(c.type, 60, msgId, c.total, c.unread);
        const size_t before = m_requests.gets.size();
        // The chat window starts from no counts.
        int unread = 0, total = 0;
        // The result tells whether a row was found in the store, not whether a request went out:
        // the first case returns true and asks nothing.
        EXPECT_EQ(m_report->CheckAndReqMsgReport(Key(c.type, 60, "m"), msgId, unread, total), c.stored);
        EXPECT_EQ(unread, c.unread);
        EXPECT_EQ(total, c.total);
        // Fatal on purpose: without the expected request, back() below could be called on an empty
        // vector.
        ASSERT_EQ(m_requests.gets.size(), before + (c.asks ? 1 : 0));
        if (c.asks) {
            EXPECT_EQ(m_requests.gets.back().msgID, msgId);
            EXPECT_EQ(m_requests.gets.back().flag, c.flag);
            EXPECT_EQ(m_requests.gets.back().strMsgID, "m");
        }
    }
}

TEST_F(MsgReportTest, ListRequestNeedsAMappedMessageAndSendsTheNewestStoredTime)
{
    // Nothing is mapped yet, so there is no server id to ask with: the call fails and no request
    // is made.
    EXPECT_FALSE(m_report->ReqMsgReportList({1, 70}, "abc"));
    EXPECT_TRUE(m_requests.gets.empty());

    m_report->MapMsgId(Key(1, 70, "abc"), 900);
    m_report->MapMsgId(Key(1, 70, "ABC"), 901); // the same message, a new id
    EXPECT_EQ(m_report->MappedCountForTesting(), 1u);
    Answered(GetMessageReportReqUI(), Answer(901, {Item(5, "1", "0", 1700000100), Item(6, "", "", 1700000050)}));

    // Asking with "abc" finds the entry last written as "ABC", so the request carries 901 and not
    // 900. Its lastUpdate is the larger of the two stored times, 1700000100 over 1700000050.
    ASSERT_TRUE(m_report->ReqMsgReportList({1, 70}, "abc"));
    EXPECT_EQ(m_requests.gets.back().msgID, 901);
    EXPECT_EQ(m_requests.gets.back().lastUpdate, 1700000100);
    EXPECT_EQ(m_requests.gets.back().flag, 0);
}

TEST_F(MsgReportTest, AnswersAreStoredAndAnnouncedWithEveryStoredRow)
{
    const _tagChatKey key = Key(1, 80, "f00d");
    m_report->MapMsgId(key, 1000);
    Answered(GetMessageReportReqUI(), Answer(1000, {Item(5, "1", "0"), Item(6, "0", "0")}));
    // A later answer brings only the newer row: the stored list keeps both.
    Answered(GetMessageReportReqUI(), Answer(1000, {Item(6, "0", "1")}));

    {
        // The lock ends with this block, before the report object is called again: a slot run from
        // such a call would want the same mutex, which cannot be locked twice by one thread.
        std::lock_guard<std::mutex> lock(m_log.mutex);
        ASSERT_EQ(m_log.lists.size(), 2u);
        EXPECT_TRUE(SameChatKey(m_log.lists.back().first, key));
        EXPECT_EQ(m_log.lists.back().second.reportList.size(), 2u);
        ASSERT_EQ(m_log.counts.size(), 2u);
        // After the first answer user 5 has read on the mobile and user 6 nowhere, so 1 of 2 is
        // unread. The second answer marks user 6 read on the computer, which leaves 0.
        EXPECT_EQ(m_log.counts[0].unread, 1);
        EXPECT_EQ(m_log.counts[0].total, 2);
        EXPECT_EQ(m_log.counts[1].unread, 0);
    }
    // -1 is no possible count, so the 0 and 2 expected below can come only from the call.
    int unread = -1, total = -1;
    m_report->CheckAndReqMsgReport(key, 1000, unread, total);
    EXPECT_EQ(unread, 0);
    EXPECT_EQ(total, 2);
    GetMessageReportResponse local;
    ASSERT_TRUE(m_report->GetLocalReportList(key, local));
    EXPECT_EQ(local.msgID, 1000);
    EXPECT_EQ(local.reportList.size(), 2u);
}

// An own message is first shown under the id it was sent with; a page of the
// server's history stores it again under the server's id, and the chat page
// then shows it under that one. Both ids name the one server message: its
// counts reach whichever the page shows.
TEST_F(MsgReportTest, CountsReachEveryLocalIdOfTheServerMessage)
{
    const _tagChatKey sent = Key(0, 42, "0c5e2f8a9b7d4e6f8a1b2c3d4e5f6a7b");
    const _tagChatKey stored = Key(0, 42, "501");
    m_report->MapMsgId(sent, 501);
    m_report->MapMsgId(stored, 501);
    Answered(GetMessageReportReqUI(), Answer(501, {Item(42, "0", "0")}));
    // No wait follows: the notice is expected to be stored and announced by the time the signal
    // call returns.
    m_helper->SignalNotifyEvent(
        "IM_MESSAGE_REPORT",
        R"({"messageReportList":[{"msgID":501,"lastUpdate":"1700000300","userID":42,"mobileReport":"0","pcReport":"1"}]})");

    std::lock_guard<std::mutex> lock(m_log.mutex);
    for (const _tagChatKey& key : {sent, stored}) {
        SCOPED_TRACE(key.strMsgID);
        std::vector<int> unread;
        for (const SignalLog::Count& count : m_log.counts)
            if (SameChatKey(count.key, key))
                unread.push_back(count.unread);
        // The answer gives 1 and the notice, with the read on the computer, gives 0. Each of the
        // two keys must see both, in this order.
        EXPECT_EQ(unread, (std::vector<int>{1, 0}));
        EXPECT_EQ(std::count_if(m_log.lists.begin(), m_log.lists.end(),
                                [&key](const auto& list) { return SameChatKey(list.first, key); }),
                  2);
    }
}

TEST_F(MsgReportTest, AnAnswerOlderThanAReadNoticeLeavesTheReadStanding)
{
    const _tagChatKey key = Key(0, 80, "beef");
    m_report->MapMsgId(key, 1001);
    // The receiver's read, then the answer the server made before it.
    Answered(GetMessageReportReqUI(), Answer(1001, {Item(6, "0", "1", 1700000005)}));
    // Its time is 5 below that of the stored row, so its "0" must not replace the stored "1".
    Answered(GetMessageReportReqUI(), Answer(1001, {Item(6, "0", "0", 1700000000)}));

    int unread = -1, total = -1;
    const size_t asked = m_requests.gets.size();
    m_report->CheckAndReqMsgReport(key, 1001, unread, total);
    EXPECT_EQ(unread, 0);
    EXPECT_EQ(total, 1);
    EXPECT_EQ(m_requests.gets.size(), asked); // read by its only receiver: nothing to ask
    GetMessageReportResponse local;
    ASSERT_TRUE(m_report->GetLocalReportList(key, local));
    ASSERT_EQ(local.reportList.size(), 1u);
    EXPECT_EQ(local.reportList[0].pcReport, "1");
    EXPECT_EQ(local.reportList[0].lastUpdate, 1700000005);
}

TEST_F(MsgReportTest, FailedAndUnknownAnswers)
{
    // The session and the local id travel in the request, so a failed answer can still be
    // announced under them. Id 1100 is never mapped here.
    GetMessageReportReqUI asked;
    asked.msgKey.msgType = 1;
    asked.msgKey.typeId = 81;
    asked.strMsgID = "abc";
    asked.msgID = 1100;

    // The server keeps no receipts of a message whose counts we never had: zero counts.
    asked.flag = -1;
    GetMessageReportResponse none;
    none.retCode = 613;
    // This is the one call of the four that is announced: code 613 to a request with flag -1 gives
    // 0 of 0. With flag 0 the same code stays silent, and so does a failed Ice call.
    Answered(asked, none);
    asked.flag = 0;
    Answered(asked, none);
    none.retCode = kRetIceFailure;
    Answered(asked, none);
    // An answer for a message this client does not know is dropped.
    Answered(asked, Answer(1100, {Item(5, "1", "1")}));

    std::lock_guard<std::mutex> lock(m_log.mutex);
    ASSERT_EQ(m_log.counts.size(), 1u);
    EXPECT_EQ(m_log.counts[0].key.strMsgID, "abc");
    EXPECT_EQ(m_log.counts[0].unread, 0);
    EXPECT_EQ(m_log.counts[0].total, 0);
    EXPECT_TRUE(m_log.lists.empty());
    EXPECT_EQ(m_store.GetMsgReportUnreadCount(StoreKey(1, 81), 1100), 0);
}

TEST_F(MsgReportTest, PushedNoticesOfMessagesAndBroadcasts)
{
    m_report->MapMsgId(Key(1, 90, "abc"), 1200);
    // Makes 1201 known as a broadcast, which has no local id of its own: its rows are stored and
    // announced under session type 4, key 1213 and an empty message id.
    m_report->QueueMsgId(1201);
    // The second row's lastUpdate is not a number. The row is kept all the same, and the newest
    // stored time comes from the first row, 1700000300.
    const std::string notice =
        R"({"messageReportList":[{"msgID":1201,"lastUpdate":"1700000300","userID":5,"userName":"读者",)"
        R"("userNameEN":"Reader","userNameTC":"讀者","departmentID":7,"mobileReport":"1","pcReport":"0"},)"
        R"({"msgID":1201,"lastUpdate":"x","userID":6,"userName":"b","departmentID":7,"mobileReport":"0","pcReport":"0"}]})";
    // Lower case on purpose: the event name is matched whatever its case, and this call brings the
    // one list expected below.
    m_helper->SignalNotifyEvent("im_message_report", notice);
    m_helper->SignalNotifyEvent("IM_MESSAGE_REPORT", "{not json");
    m_helper->SignalNotifyEvent("IM_OTHER", notice);
    // 4242 is neither mapped nor queued, so the notice is dropped.
    m_helper->SignalNotifyEvent("IM_MESSAGE_REPORT", R"({"messageReportList":[{"msgID":4242,"userID":5}]})");
    // What the server must never send stores nothing and ends nothing.
    for (const auto& hostile : zelktest::HostileJsonTexts())
        EXPECT_NO_THROW(m_helper->SignalNotifyEvent("IM_MESSAGE_REPORT", hostile.text)) << hostile.what;
    for (const auto& value : zelktest::HostileJsonValues())
        EXPECT_NO_THROW(m_helper->SignalNotifyEvent(
            "IM_MESSAGE_REPORT", zelktest::WithValue(R"({"messageReportList":[{"msgID":$,"userID":$}]})", value.text)))
            << value.text;

    std::lock_guard<std::mutex> lock(m_log.mutex);
    // Exactly one list, so none of the calls after the first notice, the hostile ones included,
    // may have announced anything.
    ASSERT_EQ(m_log.lists.size(), 1u);
    const _tagChatKey& key = m_log.lists[0].first;
    EXPECT_EQ(key.nSessionType, 4);
    EXPECT_EQ(key.nKey, 1213);
    EXPECT_EQ(key.strMsgID, "");
    const GetMessageReportResponse& stored = m_log.lists[0].second;
    ASSERT_EQ(stored.reportList.size(), 2u);
    EXPECT_EQ(stored.reportList[0].userNameTC, "讀者");
    ASSERT_EQ(m_log.counts.size(), 1u);
    EXPECT_EQ(m_log.counts[0].unread, 1);
    EXPECT_EQ(m_log.counts[0].total, 2);
    int64_t newest = 0;
    m_store.GetMaxLastUpdatetime(StoreKey(4, 1213), 1201, newest);
    EXPECT_EQ(newest, 1700000300);
}

TEST_F(MsgReportTest, MessageStatePushStoresTheReceiverCountAndAsksForTheList)
{
    m_report->MapMsgId(Key(2, 95, "abc"), 1300);
    // Of these three pushes only the first leads to a request: the second brings another state,
    // and the third names a message that was never mapped.
    m_helper->SignalMessageState(1300, static_cast<EMsgState>(1), 4, 20001);
    m_helper->SignalMessageState(1300, static_cast<EMsgState>(2), 4, 20001);
    m_helper->SignalMessageState(1399, static_cast<EMsgState>(1), 4, 20001);

    ASSERT_EQ(m_requests.gets.size(), 1u);
    EXPECT_EQ(m_requests.gets[0].msgID, 1300);
    // No rows are stored for this message yet, so the request starts from time 0.
    EXPECT_EQ(m_requests.gets[0].lastUpdate, 0);
    EXPECT_EQ(m_requests.gets[0].strMsgID, "abc");
    Quarn::SendedFlag flag;
    // Has to be set before the call: together with the session key it picks the row, and the
    // counts are then filled in.
    flag.msg_id = 1300;
    ASSERT_TRUE(m_store.GetSendedMsgReportFlag(StoreKey(2, 95), flag));
    EXPECT_EQ(flag.msg_sumnum, 4);
    // Nobody has read yet, so all 4 receivers are unread.
    EXPECT_EQ(flag.msg_unreadnum, 4);
}

// Each receiver's read of a broadcast pushes the message's whole list (of a
// large one, what fits a notice) to its sender: the notices of a broadcast to
// thousands come one after another on the push thread, and each writes only
// the rows that changed, not every receiver again.
TEST_F(MsgReportTest, EachReadOfABroadcastStoresWhatChanged)
{
    // Counts the rows handed over and passes them on to the real store, so the checks at the end
    // read what was actually written.
    struct CountingStore : Quarn::CZelkMsgReportDB {
        bool UpdateMsgReportList(Quarn::MsgReportKey key, const Quarn::MsgReportList& list) override
        {
            rows += list.rows.size();
            return Quarn::CZelkMsgReportDB::UpdateMsgReportList(key, list);
        }
        std::atomic<size_t> rows{0};
    } store;
    ASSERT_TRUE(store.InitDB(m_dir.file("counted.db").c_str()));
    // The fixture's object listens to the same helper and would handle each notice as well, so it
    // goes before the second one is made.
    m_report.reset();
    // Declared after store, so it ends before the store it points to.
    CMsgReport report(m_helper, &store, &m_requests);
    report.QueueMsgId(1400);

    constexpr int kReceivers = 1000;
    constexpr int kReads = 10;
    // The list as the server pushes it after the first reads receivers read.
    const auto notice = [](int reads) {
        std::string list;
        for (int user = 1; user <= kReceivers; ++user) {
            const bool read = user <= reads;
            list += std::string(list.empty() ? "" : ",") + R"({"msgID":1400,"lastUpdate":")" +
                    std::to_string(1700000000 + (read ? user : 0)) + R"(","userID":)" + std::to_string(user) +
                    R"(,"userName":"读者","departmentID":7,"mobileReport":"0","pcReport":")" + (read ? "1" : "0") +
                    R"("})";
        }
        return R"({"messageReportList":[)" + list + "]}";
    };
    m_helper->SignalNotifyEvent("IM_MESSAGE_REPORT", notice(0));
    // Nothing was stored before, so the first notice writes all 1000 rows.
    ASSERT_EQ(store.rows, static_cast<size_t>(kReceivers));
    for (int reads = 1; reads <= kReads; ++reads) {
        SCOPED_TRACE(reads);
        // Starts the count anew, so that it covers this notice alone.
        store.rows = 0;
        m_helper->SignalNotifyEvent("IM_MESSAGE_REPORT", notice(reads));
        EXPECT_EQ(store.rows, 1u);
    }

    // 1000 receivers less 10 reads leaves 990, although only one row was written for each read.
    EXPECT_EQ(store.GetMsgReportUnreadCount(StoreKey(4, 1213), 1400), kReceivers - kReads);
    Quarn::MsgReportList stored;
    stored.msg_id = 1400;
    ASSERT_TRUE(store.GetMsgReportList(StoreKey(4, 1213), stored));
    ASSERT_EQ(stored.rows.size(), static_cast<size_t>(kReceivers));
    for (const Quarn::MsgReportRow& row : stored.rows) {
        const bool read = row.user_id <= kReads;
        EXPECT_EQ(row.pc_report, read ? "1" : "0") << row.user_id;
        EXPECT_EQ(row.lastupdate_time, 1700000000 + (read ? row.user_id : 0)) << row.user_id;
    }
    Quarn::SendedFlag flag;
    flag.msg_id = 1400;
    ASSERT_TRUE(store.GetSendedMsgReportFlag(StoreKey(4, 1213), flag));
    EXPECT_EQ(flag.msg_sumnum, kReceivers);
    EXPECT_EQ(flag.msg_unreadnum, kReceivers - kReads);
}

TEST_F(MsgReportTest, RememberedIdsAreBounded)
{
    // Goes five past each limit, so a collection that kept growing would show a larger count.
    for (size_t i = 0; i < CMsgReport::kMaxBroadcastIds + 5; ++i)
        m_report->QueueMsgId(static_cast<int>(i));
    EXPECT_EQ(m_report->BroadcastIdCountForTesting(), CMsgReport::kMaxBroadcastIds);
    for (size_t i = 0; i < CMsgReport::kMaxMappedIds + 5; ++i)
        m_report->MapMsgId(Key(1, 1, std::to_string(i)), static_cast<int>(i));
    EXPECT_EQ(m_report->MappedCountForTesting(), CMsgReport::kMaxMappedIds);
    // The oldest went first.
    EXPECT_FALSE(m_report->ReqMsgReportList({1, 1}, "0"));
    // The last id mapped above. With five too many, "0" to "4" had to make room.
    EXPECT_TRUE(m_report->ReqMsgReportList({1, 1}, std::to_string(CMsgReport::kMaxMappedIds + 4)));
}

// The user-interface, Ice answer and push threads all reach the object while
// its worker stores; run under the thread sanitizer too.
TEST_F(MsgReportTest, UsedFromSeveralThreadsAtOnce)
{
    constexpr int kRounds = 200;
    std::atomic<bool> go{false};
    std::vector<std::thread> threads;
    threads.emplace_back([&] {
        // Holds the threads until all three exist; otherwise the first could be done before the
        // last has started.
        while (!go) {
        }
        for (int i = 0; i < kRounds; ++i) {
            m_report->MapMsgId(Key(1, 5, "m" + std::to_string(i)), 5000 + i);
            m_report->AddPendingReadReport(Key(1, 6, "p" + std::to_string(i)), 6000 + i);
            m_report->SendPendingReadReports({1, 6});
        }
    });
    threads.emplace_back([&] {
        while (!go) {
        }
        for (int i = 0; i < kRounds; ++i) {
            // The first thread may not have mapped this id yet, in which case the answer is
            // dropped. Both outcomes are fine, so nothing is checked about these messages
            // afterwards.
            m_helper->SignalReqGetMessageReport(GetMessageReportReqUI(), Answer(5000 + i, {Item(i, "1", "0")}));
            SendMessageReportReqUI sent;
            sent.msgKey.msgType = 1;
            sent.msgKey.typeId = 6;
            sent.msgIDs = {6000 + i};
            m_helper->SignalReqSendMessageReport(sent, SendMessageReportResponse{0});
        }
    });
    threads.emplace_back([&] {
        while (!go) {
        }
        for (int i = 0; i < kRounds; ++i) {
            // Queued on the same thread just before its notice, so the id is known when the notice
            // comes. That makes these broadcasts the ones whose result can be checked at the end.
            m_report->QueueMsgId(7000 + i);
            m_helper->SignalNotifyEvent("IM_MESSAGE_REPORT",
                                        R"({"messageReportList":[{"msgID":)" + std::to_string(7000 + i) +
                                            R"(,"userID":3,"mobileReport":"1","pcReport":"0","lastUpdate":"1"}]})");
        }
    });
    go = true;
    for (std::thread& t : threads)
        t.join();
    // Comes after the joins, when no thread can give the worker anything new.
    ASSERT_TRUE(m_report->WaitIdleForTesting(20000));
    int unread = 0, total = 0;
    // Looks up the last broadcast, 7199. Its notice named one receiver, hence a total of 1.
    EXPECT_TRUE(m_report->CheckAndReqMsgReport(Key(4, 1213, ""), 7000 + kRounds - 1, unread, total));
    EXPECT_EQ(total, 1);
}

} // namespace
