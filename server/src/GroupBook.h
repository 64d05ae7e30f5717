#pragma once

#include "Database.h"
#include "DemoCorp.h"

#include <ZelkSlice/ZelkLogin.h>

#include <set>
#include <vector>

namespace ZelkStandIn {

// The groups and discussions and who belongs to them: the one place that
// decides membership. Message routing asks it who receives a group message
// and whether a sender may post; group management changes it. Kept in the
// database (the demo corporation's groups are written into a fresh one);
// thread-safe, each call one transaction or part of the caller's.
class GroupBook
{
public:
    GroupBook(Database& db, const DemoCorp& corp);

    bool Find(int gid, Zelk::GroupInfo& out) const;
    // The group whose chat session this is.
    bool FindBySession(int sessionId, Zelk::GroupInfo& out) const;
    std::vector<Zelk::GroupInfo> All() const;

    bool IsMember(int gid, int userId) const;
    // Taken out of the group (removed, left, or there when it was dissolved)
    // and not back in it: the rows of those who left.
    bool WasMember(int gid, int userId) const;
    // The chat sessions of the groups he was taken out of.
    std::set<int> SessionsLeftBy(int userId) const;
    // The groups dissolved while he belonged to them, by id.
    std::vector<Zelk::GroupInfo> DissolvedWith(int userId) const;
    std::vector<int> MemberIds(int gid) const;
    // Members in the order they joined.
    std::vector<Zelk::GroupMember> Members(int gid) const;
    // The groups the user belongs to now, by id.
    std::vector<Zelk::GroupInfo> GroupsOf(int userId) const;
    int CountGroupsOf(int userId) const;

    // An id for a group made at run time.
    int NewGroupId();
    // Adds a group (its session id included) or replaces its record.
    void Put(const Zelk::GroupInfo& info);
    // False when the group is unknown; an existing member's record is replaced.
    bool AddMember(int gid, const Zelk::GroupMember& member);
    // False when the group is unknown or the user was no member.
    bool RemoveMember(int gid, int userId);

private:
    Database& m_db;
};

// The columns of a member row, in group_members and group_left alike, and
// the record a row selected with them makes.
extern const char kGroupMemberColumns[];
Zelk::GroupMember ReadGroupMember(const Database::Statement& st);

// The state of a dissolved group's record (0: active).
const int kGroupDissolved = 1;

// Group records of type 1 are discussions; the chat session types follow.
inline int SessionTypeOfGroup(const Zelk::GroupInfo& info)
{
    return info.type == 1 ? 2 : 1;
}

} // namespace ZelkStandIn
