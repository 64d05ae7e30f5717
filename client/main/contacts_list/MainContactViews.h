// The main window's contact views as one part: the organisation tab over the
// window's tree, the contacts tab (category list, contact list pane, search
// box and add menu) and the two search panes, started after sign-in and
// stopped with the window.
#pragma once

#include "main/MainFrameParts.h"
#include "main/contacts_list/ContactListManager.h"
#include "main/contacts_list/ContactslistManager.h"

#include <memory>

namespace DuiLib {

class CMainContactViews : public IMainContactViews {
public:
    // Makes both tabs on the window's paint manager and starts them.
    CMainContactViews(CPaintManagerUI& pm, HWND mainWnd,
                      ContactListManagerServices services = ContactListManagerServices::Client());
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
    int OnMenuCommand(WPARAM item) override;
    bool OnTabMessage(UINT msg, WPARAM wParam, LPARAM lParam) override;

    CContactslistManager* GetOrganisationTab() const { return m_tab.get(); }
    CContactListManager* GetContactList() const { return m_contactList.get(); }

private:
    CPaintManagerUI& m_pm;
    std::unique_ptr<CContactslistManager> m_tab;
    std::unique_ptr<CContactListManager> m_contactList;
};

} // namespace DuiLib
