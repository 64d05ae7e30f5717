// History pages of a chat window: the local store first; the server only
// when the stored page is not contiguous up to the asked index or not full.
// What the server returns is stored and the page is shown from the store.
#include "main/session_label/SessionManager.h"

#include "main/session_label/SessionKey.h"

#include "login/LoginCookie.h"

#include "common/OutsideJson.h"
#include "common/StringHelper.h"

#include <glog/logging.h>

#include <algorithm>
#include <cmath>

namespace DuiLib {

namespace {

const wchar_t* const kViewMoreText = L"查看更多消息";
// The most stored messages shown one by one when the server gave no page.
constexpr int kFallbackCount = 20;
// "More" is offered while the next page would start above this index.
constexpr double kMoreAbove = 20.0;
// The most stored messages above the asked index that the newest page takes.
constexpr int kNewerMax = 100;

Zelk::ChatMsgKey KeyOf(int type, int key)
{
    Zelk::ChatMsgKey k;
    k.msgType = type;
    k.typeId = key;
    return k;
}

// The newest page reaches the newest stored message. The index it was asked
// for is the session's as it was when the window asked: what was stored
// since (a file being sent, an own message, one that came in while the page
// was loading) would be lost from the page that replaces the shown one.
// Messages up to the page's newest one, and up to floor, are not taken again.
void AddStoredAbove(const Zelk::ChatMsgKey& key, std::vector<Quarn::ChatMessage>& records, double floor)
{
    double newest = floor;
    for (const Quarn::ChatMessage& record : records)
        newest = std::max(newest, record.msg_idx);
    const Zelk::ZelkChatMsgHelperPtr chat = Zelk::ZelkChatMsgHelper::GetInstance();
    const double last = chat->GetLastMsgIdx(key);
    if (last <= newest)
        return;
    std::vector<Quarn::ChatMessage> above;
    chat->GetMessagesBefore(key, last, kNewerMax, true, above);
    for (Quarn::ChatMessage& record : above)
        if (record.msg_idx > newest)
            records.push_back(std::move(record));
}

// Stored messages between the whole part of index and index: those never
// confirmed (n.001, n.002...), which no whole index counts.
int UnconfirmedAbove(const Zelk::ChatMsgKey& key, double index)
{
    const double whole = std::floor(index);
    if (index <= whole)
        return 0;
    std::vector<Quarn::ChatMessage> rows;
    Zelk::ZelkChatMsgHelper::GetInstance()->GetMessagesBefore(key, index, kNewerMax, true, rows);
    return static_cast<int>(
        std::count_if(rows.begin(), rows.end(), [whole](const Quarn::ChatMessage& r) { return r.msg_idx > whole; }));
}

// A file message carries its uri once its upload has ended: what is left is
// the message's answer (or its send failed), as for any other message.
bool UploadEnded(const Quarn::ChatMessage& record)
{
    Json::Value content;
    return Zelk::ParseJsonObject(std::string(record.content.begin(), record.content.end()), content) &&
           !Zelk::MemberText(content, "uri").empty();
}

} // namespace

bool CSessionManager::IsUnconfirmedIdx(double msgIdx)
{
    return msgIdx - std::floor(msgIdx) >= 1e-6;
}

Zelk::_tagUserMsg CSessionManager::ChatMsgToUserMsg(const Quarn::ChatMessage& r)
{
    Zelk::_tagUserMsg u;
    u.szMsgId = r.msg_gid;
    u.nSessionType = r.sessionType;
    u.nSessionID = r.sessionID;
    u.nMsgType = r.contentType;
    u.dMsgIdx = r.msg_idx;
    u.nSenderId = r.sender;
    u.nReceiverId = r.receiver;
    u.llSendTime = r.sendTime;
    u.szContent.assign(r.content.begin(), r.content.end());
    u.szSenderName = r.senderText;
    u.szMsgFlag = r.msgFlag;
    u.bHasAt = r.atState == 0;
    u.vecAtMember.assign(r.atMemberIdList.begin(), r.atMemberIdList.end());
    u.nMsgID = r.msgID;
    u.nSenderDept = r.senderDepartment;
    u.nReceived = r.read_status;
    return u;
}

void CSessionManager::OnRequestRecordMsg(int sessionType, int key, double msgIdx, int count, int sessionID,
                                         bool clickMore)
{
    LOG(INFO) << "==>OnRequestRecordMsg" << "[nSessionType=" << sessionType << "]" << "[nKey=" << key << "]"
              << "[dMsgIdx=" << msgIdx << "]" << "[nCount=" << count << "]" << "[nSessionID=" << sessionID << "]"
              << "[bClickMore=" << clickMore << "]";
    Quarn::SESSION_INFO node;
    if (!m_routing || !m_routing->FindRecentItem(sessionType, key, node))
        return;
    Zelk::IChatHistoryWindow* window = m_ops ? m_ops->FindHistoryWindow(sessionType, key) : nullptr;
    if (!window)
        return;
    window->SetWaitLoadMsg(true);
    window->ViewMore(kViewMoreText, 0);
    if (LoadLocalMsg(sessionType, key, msgIdx, count, sessionID, clickMore)) {
        window->SetWaitLoadMsg(false);
        return;
    }
    // The oldest shown message is not asked again.
    const double upTo = clickMore ? msgIdx - 1 : msgIdx;
    if (!ReqMsgList(sessionType, key, upTo, count, sessionID, false)) {
        window->SetWaitLoadMsg(false);
        window->SetDefaultStatus();
        window->ShowBubbleTip(L"本地消息已加载完毕", true);
    }
}

bool CSessionManager::LoadLocalMsg(int sessionType, int key, double msgIdx, int count, int sessionID,
                                   bool clickMore)
{
    if (msgIdx == 1.0 && count == 0) {
        LOG(INFO) << "data is end ";
        return false;
    }
    // A count taken from the newest index (its integer part at most) leaves
    // out the messages never confirmed above that part: the newest page holds
    // them as well, also when there is nothing else. A window that counted
    // them itself asks for more already.
    if (!clickMore && count <= Zelk::NewestPageCount(std::floor(msgIdx)))
        count += UnconfirmedAbove(KeyOf(sessionType, key), msgIdx);
    std::vector<Quarn::ChatMessage> records;
    Zelk::ZelkChatMsgHelper::GetInstance()->GetMessagesBefore(KeyOf(sessionType, key), msgIdx, count, !clickMore,
                                                               records);
    LOG(INFO) << "LoadLocalMsg, msgKey: TypeID:" << key << ",dMsgIdx" << msgIdx << ",nCount" << count
              << ",bClickMore" << clickMore << " [nSessionID=" << sessionID << "]";
    if (!CheckLocalMsgList(msgIdx, count, clickMore, records))
        return false;
    ShowLoadedPage(sessionType, key, std::move(records), clickMore, true);
    return true;
}

bool CSessionManager::CheckLocalMsgList(double msgIdx, int count, bool clickMore,
                                        const std::vector<Quarn::ChatMessage>& records)
{
    if (records.empty() || static_cast<int>(records.size()) != count)
        return false;
    const double newest = records.front().msg_idx;
    if (clickMore ? msgIdx - newest > 1.0 : newest != msgIdx)
        return false;
    for (size_t i = 1; i < records.size(); ++i)
        if (records[i - 1].msg_idx - records[i].msg_idx > 1.0)
            return false;
    return true;
}

bool CSessionManager::ReqMsgList(int sessionType, int key, double msgIdx, int count, int sessionID, bool clickMore)
{
    if (msgIdx == 0) {
        LOG(ERROR) << "==>ReqMsgList Param error" << "[dMsgIdx=0]";
        return false;
    }
    Zelk::SessionMessageReqUI reqUI;
    reqUI.sessionType = sessionType;
    reqUI.key = key;
    reqUI.sessionID = sessionID;
    reqUI.msgIdx = static_cast<int>(std::floor(msgIdx));
    reqUI.count = count;
    reqUI.clickMore = clickMore;
    const bool result = Zelk::ZelkChatMsgHelper::GetInstance()->ReqSessionMessage(reqUI);
    LOG(INFO) << "==>ReqMsgList:" << "[dMsgIdx=" << msgIdx << "]" << "[nCount=" << count << "]"
              << "[rSessionInfo.sessionID=" << sessionID << "]" << "[nSessionType=" << sessionType << "]"
              << "[nKey=" << key << "]" << "[bClickMore=" << clickMore << "]";
    return result;
}

void CSessionManager::OnSignalReqSessionMessage(const Zelk::SessionMessageReqUI& reqUI,
                                                const Zelk::GetSessionMessageResponse& response)
{
    const Zelk::SessionMessageReqUI request = reqUI;
    const Zelk::GetSessionMessageResponse answer = response;
    OnUiThread([this, request, answer] { HandleSessionPage(request, answer); });
}

void CSessionManager::HandleSessionPage(const Zelk::SessionMessageReqUI& reqUI,
                                        const Zelk::GetSessionMessageResponse& response)
{
    LOG(INFO) << "OnSignalReqSessionMessage";
    const int type = reqUI.sessionType;
    const int key = reqUI.key;
    Zelk::IChatHistoryWindow* window = m_ops ? m_ops->FindHistoryWindow(type, key) : nullptr;
    if (!window) {
        LOG(ERROR) << "pSessionFrame == NULL";
        return;
    }
    window->SetWaitLoadMsg(true);
    window->ViewMore(kViewMoreText, 0);
    const Zelk::ZelkChatMsgHelperPtr chat = Zelk::ZelkChatMsgHelper::GetInstance();

    if (response.retCode != 0) {
        // No page from the server: show what the store has, downwards from
        // the asked index up to the first missing one. That run is shown as
        // a stored page is: in order, with the unconfirmed messages among
        // it and, on the newest page, what was stored above the asked index.
        LOG(ERROR) << "Server respond error,Code = : " << response.retCode;
        const Zelk::ChatMsgKey msgKey = KeyOf(type, key);
        int index = reqUI.msgIdx;
        for (int tried = 0; tried < kFallbackCount && index >= 1; ++tried, --index) {
            Quarn::ChatMessage row;
            if (!chat->GetMessageByIdx(msgKey, index, row))
                break;
        }
        std::vector<Quarn::ChatMessage> records;
        if (index < reqUI.msgIdx) {
            // The run's messages with those unconfirmed among them (a few).
            chat->GetMessagesBefore(msgKey, reqUI.msgIdx + 1.0, kNewerMax, false, records);
            const double oldest = index + 1.0;
            records.erase(std::remove_if(records.begin(), records.end(),
                                         [oldest](const Quarn::ChatMessage& r) { return r.msg_idx < oldest; }),
                          records.end());
        }
        if (!reqUI.clickMore)
            AddStoredAbove(msgKey, records, reqUI.msgIdx);
        if (!records.empty()) {
            InsertStoredPage(type, key, records, reqUI.clickMore, false);
            if (!reqUI.clickMore)
                window->SetLastMsgIdx(records.back().msg_idx);
        }
        window->SetFirstMsgIdx(index + 1);
        window->SetDefaultStatus();
        // The load has ended: the wait indicator goes and "more" may ask again.
        window->SetWaitLoadMsg(false);
        return;
    }
    if (response.msgList.empty()) {
        // The server holds none: what the store holds above the asked index
        // (messages never confirmed) is the newest page.
        if (!reqUI.clickMore) {
            std::vector<Quarn::ChatMessage> records;
            AddStoredAbove(KeyOf(type, key), records, reqUI.msgIdx);
            if (!records.empty()) {
                InsertStoredPage(type, key, records, false, false);
                window->SetLastMsgIdx(records.back().msg_idx);
            }
        }
        window->SetWaitLoadMsg(false);
        window->SetFirstMsgIdx(1.0);
        return;
    }
    bool complete = false;
    if (static_cast<int>(response.msgList.size()) < reqUI.count) {
        LOG(INFO) << "msg count from Server is less than the requires";
        window->SetFirstMsgIdx(1.0);
        complete = true;
    }
    std::vector<Quarn::ChatMessage> rows;
    rows.reserve(response.msgList.size());
    for (const Zelk::SessionMessage& message : response.msgList) {
        Quarn::ChatMessage row;
        static_cast<Zelk::SessionMessage&>(row) = message;
        row.msg_gid = std::to_string(message.msgID);
        row.msg_idx = message.msgIndex;
        row.read_status = 0;
        row.msg_status = 1;
        window->AddMsgInfo(row.msg_gid, row.msg_idx, type, key, message.msgID, message.msgIndex);
        LOG(INFO) << "==>OnSignalReqSessionMessage:" << "[nSessionType=" << type << "]" << "[nSessionKey=" << key
                  << "]" << "[MsgIdx=" << message.msgIndex << "]" << "[MsgID=" << message.msgID << "]";
        rows.push_back(row);
    }
    chat->SaveMessageList(KeyOf(type, key), rows);
    const bool shown = LoadLocalMsgForS(type, key, reqUI.msgIdx, reqUI.count, reqUI.sessionID, reqUI.clickMore);
    if (complete) {
        window->SetFirstMsgIdx(1.0);
        window->SetNoMoreMsg();
    } else if (!shown) {
        window->SetDefaultStatus();
    }
    window->SetWaitLoadMsg(false);
}

bool CSessionManager::LoadLocalMsgForS(int sessionType, int key, double msgIdx, int count, int sessionID,
                                       bool clickMore)
{
    LOG(INFO) << "LoadLocalMsgForS" << " [nSessionID=" << sessionID << "]";
    std::vector<Quarn::ChatMessage> records;
    Zelk::ZelkChatMsgHelper::GetInstance()->GetMessagesUpTo(KeyOf(sessionType, key), msgIdx, count, records);
    if (!CheckLocalMsgList(msgIdx, count, clickMore, records))
        LOG(ERROR) << "==>CheckLocalMsgList(dMsgIdx, nCount, chatMsgList)=false:" << "[dMsgIdx=" << msgIdx << "]"
                   << "[nCount=" << count << "]";
    Zelk::IChatHistoryWindow* window = m_ops ? m_ops->FindHistoryWindow(sessionType, key) : nullptr;
    if (records.empty() || !window) {
        if (window)
            window->SetWaitLoadMsg(false);
        return false;
    }
    ShowLoadedPage(sessionType, key, std::move(records), clickMore, false);
    return true;
}

void CSessionManager::ShowLoadedPage(int sessionType, int key, std::vector<Quarn::ChatMessage> records,
                                     bool clickMore, bool localPass)
{
    Zelk::IChatHistoryWindow* window = m_ops ? m_ops->FindHistoryWindow(sessionType, key) : nullptr;
    if (!window || records.empty())
        return;
    if (!clickMore)
        AddStoredAbove(KeyOf(sessionType, key), records, 0);
    InsertStoredPage(sessionType, key, records, clickMore, localPass);
    window->SetFirstMsgIdx(records.front().msg_idx);
    if (!clickMore)
        window->SetLastMsgIdx(records.back().msg_idx);
    if (window->GetRequestMsgIdx() > kMoreAbove) {
        window->ShowViewMore();
    } else {
        window->SetNoMoreMsg();
        window->SetWaitLoadMsg(false);
    }
}

void CSessionManager::InsertStoredPage(int sessionType, int key, std::vector<Quarn::ChatMessage>& records,
                                       bool clickMore, bool localPass)
{
    Zelk::IChatHistoryWindow* window = m_ops ? m_ops->FindHistoryWindow(sessionType, key) : nullptr;
    if (!window)
        return;
    std::sort(records.begin(), records.end(),
              [](const Quarn::ChatMessage& a, const Quarn::ChatMessage& b) { return a.msg_idx < b.msg_idx; });
    int atMsgId = 0;
    std::wstring atText;
    if (!m_ops->GetAtMsg(sessionType, key, atMsgId, atText))
        atMsgId = 0;
    bool mentionInPage = false;
    const int ownId = Zelk::LoginUnities::GetInstance()->GetUserId();
    // The page goes in as parts: runs of messages, and the cards of uploads
    // not finished, each where it stands among them.
    struct Part {
        std::vector<Zelk::_tagUserMsg> batch;
        std::string upload; // a card's message id; empty for a run
        Quarn::ChatFile file;
    };
    std::vector<Part> parts(1);
    std::vector<const Quarn::ChatMessage*> failed;
    std::vector<Quarn::ChatMessage> resave;
    // Without a separate flag a local page shows at the top only for "more".
    const bool top = localPass ? clickMore : true;
    for (const Quarn::ChatMessage& record : records) {
        const Zelk::_tagUserMsg u = ChatMsgToUserMsg(record);
        if ((sessionType == Zelk::kSessionGroup || sessionType == Zelk::kSessionDiscuss) && u.nMsgID != 0 &&
            u.nMsgID == atMsgId)
            mentionInPage = true;
        window->AddMsgInfo(record.msg_gid, record.msg_idx, sessionType, key, record.msgID, record.msgIndex);
        if (IsUnconfirmedIdx(record.msg_idx)) {
            if (record.contentType == 3 && !UploadEnded(record)) {
                // An unfinished upload shows with its transfer state, after what came before it.
                if (record.sender == ownId) {
                    Quarn::ChatFileKey fileKey;
                    fileKey.k0 = sessionType;
                    fileKey.k1 = key;
                    fileKey.path = record.msg_gid;
                    Part card;
                    card.upload = record.msg_gid;
                    if (Zelk::ZelkChatMsgHelper::GetInstance()->GetChatFileByPath(fileKey, card.file)) {
                        parts.push_back(std::move(card));
                        parts.emplace_back();
                    }
                }
            } else {
                failed.push_back(&record);
                parts.back().batch.push_back(u);
            }
        } else if (!localPass || !window->DealCanceltEventMsg(u, clickMore)) {
            parts.back().batch.push_back(u);
        }
        if (localPass && record.read_status == 1) {
            Quarn::ChatMessage read = record;
            read.read_status = 0;
            resave.push_back(read);
        }
        LOG(INFO) << "==>LoadLocalMsg ReadChatMsg:" << "[nSessionType=" << sessionType << "]" << "[nKey=" << key
                  << "]" << "[msgIndex=" << record.msg_idx << "]";
    }
    // Appended, the parts go in their order; above what is shown, each part
    // goes above the one before, so the newest goes first.
    if (top)
        std::reverse(parts.begin(), parts.end());
    for (Part& part : parts) {
        if (part.upload.empty())
            SuccessMsgHandleListForLoad(part.batch, sessionType, key, top);
        else
            window->UpdateFileMsgState(part.upload, part.file, top);
    }
    for (const Quarn::ChatMessage* record : failed)
        window->AddFailSignature(record->msg_gid, record->msg_idx);
    if (mentionInPage) {
        window->ShowTopNotice(atMsgId, atText);
        m_ops->ClearAtMsg(sessionType, key);
    }
    if (!resave.empty())
        Zelk::ZelkChatMsgHelper::GetInstance()->SaveMessageList(KeyOf(sessionType, key), resave);
}

void CSessionManager::SuccessMsgHandleListForLoad(std::vector<Zelk::_tagUserMsg>& batch, int sessionType, int key,
                                                  bool top)
{
    LOG(INFO) << "==>SuccessMsgHandleListForLoad, nSessionType: " << sessionType << ", nKey: " << key
              << ", bTop: " << top;
    if (batch.empty())
        return;
    if (Zelk::IChatHistoryWindow* window = m_ops ? m_ops->FindHistoryWindow(sessionType, key) : nullptr) {
        window->InsertMsgList(batch, top, sessionType, key);
        for (const Zelk::_tagUserMsg& message : batch) {
            window->SetMsgStatus(message, 1);
            window->SetMsgStatus(message, 0);
        }
    }
    batch.clear();
}

} // namespace DuiLib
