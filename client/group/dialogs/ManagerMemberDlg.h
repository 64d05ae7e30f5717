// The member picker of the client: adds members to a group or discussion
// (modes 1 and 2), or hands the chosen persons back to the broadcast, SMS
// and meeting windows (the other modes).
//
// User-interface thread.
#pragma once

#include "group/MemberPickerDlg.h"

#include <ZelkSlice/ZelkTypes.h>

#include <functional>
#include <vector>

namespace DuiLib {

class IManagerMemberLogic {
public:
    virtual ~IManagerMemberLogic() = default;
    virtual void AddSelected(const SelectedMember& member) = 0;
    virtual void RemoveSelected(const SelectedMember& member) = 0;
    virtual const std::vector<int>& GetSelectedPersons() const = 0;
    virtual const std::vector<int>& GetSelectedDepartments() const = 0;
    virtual int GetSelfDepartmentId() = 0;
    virtual int GetGroupId() const = 0;
    virtual bool AddGroupMember(HWND owner) = 0;
    virtual bool AreAllMembers(const std::vector<int>& ids) = 0;
};

class CManagerMemberLogic : public IManagerMemberLogic {
public:
    // kind 1 group, 2 discussion, 0 for the pickers without a group.
    CManagerMemberLogic(int groupId, int kind) : m_groupId(groupId), m_kind(kind) {}

    void AddSelected(const SelectedMember& member) override;
    void RemoveSelected(const SelectedMember& member) override;
    const std::vector<int>& GetSelectedPersons() const override { return m_persons; }
    const std::vector<int>& GetSelectedDepartments() const override { return m_departments; }
    int GetSelfDepartmentId() override;
    int GetGroupId() const override { return m_groupId; }
    bool AddGroupMember(HWND owner) override;
    bool AreAllMembers(const std::vector<int>& ids) override;

    // The members the add request carries: the chosen ones that are not
    // active members yet (departments only for a group).
    Zelk::GroupMemberSeq NewMembers();

protected:
    virtual bool IsActiveMember(int id);
    virtual bool SendAdd(const Zelk::GroupMemberSeq& members, HWND owner);

private:
    int m_groupId;
    int m_kind;
    std::vector<int> m_persons;
    std::vector<int> m_departments;
};

class CManagerMemberDlg : public CMemberPickerDlg {
public:
    enum Mode : int {
        kAddToGroup = 1,
        kAddToDiscussion = 2,
        kBroadcast = 4,
        kSms = 6,
        kPhoneMeeting = 0x10000,
        kVideoMeeting = 0x10001,
    };

    CManagerMemberDlg(int mode, HWND owner, IManagerMemberLogic* logic, IRosterWndUILogic* rosterLogic = nullptr);

    void InitWindow() override;
    // In a picker mode OK hands the chosen persons to confirm first and
    // closes only when it returns true (the meeting pages ask the server
    // for the persons while the dialog stays open).
    void SetConfirm(std::function<bool(const std::vector<int>& persons)> confirm) { m_confirm = std::move(confirm); }

    // Whether departments can be ticked in a mode (the setting read for a group).
    static bool DepartmentsSelectable(int mode, bool groupAddDepartment);
    // Whether OK only hands the chosen persons back to the caller.
    static bool IsPickerMode(int mode);

protected:
    LPCTSTR GetWindowClassName() const override { return L"CManagerMemberDlg"; }
    std::wstring GetSkinFile() override { return L"group/xml/managermemberdlg.xml"; }
    LRESULT HandleCustomMessage(UINT msg, WPARAM w, LPARAM l, bool& bHandled) override;
    void OnMemberAdded(int id, int kind) override { m_logic->AddSelected({id, kind, L"", L""}); }
    void OnMemberRemoved(int id, int kind) override { m_logic->RemoveSelected({id, kind, L"", L""}); }
    void OnButton(const std::wstring& name, TNotifyUI& msg) override;

private:
    int m_mode;
    HWND m_owner;
    IManagerMemberLogic* m_logic;
    CButtonUI* m_okButton = nullptr;
    std::function<bool(const std::vector<int>&)> m_confirm;
};

} // namespace DuiLib
