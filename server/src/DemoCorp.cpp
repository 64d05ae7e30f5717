/*
 * Builds a made-up corporation in memory, answers lookups on it and takes later changes to its
 * departments and memberships. The constructor goes from departments to people to groups, because
 * each stage refers to records of the one before, then pads the result to the wanted size and
 * counts members. Records sit in vectors, and maps lead from ids and logins to positions in them,
 * so the code here appends or overwrites records but never removes or reorders them. A change goes
 * through PutDepartment or PutMembership, which recount the members and stamp what became new for
 * the next pull.
 */
#include "DemoCorp.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <initializer_list>
#include <set>

namespace ZelkStandIn {

namespace {

const long long kDataTime = 1700000000; // fixed, so generated data never changes
// Persons and memberships are stamped after the tree: a client that has the
// departments still learns their members.
const long long kPeopleTime = kDataTime + 100;

// The modulos 10 and 15 in the name formulas are the lengths of this list and the next; change
// them together, or an index may run past the end.
const char* const kSurnames[] = {"王", "李", "张", "刘", "陈", "杨", "赵", "黄", "周", "吴"};
const char* const kGiven[] = {"伟", "芳", "娜", "敏", "静", "丽", "强", "磊", "军", "洋", "勇", "艳", "杰", "涛", "明"};
const char* const kMoreSurnames[] = {"孙", "马", "朱", "胡", "郭", "何", "高", "林", "罗", "郑", "梁", "谢", "宋", "唐"};
const char* const kDivisions[] = {"研发中心", "市场部", "销售部", "财务部", "人力资源部", "行政部"};
const char* const kTeams[] = {"一组", "二组", "三组"};
const char* const kSubTeams[] = {"前端小组", "后端小组", "测试小组"};
// The staff get consecutive ids from here, 1,297 of them with the present sizes, so 20001 to
// 21297.
const int kFirstStaffId = 20001;
// Clear of the fixed department ids, which go up to 44.
const int kFirstSyntheticDepartment = 1000;
const int kLargeDepartmentSize = 2000;
// How many people a department of the demo gets beside its accounts.
const int kEngineersPerSubTeam = 8;
const int kFrontLine = 600;
const int kNightShift = 40;
const int kSecondLine = 520;
const int kQuality = 60;
// A leader (the first of a department, or a manager) sorts before the others.
const int kLeaderWeight = 10;

// The same k gives the same name, so a restart makes the same people. 20001 is divisible by 3 and
// takes surname 1 and, as 20001 / 7 = 2857 and 2857 % 15 = 7, given name 7: 李磊. An even k gets a
// second given name. Names may repeat; ids tell people apart.
std::string StaffName(int k)
{
    const int n = static_cast<int>(sizeof kMoreSurnames / sizeof kMoreSurnames[0]);
    std::string name = std::string(k % 3 == 0 ? kSurnames[k % 10] : kMoreSurnames[k % n]) + kGiven[(k / 7) % 15];
    if (k % 2 == 0)
        name += kGiven[(k / 3) % 15];
    return name;
}

} // namespace

// Padded to three digits: 7 gives user007, while 1000 gives user1000.
std::string DemoCorp::LoginNameOf(int n)
{
    char buf[16];
    std::snprintf(buf, sizeof buf, "user%03d", n);
    return buf;
}

DemoCorp::DemoCorp(const std::string& routerHost, int routerPort, Size size)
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
                                      // Seconds within which a sender may recall a message.
                                      {"zelk_config_message_cancel_expire", "120"},
                                      // The to-do app as a tab of its own; its address is the app's.
                                      {"zelk_tabs_4_pc",
                                       "{\"modules\":[{\"type\":1,\"moduleCode\":\"todo\",\"moduleAppCode\":\"todo\","
                                       "\"label\":{\"zh_CN\":\"待办\",\"en\":\"To-do\"}}]}"},
                                      // Persons by presence, then weight, then name.
                                      {"zelk_perm_person_order", "1"},
                                      // Every switch of a client feature on, so that the
                                      // demo shows all the client can do.
                                      {"zelk_sysconfig_change_pwd", "1"},
                                      {"zelk_config_device_bind_mode", "1"},
                                      {"zelk_config_client_my_device", "1"},
                                      {"zelk_config_show_online", "1"},
                                      {"zelk_config_pc_watermark", "1"}};
    for (auto& c : configs) {
        Zelk::CorpConfig entry;
        entry.configName = c[0];
        entry.configValue = c[1];
        entry.configState = 0;
        entry.lastUpdate = kDataTime;
        corpConfig.push_back(entry);
    }
    // The member limits the group service enforces, told to the client so
    // that its limit texts say the same; everybody may make groups (also
    // from a department of the contact list).
    const char* const perms[][2] = {{"zelk_perm_sms", "1"},
                                    {"zelk_perm_create_group", "1"},
                                    {"zelk_perm_send_sms_total", "50"},
                                    {"zelk_perm_group_max_size", "200"},
                                    {"zelk_perm_discuss_max_size", "200"},
                                    {"zelk_perm_send_file", "1"},
                                    // Megabytes; the file store takes no larger upload.
                                    {"zelk_perm_send_file_max_size", "1024"},
                                    {"zelk_perm_meeting_audio", "1"},
                                    {"zelk_perm_group_add_department", "1"},
                                    {"zelk_perm_update_contact_info", "1"},
                                    {"zelk_perm_update_signature", "1"},
                                    {"zelk_perm_update_photo", "1"}};
    for (auto& p : perms) {
        Zelk::CorpConfig perm;
        perm.configName = p[0];
        perm.configValue = p[1];
        perm.configState = 0;
        perm.lastUpdate = kDataTime;
        // The rights shared by everybody; UserConfigOf appends those that differ by person.
        userConfig.push_back(perm);
    }

    // The first five accounts (user001 to user005) may send broadcasts and
    // SMS and see the board.
    for (int n = 1; n <= 5; ++n)
        broadcastSenders.insert(kFirstUserId + n - 1);

    // The order matters: people are placed in existing departments, groups pick their members from
    // the users, and Grow fills up from the totals reached so far. Counting comes last and with
    // stamp 0, so it leaves the fixed stamps alone.
    BuildDepartments();
    BuildPeople();
    BuildGroups();
    Grow(size);
    CountMembers(0);
}

void DemoCorp::AddDepartment(int did, int parent, const std::string& name, int sortWeight, int type, int realId)
{
    Zelk::DepartmentSummary d;
    d.did = did;
    d.name = name;
    d.ename = "Department " + std::to_string(did);
    d.parent_id = parent;
    d.sort_id = sortWeight;
    d.type = type;
    // A record of type 2 shows another department and names it here; any other refers to itself.
    d.real_id = type == 2 ? realId : did;
    d.child_inherit = 0;
    d.state = 0;
    const int parentIndex = IndexOfDepartment(parent);
    d.layer_id = parentIndex < 0 ? std::to_string(did)
                                 : departments[static_cast<size_t>(parentIndex)].layer_id + "." + std::to_string(did);
    d.s_last_update = kDataTime;
    d.s_user_num = 0;
    // Taken before the append, when the size is still the position the new record will get.
    m_byDepartment[did] = static_cast<int>(departments.size());
    departments.push_back(d);
}

// Department 1 is the corporation; six divisions with three teams each
// (ids 2 to 25); the research teams' groups below them; the customer
// service centre with the large departments; a project group whose people
// come from everywhere, shown again under marketing; the board, seen only by
// the executives.
void DemoCorp::BuildDepartments()
{
    AddDepartment(kRootDepartment, 0, corpInfo.corpName, 0);
    departments.back().ename = "Demo Corp";
    int nextId = 2;
    const int divisions = static_cast<int>(sizeof kDivisions / sizeof kDivisions[0]);
    // Each division takes four ids, itself and three teams: 2 with 3 to 5, 6 with 7 to 9, and so
    // on. Weights fall from 7 to 2, which leaves 1 and 0 for the service centre and the project
    // group.
    for (int d = 0; d < divisions; ++d) {
        const int division = nextId++;
        AddDepartment(division, kRootDepartment, kDivisions[d], divisions + 1 - d);
        for (int t = 0; t < 3; ++t)
            AddDepartment(nextId++, division, std::string(kDivisions[d]) + kTeams[t], 3 - t);
    }
    // Level four: ids 26 to 34, under the research teams 3, 4 and 5.
    for (int team = 3; team <= 5; ++team)
        for (int s = 0; s < 3; ++s)
            AddDepartment(nextId++, team, kSubTeams[s], 3 - s);
    // From here the ids are written out, following on from 34. A change to the number of divisions
    // or teams shifts the counted ids into these and breaks the ranges BuildPeople uses.
    AddDepartment(35, kRootDepartment, "客服中心", 1);
    AddDepartment(36, 35, "呼叫中心", 1);
    AddDepartment(37, 36, "一线坐席", 3);
    AddDepartment(38, 37, "夜班坐席", 1);
    AddDepartment(39, 36, "二线支持", 2);
    AddDepartment(40, 36, "质检组", 1);
    AddDepartment(41, kRootDepartment, "数字化转型项目组", 0);
    // Shows department 41 again under the marketing division 6. It gets no members of its own;
    // CountMembers gives it the count of 41.
    AddDepartment(42, 6, "品牌数字化专项", 0, 2, 41);
    // A parent of 0 makes this a top beside the corporation, so the restriction set below covers
    // it and everything under it.
    AddDepartment(kBoardDepartment, 0, "董事会", 0);
    AddDepartment(44, kBoardDepartment, "董事会办公室", 0);
    for (int n = 1; n <= 5; ++n)
        restrictedTops[kBoardDepartment].insert(kFirstUserId + n - 1);
}

// Appends to users and userDetails together, as one index serves both; a push to only one of them
// would pair people with the wrong details. The new person's own department is did. Returns the
// index.
int DemoCorp::AddPerson(int pid, const std::string& name, const std::string& login, int did,
                        const std::string& position)
{
    Zelk::UserSummary u;
    u.pid = pid;
    u.name = name;
    u.ename = "Person " + std::to_string(pid);
    u.loginName = login;
    u.department_id = did;
    u.user_state = 0;
    u.s_last_update = kPeopleTime;
    Zelk::UserDetailInfo d;
    d.pid = pid;
    d.full_spell = login;
    // First letter and last three characters of the login: e20001 becomes e001.
    d.short_spell = login.substr(0, 1) + login.substr(login.size() > 3 ? login.size() - 3 : 0);
    d.email = login + "@demo.example";
    d.phone = "138" + std::to_string(10000000 + pid);
    d.sex = pid % 2;
    d.position = position;
    d.birthday = 0;
    d.user_level = 0;
    const int index = static_cast<int>(users.size());
    m_byId[pid] = index;
    m_byLogin[login] = index;
    users.push_back(u);
    userDetails.push_back(d);
    // Only after both records and the id map are in place, because AddMembership looks the person
    // up and copies name and position from them.
    AddMembership(did, pid, true);
    return index;
}

// An unknown person is ignored. Duplicates are not looked for, so each pair of person and
// department may be added only once; PutMembership is the one that replaces an existing row.
void DemoCorp::AddMembership(int did, int pid, bool own)
{
    const int index = IndexOfUser(pid);
    if (index < 0)
        return;
    Zelk::DepartmentMember m;
    m.did = did;
    m.member_id = pid;
    m.type = 0;
    m.name = users[static_cast<size_t>(index)].name;
    m.position = userDetails[static_cast<size_t>(index)].position;
    // Whoever is neither 工程师 nor 专员 counts as a leader here, so the board's 董事 and its secretary
    // get the weight too.
    m.sort_id = m.position == "工程师" || m.position == "专员" ? 0 : kLeaderWeight;
    m.state = 0;
    m.is_default = own;
    m.s_last_update = kPeopleTime;
    // Positions are kept instead of pointers, since the vector moves its rows when it grows.
    m_membersOf[did].push_back(memberships.size());
    memberships.push_back(m);
}

void DemoCorp::BuildPeople()
{
    // The accounts, spread over the 18 teams.
    std::vector<int> teamIds;
    // The divisions lie in the same id range and drop out because their parent is the root. That
    // leaves 18 teams, and n % 18 places user001 in the second of them, department 4, and user018
    // in the first, department 3.
    for (const Zelk::DepartmentSummary& d : departments)
        if (d.did >= 3 && d.did <= 25 && d.parent_id != kRootDepartment)
            teamIds.push_back(d.did);
    for (int n = 1; n <= kAccountCount; ++n) {
        const std::string name =
            std::string(kSurnames[n % 10]) + kGiven[(n / 10) % 15] + (n % 3 == 0 ? kGiven[n % 15] : "");
        // Name and position have to be right in this call: the membership row copies them, so a
        // later change to the user would not reach it.
        AddPerson(kFirstUserId + n - 1, name, LoginNameOf(n), teamIds[static_cast<size_t>(n) % teamIds.size()],
                  n % 25 == 0 ? "经理" : "工程师");
        // Replaces what AddPerson derived from the login: user007 gets user7 and u7 here. back()
        // is the account just appended.
        userDetails.back().full_spell = "user" + std::to_string(n);
        userDetails.back().short_spell = "u" + std::to_string(n);
        userDetails.back().phone = "1380000" + std::to_string(1000 + n);
        userDetails.back().sex = n % 2;
        users.back().ename = "User " + std::to_string(n);
    }
    // The other people: engineers in the research groups, the service
    // centre's staff, the board.
    int pid = kFirstStaffId;
    // pid is captured by reference and runs on from call to call: department 26 gets 20001 to
    // 20008, department 27 starts at 20009. Reordering the calls below therefore gives people
    // other ids and names. The first person of each call is the leader.
    auto staff = [&](int did, int count, const char* leader, const char* others) {
        for (int i = 0; i < count; ++i, ++pid)
            AddPerson(pid, StaffName(pid), "e" + std::to_string(pid), did, i == 0 ? leader : others);
    };
    for (int did = 26; did <= 34; ++did)
        staff(did, kEngineersPerSubTeam, "组长", "工程师");
    staff(37, kFrontLine, "主管", "专员");
    staff(38, kNightShift, "组长", "专员");
    staff(39, kSecondLine, "主管", "专员");
    staff(40, kQuality, "组长", "专员");
    staff(kBoardDepartment, 3, "董事长", "董事");
    staff(44, 2, "主任", "秘书");
    // People in several departments: twelve accounts and a few engineers in
    // the project group, two executives on the board.
    for (int n = 1; n <= 12; ++n)
        AddMembership(41, kFirstUserId + n - 1, false);
    // Picks the first person of departments 26, 30 and 34, which are 20001, 20033 and 20065. The
    // formula holds only while these groups are staffed first and with equal sizes.
    for (int did = 26; did <= 34; did += 4)
        AddMembership(41, kFirstStaffId + (did - 26) * kEngineersPerSubTeam, false);
    // Passed as not their own department, so the two executives keep their team as home.
    AddMembership(kBoardDepartment, kFirstUserId, false);
    AddMembership(kBoardDepartment, kFirstUserId + 1, false);
}

void DemoCorp::BuildGroups()
{
    for (int g = 0; g < 8; ++g) {
        Zelk::GroupInfo gi;
        gi.gid = 5001 + g;
        gi.gname = "项目群" + std::to_string(g + 1);
        // The creators are users 0, 7, up to 49, so at least 50 accounts must exist. The first
        // member below lands on the same index and gets role 0.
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
            // Steps by three round the accounts; the groups have 10, 15, up to 45 members. Nobody
            // comes up twice as long as kAccountCount is at least 45 and no multiple of 3.
            const size_t index = static_cast<size_t>((g * 7 + m * 3) % kAccountCount);
            const Zelk::UserSummary& u = users[index];
            Zelk::GroupMember gm;
            gm.member_id = u.pid;
            gm.member_name = u.name;
            gm.sex = userDetails[index].sex;
            gm.type = 0;
            gm.state = 0;
            gm.role = m == 0 ? 0 : 1;
            gm.s_last_update = kDataTime;
            members.push_back(gm);
        }
    }
}

// A larger corporation beside the demo: a division whose departments form a
// tree of ten branches a level, the last of them holding 2,000 people, the
// rest of the people spread over the others.
void DemoCorp::Grow(Size size)
{
    // The wanted sizes are totals that include the demo's own departments and people; when both
    // are reached already, nothing is added.
    const int extraDepartments = size.departments - static_cast<int>(departments.size());
    if (extraDepartments <= 0 && size.people <= static_cast<int>(users.size()))
        return;
    std::vector<int> added;
    // One department is made even if only people are wanted, because they need a place.
    const int wanted = std::max(1, extraDepartments);
    for (int k = 0; k < wanted; ++k) {
        const int did = kFirstSyntheticDepartment + k;
        // Departments 1 to 10 hang under number 0, 11 to 20 under number 1: k = 23 has parent
        // 1002. A parent's number is always lower, so it exists by the time its children are
        // added.
        const int parent = k == 0 ? kRootDepartment : kFirstSyntheticDepartment + (k - 1) / 10;
        AddDepartment(did, parent, k == 0 ? "集团事业群" : "事业部" + std::to_string(k), wanted - k);
        added.push_back(did);
    }
    // Starts at 120001, well above the staff's ids.
    int pid = kFirstStaffId + 100000;
    int remaining = size.people - static_cast<int>(users.size());
    // The last one has no children, so its people are all its own.
    const int large = added.back();
    for (int i = 0; i < kLargeDepartmentSize && remaining > 0; ++i, --remaining, ++pid)
        AddPerson(pid, StaffName(pid), "e" + std::to_string(pid), large, i == 0 ? "主管" : "专员");
    // The large department is left out of the round, unless it is the only one added; then it
    // takes the rest as well.
    const size_t others = added.size() > 1 ? added.size() - 1 : 1;
    for (size_t i = 0; remaining > 0; ++i, --remaining, ++pid)
        AddPerson(pid, StaffName(pid), "e" + std::to_string(pid), added[i % others], "专员");
}

// A department counts the people in it and in every department below it,
// each person once however many of those departments he belongs to. An
// entry that shows another department again counts that one's people. A
// record whose count changes is new as of the given stamp, so the next pull
// carries it.
void DemoCorp::CountMembers(long long stamp)
{
    // Sets, so that a person is counted once per department: 20001 belongs to 26 and to 41, and
    // both lead up to department 1.
    std::unordered_map<int, std::set<int>> people;
    for (const Zelk::DepartmentSummary& d : departments) {
        if (d.state != 0 || d.type == 2)
            continue;
        std::vector<int> here;
        for (const Zelk::DepartmentMember* m : MembersOf(d.did))
            if (m->state == 0)
                here.push_back(m->member_id);
        if (here.empty())
            continue;
        // The walk up is bounded: a changed parent chain may loop.
        int did = d.did;
        for (size_t steps = 0; did != 0 && steps <= departments.size(); ++steps) {
            // A removed department ends the walk, so the people below it no longer count for the
            // departments above it.
            const int index = IndexOfDepartment(did);
            if (index < 0 || departments[static_cast<size_t>(index)].state != 0)
                break;
            people[did].insert(here.begin(), here.end());
            did = departments[static_cast<size_t>(index)].parent_id;
        }
    }
    for (Zelk::DepartmentSummary& d : departments) {
        const auto it = people.find(d.type == 2 ? d.real_id : d.did);
        const int count = it == people.end() ? 0 : static_cast<int>(it->second.size());
        // Stamp 0, used while building, updates counts without marking records as new. Otherwise
        // the later stamp wins, so a record's time never goes back.
        if (count != d.s_user_num && stamp != 0)
            d.s_last_update = std::max(d.s_last_update, static_cast<decltype(d.s_last_update)>(stamp));
        d.s_user_num = count;
    }
}

// The first active entry wins, with the user list before the corporation's. 0 means that there is
// no such entry, or that its value is not a number.
int DemoCorp::SendFileLimitMB() const
{
    for (const Zelk::CorpConfigSeq* list : {&userConfig, &corpConfig})
        for (const Zelk::CorpConfig& c : *list)
            if (c.configName == "zelk_perm_send_file_max_size" && c.configState == 0)
                return std::atoi(c.configValue.c_str());
    return 0;
}

// Works on a copy, so the shared list stays free of personal rights.
Zelk::CorpConfigSeq DemoCorp::UserConfigOf(int userId) const
{
    Zelk::CorpConfigSeq out = userConfig;
    Zelk::CorpConfig right;
    right.configName = "zelk_perm_send_broadcast";
    right.configValue = MaySendBroadcast(userId) ? "1" : "0";
    right.configState = 0;
    right.lastUpdate = kDataTime;
    out.push_back(right);
    // The same record is used again; its state and stamp carry over from the first right.
    right.configName = "zelk_perm_send_sms";
    right.configValue = MaySendSms(userId) ? "1" : "0";
    out.push_back(right);
    return out;
}

std::vector<std::pair<int, Zelk::Contact>> DemoCorp::DemoContacts() const
{
    // The next two accounts of the same team, round its list.
    std::map<int, std::vector<int>> teams;
    // Relies on the accounts being the first users, as BuildPeople adds them before anybody else.
    for (int n = 0; n < kAccountCount; ++n)
        teams[users[static_cast<size_t>(n)].department_id].push_back(users[static_cast<size_t>(n)].pid);
    std::vector<std::pair<int, Zelk::Contact>> out;
    for (const auto& team : teams) {
        const std::vector<int>& ids = team.second;
        for (size_t i = 0; i < ids.size(); ++i)
            for (size_t step : {1, 2}) {
                // Keeps people from becoming their own contact: in a team of two, step 2 would
                // lead back to the same person. A team of one gets no contacts.
                if (ids.size() <= step)
                    continue;
                Zelk::Contact c;
                // Wraps at the end of the list: in a team of three, the last gets the first and
                // the second.
                c.contact_id = ids[(i + step) % ids.size()];
                c.type = 0;
                c.state = 0;
                c.s_last_update = kDataTime;
                out.emplace_back(ids[i], c);
            }
    }
    return out;
}

// Gives the position in users, not the person's id, or -1 for an unknown login. The match is
// exact, including upper and lower case.
int DemoCorp::FindUserByLogin(const std::string& loginName) const
{
    auto it = m_byLogin.find(loginName);
    return it == m_byLogin.end() ? -1 : it->second;
}

int DemoCorp::IndexOfUser(int pid) const
{
    auto it = m_byId.find(pid);
    return it == m_byId.end() ? -1 : it->second;
}

int DemoCorp::IndexOfDepartment(int did) const
{
    auto it = m_byDepartment.find(did);
    return it == m_byDepartment.end() ? -1 : it->second;
}

// Follows the parents up to the one without a parent: 38 goes over 37, 36 and 35 to 1. The answer
// 0 stands for an unknown department, a missing parent or a loop, and MaySee refuses all three.
int DemoCorp::TopOf(int did) const
{
    int id = did;
    for (size_t steps = 0; steps <= departments.size(); ++steps) {
        const int index = IndexOfDepartment(id);
        if (index < 0)
            return 0;
        const int parent = departments[static_cast<size_t>(index)].parent_id;
        if (parent == 0)
            return id;
        id = parent;
    }
    return 0; // the chain loops
}

// A top without an entry in restrictedTops is open to everybody. Department 44 leads to the board,
// so only the people entered there see it.
bool DemoCorp::MaySee(int userId, int did) const
{
    const int top = TopOf(did);
    if (top == 0)
        return false;
    auto restricted = restrictedTops.find(top);
    return restricted == restrictedTops.end() || restricted->second.count(userId) != 0;
}

std::vector<int> DemoCorp::VisibleTopsOf(int userId) const
{
    std::vector<int> tops;
    for (const Zelk::DepartmentSummary& d : departments)
        if (d.parent_id == 0 && d.state == 0 && MaySee(userId, d.did))
            tops.push_back(d.did);
    std::sort(tops.begin(), tops.end());
    return tops;
}

// Rows with a state other than 0 are included; callers have to filter them, as CountMembers does.
// The pointers lead into memberships and last only until a row is appended. An unknown department
// gives an empty list.
std::vector<const Zelk::DepartmentMember*> DemoCorp::MembersOf(int did) const
{
    std::vector<const Zelk::DepartmentMember*> out;
    auto it = m_membersOf.find(did);
    if (it != m_membersOf.end())
        for (size_t index : it->second)
            out.push_back(&memberships[index]);
    return out;
}

// Refuses a record whose parent, or for type 2 whose shown department, is unknown, and changes
// nothing then. Parent 0 is accepted and makes a top. A parent chain that loops is not refused,
// which is why the walks over parents are bounded.
bool DemoCorp::PutDepartment(const Zelk::DepartmentSummary& department)
{
    if (department.parent_id != 0 && IndexOfDepartment(department.parent_id) < 0)
        return false;
    if (department.type == 2 && IndexOfDepartment(department.real_id) < 0)
        return false;
    const int index = IndexOfDepartment(department.did);
    if (index < 0) {
        AddDepartment(department.did, department.parent_id, department.name, department.sort_id, department.type,
                      department.real_id);
        Zelk::DepartmentSummary& added = departments.back();
        // AddDepartment sets state 0 and the fixed stamp, so both are replaced before the count,
        // which skips departments with another state.
        added.state = department.state;
        added.s_last_update = department.s_last_update;
        CountMembers(department.s_last_update);
        return true;
    }
    Zelk::DepartmentSummary& d = departments[static_cast<size_t>(index)];
    // The old count is kept over the incoming one, so that CountMembers compares with what was
    // last stored and stamps the record by a real change.
    const int count = d.s_user_num;
    const std::string ename = d.ename;
    d = department;
    d.s_user_num = count;
    if (d.ename.empty())
        d.ename = ename;
    d.real_id = d.type == 2 ? department.real_id : d.did;
    // The record stays at its position, so the id map remains valid; only the layers need
    // renewing, also those of the departments below.
    Reindex();
    CountMembers(department.s_last_update);
    return true;
}

// Keeps one row per person and department: an existing row is overwritten in place, a new one
// appended. Returns false, with nothing changed, when either side is unknown.
bool DemoCorp::PutMembership(const Zelk::DepartmentMember& member)
{
    const int person = IndexOfUser(member.member_id);
    const int department = IndexOfDepartment(member.did);
    if (person < 0 || department < 0)
        return false;
    Zelk::DepartmentMember* row = nullptr;
    for (size_t index : m_membersOf[member.did])
        if (memberships[index].member_id == member.member_id)
            row = &memberships[index];
    if (!row) {
        m_membersOf[member.did].push_back(memberships.size());
        memberships.push_back(member);
        row = &memberships.back();
    } else {
        *row = member;
    }
    Zelk::UserSummary& user = users[static_cast<size_t>(person)];
    row->name = member.name.empty() ? user.name : member.name;
    // Only an active default membership moves the person's home department; ending one leaves
    // department_id as it was.
    if (member.is_default && member.state == 0)
        user.department_id = member.did;
    // The person's record is stamped even when only the membership changed; max keeps an older
    // stamp from setting it back.
    user.s_last_update = std::max(user.s_last_update, member.s_last_update);
    // The department's members changed: its record is new too.
    Zelk::DepartmentSummary& d = departments[static_cast<size_t>(department)];
    d.s_last_update = std::max(d.s_last_update, member.s_last_update);
    // Departments further up are stamped here only if their count changes.
    CountMembers(member.s_last_update);
    return true;
}

// Layers follow the parents after a department moved.
void DemoCorp::Reindex()
{
    // Every layer is rebuilt from the parent ids, without using other layers, so the order of the
    // departments does not matter. If 36 moves from 35 to 2, department 38 goes from
    // "1.35.36.37.38" to "1.2.36.37.38".
    for (Zelk::DepartmentSummary& d : departments) {
        std::string layer = std::to_string(d.did);
        int id = d.parent_id;
        // Ends at a top or an unknown parent; the bound on the steps ends it when the parents
        // loop.
        for (size_t steps = 0; id != 0 && steps <= departments.size(); ++steps) {
            const int index = IndexOfDepartment(id);
            if (index < 0)
                break;
            layer = std::to_string(id) + "." + layer;
            id = departments[static_cast<size_t>(index)].parent_id;
        }
        d.layer_id = layer;
    }
}

} // namespace ZelkStandIn
