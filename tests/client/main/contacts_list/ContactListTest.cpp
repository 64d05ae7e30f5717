// The contact list's rows and its worker over a real roster store, with the
// requests they make recorded instead of sent: row names, the presence badge,
// the fillers, the department path, what each list shows and in which order,
// a newer request cancelling the build in progress, and the member pages
// asked for on the worker.
#include "main/contacts_list/ContactListThread.h"

#include "LogCapture.h"
#include "ZelkRosterDB.h"
#include "ZelkUIGroup.h"
#include "ZelkUIRoster.h"
#include "common/StringHelper.h"
#include "login/LoginCookie.h"
#include "main/contacts_list/contactslist/StatusIconUI.h"
#include "main/summaries/SessionSharedIcon.h"

#include <EventWait.h>

#include <win/MessageWindow.h>

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QTemporaryDir>
#include <QThread>

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <condition_variable>
#include <set>
#include <map>
#include <mutex>
#include <thread>

using namespace Zelk;
using namespace DuiLib;
namespace Common = DuiLib::CContactListCommon;

namespace {

std::string N(long long v) { return std::to_string(v); }

// A list of texts behind its own mutex, because the contact list's worker adds entries while the
// test's thread reads them.
class Recorded {
public:
    void Add(const std::string& text)
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_texts.push_back(text);
    }
    // Hands out a copy, so a caller can search or compare the texts without holding the lock while
    // the worker goes on adding.
    std::vector<std::string> All()
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        return m_texts;
    }
    void Clear()
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_texts.clear();
    }

private:
    std::mutex m_mutex;
    std::vector<std::string> m_texts;
};

// Shared by both recording classes and by the requestStates source, so the texts stand in the
// order in which the requests were made. It outlives a single test, which is why SetUp clears it.
Recorded g_sent;

// Replaces two requests and leaves the rest of ZelkRoster as it is, so lookups still run against
// the store the fixture has filled.
class RecordingRoster : public ZelkRoster {
public:
    using ZelkRoster::ZelkRoster;
    bool ReqOneUserInfo(int id, const Ice::LocalObjectPtr& cookie) override
    {
        // dynamicCast yields a null handle when the cookie is null or of another class; the text
        // then says "?" where the kind would stand.
        RosterCookiePtr c = RosterCookiePtr::dynamicCast(cookie);
        g_sent.Add("user " + N(id) + " kind " + (c ? N(c->GetType()) : "?"));
        return true;
    }
    int ReqDepartmentMember(const std::string& tag, int did, int start, int count) override
    {
        // The prefix appears when the call comes in on the user-interface thread. A test that
        // compares the whole text, such as "members 1_11 11 0 20", therefore also fails when the
        // request was made on the wrong thread.
        g_sent.Add(std::string(win::IsUiThread() ? "(user-interface thread) " : "") + "members " + tag + " " + N(did) +
                   " " + N(start) + " " + N(count));
        return 0;
    }
};

// Records the request for a group the store lacks; the type in the text tells a group (0) from a
// discussion (1).
class RecordingGroup : public ZelkGroup {
public:
    using ZelkGroup::ZelkGroup;
    bool ReqGetGroupInfo(int gid, int type, int requester) override
    {
        g_sent.Add("group " + N(gid) + " type " + N(type) + " by " + N(requester));
        return true;
    }
};

// The rows posted to a window, as "kind argument: name name ...".
class ReplyWindow {
public:
    ReplyWindow()
    {
        win::RegisterClass(L"ContactListTestReply", &ReplyWindow::Proc);
        m_hwnd = win::CreateWindowEx(L"ContactListTestReply", L"reply", nullptr, nullptr);
    }
    ~ReplyWindow() { win::DestroyWindow(m_hwnd); }
    win::HWND Handle() const { return m_hwnd; }
    // Proc is static and has no ReplyWindow at hand, so the results sit in a function-level static
    // shared by all reply windows. SetUp empties it before each test.
    static Recorded& Results()
    {
        static Recorded results;
        return results;
    }

private:
    static win::LRESULT Proc(win::HWND hwnd, win::UINT msg, win::WPARAM w, win::LPARAM l)
    {
        if (msg == UM_CONTACTLIST_RESULT) {
            // The message carries a bare pointer and this window becomes its owner; the unique_ptr
            // frees the result once its rows have been written down.
            std::unique_ptr<ContactListResult> result(reinterpret_cast<ContactListResult*>(l));
            // WPARAM carries the kind and the result its argument. Groups asked for with -1 come
            // out as "2 -1: group_item_2_7001 group_item_2_7004".
            std::string text = N(static_cast<long long>(w)) + " " + N(result->argument) + ":";
            for (CControlUI* row : *result->items)
                text += " " + Zelk::WideToUtf8(row->GetName());
            Results().Add(text);
        }
        return win::DefWindowProc(hwnd, msg, w, l);
    }
    win::HWND m_hwnd = nullptr;
};

// The names of a built list's rows.
std::vector<std::string> Names(const ContactListResult& result)
{
    std::vector<std::string> out;
    for (CControlUI* row : *result.items)
        out.push_back(Zelk::WideToUtf8(row->GetName()));
    return out;
}

// Builds a store entry. A type of 2 together with a realId makes it an alias of that department,
// and a state of 1 marks it closed.
DepartmentSummary Department(int did, int parent, int sort, int type = 0, int realId = 0, int state = 0)
{
    DepartmentSummary d{};
    d.did = did;
    d.parent_id = parent;
    d.name = "部门" + N(did);
    d.sort_id = sort;
    d.type = type;
    d.real_id = realId;
    d.state = state;
    // Department 12 is the one with a count of zero, which the row test expects to read as "0 人".
    d.s_user_num = did == 12 ? 0 : 7;
    return d;
}

// With type 1 the id names a department instead of a person, and state 1 stands for a member who
// has left.
DepartmentMember Membership(int did, int id, const std::string& name, int sort, int type = 0, int state = 0)
{
    DepartmentMember m{};
    m.did = did;
    m.member_id = id;
    m.name = name;
    m.sort_id = sort;
    m.type = type;
    m.state = state;
    return m;
}

// Installs a real store with recording front ends as the process-wide instances that the row
// fillers look things up in. The members are destroyed in reverse order of declaration: the
// handles go before the store they point into, and the store before the directory holding its
// file.
class ContactListTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(m_store.OpenDB((m_dir.path().toStdString() + "/roster.db").c_str()));
        // The roster gets the bare address of m_store and does not own it here, so the store has
        // to be open by now and must outlive the roster.
        m_roster = new RecordingRoster(&m_store, nullptr);
        m_group = new RecordingGroup(&m_store, nullptr);
        ZelkRoster::SetInstanceForTesting(m_roster);
        ZelkGroup::SetInstanceForTesting(m_group);
        // The icon code is cut off from the outside: no picture or sex is known, requests count as
        // made, and the clock stands still at 0.
        SessionIconSources icons;
        icons.getPersonIcon = [](int, Quarn::PersonIcon&) { return false; };
        icons.getMemberSex = [](int, int&) { return false; };
        icons.askUserInfo = [](int) { return true; };
        icons.askHeadDownload = [](int) { return true; };
        icons.holdsPicture = [](const std::wstring&) { return false; };
        icons.programDir = [] { return std::wstring(L"/program/"); };
        icons.nowMs = [] { return int64_t(0); };
        SetSessionIconSources(icons);
        g_sent.Clear();
        ReplyWindow::Results().Clear();
        // Comes last, since an ASSERT inside Seed returns from Seed alone. The fatal failure still
        // keeps the test body from running on a half-filled store.
        Seed();
    }
    void TearDown() override
    {
        // TearDown runs before the fixture's members are destroyed, so the global hooks and
        // instances are reset while what they point to still exists.
        ResetSessionIconSources();
        ZelkRoster::SetInstanceForTesting(nullptr);
        ZelkGroup::SetInstanceForTesting(nullptr);
    }

    void Seed()
    {
        // Tops 1 and 2 (visible); below 1: 11, 12 (no members), the alias 13
        // of 2, and 14, closed. 3 -> 4 -> 3 loops.
        ASSERT_TRUE(m_store.SaveDepartmentSummaryList({Department(1, 0, 1), Department(2, 0, 5), Department(11, 1, 3),
                                                       Department(12, 1, 9), Department(13, 1, 1, 2, 2),
                                                       Department(14, 1, 4, 0, 0, 1), Department(3, 4, 0),
                                                       Department(4, 3, 0)}));
        // Being a top and being visible are kept apart in the store; the list asked for with
        // argument 0 shows the departments named here.
        ASSERT_TRUE(m_store.SaveVisibleDepartmentList({1, 2}));
        UserSummarySeq persons;
        for (auto p : std::vector<std::pair<int, std::string>>{
                 {1001, "赵磊"}, {1002, "Alice"}, {1003, "bob"}, {1004, "陈晨"}, {1005, "离职者"}}) {
            UserSummary s{};
            s.pid = p.first;
            s.name = p.second;
            s.signature = "签名" + N(p.first);
            s.department_id = 11;
            // 1005 is marked as having left the organisation. He is also a stored contact, so the
            // frequent list has to drop him on account of this state.
            s.user_state = p.first == 1005 ? 1 : 0;
            persons.push_back(s);
        }
        ASSERT_TRUE(m_store.SavePersonList(persons, UserDetailInfoSeq()));
        // Department 11: four persons (1009 not in the person store), a
        // department row, a nameless member and one who left the department.
        ASSERT_TRUE(m_store.SaveDepartmentMemberList(
            {Membership(11, 1001, "赵磊", 1), Membership(11, 1002, "Alice", 5), Membership(11, 1003, "bob", 5),
             Membership(11, 1009, "孙七", 0), Membership(11, 12, "部门12", 9, 1), Membership(11, 1006, "", 3),
             Membership(11, 1004, "陈晨", 2, 0, 1)}));
        ContactSeq contacts;
        // Each triple is id, type and state. 1003 and 1002 become rows; 1005 has left, 1010 is
        // unknown to the person store, and 1004 is a removed contact. The two of type 1 are
        // discussions, of which 7009 has no entry in the group store.
        for (auto c : std::vector<std::array<int, 3>>{
                 {1003, 0, 0}, {1002, 0, 0}, {1005, 0, 0}, {1010, 0, 0}, {1004, 0, 1}, {7002, 1, 0}, {7009, 1, 0}}) {
            Contact contact{};
            contact.contact_id = c[0];
            contact.type = c[1];
            contact.state = c[2];
            contacts.push_back(contact);
        }
        ASSERT_TRUE(m_store.SaveContactList(contacts));
        // Again id, type and state: 7001 and 7004 are groups, 7002 is a discussion, and 7003 is
        // hidden by its state of 1.
        for (auto g : std::vector<std::array<int, 3>>{{7001, 0, 0}, {7002, 1, 0}, {7003, 0, 1}, {7004, 0, 0}}) {
            GroupInfo info{};
            info.gid = g[0];
            info.type = g[1];
            info.state = g[2];
            info.gname = "群" + N(g[0]);
            info.user_limit_num = 200;
            ASSERT_TRUE(m_store.SaveGroup(info));
        }
    }

    // The sources a worker gets in place of the live ones. The presence function captures the
    // fixture, so whatever holds these sources must be gone before the fixture is. An id missing
    // from m_presence reports status 3 and returns false.
    ContactListSources Sources(int order = 1)
    {
        ContactListSources s;
        s.personOrder = [order] { return order; };
        s.presence = [this](int id, int& status) {
            auto it = m_presence.find(id);
            status = it == m_presence.end() ? 3 : it->second;
            return it != m_presence.end();
        };
        // Writes one text per call, such as "states 1002 1003", so a test can see which ids were
        // asked for together.
        s.requestStates = [](const std::vector<int>& ids) {
            std::string text = "states";
            for (int id : ids)
                text += " " + N(id);
            g_sent.Add(text);
        };
        return s;
    }

    // Runs a build directly on the calling thread, without a manager or a reply window, and takes
    // the result as the return value. A null result becomes "(nothing)", which keeps a refused
    // kind apart from a list that was built but has no rows.
    std::vector<std::string> Build(int kind, int argument, int order = 1)
    {
        CContactListThreadPtr worker = new CContactListThread(Sources(order));
        std::unique_ptr<ContactListResult> result = worker->Build(ContactListRequest{kind, argument, nullptr, {}});
        return result ? Names(*result) : std::vector<std::string>{"(nothing)"};
    }

    QTemporaryDir m_dir;
    Quarn::ZelkRosterDB m_store;
    IceUtil::Handle<RecordingRoster> m_roster;
    IceUtil::Handle<RecordingGroup> m_group;
    // The statuses are those of the badge test: 0 has no badge, 2 is busy and 3 is offline. 1002
    // at 0 and 1003 at 2 give the frequent contacts a definite order.
    std::map<int, int> m_presence{{1001, 3}, {1002, 0}, {1003, 2}, {1004, 0}};
};

} // namespace

// A name is a prefix, the kind and the id joined by underscores. The prefixes contain underscores
// themselves, so kind and id are the last two fields: "enployee_item_5_1001" gives 5 and 1001. A
// name without an underscore gives -1 for both.
TEST(ContactListNames, KindAndIdAreReadBackFromRowAndNodeNames)
{
    struct Case {
        std::wstring name;
        int kind;
        int number;
    } cases[] = {
        {ContactItemName(kEmployeeItemPrefix, kContactEmployee, 1001), 5, 1001},
        {ContactItemName(kDepartNodePrefix, kContactDepartment, 0), 4, 0},
        {ContactItemName(kTeamItemPrefix, kContactDiscussion, 7002), 3, 7002},
        {L"nounderscore", -1, -1},
    };
    // Pins the literal spelling, which the round trip below would not notice if writing and
    // reading changed together.
    EXPECT_EQ(cases[0].name, L"enployee_item_5_1001");
    for (const Case& c : cases) {
        EXPECT_EQ(Common::ParseItemKind(c.name), c.kind) << Zelk::WideToUtf8(c.name);
        EXPECT_EQ(ParseItemNumber(c.name), c.number) << Zelk::WideToUtf8(c.name);
    }
}

TEST(ContactListRows, TheBadgeFollowsThePresenceStatus)
{
    struct Case {
        int status;
        bool badge;
        const wchar_t* image;
    } cases[] = {
        {-1, true, L"file='share/image/mobile_status.png' dest='3,0,13,18'"},
        {0, false, L""},
        {1, true, L"file='share/image/sta_leave.png' dest='0,5,13,18'"},
        {2, true, L"file='share/image/sta_busy.png' dest='0,5,13,18'"},
        {3, false, L""},
    };
    // The row is not put into a list that would own it, so the test frees it. One row serves all
    // the cases in turn: status 0 after -1, and 3 after 2, also show that an earlier badge and its
    // image are taken away again.
    std::unique_ptr<CContactListItemUI> row(Common::CreateListItem());
    EXPECT_EQ(row->GetFixedHeight(), 56);
    for (const Case& c : cases) {
        Common::SetItemStatus(row.get(), c.status);
        auto* badge = row->FindSubControl(L"lab_status");
        ASSERT_NE(badge, nullptr);
        EXPECT_EQ(badge->IsVisible(), c.badge) << c.status;
        EXPECT_EQ(badge->GetBkImage(), c.image) << c.status;
        // The head picture gets the same status as the badge, including values that show no badge,
        // because it decides by itself how to draw the person.
        EXPECT_EQ(static_cast<CStatusIconUI*>(row->FindSubControl(L"status_icon"))->GetStatus(), c.status);
    }
    // A null row is no fault.
    Common::SetItemStatus(nullptr, 1);
    Common::SetItemName(nullptr, L"x");
}

// FillDepartmentRow works from an entry the caller has filled, while SetEmployeeData and
// SetGroupData take an id and look the rest up in the stores. The test runs both ways, and then
// the lookup that finds nothing.
TEST_F(ContactListTest, RowsAreFilledFromEntriesAndFromTheStores)
{
    std::unique_ptr<CContactListItemUI> row(Common::CreateListItem());
    ContactItemData department;
    department.itemName = ContactItemName(kDepartItemPrefix, kContactDepartment, 12);
    department.name = L"部门12";
    department.id = 12;
    department.order = 9;
    Common::FillDepartmentRow(row.get(), department);
    EXPECT_EQ(row->GetName(), L"depart_item_4_12");
    EXPECT_EQ(row->FindSubControl(L"lab_autograph")->GetText(), L"0 人");
    EXPECT_FALSE(row->FindSubControl(L"status_icon")->IsVisible());
    ASSERT_NE(ItemTagOf(row.get()), nullptr);
    // The tag keeps the entry's order on the row, so the value can be read back from the control
    // later.
    EXPECT_EQ(ItemTagOf(row.get())->order, 9);
    EXPECT_TRUE(ItemTagOf(row.get())->sortKey.empty());

    std::unique_ptr<CContactListItemUI> person(Common::CreateListItem());
    Common::SetEmployeeData(person.get(), kContactFrequent, 1002, 4);
    EXPECT_EQ(person->GetName(), L"enployee_item_6_1002");
    EXPECT_EQ(person->FindSubControl(L"lab_name")->GetText(), L"Alice");
    EXPECT_EQ(person->FindSubControl(L"lab_autograph")->GetText(), L"签名1002");
    // The sort key is not passed in; it is made from the stored name, and for a Latin name such as
    // "Alice" it equals the name.
    EXPECT_EQ(ItemTagOf(person.get())->sortKey, "Alice");
    EXPECT_EQ(ItemTagOf(person.get())->id, 1002);

    // Somebody the store does not know: the row stays, he is asked for
    // once, one error line says so.
    {
        // The capture has a block of its own, so it counts just the lines logged by this one call.
        zelktest::LogCapture errors;
        Common::SetEmployeeData(person.get(), kContactFrequent, 1009, 1);
        EXPECT_EQ(errors.Lines().size(), 1u);
    }
    // The lookup failed before the row was touched, so it still carries 1002 from the earlier
    // fill.
    EXPECT_EQ(person->GetName(), L"enployee_item_6_1002");
    // The comparison covers everything sent so far, so it also shows that filling the row of the
    // known person 1002 asked for nothing.
    EXPECT_EQ(g_sent.All(), (std::vector<std::string>{"user 1009 kind 2"}));

    std::unique_ptr<CContactListItemUI> group(Common::CreateListItem());
    Common::SetGroupData(group.get(), kContactDiscussion, 7002);
    EXPECT_EQ(group->GetName(), L"team_item_3_7002");
    EXPECT_EQ(group->FindSubControl(L"lab_name")->GetText(), L"群7002");
    // The row keeps its discussion name after this call for an unknown group, as the person's row
    // did above.
    Common::SetGroupData(group.get(), kContactGroup, 7777);
    EXPECT_EQ(group->GetName(), L"team_item_3_7002");
    EXPECT_EQ(g_sent.All().back(), "group 7777 type 0 by 2");
}

// A path starts with the department itself and ends with its top. 11 has parent 1, whose parent is
// 0, giving 11, 1. 3 leads to 4 and 4 back to 3, so the walk ends on meeting a department it
// already has. An id the store does not hold gives an empty path.
TEST_F(ContactListTest, DepartmentPathsRunUpToTheTopAndStopAtALoop)
{
    struct Case {
        int department;
        std::vector<int> path;
    } cases[] = {
        {11, {11, 1}},
        {1, {1}},
        {3, {3, 4}},
        {99, {}},
    };
    for (const Case& c : cases) {
        std::vector<DepartmentPathNode> path;
        Common::GetDepartmentPath(c.department, path);
        std::vector<int> ids;
        for (const auto& node : path)
            ids.push_back(node.id);
        EXPECT_EQ(ids, c.path) << c.department;
    }
    std::vector<DepartmentPathNode> path;
    Common::GetDepartmentPath(11, path);
    // Nodes carry the depart_node prefix with kind 4, so the name of a path node can be told from
    // that of a list row for the same department.
    EXPECT_EQ(path[1].nodeName, L"depart_node_4_1");
    EXPECT_EQ(path[1].displayName, L"部门1");
}

// For departments the argument is the parent, with 0 meaning the visible tops; the other lists are
// asked for with -1. Department 2 with sort number 5 comes before 1 with sort number 1. With order
// 4, contact 1002 (status 0) comes before 1003 (status 2).
TEST_F(ContactListTest, EachListShowsItsEntriesInThePersonOrder)
{
    struct Case {
        const char* name;
        int kind;
        int argument;
        int order;
        std::vector<std::string> rows;
    } cases[] = {
        {"visible tops", 4, 0, 1, {"depart_item_4_2", "depart_item_4_1"}},
        // Larger sort number first; the closed one hidden; the alias under its own name.
        {"sub-departments", 4, 1, 1, {"depart_item_4_12", "depart_item_4_11", "depart_item_4_13"}},
        {"an unknown department", 4, 99, 1, {}},
        {"groups", 2, -1, 1, {"group_item_2_7001", "group_item_2_7004"}},
        {"discussions", 3, -1, 1, {"team_item_3_7002"}},
        {"frequent contacts", 6, -1, 4, {"enployee_item_6_1002", "enployee_item_6_1003"}},
        {"an unknown kind", 9, -1, 1, {"(nothing)"}},
        {"members: no longer the worker's", 5, 11, 1, {"(nothing)"}},
    };
    for (const Case& c : cases) {
        std::vector<std::string> rows = Build(c.kind, c.argument, c.order);
        EXPECT_EQ(rows, c.rows) << c.name;
    }
    // What the builds asked for on the way: the missing frequent contact, the
    // discussion the group store lacks, and the states.
    const std::vector<std::string> sent = g_sent.All();
    for (const char* asked : {"user 1010 kind 2", "group 7009 type 1 by 2"})
        EXPECT_NE(std::find(sent.begin(), sent.end(), asked), sent.end()) << asked;
    // Sets of sets, because neither the order of the ids within a request nor the order of the
    // requests matters here.
    std::set<std::set<int>> states;
    for (const std::string& text : sent) {
        if (text.compare(0, 7, "states ") != 0)
            continue;
        std::set<int> ids;
        // Starts at the space behind "states" and moves from space to space. For "states 1002
        // 1003" the spaces are at 6 and 11, atoi reads 1002 and then 1003, and the next find ends
        // the loop.
        for (size_t at = 6; at != std::string::npos; at = text.find(' ', at + 1))
            ids.insert(std::atoi(text.c_str() + at + 1));
        states.insert(ids);
    }
    // 1010 belongs in the request although he has no row yet; 1004 and 1005 are left out because
    // of their states.
    EXPECT_TRUE(states.count({1002, 1003, 1010})) << "the frequent contacts still in the organisation";
    // An order outside 1 to 5 leaves the rows as they are, without failing.
    EXPECT_EQ(Build(6, -1, 9).size(), 2u);
}

// The two entries disagree in each field: status favours the first, while order, name and sort key
// favour the second. The winner thus tells which field a mode looks at first. The comparison means
// "goes before", so false in both directions says that the mode does not rank the two.
TEST(ContactListOrder, ModesCompareAsTheCorporationAsks)
{
    ContactItemData online;
    online.status = 0;
    online.order = 1;
    online.name = L"b";
    online.sortKey = "B";
    ContactItemData offlineBig = online;
    offlineBig.status = 3;
    offlineBig.order = 5;
    offlineBig.name = L"a";
    offlineBig.sortKey = "A";
    struct Case {
        int mode;
        bool onlineFirst;
        bool offlineFirst;
    } cases[] = {
        {1, true, false},  // online first
        {2, false, true},  // larger order first
        {3, false, true},  // larger order first
        {4, true, false},  // online first
        {5, false, true},  // initials: A before B
        {0, false, false}, // no order
        {6, false, false},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(CompareContactItems(online, offlineBig, c.mode), c.onlineFirst) << c.mode;
        EXPECT_EQ(CompareContactItems(offlineBig, online, c.mode), c.offlineFirst) << c.mode;
    }
    // Names compare without regard to case.
    ContactItemData lower = online;
    // Status and order are equal here, so the names decide. A plain character comparison would put
    // "BOB" first, since B (66) is below a (97).
    lower.name = L"alice";
    ContactItemData upper = online;
    upper.name = L"BOB";
    EXPECT_TRUE(CompareContactItems(lower, upper, 1));
}

// The order of steps is the point: the first build is held inside its presence lookup, then
// cancelled, then the next list is requested, and only then is the build let go. Let go any
// earlier, it could finish and post a list of kind 6.
TEST_F(ContactListTest, ANewerRequestCancelsTheBuildInProgress)
{
    // The first build waits inside its first frequent contact until the test has
    // cancelled it and asked for the next list.
    std::mutex mutex;
    // Serves both directions: the worker signals that it has entered, and the test signals that
    // the worker may go on.
    std::condition_variable changed;
    bool entered = false;
    bool released = false;
    ContactListSources sources = Sources();
    // A copy taken before the function is replaced. Calling sources.presence from inside the
    // replacement would call the replacement again.
    const auto presence = sources.presence;
    sources.presence = [&](int id, int& status) {
        std::unique_lock<std::mutex> lock(mutex);
        // Only the first lookup waits; entered stays true, so later lookups pass straight through.
        // The wait gives up the mutex, which lets the test read entered and set released.
        if (!entered) {
            entered = true;
            changed.notify_all();
            changed.wait(lock, [&] { return released; });
        }
        return presence(id, status);
    };
    // Declared after the mutex, the condition variable and the flags that the presence function
    // refers to, so it is destroyed before them.
    CContactListThreadManagerPtr manager = new CContactListThreadManager(sources);
    ReplyWindow reply;
    EXPECT_TRUE(manager->Start());
    EXPECT_TRUE(manager->Start()) << "a second start changes nothing";
    manager->PostRequest(kContactFrequent, -1, reply.Handle());
    {
        std::unique_lock<std::mutex> lock(mutex);
        // The predicate covers a worker that signalled before this wait began; the time limit
        // turns a worker that never gets there into a failure instead of a hang.
        ASSERT_TRUE(changed.wait_for(lock, std::chrono::seconds(60), [&] { return entered; }));
    }
    manager->CancelCurrent();
    manager->PostRequest(kContactGroup, -1, reply.Handle());
    {
        // Set under the mutex, so the change cannot fall between the worker's check of the flag
        // and its going to sleep, where the notification would be lost.
        std::lock_guard<std::mutex> lock(mutex);
        released = true;
    }
    changed.notify_all();
    ASSERT_TRUE(zelktest::WaitUntil([] { return !ReplyWindow::Results().All().empty(); }, 60000));

    // Stopping while the worker waits ends it without posting anything.
    EXPECT_TRUE(manager->Stop());
    EXPECT_FALSE(manager->Stop());
    // Pumps before comparing, so a result still in the queue would show up in the list below and
    // fail the test.
    zelktest::Pump();
    EXPECT_EQ(ReplyWindow::Results().All(),
              (std::vector<std::string>{"2 -1: group_item_2_7001 group_item_2_7004"}));
}

// The server is asked for a department's members on the worker, in turn with
// the builds; a cancel meant for a build does not drop it. The request's tag
// names the department's parent (0 for a department the store does not hold).
TEST_F(ContactListTest, MemberPagesAreAskedForOnTheWorkerInTurnWithTheBuilds)
{
    CContactListThreadManagerPtr manager = new CContactListThreadManager(Sources());
    ReplyWindow reply;
    ASSERT_TRUE(manager->Start());
    // Posted right before the cancel, so a cancel that emptied the whole queue would lose this
    // request and the first text expected below.
    manager->PostMemberPages(11);
    manager->CancelCurrent();
    manager->PostRequest(kContactDepartment, 1, reply.Handle());
    manager->PostMemberPages(99);
    // Two separate waits, as the requests are recorded directly on the worker while the list
    // arrives as a window message; either may be seen first.
    ASSERT_TRUE(zelktest::WaitUntil([] { return g_sent.All().size() >= 2; }, 60000));
    ASSERT_TRUE(zelktest::WaitUntil([] { return !ReplyWindow::Results().All().empty(); }, 60000));
    EXPECT_TRUE(manager->Stop());
    // The tag is parent and department, then come the department, the start and the count: "1_11"
    // for 11 below 1, and "0_99" for the unknown 99. The exact texts also rule out the
    // user-interface thread prefix.
    EXPECT_EQ(g_sent.All(), (std::vector<std::string>{"members 1_11 11 0 20", "members 0_99 99 0 20"}));
    ASSERT_EQ(ReplyWindow::Results().All().size(), 1u);
    // Checks just the kind and the argument at the front; which rows belong to department 1 is
    // covered by the list test.
    EXPECT_EQ(ReplyWindow::Results().All()[0].compare(0, 4, "4 1:"), 0) << ReplyWindow::Results().All()[0];
}

// Work handed to the worker (requests the rows' building asks for) runs
// there, once each and in the order posted; while no worker runs it is
// refused and stays the caller's.
TEST_F(ContactListTest, WorkRunsOnTheWorkerInTheOrderPosted)
{
    CContactListThreadManagerPtr manager = new CContactListThreadManager(Sources());
    EXPECT_FALSE(manager->PostWork([] {}));
    ASSERT_TRUE(manager->Start());
    std::mutex mutex;
    std::vector<int> ran;
    bool onCaller = false;
    const std::thread::id caller = std::this_thread::get_id();
    // i is captured by value, because a job may run after the loop has moved on or ended; the rest
    // is captured by reference and guarded by the mutex.
    for (int i = 1; i <= 3; ++i)
        EXPECT_TRUE(manager->PostWork([&, i] {
            std::lock_guard<std::mutex> lock(mutex);
            ran.push_back(i);
            onCaller = onCaller || std::this_thread::get_id() == caller;
        }));
    // Each job adds its number and updates onCaller under one lock. Once three entries are seen
    // under that lock, all the writes are done, and the checks below can read without it.
    ASSERT_TRUE(zelktest::WaitUntil(
        [&] {
            std::lock_guard<std::mutex> lock(mutex);
            return ran.size() >= 3;
        },
        60000));
    EXPECT_TRUE(manager->Stop());
    EXPECT_EQ(ran, (std::vector<int>{1, 2, 3}));
    EXPECT_FALSE(onCaller);
    // A stopped manager refuses work just as one that was not yet started does.
    EXPECT_FALSE(manager->PostWork([] {}));
}
