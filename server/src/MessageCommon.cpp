#include "MessageCommon.h"

#include "MessageLimits.h"
#include "Push.h"

namespace ZelkStandIn {

bool FindUser(StandInState& state, int userId, Zelk::UserSummary& out)
{
    std::lock_guard<std::mutex> lock(state.mutex);
    for (const Zelk::UserSummary& u : state.corp.users) {
        if (u.pid == userId) {
            out = u;
            return true;
        }
    }
    return false;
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
    return 0;
}

void StampSender(const Zelk::UserSummary& sender, int deviceRegId, Zelk::SessionMessage& msg)
{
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
    int code = SessionAccess(*state, sessionId, userId, expected);
    if (code != 0)
        return code;
    int before = 0;
    state->messages.MarkRead(sessionId, userId, index, readIndex, &before);
    if (readIndex != before)
        PushSessionRead(state, userId, deviceRegId, sessionId, readIndex);
    return 0;
}

std::string Describe(const Zelk::SessionMessage& msg)
{
    return "sender=" + std::to_string(msg.sender) + " receiver=" + std::to_string(msg.receiver) +
           " sessionID=" + std::to_string(msg.sessionID) + " contentType=" + std::to_string(msg.contentType) +
           " bytes=" + std::to_string(msg.content.size());
}

} // namespace ZelkStandIn
