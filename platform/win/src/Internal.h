// Pieces shared between the files of the layer; not part of its interface.
#pragma once

#include <win/WinTypes.h>

#include <QEvent>

#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <cstdint>

class QObject;

namespace win {
namespace detail {

// A waiter's view of a message or closure that runs on another thread. The
// waiter may give up only while the work has not begun: pointers it passed stay
// valid for as long as the handler can see them.
class SendState {
public:
    bool Begin();
    void Finish(std::intptr_t result);
    // The work will never run (its event was dropped).
    void Drop();
    // Blocks in short slices, serving sends to the calling thread's own windows
    // in between; gives up once canStillServe says no and the work has not
    // begun. True with *result when the work ran.
    bool Wait(const std::function<bool()>& canStillServe, std::intptr_t* result);

private:
    enum class Phase { Pending, Running, Done, Dropped };
    std::mutex m_mutex;
    std::condition_variable m_cv;
    Phase m_phase = Phase::Pending;
    std::intptr_t m_result = 0;
};

QEvent::Type ClosureEventType();
// Closures somebody waits for (sends); a waiting thread serves these for its
// own windows meanwhile, as Windows does inside SendMessage.
QEvent::Type SendEventType();
bool IsClosureEvent(QEvent::Type type);

// Runs fn when delivered; a dropped event drops its send state. With a send
// state it is a send (SendEventType), otherwise a post.
class ClosureEvent : public QEvent {
public:
    explicit ClosureEvent(std::function<void()> fn, std::shared_ptr<SendState> state = nullptr);
    ~ClosureEvent() override;
    void Run();

private:
    std::function<void()> m_fn;
    std::shared_ptr<SendState> m_state;
};

// Posts fn to target and, when target lives on another thread, waits for it
// (see SendState). Direct call on target's own thread.
bool RunOn(QObject* target, std::function<void()> fn, const std::function<bool()>& canStillServe);

// The user-interface thread's own receiver of closures; null without an
// application object.
QObject* UiDispatcher();

} // namespace detail

class TimeSource;

namespace detail {

TimeSource& SystemSource();
// The system source's closures run on one internal timer thread.
std::uint64_t ScheduleOnTimerThread(std::uint32_t ms, std::function<void()> closure);
bool CancelOnTimerThread(std::uint64_t id);

} // namespace detail
} // namespace win
