// A group's member list as a signed-in client asks for it, through the real
// router to the stand-in server of a large corporation: a group whose owner
// added and removed people round after round keeps everybody who left, more
// rows than one answer holds, so the server answers in pages, oldest change
// first. The client asks on from the newest stamp it got until nothing is
// newer, and a member added late sees who is in the group now.
#include "ZelkUIGroup.h"
#include "ZelkUIRoster.h"
#include "login/LoginCookie.h"

#include "ChainTestSupport.h"
#include "LoginTestSupport.h"
#include "StandInClient.h"
#include "StandInContextSignIn.h"
#include "StandInEnvironment.h"
#include "ZelkLoginDB.h"
#include "ZelkRosterDB.h"
#include "ZelkShareData.h"

#include <ZelkIce/CoordinatorProxy.h>

#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <vector>

using namespace Zelk;
using namespace ZelkTest;

namespace {

ZelkIceLib::CoordinatorProxyPtr Command() { return ZelkIceLib::GetSingleCommandCoordinatorPrx(); }

class GroupMemberPagesStandInTest : public ::testing::Test {
protected:
    static void SetUpTestSuite()
    {
        ZelkIceLib::IniLogger();
        // The large corporation's staff (ids from 120001) to come and go;
        // many changes in a row by one owner: the send rate is not what is
        // tried here.
        s_env = new ZelkStandIn::StandInEnvironment("", "StandIn.CorpPeople=50000\nStandIn.SendRate=0");
        ASSERT_TRUE(s_env->Started()) << s_env->Error();
        ZelkIceLib::SetRouterCaFile(s_env->CaFile());
        Command()->Init();
    }
    static void TearDownTestSuite()
    {
        delete s_env;
        s_env = nullptr;
    }

    void SetUp() override
    {
        ASSERT_TRUE(s_env && s_env->Started());
        ASSERT_TRUE(m_login.OpenDB(Quarn::WideToUtf8(m_share.GetLoginDbPath()).c_str()));
        m_context = new LoginUnities(&m_share, &m_login, PasswordCipherSettings::Defaults());
        LoginUnities::SetInstanceForTesting(m_context);
        ASSERT_TRUE(m_store.OpenDB((m_dir.path().toStdString() + "/roster.db").c_str()));
        m_roster = new ZelkRoster(&m_store, &m_share);
        m_group = new ZelkGroup(&m_store, &m_share);
        ZelkRoster::SetInstanceForTesting(m_roster);
        ZelkGroup::SetInstanceForTesting(m_group);
    }

    void TearDown() override
    {
        zelktest::Pump(5);
        m_me.reset();
        m_others.clear();
        ZelkRoster::SetInstanceForTesting(nullptr);
        ZelkGroup::SetInstanceForTesting(nullptr);
        LoginUnities::SetInstanceForTesting(nullptr);
    }

    ZelkStandIn::SignedInUser& SignInOther(const std::string& account)
    {
        const std::string dir = s_env->Dir() + "/other-" + account;
        std::filesystem::create_directories(dir);
        m_others.emplace_back(new ZelkStandIn::SignedInUser);
        std::string reason;
        EXPECT_TRUE(m_others.back()->SignIn(*s_env, dir, account, "other-of-" + account, reason)) << reason;
        return *m_others.back();
    }

    static GroupMessagePrx Groups(const ZelkStandIn::SignedInUser& user)
    {
        return ZelkStandIn::ServiceProxy<GroupMessagePrx>(user.Command(), "Zelk.GroupMessage.ID");
    }

    static GroupMemberSeq People(int first, int count)
    {
        GroupMemberSeq people(static_cast<size_t>(count));
        for (int i = 0; i < count; ++i)
            people[static_cast<size_t>(i)].member_id = first + i;
        return people;
    }

    static ZelkStandIn::StandInEnvironment* s_env;
    ScopedDataRoot m_root;
    Quarn::CZelkShareData m_share;
    Quarn::CZelkLoginDB m_login;
    LoginUnitiesPtr m_context;
    QTemporaryDir m_dir;
    Quarn::ZelkRosterDB m_store;
    ZelkRosterPtr m_roster;
    ZelkGroupPtr m_group;
    std::unique_ptr<ZelkStandIn::SignedInUser> m_me;
    std::vector<std::unique_ptr<ZelkStandIn::SignedInUser>> m_others;
};

ZelkStandIn::StandInEnvironment* GroupMemberPagesStandInTest::s_env = nullptr;

} // namespace

TEST_F(GroupMemberPagesStandInTest, AMemberAddedToAGroupOfManyComingsAndGoingsSeesWhoIsInItNow)
{
    SignInContext(*s_env, "user011", m_me, m_share, *m_context);
    ASSERT_FALSE(HasFatalFailure());
    ZelkStandIn::SignedInUser& owner = SignInOther("user010");
    ZelkStandIn::SignedInUser& colleague = SignInOther("user012");

    auto create = owner.Header<CreateGroupRequest>();
    create.group.gname = "来来往往";
    create.group.type = 0;
    create.members = People(colleague.UserId(), 1);
    const CreateGroupResponse created = Groups(owner)->createGroup(create);
    ASSERT_EQ(created.retCode, 0);
    const int gid = created.gid;

    // Rounds of people who join and leave: about 12,000 rows of those who
    // left, more than one answer of the server holds.
    const int kPerRound = 198;
    const int kRounds = 60;
    for (int round = 0; round < kRounds; ++round) {
        auto add = owner.Header<AddGroupMemberRequest>();
        add.gid = gid;
        add.members = People(120001 + round * kPerRound, kPerRound);
        ASSERT_EQ(Groups(owner)->addGroupMember(add).retCode, 0) << round;
        auto remove = owner.Header<DeleteGroupMemberRequest>();
        remove.gid = gid;
        remove.members = add.members;
        ASSERT_EQ(Groups(owner)->deleteGroupMember(remove).retCode, 0) << round;
    }
    // The client's user joins now, and one more colleague after him.
    for (int id : {m_me->UserId(), 140001}) {
        auto add = owner.Header<AddGroupMemberRequest>();
        add.gid = gid;
        add.members = People(id, 1);
        ASSERT_EQ(Groups(owner)->addGroupMember(add).retCode, 0) << id;
    }

    // Asked as an AddMember event of the group makes the client ask; each
    // page is told once it is stored.
    struct Told : sigslot::has_slots<sigslot::multi_threaded_local> {
        // Slots may run on other threads: leave the signals before the members go.
        ~Told() override { disconnect_all(); }
        void Members(int, const GroupMemberSeq& members, const std::string&)
        {
            std::lock_guard<std::mutex> lock(mutex);
            last = members;
        }
        std::mutex mutex;
        GroupMemberSeq last;
    } told;
    m_group->SignalGroupMember.connect(&told, &Told::Members);
    const auto newestCame = [&told] {
        std::lock_guard<std::mutex> lock(told.mutex);
        return std::any_of(told.last.begin(), told.last.end(),
                           [](const GroupMember& m) { return m.member_id == 140001 && m.state == 0; });
    };
    ASSERT_TRUE(m_group->ReqGetGroupMember(gid, 0));
    EXPECT_TRUE(WaitUntil(newestCame)) << "the newest member never came";
    m_group->SignalGroupMember.disconnect(&told);
    GroupMemberSeq stored;
    ASSERT_TRUE(m_group->GetGroupMemberList(gid, stored));
    std::set<int> active;
    std::set<int> left;
    for (const GroupMember& m : stored)
        (m.state == 0 ? active : left).insert(m.member_id);
    EXPECT_EQ(active, (std::set<int>{owner.UserId(), colleague.UserId(), m_me->UserId(), 140001}));
    EXPECT_EQ(left.size(), static_cast<size_t>(kPerRound * kRounds));
    EXPECT_TRUE(left.count(120001));
    EXPECT_TRUE(left.count(120000 + kPerRound * kRounds));
}
