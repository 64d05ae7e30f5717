// Owners and members of the stand-in's groups, through the router: handing a
// group on, dissolving it and removing members, and who may do each.
#include "StandInClient.h"
#include "StandInEnvironment.h"

#include <ZelkIce/CoordinatorProxy.h>
#include <ZelkSlice/ZelkMessage.h>

#include <gtest/gtest.h>

#include <filesystem>
#include <map>
#include <memory>

using namespace ZelkStandIn;

namespace {

class GroupManagement : public ::testing::Test
{
protected:
    static void SetUpTestSuite()
    {
        ZelkIceLib::IniLogger();
        s_env = new StandInEnvironment;
        ASSERT_TRUE(s_env->Started()) << s_env->Error();
        ZelkIceLib::SetRouterCaFile(s_env->CaFile());
    }
    static void TearDownTestSuite()
    {
        delete s_env;
        s_env = nullptr;
    }

    std::unique_ptr<SignedInUser> SignIn(const std::string& account)
    {
        std::string dir = s_env->Dir() + "/" + account;
        std::filesystem::create_directories(dir);
        auto user = std::make_unique<SignedInUser>();
        std::string reason;
        if (!user->SignIn(*s_env, dir, account, "computer-of-" + account, reason))
            ADD_FAILURE() << account << ": " << reason;
        return user;
    }

    static Zelk::GroupMessagePrx Groups(const SignedInUser& user)
    {
        return ServiceProxy<Zelk::GroupMessagePrx>(user.Command(), "Zelk.GroupMessage.ID");
    }

    static Zelk::GroupInfo Info(const SignedInUser& user, int gid)
    {
        auto req = user.Header<Zelk::GetGroupInfoRequest>();
        req.gids = {gid};
        Zelk::GetGroupInfoResponse resp = Groups(user)->getGroupInfo(req);
        return resp.groupList.empty() ? Zelk::GroupInfo() : resp.groupList[0];
    }

    // A record sent back with another creator: renames, hands nothing on.
    static int Rewrite(const SignedInUser& by, Zelk::GroupInfo group, int creator)
    {
        auto req = by.Header<Zelk::ModifyGroupInfoRequest>();
        group.creater_id = creator;
        group.gname = "改名";
        req.group = group;
        return Groups(by)->modifyGroupInfo(req).retCode;
    }

    static int Dissolve(const SignedInUser& by, int gid)
    {
        auto req = by.Header<Zelk::DeleteGroupRequest>();
        req.gid = gid;
        return Groups(by)->deleteGroup(req).retCode;
    }

    // The owner change: the one id named takes the group over.
    static int HandOn(const SignedInUser& by, int gid, std::vector<int> ids)
    {
        auto req = by.Header<Zelk::SetGroupManagerRequest>();
        req.gid = gid;
        req.memberIds = std::move(ids);
        return Groups(by)->setGroupManager(req).retCode;
    }

    // The active members' roles, as the server answers them.
    static std::map<int, int> Roles(const SignedInUser& reader, int gid)
    {
        auto read = reader.Header<Zelk::GetGroupMemberRequest>();
        read.gid = gid;
        read.lastUpdate = 0;
        std::map<int, int> roles;
        for (const Zelk::GroupMember& m : Groups(reader)->getGroupMember(read).memberList)
            if (m.state == 0)
                roles[m.member_id] = m.role;
        return roles;
    }

    static int Remove(const SignedInUser& by, int gid, int memberId)
    {
        auto req = by.Header<Zelk::DeleteGroupMemberRequest>();
        req.gid = gid;
        Zelk::GroupMember m{};
        m.member_id = memberId;
        req.members = {m};
        return Groups(by)->deleteGroupMember(req).retCode;
    }

    static int Create(const SignedInUser& owner, const std::vector<int>& memberIds)
    {
        auto create = owner.Header<Zelk::CreateGroupRequest>();
        create.group.gname = "权限";
        create.group.type = 0;
        for (int id : memberIds) {
            Zelk::GroupMember m{};
            m.member_id = id;
            create.members.push_back(m);
        }
        Zelk::CreateGroupResponse created = Groups(owner)->createGroup(create);
        return created.retCode == 0 ? created.gid : 0;
    }

    static StandInEnvironment* s_env;
};

StandInEnvironment* GroupManagement::s_env = nullptr;

TEST_F(GroupManagement, OnlyTheOwnerHandsOnOrDissolves)
{
    auto owner = SignIn("user010");
    auto member = SignIn("user011");
    auto outsider = SignIn("user012");
    const int gid = Create(*owner, {member->UserId(), 10019});
    ASSERT_GT(gid, 0);
    const Zelk::GroupInfo group = Info(*owner, gid);
    ASSERT_EQ(group.creater_id, owner->UserId());
    const int o = owner->UserId();
    const int m = member->UserId();

    struct Case {
        const char* name;
        int code;
        int expected;
    } cases[] = {
        {"a member takes it over", HandOn(*member, gid, {m}), 302},
        {"the owner hands it to a non-member", HandOn(*owner, gid, {outsider->UserId()}), 610},
        {"the owner names two heirs", HandOn(*owner, gid, {m, 10019}), 3101},
        {"the owner names nobody", HandOn(*owner, gid, {}), 3101},
        {"the owner hands it to himself", HandOn(*owner, gid, {o}), 0},
        {"a record sent back with the member as creator", Rewrite(*owner, group, m), 0},
        {"a member dissolves", Dissolve(*member, gid), 302},
        {"an outsider dissolves", Dissolve(*outsider, gid), 610},
    };
    for (const Case& c : cases)
        EXPECT_EQ(c.code, c.expected) << c.name;
    // Neither of the last two moved the group.
    EXPECT_EQ(Info(*owner, gid).creater_id, o);
    EXPECT_EQ(Info(*owner, gid).gname, "改名");
    EXPECT_EQ(Roles(*owner, gid), (std::map<int, int>{{o, 0}, {m, 1}, {10019, 1}}));

    // The hand-over: one owner, the creator's record follows, everybody (the
    // acting device too) hears it as the group's administrator change.
    const size_t heard = owner->Pushes()->Messages().size();
    ASSERT_EQ(HandOn(*owner, gid, {m}), 0);
    EXPECT_EQ(Roles(*member, gid), (std::map<int, int>{{o, 1}, {m, 0}, {10019, 1}}));
    EXPECT_EQ(Info(*member, gid).creater_id, m);
    // Pushes of the refused cases above may still be on their way: the
    // change is the first administrator event after them.
    Zelk::SessionMessage change;
    std::string content;
    for (size_t count = heard + 1; content.empty() && owner->Pushes()->WaitForMessages(count, 20); ++count) {
        const std::vector<Zelk::SessionMessage> pushed = owner->Pushes()->Messages();
        const std::string text(pushed[count - 1].content.begin(), pushed[count - 1].content.end());
        if (text.find("\"event\":\"AdminChange\"") != std::string::npos) {
            change = pushed[count - 1];
            content = text;
        }
    }
    EXPECT_NE(content.find("\"event\":\"AdminChange\""), std::string::npos) << content;
    EXPECT_NE(content.find("\"id\":" + std::to_string(m) + ","), std::string::npos) << content;
    EXPECT_EQ(change.sender, o);

    struct Case after[] = {
        {"the old owner dissolves", Dissolve(*owner, gid), 302},
        {"the old owner takes it back", HandOn(*owner, gid, {o}), 302},
        {"the new owner dissolves", Dissolve(*member, gid), 0},
        {"dissolved twice", Dissolve(*member, gid), 611},
    };
    for (const Case& c : after)
        EXPECT_EQ(c.code, c.expected) << c.name;
    // Nobody belongs to a dissolved group; every member heard of it.
    auto read = owner->Header<Zelk::GetGroupMemberRequest>();
    read.gid = gid;
    read.lastUpdate = 0;
    EXPECT_EQ(Groups(*owner)->getGroupMember(read).retCode, 610);
    EXPECT_TRUE(owner->Pushes()->WaitForMessages(heard + 2, 20));
}

TEST_F(GroupManagement, TheOwnerRemovesMembersAndMembersRemoveNobody)
{
    auto owner = SignIn("user013");
    auto heir = SignIn("user014");
    auto member = SignIn("user015");
    const int gid = Create(*owner, {heir->UserId(), member->UserId(), 10017, 10018});
    ASSERT_GT(gid, 0);

    struct Case {
        const char* name;
        int code;
        int expected;
    } cases[] = {
        {"a member removes a member", Remove(*member, gid, 10017), 302},
        {"the owner removes a member", Remove(*owner, gid, 10017), 0},
        {"the owner hands the group on", HandOn(*owner, gid, {heir->UserId()}), 0},
        {"the old owner removes a member", Remove(*owner, gid, 10018), 302},
        {"the new owner removes the old one", Remove(*heir, gid, owner->UserId()), 0},
        {"the new owner removes himself", Remove(*heir, gid, heir->UserId()), 302},
    };
    for (const Case& c : cases)
        EXPECT_EQ(c.code, c.expected) << c.name;

    // The member heard of all of it (created, a removal, the hand-over, a
    // removal); so did the owner's own device, and the removed owner.
    EXPECT_TRUE(member->Pushes()->WaitForMessages(4, 20));
    EXPECT_TRUE(heir->Pushes()->WaitForMessages(4, 20));
    EXPECT_TRUE(owner->Pushes()->WaitForMessages(4, 20));
    EXPECT_EQ(Roles(*heir, gid), (std::map<int, int>{{heir->UserId(), 0}, {member->UserId(), 1}, {10018, 1}}));
}

// A group made from a department (a member of type 1 names it): its
// present persons join, each as a person with the directory's sex; a
// department the creator may not see is refused.
TEST_F(GroupManagement, AGroupMadeFromADepartmentTakesItsPersons)
{
    auto owner = SignIn("user010");
    auto fromDepartment = [&](int did) {
        auto create = owner->Header<Zelk::CreateGroupRequest>();
        create.group.gname = "部门群";
        create.group.type = 0;
        Zelk::GroupMember department{};
        department.member_id = did;
        department.type = 1;
        department.role = 1;
        create.members = {department};
        return Groups(*owner)->createGroup(create);
    };
    // The board's office is seen only by the board's accounts.
    EXPECT_EQ(fromDepartment(44).retCode, 611);

    // The project group: twelve accounts (the creator among them) and three
    // engineers; 42, elsewhere in the tree, stands for it.
    for (int did : {41, 42}) {
        SCOPED_TRACE("department " + std::to_string(did));
        const Zelk::CreateGroupResponse created = fromDepartment(did);
        ASSERT_EQ(created.retCode, 0);
        auto read = owner->Header<Zelk::GetGroupMemberRequest>();
        read.gid = created.gid;
        read.lastUpdate = 0;
        std::map<int, int> types;
        std::map<int, int> sexes;
        for (const Zelk::GroupMember& m : Groups(*owner)->getGroupMember(read).memberList) {
            types[m.member_id] = m.type;
            sexes[m.member_id] = m.sex;
        }
        EXPECT_EQ(types.size(), 15u);
        for (const auto& t : types)
            EXPECT_EQ(t.second, 0) << t.first;
        // The demo's accounts alternate: user010 (10010) a man, user011 a woman.
        EXPECT_EQ(sexes[owner->UserId()], 0);
        auto person = owner->Header<Zelk::GetGroupPersonRequest>();
        person.gid = created.gid;
        person.lastUpdate = 0;
        for (const Zelk::GroupMemberEx& p : Groups(*owner)->getGroupPerson(person).personList)
            EXPECT_EQ(sexes[p.member_id], p.sex) << p.member_id;
    }
}

// A member taken out of a group (removed here, everybody when it is
// dissolved) keeps the group's name as it stands and the event that took him
// out as its last message; no message that came after is his. Somebody who never belonged to it
// learns only that he is outside.
TEST_F(GroupManagement, AFormerMemberKeepsTheNameAndHisLastEvent)
{
    auto owner = SignIn("user017");
    auto removed = SignIn("user018");
    auto stays = SignIn("user019");
    auto outsider = SignIn("user020");
    const int gid = Create(*owner, {removed->UserId(), stays->UserId()});
    ASSERT_GT(gid, 0);
    const int session = Info(*owner, gid).session_id;
    auto sessions = [](const SignedInUser& user) {
        return ServiceProxy<Zelk::MessageSessionPrx>(user.Command(), "Zelk.MessageSession.ID");
    };
    auto record = [&](const SignedInUser& user) {
        auto req = user.Header<Zelk::GetSessionInfoRequest>();
        req.sessionIDs = {session};
        const Zelk::GetSessionInfoResponse resp = sessions(user)->getSessionInfo(req);
        return resp.sessionList.empty() ? Zelk::SessionRecord() : resp.sessionList[0];
    };
    auto read = [&](const SignedInUser& user, int index) {
        auto req = user.Header<Zelk::ReadGroupMessageRequest>();
        req.sessionID = session;
        req.msgIdx = index;
        return Groups(user)->readGroupMessage(req).retCode;
    };
    auto event = [](const Zelk::SessionRecord& r) {
        const std::string text(r.lastMessage.begin(), r.lastMessage.end());
        return text.find("\"event\":\"DelMember\"") != std::string::npos   ? std::string("DelMember")
               : text.find("\"event\":\"DelGroup\"") != std::string::npos ? std::string("DelGroup")
                                                                              : text;
    };
    ASSERT_EQ(read(*removed, 1), 0);
    ASSERT_EQ(read(*stays, 1), 0);
    ASSERT_EQ(Remove(*owner, gid, removed->UserId()), 0);
    const int removedAt = record(*owner).maxMessageIndex;
    ASSERT_EQ(Rewrite(*owner, Info(*owner, gid), owner->UserId()), 0); // a rename after he left
    ASSERT_EQ(Dissolve(*owner, gid), 0);
    const int dissolvedAt = record(*owner).maxMessageIndex;
    ASSERT_GT(dissolvedAt, removedAt + 1);

    const Zelk::SessionRecord gone = record(*removed);
    EXPECT_EQ(gone.memberState, 1);
    EXPECT_EQ(gone.typeName, "改名");
    EXPECT_EQ(gone.maxMessageIndex, removedAt);
    EXPECT_EQ(event(gone), "DelMember");

    const Zelk::SessionRecord dissolved = record(*stays);
    EXPECT_EQ(dissolved.memberState, 1);
    EXPECT_EQ(dissolved.typeName, "改名");
    EXPECT_EQ(dissolved.maxMessageIndex, dissolvedAt);
    EXPECT_EQ(event(dissolved), "DelGroup");

    const Zelk::SessionRecord stranger = record(*outsider);
    EXPECT_EQ(stranger.memberState, 1);
    EXPECT_TRUE(stranger.typeName.empty());
    EXPECT_EQ(stranger.maxMessageIndex, 0);
    EXPECT_TRUE(stranger.lastMessage.empty());
}

// A dissolved group's session is its former members' alone: somebody who was
// never in it cannot reach it with a setting (session ids are small numbers,
// easily guessed), and his session list and records never name it. Those
// who were in it learn from their next group list that it is dissolved.
TEST_F(GroupManagement, ADissolvedGroupIsNamedToItsFormerMembersOnly)
{
    auto owner = SignIn("user050");
    auto member = SignIn("user051");
    auto outsider = SignIn("user056");
    auto create = owner->Header<Zelk::CreateGroupRequest>();
    create.group.gname = "secret board group";
    create.group.type = 0;
    Zelk::GroupMember m{};
    m.member_id = member->UserId();
    create.members = {m};
    const Zelk::CreateGroupResponse made = Groups(*owner)->createGroup(create);
    ASSERT_EQ(made.retCode, 0);
    const int session = Info(*owner, made.gid).session_id;
    for (int i = 0; i < 3; ++i) {
        auto send = owner->Header<Zelk::SendGroupMsgRequest>();
        send.msg = TextMessage(*owner, made.gid, "{\"text\":\"board\"}", 1);
        ASSERT_EQ(Groups(*owner)->sendGroupMsg(send).retCode, 0);
    }
    auto read = member->Header<Zelk::ReadGroupMessageRequest>();
    read.sessionID = session;
    read.msgIdx = 100;
    ASSERT_EQ(Groups(*member)->readGroupMessage(read).retCode, 0);
    ASSERT_EQ(Dissolve(*owner, made.gid), 0);

    auto sessions = [](const SignedInUser& user) {
        return ServiceProxy<Zelk::MessageSessionPrx>(user.Command(), "Zelk.MessageSession.ID");
    };
    auto setting = [&](const SignedInUser& user) {
        auto req = user.Header<Zelk::SetSessionConfigRequest>();
        req.sessionID = session;
        req.configType = 0;
        req.configValue = 0;
        req.config = "D";
        return sessions(user)->setSessionConfig(req).retCode;
    };
    auto listed = [&](const SignedInUser& user) -> Zelk::SessionRecord {
        auto req = user.Header<Zelk::GetSessionListRequest>();
        req.lastTime = 0;
        req.count = 200;
        for (const Zelk::SessionRecord& r : sessions(user)->getSessionList(req).sessionList)
            if (r.sessionID == session)
                return r;
        return Zelk::SessionRecord();
    };
    auto record = [&](const SignedInUser& user) {
        auto req = user.Header<Zelk::GetSessionInfoRequest>();
        req.sessionIDs = {session};
        const Zelk::GetSessionInfoResponse resp = sessions(user)->getSessionInfo(req);
        return resp.sessionList.empty() ? Zelk::SessionRecord() : resp.sessionList[0];
    };
    auto dissolvedInGroupList = [&](const SignedInUser& user) {
        auto req = user.Header<Zelk::GetUserGroupRequest>();
        req.lastUpdate = 0;
        for (const Zelk::GroupInfo& g : Groups(user)->getUserGroup(req).groupList)
            if (g.gid == made.gid)
                return g.state != 0;
        return false;
    };

    EXPECT_EQ(setting(*outsider), 610);
    EXPECT_EQ(listed(*outsider).sessionID, 0);
    const Zelk::SessionRecord stranger = record(*outsider);
    EXPECT_EQ(stranger.memberState, 1);
    EXPECT_TRUE(stranger.typeName.empty());
    EXPECT_EQ(stranger.maxMessageIndex, 0);
    EXPECT_TRUE(stranger.lastMessage.empty());
    EXPECT_FALSE(dissolvedInGroupList(*outsider));

    // The member keeps its name, and may still take it out of his list.
    const Zelk::SessionRecord former = record(*member);
    EXPECT_EQ(former.memberState, 1);
    EXPECT_EQ(former.typeName, "secret board group");
    EXPECT_GT(former.maxMessageIndex, 3);
    EXPECT_TRUE(dissolvedInGroupList(*member));
    EXPECT_TRUE(dissolvedInGroupList(*owner));
    EXPECT_EQ(setting(*member), 0);
    EXPECT_EQ(listed(*member).userConfig, "D");
}

} // namespace

// A removal may name a member more than once (or as often as a request
// holds ids): he leaves once, and the event that tells the members names
// him once, however often he was named.
TEST_F(GroupManagement, AMemberNamedOverAndOverIsRemovedOnce)
{
    auto owner = SignIn("user021");
    const int gone = 10022;
    const int stays = 10023;
    const int gid = Create(*owner, {gone, stays});
    ASSERT_GT(gid, 0);
    auto req = owner->Header<Zelk::DeleteGroupMemberRequest>();
    req.gid = gid;
    Zelk::GroupMember m{};
    m.member_id = gone;
    req.members.assign(3, m);
    m.member_id = 99999; // nobody
    req.members.push_back(m);
    ASSERT_EQ(Groups(*owner)->deleteGroupMember(req).retCode, 0);

    auto info = owner->Header<Zelk::GetSessionInfoRequest>();
    info.sessionIDs = {Info(*owner, gid).session_id};
    const Zelk::GetSessionInfoResponse resp =
        ServiceProxy<Zelk::MessageSessionPrx>(owner->Command(), "Zelk.MessageSession.ID")->getSessionInfo(info);
    ASSERT_EQ(resp.sessionList.size(), 1u);
    const std::string event(resp.sessionList[0].lastMessage.begin(), resp.sessionList[0].lastMessage.end());
    ASSERT_NE(event.find("\"event\":\"DelMember\""), std::string::npos) << event;
    size_t named = 0;
    const std::string id = "\"id\":" + std::to_string(gone);
    for (size_t at = event.find(id); at != std::string::npos; at = event.find(id, at + 1))
        ++named;
    EXPECT_EQ(named, 1u) << event;
    EXPECT_EQ(Roles(*owner, gid), (std::map<int, int>{{owner->UserId(), 0}, {stays, 1}}));
}

// A discussion is everybody's: each member renames it and adds members;
// removing them stays its creator's. In a group both are the owner's.
TEST_F(GroupManagement, EveryMemberOfADiscussionRenamesItAddsMembersAndMayLeaveIt)
{
    auto creator = SignIn("user025");
    auto member = SignIn("user026");
    ASSERT_TRUE(creator && member);
    auto make = [&](int type) {
        auto create = creator->Header<Zelk::CreateGroupRequest>();
        create.group.gname = "讨论";
        create.group.type = type;
        Zelk::GroupMember m{};
        m.member_id = member->UserId();
        create.members = {m};
        const Zelk::CreateGroupResponse created = Groups(*creator)->createGroup(create);
        return created.retCode == 0 ? created.gid : 0;
    };
    auto add = [&](int gid, int id) {
        auto req = member->Header<Zelk::AddGroupMemberRequest>();
        req.gid = gid;
        Zelk::GroupMember m{};
        m.member_id = id;
        req.members = {m};
        return Groups(*member)->addGroupMember(req).retCode;
    };
    const int discussion = make(1);
    const int group = make(0);
    ASSERT_GT(discussion, 0);
    ASSERT_GT(group, 0);
    const int c = creator->UserId();

    struct Case {
        const char* name;
        int code;
        int expected;
    } cases[] = {
        {"a member renames the discussion", Rewrite(*member, Info(*member, discussion), c), 0},
        {"a member adds to the discussion", add(discussion, 10027), 0},
        {"a member removes from the discussion", Remove(*member, discussion, 10027), 302},
        {"a member renames the group", Rewrite(*member, Info(*member, group), c), 302},
        {"a member adds to the group", add(group, 10027), 302},
    };
    for (const Case& k : cases)
        EXPECT_EQ(k.code, k.expected) << k.name;
    EXPECT_EQ(Info(*creator, discussion).gname, "改名");
    EXPECT_EQ(Info(*creator, discussion).creater_id, c);
    EXPECT_EQ(Roles(*creator, discussion), (std::map<int, int>{{c, 0}, {member->UserId(), 1}, {10027, 1}}));
    EXPECT_EQ(Info(*creator, group).gname, "讨论");
    EXPECT_EQ(Roles(*creator, group), (std::map<int, int>{{c, 0}, {member->UserId(), 1}}));

    // The group's owner hands it on or dissolves it; the discussion's
    // creator, who can do neither, leaves it.
    auto quit = [&](int gid) {
        auto req = creator->Header<Zelk::UserQuitGroupRequest>();
        req.gid = gid;
        return Groups(*creator)->userQuitGroup(req).retCode;
    };
    EXPECT_EQ(quit(group), 302);
    EXPECT_EQ(quit(discussion), 0);
    EXPECT_EQ(Roles(*member, discussion), (std::map<int, int>{{member->UserId(), 1}, {10027, 1}}));
    EXPECT_EQ(Roles(*creator, group), (std::map<int, int>{{c, 0}, {member->UserId(), 1}}));
}
