// Outgoing messages: the chat window's sender stores and sends them; here the
// texts it sent wait for their answers, stored texts are resent, and the chat
// helper's answers rewrite the rows with the server's index, id and time and
// tell the chat window (any window of the session, whoever sent).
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

#include <glog/logging.h>

#include <algorithm>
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

void CSessionManager::OnSendingUserMsg(const Zelk::SendUserMessageReqUI& reqUI)
{
    m_vecSendingMsg.push_back(reqUI);
}

void CSessionManager::OnRecentSessionId(int sessionType, int sessionKey, int& sessionId)
{
    Quarn::SESSION_INFO info;
    if (m_routing && m_routing->FindRecentItem(sessionType, sessionKey, info))
        sessionId = info.sessionID;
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
        } else {
            LOG(WARNING) << "==>FindSessionFrame=NULL:" << "[type=" << reqUI.msgKey.msgType << "][key="
                         << reqUI.msgKey.typeId << "]";
        }
        // The answer ends the wait, whether or not its window is still open.
        RemovePendingSend(reqUI);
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
        }
        RemovePendingSend(reqUI);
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
