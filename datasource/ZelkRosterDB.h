// The roster store: one keyed SQLite file per account, shared by every holder
// in the process; each operation runs under the store's own re-entrant lock.
#pragma once

#include "CritSec.h"
#include "DbBase.h"
#include "StoreSql.h"

#include <ZelkDataSource/IZelkRoster.h>

#include <functional>

namespace Quarn {

// Stores and looks up departments, people, icons, contacts, groups and group members behind the
// IZelkRoster interface. Calls pass through this class to m_db, the database object, and
// m_statements, a statement cache built on it; m_lock and m_nOpenCount are the state its holders
// share. OpenDB comes before the reads and saves, and each holder that opened is counted until it
// closes. Reads by a list of ids can go through ReadByIds, which may call its callback several
// times for one request, so the callback must add to its output and not replace it.
class ZelkRosterDB : public IZelkRoster {
public:
    ZelkRosterDB() = default;
    // The statement cache is constructed from this object's own m_db, and the open count belongs
    // to this one connection, so a copy could not stand on its own. Holders share the object by
    // pointer or reference instead.
    ZelkRosterDB(const ZelkRosterDB&) = delete;
    ZelkRosterDB& operator=(const ZelkRosterDB&) = delete;
    // Because this overrides a virtual destructor, deleting the store through an IZelkRoster
    // pointer runs it too. The members still exist while its body runs and are destroyed
    // afterwards in reverse order of declaration.
    ~ZelkRosterDB() override;

    bool OpenDB(const char* path) override;
    // Pairs with OpenDB, one close for each holder that opened. With two holders the count is 2;
    // the first close brings it to 1 and the connection must stay up for the other.
    bool CloseDB() override;
    std::string TakeSetAsideFile() override { return m_db.TakeSetAsideFile(); }
    // The handler is taken by value and moved on into m_db, so this class keeps no copy. It
    // receives no arguments, so whatever it needs must be captured and must outlive the time m_db
    // may call it.
    void SetDamageHandler(std::function<void()> handler) override { m_db.SetDamageHandler(std::move(handler)); }
    bool SaveDepartmentDetailList(const Zelk::DepartmentDetailSeq& list) override;
    bool SaveDepartmentSummaryList(const Zelk::DepartmentSummarySeq& list) override;
    bool SaveDepartmentDetail(const Zelk::DepartmentDetail& dept) override;
    bool SaveDepartmentSummary(const Zelk::DepartmentSummary& dept) override;
    bool GetDepartmentSummaryList(const std::vector<int>& ids, Zelk::DepartmentSummarySeq& list) override;
    bool GetDepartmentSummary(const int& did, Zelk::DepartmentSummary& dept) override;
    bool GetDepartmentDetail(const int& did, Zelk::DepartmentDetail& dept) override;
    bool GetChildDepartmentList(const int& parentId, Zelk::DepartmentSummarySeq& list) override;
    bool GetVisibleDepartmentIds(std::vector<int>& ids) override;
    bool GetVisibleDepartmentList(Zelk::DepartmentSummarySeq& list) override;
    bool SetDepartmentLastUpdate(const int& did, const int64_t& time) override;
    // The stored time comes back through the reference and the bool is separate, so check the
    // result before using time.
    bool GetDepartmentLastUpdate(const int& did, int64_t& time) override;
    bool SaveDepartmentMemberList(const Zelk::DepartmentMemberSeq& list) override;
    bool SaveDepartmentMember(const Zelk::DepartmentMember& member) override;
    bool GetDepartmentMemberList(const int& did, Zelk::DepartmentMemberSeq& list) override;
    bool SaveVisibleDepartmentList(const std::vector<int>& ids) override;
    bool IsDepartmentVisible(const int& id) override;
    bool NotSupported(const int& ignored) override;
    bool SavePersonBrief(const Zelk::DepartmentMember& member) override;
    bool SavePerson(const PersonInfo& person) override;
    bool SavePersonList(const Zelk::UserSummarySeq& summaries, const Zelk::UserDetailInfoSeq& details) override;
    bool SavePersonBriefList(const Zelk::DepartmentMemberSeq& list) override;
    bool GetPerson(const int& pid, PersonInfo& person) override;
    // The bool is the whole answer here: with no out parameter, a caller cannot tell a person who
    // is absent from a lookup that failed.
    bool IsPersonExist(const int& pid) override;
    bool SavePersonIcon(const PersonIcon& icon) override;
    bool SetPersonIconLocalUpdate(const int& pid, const int64_t& time) override;
    bool GetPersonList(const std::vector<int>& pids, std::vector<PersonInfo>& persons) override;
    bool GetPersonIconList(const std::vector<int>& pids, std::vector<PersonIcon>& icons) override;
    // Each signature is paired with an int key, so callers can match results by that key and need
    // not rely on their position in pids.
    bool GetPersonSignatureList(const std::vector<int>& pids,
                                std::vector<std::pair<int, std::string>>& signatures) override;
    bool GetPersonDepartmentNameList(const std::vector<int>& pids,
                                     std::vector<std::pair<int, std::string>>& names) override;
    bool GetGroupMemberExSexList(const std::vector<int>& memberIds, std::vector<std::pair<int, int>>& sexes) override;
    bool GetPersonIcon(const int& pid, PersonIcon& icon) override;
    bool SaveContactList(const Zelk::ContactSeq& list) override;
    bool SaveContact(const Zelk::Contact& contact) override;
    bool SaveContactBrief(const int& contactId, const int& type, const int64_t& time) override;
    bool DeleteContact(const int& contactId) override;
    bool IsContactExist(const int& contactId) override;
    bool GetContactList(Zelk::ContactSeq& list) override;
    bool SetDataVersion(const int& type, const int64_t& time) override;
    bool GetDataVersion(const int& type, int64_t& time) override;
    bool SearchPerson(const std::string& keyword, const int& maxCount, Zelk::UserSummarySeq& list) override;
    bool GetUserState(const int& pid, int& state) override;
    bool GetPersonIconUrl(const int& pid, std::string& url) override;
    bool SaveGroup(const Zelk::GroupInfo& group) override;
    // Some ids are passed by value and others by const reference. An override has to match the
    // interface's parameter types exactly, so changing one here alone would stop the class
    // compiling.
    bool IsGroupMemberNewer(int gid, const Zelk::GroupMember& member) override;
    bool GetGroup(const int& gid, Zelk::GroupInfo& group) override;
    bool GetGroupList(Zelk::GroupInfoSeq& list) override;
    bool SetGroupDismissed(const int& gid) override;
    bool SaveGroupMember(const int& gid, const Zelk::GroupMember& member) override;
    bool GetGroupMemberList(const int& gid, Zelk::GroupMemberSeq& list) override;
    bool SaveGroupMemberExList(int gid, const Zelk::GroupMemberExSeq& list) override;
    bool GetGroupMemberEx(int memberId, Zelk::GroupMemberEx& member) override;
    bool GetGroupMemberExList(int gid, Zelk::GroupMemberExSeq& list) override;
    bool GetGroupIdBySession(const int& sessionId, int& gid) override;
    bool IsGroupMemberOfRole0(const int& gid, const int& memberId) override;
    bool GetGroupMemberOfRole0(const int& gid, Zelk::GroupMember& member) override;
    bool SetGroupLastUpdate(const int& gid, const int64_t& time) override;
    bool GetGroupMembersMaxLastUpdate(const int& gid, int64_t& time) override;
    bool GetGroupMemberExMaxLastUpdate(int gid, int64_t& time) override;
    bool IsGroupMemberActive(const int& gid, const int& memberId) override;
    bool SearchGroupMember(const int& gid, const std::string& text, Zelk::GroupMemberSeq& list) override;
    bool IsDepartmentMemberActive(const int& memberId) override;
    bool GetPersonDepartmentName(int pid, std::string& name) override;
    bool GetGroupState(int gid, int& state) override;
    bool UpdateUserState(const Zelk::ZelkUserStateChangeSeq& changes) override;

    // Virtual without override, so a derived class can supply its own query.
    virtual bool QueryVisibleDepartmentIds(std::vector<int>& ids);

private:
    bool EnsureTables();
    // The table name and its create text arrive separately, so renaming a table means changing
    // both arguments together.
    bool EnsureTable(const char* name, const char* create);
    // Runs "<select> IN (?, ...)" over the ids, each once, at most
    // kIdsPerStatement at a time, each id bound; read(query) takes each
    // statement's result.
    bool ReadByIds(const char* select, const std::vector<int>& ids, const std::function<bool(CReadQuery&)>& read);

    // Must stay declared above m_statements: members are built in declaration order and destroyed
    // in reverse, so the connection object exists before the cache that refers to it and outlasts
    // it.
    CDBBase m_db;
    CStatementCache m_statements{m_db};
    // Being re-entrant, it lets a method that already holds it call another locking method on the
    // same thread without deadlocking. A plain mutex could not be swapped in without checking
    // those nested calls.
    CCritSec m_lock;
    // Holders that opened and have not closed yet: the roster and group
    // helpers share this object, and one of them closing must not pull the
    // connection from under the other.
    int m_nOpenCount = 0;
};

} // namespace Quarn
