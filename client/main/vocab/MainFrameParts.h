// What the main window reaches of the windows and helpers that other parts of
// the client provide: the session pane, the work-app launcher, the contact
// views, the tray icon, the session notices, the global hot keys, the own
// profile and the request helpers it starts and stops.
//
// Each is a narrow interface that its owner implements and installs once at
// start-up (SetMainFrameParts). The main window makes the managers after
// sign-in on its own paint manager and window; a part that is not installed
// is simply absent, as a manager is before sign-in: the messages that need it
// do nothing.
#pragma once

#include <ZelkDataSource/IZelkImmsgDB.h>
#include <duilib/UIlib.h>

#include <functional>
#include <memory>
#include <string>

namespace Zelk {
class RosterCookie;
struct GetSessionListResponse;
struct GetSessionListResponse2;
struct SessionListReqUI;
} // namespace Zelk

namespace DuiLib {

// The session tab's operations that the main window's messages and
// notifications start (the session manager itself is made and stopped by
// the main window).
class IMainSessionPane {
public:
    virtual ~IMainSessionPane() = default;
    virtual void ShowRecentScrollBar(bool show) = 0;
    // The sessionID of the session's recent record; false when the session
    // has no node in the recent list.
    virtual bool FindRecentSessionId(int type, int key, int& sessionId) = 0;
    virtual void SwitchMessageOffC2S(int sessionId, int type, int key) = 0;
    virtual void SwitchMessageOnC2S(int sessionId, int type, int key) = 0;
    virtual void SetTopSessionC2S(int sessionId, int type, int key) = 0;
    virtual void CancelTopSessionC2S(int sessionId, int type, int key) = 0;
    virtual void ShowSessionInfo(int type, int key, int x, int y, int mode) = 0;
    // Shows the main window; lParam 1 or 2 also opens the selected session.
    virtual void OnShowMainWnd(WPARAM w, LPARAM l) = 0;
    virtual void SetSessionMsgReport(bool on, int type, int key) = 0;
    // The session pane's own timers on the main window (1119, 2001).
    virtual void OnTimer(UINT_PTR id) = 0;
    virtual void MarkSelectedSessionRead() = 0;
    // Notifications of the session pane's controls.
    virtual void OnRecentItemSelected(TNotifyUI& msg) = 0;
    virtual void ShowRecentDelButton(TNotifyUI& msg) = 0;
    virtual void HideRecentDelButton(TNotifyUI& msg) = 0;
    virtual void ShowRecentMenu(TNotifyUI& msg) = 0;
    virtual void OnSearchTextTimer(TNotifyUI& msg) = 0;
    virtual void OnSearchReturn(TNotifyUI& msg) = 0;
    virtual void OnClick(TNotifyUI& msg) = 0;
};

// The work-app launcher.
class IMainWorkLauncher {
public:
    virtual ~IMainWorkLauncher() = default;
    virtual void OpenApp(const std::wstring& url, const std::wstring& appCode) = 0;
    // text is the copy the sender passed with the app id (may be empty).
    virtual void OpenAppById(int appId, const std::wstring& text) = 0;
    // Empty when no tab module has that code.
    virtual std::wstring GetModuleUrl(const std::wstring& code) = 0;
    // The app code of an app id; empty when the app is unknown.
    virtual std::wstring GetAppCode(int appId) = 0;
    virtual void QueryAppCategoryC2S() = 0;
    virtual void OnClick(TNotifyUI& msg) = 0;
};

// The organisation tree, the contact list and the two search panes.
class IMainContactViews {
public:
    virtual ~IMainContactViews() = default;
    // Disconnects the views' signals (the window is going away).
    virtual void Stop() = 0;
    // Every notification of the main window, after its own handling.
    virtual void Notify(TNotifyUI& msg) = 0;
    virtual void OnItemSelect(TNotifyUI& msg) = 0;
    virtual void OnItemRClick(TNotifyUI& msg) = 0;
    virtual void OnSearchEditNotify(TNotifyUI& msg) = 0;
    virtual void OnDelayedSearch(TNotifyUI& msg) = 0;
    virtual void OnClick(TNotifyUI& msg) = 0;
    // Applies the queued presence changes to the tree (timer 5577).
    virtual void UpdatePendingPresence() = 0;
    // The search frame hosted by a result control ("im_search_result",
    // "contact_search_result"): empties its results; false when the control
    // hosts no frame.
    virtual bool ClearSearchResults(CControlUI* resultControl) = 0;
    // A menu item (RegisterWindowMessage of its name) the main window does
    // not handle itself: 0 when the organisation tab took it.
    virtual int OnMenuCommand(WPARAM item)
    {
        (void)item;
        return 1;
    }
    // The main window's messages for the organisation tab (group and
    // discussion nodes, quitting); false for any other message.
    virtual bool OnTabMessage(UINT msg, WPARAM wParam, LPARAM lParam)
    {
        (void)msg;
        (void)wParam;
        (void)lParam;
        return false;
    }
};

// The notification-area icon.
class IMainTray {
public:
    virtual ~IMainTray() = default;
    // Adds the icon for the main window (also after the shell restarted).
    virtual void AddIcon(HWND mainWnd) = 0;
    virtual void RemoveSession(int type, int key) = 0;
    virtual void StartReconnectFlash() = 0;
    // A mouse message at the icon (lParam of the tray callback message);
    // false for one the icon does not handle.
    virtual bool OnMouseMessage(UINT mouseMsg) = 0;
    virtual void OnFlashTimer() = 0;
    // The "next message" hot key.
    virtual void NextMessage() = 0;
    // The own presence shown while nothing blinks (0 online .. 3 offline).
    virtual void SetStatusIcon(int status) { (void)status; }
    // The reconnect succeeded: the blink of the reconnect ends.
    virtual void StopReconnectFlash() {}
    // Whether the desktop shows the icon now (it has a notification area).
    virtual bool IsIconShown() const = 0;
};

// New-message notices, session opening and the session list.
class IMainSessionNotices {
public:
    virtual ~IMainSessionNotices() = default;
    virtual void OnNewMessage(int type, int key) = 0;
    virtual void OpenSession(int type, int key) = 0;
    virtual void LoadSessionList(const Quarn::SessionInfoList& sessions) = 0;
    // Asks the server for the session list.
    virtual void GetSessionList() = 0;
    // The server's answers to it (copies, on the user-interface thread).
    virtual void OnSessionList(const Zelk::GetSessionListResponse& response) = 0;
    virtual void OnSessionList2(const Zelk::SessionListReqUI& request, const Zelk::GetSessionListResponse2& response) = 0;
};

// The two global hot keys of the main window (ids 1124 show/hide, 1126
// screen capture) as the settings store them.
class IMainHotKeys {
public:
    virtual ~IMainHotKeys() = default;
    // Registers the stored key for the id on the main window; a failure is
    // reported to the user only when reportFailure is set.
    virtual void Register(HWND mainWnd, int id, bool reportFailure) = 0;
    virtual void Unregister(HWND mainWnd, int id) = 0;
};

// The own avatar and the module bars of the corporation's tab rules.
class IMainOwnProfile {
public:
    virtual ~IMainOwnProfile() = default;
    // On the user-interface thread, with the main window's paint manager.
    virtual void LoadOwnAvatar(CPaintManagerUI& pm) = 0;
    virtual void OnUserIconChanged(CPaintManagerUI& pm, int userId, bool changed) = 0;
    virtual void OnUserInfo(CPaintManagerUI& pm, const Zelk::RosterCookie& cookie) = 0;
    // Any thread: whether OnUserInfo does anything with the answer; the
    // window hands only those answers over.
    virtual bool ConcernsUserInfo(const Zelk::RosterCookie&) const { return true; }
    virtual void OnUserConfig(CPaintManagerUI& pm) = 0;
    // The picture shown in the head control.
    virtual std::wstring GetOwnAvatarPath() const { return std::wstring(); }
};

// The services of other subsystems that the main window starts after
// sign-in and stops at exit: the transfer front, the app catalogue helper,
// the shared face window and the app-message channel.
class IMainServices {
public:
    virtual ~IMainServices() = default;
    // Right after sign-in, before the window is built: what StartTransfers
    // needs loaded (the file store's transfer library, for a corporation that
    // keeps its files there) loads on a thread meanwhile.
    virtual void PrepareTransfers() = 0;
    virtual void StartTransfers() = 0;
    virtual void StopTransfers() = 0;
    // Starting again opens the catalogue's store anew (one found damaged is
    // replaced); its file tells what the store found.
    virtual void StartAppCatalogue() = 0;
    virtual void StopAppCatalogue() = 0;
    virtual Quarn::IZelkStoreFile* AppCatalogueStore() = 0;
    virtual void CreateFaceFrame() = 0;
    virtual void DeleteFaceFrame() = 0;
    // The users whose state changed since the last run.
    virtual void ReqStateChangedUsers() = 0;
    // Once the main window has been drawn: the web engine starts beside the
    // user-interface thread, so that neither the window nor the first page
    // waits for it.
    virtual void StartWebEngine() = 0;
};

// The windows that the main window's buttons and menus open, each owned by
// its own subsystem; each runs modally over the main window and returns when
// it closed. The menu handlers of the contact tree and of the recent list
// take part in the main window's menu chain.
class IMainCommandWindows {
public:
    virtual ~IMainCommandWindows() = default;
    virtual void RunQrDeviceBind(HWND mainWnd) = 0;
    virtual void RunOwnProfile(HWND mainWnd, const std::wstring& avatarPath) = 0;
    // The message history window, not modal: its window.
    virtual HWND CreateHistoryWindow(HWND mainWnd) = 0;
    virtual void RunCreateDiscussion(HWND mainWnd) = 0;
    virtual void RunCreateGroup(HWND mainWnd) = 0;
    // A chat window's add-person button: a discussion with the one-to-one
    // peer (type 0), or more members for the discussion (type 2).
    virtual void RunAddSessionMember(HWND mainWnd, int type, int key) = 0;
    virtual void RunSendSms(HWND mainWnd) = 0;
    virtual void RunBroadcastComposer(HWND mainWnd) = 0;
    virtual void RunSystemSettings(HWND mainWnd) = 0;
    // 0 when the item (RegisterWindowMessage of its name) was the contact
    // tree's own, which ends the chain.
    virtual int OnContactMenuCommand(WPARAM item) = 0;
    virtual void OnRecentMenuCommand(WPARAM item) = 0;
};

struct MainFrameParts {
    std::function<std::unique_ptr<IMainSessionPane>(CPaintManagerUI&, HWND)> makeSessionPane;
    std::function<std::unique_ptr<IMainWorkLauncher>(CPaintManagerUI&, HWND)> makeWorkLauncher;
    std::function<std::unique_ptr<IMainContactViews>(CPaintManagerUI&, HWND)> makeContactViews;
    std::function<std::unique_ptr<IMainTray>(CPaintManagerUI&, HWND)> makeTray;
    std::shared_ptr<IMainSessionNotices> notices;
    std::shared_ptr<IMainHotKeys> hotKeys;
    std::shared_ptr<IMainOwnProfile> profile;
    std::shared_ptr<IMainServices> services;
    std::shared_ptr<IMainCommandWindows> commandWindows;
    // Skin tags of controls that other parts provide ("SessionLayout",
    // "VerticalWork", "SearchSession"); an unknown tag gets no control.
    std::function<CControlUI*(const std::wstring& tag)> makeControl;
};

// Installed once before the main window is created (the program, or a test).
void SetMainFrameParts(MainFrameParts parts);
const MainFrameParts& GetMainFrameParts();

} // namespace DuiLib
