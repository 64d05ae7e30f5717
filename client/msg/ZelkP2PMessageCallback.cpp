#include "msg/ZelkP2PMessageCallback.h"

#include "login/ZelkUserManagerCallback.h"

#include <glog/logging.h>

namespace Zelk {

void ZelkP2PMessageCallback::sendUserMessageCB(const SendUserMessageResponse& response,
                                               const ZelkChatMsgCookiePtr& cookie)
{
    if (!ClaimTimedReport(cookie))
        return;
    ZelkChatMsgHelper::GetInstance()->SignalReqSendUserMessage(cookie->sendUserMessageReqUI, response);
}

void ZelkP2PMessageCallback::sendUserMessageFailureCB(const Ice::Exception& ex, const ZelkChatMsgCookiePtr& cookie)
{
    LOG(ERROR) << "[ZelkP2PMessageCallback]==>sendUserMessageFailureCB:" << ExceptionText(ex);
    if (!ClaimTimedReport(cookie))
        return;
    SendUserMessageResponse response = SendUserMessageResponse();
    response.retCode = kRetIceFailure;
    ZelkChatMsgHelper::GetInstance()->SignalReqSendUserMessage(cookie->sendUserMessageReqUI, response);
}

void ZelkP2PMessageCallback::readUserMessageCB(const ReadUserMessageResponse& response,
                                               const ZelkChatMsgCookiePtr& cookie)
{
    if (cookie)
        ZelkChatMsgHelper::GetInstance()->SignalReqReadUserMessage(cookie->readUserMessageReqUI, response);
}

void ZelkP2PMessageCallback::readUserMessageFailureCB(const Ice::Exception& ex, const ZelkChatMsgCookiePtr& cookie)
{
    LOG(ERROR) << "[ZelkP2PMessageCallback]==>readUserMessageFailureCB:" << ExceptionText(ex);
    if (!cookie)
        return;
    ReadUserMessageResponse response = ReadUserMessageResponse();
    response.retCode = kRetIceFailure;
    response.readIndex = 0;
    ZelkChatMsgHelper::GetInstance()->SignalReqReadUserMessage(cookie->readUserMessageReqUI, response);
}

} // namespace Zelk
