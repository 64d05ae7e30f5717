#pragma once

#include "StandInState.h"

#include <ZelkSlice/ZelkLogin.h>

#include <string>
#include <vector>

namespace ZelkStandIn {

// Pushes to a user reach every device he is signed in on, through the
// callbacks those devices registered. They go out asynchronously, so a slow
// or vanished client never holds up the request that caused them; one made
// inside a transaction leaves after its commit. A push a receiver fails to
// take is tried again a few times (StandIn.PushRetries, StandIn.PushRetryMs);
// the receiver stays registered for later pushes.

// The receiver as every push reaches it: with the state's push timeout.
Zelk::DeviceCallbackPrx PushProxy(const StandInState& state, const Zelk::DeviceCallbackPrx& cb);

// The callbacks of the devices the user is signed in on, but exceptDevice
// (0: none excepted).
std::vector<Zelk::DeviceCallbackPrx> CallbacksOfUser(StandInState& state, int userId, int exceptDevice);

// Each returns how many callbacks the push went to; 0 as well when the push
// was dropped on the control interface's request or waits for a commit.
int PushUserMsg(const StandInStatePtr& state, int userId, int exceptDevice, const Zelk::SessionMessage& msg);
// An app's badge count (notifyOp6).
int PushAppBadge(const StandInStatePtr& state, int userId, int appId, int count);
// The user read a session up to index on another device.
int PushSessionRead(const StandInStatePtr& state, int userId, int exceptDevice, int sessionId, int index);

// The message reached userNum receivers (message state 1).
int PushMsgState(const StandInStatePtr& state, int userId, int msgId, int msgState, int userNum, int sessionId);
// A notice of the given type with a JSON content ("IM_MESSAGE_REPORT", ...).
int PushNotice(const StandInStatePtr& state, int userId, const std::string& type, const std::string& content);

// A user's PC presence (notifyUserState), to every signed-in device but his
// own deviceRegId. Presence is asked for again by every client now and then,
// so a push a receiver fails to take is not tried again. Call without the lock.
int PushPresence(const StandInStatePtr& state, int userId, int deviceRegId, int presence);

// The result of a resource transfer: a download can start, an upload is
// stored (or failed).
int PushResTransfer(const StandInStatePtr& state, int userId, const Zelk::ResTransResult& result);

// The next count pushes to the user are dropped (for tests of missed pushes).
void DropNextPushes(StandInState& state, int userId, int count);

} // namespace ZelkStandIn
