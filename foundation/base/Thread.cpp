/*
 * Runs a virtual body on a std::thread whose mutex, condition variable and flags sit in a heap
 * block shared by the object and the running lambda. Start publishes that block in m_state only
 * after the new thread has reported its identifier. Stop swaps the block out, waits for its ended
 * flag, then joins or detaches.
 */
#include "base/Thread.h"

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <system_error>
#include <thread>
#include <unistd.h>

namespace Zelk {

struct CThread::State {
    std::thread thread;
    std::mutex mutex;
    std::condition_variable cv;
    std::uint32_t tid = 0;
    bool ended = false;

    ~State()
    {
        // The last reference can belong to the thread itself (its object let go
        // of it without stopping it); a thread cannot join itself.
        if (thread.joinable())
            thread.detach();
    }
};

CThread::CThread() = default;

CThread::~CThread() = default;

bool CThread::Start()
{
    if (std::atomic_load(&m_state))
        return true;
    auto state = std::make_shared<State>();
    std::unique_lock<std::mutex> lock(state->mutex);
    try {
        // The captured copy of state keeps the mutex and condition variable alive after a
        // timed-out Stop has dropped its own reference.
        state->thread = std::thread([this, state] {
            {
                std::lock_guard<std::mutex> guard(state->mutex);
                state->tid = static_cast<std::uint32_t>(gettid());
                state->cv.notify_all();
            }
            // Runs without the mutex, which Start must regain to return and Stop to wait.
            Run();
            std::lock_guard<std::mutex> guard(state->mutex);
            state->ended = true;
            state->cv.notify_all();
        });
    } catch (const std::system_error&) {
        // m_state is still empty here, so a later Start can try again.
        return false;
    }
    // Like the system call, Start hands back the identifier of the new thread.
    state->cv.wait(lock, [&] { return state->tid != 0; });
    m_threadId = state->tid;
    lock.unlock();
    std::atomic_store(&m_state, state);
    return true;
}

void CThread::Stop(win::DWORD timeoutMs)
{
    std::shared_ptr<State> state = std::atomic_exchange(&m_state, std::shared_ptr<State>());
    if (!state)
        return;
    // Waiting here would never finish, since ended is set only after Run returns.
    if (state->thread.get_id() == std::this_thread::get_id()) {
        state->thread.detach();
        return;
    }
    bool ended;
    {
        std::unique_lock<std::mutex> lock(state->mutex);
        const auto done = [&] { return state->ended; };
        if (timeoutMs == win::INFINITE) {
            state->cv.wait(lock, done);
            ended = true;
        } else {
            ended = state->cv.wait_for(lock, std::chrono::milliseconds(timeoutMs), done);
        }
    }
    if (ended)
        state->thread.join();
    else
        state->thread.detach();
}

std::uint32_t CThread::GetThreadId() const
{
    return m_threadId;
}

} // namespace Zelk
