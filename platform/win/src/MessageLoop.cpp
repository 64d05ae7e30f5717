/*
 * Runs the main event loop and nested modal loops on top of Qt, and carries quit requests to them
 * from any thread. A quit that comes before the main loop runs is remembered and ends that loop at
 * its start. Running modal loops are listed under one mutex, so that a quit or an End from another
 * thread reaches a loop while it still exists. The ended flag tells the rest of the layer that the
 * user-interface thread no longer serves.
 */
#include <win/MessageLoop.h>
#include <win/MessageWindow.h>
#include <win/testing/LoopState.h>

#include "Internal.h"

#include <QCoreApplication>
#include <QEventLoop>
#include <QThread>
#include <QVariant>

#include <algorithm>
#include <atomic>
#include <mutex>
#include <vector>

namespace win {

// Guarded by g_mutex. The loop pointer refers to a local of Run and is valid just while it is set.
struct ModalLoop::Impl {
    QThread* thread = nullptr;
    QEventLoop* loop = nullptr; // while running
    bool endRequested = false;
    int endCode = 0;
};

namespace {

std::atomic<bool> g_uiLoopEnded{false};
std::atomic<bool> g_mainLoopRunning{false};

std::mutex g_mutex;
bool g_quitPending = false;
int g_quitCode = 0;
std::vector<ModalLoop::Impl*> g_runningLoops;

// Under g_mutex.
void ExitLoop(ModalLoop::Impl* impl, int code)
{
    QEventLoop* loop = impl->loop;
    if (impl->thread == QThread::currentThread())
        loop->exit(code);
    else
        QMetaObject::invokeMethod(loop, [loop, code] { loop->exit(code); }, Qt::QueuedConnection);
}

void QuitOnUiThread(int code)
{
    if (g_mainLoopRunning)
        QCoreApplication::exit(code); // ends the nested loops of the thread too
    std::lock_guard<std::mutex> lock(g_mutex);
    if (!g_mainLoopRunning) {
        // Like a WM_QUIT left in the queue: the main loop, once it runs, ends
        // at once, and so does every modal loop until then.
        g_quitPending = true;
        g_quitCode = code;
    }
    QThread* ui = QThread::currentThread();
    // A quit ends the modal loops of this thread with -1; loops on worker threads go on.
    for (ModalLoop::Impl* impl : g_runningLoops) {
        if (impl->thread == ui)
            ExitLoop(impl, -1);
    }
}

} // namespace

int RunMessageLoop()
{
    if (!IsUiThread())
        return -1;
    {
        std::lock_guard<std::mutex> lock(g_mutex);
        // The remembered quit is used up here, so a later call runs normally.
        if (g_quitPending) {
            g_quitPending = false;
            g_uiLoopEnded = true;
            return g_quitCode;
        }
        g_uiLoopEnded = false;
        g_mainLoopRunning = true;
    }
    // Only a quit message ends the loop, as on Windows: closing the last
    // visible window (a login box before the main window exists) must not.
    QCoreApplication* app = QCoreApplication::instance();
    // Set by name, because the property belongs to QGuiApplication and this code knows the
    // application as a QCoreApplication.
    app->setProperty("quitOnLastWindowClosed", QVariant(false));
    QCoreApplication::setQuitLockEnabled(false);
    const int code = QCoreApplication::exec();
    {
        std::lock_guard<std::mutex> lock(g_mutex);
        g_mainLoopRunning = false;
        g_uiLoopEnded = true;
    }
    return code;
}

void PostQuitMessage(int code)
{
    if (IsUiThread()) {
        QuitOnUiThread(code);
        return;
    }
    if (QObject* dispatcher = detail::UiDispatcher())
        QCoreApplication::postEvent(dispatcher, new detail::ClosureEvent([code] { QuitOnUiThread(code); }));
}

bool IsUiLoopEnded()
{
    return g_uiLoopEnded;
}

namespace testing {

void ResetUiLoopEnded()
{
    std::lock_guard<std::mutex> lock(g_mutex);
    g_uiLoopEnded = false;
    g_quitPending = false;
}

} // namespace testing

ModalLoop::ModalLoop() : m_impl(std::make_shared<Impl>()) {}

ModalLoop::~ModalLoop() = default;

int ModalLoop::Run()
{
    QEventLoop loop;
    {
        std::lock_guard<std::mutex> lock(g_mutex);
        if (m_impl->loop)
            return -1; // already running: a loop is not re-entrant
        // An End that came before Run counts once: after End(7) the next Run returns 7 at once,
        // and the one after it blocks.
        if (m_impl->endRequested) {
            m_impl->endRequested = false;
            return m_impl->endCode;
        }
        // The pending quit is left in place, since the main loop still has to see it.
        if (g_quitPending && IsUiThread())
            return -1;
        m_impl->thread = QThread::currentThread();
        m_impl->loop = &loop;
        g_runningLoops.push_back(m_impl.get());
    }
    const int code = loop.exec();
    {
        std::lock_guard<std::mutex> lock(g_mutex);
        // Cleared under the lock before the local loop is destroyed, so ExitLoop cannot reach a
        // dead one.
        m_impl->loop = nullptr;
        g_runningLoops.erase(std::find(g_runningLoops.begin(), g_runningLoops.end(), m_impl.get()));
    }
    return code;
}

void ModalLoop::End(int code)
{
    std::lock_guard<std::mutex> lock(g_mutex);
    if (m_impl->loop) {
        ExitLoop(m_impl.get(), code);
    } else {
        m_impl->endRequested = true;
        m_impl->endCode = code;
    }
}

bool ModalLoop::IsRunning() const
{
    std::lock_guard<std::mutex> lock(g_mutex);
    return m_impl->loop != nullptr;
}

} // namespace win
