// The session manager's side of the session tab: what opening a session asks
// of it, and the slots that change a recent node from outside (reads on other
// devices, SMS read answers, group renames, presence and avatar changes).
#include "main/session_label/SessionManager.h"

#include "main/session_label/SessionKey.h"
#include "main/session_label/SessionTab.h"
#include "main/MainFrameMessages.h"
#include "main/summaries/SessionSharedIcon.h"

#include "login/LoginCookie.h"
#include "login/UserPresenceManager.h"
#include "ZelkUIGroup.h"

#include <ZelkDataSource/IZelkImmsgDB.h>
#include <duilib/UIManager.h>

#include <glog/logging.h>

namespace DuiLib {

namespace {

// True for the user's chat with the own device, where creator and other party are the same:
// creater 7 and typeID 7 match, 7 and 9 do not. A group with equal numbers does not count, since
// the type is tested first.
bool IsOwnDeviceRecord(const Quarn::SESSION_INFO& record)
{
    return record.sessionType == Zelk::kSessionP2P && record.creater == record.typeID;
}

} // namespace

// Gives null when m_routing is empty or holds something other than a session tab, so callers test
// the result. The pointer is borrowed: m_routing stays the owner, and it must not be kept or
// deleted.
CSessionTab* CSessionManager::GetSessionTab() const { return dynamic_cast<CSessionTab*>(m_routing.get()); }

// Marks everything in the session read, first in the list and then on the server, and returns the
// unread count it had before. It returns 0 when there is no tab or node, or when the read index
// has already reached the newest message.
int CSessionManager::MarkRecentRead(int type, int key)
{
    CSessionTab* tab = GetSessionTab();
    Quarn::SESSION_INFO record;
    if (!tab || !tab->FindRecentItem(type, key, record))
        return 0;
    // Must be taken before the read index moves. With 120 and 117 the indexes become equal a few
    // lines on, and the count to return would be lost.
    const int unread = Zelk::GetUnreadCount(record);
    if (record.maxMessageIndex <= record.userReadIndex)
        return 0;
    record.userReadIndex = record.maxMessageIndex;
    tab->UpdateRecentItem(record, true, IsOwnDeviceRecord(record), true);
    // A session with id 0 is not known to the server, so the change stays in the list.
    if (record.sessionID != 0) {
        if (type == Zelk::kSessionP2P)
            ReadUserMessageC2S(record.maxMessageIndex, record.sessionID, type, key);
        else if (type == Zelk::kSessionGroup || type == Zelk::kSessionDiscuss)
            ReadGroupMessageC2S(record.maxMessageIndex, record.sessionID, type, key);
        else if (type == Zelk::kSessionBroadcast)
            ReadBroadcastC2S(record.maxMessageIndex, record.sessionID, type, key);
        else if (type == Zelk::kSessionSms)
            ReadSmsMessageC2S(record.maxMessageIndex, record.sessionID, type, key);
    }
    return unread;
}

void CSessionManager::AskSessionInfo(int sessionID, int context) { GetSessionInfoC2S(sessionID, context); }

void CSessionManager::TouchSession(int type, int key)
{
    // The tab tells this when it makes a session's chat window and when the
    // user selects one; a window seen for the first time starts its record.
    OnSessionWindowCreated(type, key);
    OnSessionSelected(type, key);
}

// ---- slots that change a node ------------------------------------------------------

void CSessionManager::OnSignalReadElsewhere(int sessionID, int readIndex)
{
    // The signal names only a session id, while nodes are found by type and key, so the stored row
    // serves as the bridge. The whole lookup runs on the UI thread, where the list may be used.
    OnUiThread([this, sessionID, readIndex] {
        bool found = false;
        Quarn::SESSION_INFO stored;
        if (m_immsgDB)
            stored = m_immsgDB->GetSessionById(sessionID, &found);
        // Without a stored row type and key are both 0 and the node update is skipped.
        const int type = found ? stored.sessionType : 0;
        const int key = found ? Zelk::GetSessionKey(stored, Zelk::LoginUnities::GetInstance()->GetUserId()) : 0;
        CSessionTab* tab = GetSessionTab();
        Quarn::SESSION_INFO record;
        if (found && tab && tab->FindRecentItem(type, key, record)) {
            // Another device may have read messages this list has not heard of. With a known
            // maximum of 10 and a read index of 12 both become 12, so the unread count cannot turn
            // negative; with a read index of 8 the maximum stays 10 and 2 remain unread.
            record.maxMessageIndex = std::max(record.maxMessageIndex, readIndex);
            record.userReadIndex = readIndex;
            tab->UpdateRecentItem(record, true, IsOwnDeviceRecord(record), true);
        }
        // The message is posted, not sent, so this code does not wait for the window to handle it.
        // It goes out even when the session has no node, as the tray can be updated separately.
        if (m_pPaintManager && m_pPaintManager->GetPaintWindow())
            win::PostMessage(m_pPaintManager->GetPaintWindow(), UM_REMOVE_TRAY_SESSION, static_cast<WPARAM>(type),
                             static_cast<LPARAM>(key));
    });
}

// Type and key come back in the request itself, so no database lookup is needed. A failed request
// is only logged, and the node keeps its unread count.
void CSessionManager::OnSignalReadSmsMessage(const Zelk::ReadSmsMessageReqUI& reqUI, const bool& result,
                                             const int& readIndex)
{
    const int type = reqUI.sessionType;
    const int key = reqUI.key;
    if (!result) {
        LOG(WARNING) << "CSessionManager::OnSignalReadSmsMessage==>短信已读失败    " << type << " " << key;
        return;
    }
    const int index = readIndex;
    OnUiThread([this, type, key, index] {
        CSessionTab* tab = GetSessionTab();
        Quarn::SESSION_INFO record;
        if (!tab || !tab->FindRecentItem(type, key, record))
            return;
        // The maximum is raised to the read index if it was behind, as in OnSignalReadElsewhere.
        record.maxMessageIndex = std::max(record.maxMessageIndex, index);
        record.userReadIndex = index;
        tab->UpdateRecentItem(record, true, false, true);
    });
}

// The signal brings no new name, so the name is read from the group data once the UI thread runs.
// A group that is no longer known there changes nothing.
void CSessionManager::OnSignalModifyGroupInfo(int groupId, const std::string& error)
{
    if (!error.empty())
        return; // a failed rename
    OnUiThread([this, groupId] {
        Zelk::GroupInfo group;
        if (!Zelk::ZelkGroup::GetInstance()->GetGroup(groupId, group))
            return;
        // Every type other than a discussion is looked up as a group, because nodes of the two are
        // filed under different types.
        const int type = group.type == Zelk::kSessionDiscuss ? Zelk::kSessionDiscuss : Zelk::kSessionGroup;
        CSessionTab* tab = GetSessionTab();
        CTreeElementUI* node = tab ? tab->Recent()->FindItem(type, groupId) : nullptr;
        const Quarn::SESSION_INFO* shown = tab ? tab->Recent()->GetItemData(node) : nullptr;
        if (!shown)
            return;
        // The list's record is read only, so a copy is changed and set again. Only the name
        // differs; indexes and last message stay as shown.
        Quarn::SESSION_INFO record = *shown;
        record.typeName = group.gname;
        // The node's draft is handed back with the record, so the two stay together when the entry
        // is rewritten.
        tab->Recent()->SetSessionInfo(node, record, tab->GetNodeDraft(node), false,
                                      tab->IsMainWindowVisible());
    });
}

void CSessionManager::OnSignalPresencesChanged(const std::vector<int>& userIds)
{
    // The ids are copied into the lambda, which runs after the caller's list may be gone. The
    // user's own id is singled out because a change of the own state affects the whole list.
    OnUiThread([this, users = userIds] {
        CSessionTab* tab = GetSessionTab();
        if (!tab)
            return;
        const int own = Zelk::LoginUnities::GetInstance()->GetUserId();
        for (const int user : users)
            ShowPresenceOf(tab, user, user == own);
    });
}

// Turns the computer and phone states into what the node shows. Three cases differ: the own
// phone's node, the user's own state, which greys or revives all persons, and any other person,
// where only that node changes.
void CSessionManager::ShowPresenceOf(CSessionTab* tab, int user, bool self)
{
    bool ownPhone = false;
    CTreeElementUI* node = tab->Recent()->FindItem(Zelk::kSessionP2P, user, &ownPhone);
    // An answer tells about whole departments: most of them have no
    // conversation here.
    if (!node && !ownPhone && !self)
        return;
    // Both start at 3, the offline value, so a user without a known state is shown as offline.
    int pc = 3;
    int mobile = 3;
    Zelk::UserPresenceManager::GetInstance()->GetUserPresence(user, pc, mobile);
    // A person reached only by phone is shown as -1: pc 3 with mobile 0 gives -1, pc 3 with mobile
    // 3 gives 3, and pc 0 gives 0 whatever the phone says.
    const int shown = pc == 3 && mobile == 0 ? -1 : pc;
    if (ownPhone) {
        // This node follows the phone alone: mobile 0 gives -1, anything else 3, whatever the
        // computer's state is.
        tab->Recent()->SetItemIcon(node, Zelk::GetSessionIconByState(0, user, mobile == 0 ? -1 : 3, false, true));
        return;
    }
    if (self) {
        // With the own computer offline the states of others can no longer be followed, so all
        // persons are greyed at once.
        if (pc == 3) {
            tab->Recent()->SetAllOffline();
            return;
        }
        // Back online: the persons greyed meanwhile show what is known
        // of them and are asked for again; an unchanged answer tells
        // nobody, so the nodes cannot wait for one.
        const std::vector<int> greyed = tab->Recent()->TakeGreyedPersons();
        for (int person : greyed) {
            int personPc = 3;
            int personMobile = 3;
            Zelk::UserPresenceManager::GetInstance()->GetUserPresence(person, personPc, personMobile);
            tab->Recent()->SetItemPresence(tab->Recent()->FindItem(Zelk::kSessionP2P, person),
                                           personPc == 3 && personMobile == 0 ? -1 : personPc);
        }
        // Nothing is asked for when nobody was greyed, so an ordinary change of the own state,
        // such as online to away, causes no requests.
        if (!greyed.empty()) {
            Zelk::UserPresenceManagerPtr presence = Zelk::UserPresenceManager::GetInstance();
            presence->ReqGetUserState(greyed, true);
            for (int person : greyed)
                presence->QueueRefresh(person);
        }
    }
    // The node can be missing here, since the user's own id passes the early return above without
    // one.
    if (node)
        tab->Recent()->SetItemPresence(node, shown);
}

void CSessionManager::OnSignalUserIconChanged(int userId, bool flag)
{
    if (!flag)
        return;
    OnUiThread([this, userId] {
        // This comes before the node is touched, so that the refresh below can pick up the new
        // picture.
        Zelk::OnUserHeadDownloaded(userId);
        CSessionTab* tab = GetSessionTab();
        bool ownPhone = false;
        CTreeElementUI* node = tab ? tab->Recent()->FindItem(Zelk::kSessionP2P, userId, &ownPhone) : nullptr;
        int pc = 3;
        int mobile = 3;
        Zelk::UserPresenceManager::GetInstance()->GetUserPresence(userId, pc, mobile);
        // The presence is set again, even if unchanged, to renew the node's icon. The own device's
        // node is left out because it does not use the ordinary presence icon.
        if (node && !ownPhone)
            tab->Recent()->SetItemPresence(node, pc == 3 && mobile == 0 ? -1 : pc);
    });
}

// Answers whose cookie is of another type are ignored. The work is done directly on the calling
// thread, as no node is touched.
void CSessionManager::OnSignalUserInfo(const Ice::LocalObjectPtr& cookie)
{
    const Zelk::RosterCookiePtr roster = Zelk::RosterCookiePtr::dynamicCast(cookie);
    if (!roster)
        return;
    // The user's record arrived (or the request ended): icon lookups may ask again.
    Zelk::OnUserInfoAnswered(roster->id);
    // A request can name one user in id or several in ids, so both are released; a user left out
    // would not be asked for again.
    for (int id : roster->ids)
        Zelk::OnUserInfoAnswered(id);
}

} // namespace DuiLib
