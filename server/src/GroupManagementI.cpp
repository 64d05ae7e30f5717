// The management operations of the group service. Not served yet: each
// answers "not implemented" like the other operations the stand-in lacks.
#include "GroupMessageI.h"

#include "ServiceCommon.h"

namespace ZelkStandIn {

Zelk::CreateGroupResponse GroupMessageI::createGroup(const Zelk::CreateGroupRequest&, const Ice::Current&)
{
    throw NotImplemented("GroupMessage.createGroup");
}

Zelk::ModifyGroupInfoResponse GroupMessageI::modifyGroupInfo(const Zelk::ModifyGroupInfoRequest&, const Ice::Current&)
{
    throw NotImplemented("GroupMessage.modifyGroupInfo");
}

Zelk::AddGroupMemberResponse GroupMessageI::addGroupMember(const Zelk::AddGroupMemberRequest&, const Ice::Current&)
{
    throw NotImplemented("GroupMessage.addGroupMember");
}

Zelk::DeleteGroupMemberResponse GroupMessageI::deleteGroupMember(const Zelk::DeleteGroupMemberRequest&,
                                                                 const Ice::Current&)
{
    throw NotImplemented("GroupMessage.deleteGroupMember");
}

Zelk::SetGroupManagerResponse GroupMessageI::setGroupManager(const Zelk::SetGroupManagerRequest&, const Ice::Current&)
{
    throw NotImplemented("GroupMessage.setGroupManager");
}

Zelk::DeleteGroupResponse GroupMessageI::deleteGroup(const Zelk::DeleteGroupRequest&, const Ice::Current&)
{
    throw NotImplemented("GroupMessage.deleteGroup");
}

Zelk::GetGroupInfoResponse GroupMessageI::getGroupInfo(const Zelk::GetGroupInfoRequest&, const Ice::Current&)
{
    throw NotImplemented("GroupMessage.getGroupInfo");
}

Zelk::GetGroupMemberResponse GroupMessageI::getGroupMember(const Zelk::GetGroupMemberRequest&, const Ice::Current&)
{
    throw NotImplemented("GroupMessage.getGroupMember");
}

Zelk::UserQuitGroupResponse GroupMessageI::userQuitGroup(const Zelk::UserQuitGroupRequest&, const Ice::Current&)
{
    throw NotImplemented("GroupMessage.userQuitGroup");
}

Zelk::GetUserGroupResponse GroupMessageI::getUserGroup(const Zelk::GetUserGroupRequest&, const Ice::Current&)
{
    throw NotImplemented("GroupMessage.getUserGroup");
}

Zelk::GetGroupPersonResponse GroupMessageI::getGroupPerson(const Zelk::GetGroupPersonRequest&, const Ice::Current&)
{
    throw NotImplemented("GroupMessage.getGroupPerson");
}

} // namespace ZelkStandIn
