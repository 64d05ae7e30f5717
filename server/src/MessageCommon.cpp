#include "MessageCommon.h"

#include "MessageLimits.h"
#include "Push.h"

#include <json/json.h>

#include <algorithm>
#include <memory>

namespace ZelkStandIn {

bool FindUser(StandInState& state, int userId, Zelk::UserSummary& out)
{
    // The directory is under the connection lock, which comes before the
    // database's: look people up before a transaction opens.
    if (state.db.HeldByThisThread())
        throw std::logic_error("directory lookup inside a transaction");
    std::lock_guard<std::mutex> lock(state.mutex);
    const int index = state.corp.IndexOfUser(userId);
    if (index < 0)
        return false;
    out = state.corp.users[static_cast<size_t>(index)];
    return true;
}

std::string UserName(StandInState& state, int userId)
{
    Zelk::UserSummary u;
    return FindUser(state, userId, u) ? u.name : std::string();
}

int CheckOutgoing(int userId, const Zelk::SessionMessage& msg)
{
    if (msg.sender != userId)
        return kForeignSender;
    if (msg.content.size() > kMaxContentBytes || msg.notifyMsg.size() > kMaxNotifyBytes ||
        msg.msgFlag.size() > kMaxFlagBytes || msg.atMemberIdList.size() > kMaxMentions)
        return kMessageTooLarge;
    // Every receiver reads these as text.
    if (msg.content.empty() || !IsUtf8(msg.content) || !IsUtf8(msg.notifyMsg) || !IsUtf8(msg.msgFlag))
        return kBadRequest;
    // The flag's first letter says a message was withdrawn ('C' by its
    // sender, 'D' or 'E' by a manager); only the server's withdrawal sets it.
    if (!msg.msgFlag.empty() && (msg.msgFlag[0] == 'C' || msg.msgFlag[0] == 'D' || msg.msgFlag[0] == 'E'))
        return kBadRequest;
    return IsClientEvent(msg) ? 0 : kForeignSender;
}

int CheckSendRate(StandInState& state, int userId, int cost)
{
    return state.sendRate.Take(userId, state.Now(), cost) ? 0 : kSendingTooFast;
}

int BroadcastCost(size_t receivers)
{
    const size_t cost = (receivers + kBroadcastReceiversPerMessage - 1) / kBroadcastReceiversPerMessage;
    return static_cast<int>(std::max<size_t>(1, cost));
}

namespace {

// The name of the event msg holds; empty when it is no event or does not
// read as one.
std::string ReadEvent(const Zelk::SessionMessage& msg, Json::Value& event)
{
    if (msg.contentType != kEventContentType || msg.content.empty())
        return std::string();
    Json::CharReaderBuilder builder;
    std::string errors;
    const char* begin = reinterpret_cast<const char*>(msg.content.data());
    std::unique_ptr<Json::CharReader> reader(builder.newCharReader());
    if (!reader->parse(begin, begin + msg.content.size(), &event, &errors) || !event.isObject() ||
        !event["event"].isString())
        return std::string();
    return event["event"].asString();
}

// The recall event msg holds; false when it holds none.
bool ReadRecallEvent(const Zelk::SessionMessage& msg, Json::Value& event)
{
    return ReadEvent(msg, event) == "CancelMessage";
}

} // namespace

bool IsDownloadNotice(const Zelk::SessionMessage& msg)
{
    Json::Value event;
    return ReadEvent(msg, event) == "MessageFileDownloaded";
}

bool IsClientEvent(const Zelk::SessionMessage& msg)
{
    if (msg.contentType != kEventContentType)
        return true;
    // The server writes every other event: a group's changes, a red
    // packet's catch. Members' clients act on them (a group taken off the
    // list, a manager shown), so none may come from a member.
    Json::Value event;
    const std::string name = ReadEvent(msg, event);
    return name == "CancelMessage" || name == "MessageFileDownloaded";
}

bool IsRecallEvent(const Zelk::SessionMessage& msg)
{
    Json::Value event;
    return ReadRecallEvent(msg, event);
}

int CheckRecall(StandInState& state, int sessionId, int gid, int userId, const Zelk::SessionMessage& msg)
{
    Json::Value event;
    if (!ReadRecallEvent(msg, event))
        return 0;
    // The server withdraws messages itself (cancelMessage) and tells every
    // device; a client's own event only repeats one that happened.
    const int index = event["msgIdex"].isInt() ? event["msgIdex"].asInt() : 0;
    Zelk::SessionMessage target;
    if (index <= 0 || !state.messages.Find(sessionId, index, target) || target.msgFlag.empty())
        return kForeignSender;
    const bool byAdmin = event["byAdmin"].isInt() && event["byAdmin"].asInt() != 0;
    if (!byAdmin)
        return target.sender == userId && target.msgFlag[0] == 'C' ? 0 : kForeignSender;
    if (gid == 0 || target.msgFlag[0] != 'D')
        return kForeignSender;
    for (const Zelk::GroupMember& m : state.groups.Members(gid))
        if (m.member_id == userId && (m.role == 0 || m.role == 2))
            return 0;
    return kForeignSender;
}

std::string Utf8Prefix(const std::string& text, size_t maxBytes)
{
    if (text.size() <= maxBytes)
        return text;
    size_t end = maxBytes;
    // Back to the first byte of a character: never half of one.
    while (end > 0 && (static_cast<unsigned char>(text[end]) & 0xC0) == 0x80)
        --end;
    return text.substr(0, end);
}

void StampSender(const Zelk::UserSummary& sender, int deviceRegId, Zelk::SessionMessage& msg)
{
    msg.notifyMsg = Utf8Prefix(msg.notifyMsg, kMaxStoredNotifyBytes);
    msg.sender = sender.pid;
    msg.senderText = sender.name;
    msg.senderText2.clear();
    msg.senderText3.clear();
    msg.senderDepartment = sender.department_id;
    msg.deviceID = deviceRegId;
    msg.msgID = 0;
    msg.msgIndex = 0;
}

int SessionAccess(StandInState& state, int sessionId, int userId, MessageStore::Kind expected)
{
    int gid = 0;
    MessageStore::Kind kind = state.messages.KindOf(sessionId, &gid);
    Zelk::GroupInfo group;
    if (kind == MessageStore::kNone && state.groups.FindBySession(sessionId, group)) {
        // A group nobody has written to yet.
        state.messages.EnsureGroupSession(group.session_id, group.gid, SessionTypeOfGroup(group), group.creater_id,
                                          group.create_name, group.gname);
        kind = MessageStore::kGroupKind;
        gid = group.gid;
    }
    if (kind == MessageStore::kNone || (expected != MessageStore::kNone && kind != expected))
        return kNoSuchSession;
    bool allowed = kind == MessageStore::kGroupKind ? state.groups.IsMember(gid, userId)
                                                    : state.messages.IsSide(sessionId, userId);
    return allowed ? 0 : kNotMember;
}

int MarkSessionRead(const StandInStatePtr& state, int userId, int deviceRegId, int sessionId, int index,
                    MessageStore::Kind expected, int& readIndex)
{
    readIndex = 0;
    Database::Transaction tx(state->db);
    int code = SessionAccess(*state, sessionId, userId, expected);
    if (code != 0)
        return code;
    int before = 0;
    state->messages.MarkRead(sessionId, userId, index, readIndex, &before);
    if (readIndex != before)
        PushSessionRead(state, userId, deviceRegId, sessionId, readIndex);
    tx.Commit();
    return 0;
}

std::string Describe(const Zelk::SessionMessage& msg)
{
    return "sender=" + std::to_string(msg.sender) + " receiver=" + std::to_string(msg.receiver) +
           " sessionID=" + std::to_string(msg.sessionID) + " contentType=" + std::to_string(msg.contentType) +
           " bytes=" + std::to_string(msg.content.size());
}

} // namespace ZelkStandIn
