/*
 * Answers how many devices are signed in by walking the device table under the state's mutex on
 * each call.
 */
#include "SystemStatI.h"

#include "ServiceCommon.h"

namespace ZelkStandIn {

Zelk::GetOnlineUserResponse SystemStatI::getOnlineUser(const Zelk::GetOnlineUserRequest& req, const Ice::Current& current)
{
    m_state->Record("SystemStat.getOnlineUser", current.ctx, "corpId=" + std::to_string(req.corpId));
    m_state->WaitWhileHeld();
    Zelk::GetOnlineUserResponse resp;
    resp.retCode = 0;
    resp.mobileCount = 0;
    resp.pcCount = 0;
    std::lock_guard<std::mutex> lock(m_state->mutex);
    // Counts devices, not distinct users: entries with userId 7, 0 and 7 give a pcCount of 2.
    for (auto& d : m_state->devices)
        if (d.second.userId != 0)
            ++resp.pcCount;
    return resp;
}

} // namespace ZelkStandIn
