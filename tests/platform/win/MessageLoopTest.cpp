/*
 * Runs modal loops and the main loop with real windows and threads to pin down how they start,
 * nest, answer and end. Typically one thread runs a loop while another sends, posts, ends it or
 * quits, and the numbers returned tell which handler or which End was at work. Closures posted
 * with PostToUi set up what has to happen inside a running loop, since Run blocks its caller. A
 * test that ends the main loop must call ResetUiLoopEnded afterwards, because posts and sends to
 * the user-interface thread are refused while the ended state stands.
 */
#include "WinTestSupport.h"

#include <win/MessageLoop.h>
#include <win/MessageWindow.h>
#include <win/testing/LoopState.h>

#include <QWidget>

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <string>
#include <thread>
#include <vector>

using namespace wintest;

namespace {

constexpr win::UINT kAsk = win::WM_USER + 5370;

TEST(ModalLoop, ServesCrossThreadSendsAndPostsWhileRunning)
{
    Recorder recorder;
    recorder.hook = [](win::HWND, win::UINT msg, win::WPARAM w, win::LPARAM, win::LRESULT* r) {
        if (msg != kAsk)
            return false;
        *r = static_cast<win::LRESULT>(w + 1);
        return true;
    };
    win::HWND hwnd = CreateRecordingWindow(&recorder);
    win::ModalLoop loop;
    win::LRESULT answer = 0;
    // The worker stays in its send until this thread serves the window, so End(6) cannot come
    // before Run, and the check that the loop is not yet running does not race with it.
    std::thread worker([&] {
        answer = win::SendMessage(hwnd, kAsk, 41, 0);
        win::PostMessage(hwnd, win::WM_USER, 0, 0);
        loop.End(6);
    });
    EXPECT_FALSE(loop.IsRunning());
    EXPECT_EQ(loop.Run(), 6);
    worker.join();
    EXPECT_FALSE(loop.IsRunning());
    EXPECT_EQ(answer, 42);
    // The loop may end with the worker's post still queued; pumping delivers it before the
    // messages are compared.
    Pump();
    EXPECT_EQ(recorder.Messages(), (std::vector<win::UINT>{kAsk, win::WM_USER}));
    win::DestroyWindow(hwnd);
}

TEST(ModalLoop, NestedLoopsEndInnermostFirstAndEndBeforeRunReturnsAtOnce)
{
    win::ModalLoop outer;
    win::ModalLoop inner;
    int innerCode = 0;
    win::PostToUi([&] {
        EXPECT_TRUE(outer.IsRunning());
        // Posted before inner.Run, which blocks: the inner loop itself serves the closure that
        // ends it. Only then does the outer closure go on to outer.End(1).
        win::PostToUi([&] { inner.End(2); });
        innerCode = inner.Run();
        outer.End(1);
    });
    EXPECT_EQ(outer.Run(), 1);
    EXPECT_EQ(innerCode, 2);

    win::ModalLoop early;
    // An End that comes first is remembered, so Run returns 3 without waiting for anything.
    early.End(3);
    EXPECT_EQ(early.Run(), 3);
}

TEST(ModalLoop, AWorkerThreadCanOwnAWindowAndServeItInItsOwnModalLoop)
{
    Recorder recorder;
    recorder.hook = [](win::HWND, win::UINT msg, win::WPARAM w, win::LPARAM, win::LRESULT* r) {
        if (msg != kAsk)
            return false;
        *r = static_cast<win::LRESULT>(w * 10);
        return true;
    };
    std::atomic<win::HWND> hwnd{nullptr};
    win::ModalLoop box;
    int boxCode = 0;
    std::thread worker([&] {
        hwnd = CreateRecordingWindow(&recorder, L"alert");
        boxCode = box.Run();
        win::DestroyWindow(hwnd);
    });
    // The worker stores the handle before it calls Run, so once the loop is running the handle is
    // there to be read.
    while (!box.IsRunning())
        std::this_thread::yield();
    bool delivered = false;
    EXPECT_EQ(win::SendMessage(hwnd, kAsk, 4, 0, &delivered), 40);
    EXPECT_TRUE(delivered);
    // The send was the last message so far; its thread mark shows that the worker's loop served
    // it, not the sender.
    EXPECT_FALSE(recorder.All().back().onUiThread);
    box.End(1);
    worker.join();
    EXPECT_EQ(boxCode, 1);
    EXPECT_FALSE(win::IsWindow(hwnd));
}

TEST(ModalLoop, TwoThreadsSendingToEachOthersWindowsBothGetAnswers)
{
    // The user-interface window answers; the worker window, asked by the
    // user-interface thread, first asks the user-interface window in turn.
    Recorder uiRecorder;
    uiRecorder.hook = [](win::HWND, win::UINT msg, win::WPARAM w, win::LPARAM, win::LRESULT* r) {
        if (msg != kAsk)
            return false;
        *r = static_cast<win::LRESULT>(w + 100);
        return true;
    };
    win::HWND uiWindow = CreateRecordingWindow(&uiRecorder);
    Recorder workerRecorder;
    // For the question 1 the user-interface window answers 101, which is doubled to 202. The
    // user-interface thread is itself waiting in a send meanwhile, so it has to serve incoming
    // sends while it waits, or both threads would hang.
    workerRecorder.hook = [uiWindow](win::HWND, win::UINT msg, win::WPARAM w, win::LPARAM, win::LRESULT* r) {
        if (msg != kAsk)
            return false;
        *r = win::SendMessage(uiWindow, kAsk, w, 0) * 2;
        return true;
    };
    std::atomic<win::HWND> workerWindow{nullptr};
    win::ModalLoop workerLoop;
    std::thread worker([&] {
        workerWindow = CreateRecordingWindow(&workerRecorder, L"page thread");
        workerLoop.Run();
        win::DestroyWindow(workerWindow);
    });
    while (!workerLoop.IsRunning())
        std::this_thread::yield();
    EXPECT_EQ(win::SendMessage(workerWindow, kAsk, 1, 0), 202);
    workerLoop.End(0);
    worker.join();
    win::DestroyWindow(uiWindow);
}

// The main loop runs once per test program; everything about its end is here.
TEST(MainLoop, QuitEndsMainAndNestedLoopsThenSendsFailFast)
{
    Recorder recorder;
    win::HWND hwnd = CreateRecordingWindow(&recorder);
    int modalCode = 0;
    // Declared outside the closure because it is joined only after the main loop has returned;
    // destroying a joinable std::thread ends the program.
    std::thread quitter;
    win::PostToUi([&] {
        win::ModalLoop modal;
        // Quit arrives from another thread while the modal loop runs.
        quitter = std::thread([] { win::PostQuitMessage(7); });
        // The modal loop gives up with -1, while the quit code 7 is kept for RunMessageLoop.
        modalCode = modal.Run();
    });
    EXPECT_FALSE(win::IsUiLoopEnded());
    EXPECT_EQ(win::RunMessageLoop(), 7);
    quitter.join();
    EXPECT_EQ(modalCode, -1);
    EXPECT_TRUE(win::IsUiLoopEnded());

    // Nobody will serve a send any more: it comes back at once, undelivered.
    bool delivered = true;
    const auto started = std::chrono::steady_clock::now();
    std::thread sender([&] { win::SendMessage(hwnd, kAsk, 0, 0, &delivered); });
    // Joined without pumping: a send that still waited for this thread would hang here.
    sender.join();
    EXPECT_FALSE(delivered);
    EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(2));
    EXPECT_FALSE(win::PostToUi([] {}));
    bool sent = true;
    std::thread([&] { sent = win::SendToUi([] {}); }).join();
    EXPECT_FALSE(sent);

    win::testing::ResetUiLoopEnded();
    win::DestroyWindow(hwnd);
}

TEST(MainLoop, QuitPostedBeforeTheLoopEndsModalLoopsAndThenTheMainLoopAtOnce)
{
    win::PostQuitMessage(3);
    win::ModalLoop modal;
    // The modal loop ends on the waiting quit but does not use it up: the main loop after it still
    // gets the 3.
    EXPECT_EQ(modal.Run(), -1);
    EXPECT_EQ(win::RunMessageLoop(), 3);
    EXPECT_TRUE(win::IsUiLoopEnded());
    win::testing::ResetUiLoopEnded();

    // The quit is consumed: loops run normally again.
    win::ModalLoop after;
    win::PostToUi([&] { after.End(4); });
    EXPECT_EQ(after.Run(), 4);
}

} // namespace

namespace {

TEST(ModalLoop, ClosuresForAGoneOwnerAreDropped)
{
    // All three flags are true when the closures are posted, so whatever is dropped was judged
    // when its turn came, not at the post.
    auto alive = std::make_shared<bool>(true);
    auto cleared = std::make_shared<bool>(true);
    auto released = std::make_shared<bool>(true);
    std::vector<std::string> ran;
    std::thread worker([&] {
        win::PostToUiWhileAlive(alive, [&] { ran.push_back("alive"); });
        win::PostToUiWhileAlive(cleared, [&] { ran.push_back("cleared"); });
        win::PostToUiWhileAlive(released, [&] { ran.push_back("released"); });
    });
    worker.join();
    // The owners change their minds after posting, before the loop runs.
    *cleared = false;
    // The queue may hold the owner only weakly: a shared pointer kept there would leave this flag
    // alive and true, and the closure would run.
    released.reset();
    win::ModalLoop loop;
    // Posted after the worker has been joined, so it is queued behind the three closures and the
    // loop reaches them before it ends.
    win::PostToUi([&] { loop.End(0); });
    loop.Run();
    EXPECT_EQ(ran, std::vector<std::string>{"alive"});
}

TEST(MainLoop, ClosingTheLastWindowDoesNotEndIt)
{
    // By default Qt quits the application when its last window closes; the code 5 shows that the
    // main loop ended by the posted quit instead.
    QWidget window;
    win::PostToUi([&] {
        window.show();
        window.close();
        // A few turns of the loop later, so that a quit caused by the close
        // would have ended it first.
        win::PostToUi([] { win::PostToUi([] { win::PostToUi([] { win::PostQuitMessage(5); }); }); });
    });
    EXPECT_EQ(win::RunMessageLoop(), 5);
    win::testing::ResetUiLoopEnded();
}

} // namespace
