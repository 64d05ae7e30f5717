/*
 * Collects the persons and departments chosen in the member picker and either hands them to a
 * caller or adds them to a group or discussion. The dialog embeds the roster and handles the
 * buttons; the logic keeps two id lists without duplicates, compares them with the current members
 * and sends the new ones. The mode chooses the path of the OK button: picker modes just close with
 * the selection, while the adding modes check it, send a request and wait for a message that the
 * request is done.
 */
#include "group/ManagerMemberDlg.h"

#include "ZelkUIGroup.h"
#include "group/CreateGroupLogic.h"
#include "login/LoginCookie.h"
#include "main/WinMessageBox.h"

#include <glog/logging.h>

#include <algorithm>

namespace DuiLib {

namespace {

void Tell(HWND parent, const wchar_t* text) { ShowWinMessageBox(parent, L"提示", text, L"确定", L"", 0); }

// Kind 2 selects the persons and anything else the departments, so callers rule out other kinds
// first. The result is a reference, so changes reach the logic's own list.
std::vector<int>& ListOf(int kind, std::vector<int>& persons, std::vector<int>& departments)
{
    return kind == 2 ? persons : departments;
}

} // namespace

// ---- the logic --------------------------------------------------------------------------------

void CManagerMemberLogic::AddSelected(const SelectedMember& member)
{
    // Person 7 added twice is listed once, but department 7 is a separate entry because the kinds
    // have separate lists.
    if (member.kind != 1 && member.kind != 2)
        return;
    std::vector<int>& ids = ListOf(member.kind, m_persons, m_departments);
    if (std::find(ids.begin(), ids.end(), member.id) == ids.end())
        ids.push_back(member.id);
}

void CManagerMemberLogic::RemoveSelected(const SelectedMember& member)
{
    if (member.kind != 1 && member.kind != 2)
        return;
    std::vector<int>& ids = ListOf(member.kind, m_persons, m_departments);
    // Removing the first match is enough, as AddSelected never stores an id twice.
    auto it = std::find(ids.begin(), ids.end(), member.id);
    if (it != ids.end())
        ids.erase(it);
}

int CManagerMemberLogic::GetSelfDepartmentId() { return SelfDepartmentId(); }

bool CManagerMemberLogic::IsActiveMember(int id)
{
    return Zelk::ZelkGroup::GetInstance()->IsGroupMemberActive(m_groupId, id);
}

bool CManagerMemberLogic::AreAllMembers(const std::vector<int>& ids)
{
    // all_of is true for an empty range, which would report an empty selection as already present.
    if (ids.empty())
        return false;
    return std::all_of(ids.begin(), ids.end(), [this](int id) { return IsActiveMember(id); });
}

// With persons 3 and 5, department 20 and 3 already a member, a group (kind 1) gets 5 and 20,
// while a discussion (kind 2) gets only 5.
Zelk::GroupMemberSeq CManagerMemberLogic::NewMembers()
{
    Zelk::GroupMemberSeq members;
    for (int id : m_persons)
        if (!IsActiveMember(id))
            members.push_back(PersonMember(id, 1));
    if (m_kind != 1)
        return members;
    for (int id : m_departments)
        if (!IsActiveMember(id))
            members.push_back(DepartmentMember(id));
    return members;
}

bool CManagerMemberLogic::AddGroupMember(HWND owner)
{
    const Zelk::GroupMemberSeq members = NewMembers();
    if (members.empty())
        return false;
    return SendAdd(members, owner);
}

bool CManagerMemberLogic::SendAdd(const Zelk::GroupMemberSeq& members, HWND owner)
{
    // Kind 1 is passed as 0 and any other kind as 1, so the session kind must not be handed over
    // unconverted.
    return Zelk::ZelkGroup::GetInstance()->ReqAddGroupMember(m_groupId, m_kind != 1 ? 1 : 0, members,
                                                             Zelk::kGroupAddMember, owner);
}

// ---- the dialog -------------------------------------------------------------------------------

CManagerMemberDlg::CManagerMemberDlg(int mode, HWND owner, IManagerMemberLogic* logic, IRosterWndUILogic* rosterLogic)
    : CMemberPickerDlg(rosterLogic), m_mode(mode), m_owner(owner), m_logic(logic)
{
}

// A broadcast may take departments whatever the permission says, adding to a group needs the
// permission, and the remaining modes take persons only.
bool CManagerMemberDlg::DepartmentsSelectable(int mode, bool groupAddDepartment)
{
    return mode == kBroadcast || (mode == kAddToGroup && groupAddDepartment);
}

bool CManagerMemberDlg::IsPickerMode(int mode)
{
    return mode == kBroadcast || mode == kSms || mode == kPhoneMeeting || mode == kVideoMeeting;
}

void CManagerMemberDlg::InitWindow()
{
    m_selLayout = FindControl<CSelMemberLayoutUI>(L"layout_selmem");
    m_okButton = FindControl<CButtonUI>(L"btn_ok");
    if (!m_selLayout || !m_okButton)
        return;
    bool groupAddDepartment = false;
    const bool found =
        Zelk::LoginUnities::GetInstance()->GetConfigBool("zelk_perm_group_add_department", groupAddDepartment);
    PickerOptions options;
    options.startDept = m_logic->GetSelfDepartmentId();
    // The permission counts only when the setting was found; a missing one means no departments
    // when adding to a group.
    options.departmentsSelectable = DepartmentsSelectable(m_mode, found && groupAddDepartment);
    options.windowName = L"CManagerMemberSelRoster";
    if (!EmbedPicker(options))
        return;
    UpdateCount();
}

LRESULT CManagerMemberDlg::HandleCustomMessage(UINT msg, WPARAM w, LPARAM l, bool& bHandled)
{
    // Ends the wait begun in OnButton, which disables the OK button before sending.
    if (msg == Zelk::kMsgAddGroupMemberDone) {
        if (m_okButton)
            m_okButton->SetEnabled(true);
        bHandled = true;
        return 0;
    }
    return CMemberPickerDlg::HandleCustomMessage(msg, w, l, bHandled);
}

void CManagerMemberDlg::OnButton(const std::wstring& name, TNotifyUI&)
{
    if (name == L"btn_sysclose") {
        Close(2);
        return;
    }
    if (name != L"btn_ok")
        return;
    if (!m_selLayout || m_selLayout->GetItemCount() == 0) {
        Tell(m_hWnd, L"成员不能为空!");
        return;
    }
    if (IsPickerMode(m_mode)) {
        // The optional callback can veto the choice: when it returns false the picker stays open
        // for another selection.
        if (!m_confirm || m_confirm(m_logic->GetSelectedPersons()))
            Close(1);
        return;
    }
    // A copy, so appending the departments leaves the logic's person list unchanged. A mix of old
    // and new members passes the check below, and NewMembers later drops the old ones.
    std::vector<int> ids = m_logic->GetSelectedPersons();
    const std::vector<int>& departments = m_logic->GetSelectedDepartments();
    ids.insert(ids.end(), departments.begin(), departments.end());
    if (m_logic->AreAllMembers(ids)) {
        Tell(m_hWnd, L"您选择的成员均已经存在，请重新选择!");
        return;
    }
    // Disabled before the request goes out, so a second click cannot send the same members again.
    if (m_okButton)
        m_okButton->SetEnabled(false);
    if (!m_logic->AddGroupMember(m_hWnd))
        LOG(ERROR) << "CManagerMemberDlg::AddGroupMember fail!";
}

} // namespace DuiLib
