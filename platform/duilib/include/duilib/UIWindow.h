#pragma once
#include "duilib/UIDlgBuilder.h"
#include "duilib/UIManager.h"

#include <memory>
#include <win/MessageLoop.h>
#include <win/MessageWindow.h>

class QRegion;
class QSize;
class QWidget;

namespace DuiLib {

// Style bits the windows pass; only the ones with a Qt meaning are honoured
// (pop-up/tool window/top-most/child). Layered alpha and the other Windows
// styles have no effect here.
enum : DWORD {
    UI_WNDSTYLE_CONTAINER = 0,
    UI_WNDSTYLE_FRAME = 0x10CF0000,
    UI_WNDSTYLE_CHILD = 0x56000000,
    UI_WNDSTYLE_DIALOG = 0x16C80000,
    WS_CHILD = 0x40000000,
    WS_VISIBLE = 0x10000000,
    WS_OVERLAPPEDWINDOW = 0x00CF0000,
    WS_EX_TOPMOST = 0x00000008,
    WS_EX_TOOLWINDOW = 0x00000080,
    WS_EX_NOACTIVATE = 0x08000000,
    UI_WNDSTYLE_EX_FRAME = 0x00000100,
    UI_WNDSTYLE_EX_DIALOG = 0x00000081,
};

enum { SW_HIDE = 0, SW_SHOWNORMAL = 1, SW_SHOW = 5, SW_SHOWNOACTIVATE = 4, SW_MINIMIZE = 6, SW_MAXIMIZE = 3,
       SW_RESTORE = 9 };

using win::WS_POPUP;
// Windows of this layer are message-layer windows: post, send, timers, lookup
// by class and title all go through it.
using win::FindWindow;
using win::IsWindow;
using win::KillTimer;
using win::PostMessage;
using win::RegisterWindowMessage;
using win::SendMessage;
using win::SetTimer;
// The host widget of a window made by this layer (tests, child hosting).
QWidget* GetHostWidget(HWND hwnd);
// The shape of a top-level window of the given size whose skin rounds its
// corners ("roundcorner": the width and height of a corner's ellipse).
QRegion RoundCornerMask(const QSize& size, const SIZE& round);

// Placement and visibility of windows of this layer by handle; false for
// handles of other windows. Coordinates of child windows are relative to
// their parent, of top-level windows to the screen.
bool MoveWindow(HWND hwnd, int x, int y, int cx, int cy, bool repaint = true);
bool ShowWindow(HWND hwnd, int cmdShow);
bool IsWindowVisible(HWND hwnd);
// Whether the window is minimised.
bool IsIconic(HWND hwnd);
bool GetWindowRect(HWND hwnd, RECT* rc);
bool GetClientRect(HWND hwnd, RECT* rc);
bool SetForegroundWindow(HWND hwnd);
// The top-level window of this layer that is active; null when the active
// window is none of ours, or none is.
HWND GetActiveWindow();
bool GetCursorPos(POINT* pt);
bool ScreenToClient(HWND hwnd, POINT* pt);
bool ClientToScreen(HWND hwnd, POINT* pt);

class CWindowWnd {
public:
    CWindowWnd();
    virtual ~CWindowWnd();
    CWindowWnd(const CWindowWnd&) = delete;
    CWindowWnd& operator=(const CWindowWnd&) = delete;

    HWND GetHWND() const { return m_hWnd; }
    operator HWND() const { return m_hWnd; }
    QWidget* GetWidget() const;

    HWND Create(HWND parent, const std::wstring& name, DWORD style, DWORD exStyle, int x = -1, int y = -1,
                int cx = 0, int cy = 0);
    HWND Create(HWND parent, const std::wstring& name, DWORD style, DWORD exStyle, const RECT& rc)
    {
        return Create(parent, name, style, exStyle, static_cast<int>(rc.left), static_cast<int>(rc.top),
                      static_cast<int>(rc.right - rc.left), static_cast<int>(rc.bottom - rc.top));
    }
    HWND CreateDuiWindow(HWND parent, const std::wstring& name, DWORD style = 0, DWORD exStyle = 0)
    {
        return Create(parent, name, style, exStyle);
    }
    void ShowWindow(bool show = true, bool takeFocus = true);
    // Shows the window and runs a nested loop until Close(n); returns n.
    UINT ShowModal();
    // Ends the window: WM_CLOSE to its handler, then destruction; a modal
    // loop returns ret.
    void Close(UINT ret = 1);
    void CenterWindow();
    void ResizeClient(int cx = -1, int cy = -1);
    void SetIcon(UINT) {}
    RECT GetWindowRect() const;
    void MoveWindow(int x, int y, int cx, int cy);
    bool IsVisible() const;
    std::wstring GetWindowTitle() const { return m_title; }

    LRESULT SendMessage(UINT msg, WPARAM w = 0, LPARAM l = 0);
    bool PostMessage(UINT msg, WPARAM w = 0, LPARAM l = 0);

    virtual LRESULT HandleMessage(UINT msg, WPARAM w, LPARAM l);

    // The paint manager that draws into the host widget.
    void SetHostPaintManager(CPaintManagerUI* manager);
    // The window object of a handle made by this layer.
    static CWindowWnd* FromHandle(HWND hwnd);

protected:
    // Runs a message through HandleMessage; exceptions stop here.
    LRESULT Dispatch(UINT msg, WPARAM w, LPARAM l);
    // Destroys the window now (what an unhandled WM_CLOSE leads to).
    void DestroyWindow();
    virtual LPCTSTR GetWindowClassName() const = 0;
    virtual UINT GetClassStyle() const { return 0; }
    virtual void OnFinalMessage(HWND hWnd) {}

    HWND m_hWnd = nullptr;
    HWND m_hParent = nullptr;
    std::wstring m_title;
    UINT m_modalResult = 0;

private:
    friend class HostWidget;
    friend LRESULT WindowProc(HWND, UINT, WPARAM, LPARAM);
    void HostGone(QWidget* host);
    void FinalDestroy(HWND hwnd);
    struct Impl;
    std::unique_ptr<Impl> m_impl;
};

// Routes notifications to handlers bound by type and control name (an empty
// name matches every control); the first matching entry handles it.
class CNotifyPump {
public:
    using Handler = std::function<void(TNotifyUI&)>;
    virtual ~CNotifyPump() = default;
    // True when a bound handler took the notification.
    bool NotifyPump(TNotifyUI& msg);

protected:
    void BindNotify(const std::wstring& type, const std::wstring& controlName, Handler handler);

private:
    struct Entry {
        std::wstring type, name;
        Handler handler;
    };
    std::vector<Entry> m_entries;
};

// Skinned window: loads its skin file into the paint manager on creation,
// delivers "windowinit" once the first layout ran, and handles the keyboard
// defaults.
class WindowImplBase : public CWindowWnd, public CNotifyPump, public INotifyUI, public IMessageFilterUI,
                       public IDialogBuilderCallback {
public:
    WindowImplBase();
    ~WindowImplBase() override;

    virtual void InitWindow() {}
    void Notify(TNotifyUI& msg) override;
    virtual void OnClick(TNotifyUI& msg);
    CControlUI* CreateControl(LPCTSTR pstrClass) override { return nullptr; }
    LRESULT MessageHandler(UINT msg, WPARAM w, LPARAM l, bool& bHandled) override;
    LRESULT HandleMessage(UINT msg, WPARAM w, LPARAM l) override;

    CPaintManagerUI& GetPaintManager() { return m_PaintManager; }
    CControlUI* FindControl(const std::wstring& name) const { return m_PaintManager.FindControl(name); }
    template <class T>
    T* FindControl(const std::wstring& name) const
    {
        return dynamic_cast<T*>(m_PaintManager.FindControl(name));
    }

protected:
    virtual std::wstring GetSkinFolder() { return L""; }
    virtual std::wstring GetSkinFile() = 0;
    virtual UINT GetResourceType() const { return 1; }
    virtual std::wstring GetZIPFileName() const { return L""; }
    // Enter/Escape handling; returning 0 leaves the key to the controls.
    virtual LRESULT ResponseDefaultKeyEvent(WPARAM w);
    virtual LRESULT HandleCustomMessage(UINT msg, WPARAM w, LPARAM l, bool& bHandled);
    virtual LRESULT OnCreate(UINT msg, WPARAM w, LPARAM l, bool& bHandled);
    // The skin is built before InitWindow, unless the window says it builds
    // it itself (BuildSkin) from there: a window whose first step needs none
    // of its controls can put something else on screen first.
    virtual bool BuildsSkinInInitWindow() const { return false; }
    // Builds and attaches the skin once; false (error kept) when it does not load.
    bool BuildSkin();
    // The window's markup read beforehand (CDialogBuilder::Load), which
    // BuildSkin builds instead of reading the skin file; none by default.
    virtual std::unique_ptr<CDialogBuilder> TakeLoadedSkin() { return nullptr; }
    virtual LRESULT OnClose(UINT msg, WPARAM w, LPARAM l, bool& bHandled);
    virtual LRESULT OnDestroy(UINT msg, WPARAM w, LPARAM l, bool& bHandled);
    virtual LRESULT OnSize(UINT msg, WPARAM w, LPARAM l, bool& bHandled);
    virtual LRESULT OnKeyDown(UINT msg, WPARAM w, LPARAM l, bool& bHandled);
    virtual LRESULT OnKillFocus(UINT msg, WPARAM w, LPARAM l, bool& bHandled);
    virtual LRESULT OnSetFocus(UINT msg, WPARAM w, LPARAM l, bool& bHandled);
    virtual LRESULT OnTimer(UINT msg, WPARAM w, LPARAM l, bool& bHandled);
    virtual LRESULT OnMouseMove(UINT msg, WPARAM w, LPARAM l, bool& bHandled);
    virtual LRESULT OnLButtonDown(UINT msg, WPARAM w, LPARAM l, bool& bHandled);
    virtual LRESULT OnMouseWheel(UINT msg, WPARAM w, LPARAM l, bool& bHandled);
    virtual LRESULT OnSysCommand(UINT msg, WPARAM w, LPARAM l, bool& bHandled);
    // Frameless windows: caption area moves the window, the size box borders
    // resize it.
    virtual LRESULT OnNcHitTest(UINT msg, WPARAM w, LPARAM l, bool& bHandled);

    CPaintManagerUI m_PaintManager;
    std::wstring m_lastSkinError;
};

} // namespace DuiLib
