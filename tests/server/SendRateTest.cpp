// The send rate as broadcasts meet it: a broadcast costs its sender by the
// copies it makes, so a burst of large ones is cut while small ones go on
// as messages do. The clock is the test's own.
#include "MessageCommon.h"
#include "SendRate.h"

#include <gtest/gtest.h>

#include <chrono>

using namespace ZelkStandIn;
using std::chrono::milliseconds;
using std::chrono::seconds;

namespace {

const int kSender = 10001;

class BroadcastRate : public ::testing::Test
{
protected:
    // The server's defaults: 20 messages a second, 200 at once.
    static constexpr double kPerSecond = 20;
    static constexpr double kBurst = 200;

    bool Broadcast(size_t receivers, SendRate::TimePoint::duration after = {})
    {
        return m_rate.Take(kSender, m_start + after, BroadcastCost(receivers));
    }
    bool Message(SendRate::TimePoint::duration after = {}) { return m_rate.Take(kSender, m_start + after); }

    SendRate m_rate{kPerSecond, kBurst};
    const SendRate::TimePoint m_start = SendRate::TimePoint() + std::chrono::hours(1);
};

TEST_F(BroadcastRate, ASecondLargeBroadcastWithinTheBurstIsRefusedASmallOneIsNot)
{
    const size_t kLarge = 15000;
    ASSERT_GT(BroadcastCost(kLarge), 1);
    ASSERT_LT(BroadcastCost(kLarge), kBurst);
    EXPECT_TRUE(Broadcast(kLarge));
    EXPECT_FALSE(Broadcast(kLarge)) << "a second one at once";
    EXPECT_TRUE(Broadcast(30)) << "a department's";
    EXPECT_TRUE(Message());
    // Once the bucket has refilled by the large one's cost, it goes.
    EXPECT_TRUE(Broadcast(kLarge, seconds(static_cast<long long>(BroadcastCost(kLarge) / kPerSecond) + 1)));
}

TEST_F(BroadcastRate, SmallBroadcastsCountAsOneMessageEach)
{
    for (int i = 0; i < kBurst; ++i)
        ASSERT_TRUE(i % 2 ? Broadcast(50) : Message()) << i;
    EXPECT_FALSE(Broadcast(1));
    EXPECT_FALSE(Message());
    EXPECT_TRUE(Broadcast(50, milliseconds(50))) << "one refilled";
}

// A corporation larger than what one burst pays for: a broadcast to all of
// it waits for a full bucket and leaves the sender owing the rest, so he
// sends nothing, not even a message, until that has come back.
TEST_F(BroadcastRate, ABroadcastBeyondTheBurstTakesAFullBucketAndItsDebt)
{
    const size_t kHuge = 200000;
    const int cost = BroadcastCost(kHuge);
    ASSERT_GT(cost, kBurst);
    ASSERT_TRUE(Message());
    EXPECT_FALSE(Broadcast(kHuge)) << "one message short of a full bucket";
    const auto full = milliseconds(50);
    EXPECT_TRUE(Broadcast(kHuge, full));
    const auto repaid = full + milliseconds(static_cast<long long>((cost - kBurst) / kPerSecond * 1000));
    EXPECT_FALSE(Message(repaid - milliseconds(100)));
    EXPECT_TRUE(Message(repaid + milliseconds(100)));
    EXPECT_FALSE(Broadcast(kHuge, repaid + milliseconds(150)));
}

} // namespace
