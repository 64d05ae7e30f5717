// Answers of the roster helper's UserManager requests: user search, details,
// profile change and password change. Each reaches the windows through the
// roster helper's signals.
#pragma once

#include "ZelkUIRoster.h"

#include <Ice/Logger.h>
#include <IceUtil/Handle.h>
#include <IceUtil/Shared.h>
#include <ZelkSlice/ZelkLogin.h>

namespace Zelk {

class RequestOutcome;

class ZelkRosterUserCallback : public IceUtil::Shared {
public:
    explicit ZelkRosterUserCallback(const Ice::LoggerPtr& logger) : m_logger(logger) {}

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

private:
    // A profile change's refusal or store failure: its method and code, then
    // why.
    void LogUpdateUserInfoFailure(const RequestOutcome& outcome);

    Ice::LoggerPtr m_logger;
};
typedef IceUtil::Handle<ZelkRosterUserCallback> ZelkRosterUserCallbackPtr;

} // namespace Zelk
