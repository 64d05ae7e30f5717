// What the chat window keeps around its files and file messages: the running
// transfers the session layout asks about before it removes the window, the
// transfers that fail when the own computer goes offline, the uploads closed
// when the user leaves a group, an own file message the server never
// confirmed, the file messages shown, the notice of a download report (the
// sender sends the report), and the summary of the unsent input.
// User-interface thread only.
#include "main/session_frame/MsgSessionFrame.h"

#include "main/SessionSharedImage.h"
#include "main/session_frame/content/ChatFileTexts.h"
#include "main/summaries/SessionShared.h"
#include "main/session_label/SessionKey.h"

#include "common/OutsideJson.h"
#include "common/StringHelper.h"
#include "common/SystemHelper.h"
#include "ZelkRequestCommon.h"
#include "ZelkUIChatMsg.h"

#include <win/Shell.h>

#include <glog/logging.h>

#include <algorithm>
#include <ctime>

namespace DuiLib {

namespace {

// A transfer that the own computer going offline ended.
constexpr int32_t kOfflineError = -2;

std::string Utf8(const std::wstring& text) { return Zelk::WideToUtf8(text); }

// The size may be written as text or as a number, and text is tried first. "2048" gives 2048, a
// negative value is raised to 0, and a missing size gives 0 too, so callers never see a negative
// size.
int64_t SizeOfContent(const Json::Value& root)
{
    std::string text;
    int64_t number = 0;
    if (Zelk::JsonToText(Zelk::JsonMember(root, "size"), text))
        return std::max<int64_t>(Zelk::StringToInt64(text), 0);
    if (Zelk::JsonToInt64(Zelk::JsonMember(root, "size"), number))
        return std::max<int64_t>(number, 0);
    return 0;
}

} // namespace

// ---- running transfers ------------------------------------------------------------

bool CMsgSessionFrame::IsFileTransferring() const
{
    // Entries count as running when their transfer id is above 0; the first one found settles the
    // answer.
    for (const auto& transfer : m_runningTransfers)
        if (transfer.first > 0)
            return true;
    return false;
}

void CMsgSessionFrame::CancelAllFileTransfers()
{
    Zelk::IChatTransfers* transfers = m_services.transfers.get();
    // Without the transfer service there is nothing that could be cancelled, and the list stays as
    // it is.
    if (!transfers)
        return;
    for (const auto& transfer : m_runningTransfers)
        transfers->Cancel(transfer.first, true);
}

void CMsgSessionFrame::HandleOwnPcOffline(int userId)
{
    // The notice may concern another user, and the service is asked again whether the own computer
    // really is offline; otherwise the transfers go on.
    if (userId != m_ownUserId || !m_services.ownPcOffline || !m_services.ownPcOffline())
        return;
    Zelk::IChatTransfers* transfers = m_services.transfers.get();
    if (!transfers)
        return;
    // The affected files are copied out before any of them is failed, because the failure handler
    // may change the very maps that are walked here.
    std::vector<std::pair<std::wstring, int32_t>> uploads;
    // Records whose transfer id the service does not know have nothing running and are passed
    // over.
    for (const auto& file : m_sendingFiles)
        if (transfers->HasTask(file.second.tid))
            uploads.emplace_back(file.first, file.second.tid);
    std::vector<std::pair<std::wstring, int32_t>> downloads;
    for (const auto& file : m_rFileDownloadList)
        if (transfers->HasTask(file.second.tid))
            downloads.emplace_back(file.first, file.second.tid);
    // Each transfer ends through the same handler with kOfflineError; uploads and downloads differ
    // just in the direction passed along.
    for (const auto& upload : uploads)
        OnFileTransferFailed(Utf8(upload.first), upload.second, Zelk::kTransferUpload, kOfflineError);
    for (const auto& download : downloads)
        OnFileTransferFailed(Utf8(download.first), download.second, Zelk::kTransferDownload, kOfflineError);
}

void CMsgSessionFrame::CloseAllUploads()
{
    // Those never started stay for a later upload.
    std::vector<std::wstring> started;
    // A transfer id of -1 marks an upload that has not been started. The ids are collected first,
    // since closing an upload may remove its record from the map being walked.
    for (const auto& file : m_sendingFiles)
        if (file.second.tid != -1)
            started.push_back(file.first);
    for (const std::wstring& fileId : started)
        OnBnClickedCloseUpload(fileId);
}

// ---- file messages --------------------------------------------------------------

void CMsgSessionFrame::UpdateFileMsgState(const std::string& msgId, const Quarn::ChatFile& file, bool top)
{
    const std::wstring fileId = Zelk::Utf8ToWide(msgId);
    // An upload this window already knows is drawn from its record, with its present transfer
    // state. The rest of the method is for a message known from the store alone.
    auto found = m_sendingFiles.find(fileId);
    if (found != m_sendingFiles.end()) {
        WebAddSingnalFileStartUploadIcon(fileId, found->second, top);
        // Flag 1 marks an interrupted upload, and the page has to be told so each time the item is
        // drawn.
        if (found->second.flag == 1)
            PageFileInterrupt(fileId, true);
        return;
    }
    // The row written when the send started reads back with the full path first.
    FileSendRecord record;
    record.localPath = Zelk::Utf8ToWide(file.first);
    // The size is read from the disk now, so it is that of the file as it is today.
    record.fileSize = static_cast<int64_t>(Zelk::GetFileSizeByPath(record.localPath.c_str()));
    // With the flag kept in the record, a later call for the same message takes the first branch
    // and shows the interruption again.
    record.flag = 1;
    m_sendingFiles[fileId] = record;
    WebAddSingnalFileStartUploadIcon(fileId, record, top);
    // The item has to be on the page before it can be marked as interrupted, so this follows the
    // drawing.
    PageFileInterrupt(fileId, true);
}

bool CMsgSessionFrame::FileMessageContent(const std::string& msgId, Json::Value& root)
{
    Zelk::ChatMsgInfo entry;
    // The way leads from the message id to the shown entry, from there to the stored row, and then
    // to its content. The key is taken from the entry, and a message that is not among the records
    // fails here even if the store has it.
    if (!m_records->GetMsgInfo(msgId, entry))
        return false;
    Zelk::ChatMsgKey key;
    key.msgType = entry.sessionType;
    key.typeId = entry.key;
    Quarn::ChatMessage stored;
    if (!Zelk::ZelkChatMsgHelper::GetInstance()->GetMessageByIdx(key, entry.localIndex, stored))
        return false;
    // The caller's value is reset first, so nothing of an earlier content remains if the parsing
    // yields nothing.
    root = Json::Value();
    Zelk::ParseJsonObject(std::string(stored.content.begin(), stored.content.end()), root);
    // True means that the row was read, not that its content was valid JSON; callers that need an
    // object test for it themselves.
    return true;
}

std::string CMsgSessionFrame::FileMessageUri(const std::string& msgId)
{
    Json::Value root;
    // A message that cannot be found gives an empty address.
    return FileMessageContent(msgId, root) ? Zelk::MemberText(root, "uri") : std::string();
}

void CMsgSessionFrame::ResetFileDownload(const std::wstring& fileId)
{
    Json::Value root;
    if (!FileMessageContent(Utf8(fileId), root))
        return;
    // The page is set back as soon as the row was read, even if its content then turns out to be
    // no object and the old record stays.
    PageCancelDownload(fileId, true);
    if (!root.isObject())
        return;
    // A fresh record replaces the old one, so nothing of the ended transfer is carried over and
    // the download can start anew.
    FileDownloadRecord record;
    record.uri = Zelk::Utf8ToWide(Zelk::MemberText(root, "uri"));
    // The name comes from the message's content, so it is reduced by SafeBaseName before it is
    // kept as a file name.
    record.fileName = Zelk::SafeBaseName(Zelk::Utf8ToWide(Zelk::MemberText(root, "filename")));
    record.fileSize = SizeOfContent(root);
    m_rFileDownloadList[fileId] = record;
}

Json::Value CMsgSessionFrame::BuildFileMsgContent(const Zelk::_tagUserMsg& msg, const Json::Value& root)
{
    // Content that is no object yields a null value instead of an item list, and no download
    // record is made.
    if (!root.isObject())
        return Json::Value();
    const std::string uri = Zelk::MemberText(root, "uri");
    std::wstring name = Zelk::Utf8ToWide(Zelk::MemberText(root, "filename"));
    const int64_t size = SizeOfContent(root);
    const bool own = msg.nSenderId == m_ownUserId;

    if (m_stores.immsg && !uri.empty()) {
        bool found = false;
        // The first lookup goes by the file's address. A path found there is saved again under the
        // message id, so that it can also be found by the message.
        const std::wstring saved = m_stores.immsg->GetFileTransferRecord(uri.c_str(), &found);
        if (found && !saved.empty()) {
            m_stores.immsg->SaveFileTransferRecord(msg.szMsgId.c_str(), saved.c_str());
            // A received file may have been saved under another name, so the name on disk is shown
            // while that file exists. Own messages keep the name from the content.
            if (!own && win::FileExists(saved))
                name = Zelk::FileNameOfPath(saved);
        }
    }
    const std::wstring fileId = Zelk::Utf8ToWide(msg.szMsgId);
    auto known = m_rFileDownloadList.find(fileId);
    // A download that runs keeps its transfer.
    if (known == m_rFileDownloadList.end() || known->second.tid == -1) {
        // This is reached for a new message or one whose transfer id is -1; the record is then
        // built again from the content, which keeps it in step with the name chosen above.
        FileDownloadRecord record;
        record.uri = Zelk::Utf8ToWide(uri);
        record.fileName = Zelk::SafeBaseName(name);
        record.fileSize = size;
        m_rFileDownloadList[fileId] = record;
    }
    LOG(INFO) << "文件列表~~WebFileProtocol==>fileid:" << msg.szMsgId << ",size:" << size << ", bMySelf:" << own;

    Json::Value items(Json::arrayValue);
    // SizeOfContent never returns less than 0, so the cast to an unsigned number keeps the value.
    items.append(Zelk::MakePageFileItem(msg.szMsgId, name, static_cast<uint64_t>(size), own));
    return items;
}

Json::Value CMsgSessionFrame::BuildDownloadNotice(const Zelk::_tagUserMsg& msg, const Json::Value& root)
{
    // The notice has its fields one level down, under "data", and its size is read as text.
    const Json::Value& data = Zelk::JsonMember(root, "data");
    const std::string name = Zelk::MemberText(data, "name");
    const int64_t size = Zelk::StringToInt64(Zelk::MemberText(data, "size"));
    Json::Value item;
    item["type"] = Zelk::kPageNotice;
    // The wording depends on whether the own user sent the notice, which is why the sender is
    // compared here.
    item["text"] = Utf8(Zelk::DownloadNoticeText(msg.nSenderId == m_ownUserId, Zelk::Utf8ToWide(name), size));
    Json::Value items(Json::arrayValue);
    items.append(item);
    return items;
}

int CMsgSessionFrame::ChatFileState(int sessionType, int key, const std::string& msgId)
{
    Quarn::ChatFileKey rowKey;
    rowKey.k0 = sessionType;
    rowKey.k1 = key;
    // The path field of the key carries the message id here, so a row is found by session type,
    // session key and message.
    rowKey.path = msgId;
    int state = 0;
    // A row that cannot be read gives 0, which callers cannot tell from a stored state of 0.
    if (!Zelk::ZelkChatMsgHelper::GetInstance()->GetChatFileState(rowKey, state))
        return 0;
    return state;
}

// ---- the draft -------------------------------------------------------------------------

std::wstring CMsgSessionFrame::GetDraftSummary() const
{
    if (!m_input)
        return std::wstring();
    const std::wstring text = m_input->GetTextEx();
    OleObjectMap faces;
    OleObjectMap images;
    GetRichEditFaces(m_input, faces);
    // Asked at every message of the session and by the idle reaper: the
    // pictures are only named here, never copied.
    GetRichEditPicturePaths(m_input, images);
    std::map<std::string, Zelk::AtUserInfo> atUsers;
    Zelk::GetRichEditAtUsers(Zelk::RichEditInputObjects(m_input), atUsers);

    // Positions in the text: the input counts UTF-16 units, the text one
    // character per code point.
    auto index = [&text](long position) {
        // A character above 0xFFFF takes two units in the input but one place in the text. With
        // one such character followed by "a", position 2 gives index 1 and position 3 gives index
        // 2. A position past the end gives the length of the text.
        long at = 0;
        size_t i = 0;
        while (i < text.size() && at < position)
            at += static_cast<uint32_t>(text[i++]) > 0xFFFF ? 2 : 1;
        return static_cast<int>(i);
    };
    Zelk::SendTxtPicParam param;
    param.szText = text;
    for (const auto& image : images) {
        // The generated key ties the picture's path to its place in the text: the same key stands
        // in the image list and in the object list.
        const std::string key = Zelk::CreateGuidString();
        param.rImageList[key] = image.second;
        param.rSuccImageList[key] = std::string();
        param.rObjectList[index(image.first)] = key;
    }
    for (const auto& face : faces) {
        const std::string key = Zelk::CreateGuidString();
        param.rEmojiList[key] = face.second;
        param.rObjectList[index(face.first)] = key;
    }
    for (const auto& at : atUsers) {
        const std::string key = Zelk::CreateGuidString();
        param.rAtUserList[key] = at.second;
        // The position of a mention comes as the text key of its map entry and is used as it is,
        // without index().
        param.rObjectList[Zelk::StringToInt(at.first)] = key;
    }
    Json::Value root(Json::objectValue);
    Zelk::WriteRichContent(param, m_composerFormat, root);
    // The draft is first written as rich message content and then summarised by the function for
    // messages, so that faces, pictures and mentions are represented in it.
    const std::wstring summary = Zelk::GetMsgSummaryText(Zelk::WriteCompactJson(root), m_sessionType,
                                                         Zelk::ChatSender::kRichContent, m_ownUserId, std::string());
    // Blanks alone are no draft.
    const size_t first = summary.find_first_not_of(L" \t\r\n\v");
    if (first == std::wstring::npos)
        return std::wstring();
    // The cut keeps blanks inside the text: for two blanks, "hi" and one more blank, first is 2
    // and the last position 3, so two characters remain. The second search cannot fail, since the
    // first one found a character.
    return summary.substr(first, summary.find_last_not_of(L" \t\r\n\v") - first + 1);
}

} // namespace DuiLib
