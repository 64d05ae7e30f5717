/*
 * Drives Zelk::CBaseWnd through a small subclass that records what its handler receives. Posted
 * messages and timers wait in the queue of the window's thread until Pump handles them, while
 * SendMessage hands back the handler's result directly. A list of final messages, kept outside the
 * object, shows whether the object was told about the end of its window. The later tests cover the
 * ways in which window and object part: destructor first, DestroyWindow first, a call from another
 * thread, or the end of the creating thread.
 */
#include "base/BaseWnd.h"

#include <EventWait.h>

#include <win/MessageWindow.h>
#include <win/testing/VirtualTime.h>

#include <QCoreApplication>
#include <QThread>

#include <gtest/gtest.h>

#include <atomic>
#include <memory>
#include <stdexcept>
#include <thread>
#include <vector>

using zelktest::Pump;

namespace {

// Both numbers lie above WM_USER (1024), the range for private messages, so they cannot collide
// with system messages such as WM_TIMER.
constexpr win::UINT kResult = 2024;
constexpr win::UINT kThrow = 2025;

class Worker : public Zelk::CBaseWnd {
public:
    explicit Worker(std::vector<win::HWND>* finals = nullptr) : m_finals(finals) {}

    // WS_POPUP comes without WS_VISIBLE, so the window exists only to receive messages.
    win::HWND CreateHidden(const std::wstring& title)
    {
        return Create(nullptr, nullptr, title, win::WS_POPUP, win::WS_EX_CLIENTEDGE, win::CW_USEDEFAULT,
                      win::CW_USEDEFAULT, win::CW_USEDEFAULT, win::CW_USEDEFAULT, nullptr);
    }

    win::LRESULT HandleMessage(win::UINT msg, win::WPARAM wParam, win::LPARAM lParam) override
    {
        switch (msg) {
        case kResult:
            handled.push_back(wParam);
            // Evaluated while the message is handled, so it records the handling thread and not
            // the posting one.
            onUiThread = QThread::currentThread() == QCoreApplication::instance()->thread();
            // The added 1 lets a sender tell this handler from default processing, which gives 0:
            // sending 9 returns 10.
            return static_cast<win::LRESULT>(wParam + 1);
        case kThrow:
            throw std::runtime_error("bad record");
        case win::WM_TIMER:
            timers.push_back(wParam);
            return 0;
        default:
            return CBaseWnd::HandleMessage(msg, wParam, lParam);
        }
    }

    void OnFinalMessage(win::HWND hwnd) override
    {
        if (m_finals)
            m_finals->push_back(hwnd);
    }

    // The shared procedure, for messages to a window without an object.
    using CBaseWnd::WindowProc;

    std::vector<win::WPARAM> handled;
    std::vector<win::WPARAM> timers;
    bool onUiThread = false;

private:
    // Not owned and may be null. The list must outlive the window, since OnFinalMessage appends
    // through this pointer.
    std::vector<win::HWND>* m_finals;
};

// Shares its window class name with ThirdWorker although the C++ types differ, so the second one
// to create a window finds the name taken.
class OtherWorker : public Worker {
public:
    const wchar_t* GetWindowClassName() const override { return L"SharedWorkerClass"; }
};

class ThirdWorker : public Worker {
public:
    const wchar_t* GetWindowClassName() const override { return L"SharedWorkerClass"; }
};

TEST(CBaseWnd, CreatesAHiddenWindowThatHandlesPostsAndSendsOnItsThread)
{
    Worker worker;
    EXPECT_EQ(worker.GetHwnd(), nullptr);
    win::HWND hwnd = worker.CreateHidden(L"ZelkTimeoutQueque");
    ASSERT_NE(hwnd, nullptr);
    EXPECT_EQ(worker.GetHwnd(), hwnd);
    EXPECT_EQ(win::GetWindowTitle(hwnd), L"ZelkTimeoutQueque");
    EXPECT_EQ(win::GetWindowClass(hwnd), L"925CA772-3547-4cb5-BEC3-C72301A3455D");

    // Joined before Pump, so the post is already queued and its sender gone when the message is
    // handled.
    std::thread([hwnd] { win::PostMessage(hwnd, kResult, 5, 0); }).join();
    Pump();
    EXPECT_EQ(worker.handled, (std::vector<win::WPARAM>{5}));
    EXPECT_TRUE(worker.onUiThread);
    EXPECT_EQ(win::SendMessage(hwnd, kResult, 9, 0), 10);
}

TEST(CBaseWnd, TimerReachesHandleMessage)
{
    win::testing::VirtualTime time;
    Worker worker;
    win::HWND hwnd = worker.CreateHidden(L"TransferTask");
    win::SetTimer(hwnd, 1, 15000);
    // Stops one millisecond short of the 15000 interval, so a timer that fires early is caught;
    // the next step of 1 completes it.
    time.Advance(14999);
    Pump();
    EXPECT_TRUE(worker.timers.empty());
    time.Advance(1);
    Pump();
    EXPECT_EQ(worker.timers, (std::vector<win::WPARAM>{1}));
}

TEST(CBaseWnd, AThrowingHandlerGetsDefaultProcessingAndKeepsTheWindowWorking)
{
    Worker worker;
    win::HWND hwnd = worker.CreateHidden(L"t");
    EXPECT_EQ(win::SendMessage(hwnd, kThrow, 0, 0), 0);
    // A post has no sender to receive the exception, so it would come out of Pump if the window
    // procedure let it through.
    win::PostMessage(hwnd, kThrow, 0, 0);
    Pump();
    EXPECT_TRUE(win::IsWindow(hwnd));
    EXPECT_EQ(win::SendMessage(hwnd, kResult, 1, 0), 2);
}

TEST(CBaseWnd, AMessageWithoutAnObjectGetsDefaultProcessing)
{
    Worker owner;
    win::HWND hwnd = owner.CreateHidden(L"t");
    // The user data holds the pointer to the object. With it cleared the procedure cannot reach
    // owner, and the send returns 0 where the handler would have returned 2.
    win::SetWindowUserData(hwnd, 0);
    EXPECT_EQ(win::SendMessage(hwnd, kResult, 1, 0), 0);
    // Before WM_NCCREATE has named an object.
    win::CREATESTRUCTW noObject{nullptr, L"", L""};
    // Neither the creation parameter nor the user data names an object here. The result 1 is what
    // lets a window's creation go on after WM_NCCREATE.
    EXPECT_EQ(Worker::WindowProc(hwnd, win::WM_NCCREATE, 0, reinterpret_cast<win::LPARAM>(&noObject)), 1);
    EXPECT_TRUE(owner.handled.empty());
    win::DestroyWindow(hwnd);
}

TEST(CBaseWnd, DestructorDetachesSilentlyButOtherDestructionIsFinal)
{
    // Declared ahead of the workers that point to it, so it is destroyed after them.
    std::vector<win::HWND> finals;
    win::HWND byDestructor = nullptr;
    {
        Worker worker(&finals);
        byDestructor = worker.CreateHidden(L"RefreshPresenceThreadWnd");
        ASSERT_NE(byDestructor, nullptr);
    }
    EXPECT_FALSE(win::IsWindow(byDestructor));
    EXPECT_TRUE(finals.empty());

    Worker worker(&finals);
    win::HWND hwnd = worker.CreateHidden(L"KeepHeartHelper");
    win::PostMessage(hwnd, kResult, 1, 0);
    EXPECT_TRUE(win::DestroyWindow(hwnd));
    // Comparing the whole list also shows that the first worker's destructor added nothing to it.
    EXPECT_EQ(finals, (std::vector<win::HWND>{hwnd}));
    EXPECT_EQ(worker.GetHwnd(), nullptr);
    Pump();
    EXPECT_TRUE(worker.handled.empty()) << "queued messages go with the window";

    // Destroyed from a worker thread: the final message still runs on the
    // window's own thread.
    Worker remote(&finals);
    win::HWND remoteHwnd = remote.CreateHidden(L"remote");
    std::atomic<bool> done{false};
    std::thread killer([&] {
        win::DestroyWindow(remoteHwnd);
        done = true;
    });
    // Waits while serving this thread's queue, where the final message has to run. Joining the
    // thread first would block that queue.
    EXPECT_TRUE(zelktest::WaitUntil([&] { return done.load(); }, 20000));
    killer.join();
    EXPECT_EQ(finals.back(), remoteHwnd);
    EXPECT_EQ(remote.GetHwnd(), nullptr);
}

// The last reference of an object can go on a thread that its window's owner
// is waiting for (a store worker dropping a transfer while the program stops
// the store): the destructor must not wait for the owner in turn.
TEST(CBaseWnd, AnObjectReleasedOnAThreadTheOwnerJoinsDoesNotWaitForTheOwner)
{
    std::vector<win::HWND> finals;
    // Allocated with new because the object must end on the other thread and not at the end of a
    // scope here.
    auto* worker = new Worker(&finals);
    const win::HWND hwnd = worker->CreateHidden(L"released-elsewhere");
    ASSERT_NE(hwnd, nullptr);
    std::atomic<bool> released{false};
    std::thread releaser([&] {
        delete worker;
        released = true;
    });
    // The owner blocks without handling its queue, as a join does. Only a
    // failing destructor makes this wait run out; the queue is then served so
    // that the thread can end.
    EXPECT_TRUE(zelktest::PollUntil([&] { return released.load(); }, 10000))
        << "the destructor waited for the window's thread";
    // Served now, an old destructor that waits gets its answer and ends.
    zelktest::WaitUntil([&] { return released.load(); }, 20000);
    releaser.join();
    // The destructor has returned, yet the window lives on until Pump lets its own thread carry
    // out the queued destruction.
    EXPECT_TRUE(win::IsWindow(hwnd)) << "queued on its own thread";
    Pump();
    EXPECT_FALSE(win::IsWindow(hwnd));
    EXPECT_TRUE(finals.empty()) << "a detached window sends no final message to the object";
}

TEST(CBaseWnd, TheEndOfTheCreatingThreadIsAFinalMessage)
{
    std::vector<win::HWND> finals;
    Worker worker(&finals);
    win::HWND hwnd = nullptr;
    // The thread ends with its window still open, which destroys the window. The join also makes
    // hwnd and finals readable here without a lock.
    std::thread([&] { hwnd = worker.CreateHidden(L"worker-owned"); }).join();
    ASSERT_NE(hwnd, nullptr);
    EXPECT_EQ(finals, (std::vector<win::HWND>{hwnd}));
    EXPECT_EQ(worker.GetHwnd(), nullptr);
}

TEST(CBaseWnd, DestroyingAnObjectWithoutALiveWindowTouchesNoWindow)
{
    Worker bystander;
    win::HWND other = bystander.CreateHidden(L"bystander");
    {
        Worker neverCreated;
    }
    {
        std::vector<win::HWND> finals;
        Worker gone(&finals);
        win::HWND hwnd = gone.CreateHidden(L"gone");
        win::DestroyWindow(hwnd);
        EXPECT_EQ(finals.size(), 1u);
    }
    EXPECT_TRUE(win::IsWindow(other));
    // An object that destroyed or detached a window not its own would show up here as a changed
    // pointer.
    EXPECT_EQ(win::GetWindowUserData(other), reinterpret_cast<intptr_t>(&bystander));
}

TEST(CBaseWnd, ObjectsSharingAClassNameBothCreate)
{
    OtherWorker first;
    ThirdWorker second;
    ASSERT_NE(first.CreateHidden(L"first"), nullptr);
    win::HWND hwnd = second.CreateHidden(L"second");
    ASSERT_NE(hwnd, nullptr);
    // The error left by the second creation shows that registering the class failed on the
    // existing name and that Create went on regardless.
    EXPECT_EQ(win::GetLastError(), win::ERROR_CLASS_ALREADY_EXISTS);
    EXPECT_EQ(win::GetWindowClass(hwnd), L"SharedWorkerClass");
    // Both windows share a class, so only the object kept with each window can route the message:
    // second returns 3 + 1 and first sees nothing.
    EXPECT_EQ(win::SendMessage(hwnd, kResult, 3, 0), 4);
    EXPECT_TRUE(first.handled.empty());
    EXPECT_EQ(second.handled, (std::vector<win::WPARAM>{3}));
}

} // namespace
