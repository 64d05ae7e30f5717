// The roster request helper: the facade over the roster store for departments,
// persons, icons, frequent contacts and the synchronisation marks; the
// DepartmentManager, contact and UserManager requests; and the signals through
// which their answers reach the windows.
#pragma once

#include <ZelkDataSource/IZelkRoster.h>
#include <ZelkSlice/ZelkLogin.h>
#include <ZelkSlice/ZelkMessage.h>
#include <ZelkSlice/ZelkService.h>

#include <Ice/LocalObject.h>
#include <IceUtil/Handle.h>
#include <IceUtil/Shared.h>
#include <sigslot/sigslot.h>

#include <cstdint>
#include <string>
#include <vector>

namespace Quarn {
class IZelkShareData;
}

namespace Zelk {

// The cookie of the roster and user requests; answers hand it back, and
// SignalUserInfo carries it to every listener, which tells its own answers
// apart by kind (and id).
class RosterCookie : public Ice::LocalObject {
public:
    RosterCookie() = default;
    RosterCookie(const int& personId, int operationKind) : id(personId), kind(operationKind) {}
    RosterCookie(const std::vector<int>& personIds, int operationKind) : ids(personIds), kind(operationKind) {}

    int GetType() const { return kind; }

    AddContactRequest addContact;
    DelContactRequest delContact;
    Quarn::PersonInfo person;
    Quarn::PersonIcon personIcon;
    // The person id (single-id cookie, profile update) or the department id
    // asked for (department members).
    int id = 0;
    // The caller's tag of a department-member request.
    std::string text;
    std::vector<int> ids;
    // The operation kind chosen by the maker (7: the own-user request of the
    // department synchronisation).
    int kind = 0;
    // Page size and first index of a department request.
    int count = 0;
    int offset = 0;
    // The newest stamp of the pages a member pull brought before this one.
    int64_t newest = 0;
    // The caller's value of a search, handed back with its answer.
    void* userData = nullptr;
    // A password change's texts, wiped once its answer has arrived.
    std::string oldPassword;
    std::string newPassword;
};
typedef IceUtil::Handle<RosterCookie> RosterCookiePtr;

// Overwrites and empties the cookie's password texts.
void WipePasswords(RosterCookie& cookie);

// Synchronisation marks kept per data type in the roster store.
enum DataVersionType {
    kDataVersionDepartments = 0,
    kDataVersionContacts = 1,
    kDataVersionGroups = 2,
    kDataVersionSessions = 3,
    kDataVersionUserStates = 6,
};

// Operation kinds of RosterCookie: who made a user-detail request, so that
// each listener of SignalUserInfo acts only on its own answers.
enum RosterCookieKind {
    kRosterCookieDetails = 0,      // member details, session icons, contact list: nobody looks
    kRosterCookieTreeMenu = 2,     // organisation tree menus, contact list items, chat window
    kRosterCookieCard = 4,         // user card, roster picker, search window
    kRosterCookieSession = 5,      // session manager
    kRosterCookieOwnUser = 7,      // the own record at the end of the organisation pull
    kRosterCookiePhoneList = 8,    // phone meeting page
    kRosterCookiePhoneOne = 9,
    kRosterCookieVideoList = 10,   // video meeting page
    kRosterCookieVideoOne = 11,
    kRosterCookieGroupMembers = 12 // group worker's member details
};

// The roster cookie a SignalUserInfo answer carries when it is of that kind;
// null for another kind or another cookie type.
RosterCookiePtr RosterAnswerOfKind(const Ice::LocalObjectPtr& cookie, int kind);

class ZelkRoster;
typedef IceUtil::Handle<ZelkRoster> ZelkRosterPtr;

class ZelkRoster : public IceUtil::Shared {
public:
    static ZelkRosterPtr GetInstance();
    // For tests: the stores to use (null: none).
    ZelkRoster(Quarn::IZelkRoster* rosterDB, Quarn::IZelkShareData* shareData);
    ~ZelkRoster() override;
    static void SetInstanceForTesting(const ZelkRosterPtr& instance);

    bool OpenDB();
    bool CloseDB();
    // The store's file, for what it tells beside the store's operations.
    Quarn::IZelkStoreFile* StoreFile() const { return m_rosterDB; }

    // ---- facade over the roster store ----
    bool SaveDepartmentSummaryList(const DepartmentSummarySeq& list);
    bool GetDepartmentSummary(int did, DepartmentSummary& dept);
    bool GetDepartmentDetail(int did, DepartmentDetail& dept);
    // Parent 0 lists the visible departments, not those whose parent is 0.
    bool GetChildDepartmentList(int parentId, DepartmentSummarySeq& list);
    bool GetVisibleDepartmentIds(std::vector<int>& ids);
    bool SaveVisibleDepartmentList(const std::vector<int>& ids);
    bool IsDepartmentVisible(int did);
    bool SetDepartmentLastUpdate(int did, int64_t stamp);
    bool GetDepartmentLastUpdate(int did, int64_t& stamp);
    bool SaveDepartmentMemberList(const DepartmentMemberSeq& list);
    bool GetDepartmentMemberList(int did, DepartmentMemberSeq& list);
    bool GetDepartmentName(int did, std::wstring& name);
    // The department's name first, then its ancestors' upwards; a parent chain
    // that loops ends at the first department seen twice.
    bool GetDepartmentNameChain(int did, std::vector<std::wstring>& names);
    // "top/.../department".
    bool GetDepartmentPath(int did, std::wstring& path);
    // A department of type 2 stands for another: its real_id.
    bool GetRealDepartmentId(int did, int& realId);
    bool SavePersonList(const UserSummarySeq& persons, const UserDetailInfoSeq& details);
    bool SavePersonBriefList(const DepartmentMemberSeq& list);
    bool GetPerson(int pid, Quarn::PersonInfo& person);
    // The stored persons of these ids, read together (see IZelkRoster).
    bool GetPersonList(const std::vector<int>& pids, std::vector<Quarn::PersonInfo>& persons);
    // (pid, signature) of the persons stored for these ids; nothing else is read.
    bool GetPersonSignatureList(const std::vector<int>& pids, std::vector<std::pair<int, std::string>>& signatures);
    bool IsPersonExist(int pid);
    bool IsUserLeft(int pid);
    // A stored person's user_state that says he has left the corporation.
    static bool IsLeftState(int userState) { return userState == 1; }
    bool GetPersonDepartmentId(int pid, int& did);
    bool SavePersonIcon(const Quarn::PersonIcon& icon);
    bool GetPersonIcon(int pid, Quarn::PersonIcon& icon);
    bool GetPersonIconList(const std::vector<int>& pids, std::vector<Quarn::PersonIcon>& icons);
    bool GetPersonIconUrl(int pid, std::string& url);
    std::wstring GetPersonIconFilePath(int pid);
    bool SaveContactList(const ContactSeq& list);
    bool SaveContactBrief(int contactId, int type, int64_t stamp);
    bool DeleteContact(int contactId);
    bool IsContactExist(int contactId);
    bool GetContactList(ContactSeq& list);
    bool SearchPerson(const std::string& keyword, UserSummarySeq& hits, int maxCount);
    bool UpdateUserState(const ZelkUserStateChangeSeq& changes);
    bool SetDataVersion(int type, int64_t stamp);
    // False when the type has no mark yet.
    bool GetDataVersion(int type, int64_t& stamp);

    // ---- requests ----
    // DepartmentManager requests and ReqGetContact: 0 when started (or, for
    // department members, when nothing had to be sent), 1 on failure. The
    // requests the department answers chain, the contact and profile requests
    // are virtual so that a test can see them without a server.
    virtual int ReqDepartmentList(int start, int count);
    virtual int ReqDepartmentMember(const std::string& tag, int did, int start, int count);
    // A later page of a member pull; newest: the newest stamp of its pages
    // so far, which the answer that ends the pull may have to keep.
    virtual int ReqDepartmentMemberPage(const std::string& tag, int did, int start, int count, int64_t newest);
    virtual int ReqDepartmentVisible();
    virtual bool ReqAddContact(const AddContactRequest& request);
    virtual bool ReqDelContact(const DelContactRequest& request);
    // One person or one group added to or removed from the own contacts: the
    // request built here and sent through ReqAddContact / ReqDelContact.
    bool ReqAddContactPerson(int userId);
    bool ReqDelContactPerson(int userId);
    bool ReqAddContactGroup(int groupId);
    bool ReqDelContactGroup(int groupId);
    int ReqGetContact();
    bool ReqSearchUser(const std::string& keyword, void* user, int count);
    virtual bool ReqUserInfo(const std::vector<int>& ids, const Ice::LocalObjectPtr& cookie, int mode);
    virtual bool ReqOneUserInfo(int id, const Ice::LocalObjectPtr& cookie);
    virtual bool ReqModifyUserInfo(const Quarn::PersonInfo& person, const Quarn::PersonIcon& icon);
    bool ReqModifyPassword(const std::wstring& oldPassword, const std::wstring& newPassword);

    // One person's details straight from the server, blocking this thread
    // until the answer; nothing is stored. Ice's exceptions reach the caller.
    bool QueryUserInfoSync(int userId, QueryUserInfoResponse& response);

    // ---- signals, in this order ----
    sigslot::signal1<const DepartmentSummarySeq&> SignalDepartmentList;
    sigslot::signal1<const std::vector<int>&> SignalDepartmentIds;
    sigslot::signal1<int> SignalSelfDepartment;
    sigslot::signal1<const DepartmentDetailSeq&> SignalDepartmentDetail;
    sigslot::signal3<const std::string&, int, const DepartmentMemberSeq&> SignalDepartmentMember;
    sigslot::signal1<const ContactSeq&> SignalContactList;
    sigslot::signal2<const AddContactRequest&, bool> SignalAddContact;
    sigslot::signal2<const DelContactRequest&, bool> SignalDelContact;
    // Persons, answered (false after a transport failure), the caller's value.
    sigslot::signal3<const UserSummarySeq&, bool, void*> SignalSearchUser;
    sigslot::signal2<int, bool> SignalUserIconChanged;
    sigslot::signal3<int, const std::string&, bool> SignalIconUpload;
    // The cookie the user-detail request was made with, once the answer's
    // persons are stored; on the answer's thread (listeners hand their
    // window work over themselves).
    sigslot::signal1<const Ice::LocalObjectPtr&> SignalUserInfo;
    sigslot::signal2<int, bool> SignalModifyUserInfo;
    // The login path's own: the configuration arrives with the login.
    sigslot::signal0<>& SignalUserConfig;
    // The answer's retCode of a password change, or -1 after a transport failure.
    sigslot::signal1<int> SignalModifyPassword;

private:
    ZelkRoster();

    Quarn::IZelkRoster* m_rosterDB = nullptr;
    Quarn::IZelkShareData* m_shareData = nullptr;
};

} // namespace Zelk
