// The choice of the person a group is handed over to: one person ticked in
// the roster picker; the caller reads the id after OK. OK on a person the
// caller refuses shows why and leaves the picker open for another choice.
//
// User-interface thread.
#pragma once

#include "group/MemberPickerDlg.h"

#include <functional>
#include <string>

namespace DuiLib {

class ISetGroupAdminLogic {
public:
    virtual ~ISetGroupAdminLogic() = default;
    virtual void SetSelectedId(int id) = 0;
    virtual int GetSelectedId() const = 0;
    virtual int GetSelfDepartmentId() = 0;
    // Why the person may not be chosen; empty when he may.
    virtual std::wstring RefusalOf(int id) const = 0;
};

class CSetGroupAdminLogic : public ISetGroupAdminLogic {
public:
    void SetSelectedId(int id) override { m_selectedId = id; }
    // -1 when nobody was chosen.
    int GetSelectedId() const override { return m_selectedId; }
    int GetSelfDepartmentId() override;
    // refusal null: anybody may be chosen.
    void SetRefusal(std::function<std::wstring(int id)> refusal) { m_refusal = std::move(refusal); }
    std::wstring RefusalOf(int id) const override { return m_refusal ? m_refusal(id) : std::wstring(); }

private:
    int m_selectedId = -1;
    std::function<std::wstring(int id)> m_refusal;
};

class CSetGroupAdminDlg : public CMemberPickerDlg {
public:
    CSetGroupAdminDlg(HWND owner, ISetGroupAdminLogic* logic, IRosterWndUILogic* rosterLogic = nullptr);

    void InitWindow() override;
    // Only persons count; OK is enabled while the last one is ticked.
    void OnSelectionChanged(const RosterSelection* selection, const bool* selected) override;

protected:
    LPCTSTR GetWindowClassName() const override { return L"CSetGroupAdminDlg"; }
    std::wstring GetSkinFile() override { return L"group/xml/setgroupadmindlg.xml"; }
    void OnButton(const std::wstring& name, TNotifyUI& msg) override;

private:
    ISetGroupAdminLogic* m_logic;
    HWND m_owner;
    CControlUI* m_okButton = nullptr;
};

} // namespace DuiLib
