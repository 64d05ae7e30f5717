/*
 * Turns a stored message into the JSON record the history page draws. Build parses the content,
 * fills the font, message and sender parts, then chooses the items by content type: files go
 * through FileContent, which asks the host for the local copy and its state, while rich, voice,
 * link and red packet content goes to shared Zelk converters. The builder keeps a reference to the
 * host, which must outlive it. Build adds to the pictures map without clearing it, so one map can
 * serve many messages.
 */
#include "message_manager/HistoryRecords.h"

#include "main/session_frame/content/MsgContent.h"
#include "main/summaries/SessionShared.h"

#include "common/OutsideJson.h"

#include "common/StringHelper.h"
#include "common/SystemHelper.h"

#include <QFile>
#include <QFileInfo>
#include <QString>

#include <cmath>
#include <cstdio>

namespace DuiLib {

namespace {

std::string IndexText(double index)
{
    char buffer[64];
    // "%f" writes six decimals: 12 becomes "12.000000" and 12.5 becomes "12.500000". A longer
    // number is cut to fit the buffer, not written past it.
    std::snprintf(buffer, sizeof buffer, "%f", index);
    return buffer;
}

bool IsEmptyValue(const Json::Value& value)
{
    // Null, {} and [] count as empty, but a scalar does not, even "" or 0; Build then keeps it as
    // the font.
    return value.isNull() || ((value.isObject() || value.isArray()) && value.empty());
}

bool FileExists(const std::wstring& path)
{
    return !path.empty() && QFileInfo(QString::fromStdWString(path)).isFile();
}

} // namespace

Json::Value BuildHistoryMsgInfo(const std::string& msgGid, int64_t sendTime, double msgIdx,
                                const std::string& msgFlag)
{
    Json::Value info;
    info["msgid"] = msgGid;
    // Sent as text, because a JavaScript number holds whole numbers exactly only up to 2^53.
    info["sendtime"] = std::to_string(static_cast<uint64_t>(Zelk::NormalizeTime64(sendTime)));
    info["msgidx"] = IndexText(msgIdx);
    // Only the first character counts, and case matters: "C1" gives 1, "D" gives 2, while "c" or
    // an empty flag gives 0.
    int cancel = 0;
    if (!msgFlag.empty() && msgFlag[0] == 'C')
        cancel = 1;
    else if (!msgFlag.empty() && msgFlag[0] == 'D')
        cancel = 2;
    info["cancelmsg"] = cancel;
    return info;
}

Json::Value BuildHistoryUserInfo(int sender, const std::string& senderName, const std::string& department)
{
    Json::Value user;
    user["username"] = senderName;
    user["department"] = department;
    // The id is text here, while BuildHistoryChatInfo sends localUserId as a number, so a strict
    // comparison of the two in the page would not match.
    user["userid"] = std::to_string(sender);
    return user;
}

int HistoryChatType(int sessionType)
{
    return sessionType == 1 || sessionType == 2 ? 2 : 1;
}

Json::Value BuildHistoryChatInfo(int ownUserId, const std::string& keyword, int chatType)
{
    Json::Value info;
    info["localUserId"] = ownUserId;
    info["keyword"] = keyword;
    info["chatType"] = chatType;
    return info;
}

HistoryRecordBuilder::HistoryRecordBuilder(IHistoryRecordHost& host, int sessionType, int key)
    : m_host(host), m_sessionType(sessionType), m_key(key)
{
}

std::string HistoryRecordBuilder::SenderDepartment(const Quarn::ChatMessage& msg)
{
    // For other session types the name stays empty and the host is not asked.
    switch (msg.sessionType) {
    case 1:
    case 2:
    case 4:
    case 6:
        return m_host.DepartmentName(msg.senderDepartment);
    default:
        return std::string();
    }
}

Json::Value HistoryRecordBuilder::FileContent(const Quarn::ChatMessage& msg, const Json::Value& root)
{
    const std::string uri = Zelk::MemberText(root, "uri");
    // The name is the peer's word: only its last part is shown.
    std::wstring name = Zelk::SafeBaseName(Zelk::Utf8ToWide(Zelk::MemberText(root, "filename")));
    int status = kFileUnknown;
    const bool mine = msg.sender == m_host.OwnUserId();
    const std::wstring path = uri.empty() ? std::wstring() : m_host.FileTransferRecord(uri);
    if (!path.empty()) {
        // The page's file commands carry the message id.
        m_host.SaveFileTransferRecord(msg.msg_gid, path);
        // The user's own file is judged by msg_status alone, without looking at the disk. A peer's
        // file is judged by the disk: if the recorded copy has been deleted, the status stays
        // kFileUnknown.
        if (mine) {
            status = msg.msg_status == 1 ? kFileHere : kFileNotSent;
        } else if (FileExists(path)) {
            // The copy on disk may have been saved under another name, and that is the one shown.
            name = QFileInfo(QString::fromStdWString(path)).fileName().toStdWString();
            status = kFileHere;
        }
    }
    // Checked last so that it overrides the above: a file that is on disk but has state 1 is
    // reported as 2, not 0.
    int state = 0;
    if (m_host.ChatFileState(msg.sessionType, m_key, msg.msg_gid, state) && state == 1)
        status = kFileNoLongerOffered;
    Json::Value item;
    item["type"] = Zelk::kPageFile;
    item["fileid"] = msg.msg_gid;
    item["filename"] = Zelk::WideToUtf8(name);
    item["filestatus"] = status;
    Json::Value items(Json::arrayValue);
    items.append(item);
    return items;
}

Json::Value HistoryRecordBuilder::Build(const Quarn::ChatMessage& msg, std::map<std::string, std::string>& pictures)
{
    const std::string content(msg.content.begin(), msg.content.end());
    Json::Value root;
    // Valid JSON that is not an object counts as unreadable too, since the code below looks up
    // members by name.
    const bool readable = Zelk::ParseJsonObject(content, root) && root.isObject();
    if (readable && msg.contentType == Zelk::kMsgTypeEvent && Zelk::MemberText(root, "event") == "CancelMessage")
        return Json::Value();

    Json::Value record;
    const Json::Value& font = Zelk::JsonMember(root, "font");
    record["font"] = IsEmptyValue(font) ? Zelk::GetDefaultFont() : font;
    record["msginfo"] = BuildHistoryMsgInfo(msg.msg_gid, msg.sendTime, msg.msg_idx, msg.msgFlag);
    record["userinfo"] = BuildHistoryUserInfo(msg.sender, msg.senderText, SenderDepartment(msg));
    // As in the chat page: a message the search counted is on the page, said
    // to be unreadable, rather than missing.
    if (!readable) {
        record["content"] = Zelk::UnreadableToPageItems();
        return record;
    }

    Zelk::PageItemContext context;
    context.programDir = m_host.ProgramDir();
    context.soundCacheDir = m_host.SoundCacheDir();
    Json::Value items;
    switch (msg.contentType) {
    case Zelk::kMsgTypeFile:
        items = FileContent(msg, root);
        break;
    // A fractional index marks a message as unconfirmed: the user's own message at 41.5 qualifies,
    // but not the same message at 41, nor a peer's at 41.5.
    case Zelk::kMsgTypeRich: {
        // Content already in page items is taken as stored only from the
        // user's own message the server never confirmed, as in the chat page;
        // anything else is read as content.
        const bool ownUnconfirmed = msg.sender == m_host.OwnUserId() && msg.msg_idx != std::floor(msg.msg_idx);
        std::map<std::string, Zelk::MsgImageInfo> found;
        items = Zelk::ContentToPageItems(root, ownUnconfirmed, context, found);
        // Only the uri of each picture is passed on; an id already in the map is overwritten.
        for (const auto& picture : found)
            pictures[picture.first] = picture.second.uri;
        break;
    }
    case Zelk::kMsgTypeVoice:
        items = Zelk::VoiceToPageItems(root, context);
        break;
    case Zelk::kMsgTypeEvent: {
        Json::Value item;
        item["type"] = Zelk::kPageNotice;
        // The wording is made from the raw content text, not from root, and for the selected
        // session's type rather than the message's own.
        item["text"] = Zelk::WideToUtf8(
            Zelk::GetEventMsgText(content, m_sessionType, msg.contentType, msg.sender, msg.senderText));
        items = Json::Value(Json::arrayValue);
        items.append(item);
        break;
    }
    case Zelk::kMsgTypeLink:
        items = Zelk::LinkToPageItems(root, context);
        break;
    case Zelk::kMsgTypeRedPacket:
        items = Zelk::RedPacketToPageItems();
        break;
    // An unlisted content type leaves items null, so the record still carries its message and
    // sender parts, with a null content.
    default:
        break;
    }
    record["content"] = items;
    return record;
}

} // namespace DuiLib
