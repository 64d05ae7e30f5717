#include "main/contacts_list/MainContactViews.h"

namespace DuiLib {

CMainContactViews::CMainContactViews(CPaintManagerUI& pm, HWND)
    : m_tab(new CContactslistManagerBase(&pm))
{
    m_tab->Init();
}

CMainContactViews::~CMainContactViews() { Stop(); }

void CMainContactViews::Stop()
{
    if (m_tab)
        m_tab->Uninit();
}

void CMainContactViews::Notify(TNotifyUI& msg) { m_tab->Notify(msg); }

void CMainContactViews::OnItemSelect(TNotifyUI&) {}

void CMainContactViews::OnItemRClick(TNotifyUI&) {}

void CMainContactViews::OnSearchEditNotify(TNotifyUI&) {}

void CMainContactViews::OnDelayedSearch(TNotifyUI&) {}

void CMainContactViews::OnClick(TNotifyUI&) {}

void CMainContactViews::UpdatePendingPresence() { m_tab->UpdatePendingPresence(); }

bool CMainContactViews::ClearSearchResults(CControlUI*) { return false; }

} // namespace DuiLib
