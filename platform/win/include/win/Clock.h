// Monotonic time and the time source behind window timers.
//
// Everything that waits for time in the client (window timers, scheduled
// closures, tick-count comparisons) goes through the current TimeSource, so
// tests install win::testing::VirtualTime and advance time instead of sleeping.
#pragma once

#include <win/WinTypes.h>

#include <cstdint>
#include <functional>

namespace win {

// Milliseconds from an arbitrary start, never going back. Replaces clock(),
// which counts processor time on Linux.
std::uint64_t GetTickCount64();

class TimeSource {
public:
    virtual ~TimeSource() = default;
    virtual std::uint64_t NowMs() = 0;
    // Arm (or re-arm) a repeating window timer; on expiry call DeliverWindowTimer.
    virtual void ArmWindowTimer(HWND hwnd, UINT_PTR id, UINT ms) = 0;
    virtual void KillWindowTimer(HWND hwnd, UINT_PTR id) = 0;
    // Run closure once after ms, on a thread of the source's choosing (never a
    // window's thread by promise: closures post to windows when they need one).
    // Returns a non-zero id.
    virtual std::uint64_t Schedule(std::uint32_t ms, std::function<void()> closure) = 0;
    virtual bool Cancel(std::uint64_t id) = 0;
};

// Installs a source (null = the system one) and returns the previous one.
// Timers armed before the switch stay with the source that armed them.
TimeSource* SetTimeSource(TimeSource* source);
TimeSource& CurrentTimeSource();

// For time sources: queue WM_TIMER for an armed timer. A timer that has been
// killed or re-armed by the time the message is handled is skipped.
void DeliverWindowTimer(HWND hwnd, UINT_PTR id);

// Runs closure once after ms through the current source.
std::uint64_t Schedule(std::uint32_t ms, std::function<void()> closure);
bool CancelScheduled(std::uint64_t id);

} // namespace win
