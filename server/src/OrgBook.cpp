/*
 * Keeps the changes to the directory as rows in two log tables and plays them back into a freshly
 * generated directory. A change goes to DemoCorp first and into its table second, both within one
 * transaction. Apply reads the two tables as one list in stamp order and hands each row to the
 * same DemoCorp methods, so a replayed change meets the same checks as a new one.
 */
#include "OrgBook.h"

#include "Database.h"
#include "DemoCorp.h"

namespace ZelkStandIn {

typedef Database::Transaction Transaction;

bool OrgBook::PutDepartment(DemoCorp& corp, const Zelk::DepartmentSummary& d)
{
    Transaction tx(m_db);
    // The directory decides before anything is written: a refused change returns ahead of the
    // INSERT and without Commit.
    if (!corp.PutDepartment(d))
        return false;
    // The stamp is the one the caller set in d. It fixes the place of this change in the replay,
    // across both tables.
    m_db.Exec("INSERT INTO org_departments (stamp, did, name, name2, ename, parent_id, sort_id, type, real_id, "
              "child_inherit, state, config, layer_id) VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8, ?9, ?10, ?11, ?12, ?13)",
              d.s_last_update, d.did, d.name, d.name2, d.ename, d.parent_id, d.sort_id, d.type, d.real_id,
              d.child_inherit, d.state, d.config, d.layer_id);
    tx.Commit();
    return true;
}

bool OrgBook::PutMembership(DemoCorp& corp, const Zelk::DepartmentMember& m)
{
    Transaction tx(m_db);
    if (!corp.PutMembership(m))
        return false;
    m_db.Exec("INSERT INTO org_memberships (stamp, did, member_id, type, name, text2, text3, text4, position, state, "
              "is_default, sort_id) VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8, ?9, ?10, ?11, ?12)",
              m.s_last_update, m.did, m.member_id, m.type, m.name, m.text2, m.text3, m.text4, m.position, m.state,
              m.is_default ? 1 : 0, m.sort_id);
    tx.Commit();
    return true;
}

void OrgBook::Apply(DemoCorp& corp)
{
    // Apply only reads, so this transaction has nothing to commit.
    Transaction tx(m_db);
    // Both logs merged by stamp: a membership may name a department put
    // before it, and a moved department changes whose it is.
    Database::Statement st = m_db.Query(
        "SELECT stamp, 0, did, name, name2, ename, parent_id, sort_id, type, real_id, child_inherit, state, config, "
        "layer_id, '', '', 0 FROM org_departments "
        "UNION ALL SELECT stamp, 1, did, member_id, type, name, text2, text3, text4, position, state, is_default, "
        "sort_id, '', '', '', 0 FROM org_memberships ORDER BY 1");
    // Column 1 tells the logs apart: 0 is a department, 1 a membership. A UNION needs equal column
    // counts, so both halves are filled up to 17, and from column 3 on the meaning depends on the
    // kind: column 5 is ename in one and name in the other.
    while (st.Step()) {
        if (st.Int(1) == 0) {
            Zelk::DepartmentSummary d = Zelk::DepartmentSummary();
            d.s_last_update = st.Int64(0);
            d.did = st.Int(2);
            d.name = st.Text(3);
            d.name2 = st.Text(4);
            d.ename = st.Text(5);
            d.parent_id = st.Int(6);
            d.sort_id = st.Int(7);
            d.type = st.Int(8);
            d.real_id = st.Int(9);
            d.child_inherit = st.Int(10);
            d.state = st.Int(11);
            d.config = st.Text(12);
            d.layer_id = st.Text(13);
            // The result is not looked at: a change the directory refuses now is passed over and
            // the replay goes on.
            corp.PutDepartment(d);
        } else {
            Zelk::DepartmentMember m = Zelk::DepartmentMember();
            m.s_last_update = st.Int64(0);
            m.did = st.Int(2);
            m.member_id = st.Int(3);
            m.type = st.Int(4);
            m.name = st.Text(5);
            m.text2 = st.Text(6);
            m.text3 = st.Text(7);
            m.text4 = st.Text(8);
            m.position = st.Text(9);
            m.state = st.Int(10);
            m.is_default = st.Int(11) != 0;
            m.sort_id = st.Int(12);
            corp.PutMembership(m);
        }
    }
}

} // namespace ZelkStandIn
