// The main window's private messages, timers, hot keys, notifications and
// window commands.
#include "main/MainFrame.h"

#include "ZelkUIChatMsg.h"
#include "ZelkUIRoster.h"
#include "common/StringHelper.h"
#include "login/EditPasswordWnd.h"
#include "login/LoginChain.h"
#include "login/LoginCookie.h"
#include "login/UserPresenceManager.h"
#include "main/CoverWnd.h"
#include "main/CustomControls.h"
#include "main/WinMessageBox.h"
#include "main/session_label/SessionManager.h"

#include <Shotlet/Shotlet.h>

#include <Ice/Initialize.h>
#include <Ice/Logger.h>
#include <glog/logging.h>

#include <QWidget>


namespace DuiLib {

namespace {

// The name must go on past the prefix, so what is left after cutting it is not empty:
// "InlinePage_mail" passes and leaves "mail", while a bare "InlinePage_" fails. Callers that also
// want the bare name have to test for it themselves, as Notify does.
bool StartsWithLonger(const std::wstring& name, const std::wstring& prefix)
{
    return name.size() > prefix.size() && name.compare(0, prefix.size(), prefix) == 0;
}

// The seven caption button pairs of the pages; which of each pair shows
// follows the window's maximized state.
const wchar_t* const kMaxButtons[] = {L"btn_session_welcome_max", L"btn_session_max",      L"btn_work_max",
                                      L"btn_contacts_welcome_max", L"btn_info_welcome_max", L"btn_workspace_max",
                                      L"btn_read_max"};
// Must have as many entries as kMaxButtons: IsOneOf takes an array of exactly seven, so a pair
// added here or there means changing that bound too. The order does not matter to the code, which
// only walks each table or searches it.
const wchar_t* const kRestoreButtons[] = {
    L"btn_session_welcome_restore", L"btn_session_restore",      L"btn_work_restore", L"btn_contacts_welcome_restore",
    L"btn_info_welcome_restore",    L"btn_workspace_restore", L"btn_read_restore"};

bool IsOneOf(const std::wstring& name, const wchar_t* const (&names)[7])
{
    for (const wchar_t* n : names)
        if (name == n)
            return true;
    return false;
}

} // namespace

// ---- private messages ----------------------------------------------------------------------

LRESULT CMainFrame::HandleCustomMessage(UINT msg, WPARAM w, LPARAM l, bool& bHandled)
{
    // Taken as handled from the start; the paths that leave the message to the base class set this
    // back to false before they call it.
    bHandled = true;
    // Both are cut down to int. Cases whose parameters carry a pointer, or are handed on to
    // another window, must use w and l themselves.
    const int type = static_cast<int>(w);
    const int key = static_cast<int>(l);
    // This message's number is a run-time value and cannot be a case label. Zero means there is
    // none, and without that test message number 0 would match.
    if (m_taskbarCreated != 0 && msg == m_taskbarCreated) {
        if (m_tray)
            m_tray->AddIcon(m_hWnd);
        bHandled = false;
        return WindowImplBase::HandleCustomMessage(msg, w, l, bHandled);
    }
    switch (msg) {
    case UM_LOAD_SESSION_LIST: {
        const auto& notices = GetMainFrameParts().notices;
        // The locally stored sessions go in first, then the list is requested. Without a message
        // store an empty list is loaded and the request is still made.
        if (notices) {
            notices->LoadSessionList(m_immsgDB ? m_immsgDB->GetSessionList(0, 100) : Quarn::SessionInfoList());
            notices->GetSessionList();
        }
        return 0;
    }
    case UM_REFRESH_TRAY_SESSION:
        if (const auto& notices = GetMainFrameParts().notices)
            notices->OnNewMessage(type, key);
        return 0;
    case UM_OPEN_SESSION:
        // An open search is closed even when the session asked for is refused by the test that
        // follows. That test reads the unsigned w, not type: a type of -1 arrives as a huge value
        // and is turned away, 256 passes, and a key of 0 or less is refused.
        CloseSessionSearch();
        // Session types are small numbers; the own-device session is 256.
        if (w <= 0xFFFF && key > 0) {
            LOG(INFO) << "==>UM_OPEN_SESSION:" << "[nSessionType=" << type << "]" << "[nSessionKey=" << key << "]";
            if (const auto& notices = GetMainFrameParts().notices)
                notices->OpenSession(type, key);
        }
        return 0;
    case UM_REREG_SCREENSHOT_HOTKEY:
    case UM_REREG_SHOWHIDE_HOTKEY: {
        // One path serves both keys, told apart by the id. The old registration is dropped before
        // the key is registered again under the same id.
        const int id = msg == UM_REREG_SCREENSHOT_HOTKEY ? kHotKeyScreenShot : kHotKeyShowHide;
        m_reportHotKeyFailures = true;
        if (const auto& hotKeys = GetMainFrameParts().hotKeys) {
            hotKeys->Unregister(m_hWnd, id);
            hotKeys->Register(m_hWnd, id, m_reportHotKeyFailures);
        }
        return 0;
    }
    case UM_OWN_ICON_CHANGED:
        // Sends the change on as the roster's own signal for the signed-in user, so whoever
        // listens for picture changes there hears of the own one as well.
        Zelk::ZelkRoster::GetInstance()->SignalUserIconChanged(Zelk::LoginUnities::GetInstance()->GetUserId(), true);
        return 0;
    case UM_KICKED_OFF:
        ExitClient(3);
        return 0;
    case UM_SWITCH_MSG_OFF:
    case UM_SWITCH_MSG_ON:
    case UM_SET_TOP_SESSION:
    case UM_CANCEL_TOP_SESSION:
        OnSessionCommand(msg, type, key);
        return 0;
    case UM_RECONNECT_SERVER:
        StartReconnect();
        return 0;
    case UM_REQ_ONLINE_COUNT:
        Zelk::UserPresenceManager::GetInstance()->ReqGetOnlineUser();
        return 0;
    case UM_OPEN_APP_BY_ID: {
        // The sender's copy of the text is ours now.
        std::unique_ptr<std::wstring> text(reinterpret_cast<std::wstring*>(l));
        // A null pointer from the sender becomes an empty text. The string is freed at the end of
        // the block even without a launcher, so the sender must allocate it with new and not touch
        // it after a successful post.
        if (m_workLauncher)
            m_workLauncher->OpenAppById(type, text ? *text : std::wstring());
        return 0;
    }
    case UM_REMOVE_GROUP_NODE:
    case UM_REMOVE_DISCUSS_NODE:
    case UM_ADD_GROUP_NODE:
    case UM_ADD_DISCUSS_NODE:
    case UM_QUIT_GROUP:
        // The views get the message with w and l as they came and tell the five kinds apart
        // themselves.
        if (m_contactViews)
            m_contactViews->OnTabMessage(msg, w, l);
        return 0;
    case UM_SHOW_SESSION_INFO:
        if (m_sessionPane)
            m_sessionPane->ShowSessionInfo(type, key, 0, 0, 1);
        return 0;
    case UM_REQ_CONTACTS:
        Zelk::ZelkRoster::GetInstance()->ReqGetContact();
        return 0;
    case UM_REQ_DEPARTMENTS:
        Ice::getProcessLogger()->trace("组织架构", "开始拉取组织架构");
        LOG(INFO) << "开始拉取组织架构";
        Zelk::ZelkRoster::GetInstance()->ReqDepartmentList(0, 500);
        return 0;
    case UM_REQ_APP_CATEGORIES:
        LOG(INFO) << "开始请求分组QueryAppCategoryC2S";
        if (m_workLauncher)
            m_workLauncher->QueryAppCategoryC2S();
        return 0;
    case UM_SHOW_MAINFRAME:
        ShowMainFrame();
        return 0;
    case UM_OPEN_HISTORY:
        // A visible window is reused; a hidden or closed one is replaced by OpenHistoryWindow. The
        // handle is tested again afterwards because creation may have given none, and the session
        // to show is posted only once there is a window to receive it.
        if (!RaiseHistoryWindow())
            OpenHistoryWindow();
        if (m_historyWnd)
            win::PostMessage(m_historyWnd, UM_HISTORY_SHOW_SESSION, w, l);
        return 0;
    case UM_ADD_SESSION_MEMBER:
        if (const auto& windows = GetMainFrameParts().commandWindows)
            windows->RunAddSessionMember(m_hWnd, type, key);
        return 0;
    case UM_OPEN_CHAT_URL: {
        // Unlike the text of UM_OPEN_APP_BY_ID this one is only read, as UTF-8, and not freed
        // here. The sender keeps it and must leave it valid until this handler has run.
        const char* url = reinterpret_cast<const char*>(l);
        if (url && m_workLauncher)
            m_workLauncher->OpenApp(Zelk::Utf8ToWide(url), L"ZELK_APP_PC_OPENCHATURL");
        return 0;
    }
    case UM_SYNC_SESSION_LIST:
        if (const auto& notices = GetMainFrameParts().notices)
            notices->GetSessionList();
        return 0;
    case UM_REMOVE_TRAY_SESSION:
        if (m_tray)
            m_tray->RemoveSession(type, key);
        return 0;
    case UM_PC_OFFLINE:
        LOG(INFO) << "pc=offline,重新注册回调";
        // Now, on the clock the push servant stamps arrivals with.
        Zelk::ZelkChatMsgHelper::GetInstance()->ResetLastMsgClock();
        // Posted and not called, so the clock is already reset when the callback is registered
        // again and this handler has returned by then.
        PostSelf(UM_REREGISTER_CALLBACK);
        return 0;
    case UM_REREGISTER_CALLBACK:
        LOG(ERROR) << "很长时间没收到消息啦~,重新注册callback回调";
        Zelk::UserPresenceManager::GetInstance()->SetCallback(m_hWnd, true);
        return 0;
    case UM_SHOW_MAIN_OPEN_SELECTED:
        // Until the session pane is made there is no session to select, so the window is just
        // shown.
        if (m_sessionPane)
            m_sessionPane->OnShowMainWnd(w, l);
        else
            ShowWindow(true);
        return 0;
    case UM_OPEN_APP_PAGE:
        OpenAppPage(type);
        return 0;
    case UM_MSG_REPORT_OFF:
    case UM_MSG_REPORT_ON:
        if (m_sessionPane)
            m_sessionPane->SetSessionMsgReport(msg == UM_MSG_REPORT_ON, type, key);
        return 0;
    case UM_SHOW_WINDOW:
        if (QWidget* host = GetWidget()) {
            host->show();
            host->raise();
        }
        return 0;
    case WM_POWERBROADCAST:
        // After a resume the old connections are given up and made anew: SetOffline closes them,
        // then SetOnline arms the reconnect timer for 3000 ms later, whose tick leads to
        // StartReconnect.
        if (w == PBT_APMRESUMEAUTOMATIC) {
            LOG(ERROR) << "收到系统通知(PBT_APMRESUMEAUTOMATIC):从sleep(睡眠)或hibernation(休眠)状态中恢复";
            // Offline by the user's choice: there is no connection to renew,
            // and he stays offline until he picks a status.
            if (m_setOffline)
                return 1;
            // The order matters. SetOnline does nothing unless m_setOffline is true, and
            // SetOffline is what sets it; the other way round no timer would be armed and the
            // client would stay offline.
            SetOffline();
            m_reconnecting = true;
            SetOnline(3000);
        }
        // Other power events are answered with 1 too, though nothing is done for them.
        return 1;
    case WM_HOTKEY:
        return OnHotKey(w);
    case UM_MENU_COMMAND:
        OnMenuCommand(w);
        return 0;
    case UM_TRAY_NOTIFY:
        // Here l is the kind of mouse event. The answer is 0 only when a tray exists and took the
        // event; an unlisted kind, a missing tray or a refusal gives 1.
        switch (l) {
        case 512: case 513: case 515: case 673: case 516: case 675:
            if (m_tray && m_tray->OnMouseMessage(static_cast<UINT>(l)))
                return 0;
            return 1;
        default:
            return 1;
        }
    default:
        bHandled = false;
        return WindowImplBase::HandleCustomMessage(msg, w, l, bHandled);
    }
}

// Turns the type and key of a session into the id its pane knows it by, then passes the command on
// with all three. A session that is not among the recent ones, or a command that comes before the
// pane exists, is dropped without a message.
void CMainFrame::OnSessionCommand(UINT msg, int type, int key)
{
    int sessionId = 0;
    if (!m_sessionPane || !m_sessionPane->FindRecentSessionId(type, key, sessionId))
        return;
    switch (msg) {
    case UM_SWITCH_MSG_OFF: m_sessionPane->SwitchMessageOffC2S(sessionId, type, key); break;
    case UM_SWITCH_MSG_ON: m_sessionPane->SwitchMessageOnC2S(sessionId, type, key); break;
    case UM_SET_TOP_SESSION: m_sessionPane->SetTopSessionC2S(sessionId, type, key); break;
    case UM_CANCEL_TOP_SESSION: m_sessionPane->CancelTopSessionC2S(sessionId, type, key); break;
    default: break;
    }
}

// Brings the window back in the state it last had, maximized or normal, and then reopens the
// current session so that its notices are dealt with. The second half needs the session manager
// and the message store, which are there only after sign-in.
void CMainFrame::ShowMainFrame()
{
    if (m_maximized) {
        ShowWindow(true);
        SendMessage(WM_SYSCOMMAND, win::SC_MAXIMIZE, 0);
    } else {
        SendMessage(WM_SYSCOMMAND, win::SC_RESTORE, 0);
    }
    if (!m_sessionManager || !m_immsgDB)
        return;
    const int type = m_sessionManager->GetCurrentSessionType();
    const int key = m_sessionManager->GetCurrentSessionKey();
    // A value of -1 means no current session. Only types 1 and 2 are reopened; for the others the
    // window is shown and nothing more.
    if (type == -1 || key == -1 || (type != 1 && type != 2))
        return;
    bool found = false;
    const Quarn::SESSION_INFO session = m_immsgDB->GetSession(type, key, &found);
    // The record counts only when found is set. A session whose messages are switched off is not
    // reopened, nor is one while the window is still not visible after the commands above.
    if (found && session.pMsgOffFlag == 0 && IsVisible()) {
        if (const auto& notices = GetMainFrameParts().notices)
            notices->OpenSession(type, key);
    }
}

// Selects the app's option in the page bar when there is one, brings the window forward and opens
// the app's address. An unknown app gives an empty code and selects nothing, but the window still
// comes forward.
void CMainFrame::OpenAppPage(int appId)
{
    const std::wstring code = m_workLauncher ? m_workLauncher->GetAppCode(appId) : std::wstring();
    if (m_inlinePageBar && !code.empty()) {
        // The option's name is the prefix plus the app code, so code "mail" looks for
        // "InlinePage_mail". OnClick cuts off the same prefix to get the code back; both have to
        // change together. A missing control fails the cast and is skipped.
        if (auto* option = dynamic_cast<COptionUI*>(
                GetPaintManager().FindSubControlByName(m_inlinePageBar, L"InlinePage_" + code)))
            option->Selected(true);
    }
    ShowWindow(true);
    SetForegroundWindow(m_hWnd);
    if (!m_workLauncher)
        return;
    const std::wstring url = m_workLauncher->GetModuleUrl(code);
    if (!url.empty())
        m_workLauncher->OpenApp(url, code);
}

// Takes the client offline on request: the own presence is changed and announced first, then the
// timers are stopped and the connections closed. A second call returns at once, so the steps run
// once until SetOnline clears the flag.
void CMainFrame::SetOffline()
{
    LOG(INFO) << "进入响应下线, s_setoffline:" << m_setOffline << ", s_offline:" << m_offline;
    if (m_setOffline)
        return;
    // Raised before the connections are closed, so code that checks it during the closing already
    // sees that going offline was asked for.
    m_setOffline = true;
    ClearOnlineCounts();
    Zelk::LoginUnitiesPtr context = Zelk::LoginUnities::GetInstance();
    Zelk::UserPresenceManagerPtr presence = Zelk::UserPresenceManager::GetInstance();
    presence->UpdatePresence(context->GetUserId(), context->GetDeviceRegId(), 0, 0, 3);
    presence->GetSignals().TellPresenceChanged({context->GetUserId()});
    KillTimeTask();
    CloseConnections();
}

// Only clears the request and arms the timer; nothing is connected yet on return. Without an
// earlier SetOffline it does nothing, so it cannot start a second reconnect beside a live
// connection.
void CMainFrame::SetOnline(UINT delayMs)
{
    LOG(INFO) << "进入响应上线, s_setoffline:" << m_setOffline << ", s_offline:" << m_offline;
    if (!m_setOffline)
        return;
    m_setOffline = false;
    SetTimer(m_hWnd, kTimerReconnect, delayMs);
}

// ---- timers ------------------------------------------------------------------------------

LRESULT CMainFrame::OnTimer(UINT msg, WPARAM w, LPARAM l, bool& bHandled)
{
    struct OneShot {
        UINT_PTR id;
        UINT message;
    };
    // Timers that fire once and stand for a message. The work itself is in HandleCustomMessage, so
    // a post of the message and a timer's tick take the same path. A new delayed step needs only a
    // row here and a case there.
    static const OneShot kOneShots[] = {
        {kTimerReconnect, UM_RECONNECT_SERVER},     {kTimerContacts, UM_REQ_CONTACTS},
        {kTimerDepartments, UM_REQ_DEPARTMENTS},    {kTimerAppCategories, UM_REQ_APP_CATEGORIES},
        {kTimerLoadSessions, UM_LOAD_SESSION_LIST},
    };
    bHandled = true;
    for (const OneShot& o : kOneShots) {
        if (w == o.id) {
            // Killed before the post, as a window timer would otherwise go on ticking and repeat
            // the request.
            KillTimer(m_hWnd, o.id);
            PostSelf(o.message);
            return 0;
        }
    }
    switch (w) {
    case kTimerOnlineCount:
        // Set again under the same id at each tick, so the regular period applies from the first
        // tick on, whatever delay the timer was started with.
        SetTimer(m_hWnd, kTimerOnlineCount, kOnlineCountPeriodMs);
        PostSelf(UM_REQ_ONLINE_COUNT);
        return 0;
    case kTimerSearchText:
        KillTimer(m_hWnd, kTimerSearchText);
        // The tick passes the last saved text change to both the session pane and the contact
        // views; each has to judge from the sender whether the search is its own.
        if (m_hasSavedSearch) {
            if (m_sessionPane)
                m_sessionPane->OnSearchTextTimer(m_savedSearch);
            if (m_contactViews)
                m_contactViews->OnDelayedSearch(m_savedSearch);
        }
        return 1;
    case kTimerPendingPresence:
        KillTimer(m_hWnd, kTimerPendingPresence);
        if (m_contactViews)
            m_contactViews->UpdatePendingPresence();
        return 0;
    case kTimerBroadcastResult:
    case kTimerBroadcastResultHide:
        // Not killed here: the id goes to the pane, which has to tell the two timers apart and
        // stop them.
        if (m_sessionPane)
            m_sessionPane->OnTimer(w);
        return 0;
    case kTimerTrayFlash:
        if (m_tray)
            m_tray->OnFlashTimer();
        return 0;
    default:
        // The controls' own timers run under ids of their own.
        return WindowImplBase::OnTimer(msg, w, l, bHandled);
    }
}

// ---- menus ---------------------------------------------------------------------------------

void CMainFrame::ShowSettingMenu(CControlUI* button)
{
    auto* menu = new CMenuWnd;
    const RECT window = GetWindowRect();
    // The button's position is relative to the window, so the window's corner is added. With the
    // window at 100, 50 and the button's top at 600, the menu is anchored at 105, 645 and, by its
    // bottom alignment, opens upwards from there.
    const POINT pt{window.left + 5, window.top + button->GetPos().top - 5};
    menu->Init(nullptr, L"main/xml/SettingMenu.xml", pt, &GetPaintManager(), nullptr,
               eMenuAlignment_Left | eMenuAlignment_Bottom);
    int changePassword = 0;
    // The password item stays only when the setting could be read and is 1; a missing setting
    // removes it. The menu was sized with the item in it, so it is resized after the removal.
    if (!(Zelk::LoginUnities::GetInstance()->GetConfigInt("zelk_sysconfig_change_pwd", changePassword) &&
          changePassword == 1)) {
        if (CMenuElementUI* item = menu->FindMenuItem(L"btnsettingmenu_editpassword")) {
            menu->GetMenuUI()->Remove(item);
            menu->ResizeMenu();
        }
    }
}

bool CMainFrame::RaiseHistoryWindow()
{
    // The handle can outlive its window, since the user may have closed it, so it is checked
    // before use. A hidden window counts as none, which makes the callers open a new one.
    if (!m_historyWnd || !win::IsWindow(m_historyWnd) || !IsWindowVisible(m_historyWnd))
        return false;
    // The qualifier picks the free function that takes a window handle; a plain ShowWindow would
    // find the member, which acts on the main window.
    DuiLib::ShowWindow(m_historyWnd, SW_SHOW);
    SetForegroundWindow(m_historyWnd);
    return true;
}

void CMainFrame::OpenHistoryWindow()
{
    // A hidden one is made anew.
    CloseHistoryWindow();
    // Without the command windows the handle stays null, as CloseHistoryWindow left it, and
    // callers must test it before they post to it.
    if (const auto& windows = GetMainFrameParts().commandWindows)
        m_historyWnd = windows->CreateHistoryWindow(m_hWnd);
}

void CMainFrame::CloseHistoryWindow()
{
    // The window frees itself when it is destroyed.
    if (m_historyWnd && win::IsWindow(m_historyWnd))
        win::DestroyWindow(m_historyWnd);
    // Cleared in every case, so that a handle whose window is gone is not used later.
    m_historyWnd = nullptr;
}

// Asks for a new own status, starting from the presence record held locally. Without such a record
// nothing is sent, nor when the status is already the one wanted: from 0 to 2 a request goes out,
// from 2 to 2 none does.
void CMainFrame::ChangeOwnStatus(int status)
{
    Zelk::LoginUnitiesPtr context = Zelk::LoginUnities::GetInstance();
    Zelk::UserPresenceManagerPtr presence = Zelk::UserPresenceManager::GetInstance();
    Zelk::PresenceRecord cached;
    if (!presence->FindPresenceRecord(context->GetUserId(), cached))
        return;
    // Presence 3 is offline, and there is no connection to send a status over. Picking any other
    // status therefore starts the reconnect, one second from now; the choice itself stays in
    // m_ownStatus.
    if (cached.pPresence == 3) {
        SetOnline(1000);
    } else if (cached.pPresence != status) {
        // Starts as a copy, so the fields not set below keep their cached values.
        Zelk::PresenceRecord record = cached;
        record.userID = context->GetUserId();
        record.pPresence = status;
        record.mDeviceID = 0;
        record.mPresence = 3;
        presence->ReqSetUserState(record);
    }
}

// Menu items are identified by the number RegisterWindowMessage gives for their name; the same
// name yields the same number throughout a Windows session, so no table of ids is shared. An item
// that is not the tray's own is offered to the contact views, the contact menu, the add menu and
// the recent list in turn, until one of the first three answers 0.
void CMainFrame::OnMenuCommand(WPARAM item)
{
    auto is = [item](const wchar_t* name) { return item == RegisterWindowMessage(name); };
    if (is(L"traymenu_online") || is(L"traymenu_leave") || is(L"traymenu_busy")) {
        // The status codes are 0 for online, 1 for away and 2 for busy; the offline item below
        // uses 3.
        m_ownStatus = is(L"traymenu_online") ? 0 : is(L"traymenu_leave") ? 1 : 2;
        ChangeOwnStatus(m_ownStatus);
    } else if (is(L"traymenu_offline")) {
        m_ownStatus = 3;
        // The logout comes before SetOffline, which closes the connections a logout would be sent
        // over.
        Zelk::GetLoginChain().Logout();
        SetOffline();
    } else if (is(L"traymenu_changeaccount")) {
        ExitClient(4);
    } else if (is(L"traymenu_displaymainwnd")) {
        // A visible window, which may be minimised, is brought back in its last state; a hidden
        // one is shown through the session pane. Both messages are sent, not posted, so the window
        // is up before it is made the foreground window.
        if (IsVisible())
            SendMessage(UM_SHOW_MAINFRAME, 0, 0);
        else
            SendMessage(UM_SHOW_MAIN_OPEN_SELECTED, 0, 1);
        SetForegroundWindow(m_hWnd);
    } else if (is(L"traymenu_exitexe")) {
        ExitClient(1);
    } else {
        if (m_contactViews && m_contactViews->OnMenuCommand(item) == 0)
            return;
        const auto& windows = GetMainFrameParts().commandWindows;
        if (windows && windows->OnContactMenuCommand(item) == 0)
            return;
        if (OnAddMenuCommand(item) == 0)
            return;
        if (windows)
            windows->OnRecentMenuCommand(item);
    }
}

int CMainFrame::OnAddMenuCommand(WPARAM item)
{
    auto is = [item](const wchar_t* name) { return item == RegisterWindowMessage(name); };
    const auto& windows = GetMainFrameParts().commandWindows;
    if (is(L"btnaddmenu_ontempchat")) {
        if (windows)
            windows->RunCreateDiscussion(m_hWnd);
        return 0;
    }
    if (is(L"btnaddmenu_oncreatgroup")) {
        if (windows)
            windows->RunCreateGroup(m_hWnd);
        return 0;
    }
    if (is(L"btnaddmenu_onsendsms")) {
        if (windows)
            windows->RunSendSms(m_hWnd);
        return 0;
    }
    if (is(L"btnaddmenu_onmeetingphone")) {
        std::string url;
        // Without an address or a launcher nothing opens, yet the item still counts as handled.
        if (Zelk::LoginUnities::GetInstance()->GetSystemConfigValue("zelk_sysconfig_tel_meeting_url", url) &&
            !url.empty() && m_workLauncher)
            m_workLauncher->OpenApp(Zelk::Utf8ToWide(url), L"ZELK_APP_PC_PHONEMEET");
        return 0;
    }
    if (is(L"btnaddmenu_onbroad")) {
        if (windows)
            windows->RunBroadcastComposer(m_hWnd);
    } else if (is(L"btnsettingmenu_setting")) {
        if (windows)
            windows->RunSystemSettings(m_hWnd);
    } else if (is(L"btnsettingmenu_editpassword")) {
        // Both windows are locals and end with this block. The dialog is created only when the
        // cover was, and shown only when both exist.
        CEditPasswordWnd dialog;
        CCoverWnd cover;
        if (cover.Create(m_hWnd, L"CoverWnd", WS_POPUP, WS_EX_TOOLWINDOW) &&
            dialog.Create(m_hWnd, L"修改密码", WS_POPUP, WS_EX_TOOLWINDOW))
            cover.ShowCover(m_hWnd, &dialog);
    } else if (is(L"btnsettingmenu_logout")) {
        if (ShowWinMessageBox(m_hWnd, L"提示", L"退出后将无法收到消息，确定退出吗？", L"确定", L"取消", 1) == 1)
            ExitClient(1);
    }
    // The first four items end the menu chain; the others let the recent
    // list look at the item, though none of them is one of its own.
    return 1;
}

// ---- hot keys ------------------------------------------------------------------------------

LRESULT CMainFrame::OnHotKey(WPARAM id)
{
    switch (static_cast<int>(id)) {
    case kHotKeyShowHide:
        // A minimised window counts as away: the key brings it back rather
        // than hiding it, where nothing but the key could find it again.
        if (IsVisible() && !IsIconic(m_hWnd)) {
            // Hides the window only when the user can see it, so the key switches between hidden
            // and shown.
            ShowWindow(false);
        } else {
            SendMessage(UM_SHOW_MAIN_OPEN_SELECTED, 0, 2);
            // The session pane may have left the window hidden or minimised, so it is checked
            // again. The state to return to comes from m_maximized, which a minimise does not
            // change.
            if (!IsVisible() || IsIconic(m_hWnd))
                SendMessage(WM_SYSCOMMAND, m_maximized ? win::SC_MAXIMIZE : win::SC_RESTORE, 0);
            SetForegroundWindow(m_hWnd);
        }
        break;
    case kHotKeyNextMessage:
        // Handled, though nothing registers this key.
        if (m_tray)
            m_tray->NextMessage();
        break;
    case kHotKeyScreenShot: {
        // A press that arrives while a capture is still running is dropped, so two captures never
        // overlap.
        if (m_captureRunning)
            break;
        m_captureRunning = true;
        bool found = false;
        // The call fills found before the last operand reads it. A setting that is missing, or a
        // missing store, leaves the window in view.
        const bool hide = m_configDB && m_configDB->GetBoolValue("bIsScreenShotHide", found) && found;
        if (hide)
            ShowWindow(false);
        if (m_captureRunner) {
            m_captureRunner(m_hWnd);
        } else {
            Zelk::CCaptureLauncher launcher;
            launcher.SetUseProcess(1);
            launcher.Capture(m_hWnd);
        }
        // Done after every capture, also when the option did not hide the window. The running flag
        // falls only after this, so the next capture starts from a window that is back in place.
        ShowWindow(true);
        SetForegroundWindow(m_hWnd);
        m_captureRunning = false;
        break;
    }
    default:
        break;
    }
    return 0;
}

// ---- window size and commands --------------------------------------------------------------

LRESULT CMainFrame::OnSize(UINT msg, WPARAM w, LPARAM l, bool& bHandled)
{
    if (QWidget* host = GetWidget()) {
        // A minimised window keeps the flag it had. Maximized, then minimised, it stays true, and
        // ShowMainFrame and the hot key bring the window back maximized and not at its normal
        // size.
        if (!host->isMinimized())
            m_maximized = host->isMaximized();
    }
    return WindowImplBase::OnSize(msg, w, l, bHandled);
}

// Shows one button of each pair and hides the other on all pages, including those not in front.
// Names the skin does not have are skipped.
void CMainFrame::ShowMaxRestoreButtons(bool maximized)
{
    for (const wchar_t* name : kMaxButtons)
        if (CControlUI* c = FindControl(name))
            c->SetVisible(!maximized);
    for (const wchar_t* name : kRestoreButtons)
        if (CControlUI* c = FindControl(name))
            c->SetVisible(maximized);
}

LRESULT CMainFrame::OnSysCommand(UINT msg, WPARAM w, LPARAM l, bool& bHandled)
{
    bHandled = true;
    // Windows uses the low four bits of a system command itself, so they are masked off before the
    // compare: 0xF063 still counts as the close command 0xF060.
    if ((w & 0xFFF0) == win::SC_CLOSE) {
        SetForegroundWindow(m_hWnd);
        if (ShowWinMessageBox(m_hWnd, L"提示", L"退出后将无法收到消息，确定退出吗？", L"确定", L"取消", 1) == 1)
            ExitClient(1);
        // The command ends here whatever the answer; passing it on would close the window even
        // after a cancel.
        return 0;
    }
    const QWidget* host = GetWidget();
    // The state is read on both sides of the default handling, so the buttons follow what the
    // window really did and not what the command asked for. Minimising a normal window gives false
    // twice and changes no button.
    const bool before = host && host->isMaximized();
    const LRESULT result = CWindowWnd::HandleMessage(msg, w, l);
    const bool after = host && host->isMaximized();
    if (before != after)
        ShowMaxRestoreButtons(after);
    return result;
}

// Inside the caption the window moves, except over the controls the user
// works with (labels included: their text can be selected or clicked).
LRESULT CMainFrame::OnNcHitTest(UINT msg, WPARAM w, LPARAM l, bool& bHandled)
{
    const LRESULT hit = WindowImplBase::OnNcHitTest(msg, w, l, bHandled);
    // Only a caption hit is looked at further; border hits must stay as they are or the window
    // could no longer be resized there.
    if (hit != HTCAPTION)
        return hit;
    static const wchar_t* const kClientClasses[] = {L"ButtonUI",   L"OptionUI",     L"TextUI",
                                                    L"LabelUI",    L"EditUI",       L"RichEditUI",
                                                    L"StatusIconUI", L"SliderUI"};
    const CControlUI* control = GetPaintManager().FindControl(POINT{GetXLParam(l), GetYLParam(l)});
    if (!control)
        return hit;
    const QString cls = QString::fromWCharArray(control->GetClass());
    // Answering client area sends the mouse to the control; as caption, a press on a button would
    // start moving the window.
    for (const wchar_t* name : kClientClasses)
        if (cls.compare(QString::fromWCharArray(name), Qt::CaseInsensitive) == 0)
            return HTCLIENT;
    return hit;
}

// ---- notifications -------------------------------------------------------------------------

void CMainFrame::Notify(TNotifyUI& msg)
{
    const std::wstring& type = msg.sType;
    const std::wstring sender = msg.pSender ? msg.pSender->GetName() : std::wstring();
    if (type == DUI_MSGTYPE_TREEITEMSELECTED) {
        if (sender == L"tree_recent_contact" && m_sessionPane)
            m_sessionPane->OnRecentItemSelected(msg);
    } else if (type == DUI_MSGTYPE_TREEELEMENTENTER || type == DUI_MSGTYPE_TREEELEMENTLEAVE) {
        // Both tests are needed, because StartsWithLonger refuses a name equal to the prefix.
        if (StartsWithLonger(sender, L"RecentContactsTreefix") || sender == L"RecentContactsTreefix") {
            if (m_sessionPane) {
                const bool enter = type == DUI_MSGTYPE_TREEELEMENTENTER;
                if (enter)
                    m_sessionPane->ShowRecentDelButton(msg);
                else
                    m_sessionPane->HideRecentDelButton(msg);
                m_sessionPane->ShowRecentScrollBar(enter);
            }
        }
    } else if (type == DUI_MSGTYPE_TREERCLICK) {
        if (sender == L"tree_recent_contact" && m_sessionPane)
            m_sessionPane->ShowRecentMenu(msg);
    } else if (type == DUI_MSGTYPE_CLICK) {
        OnClick(msg);
    } else if (type == DUI_MSGTYPE_TEXTCHANGED) {
        OnTextChanged(msg);
    } else if (type == DUI_MSGTYPE_RETURN) {
        if (m_sessionPane)
            m_sessionPane->OnSearchReturn(msg);
        if (m_contactViews)
            m_contactViews->OnSearchEditNotify(msg);
    } else if (type == DUI_MSGTYPE_TREEITEMHOT || type == DUI_MSGTYPE_TREEITEMLEAVE) {
        if (sender == L"tree_recent_contact" && m_sessionPane)
            m_sessionPane->ShowRecentScrollBar(type == DUI_MSGTYPE_TREEITEMHOT);
    } else if (type == DUI_MSGTYPE_SCROLLENTER || type == DUI_MSGTYPE_SCROLLLEAVE) {
        // The sender here is the scroll bar itself, so the tree it belongs to is recognised by the
        // parent's name.
        CControlUI* parent = msg.pSender ? msg.pSender->GetParent() : nullptr;
        if (parent && parent->GetName() == L"tree_recent_contact" && m_sessionPane)
            m_sessionPane->ShowRecentScrollBar(type == DUI_MSGTYPE_SCROLLENTER);
    } else if (type == DUI_MSGTYPE_ITEMSELECT) {
        if (m_contactViews)
            m_contactViews->OnItemSelect(msg);
    } else if (type == DUI_MSGTYPE_ITEMRCLICK) {
        if (m_contactViews)
            m_contactViews->OnItemRClick(msg);
    } else if (type == DUI_MSGTYPE_SELECTCHANGED) {
        OnSelectChanged(msg);
    }
    // The contact views get each notification last, on top of the handling above. A click thus
    // reaches them through OnClick and again here, even when OnClick returned early.
    if (m_contactViews)
        m_contactViews->Notify(msg);
}

void CMainFrame::OnTextChanged(TNotifyUI& msg)
{
    // The copy holds a pointer to the sender, not the control, so the edit has to be still there
    // when the timer fires.
    m_savedSearch = msg;
    m_hasSavedSearch = true;
    // Each change sets the timer anew under the same id, so the search waits until typing has
    // paused for kSearchTextDelayMs and then runs once, with the latest change.
    SetTimer(m_hWnd, kTimerSearchText, kSearchTextDelayMs);
}

void CMainFrame::OnSelectChanged(TNotifyUI& msg)
{
    CControlUI* parent = msg.pSender;
    // Climbs from the option to the bar entry around it, which is what gets the colour. Options
    // outside such an entry are ignored, and the present colours stay.
    while (parent && parent->GetName() != L"HLayoutOptionParent")
        parent = parent->GetParent();
    if (!parent)
        return;
    ClearBarBackgrounds();
    DWORD color = 0;
    if (msg.wParam == 0) {
        std::wstring value = GetPaintManager().GetDefaultAttributeList(L"itemchange_bkcolor");
        // The number is parsed as hexadecimal and a leading # would stop the parse at 0:
        // "#FF336699" has to become FF336699 first. An empty attribute gives 0 as well.
        if (!value.empty() && value[0] == L'#')
            value.erase(0, 1);
        color = static_cast<DWORD>(std::wcstoul(value.c_str(), nullptr, 16));
    }
    parent->SetBkColor(color);
}

// Leaves a search and goes back to the tab's first page. All the controls and the contact views
// must exist, and when ClearSearchResults answers false the page and the typed text are left as
// they are.
void CMainFrame::CloseSearch(const wchar_t* tabName, const wchar_t* resultName, const wchar_t* editName)
{
    auto* tab = FindControl<CTabLayoutUI>(tabName);
    CControlUI* result = FindControl(resultName);
    CControlUI* edit = FindControl(editName);
    if (!tab || !result || !edit || !m_contactViews)
        return;
    if (!m_contactViews->ClearSearchResults(result))
        return;
    tab->SelectItem(0);
    edit->SetText(L"");
    GetPaintManager().ReleaseCapture();
}

void CMainFrame::CloseSessionSearch() { CloseSearch(L"tab_session_search", L"im_search_result", L"edt_session_search"); }

void CMainFrame::CloseContactSearch()
{
    CloseSearch(L"tab_contacts_search", L"contact_search_result", L"edt_contacts_search");
}

// Handles the buttons known by name, then offers the click to the launcher, the session pane and
// the contact views, so a named button is seen by those too. The history button is the one case
// that can return early.
void CMainFrame::OnClick(TNotifyUI& msg)
{
    const std::wstring name = msg.pSender ? msg.pSender->GetName() : std::wstring();
    if (name == L"btn_close") {
        bool found = false;
        // Closing ends the program only when the setting exists and is true; otherwise the window
        // is hidden or minimised and the client goes on receiving.
        const bool exit = m_configDB && m_configDB->GetBoolValue("bIsCloseExit", found) && found;
        if (exit)
            ExitClient(1);
        else if (m_tray && m_tray->IsIconShown())
            ShowWindow(false);
        else
            // Hidden without a tray icon, nothing could bring the window back.
            SendMessage(WM_SYSCOMMAND, win::SC_MINIMIZE, 0);
    } else if (name == L"btn_min") {
        SendMessage(WM_SYSCOMMAND, win::SC_MINIMIZE, 0);
    } else if (IsOneOf(name, kMaxButtons)) {
        SendMessage(WM_SYSCOMMAND, win::SC_MAXIMIZE, 0);
    } else if (IsOneOf(name, kRestoreButtons)) {
        SendMessage(WM_SYSCOMMAND, win::SC_RESTORE, 0);
    } else if (name == L"opt_session") {
        // The search is closed before the page is selected, so the user comes back to the session
        // list and not to old results.
        CloseSessionSearch();
        if (m_tabPages)
            m_tabPages->SelectItem(0);
        if (m_sessionPane)
            m_sessionPane->MarkSelectedSessionRead();
    } else if (name == L"opt_contacts") {
        CloseContactSearch();
        // The module number is not the page index: contacts are module 2 on page 1, the workbench
        // module 3 on page 2. A module without an option, or with one that has no badge, fails the
        // cast and is skipped.
        if (auto* option = dynamic_cast<COptionNumUI*>(GetModuleOption(2)))
            option->HideNotifyBadge();
        if (m_tabPages)
            m_tabPages->SelectItem(1);
    } else if (name == L"opt_workbench") {
        if (auto* option = dynamic_cast<COptionNumUI*>(GetModuleOption(3)))
            option->HideNotifyBadge();
        if (m_tabPages)
            m_tabPages->SelectItem(2);
    } else if (name == L"btn_qr_device_bind") {
        if (const auto& windows = GetMainFrameParts().commandWindows)
            windows->RunQrDeviceBind(m_hWnd);
    } else if (name == L"st_myicon") {
        if (const auto& windows = GetMainFrameParts().commandWindows) {
            const auto& profile = GetMainFrameParts().profile;
            windows->RunOwnProfile(m_hWnd, profile ? profile->GetOwnAvatarPath() : std::wstring());
        }
    } else if (name == L"btn_msg_manger") {
        // A visible history window only comes forward; the click goes no further.
        if (RaiseHistoryWindow())
            return;
        OpenHistoryWindow();
    } else if (name == L"btn_system_set") {
        ShowSettingMenu(msg.pSender);
    }
    if (m_workLauncher && StartsWithLonger(name, L"InlinePage_")) {
        // Cuts the eleven characters of the prefix: "InlinePage_mail" gives "mail", whose address
        // is then looked up. A code without an address opens nothing.
        const std::wstring code = name.substr(wcslen(L"InlinePage_"));
        const std::wstring url = m_workLauncher->GetModuleUrl(code);
        if (!url.empty())
            m_workLauncher->OpenApp(url, code);
    }
    if (m_workLauncher)
        m_workLauncher->OnClick(msg);
    if (m_sessionPane)
        m_sessionPane->OnClick(msg);
    if (m_contactViews)
        m_contactViews->OnClick(msg);
    if (m_workLauncher && StartsWithLonger(name, L"Xaro_")) {
        // Works like the inline pages, so "Xaro_crm" looks up "crm", but the app is opened under
        // the fixed code "Goto" and not under its own.
        const std::wstring url = m_workLauncher->GetModuleUrl(name.substr(wcslen(L"Xaro_")));
        if (!url.empty())
            m_workLauncher->OpenApp(url, L"Goto");
    }
}

} // namespace DuiLib
