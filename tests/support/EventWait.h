// One round of a wait loop on the user-interface thread: handles what is
// queued and otherwise sleeps until an event comes, at most maxWaitMs.
// processEvents() with a time limit returns at once when nothing is queued,
// so a loop around it kept a core busy while the page, the peer or the
// server it waited for needed that core.
#pragma once

#include <QCoreApplication>
#include <QEventLoop>
#include <QTimer>

namespace zelktest {

inline void WaitForEvents(int maxWaitMs = 5)
{
    QTimer wake;
    wake.setSingleShot(true);
    wake.start(maxWaitMs);
    QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents);
}

} // namespace zelktest
