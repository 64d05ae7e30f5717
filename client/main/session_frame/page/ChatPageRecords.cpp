/*
 * Turns chat messages into JSON records and feeds them to the chat page, along with the follow-up
 * scripts for pictures, files, status and recall notices. A message is checked against the indexes
 * already shown, built by BuildPageRecord and FillContent, then handed to SendToPage; the
 * follow-ups come after it because they address the message by its id. While the page is still
 * loading, record batches wait in one cache and scripts in another queue. ReplayPageCache must run
 * once the page is ready, and it plays the batches first and the scripts second.
 */
#include "main/session_frame/page/ChatPageRecords.h"

#include "common/FileDigest.h"
#include "common/StringHelper.h"
#include "common/SystemHelper.h"
#include "main/SessionSharedImage.h"
#include "main/summaries/SessionShared.h"
#include "main/session_label/SessionKey.h"

#include <glog/logging.h>

#include <QFile>
#include <QString>

#include <algorithm>
#include <cmath>
#include <cstdio>

namespace Zelk {

namespace {

std::string CompactJson(const Json::Value& value)
{
    Json::StreamWriterBuilder builder;
    builder["indentation"] = "";
    builder["emitUTF8"] = true;
    return Json::writeString(builder, value);
}

std::string IndexText(double index)
{
    // "%f" writes six decimals, so index 12.5 becomes "12.500000" and 12 becomes "12.000000".
    // snprintf cuts an extremely large value short rather than write past the buffer.
    char buffer[64];
    std::snprintf(buffer, sizeof buffer, "%f", index);
    return buffer;
}

bool FileExists(const std::wstring& path)
{
    return !path.empty() && QFile::exists(QString::fromStdWString(path));
}

bool HasOwnUser(const _tagUserMsg& msg, int ownUserId)
{
    for (int id : msg.vecAtMember) {
        if (id == ownUserId)
            return true;
    }
    return false;
}

// A picture URL carrying the file's digest, so the page reloads a changed
// picture of the same path.
std::string VersionedFileUrl(const std::wstring& path)
{
    std::string version = FileMd5Hex(path.c_str());
    // With no digest to use, a fresh GUID makes the URL different on each call, so the page cannot
    // take the picture for one it already has.
    if (version.empty())
        version = CreateGuidString();
    return MakeFileUrl(path + L"?" + Utf8ToWide(version));
}

} // namespace

// The default content of a file message, for hosts that do not build their own. A root that is not
// an object gives null, which FillContent takes to mean that there is no file item to follow up.
Json::Value IChatRecordHost::BuildFileMsgContent(const _tagUserMsg& msg, const Json::Value& root)
{
    if (!root.isObject())
        return Json::Value();
    const Json::Value& size = JsonMember(root, "size");
    uint64_t bytes = 0;
    int64_t number = 0;
    std::string text;
    // The size may be stored as text or as a number. Negative values are raised to 0 before the
    // cast, because -5 as an unsigned 64-bit value would be 18446744073709551611. A size in
    // neither form stays 0.
    if (JsonToText(size, text))
        bytes = static_cast<uint64_t>(std::max<int64_t>(StringToInt64(text), 0));
    else if (JsonToInt64(size, number))
        bytes = static_cast<uint64_t>(std::max<int64_t>(number, 0));
    Json::Value items(Json::arrayValue);
    items.append(MakePageFileItem(msg.szMsgId, Utf8ToWide(MemberText(root, "filename")), bytes, false));
    return items;
}

ChatPageRecords::ChatPageRecords(IChatPage& page, IChatRecordHost& host, int sessionType, int key, int sessionId,
                                 int ownUserId, bool ownDevice)
    : m_page(page), m_host(host), m_sessionType(sessionType), m_key(key), m_sessionId(sessionId),
      m_ownUserId(ownUserId), m_ownDevice(ownDevice)
{
}

PageItemContext ChatPageRecords::ItemContext() const
{
    PageItemContext context;
    context.programDir = m_host.ProgramDir();
    context.soundCacheDir = m_host.SoundCacheDir();
    // The lambda captures the host pointer and not this, so the context depends on the host
    // staying alive but not on this object.
    IChatRecordHost* host = &m_host;
    context.storedFileForUri = [host](const std::string& uri) { return host->StoredPictureForUri(uri); };
    return context;
}

// A message from the signed-in user still counts as someone else's when its flag starts with
// "AA2", and is then shown on the left. A flag shorter than three characters cannot match, so the
// sender id alone decides.
bool ChatPageRecords::IsOwnMessage(const _tagUserMsg& msg) const
{
    return msg.nSenderId == m_ownUserId && msg.szMsgFlag.compare(0, 3, "AA2") != 0;
}

std::string ChatPageRecords::AvatarUrl(const _tagUserMsg& msg) const
{
    // The third flag character selects a fixed device picture: '1' for the computer, '2' for the
    // phone. The size test must come first because the flag may be shorter than that. Everyone
    // else gets the sender's icon with a version in its URL.
    if (msg.szMsgFlag.size() >= 3 && (msg.szMsgFlag[2] == '1' || msg.szMsgFlag[2] == '2')) {
        const wchar_t* picture = msg.szMsgFlag[2] == '1' ? L"Res/share/image/personal_computer.png"
                                                         : L"Res/share/image/personal_phone.png";
        return MakeFileUrl(m_host.ProgramDir() + picture);
    }
    return VersionedFileUrl(m_host.SenderIconPath(msg.nSenderId));
}

// Builds everything in a record except its content, which the caller has to add through
// FillContent or UnreadableToPageItems.
Json::Value ChatPageRecords::BuildPageRecord(const _tagUserMsg& msg, const Json::Value& root, bool valignTop,
                                             bool showTime, bool justSent) const
{
    Json::Value record;
    const Json::Value font = GetContentFont(root);
    record["font"] = font.isNull() ? GetDefaultFont() : font;

    // Indexing creates the member and returns a reference to it, so writing to info fills the
    // record in place. The blocks below work the same way.
    Json::Value& info = record["msginfo"];
    info["align"] = IsOwnMessage(msg) ? "right" : "left";
    info["valign"] = valignTop ? "top" : "bottom";
    info["msgid"] = msg.szMsgId;
    info["sendtime"] = std::to_string(static_cast<uint64_t>(NormalizeTime64(msg.llSendTime)));
    info["msgidx"] = IndexText(msg.dMsgIdx);
    // Status 1 is given only to a message just sent outside a broadcast session; all others start
    // at 0.
    info["status"] = (justSent && m_sessionType != kSessionBroadcast) ? 1 : 0;

    Json::Value& user = record["userinfo"];
    user["icon"] = AvatarUrl(msg);
    user["username"] = m_ownDevice ? std::string() : msg.szSenderName;
    const bool withDepartment = m_sessionType == kSessionGroup || m_sessionType == kSessionDiscuss ||
                                m_sessionType == kSessionBroadcast || m_sessionType == kSessionSms;
    user["department"] = withDepartment ? m_host.DepartmentName(msg.nSenderDept) : std::string();
    user["userid"] = std::to_string(msg.nSenderId);

    Json::Value& session = record["Sessioninfo"];
    session["nsessionid"] = m_sessionId;
    session["nsessiontype"] = m_sessionType;
    session["nsessionkey"] = m_key;

    Json::Value& data = record["UserData"];
    data["showtime"] = showTime;
    data["withdraw"] = m_sessionType != kSessionBroadcast && m_sessionType != kSessionSms;
    // Stricter than withdraw by one case: a one-to-one session allows withdrawing but offers no
    // @-mention, while a group session has both.
    data["msgmenu_at"] = m_sessionType != kSessionP2P && m_sessionType != kSessionBroadcast &&
                         m_sessionType != kSessionSms;
    return record;
}

// Sets the record's content and adds to pictures and files, which gather entries over a whole
// batch and so are never cleared here. False is returned only for an event that yields no page
// items; an unknown message type gets null content and still returns true.
bool ChatPageRecords::FillContent(const _tagUserMsg& msg, const Json::Value& root, Json::Value& record,
                                  std::map<std::string, MsgImageInfo>& pictures,
                                  std::vector<std::string>& files) const
{
    Json::Value content;
    // The event name is tested before the message type, so a download notice is built by the host
    // whatever type the message carries.
    if (MemberText(root, "event") == "MessageFileDownloaded") {
        content = m_host.BuildDownloadNotice(msg, root);
    } else {
        switch (msg.nMsgType) {
        case kMsgTypeRich: {
            // Only the user's own message that the server has not confirmed
            // (its index is provisional) may still hold page items as stored;
            // everything else is rebuilt from the content schema.
            const bool ownUnconfirmed = msg.nSenderId == m_ownUserId && msg.dMsgIdx != std::floor(msg.dMsgIdx);
            content = ContentToPageItems(root, ownUnconfirmed, ItemContext(), pictures);
            break;
        }
        case kMsgTypeVoice:
            content = VoiceToPageItems(root, ItemContext());
            break;
        case kMsgTypeEvent:
            content = EventToPageItems(msg.szContent, m_sessionType, msg.nSenderId, msg.szSenderName);
            if (content.isNull()) {
                record["content"] = content;
                return false;
            }
            break;
        case kMsgTypeLink:
            content = LinkToPageItems(root, ItemContext());
            break;
        case kMsgTypeRedPacket:
            content = RedPacketToPageItems();
            break;
        case kMsgTypeFile:
            content = m_host.BuildFileMsgContent(msg, root);
            // Only a message that really got a file item is listed, since the callers ask the host
            // for an icon for each id in files.
            if (!content.isNull())
                files.push_back(msg.szMsgId);
            break;
        default:
            break;
        }
    }
    record["content"] = content;
    return true;
}

// There are three outcomes. With no page the records are dropped, with a loaded page they are
// inserted at once, and with a page still loading they are cached for ReplayPageCache.
void ChatPageRecords::SendToPage(const Json::Value& records, bool isRecord, const char* failLog)
{
    if (!m_page.Exists())
        return;
    const std::string text = CompactJson(records);
    if (m_page.IsLoaded()) {
        // The session settings go ahead of the records, so that they are in place when the page
        // receives the messages.
        m_page.SetChatInfo(CompactJson(GenerateSessionInfo()));
        // The first batch put into a loaded page is passed as not from history even when it is;
        // later history batches keep their flag.
        m_page.InsertMsgs(text, isRecord && !m_firstInsert);
        m_firstInsert = false;
    } else {
        // Records carry message text: the log gets their size only. A page
        // still loading is no error: the records wait for it.
        LOG(INFO) << failLog << "[Json.length=" << text.size() << "][bIsFromHis=" << isRecord << "]";
        CachePageInsert(text, isRecord);
    }
}

// Shows the notice only for a message that is not a history record, has nReceived equal to 1 and
// lists the signed-in user among those mentioned. The text is the sender's name, " : " and the
// message summary.
void ChatPageRecords::MaybeShowAtNotice(const _tagUserMsg& msg, bool isRecord)
{
    if (isRecord || msg.nReceived != 1 || !HasOwnUser(msg, m_ownUserId))
        return;
    const std::wstring text = Utf8ToWide(msg.szSenderName) + L" : " +
                              GetMsgSummaryText(msg.szContent, m_sessionType, msg.nMsgType, msg.nSenderId,
                                                msg.szSenderName);
    ShowTopNotice(msg.szMsgId, text);
}

void ChatPageRecords::InsertMsg(const _tagUserMsg& msg)
{
    // A cancel event is consumed here: it moves the last index but never becomes a record on the
    // page.
    if (DealCancelEventMsg(msg, false))
        return;
    InsertMsgEx(msg, false, false, true, false);
}

void ChatPageRecords::InsertMsgEx(const _tagUserMsg& msg, bool isRecord, bool showTime, bool sentMsg, bool isPush)
{
    // Only indexes of 1 and above are checked for repeats. Values below 1 do not identify a
    // message, so several messages with index 0 are all shown.
    if (m_shownIndexes.count(msg.dMsgIdx) && msg.dMsgIdx >= 1) {
        LOG(INFO) << "a duplicate data,ignore one,index:" << msg.dMsgIdx;
        return;
    }
    m_shownIndexes.insert(msg.dMsgIdx);
    // Until a first message has gone through, the time is shown whatever the caller asked; the
    // flag is cleared at the end of this method and of InsertMsgList.
    if (m_firstMsgTime)
        showTime = true;

    LOG(INFO) << "==>InsertMsgEx :" << "[szContent.length=" << msg.szContent.size() << "]"
              << "[dMsgIdx=" << msg.dMsgIdx << "]" << "[nMsgID=" << msg.nMsgID << "]" << "[szMsgId=" << msg.szMsgId
              << "]" << "[bIsRecord=" << isRecord << "]" << "[nSessionType=" << m_sessionType << "]"
              << "[nKey=" << m_key << "]" << "[bShowtime=" << showTime << "]" << "[bSendedMsg=" << sentMsg << "]"
              << "[bIsPush=" << isPush << "]";

    Json::Value root;
    const bool readable = ParseJsonObject(msg.szContent, root);
    if (!readable)
        LOG(ERROR) << "==>InsertMsgEx ParseJsonObject return false\n";
    Json::Value record = BuildPageRecord(msg, root, isRecord, showTime, sentMsg);
    std::map<std::string, MsgImageInfo> pictures;
    std::vector<std::string> files;
    if (readable)
        FillContent(msg, root, record, pictures, files);
    else
        record["content"] = UnreadableToPageItems();
    m_host.FillReportInfo(msg, record, false);
    m_senderNames[msg.nSenderId] = msg.szSenderName;

    Json::Value records(Json::arrayValue);
    records.append(record);
    SendToPage(records, isRecord, "==>InsertMsgEx AddJsonMsg Fail!: ");

    // History records are older messages, and letting them through would move the last index
    // backwards.
    if (!isRecord)
        SetLastMsgIdx(msg.dMsgIdx);
    if (!files.empty()) {
        const std::string text = CompactJson(records);
        for (const std::string& file : files)
            m_host.EmbedDownloadFileIcon(text, file);
        // A file whose state is 1 is marked invalid on the page. The id is converted and copied
        // into the lambda because the script may run long after msg is gone.
        if (m_host.ChatFileState(m_sessionType, m_key, msg.szMsgId) == 1)
            OnPage([this, id = Utf8ToWide(msg.szMsgId)] { m_page.SetFileInvalid(id); });
    }
    MaybeShowAtNotice(msg, isRecord);
    if (!pictures.empty())
        ShowStoredPictures(pictures);
    ShowRevokeNotice(msg);
    m_firstMsgTime = false;
}

// Inserts a batch as one array, in rising index order because the map is sorted by index. The
// caller's map is changed: entries already shown are erased from it. Unlike InsertMsgEx, this
// leaves the last message index as it was.
void ChatPageRecords::InsertMsgList(std::map<double, _tagUserMsg>& msgs, bool isRecord, bool sentMsg, bool isPush)
{
    if (msgs.empty())
        return;
    for (auto it = msgs.begin(); it != msgs.end();) {
        if (m_shownIndexes.count(it->first) && it->first >= 1) {
            LOG(INFO) << "a duplicate data,remove one,index:" << it->first;
            // erase returns the next entry; stepping on from an erased iterator would be
            // undefined. With 5 and 6 already shown and a batch of 6 and 7, entry 6 is removed and
            // only 7 is recorded and kept.
            it = msgs.erase(it);
        } else {
            m_shownIndexes.insert(it->first);
            ++it;
        }
    }
    LOG(INFO) << "==>InsertMsgList :" << "[bIsRecord=" << isRecord << "]" << "[nSessionType=" << m_sessionType
              << "]" << "[nKey=" << m_key << "]" << "[bSendedMsg=" << sentMsg << "]" << "[bIsPush=" << isPush << "]"
              << "[msg list size]" << msgs.size();

    Json::Value records(Json::arrayValue);
    std::map<std::string, MsgImageInfo> pictures;
    std::vector<std::string> files;
    for (const auto& entry : msgs) {
        const _tagUserMsg& msg = entry.second;
        Json::Value root;
        const bool readable = ParseJsonObject(msg.szContent, root);
        if (!readable)
            LOG(ERROR) << "==>InsertMsgExList ParseJsonObject return false:[szMsgId=" << msg.szMsgId
                       << "][szContent.length=" << msg.szContent.size() << "]\n";
        Json::Value record = BuildPageRecord(msg, root, isRecord, false, sentMsg);
        if (!readable)
            record["content"] = UnreadableToPageItems();
        else if (!FillContent(msg, root, record, pictures, files))
            continue;
        m_host.FillReportInfo(msg, record, false);
        m_senderNames[msg.nSenderId] = msg.szSenderName;
        records.append(record);
    }
    SendToPage(records, isRecord, "==>InsertMsgList AddJsonMsg Fail!: ");

    if (!pictures.empty())
        ShowStoredPictures(pictures);
    if (!files.empty()) {
        const std::string text = CompactJson(records);
        for (const std::string& file : files)
            m_host.EmbedDownloadFileIcon(text, file);
    }
    // This second pass has to follow SendToPage, since its scripts look for messages that must
    // already be on the page or ahead of them in the cache.
    for (const auto& entry : msgs) {
        const _tagUserMsg& msg = entry.second;
        if (msg.nMsgType == kMsgTypeFile && m_host.ChatFileState(m_sessionType, m_key, msg.szMsgId) == 1)
            OnPage([this, id = Utf8ToWide(msg.szMsgId)] { m_page.SetFileInvalid(id); });
        // Both status calls sit in one step, so they stay together when deferred and the message
        // ends with status 0.
        OnPage([this, id = msg.szMsgId] {
            m_page.SetMsgStatus(id, 1);
            m_page.SetMsgStatus(id, 0);
        });
        MaybeShowAtNotice(msg, isRecord);
        ShowRevokeNotice(msg);
    }
    m_firstMsgTime = false;
}

bool ChatPageRecords::DealCancelEventMsg(const _tagUserMsg& msg, bool noIndex)
{
    if (msg.nMsgType != kMsgTypeEvent)
        return false;
    Json::Value root;
    if (!ParseJsonObject(msg.szContent, root)) {
        LOG(ERROR) << "==>DealCanceltEventMsg ParseJsonObject return false.";
        return false;
    }
    if (MemberText(root, "event") != "CancelMessage")
        return false;
    if (!noIndex)
        SetLastMsgIdx(msg.dMsgIdx);
    return true;
}

// Negative values are ignored. There is no check against the current value, so a lower index does
// replace a higher one.
void ChatPageRecords::SetLastMsgIdx(double index)
{
    if (index >= 0)
        m_lastIndex = index;
}

void ChatPageRecords::StartHistoryRequest(double index)
{
    m_firstIndex = index;
    m_requestIndex = index;
}

// Lets messages be inserted again and the "no more" state be sent again. It does not clear the
// page itself.
void ChatPageRecords::ResetShown()
{
    m_shownIndexes.clear();
    m_noMore = false;
}

void ChatPageRecords::ShowViewMore()
{
    // Indexes count from 1, so a first index of 21 means older messages remain, while 1 or less
    // means the start has been reached.
    if (m_firstIndex > 1) {
        OnPage([this] { m_page.ViewMore(true); });
        return;
    }
    SetNoMoreMsg();
}

void ChatPageRecords::SetNoMoreMsg()
{
    // The page is told only once; further calls do nothing until ResetShown clears the flag.
    if (m_noMore)
        return;
    m_noMore = true;
    OnPage([this] { m_page.ViewMore(false); });
}

void ChatPageRecords::SetDefaultStatus()
{
    LOG(INFO) << "SetDefaultStatus:" << m_firstIndex;
    ShowViewMore();
}

void ChatPageRecords::AddMsgInfo(const std::string& msgId, double localIndex, int sessionType, int key,
                                 int serverMsgId, int serverIndex)
{
    // The first entry for an id wins. Later changes have to go through UpdateMsgInfo, which leaves
    // the session type and key alone and ignores unknown ids.
    if (m_msgMap.count(msgId))
        return;
    m_msgMap[msgId] = ChatMsgInfo{sessionType, key, serverMsgId, serverIndex, localIndex, msgId};
}

void ChatPageRecords::UpdateMsgInfo(const std::string& msgId, double localIndex, int serverMsgId, int serverIndex)
{
    auto found = m_msgMap.find(msgId);
    if (found == m_msgMap.end())
        return;
    found->second.serverMsgId = serverMsgId;
    found->second.serverIndex = serverIndex;
    found->second.localIndex = localIndex;
}

void ChatPageRecords::RemoveMsgInfo(const std::string& msgId)
{
    m_msgMap.erase(msgId);
}

// On an unknown id index keeps the caller's value, so the result must be checked before it is
// used.
bool ChatPageRecords::GetMsgIdxById(const std::string& msgId, double& index) const
{
    auto found = m_msgMap.find(msgId);
    if (found == m_msgMap.end())
        return false;
    index = found->second.localIndex;
    return true;
}

bool ChatPageRecords::GetMsgInfo(const std::string& msgId, ChatMsgInfo& info) const
{
    auto found = m_msgMap.find(msgId);
    if (found == m_msgMap.end())
        return false;
    info = found->second;
    return true;
}

void ChatPageRecords::SetMsgStatus(const std::string& msgId, int state)
{
    // The arguments are captured by value because a script for a loading page runs after this call
    // has returned.
    OnPage([this, msgId, state] { m_page.SetMsgStatus(msgId, state); });
}

void ChatPageRecords::ShowTopNotice(const std::string& targetMsgId, const std::wstring& text)
{
    Json::Value notice;
    notice["text"] = WideToUtf8(text);
    notice["targetMsgId"] = targetMsgId;
    OnPage([this, json = CompactJson(notice)] { m_page.ShowTopNotice(json); });
}

void ChatPageRecords::ScrollToBottom()
{
    OnPage([this] { m_page.ScrollToBottom(); });
}

Json::Value ChatPageRecords::GenerateSessionInfo() const
{
    Json::Value info;
    info["userId"] = m_ownUserId;
    info["revokeTimeLimit"] = m_revokeTimeLimit;
    // With the watermark off the page receives a single space, not an empty text.
    info["waterText"] = m_host.WatermarkOn() ? m_host.OwnName() : std::string(" ");
    // The page has its own numbering, which is not the session type: a group is 3 here, a
    // discussion 2, a broadcast 4, and a one-to-one chat is 1, or 0 with the user's own device.
    // For other session types the member is left out.
    switch (m_sessionType) {
    case kSessionP2P:
        info["chatType"] = m_ownDevice ? 0 : 1;
        break;
    case kSessionGroup:
        info["chatType"] = 3;
        break;
    case kSessionDiscuss:
        info["chatType"] = 2;
        break;
    case kSessionBroadcast:
        info["chatType"] = 4;
        break;
    default:
        break;
    }
    if (m_sessionType == kSessionGroup) {
        int adminId = 0;
        if (!m_host.GroupAdminId(m_key, adminId)) {
            // Set back to 0 in case the failed lookup wrote to it, so a user with a non-zero id is
            // not taken for the administrator.
            adminId = 0;
            LOG(ERROR) << "==>ReadGroupInfo faile!" << "[GroupID=" << m_key << "]";
        }
        info["adminId"] = adminId;
        info["canAdminRovkeMsg"] = adminId == m_ownUserId;
    }
    LOG(INFO) << "CMsgSessionFrame==>" << "_GenerateSsionInfo==>" << "时间:    " << m_revokeTimeLimit << "Key:   "
              << m_key << "Type" << m_sessionType;
    return info;
}

void ChatPageRecords::RefreshChatInfo()
{
    // A page still loading gets the settings with its first records.
    if (m_page.IsLoaded())
        m_page.SetChatInfo(CompactJson(GenerateSessionInfo()));
}

void ChatPageRecords::OnUserIconUpdated(int userId, bool changed)
{
    if (!changed || m_ownDevice)
        return;
    if (m_sessionType != kSessionP2P && m_sessionType != kSessionGroup && m_sessionType != kSessionDiscuss &&
        m_sessionType != kSessionBroadcast && m_sessionType != kSessionSms)
        return;
    // The URL is worked out when the lambda is created, not when it runs, so a deferred update
    // carries the icon version known at this moment.
    OnPage([this, id = std::to_string(userId), url = VersionedFileUrl(m_host.UserHeadIconPath(userId))] {
        m_page.UpdateAvatar(id, url);
    });
}

// Pictures whose file is really on disk are shown at once, under the key the page knows them by.
// The rest are collected and requested from the host in a single call, which is skipped when
// nothing is missing.
void ChatPageRecords::ShowStoredPictures(const std::map<std::string, MsgImageInfo>& pictures)
{
    std::map<std::string, MsgImageInfo> missing;
    for (const auto& picture : pictures) {
        const std::wstring path = m_host.StoredPictureForUri(picture.second.uri);
        if (FileExists(path)) {
            m_host.SetImageTemp(picture.first, path);
            ShowPicture(picture.first, path, true);
        } else {
            missing.insert(picture);
        }
    }
    if (!missing.empty())
        m_host.DownloadPictures(missing);
}

bool ChatPageRecords::GetPictureSize(const std::string& uri, int& width, int& height)
{
    const std::wstring path = m_host.StoredPictureForUri(uri);
    if (path.empty())
        return false;
    return DuiLib::GetImageDimensions(path, width, height);
}

void ChatPageRecords::ShowPicture(const std::string& pictureKey, const std::wstring& path, bool flag)
{
    int width = 0;
    int height = 0;
    if (!DuiLib::GetImageDimensions(path, width, height)) {
        // Both values are set again because the failed read may have changed one of them. The page
        // then gets a 48 by 48 picture.
        width = 48;
        height = 48;
    }
    OnPage([this, pictureKey, url = MakeFileUrl(path), width, height, flag] {
        m_page.ReplacePicture(pictureKey, url, width, height, flag);
    });
}

// The mark is the first character of the message flag: 'C' for a message its sender took back, 'D'
// and 'E' for one an administrator deleted. Any other mark gives an empty text, which
// ShowRevokeNotice reads as nothing to show.
std::wstring RevokeNoticeText(char mark, bool own, const std::wstring& senderName)
{
    switch (mark) {
    case 'C':
        return own ? L"你撤回了一条消息" : senderName + L"撤回了一条消息";
    case 'D':
    case 'E':
        return own ? L"管理员删除了你的一条消息" : L"管理员删除了" + senderName + L"的一条消息";
    default:
        return std::wstring();
    }
}

void ChatPageRecords::ShowRevokeNotice(const _tagUserMsg& msg)
{
    if (msg.szMsgFlag.empty())
        return;
    // The size check above makes reading the first character valid. A flag such as "AA2" starts
    // with 'A', gives no notice and leaves the message as it is.
    const std::wstring notice =
        RevokeNoticeText(msg.szMsgFlag[0], msg.nSenderId == m_ownUserId, Utf8ToWide(msg.szSenderName));
    if (notice.empty())
        return;
    OnPage([this, id = msg.szMsgId, notice] { m_page.RemoveMsgById(id, notice); });
}

void ChatPageRecords::CachePageInsert(const std::string& recordsJson, bool fromHistory)
{
    m_pageCache.emplace_back(recordsJson, fromHistory);
}

// Hands over the waiting batches and leaves both queues empty. A caller takes on the job of
// inserting them, and any scripts still queued at this point are lost.
std::vector<std::pair<std::string, bool>> ChatPageRecords::TakePageCache()
{
    // The changes to the records taken go with them.
    m_deferred.clear();
    auto cache = std::move(m_pageCache);
    // A moved-from vector has no guaranteed content, so it is cleared to make sure that no batch
    // is handed out twice.
    m_pageCache.clear();
    return cache;
}

// Runs the script now if the page is loaded, queues it if the page exists but is still loading,
// and drops it if there is no page. Queued scripts keep their order and may capture this, because
// the queue is a member of the same object.
void ChatPageRecords::OnPage(std::function<void()> script)
{
    if (m_page.IsLoaded())
        script();
    else if (m_page.Exists())
        m_deferred.push_back(std::move(script));
}

void ChatPageRecords::ReplayPageCache()
{
    // The scripts must be moved out first, because TakePageCache clears m_deferred and would
    // discard them.
    std::vector<std::function<void()>> deferred = std::move(m_deferred);
    m_deferred.clear();
    auto cache = TakePageCache();
    for (const auto& entry : cache) {
        LOG(WARNING) << "==>OnCEFInit InserCacheMsg:" << "[Json.length=" << entry.first.size() << "]"
                     << "[bIsFromHis=" << entry.second << "]";
        // Each batch keeps the history flag it was cached with; the first-insert rule of
        // SendToPage is not applied here.
        m_page.InsertMsgs(entry.first, entry.second);
    }
    // Once cached batches are in, the next history batch is no longer the first one and is passed
    // as history. With an empty cache the flag stays set.
    if (!cache.empty())
        m_firstInsert = false;
    m_page.SetChatInfo(CompactJson(GenerateSessionInfo()));
    // The scripts come last because they change messages by id, such as setting a status or
    // replacing a picture, and those messages exist only after the batches are in.
    for (const auto& script : deferred)
        script();
}

} // namespace Zelk
