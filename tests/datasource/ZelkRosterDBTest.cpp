/*
 * Checks ZelkRosterDB against a real database file: what is saved comes back, failed list writes
 * leave nothing behind, and missing rows are reported as each call defines. The fixture opens the
 * store before each test, and its Raw() connection reads or alters the same file where the store's
 * interface cannot. FailInsertsOf plants a trigger there that refuses chosen rows, which lets a
 * list write fail halfway. The search fixture adds a fixed set of persons on top. Two tests do
 * without the fixture, because they need a file prepared before the first open or one that cannot
 * be opened.
 */
#include "DataSourceTestSupport.h"
#include "DbBase.h"
#include "ZelkRosterDB.h"

#include <algorithm>
#include <atomic>
#include <thread>

using namespace Quarn;
using Quarn::testing::LogCapture;
using Quarn::testing::ScopedProgramDir;

namespace {

// A filled record whose values differ from the defaults, so a column that gets lost shows up. The
// quotes in config would break any SQL text pasted together without escaping.
Zelk::DepartmentSummary Summary(int did, int parent, const std::string& name)
{
    Zelk::DepartmentSummary d{};
    d.did = did;
    d.parent_id = parent;
    d.name = name;
    d.ename = name + "-en";
    d.config = "{'c':1}";
    d.layer_id = "1/" + std::to_string(did);
    d.s_user_num = 3;
    return d;
}

// State 0 is a present member and 1 one who has left. is_default is set, so a test of the other
// value has to clear it itself.
Zelk::DepartmentMember Member(int did, int pid, const std::string& name, int state = 0)
{
    Zelk::DepartmentMember m{};
    m.did = did;
    m.member_id = pid;
    m.name = name;
    m.position = "engineer";
    m.state = state;
    m.is_default = true;
    m.s_last_update = 77;
    return m;
}

// Everything is derived from the pid or fixed, so tests can state expected values directly: pid 10
// gets phone "138000010" and login "login10". The spellings are the same for everyone unless a
// test changes them.
PersonInfo Person(int pid, const std::string& name)
{
    PersonInfo p;
    p.pid = pid;
    p.name = name;
    p.ename = name + " en";
    p.loginName = "login" + std::to_string(pid);
    p.department_id = 1;
    // Beyond 32 bits on purpose: cut to 32 bits, 5000000000 would come back as 705032704. The same
    // value serves this purpose in many of the tests below.
    p.s_last_update = 5000000000;
    p.full_spell = "zhangsan";
    p.short_spell = "zs";
    p.phone = "1380000" + std::to_string(pid);
    p.email = "p" + std::to_string(pid) + "@corp.example";
    p.short_no = "8" + std::to_string(pid);
    p.birthday = "19900101";
    p.sex = 1;
    p.user_level = 2;
    return p;
}

// The default role is 1. Tests pass 0 for the member that the Role0 calls should find.
Zelk::GroupMember GroupMember(int id, const std::string& name, int64_t stamp, int role = 1, int state = 0)
{
    Zelk::GroupMember m{};
    m.member_id = id;
    m.member_name = name;
    m.icon = "icon" + std::to_string(id);
    m.role = role;
    m.state = state;
    m.s_last_update = stamp;
    return m;
}

// The member-list stamp is not set here, since SaveGroup resets it; SetGroupLastUpdate is the way
// to give it a value.
Zelk::GroupInfo Group(int gid, int session, const std::string& name)
{
    Zelk::GroupInfo g{};
    g.gid = gid;
    g.gname = name;
    g.creater_id = 7;
    g.create_name = "owner's name";
    g.type = 1;
    g.bulletin = "b";
    g.desc = "d";
    g.user_limit_num = 200;
    g.config = "cfg";
    g.session_id = session;
    return g;
}

class ZelkRosterDBTest : public ::testing::Test {
protected:
    // A fatal failure here makes the framework skip the test body, so tests may take an open store
    // for granted.
    void SetUp() override { ASSERT_TRUE(m_store.OpenDB(path().c_str())); }

    std::string path() const { return m_dir.file("imroster.db"); }

    // A second connection to the same file, to look at or prepare what the
    // store cannot show through its interface.
    CDBBase& Raw()
    {
        // Connects on first use, after SetUp has let the store create the file. The check is a
        // non-fatal one because ASSERT macros need a function returning void.
        if (!m_raw.IsConnected()) {
            EXPECT_TRUE(m_raw.Connect(path().c_str()));
        }
        return m_raw;
    }
    std::string RawText(const std::string& sql)
    {
        CDBQuery q;
        EXPECT_TRUE(Raw().SelectSQL(sql.c_str(), q)) << sql;
        // Gives the first column of the first row. The two markers keep a missing row, a NULL and
        // an empty string apart, which the store's own reads often do not.
        return q.Eof() ? "<no row>" : (q.FieldIsNull(0) ? "<null>" : q.GetStringField(0));
    }
    void FailInsertsOf(const std::string& table, const std::string& condition)
    {
        // The trigger lives in the file, so it also applies to the store's connection, and it
        // fires for REPLACE too. ABORT undoes the refused statement alone; removing rows written
        // earlier in the same list is left to the store. The name comes from the table, so one
        // such trigger per table is possible.
        const std::string sql = "CREATE TRIGGER refuse_" + table + " BEFORE INSERT ON [" + table + "] WHEN " +
            condition + " BEGIN SELECT RAISE(ABORT, 'refused'); END";
        ASSERT_TRUE(Raw().ExecuteSQL(sql.c_str()));
    }

    // Returns the hits' ids in ascending order, so that comparisons do not depend on the order of
    // the search. A search without hits is still expected to succeed.
    std::vector<int> SearchIds(const std::string& keyword, int max = 50)
    {
        Zelk::UserSummarySeq hits;
        EXPECT_TRUE(m_store.SearchPerson(keyword, max, hits)) << keyword;
        std::vector<int> ids;
        for (const auto& h : hits)
            ids.push_back(h.pid);
        std::sort(ids.begin(), ids.end());
        return ids;
    }

    // Declared first and so destroyed last, after both connections to a file in it.
    ScopedProgramDir m_dir;
    CDBBase m_raw;
    ZelkRosterDB m_store;
};

// --- opening -----------------------------------------------------------------

TEST_F(ZelkRosterDBTest, OpenCreatesEveryTableOnceAndReopensQuietly)
{
    for (const char* table : {"department", "department_member", "person", "person_icon", "department_visible",
             "contact", "data_version", "group", "group_member", "group_member_ex"})
        EXPECT_TRUE(Raw().IsExistTable(table)) << table;
    // The text of the whole schema serves as a fingerprint: an added, dropped or altered table
    // would change it.
    const std::string before = RawText("select group_concat(sql, ';') from sqlite_master");
    LogCapture log;
    // The path could not be opened, yet the call succeeds, because an open store keeps its
    // connection and does not look at the path.
    EXPECT_TRUE(m_store.OpenDB("/ignored/while/connected.db"));
    EXPECT_EQ(RawText("select group_concat(sql, ';') from sqlite_master"), before);
    EXPECT_TRUE(log.Lines().empty()) << log.Text();
}

// The tables below lack s_user_num in department, and loginName and user_state in person. A single
// OpenDB has to add them without losing the rows already there.
TEST(ZelkRosterDBOpenTest, UpgradesTheOlderLayoutInOneOpen)
{
    ScopedProgramDir dir;
    const std::string path = dir.file("old.db");
    {
        // Lives in its own scope so that this connection is gone before the store opens the file.
        CDBBase old;
        ASSERT_TRUE(old.Connect(path.c_str()));
        ASSERT_TRUE(old.ExecuteSQL(
            "CREATE TABLE [department] ([did] INTEGER PRIMARY KEY NOT NULL, [name] NVARCHAR(256) NOT NULL, "
            "[ename] NVARCHAR(256), [parent_id] INTEGER, [sort_id] INTEGER, [type] INTEGER, [real_id] INTEGER, "
            "[child_inherit] INTEGER NOT NULL, [state] INTEGER NOT NULL, [s_last_update] NVARCHAR(128), "
            "[m_last_update] NVARCHAR(128), [c_last_update] NVARCHAR(128), [desc] NVARCHAR(256), "
            "[address] NVARCHAR(256), [post_code] NVARCHAR(20), [fax] NVARCHAR(20), [config] NVARCHAR(300), "
            "[layer_id] NVARCHAR(300))"));
        ASSERT_TRUE(old.ExecuteSQL("INSERT INTO [department] ([did], [name], [parent_id], [child_inherit], [state]) "
                                   "VALUES (4, 'old', 0, 0, 0)"));
        ASSERT_TRUE(old.ExecuteSQL(
            "CREATE TABLE [person] ([pid] INTEGER PRIMARY KEY NOT NULL, [name] NVARCHAR(100) NOT NULL, "
            "[ename] NVARCHAR(100), [signature] NVARCHAR(500), [department_id] INTEGER NOT NULL, "
            "[s_last_update] NVARCHAR(128), [full_spell] NVARCHAR(100), [short_spell] NVARCHAR(100), "
            "[source] NVARCHAR(100), [source_id] NVARCHAR(100), [email] NVARCHAR(100), [phone] NVARCHAR(100), "
            "[telephone] NVARCHAR(100), [sex] INTEGER DEFAULT 0, [position] NVARCHAR(100), "
            "[short_no] NVARCHAR(50), [region] NVARCHAR(100), [birthday] NVARCHAR(100), "
            "[c_last_update] NVARCHAR(128), [user_level] INTEGER DEFAULT 0)"));
        ASSERT_TRUE(old.ExecuteSQL("INSERT INTO [person] ([pid], [name], [department_id], [s_last_update]) "
                                   "VALUES (9, 'Old Person', 4, '12')"));
    }
    ZelkRosterDB store;
    ASSERT_TRUE(store.OpenDB(path.c_str()));

    Zelk::DepartmentSummary dept{};
    // Set to a value the file cannot give, so that the 0 checked below must have been read from
    // the added column. user_state and loginName get the same treatment.
    dept.s_user_num = -1;
    ASSERT_TRUE(store.GetDepartmentSummary(4, dept));
    EXPECT_EQ(dept.name, "old");
    EXPECT_EQ(dept.s_user_num, 0);
    PersonInfo person;
    person.user_state = -1;
    person.loginName = "x";
    ASSERT_TRUE(store.GetPerson(9, person));
    EXPECT_EQ(person.user_state, 0);
    EXPECT_EQ(person.loginName, "");
    EXPECT_EQ(person.s_last_update, 12);
}

TEST(ZelkRosterDBOpenTest, UnopenableFileLeavesTheStoreClosed)
{
    ScopedProgramDir dir;
    ZelkRosterDB store;
    // Closing a store that was never opened counts as success.
    EXPECT_TRUE(store.CloseDB());
    // SQLite creates a missing file but not missing folders, so this open has to fail. The calls
    // after it must then answer false instead of touching a connection that is not there.
    EXPECT_FALSE(store.OpenDB(dir.file("missing/folder/imroster.db").c_str()));
    Zelk::ContactSeq contacts;
    EXPECT_FALSE(store.GetContactList(contacts));
    EXPECT_FALSE(store.SetDataVersion(0, 1));
    EXPECT_FALSE(store.NotSupported(1));
}

TEST_F(ZelkRosterDBTest, ConnectionStaysOpenUntilTheLastHolderCloses)
{
    // The roster helper and the group helper both open and close the one store.
    ASSERT_TRUE(m_store.OpenDB(path().c_str()));
    EXPECT_TRUE(m_store.CloseDB());
    EXPECT_TRUE(m_store.SetDataVersion(1, 10)) << "closed by the first holder";
    // SetUp and this test opened the store once each, so the second close is the one that really
    // ends the connection, and the next write fails.
    EXPECT_TRUE(m_store.CloseDB());
    EXPECT_FALSE(m_store.SetDataVersion(1, 11));
    // One close too many is accepted and must not upset the count: the single open that follows
    // has to give a working store.
    EXPECT_TRUE(m_store.CloseDB());
    ASSERT_TRUE(m_store.OpenDB(path().c_str()));
    int64_t stamp = 0;
    EXPECT_TRUE(m_store.GetDataVersion(1, stamp));
    // The 10 was written after the first close and survived the real one; the refused 11 left no
    // trace.
    EXPECT_EQ(stamp, 10);
}

// --- departments -------------------------------------------------------------

TEST_F(ZelkRosterDBTest, DepartmentSummariesAndDetailsRoundTrip)
{
    // Department 20 hangs below 5 and not 1, so three children are expected. The names bring in an
    // ampersand, an apostrophe and non-ASCII text.
    ASSERT_TRUE(m_store.SaveDepartmentSummaryList(
        {Summary(5, 1, "R&D"), Summary(9, 1, "Sales' team"), Summary(12, 1, "研发部"), Summary(20, 5, "child")}));
    Zelk::DepartmentSummarySeq children;
    ASSERT_TRUE(m_store.GetChildDepartmentList(1, children));
    ASSERT_EQ(children.size(), 3u);
    for (const auto& d : children) {
        int64_t stamp = -1;
        EXPECT_TRUE(m_store.GetDepartmentLastUpdate(d.did, stamp));
        EXPECT_EQ(stamp, 0);
        EXPECT_EQ(d.config, "{'c':1}");
        EXPECT_EQ(d.s_user_num, 3);
    }
    // Reading by index relies on the children coming back as 5, 9, 12.
    EXPECT_EQ(children[1].name, "Sales' team");
    EXPECT_EQ(children[2].name, "研发部");

    Zelk::DepartmentSummarySeq picked;
    // Department 7 is not stored. It is passed over and does not fail the call.
    ASSERT_TRUE(m_store.GetDepartmentSummaryList({5, 7, 9}, picked));
    ASSERT_EQ(picked.size(), 2u);
    EXPECT_EQ(picked[0].did, 5);
    EXPECT_EQ(picked[1].did, 9);

    Zelk::DepartmentDetail detail{};
    detail.did = 30;
    detail.name = "Head office";
    detail.desc = "the 'main' one";
    detail.address = "1 Road";
    detail.post_code = "100000";
    detail.fax = "010-1";
    detail.config = "x'y";
    detail.layer_id = "1/30";
    detail.child_inherit = 1;
    ASSERT_TRUE(m_store.SaveDepartmentDetail(detail));
    Zelk::DepartmentDetail read{};
    ASSERT_TRUE(m_store.GetDepartmentDetail(30, read));
    EXPECT_EQ(read.desc, detail.desc);
    EXPECT_EQ(read.address, detail.address);
    EXPECT_EQ(read.post_code, detail.post_code);
    EXPECT_EQ(read.fax, detail.fax);
    EXPECT_EQ(read.config, detail.config);
    EXPECT_EQ(read.layer_id, detail.layer_id);
    EXPECT_EQ(read.child_inherit, 1);
    // Unlike the list read above, asking for a single missing department is answered with false.
    EXPECT_FALSE(m_store.GetDepartmentDetail(31, read));
}

TEST_F(ZelkRosterDBTest, SavingADepartmentClearsItsMemberListStamp)
{
    ASSERT_TRUE(m_store.SaveDepartmentSummary(Summary(5, 1, "R&D")));
    // Gives the department a stamp first, so that the 0 seen after the second save proves it was
    // cleared and not just never set.
    ASSERT_TRUE(m_store.SetDepartmentLastUpdate(5, 5000000000));
    int64_t stamp = 0;
    ASSERT_TRUE(m_store.GetDepartmentLastUpdate(5, stamp));
    EXPECT_EQ(stamp, 5000000000);
    ASSERT_TRUE(m_store.SaveDepartmentSummary(Summary(5, 1, "R&D")));
    ASSERT_TRUE(m_store.GetDepartmentLastUpdate(5, stamp));
    EXPECT_EQ(stamp, 0);
    // Writing a stamp to a missing department changes no row and still succeeds, whereas reading
    // one there reports false.
    EXPECT_TRUE(m_store.SetDepartmentLastUpdate(404, 1)) << "no row is not a failure";
    EXPECT_FALSE(m_store.GetDepartmentLastUpdate(404, stamp));
}

TEST_F(ZelkRosterDBTest, ListWritesAreAllOrNothing)
{
    LogCapture log;
    // These list writes refuse an empty list with false, and do so without a log line, as it is
    // not a database error. SaveVisibleDepartmentList differs: there an empty list is a valid new
    // content.
    EXPECT_FALSE(m_store.SaveDepartmentSummaryList({}));
    EXPECT_FALSE(m_store.SaveDepartmentDetailList({}));
    EXPECT_FALSE(m_store.SaveDepartmentMemberList({}));
    EXPECT_FALSE(m_store.SavePersonBriefList({}));
    EXPECT_FALSE(m_store.SavePersonList({}, {}));
    EXPECT_FALSE(m_store.SaveContactList({}));
    EXPECT_FALSE(m_store.UpdateUserState({}));
    EXPECT_FALSE(m_store.SaveGroupMemberExList(1, {}));
    EXPECT_TRUE(log.Lines().empty()) << log.Text();

    FailInsertsOf("department", "NEW.did = 666");
    // The good row comes first, so something has been written by the time 666 is refused. Finding
    // department 1 afterwards would mean that part of the list was kept.
    EXPECT_FALSE(m_store.SaveDepartmentSummaryList({Summary(1, 0, "first"), Summary(666, 0, "refused")}));
    Zelk::DepartmentSummary dept{};
    EXPECT_FALSE(m_store.GetDepartmentSummary(1, dept)) << "rolled back";

    FailInsertsOf("department_member", "NEW.member_id = 666");
    // The same pattern for memberships. The false from the read below stands for a department
    // without members, so member 2 has gone as well.
    EXPECT_FALSE(m_store.SaveDepartmentMemberList({Member(1, 2, "a"), Member(1, 666, "b")}));
    Zelk::DepartmentMemberSeq members;
    EXPECT_FALSE(m_store.GetDepartmentMemberList(1, members));
    // The store still works after a rollback.
    EXPECT_TRUE(m_store.SaveDepartmentMemberList({Member(1, 2, "a")}));
}

TEST_F(ZelkRosterDBTest, VisibleDepartmentsAreReplacedAsAWhole)
{
    ASSERT_TRUE(m_store.SaveDepartmentSummaryList({Summary(5, 1, "five"), Summary(9, 1, "nine")}));
    // 77 has no department row: it counts as visible and appears among the ids, but the list of
    // full records has nothing to return for it.
    ASSERT_TRUE(m_store.SaveVisibleDepartmentList({9, 5, 77}));
    std::vector<int> ids;
    ASSERT_TRUE(m_store.GetVisibleDepartmentIds(ids));
    std::sort(ids.begin(), ids.end());
    EXPECT_EQ(ids, (std::vector<int>{5, 9, 77}));
    Zelk::DepartmentSummarySeq visible;
    ASSERT_TRUE(m_store.GetVisibleDepartmentList(visible));
    EXPECT_EQ(visible.size(), 2u) << "77 has no department row";
    EXPECT_TRUE(m_store.IsDepartmentVisible(77));
    EXPECT_FALSE(m_store.IsDepartmentVisible(1));

    // A list that cannot be written whole (a full disk) leaves the one before.
    FailInsertsOf("department_visible", "NEW.visible_id = 666");
    // The new list shares 5 with the old one, so only the return of 9 and 77 shows that the old
    // content was restored in full.
    EXPECT_FALSE(m_store.SaveVisibleDepartmentList({5, 666}));
    ids.clear();
    ASSERT_TRUE(m_store.GetVisibleDepartmentIds(ids));
    std::sort(ids.begin(), ids.end());
    EXPECT_EQ(ids, (std::vector<int>{5, 9, 77}));

    // An empty list is a legitimate replacement here and leaves no department visible.
    ASSERT_TRUE(m_store.SaveVisibleDepartmentList({}));
    // Emptied before each read, so the check holds whether the call appends or replaces.
    ids.clear();
    ASSERT_TRUE(m_store.GetVisibleDepartmentIds(ids));
    EXPECT_TRUE(ids.empty());
}

// --- memberships and persons -------------------------------------------------

TEST_F(ZelkRosterDBTest, DepartmentMembersRoundTrip)
{
    auto second = Member(3, 11, "O'Brien");
    second.is_default = false;
    second.sort_id = 4;
    // Person 10 is in two departments. A membership is told apart by department and person
    // together, so the row for department 4 must neither replace nor join those of department 3.
    ASSERT_TRUE(m_store.SaveDepartmentMemberList({Member(3, 10, "张三"), second, Member(4, 10, "张三")}));
    Zelk::DepartmentMemberSeq members;
    ASSERT_TRUE(m_store.GetDepartmentMemberList(3, members));
    ASSERT_EQ(members.size(), 2u);
    EXPECT_EQ(members[0].name, "张三");
    EXPECT_TRUE(members[0].is_default);
    EXPECT_EQ(members[1].name, "O'Brien");
    EXPECT_FALSE(members[1].is_default);
    EXPECT_EQ(members[1].sort_id, 4);
    // A department without members reads as false, not as an empty success.
    EXPECT_FALSE(m_store.GetDepartmentMemberList(99, members));
}

TEST_F(ZelkRosterDBTest, DepartmentMemberActivityDistinguishesFailureFromNoRow)
{
    ASSERT_TRUE(m_store.SaveDepartmentMemberList({Member(1, 10, "active"), Member(1, 11, "left", 1)}));
    EXPECT_TRUE(m_store.IsDepartmentMemberActive(10));
    EXPECT_FALSE(m_store.IsDepartmentMemberActive(11));
    // Someone without any membership row counts as active, so false is left for a member marked as
    // left or for a query that could not run.
    EXPECT_TRUE(m_store.IsDepartmentMemberActive(12)) << "no membership is not inactive";
    // Closes the one holder from SetUp, which makes the next query fail.
    ASSERT_TRUE(m_store.CloseDB());
    EXPECT_FALSE(m_store.IsDepartmentMemberActive(10)) << "a failed query is not an answer";
}

TEST_F(ZelkRosterDBTest, PersonsRoundTripAndBriefRowsKeepWhatTheyDoNotCarry)
{
    PersonInfo full = Person(10, "Zhang's");
    // Marked as left before the brief save below. The brief record carries state 0, and that must
    // not bring the person back.
    full.user_state = 1;
    ASSERT_TRUE(m_store.SavePerson(full));
    PersonInfo read;
    ASSERT_TRUE(m_store.GetPerson(10, read));
    EXPECT_EQ(read.name, "Zhang's");
    EXPECT_EQ(read.loginName, "login10");
    EXPECT_EQ(read.s_last_update, 5000000000);
    EXPECT_EQ(read.phone, "138000010");
    EXPECT_EQ(read.birthday, "19900101");
    EXPECT_EQ(read.user_level, 2);

    // A membership record holds a name, department, position and stamp but no login or spelling.
    // Saving it as a brief person updates the former and has to leave the latter as they were.
    auto brief = Member(6, 10, "Zhang New");
    brief.position = "lead";
    brief.s_last_update = 42;
    ASSERT_TRUE(m_store.SavePersonBrief(brief));
    ASSERT_TRUE(m_store.GetPerson(10, read));
    EXPECT_EQ(read.name, "Zhang New");
    EXPECT_EQ(read.department_id, 6);
    EXPECT_EQ(read.position, "lead");
    EXPECT_EQ(read.s_last_update, 42);
    EXPECT_EQ(read.user_state, 1) << "a person who left stays marked as left";
    EXPECT_EQ(read.loginName, "login10");
    EXPECT_EQ(read.full_spell, "zhangsan");

    // For a pid not stored yet the brief save creates the person, with user_state 0.
    ASSERT_TRUE(m_store.SavePersonBriefList({Member(6, 20, "New One")}));
    EXPECT_TRUE(m_store.IsPersonExist(20));
    EXPECT_FALSE(m_store.IsPersonExist(21));
    int state = -1;
    ASSERT_TRUE(m_store.GetUserState(20, state));
    EXPECT_EQ(state, 0);
    EXPECT_FALSE(m_store.GetUserState(21, state));

    ASSERT_TRUE(m_store.SaveDepartmentSummary(Summary(6, 1, "Six")));
    std::string deptName;
    // The name is found by way of the person's department_id, 6, which the brief save took from
    // the membership.
    ASSERT_TRUE(m_store.GetPersonDepartmentName(20, deptName));
    EXPECT_EQ(deptName, "Six");
    EXPECT_FALSE(m_store.GetPersonDepartmentName(21, deptName));
}

TEST_F(ZelkRosterDBTest, PersonListKeepsTheDownloadedIconFile)
{
    PersonIcon icon;
    icon.pid = 10;
    icon.icon_url = "http://old/10.png";
    icon.path = "/cache/10.png";
    icon.s_last_update = 1;
    ASSERT_TRUE(m_store.SavePersonIcon(icon));
    // Fills c_last_update, so that the NULL checked later shows that the new icon address cleared
    // it.
    ASSERT_TRUE(m_store.SetPersonIconLocalUpdate(10, 2));

    Zelk::UserSummary s10{}, s11{};
    s10.pid = 10;
    s10.name = "Ten";
    s10.icon_url = "http://new/10.png";
    s10.s_last_update = 5000000001;
    s11.pid = 11;
    s11.name = "Eleven";
    s11.icon_url = "http://new/11.png";
    Zelk::UserDetailInfo d10{};
    d10.pid = 10;
    d10.full_spell = "shi";
    d10.birthday = 631152000000;
    // A second detail for pid 10, while pid 11 has none. The first detail of a pid is the one
    // used, and a person without any is still saved.
    Zelk::UserDetailInfo other{};
    other.pid = 10;
    other.full_spell = "second detail of the same pid";
    ASSERT_TRUE(m_store.SavePersonList({s10, s11}, {d10, other}));

    PersonIcon read;
    ASSERT_TRUE(m_store.GetPersonIcon(10, read));
    EXPECT_EQ(read.icon_url, "http://new/10.png");
    // The list carries an icon address but no local path, so the stored path has to survive while
    // the address and stamp change.
    EXPECT_EQ(read.path, "/cache/10.png");
    EXPECT_EQ(read.s_last_update, 5000000001);
    EXPECT_EQ(RawText("select c_last_update from person_icon where pid = 10"), "<null>");
    std::string url;
    ASSERT_TRUE(m_store.GetPersonIconUrl(11, url));
    EXPECT_EQ(url, "http://new/11.png");
    EXPECT_FALSE(m_store.GetPersonIconUrl(12, url));

    PersonInfo person;
    ASSERT_TRUE(m_store.GetPerson(10, person));
    EXPECT_EQ(person.full_spell, "shi");
    // The birthday comes in as a number and is kept as text. Without a detail record it stays
    // empty rather than becoming "0".
    EXPECT_EQ(person.birthday, "631152000000");
    ASSERT_TRUE(m_store.GetPerson(11, person));
    EXPECT_EQ(person.name, "Eleven");
    EXPECT_EQ(person.full_spell, "") << "no detail record: detail columns empty";
    EXPECT_EQ(person.birthday, "");
}

// Many persons, their signatures alone and their icon records are read
// together, a few dozen ids a statement: each stored one once, whatever the
// length of the list, the same records one by one reads give, and nothing
// for ids not stored.
TEST_F(ZelkRosterDBTest, PersonsAndIconsOfManyIdsAreReadTogether)
{
    // Leaves 63 of the 70 persons stored, with the gaps spread across the statements that a long
    // list is split into.
    for (int pid = 1; pid <= 70; ++pid) {
        if (pid % 10 == 0)
            continue; // 10, 20, ... are not stored
        PersonInfo person = Person(pid, "P" + std::to_string(pid));
        // Departments 1 to 4 are stored, 5 is not.
        person.department_id = pid % 5 + 1;
        // One without a signature: an empty one is still his.
        person.signature = pid == 7 ? "" : "签名 " + std::to_string(pid);
        ASSERT_TRUE(m_store.SavePerson(person));
        PersonIcon icon;
        icon.pid = pid;
        icon.icon_url = "http://icons/" + std::to_string(pid);
        icon.path = "/cache/" + std::to_string(pid);
        icon.s_last_update = 5000000000 + pid;
        // Persons divisible by 3 get no icon, so the icon read has gaps of its own and cannot
        // simply mirror the persons: 42 icons against 63 persons.
        if (pid % 3 != 0) {
            ASSERT_TRUE(m_store.SavePersonIcon(icon));
        }
    }
    ASSERT_TRUE(m_store.SaveDepartmentSummaryList(
        {Summary(1, 0, "一部"), Summary(2, 0, "二部"), Summary(3, 0, "三部"), Summary(4, 0, "四部")}));
    struct Case {
        const char* what;
        std::vector<int> ids;
    };
    std::vector<int> all;
    // 73 ids, with 0, 71 and 72 lying outside the stored range.
    for (int pid = 0; pid <= 72; ++pid)
        all.push_back(pid);
    std::vector<int> twiceOver = all;
    // The second copy runs backwards, so most repeats of an id fall into a different statement
    // than its first mention. Dropping duplicates within one statement would not be enough.
    twiceOver.insert(twiceOver.end(), all.rbegin(), all.rend());
    // The two middle cases sit on the border of a statement: ids 1 to 32 fill one, and 1 to 33
    // need a second for a single id.
    const Case cases[] = {
        {"none", {}},
        {"one", {7}},
        {"one not stored", {10}},
        {"exactly a statement", std::vector<int>(all.begin() + 1, all.begin() + 33)},
        {"a statement and one", std::vector<int>(all.begin() + 1, all.begin() + 34)},
        {"every one, some not stored", all},
        {"each twice, in another order", twiceOver},
    };
    for (const Case& c : cases) {
        std::vector<PersonInfo> persons;
        std::vector<PersonIcon> icons;
        // An empty id list succeeds and yields nothing, unlike the empty list writes, which are
        // refused.
        ASSERT_TRUE(m_store.GetPersonList(c.ids, persons)) << c.what;
        ASSERT_TRUE(m_store.GetPersonIconList(c.ids, icons)) << c.what;
        std::vector<int> expectedPersons, expectedIcons;
        for (int pid : c.ids) {
            PersonInfo one;
            // The single-record reads set the expectation: an id is expected once if that read
            // finds it, however often the list names it.
            if (m_store.GetPerson(pid, one) &&
                std::find(expectedPersons.begin(), expectedPersons.end(), pid) == expectedPersons.end())
                expectedPersons.push_back(pid);
            PersonIcon icon;
            if (m_store.GetPersonIcon(pid, icon) &&
                std::find(expectedIcons.begin(), expectedIcons.end(), pid) == expectedIcons.end())
                expectedIcons.push_back(pid);
        }
        std::vector<int> gotPersons, gotIcons;
        for (const PersonInfo& p : persons) {
            gotPersons.push_back(p.pid);
            PersonInfo one;
            ASSERT_TRUE(m_store.GetPerson(p.pid, one));
            EXPECT_EQ(p.name, one.name) << c.what;
            EXPECT_EQ(p.loginName, one.loginName) << c.what;
            EXPECT_EQ(p.s_last_update, one.s_last_update) << c.what;
            EXPECT_EQ(p.user_level, one.user_level) << c.what;
        }
        for (const PersonIcon& i : icons) {
            gotIcons.push_back(i.pid);
            EXPECT_EQ(i.path, "/cache/" + std::to_string(i.pid)) << c.what;
            EXPECT_EQ(i.s_last_update, 5000000000 + i.pid) << c.what;
        }
        // Both sides are sorted before comparing, as the list reads are not held to any order.
        std::sort(expectedPersons.begin(), expectedPersons.end());
        std::sort(expectedIcons.begin(), expectedIcons.end());
        std::sort(gotPersons.begin(), gotPersons.end());
        std::sort(gotIcons.begin(), gotIcons.end());
        EXPECT_EQ(gotPersons, expectedPersons) << c.what;
        EXPECT_EQ(gotIcons, expectedIcons) << c.what;

        // Their signatures alone: the same persons, each his own.
        std::vector<std::pair<int, std::string>> signatures;
        ASSERT_TRUE(m_store.GetPersonSignatureList(c.ids, signatures)) << c.what;
        std::vector<int> gotSigned;
        for (const auto& s : signatures) {
            gotSigned.push_back(s.first);
            // Comparing with the full record covers person 7 as well, whose empty signature has to
            // be listed and not taken for a missing one.
            PersonInfo one;
            ASSERT_TRUE(m_store.GetPerson(s.first, one));
            EXPECT_EQ(s.second, one.signature) << c.what << " " << s.first;
        }
        std::sort(gotSigned.begin(), gotSigned.end());
        EXPECT_EQ(gotSigned, expectedPersons) << c.what;

        // Their departments' names: those a read of each finds, each once.
        std::vector<std::pair<int, std::string>> departments, expectedDepartments;
        ASSERT_TRUE(m_store.GetPersonDepartmentNameList(c.ids, departments)) << c.what;
        // expectedPersons is already sorted by now, so the expected pairs come out in pid order
        // and just the result needs sorting. Persons of department 5, such as 4 and 9, drop out
        // because that department is not stored.
        for (int pid : expectedPersons) {
            std::string name;
            if (m_store.GetPersonDepartmentName(pid, name))
                expectedDepartments.emplace_back(pid, name);
        }
        std::sort(departments.begin(), departments.end());
        EXPECT_EQ(departments, expectedDepartments) << c.what;
    }
}

TEST_F(ZelkRosterDBTest, UserStateChangeReachesEveryTableAndHidesThePerson)
{
    PersonInfo p = Person(10, "Leaver");
    p.s_last_update = 100;
    ASSERT_TRUE(m_store.SavePerson(p));
    // Two memberships, so that the change has to reach every row of the person and not just the
    // first.
    ASSERT_TRUE(m_store.SaveDepartmentMemberList({Member(1, 10, "Leaver"), Member(2, 10, "Leaver")}));
    ASSERT_TRUE(m_store.SaveGroupMember(5, GroupMember(10, "Leaver", 1)));
    Zelk::GroupMemberEx ex{};
    ex.member_id = 10;
    ASSERT_TRUE(m_store.SaveGroupMemberExList(5, {ex}));
    // Establishes that the person can be found at all; otherwise the empty search at the end would
    // prove nothing.
    ASSERT_EQ(SearchIds("Leaver").size(), 1u);

    Zelk::ZelkUserStateChange change{};
    change.id = 10;
    change.state = 1;
    change.last = 200;
    // One call has to update the state in person, department_member, group_member and
    // group_member_ex. The raw reads below look at each table, as the store does not show them
    // all.
    ASSERT_TRUE(m_store.UpdateUserState({change}));

    int state = 0;
    ASSERT_TRUE(m_store.GetUserState(10, state));
    EXPECT_EQ(state, 1);
    // The person's own stamp moves from 100 to the 200 of the change.
    EXPECT_EQ(RawText("select s_last_update from person where pid = 10"), "200");
    // One value per membership row; a row left out would show as a 0 in this list.
    EXPECT_EQ(RawText("select group_concat(state) from department_member where member_id = 10"), "1,1");
    EXPECT_EQ(RawText("select state from group_member where member_id = 10"), "1");
    EXPECT_EQ(RawText("select state from group_member_ex where member_id = 10"), "1");
    EXPECT_TRUE(SearchIds("Leaver").empty());
}

// --- person search -----------------------------------------------------------

class ZelkRosterSearchTest : public ZelkRosterDBTest {
protected:
    void SetUp() override
    {
        // Opens the store, which has to happen before anything can be added.
        ZelkRosterDBTest::SetUp();
        Add(1, "Zhang San", "zhangsan", "zs", "13800000001");
        // 2 and 3, and likewise 4 and 5, differ just where a wildcard would match anything, so a
        // keyword whose % or _ is not taken literally finds both of a pair. 7 contains a slash,
        // which a LIKE search may use as its escape character.
        Add(2, "50% Team", "", "", "");
        Add(3, "500 Team", "", "", "");
        Add(4, "a_b", "", "", "");
        Add(5, "axb", "", "", "");
        Add(6, "O'Neil", "", "", "");
        Add(7, "and/or", "", "", "");
        Add(8, "Li Si", "lisi", "ls", "13900000008");
        // A person reached only through the person table.
        PersonInfo loose = Person(9, "Loose Wang");
        // Replaces the spellings that Person gives everyone; left as "zs", this person would also
        // turn up in the search for person 1.
        loose.full_spell = "loosewang";
        loose.short_spell = "lw";
        ASSERT_TRUE(m_store.SavePerson(loose));
    }
    void Add(int pid, const std::string& name, const std::string& full, const std::string& shortSpell,
        const std::string& phone)
    {
        // The email and short number that Person invents are emptied, so that hits come from the
        // values passed in, the name and the ename built from it.
        PersonInfo p = Person(pid, name);
        p.full_spell = full;
        p.short_spell = shortSpell;
        p.phone = phone;
        p.email = "";
        p.short_no = "";
        ASSERT_TRUE(m_store.SavePerson(p));
        ASSERT_TRUE(m_store.SaveDepartmentMember(Member(3, pid, name)));
    }
};

TEST_F(ZelkRosterSearchTest, MatchesNamesSpellingsPhonesAndLiteralWildcards)
{
    // The keywords cover upper and lower case, initials, part of a phone number, a quote and the
    // pattern characters. "%" and "_" as whole keywords have to find the one name that contains
    // them, not everybody.
    const struct {
        const char* keyword;
        std::vector<int> ids;
    } cases[] = {
        {"zhang", {1}},
        {"ZS", {1}},
        {"lisi", {8}},
        {"ls", {8}},
        {"13900", {8}},
        {"50%", {2}},
        {"a_b", {4}},
        {"O'N", {6}},
        {"d/o", {7}},
        {"lw", {9}},
        {"nobody", {}},
        {"%", {2}},
        {"_", {4}},
        {"Team", {2, 3}},
    };
    for (const auto& c : cases)
        EXPECT_EQ(SearchIds(c.keyword), c.ids) << c.keyword;
}

TEST_F(ZelkRosterSearchTest, HitsCarryTheMembershipAndIcon)
{
    PersonIcon icon;
    icon.pid = 1;
    icon.icon_url = "http://i/1.png";
    ASSERT_TRUE(m_store.SavePersonIcon(icon));
    Zelk::UserSummarySeq hits;
    ASSERT_TRUE(m_store.SearchPerson("zhang", 10, hits));
    ASSERT_EQ(hits.size(), 1u);
    EXPECT_EQ(hits[0].name, "Zhang San");
    EXPECT_EQ(hits[0].ename, "Zhang San en");
    // Comes from the membership, which says 3; the person record itself says 1.
    EXPECT_EQ(hits[0].department_id, 3);
    EXPECT_EQ(hits[0].icon_url, "http://i/1.png");
    EXPECT_EQ(hits[0].s_last_update, 5000000000);

    hits.clear();
    ASSERT_TRUE(m_store.SearchPerson("loose", 10, hits));
    ASSERT_EQ(hits.size(), 1u);
    EXPECT_EQ(hits[0].name, "") << "no membership: no membership name";
    // The person record names department 1, yet the hit reports 0: without a membership that value
    // is not used as a substitute.
    EXPECT_EQ(hits[0].department_id, 0);
}

TEST_F(ZelkRosterSearchTest, StopsAtTheMaximumAndNeverRepeatsAPerson)
{
    Zelk::UserSummarySeq hits;
    // More than three of the persons contain an "a", so the maximum is what ends this search.
    ASSERT_TRUE(m_store.SearchPerson("a", 3, hits));
    EXPECT_EQ(hits.size(), 3u);

    // Everything: each person once, over both queries.
    hits.clear();
    // Every ename ends in " en", so the keyword matches all nine persons. Person 9 is in no
    // department and shows that persons without a membership are reached too.
    ASSERT_TRUE(m_store.SearchPerson("e", 100, hits));
    std::vector<int> ids;
    for (const auto& h : hits)
        ids.push_back(h.pid);
    std::sort(ids.begin(), ids.end());
    // After sorting, a person listed twice would stand next to himself.
    EXPECT_TRUE(std::adjacent_find(ids.begin(), ids.end()) == ids.end());
    EXPECT_NE(std::find(ids.begin(), ids.end(), 9), ids.end());

    // Records already in the caller's list are not added again.
    Zelk::UserSummarySeq seeded(1);
    // Puts person 1 into the list by pid alone; that is enough for the search to leave him out.
    seeded[0].pid = 1;
    ASSERT_TRUE(m_store.SearchPerson("zhang", 10, seeded));
    EXPECT_EQ(seeded.size(), 1u);

    Zelk::UserSummarySeq none;
    // An empty keyword or a maximum of 0 is refused with false and adds nothing, as opposed to a
    // search that runs and finds nobody.
    EXPECT_FALSE(m_store.SearchPerson("", 10, none));
    EXPECT_FALSE(m_store.SearchPerson("zhang", 0, none));
    EXPECT_TRUE(none.empty());

    // A keyword past SQLite's pattern limit is cut, never a failed search.
    EXPECT_TRUE(SearchIds(std::string(60000, '%')).empty());
}

// --- contacts and sync stamps ------------------------------------------------

TEST_F(ZelkRosterDBTest, ContactsRoundTripAndBriefRowsReset)
{
    Zelk::ContactSeq contacts;
    EXPECT_FALSE(m_store.GetContactList(contacts)) << "an empty table reads as false";

    Zelk::Contact a{}, b{};
    a.contact_id = 10;
    a.type = 1;
    a.state = 2;
    a.config = "{'top':1}";
    a.s_last_update = 5000000000;
    b.contact_id = 11;
    ASSERT_TRUE(m_store.SaveContactList({a, b}));
    ASSERT_TRUE(m_store.GetContactList(contacts));
    ASSERT_EQ(contacts.size(), 2u);
    EXPECT_EQ(contacts[0].config, "{'top':1}");
    EXPECT_EQ(contacts[0].s_last_update, 5000000000);

    // The brief form sets the type, here 3, and wipes what it does not carry, state and config. A
    // brief person save does the opposite and keeps such columns.
    ASSERT_TRUE(m_store.SaveContactBrief(10, 3, 9));
    contacts.clear();
    ASSERT_TRUE(m_store.GetContactList(contacts));
    EXPECT_EQ(contacts[0].state, 0);
    EXPECT_EQ(contacts[0].config, "");
    EXPECT_EQ(contacts[0].type, 3);
    // The store reads NULL and empty text alike as "", so the raw connection is needed to see that
    // the column was really reset to NULL.
    EXPECT_EQ(RawText("select config from contact where contact_id = 10"), "<null>");

    EXPECT_TRUE(m_store.IsContactExist(11));
    EXPECT_TRUE(m_store.DeleteContact(11));
    EXPECT_FALSE(m_store.IsContactExist(11));
    EXPECT_TRUE(m_store.DeleteContact(11)) << "deleting nothing succeeds";
}

TEST_F(ZelkRosterDBTest, DataVersionsAreKeptPerTypeInFull64Bits)
{
    int64_t stamp = 123;
    EXPECT_FALSE(m_store.GetDataVersion(0, stamp));
    // With no row the call returns false and leaves the caller's value untouched.
    EXPECT_EQ(stamp, 123);
    ASSERT_TRUE(m_store.SetDataVersion(0, 5000000000));
    // A negative stamp has to come back as it is, and types 0 and 6 must not disturb each other.
    ASSERT_TRUE(m_store.SetDataVersion(6, -1));
    ASSERT_TRUE(m_store.GetDataVersion(0, stamp));
    EXPECT_EQ(stamp, 5000000000);
    ASSERT_TRUE(m_store.GetDataVersion(6, stamp));
    EXPECT_EQ(stamp, -1);
    // A second write for the same type replaces the first, even with a smaller value.
    ASSERT_TRUE(m_store.SetDataVersion(0, 7));
    ASSERT_TRUE(m_store.GetDataVersion(0, stamp));
    EXPECT_EQ(stamp, 7);
}

// --- groups ------------------------------------------------------------------

TEST_F(ZelkRosterDBTest, GroupsRoundTripInSaveOrder)
{
    ASSERT_TRUE(m_store.SaveGroup(Group(3, 300, "G'three")));
    ASSERT_TRUE(m_store.SaveGroup(Group(1, 100, "one")));
    // Set so that the second save of group 3 has something to clear.
    ASSERT_TRUE(m_store.SetGroupLastUpdate(3, 55));
    // Rows written within one second share a create_time; age them instead of waiting.
    ASSERT_TRUE(Raw().ExecuteSQL("update [group] set create_time = '2000-01-01 00:00:00' where gid = 3"));
    // Puts group 3 a second before group 1. If saving 3 again did not renew its create_time, the
    // list below would still start with 3.
    ASSERT_TRUE(Raw().ExecuteSQL("update [group] set create_time = '2000-01-01 00:00:01' where gid = 1"));

    Zelk::GroupInfo g{};
    ASSERT_TRUE(m_store.GetGroup(3, g));
    EXPECT_EQ(g.gname, "G'three");
    EXPECT_EQ(g.create_name, "owner's name");
    EXPECT_EQ(g.user_limit_num, 200);
    EXPECT_EQ(g.s_last_update, 55);

    ASSERT_TRUE(m_store.SaveGroup(Group(3, 300, "G'three")));
    ASSERT_TRUE(m_store.GetGroup(3, g));
    EXPECT_EQ(g.s_last_update, 0) << "saving the group clears its member-list stamp";
    Zelk::GroupInfoSeq groups;
    ASSERT_TRUE(m_store.GetGroupList(groups));
    ASSERT_EQ(groups.size(), 2u);
    EXPECT_EQ(groups[0].gid, 1);
    EXPECT_EQ(groups[1].gid, 3) << "saved last, listed last";

    int gid = 0;
    ASSERT_TRUE(m_store.GetGroupIdBySession(100, gid));
    EXPECT_EQ(gid, 1);
    // A session that belongs to no group gives false.
    EXPECT_FALSE(m_store.GetGroupIdBySession(999, gid));
    int state = -1;
    ASSERT_TRUE(m_store.GetGroupState(1, state));
    EXPECT_EQ(state, 0);
    ASSERT_TRUE(m_store.SetGroupDismissed(1));
    // Dismissing changes the state to 1 but keeps the row, so the group can still be asked about;
    // for a group not stored the same call gives false.
    ASSERT_TRUE(m_store.GetGroupState(1, state));
    EXPECT_EQ(state, 1);
    EXPECT_FALSE(m_store.GetGroupState(2, state));
    EXPECT_FALSE(m_store.GetGroup(2, g));
}

TEST_F(ZelkRosterDBTest, GroupMembersAndTheirStamps)
{
    int64_t newest = 99;
    // A group without members has no newest stamp: the call says false and leaves the 99 alone.
    EXPECT_FALSE(m_store.GetGroupMembersMaxLastUpdate(5, newest));
    EXPECT_EQ(newest, 99);

    ASSERT_TRUE(m_store.SaveGroupMember(5, GroupMember(1, "Owner", 10, 0)));
    ASSERT_TRUE(m_store.SaveGroupMember(5, GroupMember(2, "O'Hara", 30)));
    ASSERT_TRUE(m_store.SaveGroupMember(5, GroupMember(3, "Gone", 20, 1, 1)));
    // The same person in another group with a far larger stamp, which must not leak into the
    // answers for group 5.
    ASSERT_TRUE(m_store.SaveGroupMember(6, GroupMember(2, "O'Hara", 5000000000)));
    ASSERT_TRUE(m_store.GetGroupMembersMaxLastUpdate(5, newest));
    EXPECT_EQ(newest, 30);

    // An equal stamp counts as newer, so 30 against the stored 30 gives true and 29 gives false. A
    // member not stored yet is newer whatever the stamp, even 0.
    const struct {
        int member;
        int64_t stamp;
        bool newer;
    } cases[] = {{2, 31, true}, {2, 30, true}, {2, 29, false}, {4, 0, true}};
    for (const auto& c : cases)
        EXPECT_EQ(m_store.IsGroupMemberNewer(5, GroupMember(c.member, "", c.stamp)), c.newer)
            << c.member << "@" << c.stamp;

    Zelk::GroupMemberSeq members;
    ASSERT_TRUE(m_store.GetGroupMemberList(5, members));
    // The member who left is still listed; the state decides IsGroupMemberActive, not the list.
    ASSERT_EQ(members.size(), 3u);
    const auto hara = std::find_if(members.begin(), members.end(), [](const auto& m) { return m.member_id == 2; });
    ASSERT_NE(hara, members.end());
    EXPECT_EQ(hara->member_name, "O'Hara");
    EXPECT_EQ(hara->icon, "icon2");
    EXPECT_EQ(hara->s_last_update, 30);

    EXPECT_TRUE(m_store.IsGroupMemberOfRole0(5, 1));
    EXPECT_FALSE(m_store.IsGroupMemberOfRole0(5, 2));
    Zelk::GroupMember owner{};
    ASSERT_TRUE(m_store.GetGroupMemberOfRole0(5, owner));
    EXPECT_EQ(owner.member_id, 1);
    EXPECT_FALSE(m_store.GetGroupMemberOfRole0(6, owner));
    EXPECT_TRUE(m_store.IsGroupMemberActive(5, 2));
    EXPECT_FALSE(m_store.IsGroupMemberActive(5, 3));
    // No row means inactive here, the reverse of IsDepartmentMemberActive, where a person without
    // a membership counts as active.
    EXPECT_FALSE(m_store.IsGroupMemberActive(7, 2));
}

TEST_F(ZelkRosterDBTest, GroupMemberSearchTakesTheTextLiterally)
{
    // Members 3 and 4 form a trap for "0%": read as a pattern it would match both, read literally
    // just the first.
    for (const auto& m : {GroupMember(1, "Ann", 0), GroupMember(2, "O'Hara", 0), GroupMember(3, "100% sure", 0),
             GroupMember(4, "1000 sure", 0)})
        ASSERT_TRUE(m_store.SaveGroupMember(5, m));
    auto search = [&](const std::string& text) {
        Zelk::GroupMemberSeq found;
        EXPECT_TRUE(m_store.SearchGroupMember(5, text, found)) << text;
        std::vector<int> ids;
        for (const auto& m : found)
            ids.push_back(m.member_id);
        std::sort(ids.begin(), ids.end());
        return ids;
    };
    // Empty text lists the whole group, whereas SearchPerson refuses an empty keyword.
    EXPECT_EQ(search(""), (std::vector<int>{1, 2, 3, 4}));
    EXPECT_EQ(search("o'h"), (std::vector<int>{2}));
    EXPECT_EQ(search("0%"), (std::vector<int>{3}));
    EXPECT_EQ(search("_"), (std::vector<int>{}));
}

TEST_F(ZelkRosterDBTest, ExtendedMembersKeepBothSpellingsAndFullStamps)
{
    Zelk::GroupMemberEx a{}, b{};
    a.member_id = 1;
    a.dept_id = 3;
    a.member_name = "张三";
    a.full_spell = "zhangsan";
    a.short_spell = "zs";
    a.text1 = "not kept";
    a.last_update = 5000000000;
    b.member_id = 2;
    b.member_name = "O'Neil";
    b.full_spell = "o'neil";
    b.last_update = 7;
    ASSERT_TRUE(m_store.SaveGroupMemberExList(5, {a, b}));
    // Read from the columns directly: had the two spellings been swapped in both the write and the
    // read, the round trip below would not notice.
    EXPECT_EQ(RawText("select full_spell_name || '|' || short_spell_name from group_member_ex where member_id = 1"),
        "zhangsan|zs");

    Zelk::GroupMemberExSeq list;
    ASSERT_TRUE(m_store.GetGroupMemberExList(5, list));
    ASSERT_EQ(list.size(), 2u);
    EXPECT_EQ(list[0].full_spell, "zhangsan");
    EXPECT_EQ(list[0].short_spell, "zs");
    EXPECT_EQ(list[0].last_update, 5000000000);
    EXPECT_EQ(list[1].member_name, "O'Neil");

    Zelk::GroupMemberEx one{};
    one.full_spell = "kept";
    // A missing member is not a failure for this call. The caller can tell by the record keeping
    // its old values, so it has to prepare the record beforehand.
    ASSERT_TRUE(m_store.GetGroupMemberEx(404, one));
    EXPECT_EQ(one.full_spell, "kept") << "no row: the record keeps its values";
    ASSERT_TRUE(m_store.GetGroupMemberEx(1, one));
    EXPECT_EQ(one.full_spell, "zhangsan");
    EXPECT_EQ(one.dept_id, 3);

    // The sexes of many members: each once, though two groups hold him;
    // one without a record adds nothing.
    b.sex = 1;
    ASSERT_TRUE(m_store.SaveGroupMemberExList(8, {b}));
    // Group 5 already holds this member with the former sex, so the row is saved again to make
    // both groups agree on one answer.
    ASSERT_TRUE(m_store.SaveGroupMemberExList(5, {b}));
    std::vector<std::pair<int, int>> sexes;
    // Four ids give two pairs: 2 is named twice and stored in two groups but appears once, and 404
    // has no record.
    ASSERT_TRUE(m_store.GetGroupMemberExSexList({2, 1, 404, 2}, sexes));
    std::sort(sexes.begin(), sexes.end());
    EXPECT_EQ(sexes, (std::vector<std::pair<int, int>>{{1, 0}, {2, 1}}));

    int64_t newest = 0;
    ASSERT_TRUE(m_store.GetGroupMemberExMaxLastUpdate(5, newest));
    EXPECT_EQ(newest, 5000000000);
    // Like the other newest-stamp read, a group without rows gives false.
    EXPECT_FALSE(m_store.GetGroupMemberExMaxLastUpdate(6, newest));
}

TEST_F(ZelkRosterDBTest, FailedExtendedMemberListIsLoggedAndRolledBack)
{
    FailInsertsOf("group_member_ex", "NEW.member_id = 666");
    Zelk::GroupMemberEx a{}, bad{};
    a.member_id = 1;
    bad.member_id = 666;
    LogCapture log;
    // Member 1 is accepted before 666 is refused, so the empty list below shows that a row already
    // written was taken back.
    EXPECT_FALSE(m_store.SaveGroupMemberExList(5, {a, bad}));
    const auto lines = log.Lines();
    // Looks for a log line that equals this text exactly, so rewording or extending that line
    // breaks the test.
    EXPECT_NE(std::find(lines.begin(), lines.end(), "sql execute error:"), lines.end()) << log.Text();
    Zelk::GroupMemberExSeq list;
    // For extended members an empty group is a success with an empty list, unlike the department
    // member read, which returns false.
    ASSERT_TRUE(m_store.GetGroupMemberExList(5, list));
    EXPECT_TRUE(list.empty());
}

} // namespace

namespace {

TEST_F(ZelkRosterDBTest, ReadsLeaveNoLockBehind)
{
    // The store keeps its compiled statements between calls; a read that
    // stops at its first row must still let another connection write at once.
    ASSERT_TRUE(m_store.SaveDepartmentSummaryList({Summary(5, 1, "five"), Summary(6, 1, "six")}));
    ASSERT_TRUE(m_store.SaveGroupMember(5, GroupMember(1, "Owner", 1, 0)));
    // A second member of role 0, so the read for one of them stops with another matching row still
    // waiting. A statement left in that position would keep its lock.
    ASSERT_TRUE(m_store.SaveGroupMember(5, GroupMember(2, "Owner too", 1, 0)));
    Zelk::DepartmentSummary dept{};
    ASSERT_TRUE(m_store.GetDepartmentSummary(5, dept));
    Zelk::GroupMember owner{};
    ASSERT_TRUE(m_store.GetGroupMemberOfRole0(5, owner));
    EXPECT_TRUE(m_store.IsDepartmentMemberActive(1));

    CppSQLite3DB other;
    // With no waiting time a lock left by the store makes the insert fail at once instead of being
    // hidden by a retry.
    other.SetBusyTimeout(0);
    other.Open(path().c_str());
    // Writing needs the database free of other connections' unfinished reads and writes; a busy
    // database would end up as an exception here.
    EXPECT_NO_THROW(other.Exec("insert into [data_version] values (9, '1')"));
}

} // namespace

namespace {

TEST_F(ZelkRosterDBTest, WritesOnOtherThreadsNeverFallIntoARolledBackList)
{
    // Answers arrive on several Ice threads at once. A list write that rolls
    // back must take only its own rows with it, never a member saved by
    // another thread in the meantime.
    FailInsertsOf("department", "NEW.did = 666");
    constexpr int kWriters = 3;
    constexpr int kMembers = 150;
    // The flag and the failure count are touched by several threads, hence atomic.
    std::atomic<bool> done{false};
    std::atomic<int> failures{0};
    std::thread failingLists([&] {
        while (!done) {
            // Every one of these lists contains the refused 666, so a success is counted as a
            // failure.
            if (m_store.SaveDepartmentSummaryList({Summary(1, 0, "a"), Summary(2, 0, "b"), Summary(666, 0, "x")}))
                ++failures;
        }
    });
    std::vector<std::thread> writers;
    for (int t = 0; t < kWriters; ++t) {
        // t is captured by value because the loop changes it while the thread runs. It also serves
        // as the group id, so the writers do not overwrite each other's members.
        writers.emplace_back([&, t] {
            for (int i = 0; i < kMembers; ++i) {
                if (!m_store.SaveGroupMember(t, GroupMember(i, "m" + std::to_string(i), i)))
                    ++failures;
                // Reading after each write mixes queries into the traffic; at least the member
                // just saved is there, so the read has to succeed.
                Zelk::GroupMemberSeq members;
                if (!m_store.GetGroupMemberList(t, members))
                    ++failures;
            }
        });
    }
    for (auto& w : writers)
        w.join();
    // Raised only after the writers have finished, so failing lists keep running alongside them to
    // the end. Joining that thread before raising it would wait forever.
    done = true;
    failingLists.join();

    EXPECT_EQ(failures.load(), 0);
    // The saves have reported success already. Counting the rows now reveals a member that was
    // accepted but then removed by another thread's rollback.
    for (int t = 0; t < kWriters; ++t) {
        Zelk::GroupMemberSeq members;
        ASSERT_TRUE(m_store.GetGroupMemberList(t, members));
        EXPECT_EQ(members.size(), static_cast<size_t>(kMembers)) << "group " << t;
    }
}

} // namespace
