// The session tab's controls as the main window's session pane reaches them:
// CSessionPaneControls over the recent list, the session manager's
// operations and the windows of other parts, and the main window's command
// windows for the recent menu and the broadcast composer.
// User-interface thread only.
#pragma once

#include "main/MainFrameParts.h"
#include "main/session_label/ISessionPaneExtras.h"
#include "main/session_label/SessionPaneControls.h"

#include <functional>
#include <memory>

namespace DuiLib {

// What the controls start in the recent list and the session manager.
class ISessionPaneActions {
public:
    virtual ~ISessionPaneActions() = default;
    // The selected recent node, its session and record; null when none is.
    virtual CControlUI* SelectedNode(int& type, int& key, Quarn::SESSION_INFO& record) = 0;
    // The session of a recent node; false for a control that is none.
    virtual bool NodeSession(CControlUI* node, int& type, int& key) = 0;
    virtual void ShowDeleteButton(CControlUI* node, bool show) = 0;
    virtual bool HasSessionWindow(int type, int key) = 0;
    virtual void SetTopSessionC2S(int sessionId, int type, int key) = 0;
    virtual void CancelTopSessionC2S(int sessionId, int type, int key) = 0;
    virtual void SwitchMessageOffC2S(int sessionId, int type, int key) = 0;
    virtual void SwitchMessageOnC2S(int sessionId, int type, int key) = 0;
    // True when the node went or the server was asked to delete the session.
    virtual bool OnDelSsion(int type, int key, bool remote) = 0;
    // The reaper's bookkeeping for a chat window that went.
    virtual void OnSessionWindowRemoved(int type, int key) = 0;
    virtual void CloseBroadcastResult() = 0;
};

// The session tab and session manager of the paint manager's window, looked
// up at each call (they live with the session manager).
std::unique_ptr<ISessionPaneActions> MakeClientSessionPaneActions(CPaintManagerUI& pm);

// The main window's command windows that belong to the session tab: the
// recent menu's entries go to the live controls; the broadcast composer opens
// only for a user with the right to send broadcasts. The windows other parts
// do not have yet do nothing.
class CSessionCommandWindows : public IMainCommandWindows {
public:
    CSessionCommandWindows(RightLookup rights, std::function<void(HWND)> composer);

    // The controls of the live session pane; null when it goes.
    void Attach(CSessionPaneControls* controls) { m_controls = controls; }
    // Makes the history window for the main window; its window, or null.
    void SetHistoryWindowMaker(std::function<HWND(HWND)> maker) { m_history = std::move(maker); }
    // The system settings and the own profile, modal over the main window.
    void SetSettingsWindows(std::function<void(HWND)> systemSettings,
                            std::function<void(HWND, const std::wstring&)> ownProfile)
    {
        m_systemSettings = std::move(systemSettings);
        m_ownProfile = std::move(ownProfile);
    }

    void RunQrDeviceBind(HWND) override {}
    void RunOwnProfile(HWND mainWnd, const std::wstring& avatarPath) override
    {
        if (m_ownProfile)
            m_ownProfile(mainWnd, avatarPath);
    }
    HWND CreateHistoryWindow(HWND mainWnd) override { return m_history ? m_history(mainWnd) : nullptr; }
    void RunCreateDiscussion(HWND) override {}
    void RunCreateGroup(HWND) override {}
    void RunSendSms(HWND) override {}
    void RunBroadcastComposer(HWND mainWnd) override;
    void RunSystemSettings(HWND mainWnd) override
    {
        if (m_systemSettings)
            m_systemSettings(mainWnd);
    }
    int OnContactMenuCommand(WPARAM) override { return 1; }
    void OnRecentMenuCommand(WPARAM item) override;

private:
    RightLookup m_rights;
    std::function<void(HWND)> m_composer;
    std::function<HWND(HWND)> m_history;
    std::function<void(HWND)> m_systemSettings;
    std::function<void(HWND, const std::wstring&)> m_ownProfile;
    CSessionPaneControls* m_controls = nullptr;
};

class CSessionPaneExtras : public Zelk::ISessionPaneExtras, public ISessionPaneHost {
public:
    // commands (may be null) hears of the controls while they live.
    CSessionPaneExtras(CPaintManagerUI& pm, HWND mainWnd, std::unique_ptr<ISessionPaneActions> actions,
                       Quarn::IZelkImmsgDB* immsgDB, std::shared_ptr<CSessionCommandWindows> commands);
    ~CSessionPaneExtras() override;

    CSessionPaneControls& Controls() { return m_controls; }

    // ---- the main window's session pane ----
    void SwitchMessageOffC2S(int sessionId, int type, int key) override;
    void SwitchMessageOnC2S(int sessionId, int type, int key) override;
    void SetTopSessionC2S(int sessionId, int type, int key) override;
    void CancelTopSessionC2S(int sessionId, int type, int key) override;
    void ShowSessionInfo(int type, int key, int x, int y, int mode) override;
    void SetSessionMsgReport(bool on, int type, int key) override;
    void OnTimer(win::UINT_PTR id) override;
    void ShowRecentDelButton(TNotifyUI& msg) override;
    void HideRecentDelButton(TNotifyUI& msg) override;
    void ShowRecentMenu(TNotifyUI& msg) override;
    void OnSearchTextTimer(TNotifyUI& msg) override;
    void OnSearchReturn(TNotifyUI& msg) override;
    void OnClick(TNotifyUI& msg) override;

    // ---- what the controls need ----
    CControlUI* GetSelectedNode(int& type, int& key, Quarn::SESSION_INFO& record) override;
    bool HasSessionWindow(int type, int key) override;
    void DeleteSession(CControlUI* node) override;
    void SetTopSession(int sessionId, int type, int key) override;
    void CancelTopSession(int sessionId, int type, int key) override;
    void ShowDeleteButton(CControlUI* node, bool show) override;
    // Cards and the search frame are not built yet.
    CWindowWnd* MakeUserCard(HWND, int) override { return nullptr; }
    CWindowWnd* MakeGroupCard(HWND, int, bool) override { return nullptr; }
    ISessionSearchFrame* GetSearchFrame() override { return nullptr; }
    void CloseBroadcastResultPopup() override { m_actions->CloseBroadcastResult(); }

private:
    std::unique_ptr<ISessionPaneActions> m_actions;
    std::shared_ptr<CSessionCommandWindows> m_commands;
    CSessionPaneControls m_controls;
};

} // namespace DuiLib
