#include "msg/ZelkBroadcastMessageCallback.h"

#include "login/DeviceSessionSignals.h"
#include "login/ZelkUserManagerCallback.h"
#include "ZelkUIChatMsg.h"

#include <Ice/Initialize.h>
#include <Ice/Logger.h>

namespace Zelk {

void ZelkBroadcastMessageCallback::sendBroadcastCB(const SendBroadcastResponse& response)
{
    if (owner)
        owner->SendedBroadMsg(response, context1, context2, textId);
    DeviceSessionSignals::GetInstance().SignalBroadcastResult(textId, response.retCode == 0);
}

void ZelkBroadcastMessageCallback::readBroadcastCB(const ReadBroadcastResponse& response)
{
    if (owner)
        owner->ReadAlreadyMsgS2C(response.readIndex, context1, context2);
}

void ZelkBroadcastMessageCallback::broadcastFailureCB(const Ice::Exception& ex)
{
    Ice::getProcessLogger()->error("[ZelkBroadcastMessageCallback]==>" + ExceptionText(ex));
}

void ZelkBroadcastMessageCallback::sendBroadcastFailureCB(const Ice::Exception& ex)
{
    broadcastFailureCB(ex);
    SendBroadcastResponse failed;
    failed.retCode = kRetIceFailure;
    failed.msgID = 0;
    if (owner)
        owner->SendedBroadMsg(failed, context1, context2, textId);
    DeviceSessionSignals::GetInstance().SignalBroadcastResult(textId, false);
}

} // namespace Zelk
