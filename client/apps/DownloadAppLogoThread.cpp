/*
 * Spaces out logo requests across two threads. Callers push ids into a mutex-guarded queue; the
 * worker pops one, posts it to a window owned by the constructing thread, where the callback runs,
 * and then sleeps on the pace event. Stopping has to wake the worker from either of its waits.
 */
#include "apps/DownloadAppLogoThread.h"

#include "base/BaseWnd.h"

#include <win/Clock.h>

#include <utility>

namespace Zelk {

// Runs the requests on the thread that made the worker.
class DownloadAppLogoThread::Window : public CBaseWnd {
public:
    explicit Window(DownloadAppLogoThread* owner) : m_owner(owner) {}

    win::LRESULT HandleMessage(win::UINT msg, win::WPARAM wParam, win::LPARAM lParam) override
    {
        if (msg == kAppLogoRequestMsg) {
            if (m_owner->m_request)
                m_owner->m_request(static_cast<int>(wParam));
            return 0;
        }
        return CBaseWnd::HandleMessage(msg, wParam, lParam);
    }

private:
    DownloadAppLogoThread* m_owner;
};

DownloadAppLogoThread::DownloadAppLogoThread(std::function<void(int)> request)
    : m_request(std::move(request)), m_window(new Window(this))
{
    m_window->Create(nullptr, nullptr, L"DownloadAppLogoThread", win::WS_POPUP, 0, 0, 0, 0, 0, nullptr);
}

DownloadAppLogoThread::~DownloadAppLogoThread()
{
    // The thread must end before the window goes, because Run posts to the window's handle.
    Stop();
    m_window.reset();
}

bool DownloadAppLogoThread::Created() const
{
    return m_window->GetHwnd() != nullptr;
}

void DownloadAppLogoThread::Push(int appId)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    // Only waiting ids count as duplicates: with 7 and 9 queued another 7 is dropped, but once 7
    // is popped it can be queued again.
    for (int queued : m_queue)
        if (queued == appId)
            return;
    // The worker waits only after finding the queue empty, so just the first id needs a signal. It
    // cannot look before the lock is released, by which time the id is in.
    if (m_queue.empty())
        m_wake.Set();
    m_queue.push_back(appId);
}

int DownloadAppLogoThread::WaitPopRequest()
{
    for (;;) {
        {
            std::lock_guard<std::mutex> lock(m_mutex);
            if (!m_queue.empty()) {
                const int appId = m_queue.front();
                m_queue.pop_front();
                return appId;
            }
        }
        // Waits with the mutex released so that Push can get in, then checks the queue again,
        // since a signal may be left from an id already popped.
        m_wake.Wait(win::INFINITE);
    }
}

void DownloadAppLogoThread::Run()
{
    while (!m_quit) {
        const int appId = WaitPopRequest();
        if (m_quit)
            break;
        win::PostMessage(m_window->GetHwnd(), kAppLogoRequestMsg, static_cast<win::WPARAM>(appId), 0);
        if (m_quit)
            break;
        // The pace goes through the process time source, so that a test can
        // move it on; Stop signals the event at once.
        std::shared_ptr<win::Event> event = m_pace;
        const std::uint64_t pace = win::Schedule(kAppLogoPaceMs, [event] { event->Set(); });
        m_pace->Wait(win::INFINITE);
        // Drops the timer when Stop ended the wait early.
        win::CancelScheduled(pace);
    }
}

void DownloadAppLogoThread::Stop()
{
    // Set before both wake-ups, so a woken worker sees it and leaves; the 0 pushed below merely
    // ends a wait on an empty queue and is not posted.
    m_quit = true;
    m_pace->Set();
    Push(0);
    CThread::Stop(win::INFINITE);
}

} // namespace Zelk
