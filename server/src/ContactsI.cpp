// The frequent contacts of the one-to-one service: persons of the directory
// and groups the user belongs to, kept per user with change stamps so that a
// client asks only for what changed.
#include "P2PMessageI.h"

#include "MessageCommon.h"
#include "MessageLimits.h"
#include "ServiceCommon.h"

#include <set>
#include <sstream>

namespace ZelkStandIn {

namespace {

std::string Ids(const Zelk::IntSeq& users, const Zelk::IntSeq& groups)
{
    std::ostringstream os;
    os << "users=" << users.size() << " groups=" << groups.size();
    return os.str();
}

} // namespace

Zelk::AddContactResponse P2PMessageI::addContact(const Zelk::AddContactRequest& req, const Ice::Current& current)
{
    m_state->Record("P2PMessage.addContact", current.ctx,
                    "userId=" + std::to_string(req.userId) + " " + Ids(req.userIds, req.groupIds));
    m_state->WaitWhileHeld();
    Zelk::AddContactResponse resp;
    resp.lastUpdate = 0;
    if (!m_state->TicketValid(req.userId, req.deviceRegId, req.loginTicket, current)) {
        resp.retCode = kLoginRefused;
        return resp;
    }
    if (req.userIds.size() + req.groupIds.size() > static_cast<size_t>(kMaxSessionPage)) {
        resp.retCode = kListTooLong;
        return resp;
    }
    // Every id must be a known person, or a group the user belongs to.
    Zelk::UserSummary user;
    for (int id : req.userIds) {
        if (!FindUser(*m_state, id, user)) {
            resp.retCode = kNoSuchSession;
            return resp;
        }
    }
    Database::Transaction tx(m_state->db);
    for (int gid : req.groupIds) {
        if (!m_state->groups.IsMember(gid, req.userId)) {
            resp.retCode = kNotMember;
            return resp;
        }
    }
    // The contacts a user keeps are capped, and so are the removed rows kept
    // for his other devices (delContact): his contact list stays bounded,
    // and what he once removed never keeps him from adding.
    std::set<std::pair<int, int>> fresh;
    for (int id : req.userIds)
        if (!m_state->roster.KeepsContact(req.userId, RosterBook::kPerson, id))
            fresh.emplace(RosterBook::kPerson, id);
    for (int gid : req.groupIds)
        if (!m_state->roster.KeepsContact(req.userId, RosterBook::kGroup, gid))
            fresh.emplace(RosterBook::kGroup, gid);
    if (m_state->roster.CountContacts(req.userId) + static_cast<int>(fresh.size()) > m_state->maxContactsPerUser) {
        resp.retCode = kListTooLong;
        return resp;
    }
    const long long stamp = m_state->roster.NextStamp();
    auto put = [&](int id, int type) {
        Zelk::Contact c;
        c.contact_id = id;
        c.type = type;
        c.state = 0;
        c.s_last_update = stamp;
        m_state->roster.PutContact(req.userId, c);
    };
    for (int id : req.userIds)
        put(id, RosterBook::kPerson);
    for (int gid : req.groupIds)
        put(gid, RosterBook::kGroup);
    tx.Commit();
    resp.retCode = 0;
    resp.lastUpdate = stamp;
    return resp;
}

Zelk::DelContactResponse P2PMessageI::delContact(const Zelk::DelContactRequest& req, const Ice::Current& current)
{
    m_state->Record("P2PMessage.delContact", current.ctx,
                    "userId=" + std::to_string(req.userId) + " " + Ids(req.userIds, req.groupIds));
    m_state->WaitWhileHeld();
    Zelk::DelContactResponse resp;
    resp.lastUpdate = 0;
    if (!m_state->TicketValid(req.userId, req.deviceRegId, req.loginTicket, current)) {
        resp.retCode = kLoginRefused;
        return resp;
    }
    if (req.userIds.size() + req.groupIds.size() > static_cast<size_t>(kMaxSessionPage)) {
        resp.retCode = kListTooLong;
        return resp;
    }
    // Removed rows stay, marked, so other devices of the user learn of it.
    Database::Transaction tx(m_state->db);
    const long long stamp = m_state->roster.NextStamp();
    for (int id : req.userIds)
        m_state->roster.RemoveContact(req.userId, RosterBook::kPerson, id, stamp);
    for (int gid : req.groupIds)
        m_state->roster.RemoveContact(req.userId, RosterBook::kGroup, gid, stamp);
    m_state->roster.ForgetRemovedContacts(req.userId, m_state->maxContactsPerUser);
    tx.Commit();
    resp.retCode = 0;
    resp.lastUpdate = stamp;
    return resp;
}

Zelk::GetContactResponse P2PMessageI::getContact(const Zelk::GetContactRequest& req, const Ice::Current& current)
{
    m_state->Record("P2PMessage.getContact", current.ctx,
                    "userId=" + std::to_string(req.userId) + " lastUpdate=" + std::to_string(req.lastUpdate));
    m_state->WaitWhileHeld();
    Zelk::GetContactResponse resp;
    if (!m_state->TicketValid(req.userId, req.deviceRegId, req.loginTicket, current)) {
        resp.retCode = kLoginRefused;
        return resp;
    }
    resp.contactList = m_state->roster.ContactsAfter(req.userId, req.lastUpdate);
    resp.retCode = resp.contactList.empty() ? kNothingChanged : 0;
    return resp;
}

} // namespace ZelkStandIn
