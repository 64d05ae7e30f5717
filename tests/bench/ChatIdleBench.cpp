// Measures how often the idle client wakes its main thread, and what it
// costs the processor: signed in as user001 through the real router, the
// main window with the program's parts focused in real windows on a private
// Xvfb, first without a chat page, then with the chat with user002 open in
// it and its input box focused (where the user types). Each phase idles in
// the event loop, as the client does. A phase counts the main thread's
// voluntary context switches (each time it went to sleep and was woken,
// which the machine's load does not change) beside a plain Qt window idling
// on the same display in the same phase (the reference), and the processor
// time of the program and of every web-engine process it started. The chat
// is measured twice in a row, from shortly after the last input and then
// idle for good. Not a test: it only reports (see the README for how to run
// it).
//
//   ZELK_BENCH_IDLE_MS: length of each measured phase (default 20000)
//   ZELK_BENCH_SCREENSHOT: where to save a picture of the main window with
//                          the chat open
#include "main/MainFrame.h"
#include "main/MainFrameMessages.h"
#include "main/session_label/IRecentSessions.h"
#include "main/session_label/SessionManager.h"
#include "main/session_label/SessionTab.h"

#include "AccountStores.h"
#include "BenchWindowTest.h"
#include "ClientParts.h"
#include "StandInClientSetup.h"
#include "StandInSignIn.h"
#include "ZelkConfigDB.h"

#include <PrivateXServer.h>

#include <gtest/gtest.h>

#include <QApplication>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QThread>
#include <QTimer>
#include <QWidget>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <memory>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

// Last: its macros (None, Status, ...) would clash with the headers above.
#include <X11/Xlib.h>

using namespace DuiLib;
using namespace ZelkTest;

namespace {

const int kSettleMs = 5000;
const double kTargetPercent = 1.0;
// At most one wake a second of the main thread while nothing happens.
const double kTargetWakesPerSecond = 1.0;

// Runs the event loop for ms without polling it: what an idle client does.
void IdleInEventLoop(int ms)
{
    QEventLoop loop;
    QTimer::singleShot(ms, &loop, &QEventLoop::quit);
    loop.exec();
}

// Gives the window the keyboard focus as a window manager would (the
// private Xvfb runs none), then lets the client hear of it.
void Focus(QWidget* widget)
{
    QWidget* window = widget->window();
    window->raise();
    window->activateWindow();
    if (Display* x = XOpenDisplay(nullptr)) {
        XRaiseWindow(x, static_cast<Window>(window->winId()));
        XSetInputFocus(x, static_cast<Window>(window->winId()), RevertToParent, CurrentTime);
        XSync(x, False);
        XCloseDisplay(x);
    }
    IdleInEventLoop(500);
    // Without a window manager the X server's focus does not always reach
    // Qt; it is told as a window manager's activation would tell it.
    if (!window->isActiveWindow())
        QApplication::setActiveWindow(window);
    IdleInEventLoop(500);
}

// Processor time of this program and its web-engine processes, in ns.
double ClientCpuNs()
{
    double total = 0;
    const int self = static_cast<int>(getpid());
    for (const int pid : bench::ProcessTreeIds())
        if (pid == self || bench::IsWebEngine(pid))
            total += bench::ProcessCpuNs(pid);
    return total;
}

// How often a process's main thread went to sleep of its own accord: each
// wake of an idle event loop is one.
long MainThreadSleeps(int pid)
{
    const std::string path = "/proc/" + std::to_string(pid) + "/task/" + std::to_string(pid) + "/status";
    std::istringstream status(bench::ReadFile(path));
    const std::string field = "voluntary_ctxt_switches:";
    std::string line;
    while (std::getline(status, line)) {
        if (line.compare(0, field.size(), field) == 0)
            return std::atol(line.c_str() + field.size());
    }
    return -1;
}

// What the main thread handled while idling, by kind and receiver: names
// what woke it when the target is not met.
class EventTally : public QObject {
public:
    EventTally() { qApp->installEventFilter(this); }
    ~EventTally() override { qApp->removeEventFilter(this); }

    void Print(double seconds) const
    {
        std::vector<std::pair<long, std::string>> sorted;
        for (const auto& entry : m_counts)
            sorted.emplace_back(entry.second, entry.first);
        std::sort(sorted.rbegin(), sorted.rend());
        for (size_t i = 0; i < sorted.size() && i < 8; ++i)
            std::printf("      %7.2f/s  %s\n", static_cast<double>(sorted[i].first) / seconds, sorted[i].second.c_str());
    }

protected:
    bool eventFilter(QObject* receiver, QEvent* event) override
    {
        if (QThread::currentThread() == thread()) {
            std::string name = "event " + std::to_string(static_cast<int>(event->type())) + " to " +
                               receiver->metaObject()->className();
            if (!receiver->objectName().isEmpty())
                name += " \"" + receiver->objectName().toStdString() + "\"";
            ++m_counts[name];
        }
        return false;
    }

private:
    std::map<std::string, long> m_counts;
};

// One idle phase: the client beside the plain window idling meanwhile.
struct IdlePhase {
    double cpuPercent = 0;
    double wakesPerSecond = 0;
    double plainWakesPerSecond = 0;
};

IdlePhase MeasureIdle(int ms, int plainPid, bool tally)
{
    const int self = static_cast<int>(getpid());
    std::unique_ptr<EventTally> events;
    if (tally)
        events = std::make_unique<EventTally>();
    const double cpuBefore = ClientCpuNs();
    const long sleepsBefore = MainThreadSleeps(self);
    const long plainBefore = MainThreadSleeps(plainPid);
    QElapsedTimer clock;
    clock.start();
    IdleInEventLoop(ms);
    const double elapsedNs = static_cast<double>(clock.nsecsElapsed());
    IdlePhase phase;
    phase.wakesPerSecond = static_cast<double>(MainThreadSleeps(self) - sleepsBefore) * 1e9 / elapsedNs;
    phase.plainWakesPerSecond = static_cast<double>(MainThreadSleeps(plainPid) - plainBefore) * 1e9 / elapsedNs;
    phase.cpuPercent = 100.0 * (ClientCpuNs() - cpuBefore) / elapsedNs;
    if (events) {
        std::printf("    what the main thread handled, most frequent first:\n");
        events->Print(elapsedNs / 1e9);
    }
    return phase;
}

void PrintPhase(const char* name, const IdlePhase& phase, bool targeted)
{
    char ratio[32] = "  -  ";
    if (phase.plainWakesPerSecond > 0)
        std::snprintf(ratio, sizeof ratio, "%5.1fx", phase.wakesPerSecond / phase.plainWakesPerSecond);
    std::printf("  %-40s %6.2f/s  plain Qt window %5.2f/s  %s  %6.2f %% of a core", name, phase.wakesPerSecond,
                phase.plainWakesPerSecond, ratio, phase.cpuPercent);
    if (targeted)
        std::printf("  (target <= %.0f/s: %s)", kTargetWakesPerSecond,
                    phase.wakesPerSecond <= kTargetWakesPerSecond ? "met" : "not met");
    std::printf("\n");
}

class ChatIdle : public bench::CopyMeasuredWindowTest {};

} // namespace

TEST_F(ChatIdle, FocusedMainWindowWithAndWithoutAChatPage)
{
    if (!bench::Mode()) {
        zelktest::PrivateXServer x;
        std::string why;
        ASSERT_TRUE(x.Start(why)) << why;
        // Real windows with the engine's defaults, as users run the client.
        EXPECT_TRUE(bench::RunCopy("x11", "ChatIdle.*",
                                   {{"DISPLAY", x.Display().c_str()},
                                    {"QT_QPA_PLATFORM", "xcb"},
                                    {"QTWEBENGINE_CHROMIUM_FLAGS", nullptr},
                                    {"QTWEBENGINE_DISABLE_SANDBOX", nullptr}}));
        return;
    }
    const char* idleEnv = std::getenv("ZELK_BENCH_IDLE_MS");
    const int idleMs = idleEnv ? std::max(1000, std::atoi(idleEnv)) : 20000;
    // The reference: the least a Qt program with a window does while idle.
    const std::string self = bench::ReadLink("/proc/self/exe");
    win::Process plain;
    ASSERT_TRUE(plain.Start(self.substr(0, self.rfind('/')) + "/plain_qt_window", {}));
    Zelk::InstallClientParts();
    m_frame = OpenSignedInMainFrame(m_share, m_login, m_config);
    ASSERT_TRUE(m_frame->IsLoggedIn());
    m_frame->MoveWindow(0, 0, 1280, 800);
    Focus(m_frame->GetWidget());
    // Idle is after the loads the main window starts some time after the
    // sign-in, and their answers.
    IdleInEventLoop(static_cast<int>(std::max<win::UINT>({kDepartmentsDelayMs, kAppCategoriesDelayMs, kContactsDelayMs})) +
                    kSettleMs);

    const IdlePhase without = MeasureIdle(idleMs, plain.Pid(), true);

    Zelk::IRecentSessions* recent = Zelk::GetRecentSessions();
    ASSERT_NE(recent, nullptr);
    Quarn::SESSION_INFO session;
    session.sessionType = 0;
    session.typeID = 10002;
    session.creater = m_ctx->GetUserId();
    session.typeName = "user002";
    session.activeTime = session.lastMsgTime = 1;
    recent->UpdateRecentItem(session, false, false, false);
    recent->OpenSession(0, 10002, false);
    DuiLib::CSessionTab* tab = DuiLib::CSessionTab::ForPaintManager(&m_frame->GetPaintManager());
    Zelk::IChatWindow* chat = tab ? tab->FindSessionFrame(0, 10002) : nullptr;
    ASSERT_NE(chat, nullptr);
    Focus(m_frame->GetWidget());
    // The user types in the chat's input box: it has the focus.
    chat->SetInputFocus();
    IdleInEventLoop(kSettleMs);
    int engines = 0;
    for (const int pid : bench::ProcessTreeIds())
        engines += bench::IsWebEngine(pid);
    QWidget* focus = QApplication::focusWidget();
    std::printf("web-engine processes: %d; main window active: %s; focus in: %s\n", engines,
                m_frame->GetWidget()->window()->isActiveWindow() ? "yes" : "no",
                focus ? focus->metaObject()->className() : "nothing");
    if (const char* shot = std::getenv("ZELK_BENCH_SCREENSHOT"))
        m_frame->GetWidget()->grab().save(shot);

    // Right after the last input, then once the caret has rested.
    const IdlePhase withFirst = MeasureIdle(idleMs, plain.Pid(), false);
    const IdlePhase with = MeasureIdle(idleMs, plain.Pid(), true);
    plain.Terminate(0);

    std::printf("\nidle client, focused main window in real windows (Xvfb), %d ms a phase, load %s:\n", idleMs,
                bench::LoadAverage().c_str());
    std::printf("  the main thread's wakes a second (voluntary context switches), beside a plain Qt window idling in "
                "the same phase, their ratio (- where the window never woke) and the client's processor time:\n");
    PrintPhase("without a chat page", without, true);
    PrintPhase("with the chat page open, the first phase", withFirst, false);
    PrintPhase("with the chat page open, the next phase", with, true);
    std::printf("  the first chat phase begins %d ms after the last input, before the caret rests\n", kSettleMs);
    std::printf("  processor time with the chat page open, the next phase: %.2f %% of a core (%.2fx the phase "
                "without; target < %.0f %%: %s)\n",
                with.cpuPercent, without.cpuPercent > 0 ? with.cpuPercent / without.cpuPercent : 0.0, kTargetPercent,
                with.cpuPercent < kTargetPercent ? "met" : "not met");
}
