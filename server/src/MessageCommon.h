#pragma once

#include "StandInState.h"

#include <ZelkSlice/ZelkTypes.h>

#include <string>

namespace ZelkStandIn {

// The user's directory entry; false for an unknown id.
bool FindUser(StandInState& state, int userId, Zelk::UserSummary& out);
std::string UserName(StandInState& state, int userId);

// 0 when a message a client sends is within the limits, else kMessageTooLarge.
int CheckOutgoing(const Zelk::SessionMessage& msg);

// The sender fields come from the server's own records, never from the
// client's copy: a client cannot post under another name or department.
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

// Log lines name ids and sizes, never what a message says.
std::string Describe(const Zelk::SessionMessage& msg);

} // namespace ZelkStandIn
