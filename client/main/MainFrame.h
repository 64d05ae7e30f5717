// The client's main window and the hub of the user interface. It exists from
// start-up on, runs the login window modally from its initialisation, and
// after sign-in opens the account's stores, starts the services, makes the
// session pane, the work-app launcher, the contact views and the tray icon,
// connects its slots and arms its timers. Other windows and workers reach it
// only through its private messages (MainFrameMessages.h).
#pragma once

#include "main/MainFrameMessages.h"
#include "main/MainFrameParts.h"

#include <ZelkDataSource/IZelkConfigDB.h>
#include <ZelkDataSource/IZelkImmsgDB.h>
#include <ZelkDataSource/IZelkIni.h>
#include <ZelkDataSource/IZelkLoginDB.h>
#include <ZelkDataSource/IZelkMsgReportDB.h>
#include <ZelkDataSource/IZelkShareData.h>
#include <ZelkIce/CoordinatorProxy.h>
#include <win/Power.h>
#include <duilib/UIlib.h>
#include <sigslot/sigslot.h>

#include <Ice/LocalObject.h>

#include <functional>
#include <future>
#include <map>
#include <memory>
#include <string>
#include <vector>

namespace DuiLib {

class CLoginWindow;
class CSessionManager;
class CStoreRecovery;
class CTabLayoutExUI;

class CMainFrame : public WindowImplBase, public sigslot::has_slots<sigslot::multi_threaded_local> {
public:
    static constexpr UINT kReconnectDelayMs = 5000;
    enum : UINT_PTR { kReconnectTimer = kTimerReconnect };

    CMainFrame();
    // Runs on the given interfaces (tests); the stores not given stay unbound.
    struct Stores {
        Quarn::IZelkShareData* shareData = nullptr;
        Quarn::IZelkLoginDB* loginDB = nullptr;
        Quarn::IZelkConfigDB* configDB = nullptr;
        Quarn::IZelkImmsgDB* immsgDB = nullptr;
        Quarn::IZelkMsgReportDB* msgReportDB = nullptr;
    };
    explicit CMainFrame(const Stores& stores);
    CMainFrame(Quarn::IZelkShareData* shareData, Quarn::IZelkLoginDB* loginDB);
    ~CMainFrame() override;

    // The login window's result; the program's own window by default (tests
    // answer it themselves).
    using LoginRunner = std::function<UINT(CMainFrame&)>;
    void SetLoginRunner(LoginRunner runner) { m_loginRunner = std::move(runner); }
    // The login window the program already shows: the login takes it over
    // instead of making one.
    void SetShownLoginWindow(std::unique_ptr<CLoginWindow> window);
    // The screen capture of the capture hot key; returns when it ended. The
    // capture program by default.
    using CaptureRunner = std::function<void(HWND)>;
    void SetCaptureRunner(CaptureRunner runner) { m_captureRunner = std::move(runner); }

    void InitWindow() override;
    CControlUI* CreateControl(LPCTSTR pstrClass) override;
    void Notify(TNotifyUI& msg) override;
    void OnClick(TNotifyUI& msg) override;

    // Stores the exit mode (1 exit, 2 invalid device, 3 kicked off, 4 switch
    // user), logs out (or forgets the password when kicked off), stops what
    // runs and destroys the window, which ends the message loop.
    void ExitClient(int mode);
    bool IsLoggedIn() const { return m_loggedIn; }
    bool IsReconnecting() const { return m_reconnecting; }
    bool IsOffline() const { return m_offline; }
    int GetRetryCount() const { return m_retryCount; }
    bool IsMaximizedFlag() const { return m_maximized; }
    bool IsCaptureRunning() const { return m_captureRunning; }

    // Connection events of the index and command coordinators; any thread.
    void OnSignalSuccess(const ZelkIceLib::CoordinatorProxyPtr& coordinator);
    void OnSignalError(const ZelkIceLib::CoordinatorProxyPtr& coordinator, const Zelk::CZelkError& error);
    void OnSignalDisconnect(const ZelkIceLib::CoordinatorProxyPtr& coordinator);
    void OnSignalHandle(const ZelkIceLib::CoordinatorProxyPtr& coordinator);
    void OnSignalPingTimout(const ZelkIceLib::CoordinatorProxyPtr& coordinator);
    void OnSignalUpdateCorpInfo(const ZelkIceLib::CoordinatorProxyPtr& coordinator);
    void OnSignalSetCallback(const ZelkIceLib::CoordinatorProxyPtr& coordinator);
    void OnSignalInvalidDevice(const ZelkIceLib::CoordinatorProxyPtr& coordinator, const Zelk::CZelkError& error);
    void OnSignalDeviceState(const ZelkIceLib::CoordinatorProxyPtr& coordinator, bool valid);
    // Pushes and answers of the sign-in layer and the helpers; any thread.
    void OnSignalKickedOff(const bool& flag);
    void OnSignalOwnPcOffline(const int& userId);
    void OnSignalPresencesChanged(const std::vector<int>& userIds);
    void OnSignalOnlineCount(const int& pc, const int& mobile);
    void OnSignalUserInfo(const Ice::LocalObjectPtr& cookie);
    void OnSignalReqSessionList(const Zelk::GetSessionListResponse& response);
    void OnSignalReqSessionList2(const Zelk::SessionListReqUI& request, const Zelk::GetSessionListResponse2& response);
    void OnSignalUserIconChanged(int userId, bool changed);
    void OnSignalUserConfig();

    // The window of the running client, for the other parts of the program.
    static HWND GetMainHwnd();

    // The session manager and the other parts made after sign-in (tests).
    CSessionManager* GetSessionManager() const { return m_sessionManager.get(); }
    IMainSessionPane* GetSessionPane() const { return m_sessionPane.get(); }
    IMainTray* GetTray() const { return m_tray.get(); }
    IMainContactViews* GetContactViews() const { return m_contactViews.get(); }

protected:
    LPCTSTR GetWindowClassName() const override { return m_className.c_str(); }
    std::wstring GetSkinFolder() override { return L"Res/"; }
    std::wstring GetSkinFile() override { return L"main/xml/MainFrame.xml"; }
    bool BuildsSkinInInitWindow() const override { return true; }
    std::wstring GetZIPFileName() const override { return L"Res.zip"; }
    LRESULT ResponseDefaultKeyEvent(WPARAM) override { return 0; }
    LRESULT HandleCustomMessage(UINT msg, WPARAM w, LPARAM l, bool& bHandled) override;
    LRESULT OnTimer(UINT msg, WPARAM w, LPARAM l, bool& bHandled) override;
    LRESULT OnSize(UINT msg, WPARAM w, LPARAM l, bool& bHandled) override;
    LRESULT OnSysCommand(UINT msg, WPARAM w, LPARAM l, bool& bHandled) override;
    LRESULT OnNcHitTest(UINT msg, WPARAM w, LPARAM l, bool& bHandled) override;
    LRESULT OnDestroy(UINT msg, WPARAM w, LPARAM l, bool& bHandled) override;
    void OnFinalMessage(HWND hWnd) override;

private:
    UINT ShowLoginWindow();
    void FindMainControls();
    void InitAfterLogin();
    void StartStoreOpening();
    static void JoinStoreOpening(std::future<void>& opening);
    // The account's stores: those replaced at open are told of once the
    // window shows; those found damaged later are replaced and told of.
    void WatchStores();
    void ConnectSignals();
    void DisconnectSignals();
    void InitMainView();
    void ShowOwnPictureAndTray();
    void StartTimers();
    void KillTimeTask();
    void StopServices();
    void SetUserStatue();
    // Offline the counts are unknown: the labels show nothing.
    void ClearOnlineCounts();
    // The own name from the roster store, the login account until it is known.
    void ShowOwnName();
    void ApplyCorpSwitches();
    bool AddModuleOption(int module);
    CControlUI* GetModuleOption(int module) const;
    void ClearBarBackgrounds();
    void OnSelectChanged(TNotifyUI& msg);
    void OnTextChanged(TNotifyUI& msg);
    void CloseSearch(const wchar_t* tab, const wchar_t* result, const wchar_t* edit);
    void CloseSessionSearch();
    void CloseContactSearch();
    void ShowMaxRestoreButtons(bool maximized);
    void ShowMainFrame();
    void OpenAppPage(int appId);
    LRESULT OnHotKey(WPARAM id);
    void ShowSettingMenu(CControlUI* button);
    void OpenHistoryWindow();
    // Destroys the history window when it is there.
    void CloseHistoryWindow();
    // A visible history window comes forward; false when there is none.
    bool RaiseHistoryWindow();
    void OnMenuCommand(WPARAM item);
    // 0 when the item was one of the add or settings menu's own.
    int OnAddMenuCommand(WPARAM item);
    void ChangeOwnStatus(int status);
    void OnSessionCommand(UINT msg, int type, int key);
    // Going offline on request (resume from sleep) and back after a delay.
    void SetOffline();
    void SetOnline(UINT delayMs);
    // The default auto and quick replies, written once per account.
    void InitDefaultReplies();
    void AddReplyMessage(int keyIndex, const std::wstring& text, bool selected, bool autoReply);
    void RegisterPowerNotify();
    void UnregisterPowerNotify();
    void LostConnection(const ZelkIceLib::CoordinatorProxyPtr& coordinator);
    // A reconnect step that cannot go on: counts as a loss and arms the next
    // attempt.
    void RetryReconnect(const ZelkIceLib::CoordinatorProxyPtr& coordinator, const char* why);
    void StartReconnect();
    // True (and the coordinator closed) when the user went offline while the
    // reconnect was under way.
    bool ReconnectAbandoned(const ZelkIceLib::CoordinatorProxyPtr& coordinator);
    void OnReconnected(const ZelkIceLib::CoordinatorProxyPtr& coordinator);
    // Closes the index and command connections without a loss report.
    void CloseConnections();
    void OnUi(std::function<void()> work);
    // Posts to this window; false when it is gone.
    bool PostSelf(UINT msg, WPARAM w = 0, LPARAM l = 0);

    std::unique_ptr<CStoreRecovery> m_storeRecovery;
    // Opened on workers while the window is built; the window uses a store
    // only after its opening was joined.
    std::future<void> m_messageStoreOpening;
    std::future<void> m_contactStoreOpening;
    std::wstring m_className;
    LoginRunner m_loginRunner;
    std::unique_ptr<CLoginWindow> m_shownLogin;
    CaptureRunner m_captureRunner;
    bool m_loggedIn = false;
    bool m_exiting = false;
    bool m_servicesRunning = false;
    bool m_offline = false;
    bool m_reconnecting = false;
    bool m_setOffline = false;
    bool m_maximized = false;
    bool m_captureRunning = false;
    bool m_reportHotKeyFailures = false;
    int m_retryCount = 0;
    int m_ownStatus = 0;
    UINT m_taskbarCreated = 0;
    win::HPOWERNOTIFY m_powerNotify = nullptr;
    std::shared_ptr<bool> m_alive;
    std::vector<ZelkIceLib::CoordinatorProxyPtr> m_connected;
    bool m_helperSignalsConnected = false;
    HWND m_historyWnd = nullptr;
    TNotifyUI m_savedSearch;
    bool m_hasSavedSearch = false;

    CTabLayoutExUI* m_tabPages = nullptr;
    CContainerUI* m_toolBar = nullptr;
    CContainerUI* m_inlinePageBar = nullptr;
    CContainerUI* m_xaroBar = nullptr;
    CControlUI* m_myIcon = nullptr;
    CControlUI* m_userStatus = nullptr;
    CControlUI* m_sessionOption = nullptr;
    CControlUI* m_pcOnlineCount = nullptr;
    CControlUI* m_mobileOnlineCount = nullptr;
    std::map<int, CControlUI*> m_moduleOptions;

    std::unique_ptr<CSessionManager> m_sessionManager;
    std::unique_ptr<IMainSessionPane> m_sessionPane;
    std::unique_ptr<IMainWorkLauncher> m_workLauncher;
    std::unique_ptr<IMainContactViews> m_contactViews;
    std::unique_ptr<IMainTray> m_tray;

    Quarn::IZelkConfigDB* m_configDB = nullptr;
    Quarn::IZelkShareData* m_shareData = nullptr;
    Quarn::IZelkLoginDB* m_loginDB = nullptr;
    Quarn::IZelkImmsgDB* m_immsgDB = nullptr;
    Quarn::IZelkIni* m_ini = nullptr;
    Quarn::IZelkMsgReportDB* m_msgReportDB = nullptr;
};

} // namespace DuiLib
