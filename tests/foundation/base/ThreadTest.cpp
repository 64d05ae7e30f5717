#include "base/Thread.h"

#include <win/Sync.h>

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>
#include <unistd.h>

namespace {

using Clock = std::chrono::steady_clock;

// Runs until released; counts how often its body started.
class GatedWorker : public Zelk::CThread {
public:
    ~GatedWorker() override { Stop(win::INFINITE); }
    std::atomic<int> runs{0};
    std::atomic<int> exits{0};
    std::atomic<std::uint32_t> seenTid{0};
    win::Event release{true};
    win::Event started;

protected:
    void Run() override
    {
        ++runs;
        seenTid = static_cast<std::uint32_t>(gettid());
        started.Set();
        release.Wait(win::INFINITE);
        ++exits;
    }
};

TEST(CThread, StartingTwiceStartsOneThreadAndBothSucceed)
{
    GatedWorker worker;
    EXPECT_EQ(worker.GetThreadId(), 0u);
    EXPECT_TRUE(worker.Start());
    EXPECT_TRUE(worker.Start());
    ASSERT_TRUE(worker.started.Wait(10000));
    EXPECT_EQ(worker.GetThreadId(), worker.seenTid.load());
    worker.release.Set();
    worker.Stop(10000);
    EXPECT_EQ(worker.runs, 1);
}

TEST(CThread, StopWithoutAThreadReturnsAtOnce)
{
    GatedWorker never;
    const auto before = Clock::now();
    never.Stop(10000);
    never.Stop(win::INFINITE);
    EXPECT_LT(Clock::now() - before, std::chrono::seconds(1));

    GatedWorker twice;
    twice.Start();
    twice.release.Set();
    twice.Stop(10000);
    const auto again = Clock::now();
    twice.Stop(10000);
    EXPECT_LT(Clock::now() - again, std::chrono::seconds(1));
}

TEST(CThread, StopReturnsAsSoonAsTheThreadEnds)
{
    GatedWorker worker;
    worker.Start();
    ASSERT_TRUE(worker.started.Wait(10000));
    std::thread releaser([&] { worker.release.Set(); });
    const auto before = Clock::now();
    worker.Stop(10000);
    EXPECT_LT(Clock::now() - before, std::chrono::seconds(5));
    releaser.join();
}

TEST(CThread, AThreadThatOutlivesTheTimeOutKeepsRunningAndTheObjectCanStartAgain)
{
    GatedWorker worker;
    worker.Start();
    ASSERT_TRUE(worker.started.Wait(10000));
    worker.Stop(1); // the body is still blocked: Stop gives up on it
    EXPECT_EQ(worker.runs, 1);

    // A stopped object starts a new thread.
    worker.started.Reset();
    EXPECT_TRUE(worker.Start());
    ASSERT_TRUE(worker.started.Wait(10000));
    EXPECT_EQ(worker.runs, 2);
    worker.release.Set(); // both bodies end
    worker.Stop(10000);
    // The first body belongs to nobody now; let it finish before the object goes.
    const auto before = Clock::now();
    while (worker.exits < 2 && Clock::now() - before < std::chrono::seconds(10))
        std::this_thread::yield();
    EXPECT_EQ(worker.exits, 2);
}

TEST(CThread, ConcurrentStopsLetExactlyOneCallerWait)
{
    GatedWorker worker;
    worker.Start();
    ASSERT_TRUE(worker.started.Wait(10000));
    std::atomic<int> returned{0};
    std::thread a([&] {
        worker.Stop(win::INFINITE);
        ++returned;
    });
    std::thread b([&] {
        worker.Stop(win::INFINITE);
        ++returned;
    });
    // The caller that found no handle returns without waiting for the body.
    const auto before = Clock::now();
    while (returned == 0 && Clock::now() - before < std::chrono::seconds(10))
        std::this_thread::yield();
    EXPECT_EQ(returned, 1);
    worker.release.Set();
    a.join();
    b.join();
    EXPECT_EQ(returned, 2);
}

// A body that stops its own object must not wait for itself.
class SelfStopping : public Zelk::CThread {
public:
    win::Event done;

protected:
    void Run() override
    {
        Stop(10000);
        done.Set();
    }
};

TEST(CThread, StopFromTheThreadItselfDoesNotWaitForItself)
{
    SelfStopping worker;
    worker.Start();
    EXPECT_TRUE(worker.done.Wait(5000));
    worker.Stop(10000);
}

} // namespace
