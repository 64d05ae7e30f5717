#pragma once

#include <ZelkSlice/ZelkTypes.h>

namespace ZelkStandIn {

class Database;
class DemoCorp;

// The administrator's changes to the directory (departments and who works
// where). The directory itself is generated the same way at every start;
// the changes are kept in the database in stamp order and applied again.
class OrgBook
{
public:
    explicit OrgBook(Database& db) : m_db(db) {}

    // Apply the change to the directory and keep it; false (nothing kept)
    // when the directory refuses it. Call inside the request's transaction.
    bool PutDepartment(DemoCorp& corp, const Zelk::DepartmentSummary& department);
    bool PutMembership(DemoCorp& corp, const Zelk::DepartmentMember& member);

    // Applies every kept change, oldest first.
    void Apply(DemoCorp& corp);

private:
    Database& m_db;
};

} // namespace ZelkStandIn
