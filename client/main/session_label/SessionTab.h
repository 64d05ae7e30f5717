// The session tab: the recent-session list and the session layout with its
// chat windows, and session opening. It is what message routing drives
// (ISessionRoutingView), what the reaper's owner asks (ISessionPane), what
// the main window's notices and the session-list synchronisation reach
// (IRecentSessions), and, through CMainSessionPane, the main window's session
// pane. User-interface thread only.
#pragma once

#include "main/session_label/IRecentSessions.h"
#include "main/session_label/ISessionTabOwner.h"
#include "main/session_label/ISessionPane.h"
#include "main/session_label/ISessionRouting.h"
#include "main/session_label/RecentManager.h"
#include "main/session_label/SessionLayout.h"

#include <duilib/UIlib.h>

#include <functional>
#include <memory>

namespace DuiLib {

class CSessionTab : public Zelk::ISessionRoutingView, public Zelk::ISessionPane, public Zelk::IRecentSessions {
public:
    // What the tab reads of the client beside the stores; tests put in their own.
    struct Environment {
        int ownUserId = 0;
        std::function<int64_t()> now;                             // seconds since 1970
        std::function<int(const std::string& name, int fallback)> configInt; // corporation settings
        std::function<bool(int userId, std::wstring& name)> personName;
        std::function<int(int userId)> presence;                  // state shown, 3 without one
        std::function<void(int userId)> askPerson;                // a peer not in the roster
        std::function<double(int type, int key)> lastStoredIndex; // newest local index
    };
    // The client's defaults (the signed-in user, the roster, presence, the chat helper).
    static Environment ClientEnvironment();

    CSessionTab(CPaintManagerUI* pm, Environment env);
    ~CSessionTab() override;

    void SetOwner(Zelk::ISessionTabOwner* owner) { m_owner = owner; }
    Zelk::ISessionTabOwner* Owner() const { return m_owner; }
    CRecentManager* Recent() const { return m_recent.get(); }
    CSessionLayoutUI* Layout() const { return m_layout; }
    // The tab of the paint manager's window, or null.
    static CSessionTab* ForPaintManager(CPaintManagerUI* pm);

    // ---- routing ----
    Zelk::IChatWindow* FindSessionFrame(int type, int key) override;
    bool FindRecentItem(int type, int key, Quarn::SESSION_INFO& record) override;
    bool GetSelectedItem(int& type, int& key) override;
    void SetAtText(int type, int key, const std::wstring& text) override;
    void UpdateRecentItem(const Quarn::SESSION_INFO& record, bool save, bool ownDevice, bool keepTitle) override;
    void SortRecentItem(int type, int key, bool force, bool scroll) override;
    bool IsMainWindowShowingSessions() override;
    bool IsMainWindowForeground() override;
    void FlashMainWindow() override;
    void RefreshTraySession(int type, int key) override;

    // ---- the reaper's owner ----
    bool FindRecentSession(int key, int sessionType, Quarn::SESSION_INFO& record, bool& selected) override;
    void CloseSessionLocally(int key, int sessionType, bool removeNode) override;
    std::vector<std::pair<int, int>> SessionsInUse() override;

    // ---- the rest of the client ----
    void SortRecentList() override;
    bool FindRecentItemForInfo(const Quarn::SESSION_INFO& record, int& type, int& key) override;
    bool RemoveRecentItem(const Quarn::SESSION_INFO& record) override;
    std::wstring GetRecentItemTitle(int type, int key) override;
    std::wstring GetRecentItemContext(int type, int key) override;
    bool GetSessionDraftInfo(int type, int key, Zelk::RecentTagInfo& info) override;
    void ClearSelection() override;
    void SelectRecentItem(const Quarn::SESSION_INFO& record) override;
    void OpenSession(int type, int key, bool ownDevice) override;

    // ---- the main window ----
    // The "treeitemselected" notification of the recent tree.
    void OnRecentItemSelected(TNotifyUI& msg);
    // lParam 1 or 2 opens the selected session; then the main window shows.
    void OnShowMainWnd(WPARAM w, LPARAM l);
    void ShowRecentScrollBar(bool show);
    // Marks the selected session read (the sessions page is shown again);
    // when it had unread messages, the main window refreshes its tray entry.
    void MarkSelectedRead();
    void ActivateSessionWindow(int type, int key, int sessionID, double msgIdx, int count, bool ownDevice);
    // Opens the session again when its window misses messages.
    void GetSsionInfo2OpenCall(const Quarn::SESSION_INFO& record);
    // The draft summary of a session's chat window, empty without one.
    std::wstring GetWindowDraft(int key, int type);
    // The same for a node, empty for the selected node.
    std::wstring GetNodeDraft(CTreeElementUI* node);

    // The selected node of a visible main window counts nothing unread.
    bool IsMainWindowVisible() const;

    int GetCurrentSessionType() const { return m_currentType; }
    int GetCurrentSessionKey() const { return m_currentKey; }

private:
    HWND MainWindow() const;
    void SetTitle(const std::wstring& text, const std::wstring& tip);
    void ShowTitleEx(bool show);
    void SelectDisplayPage(int page);
    void WriteSelectedTitle(const Quarn::SESSION_INFO& record, bool ownDevice, bool keepTitle);
    int KeyOf(const Quarn::SESSION_INFO& record) const;

    CPaintManagerUI* m_pm;
    Environment m_env;
    Zelk::ISessionTabOwner* m_owner = nullptr;
    std::unique_ptr<CRecentManager> m_recent;
    CSessionLayoutUI* m_layout = nullptr;
    int m_currentType = -1;
    int m_currentKey = -1;
};

} // namespace DuiLib
