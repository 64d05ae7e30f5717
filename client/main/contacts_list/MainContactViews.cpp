#include "main/contacts_list/MainContactViews.h"

#include "main/search_session/SearchSessionFrame.h"

namespace DuiLib {

namespace {

const wchar_t* const kSearchPanes[] = {L"im_search_result", L"contact_search_result"};

CSearchSessionFrame* FrameOf(CControlUI* control)
{
    auto* pane = dynamic_cast<CSearchSessionUI*>(control);
    return pane ? pane->GetSearchFrame() : nullptr;
}

} // namespace

CMainContactViews::CMainContactViews(CPaintManagerUI& pm, HWND)
    : m_pm(pm), m_tab(new CContactslistManagerBase(&pm))
{
    m_tab->Init();
    for (const wchar_t* name : kSearchPanes)
        if (CSearchSessionFrame* frame = FrameOf(pm.FindControl(name)))
            frame->Start();
}

CMainContactViews::~CMainContactViews() { Stop(); }

void CMainContactViews::Stop()
{
    if (m_tab)
        m_tab->Uninit();
    for (const wchar_t* name : kSearchPanes)
        if (CSearchSessionFrame* frame = FrameOf(m_pm.FindControl(name)))
            frame->Stop();
}

void CMainContactViews::Notify(TNotifyUI& msg) { m_tab->Notify(msg); }

void CMainContactViews::OnItemSelect(TNotifyUI&) {}

void CMainContactViews::OnItemRClick(TNotifyUI&) {}

void CMainContactViews::OnSearchEditNotify(TNotifyUI&) {}

void CMainContactViews::OnDelayedSearch(TNotifyUI& msg)
{
    if (!msg.pSender || msg.pSender->GetName() != L"edt_contacts_search")
        return;
    auto* tabs = dynamic_cast<CTabLayoutUI*>(m_pm.FindControl(L"tab_contacts_search"));
    const std::wstring text = msg.pSender->GetText();
    if (text.empty()) {
        if (tabs)
            tabs->SelectItem(0);
        return;
    }
    CSearchSessionFrame* frame = FrameOf(m_pm.FindControl(L"contact_search_result"));
    if (!frame)
        return;
    frame->Search(text);
    if (tabs)
        tabs->SelectItem(1);
}

void CMainContactViews::OnClick(TNotifyUI&) {}

void CMainContactViews::UpdatePendingPresence() { m_tab->UpdatePendingPresence(); }

bool CMainContactViews::ClearSearchResults(CControlUI* resultControl)
{
    CSearchSessionFrame* frame = FrameOf(resultControl);
    if (!frame)
        return false;
    frame->ClearResultTree();
    return true;
}

} // namespace DuiLib
