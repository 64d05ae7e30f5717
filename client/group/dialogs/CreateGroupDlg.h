// The create-group and create-discussion dialogs: members ticked in the
// roster picker, a group name for a group, and the answer of their own
// request, which closes them or shows the server's reason.
//
// User-interface thread; the answer arrives as posted messages.
#pragma once

#include "group/CreateGroupLogic.h"
#include "group/MemberPickerDlg.h"

#include <vector>

namespace DuiLib {

class CCreateGroupDlg : public CMemberPickerDlg {
public:
    CCreateGroupDlg(HWND owner, ICreateGroupLogic* logic, IRosterWndUILogic* rosterLogic = nullptr);

    void InitWindow() override;

protected:
    LPCTSTR GetWindowClassName() const override { return L"CCreateGroupDlg"; }
    std::wstring GetSkinFile() override { return L"group/xml/creategroupdlg.xml"; }
    LRESULT HandleCustomMessage(UINT msg, WPARAM w, LPARAM l, bool& bHandled) override;
    void OnMemberAdded(int id, int kind) override { m_logic->AddMember(id, kind); }
    void OnMemberRemoved(int id, int kind) override { m_logic->RemoveMember(id, kind); }
    void OnButton(const std::wstring& name, TNotifyUI& msg) override;

    // What the create button does once members are listed; false when
    // nothing was asked.
    virtual bool RequestCreate();
    virtual PickerOptions Options();

    ICreateGroupLogic* m_logic;
    HWND m_owner;
};

class CCreateDiscussDlg : public CCreateGroupDlg {
public:
    CCreateDiscussDlg(HWND owner, ICreateGroupLogic* logic, std::vector<int> preselected,
                      IRosterWndUILogic* rosterLogic = nullptr);

    void InitWindow() override;

protected:
    LPCTSTR GetWindowClassName() const override { return L"CCreateDiscussDlg"; }
    std::wstring GetSkinFile() override { return L"group/xml/creatediscussdlg.xml"; }
    bool RequestCreate() override;
    PickerOptions Options() override;

private:
    void AddPreselected();

    std::vector<int> m_preselected;
};

} // namespace DuiLib
