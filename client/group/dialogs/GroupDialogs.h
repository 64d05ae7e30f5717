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

class CWindowWnd;

// The card of a group (session type 1, "GroupInfoDlg") or a discussion (2,
// "DiscussInfoDlg") over the main window, made but not shown; null for
// another session type or when the window cannot be made.
CWindowWnd* MakeGroupCard(win::HWND mainWindow, int groupId, int sessionType);
// The same card centred, run modally and deleted.
void RunGroupCard(win::HWND mainWindow, int groupId, int sessionType);
// Gives the group worker the dialogs it opens: the department browser, the
// user card, the member manager of a group (kind 1) or discussion (kind 2)
// and the new-owner choice.
void InstallGroupLogicDialogs(Zelk::CGroupLogic& logic);

void RunCreateGroupDialog(win::HWND owner);
// preselected: the persons listed at once (a chat's partner).
void RunCreateDiscussDialog(win::HWND owner, const std::vector<int>& preselected);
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
