// The group windows of a signed-in client driven as a user drives them: the
// create dialogs and member pickers opened from the main window's menus and
// the chat windows' buttons, persons ticked in their organisation tree, and
// the group worker's operations. Used by the end-to-end group tests (user001
// in the test process) and by chat_window_peer.
//
// User-interface thread only.
#pragma once

#include <duilib/UIlib.h>

#include <QTimer>

#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace DuiLib {
class CCreateGroupDlg;
class CMainFrame;
class CMemberPickerDlg;
class CRosterWndUI;
} // namespace DuiLib

namespace ZelkTest {

// Runs act once on the first window of the class that shows while this
// lives, inside whatever modal loop shows it. act may wait (the loop goes
// on under it); whatever it leaves open stays open.
class WhenWindowShows {
public:
    WhenWindowShows(std::wstring windowClass, std::function<void(DuiLib::CWindowWnd&)> act);
    ~WhenWindowShows();
    bool Ran() const { return m_ran; }

private:
    std::wstring m_class;
    std::function<void(DuiLib::CWindowWnd&)> m_act;
    std::unique_ptr<QTimer> m_timer;
    bool m_ran = false;
};

// Ticks a person in a picker's organisation tree as a user does: from the
// organisation's top page down his department's path, a click on each
// department row, then on his row's tick. False when a page or row did not
// come within ms.
bool TickInTree(DuiLib::CRosterWndUI& picker, int personId, int ms = 60000);

// Ticks each person in the dialog's picker; false at the first that failed.
bool TickAll(DuiLib::CMemberPickerDlg& dialog, const std::vector<int>& persons);

// A click on a control of a window (its "click" notification).
bool ClickControl(DuiLib::CWindowWnd& window, const std::wstring& name);

// The main window's menu item chosen (as the add menu sends it); returns when
// what it opened has closed.
void ChooseMenuItem(DuiLib::CMainFrame& main, const wchar_t* item);

// A group or discussion made through its create dialog as a user makes it:
// open shows the dialog (the add menu, a chat window's button), the persons
// are ticked in its tree, a group's name typed, beforeCreate looks at the
// dialog, "创建" is pressed. The new group's id once the dialog closed on
// the server's answer; 0 when nothing was made (failure says why, or it is
// empty for a discussion with one other person, which opens a chat with
// him instead). kind 1 group, 2 discussion.
int CreateThroughDialog(const std::function<void()>& open, int kind, const std::wstring& name,
                        const std::vector<int>& persons, std::string& failure,
                        const std::function<void(DuiLib::CCreateGroupDlg&)>& beforeCreate = nullptr);
// The same from the main window's add menu ("创建群组", "发起讨论组").
int CreateFromMainWindow(DuiLib::CMainFrame& main, int kind, const std::wstring& name,
                         const std::vector<int>& persons, std::string& failure,
                         const std::function<void(DuiLib::CCreateGroupDlg&)>& beforeCreate = nullptr);

} // namespace ZelkTest
