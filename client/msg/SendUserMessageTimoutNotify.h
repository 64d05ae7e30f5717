// The reply time-out of a one-to-one send: reports -2 with the request's record.
#pragma once

#include "msg/ChatTimeoutNotify.h"

namespace Zelk {

class SendUserMessageTimoutNotify : public ChatTimeoutNotify {
public:
    explicit SendUserMessageTimoutNotify(const SendUserMessageReqUI& reqUI) : m_reqUI(reqUI) {}

protected:
    void ReportTimeout() override;

private:
    const SendUserMessageReqUI m_reqUI;
};

} // namespace Zelk
