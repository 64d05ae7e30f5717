#pragma once

#include "MessageLimits.h"
#include "ServiceCommon.h"
#include "StandInState.h"

#include <ZelkSlice/ZelkTypes.h>

#include <string>

namespace ZelkStandIn {

// The user's directory entry; false for an unknown id.
bool FindUser(StandInState& state, int userId, Zelk::UserSummary& out);
std::string UserName(StandInState& state, int userId);

// 0 for a message a signed-in user may send as it stands: kForeignSender when
// it claims another sender (the ticket vouches for userId only, so it is
// refused, not re-labelled) or is an event only the server writes,
// kMessageTooLarge when it is over the limits, kBadRequest for empty content,
// texts that are not UTF-8 or a flag that marks it withdrawn.
int CheckOutgoing(int userId, const Zelk::SessionMessage& msg);
// Whether msg is no event, or one of the two a client writes itself: the
// repeat of a recall ("CancelMessage", checked further by CheckRecall) and
// the notice that a file was downloaded ("MessageFileDownloaded").
bool IsClientEvent(const Zelk::SessionMessage& msg);
// Whether msg is the notice that a file was downloaded, which its receiver
// sends to the file's sender in their one-to-one chat only.
bool IsDownloadNotice(const Zelk::SessionMessage& msg);
// 0 while the user sends within his rate (StandIn.SendRate messages a
// second, StandIn.SendBurst at once), kSendingTooFast past it. cost: what the
// request counts as, in messages.
int CheckSendRate(StandInState& state, int userId, int cost = 1);
// What a broadcast to so many receivers counts as against its sender's rate:
// one message for each kBroadcastReceiversPerMessage receivers or part of
// them.
int BroadcastCost(size_t receivers);

// Whether msg is the event of a recall ("CancelMessage"), the server's own or
// a client's repeat of it.
bool IsRecallEvent(const Zelk::SessionMessage& msg);

// 0 unless msg is a recall event ("CancelMessage") that the user may not
// send: it must name a message (its index in the session) that the server
// has already withdrawn, recalled by this user, or, when the event says
// byAdmin, deleted by a manager while he is an owner or manager of the group
// gid (0: not a group). Refused with kForeignSender.
int CheckRecall(StandInState& state, int sessionId, int gid, int userId, const Zelk::SessionMessage& msg);

// The answer of a send, whose response structs share the field names.
template <class Response>
void FillSendAnswer(const Zelk::SessionMessage& stored, Response& resp)
{
    resp.retCode = 0;
    resp.msgID = stored.msgID;
    resp.sessionID = stored.sessionID;
    resp.msgIdx = stored.msgIndex;
    resp.maxMsgIdx = stored.msgIndex;
    resp.sendTime = stored.sendTime;
}

// An empty answer of a send with a result code.
template <class Response>
Response SendRefused(int retCode)
{
    Response resp;
    resp.retCode = retCode;
    resp.msgID = resp.sessionID = resp.msgIdx = resp.maxMsgIdx = 0;
    resp.sendTime = 0;
    return resp;
}

// The first bytes of a UTF-8 text, at most maxBytes, cut before a character.
std::string Utf8Prefix(const std::string& text, size_t maxBytes);

// The sender fields come from the server's own records, never from the
// client's copy: a client cannot post under another name or department. The
// notice text is cut to the stored length.
void StampSender(const Zelk::UserSummary& sender, int deviceRegId, Zelk::SessionMessage& msg);

// Whether the user may read the session now: 0 when he is one of its two
// users (or owns the broadcast inbox) or a member of its group, kNotMember
// when he is not, kNoSuchSession when it does not exist or is not of the
// expected kind (MessageStore::kNone: any kind).
int SessionAccess(StandInState& state, int sessionId, int userId, MessageStore::Kind expected = MessageStore::kNone);

// Moves the user's read index forward after an access check and tells his
// other devices; the result code, and the index afterwards in readIndex.
int MarkSessionRead(const StandInStatePtr& state, int userId, int deviceRegId, int sessionId, int index,
                    MessageStore::Kind expected, int& readIndex);

// Serves readUserMessage and readGroupMessage, whose requests and answers
// have the same fields.
template <class Request, class Response>
Response ServeReadMark(const StandInStatePtr& state, const char* operation, const Request& req,
                       MessageStore::Kind kind, const Ice::Current& current)
{
    state->Record(operation, current.ctx,
                  "userId=" + std::to_string(req.userId) + " sessionID=" + std::to_string(req.sessionID) +
                      " msgIdx=" + std::to_string(req.msgIdx));
    state->WaitWhileHeld();
    Response resp;
    resp.readIndex = 0;
    if (!state->TicketValid(req.userId, req.deviceRegId, req.loginTicket, current)) {
        resp.retCode = kLoginRefused;
        return resp;
    }
    resp.retCode =
        MarkSessionRead(state, req.userId, req.deviceRegId, req.sessionID, req.msgIdx, kind, resp.readIndex);
    return resp;
}

// Log lines name ids and sizes, never what a message says.
std::string Describe(const Zelk::SessionMessage& msg);

} // namespace ZelkStandIn
