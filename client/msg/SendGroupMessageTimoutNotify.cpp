/*
 * Tells a group send's time-out on the same signal as its real answer, so receivers judge both by
 * retCode.
 */
#include "msg/SendGroupMessageTimoutNotify.h"

#include <glog/logging.h>

namespace Zelk {

void SendGroupMessageTimoutNotify::ReportTimeout()
{
    LOG(INFO) << "[SendGroupMessageTimoutNotify]==>timeout [msgID=" << m_reqUI.strMsgID << "]";
    SendGroupMsgResponse response = SendGroupMsgResponse();
    response.retCode = kRetTimeout;
    ZelkChatMsgHelper::GetInstance()->SignalReqSendGroupMessage(m_reqUI, response);
}

} // namespace Zelk
