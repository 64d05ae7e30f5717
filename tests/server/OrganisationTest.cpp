// The stand-in's organisation: the demo corporation's shape (levels, large
// departments, people in several departments, the board only executives
// see, aliases, contacts), a larger corporation on request, and through the
// router what each user is told of it and how an administrator's changes
// reach a client's next pull.
#include "DemoAvatars.h"
#include "DemoCorp.h"
#include "StandInClient.h"
#include "StandInEnvironment.h"

#include <ZelkIce/CoordinatorProxy.h>
#include <ZelkSlice/ZelkMessage.h>
#include <ZelkSlice/ZelkService.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <filesystem>
#include <initializer_list>
#include <limits>
#include <map>
#include <memory>
#include <set>
#include <thread>

using namespace ZelkStandIn;

namespace {

int Depth(const DemoCorp& corp, int did)
{
    int depth = 0;
    for (int id = did; id != 0 && depth < 100; ++depth) {
        const int index = corp.IndexOfDepartment(id);
        if (index < 0)
            break;
        id = corp.departments[static_cast<size_t>(index)].parent_id;
    }
    return depth;
}

const Zelk::DepartmentSummary& Department(const DemoCorp& corp, int did)
{
    return corp.departments[static_cast<size_t>(corp.IndexOfDepartment(did))];
}

} // namespace

TEST(DemoOrganisationTest, TheDemoCorporationHasTheShapeOfARealOne)
{
    const DemoCorp corp("127.0.0.1", 1);
    // The accounts come first and keep their ids; other people follow.
    ASSERT_GT(corp.users.size(), 1000u);
    EXPECT_EQ(corp.users[0].loginName, "user001");
    EXPECT_EQ(corp.users[299].pid, 10300);
    EXPECT_EQ(Department(corp, 3).name, "研发中心一组");

    int deepest = 0;
    int largest = 0;
    std::map<int, int> membershipsOf;
    for (const Zelk::DepartmentSummary& d : corp.departments) {
        deepest = std::max(deepest, Depth(corp, d.did));
        largest = std::max(largest, d.s_user_num);
    }
    EXPECT_GE(deepest, 4);
    EXPECT_GT(largest, 500);
    std::set<int> ids;
    for (const Zelk::UserSummary& u : corp.users) {
        EXPECT_TRUE(ids.insert(u.pid).second) << u.pid;
        EXPECT_GE(corp.IndexOfDepartment(u.department_id), 0) << u.pid;
    }
    for (const Zelk::DepartmentMember& m : corp.memberships) {
        EXPECT_GE(corp.IndexOfUser(m.member_id), 0);
        EXPECT_GE(corp.IndexOfDepartment(m.did), 0);
        ++membershipsOf[m.member_id];
    }
    // user001 works in his team, the project group and on the board.
    EXPECT_EQ(membershipsOf[10001], 3);

    // The board is seen by the executives only, with all below it.
    EXPECT_EQ(corp.VisibleTopsOf(10001), (std::vector<int>{DemoCorp::kRootDepartment, DemoCorp::kBoardDepartment}));
    EXPECT_EQ(corp.VisibleTopsOf(10010), std::vector<int>{DemoCorp::kRootDepartment});
    EXPECT_TRUE(corp.MaySee(10001, 44));
    EXPECT_FALSE(corp.MaySee(10010, 44));
    EXPECT_TRUE(corp.MaySee(10010, 37));

    // Marketing shows the project group again.
    EXPECT_EQ(Department(corp, 42).type, 2);
    EXPECT_EQ(Department(corp, 42).real_id, 41);

    // Every account has two colleagues of his team as frequent contacts.
    std::map<int, int> contacts;
    for (const auto& c : corp.DemoContacts()) {
        ++contacts[c.first];
        const auto& of = corp.users[static_cast<size_t>(corp.IndexOfUser(c.first))];
        const auto& to = corp.users[static_cast<size_t>(corp.IndexOfUser(c.second.contact_id))];
        EXPECT_EQ(of.department_id, to.department_id);
    }
    EXPECT_EQ(contacts.size(), 300u);
    EXPECT_EQ(contacts[10001], 2);
}

TEST(DemoOrganisationTest, ALargerCorporationKeepsTheDemoAndHasADepartmentOf2000)
{
    const DemoCorp corp("127.0.0.1", 1, DemoCorp::Size{6000, 300});
    EXPECT_EQ(corp.users.size(), 6000u);
    EXPECT_EQ(corp.departments.size(), 300u);
    EXPECT_EQ(corp.FindUserByLogin("user300"), 299);
    size_t largest = 0;
    for (const Zelk::DepartmentSummary& d : corp.departments)
        largest = std::max(largest, corp.MembersOf(d.did).size());
    EXPECT_EQ(largest, 2000u);
    EXPECT_EQ(Department(corp, DemoCorp::kRootDepartment).s_user_num, 6000 - 5) << "all but the board's own";
    std::set<int> ids;
    for (const Zelk::UserSummary& u : corp.users)
        EXPECT_TRUE(ids.insert(u.pid).second);
}

// The people of the given departments, each once.
size_t PeopleIn(const DemoCorp& corp, std::initializer_list<int> dids)
{
    std::set<int> people;
    for (int did : dids)
        for (const Zelk::DepartmentMember* m : corp.MembersOf(did))
            if (m->state == 0)
                people.insert(m->member_id);
    return people.size();
}

int Count(const DemoCorp& corp, int did) { return Department(corp, did).s_user_num; }

// A department's count holds the people in it and below it, each once, also
// where nobody sits in the department itself.
TEST(DemoOrganisationTest, ADepartmentCountsThePeopleInAndBelowIt)
{
    DemoCorp corp("127.0.0.1", 1);
    const struct {
        int did;
        std::initializer_list<int> subtree;
    } cases[] = {
        {2, {2, 3, 4, 5, 26, 27, 28, 29, 30, 31, 32, 33, 34}}, // 研发中心
        {3, {3, 26, 27, 28}},
        {35, {35, 36, 37, 38, 39, 40}}, // 客服中心
        {36, {36, 37, 38, 39, 40}},
        {38, {38}},
        {41, {41}},
        {42, {41}}, // shows the project group again
    };
    for (const auto& c : cases) {
        EXPECT_EQ(static_cast<size_t>(Count(corp, c.did)), PeopleIn(corp, c.subtree)) << c.did;
        EXPECT_GT(Count(corp, c.did), 0) << c.did;
    }
    EXPECT_TRUE(corp.MembersOf(2).empty()) << "nobody sits in the division itself";
    EXPECT_TRUE(corp.MembersOf(35).empty());
    // user001 of team 4 is in the project group and on the board too: the
    // corporation counts him once.
    for (const Zelk::DepartmentSummary& d : corp.departments) {
        if (d.did != DemoCorp::kRootDepartment && d.parent_id == DemoCorp::kRootDepartment) {
            EXPECT_LE(d.s_user_num, Count(corp, DemoCorp::kRootDepartment));
        }
    }
    EXPECT_LT(Count(corp, DemoCorp::kRootDepartment),
              Count(corp, 2) + Count(corp, 35) + Count(corp, 41) + Count(corp, 6) + Count(corp, 10) + Count(corp, 14) +
                  Count(corp, 18) + Count(corp, 22));

    // One more membership within the division: the team grows, the division
    // does not; only the changed records are new.
    const int division = Count(corp, 2);
    const int team = Count(corp, 4);
    const long long before = Department(corp, 2).s_last_update;
    const Zelk::DepartmentMember* someone = corp.MembersOf(3).front();
    Zelk::DepartmentMember again = *someone;
    again.did = 4;
    again.is_default = false;
    again.s_last_update = before + 10;
    ASSERT_TRUE(corp.PutMembership(again));
    EXPECT_EQ(Count(corp, 4), team + 1);
    EXPECT_EQ(Count(corp, 2), division);
    EXPECT_EQ(Department(corp, 4).s_last_update, before + 10);
    EXPECT_EQ(Department(corp, 2).s_last_update, before);

    // The night shift moves to research and takes its people along.
    const int night = Count(corp, 38);
    const int service = Count(corp, 35);
    Zelk::DepartmentSummary moved = Department(corp, 38);
    moved.parent_id = 2;
    moved.s_last_update = before + 20;
    ASSERT_TRUE(corp.PutDepartment(moved));
    EXPECT_EQ(Count(corp, 38), night);
    EXPECT_EQ(Count(corp, 2), division + night);
    EXPECT_EQ(Count(corp, 35), service - night);
    EXPECT_EQ(Department(corp, 35).s_last_update, before + 20);
}

TEST(DemoOrganisationTest, AChangeThatMakesAParentChainLoopHidesItsDepartments)
{
    DemoCorp corp("127.0.0.1", 1);
    Zelk::DepartmentSummary d{};
    d.did = 50;
    d.parent_id = 51; // not there
    d.name = "新部门";
    EXPECT_FALSE(corp.PutDepartment(d));
    d.parent_id = 1;
    ASSERT_TRUE(corp.PutDepartment(d));
    Zelk::DepartmentSummary e = d;
    e.did = 51;
    e.parent_id = 50;
    ASSERT_TRUE(corp.PutDepartment(e));
    EXPECT_TRUE(corp.MaySee(10010, 51));
    d.parent_id = 51; // 50 -> 51 -> 50
    ASSERT_TRUE(corp.PutDepartment(d));
    EXPECT_EQ(corp.TopOf(50), 0);
    EXPECT_FALSE(corp.MaySee(10001, 51));
    EXPECT_EQ(corp.VisibleTopsOf(10001), (std::vector<int>{DemoCorp::kRootDepartment, DemoCorp::kBoardDepartment}));
}

namespace {

class OrganisationStandInTest : public ::testing::Test {
protected:
    static void SetUpTestSuite()
    {
        ZelkIceLib::IniLogger();
        // With the demo people's pictures drawn into the file store.
        s_env = new StandInEnvironment("", "StandIn.DemoAvatars=1");
        ASSERT_TRUE(s_env->Started()) << s_env->Error();
        ZelkIceLib::SetRouterCaFile(s_env->CaFile());
    }
    static void TearDownTestSuite()
    {
        delete s_env;
        s_env = nullptr;
    }

    std::unique_ptr<SignedInUser> SignIn(const std::string& account, bool withPushes = false)
    {
        std::string dir = s_env->Dir() + "/" + account;
        std::filesystem::create_directories(dir);
        auto user = std::make_unique<SignedInUser>();
        std::string reason;
        if (!user->SignIn(*s_env, dir, account, "computer-of-" + account, reason, withPushes))
            ADD_FAILURE() << account << ": " << reason;
        return user;
    }
    static Zelk::DepartmentManagerPrx Departments(const SignedInUser& user)
    {
        return ServiceProxy<Zelk::DepartmentManagerPrx>(user.Command(), "Zelk.DepartmentManager.ID");
    }
    static std::set<int> Listed(const SignedInUser& user, long long since)
    {
        std::set<int> ids;
        auto req = user.Header<Zelk::GetDepartmentListRequest>();
        req.corpId = DemoCorp::kCorpId;
        req.lastUpdate = since;
        req.count = 500;
        for (req.start = 0;; req.start += req.count) {
            const Zelk::GetDepartmentListResponse page = Departments(user)->getDepartmentList(req);
            EXPECT_EQ(page.retCode, 0);
            for (const auto& d : page.departmentList)
                ids.insert(d.did);
            if (static_cast<int>(page.departmentList.size()) < req.count)
                return ids;
        }
    }
    static Zelk::GetDepartmentMemberResponse Members(const SignedInUser& user, int did, long long since, int start = 0,
                                                     int count = 200)
    {
        auto req = user.Header<Zelk::GetDepartmentMemberRequest>();
        req.deptId = did;
        req.lastUpdate = since;
        req.start = start;
        req.count = count;
        return Departments(user)->getDepartmentMember(req);
    }

    static StandInEnvironment* s_env;
};

StandInEnvironment* OrganisationStandInTest::s_env = nullptr;

} // namespace

TEST_F(OrganisationStandInTest, EachUserIsToldOnlyWhatHeMaySee)
{
    auto executive = SignIn("user001");
    auto staff = SignIn("user010");
    auto visible = [](const SignedInUser& user) {
        return Departments(user)->getDepartmentVisible(user.Header<Zelk::GetDepartmentVisibleRequest>()).departmentIds;
    };
    EXPECT_EQ(visible(*executive), (Zelk::IntSeq{DemoCorp::kRootDepartment, DemoCorp::kBoardDepartment}));
    EXPECT_EQ(visible(*staff), Zelk::IntSeq{DemoCorp::kRootDepartment});
    const std::set<int> all = Listed(*executive, 0);
    const std::set<int> some = Listed(*staff, 0);
    EXPECT_TRUE(all.count(44));
    EXPECT_FALSE(some.count(DemoCorp::kBoardDepartment));
    EXPECT_FALSE(some.count(44));
    EXPECT_EQ(all.size(), some.size() + 2);
    EXPECT_EQ(Members(*staff, 44, 0).retCode, 3103);
    EXPECT_EQ(Members(*executive, 44, 0).memberList.size(), 2u);

    // A large department answers page by page.
    const auto first = Members(*staff, 37, 0, 0, 200);
    const auto last = Members(*staff, 37, 0, 600, 200);
    EXPECT_EQ(first.memberList.size(), 200u);
    EXPECT_TRUE(last.memberList.empty());
}

TEST_F(OrganisationStandInTest, AnAdministratorsChangesComeWithTheNextPull)
{
    auto user = SignIn("user020");
    const long long mark = 1700000100; // what a client holds after its first pull
    EXPECT_TRUE(Members(*user, 3, mark).memberList.empty());

    // A new department under research, a person moved into it, a contact.
    Zelk::DepartmentSummary lab{};
    lab.did = 60;
    lab.parent_id = 2;
    lab.name = "创新实验室";
    lab.sort_id = 4;
    const long long created = s_env->Control()->putDepartment(lab);
    ASSERT_GT(created, mark);
    lab.parent_id = 999;
    EXPECT_EQ(s_env->Control()->putDepartment(lab), -1);
    EXPECT_EQ(Listed(*user, mark), std::set<int>{60});

    Zelk::DepartmentMember moved{};
    moved.did = 60;
    moved.member_id = 10018; // of team 3
    moved.is_default = true;
    moved.sort_id = 10;
    const long long joined = s_env->Control()->putDepartmentMember(moved);
    ASSERT_GT(joined, created);
    Zelk::DepartmentMember left = moved;
    left.did = 3;
    left.state = 1;
    left.is_default = false;
    ASSERT_GT(s_env->Control()->putDepartmentMember(left), joined);
    const auto now = Members(*user, 60, created).memberList;
    ASSERT_EQ(now.size(), 1u);
    EXPECT_EQ(now[0].member_id, 10018);
    const auto gone = Members(*user, 3, mark).memberList;
    ASSERT_EQ(gone.size(), 1u);
    EXPECT_EQ(gone[0].state, 1);
    // His record names the new department; the department list brings the
    // department again with its new count.
    auto query = user->Header<Zelk::QueryUserInfoRequest>();
    query.userIds = {10018};
    const auto person = ServiceProxy<Zelk::UserManagerPrx>(user->Command(), "Zelk.UserManager.ID")->queryUserInfo(query);
    ASSERT_EQ(person.users.size(), 1u);
    EXPECT_EQ(person.users[0].department_id, 60);
    EXPECT_EQ(Listed(*user, created), (std::set<int>{3, 60}));

    Zelk::Contact contact{};
    contact.contact_id = 10030;
    const long long added = s_env->Control()->putContact(user->UserId(), contact);
    EXPECT_EQ(s_env->Control()->putContact(5, contact), -1);
    auto ask = user->Header<Zelk::GetContactRequest>();
    ask.lastUpdate = added - 1;
    const auto contacts = ServiceProxy<Zelk::P2PMessagePrx>(user->Command(), "Zelk.P2PMessage.ID")->getContact(ask);
    ASSERT_EQ(contacts.contactList.size(), 1u);
    EXPECT_EQ(contacts.contactList[0].contact_id, 10030);
}

TEST_F(OrganisationStandInTest, PersonsAreFoundByNameInitialsAccountAndPhone)
{
    auto user = SignIn("user004");
    auto users = ServiceProxy<Zelk::UserManagerPrx>(user->Command(), "Zelk.UserManager.ID");
    auto search = [&](const std::string& keyword) {
        auto req = user->Header<Zelk::SearchUserRequest>();
        req.keyword = keyword;
        req.count = 100;
        const Zelk::SearchUserResponse resp = users->searchUser(req);
        EXPECT_EQ(resp.retCode, 0);
        std::set<int> ids;
        for (const auto& u : resp.users)
            ids.insert(u.pid);
        return ids;
    };
    const std::set<int> accounts = search("user00");
    EXPECT_EQ(accounts.size(), 9u);
    EXPECT_TRUE(accounts.count(10001));
    EXPECT_EQ(search("USER001"), std::set<int>{10001});
    EXPECT_EQ(search("13800001001"), std::set<int>{10001});
    // user001 is 李伟: found by "lw" among the others of those initials, and by name.
    const std::set<int> initials = search("lw");
    EXPECT_TRUE(initials.count(10001));
    EXPECT_GT(initials.size(), 1u);
    EXPECT_TRUE(search("李伟").count(10001));
    EXPECT_TRUE(search("LW").count(10001));
    EXPECT_TRUE(search("nobody-at-all").empty());
}

// Whoever may show the person's picture is told of a new one: who keeps him
// as a frequent contact, who has a chat with him, who shares a group with
// him (user034 and user031 are both in 项目群4); nobody else.
TEST_F(OrganisationStandInTest, ANewPictureIsToldToThoseWhoMayShowIt)
{
    auto owner = SignIn("user031", true);
    auto keeper = SignIn("user032", true);
    auto stranger = SignIn("user033", true);
    auto groupMate = SignIn("user034", true);
    auto chatter = SignIn("user035", true);
    Zelk::Contact contact{};
    contact.contact_id = owner->UserId();
    ASSERT_GT(s_env->Control()->putContact(keeper->UserId(), contact), 0);
    auto hello = chatter->Header<Zelk::SendUserMessageRequest>();
    hello.msg = TextMessage(*chatter, owner->UserId(), "你好");
    ASSERT_EQ(ServiceProxy<Zelk::P2PMessagePrx>(chatter->Command(), "Zelk.P2PMessage.ID")->sendUserMessage(hello).retCode,
              0);
    ASSERT_NE(s_env->Control()->oneToOneSession(owner->UserId(), chatter->UserId()), 0);
    ASSERT_EQ(s_env->Control()->oneToOneSession(owner->UserId(), stranger->UserId()), 0);

    auto users = ServiceProxy<Zelk::UserManagerPrx>(owner->Command(), "Zelk.UserManager.ID");
    auto query = owner->Header<Zelk::QueryUserInfoRequest>();
    query.userIds = {owner->UserId()};
    const auto own = users->queryUserInfo(query);
    ASSERT_EQ(own.users.size(), 1u);
    // The demo account starts with a drawn picture in the file store.
    EXPECT_EQ(own.users[0].icon_url.size(), 32u);
    auto update = owner->Header<Zelk::UpdateUserInfoRequest>();
    update.user = own.users[0];
    update.detail = own.details[0];
    auto count = [](const SignedInUser& user) {
        const auto events = user.Pushes()->Events();
        return std::count(events.begin(), events.end(), std::string("Notice:USER_INFO_CHANGED"));
    };

    // Another field changed: nobody is told.
    update.user.signature = "新签名";
    ASSERT_EQ(users->updateUserInfo(update).retCode, 0);
    update.user.icon_url = "0123456789abcdef0123456789abcdef";
    ASSERT_EQ(users->updateUserInfo(update).retCode, 0);
    for (const auto* told : {keeper.get(), owner.get(), groupMate.get(), chatter.get()}) {
        ASSERT_TRUE(told->Pushes()->WaitFor("Notice:USER_INFO_CHANGED")) << told->UserId();
        EXPECT_EQ(count(*told), 1) << told->UserId();
    }
    EXPECT_EQ(count(*stranger), 0);

    // Someone else's record cannot be changed, so nobody is told of it.
    auto forged = stranger->Header<Zelk::UpdateUserInfoRequest>();
    forged.user = own.users[0];
    forged.detail = own.details[0];
    forged.user.icon_url = "ffffffffffffffffffffffffffffffff";
    EXPECT_NE(ServiceProxy<Zelk::UserManagerPrx>(stranger->Command(), "Zelk.UserManager.ID")
                  ->updateUserInfo(forged)
                  .retCode,
              0);
    EXPECT_EQ(count(*keeper), 1);
}

TEST(DemoAvatarTest, EachPersonGetsAPictureOfHisOwn)
{
    const std::string first = DrawDemoAvatar(10001), second = DrawDemoAvatar(10002);
    ASSERT_GT(first.size(), 8u);
    EXPECT_EQ(first.substr(0, 8), std::string("\x89PNG\r\n\x1a\n", 8));
    EXPECT_NE(first, second);
    EXPECT_EQ(DrawDemoAvatar(10001), first);
}

namespace {

// A large corporation: a department of tens of thousands of people, or ten
// thousand departments. However many a request asks for, the answer stays a
// page the router passes on: an answer over its size would close the
// connection that carries every user's calls.
TEST(LargeOrganisationStandInTest, ABigAskIsAnsweredWithAPageAndOthersGoOn)
{
    ZelkIceLib::IniLogger();
    const struct
    {
        const char* what;
        const char* properties;
        int department; // whose members are asked; 0: the department list
        size_t expected; // at least so many in all
    } cases[] = {
        {"a department of 48,000", "StandIn.CorpPeople=50000", 1000, 48000},
        {"12,000 departments", "StandIn.CorpDepartments=12000", 0, 11000},
    };
    for (const auto& k : cases) {
        SCOPED_TRACE(k.what);
        StandInEnvironment env("", k.properties);
        ASSERT_TRUE(env.Started()) << env.Error();
        ZelkIceLib::SetRouterCaFile(env.CaFile());
        std::string reason;
        std::unique_ptr<SignedInUser> asker = SignInAs(env, "user010", reason);
        ASSERT_TRUE(asker) << reason;
        std::unique_ptr<SignedInUser> bystander = SignInAs(env, "user011", reason);
        ASSERT_TRUE(bystander) << reason;
        auto departments = [](const SignedInUser& user) {
            return ServiceProxy<Zelk::DepartmentManagerPrx>(user.Command(), "Zelk.DepartmentManager.ID");
        };
        // One page from start: the ids it holds; throws what the call threw.
        auto page = [&](int start, int count) {
            std::vector<int> ids;
            if (k.department != 0) {
                auto req = asker->Header<Zelk::GetDepartmentMemberRequest>();
                req.deptId = k.department;
                req.lastUpdate = 0;
                req.start = start;
                req.count = count;
                const auto resp = departments(*asker)->getDepartmentMember(req);
                EXPECT_EQ(resp.retCode, 0);
                for (const auto& m : resp.memberList)
                    ids.push_back(m.member_id);
            } else {
                auto req = asker->Header<Zelk::GetDepartmentListRequest>();
                req.corpId = DemoCorp::kCorpId;
                req.lastUpdate = 0;
                req.start = start;
                req.count = count;
                const auto resp = departments(*asker)->getDepartmentList(req);
                EXPECT_EQ(resp.retCode, 0);
                for (const auto& d : resp.departmentList)
                    ids.push_back(d.did);
            }
            return ids;
        };

        std::atomic<bool> stop(false);
        std::atomic<int> calls(0), failures(0);
        std::thread busy([&] {
            while (!stop) {
                try {
                    if (departments(*bystander)
                            ->getDepartmentVisible(bystander->Header<Zelk::GetDepartmentVisibleRequest>())
                            .retCode != 0)
                        ++failures;
                } catch (const Ice::Exception&) {
                    ++failures;
                }
                ++calls;
            }
        });
        size_t whole = 0;
        for (int i = 0; i < 3; ++i) {
            try {
                whole = page(0, std::numeric_limits<int>::max()).size();
                EXPECT_GT(whole, 0u);
            } catch (const Ice::Exception& ex) {
                ADD_FAILURE() << "everything at once: " << ex;
            }
        }
        // The client's own pages still bring everybody, once each.
        std::set<int> all;
        size_t listed = 0;
        const int count = k.department != 0 ? 200 : 500;
        for (int start = 0;; start += count) {
            std::vector<int> ids;
            try {
                ids = page(start, count);
            } catch (const Ice::Exception& ex) {
                ADD_FAILURE() << "page from " << start << ": " << ex;
                break;
            }
            all.insert(ids.begin(), ids.end());
            listed += ids.size();
            if (static_cast<int>(ids.size()) < count)
                break;
        }
        EXPECT_EQ(all.size(), listed);
        EXPECT_GE(all.size(), k.expected);
        EXPECT_LT(whole, all.size()) << "asked for all at once, a page comes";

        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
        while (calls < 20 && std::chrono::steady_clock::now() < deadline)
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        stop = true;
        busy.join();
        EXPECT_EQ(failures, 0) << "of " << calls << " calls";
    }
}

// A broadcast to the whole of a large corporation that asks for receipts:
// the sender's receipt list and the notice each read pushes to him stay
// within what the router passes on (the newest changes first), so neither
// closes the connections every user's calls and pushes share.
TEST(LargeOrganisationStandInTest, ACorporationWideBroadcastsReceiptsStayWithinAnAnswer)
{
    ZelkIceLib::IniLogger();
    StandInEnvironment env("", "StandIn.CorpPeople=50000");
    ASSERT_TRUE(env.Started()) << env.Error();
    ZelkIceLib::SetRouterCaFile(env.CaFile());
    auto signIn = [&](const std::string& account) {
        const std::string dir = env.Dir() + "/" + account;
        std::filesystem::create_directories(dir);
        auto user = std::make_unique<SignedInUser>();
        std::string reason;
        if (!user->SignIn(env, dir, account, "computer-of-" + account, reason, true))
            ADD_FAILURE() << account << ": " << reason;
        return user;
    };
    auto sender = signIn("user001"); // holds the broadcast right
    auto reader = signIn("user010");
    ASSERT_TRUE(sender->Pushes() && reader->Pushes());

    auto broadcast = sender->Header<Zelk::SendBroadcastRequest>();
    broadcast.departmentIds = {DemoCorp::kRootDepartment};
    broadcast.msg = TextMessage(*sender, 0, "{\"text\":\"请确认\"}", 4);
    broadcast.msg.msgFlag = "A1";
    const Zelk::SendBroadcastResponse sent =
        ServiceProxy<Zelk::BroadcastMessagePrx>(sender->Command(), "Zelk.BroadcastMessage.ID")->sendBroadcast(broadcast);
    ASSERT_EQ(sent.retCode, 0);
    auto sessions = [](const SignedInUser& user) {
        return ServiceProxy<Zelk::MessageSessionPrx>(user.Command(), "Zelk.MessageSession.ID");
    };
    auto report = [&] {
        auto req = sender->Header<Zelk::GetMessageReportRequest>();
        req.msgID = sent.msgID;
        req.lastUpdate = 0;
        return sessions(*sender)->getMessageReport(req);
    };
    try {
        const Zelk::GetMessageReportResponse first = report();
        EXPECT_EQ(first.retCode, 0);
        EXPECT_FALSE(first.reportList.empty());
    } catch (const Ice::Exception& ex) {
        ADD_FAILURE() << "the receipt list: " << ex;
    }

    auto read = reader->Header<Zelk::SendMessageReportRequest>();
    read.msgIDs = {sent.msgID};
    ASSERT_EQ(sessions(*reader)->sendMessageReport(read).retCode, 0);
    EXPECT_TRUE(sender->Pushes()->WaitFor("Notice:IM_MESSAGE_REPORT", 30));
    try {
        bool readerRead = false;
        for (const Zelk::MessageReportItem& item : report().reportList)
            readerRead = readerRead || (item.userID == reader->UserId() && item.pcReport == "1");
        EXPECT_TRUE(readerRead) << "the newest change is in the list";
    } catch (const Ice::Exception& ex) {
        ADD_FAILURE() << "the receipt list after a read: " << ex;
    }
    // Everybody's calls still answer.
    EXPECT_EQ(sessions(*reader)->sendMessageReport(read).retCode, 0);
}

// A group whose owner added and removed people round after round: everybody
// who left is kept (so a device that has not caught up drops them), which in
// a large corporation is more rows than one answer holds. The member list
// comes in pages, each within what the router passes on, and asked as the
// client asks (from the newest stamp it got) brings every row once.
TEST(LargeOrganisationStandInTest, AGroupsComingsAndGoingsComeInPages)
{
    ZelkIceLib::IniLogger();
    // Many changes in a row by one owner: the send rate is not what is tried.
    StandInEnvironment env("", "StandIn.CorpPeople=50000\nStandIn.SendRate=0");
    ASSERT_TRUE(env.Started()) << env.Error();
    ZelkIceLib::SetRouterCaFile(env.CaFile());
    std::string reason;
    std::unique_ptr<SignedInUser> owner = SignInAs(env, "user010", reason);
    ASSERT_TRUE(owner) << reason;
    std::unique_ptr<SignedInUser> member = SignInAs(env, "user011", reason);
    ASSERT_TRUE(member) << reason;
    auto groups = [](const SignedInUser& user) {
        return ServiceProxy<Zelk::GroupMessagePrx>(user.Command(), "Zelk.GroupMessage.ID");
    };
    auto create = owner->Header<Zelk::CreateGroupRequest>();
    create.group.gname = "来来往往";
    create.group.type = 0;
    Zelk::GroupMember first{};
    first.member_id = member->UserId();
    create.members = {first};
    const Zelk::CreateGroupResponse created = groups(*owner)->createGroup(create);
    ASSERT_EQ(created.retCode, 0);

    // Rounds of the most people a group holds beside its owner and member,
    // from the large corporation's staff (ids from 120001): 40,000 rows of
    // those who left, well over the router's 1 MiB.
    const int kPerRound = 198;
    const int kRounds = 203;
    for (int round = 0; round < kRounds; ++round) {
        std::vector<Zelk::GroupMember> people(kPerRound);
        for (int i = 0; i < kPerRound; ++i)
            people[static_cast<size_t>(i)].member_id = 120001 + round * kPerRound + i;
        auto add = owner->Header<Zelk::AddGroupMemberRequest>();
        add.gid = created.gid;
        add.members = people;
        ASSERT_EQ(groups(*owner)->addGroupMember(add).retCode, 0) << round;
        auto remove = owner->Header<Zelk::DeleteGroupMemberRequest>();
        remove.gid = created.gid;
        remove.members = people;
        ASSERT_EQ(groups(*owner)->deleteGroupMember(remove).retCode, 0) << round;
    }

    std::map<int, int> states;
    std::map<int, int> seen;
    long long stamp = 0;
    int answers = 0;
    try {
        for (; answers < 100; ++answers) {
            auto read = member->Header<Zelk::GetGroupMemberRequest>();
            read.gid = created.gid;
            read.lastUpdate = stamp;
            const Zelk::GetGroupMemberResponse resp = groups(*member)->getGroupMember(read);
            if (resp.retCode != 0 || resp.memberList.empty())
                break;
            for (const Zelk::GroupMember& m : resp.memberList) {
                ++seen[m.member_id];
                states[m.member_id] = m.state;
                stamp = std::max(stamp, static_cast<long long>(m.s_last_update));
            }
        }
    } catch (const Ice::Exception& ex) {
        ADD_FAILURE() << "the member list: " << ex;
    }
    EXPECT_GT(answers, 1) << "more than one page";
    EXPECT_EQ(seen.size(), static_cast<size_t>(2 + kPerRound * kRounds));
    for (const auto& s : seen)
        EXPECT_EQ(s.second, 1) << "member " << s.first;
    EXPECT_EQ(states[owner->UserId()], 0);
    EXPECT_EQ(states[member->UserId()], 0);
    EXPECT_EQ(states[120001], 1);
    // Everybody's calls still answer.
    auto info = member->Header<Zelk::GetGroupInfoRequest>();
    info.gids = {created.gid};
    EXPECT_EQ(groups(*member)->getGroupInfo(info).retCode, 0);
}

} // namespace
