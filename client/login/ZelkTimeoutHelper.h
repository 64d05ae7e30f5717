// Reply time-outs: an issuer schedules a notify when it sends a request and
// cancels it when the answer comes; when the time runs out first, the notify
// is told on the user-interface thread. One timer thread and one hidden window
// serve every pending time-out.
#pragma once

#include "base/BaseWnd.h"

#include <IceUtil/Handle.h>
#include <IceUtil/Mutex.h>
#include <IceUtil/Shared.h>
#include <IceUtil/Timer.h>

#include <functional>
#include <map>
#include <memory>

namespace Zelk {

// A pending time-out is known by the identity of its notify object.
class TimoutNotify : public virtual IceUtil::Shared {
public:
    // The time ran out; on the user-interface thread.
    virtual void timeoutNotify() = 0;
    virtual bool isValid() = 0;
    // Called right after a delivered timeoutNotify, and by owners that withdraw it.
    virtual void setInvalid() = 0;
};
typedef IceUtil::Handle<TimoutNotify> TimoutNotifyPtr;

// What the queue schedules on: an IceUtil::Timer in the program; tests put a
// timer on virtual time in its place.
class TimeoutTimer : public virtual IceUtil::Shared {
public:
    // Raises an IceUtil::Exception when the task cannot be scheduled.
    virtual void schedule(const IceUtil::TimerTaskPtr& task, int delayMs) = 0;
    virtual bool cancel(const IceUtil::TimerTaskPtr& task) = 0;
    // Ends the timer (joining its thread).
    virtual void destroy() = 0;
};
typedef IceUtil::Handle<TimeoutTimer> TimeoutTimerPtr;
typedef std::function<TimeoutTimerPtr()> TimeoutTimerFactory;

class ZelkTimeoutQueque;
typedef IceUtil::Handle<ZelkTimeoutQueque> ZelkTimeoutQuequePtr;

class TimeoutTask : public IceUtil::TimerTask {
public:
    TimeoutTask(const ZelkTimeoutQuequePtr& queue, const TimoutNotifyPtr& notify, int delayMs);

    void runTimerTask() override;
    void markDone();

private:
    IceUtil::Mutex m_mutex;
    ZelkTimeoutQuequePtr m_queue;
    TimoutNotifyPtr m_notify;
    int m_delayMs;
    bool m_done = false;

    friend class ZelkTimeoutQueque;
};
typedef IceUtil::Handle<TimeoutTask> TimeoutTaskPtr;

class ZelkTimeoutQueque : public IceUtil::Shared {
public:
    // Window message that carries a time-out: wParam 0, lParam a heap
    // TimoutNotifyPtr owned by the message.
    static constexpr win::UINT kTimeoutMessage = 2024;

    // The process-wide queue; its window belongs to the thread of the first
    // call, which must be the user-interface thread.
    static ZelkTimeoutQuequePtr GetInstance();
    // Replaces the process-wide queue (tests).
    static void SetInstanceForTesting(const ZelkTimeoutQuequePtr& queue);

    // Creates the hidden window on the calling thread. Without a factory the
    // timer is an IceUtil::Timer.
    explicit ZelkTimeoutQueque(TimeoutTimerFactory factory = TimeoutTimerFactory());
    ~ZelkTimeoutQueque() override;

    bool Start();
    // Withdraws everything pending, then ends the timer. Until the next Start
    // every Schedule fails.
    bool Stop();
    bool Schedule(const TimoutNotifyPtr& notify, int delayMs);
    // True when a time-out of this notify was pending and has been withdrawn.
    bool Cancel(const TimoutNotifyPtr& notify);
    bool Post(const TimoutNotifyPtr& notify);

    win::HWND GetHwnd() const;
    win::LRESULT HandleMessage(win::UINT msg, win::WPARAM wParam, win::LPARAM lParam);

private:
    class Window;
    // Withdraws the entry only when it is this task's: a second schedule of
    // the same notify must not take over the first one's time-out.
    bool CancelOwn(const TimoutNotifyPtr& notify, const TimeoutTask* task);

    // Handles compare their objects; pending time-outs go by identity.
    struct ByAddress {
        bool operator()(const TimoutNotifyPtr& a, const TimoutNotifyPtr& b) const
        {
            return std::less<TimoutNotify*>()(a.get(), b.get());
        }
    };

    IceUtil::Mutex m_mutex;
    std::map<TimoutNotifyPtr, TimeoutTaskPtr, ByAddress> m_pending;
    TimeoutTimerPtr m_timer;
    TimeoutTimerFactory m_factory;
    std::unique_ptr<Window> m_window;

    friend class TimeoutTask;
};

} // namespace Zelk
