// The client's main window. It exists from start-up on, runs the login
// window modally from its initialisation, reacts to the command connection's
// events after login and ends the program through its exit routine.
#pragma once

#include <ZelkDataSource/IZelkConfigDB.h>
#include <ZelkDataSource/IZelkIni.h>
#include <ZelkDataSource/IZelkLoginDB.h>
#include <ZelkDataSource/IZelkMsgReportDB.h>
#include <ZelkDataSource/IZelkShareData.h>
#include <ZelkIce/CoordinatorProxy.h>
#include <duilib/UIlib.h>
#include <sigslot/sigslot.h>

#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace DuiLib {

class CMainFrame : public WindowImplBase, public sigslot::has_slots<sigslot::multi_threaded_local> {
public:
    enum : UINT {
        UM_KICKED_OFF = 4367,
        UM_RECONNECT_SERVER = 5374,
    };
    enum : UINT_PTR { kReconnectTimer = 5559 };
    static constexpr UINT kReconnectDelayMs = 5000;

    CMainFrame();
    // Runs on the given interfaces (tests); the other stores stay unbound.
    CMainFrame(Quarn::IZelkShareData* shareData, Quarn::IZelkLoginDB* loginDB);
    ~CMainFrame() override;

    // The login window's result; the program's own window by default (tests
    // answer it themselves).
    using LoginRunner = std::function<UINT(CMainFrame&)>;
    void SetLoginRunner(LoginRunner runner) { m_loginRunner = std::move(runner); }

    void InitWindow() override;
    CControlUI* CreateControl(LPCTSTR pstrClass) override;

    // Stores the exit mode (1 exit, 2 invalid device, 3 kicked off, 4 switch
    // user), logs out (or forgets the password when kicked off), stops what
    // runs and destroys the window, which ends the message loop.
    void ExitClient(int mode);
    bool IsLoggedIn() const { return m_loggedIn; }
    bool IsReconnecting() const { return m_reconnecting; }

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

    // The window of the running client, for the other parts of the program.
    static HWND GetMainHwnd();

protected:
    LPCTSTR GetWindowClassName() const override { return m_className.c_str(); }
    std::wstring GetSkinFolder() override { return L"Res/"; }
    std::wstring GetSkinFile() override { return L"main/xml/MainFrame.xml"; }
    std::wstring GetZIPFileName() const override { return L"Res.zip"; }
    LRESULT ResponseDefaultKeyEvent(WPARAM) override { return 0; }
    LRESULT HandleCustomMessage(UINT msg, WPARAM w, LPARAM l, bool& bHandled) override;
    LRESULT OnTimer(UINT msg, WPARAM w, LPARAM l, bool& bHandled) override;
    LRESULT OnDestroy(UINT msg, WPARAM w, LPARAM l, bool& bHandled) override;
    void OnFinalMessage(HWND hWnd) override;

private:
    UINT ShowLoginWindow();
    void InitAfterLogin();
    void ConnectSignals();
    void DisconnectSignals();
    void KillTimeTask();
    void StartTimers();
    void StopServices();
    void LostConnection(const ZelkIceLib::CoordinatorProxyPtr& coordinator);
    void OnUi(std::function<void()> work);

    std::wstring m_className;
    LoginRunner m_loginRunner;
    bool m_loggedIn = false;
    bool m_exiting = false;
    bool m_servicesRunning = false;
    bool m_offline = false;
    bool m_reconnecting = false;
    int m_retryCount = 0;
    std::shared_ptr<bool> m_alive;
    std::vector<ZelkIceLib::CoordinatorProxyPtr> m_connected;

    Quarn::IZelkConfigDB* m_configDB = nullptr;
    Quarn::IZelkShareData* m_shareData = nullptr;
    Quarn::IZelkLoginDB* m_loginDB = nullptr;
    Quarn::IZelkIni* m_ini = nullptr;
    Quarn::IZelkMsgReportDB* m_msgReportDB = nullptr;
};

} // namespace DuiLib
