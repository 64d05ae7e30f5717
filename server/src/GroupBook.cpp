/*
 * Turns rows of chat_groups and group_members into Zelk records and back, and answers who belongs,
 * or once belonged, to a group. The readers pair a fixed column list with a function that takes
 * the fields by position, so list and function must change together. A method opens its own
 * transaction on the shared database, which becomes part of the caller's when one is open; those
 * that write end with Commit. The group_left rows are only read here: a caller that removes or
 * re-adds a member must keep them in step through the roster, in the same transaction.
 */
#include "GroupBook.h"

#include "Database.h"

namespace ZelkStandIn {

namespace {

typedef Database::Transaction Transaction;

// The order is a contract with ReadGroup, which reads these sixteen columns as 0 to 15. A column
// put in the middle shifts all the later indexes.
const char kGroupColumns[] = "gid, gname, gname2, gname3, creater_id, create_name, create_name2, create_name3, "
                             "state, type, bulletin, description, user_limit_num, config, session_id, s_last_update";

// The statement must stand on a row, after a Step that returned true.
Zelk::GroupInfo ReadGroup(const Database::Statement& st)
{
    Zelk::GroupInfo g;
    g.gid = st.Int(0);
    g.gname = st.Text(1);
    g.gname2 = st.Text(2);
    g.gname3 = st.Text(3);
    g.creater_id = st.Int(4);
    g.create_name = st.Text(5);
    g.create_name2 = st.Text(6);
    g.create_name3 = st.Text(7);
    g.state = st.Int(8);
    g.type = st.Int(9);
    g.bulletin = st.Text(10);
    g.desc = st.Text(11);
    g.user_limit_num = st.Int(12);
    g.config = st.Text(13);
    g.session_id = st.Int(14);
    g.s_last_update = st.Int64(15);
    return g;
}

std::vector<Zelk::GroupInfo> ReadGroups(Database::Statement st)
{
    std::vector<Zelk::GroupInfo> out;
    while (st.Step())
        out.push_back(ReadGroup(st));
    return out;
}

// The result is a temporary: callers pass its c_str() to Query within the same expression, since
// the pointer dies with it.
std::string Select(const char* columns, const char* rest)
{
    return std::string("SELECT ") + columns + " " + rest;
}

} // namespace

// Leaves out gid, so a caller who selects over several groups must fetch that itself.
// ReadGroupMember reads these as 0 to 9.
const char kGroupMemberColumns[] = "member_id, member_name, member_name2, member_name3, icon, sex, type, state, role, "
                                   "s_last_update";

Zelk::GroupMember ReadGroupMember(const Database::Statement& st)
{
    Zelk::GroupMember m;
    m.member_id = st.Int(0);
    m.member_name = st.Text(1);
    m.member_name2 = st.Text(2);
    m.member_name3 = st.Text(3);
    m.icon = st.Text(4);
    m.sex = st.Int(5);
    m.type = st.Int(6);
    m.state = st.Int(7);
    m.role = st.Int(8);
    m.s_last_update = st.Int64(9);
    return m;
}

// Writes the demo groups once. The marker in seeds, not the presence of groups, decides, so a
// later start neither overwrites renamed demo groups nor brings back members who were removed.
GroupBook::GroupBook(Database& db, const DemoCorp& corp) : m_db(db)
{
    Transaction tx(m_db);
    if (m_db.Scalar(0, "SELECT 1 FROM seeds WHERE name = 'demo groups'") == 0) {
        for (const Zelk::GroupInfo& g : corp.groups) {
            // The group goes first, because AddMember refuses a gid without a record.
            Put(g);
            auto it = corp.groupMembers.find(g.gid);
            if (it != corp.groupMembers.end())
                for (const Zelk::GroupMember& m : it->second)
                    AddMember(g.gid, m);
        }
        m_db.Exec("INSERT INTO seeds (name) VALUES ('demo groups')");
    }
    tx.Commit();
}

// Finds dissolved groups too, as their records stay; callers who need a live one check state. When
// nothing is found, out keeps its old value.
bool GroupBook::Find(int gid, Zelk::GroupInfo& out) const
{
    Transaction tx(m_db);
    Database::Statement st = m_db.Query(Select(kGroupColumns, "FROM chat_groups WHERE gid = ?1").c_str(), gid);
    const bool found = st.Step();
    if (found)
        out = ReadGroup(st);
    return found;
}

bool GroupBook::FindBySession(int sessionId, Zelk::GroupInfo& out) const
{
    Transaction tx(m_db);
    Database::Statement st =
        m_db.Query(Select(kGroupColumns, "FROM chat_groups WHERE session_id = ?1").c_str(), sessionId);
    const bool found = st.Step();
    if (found)
        out = ReadGroup(st);
    return found;
}

std::vector<Zelk::GroupInfo> GroupBook::All() const
{
    Transaction tx(m_db);
    return ReadGroups(m_db.Query(Select(kGroupColumns, "FROM chat_groups ORDER BY gid").c_str()));
}

bool GroupBook::IsMember(int gid, int userId) const
{
    Transaction tx(m_db);
    return m_db.Scalar(0, "SELECT 1 FROM group_members WHERE gid = ?1 AND member_id = ?2", gid, userId) != 0;
}

// Relies on the group_left row being deleted when he joins again, as addGroupMember does with
// ForgetLeft.
bool GroupBook::WasMember(int gid, int userId) const
{
    Transaction tx(m_db);
    return m_db.Scalar(0, "SELECT 1 FROM group_left WHERE gid = ?1 AND member_id = ?2", gid, userId) != 0;
}

std::set<int> GroupBook::SessionsLeftBy(int userId) const
{
    Transaction tx(m_db);
    std::set<int> out;
    Database::Statement st = m_db.Query(
        "SELECT g.session_id FROM group_left l JOIN chat_groups g ON g.gid = l.gid WHERE l.member_id = ?1", userId);
    while (st.Step())
        out.insert(st.Int(0));
    return out;
}

std::vector<Zelk::GroupInfo> GroupBook::DissolvedWith(int userId) const
{
    // A dissolved group changes no more: its stamp is that of the
    // dissolution, which the rows of everybody it took out carry too.
    Transaction tx(m_db);
    // The pair must match, not just the gid. If group 7 was dissolved at stamp 50, a member taken
    // out then has the row (7, 50) and gets the group; one who left at stamp 40 has (7, 40) and
    // does not. So deleteGroup must use one stamp for the record and the rows. The numbered
    // parameters follow the argument order: ?1 is userId although ?2 comes first in the text.
    return ReadGroups(m_db.Query(Select(kGroupColumns, "FROM chat_groups WHERE state = ?2 AND (gid, s_last_update) IN "
                                                       "(SELECT gid, s_last_update FROM group_left WHERE member_id = ?1) "
                                                       "ORDER BY gid")
                                     .c_str(),
                                 userId, kGroupDissolved));
}

// The rowid order is the order of joining: an update keeps a row's place, while someone removed
// and added again comes last.
std::vector<int> GroupBook::MemberIds(int gid) const
{
    Transaction tx(m_db);
    std::vector<int> out;
    Database::Statement st = m_db.Query("SELECT member_id FROM group_members WHERE gid = ?1 ORDER BY rowid", gid);
    while (st.Step())
        out.push_back(st.Int(0));
    return out;
}

std::vector<Zelk::GroupMember> GroupBook::Members(int gid) const
{
    Transaction tx(m_db);
    std::vector<Zelk::GroupMember> out;
    Database::Statement st =
        m_db.Query(Select(kGroupMemberColumns, "FROM group_members WHERE gid = ?1 ORDER BY rowid").c_str(), gid);
    while (st.Step())
        out.push_back(ReadGroupMember(st));
    return out;
}

std::vector<Zelk::GroupInfo> GroupBook::GroupsOf(int userId) const
{
    Transaction tx(m_db);
    return ReadGroups(m_db.Query(Select(kGroupColumns, "FROM chat_groups WHERE gid IN (SELECT gid FROM group_members "
                                                       "WHERE member_id = ?1) ORDER BY gid")
                                     .c_str(),
                                 userId));
}

// Counts discussions as well as groups. CheckGroupCap asks before the new row is added: with a cap
// of 100, a count of 99 passes and 100 is refused.
int GroupBook::CountGroupsOf(int userId) const
{
    Transaction tx(m_db);
    return static_cast<int>(m_db.Scalar(0, "SELECT count(*) FROM group_members WHERE member_id = ?1", userId));
}

int GroupBook::NewGroupId()
{
    Transaction tx(m_db);
    const int gid = static_cast<int>(m_db.NextId("group"));
    tx.Commit();
    return gid;
}

// Replaces the whole record, so a caller who changes one field starts from the record Find gave,
// as modifyGroupInfo does.
void GroupBook::Put(const Zelk::GroupInfo& g)
{
    Transaction tx(m_db);
    m_db.Exec("UPDATE chat_groups SET gname = ?2, gname2 = ?3, gname3 = ?4, creater_id = ?5, create_name = ?6, "
              "create_name2 = ?7, create_name3 = ?8, state = ?9, type = ?10, bulletin = ?11, description = ?12, "
              "user_limit_num = ?13, config = ?14, session_id = ?15, s_last_update = ?16 WHERE gid = ?1",
              g.gid, g.gname, g.gname2, g.gname3, g.creater_id, g.create_name, g.create_name2, g.create_name3, g.state,
              g.type, g.bulletin, g.desc, g.user_limit_num, g.config, g.session_id, g.s_last_update);
    // An UPDATE counts the rows it matched even if no value differs, so 0 means the gid is new.
    if (m_db.Changes() == 0)
        m_db.Exec("INSERT INTO chat_groups (gid, gname, gname2, gname3, creater_id, create_name, create_name2, "
                  "create_name3, state, type, bulletin, description, user_limit_num, config, session_id, "
                  "s_last_update) VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8, ?9, ?10, ?11, ?12, ?13, ?14, ?15, ?16)",
                  g.gid, g.gname, g.gname2, g.gname3, g.creater_id, g.create_name, g.create_name2, g.create_name3,
                  g.state, g.type, g.bulletin, g.desc, g.user_limit_num, g.config, g.session_id, g.s_last_update);
    tx.Commit();
}

// Checks neither the member limit nor whether the group is dissolved; that is up to the caller.
// setGroupManager also uses it to rewrite the roles of two existing members.
bool GroupBook::AddMember(int gid, const Zelk::GroupMember& m)
{
    Transaction tx(m_db);
    if (m_db.Scalar(0, "SELECT 1 FROM chat_groups WHERE gid = ?1", gid) == 0)
        return false;
    // An existing member keeps his place in the order.
    m_db.Exec("UPDATE group_members SET member_name = ?3, member_name2 = ?4, member_name3 = ?5, icon = ?6, sex = ?7, "
              "type = ?8, state = ?9, role = ?10, s_last_update = ?11 WHERE gid = ?1 AND member_id = ?2",
              gid, m.member_id, m.member_name, m.member_name2, m.member_name3, m.icon, m.sex, m.type, m.state, m.role,
              m.s_last_update);
    if (m_db.Changes() == 0)
        m_db.Exec("INSERT INTO group_members (gid, member_id, member_name, member_name2, member_name3, icon, sex, "
                  "type, state, role, s_last_update) VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8, ?9, ?10, ?11)",
                  gid, m.member_id, m.member_name, m.member_name2, m.member_name3, m.icon, m.sex, m.type, m.state,
                  m.role, m.s_last_update);
    tx.Commit();
    return true;
}

// Deletes the row for good: a caller who wants to record the departure must read the member first,
// as deleteGroup does.
bool GroupBook::RemoveMember(int gid, int userId)
{
    Transaction tx(m_db);
    m_db.Exec("DELETE FROM group_members WHERE gid = ?1 AND member_id = ?2", gid, userId);
    const bool removed = m_db.Changes() > 0;
    tx.Commit();
    return removed;
}

} // namespace ZelkStandIn
