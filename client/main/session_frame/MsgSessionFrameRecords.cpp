// The chat window's operations on what its page shows, as the session manager
// calls them: they go to the records model. Also the model's questions to
// the rest of the client, and the receipt titles of the user's own messages.
#include "main/session_frame/MsgSessionFrame.h"

#include "main/summaries/SessionSharedIcon.h"
#include "main/session_label/SessionKey.h"

#include "common/StringHelper.h"
#include "common/SystemHelper.h"
#include "login/DeviceSessionSignals.h"
#include "login/LoginCookie.h"
#include "msg/MsgFlags.h"
#include "msgreport/MsgReport.h"
#include "ZelkUIChatMsg.h"
#include "ZelkUIGroup.h"
#include "ZelkUIRoster.h"

#include <glog/logging.h>
#include <json/json.h>

#include <algorithm>
#include <ctime>
#include <map>

namespace DuiLib {

// ---- messages --------------------------------------------------------------------

void CMsgSessionFrame::AddMsgInfo(const std::string& msgId, double msgIndex, int type, int key, int serverMsgId,
                                  int serverIndex)
{
    m_records->AddMsgInfo(msgId, msgIndex, type, key, serverMsgId, serverIndex);
}

void CMsgSessionFrame::UpdateMsgInfo(const std::string& msgId, double msgIndex, int serverMsgId, int serverIndex)
{
    m_records->UpdateMsgInfo(msgId, msgIndex, serverMsgId, serverIndex);
}

// Moves a message's entry from its local id to the server's id, written as decimal text: server id
// 5012 becomes the key "5012". An id the model does not know is left alone.
void CMsgSessionFrame::RekeyMsgEntry(int serverMsgId, const std::string& msgId)
{
    Zelk::ChatMsgInfo info;
    if (!m_records->GetMsgInfo(msgId, info))
        return;
    // The entry has already been copied into info, so it can go before the new one is added. Local
    // index, session type, key and server index carry over unchanged.
    m_records->RemoveMsgInfo(msgId);
    m_records->AddMsgInfo(std::to_string(serverMsgId), info.localIndex, info.sessionType, info.key, serverMsgId,
                          info.serverIndex);
}

void CMsgSessionFrame::InsertMsgEx(const Zelk::_tagUserMsg& record)
{
    // An own message sent from elsewhere (or a text sent here): shown as
    // just sent. The user's send from here has no server id yet; its answer
    // is awaited.
    if (record.nSenderId == m_ownUserId && record.nMsgID == 0)
        m_sender.Track(record.szMsgId);
    m_records->InsertMsgEx(record, false, false, true, false);
}

void CMsgSessionFrame::InsertMsg(const Zelk::_tagUserMsg& record)
{
    m_records->InsertMsg(record);
}

void CMsgSessionFrame::InsertMsgList(const std::vector<Zelk::_tagUserMsg>& batch, bool top, int, int)
{
    // The map puts the batch in ascending order of message index, whatever order it came in. Two
    // messages with the same index collapse into one, and the later one in the batch stays.
    std::map<double, Zelk::_tagUserMsg> page;
    for (const Zelk::_tagUserMsg& msg : batch)
        page[msg.dMsgIdx] = msg;
    m_records->InsertMsgList(page, top, false, false);
}

bool CMsgSessionFrame::DealCanceltEventMsg(const Zelk::_tagUserMsg& record, bool clickMore)
{
    return m_records->DealCancelEventMsg(record, clickMore);
}

void CMsgSessionFrame::SetMsgStatus(const Zelk::_tagUserMsg& record, int status)
{
    m_records->SetMsgStatus(record.szMsgId, status);
}

void CMsgSessionFrame::SetSendMsgStatus(const std::string& msgId) { m_sender.Confirm(msgId); }

void CMsgSessionFrame::AddFailSignature(const Zelk::SendUserMessageReqUI& reqUI) { m_sender.Fail(reqUI); }

void CMsgSessionFrame::AddFailSignature(const std::string& msgId, double msgIndex)
{
    m_sender.ShowUnconfirmed(msgId, msgIndex);
}

// Goes to TouchSendTime, not to Fail as the AddFailSignature overload with the same request does.
void CMsgSessionFrame::SendMsgFailure(const Zelk::SendUserMessageReqUI& reqUI) { m_sender.TouchSendTime(reqUI); }

void CMsgSessionFrame::RemoveSendTxtPicParam(const std::string& msgId) { DeleteSendTxtPicParam(msgId); }

void CMsgSessionFrame::ReplaceMsgsTime(const std::string& msgId, const std::string& oldTime,
                                       const std::string& newTime)
{
    // The page renames a record and sets its time: the id stays, the time
    // becomes the server's.
    (void)oldTime;
    // The id and time are captured by value, so the call does not depend on the caller's strings.
    // The same id is passed as old and new, which leaves the record's id as it is.
    m_records->OnPage([this, msgId, newTime] {
        Zelk::CCEFSessionJS::ReplaceMsgsTime(LoadedFrame(), msgId, msgId, newTime);
    });
}

namespace {

constexpr int kFileMsgType = 3;
constexpr int kEventMsgType = 6;

// The first letter of a status marker records a recall; an empty marker
// becomes the letter alone.
std::string Withdrawn(std::string flag, char mark)
{
    // An empty marker has no first character to overwrite. Otherwise just the first one changes
    // and the rest is kept: "A12" marked with 'C' becomes "C12".
    if (flag.empty())
        return std::string(1, mark);
    flag[0] = mark;
    return flag;
}

} // namespace

// Shows a recall on the page: looks the message up by its server index, stops and removes a
// withdrawn file, then puts the notice in the message's place. It does not write the stored marker
// itself; msgID serves only the log line.
void CMsgSessionFrame::SetCancelMessageStatus(int msgID, int serverIndex, int byAdmin, const std::string& senderName,
                                              int)
{
    // Server indexes are looked up within this window's session, so the key carries both its type
    // and its id.
    Zelk::ChatMsgKey key;
    key.msgType = m_sessionType;
    key.typeId = m_key;
    Quarn::ChatMessage stored;
    // The notice and the page's message id both come from the stored row, so without one the page
    // stays as it is.
    if (!Zelk::ZelkChatMsgHelper::GetInstance()->GetMessageByServerIdx(key, serverIndex, stored)) {
        LOG(ERROR) << "CMsgSessionFrame::SetCancelMessageStatus==>" << " 数据表读取失败 " << "[msgID=" << msgID << "]";
        return;
    }
    // This window's own delete ("E") already shows its notice.
    if (!stored.msgFlag.empty() && stored.msgFlag[0] == 'E')
        return;
    // The sender text stored with the message comes first; the name passed in only fills in when
    // that is empty.
    const std::wstring name = Zelk::Utf8ToWide(stored.senderText.empty() ? senderName : stored.senderText);
    // A byAdmin of 1 selects the 'D' wording and any other value the 'C' wording. Whether the
    // message is the user's own is judged by the stored sender.
    const std::wstring notice = Zelk::RevokeNoticeText(byAdmin == 1 ? 'D' : 'C', stored.sender == m_ownUserId, name);
    if (stored.contentType == kFileMsgType) {
        // The stored msg_gid is at once the page's id for the message, the key of its running
        // download and its id in the file manager.
        const std::wstring fileId = Zelk::Utf8ToWide(stored.msg_gid);
        // A download of the withdrawn file stops here and now.
        if (m_managerDownloads.count(fileId)) {
            PageCancelDownload(fileId, false);
            ShowNotice(L"会话\"" + m_sessionName + L"\"已撤回正在下载的文件，文件下载失败！", true);
        }
        // Done whether or not a download was running, since a file that is not being fetched can
        // be withdrawn too.
        if (m_fileManager)
            m_fileManager->RemoveFileItem(fileId, false);
    }
    m_page->RemoveMsgById(stored.msg_gid, notice);
}

// Handles the answer to the user's own recall: marks the stored message with 'C', replaces it on
// the page and in the file manager, then sends a CancelMessage event into the chat.
void CMsgSessionFrame::OnReqCancelMessage(const Zelk::CancelMessageReqUI& reqUI,
                                          const Zelk::CancelMessageResponse& response)
{
    // A refused recall shows the tip and ends here, so the stored message and the page keep it and
    // no event goes out.
    if (response.retCode != 0) {
        ShowBubbleTip(L"消息撤回失败", true);
        return;
    }
    // The event is filled from the request alone, so it can be sent even if the stored message
    // cannot be read below.
    Json::Value event;
    event["event"] = "CancelMessage";
    event["msgID"] = reqUI.msgID;
    // The event carries the request's msgIdx, while the local lookup below uses msgIndex; the two
    // fields are not interchangeable here. The spelling of the key is part of the text that gets
    // sent.
    event["msgIdex"] = reqUI.msgIdx;
    event["byAdmin"] = 0;
    Zelk::ZelkChatMsgHelperPtr chat = Zelk::ZelkChatMsgHelper::GetInstance();
    Quarn::ChatMessage stored;
    if (chat->GetMessageByIdx(reqUI.msgKey, reqUI.msgIndex, stored)) {
        stored.msgFlag = Withdrawn(stored.msgFlag, 'C');
        // A failed update is only logged. The page and the file manager are still changed below,
        // as the server has already accepted the recall.
        if (!chat->UpdateMessage(reqUI.msgKey, reqUI.msgIndex, stored))
            LOG(ERROR) << "CMsgSessionFrame::signalReqCancelMessage==>" << " 数据表更新失败 ";
        m_page->RemoveMsgById(stored.msg_gid, L"你撤回了一条消息");
        if (stored.contentType == kFileMsgType && m_fileManager)
            m_fileManager->RemoveFileItem(Zelk::Utf8ToWide(stored.msg_gid), true);
    } else {
        // No return here: the local row is missing, but the event is still sent below.
        LOG(ERROR) << "CMsgSessionFrame::signalReqCancelMessage==>" << " 数据表读取失败 ";
    }
    // The other devices and members learn it from the event; the server
    // sends its own too, and a repeated one changes nothing there.
    Json::StreamWriterBuilder writer;
    // With an empty indentation JsonCpp writes the event on one line, without line breaks or
    // padding.
    writer["indentation"] = "";
    m_sender.SendText(kEventMsgType, Json::writeString(writer, event), false, {});
}

// The administrator's counterpart of OnReqCancelMessage. It marks the message with 'E' and sends
// no event of its own from here.
void CMsgSessionFrame::OnReqCancelMessageByAdmin(const Zelk::CancelMessageReqUI& reqUI,
                                                 const Zelk::CancelMessageByAdminResponse& response)
{
    if (response.retCode != 0) {
        ShowBubbleTip(L"消息撤回失败", true);
        return;
    }
    Zelk::ZelkChatMsgHelperPtr chat = Zelk::ZelkChatMsgHelper::GetInstance();
    Quarn::ChatMessage stored;
    // The notice needs the stored sender text, so a message that cannot be read ends the work
    // here.
    if (!chat->GetMessageByIdx(reqUI.msgKey, reqUI.msgIndex, stored)) {
        LOG(ERROR) << "CMsgSessionFrame::signalReqCancelMessage==>" << " 数据表读取失败 ";
        return;
    }
    // SetCancelMessageStatus looks for this 'E' in first place and then returns early, so the
    // notice shown below is not replaced by a second one.
    stored.msgFlag = Withdrawn(stored.msgFlag, 'E');
    const std::wstring notice = L"管理员删除了" + Zelk::Utf8ToWide(stored.senderText) + L"的消息";
    if (!chat->UpdateMessage(reqUI.msgKey, reqUI.msgIndex, stored))
        LOG(ERROR) << "CMsgSessionFrame::signalReqCancelMessage==>" << " 数据表更新失败 ";
    // Reached even when the update above failed, so the message leaves the page in either case.
    m_page->RemoveMsgById(stored.msg_gid, notice);
    if (stored.contentType == kFileMsgType && m_fileManager)
        m_fileManager->RemoveFileItem(Zelk::Utf8ToWide(stored.msg_gid), true);
}

// ---- history ---------------------------------------------------------------------

void CMsgSessionFrame::SetWaitLoadMsg(bool wait)
{
    // The page is told through OnPage, while the window's own flag below is set directly and does
    // not depend on the page.
    m_records->OnPage([this, wait] { Zelk::CCEFSessionJS::WaitLoadMsg(LoadedFrame(), wait); });
    m_waitingForHistory = wait;
}

void CMsgSessionFrame::ViewMore(const std::wstring&, int state)
{
    m_page->ViewMore(state != 0);
}

void CMsgSessionFrame::SetFirstMsgIdx(double index)
{
    m_records->SetFirstMsgIdx(index);
}

void CMsgSessionFrame::SetLastMsgIdx(double index)
{
    m_records->SetLastMsgIdx(index);
}

void CMsgSessionFrame::SetLastMsgIdx(int serverIndex)
{
    // Server indexes share the model's double-typed position with local ones. A double holds every
    // 32-bit integer exactly, so nothing is lost.
    m_records->SetLastMsgIdx(static_cast<double>(serverIndex));
}

double CMsgSessionFrame::GetLastMsgIdx() const
{
    return m_records->GetLastMsgIdx();
}

double CMsgSessionFrame::GetLastMsgIdx()
{
    return m_records->GetLastMsgIdx();
}

double CMsgSessionFrame::GetRequestMsgIdx()
{
    return m_records->GetRequestMsgIdx();
}

void CMsgSessionFrame::ShowViewMore()
{
    m_records->ShowViewMore();
}

void CMsgSessionFrame::SetNoMoreMsg()
{
    m_records->SetNoMoreMsg();
}

void CMsgSessionFrame::SetDefaultStatus()
{
    m_records->SetDefaultStatus();
}

void CMsgSessionFrame::ShowTopNotice(int msgId, const std::wstring& text)
{
    // The id is turned into the same decimal text that RekeyMsgEntry uses as a key.
    m_records->ShowTopNotice(std::to_string(msgId), text);
}

// ---- what the records model asks ---------------------------------------------------

std::wstring CMsgSessionFrame::SenderIconPath(int userId)
{
    return Zelk::GetSessionIcon(Zelk::kSessionP2P, userId, false);
}

std::wstring CMsgSessionFrame::UserHeadIconPath(int userId)
{
    // The downloaded head picture when there is one, else the default.
    return Zelk::GetSessionIcon(Zelk::kSessionP2P, userId, false);
}

std::wstring CMsgSessionFrame::ProgramDir()
{
    return CPaintManagerUI::GetInstancePath();
}

std::string CMsgSessionFrame::DepartmentName(int departmentId)
{
    // With the roster service off the roster is not touched at all, and the result is the same
    // empty name as for an unknown department.
    if (!m_services.withRoster)
        return std::string();
    Zelk::DepartmentDetail department;
    if (Zelk::ZelkRoster::GetInstance()->GetDepartmentDetail(departmentId, department))
        return department.name;
    return std::string();
}

bool CMsgSessionFrame::WatermarkOn()
{
    int value = 0;
    const Zelk::LoginUnitiesPtr context = Zelk::LoginUnities::GetInstance();
    // The watermark needs a login context, a readable setting and a non-zero value; if one of them
    // is missing it stays off.
    return context && context->GetConfigInt("zelk_config_pc_watermark", value) && value != 0;
}

std::string CMsgSessionFrame::OwnName()
{
    if (!m_services.withRoster)
        return std::string();
    Quarn::PersonInfo person;
    if (Zelk::ZelkRoster::GetInstance()->GetPerson(m_ownUserId, person))
        return person.name;
    return std::string();
}

bool CMsgSessionFrame::GroupAdminId(int groupId, int& adminId)
{
    // On either false return adminId is left untouched, so the caller must look at the result
    // before using it.
    if (!m_services.withRoster)
        return false;
    Zelk::GroupMemberSeq members;
    if (!Zelk::ZelkGroup::GetInstance()->GetGroupMembersOfRole0(groupId, members))
        return false;
    // The own user, when among them, is the one the page needs to know.
    const auto own = std::find_if(members.begin(), members.end(),
                                  [this](const Zelk::GroupMember& m) { return m.member_id == m_ownUserId; });
    // The own user's id is preferred wherever it stands in the list; otherwise the first member
    // listed is given.
    adminId = own != members.end() ? own->member_id : members.front().member_id;
    return true;
}

// ---- receipts ----------------------------------------------------------------------

std::wstring CMsgSessionFrame::ReportTitle(int sessionType, bool known, int unread, int total)
{
    // Single chats get read or unread, while chats with several readers get a count. Other session
    // types get an empty title.
    switch (sessionType) {
    case Zelk::kSessionP2P:
        // An unknown state counts as unread, so a message is called read only once a count of zero
        // unread has come in.
        return known && unread == 0 ? L"已读" : L"未读";
    case Zelk::kSessionGroup:
    case Zelk::kSessionDiscuss:
    case Zelk::kSessionBroadcast:
        // Zero unread out of zero says nothing about who has read the message, so it gets the
        // neutral "view details" title instead of "all read".
        if (!known || (unread == 0 && total == 0))
            return L"查看详情";
        // Three unread of eight gives "3人未读"; none unread of eight gives "全部已读".
        return unread > 0 ? std::to_wstring(unread) + L"人未读" : L"全部已读";
    default:
        return std::wstring();
    }
}

// Works in two directions for messages that ask for receipts. An own message gets the title that
// shows who has read it; a message from someone else has its own read receipt sent or queued, and
// the record is not changed.
void CMsgSessionFrame::FillReportInfo(const Zelk::_tagUserMsg& msg, Json::Value& record, bool list)
{
    // Messages whose flag does not ask for receipts get neither a title nor a report.
    if (!m_services.receipts || !Zelk::FlagAsksForReceipts(msg.szMsgFlag))
        return;
    Zelk::CMsgReport* report = Zelk::CMsgReport::GetInstance();
    Zelk::_tagChatKey key;
    key.nSessionType = m_sessionType;
    key.nKey = m_key;
    key.strMsgID = msg.szMsgId;
    if (msg.nSenderId == m_ownUserId) {
        // The key carries the message's own id; this ties it to the server id before the counts
        // are asked for.
        report->MapMsgId(key, msg.nMsgID);
        int unread = 0;
        int total = 0;
        // A message without a server id yet is not asked about. It counts as unknown, so its title
        // is "未读" in a single chat and "查看详情" in a group.
        const bool known = msg.nMsgID > 0 && report->CheckAndReqMsgReport(key, msg.nMsgID, unread, total);
        // In a list the record is the message object itself. Otherwise the fields belong in its
        // "msginfo" member, which JsonCpp creates if it is not there. The reference matters: a
        // copy would lose the two fields set below.
        Json::Value& target = list ? record : record["msginfo"];
        target["needreport"] = true;
        target["reporttitle"] = Zelk::WideToUtf8(ReportTitle(m_sessionType, known, unread, total));
        return;
    }
    const std::pair<int, int> session(m_sessionType, m_key);
    // A message can be filled in more than once, for instance when history is shown again; one
    // already reported is not reported a second time.
    if (report->GetSentReportFlag(session, msg.nMsgID))
        return;
    // Reading is reported at once only while the window is visible, as a message in a hidden
    // window has not been seen.
    if (IsVisible()) {
        Zelk::SendMessageReportReqUI reqUI;
        reqUI.msgKey.msgType = m_sessionType;
        reqUI.msgKey.typeId = m_key;
        reqUI.msgIndex = msg.dMsgIdx;
        reqUI.strMsgID = msg.szMsgId;
        reqUI.msgIDs.push_back(msg.nMsgID);
        Zelk::ZelkChatMsgHelper::GetInstance()->ReqSendMessageReport(reqUI);
        LOG(INFO) << "==>ReqSendMessageReport(key):" << "[MyID=" << m_ownUserId << "]" << "[MsgID=" << msg.nMsgID
                  << "]";
    } else {
        // Queued under the same key and server id, so that the report is not lost while the window
        // is hidden.
        report->AddPendingReadReport(key, msg.nMsgID);
    }
}

// Puts new receipt counts on a message that is already on the page, with the wording
// FillReportInfo uses.
void CMsgSessionFrame::ShowReportCount(const std::string& msgId, int unread, int total)
{
    // Nothing known clears the line.
    std::wstring title;
    // The check has to come before ReportTitle: with known set, 0 of 0 in a single chat would
    // otherwise read as "已读".
    if (unread != 0 || total != 0)
        title = ReportTitle(m_sessionType, true, unread, total);
    if (!title.empty() && m_sessionType != Zelk::kSessionP2P)
        LOG(INFO) << "OnSignalNotifyGetMsgReportMemberCount()__JsSetreporttitle=====>" << "  sessionKey=" << m_key
                  << "  sessionType=" << m_sessionType << "  msgID=" << msgId << " [" << unread << "人未读" << "]";
    // An empty title is passed on as well, since that is what clears the line. The text is
    // converted to UTF-8 as it is captured, so the lambda owns all it needs.
    m_records->OnPage([this, msgId, text = Zelk::WideToUtf8(title)] { m_page->SetReportTitle(msgId, text); });
}

} // namespace DuiLib
