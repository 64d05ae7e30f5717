// The session tab's controls besides the recent list: the add button and its
// menu, the recent node's context menu and delete button, the search box and
// pane, the chat pane's title, the info cards, the broadcast result pop-up's
// timers and the per-session read-receipt setting.
//
// The session tab forwards the notifications of these controls here; what
// they start in the list, the session operations and the windows of other
// parts is reached through ISessionPaneHost. User-interface thread only.
#pragma once

#include <ZelkDataSource/IZelkImmsgDB.h>
#include <duilib/UIlib.h>

#include <functional>
#include <string>
#include <vector>

namespace DuiLib {

// The frame of the search pane ("im_search_result").
class ISessionSearchFrame {
public:
    virtual ~ISessionSearchFrame() = default;
    virtual HWND GetHWND() const = 0;
    // Searches the local sessions and roster; a server search for another
    // text still unanswered is then forgotten.
    virtual void Search(const std::wstring& text) = 0;
    // The requester of a new server search for the text the user typed: its
    // answer, and no earlier one, is the pane's to show.
    virtual void* BeginServerSearch(const std::wstring& text) = 0;
    // Whether an answer to requester is that of the pane's newest server
    // search, with no local search for another text since.
    virtual bool IsAwaitedServerAnswer(const void* requester) const = 0;
    virtual void ShowTipLabel(bool show, int kind, int height) = 0;
    virtual void ClearResultTree() = 0;
    virtual void PrepareResultNodes(int count) = 0;
    virtual void FillResultNode(int userId, int position) = 0;
};

// What the controls need of the session tab and of the windows of other parts.
class ISessionPaneHost {
public:
    virtual ~ISessionPaneHost() = default;
    // The selected recent node, its session and its record; null when none
    // is selected.
    virtual CControlUI* GetSelectedNode(int& type, int& key, Quarn::SESSION_INFO& record) = 0;
    virtual bool HasSessionWindow(int type, int key) = 0;
    // The session-removal routine on a node, asking the server.
    virtual void DeleteSession(CControlUI* node) = 0;
    virtual void SetTopSession(int sessionId, int type, int key) = 0;
    virtual void CancelTopSession(int sessionId, int type, int key) = 0;
    virtual void ShowDeleteButton(CControlUI* node, bool show) = 0;
    // The cards, created (not shown) over owner; null when they cannot be
    // made. The controls show and delete them.
    virtual CWindowWnd* MakeUserCard(HWND owner, int userId) = 0;
    virtual CWindowWnd* MakeGroupCard(HWND owner, int groupId, bool discussion) = 0;
    // Null while the search pane hosts no frame.
    virtual ISessionSearchFrame* GetSearchFrame() = 0;
    // Destroys the broadcast result pop-up when one is shown.
    virtual void CloseBroadcastResultPopup() = 0;
};

// The add menu's entries the user's rights take away. lookup answers a
// right: whether it is set at all, and its value.
using RightLookup = std::function<bool(const std::string& name, bool& value)>;
std::vector<std::wstring> AddMenuEntriesWithoutRight(const RightLookup& lookup);

// How a recent node's context menu is cut down for its session.
struct RecentMenuPlan {
    std::vector<std::wstring> removed;
    std::vector<std::wstring> disabled;
};
// groupNormal: the stored state of the group (types 1 and 2).
RecentMenuPlan PlanRecentMenu(int type, const Quarn::SESSION_INFO& record, bool groupNormal);

// Menu alignment at a right click: opening upwards near the screen's bottom.
DWORD RecentMenuAlignment(int cursorY, int screenBottom);

class CSessionPaneControls {
public:
    static constexpr UINT_PTR kBroadcastResultTimer = 1119;
    static constexpr UINT_PTR kBroadcastResultHideTimer = 2001;

    CSessionPaneControls(CPaintManagerUI& pm, HWND mainWnd, ISessionPaneHost& host, Quarn::IZelkImmsgDB* immsgDB);

    void OnClick(TNotifyUI& msg);
    void ShowRecentMenu(TNotifyUI& msg);
    // The registered message number of a chosen menu entry; returns 0.
    LRESULT OnRecentMenuCommand(UINT item);
    // Prunes the add menu by the user's rights.
    void ApplyAddMenuRights(CMenuWnd& menu);
    void ShowSessionInfo(int type, int key);
    void ShowRecentDelButton(TNotifyUI& msg);
    void HideRecentDelButton(TNotifyUI& msg);
    void ShowRecentScrollBar(bool show);
    void OnSearchTextTimer(TNotifyUI& msg);
    void OnSearchReturn(TNotifyUI& msg);
    // The server's search for the text the user typed.
    void SearchUsers(const std::wstring& text);
    void UpdateSessionSearch();
    // The roster's answer to a user search (copied to this thread).
    void OnSignalSearchUser(const std::vector<int>& userIds, bool answered, void* requester);
    // The roster's answer about one person (cookie type 5).
    void OnSignalUserInfo(int kind, int userId);
    void SetSessionTitle(const std::wstring& text, const std::wstring& tooltip);
    void SetSessionTitleText(const std::wstring& text);
    LRESULT OnTimer(UINT_PTR id);
    void SetSessionMsgReport(bool on, int type, int key);

    bool IsCardShown() const { return m_cardShown; }
    // The add menu and the recent menu made last (tests).
    CMenuWnd* GetLastMenu() const { return m_lastMenu; }

private:
    CControlUI* Find(const wchar_t* name) const { return m_pm.FindControl(name); }
    void StartUserSearch(const std::wstring& text);
    void ShowAddMenu(CControlUI* button);
    void SetTitle(const std::wstring& text, const std::wstring* tooltip);

    CPaintManagerUI& m_pm;
    HWND m_mainWnd;
    ISessionPaneHost& m_host;
    Quarn::IZelkImmsgDB* m_immsgDB;
    bool m_cardShown = false;
    CMenuWnd* m_lastMenu = nullptr;
};

} // namespace DuiLib
