/*
 * Reads and writes group records in the local roster store and starts asynchronous group calls on
 * the server. The store half is a thin layer over one raw store pointer that may be null, so its
 * methods test that pointer before they use it. The request half runs each call through
 * IssueGroupCall: a cookie records what was asked, a request is filled, and a begin_ call hands
 * both to Ice. The answer arrives later in ZelkGroupMessageCallback, which gets the cookie back.
 * Requests that fetch members, persons or the user's groups first read a stored stamp, so what
 * earlier answers saved decides what the next request asks for.
 */
#include "ZelkUIGroup.h"

#include "ZelkRequestCommon.h"
#include "ZelkRequestRoad.h"
#include "ZelkUIRoster.h"
#include "common/StringHelper.h"
#include "login/LoginCookie.h"
#include "login/ZelkUserManagerCallback.h"
#include "share/ZelkGroupMessageCallback.h"

#include <ZelkDataSource/DataSourceLoader.h>
#include <ZelkDataSource/IZelkRoster.h>
#include <ZelkDataSource/IZelkShareData.h>
#include <win/MessageWindow.h>

#include <glog/logging.h>

#include <algorithm>
#include <functional>
#include <iterator>
#include <mutex>

namespace Zelk {

namespace {

// Guards g_group in both GetInstance and SetInstanceForTesting; any new code that touches the
// handle must take it too.
std::mutex g_groupMutex;
ZelkGroupPtr g_group;

const char kGroupMessageId[] = "Zelk.GroupMessage.ID";

// One request: the session, a fresh answer object and the proxy.
struct GroupCall {
    // Must stay the first member: members are built in declaration order, whatever the initializer
    // list says, and both callback and proxy are made from session.
    RequestSession session;
    ZelkGroupMessageCallbackPtr callback;
    GroupMessagePrx proxy;

    GroupCall()
        : callback(new ZelkGroupMessageCallback(Ice::getProcessLogger(), session.Coordinator())),
          proxy(session.Proxy<GroupMessagePrx>(kGroupMessageId))
    {
    }
};

// Issues one group request on a fresh call; notIssued runs when it could not be.
template <class Start>
bool IssueGroupCall(const char* method, Start&& start, const std::function<void()>& notIssued = {})
{
    // Both lambdas capture by reference, start and notIssued included, so they are valid only
    // while this function is running and must not be kept for later.
    return IssueRequest(
        RequestLabel(method),
        [&] {
            // Built inside the lambda so that an exception from the session or the proxy arises
            // within IssueRequest, just like one thrown by start. The object is gone as soon as
            // start returns, usually before the answer comes; the callback object lives on through
            // the handle given to Ice.
            GroupCall call;
            start(call);
        },
        [&](const RequestOutcome&) {
            // Most requests pass no notIssued, and calling an empty std::function throws
            // std::bad_function_call.
            if (notIssued)
                notIssued();
        });
}

// Sets the three fields the requests have in common. The others keep their defaults (no window,
// requester 0, empty lists) until the request fills in what its answer needs. The kind matters
// because every request shares OnFailure, where the method called no longer tells which request it
// was.
GroupCookiePtr MakeCookie(int kind, int gid, int groupType)
{
    GroupCookiePtr cookie = new GroupCookie();
    cookie->kind = kind;
    cookie->groupId = gid;
    cookie->groupType = groupType;
    return cookie;
}

} // namespace

ZelkGroupPtr ZelkGroup::GetInstance()
{
    std::lock_guard<std::mutex> lock(g_groupMutex);
    if (!g_group)
        g_group = new ZelkGroup();
    // The returned handle is copied before the lock is released, so a replacement by
    // SetInstanceForTesting cannot race with the copy.
    return g_group;
}

// A null handle clears the instance, and the next GetInstance then builds an ordinary one. Callers
// that already hold the old handle keep that object alive and go on using it.
void ZelkGroup::SetInstanceForTesting(const ZelkGroupPtr& instance)
{
    std::lock_guard<std::mutex> lock(g_groupMutex);
    g_group = instance;
}

// Runs while GetInstance holds g_groupMutex. Nothing called from here may come back to
// ZelkGroup::GetInstance on the same thread, because a std::mutex cannot be locked twice by its
// owner.
ZelkGroup::ZelkGroup() { BindRosterStores("ZelkGroup", m_rosterDB, m_shareData); }

// The stores are borrowed: nothing here deletes them, so they must outlive this object.
ZelkGroup::ZelkGroup(Quarn::IZelkRoster* rosterDB, Quarn::IZelkShareData* shareData)
    : m_rosterDB(rosterDB), m_shareData(shareData)
{
}

bool ZelkGroup::OpenDB() { return OpenRosterStore(m_rosterDB, m_shareData); }

// The pointer stays set after closing, so the null checks in the other methods tell whether a
// store is bound, not whether it is open.
bool ZelkGroup::CloseDB() { return m_rosterDB && m_rosterDB->CloseDB(); }

// ---- facade -----------------------------------------------------------------------

bool ZelkGroup::SaveGroup(const GroupInfo& group) { return m_rosterDB && m_rosterDB->SaveGroup(group); }

bool ZelkGroup::SaveGroupList(const GroupInfoSeq& groups)
{
    bool result = false;
    // A failed save does not stop the walk. With saves that give true, false, true, all three
    // groups are tried and the result is true.
    for (const GroupInfo& group : groups)
        result = SaveGroup(group);
    return result;
}

// Without a store the && stops before the call: the result is false and group keeps what the
// caller put in it. The getters below that have the same shape behave alike.
bool ZelkGroup::GetGroup(int gid, GroupInfo& group) { return m_rosterDB && m_rosterDB->GetGroup(gid, group); }

bool ZelkGroup::GetGroupList(GroupInfoSeq& groups) { return m_rosterDB && m_rosterDB->GetGroupList(groups); }

bool ZelkGroup::SetGroupDismissed(int gid) { return m_rosterDB && m_rosterDB->SetGroupDismissed(gid); }

bool ZelkGroup::IsGroupStateNormal(int gid)
{
    // Starts at a value other than 0, the one state that counts as normal. A missing store or a
    // failed read also gives false, so false does not prove that the group was dismissed.
    int state = -1;
    return m_rosterDB && m_rosterDB->GetGroupState(gid, state) && state == 0;
}

bool ZelkGroup::GetGroupIdBySession(int sessionId, int& gid)
{
    return m_rosterDB && m_rosterDB->GetGroupIdBySession(sessionId, gid);
}

bool ZelkGroup::SetGroupLastUpdate(int gid, int64_t stamp)
{
    return m_rosterDB && m_rosterDB->SetGroupLastUpdate(gid, stamp);
}

// One walk yields two results, because its callers ask different questions. Say the first member's
// write fails, the second is written and the third is skipped: lastResult is true, from the
// second, and writeFailed is true, from the first. SaveGroupMembers then returns true and
// SaveGroupMembersUnlessNewer returns false.
void ZelkGroup::SaveMembersWalk(int gid, const GroupMemberSeq& members, bool& lastResult, bool& writeFailed)
{
    lastResult = false;
    writeFailed = false;
    if (!m_rosterDB) {
        // With no store, members that were handed in count as a failed write, but an empty list
        // does not, since there was nothing to lose.
        writeFailed = !members.empty();
        return;
    }
    for (const GroupMember& member : members) {
        // A skip leaves both results as they were, so a written member followed by a skipped one
        // still reports true.
        if (!m_rosterDB->IsGroupMemberNewer(gid, member))
            continue;
        lastResult = m_rosterDB->SaveGroupMember(gid, member);
        // Once set, it stays set; a later successful write must not hide an earlier failure.
        writeFailed = writeFailed || !lastResult;
    }
}

bool ZelkGroup::SaveGroupMembers(int gid, const GroupMemberSeq& members)
{
    bool lastResult = false;
    bool writeFailed = false;
    SaveMembersWalk(gid, members, lastResult, writeFailed);
    return lastResult;
}

bool ZelkGroup::SaveGroupMembersUnlessNewer(int gid, const GroupMemberSeq& members)
{
    bool lastResult = false;
    bool writeFailed = false;
    SaveMembersWalk(gid, members, lastResult, writeFailed);
    return !writeFailed;
}

bool ZelkGroup::GetGroupMemberList(int gid, GroupMemberSeq& members)
{
    return m_rosterDB && m_rosterDB->GetGroupMemberList(gid, members);
}

bool ZelkGroup::GetGroupMembersMaxLastUpdate(int gid, int64_t& stamp)
{
    return m_rosterDB && m_rosterDB->GetGroupMembersMaxLastUpdate(gid, stamp);
}

bool ZelkGroup::IsGroupMemberOfRole0(int gid, int memberId)
{
    return m_rosterDB && m_rosterDB->IsGroupMemberOfRole0(gid, memberId);
}

bool ZelkGroup::GetGroupMembersOfRole0(int gid, GroupMemberSeq& members)
{
    // The store reads the first such row only; a group may have several.
    GroupMemberSeq all;
    // Reads into a local list so that members of other roles never reach the caller's.
    if (!m_rosterDB || !m_rosterDB->GetGroupMemberList(gid, all))
        return false;
    // The matches are appended and the caller's list is not cleared, so the result compares sizes.
    // If members arrives with 2 entries and no role 0 is found, it stays at 2 and the result is
    // false.
    const size_t before = members.size();
    std::copy_if(all.begin(), all.end(), std::back_inserter(members),
                 [](const GroupMember& m) { return m.role == 0; });
    return members.size() > before;
}

bool ZelkGroup::IsGroupMemberActive(int gid, int memberId)
{
    return m_rosterDB && m_rosterDB->IsGroupMemberActive(gid, memberId);
}

bool ZelkGroup::SearchGroupMember(int gid, const std::string& text, GroupMemberSeq& members)
{
    return m_rosterDB && m_rosterDB->SearchGroupMember(gid, text, members);
}

bool ZelkGroup::GetPersonDepartmentName(int pid, std::string& name)
{
    return m_rosterDB && m_rosterDB->GetPersonDepartmentName(pid, name);
}

bool ZelkGroup::GetPersonDepartmentNameList(const std::vector<int>& pids,
                                            std::vector<std::pair<int, std::string>>& names)
{
    return m_rosterDB && m_rosterDB->GetPersonDepartmentNameList(pids, names);
}

bool ZelkGroup::SaveGroupMemberExList(int gid, const GroupMemberExSeq& persons)
{
    return m_rosterDB && m_rosterDB->SaveGroupMemberExList(gid, persons);
}

bool ZelkGroup::GetGroupMemberExList(int gid, GroupMemberExSeq& persons)
{
    return m_rosterDB && m_rosterDB->GetGroupMemberExList(gid, persons);
}

bool ZelkGroup::GetGroupMemberEx(int memberId, GroupMemberEx& person)
{
    return m_rosterDB && m_rosterDB->GetGroupMemberEx(memberId, person);
}

bool ZelkGroup::GetGroupMemberExSexList(const std::vector<int>& memberIds, std::vector<std::pair<int, int>>& sexes)
{
    return m_rosterDB && m_rosterDB->GetGroupMemberExSexList(memberIds, sexes);
}

bool ZelkGroup::GetGroupMemberExMaxLastUpdate(int gid, int64_t& stamp)
{
    return m_rosterDB && m_rosterDB->GetGroupMemberExMaxLastUpdate(gid, stamp);
}

// ---- requests ---------------------------------------------------------------------

bool ZelkGroup::ReqCreateGroup(const GroupInfo& group, const GroupMemberSeq& members, win::HWND window)
{
    return IssueGroupCall("ReqCreateGroup", [&](GroupCall& call) {
        // The cookie's group id is 0 here, so the answer has to work from the copied group and
        // members.
        GroupCookiePtr cookie = MakeCookie(kGroupCreate, 0, group.type);
        cookie->group = group;
        cookie->members = members;
        cookie->window = window;
        CreateGroupRequest request;
        FillRequestHeader(request);
        request.group = group;
        request.members = members;
        // Returns without waiting for the answer. Ice marshals the request during this call, so
        // the local request may go out of scope; the cookie is handed to createGroupCB on a reply
        // or to OnFailure on an exception.
        call.proxy->begin_createGroup(request,
                                      newCallback_GroupMessage_createGroup(call.callback,
                                                                           &ZelkGroupMessageCallback::createGroupCB,
                                                                           &ZelkGroupMessageCallback::OnFailure),
                                      cookie);
    });
}

bool ZelkGroup::ReqModifyGroupInfo(const GroupInfo& group)
{
    return IssueGroupCall("ReqModifyGroupInfo", [&](GroupCall& call) {
        // The id in the cookie is 0 although the group exists already; the answer must take the
        // group's identity from cookie->group.
        GroupCookiePtr cookie = MakeCookie(kGroupModify, 0, group.type);
        cookie->group = group;
        ModifyGroupInfoRequest request;
        FillRequestHeader(request);
        request.group = group;
        call.proxy->begin_modifyGroupInfo(
            request,
            newCallback_GroupMessage_modifyGroupInfo(call.callback, &ZelkGroupMessageCallback::modifyGroupInfoCB,
                                                     &ZelkGroupMessageCallback::OnFailure),
            cookie);
    });
}

bool ZelkGroup::ReqAddGroupMember(int gid, int groupType, const GroupMemberSeq& members, int kind, win::HWND window)
{
    return IssueGroupCall(
        "ReqAddGroupMember",
        [&](GroupCall& call) {
            GroupCookiePtr cookie = MakeCookie(kind, gid, groupType);
            cookie->members = members;
            // The window travels two ways: in the cookie for a call that was started, and in the
            // second lambda for one that was not, since no answer will then bring the cookie back.
            cookie->window = window;
            AddGroupMemberRequest request;
            FillRequestHeader(request);
            request.gid = gid;
            request.members = members;
            call.proxy->begin_addGroupMember(
                request,
                newCallback_GroupMessage_addGroupMember(call.callback, &ZelkGroupMessageCallback::addGroupMemberCB,
                                                        &ZelkGroupMessageCallback::OnFailure),
                cookie);
        },
        [window] {
            // The member dialog waits for this to enable its OK button again.
            if (window)
                win::PostMessage(window, kMsgAddGroupMemberDone, 0, 0);
        });
}

bool ZelkGroup::ReqDeleteGroupMember(int gid, int groupType, const GroupMemberSeq& members)
{
    return IssueGroupCall("ReqDeleteGroupMember", [&](GroupCall& call) {
        GroupCookiePtr cookie = MakeCookie(kGroupDeleteMember, gid, groupType);
        cookie->members = members;
        DeleteGroupMemberRequest request;
        FillRequestHeader(request);
        request.gid = gid;
        request.members = members;
        call.proxy->begin_deleteGroupMember(
            request,
            newCallback_GroupMessage_deleteGroupMember(call.callback, &ZelkGroupMessageCallback::deleteGroupMemberCB,
                                                       &ZelkGroupMessageCallback::OnFailure),
            cookie);
    });
}

bool ZelkGroup::ReqSetGroupManager(int gid, int operation, const std::vector<int>& memberIds)
{
    return IssueGroupCall("ReqSetGroupManager", [&](GroupCall& call) {
        // The operation goes into the groupType slot. ReqAddGroupMember can also use
        // kGroupAddManager, but with a real group type there, so the kind alone does not tell how
        // to read the slot. This cookie fills managerIds, the other one members.
        GroupCookiePtr cookie = MakeCookie(kGroupAddManager, gid, operation);
        cookie->managerIds = memberIds;
        SetGroupManagerRequest request;
        FillRequestHeader(request);
        request.gid = gid;
        request.memberIds = memberIds;
        call.proxy->begin_setGroupManager(
            request,
            newCallback_GroupMessage_setGroupManager(call.callback, &ZelkGroupMessageCallback::setGroupManagerCB,
                                                     &ZelkGroupMessageCallback::OnFailure),
            cookie);
    });
}

// Only asks the server. The stored group is not marked here; SetGroupDismissed is a separate step.
bool ZelkGroup::ReqDeleteGroup(int gid, int groupType)
{
    return IssueGroupCall("ReqDeleteGroup", [&](GroupCall& call) {
        GroupCookiePtr cookie = MakeCookie(kGroupDelete, gid, groupType);
        DeleteGroupRequest request;
        FillRequestHeader(request);
        request.gid = gid;
        call.proxy->begin_deleteGroup(request,
                                      newCallback_GroupMessage_deleteGroup(call.callback,
                                                                           &ZelkGroupMessageCallback::deleteGroupCB,
                                                                           &ZelkGroupMessageCallback::OnFailure),
                                      cookie);
    });
}

bool ZelkGroup::ReqGetGroupInfo(int gid, int groupType, int requester)
{
    return IssueGroupCall("ReqGetGroupInfo", [&](GroupCall& call) {
        GroupCookiePtr cookie = MakeCookie(kGroupInfo, gid, groupType);
        cookie->requester = requester;
        GetGroupInfoRequest request;
        FillRequestHeader(request);
        // The request takes a list, but one id is sent per call, which matches the single groupId
        // in the cookie.
        request.gids.push_back(gid);
        call.proxy->begin_getGroupInfo(request,
                                       newCallback_GroupMessage_getGroupInfo(call.callback,
                                                                             &ZelkGroupMessageCallback::getGroupInfoCB,
                                                                             &ZelkGroupMessageCallback::OnFailure),
                                       cookie);
    });
}

bool ZelkGroup::ReqGetGroupMember(int gid, int groupType)
{
    return IssueGroupCall("ReqGetGroupMember", [&](GroupCall& call) {
        GroupCookiePtr cookie = MakeCookie(kGroupMembers, gid, groupType);
        GetGroupMemberRequest request;
        FillRequestHeader(request);
        request.gid = gid;
        int64_t stamp = 0;
        // A failed read may have left something in stamp, so it is set back to 0. If the newest
        // stored member has stamp 500, 500 is sent; a group without member rows sends 0. Until an
        // answer's members are saved, a repeated request sends the same stamp.
        if (!GetGroupMembersMaxLastUpdate(gid, stamp))
            stamp = 0;
        request.lastUpdate = stamp;
        call.proxy->begin_getGroupMember(
            request,
            newCallback_GroupMessage_getGroupMember(call.callback, &ZelkGroupMessageCallback::getGroupMemberCB,
                                                    &ZelkGroupMessageCallback::OnFailure),
            cookie);
    });
}

bool ZelkGroup::ReqUserQuitGroup(int gid, int groupType)
{
    return IssueGroupCall("ReqUserQuitGroup", [&](GroupCall& call) {
        GroupCookiePtr cookie = MakeCookie(kGroupQuit, gid, groupType);
        UserQuitGroupRequest request;
        FillRequestHeader(request);
        request.gid = gid;
        // No member id is set in the request, just the common header and the group.
        call.proxy->begin_userQuitGroup(
            request,
            newCallback_GroupMessage_userQuitGroup(call.callback, &ZelkGroupMessageCallback::userQuitGroupCB,
                                                   &ZelkGroupMessageCallback::OnFailure),
            cookie);
    });
}

bool ZelkGroup::ReqGetUserGroup(int count)
{
    return IssueGroupCall("ReqGetUserGroup", [&](GroupCall& call) {
        GroupCookiePtr cookie = MakeCookie(kGroupUserGroups, 0, 0);
        cookie->userGroupCount = count;
        GetUserGroupRequest request;
        FillRequestHeader(request);
        int64_t stamp = 0;
        // This stamp covers the whole list of groups and comes from the roster helper's data
        // versions, not from the per-group stamp written by SetGroupLastUpdate.
        if (!ZelkRoster::GetInstance()->GetDataVersion(kDataVersionGroups, stamp))
            stamp = 0;
        request.lastUpdate = stamp;
        request.reserved = 0;
        call.proxy->begin_getUserGroup(request,
                                       newCallback_GroupMessage_getUserGroup(call.callback,
                                                                             &ZelkGroupMessageCallback::getUserGroupCB,
                                                                             &ZelkGroupMessageCallback::OnFailure),
                                       cookie);
    });
}

bool ZelkGroup::ReqGetGroupPerson(int gid, int groupType)
{
    return IssueGroupCall("ReqGetGroupPerson", [&](GroupCall& call) {
        GroupCookiePtr cookie = MakeCookie(kGroupPersons, gid, groupType);
        GetGroupPersonRequest request;
        FillRequestHeader(request);
        request.gid = gid;
        int64_t stamp = 0;
        // The extended records have their own stamp, apart from the one ReqGetGroupMember sends.
        // With members stored up to 900 and extended records up to 400, this must send 400;
        // sending 900 would claim records that were never stored.
        if (!GetGroupMemberExMaxLastUpdate(gid, stamp))
            stamp = 0;
        request.lastUpdate = stamp;
        call.proxy->begin_getGroupPerson(
            request,
            newCallback_GroupMessage_getGroupPerson(call.callback, &ZelkGroupMessageCallback::getGroupPersonCB,
                                                    &ZelkGroupMessageCallback::OnFailure),
            cookie);
    });
}

} // namespace Zelk
