/*
 * Tells a one-to-one send's time-out on the same signal as its real answer, so receivers judge
 * both by retCode.
 */
#include "msg/SendUserMessageTimoutNotify.h"

#include <glog/logging.h>

namespace Zelk {

void SendUserMessageTimoutNotify::ReportTimeout()
{
    LOG(INFO) << "[SendUserMessageTimoutNotify]==>timeout [msgID=" << m_reqUI.strMsgID << "]";
    SendUserMessageResponse response = SendUserMessageResponse();
    response.retCode = kRetTimeout;
    ZelkChatMsgHelper::GetInstance()->SignalReqSendUserMessage(m_reqUI, response);
}

} // namespace Zelk
