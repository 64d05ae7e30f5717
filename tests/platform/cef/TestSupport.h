#pragma once

#include <LogCapture.h>

#include <cef/BindJS.h>

#include <glog/logging.h>

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <string>
#include <vector>

namespace zelk_test {

// Virtual time for CBindJS: waits end when Advance() passes their deadline.
class ManualBindJSClock : public DuiLib::CBindJSClock {
public:
    bool WaitFor(unsigned ms, const std::function<bool()>& done) override
    {
        std::unique_lock<std::mutex> lock(m_mutex);
        m_lastWaitMs = ms;
        const uint64_t until = m_now + ms;
        ++m_entries;
        ++m_waiting;
        m_changed.notify_all();
        m_changed.wait(lock, [&] { return done() || m_now >= until; });
        --m_waiting;
        m_changed.notify_all();
        return done();
    }

    void Notify() override
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_changed.notify_all();
    }

    void Advance(unsigned ms)
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_now += ms;
        m_changed.notify_all();
    }

    // Blocks until someone waits on the clock (the worker has run dry).
    bool WaitUntilIdle()
    {
        std::unique_lock<std::mutex> lock(m_mutex);
        return m_changed.wait_for(lock, kGuard, [&] { return m_waiting > 0; });
    }

    // Lets one idle pause of length ms run out and waits until the worker has
    // dispatched what was pending and paused again.
    bool RunIdlePeriod(unsigned ms)
    {
        std::unique_lock<std::mutex> lock(m_mutex);
        if (!m_changed.wait_for(lock, kGuard, [&] { return m_waiting > 0; }))
            return false;
        const uint64_t entries = m_entries;
        m_now += ms;
        m_changed.notify_all();
        return m_changed.wait_for(lock, kGuard, [&] { return m_entries > entries && m_waiting > 0; });
    }

    unsigned LastWaitMs()
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        return m_lastWaitMs;
    }

private:
    // Only a failure takes this long; passing tests never reach it.
    static constexpr std::chrono::seconds kGuard{20};

    std::mutex m_mutex;
    std::condition_variable m_changed;
    uint64_t m_now = 0;
    uint64_t m_entries = 0;
    int m_waiting = 0;
    unsigned m_lastWaitMs = 0;
};

using ErrorLogCapture = zelktest::LogCapture;

} // namespace zelk_test
