/*
 * Keeps the recent list, the chat windows and the session title of the main window in step with
 * the session records. An incoming record updates or adds its list node, and opening a session
 * marks it read, brings up its chat window, asks for messages if needed, writes the title and
 * turns the display pages to the chat. Selecting a node leads to the same opening path, and the
 * two directions are kept from calling each other without end by checks on the selection and on
 * the window's visibility. Data from the roster, configuration and message store comes in through
 * a set of replaceable functions. Tabs are registered by paint manager under a mutex, from
 * construction to destruction.
 */
#include "main/session_label/SessionTab.h"

#include "main/session_label/SessionKey.h"
#include "main/MainFrameMessages.h"
#include "main/summaries/SessionShared.h"
#include "main/summaries/SessionSharedIcon.h"

#include "common/StringHelper.h"
#include "login/LoginCookie.h"
#include "login/UserPresenceManager.h"
#include "ZelkUIChatMsg.h"
#include "ZelkUIRoster.h"

#include <ZelkDataSource/IZelkConfigDB.h>
#include <duilib/UIContainer.h>

#include <QApplication>
#include <QWidget>

#include <glog/logging.h>

#include <chrono>
#include <cmath>
#include <ctime>
#include <map>
#include <mutex>

namespace DuiLib {

namespace {

// Stands in for the row height while a node has no laid-out rectangle yet.
constexpr int kDefaultNodeHeight = 56;
// Nodes among the first ten keep their place while the user asked the list to hold still.
constexpr int kSortFreeFrom = 10;

// Guards the map below, not the tabs it points to.
std::mutex g_tabsMutex;
std::map<CPaintManagerUI*, CSessionTab*> g_tabs;

// A steady clock does not jump when the system time is changed, so the age of a request in flight
// stays right.
int64_t SteadyMs()
{
    return static_cast<int64_t>(
        std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now().time_since_epoch())
            .count());
}

// The presence shown for a user: the phone mark (-1) when only another
// device is online. A user not cached yet is asked once while the request
// is in flight and counts as offline meanwhile.
int ClientPresence(int userId)
{
    // The mutex guards the set of running requests, which all callers share. It is held just
    // around Begin and End, never during the calls to the presence manager.
    static std::mutex mutex;
    static Zelk::InFlightRequests asked;
    int pc = 3;
    int mobile = 3;
    const Zelk::UserPresenceManagerPtr presence = Zelk::UserPresenceManager::GetInstance();
    if (presence->GetUserPresence(userId, pc, mobile)) {
        std::lock_guard<std::mutex> lock(mutex);
        // The answer has arrived, so the request is closed and the user can be asked for again
        // should the cached presence go away.
        asked.End(userId);
        // Here 3 stands for offline and 0 for online on the phone: mobile 0 with pc 3 gives -1,
        // while mobile 0 with pc 1 gives 1, as the computer's state comes first.
        return mobile == 0 && pc == 3 ? -1 : pc;
    }
    bool ask = false;
    {
        std::lock_guard<std::mutex> lock(mutex);
        ask = asked.Begin(userId, SteadyMs());
    }
    // Sent after the lock is released, so an answer handled during the call can enter this
    // function again without a deadlock.
    if (ask) {
        presence->ReqGetUserState({userId}, true);
        presence->QueueRefresh(userId);
    }
    return 3;
}

} // namespace

// The own user id is read once, here, so the user must be logged in before the environment is
// made. The functions look up their singletons at each call and so see later changes.
CSessionTab::Environment CSessionTab::ClientEnvironment()
{
    Environment env;
    env.ownUserId = Zelk::LoginUnities::GetInstance()->GetUserId();
    env.now = [] { return static_cast<int64_t>(std::time(nullptr)); };
    env.configInt = [](const std::string& name, int fallback) {
        int value = fallback;
        // The stored value is used only if the lookup reports success; otherwise the caller's
        // fallback stands, even if value was written to.
        return Zelk::LoginUnities::GetInstance()->GetConfigInt(name, value) ? value : fallback;
    };
    env.personName = [](int userId, std::wstring& name) {
        Quarn::PersonInfo person;
        if (!Zelk::ZelkRoster::GetInstance()->GetPerson(userId, person))
            return false;
        name = Zelk::Utf8ToWide(person.name);
        return true;
    };
    env.presence = ClientPresence;
    env.askPerson = [](int userId) {
        // Static, so repeated opens of the same unknown user share one record of what has been
        // asked.
        static Zelk::InFlightRequests asked;
        if (asked.Begin(userId, SteadyMs()))
            Zelk::ZelkRoster::GetInstance()->ReqOneUserInfo(userId, new Zelk::RosterCookie(userId, 5));
    };
    env.lastStoredIndex = [](int type, int key) {
        Zelk::ChatMsgKey chatKey;
        chatKey.msgType = type;
        chatKey.typeId = key;
        return Zelk::ZelkChatMsgHelper::GetInstance()->GetLastMsgIdx(chatKey);
    };
    return env;
}

// The paint manager and either control may be missing. The recent manager is made even without a
// tree, because the other methods use m_recent without checking it.
CSessionTab::CSessionTab(CPaintManagerUI* pm, Environment env) : m_pm(pm), m_env(std::move(env))
{
    auto* tree = pm ? dynamic_cast<CTreeLayoutUI*>(pm->FindControl(L"tree_recent_contact")) : nullptr;
    if (pm)
        m_layout = dynamic_cast<CSessionLayoutUI*>(pm->FindControl(L"msg_session"));
    Zelk::RecentListModel::Sources sources;
    sources.ownUserId = m_env.ownUserId;
    sources.now = m_env.now;
    sources.personName = m_env.personName;
    // The summary is computed from the record by the shared helper, so the list model itself needs
    // no knowledge of content types.
    sources.summary = [](const Quarn::SESSION_INFO& r) {
        return Zelk::GetMsgSummaryText(r.lastMessage, r.sessionType, r.contentType, r.lastSender, r.senderName);
    };
    CRecentManager::Looks looks;
    looks.presence = m_env.presence;
    looks.avatar = [](int type, int key, int state, bool ownPhone) {
        return Zelk::GetSessionIconByState(type, key, state, false, ownPhone);
    };
    m_recent = std::make_unique<CRecentManager>(tree, std::move(sources), std::move(looks));
    if (!tree)
        LOG(WARNING) << "[CSessionTab]==>the window has no recent list";
    // Registered last, when the recent manager exists, so a lookup from elsewhere cannot find a
    // tab that is half built. A second tab for the same paint manager takes the entry over.
    std::lock_guard<std::mutex> lock(g_tabsMutex);
    g_tabs[pm] = this;
    Zelk::SetRecentSessions(this);
}

CSessionTab::~CSessionTab()
{
    std::lock_guard<std::mutex> lock(g_tabsMutex);
    const auto it = g_tabs.find(m_pm);
    // The entry may already belong to a newer tab: if B is built for the same paint manager before
    // A is destroyed, A must leave B's entry in place. The shared recent-sessions pointer below
    // follows the same rule.
    if (it != g_tabs.end() && it->second == this)
        g_tabs.erase(it);
    if (Zelk::GetRecentSessions() == this)
        Zelk::SetRecentSessions(nullptr);
}

// The lock covers the lookup alone and does not keep the tab alive afterwards, so callers should
// look it up again instead of storing the pointer.
CSessionTab* CSessionTab::ForPaintManager(CPaintManagerUI* pm)
{
    std::lock_guard<std::mutex> lock(g_tabsMutex);
    const auto it = g_tabs.find(pm);
    return it == g_tabs.end() ? nullptr : it->second;
}

HWND CSessionTab::MainWindow() const { return m_pm ? m_pm->GetPaintWindow() : nullptr; }

int CSessionTab::KeyOf(const Quarn::SESSION_INFO& record) const
{
    return Zelk::GetSessionKey(record, m_env.ownUserId);
}

// ---- routing ------------------------------------------------------------------------

Zelk::IChatWindow* CSessionTab::FindSessionFrame(int type, int key)
{
    return m_layout ? m_layout->FindSessionFrame(type, key) : nullptr;
}

bool CSessionTab::FindRecentItem(int type, int key, Quarn::SESSION_INFO& record)
{
    const Quarn::SESSION_INFO* data = m_recent->GetItemData(m_recent->FindItem(type, key));
    if (!data)
        return false;
    // The caller gets a copy, which later changes to the list do not affect.
    record = *data;
    return true;
}

bool CSessionTab::GetSelectedItem(int& type, int& key)
{
    CTreeElementUI* node = m_recent->GetSelectedItem();
    if (!node)
        return false;
    type = m_recent->GetItemSessionType(node);
    key = m_recent->GetItemKey(node);
    return true;
}

void CSessionTab::SetAtText(int type, int key, const std::wstring& text) { m_recent->SetAtText(type, key, text); }

// Rewrites the title after a new record for the selected session. keepTitle matters to groups and
// discussions alone; if a person's name is unknown, the title stands as it is.
void CSessionTab::WriteSelectedTitle(const Quarn::SESSION_INFO& record, bool ownDevice, bool keepTitle)
{
    if (record.sessionType == Zelk::kSessionGroup || record.sessionType == Zelk::kSessionDiscuss) {
        if (!keepTitle)
            SetTitle(Zelk::Utf8ToWide(record.typeName), L"");
        return;
    }
    if (record.sessionType != Zelk::kSessionP2P)
        return;
    std::wstring name;
    // A rewrite keeps the tooltip that opening gave a peer's title.
    if (record.typeID != m_env.ownUserId) {
        if (m_env.personName && m_env.personName(record.typeID, name))
            SetTitle(name, L"个人信息");
    } else if (ownDevice) {
        // A record addressed to the own user is either from the own phone or from a peer. In the
        // second case creater is the peer: with own id 7, typeID 7 and creater 9, the title shows
        // person 9.
        SetTitle(L"我的手机", L"");
    } else if (m_env.personName && m_env.personName(record.creater, name)) {
        SetTitle(name, L"个人信息");
    }
}

// Brings one record into the list: finds its key, updates or adds the node, sets the presence of a
// person's node and, if asked, stores the record. It does not sort; SortRecentItem is a separate
// call.
void CSessionTab::UpdateRecentItem(const Quarn::SESSION_INFO& record, bool save, bool ownDevice, bool keepTitle)
{
    // A person-to-person record whose creater and typeID are equal is the user writing to
    // themselves, which the list shows as the own phone.
    const bool ownLook = ownDevice || (record.sessionType == Zelk::kSessionP2P && record.creater == record.typeID);
    const int showOwnDevice = m_env.configInt ? m_env.configInt("zelk_config_client_my_device", 1) : 1;
    // With the phone entry switched off the record is dropped whole, so it is not saved either.
    if (showOwnDevice == 0 && ownLook)
        return;
    // Messages in both directions must land on one node. With own id 7, a record with creater 7
    // and typeID 9 keeps key 9, and one with creater 9 and typeID 7 takes key 9 from creater. An
    // own-device record keeps 7.
    int key = record.typeID;
    if (record.sessionType == Zelk::kSessionBroadcast)
        key = Zelk::kBroadcastSessionKey;
    else if (record.sessionType == Zelk::kSessionSms)
        key = Zelk::kSmsSessionKey;
    else if (record.sessionType == Zelk::kSessionP2P && record.typeID == m_env.ownUserId && !ownDevice)
        key = record.creater;

    CTreeElementUI* node = m_recent->FindItem(record.sessionType, key);
    const bool mainVisible = IsMainWindowVisible();
    if (node) {
        const Quarn::SESSION_INFO* shown = m_recent->GetItemData(node);
        // A record older than the one shown must not overwrite it, except for a group or
        // discussion updated with keepTitle. Equal times count as current and are applied.
        if (shown && record.activeTime < shown->activeTime) {
            if (keepTitle &&
                (record.sessionType == Zelk::kSessionGroup || record.sessionType == Zelk::kSessionDiscuss))
                m_recent->SetSessionInfo(node, record, GetWindowDraft(key, record.sessionType), false, mainVisible);
            LOG(WARNING) << "CSessionManager::UpdateRecentItem rOldSessionInfo.activeTime > rSessionInfo.activeTime !";
        } else {
            m_recent->SetSessionInfo(node, record, GetWindowDraft(key, record.sessionType), false, mainVisible);
            // The title bar belongs to the selected session, so updates to other sessions leave it
            // alone.
            if (node == m_recent->GetSelectedItem())
                WriteSelectedTitle(record, ownDevice, keepTitle);
        }
    } else {
        node = m_recent->AddItem(record.sessionType, key, ownLook);
        m_recent->SetSessionInfo(node, record, GetWindowDraft(key, record.sessionType), ownLook, mainVisible);
    }
    if (node && record.sessionType == Zelk::kSessionP2P) {
        const bool phone = ownDevice || record.typeID == record.creater;
        if (!phone) {
            m_recent->SetItemPresence(node, m_env.presence ? m_env.presence(key) : 3);
        } else {
            // The phone entry's status is set to 3 whatever the presence says; the presence just
            // picks its icon. Without a presence function 3 is assumed.
            const int state = m_env.presence ? m_env.presence(key) : 3;
            m_recent->SetItemStatus(node, 3);
            m_recent->SetItemIcon(node, Zelk::GetSessionIconByState(0, key, state, false, true));
        }
    }
    // The store is reached through the owner; while either is missing, the record lives in the
    // list alone.
    if (save && m_owner && m_owner->GetImmsgStore())
        m_owner->GetImmsgStore()->SaveSession(m_env.ownUserId, record);
}

// Moves a node to its sorted place and, if asked, scrolls to it. Unless forced, it respects the
// user's wish to keep the top of the list still.
void CSessionTab::SortRecentItem(int type, int key, bool force, bool scroll)
{
    CTreeElementUI* node = m_recent->FindItem(type, key);
    CTreeLayoutUI* tree = m_recent->Tree();
    if (!node || !tree)
        return;
    bool found = false;
    bool sortNow = true;
    if (m_owner && m_owner->GetConfigStore())
        sortNow = m_owner->GetConfigStore()->GetBoolValue("bIsSortNow", found);
    const int before = tree->GetNodeIndex(node);
    // The list holds still only if the setting exists and is false. Then a node at index 4 stays,
    // while one at index 10 is sorted; a missing setting sorts as usual.
    if (!(force || !found || sortNow || before >= kSortFreeFrom))
        return;
    const std::pair<int, int> moved = m_recent->SortItem(node);
    if (!scroll)
        return;
    RECT rc = node->GetPos();
    // The new rectangle is worked out from the old one, taking rows of equal height. With height
    // 56 and a move from index 6 to 2, the shift is 56 * (2 - 6) = -224, so a top of 336 becomes
    // 112.
    const int height = rc.bottom > rc.top ? rc.bottom - rc.top : kDefaultNodeHeight;
    const int shift = height * (moved.second - moved.first);
    rc.top += shift;
    rc.bottom += shift;
    m_recent->ScrollToItem(moved.second, rc);
}

// Qt also counts a covered or minimised window as visible, so this does not tell whether the user
// is looking at it; IsMainWindowForeground asks for the active window.
bool CSessionTab::IsMainWindowVisible() const
{
    QWidget* host = m_pm ? m_pm->GetHostWidget() : nullptr;
    return host && host->isVisible();
}

bool CSessionTab::IsMainWindowShowingSessions()
{
    if (!IsMainWindowVisible())
        return false;
    auto* tabs = dynamic_cast<CTabLayoutUI*>(m_pm->FindControl(L"tab_fun_information_display"));
    // Page 0 is the one OpenSession turns to. A window without these tabs counts as showing the
    // sessions.
    return !tabs || tabs->GetCurSel() == 0;
}

bool CSessionTab::IsMainWindowForeground()
{
    QWidget* host = m_pm ? m_pm->GetHostWidget() : nullptr;
    return host && host->isActiveWindow();
}

void CSessionTab::FlashMainWindow()
{
    // Without a duration, Qt keeps the alert up until the window becomes active, and it does
    // nothing for a window that is active already.
    if (QWidget* host = m_pm ? m_pm->GetHostWidget() : nullptr)
        QApplication::alert(host->window());
}

void CSessionTab::RefreshTraySession(int type, int key)
{
    if (HWND main = MainWindow())
        win::SendMessage(main, UM_REFRESH_TRAY_SESSION, static_cast<WPARAM>(type), static_cast<LPARAM>(key));
}

// ---- the reaper's owner -------------------------------------------------------------

bool CSessionTab::FindRecentSession(int key, int sessionType, Quarn::SESSION_INFO& record, bool& selected)
{
    CTreeElementUI* node = m_recent->FindItem(sessionType, key);
    const Quarn::SESSION_INFO* data = m_recent->GetItemData(node);
    if (!data)
        return false;
    record = *data;
    selected = node == m_recent->GetSelectedItem();
    return true;
}

void CSessionTab::CloseSessionLocally(int key, int sessionType, bool removeNode)
{
    // If the layout keeps the chat window, the node must stay as well, or the list would no longer
    // lead to a window that is still open.
    if (m_layout && !m_layout->RemoveSessionFrame(sessionType, key))
        return;
    if (removeNode)
        m_recent->RemoveItem(sessionType, key);
}

// Names the sessions whose windows must not be closed: the selected one, and those with a file
// transfer running or an unsent draft. Without a list or layout the result is empty.
std::vector<std::pair<int, int>> CSessionTab::SessionsInUse()
{
    std::vector<std::pair<int, int>> inUse;
    CTreeLayoutUI* tree = m_recent->Tree();
    if (!tree || !m_layout)
        return inUse;
    CTreeElementUI* selected = m_recent->GetSelectedItem();
    if (selected)
        inUse.emplace_back(m_recent->GetItemSessionType(selected), m_recent->GetItemKey(selected));
    for (int i = 0; i < tree->GetNodeCount(); ++i) {
        CTreeElementUI* node = tree->GetNodeAt(i);
        // Already added above, so skipping it keeps the result free of duplicates.
        if (node == selected)
            continue;
        const int type = m_recent->GetItemSessionType(node);
        const int key = m_recent->GetItemKey(node);
        if (m_layout->IsFrameTransferring(type, key) || m_layout->HasFrameDraft(type, key))
            inUse.emplace_back(type, key);
    }
    return inUse;
}

// ---- the rest of the client ---------------------------------------------------------

void CSessionTab::SortRecentList() { m_recent->SortAll(); }

bool CSessionTab::FindRecentItemForInfo(const Quarn::SESSION_INFO& record, int& type, int& key)
{
    // Broadcast and SMS sessions are found under their fixed keys, whatever
    // typeID the server gives them.
    type = record.sessionType;
    // Type and key are filled in even when no node is found, so the caller can use them after a
    // false.
    key = KeyOf(record);
    return m_recent->FindItem(type, key) != nullptr;
}

bool CSessionTab::RemoveRecentItem(const Quarn::SESSION_INFO& record)
{
    return m_recent->RemoveItem(record.sessionType, KeyOf(record));
}

std::wstring CSessionTab::GetRecentItemTitle(int type, int key)
{
    return m_recent->GetItemTitle(m_recent->FindItem(type, key));
}

std::wstring CSessionTab::GetRecentItemContext(int type, int key)
{
    return m_recent->GetItemContext(m_recent->FindItem(type, key));
}

bool CSessionTab::GetSessionDraftInfo(int type, int key, Zelk::RecentTagInfo& info)
{
    return m_recent->GetTagInfo(type, key, info);
}

// Page 0 is the empty pane, so no chat stays in view without a selected node.
void CSessionTab::ClearSelection()
{
    m_recent->SelectItem(nullptr);
    SelectDisplayPage(0);
}

void CSessionTab::SelectRecentItem(const Quarn::SESSION_INFO& record)
{
    const int key = KeyOf(record);
    CTreeElementUI* node = m_recent->FindItem(record.sessionType, key);
    if (!node)
        return;
    m_recent->SelectItem(node);
    // Passing false is enough even for the own phone, as OpenSession also recognises it from the
    // record.
    OpenSession(record.sessionType, key, false);
}

// ---- opening a session --------------------------------------------------------------

void CSessionTab::SetTitle(const std::wstring& text, const std::wstring& tip)
{
    if (CControlUI* title = m_pm ? m_pm->FindControl(L"btn_session_title") : nullptr) {
        // The skin gives the button no width of its own: it takes its text's.
        if (auto* label = dynamic_cast<CLabelUI*>(title))
            label->SetAutoWidth(true);
        // The width mode has to be set before the text, so that the button measures the new title.
        title->SetText(text);
        title->SetToolTip(tip);
    }
}

void CSessionTab::ShowTitleEx(bool show)
{
    if (CControlUI* more = m_pm ? m_pm->FindControl(L"btn_session_titleEx") : nullptr)
        more->SetVisible(show);
}

void CSessionTab::SelectDisplayPage(int page)
{
    if (auto* tabs = m_pm ? dynamic_cast<CTabLayoutUI*>(m_pm->FindControl(L"tab_session_display")) : nullptr)
        tabs->SelectItem(page);
}

// Opens the chat window first, then writes the title, moves the selection and turns the pages. The
// order matters: a selection notice raised here finds the frame already visible, and
// OnRecentItemSelected does not open it again.
void CSessionTab::OpenSession(int type, int key, bool ownDeviceFlag)
{
    // Set even when the list has no node for the session, in which case nothing else happens.
    m_currentType = type;
    m_currentKey = key;
    CTreeElementUI* node = m_recent->FindItem(type, key);
    const Quarn::SESSION_INFO* data = m_recent->GetItemData(node);
    if (!data)
        return;
    // Copied because data points into the list's own record, which MarkRecentRead and the calls
    // after it may change.
    const Quarn::SESSION_INFO record = *data;
    const int count = m_owner ? m_owner->MarkRecentRead(type, key) : 0;

    // A stored index beyond the record's newest means the store holds more
    // than the server told; page from the record's newest. An equal integer
    // part keeps the fraction of messages still being sent.
    const double last = m_env.lastStoredIndex ? m_env.lastStoredIndex(type, key) : 0;
    // For a newest index of 120, a stored 120.5 starts at 120.5, a stored 100 starts at 120, and a
    // stored 130 is logged and also starts at 120.
    double start = record.maxMessageIndex;
    const double whole = std::floor(last);
    if (whole > record.maxMessageIndex) {
        LOG(WARNING) << "==>Idx>Ssioninfo.maxIdx[nSessionType=" << type << "][nSessionKey=" << key << "][SessionID"
                     << record.sessionID << "][ErrorIdx=" << last << "][MaxIdx" << record.maxMessageIndex << "]";
    } else if (whole == record.maxMessageIndex) {
        start = last;
    }
    const bool ownDevice =
        ownDeviceFlag || (record.creater == record.typeID && record.sessionType == Zelk::kSessionP2P);
    ActivateSessionWindow(type, key, record.sessionID, start, count, ownDevice);

    CControlUI* title = m_pm ? m_pm->FindControl(L"btn_session_title") : nullptr;
    // The previous session may have been the own phone, which disables the button, so it is
    // enabled again before the type is looked at.
    if (title)
        title->SetEnabled(true);
    const std::wstring nodeTitle = m_recent->GetItemTitle(node);
    switch (type) {
    case Zelk::kSessionP2P:
        if (ownDevice) {
            ShowTitleEx(false);
            SetTitle(L"我的手机", L"");
            if (title)
                title->SetEnabled(false);
            break;
        }
        // The name found here is not shown; the lookup tells whether the person is known, and if
        // not, the roster is asked. The title uses the node's text meanwhile.
        if (m_env.personName && m_env.askPerson) {
            std::wstring name;
            if (!m_env.personName(key, name))
                m_env.askPerson(key);
        }
        SetTitle(nodeTitle, L"个人信息");
        ShowTitleEx(true);
        break;
    case Zelk::kSessionGroup:
        SetTitle(nodeTitle, L"群组信息");
        ShowTitleEx(true);
        break;
    case Zelk::kSessionDiscuss:
        SetTitle(nodeTitle, L"讨论组信息");
        ShowTitleEx(true);
        break;
    case Zelk::kSessionBroadcast:
        SetTitle(L"广播", L"");
        ShowTitleEx(false);
        break;
    case Zelk::kSessionSms:
        SetTitle(L"短信", L"");
        ShowTitleEx(false);
        break;
    default: break;
    }
    if (auto* option = m_pm ? dynamic_cast<COptionUI*>(m_pm->FindControl(L"opt_session")) : nullptr) {
        if (!option->IsSelected())
            option->Selected(true);
    }
    // When the call comes from a selection, the node is selected already, and selecting it again
    // would raise a needless second notice.
    if (node != m_recent->GetSelectedItem())
        m_recent->SelectItem(node);
    if (auto* functions = m_pm ? dynamic_cast<CTabLayoutUI*>(m_pm->FindControl(L"tab_fun_information_display"))
                               : nullptr)
        functions->SelectItem(0);
    SelectDisplayPage(1);
}

// Finds or creates the session's frame, brings its name and flags up to date, shows it if hidden
// and asks for messages when there may be something new. count is the result of MarkRecentRead.
void CSessionTab::ActivateSessionWindow(int type, int key, int sessionID, double msgIdx, int count, bool ownDevice)
{
    if (!m_layout)
        return;
    Zelk::ISessionFrame* frame = m_layout->FindSessionFrame(type, key);
    bool created = false;
    if (!frame) {
        frame = m_layout->CreateSessionFrame(type, key, sessionID, ownDevice);
        if (!frame)
            return;
        m_layout->AddSessionFrame(type, key, frame);
        // The owner hears of the new window at once, so that its record of recent use starts with
        // the creation.
        if (m_owner)
            m_owner->TouchSession(type, key);
        created = true;
    }
    frame->UpdateSendFilePerm();
    CTreeElementUI* node = m_recent->FindItem(type, key);
    if (const Quarn::SESSION_INFO* record = m_recent->GetItemData(node)) {
        std::wstring name;
        if (type == Zelk::kSessionGroup || type == Zelk::kSessionDiscuss)
            name = Zelk::Utf8ToWide(record->typeName);
        else if (type == Zelk::kSessionP2P)
            name = Zelk::Utf8ToWide(record->createrName);
        frame->SetSessionName(name);
        frame->SetForbidState(record->pMsgOffFlag != 0);
        Zelk::RecentTagInfo tag;
        // Puts the summary back in the node's line, replacing the draft that OnRecentItemSelected
        // shows there once the user has moved to another session.
        if (m_recent->GetTagInfo(type, key, tag))
            m_recent->ShowItemContext(node, tag.summary, false);
    }
    // Done just for a hidden frame, so activating the session on screen does not take the focus or
    // move the user's place in the history.
    if (!frame->IsVisible()) {
        m_layout->ShowSessionFrame(frame);
        frame->LoadFontFormat();
        frame->SetInputFocus();
        frame->ScrollToEnd();
    }
    // A negative count or a session id of 0 means that no messages are requested; the window is
    // shown all the same.
    if (count < 0 || sessionID == 0)
        return;
    Zelk::SessionMsgRequest request;
    request.nCount = Zelk::NewestPageCount(msgIdx);
    request.dMsgIdx = msgIdx;
    request.sessionID = sessionID;
    // A new frame is empty and has to ask even with count 0. An existing one asks only when count
    // is not 0.
    if (created || count != 0)
        frame->RequstSessionMsg(request);
}

// Reopens a session whose window lags behind the record, so that OpenSession fetches what is
// missing.
void CSessionTab::GetSsionInfo2OpenCall(const Quarn::SESSION_INFO& record)
{
    int type = 0;
    int key = 0;
    if (!FindRecentItemForInfo(record, type, key))
        return;
    Zelk::ISessionFrame* frame = m_layout ? m_layout->FindSessionFrame(type, key) : nullptr;
    // The cast cuts off the fraction used for messages still being sent: 120.5 becomes 120 and is
    // not behind a newest index of 120, while 118 is. 0 means no window or nothing shown yet, and
    // nothing is reopened.
    const int shown = frame ? static_cast<int>(frame->GetLastMsgIdx()) : 0;
    if (shown != 0 && shown < record.maxMessageIndex && MainWindow())
        win::PostMessage(MainWindow(), UM_OPEN_SESSION, static_cast<WPARAM>(type), static_cast<LPARAM>(key));
}

std::wstring CSessionTab::GetWindowDraft(int key, int type)
{
    Zelk::ISessionFrame* frame = m_layout ? m_layout->FindSessionFrame(type, key) : nullptr;
    return frame ? frame->GetDraftSummary() : std::wstring();
}

std::wstring CSessionTab::GetNodeDraft(CTreeElementUI* node)
{
    // The selected session's draft is in its open window, so its node shows none.
    if (!node || node == m_recent->GetSelectedItem())
        return std::wstring();
    return GetWindowDraft(m_recent->GetItemKey(node), m_recent->GetItemSessionType(node));
}

// ---- the main window ----------------------------------------------------------------

void CSessionTab::OnRecentItemSelected(TNotifyUI& msg)
{
    if (!m_recent->Tree())
        return;
    // wParam carries the node that was selected before, or null. It is handled only if the list
    // still has a record for it.
    if (auto* previous = reinterpret_cast<CTreeElementUI*>(msg.wParam)) {
        if (m_recent->GetItemData(previous)) {
            m_recent->ShowDraft(previous, GetNodeDraft(previous));
            // Neither forced nor scrolled: the hold-still setting applies, and the list does not
            // jump to the session the user has just left.
            SortRecentItem(m_recent->GetItemSessionType(previous), m_recent->GetItemKey(previous), false, false);
        }
    }
    CTreeElementUI* selected = m_recent->GetSelectedItem();
    if (!selected) {
        SelectDisplayPage(0);
        return;
    }
    const int type = m_recent->GetItemSessionType(selected);
    const int key = m_recent->GetItemKey(selected);
    Zelk::ISessionFrame* frame = m_layout ? m_layout->FindSessionFrame(type, key) : nullptr;
    // A visible frame means the session is open already, which is the case when OpenSession itself
    // moved the selection. This check ends the circle between the two methods.
    if (!frame || !frame->IsVisible()) {
        bool ownPhone = false;
        m_recent->FindItem(type, key, &ownPhone);
        OpenSession(type, key, ownPhone);
        if (MainWindow())
            win::PostMessage(MainWindow(), UM_REMOVE_TRAY_SESSION, static_cast<WPARAM>(type),
                             static_cast<LPARAM>(key));
    }
    if (m_owner)
        m_owner->TouchSession(type, key);
    // Called for its effect, not its result: ClientPresence asks the server about a user whose
    // presence is not cached.
    if (type == Zelk::kSessionP2P && m_env.presence)
        m_env.presence(key);
    const Quarn::SESSION_INFO* record = m_recent->GetItemData(selected);
    // A record with session id 0 cannot be asked about by id, so the request is left out.
    if (record && record->sessionID != 0 && m_owner)
        m_owner->AskSessionInfo(record->sessionID, 1);
}

void CSessionTab::OnShowMainWnd(WPARAM, LPARAM l)
{
    CTreeElementUI* selected = m_recent->GetSelectedItem();
    // Only these two values of the message reopen the selected session; the window is shown for
    // any other value too.
    if ((l == 1 || l == 2) && selected && MainWindow()) {
        win::PostMessage(MainWindow(), UM_OPEN_SESSION, static_cast<WPARAM>(m_recent->GetItemSessionType(selected)),
                         static_cast<LPARAM>(m_recent->GetItemKey(selected)));
    }
    if (QWidget* host = m_pm ? m_pm->GetHostWidget() : nullptr)
        host->window()->show();
}

void CSessionTab::MarkSelectedRead()
{
    int type = 0;
    int key = 0;
    if (!m_owner || !GetSelectedItem(type, key))
        return;
    Quarn::SESSION_INFO record;
    // Worked out before MarkRecentRead, which would otherwise hide the difference. Newest 12 with
    // read 9 is unread and refreshes the tray; 12 with 12 leaves it alone.
    const bool unread = FindRecentItem(type, key, record) && record.maxMessageIndex > record.userReadIndex;
    m_owner->MarkRecentRead(type, key);
    // The user sees the session now: its entry in the tray box, and the
    // tray's blinking for it, follow the count.
    if (unread)
        RefreshTraySession(type, key);
}

void CSessionTab::ShowRecentScrollBar(bool show)
{
    CTreeLayoutUI* tree = m_recent->Tree();
    // The bar is checked as well, because a tree can be without one.
    if (tree && tree->GetVerticalScrollBar())
        tree->GetVerticalScrollBar()->SetVisible(show);
}

} // namespace DuiLib
