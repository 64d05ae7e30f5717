/*
 * Turns the outcome of one-to-one sends and read marks into signals of the chat helper. Answer and
 * failure of a call end in the same signal, with the caller's record from the cookie, and differ
 * by retCode. A send must first win its claim against the time-out; a read mark is not timed and
 * needs only a cookie.
 */
#include "msg/ZelkP2PMessageCallback.h"

#include "msg/ZelkChatMsgCookie.h"

namespace Zelk {

void ZelkP2PMessageCallback::sendUserMessageCB(const SendUserMessageResponse& response,
                                               const ZelkChatMsgCookiePtr& cookie)
{
    // A null cookie fails the claim as well, so the cookie can be used unchecked below.
    HandOnAnswer(
        response, [&] { return ClaimTimedReport(cookie); },
        [&](const SendUserMessageResponse& told) {
            ZelkChatMsgHelper::GetInstance()->SignalReqSendUserMessage(cookie->sendUserMessageReqUI, told);
        });
}

void ZelkP2PMessageCallback::sendUserMessageFailureCB(const Ice::Exception& ex, const ZelkChatMsgCookiePtr& cookie)
{
    // Once the time-out has reported, a late failure is logged but not signalled.
    HandOnFailure<SendUserMessageResponse>(
        "[ZelkP2PMessageCallback]==>sendUserMessageFailureCB:", ex, [&] { return ClaimTimedReport(cookie); },
        [&](const SendUserMessageResponse& told) {
            ZelkChatMsgHelper::GetInstance()->SignalReqSendUserMessage(cookie->sendUserMessageReqUI, told);
        });
}

void ZelkP2PMessageCallback::readUserMessageCB(const ReadUserMessageResponse& response,
                                               const ZelkChatMsgCookiePtr& cookie)
{
    HandOnAnswer(
        response, [&] { return static_cast<bool>(cookie); },
        [&](const ReadUserMessageResponse& told) {
            ZelkChatMsgHelper::GetInstance()->SignalReqReadUserMessage(cookie->readUserMessageReqUI, told);
        });
}

void ZelkP2PMessageCallback::readUserMessageFailureCB(const Ice::Exception& ex, const ZelkChatMsgCookiePtr& cookie)
{
    HandOnFailure<ReadUserMessageResponse>(
        "[ZelkP2PMessageCallback]==>readUserMessageFailureCB:", ex, [&] { return static_cast<bool>(cookie); },
        [&](const ReadUserMessageResponse& told) {
            ZelkChatMsgHelper::GetInstance()->SignalReqReadUserMessage(cookie->readUserMessageReqUI, told);
        });
}

} // namespace Zelk
