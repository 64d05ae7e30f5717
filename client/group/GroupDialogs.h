// How the main window, the chat windows and the composers open the group
// dialogs: each is made over its owner, centred, run modally and deleted
// when its loop returns.
//
// User-interface thread.
#pragma once

#include <win/WinTypes.h>

#include <memory>
#include <string>
#include <vector>

namespace Zelk {
class CGroupLogic;
}

namespace DuiLib {

void RunCreateGroupDialog(win::HWND owner);
// preselected: the persons listed at once (a chat's partner).
void RunCreateDiscussDialog(win::HWND owner, const std::vector<int>& preselected);
// Gives the group worker the dialogs it opens: the member manager of a
// group (kind 1) or discussion (kind 2).
void InstallGroupLogicDialogs(Zelk::CGroupLogic& logic);
// The member picker in one of its picker modes (broadcast, SMS, meetings);
// true with the chosen ids when the user confirmed.
bool RunMemberPicker(int mode, win::HWND owner, std::vector<int>& persons, std::vector<int>& departments);

// The member picker as a window of its own, for callers that run it
// themselves (the meeting pages).
class CManagerMemberDlg;
class CManagerMemberLogic;
struct MemberPickerWindow {
    MemberPickerWindow(int mode);
    ~MemberPickerWindow();
    bool Create(win::HWND owner, const std::wstring& windowName);
    std::unique_ptr<CManagerMemberLogic> logic;
    std::unique_ptr<CManagerMemberDlg> dialog;
};

} // namespace DuiLib
