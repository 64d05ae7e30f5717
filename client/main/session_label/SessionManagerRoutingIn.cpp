// Incoming messages: every message the server pushes is filed under its
// session key, applied to the group's local data when it is a group event,
// stored, counted as read or unread, shown in an open chat window and
// reported to the main window. Logs carry ids and indexes, never content.
#include "main/session_label/SessionManager.h"

#include "main/summaries/SessionShared.h"
#include "main/session_label/SessionKey.h"
#include "msgreport/MsgReport.h"
#include "msg/MsgFlags.h"

#include "login/LoginCookie.h"
#include "ZelkUIGroup.h"

#include "common/StringHelper.h"

#include <ZelkDataSource/IZelkImmsgDB.h>

#include <glog/logging.h>

#include <algorithm>

namespace DuiLib {

namespace {

constexpr int kEventContentType = 6;
// Context of the session-info request that makes or refreshes a node.
constexpr int kInfoForNode = 2;
// Group member roles that administer the group.
constexpr int kRoleOwner = 0;
constexpr int kRoleManager = 2;

Zelk::ReadUserMessageReqUI ReadMark(int msgIndex, int sessionID, int sessionType, int key)
{
    Zelk::ReadUserMessageReqUI reqUI;
    reqUI.msgKey.msgType = sessionType;
    reqUI.msgKey.typeId = key;
    reqUI.sessionID = sessionID;
    reqUI.msgIdx = msgIndex;
    return reqUI;
}

bool IsAppSessionType(int type)
{
    return type == 3 || type == 5 || type == 7;
}

Quarn::ChatMessage ReceivedRow(const Zelk::SessionMessage& message, const std::string& msgId)
{
    Quarn::ChatMessage row;
    static_cast<Zelk::SessionMessage&>(row) = message;
    row.msg_idx = static_cast<double>(message.msgIndex);
    row.read_status = 1;
    row.msg_status = 2;
    row.msg_gid = msgId;
    return row;
}

// Whether the members of a "DelMember", "AddMember" or "CreateGroup" event
// name this person.
bool NamesMember(const Json::Value& content, int personId)
{
    for (const Json::Value& member : Zelk::JsonMember(Zelk::JsonMember(content, "data"), "members")) {
        int id = 0;
        if (Zelk::JsonToInt(Zelk::JsonMember(member, "id"), id) && id == personId)
            return true;
    }
    return false;
}

// A group the user no longer belongs to: the server's group list stops
// naming it (only dissolved groups come back, marked), so it is marked here
// and the group lists are told, as an answer of that list would tell them.
void DropLeftGroup(int key)
{
    Zelk::ZelkGroupPtr group = Zelk::ZelkGroup::GetInstance();
    Zelk::GroupInfo stored;
    if (!group->SetGroupDismissed(key) || !group->GetGroup(key, stored))
        return;
    group->SignalUserGroupList(Zelk::GroupInfoSeq(1, stored));
}

} // namespace

bool CSessionManager::IsOwnDeviceEcho(const std::string& flag)
{
    return Zelk::FlagMarksOwnDevice(flag);
}

bool CSessionManager::IncomingSessionKey(const Zelk::_tagUserMsg& record, int sessionID, int& key)
{
    key = 0;
    switch (record.nSessionType) {
    case Zelk::kSessionP2P: {
        const int ownId = Zelk::LoginUnities::GetInstance()->GetUserId();
        key = record.nReceiverId == ownId ? record.nSenderId : record.nReceiverId;
        return true;
    }
    case Zelk::kSessionGroup:
    case Zelk::kSessionDiscuss: {
        bool found = false;
        if (m_immsgDB) {
            const Quarn::SESSION_INFO stored = m_immsgDB->GetSessionById(sessionID, &found);
            if (found)
                key = stored.typeID;
        }
        int groupId = 0;
        if (!found && Zelk::ZelkGroup::GetInstance()->GetGroupIdBySession(sessionID, groupId))
            key = groupId;
        return true;
    }
    case Zelk::kSessionBroadcast:
        key = Zelk::kBroadcastSessionKey;
        return true;
    case Zelk::kSessionSms:
        key = Zelk::kSmsSessionKey;
        return true;
    default:
        return false;
    }
}

void CSessionManager::OnP2pMsg(const Zelk::_tagUserMsg& record, const Zelk::SessionMessage& message, int sessionID)
{
    // Pushed on the servant's thread; handled in push order on the
    // user-interface thread.
    OnUiThread([this, record, message, sessionID] { RouteIncoming(record, message, sessionID); });
}

void CSessionManager::CloseGroupUploads(int key, int sessionType)
{
    if (Zelk::IChatWindow* window = FindSessionFrame(sessionType, key))
        window->CloseAllUploads();
}

bool CSessionManager::IsRecallAllowed(int sessionType, int key, const Zelk::_tagUserMsg& record, int serverIndex,
                                      int byAdmin)
{
    Quarn::ChatMessage stored;
    if (!Zelk::ZelkChatMsgHelper::GetInstance()->GetMessageByServerIdx({sessionType, key}, serverIndex, stored))
        return false;
    if (stored.sender == record.nSenderId)
        return true;
    if (!byAdmin || (sessionType != Zelk::kSessionGroup && sessionType != Zelk::kSessionDiscuss))
        return false;
    Zelk::GroupMemberSeq members;
    if (!Zelk::ZelkGroup::GetInstance()->GetGroupMemberList(key, members))
        return false;
    return std::any_of(members.begin(), members.end(), [&record](const Zelk::GroupMember& m) {
        return m.member_id == record.nSenderId && (m.role == kRoleOwner || m.role == kRoleManager);
    });
}

void CSessionManager::HandleGroupEvent(int sessionType, int key, int sessionID, const Zelk::_tagUserMsg& record,
                                       const std::string& event, const Json::Value& content, bool& addedMe)
{
    if (sessionType != Zelk::kSessionGroup && sessionType != Zelk::kSessionDiscuss)
        return;
    const int kind = sessionType == Zelk::kSessionGroup ? 0 : 1;
    const int ownId = Zelk::LoginUnities::GetInstance()->GetUserId();
    // Names, descriptions and administrators are taken from the server, never
    // from the pushed text: any member can put an event into the session.
    if (event == "ModifyGroupName") {
        ReqGroupInfo(key, kind);
        GetSessionInfoC2S(sessionID, kInfoForNode);
    } else if (event == "ModifyGroupDesc" || event == "ModifyGroupBulletin") {
        ReqGroupInfo(key, kind);
    } else if (event == "DelGroup") {
        CloseGroupUploads(key, sessionType);
        GetSessionInfoC2S(sessionID, kInfoForNode);
        ReqUserGroups();
    } else if (event == "UserQuit") {
        if (record.nSenderId == ownId) {
            CloseGroupUploads(key, sessionType);
            RemoveGroupContact(key);
            DropLeftGroup(key);
            GetSessionInfoC2S(sessionID, kInfoForNode);
            ReqUserGroups();
        }
        ReqGroupMembers(key, kind);
    } else if (event == "UserKickoff") {
        // Told only to the one taken out: the user.
        CloseGroupUploads(key, sessionType);
        RemoveGroupContact(key);
        DropLeftGroup(key);
        GetSessionInfoC2S(sessionID, kInfoForNode);
        ReqUserGroups();
    } else if (event == "DelMember") {
        if (record.nSenderId != ownId && NamesMember(content, ownId)) {
            // Taken out by another: as a kick-off.
            CloseGroupUploads(key, sessionType);
            RemoveGroupContact(key);
            DropLeftGroup(key);
        }
        GetSessionInfoC2S(sessionID, kInfoForNode);
        ReqGroupMembers(key, kind);
    } else if (event == "AddMember") {
        if (NamesMember(content, ownId)) {
            addedMe = true;
            GetSessionInfoC2S(sessionID, kInfoForNode);
            // The group is his again: the group lists hear of it from the
            // server's list, which names it from now on.
            ReqUserGroups();
        }
        ReqGroupMembers(key, kind);
    } else if (event == "AdminChange") {
        // The group's views ask the server for the administrators; the
        // pushed id only says whom the change concerns.
        std::vector<int> ids;
        int id = 0;
        if (Zelk::JsonToInt(Zelk::JsonMember(Zelk::JsonMember(content, "data"), "id"), id))
            ids.push_back(id);
        Zelk::SetGroupManagerResponse none;
        none.retCode = 0;
        Zelk::ZelkGroup::GetInstance()->SignalSetGroupManager(1, key, ids, none);
    } else if (event == "CreateGroup") {
        GetSessionInfoC2S(sessionID, kInfoForNode);
    }
}

void CSessionManager::RouteIncoming(const Zelk::_tagUserMsg& record, const Zelk::SessionMessage& message,
                                    int sessionID)
{
    LOG(INFO) << "==>OnP2pMsg:" << "[nSessionID=" << sessionID << "][msgIdx=" << message.msgIndex
              << "][msgID=" << message.msgID << "]";
    if (IsAppSessionType(message.sessionType)) {
        ProcessAppMsg(message.sessionType, message.contentType, record);
        return;
    }

    const int type = record.nSessionType;
    int key = 0;
    if (!IncomingSessionKey(record, sessionID, key))
        return;
    const int ownId = Zelk::LoginUnities::GetInstance()->GetUserId();
    if (type == Zelk::kSessionP2P) {
        if (IsOwnDeviceEcho(record.szMsgFlag))
            return;
        if (!Zelk::ZelkRoster::GetInstance()->IsPersonExist(key))
            ReqPersonInfo(key);
    } else if (type == Zelk::kSessionBroadcast && record.nSenderId != ownId) {
        ShowBroadcastTip(record, sessionID);
    }

    Quarn::SESSION_INFO info;
    const bool hasNode = m_routing && m_routing->FindRecentItem(type, key, info);

    bool addedMe = false;
    bool recall = false;
    Json::Value content;
    std::string event;
    if (record.nMsgType == kEventContentType && hasNode && Zelk::ParseJsonObject(record.szContent, content) &&
        Zelk::JsonToText(Zelk::JsonMember(content, "event"), event)) {
        if (event == "CancelMessage") {
            const int serverIndex = Zelk::MemberInt(content, "msgIdex");
            const int msgID = Zelk::MemberInt(content, "msgID");
            const int byAdmin = Zelk::MemberInt(content, "byAdmin");
            if (!IsRecallAllowed(type, key, record, serverIndex, byAdmin)) {
                // Someone else's message, or a sender without the right: nothing
                // of it is stored, counted or shown.
                LOG(WARNING) << "==>OnP2pMsg recall refused:" << "[type=" << type << "][key=" << key
                             << "][sender=" << record.nSenderId << "][msgIdex=" << serverIndex << "][byAdmin="
                             << byAdmin << "]";
                return;
            }
            recall = true;
            Zelk::SetCancelMessageStatus(key, type, serverIndex, byAdmin);
            if (Zelk::IChatWindow* window = FindSessionFrame(type, key))
                window->SetCancelMessageStatus(msgID, serverIndex, byAdmin, record.szSenderName, record.nSenderId);
        } else {
            HandleGroupEvent(type, key, sessionID, record, event, content, addedMe);
        }
    } else if (!hasNode && (type == Zelk::kSessionGroup || type == Zelk::kSessionDiscuss) &&
               record.nMsgType == kEventContentType && Zelk::ParseJsonObject(record.szContent, content) &&
               Zelk::JsonToText(Zelk::JsonMember(content, "event"), event) &&
               (event == "AddMember" || event == "CreateGroup") && NamesMember(content, ownId)) {
        // A group he was just made a member of has no node yet: the node
        // comes with the session's record, the group lists with his groups.
        ReqUserGroups();
    }

    const bool atMe = record.bHasAt && std::find(record.vecAtMember.begin(), record.vecAtMember.end(), ownId) !=
                                           record.vecAtMember.end();
    if (atMe && m_routing) {
        const std::string body(message.content.begin(), message.content.end());
        m_routing->SetAtText(type, key,
                             Zelk::GetMsgSummaryText(body, message.sessionType, message.contentType, message.sender,
                                                     message.senderText));
    }

    Zelk::IChatWindow* window = FindSessionFrame(type, key);
    if (key != 0) {
        Quarn::ChatMessage row = ReceivedRow(message, record.szMsgId);
        if (!Zelk::ZelkChatMsgHelper::GetInstance()->SaveMessage({type, key}, row))
            LOG(ERROR) << "==>OnP2pMsg SaveMessage=false:" << "[type=" << type << "][key=" << key << "][msgIdx="
                       << message.msgIndex << "]";
        if (window)
            window->AddMsgInfo(record.szMsgId, message.msgIndex, type, key, message.msgID, message.msgIndex);
    }

    if (!hasNode) {
        GetSessionInfoC2S(sessionID, kInfoForNode);
        return;
    }

    // A recall takes an index of its own (the sender's client repeats it as
    // one more), yet it brings nothing to read: what was unread stays.
    const int unreadBefore = std::max(0, info.maxMessageIndex - info.userReadIndex);
    info.contentType = record.nMsgType;
    info.sessionID = record.nSessionID;
    info.activeTime = info.lastMsgTime = record.llSendTime;
    // A late or repeated push never lowers what the session has reached.
    info.maxMessageIndex = std::max(info.maxMessageIndex, message.msgIndex);
    info.lastSender = record.nSenderId;
    info.lastMessage = record.szContent;
    info.senderName = record.szSenderName;
    info.atState = atMe ? 1 : 0;
    info.atMsgID = record.nMsgID;
    info.atMemberList = record.vecAtMember;
    if (addedMe)
        info.userReadIndex = message.msgIndex - 1;
    if (recall)
        info.userReadIndex = info.maxMessageIndex - unreadBefore;

    bool ownBroadcast = false;
    if (record.nSenderId == ownId) {
        info.userReadIndex = message.msgIndex;
        if (type == Zelk::kSessionBroadcast) {
            ownBroadcast = true;
            ReadBroadcastC2S(message.msgIndex, sessionID, Zelk::kSessionBroadcast, Zelk::kBroadcastSessionKey);
        } else if (type == Zelk::kSessionSms) {
            ReadSmsMessageC2S(message.msgIndex, sessionID, Zelk::kSessionSms, ownId);
        }
    }

    if (window && !ownBroadcast) {
        window->InsertMsg(record);
        window->SetMsgStatus(record, 1);
        window->SetMsgStatus(record, 0);
    }

    int selType = -1;
    int selKey = -1;
    if (m_routing && m_routing->IsMainWindowShowingSessions() && m_routing->GetSelectedItem(selType, selKey) &&
        selType == type && selKey == key) {
        if (!m_routing->IsMainWindowForeground())
            m_routing->FlashMainWindow();
        info.userReadIndex = message.msgIndex;
        if (type == Zelk::kSessionP2P)
            ReadUserMessageC2S(message.msgIndex, sessionID, type, key);
        else if (type == Zelk::kSessionGroup || type == Zelk::kSessionDiscuss)
            ReadGroupMessageC2S(message.msgIndex, sessionID, type, key);
    }

    const bool ownDevice = info.creater == info.typeID && info.sessionType == Zelk::kSessionP2P;
    m_routing->UpdateRecentItem(info, true, ownDevice, false);
    m_routing->SortRecentItem(type, key, false, false);
    m_routing->RefreshTraySession(type, key);
}

// ---- read-mark answers -----------------------------------------------------------------

void CSessionManager::OnSignalReqReadUserMessage(const Zelk::ReadUserMessageReqUI& reqUI,
                                                 const Zelk::ReadUserMessageResponse& response)
{
    OnReadMarkAnswer(reqUI, response.retCode, response.readIndex);
}

void CSessionManager::OnSignalReqReadGroupMessage(const Zelk::ReadUserMessageReqUI& reqUI,
                                                  const Zelk::ReadGroupMessageResponse& response)
{
    OnReadMarkAnswer(reqUI, response.retCode, response.readIndex);
}

void CSessionManager::OnReadMarkAnswer(const Zelk::ReadUserMessageReqUI& reqUI, int retCode, int readIndex)
{
    // Both answers log the same failure line.
    if (retCode != 0) {
        LOG(ERROR) << "void CSessionManager::OnSignalReqReadUserMessage(const Zelk::ReadUserMessageReqUI& "
                      "rReadUserMessageReqUI, const Zelk::ReadUserMessageResponse& rReadUserMessageResponse)==>"
                   << "[retCode=" << retCode << "]";
        return;
    }
    ReadAlreadyMsgS2C(readIndex, reqUI.msgKey.msgType, reqUI.msgKey.typeId);
}

// ---- operations of other features --------------------------------------------------------
// Least forms until the session operations, read marks, tips and receipts
// are built: requests that exist go out; the rest log what they dropped.

void CSessionManager::ReadUserMessageC2S(int msgIndex, int sessionID, int sessionType, int key)
{
    IssueReadMark(ReadMark(msgIndex, sessionID, sessionType, key), false);
    SendPendingReadReports(sessionType, key);
}

void CSessionManager::ReadGroupMessageC2S(int msgIndex, int sessionID, int sessionType, int key)
{
    IssueReadMark(ReadMark(msgIndex, sessionID, sessionType, key), true);
    SendPendingReadReports(sessionType, key);
}

void CSessionManager::IssueReadMark(const Zelk::ReadUserMessageReqUI& reqUI, bool group)
{
    const Zelk::ZelkChatMsgHelperPtr chat = Zelk::ZelkChatMsgHelper::GetInstance();
    if (group)
        chat->ReqReadGroupMessage(reqUI);
    else
        chat->ReqReadUserMessage(reqUI);
}

void CSessionManager::MapMsgId(int sessionType, int key, const std::string& msgId, int serverMsgId)
{
    Zelk::_tagChatKey chatKey;
    chatKey.nSessionType = sessionType;
    chatKey.nKey = key;
    chatKey.strMsgID = msgId;
    Zelk::CMsgReport::GetInstance()->MapMsgId(chatKey, serverMsgId);
}

void CSessionManager::ReqGroupInfo(int groupId, int kind)
{
    Zelk::ZelkGroup::GetInstance()->ReqGetGroupInfo(groupId, kind, 1);
}

void CSessionManager::ReqGroupMembers(int groupId, int kind)
{
    const Zelk::ZelkGroupPtr group = Zelk::ZelkGroup::GetInstance();
    group->ReqGetGroupPerson(groupId, kind);
    group->ReqGetGroupMember(groupId, kind);
}

void CSessionManager::ReqUserGroups()
{
    Zelk::ZelkGroup::GetInstance()->ReqGetUserGroup(20);
}

void CSessionManager::ReqPersonInfo(int userId)
{
    Zelk::ZelkRoster::GetInstance()->ReqOneUserInfo(userId, new Zelk::RosterCookie(userId, 5));
}

} // namespace DuiLib
