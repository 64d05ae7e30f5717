// Hidden message windows: posted and sent messages, window timers and
// registered message numbers on top of Qt's event loop.
//
// A window belongs to the thread that created it (in practice the
// user-interface thread); its procedure runs only there. Handles are valid on
// every thread: other threads post or send to them. A handler that throws is
// caught at dispatch and the message gets default processing.
#pragma once

#include <win/WinTypes.h>

#include <functional>
#include <memory>
#include <string>

namespace win {

using WNDPROC = LRESULT (*)(HWND, UINT, WPARAM, LPARAM);

// False with last error ERROR_CLASS_ALREADY_EXISTS when the name is taken.
// Classes live for the whole process.
bool RegisterClass(const std::wstring& className, WNDPROC proc);

// The window belongs to the calling thread, which must run a Qt event loop for
// the window to see posted messages. WM_NCCREATE (lParam = CREATESTRUCTW*) and
// WM_CREATE are sent before this returns; null when the class is unknown or
// either message refuses the window.
HWND CreateWindowEx(const std::wstring& className, const std::wstring& title, HWND parent,
                    void* createParam);

// Any thread; the work runs on the owner thread (the caller waits for it).
// WM_DESTROY, child windows, then WM_NCDESTROY; timers stop and queued messages
// are discarded (owned payloads freed).
bool DestroyWindow(HWND hwnd);
// As DestroyWindow, but off the owner thread it only queues the destruction
// there and returns: for an object that goes away on a thread its window's
// owner may itself be waiting for.
bool DestroyWindowSoon(HWND hwnd);

bool IsWindow(HWND hwnd);
// WM_CLOSE destroys the window, WM_NCCREATE accepts it, everything else is 0.
LRESULT DefWindowProc(HWND hwnd, UINT msg, WPARAM wParam, LPARAM lParam);

intptr_t GetWindowUserData(HWND hwnd);
// Returns the previous value.
intptr_t SetWindowUserData(HWND hwnd, intptr_t value);
std::wstring GetWindowTitle(HWND hwnd);
// False when the window is gone.
bool SetWindowTitle(HWND hwnd, const std::wstring& title);
std::wstring GetWindowClass(HWND hwnd);
HWND GetParent(HWND hwnd);
// Windows of this process only; an empty class or title matches any.
HWND FindWindow(const std::wstring& className, const std::wstring& title);

// Any thread; FIFO per target. False when the target is gone; the sender then
// still owns whatever lParam points to.
bool PostMessage(HWND hwnd, UINT msg, WPARAM wParam, LPARAM lParam);

namespace detail {
using PayloadDeleter = void (*)(LPARAM);
// Posts lParam with a deleter that runs whenever the message does not reach a
// handler (failed post, window destroyed first, queue dropped).
bool PostWithDeleter(HWND hwnd, UINT msg, WPARAM wParam, LPARAM lParam, PayloadDeleter deleter);
} // namespace detail

// lParam is the raw pointer; the handler takes ownership with
// std::unique_ptr<T>(reinterpret_cast<T*>(lParam)). When the message never
// reaches the handler the layer deletes the payload.
template <class T>
bool PostOwned(HWND hwnd, UINT msg, WPARAM wParam, std::unique_ptr<T> payload)
{
    T* raw = payload.release();
    return detail::PostWithDeleter(hwnd, msg, wParam, reinterpret_cast<LPARAM>(raw),
                                   [](LPARAM p) { delete reinterpret_cast<T*>(p); });
}

// Same thread: a direct call. Other thread: waits until the owner has run the
// handler (also while it sits in a modal loop) and returns its result. Returns 0
// with *delivered = false at once when the target is gone or can no longer
// serve (the user-interface loop has ended).
LRESULT SendMessage(HWND hwnd, UINT msg, WPARAM wParam, LPARAM lParam, bool* delivered = nullptr);

// Closures on the user-interface thread. PostToUi always queues, also when
// called on that thread: the closure runs on a later turn of the loop, never
// inside the caller's work (a nested loop may be waiting for it). SendToUi
// waits until the closure has run, and runs it directly when already on that
// thread. Both are false when there is no user-interface loop to run it (no
// application, or its loop has ended); a closure queued before the loop
// starts runs once it does.
bool PostToUi(std::function<void()> closure);
bool SendToUi(std::function<void()> closure);
// Queued like PostToUi, for owners that may be gone by the time it runs: the
// closure is dropped unless the owner's token is still held and true then.
bool PostToUiWhileAlive(std::weak_ptr<bool> alive, std::function<void()> closure);
bool IsUiThread();

// Any thread. WM_TIMER (wParam = id) reaches the procedure on the owner thread;
// arming an armed id replaces it. Returns id, or 0 when the window is gone.
UINT_PTR SetTimer(HWND hwnd, UINT_PTR id, UINT ms);
// False when the window is gone or the id was not armed.
bool KillTimer(HWND hwnd, UINT_PTR id);

// 0xC000..0xFFFF, one number per name (case-insensitive) for the process; 0
// when the range is used up or the name is empty.
UINT RegisterWindowMessage(const std::wstring& name);

} // namespace win
