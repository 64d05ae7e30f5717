// The session tab's controls that are built on their own (the recent menu,
// the delete button, search, the title and its info cards, the add menu, the
// receipt switch) and the session operations on the server (reminders, pins).
// The main window's session pane forwards these to the installed extras; with
// none installed they do nothing. User-interface thread only.
#pragma once

#include <duilib/UIlib.h>

#include <functional>
#include <memory>

namespace Zelk {

class ISessionPaneExtras {
public:
    virtual ~ISessionPaneExtras() = default;
    virtual void SwitchMessageOffC2S(int sessionId, int type, int key) = 0;
    virtual void SwitchMessageOnC2S(int sessionId, int type, int key) = 0;
    virtual void SetTopSessionC2S(int sessionId, int type, int key) = 0;
    virtual void CancelTopSessionC2S(int sessionId, int type, int key) = 0;
    virtual void ShowSessionInfo(int type, int key, int x, int y, int mode) = 0;
    virtual void SetSessionMsgReport(bool on, int type, int key) = 0;
    virtual void OnTimer(win::UINT_PTR id) = 0;
    virtual void ShowRecentDelButton(DuiLib::TNotifyUI& msg) = 0;
    virtual void HideRecentDelButton(DuiLib::TNotifyUI& msg) = 0;
    virtual void ShowRecentMenu(DuiLib::TNotifyUI& msg) = 0;
    virtual void OnSearchTextTimer(DuiLib::TNotifyUI& msg) = 0;
    virtual void OnSearchReturn(DuiLib::TNotifyUI& msg) = 0;
    virtual void OnClick(DuiLib::TNotifyUI& msg) = 0;
};

// Made with the main window's paint manager and window after sign-in.
using SessionPaneExtrasFactory =
    std::function<std::unique_ptr<ISessionPaneExtras>(DuiLib::CPaintManagerUI& pm, win::HWND mainWnd)>;
void SetSessionPaneExtrasFactory(SessionPaneExtrasFactory factory);
SessionPaneExtrasFactory GetSessionPaneExtrasFactory();

} // namespace Zelk
