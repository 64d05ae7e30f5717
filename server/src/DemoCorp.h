#pragma once

#include <ZelkSlice/ZelkLogin.h>

#include <map>
#include <set>
#include <string>
#include <unordered_map>
#include <utility>
#include <vector>

namespace ZelkStandIn {

// A corporation generated the same way on every start, so tests can rely on
// ids and names: a department tree of five levels, the accounts user001 to
// user300 and more than a thousand other people, some of them in several
// departments, departments of more than 500 members, a top department only
// its members' executives see, groups. A size asks for a larger corporation
// (the benchmark's); the demo part stays as it is.
class DemoCorp
{
public:
    static constexpr int kCorpId = 1001;
    static constexpr int kAccountCount = 300;
    static constexpr int kFirstUserId = 10001;
    // The corporation's own department, every user's visible top.
    static constexpr int kRootDepartment = 1;
    // The top department that only the executives see.
    static constexpr int kBoardDepartment = 43;

    // Zero keeps the demo's own numbers.
    struct Size
    {
        int people;
        int departments;
    };

    DemoCorp(const std::string& routerHost, int routerPort) : DemoCorp(routerHost, routerPort, Size{0, 0}) {}
    DemoCorp(const std::string& routerHost, int routerPort, Size size);

    Zelk::CorpInfo corpInfo;
    Zelk::CorpUrlSeq corpUrls;
    Zelk::CorpConfigSeq corpConfig;
    Zelk::CorpConfigSeq userConfig;
    std::vector<Zelk::DepartmentSummary> departments;
    // The accounts first (users[0] is user001), then the other people.
    std::vector<Zelk::UserSummary> users;
    std::vector<Zelk::UserDetailInfo> userDetails;
    // Who belongs where: each person's own department (is_default) and the
    // others he also works in.
    std::vector<Zelk::DepartmentMember> memberships;
    std::vector<Zelk::GroupInfo> groups;
    std::map<int, std::vector<Zelk::GroupMember>> groupMembers;
    // Top departments only some users see, with those users.
    std::map<int, std::set<int>> restrictedTops;

    // Users who hold the broadcast right ("zelk_perm_send_broadcast").
    std::set<int> broadcastSenders;
    bool MaySendBroadcast(int userId) const { return broadcastSenders.count(userId) != 0; }
    // The same users hold the SMS right ("zelk_perm_send_sms").
    bool MaySendSms(int userId) const { return broadcastSenders.count(userId) != 0; }
    // The largest file a user may send ("zelk_perm_send_file_max_size"), in
    // MiB; 0 when the corporation sets none.
    int SendFileLimitMB() const;
    // The settings and rights told to one user: userConfig with his own rights.
    Zelk::CorpConfigSeq UserConfigOf(int userId) const;

    // Index into users by login name; -1 when unknown.
    int FindUserByLogin(const std::string& loginName) const;
    // Index into users by id; -1 when unknown.
    int IndexOfUser(int pid) const;
    // Index into departments by id; -1 when unknown.
    int IndexOfDepartment(int did) const;
    // The login name of the n-th user: "user001" ...
    static std::string LoginNameOf(int n);

    // The top of a department's parent chain; 0 when the chain is broken or
    // loops (the walk is bounded by the number of departments).
    int TopOf(int did) const;
    // A department under a restricted top is seen only by that top's users.
    bool MaySee(int userId, int did) const;
    std::vector<int> VisibleTopsOf(int userId) const;
    // The memberships of a department, in the order they were made.
    std::vector<const Zelk::DepartmentMember*> MembersOf(int did) const;

    // Each account's frequent contacts at start: two colleagues of his team.
    std::vector<std::pair<int, Zelk::Contact>> DemoContacts() const;

    // Changes as an administrator makes them; the caller gives the stamp.
    // False for a department whose parent is unknown, a membership of an
    // unknown person or department.
    bool PutDepartment(const Zelk::DepartmentSummary& department);
    bool PutMembership(const Zelk::DepartmentMember& member);

private:
    void BuildDepartments();
    void BuildPeople();
    void BuildGroups();
    void Grow(Size size);
    void AddDepartment(int did, int parent, const std::string& name, int sortWeight, int type = 0, int realId = 0);
    int AddPerson(int pid, const std::string& name, const std::string& login, int did, const std::string& position);
    void AddMembership(int did, int pid, bool own);
    void Reindex();
    void CountMembers(long long stamp);

    std::unordered_map<std::string, int> m_byLogin;
    std::unordered_map<int, int> m_byId;
    std::unordered_map<int, int> m_byDepartment;
    std::unordered_map<int, std::vector<size_t>> m_membersOf;
};

} // namespace ZelkStandIn
