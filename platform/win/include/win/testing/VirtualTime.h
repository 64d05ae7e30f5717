// A time source for tests: time stands still until Advance.
//
// Constructing it installs it; destroying it restores the previous source.
// Advance fires, in time order, every window timer and scheduled closure that
// falls due: window timers are queued as WM_TIMER (process events afterwards to
// run the handlers), closures run on the calling thread.
#pragma once

#include <win/Clock.h>

#include <algorithm>
#include <map>
#include <mutex>
#include <utility>
#include <vector>

namespace win {
namespace testing {

// Keeps a simulated clock and two maps of pending work: window timers by window and id, and
// one-shot closures by their own id. Arming and scheduling only record a due time reckoned from
// m_now; nothing fires until Advance moves the clock from one due event to the next. One sequence
// counter serves both maps, so events due in the same millisecond still have a fixed order. The
// mutex guards this state and is released while an event is handed out.
class VirtualTime : public TimeSource {
public:
    explicit VirtualTime(std::uint64_t startMs = 1000000) : m_now(startMs)
    {
        m_previous = SetTimeSource(this);
    }
    // Each instance puts back the source it found, so nested instances must be destroyed in
    // reverse order of construction.
    ~VirtualTime() override { SetTimeSource(m_previous); }
    VirtualTime(const VirtualTime&) = delete;
    VirtualTime& operator=(const VirtualTime&) = delete;

    std::uint64_t NowMs() override
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        return m_now;
    }

    void ArmWindowTimer(HWND hwnd, UINT_PTR id, UINT ms) override
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        // At least 1 ms: with a period of 0 the due time would never pass the target and Advance
        // would loop forever.
        const UINT period = std::max<UINT>(ms, 1);
        m_timers[{hwnd, id}] = Timer{m_now + period, period, m_sequence++};
    }

    void KillWindowTimer(HWND hwnd, UINT_PTR id) override
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_timers.erase({hwnd, id});
    }

    std::uint64_t Schedule(std::uint32_t ms, std::function<void()> closure) override
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        const std::uint64_t id = m_nextClosureId++;
        m_closures[id] = Closure{m_now + ms, m_sequence++, std::move(closure)};
        return id;
    }

    bool Cancel(std::uint64_t id) override
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        return m_closures.erase(id) > 0;
    }

    bool IsTimerArmed(HWND hwnd, UINT_PTR id)
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        return m_timers.count({hwnd, id}) > 0;
    }

    void Advance(std::uint64_t ms)
    {
        std::unique_lock<std::mutex> lock(m_mutex);
        const std::uint64_t target = m_now + ms;
        for (;;) {
            // The earliest due event; ties go to whichever was armed first.
            auto timer = m_timers.end();
            for (auto it = m_timers.begin(); it != m_timers.end(); ++it) {
                if (it->second.due <= target &&
                    (timer == m_timers.end() || Earlier(it->second, timer->second)))
                    timer = it;
            }
            auto closure = m_closures.end();
            for (auto it = m_closures.begin(); it != m_closures.end(); ++it) {
                if (it->second.due <= target &&
                    (closure == m_closures.end() || Earlier(it->second, closure->second)))
                    closure = it;
            }
            if (timer == m_timers.end() && closure == m_closures.end())
                break;
            if (timer != m_timers.end() &&
                (closure == m_closures.end() || Earlier(timer->second, closure->second))) {
                const auto key = timer->first;
                m_now = timer->second.due;
                // The timer stays armed and steps from its due time, not from the target: a 100 ms
                // timer under Advance(250) is delivered at 100 and 200, then waits for 300.
                timer->second.due += timer->second.period;
                timer->second.sequence = m_sequence++;
                // DeliverWindowTimer runs without the lock, and the timer may be killed meanwhile;
                // hence the key copied above instead of the iterator.
                lock.unlock();
                DeliverWindowTimer(key.first, key.second);
                lock.lock();
            } else {
                m_now = closure->second.due;
                auto fn = std::move(closure->second.fn);
                // Erased before it runs, so a closure cancelling its own id gets false.
                m_closures.erase(closure);
                // The mutex is not recursive, and a closure may call Schedule or NowMs. With m_now
                // at its due time, a closure run at 30 that schedules 50 more is due at 80, still
                // inside an Advance(100).
                lock.unlock();
                fn();
                lock.lock();
            }
        }
        m_now = target;
    }

private:
    struct Timer {
        std::uint64_t due;
        UINT period;
        std::uint64_t sequence;
    };
    struct Closure {
        std::uint64_t due;
        std::uint64_t sequence;
        std::function<void()> fn;
    };
    template <class A, class B>
    static bool Earlier(const A& a, const B& b)
    {
        return a.due != b.due ? a.due < b.due : a.sequence < b.sequence;
    }

    std::mutex m_mutex;
    TimeSource* m_previous = nullptr;
    std::uint64_t m_now;
    std::uint64_t m_sequence = 0;
    // Starts at 1 because Schedule promises a non-zero id.
    std::uint64_t m_nextClosureId = 1;
    std::map<std::pair<HWND, UINT_PTR>, Timer> m_timers;
    std::map<std::uint64_t, Closure> m_closures;
};

} // namespace testing
} // namespace win
