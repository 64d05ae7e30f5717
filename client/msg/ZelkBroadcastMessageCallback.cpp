#include "msg/ZelkBroadcastMessageCallback.h"

#include "login/DeviceSessionSignals.h"
#include "msg/ZelkChatMsgCookie.h"

namespace Zelk {

// The send's result goes to the session manager and, on the hub, to the
// broadcast composer, both on the Ice client thread (the composer's slot
// hands its closing over itself).
void ZelkBroadcastMessageCallback::sendBroadcastCB(const SendBroadcastResponse& response)
{
    HandOnAnswer(
        response, [] { return true; }, [&](const SendBroadcastResponse& told) { TellSent(told); });
}

void ZelkBroadcastMessageCallback::readBroadcastCB(const ReadBroadcastResponse& response)
{
    HandOnAnswer(
        response, [&] { return owner != nullptr; },
        [&](const ReadBroadcastResponse& told) { owner->ReadAlreadyMsgS2C(told.readIndex, context1, context2); });
}

void ZelkBroadcastMessageCallback::broadcastFailureCB(const Ice::Exception& ex)
{
    AnswerFailure(ReportThread::kIceClient, ex, [](const RequestOutcome& outcome) {
        Ice::getProcessLogger()->error("[ZelkBroadcastMessageCallback]==>" + outcome.Describe());
    });
}

void ZelkBroadcastMessageCallback::sendBroadcastFailureCB(const Ice::Exception& ex)
{
    HandOnFailure<SendBroadcastResponse>(
        "[ZelkBroadcastMessageCallback]==>", ex, [] { return true; },
        [&](const SendBroadcastResponse& told) { TellSent(told); });
}

void ZelkBroadcastMessageCallback::TellSent(const SendBroadcastResponse& response)
{
    if (owner)
        owner->SendedBroadMsg(response, context1, context2, textId);
    DeviceSessionSignals::GetInstance().SignalBroadcastResult(textId, response.retCode == 0);
}

} // namespace Zelk
