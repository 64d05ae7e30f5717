/*
 * Emulates Win32 windows, messages and timers on Qt's event queues. Each window has a record in a
 * global table and a receiver object living on the thread that created it. Posts become events for
 * that receiver; sends from other threads are closures whose caller waits on a SendState.
 * Destroying marks the record first, then notifies the window and its children, and at last drops
 * what is still queued. Timers are written to the record first, and the time source then follows
 * it.
 */
#include <win/Clock.h>
#include <win/MessageLoop.h>
#include <win/MessageWindow.h>

#include "Internal.h"

#include <QCoreApplication>
#include <QObject>
#include <QThread>
#include <QTimerEvent>
#include <QtDebug>

#include <algorithm>
#include <atomic>
#include <cwctype>
#include <exception>
#include <thread>
#include <map>
#include <optional>
#include <unordered_map>
#include <vector>

namespace win {
namespace detail {

// ---------------------------------------------------------------------------
// Sends and closures

bool SendState::Begin()
{
    // Moving from Pending to Running is the point of no return: from here on the waiter must stay
    // until Finish. False means the waiter has left, and the work must not touch what it passed.
    std::lock_guard<std::mutex> lock(m_mutex);
    if (m_phase != Phase::Pending)
        return false;
    m_phase = Phase::Running;
    return true;
}

void SendState::Finish(std::intptr_t result)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    m_result = result;
    m_phase = Phase::Done;
    m_cv.notify_all();
}

// Has an effect on work that has not begun. An event's destructor calls this after a normal run as
// well, when the phase is Done and must stay so.
void SendState::Drop()
{
    std::lock_guard<std::mutex> lock(m_mutex);
    if (m_phase == Phase::Pending) {
        m_phase = Phase::Dropped;
        m_cv.notify_all();
    }
}

bool SendState::Wait(const std::function<bool()>& canStillServe, std::intptr_t* result)
{
    for (;;) {
        {
            std::unique_lock<std::mutex> lock(m_mutex);
            // Checked under the lock that Begin takes, so giving up and beginning cannot both
            // succeed. Once the work runs, canStillServe is not asked again.
            if (m_phase == Phase::Pending && !canStillServe())
                m_phase = Phase::Dropped;
            // The short limit brings the loop round to serve incoming sends and to ask
            // canStillServe again, neither of which signals this condition variable.
            if (m_phase != Phase::Done && m_phase != Phase::Dropped)
                m_cv.wait_for(lock, std::chrono::milliseconds(10));
            if (m_phase == Phase::Done) {
                if (result)
                    *result = m_result;
                return true;
            }
            if (m_phase == Phase::Dropped)
                return false;
        }
        // Our target may be waiting for us in turn (a send back to this
        // thread's windows): serve that, or both would wait for ever.
        QCoreApplication::sendPostedEvents(nullptr, SendEventType());
    }
}

QEvent::Type ClosureEventType()
{
    // Registered on first use and kept, so that posting and receiving code compare against the
    // same number.
    static const auto type = static_cast<QEvent::Type>(QEvent::registerEventType());
    return type;
}

QEvent::Type SendEventType()
{
    static const auto type = static_cast<QEvent::Type>(QEvent::registerEventType());
    return type;
}

bool IsClosureEvent(QEvent::Type type)
{
    return type == ClosureEventType() || type == SendEventType();
}

// The base class is initialised before the members, so state is still set when the event type is
// chosen and is moved from afterwards.
ClosureEvent::ClosureEvent(std::function<void()> fn, std::shared_ptr<SendState> state)
    : QEvent(state ? SendEventType() : ClosureEventType()), m_fn(std::move(fn)), m_state(std::move(state))
{
}

ClosureEvent::~ClosureEvent()
{
    if (m_state)
        m_state->Drop();
}

void ClosureEvent::Run()
{
    if (m_state && !m_state->Begin())
        return;
    try {
        if (m_fn)
            m_fn();
    } catch (const std::exception& e) {
        qWarning("win: closure on the event loop threw: %s", e.what());
    } catch (...) {
        qWarning("win: closure on the event loop threw");
    }
    // Reached after a throw as well, otherwise the waiting thread would stay blocked on work that
    // is over.
    if (m_state)
        m_state->Finish(0);
}

namespace {

class Dispatcher : public QObject {
public:
    bool event(QEvent* e) override
    {
        if (IsClosureEvent(e->type())) {
            static_cast<ClosureEvent*>(e)->Run();
            return true;
        }
        return QObject::event(e);
    }
};

} // namespace

bool RunOn(QObject* target, std::function<void()> fn, const std::function<bool()>& canStillServe)
{
    if (target->thread() == QThread::currentThread()) {
        // Run through a ClosureEvent even here, so that a throwing closure is logged and swallowed
        // just as it is when queued.
        ClosureEvent(std::move(fn)).Run();
        return true;
    }
    // Asked before posting, so that nothing is queued for a thread that has stopped serving.
    if (!canStillServe())
        return false;
    auto state = std::make_shared<SendState>();
    QCoreApplication::postEvent(target, new ClosureEvent(std::move(fn), state), Qt::HighEventPriority);
    return state->Wait(canStillServe, nullptr);
}

QObject* UiDispatcher()
{
    static std::mutex mutex;
    static QObject* dispatcher = nullptr;
    static QCoreApplication* forApp = nullptr;
    QCoreApplication* app = QCoreApplication::instance();
    if (!app)
        return nullptr;
    std::lock_guard<std::mutex> lock(mutex);
    // A new application object may live on another thread, so it gets a dispatcher of its own.
    if (!dispatcher || forApp != app) {
        // Lives as long as the process: closures may be posted until the end.
        dispatcher = new Dispatcher;
        // The first caller can be any thread, but events are delivered on the thread the object
        // belongs to.
        dispatcher->moveToThread(app->thread());
        forApp = app;
    }
    return dispatcher;
}

} // namespace detail

// ---------------------------------------------------------------------------
// The window registry

namespace {

using detail::ClosureEvent;
using detail::SendState;

class WindowObject;

// Shared between the table and whoever is using the window, so it can outlive its table entry.
// Title, timers and destroying change under g_mutex; handle, class, procedure, parent and owner
// are fixed at creation; userData is atomic and needs no lock.
struct WindowRecord {
    HWND hwnd = nullptr;
    std::wstring className;
    std::wstring title;
    WNDPROC proc = nullptr;
    HWND parent = nullptr;
    QThread* thread = nullptr;
    std::thread::id ownerId;
    // Deleted by DestroyOnOwnerThread, so a shared record does not keep the receiver alive.
    WindowObject* object = nullptr;
    std::atomic<intptr_t> userData{0};
    bool destroying = false;
    // Armed timers: id -> generation, so that a timer message queued before a
    // kill or a re-arm is recognised as stale, and the period it was armed with.
    struct ArmedTimer {
        std::uint64_t generation = 0;
        UINT ms = 0;
    };
    std::map<UINT_PTR, ArmedTimer> timers;
};

// Guards the tables, the counters and the changing fields of the records. It is not recursive, so
// it must not be held while a window procedure runs, as handlers call back into these functions.
std::mutex g_mutex;
// Never destroyed: a thread still running while the program ends may look a
// window up, and the windows still open then (those of objects that live as
// long as the program) go with the process, as on Windows.
std::unordered_map<HWND, std::shared_ptr<WindowRecord>>& g_windows =
    *new std::unordered_map<HWND, std::shared_ptr<WindowRecord>>;
std::map<std::wstring, WNDPROC> g_classes;
std::map<std::wstring, UINT> g_registeredMessages;
// Handles go 0x10000, 0x10010, 0x10020 and so on and are not reused, so a smaller handle means an
// older window.
std::uintptr_t g_nextHandle = 0x10000;
// One counter serves all windows and timers, so each arming gets a number of its own.
std::uint64_t g_nextTimerGeneration = 1;

// Also finds a window that is being destroyed: its handlers may still read the user data, and its
// timers still have to be killed.
std::shared_ptr<WindowRecord> FindRecord(HWND hwnd)
{
    std::lock_guard<std::mutex> lock(g_mutex);
    auto it = g_windows.find(hwnd);
    return it == g_windows.end() ? nullptr : it->second;
}

// A window that can still take messages (not half destroyed).
std::shared_ptr<WindowRecord> FindLiveRecord(HWND hwnd)
{
    std::lock_guard<std::mutex> lock(g_mutex);
    auto it = g_windows.find(hwnd);
    if (it == g_windows.end() || it->second->destroying)
        return nullptr;
    return it->second;
}

// SendState::Wait calls this with its own lock held, and IsWindow takes g_mutex. The order is
// therefore SendState first, then g_mutex, and no SendState may be entered under g_mutex.
bool OwnerCanServe(const std::shared_ptr<WindowRecord>& rec)
{
    if (!IsWindow(rec->hwnd))
        return false;
    QCoreApplication* app = QCoreApplication::instance();
    // The user-interface thread serves nobody once its loop has ended, so a sender must not wait
    // for it.
    if (app && rec->thread == app->thread() && IsUiLoopEnded())
        return false;
    return true;
}

LRESULT Dispatch(HWND hwnd, WNDPROC proc, UINT msg, WPARAM wParam, LPARAM lParam)
{
    try {
        return proc(hwnd, msg, wParam, lParam);
    } catch (const std::exception& e) {
        qWarning("win: handler of message %u threw: %s", msg, e.what());
    } catch (...) {
        qWarning("win: handler of message %u threw", msg);
    }
    // A handler that threw is treated as one that left the message to the default: WM_CLOSE still
    // destroys the window, and WM_NCCREATE still lets it be created.
    return DefWindowProc(hwnd, msg, wParam, lParam);
}

QEvent::Type MessageEventType()
{
    static const auto type = static_cast<QEvent::Type>(QEvent::registerEventType());
    return type;
}

QEvent::Type TimerEventType()
{
    static const auto type = static_cast<QEvent::Type>(QEvent::registerEventType());
    return type;
}

class MessageEvent : public QEvent {
public:
    MessageEvent(UINT msg, WPARAM wParam, LPARAM lParam, detail::PayloadDeleter deleter)
        : QEvent(MessageEventType()), msg(msg), wParam(wParam), lParam(lParam), deleter(deleter)
    {
    }
    // A message that never reached its handler still owns its payload.
    ~MessageEvent() override
    {
        // Runs for messages removed with their window or refused at posting. After delivery the
        // handler owns the payload.
        if (!handedOver && deleter)
            deleter(lParam);
    }
    UINT msg;
    WPARAM wParam;
    LPARAM lParam;
    detail::PayloadDeleter deleter;
    bool handedOver = false;
};

// Carries the generation of the arming it was queued for, so that the receiver can compare it with
// the record's current one.
class TimerMessageEvent : public QEvent {
public:
    TimerMessageEvent(UINT_PTR id, std::uint64_t generation)
        : QEvent(TimerEventType()), id(id), generation(generation)
    {
    }
    UINT_PTR id;
    std::uint64_t generation;
};

// The per-window receiver on the owner thread.
class WindowObject : public QObject {
public:
    explicit WindowObject(HWND hwnd) : m_hwnd(hwnd) {}

    bool IsDispatching() const { return m_depth > 0; }

    bool event(QEvent* e) override
    {
        // Has to come before the depth guard, whose destructor would write to m_depth after the
        // object is gone.
        if (e->type() == QEvent::DeferredDelete)
            return QObject::event(e); // deletes this: nothing may follow
        // Counts nested deliveries, since a handler may run a loop that delivers more events here.
        // While the count is above zero, destruction must put off deleting this object.
        struct Depth {
            int& depth;
            explicit Depth(int& d) : depth(d) { ++depth; }
            ~Depth() { --depth; }
        } depth(m_depth);
        const auto type = e->type();
        if (type == MessageEventType()) {
            auto* m = static_cast<MessageEvent*>(e);
            auto rec = FindLiveRecord(m_hwnd);
            if (!rec)
                return true;
            // Set before the call, so that the payload is not freed a second time when the handler
            // has taken it and then throws.
            m->handedOver = true;
            Dispatch(m_hwnd, rec->proc, m->msg, m->wParam, m->lParam);
            return true;
        }
        if (type == TimerEventType()) {
            auto* t = static_cast<TimerMessageEvent*>(e);
            WNDPROC proc = nullptr;
            {
                std::lock_guard<std::mutex> lock(g_mutex);
                auto it = g_windows.find(m_hwnd);
                if (it == g_windows.end() || it->second->destroying)
                    return true;
                auto timer = it->second->timers.find(t->id);
                // Example: a tick queued under generation 5 is dropped if the timer was re-armed
                // as 6 before the tick arrived.
                if (timer == it->second->timers.end() || timer->second.generation != t->generation)
                    return true;
                // Copied so the lock can be released before the handler runs.
                proc = it->second->proc;
            }
            Dispatch(m_hwnd, proc, WM_TIMER, t->id, 0);
            return true;
        }
        if (detail::IsClosureEvent(type)) {
            static_cast<ClosureEvent*>(e)->Run();
            return true;
        }
        return QObject::event(e);
    }

    // System time source: one Qt timer per window timer id. Arms and kills
    // asked on other threads reach this thread later than those asked here,
    // so none is replayed as it was asked: each brings the Qt timer to what
    // the window's record holds by then (armed, with which period, or not).
    void SyncQtTimer(UINT_PTR id)
    {
        // Stays empty when the window is gone or being destroyed, or when the timer was killed; in
        // each case the Qt timer has to stop.
        std::optional<WindowRecord::ArmedTimer> armed;
        {
            std::lock_guard<std::mutex> lock(g_mutex);
            auto rec = g_windows.find(m_hwnd);
            if (rec != g_windows.end() && !rec->second->destroying) {
                auto timer = rec->second->timers.find(id);
                if (timer != rec->second->timers.end())
                    armed = timer->second;
            }
        }
        if (!armed) {
            KillQtTimer(id);
            return;
        }
        auto current = m_qtGenerations.find(id);
        // Say another thread arms generation 5 and the owner re-arms as 6 before that request
        // arrives. The late request finds 6 running and leaves it alone, so the period does not
        // start over.
        if (current != m_qtGenerations.end() && current->second == armed->generation)
            return; // this arming runs already
        ArmQtTimer(id, armed->ms);
        m_qtGenerations[id] = armed->generation;
    }

private:
    void ArmQtTimer(UINT_PTR id, UINT ms)
    {
        // A window timer id has one Qt timer at most, so the old one goes first. The period is
        // then limited to what an int holds: 0 becomes 1 and 0x80000000 becomes 0x7FFFFFFF.
        KillQtTimer(id);
        // A zero period would make Qt fire on every pass of the loop.
        const int qtId = startTimer(static_cast<int>(std::clamp<UINT>(ms, 1, 0x7FFFFFFF)));
        if (qtId != 0) {
            m_qtTimers[id] = qtId;
            m_byQtId[qtId] = id;
        }
    }

    // Keeps the three maps in step. The generation must go too, or SyncQtTimer would take a
    // stopped timer for a running one.
    void KillQtTimer(UINT_PTR id)
    {
        auto it = m_qtTimers.find(id);
        if (it == m_qtTimers.end())
            return;
        killTimer(it->second);
        m_byQtId.erase(it->second);
        m_qtTimers.erase(it);
        m_qtGenerations.erase(id);
    }

protected:
    void timerEvent(QTimerEvent* e) override
    {
        auto it = m_byQtId.find(e->timerId());
        if (it == m_byQtId.end())
            return;
        const UINT_PTR id = it->second;
        WNDPROC proc = nullptr;
        {
            std::lock_guard<std::mutex> lock(g_mutex);
            auto rec = g_windows.find(m_hwnd);
            // A kill from another thread empties the record before its request reaches this
            // thread; ticks in between are dropped here.
            if (rec == g_windows.end() || rec->second->destroying || !rec->second->timers.count(id))
                return;
            proc = rec->second->proc;
        }
        Dispatch(m_hwnd, proc, WM_TIMER, id, 0);
    }

private:
    HWND m_hwnd;
    int m_depth = 0;
    std::map<UINT_PTR, int> m_qtTimers;
    std::map<int, UINT_PTR> m_byQtId;
    std::map<UINT_PTR, std::uint64_t> m_qtGenerations; // the arming each Qt timer runs
};

// Every post to a window's receiver goes through here: the receiver is deleted
// only after its record is marked destroying (under the same lock), so a post
// that sees the record live reaches a live receiver.
bool PostToOwner(const std::shared_ptr<WindowRecord>& rec, QEvent* event,
                 int priority = Qt::NormalEventPriority)
{
    std::unique_lock<std::mutex> lock(g_mutex);
    if (rec->destroying) {
        // The event is deleted after unlocking, because its destructor releases whatever the
        // closure captured, and that code may need this lock.
        lock.unlock();
        delete event;
        return false;
    }
    QCoreApplication::postEvent(rec->object, event, priority);
    return true;
}

// Runs fn on the window's owner thread: directly there, otherwise waiting.
bool RunOnOwner(const std::shared_ptr<WindowRecord>& rec, std::function<void()> fn)
{
    // A thread waiting for an event in its own queue would block itself, so the owner runs the
    // closure directly.
    if (rec->ownerId == std::this_thread::get_id()) {
        ClosureEvent(std::move(fn)).Run();
        return true;
    }
    const auto canServe = [rec] { return OwnerCanServe(rec); };
    if (!canServe())
        return false;
    auto state = std::make_shared<SendState>();
    // When the window began to be destroyed meanwhile, the event is already deleted and there is
    // nothing to wait for.
    if (!PostToOwner(rec, new ClosureEvent(std::move(fn), state), Qt::HighEventPriority))
        return false;
    return state->Wait(canServe, nullptr);
}

// Asynchronous counterpart for work that needs no answer (timer arming from
// other threads). Dropped with the window.
void QueueOnOwner(const std::shared_ptr<WindowRecord>& rec, std::function<void()> fn)
{
    if (rec->ownerId == std::this_thread::get_id())
        fn();
    else
        PostToOwner(rec, new ClosureEvent(std::move(fn)));
}

// Must run on the owner thread. Parents hear WM_DESTROY before their children are destroyed and
// WM_NCDESTROY after, and the handle stays valid for IsWindow until both handlers have returned.
void DestroyOnOwnerThread(const std::shared_ptr<WindowRecord>& rec)
{
    std::vector<HWND> children;
    std::vector<UINT_PTR> timers;
    {
        std::lock_guard<std::mutex> lock(g_mutex);
        // Lets a handler of WM_DESTROY call DestroyWindow on the same window without starting
        // over.
        if (rec->destroying)
            return;
        rec->destroying = true;
        // Children and timers are copied out here, as destroying children and killing timers take
        // the lock again.
        for (const auto& entry : g_windows) {
            if (entry.second->parent == rec->hwnd)
                children.push_back(entry.first);
        }
        for (const auto& timer : rec->timers)
            timers.push_back(timer.first);
        rec->timers.clear();
    }
    // The record is already marked and its timers cleared, so the system source finds nothing
    // armed and stops each Qt timer.
    for (UINT_PTR id : timers)
        CurrentTimeSource().KillWindowTimer(rec->hwnd, id);

    Dispatch(rec->hwnd, rec->proc, WM_DESTROY, 0, 0);
    std::sort(children.begin(), children.end());
    // Oldest first. A child already destroyed by a handler is simply not found, and a child owned
    // by another thread is destroyed there while this one waits.
    for (HWND child : children)
        DestroyWindow(child);
    Dispatch(rec->hwnd, rec->proc, WM_NCDESTROY, 0, 0);

    {
        std::lock_guard<std::mutex> lock(g_mutex);
        g_windows.erase(rec->hwnd);
    }
    // Queued messages die here: their destructors free owned payloads and
    // release anyone waiting in a send.
    QCoreApplication::removePostedEvents(rec->object);
    // A handler of this window is still on the stack and its event function will touch the object
    // again, so deletion waits for the event loop.
    if (rec->object->IsDispatching())
        rec->object->deleteLater();
    else
        delete rec->object;
}

// Windows go with the thread that created them, as on Windows: a worker that
// ends leaves no window behind that nobody could serve or destroy. (The
// user-interface thread's windows are left to the program's own shutdown.)
class ThreadWindowReaper {
public:
    void Arm() { m_armed = true; }
    ~ThreadWindowReaper()
    {
        if (!m_armed)
            return;
        const auto self = std::this_thread::get_id();
        // Holding the records keeps them valid through the loop below. Destroying a parent may
        // take a child on the list with it, and the child's own turn then returns at once.
        std::vector<std::shared_ptr<WindowRecord>> owned;
        {
            std::lock_guard<std::mutex> lock(g_mutex);
            for (const auto& entry : g_windows) {
                if (entry.second->ownerId == self && !entry.second->destroying)
                    owned.push_back(entry.second);
            }
        }
        std::sort(owned.begin(), owned.end(),
                  [](const auto& a, const auto& b) { return a->hwnd < b->hwnd; });
        for (const auto& rec : owned)
            DestroyOnOwnerThread(rec);
    }

private:
    bool m_armed = false;
};

class SystemTimeSource : public TimeSource {
public:
    // Taken from the steady clock, so it does not jump when the wall clock is set.
    std::uint64_t NowMs() override
    {
        using namespace std::chrono;
        return static_cast<std::uint64_t>(
            duration_cast<milliseconds>(steady_clock::now().time_since_epoch()).count());
    }

    // The record already holds the arming or the kill; the owner thread
    // follows it.
    void ArmWindowTimer(HWND hwnd, UINT_PTR id, UINT) override
    {
        auto rec = FindLiveRecord(hwnd);
        if (!rec)
            return;
        WindowObject* object = rec->object;
        // The raw pointer is good when the closure runs: the receiver itself delivers it, or the
        // caller is the owner thread, which alone deletes the receiver.
        QueueOnOwner(rec, [object, id] { object->SyncQtTimer(id); });
    }

    void KillWindowTimer(HWND hwnd, UINT_PTR id) override
    {
        // Uses FindRecord and not the live lookup, because destruction kills the timers after the
        // record has been marked.
        auto rec = FindRecord(hwnd);
        if (!rec)
            return;
        WindowObject* object = rec->object;
        QueueOnOwner(rec, [object, id] { object->SyncQtTimer(id); });
    }

    std::uint64_t Schedule(std::uint32_t ms, std::function<void()> closure) override
    {
        return detail::ScheduleOnTimerThread(ms, std::move(closure));
    }
    bool Cancel(std::uint64_t id) override { return detail::CancelOnTimerThread(id); }
};

} // namespace

// ---------------------------------------------------------------------------
// Windows

bool RegisterClass(const std::wstring& className, WNDPROC proc)
{
    if (className.empty() || !proc) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return false;
    }
    std::lock_guard<std::mutex> lock(g_mutex);
    // emplace leaves an existing class as it was, so the first registration of a name wins.
    if (!g_classes.emplace(className, proc).second) {
        SetLastError(ERROR_CLASS_ALREADY_EXISTS);
        return false;
    }
    return true;
}

// The window belongs to the calling thread, which has to run an event loop for posts and timers to
// arrive. Null means an unknown class or a handler that refused creation.
HWND CreateWindowEx(const std::wstring& className, const std::wstring& title, HWND parent,
                    void* createParam)
{
    auto rec = std::make_shared<WindowRecord>();
    {
        std::lock_guard<std::mutex> lock(g_mutex);
        auto cls = g_classes.find(className);
        if (cls == g_classes.end()) {
            SetLastError(ERROR_CANNOT_FIND_WND_CLASS);
            return nullptr;
        }
        rec->hwnd = reinterpret_cast<HWND>(g_nextHandle);
        g_nextHandle += 0x10;
        rec->className = className;
        rec->title = title;
        rec->proc = cls->second;
        rec->parent = parent;
        rec->thread = QThread::currentThread();
        rec->ownerId = std::this_thread::get_id();
        rec->object = new WindowObject(rec->hwnd);
        // What a look at the event loop (a debugger, a bench's tally) sees of
        // the window.
        rec->object->setObjectName(QString::fromStdWString(rec->className));
        // Entered in the table before any message is sent, so that handlers of the creation
        // messages can already use the handle.
        g_windows.emplace(rec->hwnd, rec);
    }
    if (!IsUiThread()) {
        // Built on a thread's first window and destroyed when that thread ends, which is when its
        // remaining windows are destroyed.
        static thread_local ThreadWindowReaper reaper;
        reaper.Arm();
    }
    // Lives on this stack, so handlers may read it during the two creation messages but must not
    // keep the pointer.
    CREATESTRUCTW cs{createParam, rec->title.c_str(), rec->className.c_str()};
    const LPARAM csParam = reinterpret_cast<LPARAM>(&cs);
    if (!Dispatch(rec->hwnd, rec->proc, WM_NCCREATE, 0, csParam)) {
        // A refused window still gets WM_DESTROY and WM_NCDESTROY, so handlers must cope with
        // those after a partial setup.
        DestroyOnOwnerThread(rec);
        return nullptr;
    }
    if (Dispatch(rec->hwnd, rec->proc, WM_CREATE, 0, csParam) == -1) {
        DestroyOnOwnerThread(rec);
        return nullptr;
    }
    return rec->hwnd;
}

// Blocks until the owner thread has destroyed the window. False means it was unknown, already
// being destroyed, or its owner could no longer serve the request.
bool DestroyWindow(HWND hwnd)
{
    auto rec = FindLiveRecord(hwnd);
    if (!rec) {
        SetLastError(ERROR_INVALID_WINDOW_HANDLE);
        return false;
    }
    return RunOnOwner(rec, [rec] { DestroyOnOwnerThread(rec); });
}

// Does not wait when called from another thread; on the owner thread the window is gone on return.
// True therefore means accepted, not finished.
bool DestroyWindowSoon(HWND hwnd)
{
    auto rec = FindLiveRecord(hwnd);
    if (!rec) {
        SetLastError(ERROR_INVALID_WINDOW_HANDLE);
        return false;
    }
    QueueOnOwner(rec, [rec] { DestroyOnOwnerThread(rec); });
    return true;
}

bool IsWindow(HWND hwnd)
{
    return hwnd && FindRecord(hwnd) != nullptr;
}

// The 1 for WM_NCCREATE matters: a procedure that forwards it here lets creation go on, while 0
// would cancel it.
LRESULT DefWindowProc(HWND hwnd, UINT msg, WPARAM, LPARAM)
{
    switch (msg) {
    case WM_CLOSE:
        DestroyWindow(hwnd);
        return 0;
    case WM_NCCREATE:
        return 1;
    default:
        return 0;
    }
}

intptr_t GetWindowUserData(HWND hwnd)
{
    auto rec = FindRecord(hwnd);
    return rec ? rec->userData.load() : 0;
}

intptr_t SetWindowUserData(HWND hwnd, intptr_t value)
{
    auto rec = FindRecord(hwnd);
    if (!rec) {
        SetLastError(ERROR_INVALID_WINDOW_HANDLE);
        return 0;
    }
    // Returns the previous value. A 0 can be that value or an unknown window, and only the latter
    // sets the last error.
    return rec->userData.exchange(value);
}

std::wstring GetWindowTitle(HWND hwnd)
{
    std::lock_guard<std::mutex> lock(g_mutex);
    auto it = g_windows.find(hwnd);
    return it == g_windows.end() ? std::wstring() : it->second->title;
}

bool SetWindowTitle(HWND hwnd, const std::wstring& title)
{
    std::lock_guard<std::mutex> lock(g_mutex);
    auto it = g_windows.find(hwnd);
    if (it == g_windows.end())
        return false;
    it->second->title = title;
    return true;
}

std::wstring GetWindowClass(HWND hwnd)
{
    std::lock_guard<std::mutex> lock(g_mutex);
    auto it = g_windows.find(hwnd);
    return it == g_windows.end() ? std::wstring() : it->second->className;
}

HWND GetParent(HWND hwnd)
{
    std::lock_guard<std::mutex> lock(g_mutex);
    auto it = g_windows.find(hwnd);
    return it == g_windows.end() ? nullptr : it->second->parent;
}

HWND FindWindow(const std::wstring& className, const std::wstring& title)
{
    std::lock_guard<std::mutex> lock(g_mutex);
    HWND found = nullptr;
    for (const auto& entry : g_windows) {
        const WindowRecord& rec = *entry.second;
        // An empty class or title matches anything, and windows being destroyed are skipped.
        if (rec.destroying || (!className.empty() && rec.className != className) ||
            (!title.empty() && rec.title != title))
            continue;
        // The oldest match, independent of hash order.
        if (!found || entry.first < found)
            found = entry.first;
    }
    return found;
}

namespace detail {

// Takes over the payload whatever the result: on false the deleter has already been applied, so
// the caller must not free it. A null deleter leaves lParam alone.
bool PostWithDeleter(HWND hwnd, UINT msg, WPARAM wParam, LPARAM lParam, PayloadDeleter deleter)
{
    // Declared before the lock, so on failure the event and its payload are destroyed after the
    // lock is released.
    auto event = std::make_unique<MessageEvent>(msg, wParam, lParam, deleter);
    std::lock_guard<std::mutex> lock(g_mutex);
    auto it = hwnd ? g_windows.find(hwnd) : g_windows.end();
    if (it == g_windows.end() || it->second->destroying) {
        SetLastError(ERROR_INVALID_WINDOW_HANDLE);
        return false; // the event's destructor frees an owned payload
    }
    // Posting under the registry lock orders it before any destroy, whose
    // removal of queued events then sees it.
    QCoreApplication::postEvent(it->second->object, event.release());
    return true;
}

} // namespace detail

bool PostMessage(HWND hwnd, UINT msg, WPARAM wParam, LPARAM lParam)
{
    return detail::PostWithDeleter(hwnd, msg, wParam, lParam, nullptr);
}

// A result of 0 can be the handler's answer or a failed send; delivered tells them apart.
LRESULT SendMessage(HWND hwnd, UINT msg, WPARAM wParam, LPARAM lParam, bool* delivered)
{
    if (delivered)
        *delivered = false;
    auto rec = FindLiveRecord(hwnd);
    if (!rec) {
        SetLastError(ERROR_INVALID_WINDOW_HANDLE);
        return 0;
    }
    // On the owner thread the handler is called directly, ahead of messages already queued.
    if (rec->ownerId == std::this_thread::get_id()) {
        if (delivered)
            *delivered = true;
        return Dispatch(hwnd, rec->proc, msg, wParam, lParam);
    }
    if (!OwnerCanServe(rec))
        return 0;
    auto state = std::make_shared<SendState>();
    LRESULT result = 0;
    auto work = [hwnd, msg, wParam, lParam, &result] {
        // The waiter is blocked until Finish, so its stack is still there.
        auto target = FindLiveRecord(hwnd);
        if (target)
            result = Dispatch(hwnd, target->proc, msg, wParam, lParam);
    };
    // High priority puts the send before ordinary posts waiting in the owner's queue.
    if (!PostToOwner(rec, new ClosureEvent(work, state), Qt::HighEventPriority))
        return 0;
    // False means the closure did not begin and will not, so nothing can write to result after
    // this frame is gone.
    if (!state->Wait([rec] { return OwnerCanServe(rec); }, nullptr))
        return 0;
    if (delivered)
        *delivered = true;
    return result;
}

bool IsUiThread()
{
    QCoreApplication* app = QCoreApplication::instance();
    return app && app->thread() == QThread::currentThread();
}

// True means queued, not run. Once the loop has ended closures are refused, since nobody would
// serve them.
bool PostToUi(std::function<void()> closure)
{
    QObject* dispatcher = detail::UiDispatcher();
    if (!dispatcher || IsUiLoopEnded())
        return false;
    QCoreApplication::postEvent(dispatcher, new ClosureEvent(std::move(closure)));
    return true;
}

bool PostToUiWhileAlive(std::weak_ptr<bool> alive, std::function<void()> closure)
{
    return PostToUi([alive = std::move(alive), closure = std::move(closure)] {
        // The token is checked when the closure runs, not when it is posted, and is held until the
        // closure returns.
        const std::shared_ptr<bool> token = alive.lock();
        if (token && *token)
            closure();
    });
}

bool SendToUi(std::function<void()> closure)
{
    QObject* dispatcher = detail::UiDispatcher();
    if (!dispatcher)
        return false;
    // On the user-interface thread the closure runs at once, even after the loop has ended; other
    // threads give up in that case unless it has already begun.
    return detail::RunOn(dispatcher, std::move(closure), [] { return !IsUiLoopEnded(); });
}

UINT_PTR SetTimer(HWND hwnd, UINT_PTR id, UINT ms)
{
    {
        std::lock_guard<std::mutex> lock(g_mutex);
        auto it = hwnd ? g_windows.find(hwnd) : g_windows.end();
        if (it == g_windows.end() || it->second->destroying) {
            SetLastError(ERROR_INVALID_WINDOW_HANDLE);
            return 0;
        }
        // Arming an id again replaces its entry; the new generation makes ticks queued for the old
        // arming stale.
        it->second->timers[id] = WindowRecord::ArmedTimer{g_nextTimerGeneration++, ms};
    }
    // Called after the lock is released, because the source looks the window up again, and after
    // the record is written, because the source follows the record.
    CurrentTimeSource().ArmWindowTimer(hwnd, id, ms);
    return id;
}

bool KillTimer(HWND hwnd, UINT_PTR id)
{
    {
        std::lock_guard<std::mutex> lock(g_mutex);
        auto it = hwnd ? g_windows.find(hwnd) : g_windows.end();
        // Erasing the entry silences the timer at once, even if a tick is queued or the source has
        // yet to stop it.
        if (it == g_windows.end() || it->second->destroying || !it->second->timers.erase(id))
            return false;
    }
    CurrentTimeSource().KillWindowTimer(hwnd, id);
    return true;
}

// Queues a tick instead of calling the handler, so it may be called from any thread. A timer no
// longer armed is ignored.
void DeliverWindowTimer(HWND hwnd, UINT_PTR id)
{
    std::lock_guard<std::mutex> lock(g_mutex);
    auto it = g_windows.find(hwnd);
    if (it == g_windows.end() || it->second->destroying)
        return;
    auto timer = it->second->timers.find(id);
    if (timer == it->second->timers.end())
        return;
    QCoreApplication::postEvent(it->second->object, new TimerMessageEvent(id, timer->second.generation));
}

UINT RegisterWindowMessage(const std::wstring& name)
{
    if (name.empty())
        return 0;
    // Names are compared without case, so "Refresh" and "REFRESH" share one number.
    std::wstring key = name;
    std::transform(key.begin(), key.end(), key.begin(),
                   [](wchar_t c) { return static_cast<wchar_t>(std::towlower(static_cast<wint_t>(c))); });
    std::lock_guard<std::mutex> lock(g_mutex);
    auto it = g_registeredMessages.find(key);
    if (it != g_registeredMessages.end())
        return it->second;
    // Entries are not removed, so the size is the next free offset: the first name gets 0xC000,
    // the second 0xC001. After 0xFFFF, new names get 0 while known ones keep theirs.
    const UINT next = 0xC000 + static_cast<UINT>(g_registeredMessages.size());
    if (next > 0xFFFF)
        return 0;
    g_registeredMessages.emplace(key, next);
    return next;
}

// ---------------------------------------------------------------------------
// Time source selection

namespace detail {
TimeSource& SystemSource()
{
    static SystemTimeSource source;
    return source;
}
} // namespace detail

} // namespace win
