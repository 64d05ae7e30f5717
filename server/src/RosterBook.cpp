/*
 * Keeps users' contacts and the records of members who left a group in database tables, so that a
 * caller holding an older stamp can ask for just what changed since. A removed contact stays as a
 * row with state 1 and a new stamp, which lets ContactsAfter report the removal like any other
 * change, until ForgetRemovedContacts trims such rows. The writing methods store the stamps they
 * are handed, so a change must carry a stamp above the reader's last one to be seen. NextStamp
 * draws stamps from a database counter.
 */
#include "RosterBook.h"

#include "Database.h"
#include "GroupBook.h"

#include <algorithm>

namespace ZelkStandIn {

typedef Database::Transaction Transaction;

long long RosterBook::NextStamp()
{
    Transaction tx(m_db);
    const long long stamp = m_db.NextId("stamp");
    tx.Commit();
    return stamp;
}

void RosterBook::SeedContacts(const std::vector<std::pair<int, Zelk::Contact>>& contacts)
{
    Transaction tx(m_db);
    // The marker row in seeds makes this a one-time step: later calls return before writing, so
    // contacts changed since then are not overwritten. It is inserted in the same transaction as
    // the contacts.
    if (m_db.Scalar(0, "SELECT 1 FROM seeds WHERE name = 'demo contacts'") != 0)
        return;
    for (const auto& contact : contacts)
        PutContact(contact.first, contact.second);
    m_db.Exec("INSERT INTO seeds (name) VALUES ('demo contacts')");
    tx.Commit();
}

void RosterBook::PutContact(int userId, const Zelk::Contact& c)
{
    Transaction tx(m_db);
    m_db.Exec("INSERT OR REPLACE INTO contacts (user_id, contact_id, type, state, config, s_last_update) "
              "VALUES (?1, ?2, ?3, ?4, ?5, ?6)",
              userId, c.contact_id, c.type, c.state, c.config, c.s_last_update);
    tx.Commit();
}

bool RosterBook::RemoveContact(int userId, int type, int contactId, long long stamp)
{
    Transaction tx(m_db);
    // The state test leaves an already removed contact alone: a second removal keeps the first
    // stamp and returns false, as does an unknown contact.
    m_db.Exec("UPDATE contacts SET state = 1, s_last_update = ?4 "
              "WHERE user_id = ?1 AND type = ?2 AND contact_id = ?3 AND state <> 1",
              userId, type, contactId, stamp);
    const bool removed = m_db.Changes() > 0;
    tx.Commit();
    return removed;
}

std::vector<Zelk::Contact> RosterBook::ContactsAfter(int userId, long long lastUpdate) const
{
    Transaction tx(m_db);
    std::vector<Zelk::Contact> out;
    // Removed rows are included on purpose. The bound is exclusive: with lastUpdate 7, a row
    // stamped 7 is left out and one stamped 8 is returned.
    Database::Statement st = m_db.Query("SELECT contact_id, type, state, config, s_last_update FROM contacts "
                                        "WHERE user_id = ?1 AND s_last_update > ?2 ORDER BY s_last_update, type, contact_id",
                                        userId, lastUpdate);
    while (st.Step()) {
        Zelk::Contact c;
        c.contact_id = st.Int(0);
        c.type = st.Int(1);
        c.state = st.Int(2);
        c.config = st.Text(3);
        c.s_last_update = st.Int64(4);
        out.push_back(c);
    }
    return out;
}

int RosterBook::CountContacts(int userId) const
{
    Transaction tx(m_db);
    return static_cast<int>(m_db.Scalar(0, "SELECT count(*) FROM contacts WHERE user_id = ?1 AND state <> 1", userId));
}

bool RosterBook::KeepsContact(int userId, int type, int contactId) const
{
    Transaction tx(m_db);
    return m_db.Scalar(0, "SELECT 1 FROM contacts WHERE user_id = ?1 AND type = ?2 AND contact_id = ?3 AND state <> 1",
                       userId, type, contactId) != 0;
}

// Keeps the newest removals and deletes the rest: with keep 2 and removals stamped 5, 7 and 9, the
// one stamped 5 goes. A reader whose stamp is older than a deleted row no longer learns of that
// removal here.
void RosterBook::ForgetRemovedContacts(int userId, int keep)
{
    Transaction tx(m_db);
    m_db.Exec("DELETE FROM contacts WHERE user_id = ?1 AND state = 1 AND (type, contact_id) NOT IN (SELECT type, "
              "contact_id FROM contacts WHERE user_id = ?1 AND state = 1 "
              "ORDER BY s_last_update DESC, type DESC, contact_id DESC LIMIT ?2)",
              userId, std::max(0, keep));
    tx.Commit();
}

// Unlike KeepsContact, this also finds a contact whose row is marked removed, until that row is
// trimmed.
bool RosterBook::HasContact(int userId, int type, int contactId) const
{
    Transaction tx(m_db);
    return m_db.Scalar(0, "SELECT 1 FROM contacts WHERE user_id = ?1 AND type = ?2 AND contact_id = ?3", userId, type,
                       contactId) != 0;
}

void RosterBook::RecordLeft(int gid, const Zelk::GroupMember& m)
{
    Transaction tx(m_db);
    m_db.Exec("INSERT OR REPLACE INTO group_left (gid, member_id, member_name, member_name2, member_name3, icon, sex, "
              "type, state, role, s_last_update) VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8, ?9, ?10, ?11)",
              gid, m.member_id, m.member_name, m.member_name2, m.member_name3, m.icon, m.sex, m.type, m.state, m.role,
              m.s_last_update);
    tx.Commit();
}

void RosterBook::ForgetLeft(int gid, int memberId)
{
    Transaction tx(m_db);
    m_db.Exec("DELETE FROM group_left WHERE gid = ?1 AND member_id = ?2", gid, memberId);
    tx.Commit();
}

std::vector<Zelk::GroupMember> RosterBook::LeftAfter(int gid, long long lastUpdate) const
{
    Transaction tx(m_db);
    std::vector<Zelk::GroupMember> out;
    // Rows come in member order, not stamp order, so the last one need not carry the highest
    // stamp.
    Database::Statement st = m_db.Query((std::string("SELECT ") + kGroupMemberColumns +
                                         " FROM group_left WHERE gid = ?1 AND s_last_update > ?2 ORDER BY member_id")
                                            .c_str(),
                                        gid, lastUpdate);
    while (st.Step())
        out.push_back(ReadGroupMember(st));
    return out;
}

} // namespace ZelkStandIn
