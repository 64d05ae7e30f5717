// Outgoing messages: the chat window's send, resend and recall requests turn
// into stored rows and server requests; the chat helper's answers rewrite the
// rows with the server's index, id and time and tell the chat window.
//
// Every step runs on the user-interface thread: the chat window emits its
// requests there, and the answer slots hand Ice-thread answers over with
// copies. m_vecSendingMsg therefore needs no lock.
#include "main/session_label/SessionManager.h"

#include "main/summaries/SessionShared.h"
#include "main/session_label/SessionKey.h"

#include "common/SystemHelper.h"
#include "login/LoginCookie.h"
#include "ZelkRequestCommon.h"
#include "msg/MsgFlags.h"

#include <ZelkDataSource/IZelkImmsgDB.h>
#include <ZelkDataSource/IZelkRoster.h>

#include <glog/logging.h>

#include <algorithm>
#include <ctime>
#include <sstream>

namespace DuiLib {

namespace {

// Content type of event messages (recalls among them).
constexpr int kEventContentType = 6;
// Content type of the chat window's picture-and-text messages, the only ones resent.
constexpr int kRichContentType = 4;
// Content type of file messages, which the chat window sends itself.
constexpr int kFileContentType = 3;
// Contexts of the session-info request after a send.
constexpr int kInfoAfterSend = 3;
constexpr int kInfoAfterFailedSend = 4;

// A session message with every field set; the generated struct leaves its
// ints unset.
Zelk::SessionMessage BlankMessage()
{
    Zelk::SessionMessage m;
    m.msgID = m.msgType = m.deviceID = m.sender = m.senderDepartment = m.receiver = 0;
    m.sendTime = 0;
    m.contentType = m.sessionType = m.sessionID = m.msgIndex = m.coloration = 0;
    m.atState = 1;
    return m;
}

// The message as the server is asked to deliver it. One-to-one messages
// never carry mentions.
Zelk::SessionMessage OutgoingMessage(const Zelk::_tagUserMsg& record, int deviceRegId, bool group)
{
    Zelk::SessionMessage m = BlankMessage();
    m.msgType = record.bNotifyMsg ? 1 : 0;
    m.deviceID = deviceRegId;
    m.sender = record.nSenderId;
    m.senderText = record.szSenderName;
    m.senderDepartment = record.nSenderDept;
    m.receiver = record.nReceiverId;
    m.sendTime = record.llSendTime;
    m.contentType = record.nMsgType;
    m.content.assign(record.szContent.begin(), record.szContent.end());
    Zelk::BuildSendNotifyText(record, m.notifyMsg);
    m.sessionType = record.nSessionType;
    m.sessionID = record.nSessionID;
    m.msgFlag = record.szMsgFlag;
    if (group && record.bHasAt) {
        m.atState = 0;
        m.atMemberIdList = record.vecAtMember;
    }
    return m;
}

Quarn::ChatMessage StoredRow(const Zelk::SessionMessage& message, const Zelk::SendUserMessageReqUI& reqUI)
{
    Quarn::ChatMessage row;
    static_cast<Zelk::SessionMessage&>(row) = message;
    row.msg_idx = reqUI.msgIndex;
    row.read_status = 0;
    row.msg_status = 2;
    row.msg_gid = reqUI.strMsgID;
    return row;
}

// A row as it stands after the server's answer.
// The server's answer confirms the row; its session id is what a later
// recall names the message by.
template <class Response>
void MarkSent(Quarn::ChatMessage& row, const Response& response)
{
    const int msgID = response.msgID;
    const int msgIdx = response.msgIdx;
    const int64_t sendTime = response.sendTime;
    if (response.sessionID != 0)
        row.sessionID = response.sessionID;
    row.msg_status = 1;
    row.msg_idx = static_cast<double>(msgIdx);
    row.msgID = msgID;
    row.msgIndex = msgIdx;
    row.sendTime = sendTime;
}

} // namespace

void CSessionManager::OnSendUserMsg(int sessionType, int sessionKey, int msgType, const std::string& content,
                                    bool show, const std::map<std::string, Zelk::AtMemberInfo>& atMembers,
                                    const std::string& msgId, bool ownDevice)
{
    int selType = -1;
    int selKey = -1;
    if (!m_routing || !m_routing->GetSelectedItem(selType, selKey) || selType != sessionType || selKey != sessionKey)
        LOG(ERROR) << "OnSendUserMsg==>SendMsgFrame!=SelNode" << "[nSessionType=" << sessionType
                   << "][nSessionKey=" << sessionKey << "][pSelType=" << selType << "][pSelID=" << selKey << "]";

    const Zelk::ZelkRosterPtr roster = Zelk::ZelkRoster::GetInstance();
    const int ownId = Zelk::LoginUnities::GetInstance()->GetUserId();
    int ownDepartment = 0;
    if (!roster->GetPersonDepartmentId(ownId, ownDepartment))
        ownDepartment = 0;
    Quarn::SESSION_INFO info;
    if (!m_routing || !m_routing->FindRecentItem(sessionType, sessionKey, info))
        info = Quarn::SESSION_INFO();

    Zelk::_tagUserMsg record;
    record.szMsgId = msgId.empty() ? Zelk::CreateGuidString() : msgId;
    record.nSessionType = sessionType;
    record.nReceiverId = sessionKey;
    record.nSessionID = info.sessionID;
    record.nMsgType = msgType;
    record.nSenderId = ownId;
    record.llSendTime = Zelk::GetServerTimeOffset() + static_cast<int64_t>(std::time(nullptr));
    record.szContent = content;
    Quarn::PersonInfo person;
    if (roster->GetPerson(ownId, person))
        record.szSenderName = person.name;
    record.bNotifyMsg = msgType == kEventContentType;
    record.bHasAt = !atMembers.empty();
    for (const auto& member : atMembers)
        record.vecAtMember.push_back(member.second.memberId);
    record.nSenderDept = ownDepartment;

    std::string config;
    if (!m_immsgDB || !m_immsgDB->GetLocalUserConfig(sessionType, sessionKey, config))
        config.clear();
    record.szMsgFlag = Zelk::OutgoingMsgFlag(Zelk::ConfigAsksForReceipts(config), ownDevice);

    Zelk::SendUserMessageReqUI reqUI;
    reqUI.msgKey.msgType = sessionType;
    reqUI.msgKey.typeId = sessionKey;
    reqUI.msgIndex = Zelk::ZelkChatMsgHelper::GetInstance()->GetNewMsgIdx(reqUI.msgKey);
    reqUI.strMsgID = record.szMsgId;

    bool sent = false;
    if (sessionType == Zelk::kSessionP2P)
        sent = SendUserMessageC2S(record, reqUI);
    else if (sessionType == Zelk::kSessionGroup || sessionType == Zelk::kSessionDiscuss)
        sent = SendGroupMessageC2S(record, reqUI);

    Zelk::IChatWindow* window = FindSessionFrame(sessionType, sessionKey);
    if (!window)
        return;
    window->AddMsgInfo(reqUI.strMsgID, reqUI.msgIndex, sessionType, sessionKey, 0, 0);
    if (!show)
        return;
    window->InsertMsgEx(record);
    window->SetInputFocus();
    if (!sent) {
        window->AddFailSignature(reqUI);
        window->SendMsgFailure(reqUI);
    }
}

bool CSessionManager::SendUserMessageC2S(const Zelk::_tagUserMsg& record, const Zelk::SendUserMessageReqUI& reqUI)
{
    const Zelk::SessionMessage message =
        OutgoingMessage(record, Zelk::LoginUnities::GetInstance()->GetDeviceRegId(), false);
    Quarn::ChatMessage row = StoredRow(message, reqUI);

    // The message must belong to the session it is filed under.
    bool found = false;
    Quarn::SESSION_INFO stored;
    if (m_immsgDB)
        stored = m_immsgDB->GetSession(reqUI.msgKey.msgType, reqUI.msgKey.typeId, &found);
    const int peer = reqUI.msgKey.typeId;
    if ((found && stored.sessionID != record.nSessionID) ||
        (!found && peer != record.nSenderId && peer != record.nReceiverId)) {
        LOG(ERROR) << "P2P WriteChatMsg Error==>" << "[sessionID=" << record.nSessionID << "][strmsgID="
                   << record.szMsgId << "][receiver=" << record.nReceiverId << "][sender=" << record.nSenderId
                   << "][typeId=" << peer << "]";
        return false;
    }

    const Zelk::ZelkChatMsgHelperPtr chat = Zelk::ZelkChatMsgHelper::GetInstance();
    if (!chat->SaveMessage(reqUI.msgKey, row)) {
        // A message sent without its row could never be shown as sent nor resent.
        LOG(ERROR) << "==>SendUserMessageC2S SaveMessage=false:" << "[key.msgIndex=" << reqUI.msgIndex
                   << "][key.strMsgID=" << reqUI.strMsgID << "]";
        return false;
    }
    if (!chat->ReqSendUserMessage(reqUI, message)) {
        LOG(WARNING) << "==>ReqSendUserMessage=false:" << "[key.msgIndex=" << reqUI.msgIndex
                     << "][key.msgKey.msgType=" << reqUI.msgKey.msgType << "][key.msgKey.typeId="
                     << reqUI.msgKey.typeId << "][key.strMsgID=" << reqUI.strMsgID << "]";
        return false;
    }
    m_vecSendingMsg.push_back(reqUI);
    LOG(INFO) << "==>SendUserMessageC2S:" << "[sessionType=" << record.nSessionType << "][sessionID="
              << record.nSessionID << "][nSenderId=" << record.nSenderId << "][nReceiverId=" << record.nReceiverId
              << "][dMsgIdx=" << reqUI.msgIndex << "][szMsgId=" << record.szMsgId
              << "][strMsgContent bytes=" << record.szContent.size() << "]";
    return true;
}

bool CSessionManager::SendGroupMessageC2S(const Zelk::_tagUserMsg& record, const Zelk::SendUserMessageReqUI& reqUI)
{
    const Zelk::SessionMessage message =
        OutgoingMessage(record, Zelk::LoginUnities::GetInstance()->GetDeviceRegId(), true);
    Quarn::ChatMessage row = StoredRow(message, reqUI);

    const Zelk::ZelkChatMsgHelperPtr chat = Zelk::ZelkChatMsgHelper::GetInstance();
    if (!chat->SaveMessage(reqUI.msgKey, row)) {
        LOG(ERROR) << "==>SendGroupMessageC2S SaveMessage=false:" << "[key.msgIndex=" << reqUI.msgIndex
                   << "][key.strMsgID=" << reqUI.strMsgID << "]";
        return false;
    }
    if (!chat->ReqSendGroupMessage(reqUI, message)) {
        LOG(WARNING) << "==>Zelk::ZelkChatMsgHelper::instance()->ReqSendGroupMessage(key, reqMsg)=false"
                     << "[key.msgIndex=" << reqUI.msgIndex << "][key.msgKey.msgType=" << reqUI.msgKey.msgType
                     << "][key.msgKey.typeId=" << reqUI.msgKey.typeId << "][key.strMsgID=" << reqUI.strMsgID
                     << "]";
        return false;
    }
    m_vecSendingMsg.push_back(reqUI);
    LOG(INFO) << "==>SendGroupMessageC2S" << "[sessionType=" << record.nSessionType << "][sessionID="
              << record.nSessionID << "][nSenderId=" << record.nSenderId << "][nReceiverId=" << record.nReceiverId
              << "][dMsgIdx=" << reqUI.msgIndex << "][szMsgId=" << record.szMsgId
              << "][strMsgContent bytes=" << record.szContent.size() << "]";
    return true;
}

bool CSessionManager::IsPendingSend(const Zelk::SendUserMessageReqUI& reqUI) const
{
    return std::any_of(m_vecSendingMsg.begin(), m_vecSendingMsg.end(),
                       [&reqUI](const Zelk::SendUserMessageReqUI& p) { return p.strMsgID == reqUI.strMsgID; });
}

bool CSessionManager::RemovePendingSend(const Zelk::SendUserMessageReqUI& reqUI)
{
    const auto it = std::find_if(m_vecSendingMsg.begin(), m_vecSendingMsg.end(),
                                 [&reqUI](const Zelk::SendUserMessageReqUI& p) { return p.strMsgID == reqUI.strMsgID; });
    if (it == m_vecSendingMsg.end())
        return false;
    m_vecSendingMsg.erase(it);
    return true;
}

// ---- answers of sends -------------------------------------------------------------------

void CSessionManager::OnSignalReqSendUserMessage(const Zelk::SendUserMessageReqUI& reqUI,
                                                 const Zelk::SendUserMessageResponse& response)
{
    OnUiThread([this, reqUI, response] { HandleUserSendAnswer(reqUI, response); });
}

void CSessionManager::OnSignalReqSendGroupMessage(const Zelk::SendUserMessageReqUI& reqUI,
                                                  const Zelk::SendGroupMsgResponse& response)
{
    OnUiThread([this, reqUI, response] { HandleGroupSendAnswer(reqUI, response); });
}

namespace {

// Every refusal is logged with its code: the user sees only the failure
// mark. The session states (no longer a member, no such session) are the
// expected ones; any other code (too large, not allowed, lost) is an error.
template <class Response>
void LogRefusal(const char* where, const Response& r)
{
    if (r.retCode == 0)
        return;
    std::ostringstream answer;
    answer << "==>" << where << " reqMsg.retCode!=0:" << "[retCode=" << r.retCode << "][msgID=" << r.msgID
           << "][msgIdx=" << r.msgIdx << "][sendTime=" << r.sendTime << "][sessionID=" << r.sessionID
           << "][maxMsgIdx=" << r.maxMsgIdx << "]";
    if (r.retCode == 301 || r.retCode == 610 || r.retCode == 611)
        LOG(WARNING) << answer.str();
    else
        LOG(ERROR) << answer.str();
}

// The stored row of an answered send; an empty one (logged) when it cannot be read.
Quarn::ChatMessage SentRow(Zelk::ZelkChatMsgHelper& chat, const Zelk::SendUserMessageReqUI& reqUI)
{
    Quarn::ChatMessage row;
    static_cast<Zelk::SessionMessage&>(row) = BlankMessage();
    if (!chat.GetMessageByIdx(reqUI.msgKey, reqUI.msgIndex, row))
        LOG(ERROR) << "==>ReadChatMsge=false:" << "[msgIndex=" << reqUI.msgIndex << "][strMsgID=" << reqUI.strMsgID
                   << "]";
    return row;
}

} // namespace

void CSessionManager::HandleUserSendAnswer(const Zelk::SendUserMessageReqUI& reqUI,
                                           const Zelk::SendUserMessageResponse& response)
{
    LogRefusal("OnSignalReqSendUserMessage", response);
    const Zelk::ZelkChatMsgHelperPtr chat = Zelk::ZelkChatMsgHelper::GetInstance();
    Quarn::ChatMessage row = SentRow(*chat, reqUI);
    Zelk::IChatWindow* window = FindSessionFrame(reqUI.msgKey.msgType, reqUI.msgKey.typeId);

    Json::Value content;
    if (!Zelk::ParseJsonObject(std::string(row.content.begin(), row.content.end()), content)) {
        LOG(ERROR) << "==>OnSignalReqSendUserMessage ParseJsonObject return false:" << "[strMsgID="
                   << reqUI.strMsgID << "]";
        return;
    }

    if (row.contentType == kEventContentType && response.retCode == 0 &&
        Zelk::MemberText(content, "event") == "MessageFileDownloaded") {
        MarkSent(row, response);
        Zelk::_tagUserMsg shown;
        shown.szMsgId = std::to_string(response.msgID);
        shown.nSessionType = row.sessionType;
        shown.nSessionID = row.sessionID;
        shown.nSenderId = row.sender;
        shown.nReceiverId = row.receiver;
        shown.szSenderName = row.senderText;
        shown.nMsgType = row.contentType;
        shown.szContent.assign(row.content.begin(), row.content.end());
        shown.llSendTime = row.sendTime;
        shown.dMsgIdx = response.msgIdx;
        shown.bHasAt = row.atState == 0;
        shown.vecAtMember = row.atMemberIdList;
        shown.nMsgID = response.msgID;
        shown.nSenderDept = row.senderDepartment;
        if (window) {
            window->InsertMsg(shown);
            window->SetLastMsgIdx(response.msgIdx);
        }
        chat->UpdateMessage(reqUI.msgKey, reqUI.msgIndex, row);
        GetSessionInfoC2S(response.sessionID, kInfoAfterSend);
        return;
    }

    if (response.retCode != 0) {
        if (window) {
            // Messages with pictures and files go out from the chat window
            // itself, not from the pending list; they fail all the same.
            if (IsPendingSend(reqUI) || row.contentType == kRichContentType || row.contentType == kFileContentType)
                window->AddFailSignature(reqUI);
            window->IsCanSession(true);
            RemovePendingSend(reqUI);
        } else {
            LOG(WARNING) << "==>FindSessionFrame=NULL:" << "[type=" << reqUI.msgKey.msgType << "][key="
                         << reqUI.msgKey.typeId << "]";
        }
        GetSessionInfoC2S(row.sessionID, kInfoAfterFailedSend);
        return;
    }

    if (window)
        window->ReplaceMsgsTime(row.msg_gid, std::to_string(row.sendTime), std::to_string(response.sendTime));
    MarkSent(row, response);
    chat->UpdateMessage(reqUI.msgKey, reqUI.msgIndex, row);
    if (window)
        window->UpdateMsgInfo(row.msg_gid, response.msgIdx, response.msgID, response.msgIdx);
    Zelk::SetServerTimeOffset(static_cast<int>(response.sendTime));
    GetSessionInfoC2S(response.sessionID, kInfoAfterSend);
    RemovePendingSend(reqUI);
    if (window) {
        window->SetSendMsgStatus(reqUI.strMsgID);
        window->SetLastMsgIdx(response.msgIdx);
    }
    Quarn::SESSION_INFO node;
    if (m_routing && m_routing->FindRecentItem(reqUI.msgKey.msgType, reqUI.msgKey.typeId, node))
        m_routing->SortRecentItem(reqUI.msgKey.msgType, reqUI.msgKey.typeId, false, true);
    else
        LOG(WARNING) << "==>FindItem=null:" << "[type=" << reqUI.msgKey.msgType << "][key=" << reqUI.msgKey.typeId
                     << "]";
    if (Zelk::FlagAsksForReceipts(row.msgFlag))
        MapMsgId(reqUI.msgKey.msgType, reqUI.msgKey.typeId, reqUI.strMsgID, response.msgID);
}

void CSessionManager::HandleGroupSendAnswer(const Zelk::SendUserMessageReqUI& reqUI,
                                            const Zelk::SendGroupMsgResponse& response)
{
    LogRefusal("CSessionManager::OnSignalReqSendGroupMessage", response);
    const Zelk::ZelkChatMsgHelperPtr chat = Zelk::ZelkChatMsgHelper::GetInstance();
    Quarn::ChatMessage row = SentRow(*chat, reqUI);
    Zelk::IChatWindow* window = FindSessionFrame(reqUI.msgKey.msgType, reqUI.msgKey.typeId);

    if (response.retCode != 0) {
        if (window) {
            window->AddFailSignature(reqUI);
            window->IsCanSession(false);
            RemovePendingSend(reqUI);
        }
        GetSessionInfoC2S(row.sessionID, kInfoAfterFailedSend);
        return;
    }

    if (window) {
        window->RemoveSendTxtPicParam(reqUI.strMsgID);
        window->ReplaceMsgsTime(row.msg_gid, std::to_string(row.sendTime), std::to_string(response.sendTime));
    }
    MarkSent(row, response);
    chat->UpdateMessage(reqUI.msgKey, reqUI.msgIndex, row);
    Zelk::SetServerTimeOffset(static_cast<int>(response.sendTime));
    if (window)
        window->UpdateMsgInfo(row.msg_gid, response.msgIdx, response.msgID, response.msgIdx);
    Quarn::SESSION_INFO node;
    if (m_routing && m_routing->FindRecentItem(reqUI.msgKey.msgType, reqUI.msgKey.typeId, node))
        m_routing->SortRecentItem(reqUI.msgKey.msgType, reqUI.msgKey.typeId, false, true);
    GetSessionInfoC2S(response.sessionID, kInfoAfterSend);
    RemovePendingSend(reqUI);
    if (window) {
        window->SetSendMsgStatus(reqUI.strMsgID);
        window->SetLastMsgIdx(response.msgIdx);
    }
    if (Zelk::FlagAsksForReceipts(row.msgFlag))
        MapMsgId(reqUI.msgKey.msgType, reqUI.msgKey.typeId, reqUI.strMsgID, response.msgID);
}

// ---- follow-ups of the session-info answer ---------------------------------------------

void CSessionManager::GetSsionInfo2SendMsgCall(Quarn::SESSION_INFO record)
{
    const int ownId = Zelk::LoginUnities::GetInstance()->GetUserId();
    const int key = Zelk::GetSessionKey(record, ownId);
    Quarn::SESSION_INFO node;
    if (!m_routing || !m_routing->FindRecentItem(record.sessionType, key, node)) {
        LOG(ERROR) << "void CSessionManager::GetSsionInfo2SendMsgCall(SESSION_INFO rSessionInfo)==>pNode=NULL!"
                   << "[SessionID=" << record.sessionID << "][sessionType=" << record.sessionType
                   << "][typeID=" << record.typeID << "][nMyUserID=" << ownId << "]";
        return;
    }
    const bool ownDevice = record.sessionType == Zelk::kSessionP2P && record.creater == record.typeID;
    m_routing->UpdateRecentItem(record, true, ownDevice, true);
    m_routing->SortRecentItem(record.sessionType, key, false, true);
    m_routing->RefreshTraySession(record.sessionType, key);
}

void CSessionManager::GetSsionInfo2SendFailCall(Quarn::SESSION_INFO record)
{
    const int ownId = Zelk::LoginUnities::GetInstance()->GetUserId();
    const int key = Zelk::GetSessionKey(record, ownId);
    Quarn::SESSION_INFO node;
    if (!m_routing || !m_routing->FindRecentItem(record.sessionType, key, node)) {
        LOG(ERROR) << "void CSessionManager::GetSsionInfo2SendFailCall(SESSION_INFO rSessionInfo)==>pNode=NULL!"
                   << "[SessionID=" << record.sessionID << "][sessionType=" << record.sessionType
                   << "][typeID=" << record.typeID << "][nMyUserID=" << ownId << "]";
        return;
    }
    if (Zelk::IChatWindow* window = FindSessionFrame(record.sessionType, key))
        window->IsCanSession(false);
}

// ---- resend and recall answers ---------------------------------------------------------

void CSessionManager::OnResendUserMsg(const Zelk::SendUserMessageReqUI& reqUI)
{
    OnUiThread([this, reqUI] { ResendUserMsg(reqUI); });
}

void CSessionManager::ResendUserMsg(const Zelk::SendUserMessageReqUI& reqUI)
{
    const Zelk::ZelkChatMsgHelperPtr chat = Zelk::ZelkChatMsgHelper::GetInstance();
    Quarn::ChatMessage row;
    static_cast<Zelk::SessionMessage&>(row) = BlankMessage();
    const bool read = chat->GetMessageByIdx(reqUI.msgKey, reqUI.msgIndex, row);
    if (!read)
        LOG(ERROR) << "==>" << "ReadChatMsge(rSendUserMessageReqUI.msgKey, rSendUserMessageReqUI.msgIndex, chatMsg)=false:"
                   << "[type=" << reqUI.msgKey.msgType << "][key=" << reqUI.msgKey.typeId << "][msgIndex="
                   << reqUI.msgIndex << "]";
    bool sent = false;
    if (read && row.contentType == kRichContentType) {
        const Zelk::SessionMessage& stored = row;
        if (reqUI.msgKey.msgType == Zelk::kSessionP2P)
            sent = chat->ReqSendUserMessage(reqUI, stored);
        else if (reqUI.msgKey.msgType == Zelk::kSessionGroup || reqUI.msgKey.msgType == Zelk::kSessionDiscuss)
            sent = chat->ReqSendGroupMessage(reqUI, stored);
    }
    if (sent) {
        m_vecSendingMsg.push_back(reqUI);
        return;
    }
    if (Zelk::IChatWindow* window = FindSessionFrame(reqUI.msgKey.msgType, reqUI.msgKey.typeId)) {
        window->AddFailSignature(reqUI);
        RemovePendingSend(reqUI);
    }
}

void CSessionManager::OnSignalReqCancelMessage(const Zelk::CancelMessageReqUI& reqUI,
                                               const Zelk::CancelMessageResponse& response)
{
    OnUiThread([this, reqUI, response] {
        if (Zelk::IChatWindow* window = FindSessionFrame(reqUI.msgKey.msgType, reqUI.msgKey.typeId))
            window->OnReqCancelMessage(reqUI, response);
    });
}

void CSessionManager::OnSignalReqCancelMessageByAdmin(const Zelk::CancelMessageReqUI& reqUI,
                                                      const Zelk::CancelMessageByAdminResponse& response)
{
    OnUiThread([this, reqUI, response] {
        if (Zelk::IChatWindow* window = FindSessionFrame(reqUI.msgKey.msgType, reqUI.msgKey.typeId))
            window->OnReqCancelMessageByAdmin(reqUI, response);
    });
}

} // namespace DuiLib
