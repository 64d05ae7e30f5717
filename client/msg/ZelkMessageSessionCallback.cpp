/*
 * Passes on the server's answers to session calls, along two paths. Calls issued with a cookie end
 * in a signal of the chat helper that carries the caller's record; success and failure share that
 * signal and differ by retCode or, for a deletion, by a success flag. The session manager's calls
 * have no cookie, and apart from the session list their answers go back to the owner with the
 * context numbers given at construction. Answers on both paths run through HandOnAnswer, whose
 * first lambda decides whether the result is told.
 */
#include "msg/ZelkMessageSessionCallback.h"

#include <glog/logging.h>

namespace Zelk {

namespace {

// Looks the helper up at each signal instead of keeping it, so an instance set later gets the
// signals that follow.
ZelkChatMsgHelperPtr Helper()
{
    return ZelkChatMsgHelper::GetInstance();
}

} // namespace

// ---- the chat helper's calls -------------------------------------------------

void ZelkMessageSessionCallback::getSessionMessageCB(const GetSessionMessageResponse& response,
                                                     const ZelkChatMsgCookiePtr& cookie)
{
    LOG(INFO) << "getSessionMessageCB";
    // History pages are timed, so the answer must win the claim. A null cookie loses it too, which
    // is why the second lambda can use the cookie unchecked.
    HandOnAnswer(
        response, [&] { return ClaimTimedReport(cookie); },
        [&](const GetSessionMessageResponse& told) {
            Helper()->SignalReqSessionMessage(cookie->sessionMessageReqUI, told);
        });
}

// The log line is written even when the time-out has already reported; the signal is held back
// then.
void ZelkMessageSessionCallback::getSessionMessageFailureCB(const Ice::Exception& ex,
                                                            const ZelkChatMsgCookiePtr& cookie)
{
    HandOnFailure<GetSessionMessageResponse>(
        "[ZelkMessageSessionCallback]==>getSessionMessageFailureCB:", ex, [&] { return ClaimTimedReport(cookie); },
        [&](const GetSessionMessageResponse& told) {
            Helper()->SignalReqSessionMessage(cookie->sessionMessageReqUI, told);
        });
}

// A cancel is not timed, so there is no claim to win and a set cookie is enough.
void ZelkMessageSessionCallback::cancelMessageCB(const CancelMessageResponse& response,
                                                 const ZelkChatMsgCookiePtr& cookie)
{
    HandOnAnswer(
        response, [&] { return static_cast<bool>(cookie); },
        [&](const CancelMessageResponse& told) { Helper()->SignalReqCancelMessage(cookie->cancelMessageReqUI, told); });
}

// Apart from retCode the made-up response holds default values, so receivers must look at retCode
// before they read anything else in it.
void ZelkMessageSessionCallback::cancelMessageFailureCB(const Ice::Exception& ex, const ZelkChatMsgCookiePtr& cookie)
{
    HandOnFailure<CancelMessageResponse>(
        "[ZelkMessageSessionCallback]==>cancelMessageFailureCB:", ex, [&] { return static_cast<bool>(cookie); },
        [&](const CancelMessageResponse& told) { Helper()->SignalReqCancelMessage(cookie->cancelMessageReqUI, told); });
}

// Uses the same cookie field as cancelMessageCB; the separate signal is what tells receivers which
// kind of cancel was answered.
void ZelkMessageSessionCallback::cancelMessageByAdminCB(const CancelMessageByAdminResponse& response,
                                                        const ZelkChatMsgCookiePtr& cookie)
{
    HandOnAnswer(
        response, [&] { return static_cast<bool>(cookie); },
        [&](const CancelMessageByAdminResponse& told) {
            Helper()->SignalReqCancelMessageByAdmin(cookie->cancelMessageReqUI, told);
        });
}

void ZelkMessageSessionCallback::cancelMessageByAdminFailureCB(const Ice::Exception& ex,
                                                               const ZelkChatMsgCookiePtr& cookie)
{
    HandOnFailure<CancelMessageByAdminResponse>(
        "[ZelkMessageSessionCallback]==>cancelMessageByAdminFailureCB:", ex, [&] { return static_cast<bool>(cookie); },
        [&](const CancelMessageByAdminResponse& told) {
            Helper()->SignalReqCancelMessageByAdmin(cookie->cancelMessageReqUI, told);
        });
}

void ZelkMessageSessionCallback::sendMessageReportCB(const SendMessageReportResponse& response,
                                                     const ZelkChatMsgCookiePtr& cookie)
{
    HandOnAnswer(
        response, [&] { return static_cast<bool>(cookie); },
        [&](const SendMessageReportResponse& told) {
            const SendMessageReportReqUI reqUI = cookie->sendMessageReportReqUI;
            Helper()->SignalReqSendMessageReport(reqUI, told);
            // One request can cover several messages, so two lines are logged for each id, whether
            // the server accepted or refused. An empty list is still signalled but logs nothing
            // here.
            for (int id : reqUI.msgIDs) {
                LOG(WARNING) << "==>sendMessageReportCB:" << "[retcode=" << told.retCode << "]";
                LOG(WARNING) << "==>sendMessageReportCB:" << "[msgID=" << id << "]";
            }
        });
}

// The failure's log line does not name the messages; the signal carries them in the request's
// record.
void ZelkMessageSessionCallback::sendMessageReportFailureCB(const Ice::Exception& ex,
                                                            const ZelkChatMsgCookiePtr& cookie)
{
    HandOnFailure<SendMessageReportResponse>(
        "[ZelkMessageSessionCallback]==>sendMessageReportFailureCB:", ex, [&] { return static_cast<bool>(cookie); },
        [&](const SendMessageReportResponse& told) {
            Helper()->SignalReqSendMessageReport(cookie->sendMessageReportReqUI, told);
        });
}

void ZelkMessageSessionCallback::getMessageReportCB(const GetMessageReportResponse& response,
                                                    const ZelkChatMsgCookiePtr& cookie)
{
    HandOnAnswer(
        response, [&] { return static_cast<bool>(cookie); },
        [&](const GetMessageReportResponse& told) {
            const GetMessageReportReqUI reqUI = cookie->getMessageReportReqUI;
            Helper()->SignalReqGetMessageReport(reqUI, told);
            // Written after the signal, and for refusals too, since nothing here looks at retCode.
            LOG(INFO) << "==>getMessageReportCB:" << "[msgID=" << reqUI.msgID << "]" << "[retCode=" << told.retCode
                      << "]";
        });
}

void ZelkMessageSessionCallback::getMessageReportFailureCB(const Ice::Exception& ex,
                                                           const ZelkChatMsgCookiePtr& cookie)
{
    HandOnFailure<GetMessageReportResponse>(
        "[ZelkMessageSessionCallback]==>getMessageReportFailureCB:", ex, [&] { return static_cast<bool>(cookie); },
        [&](const GetMessageReportResponse& told) {
            Helper()->SignalReqGetMessageReport(cookie->getMessageReportReqUI, told);
        });
}

// Only a session deletion (kind 1) is told, as a success flag.
void ZelkMessageSessionCallback::setSessionConfigCB(const SetSessionConfigResponse& response,
                                                    const ZelkChatMsgCookiePtr& cookie)
{
    // kind is 0 unless ReqDeleteSession set it to 1, so the answers of other configuration changes
    // end here quietly.
    const auto deletion = [&] { return cookie && cookie->kind == 1; };
    HandOnAnswer(response, deletion, [&](const SetSessionConfigResponse& told) {
        // retCode 0 gives true and any other code false; the code itself is not passed on.
        Helper()->SignalReqDeleteSession(cookie->sessionID, told.retCode == 0);
    });
}

void ZelkMessageSessionCallback::setSessionConfigFailureCB(const Ice::Exception& ex,
                                                           const ZelkChatMsgCookiePtr& cookie)
{
    // Checked before HandOnFailure and not in its told lambda, because the label below already
    // reads cookie->sessionID. As a result, failures of other configuration changes are not logged
    // here either.
    if (!cookie || cookie->kind != 1)
        return;
    // The check above has settled that this is to be told, and the made-up response is ignored: a
    // failed call is simply false.
    HandOnFailure<SetSessionConfigResponse>(
        "deleteSession:" + std::to_string(cookie->sessionID) + " failed : ", ex, [] { return true; },
        [&](const SetSessionConfigResponse&) { Helper()->SignalReqDeleteSession(cookie->sessionID, false); });
}

// ---- the session manager's calls -----------------------------------------------

void ZelkMessageSessionCallback::getSessionListCB(const GetSessionListResponse& response)
{
    // Told on the helper's signal because ReqSessionList issues this call with an answer object
    // that has no owner; an owner check would drop the list.
    HandOnAnswer(
        response, [] { return true; },
        [](const GetSessionListResponse& told) { Helper()->SignalGetSessionList(told); });
}

void ZelkMessageSessionCallback::getSessionInfoCB(const GetSessionInfoResponse& response)
{
    // owner is a plain pointer and the answer comes later on another thread, so the owner must
    // outlive the calls it issued.
    HandOnAnswer(
        response, [&] { return owner != nullptr; },
        [&](const GetSessionInfoResponse& told) { owner->GetSessionInfoS2C(told, context3); });
}

void ZelkMessageSessionCallback::setTopSessionCB(const SetTopSessionResponse& response)
{
    // The context numbers go back as they were given; their meaning belongs to the issuer.
    HandOnAnswer(
        response, [&] { return owner != nullptr; },
        [&](const SetTopSessionResponse& told) { owner->SetTopSessionS2C(told, context1, context2); });
}

void ZelkMessageSessionCallback::cancelTopSessionCB(const CancelTopSessionResponse& response)
{
    HandOnAnswer(
        response, [&] { return owner != nullptr; },
        [&](const CancelTopSessionResponse& told) { owner->CancelTopSessionS2C(told, context1, context2); });
}

void ZelkMessageSessionCallback::switchMessageOffCB(const SwitchMessageOffResponse& response)
{
    // A refusal by the server reaches the owner as well, which has to check retCode itself.
    HandOnAnswer(
        response, [&] { return owner != nullptr; },
        [&](const SwitchMessageOffResponse& told) { owner->SwitchMessageOffS2C(told, context1, context2); });
}

void ZelkMessageSessionCallback::switchMessageOnCB(const SwitchMessageOnResponse& response)
{
    HandOnAnswer(
        response, [&] { return owner != nullptr; },
        [&](const SwitchMessageOnResponse& told) { owner->SwitchMessageOnS2C(told, context1, context2); });
}

// Serves the failures of all six session manager calls. The owner is not told, so it must not
// count on an answer to each call.
void ZelkMessageSessionCallback::sessionFailureCB(const Ice::Exception& ex)
{
    AnswerFailure(ReportThread::kIceClient, ex, [](const RequestOutcome& outcome) {
        Ice::getProcessLogger()->error("[ZelkMessageSessionCallback]==>" + outcome.Describe());
    });
}

} // namespace Zelk
