/*
 * Emulates window handles and messages on top of Qt's event loop. A handle is a key into one table
 * guarded by g_mutex, whose entries hold the window procedure and its timers. Posted messages,
 * sent messages and timer ticks all end in Call, which looks the handle up and runs the procedure.
 * Work from other threads is passed to the application's thread, so a QCoreApplication must exist
 * before messages or timers are used. ModalLoop nests a further event loop in which these messages
 * go on arriving.
 */
#include "WinBridge.h"

#include <QCoreApplication>
#include <QEventLoop>
#include <QPointer>
#include <QThread>
#include <QTimer>
#include <atomic>
#include <map>
#include <mutex>

namespace DuiLib {
namespace bridge {

namespace {

struct Entry {
    std::wstring className, title;
    Proc proc;
    std::map<UINT_PTR, QPointer<QTimer>> timers;
};

std::mutex g_mutex;
std::map<HWND, Entry>& Windows()
{
    static std::map<HWND, Entry> windows;
    return windows;
}
// Handles step by 0x10 and are not reused: 0x1000, 0x1010, 0x1020. A stale one therefore finds no
// entry.
std::atomic<uintptr_t> g_nextHandle{0x1000};

bool OnUiThread()
{
    return QCoreApplication::instance() && QThread::currentThread() == QCoreApplication::instance()->thread();
}

// Runs fn on the user-interface thread, queued behind earlier posts.
void Queue(std::function<void()> fn)
{
    QMetaObject::invokeMethod(QCoreApplication::instance(), std::move(fn), Qt::QueuedConnection);
}

LRESULT Call(HWND hwnd, UINT msg, WPARAM w, LPARAM l, bool* delivered)
{
    Proc proc;
    {
        std::lock_guard<std::mutex> lock(g_mutex);
        auto it = Windows().find(hwnd);
        if (it == Windows().end()) {
            if (delivered)
                *delivered = false;
            return 0;
        }
        // Copied so that the lock is released before the procedure runs: g_mutex is not recursive,
        // and a procedure may itself call SetTimer or DestroyHandle.
        proc = it->second.proc;
    }
    if (delivered)
        *delivered = true;
    return proc(msg, w, l);
}

} // namespace

HWND CreateHandle(const std::wstring& className, const std::wstring& title, Proc proc)
{
    HWND h = reinterpret_cast<HWND>(g_nextHandle.fetch_add(0x10));
    std::lock_guard<std::mutex> lock(g_mutex);
    Entry& e = Windows()[h];
    e.className = className;
    e.title = title;
    e.proc = std::move(proc);
    return h;
}

void SetTitle(HWND hwnd, const std::wstring& title)
{
    std::lock_guard<std::mutex> lock(g_mutex);
    auto it = Windows().find(hwnd);
    if (it != Windows().end())
        it->second.title = title;
}

void DestroyHandle(HWND hwnd)
{
    std::map<UINT_PTR, QPointer<QTimer>> timers;
    {
        std::lock_guard<std::mutex> lock(g_mutex);
        auto it = Windows().find(hwnd);
        if (it == Windows().end())
            return;
        timers.swap(it->second.timers);
        Windows().erase(it);
    }
    for (auto& t : timers)
        if (t.second)
            t.second->deleteLater();
}

bool IsWindow(HWND hwnd)
{
    std::lock_guard<std::mutex> lock(g_mutex);
    return Windows().count(hwnd) != 0;
}

bool Post(HWND hwnd, UINT msg, WPARAM w, LPARAM l)
{
    if (!IsWindow(hwnd) || !QCoreApplication::instance())
        return false;
    Queue([hwnd, msg, w, l]() { Call(hwnd, msg, w, l, nullptr); });
    return true;
}

LRESULT Send(HWND hwnd, UINT msg, WPARAM w, LPARAM l)
{
    // A blocking queued call to the thread's own loop would deadlock, so here the procedure runs
    // directly, ahead of messages already posted.
    if (OnUiThread())
        return Call(hwnd, msg, w, l, nullptr);
    if (!IsWindow(hwnd))
        return 0;
    LRESULT result = 0;
    // Blocks the caller until the lambda has run, which keeps the locals it captures by reference
    // alive.
    QMetaObject::invokeMethod(
        QCoreApplication::instance(), [&]() { result = Call(hwnd, msg, w, l, nullptr); },
        Qt::BlockingQueuedConnection);
    return result;
}

bool SetTimer(HWND hwnd, UINT_PTR id, UINT elapse)
{
    if (!IsWindow(hwnd))
        return false;
    // A QTimer needs the thread whose event loop serves it. True from this branch means queued,
    // not started.
    if (!OnUiThread()) {
        Queue([hwnd, id, elapse]() { SetTimer(hwnd, id, elapse); });
        return true;
    }
    // An id names one timer per window, so setting it again replaces the old timer.
    KillTimer(hwnd, id);
    auto* timer = new QTimer(QCoreApplication::instance());
    timer->setInterval(static_cast<int>(elapse));
    QObject::connect(timer, &QTimer::timeout, timer, [hwnd, id]() { Call(hwnd, WM_TIMER, id, 0, nullptr); });
    {
        std::lock_guard<std::mutex> lock(g_mutex);
        auto it = Windows().find(hwnd);
        if (it == Windows().end()) {
            delete timer;
            return false;
        }
        it->second.timers[id] = timer;
    }
    timer->start();
    return true;
}

bool KillTimer(HWND hwnd, UINT_PTR id)
{
    if (!OnUiThread()) {
        Queue([hwnd, id]() { KillTimer(hwnd, id); });
        // Tells whether the window exists, not whether the timer was found.
        return IsWindow(hwnd);
    }
    QPointer<QTimer> t;
    {
        std::lock_guard<std::mutex> lock(g_mutex);
        auto it = Windows().find(hwnd);
        if (it == Windows().end())
            return false;
        auto ti = it->second.timers.find(id);
        if (ti == it->second.timers.end())
            return false;
        t = ti->second;
        it->second.timers.erase(ti);
    }
    if (t) {
        t->stop();
        t->deleteLater();
    }
    return true;
}

UINT RegisterMessage(const std::wstring& name)
{
    static std::mutex m;
    static std::map<std::wstring, UINT> names;
    std::lock_guard<std::mutex> lock(m);
    auto it = names.find(name);
    if (it != names.end())
        return it->second;
    // The first name gets 0xC000, the second 0xC001. Names are never removed, so the size always
    // gives an unused number.
    UINT id = 0xC000 + static_cast<UINT>(names.size());
    names[name] = id;
    return id;
}

HWND Find(const std::wstring& className, const std::wstring& title)
{
    std::lock_guard<std::mutex> lock(g_mutex);
    // Goes by ascending handle, so the earliest created match wins. An empty title matches any
    // window of the class.
    for (auto& w : Windows())
        if (w.second.className == className && (title.empty() || w.second.title == title))
            return w.first;
    return nullptr;
}

struct ModalLoop::Impl {
    QEventLoop loop;
    bool running = false;
    bool ended = false;
    int code = 0;
};

ModalLoop::ModalLoop()
    : m_impl(new Impl)
{
}

ModalLoop::~ModalLoop() { delete m_impl; }

int ModalLoop::Run()
{
    // End may come before Run, which then returns at once. Nothing resets ended, so one object
    // serves a single loop.
    if (m_impl->ended)
        return m_impl->code;
    m_impl->running = true;
    int code = m_impl->loop.exec(QEventLoop::AllEvents);
    m_impl->running = false;
    // The loop can also return because the application quits; then exec's own code is passed on.
    return m_impl->ended ? m_impl->code : code;
}

void ModalLoop::End(int code)
{
    m_impl->ended = true;
    m_impl->code = code;
    if (m_impl->running)
        m_impl->loop.exit(code);
}

bool ModalLoop::IsRunning() const { return m_impl->running; }

} // namespace bridge
} // namespace DuiLib
