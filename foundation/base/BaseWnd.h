// A never-shown window whose messages reach a virtual handler on the thread
// that created it. Workers post their results to it so that the results are
// handled on the user-interface thread.
#pragma once

#include <win/MessageWindow.h>
#include <win/WinTypes.h>

#include <atomic>
#include <string>

namespace Zelk {

class CBaseWnd {
public:
    CBaseWnd();
    // With a live window: detaches from it first (so OnFinalMessage is not
    // called), then destroys it; on another thread than the window's, the
    // window goes when its own thread next handles its queue.
    virtual ~CBaseWnd();
    CBaseWnd(const CBaseWnd&) = delete;
    CBaseWnd& operator=(const CBaseWnd&) = delete;

    // Registers the class on first use (a name already registered counts as
    // success) and creates the window on the calling thread. Instance, style,
    // ex-style, placement and menu are accepted for the callers' sake only.
    win::HWND Create(win::HINSTANCE instance, win::HWND parent, const std::wstring& title,
                     win::DWORD style, win::DWORD exStyle, int x, int y, int width, int height,
                     win::HMENU menu);
    // Readable from any thread; null before Create and after the final message.
    win::HWND GetHwnd() const { return m_hWnd; }

    virtual const wchar_t* GetWindowClassName() const;
    // On the window's thread. The base gives default processing.
    virtual win::LRESULT HandleMessage(win::UINT msg, win::WPARAM wParam, win::LPARAM lParam);
    // After the window was destroyed by anything but this object's destructor.
    virtual void OnFinalMessage(win::HWND hwnd);

protected:
    // The procedure shared by every window of every CBaseWnd class.
    static win::LRESULT WindowProc(win::HWND hwnd, win::UINT msg, win::WPARAM wParam, win::LPARAM lParam);

    std::atomic<win::HWND> m_hWnd{nullptr};
    // Where unhandled messages go.
    win::WNDPROC m_oldWndProc;
};

} // namespace Zelk
