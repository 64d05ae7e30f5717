// The roster and group helpers over a real roster store, without a server:
// the store rules the answers rely on, and the bounds of walks over data a
// server sent.
#include "ZelkUIGroup.h"
#include "ZelkUIRoster.h"
#include "ZelkRosterDB.h"
#include "ZelkRosterUserCallback.h"
#include "common/StringHelper.h"
#include "login/LoginCookie.h"
#include "main/contacts_list/ZelkDepartmentManagerCallback.h"
#include "share/ZelkGroupMessageCallback.h"

#include "IceLogLines.h"
#include "LogCapture.h"
#include <EventWait.h>

#include <Ice/Ice.h>
#include <Ice/Logger.h>
#include <QCoreApplication>
#include <QTemporaryDir>
#include <QThread>

#include <algorithm>
#include <functional>
#include <mutex>
#include <thread>

#include <gtest/gtest.h>

using namespace Zelk;

namespace {

// Each test works on a fresh roster database in its own temporary directory. The two helpers share
// that store and are installed as the process-wide instances, so the callback objects under test
// and the test itself work on the same data. Server answers are built by hand and passed to the
// callbacks directly.
class RequestHelpersTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(m_store.OpenDB((m_dir.path().toStdString() + "/roster.db").c_str()));
        m_roster = new ZelkRoster(&m_store, nullptr);
        m_group = new ZelkGroup(&m_store, nullptr);
        ZelkRoster::SetInstanceForTesting(m_roster);
        ZelkGroup::SetInstanceForTesting(m_group);
    }
    void TearDown() override
    {
        // The static instances are cleared before the members are destroyed. Otherwise they could
        // keep a helper alive whose pointer leads to a store that no longer exists.
        ZelkRoster::SetInstanceForTesting(nullptr);
        ZelkGroup::SetInstanceForTesting(nullptr);
    }

    // Saves one department per call, so a test can store a child before its parent or build a
    // loop. The type and real id matter to the alias test alone.
    void SaveDepartment(int did, int parent, const std::string& name, int type = 0, int realId = 0)
    {
        DepartmentSummary d{};
        d.did = did;
        d.parent_id = parent;
        d.name = name;
        d.type = type;
        d.real_id = realId;
        ASSERT_TRUE(m_roster->SaveDepartmentSummaryList(DepartmentSummarySeq{d}));
    }

    // Builds a row with role 1 and, unless told otherwise, state 0, which IsGroupMemberActive
    // takes as being in the group. The stamp decides whether a row counts as older or newer than
    // the stored one with the same id.
    static GroupMember Member(int id, long long stamp, int state = 0)
    {
        GroupMember m{};
        m.member_id = id;
        m.member_name = "m" + std::to_string(id);
        m.state = state;
        m.role = 1;
        m.s_last_update = stamp;
        return m;
    }

    QTemporaryDir m_dir;
    Quarn::ZelkRosterDB m_store;
    ZelkRosterPtr m_roster;
    ZelkGroupPtr m_group;
};

TEST_F(RequestHelpersTest, DepartmentPathsEndWhateverTheParentsAre)
{
    SaveDepartment(1, 0, "公司");
    SaveDepartment(2, 1, "研发");
    SaveDepartment(3, 2, "一组");
    SaveDepartment(4, 99, "孤儿"); // parent not stored
    // The walk from 5 collects 甲, then 丙 from 7, then 乙 from 6, and meets 5 again. It has to stop
    // there, and since the topmost name comes first the path reads 乙/丙/甲.
    SaveDepartment(5, 7, "甲");   // 5 -> 7 -> 6 -> 5
    SaveDepartment(6, 5, "乙");
    SaveDepartment(7, 6, "丙");
    SaveDepartment(8, 8, "自己"); // its own parent
    struct Case {
        int did;
        bool found;
        std::string path;
    } cases[] = {
        {3, true, "公司/研发/一组"}, {1, true, "公司"}, {4, true, "孤儿"},
        {5, true, "乙/丙/甲"},      {8, true, "自己"}, {42, false, ""},
    };
    for (const Case& c : cases) {
        // A new capture for each case, so a logged line can be blamed on the department just asked
        // for.
        zelktest::LogCapture errors;
        std::wstring path;
        EXPECT_EQ(m_roster->GetDepartmentPath(c.did, path), c.found) << c.did;
        EXPECT_EQ(WideToUtf8(path), c.path) << c.did;
        // Only the two loops are worth an error line. A parent that is not stored ends the path
        // quietly, and an unknown department gives false and an empty path, also without a line.
        const bool loops = c.did == 5 || c.did == 8;
        EXPECT_EQ(!errors.Lines().empty(), loops) << c.did;
    }
}

TEST_F(RequestHelpersTest, AliasDepartmentsAndVisibleTops)
{
    SaveDepartment(1, 0, "公司");
    SaveDepartment(2, 1, "研发");
    SaveDepartment(10, 1, "别名", 2, 2);
    SaveDepartment(11, 1, "空别名", 2, 0);
    int real = -1;
    EXPECT_TRUE(m_roster->GetRealDepartmentId(10, real));
    EXPECT_EQ(real, 2);
    EXPECT_TRUE(m_roster->GetRealDepartmentId(2, real));
    EXPECT_EQ(real, 2);
    // For a department that is not stored the result is false, yet the output is still set, to the
    // id that was asked for.
    EXPECT_FALSE(m_roster->GetRealDepartmentId(77, real));
    EXPECT_EQ(real, 77);
    // An alias without a real department: nothing is sent, and that is success.
    EXPECT_EQ(m_roster->ReqDepartmentMember("tag", 11, 0, 20), 0);

    // Parent 0 lists what the user sees at the top, not the departments whose parent is 0.
    ASSERT_TRUE(m_roster->SaveVisibleDepartmentList({2}));
    DepartmentSummarySeq tops;
    // Department 1 has parent 0 but is not in the visible list, while 2 is in it although its
    // parent is 1. Getting 2 alone proves that the list decides and not the parent.
    ASSERT_TRUE(m_roster->GetChildDepartmentList(0, tops));
    ASSERT_EQ(tops.size(), 1u);
    EXPECT_EQ(tops[0].did, 2);
}

TEST_F(RequestHelpersTest, GroupMembersAreWrittenUnlessTheStoredRowIsNewer)
{
    const int gid = 5001;
    // The rows build on one another in a single store: the stamp of member 1 stays at 100 through
    // the first three and is 150 from the fourth on.
    struct Case {
        const char* name;
        GroupMemberSeq members;
        bool result;        // SaveGroupMembers
        bool noWriteFailed; // SaveGroupMembersUnlessNewer
        long long storedStamp;
    } cases[] = {
        {"empty list", {}, false, true, 100},
        {"all older than stored", {Member(1, 50), Member(2, 99)}, false, true, 100},
        {"equal is written again", {Member(1, 100, 1)}, true, true, 100},
        {"newer is written", {Member(1, 150)}, true, true, 150},
        {"older then new member", {Member(2, 10), Member(3, 10)}, true, true, 150},
    };
    ASSERT_TRUE(m_group->SaveGroupMembers(gid, {Member(1, 100), Member(2, 100)}));
    for (const Case& c : cases) {
        // The same rows are saved twice. This call reports whether the saving worked, even if
        // every row was too old to be written; the next one reports whether at least one row was
        // written. The second still gives true for new rows because an equal stamp is written
        // again: member 1 goes to 150 here, and 150 then meets 150. In the last row member 2 is
        // skipped, 10 against 100, and the new member 3 alone makes the result true.
        ASSERT_TRUE(m_group->SaveGroupMembersUnlessNewer(gid, c.members)) << c.name;
        EXPECT_EQ(m_group->SaveGroupMembers(gid, c.members), c.result) << c.name;
        GroupMemberSeq stored;
        ASSERT_TRUE(m_group->GetGroupMemberList(gid, stored));
        for (const GroupMember& m : stored)
            if (m.member_id == 1) {
                EXPECT_EQ(m.s_last_update, c.storedStamp) << c.name;
            }
    }
    // The "equal" case wrote state 1 once; a later newer row replaced it.
    EXPECT_TRUE(m_group->IsGroupMemberActive(gid, 1));
    EXPECT_TRUE(m_group->IsGroupMemberActive(gid, 3));
}

TEST_F(RequestHelpersTest, EveryMemberOfRole0IsListed)
{
    const int gid = 5002;
    // Member 4 has state 1 and is given role 0 below. It is expected in the list all the same, so
    // the state does not filter the result.
    GroupMemberSeq members = {Member(1, 10), Member(2, 10), Member(3, 10), Member(4, 10, 1)};
    members[0].role = 0;
    members[2].role = 0;
    members[3].role = 0;
    GroupMemberSeq owners;
    // Nothing is stored for this group yet, and an empty result is reported as false. The same is
    // expected at the end, once no row has role 0.
    EXPECT_FALSE(m_group->GetGroupMembersOfRole0(gid, owners));
    ASSERT_TRUE(m_group->SaveGroupMembers(gid, members));
    ASSERT_TRUE(m_group->GetGroupMembersOfRole0(gid, owners));
    std::vector<int> ids;
    for (const GroupMember& m : owners)
        ids.push_back(m.member_id);
    std::sort(ids.begin(), ids.end());
    EXPECT_EQ(ids, (std::vector<int>{1, 3, 4}));
    members[0].role = members[2].role = members[3].role = 1;
    // The stamps go from 10 to 20 so that the changed roles arrive as newer rows and replace the
    // stored ones.
    for (GroupMember& m : members)
        m.s_last_update = 20;
    ASSERT_TRUE(m_group->SaveGroupMembers(gid, members));
    owners.clear();
    EXPECT_FALSE(m_group->GetGroupMembersOfRole0(gid, owners));
    EXPECT_TRUE(owners.empty());
}

TEST_F(RequestHelpersTest, SpellingsAreReadBackFromWhereTheyWereWritten)
{
    GroupMemberEx p{};
    p.member_id = 10001;
    p.dept_id = 3;
    p.member_name = "王伟";
    // This text would turn up in a spelling if the fields were mixed up between writing and
    // reading. Both ways of reading are checked, by member and by group, and the list gives text2
    // back empty.
    p.text2 = "not a spelling";
    p.full_spell = "wangwei";
    p.short_spell = "ww";
    p.last_update = 7;
    ASSERT_TRUE(m_group->SaveGroupMemberExList(5001, {p}));
    GroupMemberEx one;
    ASSERT_TRUE(m_group->GetGroupMemberEx(10001, one));
    EXPECT_EQ(one.full_spell, "wangwei");
    EXPECT_EQ(one.short_spell, "ww");
    GroupMemberExSeq all;
    ASSERT_TRUE(m_group->GetGroupMemberExList(5001, all));
    ASSERT_EQ(all.size(), 1u);
    EXPECT_EQ(all[0].full_spell, "wangwei");
    EXPECT_EQ(all[0].short_spell, "ww");
    EXPECT_EQ(all[0].text2, "");
}

TEST_F(RequestHelpersTest, APageChainThatNeverEndsStopsWithAnError)
{
    // Full pages at the bound: no further page is asked for (there is no
    // connection, so an attempt would log its own failure line instead).
    ZelkDepartmentManagerCallbackPtr cb = new ZelkDepartmentManagerCallback(Ice::getProcessLogger());
    GetDepartmentListResponse page;
    page.retCode = 0;
    // Ten entries for a count of 10 make a full page, which normally means that more may follow.
    // With the offset 10 below kMaxPagedItems, the next page would start exactly at the bound, and
    // that is where the chain has to stop.
    page.departmentList.resize(10);
    for (int i = 0; i < 10; ++i) {
        page.departmentList[static_cast<size_t>(i)].did = 100 + i;
        page.departmentList[static_cast<size_t>(i)].name = "d";
    }
    RosterCookiePtr cookie = new RosterCookie();
    cookie->count = 10;
    cookie->offset = kMaxPagedItems - 10;
    {
        // This capture ends with its block, so its single line is not mixed with those of the
        // member pages below.
        zelktest::LogCapture errors;
        cb->getDepartmentListCB(page, cookie);
        ASSERT_EQ(errors.Lines().size(), 1u);
        EXPECT_NE(errors.Lines()[0].find("department list pages do not end"), std::string::npos);
    }

    GetDepartmentMemberResponse members;
    members.retCode = 0;
    members.memberList.resize(20);
    for (int i = 0; i < 20; ++i)
        members.memberList[static_cast<size_t>(i)].member_id = 1000 + i;
    cookie->id = 100;
    cookie->count = 20;
    // The same cookie now stands for a member page that starts at the bound itself, again full
    // with 20 of 20.
    cookie->offset = kMaxPagedItems;
    zelktest::LogCapture errors;
    cb->getDepartmentMemberCB(members, cookie);
    bool bounded = false;
    // The line is searched for among all captured ones, since here, unlike above, the number of
    // lines is not fixed.
    for (const std::string& line : errors.Lines())
        bounded = bounded || line.find("department member pages do not end") != std::string::npos;
    EXPECT_TRUE(bounded);
}

// A user-information answer lists the persons the server knows of those
// asked for; the ids it does not know (a peer whose account is gone) are left
// out, down to an answer without anyone. Those listed are stored and the
// asker is told; an answer without anyone stores nothing and is no failure.
TEST_F(RequestHelpersTest, UserInfoAnswersStoreWhoIsKnownAndUnknownIdsAreNoFailure)
{
    struct Seen : sigslot::has_slots<> {
        int told = 0;
        void Info(const Ice::LocalObjectPtr&) { ++told; }
    } seen;
    m_roster->SignalUserInfo.connect(&seen, &Seen::Info);
    auto person = [](int pid, const std::string& name) {
        UserSummary s{};
        s.pid = pid;
        s.name = name;
        s.department_id = 3;
        return s;
    };
    struct Case {
        const char* what;
        std::vector<int> asked;
        UserSummarySeq answered;
    };
    // The ids differ from row to row because the rows share one store: a person saved by an
    // earlier row would otherwise be found where the answer did not list him.
    const Case cases[] = {
        {"every id known", {10018, 10019}, {person(10018, "十八"), person(10019, "十九")}},
        {"one id unknown", {10020, 900001}, {person(10020, "二十")}},
        {"no id known", {900000}, {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        seen.told = 0;
        // Two logs are watched: the Ice logger handed to the callback and the program's own log in
        // the capture below. Both must stay empty, even for an answer without anyone.
        IceUtil::Handle<zelktest::IceLogLines> log = new zelktest::IceLogLines;
        QueryUserInfoResponse answer;
        answer.retCode = 0;
        answer.users = c.answered;
        {
            zelktest::LogCapture errors;
            ZelkRosterUserCallbackPtr(new ZelkRosterUserCallback(log))
                ->queryUserInfoCB(answer, new RosterCookie(c.asked, kRosterCookieGroupMembers));
            EXPECT_EQ(errors.Text(), "");
        }
        EXPECT_EQ(log->Text(), "");
        EXPECT_EQ(seen.told, c.answered.empty() ? 0 : 1);
        for (int asked : c.asked) {
            const auto listed = std::find_if(c.answered.begin(), c.answered.end(),
                                             [asked](const UserSummary& s) { return s.pid == asked; });
            Quarn::PersonInfo stored;
            // Each id asked for must be in the store exactly when the answer listed it, so an
            // unknown id may not leave an empty person behind.
            ASSERT_EQ(m_roster->GetPerson(asked, stored), listed != c.answered.end()) << asked;
            if (listed != c.answered.end()) {
                EXPECT_EQ(stored.name, listed->name);
            }
        }
    }

    // The server's refusal is logged and told to nobody.
    seen.told = 0;
    IceUtil::Handle<zelktest::IceLogLines> log = new zelktest::IceLogLines;
    QueryUserInfoResponse refused;
    // A non-zero return code takes the other path: the code appears in the Ice log and the signal
    // stays silent.
    refused.retCode = 3101;
    ZelkRosterUserCallbackPtr(new ZelkRosterUserCallback(log))
        ->queryUserInfoCB(refused, new RosterCookie(10018, kRosterCookieCard));
    EXPECT_NE(log->Text().find("queryUserInfoCB,retCode:3101"), std::string::npos) << log->Text();
    EXPECT_EQ(seen.told, 0);
    m_roster->SignalUserInfo.disconnect(&seen);
}

TEST_F(RequestHelpersTest, SynchronisingGroupAnswersStoreWhatIsNewAndStaySilentOtherwise)
{
    // The fixture's TearDown does not clear this instance, so the test does it in its last line.
    LoginUnities::SetInstanceForTesting(new LoginUnities(nullptr, nullptr, PasswordCipherSettings::Defaults()));
    struct Seen : sigslot::has_slots<> {
        std::vector<std::string> events;
        void Members(int gid, const GroupMemberSeq& m, const std::string& text)
        {
            events.push_back("Members:" + std::to_string(gid) + ":" + std::to_string(m.size()) + ":" + text);
        }
        void Groups(const GroupInfoSeq& g) { events.push_back("Groups:" + std::to_string(g.size())); }
        void Info(int gid, int requester, const std::string& text, int type)
        {
            events.push_back("Info:" + std::to_string(gid) + ":" + std::to_string(requester) + ":" + text + ":" +
                             std::to_string(type));
        }
    } seen;
    m_group->SignalGroupMember.connect(&seen, &Seen::Members);
    m_group->SignalUserGroupList.connect(&seen, &Seen::Groups);
    m_group->SignalGroupInfo.connect(&seen, &Seen::Info);
    ZelkGroupMessageCallbackPtr cb = new ZelkGroupMessageCallback(Ice::getProcessLogger(), nullptr);
    // The requester 2 and the group type come back in the Info event, which shows that they are
    // carried over from the cookie.
    auto cookie = [](int kind, int gid, int type) {
        GroupCookiePtr c = new GroupCookie();
        c->kind = kind;
        c->groupId = gid;
        c->groupType = type;
        c->requester = 2;
        return c;
    };
    const int gid = 5001;
    ASSERT_TRUE(m_group->SaveGroupMembers(gid, {Member(1, 100), Member(2, 100)}));
    // Sets the mark of the group list to 100, so that both a mark left alone and one moved to 300
    // can be recognised.
    ASSERT_TRUE(m_roster->SetDataVersion(kDataVersionGroups, 100));

    GetGroupMemberResponse members;
    members.retCode = 106;
    members.memberList = {Member(3, 200)};
    cb->getGroupMemberCB(members, cookie(kGroupMembers, gid, 0)); // 106: nothing stored
    members.retCode = 0;
    members.memberList.clear();
    cb->getGroupMemberCB(members, cookie(kGroupMembers, gid, 0)); // empty: silent
    // Every member older than its stored row: nothing written, yet no failure.
    members.memberList = {Member(1, 50), Member(2, 99)};
    cb->getGroupMemberCB(members, cookie(kGroupMembers, gid, 0));
    members.memberList = {Member(1, 50), Member(3, 200)};
    // Member 1 is older than its stored row and is skipped, member 3 is new. The answer holds two
    // members but the event reports three, so listeners are given the whole stored list and not
    // just the answer.
    cb->getGroupMemberCB(members, cookie(kGroupMembers, gid, 1));

    GetUserGroupResponse groups;
    groups.retCode = 106;
    groups.groupList.resize(1);
    groups.groupList[0].gid = 7;
    groups.groupList[0].s_last_update = 300;
    // The 106 answer does carry a group with stamp 300, but neither the mark nor the events may
    // change. The same answer with code 0 then moves the mark to 300, the stamp of that group.
    cb->getUserGroupCB(groups, cookie(kGroupUserGroups, 0, 0));
    int64_t mark = 0;
    ASSERT_TRUE(m_roster->GetDataVersion(kDataVersionGroups, mark));
    EXPECT_EQ(mark, 100);
    groups.retCode = 0;
    cb->getUserGroupCB(groups, cookie(kGroupUserGroups, 0, 0));
    ASSERT_TRUE(m_roster->GetDataVersion(kDataVersionGroups, mark));
    EXPECT_EQ(mark, 300);

    // A group-info answer without groups ends as that request's failure.
    GetGroupInfoResponse info;
    info.retCode = 0;
    cb->getGroupInfoCB(info, cookie(kGroupInfo, gid, 1));

    // The first event counts two members, so member 3 from the 106 answer had not been stored by
    // then. The refused and the empty answers leave no trace in the list. Nothing is pumped before
    // this check: answers handled on this thread are told before the callback returns.
    EXPECT_EQ(seen.events, (std::vector<std::string>{"Members:5001:2:", "Members:5001:3:", "Groups:1",
                                                     "Info:5001:2:获取讨论组信息失败:1"}));
    EXPECT_TRUE(m_group->IsGroupMemberActive(gid, 3));
    LoginUnities::SetInstanceForTesting(nullptr);
}

// Group answers arrive on Ice client threads; whatever they end in (the
// answer, the server's refusal in the answer or thrown, Ice's failure) is
// told once, on the user-interface thread.
TEST_F(RequestHelpersTest, GroupAnswersReportOnceOnTheUserInterfaceThread)
{
    LoginUnities::SetInstanceForTesting(new LoginUnities(nullptr, nullptr, PasswordCipherSettings::Defaults()));
    struct Seen : sigslot::has_slots<> {
        // The slots should run on the user-interface thread, but the test must survive it if they
        // do not, so the events and the flag are written under a lock.
        std::mutex mutex;
        std::vector<std::string> events;
        bool offUiThread = false;
        void Add(const std::string& event)
        {
            std::lock_guard<std::mutex> lock(mutex);
            // Once set, the flag stays set, so a single call on a wrong thread is not hidden by
            // later correct ones.
            offUiThread = offUiThread || QThread::currentThread() != QCoreApplication::instance()->thread();
            events.push_back(event);
        }
        void Modify(int gid, const std::string& text) { Add("Modify:" + std::to_string(gid) + ":" + text); }
        void Create(int gid, const std::string& text, win::HWND) { Add("Create:" + std::to_string(gid) + ":" + text); }
        void Quit(int gid, int code, const std::string& text)
        {
            Add("Quit:" + std::to_string(gid) + ":" + std::to_string(code) + ":" + text);
        }
        size_t Count()
        {
            std::lock_guard<std::mutex> lock(mutex);
            return events.size();
        }
    };
    auto cookie = [](int kind, int gid, int type) {
        GroupCookiePtr c = new GroupCookie();
        c->kind = kind;
        c->groupId = gid;
        c->groupType = type;
        c->group.gid = gid;
        c->group.type = type;
        return c;
    };
    auto refusal = [](int code) {
        ZelkException ex;
        ex.code = code;
        return ex;
    };
    struct Case {
        const char* name;
        std::function<void(ZelkGroupMessageCallback&)> answer;
        std::string expected;
    };
    // The rows cover the ways an answer can end: success with an empty text, a code in the answer,
    // a thrown ZelkException and an Ice failure. The lost connection carries no server code and is
    // reported as 10001, while the 301 of the server is passed on with a text of its own. A failed
    // creation has no group and reports 0.
    const Case cases[] = {
        {"modified",
         [&](ZelkGroupMessageCallback& cb) {
             cb.modifyGroupInfoCB(ModifyGroupInfoResponse{0}, cookie(kGroupModify, 31, 1));
         },
         "Modify:31:"},
        {"modify refused in the answer",
         [&](ZelkGroupMessageCallback& cb) {
             cb.modifyGroupInfoCB(ModifyGroupInfoResponse{5}, cookie(kGroupModify, 31, 1));
         },
         "Modify:31:修改讨论组信息失败"},
        {"create refused by a thrown 323",
         [&](ZelkGroupMessageCallback& cb) { cb.OnFailure(refusal(323), cookie(kGroupCreate, 0, 1)); },
         "Create:0:所选讨论组人数超过最大值,最大只允许选择500人"},
        {"quit lost in Ice",
         [&](ZelkGroupMessageCallback& cb) {
             cb.OnFailure(Ice::ConnectionLostException(__FILE__, __LINE__), cookie(kGroupQuit, 32, 0));
         },
         "Quit:32:10001:退出群失败"},
        {"quit refused for a department member",
         [&](ZelkGroupMessageCallback& cb) {
             UserQuitGroupResponse r{};
             r.retCode = 301;
             cb.userQuitGroupCB(r, cookie(kGroupQuit, 33, 0));
         },
         "Quit:33:301:您以部门的形式存在，不允许退群！"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Seen seen;
        m_group->SignalModifyGroupInfo.connect(&seen, &Seen::Modify);
        m_group->SignalCreateGroup.connect(&seen, &Seen::Create);
        m_group->SignalUserQuitGroup.connect(&seen, &Seen::Quit);
        ZelkGroupMessageCallbackPtr cb = new ZelkGroupMessageCallback(Ice::getProcessLogger(), nullptr);
        // The callback runs on a thread of its own, as it would under Ice. After the join its work
        // is done, and what may remain is the delivery queued for this thread.
        std::thread iceThread([&] { c.answer(*cb); });
        iceThread.join();
        zelktest::WaitUntil([&] { return seen.Count() > 0; }, 90000);
        // The wait ends at the first event. Pumping once more lets a second report come in, which
        // the comparison with exactly one event would then catch.
        zelktest::Pump();
        EXPECT_EQ(seen.events, std::vector<std::string>{c.expected});
        EXPECT_FALSE(seen.offUiThread);
        // seen lives for one round while m_group stays, so each round takes its slots off the
        // signals again.
        m_group->SignalModifyGroupInfo.disconnect(&seen);
        m_group->SignalCreateGroup.disconnect(&seen);
        m_group->SignalUserQuitGroup.disconnect(&seen);
    }
    LoginUnities::SetInstanceForTesting(nullptr);
}

} // namespace
