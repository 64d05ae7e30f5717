/*
 * Joins the session pane's controls to the recent list, the session manager and the main window's
 * commands. Notifications enter through CSessionPaneExtras and go to m_controls; what the controls
 * then want done comes back through the host methods and goes on to m_actions. The client
 * implementation of those actions finds the tab and its manager anew at each call, and a call that
 * finds none has no effect or reports null or false. CSessionCommandWindows holds a bare pointer
 * to the controls, which the constructor sets and the destructor clears. Answers to a user search
 * arrive on another thread and are posted to the user-interface thread.
 */
#include "main/session_label/SessionPaneExtras.h"

#include "main/session_label/SessionManager.h"
#include "main/session_label/SessionTab.h"

#include "ZelkUIRoster.h"

#include <win/MessageWindow.h>

#include <glog/logging.h>

#include <algorithm>

namespace DuiLib {

namespace {

// Keeps no pointer to the tab, the list or the manager between calls, so a tab that comes or goes
// later needs no notice here.
class ClientSessionPaneActions : public ISessionPaneActions {
public:
    explicit ClientSessionPaneActions(CPaintManagerUI& pm) : m_pm(pm) {}

    // type and key are written only when a node is selected, and record only when that node has
    // data. Callers therefore initialise all three and test the returned node first.
    CControlUI* SelectedNode(int& type, int& key, Quarn::SESSION_INFO& record) override
    {
        CRecentManager* recent = Recent();
        CTreeElementUI* node = recent ? recent->GetSelectedItem() : nullptr;
        if (!node)
            return nullptr;
        type = recent->GetItemSessionType(node);
        key = recent->GetItemKey(node);
        if (const Quarn::SESSION_INFO* data = recent->GetItemData(node))
            record = *data;
        return node;
    }
    bool NodeSession(CControlUI* node, int& type, int& key) override
    {
        CRecentManager* recent = Recent();
        auto* element = dynamic_cast<CTreeElementUI*>(node);
        // A tree node without item data is not a session, so it is refused like a control of
        // another class. A null node fails the cast and ends here too.
        if (!recent || !element || !recent->GetItemData(element))
            return false;
        type = recent->GetItemSessionType(element);
        key = recent->GetItemKey(element);
        return true;
    }
    void ShowDeleteButton(CControlUI* node, bool show) override
    {
        auto* element = dynamic_cast<CTreeElementUI*>(node);
        if (CRecentManager* recent = Recent(); recent && element)
            recent->ShowDeleteButton(element, show);
    }
    bool HasSessionWindow(int type, int key) override
    {
        CSessionTab* tab = Tab();
        return tab && tab->FindSessionFrame(type, key);
    }
    void SetTopSessionC2S(int sessionId, int type, int key) override
    {
        if (CSessionManager* manager = Manager())
            manager->SetTopSessionC2S(sessionId, type, key);
    }
    void CancelTopSessionC2S(int sessionId, int type, int key) override
    {
        if (CSessionManager* manager = Manager())
            manager->CancelTopSessionC2S(sessionId, type, key);
    }
    void SwitchMessageOffC2S(int sessionId, int type, int key) override
    {
        if (CSessionManager* manager = Manager())
            manager->SwitchMessageOffC2S(sessionId, type, key);
    }
    void SwitchMessageOnC2S(int sessionId, int type, int key) override
    {
        if (CSessionManager* manager = Manager())
            manager->SwitchMessageOnC2S(sessionId, type, key);
    }
    // Without a manager nothing was deleted, and false keeps the caller from doing the bookkeeping
    // that follows a delete.
    bool OnDelSsion(int type, int key, bool remote) override
    {
        CSessionManager* manager = Manager();
        return manager && manager->OnDelSsion(type, key, remote);
    }
    void OnSessionWindowRemoved(int type, int key) override
    {
        if (CSessionManager* manager = Manager())
            manager->OnSessionWindowRemoved(type, key);
    }
    void CloseBroadcastResult() override
    {
        if (CSessionManager* manager = Manager())
            manager->CloseBroadcastResult();
    }

private:
    CSessionTab* Tab() const { return CSessionTab::ForPaintManager(&m_pm); }
    CRecentManager* Recent() const
    {
        CSessionTab* tab = Tab();
        return tab ? tab->Recent() : nullptr;
    }
    // The owner is cast at run time: a missing tab, a null owner or an owner of another class all
    // give null, which each caller tests.
    CSessionManager* Manager() const
    {
        CSessionTab* tab = Tab();
        return tab ? dynamic_cast<CSessionManager*>(tab->Owner()) : nullptr;
    }

    // Held by reference, so the paint manager must outlive this object.
    CPaintManagerUI& m_pm;
};

} // namespace

std::unique_ptr<ISessionPaneActions> MakeClientSessionPaneActions(CPaintManagerUI& pm)
{
    return std::make_unique<ClientSessionPaneActions>(pm);
}

// ---- command windows -------------------------------------------------------------------------

CSessionCommandWindows::CSessionCommandWindows(RightLookup rights, std::function<void(HWND)> composer)
    : m_rights(std::move(rights)), m_composer(std::move(composer))
{
}

void CSessionCommandWindows::RunBroadcastComposer(HWND mainWnd)
{
    // The menu entry is taken away without the right; a stale menu or a
    // command from elsewhere must not open the composer either.
    const std::vector<std::wstring> refused = AddMenuEntriesWithoutRight(m_rights);
    // The list holds the names of the menu entries refused, not of the rights. The literal must
    // equal the name AddMenuEntriesWithoutRight puts in, otherwise the search finds nothing and
    // the composer opens for everyone.
    if (std::find(refused.begin(), refused.end(), L"btnaddmenu_onbroad") != refused.end()) {
        LOG(INFO) << "[CSessionCommandWindows]==>no right to send broadcasts";
        return;
    }
    if (m_composer)
        m_composer(mainWnd);
}

void CSessionCommandWindows::RunCreateGroup(HWND mainWnd)
{
    // The rights are asked at each command, not remembered from when the menu was built, so a
    // right withdrawn in between is respected.
    const std::vector<std::wstring> refused = AddMenuEntriesWithoutRight(m_rights);
    if (std::find(refused.begin(), refused.end(), L"btnaddmenu_oncreatgroup") != refused.end()) {
        LOG(INFO) << "[CSessionCommandWindows]==>no right to create groups";
        return;
    }
    if (m_createGroup)
        m_createGroup(mainWnd);
}

void CSessionCommandWindows::RunCreateDiscussion(HWND mainWnd)
{
    if (m_createDiscussion)
        m_createDiscussion(mainWnd);
}

void CSessionCommandWindows::OnRecentMenuCommand(WPARAM item)
{
    // While no session pane is attached, the command is dropped.
    if (m_controls)
        m_controls->OnRecentMenuCommand(static_cast<UINT>(item));
}

// ---- the session pane's extras -----------------------------------------------------------

CSessionPaneExtras::CSessionPaneExtras(CPaintManagerUI& pm, HWND mainWnd, std::unique_ptr<ISessionPaneActions> actions,
                                       Quarn::IZelkImmsgDB* immsgDB, std::shared_ptr<CSessionCommandWindows> commands)
    : m_actions(std::move(actions)), m_commands(std::move(commands)), m_controls(pm, mainWnd, *this, immsgDB),
      m_alive(std::make_shared<bool>(true))
{
    // Done in the body, when m_controls is complete, because a menu command can reach the controls
    // from here on.
    if (m_commands)
        m_commands->Attach(&m_controls);
    // Connected last: an answer may come on another thread at once and needs both m_controls and
    // m_alive.
    Zelk::ZelkRoster::GetInstance()->SignalSearchUser.connect(this, &CSessionPaneExtras::OnSignalSearchUser);
}

// The flag goes down first, so that answers already posted are not delivered to a dead object; the
// disconnect then stops new ones. Both must happen before the members are destroyed, which is
// earlier than the slot base class would disconnect by itself. The command windows are shared and
// may live on, so their pointer to the controls is cleared.
CSessionPaneExtras::~CSessionPaneExtras()
{
    *m_alive = false;
    Zelk::ZelkRoster::GetInstance()->SignalSearchUser.disconnect(this);
    if (m_commands)
        m_commands->Attach(nullptr);
}

void CSessionPaneExtras::OnSignalSearchUser(const Zelk::UserSummarySeq& users, bool answered, void* requester)
{
    // The answer comes on an Ice thread; the pane is filled on the
    // user-interface thread with the ids.
    std::vector<int> ids;
    // Only the ids are taken, and the task captures them by value, since users belongs to the
    // caller and may be gone when the task runs.
    ids.reserve(users.size());
    for (const Zelk::UserSummary& user : users)
        ids.push_back(user.pid);
    win::PostToUiWhileAlive(m_alive, [this, ids, answered, requester] {
        m_controls.OnSignalSearchUser(ids, answered, requester);
    });
}

void CSessionPaneExtras::SwitchMessageOffC2S(int sessionId, int type, int key)
{
    m_actions->SwitchMessageOffC2S(sessionId, type, key);
}

void CSessionPaneExtras::SwitchMessageOnC2S(int sessionId, int type, int key)
{
    m_actions->SwitchMessageOnC2S(sessionId, type, key);
}

void CSessionPaneExtras::SetTopSessionC2S(int sessionId, int type, int key)
{
    m_actions->SetTopSessionC2S(sessionId, type, key);
}

void CSessionPaneExtras::CancelTopSessionC2S(int sessionId, int type, int key)
{
    m_actions->CancelTopSessionC2S(sessionId, type, key);
}

// The last three numbers are not used; the controls need only the session.
void CSessionPaneExtras::ShowSessionInfo(int type, int key, int, int, int) { m_controls.ShowSessionInfo(type, key); }

void CSessionPaneExtras::SetSessionMsgReport(bool on, int type, int key)
{
    m_controls.SetSessionMsgReport(on, type, key);
}

void CSessionPaneExtras::OnTimer(win::UINT_PTR id) { m_controls.OnTimer(id); }
void CSessionPaneExtras::ShowRecentDelButton(TNotifyUI& msg) { m_controls.ShowRecentDelButton(msg); }
void CSessionPaneExtras::HideRecentDelButton(TNotifyUI& msg) { m_controls.HideRecentDelButton(msg); }
void CSessionPaneExtras::ShowRecentMenu(TNotifyUI& msg) { m_controls.ShowRecentMenu(msg); }
void CSessionPaneExtras::OnSearchTextTimer(TNotifyUI& msg) { m_controls.OnSearchTextTimer(msg); }
void CSessionPaneExtras::OnSearchReturn(TNotifyUI& msg) { m_controls.OnSearchReturn(msg); }
void CSessionPaneExtras::OnClick(TNotifyUI& msg) { m_controls.OnClick(msg); }

CControlUI* CSessionPaneExtras::GetSelectedNode(int& type, int& key, Quarn::SESSION_INFO& record)
{
    return m_actions->SelectedNode(type, key, record);
}

bool CSessionPaneExtras::HasSessionWindow(int type, int key) { return m_actions->HasSessionWindow(type, key); }

void CSessionPaneExtras::DeleteSession(CControlUI* node)
{
    int type = 0, key = 0;
    // The session is read from the node before the delete, which may remove the node; afterwards
    // only type and key are used. A control that is no session ends the call without asking the
    // server.
    if (!m_actions->NodeSession(node, type, key))
        return;
    // The session's chat window goes with the delete: the reaper forgets it.
    if (m_actions->OnDelSsion(type, key, true))
        m_actions->OnSessionWindowRemoved(type, key);
}

// Called by the controls, while SetTopSessionC2S is called by the main window; both end in the
// same action.
void CSessionPaneExtras::SetTopSession(int sessionId, int type, int key)
{
    m_actions->SetTopSessionC2S(sessionId, type, key);
}

void CSessionPaneExtras::CancelTopSession(int sessionId, int type, int key)
{
    m_actions->CancelTopSessionC2S(sessionId, type, key);
}

void CSessionPaneExtras::ShowDeleteButton(CControlUI* node, bool show) { m_actions->ShowDeleteButton(node, show); }

} // namespace DuiLib
