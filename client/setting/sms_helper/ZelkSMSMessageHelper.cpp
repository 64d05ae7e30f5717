#include "setting/ZelkSMSMessageHelper.h"

#include "ZelkRequestCommon.h"

#include <glog/logging.h>

#include <mutex>

namespace Zelk {

ZelkSMSMessageHelperPtr ZelkSMSMessageHelper::GetInstance()
{
    static std::mutex creation;
    static ZelkSMSMessageHelperPtr instance;
    std::lock_guard<std::mutex> lock(creation);
    if (!instance)
        instance = new ZelkSMSMessageHelper();
    return instance;
}

bool ZelkSMSMessageHelper::ReqSendSms(int tag, const SendSmsRequest& request)
{
    try {
        RequestSession session;
        ZelkSMSMessageCallbackPtr answer = new ZelkSMSMessageCallback();
        session.Proxy<SMSMessagePrx>("Zelk.SmsMessage.ID")
            ->begin_sendSms(request,
                            newCallback_SMSMessage_sendSms(answer, &ZelkSMSMessageCallback::sendSmsCB,
                                                           &ZelkSMSMessageCallback::sendSmsFailureCB),
                            new ZelkSMSMessageCookie(tag));
        return true;
    } catch (const IceUtil::Exception& ex) {
        LOG(ERROR) << "sendSms error:" << ExceptionText(ex);
        return false;
    }
}

void ZelkSMSMessageHelper::FillSmsRequestHeader(SendSmsRequest& request)
{
    FillRequestHeader(request);
    request.corpId = LoginUnities::GetInstance()->GetCorpId();
}

bool ZelkSMSMessageHelper::ReqReadSmsMessage(const ReadSmsMessageReqUI& reqUI, int readIndex)
{
    ReadSmsMessageRequest request;
    FillRequestHeader(request);
    request.sessionID = reqUI.sessionID;
    request.readIndex = readIndex;
    return ReqReadSmsMessage(reqUI, request);
}

bool ZelkSMSMessageHelper::ReqReadSmsMessage(const ReadSmsMessageReqUI& reqUI, const ReadSmsMessageRequest& request)
{
    try {
        RequestSession session;
        ZelkSMSMessageCallbackPtr answer = new ZelkSMSMessageCallback();
        session.Proxy<SMSMessagePrx>("Zelk.SmsMessage.ID")
            ->begin_readSmsMessage(
                request,
                newCallback_SMSMessage_readSmsMessage(answer, &ZelkSMSMessageCallback::readSmsMessageCB,
                                                      &ZelkSMSMessageCallback::readSmsMessageFailureCB),
                new ZelkSMSMessageCookie(reqUI));
        return true;
    } catch (const IceUtil::Exception& ex) {
        LOG(ERROR) << "readSmsMessage error:" << ExceptionText(ex);
        return false;
    }
}

void ZelkSMSMessageCallback::sendSmsCB(const SendSmsResponse& response, const ZelkSMSMessageCookiePtr& cookie)
{
    ZelkSMSMessageHelper::GetInstance()->SignalSendSms(cookie->tag, response.retCode == 0);
}

void ZelkSMSMessageCallback::sendSmsFailureCB(const Ice::Exception& ex, const ZelkSMSMessageCookiePtr& cookie)
{
    LOG(ERROR) << "sendSms failed : " << ExceptionText(ex);
    ZelkSMSMessageHelper::GetInstance()->SignalSendSms(cookie->tag, false);
}

void ZelkSMSMessageCallback::readSmsMessageCB(const ReadSmsMessageResponse& response,
                                              const ZelkSMSMessageCookiePtr& cookie)
{
    const bool ok = response.retCode == 0;
    ZelkSMSMessageHelper::GetInstance()->SignalReadSmsMessage(cookie->reqUI, ok, ok ? response.msgIndex : 0);
}

void ZelkSMSMessageCallback::readSmsMessageFailureCB(const Ice::Exception& ex, const ZelkSMSMessageCookiePtr& cookie)
{
    LOG(ERROR) << "readSmsMessage failed : " << ExceptionText(ex);
    ZelkSMSMessageHelper::GetInstance()->SignalReadSmsMessage(cookie->reqUI, false, 0);
}

} // namespace Zelk
