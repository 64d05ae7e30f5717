#pragma once

#include <ZelkSlice/ZelkTypes.h>

#include <utility>
#include <vector>

namespace ZelkStandIn {

class Database;

// What the roster and group services change at run time beside the group
// book: each user's frequent contacts, the rows of members who left a group
// (so that a client catching up learns they are gone), and the clock of
// change stamps. Kept in the database; thread-safe.
class RosterBook
{
public:
    explicit RosterBook(Database& db) : m_db(db) {}

    // A stamp newer than every one handed out before (and than the demo data).
    long long NextStamp();

    // The demo accounts' first contacts, put once into a new database (a
    // later start keeps what the users made of them).
    void SeedContacts(const std::vector<std::pair<int, Zelk::Contact>>& contacts);
    // What a contact row names: persons and groups are numbered apart, so a
    // row is the user's, the type's and the id's together.
    static constexpr int kPerson = 0;
    static constexpr int kGroup = 1;

    // Adds or revives the user's contact rows; removal keeps them as state 1.
    void PutContact(int userId, const Zelk::Contact& contact);
    bool RemoveContact(int userId, int type, int contactId, long long stamp);
    // The user's rows changed after lastUpdate, oldest change first.
    std::vector<Zelk::Contact> ContactsAfter(int userId, long long lastUpdate) const;
    // The contacts the user keeps (removed ones not counted), and whether he
    // keeps this one.
    int CountContacts(int userId) const;
    bool KeepsContact(int userId, int type, int contactId) const;
    // Whether he has a row of this one, removed or not.
    bool HasContact(int userId, int type, int contactId) const;
    // Forgets all but the newest keep of the user's removed rows: a device
    // that has not asked since those older removals keeps them, as it does
    // contacts it was never told of.
    void ForgetRemovedContacts(int userId, int keep);

    void RecordLeft(int gid, const Zelk::GroupMember& member);
    void ForgetLeft(int gid, int memberId);
    std::vector<Zelk::GroupMember> LeftAfter(int gid, long long lastUpdate) const;

private:
    Database& m_db;
};

} // namespace ZelkStandIn
