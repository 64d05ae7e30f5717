#include "GroupMessageI.h"

#include "GroupRouting.h"
#include "MessageCommon.h"
#include "MessageLimits.h"
#include "ServiceCommon.h"

namespace ZelkStandIn {

Zelk::SendGroupMsgResponse GroupMessageI::sendGroupMsg(const Zelk::SendGroupMsgRequest& req,
                                                       const Ice::Current& current)
{
    m_state->Record("GroupMessage.sendGroupMsg", current.ctx,
                    "userId=" + std::to_string(req.userId) + " " + Describe(req.msg));
    m_state->WaitWhileHeld();
    Zelk::SendGroupMsgResponse resp;
    resp.retCode = 0;
    resp.sessionID = resp.msgID = resp.msgIdx = resp.maxMsgIdx = 0;
    resp.sendTime = 0;
    if (!m_state->TicketValid(req.userId, req.loginTicket)) {
        resp.retCode = kLoginRefused;
        return resp;
    }
    if (req.msg.sender != req.userId) {
        resp.retCode = kBadRequest;
        return resp;
    }
    if ((resp.retCode = CheckOutgoing(req.msg)) != 0)
        return resp;
    Zelk::GroupInfo group;
    Zelk::UserSummary me;
    if (!m_state->groups.Find(req.msg.receiver, group) || !FindUser(*m_state, req.userId, me) ||
        (req.msg.sessionID != 0 && req.msg.sessionID != group.session_id)) {
        resp.retCode = kNoSuchSession;
        return resp;
    }
    if (!m_state->groups.IsMember(group.gid, req.userId)) {
        resp.retCode = kNotMember;
        return resp;
    }

    Zelk::SessionMessage msg = req.msg;
    StampSender(me, req.deviceRegId, msg);
    Zelk::SessionMessage stored = DeliverToGroup(m_state, group, req.deviceRegId, msg);
    resp.sessionID = stored.sessionID;
    resp.msgID = stored.msgID;
    resp.msgIdx = stored.msgIndex;
    resp.maxMsgIdx = stored.msgIndex;
    resp.sendTime = stored.sendTime;
    return resp;
}

Zelk::ReadGroupMessageResponse GroupMessageI::readGroupMessage(const Zelk::ReadGroupMessageRequest& req,
                                                               const Ice::Current& current)
{
    m_state->Record("GroupMessage.readGroupMessage", current.ctx,
                    "userId=" + std::to_string(req.userId) + " sessionID=" + std::to_string(req.sessionID) +
                        " msgIdx=" + std::to_string(req.msgIdx));
    m_state->WaitWhileHeld();
    Zelk::ReadGroupMessageResponse resp;
    resp.readIndex = 0;
    if (!m_state->TicketValid(req.userId, req.loginTicket)) {
        resp.retCode = kLoginRefused;
        return resp;
    }
    resp.retCode = MarkSessionRead(m_state, req.userId, req.deviceRegId, req.sessionID, req.msgIdx,
                                   MessageStore::kGroupKind, resp.readIndex);
    return resp;
}

} // namespace ZelkStandIn
