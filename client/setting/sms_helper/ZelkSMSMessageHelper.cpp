/*
 * Starts the two SMS calls asynchronously through Ice and turns each answer into a signal. A
 * request method opens a session, attaches a callback object and a cookie, and returns without
 * waiting. The callback object holds no data, so the cookie alone links a later answer to its
 * asker. Reply and exception end in the same signal, and listeners tell them apart by its flag.
 */
#include "setting/ZelkSMSMessageHelper.h"

#include "ZelkRequestCommon.h"
#include "ZelkRequestRoad.h"

#include <glog/logging.h>

#include <mutex>

namespace Zelk {

ZelkSMSMessageHelperPtr ZelkSMSMessageHelper::GetInstance()
{
    static std::mutex creation;
    static ZelkSMSMessageHelperPtr instance;
    // Held across the check, the creation and the copy of the returned handle, so threads that
    // arrive together on the first call share one object.
    std::lock_guard<std::mutex> lock(creation);
    if (!instance)
        instance = new ZelkSMSMessageHelper();
    return instance;
}

bool ZelkSMSMessageHelper::ReqSendSms(int tag, const SendSmsRequest& request)
{
    return IssueRequest("sendSms error:", [&] {
        RequestSession session;
        ZelkSMSMessageCallbackPtr answer = new ZelkSMSMessageCallback();
        session.Proxy<SMSMessagePrx>("Zelk.SmsMessage.ID")
            ->begin_sendSms(request,
                            newCallback_SMSMessage_sendSms(answer, &ZelkSMSMessageCallback::sendSmsCB,
                                                           &ZelkSMSMessageCallback::sendSmsFailureCB),
                            new ZelkSMSMessageCookie(tag));
    });
}

void ZelkSMSMessageHelper::FillSmsRequestHeader(SendSmsRequest& request)
{
    FillRequestHeader(request);
    // Added on top of the common header; the read request built below does without it.
    request.corpId = LoginUnities::GetInstance()->GetCorpId();
}

bool ZelkSMSMessageHelper::ReqReadSmsMessage(const ReadSmsMessageReqUI& reqUI, int readIndex)
{
    ReadSmsMessageRequest request;
    FillRequestHeader(request);
    // The server is told the session id and the index; sessionType and key stay on this side and
    // return to the listener through the cookie.
    request.sessionID = reqUI.sessionID;
    request.readIndex = readIndex;
    return ReqReadSmsMessage(reqUI, request);
}

bool ZelkSMSMessageHelper::ReqReadSmsMessage(const ReadSmsMessageReqUI& reqUI, const ReadSmsMessageRequest& request)
{
    return IssueRequest("readSmsMessage error:", [&] {
        RequestSession session;
        ZelkSMSMessageCallbackPtr answer = new ZelkSMSMessageCallback();
        session.Proxy<SMSMessagePrx>("Zelk.SmsMessage.ID")
            ->begin_readSmsMessage(
                request,
                newCallback_SMSMessage_readSmsMessage(answer, &ZelkSMSMessageCallback::readSmsMessageCB,
                                                      &ZelkSMSMessageCallback::readSmsMessageFailureCB),
                new ZelkSMSMessageCookie(reqUI));
    });
}

// The answers report on the Ice client thread that delivers them, where the
// compose window and the session manager take the signals and hand their
// window work over themselves.
void ZelkSMSMessageCallback::sendSmsCB(const SendSmsResponse& response, const ZelkSMSMessageCookiePtr& cookie)
{
    // Copied out so that the report closure owns its value and does not depend on the cookie
    // reference.
    const int tag = cookie->tag;
    AnswerRequest(
        ReportThread::kIceClient, [&] { return RequestOutcome::FromRetCode(response.retCode); },
        [tag](const RequestOutcome& outcome) { ZelkSMSMessageHelper::GetInstance()->SignalSendSms(tag, outcome.ok()); });
}

void ZelkSMSMessageCallback::sendSmsFailureCB(const Ice::Exception& ex, const ZelkSMSMessageCookiePtr& cookie)
{
    const int tag = cookie->tag;
    AnswerFailure(ReportThread::kIceClient, ex, [tag](const RequestOutcome& outcome) {
        LOG(ERROR) << "sendSms failed : " << outcome.Describe();
        ZelkSMSMessageHelper::GetInstance()->SignalSendSms(tag, false);
    });
}

void ZelkSMSMessageCallback::readSmsMessageCB(const ReadSmsMessageResponse& response,
                                              const ZelkSMSMessageCookiePtr& cookie)
{
    const ReadSmsMessageReqUI reqUI = cookie->reqUI;
    const int readIndex = response.msgIndex;
    AnswerRequest(
        ReportThread::kIceClient, [&] { return RequestOutcome::FromRetCode(response.retCode); },
        [reqUI, readIndex](const RequestOutcome& outcome) {
            // The server's index counts only with a good outcome: msgIndex 42 on a refused call is
            // reported as false and 0.
            ZelkSMSMessageHelper::GetInstance()->SignalReadSmsMessage(reqUI, outcome.ok(), outcome.ok() ? readIndex : 0);
        });
}

void ZelkSMSMessageCallback::readSmsMessageFailureCB(const Ice::Exception& ex, const ZelkSMSMessageCookiePtr& cookie)
{
    const ReadSmsMessageReqUI reqUI = cookie->reqUI;
    AnswerFailure(ReportThread::kIceClient, ex, [reqUI](const RequestOutcome& outcome) {
        LOG(ERROR) << "readSmsMessage failed : " << outcome.Describe();
        // Same form as a refused answer, so a listener needs one failure branch for both.
        ZelkSMSMessageHelper::GetInstance()->SignalReadSmsMessage(reqUI, false, 0);
    });
}

} // namespace Zelk
