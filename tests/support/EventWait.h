// Pumping and waiting on the user-interface thread in tests.
//
// A wait polls: each round handles what is queued (for at most a few
// milliseconds), then sleeps a little and asks again. It never blocks until
// an event comes: what it waits for is often changed by another thread that
// posts nothing, and inside a timer's or a socket's handler the event loop
// does not deliver that source again, so a wake-up timer may never fire.
// The sleep leaves the cores to the page, the peer or the server waited for.
#pragma once

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QThread>

#include <functional>

namespace zelktest {

// What is queued for this thread, and what that queues in turn, `rounds`
// times; never waits for anything new.
inline void Pump(int rounds = 10)
{
    for (int i = 0; i < rounds; ++i) {
        QCoreApplication::sendPostedEvents();
        QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
    }
}

// Waits until done() holds without handling anything on this thread, for a
// test that holds back what is queued here (a posted time-out that must stay
// behind an answer); false once ms have passed.
inline bool PollUntil(const std::function<bool()>& done, int ms, int sleepMs = 2)
{
    QElapsedTimer clock;
    clock.start();
    while (!done()) {
        if (clock.elapsed() > ms)
            return false;
        QThread::msleep(static_cast<unsigned long>(sleepMs));
    }
    return true;
}

// Serves the thread until done() holds; false once ms have passed. Only a
// failing test waits that long.
inline bool WaitUntil(const std::function<bool()>& done, int ms, int sleepMs = 2)
{
    return PollUntil(
        [&] {
            if (done())
                return true;
            Pump(1);
            return false;
        },
        ms, sleepMs);
}

// Serves the thread for ms where nothing tells when it is enough: a desktop or
// an X server settling.
inline void ServeFor(int ms, int sleepMs = 2)
{
    WaitUntil([] { return false; }, ms, sleepMs);
}

} // namespace zelktest
