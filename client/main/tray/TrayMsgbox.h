// The tray message box: the sessions with unread messages, newest first
// (pinned ones on top), shown above the tray icon while the mouse rests on
// it. Its first row decides what the tray icon blinks.
#pragma once

#include "main/tray/NoticeContext.h"

#include <duilib/UIlib.h>
#include <sigslot/sigslot.h>
#include <win/Tray.h>

#include <QImage>

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace DuiLib {

class CTrayIcon;

// One session for the box.
struct TrayMsgItem {
    int activeTimeLow = 0;
    int activeTimeHigh = 0;
    int sessionType = 0;
    int key = 0;
    int unreadCount = 0;
    int atFlag = 0; // pins the row
    std::wstring name;
    std::wstring text;
};

// "" for 0, the number up to 99, "99+" above.
std::wstring TrayCountText(int count);
int64_t JoinTime(int low, int high);

// One row: avatar, name, last text and the unread badge.
class CTrayItemUI : public CControlUI {
public:
    LPCTSTR GetClass() const override { return L"TrayItemUI"; }
    void* GetInterface(const std::wstring& name) override;
    void SetAttribute(LPCTSTR name, LPCTSTR value) override;
    void DoPaint(HDC hDC, const RECT& rcPaint) override;

    void SetName(const std::wstring& name) { m_name = name; Invalidate(); }
    void SetText(const std::wstring& text) override { m_text = text; Invalidate(); }
    // Loads the picture; an unreadable file leaves no picture.
    void SetAvatar(const std::wstring& path);
    void SetCount(int count) { m_count = count; Invalidate(); }
    void SetTime(int64_t time) { m_time = time; }
    const std::wstring& GetItemName() const { return m_name; }
    std::wstring GetText() const override { return m_text; }
    const std::wstring& GetAvatar() const { return m_avatarPath; }
    int GetCount() const { return m_count; }
    int64_t GetTime() const { return m_time; }
    std::wstring GetCountText() const { return TrayCountText(m_count); }

private:
    std::wstring m_name;
    std::wstring m_text;
    std::wstring m_avatarPath;
    QImage m_avatar;
    std::wstring m_notifications;
    int m_count = 0;
    int64_t m_time = 0;
};

// The rows of the tree "tree_msgbox", each named "TrayTreefix_<type>_<key>".
class CTrayMsgTree : public IDialogBuilderCallback {
public:
    explicit CTrayMsgTree(CTreeLayoutUI* tree);

    CControlUI* CreateControl(LPCTSTR pstrClass) override;

    static std::wstring RowName(int type, int key);
    // The type and key of a row's name; false for another name.
    static bool ParseRowName(const std::wstring& name, int& type, int& key);

    CTreeElementUI* AddItem(int type, int key, bool insert, bool pinned);
    bool RemoveItem(int type, int key);
    void RemoveAll();
    CTreeElementUI* GetFirstItem() const;
    CTreeElementUI* FindItem(int type, int key) const;
    int GetCount() const;
    static CTrayItemUI* ItemOf(CTreeElementUI* row);
    bool SetItemName(CTreeElementUI* row, const std::wstring& name);
    bool SetItemText(CTreeElementUI* row, const std::wstring& text);
    bool SetItemAvatar(CTreeElementUI* row, const std::wstring& path);
    bool SetItemCount(CTreeElementUI* row, int count);
    bool SetItemTime(CTreeElementUI* row, int64_t time);
    bool SetItemAll(CTreeElementUI* row, const std::wstring& name, const std::wstring& text,
                    const std::wstring& avatar, int count, int64_t time);
    void PinItem(CTreeElementUI* row);
    void Sort();
    CTreeLayoutUI* GetTree() const { return m_tree; }

private:
    CTreeLayoutUI* m_tree;
    CDialogBuilder m_builder;
};

// Where the box goes for the desktop's panel: the panel's edge follows from
// where the tray icon sits on the screen. False when the box stays where it is.
enum class TrayEdge { Unknown, Left, Top, Right, Bottom };
TrayEdge TrayEdgeOf(const win::ScreenRect& icon, const win::ScreenRect& screen);
bool PlaceTrayBox(TrayEdge edge, const win::ScreenRect& panel, const win::ScreenRect& screen, int x, int y,
                  int rows, int& left, int& top);

class CZelkTrayMsgboxFrame : public WindowImplBase, public sigslot::has_slots<sigslot::multi_threaded_local> {
public:
    enum : int { kWidth = 260, kRowHeight = 51, kExtraHeight = 66, kMaxRows = 5 };
    enum : UINT_PTR { kHoverTimer = 123 };
    enum : UINT { kHoverPeriodMs = 50 };

    CZelkTrayMsgboxFrame(CTrayIcon* owner, std::shared_ptr<INoticeContext> context);
    ~CZelkTrayMsgboxFrame() override;

    bool CreateBox(HWND parent);
    bool UpdateTrayMsg(int type, int key, int timeLow, int timeHigh, const std::wstring& name,
                       const std::wstring& text, int count, bool insert, bool pinned);
    void UpdateTrayMsgList(const std::vector<TrayMsgItem>& items);
    bool RemoveSession(int type, int key);
    CTreeElementUI* FindItem(int type, int key) const;
    void ShowAt(int x, int y);
    void HideBox();
    bool IsMouseInside() const { return m_mouseInside; }
    bool OpenFirstItem();
    void SetUserName(const std::wstring& name);
    void IgnoreAll();
    int GetBoxHeight() const;
    CTrayMsgTree* GetTree() const { return m_tree.get(); }

    void InitWindow() override;
    void Notify(TNotifyUI& msg) override;
    void OnSignalUserIconChanged(int userId, bool changed);

protected:
    LPCTSTR GetWindowClassName() const override { return L"ZelkTrayMsgboxFrameClass"; }
    std::wstring GetSkinFolder() override { return L"Res/"; }
    std::wstring GetSkinFile() override { return L"tray/xml/ZelkTrayMsgboxFrame.xml"; }
    std::wstring GetZIPFileName() const override { return L"Res.zip"; }
    LRESULT OnTimer(UINT msg, WPARAM w, LPARAM l, bool& bHandled) override;
    LRESULT OnMouseMove(UINT msg, WPARAM w, LPARAM l, bool& bHandled) override;
    void OnFinalMessage(HWND hWnd) override;

private:
    bool RemoveItem(int type, int key);
    void SetRow(CTreeElementUI* row, int type, int key, const std::wstring& name, const std::wstring& text,
                int count, int64_t time);
    void OpenItem(CTreeElementUI* row, bool showMain);
    void UpdateFlash();
    void UpdateSize();
    void Reposition();
    void HideIfNotHovered();
    void OnHoverTimer();
    win::ScreenRect PanelRect() const;
    HWND MainWnd() const;

    CTrayIcon* m_owner;
    std::shared_ptr<INoticeContext> m_context;
    std::unique_ptr<CTrayMsgTree> m_tree;
    CLabelUI* m_title = nullptr;
    bool m_mouseInside = false;
    bool m_signalConnected = false;
    std::shared_ptr<bool> m_alive;
};

} // namespace DuiLib
