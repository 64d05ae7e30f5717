/*
 * Runs the screenshot launcher both ways it can work: starting a separate program, played here by
 * small shell scripts, and calling a library inside this process. Capture() blocks in a loop of
 * its own until the tool ends, so whatever must happen meanwhile is scheduled beforehand with
 * When(). The fixture replaces the call that enables windows with a recorder, and tests read the
 * recorded calls to see how the owner was locked and released. The last test leaves the scripts
 * aside and cancels the real program with synthetic key presses on an X display.
 */
#include <Shotlet/Shotlet.h>
#include <base/BaseWnd.h>

#include <shotlet/CaptureOverlay.h>
#include <win/MessageLoop.h>
#include <win/MessageWindow.h>
#include <win/Shell.h>
#include <win/testing/LoopState.h>

#include <glog/logging.h>
#include <LogCapture.h>
#include <PrivateXServer.h>
#include <gtest/gtest.h>

#include <QApplication>
#include <QClipboard>
#include <QCoreApplication>
#include <QFile>
#include <QImage>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>

#include <dlfcn.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <string>
#include <fstream>
#include <functional>
#include <mutex>
#include <thread>
#include <utility>
#include <vector>

using namespace Zelk;

namespace {

// Counts the completion messages that reach this window before the base class handles them, so a
// test can tell its own window's completion from another's.
class OwnerWnd : public CBaseWnd {
public:
    OwnerWnd() { Create(nullptr, nullptr, L"CaptureOwner", 0, 0, 0, 0, 0, 0, nullptr); }
    win::LRESULT HandleMessage(win::UINT msg, win::WPARAM wParam, win::LPARAM lParam) override
    {
        if (msg == WM_CAPTURE_FINISHED)
            ++finished;
        return CBaseWnd::HandleMessage(msg, wParam, lParam);
    }
    int finished = 0;
};

std::mutex g_enableMutex;
std::vector<std::pair<win::HWND, bool>> g_enableCalls;

// Takes the place of the real enabling call and keeps the calls in order; false in a pair means
// the window was disabled.
void RecordEnable(win::HWND hwnd, bool enable)
{
    std::lock_guard<std::mutex> lock(g_enableMutex);
    g_enableCalls.emplace_back(hwnd, enable);
}

std::vector<std::pair<win::HWND, bool>> TakeEnableCalls()
{
    std::lock_guard<std::mutex> lock(g_enableMutex);
    // Hands out the calls and empties the list under one lock, so each check sees only what came
    // since the last one. Without the emptying, the second case of a loop would find four entries
    // instead of two.
    return std::exchange(g_enableCalls, {});
}

using ErrorLog = zelktest::LogCapture;

// Runs act on the user-interface thread once ready() holds, from inside the
// capture's loop.
void When(std::function<bool()> ready, std::function<void()> act)
{
    // The timer has no parent and lives until its condition holds. What the lambdas capture by
    // reference must therefore outlive the capture that follows.
    auto* timer = new QTimer;
    QObject::connect(timer, &QTimer::timeout, [timer, ready, act] {
        if (!ready())
            return;
        // Stopped before act() runs, because act() may process events itself and a further tick
        // would run it twice. The deletion is deferred since the timer is still emitting its
        // signal.
        timer->stop();
        timer->deleteLater();
        act();
    });
    timer->start(1);
}

QWidget* VisibleOverlay()
{
    // The name alone is not enough: an overlay that exists but is not yet shown could not take
    // keys or mouse events.
    for (QWidget* widget : QApplication::topLevelWidgets()) {
        if (widget->objectName() == shotlet::CaptureOverlay::kObjectName && widget->isVisible())
            return widget;
    }
    return nullptr;
}

class CaptureLauncherTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        // The recorder is a static setting shared by all launchers, so TearDown has to remove it
        // again. Calls left over from an earlier test are dropped here.
        CCaptureLauncher::SetEnableWindowFunc(RecordEnable);
        TakeEnableCalls();
    }
    void TearDown() override { CCaptureLauncher::SetEnableWindowFunc(nullptr); }

    // Ends in a slash like GetProgramFolder(), because file names are appended to the folder
    // directly.
    std::wstring Folder() const { return QString(m_dir.path() + "/").toStdWString(); }
    std::string File(const char* name) const { return (m_dir.path() + "/" + name).toStdString(); }

    // The stand-in capture program: a shell script in the test's folder.
    void WriteProgram(const std::string& body, mode_t mode = 0755)
    {
        const std::string path = File("ShotletEx");
        // The temporary stream closes at the end of this statement, so the script is complete and
        // no longer open for writing when it is run. Linux refuses to execute a file that is still
        // open for writing.
        std::ofstream(path) << "#!/bin/sh\n" << body << "\n";
        ::chmod(path.c_str(), mode);
    }

    std::vector<std::pair<win::HWND, bool>> DisabledThenEnabled(win::HWND hwnd) const
    {
        return {{hwnd, false}, {hwnd, true}};
    }

    QTemporaryDir m_dir;
    OwnerWnd m_owner;
};

} // namespace

// Only exit code 0 counts as a capture. The last case dies by a signal and so has no exit code of
// its own, yet must still fail, enable the owner again and report completion once.
TEST_F(CaptureLauncherTest, ProgramExitCodeDecidesTheResult)
{
    const struct {
        const char* script;
        bool result;
    } cases[] = {
        {"exit 0", true},
        {"exit 1", false},
        {"exit 255", false},
        {"kill -9 $$", false},
    };
    for (const auto& c : cases) {
        WriteProgram(c.script);
        m_owner.finished = 0;
        CCaptureLauncher launcher(Folder());
        launcher.SetUseProcess(1);
        EXPECT_EQ(launcher.Capture(m_owner.GetHwnd()), c.result) << c.script;
        EXPECT_EQ(TakeEnableCalls(), DisabledThenEnabled(m_owner.GetHwnd())) << c.script;
        // Delivers what Qt still has queued, so that a late or a second completion message would
        // show up in the count.
        QCoreApplication::sendPostedEvents();
        EXPECT_EQ(m_owner.finished, 1) << c.script;
    }
}

TEST_F(CaptureLauncherTest, ProgramThatCannotStartIsLoggedAndFails)
{
    // Without an execute bit the start fails with EACCES, which is 13 on Linux, the error code
    // expected in the log below.
    WriteProgram("exit 0", 0644); // not executable
    ErrorLog log;
    CCaptureLauncher launcher(Folder());
    launcher.SetUseProcess(1);
    EXPECT_FALSE(launcher.Capture(m_owner.GetHwnd()));
    EXPECT_EQ(TakeEnableCalls(), DisabledThenEnabled(m_owner.GetHwnd()));
    EXPECT_NE(log.Text().find("创建进程失败：错误代码=13 路径=" + File("ShotletEx")), std::string::npos) << log.Text();
}

TEST_F(CaptureLauncherTest, NothingToRunGivesFalse)
{
    CCaptureLauncher launcher(Folder());
    launcher.SetUseProcess(1);
    // With the folder empty, process mode still disables and enables the owner before it gives up;
    // library mode, checked next, never touches the owner.
    EXPECT_FALSE(launcher.Capture(m_owner.GetHwnd())) << "neither program nor library";
    EXPECT_EQ(TakeEnableCalls(), DisabledThenEnabled(m_owner.GetHwnd()));
    launcher.SetUseProcess(0);
    WriteProgram("exit 0");
    EXPECT_FALSE(launcher.Capture(m_owner.GetHwnd())) << "library mode ignores the program";
    EXPECT_TRUE(TakeEnableCalls().empty());
}

TEST_F(CaptureLauncherTest, NoWindowNoCapture)
{
    WriteProgram("touch \"$0.ran\"\nexit 0");
    // The inner window is destroyed at the end of the block, which leaves a handle that is not
    // null but names no window. Had the script run, it would have left a file called ShotletEx.ran
    // behind.
    win::HWND gone;
    {
        OwnerWnd other;
        gone = other.GetHwnd();
    }
    CCaptureLauncher launcher(Folder());
    launcher.SetUseProcess(1);
    EXPECT_FALSE(launcher.Capture(gone));
    EXPECT_FALSE(launcher.Capture(nullptr));
    EXPECT_TRUE(TakeEnableCalls().empty());
    EXPECT_FALSE(QFile::exists(QString::fromStdString(File("ShotletEx.ran"))));
}

TEST_F(CaptureLauncherTest, QuitDuringCaptureEndsItKillsTheProgramAndStaysForTheMainLoop)
{
    // exec keeps the shell's process id, so the id in the file is that of the long sleep itself.
    // The shell creates the file empty before it writes, which is why the quit waits for a size
    // above zero.
    WriteProgram("echo $$ > \"$0.pid\"\nexec sleep 600");
    const std::string pidFile = File("ShotletEx.pid");
    When([&] { return QFile(QString::fromStdString(pidFile)).size() > 0; }, [] { win::PostQuitMessage(7); });

    CCaptureLauncher launcher(Folder());
    launcher.SetUseProcess(1);
    EXPECT_FALSE(launcher.Capture(m_owner.GetHwnd()));
    EXPECT_EQ(TakeEnableCalls(), DisabledThenEnabled(m_owner.GetHwnd()));

    pid_t pid = 0;
    std::ifstream(pidFile) >> pid;
    ASSERT_GT(pid, 0);
    // Signal 0 only asks whether the process exists. A killed child that nobody has waited for
    // would still be found, so ESRCH proves both the kill and the reaping.
    EXPECT_EQ(::kill(pid, 0), -1) << "the capture program was killed and reaped";
    EXPECT_EQ(errno, ESRCH);

    // The quit was not swallowed by the capture: the main loop ends with its code.
    EXPECT_EQ(win::RunMessageLoop(), 7);
    // Clears the ended state the quit leaves behind, which would otherwise reach the tests that
    // follow.
    win::testing::ResetUiLoopEnded();
}

TEST_F(CaptureLauncherTest, AnotherWindowsCompletionDoesNotEndThisCapture)
{
    const std::string fifo = File("go");
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    // The script blocks on the pipe, which keeps this capture running until the test writes to it.
    // The order is: the other window's message is posted, that window counts it, then "0" goes
    // into the pipe and the script exits with 0.
    WriteProgram("read code < \"$0.fifo\"\nexit $code");
    ASSERT_EQ(::symlink(fifo.c_str(), File("ShotletEx.fifo").c_str()), 0);

    OwnerWnd other;
    std::thread release;
    When([] { return true; }, [&] { win::PostMessage(other.GetHwnd(), WM_CAPTURE_FINISHED, 0, 0); });
    // Opening a pipe for writing blocks until a reader has opened it, so a thread does it and the
    // user-interface loop keeps turning.
    When([&] { return other.finished == 1; },
         [&] { release = std::thread([fifo] { std::ofstream(fifo) << "0\n"; }); });

    CCaptureLauncher launcher(Folder());
    launcher.SetUseProcess(1);
    EXPECT_TRUE(launcher.Capture(m_owner.GetHwnd()));
    EXPECT_EQ(other.finished, 1) << "handled while this capture was still running";
    release.join();
}

TEST_F(CaptureLauncherTest, LibraryRunsTheToolInProcess)
{
    // The real library beside the programs; library mode never starts a program.
    CCaptureLauncher launcher;
    launcher.SetUseProcess(0);
    // Escape cancels the overlay, so the capture returns false although the tool did run.
    When([] { return VisibleOverlay() != nullptr; }, [] { QTest::keyClick(VisibleOverlay(), Qt::Key_Escape); });
    EXPECT_FALSE(launcher.Capture(m_owner.GetHwnd()));
    EXPECT_TRUE(TakeEnableCalls().empty());
}

TEST_F(CaptureLauncherTest, MissingProgramFallsBackToTheLibrary)
{
    // The folder now holds the library but no program, so process mode has only the library to
    // turn to.
    ASSERT_TRUE(QFile::copy(QString::fromStdWString(CCaptureLauncher::GetProgramFolder()) + "libShotlet.so",
                            m_dir.path() + "/libShotlet.so"));
    CCaptureLauncher launcher(Folder());
    launcher.SetUseProcess(1);
    When([] { return VisibleOverlay() != nullptr; }, [] {
        QWidget* overlay = VisibleOverlay();
        // The drag from (10, 10) to (30, 40) selects an area 20 wide and 30 high, whose image must
        // end up on the clipboard.
        QTest::mousePress(overlay, Qt::LeftButton, {}, QPoint(10, 10));
        QTest::mouseRelease(overlay, Qt::LeftButton, {}, QPoint(30, 40));
    });
    EXPECT_TRUE(launcher.Capture(m_owner.GetHwnd()));
    EXPECT_FALSE(QApplication::clipboard()->image().isNull());
    // Enabled again before the library runs: the tool is modal by itself.
    EXPECT_EQ(TakeEnableCalls(), DisabledThenEnabled(m_owner.GetHwnd()));
}

namespace {

// The few X calls a test needs to press Escape, resolved at run time so that
// the test builds without X development files.
struct XKeyboard {
    using OpenDisplay = void* (*)(const char*);
    using CloseDisplay = int (*)(void*);
    using KeysymToKeycode = unsigned char (*)(void*, unsigned long);
    using FakeKeyEvent = int (*)(void*, unsigned int, int, unsigned long);
    using Flush = int (*)(void*);

    // False if a library or one of the functions is absent, and the test is then skipped. The
    // libraries stay loaded, since the pointers kept here lead into them.
    bool Load()
    {
        void* x11 = ::dlopen("libX11.so.6", RTLD_NOW | RTLD_LOCAL);
        void* xtst = ::dlopen("libXtst.so.6", RTLD_NOW | RTLD_LOCAL);
        if (!x11 || !xtst)
            return false;
        open = reinterpret_cast<OpenDisplay>(::dlsym(x11, "XOpenDisplay"));
        close = reinterpret_cast<CloseDisplay>(::dlsym(x11, "XCloseDisplay"));
        keycode = reinterpret_cast<KeysymToKeycode>(::dlsym(x11, "XKeysymToKeycode"));
        flush = reinterpret_cast<Flush>(::dlsym(x11, "XFlush"));
        fake = reinterpret_cast<FakeKeyEvent>(::dlsym(xtst, "XTestFakeKeyEvent"));
        return open && close && keycode && flush && fake;
    }

    void PressEscape(void* display)
    {
        // The fake event takes a key code, which depends on the server's keyboard map, so the key
        // symbol is translated first. The press is followed by its release, and the flush sends
        // both, as Xlib would otherwise hold them in its buffer.
        const unsigned char code = keycode(display, 0xFF1B);
        fake(display, code, 1, 0);
        fake(display, code, 0, 0);
        flush(display);
    }

    OpenDisplay open = nullptr;
    CloseDisplay close = nullptr;
    KeysymToKeycode keycode = nullptr;
    FakeKeyEvent fake = nullptr;
    Flush flush = nullptr;
};

// Sets a variable for the length of a scope. The name is kept as a pointer, so it must outlive the
// object, as a string literal does.
class ScopedEnv {
public:
    ScopedEnv(const char* name, const std::string& value) : m_name(name)
    {
        if (const char* old = ::getenv(name))
            m_old = old;
        // Kept apart from the old value so that a variable that was set but empty is restored as
        // empty and not removed.
        m_had = ::getenv(name) != nullptr;
        ::setenv(name, value.c_str(), 1);
    }
    ~ScopedEnv()
    {
        if (m_had)
            ::setenv(m_name, m_old.c_str(), 1);
        else
            ::unsetenv(m_name);
    }

private:
    const char* m_name;
    std::string m_old;
    bool m_had = false;
};

} // namespace

// The real capture program on an X display: a private Xvfb, or the test's
// own display where there is none; skipped when neither is available.
TEST(CaptureProgramTest, RealProgramStartsAndEscapeCancelsIt)
{
    XKeyboard keyboard;
    if (!keyboard.Load())
        GTEST_SKIP() << "no X client libraries";

    // A private server whenever there is one: tests side by side never share it.
    zelktest::PrivateXServer server;
    std::string display;
    if (zelktest::PrivateXServer::Available()) {
        std::string why;
        ASSERT_TRUE(server.Start(why, "800x600x24")) << why;
        display = server.Display();
    } else if (const char* own = ::getenv("DISPLAY")) {
        display = own;
    }
    if (display.empty())
        GTEST_SKIP() << "no display and no Xvfb";

    void* connection = nullptr;
    // Up to 200 attempts with 50 ms between them give the server about ten seconds to accept
    // connections.
    for (int attempt = 0; attempt < 200 && !connection; ++attempt) {
        connection = keyboard.open(display.c_str());
        if (!connection)
            std::this_thread::sleep_for(std::chrono::milliseconds(50)); // the server is starting
    }
    ASSERT_NE(connection, nullptr) << "cannot open " << display;

    {
        // Both variables must be set before the waiter starts the program, which inherits them.
        // They are declared first, so they are restored only after the waiter and its owner are
        // gone.
        ScopedEnv displayEnv("DISPLAY", display);
        ScopedEnv platformEnv("QT_QPA_PLATFORM", "xcb");
        OwnerWnd owner;
        CCaptureWaiter waiter(owner.GetHwnd(), CCaptureLauncher::GetProgramFolder() + L"ShotletEx");
        waiter.Start();
        // Keys reach the tool only once its window is up, which takes long on
        // a busy machine; keep pressing until it ends.
        for (int attempt = 0; attempt < 1200 && waiter.IsActive(); ++attempt) {
            keyboard.PressEscape(connection);
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
        }
        EXPECT_FALSE(waiter.IsActive());
        EXPECT_EQ(waiter.GetExitCode(), 1u) << "started, then cancelled";
    }
    // Closed while the private server still runs, since the server object lives until the end of
    // the test.
    keyboard.close(connection);
}
