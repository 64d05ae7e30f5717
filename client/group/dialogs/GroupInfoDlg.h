// The card of one group: name, owner, bulletin and members. Every member
// pins the session, switches its reminders and searches the members; the
// owner renames the group, edits the bulletin, adds and removes members,
// hands the group over and dissolves it; the others leave it.
//
// User-interface thread; the stored summary and members come from the group
// worker's hidden window (sent), the server's answers through its signals.
#pragma once

#include "group/GroupCardDlg.h"

namespace DuiLib {

class CGroupInfoDlg : public CGroupCardDlg {
public:
    static constexpr int kBulletinMaxChars = 1024;

    CGroupInfoDlg(int groupId, HWND mainWindow, Zelk::CGroupLogic* logic);

protected:
    LPCTSTR GetWindowClassName() const override { return L"CGroupInfoDlg"; }
    std::wstring GetSkinFile() override { return L"group/xml/groupinfodlg.xml"; }
    LRESULT HandleCustomMessage(UINT msg, WPARAM w, LPARAM l, bool& bHandled) override;

    const wchar_t* ScrollLayoutName() const override { return L"vl_groupinfo"; }
    int RowHeight() const override { return 47; }
    void LoadStored() override;
    void ConnectOwnSignals() override;
    void DisableChanges() override;
    void FillFields(const _tagGroupInfoUI& info) override;
    void FillStoredTexts(const _tagGroupInfoUI& info) override;
    bool OnOwnClick(const std::wstring& name, TNotifyUI& msg) override;

private:
    // The owner's buttons enabled or shown by whether the user owns the group.
    void SetOwnerControls(bool isOwner);
    void OnItemDbClick(TNotifyUI& msg);
    void OnBulletinPage(bool bulletin);
    void OnEditBulletin();
    void OnSubmitBulletin();
    void OnTransferOwner();
    void OnDissolve();

    // Ice client threads.
    void OnSignalOwnerName(int id, const CDuiString& name, bool);
    void OnSignalGroupDeleted(int id);
    void OnSignalDeleteGroupFailed(int id, const CDuiString& text);
    void OnSignalOwnerChangeRefused(int id, const CDuiString& text);

    // The bulletin when its editing started; put back when an empty one is submitted.
    std::wstring m_savedBulletin;
    // From the edit button until a bulletin passes the checks and is sent.
    bool m_editingBulletin = false;
};

} // namespace DuiLib
