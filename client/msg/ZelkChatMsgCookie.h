// The cookie of every chat request: what the caller asked, handed back to the
// answer object unchanged. Each request fills only its own fields.
#pragma once

#include "ZelkRequestRoad.h"
#include "ZelkUIChatMsg.h"
#include "msg/ChatTimeoutNotify.h"

#include <Ice/LocalObject.h>

#include <string>

namespace Zelk {

class ZelkChatMsgCookie : public Ice::LocalObject {
public:
    int sessionID = 0;
    // 1: a session deletion.
    int kind = 0;
    SessionMessageReqUI sessionMessageReqUI;
    SendUserMessageReqUI sendUserMessageReqUI;
    ReadUserMessageReqUI readUserMessageReqUI;
    CancelMessageReqUI cancelMessageReqUI;
    SendMessageReportReqUI sendMessageReportReqUI;
    GetMessageReportReqUI getMessageReportReqUI;
    // Set for the three timed requests only.
    ChatTimeoutNotifyPtr notify;
};
typedef IceUtil::Handle<ZelkChatMsgCookie> ZelkChatMsgCookiePtr;

// The answer side of a timed request: withdraws its pending time-out and
// tells whether this answer is the request's one report (false without a
// cookie or notify, or when the time-out or a failure came first).
bool ClaimTimedReport(const ZelkChatMsgCookiePtr& cookie);

// The chat answers hand the server's response on whole, and its receiver
// judges the retCode; a failure of the call hands on a made-up response of
// retCode kRetIceFailure. Both report on the Ice client thread that
// delivered them, where the chat helper's signals and the session manager's
// answer methods are written to be called: they hand their window work to the
// user-interface thread themselves. told() says whether the answer is still
// to be told (the claim of a timed request, a cookie or owner that is set);
// hand(response) tells it.
template <class Response, class Told, class Hand>
void HandOnAnswer(const Response& response, Told told, Hand hand)
{
    AnswerRequest(
        ReportThread::kIceClient, [&] { return told() ? RequestOutcome::Answered() : RequestOutcome::Quiet(); },
        [&](const RequestOutcome&) { hand(response); });
}

// label starts the failure's log line, which is written whether or not the
// failure is told.
template <class Response, class Told, class Hand>
void HandOnFailure(const std::string& label, const Ice::Exception& ex, Told told, Hand hand)
{
    AnswerFailure(ReportThread::kIceClient, ex, [&](const RequestOutcome& outcome) {
        Ice::getProcessLogger()->error(label + outcome.Describe());
        if (!told())
            return;
        Response failed = Response();
        failed.retCode = kRetIceFailure;
        hand(failed);
    });
}

} // namespace Zelk
