#pragma once

#include <ZelkSlice/ZelkLogin.h>

#include <map>
#include <set>
#include <string>
#include <vector>

namespace ZelkStandIn {

// A small corporation generated the same way on every start, so tests can
// rely on ids and names: a department tree, a few hundred users, groups.
class DemoCorp
{
public:
    static const int kCorpId = 1001;

    explicit DemoCorp(const std::string& routerHost, int routerPort);

    Zelk::CorpInfo corpInfo;
    Zelk::CorpUrlSeq corpUrls;
    Zelk::CorpConfigSeq corpConfig;
    Zelk::CorpConfigSeq userConfig;
    std::vector<Zelk::DepartmentSummary> departments;
    std::vector<Zelk::UserSummary> users;
    std::vector<Zelk::UserDetailInfo> userDetails;
    std::vector<Zelk::GroupInfo> groups;
    std::map<int, std::vector<Zelk::GroupMember>> groupMembers;

    // Users who hold the broadcast right ("zelk_perm_send_broadcast").
    std::set<int> broadcastSenders;
    bool MaySendBroadcast(int userId) const { return broadcastSenders.count(userId) != 0; }
    // The settings and rights told to one user: userConfig with his own rights.
    Zelk::CorpConfigSeq UserConfigOf(int userId) const;

    // Index into users by login name; -1 when unknown.
    int FindUserByLogin(const std::string& loginName) const;
    // The login name of the n-th user: "user001" ...
    static std::string LoginNameOf(int n);
};

} // namespace ZelkStandIn
