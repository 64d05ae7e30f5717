/*
 * Stores one message in a group's session and sends it out. The member list is read once and then
 * drives the filter on mentions, the unread handling of recall events and the list of recipients,
 * so these agree on who is in the group.
 */
#include "GroupRouting.h"

#include "MessageCommon.h"
#include "Push.h"

#include <algorithm>

namespace ZelkStandIn {

Zelk::SessionMessage DeliverToGroup(const StandInStatePtr& state, const Zelk::GroupInfo& group, int exceptDevice,
                                    Zelk::SessionMessage msg, const std::vector<int>& alsoTo)
{
    std::vector<int> members = state->groups.MemberIds(group.gid);
    auto isMember = [&members](int id) { return std::find(members.begin(), members.end(), id) != members.end(); };
    msg.atMemberIdList.erase(std::remove_if(msg.atMemberIdList.begin(), msg.atMemberIdList.end(),
                                            [&](int id) { return !isMember(id); }),
                             msg.atMemberIdList.end());
    msg.receiver = group.gid;

    // Must come before Append: a group nobody has written to yet has no session to store into.
    state->messages.EnsureGroupSession(group.session_id, group.gid, SessionTypeOfGroup(group), group.creater_id,
                                       group.create_name, group.gname);
    Zelk::SessionMessage stored = state->messages.Append(group.session_id, msg);
    if (IsRecallEvent(stored))
        state->messages.SkipUnread(group.session_id, stored.msgIndex, members);

    // Someone in alsoTo who is still a member is not added again: members {1, 2} with alsoTo {2,
    // 3} give {1, 2, 3}.
    std::vector<int> recipients = members;
    for (int id : alsoTo)
        if (!isMember(id))
            recipients.push_back(id);
    for (int id : recipients)
        PushUserMsg(state, id, id == msg.sender ? exceptDevice : 0, stored);
    return stored;
}

} // namespace ZelkStandIn
