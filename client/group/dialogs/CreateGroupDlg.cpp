/*
 * Both dialogs pass what the user picks to the shared logic object and let it make the request.
 * InitWindow embeds the roster picker using the virtual Options() and registers the windows with
 * the logic. The create button then goes through OnButton to the virtual RequestCreate, and the
 * outcome comes back through HandleCustomMessage. The discussion dialog replaces the set-up, the
 * options and the request, but shares the button and answer handling.
 */
#include "group/CreateGroupDlg.h"

#include "ZelkUIGroup.h"
#include "ZelkUIRoster.h"
#include "common/StringHelper.h"
#include "login/LoginCookie.h"
#include "main/WinMessageBox.h"
#include "main/summaries/SessionSharedIcon.h"

#include <glog/logging.h>

namespace DuiLib {

namespace {

void Tell(HWND parent, const wchar_t* text) { ShowWinMessageBox(parent, L"提示", text, L"确定", L"", 0); }

} // namespace

// The logic pointer is used without a null check, so it must be valid for as long as the dialog is
// in use.
CCreateGroupDlg::CCreateGroupDlg(HWND owner, ICreateGroupLogic* logic, IRosterWndUILogic* rosterLogic)
    : CMemberPickerDlg(rosterLogic), m_logic(logic), m_owner(owner)
{
}

PickerOptions CCreateGroupDlg::Options()
{
    PickerOptions options;
    options.startDept = m_logic->GetSelfDepartmentId();
    bool departments = false;
    // Departments can be ticked only if the lookup returns true and the value it fills in is true;
    // a failed lookup leaves them off.
    options.departmentsSelectable =
        Zelk::LoginUnities::GetInstance()->GetConfigBool("zelk_perm_group_add_department", departments) &&
        departments;
    options.windowName = L"CreateGroupSelRoster";
    return options;
}

void CCreateGroupDlg::InitWindow()
{
    m_selLayout = FindControl<CSelMemberLayoutUI>(L"layout_selmem");
    if (!m_selLayout || !EmbedPicker(Options()))
        return;
    UpdateCount();
    // Reached only once the picker is embedded, so a dialog whose set-up failed never registers
    // its window.
    m_logic->SetWindows(m_owner, m_hWnd);
}

LRESULT CCreateGroupDlg::HandleCustomMessage(UINT msg, WPARAM w, LPARAM l, bool& bHandled)
{
    if (msg == CCreateGroupLogic::kMsgCreateDone) {
        bHandled = true;
        if (w == 0) {
            Close(1);
            return 0;
        }
        // A non-zero wParam is a heap string that this handler now owns; the unique_ptr frees it
        // after the text has been shown.
        std::unique_ptr<std::wstring> text(reinterpret_cast<std::wstring*>(w));
        if (CControlUI* create = FindControl(L"btn_reqtnotice"))
            create->SetEnabled(true);
        Tell(m_hWnd, text->c_str());
        return 0;
    }
    if (msg == Zelk::kMsgAddGroupMemberDone) {
        // The member-limit box was shown over us: the user may try again.
        if (CControlUI* create = FindControl(L"btn_reqtnotice"))
            create->SetEnabled(true);
        bHandled = true;
        return 0;
    }
    return CMemberPickerDlg::HandleCustomMessage(msg, w, l, bHandled);
}

void CCreateGroupDlg::OnButton(const std::wstring& name, TNotifyUI& msg)
{
    if (name == L"btn_sysclose") {
        Close(1);
        return;
    }
    if (name != L"btn_reqtnotice")
        return;
    if (!m_selLayout || m_selLayout->GetItemCount() == 0) {
        Tell(m_hWnd, L"成员不能为空!");
        return;
    }
    // The button is disabled only when a request really started, which blocks a second one while
    // the answer is pending. A failed answer enables it again in HandleCustomMessage.
    if (RequestCreate())
        msg.pSender->SetEnabled(false);
}

bool CCreateGroupDlg::RequestCreate()
{
    CControlUI* title = FindControl(L"edt_grouptitle");
    if (!title)
        return false;
    const std::wstring name = title->GetText();
    if (name.empty()) {
        Tell(m_hWnd, L"群名称不能为空!");
        return false;
    }
    if (!m_logic->CreateGroup(name)) {
        Tell(m_hWnd, L"创建群组失败!");
        return false;
    }
    return true;
}

// ---- discussions ----------------------------------------------------------------------------

CCreateDiscussDlg::CCreateDiscussDlg(HWND owner, ICreateGroupLogic* logic, std::vector<int> preselected,
                                     IRosterWndUILogic* rosterLogic)
    : CCreateGroupDlg(owner, logic, rosterLogic), m_preselected(std::move(preselected))
{
}

PickerOptions CCreateDiscussDlg::Options()
{
    PickerOptions options;
    options.startDept = m_logic->GetSelfDepartmentId();
    options.windowName = L"CreateDiscussSelRoster";
    return options;
}

// Repeats the base steps instead of calling them, because the preselected people must be listed
// after the picker is embedded and before the windows are registered.
void CCreateDiscussDlg::InitWindow()
{
    m_selLayout = FindControl<CSelMemberLayoutUI>(L"layout_selmem");
    if (!m_selLayout || !EmbedPicker(Options()))
        return;
    UpdateCount();
    AddPreselected();
    m_logic->SetWindows(m_owner, m_hWnd);
}

void CCreateDiscussDlg::AddPreselected()
{
    const int self = Zelk::LoginUnities::GetInstance()->GetUserId();
    Zelk::ZelkRosterPtr roster = Zelk::ZelkRoster::GetInstance();
    for (int id : m_preselected) {
        // The user's own id is left out: with self 7, a preselection of {7, 12, 15} lists 12 and
        // 15.
        if (id == self)
            continue;
        Quarn::PersonInfo person;
        // A person the roster can't find is still listed, with an empty name.
        const std::wstring name = roster->GetPerson(id, person) ? Zelk::Utf8ToWide(person.name) : std::wstring();
        ListMember({id, 2, name, Zelk::GetSessionIcon(0, id, false)});
    }
}

bool CCreateDiscussDlg::RequestCreate()
{
    auto* save = FindControl<COptionUI>(L"opt_save");
    if (!save)
        return false;
    // A discussion is requested without a name; only the state of the save option is passed on.
    if (!m_logic->CreateDiscuss(save->IsSelected())) {
        Tell(m_hWnd, L"创建讨论组失败!");
        return false;
    }
    return true;
}

} // namespace DuiLib
