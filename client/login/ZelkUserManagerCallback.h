// Answers of the UserManager requests (login, file-store token, user search,
// details, profile, configuration, presence, password) and of SystemStat.
#pragma once

#include "login/LoginCookie.h"
#include "login/UserPresenceManager.h"

#include "ZelkUIRoster.h"

#include <ZelkIce/CoordinatorProxy.h>
#include <ZelkSlice/ZelkLogin.h>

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

    void searchUserCB(const SearchUserResponse& response, const RosterCookiePtr& cookie);
    void failureSearchUserCB(const Ice::Exception& ex, const RosterCookiePtr& cookie);
    // The cookie is the caller's own, of any kind.
    void queryUserInfoCB(const QueryUserInfoResponse& response, const Ice::LocalObjectPtr& cookie);
    void queryUserInfoFailureCB(const Ice::Exception& ex, const Ice::LocalObjectPtr& cookie);
    void updateUserInfoCB(const UpdateUserInfoResponse& response, const RosterCookiePtr& cookie);
    void failureUpdateUserInfoCB(const Ice::Exception& ex, const RosterCookiePtr& cookie);
    // Both wipe the cookie's passwords.
    void modifyPasswordCB(const ModifyPwdResponse& response, const RosterCookiePtr& cookie);
    void modifyPasswordFailureCB(const Ice::Exception& ex, const RosterCookiePtr& cookie);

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
    void logException(const IceUtil::Exception& ex);
    // A failure that is only logged: first, then why.
    void LogFailure(const Ice::Exception& ex, const std::string& first);
    // The login path's failures: logged, and reported on the coordinator's
    // error signal (ReportError).
    void LogAnswerCode(const char* method, const RequestOutcome& outcome);
    void ReportLoginFailure(const RequestOutcome& outcome);
    void ReportSsoTokenFailure(const RequestOutcome& outcome);
    // An answer's refusal or store failure: its method and code, then why.
    void LogRefusal(const char* method, const RequestOutcome& outcome);
    void LogUpdateUserInfoFailure(const RequestOutcome& outcome);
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

// The text a caught exception is logged with.
std::string ExceptionText(const IceUtil::Exception& ex);

} // namespace Zelk
