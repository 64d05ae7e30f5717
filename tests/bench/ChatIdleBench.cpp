// Measures what the idle client costs the processor: signed in as user001
// through the real router, the main window with the program's parts focused
// in real windows on a private Xvfb, first without a chat page (the
// reference), then with the chat with user002 open in it and its input box
// focused (where the user types). Each phase idles in the event loop, as the
// client does, and counts the processor time of the program and of every
// web-engine process it started; the chat is measured twice in a row, from
// shortly after the last input and then idle for good. Not a test: it only
// reports (see the README for how to run it).
//
//   ZELK_BENCH_IDLE_MS: length of each measured phase (default 20000)
//   ZELK_BENCH_SCREENSHOT: where to save a picture of the main window with
//                          the chat open
#include "main/MainFrame.h"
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
#include <QTimer>
#include <QWidget>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>

// Last: its macros (None, Status, ...) would clash with the headers above.
#include <X11/Xlib.h>

using namespace DuiLib;
using namespace ZelkTest;

namespace {

const int kSettleMs = 5000;
const double kTargetPercent = 1.0;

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

// Percent of one core the client used while idling ms.
double IdlePercent(int ms)
{
    const double before = ClientCpuNs();
    QElapsedTimer clock;
    clock.start();
    IdleInEventLoop(ms);
    const double elapsedNs = static_cast<double>(clock.nsecsElapsed());
    return 100.0 * (ClientCpuNs() - before) / elapsedNs;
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
    Zelk::InstallClientParts();
    m_frame = OpenSignedInMainFrame(m_share, m_login, m_config);
    ASSERT_TRUE(m_frame->IsLoggedIn());
    m_frame->MoveWindow(0, 0, 1280, 800);
    Focus(m_frame->GetWidget());
    IdleInEventLoop(kSettleMs);

    const double without = IdlePercent(idleMs);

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
    const double withFirst = IdlePercent(idleMs);
    const double with = IdlePercent(idleMs);

    std::printf("\nidle client, focused main window in real windows (Xvfb), %d ms a phase, load %s:\n", idleMs,
                bench::LoadAverage().c_str());
    std::printf("  without a chat page (reference)            %6.2f %% of a core\n", without);
    std::printf("  with the chat page open, the first phase   %6.2f %% of a core  (%.2fx; begins %d ms after the "
                "last input)\n",
                withFirst, without > 0 ? withFirst / without : 0.0, kSettleMs);
    std::printf("  with the chat page open, the next phase    %6.2f %% of a core  (%.2fx; target < %.0f %%: %s)\n",
                with, without > 0 ? with / without : 0.0, kTargetPercent, with < kTargetPercent ? "met" : "not met");
}
