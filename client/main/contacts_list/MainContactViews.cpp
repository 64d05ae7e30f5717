/*
 * Hands the main window's events to two owned managers, the tab and the contact list, and runs
 * them together with the search panes' frames. The constructor brings everything up, and Stop
 * takes it down in the same order without freeing the managers. The handlers in between pass
 * straight through.
 */
#include "main/contacts_list/MainContactViews.h"

#include "main/search_session/SearchSessionFrame.h"

namespace DuiLib {

namespace {

const wchar_t* const kSearchPanes[] = {L"im_search_result", L"contact_search_result"};

// A null control, or one of another class, gives null because the cast fails without throwing.
CSearchSessionFrame* FrameOf(CControlUI* control)
{
    auto* pane = dynamic_cast<CSearchSessionUI*>(control);
    return pane ? pane->GetSearchFrame() : nullptr;
}

} // namespace

CMainContactViews::CMainContactViews(CPaintManagerUI& pm, HWND mainWnd, ContactListManagerServices services)
    : m_pm(pm), m_tab(new CContactslistManager(&pm)),
      m_contactList(new CContactListManager(&pm, mainWnd, std::move(services)))
{
    m_tab->Init();
    m_contactList->InitControls();
    m_contactList->CreateContactListWindow();
    m_contactList->ConnectSignals();
    for (const wchar_t* name : kSearchPanes)
        if (CSearchSessionFrame* frame = FrameOf(pm.FindControl(name)))
            frame->Start();
}

// Runs Stop even after an explicit call, so its steps must bear repeating. The managers are
// destroyed only after this body, the contact list first.
CMainContactViews::~CMainContactViews() { Stop(); }

void CMainContactViews::Stop()
{
    if (m_tab)
        m_tab->Uninit();
    if (m_contactList)
        m_contactList->DisconnectSignals();
    // The panes are looked up by name again, so the paint manager must still be alive here.
    for (const wchar_t* name : kSearchPanes)
        if (CSearchSessionFrame* frame = FrameOf(m_pm.FindControl(name)))
            frame->Stop();
}

void CMainContactViews::Notify(TNotifyUI& msg) { m_tab->Notify(msg); }

void CMainContactViews::OnItemSelect(TNotifyUI& msg) { m_contactList->OnItemSelect(msg); }

void CMainContactViews::OnItemRClick(TNotifyUI& msg) { m_contactList->OnItemRClick(msg); }

void CMainContactViews::OnSearchEditNotify(TNotifyUI& msg) { m_contactList->OnSearchEditNotify(msg); }

void CMainContactViews::OnDelayedSearch(TNotifyUI& msg) { m_contactList->OnDelayedSearch(msg); }

void CMainContactViews::OnClick(TNotifyUI& msg) { m_contactList->OnClick(msg); }

void CMainContactViews::UpdatePendingPresence() { m_tab->UpdatePendingPresence(); }

// False means the control has no search frame and nothing was cleared.
bool CMainContactViews::ClearSearchResults(CControlUI* resultControl)
{
    CSearchSessionFrame* frame = FrameOf(resultControl);
    if (!frame)
        return false;
    frame->ClearResultTree();
    return true;
}

int CMainContactViews::OnMenuCommand(WPARAM item)
{
    // On 64-bit builds the cast keeps only the low 32 bits of the item.
    return m_tab->OnMenuCommand(static_cast<UINT>(item), 0, 0) ? 1 : 0;
}

bool CMainContactViews::OnTabMessage(UINT msg, WPARAM wParam, LPARAM lParam)
{
    return m_tab->OnMainMessage(msg, wParam, lParam);
}

} // namespace DuiLib
