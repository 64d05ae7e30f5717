/*
 * Takes one-to-one messages from a client and passes read marks on to the shared ServeReadMark. A
 * message is first checked for ticket, content, both users and sending rate, and only then is a
 * transaction opened. Inside it the session is found, the message appended, and pushes and
 * receipts are set up; Commit makes this final and lets the pushes go.
 */
#include "P2PMessageI.h"

#include "MessageCommon.h"
#include "MessageLimits.h"
#include "Push.h"
#include "Receipts.h"
#include "ServiceCommon.h"

namespace ZelkStandIn {

Zelk::SendUserMessageResponse P2PMessageI::sendUserMessage(const Zelk::SendUserMessageRequest& req,
                                                           const Ice::Current& current)
{
    m_state->Record("P2PMessage.sendUserMessage", current.ctx,
                    "userId=" + std::to_string(req.userId) + " " + Describe(req.msg));
    m_state->WaitWhileHeld();
    typedef Zelk::SendUserMessageResponse Response;
    if (!m_state->TicketValid(req.userId, req.deviceRegId, req.loginTicket, current))
        return SendRefused<Response>(kLoginRefused);
    if (int code = CheckOutgoing(req.userId, req.msg))
        return SendRefused<Response>(code);
    Zelk::UserSummary me, peer;
    if (!FindUser(*m_state, req.userId, me) || !FindUser(*m_state, req.msg.receiver, peer))
        return SendRefused<Response>(kNoSuchSession);
    if (int code = CheckSendRate(*m_state, me.pid))
        return SendRefused<Response>(code);

    // Stored, numbered and receipted in one commit; the answer (and the
    // pushes) only after it.
    Database::Transaction tx(m_state->db);
    // This may create the session, so it belongs inside the transaction: the refusals below leave
    // without Commit.
    int sessionId = m_state->messages.OneToOneSession(me.pid, me.name, peer.pid, peer.name);
    // A client that does not know the session yet sends 0; another number has to be the session of
    // exactly this pair.
    if (req.msg.sessionID != 0 && req.msg.sessionID != sessionId)
        return SendRefused<Response>(kNoSuchSession);
    if (int code = CheckRecall(*m_state, sessionId, 0, me.pid, req.msg))
        return SendRefused<Response>(code);

    Zelk::SessionMessage msg = req.msg;
    StampSender(me, req.deviceRegId, msg);
    msg.receiver = peer.pid;
    msg.atState = 1; // one-to-one messages mention nobody
    msg.atMemberIdList.clear();
    Zelk::SessionMessage stored = m_state->messages.Append(sessionId, msg);
    // The event takes an index of its own, which would raise the peer's unread count. If he has
    // read 4 of 6 messages, the event becomes 7 and his read index moves to 5, so 2 stay unread.
    // The sender needs no such step, as Append counts the message as read by him.
    if (peer.pid != me.pid && IsRecallEvent(stored))
        m_state->messages.SkipUnread(sessionId, stored.msgIndex, {peer.pid});

    // The sender's other devices show what he sent; a message to himself
    // (his own-device session) goes to those devices only.
    if (peer.pid != me.pid)
        PushUserMsg(m_state, peer.pid, 0, stored);
    // The sending device is left out because it gets the stored message's data in the answer.
    PushUserMsg(m_state, me.pid, req.deviceRegId, stored);
    if (peer.pid != me.pid)
        RegisterReceipts(m_state, stored, {peer.pid});
    tx.Commit();

    Response resp;
    FillSendAnswer(stored, resp);
    return resp;
}

Zelk::ReadUserMessageResponse P2PMessageI::readUserMessage(const Zelk::ReadUserMessageRequest& req,
                                                           const Ice::Current& current)
{
    return ServeReadMark<Zelk::ReadUserMessageRequest, Zelk::ReadUserMessageResponse>(
        m_state, "P2PMessage.readUserMessage", req, MessageStore::kOneToOneKind, current);
}

} // namespace ZelkStandIn
