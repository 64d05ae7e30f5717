// The notification-area icon of the signed-in client: the own presence, the
// blink of the newest unread session (or of a running reconnect), the tray
// message box shown while the mouse rests on the icon, and the tray menu.
//
// User-interface thread only, except the hover tracker of CTrayPos, which
// only reads the cursor and posts to the owner window.
#pragma once

#include "main/tray/NoticeContext.h"

#include <duilib/UIlib.h>
#include <sigslot/sigslot.h>
#include <win/Tray.h>

#include <Ice/LocalObject.h>

#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

namespace DuiLib {

class CZelkTrayMsgboxFrame;

// Notices when the mouse has left the icon: the desktop reports the mouse
// at the icon, never that it went away. While the mouse is at the icon a
// tracker thread compares the cursor with the last position reported there,
// every check period; otherwise it sleeps.
class CTrayPos {
public:
    using CursorReader = std::function<win::ScreenPoint()>;
    static constexpr int kCheckPeriodMs = 2000;

    explicit CTrayPos(CursorReader cursor = win::GetCursorPos, int checkPeriodMs = kCheckPeriodMs);
    virtual ~CTrayPos();
    CTrayPos(const CTrayPos&) = delete;
    CTrayPos& operator=(const CTrayPos&) = delete;

    // The mouse is at the icon: the first report starts tracking (hover).
    void OnMouseMove();
    // One look of the tracker: when tracking and the cursor moved since the
    // last report, tracking ends (leave).
    void CheckLeave();
    bool IsTracking();

protected:
    virtual void OnMouseHover() = 0;
    virtual void OnMouseLeave() = 0;
    // Ends the tracker; a derived class calls it first in its destructor so
    // that no hover or leave runs on a half-destroyed object. Waits for the
    // tracker to finish its current look (never kills it).
    void StopTracker();

private:
    void Run(int periodMs);

    CursorReader m_cursor;
    std::mutex m_lock;
    std::condition_variable m_wake;
    bool m_stop = false;
    bool m_tracking = false;
    win::ScreenPoint m_point;
    std::thread m_tracker;
};

// The entry itself: one picture, one tooltip, the mouse at it reported to
// the owner window as the tray callback message (wParam the icon id, lParam
// the mouse message; 673 hover and 675 leave come from the tracker).
class CMsgTrayPos : public CTrayPos {
public:
    enum : UINT { kHoverMessage = 673, kLeaveMessage = 675 };

    CMsgTrayPos(HWND owner, UINT id, UINT callbackMessage, int iconId, std::unique_ptr<win::ITrayEntry> entry,
                CursorReader cursor = win::GetCursorPos, int checkPeriodMs = kCheckPeriodMs);
    ~CMsgTrayPos() override;

    bool AddIcon();
    void SetIconById(int iconId);
    void SetTooltip(const std::wstring& text);
    void RemoveIcon();
    // The icon shown (0: no picture), the tooltip, and the entry.
    int GetIconId() const { return m_iconId; }
    const std::wstring& GetTooltip() const { return m_tip; }
    win::ITrayEntry& Entry() { return *m_entry; }
    const win::ITrayEntry& Entry() const { return *m_entry; }

    // The picture file of an icon number; empty for 0.
    static std::wstring IconPath(int iconId);

protected:
    void OnMouseHover() override;
    void OnMouseLeave() override;

private:
    void Post(UINT mouseMessage);

    HWND m_owner;
    UINT m_id;
    UINT m_callbackMessage;
    int m_iconId;
    std::wstring m_tip;
    std::unique_ptr<win::ITrayEntry> m_entry;
};

class CTrayIcon : public sigslot::has_slots<sigslot::multi_threaded_local> {
public:
    enum : UINT_PTR { kFlashTimer = 23421 };
    enum : UINT { kFlashPeriodMs = 400, kIconId = 3233 };
    enum : int { kReconnectFlash = 0xFFFF, kNoFlash = -1 };
    using EntryMaker = std::function<std::unique_ptr<win::ITrayEntry>()>;

    CTrayIcon(CPaintManagerUI* ownerPaintManager, std::shared_ptr<INoticeContext> context,
              EntryMaker makeEntry = win::CreateTrayEntry);
    virtual ~CTrayIcon();

    // The first call makes the entry and the tray message box; later calls
    // (the desktop's tray came back) show the entry again as it was.
    void Init(HWND mainWnd);
    void SetStatusIcon(int status);
    void StartFlash(int kind, int key);
    void StopFlash();
    void SetReconnecting(bool reconnecting);
    void SetTooltip(const std::wstring& text);
    virtual void SetSessionBadge(bool show);
    virtual void UpdateTraySession(int type, int key, int timeLow, int timeHigh, const std::wstring& name,
                                   const std::wstring& text, int count, bool pinned);
    virtual void RemoveTraySession(int type, int key);
    virtual void ActivateFromHotKey();

    // The mouse at the icon (the tray callback message's lParam).
    bool OnMouseMove();
    bool OnLButtonDown();
    bool OnRButtonDown();
    bool OnMouseLeave();
    bool OnTimer(UINT_PTR id);
    void OnSignalUserInfo(const Ice::LocalObjectPtr& cookie);

    CZelkTrayMsgboxFrame* GetMsgBox() const { return m_msgBox.get(); }
    CMsgTrayPos* GetTrayPos() const { return m_trayPos.get(); }
    int GetFlashKind() const { return m_flashKind; }
    int GetFlashKey() const { return m_flashKey; }
    bool IsHovering() const { return m_hovering; }
    HWND GetMainWnd() const { return m_mainWnd; }
    bool IsIconShown() const { return m_trayPos && m_trayPos->Entry().IsShown(); }

    // The picture of the tray icon while lit for a blink kind; 0 for none.
    int LitIconId(int kind, int key);

    // The hover tracker's cursor and period (tests look themselves).
    void SetTrackerForTesting(CTrayPos::CursorReader cursor, int checkPeriodMs)
    {
        m_cursor = std::move(cursor);
        m_checkPeriodMs = checkPeriodMs;
    }

private:
    void ShowOwnName();
    void SetIcon(int iconId);

    CPaintManagerUI* m_ownerPaintManager;
    std::shared_ptr<INoticeContext> m_context;
    EntryMaker m_makeEntry;
    CTrayPos::CursorReader m_cursor = win::GetCursorPos;
    int m_checkPeriodMs = CTrayPos::kCheckPeriodMs;
    std::unique_ptr<CMsgTrayPos> m_trayPos;
    std::unique_ptr<CZelkTrayMsgboxFrame> m_msgBox;
    HWND m_mainWnd = nullptr;
    HWND m_menuWnd = nullptr;
    int m_flashKind = kNoFlash;
    int m_flashKey = -1;
    int m_status = 3;
    bool m_lit = false;
    bool m_hovering = false;
    bool m_signalConnected = false;
    std::shared_ptr<bool> m_alive;
};

} // namespace DuiLib
