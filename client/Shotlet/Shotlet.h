#pragma once

// Screen capture for the windows of the client: runs our capture tool, keeps
// the window's thread serving its messages meanwhile, and reports whether a
// picture was taken. The picture itself is left on the clipboard.

#include <win/WinTypes.h>

#include <atomic>
#include <cstdint>
#include <functional>
#include <string>
#include <thread>

namespace Zelk {

// Posted by the waiter to its owner window when the capture program has
// ended (wParam and lParam 0).
constexpr win::UINT WM_CAPTURE_FINISHED = 20161339;

// Runs the capture program on a thread of its own and waits for its end.
class CCaptureWaiter {
public:
    CCaptureWaiter(win::HWND owner, const std::wstring& programPath);
    // Stops waiting: the capture program, if it still runs, is killed and the
    // thread joined. Never abandons a running thread.
    ~CCaptureWaiter();
    CCaptureWaiter(const CCaptureWaiter&) = delete;
    CCaptureWaiter& operator=(const CCaptureWaiter&) = delete;

    // Runs on the waiter's thread after the completion message was posted.
    // Set before Start.
    void SetOnFinished(std::function<void()> onFinished) { m_onFinished = std::move(onFinished); }
    // Once; a second call does nothing.
    void Start();
    bool IsActive() const { return m_active.load() != 0; }
    // 0xFFFFFFFF until the program's exit code is known.
    uint32_t GetExitCode() const { return m_exitCode.load(); }

private:
    void Run();
    void Stop();

    std::thread m_thread;
    win::HWND m_owner;
    std::atomic<int32_t> m_keepWaiting{1};
    std::wstring m_programPath;
    std::atomic<int32_t> m_active{0};
    std::atomic<uint32_t> m_exitCode{0xFFFFFFFFu};
    std::function<void()> m_onFinished;
    int m_wakeFd = -1; // wakes the waiting thread when the waiter is stopped
};

class CCaptureLauncher {
public:
    // The tool is looked up in programFolder (with a trailing '/'); the
    // running program's folder unless a test points elsewhere.
    explicit CCaptureLauncher(std::wstring programFolder = GetProgramFolder());

    // Non-zero: run the capture program, or the library when the program is
    // missing. Zero: the library only.
    void SetUseProcess(int32_t useProcess) { m_useProcess = useProcess; }
    // False at once when hwnd names no window.
    bool Capture(win::HWND hwnd);
    // The capture library's entry, run on this thread; true when it returns 1.
    bool CaptureByLibrary(win::HWND hwnd);
    // The window is disabled while the capture program runs.
    bool CaptureByProcess(win::HWND hwnd);

    // The running program's folder with its trailing '/'.
    static std::wstring GetProgramFolder();

    // How a window is enabled and disabled: windows of the user-interface
    // layer install this once; message-only windows have nothing to disable.
    using EnableWindowFunc = void (*)(win::HWND hwnd, bool enable);
    static void SetEnableWindowFunc(EnableWindowFunc func);

private:
    int32_t m_useProcess = 0;
    std::wstring m_programFolder;
};

} // namespace Zelk
