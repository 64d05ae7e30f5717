// One department in a modal window: browse its members and sub-departments,
// open a person's card. Nothing is ticked or searched.
//
// User-interface thread.
#pragma once

#include "group/MemberPickerDlg.h"

namespace DuiLib {

class COpenDepartDlg : public CMemberPickerDlg {
public:
    COpenDepartDlg(HWND owner, int departmentId, IRosterWndUILogic* rosterLogic = nullptr);

    void InitWindow() override;
    void OnSelectionChanged(const RosterSelection*, const bool*) override {}

protected:
    LPCTSTR GetWindowClassName() const override { return L"COpenDepartDlg"; }
    std::wstring GetSkinFile() override { return L"group/xml/opendepartdlg.xml"; }
    void OnButton(const std::wstring& name, TNotifyUI& msg) override;

private:
    HWND m_owner;
    int m_departmentId;
};

} // namespace DuiLib
