// The idle chat-window reaper: which chat windows a sweep closes, on its
// ten-minute timer, with a clock the test moves.
#include "main/session_label/SessionHelper.h"

#include <EventWait.h>

#include <win/testing/VirtualTime.h>

#include <QApplication>

#include <gtest/gtest.h>

#include <string>
#include <vector>

using zelktest::Pump;

using DuiLib::CSessionHelper;

namespace {

// The session manager as the reaper sees it: records what it is asked to
// close and marks its sessions in use before each sweep.
class Owner : public Zelk::ISessionClear {
public:
    void ClearSession(int key, int sessionType) override
    {
        closed.push_back(std::to_string(sessionType) + "/" + std::to_string(key));
    }
    void RefreshSessionActivity() override
    {
        ++refreshes;
        for (const auto& s : inUse)
            reaper->Touch(s.first, s.second);
    }

    CSessionHelper* reaper = nullptr;
    std::vector<std::pair<int, int>> inUse;
    std::vector<std::string> closed;
    int refreshes = 0;
};

class SessionHelperTest : public ::testing::Test {
protected:
    SessionHelperTest() : m_reaper(&m_owner, [this] { return m_now; }) { m_owner.reaper = &m_reaper; }
    ~SessionHelperTest() override { m_reaper.Stop(); }

    // One tick of the ten-minute timer, the clock moved on by as much.
    void Tick()
    {
        m_now += CSessionHelper::kSweepPeriodMs / 1000;
        m_time.Advance(CSessionHelper::kSweepPeriodMs);
        Pump();
    }

    win::testing::VirtualTime m_time;
    std::int64_t m_now = 1700000000;
    Owner m_owner;
    CSessionHelper m_reaper;
};

} // namespace

TEST_F(SessionHelperTest, TheIdleLimitStaysBetweenTenMinutesAndADay)
{
    const std::pair<int, unsigned> cases[] = {{60, 600}, {600, 600}, {700, 700}, {86400, 86400}, {100000, 86400},
                                              {-1, 86400}};
    EXPECT_EQ(m_reaper.GetIdleLimit(), 600u);
    EXPECT_EQ(m_reaper.GetKeepCount(), 10u);
    for (const auto& c : cases) {
        SCOPED_TRACE(c.first);
        m_reaper.SetIdleLimit(c.first);
        EXPECT_EQ(m_reaper.GetIdleLimit(), c.second);
    }
}

TEST_F(SessionHelperTest, ASweepClosesTheIdleWindowsBeyondTheKeepCount)
{
    struct Case {
        const char* name;
        int keep;
        int sessions;
        // Seconds each session (key 1, 2, ...) has been idle at the sweep.
        std::vector<int> idle;
        std::vector<std::string> closed;
    };
    const Case cases[] = {
        {"as many as kept: nothing, however long", 5, 5, {9000, 9000, 9000, 9000, 9000}, {}},
        {"two beyond the keep count, all idle: the two least recent", 5, 7,
         {1000, 2000, 3000, 4000, 5000, 6000, 7000}, {"0/6", "0/7"}},
        {"beyond the keep count but not idle long enough", 1, 3, {100, 200, 300}, {}},
        {"idle exactly the limit stays, one second more goes", 1, 3, {0, 600, 601}, {"0/3"}},
        {"a negative keep count keeps everything", -1, 3, {9000, 9000, 9000}, {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        CSessionHelper reaper(&m_owner, [this] { return m_now; });
        m_owner.reaper = &reaper;
        m_owner.closed.clear();
        reaper.SetKeepCount(c.keep);
        reaper.SetIdleLimit(600);
        for (int key = 1; key <= c.sessions; ++key) {
            const std::int64_t saved = m_now;
            m_now -= c.idle[key - 1] - static_cast<int>(CSessionHelper::kSweepPeriodMs / 1000);
            reaper.Track(0, key);
            m_now = saved;
        }
        reaper.Start();
        Tick();
        EXPECT_EQ(m_owner.closed, c.closed);
        // The owner forgets what it closed; the others stay tracked.
        EXPECT_EQ(reaper.TrackedCount(), static_cast<size_t>(c.sessions));
        reaper.Stop();
        m_now -= CSessionHelper::kSweepPeriodMs / 1000;
    }
    m_owner.reaper = &m_reaper;
}

TEST_F(SessionHelperTest, SessionsInUseAreTouchedAtEveryTickAndNeverClosed)
{
    m_reaper.SetKeepCount(0);
    m_reaper.Track(0, 1);  // on screen
    m_reaper.Track(1, 2);  // a transfer running
    m_reaper.Track(0, 3);  // idle
    m_reaper.Track(0, 3);  // tracked once only
    m_owner.inUse = {{0, 1}, {1, 2}};
    m_reaper.Start();
    Tick();
    EXPECT_EQ(m_owner.refreshes, 1);
    EXPECT_TRUE(m_owner.closed.empty()); // nobody idle for more than 600 s yet
    Tick();
    EXPECT_EQ(m_owner.closed, std::vector<std::string>({"0/3"}));

    // Closed and forgotten; made again later, it starts afresh.
    m_reaper.Forget(0, 3);
    m_owner.closed.clear();
    m_reaper.Track(0, 3);
    Tick();
    EXPECT_TRUE(m_owner.closed.empty());

    // Stopped: no more sweeps.
    m_reaper.Stop();
    Tick();
    Tick();
    EXPECT_EQ(m_owner.refreshes, 3);
    EXPECT_TRUE(m_owner.closed.empty());
}
