// The reply time-out of a group send: reports -2 with the request's record.
#pragma once

#include "msg/ChatTimeoutNotify.h"

namespace Zelk {

class SendGroupMessageTimoutNotify : public ChatTimeoutNotify {
public:
    explicit SendGroupMessageTimoutNotify(const SendUserMessageReqUI& reqUI) : m_reqUI(reqUI) {}

protected:
    void ReportTimeout() override;

private:
    const SendUserMessageReqUI m_reqUI;
};

} // namespace Zelk
