/*
 * Settles, between an answer and its time-out, which of them reports a timed request.
 */
#include "msg/ZelkChatMsgCookie.h"

namespace Zelk {

bool ClaimTimedReport(const ZelkChatMsgCookiePtr& cookie)
{
    if (!cookie || !cookie->notify)
        return false;
    ZelkTimeoutQueque::GetInstance()->Cancel(cookie->notify);
    return cookie->notify->Claim();
}

} // namespace Zelk
