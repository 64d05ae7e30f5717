/*
 * Each person tick or untick stores the id in the logic and switches OK on or off. OK then asks
 * RefusalOf about the stored id: an empty answer closes with 1, any other is shown and the dialog
 * stays open. The close button ends with 2, which tells the two endings apart.
 */
#include "group/SetGroupAdminDlg.h"

#include "group/CreateGroupLogic.h"
#include "login/LoginCookie.h"
#include "main/WinMessageBox.h"

namespace DuiLib {

int CSetGroupAdminLogic::GetSelfDepartmentId() { return SelfDepartmentId(); }

CSetGroupAdminDlg::CSetGroupAdminDlg(HWND owner, ISetGroupAdminLogic* logic, IRosterWndUILogic* rosterLogic)
    : CMemberPickerDlg(rosterLogic), m_logic(logic), m_owner(owner)
{
}

void CSetGroupAdminDlg::InitWindow()
{
    PickerOptions options;
    options.startDept = m_logic->GetSelfDepartmentId();
    options.searchHostOption = 1;
    options.windowName = L"SetGroupAdminDlgRoster";
    if (!EmbedPicker(options))
        return;
    m_okButton = FindControl(L"btn_ok");
    if (m_okButton)
        m_okButton->SetEnabled(false);
}

void CSetGroupAdminDlg::OnSelectionChanged(const RosterSelection* selection, const bool* selected)
{
    if (!selection || !selected || selection->kind != 2)
        return;
    // An untick stores its id as well; the disabled OK button is what keeps that id from being
    // confirmed.
    m_logic->SetSelectedId(selection->id);
    if (m_okButton)
        m_okButton->SetEnabled(*selected);
}

void CSetGroupAdminDlg::OnButton(const std::wstring& name, TNotifyUI&)
{
    if (name == L"btn_ok") {
        const std::wstring refusal = m_logic->RefusalOf(m_logic->GetSelectedId());
        if (refusal.empty())
            Close(1);
        else
            ShowWinMessageBox(m_hWnd, L"提示", refusal.c_str(), L"确定", L"", 0);
    }
    else if (name == L"btn_sysclose")
        Close(2);
}

} // namespace DuiLib
