#pragma once
// Window handles, posted and sent messages, window timers and the modal loop
// the windows of this layer are built on. Kept behind this one seam so the
// windows can move onto the process-wide message layer unchanged.
#include "duilib/UIDefs.h"

#include <functional>
#include <string>

namespace DuiLib {
namespace bridge {

using Proc = std::function<LRESULT(UINT, WPARAM, LPARAM)>;

// Registers a window; its procedure runs on the user-interface thread.
HWND CreateHandle(const std::wstring& className, const std::wstring& title, Proc proc);
void SetTitle(HWND hwnd, const std::wstring& title);
// Forgets the handle: later posts fail, queued ones are dropped, timers stop.
void DestroyHandle(HWND hwnd);
bool IsWindow(HWND hwnd);
bool Post(HWND hwnd, UINT msg, WPARAM w, LPARAM l);
LRESULT Send(HWND hwnd, UINT msg, WPARAM w, LPARAM l);
bool SetTimer(HWND hwnd, UINT_PTR id, UINT elapse);
bool KillTimer(HWND hwnd, UINT_PTR id);
UINT RegisterMessage(const std::wstring& name);
HWND Find(const std::wstring& className, const std::wstring& title);

// A nested event loop that keeps serving posted messages.
class ModalLoop {
public:
    ModalLoop();
    ~ModalLoop();
    int Run();
    void End(int code);
    bool IsRunning() const;

private:
    struct Impl;
    Impl* m_impl;
};

} // namespace bridge
} // namespace DuiLib
