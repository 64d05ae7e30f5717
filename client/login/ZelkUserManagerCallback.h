// Answers of the UserManager requests of the login path (login, file-store
// token, configuration, logout, presence) and of SystemStat. The roster's own
// requests of the UserManager (user search, details, profile, password) are
// answered by the roster helper's ZelkRosterUserCallback.
#pragma once

#include "login/LoginCookie.h"
#include "login/UserPresenceManager.h"

#include <ZelkIce/CoordinatorProxy.h>
#include <ZelkSlice/ZelkLogin.h>
#include <sigslot/sigslot.h>

namespace Zelk {

class RequestOutcome;

class ZelkUserManagerCallback : public IceUtil::Shared {
public:
    ZelkUserManagerCallback(const Ice::LoggerPtr& logger, const ZelkIceLib::CoordinatorProxyPtr& coordinator)
        : m_logger(logger), m_coordinator(coordinator) {}

    void loginCB(const LoginResponse& response, const LoginLocalCookiePtr& cookie);
    void loginFailureCB(const Ice::Exception& ex, const LoginLocalCookiePtr& cookie);
    void getSsoTokenCB(const GetSsoTokenResponse& response, const LoginLocalCookiePtr& cookie);
    void getSsoTokenFailureCB(const Ice::Exception& ex, const LoginLocalCookiePtr& cookie);

    void getUserConfigCB(const GetUserConfigResponse& response);
    void logoutCB(const LogoutResponse& response);
    void setUserStateCB(const SetUserStateResponse& response, const RegUserPresenceCookiePtr& cookie);
    void failureSetUserStateCB(const Ice::Exception& ex, const RegUserPresenceCookiePtr& cookie);
    void getUserStateCB(const GetUserStateResponse& response);
    // Failure of getUserState, getUserConfig and logout.
    void failureCB(const Ice::Exception& ex);

    // Sends login on the coordinator's session with the shared settings'
    // account and password (as the login window stored them) and the cookie:
    // (3, 1) for a login, (3, 2) for a re-login. marker prefixes the log line
    // of a failure to send.
    static bool ReqLogin(const ZelkIceLib::CoordinatorProxyPtr& coordinator, const LoginLocalCookiePtr& cookie,
                         const char* marker);

private:
    // A failure that is only logged: first, then why.
    void LogFailure(const Ice::Exception& ex, const std::string& first);
    // The login path's failures: logged, and reported on the coordinator's
    // error signal (ReportError).
    void LogAnswerCode(const char* method, const RequestOutcome& outcome);
    void ReportLoginFailure(const RequestOutcome& outcome);
    void ReportSsoTokenFailure(const RequestOutcome& outcome);
    void ReportError(const RequestOutcome& outcome);

    Ice::LoggerPtr m_logger;
    ZelkIceLib::CoordinatorProxyPtr m_coordinator;
};
typedef IceUtil::Handle<ZelkUserManagerCallback> ZelkUserManagerCallbackPtr;

class ZelkSystemStatCallback : public IceUtil::Shared {
public:
    void getOnlineUserCB(const GetOnlineUserResponse& response);
    void getOnlineUserFailureCB(const Ice::Exception& ex);
};
typedef IceUtil::Handle<ZelkSystemStatCallback> ZelkSystemStatCallbackPtr;

// Fires on the user-interface thread once the account's configuration is
// stored; the roster helper hands it on as its SignalUserConfig.
sigslot::signal0<>& UserConfigArrived();

// The text a caught exception is logged with.
std::string ExceptionText(const IceUtil::Exception& ex);

// The user manager's log lines for a failed call and for a refused answer,
// also written by the roster's own user answers: the logs have always been
// searched by these names.
void LogUserManagerException(const Ice::LoggerPtr& logger, const IceUtil::Exception& ex);
void LogUserManagerRefusal(const Ice::LoggerPtr& logger, const char* method, const RequestOutcome& outcome);

} // namespace Zelk
