// Shared helpers of the window-layer tests: a recording window class and
// event pumping on the user-interface thread (the test's main thread).
#pragma once

#include <EventWait.h>
#include <win/MessageWindow.h>

#include <QCoreApplication>
#include <QThread>

#include <functional>
#include <mutex>
#include <string>
#include <vector>

namespace wintest {

// One message as the window procedure received it, with a note of whether it ran on the
// application's main thread.
struct Seen {
    win::UINT msg;
    win::WPARAM wParam;
    win::LPARAM lParam;
    bool onUiThread;
};

// The window's user data points at its Recorder; the handler hook may answer
// a message itself, otherwise the window returns default processing.
struct Recorder {
    // Guards seen only. The procedure calls hook without holding it, so set hook while no message
    // is being handled.
    std::mutex mutex;
    std::vector<Seen> seen;
    // Returning true makes the stored result the answer; returning false leaves the message to
    // default processing.
    std::function<bool(win::HWND, win::UINT, win::WPARAM, win::LPARAM, win::LRESULT*)> hook;

    std::vector<win::UINT> Messages(bool skipLifecycle = true)
    {
        std::lock_guard<std::mutex> lock(mutex);
        std::vector<win::UINT> out;
        for (const auto& s : seen) {
            if (skipLifecycle && (s.msg == win::WM_NCCREATE || s.msg == win::WM_CREATE ||
                                  s.msg == win::WM_DESTROY || s.msg == win::WM_NCDESTROY))
                continue;
            out.push_back(s.msg);
        }
        return out;
    }
    // Returns a copy, so callers can walk it while further messages are recorded.
    std::vector<Seen> All()
    {
        std::lock_guard<std::mutex> lock(mutex);
        return seen;
    }
};

inline win::LRESULT RecordingProc(win::HWND hwnd, win::UINT msg, win::WPARAM wParam, win::LPARAM lParam)
{
    // The creation parameter carries the Recorder and is stored here first, so that WM_NCCREATE
    // itself is recorded too. A message handled while no recorder is set gets default processing
    // only.
    if (msg == win::WM_NCCREATE) {
        auto* cs = reinterpret_cast<win::CREATESTRUCTW*>(lParam);
        win::SetWindowUserData(hwnd, reinterpret_cast<intptr_t>(cs->lpCreateParams));
    }
    auto* recorder = reinterpret_cast<Recorder*>(win::GetWindowUserData(hwnd));
    if (!recorder)
        return win::DefWindowProc(hwnd, msg, wParam, lParam);
    {
        // The lock ends before the hook runs, so a hook may read the recorder or cause a nested
        // message without deadlocking on this non-recursive mutex.
        std::lock_guard<std::mutex> lock(recorder->mutex);
        recorder->seen.push_back({msg, wParam, lParam,
                                  QThread::currentThread() == QCoreApplication::instance()->thread()});
    }
    win::LRESULT result = 0;
    if (recorder->hook && recorder->hook(hwnd, msg, wParam, lParam, &result))
        return result;
    return win::DefWindowProc(hwnd, msg, wParam, lParam);
}

// The static initialiser registers the class once, on first use, however many windows are created.
inline const std::wstring& RecordingClass()
{
    static const std::wstring name = [] {
        win::RegisterClass(L"WinTestRecorder", &RecordingProc);
        return std::wstring(L"WinTestRecorder");
    }();
    return name;
}

// The window keeps the bare pointer, so the recorder must outlive it.
inline win::HWND CreateRecordingWindow(Recorder* recorder, const std::wstring& title = L"test")
{
    return win::CreateWindowEx(RecordingClass(), title, nullptr, recorder);
}

using zelktest::Pump;

} // namespace wintest
