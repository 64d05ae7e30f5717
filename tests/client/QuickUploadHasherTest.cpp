// The quick upload's fingerprint worker, over a fake reader that reads a file
// in steps the test lets through one at a time.
#include "QuickUploadHasher.h"

#include <gtest/gtest.h>

#include <EventWait.h>

#include <atomic>
#include <condition_variable>
#include <mutex>
#include <string>
#include <vector>

using Zelk::QuickUploadHasher;

namespace {

constexpr int kWaitMs = 10000;

// Reads a "file" of `steps` blocks; each block waits for the test to let it
// through. The path "unreadable" fails on its first block.
class SteppedReader {
public:
    explicit SteppedReader(int steps) : m_steps(steps) {}

    QuickUploadHasher::HashFile Function()
    {
        return [this](const std::wstring& path, const std::function<bool()>& stopRequested, std::string& out) {
            for (int i = 0; i < m_steps; ++i) {
                if (stopRequested())
                    return false;
                std::unique_lock<std::mutex> lock(m_lock);
                m_waiting = true;
                m_wake.wait(lock, [&] { return m_passes > 0 || m_released; });
                m_waiting = false;
                if (!m_released)
                    --m_passes;
                ++m_reads;
                if (path == L"unreadable")
                    return false;
            }
            out += "HASH:" + std::string(path.begin(), path.end());
            return true;
        };
    }
    // Lets n more blocks be read.
    void Pass(int n)
    {
        std::lock_guard<std::mutex> lock(m_lock);
        m_passes += n;
        m_wake.notify_all();
    }
    // Every block from now on is read at once.
    void ReleaseAll()
    {
        std::lock_guard<std::mutex> lock(m_lock);
        m_released = true;
        m_wake.notify_all();
    }
    int Reads()
    {
        std::lock_guard<std::mutex> lock(m_lock);
        return m_reads;
    }
    // The reader is held before a block, m_reads blocks read so far.
    bool WaitingAfter(int reads)
    {
        return zelktest::PollUntil(
            [&] {
                std::lock_guard<std::mutex> lock(m_lock);
                return m_waiting && m_reads == reads;
            },
            kWaitMs);
    }

private:
    const int m_steps;
    std::mutex m_lock;
    std::condition_variable m_wake;
    int m_passes = 0;
    bool m_released = false;
    bool m_waiting = false;
    int m_reads = 0;
};

struct Results {
    std::mutex lock;
    std::vector<std::pair<int32_t, std::string>> got;

    QuickUploadHasher::Done For(int32_t key)
    {
        return [this, key](const std::string& hash) {
            std::lock_guard<std::mutex> guard(lock);
            got.emplace_back(key, hash);
        };
    }
    std::vector<std::pair<int32_t, std::string>> Get()
    {
        std::lock_guard<std::mutex> guard(lock);
        return got;
    }
};

} // namespace

TEST(QuickUploadHasherTest, HashesInTurnAndReportsAFailedReadAtOnceWithAnEmptyHash)
{
    SteppedReader reader(3);
    Results results;
    QuickUploadHasher hasher(reader.Function());
    hasher.Push(1, L"a", results.For(1));
    hasher.Push(2, L"unreadable", results.For(2));
    hasher.Push(3, L"b", results.For(3));
    reader.Pass(3);
    ASSERT_TRUE(zelktest::PollUntil([&] { return results.Get().size() == 1; }, kWaitMs));
    // The failing file is reported after its one read, not after its length.
    reader.Pass(1);
    ASSERT_TRUE(zelktest::PollUntil([&] { return results.Get().size() == 2; }, kWaitMs));
    EXPECT_EQ(reader.Reads(), 4);
    reader.ReleaseAll();
    ASSERT_TRUE(zelktest::PollUntil([&] { return results.Get().size() == 3; }, kWaitMs));
    const std::vector<std::pair<int32_t, std::string>> expected{{1, "HASH:a"}, {2, ""}, {3, "HASH:b"}};
    EXPECT_EQ(results.Get(), expected);
}

TEST(QuickUploadHasherTest, ACancelStopsTheReadingBetweenBlocksAndReportsNothing)
{
    SteppedReader reader(100);
    Results results;
    QuickUploadHasher hasher(reader.Function());
    hasher.Push(7, L"big", results.For(7));
    hasher.Push(8, L"queued", results.For(8));
    hasher.Push(9, L"next", results.For(9));
    reader.Pass(2);
    ASSERT_TRUE(reader.WaitingAfter(2));
    hasher.Cancel(8); // queued: never read
    hasher.Cancel(7); // in hand: its next block is its last
    reader.Pass(1);
    ASSERT_TRUE(reader.WaitingAfter(3)); // now reading "next"
    hasher.Cancel(9);
    reader.ReleaseAll();
    hasher.Stop();
    EXPECT_EQ(reader.Reads(), 4);
    EXPECT_TRUE(results.Get().empty());
}

TEST(QuickUploadHasherTest, StopWithHashesInFlightReturnsAndReportsNothingAndTheWorkerStartsAgain)
{
    SteppedReader reader(1000000);
    Results results;
    QuickUploadHasher hasher(reader.Function());
    for (int32_t key = 1; key <= 5; ++key)
        hasher.Push(key, L"file", results.For(key));
    reader.Pass(1);
    ASSERT_TRUE(reader.WaitingAfter(1));
    reader.ReleaseAll(); // the file is long: only the stop ends it
    hasher.Stop();
    EXPECT_FALSE(hasher.IsWorkerRunning());
    EXPECT_TRUE(results.Get().empty());

    hasher.Push(6, L"f", results.For(6));
    ASSERT_TRUE(zelktest::PollUntil([&] { return results.Get().size() == 1; }, kWaitMs));
    EXPECT_EQ(results.Get().front().second, "HASH:f");
}

TEST(QuickUploadHasherTest, TheDefaultReaderTakesTheFileStoresFingerprint)
{
    Results results;
    QuickUploadHasher hasher;
    hasher.Push(1, L"/nonexistent/zelk-no-such-file", results.For(1));
    ASSERT_TRUE(zelktest::PollUntil([&] { return results.Get().size() == 1; }, kWaitMs));
    EXPECT_EQ(results.Get().front().second, "");
}
