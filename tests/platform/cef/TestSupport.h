#pragma once

#include <LogCapture.h>

#include <cef/BindJS.h>

#include <glog/logging.h>

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <set>
#include <string>
#include <vector>

namespace zelk_test {

// Virtual time for CBindJS: waits end when Advance() passes their deadline.
class ManualBindJSClock : public DuiLib::CBindJSClock {
public:
    bool WaitFor(unsigned ms, const std::function<bool()>& done) override
    {
        std::unique_lock<std::mutex> lock(m_mutex);
        const uint64_t until = m_now + ms;
        ++m_entries;
        const auto length = m_lengths.insert(ms);
        const auto deadline = m_deadlines.insert(until);
        m_changed.notify_all();
        m_changed.wait(lock, [&] { return done() || m_now >= until; });
        const bool ended = done();
        if (!ended)
            ++m_expired;
        m_lengths.erase(length);
        m_deadlines.erase(deadline);
        m_changed.notify_all();
        return ended;
    }

    void Notify() override
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_changed.notify_all();
    }

    // Moves time on and returns once every wait that this ended has left.
    bool Advance(unsigned ms)
    {
        std::unique_lock<std::mutex> lock(m_mutex);
        m_now += ms;
        m_changed.notify_all();
        return m_changed.wait_for(lock, kGuard,
                                  [&] { return m_deadlines.empty() || *m_deadlines.begin() > m_now; });
    }

    // Blocks until someone waits on the clock (the worker has run dry).
    bool WaitUntilIdle()
    {
        std::unique_lock<std::mutex> lock(m_mutex);
        return m_changed.wait_for(lock, kGuard, [&] { return !m_lengths.empty(); });
    }

    // Waits until someone waits ms (the worker gathering the calls that came),
    // then lets that pause run out.
    bool EndPause(unsigned ms)
    {
        {
            std::unique_lock<std::mutex> lock(m_mutex);
            if (!m_changed.wait_for(lock, kGuard, [&] { return m_lengths.count(ms) > 0; }))
                return false;
        }
        return Advance(ms);
    }

    // Lets the gathering pause of length ms run out and waits until the
    // worker has dispatched what was pending and waits again.
    bool RunIdlePeriod(unsigned ms)
    {
        std::unique_lock<std::mutex> lock(m_mutex);
        if (!m_changed.wait_for(lock, kGuard, [&] { return m_lengths.count(ms) > 0; }))
            return false;
        const uint64_t entries = m_entries;
        m_now += ms;
        m_changed.notify_all();
        return m_changed.wait_for(lock, kGuard, [&] { return m_entries > entries && !m_lengths.empty(); });
    }

    // Waits that ended because their time ran out, not because what they
    // waited for happened.
    uint64_t ExpiredWaits()
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        return m_expired;
    }

private:
    // Only a failure takes this long; passing tests never reach it.
    static constexpr std::chrono::seconds kGuard{20};

    std::mutex m_mutex;
    std::condition_variable m_changed;
    uint64_t m_now = 0;
    uint64_t m_entries = 0;
    uint64_t m_expired = 0;
    std::multiset<unsigned> m_lengths;
    std::multiset<uint64_t> m_deadlines;
};

using ErrorLogCapture = zelktest::LogCapture;

} // namespace zelk_test
