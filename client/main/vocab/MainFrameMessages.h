// The main window's private messages and timers. Every sender in the client
// uses exactly these numbers; unless a comment says otherwise wParam is a
// session type and lParam a session key.
//
// A sender on another thread only posts, and what it posts carries no
// pointer: the one message with text (UM_OPEN_APP_BY_ID) carries an owned
// copy (win::PostOwned), freed by the receiver, or by the layer when the
// post fails. Pointer parameters (UM_OPEN_CHAT_URL) are only sent, by
// windows of the user-interface thread.
#pragma once

#include <win/MessageWindow.h>
#include <win/WinTypes.h>

#include <memory>
#include <string>

namespace DuiLib {

enum : win::UINT {
    // The menu windows' chosen item: wParam = RegisterWindowMessage(item name).
    UM_MENU_COMMAND = 1145,
    // The tray icon's callback: lParam = the mouse message at the icon.
    UM_TRAY_NOTIFY = 4025,
    UM_LOAD_SESSION_LIST = 4358,
    UM_REFRESH_TRAY_SESSION = 4359,
    // wParam a session type or 256 for the own-device session (lParam the own
    // user id then).
    UM_OPEN_SESSION = 4361,
    UM_REREG_SCREENSHOT_HOTKEY = 4362,
    UM_REREG_SHOWHIDE_HOTKEY = 4363,
    UM_OWN_ICON_CHANGED = 4366,
    UM_KICKED_OFF = 4367,
    // wParam a group id: its node in the organisation tab goes or comes.
    UM_REMOVE_GROUP_NODE = 4369,
    UM_REMOVE_DISCUSS_NODE = 4370,
    UM_ADD_GROUP_NODE = 4371,
    UM_ADD_DISCUSS_NODE = 4372,
    UM_SWITCH_MSG_OFF = 5370,
    UM_SWITCH_MSG_ON = 5371,
    // wParam the id, lParam 0 a group, 1 a discussion: quit it after the
    // user's confirmation.
    UM_QUIT_GROUP = 5372,
    UM_RECONNECT_SERVER = 5374,
    UM_REQ_ONLINE_COUNT = 5375,
    // wParam the app id, lParam an owned std::wstring (or 0).
    UM_OPEN_APP_BY_ID = 5376,
    UM_SET_TOP_SESSION = 5377,
    UM_CANCEL_TOP_SESSION = 5378,
    UM_SHOW_SESSION_INFO = 5379,
    UM_REQ_CONTACTS = 5380,
    UM_REQ_DEPARTMENTS = 5386,
    UM_REQ_APP_CATEGORIES = 5389,
    UM_SHOW_MAINFRAME = 5391,
    // lParam a NUL-terminated UTF-8 URL, valid while the handler runs.
    UM_OPEN_CHAT_URL = 5393,
    UM_SYNC_SESSION_LIST = 5401,
    UM_REMOVE_TRAY_SESSION = 5402,
    UM_PC_OFFLINE = 5403,
    UM_REREGISTER_CALLBACK = 5404,
    // lParam 1 from the tray menu, 0 from the tray message box, 2 from the
    // show/hide hot key.
    UM_SHOW_MAIN_OPEN_SELECTED = 5414,
    // wParam the app id.
    UM_OPEN_APP_PAGE = 5415,
    UM_MSG_REPORT_OFF = 5420,
    UM_MSG_REPORT_ON = 5421,
    UM_SHOW_WINDOW = 5432,
    // A chat window's history button: the history window shows the session.
    UM_OPEN_HISTORY = 5442,
    // A chat window's add-person button (wParam type, lParam key): a
    // discussion with the one-to-one peer, or more members for the discussion.
    UM_ADD_SESSION_MEMBER = 5443,
};

// The main window's request to the history window: select the session
// (wParam type, lParam key).
constexpr win::UINT UM_HISTORY_SHOW_SESSION = 5441;

// System messages the main window handles itself.
enum : win::UINT {
    WM_POWERBROADCAST = 536,
    WM_HOTKEY = 786,
};
enum : win::WPARAM { PBT_APMRESUMEAUTOMATIC = 18 };

// The own-device session of UM_OPEN_SESSION.
constexpr win::WPARAM kOwnDeviceSession = 256;

enum : win::UINT_PTR {
    kTimerReconnect = 5559,
    kTimerOnlineCount = 5560,
    kTimerContacts = 5561,
    kTimerDepartments = 5564,
    kTimerAppCategories = 5566,
    kTimerLoadSessions = 5569,
    kTimerSearchText = 2005,
    kTimerPendingPresence = 5577,
    kTimerBroadcastResult = 1119,
    kTimerBroadcastResultHide = 2001,
    kTimerTrayFlash = 23421,
};

// Periods of the timers the main window arms itself.
enum : win::UINT {
    kOnlineCountPeriodMs = 30000,
    kContactsDelayMs = 20000,
    kDepartmentsDelayMs = 5000,
    kAppCategoriesDelayMs = 15000,
    kLoadSessionsDelayMs = 100,
    kSearchTextDelayMs = 400,
};

// Global hot-key ids: show/hide the main window, next message (handled but
// never registered), screen capture.
enum : int { kHotKeyShowHide = 1124, kHotKeyNextMessage = 1125, kHotKeyScreenShot = 1126 };

// Asks the main window to open an app by id with a text of the sender's;
// any thread. The window frees the copy; false when it is gone (the copy is
// freed then too).
inline bool PostOpenAppById(win::HWND mainWnd, int appId, const std::wstring& text)
{
    return win::PostOwned(mainWnd, UM_OPEN_APP_BY_ID, static_cast<win::WPARAM>(appId),
                          std::make_unique<std::wstring>(text));
}

} // namespace DuiLib
