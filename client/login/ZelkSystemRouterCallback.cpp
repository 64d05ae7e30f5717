/*
 * Loads the corporation data of a login as a chain of three requests on the index connection.
 * ReqGetCorpInfo sends the first; its answer is saved in LoginUnities and sends getCorpUrlNew,
 * whose answer does the same with getSystemConfig. The last answer leads to the router endpoints,
 * and the cookie, handed on unchanged from request to request, decides there whether the active
 * connection starts or the coordinator's observer is signalled. A refused answer, a failed save or
 * an Ice exception ends the chain in Fail.
 */
#include "login/ZelkSystemRouterCallback.h"

#include "ZelkRequestRoad.h"


#include <glog/logging.h>

namespace Zelk {

namespace {

// Compared with the cookie's type, which getSystemConfigCB looks at only when the whole chain has
// been answered.
constexpr int kCookieLogin = 1;
constexpr int kCookieRefresh = 4;

} // namespace

// Returns false without sending when the coordinator has no session, otherwise what IssueRequest
// returns. A missing session raises no signal here, so the caller has to look at the result.
bool ZelkSystemRouterCallback::ReqGetCorpInfo(const ZelkIceLib::CoordinatorProxyPtr& coordinator,
                                              const LoginLocalCookiePtr& cookie)
{
    Glacier2::SessionHelperPtr helper = coordinator->GetCacheSessionHelper();
    if (!helper)
        return false;
    return IssueRequest("[ZelkSystemRouter]==>", [&] {
        // An unchecked cast asks the server nothing, so building the proxy costs no round trip on
        // the sending thread.
        SystemRouterPrx router =
            SystemRouterPrx::uncheckedCast(helper->communicator()->stringToProxy("Zelk.SystemRouter.ID"));
        GetCorpInfoNewRequest request;
        request.reserved = 0;
        ZelkSystemRouterCallbackPtr callback = new ZelkSystemRouterCallback(coordinator);
        router->begin_getCorpInfoNew(request,
                                     newCallback_SystemRouter_getCorpInfoNew(callback,
                                                                            &ZelkSystemRouterCallback::getCorpInfoNewCB,
                                                                            &ZelkSystemRouterCallback::onException),
                                     cookie);
    });
}

// Fetches the session anew for each follow-up request, since it may have gone since the last
// answer. It throws instead of returning a null proxy, so the calling step stops before its begin
// call.
SystemRouterPrx ZelkSystemRouterCallback::Proxy() const
{
    Glacier2::SessionHelperPtr helper = m_coordinator->GetCacheSessionHelper();
    if (!helper)
        throw Ice::ConnectionLostException(__FILE__, __LINE__);
    return SystemRouterPrx::uncheckedCast(helper->communicator()->stringToProxy("Zelk.SystemRouter.ID"));
}

// The steps of the login path stay on the Ice client thread that delivered
// the answer, where the login chain has them: each answer starts the next
// request or the next connection there, and a refusal or a failed step is
// reported there on the coordinator's error signal.
template <class Step>
void ZelkSystemRouterCallback::Settle(Step&& step)
{
    // The report's copy of this handle keeps the callback object alive until the report has run.
    // The steps capture the answer by reference and are valid only during the Ice callback.
    ZelkSystemRouterCallbackPtr self(this);
    AnswerRequest(ReportThread::kIceClient, std::forward<Step>(step), [self](const RequestOutcome& outcome) {
        if (!outcome.ok())
            self->Fail(outcome);
    });
}

void ZelkSystemRouterCallback::getCorpInfoNewCB(const GetCorpInfoNewResponse& response,
                                                const LoginLocalCookiePtr& cookie)
{
    LOG(INFO) << "==>getCorpInfoNewCB: [ret=" << response.retCode << ", corpID=" << response.corp.corpID << "]"
              << std::endl;
    Settle([&]() -> RequestOutcome {
        if (response.retCode != 0)
            return RequestOutcome::FromRetCode(response.retCode);
        // Saved before the next request goes out: a retCode of 0 followed by a failed save gives
        // 20002, and getCorpUrlNew is not sent.
        if (!LoginUnities::GetInstance()->SaveCorpInfo(response))
            return RequestOutcome::Local(20002);
        GetCorpUrlRequest request;
        request.corpID = response.corp.corpID;
        request.text = "0";
        // The new handle counts on the same object, because IceUtil::Shared keeps the count inside
        // it; one callback object and its coordinator serve the whole chain.
        Proxy()->begin_getCorpUrlNew(request,
                                     newCallback_SystemRouter_getCorpUrlNew(ZelkSystemRouterCallbackPtr(this),
                                                                           &ZelkSystemRouterCallback::getCorpUrlNewCB,
                                                                           &ZelkSystemRouterCallback::onException),
                                     cookie);
        // Answered means that the next request is on its way, not that it succeeded; its own
        // callback settles that.
        return RequestOutcome::Answered();
    });
}

void ZelkSystemRouterCallback::getCorpUrlNewCB(const GetCorpUrlResponse& response, const LoginLocalCookiePtr& cookie)
{
    LOG(INFO) << "==>getCorpUrlNewCB: [ret=" << response.retCode << ", corpUrlVersion=" << response.corpUrlVersion
              << "]" << std::endl;
    Settle([&]() -> RequestOutcome {
        if (response.retCode != 0)
            return RequestOutcome::FromRetCode(response.retCode);
        if (!LoginUnities::GetInstance()->SaveCorpUrl(response))
            return RequestOutcome::Local(20005);
        GetSystemConfigRequest request;
        request.corpID = LoginUnities::GetInstance()->GetCorpId();
        request.configVersion = 0;
        Proxy()->begin_getSystemConfig(request,
                                       newCallback_SystemRouter_getSystemConfig(
                                           ZelkSystemRouterCallbackPtr(this), &ZelkSystemRouterCallback::getSystemConfigCB,
                                           &ZelkSystemRouterCallback::onException),
                                       cookie);
        return RequestOutcome::Answered();
    });
}

// Ends the chain. Type 1 closes the index connection and connects the active one; type 4 signals
// the observer and leaves the connection open; with another type, or no cookie, the configuration
// is saved and nothing more follows.
void ZelkSystemRouterCallback::getSystemConfigCB(const GetSystemConfigResponse& response,
                                                 const LoginLocalCookiePtr& cookie)
{
    Settle([&]() -> RequestOutcome {
        if (response.retCode != 0)
            return RequestOutcome::FromRetCode(response.retCode);
        LoginUnitiesPtr context = LoginUnities::GetInstance();
        if (!context->SaveSystemConfig(response))
            return RequestOutcome::Local(20008);
        ZelkEndpointSeq endpoints;
        std::string category;
        // Runs before the type is looked at, so a refresh also fails with 24006 when no endpoints
        // can be loaded, though only the login branch uses them.
        if (!context->LoadRouterEndpoints(endpoints, category))
            return RequestOutcome::Local(24006);
        const int type = cookie ? cookie->type : 0;
        LOG(INFO) << "==>getSystemConfigCB: [cookieType=" << type << "]" << std::endl;
        if (type == kCookieLogin) {
            // Only one connection at a time: the index one goes before the
            // active one starts. Its end is no loss: once the router gets
            // round to it (seconds later on a busy machine) the main window
            // may already listen, and would drop its live connections.
            m_coordinator->Close(false);
            if (!context->ConnectActive(ZelkIceLib::GetSingleActiveCoordinatorPrx(), endpoints, category))
                return RequestOutcome::Local(21000);
        } else if (type == kCookieRefresh) {
            m_coordinator->GetSingalObserver()->SignalHandle(m_coordinator);
        }
        return RequestOutcome::Answered();
    });
}

// Takes the Ice failures of all three requests, so the chain ends the same way whichever call was
// lost.
void ZelkSystemRouterCallback::onException(const Ice::Exception& ex, const LoginLocalCookiePtr&)
{
    ZelkSystemRouterCallbackPtr self(this);
    AnswerFailure(ReportThread::kIceClient, ex, [self](const RequestOutcome& outcome) { self->Fail(outcome); });
}

void ZelkSystemRouterCallback::Fail(const RequestOutcome& outcome)
{
    LOG(ERROR) << "[ZelkSystemRouter]==>" << outcome.Describe();
    m_coordinator->GetSingalObserver()->SignalError(m_coordinator, outcome.Error());
}

} // namespace Zelk
