// The logo worker: one request per popped id, paced through the process time
// source, ids queued once, and a stop that does not wait out the pace.
#include "apps/DownloadAppLogoThread.h"
#include "apps/ZelkAppManagerHelper.h"

#include "ChainTestSupport.h"

#include <win/testing/VirtualTime.h>

#include <gtest/gtest.h>

#include <condition_variable>
#include <mutex>
#include <vector>

namespace {

using Zelk::DownloadAppLogoThread;
using ZelkTest::WaitUntil;

// Virtual time that also counts the closures scheduled, so a test knows when
// the worker has armed its pace and waits on it.
class PaceClock : public win::testing::VirtualTime {
public:
    std::uint64_t Schedule(std::uint32_t ms, std::function<void()> closure) override
    {
        {
            std::lock_guard<std::mutex> lock(m_mutex);
            ++m_scheduled;
            m_lastDelay = ms;
        }
        return VirtualTime::Schedule(ms, std::move(closure));
    }
    int Scheduled()
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        return m_scheduled;
    }
    std::uint32_t LastDelay()
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        return m_lastDelay;
    }

private:
    std::mutex m_mutex;
    int m_scheduled = 0;
    std::uint32_t m_lastDelay = 0;
};

struct Request {
    int appId;
    std::uint64_t atMs;
};

class DownloadAppLogoThreadTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        m_worker.reset(new DownloadAppLogoThread([this](int appId) {
            m_requests.push_back(Request{appId, win::GetTickCount64()});
        }));
        ASSERT_TRUE(m_worker->Created());
    }

    // Waits until the worker has posted `count` requests and then armed its
    // pace; from there it cannot go on before the pace falls due.
    bool WaitPaced(size_t count)
    {
        return WaitUntil([&] { return m_requests.size() >= count && m_clock.Scheduled() >= static_cast<int>(count); },
                         5000);
    }

    PaceClock m_clock;
    std::vector<Request> m_requests;
    std::unique_ptr<DownloadAppLogoThread> m_worker;
};

TEST_F(DownloadAppLogoThreadTest, RequestsStartOneAtATimeAtLeastThePaceApart)
{
    m_worker->Push(201);
    m_worker->Push(202);
    ASSERT_TRUE(m_worker->Start());

    ASSERT_TRUE(WaitPaced(1));
    EXPECT_EQ(Zelk::kAppLogoPaceMs, m_clock.LastDelay());
    m_clock.Advance(Zelk::kAppLogoPaceMs - 1);
    zelktest::Pump(5);
    ASSERT_EQ(1u, m_requests.size()) << "the second request started before the pace";

    m_clock.Advance(1);
    ASSERT_TRUE(WaitPaced(2));
    EXPECT_EQ(201, m_requests[0].appId);
    EXPECT_EQ(202, m_requests[1].appId);
    EXPECT_GE(m_requests[1].atMs - m_requests[0].atMs, Zelk::kAppLogoPaceMs);
    m_worker->Stop();
}

TEST_F(DownloadAppLogoThreadTest, AnIdQueuedTwiceBeforeItIsTakenIsRequestedOnce)
{
    m_worker->Push(201);
    m_worker->Push(201);
    m_worker->Push(203);
    m_worker->Push(201);
    ASSERT_TRUE(m_worker->Start());
    ASSERT_TRUE(WaitPaced(1));
    m_clock.Advance(Zelk::kAppLogoPaceMs);
    ASSERT_TRUE(WaitPaced(2));
    m_clock.Advance(Zelk::kAppLogoPaceMs);
    zelktest::Pump(5);

    ASSERT_EQ(2u, m_requests.size());
    EXPECT_EQ(201, m_requests[0].appId);
    EXPECT_EQ(203, m_requests[1].appId);
    m_worker->Stop();
}

TEST_F(DownloadAppLogoThreadTest, StopEndsAPacedWorkerAndDropsWhatIsQueued)
{
    m_worker->Push(201);
    ASSERT_TRUE(m_worker->Start());
    ASSERT_TRUE(WaitPaced(1));
    m_worker->Push(202);
    m_worker->Push(203);

    // Returns without the pace falling due: the worker ends at its wait.
    m_worker->Stop();
    m_clock.Advance(10 * Zelk::kAppLogoPaceMs);
    zelktest::Pump(5);
    ASSERT_EQ(1u, m_requests.size());
    EXPECT_EQ(201, m_requests[0].appId);
}

TEST_F(DownloadAppLogoThreadTest, AnIdleWorkerStops)
{
    ASSERT_TRUE(m_worker->Start());
    m_worker->Stop();
    zelktest::Pump(5);
    EXPECT_TRUE(m_requests.empty());
}

TEST(AppLogoQueueTest, QueuingNeedsARunningWorker)
{
    Zelk::ZelkAppManagerHelperPtr helper = new Zelk::ZelkAppManagerHelper(nullptr, nullptr);
    EXPECT_FALSE(helper->QueueAppLogoDownload(201)) << "before the start";
    ASSERT_TRUE(helper->StartLogoThread());
    EXPECT_TRUE(helper->QueueAppLogoDownload(201));
    EXPECT_TRUE(helper->StopLogoThread());
    EXPECT_FALSE(helper->QueueAppLogoDownload(201)) << "after the stop";
}

} // namespace
