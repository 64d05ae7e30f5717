// The roster store's frequent contacts, sync stamps, groups and group members.
#include "ZelkRosterDB.h"

#include "StoreSql.h"

#include <glog/logging.h>

#include <algorithm>
#include <set>

namespace Quarn {

namespace {

// The placeholders follow the column order, and RunSaveContact binds its five values in that same
// order, so a change here needs the same change there.
const char kSaveContact[] =
    "REPLACE INTO [contact] ([contact_id], [type], [state], [config], [s_last_update]) VALUES (?, ?, ?, ?, ?)";
const char kSelectGroup[] = "SELECT * FROM [group] where [gid] = ? ORDER BY [create_time] ASC";
// The record's full_spell and short_spell go into the columns full_spell_name and
// short_spell_name, and ReadGroupMemberEx maps them back the same way.
const char kSaveGroupMemberEx[] =
    "REPLACE INTO [group_member_ex] ([member_id], [gid], [dept_id], [member_name], [full_spell_name], "
    "[short_spell_name], [sex], [state], [last_update]) VALUES (?, ?, ?, ?, ?, ?, ?, ?, ?)";
// The text stops at WHERE on purpose: each reader appends its own condition, "member_id = ?" or
// "gid = ?". The gid column is not selected, so the records read through it do not tell their
// group.
const char kSelectGroupMemberEx[] =
    "SELECT [member_id], [dept_id], [member_name], [full_spell_name], [short_spell_name], [sex], [state], "
    "[last_update] "
    "FROM [group_member_ex] WHERE ";
// The group owner's role.
constexpr int kOwnerRole = 0;

// The caller must hold m_lock and keep the statement alive. The stamp is bound as decimal text,
// which the readers turn back with StringToInt64. A result of 0 from Run counts as a failure here,
// while the deletes and updates below accept it.
bool RunSaveContact(CBoundStatement& st, const Zelk::Contact& c)
{
    return st.Run(c.contact_id, c.type, c.state, c.config, Int64ToString(c.s_last_update)) > 0;
}

// Fields are fetched by column name, so the query must return all of these columns; both callers
// use SELECT *. The create_time column only orders the rows and is not copied.
void ReadGroup(const CDBQuery& q, Zelk::GroupInfo& g)
{
    g.gid = q.GetIntField("gid");
    g.gname = q.GetStringField("gname");
    g.creater_id = q.GetIntField("creater_id");
    g.create_name = q.GetStringField("create_name");
    g.state = q.GetIntField("state");
    g.type = q.GetIntField("type");
    g.bulletin = q.GetStringField("bulletin");
    g.desc = q.GetStringField("desc");
    g.user_limit_num = q.GetIntField("user_limit_num");
    g.config = q.GetStringField("config");
    g.session_id = q.GetIntField("session_id");
    g.s_last_update = StringToInt64(q.GetStringField("s_last_update"));
}

// Shared by the list, the role lookup and the name search, which all select whole rows. The gid is
// not copied, so the caller has to remember which group it asked for.
void ReadGroupMember(const CDBQuery& q, Zelk::GroupMember& m)
{
    m.member_id = q.GetIntField("member_id");
    m.member_name = q.GetStringField("member_name");
    m.icon = q.GetStringField("icon");
    m.sex = q.GetIntField("sex");
    m.type = q.GetIntField("type");
    m.state = q.GetIntField("state");
    m.role = q.GetIntField("role");
    m.s_last_update = StringToInt64(q.GetStringField("s_last_update"));
}

// The server's record carries the full spelling in full_spell and the short
// one in short_spell; the writer and the readers use exactly those two.
void ReadGroupMemberEx(const CDBQuery& q, Zelk::GroupMemberEx& m)
{
    m.member_id = q.GetIntField("member_id");
    m.dept_id = q.GetIntField("dept_id");
    m.member_name = q.GetStringField("member_name");
    m.full_spell = q.GetStringField("full_spell_name");
    m.short_spell = q.GetStringField("short_spell_name");
    m.sex = q.GetIntField("sex");
    m.state = q.GetIntField("state");
    // This stamp is read as a 64-bit integer, matching how SaveGroupMemberExList binds it, whereas
    // s_last_update in the other tables goes through text.
    m.last_update = q.GetInt64Field("last_update");
}

} // namespace

// --- contacts ----------------------------------------------------------------

bool ZelkRosterDB::SaveContactList(const Zelk::ContactSeq& list)
{
    // The lock is taken before the statement is fetched and held until the last row is written, so
    // no other method holding m_lock can rebind the statement in between.
    CCritSecLock lock(m_lock);
    auto st = m_statements.Get(kSaveContact);
    // One statement serves the whole list, and the lambda hands the outcome of each row to
    // WriteInTransaction.
    return WriteInTransaction(m_db, list, [&](const Zelk::Contact& c) { return RunSaveContact(*st, c); });
}

bool ZelkRosterDB::SaveContact(const Zelk::Contact& contact)
{
    CCritSecLock lock(m_lock);
    auto st = m_statements.Get(kSaveContact);
    return RunSaveContact(*st, contact);
}

// REPLACE writes a whole new row instead of changing the old one. State and config are not listed,
// so they take their column defaults even if the contact had values there; SaveContact is the call
// that stores them.
bool ZelkRosterDB::SaveContactBrief(const int& contactId, const int& type, const int64_t& time)
{
    CCritSecLock lock(m_lock);
    auto st = m_statements.Get("REPLACE INTO [contact] ([contact_id], [type], [s_last_update]) VALUES (?, ?, ?)");
    return st->Run(contactId, type, Int64ToString(time)) > 0;
}

// Run only has to return 0 or more, so deleting a contact that is not stored still counts as
// success.
bool ZelkRosterDB::DeleteContact(const int& contactId)
{
    CCritSecLock lock(m_lock);
    auto st = m_statements.Get("DELETE FROM [contact] WHERE contact_id = ?");
    return st->Run(contactId) >= 0;
}

bool ZelkRosterDB::IsContactExist(const int& contactId)
{
    static const char sql[] = "SELECT 1 FROM [contact] WHERE contact_id = ?";
    CCritSecLock lock(m_lock);
    auto st = m_statements.Get(sql);
    return CReadQuery(*st, sql, contactId).Any();
}

// Rows are appended and the list is not cleared first. The result is true only if at least one row
// was read, so an empty table gives false and leaves the list as it was.
bool ZelkRosterDB::GetContactList(Zelk::ContactSeq& list)
{
    static const char sql[] = "SELECT * FROM [contact]";
    CCritSecLock lock(m_lock);
    auto st = m_statements.Get(sql);
    return CReadQuery(*st, sql).Rows([&](CDBQuery& q) {
        bool any = false;
        for (; !q.Eof(); q.NextRow()) {
            Zelk::Contact c{};
            c.contact_id = q.GetIntField("contact_id");
            c.type = q.GetIntField("type");
            c.state = q.GetIntField("state");
            c.config = q.GetStringField("config");
            c.s_last_update = StringToInt64(q.GetStringField("s_last_update"));
            list.push_back(c);
            any = true;
        }
        return any;
    });
}

// --- sync stamps -------------------------------------------------------------

bool ZelkRosterDB::SetDataVersion(const int& type, const int64_t& time)
{
    CCritSecLock lock(m_lock);
    // REPLACE also covers the first stamp of a type, so no separate insert is needed.
    auto st = m_statements.Get("REPLACE INTO [data_version] ([type], [timestamp]) VALUES (?, ?)");
    return st->Run(type, Int64ToString(time)) > 0;
}

// The time is assigned only when a row is found. For a type without a stamp the caller's value
// stays as it was, so it should be set before the call.
bool ZelkRosterDB::GetDataVersion(const int& type, int64_t& time)
{
    static const char sql[] = "SELECT [timestamp] FROM [data_version] WHERE [type] = ?";
    CCritSecLock lock(m_lock);
    auto st = m_statements.Get(sql);
    return CReadQuery(*st, sql, type).FirstRow([&](const CDBQuery& q) {
        time = StringToInt64(q.GetStringField("timestamp"));
    });
}

// --- groups ------------------------------------------------------------------

bool ZelkRosterDB::SaveGroup(const Zelk::GroupInfo& g)
{
    CCritSecLock lock(m_lock);
    // Not listing s_last_update and create_time is deliberate: saving a group
    // clears its member-list stamp and moves it to the end of the list.
    auto st = m_statements.Get("REPLACE INTO [group] ([gid], [gname], [creater_id], [create_name], [state], [type], "
                               "[bulletin], [desc], [user_limit_num], [config], [session_id]) "
                               "VALUES (?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?)");
    // The values must stay in the order of the column list. The record's own s_last_update is not
    // passed, so a member-list stamp has to be written with SetGroupLastUpdate after this call,
    // not before it.
    return st->Run(g.gid, g.gname, g.creater_id, g.create_name, g.state, g.type, g.bulletin, g.desc, g.user_limit_num,
               g.config, g.session_id) > 0;
}

// The group is filled only if a row with this gid exists; otherwise it keeps its former content.
bool ZelkRosterDB::GetGroup(const int& gid, Zelk::GroupInfo& group)
{
    CCritSecLock lock(m_lock);
    auto st = m_statements.Get(kSelectGroup);
    return CReadQuery(*st, kSelectGroup, gid).FirstRow([&](const CDBQuery& q) {
        ReadGroup(q, group);
    });
}

// Appends the groups with the oldest create_time first. There is no filter on state, so groups
// marked by SetGroupDismissed are returned as well, with state 1.
bool ZelkRosterDB::GetGroupList(Zelk::GroupInfoSeq& list)
{
    static const char sql[] = "SELECT * FROM [group] ORDER BY [create_time] ASC";
    CCritSecLock lock(m_lock);
    auto st = m_statements.Get(sql);
    return CReadQuery(*st, sql).AppendRows(list, ReadGroup);
}

// Only marks the row: the group and its members stay stored. A later SaveGroup writes the state
// from its record and so can undo the mark. An unknown gid changes nothing and still returns true.
bool ZelkRosterDB::SetGroupDismissed(const int& gid)
{
    CCritSecLock lock(m_lock);
    auto st = m_statements.Get("UPDATE [group] SET [state] = 1 WHERE [gid] = ?");
    return st->Run(gid) >= 0;
}

// If several groups carry the same session id, the one with the oldest create_time is taken.
// Without a match gid is left unchanged.
bool ZelkRosterDB::GetGroupIdBySession(const int& sessionId, int& gid)
{
    static const char sql[] = "SELECT [gid] FROM [group] where [session_id] = ? ORDER BY [create_time] ASC";
    CCritSecLock lock(m_lock);
    auto st = m_statements.Get(sql);
    return CReadQuery(*st, sql, sessionId).FirstRow([&](const CDBQuery& q) {
        gid = q.GetIntField("gid");
    });
}

bool ZelkRosterDB::GetGroupState(int gid, int& state)
{
    static const char sql[] = "SELECT [state] FROM [group] where [gid] = ? ORDER BY [create_time] ASC";
    CCritSecLock lock(m_lock);
    auto st = m_statements.Get(sql);
    return CReadQuery(*st, sql, gid).FirstRow([&](const CDBQuery& q) {
        state = q.GetIntField("state");
    });
}

// An UPDATE leaves create_time alone, so the group keeps its place in GetGroupList, unlike after
// SaveGroup.
bool ZelkRosterDB::SetGroupLastUpdate(const int& gid, const int64_t& time)
{
    CCritSecLock lock(m_lock);
    auto st = m_statements.Get("UPDATE [group] SET s_last_update = ? WHERE [gid] = ?");
    return st->Run(Int64ToString(time), gid) >= 0;
}

// --- group members -----------------------------------------------------------

bool ZelkRosterDB::SaveGroupMember(const int& gid, const Zelk::GroupMember& m)
{
    CCritSecLock lock(m_lock);
    // The create_time column is not listed, so a member saved again gets that column's default,
    // and GetGroupMemberList sorts by it.
    auto st = m_statements.Get("REPLACE INTO [group_member] ([member_id], [gid], [member_name], [icon], [sex], [type], "
                               "[state], [role], [s_last_update]) VALUES (?, ?, ?, ?, ?, ?, ?, ?, ?)");
    // The group comes from the gid parameter, not from the member record.
    return st->Run(m.member_id, gid, m.member_name, m.icon, m.sex, m.type, m.state, m.role,
               Int64ToString(m.s_last_update)) > 0;
}

// Tells whether the given record may replace the stored one. Equal stamps pass, and so does a
// member that is not stored: with 100 stored, 101 and 100 give true and 99 gives false. The
// comparison is made on numbers because the stamps are written as text.
bool ZelkRosterDB::IsGroupMemberNewer(int gid, const Zelk::GroupMember& member)
{
    static const char sql[] = "SELECT s_last_update FROM [group_member] WHERE [gid] = ? AND [member_id] = ?";
    CCritSecLock lock(m_lock);
    auto st = m_statements.Get(sql);
    return CReadQuery(*st, sql, gid, member.member_id).Rows([&](CDBQuery& q) {
        for (; !q.Eof(); q.NextRow()) {
            if (StringToInt64(q.GetStringField("s_last_update")) > member.s_last_update)
                return false;
        }
        return true;
    });
}

// Members of every state are appended, the oldest create_time first; use IsGroupMemberActive to
// test a single one for state 0.
bool ZelkRosterDB::GetGroupMemberList(const int& gid, Zelk::GroupMemberSeq& list)
{
    static const char sql[] = "SELECT * FROM [group_member] where [gid] = ? ORDER BY [create_time] ASC";
    CCritSecLock lock(m_lock);
    auto st = m_statements.Get(sql);
    return CReadQuery(*st, sql, gid).AppendRows(list, ReadGroupMember);
}

bool ZelkRosterDB::IsGroupMemberOfRole0(const int& gid, const int& memberId)
{
    static const char sql[] = "select 1 from [group_member] where [gid] = ? and [member_id] = ? and role = ?";
    CCritSecLock lock(m_lock);
    auto st = m_statements.Get(sql);
    return CReadQuery(*st, sql, gid, memberId, kOwnerRole).Any();
}

// The query has no order, so if a group holds several rows with this role, whichever the database
// returns first is used. Without one the member is left untouched.
bool ZelkRosterDB::GetGroupMemberOfRole0(const int& gid, Zelk::GroupMember& member)
{
    static const char sql[] = "select * from [group_member] where [gid] = ? and role = ?";
    CCritSecLock lock(m_lock);
    auto st = m_statements.Get(sql);
    return CReadQuery(*st, sql, gid, kOwnerRole).FirstRow([&](const CDBQuery& q) {
        ReadGroupMember(q, member);
    });
}

// A member that is stored with another state and a member that is not stored at all both give
// false.
bool ZelkRosterDB::IsGroupMemberActive(const int& gid, const int& memberId)
{
    static const char sql[] =
        "SELECT [member_id] FROM [group_member] WHERE [gid] = ? and [member_id] = ? and [state] = 0";
    CCritSecLock lock(m_lock);
    auto st = m_statements.Get(sql);
    return CReadQuery(*st, sql, gid, memberId).Any();
}

// As text "9" sorts above "10", so each stamp is converted first and the largest is picked as a
// number.
bool ZelkRosterDB::GetGroupMembersMaxLastUpdate(const int& gid, int64_t& time)
{
    static const char sql[] = "SELECT [s_last_update] FROM [group_member] WHERE [gid] = ?";
    CCritSecLock lock(m_lock);
    auto st = m_statements.Get(sql);
    return CReadQuery(*st, sql, gid).Rows([&](CDBQuery& q) {
        // A group without members returns false and leaves time alone, so the caller can tell it
        // from a group whose newest stamp is 0.
        if (q.Eof())
            return false;
        int64_t newest = 0;
        for (; !q.Eof(); q.NextRow())
            newest = std::max(newest, StringToInt64(q.GetStringField("s_last_update")));
        time = newest;
        return true;
    });
}

bool ZelkRosterDB::SearchGroupMember(const int& gid, const std::string& text, Zelk::GroupMemberSeq& list)
{
    // The ESCAPE clause makes '/' the escape character, so that "/%" matches a literal percent
    // sign. The pattern from LikeContainsPattern has to use the same character.
    static const char sql[] = "select * from group_member where gid = ? and member_name like ? ESCAPE '/'";
    CCritSecLock lock(m_lock);
    auto st = m_statements.Get(sql);
    return CReadQuery(*st, sql, gid, LikeContainsPattern(text)).AppendRows(list, ReadGroupMember);
}

// --- extended group members --------------------------------------------------

bool ZelkRosterDB::SaveGroupMemberExList(int gid, const Zelk::GroupMemberExSeq& list)
{
    CCritSecLock lock(m_lock);
    auto st = m_statements.Get(kSaveGroupMemberEx);
    return WriteInTransaction(m_db, list, [&](const Zelk::GroupMemberEx& m) {
        // The cast makes the stamp an int64_t argument whatever the field's own type is, which
        // fits the GetInt64Field call on the reading side.
        if (st->Run(m.member_id, gid, m.dept_id, m.member_name, m.full_spell, m.short_spell, m.sex, m.state,
                static_cast<int64_t>(m.last_update)) > 0)
            return true;
        LOG(ERROR) << "sql execute error:";
        return false;
    });
}

// A missing member is not an error: the result is still true and the record stays unchanged. A
// caller that must know whether the row exists can preset member_id and compare it afterwards.
bool ZelkRosterDB::GetGroupMemberEx(int memberId, Zelk::GroupMemberEx& member)
{
    // Being static, the joined text is built once and its c_str() pointer stays valid after the
    // call returns.
    static const std::string sql = std::string(kSelectGroupMemberEx) + "member_id = ?";
    CCritSecLock lock(m_lock);
    auto st = m_statements.Get(sql.c_str());
    return CReadQuery(*st, sql.c_str(), memberId).Rows([&](CDBQuery& q) {
        if (!q.Eof())
            ReadGroupMemberEx(q, member);
        return true;
    });
}

// Adds one (member_id, sex) pair per member to what the vector already holds. The SQL ends after
// the column name because ReadByIds supplies the condition on the ids.
bool ZelkRosterDB::GetGroupMemberExSexList(const std::vector<int>& memberIds, std::vector<std::pair<int, int>>& sexes)
{
    std::set<int> seen;
    // Ids the caller already has are treated as seen, so their existing entries are neither
    // repeated nor overwritten.
    for (const auto& row : sexes)
        seen.insert(row.first);
    return ReadByIds("SELECT [member_id], [sex] FROM [group_member_ex] WHERE [member_id]", memberIds,
                     [&](CReadQuery& query) {
                         return query.Rows([&](CDBQuery& q) {
                             for (; !q.Eof(); q.NextRow()) {
                                 const int id = q.GetIntField(0);
                                 // The insert succeeds only for the first row of an id. With (7,
                                 // 1) already in the vector, rows for 7, 9 and 9 add a single
                                 // entry for 9.
                                 if (seen.insert(id).second)
                                     sexes.emplace_back(id, q.GetIntField(1));
                             }
                             return true;
                         });
                     });
}

// Appends the members of one group in no defined order, since the query does not sort.
bool ZelkRosterDB::GetGroupMemberExList(int gid, Zelk::GroupMemberExSeq& list)
{
    static const std::string sql = std::string(kSelectGroupMemberEx) + "gid = ?";
    CCritSecLock lock(m_lock);
    auto st = m_statements.Get(sql.c_str());
    return CReadQuery(*st, sql.c_str(), gid).AppendRows(list, ReadGroupMemberEx);
}

bool ZelkRosterDB::GetGroupMemberExMaxLastUpdate(int gid, int64_t& time)
{
    static const char sql[] = "SELECT MAX(last_update) FROM [group_member_ex] WHERE [gid] = ?";
    CCritSecLock lock(m_lock);
    auto st = m_statements.Get(sql);
    return CReadQuery(*st, sql, gid).Rows([&](CDBQuery& q) {
        // MAX without GROUP BY yields one row even when nothing matches, holding NULL. The null
        // test is therefore what detects a group without rows; reading on would report a stamp
        // that does not exist.
        if (q.Eof() || q.FieldIsNull(0))
            return false;
        time = q.GetInt64Field(0);
        return true;
    });
}

} // namespace Quarn
