// Message routing of the stand-in, through the real router: signed-in users
// send, the server stores and pushes, offline users read later.
#include "MessageLimits.h"
#include "ServiceCommon.h"
#include "StandInClient.h"
#include "StandInEnvironment.h"
#include "StandInState.h"

#include <ZelkIce/CoordinatorProxy.h>
#include <ZelkSlice/ZelkMessage.h>
#include <ZelkSlice/ZelkService.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <ctime>
#include <filesystem>
#include <memory>
#include <mutex>
#include <stdexcept>
#include <thread>
#include <vector>

using namespace ZelkStandIn;

namespace {

const int kGroup = 5001; // members user001, user004, user007 ... user028; not user002 or user003
// The session id the server is expected to file the group's messages under. The group test checks
// that a send to kGroup answers with this id, and the other tests then use it directly for
// histories, read marks and message counts.
const int kGroupSession = 7001;

// One environment and three signed-in users serve the whole suite, so messages, indexes and read
// marks left by one test are still there for the next. The tests therefore compare with counts
// taken just before, or with the index a send returned, and avoid fixed positions unless a session
// is known to be new.
class MessageRouting : public ::testing::Test
{
protected:
    static void SetUpTestSuite()
    {
        ZelkIceLib::IniLogger();
        // Failed pushes are tried again soon here, not after seconds.
        s_env = new StandInEnvironment(std::string(), "StandIn.PushRetryMs=50");
        // A failed ASSERT leaves only this function; gtest still goes on to the tests. The user
        // pointers are then still null, which SetUp turns into a failure of each test instead of a
        // crash.
        ASSERT_TRUE(s_env->Started()) << s_env->Error();
        // The CA file belongs to the environment just started, so this can come only after the
        // start, and it has to precede the first sign-in, which connects to that environment's
        // router.
        ZelkIceLib::SetRouterCaFile(s_env->CaFile());
        // release() hands the object to the static pointer, and TearDownTestSuite deletes it. A
        // sign-in that failed gives null here, having already reported its reason.
        s_alice = SignIn("user001").release();
        s_bob = SignIn("user002").release();
        s_dave = SignIn("user004").release();
    }
    static void TearDownTestSuite()
    {
        // The users go before the environment they are signed in to; the other order would leave
        // their connections without a server. Deleting a null pointer does nothing, so this also
        // runs through after a set-up that stopped halfway.
        delete s_alice;
        delete s_bob;
        delete s_dave;
        s_alice = s_bob = s_dave = nullptr;
        delete s_env;
        s_env = nullptr;
    }

    // Runs before each test: one missing user stops the test here, since the bodies dereference
    // all three pointers unchecked.
    void SetUp() override { ASSERT_TRUE(s_alice && s_bob && s_dave) << "sign-in failed"; }

    // Returns null on failure. It reports with ADD_FAILURE because ASSERT macros return without a
    // value and so cannot be used in a function that returns one; callers that sign in a further
    // user have to check the pointer themselves. The user stays signed in for as long as the
    // returned object lives.
    static std::unique_ptr<SignedInUser> SignIn(const std::string& account)
    {
        std::string reason;
        std::unique_ptr<SignedInUser> user = SignInAs(*s_env, account, reason);
        if (!user)
            ADD_FAILURE() << account << ": " << reason;
        return user;
    }

    // The receiver is read according to the session type: a user id for one-to-one, a group id for
    // kGroupChat, and 0 for kBroadcast, where the recipients stand in the request instead.
    static Zelk::SessionMessage Text(const SignedInUser& from, int receiver, const std::string& text,
                                     int sessionType = kOneToOne)
    {
        return TextMessage(from, receiver, text, sessionType);
    }

    // Header supplies a request that already carries the sender's own id and login ticket, so only
    // the message is filled in. The result code is left to the caller, because many tests expect a
    // refusal.
    static Zelk::SendUserMessageResponse SendTo(const SignedInUser& from, const Zelk::SessionMessage& msg)
    {
        auto req = from.Header<Zelk::SendUserMessageRequest>();
        req.msg = msg;
        return ServiceProxy<Zelk::P2PMessagePrx>(from.Command(), "Zelk.P2PMessage.ID")->sendUserMessage(req);
    }

    // The group counterpart of SendTo. Group messages go through a service of their own, so
    // passing a group message to SendTo would not test the same path.
    static Zelk::SendGroupMsgResponse SendToGroup(const SignedInUser& from, const Zelk::SessionMessage& msg)
    {
        auto req = from.Header<Zelk::SendGroupMsgRequest>();
        req.msg = msg;
        return ServiceProxy<Zelk::GroupMessagePrx>(from.Command(), "Zelk.GroupMessage.ID")->sendGroupMsg(req);
    }

    static Zelk::MessageSessionPrx Sessions(const SignedInUser& user)
    {
        return ServiceProxy<Zelk::MessageSessionPrx>(user.Command(), "Zelk.MessageSession.ID");
    }

    // msgIdx is the newest index wanted and the page runs backwards from it, yet the list comes in
    // ascending order. With three messages stored, asking for index 3 and count 20 gives indexes
    // 1, 2, 3, so back() is the message at msgIdx. A count of 1 fetches exactly the message at
    // that index.
    static Zelk::GetSessionMessageResponse History(const SignedInUser& user, int sessionId, int msgIdx, int count)
    {
        auto req = user.Header<Zelk::GetSessionMessageRequest>();
        req.sessionID = sessionId;
        req.msgIdx = msgIdx;
        req.count = count;
        return Sessions(user)->getSessionMessage(req);
    }

    // A one-to-one or broadcast session the user has no part in is left out of the list while the
    // call still succeeds, so tests look for an empty list there. A group's session does come back
    // to an outsider, marked by memberState and without its last message.
    static Zelk::GetSessionInfoResponse Info(const SignedInUser& user, const Zelk::IntSeq& sessionIds)
    {
        auto req = user.Header<Zelk::GetSessionInfoRequest>();
        req.sessionIDs = sessionIds;
        return Sessions(user)->getSessionInfo(req);
    }

    // Pushes arrive on another thread, so this waits for the recorder's event of that message, for
    // example "UserMsg:17" for id 17. Tests call it before they read Messages(), which would
    // otherwise race with the delivery.
    static bool Received(const SignedInUser& user, int msgID)
    {
        return user.Pushes()->WaitFor("UserMsg:" + std::to_string(msgID));
    }

    static StandInEnvironment* s_env;
    static SignedInUser* s_alice;
    static SignedInUser* s_bob;
    static SignedInUser* s_dave;
};

// Null until the suite's set-up has succeeded; SetUp and TearDownTestSuite both rely on that.
StandInEnvironment* MessageRouting::s_env = nullptr;
SignedInUser* MessageRouting::s_alice = nullptr;
SignedInUser* MessageRouting::s_bob = nullptr;
SignedInUser* MessageRouting::s_dave = nullptr;

TEST_F(MessageRouting, OneToOneMessageIsStoredWithServerIndexAndReachesThePeer)
{
    // The same message is sent twice so that ids and indexes can be compared. The second index
    // must be exactly one higher, which holds because nothing else writes to this session between
    // the two calls.
    Zelk::SessionMessage msg = Text(*s_alice, s_bob->UserId(), "{\"text\":\"hello\"}");
    msg.senderText = "someone else"; // the server names the sender itself
    msg.msgIndex = 999;              // and the client never chooses the index
    // sendTime counts whole seconds, so both bounds below are inclusive: the send and both clock
    // readings may fall within the same second.
    long long before = std::time(nullptr);
    Zelk::SendUserMessageResponse first = SendTo(*s_alice, msg);
    Zelk::SendUserMessageResponse second = SendTo(*s_alice, msg);
    ASSERT_EQ(first.retCode, 0);
    ASSERT_EQ(second.retCode, 0);
    EXPECT_EQ(first.sessionID, s_env->Control()->oneToOneSession(s_alice->UserId(), s_bob->UserId()));
    EXPECT_EQ(second.sessionID, first.sessionID);
    EXPECT_EQ(second.msgIdx, first.msgIdx + 1);
    EXPECT_EQ(second.maxMsgIdx, second.msgIdx);
    EXPECT_NE(second.msgID, first.msgID);
    EXPECT_GE(first.sendTime, before);
    EXPECT_LE(first.sendTime, std::time(nullptr));

    ASSERT_TRUE(Received(*s_bob, first.msgID));
    ASSERT_TRUE(Received(*s_bob, second.msgID));
    // If no push with the first id is found this stays default-constructed, and the comparisons
    // below then fail rather than read something undefined.
    Zelk::SessionMessage pushed;
    for (auto& m : s_bob->Pushes()->Messages())
        if (m.msgID == first.msgID)
            pushed = m;
    EXPECT_EQ(pushed.sessionID, first.sessionID);
    EXPECT_EQ(pushed.msgIndex, first.msgIdx);
    EXPECT_EQ(pushed.sendTime, first.sendTime);
    EXPECT_EQ(pushed.sender, s_alice->UserId());
    EXPECT_EQ(pushed.receiver, s_bob->UserId());
    EXPECT_NE(pushed.senderText, "someone else");
    EXPECT_FALSE(pushed.senderText.empty());
    EXPECT_EQ(pushed.content, msg.content);

    // Indexes start at 1 and have no gaps, while the sequence counts from 0: the message with
    // index 1 is at position 0, hence the subtraction in the lookup.
    Zelk::SessionMessageSeq stored = s_env->Control()->storedMessages(first.sessionID);
    ASSERT_GE(stored.size(), 2u);
    EXPECT_EQ(stored[static_cast<size_t>(first.msgIdx) - 1].msgID, first.msgID);
    // The sending device does not get its own message back.
    for (auto& m : s_alice->Pushes()->Messages())
        EXPECT_NE(m.msgID, first.msgID);
}

TEST_F(MessageRouting, OwnDeviceSessionIsTheUsersAlone)
{
    // Sender and receiver are the same user, which gives a session of its own with that user as
    // both creater and typeID. The sender's own message counts as read at once, so the read index
    // already equals the index just assigned.
    Zelk::SessionMessage note = Text(*s_alice, s_alice->UserId(), "note to self");
    note.msgFlag = "AA1";
    Zelk::SendUserMessageResponse sent = SendTo(*s_alice, note);
    ASSERT_EQ(sent.retCode, 0);
    EXPECT_EQ(sent.sessionID, s_env->Control()->oneToOneSession(s_alice->UserId(), s_alice->UserId()));
    Zelk::GetSessionInfoResponse info = Info(*s_alice, {sent.sessionID});
    ASSERT_EQ(info.sessionList.size(), 1u);
    EXPECT_EQ(info.sessionList[0].creater, s_alice->UserId());
    EXPECT_EQ(info.sessionList[0].typeID, s_alice->UserId());
    EXPECT_EQ(info.sessionList[0].userReadIndex, sent.msgIdx);
    EXPECT_EQ(s_env->Control()->storedMessages(sent.sessionID).back().msgFlag, "AA1");
    // The two calls turn an outsider away differently: the history gives an error code, the
    // session info just leaves the session out.
    EXPECT_EQ(History(*s_bob, sent.sessionID, sent.msgIdx, 10).retCode, kNotMember);
    EXPECT_TRUE(Info(*s_bob, {sent.sessionID}).sessionList.empty());
}

TEST_F(MessageRouting, SendsTheServerMustNotAcceptAreRefusedAndNotStored)
{
    // An accepted message first makes sure the session exists and gives its id, both for the count
    // taken next and for the case that needs a session id of another pair.
    int session = SendTo(*s_alice, Text(*s_alice, s_bob->UserId(), "x")).sessionID;
    ASSERT_NE(session, 0);
    size_t storedBefore = s_env->Control()->storedMessages(session).size();
    struct Case
    {
        const char* name;
        int retCode;
        // Applied to an otherwise valid request from Alice to Bob, so that the refusal can come
        // only from what the case changes.
        std::function<void(Zelk::SendUserMessageRequest&)> change;
    };
    // The first case changes the message's sender along with the user id. The message then agrees
    // with the claimed user, so the expected 101 has to come from the ticket not matching the id;
    // with the sender left alone, the foreign-sender check could have answered instead. The third
    // case is the reverse: a genuine id and ticket with another sender in the message.
    const Case cases[] = {
        {"Alice's ticket claiming Bob's id", 101,
         [](Zelk::SendUserMessageRequest& r) {
             r.userId = s_bob->UserId();
             r.msg.sender = s_bob->UserId();
         }},
        {"no ticket", 101, [](Zelk::SendUserMessageRequest& r) { r.loginTicket.clear(); }},
        {"a message in Bob's name", kForeignSender, [](Zelk::SendUserMessageRequest& r) { r.msg.sender = s_bob->UserId(); }},
        {"content over the limit", kMessageTooLarge,
         [](Zelk::SendUserMessageRequest& r) { r.msg.content.assign(kMaxContentBytes + 1, 'x'); }},
        {"unknown receiver", 611, [](Zelk::SendUserMessageRequest& r) { r.msg.receiver = 99999; }},
        {"a session id of another pair", 611, [&](Zelk::SendUserMessageRequest& r) { r.msg.sessionID = session + 1; }},
        {"flagged recalled", 3101, [](Zelk::SendUserMessageRequest& r) { r.msg.msgFlag = "C1"; }},
        {"flagged deleted by a manager", 3101, [](Zelk::SendUserMessageRequest& r) { r.msg.msgFlag = "D"; }},
        {"flagged deleted by this manager", 3101, [](Zelk::SendUserMessageRequest& r) { r.msg.msgFlag = "E"; }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        auto req = s_alice->Header<Zelk::SendUserMessageRequest>();
        // A fresh request for each case, so that no change carries over into the next.
        req.msg = Text(*s_alice, s_bob->UserId(), "refused");
        c.change(req);
        Zelk::SendUserMessageResponse resp =
            ServiceProxy<Zelk::P2PMessagePrx>(s_alice->Command(), "Zelk.P2PMessage.ID")->sendUserMessage(req);
        EXPECT_EQ(resp.retCode, c.retCode);
        // Indexes start at 1, so 0 says that none was given out.
        EXPECT_EQ(resp.msgIdx, 0);
    }
    // Compared once after the loop: a single stored message from any case aimed at this session
    // would raise the count.
    EXPECT_EQ(s_env->Control()->storedMessages(session).size(), storedBefore);
    // The content limit itself is fine.
    Zelk::SessionMessage full = Text(*s_alice, s_bob->UserId(), std::string(kMaxContentBytes, 'y'));
    // The limit is inclusive: kMaxContentBytes is accepted, one byte more was refused above with
    // kMessageTooLarge.
    EXPECT_EQ(SendTo(*s_alice, full).retCode, 0);
}

// Members' clients act on a group's events (a kick-off takes the group off
// the list, a manager change shows a new manager): the server writes them,
// and a client may send only a recall's repeat and, in a one-to-one chat, a
// download notice; never an event in a broadcast.
TEST_F(MessageRouting, EventsOnlyTheServerWritesAreRefusedFromClients)
{
    // What makes a message an event is contentType, not its text. Text alone leaves an ordinary
    // message, which would not meet the check this test is about.
    const auto event = [](const SignedInUser& from, int receiver, const std::string& content, int sessionType) {
        Zelk::SessionMessage msg = Text(from, receiver, content, sessionType);
        msg.contentType = kEventContentType;
        return msg;
    };
    const int session = SendTo(*s_alice, Text(*s_alice, s_bob->UserId(), "x")).sessionID;
    ASSERT_NE(session, 0);
    const size_t oneToOneBefore = s_env->Control()->storedMessages(session).size();
    const size_t groupBefore = s_env->Control()->storedMessages(kGroupSession).size();
    // The last two entries name no event at all: one is JSON without the key, the other is not
    // JSON. They must be refused as well, so the server has to work from the events it allows and
    // not from a list of forbidden ones.
    const char* const forged[] = {
        R"({"event":"UserKickoff","data":""})",
        R"({"event":"DelGroup","data":""})",
        R"({"event":"AdminChange","data":{"id":1,"name":"x"}})",
        R"({"event":"AddMember","data":{"members":[{"id":2,"type":0,"name":"x"}],"count":1}})",
        R"({"event":"ModifyGroupName","data":"x"})",
        R"({"event":"CatchRedPacket","data":{}})",
        R"({"data":"no event"})",
        "not an event",
    };
    for (const char* content : forged) {
        SCOPED_TRACE(content);
        // Alice sends in her own name here, and the answer is still kForeignSender: the same code
        // covers an event that is not hers to write. Both services are tried because each takes
        // messages on a path of its own.
        EXPECT_EQ(SendTo(*s_alice, event(*s_alice, s_bob->UserId(), content, kOneToOne)).retCode, kForeignSender);
        EXPECT_EQ(SendToGroup(*s_alice, event(*s_alice, kGroup, content, kGroupChat)).retCode, kForeignSender);
    }
    EXPECT_EQ(s_env->Control()->storedMessages(session).size(), oneToOneBefore);
    EXPECT_EQ(s_env->Control()->storedMessages(kGroupSession).size(), groupBefore);

    // The download notice goes to the file's sender, in their chat only.
    const std::string downloaded = R"({"event":"MessageFileDownloaded","data":{"msgID":1,"name":"a.txt","size":"1"}})";
    // The group refuses the very content that the one-to-one send below accepts, so the decision
    // depends on the session type as well as on the event's name.
    EXPECT_EQ(SendToGroup(*s_alice, event(*s_alice, kGroup, downloaded, kGroupChat)).retCode, kForeignSender);
    EXPECT_EQ(s_env->Control()->storedMessages(kGroupSession).size(), groupBefore);
    EXPECT_EQ(SendTo(*s_alice, event(*s_alice, s_bob->UserId(), downloaded, kOneToOne)).retCode, 0);

    // A third way in, with its own service. The recipient stands in userIds, and the message's
    // receiver is 0.
    auto broadcast = s_alice->Header<Zelk::SendBroadcastRequest>();
    broadcast.userIds = {s_bob->UserId()};
    broadcast.msg = event(*s_alice, 0, downloaded, kBroadcast);
    EXPECT_EQ(ServiceProxy<Zelk::BroadcastMessagePrx>(s_alice->Command(), "Zelk.BroadcastMessage.ID")
                  ->sendBroadcast(broadcast)
                  .retCode,
              kForeignSender);
}

// The longest message the client lets a user write: 3,000 characters, here
// the worst case of the content (control characters, each a 6-byte escape in
// the JSON) and of the notice (4-byte characters after the sender's name).
// It is stored and pushed whole; the notice only as its first 1 KiB, cut
// between characters.
TEST_F(MessageRouting, TheLongestMessageAUserCanWritePassesWithItsNoticeCut)
{
    std::string escaped;
    for (int i = 0; i < 3000; ++i)
        escaped += "\\u0001";
    Zelk::SessionMessage msg =
        Text(*s_alice, s_bob->UserId(), "{\"content\":[{\"text\":\"" + escaped + "\",\"type\":0}],\"font\":{}}");
    // The prefix takes 7 bytes (two 3-byte characters and a colon) and the loop adds 3,000 times
    // 4, so 12,007 bytes are sent. Of the 1,024 that may be kept, 1,017 remain after the prefix;
    // 1,017 / 4 gives 254 whole characters, or 1,016 bytes. The stored notice is therefore 1,023
    // bytes long, since one more character would end at 1,027.
    std::string notice = "张三:";
    for (int i = 0; i < 3000; ++i)
        notice += "\xF0\x9F\x98\x8A";
    msg.notifyMsg = notice;
    // These two tie the server's limits to the client's worst case. If a limit were lowered below
    // it, the test would stop here with the sizes rather than at an unexplained refusal.
    ASSERT_LE(msg.content.size(), kMaxContentBytes);
    ASSERT_LE(msg.notifyMsg.size(), kMaxNotifyBytes);
    const Zelk::SendUserMessageResponse sent = SendTo(*s_alice, msg);
    ASSERT_EQ(sent.retCode, 0);
    ASSERT_TRUE(Received(*s_bob, sent.msgID));
    Zelk::SessionMessage pushed;
    for (auto& m : s_bob->Pushes()->Messages())
        if (m.msgID == sent.msgID)
            pushed = m;
    EXPECT_EQ(pushed.content, msg.content);
    // "张三:" (7 bytes) and whole 4-byte characters up to 1024 bytes.
    EXPECT_EQ(pushed.notifyMsg, notice.substr(0, 7 + (kMaxStoredNotifyBytes - 7) / 4 * 4));
    // back() is this message because nothing has been sent to the session since. Stored and pushed
    // notice must be the same cut text, so a later load shows what the push showed.
    EXPECT_EQ(s_env->Control()->storedMessages(sent.sessionID).back().notifyMsg, pushed.notifyMsg);

    // Beyond what any client writes is refused.
    msg.notifyMsg.assign(kMaxNotifyBytes + 1, 'n');
    // The content is unchanged and was accepted a moment ago, so this refusal can come only from
    // the notice being one byte over its limit.
    EXPECT_EQ(SendTo(*s_alice, msg).retCode, kMessageTooLarge);
}

TEST_F(MessageRouting, GroupMessageReachesEveryOnlineMemberAndNoOneElse)
{
    std::unique_ptr<SignedInUser> frank = SignIn("user007"); // a third member
    ASSERT_TRUE(frank);
    Zelk::SessionMessage msg = Text(*s_alice, kGroup, "{\"text\":\"to all\"}", kGroupChat);
    msg.atState = 0;
    // Bob is in the list on purpose although he is outside the group. The server must drop him and
    // keep Dave, which the pushed copy shows below.
    msg.atMemberIdList = {s_dave->UserId(), s_bob->UserId()};
    Zelk::SendGroupMsgResponse resp = SendToGroup(*s_alice, msg);
    ASSERT_EQ(resp.retCode, 0);
    EXPECT_EQ(resp.sessionID, kGroupSession);
    EXPECT_GE(resp.msgIdx, 1);
    ASSERT_TRUE(Received(*s_dave, resp.msgID));
    ASSERT_TRUE(Received(*frank, resp.msgID));
    // The newest push is this message only because Received has just returned for it and nothing
    // else is being sent to Dave at this point.
    Zelk::SessionMessage pushed = s_dave->Pushes()->Messages().back();
    EXPECT_EQ(pushed.sessionID, kGroupSession);
    EXPECT_EQ(pushed.sessionType, kGroupChat);
    EXPECT_EQ(pushed.receiver, kGroup);
    EXPECT_EQ(pushed.atMemberIdList, Zelk::IntSeq{s_dave->UserId()}) << "only members can be mentioned";

    // Bob is no member: he may neither post nor read, and learns only that.
    Zelk::SendGroupMsgResponse refused = SendToGroup(*s_bob, Text(*s_bob, kGroup, "let me in", kGroupChat));
    EXPECT_EQ(refused.retCode, kNotMember);
    EXPECT_EQ(History(*s_bob, kGroupSession, resp.msgIdx, 20).retCode, kNotMember);
    // Unlike a one-to-one session, the group's record does reach an outsider. It tells him through
    // memberState 1 that he is not in the group, and the empty lastMessage keeps the content from
    // him; Dave's record further down has memberState 0.
    Zelk::GetSessionInfoResponse info = Info(*s_bob, {kGroupSession});
    ASSERT_EQ(info.sessionList.size(), 1u);
    EXPECT_EQ(info.sessionList[0].memberState, 1);
    EXPECT_TRUE(info.sessionList[0].lastMessage.empty());

    // Dave sends next: Alice's device gets it, the mention is Dave's to read.
    Zelk::SendGroupMsgResponse reply = SendToGroup(*s_dave, Text(*s_dave, kGroup, "ok", kGroupChat));
    ASSERT_EQ(reply.retCode, 0);
    // Exactly one higher: Bob's refused message must not have used up an index in between.
    EXPECT_EQ(reply.msgIdx, resp.msgIdx + 1);
    EXPECT_TRUE(Received(*s_alice, reply.msgID));
    EXPECT_TRUE(Received(*frank, reply.msgID));
    info = Info(*s_dave, {kGroupSession});
    ASSERT_EQ(info.sessionList.size(), 1u);
    EXPECT_EQ(info.sessionList[0].memberState, 0);
    EXPECT_EQ(info.sessionList[0].typeID, kGroup);
    EXPECT_EQ(info.sessionList[0].maxMessageIndex, reply.msgIdx);
    EXPECT_EQ(info.sessionList[0].userReadIndex, reply.msgIdx) << "his own message reads the group up to it";
    EXPECT_EQ(info.sessionList[0].atReadFlag, 1);
    // Checked last, after both group messages are known to have reached the members, so that a
    // push wrongly sent to Bob had its chance to show up.
    for (auto& m : s_bob->Pushes()->Messages())
        EXPECT_NE(m.sessionID, kGroupSession);
}

TEST_F(MessageRouting, OfflineRecipientFindsTheMessagesAfterSigningIn)
{
    // Keeps the answer to the last of the three sends. Its index and id are what the session list
    // and the history are compared with.
    Zelk::SendUserMessageResponse sent;
    for (int i = 0; i < 3; ++i) {
        // 10003 is the user id of user003, written out because she must not be signed in yet. The
        // checks below expect exactly three messages starting at index 1, so no test that runs
        // earlier may send her a one-to-one message from Alice.
        sent = SendTo(*s_alice, Text(*s_alice, 10003, "while you were away " + std::to_string(i)));
        ASSERT_EQ(sent.retCode, 0);
    }
    std::unique_ptr<SignedInUser> carol = SignIn("user003");
    ASSERT_TRUE(carol);

    auto listReq = carol->Header<Zelk::GetSessionListRequest>();
    // A lastTime of 0 asks for the sessions from the beginning, as a device does that has nothing
    // stored yet.
    listReq.lastTime = 0;
    listReq.count = 200;
    Zelk::GetSessionListResponse list = Sessions(*carol)->getSessionList(listReq);
    ASSERT_EQ(list.retCode, 0);
    // Other cases of this suite may have reached her too (a broadcast to her
    // department): her session with alice is looked for among hers.
    const auto found = std::find_if(list.sessionList.begin(), list.sessionList.end(),
                                    [&](const Zelk::SessionRecord& r) { return r.sessionID == sent.sessionID; });
    ASSERT_NE(found, list.sessionList.end());
    const Zelk::SessionRecord& rec = *found;
    EXPECT_EQ(rec.sessionType, kOneToOne);
    EXPECT_EQ(rec.maxMessageIndex, sent.msgIdx);
    // Receiving nothing and reading nothing leaves the mark at 0, below the first index, so all
    // three messages count as unread.
    EXPECT_EQ(rec.userReadIndex, 0);
    EXPECT_EQ(rec.lastSender, s_alice->UserId());
    EXPECT_EQ(rec.lastMsgTime, sent.sendTime);
    // The client files a one-to-one session under the other user's id.
    EXPECT_EQ(rec.creater == carol->UserId() ? rec.typeID : rec.creater, s_alice->UserId());

    // The count of 20 exceeds what is stored; the page is then simply shorter, and its three
    // entries are the whole session.
    Zelk::GetSessionMessageResponse page = History(*carol, sent.sessionID, sent.msgIdx, 20);
    ASSERT_EQ(page.retCode, 0);
    ASSERT_EQ(page.msgList.size(), 3u);
    EXPECT_EQ(page.msgList.back().msgID, sent.msgID);
    EXPECT_EQ(page.msgList.front().msgIndex, 1);

    // Nothing newer since: the next synchronisation from the newest time
    // brings that session only.
    listReq.lastTime = rec.activeTime + 1;
    // The time asked from is one past this session's last activity, so the session itself must
    // drop out. The list is empty only as long as no other session of hers is more recent.
    EXPECT_TRUE(Sessions(*carol)->getSessionList(listReq).sessionList.empty());
}

TEST_F(MessageRouting, DroppedPushLeavesTheMessageStored)
{
    // Has to be set before the send, and covers one push only: the first message below loses its
    // push and the second gets through.
    s_env->Control()->dropPushes(s_bob->UserId(), 1);
    Zelk::SendUserMessageResponse lost = SendTo(*s_alice, Text(*s_alice, s_bob->UserId(), "lost push"));
    Zelk::SendUserMessageResponse next = SendTo(*s_alice, Text(*s_alice, s_bob->UserId(), "next"));
    ASSERT_EQ(lost.retCode, 0);
    ASSERT_TRUE(Received(*s_bob, next.msgID));
    // Bob has the later message by now, which makes this the point at which the absence of the
    // earlier one can be checked.
    for (auto& m : s_bob->Pushes()->Messages())
        EXPECT_NE(m.msgID, lost.msgID);
    // The lost message is fetched by its own index with a count of 1, so the message after it does
    // not appear in the page.
    Zelk::GetSessionMessageResponse page = History(*s_bob, lost.sessionID, lost.msgIdx, 1);
    ASSERT_EQ(page.msgList.size(), 1u);
    EXPECT_EQ(page.msgList[0].msgID, lost.msgID);

    // A raw push the test makes up arrives as it stands.
    Zelk::SessionMessage raw = Text(*s_alice, s_bob->UserId(), "made up");
    raw.msgID = 424242;
    raw.msgFlag = "AA1";
    // The number returned counts the receivers the push went to, here Bob's one device. The
    // message id is the test's own choice, which is what lets Received wait for it.
    EXPECT_EQ(s_env->Control()->pushToUser(s_bob->UserId(), raw), 1);
    ASSERT_TRUE(Received(*s_bob, 424242));
    EXPECT_EQ(s_bob->Pushes()->Messages().back().msgFlag, "AA1");
}

TEST_F(MessageRouting, PagesAndListsAreBoundedAndOnlyForParticipants)
{
    Zelk::SendUserMessageResponse sent;
    // Five more than a page holds, so the request for 1,000 below is cut by the limit and not by
    // running out of messages. Only the last answer is kept and checked.
    for (int i = 0; i < kMaxMessagePage + 5; ++i)
        sent = SendTo(*s_alice, Text(*s_alice, 10005, "m"));
    ASSERT_EQ(sent.retCode, 0);
    Zelk::GetSessionMessageResponse page = History(*s_alice, sent.sessionID, sent.msgIdx, 1000);
    ASSERT_EQ(page.retCode, 0);
    EXPECT_EQ(page.msgList.size(), static_cast<size_t>(kMaxMessagePage));
    // The cut takes away the older end: the page still finishes at the index asked for.
    EXPECT_EQ(page.msgList.back().msgIndex, sent.msgIdx);

    // Bob is not in Alice's session with user005.
    EXPECT_EQ(History(*s_bob, sent.sessionID, sent.msgIdx, 10).retCode, kNotMember);
    EXPECT_TRUE(Info(*s_bob, {sent.sessionID}).sessionList.empty());
    // An id that belongs to no session is told apart from a session the caller is not in.
    EXPECT_EQ(History(*s_bob, 999999, 1, 10).retCode, kNoSuchSession);

    // This sequence constructor takes a length and a value, so the list is one longer than
    // allowed. The whole request is refused with kListTooLong rather than shortened.
    Zelk::IntSeq tooMany(kMaxSessionIds + 1, sent.sessionID);
    EXPECT_EQ(Info(*s_alice, tooMany).retCode, kListTooLong);
    // One record for a session asked for many times: each id is read once.
    const Zelk::GetSessionInfoResponse repeated = Info(*s_alice, Zelk::IntSeq(kMaxSessionIds, sent.sessionID));
    EXPECT_EQ(repeated.retCode, 0);
    EXPECT_EQ(repeated.sessionList.size(), 1u);
}

TEST_F(MessageRouting, ReadMarksMoveForwardWithinTheSession)
{
    Zelk::SendUserMessageResponse a = SendTo(*s_alice, Text(*s_alice, s_dave->UserId(), "1"));
    Zelk::SendUserMessageResponse b = SendTo(*s_alice, Text(*s_alice, s_dave->UserId(), "2"));
    ASSERT_EQ(b.retCode, 0);
    auto read = s_dave->Header<Zelk::ReadUserMessageRequest>();
    read.sessionID = a.sessionID;
    // Marks only the first of the two messages, which leaves room for the mark to move on in the
    // next step.
    read.msgIdx = a.msgIdx;
    Zelk::P2PMessagePrx p2p = ServiceProxy<Zelk::P2PMessagePrx>(s_dave->Command(), "Zelk.P2PMessage.ID");
    Zelk::ReadUserMessageResponse resp = p2p->readUserMessage(read);
    EXPECT_EQ(resp.retCode, 0);
    EXPECT_EQ(resp.readIndex, a.msgIdx);
    // The server limits the mark to the newest index: asking for 100 beyond b gives b. Without
    // that limit, messages sent later would already count as read.
    read.msgIdx = b.msgIdx + 100; // never past the newest
    EXPECT_EQ(p2p->readUserMessage(read).readIndex, b.msgIdx);
    // An older index leaves the mark where it is and the answer repeats the current one, so a late
    // request from another device cannot make read messages unread again.
    read.msgIdx = 1; // never backwards
    EXPECT_EQ(p2p->readUserMessage(read).readIndex, b.msgIdx);
    Zelk::GetSessionInfoResponse info = Info(*s_dave, {a.sessionID});
    ASSERT_EQ(info.sessionList.size(), 1u);
    EXPECT_EQ(info.sessionList[0].userReadIndex, b.msgIdx);

    // Group read marks need the group's session, and membership.
    auto groupRead = s_bob->Header<Zelk::ReadGroupMessageRequest>();
    // The session exists and is the right kind, so what is refused here is Bob's missing
    // membership.
    groupRead.sessionID = kGroupSession;
    groupRead.msgIdx = 1;
    EXPECT_EQ(ServiceProxy<Zelk::GroupMessagePrx>(s_bob->Command(), "Zelk.GroupMessage.ID")
                  ->readGroupMessage(groupRead)
                  .retCode,
              kNotMember);
    auto daveGroupRead = s_dave->Header<Zelk::ReadGroupMessageRequest>();
    // Dave does take part in this session, but it is a one-to-one session. The group service
    // answers as if it did not exist instead of moving the mark.
    daveGroupRead.sessionID = a.sessionID;
    daveGroupRead.msgIdx = 1;
    EXPECT_EQ(ServiceProxy<Zelk::GroupMessagePrx>(s_dave->Command(), "Zelk.GroupMessage.ID")
                  ->readGroupMessage(daveGroupRead)
                  .retCode,
              kNoSuchSession);
}

TEST_F(MessageRouting, DeletedSessionIsMarkedForItsUserOnly)
{
    Zelk::SendUserMessageResponse sent = SendTo(*s_bob, Text(*s_bob, s_dave->UserId(), "soon gone"));
    ASSERT_EQ(sent.retCode, 0);
    auto del = s_dave->Header<Zelk::SetSessionConfigRequest>();
    del.sessionID = sent.sessionID;
    del.configType = 0;
    del.configValue = 1;
    // The mark is kept for each participant separately. Dave's record shows "D" while Bob's stays
    // empty, so deleting a session hides it for one side and takes nothing from the other.
    del.config = "D";
    EXPECT_EQ(Sessions(*s_dave)->setSessionConfig(del).retCode, 0);
    // at(0) throws when the session is missing from the list, and gtest reports that as a failure;
    // indexing an empty list would be undefined.
    EXPECT_EQ(Info(*s_dave, {sent.sessionID}).sessionList.at(0).userConfig, "D");
    EXPECT_EQ(Info(*s_bob, {sent.sessionID}).sessionList.at(0).userConfig, "");
    // Not Alice's session to delete.
    auto foreign = s_alice->Header<Zelk::SetSessionConfigRequest>();
    // Alice names a session between Bob and Dave. It exists, so the expected answer is kNotMember
    // and not kNoSuchSession.
    foreign.sessionID = sent.sessionID;
    foreign.config = "D";
    EXPECT_EQ(Sessions(*s_alice)->setSessionConfig(foreign).retCode, kNotMember);
    // A new message brings it back.
    ASSERT_EQ(SendTo(*s_bob, Text(*s_bob, s_dave->UserId(), "back")).retCode, 0);
    // The server clears the mark when a message arrives; otherwise new messages would sit in a
    // session the user no longer sees.
    EXPECT_EQ(Info(*s_dave, {sent.sessionID}).sessionList.at(0).userConfig, "");
}

TEST_F(MessageRouting, BroadcastReachesEachRecipientsInbox)
{
    auto req = s_alice->Header<Zelk::SendBroadcastRequest>();
    // 99999 is no user. A broadcast still succeeds for the others, whereas a one-to-one message to
    // the same id is refused with 611.
    req.userIds = {s_bob->UserId(), s_dave->UserId(), 99999};
    req.msg = Text(*s_alice, 0, "{\"text\":\"notice\"}", kBroadcast);
    req.msg.msgFlag = "A1";
    // Mentions, of a receiver and of people it does not reach, are dropped:
    // a broadcast mentions nobody.
    req.msg.atState = 0;
    req.msg.atMemberIdList = {s_bob->UserId(), s_bob->UserId() + 1, 99999};
    Zelk::BroadcastMessagePrx broadcasts =
        ServiceProxy<Zelk::BroadcastMessagePrx>(s_alice->Command(), "Zelk.BroadcastMessage.ID");
    Zelk::SendBroadcastResponse resp = broadcasts->sendBroadcast(req);
    ASSERT_EQ(resp.retCode, 0);
    ASSERT_TRUE(Received(*s_bob, resp.msgID));
    ASSERT_TRUE(Received(*s_dave, resp.msgID));
    // The sender's own copy reaches the device it was sent from too.
    EXPECT_TRUE(Received(*s_alice, resp.msgID));
    Zelk::SessionMessage pushed = s_bob->Pushes()->Messages().back();
    EXPECT_EQ(pushed.sessionType, kBroadcast);
    EXPECT_EQ(pushed.sender, s_alice->UserId());
    // The request asked for atState 0 with three ids. The pushed copy has state 1 and an empty
    // list, so the server resets both fields, and atMsgID in the session record stays 0 as well.
    EXPECT_EQ(pushed.atState, 1);
    EXPECT_TRUE(pushed.atMemberIdList.empty());
    EXPECT_EQ(Info(*s_bob, {pushed.sessionID}).sessionList.at(0).atMsgID, 0);

    auto read = s_bob->Header<Zelk::ReadBroadcastRequest>();
    // The request names no session: the index refers to the caller's own broadcast session, so one
    // user cannot move another's mark this way.
    read.readIndex = pushed.msgIndex;
    Zelk::ReadBroadcastResponse readResp =
        ServiceProxy<Zelk::BroadcastMessagePrx>(s_bob->Command(), "Zelk.BroadcastMessage.ID")->readBroadcast(read);
    EXPECT_EQ(readResp.retCode, 0);
    EXPECT_EQ(readResp.readIndex, pushed.msgIndex);
    Zelk::GetSessionInfoResponse info = Info(*s_bob, {pushed.sessionID});
    ASSERT_EQ(info.sessionList.size(), 1u);
    EXPECT_EQ(info.sessionList[0].typeID, kBroadcastTypeId);
    // Another user's inbox stays his.
    EXPECT_TRUE(Info(*s_dave, {pushed.sessionID}).sessionList.empty());

    // The request is reused from above with only the recipients replaced. One id over the limit is
    // refused even though all the ids are the same user, so the length counts before duplicates
    // do.
    req.userIds = Zelk::IntSeq(kMaxBroadcastIds + 1, s_bob->UserId());
    EXPECT_EQ(broadcasts->sendBroadcast(req).retCode, kListTooLong);
    // The sender gets a copy of his own broadcast anyway, so naming only himself leaves no
    // recipient and is refused.
    req.userIds = {s_alice->UserId()}; // nobody but himself
    EXPECT_EQ(broadcasts->sendBroadcast(req).retCode, 3101);
}

// The compose window shows nothing in the SMS session: the sent SMS reaches
// the session on the device it was sent from as on the sender's others.
TEST_F(MessageRouting, ASentSmsReachesTheSmsSessionOnTheDeviceItWasSentFrom)
{
    auto send = s_dave->Header<Zelk::SendSmsRequest>();
    send.corpId = 1001;
    const std::string content = "{\"content\":[{\"text\":\"routing sms\",\"type\":0}],\"font\":{}}";
    // The field is a sequence of bytes, so the string is copied over character by character.
    send.content.assign(content.begin(), content.end());
    send.phoneNumbers = {"13900000021"};
    ASSERT_EQ(ServiceProxy<Zelk::SMSMessagePrx>(s_dave->Command(), "Zelk.SmsMessage.ID")->sendSms(send).retCode, 0);

    auto list = s_dave->Header<Zelk::GetSessionListRequest>();
    list.lastTime = 0;
    list.count = 200;
    int smsSession = 0;
    int newest = 0;
    // The list is fetched after the send, so the session's newest index is that of the SMS just
    // sent. Should no session of this type be listed, smsSession stays 0 and the check below stops
    // the test.
    for (const Zelk::SessionRecord& r : Sessions(*s_dave)->getSessionList(list).sessionList)
        if (r.sessionType == 6) {
            smsSession = r.sessionID;
            newest = r.maxMessageIndex;
        }
    ASSERT_NE(smsSession, 0);
    // The message id is looked up in the stored session, since the send is checked only for its
    // result code. With the id known, the test can wait for the push on the same device.
    const Zelk::GetSessionMessageResponse stored = History(*s_dave, smsSession, newest, 1);
    ASSERT_EQ(stored.retCode, 0);
    ASSERT_FALSE(stored.msgList.empty());
    EXPECT_TRUE(Received(*s_dave, stored.msgList.back().msgID));
}

TEST_F(MessageRouting, BroadcastToADepartmentReachesItsPeople)
{
    // The project group (41) counts user001 to user012 among its people;
    // 42 is a department elsewhere in the tree that stands for it.
    const struct {
        int department;
        const char* what;
    } cases[] = {{41, "the department itself"}, {42, "a department standing for it"}};
    Zelk::BroadcastMessagePrx broadcasts =
        ServiceProxy<Zelk::BroadcastMessagePrx>(s_alice->Command(), "Zelk.BroadcastMessage.ID");
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        auto req = s_alice->Header<Zelk::SendBroadcastRequest>();
        // No user ids are given, so the recipients come from the department alone. Bob and Dave
        // are user002 and user004, both within the range the project group covers.
        req.departmentIds = {c.department};
        req.msg = Text(*s_alice, 0, "{\"text\":\"project\"}", kBroadcast);
        Zelk::SendBroadcastResponse resp = broadcasts->sendBroadcast(req);
        ASSERT_EQ(resp.retCode, 0);
        // Both rounds use the same text, but the wait is for this round's message id, so a push
        // from the first department cannot pass for one from the second.
        EXPECT_TRUE(Received(*s_bob, resp.msgID));
        EXPECT_TRUE(Received(*s_dave, resp.msgID));
    }
}

// A client whose push servant fails to take the next few messages (a
// broken handler, a connection that hiccups), then takes them again.
class FlakyCallback : public RecordingCallback
{
public:
    // failures is the number of pushes to refuse, counted over all messages and not for each one.
    explicit FlakyCallback(int failures) : m_failures(failures) {}
    void notifyUserMsg(const Zelk::SessionMessage& msg, const Ice::Current& current) override
    {
        // The value is tested before it is lowered: with 2 the calls see 2, 1 and 0, so two are
        // refused and the third is recorded. Further calls see negative values and go through as
        // well.
        if (m_failures-- > 0) {
            ++m_refused;
            // Ice reports an exception of this kind to the caller as an unknown exception, so the
            // server sees a push that failed and not a lost connection.
            throw std::runtime_error("broken client");
        }
        RecordingCallback::notifyUserMsg(msg, current);
    }
    // Counts only the pushes that were refused, which lets a test see how often the server tried.
    int Refused() const { return m_refused; }

private:
    // Both counters are atomic because pushes are handled on Ice's threads while the test polls
    // Refused() on its own.
    std::atomic<int> m_failures;
    std::atomic<int> m_refused{0};
};

TEST_F(MessageRouting, APushTheReceiverFailsToTakeIsTriedAgainAndTheReceiverStays)
{
    // The server makes one try and up to three more. Two failures are therefore overcome on the
    // third try, while 1,000 outlast all four.
    struct Case
    {
        const char* name;
        const char* account;
        int failures;     // the receiver refuses this many pushes first
        bool arrives;     // the first message still arrives by push
    } cases[] = {
        {"a hiccup: taken on a later try", "user006", 2, true},
        {"a receiver that never takes it", "user008", 1000, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::string dir = s_env->Dir() + "/" + c.account;
        std::filesystem::create_directories(dir);
        SignedInUser erin;
        std::string reason;
        ASSERT_TRUE(erin.SignIn(*s_env, dir, c.account, std::string("computer-of-") + c.account, reason, false))
            << reason;
        Glacier2::SessionHelperPtr helper = erin.Command()->GetCacheSessionHelper();
        // The callback is set after the sign-in, through the session the helper holds. addWithUUID
        // makes the servant reachable under a fresh identity, and uncheckedCast gives its proxy
        // the right type without a call to the server.
        IceUtil::Handle<FlakyCallback> flaky = new FlakyCallback(c.failures);
        Zelk::DeviceSessionPrx::uncheckedCast(helper->session())
            ->setCallback(Zelk::DeviceCallbackPrx::uncheckedCast(helper->addWithUUID(flaky)));

        Zelk::SendUserMessageResponse sent = SendTo(*s_alice, Text(*s_alice, erin.UserId(), "are you there"));
        ASSERT_EQ(sent.retCode, 0);
        if (c.arrives) {
            EXPECT_TRUE(flaky->WaitFor("UserMsg:" + std::to_string(sent.msgID)));
        } else {
            // Given up after the retries (StandIn.PushRetries, 3, each a short
            // StandIn.PushRetryMs apart here).
            auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
            // Four refusals are the first try plus three retries. The loop ends as soon as they
            // are reached, and the deadline keeps a server that stops trying early from blocking
            // the test.
            while (flaky->Refused() < 4 && std::chrono::steady_clock::now() < deadline)
                std::this_thread::sleep_for(std::chrono::milliseconds(20));
            EXPECT_EQ(flaky->Refused(), 4);
        }
        // The receiver stays registered, and the message stays stored and
        // listed for the device's next synchronisation.
        EXPECT_EQ(s_env->Control()->callbacks(erin.DeviceRegId()).size(), 1u);
        EXPECT_EQ(History(erin, sent.sessionID, sent.msgIdx, 1).msgList.size(), 1u);
        auto listReq = erin.Header<Zelk::GetSessionListRequest>();
        listReq.lastTime = 0;
        listReq.count = kMaxSessionPage;
        bool listed = false;
        // Both the id and the newest index have to match, so the session must be listed with this
        // message in it and not merely exist from earlier.
        for (auto& r : Sessions(erin)->getSessionList(listReq).sessionList)
            listed = listed || (r.sessionID == sent.sessionID && r.maxMessageIndex == sent.msgIdx);
        EXPECT_TRUE(listed);
        if (c.arrives) {
            // And later messages reach it as before.
            Zelk::SendUserMessageResponse next = SendTo(*s_alice, Text(*s_alice, erin.UserId(), "still here"));
            // The two refusals were used up by the first message, so this one is recorded on its
            // first try.
            ASSERT_EQ(next.retCode, 0);
            EXPECT_TRUE(flaky->WaitFor("UserMsg:" + std::to_string(next.msgID)));
        }
    }
}

// A receiver that refuses the first badge count and the first transfer
// result pushed to it, then records what the tries after that bring.
class RefusesFirstCallback : public RecordingCallback
{
public:
    // The event text holds the values that were pushed, for example "Badge:201:7" for app 201 with
    // count 7, so that one string comparison checks the whole payload.
    void notifyOp6(Ice::Int, const Zelk::AppMessage& badge, const Ice::Current&) override
    {
        Take("Badge:" + std::to_string(badge.appId) + ":" + std::to_string(badge.count), m_badgeRefused);
    }
    // The uri comes last so that a test can match the parts it knows as a prefix and read the uri
    // off the end.
    void notifyResTransfer(const Zelk::ResTransResult& result, const Ice::Current&) override
    {
        Take("ResTransfer:" + std::to_string(result.taskId) + ":" + std::to_string(result.code) + ":" +
                 std::to_string(result.size) + ":" + result.uri,
             m_transferRefused);
    }
    // What was taken on a later try; empty when nothing came in time.
    std::string Taken(const std::string& prefix)
    {
        // Polls until a recorded event starts with the prefix. The lock is held only while the
        // list is searched, not during the sleep, because Take needs the same mutex to record the
        // push being waited for.
        const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(kWaitSeconds);
        while (std::chrono::steady_clock::now() < until) {
            {
                std::lock_guard<std::mutex> lock(m_mutex);
                for (const std::string& e : m_taken)
                    if (e.compare(0, prefix.size(), prefix) == 0)
                        return e;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
        return std::string();
    }

private:
    // The flag comes in by reference, one for each kind of push, so a refused badge does not use
    // up the refusal of the transfer result. The first call of a kind throws before anything is
    // recorded, so whatever is in m_taken was brought by a later call. The exception leaves
    // through the lock guard, which frees the mutex.
    void Take(const std::string& event, bool& refused)
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        if (!refused) {
            refused = true;
            throw std::runtime_error("broken client");
        }
        m_taken.push_back(event);
    }

    // Guards both flags and the list, which the push threads write and Taken reads.
    std::mutex m_mutex;
    bool m_badgeRefused = false;
    bool m_transferRefused = false;
    std::vector<std::string> m_taken;
};

TEST_F(MessageRouting, APushTriedAgainCarriesWhatTheFirstTryCarried)
{
    std::string dir = s_env->Dir() + "/user010";
    std::filesystem::create_directories(dir);
    SignedInUser frank;
    std::string reason;
    ASSERT_TRUE(frank.SignIn(*s_env, dir, "user010", "computer-of-user010", reason, false)) << reason;
    Glacier2::SessionHelperPtr helper = frank.Command()->GetCacheSessionHelper();
    IceUtil::Handle<RefusesFirstCallback> receiver = new RefusesFirstCallback;
    Zelk::DeviceSessionPrx::uncheckedCast(helper->session())
        ->setCallback(Zelk::DeviceCallbackPrx::uncheckedCast(helper->addWithUUID(receiver)));

    // Other requests go on in the server between the refused push and the
    // next try.
    auto busy = [&] {
        // Twenty calls give the server other data to handle before the retry. If the retry did not
        // hold its own copy of the arguments, the exact comparisons below would show different
        // values.
        for (int i = 0; i < 20; ++i)
            Info(frank, {kGroupSession});
    };

    {
        SCOPED_TRACE("an app's badge count");
        // The 1 says that one receiver was addressed, although that receiver refuses this first
        // try.
        ASSERT_EQ(s_env->Control()->pushAppBadge(frank.UserId(), 201, 7), 1);
        busy();
        EXPECT_EQ(receiver->Taken("Badge:"), "Badge:201:7");
    }
    {
        SCOPED_TRACE("an upload's stored result");
        auto transfer = ServiceProxy<Zelk::ResourceTransferPrx>(frank.Command(), "Zelk.ResourceTransfer.ID");
        const std::string content = "a small file that is stored at once";
        auto create = frank.Header<Zelk::CreateResUpTaskRequest>();
        create.fileSize = static_cast<Ice::Long>(content.size());
        create.reserved2 = 0;
        const Zelk::CreateResUpTaskResponse task = transfer->createResUpTask(create);
        ASSERT_EQ(task.retCode, 0);
        auto chunk = frank.Header<Zelk::UpResRequest>();
        chunk.taskId = task.taskId;
        chunk.begin = 0;
        // end is inclusive, so it is one less than the size: the 35 bytes of content go out as 0
        // to 34.
        chunk.end = static_cast<int>(content.size()) - 1;
        chunk.data.assign(content.begin(), content.end());
        ASSERT_EQ(transfer->uploadRes(chunk).retCode, 0);
        auto end = frank.Header<Zelk::EndResUpTaskRequest>();
        end.taskId = task.taskId;
        // The result push belongs to the finished task, so the receiver's refusal and the retry
        // come only after this call.
        ASSERT_EQ(transfer->endResUpTask(end).retCode, 0);
        busy();
        const std::string prefix = "ResTransfer:" + std::to_string(task.taskId) + ":0:" +
                                   std::to_string(content.size()) + ":";
        // The prefix fixes task id, code 0 and size, as in "ResTransfer:<task>:0:35:", so the
        // match already proves those three. What follows it is the uri alone.
        const std::string taken = receiver->Taken(prefix);
        ASSERT_FALSE(taken.empty()) << "no transfer result with the task's id, code and size";
        // The stored file's id, which downloads name.
        const std::string uri = taken.substr(prefix.size());
        auto down = frank.Header<Zelk::CreateResDownTaskRequest>();
        down.uri = uri;
        // A download can be opened only if the uri came through the retry undamaged, which is the
        // one part the prefix could not check.
        EXPECT_EQ(transfer->createResDownTask(down).retCode, 0) << uri;
    }
}

} // namespace

namespace {

std::string RecallEvent(int msgID, int msgIdx, int byAdmin)
{
    // byAdmin is 0 when the sender recalls and 1 when a group's manager deletes. The server
    // accepts a client's repeat built with this text, so the key names have to stay as written,
    // msgIdex included.
    return "{\"event\":\"CancelMessage\",\"msgID\":" + std::to_string(msgID) + ",\"msgIdex\":" +
           std::to_string(msgIdx) + ",\"byAdmin\":" + std::to_string(byAdmin) + "}";
}

// The recall event the user's device was pushed for the message, if any.
bool PushedRecall(const SignedInUser& user, int msgID, int byAdmin)
{
    // The comma is part of the search text: without it, id 12 would also be found in an event for
    // 123. It works because msgID is not the last key of the event.
    const std::string wanted = "\"msgID\":" + std::to_string(msgID) + ",";
    // Up to 200 rounds of 50 ms, so about ten seconds before the answer is false.
    for (int i = 0; i < 200; ++i) {
        // The first event that names the message decides: if its byAdmin differs from the one
        // asked for, the result is false at once, without waiting for another.
        for (const Zelk::SessionMessage& m : user.Pushes()->Messages()) {
            const std::string text(m.content.begin(), m.content.end());
            if (m.contentType == kEventContentType && text.find(wanted) != std::string::npos)
                return text.find("\"byAdmin\":" + std::to_string(byAdmin)) != std::string::npos;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    return false;
}

} // namespace

TEST_F(MessageRouting, OnlyTheSenderRecallsAndOnlyWithinTheCorporationsTime)
{
    const auto recall = [](const SignedInUser& user, int sessionId, int msgId, int msgIdx) {
        auto req = user.Header<Zelk::CancelMessageRequest>();
        req.sessionID = sessionId;
        req.msgID = msgId;
        req.msgIdx = msgIdx;
        return Sessions(user)->cancelMessage(req).retCode;
    };
    Zelk::SendUserMessageResponse sent = SendTo(*s_alice, Text(*s_alice, s_bob->UserId(), "{\"text\":\"oops\"}"));
    ASSERT_EQ(sent.retCode, 0);

    // A forged event, before and instead of a recall, is refused: only the
    // server withdraws a message.
    Zelk::SessionMessage forged = Text(*s_bob, s_alice->UserId(), RecallEvent(sent.msgID, sent.msgIdx, 0));
    forged.contentType = kEventContentType;
    EXPECT_EQ(SendTo(*s_bob, forged).retCode, kForeignSender);
    // Kept for later: the same message is refused now and accepted once the recall has happened,
    // so only the state of the recalled message makes the difference.
    Zelk::SessionMessage early = Text(*s_alice, s_bob->UserId(), RecallEvent(sent.msgID, sent.msgIdx, 0));
    early.contentType = kEventContentType;
    EXPECT_EQ(SendTo(*s_alice, early).retCode, kForeignSender) << "nothing was recalled yet";

    // The refused attempts come before the valid one on purpose. After a successful recall the
    // message is already withdrawn, and the answer could be kNothingChanged instead.
    EXPECT_EQ(recall(*s_bob, sent.sessionID, sent.msgID, sent.msgIdx), kForeignSender) << "not his message";
    EXPECT_EQ(recall(*s_alice, sent.sessionID, sent.msgID + 1, sent.msgIdx), kNoSuchSession) << "id and index differ";
    EXPECT_EQ(recall(*s_alice, sent.sessionID, sent.msgID, sent.msgIdx), 0);
    EXPECT_EQ(recall(*s_alice, sent.sessionID, sent.msgID, sent.msgIdx), kNothingChanged) << "withdrawn once";
    EXPECT_TRUE(PushedRecall(*s_bob, sent.msgID, 0));

    // Later loads see the mark.
    Zelk::GetSessionMessageResponse page = History(*s_bob, sent.sessionID, sent.msgIdx, 1);
    ASSERT_EQ(page.msgList.size(), 1u);
    // Only the first character is compared: "C" marks a recall by the sender, as opposed to the
    // "D" that a manager's deletion leaves.
    EXPECT_EQ(page.msgList[0].msgFlag.substr(0, 1), "C");
    // The sender's client repeating the event is let through now.
    EXPECT_EQ(SendTo(*s_alice, early).retCode, 0);

    Zelk::SendUserMessageResponse old = SendTo(*s_alice, Text(*s_alice, s_bob->UserId(), "{\"text\":\"later\"}"));
    ASSERT_EQ(old.retCode, 0);
    // Moves the server's clock instead of waiting. 121 seconds put the message beyond the time
    // allowed for a recall.
    s_env->Control()->advanceClock(121);
    EXPECT_EQ(recall(*s_alice, old.sessionID, old.msgID, old.msgIdx), kRecallTooLate);
    // Back again: messages sent by the cases after this one can be recalled.
    s_env->Control()->advanceClock(-121);
    // The refused recall must leave the stored message without a mark. at(0) fails the test if the
    // message is missing altogether.
    EXPECT_EQ(History(*s_bob, old.sessionID, old.msgIdx, 1).msgList.at(0).msgFlag, "");
}

TEST_F(MessageRouting, OnlyAGroupsManagerDeletesAMembersMessage)
{
    const auto remove = [](const SignedInUser& user, int msgId, int msgIdx) {
        auto req = user.Header<Zelk::CancelMessageByAdminRequest>();
        req.sessionID = kGroupSession;
        req.msgID = msgId;
        req.msgIdx = msgIdx;
        return Sessions(user)->cancelMessageByAdmin(req).retCode;
    };
    // Alice owns the group; Dave is a member.
    Zelk::SendGroupMsgResponse hers = SendToGroup(*s_alice, Text(*s_alice, kGroup, "{\"text\":\"a\"}", kGroupChat));
    Zelk::SendGroupMsgResponse his = SendToGroup(*s_dave, Text(*s_dave, kGroup, "{\"text\":\"d\"}", kGroupChat));
    ASSERT_EQ(hers.retCode, 0);
    ASSERT_EQ(his.retCode, 0);
    // Two different refusals: Dave belongs to the group but does not manage it, while Bob is not
    // in it at all.
    EXPECT_EQ(remove(*s_dave, hers.msgID, hers.msgIdx), kNoGroupRight);
    EXPECT_EQ(remove(*s_bob, his.msgID, his.msgIdx), kNotMember);
    Zelk::SessionMessage forged = Text(*s_dave, kGroup, RecallEvent(hers.msgID, hers.msgIdx, 1), kGroupChat);
    forged.contentType = kEventContentType;
    EXPECT_EQ(SendToGroup(*s_dave, forged).retCode, kForeignSender);

    EXPECT_EQ(remove(*s_alice, his.msgID, his.msgIdx), 0);
    // The member whose message was removed is told by the server's own event, with byAdmin 1. A
    // client's attempt to write that event was refused just above.
    EXPECT_TRUE(PushedRecall(*s_dave, his.msgID, 1));
    Zelk::GetSessionMessageResponse page = History(*s_dave, kGroupSession, his.msgIdx, 1);
    ASSERT_EQ(page.msgList.size(), 1u);
    EXPECT_EQ(page.msgList[0].msgFlag.substr(0, 1), "D");
}

// A recall's event takes an index of its own, and so does the sender's
// client repeating it, yet neither brings anything to read: the receiver's
// unread count stays what his client shows while online, for a device of his
// that signs in only later too.
TEST_F(MessageRouting, ARecallAddsNothingToAnyReadersUnreadCount)
{
    // The count is the newest index minus the read index. A missing session gives -1, which cannot
    // be mistaken for a session with nothing unread.
    const auto unread = [](const SignedInUser& user, int sessionId) {
        const Zelk::GetSessionInfoResponse info = Info(user, {sessionId});
        return info.sessionList.empty() ? -1
                                        : info.sessionList[0].maxMessageIndex - info.sessionList[0].userReadIndex;
    };
    // ASSERT macros return from the function they stand in, so the lambda returns nothing and a
    // failure ends only the lambda. The callers wrap it in ASSERT_NO_FATAL_FAILURE to stop the
    // test as well.
    const auto recallAndRepeat = [](const SignedInUser& user, int receiver, int sessionType, int sessionId,
                                    int msgId, int msgIdx) {
        auto req = user.Header<Zelk::CancelMessageRequest>();
        req.sessionID = sessionId;
        req.msgID = msgId;
        req.msgIdx = msgIdx;
        ASSERT_EQ(Sessions(user)->cancelMessage(req).retCode, 0);
        Zelk::SessionMessage repeat = Text(user, receiver, RecallEvent(msgId, msgIdx, 0), sessionType);
        repeat.contentType = kEventContentType;
        // The repeat has to go through the service of its session type, and it is accepted only
        // because the recall came first.
        const int repeated =
            sessionType == kGroupChat ? SendToGroup(user, repeat).retCode : SendTo(user, repeat).retCode;
        ASSERT_EQ(repeated, 0);
    };

    // One to one, to somebody who has read everything and is gone: his only
    // new message is recalled, and his device, signing in afterwards, counts
    // one.
    const int later = 10005;
    const Zelk::SendUserMessageResponse read = SendTo(*s_alice, Text(*s_alice, later, "{\"text\":\"read\"}"));
    ASSERT_EQ(read.retCode, 0);
    {
        // The block ends this sign-in before the next message is sent, which makes him offline for
        // the recall and its repeat.
        std::unique_ptr<SignedInUser> before = SignIn("user005");
        ASSERT_TRUE(before);
        auto mark = before->Header<Zelk::ReadUserMessageRequest>();
        mark.sessionID = read.sessionID;
        mark.msgIdx = read.msgIdx;
        ASSERT_EQ(ServiceProxy<Zelk::P2PMessagePrx>(before->Command(), "Zelk.P2PMessage.ID")->readUserMessage(mark).retCode,
                  0);
    }
    const Zelk::SendUserMessageResponse only = SendTo(*s_alice, Text(*s_alice, later, "{\"text\":\"gone soon\"}"));
    ASSERT_EQ(only.retCode, 0);
    ASSERT_NO_FATAL_FAILURE(recallAndRepeat(*s_alice, later, kOneToOne, only.sessionID, only.msgID, only.msgIdx));
    std::unique_ptr<SignedInUser> signsInLater = SignIn("user005");
    ASSERT_TRUE(signsInLater);
    // If he had read up to n, the message takes n+1, the recall's event n+2 and the repeat n+3. A
    // count of 3 would mean the two events were counted as well; only the message itself may be.
    EXPECT_EQ(unread(*signsInLater, only.sessionID), 1);
    EXPECT_EQ(unread(*s_alice, only.sessionID), 0);

    // In a group, a member with unread messages keeps their count.
    ASSERT_EQ(SendToGroup(*s_alice, Text(*s_alice, kGroup, "{\"text\":\"first\"}", kGroupChat)).retCode, 0);
    const Zelk::SendGroupMsgResponse second =
        SendToGroup(*s_alice, Text(*s_alice, kGroup, "{\"text\":\"second\"}", kGroupChat));
    ASSERT_EQ(second.retCode, 0);
    // Taken after both messages and before the recall. It is compared with itself later, because
    // earlier tests may have left Dave further unread messages.
    const int before = unread(*s_dave, kGroupSession);
    ASSERT_GE(before, 2);
    ASSERT_NO_FATAL_FAILURE(
        recallAndRepeat(*s_alice, kGroup, kGroupChat, kGroupSession, second.msgID, second.msgIdx));
    EXPECT_EQ(unread(*s_dave, kGroupSession), before);
    EXPECT_EQ(unread(*s_alice, kGroupSession), 0);
}

namespace {

// A receiver that takes its first message and never answers for it (a
// client whose handler hangs) until the test lets it go; it records
// everything pushed to it, on the client's second thread meanwhile.
class HangingCallback : public RecordingCallback
{
public:
    // The message is recorded before the wait, so the push that hangs is visible to the test too.
    // The base class is called outside this lock, which covers only the waiting.
    void notifyUserMsg(const Zelk::SessionMessage& msg, const Ice::Current& current) override
    {
        RecordingCallback::notifyUserMsg(msg, current);
        // wait gives the mutex up while it sleeps, so a second push can enter and Release can set
        // the flag. The counter holds back only the first call; the condition is checked before
        // sleeping, so a Release that came earlier is not missed.
        std::unique_lock<std::mutex> lock(m_mutex);
        if (m_held++ == 0)
            m_cv.wait(lock, [this] { return m_released; });
    }
    // Has to be called before the client shuts down, since the held handler keeps one of its
    // threads until then.
    void Release()
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_released = true;
        m_cv.notify_all();
    }

private:
    std::mutex m_mutex;
    std::condition_variable m_cv;
    int m_held = 0;
    bool m_released = false;
};

// A push its receiver never answers is given up after a while (a short
// StandIn.PushTimeoutMs here) and tried again like one it refused: the
// server holds no push, with its message, for as long as a hung client
// stays connected.
TEST(PushTimeoutTest, APushItsReceiverNeverAnswersIsGivenUpAndTriedAgain)
{
    ZelkIceLib::IniLogger();
    // A separate environment because the short timeout is a setting of the server at its start.
    // The two properties are passed in one string, separated by a line break.
    StandInEnvironment env(std::string(), "StandIn.PushTimeoutMs=300\nStandIn.PushRetryMs=50");
    ASSERT_TRUE(env.Started()) << env.Error();
    ZelkIceLib::SetRouterCaFile(env.CaFile());
    std::string reason;
    std::unique_ptr<SignedInUser> sender = SignInAs(env, "user001", reason);
    ASSERT_TRUE(sender) << reason;

    // The receiving client, with a second thread for pushes.
    const std::string dir = env.Dir() + "/hanging";
    std::filesystem::create_directories(dir);
    TestDevice device;
    ASSERT_TRUE(RegisterTestDevice(env, dir, "computer-of-hanging", device, reason)) << reason;
    ZelkIceLib::CoordinatorProxyPtr command = new ZelkIceLib::CoordinatorProxy("hanging-command");
    command->Init();
    SignalLog log;
    // Attached before Connect, so that the "Success" signal waited for below cannot be missed.
    log.Attach(command);
    Ice::PropertiesPtr props = DeviceProperties(device);
    // The first push blocks the thread that handles it. Ice's client pool has one thread by
    // default, so the retry would never be dispatched to the callback; the second thread takes it.
    // The property must be in place before Connect, which receives the properties.
    props->setProperty("Ice.ThreadPool.Client.Size", "2");
    Zelk::ZelkEndpoint ep;
    ep.host = env.Host();
    ep.port = env.RouterPort();
    ep.secure = true;
    ASSERT_TRUE(command->Connect(Zelk::ZelkEndpointSeq(1, ep), RouterIdentity(env), CommandContext(device), props));
    ASSERT_TRUE(log.WaitFor("Success"));
    Zelk::LoginRequest login;
    login.deviceRegId = device.deviceRegId;
    login.account = "user006";
    login.password = Md5UpperHex("123456");
    login.corpId = 1001;
    login.reserved = 0;
    const Zelk::LoginResponse signedIn =
        ServiceProxy<Zelk::UserManagerPrx>(command, "Zelk.UserManager.ID")->login(login);
    ASSERT_EQ(signedIn.retCode, 0);
    Glacier2::SessionHelperPtr helper = command->GetCacheSessionHelper();
    // Set only after the login, so the message sent below is the first one this callback sees, and
    // therefore the one it holds.
    IceUtil::Handle<HangingCallback> hanging = new HangingCallback;
    Zelk::DeviceSessionPrx::uncheckedCast(helper->session())
        ->setCallback(Zelk::DeviceCallbackPrx::uncheckedCast(helper->addWithUUID(hanging)));

    auto req = sender->Header<Zelk::SendUserMessageRequest>();
    req.msg = TextMessage(*sender, signedIn.userId, "are you there");
    const Zelk::SendUserMessageResponse sent =
        ServiceProxy<Zelk::P2PMessagePrx>(sender->Command(), "Zelk.P2PMessage.ID")->sendUserMessage(req);
    ASSERT_EQ(sent.retCode, 0);
    // The first push hangs in the client; the server's next try arrives.
    auto arrived = [&] {
        // Counts the records with this message's id. A second record of the same id can only be a
        // further try, as the message is sent once.
        size_t n = 0;
        for (const Zelk::SessionMessage& m : hanging->Messages())
            n += m.msgID == sent.msgID ? 1 : 0;
        return n;
    };
    // The timeout of 300 ms and the pause of 50 ms let the second try come quickly; the 30 seconds
    // only bound a run in which it does not come.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    while (arrived() < 2 && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    EXPECT_GE(arrived(), 2u);
    // Frees the held handler first, so that Exit does not meet a thread that is still waiting in
    // the callback.
    hanging->Release();
    command->Exit();
}

} // namespace
