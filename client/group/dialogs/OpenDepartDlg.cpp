/*
 * Sets up a browse-only picker that starts at the given department, with person ticks and search
 * off and cards opening on a click, and closes with result 1 on the close button.
 */
#include "group/OpenDepartDlg.h"

namespace DuiLib {

COpenDepartDlg::COpenDepartDlg(HWND owner, int departmentId, IRosterWndUILogic* rosterLogic)
    : CMemberPickerDlg(rosterLogic), m_owner(owner), m_departmentId(departmentId)
{
}

void COpenDepartDlg::InitWindow()
{
    PickerOptions options;
    options.startDept = m_departmentId;
    options.personsSelectable = false;
    options.searchShown = false;
    options.cardOnClick = true;
    options.cardData = m_owner;
    options.cardWindow = m_hWnd;
    options.windowName = L"OpenDepartDlgRoster";
    EmbedPicker(options);
}

void COpenDepartDlg::OnButton(const std::wstring& name, TNotifyUI&)
{
    if (name == L"btn_sysclose")
        Close(1);
}

} // namespace DuiLib
