// Fetches app logos one at a time: a queue of app ids (no id twice), drained
// by a worker thread that hands each id to the user-interface thread and
// then waits out the pace before the next one.
#pragma once

#include "base/Thread.h"

#include <win/Sync.h>
#include <win/WinTypes.h>

#include <atomic>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>

namespace Zelk {

// At most one logo request starts within this time.
constexpr win::DWORD kAppLogoPaceMs = 500;
// The message that carries an id to the worker's window.
constexpr win::UINT kAppLogoRequestMsg = 2024;

class DownloadAppLogoThread : public CThread {
public:
    // request runs on the thread that creates the worker (its window lives
    // there), once per popped id.
    explicit DownloadAppLogoThread(std::function<void(int)> request);
    // Stops and waits when still running.
    ~DownloadAppLogoThread() override;

    // False when the worker's window could not be made.
    bool Created() const;
    // Queues an id unless it is queued already.
    void Push(int appId);
    // Ends the loop at its next wait; ids still queued are dropped. Waits for
    // the thread.
    void Stop();

protected:
    void Run() override;

private:
    class Window;

    int WaitPopRequest();

    std::function<void(int)> m_request;
    std::mutex m_mutex;
    std::deque<int> m_queue;
    std::atomic<bool> m_quit{false};
    win::Event m_wake;
    // Shared with the pace closure, which may outlive a stopped worker.
    std::shared_ptr<win::Event> m_pace = std::make_shared<win::Event>();
    std::unique_ptr<Window> m_window;
};

} // namespace Zelk
