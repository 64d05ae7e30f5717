/*
 * Runs the watchdog of one transfer on a hidden window's timer. StartTimer or Touch arms it and
 * stamps lastActive; each tick compares that stamp with the time limit, and once the silence is
 * long enough the timer stops and OnTimeout passes the task's key to the process-wide sink. The
 * flag, stamp and limit are atomics, as other threads touch them between ticks.
 */
#include "TransferTask.h"

#include <win/Clock.h>
#include <win/MessageWindow.h>

#include <mutex>

namespace Zelk {

namespace {

std::mutex g_sinkMutex;
// Callers hold g_sinkMutex while they use the returned reference.
std::function<void(int32_t)>& Sink()
{
    static std::function<void(int32_t)> sink;
    return sink;
}

} // namespace

TransferTask::TransferTask() : lastActive(win::GetTickCount64())
{
    Create(nullptr, nullptr, L"TransferTask", win::WS_POPUP, win::WS_EX_CLIENTEDGE, win::CW_USEDEFAULT,
           win::CW_USEDEFAULT, win::CW_USEDEFAULT, win::CW_USEDEFAULT, nullptr);
}

TransferTask::~TransferTask()
{
    IceUtil::Mutex::Lock lock(mutex);
    const win::HWND hwnd = GetHwnd();
    if (hwnd && !stopped)
        win::KillTimer(hwnd, kWatchdogTimer);
    // The base destroys the window.
}

// The lock is released again on return, so this waits for a holder to finish and protects nothing
// after it. A thread that already holds mutex must pass sync as false, since the mutex is not
// recursive.
void TransferTask::WaitForLock()
{
    IceUtil::Mutex::Lock lock(mutex);
}

void TransferTask::StartTimer(bool sync)
{
    if (sync)
        WaitForLock();
    // Stamped before stopped is cleared, so a tick that sees the task running does not measure
    // from an older run.
    lastActive = win::GetTickCount64();
    stopped = false;
    if (const win::HWND hwnd = GetHwnd())
        win::SetTimer(hwnd, kWatchdogTimer, kWatchdogPeriodMs);
}

void TransferTask::StopTimer(bool sync)
{
    if (sync)
        WaitForLock();
    stopped = true;
    if (const win::HWND hwnd = GetHwnd())
        win::KillTimer(hwnd, kWatchdogTimer);
}

void TransferTask::Touch(bool sync)
{
    if (sync)
        WaitForLock();
    // A timer already running is left alone; only the stamp moves.
    if (stopped) {
        if (const win::HWND hwnd = GetHwnd())
            win::SetTimer(hwnd, kWatchdogTimer, kWatchdogPeriodMs);
    }
    stopped = false;
    lastActive = win::GetTickCount64();
}

void TransferTask::SetTimeout(const int32_t& seconds)
{
    timeLimit = seconds;
    Touch(true);
}

void TransferTask::OnTimeout()
{
    std::function<void(int32_t)> sink;
    {
        // Copied out so the lock is free during the call: the sink takes the facade's instance
        // lock, and the facade takes this one while holding that, so keeping it could deadlock.
        std::lock_guard<std::mutex> lock(g_sinkMutex);
        sink = Sink();
    }
    if (sink)
        sink(info.tid);
}

void TransferTask::SetTimeoutSink(std::function<void(int32_t tid)> sink)
{
    std::lock_guard<std::mutex> lock(g_sinkMutex);
    Sink() = std::move(sink);
}

win::LRESULT TransferTask::HandleMessage(win::UINT msg, win::WPARAM wParam, win::LPARAM lParam)
{
    if (msg != win::WM_TIMER)
        return CBaseWnd::HandleMessage(msg, wParam, lParam);
    if (wParam != kWatchdogTimer)
        return 0;
    if (!stopped) {
        const uint64_t silentSeconds = (win::GetTickCount64() - lastActive) / 1000;
        const int32_t limit = timeLimit;
        // Silence is checked only at ticks, 15 s apart. With a limit of 30, a touch 1 s after a
        // tick gives 14 s, 29 s, then 44 s, and only the last reports. A limit of zero or less
        // reports at the first tick.
        if (silentSeconds >= static_cast<uint64_t>(limit > 0 ? limit : 0)) {
            // Stopped before the report, so the report comes once.
            StopTimer(false);
            OnTimeout();
        }
    }
    return 0;
}

} // namespace Zelk
