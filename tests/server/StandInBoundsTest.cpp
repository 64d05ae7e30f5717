// What no user can make the stand-in do to another, tried through the real
// router: oversized group texts, more groups than a user may have, a busy
// second of session activity, text that is not UTF-8, a flood of messages.
// Each gets its refusal (or its pages) while a bystander's calls go on.
#include "DemoCorp.h"
#include "MessageCommon.h"
#include "MessageLimits.h"
#include "ServiceCommon.h"
#include "StandInClient.h"
#include "StandInEnvironment.h"

#include <ZelkIce/CoordinatorProxy.h>
#include <ZelkSlice/ZelkMessage.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <functional>
#include <map>
#include <memory>
#include <thread>

using namespace ZelkStandIn;

namespace {

const int kGroupCap = 150;
// A department of the demo corporation whose people have no accounts.
const int kServiceCentre = 35;
const int kServiceCentreStaff = 20073;
const int kContactCap = 6;

std::string Repeat(const std::string& piece, size_t times)
{
    std::string out;
    for (size_t i = 0; i < times; ++i)
        out += piece;
    return out;
}

class StandInBounds : public ::testing::Test
{
protected:
    static void SetUpTestSuite()
    {
        ZelkIceLib::IniLogger();
        // Small caps, so that reaching them takes seconds, not minutes.
        s_env = new StandInEnvironment(std::string(), "StandIn.MaxGroupsPerUser=" + std::to_string(kGroupCap) +
                                                          "\nStandIn.MaxContactsPerUser=" +
                                                          std::to_string(kContactCap) +
                                                          "\nStandIn.SendRate=1\nStandIn.SendBurst=5");
        ASSERT_TRUE(s_env->Started()) << s_env->Error();
        ZelkIceLib::SetRouterCaFile(s_env->CaFile());
        s_bystander = SignIn("user090").release();
    }
    static void TearDownTestSuite()
    {
        delete s_bystander;
        s_bystander = nullptr;
        delete s_env;
        s_env = nullptr;
    }
    void SetUp() override { ASSERT_TRUE(s_bystander); }

    static std::unique_ptr<SignedInUser> SignIn(const std::string& account)
    {
        std::string reason;
        std::unique_ptr<SignedInUser> user = SignInAs(*s_env, account, reason);
        if (!user)
            ADD_FAILURE() << account << ": " << reason;
        return user;
    }

    static Zelk::GroupMessagePrx Groups(const SignedInUser& user)
    {
        return ServiceProxy<Zelk::GroupMessagePrx>(user.Command(), "Zelk.GroupMessage.ID");
    }
    static Zelk::MessageSessionPrx Sessions(const SignedInUser& user)
    {
        return ServiceProxy<Zelk::MessageSessionPrx>(user.Command(), "Zelk.MessageSession.ID");
    }

    static Zelk::CreateGroupResponse Create(const SignedInUser& owner, const Zelk::GroupInfo& group,
                                            const std::vector<int>& members = {})
    {
        auto req = owner.Header<Zelk::CreateGroupRequest>();
        req.group = group;
        for (int id : members) {
            Zelk::GroupMember m{};
            m.member_id = id;
            req.members.push_back(m);
        }
        return Groups(owner)->createGroup(req);
    }

    static Zelk::SendUserMessageResponse Send(const SignedInUser& from, int to, const std::string& text)
    {
        auto req = from.Header<Zelk::SendUserMessageRequest>();
        req.msg = TextMessage(from, to, text);
        return ServiceProxy<Zelk::P2PMessagePrx>(from.Command(), "Zelk.P2PMessage.ID")->sendUserMessage(req);
    }

    // Every group of the user, asked as the client asks: from the newest
    // stamp of each answer until nothing newer comes. Each group is counted.
    static std::map<int, int> AllGroups(const SignedInUser& user, int& answers)
    {
        std::map<int, int> seen;
        long long stamp = 0;
        answers = 0;
        for (;;) {
            auto req = user.Header<Zelk::GetUserGroupRequest>();
            req.lastUpdate = stamp;
            Zelk::GetUserGroupResponse resp = Groups(user)->getUserGroup(req);
            if (resp.retCode != 0 || resp.groupList.empty() || ++answers > 50)
                return seen;
            for (const Zelk::GroupInfo& g : resp.groupList) {
                ++seen[g.gid];
                stamp = std::max(stamp, static_cast<long long>(g.s_last_update));
            }
        }
    }

    // The user's ordinary calls all still answer.
    static void IsServed(const SignedInUser& user)
    {
        int answers = 0;
        AllGroups(user, answers);
        EXPECT_GE(answers, 1);
        auto list = user.Header<Zelk::GetSessionListRequest>();
        list.lastTime = 0;
        list.count = kMaxSessionPage;
        EXPECT_EQ(Sessions(user)->getSessionList(list).retCode, 0);
        EXPECT_EQ(Send(user, 10091, "still here").retCode, 0);
    }
    static void BystanderIsServed() { IsServed(*s_bystander); }

    static StandInEnvironment* s_env;
    static SignedInUser* s_bystander;
};

StandInEnvironment* StandInBounds::s_env = nullptr;
SignedInUser* StandInBounds::s_bystander = nullptr;

TEST_F(StandInBounds, GroupTextsOverTheLimitsAreRefusedOnCreateAndModify)
{
    auto owner = SignIn("user041");
    ASSERT_TRUE(owner);
    Zelk::GroupInfo plain{};
    plain.gname = "边界";
    plain.type = 0;
    const Zelk::CreateGroupResponse existing = Create(*owner, plain, {s_bystander->UserId()});
    ASSERT_EQ(existing.retCode, 0);

    struct Case
    {
        const char* name;
        std::function<void(Zelk::GroupInfo&)> change;
        int retCode;
    };
    const Case cases[] = {
        {"a name of 128 characters", [](Zelk::GroupInfo& g) { g.gname = Repeat("群", kMaxGroupNameChars); }, 0},
        {"a name of 129 characters", [](Zelk::GroupInfo& g) { g.gname = Repeat("群", kMaxGroupNameChars + 1); },
         kTooLarge},
        {"a name of 600,000 bytes", [](Zelk::GroupInfo& g) { g.gname.assign(600000, 'n'); }, kTooLarge},
        {"a bulletin of 1024 characters",
         [](Zelk::GroupInfo& g) { g.bulletin = Repeat("公", kMaxGroupTextChars); }, 0},
        {"a bulletin of 1025 characters",
         [](Zelk::GroupInfo& g) { g.bulletin = Repeat("公", kMaxGroupTextChars + 1); }, kTooLarge},
        {"a description of 1025 characters",
         [](Zelk::GroupInfo& g) { g.desc = Repeat("d", kMaxGroupTextChars + 1); }, kTooLarge},
        {"a configuration of 1025 bytes",
         [](Zelk::GroupInfo& g) { g.config.assign(kMaxGroupConfigBytes + 1, 'c'); }, kTooLarge},
        {"a name that is not UTF-8", [](Zelk::GroupInfo& g) { g.gname = "bad \xff name"; }, kBadRequest},
        {"a bulletin with a lone surrogate", [](Zelk::GroupInfo& g) { g.bulletin = "\xed\xa0\x80"; }, kBadRequest},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Each change counts against the owner's send rate (one a second here).
        s_env->Control()->advanceClock(2);
        Zelk::GroupInfo group = plain;
        c.change(group);
        EXPECT_EQ(Create(*owner, group).retCode, c.retCode);
        auto modify = owner->Header<Zelk::ModifyGroupInfoRequest>();
        modify.group = group;
        modify.group.gid = existing.gid;
        EXPECT_EQ(Groups(*owner)->modifyGroupInfo(modify).retCode, c.retCode);
    }
    BystanderIsServed();
}

TEST_F(StandInBounds, AUsersGroupsAreCappedAndHisGroupListComesInPages)
{
    auto owner = SignIn("user042");
    auto third = SignIn("user043");
    // Filled up to his cap: not the suite's bystander, whom the other cases
    // add to groups of theirs.
    auto member = SignIn("user047");
    ASSERT_TRUE(owner && third && member);
    // The largest texts there may be, in every group the member is in:
    // together far over the router's message limit.
    Zelk::GroupInfo big{};
    big.gname = Repeat("群", kMaxGroupNameChars);
    big.bulletin = Repeat("公", kMaxGroupTextChars);
    big.desc = Repeat("述", kMaxGroupTextChars);
    big.config.assign(kMaxGroupConfigBytes, 'c');
    big.type = 0;
    // Made by two owners in turn, each far from his own cap (and in groups of
    // the demo corporation): the refusal that ends the filling is the
    // member's.
    const SignedInUser* owners[] = {owner.get(), third.get()};
    std::map<int, int> made;
    for (int i = 0; made.size() < static_cast<size_t>(kGroupCap); ++i) {
        // Each group made counts against its owner's send rate: the clock
        // moves on so that the cap, not the rate, ends the filling.
        s_env->Control()->advanceClock(1);
        const Zelk::CreateGroupResponse created = Create(*owners[i % 2], big, {member->UserId()});
        if (created.retCode != 0) {
            // The member reached his cap first, with the groups he had.
            EXPECT_EQ(created.retCode, kTooLarge);
            break;
        }
        made[created.gid] = 1;
    }
    ASSERT_GE(made.size(), static_cast<size_t>(kGroupCap) - 5);
    // Whoever is at his cap is refused the next group, made or joined.
    Zelk::GroupInfo small{};
    small.gname = "再来一个";
    s_env->Control()->advanceClock(10);
    EXPECT_EQ(Create(*third, small, {member->UserId()}).retCode, kTooLarge);
    const Zelk::CreateGroupResponse open = Create(*third, small);
    ASSERT_EQ(open.retCode, 0);
    auto add = third->Header<Zelk::AddGroupMemberRequest>();
    add.gid = open.gid;
    Zelk::GroupMember m{};
    m.member_id = member->UserId();
    add.members = {m};
    EXPECT_EQ(Groups(*third)->addGroupMember(add).retCode, kTooLarge);

    // His group list answers in pages, each under the router's limit, and
    // asked as the client asks it brings every group exactly once.
    int answers = 0;
    std::map<int, int> listed = AllGroups(*member, answers);
    EXPECT_GT(answers, 1);
    for (const auto& g : made)
        EXPECT_EQ(listed[g.first], 1) << "group " << g.first;
    IsServed(*member);
    BystanderIsServed();
}

TEST_F(StandInBounds, SessionsOfOneBusySecondAreEachListedOnce)
{
    auto busy = SignIn("user044");
    ASSERT_TRUE(busy);
    const int count = 450;
    const int first = s_env->Control()->seedSessionsAt(busy->UserId(), count, 1700000500);
    ASSERT_GT(first, 0);
    // Paged as the client pages: from the newest activity of each full page.
    std::map<int, int> listed;
    long long lastTime = 0;
    for (int pages = 0; pages < 10; ++pages) {
        auto req = busy->Header<Zelk::GetSessionListRequest>();
        req.lastTime = lastTime;
        req.count = kMaxSessionPage;
        Zelk::GetSessionListResponse resp = Sessions(*busy)->getSessionList(req);
        ASSERT_EQ(resp.retCode, 0);
        for (const Zelk::SessionRecord& r : resp.sessionList) {
            ++listed[r.sessionID];
            lastTime = std::max(lastTime, static_cast<long long>(r.activeTime));
        }
        if (resp.sessionList.size() < static_cast<size_t>(kMaxSessionPage))
            break;
    }
    EXPECT_EQ(listed.size(), static_cast<size_t>(count));
    for (const auto& s : listed)
        EXPECT_EQ(s.second, 1) << "session " << s.first;
    BystanderIsServed();
}

TEST_F(StandInBounds, TextThatIsNotUtf8AndEmptyContentAreRefused)
{
    auto writer = SignIn("user045");
    ASSERT_TRUE(writer);
    struct Case
    {
        const char* name;
        std::function<void(Zelk::SessionMessage&)> change;
        int retCode;
    };
    auto content = [](const std::string& text) {
        return [text](Zelk::SessionMessage& m) { m.content.assign(text.begin(), text.end()); };
    };
    const Case cases[] = {
        {"a broken sequence", content("ok \xc3\x28"), kBadRequest},
        {"an overlong slash", content("\xc0\xaf"), kBadRequest},
        {"a lone surrogate", content("\xed\xa0\x80"), kBadRequest},
        {"past U+10FFFF", content("\xf4\x90\x80\x80"), kBadRequest},
        {"a cut-off character", content("\xe4\xb8"), kBadRequest},
        {"empty content", content(""), kBadRequest},
        {"a notice text that is not UTF-8", [](Zelk::SessionMessage& m) { m.notifyMsg = "\xfe"; }, kBadRequest},
        {"faces and emoji", content("{\"text\":\"你好 😀\"}"), 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        auto req = writer->Header<Zelk::SendUserMessageRequest>();
        req.msg = TextMessage(*writer, s_bystander->UserId(), "hello");
        c.change(req.msg);
        Zelk::SendUserMessageResponse resp =
            ServiceProxy<Zelk::P2PMessagePrx>(writer->Command(), "Zelk.P2PMessage.ID")->sendUserMessage(req);
        EXPECT_EQ(resp.retCode, c.retCode);
        // A group, and the own setting of a session, take no such text either.
        auto group = writer->Header<Zelk::SendGroupMsgRequest>();
        group.msg = req.msg;
        group.msg.receiver = 5001;
        group.msg.sessionType = kGroupChat;
        if (c.retCode != 0) {
            EXPECT_EQ(Groups(*writer)->sendGroupMsg(group).retCode, c.retCode);
        }
    }
    auto setting = writer->Header<Zelk::SetSessionConfigRequest>();
    setting.sessionID = s_env->Control()->oneToOneSession(writer->UserId(), s_bystander->UserId());
    setting.config = "D\xff";
    EXPECT_EQ(Sessions(*writer)->setSessionConfig(setting).retCode, kBadRequest);
    BystanderIsServed();
}

TEST_F(StandInBounds, AFloodIsCutAtTheSendRate)
{
    auto flooder = SignIn("user046");
    ASSERT_TRUE(flooder);
    // A burst of five, then one a second (this server's settings); the
    // sign-in took one, which comes back first.
    s_env->Control()->advanceClock(10);
    for (int i = 0; i < 5; ++i)
        EXPECT_EQ(Send(*flooder, s_bystander->UserId(), "flood").retCode, 0) << i;
    EXPECT_EQ(Send(*flooder, s_bystander->UserId(), "one too many").retCode, kSendingTooFast);
    auto group = flooder->Header<Zelk::SendGroupMsgRequest>();
    group.msg = TextMessage(*flooder, 5001, "and to a group", kGroupChat);
    EXPECT_EQ(Groups(*flooder)->sendGroupMsg(group).retCode, kSendingTooFast);
    BystanderIsServed();
    // The rate refills with time.
    s_env->Control()->advanceClock(2);
    EXPECT_EQ(Send(*flooder, s_bystander->UserId(), "later").retCode, 0);
}

// A broadcast writes a copy into each receiver's inbox: one to the service
// centre's 1,220 people (none of this suite's users) costs its sender as
// many messages as it has hundreds of receivers, more than this server's
// burst of five. It goes on a full bucket; a second one at once, and the
// sender's next message, are refused until the rate has made up the
// difference.
TEST_F(StandInBounds, ABroadcastCostsItsSenderByItsReceivers)
{
    auto sender = SignIn("user003"); // holds the broadcast right
    ASSERT_TRUE(sender);
    auto broadcast = [&](const Zelk::IntSeq& users, const Zelk::IntSeq& departments) {
        auto req = sender->Header<Zelk::SendBroadcastRequest>();
        req.userIds = users;
        req.departmentIds = departments;
        req.msg = TextMessage(*sender, 0, "{\"text\":\"notice\"}", kBroadcast);
        return ServiceProxy<Zelk::BroadcastMessagePrx>(sender->Command(), "Zelk.BroadcastMessage.ID")
            ->sendBroadcast(req)
            .retCode;
    };
    const Zelk::IntSeq few = {kServiceCentreStaff, kServiceCentreStaff + 1};
    const Zelk::IntSeq serviceCentre = {kServiceCentre};

    s_env->Control()->advanceClock(10); // a full bucket again after the sign-in
    EXPECT_EQ(broadcast({}, serviceCentre), 0);
    EXPECT_EQ(broadcast({}, serviceCentre), kSendingTooFast);
    EXPECT_EQ(broadcast(few, {}), kSendingTooFast);
    EXPECT_EQ(Send(*sender, s_bystander->UserId(), "and a message").retCode, kSendingTooFast);
    BystanderIsServed();
    // At most what a broadcast to everybody costs.
    s_env->Control()->advanceClock(BroadcastCost(DemoCorp("", 0).users.size()));
    EXPECT_EQ(broadcast(few, {}), 0);
}

// Each change of a group is an event message stored in its session and
// pushed to every member's devices: making groups, renaming a discussion or
// adding its members counts against the sender's rate like his messages.
TEST_F(StandInBounds, GroupChangesAreCutAtTheSendRate)
{
    auto maker = SignIn("user048");
    auto member = SignIn("user049");
    ASSERT_TRUE(maker && member);
    Zelk::GroupInfo discussion{};
    discussion.gname = "讨论";
    discussion.type = 1;
    const Zelk::CreateGroupResponse created = Create(*maker, discussion, {member->UserId()});
    ASSERT_EQ(created.retCode, 0);

    struct Change
    {
        const char* name;
        const SignedInUser* by;
        std::function<int(int)> make; // the i-th change of its kind
    };
    const Change changes[] = {
        {"groups made", maker.get(),
         [&](int i) {
             Zelk::GroupInfo group{};
             group.gname = "第" + std::to_string(i) + "个";
             return Create(*maker, group).retCode;
         }},
        {"a discussion renamed by a member", member.get(),
         [&](int i) {
             auto modify = member->Header<Zelk::ModifyGroupInfoRequest>();
             modify.group = discussion;
             modify.group.gid = created.gid;
             modify.group.gname = "改名" + std::to_string(i);
             return Groups(*member)->modifyGroupInfo(modify).retCode;
         }},
        {"members added to a discussion by a member", member.get(),
         [&](int i) {
             auto add = member->Header<Zelk::AddGroupMemberRequest>();
             add.gid = created.gid;
             Zelk::GroupMember m{};
             m.member_id = 10060 + i;
             add.members = {m};
             return Groups(*member)->addGroupMember(add).retCode;
         }},
    };
    for (const Change& c : changes) {
        SCOPED_TRACE(c.name);
        // A full burst of five (this server's settings), then no more.
        s_env->Control()->advanceClock(10);
        for (int i = 0; i < 5; ++i)
            EXPECT_EQ(c.make(i), 0) << i;
        EXPECT_EQ(c.make(5), kSendingTooFast);
        EXPECT_EQ(Send(*c.by, s_bystander->UserId(), "and a message").retCode, kSendingTooFast);
    }
    BystanderIsServed();
}

// A recall is an event message stored in the session and pushed to every
// member's devices. A group's owner removes any member's message, however
// old, so he could push the group's whole history out again to all of them:
// each removal (and each recall of an own message) counts against his rate
// like his messages, and a refused one withdraws nothing.
TEST_F(StandInBounds, RecallsAreCutAtTheSendRate)
{
    auto owner = SignIn("user052");
    auto member = SignIn("user053");
    ASSERT_TRUE(owner && member);
    Zelk::GroupInfo group{};
    group.gname = "撤回";
    const Zelk::CreateGroupResponse created = Create(*owner, group, {member->UserId()});
    ASSERT_EQ(created.retCode, 0);
    std::vector<Zelk::SendGroupMsgResponse> sent;
    for (int i = 0; i < 6; ++i) {
        // The member's burst of five, then one more after his rate refilled.
        if (i % 5 == 0)
            s_env->Control()->advanceClock(10);
        auto req = member->Header<Zelk::SendGroupMsgRequest>();
        req.msg = TextMessage(*member, created.gid, "撤回" + std::to_string(i), kGroupChat);
        sent.push_back(Groups(*member)->sendGroupMsg(req));
        ASSERT_EQ(sent.back().retCode, 0) << i;
    }
    auto remove = [&](const Zelk::SendGroupMsgResponse& message) {
        auto req = owner->Header<Zelk::CancelMessageByAdminRequest>();
        req.sessionID = message.sessionID;
        req.msgID = message.msgID;
        req.msgIdx = message.msgIdx;
        return Sessions(*owner)->cancelMessageByAdmin(req).retCode;
    };
    auto stored = [&] { return s_env->Control()->storedMessages(created.sessionID); };
    auto mark = [&](const Zelk::SendGroupMsgResponse& message) {
        for (const Zelk::SessionMessage& m : stored())
            if (m.msgID == message.msgID)
                return m.msgFlag.substr(0, 1);
        return std::string("?");
    };

    // A full burst of five (this server's settings), then no more.
    s_env->Control()->advanceClock(10);
    for (int i = 0; i < 5; ++i)
        EXPECT_EQ(remove(sent[i]), 0) << i;
    const size_t events = stored().size();
    EXPECT_EQ(remove(sent[5]), kSendingTooFast);
    EXPECT_EQ(mark(sent[5]), "");
    EXPECT_EQ(stored().size(), events);
    EXPECT_EQ(Send(*owner, s_bystander->UserId(), "and a message").retCode, kSendingTooFast);
    // The rate refills with time.
    s_env->Control()->advanceClock(2);
    EXPECT_EQ(remove(sent[5]), 0);
    EXPECT_EQ(mark(sent[5]), "D");
    EXPECT_EQ(stored().size(), events + 1);
    BystanderIsServed();
}

// A presence change is pushed to every signed-in device of the
// corporation: it counts against the user's send rate like a message, and a
// refused one is neither kept nor pushed.
TEST_F(StandInBounds, PresenceChangesAreCutAtTheSendRate)
{
    auto changer = SignIn("user050");
    ASSERT_TRUE(changer);
    auto users = [](const SignedInUser& user) {
        return ServiceProxy<Zelk::UserManagerPrx>(user.Command(), "Zelk.UserManager.ID");
    };
    auto set = [&](int presence) {
        auto req = changer->Header<Zelk::SetUserStateRequest>();
        req.state.userID = changer->UserId();
        req.state.pPresence = presence;
        return users(*changer)->setUserState(req).retCode;
    };
    auto shown = [&] {
        auto req = s_bystander->Header<Zelk::GetUserStateRequest>();
        req.userIds = {changer->UserId()};
        const Zelk::GetUserStateResponse resp = users(*s_bystander)->getUserState(req);
        return resp.states.empty() ? -1 : resp.states[0].pPresence;
    };
    const std::string pushed = "UserState:" + std::to_string(changer->UserId()) + ":";
    // Away and busy in turn: a full burst of five (this server's settings).
    s_env->Control()->advanceClock(10);
    for (int i = 0; i < 5; ++i)
        EXPECT_EQ(set(1 + i % 2), 0) << i;
    EXPECT_TRUE(s_bystander->Pushes()->WaitFor(pushed + "2"));
    EXPECT_EQ(set(Zelk::Offline), kSendingTooFast);
    EXPECT_EQ(shown(), 1);
    EXPECT_EQ(Send(*changer, s_bystander->UserId(), "and a message").retCode, kSendingTooFast);
    // The rate refills with time.
    s_env->Control()->advanceClock(2);
    EXPECT_EQ(set(Zelk::Offline), 0);
    EXPECT_EQ(shown(), Zelk::Offline);
    EXPECT_TRUE(s_bystander->Pushes()->WaitFor(pushed + std::to_string(Zelk::Offline)));
    BystanderIsServed();
}

// A sign-in brings the user online to every signed-in device, and its
// logout takes him off again: signing in and out on and on counts against
// the user's send rate like presence changes do. A refused sign-in pushes
// nothing and leaves him signed out. (The rate also refills in real time,
// so the rounds go on until the refusal, which comes after about the burst
// of five on any machine that takes less than a second a round.)
TEST_F(StandInBounds, SignInsAreCutAtTheSendRate)
{
    const std::string account = "user054";
    auto user = SignIn(account);
    ASSERT_TRUE(user);
    auto users = ServiceProxy<Zelk::UserManagerPrx>(user->Command(), "Zelk.UserManager.ID");
    Zelk::ByteSeq ticket = user->Ticket();
    auto logout = [&] {
        auto req = user->Header<Zelk::LogoutRequest>();
        req.loginTicket = ticket;
        return users->logout(req).retCode;
    };
    auto login = [&] {
        Zelk::LoginRequest req;
        req.deviceRegId = user->DeviceRegId();
        req.account = account;
        req.password = Md5UpperHex("123456");
        req.corpId = DemoCorp::kCorpId;
        req.reserved = 0;
        const Zelk::LoginResponse resp = users->login(req);
        if (resp.retCode == 0)
            ticket = resp.loginTicket;
        return resp.retCode;
    };
    const std::string online = "UserState:" + std::to_string(user->UserId()) + ":" + std::to_string(kPresenceOnline);
    auto told = [&] {
        const auto events = s_bystander->Pushes()->Events();
        return static_cast<size_t>(std::count(events.begin(), events.end(), online));
    };
    ASSERT_TRUE(s_bystander->Pushes()->WaitFor(online));
    size_t onlines = told();

    s_env->Control()->advanceClock(10);
    int signIns = 0;
    int refusal = 0;
    for (int round = 0; round < 50 && refusal == 0; ++round) {
        ASSERT_EQ(logout(), 0) << round;
        if ((refusal = login()) == 0)
            ++signIns;
    }
    EXPECT_EQ(refusal, kSendingTooFast);
    EXPECT_GE(signIns, 5) << "the burst";
    onlines += static_cast<size_t>(signIns);
    EXPECT_TRUE(s_bystander->Pushes()->WaitFor(online, kWaitSeconds, onlines));
    EXPECT_EQ(logout(), kLoginRefused) << "not signed in";
    // The rate refills with time.
    s_env->Control()->advanceClock(2);
    EXPECT_EQ(login(), 0);
    EXPECT_TRUE(s_bystander->Pushes()->WaitFor(online, kWaitSeconds, ++onlines));
    EXPECT_EQ(told(), onlines);
    BystanderIsServed();
}

// A password change hashes the old password and the new one, slow by
// design: changing on and on counts against the user's send rate, and a
// change past it is refused before any hashing, changing nothing. (The
// rounds go on until the refusal, the rate refilling meanwhile on a slow
// machine.)
TEST_F(StandInBounds, PasswordChangesAreCutAtTheSendRate)
{
    auto user = SignIn("user056");
    ASSERT_TRUE(user);
    auto users = ServiceProxy<Zelk::UserManagerPrx>(user->Command(), "Zelk.UserManager.ID");
    auto change = [&](const std::string& oldPassword, const std::string& newPassword) {
        auto req = user->Header<Zelk::ModifyPasswordRequest>();
        req.oldPassword = PasswordCipherText(oldPassword);
        req.newPassword = PasswordCipherText(newPassword);
        return users->modifyPassword(req).retCode;
    };
    const std::string passwords[] = {"123456", "second"};
    int current = 0;

    s_env->Control()->advanceClock(10);
    int changes = 0;
    int refusal = 0;
    for (int round = 0; round < 50 && refusal == 0; ++round) {
        if ((refusal = change(passwords[current], passwords[1 - current])) == 0) {
            current = 1 - current;
            ++changes;
        }
    }
    EXPECT_EQ(refusal, kSendingTooFast);
    EXPECT_GE(changes, 5) << "the burst";
    // The rate refills with time; the refused change took nothing.
    s_env->Control()->advanceClock(2);
    EXPECT_EQ(change(passwords[current], "123456"), 0);
    BystanderIsServed();
}

// A device's new command connection carries its user's sign-in over and
// brings him online to every signed-in device again, as a sign-in does:
// connecting on and on counts against his send rate, and a connection past
// it is refused with the rate's code before it brings him anywhere. (As
// above, the rounds go on until the refusal.)
TEST_F(StandInBounds, ReconnectsAreCutAtTheSendRate)
{
    auto user = SignIn("user055");
    ASSERT_TRUE(user);
    const std::string prefix = "UserState:" + std::to_string(user->UserId()) + ":";
    const std::string online = prefix + std::to_string(kPresenceOnline);
    const std::string offline = prefix + std::to_string(Zelk::Offline);
    auto told = [&](const std::string& event) {
        const auto events = s_bystander->Pushes()->Events();
        return static_cast<size_t>(std::count(events.begin(), events.end(), event));
    };
    ASSERT_TRUE(s_bystander->Pushes()->WaitFor(online));
    size_t onlines = told(online);
    size_t offlines = told(offline);

    // The device's connection of the round; its log goes after it.
    std::unique_ptr<SignalLog> log;
    ZelkIceLib::CoordinatorProxyPtr connection;
    auto leave = [&] {
        if (connection)
            connection->Exit();
        else
            user->Exit();
        connection = nullptr;
        log.reset();
        return s_bystander->Pushes()->WaitFor(offline, kWaitSeconds, ++offlines);
    };
    // 0 when the new connection is up, else the code it was refused with.
    auto connect = [&] {
        if (connection)
            connection->Exit();
        log = std::make_unique<SignalLog>();
        connection = new ZelkIceLib::CoordinatorProxy("command-again");
        connection->Init();
        log->Attach(connection);
        Zelk::ZelkEndpoint ep;
        ep.host = s_env->Host();
        ep.port = s_env->RouterPort();
        ep.secure = true;
        if (!connection->Connect(Zelk::ZelkEndpointSeq(1, ep), RouterIdentity(*s_env),
                                 CommandContext(user->Device()), DeviceProperties(user->Device())))
            return -1;
        const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(kWaitSeconds);
        while (std::chrono::steady_clock::now() < end) {
            for (const std::string& event : log->Events()) {
                if (event == "Success")
                    return 0;
                if (event.rfind("Error:", 0) == 0)
                    return std::atoi(event.c_str() + 6);
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
        return -1;
    };

    s_env->Control()->advanceClock(10);
    int reconnects = 0;
    int refusal = 0;
    for (int round = 0; round < 50 && refusal == 0; ++round) {
        ASSERT_TRUE(leave()) << round;
        if ((refusal = connect()) == 0) {
            ++reconnects;
            EXPECT_TRUE(s_bystander->Pushes()->WaitFor(online, kWaitSeconds, ++onlines)) << round;
        }
    }
    EXPECT_EQ(refusal, kSendingTooFast);
    EXPECT_GE(reconnects, 5) << "the burst";
    // Refused, he stays offline to the others.
    EXPECT_EQ(Send(*s_bystander, user->UserId(), "still offline?").retCode, 0);
    EXPECT_EQ(told(online), onlines);
    // The rate refills with time.
    s_env->Control()->advanceClock(2);
    EXPECT_EQ(connect(), 0);
    EXPECT_TRUE(s_bystander->Pushes()->WaitFor(online, kWaitSeconds, ++onlines));
    connection->Exit();
    BystanderIsServed();
}

// A new picture is pushed to everyone who may show it, and each of their
// clients fetches it: a change of the own record counts against the user's
// send rate like a message, and a refused one is neither kept nor pushed.
TEST_F(StandInBounds, OwnRecordChangesAreCutAtTheSendRate)
{
    auto changer = SignIn("user051");
    ASSERT_TRUE(changer);
    // The bystander keeps him as a frequent contact, so is told of his pictures.
    Zelk::Contact contact{};
    contact.contact_id = changer->UserId();
    ASSERT_GT(s_env->Control()->putContact(s_bystander->UserId(), contact), 0);
    auto users = ServiceProxy<Zelk::UserManagerPrx>(changer->Command(), "Zelk.UserManager.ID");
    auto query = changer->Header<Zelk::QueryUserInfoRequest>();
    query.userIds = {changer->UserId()};
    const Zelk::QueryUserInfoResponse own = users->queryUserInfo(query);
    ASSERT_EQ(own.users.size(), 1u);
    auto update = changer->Header<Zelk::UpdateUserInfoRequest>();
    update.user = own.users[0];
    update.detail = own.details[0];
    auto picture = [](int i) { return std::string(31, 'a') + static_cast<char>('0' + i); };
    // The i-th change: the two pictures in turn, each with a new signature.
    auto change = [&](int i) {
        update.user.icon_url = picture(i % 2);
        update.user.signature = "签名" + std::to_string(i);
        return users->updateUserInfo(update).retCode;
    };
    auto kept = [&] {
        const Zelk::QueryUserInfoResponse now = users->queryUserInfo(query);
        return now.users.empty() ? std::string() : now.users[0].icon_url + " " + now.users[0].signature;
    };
    const std::string told = "Notice:USER_INFO_CHANGED";
    const auto toldBefore = s_bystander->Pushes()->Events();
    const size_t before = static_cast<size_t>(std::count(toldBefore.begin(), toldBefore.end(), told));

    // A full burst of five (this server's settings), then no more.
    s_env->Control()->advanceClock(10);
    for (int i = 0; i < 5; ++i)
        EXPECT_EQ(change(i), 0) << i;
    EXPECT_TRUE(s_bystander->Pushes()->WaitFor(told, kWaitSeconds, before + 5));
    EXPECT_EQ(change(5), kSendingTooFast);
    EXPECT_EQ(kept(), picture(0) + " 签名4");
    EXPECT_EQ(Send(*changer, s_bystander->UserId(), "and a message").retCode, kSendingTooFast);
    // The rate refills with time; the refused picture was never told.
    s_env->Control()->advanceClock(2);
    EXPECT_EQ(change(7), 0);
    EXPECT_EQ(kept(), picture(1) + " 签名7");
    EXPECT_TRUE(s_bystander->Pushes()->WaitFor(told, kWaitSeconds, before + 6));
    const auto toldAfter = s_bystander->Pushes()->Events();
    EXPECT_EQ(static_cast<size_t>(std::count(toldAfter.begin(), toldAfter.end(), told)), before + 6);
    BystanderIsServed();
}

// The cap is on the contacts a user keeps, not on those he once kept: over
// months of adding and removing he can always add again, while what his
// full contact list carries stays bounded.
TEST_F(StandInBounds, RemovedContactsNeitherBlockNewOnesNorPileUp)
{
    auto user = SignIn("user047");
    ASSERT_TRUE(user);
    auto contacts = ServiceProxy<Zelk::P2PMessagePrx>(user->Command(), "Zelk.P2PMessage.ID");
    auto add = [&](const Zelk::IntSeq& ids) {
        auto req = user->Header<Zelk::AddContactRequest>();
        req.userIds = ids;
        return contacts->addContact(req).retCode;
    };
    auto remove = [&](const Zelk::IntSeq& ids) {
        auto req = user->Header<Zelk::DelContactRequest>();
        req.userIds = ids;
        return contacts->delContact(req).retCode;
    };
    // The whole list, as a new device gets it: each contact's last state.
    auto listed = [&] {
        auto req = user->Header<Zelk::GetContactRequest>();
        req.lastUpdate = 0;
        std::map<int, int> states;
        for (const Zelk::Contact& c : contacts->getContact(req).contactList)
            states[c.contact_id] = c.state;
        return states;
    };
    const std::map<int, int> start = listed();
    const int kept = static_cast<int>(start.size()); // the demo account's colleagues
    ASSERT_LT(kept, kContactCap);

    // Up to the cap, and no further.
    Zelk::IntSeq room;
    for (int id = 20001; static_cast<int>(room.size()) < kContactCap - kept; ++id)
        room.push_back(id);
    ASSERT_EQ(add(room), 0);
    EXPECT_EQ(add({20950}), kListTooLong);
    // Removed, they leave room for others, round after round.
    for (int round = 1; round <= 4; ++round) {
        SCOPED_TRACE(round);
        ASSERT_EQ(remove(room), 0);
        for (int& id : room)
            id += 100;
        EXPECT_EQ(add(room), 0);
        EXPECT_EQ(add({20950}), kListTooLong);
    }
    // The full list stays within twice the cap, and the latest removals
    // still reach a device that has not caught up.
    const std::map<int, int> states = listed();
    EXPECT_LE(states.size(), static_cast<size_t>(2 * kContactCap));
    int live = 0;
    for (const auto& c : states)
        live += c.second == 0 ? 1 : 0;
    EXPECT_EQ(live, kContactCap);
    for (int id : room)
        EXPECT_EQ(states.count(id - 100) ? states.at(id - 100) : -1, 1) << id - 100;
    BystanderIsServed();
}

} // namespace
