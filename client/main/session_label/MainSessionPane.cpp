#include "main/session_label/MainSessionPane.h"

#include "main/session_label/SessionTab.h"

#include <mutex>

namespace Zelk {

namespace {
std::mutex g_extrasMutex;
SessionPaneExtrasFactory g_extras;
} // namespace

void SetSessionPaneExtrasFactory(SessionPaneExtrasFactory factory)
{
    std::lock_guard<std::mutex> lock(g_extrasMutex);
    g_extras = std::move(factory);
}

SessionPaneExtrasFactory GetSessionPaneExtrasFactory()
{
    std::lock_guard<std::mutex> lock(g_extrasMutex);
    return g_extras;
}

} // namespace Zelk

namespace DuiLib {

CMainSessionPane::CMainSessionPane(CPaintManagerUI& pm, HWND mainWnd) : m_pm(pm)
{
    if (const Zelk::SessionPaneExtrasFactory make = Zelk::GetSessionPaneExtrasFactory())
        m_extras = make(pm, mainWnd);
}

CSessionTab* CMainSessionPane::Tab() const { return CSessionTab::ForPaintManager(&m_pm); }

void CMainSessionPane::ShowRecentScrollBar(bool show)
{
    if (CSessionTab* tab = Tab())
        tab->ShowRecentScrollBar(show);
}

bool CMainSessionPane::FindRecentSessionId(int type, int key, int& sessionId)
{
    Quarn::SESSION_INFO record;
    CSessionTab* tab = Tab();
    if (!tab || !tab->FindRecentItem(type, key, record))
        return false;
    sessionId = record.sessionID;
    return true;
}

void CMainSessionPane::OnShowMainWnd(WPARAM w, LPARAM l)
{
    if (CSessionTab* tab = Tab())
        tab->OnShowMainWnd(w, l);
}

void CMainSessionPane::MarkSelectedSessionRead()
{
    if (CSessionTab* tab = Tab())
        tab->MarkSelectedRead();
}

void CMainSessionPane::OnRecentItemSelected(TNotifyUI& msg)
{
    if (CSessionTab* tab = Tab())
        tab->OnRecentItemSelected(msg);
}

// ---- the pane's controls built on their own ------------------------------------------

void CMainSessionPane::SwitchMessageOffC2S(int sessionId, int type, int key)
{
    if (m_extras)
        m_extras->SwitchMessageOffC2S(sessionId, type, key);
}

void CMainSessionPane::SwitchMessageOnC2S(int sessionId, int type, int key)
{
    if (m_extras)
        m_extras->SwitchMessageOnC2S(sessionId, type, key);
}

void CMainSessionPane::SetTopSessionC2S(int sessionId, int type, int key)
{
    if (m_extras)
        m_extras->SetTopSessionC2S(sessionId, type, key);
}

void CMainSessionPane::CancelTopSessionC2S(int sessionId, int type, int key)
{
    if (m_extras)
        m_extras->CancelTopSessionC2S(sessionId, type, key);
}

void CMainSessionPane::ShowSessionInfo(int type, int key, int x, int y, int mode)
{
    if (m_extras)
        m_extras->ShowSessionInfo(type, key, x, y, mode);
}

void CMainSessionPane::SetSessionMsgReport(bool on, int type, int key)
{
    if (m_extras)
        m_extras->SetSessionMsgReport(on, type, key);
}

void CMainSessionPane::OnTimer(UINT_PTR id)
{
    if (m_extras)
        m_extras->OnTimer(id);
}

void CMainSessionPane::ShowRecentDelButton(TNotifyUI& msg)
{
    if (m_extras)
        m_extras->ShowRecentDelButton(msg);
}

void CMainSessionPane::HideRecentDelButton(TNotifyUI& msg)
{
    if (m_extras)
        m_extras->HideRecentDelButton(msg);
}

void CMainSessionPane::ShowRecentMenu(TNotifyUI& msg)
{
    if (m_extras)
        m_extras->ShowRecentMenu(msg);
}

void CMainSessionPane::OnSearchTextTimer(TNotifyUI& msg)
{
    if (m_extras)
        m_extras->OnSearchTextTimer(msg);
}

void CMainSessionPane::OnSearchReturn(TNotifyUI& msg)
{
    if (m_extras)
        m_extras->OnSearchReturn(msg);
}

void CMainSessionPane::OnClick(TNotifyUI& msg)
{
    if (m_extras)
        m_extras->OnClick(msg);
}

} // namespace DuiLib
