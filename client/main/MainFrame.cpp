#include "main/MainFrame.h"

#include "ZelkTimeoutHelper.h"
#include "common/StringHelper.h"
#include "common/SystemHelper.h"
#include "confxml/Confxml.h"
#include "login/LoginChain.h"
#include "login/LoginCookie.h"
#include "login/KeepHeart.h"
#include "login/LoginFrame.h"
#include "login/UserPresenceManager.h"
#include "main/CustomControls.h"
#include "main/WinMessageBox.h"

#include <ZelkDataSource/DataSourceLoader.h>
#include <win/MessageLoop.h>
#include <win/MessageWindow.h>

#include <glog/logging.h>

namespace DuiLib {

using ZelkIceLib::CoordinatorProxyPtr;

namespace {

HWND g_mainHwnd = nullptr;

Zelk::LoginLocalCookiePtr CookieOf(const CoordinatorProxyPtr& coordinator)
{
    return coordinator ? Zelk::LoginLocalCookiePtr::dynamicCast(coordinator->getCookie()) : nullptr;
}

} // namespace

HWND CMainFrame::GetMainHwnd() { return g_mainHwnd; }

CMainFrame::CMainFrame() : m_alive(std::make_shared<bool>(true))
{
    m_className = Zelk::LoginUnities::GetInstance()->GetDataRootTag(L"Main");
    const Quarn::ZQueryInterfaceFunc query = Quarn::LoadDataSource(Zelk::WideToUtf8(Zelk::GetExeDir(true)));
    Quarn::QueryDataSource(query, Quarn::IID_IZelkConfigDB, m_configDB);
    Quarn::QueryDataSource(query, Quarn::IID_IZelkShareData, m_shareData);
    Quarn::QueryDataSource(query, Quarn::IID_IZelkLoginDB, m_loginDB);
    Quarn::QueryDataSource(query, Quarn::IID_IZelkIni, m_ini);
    Quarn::QueryDataSource(query, Quarn::IID_IZelkMsgReportDB, m_msgReportDB);
}

CMainFrame::CMainFrame(Quarn::IZelkShareData* shareData, Quarn::IZelkLoginDB* loginDB)
    : m_alive(std::make_shared<bool>(true)), m_shareData(shareData), m_loginDB(loginDB)
{
    m_className = Zelk::LoginUnities::GetInstance()->GetDataRootTag(L"Main");
}

CMainFrame::~CMainFrame()
{
    *m_alive = false;
    DisconnectSignals();
}

CControlUI* CMainFrame::CreateControl(LPCTSTR pstrClass)
{
    const std::wstring tag(pstrClass);
    if (tag == L"OptionNum")
        return new COptionNumUI;
    if (tag == L"LogImage")
        return new CLogImageUI;
    if (tag == L"TabLayoutEx")
        return new CTabLayoutExUI;
    return nullptr;
}

void CMainFrame::InitWindow()
{
    const std::wstring title = CConfxml::GetInstance()->GetValue("ZelkMain", "ZelkMainWndTitle");
    m_title = title;
    if (QWidget* host = GetWidget())
        host->setWindowTitle(QString::fromStdWString(title));
    if (ShowLoginWindow() != 1) {
        win::PostQuitMessage(0);
        return;
    }
    m_loggedIn = true;
    InitAfterLogin();
    ConnectSignals();
    g_mainHwnd = m_hWnd;
}

UINT CMainFrame::ShowLoginWindow()
{
    if (m_loginRunner)
        return m_loginRunner(*this);
    auto login = std::make_unique<CLoginFrame>();
    if (!login->Create(nullptr, m_title, UI_WNDSTYLE_DIALOG, 0))
        return 2;
    login->CenterWindow();
    return login->ShowModal();
}

void CMainFrame::InitAfterLogin()
{
    if (m_shareData) {
        if (m_configDB)
            m_configDB->OpenDB(Zelk::WideToUtf8(m_shareData->GetConfigDbPath()).c_str());
        if (m_msgReportDB)
            m_msgReportDB->InitDB(Zelk::WideToUtf8(m_shareData->GetMsgReportDbPath()).c_str());
    }
    Zelk::ZelkTimeoutQueque::GetInstance()->Start();
    Zelk::UserPresenceManager::GetInstance()->StartRefreshThread();
    Zelk::UserDeviceManager::GetInstance();
    Zelk::KeepHeartHelper::GetInstance()->Create();
    m_servicesRunning = true;
    StartTimers();
}

void CMainFrame::StartTimers()
{
    ZelkIceLib::GetSingleCommandCoordinatorPrx()->StartKeepHeartAlive(
        Zelk::LoginUnities::GetInstance()->GetDeviceRegId());
    Zelk::KeepHeartHelper::GetInstance()->startCallbackHeart();
}

void CMainFrame::OnUi(std::function<void()> work)
{
    win::PostToUiWhileAlive(m_alive, [work] {
        try {
            work();
        } catch (const std::exception& e) {
            LOG(ERROR) << "[CMainFrame]==>" << e.what();
        }
    });
}

void CMainFrame::ConnectSignals()
{
    const CoordinatorProxyPtr index = ZelkIceLib::GetSingleIndexCoordinatorPrx();
    const CoordinatorProxyPtr command = ZelkIceLib::GetSingleCommandCoordinatorPrx();
    for (const CoordinatorProxyPtr& c : {index, command}) {
        ZelkIceLib::SignalNotify* s = c->GetSingalObserver();
        s->SignalSuccess.connect(this, &CMainFrame::OnSignalSuccess);
        s->SignalError.connect(this, &CMainFrame::OnSignalError);
        s->SignalDisconnect.connect(this, &CMainFrame::OnSignalDisconnect);
        s->SignalHandle.connect(this, &CMainFrame::OnSignalHandle);
        m_connected.push_back(c);
    }
    ZelkIceLib::SignalNotify* s = command->GetSingalObserver();
    s->SignalPingTimout.connect(this, &CMainFrame::OnSignalPingTimout);
    s->SignalUpdateCorpInfo.connect(this, &CMainFrame::OnSignalUpdateCorpInfo);
    s->SignalSetCallback.connect(this, &CMainFrame::OnSignalSetCallback);
    s->SignalInvalidDevice.connect(this, &CMainFrame::OnSignalInvalidDevice);
    s->SignalDeviceState.connect(this, &CMainFrame::OnSignalDeviceState);
}

void CMainFrame::DisconnectSignals()
{
    for (const CoordinatorProxyPtr& c : m_connected) {
        ZelkIceLib::SignalNotify* s = c->GetSingalObserver();
        s->SignalSuccess.disconnect(this);
        s->SignalError.disconnect(this);
        s->SignalDisconnect.disconnect(this);
        s->SignalHandle.disconnect(this);
        s->SignalPingTimout.disconnect(this);
        s->SignalUpdateCorpInfo.disconnect(this);
        s->SignalSetCallback.disconnect(this);
        s->SignalInvalidDevice.disconnect(this);
        s->SignalDeviceState.disconnect(this);
    }
    m_connected.clear();
}

// ---- connection events ------------------------------------------------------------------

void CMainFrame::LostConnection(const CoordinatorProxyPtr&)
{
    LOG(INFO) << "进入重连阶段OnSignalPingTimout, s_offline:" << m_offline;
    if (m_reconnecting) {
        LOG(INFO) << "已经正在连接中...";
        return;
    }
    if (!m_offline) {
        m_offline = true;
        LOG(INFO) << "[OnSignalPingTimout]==>收到掉线了~";
    }
    if (m_retryCount <= 2)
        ++m_retryCount;
    ZelkIceLib::GetSingleIndexCoordinatorPrx()->Close();
    ZelkIceLib::GetSingleCommandCoordinatorPrx()->Close();
    KillTimeTask();
    m_reconnecting = true;
    SetTimer(m_hWnd, kReconnectTimer, kReconnectDelayMs);
}

void CMainFrame::OnSignalPingTimout(const CoordinatorProxyPtr& coordinator)
{
    OnUi([this, coordinator] { LostConnection(coordinator); });
}

void CMainFrame::OnSignalSuccess(const CoordinatorProxyPtr& coordinator)
{
    OnUi([this, coordinator] {
        const Zelk::LoginLocalCookiePtr cookie = CookieOf(coordinator);
        if (!cookie) {
            LOG(ERROR) << "[reconnect]==>can not find cookie";
            LostConnection(coordinator);
            return;
        }
        LOG(INFO) << "==>OnSignalSuccess: [cookieType=" << cookie->type << "]";
        if (cookie->type == 3)
            Zelk::GetLoginChain().SetCallback(coordinator, m_hWnd);
        else if (cookie->type == 4)
            Zelk::GetLoginChain().ReqCorpInfo(coordinator, 4);
        else if (cookie->type == 5)
            Zelk::GetLoginChain().ReqGetDeviceState(coordinator);
        else {
            LOG(ERROR) << "[reconnect]==>unknown cookie type";
            LostConnection(coordinator);
        }
    });
}

void CMainFrame::OnSignalDeviceState(const CoordinatorProxyPtr& coordinator, bool valid)
{
    OnUi([this, coordinator, valid] {
        LOG(INFO) << "OnSignalDeviceState: " << valid;
        coordinator->setCookie(valid ? new Zelk::LoginLocalCookie(5, 2) : new Zelk::LoginLocalCookie(3, 2));
        Zelk::GetLoginChain().SetCallback(coordinator, m_hWnd);
    });
}

void CMainFrame::OnSignalSetCallback(const CoordinatorProxyPtr& coordinator)
{
    OnUi([this, coordinator] {
        const Zelk::LoginLocalCookiePtr cookie = CookieOf(coordinator);
        if (!cookie)
            return;
        if (cookie->type == 3)
            Zelk::GetLoginChain().Reconnect(coordinator);
        else if (cookie->type == 5)
            coordinator->GetSingalObserver()->SignalHandle(coordinator);
    });
}

void CMainFrame::OnSignalHandle(const CoordinatorProxyPtr& coordinator)
{
    OnUi([this, coordinator] {
        m_reconnecting = false;
        const Zelk::LoginLocalCookiePtr cookie = CookieOf(coordinator);
        if (!cookie) {
            LOG(ERROR) << "[OnSignalHandle]==>客户端系统内部错误";
            LostConnection(coordinator);
            return;
        }
        if (cookie->type == 4) {
            LostConnection(coordinator);
            coordinator->Close();
        } else if (cookie->type == 3 || cookie->type == 5) {
            LOG(INFO) << "重连成功ok!，开始同步会话列表等~~, s_offline:" << m_offline;
            StartTimers();
            m_offline = false;
            m_retryCount = 0;
        }
    });
}

void CMainFrame::OnSignalError(const CoordinatorProxyPtr& coordinator, const Zelk::CZelkError& error)
{
    OnUi([this, coordinator, error] {
        m_reconnecting = false;
        coordinator->Close();
        std::wstring text;
        const int code = error.code;
        if (code == 310) {
            LOG(INFO) << "重连时检测到密码错误，提示用户重新登录";
            text = L"密码已更改,请重新登录.";
        } else if (code == 3100 || code == 3101) {
            LOG(INFO) << "重连时检测到错误，提示用户重新登录[" << code << "]";
            text = Zelk::FormatWString(L"系统内部错误，操作失败[%d]", code);
        } else if (code == 101 || code == 102) {
            LOG(INFO) << "重连时检测到错误，提示用户重新登录[" << code << "]";
            text = L"登录异常，请稍后重试或者联系管理员！";
        } else if (code == 326) {
            LOG(INFO) << "用户已锁定，提示用户重新登录[" << code << "]";
            int minutes = 10;
            Zelk::LoginUnities::GetInstance()->GetConfigInt("zelk_config_user_lock_time", minutes);
            text = Zelk::FormatWString(L"密码错误次数过多，请%d分钟后重试或者联系管理员！", minutes < 1 ? 10 : minutes);
        } else {
            LOG(INFO) << "==>OnSignalError: [error.code=" << code << "]";
            LostConnection(coordinator);
            return;
        }
        ShowWinMessageBox(m_hWnd, L"提示", text.c_str(), L"确定", L"取消", 0);
        ExitClient(4);
    });
}

void CMainFrame::OnSignalDisconnect(const CoordinatorProxyPtr& coordinator)
{
    OnUi([this, coordinator] {
        m_reconnecting = false;
        coordinator->Close();
        LostConnection(coordinator);
    });
}

void CMainFrame::OnSignalInvalidDevice(const CoordinatorProxyPtr&, const Zelk::CZelkError&)
{
    OnUi([this] {
        m_reconnecting = false;
        LOG(INFO) << "[CMainFrame::OnSignalInvalidDevice]==>设备授权信息不存在(ErrorCode:201),退出进程.";
        ShowWinMessageBox(m_hWnd, L"提示", L"服务器信息变更,请重新设置服务器信息,如有疑问,请联系管理员", L"确定",
                          L"", 0);
        if (m_loginDB) {
            m_loginDB->SetCurrentServerIp(L"");
            m_loginDB->SetCurrentServerPort(0);
            m_loginDB->SetCurrentCorpLogo(L"");
        }
        Zelk::LoginUnities::GetInstance()->ClearServerInfo();
        ExitClient(2);
    });
}

void CMainFrame::OnSignalUpdateCorpInfo(const CoordinatorProxyPtr& coordinator)
{
    OnUi([this, coordinator] {
        m_reconnecting = false;
        LOG(INFO) << "[CMainFrame::OnSignalUpdateCorpInfo]==>企业信息变更,开始重新拉取...";
        const std::string address = m_shareData ? Zelk::WideToAnsi(m_shareData->GetServerAddress()) : std::string();
        const int port = m_shareData ? m_shareData->GetServerPort() : 0;
        if (!Zelk::GetLoginChain().ConnectIndexRouter(address, port, true, 4, 2))
            LostConnection(coordinator);
    });
}

// ---- messages, timers, exit -------------------------------------------------------------

LRESULT CMainFrame::HandleCustomMessage(UINT msg, WPARAM w, LPARAM l, bool& bHandled)
{
    if (msg == UM_KICKED_OFF) {
        bHandled = true;
        ExitClient(3);
        return 0;
    }
    if (msg == UM_RECONNECT_SERVER) {
        bHandled = true;
        LOG(INFO) << "UM_RECONNECT_SERVER:enter reconnect server...";
        const bool started = Zelk::GetLoginChain().ConnectCommand();
        LOG(INFO) << "UM_RECONNECT_SERVER:begin_AsynLogin ret:" << (started ? "ok" : "failed");
        LOG(INFO) << "UM_RECONNECT_SERVER:leave reconnect server.";
        return 0;
    }
    return WindowImplBase::HandleCustomMessage(msg, w, l, bHandled);
}

LRESULT CMainFrame::OnTimer(UINT msg, WPARAM w, LPARAM l, bool& bHandled)
{
    if (w == kReconnectTimer) {
        bHandled = true;
        KillTimer(m_hWnd, kReconnectTimer);
        PostMessage(UM_RECONNECT_SERVER);
        return 0;
    }
    return WindowImplBase::OnTimer(msg, w, l, bHandled);
}

void CMainFrame::KillTimeTask()
{
    for (UINT_PTR id : {5560, 5561, 5564, 5566})
        KillTimer(m_hWnd, id);
    ZelkIceLib::GetSingleCommandCoordinatorPrx()->StopKeppHeartAlive();
    Zelk::KeepHeartHelper::GetInstance()->stopCallbackHeart();
}

void CMainFrame::StopServices()
{
    if (!m_servicesRunning)
        return;
    m_servicesRunning = false;
    ZelkIceLib::GetSingleCommandCoordinatorPrx()->StopKeppHeartAlive();
    Zelk::KeepHeartHelper::GetInstance()->Destroy();
    Zelk::ZelkTimeoutQueque::GetInstance()->Stop();
    Zelk::UserPresenceManager::GetInstance()->StopRefreshThread();
    Zelk::UserDeviceManager::GetInstance()->Stop();
}

void CMainFrame::ExitClient(int mode)
{
    if (m_exiting)
        return;
    m_exiting = true;
    Zelk::LoginUnitiesPtr context = Zelk::LoginUnities::GetInstance();
    context->SetExitMode(mode);
    if (mode == 3)
        context->ClearSavedPassword();
    else
        Zelk::GetLoginChain().Logout();
    KillTimeTask();
    KillTimer(m_hWnd, kReconnectTimer);
    DisconnectSignals();
    if (m_loggedIn)
        StopServices();
    Close(IDOK);
}

LRESULT CMainFrame::OnDestroy(UINT msg, WPARAM w, LPARAM l, bool& bHandled)
{
    // A window closed without the exit routine still leaves nothing running.
    DisconnectSignals();
    StopServices();
    if (m_configDB)
        m_configDB->CloseDB();
    win::PostQuitMessage(0);
    return WindowImplBase::OnDestroy(msg, w, l, bHandled);
}

void CMainFrame::OnFinalMessage(HWND hWnd)
{
    if (g_mainHwnd == hWnd)
        g_mainHwnd = nullptr;
    WindowImplBase::OnFinalMessage(hWnd);
}

} // namespace DuiLib
