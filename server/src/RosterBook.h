#pragma once

#include <ZelkSlice/ZelkTypes.h>

#include <map>
#include <mutex>
#include <vector>

namespace ZelkStandIn {

// What the roster and group services change at run time beside the group
// book: each user's frequent contacts, the rows of members who left a group
// (so that a client catching up learns they are gone), and the clock of
// change stamps. Thread-safe.
class RosterBook
{
public:
    // A stamp newer than every one handed out before (and than the demo data).
    long long NextStamp();

    // Adds or revives the user's contact rows; removal keeps them as state 1.
    void PutContact(int userId, const Zelk::Contact& contact);
    bool RemoveContact(int userId, int contactId, long long stamp);
    // The user's rows changed after lastUpdate.
    std::vector<Zelk::Contact> ContactsAfter(int userId, long long lastUpdate) const;

    void RecordLeft(int gid, const Zelk::GroupMember& member);
    void ForgetLeft(int gid, int memberId);
    std::vector<Zelk::GroupMember> LeftAfter(int gid, long long lastUpdate) const;

    // Group management runs one operation at a time: a limit check and the
    // add it allows must not interleave with another add.
    std::mutex& GroupOperations() { return m_groupOps; }

private:
    mutable std::mutex m_mutex;
    std::mutex m_groupOps;
    long long m_clock = 1700000000LL + 1000;
    std::map<int, std::map<int, Zelk::Contact>> m_contacts; // user -> contact id -> row
    std::map<int, std::map<int, Zelk::GroupMember>> m_left;  // gid -> member id -> row
};

} // namespace ZelkStandIn
