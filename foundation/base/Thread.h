// A worker thread running a virtual body.
//
// The base class has no stop flag: a worker keeps its own run flag, tests it
// between short waits in Run, clears it, then calls Stop. Stop never kills the
// thread; one that outlives the time-out keeps running on its own.
#pragma once

#include <win/WinTypes.h>

#include <cstdint>
#include <memory>

namespace Zelk {

class CThread {
public:
    CThread();
    // Neither stops the thread nor waits for it: owners call Stop first.
    virtual ~CThread();
    CThread(const CThread&) = delete;
    CThread& operator=(const CThread&) = delete;

    // Creates the thread unless one is held already; true when one is held
    // afterwards (a second Start creates no second thread).
    bool Start();
    // Takes the handle atomically (so among concurrent callers exactly one
    // waits), waits for the thread to end for at most timeoutMs (INFINITE: no
    // limit) and lets go of it either way. Returns at once when no thread is
    // held, and when called from the thread itself.
    void Stop(win::DWORD timeoutMs);

    // The system's identifier of the last thread started; 0 before any.
    std::uint32_t GetThreadId() const;

protected:
    virtual void Run() = 0;

private:
    struct State;
    std::shared_ptr<State> m_state;
    std::uint32_t m_threadId = 0;
};

} // namespace Zelk
