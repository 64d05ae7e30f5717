/*
 * Runs the client's main window from sign-in to exit. InitWindow shows the login window modally,
 * opens the stores beside the building of the skin, starts the services and connects the signals
 * of the coordinators and helpers. Slots may arrive on other threads and hand their work to the
 * window's thread through OnUi or PostSelf. There m_offline, m_setOffline, m_reconnecting and
 * m_retryCount steer the reconnect, from LostConnection through a timer and the login chain to
 * OnReconnected. ExitClient and OnDestroy take everything down again, in an order that stops the
 * stores' users before the stores.
 */
#include "main/MainFrame.h"

#include "ZelkTimeoutHelper.h"
#include "ZelkUIChatMsg.h"
#include "ZelkUIGroup.h"
#include "ZelkUIRoster.h"
#include "common/StringHelper.h"
#include "common/SystemHelper.h"
#include "confxml/Confxml.h"
#include "login/DeviceSessionSignals.h"
#include "login/KeepHeart.h"
#include "login/LoginChain.h"
#include "login/LoginCookie.h"
#include "login/LoginFrame.h"
#include "login/UserPresenceManager.h"
#include "main/CustomControls.h"
#include "main/contacts_list/contactslist/StatusIconUI.h"
#include "main/session_frame/input/FaceFrame.h"
#include "main/StoreRecovery.h"
#include "main/WinMessageBox.h"
#include "main/session_label/SessionListSync.h"
#include "main/session_label/SessionManager.h"

#include <ZelkDataSource/DataSourceLoader.h>
#include <win/MessageLoop.h>
#include <win/MessageWindow.h>
#include <win/Power.h>
#include <win/Shell.h>

#include <Ice/Initialize.h>
#include <Ice/Logger.h>
#include <glog/logging.h>

#include <QEvent>
#include <QWidget>

#include <algorithm>
#include <functional>

namespace DuiLib {

using ZelkIceLib::CoordinatorProxyPtr;

namespace {

// Null until InitWindow has passed the sign-in and the store checks, and null again after the
// window's final message. Callers of GetMainHwnd have to expect both.
HWND g_mainHwnd = nullptr;

// Gives null for a null coordinator and also for a cookie of another class, because dynamicCast
// yields null on a mismatch. Callers test the result before they read the type.
Zelk::LoginLocalCookiePtr CookieOf(const CoordinatorProxyPtr& coordinator)
{
    return coordinator ? Zelk::LoginLocalCookiePtr::dynamicCast(coordinator->getCookie()) : nullptr;
}

// The own presence pictures of "ctr_userstatu", by PC state.
const wchar_t* StatusImage(int state)
{
    // The numbers are the presence states used throughout this file: 0 online, 1 away, 2 busy, 3
    // offline. Another number gives an empty text, so no picture is set.
    switch (state) {
    case 0: return L"file='share/image/sta_online.png' corner='5,5,5,5'";
    case 1: return L"file='share/image/sta_leave.png' corner='5,5,5,5'";
    case 2: return L"file='share/image/sta_busy.png' corner='5,5,5,5'";
    case 3: return L"file='share/image/sta_offline.png' corner='5,5,5,5'";
    default: return L"";
    }
}

// Runs shown once, from the event loop, after the window's first painting:
// by then the window is on the screen.
class FirstPaintWatch : public QObject {
public:
    // The watch is a child of the window, so Qt deletes it with the window and nobody has to keep
    // the pointer.
    FirstPaintWatch(QWidget* window, std::function<void()> shown) : QObject(window), m_shown(std::move(shown))
    {
        window->installEventFilter(this);
    }

protected:
    bool eventFilter(QObject* watched, QEvent* event) override
    {
        // A filter sees the event before the widget does, so at this moment the painting has not
        // happened yet. The callback must therefore post its work, as InitWindow does with OnUi,
        // to have it run after the painting.
        if (event->type() == QEvent::Paint && m_shown) {
            watched->removeEventFilter(this);
            // Moved to a local and emptied before the call: a paint event raised inside the
            // callback finds m_shown empty and cannot run it twice.
            std::function<void()> shown = std::move(m_shown);
            m_shown = nullptr;
            shown();
        }
        // The base class's answer lets the paint event go on to the window.
        return QObject::eventFilter(watched, event);
    }

private:
    std::function<void()> m_shown;
};

// Takes the same states as StatusImage; the two tables have to stay in step.
const wchar_t* StatusText(int state)
{
    switch (state) {
    case 0: return L"在线";
    case 1: return L"离开";
    case 2: return L"忙碌";
    case 3: return L"离线";
    default: return L"";
    }
}

} // namespace

HWND CMainFrame::GetMainHwnd() { return g_mainHwnd; }

// m_alive is the flag that OnUi hands over with each piece of work, which is how work outliving
// the window is held back. The stores come from the data-source library in the program folder. An
// interface that is not available must leave its member null, since the later steps test for null.
CMainFrame::CMainFrame() : m_alive(std::make_shared<bool>(true))
{
    m_className = Zelk::LoginUnities::GetInstance()->GetDataRootTag(L"Main");
    const Quarn::ZQueryInterfaceFunc query = Quarn::LoadDataSource(Zelk::WideToUtf8(Zelk::GetExeDir(true)));
    Quarn::QueryDataSource(query, Quarn::IID_IZelkConfigDB, m_configDB);
    Quarn::QueryDataSource(query, Quarn::IID_IZelkShareData, m_shareData);
    Quarn::QueryDataSource(query, Quarn::IID_IZelkLoginDB, m_loginDB);
    Quarn::QueryDataSource(query, Quarn::IID_IZelkImmsgDB, m_immsgDB);
    Quarn::QueryDataSource(query, Quarn::IID_IZelkIni, m_ini);
    Quarn::QueryDataSource(query, Quarn::IID_IZelkMsgReportDB, m_msgReportDB);
}

// Uses the given stores in place of loading the data-source library. Each of them may be null; the
// steps that need a missing store are skipped.
CMainFrame::CMainFrame(const Stores& stores)
    : m_alive(std::make_shared<bool>(true)), m_configDB(stores.configDB), m_shareData(stores.shareData),
      m_loginDB(stores.loginDB), m_immsgDB(stores.immsgDB), m_msgReportDB(stores.msgReportDB)
{
    m_className = Zelk::LoginUnities::GetInstance()->GetDataRootTag(L"Main");
}

// With only these two given, the configuration, message and report stores stay null, so default
// replies and report storage are left out.
CMainFrame::CMainFrame(Quarn::IZelkShareData* shareData, Quarn::IZelkLoginDB* loginDB)
    : CMainFrame(Stores{shareData, loginDB, nullptr, nullptr, nullptr})
{
}

// The alive flag falls before anything else, so that work still queued by OnUi does not run on a
// half-destroyed window. The signals are cut next, before the objects their slots use are gone.
CMainFrame::~CMainFrame()
{
    *m_alive = false;
    DisconnectSignals();
    if (const auto& hotKeys = GetMainFrameParts().hotKeys) {
        hotKeys->Unregister(m_hWnd, kHotKeyShowHide);
        hotKeys->Unregister(m_hWnd, kHotKeyScreenShot);
    }
    CloseHistoryWindow();
    // These parts were built on the window's paint manager and handle, so they are destroyed here,
    // while the window object is still whole.
    m_sessionPane.reset();
    m_sessionManager.reset();
    m_workLauncher.reset();
    m_contactViews.reset();
    m_tray.reset();
    if (m_ini)
        m_ini->Release();
}

// Called by the skin builder for tags of the markup. Null means the tag is not one of this
// window's own controls.
CControlUI* CMainFrame::CreateControl(LPCTSTR pstrClass)
{
    const std::wstring tag(pstrClass);
    if (tag == L"OptionNum")
        return new COptionNumUI;
    if (tag == L"LogImage")
        return new CLogImageUI;
    if (tag == L"TabLayoutEx")
        return new CTabLayoutExUI;
    if (tag == L"StatusIcon")
        return new CStatusIconUI;
    // These three panes come from the factory in the main frame's parts. A factory that is not
    // set, or that returns null for the tag, falls through to the plain container.
    if (tag == L"SessionLayout" || tag == L"VerticalWork" || tag == L"SearchSession") {
        if (GetMainFrameParts().makeControl) {
            if (CControlUI* control = GetMainFrameParts().makeControl(tag))
                return control;
        }
        // The pane keeps its place in the layout until its owner provides
        // the real control.
        return new CContainerUI;
    }
    return nullptr;
}

// ---- start-up --------------------------------------------------------------------------

void CMainFrame::InitWindow()
{
    const std::wstring title = CConfxml::GetInstance()->GetValue("ZelkMain", "ZelkMainWndTitle");
    m_title = title;
    win::SetWindowTitle(m_hWnd, title);
    if (QWidget* host = GetWidget())
        host->setWindowTitle(QString::fromStdWString(title));
    SetIcon(107);
    // Blocks in the login window's modal loop. Any result but 1 ends the program before the skin,
    // the stores or the services exist, and m_loggedIn stays false for the clean-up in OnDestroy.
    if (ShowLoginWindow() != 1) {
        win::PostQuitMessage(0);
        return;
    }
    // What the window's building below would wait for in turn starts beside
    // it: the keys of the stores it opens, the message and contacts stores'
    // opening and the transfer library.
    if (m_shareData)
        m_shareData->PrepareStoreKeys();
    // Needs PrepareStoreKeys to have been called first, because the workers begin opening at once.
    // InitAfterLogin waits for them.
    StartStoreOpening();
    if (const auto& services = GetMainFrameParts().services)
        services->PrepareTransfers();
    // The main window's own controls are built once someone has signed in,
    // so that the login window comes up without waiting for them.
    if (!BuildSkin()) {
        win::PostQuitMessage(0);
        return;
    }
    // From here ExitClient also stops the services and OnDestroy also closes the message database.
    m_loggedIn = true;
    FindMainControls();
    // On return both openings have ended, so the two checks below see the final state of the
    // message store and not one still in progress.
    InitAfterLogin();
    // A damaged file was replaced by now: a store that did not open failed
    // for another reason (the disk, the folder's rights).
    if (!Zelk::ZelkChatMsgHelper::GetInstance()->IsDBOpen()) {
        ShowWinMessageBox(m_hWnd, L"提示",
                          L"本机的消息记录文件无法打开。请检查磁盘空间和数据文件夹的权限后重新启动。", L"确定", L"", 0);
        ExitClient(1);
        return;
    }
    if (!Zelk::ZelkChatMsgHelper::GetInstance()->CheckMsgVersion()) {
        ShowWinMessageBox(m_hWnd, L"提示", L"你之前运行过比当前版本更新的程序，请安装最新版本继续运行。", L"确定", L"",
                          0);
        ExitClient(1);
        return;
    }
    // Comes after the openings, since it collects what was replaced during them, and after the
    // checks, so that a client about to exit does not begin watching.
    WatchStores();
    // Connected only now, when the controls, the session manager and the panes that the slots
    // reach exist.
    ConnectSignals();
    InitMainView();
    SetUserStatue();
    StartTimers();
    RegisterPowerNotify();
    InitDefaultReplies();
    m_taskbarCreated = RegisterWindowMessage(L"TaskbarCreated");
    // Published last: whoever asks for the handle gets a window whose stores, signals and controls
    // are set up.
    g_mainHwnd = m_hWnd;
    // The own picture, the tray icon, the web engine and the chat windows'
    // face window come after the window: they would hold it back.
    QWidget* host = GetWidget();
    // Without a widget no paint event would ever come, so the picture and the tray icon are shown
    // at once.
    if (!host) {
        ShowOwnPictureAndTray();
        return;
    }
    // Three separate posts: the event loop can paint and take input between them, and an exception
    // in one is caught in OnUi without stopping the other two. The checks of m_servicesRunning
    // cover an exit that happens between the paint and the posted work.
    new FirstPaintWatch(host, [this] {
        OnUi([this] {
            if (m_servicesRunning)
                ShowOwnPictureAndTray();
        });
        OnUi([] {
            if (const auto& services = GetMainFrameParts().services)
                services->StartWebEngine();
        });
        // Not once the services have stopped: the exit deleted it.
        OnUi([this] {
            const auto& services = GetMainFrameParts().services;
            if (services && m_servicesRunning)
                services->CreateFaceFrame();
        });
    });
}

// Returns 1 after a login and something else when the window was closed; 2 also stands for a login
// window that could not be made. A set m_loginRunner replaces the whole step. The controller is
// local, so it and the window it owns are gone when this returns.
UINT CMainFrame::ShowLoginWindow()
{
    if (m_loginRunner)
        return m_loginRunner(*this);
    auto login = std::make_unique<CLoginFrame>();
    if (m_shownLogin) {
        // Ownership passes to the controller and leaves m_shownLogin empty, so the early window is
        // used once. It keeps the place it has on the screen; only a newly made one is centred.
        login->Attach(std::move(m_shownLogin));
    } else {
        if (!login->Create(nullptr, m_title, UI_WNDSTYLE_DIALOG, 0))
            return 2;
        login->CenterWindow();
    }
    return login->ShowModal();
}

// Has to be called before InitWindow, which looks for the early window once. Without it a new
// login window is made.
void CMainFrame::SetShownLoginWindow(std::unique_ptr<CLoginWindow> window) { m_shownLogin = std::move(window); }

// Runs after BuildSkin, because the names are looked up in the built markup. A name that is not
// found leaves its member null, and the methods using these members test for that.
void CMainFrame::FindMainControls()
{
    m_tabPages = FindControl<CTabLayoutExUI>(L"tab_fun_information_display");
    m_toolBar = FindControl<CContainerUI>(L"VLayoutToolBar");
    m_inlinePageBar = FindControl<CContainerUI>(L"VLayoutInlinePage");
    m_xaroBar = FindControl<CContainerUI>(L"VLayoutXaro");
    m_myIcon = FindControl(L"st_myicon");
    m_userStatus = FindControl(L"ctr_userstatu");
    m_sessionOption = FindControl(L"opt_session");
    m_pcOnlineCount = FindControl(L"lab_pconliencout");
    m_mobileOnlineCount = FindControl(L"lab_mobileonlinecout");
    ApplyCorpSwitches();
}

void CMainFrame::InitAfterLogin()
{
    // The message store opens on its worker through the chat helper, which
    // reports a store that did not open.
    if (m_shareData) {
        // Both paths come from the shared data, so without it these stores are not opened here
        // even when their interfaces exist.
        if (m_configDB)
            m_configDB->OpenDB(Zelk::WideToUtf8(m_shareData->GetConfigDbPath()).c_str());
        if (m_msgReportDB)
            m_msgReportDB->InitDB(Zelk::WideToUtf8(m_shareData->GetMsgReportDbPath()).c_str());
    }
    // Waits for the worker before the chat helper is used on this thread below. An opening that
    // failed does not stop the start here; InitWindow asks IsDBOpen afterwards.
    JoinStoreOpening(m_messageStoreOpening);
    Zelk::ZelkTimeoutQueque::GetInstance()->Start();
    Zelk::ZelkChatMsgHelper::GetInstance()->ResetLastMsgClock();
    CPaintManagerUI& pm = GetPaintManager();
    const MainFrameParts& parts = GetMainFrameParts();
    if (parts.makeTray)
        m_tray = parts.makeTray(pm, m_hWnd);
    if (parts.services)
        parts.services->StartTransfers();
    // The roster and group stores must have finished opening before the presence thread, the
    // session manager and the panes start. Joining them only here lets that work overlap with
    // making the tray and starting the transfers.
    JoinStoreOpening(m_contactStoreOpening);
    Zelk::UserPresenceManager::GetInstance()->StartRefreshThread();
    if (parts.services)
        parts.services->StartAppCatalogue();
    Zelk::UserDeviceManager::GetInstance();
    Zelk::KeepHeartHelper::GetInstance()->Create();
    // Before this line StopServices returns at once; after it there is something to stop. It is
    // set ahead of the session manager and the panes, so an exit during their making still stops
    // what was started above.
    m_servicesRunning = true;
    m_sessionManager = std::make_unique<CSessionManager>(&pm);
    m_sessionManager->Init();
    if (parts.makeSessionPane)
        m_sessionPane = parts.makeSessionPane(pm, m_hWnd);
    if (m_sessionPane)
        m_sessionPane->ShowRecentScrollBar(false);
    if (parts.makeWorkLauncher)
        m_workLauncher = parts.makeWorkLauncher(pm, m_hWnd);
    if (parts.makeContactViews)
        m_contactViews = parts.makeContactViews(pm, m_hWnd);
}

void CMainFrame::StartStoreOpening()
{
    // The opening of each store takes its own time (a damaged file is moved
    // aside and made anew): the two open beside each other and beside the
    // window's building. The holders are taken here, on the window's thread.
    if (m_shareData) {
        // The worker gets its own copies of the helper pointer and the path. It never touches this
        // window or m_shareData, and the helper stays alive as long as the opening runs.
        const Zelk::ZelkChatMsgHelperPtr chat = Zelk::ZelkChatMsgHelper::GetInstance();
        const std::string path = Zelk::WideToUtf8(m_shareData->GetImmsgDbPath());
        m_messageStoreOpening = std::async(std::launch::async, [chat, path] { chat->OpenDB(path); });
    }
    const Zelk::ZelkRosterPtr roster = Zelk::ZelkRoster::GetInstance();
    const Zelk::ZelkGroupPtr group = Zelk::ZelkGroup::GetInstance();
    // Roster and group open one after the other on a single worker, and they open even without
    // shared data. A future from std::async waits in its destructor, so a start that ends early
    // still does not leave this worker behind.
    m_contactStoreOpening = std::async(std::launch::async, [roster, group] {
        roster->OpenDB();
        group->OpenDB();
    });
}

void CMainFrame::JoinStoreOpening(std::future<void>& opening)
{
    // Not valid means the opening was never started, or was joined before, because get() empties
    // the future. A second call is therefore harmless.
    if (!opening.valid())
        return;
    try {
        // get() waits for the worker and rethrows what it threw. Without the catch a failed
        // opening would end the whole start-up.
        opening.get();
    } catch (const std::exception& e) {
        // The store stays closed: its users report it as before.
        LOG(ERROR) << "[CMainFrame]==>store opening: " << e.what();
    }
}

void CMainFrame::WatchStores()
{
    // Each entry added below names a store, a way to open it again and, where the server holds the
    // data, a follow-up that asks for it anew. The follow-ups post their requests only when told
    // that the client is running.
    m_storeRecovery = std::make_unique<CStoreRecovery>([this](const std::wstring& text) {
        ShowWinMessageBox(m_hWnd, L"提示", text.c_str(), L"确定", L"", 0);
    });
    Quarn::IZelkShareData* share = m_shareData;
    // Takes the getter and not a finished path, so each reopening asks for the path at that
    // moment. Without shared data the path is empty.
    auto path = [share](std::wstring (Quarn::IZelkShareData::*file)()) {
        return share ? Zelk::WideToUtf8((share->*file)()) : std::string();
    };
    const Zelk::ZelkChatMsgHelperPtr chat = Zelk::ZelkChatMsgHelper::GetInstance();
    // A new message store knows no session: the list comes whole, as on a
    // new computer, and each conversation's messages as it is opened.
    m_storeRecovery->Add({chat->StoreFile(),
                          [chat, path] { chat->OpenDB(path(&Quarn::IZelkShareData::GetImmsgDbPath)); },
                          [this](bool running) {
                              Zelk::ZelkRoster::GetInstance()->SetDataVersion(CSessionListSync::kSessionTableVer, 0);
                              // The recent list stays as it is until the
                              // whole list has come.
                              if (running)
                                  PostSelf(UM_SYNC_SESSION_LIST);
                          }});
    if (m_msgReportDB) {
        Quarn::IZelkMsgReportDB* reports = m_msgReportDB;
        m_storeRecovery->Add({reports,
                              [reports, path] {
                                  reports->InitDB(path(&Quarn::IZelkShareData::GetMsgReportDbPath).c_str());
                              },
                              nullptr});
    }
    // A new roster store holds no time stamps: the next requests ask for all.
    m_storeRecovery->Add({Zelk::ZelkRoster::GetInstance()->StoreFile(),
                          [] { Zelk::ZelkRoster::GetInstance()->OpenDB(); },
                          [this](bool running) {
                              // Two requests, since both departments and contacts have to be
                              // fetched again for an empty roster.
                              if (running) {
                                  PostSelf(UM_REQ_DEPARTMENTS);
                                  PostSelf(UM_REQ_CONTACTS);
                              }
                          }});
    if (const auto& services = GetMainFrameParts().services) {
        m_storeRecovery->Add({services->AppCatalogueStore(), [services] { services->StartAppCatalogue(); },
                              [this](bool running) {
                                  if (running)
                                      PostSelf(UM_REQ_APP_CATEGORIES);
                              }});
    }
    if (m_configDB) {
        Quarn::IZelkConfigDB* config = m_configDB;
        m_storeRecovery->Add(
            {config, [config, path] { config->OpenDB(path(&Quarn::IZelkShareData::GetConfigDbPath).c_str()); }, nullptr});
    }
    if (m_loginDB) {
        Quarn::IZelkLoginDB* login = m_loginDB;
        m_storeRecovery->Add(
            {login, [login, path] { login->OpenDB(path(&Quarn::IZelkShareData::GetLoginDbPath).c_str()); }, nullptr});
    }
    // Asked after the last Add, so that it covers every store entered above. This is damage met
    // during the opening, as opposed to damage met while the client runs.
    const std::wstring replaced = m_storeRecovery->TakeReplacedAtOpen();
    if (!replaced.empty()) {
        LOG(WARNING) << "[CMainFrame]==>store files were found damaged and replaced";
        // Over the window, once it shows.
        OnUi([this, replaced] { ShowWinMessageBox(m_hWnd, L"提示", replaced.c_str(), L"确定", L"", 0); });
    }
    // Last, once the entries are complete and the damage from the opening has been collected.
    // StopServices ends the watching before it closes the stores.
    m_storeRecovery->Watch();
}

// The way from a signal's thread to the window's thread. Work may capture this, because the alive
// flag goes with it, but must copy any argument that the signal passed by reference. A standard
// exception is logged here so that it does not escape into the event loop.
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

// Only queues the message, so slots on other threads can call it; the handling follows on the
// window's thread. False means there is no window or the post failed.
bool CMainFrame::PostSelf(UINT msg, WPARAM w, LPARAM l) { return m_hWnd && win::PostMessage(m_hWnd, msg, w, l); }

void CMainFrame::ConnectSignals()
{
    const CoordinatorProxyPtr index = ZelkIceLib::GetSingleIndexCoordinatorPrx();
    const CoordinatorProxyPtr command = ZelkIceLib::GetSingleCommandCoordinatorPrx();
    // Both connections report success, error, loss and completion to the same slots, which tell
    // the steps apart by the coordinator's cookie. Each coordinator is remembered so that
    // DisconnectSignals reaches the very same objects.
    for (const CoordinatorProxyPtr& c : {index, command}) {
        ZelkIceLib::SignalNotify* s = c->GetSingalObserver();
        s->SignalSuccess.connect(this, &CMainFrame::OnSignalSuccess);
        s->SignalError.connect(this, &CMainFrame::OnSignalError);
        s->SignalDisconnect.connect(this, &CMainFrame::OnSignalDisconnect);
        s->SignalHandle.connect(this, &CMainFrame::OnSignalHandle);
        m_connected.push_back(c);
    }
    // Ping, push, device and corporation signals are taken from the command connection alone.
    ZelkIceLib::SignalNotify* s = command->GetSingalObserver();
    s->SignalPingTimout.connect(this, &CMainFrame::OnSignalPingTimout);
    s->SignalUpdateCorpInfo.connect(this, &CMainFrame::OnSignalUpdateCorpInfo);
    s->SignalSetCallback.connect(this, &CMainFrame::OnSignalSetCallback);
    s->SignalInvalidDevice.connect(this, &CMainFrame::OnSignalInvalidDevice);
    s->SignalDeviceState.connect(this, &CMainFrame::OnSignalDeviceState);

    Zelk::UserPresenceSignals& presence = Zelk::UserPresenceManager::GetInstance()->GetSignals();
    presence.SignalPresencesChanged.connect(this, &CMainFrame::OnSignalPresencesChanged);
    presence.SignalOnlineUser.connect(this, &CMainFrame::OnSignalOnlineCount);
    presence.SignalPcOffline.connect(this, &CMainFrame::OnSignalOwnPcOffline);
    Zelk::ZelkRosterPtr roster = Zelk::ZelkRoster::GetInstance();
    roster->SignalUserIconChanged.connect(this, &CMainFrame::OnSignalUserIconChanged);
    roster->SignalUserInfo.connect(this, &CMainFrame::OnSignalUserInfo);
    roster->SignalUserConfig.connect(this, &CMainFrame::OnSignalUserConfig);
    Zelk::DeviceSessionSignals::GetInstance().SignalKickedOff.connect(this, &CMainFrame::OnSignalKickedOff);
    Zelk::ZelkChatMsgHelperPtr chat = Zelk::ZelkChatMsgHelper::GetInstance();
    chat->SignalGetSessionList.connect(this, &CMainFrame::OnSignalReqSessionList);
    chat->SignalSessionList.connect(this, &CMainFrame::OnSignalReqSessionList2);
    m_helperSignalsConnected = true;
}

// Called by ExitClient, OnDestroy and the destructor, whichever comes first. A later call finds
// the list empty and the flag false and does nothing. A signal added to ConnectSignals needs its
// counterpart here, or its slot stays connected during the shutdown.
void CMainFrame::DisconnectSignals()
{
    for (const CoordinatorProxyPtr& c : m_connected) {
        ZelkIceLib::SignalNotify* s = c->GetSingalObserver();
        s->SignalSuccess.disconnect(this);
        s->SignalError.disconnect(this);
        s->SignalDisconnect.disconnect(this);
        s->SignalHandle.disconnect(this);
        // The index connection never had this signal and the four below connected; disconnecting
        // them there changes nothing.
        s->SignalPingTimout.disconnect(this);
        s->SignalUpdateCorpInfo.disconnect(this);
        s->SignalSetCallback.disconnect(this);
        s->SignalInvalidDevice.disconnect(this);
        s->SignalDeviceState.disconnect(this);
    }
    m_connected.clear();
    // After a cancelled login the helpers were never connected, and leaving here avoids asking for
    // their instances during the exit.
    if (!m_helperSignalsConnected)
        return;
    m_helperSignalsConnected = false;
    Zelk::UserPresenceSignals& presence = Zelk::UserPresenceManager::GetInstance()->GetSignals();
    presence.SignalPresencesChanged.disconnect(this);
    presence.SignalOnlineUser.disconnect(this);
    presence.SignalPcOffline.disconnect(this);
    Zelk::ZelkRosterPtr roster = Zelk::ZelkRoster::GetInstance();
    roster->SignalUserIconChanged.disconnect(this);
    roster->SignalUserInfo.disconnect(this);
    roster->SignalUserConfig.disconnect(this);
    Zelk::DeviceSessionSignals::GetInstance().SignalKickedOff.disconnect(this);
    Zelk::ZelkChatMsgHelperPtr chat = Zelk::ZelkChatMsgHelper::GetInstance();
    chat->SignalGetSessionList.disconnect(this);
    chat->SignalSessionList.disconnect(this);
}

void CMainFrame::InitMainView()
{
    if (QWidget* host = GetWidget())
        host->raise();
    if (m_shareData)
        win::CreateDirectories(m_shareData->GetUserIconCacheDir());
    Zelk::GetSystemConfigResponse config;
    // The configuration decides the order of the options, and the loop after it adds those not
    // named. With "workbench" and "session" configured the bar gets 3, 1 and then 2, because
    // AddModuleOption leaves 1 and 3 as they are on the second pass.
    if (Zelk::LoginUnities::GetInstance()->GetSystemConfig(config)) {
        for (const Zelk::CorpConfig& entry : config.configList) {
            if (entry.configName == "session") {
                AddModuleOption(1);
                LOG(INFO) << "Add OPTION_SESSION";
            } else if (entry.configName == "contacts") {
                AddModuleOption(2);
                LOG(INFO) << "Add OPTION_CONTACTS";
            } else if (entry.configName == "workbench") {
                AddModuleOption(3);
                LOG(INFO) << "Add OPTION_WORKBENCH";
            }
        }
    }
    for (int module : {1, 2, 3})
        AddModuleOption(module);
    if (auto* option = dynamic_cast<COptionUI*>(GetModuleOption(1))) {
        option->Selected(true, false);
        // Its bar entry is marked as a choice by the user would mark it.
        TNotifyUI selected;
        // The notification is filled in and passed to OnSelectChanged by hand, so the page and the
        // bar change right here, before the rest of this method goes on.
        selected.sType = DUI_MSGTYPE_SELECTCHANGED;
        selected.pSender = option;
        OnSelectChanged(selected);
    }
    m_sessionOption = FindControl(L"opt_session");
    if (m_sessionOption)
        m_sessionOption->Activate();
    if (const auto& hotKeys = GetMainFrameParts().hotKeys) {
        // Registered for this window's handle; the destructor unregisters the same two keys.
        hotKeys->Register(m_hWnd, kHotKeyShowHide, m_reportHotKeyFailures);
        hotKeys->Register(m_hWnd, kHotKeyScreenShot, m_reportHotKeyFailures);
    }
    ShowOwnName();
    SetTimer(m_hWnd, kTimerLoadSessions, kLoadSessionsDelayMs);
}

// The tray object already exists since InitAfterLogin; only its icon is added now. A missing
// profile or tray is skipped.
void CMainFrame::ShowOwnPictureAndTray()
{
    if (const auto& profile = GetMainFrameParts().profile)
        profile->LoadOwnAvatar(GetPaintManager());
    if (m_tray)
        m_tray->AddIcon(m_hWnd);
}

// Used at the start and again after each reconnect, because LostConnection stops these timers and
// heartbeats through KillTimeTask. What is started here as a repeating task needs its stop there.
void CMainFrame::StartTimers()
{
    Zelk::LoginUnities::GetInstance()->ReqUserConfig();
    if (const auto& services = GetMainFrameParts().services)
        services->ReqStateChangedUsers();
    SetTimer(m_hWnd, kTimerDepartments, kDepartmentsDelayMs);
    SetTimer(m_hWnd, kTimerAppCategories, kAppCategoriesDelayMs);
    SetTimer(m_hWnd, kTimerContacts, kContactsDelayMs);
    SetTimer(m_hWnd, kTimerOnlineCount, kOnlineCountPeriodMs);
    // The counts are shown from the start, not only after the first period.
    PostSelf(UM_REQ_ONLINE_COUNT);
    ZelkIceLib::GetSingleCommandCoordinatorPrx()->StartKeepHeartAlive(
        Zelk::LoginUnities::GetInstance()->GetDeviceRegId());
    Zelk::KeepHeartHelper::GetInstance()->startCallbackHeart();
}

// Stores the text as UTF-8 in the automatic or the quick reply list, as autoReply says. m_configDB
// must not be null; InitDefaultReplies checks it once for all its calls.
void CMainFrame::AddReplyMessage(int keyIndex, const std::wstring& text, bool selected, bool autoReply)
{
    Quarn::ReplyMessage reply;
    reply.key_index = keyIndex;
    reply.msg_value = Zelk::WideToUtf8(text);
    reply.selected = selected;
    if (autoReply)
        m_configDB->AddAutoReplyMessage(reply);
    else
        m_configDB->AddFasterReplyMessage(reply);
}

void CMainFrame::InitDefaultReplies()
{
    if (!m_configDB)
        return;
    // Once the user has had the setting at all, the lists are the user's.
    bool found = false;
    m_configDB->GetBoolValue("AuotReply", found);
    if (found)
        return;
    // Each list is filled only when it is empty, and the two are judged separately: existing
    // automatic replies stay untouched while an empty quick list still gets its five entries. The
    // first entry of each list is the selected one.
    if (m_configDB->GetAutoReplyMessageCount() == 0) {
        AddReplyMessage(1, L"您好，我现在有事不在，一会再和您联系。", true, true);
        AddReplyMessage(2, L"工作中，请勿打扰。", false, true);
    }
    if (m_configDB->GetFasterReplyMessageCount() != 0)
        return;
    AddReplyMessage(1, L"好的，我会尽快给您答复。", true, false);
    AddReplyMessage(2, L"现在比较忙，回头我找你。", false, false);
    AddReplyMessage(3, L"正在开会，回头我联系您", false, false);
    AddReplyMessage(4, L"好的，谢谢", false, false);
    AddReplyMessage(5, L"ok，感谢您的辛勤工作", false, false);
}

// The lid switch has no further effect and has no counterpart here; the
// registration is what brings the resume from sleep (WM_POWERBROADCAST).
void CMainFrame::RegisterPowerNotify()
{
    // A held registration is kept, so calling this twice does not register twice.
    if (!m_powerNotify)
        m_powerNotify = win::RegisterPowerNotification(m_hWnd);
}

// The handle is cleared so that RegisterPowerNotify could register again. OnFinalMessage calls
// this as the window ends.
void CMainFrame::UnregisterPowerNotify()
{
    win::UnregisterPowerNotification(m_powerNotify);
    m_powerNotify = nullptr;
}

// ---- module options, corporation switches, own presence ---------------------------------

bool CMainFrame::AddModuleOption(int module)
{
    // False means the option could not be added: no tool bar in the skin, or a number outside 1 to
    // 3. An option that is already there counts as success.
    if (!m_toolBar)
        return false;
    struct Module {
        const wchar_t* name;
        const wchar_t* image;
        const wchar_t* text;
    };
    // The order is fixed by the module numbers: module n is entry n - 1, so module 2 takes
    // kModules[1], opt_contacts. The names are also what FindControl looks for later.
    static const Module kModules[] = {
        {L"opt_session", L"file='main/image/main_msg_normal.png' dest='14,5,40,31'", L"消息"},
        {L"opt_contacts", L"file='main/image/main_contacts_normal.png' dest='14,5,40,31'", L"通讯录"},
        {L"opt_workbench", L"file='main/image/main_workbench_normal.png' dest='14,5,40,31'", L"工作台"},
    };
    // The range check has to stay ahead of the array access below. A fourth module needs this
    // limit raised together with the table and the loop in InitMainView.
    if (module < 1 || module > 3)
        return false;
    // A cached configuration may name a module that is added anyway: it
    // stays one option.
    if (m_moduleOptions.count(module))
        return true;
    const Module& m = kModules[module - 1];
    auto* layout = new CHorizontalLayoutUI;
    layout->SetName(L"HLayoutOptionParent");
    layout->SetInset(MakeRect(1, 7, 1, 0));
    layout->SetFixedHeight(50);
    auto* option = new COptionNumUI;
    option->SetName(m.name);
    option->SetNormalImage(m.image);
    option->SetSelectedImage(m.image);
    option->SetToolTip(m.text);
    option->SetText(m.text);
    option->SetFont(7);
    option->SetTextColor(0xFFFFFFFF);
    option->SetGroup(L"app_group");
    option->SetTextPadding(MakeRect(45, 0, 0, 8));
    SetLabelTextAlign(option, L"left");
    // The session option starts out as the chosen one of the group; InitMainView then brings the
    // page into line with it.
    if (module == 1)
        option->Selected(true, false);
    m_toolBar->Add(layout);
    layout->Add(option);
    // The map only points at the option; the tool bar's tree owns it.
    m_moduleOptions[module] = option;
    return true;
}

// Null for a module that was not added. The dynamic_cast in InitMainView passes that null on, so
// the caller needs a single test.
CControlUI* CMainFrame::GetModuleOption(int module) const
{
    auto it = m_moduleOptions.find(module);
    return it == m_moduleOptions.end() ? nullptr : it->second;
}

void CMainFrame::ClearBarBackgrounds()
{
    // Goes over the direct items of each bar. For a module that is the surrounding
    // HLayoutOptionParent, not the option inside it, so a highlight has to be set on that layout
    // to be cleared here.
    for (CContainerUI* bar : {m_toolBar, m_inlinePageBar}) {
        if (!bar)
            continue;
        for (int i = 0; i < bar->GetCount(); ++i)
            bar->GetItemAt(i)->SetBkColor(0);
    }
}

// Applied when the controls are found and again when new corporation data has arrived, so it has
// to set both the shown and the hidden state each time.
void CMainFrame::ApplyCorpSwitches()
{
    Zelk::LoginUnitiesPtr context = Zelk::LoginUnities::GetInstance();
    if (CControlUI* online = FindControl(L"hlayout_online_count")) {
        int show = 1;
        // Shown unless the corporation switched it off: only a setting that exists and equals 0
        // hides it. A missing setting keeps it visible.
        online->SetVisible(!(context->GetConfigInt("zelk_config_show_online", show) && show == 0));
    }
    if (CControlUI* bind = FindControl(L"hl_qr_device_bind")) {
        std::string mode;
        // The other way round: hidden unless the setting exists and is exactly "1".
        bind->SetVisible(context->GetConfigString("zelk_config_device_bind_mode", mode) && mode == "1");
    }
}

void CMainFrame::ShowOwnName()
{
    CControlUI* label = FindControl(L"lab_myname");
    if (!label)
        return;
    Zelk::LoginUnitiesPtr context = Zelk::LoginUnities::GetInstance();
    Quarn::PersonInfo person;
    std::wstring name;
    // A person record without a name counts as none, and the login account stands in for it.
    // OnSignalUserInfo calls this again when the own record arrives.
    if (Zelk::ZelkRoster::GetInstance()->GetPerson(context->GetUserId(), person) && !person.name.empty())
        name = Zelk::Utf8ToWide(person.name);
    else
        name = Zelk::Utf8ToWide(context->GetLoginAccount());
    label->SetText(name);
    label->SetToolTip(name);
}

void CMainFrame::SetUserStatue()
{
    const int ownId = Zelk::LoginUnities::GetInstance()->GetUserId();
    int pcStatus = 3, moStatus = 3;
    // Without a known presence the user counts as offline. Both values are set again because the
    // failed call may have written to them.
    if (!Zelk::UserPresenceManager::GetInstance()->GetUserPresence(ownId, pcStatus, moStatus)) {
        pcStatus = 3;
        moStatus = 3;
    }
    LOG(INFO) << "SetUserStatue==>(pcStatus = Zelk::Offline) is " << (pcStatus == 3)
              << "(moStatus = Zelk::Offline) is " << (moStatus == 3);
    // Needs a button; another control type, or none, leaves the status picture alone. The normal
    // image is emptied so that it does not cover the background picture just set.
    if (auto* status = dynamic_cast<CButtonUI*>(m_userStatus)) {
        status->SetBkImage(StatusImage(pcStatus));
        status->SetNormalImage(L"");
        status->SetText(StatusText(pcStatus));
    }
    // The offline bars of the session and contact pages are visible in state 3 only; away and busy
    // do not show them.
    for (const wchar_t* name : {L"session_offline", L"contact_offline"}) {
        if (CControlUI* bar = FindControl(name))
            bar->SetVisible(pcStatus == 3);
    }
    if (m_tray)
        m_tray->SetStatusIcon(pcStatus);
}

// ---- slots of the sign-in layer and the helpers -------------------------------------------

void CMainFrame::OnSignalKickedOff(const bool&)
{
    LOG(INFO) << "[CMainFrame::OnSignalKickedOff]==>帐号在其他地方登录";
    // The slot only posts; the exit that follows belongs on the window's thread.
    PostSelf(UM_KICKED_OFF);
}

void CMainFrame::OnSignalOwnPcOffline(const int&) { PostSelf(UM_PC_OFFLINE); }

void CMainFrame::OnSignalPresencesChanged(const std::vector<int>& userIds)
{
    // Only the own state shows here; an answer for a department names
    // thousands, looked through once.
    const int own = Zelk::LoginUnities::GetInstance()->GetUserId();
    if (std::find(userIds.begin(), userIds.end(), own) == userIds.end())
        return;
    OnUi([this] { SetUserStatue(); });
}

void CMainFrame::OnSignalOnlineCount(const int& pc, const int& mobile)
{
    // The references are valid only during the signal, so the numbers are copied before the work
    // is queued.
    const int pcCount = pc, mobileCount = mobile;
    OnUi([this, pcCount, mobileCount] {
        // An answer that arrives after the connection was lost is stale.
        if (m_offline || m_setOffline)
            return;
        if (m_pcOnlineCount)
            m_pcOnlineCount->SetText(std::to_wstring(pcCount) + L"人");
        if (m_mobileOnlineCount)
            m_mobileOnlineCount->SetText(std::to_wstring(mobileCount) + L"人");
    });
}

// Empties the labels when the connection is lost, so that old numbers do not pass for current
// ones. Labels the skin lacks are skipped.
void CMainFrame::ClearOnlineCounts()
{
    for (CControlUI* label : {m_pcOnlineCount, m_mobileOnlineCount})
        if (label)
            label->SetText(L"");
}

void CMainFrame::OnSignalUserInfo(const Ice::LocalObjectPtr& object)
{
    // Only the roster's own requests concern the window.
    const Zelk::RosterCookiePtr cookie = Zelk::RosterCookiePtr::dynamicCast(object);
    if (!cookie)
        return;
    // On the answer's thread: an answer that changes nothing the window
    // shows (the persons of a department's page) is not handed over.
    const std::shared_ptr<IMainOwnProfile>& profile = GetMainFrameParts().profile;
    // Passes on the user's own record and whatever the profile says it is waiting for.
    // ConcernsUserInfo runs on the answer's thread here, not on the window's, and has to allow for
    // that.
    if (cookie->id != Zelk::LoginUnities::GetInstance()->GetUserId() &&
        !(profile && profile->ConcernsUserInfo(*cookie)))
        return;
    // A copy of the record, not the answer's object, crosses to the window.
    auto copy = std::make_shared<Zelk::RosterCookie>();
    // Copied field by field: a field added to RosterCookie reaches the profile only when it is
    // copied here as well.
    copy->id = cookie->id;
    copy->text = cookie->text;
    copy->ids = cookie->ids;
    copy->kind = cookie->kind;
    copy->count = cookie->count;
    copy->offset = cookie->offset;
    copy->person = cookie->person;
    copy->personIcon = cookie->personIcon;
    OnUi([this, copy] {
        // The own name is refreshed for the own record alone; the profile gets every record that
        // was let through.
        if (copy->id == Zelk::LoginUnities::GetInstance()->GetUserId())
            ShowOwnName();
        if (const auto& profile = GetMainFrameParts().profile)
            profile->OnUserInfo(GetPaintManager(), *copy);
    });
}

void CMainFrame::OnSignalReqSessionList(const Zelk::GetSessionListResponse& response)
{
    // The answer is copied whole, since the reference ends with the signal. The work captures no
    // window, only the copy.
    const Zelk::GetSessionListResponse copy = response;
    OnUi([copy] {
        if (const auto& notices = GetMainFrameParts().notices)
            notices->OnSessionList(copy);
    });
}

void CMainFrame::OnSignalReqSessionList2(const Zelk::SessionListReqUI& request,
                                         const Zelk::GetSessionListResponse2& response)
{
    // Request and answer travel together, so the receiver can tell which request the list belongs
    // to.
    const Zelk::SessionListReqUI requestCopy = request;
    const Zelk::GetSessionListResponse2 responseCopy = response;
    OnUi([requestCopy, responseCopy] {
        if (const auto& notices = GetMainFrameParts().notices)
            notices->OnSessionList2(requestCopy, responseCopy);
    });
}

void CMainFrame::OnSignalUserIconChanged(int userId, bool changed)
{
    // The profile is looked up when the work runs, not when the signal comes.
    OnUi([this, userId, changed] {
        if (const auto& profile = GetMainFrameParts().profile)
            profile->OnUserIconChanged(GetPaintManager(), userId, changed);
    });
}

void CMainFrame::OnSignalUserConfig()
{
    OnUi([this] {
        if (const auto& profile = GetMainFrameParts().profile)
            profile->OnUserConfig(GetPaintManager());
    });
}

// ---- connection events ------------------------------------------------------------------
//
// Every handler runs on the user-interface thread (the slots hand over), so
// the flags and the retry count need no lock. The window's own closing of a
// connection is quiet: only the coordinators' reports of a loss count.

void CMainFrame::CloseConnections()
{
    ZelkIceLib::GetSingleIndexCoordinatorPrx()->Close(false);
    ZelkIceLib::GetSingleCommandCoordinatorPrx()->Close(false);
}

// Starts one reconnect round: mark the client offline, close both connections, stop the periodic
// work and set the reconnect timer. The coordinator passed in is not used, because a loss on
// either connection restarts both.
void CMainFrame::LostConnection(const CoordinatorProxyPtr&)
{
    LOG(INFO) << "进入重连阶段OnSignalPingTimout, s_setoffline:" << m_setOffline << ", s_offline:" << m_offline;
    // Offline by the user's choice: the end of a connection he gave up on is
    // no loss to repair.
    if (m_setOffline) {
        m_reconnecting = false;
        CloseConnections();
        return;
    }
    // One round at a time: the index and the command connection may both report the same loss. A
    // caller whose own step has failed must clear m_reconnecting first, or its report ends here.
    if (m_reconnecting) {
        LOG(INFO) << "已经正在连接中...";
        return;
    }
    Zelk::LoginUnitiesPtr context = Zelk::LoginUnities::GetInstance();
    Zelk::UserPresenceManagerPtr presence = Zelk::UserPresenceManager::GetInstance();
    if (!m_offline) {
        // Done at the first loss only. The device's presence goes to 3, offline, but nobody is
        // told yet.
        m_offline = true;
        ClearOnlineCounts();
        LOG(INFO) << "[OnSignalPingTimout]==>" << "收到掉线了~";
        presence->UpdatePresence(context->GetUserId(), context->GetDeviceRegId(), 0, 0, 3);
    }
    // A loss the first reconnect repairs is never shown; the second report
    // in a row shows the offline state, later ones do not show it again.
    if (m_retryCount <= 2) {
        // Counted from 0, the first report gives 1 and stays silent, the second gives 2 and tells
        // the window, the third gives 3. After that the count stands still until OnReconnected
        // sets it back to 0.
        ++m_retryCount;
        if (m_retryCount == 2 && m_offline) {
            LOG(INFO) << "[OnSignalPingTimout]==>" << "retry:" << m_retryCount << ",通知UI掉线了~";
            presence->GetSignals().TellPresenceChanged({context->GetUserId()});
        }
    }
    CloseConnections();
    // Must come before SetTimer below, because it also stops kTimerReconnect.
    KillTimeTask();
    m_reconnecting = true;
    SetTimer(m_hWnd, kTimerReconnect, kReconnectDelayMs);
}

void CMainFrame::RetryReconnect(const CoordinatorProxyPtr& coordinator, const char* why)
{
    // The reconnect in progress cannot go on and no coordinator signal will
    // follow: without this the client would wait for ever with the flag set.
    LOG(ERROR) << "[reconnect]==>" << why << ", trying again in " << kReconnectDelayMs << " ms";
    // Cleared first, as LostConnection would otherwise take this for a second report of a round in
    // progress and return.
    m_reconnecting = false;
    LostConnection(coordinator);
}

void CMainFrame::StartReconnect()
{
    LOG(INFO) << "UM_RECONNECT_SERVER:enter reconnect server...";
    // Flashes until OnReconnected stops it; further attempts in between leave it going.
    if (m_tray)
        m_tray->StartReconnectFlash();
    // True only says that the connection attempt has begun. Its outcome comes later as a signal:
    // OnSignalSuccess carries on, OnSignalError or OnSignalDisconnect starts over.
    const bool started = Zelk::GetLoginChain().ConnectCommand();
    LOG(INFO) << "UM_RECONNECT_SERVER:begin_AsynLogin ret:" << (started ? "ok" : "failed");
    if (!started)
        RetryReconnect(ZelkIceLib::GetSingleCommandCoordinatorPrx(), "the command connection did not start");
    LOG(INFO) << "UM_RECONNECT_SERVER:leave reconnect server.";
}

void CMainFrame::OnSignalPingTimout(const CoordinatorProxyPtr& coordinator)
{
    // The coordinator's pointer is captured by value and keeps the object alive until the work
    // runs.
    OnUi([this, coordinator] { LostConnection(coordinator); });
}

bool CMainFrame::ReconnectAbandoned(const CoordinatorProxyPtr& coordinator)
{
    // True tells the calling step to stop at once. The steps of the reconnect ask this first,
    // because the user may have gone offline while their signal was on its way.
    if (!m_setOffline)
        return false;
    // A step of a reconnect that was under way when the user chose to go
    // offline: it goes no further and nothing of it shows.
    LOG(INFO) << "[reconnect]==>the user went offline meanwhile, the reconnect ends here";
    m_reconnecting = false;
    coordinator->Close(false);
    return true;
}

void CMainFrame::OnSignalSuccess(const CoordinatorProxyPtr& coordinator)
{
    OnUi([this, coordinator] {
        if (ReconnectAbandoned(coordinator))
            return;
        // Captures by reference, which holds because it is called only inside this piece of work.
        // Each failure ends in a new timed attempt.
        auto fail = [&](const std::string& text) {
            LOG(ERROR) << "[reconnect]==>" << text;
            RetryReconnect(coordinator, "the connection's next step could not start");
        };
        try {
            const Zelk::LoginLocalCookiePtr cookie = CookieOf(coordinator);
            if (!cookie)
                return fail("can not find cookie");
            LOG(INFO) << "==>OnSignalSuccess: [cookieType=" << cookie->type << "]";
            // The cookie's type says what the connection was opened for. Type 3 registers the push
            // servant and then logs in, type 4 fetches the corporation data, and type 5 first asks
            // whether the server still knows this device.
            switch (cookie->type) {
            case 3:
                if (!Zelk::GetLoginChain().SetCallback(coordinator, m_hWnd))
                    RetryReconnect(coordinator, "the push servant could not be registered");
                break;
            case 4: Zelk::GetLoginChain().ReqCorpInfo(coordinator, 4); break;
            case 5:
                if (!Zelk::GetLoginChain().ReqGetDeviceState(coordinator))
                    RetryReconnect(coordinator, "the device check could not be sent");
                break;
            default: fail("unknown cookie type"); break;
            }
        } catch (const std::exception& e) {
            fail(e.what());
        }
    });
}

void CMainFrame::OnSignalDeviceState(const CoordinatorProxyPtr& coordinator, bool valid)
{
    OnUi([this, coordinator, valid] {
        LOG(INFO) << "OnSignalDeviceState: " << valid;
        if (ReconnectAbandoned(coordinator))
            return;
        // Kept by the server: only the push servant; otherwise log in again.
        coordinator->setCookie(valid ? new Zelk::LoginLocalCookie(5, 2) : new Zelk::LoginLocalCookie(3, 2));
        if (!Zelk::GetLoginChain().SetCallback(coordinator, m_hWnd))
            RetryReconnect(coordinator, "the push servant could not be registered");
    });
}

void CMainFrame::OnSignalSetCallback(const CoordinatorProxyPtr& coordinator)
{
    OnUi([this, coordinator] {
        if (ReconnectAbandoned(coordinator))
            return;
        try {
            const Zelk::LoginLocalCookiePtr cookie = CookieOf(coordinator);
            if (!cookie)
                return;
            // Type 3 still needs the login, whose answer leads to OnSignalHandle. Other types than
            // 3 and 5 need nothing here.
            if (cookie->type == 3) {
                if (!Zelk::GetLoginChain().Reconnect(coordinator))
                    RetryReconnect(coordinator, "the login could not be sent");
            } else if (cookie->type == 5) {
                // The server kept the session, so no login is sent and no answer to one will come.
                // The completion signal is raised by hand to reach OnSignalHandle as after a
                // login.
                coordinator->GetSingalObserver()->SignalHandle(coordinator);
            }
        } catch (const std::exception& e) {
            LOG(ERROR) << "OnSignalSetCallback: exception:" << e.what();
        }
    });
}

// Undoes what LostConnection did: the flash, the offline presence, the stopped timers, the flags
// and the retry count.
void CMainFrame::OnReconnected(const CoordinatorProxyPtr& coordinator)
{
    LOG(INFO) << "重连成功ok!，开始同步会话列表等~~, s_setoffline:" << m_setOffline << ", s_offline:" << m_offline;
    if (m_tray)
        m_tray->StopReconnectFlash();
    Zelk::LoginUnitiesPtr context = Zelk::LoginUnities::GetInstance();
    Zelk::UserPresenceManagerPtr presence = Zelk::UserPresenceManager::GetInstance();
    // The device is set online (state 0) first and the status the user had chosen is applied after
    // it. Listeners are told only then, so they read the final state.
    presence->UpdatePresence(context->GetUserId(), context->GetDeviceRegId(), 0, 0, 0);
    ChangeOwnStatus(m_ownStatus);
    presence->GetSignals().TellPresenceChanged({context->GetUserId()});
    // What changed while the client was away comes with the session list;
    // the list's owner asks from its own stored time stamp.
    if (m_sessionManager) {
        if (const auto& notices = GetMainFrameParts().notices)
            notices->GetSessionList();
    }
    // This also asks for the online counts. OnSignalOnlineCount drops answers while m_offline is
    // set, but it queues them to this thread, so they are looked at after the flags below are
    // reset.
    StartTimers();
    context->CheckVersion(coordinator, true, true);
    m_offline = false;
    m_retryCount = 0;
    m_setOffline = false;
}

void CMainFrame::OnSignalHandle(const CoordinatorProxyPtr& coordinator)
{
    OnUi([this, coordinator] {
        // The step is over either way. Cleared before the calls to LostConnection below, which
        // would ignore them otherwise.
        m_reconnecting = false;
        if (ReconnectAbandoned(coordinator))
            return;
        try {
            const Zelk::LoginLocalCookiePtr cookie = CookieOf(coordinator);
            if (!cookie) {
                LOG(ERROR) << "[OnSignalHandle]==>" << "客户端系统内部错误";
                LostConnection(coordinator);
            } else if (cookie->type == 4) {
                // The new corporation data is stored: connect again with it.
                LostConnection(coordinator);
                ApplyCorpSwitches();
                coordinator->Close(false);
            } else if (cookie->type == 3 || cookie->type == 5) {
                OnReconnected(coordinator);
            }
        } catch (const std::exception& e) {
            LOG(ERROR) << "[OnSignalHandle]==>" << e.what();
            LostConnection(coordinator);
        }
    });
}

void CMainFrame::OnSignalError(const CoordinatorProxyPtr& coordinator, const Zelk::CZelkError& error)
{
    OnUi([this, coordinator, error] {
        // Cleared first, so that an error not listed below can start the next round through
        // LostConnection.
        m_reconnecting = false;
        coordinator->Close(false);
        std::wstring text;
        const int code = error.code;
        // The codes handled from here on cannot be cured by trying again: each sets a text, and
        // the client exits after showing it. Any other code goes to the last branch and is
        // retried.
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
            // The default when the corporation has no such setting.
            int minutes = 10;
            Zelk::LoginUnities::GetInstance()->GetConfigInt("zelk_config_user_lock_time", minutes);
            // A time below one minute is shown as 10: a setting of 0 gives 10, a setting of 30
            // gives 30.
            text = Zelk::FormatWString(L"密码错误次数过多，请%d分钟后重试或者联系管理员！", minutes < 1 ? 10 : minutes);
        } else {
            LOG(INFO) << "==>OnSignalError: [error.code=" << code << "]";
            LostConnection(coordinator);
            return;
        }
        // The answer is not looked at; both buttons lead to the exit.
        ShowWinMessageBox(m_hWnd, L"提示", text.c_str(), L"确定", L"取消", 0);
        ExitClient(4);
    });
}

// An ended connection also ends the step that was using it, so the flag is cleared before the loss
// is reported.
void CMainFrame::OnSignalDisconnect(const CoordinatorProxyPtr& coordinator)
{
    OnUi([this, coordinator] {
        m_reconnecting = false;
        coordinator->Close(false);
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
        // The stored server, port and logo are emptied and the login context forgets its server
        // too, all before the exit, so the next start does not return to the server that refused
        // the device.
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
        Ice::getProcessLogger()->trace("connect", "[CMainFrame::OnSignalUpdateCorpInfo]==>企业信息变更,开始重新拉取...");
        // Without shared data the address is empty and the port 0.
        const std::string address = m_shareData ? Zelk::WideToAnsi(m_shareData->GetServerAddress()) : std::string();
        const int port = m_shareData ? m_shareData->GetServerPort() : 0;
        // The 4 is the cookie type that OnSignalSuccess meets when the index connection stands: it
        // fetches the data, and OnSignalHandle then reconnects with it. An attempt that cannot
        // even start counts as a loss.
        if (!Zelk::GetLoginChain().ConnectIndexRouter(address, port, true, 4, 2))
            LostConnection(coordinator);
    });
}

// ---- exit -------------------------------------------------------------------------------

void CMainFrame::KillTimeTask()
{
    LOG(INFO) << "CMainFrame:enter KillTimeTask.";
    // Stops the timers of StartTimers and a waiting reconnect. Both heartbeats below stop too,
    // since they make no sense without a connection; StartTimers brings them back.
    for (UINT_PTR id : {kTimerOnlineCount, kTimerReconnect, kTimerDepartments, kTimerContacts, kTimerAppCategories})
        KillTimer(m_hWnd, id);
    ZelkIceLib::GetSingleCommandCoordinatorPrx()->StopKeppHeartAlive();
    Zelk::KeepHeartHelper::GetInstance()->stopCallbackHeart();
    LOG(INFO) << "CMainFrame:leave KillTimeTask.";
}

void CMainFrame::StopServices()
{
    // ExitClient and OnDestroy both come here; the flag lets only the first call do the work.
    if (!m_servicesRunning)
        return;
    // Cleared before anything is stopped, so that first-paint work still queued does not create
    // the face window or the tray icon again.
    m_servicesRunning = false;
    // The stores close below: damage they meet now is for the next start.
    if (m_storeRecovery)
        m_storeRecovery->Unwatch();
    const auto& services = GetMainFrameParts().services;
    if (services)
        services->DeleteFaceFrame();
    // From here down to the presence and device managers the users of the stores stop. They have
    // to be finished before the stores are closed below.
    if (m_sessionManager)
        m_sessionManager->Stop();
    ZelkIceLib::GetSingleCommandCoordinatorPrx()->StopKeppHeartAlive();
    Zelk::KeepHeartHelper::GetInstance()->Destroy();
    Zelk::ZelkTimeoutQueque::GetInstance()->Stop();
    if (services)
        services->StopTransfers();
    Zelk::UserPresenceManager::GetInstance()->StopRefreshThread();
    Zelk::UserDeviceManager::GetInstance()->Stop();
    // The group, roster and message stores close only now, with their users stopped. The
    // application catalogue ends in between.
    Zelk::ZelkGroup::GetInstance()->CloseDB();
    Zelk::ZelkRoster::GetInstance()->CloseDB();
    if (services)
        services->StopAppCatalogue();
    Zelk::ZelkChatMsgHelper::GetInstance()->CloseDB();
    // With the tray object goes its icon; the contact views are stopped but destroyed only in the
    // destructor.
    m_tray.reset();
    if (m_contactViews)
        m_contactViews->Stop();
}

// The one ordered way out. Mode 1 is used here for message stores that cannot be used, 2 for a
// refused device and 4 for reconnect errors that need a new login. The mode is handed to the login
// context before anything is stopped.
void CMainFrame::ExitClient(int mode)
{
    // Message boxes and queued work can lead here a second time; only the first call and its mode
    // count.
    if (m_exiting)
        return;
    m_exiting = true;
    KillTimeTask();
    Zelk::LoginUnitiesPtr context = Zelk::LoginUnities::GetInstance();
    context->SetExitMode(mode);
    // Mode 3 forgets the saved password and sends no logout from here; the other modes log out.
    if (mode == 3)
        context->ClearSavedPassword();
    else
        Zelk::GetLoginChain().Logout();
    // Hidden first, since stopping the services may take a while.
    ShowWindow(false);
    // Before the services stop, so that no slot is called while the objects behind it are going
    // away.
    DisconnectSignals();
    if (m_loggedIn)
        StopServices();
    // Leads on to OnDestroy, where the repeated clean-up calls find nothing left to do.
    Close(IDOK);
}

LRESULT CMainFrame::OnDestroy(UINT msg, WPARAM w, LPARAM l, bool& bHandled)
{
    // A window closed without the exit routine still leaves nothing running.
    DisconnectSignals();
    StopServices();
    DeleteFaceFrame();
    // Its reader must not outlive the message store closed below.
    CloseHistoryWindow();
    // Closed here and not in StopServices, so it can still be used while the services are
    // stopping.
    if (m_configDB)
        m_configDB->CloseDB();
    // Before a login this store was not opened by the window and is left alone.
    if (m_immsgDB && m_loggedIn)
        m_immsgDB->CloseDB();
    // Ends the message loop, and with it the program's run.
    win::PostQuitMessage(0);
    return WindowImplBase::OnDestroy(msg, w, l, bHandled);
}

void CMainFrame::OnFinalMessage(HWND hWnd)
{
    UnregisterPowerNotify();
    // Stop may already have been called by StopServices; this covers a window whose services never
    // ran.
    if (m_contactViews)
        m_contactViews->Stop();
    // Clears the global only if it is this window's handle, so a window that ended before its
    // start-up was complete does not wipe out another one's.
    if (g_mainHwnd == hWnd)
        g_mainHwnd = nullptr;
    WindowImplBase::OnFinalMessage(hWnd);
}

} // namespace DuiLib
