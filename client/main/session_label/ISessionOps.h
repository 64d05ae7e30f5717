// What history loading, read marks and the whole-session operations (pin,
// reminders, delete, the server's session answers) drive beyond message
// routing: the paging side of an open chat window, and the recent list, the
// display tabs, the tray and the message box. Their owners implement these;
// the session manager calls them on the user-interface thread only.
#pragma once

#include "login/DeviceSessionSignals.h"

#include <ZelkDataSource/IZelkImmsgDB.h>

#include <string>
#include <vector>

namespace Zelk {

// The history pages and read position of one session's open chat window.
class IChatHistoryWindow {
public:
    virtual ~IChatHistoryWindow() = default;
    // The "loading" indicator of the message page.
    virtual void SetWaitLoadMsg(bool wait) = 0;
    // The page's "more" line: its text and state.
    virtual void ViewMore(const std::wstring& text, int state) = 0;
    // True when the window took the message as a recall event (it then
    // marks the recalled message itself and shows nothing new).
    virtual bool DealCanceltEventMsg(const _tagUserMsg& record, bool clickMore) = 0;
    // Shows the messages as one page, oldest first (at the top when top is set).
    virtual void InsertMsgList(const std::vector<_tagUserMsg>& batch, bool top, int type, int key) = 0;
    virtual void SetMsgStatus(const _tagUserMsg& record, int status) = 0;
    virtual void AddMsgInfo(const std::string& msgId, double msgIndex, int type, int key, int serverMsgId,
                            int serverIndex) = 0;
    virtual void InsertMsgEx(const _tagUserMsg& record) = 0;
    // Marks a local message that never reached the server.
    virtual void AddFailSignature(const std::string& msgId, double msgIndex) = 0;
    // An unfinished upload of the message shows its state in the window,
    // above what is shown (top) or below it, as a page's messages go.
    virtual void UpdateFileMsgState(const std::string& msgId, const Quarn::ChatFile& file, bool top) = 0;
    // The oldest and newest shown indexes, and the index the next page is asked up to.
    virtual void SetFirstMsgIdx(double index) = 0;
    virtual void SetLastMsgIdx(double index) = 0;
    virtual double GetLastMsgIdx() = 0;
    virtual double GetRequestMsgIdx() = 0;
    virtual void ShowViewMore() = 0;
    // The page holds the session's first message.
    virtual void SetNoMoreMsg() = 0;
    virtual void SetDefaultStatus() = 0;
    virtual void ShowBubbleTip(const std::wstring& text, bool autoHide) = 0;
    // The pinned line of the message that mentions the user.
    virtual void ShowTopNotice(int msgId, const std::wstring& text) = 0;
    // Asks for count messages up to msgIndex (the newest after a change elsewhere).
    virtual void RequstSessionMsg(int sessionID, int msgIndex, int count) = 0;
    // The reminder button: on (true) or off.
    virtual void SetForbidState(bool on) = 0;
};

// The recent list, the display tabs, the tray and the message box as the
// session operations see them.
class ISessionOpsView {
public:
    virtual ~ISessionOpsView() = default;
    // Null when the session has no open chat window.
    virtual IChatHistoryWindow* FindHistoryWindow(int type, int key) = 0;
    // Closes the session's chat window; false when it has to stay (a
    // transfer still runs).
    virtual bool RemoveSessionFrame(int type, int key) = 0;
    // Rewrites the node with the record (and its window's draft); nothing
    // is stored and the node does not move.
    virtual void SetSessionInfo(int type, int key, const Quarn::SESSION_INFO& record) = 0;
    // Removes the session's node; false when it has none.
    virtual bool RemoveItem(int type, int key) = 0;
    virtual void SelectItem(int type, int key) = 0;
    virtual void ClearSelection() = 0;
    // Opens the session in the chat pane (after the list was reloaded).
    virtual void OpenSession(int type, int key) = 0;
    // The display tabs show the chat pane (page 1), not the empty pane.
    virtual bool IsChatPaneShown() = 0;
    virtual void ShowEmptyPane() = 0;
    // The mention the node shows; false when there is none.
    virtual bool GetAtMsg(int type, int key, int& atMsgId, std::wstring& text) = 0;
    virtual void ClearAtMsg(int type, int key) = 0;
    // The session's tray entry goes (posted to the main window).
    virtual void RemoveTraySession(int type, int key) = 0;
    // "网络已断开" in a message box.
    virtual void ShowOfflineNotice() = 0;
};

} // namespace Zelk
