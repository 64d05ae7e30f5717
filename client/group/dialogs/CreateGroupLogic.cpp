/*
 * Turns the members picked in a create dialog into a create request and passes the outcome back to
 * two windows. AddMember and RemoveMember keep two id lists; CreateGroup and CreateDiscuss check
 * them, BuildRequest makes the records from roster data and SendCreate sends them with the
 * dialog's handle. The answer comes back in OnCreateGroup, matched by that handle, and uses the
 * kind and contacts choice the create call stored. SetWindows therefore has to come before either
 * create call.
 */
#include "group/CreateGroupLogic.h"

#include "ZelkUIGroup.h"
#include "ZelkUIRoster.h"
#include "common/StringHelper.h"
#include "login/LoginCookie.h"

#include <glog/logging.h>

#include <algorithm>

namespace {

void AddOnce(std::vector<int>& ids, int id)
{
    if (std::find(ids.begin(), ids.end(), id) == ids.end())
        ids.push_back(id);
}

void RemoveFirst(std::vector<int>& ids, int id)
{
    auto it = std::find(ids.begin(), ids.end(), id);
    if (it != ids.end())
        ids.erase(it);
}

int ConfigInt(const char* name, int fallback)
{
    int value = fallback;
    // A failed lookup returns the fallback itself, whatever the call may have left in value.
    if (!Zelk::LoginUnities::GetInstance()->GetConfigInt(name, value))
        return fallback;
    return value;
}

} // namespace

CCreateGroupLogic::CCreateGroupLogic()
{
    Zelk::ZelkGroup::GetInstance()->SignalCreateGroup.connect(this, &CCreateGroupLogic::OnCreateGroup);
}

CCreateGroupLogic::~CCreateGroupLogic() { Zelk::ZelkGroup::GetInstance()->SignalCreateGroup.disconnect(this); }

void CCreateGroupLogic::AddMember(int id, int kind)
{
    if (kind == 2)
        AddOnce(m_persons, id);
    else if (kind == 1)
        AddOnce(m_departments, id);
}

void CCreateGroupLogic::RemoveMember(int id, int kind)
{
    if (kind == 2)
        RemoveFirst(m_persons, id);
    else if (kind == 1)
        RemoveFirst(m_departments, id);
}

void CCreateGroupLogic::SetWindows(win::HWND owner, win::HWND dialog)
{
    // The dialog handle is also the key OnCreateGroup matches answers by; while it is null,
    // answers are dropped.
    m_owner = owner;
    m_dialog = dialog;
}

int CCreateGroupLogic::GetSelfDepartmentId() { return SelfDepartmentId(); }

Zelk::GroupMember PersonMember(int id, int role)
{
    // Value-initialised, so type stays 0 for a person; DepartmentMember sets 1.
    Zelk::GroupMember m{};
    m.member_id = id;
    m.role = role;
    Quarn::PersonInfo person;
    if (Zelk::ZelkRoster::GetInstance()->GetPerson(id, person)) {
        m.member_name = person.name;
        m.sex = person.sex;
    } else {
        m.member_name = Zelk::WideToUtf8(std::to_wstring(id) + L"获取不到个人详情");
        m.sex = 2;
    }
    return m;
}

Zelk::GroupMember DepartmentMember(int id)
{
    Zelk::GroupMember m{};
    m.member_id = id;
    m.type = 1;
    m.role = 1;
    m.sex = 2;
    Zelk::DepartmentDetail department;
    m.member_name = Zelk::ZelkRoster::GetInstance()->GetDepartmentDetail(id, department)
                        ? department.name
                        : Zelk::WideToUtf8(std::to_wstring(id) + L"获取不到部门详情");
    return m;
}

int SelfDepartmentId()
{
    int did = 0;
    if (!Zelk::ZelkRoster::GetInstance()->GetPersonDepartmentId(Zelk::LoginUnities::GetInstance()->GetUserId(), did))
        return 0;
    return did;
}

void CCreateGroupLogic::BuildRequest(int kind, const std::wstring& groupName, Zelk::GroupInfo& group,
                                     Zelk::GroupMemberSeq& members)
{
    Zelk::ZelkRosterPtr roster = Zelk::ZelkRoster::GetInstance();
    const int self = Zelk::LoginUnities::GetInstance()->GetUserId();
    // The user joins his own list, and sorting lets unique drop him if he was already chosen: 9,
    // 3, 5 with self 5 becomes 3, 5, 9. The change stays in m_persons, and names below follow id
    // order, not the order of choosing.
    m_persons.push_back(self);
    std::sort(m_persons.begin(), m_persons.end());
    m_persons.erase(std::unique(m_persons.begin(), m_persons.end()), m_persons.end());

    group = Zelk::GroupInfo();
    members.clear();
    std::string discussName;
    int named = 0;
    for (int id : m_persons) {
        members.push_back(PersonMember(id, id == self ? 0 : 1));
        Quarn::PersonInfo person;
        // A person the roster store does not know is still sent as a member, under the
        // placeholder, but adds nothing to the discussion's name.
        if (!roster->GetPerson(id, person))
            continue;
        if (id == self)
            group.create_name = person.name;
        // The discussion is named after its first three known members.
        if (named < 3)
            discussName += (named > 0 ? "," : "") + person.name;
        ++named;
    }
    if (kind == 1) {
        for (int id : m_departments)
            members.push_back(DepartmentMember(id));
    }
    // The dots depend on the number of persons, self included, not on the names found: four
    // persons with one unknown give three names and the dots.
    if (kind == 2 && m_persons.size() > 3)
        discussName += "...";

    group.gname = kind == 1 ? Zelk::WideToUtf8(groupName) : discussName;
    group.creater_id = self;
    // The record's type runs differently from kind: 0 for a group (kind 1), 1 for a discussion
    // (kind 2).
    group.type = kind == 1 ? 0 : 1;
    group.user_limit_num =
        ConfigInt(kind == 1 ? "zelk_perm_group_max_size" : "zelk_perm_discuss_max_size", 500);
}

bool CCreateGroupLogic::CreateGroup(const std::wstring& name)
{
    m_kind = 1;
    if (m_persons.empty() && m_departments.empty())
        return false;
    Zelk::GroupInfo group;
    Zelk::GroupMemberSeq members;
    BuildRequest(1, name, group, members);
    return SendCreate(group, members);
}

bool CCreateGroupLogic::CreateDiscuss(bool addToContacts)
{
    m_kind = 2;
    if (m_persons.empty())
        return false;
    m_addToContacts = addToContacts ? 1 : 0;
    // Counted before BuildRequest adds the user, so 1 means one chosen person. No request is sent;
    // the owner gets wParam 0 and the person's id, where a created discussion gives 2 and its gid.
    if (m_persons.size() == 1) {
        // A discussion of one is a chat with that person.
        win::PostMessage(m_dialog, kMsgCreateDone, 0, 0);
        win::PostMessage(m_owner, kMsgOpenSession, 0, static_cast<win::LPARAM>(m_persons.front()));
        return true;
    }
    Zelk::GroupInfo group;
    Zelk::GroupMemberSeq members;
    BuildRequest(2, std::wstring(), group, members);
    return SendCreate(group, members);
}

bool CCreateGroupLogic::SendCreate(const Zelk::GroupInfo& group, const Zelk::GroupMemberSeq& members)
{
    return Zelk::ZelkGroup::GetInstance()->ReqCreateGroup(group, members, m_dialog);
}

void CCreateGroupLogic::OnCreateGroup(int gid, const std::string& error, win::HWND requester)
{
    // Every create answer reaches every logic; a group made by another
    // dialog is not ours to open.
    if (!m_dialog || requester != m_dialog)
        return;
    if (!error.empty()) {
        // The dialog owns the string once the post succeeds; if the post fails nobody receives it,
        // so it is freed here.
        auto* text = new std::wstring(Zelk::AnsiToWide(error));
        if (!win::PostMessage(m_dialog, kMsgCreateDone, reinterpret_cast<win::WPARAM>(text), -1))
            delete text;
        return;
    }
    win::PostMessage(m_dialog, kMsgCreateDone, 0, 0);
    win::PostMessage(m_owner, kMsgOpenSession, static_cast<win::WPARAM>(m_kind), static_cast<win::LPARAM>(gid));
    // Only a created discussion goes to the contacts. A refusal is just logged, since both windows
    // have already been told of the success.
    if (m_kind == 2 && m_addToContacts) {
        if (!Zelk::ZelkRoster::GetInstance()->ReqAddContactGroup(gid))
            LOG(ERROR) << "[CCreateGroupLogic]==>adding discussion " << gid << " to the contacts failed";
    }
}
