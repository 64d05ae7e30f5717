// The account's local copy of the organisation: departments and their members,
// persons and icons, frequent contacts, groups with their members, and the
// time stamps the client sends back to the server to ask only for changes.
// Texts are UTF-8; the database path is in the ANSI code page.
#pragma once

#include <ZelkDataSource/IZelkStoreFile.h>
#include <ZelkSlice/ZelkTypes.h>

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

namespace Quarn {

// A person as the store keeps it.
struct PersonInfo {
    int32_t pid = 0;
    std::string name;
    std::string ename;
    std::string signature;
    std::string loginName;
    int32_t department_id = 0;
    int32_t user_state = 0; // 1: the person has left
    int64_t s_last_update = 0;
    std::string full_spell;
    std::string short_spell;
    std::string source;
    std::string source_id;
    std::string email;
    std::string phone;
    std::string telephone;
    int32_t sex = 0;
    std::string position;
    std::string short_no;
    std::string region;
    std::string birthday;
    int32_t user_level = 0;
};

struct PersonIcon {
    int32_t pid = 0;
    std::string icon_url;
    std::string path; // the downloaded icon file
    int64_t s_last_update = 0;
};

class IZelkRoster : public IZelkStoreFile {
public:
    virtual ~IZelkRoster() = default;

    // Every holder that opens also closes; the connection ends with the last.
    virtual bool OpenDB(const char* path) = 0;
    virtual bool CloseDB() = 0;

    virtual bool SaveDepartmentDetailList(const Zelk::DepartmentDetailSeq& list) = 0;
    virtual bool SaveDepartmentSummaryList(const Zelk::DepartmentSummarySeq& list) = 0;
    virtual bool SaveDepartmentDetail(const Zelk::DepartmentDetail& dept) = 0;
    virtual bool SaveDepartmentSummary(const Zelk::DepartmentSummary& dept) = 0;
    virtual bool GetDepartmentSummaryList(const std::vector<int>& ids, Zelk::DepartmentSummarySeq& list) = 0;
    virtual bool GetDepartmentSummary(const int& did, Zelk::DepartmentSummary& dept) = 0;
    virtual bool GetDepartmentDetail(const int& did, Zelk::DepartmentDetail& dept) = 0;
    virtual bool GetChildDepartmentList(const int& parentId, Zelk::DepartmentSummarySeq& list) = 0;
    virtual bool GetVisibleDepartmentIds(std::vector<int>& ids) = 0;
    virtual bool GetVisibleDepartmentList(Zelk::DepartmentSummarySeq& list) = 0;
    virtual bool SetDepartmentLastUpdate(const int& did, const int64_t& time) = 0;
    virtual bool GetDepartmentLastUpdate(const int& did, int64_t& time) = 0;
    virtual bool SaveDepartmentMemberList(const Zelk::DepartmentMemberSeq& list) = 0;
    virtual bool SaveDepartmentMember(const Zelk::DepartmentMember& member) = 0;
    virtual bool GetDepartmentMemberList(const int& did, Zelk::DepartmentMemberSeq& list) = 0;
    virtual bool SaveVisibleDepartmentList(const std::vector<int>& ids) = 0;
    virtual bool IsDepartmentVisible(const int& id) = 0;
    virtual bool NotSupported(const int& ignored) = 0;

    virtual bool SavePersonBrief(const Zelk::DepartmentMember& member) = 0;
    virtual bool SavePerson(const PersonInfo& person) = 0;
    virtual bool SavePersonList(const Zelk::UserSummarySeq& summaries, const Zelk::UserDetailInfoSeq& details) = 0;
    virtual bool SavePersonBriefList(const Zelk::DepartmentMemberSeq& list) = 0;
    virtual bool GetPerson(const int& pid, PersonInfo& person) = 0;
    virtual bool IsPersonExist(const int& pid) = 0;
    virtual bool SavePersonIcon(const PersonIcon& icon) = 0;
    virtual bool SetPersonIconLocalUpdate(const int& pid, const int64_t& time) = 0;
    virtual bool GetPersonIcon(const int& pid, PersonIcon& icon) = 0;

    virtual bool SaveContactList(const Zelk::ContactSeq& list) = 0;
    virtual bool SaveContact(const Zelk::Contact& contact) = 0;
    virtual bool SaveContactBrief(const int& contactId, const int& type, const int64_t& time) = 0;
    virtual bool DeleteContact(const int& contactId) = 0;
    virtual bool IsContactExist(const int& contactId) = 0;
    virtual bool GetContactList(Zelk::ContactSeq& list) = 0;
    // Types the client uses: 0 departments, 1 contacts, 2 groups, 3 sessions,
    // 6 user states.
    virtual bool SetDataVersion(const int& type, const int64_t& time) = 0;
    virtual bool GetDataVersion(const int& type, int64_t& time) = 0;

    // Appends at most maxCount persons that are not yet in the list.
    virtual bool SearchPerson(const std::string& keyword, const int& maxCount, Zelk::UserSummarySeq& list) = 0;
    virtual bool GetUserState(const int& pid, int& state) = 0;
    virtual bool GetPersonIconUrl(const int& pid, std::string& url) = 0;

    virtual bool SaveGroup(const Zelk::GroupInfo& group) = 0;
    // True unless the stored row of that member is newer than the record.
    virtual bool IsGroupMemberNewer(int gid, const Zelk::GroupMember& member) = 0;
    virtual bool GetGroup(const int& gid, Zelk::GroupInfo& group) = 0;
    virtual bool GetGroupList(Zelk::GroupInfoSeq& list) = 0;
    virtual bool SetGroupDismissed(const int& gid) = 0;
    virtual bool SaveGroupMember(const int& gid, const Zelk::GroupMember& member) = 0;
    virtual bool GetGroupMemberList(const int& gid, Zelk::GroupMemberSeq& list) = 0;
    virtual bool SaveGroupMemberExList(int gid, const Zelk::GroupMemberExSeq& list) = 0;
    virtual bool GetGroupMemberEx(int memberId, Zelk::GroupMemberEx& member) = 0;
    virtual bool GetGroupMemberExList(int gid, Zelk::GroupMemberExSeq& list) = 0;
    virtual bool GetGroupIdBySession(const int& sessionId, int& gid) = 0;
    virtual bool IsGroupMemberOfRole0(const int& gid, const int& memberId) = 0;
    virtual bool GetGroupMemberOfRole0(const int& gid, Zelk::GroupMember& member) = 0;
    virtual bool SetGroupLastUpdate(const int& gid, const int64_t& time) = 0;
    virtual bool GetGroupMembersMaxLastUpdate(const int& gid, int64_t& time) = 0;
    virtual bool GetGroupMemberExMaxLastUpdate(int gid, int64_t& time) = 0;
    virtual bool IsGroupMemberActive(const int& gid, const int& memberId) = 0;
    virtual bool SearchGroupMember(const int& gid, const std::string& text, Zelk::GroupMemberSeq& list) = 0;

    virtual bool IsDepartmentMemberActive(const int& memberId) = 0;
    virtual bool GetPersonDepartmentName(int pid, std::string& name) = 0;
    virtual bool GetGroupState(int gid, int& state) = 0;
    virtual bool UpdateUserState(const Zelk::ZelkUserStateChangeSeq& changes) = 0;

    // Added last: the client loads this library at run time and calls
    // through this table, so the entries above keep their places.
    // The persons and person-icon records stored for these ids, appended in
    // no particular order, each once; an id without one adds nothing. Read a
    // few dozen ids a statement. False when the store could not be read.
    virtual bool GetPersonList(const std::vector<int>& pids, std::vector<PersonInfo>& persons) = 0;
    virtual bool GetPersonIconList(const std::vector<int>& pids, std::vector<PersonIcon>& icons) = 0;
    // The signatures of the persons stored for these ids as (pid, signature),
    // appended in no particular order, each once; an id without a person
    // adds nothing. The rest of the record is not read. False when the store
    // could not be read.
    virtual bool GetPersonSignatureList(const std::vector<int>& pids,
                                        std::vector<std::pair<int, std::string>>& signatures) = 0;
    // The names of the stored persons' departments as (pid, name), appended
    // in no particular order, each person once; a person not stored, or whose
    // department is not, adds nothing. False when the store could not be read.
    virtual bool GetPersonDepartmentNameList(const std::vector<int>& pids,
                                             std::vector<std::pair<int, std::string>>& names) = 0;
    // The sex of the extended group-member records of these members as
    // (member_id, sex), appended in no particular order, each member once
    // (one of his records when several groups hold him); a member without
    // one adds nothing. False when the store could not be read.
    virtual bool GetGroupMemberExSexList(const std::vector<int>& memberIds,
                                         std::vector<std::pair<int, int>>& sexes) = 0;
};

} // namespace Quarn
