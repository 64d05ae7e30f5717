// The main window's session pane: the session tab of its window (recent list,
// session layout, opening) and the pane's controls built on their own, which
// it reaches through the installed extras (ISessionPaneExtras.h).
#pragma once

#include "main/MainFrameParts.h"
#include "main/session_label/ISessionPaneExtras.h"

#include <memory>

namespace DuiLib {

class CSessionTab;

class CMainSessionPane : public IMainSessionPane {
public:
    CMainSessionPane(CPaintManagerUI& pm, HWND mainWnd);

    void ShowRecentScrollBar(bool show) override;
    bool FindRecentSessionId(int type, int key, int& sessionId) override;
    void SwitchMessageOffC2S(int sessionId, int type, int key) override;
    void SwitchMessageOnC2S(int sessionId, int type, int key) override;
    void SetTopSessionC2S(int sessionId, int type, int key) override;
    void CancelTopSessionC2S(int sessionId, int type, int key) override;
    void ShowSessionInfo(int type, int key, int x, int y, int mode) override;
    void OnShowMainWnd(WPARAM w, LPARAM l) override;
    void SetSessionMsgReport(bool on, int type, int key) override;
    void OnTimer(UINT_PTR id) override;
    void MarkSelectedSessionRead() override;
    void OnRecentItemSelected(TNotifyUI& msg) override;
    void ShowRecentDelButton(TNotifyUI& msg) override;
    void HideRecentDelButton(TNotifyUI& msg) override;
    void ShowRecentMenu(TNotifyUI& msg) override;
    void OnSearchTextTimer(TNotifyUI& msg) override;
    void OnSearchReturn(TNotifyUI& msg) override;
    void OnClick(TNotifyUI& msg) override;

private:
    // The tab lives with the session manager; looked up at each call.
    CSessionTab* Tab() const;

    CPaintManagerUI& m_pm;
    std::unique_ptr<Zelk::ISessionPaneExtras> m_extras;
};

} // namespace DuiLib
