/*
 * Builds the group dialogs together with the logic objects they work on, runs most of them modally
 * over their owner and turns the close code into a result. The callers' functions and the
 * callbacks installed in the group worker share one helper that creates, centres and runs a
 * window. Logic objects are made before the dialog that points to them and outlive it. A close
 * code of 1 means confirmed, so a caller gets a choice back on that code and no other.
 */
#include "group/GroupDialogs.h"

#include "group/CreateGroupDlg.h"
#include "group/DiscussInfoDlg.h"
#include "group/GroupInfoDlg.h"
#include "group/GroupLogic.h"
#include "group/ManagerMemberDlg.h"
#include "group/OpenDepartDlg.h"
#include "group/SetGroupAdminDlg.h"
#include "myselfinforframe/PoppuUserInforFrame.h"

#include <glog/logging.h>

namespace DuiLib {

namespace {

constexpr DWORD kDialogStyle = 0x80B;
constexpr DWORD kDialogExStyle = 0x20080;

// Returns the code the dialog was closed with, or 0 when its window could not be made; callers
// that compare with 1 thus treat a failed window like a cancelled one.
UINT RunModal(CWindowWnd& dialog, HWND owner, const wchar_t* name)
{
    if (!dialog.Create(owner, name, kDialogStyle, kDialogExStyle)) {
        LOG(ERROR) << "[GroupDialogs]==>window could not be made";
        return 0;
    }
    dialog.CenterWindow();
    return dialog.ShowModal();
}

const wchar_t* PickerWindowName(int mode)
{
    switch (mode) {
    case CManagerMemberDlg::kSms: return L"SmsManagerMemberDlg";
    case CManagerMemberDlg::kPhoneMeeting: return L"PhoneManagerMemberDlg";
    case CManagerMemberDlg::kVideoMeeting: return L"VideoManagerMemberDlg";
    default: return L"ManagerMemberDlg";
    }
}

} // namespace

// The card stays in the unique_ptr until its window exists, so a failed Create deletes it here;
// after release() the caller owns it, as RunGroupCard does.
CWindowWnd* MakeGroupCard(HWND mainWindow, int groupId, int sessionType)
{
    Zelk::CGroupLogic* logic = &Zelk::CGroupLogic::GetInstance();
    std::unique_ptr<CWindowWnd> card;
    const wchar_t* name = nullptr;
    if (sessionType == 1) {
        card = std::make_unique<CGroupInfoDlg>(groupId, mainWindow, logic);
        name = L"GroupInfoDlg";
    } else if (sessionType == 2) {
        card = std::make_unique<CDiscussInfoDlg>(groupId, mainWindow, logic);
        name = L"DiscussInfoDlg";
    } else {
        return nullptr;
    }
    if (!card->Create(mainWindow, name, kDialogStyle, kDialogExStyle)) {
        LOG(ERROR) << "[GroupDialogs]==>the card of group " << groupId << " could not be made";
        return nullptr;
    }
    return card.release();
}

void RunGroupCard(HWND mainWindow, int groupId, int sessionType)
{
    std::unique_ptr<CWindowWnd> card(MakeGroupCard(mainWindow, groupId, sessionType));
    if (!card)
        return;
    card->CenterWindow();
    card->ShowModal();
}

void InstallGroupLogicDialogs(Zelk::CGroupLogic& logic)
{
    Zelk::GroupLogicDialogs dialogs;
    // The callbacks capture nothing, so they stay valid however long the worker keeps them.
    dialogs.openDepartment = [](HWND owner, int departmentId) {
        COpenDepartDlg dialog(owner, departmentId);
        RunModal(dialog, owner, L"OpenDepartDlg");
    };
    dialogs.openUserCard = [](HWND mainWnd, int personId) {
        return static_cast<int>(RunUserCard(mainWnd, personId, mainWnd));
    };
    // The mode is the kind: 1 adds to a group, 2 to a discussion.
    dialogs.addMembers = [](HWND owner, int id, int kind) {
        CManagerMemberLogic members(id, kind);
        CManagerMemberDlg dialog(kind, owner, &members);
        RunModal(dialog, owner, L"ManagerMemberDlg");
    };
    dialogs.chooseNewOwner = [](HWND owner, const std::function<std::wstring(int)>& refusal) {
        CSetGroupAdminLogic choice;
        choice.SetRefusal(refusal);
        CSetGroupAdminDlg dialog(owner, &choice);
        // Only code 1 yields the picked id; closing the dialog or failing to make it gives -1.
        return RunModal(dialog, owner, L"SetGroupAdminDlg") == 1 ? choice.GetSelectedId() : -1;
    };
    logic.InstallDialogs(dialogs);
}

void RunCreateGroupDialog(HWND owner)
{
    CCreateGroupLogic logic;
    CCreateGroupDlg dialog(owner, &logic);
    RunModal(dialog, owner, L"CreateGroupDlg");
}

void RunCreateDiscussDialog(HWND owner, const std::vector<int>& preselected)
{
    CCreateGroupLogic logic;
    CCreateDiscussDlg dialog(owner, &logic, preselected);
    RunModal(dialog, owner, L"CreateDiscussDlg");
}

// The output lists are written only after a confirmation; otherwise the caller's contents stay as
// they were.
bool RunMemberPicker(int mode, HWND owner, std::vector<int>& persons, std::vector<int>& departments)
{
    // Group 0 and kind 0 stand for no group: in the picker modes the OK button returns before any
    // membership check or add request.
    CManagerMemberLogic logic(0, 0);
    CManagerMemberDlg dialog(mode, owner, &logic);
    if (RunModal(dialog, owner, PickerWindowName(mode)) != 1)
        return false;
    persons = logic.GetSelectedPersons();
    departments = logic.GetSelectedDepartments();
    return true;
}

MemberPickerWindow::MemberPickerWindow(int mode)
    : logic(std::make_unique<CManagerMemberLogic>(0, 0)),
      dialog(std::make_unique<CManagerMemberDlg>(mode, nullptr, logic.get()))
{
}

// The dialog holds a plain pointer to the logic, so it is closed and destroyed first, while the
// logic still exists.
MemberPickerWindow::~MemberPickerWindow()
{
    if (dialog && dialog->GetHWND())
        dialog->Close(2);
    dialog.reset();
}

bool MemberPickerWindow::Create(HWND owner, const std::wstring& windowName)
{
    return dialog->Create(owner, windowName, kDialogStyle, kDialogExStyle) != nullptr;
}

} // namespace DuiLib
