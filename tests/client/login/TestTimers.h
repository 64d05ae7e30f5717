// Timers for the time-out queue that tests drive instead of waiting.
#pragma once

#include "ZelkTimeoutHelper.h"

#include <IceUtil/Exception.h>
#include <win/Clock.h>

#include <map>
#include <mutex>
#include <vector>

namespace ZelkTest {

// Keeps every scheduled task; the test runs them when it likes. cancel never
// stops a task, as with a timer that already started it.
class ManualTimer : public Zelk::TimeoutTimer {
public:
    void schedule(const IceUtil::TimerTaskPtr& task, int delayMs) override
    {
        if (destroyed)
            throw IceUtil::IllegalArgumentException(__FILE__, __LINE__, "timer destroyed");
        tasks.push_back(task);
        delays.push_back(delayMs);
    }
    bool cancel(const IceUtil::TimerTaskPtr&) override
    {
        ++cancels;
        return false;
    }
    void destroy() override { destroyed = true; }

    std::vector<IceUtil::TimerTaskPtr> tasks;
    std::vector<int> delays;
    int cancels = 0;
    bool destroyed = false;
};
typedef IceUtil::Handle<ManualTimer> ManualTimerPtr;

// Runs each task through the current win::TimeSource, so a test's VirtualTime
// decides when a reply time-out runs out.
class TimeSourceTimer : public Zelk::TimeoutTimer {
public:
    void schedule(const IceUtil::TimerTaskPtr& task, int delayMs) override
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        const std::uint64_t id = win::Schedule(static_cast<std::uint32_t>(delayMs), [this, task] {
            {
                std::lock_guard<std::mutex> lock(m_mutex);
                m_ids.erase(task.get());
            }
            task->runTimerTask();
        });
        m_ids[task.get()] = id;
    }
    bool cancel(const IceUtil::TimerTaskPtr& task) override
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        auto it = m_ids.find(task.get());
        if (it == m_ids.end())
            return false;
        const bool cancelled = win::CancelScheduled(it->second);
        m_ids.erase(it);
        return cancelled;
    }
    void destroy() override
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        for (auto& entry : m_ids)
            win::CancelScheduled(entry.second);
        m_ids.clear();
    }

private:
    std::mutex m_mutex;
    std::map<IceUtil::TimerTask*, std::uint64_t> m_ids;
};

} // namespace ZelkTest
