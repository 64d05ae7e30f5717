/*
 * Checks events and the critical section, using second threads where waking or exclusion between
 * threads matters.
 */
#include <win/Sync.h>

#include <gtest/gtest.h>

#include <atomic>
#include <thread>

namespace {

TEST(Event, AutoResetEventReleasesOneWaitPerSet)
{
    win::Event event;
    EXPECT_FALSE(event.Wait(0));
    event.Set();
    EXPECT_TRUE(event.Wait(0));
    EXPECT_FALSE(event.Wait(0)) << "the successful wait consumed the signal";

    std::atomic<bool> woke{false};
    // Either order works: a Set that comes before the wait stays signalled until the wait consumes
    // it, so join returns.
    std::thread waiter([&] { woke = event.Wait(win::INFINITE); });
    event.Set();
    waiter.join();
    EXPECT_TRUE(woke);
}

TEST(Event, ManualResetEventStaysSignalledUntilReset)
{
    win::Event event(true, true);
    EXPECT_TRUE(event.Wait(0));
    EXPECT_TRUE(event.Wait(0));
    event.Reset();
    EXPECT_FALSE(event.Wait(0));
}

TEST(CriticalSection, IsReentrantForItsOwnerAndExclusiveForOthers)
{
    win::CriticalSection section;
    win::ScopedLock outer(section);
    {
        win::ScopedLock inner(section); // must not deadlock
        bool otherGotIt = true;
        // Tried from another thread because the owner's own attempt would succeed by re-entry.
        std::thread([&] { otherGotIt = section.TryLock(); }).join();
        EXPECT_FALSE(otherGotIt);
    }
    bool stillHeld = true;
    // The inner lock is released by now, but the outer one still holds the section.
    std::thread([&] { stillHeld = !section.TryLock(); }).join();
    EXPECT_TRUE(stillHeld) << "one unlock per lock";
}

} // namespace
