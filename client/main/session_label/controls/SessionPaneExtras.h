// The session tab's controls as the main window's session pane reaches them:
// CSessionPaneControls over the recent list, the session manager's
// operations and the windows of other parts, and the main window's command
// windows for the recent menu and the broadcast composer.
// User-interface thread only.
#pragma once

#include "main/MainFrameParts.h"
#include "main/session_label/ISessionPaneExtras.h"
#include "main/session_label/SessionPaneControls.h"

#include <ZelkSlice/ZelkTypes.h>
#include <sigslot/sigslot.h>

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
    // Run the SMS compose window and the device-binding QR window modally.
    void SetSendSmsRunner(std::function<void(HWND)> runner) { m_sendSms = std::move(runner); }
    void SetQrDeviceBindRunner(std::function<void(HWND)> runner) { m_qrBind = std::move(runner); }
    // The system settings and the own profile, modal over the main window.
    void SetSettingsWindows(std::function<void(HWND)> systemSettings,
                            std::function<void(HWND, const std::wstring&)> ownProfile)
    {
        m_systemSettings = std::move(systemSettings);
        m_ownProfile = std::move(ownProfile);
    }

    void RunQrDeviceBind(HWND mainWnd) override
    {
        if (m_qrBind)
            m_qrBind(mainWnd);
    }
    void RunOwnProfile(HWND mainWnd, const std::wstring& avatarPath) override
    {
        if (m_ownProfile)
            m_ownProfile(mainWnd, avatarPath);
    }
    HWND CreateHistoryWindow(HWND mainWnd) override { return m_history ? m_history(mainWnd) : nullptr; }
    void RunCreateDiscussion(HWND mainWnd) override;
    void RunCreateGroup(HWND mainWnd) override;
    // What the add menu's create entries open.
    void SetCreateRunners(std::function<void(HWND)> group, std::function<void(HWND)> discussion)
    {
        m_createGroup = std::move(group);
        m_createDiscussion = std::move(discussion);
    }
    void RunAddSessionMember(HWND mainWnd, int type, int key) override
    {
        if (m_addSessionMember)
            m_addSessionMember(mainWnd, type, key);
    }
    void SetSessionMemberRunner(std::function<void(HWND, int, int)> runner) { m_addSessionMember = std::move(runner); }
    void RunSendSms(HWND mainWnd) override
    {
        if (m_sendSms)
            m_sendSms(mainWnd);
    }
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
    std::function<void(HWND)> m_sendSms;
    std::function<void(HWND)> m_qrBind;
    std::function<void(HWND)> m_createGroup;
    std::function<void(HWND)> m_createDiscussion;
    std::function<void(HWND, int, int)> m_addSessionMember;
    CSessionPaneControls* m_controls = nullptr;
};

class CSessionPaneExtras : public Zelk::ISessionPaneExtras,
                           public ISessionPaneHost,
                           public sigslot::has_slots<sigslot::multi_threaded_local> {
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
    CWindowWnd* MakeUserCard(HWND owner, int userId) override
    {
        return m_makeUserCard ? m_makeUserCard(owner, userId) : nullptr;
    }
    CWindowWnd* MakeGroupCard(HWND owner, int groupId, bool discussion) override
    {
        return m_makeGroupCard ? m_makeGroupCard(owner, groupId, discussion ? 2 : 1) : nullptr;
    }
    ISessionSearchFrame* GetSearchFrame() override { return m_searchFrame ? m_searchFrame() : nullptr; }

    // The windows of other parts: the user card (created, not shown) and the
    // frame of the session tab's search pane.
    void SetUserCardMaker(std::function<CWindowWnd*(HWND owner, int userId)> maker)
    {
        m_makeUserCard = std::move(maker);
    }
    // The group and discussion cards (session type 1 or 2), created, not shown.
    void SetGroupCardMaker(std::function<CWindowWnd*(HWND owner, int groupId, int sessionType)> maker)
    {
        m_makeGroupCard = std::move(maker);
    }
    void SetSearchFrameSource(std::function<ISessionSearchFrame*()> source) { m_searchFrame = std::move(source); }
    void CloseBroadcastResultPopup() override { m_actions->CloseBroadcastResult(); }

    // The server's answer to a user search (an Ice thread): the search
    // pane's results.
    void OnSignalSearchUser(const Zelk::UserSummarySeq& users, bool answered, void* requester);

private:
    std::unique_ptr<ISessionPaneActions> m_actions;
    std::shared_ptr<CSessionCommandWindows> m_commands;
    CSessionPaneControls m_controls;
    std::function<CWindowWnd*(HWND, int)> m_makeUserCard;
    std::function<CWindowWnd*(HWND, int, int)> m_makeGroupCard;
    std::function<ISessionSearchFrame*()> m_searchFrame;
    std::shared_ptr<bool> m_alive;
};

} // namespace DuiLib
