// The card of one discussion: name, creator and members. Every member
// renames it, adds members, pins the session, switches its reminders, keeps
// it in the contacts and leaves it; its creator removes members.
//
// User-interface thread; the stored summary and members are read at once,
// the server's answers come through the group worker's signals.
#pragma once

#include "group/GroupCardDlg.h"

namespace DuiLib {

class CDiscussInfoDlg : public CGroupCardDlg {
public:
    CDiscussInfoDlg(int discussionId, HWND mainWindow, Zelk::CGroupLogic* logic);

protected:
    LPCTSTR GetWindowClassName() const override { return L"CDiscussInfoDlg"; }
    std::wstring GetSkinFile() override { return L"group/xml/discussinfodlg.xml"; }

    const wchar_t* ScrollLayoutName() const override { return L"vl_discussinfo"; }
    int RowHeight() const override { return 46; }
    void LoadStored() override;
    void ConnectOwnSignals() override;
    void FillFields(const _tagGroupInfoUI& info) override;
    bool OnOwnClick(const std::wstring& name, TNotifyUI& msg) override;
    bool OwnRowOpensCard() const override { return true; }
    void DisableChanges() override;

private:
    void OnContactAnswer(const std::vector<int>& groupIds, bool added, bool ok);
    // Ice client threads.
    void OnSignalAddContact(const Zelk::AddContactRequest& request, bool ok);
    void OnSignalDelContact(const Zelk::DelContactRequest& request, bool ok);
};

} // namespace DuiLib
