// The first pages of a process wait for the web engine, which starts beside
// the user-interface thread instead of holding it. Its own program: the
// engine starts once per process.
#include "HostWindow.h"

#include <cef/Runtime.h>

#include <gtest/gtest.h>

#include <QWebEngineView>

#include <functional>
#include <utility>

using namespace cefui_test;

namespace {

int Views()
{
    int views = 0;
    for (QWidget* widget : QApplication::allWidgets())
        views += qobject_cast<QWebEngineView*>(widget) != nullptr;
    return views;
}

} // namespace

TEST(EngineBackgroundStartTest, TheFirstPagesWaitForTheEngineWhileTheWindowsAnswer)
{
    // Only the first pages of a process see the start: a repeated run of the
    // program's tests finds the engine loaded, as it stays for the process.
    static bool s_ranBefore = false;
    if (std::exchange(s_ranBefore, true))
        GTEST_SKIP() << "the engine started in an earlier run of this program";
    ASSERT_FALSE(cef::IsInitialized()) << "the first pages of the process";

    // The user-interface thread goes on serving while the engine starts: a
    // probe posted again at every turn of the event loop counts the turns
    // before the engine is up. Posted events are served at every turn, in
    // the order posted, and the start hands over from its threads through at
    // least two turns, so the probe, posted before the start began, sees one.
    // (A timer of 0 ms fires only at turns with nothing else to do, which a
    // busy machine may not leave before the start is over.)
    QObject turns;
    int turnsWhileStarting = 0;
    bool counting = true;
    std::function<void()> turn = [&] {
        if (!counting)
            return;
        turnsWhileStarting += !cef::IsInitialized();
        QMetaObject::invokeMethod(&turns, turn, Qt::QueuedConnection);
    };
    QMetaObject::invokeMethod(&turns, turn, Qt::QueuedConnection);

    HostWindow kept;
    ASSERT_TRUE(kept.Create(nullptr, L"kept", 0, 0));
    kept.ShowWindow(true, true);
    kept.GetPaintManager().UpdateLayout();
    auto gone = std::make_unique<HostWindow>();
    ASSERT_TRUE(gone->Create(nullptr, L"gone", 0, 0));
    gone->ShowWindow(true, true);
    gone->GetPaintManager().UpdateLayout();
    EXPECT_FALSE(cef::IsInitialized()) << "the engine starts beside the windows";
    EXPECT_EQ(Views(), 0);

    // A window closed while the engine starts gets no page made for it.
    win::DestroyWindow(gone->GetHWND());
    QApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    gone.reset();

    ASSERT_TRUE(WaitFor([&] { return kept.loadEnds >= 1 && kept.contexts >= 1; }));
    counting = false;
    EXPECT_GT(turnsWhileStarting, 0);
    EXPECT_TRUE(cef::IsInitialized());
    EXPECT_EQ(kept.created, 1);
    EXPECT_EQ(Views(), 1) << "only the page of the window still open";

    win::DestroyWindow(kept.GetHWND());
    QApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    cef::Shutdown();
}
