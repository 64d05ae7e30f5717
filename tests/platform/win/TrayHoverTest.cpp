// The tray entry's watch for the mouse resting on it, in virtual time: how
// often it looks while nothing happens, and how soon it reports the mouse.
#include "TrayHover.h"

#include "WinTestSupport.h"

#include <win/testing/VirtualTime.h>

#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

using win::detail::TrayHoverWatch;

namespace {

const win::ScreenRect kEntry{1000, 740, 1024, 764};
const win::ScreenPoint kAway{400, 300};
const win::ScreenPoint kOnEntry{1010, 750};

class TrayHover : public ::testing::Test {
protected:
    // Time passes in small steps, each step's timer messages handled before
    // the next, as the event loop would.
    void Run(std::uint64_t ms)
    {
        for (std::uint64_t passed = 0; passed < ms; passed += kStepMs) {
            time.Advance(kStepMs);
            wintest::Pump();
        }
    }

    static constexpr std::uint64_t kStepMs = 50;

    win::testing::VirtualTime time;
    win::ScreenRect entry = kEntry;
    win::ScreenPoint cursor = kAway;
    int looks = 0;
    std::vector<std::uint64_t> reports;
    TrayHoverWatch watch{[this] {
                             ++looks;
                             return entry;
                         },
                         [this] { return cursor; }, [this] { reports.push_back(time.NowMs()); }};
};

} // namespace

TEST_F(TrayHover, WhileTheMouseIsElsewhereOrThePlaceUnknownItLooksOnceASecond)
{
    struct Case {
        const char* name;
        win::ScreenRect entry;
        win::ScreenPoint cursor;
    };
    const Case cases[] = {
        {"mouse elsewhere", kEntry, kAway},
        {"place unknown", win::ScreenRect{}, kOnEntry},
        {"mouse beside the entry", kEntry, win::ScreenPoint{kEntry.right, kEntry.top}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        entry = c.entry;
        cursor = c.cursor;
        looks = 0;
        watch.Start();
        Run(60000);
        watch.Stop();
        EXPECT_EQ(looks, 60);
        EXPECT_TRUE(reports.empty());
    }
}

TEST_F(TrayHover, TheMouseAtTheEntryIsReportedWithinASecondAndFourTimesASecondWhileItStays)
{
    watch.Start();
    Run(10300);
    const std::uint64_t arrived = time.NowMs();
    cursor = kOnEntry;
    Run(1000);
    ASSERT_FALSE(reports.empty());
    EXPECT_LE(reports.front() - arrived, 1000u);

    reports.clear();
    Run(2000);
    EXPECT_EQ(reports.size(), 8u);

    // Gone again: back to one look a second, nothing reported.
    cursor = kAway;
    Run(250);
    reports.clear();
    looks = 0;
    Run(10000);
    EXPECT_TRUE(reports.empty());
    EXPECT_LE(looks, 11);
}

TEST_F(TrayHover, AStoppedWatchNeverLooks)
{
    watch.Start();
    Run(3000);
    watch.Stop();
    looks = 0;
    Run(60000);
    EXPECT_EQ(looks, 0);
    EXPECT_FALSE(watch.IsRunning());
}
