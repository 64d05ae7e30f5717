// Answers of the corporation-data requests on the index connection.
#pragma once

#include "login/LoginCookie.h"

#include <ZelkIce/CoordinatorProxy.h>
#include <ZelkSlice/ZelkLogin.h>

namespace Zelk {

class RequestOutcome;

class ZelkSystemRouterCallback : public IceUtil::Shared {
public:
    explicit ZelkSystemRouterCallback(const ZelkIceLib::CoordinatorProxyPtr& coordinator)
        : m_coordinator(coordinator) {}

    void getCorpInfoNewCB(const GetCorpInfoNewResponse& response, const LoginLocalCookiePtr& cookie);
    void getCorpUrlNewCB(const GetCorpUrlResponse& response, const LoginLocalCookiePtr& cookie);
    void getSystemConfigCB(const GetSystemConfigResponse& response, const LoginLocalCookiePtr& cookie);
    void onException(const Ice::Exception& ex, const LoginLocalCookiePtr& cookie);

    // Sends getCorpInfoNew on the coordinator's session with the cookie
    // (type of the connection, 1); the answers chain on by themselves.
    static bool ReqGetCorpInfo(const ZelkIceLib::CoordinatorProxyPtr& coordinator, const LoginLocalCookiePtr& cookie);

private:
    // An answer's own steps; a refusal or a failed step is reported as Fail does.
    template <class Step>
    void Settle(Step&& step);
    // The log line and the coordinator's error signal.
    void Fail(const RequestOutcome& outcome);
    SystemRouterPrx Proxy() const;

    ZelkIceLib::CoordinatorProxyPtr m_coordinator;
};
typedef IceUtil::Handle<ZelkSystemRouterCallback> ZelkSystemRouterCallbackPtr;

} // namespace Zelk
