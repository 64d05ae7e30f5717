#pragma once

#include <cef/V8Value.h>

#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

namespace DuiLib {

// Native side of one page function: the call's arguments as wide texts and the
// context given when the function was bound (the owning window's handle).
// The result is not used.
typedef int (*JSCallback)(const std::vector<std::wstring>& args, void* context);

// The dispatcher's waits go through this, so tests can run its 200 ms
// gathering pause and its bounded stop without waiting them out.
class CBindJSClock {
public:
    // A wait of this length ends only when done() holds.
    static constexpr unsigned kNoLimit = ~0u;

    virtual ~CBindJSClock() = default;
    // Blocks until done() holds or ms have passed; returns done().
    virtual bool WaitFor(unsigned ms, const std::function<bool()>& done) = 0;
    // What a waiting done() looks at has changed.
    virtual void Notify() = 0;
};

std::shared_ptr<CBindJSClock> MakeSystemBindJSClock();

// Takes a page's calls to native code on the runtime's thread and runs them on
// its own worker, one at a time, in the order they arrived. The worker sleeps
// until a call comes, then gathers for kIdleMs before it runs what came. A
// call that repeats one still waiting (same name, same arguments) is dropped,
// which collapses bursts of the same click; calls with other arguments are
// never merged.
class CBindJS {
public:
    static constexpr unsigned kIdleMs = 200;
    // A callback may be blocked sending to the very thread that destroys the
    // dispatcher; that thread stops waiting after this long and leaves the
    // worker to finish on its own.
    static constexpr unsigned kStopWaitMs = 2000;

    explicit CBindJS(std::shared_ptr<CBindJSClock> clock = nullptr);
    virtual ~CBindJS();
    CBindJS(const CBindJS&) = delete;
    CBindJS& operator=(const CBindJS&) = delete;

    // Sets a function called name on object that calls handler, and records
    // (callback, context) for the name; a later binding of a name replaces it.
    void BindFunction(std::shared_ptr<cef::V8Value> object, std::shared_ptr<cef::V8Handler> handler,
                      const std::string& name, JSCallback callback, void* context);

    // Queues a call of name (UTF-8). Strings, exact 32-bit integers and booleans
    // become texts; anything else is left out with an error log and the later
    // arguments move forward.
    void PushCall(const std::string& name, const cef::V8ValueList& arguments);

    struct State;

private:
    std::shared_ptr<State> m_state;
    std::thread m_thread;
};

// Builds the script text of a call into a page. %s a C string as it stands
// (escape texts with EscapeJSString first), %b an int as true/false, %n an
// int in decimal, %d a double printed as "%f" (0 for one that is not finite).
// Any other character after '%', '%' itself included, is dropped with it and
// consumes nothing; a '%' at the end is dropped.
std::string FormatJSCall(const char* format, ...);

// Escapes UTF-8 text for a single- or double-quoted script string literal so
// that no text can end the literal or the script around it: quotes,
// backslashes, line ends (LF, CR, U+2028, U+2029), NUL and "</".
std::string EscapeJSString(const std::string& text);

} // namespace DuiLib
