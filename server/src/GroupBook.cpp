#include "GroupBook.h"

#include <algorithm>

namespace ZelkStandIn {

GroupBook::GroupBook(const DemoCorp& corp)
{
    for (const Zelk::GroupInfo& g : corp.groups) {
        m_groups[g.gid] = g;
        auto it = corp.groupMembers.find(g.gid);
        m_members[g.gid] = it == corp.groupMembers.end() ? std::vector<Zelk::GroupMember>() : it->second;
    }
}

bool GroupBook::Find(int gid, Zelk::GroupInfo& out) const
{
    std::lock_guard<std::mutex> lock(m_mutex);
    auto it = m_groups.find(gid);
    if (it == m_groups.end())
        return false;
    out = it->second;
    return true;
}

bool GroupBook::FindBySession(int sessionId, Zelk::GroupInfo& out) const
{
    std::lock_guard<std::mutex> lock(m_mutex);
    for (auto& g : m_groups) {
        if (g.second.session_id == sessionId) {
            out = g.second;
            return true;
        }
    }
    return false;
}

std::vector<Zelk::GroupInfo> GroupBook::All() const
{
    std::lock_guard<std::mutex> lock(m_mutex);
    std::vector<Zelk::GroupInfo> out;
    for (auto& g : m_groups)
        out.push_back(g.second);
    return out;
}

bool GroupBook::IsMember(int gid, int userId) const
{
    std::lock_guard<std::mutex> lock(m_mutex);
    auto it = m_members.find(gid);
    if (it == m_members.end())
        return false;
    return std::any_of(it->second.begin(), it->second.end(),
                       [userId](const Zelk::GroupMember& m) { return m.member_id == userId; });
}

std::vector<int> GroupBook::MemberIds(int gid) const
{
    std::lock_guard<std::mutex> lock(m_mutex);
    std::vector<int> out;
    auto it = m_members.find(gid);
    if (it != m_members.end())
        for (auto& m : it->second)
            out.push_back(m.member_id);
    return out;
}

std::vector<Zelk::GroupMember> GroupBook::Members(int gid) const
{
    std::lock_guard<std::mutex> lock(m_mutex);
    auto it = m_members.find(gid);
    return it == m_members.end() ? std::vector<Zelk::GroupMember>() : it->second;
}

std::vector<Zelk::GroupInfo> GroupBook::GroupsOf(int userId) const
{
    std::lock_guard<std::mutex> lock(m_mutex);
    std::vector<Zelk::GroupInfo> out;
    for (auto& entry : m_members) {
        for (auto& m : entry.second) {
            if (m.member_id == userId) {
                auto g = m_groups.find(entry.first);
                if (g != m_groups.end())
                    out.push_back(g->second);
                break;
            }
        }
    }
    return out;
}

void GroupBook::Put(const Zelk::GroupInfo& info)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    m_groups[info.gid] = info;
    m_members[info.gid]; // a new group starts without members
}

bool GroupBook::AddMember(int gid, const Zelk::GroupMember& member)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    if (!m_groups.count(gid))
        return false;
    auto& members = m_members[gid];
    for (auto& m : members) {
        if (m.member_id == member.member_id) {
            m = member;
            return true;
        }
    }
    members.push_back(member);
    return true;
}

bool GroupBook::RemoveMember(int gid, int userId)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    auto it = m_members.find(gid);
    if (it == m_members.end())
        return false;
    auto& members = it->second;
    auto gone = std::remove_if(members.begin(), members.end(),
                               [userId](const Zelk::GroupMember& m) { return m.member_id == userId; });
    bool removed = gone != members.end();
    members.erase(gone, members.end());
    return removed;
}

} // namespace ZelkStandIn
