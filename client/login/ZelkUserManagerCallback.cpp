/*
 * Turns the answers of the user manager and the online statistics into stored state and signals.
 * On the login path a success is saved in LoginUnities first; a cookie with data 1 then asks for
 * the DFS token and after it the version, while data 2 only signals the coordinator's observer,
 * and failures go to that observer's error signal. Configuration and presence answers are applied
 * in the step given to AnswerRequest and told on the user-interface thread in its report. A report
 * may run after its callback has returned, so it captures values and handles, not references.
 */
#include "login/ZelkUserManagerCallback.h"

#include "common/StringHelper.h"
#include "ZelkRequestRoad.h"

#include <ZelkDataSource/IZelkShareData.h>
#include <ZelkIce/Error2String.h>
#include <ZelkSlice/ZelkLocalException.h>

#include <glog/logging.h>

#include <memory>
#include <sstream>
#include <vector>

namespace Zelk {

namespace {

// Compared with the cookie's data field, not its type: 1 carries a login on to the token and
// version requests, 2 ends it at the login answer.
constexpr int kFirstLogin = 1;
constexpr int kRelogin = 2;

// Wraps a result code in the exception type that LogUserManagerException prints as reason and
// code, so a refused answer is logged like a thrown refusal.
ZelkException ServerError(int retCode)
{
    return ZelkException(retCode, Error2String::Err2Str(retCode));
}

} // namespace

sigslot::signal0<>& UserConfigArrived()
{
    // Built on the first call and shared by all callers, so a slot can be connected before an
    // answer has come, whatever the order of static initialisation.
    static sigslot::signal0<> arrived;
    return arrived;
}

// A ZelkException with reason "busy" and code 7 gives "busy(7)"; other exceptions print through
// their own stream operator.
std::string ExceptionText(const IceUtil::Exception& ex)
{
    std::ostringstream os;
    // A server's refusal prints without its members: say which it was.
    if (const auto* server = dynamic_cast<const ZelkException*>(&ex))
        os << server->reason << "(" << server->code << ")";
    else
        os << ex;
    return os.str();
}

// Returns false without sending when the coordinator has no session. Device, credentials and
// corporation are read from LoginUnities while the request is built, so they must be set there
// beforehand.
bool ZelkUserManagerCallback::ReqLogin(const ZelkIceLib::CoordinatorProxyPtr& coordinator,
                                       const LoginLocalCookiePtr& cookie, const char* marker)
{
    Glacier2::SessionHelperPtr helper = coordinator->GetCacheSessionHelper();
    if (!helper)
        return false;
    return IssueRequest(marker, [&] {
        LoginUnitiesPtr context = LoginUnities::GetInstance();
        LoginRequest request;
        request.deviceRegId = context->GetDeviceRegId();
        context->GetLoginCredentials(request.account, request.password);
        request.corpId = context->GetCorpId();
        request.reserved = 0;
        UserManagerPrx manager =
            UserManagerPrx::uncheckedCast(helper->communicator()->stringToProxy("Zelk.UserManager.ID"));
        // Each login gets its own callback object, which ties the answer to this coordinator.
        ZelkUserManagerCallbackPtr callback = new ZelkUserManagerCallback(Ice::getProcessLogger(), coordinator);
        manager->begin_login(request,
                             newCallback_UserManager_login(callback, &ZelkUserManagerCallback::loginCB,
                                                           &ZelkUserManagerCallback::loginFailureCB),
                             cookie);
    });
}

void LogUserManagerException(const Ice::LoggerPtr& logger, const IceUtil::Exception& ex)
{
    if (const auto* server = dynamic_cast<const ZelkException*>(&ex)) {
        std::ostringstream os;
        os << "[ZelkUserManager]==>" << server->reason << "(" << server->code << ")";
        logger->error(os.str());
    } else {
        logger->error("[ZelkUserManager]==>" + ExceptionText(ex));
    }
}

// Log-only failures report on the Ice client thread: a log line needs no
// window.
void ZelkUserManagerCallback::LogFailure(const Ice::Exception& ex, const std::string& first)
{
    ZelkUserManagerCallbackPtr self(this);
    // The text is copied into the report, as the caller's string may be a temporary that is gone
    // by then. An empty one leaves just the described failure.
    AnswerFailure(ReportThread::kIceClient, ex, [self, first](const RequestOutcome& outcome) {
        if (!first.empty())
            self->m_logger->error(first);
        self->m_logger->error("[ZelkUserManager]==>" + outcome.Describe());
    });
}

void ZelkUserManagerCallback::ReportError(const RequestOutcome& outcome)
{
    // A callback made without a coordinator has nobody to tell, so the error stops here; both
    // callers have logged it before.
    if (m_coordinator)
        m_coordinator->GetSingalObserver()->SignalError(m_coordinator, outcome.Error());
}

// ---- login path ------------------------------------------------------------

// The login path's answers settle and report on the Ice client thread that
// delivered them, where the login chain takes each next step from the
// coordinator's signals.
void ZelkUserManagerCallback::loginCB(const LoginResponse& response, const LoginLocalCookiePtr& cookie)
{
    ZelkUserManagerCallbackPtr self(this);
    AnswerRequest(
        ReportThread::kIceClient,
        [&]() -> RequestOutcome {
            if (response.retCode != 0)
                return RequestOutcome::FromRetCode(response.retCode);
            LoginUnitiesPtr context = LoginUnities::GetInstance();
            // Stored before the signals and the token request below, so that whoever they reach
            // can already read this login's user ID and ticket.
            context->SetUserId(response.userId);
            context->SetLoginTicket(response.loginTicket);
            context->SetLoginDictionary(response.loginDict);
            m_logger->trace("login", "[loginCB]==>登录验证成功");
            // A missing cookie counts as 0 and matches neither branch: the login is stored, but
            // nobody is signalled and no request follows.
            const int data = cookie ? cookie->data : 0;
            if (data == kFirstLogin) {
                // Told before the token request goes out, so listeners may hear that the login
                // finished and then still get error 21010.
                UserPresenceManager::GetInstance()->GetSignals().SignalLoginFinished(m_coordinator);
                if (!context->ReqGetDfsSsoToken(m_coordinator, cookie))
                    return RequestOutcome::Local(21010, "请求资源服务器令牌失败");
            } else if (data == kRelogin) {
                m_coordinator->GetSingalObserver()->SignalHandle(m_coordinator);
            }
            return RequestOutcome::Answered();
        },
        [self](const RequestOutcome& outcome) {
            if (outcome.ok())
                return;
            // A refused answer or failed step leaves two log lines, the code here and the
            // description in ReportLoginFailure. An Ice failure enters through loginFailureCB and
            // leaves only the second.
            self->LogAnswerCode("loginCB", outcome);
            self->ReportLoginFailure(outcome);
        });
}

void ZelkUserManagerCallback::loginFailureCB(const Ice::Exception& ex, const LoginLocalCookiePtr&)
{
    ZelkUserManagerCallbackPtr self(this);
    AnswerFailure(ReportThread::kIceClient, ex,
                  [self](const RequestOutcome& outcome) { self->ReportLoginFailure(outcome); });
}

void ZelkUserManagerCallback::LogAnswerCode(const char* method, const RequestOutcome& outcome)
{
    std::ostringstream os;
    os << "[ZelkUserManagerCallback]==>" << method << ",retCode:" << outcome.code();
    m_logger->error(os.str());
}

void ZelkUserManagerCallback::ReportLoginFailure(const RequestOutcome& outcome)
{
    m_logger->error("[ZelkUserManagerCallback]==>loginFailureCB" + outcome.Describe());
    ReportError(outcome);
}

void ZelkUserManagerCallback::getSsoTokenCB(const GetSsoTokenResponse& response, const LoginLocalCookiePtr& cookie)
{
    ZelkUserManagerCallbackPtr self(this);
    AnswerRequest(
        ReportThread::kIceClient,
        [&]() -> RequestOutcome {
            if (response.retCode != 0)
                return RequestOutcome::FromRetCode(response.retCode);
            LoginUnitiesPtr context = LoginUnities::GetInstance();
            // An empty list is logged but is no failure: no token is set, and a first login still
            // goes on to the version check.
            if (response.tokenList.empty()) {
                LOG(ERROR) << "getSsoTokenCB response: dfs token is empty!";
            } else {
                std::string token = response.tokenList.front().value;
                // Drops the name up to the first equals sign and keeps later ones: "dfs=ab=="
                // becomes "ab==", and a value without one is taken whole.
                const size_t eq = token.find('=');
                if (eq != std::string::npos)
                    token = token.substr(eq + 1);
                context->SetDfsToken(token);
            }
            // CheckVersion is called only for a first login; with another cookie, or none, the
            // chain ends once the token is stored.
            if (cookie && cookie->data == kFirstLogin && !context->CheckVersion(m_coordinator, false, false))
                return RequestOutcome::Local(21003, "请求版本信息失败");
            return RequestOutcome::Answered();
        },
        [self](const RequestOutcome& outcome) {
            if (outcome.ok())
                return;
            self->LogAnswerCode("getSsoTokenCB", outcome);
            self->ReportSsoTokenFailure(outcome);
        });
}

void ZelkUserManagerCallback::getSsoTokenFailureCB(const Ice::Exception& ex, const LoginLocalCookiePtr&)
{
    ZelkUserManagerCallbackPtr self(this);
    AnswerFailure(ReportThread::kIceClient, ex,
                  [self](const RequestOutcome& outcome) { self->ReportSsoTokenFailure(outcome); });
}

void ZelkUserManagerCallback::ReportSsoTokenFailure(const RequestOutcome& outcome)
{
    LOG(ERROR) << "[ZelkUserManagerCallback]==>Enter getSsoTokenFailureCB" << outcome.Describe();
    ReportError(outcome);
}

// Prints -1 as the code when the call ended in an Ice failure, where no answer brought one; the
// second line describes the outcome in both cases.
void LogUserManagerRefusal(const Ice::LoggerPtr& logger, const char* method, const RequestOutcome& outcome)
{
    const bool noAnswer = outcome.kind() == RequestOutcome::kIceFailure;
    std::ostringstream os;
    os << "[ZelkUserManagerCallback]==>" << method << ",retCode:" << (noAnswer ? -1 : outcome.code());
    logger->error(os.str());
    logger->error("[ZelkUserManager]==>" + outcome.Describe());
}

// ---- configuration, logout, presence -------------------------------------------

void ZelkUserManagerCallback::getUserConfigCB(const GetUserConfigResponse& response)
{
    ZelkUserManagerCallbackPtr self(this);
    AnswerRequest(ReportThread::kUserInterface,
        [&]() -> RequestOutcome {
            // The report below does not look at the outcome, so a refusal has to come back as
            // Quiet; a FromRetCode outcome reaching it would emit UserConfigArrived with no new
            // configuration stored.
            if (response.retCode != 0) {
                std::ostringstream os;
                os << "[ZelkUserManagerCallback]==>getUserConfigCB,retCode:" << response.retCode;
                m_logger->error(os.str());
                return RequestOutcome::Quiet();
            }
            // Set before the report emits UserConfigArrived, so its slots read the new
            // configuration.
            LoginUnities::GetInstance()->SetUserConfig(response.configList);
            return RequestOutcome::Answered();
        },
        [](const RequestOutcome&) {
            UserConfigArrived()();
            LOG(INFO) << "GetUserConfigCB success!";
        });
}

// Empty because nothing here depends on the answer, not even on its result code.
void ZelkUserManagerCallback::logoutCB(const LogoutResponse&)
{
}

// The state to store comes from the cookie, which carries the record, while the answer only says
// whether it was accepted. UserStateAnswered at the end is called for a refused or dropped answer
// too, since the user's next change waits for it.
void ZelkUserManagerCallback::setUserStateCB(const SetUserStateResponse& response,
                                             const RegUserPresenceCookiePtr& cookie)
{
    ZelkUserManagerCallbackPtr self(this);
    // Copied now for the report, which runs later on the user-interface thread. Without a cookie
    // it is 0, but the step then ends as Quiet or as a refusal, so 0 is not told as a changed
    // user.
    const int userId = cookie ? cookie->record.userID : 0;
    AnswerRequest(ReportThread::kUserInterface,
        [&]() -> RequestOutcome {
            if (response.retCode != 0)
                return RequestOutcome::FromRetCode(response.retCode);
            if (!cookie)
                return RequestOutcome::Quiet();
            const PresenceRecord& record = cookie->record;
            LOG(INFO) << "setUserStateCB==>"
                      << "e.pPresence:" << record.pPresence << ", e.mPresence:" << record.mPresence;
            UserPresenceManagerPtr presence = UserPresenceManager::GetInstance();
            // The state is only ever set while this computer is online; an
            // answer that comes after it went offline (the user chose so, or
            // the line broke) is stale and must not show it online again.
            if (record.userID == LoginUnities::GetInstance()->GetUserId() && presence->IsPcOffline(record.userID)) {
                LOG(INFO) << "setUserStateCB==>offline since, answer dropped";
                return RequestOutcome::Quiet();
            }
            // The result is not looked at: an accepted state is told as changed even when this
            // returns false, unlike in getUserStateCB.
            presence->SetPresenceRecord(record.userID, record);
            return RequestOutcome::Answered();
        },
        [self, userId](const RequestOutcome& outcome) {
            if (outcome.ok())
                UserPresenceManager::GetInstance()->GetSignals().TellPresenceChanged({userId});
            else
                LogUserManagerRefusal(self->m_logger, "setUserStateCB", outcome);
        });
    // Answered: the next change the user made meanwhile goes now.
    UserPresenceManager::GetInstance()->UserStateAnswered();
}

// A lost call must end the wait as well, or the user's next change would stay held back.
void ZelkUserManagerCallback::failureSetUserStateCB(const Ice::Exception& ex, const RegUserPresenceCookiePtr&)
{
    LogFailure(ex, "[ZelkUserManagerCallback]==>failureSetUserStateCB");
    UserPresenceManager::GetInstance()->UserStateAnswered();
}

void ZelkUserManagerCallback::getUserStateCB(const GetUserStateResponse& response)
{
    // What the answer changed, read on its thread and told on the
    // user-interface thread.
    struct Heard {
        std::vector<int> changed;
        // Holds the users whose records were processed, changed or not; the list above holds just
        // those for which SetPresenceRecord returned true.
        std::vector<int> answered;
        // Stays 0 unless the answer shows the own PC offline; then it is the own user ID.
        int pcOffline = 0;
    };
    // Shared by the step, which fills it, and the report, which reads it after this method has
    // returned; the last holder frees it.
    const auto heard = std::make_shared<Heard>();
    AnswerRequest(ReportThread::kUserInterface,
        [&]() -> RequestOutcome {
            LOG(INFO) << "[ZelkUserManagerCallback]==>getUserStateCB,retCode:" << response.retCode;
            if (response.retCode != 0) {
                LogUserManagerException(m_logger, ServerError(response.retCode));
                return RequestOutcome::Quiet();
            }
            UserPresenceManagerPtr presence = UserPresenceManager::GetInstance();
            const int ownId = LoginUnities::GetInstance()->GetUserId();
            for (const PresenceRecord& record : response.states) {
                if (record.userID == ownId) {
                    LOG(INFO) << "getUserStateCB==>" << "userID:" << record.userID
                              << ", pDeviceID:" << record.pDeviceID << ",pPresence:" << record.pPresence
                              << ",mDeviceID:" << record.mDeviceID << ", mPresence:" << record.mPresence
                              << ",mdeviceType:" << record.mdeviceType << ", mosPlatform" << record.mosPlatform
                              << ", Zelk::Offline value is " << Offline;
                    if (record.pPresence == Offline) {
                        // The server has lost this PC: the main window
                        // registers the push servant again; the rest of this
                        // answer is stale.
                        LOG(ERROR) << "getUserStateCB==>pc=offline";
                        heard->pcOffline = record.userID;
                        // Records ahead of the own one stay applied. With users 8, 5 and 9 in the
                        // answer, 5 being the own user and offline, 8 is stored, 5 and 9 are
                        // skipped, and the report raises SignalPcOffline with 5.
                        break;
                    }
                }
                heard->answered.push_back(record.userID);
                // A refresh is queued only for a record that changed something, while the user
                // counts as answered either way.
                if (presence->SetPresenceRecord(record.userID, record)) {
                    presence->QueueRefresh(record.userID);
                    heard->changed.push_back(record.userID);
                }
            }
            return RequestOutcome::Answered();
        },
        [heard](const RequestOutcome&) {
            UserPresenceSignals& signals = UserPresenceManager::GetInstance()->GetSignals();
            // Goes out before either signal below, and with an empty list when nothing changed.
            signals.TellPresenceChanged(heard->changed);
            // One signal or the other: when the own PC is offline the loop was cut short, so the
            // list of answered users may be incomplete and is not sent.
            if (heard->pcOffline != 0)
                signals.SignalPcOffline(heard->pcOffline);
            else
                signals.SignalUserStates(heard->answered);
        });
}

// Logs and does no more: no signal is raised and no presence state is touched.
void ZelkUserManagerCallback::failureCB(const Ice::Exception& ex)
{
    LogFailure(ex, "[ZelkUserManagerCallback]==>failureCB");
}

// ---- SystemStat -------------------------------------------------------------------

// The counts go out on the Ice client thread that delivered them; a refused
// answer says nothing.
void ZelkSystemStatCallback::getOnlineUserCB(const GetOnlineUserResponse& response)
{
    // Copied out because the report captures by value; the response is only borrowed for the
    // length of this call.
    const int pcCount = response.pcCount;
    const int mobileCount = response.mobileCount;
    AnswerRequest(
        ReportThread::kIceClient,
        [&] { return response.retCode != 0 ? RequestOutcome::Quiet() : RequestOutcome::Answered(); },
        [pcCount, mobileCount](const RequestOutcome&) {
            UserPresenceManager::GetInstance()->GetSignals().SignalOnlineUser(pcCount, mobileCount);
        });
}

void ZelkSystemStatCallback::getOnlineUserFailureCB(const Ice::Exception& ex)
{
    // A lost call is only logged, so listeners to SignalOnlineUser hear nothing of it.
    AnswerFailure(ReportThread::kIceClient, ex, [](const RequestOutcome& outcome) {
        Ice::getProcessLogger()->error("[ZelkSystemStatCallback]==>" + outcome.Describe());
    });
}

} // namespace Zelk
