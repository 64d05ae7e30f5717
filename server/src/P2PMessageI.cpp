#include "P2PMessageI.h"

#include "MessageCommon.h"
#include "MessageLimits.h"
#include "Push.h"
#include "ServiceCommon.h"

namespace ZelkStandIn {

Zelk::SendUserMessageResponse P2PMessageI::sendUserMessage(const Zelk::SendUserMessageRequest& req,
                                                           const Ice::Current& current)
{
    m_state->Record("P2PMessage.sendUserMessage", current.ctx,
                    "userId=" + std::to_string(req.userId) + " " + Describe(req.msg));
    m_state->WaitWhileHeld();
    Zelk::SendUserMessageResponse resp;
    resp.retCode = 0;
    resp.msgID = resp.sessionID = resp.msgIdx = resp.maxMsgIdx = 0;
    resp.sendTime = 0;
    if (!m_state->TicketValid(req.userId, req.loginTicket)) {
        resp.retCode = kLoginRefused;
        return resp;
    }
    // The ticket vouches for userId only: a message in someone else's name
    // is refused, not re-labelled.
    if (req.msg.sender != req.userId) {
        resp.retCode = kBadRequest;
        return resp;
    }
    if ((resp.retCode = CheckOutgoing(req.msg)) != 0)
        return resp;
    Zelk::UserSummary me, peer;
    if (!FindUser(*m_state, req.userId, me) || !FindUser(*m_state, req.msg.receiver, peer)) {
        resp.retCode = kNoSuchSession;
        return resp;
    }
    int sessionId = m_state->messages.OneToOneSession(me.pid, me.name, peer.pid, peer.name);
    if (req.msg.sessionID != 0 && req.msg.sessionID != sessionId) {
        resp.retCode = kNoSuchSession;
        return resp;
    }

    Zelk::SessionMessage msg = req.msg;
    StampSender(me, req.deviceRegId, msg);
    msg.receiver = peer.pid;
    msg.atState = 1; // one-to-one messages mention nobody
    msg.atMemberIdList.clear();
    Zelk::SessionMessage stored = m_state->messages.Append(sessionId, msg);

    // The sender's other devices show what he sent; a message to himself
    // (his own-device session) goes to those devices only.
    if (peer.pid != me.pid)
        PushUserMsg(m_state, peer.pid, 0, stored);
    PushUserMsg(m_state, me.pid, req.deviceRegId, stored);

    resp.msgID = stored.msgID;
    resp.sessionID = stored.sessionID;
    resp.msgIdx = stored.msgIndex;
    resp.maxMsgIdx = stored.msgIndex;
    resp.sendTime = stored.sendTime;
    return resp;
}

Zelk::ReadUserMessageResponse P2PMessageI::readUserMessage(const Zelk::ReadUserMessageRequest& req,
                                                           const Ice::Current& current)
{
    m_state->Record("P2PMessage.readUserMessage", current.ctx,
                    "userId=" + std::to_string(req.userId) + " sessionID=" + std::to_string(req.sessionID) +
                        " msgIdx=" + std::to_string(req.msgIdx));
    m_state->WaitWhileHeld();
    Zelk::ReadUserMessageResponse resp;
    resp.readIndex = 0;
    if (!m_state->TicketValid(req.userId, req.loginTicket)) {
        resp.retCode = kLoginRefused;
        return resp;
    }
    resp.retCode = MarkSessionRead(m_state, req.userId, req.deviceRegId, req.sessionID, req.msgIdx,
                                   MessageStore::kOneToOneKind, resp.readIndex);
    return resp;
}

Zelk::AddContactResponse P2PMessageI::addContact(const Zelk::AddContactRequest&, const Ice::Current&)
{
    throw NotImplemented("P2PMessage.addContact");
}

Zelk::DelContactResponse P2PMessageI::delContact(const Zelk::DelContactRequest&, const Ice::Current&)
{
    throw NotImplemented("P2PMessage.delContact");
}

Zelk::GetContactResponse P2PMessageI::getContact(const Zelk::GetContactRequest&, const Ice::Current&)
{
    throw NotImplemented("P2PMessage.getContact");
}

} // namespace ZelkStandIn
