/*
 * Follows a message window from its creation messages through posts, sends and owned payloads to
 * its destruction, on its own thread and across threads. A post waits in the queue until the owner
 * thread serves it, while a send returns only with an answer or a failure, so many tests look at
 * the recorder before pumping as well as after. Where a worker sends to a living window of this
 * thread, the test must keep serving until the worker is done; a plain join would leave both
 * waiting. Payload tests count destructor runs to prove that nothing leaks or is freed twice.
 */
#include "WinTestSupport.h"

#include <EventWait.h>

#include <win/MessageWindow.h>

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <memory>
#include <stdexcept>
#include <thread>

using namespace wintest;

namespace {

constexpr win::UINT kMsg = win::WM_USER + 100;

// Counts its own destruction in a counter that belongs to the test. The counter is atomic because
// payloads may be freed on different threads, and it must outlive them all.
struct CountedPayload {
    explicit CountedPayload(std::atomic<int>* deletions, int value = 0) : deletions(deletions), value(value) {}
    ~CountedPayload() { ++*deletions; }
    std::atomic<int>* deletions;
    int value;
};

TEST(MessageWindow, CreationSendsNcCreateThenCreateAndRegistersTheWindow)
{
    Recorder recorder;
    win::HWND hwnd = CreateRecordingWindow(&recorder, L"KeepHeartHelper");
    ASSERT_NE(hwnd, nullptr);
    const auto seen = recorder.All();
    ASSERT_EQ(seen.size(), 2u);
    EXPECT_EQ(seen[0].msg, win::WM_NCCREATE);
    EXPECT_EQ(seen[1].msg, win::WM_CREATE);
    EXPECT_TRUE(win::IsWindow(hwnd));
    EXPECT_EQ(win::GetWindowTitle(hwnd), L"KeepHeartHelper");
    EXPECT_EQ(win::GetWindowClass(hwnd), RecordingClass());
    EXPECT_EQ(win::FindWindow(RecordingClass(), L"KeepHeartHelper"), hwnd);
    // The title exists but under another class: both have to match.
    EXPECT_EQ(win::FindWindow(L"NoSuchClass", L"KeepHeartHelper"), nullptr);

    EXPECT_TRUE(win::DestroyWindow(hwnd));
    EXPECT_FALSE(win::IsWindow(hwnd));
    EXPECT_EQ(win::FindWindow(RecordingClass(), L"KeepHeartHelper"), nullptr);
    const auto all = recorder.All();
    // Two creation messages and two destruction messages at least; others may lie between, so only
    // the last two are checked by place.
    ASSERT_GE(all.size(), 4u);
    EXPECT_EQ(all[all.size() - 2].msg, win::WM_DESTROY);
    EXPECT_EQ(all.back().msg, win::WM_NCDESTROY);
    // Destroying a handle a second time is refused, not repeated.
    EXPECT_FALSE(win::DestroyWindow(hwnd));
}

TEST(MessageWindow, ClassRegistrationAndCreationFailures)
{
    // Makes sure the class is registered whichever test runs first, so that the next line is
    // certain to be a duplicate.
    RecordingClass();
    EXPECT_FALSE(win::RegisterClass(RecordingClass(), &RecordingProc));
    EXPECT_EQ(win::GetLastError(), win::ERROR_CLASS_ALREADY_EXISTS);

    EXPECT_EQ(win::CreateWindowEx(L"NeverRegistered", L"x", nullptr, nullptr), nullptr);
    EXPECT_EQ(win::GetLastError(), win::ERROR_CANNOT_FIND_WND_CLASS);

    // A window whose WM_CREATE refuses it is not left behind.
    Recorder refusing;
    refusing.hook = [](win::HWND, win::UINT msg, win::WPARAM, win::LPARAM, win::LRESULT* r) {
        if (msg != win::WM_CREATE)
            return false;
        *r = -1;
        return true;
    };
    EXPECT_EQ(CreateRecordingWindow(&refusing, L"refused"), nullptr);
    EXPECT_EQ(win::FindWindow(RecordingClass(), L"refused"), nullptr);
    // A refused window still gets its final message, so a procedure that cleans up in WM_NCDESTROY
    // does so here too.
    EXPECT_EQ(refusing.All().back().msg, win::WM_NCDESTROY);
}

TEST(MessageWindow, HandlesAreNeverReused)
{
    Recorder recorder;
    win::HWND first = CreateRecordingWindow(&recorder);
    win::DestroyWindow(first);
    win::HWND second = CreateRecordingWindow(&recorder);
    // Threads may hold a handle longer than its window lives. If values came back, a late post
    // meant for the first window would reach the second.
    EXPECT_NE(first, second);
    EXPECT_FALSE(win::IsWindow(first));
    win::DestroyWindow(second);
}

TEST(MessageWindow, PostsFromAnyThreadArriveInOrderOnTheOwnerThread)
{
    Recorder recorder;
    win::HWND hwnd = CreateRecordingWindow(&recorder);
    // Message 1 is queued before the worker starts, and the worker is joined before pumping, which
    // makes the order 1, 2, 3, 4 certain.
    ASSERT_TRUE(win::PostMessage(hwnd, kMsg, 1, 0));
    std::thread worker([hwnd] {
        for (win::WPARAM i = 2; i <= 4; ++i)
            win::PostMessage(hwnd, kMsg, i, 0);
    });
    worker.join();
    // Messages() leaves out the creation messages that All() reports, so it is empty until a post
    // is served.
    EXPECT_TRUE(recorder.Messages().empty()) << "a post is never handled synchronously";
    Pump();
    std::vector<win::WPARAM> order;
    for (const auto& s : recorder.All()) {
        if (s.msg != kMsg)
            continue;
        order.push_back(s.wParam);
        EXPECT_TRUE(s.onUiThread);
    }
    EXPECT_EQ(order, (std::vector<win::WPARAM>{1, 2, 3, 4}));
    win::DestroyWindow(hwnd);
    // Posts to a destroyed or null window report false instead of vanishing silently.
    EXPECT_FALSE(win::PostMessage(hwnd, kMsg, 0, 0));
    EXPECT_FALSE(win::PostMessage(nullptr, kMsg, 0, 0));
}

TEST(MessageWindow, OwnedPayloadIsFreedExactlyOnceWhateverHappens)
{
    std::atomic<int> deletions{0};
    Recorder recorder;
    int handledValue = 0;
    recorder.hook = [&](win::HWND, win::UINT msg, win::WPARAM, win::LPARAM lParam, win::LRESULT*) {
        if (msg != kMsg)
            return false;
        // A handler that accepts the message takes over the payload and must free it; one that
        // returned true without doing so would leak it.
        std::unique_ptr<CountedPayload> payload(reinterpret_cast<CountedPayload*>(lParam));
        handledValue = payload->value;
        return true;
    };
    win::HWND hwnd = CreateRecordingWindow(&recorder);

    // Handled: the handler owns it.
    ASSERT_TRUE(win::PostOwned(hwnd, kMsg, 0, std::make_unique<CountedPayload>(&deletions, 7)));
    Pump();
    EXPECT_EQ(handledValue, 7);
    EXPECT_EQ(deletions, 1);

    // Queued (from the owner and from another thread), then the window goes:
    // discarded unhandled, each payload freed.
    handledValue = 0;
    ASSERT_TRUE(win::PostOwned(hwnd, kMsg, 0, std::make_unique<CountedPayload>(&deletions, 1)));
    std::thread worker([&] {
        for (int i = 0; i < 2; ++i)
            win::PostOwned(hwnd, kMsg, 0, std::make_unique<CountedPayload>(&deletions, 2));
    });
    // Both worker posts are queued before the window goes, so three payloads are waiting: 1 freed
    // earlier and 3 now make 4.
    worker.join();
    win::DestroyWindow(hwnd);
    // Counted before pumping: the queue is emptied by DestroyWindow itself, not by a later turn of
    // the loop.
    EXPECT_EQ(deletions, 4);
    // A message left over in the queue would show here as a handled value or a fifth deletion.
    Pump();
    EXPECT_EQ(handledValue, 0);
    EXPECT_EQ(deletions, 4);

    // Posted to a window that is gone: refused, freed by the layer.
    EXPECT_FALSE(win::PostOwned(hwnd, kMsg, 0, std::make_unique<CountedPayload>(&deletions)));
    EXPECT_EQ(deletions, 5);
    EXPECT_FALSE(win::PostOwned(nullptr, kMsg, 0, std::make_unique<CountedPayload>(&deletions)));
    EXPECT_EQ(deletions, 6);
}

// Four threads post to whichever window is current while this thread replaces it 200 times. A
// payload may be handled, discarded with its window or refused at the post, and in the end the
// deletions must equal the payloads created.
TEST(MessageWindow, PayloadsPostedWhileWindowsComeAndGoAreFreedExactlyOnce)
{
    std::atomic<int> created{0};
    std::atomic<int> deletions{0};
    std::atomic<int> handled{0};
    Recorder recorder;
    recorder.hook = [&](win::HWND, win::UINT msg, win::WPARAM, win::LPARAM lParam, win::LRESULT*) {
        if (msg != kMsg)
            return false;
        std::unique_ptr<CountedPayload> payload(reinterpret_cast<CountedPayload*>(lParam));
        ++handled;
        return true;
    };
    std::atomic<win::HWND> target{CreateRecordingWindow(&recorder)};
    std::atomic<bool> stop{false};
    std::vector<std::thread> posters;
    for (int t = 0; t < 4; ++t) {
        posters.emplace_back([&] {
            while (!stop) {
                // Counted before the post and whatever its result, since a refused payload has to
                // be freed as well.
                ++created;
                win::PostOwned(target.load(), kMsg, 0, std::make_unique<CountedPayload>(&deletions));
                // The send makes each poster wait for an answer or a failure before its next post,
                // which keeps the queues from growing without end, and it tests waiting senders
                // against windows being destroyed.
                win::SendMessage(target.load(), win::WM_USER, 0, 0);
            }
        });
    }
    for (int round = 0; round < 200; ++round) {
        QCoreApplication::processEvents();
        // The new window is in place before the old one goes. A poster that has just loaded the
        // old handle still uses it, and that is the race under test.
        win::HWND old = target.exchange(CreateRecordingWindow(&recorder));
        win::DestroyWindow(old);
    }
    stop = true;
    // Senders may be waiting on the current window: keep serving until they end.
    std::atomic<int> joined{0};
    // This thread cannot join the posters itself: one of them may be waiting for it to answer a
    // send. A helper thread joins them while this one goes on serving.
    std::thread joiner([&] {
        for (auto& poster : posters)
            poster.join();
        joined = 1;
    });
    EXPECT_TRUE(zelktest::WaitUntil([&] { return joined.load() == 1; }, 10000));
    joiner.join();
    // The window still standing hands its queue to the handler.
    ++created;
    // Without this post the rounds might, by chance, have discarded every payload, and the check
    // that some were handled would fail.
    ASSERT_TRUE(win::PostOwned(target.load(), kMsg, 0, std::make_unique<CountedPayload>(&deletions)));
    Pump();
    EXPECT_GT(handled.load(), 0);
    win::DestroyWindow(target.load());
    Pump();
    EXPECT_EQ(deletions.load(), created.load());
}

TEST(MessageWindow, SameThreadSendIsADirectCall)
{
    Recorder recorder;
    recorder.hook = [](win::HWND, win::UINT msg, win::WPARAM w, win::LPARAM, win::LRESULT* r) {
        if (msg != kMsg)
            return false;
        *r = static_cast<win::LRESULT>(w * 2);
        return true;
    };
    win::HWND hwnd = CreateRecordingWindow(&recorder);
    bool delivered = false;
    // 21 doubled is 42, returned without any pumping.
    EXPECT_EQ(win::SendMessage(hwnd, kMsg, 21, 0, &delivered), 42);
    EXPECT_TRUE(delivered);
    win::DestroyWindow(hwnd);
    // The flag is still true from the send before, so the check below shows that a failed send
    // writes false and does not merely leave it alone.
    EXPECT_EQ(win::SendMessage(hwnd, kMsg, 21, 0, &delivered), 0);
    EXPECT_FALSE(delivered);
}

TEST(MessageWindow, CrossThreadSendReturnsTheHandlersResultWithPointersValid)
{
    Recorder recorder;
    recorder.hook = [](win::HWND, win::UINT msg, win::WPARAM, win::LPARAM l, win::LRESULT* r) {
        if (msg != kMsg)
            return false;
        // The text lives on the worker's stack. The pointer holds because the send does not return
        // before the handler is done; a post could not carry it.
        const auto* text = reinterpret_cast<const std::wstring*>(l);
        *r = static_cast<win::LRESULT>(text->size());
        return true;
    };
    win::HWND hwnd = CreateRecordingWindow(&recorder);
    std::atomic<bool> done{false};
    win::LRESULT result = 0;
    bool delivered = false;
    std::thread worker([&] {
        const std::wstring url = L"https://example.invalid/open";
        result = win::SendMessage(hwnd, kMsg, 0, reinterpret_cast<win::LPARAM>(&url), &delivered);
        done = true;
    });
    EXPECT_TRUE(zelktest::WaitUntil([&] { return done.load(); }, 10000));
    worker.join();
    EXPECT_TRUE(delivered);
    // The length of the text in characters: 8 for the scheme with its slashes, 15 for the host and
    // 5 for the path.
    EXPECT_EQ(result, 28);
    const auto seen = recorder.All();
    EXPECT_TRUE(seen.back().onUiThread);
    win::DestroyWindow(hwnd);
}

TEST(MessageWindow, CrossThreadSendFailsFastWhenTheWindowGoesAway)
{
    Recorder recorder;
    win::HWND hwnd = CreateRecordingWindow(&recorder);
    std::atomic<bool> started{false};
    std::atomic<bool> done{false};
    // Starts as true, so that only the send itself can turn it to false.
    bool delivered = true;
    std::thread worker([&] {
        // Tells only that the thread is running; the send may come before or after the window is
        // destroyed, and both orders must give the same result.
        started = true;
        win::SendMessage(hwnd, kMsg, 0, 0, &delivered);
        done = true;
    });
    while (!started)
        std::this_thread::yield();
    // Destroyed without pumping: whether the send is queued yet or not, it
    // must come back undelivered.
    win::DestroyWindow(hwnd);
    // Nothing pumps here, so the join returns only because destroying the window releases a
    // waiting sender.
    worker.join();
    EXPECT_TRUE(done);
    EXPECT_FALSE(delivered);
    EXPECT_TRUE(recorder.Messages().empty());

    // Sends to a dead handle fail at once from any thread.
    std::thread late([&] { win::SendMessage(hwnd, kMsg, 0, 0, &delivered); });
    late.join();
    EXPECT_FALSE(delivered);
}

TEST(MessageWindow, DestroyFromAnotherThreadRunsOnTheOwnerThread)
{
    Recorder recorder;
    win::HWND hwnd = CreateRecordingWindow(&recorder);
    std::atomic<bool> done{false};
    bool destroyed = false;
    std::thread worker([&] {
        destroyed = win::DestroyWindow(hwnd);
        done = true;
    });
    // The worker's DestroyWindow waits for the owner thread, which therefore has to serve it here
    // before joining.
    EXPECT_TRUE(zelktest::WaitUntil([&] { return done.load(); }, 10000));
    worker.join();
    EXPECT_TRUE(destroyed);
    EXPECT_FALSE(win::IsWindow(hwnd));
    const auto seen = recorder.All();
    ASSERT_GE(seen.size(), 2u);
    EXPECT_EQ(seen.back().msg, win::WM_NCDESTROY);
    // The window procedure sees its last message on the thread that created the window, so its
    // cleanup needs no locking against its other messages.
    EXPECT_TRUE(seen.back().onUiThread);
}

TEST(MessageWindow, WindowsOfAThreadThatEndsGoWithIt)
{
    std::atomic<int> deletions{0};
    // Declared outside the worker because the window still reports to it while the thread is
    // ending.
    Recorder recorder;
    win::HWND hwnd = nullptr;
    std::thread worker([&] {
        hwnd = CreateRecordingWindow(&recorder, L"worker window");
        // A minute is far longer than the test, so the timer never fires; it is there to be still
        // set when the thread ends.
        win::SetTimer(hwnd, 1, 60000);
        win::PostOwned(hwnd, kMsg, 0, std::make_unique<CountedPayload>(&deletions));
    });
    worker.join();
    EXPECT_FALSE(win::IsWindow(hwnd));
    // The end of the thread runs the normal destruction, last message included, though nobody
    // called DestroyWindow.
    EXPECT_EQ(recorder.All().back().msg, win::WM_NCDESTROY);
    EXPECT_EQ(deletions, 1) << "the message it never served is freed";
    bool delivered = true;
    win::SendMessage(hwnd, kMsg, 0, 0, &delivered);
    EXPECT_FALSE(delivered);

    // The user-interface thread's own windows are not affected.
    Recorder uiRecorder;
    win::HWND ui = CreateRecordingWindow(&uiRecorder);
    // A thread without windows comes and goes; its end must take only its own windows along.
    std::thread([] {}).join();
    EXPECT_TRUE(win::IsWindow(ui));
    win::DestroyWindow(ui);
}

TEST(MessageWindow, DefaultProcessingOfCloseDestroysAndChildrenGoWithTheirParent)
{
    Recorder parentRecorder;
    Recorder childRecorder;
    win::HWND parent = CreateRecordingWindow(&parentRecorder);
    // The child gets a recorder of its own, so its last message can be told from the parent's.
    win::HWND child = win::CreateWindowEx(RecordingClass(), L"child", parent, &childRecorder);
    EXPECT_EQ(win::GetParent(child), parent);
    // No hook is set, so the close falls through to default processing, which destroys the parent
    // and the child with it.
    win::PostMessage(parent, win::WM_CLOSE, 0, 0);
    Pump();
    EXPECT_FALSE(win::IsWindow(parent));
    EXPECT_FALSE(win::IsWindow(child));
    EXPECT_EQ(childRecorder.All().back().msg, win::WM_NCDESTROY);
}

TEST(MessageWindow, AThrowingHandlerGetsDefaultProcessingAndTheWindowKeepsWorking)
{
    Recorder recorder;
    // The first case throws a standard exception and the second a plain int, so a layer that
    // caught only std::exception would let the second one escape.
    recorder.hook = [](win::HWND, win::UINT msg, win::WPARAM w, win::LPARAM, win::LRESULT* r) {
        if (msg != kMsg)
            return false;
        if (w == 1)
            throw std::runtime_error("handler failure");
        if (w == 2)
            throw 5;
        *r = 99;
        return true;
    };
    win::HWND hwnd = CreateRecordingWindow(&recorder);
    // The handler never set a result, and the sender gets the default 0 instead of the exception.
    EXPECT_EQ(win::SendMessage(hwnd, kMsg, 1, 0), 0);
    EXPECT_EQ(win::SendMessage(hwnd, kMsg, 2, 0), 0);
    win::PostMessage(hwnd, kMsg, 1, 0);
    win::PostMessage(hwnd, kMsg, 3, 0);
    Pump();
    // Two sends and two posts: messages are recorded even when the hook throws, and the post
    // behind the throwing one is still served.
    EXPECT_EQ(recorder.Messages().size(), 4u);
    EXPECT_EQ(win::SendMessage(hwnd, kMsg, 3, 0), 99);
    win::DestroyWindow(hwnd);
}

TEST(MessageWindow, UserDataSlotSwapsAndClears)
{
    Recorder recorder;
    win::HWND hwnd = CreateRecordingWindow(&recorder);
    // The creation parameter, here the recorder, sits in the slot, and the procedure finds its
    // recorder there.
    EXPECT_EQ(win::GetWindowUserData(hwnd), reinterpret_cast<intptr_t>(&recorder));
    // Setting returns the previous value, so the caller can take back the object it had stored.
    EXPECT_EQ(win::SetWindowUserData(hwnd, 0), reinterpret_cast<intptr_t>(&recorder));
    // With the slot cleared the procedure falls back to default processing.
    win::SendMessage(hwnd, kMsg, 0, 0);
    EXPECT_TRUE(recorder.Messages().empty());
    win::DestroyWindow(hwnd);
    EXPECT_EQ(win::GetWindowUserData(hwnd), 0);
}

TEST(MessageWindow, RegisteredMessagesAreStablePerName)
{
    const win::UINT taskbar = win::RegisterWindowMessage(L"TaskbarCreated");
    // Windows hands out registered messages from 0xC000 to 0xFFFF, which keeps them clear of
    // numbers counted up from WM_USER.
    EXPECT_GE(taskbar, 0xC000u);
    EXPECT_LE(taskbar, 0xFFFFu);
    EXPECT_EQ(win::RegisterWindowMessage(L"TaskbarCreated"), taskbar);
    // Names are compared without regard to case.
    EXPECT_EQ(win::RegisterWindowMessage(L"taskbarcreated"), taskbar);
    const win::UINT menu = win::RegisterWindowMessage(L"menu_setting");
    EXPECT_NE(menu, taskbar);
    EXPECT_GE(menu, 0xC000u);
    win::UINT fromWorker = 0;
    // The table is shared by all threads: a name registered on one gives the same number on
    // another.
    std::thread([&] { fromWorker = win::RegisterWindowMessage(L"menu_setting"); }).join();
    EXPECT_EQ(fromWorker, menu);
    EXPECT_EQ(win::RegisterWindowMessage(L""), 0u);
}

TEST(MessageWindow, ClosuresReachTheUserInterfaceThread)
{
    EXPECT_TRUE(win::IsUiThread());
    std::atomic<bool> ranOnUi{false};
    std::atomic<bool> posted{false};
    std::thread worker([&] {
        EXPECT_FALSE(win::IsUiThread());
        posted = win::PostToUi([&] { ranOnUi = win::IsUiThread(); });
    });
    worker.join();
    EXPECT_TRUE(posted);
    // The worker has finished, yet its closure has not run: PostToUi only queues and does not
    // wait.
    EXPECT_FALSE(ranOnUi);
    Pump();
    EXPECT_TRUE(ranOnUi);

    std::atomic<bool> sent{false};
    int value = 0;
    std::thread sender([&] {
        // A value of 1 means the closure ran on the right thread, -1 on a wrong one and 0 not at
        // all. The flag is set only after SendToUi returns, so the value is written by then.
        sent = win::SendToUi([&] { value = win::IsUiThread() ? 1 : -1; });
    });
    EXPECT_TRUE(zelktest::WaitUntil([&] { return sent.load(); }, 10000));
    sender.join();
    EXPECT_EQ(value, 1);

    bool direct = false;
    // On the user-interface thread itself the closure runs inside the call; queueing it and
    // waiting would block the one thread able to serve it.
    EXPECT_TRUE(win::SendToUi([&] { direct = true; }));
    EXPECT_TRUE(direct);

    // Posted on the user-interface thread itself: queued all the same.
    bool queued = false;
    EXPECT_TRUE(win::PostToUi([&] { queued = true; }));
    EXPECT_FALSE(queued);
    Pump();
    EXPECT_TRUE(queued);
}

} // namespace
