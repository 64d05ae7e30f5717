/*
 * Answers time queries and delayed closures through the installed TimeSource, or through the
 * system source while none is set. The system source's closures run one after another on a single
 * lazily started thread, which sleeps until the earliest entry of an ordered queue is due. One
 * mutex guards the queue, the id counter and the stop flag; the condition variable wakes the
 * thread for new work or for the end.
 */
#include <win/Clock.h>

#include "Internal.h"

#include <atomic>
#include <condition_variable>
#include <exception>
#include <map>
#include <mutex>
#include <thread>

#include <QtDebug>

namespace win {

namespace {

std::atomic<TimeSource*> g_source{nullptr};

// One thread serves every closure scheduled on the system source; closures
// are expected to be short (they usually post to a window).
class TimerThread {
public:
    ~TimerThread()
    {
        {
            // The lock is released before the join, because Loop needs it to see the flag and
            // leave. Closures still queued are dropped; one already running is waited for.
            std::lock_guard<std::mutex> lock(m_mutex);
            m_stopping = true;
            m_cv.notify_all();
        }
        if (m_thread.joinable())
            m_thread.join();
    }

    std::uint64_t Schedule(std::uint32_t ms, std::function<void()> closure)
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        if (!m_thread.joinable())
            m_thread = std::thread([this] { Loop(); });
        const std::uint64_t id = m_nextId++;
        const auto due = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
        m_queue.emplace(Key{due, id}, std::move(closure));
        // The new entry may be due before the one being waited for, so the thread has to look at
        // the front again.
        m_cv.notify_all();
        return id;
    }

    // Searches by id, since the map is ordered by due time. False also covers a closure already
    // taken out to run; that one is not waited for.
    bool Cancel(std::uint64_t id)
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        for (auto it = m_queue.begin(); it != m_queue.end(); ++it) {
            if (it->first.id == id) {
                m_queue.erase(it);
                return true;
            }
        }
        return false;
    }

private:
    struct Key {
        std::chrono::steady_clock::time_point due;
        std::uint64_t id;
        bool operator<(const Key& other) const
        {
            // Equal due times run in scheduling order. At 1000 ms, delays of 50 (id 1) and 20 (id
            // 2) give keys 1050 and 1020, so id 2 runs first.
            return due != other.due ? due < other.due : id < other.id;
        }
    };

    void Loop()
    {
        std::unique_lock<std::mutex> lock(m_mutex);
        while (!m_stopping) {
            if (m_queue.empty()) {
                m_cv.wait(lock);
                continue;
            }
            auto first = m_queue.begin();
            // A copy: the wait reads the time again after it wakes, when a
            // Cancel may have taken the entry away.
            const auto due = first->first.due;
            if (due > std::chrono::steady_clock::now()) {
                m_cv.wait_until(lock, due);
                continue;
            }
            auto fn = std::move(first->second);
            m_queue.erase(first);
            // Run unlocked, so that the closure may itself call Schedule or Cancel without
            // deadlock.
            lock.unlock();
            try {
                fn();
            } catch (const std::exception& e) {
                qWarning("win: scheduled closure threw: %s", e.what());
            } catch (...) {
                qWarning("win: scheduled closure threw");
            }
            lock.lock();
        }
    }

    std::mutex m_mutex;
    std::condition_variable m_cv;
    std::map<Key, std::function<void()>> m_queue;
    std::uint64_t m_nextId = 1;
    bool m_stopping = false;
    std::thread m_thread;
};

TimerThread& SharedTimerThread()
{
    static TimerThread thread;
    return thread;
}

} // namespace

namespace detail {

std::uint64_t ScheduleOnTimerThread(std::uint32_t ms, std::function<void()> closure)
{
    return SharedTimerThread().Schedule(ms, std::move(closure));
}

bool CancelOnTimerThread(std::uint64_t id)
{
    return SharedTimerThread().Cancel(id);
}

} // namespace detail

// The source is not owned and must outlive its time as the current one; null returns to the system
// source.
TimeSource* SetTimeSource(TimeSource* source)
{
    TimeSource* previous = g_source.exchange(source);
    return previous ? previous : &detail::SystemSource();
}

TimeSource& CurrentTimeSource()
{
    TimeSource* source = g_source.load();
    return source ? *source : detail::SystemSource();
}

std::uint64_t GetTickCount64()
{
    return CurrentTimeSource().NowMs();
}

std::uint64_t Schedule(std::uint32_t ms, std::function<void()> closure)
{
    return CurrentTimeSource().Schedule(ms, std::move(closure));
}

bool CancelScheduled(std::uint64_t id)
{
    return CurrentTimeSource().Cancel(id);
}

} // namespace win
