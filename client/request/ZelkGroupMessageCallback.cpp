#include "share/ZelkGroupMessageCallback.h"

#include "ZelkAnswerBox.h"
#include "ZelkRequestRoad.h"
#include "ZelkUIRoster.h"
#include "common/StringHelper.h"
#include "login/LoginCookie.h"

#include <win/MessageWindow.h>

#include <glog/logging.h>

#include <algorithm>
#include <memory>
#include <optional>
#include <sstream>

namespace Zelk {

namespace {

const int kNothingChanged = 106;
const int kQuitRefusedDepartment = 301;
const int kTooManyMembers = 323;
const int kDefaultMemberLimit = 500;
const int kOtherFailure = 10001;

// Local failures of the answers' store steps.
const int kGroupNotSaved = 23002;
const int kMembersNotSaved = 23003;
const int kVersionNotSaved = 23004;
const int kGroupNotDismissed = 23005;

// Where a list answer ends before its list is stored: unchanged (106) or
// empty is quiet, another code a refusal.
std::optional<RequestOutcome> ListAnswerEnd(int retCode, bool empty)
{
    if (retCode == kNothingChanged || (retCode == 0 && empty))
        return RequestOutcome::Quiet();
    if (retCode != 0)
        return RequestOutcome::FromRetCode(retCode);
    return std::nullopt;
}

int MemberLimit(const char* key)
{
    int value = kDefaultMemberLimit;
    if (!LoginUnities::GetInstance()->GetConfigInt(key, value))
        value = kDefaultMemberLimit;
    return value;
}

// The persons of a create or add request, as the server took them. A
// department asked for is no member row of its own: the server makes its
// persons members, and the member list it answers next tells who they are.
GroupMemberSeq PersonsAsked(const GroupMemberSeq& asked)
{
    GroupMemberSeq persons;
    for (const GroupMember& m : asked)
        if (m.type == 0)
            persons.push_back(m);
    return persons;
}

// A group deleted or left: kept as a dismissed row, and the groups' mark moved.
RequestOutcome DismissGroup(int retCode, int gid, int64_t lastUpdate)
{
    if (retCode != 0)
        return RequestOutcome::FromRetCode(retCode);
    if (!ZelkGroup::GetInstance()->SetGroupDismissed(gid))
        return RequestOutcome::Local(kGroupNotDismissed);
    if (!ZelkRoster::GetInstance()->SetDataVersion(kDataVersionGroups, lastUpdate))
        return RequestOutcome::Local(kVersionNotSaved);
    return RequestOutcome::Answered();
}

} // namespace

// Every answer below: the first closure judges the server's code and does the
// store steps on the answer's thread; the second emits the helper's signal
// on the user-interface thread (or, for a failure, ReportFailure does).
template <class Settle, class Report>
void ZelkGroupMessageCallback::Answer(const GroupCookiePtr& cookie, Settle&& settle, Report report)
{
    ZelkGroupMessageCallbackPtr self(this);
    AnswerRequest(ReportThread::kUserInterface, std::forward<Settle>(settle), [self, cookie, report](const RequestOutcome& outcome) {
        if (outcome.ok())
            report();
        else
            self->ReportFailure(outcome, cookie);
    });
}

void ZelkGroupMessageCallback::createGroupCB(const CreateGroupResponse& response, const GroupCookiePtr& cookie)
{
    Answer(
        cookie,
        [&]() -> RequestOutcome {
            if (response.retCode != 0)
                return RequestOutcome::FromRetCode(response.retCode);
            ZelkGroupPtr helper = ZelkGroup::GetInstance();
            GroupInfo group = cookie->group;
            group.gid = response.gid;
            group.session_id = response.sessionID;
            group.user_limit_num = response.userLimitNum;
            if (!helper->SaveGroup(group))
                return RequestOutcome::Local(kGroupNotSaved);
            const GroupMemberSeq persons = PersonsAsked(cookie->members);
            if (!persons.empty() && !helper->SaveGroupMembersUnlessNewer(response.gid, persons))
                return RequestOutcome::Local(kMembersNotSaved);
            if (!ZelkRoster::GetInstance()->SetDataVersion(kDataVersionGroups, response.lastUpdate))
                return RequestOutcome::Local(kVersionNotSaved);
            return RequestOutcome::Answered();
        },
        [cookie, gid = response.gid] {
            ZelkGroup::GetInstance()->SignalCreateGroup(gid, std::string(), cookie->window);
        });
}

void ZelkGroupMessageCallback::modifyGroupInfoCB(const ModifyGroupInfoResponse& response, const GroupCookiePtr& cookie)
{
    Answer(
        cookie,
        [&]() -> RequestOutcome {
            if (response.retCode != 0)
                return RequestOutcome::FromRetCode(response.retCode);
            if (!ZelkGroup::GetInstance()->SaveGroup(cookie->group))
                return RequestOutcome::Local(kGroupNotSaved);
            return RequestOutcome::Answered();
        },
        [cookie] { ZelkGroup::GetInstance()->SignalModifyGroupInfo(cookie->group.gid, std::string()); });
}

void ZelkGroupMessageCallback::addGroupMemberCB(const AddGroupMemberResponse& response, const GroupCookiePtr& cookie)
{
    GroupMemberSeq members = PersonsAsked(cookie->members);
    for (GroupMember& m : members)
        m.s_last_update = cookie->kind == kGroupAddManager ? 0 : response.lastUpdate;
    Answer(
        cookie,
        [&]() -> RequestOutcome {
            if (response.retCode != 0)
                return RequestOutcome::FromRetCode(response.retCode);
            // A member whose stored row is newer is left as stored: the server
            // took the add all the same.
            if (!ZelkGroup::GetInstance()->SaveGroupMembersUnlessNewer(cookie->groupId, members))
                return RequestOutcome::Local(kMembersNotSaved);
            return RequestOutcome::Answered();
        },
        [cookie, members] {
            ZelkGroupPtr helper = ZelkGroup::GetInstance();
            helper->SignalAddGroupMember(cookie->groupId, members, cookie->kind, std::string(), cookie->window);
            helper->ReqGetGroupPerson(cookie->groupId, cookie->groupType);
            helper->ReqGetGroupMember(cookie->groupId, cookie->groupType);
            if (cookie->kind == kGroupAddManager && !members.empty())
                helper->ReqSetGroupManager(cookie->groupId, 1, std::vector<int>(1, members.front().member_id));
        });
}

void ZelkGroupMessageCallback::deleteGroupMemberCB(const DeleteGroupMemberResponse& response,
                                                   const GroupCookiePtr& cookie)
{
    Answer(
        cookie,
        [&]() -> RequestOutcome {
            if (response.retCode != 0)
                return RequestOutcome::FromRetCode(response.retCode);
            ZelkGroupPtr helper = ZelkGroup::GetInstance();
            // The request carries little more than the ids: the stored rows are
            // marked as gone, so that their roles and names stay what they were
            // (a removed member written with the request's default role would
            // read as an owner).
            GroupMemberSeq stored;
            helper->GetGroupMemberList(cookie->groupId, stored);
            GroupMemberSeq members = cookie->members;
            for (GroupMember& m : members) {
                const auto row = std::find_if(stored.begin(), stored.end(),
                                              [&m](const GroupMember& s) { return s.member_id == m.member_id; });
                if (row != stored.end())
                    m = *row;
                m.state = 1;
                m.s_last_update = response.lastUpdate;
            }
            if (!helper->SaveGroupMembersUnlessNewer(cookie->groupId, members))
                return RequestOutcome::Local(kMembersNotSaved);
            return RequestOutcome::Answered();
        },
        [cookie] {
            ZelkGroupPtr helper = ZelkGroup::GetInstance();
            helper->SignalDeleteGroupMember(cookie->groupId, cookie->members, std::string());
            helper->ReqGetGroupPerson(cookie->groupId, cookie->groupType);
            helper->ReqGetGroupMember(cookie->groupId, cookie->groupType);
        });
}

void ZelkGroupMessageCallback::setGroupManagerCB(const SetGroupManagerResponse& response, const GroupCookiePtr& cookie)
{
    Answer(
        cookie, [&] { return RequestOutcome::FromRetCode(response.retCode); },
        [cookie, response] {
            ZelkGroup::GetInstance()->SignalSetGroupManager(cookie->groupType, cookie->groupId, cookie->managerIds,
                                                            response);
        });
}

void ZelkGroupMessageCallback::deleteGroupCB(const DeleteGroupResponse& response, const GroupCookiePtr& cookie)
{
    Answer(
        cookie, [&] { return DismissGroup(response.retCode, cookie->groupId, response.lastUpdate); },
        [cookie] { ZelkGroup::GetInstance()->SignalDeleteGroup(cookie->groupId, std::string()); });
}

void ZelkGroupMessageCallback::getGroupInfoCB(const GetGroupInfoResponse& response, const GroupCookiePtr& cookie)
{
    Answer(
        cookie,
        [&]() -> RequestOutcome {
            if (response.retCode != 0)
                return RequestOutcome::FromRetCode(response.retCode);
            // An answer without groups ends as this request's failure.
            if (!ZelkGroup::GetInstance()->SaveGroupList(response.groupList))
                return RequestOutcome::Local(kGroupNotSaved);
            return RequestOutcome::Answered();
        },
        [cookie] {
            ZelkGroup::GetInstance()->SignalGroupInfo(cookie->groupId, cookie->requester, std::string(),
                                                      cookie->groupType);
        });
}

void ZelkGroupMessageCallback::getGroupMemberCB(const GetGroupMemberResponse& response, const GroupCookiePtr& cookie)
{
    auto stored = std::make_shared<GroupMemberSeq>();
    // Whether the answer moved the newest stored stamp: only then may more
    // be newer than it.
    auto advanced = std::make_shared<bool>(false);
    Answer(
        cookie,
        [&]() -> RequestOutcome {
            const GroupMemberSeq& members = response.memberList;
            if (auto ended = ListAnswerEnd(response.retCode, members.empty()))
                return *ended;
            LOG(WARNING) << "群成员回包，群ID:" << cookie->groupId << "|成员数量:" << members.size();
            ZelkGroupPtr helper = ZelkGroup::GetInstance();
            int64_t before = 0;
            if (!helper->GetGroupMembersMaxLastUpdate(cookie->groupId, before))
                before = 0;
            // Members older than their stored rows are skipped, which is no failure.
            if (!helper->SaveGroupMembersUnlessNewer(cookie->groupId, members))
                return RequestOutcome::Local(kMembersNotSaved);
            int64_t newest = 0;
            for (const GroupMember& m : members)
                newest = std::max<int64_t>(newest, m.s_last_update);
            helper->SetGroupLastUpdate(cookie->groupId, newest);
            if (!helper->GetGroupMemberList(cookie->groupId, *stored))
                return RequestOutcome::Local(kMembersNotSaved);
            int64_t after = 0;
            *advanced = helper->GetGroupMembersMaxLastUpdate(cookie->groupId, after) && after > before;
            return RequestOutcome::Answered();
        },
        [cookie, stored, advanced] {
            ZelkGroupPtr helper = ZelkGroup::GetInstance();
            helper->SignalGroupMember(cookie->groupId, *stored, std::string());
            // A list of more comings and goings than one answer holds comes
            // in pages, oldest change first: the rest is asked for from the
            // newest stamp now stored, until nothing is newer (106, quiet).
            // An answer that moved nothing on (rows no newer than those
            // stored) asks no more, so no server can keep it asking.
            if (*advanced)
                helper->ReqGetGroupMember(cookie->groupId, cookie->groupType);
        });
}

void ZelkGroupMessageCallback::userQuitGroupCB(const UserQuitGroupResponse& response, const GroupCookiePtr& cookie)
{
    if (response.retCode == kQuitRefusedDepartment && cookie && cookie->groupType == 0) {
        // The answer of its own: the user stays, and is told why.
        const int gid = cookie->groupId;
        RunOnUi([gid] {
            ZelkGroup::GetInstance()->SignalUserQuitGroup(gid, kQuitRefusedDepartment,
                                                          WideToAnsi(L"您以部门的形式存在，不允许退群！"));
        });
        return;
    }
    Answer(
        cookie,
        // The group that was left stays as a dismissed row.
        [&] { return DismissGroup(response.retCode, cookie->groupId, response.lastUpdate); },
        [cookie] { ZelkGroup::GetInstance()->SignalUserQuitGroup(cookie->groupId, 0, std::string()); });
}

void ZelkGroupMessageCallback::getUserGroupCB(const GetUserGroupResponse& response, const GroupCookiePtr& cookie)
{
    Answer(
        cookie,
        [&]() -> RequestOutcome {
            const GroupInfoSeq& groups = response.groupList;
            if (auto ended = ListAnswerEnd(response.retCode, groups.empty()))
                return *ended;
            if (!ZelkGroup::GetInstance()->SaveGroupList(groups))
                return RequestOutcome::Local(kGroupNotSaved);
            int64_t newest = 0;
            for (const GroupInfo& g : groups)
                newest = std::max<int64_t>(newest, g.s_last_update);
            if (!ZelkRoster::GetInstance()->SetDataVersion(kDataVersionGroups, newest))
                return RequestOutcome::Local(kVersionNotSaved);
            return RequestOutcome::Answered();
        },
        [groups = response.groupList] { ZelkGroup::GetInstance()->SignalUserGroupList(groups); });
}

void ZelkGroupMessageCallback::getGroupPersonCB(const GetGroupPersonResponse& response, const GroupCookiePtr& cookie)
{
    // Stored only: nothing is emitted, a failure is only logged.
    Answer(
        cookie,
        [&]() -> RequestOutcome {
            if (auto ended = ListAnswerEnd(response.retCode, response.personList.empty()))
                return *ended;
            LOG(INFO) << "GroupPersonCB 群成员回包，群ID:" << cookie->groupId
                      << "| 成员数量:" << response.personList.size();
            if (!ZelkGroup::GetInstance()->SaveGroupMemberExList(cookie->groupId, response.personList))
                return RequestOutcome::Local(kMembersNotSaved);
            return RequestOutcome::Quiet();
        },
        [] {});
}

void ZelkGroupMessageCallback::OnFailure(const Ice::Exception& ex, const GroupCookiePtr& cookie)
{
    ZelkGroupMessageCallbackPtr self(this);
    AnswerFailure(ReportThread::kUserInterface, ex, [self, cookie](const RequestOutcome& outcome) { self->ReportFailure(outcome, cookie); });
}

void ZelkGroupMessageCallback::ReportFailure(const RequestOutcome& outcome, const GroupCookiePtr& cookie)
{
    const int code = outcome.kind() == RequestOutcome::kIceFailure ? kOtherFailure : outcome.code();
    std::ostringstream line;
    line << "[ZelkGroupMessageCallback]==>code=" << code << " " << outcome.text();
    m_logger->error(line.str());
    if (!cookie)
        return;
    if (cookie->kind == kGroupAddManager && !cookie->managerIds.empty()) {
        // A refused owner change is its answer with the refusal's code: the
        // card that asked for it waits for it with its buttons disabled.
        SetGroupManagerResponse refused;
        refused.retCode = code != 0 ? code : kOtherFailure;
        ZelkGroup::GetInstance()->SignalSetGroupManager(cookie->groupType, cookie->groupId, cookie->managerIds,
                                                        refused);
        return;
    }

    const std::wstring groupText =
        L"所选群组人数超过最大值,最大只允许选择" + std::to_wstring(MemberLimit("zelk_perm_group_max_size")) + L"人";
    const std::wstring discussText = L"所选讨论组人数超过最大值,最大只允许选择" +
                                     std::to_wstring(MemberLimit("zelk_perm_discuss_max_size")) + L"人";
    const int type = cookie->groupType;
    if (type != 0 && type != 1)
        return;
    const bool group = type == 0;
    auto text = [group](const wchar_t* groupWords, const wchar_t* discussWords) {
        return WideToAnsi(group ? groupWords : discussWords);
    };
    const win::HWND window = cookie->window;
    // After the box the asking dialog takes 5435 to enable its OK button
    // again: the user may take members away and try again.
    auto thenDone = [window] { win::PostMessage(window, kMsgAddGroupMemberDone, 0, 0); };
    ZelkGroupPtr helper = ZelkGroup::GetInstance();
    switch (cookie->kind) {
    case kGroupCreate:
        if (code == kTooManyMembers && group && window)
            ShowAnswerBox(window, groupText, thenDone);
        else if (code == kTooManyMembers)
            helper->SignalCreateGroup(0, WideToAnsi(group ? groupText : discussText), window);
        else
            helper->SignalCreateGroup(0, text(L"创建群失败", L"创建讨论组失败"), window);
        break;
    case kGroupModify:
        helper->SignalModifyGroupInfo(cookie->group.gid, text(L"修改群信息失败", L"修改讨论组信息失败"));
        break;
    case kGroupAddMember:
        if (code == kTooManyMembers && window) {
            if (group)
                ShowAnswerBox(window, groupText, thenDone);
            else
                ShowAnswerBox(window, discussText);
        }
        break;
    case kGroupDeleteMember:
        helper->SignalDeleteGroupMember(cookie->groupId, cookie->members,
                                        text(L"移除群成员失败", L"移除讨论组成员失败"));
        break;
    case kGroupDelete:
        helper->SignalDeleteGroup(cookie->groupId, text(L"删除群失败", L"删除讨论组失败"));
        break;
    case kGroupInfo:
        helper->SignalGroupInfo(cookie->groupId, cookie->requester, text(L"获取群信息失败", L"获取讨论组信息失败"),
                                cookie->groupType);
        break;
    case kGroupMembers:
        helper->SignalGroupMember(cookie->groupId, GroupMemberSeq(),
                                  text(L"获取群成员列表失败", L"获取讨论组成员列表失败"));
        break;
    case kGroupQuit:
        helper->SignalUserQuitGroup(cookie->groupId, code, text(L"退出群失败", L"退出讨论组失败"));
        break;
    default:
        // Managers, the group list and the persons only log.
        break;
    }
}

} // namespace Zelk
