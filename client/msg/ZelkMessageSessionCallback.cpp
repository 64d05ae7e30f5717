#include "msg/ZelkMessageSessionCallback.h"

#include "login/ZelkUserManagerCallback.h"

#include <Ice/Initialize.h>
#include <Ice/Logger.h>
#include <glog/logging.h>

namespace Zelk {

namespace {

ZelkChatMsgHelperPtr Helper()
{
    return ZelkChatMsgHelper::GetInstance();
}

template <class Response>
Response FailedResponse()
{
    Response response = Response();
    response.retCode = kRetIceFailure;
    return response;
}

} // namespace

// ---- the chat helper's calls -------------------------------------------------

void ZelkMessageSessionCallback::getSessionMessageCB(const GetSessionMessageResponse& response,
                                                     const ZelkChatMsgCookiePtr& cookie)
{
    LOG(INFO) << "getSessionMessageCB";
    if (ClaimTimedReport(cookie))
        Helper()->SignalReqSessionMessage(cookie->sessionMessageReqUI, response);
}

void ZelkMessageSessionCallback::getSessionMessageFailureCB(const Ice::Exception& ex,
                                                            const ZelkChatMsgCookiePtr& cookie)
{
    LOG(ERROR) << "[ZelkMessageSessionCallback]==>getSessionMessageFailureCB:" << ExceptionText(ex);
    if (ClaimTimedReport(cookie))
        Helper()->SignalReqSessionMessage(cookie->sessionMessageReqUI, FailedResponse<GetSessionMessageResponse>());
}

void ZelkMessageSessionCallback::cancelMessageCB(const CancelMessageResponse& response,
                                                 const ZelkChatMsgCookiePtr& cookie)
{
    if (cookie)
        Helper()->SignalReqCancelMessage(cookie->cancelMessageReqUI, response);
}

void ZelkMessageSessionCallback::cancelMessageFailureCB(const Ice::Exception& ex, const ZelkChatMsgCookiePtr& cookie)
{
    LOG(ERROR) << "[ZelkMessageSessionCallback]==>cancelMessageFailureCB:" << ExceptionText(ex);
    if (cookie)
        Helper()->SignalReqCancelMessage(cookie->cancelMessageReqUI, FailedResponse<CancelMessageResponse>());
}

void ZelkMessageSessionCallback::cancelMessageByAdminCB(const CancelMessageByAdminResponse& response,
                                                        const ZelkChatMsgCookiePtr& cookie)
{
    if (cookie)
        Helper()->SignalReqCancelMessageByAdmin(cookie->cancelMessageReqUI, response);
}

void ZelkMessageSessionCallback::cancelMessageByAdminFailureCB(const Ice::Exception& ex,
                                                               const ZelkChatMsgCookiePtr& cookie)
{
    LOG(ERROR) << "[ZelkMessageSessionCallback]==>cancelMessageByAdminFailureCB:" << ExceptionText(ex);
    if (cookie)
        Helper()->SignalReqCancelMessageByAdmin(cookie->cancelMessageReqUI,
                                                FailedResponse<CancelMessageByAdminResponse>());
}

void ZelkMessageSessionCallback::sendMessageReportCB(const SendMessageReportResponse& response,
                                                     const ZelkChatMsgCookiePtr& cookie)
{
    if (!cookie)
        return;
    const SendMessageReportReqUI reqUI = cookie->sendMessageReportReqUI;
    Helper()->SignalReqSendMessageReport(reqUI, response);
    for (int id : reqUI.msgIDs) {
        LOG(WARNING) << "==>sendMessageReportCB:" << "[retcode=" << response.retCode << "]";
        LOG(WARNING) << "==>sendMessageReportCB:" << "[msgID=" << id << "]";
    }
}

void ZelkMessageSessionCallback::sendMessageReportFailureCB(const Ice::Exception& ex,
                                                            const ZelkChatMsgCookiePtr& cookie)
{
    LOG(ERROR) << "[ZelkMessageSessionCallback]==>sendMessageReportFailureCB:" << ExceptionText(ex);
    if (cookie)
        Helper()->SignalReqSendMessageReport(cookie->sendMessageReportReqUI,
                                             FailedResponse<SendMessageReportResponse>());
}

void ZelkMessageSessionCallback::getMessageReportCB(const GetMessageReportResponse& response,
                                                    const ZelkChatMsgCookiePtr& cookie)
{
    if (!cookie)
        return;
    const GetMessageReportReqUI reqUI = cookie->getMessageReportReqUI;
    Helper()->SignalReqGetMessageReport(reqUI, response);
    LOG(INFO) << "==>getMessageReportCB:" << "[msgID=" << reqUI.msgID << "]" << "[retCode=" << response.retCode << "]";
}

void ZelkMessageSessionCallback::getMessageReportFailureCB(const Ice::Exception& ex,
                                                           const ZelkChatMsgCookiePtr& cookie)
{
    LOG(ERROR) << "[ZelkMessageSessionCallback]==>getMessageReportFailureCB:" << ExceptionText(ex);
    if (cookie)
        Helper()->SignalReqGetMessageReport(cookie->getMessageReportReqUI, FailedResponse<GetMessageReportResponse>());
}

void ZelkMessageSessionCallback::setSessionConfigCB(const SetSessionConfigResponse& response,
                                                    const ZelkChatMsgCookiePtr& cookie)
{
    if (cookie && cookie->kind == 1)
        Helper()->SignalReqDeleteSession(cookie->sessionID, response.retCode == 0);
}

void ZelkMessageSessionCallback::setSessionConfigFailureCB(const Ice::Exception& ex,
                                                           const ZelkChatMsgCookiePtr& cookie)
{
    if (!cookie || cookie->kind != 1)
        return;
    Ice::getProcessLogger()->error("deleteSession:" + std::to_string(cookie->sessionID) + " failed : " +
                                   ExceptionText(ex));
    Helper()->SignalReqDeleteSession(cookie->sessionID, false);
}

// ---- the session manager's calls -----------------------------------------------

void ZelkMessageSessionCallback::getSessionListCB(const GetSessionListResponse& response)
{
    Helper()->SignalGetSessionList(response);
}

void ZelkMessageSessionCallback::getSessionInfoCB(const GetSessionInfoResponse& response)
{
    if (owner)
        owner->GetSessionInfoS2C(response, context3);
}

void ZelkMessageSessionCallback::setTopSessionCB(const SetTopSessionResponse& response)
{
    if (owner)
        owner->SetTopSessionS2C(response, context1, context2);
}

void ZelkMessageSessionCallback::cancelTopSessionCB(const CancelTopSessionResponse& response)
{
    if (owner)
        owner->CancelTopSessionS2C(response, context1, context2);
}

void ZelkMessageSessionCallback::switchMessageOffCB(const SwitchMessageOffResponse& response)
{
    if (owner)
        owner->SwitchMessageOffS2C(response, context1, context2);
}

void ZelkMessageSessionCallback::switchMessageOnCB(const SwitchMessageOnResponse& response)
{
    if (owner)
        owner->SwitchMessageOnS2C(response, context1, context2);
}

void ZelkMessageSessionCallback::sessionFailureCB(const Ice::Exception& ex)
{
    LOG(ERROR) << "[ZelkMessageSessionCallback]==>" << ExceptionText(ex);
}

} // namespace Zelk
