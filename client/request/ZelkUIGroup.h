// The group request helper: the facade over the group tables of the roster
// store, the GroupMessage group-management requests, and the signals through
// which their answers (and a few session events) reach the windows. A
// discussion is a group of type 1; both travel as the same records.
#pragma once

#include <ZelkSlice/ZelkMessage.h>

#include <Ice/LocalObject.h>
#include <IceUtil/Handle.h>
#include <IceUtil/Shared.h>
#include <sigslot/sigslot.h>
#include <win/WinTypes.h>

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

namespace Quarn {
class IZelkRoster;
class IZelkShareData;
}

namespace Zelk {

// What a group request asked; the answer receives it back.
class GroupCookie : public Ice::LocalObject {
public:
    int groupId = 0;
    int kind = 0;
    // 0 group, 1 discussion; the manager operation for ReqSetGroupManager.
    int groupType = 0;
    // The caller's tag of ReqGetGroupInfo, echoed by SignalGroupInfo.
    int requester = 0;
    int userGroupCount = 0;
    // The dialog that asked; may be null.
    win::HWND window = nullptr;
    GroupMemberSeq members;
    GroupInfo group;
    std::vector<int> managerIds;
};
typedef IceUtil::Handle<GroupCookie> GroupCookiePtr;

// Cookie kinds: the request each answer belongs to.
enum GroupRequestKind {
    kGroupCreate = 1,
    kGroupModify = 2,
    kGroupAddMember = 3,
    kGroupDeleteMember = 4,
    kGroupAddManager = 5, // add, then make manager; also ReqSetGroupManager
    kGroupDelete = 6,
    kGroupInfo = 7,
    kGroupMembers = 8,
    kGroupQuit = 11,
    kGroupUserGroups = 12,
    kGroupPersons = 13,
};

// Posted to the asking member dialog when an add could not be made, so that it
// enables its OK button again.
const win::UINT kMsgAddGroupMemberDone = 5435;

class ZelkGroup;
typedef IceUtil::Handle<ZelkGroup> ZelkGroupPtr;

class ZelkGroup : public IceUtil::Shared {
public:
    ~ZelkGroup() override = default;
    static ZelkGroupPtr GetInstance();
    // For tests: the stores to use (null: none).
    ZelkGroup(Quarn::IZelkRoster* rosterDB, Quarn::IZelkShareData* shareData);
    static void SetInstanceForTesting(const ZelkGroupPtr& instance);

    bool OpenDB();
    bool CloseDB();

    // ---- facade over the roster store ----
    bool SaveGroup(const GroupInfo& group);
    // The result of the last save; false for an empty list.
    bool SaveGroupList(const GroupInfoSeq& groups);
    bool GetGroup(int gid, GroupInfo& group);
    bool GetGroupList(GroupInfoSeq& groups);
    bool SetGroupDismissed(int gid);
    bool IsGroupStateNormal(int gid);
    bool GetGroupIdBySession(int sessionId, int& gid);
    bool SetGroupLastUpdate(int gid, int64_t stamp);
    // Writes each member unless its stored row is newer (an equal stamp is
    // written again). The result of the last write: false when nothing was
    // written, also for an empty list or members all older than their rows.
    bool SaveGroupMembers(int gid, const GroupMemberSeq& members);
    // The same walk, for answers: true unless a write failed; members skipped
    // because their stored rows are newer are no failure.
    bool SaveGroupMembersUnlessNewer(int gid, const GroupMemberSeq& members);
    bool GetGroupMemberList(int gid, GroupMemberSeq& members);
    // False when the group has no member row.
    bool GetGroupMembersMaxLastUpdate(int gid, int64_t& stamp);
    bool IsGroupMemberOfRole0(int gid, int memberId);
    bool GetGroupMembersOfRole0(int gid, GroupMemberSeq& members);
    bool IsGroupMemberActive(int gid, int memberId);
    bool SearchGroupMember(int gid, const std::string& text, GroupMemberSeq& members);
    bool GetPersonDepartmentName(int pid, std::string& name);
    // The department names of these persons as (pid, name), read together:
    // a list that shows many members at once.
    bool GetPersonDepartmentNameList(const std::vector<int>& pids, std::vector<std::pair<int, std::string>>& names);
    bool SaveGroupMemberExList(int gid, const GroupMemberExSeq& persons);
    bool GetGroupMemberExList(int gid, GroupMemberExSeq& persons);
    bool GetGroupMemberEx(int memberId, GroupMemberEx& person);
    // (member, sex) of the extended records of these members, read together.
    bool GetGroupMemberExSexList(const std::vector<int>& memberIds, std::vector<std::pair<int, int>>& sexes);
    bool GetGroupMemberExMaxLastUpdate(int gid, int64_t& stamp);

    // ---- requests: true when the call was started; virtual so that tests of
    // their callers record them instead of sending ----
    bool ReqCreateGroup(const GroupInfo& group, const GroupMemberSeq& members, win::HWND window);
    virtual bool ReqModifyGroupInfo(const GroupInfo& group);
    // kind: kGroupAddMember (member manager) or kGroupAddManager (set-manager
    // dialog); the requests are the same, the answers differ.
    virtual bool ReqAddGroupMember(int gid, int groupType, const GroupMemberSeq& members, int kind, win::HWND window);
    virtual bool ReqDeleteGroupMember(int gid, int groupType, const GroupMemberSeq& members);
    // The operation stays in the cookie; only the ids are sent.
    virtual bool ReqSetGroupManager(int gid, int operation, const std::vector<int>& memberIds);
    virtual bool ReqDeleteGroup(int gid, int groupType);
    virtual bool ReqGetGroupInfo(int gid, int groupType, int requester);
    virtual bool ReqGetGroupMember(int gid, int groupType);
    virtual bool ReqUserQuitGroup(int gid, int groupType);
    // count is kept in the cookie, never sent.
    virtual bool ReqGetUserGroup(int count);
    bool ReqGetGroupPerson(int gid, int groupType);

    // ---- signals, in this order; texts in the ANSI code page ----
    // gid, text, the window that asked (the create dialog).
    sigslot::signal3<int, const std::string&, win::HWND> SignalCreateGroup;
    sigslot::signal2<int, const std::string&> SignalModifyGroupInfo;
    sigslot::signal5<int, const GroupMemberSeq&, int, const std::string&, win::HWND> SignalAddGroupMember;
    sigslot::signal3<int, const GroupMemberSeq&, const std::string&> SignalGroupMemberSpare;
    sigslot::signal1<int> SignalGroupIntEvent;
    sigslot::signal2<int, const std::string&> SignalDeleteGroup;
    // gid, requester, text, group type.
    sigslot::signal4<int, int, const std::string&, int> SignalGroupInfo;
    sigslot::signal3<int, const GroupMemberSeq&, const std::string&> SignalGroupMember;
    // gid, code, text.
    sigslot::signal3<int, int, const std::string&> SignalUserQuitGroup;
    sigslot::signal1<const GroupInfoSeq&> SignalUserGroupList;
    // Session type, key, set to top / released.
    sigslot::signal3<int, int, bool> SignalSessionTop;
    // Session type, key, message switch off / on.
    sigslot::signal3<int, int, bool> SignalSessionFlag;
    // Operation, gid, member ids, the answer.
    sigslot::signal4<int, int, const std::vector<int>&, const SetGroupManagerResponse&> SignalSetGroupManager;
    // gid, the members asked to be removed, text (empty: they are out).
    sigslot::signal3<int, const GroupMemberSeq&, const std::string&> SignalDeleteGroupMember;

private:
    ZelkGroup();
    // Walks the members; counts what was written and whether a write failed.
    void SaveMembersWalk(int gid, const GroupMemberSeq& members, bool& lastResult, bool& writeFailed);

    Quarn::IZelkRoster* m_rosterDB = nullptr;
    Quarn::IZelkShareData* m_shareData = nullptr;
};

} // namespace Zelk
