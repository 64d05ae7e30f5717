/*
 * Turns the outcome of group sends and group read marks into signals of the chat helper. An answer
 * and a failure of the same call end in the same signal, with the caller's record taken from the
 * cookie, so receivers tell them apart by retCode. Sends are timed and must win the claim first;
 * read marks have no time-out and need only a cookie.
 */
#include "msg/ZelkGroupSessionMessageCallback.h"

#include "msg/ZelkChatMsgCookie.h"

namespace Zelk {

void ZelkGroupSessionMessageCallback::sendGroupMsgCB(const SendGroupMsgResponse& response,
                                                     const ZelkChatMsgCookiePtr& cookie)
{
    // The claim also fails for a null cookie, so the second lambda may use the cookie unchecked.
    HandOnAnswer(
        response, [&] { return ClaimTimedReport(cookie); },
        [&](const SendGroupMsgResponse& told) {
            ZelkChatMsgHelper::GetInstance()->SignalReqSendGroupMessage(cookie->sendUserMessageReqUI, told);
        });
}

void ZelkGroupSessionMessageCallback::sendGroupMsgFailureCB(const Ice::Exception& ex,
                                                            const ZelkChatMsgCookiePtr& cookie)
{
    // A failure that comes after the time-out has reported is still logged, but not signalled
    // again.
    HandOnFailure<SendGroupMsgResponse>(
        "[ZelkGroupSessionMessageCallback]==>sendGroupMsgFailureCB:", ex, [&] { return ClaimTimedReport(cookie); },
        [&](const SendGroupMsgResponse& told) {
            ZelkChatMsgHelper::GetInstance()->SignalReqSendGroupMessage(cookie->sendUserMessageReqUI, told);
        });
}

void ZelkGroupSessionMessageCallback::readGroupMessageCB(const ReadGroupMessageResponse& response,
                                                         const ZelkChatMsgCookiePtr& cookie)
{
    HandOnAnswer(
        response, [&] { return static_cast<bool>(cookie); },
        [&](const ReadGroupMessageResponse& told) {
            ZelkChatMsgHelper::GetInstance()->SignalReqReadGroupMessage(cookie->readUserMessageReqUI, told);
        });
}

void ZelkGroupSessionMessageCallback::readGroupMessageFailureCB(const Ice::Exception& ex,
                                                                const ZelkChatMsgCookiePtr& cookie)
{
    HandOnFailure<ReadGroupMessageResponse>(
        "[ZelkGroupSessionMessageCallback]==>readGroupMessageFailureCB:", ex, [&] { return static_cast<bool>(cookie); },
        [&](const ReadGroupMessageResponse& told) {
            ZelkChatMsgHelper::GetInstance()->SignalReqReadGroupMessage(cookie->readUserMessageReqUI, told);
        });
}

} // namespace Zelk
