/*
 * Answers device calls arriving over Ice: registration, state queries and keep-alives. The servant
 * keeps no records itself; devices and sessions sit in the shared state, whose mutex guards them
 * between calls.
 */
#pragma once

#include "StandInState.h"

#include <ZelkSlice/ZelkLogin.h>

namespace ZelkStandIn {

class DeviceManagerI : public Zelk::DeviceManager
{
public:
    explicit DeviceManagerI(const StandInStatePtr& state) : m_state(state) {}
    Zelk::RegisterDeviceResponse registerDevice(const Zelk::RegisterDeviceRequest&, const Ice::Current&) override;
    Zelk::GetDeviceStateResponse getDeviceState(const Zelk::GetDeviceStateRequest&, const Ice::Current&) override;
    Zelk::KeepAliveResponse keepAlive(const Zelk::KeepAliveRequest&, const Ice::Current&) override;

private:
    StandInStatePtr m_state;
};

} // namespace ZelkStandIn
