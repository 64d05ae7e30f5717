/*
 * Turns stored chat messages into short texts for display and marks messages as withdrawn. The
 * content is JSON: it is parsed, its members are read through a MemberReader, and a sentence is
 * chosen by event, by group or discussion, and by whether the own user acted. The reader tolerates
 * missing members but remembers malformed ones, and GetEventMsgText gives a fixed text instead of
 * a sentence built from them. Rich messages are a list of typed items, which the summary, the
 * mention lookup and the notification each walk in their own way. The own user is taken from the
 * login data at each call.
 */
#include "main/summaries/SessionShared.h"

#include "ZelkUIChatMsg.h"
#include "ZelkUIGroup.h"
#include "common/StringHelper.h"
#include "login/LoginCookie.h"
#include "main/EmojiCodeTable.h"

#include <ZelkDataSource/IZelkImmsgDB.h>

#include <glog/logging.h>

#include <cstdio>
#include <cwchar>
#include <map>
#include <memory>
#include <sstream>

namespace Zelk {

namespace {

const int kGroupSession = 1;

// printf-style formatting of UTF-8 texts.
template <class... Args>
std::string Format(const char* format, Args... args)
{
    // The first pass only measures. The buffer gets one byte more for the terminating zero that
    // snprintf writes, and the resize takes it off again: "%s" with "abc" gives 3, a buffer of 4
    // and a text of 3. Arguments must be plain C values, so strings are passed with c_str(). A
    // formatting error gives empty text.
    const int n = std::snprintf(nullptr, 0, format, args...);
    if (n <= 0)
        return std::string();
    std::string out(static_cast<size_t>(n) + 1, '\0');
    std::snprintf(&out[0], out.size(), format, args...);
    out.resize(static_cast<size_t>(n));
    return out;
}

// Reads the members of peer content. A member that is missing reads as 0 or
// empty text; one that is there but of another kind, or a number out of range,
// reads the same and sets unreadable, so that a text made from it can be
// refused as a whole.
struct MemberReader {
    // Only ever set, never reset, so one reader passed through all helpers of a sentence tells at
    // the end whether any member was malformed.
    bool unreadable = false;

    // Strings as they are, integers in decimal.
    std::string Text(const Json::Value& object, const char* key) { return TextValue(JsonMember(object, key)); }
    std::string TextValue(const Json::Value& v)
    {
        std::string text;
        int64_t number = 0;
        if (JsonToText(v, text))
            return text;
        if (JsonToInt64(v, number))
            return std::to_string(number);
        unreadable |= !v.isNull();
        return std::string();
    }
    // Numbers within int as they are, decimal texts parsed.
    int Int(const Json::Value& object, const char* key)
    {
        // The number is tried before the text, so 7 and "7" are both accepted. A null or missing
        // member gives 0 without setting the flag.
        const Json::Value& v = JsonMember(object, key);
        int number = 0;
        std::string text;
        if (JsonToInt(v, number))
            return number;
        if (JsonToText(v, text))
            return StringToInt(text);
        unreadable |= !v.isNull();
        return 0;
    }
};

std::u16string ToUtf16(const std::string& utf8)
{
    std::u16string out;
    for (wchar_t c : Utf8ToWide(utf8)) {
        // A code point above 0xFFFF is split into a surrogate pair: for 0x1F600 the rest is
        // 0xF600, which gives 0xD800 + 0x3D = 0xD83D and 0xDC00 + 0x200 = 0xDE00. Smaller values,
        // surrogates included, pass unchanged.
        const char32_t code = static_cast<char32_t>(c);
        if (code >= 0x10000) {
            out += static_cast<char16_t>(0xD800 + ((code - 0x10000) >> 10));
            out += static_cast<char16_t>(0xDC00 + ((code - 0x10000) & 0x3FF));
        } else {
            out += static_cast<char16_t>(code);
        }
    }
    return out;
}

std::string FromUtf16(const std::u16string& text)
{
    std::wstring wide;
    for (size_t i = 0; i < text.size(); ++i) {
        const char16_t c = text[i];
        // Joins a pair only when a high surrogate is directly followed by a low one: 0xD83D 0xDE00
        // becomes 0x10000 + (0x3D << 10) + 0x200 = 0x1F600. A surrogate without its partner is
        // kept as a single unit, and the index check keeps the look ahead inside the text.
        if (c >= 0xD800 && c < 0xDC00 && i + 1 < text.size() && text[i + 1] >= 0xDC00 && text[i + 1] < 0xE000) {
            wide += static_cast<wchar_t>(0x10000 + ((c - 0xD800) << 10) + (text[i + 1] - 0xDC00));
            ++i;
        } else {
            wide += static_cast<wchar_t>(c);
        }
    }
    return WideToUtf8(wide);
}

// Every emoji of the face table becomes "[表情]".
std::string ReplaceEmoji(const std::string& utf8)
{
    const std::u16string text = ToUtf16(utf8);
    std::vector<EmojiHit> hits;
    EmojiCodeTable::FindEmojis(text, hits);
    if (hits.empty())
        return utf8;
    std::string out;
    // Positions and lengths count UTF-16 units, hence the conversion. from is the end of the last
    // hit, so the hits must come in ascending order. With "a", an emoji of two units and "b", the
    // hit is at 1 with length 2: "a" is copied, the label added, from becomes 3 and "b" follows.
    size_t from = 0;
    for (const EmojiHit& hit : hits) {
        const size_t at = static_cast<size_t>(hit.position);
        if (at > from)
            out += FromUtf16(text.substr(from, at - from));
        out += "[表情]";
        from = at + static_cast<size_t>(hit.length);
    }
    if (from < text.size())
        out += FromUtf16(text.substr(from));
    return out;
}

bool IsOwn(int userId) { return userId == LoginUnities::GetInstance()->GetUserId(); }

// The "members" of an event's data by ascending id; a later entry with the
// same id replaces an earlier one.
std::map<int, std::string> MemberMap(const Json::Value& data, MemberReader& read)
{
    std::map<int, std::string> members;
    const Json::Value& list = JsonMember(data, "members");
    if (!list.isArray()) {
        read.unreadable |= !list.isNull();
        return members;
    }
    for (const Json::Value& m : list) {
        read.unreadable |= !m.isObject();
        // An entry without an id lands under 0, so of several such entries the last one stays.
        members[read.Int(m, "id")] = read.Text(m, "name");
    }
    return members;
}

// Takes the own user out; true when it was there.
bool RemoveOwn(std::map<int, std::string>& members)
{
    return members.erase(LoginUnities::GetInstance()->GetUserId()) > 0;
}

std::string JoinNames(const std::map<int, std::string>& members, const char* separator)
{
    std::string out;
    for (const auto& m : members) {
        if (!out.empty())
            out += separator;
        out += m.second;
    }
    return out;
}

std::string ListL1(const std::map<int, std::string>& members)
{
    std::string out = JoinNames(members, ",");
    // The dots follow exactly three names: A, B and C give "A,B,C...", while A and B give "A,B".
    if (members.size() == 3)
        out += "...";
    return out;
}

// Expects the own user already taken out of members, since "您" stands for them at the front. The
// sender is skipped because the sentence names them before the list; the match is by name, so a
// member who shares the sender's name is skipped too.
std::string ListL2(const std::map<int, std::string>& members, const std::string& senderName)
{
    std::string out = "您";
    bool senderAmong = false;
    for (const auto& m : members) {
        if (m.second == senderName) {
            senderAmong = true;
            continue;
        }
        out += "," + m.second;
    }
    // The sender counts in the size though not listed. With A and B, sender C gives "您,A,B...",
    // but sender A gives "您,B" without dots.
    if ((members.size() == 2 && !senderAmong) || members.size() == 3)
        out += "...";
    return out;
}

// ownAmong must be the result of RemoveOwn on the same map: it puts "您" in front and counts as one
// more person for the dots. A and B with the own user give "您，A，B...", without them "A，B".
std::string ListL3(const std::map<int, std::string>& members, const std::string& senderName, bool ownAmong)
{
    std::string out = ownAmong ? "您" : "";
    for (const auto& m : members) {
        if (m.second == senderName)
            continue;
        if (!out.empty())
            out += "，";
        out += m.second;
    }
    if (members.size() == 3 || (members.size() == 2 && ownAmong))
        out += "...";
    return out;
}

std::string ListL4(const std::map<int, std::string>& members)
{
    std::string out = JoinNames(members, "，");
    if (members.size() >= 3)
        out += "...";
    return out;
}

std::string FileDownloadedText(const Json::Value& data, bool own, MemberReader& read)
{
    const std::string name = read.Text(data, "name");
    // The size is read as text, so a JSON number and a decimal string both work, and a missing one
    // counts as 0. 1536 bytes become "1.50 KB" and 2097152 become "2.00 MB". Exactly 1048576 is
    // not above 1 MB and shows as "1024.00 KB".
    const long bytes = std::wcstol(Utf8ToWide(read.Text(data, "size")).c_str(), nullptr, 10);
    const float kb = static_cast<float>(bytes) / 1024.0f;
    const float mb = kb / 1024.0f;
    if (mb > 1.0f)
        return Format(own ? "您已成功下载文件 %s(%.2f MB)" : "对方已成功接收您发送的文件 %s(%.2f MB)", name.c_str(),
                      static_cast<double>(mb));
    return Format(own ? "您已成功下载文件 %s(%.2f KB)" : "对方已成功接收您发送的文件 %s(%.2f KB)", name.c_str(),
                  static_cast<double>(kb));
}

std::string RedPacketText(const Json::Value& data, MemberReader& read)
{
    const bool ownCatcher = IsOwn(read.Int(data, "red_packet_catcher"));
    const bool ownSender = IsOwn(read.Int(data, "red_packet_sender"));
    const std::string catcher = ownCatcher ? "你" : read.Text(data, "red_packet_catcher_name");
    std::string sender;
    // Someone who takes from their own packet reads "你领取了自己的红包"; when another person takes it, the
    // sender reads "你" instead.
    if (ownSender)
        sender = ownCatcher ? "自己" : "你";
    else
        sender = read.Text(data, "red_packet_sender_name");
    std::string text = Format("%s领取了%s的红包", catcher.c_str(), sender.c_str());
    // Only the sender learns that the packet is used up. The flag is not read for others, so a
    // malformed one cannot spoil their text.
    if (ownSender && read.Text(data, "empty_flag") == "Y")
        text += ",你的红包已被领取完";
    return text;
}

std::string EventText(const Json::Value& root, bool group, int senderId, const std::string& senderName,
                      MemberReader& read)
{
    const std::string event = read.Text(root, "event");
    const Json::Value& data = JsonMember(root, "data");
    const bool own = IsOwn(senderId);
    const char* sender = senderName.c_str();
    auto pick = [group](const char* groupText, const char* discussText) { return group ? groupText : discussText; };

    if (event == "CreateGroup") {
        // The count in the data, not the number of listed members, picks the sentence. A missing
        // count reads as 0 and takes the general form with a list.
        const int count = read.Int(data, "count");
        if (count == 1)
            return "您成功创建了群聊";
        std::map<int, std::string> members = MemberMap(data, read);
        if (count == 2) {
            if (!own)
                return Format(pick("%s邀请了您参加群聊", "%s邀请了您参加讨论组"), sender);
            // With two people the one left after removing the own user is the person invited. The
            // list may be empty or lack the own user, so emptiness is tested before rbegin, which
            // takes the highest id.
            RemoveOwn(members);
            const std::string last = members.empty() ? std::string() : members.rbegin()->second;
            return Format(pick("您邀请了%s加入了群聊", "您邀请了%s加入了讨论组"), last.c_str());
        }
        RemoveOwn(members);
        if (own)
            return Format(pick("您邀请了%s加入了群聊", "您邀请了%s加入了讨论组"), ListL1(members).c_str());
        return Format(pick("%s邀请了%s参加群聊", "%s邀请了%s参加讨论组"), sender, ListL2(members, senderName).c_str());
    }
    if (event == "AddMember") {
        std::map<int, std::string> members = MemberMap(data, read);
        const bool ownAmong = RemoveOwn(members);
        const std::string list = ListL3(members, senderName, ownAmong);
        if (own)
            return Format(pick("您邀请了%s加入了群聊", "您邀请了%s加入了讨论组"), list.c_str());
        return Format(pick("%s邀请了%s加入了群聊", "%s邀请了%s加入了讨论组"), sender, list.c_str());
    }
    if (event == "ModifyGroupName") {
        // For this event and the next two, data is itself the new text and not an object with
        // members.
        const std::string name = read.TextValue(data);
        if (own)
            return Format(pick("您修改群组名称为%s", "您修改讨论组名称为%s"), name.c_str());
        return Format(pick("%s修改群组名称为%s", "%s修改讨论组名称为%s"), sender, name.c_str());
    }
    if (event == "ModifyGroupDesc" || event == "ModifyGroupBulletin") {
        const bool desc = event == "ModifyGroupDesc";
        const std::string value = read.TextValue(data);
        if (own)
            return Format(desc ? "您修改了群简介：%s" : "您修改了群公告：%s", value.c_str());
        return Format(desc ? "%s修改了群简介：%s" : "%s修改了群公告：%s", sender, value.c_str());
    }
    if (event == "DelMember") {
        std::map<int, std::string> members = MemberMap(data, read);
        if (own)
            return Format(pick("您将%s移出了群聊", "您将%s移出了讨论组"), ListL4(members).c_str());
        // The own user is deliberately still in the map here, as this lookup tells a removed user
        // about it directly instead of listing names.
        if (members.count(LoginUnities::GetInstance()->GetUserId()))
            return Format(pick("您被%s移出了群聊", "您被%s移出了讨论组"), sender);
        return Format(pick("%s将%s移出了群聊", "%s将%s移出了讨论组"), sender, ListL4(members).c_str());
    }
    if (event == "DelGroup")
        return pick("本群已被解散", "本讨论组已解散");
    if (event == "UserQuit") {
        if (own)
            return pick("您已退出本群", "您已退出本讨论组");
        return Format(pick("%s已退出群聊", "%s已退出讨论组"), sender);
    }
    if (event == "UserKickoff")
        return "您已被移出了本群";
    if (event == "AdminChange")
        return Format("管理员变更为%s", read.Text(data, "name").c_str());
    if (event == "CancelMessage") {
        // byAdmin stands beside "event" at the top level, not inside data. Missing or other than
        // 1, it means the sender withdrew the message.
        const bool byAdmin = read.Int(root, "byAdmin") == 1;
        if (own)
            return byAdmin ? "管理员删除了你的一条消息" : "你撤回了一条消息";
        return Format(byAdmin ? "管理员删除了%s的一条消息" : "%s撤回了一条消息", sender);
    }
    if (event == "MessageFileDownloaded")
        return FileDownloadedText(data, own, read);
    if (event == "CatchRedPacket")
        return RedPacketText(data, read);
    return std::string();
}

// The items of a parsed rich message; null when there are none.
const Json::Value* RichItems(const Json::Value& root)
{
    // The result points into root, so the caller must keep root alive and unchanged while using
    // it.
    const Json::Value& items = JsonMember(root, "content");
    if (!items.isArray() || items.empty())
        return nullptr;
    return &items;
}

// The content type of a rich item; -1 when "type" is no integer.
int ItemType(const Json::Value& item)
{
    // -1 matches no case in the loops over items, so an item without a proper type is skipped.
    int type = -1;
    JsonToInt(JsonMember(item, "type"), type);
    return type;
}

} // namespace

const wchar_t* const kUnreadableMsgText = L"[无法显示的消息]";

std::wstring GetMsgSummaryText(const std::string& content, int sessionType, int msgType, int senderId,
                               const std::string& senderName)
{
    switch (msgType) {
    case kMsgTypeVoice:
        return L"[语音]";
    case kMsgTypeFile:
        return L"[文件]";
    case kMsgTypeEvent:
        return GetEventMsgText(content, sessionType, msgType, senderId, senderName);
    case kMsgTypeLink:
        return L"[链接]";
    case kMsgTypeRedPacket:
        return L"[收到红包,请在手机上查看]";
    case kMsgTypeRich:
        break;
    default:
        return std::wstring();
    }
    Json::Value root;
    // Broken JSON gives the fixed text, while valid content without items gives an empty summary.
    if (!ParseJsonObject(content, root))
        return kUnreadableMsgText;
    const Json::Value* items = RichItems(root);
    if (!items)
        return std::wstring();
    MemberReader read;
    std::string summary;
    // The parts are joined in item order: text "hi", a picture and a reply to Bob give "hi[图片]@Bob
    // " with the closing space. A malformed member adds nothing, and the other items still show.
    for (const Json::Value& item : *items) {
        switch (ItemType(item)) {
        case 0:
            summary += ReplaceEmoji(read.Text(item, "text"));
            break;
        case 1:
            summary += "[图片]";
            break;
        case 2:
            summary += "@" + read.Text(item, "replyMemberName") + " ";
            break;
        default:
            break;
        }
    }
    return Utf8ToWide(summary);
}

std::wstring GetEventMsgText(const std::string& content, int sessionType, int msgType, int senderId,
                             const std::string& senderName)
{
    if (msgType != kMsgTypeEvent)
        return std::wstring();
    Json::Value root;
    if (!ParseJsonObject(content, root))
        return kUnreadableMsgText;
    if (JsonMember(root, "event").isNull())
        return std::wstring();
    MemberReader read;
    const std::string text = EventText(root, sessionType == kGroupSession, senderId, senderName, read);
    // The flag is set while the sentence is being built, so it can be tested only afterwards.
    return read.unreadable ? kUnreadableMsgText : Utf8ToWide(text);
}

bool GetAtMemberId(const std::string& content, int msgType, int& id)
{
    if (msgType != kMsgTypeRich)
        return false;
    Json::Value root;
    const Json::Value* items = ParseJsonObject(content, root) ? RichItems(root) : nullptr;
    if (!items)
        return true;
    MemberReader read;
    // The first item of type 2 decides and later ones are ignored. id is written only here, so
    // otherwise it keeps the caller's value.
    for (const Json::Value& item : *items) {
        if (ItemType(item) == 2) {
            id = read.Int(item, "replyMemberID");
            return true;
        }
    }
    return false;
}

// The text starts with the sender's name, followed in group and discussion sessions by the group's
// name in brackets: Bob writing "hi" in Team gives "Bob[Team]:hi". Message types other than file
// and rich add nothing more.
bool BuildSendNotifyText(const _tagUserMsg& record, std::string& text)
{
    text = record.szSenderName;
    if (record.nSessionType == 1 || record.nSessionType == 2) {
        GroupInfo group;
        // For these session types the receiver id is the group's id. An unknown group shows as
        // "[]".
        if (!ZelkGroup::GetInstance()->GetGroup(record.nReceiverId, group))
            group.gname.clear();
        text += "[" + group.gname + "]";
    }
    if (record.nMsgType == kMsgTypeFile) {
        text += "发来一份文件";
    } else if (record.nMsgType == kMsgTypeRich) {
        Json::Value root;
        bool hasText = false, hasPicture = false, hasReply = false;
        std::string lastText;
        MemberReader read;
        if (ParseJsonObject(record.szContent, root) && JsonMember(root, "content").isArray()) {
            for (const Json::Value& item : JsonMember(root, "content")) {
                switch (ItemType(item)) {
                case 0:
                    hasText = true;
                    // Each text item overwrites the one before, so the notification quotes only
                    // the last.
                    lastText = read.Text(item, "text");
                    break;
                case 1:
                    hasPicture = true;
                    break;
                case 2:
                    hasReply = true;
                    break;
                default:
                    break;
                }
            }
        }
        if (hasReply)
            text += hasText ? "发来一段图文消息" : "发来一张图片";
        else if (!hasPicture || hasText)
            text += ":" + lastText;
        else
            text += "发来一个表情";
    }
    return true;
}

void SetCancelMessageStatus(int key, int sessionType, int serverIndex, int byAdmin)
{
    ChatMsgKey chat;
    // The msgType of the chat key takes the session type, not the type of a message.
    chat.msgType = sessionType;
    chat.typeId = key;
    ZelkChatMsgHelperPtr helper = ZelkChatMsgHelper::GetInstance();
    Quarn::ChatMessage message;
    if (!helper->GetMessageByServerIdx(chat, serverIndex, message)) {
        LOG(ERROR) << "[SetCancelMessageStatus]==>[key=" << key << "][sessionType=" << sessionType
                   << "][serverIndex=" << serverIndex << "]数据表读取失败";
        return;
    }
    std::string& flag = message.msgFlag;
    // A message that already carries one of these marks is left alone, so a repeated notice
    // neither changes the first mark nor writes to the database.
    if (!flag.empty() && (flag[0] == 'C' || flag[0] == 'D' || flag[0] == 'E'))
        return;
    const char mark = byAdmin == 1 ? 'D' : 'C';
    // The mark is the first character alone and the rest of the flag is kept: "Axy" becomes "Cxy".
    if (flag.empty())
        flag.assign(1, mark);
    else
        flag[0] = mark;
    // The message was found by the server's index but is written back under its own msg_idx, taken
    // from the record just read.
    if (!helper->UpdateMessage(chat, message.msg_idx, message))
        LOG(ERROR) << "[SetCancelMessageStatus]==>[key=" << key << "][sessionType=" << sessionType
                   << "][serverIndex=" << serverIndex << "]数据表更新失败";
}

} // namespace Zelk
