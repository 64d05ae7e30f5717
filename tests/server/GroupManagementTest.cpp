// Owners, managers and members of the stand-in's groups, through the router:
// handing a group on, dissolving it, naming managers and removing members,
// and who may do each.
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

    static int HandOn(const SignedInUser& by, Zelk::GroupInfo group, int heir)
    {
        auto req = by.Header<Zelk::ModifyGroupInfoRequest>();
        group.creater_id = heir;
        req.group = group;
        return Groups(by)->modifyGroupInfo(req).retCode;
    }

    static int Dissolve(const SignedInUser& by, int gid)
    {
        auto req = by.Header<Zelk::DeleteGroupRequest>();
        req.gid = gid;
        return Groups(by)->deleteGroup(req).retCode;
    }

    static int SetManagers(const SignedInUser& by, int gid, std::vector<int> ids)
    {
        auto req = by.Header<Zelk::SetGroupManagerRequest>();
        req.gid = gid;
        req.memberIds = std::move(ids);
        return Groups(by)->setGroupManager(req).retCode;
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
    auto create = owner->Header<Zelk::CreateGroupRequest>();
    create.group.gname = "交接";
    create.group.type = 0;
    Zelk::GroupMember m{};
    m.member_id = member->UserId();
    create.members = {m};
    Zelk::CreateGroupResponse created = Groups(*owner)->createGroup(create);
    ASSERT_EQ(created.retCode, 0);
    Zelk::GroupInfo group = Info(*owner, created.gid);
    ASSERT_EQ(group.creater_id, owner->UserId());

    struct Case {
        const char* name;
        int code;
        int expected;
    } cases[] = {
        {"a member hands it on", HandOn(*member, group, member->UserId()), 302},
        {"the owner hands it to a non-member", HandOn(*owner, group, outsider->UserId()), 302},
        {"a member dissolves", Dissolve(*member, created.gid), 302},
        {"an outsider dissolves", Dissolve(*outsider, created.gid), 610},
        {"the owner hands it on", HandOn(*owner, group, member->UserId()), 0},
        {"the old owner dissolves", Dissolve(*owner, created.gid), 302},
        {"the new owner dissolves", Dissolve(*member, created.gid), 0},
        {"dissolved twice", Dissolve(*member, created.gid), 611},
    };
    for (const Case& c : cases)
        EXPECT_EQ(c.code, c.expected) << c.name;
    // Nobody belongs to a dissolved group; every member heard of it.
    auto read = owner->Header<Zelk::GetGroupMemberRequest>();
    read.gid = created.gid;
    read.lastUpdate = 0;
    EXPECT_EQ(Groups(*owner)->getGroupMember(read).retCode, 610);
    EXPECT_TRUE(owner->Pushes()->WaitForMessages(1, 20));
}

TEST_F(GroupManagement, OnlyTheOwnerNamesManagersAndManagersRemoveOnlyMembers)
{
    auto owner = SignIn("user013");
    auto manager = SignIn("user014");
    auto member = SignIn("user015");
    auto outsider = SignIn("user016");
    const int gid = Create(*owner, {manager->UserId(), member->UserId(), 10017, 10018});
    ASSERT_GT(gid, 0);

    struct Case {
        const char* name;
        int code;
        int expected;
    } cases[] = {
        {"a member names himself", SetManagers(*member, gid, {member->UserId()}), 302},
        {"the owner names a non-member", SetManagers(*owner, gid, {outsider->UserId()}), 610},
        {"the owner names a member", SetManagers(*owner, gid, {manager->UserId()}), 0},
        {"the manager names another", SetManagers(*manager, gid, {member->UserId()}), 302},
        {"a member removes a member", Remove(*member, gid, 10017), 302},
        {"the manager removes a member", Remove(*manager, gid, 10017), 0},
        {"the manager removes the owner", Remove(*manager, gid, owner->UserId()), 302},
        {"the owner names a second manager", SetManagers(*owner, gid, {member->UserId()}), 0},
        {"a manager removes a manager", Remove(*member, gid, manager->UserId()), 302},
        {"the owner removes a manager", Remove(*owner, gid, manager->UserId()), 0},
    };
    for (const Case& c : cases)
        EXPECT_EQ(c.code, c.expected) << c.name;

    // The member who is a manager now heard of both managers and both
    // removals (created, 2 manager changes, 2 removals).
    EXPECT_TRUE(member->Pushes()->WaitForMessages(5, 20));
    auto read = owner->Header<Zelk::GetGroupMemberRequest>();
    read.gid = gid;
    read.lastUpdate = 0;
    std::map<int, int> roles;
    for (const Zelk::GroupMember& m : Groups(*owner)->getGroupMember(read).memberList)
        if (m.state == 0)
            roles[m.member_id] = m.role;
    EXPECT_EQ(roles, (std::map<int, int>{{owner->UserId(), 0}, {member->UserId(), 2}, {10018, 1}}));
}

// A group made from a department (a member of type 1 names it): its
// present persons join, each with his department; a department the creator
// may not see is refused.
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
    // engineers.
    const Zelk::CreateGroupResponse created = fromDepartment(41);
    ASSERT_EQ(created.retCode, 0);
    auto read = owner->Header<Zelk::GetGroupMemberRequest>();
    read.gid = created.gid;
    read.lastUpdate = 0;
    std::map<int, int> types;
    for (const Zelk::GroupMember& m : Groups(*owner)->getGroupMember(read).memberList)
        types[m.member_id] = m.type;
    EXPECT_EQ(types.size(), 15u);
    EXPECT_EQ(types[owner->UserId()], 0);
    for (const auto& t : types)
        if (t.first != owner->UserId())
            EXPECT_EQ(t.second, 1) << t.first;
}

} // namespace
