// Answers of the device registration and the device-state check.
#pragma once

#include "login/LoginCookie.h"

#include <ZelkIce/CoordinatorProxy.h>
#include <ZelkSlice/ZelkLogin.h>

namespace Zelk {

class RequestOutcome;

class ZelkDeviceManagerCallback : public IceUtil::Shared {
public:
    ZelkDeviceManagerCallback(const Ice::LoggerPtr& logger, const ZelkIceLib::CoordinatorProxyPtr& coordinator)
        : m_logger(logger), m_coordinator(coordinator) {}

    void registerDeviceCB(const RegisterDeviceResponse& response);
    void registerDeviceFailureCB(const Ice::Exception& ex);
    void getDeviceStateCB(const GetDeviceStateResponse& response);
    void getDeviceStateFailureCB(const Ice::Exception& ex);

    // Sends registerDevice on the coordinator's session with a newly made
    // computer identifier (stored before it is sent).
    static bool ReqRegisterDevice(const ZelkIceLib::CoordinatorProxyPtr& coordinator);

private:
    // The registration's one report: the chain's next step, or the log line
    // and the coordinator's error signal.
    void ReportRegistered(const RequestOutcome& outcome);

    Ice::LoggerPtr m_logger;
    ZelkIceLib::CoordinatorProxyPtr m_coordinator;
};
typedef IceUtil::Handle<ZelkDeviceManagerCallback> ZelkDeviceManagerCallbackPtr;

} // namespace Zelk
