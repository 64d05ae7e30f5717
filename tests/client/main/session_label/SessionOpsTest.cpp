// The session manager's whole-session operations, read marks and history
// answers over real message and roster stores, and the main window's
// session-list synchronisation over a recording host. Nothing goes over the
// network: requests that would leave are recorded by the manager's seams,
// and answers are handed to the slots the way the answer objects do.
#include "main/session_label/SessionListSync.h"
#include "main/session_label/SessionKey.h"
#include "main/session_label/SessionManager.h"

#include "SessionOpsFake.h"
#include "main/session_label/SessionAnswerRelay.h"
#include "main/summaries/SessionShared.h"
#include "common/StringHelper.h"
#include "ZelkImmsgDB.h"
#include "ZelkRosterDB.h"
#include "ZelkUIGroup.h"
#include "login/LoginCookie.h"

#include <EventWait.h>

#include <ZelkIce/CoordinatorProxy.h>

#include <algorithm>

#include <QCoreApplication>
#include <QTemporaryDir>

#include <gtest/gtest.h>

using namespace Zelk;
using namespace ZelkTest::Routing;

namespace {

constexpr int kOwnId = 7;
constexpr int kPeer = 42;

// Replaces the steps that would leave the process with entries in requests, while the rest of the
// session manager runs as it is. The two read-mark methods are made public so that tests can call
// them directly.
class OpsManager : public DuiLib::CSessionManager {
public:
    OpsManager() : CSessionManager(nullptr) {}
    // Entries stand in the order of the calls, so a test can check both what was asked and what
    // came first.
    Calls requests;
    // The sessions whose waiting receipts were sent.
    Calls pendingSent;
    // The answer IsOwnPcOffline gives. A test sets it before it deletes a session.
    bool offline = false;
    using CSessionManager::ReadGroupMessageC2S;
    using CSessionManager::ReadUserMessageC2S;

protected:
    void GetSessionInfoC2S(int sessionID, int context) override
    {
        Record("GetSessionInfo:" + std::to_string(sessionID) + ":" + std::to_string(context));
    }
    void IssueReadMark(const ReadUserMessageReqUI& reqUI, bool group) override
    {
        // The entry is the session's key and then the index read up to: "ReadUser:42:45" marks the
        // session with 42 as read up to message 45.
        Record((group ? "ReadGroup:" : "ReadUser:") + Key(reqUI.msgKey.typeId, reqUI.msgIdx));
    }
    void SendPendingReadReports(int type, int key) override
    {
        // Kept apart from requests, so that tests comparing the exact list of requests are not
        // disturbed by receipts.
        pendingSent.push_back(std::to_string(type) + ":" + std::to_string(key));
    }
    void ReadBroadcastC2S(int idx, int, int, int key) override { Record("ReadBroadcast:" + Key(key, idx)); }
    void ReadSmsMessageC2S(int idx, int, int, int key) override { Record("ReadSms:" + Key(key, idx)); }
    bool IsOwnPcOffline() override
    {
        // The question itself is recorded, which lets a test prove that it is asked before any
        // read mark goes out.
        Record("IsOwnPcOffline");
        return offline;
    }

private:
    static std::string Key(int key, int idx) { return std::to_string(key) + ":" + std::to_string(idx); }
    void Record(const std::string& call) { requests.push_back(call); }
};

// Receives the group helper's two signals. Deriving from has_slots makes sigslot drop the
// connections when this object is destroyed.
class GroupSignals : public sigslot::has_slots<> {
public:
    void OnTop(int type, int key, bool on) { calls.push_back(Line("Top", type, key, on)); }
    void OnFlag(int type, int key, bool off) { calls.push_back(Line("Flag", type, key, off)); }
    Calls calls;

private:
    static std::string Line(const char* what, int type, int key, bool value)
    {
        return std::string(what) + ":" + std::to_string(type) + ":" + std::to_string(key) + ":" + (value ? "1" : "0");
    }
};

// Builds a record whose creater is the user, so for a one-to-one session typeID is the other party
// and equals the session's key. PutNode relies on that when it files the record under typeID.
Quarn::SESSION_INFO Session(int type, int key, int sessionID, int maxIndex, int readIndex)
{
    Quarn::SESSION_INFO s;
    s.sessionType = type;
    s.typeID = key;
    s.creater = kOwnId;
    s.sessionID = sessionID;
    s.maxMessageIndex = maxIndex;
    s.userReadIndex = readIndex;
    s.activeTime = 100;
    return s;
}

// Builds a full client side around one temporary directory: real stores for messages and roster, a
// login context with a user id and ticket, and a manager whose views are fakes. The constructor
// and destructor mirror each other, and the order of steps in both matters.
class SessionOps : public ::testing::Test {
protected:
    SessionOps()
    {
        ZelkIceLib::IniLogger();
        m_context = new LoginUnities(nullptr, nullptr, PasswordCipherSettings());
        m_context->SetUserId(kOwnId);
        m_context->SetLoginTicket(ByteSeq{1, 2, 3});
        // The singletons are replaced before the manager's Init further down, because Init
        // connects to the signals of whatever instances are current at that moment.
        LoginUnities::SetInstanceForTesting(m_context);
        // The helper works on m_db through a plain pointer. m_db is declared before the handle, so
        // it is destroyed after it.
        m_chat = new ZelkChatMsgHelper(&m_db);
        EXPECT_TRUE(m_chat->OpenDB(m_dir.path().toStdString() + "/immsg.db"));
        ZelkChatMsgHelper::SetInstanceForTesting(m_chat);
        EXPECT_TRUE(m_roster.OpenDB((m_dir.path().toStdString() + "/roster.db").c_str()));
        m_rosterHelper = new ZelkRoster(&m_roster, nullptr);
        m_group = new ZelkGroup(&m_roster, nullptr);
        ZelkRoster::SetInstanceForTesting(m_rosterHelper);
        ZelkGroup::SetInstanceForTesting(m_group);
        m_group->SignalSessionTop.connect(&m_groupSignals, &GroupSignals::OnTop);
        m_group->SignalSessionFlag.connect(&m_groupSignals, &GroupSignals::OnFlag);

        // Joins the two fakes: what the operations view changes, such as a removed node, is seen
        // in the same map the routing view reads.
        m_ops.view = &m_view;
        SessionManagerParts parts;
        // The makers copy plain pointers to members of this fixture, so the views they build must
        // be gone before the fixture is. The destructor sees to that by resetting the manager
        // first.
        ViewState* view = &m_view;
        OpsState* ops = &m_ops;
        parts.makeRoutingView = [view](DuiLib::CPaintManagerUI*) { return std::make_unique<FakeView>(view); };
        parts.makeOpsView = [ops](DuiLib::CPaintManagerUI*) { return std::make_unique<FakeOpsView>(ops); };
        DuiLib::CSessionManager::InstallParts(parts);
        m_manager.reset(new OpsManager());
        m_manager->Init();
        // Gives the manager the same store that m_chat writes to, so a test can read back through
        // m_db what the manager saved.
        m_manager->SetImmsgDBForTesting(&m_db);
    }

    ~SessionOps() override
    {
        // A test may already have stopped and destroyed the manager, hence the check. Where it
        // still lives, it is stopped while the singletons it is connected to are still the ones
        // installed here.
        if (m_manager)
            m_manager->Stop();
        m_manager.reset();
        DuiLib::CSessionManager::InstallParts(SessionManagerParts());
        ZelkChatMsgHelper::SetInstanceForTesting(nullptr);
        ZelkRoster::SetInstanceForTesting(nullptr);
        ZelkGroup::SetInstanceForTesting(nullptr);
        LoginUnities::SetInstanceForTesting(nullptr);
        // Closed while the directory still exists: m_dir is the first member, so it is destroyed
        // last and takes the files with it then.
        m_db.CloseDB();
    }

    // Files the record under its typeID and replaces an earlier one, which lets a table of cases
    // reuse one session.
    void PutNode(const Quarn::SESSION_INFO& s) { m_view.nodes[std::make_pair(s.sessionType, s.typeID)] = s; }

    // Stores confirmed messages of the one-to-one session with kPeer.
    void StoreMessages(const std::vector<double>& indexes)
    {
        std::vector<Quarn::ChatMessage> rows;
        for (double idx : indexes) {
            Quarn::ChatMessage row;
            // The id follows from the index, 90 giving 5090, and the same number as text is the
            // msg_gid. A server page built with base 5000 therefore carries the same ids as these
            // rows.
            row.msgID = 5000 + static_cast<int>(idx);
            row.sender = kPeer;
            row.receiver = kOwnId;
            row.sessionType = 0;
            row.sessionID = 9;
            // The cast drops a fraction, so this helper suits whole indexes only. Unconfirmed
            // messages such as 4.001 are built by the tests themselves.
            row.msgIndex = static_cast<int>(idx);
            row.sendTime = 1700000000 + row.msgIndex;
            row.contentType = 4;
            row.msg_idx = idx;
            row.msg_gid = std::to_string(row.msgID);
            // Stored as 1 on purpose: the test of a shown page expects 0 afterwards, which proves
            // that showing it marked the rows.
            row.read_status = 1;
            rows.push_back(row);
        }
        ASSERT_TRUE(m_chat->SaveMessageList({0, kPeer}, rows));
    }

    QTemporaryDir m_dir;
    Quarn::CZelkImmsgDB m_db;
    Quarn::ZelkRosterDB m_roster;
    LoginUnitiesPtr m_context;
    ZelkChatMsgHelperPtr m_chat;
    ZelkRosterPtr m_rosterHelper;
    ZelkGroupPtr m_group;
    GroupSignals m_groupSignals;
    ViewState m_view;
    OpsState m_ops;
    std::unique_ptr<OpsManager> m_manager;
};

// ---- history ------------------------------------------------------------------------------

Quarn::ChatMessage Row(double idx)
{
    Quarn::ChatMessage row;
    row.msg_idx = idx;
    return row;
}

// Newest first, as the store gives them.
std::vector<Quarn::ChatMessage> Rows(std::vector<double> indexes)
{
    std::vector<Quarn::ChatMessage> rows;
    // Callers list indexes oldest first, and the loop walks backwards to give the order of the
    // store.
    for (auto it = indexes.rbegin(); it != indexes.rend(); ++it)
        rows.push_back(Row(*it));
    return rows;
}

// Both ends are included, so Range(81, 100) holds 20 indexes. A from above to gives an empty list.
std::vector<double> Range(int from, int to)
{
    std::vector<double> out;
    for (int i = from; i <= to; ++i)
        out.push_back(i);
    return out;
}

// The history request of the one-to-one session with kPeer, and the server's
// page of messages from..to (sent by kPeer, ids msgIdBase + index).
SessionMessageReqUI PageRequest(int msgIdx, int count)
{
    SessionMessageReqUI req;
    req.sessionType = 0;
    req.key = kPeer;
    req.sessionID = 9;
    req.msgIdx = msgIdx;
    req.count = count;
    return req;
}

// Lists the messages oldest first. The base keeps server ids apart from stored ones where a test
// needs it: base 7000 gives message 99 the id 7099.
GetSessionMessageResponse ServerPage(int from, int to, int msgIdBase)
{
    GetSessionMessageResponse page;
    page.retCode = 0;
    for (int i = from; i <= to; ++i) {
        SessionMessage m = SessionMessage();
        m.msgID = msgIdBase + i;
        m.msgIndex = i;
        m.sender = kPeer;
        m.sessionID = 9;
        page.msgList.push_back(m);
    }
    return page;
}

TEST(SessionHistoryCompleteness, AStoredPageIsServedOnlyWhenContiguousAndFull)
{
    std::vector<double> gap = Range(81, 100);
    // The element at offset 9 is 81 + 9 = 90, so the page keeps its newest and oldest messages and
    // misses one inside.
    gap.erase(gap.begin() + 9); // 90
    // 82 to 100 are 19 messages, and 100.001 makes the 20 that the case asks for.
    std::vector<double> unsent = Range(82, 100);
    unsent.push_back(100.001);
    // idx is the newest index the page must hold, unless clickMore is set, when the page must
    // begin just below it. With more asked at 81 the newest row has to be 80: 61..80 passes, while
    // 60..79 has the 20 rows but lacks the 80.
    struct Case {
        const char* name;
        double idx;
        int count;
        bool clickMore;
        std::vector<double> stored;
        bool complete;
    } cases[] = {
        {"81..100 up to 100", 100, 20, false, Range(81, 100), true},
        {"gap at 90", 100, 20, false, gap, false},
        {"newest missing", 101, 20, false, Range(81, 100), false},
        {"fewer than asked", 100, 20, false, Range(90, 100), false},
        {"empty store", 100, 20, false, {}, false},
        {"more below 81", 81, 20, true, Range(61, 80), true},
        {"more with the top one missing", 81, 20, true, Range(60, 79), false},
        {"unsent .001 keeps the chain", 100.001, 20, false, unsent, true},
    };
    for (const Case& c : cases)
        EXPECT_EQ(DuiLib::CSessionManager::CheckLocalMsgList(c.idx, c.count, c.clickMore, Rows(c.stored)),
                  c.complete)
            << c.name;
}

TEST(SessionHistoryCompleteness, UnconfirmedIndexesHaveAFraction)
{
    EXPECT_FALSE(DuiLib::CSessionManager::IsUnconfirmedIdx(100.0));
    EXPECT_TRUE(DuiLib::CSessionManager::IsUnconfirmedIdx(100.001));
}

TEST_F(SessionOps, ACompleteStoredPageIsShownAndMarkedRead)
{
    // Newest and read index are both 100, so the session has nothing unread and the test looks at
    // the history alone.
    PutNode(Session(0, kPeer, 9, 100, 100));
    StoreMessages(Range(81, 100));
    m_ops.requestIdx = 81;
    // The arguments are type, key, the index to go up to, the number wanted, the session id and
    // whether the user asked for more.
    m_manager->OnRequestRecordMsg(0, kPeer, 100, 20, 9, false);
    EXPECT_EQ(m_ops.shown, Range(81, 100));
    EXPECT_TRUE(Has(m_ops.calls, "SetFirstMsgIdx:81"));
    EXPECT_TRUE(Has(m_ops.calls, "SetLastMsgIdx:100"));
    EXPECT_TRUE(Has(m_ops.calls, "ShowViewMore"));
    // Must come last: the window's waiting state ends once the messages and the index range are in
    // place.
    EXPECT_EQ(m_ops.calls.back(), "SetWaitLoadMsg:0");
    Quarn::ChatMessage row;
    ASSERT_TRUE(m_chat->GetMessageByIdx({0, kPeer}, 90, row));
    // StoreMessages saved the row with 1, so the 0 comes from the request that showed the page.
    EXPECT_EQ(row.read_status, 0);
}

// Messages never confirmed lie between whole indexes (n.001, n.002...), so the
// window's count, the integer part of the newest index, does not count them.
// After a restart they still show with the rest, also where they are all the
// conversation holds; and a server that has none of it answers an empty page.
TEST_F(SessionOps, MessagesNeverSentShowAfterARestart)
{
    // Builds a message as it is stored before the server confirms it: msgID and msgIndex are not
    // set, and its place comes from msg_idx alone.
    const auto unsent = [](double idx, const std::string& id) {
        Quarn::ChatMessage m;
        m.sender = kOwnId;
        m.receiver = kPeer;
        m.sessionID = 9;
        m.sendTime = 1700000000 + static_cast<int64_t>(idx * 1000);
        m.contentType = 4;
        m.msg_idx = idx;
        m.msg_gid = id;
        return m;
    };
    const struct {
        const char* name;
        std::vector<double> confirmed;
        std::vector<double> neverSent;
        double asked;
        std::vector<double> shown;
    } cases[] = {
        {"only messages never sent", {}, {0.001, 0.002, 0.003}, 0.003, {0.001, 0.002, 0.003}},
        {"after two confirmed", {1, 2}, {2.001, 2.002}, 2.002, {1, 2, 2.001, 2.002}},
    };
    for (const auto& c : cases) {
        // Removes the indexes used by either case, so that each starts with none of these rows.
        // The result is not checked, because on the first round there is nothing to delete.
        for (const double idx : {0.001, 0.002, 0.003, 1.0, 2.0, 2.001, 2.002})
            m_chat->DeleteMessage({0, kPeer}, idx);
        // The node's newest index counts confirmed messages only: 0 in the first case and 2 in the
        // second.
        PutNode(Session(0, kPeer, 9, c.confirmed.empty() ? 0 : static_cast<int>(c.confirmed.back()), 0));
        if (!c.confirmed.empty())
            StoreMessages(c.confirmed);
        for (const double idx : c.neverSent) {
            Quarn::ChatMessage m = unsent(idx, "u" + std::to_string(idx));
            ASSERT_TRUE(m_chat->SaveMessage({0, kPeer}, m));
        }
        m_ops.shown.clear();
        m_ops.calls.clear();
        // The whole parts of 0.003 and 2.002 are 0 and 2, while 3 and 4 messages are expected. A
        // page cut to the whole part would lose the unsent ones.
        m_manager->OnRequestRecordMsg(0, kPeer, c.asked, Zelk::NewestPageCount(c.asked), 9, false);
        EXPECT_EQ(m_ops.shown, c.shown) << c.name;
    }

    m_ops.shown.clear();
    m_ops.calls.clear();
    // A successful answer with no messages in it, which is a different case from a failed one. The
    // store still holds the rows of the second case.
    GetSessionMessageResponse none;
    none.retCode = 0;
    m_manager->OnSignalReqSessionMessage(PageRequest(2, 2), none);
    // The request went up to index 2, and just the unsent messages above it are shown. The stored
    // 1 and 2 are not, since the server answered that it has none.
    EXPECT_EQ(m_ops.shown, (std::vector<double>{2.001, 2.002}));
    EXPECT_TRUE(Has(m_ops.calls, "SetLastMsgIdx:2.002"));
}

TEST_F(SessionOps, ClickMoreAtTheFirstMessageAsksNothingAndSaysSo)
{
    PutNode(Session(0, kPeer, 9, 5, 5));
    StoreMessages(Range(1, 5));
    // More is asked at index 1, below which no message can exist. The window gets a tip and its
    // normal state back instead of a page.
    m_manager->OnRequestRecordMsg(0, kPeer, 1, 20, 9, true);
    EXPECT_TRUE(m_ops.shown.empty());
    EXPECT_TRUE(Has(m_ops.calls, "ShowBubbleTip"));
    EXPECT_TRUE(Has(m_ops.calls, "SetDefaultStatus"));
}

TEST_F(SessionOps, AServerPageIsStoredAndShownFromTheStore)
{
    PutNode(Session(0, kPeer, 9, 100, 100));
    // Three messages up to 100 are asked and 98 to 100 come back, so the page is full and nothing
    // says that the history ends here.
    SessionMessageReqUI req = PageRequest(100, 3);
    const GetSessionMessageResponse page = ServerPage(98, 100, 7000);
    m_ops.requestIdx = 98;
    m_manager->OnSignalReqSessionMessage(req, page);
    EXPECT_EQ(m_ops.shown, Range(98, 100));
    Quarn::ChatMessage row;
    ASSERT_TRUE(m_chat->GetMessageByIdx({0, kPeer}, 99, row));
    // The server's id 7000 + 99 is stored as text in msg_gid, which shows that the row came from
    // the answer and was not there before.
    EXPECT_EQ(row.msg_gid, "7099");
    EXPECT_EQ(row.msg_status, 1);
    EXPECT_FALSE(Has(m_ops.calls, "SetNoMoreMsg"));

    // A shorter page than asked holds the session's first message.
    m_ops.calls.clear();
    m_ops.shown.clear();
    // The same three messages now answer a request for twenty. The window's first index becomes 1
    // and not 98, so it has nothing older left to ask for.
    req.count = 20;
    m_manager->OnSignalReqSessionMessage(req, page);
    EXPECT_TRUE(Has(m_ops.calls, "SetNoMoreMsg"));
    EXPECT_TRUE(Has(m_ops.calls, "SetFirstMsgIdx:1"));
}

TEST_F(SessionOps, AFailedOrTimedOutPageShowsAtMostTwentyStoredMessagesDownToAGap)
{
    PutNode(Session(0, kPeer, 9, 100, 100));
    // 41 messages are stored without a gap, more than one page, so the limit of 20 decides where
    // the walk stops: 100 down to 81.
    std::vector<double> stored = Range(60, 100);
    StoreMessages(stored);
    const SessionMessageReqUI req = PageRequest(100, 20);
    GetSessionMessageResponse failed;
    failed.retCode = kRetTimeout;
    m_manager->OnSignalReqSessionMessage(req, failed);
    EXPECT_EQ(m_ops.shown, Range(81, 100)); // one page, oldest first
    EXPECT_TRUE(Has(m_ops.calls, "SetFirstMsgIdx:81"));
    EXPECT_EQ(m_ops.calls.back(), "SetWaitLoadMsg:0");

    // A missing index ends the walk.
    m_ops.shown.clear();
    m_ops.calls.clear();
    // The walk goes down from 100 and stops in front of the missing 97, which leaves 98 to 100
    // although older rows are still stored.
    ASSERT_TRUE(m_chat->DeleteMessage({0, kPeer}, 97));
    // The other kind of failure takes the same path as the timeout to the stored messages.
    failed.retCode = kRetIceFailure;
    m_manager->OnSignalReqSessionMessage(req, failed);
    EXPECT_EQ(m_ops.shown, Range(98, 100));
    EXPECT_TRUE(Has(m_ops.calls, "SetFirstMsgIdx:98"));
}

// The window asked for the page up to index 3 when it opened; before the
// answer the user sent a message (stored as 4), started a file (stored
// unconfirmed as 4.001, with the row of its upload) and sent one more whose
// upload has ended (4.002, its uri in the content, its answer not yet in).
// The page that replaces the shown one still holds them, from the store as
// from the server: the file being sent with its transfer state, the other
// as a message that is not confirmed (never as an upload to start again).
TEST_F(SessionOps, TheNewestPageHoldsWhatWasStoredAfterItWasAsked)
{
    PutNode(Session(0, kPeer, 9, 3, 3));
    StoreMessages(Range(1, 3));
    // The confirmed text is the pattern for the two files below. Each copy changes only what
    // differs, so sender, receiver, session and time stay the same for all three.
    Quarn::ChatMessage sent;
    sent.msgID = 5004;
    sent.sender = kOwnId;
    sent.receiver = kPeer;
    sent.sessionID = 9;
    sent.msgIndex = 4;
    sent.sendTime = 1700000004;
    sent.contentType = 4;
    sent.msg_idx = 4;
    sent.msg_gid = "5004";
    Quarn::ChatMessage file = sent;
    // An unconfirmed message has no id or index from the server. Its place between 4 and 5 comes
    // from msg_idx alone.
    file.msgID = 0;
    file.msgIndex = 0;
    file.contentType = 3;
    file.msg_idx = 4.001;
    file.msg_gid = "f1e2";
    Quarn::ChatMessage uploaded = file;
    uploaded.msg_idx = 4.002;
    uploaded.msg_gid = "a9b8";
    // The uri in the content is what tells a finished upload from one still under way: a9b8 has it
    // and f1e2 has not.
    const std::string content = R"({"filename":"notes.bin","size":"3","uri":"group1/M00/00/00/notes.bin"})";
    uploaded.content.assign(content.begin(), content.end());
    ASSERT_TRUE(m_chat->SaveMessage({0, kPeer}, sent));
    ASSERT_TRUE(m_chat->SaveMessage({0, kPeer}, file));
    ASSERT_TRUE(m_chat->SaveMessage({0, kPeer}, uploaded));
    // The key of an upload row is the session's type and key plus the message's msg_gid, carried
    // in the field named path. That is how a stored message finds its upload.
    Quarn::ChatFileKey row;
    row.k0 = 0;
    row.k1 = kPeer;
    row.path = "f1e2";
    Quarn::ChatFile upload;
    upload.first = "report.bin";
    upload.second = "/home/li/report.bin";
    ASSERT_TRUE(m_chat->SaveChatFile(row, upload));
    // The finished file has an upload row as well, so the presence of a row alone must not be
    // taken as an unfinished upload.
    row.path = "a9b8";
    upload.first = "notes.bin";
    upload.second = "/home/li/notes.bin";
    ASSERT_TRUE(m_chat->SaveChatFile(row, upload));
    // 4.001 is absent because the file being sent is shown as a card and is not inserted as a
    // message.
    const std::vector<double> page = {1, 2, 3, 4, 4.002};

    // The card of the file stands where the file was sent: below the text
    // sent before it, above the file sent after it.
    const std::vector<std::string> shownPage = {"1", "2", "3", "4", "card:f1e2", "4.002"};

    // Asks for three messages up to 3, as the window did before the later ones were stored, and
    // still has to get those above 3.
    m_manager->OnRequestRecordMsg(0, kPeer, 3, 3, 9, false);
    EXPECT_EQ(m_ops.shown, page);
    EXPECT_EQ(m_ops.page, shownPage);
    EXPECT_TRUE(Has(m_ops.calls, "UpdateFileMsgState:f1e2"));
    EXPECT_FALSE(Has(m_ops.calls, "UpdateFileMsgState:a9b8"));
    // The finished but unconfirmed file is inserted as a message and then marked as not confirmed,
    // instead of getting a card.
    EXPECT_TRUE(Has(m_ops.calls, "AddFailSignature:a9b8"));
    EXPECT_TRUE(Has(m_ops.calls, "SetLastMsgIdx:4.002"));

    // The server's page of 1..3 over a store that had none of them.
    for (double idx : Range(1, 3))
        ASSERT_TRUE(m_chat->DeleteMessage({0, kPeer}, idx));
    m_ops.calls.clear();
    m_ops.shown.clear();
    m_ops.page.clear();
    // Base 5000 gives the three messages the ids that StoreMessages had given them. 4, 4.001 and
    // 4.002 are still stored and have to be joined to this page.
    m_manager->OnSignalReqSessionMessage(PageRequest(3, 3), ServerPage(1, 3, 5000));
    // Placed above what is shown, newest part first: each shown once.
    const auto sorted = [](std::vector<double> v) {
        std::sort(v.begin(), v.end());
        return v;
    };
    EXPECT_EQ(sorted(m_ops.shown), page);
    EXPECT_EQ(m_ops.page, shownPage);
    EXPECT_TRUE(Has(m_ops.calls, "UpdateFileMsgState:f1e2"));

    // No page from the server: the stored one shown instead holds them too.
    m_ops.calls.clear();
    m_ops.shown.clear();
    // The recorded page is emptied with the rest, since the fake only adds to it and would
    // otherwise show the messages of both rounds.
    m_ops.page.clear();
    GetSessionMessageResponse failed;
    failed.retCode = kRetTimeout;
    m_manager->OnSignalReqSessionMessage(PageRequest(3, 3), failed);
    EXPECT_EQ(sorted(m_ops.shown), page);
    EXPECT_EQ(m_ops.page, shownPage);
    EXPECT_TRUE(Has(m_ops.calls, "UpdateFileMsgState:f1e2"));
    EXPECT_TRUE(Has(m_ops.calls, "AddFailSignature:a9b8"));
    EXPECT_TRUE(Has(m_ops.calls, "SetLastMsgIdx:4.002"));

    // An older page ("more") takes nothing above it.
    m_ops.calls.clear();
    m_ops.shown.clear();
    // Two messages below 3 are 1 and 2. The later ones are on the screen already, so joining them
    // here would show them twice.
    m_manager->OnRequestRecordMsg(0, kPeer, 3, 2, 9, true);
    EXPECT_EQ(m_ops.shown, Range(1, 2));
    EXPECT_FALSE(Has(m_ops.calls, "UpdateFileMsgState:f1e2"));
}

// An older page ("more") goes above what is shown; an unfinished upload in
// it still stands between the messages around it.
TEST_F(SessionOps, AnOlderPageKeepsAnUnfinishedUploadInItsPlace)
{
    PutNode(Session(0, kPeer, 9, 5, 5));
    StoreMessages(Range(1, 5));
    Quarn::ChatMessage file;
    file.sender = kOwnId;
    file.receiver = kPeer;
    file.sessionID = 9;
    file.sendTime = 1700000003;
    file.contentType = 3;
    file.msg_idx = 3.001;
    file.msg_gid = "f1e2";
    ASSERT_TRUE(m_chat->SaveMessage({0, kPeer}, file));
    Quarn::ChatFileKey row;
    row.k0 = 0;
    row.k1 = kPeer;
    row.path = "f1e2";
    Quarn::ChatFile upload;
    upload.first = "report.bin";
    upload.second = "/home/li/report.bin";
    ASSERT_TRUE(m_chat->SaveChatFile(row, upload));
    // What the window already shows, set by hand so that the result can prove the older part lands
    // above it.
    m_ops.page = {"4", "5"};

    // Three rows below 4 are 3.001, 3 and 2, so the unfinished upload counts as one of the three
    // and message 1 stays out.
    m_manager->OnRequestRecordMsg(0, kPeer, 4, 3, 9, true);
    EXPECT_EQ(m_ops.page, (std::vector<std::string>{"2", "3", "card:f1e2", "4", "5"}));
}

// ---- read marks -------------------------------------------------------------------------

TEST_F(SessionOps, OpeningASessionMarksItReadAndCountsWhatTheWindowDoesNotShow)
{
    // Without unread messages the result is how far the window lags: 43 - 40 = 3. With 45 - 40 = 5
    // unread it is 5 when no window exists and 0 when the window already shows 45. A read request
    // is expected just where the read index was behind.
    struct Case {
        const char* name;
        int maxIndex, readIndex;
        bool window;
        double lastShown;
        int expected;
        const char* request;
    } cases[] = {
        {"5 unread, no window", 45, 40, false, 0, 5, "ReadUser:42:45"},
        {"5 unread, window shows the newest", 45, 40, true, 45, 0, "ReadUser:42:45"},
        {"nothing unread, window at 40 of 43", 43, 43, true, 40, 3, nullptr},
        {"nothing unread, no window", 43, 43, false, 0, 0, nullptr},
    };
    for (const Case& c : cases) {
        m_manager->requests.clear();
        PutNode(Session(0, kPeer, 9, c.maxIndex, c.readIndex));
        m_ops.hasWindow = c.window;
        m_ops.lastShown = c.lastShown;
        EXPECT_EQ(m_manager->OnRecentReadAlready(0, kPeer), c.expected) << c.name;
        if (c.request)
            EXPECT_EQ(m_manager->requests, Calls{c.request}) << c.name;
        else
            EXPECT_TRUE(m_manager->requests.empty()) << c.name;
        // The node moves to the newest index at once, without waiting for the server's answer to
        // the read mark.
        EXPECT_EQ(m_view.nodes[std::make_pair(0, kPeer)].userReadIndex, c.maxIndex) << c.name;
    }
}

TEST_F(SessionOps, EachSessionKindGetsItsOwnReadRequest)
{
    // Groups and discussions share one request, while broadcast and SMS have their own. Each
    // carries the newest index 8, not the old read index 2, and the fixed keys are written out as
    // text, so a changed constant fails here.
    struct Case {
        int type;
        int key;
        const char* request;
    } cases[] = {
        {1, 300, "ReadGroup:300:8"},
        {2, 301, "ReadGroup:301:8"},
        {4, kBroadcastSessionKey, "ReadBroadcast:1213:8"},
        {6, kSmsSessionKey, "ReadSms:1214:8"},
    };
    for (const Case& c : cases) {
        m_manager->requests.clear();
        PutNode(Session(c.type, c.key, 9, 8, 2));
        m_manager->OnRecentReadAlready(c.type, c.key);
        EXPECT_EQ(m_manager->requests, Calls{c.request});
    }
}

TEST_F(SessionOps, TheSelectedSessionIsReadOnlyWhileTheChatPaneShows)
{
    PutNode(Session(0, kPeer, 9, 45, 40));
    m_view.selected = {0, kPeer};
    // The session is selected but hidden behind another pane, so the user has not seen it: no
    // request goes out and the index stays at 40.
    m_ops.chatPaneShown = false;
    m_manager->MarkSelectedSessionRead();
    EXPECT_TRUE(m_manager->requests.empty());
    EXPECT_EQ(m_view.nodes[std::make_pair(0, kPeer)].userReadIndex, 40);

    m_ops.chatPaneShown = true;
    m_manager->MarkSelectedSessionRead();
    EXPECT_EQ(m_manager->requests, Calls{"ReadUser:42:45"});
    EXPECT_EQ(m_view.nodes[std::make_pair(0, kPeer)].userReadIndex, 45);
    // The tray entry is refreshed as well, because its unread count comes from the record that has
    // just changed.
    EXPECT_TRUE(Has(m_view.calls, "RefreshTraySession:0:42"));
}

TEST_F(SessionOps, EveryReadMarkSendsTheReceiptsThatWaitForItsSession)
{
    // A message read as it arrives queues its receipt while the chat window
    // is hidden; the read mark that follows must send it, whichever road
    // led to the mark.
    m_manager->ReadUserMessageC2S(12, 9, 0, kPeer);
    m_manager->ReadGroupMessageC2S(30, 11, 1, 300);
    m_manager->ReadGroupMessageC2S(31, 12, 2, 301);
    EXPECT_EQ(m_manager->requests, (Calls{"ReadUser:42:12", "ReadGroup:300:30", "ReadGroup:301:31"}));
    // Receipts are looked up by type and key, so the discussion 301 must go out as type 2 although
    // it uses the group request.
    EXPECT_EQ(m_manager->pendingSent, (Calls{"0:42", "1:300", "2:301"}));

    // Opening a session reads it once and sends its receipts once.
    m_manager->pendingSent.clear();
    PutNode(Session(1, 300, 11, 35, 30));
    m_manager->OnRecentReadAlready(1, 300);
    // A single entry shows that opening the session does not send the receipts a second time on
    // top of the read mark.
    EXPECT_EQ(m_manager->pendingSent, Calls{"1:300"});
}

TEST_F(SessionOps, ATakenReadMarkMovesTheRecentEntryAndAFailedOneLeavesIt)
{
    struct Case {
        const char* name;
        int type, key;
        bool group;
        int retCode, readIndex;
        int expectedMax, expectedRead;
    } cases[] = {
        // Messages 21 to 25 came after the mark was sent: still unread.
        {"one-to-one taken", 0, kPeer, false, 0, 20, 25, 20},
        {"group taken", 1, 300, true, 0, 18, 25, 18},
        {"taken up to the newest", 0, kPeer, false, 0, 25, 25, 25},
        {"a mark newer than the newest known", 1, 300, true, 0, 30, 30, 30},
        {"one-to-one refused", 0, kPeer, false, 611, 20, 25, 10},
        {"group refused", 1, 300, true, 610, 18, 25, 10},
    };
    for (const Case& c : cases) {
        // Each case starts from newest 25 and read 10. A taken mark sets the read index to the
        // answer's value: 20 leaves 25 - 20 = 5 unread. An answer of 30 lifts the newest index
        // too, so that read does not pass it, and a refused mark leaves both alone.
        PutNode(Session(c.type, c.key, 9, 25, 10));
        ReadUserMessageReqUI reqUI;
        reqUI.msgKey.msgType = c.type;
        reqUI.msgKey.typeId = c.key;
        reqUI.sessionID = 9;
        if (c.group) {
            ReadGroupMessageResponse response;
            response.retCode = c.retCode;
            response.readIndex = c.readIndex;
            // One-to-one and group answers have different types and slots but must follow the same
            // rule, so one table drives both.
            m_manager->OnSignalReqReadGroupMessage(reqUI, response);
        } else {
            ReadUserMessageResponse response;
            response.retCode = c.retCode;
            response.readIndex = c.readIndex;
            m_manager->OnSignalReqReadUserMessage(reqUI, response);
        }
        const Quarn::SESSION_INFO& node = m_view.nodes[std::make_pair(c.type, c.key)];
        EXPECT_EQ(node.maxMessageIndex, c.expectedMax) << c.name;
        EXPECT_EQ(node.userReadIndex, c.expectedRead) << c.name;
    }
}

// ---- whole-session operations ---------------------------------------------------------------

TEST_F(SessionOps, DeletingOfflineSendsNoReadMarkAndKeepsTheNode)
{
    PutNode(Session(1, 300, 9, 8, 2));
    m_manager->offline = true;
    EXPECT_FALSE(m_manager->OnDelSsion(1, 300, true));
    // The offline check stands alone: had the read mark gone first, the session would be read on
    // the server and yet not deleted.
    EXPECT_EQ(m_manager->requests, Calls{"IsOwnPcOffline"});
    EXPECT_TRUE(Has(m_ops.calls, "ShowOfflineNotice"));
    EXPECT_EQ(m_view.nodes.count(std::make_pair(1, 300)), 1u);
    // Its chat window stays too, with what is typed and sent in it.
    EXPECT_FALSE(Has(m_ops.calls, "RemoveSessionFrame:1:300"));

    m_manager->requests.clear();
    m_manager->offline = false;
    EXPECT_TRUE(m_manager->OnDelSsion(1, 300, true));
    // Back online, the question is asked again, and only then does the read mark up to the newest
    // index 8 go out.
    EXPECT_EQ(m_manager->requests, (Calls{"IsOwnPcOffline", "ReadGroup:300:8"}));
    EXPECT_TRUE(Has(m_ops.calls, "RemoveTraySession:1:300"));
    EXPECT_TRUE(Has(m_ops.calls, "RemoveSessionFrame:1:300"));
    // The node goes with the server's answer.
    EXPECT_EQ(m_view.nodes.count(std::make_pair(1, 300)), 1u);
}

TEST_F(SessionOps, ASessionOnlyKnownHereGoesAtOnce)
{
    // A session id of 0 means that the server does not know the session. There is nobody to ask,
    // so even the offline check is left out.
    PutNode(Session(0, kPeer, 0, 0, 0));
    m_view.selected = {0, kPeer};
    EXPECT_TRUE(m_manager->OnDelSsion(0, kPeer, false));
    EXPECT_TRUE(m_manager->requests.empty());
    EXPECT_EQ(m_view.nodes.count(std::make_pair(0, kPeer)), 0u);
    // The session was selected, so removing it leaves the chat side without content and the empty
    // pane takes its place.
    EXPECT_TRUE(Has(m_ops.calls, "ShowEmptyPane"));

    // A live session without remote deletion stays; a window that must stay keeps it too.
    PutNode(Session(0, kPeer, 9, 1, 1));
    EXPECT_FALSE(m_manager->OnDelSsion(0, kPeer, false));
    // RemoveSessionFrame now returns false. The deletion must stop there, or the window would be
    // left without an entry in the list.
    m_ops.frameStays = true;
    EXPECT_FALSE(m_manager->OnDelSsion(0, kPeer, true));
    EXPECT_EQ(m_view.nodes.count(std::make_pair(0, kPeer)), 1u);
}

TEST_F(SessionOps, TheDeleteAnswerRemovesTheNodeAndMarksTheStoredRow)
{
    Quarn::SESSION_INFO s = Session(0, kPeer, 9, 3, 3);
    PutNode(s);
    // The session is both in the list and in the store, because the answer has to change the two
    // in different ways.
    ASSERT_TRUE(m_db.SaveSession(kOwnId, s));
    m_view.selected = {0, kPeer};
    // The answer names the session by its id alone, 9 here. With false the server did not delete
    // it, so the node stays.
    m_manager->OnSignalReqDeleteSession(9, false);
    EXPECT_EQ(m_view.nodes.count(std::make_pair(0, kPeer)), 1u);

    m_manager->OnSignalReqDeleteSession(9, true);
    EXPECT_EQ(m_view.nodes.count(std::make_pair(0, kPeer)), 0u);
    EXPECT_TRUE(Has(m_ops.calls, "ShowEmptyPane"));
    bool found = false;
    // The stored row is not erased but marked with D, so the store still knows that the session
    // was deleted.
    EXPECT_EQ(m_db.GetSessionById(9, &found).userConfig, "D");
    EXPECT_TRUE(found);
}

TEST_F(SessionOps, PinAndReminderAnswersRewriteAndStoreTheNode)
{
    // The record is placed in the list only. Whatever is read from the store below was therefore
    // written by the answer slots.
    PutNode(Session(1, 300, 9, 3, 3));
    SetTopSessionResponse pinned;
    pinned.retCode = 0;
    pinned.setTopTime = 1700000123;
    m_manager->SetTopSessionS2C(pinned, 1, 300);
    bool found = false;
    EXPECT_EQ(m_db.GetSessionById(9, &found).setTopTime, 1700000123);
    EXPECT_EQ(m_view.nodes[std::make_pair(1, 300)].setTopTime, 1700000123);

    SwitchMessageOffResponse off;
    off.retCode = 0;
    m_manager->SwitchMessageOffS2C(off, 1, 300);
    // In this field 0 means reminders off and 1 means on, the reverse of what its name suggests.
    // The signal carries the opposite value, 1 for off, while the window's button gets the 0 as it
    // is.
    EXPECT_EQ(m_db.GetSessionById(9, &found).pMsgOffFlag, 0);
    EXPECT_TRUE(Has(m_groupSignals.calls, "Flag:1:300:1"));
    EXPECT_TRUE(Has(m_ops.calls, "SetForbidState:0"));

    // Refused answers change nothing.
    CancelTopSessionResponse refused;
    refused.retCode = 610;
    m_manager->CancelTopSessionS2C(refused, 1, 300);
    SwitchMessageOnResponse refusedOn;
    refusedOn.retCode = 610;
    m_manager->SwitchMessageOnS2C(refusedOn, 1, 300);
    // Read once after both refusals, so the two checks look at the same stored record.
    const Quarn::SESSION_INFO stored = m_db.GetSessionById(9, &found);
    EXPECT_EQ(stored.setTopTime, 1700000123);
    EXPECT_EQ(stored.pMsgOffFlag, 0);

    // Switched on again: the record and the window's button say reminders on.
    SwitchMessageOnResponse on;
    on.retCode = 0;
    m_manager->SwitchMessageOnS2C(on, 1, 300);
    EXPECT_EQ(m_db.GetSessionById(9, &found).pMsgOffFlag, 1);
    EXPECT_TRUE(Has(m_ops.calls, "SetForbidState:1"));
}

TEST_F(SessionOps, AnswersReachTheSessionManagerOnlyWhileItLives)
{
    PutNode(Session(1, 300, 9, 3, 3));
    SetTopSessionResponse pinned;
    pinned.retCode = 0;
    pinned.setTopTime = 55;
    // The relay gets a plain pointer to the manager, so it must notice by itself when the manager
    // is gone.
    ZelkMessageSessionCallbackPtr answer = new SessionAnswerRelay(m_manager.get(), 1, 300, 0);
    answer->setTopSessionCB(pinned);
    // The relay passes the answer on through the event queue, so the store may be read only after
    // the events have run.
    zelktest::Pump();
    bool found = false;
    EXPECT_EQ(m_db.GetSessionById(9, &found).setTopTime, 55);

    // An answer that comes after the session manager went is dropped.
    pinned.setTopTime = 66;
    // Created while the manager is alive and answered after it was destroyed, as with a request
    // still under way when the user logs out.
    ZelkMessageSessionCallbackPtr late = new SessionAnswerRelay(m_manager.get(), 1, 300, 0);
    m_manager->Stop();
    m_manager.reset();
    late->setTopSessionCB(pinned);
    zelktest::Pump();
    // The store belongs to the fixture and is still open, so the old 55 shows that the late 66 was
    // dropped and not merely unreadable.
    EXPECT_EQ(m_db.GetSessionById(9, &found).setTopTime, 55);
}

TEST_F(SessionOps, SessionInfoAnswersSkipOtherTypesAndDeletedSessions)
{
    PutNode(Session(0, kPeer, 9, 3, 3));
    GetSessionInfoResponse response;
    response.retCode = 0;
    // A type that the recent list does not hold, given the same typeID as the live session. If the
    // type were ignored, the record would hit the wrong node.
    SessionRecord todo = SessionRecord();
    todo.sessionType = 3;
    todo.typeID = kPeer;
    SessionRecord deleted = SessionRecord();
    deleted.sessionType = 0;
    deleted.typeID = kPeer;
    deleted.sessionID = 9;
    // A newest index of 9 against the node's 3 would show up at once if the deleted record were
    // merged.
    deleted.maxMessageIndex = 9;
    deleted.userConfig = "D";
    response.sessionList = {todo, deleted};
    m_manager->GetSessionInfoS2C(response, 2);
    EXPECT_TRUE(m_view.calls.empty());
    EXPECT_EQ(m_view.nodes[std::make_pair(0, kPeer)].maxMessageIndex, 3);
}

TEST_F(SessionOps, ALongLastMessageTheServerDoesNotListIsSummarisedFromTheStore)
{
    // The user's own 2,000-character text: the server lists its session
    // with no last message, the store holds it whole.
    const std::string text(2000, 'x');
    // The content is stored as JSON with a list of typed parts, and the text is the single part
    // here.
    const std::string content = R"({"content":[{"type":0,"text":")" + text + R"("}]})";
    Quarn::ChatMessage sent;
    sent.msgID = 5007;
    sent.sender = kOwnId;
    sent.receiver = kPeer;
    sent.sessionID = 9;
    sent.msgIndex = 7;
    sent.contentType = 4;
    sent.msg_idx = 7;
    sent.msg_gid = "c0ffee";
    sent.content.assign(content.begin(), content.end());
    ASSERT_TRUE(m_chat->SaveMessage({0, kPeer}, sent));
    // The node is one message behind, so the record with newest index 7 brings a real change.
    PutNode(Session(0, kPeer, 9, 6, 6));

    // The store's copy is used only when the server lists nothing and the store has a message at
    // that very index with the same content type. Message 8 is not stored, and type 3 does not
    // match the stored 4, so in both cases the text stays empty.
    struct Case {
        int newest, contentType;
        std::string listed, shown;
    } cases[] = {
        {7, 4, "", content},                                  // the store's copy
        {7, 4, R"({"content":[]})", R"({"content":[]})"},     // what the server lists stands
        {8, 4, "", ""},                                       // not stored here
        {7, 3, "", ""},                                       // another kind of message at that index
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.newest * 10 + c.contentType);
        SessionRecord record = SessionRecord();
        record.sessionType = 0;
        record.typeID = kPeer;
        record.creater = kOwnId;
        record.sessionID = 9;
        // Newest and read index are equal, so nothing is unread and the case turns on the last
        // message alone.
        record.maxMessageIndex = record.userReadIndex = c.newest;
        record.contentType = c.contentType;
        record.lastSender = kOwnId;
        record.lastMessage.assign(c.listed.begin(), c.listed.end());
        GetSessionInfoResponse response;
        response.retCode = 0;
        response.sessionList = {record};
        m_manager->GetSessionInfoS2C(response, 3);
        EXPECT_EQ(m_view.nodes[std::make_pair(0, kPeer)].lastMessage, c.shown);
    }
    // The summary keeps all 2,000 characters, so shortening for display is not done at this step.
    EXPECT_EQ(GetMsgSummaryText(content, 0, 4, kOwnId, "me"), Utf8ToWide(text));
}

// The answer of an event's session-info request for group 300 (session 9),
// while that session is the selected one and the node has read up to read.
void AnswerEventInfo(OpsManager& manager, int newest, int read)
{
    GetSessionInfoResponse response;
    response.retCode = 0;
    SessionRecord record = SessionRecord();
    record.sessionType = 1;
    record.typeID = 300;
    record.creater = kOwnId;
    record.sessionID = 9;
    // The record still gives the old read index. Moving it up to the newest is the manager's work
    // and is what the test below checks.
    record.maxMessageIndex = newest;
    record.userReadIndex = read;
    record.pMsgOffFlag = record.mMsgOffFlag = 1;
    record.atReadFlag = 1;
    response.sessionList = {record};
    manager.GetSessionInfoS2C(response, 2);
}

// An event answered while the session is shown (a member removed, say): it is
// read at once, and the reload replaces the page, so it holds a full page of
// the history, or every unread message when there are more.
TEST_F(SessionOps, AnEventAnswerForTheSelectedSessionReadsItAtOnceAndKeepsAFullPage)
{
    // The reload asks for the unread messages or for a page of 20, whichever is more, but not for
    // more than exist. 41 - 40 = 1 unread gives 20, 90 - 30 = 60 gives 60, and with 6 messages in
    // all the 3 unread give 6.
    const struct {
        int newest;
        int read;
        const char* readMark;
        const char* reload;
    } cases[] = {
        {6, 3, "ReadGroup:300:6", "RequstSessionMsg:6:6"},
        {41, 40, "ReadGroup:300:41", "RequstSessionMsg:41:20"},
        {20, 19, "ReadGroup:300:20", "RequstSessionMsg:20:20"},
        {90, 30, "ReadGroup:300:90", "RequstSessionMsg:90:60"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.reload);
        m_ops.calls.clear();
        m_view.calls.clear();
        m_manager->requests.clear();
        // The node starts with nothing unread at the old index, so the newer messages are known
        // from the answer alone.
        PutNode(Session(1, 300, 9, c.read, c.read));
        m_view.selected = {1, 300};
        AnswerEventInfo(*m_manager, c.newest, c.read);
        EXPECT_EQ(m_view.nodes[std::make_pair(1, 300)].userReadIndex, c.newest);
        EXPECT_EQ(m_manager->requests, Calls{c.readMark});
        EXPECT_TRUE(Has(m_ops.calls, c.reload));
        EXPECT_TRUE(Has(m_view.calls, "RefreshTraySession:1:300"));
    }
}

// ---- session-list synchronisation ------------------------------------------------------------

class RecordingHost : public DuiLib::ISessionListHost {
public:
    bool RequestSessionList(int64_t lastTime) override
    {
        // Keeps the time each request starts from, which shows how the synchronisation moves from
        // page to page. Returning true says that the request went out.
        asked.push_back(lastTime);
        return true;
    }
    // Removal from the list is recorded by session id and removal from the tray by type and key,
    // so the two entries look different for one session.
    void RemoveRecentItem(const Quarn::SESSION_INFO& r) override { calls.push_back("Remove:" + Id(r)); }
    void RemoveTraySession(int type, int key) override { calls.push_back("Tray:" + FakeOpsView::Key(type, key)); }
    bool GetSelectedSession(int& type, int& key) override
    {
        type = selected.first;
        key = selected.second;
        // The outputs are written in either case. A type of -1 stands for no selection and makes
        // the method return false.
        return type >= 0;
    }
    void ClearSelection() override { calls.push_back("ClearSelection"); }
    void SelectSession(int type, int key) override { calls.push_back("Select:" + FakeOpsView::Key(type, key)); }
    // Only the size of each loaded list is kept, one entry per reload, so a second reload would be
    // noticed too.
    void LoadSessionList(const Quarn::SessionInfoList& sessions) override { loaded.push_back(sessions.size()); }

    static std::string Id(const Quarn::SESSION_INFO& r) { return std::to_string(r.sessionID); }

    std::vector<int64_t> asked;
    Calls calls;
    std::vector<size_t> loaded;
    std::pair<int, int> selected{-1, -1};
};

SessionRecord ListRecord(int sessionID, int type, int64_t activeTime)
{
    SessionRecord r = SessionRecord();
    r.sessionID = sessionID;
    r.sessionType = type;
    // The key differs from the session id so that mixing them up shows: session 2 has the key
    // 100002.
    r.typeID = 100000 + sessionID;
    r.creater = kOwnId;
    r.activeTime = activeTime;
    r.pMsgOffFlag = r.mMsgOffFlag = r.atReadFlag = 1;
    return r;
}

// Each record is one second newer than the one before it: a page of 200 from 4801 ends at 4801 +
// 199 = 5000. A count of 0 gives an empty but successful answer.
GetSessionListResponse Page(int firstId, int count, int64_t firstTime)
{
    GetSessionListResponse page;
    page.retCode = 0;
    for (int i = 0; i < count; ++i)
        page.sessionList.push_back(ListRecord(firstId + i, 0, firstTime + i));
    return page;
}

class SessionListSyncTest : public SessionOps {
protected:
    RecordingHost m_host;
    // Declared after m_host, which it refers to. The store comes through a function, so it is
    // looked up when needed rather than fixed at construction.
    DuiLib::CSessionListSync m_sync{m_host, [this] { return static_cast<Quarn::IZelkImmsgDB*>(&m_db); }};

    int64_t Stamp()
    {
        int64_t stamp = -1;
        // Returns -1 when no stamp is stored, which no valid time in these tests equals.
        return m_rosterHelper->GetDataVersion(DuiLib::CSessionListSync::kSessionTableVer, stamp) ? stamp : -1;
    }
};

TEST_F(SessionListSyncTest, AFullPageAsksTheNextOneAndTheLastStoresEverything)
{
    // Data version 3 is the row that Stamp reads, and its value is the time of the last
    // synchronisation. The first request has to start from it.
    ASSERT_TRUE(m_rosterHelper->SetDataVersion(3, 4000));
    m_sync.GetSessionList();
    EXPECT_EQ(m_host.asked, std::vector<int64_t>{4000});

    m_sync.OnSessionList(Page(1, 200, 4801)); // newest 5000
    // A page of 200 counts as full, so the next request follows, starting from the newest time
    // seen.
    EXPECT_EQ(m_host.asked, (std::vector<int64_t>{4000, 5000}));
    // Nothing is stored between pages, so a synchronisation that breaks off leaves no half of a
    // list behind.
    EXPECT_TRUE(m_db.GetSessionList(0, 0).empty());

    // Three records are fewer than a full page and end the run. All 200 + 3 are stored together,
    // and the stamp becomes 5001 + 2 = 5003.
    m_sync.OnSessionList(Page(201, 3, 5001));
    EXPECT_EQ(m_db.GetSessionList(0, 0).size(), 203u);
    EXPECT_EQ(Stamp(), 5003);
    // More than 100: the list is rebuilt from the store's newest 100.
    EXPECT_EQ(m_host.loaded, std::vector<size_t>{100});
    EXPECT_FALSE(m_sync.InProgress());
}

TEST_F(SessionListSyncTest, APageThatDoesNotAdvanceEndsTheSynchronisation)
{
    m_sync.GetSessionList();
    // The times run from 0 to 199, so the second request starts at 199.
    m_sync.OnSessionList(Page(1, 200, 0));
    ASSERT_EQ(m_host.asked.size(), 2u);
    // Every record at the asked time: asking again would bring the same page.
    GetSessionListResponse same = Page(1, 200, 0);
    for (auto& r : same.sessionList)
        r.activeTime = m_host.asked.back();
    m_sync.OnSessionList(same);
    EXPECT_EQ(m_host.asked.size(), 2u);
    // The repeated ids overwrite their own rows, so there are 200 stored sessions and not 400.
    EXPECT_EQ(m_db.GetSessionList(0, 0).size(), 200u);
    EXPECT_FALSE(m_sync.InProgress());
}

TEST_F(SessionListSyncTest, FullPagesOfOneBusySecondAreAskedUntilTheLastOne)
{
    m_sync.GetSessionList();
    // 450 sessions active in the same second: the server goes on after the
    // last one of each full page.
    auto oneSecond = [](int firstId, int count) {
        GetSessionListResponse page = Page(firstId, count, 0);
        for (auto& r : page.sessionList)
            r.activeTime = 7000;
        return page;
    };
    // Unlike the repeated page above, each page brings new ids. That counts as progress although
    // the time stays at 7000, so the same time is asked again.
    m_sync.OnSessionList(oneSecond(1, 200));
    m_sync.OnSessionList(oneSecond(201, 200));
    EXPECT_EQ(m_host.asked, (std::vector<int64_t>{0, 7000, 7000}));
    // 50 records end the run, and 200 + 200 + 50 = 450 sessions are stored.
    m_sync.OnSessionList(oneSecond(401, 50));
    EXPECT_EQ(m_db.GetSessionList(0, 0).size(), 450u);
    EXPECT_EQ(Stamp(), 7000);
    EXPECT_FALSE(m_sync.InProgress());
}

TEST_F(SessionListSyncTest, TypesOutsideTheListCountTowardAFullPageOnly)
{
    m_sync.GetSessionList();
    GetSessionListResponse page = Page(1, 200, 100);
    // The last of the 200 records gets a type outside the list. The page must still count as full,
    // or the sessions after it would not be fetched.
    page.sessionList[199].sessionType = 5;
    page.sessionList[199].activeTime = 999999;
    m_sync.OnSessionList(page);
    // The newest time among the other 199 records is 100 + 198 = 298. Using 999999 would skip
    // sessions active between the two.
    EXPECT_EQ(m_host.asked.back(), 298); // the to-do record's time is not used
    // An empty page after a full one is a normal end: what was collected is stored and the stamp
    // moves.
    m_sync.OnSessionList(Page(300, 0, 0));
    EXPECT_EQ(m_db.GetSessionList(0, 0).size(), 199u);
    EXPECT_EQ(Stamp(), 298);
}

TEST_F(SessionListSyncTest, DeletedSessionsAreStoredAndLeaveTheListAndTheTray)
{
    m_sync.GetSessionList();
    GetSessionListResponse page = Page(1, 3, 10);
    // The second record is session 2 with the key 100002, which is how the list and the tray name
    // it below.
    page.sessionList[1].userConfig = "D";
    m_sync.OnSessionList(page);
    EXPECT_EQ(m_host.calls, (Calls{"Remove:2", "Tray:0:100002"}));
    bool found = false;
    EXPECT_EQ(m_db.GetSessionById(2, &found).userConfig, "D");
    EXPECT_TRUE(found);
    // The reload still gets three records, so the deleted one is handed over as well.
    EXPECT_EQ(m_host.loaded, std::vector<size_t>{3});
}

TEST_F(SessionListSyncTest, TheOpenSessionStaysSelectedAfterTheReload)
{
    // 100001 is the key of session 1, which is part of the page and so is there again after the
    // reload.
    m_host.selected = {0, 100001};
    m_sync.GetSessionList();
    m_sync.OnSessionList(Page(1, 2, 10));
    // The selection is dropped before the list is rebuilt and set again afterwards. The order of
    // the two entries is part of the check.
    EXPECT_EQ(m_host.calls, (Calls{"ClearSelection", "Select:0:100001"}));
}

TEST_F(SessionListSyncTest, FailuresAndEmptyAnswersStoreNothingAndKeepTheStamp)
{
    ASSERT_TRUE(m_rosterHelper->SetDataVersion(3, 4000));
    m_sync.GetSessionList();
    m_sync.OnSessionList(Page(1, 200, 4801));
    // The second answer fails after a full first page was collected. The 200 records are thrown
    // away and the stamp stays, so the next run starts from 4000 again and misses nothing.
    GetSessionListResponse failed;
    failed.retCode = 101;
    m_sync.OnSessionList(failed);
    EXPECT_TRUE(m_db.GetSessionList(0, 0).empty());
    EXPECT_EQ(Stamp(), 4000);

    m_sync.GetSessionList();
    // A successful answer without records to a first request means that nothing has changed, so
    // there is no store access to see, no new stamp and no reload.
    m_sync.OnSessionList(Page(1, 0, 0));
    EXPECT_TRUE(m_db.GetSessionList(0, 0).empty());
    EXPECT_EQ(Stamp(), 4000);
    EXPECT_TRUE(m_host.loaded.empty());
}

} // namespace
