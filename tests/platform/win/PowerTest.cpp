// Power notifications from logind's sleep notices, on a bus of the test's
// own: the end of a sleep reaches the registered windows as the resume
// broadcast; the start of one, a notice from another sender and a window
// that unregistered get nothing.
#include <win/Power.h>

#include "PrivateBus.h"
#include "WinTestSupport.h"

#include <EventWait.h>

#include <gtest/gtest.h>

namespace {

size_t Resumes(wintest::Recorder& recorder)
{
    size_t n = 0;
    for (const wintest::Seen& seen : recorder.All())
        if (seen.msg == win::kPowerBroadcastMessage && seen.wParam == win::kPowerResumeAutomatic)
            ++n;
    return n;
}

} // namespace

TEST(PowerTest, TheEndOfASleepReachesTheRegisteredWindows)
{
    ZelkTest::PrivateBus bus;
    ASSERT_FALSE(bus.Address().empty()) << "dbus-daemon did not start";
    win::testing::SetPowerBusAddress(bus.Address());
    wintest::Recorder first, second;
    const win::HWND one = wintest::CreateRecordingWindow(&first, L"one");
    const win::HWND two = wintest::CreateRecordingWindow(&second, L"two");
    const win::HPOWERNOTIFY oneNotify = win::RegisterPowerNotification(one);
    const win::HPOWERNOTIFY twoNotify = win::RegisterPowerNotification(two);
    ASSERT_NE(oneNotify, nullptr);
    EXPECT_EQ(win::RegisterPowerNotification(nullptr), nullptr);

    QDBusConnection logind = bus.Connect(QStringLiteral("logind"), QStringLiteral("org.freedesktop.login1"));
    QDBusConnection other = bus.Connect(QStringLiteral("other"));
    // Anyone may send the same signal; only logind's counts. The round trip
    // makes the daemon route it (or not) before logind's notices.
    ASSERT_TRUE(ZelkTest::PrivateBus::PrepareForSleep(other, false));
    ZelkTest::PrivateBus::RoundTrip(other);
    ASSERT_TRUE(ZelkTest::PrivateBus::PrepareForSleep(logind, true));
    ASSERT_TRUE(ZelkTest::PrivateBus::PrepareForSleep(logind, false));
    ASSERT_TRUE(zelktest::WaitUntil([&] { return Resumes(first) == 1 && Resumes(second) == 1; }, 10000));

    win::UnregisterPowerNotification(oneNotify);
    ASSERT_TRUE(ZelkTest::PrivateBus::PrepareForSleep(logind, false));
    ASSERT_TRUE(zelktest::WaitUntil([&] { return Resumes(second) == 2; }, 10000));
    wintest::Pump();
    EXPECT_EQ(Resumes(first), 1u);

    win::UnregisterPowerNotification(twoNotify);
    win::DestroyWindow(one);
    win::DestroyWindow(two);
    win::testing::SetPowerBusAddress("");
}
