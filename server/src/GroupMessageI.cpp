/*
 * Serves two group-chat calls: sending a message and marking messages as read. A send runs a chain
 * of checks, each refusing with its own code, then stamps, delivers and registers receipts inside
 * one transaction. Read marks go straight to a shared template.
 */
#include "GroupMessageI.h"

#include "GroupRouting.h"
#include "MessageCommon.h"
#include "MessageLimits.h"
#include "Receipts.h"
#include "ServiceCommon.h"

namespace ZelkStandIn {

Zelk::SendGroupMsgResponse GroupMessageI::sendGroupMsg(const Zelk::SendGroupMsgRequest& req,
                                                       const Ice::Current& current)
{
    // Recorded ahead of the checks, so refused calls are logged too.
    m_state->Record("GroupMessage.sendGroupMsg", current.ctx,
                    "userId=" + std::to_string(req.userId) + " " + Describe(req.msg));
    m_state->WaitWhileHeld();
    typedef Zelk::SendGroupMsgResponse Response;
    if (!m_state->TicketValid(req.userId, req.deviceRegId, req.loginTicket, current))
        return SendRefused<Response>(kLoginRefused);
    // Zero means pass; a nonzero code goes back to the caller as the refusal.
    if (int code = CheckOutgoing(req.userId, req.msg))
        return SendRefused<Response>(code);
    if (IsDownloadNotice(req.msg))
        return SendRefused<Response>(kForeignSender);
    Zelk::UserSummary me;
    if (!FindUser(*m_state, req.userId, me))
        return SendRefused<Response>(kNoSuchSession);
    if (int code = CheckSendRate(*m_state, me.pid))
        return SendRefused<Response>(code);
    // Opened before the group lookup so that membership, recall check and delivery share one
    // transaction; refusals below return without reaching Commit.
    Database::Transaction tx(m_state->db);
    Zelk::GroupInfo group;
    // The receiver picks the group. A sessionID of 0 skips the cross-check, while 7 against a
    // group whose session_id is 9 is refused.
    if (!m_state->groups.Find(req.msg.receiver, group) ||
        (req.msg.sessionID != 0 && req.msg.sessionID != group.session_id))
        return SendRefused<Response>(kNoSuchSession);
    if (!m_state->groups.IsMember(group.gid, req.userId))
        return SendRefused<Response>(kNotMember);
    if (int code = CheckRecall(*m_state, group.session_id, group.gid, req.userId, req.msg))
        return SendRefused<Response>(code);

    // The request is const, so sender details are stamped on a copy.
    Zelk::SessionMessage msg = req.msg;
    StampSender(me, req.deviceRegId, msg);
    Zelk::SessionMessage stored = DeliverToGroup(m_state, group, req.deviceRegId, msg);
    // Receipts and the answer use the message delivery returned, not the local copy.
    RegisterReceipts(m_state, stored, m_state->groups.MemberIds(group.gid));
    tx.Commit();
    Response resp;
    FillSendAnswer(stored, resp);
    return resp;
}

Zelk::ReadGroupMessageResponse GroupMessageI::readGroupMessage(const Zelk::ReadGroupMessageRequest& req,
                                                               const Ice::Current& current)
{
    return ServeReadMark<Zelk::ReadGroupMessageRequest, Zelk::ReadGroupMessageResponse>(
        m_state, "GroupMessage.readGroupMessage", req, MessageStore::kGroupKind, current);
}

} // namespace ZelkStandIn
