#include "BroadcastMessageI.h"

#include "MessageCommon.h"
#include "MessageLimits.h"
#include "Push.h"
#include "Receipts.h"
#include "ServiceCommon.h"

namespace ZelkStandIn {

std::map<int, std::string> BroadcastMessageI::Recipients(const Zelk::IntSeq& userIds,
                                                         const Zelk::IntSeq& departmentIds)
{
    std::map<int, std::string> out;
    std::lock_guard<std::mutex> lock(m_state->mutex);
    const DemoCorp& corp = m_state->corp;
    std::set<int> wanted(userIds.begin(), userIds.end());
    std::vector<std::string> layers;
    for (int did : departmentIds) {
        int index = corp.IndexOfDepartment(did);
        // A department that stands for another reaches that one's people:
        // it has none of its own.
        if (index >= 0 && corp.departments[static_cast<size_t>(index)].type == 2)
            index = corp.IndexOfDepartment(corp.departments[static_cast<size_t>(index)].real_id);
        if (index >= 0)
            layers.push_back(corp.departments[static_cast<size_t>(index)].layer_id);
    }
    std::set<int> departments;
    for (auto& d : corp.departments)
        for (auto& layer : layers)
            if (d.layer_id == layer || d.layer_id.rfind(layer + ".", 0) == 0)
                departments.insert(d.did);
    for (auto& u : corp.users)
        if (wanted.count(u.pid))
            out[u.pid] = u.name;
    // Everyone who works in one of the departments, also beside his own.
    for (auto& m : corp.memberships) {
        const int user = m.state == 0 && departments.count(m.did) ? corp.IndexOfUser(m.member_id) : -1;
        if (user >= 0)
            out[m.member_id] = corp.users[static_cast<size_t>(user)].name;
    }
    return out;
}

Zelk::SendBroadcastResponse BroadcastMessageI::sendBroadcast(const Zelk::SendBroadcastRequest& req,
                                                             const Ice::Current& current)
{
    m_state->Record("BroadcastMessage.sendBroadcast", current.ctx,
                    "userId=" + std::to_string(req.userId) + " users=" + std::to_string(req.userIds.size()) +
                        " departments=" + std::to_string(req.departmentIds.size()) + " " + Describe(req.msg));
    m_state->WaitWhileHeld();
    Zelk::SendBroadcastResponse resp;
    resp.msgID = 0;
    if (!m_state->TicketValid(req.userId, req.deviceRegId, req.loginTicket, current)) {
        resp.retCode = kLoginRefused;
        return resp;
    }
    if (req.userIds.size() > kMaxBroadcastIds || req.departmentIds.size() > kMaxBroadcastIds ||
        req.otherIds.size() > kMaxBroadcastIds) {
        resp.retCode = kListTooLong;
        return resp;
    }
    if ((resp.retCode = CheckOutgoing(req.userId, req.msg)) != 0)
        return resp;
    // Nothing in a broadcast is recalled or downloaded as a chat's file is:
    // no event of a client's belongs in one.
    if (req.msg.contentType == kEventContentType) {
        resp.retCode = kForeignSender;
        return resp;
    }
    Zelk::UserSummary me;
    if (!FindUser(*m_state, req.userId, me)) {
        resp.retCode = kLoginRefused;
        return resp;
    }
    bool allowed = false;
    {
        std::lock_guard<std::mutex> lock(m_state->mutex);
        allowed = m_state->corp.MaySendBroadcast(me.pid);
    }
    if (!allowed) {
        resp.retCode = kNoBroadcastRight;
        return resp;
    }
    std::map<int, std::string> recipients = Recipients(req.userIds, req.departmentIds);
    recipients.erase(me.pid);
    if (recipients.empty()) {
        resp.retCode = kBadRequest;
        return resp;
    }
    if ((resp.retCode = CheckSendRate(*m_state, me.pid, BroadcastCost(recipients.size()))) != 0)
        return resp;

    Database::Transaction tx(m_state->db);
    Zelk::SessionMessage msg = req.msg;
    StampSender(me, req.deviceRegId, msg);
    msg.receiver = 0;
    // A broadcast mentions nobody: a mention list would mark each named id,
    // receiver or not, in every copy's inbox.
    msg.atState = 1;
    msg.atMemberIdList.clear();
    msg.msgID = m_state->messages.NewMessageId();
    std::vector<int> receivers;
    for (auto& r : recipients) {
        int inbox = m_state->messages.BroadcastSession(r.first, r.second);
        PushUserMsg(m_state, r.first, 0, m_state->messages.Append(inbox, msg));
        receivers.push_back(r.first);
    }
    // The sender's copy, pushed to every device of his like to any receiver,
    // the sending one included: its recent list learns of the broadcast from
    // this push (the client marks its own broadcast read and does not show it
    // twice in the broadcast window).
    int own = m_state->messages.BroadcastSession(me.pid, me.name);
    Zelk::SessionMessage ownCopy = m_state->messages.Append(own, msg);
    PushUserMsg(m_state, me.pid, 0, ownCopy);
    RegisterReceipts(m_state, ownCopy, receivers);
    tx.Commit();
    resp.msgID = msg.msgID;
    return resp;
}

Zelk::ReadBroadcastResponse BroadcastMessageI::readBroadcast(const Zelk::ReadBroadcastRequest& req,
                                                             const Ice::Current& current)
{
    m_state->Record("BroadcastMessage.readBroadcast", current.ctx,
                    "userId=" + std::to_string(req.userId) + " readIndex=" + std::to_string(req.readIndex));
    m_state->WaitWhileHeld();
    Zelk::ReadBroadcastResponse resp;
    resp.readIndex = 0;
    if (!m_state->TicketValid(req.userId, req.deviceRegId, req.loginTicket, current)) {
        resp.retCode = kLoginRefused;
        return resp;
    }
    const std::string name = UserName(*m_state, req.userId);
    Database::Transaction tx(m_state->db);
    int inbox = m_state->messages.BroadcastSession(req.userId, name);
    resp.retCode = MarkSessionRead(m_state, req.userId, req.deviceRegId, inbox, req.readIndex,
                                   MessageStore::kBroadcastKind, resp.readIndex);
    tx.Commit();
    return resp;
}

} // namespace ZelkStandIn
