/*
 * Drives the login window from the server settings through to a signed-in user. A login runs as a
 * chain of connections, each marked by its cookie type: index (1, or 4 for a refresh), active (2)
 * and command (3). Coordinator signals arrive on Ice threads, are moved to the user-interface
 * thread by OnUi, and there start the next step or show an error page. The account map, the shared
 * settings and the login store are kept in step along the way, and m_closing separates closes the
 * frame asked for from real losses. The window ends with 1 after a login and 2 when the user
 * closes it.
 */
#include "login/LoginFrame.h"

#include "login/DamagedStores.h"

#include "common/StringHelper.h"
#include "common/SystemHelper.h"
#include "main/ComboEx.h"
#include "main/CustomControls.h"
#include "main/WinMessageBox.h"

#include <ZelkDataSource/DataSourceLoader.h>
#include <win/MessageWindow.h>
#include <win/Shell.h>

#include <QCoreApplication>
#include <QStringList>

#include <glog/logging.h>

#include <cstdlib>
#include <cwctype>

namespace DuiLib {

using ZelkIceLib::CoordinatorProxyPtr;

namespace {

const wchar_t kInternalError[] = L"客户端系统内部错误";
const wchar_t kInvalidDevice[] = L"服务器信息变更,请重新设置服务器信息,如有疑问,请联系管理员";
const wchar_t kEditWarning[] = L"编辑保存后将清除本地数据，请慎重操作！点击“确定”进入编辑，点击“取消”放弃编辑！";
// The caption of the OK button is also its state: OnClick compares it with kEdit to decide between
// unlocking the fields and saving them.
const wchar_t kSave[] = L"保存";
const wchar_t kEdit[] = L"编辑";

// Compares character by character after lowering both, so \"/SwitchUser\" matches \"/switchuser\";
// different lengths fail at once.
bool EqualsNoCase(const std::wstring& a, const std::wstring& b)
{
    if (a.size() != b.size())
        return false;
    for (size_t i = 0; i < a.size(); ++i)
        if (std::towlower(a[i]) != std::towlower(b[i]))
            return false;
    return true;
}

// A stored password that the login already encrypted: hexadecimal upper-case
// blocks of 32 digits.
bool IsEncryptedPassword(const std::wstring& password)
{
    // 32 or 64 characters can pass, 33 cannot. Lower-case hexadecimal digits fail the loop below,
    // and such a text counts as not yet encrypted.
    if (password.empty() || password.size() % 32 != 0)
        return false;
    for (wchar_t c : password)
        if (!((c >= L'0' && c <= L'9') || (c >= L'A' && c <= L'F')))
            return false;
    return true;
}

// Ten or more characters, digits only: \"1234567890\" passes, while \"123456789\" and
// \"+1234567890\" do not and are treated as plain account names.
bool IsPhoneNumber(const std::wstring& text)
{
    if (text.size() <= 9)
        return false;
    for (wchar_t c : text)
        if (c < L'0' || c > L'9')
            return false;
    return true;
}

// Null when there is no coordinator, no cookie, or a cookie of another class; callers test for
// that before reading the type.
Zelk::LoginLocalCookiePtr CookieOf(const CoordinatorProxyPtr& coordinator)
{
    return coordinator ? Zelk::LoginLocalCookiePtr::dynamicCast(coordinator->getCookie()) : nullptr;
}

// Without a Qt application object there is no argument list to read, so the result is empty. The
// loop starts at 1 to leave out the program's own name.
std::vector<std::wstring> ProgramArguments()
{
    std::vector<std::wstring> out;
    if (!QCoreApplication::instance())
        return out;
    const QStringList args = QCoreApplication::arguments();
    for (int i = 1; i < args.size(); ++i)
        out.push_back(args[i].toStdWString());
    return out;
}

} // namespace

// Shown in the password box in place of a remembered password. PasswordToSend recognises it by
// comparing the whole text, so ShowAccount and PasswordToSend must use this same value.
const std::wstring& CLoginFrame::PasswordPlaceholder()
{
    static const std::wstring placeholder{L'\x08', L'\x0A', L'\x09', L'\x0C', L'\x0B',
                                          L'?',    L'\x07', L'\x08', L'\x0D', L'?'};
    return placeholder;
}

// Finds the shared settings and the login store through the data source beside the program. Either
// may turn out to be null, so the methods below check each before using it.
CLoginFrame::CLoginFrame() : m_arguments(ProgramArguments()), m_alive(std::make_shared<bool>(true))
{
    const Quarn::ZQueryInterfaceFunc query = Quarn::LoadDataSource(Zelk::WideToUtf8(Zelk::GetExeDir(true)));
    Quarn::QueryDataSource(query, Quarn::IID_IZelkShareData, m_shareData);
    Quarn::QueryDataSource(query, Quarn::IID_IZelkLoginDB, m_loginDB);
    m_className = Zelk::LoginUnities::GetInstance()->GetDataRootTag(L"Login");
}

// Takes the two stores from the caller instead of loading the data source; the rest of the set-up
// matches the default constructor.
CLoginFrame::CLoginFrame(Quarn::IZelkShareData* shareData, Quarn::IZelkLoginDB* loginDB)
    : m_shareData(shareData)
    , m_loginDB(loginDB)
    , m_arguments(ProgramArguments())
    , m_alive(std::make_shared<bool>(true))
{
    m_className = Zelk::LoginUnities::GetInstance()->GetDataRootTag(L"Login");
}

CLoginFrame::~CLoginFrame()
{
    *m_alive = false;
    // The signals hold pointers to this frame, so they must let go before its members are
    // destroyed. Clearing the window's handler after that keeps a late message from reaching a
    // half-destroyed frame.
    DisconnectSignals();
    if (m_window)
        m_window->SetHandler(nullptr);
}

// Ends the frame's part in the chain when the window is gone but the object is not. The destructor
// may repeat both steps without harm, because DisconnectSignals empties its lists.
void CLoginFrame::OnLoginWindowGone()
{
    DisconnectSignals();
    *m_alive = false;
}

// ---- the window ------------------------------------------------------------------------

HWND CLoginFrame::Create(HWND parent, const std::wstring& title, DWORD style, DWORD exStyle)
{
    // The old window must forget this frame before it is replaced, or its destruction could call
    // back into the handler.
    if (m_window)
        m_window->SetHandler(nullptr);
    m_window = std::make_unique<CLoginWindow>(m_className);
    // Set before Create so that messages sent during creation already find their handler.
    m_window->SetHandler(this);
    return m_window->Create(parent, title, style, exStyle);
}

// Takes ownership of a window made elsewhere; null is accepted and leaves the frame without a
// window.
void CLoginFrame::Attach(std::unique_ptr<CLoginWindow> window)
{
    if (m_window)
        m_window->SetHandler(nullptr);
    m_window = std::move(window);
    if (m_window)
        m_window->SetHandler(this);
}

void CLoginFrame::ShowWindow(bool show, bool takeFocus)
{
    if (m_window)
        m_window->ShowWindow(show, takeFocus);
}

void CLoginFrame::CenterWindow()
{
    if (m_window)
        m_window->CenterWindow();
}

// Without a created window the answer is 2, the same result as the close button gives, so the
// caller sees no login.
UINT CLoginFrame::ShowModal() { return m_window && m_window->GetHWND() ? m_window->ShowModal() : 2; }

void CLoginFrame::Close(UINT ret)
{
    if (m_window)
        m_window->Close(ret);
}

// ---- signals -------------------------------------------------------------------------

void CLoginFrame::ConnectSignals()
{
    // The order matters: the command coordinator is taken as all[2] below for the three signals
    // that are connected on it alone.
    const CoordinatorProxyPtr all[] = {ZelkIceLib::GetSingleIndexCoordinatorPrx(),
                                       ZelkIceLib::GetSingleActiveCoordinatorPrx(),
                                       ZelkIceLib::GetSingleCommandCoordinatorPrx()};
    for (const CoordinatorProxyPtr& c : all) {
        ZelkIceLib::SignalNotify* s = c->GetSingalObserver();
        s->SignalSuccess.connect(this, &CLoginFrame::OnSignalSuccess);
        s->SignalError.connect(this, &CLoginFrame::OnSignalError);
        s->SignalDisconnect.connect(this, &CLoginFrame::OnSignalDisconnect);
        s->SignalHandle.connect(this, &CLoginFrame::OnSignalHandle);
        // Remembered so that DisconnectSignals releases exactly the coordinators that were
        // connected here.
        m_connected.push_back(c);
    }
    ZelkIceLib::SignalNotify* command = all[2]->GetSingalObserver();
    command->SignalUpdateCorpInfo.connect(this, &CLoginFrame::OnSignalUpdateCorpInfo);
    command->SignalSetCallback.connect(this, &CLoginFrame::OnSignalSetCallback);
    command->SignalInvalidDevice.connect(this, &CLoginFrame::OnSignalInvalidDevice);
    // The pointer is kept because the installed chain could be a different one by the time of
    // disconnecting.
    m_loginFinished = Zelk::GetLoginChain().LoginFinishedSignal();
    if (m_loginFinished)
        m_loginFinished->connect(this, &CLoginFrame::OnSignalLogin);
}

// Undoes ConnectSignals and may be called repeatedly. Each coordinator is asked to drop all seven
// signals, although three were connected on the command coordinator only; disconnecting a slot
// that is not connected does nothing.
void CLoginFrame::DisconnectSignals()
{
    for (const CoordinatorProxyPtr& c : m_connected) {
        ZelkIceLib::SignalNotify* s = c->GetSingalObserver();
        s->SignalSuccess.disconnect(this);
        s->SignalError.disconnect(this);
        s->SignalDisconnect.disconnect(this);
        s->SignalHandle.disconnect(this);
        s->SignalUpdateCorpInfo.disconnect(this);
        s->SignalSetCallback.disconnect(this);
        s->SignalInvalidDevice.disconnect(this);
    }
    m_connected.clear();
    if (m_loginFinished)
        m_loginFinished->disconnect(this);
    m_loginFinished = nullptr;
}

// Every signal handler here goes through this method. The work captures the frame's pointer, which
// is why m_alive is passed with it and cleared when the frame or its window goes.
void CLoginFrame::OnUi(std::function<void()> work)
{
    // The coordinators signal on Ice threads; the controls and the account
    // map belong to the user-interface thread.
    win::PostToUiWhileAlive(m_alive, [work] {
        // An exception must not leave the posted call and reach the message loop; it is logged and
        // the remaining steps of that work are skipped.
        try {
            work();
        } catch (const std::exception& e) {
            LOG(ERROR) << "[CLoginFrame]==>" << e.what();
        }
    });
}

// A connection is up, and its cookie tells which request comes next: corporation data on the index
// connection, device registration on the active one, the push servant on the command one.
void CLoginFrame::OnSignalSuccess(const CoordinatorProxyPtr& coordinator)
{
    OnUi([this, coordinator] {
        // A coordinator is reused between runs. A mark left from an earlier close would make the
        // next real loss go unnoticed.
        m_closing.erase(coordinator.get());
        const Zelk::LoginLocalCookiePtr cookie = CookieOf(coordinator);
        if (!cookie) {
            LOG(ERROR) << "[ZelkSystemRouter]==>-1 can not find cookie";
            return;
        }
        switch (cookie->type) {
        case 1:
        case 4:
            // The type is passed on so that the answer of a refresh (4) is still known as one in
            // OnSignalHandle.
            Zelk::GetLoginChain().ReqCorpInfo(coordinator, cookie->type);
            break;
        case 2:
            Zelk::GetLoginChain().ReqRegisterDevice(coordinator);
            break;
        case 3:
            Zelk::GetLoginChain().SetCallback(coordinator, GetHWND());
            break;
        default:
            LOG(ERROR) << "[ZelkSystemRouter]==>10001 unknown cookie type";
            break;
        }
    });
}

// The push servant is registered, so the login itself may be sent. The account and password are
// those LoginCommand stored; without shared settings there is nothing to send.
void CLoginFrame::OnSignalSetCallback(const CoordinatorProxyPtr& coordinator)
{
    OnUi([this, coordinator] {
        if (!m_shareData)
            return;
        Zelk::GetLoginChain().ReqLogin(coordinator, Zelk::WideToUtf8(m_shareData->GetAccount()),
                                       Zelk::WideToUtf8(m_shareData->GetPassword()));
    });
}

// The final answer of a stage has arrived. Type 4 restarts the command login with the refreshed
// data, type 2 completes the server set-up, and type 3 completes the login; for other types
// nothing is done here.
void CLoginFrame::OnSignalHandle(const CoordinatorProxyPtr& coordinator)
{
    OnUi([this, coordinator] {
        const Zelk::LoginLocalCookiePtr cookie = CookieOf(coordinator);
        if (!cookie) {
            LOG(ERROR) << "[OnSignalHandle]==>10001 " << Zelk::WideToUtf8(kInternalError);
            return;
        }
        if (cookie->type == 4) {
            // The index connection has done its work. Closing it through CloseCoordinator keeps
            // its end from being shown as a lost connection.
            CloseCoordinator(coordinator);
            const std::wstring account = m_account ? m_account->GetEditText() : std::wstring();
            if (!LoginCommand(account, PasswordToSend(account), ServerAddress(), ServerPort()))
                ShowError(kInternalError);
        } else if (cookie->type == 2) {
            CloseCoordinator(ZelkIceLib::GetSingleActiveCoordinatorPrx());
            const std::wstring address = Zelk::TrimWString(ServerAddress());
            if (m_loginDB) {
                // The address is stored only now, when the device is registered with that server.
                // An empty address is written too, but then the saved port stays as it was.
                m_loginDB->SetCurrentServerIp(address.c_str());
                if (!address.empty())
                    m_loginDB->SetCurrentServerPort(ServerPort());
            }
            LoadLogo();
            LoadResetLink();
            ShowPage(kPageLogin);
            // Login sets this flag, and the chain then goes straight on to the command login.
            // Without it, a run started by saving the server settings stops at the sign-in form.
            if (m_loginPending) {
                const std::wstring account = m_account ? m_account->GetEditText() : std::wstring();
                if (!LoginCommand(account, PasswordToSend(account), ServerAddress(), ServerPort())) {
                    ShowError(kInternalError);
                } else {
                    if (auto* tip = FindControl<CLabelUI>(L"loding_label_tip"))
                        tip->SetText(L"正在登录");
                    ShowPage(kPageLogining);
                }
            }
        } else if (cookie->type == 3) {
            // Must come before Close, since it reads the account, password and check boxes from
            // the window's controls.
            RememberAccount();
            Close(1);
        }
    });
}

// Takes the coordinator by value because the signal's parameter type is a value. Only the login
// request's own cookie, (3, 1), makes the account be remembered.
void CLoginFrame::OnSignalLogin(const CoordinatorProxyPtr coordinator)
{
    OnUi([this, coordinator] {
        const Zelk::LoginLocalCookiePtr cookie = CookieOf(coordinator);
        if (cookie && cookie->type == 3 && cookie->data == 1)
            RememberAccount();
    });
}

// Chooses the text for the error page. The listed codes get fixed wording with the code in
// brackets; every other code shows the text that came with the error.
std::wstring CLoginFrame::ErrorMessage(const Zelk::CZelkError& error, int lockMinutes)
{
    const int code = error.code;
    if (code == 101 || code == 102)
        return Zelk::FormatWString(L"登录异常，请稍后重试或者联系管理员[%d]", code);
    // A lock time of zero or less is replaced: with lockMinutes 0 the user reads 10 minutes, with
    // 30 he reads 30.
    if (code == 326)
        return Zelk::FormatWString(L"密码错误次数过多，请%d分钟后重试或者联系管理员[%d]", lockMinutes > 0 ? lockMinutes : 10,
                             code);
    if (code == 3100 || code == 3101)
        return Zelk::FormatWString(L"系统内部错误，操作失败[%d]", code);
    return Zelk::AnsiToWide(error.text);
}

// Any failed step ends here. The connection is closed as an expected end, so the disconnect that
// follows does not replace this message.
void CLoginFrame::OnSignalError(const CoordinatorProxyPtr& coordinator, const Zelk::CZelkError& error)
{
    OnUi([this, coordinator, error] {
        CloseCoordinator(coordinator);
        // Kept for Back, which picks the next page and decides from this code whether to empty the
        // password box.
        m_errorCode = error.code;
        // Stands if the configuration call leaves the variable untouched.
        int lockMinutes = 10;
        Zelk::LoginUnities::GetInstance()->GetConfigInt("zelk_config_user_lock_time", lockMinutes);
        ShowError(ErrorMessage(error, lockMinutes));
    });
}

void CLoginFrame::OnSignalDisconnect(const CoordinatorProxyPtr& coordinator)
{
    OnUi([this, coordinator] {
        // A close asks the session to end, and its end is reported like a
        // loss: only an end nobody asked for is one. The chain itself ends
        // the index session once the active connection is under way.
        if (m_closing.erase(coordinator.get()) > 0)
            return;
        if (coordinator.get() == ZelkIceLib::GetSingleIndexCoordinatorPrx().get() &&
            ZelkIceLib::GetSingleActiveCoordinatorPrx()->getCookie())
            return;
        // Marks the coordinator as closing once more, so a second report of the same end is
        // swallowed above. The mark goes when the next run starts or connects.
        CloseCoordinator(coordinator);
        ShowError(L"连接断开");
    });
}

// The server no longer accepts this device. The saved server information is cleared and the
// settings fields are opened for a new entry.
void CLoginFrame::OnSignalInvalidDevice(const CoordinatorProxyPtr&, const Zelk::CZelkError& error)
{
    OnUi([this, error] {
        ShowError(kInvalidDevice);
        // With an empty kept address HasCorpCacheFor answers false, so Cancel cannot bring back
        // the rejected server.
        m_keptAddress.clear();
        m_keptPort.clear();
        if (m_url)
            m_url->SetEnabled(true);
        if (m_port)
            m_port->SetEnabled(true);
        // The fields are open for editing, so the button must save; with the edit caption it would
        // ask for the warning first.
        if (m_ok)
            m_ok->SetText(kSave);
        m_errorCode = error.code;
        Zelk::LoginUnities::GetInstance()->ClearServerInfo();
    });
}

// Starts the index connection again with type 4 to fetch the corporation data anew. When that is
// answered, OnSignalHandle repeats the command login.
void CLoginFrame::OnSignalUpdateCorpInfo(const CoordinatorProxyPtr&)
{
    OnUi([this] {
        LOG(INFO) << "[CLoginFrame]==>OnSignalUpdateCorpInfo";
        if (!StartIndex(Zelk::WideToAnsi(Zelk::TrimWString(ServerAddress())), ServerPort(), 4, 1))
            ShowError(kInternalError);
    });
}

// ---- window ---------------------------------------------------------------------------

void CLoginFrame::InitWindow()
{
    ConnectSignals();
    // A control missing from the skin leaves its pointer null, and the code that uses it checks
    // for that.
    m_tab = FindControl<CTabLayoutUI>(L"tab_layout");
    m_account = FindControl<CComboEx>(L"login_edt_acount");
    m_password = FindControl<CEditUI>(L"login_edt_password");
    m_remember = FindControl<CCheckBoxUI>(L"btn_remember_password");
    m_autoLogin = FindControl<CCheckBoxUI>(L"btn_auto_login");
    m_url = FindControl<CEditUI>(L"edt_url");
    m_port = FindControl<CEditUI>(L"edt_port");
    m_ok = FindControl<CButtonUI>(L"btn_ok");
    m_gif = FindControl(L"gif_logining");
    m_retryTip = FindControl<CRichEditUI>(L"retrywnd_label_tip");
    m_backTip = FindControl<CRichEditUI>(L"backwnd_label_tip");
    for (const wchar_t* name : {L"log_login", L"log_logining", L"log_retry", L"log_back"})
        if (auto* logo = FindControl<CLogImageUI>(name))
            m_logos.push_back(logo);
    if (m_ok)
        m_ok->SetText(kSave);
    if (m_backTip)
        m_backTip->SetTextColor(0xFF000000);

    // Must come before the saved address, port and accounts are read, because they are kept in
    // this store.
    OpenLoginStore();

    std::wstring address = m_loginDB ? m_loginDB->GetCurrentServerIp() : std::wstring();
    const int port = m_loginDB ? m_loginDB->GetCurrentServerPort() : -1;
    // The store's -1 means that no port is saved; it becomes an empty text, which sends the user
    // to the server page below.
    std::wstring portText = port != -1 ? std::to_wstring(port) : std::wstring();
    // The stand-in of a development run may listen at another port than
    // when its address was saved: a saved stand-in address follows it.
    const auto standIn = StandInServer();
    if (!standIn.first.empty() && address == standIn.first && !portText.empty() && portText != standIn.second) {
        LOG(INFO) << "[CLoginFrame]==>the saved server is the stand-in's, now at port " << Zelk::WideToUtf8(standIn.second);
        portText = standIn.second;
    }
    std::string key, cert, regId;
    // The sign-in form needs a full address, cached corporation data for it and a device
    // registration. If one is missing, the server page opens with the default server filled in.
    if (address.empty() || portText.empty() || !HasCorpCacheFor(address) ||
        !Zelk::LoginUnities::GetInstance()->LoadDeviceRegistration(key, cert, regId)) {
        const auto defaults = DefaultServer();
        address = defaults.first;
        portText = defaults.second;
        ShowPage(kPageServer);
    } else {
        ShowPage(kPageLogin);
    }
    if (m_url)
        m_url->SetText(address);
    if (m_port)
        m_port->SetText(portText);

    LoadLogo();
    // The order counts: the map is loaded, the list is built from it, and then the current account
    // is looked up in it to fill the controls.
    LoadAccounts();
    FillAccounts();
    ShowAccount(std::wstring(), false);

    auto* offline = FindControl(L"offline_tip");
    if (offline)
        offline->SetVisible(false);
    // Handled after ShowAccount and ShowPage, which would otherwise tick the boxes again and hide
    // the offline tip.
    for (const std::wstring& argument : m_arguments) {
        if (EqualsNoCase(argument, L"/switchuser")) {
            if (m_password)
                m_password->SetText(L"");
            if (m_remember)
                m_remember->Selected(false);
            if (m_autoLogin)
                m_autoLogin->Selected(false);
        } else if (EqualsNoCase(argument, L"/kickoff")) {
            if (offline)
                offline->SetVisible(true);
        }
    }
    LoadResetLink();
    SetForegroundWindow(GetHWND());
    // Posted and not called directly, so InitWindow returns before the automatic login begins.
    // With /switchuser the box was cleared above and nothing is posted.
    if (m_autoLogin && m_autoLogin->IsSelected() && m_window)
        m_window->PostMessage(kLoginMessage);
}

// Opens the store and tells the user when its content was lost or cannot be kept. In both cases
// m_serverForgotten is set, which lets the next save of the server go ahead without deleting local
// data.
void CLoginFrame::OpenLoginStore()
{
    if (!m_loginDB || !m_shareData)
        return;
    const bool opened = m_loginDB->OpenDB(Zelk::WideToAnsi(m_shareData->GetLoginDbPath()).c_str());
    const std::string setAside = m_loginDB->TakeSetAsideFile();
    std::wstring text;
    if (!setAside.empty()) {
        // Which server the accounts' data belongs to went with the old
        // store: the first server saved keeps that data (each account's
        // folder is named after its server anyway).
        m_serverForgotten = true;
        text = Zelk::DamagedStoresText({setAside});
    }
    // Tested after the set-aside file, so when both happened the text about the failed opening
    // replaces the other.
    if (!opened) {
        LOG(ERROR) << "[CLoginFrame]==>the login store did not open";
        m_serverForgotten = true;
        text = L"本机的登录记录文件无法打开，账号和服务器设置不会被记住。请检查磁盘空间和数据文件夹的权限。";
    }
    if (text.empty())
        return;
    // Over the window, once it shows.
    OnUi([this, text] { ShowWinMessageBox(GetHWND(), L"提示", text.c_str(), L"确定", L"", 0); });
}

// Both variables must be set and not empty; otherwise both texts are empty. Callers may therefore
// test the host alone.
std::pair<std::wstring, std::wstring> CLoginFrame::StandInServer()
{
    const char* host = std::getenv("ZELK_STANDIN_HOST");
    const char* port = std::getenv("ZELK_STANDIN_ROUTER_PORT");
    if (host && *host && port && *port)
        return {Zelk::Utf8ToWide(host), Zelk::Utf8ToWide(port)};
    return {};
}

std::pair<std::wstring, std::wstring> CLoginFrame::DefaultServer()
{
    // A development environment (the stand-in server) names its router; an
    // installation takes its configured defaults.
    const auto standIn = StandInServer();
    if (!standIn.first.empty())
        return standIn;
    if (!m_shareData)
        return {};
    return {m_shareData->GetDefaultHost(), m_shareData->GetDefaultPort()};
}

// Answers -1 when the skin has no tab control.
int CLoginFrame::GetCurrentPage() const { return m_tab ? m_tab->GetCurSel() : -1; }

// Each page change hides the offline tip, so whoever wants it visible must show it after choosing
// the page.
void CLoginFrame::ShowPage(int page)
{
    if (auto* offline = FindControl(L"offline_tip"))
        offline->SetVisible(false);
    if (m_tab)
        m_tab->SelectItem(page);
}

// The text is set before the page is shown; the user leaves that page through Back.
void CLoginFrame::ShowError(const std::wstring& text)
{
    if (m_backTip)
        m_backTip->SetText(text);
    ShowPage(kPageBack);
}

// Falls back to the logo in the program's resources when none is saved or the saved file no longer
// exists.
void CLoginFrame::LoadLogo()
{
    std::wstring path = m_loginDB ? m_loginDB->GetCurrentCorpLogo() : std::wstring();
    if (path.empty() || !win::FileExists(path))
        path = Zelk::GetExeDir(true) + L"Res/login/image/login_log.png";
    for (CLogImageUI* logo : m_logos)
        logo->LoadImageFile(path);
}

// The link appears only if the configuration both enables it and gives an address; the defaults
// count as disabled. The address is kept in the control's user data, where OnClick reads it.
void CLoginFrame::LoadResetLink()
{
    auto* link = FindControl(L"btn_reset_passwd");
    if (!link)
        return;
    bool open = false;
    std::string url;
    Zelk::LoginUnitiesPtr context = Zelk::LoginUnities::GetInstance();
    context->GetConfigBool("zelk_config_open_find_pwd", open);
    context->GetConfigString("zelk_config_find_pwd_url", url);
    if (open && !url.empty()) {
        link->SetUserData(Zelk::Utf8ToWide(url));
        link->SetVisible(true);
    } else {
        link->SetUserData(L"");
        link->SetVisible(false);
    }
}

// Tells whether corporation data is cached for an address. As a side effect the shared settings
// are overwritten with this address, an empty account and password, and port 0; Login and
// LoginCommand write them in full again.
bool CLoginFrame::HasCorpCacheFor(const std::wstring& address)
{
    if (address.empty() || !m_shareData)
        return false;
    m_shareData->SetLoginInfo(L"", L"", address.c_str(), 0);
    Zelk::GetCorpInfoNewResponse info;
    Zelk::GetCorpUrlResponse urls;
    Zelk::GetSystemConfigResponse config;
    return Zelk::LoginUnities::GetInstance()->LoadCorpCache(info, urls, config);
}

// ---- accounts ----------------------------------------------------------------------------

void CLoginFrame::LoadAccounts()
{
    m_accounts.clear();
    if (!m_loginDB)
        return;
    m_loginDB->GetAccountList(m_accounts);
    Zelk::LoginUnitiesPtr context = Zelk::LoginUnities::GetInstance();
    for (auto& entry : m_accounts) {
        std::wstring& password = entry.second.password;
        // Texts already encrypted are left alone, since encrypting them twice would make them
        // useless for login. The change is made in memory; the store is written when
        // RememberAccount saves a record.
        if (!IsEncryptedPassword(password))
            password = Zelk::AnsiToWide(context->EncryptPassword(Zelk::WideToAnsi(password), context->GetCorpAuthType()));
    }
}

// Rebuilds the drop-down in the map's order. OnLoginNotify relies on this, because it turns a row
// number back into an account by counting through the same map.
void CLoginFrame::FillAccounts()
{
    if (!m_account)
        return;
    const std::wstring noted = m_account->GetEditText();
    m_account->RemoveAllItems();
    for (const auto& entry : m_accounts) {
        const Quarn::AccountInfo& info = entry.second;
        const std::wstring text = info.loginflag == 1 ? info.phonenumber : info.account;
        m_account->AddItem(L"", text, true, 0, -1, info.account == noted);
    }
    // At most four rows are shown: with an item height of 30, two accounts give 62 and ten
    // accounts give 122.
    const int rows = static_cast<int>(std::min<size_t>(m_accounts.size(), 4));
    m_account->SetDropHeight(m_account->GetItemHeight() * rows + 2);
    m_account->SetIconWidth(45);
    if (m_accounts.empty()) {
        m_account->SetEditText(L"");
        if (m_password)
            m_password->SetText(L"");
    }
}

// Looks for the text as an account name first and as a phone number second. The pointer leads into
// m_accounts and holds until that record is removed or the map is reloaded; null means unknown.
const Quarn::AccountInfo* CLoginFrame::FindAccount(const std::wstring& text) const
{
    const auto it = m_accounts.find(text);
    if (it != m_accounts.end())
        return &it->second;
    // A phone login is remembered under the account it stands for and shown
    // by its number: the number must lead back to that record.
    for (const auto& entry : m_accounts)
        if (entry.second.loginflag == 1 && !text.empty() && entry.second.phonenumber == text)
            return &entry.second;
    return nullptr;
}

// Fills the password box and both check boxes from the account's record, or clears them for an
// unknown name. With given false the current account comes from the store and its name is also
// written to the account box.
void CLoginFrame::ShowAccount(const std::wstring& name, bool given)
{
    // A typed name is given even when empty: the user cleared the box.
    const std::wstring key = given ? name : (m_loginDB ? m_loginDB->GetCurrentAccount() : std::wstring());
    const Quarn::AccountInfo* info = FindAccount(key);
    if (info) {
        // The box gets the placeholder and not the stored password; PasswordToSend swaps it back.
        if (m_password)
            m_password->SetText(info->isrememberpwd ? PasswordPlaceholder() : std::wstring());
        if (m_remember)
            m_remember->Selected(info->isrememberpwd);
        if (m_autoLogin)
            m_autoLogin->Selected(info->isautologin);
        // A typed name is not written back, because that would change the box under the user's
        // hands.
        if (!given && m_account)
            m_account->SetEditText(info->loginflag == 1 ? info->phonenumber : info->account);
    } else {
        if (m_password)
            m_password->SetText(L"");
        if (m_remember)
            m_remember->Selected(false);
        if (m_autoLogin)
            m_autoLogin->Selected(false);
        if (!given && m_account)
            m_account->SetEditText(key);
    }
}

// Gives the password in the form the login expects. An empty box stays empty, an untouched
// placeholder yields the account's stored encrypted password, and typed text is encrypted with the
// corporation's current method.
std::wstring CLoginFrame::PasswordToSend(const std::wstring& account)
{
    const std::wstring text = m_password ? m_password->GetText() : std::wstring();
    if (text.empty())
        return text;
    if (text == PasswordPlaceholder()) {
        if (const Quarn::AccountInfo* info = FindAccount(account))
            return info->password;
    }
    Zelk::LoginUnitiesPtr context = Zelk::LoginUnities::GetInstance();
    return Zelk::AnsiToWide(context->EncryptPassword(Zelk::WideToAnsi(text), context->GetCorpAuthType()));
}

// Writes the account, its options and the server to the store as the ones to offer at the next
// start. It can run twice for one login, from OnSignalLogin and OnSignalHandle; the second run
// replaces the same record.
void CLoginFrame::RememberAccount()
{
    Zelk::LoginUnitiesPtr context = Zelk::LoginUnities::GetInstance();
    const std::wstring typed = m_account ? m_account->GetEditText() : std::wstring();
    Quarn::AccountInfo record;
    record.account = typed;
    context->SetLoginAccount(Zelk::WideToAnsi(typed));
    if (IsPhoneNumber(typed)) {
        std::wstring loginName;
        // A phone number is stored under the login name the server gives for the user. If the
        // query fails, the number itself stays the key, still marked as a phone login.
        if (Zelk::GetLoginChain().QueryLoginName(context->GetUserId(), loginName) && !loginName.empty()) {
            record.account = loginName;
            context->SetLoginAccount(Zelk::WideToAnsi(loginName));
        }
        record.phonenumber = typed;
        record.loginflag = 1;
        if (m_shareData)
            m_shareData->SetAccount(record.account.c_str());
    }
    // Must come before the map entry is replaced: an untouched placeholder is resolved through the
    // record found under the typed text.
    record.password = PasswordToSend(typed);
    record.isautologin = m_autoLogin && m_autoLogin->IsSelected();
    record.isrememberpwd = m_remember && m_remember->IsSelected();
    m_accounts[record.account] = record;
    if (!m_loginDB)
        return;
    m_loginDB->SaveAccount(record);
    m_loginDB->SetCurrentAccount(record.account.c_str());
    const std::wstring address = Zelk::TrimWString(ServerAddress());
    m_loginDB->SetCurrentServerIp(address.c_str());
    if (!address.empty())
        m_loginDB->SetCurrentServerPort(ServerPort());
}

// ---- login --------------------------------------------------------------------------------

std::wstring CLoginFrame::ServerAddress() const { return m_url ? m_url->GetText() : std::wstring(); }

// Reads the leading digits: \"8080\" gives 8080, \"80x\" gives 80, and an empty or non-numeric
// text gives 0, as does a missing control.
int CLoginFrame::ServerPort() const { return m_port ? static_cast<int>(std::wcstol(m_port->GetText().c_str(), nullptr, 10)) : 0; }

// Checks the input and starts a new run at the index connection. Account and password are not sent
// yet; LoginCommand takes them from the controls once the earlier stages are done.
void CLoginFrame::Login()
{
    if (!m_account || !m_password)
        return;
    if (Zelk::TrimWString(m_account->GetEditText()).empty()) {
        if (m_account->GetEdit())
            m_account->GetEdit()->SetFocus();
        m_account->ShowEditBalloonTip(L"请您输入帐号再登录");
        return;
    }
    if (m_password->GetText().empty()) {
        m_password->SetFocus();
        m_password->ShowBalloonTip(L"", L"请您输入密码再登录");
        return;
    }
    m_errorCode = 0;
    const std::wstring address = Zelk::TrimWString(ServerAddress());
    const int port = ServerPort();
    if (m_shareData) {
        m_shareData->SetLoginInfo(L"", L"", address.c_str(), port);
        // While this flag is false, Back leads from an error to the server page: a failure this
        // early concerns the server and not the account. LoginCommand sets it to true.
        m_shareData->SetLoginFlag(false);
    }
    m_loginPending = true;
    if (!StartIndex(Zelk::WideToAnsi(address), port, 1, 1))
        ShowError(kInternalError);
}

// Starts the last stage, the command connection. Returns false when the attempt could not start;
// the caller then shows the error.
bool CLoginFrame::LoginCommand(const std::wstring& account, const std::wstring& password,
                               const std::wstring& address, int port)
{
    const std::wstring trimmedAccount = Zelk::TrimWString(account);
    const std::wstring trimmedAddress = Zelk::TrimWString(address);
    Zelk::ZelkEndpointSeq endpoints;
    std::string category;
    Zelk::LoginUnities::GetInstance()->LoadRouterEndpoints(endpoints, category);
    if (m_shareData) {
        // Must happen before BeginReqLogin, because OnSignalSetCallback and the login request read
        // the account and password from the shared settings.
        m_shareData->SetLoginInfo(trimmedAccount.c_str(), password.c_str(), trimmedAddress.c_str(), port);
        m_shareData->SetLoginFlag(true);
        // The stores' keys are derived while the server answers, not after.
        m_shareData->PrepareStoreKeys();
    }
    // A mark from an earlier close would hide a loss of the new connection.
    m_closing.erase(ZelkIceLib::GetSingleCommandCoordinatorPrx().get());
    return Zelk::GetLoginChain().BeginReqLogin(endpoints, category);
}

// Opens the index connection for a new run (type 1) or a refresh (type 4). A refresh leaves the
// active connection's cookie in place.
bool CLoginFrame::StartIndex(const std::string& host, int port, int cookieType, int cookieData)
{
    const CoordinatorProxyPtr index = ZelkIceLib::GetSingleIndexCoordinatorPrx();
    m_closing.erase(index.get());
    // A new chain: the active connection's cookie of an earlier run must not
    // pass for this run's.
    if (cookieType == 1)
        ZelkIceLib::GetSingleActiveCoordinatorPrx()->setCookie(nullptr);
    return Zelk::GetLoginChain().ConnectIndexRouter(host, port, true, cookieType, cookieData);
}

// The mark is set before Close so that the reported end finds it in OnSignalDisconnect. The raw
// pointer serves only as a key and is not followed.
void CLoginFrame::CloseCoordinator(const CoordinatorProxyPtr& coordinator)
{
    m_closing.insert(coordinator.get());
    coordinator->Close();
}

// Used when the user gives up. Both connections are marked as closing, so their ends bring up no
// error page.
void CLoginFrame::CloseLoginCoordinators()
{
    CloseCoordinator(ZelkIceLib::GetSingleIndexCoordinatorPrx());
    CloseCoordinator(ZelkIceLib::GetSingleCommandCoordinatorPrx());
}

bool CLoginFrame::HasLocalUserData() const
{
    // What a save deletes (LoginUnities::DelUserData). A brand-new install
    // has neither a saved server nor an account that signed in, whatever
    // folders its start made: nothing of a user's is there to lose.
    const bool used = (m_loginDB && !m_loginDB->GetCurrentServerIp().empty()) || !m_accounts.empty();
    return used && m_shareData && win::DirExists(m_shareData->GetDataRootDir() + L"/Account");
}

// Deletes the local user data where needed, then starts a run against the entered server. The
// address itself reaches the store in OnSignalHandle, after the device has been registered there.
void CLoginFrame::SaveServerSettings()
{
    const std::wstring address = Zelk::TrimWString(ServerAddress());
    if (ServerAddress().empty()) {
        if (m_url) {
            m_url->SetFocus();
            m_url->ShowBalloonTip(L"", L"请输入服务器地址");
        }
        return;
    }
    if (m_port && m_port->GetText().empty()) {
        m_port->SetFocus();
        m_port->ShowBalloonTip(L"", L"请输入服务器端口");
        return;
    }
    // Saving deletes every account's local data: whoever did not come
    // through the edit button's warning gets it here, when there is data.
    if (!m_deleteConfirmed && !m_serverForgotten && HasLocalUserData()) {
        if (ShowWinMessageBox(GetHWND(), L"系统提示", kEditWarning, L"确定", L"取消", 1) != IDOK)
            return;
    }
    // With m_serverForgotten set the deletion is skipped. If it is attempted and fails, the page
    // and the flags stay as they are, so the user can press the button again.
    if (!m_serverForgotten && !Zelk::LoginUnities::GetInstance()->DelUserData())
        return;
    // Both flags count for a single save; the next change of server deletes data again and needs
    // its own confirmation.
    m_serverForgotten = false;
    m_deleteConfirmed = false;
    m_errorCode = 0;
    if (m_shareData) {
        m_shareData->SetLoginInfo(L"", L"", address.c_str(), ServerPort());
        m_shareData->SetLoginFlag(false);
    }
    if (auto* tip = FindControl<CLabelUI>(L"loding_label_tip"))
        tip->SetText(L"正在获取企业信息");
    ShowPage(kPageLogining);
    if (!StartIndex(Zelk::WideToAnsi(address), ServerPort(), 1, 1))
        ShowError(kInternalError);
}

// Picks the page after an error or a cancelled login. A run that got as far as LoginCommand
// returns to the sign-in form, except for codes 221 and 201; every other case goes to the server
// page.
void CLoginFrame::Back()
{
    if (m_shareData && m_shareData->GetLoginFlag() && m_errorCode != 221 && m_errorCode != 201) {
        ShowPage(kPageLogin);
        // With code 310 the password is emptied and gets the focus. Other codes leave it in place
        // and put the focus on the account.
        if (m_errorCode == 310 && m_password) {
            m_password->SetText(L"");
            m_password->SetFocus();
        } else if (m_account && m_account->GetEdit()) {
            m_account->GetEdit()->SetFocus();
        }
    } else {
        ShowPage(kPageServer);
    }
}

// ---- input ----------------------------------------------------------------------------------

bool CLoginFrame::OnLoginNotify(TNotifyUI& msg)
{
    if (msg.sType == DUI_MSGTYPE_TEXTCHANGED && m_account && msg.pSender == m_account->GetEdit()) {
        // Typing a remembered name brings up its placeholder and options at once; an unknown or
        // emptied name clears them.
        ShowAccount(m_account->GetEditText(), true);
        return true;
    }
    if (msg.sType == DUI_MSGTYPE_RETURN && msg.pSender &&
        (msg.pSender == m_password || (m_account && msg.pSender == m_account->GetEdit()))) {
        Login();
        return true;
    }
    if (msg.sType == L"ComboEx_ClickedButton") {
        // The row of the clicked delete button. Counting down through the map reaches the same
        // entry that FillAccounts put in that row: for 2, the third entry.
        int index = static_cast<int>(msg.wParam);
        for (const auto& entry : m_accounts) {
            if (index-- == 0) {
                // A copy, so the name does not depend on the map entry that LoadAccounts clears
                // below.
                const std::wstring account = entry.first;
                if (m_loginDB)
                    m_loginDB->DeleteAccount(account.c_str());
                break;
            }
        }
        // Reads the store again instead of erasing the entry, so the list shows what is really
        // saved.
        LoadAccounts();
        FillAccounts();
        return true;
    }
    return false;
}

void CLoginFrame::OnClick(TNotifyUI& msg)
{
    const std::wstring name = msg.pSender ? msg.pSender->GetName() : std::wstring();
    if (name == L"btn_config") {
        // The present values are kept for btn_cancel, which restores them if the address still has
        // cached corporation data.
        m_keptAddress = ServerAddress();
        m_keptPort = m_port ? m_port->GetText() : std::wstring();
        m_keptRemember = m_remember && m_remember->IsSelected();
        m_keptAutoLogin = m_autoLogin && m_autoLogin->IsSelected();
        // A complete setting opens locked with the edit caption. If the address or port is
        // missing, the fields are open and the button saves.
        const bool both = !m_keptAddress.empty() && !m_keptPort.empty();
        if (m_ok)
            m_ok->SetText(both ? kEdit : kSave);
        if (m_url)
            m_url->SetEnabled(!both);
        if (m_port)
            m_port->SetEnabled(!both);
        // A confirmation given on an earlier visit to the page does not count for this one.
        m_deleteConfirmed = false;
        ShowPage(kPageServer);
    } else if (name == L"btn_close") {
        CloseLoginCoordinators();
        Close(2);
    } else if (name == L"btn_remember_password") {
        // The check box has already changed when the click arrives.
        if (m_remember && !m_remember->IsSelected() && m_autoLogin && m_autoLogin->IsSelected())
            m_autoLogin->Selected(false);
    } else if (name == L"btn_auto_login") {
        // Automatic login needs a remembered password, so ticking it also ticks the other box,
        // just as clearing that box clears this one above.
        if (m_autoLogin && m_autoLogin->IsSelected() && m_remember && !m_remember->IsSelected())
            m_remember->Selected(true);
    } else if (name == L"backwnd_btn_back") {
        Back();
    } else if (name == L"btn_login" || name == L"retrywnd_btn_retry") {
        Login();
    } else if (name == L"btn_ok") {
        if (m_ok && m_ok->GetText() == kEdit) {
            // Only data that is there can be lost: a new install edits at once.
            if (!HasLocalUserData() ||
                ShowWinMessageBox(GetHWND(), L"系统提示", kEditWarning, L"确定", L"取消", 1) == IDOK) {
                // SaveServerSettings sees this and does not show the same warning a second time.
                m_deleteConfirmed = true;
                if (m_url)
                    m_url->SetEnabled(true);
                if (m_port)
                    m_port->SetEnabled(true);
                m_ok->SetText(kSave);
            }
        } else {
            SaveServerSettings();
        }
    } else if (name == L"btn_cancel") {
        // Cancel leaves the settings page for the sign-in form, however the
        // page was reached (the gear or an error's back button); only the
        // close button ends the client. Settings kept when the gear opened
        // the page come back when they still lead to a known corporation.
        if (HasCorpCacheFor(m_keptAddress)) {
            if (m_url)
                m_url->SetText(m_keptAddress);
            if (m_port)
                m_port->SetText(m_keptPort);
            if (m_remember)
                m_remember->Selected(m_keptRemember);
            if (m_autoLogin)
                m_autoLogin->Selected(m_keptAutoLogin);
        }
        ShowPage(kPageLogin);
    } else if (name == L"logining_btn_cancel") {
        CloseLoginCoordinators();
        // The page depends on how far the run had come: before LoginCommand it is the server page,
        // afterwards normally the sign-in form.
        Back();
    } else if (name == L"btn_reset_passwd") {
        // The sender is known to exist here, since without one the name would be empty and would
        // match no branch.
        Zelk::OpenUrlInBrowser(msg.pSender->GetUserData().c_str(), [](bool opened) {
            if (!opened)
                LOG(WARNING) << "[CLoginFrame]==>no program opened the password page";
        });
    }
}

} // namespace DuiLib
