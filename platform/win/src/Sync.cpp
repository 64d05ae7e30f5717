/*
 * Gives Windows-style events, sleeping and yielding on top of the standard library. An event is a
 * flag under a mutex: Set raises it and wakes waiters, and Wait blocks until it is up or the time
 * runs out.
 */
#include <win/Sync.h>

#include <chrono>
#include <thread>

namespace win {

Event::Event(bool manualReset, bool initialState)
    : m_manualReset(manualReset), m_signalled(initialState)
{
}

void Event::Set()
{
    std::lock_guard<std::mutex> lock(m_mutex);
    m_signalled = true;
    if (m_manualReset)
        m_cv.notify_all();
    else
        m_cv.notify_one();
}

void Event::Reset()
{
    std::lock_guard<std::mutex> lock(m_mutex);
    m_signalled = false;
}

bool Event::Wait(DWORD ms)
{
    std::unique_lock<std::mutex> lock(m_mutex);
    const auto ready = [this] { return m_signalled; };
    if (ms == INFINITE)
        m_cv.wait(lock, ready);
    else if (!m_cv.wait_for(lock, std::chrono::milliseconds(ms), ready))
        return false;
    // Cleared under the same lock, so one waiter alone consumes an auto-reset signal.
    if (!m_manualReset)
        m_signalled = false;
    return true;
}

void Sleep(DWORD ms)
{
    if (ms == 0)
        std::this_thread::yield();
    else
        std::this_thread::sleep_for(std::chrono::milliseconds(ms));
}

void SwitchToThread()
{
    std::this_thread::yield();
}

} // namespace win
