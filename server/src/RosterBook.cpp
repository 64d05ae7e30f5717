#include "RosterBook.h"

namespace ZelkStandIn {

long long RosterBook::NextStamp()
{
    std::lock_guard<std::mutex> lock(m_mutex);
    return ++m_clock;
}

void RosterBook::PutContact(int userId, const Zelk::Contact& contact)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    m_contacts[userId][contact.contact_id] = contact;
}

bool RosterBook::RemoveContact(int userId, int contactId, long long stamp)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    auto user = m_contacts.find(userId);
    if (user == m_contacts.end())
        return false;
    auto row = user->second.find(contactId);
    if (row == user->second.end() || row->second.state == 1)
        return false;
    row->second.state = 1;
    row->second.s_last_update = stamp;
    return true;
}

std::vector<Zelk::Contact> RosterBook::ContactsAfter(int userId, long long lastUpdate) const
{
    std::lock_guard<std::mutex> lock(m_mutex);
    std::vector<Zelk::Contact> out;
    auto user = m_contacts.find(userId);
    if (user != m_contacts.end())
        for (auto& row : user->second)
            if (row.second.s_last_update > lastUpdate)
                out.push_back(row.second);
    return out;
}

void RosterBook::RecordLeft(int gid, const Zelk::GroupMember& member)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    m_left[gid][member.member_id] = member;
}

void RosterBook::ForgetLeft(int gid, int memberId)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    auto group = m_left.find(gid);
    if (group != m_left.end())
        group->second.erase(memberId);
}

std::vector<Zelk::GroupMember> RosterBook::LeftAfter(int gid, long long lastUpdate) const
{
    std::lock_guard<std::mutex> lock(m_mutex);
    std::vector<Zelk::GroupMember> out;
    auto group = m_left.find(gid);
    if (group != m_left.end())
        for (auto& row : group->second)
            if (row.second.s_last_update > lastUpdate)
                out.push_back(row.second);
    return out;
}

} // namespace ZelkStandIn
