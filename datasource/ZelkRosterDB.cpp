/*
 * Keeps the roster in one SQLite file: departments, memberships, persons, icons, visible
 * departments and the states of group members. OpenDB connects, creates or extends the tables and
 * counts its holders; CloseDB disconnects when the last one leaves. Reads and writes run under the
 * shared lock, lease a compiled statement from the cache and bind values by position, with list
 * writes grouped into a transaction. Some methods call others while holding the lock, so it has to
 * allow re-entry by the same thread. Update times are stored as text and converted to and from
 * integers at the edges.
 */
#include "ZelkRosterDB.h"

#include "DataSourceHelpers.h"
#include "StoreSql.h"

#include <glog/logging.h>

#include <algorithm>
#include <unordered_map>
#include <unordered_set>

namespace Quarn {

namespace {

// "group" and "desc" are keywords: every name is bracketed.
const char kCreateDepartment[] =
    "CREATE TABLE [department] ([did] INTEGER PRIMARY KEY NOT NULL, [name] NVARCHAR(256) NOT NULL, "
    "[ename] NVARCHAR(256), [parent_id] INTEGER, [sort_id] INTEGER, [type] INTEGER, [real_id] INTEGER, "
    "[child_inherit] INTEGER NOT NULL, [state] INTEGER NOT NULL, [s_last_update] NVARCHAR(128), "
    "[m_last_update] NVARCHAR(128), [c_last_update] NVARCHAR(128), [desc] NVARCHAR(256), "
    "[address] NVARCHAR(256), [post_code] NVARCHAR(20), [fax] NVARCHAR(20), [config] NVARCHAR(300), "
    "[layer_id] NVARCHAR(300), [s_user_num] INTEGER DEFAULT 0)";
// The key includes type, so one id may stand in a department once per type, and a save replaces
// the row only where all three values match.
const char kCreateDepartmentMember[] =
    "CREATE TABLE [department_member] ([did] INTEGER NOT NULL, [member_id] INTEGER NOT NULL, "
    "[type] INTEGER, [name] NVARCHAR(256) NOT NULL, [sort_id] INTEGER NOT NULL, [state] INTEGER NOT NULL, "
    "[is_default] INTEGER, PRIMARY KEY ([did], [member_id], [type]))";
const char kCreatePerson[] =
    "CREATE TABLE [person] ([pid] INTEGER PRIMARY KEY NOT NULL, [name] NVARCHAR(100) NOT NULL, "
    "[ename] NVARCHAR(100), [loginName] NVARCHAR(100), [signature] NVARCHAR(500), "
    "[department_id] INTEGER NOT NULL, [user_state] INTEGER DEFAULT 0, [s_last_update] NVARCHAR(128), "
    "[full_spell] NVARCHAR(100), [short_spell] NVARCHAR(100), [source] NVARCHAR(100), "
    "[source_id] NVARCHAR(100), [email] NVARCHAR(100), [phone] NVARCHAR(100), [telephone] NVARCHAR(100), "
    "[sex] INTEGER DEFAULT 0, [position] NVARCHAR(100), [short_no] NVARCHAR(50), [region] NVARCHAR(100), "
    "[birthday] NVARCHAR(100), [c_last_update] NVARCHAR(128), [user_level] INTEGER DEFAULT 0)";
// s_last_update must be given with each new row, while c_last_update may stay NULL:
// SetPersonIconLocalUpdate fills it, and saving the icon again clears it.
const char kCreatePersonIcon[] =
    "CREATE TABLE [person_icon] ([pid] INTEGER PRIMARY KEY NOT NULL, [icon_url] NVARCHAR(300), "
    "[path] NVARCHAR(300), [s_last_update] NVARCHAR(128) NOT NULL, [c_last_update] NVARCHAR(128))";
const char kCreateDepartmentVisible[] = "CREATE TABLE [department_visible] ([visible_id] INTEGER PRIMARY KEY NOT NULL)";
const char kCreateContact[] =
    "CREATE TABLE [contact] ([contact_id] INTEGER PRIMARY KEY NOT NULL, [type] INTEGER NOT NULL, "
    "[state] INTEGER DEFAULT 0, [config] NVARCHAR(1024), [s_last_update] NVARCHAR(128) NOT NULL)";
const char kCreateDataVersion[] =
    "CREATE TABLE [data_version] ([type] INTEGER PRIMARY KEY NOT NULL, [timestamp] NVARCHAR(128) NOT NULL)";
const char kCreateGroup[] =
    "CREATE TABLE [group] ([gid] INTEGER PRIMARY KEY NOT NULL, [gname] NVARCHAR(128) NOT NULL, "
    "[creater_id] INTEGER NOT NULL, [create_name] NVARCHAR(256) NOT NULL, [state] INTEGER DEFAULT 0, "
    "[type] INTEGER NOT NULL, [bulletin] NVARCHAR(256), [desc] NVARCHAR(512), "
    "[user_limit_num] INTEGER DEFAULT 500, [config] NVARCHAR(256), [session_id] INTEGER NOT NULL, "
    "[create_time] TIMESTAMP DEFAULT CURRENT_TIMESTAMP, [s_last_update] NVARCHAR(128))";
const char kCreateGroupMember[] =
    "CREATE TABLE [group_member] ([member_id] INTEGER NOT NULL, [gid] INTEGER NOT NULL, "
    "[member_name] NVARCHAR(256), [icon] NVARCHAR(256), [sex] INTEGER DEFAULT 0, [type] INTEGER NOT NULL, "
    "[state] INTEGER DEFAULT 0, [role] INTEGER NOT NULL, [create_time] TIMESTAMP DEFAULT CURRENT_TIMESTAMP, "
    "[s_last_update] NVARCHAR(128), PRIMARY KEY ([member_id], [gid]))";
const char kCreateGroupMemberEx[] =
    "CREATE TABLE [group_member_ex] ([member_id] INTEGER NOT NULL, [gid] INTEGER NOT NULL, "
    "[dept_id] INTEGER DEFAULT 0, [member_name] NVARCHAR(256), [full_spell_name] NVARCHAR(256) DEFAULT '', "
    "[short_spell_name] NVARCHAR(256) DEFAULT '', [sex] INTEGER DEFAULT 0, [type] INTEGER DEFAULT 0, "
    "[state] INTEGER DEFAULT 0, [last_update] INT8 DEFAULT 0, [reserve] NVARCHAR(256) DEFAULT '', "
    "[reserve1] NVARCHAR(256) DEFAULT '', [reserve2] NVARCHAR(256) DEFAULT '', PRIMARY KEY ([member_id], [gid]))";

// A department's children are looked up at every opening of it.
const char kIndexDepartmentParent[] =
    "CREATE INDEX IF NOT EXISTS [department_parent] ON [department] ([parent_id])";

// Declared types as older files got them ("COLUMN" ends up in the type).
const char kAddDepartmentUserNum[] = "ALTER TABLE [department] ADD [s_user_num] COLUMN INTEGER DEFAULT 0;";
// SQLite takes a column's affinity from words inside the declared type. INT is still found here,
// and CHAR in the loginName type below, so the added columns treat values like those of a newly
// created table.
const char kAddPersonUserState[] = "ALTER TABLE [person] ADD [user_state] COLUMN INTEGER DEFAULT 0;";
const char kAddPersonLoginName[] = "ALTER TABLE [person] ADD [loginName] COLUMN NVARCHAR(100) DEFAULT ''";

// REPLACE deletes the old row before it inserts, so columns not listed fall back to their
// defaults, among them s_last_update, desc and address. SetDepartmentLastUpdate therefore has to
// come after the save, not before it.
const char kSaveDepartmentSummary[] =
    "REPLACE INTO [department] ([did], [name], [ename], [parent_id], [sort_id], [type], [real_id], "
    "[child_inherit], [state], [config], [layer_id], [s_user_num]) VALUES (?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?)";
// Lists the address columns that the summary save lacks, but not s_user_num, which stands at its
// default of 0 after a detail save until a summary is saved.
const char kSaveDepartmentDetail[] =
    "REPLACE INTO [department] ([did], [name], [ename], [parent_id], [sort_id], [type], [real_id], "
    "[child_inherit], [state], [desc], [address], [post_code], [fax], [config], [layer_id]) "
    "VALUES (?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?)";
const char kSelectDepartment[] = "SELECT * FROM [department] WHERE [did] = ?";
const char kSaveDepartmentMember[] =
    "REPLACE INTO [department_member] ([did], [member_id], [type], [name], [sort_id], [state], [is_default]) "
    "VALUES (?, ?, ?, ?, ?, ?, ?)";
// A brief row carries only these columns; a full row saved before keeps the
// rest, above all user_state, so that a person who left stays marked as left.
const char kUpdatePersonBrief[] =
    "UPDATE [person] SET [name] = ?, [department_id] = ?, [s_last_update] = ?, [position] = ? WHERE [pid] = ?";
// Runs when the update above found no row. Columns not listed start at their defaults, so
// user_state begins as 0, the active state.
const char kInsertPersonBrief[] =
    "INSERT INTO [person] ([pid], [name], [department_id], [s_last_update], [position]) VALUES (?, ?, ?, ?, ?)";
// SavePerson and SavePersonList both bind these 21 values by position, so a new column has to be
// added here and in both calls, at the same place.
const char kSavePerson[] =
    "REPLACE INTO [person] ([pid], [name], [ename], [loginName], [signature], [department_id], [user_state], "
    "[s_last_update], [full_spell], [short_spell], [source], [source_id], [email], [phone], [telephone], "
    "[sex], [position], [short_no], [region], [birthday], [user_level]) "
    "VALUES (?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?)";
// The downloaded icon file stays with the person while the URL changes.
const char kUpdatePersonIconKeepPath[] =
    "UPDATE [person_icon] SET [icon_url] = ?, [s_last_update] = ?, [c_last_update] = NULL WHERE [pid] = ?";
const char kInsertPersonIcon[] =
    "INSERT INTO [person_icon] ([pid], [icon_url], [path], [s_last_update]) VALUES (?, ?, ?, ?)";
const char kSelectPersonIcon[] = "SELECT * FROM [person_icon] WHERE [pid] = ?";

// Members are found through their membership, persons through the person
// table (which also reaches persons without a membership). ?1 is the escaped
// pattern, ?2 the state of an active person, ?3 the most rows wanted.
const char kSearchByMembership[] =
    "SELECT a.*, b.* from department_member a LEFT JOIN person b on b.pid = a.member_id "
    "WHERE ( a.name like ?1 ESCAPE '/' ) or (( b.name like ?1 ESCAPE '/' or b.ename like ?1 ESCAPE '/' "
    "or b.full_spell like ?1 ESCAPE '/' or b.short_spell like ?1 ESCAPE '/' or b.phone like ?1 ESCAPE '/' "
    "or b.telephone like ?1 ESCAPE '/' or b.email like ?1 ESCAPE '/' or b.short_no like ?1 ESCAPE '/' ) "
    "and b.user_state = ?2 ) GROUP by b.pid ORDER BY a.member_id ASC LIMIT 0, ?3";
const char kSearchByPerson[] =
    "SELECT a.*, b.* from person b LEFT JOIN department_member a on b.pid = a.member_id "
    "WHERE ( a.name like ?1 ESCAPE '/' ) or (( b.name like ?1 ESCAPE '/' or b.ename like ?1 ESCAPE '/' "
    "or b.full_spell like ?1 ESCAPE '/' or b.short_spell like ?1 ESCAPE '/' or b.phone like ?1 ESCAPE '/' "
    "or b.telephone like ?1 ESCAPE '/' or b.email like ?1 ESCAPE '/' or b.short_no like ?1 ESCAPE '/' ) "
    "and b.user_state = ?2 ) GROUP by b.pid ORDER BY a.member_id ASC LIMIT 0, ?3";

// Also fills s_last_update, which RunSaveDepartmentSummary does not write; that value comes from
// SetDepartmentLastUpdate.
void ReadDepartmentSummary(const CDBQuery& q, Zelk::DepartmentSummary& d)
{
    d.did = q.GetIntField("did");
    d.name = q.GetStringField("name");
    d.ename = q.GetStringField("ename");
    d.parent_id = q.GetIntField("parent_id");
    d.sort_id = q.GetIntField("sort_id");
    d.type = q.GetIntField("type");
    d.real_id = q.GetIntField("real_id");
    d.child_inherit = q.GetIntField("child_inherit");
    d.state = q.GetIntField("state");
    d.config = q.GetStringField("config");
    d.layer_id = q.GetStringField("layer_id");
    d.s_last_update = StringToInt64(q.GetStringField("s_last_update"));
    d.s_user_num = q.GetIntField("s_user_num");
}

// The arguments follow the placeholders of kSaveDepartmentSummary. Run's result is treated in this
// code as a count of changed rows, with a negative value for failure, so a save must report at
// least one row.
bool RunSaveDepartmentSummary(CBoundStatement& st, const Zelk::DepartmentSummary& d)
{
    return st.Run(d.did, d.name, d.ename, d.parent_id, d.sort_id, d.type, d.real_id, d.child_inherit, d.state, d.config,
               d.layer_id, d.s_user_num) > 0;
}

bool RunSaveDepartmentDetail(CBoundStatement& st, const Zelk::DepartmentDetail& d)
{
    return st.Run(d.did, d.name, d.ename, d.parent_id, d.sort_id, d.type, d.real_id, d.child_inherit, d.state, d.desc,
               d.address, d.post_code, d.fax, d.config, d.layer_id) > 0;
}

bool RunSaveDepartmentMember(CBoundStatement& st, const Zelk::DepartmentMember& m)
{
    return st.Run(m.did, m.member_id, m.type, m.name, m.sort_id, m.state, m.is_default) > 0;
}

// Statements of a brief person row: an update of the row that exists, else a
// new row.
struct PersonBriefStatements {
    explicit PersonBriefStatements(CStatementCache& cache)
        : update(cache.Get(kUpdatePersonBrief))
        , insert(cache.Get(kInsertPersonBrief))
    {
    }
    // The update binds the pid last, the insert binds it first. A person in several departments is
    // written once per membership, so the last one decides department_id: member 42 under
    // department 5 and then under 9 ends with 9.
    bool Run(const Zelk::DepartmentMember& m)
    {
        const std::string lastUpdate = Int64ToString(m.s_last_update);
        const int changed = update->Run(m.name, m.did, lastUpdate, m.position, m.member_id);
        // SQLite counts a matched row as changed even if its values stay equal, so 0 means that
        // the person has no row yet and leads to the insert. A negative result is a failure and
        // must not lead there.
        if (changed != 0)
            return changed > 0;
        return insert->Run(m.member_id, m.name, m.did, lastUpdate, m.position) > 0;
    }
    // Both leases last as long as the object, so a whole list reuses the two statements. The
    // object has to be built and used with the store's lock held, as both callers do.
    CStatementCache::Lease update;
    CStatementCache::Lease insert;
};

} // namespace

// Disconnects whatever the open count says. The cached statements go first, since they belong to
// the connection.
ZelkRosterDB::~ZelkRosterDB()
{
    CCritSecLock lock(m_lock);
    m_statements.Clear();
    if (m_db.IsConnected())
        m_db.Close();
}

// --- opening -----------------------------------------------------------------

bool ZelkRosterDB::OpenDB(const char* path)
{
    CCritSecLock lock(m_lock);
    // A store found damaged is opened anew by a holder it has already; its
    // statements belong to the connection that goes.
    const bool reopening = m_db.IsConnected() && m_db.IsDamaged();
    // While the store is connected and undamaged, path is not looked at: later callers share the
    // file that the first one opened.
    if (!m_db.IsConnected() || reopening) {
        m_statements.Clear();
        // A null path or a failed connection returns before the count is raised, so such a call
        // adds no holder.
        if (!path || !m_db.ConnectChecked(AnsiToUtf8(path).c_str()))
            return false;
    }
    // Two OpenDB calls give a count of 2; the first CloseDB leaves 1 and the file open, the second
    // disconnects. Reopening after damage adds nothing, because its caller is counted already. The
    // count rises before the tables are checked, so the holder counts even if EnsureTables returns
    // false.
    if (!reopening)
        ++m_nOpenCount;
    return EnsureTables();
}

bool ZelkRosterDB::CloseDB()
{
    CCritSecLock lock(m_lock);
    // The guard keeps a surplus CloseDB from taking the count below 0, which would make later
    // holders count too low and the file close under them.
    if (m_nOpenCount > 0)
        --m_nOpenCount;
    if (m_nOpenCount == 0 && m_db.IsConnected()) {
        m_statements.Clear();
        m_db.Close();
    }
    return true;
}

// Leaves an existing table as it is, whatever its columns. A column added to one of the CREATE
// texts therefore also needs its own check and ALTER TABLE in EnsureTables, or files that exist
// already will not get it.
bool ZelkRosterDB::EnsureTable(const char* name, const char* create)
{
    return m_db.IsExistTable(name) || m_db.ExecuteSQL(create);
}

bool ZelkRosterDB::EnsureTables()
{
    // Every step runs even after a failure, so one broken table does not take
    // the others with it.
    bool ok = true;
    if (EnsureTable("department", kCreateDepartment)) {
        // The call stands to the left of && here and in the steps below, because with ok in front
        // an earlier failure would skip the statement.
        if (!m_db.IsExistColumn("department", "s_user_num"))
            ok = m_db.ExecuteSQL(kAddDepartmentUserNum) && ok;
        // Only a speed-up: a store that cannot take it still opens.
        if (!m_db.ExecuteSQL(kIndexDepartmentParent))
            LOG(WARNING) << "[ZelkRosterDB]==>departments not indexed by their parent";
    } else {
        ok = false;
    }
    ok = EnsureTable("department_member", kCreateDepartmentMember) && ok;
    if (EnsureTable("person", kCreatePerson)) {
        if (!m_db.IsExistColumn("person", "user_state"))
            ok = m_db.ExecuteSQL(kAddPersonUserState) && ok;
        if (!m_db.IsExistColumn("person", "loginName"))
            ok = m_db.ExecuteSQL(kAddPersonLoginName) && ok;
    } else {
        ok = false;
    }
    ok = EnsureTable("person_icon", kCreatePersonIcon) && ok;
    ok = EnsureTable("department_visible", kCreateDepartmentVisible) && ok;
    ok = EnsureTable("contact", kCreateContact) && ok;
    ok = EnsureTable("data_version", kCreateDataVersion) && ok;
    ok = EnsureTable("group", kCreateGroup) && ok;
    ok = EnsureTable("group_member", kCreateGroupMember) && ok;
    ok = EnsureTable("group_member_ex", kCreateGroupMemberEx) && ok;
    return ok;
}

bool ZelkRosterDB::NotSupported(const int&)
{
    return false;
}

// --- departments -------------------------------------------------------------

bool ZelkRosterDB::SaveDepartmentDetailList(const Zelk::DepartmentDetailSeq& list)
{
    CCritSecLock lock(m_lock);
    auto st = m_statements.Get(kSaveDepartmentDetail);
    // The lock is held from leasing the statement to the end of the transaction, so a write by
    // another thread through this object cannot land inside it.
    return WriteInTransaction(
        m_db, list, [&](const Zelk::DepartmentDetail& d) { return RunSaveDepartmentDetail(*st, d); });
}

bool ZelkRosterDB::SaveDepartmentSummaryList(const Zelk::DepartmentSummarySeq& list)
{
    CCritSecLock lock(m_lock);
    auto st = m_statements.Get(kSaveDepartmentSummary);
    return WriteInTransaction(
        m_db, list, [&](const Zelk::DepartmentSummary& d) { return RunSaveDepartmentSummary(*st, d); });
}

bool ZelkRosterDB::SaveDepartmentDetail(const Zelk::DepartmentDetail& dept)
{
    CCritSecLock lock(m_lock);
    auto st = m_statements.Get(kSaveDepartmentDetail);
    return RunSaveDepartmentDetail(*st, dept);
}

bool ZelkRosterDB::SaveDepartmentSummary(const Zelk::DepartmentSummary& dept)
{
    CCritSecLock lock(m_lock);
    auto st = m_statements.Get(kSaveDepartmentSummary);
    return RunSaveDepartmentSummary(*st, dept);
}

// Takes no lock of its own: GetDepartmentSummary locks for one id at a time, so another thread may
// write between two ids. Ids for which it returns false are left out while the result stays true,
// so the list can be shorter than ids.
bool ZelkRosterDB::GetDepartmentSummaryList(const std::vector<int>& ids, Zelk::DepartmentSummarySeq& list)
{
    for (int did : ids) {
        Zelk::DepartmentSummary dept{};
        if (GetDepartmentSummary(did, dept))
            list.push_back(dept);
    }
    return true;
}

bool ZelkRosterDB::GetDepartmentSummary(const int& did, Zelk::DepartmentSummary& dept)
{
    CCritSecLock lock(m_lock);
    auto st = m_statements.Get(kSelectDepartment);
    return CReadQuery(*st, kSelectDepartment, did).FirstRow([&](const CDBQuery& q) {
        ReadDepartmentSummary(q, dept);
    });
}

// Runs the same statement text as GetDepartmentSummary but also reads desc, address, post_code and
// fax. It does not fill s_user_num, so a caller that needs the count has to read the summary.
bool ZelkRosterDB::GetDepartmentDetail(const int& did, Zelk::DepartmentDetail& d)
{
    CCritSecLock lock(m_lock);
    auto st = m_statements.Get(kSelectDepartment);
    return CReadQuery(*st, kSelectDepartment, did).FirstRow([&](const CDBQuery& q) {
        d.did = q.GetIntField("did");
        d.name = q.GetStringField("name");
        d.ename = q.GetStringField("ename");
        d.parent_id = q.GetIntField("parent_id");
        d.sort_id = q.GetIntField("sort_id");
        d.type = q.GetIntField("type");
        d.real_id = q.GetIntField("real_id");
        d.child_inherit = q.GetIntField("child_inherit");
        d.state = q.GetIntField("state");
        d.desc = q.GetStringField("desc");
        d.address = q.GetStringField("address");
        d.post_code = q.GetStringField("post_code");
        d.fax = q.GetStringField("fax");
        d.config = q.GetStringField("config");
        d.layer_id = q.GetStringField("layer_id");
        d.s_last_update = StringToInt64(q.GetStringField("s_last_update"));
    });
}

// Gives the direct children, not the whole subtree, and appends them to list. The index
// department_parent serves this lookup.
bool ZelkRosterDB::GetChildDepartmentList(const int& parentId, Zelk::DepartmentSummarySeq& list)
{
    static const char sql[] = "SELECT * FROM [department] WHERE [parent_id] = ?";
    CCritSecLock lock(m_lock);
    auto st = m_statements.Get(sql);
    return CReadQuery(*st, sql, parentId).AppendRows(list, ReadDepartmentSummary);
}

bool ZelkRosterDB::QueryVisibleDepartmentIds(std::vector<int>& ids)
{
    static const char sql[] = "select [visible_id] from [department_visible]";
    CCritSecLock lock(m_lock);
    auto st = m_statements.Get(sql);
    return CReadQuery(*st, sql).Rows([&](CDBQuery& q) {
        for (; !q.Eof(); q.NextRow())
            ids.push_back(q.GetIntField("visible_id"));
        // True even without rows: an empty table is a valid answer and means that no department is
        // marked visible. ReadMembers differs, as it answers false when there is no row.
        return true;
    });
}

bool ZelkRosterDB::GetVisibleDepartmentIds(std::vector<int>& ids)
{
    CCritSecLock lock(m_lock);
    return QueryVisibleDepartmentIds(ids);
}

// Holds the lock over both steps, so the ids and the departments come from the same state of the
// store; the inner calls lock again on the same thread. A visible id for which no department is
// read is left out.
bool ZelkRosterDB::GetVisibleDepartmentList(Zelk::DepartmentSummarySeq& list)
{
    CCritSecLock lock(m_lock);
    std::vector<int> ids;
    if (!QueryVisibleDepartmentIds(ids))
        return false;
    for (int did : ids) {
        Zelk::DepartmentSummary dept{};
        if (GetDepartmentSummary(did, dept))
            list.push_back(dept);
    }
    return true;
}

bool ZelkRosterDB::SetDepartmentLastUpdate(const int& did, const int64_t& time)
{
    CCritSecLock lock(m_lock);
    auto st = m_statements.Get("UPDATE [department] SET s_last_update = ? WHERE did = ?");
    // The test is >= 0 and not > 0: an unknown did changes no row and still counts as success.
    return st->Run(Int64ToString(time), did) >= 0;
}

bool ZelkRosterDB::GetDepartmentLastUpdate(const int& did, int64_t& time)
{
    static const char sql[] = "SELECT [s_last_update] FROM [department] WHERE [did] = ?";
    CCritSecLock lock(m_lock);
    auto st = m_statements.Get(sql);
    return CReadQuery(*st, sql, did).FirstRow([&](const CDBQuery& q) {
        time = StringToInt64(q.GetStringField("s_last_update"));
    });
}

bool ZelkRosterDB::SaveVisibleDepartmentList(const std::vector<int>& ids)
{
    CCritSecLock lock(m_lock);
    auto st = m_statements.Get("REPLACE INTO [department_visible] ([visible_id]) VALUES (?)");
    // One transaction: a list that cannot be written whole (a full disk)
    // leaves the one before it, not the part written before the failure.
    m_db.Begin();
    // The delete belongs to the same transaction as the inserts, so a rollback brings the old list
    // back. An empty ids commits a table without rows, and an id named twice ends as one row
    // through REPLACE.
    bool ok = m_db.ExecuteSQL("delete from [department_visible]");
    for (size_t i = 0; ok && i < ids.size(); ++i)
        ok = st->Run(ids[i]) > 0;
    if (!ok) {
        m_db.Rollback();
        return false;
    }
    return m_db.Commit();
}

bool ZelkRosterDB::IsDepartmentVisible(const int& id)
{
    static const char sql[] = "select 1 from [department_visible] where visible_id = ?";
    CCritSecLock lock(m_lock);
    auto st = m_statements.Get(sql);
    return CReadQuery(*st, sql, id).Any();
}

// --- department memberships --------------------------------------------------

bool ZelkRosterDB::SaveDepartmentMemberList(const Zelk::DepartmentMemberSeq& list)
{
    CCritSecLock lock(m_lock);
    auto st = m_statements.Get(kSaveDepartmentMember);
    return WriteInTransaction(
        m_db, list, [&](const Zelk::DepartmentMember& m) { return RunSaveDepartmentMember(*st, m); });
}

bool ZelkRosterDB::SaveDepartmentMember(const Zelk::DepartmentMember& member)
{
    CCritSecLock lock(m_lock);
    auto st = m_statements.Get(kSaveDepartmentMember);
    return RunSaveDepartmentMember(*st, member);
}

namespace {

// Positions 0 to 6 follow the SELECT in GetDepartmentMemberList, so that column list and these
// indexes must change together. The result tells whether a row was read: a department without
// members gives false and leaves list as it was.
bool ReadMembers(CDBQuery& q, Zelk::DepartmentMemberSeq& list)
{
    bool any = false;
    for (; !q.Eof(); q.NextRow()) {
        Zelk::DepartmentMember m{};
        m.did = q.GetIntField(0);
        m.member_id = q.GetIntField(1);
        m.type = q.GetIntField(2);
        m.name = q.GetStringField(3);
        m.sort_id = q.GetIntField(4);
        m.state = q.GetIntField(5);
        m.is_default = q.GetIntField(6) > 0;
        list.push_back(m);
        any = true;
    }
    return any;
}

} // namespace

bool ZelkRosterDB::GetDepartmentMemberList(const int& did, Zelk::DepartmentMemberSeq& list)
{
    // The org tree reads a department at a time while the user browses:
    // columns by position, named once here.
    static const char sql[] = "SELECT [did], [member_id], [type], [name], [sort_id], [state], [is_default] "
                              "FROM [department_member] WHERE [did] = ?";
    CCritSecLock lock(m_lock);
    auto st = m_statements.Get(sql);
    return CReadQuery(*st, sql, did).Rows([&](CDBQuery& q) { return ReadMembers(q, list); });
}

bool ZelkRosterDB::IsDepartmentMemberActive(const int& memberId)
{
    // A person may have several memberships, and only the first row returned is looked at. That
    // fits UpdateUserState, which sets the state on all memberships of a person at once.
    static const char sql[] = "SELECT state FROM [department_member] WHERE [member_id] = ?";
    CCritSecLock lock(m_lock);
    auto st = m_statements.Get(sql);
    // A person without any membership (someone outside the organisation tree)
    // is not known to be inactive, so the answer stays "active".
    return CReadQuery(*st, sql, memberId).Rows([](CDBQuery& q) { return q.Eof() || q.GetIntField("state") == 0; });
}

// --- persons -----------------------------------------------------------------

bool ZelkRosterDB::SavePersonBrief(const Zelk::DepartmentMember& member)
{
    CCritSecLock lock(m_lock);
    PersonBriefStatements st(m_statements);
    return st.Run(member);
}

bool ZelkRosterDB::SavePersonBriefList(const Zelk::DepartmentMemberSeq& list)
{
    CCritSecLock lock(m_lock);
    PersonBriefStatements st(m_statements);
    return WriteInTransaction(m_db, list, [&](const Zelk::DepartmentMember& m) { return st.Run(m); });
}

// Replaces the whole row, so an empty field in p overwrites a stored value. SavePersonBrief is the
// one to use when only name, department, update time and position are known.
bool ZelkRosterDB::SavePerson(const PersonInfo& p)
{
    CCritSecLock lock(m_lock);
    auto st = m_statements.Get(kSavePerson);
    return st->Run(p.pid, p.name, p.ename, p.loginName, p.signature, p.department_id, p.user_state,
               Int64ToString(p.s_last_update), p.full_spell, p.short_spell, p.source, p.source_id, p.email, p.phone,
               p.telephone, p.sex, p.position, p.short_no, p.region, p.birthday, p.user_level) > 0;
}

bool ZelkRosterDB::SavePersonList(const Zelk::UserSummarySeq& summaries, const Zelk::UserDetailInfoSeq& details)
{
    CCritSecLock lock(m_lock);
    // The first detail record of each pid, as a linear search would find it.
    std::unordered_map<int, const Zelk::UserDetailInfo*> detailOf;
    detailOf.reserve(details.size());
    // emplace does not overwrite, which is what makes the first record win. The map holds pointers
    // into details, which stay valid because that list is not changed during the call. A detail
    // whose pid has no summary is not written.
    for (const auto& d : details)
        detailOf.emplace(d.pid, &d);

    auto person = m_statements.Get(kSavePerson);
    auto iconUpdate = m_statements.Get(kUpdatePersonIconKeepPath);
    auto iconInsert = m_statements.Get(kInsertPersonIcon);
    // A person the answer gave no detail for is still worth its summary; the
    // detail columns are written empty.
    const Zelk::UserDetailInfo noDetail{};
    return WriteInTransaction(m_db, summaries, [&](const Zelk::UserSummary& s) {
        const auto found = detailOf.find(s.pid);
        const bool hasDetail = found != detailOf.end();
        const Zelk::UserDetailInfo& d = hasDetail ? *found->second : noDetail;
        const std::string lastUpdate = Int64ToString(s.s_last_update);
        // Without a detail the birthday is stored as empty text; converting the zero in noDetail
        // would store a number that reads like a real date.
        const std::string birthday = hasDetail ? Int64ToString(d.birthday) : std::string();
        if (person->Run(s.pid, s.name, s.ename, s.loginName, s.signature, s.department_id, s.user_state, lastUpdate,
                d.full_spell, d.short_spell, d.source, d.source_id, d.email, d.phone, d.telephone, d.sex, d.position,
                d.short_no, d.region, birthday, d.user_level) <= 0)
            return false;
        // No changed row means that the person has no icon row yet, so one is inserted with an
        // empty path; a negative result is a failure. The update clears c_last_update each time,
        // even when the URL is the same as before.
        const int changed = iconUpdate->Run(s.icon_url, lastUpdate, s.pid);
        if (changed != 0)
            return changed > 0;
        return iconInsert->Run(s.pid, s.icon_url, "", lastUpdate) > 0;
    });
}

namespace {

// Ids bound to one statement at most: a short list keeps few statement texts
// (one per length) and stays far below SQLite's limit of parameters.
constexpr size_t kIdsPerStatement = 32;

// Reads by name and not by position: loginName is the fourth column in a newly created table but
// comes after the older columns in a file that got it through ALTER TABLE.
void ReadPerson(const CDBQuery& q, PersonInfo& p)
{
    p.pid = q.GetIntField("pid");
    p.name = q.GetStringField("name");
    p.ename = q.GetStringField("ename");
    p.loginName = q.GetStringField("loginName");
    p.signature = q.GetStringField("signature");
    p.department_id = q.GetIntField("department_id");
    p.user_state = q.GetIntField("user_state");
    p.s_last_update = StringToInt64(q.GetStringField("s_last_update"));
    p.full_spell = q.GetStringField("full_spell");
    p.short_spell = q.GetStringField("short_spell");
    p.source = q.GetStringField("source");
    p.source_id = q.GetStringField("source_id");
    p.email = q.GetStringField("email");
    p.phone = q.GetStringField("phone");
    p.telephone = q.GetStringField("telephone");
    p.sex = q.GetIntField("sex");
    p.position = q.GetStringField("position");
    p.short_no = q.GetStringField("short_no");
    p.region = q.GetStringField("region");
    p.birthday = q.GetStringField("birthday");
    p.user_level = q.GetIntField("user_level");
}

void ReadPersonIcon(const CDBQuery& q, PersonIcon& icon)
{
    icon.pid = q.GetIntField("pid");
    icon.icon_url = q.GetStringField("icon_url");
    icon.path = q.GetStringField("path");
    icon.s_last_update = StringToInt64(q.GetStringField("s_last_update"));
}

} // namespace

// The select text must end with the column to match, since the IN list is put right behind it.
// read is called once per batch with the lock held, and its false ends the call, leaving the rows
// of earlier batches with the caller. Without ids there is no batch and the result is true.
bool ZelkRosterDB::ReadByIds(const char* select, const std::vector<int>& ids,
                             const std::function<bool(CReadQuery&)>& read)
{
    CCritSecLock lock(m_lock);
    // Each id once: a person named twice is still one row.
    std::vector<int> unique(ids);
    // Sorting brings equal ids together for std::unique, so {7, 3, 7} becomes {3, 7}. The caller's
    // order is lost with it, and an id without a row adds nothing, so results have to be matched
    // by pid and not by position.
    std::sort(unique.begin(), unique.end());
    unique.erase(std::unique(unique.begin(), unique.end()), unique.end());
    for (size_t at = 0; at < unique.size(); at += kIdsPerStatement) {
        // The last batch takes what is left: 70 distinct ids run as batches of 32, 32 and 6.
        const size_t count = std::min(kIdsPerStatement, unique.size() - at);
        std::string sql = select;
        // The first placeholder is part of the opening text, so the loop starts at 1 and a count
        // of 3 gives IN (?, ?, ?).
        sql += " IN (?";
        for (size_t i = 1; i < count; ++i)
            sql += ", ?";
        sql += ")";
        auto st = m_statements.Get(sql.c_str());
        // The batch is handed over as a pointer into unique with a length, so unique must not be
        // changed until read is done.
        CReadQuery query(*st, select, BoundInts{unique.data() + at, count});
        if (!read(query))
            return false;
    }
    return true;
}

bool ZelkRosterDB::GetPerson(const int& pid, PersonInfo& p)
{
    static const char sql[] = "SELECT * FROM [person] WHERE [pid] = ?";
    CCritSecLock lock(m_lock);
    auto st = m_statements.Get(sql);
    return CReadQuery(*st, sql, pid).FirstRow([&](const CDBQuery& q) { ReadPerson(q, p); });
}

bool ZelkRosterDB::GetPersonList(const std::vector<int>& pids, std::vector<PersonInfo>& persons)
{
    return ReadByIds("SELECT * FROM [person] WHERE [pid]", pids,
                     [&](CReadQuery& query) { return query.AppendRows(persons, ReadPerson); });
}

bool ZelkRosterDB::GetPersonSignatureList(const std::vector<int>& pids,
                                          std::vector<std::pair<int, std::string>>& signatures)
{
    // Reads two columns and not the whole person; positions 0 and 1 below follow this column list.
    return ReadByIds("SELECT [pid], [signature] FROM [person] WHERE [pid]", pids, [&](CReadQuery& query) {
        return query.AppendRows(signatures, [](const CDBQuery& q, std::pair<int, std::string>& row) {
            row.first = q.GetIntField(0);
            row.second = q.GetStringField(1);
        });
    });
}

bool ZelkRosterDB::IsPersonExist(const int& pid)
{
    static const char sql[] = "SELECT 1 FROM [person] WHERE [pid] = ?";
    CCritSecLock lock(m_lock);
    auto st = m_statements.Get(sql);
    return CReadQuery(*st, sql, pid).Any();
}

// state is set only from a row that was read, so the caller has to look at the result before using
// it.
bool ZelkRosterDB::GetUserState(const int& pid, int& state)
{
    static const char sql[] = "SELECT [user_state] FROM [person] WHERE [pid] = ?";
    CCritSecLock lock(m_lock);
    auto st = m_statements.Get(sql);
    return CReadQuery(*st, sql, pid).FirstRow([&](const CDBQuery& q) {
        state = q.GetIntField("user_state");
    });
}

bool ZelkRosterDB::GetPersonDepartmentName(int pid, std::string& name)
{
    // For an unknown pid the inner select gives NULL, which equals no did, so the outer select
    // returns no row.
    static const char sql[] =
        "SELECT name FROM department WHERE did = (SELECT department_id FROM person WHERE pid = ?)";
    CCritSecLock lock(m_lock);
    auto st = m_statements.Get(sql);
    return CReadQuery(*st, sql, pid).FirstRow([&](const CDBQuery& q) {
        name = q.GetStringField("name");
    });
}

bool ZelkRosterDB::GetPersonDepartmentNameList(const std::vector<int>& pids,
                                               std::vector<std::pair<int, std::string>>& names)
{
    // The inner join drops persons whose department_id has no department row, so names may hold
    // fewer entries than pids. The text ends with the qualified pid column because ReadByIds
    // appends its IN list there and both tables take part.
    return ReadByIds("SELECT [person].[pid], [department].[name] FROM [person] JOIN [department] "
                     "ON [department].[did] = [person].[department_id] WHERE [person].[pid]",
                     pids, [&](CReadQuery& query) {
                         return query.AppendRows(names, [](const CDBQuery& q, std::pair<int, std::string>& row) {
                             row.first = q.GetIntField(0);
                             row.second = q.GetStringField(1);
                         });
                     });
}

// --- person icons ------------------------------------------------------------

bool ZelkRosterDB::SavePersonIcon(const PersonIcon& icon)
{
    CCritSecLock lock(m_lock);
    // Replaces the whole row, path included, and puts c_last_update back to NULL because it is not
    // listed. SetPersonIconLocalUpdate therefore has to follow this save. SavePersonList differs
    // in that it keeps the stored path.
    auto st =
        m_statements.Get("REPLACE INTO [person_icon] ([pid], [icon_url], [path], [s_last_update]) VALUES (?, ?, ?, ?)");
    return st->Run(icon.pid, icon.icon_url, icon.path, Int64ToString(icon.s_last_update)) > 0;
}

bool ZelkRosterDB::SetPersonIconLocalUpdate(const int& pid, const int64_t& time)
{
    CCritSecLock lock(m_lock);
    auto st = m_statements.Get("UPDATE [person_icon] SET [c_last_update] = ? WHERE [pid] = ?");
    // This updates but does not insert: without an icon row for pid nothing is stored, and the
    // result is still true.
    return st->Run(Int64ToString(time), pid) >= 0;
}

bool ZelkRosterDB::GetPersonIcon(const int& pid, PersonIcon& icon)
{
    CCritSecLock lock(m_lock);
    auto st = m_statements.Get(kSelectPersonIcon);
    return CReadQuery(*st, kSelectPersonIcon, pid).FirstRow([&](const CDBQuery& q) { ReadPersonIcon(q, icon); });
}

bool ZelkRosterDB::GetPersonIconList(const std::vector<int>& pids, std::vector<PersonIcon>& icons)
{
    return ReadByIds("SELECT * FROM [person_icon] WHERE [pid]", pids,
                     [&](CReadQuery& query) { return query.AppendRows(icons, ReadPersonIcon); });
}

bool ZelkRosterDB::GetPersonIconUrl(const int& pid, std::string& url)
{
    CCritSecLock lock(m_lock);
    auto st = m_statements.Get(kSelectPersonIcon);
    return CReadQuery(*st, kSelectPersonIcon, pid).FirstRow([&](const CDBQuery& q) {
        url = q.GetStringField("icon_url");
    });
}

// --- state changes and search ------------------------------------------------

bool ZelkRosterDB::UpdateUserState(const Zelk::ZelkUserStateChangeSeq& changes)
{
    CCritSecLock lock(m_lock);
    // Both values compared by max are text, which orders numbers of equal length correctly. A
    // change that arrives late does not move the time back: with 1700000200 stored and 1700000100
    // received, 1700000200 stays.
    auto person =
        m_statements.Get("update person set user_state = ?, s_last_update = max(s_last_update, ?) where pid = ?");
    auto member = m_statements.Get("update department_member set state = ? where member_id = ?");
    auto groupMember = m_statements.Get("update group_member set state = ? where member_id = ?");
    auto groupMemberEx = m_statements.Get("update group_member_ex set state = ? where member_id = ?");
    return WriteInTransaction(m_db, changes, [&](const Zelk::ZelkUserStateChange& c) {
        // A count of 0 is accepted, since a person need not have a membership or belong to a
        // group; only a failure ends the chain and fails the change. The state goes to four tables
        // in the same transaction, so that memberships and groups agree with the person.
        return person->Run(c.state, Int64ToString(c.last), c.id) >= 0 && member->Run(c.state, c.id) >= 0 &&
            groupMember->Run(c.state, c.id) >= 0 && groupMemberEx->Run(c.state, c.id) >= 0;
    });
}

// list may hold entries already: they are not repeated and do not count towards maxCount. An empty
// keyword or a limit below 1 is refused with false, while a search that finds nobody gives true.
bool ZelkRosterDB::SearchPerson(const std::string& keyword, const int& maxCount, Zelk::UserSummarySeq& list)
{
    if (keyword.empty() || maxCount <= 0)
        return false;
    CCritSecLock lock(m_lock);

    std::string pattern = LikeContainsPattern(keyword);
    // Lowers only A to Z; other bytes, such as those of multi-byte characters, pass unchanged.
    std::transform(pattern.begin(), pattern.end(), pattern.begin(),
        [](char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; });

    std::unordered_set<int> listed;
    // Starts with the pids the caller brought along, so neither these nor persons found by the
    // first search are added twice.
    for (const auto& s : list)
        listed.insert(s.pid);

    int hits = 0;
    // The second search runs only if the first left room. With maxCount 10 and 4 hits through
    // memberships, the person search can add up to 6 more.
    for (const char* sql : {kSearchByMembership, kSearchByPerson}) {
        if (hits >= maxCount)
            break;
        auto st = m_statements.Get(sql);
        // The 0 is bound to ?2 as the active state. LIMIT counts rows before the checks below, so
        // a row skipped there has used one of the places, and hits can end below maxCount.
        const bool ran = CReadQuery(*st, sql, pattern, 0, maxCount).Rows([&](CDBQuery& q) {
            for (; !q.Eof() && hits < maxCount; q.NextRow()) {
                int id = q.GetIntField("pid");
                // A membership without a person row has nothing on the person side of the join, so
                // the id is taken from the membership.
                if (id == 0)
                    id = q.GetIntField("member_id");
                int state = 0;
                // The SQL lets a match on the membership name through without looking at
                // user_state, so persons in state 1 are dropped here; one that GetUserState does
                // not find is kept. That nested read uses a statement of its own, as q is still in
                // the middle of its rows.
                if ((GetUserState(id, state) && state == 1) || listed.count(id))
                    continue;
                Zelk::UserSummary s{};
                s.pid = id;
                s.name = q.GetStringField("name");
                s.ename = q.GetStringField("ename");
                s.signature = q.GetStringField("signature");
                // did comes from the membership side of the join, so this is the department of the
                // matched membership and not the department_id of the person row.
                s.department_id = q.GetIntField("did");
                s.s_last_update = StringToInt64(q.GetStringField("s_last_update"));
                s.user_state = 0;
                // The result is ignored on purpose: a person without an icon row is still listed,
                // with icon_url left empty.
                GetPersonIconUrl(id, s.icon_url);
                list.push_back(s);
                listed.insert(id);
                ++hits;
            }
            return true;
        });
        // When the second search fails, the hits of the first one stay in list although the result
        // is false.
        if (!ran)
            return false;
    }
    return true;
}

} // namespace Quarn
