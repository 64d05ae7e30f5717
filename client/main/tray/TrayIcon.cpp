#include "main/tray/TrayIcon.h"

#include "ZelkUIRoster.h"
#include "common/StringHelper.h"
#include "confxml/Confxml.h"
#include "main/CustomControls.h"
#include "main/MainFrameMessages.h"
#include "main/SessionSharedImage.h"
#include "main/tray/TrayMsgbox.h"

#include <win/MessageWindow.h>

#include <glog/logging.h>

#include <chrono>

namespace DuiLib {

// ---- hover tracking -----------------------------------------------------------------------

CTrayPos::CTrayPos(CursorReader cursor, int checkPeriodMs) : m_cursor(std::move(cursor))
{
    m_tracker = std::thread([this, checkPeriodMs] { Run(checkPeriodMs); });
}

CTrayPos::~CTrayPos() { StopTracker(); }

void CTrayPos::StopTracker()
{
    {
        std::lock_guard<std::mutex> lock(m_lock);
        m_stop = true;
    }
    m_wake.notify_all();
    if (m_tracker.joinable())
        m_tracker.join();
}

void CTrayPos::Run(int periodMs)
{
    std::unique_lock<std::mutex> lock(m_lock);
    for (;;) {
        // Nobody is at the icon: nothing to look for until somebody comes.
        m_wake.wait(lock, [this] { return m_stop || m_tracking; });
        if (m_wake.wait_for(lock, std::chrono::milliseconds(periodMs), [this] { return m_stop; }))
            return;
        lock.unlock();
        CheckLeave();
        lock.lock();
    }
}

void CTrayPos::OnMouseMove()
{
    const win::ScreenPoint now = m_cursor();
    bool hover = false;
    {
        std::lock_guard<std::mutex> lock(m_lock);
        m_point = now;
        hover = !m_tracking;
        m_tracking = true;
    }
    if (hover) {
        m_wake.notify_all();
        OnMouseHover();
    }
}

void CTrayPos::CheckLeave()
{
    const win::ScreenPoint now = m_cursor();
    bool left = false;
    {
        std::lock_guard<std::mutex> lock(m_lock);
        if (m_stop)
            return;
        if (m_tracking && now != m_point) {
            m_tracking = false;
            left = true;
        }
    }
    if (left)
        OnMouseLeave();
}

bool CTrayPos::IsTracking()
{
    std::lock_guard<std::mutex> lock(m_lock);
    return m_tracking;
}

// ---- the entry ----------------------------------------------------------------------------

CMsgTrayPos::CMsgTrayPos(HWND owner, UINT id, UINT callbackMessage, int iconId,
                         std::unique_ptr<win::ITrayEntry> entry, CursorReader cursor, int checkPeriodMs)
    : CTrayPos(std::move(cursor), checkPeriodMs), m_owner(owner), m_id(id), m_callbackMessage(callbackMessage),
      m_iconId(iconId), m_entry(std::move(entry))
{
    m_entry->SetImage(IconPath(iconId));
    // The desktop reports clicks the way the shell would: to the owner.
    m_entry->SetMouseHandler([this](UINT mouseMessage) { Post(mouseMessage); });
    AddIcon();
}

CMsgTrayPos::~CMsgTrayPos()
{
    StopTracker();
    RemoveIcon();
}

std::wstring CMsgTrayPos::IconPath(int iconId)
{
    if (iconId <= 0)
        return std::wstring();
    return CPaintManagerUI::GetResourcePath() + L"tray/image/tray_" + std::to_wstring(iconId) + L".png";
}

bool CMsgTrayPos::AddIcon()
{
    m_entry->SetImage(IconPath(m_iconId));
    m_entry->SetTooltip(m_tip);
    if (!m_entry->Show()) {
        LOG(WARNING) << "Call Shell_NotifyIcon() Fail! GetLastError() is: " << (m_entry->IsAvailable() ? 1 : 2);
        return false;
    }
    return true;
}

void CMsgTrayPos::SetIconById(int iconId)
{
    m_iconId = iconId;
    m_entry->SetImage(IconPath(iconId));
}

void CMsgTrayPos::SetTooltip(const std::wstring& text)
{
    // The shell's tip holds 127 characters.
    m_tip = text.substr(0, 127);
    m_entry->SetTooltip(m_tip);
}

void CMsgTrayPos::RemoveIcon() { m_entry->Hide(); }

void CMsgTrayPos::Post(UINT mouseMessage)
{
    if (win::IsWindow(m_owner))
        win::PostMessage(m_owner, m_callbackMessage, m_id, static_cast<LPARAM>(mouseMessage));
}

void CMsgTrayPos::OnMouseHover() { Post(kHoverMessage); }
void CMsgTrayPos::OnMouseLeave() { Post(kLeaveMessage); }

// ---- the tray icon ------------------------------------------------------------------------

CTrayIcon::CTrayIcon(CPaintManagerUI* ownerPaintManager, std::shared_ptr<INoticeContext> context,
                     EntryMaker makeEntry)
    : m_ownerPaintManager(ownerPaintManager), m_context(std::move(context)), m_makeEntry(std::move(makeEntry)),
      m_alive(std::make_shared<bool>(true))
{
}

CTrayIcon::~CTrayIcon()
{
    *m_alive = false;
    if (m_signalConnected)
        Zelk::ZelkRoster::GetInstance()->SignalUserInfo.disconnect(this);
    if (m_flashKind != kNoFlash && m_mainWnd)
        win::KillTimer(m_mainWnd, kFlashTimer);
    m_trayPos.reset();
    m_msgBox.reset();
}

void CTrayIcon::Init(HWND mainWnd)
{
    if (!win::IsWindow(mainWnd))
        return;
    if (m_trayPos) {
        m_trayPos->AddIcon();
    } else {
        const std::wstring title = CConfxml::GetInstance()->GetValue("ZelkMain", "ZelkMainWndTitle");
        m_trayPos = std::make_unique<CMsgTrayPos>(mainWnd, kIconId, UM_TRAY_NOTIFY, 131, m_makeEntry(), m_cursor,
                                                  m_checkPeriodMs);
        m_trayPos->SetTooltip(title);
        m_mainWnd = mainWnd;
    }
    if (!m_msgBox) {
        m_msgBox = std::make_unique<CZelkTrayMsgboxFrame>(this, m_context);
        m_msgBox->CreateBox(nullptr);
    }
    ShowOwnName();
    if (!m_signalConnected) {
        m_signalConnected = true;
        Zelk::ZelkRoster::GetInstance()->SignalUserInfo.connect(this, &CTrayIcon::OnSignalUserInfo);
    }
}

void CTrayIcon::ShowOwnName()
{
    Quarn::PersonInfo own;
    if (!m_context || !m_context->GetPerson(m_context->OwnUserId(), own))
        return;
    const std::wstring name = Zelk::Utf8ToWide(own.name);
    SetTooltip(name);
    if (m_msgBox)
        m_msgBox->SetUserName(name);
}

void CTrayIcon::OnSignalUserInfo(const Ice::LocalObjectPtr& object)
{
    const Zelk::RosterCookiePtr cookie = Zelk::RosterCookiePtr::dynamicCast(object);
    if (!cookie || cookie->kind != 1)
        return;
    const int id = cookie->id;
    win::PostToUiWhileAlive(m_alive, [this, id] {
        if (m_context && id == m_context->OwnUserId())
            ShowOwnName();
    });
}

void CTrayIcon::SetIcon(int iconId)
{
    if (m_trayPos)
        m_trayPos->SetIconById(iconId);
}

void CTrayIcon::SetTooltip(const std::wstring& text)
{
    if (m_trayPos)
        m_trayPos->SetTooltip(text);
}

void CTrayIcon::SetStatusIcon(int status)
{
    m_status = status;
    if (m_flashKind != kNoFlash) {
        // A blink that busy held resumes with any other status.
        if (status != 2 && m_mainWnd)
            win::SetTimer(m_mainWnd, kFlashTimer, kFlashPeriodMs);
        return;
    }
    switch (status) {
    case -1:
    case 0: SetIcon(138); break;
    case 1: SetIcon(139); break;
    case 2: SetIcon(140); break;
    case 3: SetIcon(131); break;
    default: break;
    }
}

void CTrayIcon::StartFlash(int kind, int key)
{
    if (!m_trayPos) {
        LOG(INFO) << "m_pTrayPos is NULL, the trayflashstatus =" << kind << "sessionKey" << key;
        return;
    }
    if (m_flashKind == kNoFlash) {
        win::SetTimer(m_mainWnd, kFlashTimer, kFlashPeriodMs);
        LOG(INFO) << "the trayflash_timeid is  Trayflash";
    }
    m_flashKind = kind;
    m_flashKey = key;
    m_lit = true;
}

void CTrayIcon::StopFlash()
{
    if (!m_trayPos)
        return;
    win::KillTimer(m_mainWnd, kFlashTimer);
    m_flashKind = kNoFlash;
    SetStatusIcon(m_status);
}

void CTrayIcon::SetReconnecting(bool reconnecting)
{
    if (reconnecting)
        StartFlash(kReconnectFlash, -1);
    else
        StopFlash();
}

void CTrayIcon::SetSessionBadge(bool show)
{
    if (!m_ownerPaintManager)
        return;
    CControlUI* toolBar = m_ownerPaintManager->FindControl(L"VLayoutToolBar");
    auto* option = dynamic_cast<COptionNumUI*>(
        toolBar ? m_ownerPaintManager->FindSubControlByName(toolBar, L"opt_session") : nullptr);
    if (!option)
        return;
    if (show)
        option->ShowNotifyBadge();
    else
        option->HideNotifyBadge();
}

void CTrayIcon::UpdateTraySession(int type, int key, int timeLow, int timeHigh, const std::wstring& name,
                                  const std::wstring& text, int count, bool pinned)
{
    if (!m_msgBox)
        return;
    std::wstring shownName = name;
    switch (type) {
    case 4: key = 1213; shownName = L"广播消息"; pinned = false; break;
    case 5: key = 1215; shownName = L"统一待办"; pinned = false; break;
    case 6: key = 1214; shownName = L"短信"; pinned = false; break;
    default: break;
    }
    m_msgBox->UpdateTrayMsg(type, key, timeLow, timeHigh, shownName, text, count, true, pinned);
}

void CTrayIcon::RemoveTraySession(int type, int key)
{
    if (m_msgBox)
        m_msgBox->RemoveSession(type, key);
}

void CTrayIcon::ActivateFromHotKey()
{
    if (m_flashKind == kNoFlash) {
        if (m_mainWnd)
            win::SendMessage(m_mainWnd, win::WM_SYSCOMMAND, win::SC_RESTORE, 0);
        return;
    }
    if (m_msgBox)
        m_msgBox->OpenFirstItem();
}

int CTrayIcon::LitIconId(int kind, int key)
{
    switch (kind) {
    case kReconnectFlash: return 131;
    case 0: {
        Quarn::PersonInfo peer;
        if (!m_context || !m_context->GetPerson(key, peer))
            return -1;
        return peer.sex == 1 ? 136 : 133;
    }
    case 1: {
        static const int kGroup[] = {144, 143, 142};
        return kGroup[((key % 3) + 3) % 3];
    }
    case 2: {
        static const int kDiscussion[] = {148, 147, 146};
        return kDiscussion[((key % 3) + 3) % 3];
    }
    case 4: return 129;
    case 6: return 134;
    default: return 0;
    }
}

bool CTrayIcon::OnTimer(UINT_PTR id)
{
    if (id != kFlashTimer)
        return false;
    if (!m_trayPos) {
        LOG(INFO) << "==>OnTimer m_pTrayPos==NULL";
        return false;
    }
    if (m_status == 2) {
        // Busy holds the blink; another status resumes it.
        win::KillTimer(m_mainWnd, kFlashTimer);
        SetIcon(145);
        return true;
    }
    if (m_lit) {
        const int icon = m_flashKind > kReconnectFlash ? 0 : LitIconId(m_flashKind, m_flashKey);
        if (icon == 0) {
            m_lit = false;
            return true;
        }
        // A peer the roster does not know keeps the picture shown.
        if (icon > 0)
            SetIcon(icon);
    } else {
        SetIcon(m_flashKind == kReconnectFlash ? 138 : 0);
    }
    m_lit = !m_lit;
    return true;
}

bool CTrayIcon::OnMouseMove()
{
    if (!m_trayPos)
        return true;
    m_trayPos->OnMouseMove();
    if (m_msgBox && !m_msgBox->IsVisible() && !CMenuWnd::IsMenuOpen()) {
        const win::ScreenPoint cursor = win::GetCursorPos();
        const win::ScreenRect icon = m_trayPos->Entry().Geometry();
        m_msgBox->ShowAt(cursor.x - 130, icon.IsEmpty() ? cursor.y : icon.top);
    }
    m_hovering = true;
    return true;
}

bool CTrayIcon::OnLButtonDown()
{
    if (!m_trayPos) {
        LOG(INFO) << "==>OnLButtonDown m_pTrayPos==NULL";
        return false;
    }
    m_trayPos->OnMouseMove();
    if (m_flashKind != kNoFlash && m_msgBox)
        m_msgBox->OpenFirstItem();
    win::SendMessage(m_mainWnd, UM_SHOW_MAINFRAME, 0, 0);
    SetForegroundWindow(m_mainWnd);
    return true;
}

bool CTrayIcon::OnRButtonDown()
{
    if (m_msgBox)
        m_msgBox->HideBox();
    if (m_menuWnd && win::IsWindow(m_menuWnd))
        win::SendMessage(m_menuWnd, win::WM_CLOSE, 0, 0);
    auto* menu = new CMenuWnd;
    const win::ScreenPoint cursor = win::GetCursorPos();
    POINT pt{cursor.x, cursor.y};
    const DWORD align = CalcMenuAlign(160, 120, pt);
    if (align & eMenuAlignment_Top)
        pt.y += 10;
    else if (align & eMenuAlignment_Bottom)
        pt.y -= 10;
    menu->Init(nullptr, L"tray/xml/TrayRCMenu.xml", pt, m_ownerPaintManager, nullptr, align);
    m_menuWnd = menu->GetHWND();
    return true;
}

bool CTrayIcon::OnMouseLeave()
{
    m_hovering = false;
    if (m_msgBox && !m_msgBox->IsMouseInside())
        m_msgBox->HideBox();
    return true;
}

} // namespace DuiLib
