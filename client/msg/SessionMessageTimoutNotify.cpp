/*
 * Tells a history page's time-out on the same signal as its real answer, so receivers need one
 * handler and judge by retCode.
 */
#include "msg/SessionMessageTimoutNotify.h"

#include <glog/logging.h>

namespace Zelk {

void SessionMessageTimoutNotify::ReportTimeout()
{
    LOG(INFO) << "[SessionMessageTimoutNotify]==>timeout [sessionID=" << m_reqUI.sessionID << "][msgIdx="
              << m_reqUI.msgIdx << "]";
    GetSessionMessageResponse response = GetSessionMessageResponse();
    response.retCode = kRetTimeout;
    ZelkChatMsgHelper::GetInstance()->SignalReqSessionMessage(m_reqUI, response);
}

} // namespace Zelk
