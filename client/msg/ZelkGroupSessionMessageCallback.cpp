#include "msg/ZelkGroupSessionMessageCallback.h"

#include "login/ZelkUserManagerCallback.h"

#include <glog/logging.h>

namespace Zelk {

void ZelkGroupSessionMessageCallback::sendGroupMsgCB(const SendGroupMsgResponse& response,
                                                     const ZelkChatMsgCookiePtr& cookie)
{
    if (!ClaimTimedReport(cookie))
        return;
    ZelkChatMsgHelper::GetInstance()->SignalReqSendGroupMessage(cookie->sendUserMessageReqUI, response);
}

void ZelkGroupSessionMessageCallback::sendGroupMsgFailureCB(const Ice::Exception& ex,
                                                            const ZelkChatMsgCookiePtr& cookie)
{
    LOG(ERROR) << "[ZelkGroupSessionMessageCallback]==>sendGroupMsgFailureCB:" << ExceptionText(ex);
    if (!ClaimTimedReport(cookie))
        return;
    SendGroupMsgResponse response = SendGroupMsgResponse();
    response.retCode = kRetIceFailure;
    ZelkChatMsgHelper::GetInstance()->SignalReqSendGroupMessage(cookie->sendUserMessageReqUI, response);
}

void ZelkGroupSessionMessageCallback::readGroupMessageCB(const ReadGroupMessageResponse& response,
                                                         const ZelkChatMsgCookiePtr& cookie)
{
    if (cookie)
        ZelkChatMsgHelper::GetInstance()->SignalReqReadGroupMessage(cookie->readUserMessageReqUI, response);
}

void ZelkGroupSessionMessageCallback::readGroupMessageFailureCB(const Ice::Exception& ex,
                                                                const ZelkChatMsgCookiePtr& cookie)
{
    LOG(ERROR) << "[ZelkGroupSessionMessageCallback]==>readGroupMessageFailureCB:" << ExceptionText(ex);
    if (!cookie)
        return;
    ReadGroupMessageResponse response = ReadGroupMessageResponse();
    response.retCode = kRetIceFailure;
    ZelkChatMsgHelper::GetInstance()->SignalReqReadGroupMessage(cookie->readUserMessageReqUI, response);
}

} // namespace Zelk
