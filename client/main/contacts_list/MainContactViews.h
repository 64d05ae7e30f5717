// The main window's contact views as one part: the organisation tab over the
// window's tree and the two search panes, started after sign-in and stopped
// with the window. The contact list joins here when it exists.
#pragma once

#include "main/MainFrameParts.h"
#include "main/contacts_list/ContactslistManagerBase.h"

#include <memory>

namespace DuiLib {

class CMainContactViews : public IMainContactViews {
public:
    // Makes the organisation tab on the window's paint manager and starts it.
    CMainContactViews(CPaintManagerUI& pm, HWND mainWnd);
    ~CMainContactViews() override;

    void Stop() override;
    void Notify(TNotifyUI& msg) override;
    void OnItemSelect(TNotifyUI& msg) override;
    void OnItemRClick(TNotifyUI& msg) override;
    void OnSearchEditNotify(TNotifyUI& msg) override;
    void OnDelayedSearch(TNotifyUI& msg) override;
    void OnClick(TNotifyUI& msg) override;
    void UpdatePendingPresence() override;
    bool ClearSearchResults(CControlUI* resultControl) override;

    CContactslistManagerBase* GetOrganisationTab() const { return m_tab.get(); }

private:
    CPaintManagerUI& m_pm;
    std::unique_ptr<CContactslistManagerBase> m_tab;
};

} // namespace DuiLib
