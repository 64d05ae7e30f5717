/*
 * Carries a time-out from the timer thread to the user-interface thread. Schedule puts a
 * TimeoutTask on the timer and in m_pending; when it fires, the task must take its own entry out
 * of the map before it may post the notify to the hidden window, whose handler calls it. Cancel
 * and Stop remove entries under the same lock, so a time-out is either withdrawn or posted, not
 * both. Start has to come before the first Schedule.
 */
#include "ZelkTimeoutHelper.h"

#include <IceUtil/Exception.h>
#include <IceUtil/Time.h>
#include <win/MessageWindow.h>

#include <glog/logging.h>

#include <mutex>

namespace Zelk {

namespace {

std::mutex g_instanceMutex;
ZelkTimeoutQuequePtr g_instance;

class IceTimeoutTimer : public TimeoutTimer {
public:
    IceTimeoutTimer() : m_timer(new IceUtil::Timer()) {}

    void schedule(const IceUtil::TimerTaskPtr& task, int delayMs) override
    {
        m_timer->schedule(task, IceUtil::Time::milliSeconds(delayMs));
    }
    bool cancel(const IceUtil::TimerTaskPtr& task) override { return m_timer->cancel(task); }
    void destroy() override { m_timer->destroy(); }

private:
    IceUtil::TimerPtr m_timer;
};

} // namespace

// The owner is a plain pointer because the queue owns the window; a handle here would form a cycle
// and keep both alive.
class ZelkTimeoutQueque::Window : public CBaseWnd {
public:
    explicit Window(ZelkTimeoutQueque* owner) : m_owner(owner) {}

    win::LRESULT HandleMessage(win::UINT msg, win::WPARAM wParam, win::LPARAM lParam) override
    {
        if (msg == kTimeoutMessage)
            return m_owner->HandleMessage(msg, wParam, lParam);
        return CBaseWnd::HandleMessage(msg, wParam, lParam);
    }

private:
    ZelkTimeoutQueque* m_owner;
};

// ---- TimeoutTask ------------------------------------------------------------

TimeoutTask::TimeoutTask(const ZelkTimeoutQuequePtr& queue, const TimoutNotifyPtr& notify, int delayMs)
    : m_queue(queue), m_notify(notify), m_delayMs(delayMs)
{
}

void TimeoutTask::runTimerTask()
{
    {
        // This lock is released before CancelOwn takes the queue lock. Stop locks the other way
        // round, queue first and then the task in markDone, so holding both here could deadlock.
        IceUtil::Mutex::Lock lock(m_mutex);
        if (m_done)
            return;
    }
    if (!m_queue->CancelOwn(m_notify, this)) {
        markDone();
        return;
    }
    IceUtil::Mutex::Lock lock(m_mutex);
    if (!m_done)
        m_queue->Post(m_notify);
    m_done = true;
}

void TimeoutTask::markDone()
{
    IceUtil::Mutex::Lock lock(m_mutex);
    m_done = true;
}

// ---- ZelkTimeoutQueque --------------------------------------------------------

ZelkTimeoutQuequePtr ZelkTimeoutQueque::GetInstance()
{
    std::lock_guard<std::mutex> lock(g_instanceMutex);
    if (!g_instance)
        g_instance = new ZelkTimeoutQueque();
    return g_instance;
}

void ZelkTimeoutQueque::SetInstanceForTesting(const ZelkTimeoutQuequePtr& queue)
{
    std::lock_guard<std::mutex> lock(g_instanceMutex);
    g_instance = queue;
}

ZelkTimeoutQueque::ZelkTimeoutQueque(TimeoutTimerFactory factory)
    : m_factory(factory ? std::move(factory) : [] { return TimeoutTimerPtr(new IceTimeoutTimer()); }),
      m_window(new Window(this))
{
    m_window->Create(nullptr, nullptr, L"ZelkTimeoutQueque", win::WS_POPUP, win::WS_EX_CLIENTEDGE,
                     win::CW_USEDEFAULT, win::CW_USEDEFAULT, win::CW_USEDEFAULT, win::CW_USEDEFAULT, nullptr);
}

ZelkTimeoutQueque::~ZelkTimeoutQueque() = default;

win::HWND ZelkTimeoutQueque::GetHwnd() const
{
    return m_window->GetHwnd();
}

bool ZelkTimeoutQueque::Start()
{
    IceUtil::Mutex::Lock lock(m_mutex);
    // A second start keeps the running timer: a new one would orphan the
    // tasks scheduled on the first.
    if (!m_timer)
        m_timer = m_factory();
    return true;
}

bool ZelkTimeoutQueque::Stop()
{
    TimeoutTimerPtr timer;
    {
        IceUtil::Mutex::Lock lock(m_mutex);
        for (auto& entry : m_pending) {
            if (m_timer)
                m_timer->cancel(entry.second);
            entry.second->markDone();
        }
        m_pending.clear();
        timer = m_timer;
        m_timer = nullptr;
    }
    // Joining the timer thread under the queue lock would deadlock with a task
    // that is waiting for that lock.
    if (timer)
        timer->destroy();
    return true;
}

bool ZelkTimeoutQueque::Schedule(const TimoutNotifyPtr& notify, int delayMs)
{
    // Held until the entry is in the map: a task with a very short delay would otherwise find no
    // entry in CancelOwn and drop its time-out.
    IceUtil::Mutex::Lock lock(m_mutex);
    TimeoutTaskPtr task = new TimeoutTask(this, notify, delayMs);
    try {
        // Without a timer, before Start or after Stop, the null handle throws NullHandleException,
        // which lands in the catch below and gives false.
        m_timer->schedule(task, delayMs);
    } catch (const IceUtil::Exception& e) {
        LOG(ERROR) << "schedule timeoutTask failed! error:" << e.what();
        return false;
    }
    // An existing entry stays. With 5000 ms scheduled and then 1000 ms for the same notify, the
    // second task meets the first one's entry at 1000 and posts nothing, and the first still fires
    // at 5000.
    m_pending.insert(std::make_pair(notify, task));
    return true;
}

bool ZelkTimeoutQueque::Cancel(const TimoutNotifyPtr& notify)
{
    return CancelOwn(notify, nullptr);
}

bool ZelkTimeoutQueque::CancelOwn(const TimoutNotifyPtr& notify, const TimeoutTask* task)
{
    IceUtil::Mutex::Lock lock(m_mutex);
    auto it = m_pending.find(notify);
    if (it == m_pending.end() || (task && it->second.get() != task))
        return false;
    if (m_timer)
        m_timer->cancel(it->second);
    m_pending.erase(it);
    return true;
}

bool ZelkTimeoutQueque::Post(const TimoutNotifyPtr& notify)
{
    return win::PostOwned(GetHwnd(), kTimeoutMessage, 0, std::make_unique<TimoutNotifyPtr>(notify));
}

win::LRESULT ZelkTimeoutQueque::HandleMessage(win::UINT msg, win::WPARAM, win::LPARAM lParam)
{
    if (msg != kTimeoutMessage || !lParam)
        return 0;
    // Takes back the ownership given away in Post, so the heap handle is freed even when the
    // notify is no longer valid.
    std::unique_ptr<TimoutNotifyPtr> notify(reinterpret_cast<TimoutNotifyPtr*>(lParam));
    // Asked at delivery, since a notify withdrawn while its message waits in the window's queue is
    // no longer in m_pending for Cancel to find.
    if (*notify && (*notify)->isValid()) {
        (*notify)->timeoutNotify();
        (*notify)->setInvalid();
    }
    return 0;
}

} // namespace Zelk
