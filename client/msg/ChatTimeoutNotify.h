// The reply time-out of a timed chat request. Each notify holds a copy of its
// request's UI record; whichever of the answer, the transport failure, the
// time-out or the issue failure claims it first reports, and every later
// claim finds it used.
#pragma once

#include "ZelkTimeoutHelper.h"
#include "ZelkUIChatMsg.h"

#include <atomic>

namespace Zelk {

class ChatTimeoutNotify : public TimoutNotify {
public:
    // The one report of this request may be made by the caller: true once,
    // false ever after. The answer path and the time-out meet only here.
    bool Claim() { return !m_fired.exchange(true); }

    // Reports a time-out (-2) when nothing has reported yet.
    void timeoutNotify() override
    {
        if (Claim())
            ReportTimeout();
    }
    bool isValid() override { return !m_fired.load(); }
    void setInvalid() override { m_fired.store(true); }

protected:
    virtual void ReportTimeout() = 0;

private:
    std::atomic<bool> m_fired{false};
};
typedef IceUtil::Handle<ChatTimeoutNotify> ChatTimeoutNotifyPtr;

} // namespace Zelk
