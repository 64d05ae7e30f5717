#include "ZelkTimeoutHelper.h"

#include "TestTimers.h"

#include <EventWait.h>

#include <win/MessageWindow.h>

#include <QCoreApplication>
#include <QThread>

#include <glog/logging.h>
#include <LogCapture.h>
#include <gtest/gtest.h>

#include <atomic>
#include <mutex>

using zelktest::Pump;

using namespace Zelk;
using ZelkTest::ManualTimer;
using ZelkTest::ManualTimerPtr;

namespace {

class CountingNotify : public TimoutNotify {
public:
    void timeoutNotify() override
    {
        ++notified;
        onUiThread = QThread::currentThread() == QCoreApplication::instance()->thread();
    }
    bool isValid() override { return valid; }
    void setInvalid() override
    {
        ++invalidated;
        valid = false;
    }

    std::atomic<int> notified{0};
    std::atomic<int> invalidated{0};
    std::atomic<bool> valid{true};
    bool onUiThread = false;
};
typedef IceUtil::Handle<CountingNotify> CountingNotifyPtr;

using ErrorLog = zelktest::LogCapture;

// A queue on a timer whose tasks the test runs by hand.
class TimeoutQueue : public ::testing::Test {
protected:
    TimeoutQueue()
        : m_timer(new ManualTimer()), m_queue(new ZelkTimeoutQueque([this] { return TimeoutTimerPtr(m_timer); }))
    {
        m_queue->Start();
    }
    ~TimeoutQueue() override { m_queue->Stop(); }

    void RunTask(size_t index) { m_timer->tasks.at(index)->runTimerTask(); }

    ManualTimerPtr m_timer;
    ZelkTimeoutQuequePtr m_queue;
};

} // namespace

TEST_F(TimeoutQueue, ExpiryIsDeliveredOnceOnTheUserInterfaceThread)
{
    CountingNotifyPtr notify = new CountingNotify();
    ASSERT_TRUE(m_queue->Schedule(notify, 60000));
    ASSERT_EQ(m_timer->delays, std::vector<int>{60000});

    // The timer thread only posts; the notify runs when the window's thread
    // handles the message.
    std::thread timerThread([this] { RunTask(0); });
    timerThread.join();
    EXPECT_EQ(notify->notified, 0);
    Pump();
    EXPECT_EQ(notify->notified, 1);
    EXPECT_TRUE(notify->onUiThread);
    EXPECT_EQ(notify->invalidated, 1);

    // It was withdrawn when it ran: nothing is left to cancel, and running the
    // task again does nothing.
    EXPECT_FALSE(m_queue->Cancel(notify));
    RunTask(0);
    Pump();
    EXPECT_EQ(notify->notified, 1);
}

TEST_F(TimeoutQueue, CancelWithdrawsOnlyWhatIsPending)
{
    CountingNotifyPtr never = new CountingNotify();
    EXPECT_FALSE(m_queue->Cancel(never));

    CountingNotifyPtr notify = new CountingNotify();
    ASSERT_TRUE(m_queue->Schedule(notify, 60000));
    EXPECT_TRUE(m_queue->Cancel(notify));
    EXPECT_EQ(m_timer->cancels, 1);
    EXPECT_FALSE(m_queue->Cancel(notify));

    // The timer could not stop the task in time: it runs, finds itself
    // withdrawn and delivers nothing.
    RunTask(0);
    Pump();
    EXPECT_EQ(notify->notified, 0);
    EXPECT_EQ(notify->invalidated, 0);
}

TEST_F(TimeoutQueue, SecondScheduleOfAPendingNotifyDeliversOnce)
{
    const struct {
        const char* name;
        size_t firstToRun;
    } orders[] = {{"first expires first", 0}, {"second expires first", 1}};
    for (const auto& order : orders) {
        m_timer->tasks.clear();
        CountingNotifyPtr notify = new CountingNotify();
        ASSERT_TRUE(m_queue->Schedule(notify, 60000));
        ASSERT_TRUE(m_queue->Schedule(notify, 1000));
        RunTask(order.firstToRun);
        Pump();
        EXPECT_EQ(notify->notified, order.firstToRun == 0 ? 1 : 0) << order.name;
        RunTask(1 - order.firstToRun);
        Pump();
        EXPECT_EQ(notify->notified, 1) << order.name;
    }
}

TEST_F(TimeoutQueue, InvalidNotifyIsNotCalled)
{
    CountingNotifyPtr notify = new CountingNotify();
    ASSERT_TRUE(m_queue->Schedule(notify, 60000));
    RunTask(0);
    // Withdrawn after the message was posted, before it was handled.
    notify->valid = false;
    const int references = notify->__getRef();
    Pump();
    EXPECT_EQ(notify->notified, 0);
    EXPECT_EQ(notify->invalidated, 0);
    // The message's handle was released all the same.
    EXPECT_EQ(notify->__getRef(), references - 1);

    // A message without a notify is ignored.
    EXPECT_EQ(win::SendMessage(m_queue->GetHwnd(), ZelkTimeoutQueque::kTimeoutMessage, 0, 0), 0);
}

TEST_F(TimeoutQueue, StopWithdrawsEverythingAndRefusesNewSchedules)
{
    CountingNotifyPtr a = new CountingNotify();
    CountingNotifyPtr b = new CountingNotify();
    ASSERT_TRUE(m_queue->Schedule(a, 60000));
    ASSERT_TRUE(m_queue->Schedule(b, 0));
    ASSERT_TRUE(m_queue->Stop());
    EXPECT_TRUE(m_timer->destroyed);
    EXPECT_EQ(m_timer->cancels, 2);

    RunTask(0);
    RunTask(1);
    Pump();
    EXPECT_EQ(a->notified + b->notified, 0);
    EXPECT_FALSE(m_queue->Cancel(a));

    ErrorLog log;
    EXPECT_FALSE(m_queue->Schedule(a, 10));
    EXPECT_NE(log.Text().find("schedule timeoutTask failed! error:"), std::string::npos) << log.Text();
    EXPECT_FALSE(m_queue->Cancel(a));
}

TEST_F(TimeoutQueue, LostPostReleasesItsHandle)
{
    CountingNotifyPtr notify = new CountingNotify();
    const int references = notify->__getRef();
    ASSERT_TRUE(win::DestroyWindow(m_queue->GetHwnd()));
    EXPECT_FALSE(m_queue->Post(notify));
    EXPECT_EQ(notify->__getRef(), references);
}

TEST(TimeoutQueueIceTimer, ScheduleBeforeStartFails)
{
    ErrorLog log;
    ZelkTimeoutQuequePtr queue = new ZelkTimeoutQueque();
    CountingNotifyPtr notify = new CountingNotify();
    EXPECT_FALSE(queue->Schedule(notify, 0));
    EXPECT_NE(log.Text().find("schedule timeoutTask failed! error:"), std::string::npos);
}

// The real IceUtil::Timer: a delay of 0 arrives at the timer thread's next run.
TEST(TimeoutQueueIceTimer, ZeroDelayArrivesAndCancelledOneDoesNot)
{
    ZelkTimeoutQuequePtr queue = new ZelkTimeoutQueque();
    ASSERT_TRUE(queue->Start());
    CountingNotifyPtr zero = new CountingNotify();
    CountingNotifyPtr cancelled = new CountingNotify();
    // Far enough out that the cancel always finds it waiting, however busy
    // the machine (with no delay the timer thread may have run it first).
    ASSERT_TRUE(queue->Schedule(cancelled, 60000));
    ASSERT_TRUE(queue->Cancel(cancelled));
    ASSERT_TRUE(queue->Schedule(zero, 0));

    zelktest::WaitUntil([&] { return zero->notified != 0; }, 10000, 1);
    EXPECT_EQ(zero->notified, 1);
    EXPECT_TRUE(zero->onUiThread);
    EXPECT_EQ(cancelled->notified, 0);
    EXPECT_TRUE(queue->Stop());
    EXPECT_FALSE(queue->Schedule(zero, 0));
}
