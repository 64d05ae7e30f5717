/*
 * Builds, wires and tears down the object that stands behind the session tab. Factories installed
 * beforehand supply the pane, the views, the tip manager and the reaper; the constructor makes
 * only the tip manager, and Init makes the others after it has connected the signals and looked up
 * the controls. Work from other threads reaches the user-interface thread through RunOnUi, guarded
 * by a token that expires with the object. The reaper closes idle chat windows through
 * ClearSession and learns of activity from the small notification methods. InstallParts must run
 * before construction, and Stop or the destructor undoes the wiring.
 */
#include "main/session_label/SessionManager.h"

#include "main/session_label/SessionKey.h"
#include "main/broadcast/BroadTipFrame.h"
#include "main/session_label/SessionTab.h"

#include "login/UserPresenceManager.h"
#include "ZelkUIGroup.h"

#include "common/StringHelper.h"

#include <ZelkDataSource/DataSourceLoader.h>
#include <ZelkDataSource/IZelkConfigDB.h>
#include <ZelkDataSource/IZelkShareData.h>
#include <duilib/UIContainer.h>
#include <duilib/UIManager.h>
#include <win/MessageWindow.h>

#include <glog/logging.h>

#include <mutex>

namespace DuiLib {

namespace {

// Guards g_parts, which is written by InstallParts and read through InstalledParts.
std::mutex g_partsMutex;
Zelk::SessionManagerParts g_parts;

// Returns a copy, so the factories are called after the lock is released; a factory that itself
// called InstallParts would otherwise block on the mutex its own thread holds.
Zelk::SessionManagerParts InstalledParts()
{
    std::lock_guard<std::mutex> lock(g_partsMutex);
    return g_parts;
}

// The reaper's defaults when no settings can be read.
constexpr int kDefaultIdleSeconds = 600;
constexpr int kDefaultKeepCount = 10;

// A slot whose routing the program has not been given yet logs the ids of
// what it received and drops it; it touches nothing.
#define SESSION_SLOT_UNROUTED(values) LOG(INFO) << "[CSessionManager]==>" << __func__ << ": not routed " << values

} // namespace

// Replaces the whole set, so a factory left empty in the new set is gone even if an earlier call
// supplied it. Objects already made keep their parts; the new set counts only at the next read, in
// the constructor, Init or StartReaper.
void CSessionManager::InstallParts(const Zelk::SessionManagerParts& parts)
{
    std::lock_guard<std::mutex> lock(g_partsMutex);
    g_parts = parts;
}

// The token is a copy of m_alive, which works because the header declares m_alive first and
// members are initialised in declaration order. With the two declarations swapped, the const token
// would stay empty for good and look expired from the start.
CSessionManager::CSessionManager(CPaintManagerUI* paintManager)
    : m_pPaintManager(paintManager), m_alive(std::make_shared<bool>(true)), m_aliveToken(m_alive)
{
    const Zelk::SessionManagerParts parts = InstalledParts();
    if (parts.makeTipManager)
        m_tipManager = parts.makeTipManager();
    else
        LOG(WARNING) << "[CSessionManager]==>no tip manager installed: pop-up tips are not shown";
}

CSessionManager::~CSessionManager()
{
    // Skipped when Stop has already disconnected. It has to happen here, because the has_slots
    // base is destroyed only after the members, and a signal arriving in between would run a slot
    // on destroyed state.
    if (m_connected)
        DisconnectSignals();
    // Expires the token, so work that RunOnUi has queued but not yet run is dropped instead of
    // reaching a destroyed object.
    m_alive.reset();
    if (m_reaper)
        m_reaper->Stop();
    // The reaper holds a pointer to this object and ClearSession uses the pane, so the reaper is
    // stopped and released before the pane goes.
    m_reaper.reset();
    m_pane.reset();
    m_routing.reset();
    m_ops.reset();
    m_tipManager.reset();
    // The pop-up's window may already have been destroyed while its object still exists, hence the
    // IsWindow test before Close.
    if (m_broadTip && IsWindow(m_broadTip->GetHWND()))
        m_broadTip->Close();
    m_broadTip.reset();
}

// Runs on the user-interface thread, so work that slots on other threads post meanwhile waits in
// the queue. A missing factory leaves its pointer null, and the methods that use that part test
// for it.
void CSessionManager::Init()
{
    ConnectSignals();
    FindControls();
    const Zelk::SessionManagerParts parts = InstalledParts();
    if (parts.makePane)
        m_pane = parts.makePane(m_pPaintManager);
    else
        LOG(WARNING) << "[CSessionManager]==>no session pane installed: the recent list stays empty";
    if (parts.makeRoutingView)
        m_routing = parts.makeRoutingView(m_pPaintManager);
    else
        LOG(WARNING) << "[CSessionManager]==>no routing view installed: messages are stored but not shown";
    if (CSessionTab* tab = GetSessionTab())
        tab->SetOwner(this);
    if (parts.makeOpsView)
        m_ops = parts.makeOpsView(m_pPaintManager);
    // The stores must be bound before the next two steps: StartReaper reads its limits from
    // m_shareData, and the restored tips read their settings from the configuration store.
    LoadDataSource();
    StartReaper();
    RestoreAppTips();
}

// May be called repeatedly, and the destructor may follow it, since both steps test whether there
// is anything left to undo. The alive token stays valid, so work posted before Stop can still run
// until the object is destroyed.
void CSessionManager::Stop()
{
    if (m_connected)
        DisconnectSignals();
    if (m_reaper) {
        m_reaper->Stop();
        m_reaper.reset();
    }
}

// Without a paint manager the control pointers stay null. The dynamic_cast also gives null when a
// name belongs to a control that is not a tab layout, so users of these pointers have to test
// them.
void CSessionManager::FindControls()
{
    if (!m_pPaintManager)
        return;
    auto find = [this](const wchar_t* name) { return m_pPaintManager->FindControl(name); };
    m_pSearchTabs = dynamic_cast<CTabLayoutUI*>(find(L"tab_session_search"));
    m_pRecentTree = find(L"tree_recent_contact");
    m_pSessionLayout = find(L"msg_session");
    m_pDisplayTabs = dynamic_cast<CTabLayoutUI*>(find(L"tab_session_display"));
    m_pFunctionTabs = find(L"tab_fun_information_display");
    m_pTitleButton = find(L"btn_session_title");
    m_pOtherLabel = find(L"label_session_other");
    m_pSearchResult = find(L"im_search_result");
}

void CSessionManager::LoadDataSource()
{
    const Quarn::ZQueryInterfaceFunc query =
        Quarn::LoadDataSource(Zelk::WideToUtf8(CPaintManagerUI::GetInstancePath()));
    // Returning here leaves the three store pointers as they were: null by default, or whatever a
    // test has set.
    if (!query) {
        LOG(ERROR) << "[CSessionManager]==>the data-source library is missing: nothing is stored";
        return;
    }
    Quarn::QueryDataSource(query, Quarn::IID_IZelkImmsgDB, m_immsgDB);
    Quarn::QueryDataSource(query, Quarn::IID_IZelkConfigDB, m_configDB);
    Quarn::QueryDataSource(query, Quarn::IID_IZelkShareData, m_shareData);
}

// Does nothing while a reaper exists; after Stop has released it, a new call makes a fresh one.
void CSessionManager::StartReaper()
{
    if (m_reaper)
        return;
    const Zelk::SessionManagerParts parts = InstalledParts();
    if (!parts.makeReaper) {
        LOG(WARNING) << "[CSessionManager]==>no chat-window reaper installed: idle chat windows stay open";
        return;
    }
    m_reaper = parts.makeReaper(this);
    if (!m_reaper)
        return;
    // Both limits are set before Start, so the reaper does not begin without them. With no shared
    // settings it gets 600 seconds and a keep count of 10.
    m_reaper->SetIdleLimit(m_shareData ? m_shareData->GetSessionWndTimeout() : kDefaultIdleSeconds);
    m_reaper->SetKeepCount(m_shareData ? m_shareData->GetMinSessionWndNum() : kDefaultKeepCount);
    m_reaper->Start();
}

// Always queues, even when called on the user-interface thread, so the work has not run when this
// returns and must own copies of what it needs.
void CSessionManager::RunOnUi(std::function<void()> work)
{
    win::PostToUiWhileAlive(m_aliveToken, std::move(work));
}

// On the user-interface thread the work is finished on return; from another thread it is only
// queued. Callers must not rely on either timing.
void CSessionManager::OnUiThread(std::function<void()> work)
{
    if (win::IsUiThread())
        work();
    else
        RunOnUi(std::move(work));
}

// Gives null without a routing view, so before Init has made one as well as when none is
// installed.
Zelk::IChatWindow* CSessionManager::FindSessionFrame(int type, int key) const
{
    return m_routing ? m_routing->FindSessionFrame(type, key) : nullptr;
}

// ---- the reaper's owner ------------------------------------------------------------

void CSessionManager::ClearSession(int key, int sessionType)
{
    if (!m_pane)
        return;
    Quarn::SESSION_INFO record;
    bool selected = false;
    // FindRecentSession fills selected before the right side of the test reads it. A session that
    // is not listed has nothing to close, and the selected one is left alone however long it has
    // been idle.
    if (!m_pane->FindRecentSession(key, sessionType, record, selected) || selected)
        return;
    // A session the server knows keeps its node; one known only here, or
    // already deleted, has nothing left to show.
    const bool removeNode = !Zelk::IsServerKnownSession(record) || Zelk::IsDeletedSession(record);
    m_pane->CloseSessionLocally(key, sessionType, removeNode);
    // The argument order changes here: ClearSession and the pane take the key first, the
    // notification methods take the type first. Both are int, so a swap would compile and make the
    // reaper forget the wrong session.
    OnSessionWindowRemoved(sessionType, key);
}

void CSessionManager::RefreshSessionActivity()
{
    // The tree and the layout are tested only for presence: until FindControls has found both, no
    // session is counted as in use.
    if (!m_reaper || !m_pRecentTree || !m_pSessionLayout || !m_pane)
        return;
    for (const auto& session : m_pane->SessionsInUse())
        m_reaper->Touch(session.first, session.second);
}

void CSessionManager::OnSessionWindowCreated(int sessionType, int key)
{
    // There is no reaper before Init, after Stop or when none is installed; the notification is
    // then dropped, as in the two methods below.
    if (m_reaper)
        m_reaper->Track(sessionType, key);
}

void CSessionManager::OnSessionWindowRemoved(int sessionType, int key)
{
    if (m_reaper)
        m_reaper->Forget(sessionType, key);
}

void CSessionManager::OnSessionSelected(int sessionType, int key)
{
    if (m_reaper)
        m_reaper->Touch(sessionType, key);
}

// ---- wiring ---------------------------------------------------------------------------
//
//  #  signal                                         emitted on
//  1  DeviceSessionSignals::SignalSendingUserMsg      user interface
//  2  DeviceSessionSignals::SignalRequestRecordMsg    user interface
//  3  DeviceSessionSignals::SignalUserMsg             Ice server (push)
//  4  DeviceSessionSignals::SignalSessionRead         Ice server (push)
//  5  DeviceSessionSignals::SignalSendBroadcast       user interface
//  6  DeviceSessionSignals::SignalResendUserMsg       user interface
//  7  ZelkGroup::SignalModifyGroupInfo                Ice client
//  8  UserPresenceSignals::SignalPresencesChanged     Ice server or client
//  9  ZelkRoster::SignalSearchUser                    Ice client
// 10  ZelkRoster::SignalUserInfo                      Ice client
// 11  ZelkRoster::SignalUserIconChanged               whatever thread stored the avatar
// 12  ZelkChatMsgHelper::SignalReqDeleteSession       Ice client
// 13  ZelkChatMsgHelper::SignalReqReadUserMessage     Ice client
// 14  ZelkChatMsgHelper::SignalReqSendUserMessage     Ice client; time-outs on the user interface
// 15  ZelkChatMsgHelper::SignalReqSessionMessage      Ice client; time-outs on the user interface
// 16  ZelkChatMsgHelper::SignalReqSendGroupMessage    Ice client; time-outs on the user interface
// 17  ZelkChatMsgHelper::SignalReqReadGroupMessage    Ice client
// 18  ZelkSMSMessageHelper::SignalReadSmsMessage      Ice client
// 19  ZelkChatMsgHelper::SignalReqCancelMessage       Ice client
// 20  ZelkChatMsgHelper::SignalReqCancelMessageByAdmin Ice client
// 21  DeviceSessionSignals::SignalRecentSessionId     user interface

void CSessionManager::ConnectSignals()
{
    // A connection added here needs its partner in DisconnectSignals. Run this once per
    // disconnect, since sigslot adds a second entry for a repeated connect and the slot would then
    // run twice for one signal.
    Zelk::DeviceSessionSignals& hub = Zelk::DeviceSessionSignals::GetInstance();
    const Zelk::ZelkChatMsgHelperPtr chat = Zelk::ZelkChatMsgHelper::GetInstance();
    const Zelk::ZelkRosterPtr roster = Zelk::ZelkRoster::GetInstance();
    hub.SignalSendingUserMsg.connect(this, &CSessionManager::OnSendingUserMsg);
    hub.SignalRequestRecordMsg.connect(this, &CSessionManager::OnRequestRecordMsg);
    hub.SignalUserMsg.connect(this, &CSessionManager::OnP2pMsg);
    hub.SignalSessionRead.connect(this, &CSessionManager::OnSignalReadElsewhere);
    hub.SignalSendBroadcast.connect(this, &CSessionManager::OnSendBroadcastRequest);
    hub.SignalResendUserMsg.connect(this, &CSessionManager::OnResendUserMsg);
    Zelk::ZelkGroup::GetInstance()->SignalModifyGroupInfo.connect(this, &CSessionManager::OnSignalModifyGroupInfo);
    Zelk::UserPresenceManager::GetInstance()->GetSignals().SignalPresencesChanged.connect(
        this, &CSessionManager::OnSignalPresencesChanged);
    roster->SignalSearchUser.connect(this, &CSessionManager::OnSignalSearchUser);
    roster->SignalUserInfo.connect(this, &CSessionManager::OnSignalUserInfo);
    roster->SignalUserIconChanged.connect(this, &CSessionManager::OnSignalUserIconChanged);
    chat->SignalReqDeleteSession.connect(this, &CSessionManager::OnSignalReqDeleteSession);
    chat->SignalReqReadUserMessage.connect(this, &CSessionManager::OnSignalReqReadUserMessage);
    chat->SignalReqSendUserMessage.connect(this, &CSessionManager::OnSignalReqSendUserMessage);
    chat->SignalReqSessionMessage.connect(this, &CSessionManager::OnSignalReqSessionMessage);
    chat->SignalReqSendGroupMessage.connect(this, &CSessionManager::OnSignalReqSendGroupMessage);
    chat->SignalReqReadGroupMessage.connect(this, &CSessionManager::OnSignalReqReadGroupMessage);
    Zelk::ZelkSMSMessageHelper::GetInstance()->SignalReadSmsMessage.connect(this, &CSessionManager::OnSignalReadSmsMessage);
    chat->SignalReqCancelMessage.connect(this, &CSessionManager::OnSignalReqCancelMessage);
    chat->SignalReqCancelMessageByAdmin.connect(this, &CSessionManager::OnSignalReqCancelMessageByAdmin);
    // This slot answers through its int reference, so it has to finish before the emit returns and
    // cannot pass its work to RunOnUi.
    hub.SignalRecentSessionId.connect(this, &CSessionManager::OnRecentSessionId);
    m_connected = true;
}

// Mirrors ConnectSignals signal by signal; the order here does not matter. Clearing m_connected at
// the end is what lets Stop and the destructor both ask for it without doing it twice.
void CSessionManager::DisconnectSignals()
{
    Zelk::DeviceSessionSignals& hub = Zelk::DeviceSessionSignals::GetInstance();
    const Zelk::ZelkChatMsgHelperPtr chat = Zelk::ZelkChatMsgHelper::GetInstance();
    const Zelk::ZelkRosterPtr roster = Zelk::ZelkRoster::GetInstance();
    hub.SignalSendingUserMsg.disconnect(this);
    hub.SignalRecentSessionId.disconnect(this);
    hub.SignalRequestRecordMsg.disconnect(this);
    hub.SignalUserMsg.disconnect(this);
    hub.SignalSessionRead.disconnect(this);
    hub.SignalSendBroadcast.disconnect(this);
    hub.SignalResendUserMsg.disconnect(this);
    Zelk::ZelkGroup::GetInstance()->SignalModifyGroupInfo.disconnect(this);
    Zelk::UserPresenceManager::GetInstance()->GetSignals().SignalPresencesChanged.disconnect(this);
    roster->SignalSearchUser.disconnect(this);
    roster->SignalUserInfo.disconnect(this);
    roster->SignalUserIconChanged.disconnect(this);
    chat->SignalReqDeleteSession.disconnect(this);
    chat->SignalReqReadUserMessage.disconnect(this);
    chat->SignalReqSendUserMessage.disconnect(this);
    chat->SignalReqSessionMessage.disconnect(this);
    chat->SignalReqSendGroupMessage.disconnect(this);
    chat->SignalReqReadGroupMessage.disconnect(this);
    Zelk::ZelkSMSMessageHelper::GetInstance()->SignalReadSmsMessage.disconnect(this);
    chat->SignalReqCancelMessage.disconnect(this);
    chat->SignalReqCancelMessageByAdmin.disconnect(this);
    m_connected = false;
}

// ---- slots ------------------------------------------------------------------------------
// Message routing lives in SessionManagerRoutingOut.cpp and SessionManagerRoutingIn.cpp;
// the slots below are not routed yet: each logs what it dropped (ids and
// sizes only).




void CSessionManager::OnSignalSearchUser(const Zelk::UserSummarySeq& users, bool answered, void*)
{
    // The macro puts its argument after a stream operator, so the argument starts with a value.
    // Three users with answered true log [users=3][answered=1]; the requester pointer is left
    // unnamed and never touched.
    SESSION_SLOT_UNROUTED("[users=" << users.size() << "][answered=" << answered << "]");
}




} // namespace DuiLib
