#include "DemoCorp.h"

#include <cstdio>

namespace ZelkStandIn {

namespace {

const long long kDataTime = 1700000000; // fixed, so generated data never changes

const char* const kSurnames[] = {"王", "李", "张", "刘", "陈", "杨", "赵", "黄", "周", "吴"};
const char* const kGiven[] = {"伟", "芳", "娜", "敏", "静", "丽", "强", "磊", "军", "洋", "勇", "艳", "杰", "涛", "明"};
const char* const kDivisions[] = {"研发中心", "市场部", "销售部", "财务部", "人力资源部", "行政部"};
const char* const kTeams[] = {"一组", "二组", "三组"};
const int kUserCount = 300;
const int kFirstUserId = 10001;

} // namespace

std::string DemoCorp::LoginNameOf(int n)
{
    char buf[16];
    std::snprintf(buf, sizeof buf, "user%03d", n);
    return buf;
}

DemoCorp::DemoCorp(const std::string& routerHost, int routerPort)
{
    corpInfo.corpID = kCorpId;
    corpInfo.corpCode = "demo";
    corpInfo.corpName = "演示企业";
    corpInfo.authType = 0; // passwords arrive as upper-case MD5 hex
    corpInfo.corpUrlVersion = kDataTime;
    corpInfo.corpConfigVersion = kDataTime;
    corpInfo.lastUpdate = kDataTime;

    Zelk::CorpUrl router;
    router.serverID = 1;
    router.serverType = 0;
    router.priority = 1;
    router.serverProtocol = 2;
    router.instanceName = "Glacier2-SSL";
    router.serverIP = routerHost;
    router.port = routerPort;
    router.lastUpdate = kDataTime;
    corpUrls.push_back(router);

    const char* const configs[][2] = {{"zelk_config_user_lock_time", "10"},
                                      {"zelk_sysconfig_max_group_member", "200"},
                                      // The to-do app as a tab of its own; its address is the app's.
                                      {"zelk_tabs_4_pc",
                                       "{\"modules\":[{\"type\":1,\"moduleCode\":\"todo\",\"moduleAppCode\":\"todo\","
                                       "\"label\":{\"zh_CN\":\"待办\",\"en\":\"To-do\"}}]}"}};
    for (auto& c : configs) {
        Zelk::CorpConfig entry;
        entry.configName = c[0];
        entry.configValue = c[1];
        entry.configState = 0;
        entry.lastUpdate = kDataTime;
        corpConfig.push_back(entry);
    }
    // The member limits the group service enforces, told to the client so
    // that its limit texts say the same.
    const char* const perms[][2] = {{"zelk_perm_sms", "1"},
                                    {"zelk_perm_group_max_size", "200"},
                                    {"zelk_perm_discuss_max_size", "200"}};
    for (auto& p : perms) {
        Zelk::CorpConfig perm;
        perm.configName = p[0];
        perm.configValue = p[1];
        perm.configState = 0;
        perm.lastUpdate = kDataTime;
        userConfig.push_back(perm);
    }

    // The first five accounts (user001 to user005) may send broadcasts.
    for (int n = 1; n <= 5; ++n)
        broadcastSenders.insert(kFirstUserId + n - 1);

    // Department 1 is the corporation itself; divisions 2..7; teams after.
    Zelk::DepartmentSummary root;
    root.did = 1;
    root.name = corpInfo.corpName;
    root.ename = "Demo Corp";
    root.parent_id = 0;
    root.sort_id = 0;
    root.type = 0;
    root.real_id = 1;
    root.child_inherit = 0;
    root.state = 0;
    root.layer_id = "1";
    root.s_last_update = kDataTime;
    root.s_user_num = 0;
    departments.push_back(root);
    std::vector<int> teamIds;
    int nextId = 2;
    for (int d = 0; d < 6; ++d) {
        Zelk::DepartmentSummary div = root;
        div.did = nextId++;
        div.name = kDivisions[d];
        div.ename = "Division " + std::to_string(d + 1);
        div.parent_id = 1;
        div.sort_id = d;
        div.real_id = div.did;
        div.layer_id = "1." + std::to_string(div.did);
        departments.push_back(div);
        for (int t = 0; t < 3; ++t) {
            Zelk::DepartmentSummary team = div;
            team.did = nextId++;
            team.name = std::string(kDivisions[d]) + kTeams[t];
            team.ename = div.ename + " team " + std::to_string(t + 1);
            team.parent_id = div.did;
            team.sort_id = t;
            team.real_id = team.did;
            team.layer_id = div.layer_id + "." + std::to_string(team.did);
            departments.push_back(team);
            teamIds.push_back(team.did);
        }
    }

    for (int n = 1; n <= kUserCount; ++n) {
        Zelk::UserSummary u;
        u.pid = kFirstUserId + n - 1;
        u.name = std::string(kSurnames[n % 10]) + kGiven[(n / 10) % 15] + (n % 3 == 0 ? kGiven[n % 15] : "");
        u.ename = "User " + std::to_string(n);
        u.loginName = LoginNameOf(n);
        u.department_id = teamIds[static_cast<size_t>(n) % teamIds.size()];
        u.user_state = 0;
        // Persons changed after the tree was laid out: a client that has the
        // departments still learns their members.
        u.s_last_update = kDataTime + 100;
        users.push_back(u);

        Zelk::UserDetailInfo d;
        d.pid = u.pid;
        d.full_spell = "user" + std::to_string(n);
        d.short_spell = "u" + std::to_string(n);
        d.email = u.loginName + "@demo.example";
        d.phone = "1380000" + std::to_string(1000 + n);
        d.sex = n % 2;
        d.position = n % 25 == 0 ? "经理" : "工程师";
        d.birthday = 0;
        d.user_level = 0;
        userDetails.push_back(d);
        for (auto& dep : departments)
            if (dep.did == u.department_id)
                ++dep.s_user_num;
    }

    for (int g = 0; g < 8; ++g) {
        Zelk::GroupInfo gi;
        gi.gid = 5001 + g;
        gi.gname = "项目群" + std::to_string(g + 1);
        gi.creater_id = users[static_cast<size_t>(g * 7)].pid;
        gi.create_name = users[static_cast<size_t>(g * 7)].name;
        gi.state = 0;
        gi.type = g < 6 ? 0 : 1;
        gi.user_limit_num = 200;
        gi.session_id = 7001 + g;
        gi.s_last_update = kDataTime;
        groups.push_back(gi);
        auto& members = groupMembers[gi.gid];
        for (int m = 0; m < 10 + g * 5; ++m) {
            const Zelk::UserSummary& u = users[static_cast<size_t>((g * 7 + m * 3) % kUserCount)];
            Zelk::GroupMember gm;
            gm.member_id = u.pid;
            gm.member_name = u.name;
            gm.sex = 2;
            gm.type = 0;
            gm.state = 0;
            gm.role = m == 0 ? 0 : 1;
            gm.s_last_update = kDataTime;
            members.push_back(gm);
        }
    }
}

Zelk::CorpConfigSeq DemoCorp::UserConfigOf(int userId) const
{
    Zelk::CorpConfigSeq out = userConfig;
    Zelk::CorpConfig right;
    right.configName = "zelk_perm_send_broadcast";
    right.configValue = MaySendBroadcast(userId) ? "1" : "0";
    right.configState = 0;
    right.lastUpdate = kDataTime;
    out.push_back(right);
    return out;
}

int DemoCorp::FindUserByLogin(const std::string& loginName) const
{
    for (size_t i = 0; i < users.size(); ++i)
        if (users[i].loginName == loginName)
            return static_cast<int>(i);
    return -1;
}

} // namespace ZelkStandIn
