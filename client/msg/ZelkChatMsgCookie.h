// The cookie of every chat request: what the caller asked, handed back to the
// answer object unchanged. Each request fills only its own fields.
#pragma once

#include "ZelkUIChatMsg.h"
#include "msg/ChatTimeoutNotify.h"

#include <Ice/LocalObject.h>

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

} // namespace Zelk
