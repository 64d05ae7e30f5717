// Whole-session operations: the session list request, one session's record
// from the server, pinning, the reminder switch, deleting a session and
// dropping a left group from the frequent contacts.
#include "main/session_label/SessionManager.h"

#include "main/session_label/SessionAnswerRelay.h"
#include "main/session_label/SessionKey.h"

#include "login/LoginCookie.h"
#include "login/UserPresenceManager.h"
#include "ZelkRequestCommon.h"
#include "ZelkUIChatMsg.h"
#include "ZelkUIGroup.h"

#include "common/StringHelper.h"

#include <glog/logging.h>

#include <functional>

namespace DuiLib {

namespace {

constexpr int kSessionPageSize = 200;

// Purposes of a session-info request: what its answer goes on to do.
enum InfoPurpose { kInfoOpen = 1, kInfoEvent = 2, kInfoSent = 3, kInfoSendFailed = 4 };

// The id is asked for again on each call, so nothing in this file holds on to the id of an earlier
// login.
int OwnId()
{
    return Zelk::LoginUnities::GetInstance()->GetUserId();
}

// HandleSessionInfo drops records of other types with this before it works out a key or touches a
// node.
bool IsListedType(int type)
{
    return type == Zelk::kSessionP2P || type == Zelk::kSessionGroup || type == Zelk::kSessionDiscuss ||
           type == Zelk::kSessionBroadcast || type == Zelk::kSessionSms;
}

} // namespace

// Copies the served record field by field into a value of its own, so the result outlives the
// response. Two fields are not plain copies: the last message is copied as a range and the at flag
// is turned round.
Quarn::SESSION_INFO CSessionManager::ConvertSessionRecord(const Zelk::SessionRecord& r)
{
    Quarn::SESSION_INFO info;
    info.sessionID = r.sessionID;
    info.sessionType = r.sessionType;
    info.typeID = r.typeID;
    info.typeName = r.typeName;
    info.creater = r.creater;
    info.createrName = r.createrName;
    info.maxMessageIndex = r.maxMessageIndex;
    info.userReadIndex = r.userReadIndex;
    info.activeTime = r.activeTime;
    info.setTopTime = r.setTopTime;
    info.pMsgOffFlag = r.pMsgOffFlag;
    info.mMsgOffFlag = r.mMsgOffFlag;
    info.memberState = r.memberState;
    info.contentType = r.contentType;
    // The range copy takes the length from the container, so a zero byte inside the message does
    // not cut it short.
    info.lastMessage.assign(r.lastMessage.begin(), r.lastMessage.end());
    info.lastSender = r.lastSender;
    info.senderName = r.senderName;
    info.userConfig = r.userConfig;
    // The server's flag says the mention was read, the local state says it is still open:
    // atReadFlag 0 gives atState 1, any other value gives 0.
    info.atState = r.atReadFlag == 0 ? 1 : 0;
    info.atMsgID = r.atMsgID;
    info.key = r.key;
    info.lastMsgTime = r.lastMsgTime;
    return info;
}

// The key is set even when no node exists or m_routing is empty, and callers use it after a false
// return, to look up the stored message or to sort a new node. The node may be used only after
// true.
bool CSessionManager::FindRecentNodeForInfo(const Quarn::SESSION_INFO& record, Quarn::SESSION_INFO& node, int& key)
{
    // Broadcast and SMS records go to their fixed keys, as the list files them.
    key = Zelk::GetSessionKey(record, OwnId());
    return m_routing && m_routing->FindRecentItem(record.sessionType, key, node);
}

// Type and key must both match, because a key alone is not unique: a person and a group can have
// the same number.
bool CSessionManager::IsSelected(int sessionType, int key)
{
    int type = -1;
    int selKey = -1;
    return m_routing && m_routing->GetSelectedItem(type, selKey) && type == sessionType && selKey == key;
}

bool CSessionManager::GetSelectedSession(int& sessionType, int& key)
{
    return m_routing && m_routing->GetSelectedItem(sessionType, key);
}

void CSessionManager::ClearSessionSelection()
{
    if (!m_ops)
        return;
    m_ops->ClearSelection();
    m_ops->ShowEmptyPane();
}

void CSessionManager::SelectSession(int sessionType, int key)
{
    if (!m_ops)
        return;
    m_ops->SelectItem(sessionType, key);
    m_ops->OpenSession(sessionType, key);
}

// ---- requests -------------------------------------------------------------------------

void CSessionManager::getSessionList(int64_t lastTime)
{
    // A request that could not be started ends here without a log line or a retry, so the line
    // below in the log means the request went out.
    if (!Zelk::ZelkChatMsgHelper::GetInstance()->ReqSessionList(lastTime, kSessionPageSize))
        return;
    LOG(INFO) << "begin getSessionList 同步会话==>LastTime:" << lastTime;
}

// The zeros take the place of type and key, which the caller does not know yet: HandleSessionInfo
// works them out from the served record. The context travels with the request in the relay.
void CSessionManager::GetSessionInfoC2S(int sessionID, int context)
{
    Zelk::ZelkChatMsgHelper::GetInstance()->ReqSessionInfo(sessionID,
                                                           new Zelk::SessionAnswerRelay(this, 0, 0, context));
}

// The relay carries type and key because HandlePinAnswer needs them to find the node again. The
// node's own pin time stays as it is until that answer comes; only the group views are told early.
void CSessionManager::SetTopSessionC2S(int sessionID, int sessionType, int key)
{
    const bool started = Zelk::ZelkChatMsgHelper::GetInstance()->ReqSetTopSession(
        sessionID, new Zelk::SessionAnswerRelay(this, sessionType, key, 0));
    // Group views show the pin before the server confirms it.
    if (started && sessionType != Zelk::kSessionP2P)
        Zelk::ZelkGroup::GetInstance()->SignalSessionTop(sessionType, key, true);
}

// The counterpart of SetTopSessionC2S. Its answer ends in the same HandlePinAnswer, with a pin
// time of 0.
void CSessionManager::CancelTopSessionC2S(int sessionID, int sessionType, int key)
{
    const bool started = Zelk::ZelkChatMsgHelper::GetInstance()->ReqCancelTopSession(
        sessionID, new Zelk::SessionAnswerRelay(this, sessionType, key, 0));
    if (started && sessionType != Zelk::kSessionP2P)
        Zelk::ZelkGroup::GetInstance()->SignalSessionTop(sessionType, key, false);
}

// Unlike pinning, nothing is shown ahead of the answer: HandleReminderAnswer tells the group
// views, the node and the chat window once the server has agreed.
void CSessionManager::SwitchMessageOffC2S(int sessionID, int sessionType, int key)
{
    Zelk::ZelkChatMsgHelper::GetInstance()->ReqSwitchMessageOff(
        sessionID, new Zelk::SessionAnswerRelay(this, sessionType, key, 0));
}

void CSessionManager::SwitchMessageOnC2S(int sessionID, int sessionType, int key)
{
    Zelk::ZelkChatMsgHelper::GetInstance()->ReqSwitchMessageOn(sessionID,
                                                               new Zelk::SessionAnswerRelay(this, sessionType, key, 0));
}

// ---- answers --------------------------------------------------------------------------

void CSessionManager::GetSessionInfoS2C(const Zelk::GetSessionInfoResponse& response, int purpose)
{
    // The lambda keeps its own copy of the response, since the reference may be gone by the time
    // the UI thread runs it. Nodes and windows are touched only in the handler.
    OnUiThread([this, response, purpose] { HandleSessionInfo(response, purpose); });
}

// Each usable record goes through the same steps: convert it, find its node, fill in a missing
// last message, refresh the node if there is one, then hand it to the follow-up of the purpose.
// The order matters, as later steps use the record as the earlier ones left it. A record without a
// node is not added here; that is left to the follow-up.
void CSessionManager::HandleSessionInfo(const Zelk::GetSessionInfoResponse& response, int purpose)
{
    if (response.retCode != 0) {
        LOG(ERROR) << "==>" << "[respMsg.retCode=" << response.retCode << "]" << "[respMsg.sessionList.size()="
                   << response.sessionList.size() << "]";
        return;
    }
    for (const Zelk::SessionRecord& item : response.sessionList) {
        // A userConfig starting with D is the mark HandleDeleteAnswer writes, so a deleted session
        // is not brought back by a late answer. The empty test must come first, as it guards the
        // access to the first character.
        if (!IsListedType(item.sessionType) || (!item.userConfig.empty() && item.userConfig[0] == 'D'))
            continue;
        if (item.sessionType == Zelk::kSessionP2P && item.creater == item.typeID) {
            // The own-device session: no error, its record is used as any.
            LOG(INFO) << "GetSessionInfoS2C it->creater == it->typeID:" << "[it->creater=" << item.creater << "]";
        }
        Quarn::SESSION_INFO record = ConvertSessionRecord(item);
        Quarn::SESSION_INFO node;
        int key = 0;
        const bool found = FindRecentNodeForInfo(record, node, key);
        if (record.lastMessage.empty() && record.maxMessageIndex > 0) {
            // The server lists no last message when it is long; the stored
            // copy holds it whole, and the summary is built from it.
            Quarn::ChatMessage last;
            // The content types must agree, otherwise text stored under one type would be
            // summarised as another. If the message is not stored or differs, the last message
            // stays empty.
            if (Zelk::ZelkChatMsgHelper::GetInstance()->GetMessageByServerIdx({record.sessionType, key},
                                                                              record.maxMessageIndex, last) &&
                last.contentType == record.contentType)
                record.lastMessage.assign(last.content.begin(), last.content.end());
        }
        if (record.memberState != 0 && found) {
            // Someone outside the session learns only that: keep what the node shows.
            const int memberState = record.memberState;
            // This overwrites the whole record, including the served memberState, which is why
            // that value was put aside first. Names, indexes and last message are then those the
            // user already sees.
            record = node;
            record.memberState = memberState;
        }
        LOG(INFO) << "==>GetSessionInfoS2C:" << "[sessionType=" << record.sessionType << "]" << "[sessionID="
                  << record.sessionID << "]" << "[typeID=" << record.typeID << "]" << "[typeName=" << record.typeName
                  << "]" << "[userConfig=" << record.userConfig << "]" << "[memberState=" << record.memberState
                  << "]";
        // The event follow-up sends the read mark of a selected session
        // itself: it needs the server's read index, not the one shown.
        const Quarn::SESSION_INFO asServed = record;
        if (found) {
            // A member looking at the session has read it. With maxMessageIndex 120 and
            // userReadIndex 117 the node is shown with 120 and 120, while asServed keeps 117, so
            // the event follow-up still sees 3 unread messages. The test runs after the
            // memberState step above, so outsiders keep the node's read index.
            if (record.memberState == 0 && IsSelected(record.sessionType, key))
                record.userReadIndex = record.maxMessageIndex;
            // m_routing needs no test of its own here, because found can be true only when it is
            // set.
            m_routing->UpdateRecentItem(record, true, Zelk::IsOwnDeviceSession(record), true);
        }
        switch (purpose) {
        case kInfoEvent:
            GetSsionInfo2EventCall(asServed);
            break;
        // This follow-up and the one for a failed send get the adjusted record, so a selected
        // session reaches them as read already.
        case kInfoSent:
            GetSsionInfo2SendMsgCall(record);
            break;
        case kInfoSendFailed:
            GetSsionInfo2SendFailCall(record);
            break;
        case kInfoOpen:
            // Opening the session is the session layout's follow-up.
        default:
            break;
        }
    }
}

// Takes the record by value because it moves the read index before storing it. A selected session
// is marked read, on the server too for persons and groups, and its page reloaded. Then the node
// is updated or added and sorted, and last the tray entry is refreshed from the result.
void CSessionManager::GetSsionInfo2EventCall(Quarn::SESSION_INFO record)
{
    const int ownId = OwnId();
    Quarn::SESSION_INFO node;
    int key = 0;
    const bool found = FindRecentNodeForInfo(record, node, key);
    if (found && IsSelected(record.sessionType, key)) {
        Zelk::IChatHistoryWindow* window = m_ops ? m_ops->FindHistoryWindow(record.sessionType, key) : nullptr;
        // With the served indexes 120 and 117 this is 3. It must be computed before the read index
        // is raised below, or it would be 0 and neither the reload nor the read mark would happen.
        const int unread = record.maxMessageIndex - record.userReadIndex;
        if (unread != 0) {
            // The user is looking at it: it is read as it comes.
            record.userReadIndex = record.maxMessageIndex;
            // The reload replaces the shown page: the unread messages alone
            // would leave the page with nothing but them (an event line under
            // "no more messages"), while the history is still stored.
            if (window)
                window->RequstSessionMsg(record.sessionID, record.maxMessageIndex,
                                         Zelk::NewestPageCount(record.maxMessageIndex, unread));
            // The mark carries maxMessageIndex, so it covers everything up to the newest message.
            // Person and group sessions use different requests; broadcast and SMS sessions send
            // none on this path.
            if (record.sessionType == Zelk::kSessionP2P)
                ReadUserMessageC2S(record.maxMessageIndex, record.sessionID, record.sessionType, key);
            else if (record.sessionType == Zelk::kSessionGroup || record.sessionType == Zelk::kSessionDiscuss)
                ReadGroupMessageC2S(record.maxMessageIndex, record.sessionID, record.sessionType, key);
        }
        if (node.sessionID == 0 && window)
            window->RequstSessionMsg(record.sessionID, record.maxMessageIndex, 1);
    }
    if (found) {
        if (m_routing) {
            // The event's own text never titles the pane (a rename is taken
            // from the server): the name served here does, when the session
            // is the one shown.
            m_routing->UpdateRecentItem(record, true, false, false);
            // Sorting follows the update so that it works with the activity time and indexes just
            // stored in the node.
            m_routing->SortRecentItem(record.sessionType, key, false, true);
        }
    } else {
        // This applies only while the broadcast has no node yet. Raising the index before the
        // update below lets the new node start with equal indexes, and the mark tells the server
        // the same.
        if (record.sessionType == Zelk::kSessionBroadcast && record.lastSender == ownId) {
            // The user's own broadcast is read already.
            record.userReadIndex = record.maxMessageIndex;
            ReadBroadcastC2S(record.maxMessageIndex, record.sessionID, Zelk::kSessionBroadcast,
                             Zelk::kBroadcastSessionKey);
        }
        if (m_routing) {
            m_routing->UpdateRecentItem(record, true, Zelk::IsOwnDeviceSession(record), true);
            m_routing->SortRecentItem(record.sessionType, key, false, true);
        }
    }
    // Runs for known and new sessions alike, and last, so the tray is refreshed after the node
    // holds the new record.
    if (m_routing)
        m_routing->RefreshTraySession(record.sessionType, key);
}

void CSessionManager::SetTopSessionS2C(const Zelk::SetTopSessionResponse& response, int sessionType, int key)
{
    // Only the two values the handler needs are copied out, so the lambda does not depend on the
    // response.
    const int retCode = response.retCode;
    const int64_t topTime = response.setTopTime;
    OnUiThread([this, retCode, topTime, sessionType, key] { HandlePinAnswer(retCode, topTime, sessionType, key); });
}

void CSessionManager::CancelTopSessionS2C(const Zelk::CancelTopSessionResponse& response, int sessionType, int key)
{
    const int retCode = response.retCode;
    // The 0 is the pin time of a session that is not pinned, which lets HandlePinAnswer serve both
    // requests.
    OnUiThread([this, retCode, sessionType, key] { HandlePinAnswer(retCode, 0, sessionType, key); });
}

// Shared by pinning and unpinning, which differ only in topTime. The change is made on a copy of
// the node's record and then put into the list and the database. If the server refused or the node
// has gone in the meantime, neither is touched.
void CSessionManager::HandlePinAnswer(int retCode, int64_t topTime, int sessionType, int key)
{
    if (retCode != 0) {
        LOG(WARNING) << "error set top!";
        return;
    }
    Quarn::SESSION_INFO record;
    if (!m_routing || !m_routing->FindRecentItem(sessionType, key, record))
        return;
    record.setTopTime = topTime;
    if (m_ops)
        m_ops->SetSessionInfo(sessionType, key, record);
    // The new pin time has to be in the node before this, or the node would be sorted by its old
    // one.
    m_routing->SortRecentItem(sessionType, key, true, true);
    if (m_immsgDB)
        m_immsgDB->SaveSession(OwnId(), record);
}

void CSessionManager::SwitchMessageOffS2C(const Zelk::SwitchMessageOffResponse& response, int sessionType, int key)
{
    const int retCode = response.retCode;
    OnUiThread([this, retCode, sessionType, key] { HandleReminderAnswer(retCode, true, sessionType, key); });
}

void CSessionManager::SwitchMessageOnS2C(const Zelk::SwitchMessageOnResponse& response, int sessionType, int key)
{
    const int retCode = response.retCode;
    // The false means reminders are no longer off; both answers share HandleReminderAnswer and
    // differ only in this value.
    OnUiThread([this, retCode, sessionType, key] { HandleReminderAnswer(retCode, false, sessionType, key); });
}

// Nothing was shown when the request went out, so a refusal needs nothing undone and simply
// returns. On success the group views, the node, the database and an open chat window are brought
// in line.
void CSessionManager::HandleReminderAnswer(int retCode, bool off, int sessionType, int key)
{
    if (retCode != 0)
        return;
    Quarn::SESSION_INFO record;
    if (m_routing && m_routing->FindRecentItem(sessionType, key, record)) {
        if (sessionType != Zelk::kSessionP2P)
            Zelk::ZelkGroup::GetInstance()->SignalSessionFlag(sessionType, key, off);
        // The server's flag: 1 reminders on, 0 off.
        record.pMsgOffFlag = off ? 0 : 1;
        if (m_ops)
            m_ops->SetSessionInfo(sessionType, key, record);
        if (m_immsgDB)
            m_immsgDB->SaveSession(OwnId(), record);
    }
    // This stands outside the node's block, so an open chat window is updated even when the
    // session has no node. The argument is true when reminders are on and false when they are off.
    if (Zelk::IChatHistoryWindow* window = m_ops ? m_ops->FindHistoryWindow(sessionType, key) : nullptr)
        window->SetForbidState(!off);
}

// ---- deleting a session ----------------------------------------------------------------

bool CSessionManager::OnDelSsion(int sessionType, int key, bool remote)
{
    // Returns true when the delete request went out or the node was removed here. It returns false
    // when there is no node, when offline, when the frame would not close, and for a live session
    // with remote false, whose frame is gone but whose node stays.
    Quarn::SESSION_INFO record;
    if (!m_routing || !m_routing->FindRecentItem(sessionType, key, record))
        return false;
    // Live means the server still keeps the session. Id 0 belongs to a session known only here,
    // and a record with the deletion mark has left the server already; both take the local path at
    // the end.
    const bool live = record.sessionID != 0 && !Zelk::IsDeletedSession(record);
    // Offline a session the server keeps cannot be deleted: its chat window
    // stays, with what is typed and sent in it, and no read mark goes out.
    if (live && remote && IsOwnPcOffline()) {
        if (m_ops)
            m_ops->ShowOfflineNotice();
        return false;
    }
    // The chat frame goes before anything else. If it cannot be removed the deletion stops, so the
    // node does not vanish while its chat window is still there.
    if (m_ops && !m_ops->RemoveSessionFrame(sessionType, key)) {
        LOG(ERROR) << "RemoveSessionFrame sessionType=" << sessionType << "key=" << key;
        return false;
    }
    if (live) {
        // A session the server keeps goes there first; the node goes with the answer.
        if (!remote)
            return false;
        // The read mark goes out ahead of the delete request, while the session still exists. With
        // 50 messages and a read index of 47 the mark is sent for 50; with equal indexes there is
        // nothing to report.
        if (record.maxMessageIndex != record.userReadIndex) {
            switch (sessionType) {
            case Zelk::kSessionP2P:
                ReadUserMessageC2S(record.maxMessageIndex, record.sessionID, sessionType, key);
                break;
            case Zelk::kSessionGroup:
            case Zelk::kSessionDiscuss:
                ReadGroupMessageC2S(record.maxMessageIndex, record.sessionID, sessionType, key);
                break;
            case Zelk::kSessionBroadcast:
                ReadBroadcastC2S(record.maxMessageIndex, record.sessionID, sessionType, Zelk::kBroadcastSessionKey);
                break;
            case Zelk::kSessionSms:
                ReadSmsMessageC2S(record.maxMessageIndex, record.sessionID, sessionType, OwnId());
                // The mark carries the user's own id here instead of the node's key.
                break;
            default:
                break;
            }
        }
        if (m_ops)
            m_ops->RemoveTraySession(sessionType, key);
        // True is returned for a request sent, not for a node removed: the node stays in the list
        // until HandleDeleteAnswer takes it out.
        Zelk::ZelkChatMsgHelper::GetInstance()->ReqDeleteSession(record.sessionID);
        LOG(INFO) << "[ CSessionManager::OnDelSsion(CTreeElementUI* pNode)]==>ReqDeleteSession SessionID: "
                  << record.sessionID;
        return true;
    }
    // Known only here, or deleted already: the node just goes.
    const bool selected = IsSelected(sessionType, key);
    // The selection was read before this because a removed node can no longer be found as the
    // selected one.
    const bool removed = m_ops && m_ops->RemoveItem(sessionType, key);
    if (selected && m_ops) {
        m_ops->ShowEmptyPane();
        m_ops->ClearSelection();
    }
    return removed;
}

// The arguments are references, so their values are copied before the work moves to the UI thread.
void CSessionManager::OnSignalReqDeleteSession(const int& sessionID, const bool& result)
{
    const int id = sessionID;
    const bool ok = result;
    OnUiThread([this, id, ok] { HandleDeleteAnswer(id, ok); });
}

// The answer names only the session id, so type and key come from the stored row. On failure, or
// without a row, the node stays where it is.
void CSessionManager::HandleDeleteAnswer(int sessionID, bool result)
{
    if (!result) {
        LOG(ERROR) << "CSessionManager::OnSignalReqDeleteSession(const Ice::Int& sessionID, const bool& result)==>"
                      "OnSignalReqDeleteSession Fail！SessionID: "
                   << sessionID;
        return;
    }
    // found stays false when there is no database, so the return below also covers that case and
    // m_immsgDB can be used without a test at the end.
    bool found = false;
    Quarn::SESSION_INFO record;
    if (m_immsgDB)
        record = m_immsgDB->GetSessionById(sessionID, &found);
    if (!found) {
        LOG(ERROR) << "CSessionManager::OnSignalReqDeleteSession(const Ice::Int& sessionID, const bool& result)==>"
                      "m_pZelkImmsgDB->GetSessionInfo(sessionID, bRst) Rerutn Faile! Session: "
                   << sessionID;
        return;
    }
    // The key is derived the same way as in FindRecentNodeForInfo, so it matches the one the node
    // is filed under.
    const int key = Zelk::GetSessionKey(record, OwnId());
    if (m_ops) {
        if (IsSelected(record.sessionType, key)) {
            m_ops->ShowEmptyPane();
            m_ops->ClearSelection();
        }
        m_ops->RemoveItem(record.sessionType, key);
    }
    // Later loads and merges skip the row.
    record.userConfig = "D";
    // The row is kept with its mark instead of being erased, which lets later loads tell a deleted
    // session from an unknown one.
    m_immsgDB->SaveSession(OwnId(), record);
}

// Takes out the node alone: no request goes to the server, the stored row gets no deletion mark
// and the chat pane is left as it is. Returns false when m_ops is not set.
bool CSessionManager::RemoveRecentItem(const Quarn::SESSION_INFO& record)
{
    return m_ops && m_ops->RemoveItem(record.sessionType, Zelk::GetSessionKey(record, OwnId()));
}

bool CSessionManager::IsOwnPcOffline()
{
    return Zelk::UserPresenceManager::GetInstance()->IsPcOffline(OwnId());
}

// ---- frequent contacts ----------------------------------------------------------------

void CSessionManager::RemoveGroupContact(int groupId)
{
    // The request is sent only if the group really is among the contacts, and the search ends with
    // the first match. The type must be 1 as well, because a person's contact id can equal a group
    // id. If the list cannot be read, nothing is sent.
    const Zelk::ZelkRosterPtr roster = Zelk::ZelkRoster::GetInstance();
    Zelk::ContactSeq contacts;
    if (!roster->GetContactList(contacts))
        return;
    for (const Zelk::Contact& contact : contacts) {
        if (contact.type != 1 || contact.contact_id != groupId)
            continue;
        roster->ReqDelContactGroup(groupId);
        return;
    }
}

} // namespace DuiLib
