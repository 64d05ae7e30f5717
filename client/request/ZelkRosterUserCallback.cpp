#include "ZelkRosterUserCallback.h"

#include "ZelkRequestRoad.h"
#include "login/ZelkUserManagerCallback.h"

#include <ZelkIce/Error2String.h>
#include <ZelkSlice/ZelkLocalException.h>

#include <glog/logging.h>

#include <sstream>

namespace Zelk {

namespace {

constexpr int kPersonsNotSaved = 21008;

} // namespace

void ZelkRosterUserCallback::searchUserCB(const SearchUserResponse& response, const RosterCookiePtr& cookie)
{
    ZelkRosterUserCallbackPtr self(this);
    AnswerRequest(ReportThread::kUserInterface,
        [&]() -> RequestOutcome {
            if (response.retCode != 0)
                return RequestOutcome::FromRetCode(response.retCode);
            if (!response.users.empty() && !response.details.empty() &&
                !ZelkRoster::GetInstance()->SavePersonList(response.users, response.details))
                return RequestOutcome::Local(kPersonsNotSaved);
            return RequestOutcome::Answered();
        },
        [self, users = response.users, userData = cookie ? cookie->userData : nullptr](const RequestOutcome& outcome) {
            if (outcome.ok())
                ZelkRoster::GetInstance()->SignalSearchUser(users, true, userData);
            else
                LogUserManagerRefusal(self->m_logger, "searchUserCB", outcome);
        });
}

void ZelkRosterUserCallback::failureSearchUserCB(const Ice::Exception& ex, const RosterCookiePtr& cookie)
{
    m_logger->error("[ZelkUserManagerCallback]==>failureSearchUserCB");
    LogUserManagerException(m_logger, ex);
    void* userData = cookie ? cookie->userData : nullptr;
    AnswerFailure(ReportThread::kUserInterface, ex, [userData](const RequestOutcome&) {
        ZelkRoster::GetInstance()->SignalSearchUser(UserSummarySeq(), false, userData);
    });
}

// The signal goes out on the answer's thread: each listener hands over to
// the user-interface thread what concerns its windows, and the answers that
// concern none (every page of a department's members brings one) wake
// nothing there. The server leaves out the ids it does not know (a peer
// whose account is gone): an answer without anyone has nothing to store and
// changes nothing a listener would read, so it ends quietly, neither as a
// failure nor told, and the icon lookups wait their time before asking for
// such an id again.
void ZelkRosterUserCallback::queryUserInfoCB(const QueryUserInfoResponse& response, const Ice::LocalObjectPtr& cookie)
{
    ZelkRosterUserCallbackPtr self(this);
    const bool anyone = !response.users.empty();
    AnswerRequest(ReportThread::kIceClient,
        [&]() -> RequestOutcome {
            if (response.retCode != 0)
                return RequestOutcome::FromRetCode(response.retCode);
            if (anyone && !ZelkRoster::GetInstance()->SavePersonList(response.users, response.details))
                return RequestOutcome::Local(kPersonsNotSaved);
            return RequestOutcome::Answered();
        },
        [self, cookie, anyone](const RequestOutcome& outcome) {
            if (!outcome.ok())
                LogUserManagerRefusal(self->m_logger, "queryUserInfoCB", outcome);
            else if (anyone)
                ZelkRoster::GetInstance()->SignalUserInfo(cookie);
        });
}

void ZelkRosterUserCallback::queryUserInfoFailureCB(const Ice::Exception& ex, const Ice::LocalObjectPtr&)
{
    AnswerFailure(ReportThread::kIceClient, ex, [](const RequestOutcome& outcome) {
        LOG(ERROR) << "[ZelkUserManagerCallback]==>queryUserInfoCB exception:" << outcome.Describe();
    });
}

void ZelkRosterUserCallback::updateUserInfoCB(const UpdateUserInfoResponse& response, const RosterCookiePtr& cookie)
{
    ZelkRosterUserCallbackPtr self(this);
    const int id = cookie ? cookie->id : 0;
    AnswerRequest(ReportThread::kUserInterface, [&] { return RequestOutcome::FromRetCode(response.retCode); },
                  [self, id](const RequestOutcome& outcome) {
                      if (!outcome.ok())
                          self->LogUpdateUserInfoFailure(outcome);
                      ZelkRoster::GetInstance()->SignalModifyUserInfo(id, outcome.ok());
                  });
}

void ZelkRosterUserCallback::failureUpdateUserInfoCB(const Ice::Exception& ex, const RosterCookiePtr& cookie)
{
    ZelkRosterUserCallbackPtr self(this);
    const int id = cookie ? cookie->id : 0;
    AnswerFailure(ReportThread::kUserInterface, ex, [self, id](const RequestOutcome& outcome) {
        self->LogUpdateUserInfoFailure(outcome);
        ZelkRoster::GetInstance()->SignalModifyUserInfo(id, false);
    });
}

void ZelkRosterUserCallback::LogUpdateUserInfoFailure(const RequestOutcome& outcome)
{
    m_logger->error("[ZelkUserManagerCallback]==>failureUpdateUserInfoCB");
    m_logger->error("[ZelkUserManager]==>" + outcome.Describe());
}

void ZelkRosterUserCallback::modifyPasswordCB(const ModifyPwdResponse& response, const RosterCookiePtr& cookie)
{
    if (cookie)
        WipePasswords(*cookie);
    if (response.retCode != 0)
        LOG(INFO) << "ZelkUserManagerCallback==>modifyPasswordCB retCode = " << response.retCode;
    // The window reads the code itself: 0 changed, 310 the old password is wrong.
    AnswerRequest(ReportThread::kUserInterface, [&] { return RequestOutcome::FromRetCode(response.retCode); },
                  [](const RequestOutcome& outcome) { ZelkRoster::GetInstance()->SignalModifyPassword(outcome.code()); });
}

void ZelkRosterUserCallback::modifyPasswordFailureCB(const Ice::Exception& ex, const RosterCookiePtr& cookie)
{
    if (cookie)
        WipePasswords(*cookie);
    LOG(INFO) << "ZelkUserManagerCallback==>modifyPasswordCB exception:" << ExceptionText(ex);
    AnswerFailure(ReportThread::kUserInterface, ex,
                  [](const RequestOutcome&) { ZelkRoster::GetInstance()->SignalModifyPassword(-1); });
}

} // namespace Zelk
