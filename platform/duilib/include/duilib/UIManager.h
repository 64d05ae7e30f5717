#pragma once
#include "duilib/UIControl.h"

#include <QFont>
#include <QPointer>
#include <QWidget>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <vector>

class QPainter;
class QEvent;

namespace DuiLib {

struct TFontInfo {
    std::wstring family;
    int size = 12;
    bool bold = false, underline = false, italic = false;
};

inline bool operator==(const TFontInfo& a, const TFontInfo& b)
{
    return a.family == b.family && a.size == b.size && a.bold == b.bold && a.underline == b.underline &&
           a.italic == b.italic;
}
inline bool operator!=(const TFontInfo& a, const TFontInfo& b) { return !(a == b); }

// One per window: owns the control tree attached to the window's host
// widget, lays it out, paints it, routes mouse and keyboard input to the
// controls and delivers their notifications. Lives on the user-interface
// thread.
class CPaintManagerUI {
public:
    CPaintManagerUI();
    ~CPaintManagerUI();
    CPaintManagerUI(const CPaintManagerUI&) = delete;
    CPaintManagerUI& operator=(const CPaintManagerUI&) = delete;

    // Process-wide: program folder ("instance path") and skin root.
    static void SetInstance(const std::wstring& instancePath);
    static std::wstring GetInstancePath();
    static void SetResourcePath(const std::wstring& path);
    static std::wstring GetResourcePath();
    static void MessageLoop();
    static void Term();
    // Drops a file from the image cache after it changed on disk.
    static void RemoveImage(const std::wstring& file);
    static void RemoveAllImages();
    static void SetDefaultFontFamily(const std::wstring& family) { s_defaultFamily = family; }

    void Init(QWidget* host, HWND hwnd);
    // For a window of this layer: draws into its widget, takes its input
    // through its message procedure and its control timers.
    void Init(HWND hwnd);
    HWND GetPaintWindow() const { return m_hWnd; }
    QWidget* GetHostWidget() const { return m_host; }

    bool AttachDialog(CControlUI* root);
    CControlUI* GetRoot() const { return m_pRoot; }
    bool InitControls(CControlUI* control, CControlUI* parent = nullptr);
    void ReapObjects(CControlUI* control);
    // Deletes the control later (from inside its own event handler).
    void AddDelayedCleanup(CControlUI* control);

    CControlUI* FindControl(const std::wstring& name) const;
    CControlUI* FindControl(POINT pt) const;
    CControlUI* FindSubControlByName(CControlUI* parent, const std::wstring& name) const;
    CControlUI* FindSubControlByClass(CControlUI* parent, const std::wstring& cls, int index = 0) const;
    void RenameControl(CControlUI* control, const std::wstring& oldName);
    bool IsControlAlive(CControlUI* control) const;

    // Option groups.
    bool AddOptionGroup(const std::wstring& group, CControlUI* control);
    std::vector<CControlUI*>* GetOptionGroup(const std::wstring& group);
    void RemoveOptionGroup(const std::wstring& group, CControlUI* control);

    // Notifications: synchronous, or posted to run after the current event.
    void SendNotify(TNotifyUI& msg, bool bAsync = false);
    void SendNotify(CControlUI* control, const std::wstring& type, WPARAM w = 0, LPARAM l = 0,
                    bool bAsync = false);
    bool AddNotifier(INotifyUI* notifier);
    bool RemoveNotifier(INotifyUI* notifier);
    bool AddMessageFilter(IMessageFilterUI* filter);
    bool RemoveMessageFilter(IMessageFilterUI* filter);
    // Offers a window message to the message filters; bHandled tells whether
    // one took it.
    LRESULT RunMessageFilters(UINT msg, WPARAM w, LPARAM l, bool& bHandled);
    bool AddTranslateAccelerator(ITranslateAccelerator* accelerator);
    // True when an accelerator handled the key.
    bool RunAccelerators(UINT msg, UINT vk);
    bool RemoveTranslateAccelerator(ITranslateAccelerator* accelerator);
    // The window's message procedure; input the host widget receives goes
    // through it so windows can intercept it before the controls.
    void SetWindowProc(std::function<LRESULT(UINT, WPARAM, LPARAM)> proc) { m_windowProc = std::move(proc); }
    // Handles a window message for the controls (mouse, keys, focus, size).
    // True when the message was used.
    bool MessageHandler(UINT msg, WPARAM w, LPARAM l, LRESULT& lRes);
    // A key typed into a native editor: offered to the accelerators and the
    // window first; true when they consumed it and the editor must not see it.
    bool OfferNativeKey(CControlUI* owner, UINT msg, UINT vk);

    // Focus and capture.
    CControlUI* GetFocus() const { return m_pFocus; }
    void SetFocus(CControlUI* control);
    void SetFocusNeeded(CControlUI* control);
    void SetCapture(CControlUI* control) { m_pCapture = control; }
    void ReleaseCapture() { m_pCapture = nullptr; }
    CControlUI* GetCapture() const { return m_pCapture; }
    CControlUI* GetHotControl() const { return m_pEventHover; }

    // Control timers: UIEVENT_TIMER to the control with wParam = id.
    bool SetTimer(CControlUI* control, UINT id, UINT elapse);
    bool KillTimer(CControlUI* control, UINT id);
    void KillTimer(CControlUI* control);
    void RemoveAllTimers();
    // Runs a control's timer for a WM_TIMER of the window; false for the
    // window's own timers.
    bool DispatchControlTimer(UINT_PTR windowTimerId);

    // Fonts: index order as declared by the skin; -1 is the default font.
    // id < 0 appends; otherwise the font takes that index.
    int AddFont(const TFontInfo& font, bool isDefault = false, int id = -1);
    QFont GetFont(int index) const;
    TFontInfo* GetFontInfo(int index);
    int GetFontCount() const { return static_cast<int>(m_fonts.size()); }

    void AddDefaultAttributeList(const std::wstring& controlClass, const std::wstring& list);
    std::wstring GetDefaultAttributeList(const std::wstring& controlClass) const;
    void SetWindowAttribute(const std::wstring& name, const std::wstring& value);
    SIZE GetInitSize() const { return m_szInitWindowSize; }
    void SetInitSize(int cx, int cy);
    SIZE GetMinInfo() const { return m_szMinWindow; }
    SIZE GetMaxInfo() const { return m_szMaxWindow; }
    RECT GetSizeBox() const { return m_rcSizeBox; }
    RECT GetCaptionRect() const { return m_rcCaption; }
    SIZE GetRoundCorner() const { return m_szRoundCorner; }
    int GetTransparent() const { return m_nOpacity; }
    DWORD GetDefaultDisabledColor() const { return m_dwDefaultDisabledColor; }
    DWORD GetDefaultFontColor() const { return m_dwDefaultFontColor; }
    // Skin-relative resource folder used to resolve image files of this window.
    std::wstring GetSkinFolder() const { return m_skinFolder; }
    void SetSkinFolder(const std::wstring& folder) { m_skinFolder = folder; }

    void Invalidate();
    void Invalidate(const RECT& rc);
    // Paints at most once a display frame (a window whose content changes
    // every few ms, a list filling page by page): a change that comes sooner
    // after a paint is gathered with the others of the frame and drawn when
    // the frame ends. Every change is drawn; off by default.
    void SetPaintPacing(bool paced);
    bool IsPaintPaced() const { return m_paceMs != 0; }
    // What changes from now on is drawn together when ReleasePaint() is
    // called or `ms` have passed, whichever comes first (a click whose
    // result comes a few ms later draws once, not its waiting state first).
    void HoldPaint(std::uint32_t ms);
    void ReleasePaint();
    bool IsPaintHeld() const { return m_holdUntilMs != 0; }
    void NeedUpdate() { m_bUpdateNeeded = true; ScheduleUpdate(); }
    bool IsUpdateNeeded() const { return m_bUpdateNeeded; }
    // A control whose size does not follow its content has laid out again
    // what it changed inside itself during this layout: the window needs no
    // further pass for it. Only when nothing had asked for one before.
    void ForgetUpdate() { m_bUpdateNeeded = false; }
    // A control that works out itself what of it to draw again after a
    // change of its own content (a list taking rows out and putting rows in
    // while it lays itself out again): the invalidations of its whole
    // rectangle that the change asks for meanwhile are left to it. One at a
    // time; nullptr ends it.
    void LeaveRedrawTo(const CControlUI* control) { m_redrawLeftTo = control; }
    bool IsRedrawLeftTo(const CControlUI* control) const { return control && control == m_redrawLeftTo; }
    // Lays out the tree now when something asked for it. Only what the
    // layout changed is drawn again: the old and new places of the controls
    // it moved or resized (with what controls invalidated themselves); the
    // whole window when its size changed or its root is new.
    void UpdateLayout();
    // Called by a control the layout places elsewhere: the part of its old
    // or new place the window shows.
    bool IsLayingOut() const { return m_bLayingOut; }
    void LayoutMoved(const RECT& rc);
    RECT GetClientRect() const;

    // Called by the host widget.
    void Paint(QPainter& painter, const RECT& rcPaint);
    // Dispatches a synthetic event to a control (also used by tests).
    void DispatchEvent(CControlUI* control, TEventUI& event);
    // Runs queued async notifications now (tests; the host runs them itself).
    void FlushAsyncNotify();

    // Modifiers of the key being delivered (hot-key boxes read them).
    void SetKeyModifiers(Qt::KeyboardModifiers m) { m_keyModifiers = m; }
    Qt::KeyboardModifiers GetKeyModifiers() const { return m_keyModifiers; }
    bool IsDefaultKeyEvent(UINT vk) const { return vk == VK_RETURN || vk == VK_ESCAPE; }

private:
    friend class CControlUI;
    void ControlGone(CControlUI* control);
    void ScheduleUpdate();
    // Hands what the frame gathered to the host's paint.
    void FlushPacedPaint();
    // Adds a change to the frame's gathered change.
    void GatherPaced(RECT rc);
    static void Gather(std::vector<RECT>& parts, RECT rc);
    void SetHot(CControlUI* control, POINT pt);
    static CControlUI* FindByName(CControlUI* c, void* data);
    static CControlUI* FindByPoint(CControlUI* c, void* data);

    QPointer<QWidget> m_host;
    HWND m_hWnd = nullptr;
    CControlUI* m_pRoot = nullptr;
    CControlUI* m_pFocus = nullptr;
    CControlUI* m_pEventHover = nullptr;
    CControlUI* m_pEventClick = nullptr;
    CControlUI* m_pCapture = nullptr;
    std::map<std::wstring, CControlUI*> m_names;
    std::map<std::wstring, std::vector<CControlUI*>> m_optionGroups;
    std::vector<INotifyUI*> m_notifiers;
    std::vector<IMessageFilterUI*> m_filters;
    std::vector<ITranslateAccelerator*> m_accelerators;
    std::function<LRESULT(UINT, WPARAM, LPARAM)> m_windowProc;
    CControlUI* m_nativeKeyOwner = nullptr;
    bool m_nativeKeyPassed = false;
    POINT m_ptLastMouse;
    Qt::KeyboardModifiers m_keyModifiers;
    std::vector<CControlUI*> m_delayedCleanup;
    std::vector<TNotifyUI> m_asyncNotify;
    struct TimerInfo;
    std::vector<std::unique_ptr<TimerInfo>> m_timers;
    std::vector<TFontInfo> m_fonts;
    TFontInfo m_defaultFont;
    // The fonts made from the descriptions, each with the description it was
    // made from (by index; the default font last): a text drawn or measured
    // takes the font made before as long as its description stays, and the
    // font's resolved engine with it.
    struct MadeFont {
        TFontInfo info;
        QFont font;
        bool made = false;
    };
    mutable std::vector<MadeFont> m_madeFonts;
    std::map<std::wstring, std::wstring> m_defaultAttrs;
    std::wstring m_skinFolder;
    SIZE m_szInitWindowSize, m_szMinWindow, m_szMaxWindow, m_szRoundCorner;
    RECT m_rcSizeBox, m_rcCaption;
    int m_nOpacity = 255;
    DWORD m_dwDefaultDisabledColor = 0xFFA7A6AA, m_dwDefaultFontColor = 0xFF000000;
    bool m_bUpdateNeeded = true, m_bUpdateScheduled = false, m_bFirstLayout = true;
    bool m_bAsyncScheduled = false;
    // Paint pacing: the frame's length (0: off), when the last paint began,
    // and what waits for the frame's end.
    std::uint32_t m_paceMs = 0;
    std::uint64_t m_lastPaintMs = 0;
    bool m_paintedOnce = false;
    bool m_paceArmed = false;
    std::uint64_t m_holdUntilMs = 0;
    // The frame's gathered change: a few rectangles apart (a list's rows and
    // its scroll bar), those that meet joined; past kPaceParts, one.
    static constexpr size_t kPaceParts = 4;
    std::vector<RECT> m_paceDirty;
    // The layout running now, what it moved (gathered as the frame's
    // change is), and the client rectangle of the last one.
    bool m_bLayingOut = false;
    std::vector<RECT> m_layoutDirty;
    const CControlUI* m_redrawLeftTo = nullptr;
    RECT m_rcLastLayout{};
    std::shared_ptr<bool> m_alive;
    static std::wstring s_instancePath, s_resourcePath, s_defaultFamily;
};

} // namespace DuiLib
