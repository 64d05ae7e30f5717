/*
 * Servant with a single call, which works its answer out from the shared state and keeps no
 * counters itself.
 */
#pragma once

#include "StandInState.h"

#include <ZelkSlice/ZelkLogin.h>

namespace ZelkStandIn {

class SystemStatI : public Zelk::SystemStat
{
public:
    explicit SystemStatI(const StandInStatePtr& state) : m_state(state) {}
    Zelk::GetOnlineUserResponse getOnlineUser(const Zelk::GetOnlineUserRequest&, const Ice::Current&) override;

private:
    StandInStatePtr m_state;
};

} // namespace ZelkStandIn
