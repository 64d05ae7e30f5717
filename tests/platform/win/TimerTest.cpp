/*
 * Checks window timers, scheduled closures and the tick count, first in virtual time and then
 * against the system clock. In virtual time a test advances the clock, which queues the expiries,
 * and then pumps messages so that the window procedure sees them and the recorder notes them. The
 * system-time tests use periods of a few milliseconds and wait on a condition with a generous
 * limit.
 */
#include "WinTestSupport.h"

#include <EventWait.h>

#include <win/Clock.h>
#include <win/MessageWindow.h>
#include <win/testing/VirtualTime.h>

#include <gtest/gtest.h>

#include <atomic>
#include <thread>

using namespace wintest;

namespace {

// Lists the ids in the order in which the window handled the expiries, so tests can compare both
// count and sequence.
std::vector<win::WPARAM> TimerIds(Recorder& recorder)
{
    std::vector<win::WPARAM> ids;
    for (const auto& s : recorder.All()) {
        if (s.msg == win::WM_TIMER)
            ids.push_back(s.wParam);
    }
    return ids;
}

class WindowTimer : public ::testing::Test {
protected:
    void SetUp() override { hwnd = CreateRecordingWindow(&recorder); }
    void TearDown() override { win::DestroyWindow(hwnd); }

    // Advancing alone leaves WM_TIMER in the queue; the pump is what runs the window procedure.
    void AdvanceAndPump(std::uint64_t ms)
    {
        time.Advance(ms);
        Pump();
    }

    // Constructed before SetUp creates the window and destroyed after TearDown, so the window
    // lives wholly in virtual time.
    win::testing::VirtualTime time;
    Recorder recorder;
    win::HWND hwnd = nullptr;
};

TEST_F(WindowTimer, FiresThroughTheProcedureWhenVirtualTimeReachesIt)
{
    ASSERT_EQ(win::SetTimer(hwnd, 1, 299995), 1u);
    AdvanceAndPump(299994);
    EXPECT_TRUE(TimerIds(recorder).empty());
    AdvanceAndPump(1);
    EXPECT_EQ(TimerIds(recorder), (std::vector<win::WPARAM>{1}));
    // Repeating until killed.
    AdvanceAndPump(299995 * 2);
    // The first expiry came at 299995, and two more periods bring those at 599990 and 899985.
    EXPECT_EQ(TimerIds(recorder).size(), 3u);
    EXPECT_TRUE(recorder.All().back().onUiThread);
}

TEST_F(WindowTimer, RearmingAnIdReplacesItsPeriod)
{
    win::SetTimer(hwnd, 5577, 1500);
    AdvanceAndPump(1000);
    win::SetTimer(hwnd, 5577, 1500);
    AdvanceAndPump(1000);
    // At 2000 ms the first arming, due at 1500, would have fired. The second was made at 1000 and
    // is due at 2500.
    EXPECT_TRUE(TimerIds(recorder).empty()) << "the first arming must be gone";
    AdvanceAndPump(500);
    EXPECT_EQ(TimerIds(recorder), (std::vector<win::WPARAM>{5577}));
}

TEST_F(WindowTimer, KillStopsItAndDropsAnExpiryAlreadyQueued)
{
    win::SetTimer(hwnd, 5559, 5000);
    time.Advance(5000); // WM_TIMER queued, not yet handled
    EXPECT_TRUE(win::KillTimer(hwnd, 5559));
    // This pump would deliver the expiry queued above if the kill had left it there.
    Pump();
    AdvanceAndPump(20000);
    EXPECT_TRUE(TimerIds(recorder).empty());
    EXPECT_FALSE(win::KillTimer(hwnd, 5559));
    EXPECT_FALSE(win::KillTimer(hwnd, 42));
}

TEST_F(WindowTimer, OneShotPatternKillsInsideTheHandler)
{
    // The recorder notes the message before it calls the hook, so the expiry that kills the timer
    // is still counted. Returning false lets default processing follow.
    recorder.hook = [](win::HWND h, win::UINT msg, win::WPARAM id, win::LPARAM, win::LRESULT* r) {
        if (msg == win::WM_TIMER && id == 5569)
            win::KillTimer(h, id);
        return false;
    };
    win::SetTimer(hwnd, 5569, 100);
    AdvanceAndPump(1000);
    // Ten periods passed before the pump, yet nothing more may arrive once the first handler has
    // killed the timer.
    EXPECT_EQ(TimerIds(recorder), (std::vector<win::WPARAM>{5569}));
}

TEST_F(WindowTimer, TimersInterleaveInTimeOrderAndCanBeArmedFromOtherThreads)
{
    std::thread([this] {
        win::SetTimer(hwnd, 2, 300);
        win::SetTimer(hwnd, 1, 200);
    }).join();
    AdvanceAndPump(600);
    // Timer 1 is due at 200, 400 and 600, timer 2 at 300 and 600. Where both fall on 600, timer 2
    // is expected first.
    EXPECT_EQ(TimerIds(recorder), (std::vector<win::WPARAM>{1, 2, 1, 2, 1}));
}

TEST_F(WindowTimer, DestroyingTheWindowKillsItsTimers)
{
    win::SetTimer(hwnd, 1, 15000);
    EXPECT_TRUE(time.IsTimerArmed(hwnd, 1));
    win::DestroyWindow(hwnd);
    EXPECT_FALSE(time.IsTimerArmed(hwnd, 1));
    // Arming a timer on a destroyed window fails, which shows as an id of 0.
    EXPECT_EQ(win::SetTimer(hwnd, 1, 15000), 0u);
}

TEST(VirtualTime, TickCountAndScheduledClosuresFollowVirtualTime)
{
    win::testing::VirtualTime time;
    const std::uint64_t start = win::GetTickCount64();
    std::vector<int> order;
    win::Schedule(300, [&] {
        order.push_back(3);
        // The clock must read the closure's own due time while it runs.
        EXPECT_EQ(win::GetTickCount64(), start + 300);
    });
    win::Schedule(100, [&] { order.push_back(1); });
    const auto cancelled = win::Schedule(200, [&] { order.push_back(2); });
    EXPECT_TRUE(win::CancelScheduled(cancelled));
    EXPECT_FALSE(win::CancelScheduled(cancelled));
    time.Advance(250);
    // The cancelled closure was due at 200 and would have run by now.
    EXPECT_EQ(order, (std::vector<int>{1}));
    EXPECT_EQ(win::GetTickCount64(), start + 250);
    time.Advance(50);
    EXPECT_EQ(order, (std::vector<int>{1, 3}));
}

// The system source with real (short) periods: only these tests wait for real
// time, for a few milliseconds.
TEST(SystemTime, WindowTimerAndScheduledClosureRunForReal)
{
    Recorder recorder;
    win::HWND hwnd = CreateRecordingWindow(&recorder);
    win::SetTimer(hwnd, 7, 5);
    EXPECT_TRUE(zelktest::WaitUntil([&] { return TimerIds(recorder).size() >= 2; }, 10000));
    win::KillTimer(hwnd, 7);
    win::DestroyWindow(hwnd);

    std::atomic<bool> ran{false};
    // Starts as true, so the final check passes only if the closure really stored its answer. That
    // store comes before ran is set, so whoever sees ran also sees it.
    std::atomic<bool> onUi{true};
    win::Schedule(5, [&] {
        onUi = win::IsUiThread();
        ran = true;
    });
    EXPECT_TRUE(zelktest::WaitUntil([&] { return ran.load(); }, 10000));
    EXPECT_FALSE(onUi);

    const std::uint64_t a = win::GetTickCount64();
    const std::uint64_t b = win::GetTickCount64();
    // Both reads may fall into the same millisecond, so equal values are fine.
    EXPECT_LE(a, b);
}

TEST(SystemTime, TimerArmedFromAnotherThreadFiresOnTheOwnerThread)
{
    Recorder recorder;
    win::HWND hwnd = CreateRecordingWindow(&recorder);
    std::thread([hwnd] { win::SetTimer(hwnd, 9, 5); }).join();
    EXPECT_TRUE(zelktest::WaitUntil([&] { return !TimerIds(recorder).empty(); }, 10000));
    std::thread([hwnd] { win::KillTimer(hwnd, 9); }).join();
    EXPECT_TRUE(recorder.All().back().onUiThread);
    win::DestroyWindow(hwnd);
}

// A kill from another thread reaches the owner thread later than a new arming
// made on the owner thread itself: the timer keeps the arming made last.
TEST(SystemTime, ATimerRearmedAfterAKillFromAnotherThreadStillFires)
{
    Recorder recorder;
    win::HWND hwnd = CreateRecordingWindow(&recorder);
    // An hour is far beyond the wait below, so an expiry seen there can only come from the second
    // arming.
    win::SetTimer(hwnd, 11, 3600 * 1000);
    std::thread([hwnd] { EXPECT_TRUE(win::KillTimer(hwnd, 11)); }).join();
    win::SetTimer(hwnd, 11, 5);
    EXPECT_TRUE(zelktest::WaitUntil([&] { return !TimerIds(recorder).empty(); }, 10000));
    win::DestroyWindow(hwnd);
}

} // namespace
