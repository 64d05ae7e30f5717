/*
 * Takes the server's answers to group requests, writes what was accepted into the local store and
 * announces it through the signals of ZelkGroup. A handler checks the return code first, then
 * saves, moves the version mark where one applies, and signals last, so that listeners find the
 * store up to date. A refusal, a failed save or an Ice error arrives in HandleFailure as an
 * exception, where it is logged and reported according to the cookie's kind. The cookie brings
 * back what the answers do not repeat, such as the group id, the members asked for and the window
 * of the dialog.
 */
#include "share/ZelkGroupMessageCallback.h"

#include "ZelkUIRoster.h"
#include "common/StringHelper.h"
#include "login/LoginCookie.h"
#include "main/WinMessageBox.h"

#include <ZelkIce/Error2String.h>
#include <ZelkSlice/ZelkLocalException.h>
#include <win/MessageWindow.h>

#include <glog/logging.h>

#include <algorithm>
#include <sstream>

namespace Zelk {

namespace {

// A non-zero code that is no failure: the handlers of the member, group and person lists return on
// it without saving or signalling.
const int kNothingChanged = 106;
const int kQuitRefusedDepartment = 301;
// Selects the member-limit texts and the box in HandleFailure.
const int kTooManyMembers = 323;
const int kDefaultMemberLimit = 500;
// Stands for exceptions without a code of their own, such as a lost connection.
const int kOtherFailure = 10001;

// Turns a refusal into an exception, so that it takes the same road to HandleFailure as a failed
// save. Call it inside the handler's try block, and after any code that needs its own treatment.
void ThrowIfRefused(int retCode)
{
    if (retCode != 0)
        throw ZelkException(retCode, Error2String::Err2Str(retCode));
}

int MemberLimit(const char* key)
{
    int value = kDefaultMemberLimit;
    if (!LoginUnities::GetInstance()->GetConfigInt(key, value))
        value = kDefaultMemberLimit;
    return value;
}

// The member-limit box over the asking dialog. The Ice thread does not wait
// for it: the closure runs on the user-interface thread, and the dialog's
// "done" message follows the box there.
void ShowLimitBox(win::HWND window, const std::wstring& text, bool thenNotify)
{
    // All captures are copies, because text belongs to HandleFailure, which may have returned
    // before the closure runs.
    const bool queued = win::PostToUi([window, text, thenNotify] {
        DuiLib::ShowWinMessageBox(window, L"提示", text.c_str(), L"确定", L"", 0);
        if (thenNotify)
            win::PostMessage(window, kMsgAddGroupMemberDone, 0, 0);
    });
    // In this case neither the box nor the "done" message appears, and the log line is the one
    // trace.
    if (!queued)
        LOG(ERROR) << "[ZelkGroupMessageCallback]==>no user-interface thread for the member-limit box";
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

} // namespace

void ZelkGroupMessageCallback::createGroupCB(const CreateGroupResponse& response, const GroupCookiePtr& cookie)
{
    try {
        ThrowIfRefused(response.retCode);
        ZelkGroupPtr helper = ZelkGroup::GetInstance();
        // Starts from the group as it was asked for; the id, session and member limit are known
        // only from the answer and are filled in before saving.
        GroupInfo group = cookie->group;
        group.gid = response.gid;
        group.session_id = response.sessionID;
        group.user_limit_num = response.userLimitNum;
        if (!helper->SaveGroup(group))
            throw ZelkLocalException(__FILE__, __LINE__, 23002, "保存群/讨论组信息失败");
        const GroupMemberSeq persons = PersonsAsked(cookie->members);
        // A group asked for with departments alone has no person rows yet, which must not count as
        // a failed save.
        if (!persons.empty() && !helper->SaveGroupMembersUnlessNewer(response.gid, persons))
            throw ZelkLocalException(__FILE__, __LINE__, 23003, "保存群/讨论组成员失败");
        // Comes after both saves, so a failure there leaves the old mark. Deleting, quitting and
        // the group list move this same mark.
        if (!ZelkRoster::GetInstance()->SetDataVersion(kDataVersionGroups, response.lastUpdate))
            throw ZelkLocalException(__FILE__, __LINE__, 23004, "保存群/讨论组版本信息失败");
        // An empty text tells the listener of success; HandleFailure sends the same signal with
        // words in it.
        helper->SignalCreateGroup(response.gid, std::string(), cookie->window);
    } catch (const IceUtil::Exception& ex) {
        HandleFailure(ex, cookie);
    }
}

void ZelkGroupMessageCallback::modifyGroupInfoCB(const ModifyGroupInfoResponse& response, const GroupCookiePtr& cookie)
{
    try {
        ThrowIfRefused(response.retCode);
        ZelkGroupPtr helper = ZelkGroup::GetInstance();
        // The answer brings nothing but its code, so the edited group is taken from the cookie,
        // and only once the server has agreed.
        if (!helper->SaveGroup(cookie->group))
            throw ZelkLocalException(__FILE__, __LINE__, 23002, "保存群/讨论组信息失败");
        helper->SignalModifyGroupInfo(cookie->group.gid, std::string());
    } catch (const IceUtil::Exception& ex) {
        HandleFailure(ex, cookie);
    }
}

void ZelkGroupMessageCallback::addGroupMemberCB(const AddGroupMemberResponse& response, const GroupCookiePtr& cookie)
{
    try {
        ThrowIfRefused(response.retCode);
        ZelkGroupPtr helper = ZelkGroup::GetInstance();
        GroupMemberSeq members = PersonsAsked(cookie->members);
        // Rows added on the way to making a manager get stamp 0, so a stored row with a positive
        // stamp counts as newer and is kept. Other adds take the answer's stamp.
        for (GroupMember& m : members)
            m.s_last_update = cookie->kind == kGroupAddManager ? 0 : response.lastUpdate;
        // A member whose stored row is newer is left as stored: the server
        // took the add all the same.
        if (!helper->SaveGroupMembersUnlessNewer(cookie->groupId, members))
            throw ZelkLocalException(__FILE__, __LINE__, 23003, "保存群/讨论组成员失败");
        // Carries the persons with their new stamps; departments are left out, and the two
        // requests that follow fetch the resulting membership.
        helper->SignalAddGroupMember(cookie->groupId, members, cookie->kind, std::string(), cookie->window);
        helper->ReqGetGroupPerson(cookie->groupId, cookie->groupType);
        helper->ReqGetGroupMember(cookie->groupId, cookie->groupType);
        // Second step of appointing a manager: the person has to be a member first, so the request
        // starts only after the add was saved. It names the first person of the list, and
        // setGroupManagerCB reports the result.
        if (cookie->kind == kGroupAddManager && !members.empty())
            helper->ReqSetGroupManager(cookie->groupId, 1, std::vector<int>(1, members.front().member_id));
    } catch (const IceUtil::Exception& ex) {
        HandleFailure(ex, cookie);
    }
}

void ZelkGroupMessageCallback::deleteGroupMemberCB(const DeleteGroupMemberResponse& response,
                                                   const GroupCookiePtr& cookie)
{
    try {
        ThrowIfRefused(response.retCode);
        ZelkGroupPtr helper = ZelkGroup::GetInstance();
        // The request carries little more than the ids: the stored rows are
        // marked as gone, so that their roles and names stay what they were
        // (a removed member written with the request's default role would
        // read as an owner).
        GroupMemberSeq stored;
        helper->GetGroupMemberList(cookie->groupId, stored);
        GroupMemberSeq members = cookie->members;
        for (GroupMember& m : members) {
            // Matched by member id alone. When no stored row is found, the member from the request
            // is marked and saved instead.
            const auto row = std::find_if(stored.begin(), stored.end(),
                                          [&m](const GroupMember& s) { return s.member_id == m.member_id; });
            if (row != stored.end())
                m = *row;
            // Both fields are set after the copy, which would otherwise bring back the stored
            // state and stamp.
            m.state = 1;
            m.s_last_update = response.lastUpdate;
        }
        if (!helper->SaveGroupMembersUnlessNewer(cookie->groupId, members))
            throw ZelkLocalException(__FILE__, __LINE__, 23003, "保存群/讨论组成员失败");
        // Listeners get the members as they were asked for, not the marked rows.
        helper->SignalDeleteGroupMember(cookie->groupId, cookie->members, std::string());
        helper->ReqGetGroupPerson(cookie->groupId, cookie->groupType);
        helper->ReqGetGroupMember(cookie->groupId, cookie->groupType);
    } catch (const IceUtil::Exception& ex) {
        HandleFailure(ex, cookie);
    }
}

void ZelkGroupMessageCallback::setGroupManagerCB(const SetGroupManagerResponse& response, const GroupCookiePtr& cookie)
{
    try {
        ThrowIfRefused(response.retCode);
        // Nothing is written here: the listener receives the ids asked for together with the whole
        // answer.
        ZelkGroup::GetInstance()->SignalSetGroupManager(cookie->groupType, cookie->groupId, cookie->managerIds,
                                                        response);
    } catch (const IceUtil::Exception& ex) {
        HandleFailure(ex, cookie);
    }
}

void ZelkGroupMessageCallback::deleteGroupCB(const DeleteGroupResponse& response, const GroupCookiePtr& cookie)
{
    try {
        ThrowIfRefused(response.retCode);
        ZelkGroupPtr helper = ZelkGroup::GetInstance();
        // The group is marked before the version moves, so a failed mark does not pass for an
        // up-to-date list.
        if (!helper->SetGroupDismissed(cookie->groupId))
            throw ZelkLocalException(__FILE__, __LINE__, 23005, "删除群/讨论组失败");
        if (!ZelkRoster::GetInstance()->SetDataVersion(kDataVersionGroups, response.lastUpdate))
            throw ZelkLocalException(__FILE__, __LINE__, 23004, "保存群/讨论组版本信息失败");
        helper->SignalDeleteGroup(cookie->groupId, std::string());
    } catch (const IceUtil::Exception& ex) {
        HandleFailure(ex, cookie);
    }
}

void ZelkGroupMessageCallback::getGroupInfoCB(const GetGroupInfoResponse& response, const GroupCookiePtr& cookie)
{
    try {
        ThrowIfRefused(response.retCode);
        ZelkGroupPtr helper = ZelkGroup::GetInstance();
        // An answer without groups ends as this request's failure.
        if (!helper->SaveGroupList(response.groupList))
            throw ZelkLocalException(__FILE__, __LINE__, 23002, "保存群/讨论组信息失败");
        // The signal names the group but carries none of its data, so the save has to come first
        // for listeners who read the store.
        helper->SignalGroupInfo(cookie->groupId, cookie->requester, std::string(), cookie->groupType);
    } catch (const IceUtil::Exception& ex) {
        HandleFailure(ex, cookie);
    }
}

void ZelkGroupMessageCallback::getGroupMemberCB(const GetGroupMemberResponse& response, const GroupCookiePtr& cookie)
{
    try {
        // Tested before ThrowIfRefused, which would turn this non-zero code into a failure
        // message.
        if (response.retCode == kNothingChanged)
            return;
        ThrowIfRefused(response.retCode);
        const GroupMemberSeq& members = response.memberList;
        // An empty list ends quietly too: no signal, and the group's stamp is not touched.
        if (members.empty())
            return;
        LOG(WARNING) << "群成员回包，群ID:" << cookie->groupId << "|成员数量:" << members.size();
        ZelkGroupPtr helper = ZelkGroup::GetInstance();
        // Members older than their stored rows are skipped, which is no failure.
        if (!helper->SaveGroupMembersUnlessNewer(cookie->groupId, members))
            throw ZelkLocalException(__FILE__, __LINE__, 23003, "保存群/讨论组成员失败");
        int64_t newest = 0;
        // The group's stamp becomes the largest in the answer: members stamped 120, 300 and 210
        // give 300. It is set after the save, so a failed save does not move it.
        for (const GroupMember& m : members)
            newest = std::max<int64_t>(newest, m.s_last_update);
        helper->SetGroupLastUpdate(cookie->groupId, newest);
        GroupMemberSeq stored;
        // Read back because the answer may differ from the store, where newer rows were kept;
        // listeners get the stored list.
        if (!helper->GetGroupMemberList(cookie->groupId, stored))
            throw ZelkLocalException(__FILE__, __LINE__, 23003, "读取群/讨论组成员失败");
        helper->SignalGroupMember(cookie->groupId, stored, std::string());
    } catch (const IceUtil::Exception& ex) {
        HandleFailure(ex, cookie);
    }
}

void ZelkGroupMessageCallback::userQuitGroupCB(const UserQuitGroupResponse& response, const GroupCookiePtr& cookie)
{
    try {
        ZelkGroupPtr helper = ZelkGroup::GetInstance();
        // Handled ahead of ThrowIfRefused to give the user the real reason. With any other group
        // type the same code 301 goes on to HandleFailure and its general text.
        if (response.retCode == kQuitRefusedDepartment && cookie->groupType == 0) {
            helper->SignalUserQuitGroup(cookie->groupId, kQuitRefusedDepartment,
                                        WideToAnsi(L"您以部门的形式存在，不允许退群！"));
            return;
        }
        ThrowIfRefused(response.retCode);
        // The group that was left stays as a dismissed row.
        if (!helper->SetGroupDismissed(cookie->groupId))
            throw ZelkLocalException(__FILE__, __LINE__, 23005, "删除群/讨论组失败");
        if (!ZelkRoster::GetInstance()->SetDataVersion(kDataVersionGroups, response.lastUpdate))
            throw ZelkLocalException(__FILE__, __LINE__, 23004, "保存群/讨论组版本信息失败");
        // Success is code 0 with an empty text, whereas the failure signals carry the code and
        // words.
        helper->SignalUserQuitGroup(cookie->groupId, 0, std::string());
    } catch (const IceUtil::Exception& ex) {
        HandleFailure(ex, cookie);
    }
}

void ZelkGroupMessageCallback::getUserGroupCB(const GetUserGroupResponse& response, const GroupCookiePtr& cookie)
{
    try {
        if (response.retCode == kNothingChanged)
            return;
        ThrowIfRefused(response.retCode);
        const GroupInfoSeq& groups = response.groupList;
        // Returns before the mark is computed; otherwise newest would still be 0 and overwrite the
        // stored version.
        if (groups.empty())
            return;
        ZelkGroupPtr helper = ZelkGroup::GetInstance();
        if (!helper->SaveGroupList(groups))
            throw ZelkLocalException(__FILE__, __LINE__, 23002, "保存群/讨论组信息失败");
        int64_t newest = 0;
        // This answer's version is taken from its groups: stamps 50, 90 and 70 set the mark to 90.
        // Creating, deleting and quitting use the answer's lastUpdate instead.
        for (const GroupInfo& g : groups)
            newest = std::max<int64_t>(newest, g.s_last_update);
        if (!ZelkRoster::GetInstance()->SetDataVersion(kDataVersionGroups, newest))
            throw ZelkLocalException(__FILE__, __LINE__, 23004, "保存群/讨论组版本信息失败");
        helper->SignalUserGroupList(groups);
    } catch (const IceUtil::Exception& ex) {
        HandleFailure(ex, cookie);
    }
}

void ZelkGroupMessageCallback::getGroupPersonCB(const GetGroupPersonResponse& response, const GroupCookiePtr& cookie)
{
    try {
        if (response.retCode == kNothingChanged)
            return;
        ThrowIfRefused(response.retCode);
        if (response.personList.empty())
            return;
        LOG(INFO) << "GroupPersonCB 群成员回包，群ID:" << cookie->groupId << "| 成员数量:" << response.personList.size();
        // The persons are stored without a signal, so a listener is not told that they arrived.
        if (!ZelkGroup::GetInstance()->SaveGroupMemberExList(cookie->groupId, response.personList))
            throw ZelkLocalException(__FILE__, __LINE__, 23003, "保存群/讨论组成员失败");
    } catch (const IceUtil::Exception& ex) {
        HandleFailure(ex, cookie);
    }
}

void ZelkGroupMessageCallback::OnFailure(const Ice::Exception& ex, const GroupCookiePtr& cookie)
{
    // Failures of the call itself join the refusals here, so the user sees the same words for
    // both.
    HandleFailure(ex, cookie);
}

void ZelkGroupMessageCallback::HandleFailure(const IceUtil::Exception& ex, const GroupCookiePtr& cookie)
{
    int code = kOtherFailure;
    std::ostringstream line;
    line << "[ZelkGroupMessageCallback]==>";
    // The exception's real type decides where the code comes from: the server's refusal, a failed
    // local step, or neither, which keeps kOtherFailure and logs the Ice type name.
    if (const auto* server = dynamic_cast<const ZelkException*>(&ex)) {
        code = server->code;
        line << "code=" << code << " " << Error2String::Err2Str(code);
    } else if (const auto* local = dynamic_cast<const ZelkLocalException*>(&ex)) {
        code = local->code();
        line << "code=" << code << " " << Error2String::LocalErr2Str(code);
    } else {
        line << "code=" << code << " " << ex.ice_id();
    }
    // Logged before the cookie is looked at, so a failure without one still leaves a trace.
    m_logger->error(line.str());
    if (!cookie)
        return;

    // Each limit has its own configuration key, and without a configured value the text names 500.
    const std::wstring groupText =
        L"所选群组人数超过最大值,最大只允许选择" + std::to_wstring(MemberLimit("zelk_perm_group_max_size")) + L"人";
    const std::wstring discussText = L"所选讨论组人数超过最大值,最大只允许选择" +
                                     std::to_wstring(MemberLimit("zelk_perm_discuss_max_size")) + L"人";
    const int type = cookie->groupType;
    // Types other than 0 and 1 have no wording here, so they end with the log line and no signal.
    if (type != 0 && type != 1)
        return;
    const bool group = type == 0;
    // Picks the group or the discussion wording and converts it to the narrow text that the
    // signals carry.
    auto text = [group](const wchar_t* groupWords, const wchar_t* discussWords) {
        return WideToAnsi(group ? groupWords : discussWords);
    };
    ZelkGroupPtr helper = ZelkGroup::GetInstance();
    switch (cookie->kind) {
    // Three ways out: too many members in a group with a window shows the box and sends no signal;
    // the same code for a discussion, or without a window, signals the limit text; any other code
    // signals the general text. The id 0 stands for no group created.
    case kGroupCreate:
        // After the box the create dialog takes 5435 to enable its button:
        // the user may take members away and try again.
        if (code == kTooManyMembers && group && cookie->window)
            ShowLimitBox(cookie->window, groupText, true);
        else if (code == kTooManyMembers)
            helper->SignalCreateGroup(0, WideToAnsi(group ? groupText : discussText), cookie->window);
        else
            helper->SignalCreateGroup(0, text(L"创建群失败", L"创建讨论组失败"), cookie->window);
        break;
    case kGroupModify:
        helper->SignalModifyGroupInfo(cookie->group.gid, text(L"修改群信息失败", L"修改讨论组信息失败"));
        break;
    // The limit is the one failure shown to the user here, and it needs a window. The dialog's
    // "done" message follows for groups but not for discussions; other codes end with the log
    // line.
    case kGroupAddMember:
        if (code == kTooManyMembers && cookie->window)
            ShowLimitBox(cookie->window, group ? groupText : discussText, group);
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
        // The empty list goes with a failure text, so listeners should look at the text before
        // taking the list as the group's members.
        helper->SignalGroupMember(cookie->groupId, GroupMemberSeq(),
                                  text(L"获取群成员列表失败", L"获取讨论组成员列表失败"));
        break;
    case kGroupQuit:
        // Unlike the other failure signals this one passes the code on, so a listener can tell the
        // reasons apart.
        helper->SignalUserQuitGroup(cookie->groupId, code, text(L"退出群失败", L"退出讨论组失败"));
        break;
    default:
        // Managers, the group list and the persons only log.
        break;
    }
}

} // namespace Zelk
