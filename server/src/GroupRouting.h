#pragma once

#include "StandInState.h"

#include <ZelkSlice/ZelkLogin.h>

#include <vector>

namespace ZelkStandIn {

// Stores msg as the next message of the group's session and pushes it to the
// devices of every member (the sending device excepted) and of alsoTo (people
// who must learn of a change that took them out of the group). The caller has
// checked the sender and stamped the message; mentions of non-members are
// dropped. Returns the message as stored, with its index and time.
Zelk::SessionMessage DeliverToGroup(const StandInStatePtr& state, const Zelk::GroupInfo& group, int exceptDevice,
                                    Zelk::SessionMessage msg, const std::vector<int>& alsoTo = std::vector<int>());

} // namespace ZelkStandIn
