/*
 * Takes calls named by page script, holds them in a queue and runs the native callback bound to
 * each name on a worker thread. PushCall turns arguments into wide texts and queues the call;
 * DispatchLoop takes it out, looks up the binding and runs it. Both sides meet in a shared State,
 * whose clock carries every wait and wake-up. Destruction clears the running flag, wakes the
 * worker and waits a bounded time for it. Two text helpers serve the other direction, building
 * script and escaping text for its literals.
 */
#include <cef/BindJS.h>

#include <glog/logging.h>

#include <QString>

#include <atomic>
#include <condition_variable>
#include <cstdarg>
#include <cmath>
#include <cstdio>
#include <deque>
#include <map>
#include <mutex>

namespace DuiLib {

namespace {

class SystemBindJSClock : public CBindJSClock {
public:
    bool WaitFor(unsigned ms, const std::function<bool()>& done) override
    {
        std::unique_lock<std::mutex> lock(m_mutex);
        if (ms == kNoLimit) {
            // The condition runs with m_mutex held, so whatever lock it takes is nested inside
            // this one.
            m_changed.wait(lock, done);
            return true;
        }
        return m_changed.wait_for(lock, std::chrono::milliseconds(ms), done);
    }

    void Notify() override
    {
        // What done() reads is changed outside this mutex. Taking it here keeps a notification
        // from falling between a waiter's check and its sleep, where it would be lost and an
        // unlimited wait could sleep on.
        std::lock_guard<std::mutex> lock(m_mutex);
        m_changed.notify_all();
    }

private:
    std::mutex m_mutex;
    std::condition_variable m_changed;
};

std::wstring Utf8ToWide(const std::string& text)
{
    return QString::fromUtf8(text.data(), static_cast<qsizetype>(text.size())).toStdWString();
}

} // namespace

std::shared_ptr<CBindJSClock> MakeSystemBindJSClock()
{
    return std::make_shared<SystemBindJSClock>();
}

// Shared with the worker, which may outlive the dispatcher when a stop times out.
struct CBindJS::State {
    std::shared_ptr<CBindJSClock> clock;
    std::mutex handlerLock;
    // Looked up by name when a call runs, not when it is queued, so a rebinding also applies to
    // calls already waiting.
    std::map<std::string, std::pair<JSCallback, void*>> handlers;
    std::mutex pendingLock;
    // Calls in arrival order; no two entries are the same call.
    std::deque<std::pair<std::string, std::vector<std::wstring>>> pending;
    std::atomic<bool> running{true};
    std::atomic<bool> exited{false};
};

namespace {

void DispatchLoop(std::shared_ptr<CBindJS::State> s)
{
    // Calls still queued when running turns false are not run.
    while (s->running) {
        std::string name;
        std::vector<std::wstring> args;
        bool found = false;
        {
            std::lock_guard<std::mutex> lock(s->pendingLock);
            if (!s->pending.empty()) {
                name = std::move(s->pending.front().first);
                args = std::move(s->pending.front().second);
                // The entry leaves the queue before its callback runs, so the same call arriving
                // during the callback is queued again.
                s->pending.pop_front();
                found = true;
            }
        }
        if (!found) {
            // A page can stay open for days without calling: the worker
            // sleeps until a call comes, not looking at an empty queue.
            s->clock->WaitFor(CBindJSClock::kNoLimit, [&s] {
                std::lock_guard<std::mutex> lock(s->pendingLock);
                return !s->running || !s->pending.empty();
            });
            // Calls that come together (the repeats of one click) are taken
            // together.
            if (s->running)
                s->clock->WaitFor(CBindJS::kIdleMs, [&s] { return !s->running; });
            continue;
        }

        JSCallback callback = nullptr;
        void* context = nullptr;
        {
            // Held for the lookup only: a callback may itself bind functions, which takes this
            // lock.
            std::lock_guard<std::mutex> lock(s->handlerLock);
            auto it = s->handlers.find(name);
            if (it != s->handlers.end()) {
                callback = it->second.first;
                context = it->second.second;
            }
        }
        if (callback && s->running)
            callback(args, context);
    }
    s->exited = true;
    s->clock->Notify();
}

} // namespace

CBindJS::CBindJS(std::shared_ptr<CBindJSClock> clock) : m_state(std::make_shared<State>())
{
    // The clock must be in place before the thread starts, because the worker uses it as soon as
    // it finds the queue empty.
    m_state->clock = clock ? std::move(clock) : MakeSystemBindJSClock();
    m_thread = std::thread(DispatchLoop, m_state);
}

CBindJS::~CBindJS()
{
    auto s = m_state;
    s->running = false;
    s->clock->Notify();
    // On the worker's own thread, exited cannot become true while this destructor runs, and a
    // thread cannot join itself.
    if (std::this_thread::get_id() == m_thread.get_id()) {
        // Released by its own callback: the worker ends when the callback returns.
        m_thread.detach();
        return;
    }
    if (s->clock->WaitFor(kStopWaitMs, [&s] { return s->exited.load(); })) {
        // The worker has left its loop by now, so the join waits only for its last steps.
        m_thread.join();
    } else {
        LOG(ERROR) << "[CBindJS::~CBindJS]==>worker still in a callback, left to finish alone";
        m_thread.detach();
    }
}

void CBindJS::BindFunction(std::shared_ptr<cef::V8Value> object, std::shared_ptr<cef::V8Handler> handler,
                           const std::string& name, JSCallback callback, void* context)
{
    const std::wstring wideName = Utf8ToWide(name);
    // Without an object the page gets no function, but the binding below is still recorded.
    if (object)
        object->SetValue(wideName, cef::V8Value::CreateFunction(wideName, std::move(handler)));
    std::lock_guard<std::mutex> lock(m_state->handlerLock);
    m_state->handlers[name] = std::make_pair(callback, context);
}

void CBindJS::PushCall(const std::string& name, const cef::V8ValueList& arguments)
{
    // For example, the arguments ("a", 1.5, true) become the texts "a" and "true": the double is
    // logged and skipped.
    std::vector<std::wstring> args;
    for (const auto& value : arguments) {
        if (!value || !value->IsValid()) {
            LOG(ERROR) << "JS对象不可用。函数名称：" << name;
        } else if (value->IsUndefined()) {
            LOG(ERROR) << "JS对象未定义。函数名称：" << name;
        } else if (value->IsString()) {
            args.push_back(value->GetStringValue());
        } else if (value->IsInt()) {
            args.push_back(std::to_wstring(value->GetIntValue()));
        } else if (value->IsBool()) {
            args.push_back(value->GetBoolValue() ? L"true" : L"false");
        } else {
            LOG(ERROR) << "发现未知的参数类型。函数名称：" << name;
        }
    }
    std::unique_lock<std::mutex> lock(m_state->pendingLock);
    // Only a repeat of a call still waiting is dropped: calls that differ in
    // their arguments (two clicks on two messages) all happen.
    for (const auto& waiting : m_state->pending) {
        if (waiting.first == name && waiting.second == args)
            return;
    }
    m_state->pending.emplace_back(name, std::move(args));
    // Must be released before Notify. The worker's wait takes the clock's mutex and then
    // pendingLock; notifying with pendingLock held would take them in the opposite order and could
    // deadlock.
    lock.unlock();
    m_state->clock->Notify();
}

// With "f(%n,%b)", 3 and 0 the result is "f(3,false)". Each argument's type must match its
// directive, since nothing checks it; a std::string has to be passed as c_str().
std::string FormatJSCall(const char* format, ...)
{
    std::string out;
    if (!format)
        return out;
    va_list values;
    va_start(values, format);
    for (const char* p = format; *p; ++p) {
        if (*p != '%') {
            out += *p;
            continue;
        }
        const char directive = *++p;
        // p now stands on the terminator; leaving here keeps the loop's ++p from stepping past the
        // end.
        if (!directive)
            break;
        switch (directive) {
        case 's': {
            const char* text = va_arg(values, const char*);
            if (text)
                out += text;
            break;
        }
        case 'b':
            out += va_arg(values, int) ? "true" : "false";
            break;
        case 'n':
            out += std::to_string(va_arg(values, int));
            break;
        case 'd': {
            // "nan" and "inf" would be names in the script, not numbers.
            const double value = va_arg(values, double);
            // The largest double needs 309 digits, a point and six decimals, plus sign and
            // terminator, so "%f" always fits.
            char buffer[512];
            std::snprintf(buffer, sizeof buffer, "%f", std::isfinite(value) ? value : 0.0);
            out += buffer;
            break;
        }
        default:
            break;
        }
    }
    va_end(values);
    return out;
}

std::string EscapeJSString(const std::string& text)
{
    std::string out;
    out.reserve(text.size() + text.size() / 8);
    for (size_t i = 0; i < text.size(); ++i) {
        const char c = text[i];
        switch (c) {
        case '\n': out += "\\n"; break;
        case '\r': out += "\\r"; break;
        // Four hex digits keep a following digit apart: "\0" before "1" would read as an octal
        // escape.
        case '\0': out += "\\u0000"; break;
        case '"': out += "\\\""; break;
        case '\'': out += "\\'"; break;
        case '\\': out += "\\\\"; break;
        case '<':
            // "</script>" would end a script block that carries the text.
            out += (i + 1 < text.size() && text[i + 1] == '/') ? "<\\" : "<";
            break;
        case '\xE2':
            // U+2028 and U+2029 end a line, and with it the literal, in script source.
            if (i + 2 < text.size() && text[i + 1] == '\x80' && (text[i + 2] == '\xA8' || text[i + 2] == '\xA9')) {
                out += text[i + 2] == '\xA8' ? "\\u2028" : "\\u2029";
                // With the loop's own step this passes all three bytes of the character. Others
                // starting with E2, such as the euro sign (E2 82 AC), are copied byte by byte.
                i += 2;
            } else {
                out += c;
            }
            break;
        default: out += c; break;
        }
    }
    return out;
}

} // namespace DuiLib
