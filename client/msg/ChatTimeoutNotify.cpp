/*
 * Turns a timed-out chat request into an ordinary response that carries only kRetTimeout, and
 * signals it through the chat helper with the stored request record. These methods do not guard
 * against a second report; that is the job of Claim(), which timeoutNotify() calls first.
 */
#include "msg/ChatTimeoutNotify.h"

#include <glog/logging.h>

namespace Zelk {

void SessionMessageTimoutNotify::ReportTimeout()
{
    LOG(INFO) << "[SessionMessageTimoutNotify]==>timeout [sessionID=" << m_reqUI.sessionID << "][msgIdx="
              << m_reqUI.msgIdx << "]";
    // Fields other than retCode keep their defaults.
    GetSessionMessageResponse response;
    response.retCode = kRetTimeout;
    ZelkChatMsgHelper::GetInstance()->SignalReqSessionMessage(m_reqUI, response);
}

void SendUserMessageTimoutNotify::ReportTimeout()
{
    LOG(INFO) << "[SendUserMessageTimoutNotify]==>timeout [msgID=" << m_reqUI.strMsgID << "]";
    SendUserMessageResponse response;
    response.retCode = kRetTimeout;
    ZelkChatMsgHelper::GetInstance()->SignalReqSendUserMessage(m_reqUI, response);
}

void SendGroupMessageTimoutNotify::ReportTimeout()
{
    LOG(INFO) << "[SendGroupMessageTimoutNotify]==>timeout [msgID=" << m_reqUI.strMsgID << "]";
    SendGroupMsgResponse response;
    response.retCode = kRetTimeout;
    ZelkChatMsgHelper::GetInstance()->SignalReqSendGroupMessage(m_reqUI, response);
}

} // namespace Zelk
