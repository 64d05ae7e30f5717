/*
 * Declares the servant that answers the calls of the Zelk::GroupMessage interface. Each operation
 * takes a request struct and the Ice call data and hands back a response struct by value. The
 * object keeps nothing of its own between calls but the pointer to the shared state, so whatever
 * one operation must leave for another has to go through that state.
 */
#pragma once

#include "StandInState.h"

#include <ZelkSlice/ZelkMessage.h>

namespace ZelkStandIn {

// The group service. Chat messages and read marks are served in
// GroupMessageI.cpp; the management of groups (create, members, managers,
// rename, dissolve) in GroupManagementI.cpp.
class GroupMessageI : public Zelk::GroupMessage
{
public:
    explicit GroupMessageI(const StandInStatePtr& state) : m_state(state) {}

    Zelk::SendGroupMsgResponse sendGroupMsg(const Zelk::SendGroupMsgRequest&, const Ice::Current&) override;
    Zelk::ReadGroupMessageResponse readGroupMessage(const Zelk::ReadGroupMessageRequest&, const Ice::Current&) override;

    Zelk::CreateGroupResponse createGroup(const Zelk::CreateGroupRequest&, const Ice::Current&) override;
    Zelk::ModifyGroupInfoResponse modifyGroupInfo(const Zelk::ModifyGroupInfoRequest&, const Ice::Current&) override;
    Zelk::AddGroupMemberResponse addGroupMember(const Zelk::AddGroupMemberRequest&, const Ice::Current&) override;
    Zelk::DeleteGroupMemberResponse deleteGroupMember(const Zelk::DeleteGroupMemberRequest&,
                                                      const Ice::Current&) override;
    Zelk::SetGroupManagerResponse setGroupManager(const Zelk::SetGroupManagerRequest&, const Ice::Current&) override;
    Zelk::DeleteGroupResponse deleteGroup(const Zelk::DeleteGroupRequest&, const Ice::Current&) override;
    Zelk::GetGroupInfoResponse getGroupInfo(const Zelk::GetGroupInfoRequest&, const Ice::Current&) override;
    Zelk::GetGroupMemberResponse getGroupMember(const Zelk::GetGroupMemberRequest&, const Ice::Current&) override;
    Zelk::UserQuitGroupResponse userQuitGroup(const Zelk::UserQuitGroupRequest&, const Ice::Current&) override;
    Zelk::GetUserGroupResponse getUserGroup(const Zelk::GetUserGroupRequest&, const Ice::Current&) override;
    Zelk::GetGroupPersonResponse getGroupPerson(const Zelk::GetGroupPersonRequest&, const Ice::Current&) override;

private:
    // Points at the same state object the creator passed in, not at a copy, so a change made
    // through one servant is seen by whoever else holds the pointer.
    StandInStatePtr m_state;
};

} // namespace ZelkStandIn
