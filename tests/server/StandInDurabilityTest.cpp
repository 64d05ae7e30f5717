// The stand-in keeps what it was told across restarts, stopped in order or
// killed, through the real router: history and indexes, read marks and pins,
// groups, device registrations and sign-ins, stored files; every numbering
// goes on.
#include "MessageLimits.h"
#include "StandInClient.h"
#include "StandInEnvironment.h"

#include <ZelkIce/CoordinatorProxy.h>
#include <ZelkSlice/ZelkMessage.h>
#include <ZelkSlice/ZelkService.h>

#include <gtest/gtest.h>
#include <httplib.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <map>
#include <memory>
#include <mutex>
#include <thread>

using namespace ZelkStandIn;

namespace {

// The tests share one running server, which they restart themselves, so whatever a test stores
// stays there for the tests after it. Each test signs in accounts that the other tests here don't
// use, which keeps the indexes and counts it compares its own; a new test should do the same.
class StandInDurability : public ::testing::Test
{
protected:
    static void SetUpTestSuite()
    {
        ZelkIceLib::IniLogger();
        // The stream below sends as fast as it can: no send rate here.
        s_env = new StandInEnvironment(std::string(), "StandIn.SendRate=0");
        ASSERT_TRUE(s_env->Started()) << s_env->Error();
        // Must follow the check on Started(), because the CA file comes from the environment that
        // has just come up.
        ZelkIceLib::SetRouterCaFile(s_env->CaFile());
    }
    static void TearDownTestSuite()
    {
        delete s_env;
        s_env = nullptr;
    }

    // A failed sign-in is recorded without stopping the test, since gtest's ASSERT macros can't be
    // used in a function that returns a value. The result is then null, so callers assert on
    // HasFailure() before they dereference it.
    static std::unique_ptr<SignedInUser> SignIn(const std::string& account)
    {
        std::string reason;
        std::unique_ptr<SignedInUser> user = SignInAs(*s_env, account, reason);
        if (!user)
            ADD_FAILURE() << account << ": " << reason;
        return user;
    }

    // Needed after each restart, before the user makes another call. A failure is only recorded
    // here, so callers check HasFailure() before going on.
    static void Reconnect(SignedInUser& user)
    {
        std::string reason;
        EXPECT_TRUE(user.Reconnect(*s_env, reason)) << reason;
    }

    // The response goes back unchecked and Ice exceptions pass through. The streaming test relies
    // on both: it skips refused messages by retCode and ends its thread on the exception.
    static Zelk::SendUserMessageResponse SendTo(const SignedInUser& from, int to, const std::string& text)
    {
        auto req = from.Header<Zelk::SendUserMessageRequest>();
        req.msg = TextMessage(from, to, text);
        return ServiceProxy<Zelk::P2PMessagePrx>(from.Command(), "Zelk.P2PMessage.ID")->sendUserMessage(req);
    }

    static Zelk::MessageSessionPrx Sessions(const SignedInUser& user)
    {
        return ServiceProxy<Zelk::MessageSessionPrx>(user.Command(), "Zelk.MessageSession.ID");
    }

    static Zelk::GroupMessagePrx Groups(const SignedInUser& user)
    {
        return ServiceProxy<Zelk::GroupMessagePrx>(user.Command(), "Zelk.GroupMessage.ID");
    }

    // The whole history of a session, through the router, by index.
    static std::map<int, Zelk::SessionMessage> History(const SignedInUser& user, int sessionId, int newest)
    {
        std::map<int, Zelk::SessionMessage> out;
        // Pages are fetched from the newest index downwards, msgIdx being the upper end of each
        // one. If the page size were 100 and newest 250, the requests would start at 250, 150 and
        // 50. A newest of 0 sends no request and gives an empty map. Keying by index means that a
        // message returned twice is held once.
        for (int upTo = newest; upTo >= 1; upTo -= kMaxMessagePage) {
            auto req = user.Header<Zelk::GetSessionMessageRequest>();
            req.sessionID = sessionId;
            req.msgIdx = upTo;
            req.count = kMaxMessagePage;
            for (const Zelk::SessionMessage& m : Sessions(user)->getSessionMessage(req).msgList)
                out[m.msgIndex] = m;
        }
        return out;
    }

    // Static because gtest builds a new fixture object for each test, while the server has to
    // outlive them. The suite's set-up and tear-down own it.
    static StandInEnvironment* s_env;
};

StandInEnvironment* StandInDurability::s_env = nullptr;

// The group is made once, before the loop, so the second round finds it after two restarts. Both
// rounds write to the same peer session: if the first round's three messages get indexes 1, 2 and
// 3, the second round's get 4, 5 and 6.
TEST_F(StandInDurability, EverythingIsStillThereAfterARestartAndNumberingGoesOn)
{
    auto alice = SignIn("user021");
    auto bob = SignIn("user022");
    ASSERT_FALSE(HasFailure());

    auto create = alice->Header<Zelk::CreateGroupRequest>();
    create.group.gname = "留存";
    create.group.bulletin = "重启以后还在";
    create.group.type = 0;
    Zelk::GroupMember member{};
    member.member_id = bob->UserId();
    create.members = {member};
    const Zelk::CreateGroupResponse group = Groups(*alice)->createGroup(create);
    ASSERT_EQ(group.retCode, 0);

    const struct
    {
        const char* name;
        bool kill;
    } restarts[] = {{"stopped in order", false}, {"killed", true}};
    for (const auto& restart : restarts) {
        SCOPED_TRACE(restart.name);
        const Zelk::SendUserMessageResponse first = SendTo(*alice, bob->UserId(), "before the restart");
        const Zelk::SendUserMessageResponse last = SendTo(*alice, bob->UserId(), "and once more");
        ASSERT_EQ(last.retCode, 0);
        auto groupSend = alice->Header<Zelk::SendGroupMsgRequest>();
        groupSend.msg = TextMessage(*alice, group.gid, "to the group", kGroupChat);
        const Zelk::SendGroupMsgResponse inGroup = Groups(*alice)->sendGroupMsg(groupSend);
        ASSERT_EQ(inGroup.retCode, 0);
        // The mark is set on the first of the two messages, so it differs from the newest index.
        // With messages 1 and 2, the record must later show 1 as read and 2 as newest; marking the
        // last one could not tell the two fields apart.
        auto read = bob->Header<Zelk::ReadUserMessageRequest>();
        read.sessionID = first.sessionID;
        read.msgIdx = first.msgIdx;
        ASSERT_EQ(ServiceProxy<Zelk::P2PMessagePrx>(bob->Command(), "Zelk.P2PMessage.ID")->readUserMessage(read).retCode,
                  0);
        auto pin = bob->Header<Zelk::SetTopSessionRequest>();
        pin.sessionID = first.sessionID;
        const long long pinnedAt = Sessions(*bob)->setTopSession(pin).setTopTime;
        // A zero here would make the later comparison of pin times pass without a pin having been
        // kept.
        ASSERT_NE(pinnedAt, 0);

        ASSERT_TRUE(s_env->Restart(restart.kill)) << s_env->Error();
        // The devices are still registered and their users still signed in:
        // a new connection goes on with the tickets they had.
        Reconnect(*alice);
        Reconnect(*bob);
        ASSERT_FALSE(HasFailure());

        std::map<int, Zelk::SessionMessage> kept = History(*bob, last.sessionID, last.msgIdx);
        // Presence is asserted first because operator[] on a map would insert an empty message for
        // a missing index.
        ASSERT_EQ(kept.count(first.msgIdx), 1u);
        ASSERT_EQ(kept.count(last.msgIdx), 1u);
        EXPECT_EQ(kept[first.msgIdx].msgID, first.msgID);
        EXPECT_EQ(kept[last.msgIdx].msgID, last.msgID);
        EXPECT_EQ(kept[last.msgIdx].sendTime, last.sendTime);
        auto info = bob->Header<Zelk::GetSessionInfoRequest>();
        info.sessionIDs = {last.sessionID};
        Zelk::GetSessionInfoResponse record = Sessions(*bob)->getSessionInfo(info);
        ASSERT_EQ(record.sessionList.size(), 1u);
        EXPECT_EQ(record.sessionList[0].userReadIndex, first.msgIdx);
        EXPECT_EQ(record.sessionList[0].maxMessageIndex, last.msgIdx);
        EXPECT_EQ(record.sessionList[0].setTopTime, pinnedAt);

        auto groups = bob->Header<Zelk::GetUserGroupRequest>();
        groups.lastUpdate = 0;
        bool found = false;
        for (const Zelk::GroupInfo& g : Groups(*bob)->getUserGroup(groups).groupList)
            found = found || (g.gid == group.gid && g.bulletin == "重启以后还在");
        EXPECT_TRUE(found);

        // Numbering goes on: the next index of each session, a new id, and
        // the message reaches the peer's new connection.
        const Zelk::SendUserMessageResponse next = SendTo(*alice, bob->UserId(), "after the restart");
        ASSERT_EQ(next.retCode, 0);
        EXPECT_EQ(next.sessionID, last.sessionID);
        EXPECT_EQ(next.msgIdx, last.msgIdx + 1);
        // The group message was the last one sent before the restart, so the comparison covers ids
        // across both kinds of chat. Only growth is required: a gap in the ids is accepted,
        // whereas the indexes must follow on exactly.
        EXPECT_GT(next.msgID, inGroup.msgID);
        // The push is awaited by the new message's id, so one left from before the restart can't
        // satisfy it.
        EXPECT_TRUE(bob->Pushes()->WaitFor("UserMsg:" + std::to_string(next.msgID)));
        // The request built before the restart is sent again unchanged, header included, and must
        // still get an index of its own.
        const Zelk::SendGroupMsgResponse groupNext = Groups(*alice)->sendGroupMsg(groupSend);
        EXPECT_EQ(groupNext.msgIdx, inGroup.msgIdx + 1);
    }
    // The computer is known by its device: registering again keeps the id.
    TestDevice again;
    std::string reason;
    const std::string dir = s_env->Dir() + "/again";
    std::filesystem::create_directories(dir);
    // The name has to be that of the computer bob signed in from, or the registration ids below
    // would not match. The directory is a new one, separate from that sign-in.
    ASSERT_TRUE(RegisterTestDevice(*s_env, dir, "computer-of-user022", again, reason)) << reason;
    EXPECT_EQ(again.registerRetCode, 202);
    EXPECT_EQ(again.deviceRegId, bob->DeviceRegId());
}

// The promise tested is one-sided: a message whose answer arrived must survive the kill, while one
// still in flight may be stored or lost.
TEST_F(StandInDurability, AServerKilledMidStreamLosesNoAnsweredMessage)
{
    auto alice = SignIn("user031");
    auto bob = SignIn("user032");
    ASSERT_FALSE(HasFailure());

    // Guards answered and sessionId while the sender runs. After the join they are read without
    // it.
    std::mutex mutex;
    std::map<int, int> answered; // index -> message id
    int sessionId = 0;
    std::atomic<bool> stop(false);
    std::thread sender([&] {
        for (int i = 0; i < 5000 && !stop; ++i) {
            try {
                const Zelk::SendUserMessageResponse sent = SendTo(*alice, bob->UserId(), "stream " + std::to_string(i));
                if (sent.retCode != 0)
                    continue;
                // Locked only once the answer is in, so the waiting loop below isn't held up by a
                // call to the server.
                std::lock_guard<std::mutex> lock(mutex);
                answered[sent.msgIdx] = sent.msgID;
                sessionId = sent.sessionID;
            } catch (const Ice::Exception&) {
                return; // the server is gone
            }
        }
    });
    auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    // The kill waits for 100 answers so that there is something to lose. The inner scope releases
    // the lock before the sleep, letting the sender record more.
    for (;;) {
        {
            std::lock_guard<std::mutex> lock(mutex);
            if (answered.size() >= 100)
                break;
        }
        ASSERT_LT(std::chrono::steady_clock::now(), deadline);
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    // The result is kept and asserted only after the join, because returning with the thread still
    // joinable would end the process. The join also has to come before Reconnect, as the sender is
    // using alice.
    const bool restarted = s_env->Restart(true);
    stop = true;
    sender.join();
    ASSERT_TRUE(restarted) << s_env->Error();
    Reconnect(*alice);
    Reconnect(*bob);
    ASSERT_FALSE(HasFailure());

    // The server's own count serves as the highest index, which holds because a session is
    // numbered from 1 without gaps. If 102 messages were answered and one more was stored without
    // its answer getting out, newest is 103 and the next message must get 104.
    const int newest = static_cast<int>(s_env->Control()->storedMessages(sessionId).size());
    ASSERT_GE(newest, static_cast<int>(answered.size()));
    std::map<int, Zelk::SessionMessage> kept = History(*bob, sessionId, newest);
    for (const auto& a : answered) {
        ASSERT_EQ(kept.count(a.first), 1u) << "index " << a.first;
        EXPECT_EQ(kept[a.first].msgID, a.second) << "index " << a.first;
    }
    const Zelk::SendUserMessageResponse next = SendTo(*alice, bob->UserId(), "after the kill");
    ASSERT_EQ(next.retCode, 0);
    EXPECT_EQ(next.msgIdx, newest + 1);
}

} // namespace

// The token, the file and the transfer task are all obtained before the kill and used after it.
TEST_F(StandInDurability, StoredFilesAndFileStoreTokensOutliveAKilledServer)
{
    auto alice = SignIn("user023");
    ASSERT_FALSE(HasFailure());
    // Builds the proxy anew at each call, so calls after Reconnect go through the connection alice
    // has then.
    auto transfer = [&] { return ServiceProxy<Zelk::ResourceTransferPrx>(alice->Command(), "Zelk.ResourceTransfer.ID"); };
    auto tokens = alice->Header<Zelk::GetSsoTokenRequest>();
    tokens.domains = {"ZELK_INNER_DOMAIN"};
    const Zelk::GetSsoTokenResponse issued =
        ServiceProxy<Zelk::UserManagerPrx>(alice->Command(), "Zelk.UserManager.ID")->getSsoToken(tokens);
    ASSERT_EQ(issued.tokenList.size(), 1u);
    // Takes what follows the first equals sign: "name=abc" gives "abc". Without one, find()
    // returns npos, adding 1 wraps to 0, and the whole value is used.
    const std::string token = issued.tokenList[0].value.substr(issued.tokenList[0].value.find('=') + 1);

    auto upload = alice->Header<Zelk::DirectUploadRequest>();
    const std::string content = "头像 kept across a restart";
    upload.data.assign(content.begin(), content.end());
    const Zelk::DirectUploadResponse stored = transfer()->directUpload(upload);
    ASSERT_EQ(stored.retCode, 0);
    // This task is deliberately left open, with nothing uploaded, so that the kill interrupts it.
    auto task = alice->Header<Zelk::CreateResUpTaskRequest>();
    task.fileSize = 10;
    const Zelk::CreateResUpTaskResponse before = transfer()->createResUpTask(task);
    ASSERT_EQ(before.retCode, 0);

    ASSERT_TRUE(s_env->Restart(true)) << s_env->Error();
    Reconnect(*alice);
    ASSERT_FALSE(HasFailure());

    auto download = alice->Header<Zelk::DirectDownloadRequest>();
    download.uri = stored.uri;
    const Zelk::DirectDownloadResponse back = transfer()->directDownload(download);
    ASSERT_EQ(back.retCode, 0);
    EXPECT_EQ(std::string(back.data.begin(), back.data.end()), content);
    // The tracker, at its new port, still takes the token and knows the file.
    const std::string tracker = s_env->Value("ZELK_STANDIN_TRACKER");
    // The address has to be read after the restart, as one taken earlier would name the old port.
    httplib::Client client("http://" + tracker);
    const auto answer = client.Post("/v1/download", {{"X-Depot-Token", token}}, "{\"uri\": \"" + stored.uri + "\"}",
                                    "application/json");
    // The result is empty when no HTTP response came back, so it is tested before the status is
    // read.
    ASSERT_TRUE(answer);
    EXPECT_EQ(answer->status, 200) << answer->body;
    // Transfer tasks are numbered on; the one left running is gone.
    const Zelk::CreateResUpTaskResponse after = transfer()->createResUpTask(task);
    ASSERT_EQ(after.retCode, 0);
    // As the new id differs from the old one, the refusal expected below can only concern the
    // interrupted task.
    EXPECT_GT(after.taskId, before.taskId);
    auto end = alice->Header<Zelk::EndResUpTaskRequest>();
    end.taskId = before.taskId;
    EXPECT_NE(transfer()->endResUpTask(end).retCode, 0);
}

namespace {

// The SMS gateway's record and the sender's SMS session with its read mark
// are kept.
TEST_F(StandInDurability, SentSmsAndTheSmsSessionOutliveAKilledServer)
{
    auto carol = SignIn("user004");
    ASSERT_FALSE(HasFailure());
    auto sms = [&] { return ServiceProxy<Zelk::SMSMessagePrx>(carol->Command(), "Zelk.SmsMessage.ID"); };
    auto send = carol->Header<Zelk::SendSmsRequest>();
    send.corpId = 1001;
    // The trailing newline belongs to the content, which is compared byte for byte after the
    // restart.
    const std::string content = "{\"content\":[{\"text\":\"明早九点开会\",\"type\":0}],\"font\":{}}\n";
    send.content.assign(content.begin(), content.end());
    send.phoneNumbers = {"13900000021"};
    ASSERT_EQ(sms()->sendSms(send).retCode, 0);
    // Comparing this count with the one after the restart shows both a lost record and a doubled
    // one. It also makes the last record the message sent here.
    const size_t sent = s_env->Control()->sentSms().size();

    ASSERT_TRUE(s_env->Restart(true)) << s_env->Error();
    Reconnect(*carol);
    ASSERT_FALSE(HasFailure());

    const SentSmsSeq after = s_env->Control()->sentSms();
    ASSERT_EQ(after.size(), sent);
    EXPECT_EQ(std::string(after.back().content.begin(), after.back().content.end()), content);
    EXPECT_EQ(after.back().phoneNumbers, (Zelk::StringSeq{"13900000021"}));

    auto list = carol->Header<Zelk::GetSessionListRequest>();
    list.lastTime = 0;
    list.count = 200;
    int smsSession = 0;
    int newest = 0;
    // Session ids are not known from the send, so the session is found by its type. smsSession
    // stays 0 if none is listed.
    for (const Zelk::SessionRecord& r : Sessions(*carol)->getSessionList(list).sessionList)
        if (r.sessionType == 6) {
            smsSession = r.sessionID;
            newest = r.maxMessageIndex;
        }
    ASSERT_NE(smsSession, 0) << "the SMS session is listed";
    // One SMS was sent, so the newest index is 1. This holds only while no other test sends SMS as
    // this account.
    EXPECT_EQ(newest, 1);
    auto read = carol->Header<Zelk::ReadSmsMessageRequest>();
    read.sessionID = smsSession;
    read.readIndex = newest;
    // Marking happens after the restart, so it also shows that the kept session still accepts
    // changes.
    const Zelk::ReadSmsMessageResponse marked = sms()->readSmsMessage(read);
    EXPECT_EQ(marked.retCode, 0);
    EXPECT_EQ(marked.msgIndex, newest);
}

} // namespace
