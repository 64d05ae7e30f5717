/*
 * Drives the watchdog of transfer tasks on a virtual clock and checks the size rule for uploads on
 * files of exact length. The watchdog tests move the clock in steps and pump messages after each
 * step, so a timeout reaches either a task that records the moment or the static sink that gets
 * the task's tid. The upload test needs no clock: it builds files in a temporary folder and
 * compares the verdict on each with a table.
 */
#include <EventWait.h>

#include <TransferTask.h>
#include <UploadCheck.h>

#include <win/MessageWindow.h>
#include <win/testing/VirtualTime.h>

#include <QCoreApplication>
#include <QFile>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <vector>

using zelktest::Pump;

using Zelk::TransferTask;
using Zelk::TransferTaskPtr;

namespace {

// Overriding OnTimeout replaces the default report to the sink, so a test can read when each
// timeout came, in virtual milliseconds.
class RecordingTask : public TransferTask {
public:
    explicit RecordingTask(win::testing::VirtualTime& time) : m_time(time) {}
    void OnTimeout() override { reports.push_back(m_time.NowMs()); }

    std::vector<uint64_t> reports;

private:
    win::testing::VirtualTime& m_time;
};

class TransferTaskTest : public ::testing::Test {
protected:
    // Runs the clock second by second; touchEvery 0 never touches.
    void Run(TransferTask& task, int seconds, int touchEvery)
    {
        // The pump comes before the touch, so a tick due in this second is judged on the silence
        // before it. With touchEvery 40 and 180 seconds, the touches fall at 40, 80, 120 and 160.
        for (int s = 1; s <= seconds; ++s) {
            m_time.Advance(1000);
            Pump();
            if (touchEvery && s % touchEvery == 0)
                task.Touch(true);
        }
    }

    win::testing::VirtualTime m_time;
};

} // namespace

TEST_F(TransferTaskTest, WatchdogReportsASilentTransferOnce)
{
    const struct {
        const char* name;
        int limit; // 0: the default
        int touchEvery;
        int runSeconds;
        size_t reports;
        uint64_t earliest;
        uint64_t latest;
    } cases[] = {
        {"touched every 10 s", 0, 10, 180, 0, 0, 0},
        {"silent, default limit", 0, 0, 180, 1, 30, 45},
        {"silent, limit 60 s", 60, 0, 180, 1, 60, 75},
        {"touched every 40 s with limit 60 s", 60, 40, 180, 0, 0, 0},
    };
    for (const auto& c : cases) {
        // The handle keeps the task alive for one case; the reference below is only for reading
        // the reports.
        TransferTaskPtr handle = new RecordingTask(m_time);
        auto& task = static_cast<RecordingTask&>(*handle);
        // The clock is shared by all cases and never goes back, so each case measures from its own
        // start.
        const uint64_t start = m_time.NowMs();
        task.StartTimer(true);
        // The limit is set after the timer is started, so it has to take effect on a running
        // watchdog.
        if (c.limit)
            task.SetTimeout(c.limit);
        Run(task, c.runSeconds, c.touchEvery);
        // This must stop the test on a mismatch, because reports[0] is read next. The run of 180 s
        // goes far past the latest bound of 75 s, so a repeated report would be counted too.
        ASSERT_EQ(c.reports, task.reports.size()) << c.name;
        if (c.reports) {
            const uint64_t after = (task.reports[0] - start) / 1000;
            EXPECT_GE(after, c.earliest) << c.name;
            EXPECT_LE(after, c.latest) << c.name;
            EXPECT_TRUE(task.IsStopped()) << c.name;
        }
    }
}

TEST_F(TransferTaskTest, TimerMessagesThatMeanNothing)
{
    TransferTaskPtr handle = new RecordingTask(m_time);
    auto& task = static_cast<RecordingTask&>(*handle);
    ASSERT_NE(nullptr, task.GetHwnd());
    // A minute is longer than the default limit, so a tick that ignored the unarmed state would
    // report here.
    m_time.Advance(60000);
    // Never armed: a stray watchdog tick is ignored.
    EXPECT_EQ(0, win::SendMessage(task.GetHwnd(), win::WM_TIMER, TransferTask::kWatchdogTimer, 0));
    task.StartTimer(true);
    m_time.Advance(60000);
    // The task is armed and long silent, yet a timer id that is not the watchdog's must not
    // report.
    EXPECT_EQ(0, win::SendMessage(task.GetHwnd(), win::WM_TIMER, 2, 0));
    task.StopTimer(true);
    win::SendMessage(task.GetHwnd(), win::WM_TIMER, TransferTask::kWatchdogTimer, 0);
    Run(task, 60, 0);
    EXPECT_TRUE(task.reports.empty());

    // A touch of a stopped task arms the watchdog again.
    task.Touch(true);
    // 50 s is past the latest moment, 45 s, at which the default limit reports.
    Run(task, 50, 0);
    EXPECT_EQ(1u, task.reports.size());
}

TEST_F(TransferTaskTest, DefaultReportGoesToTheSinkAndDestructionDisarms)
{
    std::vector<int32_t> timedOut;
    // The sink is static and captures a local vector by reference, so it is cleared before the
    // test returns.
    TransferTask::SetTimeoutSink([&](int32_t tid) { timedOut.push_back(tid); });
    {
        TransferTaskPtr task = new TransferTask;
        task->info.tid = 77;
        EXPECT_EQ(0, task->userValue);
        EXPECT_EQ(0, task->progress.position);
        EXPECT_FALSE(task->progress.file.IsOpen());
        task->StartTimer(false);
        Run(*task, 50, 0);
        // This task is armed but destroyed at the end of the block, so 78 must not appear in the
        // list.
        TransferTaskPtr other = new TransferTask;
        other->info.tid = 78;
        other->StartTimer(false);
    }
    // The unstarted temporary only gives Run a task to take; the 60 s would let a timer left by
    // the second task fire.
    Run(*TransferTaskPtr(new TransferTask), 60, 0);
    TransferTask::SetTimeoutSink(nullptr);
    EXPECT_EQ(std::vector<int32_t>{77}, timedOut);
}

// The one rule every chat-file upload passes: only a file over the limit is
// refused, and the refusal carries the limit the user is told.
TEST(UploadCheckTest, OnlyAFileOverTheLimitIsRefusedAndTheRefusalNamesTheLimit)
{
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    auto sized = [&](const char* name, qint64 size) {
        const QString path = dir.path() + "/" + name;
        QFile file(path);
        EXPECT_TRUE(file.open(QIODevice::WriteOnly));
        // Resizing sets the exact length without writing contents.
        EXPECT_TRUE(file.resize(size));
        return path.toStdString();
    };
    const qint64 mb = 1024 * 1024;
    const struct {
        const char* name;
        qint64 size; // -1: no such file
        int32_t type;
        int limitMb;
        bool refused;
    } cases[] = {
        {"under.bin", mb - 1, Zelk::kTransferFile, 1, false},
        {"exact.bin", mb, Zelk::kTransferFile, 1, false},
        {"over.bin", mb + 1, Zelk::kTransferFile, 1, true},
        {"over-big-limit.bin", 3 * mb + 1, Zelk::kTransferFile, 3, true},
        {"\xe6\x96\x87\xe4\xbb\xb6.bin", 2 * mb, Zelk::kTransferFile, 1, true},
        {"picture.png", 2 * mb, Zelk::kTransferPicture, 1, false},
        {"head.png", 2 * mb, Zelk::kTransferHeadIcon, 1, false},
        {"missing.bin", -1, Zelk::kTransferFile, 1, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Zelk::TransferInfo info;
        info.type = c.type;
        info.direction = Zelk::kTransferUpload;
        // For size -1 only the path is built and no file is made; a missing file is not refused by
        // this rule.
        info.localPath = c.size < 0 ? dir.path().toStdString() + "/" + c.name : sized(c.name, c.size);
        const Zelk::UploadCheck check = Zelk::CheckUpload(info, c.limitMb);
        EXPECT_EQ(check.Refused(), c.refused);
        EXPECT_EQ(check.refusal, c.refused ? Zelk::UploadRefusal::kTooLarge : Zelk::UploadRefusal::kNone);
        // The limit is expected in the result whether or not the file is refused.
        EXPECT_EQ(check.limitMb, c.limitMb);
    }
}
