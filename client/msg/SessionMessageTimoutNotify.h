// The reply time-out of a history page: reports -2 with the request's record.
#pragma once

#include "msg/ChatTimeoutNotify.h"

namespace Zelk {

class SessionMessageTimoutNotify : public ChatTimeoutNotify {
public:
    explicit SessionMessageTimoutNotify(const SessionMessageReqUI& reqUI) : m_reqUI(reqUI) {}

protected:
    void ReportTimeout() override;

private:
    const SessionMessageReqUI m_reqUI;
};

} // namespace Zelk
