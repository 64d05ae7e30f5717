// The management operations of the group service. Only a group's owner or
// managers change it (only the owner dissolves it, hands it on or names
// managers; managers remove members but not each other; every member of a
// discussion renames it and adds members), only its
// members read it, and every change reaches the members' devices as an event
// message of the group's session (and the devices of those it took out).
#include "GroupMessageI.h"

#include "GroupRouting.h"
#include "MessageCommon.h"
#include "MessageLimits.h"
#include "ServiceCommon.h"

#include <json/json.h>

#include <algorithm>
#include <cstdlib>
#include <map>
#include <set>

namespace ZelkStandIn {

namespace {

const int kEventContentType = 6;
const int kOwnerRole = 0;
const int kMemberRole = 1;
const int kManagerRole = 2;
const int kPersonMemberType = 0;
const int kDepartmentMemberType = 1; // a department: its persons join, each as a person
const int kDefaultMemberLimit = 200;

std::string Text(const Json::Value& value)
{
    Json::StreamWriterBuilder builder;
    builder["indentation"] = "";
    builder["emitUTF8"] = true;
    return Json::writeString(builder, value);
}

Json::Value MemberList(const std::vector<Zelk::GroupMember>& members)
{
    Json::Value list(Json::arrayValue);
    for (const Zelk::GroupMember& m : members) {
        Json::Value entry;
        entry["id"] = m.member_id;
        entry["type"] = m.type;
        entry["name"] = m.member_name;
        list.append(entry);
    }
    return list;
}

// Stores and pushes one event of the group, sent by the actor. Every device
// hears it, the acting one too: the event is the session's record of the
// change, and no answer carries it.
void Announce(const StandInStatePtr& state, const Zelk::GroupInfo& group, const Zelk::UserSummary& actor,
              int deviceRegId, const char* event, const Json::Value& data,
              const std::vector<int>& alsoTo = std::vector<int>())
{
    const int noDeviceExcepted = 0;
    Json::Value root;
    root["event"] = event;
    root["data"] = data;
    const std::string content = Text(root);
    Zelk::SessionMessage msg;
    msg.msgType = 0;
    msg.contentType = kEventContentType;
    msg.content.assign(content.begin(), content.end());
    msg.sessionType = SessionTypeOfGroup(group);
    msg.sessionID = group.session_id;
    msg.receiver = group.gid;
    msg.sendTime = 0;
    msg.coloration = 0;
    StampSender(actor, deviceRegId, msg);
    DeliverToGroup(state, group, noDeviceExcepted, msg, alsoTo);
}

bool FindMember(const StandInStatePtr& state, int gid, int userId, Zelk::GroupMember& out)
{
    for (const Zelk::GroupMember& m : state->groups.Members(gid)) {
        if (m.member_id == userId) {
            out = m;
            return true;
        }
    }
    return false;
}

bool IsManager(const StandInStatePtr& state, int gid, int userId)
{
    Zelk::GroupMember m;
    return FindMember(state, gid, userId, m) && (m.role == kOwnerRole || m.role == kManagerRole);
}

bool IsOwner(const StandInStatePtr& state, int gid, int userId)
{
    Zelk::GroupMember m;
    return FindMember(state, gid, userId, m) && m.role == kOwnerRole;
}

// The directory's sex of a person (0 man, 1 woman); the user card and the
// group's person list read the same. Under the connection lock, outside a
// transaction.
int DirectorySex(StandInState& state, int userId, int otherwise)
{
    const int index = state.corp.IndexOfUser(userId);
    return index < 0 || static_cast<size_t>(index) >= state.corp.userDetails.size()
               ? otherwise
               : state.corp.userDetails[static_cast<size_t>(index)].sex;
}

// A member row made from the directory, not from what the client sent: a
// person, also when he joins with a department he belongs to.
bool MemberFromDirectory(const StandInStatePtr& state, int userId, int role, long long stamp, Zelk::GroupMember& out)
{
    Zelk::UserSummary user;
    if (!FindUser(*state, userId, user))
        return false;
    out = Zelk::GroupMember();
    out.member_id = user.pid;
    out.member_name = user.name;
    {
        std::lock_guard<std::mutex> lock(state->mutex);
        out.sex = DirectorySex(*state, user.pid, out.sex);
    }
    out.type = kPersonMemberType;
    out.state = 0;
    out.role = role;
    out.s_last_update = stamp;
    return true;
}

// The present persons of a department the caller may see (of a department
// that stands for another: that one's, as it has none of its own); false
// when he may not see it or it is unknown.
bool PersonsOfDepartment(const StandInStatePtr& state, int callerId, int did, std::vector<int>& ids)
{
    std::lock_guard<std::mutex> lock(state->mutex);
    const int index = state->corp.IndexOfDepartment(did);
    if (index >= 0 && state->corp.departments[static_cast<size_t>(index)].type == 2)
        did = state->corp.departments[static_cast<size_t>(index)].real_id;
    if (state->corp.IndexOfDepartment(did) < 0 || !state->corp.MaySee(callerId, did))
        return false;
    for (const Zelk::DepartmentMember* m : state->corp.MembersOf(did))
        if (m->type == 0 && m->state == 0)
            ids.push_back(m->member_id);
    return true;
}

// The members a request asks for, each once, as the directory knows them
// (looked up before the change's transaction opens); false when an id is not
// in the directory. A member of the department type is a department the
// caller may see (or, when no department has its id, a person): its present
// persons join, each as a person. The stamp is filled in later.
bool AskedMembers(const StandInStatePtr& state, int callerId, const Zelk::GroupMemberSeq& asked, std::set<int> seen,
                  std::vector<Zelk::GroupMember>& out)
{
    for (const Zelk::GroupMember& a : asked) {
        std::vector<int> persons;
        if (a.type != kDepartmentMemberType || !PersonsOfDepartment(state, callerId, a.member_id, persons))
            persons.assign(1, a.member_id);
        for (int id : persons) {
            if (!seen.insert(id).second)
                continue;
            Zelk::GroupMember m;
            if (!MemberFromDirectory(state, id, kMemberRole, 0, m))
                return false;
            out.push_back(m);
        }
    }
    return true;
}

// Who may make a change besides the owner and managers.
enum class Changers { kManagers, kDiscussionMembersToo };

// The group as it stands, if the caller may change it: 0, or the refusal.
// Every member of a discussion renames it and adds members.
int CheckManager(const StandInStatePtr& state, int gid, int userId, Zelk::GroupInfo& group,
                 Changers changers = Changers::kManagers)
{
    if (!state->groups.Find(gid, group) || group.state == kGroupDissolved)
        return kNoSuchSession;
    if (!state->groups.IsMember(gid, userId))
        return kNotMember;
    if (changers == Changers::kDiscussionMembersToo && group.type == 1)
        return 0;
    return IsManager(state, gid, userId) ? 0 : kNoGroupRight;
}

// The texts of a group as a client sets them: 0, kTooLarge past the limits,
// kBadRequest when not UTF-8. Lengths first, so a huge text costs nothing.
int CheckGroupTexts(const Zelk::GroupInfo& g)
{
    const size_t maxUtf8Bytes = 4; // bytes of the longest character
    if (g.gname.size() > kMaxGroupNameChars * maxUtf8Bytes || g.bulletin.size() > kMaxGroupTextChars * maxUtf8Bytes ||
        g.desc.size() > kMaxGroupTextChars * maxUtf8Bytes || g.config.size() > kMaxGroupConfigBytes)
        return kTooLarge;
    if (!IsUtf8(g.gname) || !IsUtf8(g.bulletin) || !IsUtf8(g.desc) || !IsUtf8(g.config))
        return kBadRequest;
    if (Utf8Length(g.gname) > kMaxGroupNameChars || Utf8Length(g.bulletin) > kMaxGroupTextChars ||
        Utf8Length(g.desc) > kMaxGroupTextChars)
        return kTooLarge;
    return 0;
}

// 0 when every one of these users may belong to one more group, else
// kTooLarge: a user's groups are capped so that his group list stays bounded.
int CheckGroupCap(const StandInStatePtr& state, const std::vector<int>& userIds)
{
    for (int id : userIds)
        if (state->groups.CountGroupsOf(id) >= state->maxGroupsPerUser)
            return kTooLarge;
    return 0;
}

void Touch(const StandInStatePtr& state, Zelk::GroupInfo& group, long long stamp)
{
    group.s_last_update = stamp;
    state->groups.Put(group);
}

// The signed-in user a group request comes from: his ticket, device and
// session, and his directory record.
template <class Request>
bool SignedInCaller(const StandInStatePtr& state, const Request& req, const Ice::Current& current,
                    Zelk::UserSummary& me)
{
    return state->TicketValid(req.userId, req.deviceRegId, req.loginTicket, current) &&
           FindUser(*state, req.userId, me);
}

// Opens a change of a group by one of its managers: records and waits, and
// checks the signed-in caller and his send rate (the change is an event
// message of the group, stored and pushed to every member's devices like
// any other). 0, or the refusal. The change itself then runs in one
// transaction, which starts with CheckManager.
template <class Request>
int OpenManagerChange(const StandInStatePtr& state, const char* operation, const std::string& detail,
                      const Request& req, const Ice::Current& current, Zelk::UserSummary& me)
{
    state->Record(operation, current.ctx, detail);
    state->WaitWhileHeld();
    if (!SignedInCaller(state, req, current, me))
        return kLoginRefused;
    return CheckSendRate(*state, me.pid);
}

// A request to read a group: 0 when ticket, device and session are the
// caller's and he is a member, else the refusal.
template <class Request>
int ReaderCheck(const StandInStatePtr& state, const Request& req, const Ice::Current& current)
{
    if (!state->TicketValid(req.userId, req.deviceRegId, req.loginTicket, current))
        return kLoginRefused;
    return state->groups.IsMember(req.gid, req.userId) ? 0 : kNotMember;
}

// The member limit of a new group or discussion: the corporation's setting.
int MemberLimit(const StandInStatePtr& state, int type)
{
    const char* key = type == 1 ? "zelk_perm_discuss_max_size" : "zelk_perm_group_max_size";
    std::lock_guard<std::mutex> lock(state->mutex);
    for (const Zelk::CorpConfig& c : state->corp.userConfig)
        if (c.configName == key)
            return std::max(1, std::atoi(c.configValue.c_str()));
    return kDefaultMemberLimit;
}

// About the size a group record takes in an answer.
size_t AnswerSize(const Zelk::GroupInfo& g)
{
    return 64 + g.gname.size() + g.gname2.size() + g.gname3.size() + g.create_name.size() + g.create_name2.size() +
           g.create_name3.size() + g.bulletin.size() + g.desc.size() + g.config.size();
}

// About the size a member row takes in an answer.
size_t AnswerSize(const Zelk::GroupMember& m)
{
    return 48 + m.member_name.size() + m.member_name2.size() + m.member_name3.size() + m.icon.size();
}

// Keeps the oldest changes of rows within limit bytes of answer (at least
// the oldest change, whatever its size) in their order. The client asks for
// the rest from the newest stamp it got, so whole stamps are kept: the rows
// of one stamp are those of one change.
template <class Row>
void KeepOldestChangesWithin(std::vector<Row>& rows, size_t limit)
{
    std::map<long long, size_t> bytesOfStamp;
    for (const Row& row : rows)
        bytesOfStamp[row.s_last_update] += AnswerSize(row);
    long long through = 0;
    size_t bytes = 0;
    for (const auto& stamp : bytesOfStamp) {
        if (bytes != 0 && bytes + stamp.second > limit)
            break;
        bytes += stamp.second;
        through = stamp.first;
    }
    rows.erase(std::remove_if(rows.begin(), rows.end(), [through](const Row& row) { return row.s_last_update > through; }),
               rows.end());
}

std::string JoinIds(const std::vector<int>& ids)
{
    std::string out;
    for (int id : ids)
        out += (out.empty() ? "" : ",") + std::to_string(id);
    return out;
}

std::string Describe(int userId, int gid, size_t count = 0)
{
    return "userId=" + std::to_string(userId) + " gid=" + std::to_string(gid) +
           (count ? " count=" + std::to_string(count) : std::string());
}

// A create request as it was asked: kind, limit, the members in their
// order ("id:role:type") and the name, last as it may hold spaces.
std::string DescribeCreate(const Zelk::CreateGroupRequest& req)
{
    std::string members;
    for (const Zelk::GroupMember& m : req.members)
        members += (members.empty() ? "" : ",") + std::to_string(m.member_id) + ":" + std::to_string(m.role) + ":" +
                   std::to_string(m.type);
    return Describe(req.userId, 0, req.members.size()) + " type=" + std::to_string(req.group.type) +
           " limit=" + std::to_string(req.group.user_limit_num) + " members=" + members + " name=" + req.group.gname;
}

} // namespace

Zelk::CreateGroupResponse GroupMessageI::createGroup(const Zelk::CreateGroupRequest& req, const Ice::Current& current)
{
    m_state->Record("GroupMessage.createGroup", current.ctx, DescribeCreate(req));
    m_state->WaitWhileHeld();
    Zelk::CreateGroupResponse resp;
    resp.gid = resp.sessionID = resp.userLimitNum = 0;
    resp.lastUpdate = 0;
    Zelk::UserSummary me;
    if (!SignedInCaller(m_state, req, current, me)) {
        resp.retCode = kLoginRefused;
        return resp;
    }
    if (req.group.type != 0 && req.group.type != 1) {
        resp.retCode = kBadRequest;
        return resp;
    }
    if ((resp.retCode = CheckGroupTexts(req.group)) != 0)
        return resp;
    // The creator owns it; everybody else asked for joins once.
    std::vector<Zelk::GroupMember> members(1);
    MemberFromDirectory(m_state, req.userId, kOwnerRole, 0, members[0]);
    if (req.members.size() > kUserIdsMax ||
        !AskedMembers(m_state, req.userId, req.members, std::set<int>{req.userId}, members)) {
        resp.retCode = req.members.size() > kUserIdsMax ? kTooLarge : kNoSuchSession;
        return resp;
    }
    const int limit = MemberLimit(m_state, req.group.type);
    if (members.size() > static_cast<size_t>(limit)) {
        resp.retCode = kTooManyMembers;
        return resp;
    }
    std::vector<int> memberIds;
    for (const Zelk::GroupMember& m : members)
        memberIds.push_back(m.member_id);
    // Its CreateGroup event is a message to every member.
    if ((resp.retCode = CheckSendRate(*m_state, me.pid)) != 0)
        return resp;

    Database::Transaction tx(m_state->db);
    if ((resp.retCode = CheckGroupCap(m_state, memberIds)) != 0)
        return resp;
    const long long stamp = m_state->roster.NextStamp();
    Zelk::GroupInfo group;
    group.gid = m_state->groups.NewGroupId();
    group.session_id = m_state->messages.ReserveSessionId();
    group.gname = req.group.gname;
    group.creater_id = me.pid;
    group.create_name = me.name;
    group.state = 0;
    group.type = req.group.type;
    group.bulletin = req.group.bulletin;
    group.desc = req.group.desc;
    group.user_limit_num = limit;
    group.config = req.group.config;
    group.s_last_update = stamp;
    m_state->groups.Put(group);
    for (Zelk::GroupMember& m : members) {
        m.s_last_update = stamp;
        m_state->groups.AddMember(group.gid, m);
    }

    Json::Value data;
    data["count"] = static_cast<int>(members.size());
    data["members"] = MemberList(members);
    Announce(m_state, group, me, req.deviceRegId, "CreateGroup", data);
    tx.Commit();
    resp.retCode = 0;
    resp.gid = group.gid;
    resp.sessionID = group.session_id;
    resp.userLimitNum = group.user_limit_num;
    resp.lastUpdate = stamp;
    return resp;
}

Zelk::ModifyGroupInfoResponse GroupMessageI::modifyGroupInfo(const Zelk::ModifyGroupInfoRequest& req,
                                                             const Ice::Current& current)
{
    Zelk::ModifyGroupInfoResponse resp;
    Zelk::UserSummary me;
    Zelk::GroupInfo group;
    if ((resp.retCode = OpenManagerChange(m_state, "GroupMessage.modifyGroupInfo", Describe(req.userId, req.group.gid),
                                          req, current, me)) != 0)
        return resp;
    Database::Transaction tx(m_state->db);
    resp.retCode = CheckManager(m_state, req.group.gid, req.userId, group, Changers::kDiscussionMembersToo);
    if (resp.retCode != 0 || (resp.retCode = CheckGroupTexts(req.group)) != 0)
        return resp;
    const long long stamp = m_state->roster.NextStamp();
    const Zelk::GroupInfo before = group;

    // The creator is the server's to keep: a group is handed on through
    // setGroupManager, never by a record sent back with another creator.
    group.gname = req.group.gname;
    group.bulletin = req.group.bulletin;
    group.desc = req.group.desc;
    group.config = req.group.config;
    Touch(m_state, group, stamp);
    if (group.gname != before.gname)
        Announce(m_state, group, me, req.deviceRegId, "ModifyGroupName", Json::Value(group.gname));
    if (group.desc != before.desc)
        Announce(m_state, group, me, req.deviceRegId, "ModifyGroupDesc", Json::Value(group.desc));
    if (group.bulletin != before.bulletin)
        Announce(m_state, group, me, req.deviceRegId, "ModifyGroupBulletin", Json::Value(group.bulletin));
    tx.Commit();
    resp.retCode = 0;
    return resp;
}

Zelk::AddGroupMemberResponse GroupMessageI::addGroupMember(const Zelk::AddGroupMemberRequest& req,
                                                           const Ice::Current& current)
{
    Zelk::AddGroupMemberResponse resp;
    resp.lastUpdate = 0;
    Zelk::UserSummary me;
    Zelk::GroupInfo group;
    if ((resp.retCode = OpenManagerChange(m_state, "GroupMessage.addGroupMember",
                                          Describe(req.userId, req.gid, req.members.size()), req, current, me)) != 0)
        return resp;
    std::vector<Zelk::GroupMember> asked;
    const bool known = req.members.size() <= kUserIdsMax && AskedMembers(m_state, req.userId, req.members, {}, asked);
    Database::Transaction tx(m_state->db);
    if ((resp.retCode = CheckManager(m_state, req.gid, req.userId, group, Changers::kDiscussionMembersToo)) != 0)
        return resp;
    if (!known) {
        resp.retCode = req.members.size() > kUserIdsMax ? kTooLarge : kNoSuchSession;
        return resp;
    }
    const long long stamp = m_state->roster.NextStamp();
    std::vector<Zelk::GroupMember> added;
    std::vector<int> addedIds;
    for (Zelk::GroupMember m : asked) {
        if (m_state->groups.IsMember(req.gid, m.member_id))
            continue;
        m.s_last_update = stamp;
        added.push_back(m);
        addedIds.push_back(m.member_id);
    }
    const size_t limit = group.user_limit_num > 0 ? static_cast<size_t>(group.user_limit_num) : kDefaultMemberLimit;
    if (m_state->groups.MemberIds(req.gid).size() + added.size() > limit) {
        resp.retCode = kTooManyMembers;
        return resp;
    }
    if ((resp.retCode = CheckGroupCap(m_state, addedIds)) != 0)
        return resp;
    for (const Zelk::GroupMember& m : added) {
        m_state->groups.AddMember(req.gid, m);
        m_state->roster.ForgetLeft(req.gid, m.member_id);
    }
    Touch(m_state, group, stamp);
    if (!added.empty()) {
        Json::Value data;
        data["members"] = MemberList(added);
        Announce(m_state, group, me, req.deviceRegId, "AddMember", data);
    }
    tx.Commit();
    resp.retCode = 0;
    resp.lastUpdate = stamp;
    return resp;
}

Zelk::DeleteGroupMemberResponse GroupMessageI::deleteGroupMember(const Zelk::DeleteGroupMemberRequest& req,
                                                                 const Ice::Current& current)
{
    Zelk::DeleteGroupMemberResponse resp;
    resp.lastUpdate = 0;
    Zelk::UserSummary me;
    Zelk::GroupInfo group;
    if ((resp.retCode = OpenManagerChange(m_state, "GroupMessage.deleteGroupMember",
                                          Describe(req.userId, req.gid, req.members.size()), req, current, me)) != 0)
        return resp;
    Database::Transaction tx(m_state->db);
    if ((resp.retCode = CheckManager(m_state, req.gid, req.userId, group)) != 0)
        return resp;
    const long long stamp = m_state->roster.NextStamp();
    // The members are read once: the request may name as many ids as the
    // router takes, each one, or one many times. Each member goes once.
    std::map<int, Zelk::GroupMember> members;
    for (const Zelk::GroupMember& m : m_state->groups.Members(req.gid))
        members[m.member_id] = m;
    const bool byOwner = members.count(req.userId) != 0 && members[req.userId].role == kOwnerRole;
    std::vector<Zelk::GroupMember> removed;
    for (const Zelk::GroupMember& asked : req.members) {
        auto found = members.find(asked.member_id);
        if (found == members.end())
            continue;
        const Zelk::GroupMember m = found->second;
        // Nobody removes the owner; managers do not remove each other.
        if (m.role == kOwnerRole || (m.role == kManagerRole && !byOwner)) {
            resp.retCode = kNoGroupRight;
            return resp;
        }
        removed.push_back(m);
        members.erase(found);
    }
    std::vector<int> gone;
    for (Zelk::GroupMember m : removed) {
        m_state->groups.RemoveMember(req.gid, m.member_id);
        m.state = 1;
        m.s_last_update = stamp;
        m_state->roster.RecordLeft(req.gid, m);
        gone.push_back(m.member_id);
    }
    Touch(m_state, group, stamp);
    if (!removed.empty()) {
        Json::Value data;
        data["members"] = MemberList(removed);
        Announce(m_state, group, me, req.deviceRegId, "DelMember", data, gone);
    }
    tx.Commit();
    resp.retCode = 0;
    resp.lastUpdate = stamp;
    return resp;
}

Zelk::SetGroupManagerResponse GroupMessageI::setGroupManager(const Zelk::SetGroupManagerRequest& req,
                                                             const Ice::Current& current)
{
    Zelk::SetGroupManagerResponse resp;
    Zelk::UserSummary me;
    Zelk::GroupInfo group;
    if ((resp.retCode = OpenManagerChange(m_state, "GroupMessage.setGroupManager",
                                          Describe(req.userId, req.gid, req.memberIds.size()) + " memberIds=" +
                                              JoinIds(req.memberIds),
                                          req, current, me)) != 0)
        return resp;
    // The group has one administrator, its owner: the request names the one
    // member who takes it over.
    if (req.memberIds.size() != 1) {
        resp.retCode = kBadRequest;
        return resp;
    }
    Database::Transaction tx(m_state->db);
    if ((resp.retCode = CheckManager(m_state, req.gid, req.userId, group)) != 0)
        return resp;
    Zelk::GroupMember owner;
    Zelk::GroupMember heir;
    if (!FindMember(m_state, req.gid, req.userId, owner) || owner.role != kOwnerRole) {
        resp.retCode = kNoGroupRight;
        return resp;
    }
    if (!FindMember(m_state, req.gid, req.memberIds[0], heir)) {
        resp.retCode = kNotMember;
        return resp;
    }
    resp.retCode = 0;
    if (heir.member_id == owner.member_id)
        return resp;
    const long long stamp = m_state->roster.NextStamp();
    owner.role = kMemberRole;
    owner.s_last_update = stamp;
    heir.role = kOwnerRole;
    heir.s_last_update = stamp;
    m_state->groups.AddMember(group.gid, owner);
    m_state->groups.AddMember(group.gid, heir);
    group.creater_id = heir.member_id;
    group.create_name = heir.member_name;
    Touch(m_state, group, stamp);
    Json::Value data;
    data["id"] = heir.member_id;
    data["name"] = heir.member_name;
    Announce(m_state, group, me, req.deviceRegId, "AdminChange", data);
    tx.Commit();
    return resp;
}

Zelk::DeleteGroupResponse GroupMessageI::deleteGroup(const Zelk::DeleteGroupRequest& req, const Ice::Current& current)
{
    Zelk::DeleteGroupResponse resp;
    resp.lastUpdate = 0;
    Zelk::UserSummary me;
    Zelk::GroupInfo group;
    if ((resp.retCode = OpenManagerChange(m_state, "GroupMessage.deleteGroup", Describe(req.userId, req.gid), req,
                                          current, me)) != 0)
        return resp;
    Database::Transaction tx(m_state->db);
    if ((resp.retCode = CheckManager(m_state, req.gid, req.userId, group)) != 0)
        return resp;
    if (!IsOwner(m_state, req.gid, req.userId)) {
        resp.retCode = kNoGroupRight;
        return resp;
    }
    const long long stamp = m_state->roster.NextStamp();
    // Everybody hears of it first; then nobody belongs to it any more.
    Announce(m_state, group, me, req.deviceRegId, "DelGroup", Json::Value(Json::objectValue));
    for (Zelk::GroupMember m : m_state->groups.Members(req.gid)) {
        m_state->groups.RemoveMember(req.gid, m.member_id);
        m.state = 1;
        m.s_last_update = stamp;
        m_state->roster.RecordLeft(req.gid, m);
    }
    group.state = kGroupDissolved;
    Touch(m_state, group, stamp);
    tx.Commit();
    resp.retCode = 0;
    resp.lastUpdate = stamp;
    return resp;
}

Zelk::GetGroupInfoResponse GroupMessageI::getGroupInfo(const Zelk::GetGroupInfoRequest& req, const Ice::Current& current)
{
    m_state->Record("GroupMessage.getGroupInfo", current.ctx, Describe(req.userId, req.gids.empty() ? 0 : req.gids[0],
                                                                        req.gids.size()));
    m_state->WaitWhileHeld();
    Zelk::GetGroupInfoResponse resp;
    if (!m_state->TicketValid(req.userId, req.deviceRegId, req.loginTicket, current)) {
        resp.retCode = kLoginRefused;
        return resp;
    }
    if (req.gids.size() > kMaxGroupInfoIds) {
        resp.retCode = kListTooLong;
        return resp;
    }
    for (int gid : req.gids) {
        Zelk::GroupInfo group;
        if (!m_state->groups.Find(gid, group)) {
            resp.retCode = kNoSuchSession;
            return resp;
        }
        if (!m_state->groups.IsMember(gid, req.userId)) {
            resp.retCode = kNotMember;
            return resp;
        }
        resp.groupList.push_back(group);
    }
    resp.retCode = 0;
    return resp;
}

Zelk::GetGroupMemberResponse GroupMessageI::getGroupMember(const Zelk::GetGroupMemberRequest& req,
                                                           const Ice::Current& current)
{
    m_state->Record("GroupMessage.getGroupMember", current.ctx,
                    Describe(req.userId, req.gid) + " lastUpdate=" + std::to_string(req.lastUpdate));
    m_state->WaitWhileHeld();
    Zelk::GetGroupMemberResponse resp;
    if ((resp.retCode = ReaderCheck(m_state, req, current)) != 0)
        return resp;
    for (const Zelk::GroupMember& m : m_state->groups.Members(req.gid))
        if (m.s_last_update > req.lastUpdate)
            resp.memberList.push_back(m);
    for (const Zelk::GroupMember& m : m_state->roster.LeftAfter(req.gid, req.lastUpdate))
        resp.memberList.push_back(m);
    // Everybody who ever left stays listed, so over time a group's list may
    // outgrow an answer: the oldest changes come first (those of one change,
    // at most a group's members, stay together).
    KeepOldestChangesWithin(resp.memberList, kMaxListAnswerBytes);
    {
        // Rows kept from before carry whatever sex they were written with.
        std::lock_guard<std::mutex> lock(m_state->mutex);
        for (Zelk::GroupMember& m : resp.memberList)
            if (m.type == kPersonMemberType)
                m.sex = DirectorySex(*m_state, m.member_id, m.sex);
    }
    resp.retCode = resp.memberList.empty() ? kNothingChanged : 0;
    return resp;
}

Zelk::UserQuitGroupResponse GroupMessageI::userQuitGroup(const Zelk::UserQuitGroupRequest& req,
                                                         const Ice::Current& current)
{
    m_state->Record("GroupMessage.userQuitGroup", current.ctx, Describe(req.userId, req.gid));
    m_state->WaitWhileHeld();
    Zelk::UserQuitGroupResponse resp;
    resp.lastUpdate = 0;
    Zelk::UserSummary me;
    if (!SignedInCaller(m_state, req, current, me)) {
        resp.retCode = kLoginRefused;
        return resp;
    }
    Database::Transaction tx(m_state->db);
    Zelk::GroupInfo group;
    Zelk::GroupMember self;
    if (!m_state->groups.Find(req.gid, group) || group.state == kGroupDissolved) {
        resp.retCode = kNoSuchSession;
        return resp;
    }
    if (!FindMember(m_state, req.gid, req.userId, self)) {
        resp.retCode = kNotMember;
        return resp;
    }
    if (self.type == kDepartmentMemberType) {
        resp.retCode = kQuitAsDepartment;
        return resp;
    }
    // The owner hands the group on or dissolves it; he does not just leave.
    // A discussion is neither handed on nor dissolved: its creator leaves it
    // as any member does.
    if (self.role == kOwnerRole && group.type != 1) {
        resp.retCode = kNoGroupRight;
        return resp;
    }
    const long long stamp = m_state->roster.NextStamp();
    m_state->groups.RemoveMember(req.gid, req.userId);
    self.state = 1;
    self.s_last_update = stamp;
    m_state->roster.RecordLeft(req.gid, self);
    Touch(m_state, group, stamp);
    Announce(m_state, group, me, req.deviceRegId, "UserQuit", Json::Value(Json::objectValue),
             std::vector<int>(1, req.userId));
    tx.Commit();
    resp.retCode = 0;
    resp.lastUpdate = stamp;
    return resp;
}

Zelk::GetUserGroupResponse GroupMessageI::getUserGroup(const Zelk::GetUserGroupRequest& req, const Ice::Current& current)
{
    m_state->Record("GroupMessage.getUserGroup", current.ctx,
                    "userId=" + std::to_string(req.userId) + " lastUpdate=" + std::to_string(req.lastUpdate));
    m_state->WaitWhileHeld();
    Zelk::GetUserGroupResponse resp;
    if (!m_state->TicketValid(req.userId, req.deviceRegId, req.loginTicket, current)) {
        resp.retCode = kLoginRefused;
        return resp;
    }
    // His groups, and those dissolved while he belonged to them: their record
    // (state dissolved) tells his devices to take them out of his lists.
    std::vector<Zelk::GroupInfo> changed;
    for (const auto& groups : {m_state->groups.GroupsOf(req.userId), m_state->groups.DissolvedWith(req.userId)})
        for (const Zelk::GroupInfo& g : groups)
            if (g.s_last_update > req.lastUpdate)
                changed.push_back(g);
    std::sort(changed.begin(), changed.end(), [](const Zelk::GroupInfo& a, const Zelk::GroupInfo& b) {
        return a.s_last_update != b.s_last_update ? a.s_last_update < b.s_last_update : a.gid < b.gid;
    });
    // Oldest change first, within the answer's size (the groups of one stamp
    // are those of one change, a handful).
    KeepOldestChangesWithin(changed, kMaxListAnswerBytes);
    resp.groupList = std::move(changed);
    resp.retCode = resp.groupList.empty() ? kNothingChanged : 0;
    return resp;
}

Zelk::GetGroupPersonResponse GroupMessageI::getGroupPerson(const Zelk::GetGroupPersonRequest& req,
                                                           const Ice::Current& current)
{
    m_state->Record("GroupMessage.getGroupPerson", current.ctx,
                    Describe(req.userId, req.gid) + " lastUpdate=" + std::to_string(req.lastUpdate));
    m_state->WaitWhileHeld();
    Zelk::GetGroupPersonResponse resp;
    if ((resp.retCode = ReaderCheck(m_state, req, current)) != 0)
        return resp;
    const std::vector<Zelk::GroupMember> members = m_state->groups.Members(req.gid);
    {
        std::lock_guard<std::mutex> lock(m_state->mutex);
        const auto& users = m_state->corp.users;
        for (const Zelk::GroupMember& m : members) {
            if (m.s_last_update <= req.lastUpdate)
                continue;
            for (size_t i = 0; i < users.size(); ++i) {
                if (users[i].pid != m.member_id)
                    continue;
                Zelk::GroupMemberEx p;
                p.member_id = m.member_id;
                p.dept_id = users[i].department_id;
                p.member_name = users[i].name;
                p.full_spell = m_state->corp.userDetails[i].full_spell;
                p.short_spell = m_state->corp.userDetails[i].short_spell;
                p.sex = m_state->corp.userDetails[i].sex;
                p.state = m.state;
                p.last_update = m.s_last_update;
                resp.personList.push_back(p);
            }
        }
    }
    resp.retCode = resp.personList.empty() ? kNothingChanged : 0;
    return resp;
}

} // namespace ZelkStandIn
