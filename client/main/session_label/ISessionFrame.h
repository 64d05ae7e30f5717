// One session's chat window as the session layout hosts it: a child window of
// the main window laid over the layout control. The chat window itself is
// built on its own and installs its maker (SetSessionFrameFactory); until then
// the layout hosts a plain stand-in that keeps the state the session tab
// reads.
#pragma once

#include "main/session_label/ISessionRouting.h"

#include <duilib/UIDefs.h>
#include <win/WinTypes.h>

#include <functional>
#include <memory>
#include <string>

namespace Zelk {

// The history page a chat window asks when it opens.
struct SessionMsgRequest {
    int sessionID = 0;
    double dMsgIdx = 0; // the index to page back from
    int nCount = 0;     // messages to load
};

class ISessionFrame : public IChatWindow {
public:
    // The native window exists (it may have been closed under the layout).
    virtual bool IsLive() const = 0;
    virtual bool IsVisible() const = 0;
    virtual void Show(bool show) = 0;
    // Moves the window onto the layout control's rectangle (main-window coordinates).
    virtual void Move(const DuiLib::RECT& rc) = 0;
    virtual void Focus() = 0;
    virtual bool IsFileTransferring() const = 0;
    virtual void CancelAllFileTransfers() = 0;
    // The summary of the unsent input; empty without one.
    virtual std::wstring GetDraftSummary() const = 0;
    // The newest local index the window shows.
    virtual double GetLastMsgIdx() const = 0;
    virtual void SetSessionName(const std::wstring& name) = 0;
    // The reminder button: true while new messages remind the user (the
    // record's pMsgOffFlag not 0), false after he switched them off.
    virtual void SetForbidState(bool remind) = 0;
    virtual void UpdateSendFilePerm() = 0;
    virtual void LoadFontFormat() = 0;
    virtual void ScrollToEnd() = 0;
    virtual void RequstSessionMsg(const SessionMsgRequest& request) = 0;
};

// Makes the chat window of a session as a child of parent; null when no
// window could be made.
using SessionFrameFactory =
    std::function<std::unique_ptr<ISessionFrame>(win::HWND parent, int type, int key, int sessionID, bool ownDevice)>;
void SetSessionFrameFactory(SessionFrameFactory factory);
SessionFrameFactory GetSessionFrameFactory();

} // namespace Zelk
