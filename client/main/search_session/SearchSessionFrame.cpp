/*
 * Shows the persons found for a keyword as tree nodes, or a tip tab when there are none, and opens
 * chats, a menu or a user card from the selected node. Search hands the keyword to the data
 * thread, or searches the store directly when that thread is not running. Both ways lead through
 * ShowResults to ShowFound, which takes nodes from a pool, fills them by index and then asks for
 * missing presence states. Presence and picture signals are handed to the user-interface thread,
 * where m_presence tells whether a person is shown. The hosting control at the end creates the
 * frame and keeps its window in place.
 */
#include "main/search_session/SearchSessionFrame.h"

#include "ZelkUIRoster.h"
#include "common/StringHelper.h"
#include "login/LoginCookie.h"
#include "login/UserPresenceManager.h"
#include "main/search_session/SearchNew.h"
#include "main/summaries/SessionSharedIcon.h"
#include "myselfinforframe/PoppuUserInforFrame.h"

#include <win/MessageWindow.h>

#include <glog/logging.h>

namespace DuiLib {

namespace {

// Posted to the parent window with the user id in lParam.
constexpr UINT UM_OPEN_SESSION = 4361;
constexpr UINT UM_MENU_COMMAND = 1145;
const wchar_t* const kNodeMarkup = L"main/xml/search_session/SearchTreeNode.xml";
const wchar_t* const kEmployeeMenu = L"main/xml/searchlist/SearchEmployeeRCMenu.xml";

int OwnUserId() { return Zelk::LoginUnities::GetInstance()->GetUserId(); }

void RemoveItem(CMenuWnd& menu, const wchar_t* name)
{
    if (CMenuElementUI* item = menu.FindMenuItem(name))
        menu.GetMenuUI()->Remove(item);
}

} // namespace

// Known with pcState 1 and otherState 3 gives 1; known with otherState 0 gives -1 whatever pcState
// is; unknown gives 3 and ignores both values.
int SearchNodeStatus(bool known, int pcState, int otherState)
{
    if (!known)
        return 3;
    return otherState == 0 ? -1 : pcState;
}

// With lastIndex 4, status 3 goes to position 4, while -1 or 1 goes to 0. While results are being
// filled, lastIndex is the node's own index, so an offline node stays where it is.
int SearchNodeTarget(int status, int lastIndex) { return status == 3 ? lastIndex : 0; }

// All three fields must match in the same row; a row for the same id with another type or state
// does not count, and an empty list gives false.
bool IsFrequentContact(const Zelk::ContactSeq& contacts, int userId)
{
    for (const Zelk::Contact& contact : contacts)
        if (contact.type == 0 && contact.contact_id == userId && contact.state == 0)
            return true;
    return false;
}

// ---- the frame ---------------------------------------------------------------------------------

CSearchSessionFrameBase::CSearchSessionFrameBase() : m_alive(std::make_shared<bool>(true)) {}

// The order matters: the flag is cleared first so that callbacks which check it do nothing, then
// the signals and the data thread are stopped, then the tree lets go of the nodes. Deleting the
// pool before that would leave the tree with dangling pointers.
CSearchSessionFrameBase::~CSearchSessionFrameBase()
{
    *m_alive = false;
    Stop();
    ReleaseTree();
    for (CTreeElementUI* node : m_nodePool)
        delete node;
}

void CSearchSessionFrameBase::ReleaseTree()
{
    // The pool owns the nodes: the tree must not take them along when it goes.
    if (m_tree)
        m_tree->RemoveAllNodes();
    // Cleared so that the second call, from the destructor after OnDestroy, does nothing, and so
    // that later calls see that the controls are gone.
    m_tree = nullptr;
    m_tipTabs = nullptr;
}

LRESULT CSearchSessionFrameBase::OnDestroy(UINT msg, WPARAM w, LPARAM l, bool& bHandled)
{
    Stop();
    // Must precede the base class's handling, so that the pooled nodes are out of the tree before
    // the window is taken down.
    ReleaseTree();
    return WindowImplBase::OnDestroy(msg, w, l, bHandled);
}

void CSearchSessionFrameBase::InitWindow()
{
    m_tree = FindControl<CTreeLayoutUI>(L"tree_search_employeeslist");
    if (m_tree) {
        m_tree->SetScrollStepSize(51);
        // Removed nodes are kept for the next search.
        m_tree->SetAutoDestroy(false);
    }
    m_tipTabs = FindControl<CTabLayoutUI>(L"tab_search");
}

void CSearchSessionFrameBase::Start()
{
    // Keeps a repeated Start from connecting the slots twice, which would run the handlers twice
    // for one signal. StartDataThread has its own check, so a repeated Start can still make a
    // thread that failed before.
    if (!m_listening) {
        Zelk::UserPresenceManager::GetInstance()->GetSignals().SignalPresencesChanged.connect(
            this, &CSearchSessionFrameBase::OnPresencesChanged);
        Zelk::ZelkRoster::GetInstance()->SignalUserIconChanged.connect(this, &CSearchSessionFrameBase::OnUserIconChanged);
        m_listening = true;
    }
    StartDataThread();
}

void CSearchSessionFrameBase::Stop()
{
    if (m_listening) {
        Zelk::UserPresenceManager::GetInstance()->GetSignals().SignalPresencesChanged.disconnect(this);
        Zelk::ZelkRoster::GetInstance()->SignalUserIconChanged.disconnect(this);
        m_listening = false;
    }
    StopDataThread();
}

void CSearchSessionFrameBase::StartDataThread()
{
    if (m_dataThread)
        return;
    std::weak_ptr<bool> alive = m_alive;
    auto thread = std::make_unique<SearchSessionDataThread>(
        [this, alive](const std::string& keyword, const Zelk::UserSummarySeq& hits) {
            // A result is dropped when the frame is gone, a server search has taken over, or the
            // keyword is not the newest. If "ab" was being searched when "abc" was posted, the
            // result for "ab" fails the comparison and m_localAwaited stays true for "abc".
            auto live = alive.lock();
            if (!live || !*live || !m_localAwaited || keyword != m_localSearch)
                return;
            m_localAwaited = false;
            ShowResults(hits);
        });
    // On failure m_dataThread stays null, which is what sends Search down its direct path.
    if (!thread->Start()) {
        LOG(ERROR) << "[CSearchSessionFrameBase]==>data thread not started; searches run on this thread";
        return;
    }
    m_dataThread = std::move(thread);
}

void CSearchSessionFrameBase::StopDataThread()
{
    if (!m_dataThread)
        return;
    // Joins the worker, so this waits for a search already running to end.
    m_dataThread->Stop();
    m_dataThread.reset();
}

void* CSearchSessionFrameBase::BeginServerSearch(const std::wstring& text)
{
    // The server's answer is what the pane shows for this text now, also
    // when the store's search still running ends after it.
    m_localAwaited = false;
    // The cookie identifies this search by its address. A newer call replaces it, so the answer to
    // the earlier search no longer matches in IsAwaitedServerAnswer.
    m_serverSearch = NextServerSearchCookie();
    m_serverText = text;
    return m_serverSearch;
}

// A null requester is refused first; otherwise it would equal the null that m_serverSearch holds
// when nothing is awaited.
bool CSearchSessionFrameBase::IsAwaitedServerAnswer(const void* requester) const
{
    return requester && requester == m_serverSearch;
}

void CSearchSessionFrameBase::Search(const std::wstring& keyword)
{
    // The user typed on: what the server answers for the text before is
    // no longer what the pane is asked for. The search of the same text
    // (Enter before the typing's own search) keeps its answer.
    if (keyword != m_serverText)
        m_serverSearch = nullptr;
    ClearResultTree();
    ShowTipLabel(true, 1, 52);
    const std::string utf8 = Zelk::WideToUtf8(keyword);
    if (m_dataThread && m_dataThread->IsRunning()) {
        // Kept in UTF-8 because the receiver gets the keyword back in that form and compares the
        // two strings.
        m_localSearch = utf8;
        m_localAwaited = true;
        m_dataThread->Post(utf8);
        return;
    }
    // A result of an earlier search on the data thread may still arrive; with the flag down it
    // cannot replace the persons shown here.
    m_localAwaited = false;
    Zelk::UserSummarySeq hits;
    Zelk::ZelkRoster::GetInstance()->SearchPerson(utf8, hits, 100);
    ShowResults(hits);
}

// The nodes stay in m_nodePool for reuse. m_presence is emptied with the tree, so that presence
// changes for persons no longer shown are ignored.
void CSearchSessionFrameBase::ClearResultTree()
{
    if (m_tree)
        m_tree->RemoveAllNodes();
    m_presence.clear();
}

// Tip and tree exclude each other: showing one hides the other. The page is selected just when the
// tip is shown, so on hiding the page argument has no effect.
void CSearchSessionFrameBase::ShowTipLabel(bool visible, int page, int height)
{
    if (m_tipTabs) {
        m_tipTabs->SetFixedHeight(height);
        m_tipTabs->SetVisible(visible);
        if (visible)
            m_tipTabs->SelectItem(page);
    }
    if (m_tree)
        m_tree->SetVisible(!visible);
}

void CSearchSessionFrameBase::ShowResults(const Zelk::UserSummarySeq& users) { ShowFound(users, 0); }

void CSearchSessionFrameBase::ShowServerResults(const Zelk::UserSummarySeq& users) { ShowFound(users, 2); }

void CSearchSessionFrameBase::ShowFound(const Zelk::UserSummarySeq& users, int emptyPage)
{
    const int count = static_cast<int>(users.size());
    PrepareResultNodes(count);
    // One request for the presence of all the persons found, not one each.
    std::vector<int> unknown;
    // Points to a local vector for the length of the loop. While it is set, UpdateNodePresence
    // collects unknown ids in it instead of sending a request. It must be null again before this
    // function returns, or a later presence change would write to a dead vector.
    m_presenceToAsk = &unknown;
    for (int i = 0; i < count; ++i)
        FillResultNode(users[static_cast<size_t>(i)].pid, i);
    m_presenceToAsk = nullptr;
    if (!unknown.empty())
        Zelk::UserPresenceManager::GetInstance()->ReqGetUserState(unknown, true);
    // With no persons this shows the tip page the caller chose; otherwise it hides the tip and
    // shows the tree.
    ShowTipLabel(count == 0, emptyPage, 30);
}

// The selected page may be a label itself or a container; for a container the first label directly
// inside it counts, and nested ones are not searched.
std::wstring CSearchSessionFrameBase::ShownTip() const
{
    if (!m_tipTabs || !m_tipTabs->IsVisible())
        return std::wstring();
    CControlUI* page = m_tipTabs->GetItemAt(m_tipTabs->GetCurSel());
    if (auto* label = dynamic_cast<CLabelUI*>(page))
        return label->GetText();
    auto* container = dynamic_cast<CContainerUI*>(page);
    for (int i = 0; container && i < container->GetCount(); ++i)
        if (auto* label = dynamic_cast<CLabelUI*>(container->GetItemAt(i)))
            return label->GetText();
    return std::wstring();
}

void CSearchSessionFrameBase::PrepareResultNodes(int count)
{
    if (!m_tree)
        return;
    m_tree->RemoveAllNodes();
    m_presence.clear();
    // The pool grows and does not shrink here: after 5 results, a search with 3 reuses the first
    // three nodes, and one with 8 builds 3 more.
    while (static_cast<int>(m_nodePool.size()) < count) {
        // The markup file is named for the first node; once the builder holds the markup, further
        // nodes are built from it without naming the file again.
        CControlUI* built = m_nodeBuilder.HasMarkup() ? m_nodeBuilder.Create(this, &m_PaintManager)
                                                      : m_nodeBuilder.Create(kNodeMarkup, this, &m_PaintManager);
        auto* node = dynamic_cast<CTreeElementUI*>(built);
        if (!node) {
            // A control of another type never enters the pool, so nothing else would free it;
            // deleting null is harmless.
            delete built;
            LOG(ERROR) << "[CSearchSessionFrameBase]==>no result node from the markup";
            return;
        }
        m_nodePool.push_back(node);
    }
    for (int i = 0; i < count; ++i)
        m_tree->AddNode(m_nodePool[static_cast<size_t>(i)]);
}

void CSearchSessionFrameBase::FillResultNode(int userId, int index)
{
    // Set before the person is looked up, so after a full pass it holds the last index even if
    // that person is not in the store. Later presence changes use it as the place for offline
    // nodes.
    m_lastIndex = index;
    Zelk::ZelkRosterPtr roster = Zelk::ZelkRoster::GetInstance();
    Quarn::PersonInfo person;
    if (!roster->GetPerson(userId, person))
        return;
    std::wstring text = Zelk::Utf8ToWide(person.name);
    // Gives "Anna-Sales", or just "Anna" when the department is not found or has no name.
    Zelk::DepartmentDetail department;
    if (roster->GetDepartmentDetail(person.department_id, department) && !department.name.empty())
        text += L"-" + Zelk::Utf8ToWide(department.name);
    // Taking the node by position works although earlier nodes were moved, because those moves
    // stay within the positions already filled. If person 1 is online and goes to the top, person
    // 0 slips to position 1, and position 2 is still the next one to fill.
    if (CTreeElementUI* node = m_tree ? m_tree->GetNodeAt(index) : nullptr) {
        node->SetName(kNodePrefix + std::to_wstring(userId));
        SetNodeText(node, text);
        node->SetVisible(true);
    }
    UpdateNodePresence(userId, index);
}

void CSearchSessionFrameBase::SetNodeText(CTreeElementUI* node, const std::wstring& text)
{
    auto* label = dynamic_cast<CLabelUI*>(m_PaintManager.FindSubControlByName(node, L"label_item_name"));
    if (!label)
        return;
    label->SetText(text);
    label->SetToolTip(text);
    // The label is made as wide as its text: an extent of 80 with paddings of 5 and 5 gives 90.
    const SIZE extent = CRenderEngine::GetTextSize(&m_PaintManager, text, label->GetFont());
    const RECT padding = label->GetTextPadding();
    label->SetFixedWidth(static_cast<int>(extent.cx + padding.left + padding.right));
}

// Used both while filling, with the node's own index, and for later changes, with m_lastIndex. It
// draws the icon, records the status and moves the node if the status is new.
void CSearchSessionFrameBase::UpdateNodePresence(int userId, int index)
{
    int pc = 3, other = 3;
    Zelk::UserPresenceManagerPtr presence = Zelk::UserPresenceManager::GetInstance();
    const bool known = presence->GetUserPresence(userId, pc, other);
    // During a fill the id joins the common request that ShowFound sends at its end; at other
    // times this one person is asked for at once.
    if (!known && m_presenceToAsk)
        m_presenceToAsk->push_back(userId);
    else if (!known)
        presence->ReqGetOneUserState(userId, true);
    const int status = SearchNodeStatus(known, pc, other);
    // Looked up by name, since a node's position changes with the moves.
    CTreeElementUI* node = m_tree ? m_tree->FindNode(kNodePrefix + std::to_wstring(userId)) : nullptr;
    if (!node)
        return;
    SetNodeIcon(node, userId, status);
    auto found = m_presence.find(userId);
    // An unchanged status does not move the node, so a repeated signal leaves the order as it is.
    // The icon has been refreshed by then all the same.
    if (found != m_presence.end() && found->second == status)
        return;
    // This entry also marks the person as shown, which OnPresencesChanged and OnUserIconChanged
    // rely on.
    m_presence[userId] = status;
    m_tree->MoveNode(node, SearchNodeTarget(status, index));
}

void CSearchSessionFrameBase::SetNodeIcon(CTreeElementUI* node, int userId, int status)
{
    if (CControlUI* icon = m_PaintManager.FindSubControlByName(node, L"label_icon")) {
        const std::wstring path = Zelk::GetSessionIconByState(0, userId, status, false, false);
        // Drops the image cached under this path, so that a picture that changed while its path
        // stayed the same is loaded anew.
        m_PaintManager.RemoveImage(path);
        icon->SetBkImage(path);
        icon->Invalidate();
    }
}

void CSearchSessionFrameBase::OnUserIconChanged(int userId, bool changed)
{
    if (!changed)
        return;
    // The id is captured by value because the lambda runs later. It redraws with the recorded
    // status, so a new picture neither moves the node nor asks for presence.
    win::PostToUiWhileAlive(m_alive, [this, userId] {
        CTreeElementUI* node = m_tree ? m_tree->FindNode(kNodePrefix + std::to_wstring(userId)) : nullptr;
        const auto shown = m_presence.find(userId);
        if (node && shown != m_presence.end())
            SetNodeIcon(node, userId, shown->second);
    });
}

void CSearchSessionFrameBase::OnPresencesChanged(const std::vector<int>& userIds)
{
    // Only the persons the results show: a change of anyone else (the
    // contact list brings thousands) costs no look-up, and no request for a
    // state the pane does not show. One hand-over for them all.
    win::PostToUiWhileAlive(m_alive, [this, ids = userIds] {
        // m_presenceToAsk is null here, so a shown person whose state is still unknown gets a
        // request of his own. m_lastIndex is -1 until a first node has been filled.
        for (const int id : ids)
            if (m_lastIndex >= 0 && m_presence.count(id) != 0)
                UpdateNodePresence(id, m_lastIndex);
    });
}

int CSearchSessionFrameBase::NodeUserId(const CControlUI* node)
{
    if (!node)
        return 0;
    const std::wstring name = node->GetName();
    // The last underscore splits off the id: "SearchNodeTreePrefix_1042" gives "1042" and so 1042.
    // std::stoi throws when no number follows or it does not fit an int, and both cases end as 0,
    // which callers take as nobody.
    const size_t underscore = name.rfind(L'_');
    if (underscore == std::wstring::npos)
        return 0;
    try {
        return std::stoi(name.substr(underscore + 1));
    } catch (const std::exception&) {
        return 0;
    }
}

int CSearchSessionFrameBase::SelectedUserId() const
{
    return m_tree ? NodeUserId(m_tree->GetSelectedNode()) : 0;
}

void CSearchSessionFrameBase::Notify(TNotifyUI& msg)
{
    // The Return key acts like a double click. The handlers called here do nothing in the base
    // class unless a derived frame overrides them.
    if (msg.sType == L"treedbclick" || msg.sType == DUI_MSGTYPE_RETURN)
        OnTreeDoubleClick(msg);
    else if (msg.sType == L"treerclick")
        OnTreeRightClick(msg);
    else if (msg.sType == L"treeclick")
        OnTreeClick(msg);
    else if (msg.sType == L"treeitemselected")
        OnTreeItemSelected(msg);
}

LRESULT CSearchSessionFrameBase::HandleCustomMessage(UINT msg, WPARAM w, LPARAM l, bool& bHandled)
{
    if (msg == UM_MENU_COMMAND) {
        OnMenuCommand(w);
        bHandled = true;
        return 0;
    }
    return WindowImplBase::HandleCustomMessage(msg, w, l, bHandled);
}

// ---- chats, menu and card --------------------------------------------------------------------------

void CSearchSessionFrame::OpenChat(int userId)
{
    // Id 0 means no node is selected, and there is no chat with oneself. The parent is checked
    // because it may already be gone.
    if (userId == 0 || userId == OwnUserId() || !m_hParent || !win::IsWindow(m_hParent))
        return;
    win::PostMessage(m_hParent, UM_OPEN_SESSION, 0, static_cast<LPARAM>(userId));
}

void CSearchSessionFrame::OnTreeDoubleClick(TNotifyUI&) { OpenChat(SelectedUserId()); }

void CSearchSessionFrame::PruneEmployeeMenu(CMenuWnd& menu, int userId)
{
    Zelk::ContactSeq contacts;
    Zelk::ZelkRoster::GetInstance()->GetContactList(contacts);
    // A frequent contact loses the add item and anyone else the remove item, so one of the two is
    // left. The menu is resized afterwards to close the gap.
    RemoveItem(menu, IsFrequentContact(contacts, userId) ? L"menu_employee_add_contact"
                                                          : L"menu_employee_remove_contact");
    menu.ResizeMenu();
}

void CSearchSessionFrame::OnTreeRightClick(TNotifyUI& msg)
{
    // Right clicks from other controls are ignored. The menu is for the selected node's person,
    // and one's own node gets none.
    if (!msg.pSender || msg.pSender->GetName() != L"tree_search_employeeslist")
        return;
    const int userId = SelectedUserId();
    if (userId == 0 || userId == OwnUserId())
        return;
    POINT cursor{};
    GetCursorPos(&cursor);
    auto* menu = new CMenuWnd;
    menu->Init(nullptr, kEmployeeMenu, cursor, &m_PaintManager, nullptr, 6);
    m_lastMenu = menu;
    // Comes after Init, which loads the items from the markup; before that there would be nothing
    // to remove.
    PruneEmployeeMenu(*menu, userId);
}

void CSearchSessionFrame::OnMenuCommand(WPARAM item)
{
    // The command carries the item but no person, so it applies to whoever is selected when it
    // arrives.
    const int userId = SelectedUserId();
    if (userId != 0)
        OnEmployeeMenuCommand(item, userId);
}

void CSearchSessionFrame::OnEmployeeMenuCommand(WPARAM item, int userId)
{
    // Menu items are identified by the number Windows registers for their name; the same name
    // gives the same number throughout the session, so no table of ids is needed.
    auto is = [item](const wchar_t* name) { return item == RegisterWindowMessage(name); };
    Zelk::ZelkRosterPtr roster = Zelk::ZelkRoster::GetInstance();
    if (is(L"menu_employee_send_message")) {
        OpenChat(userId);
    } else if (is(L"menu_employee_read_data")) {
        HWND mainWnd = m_hParent;
        // Asks for the person's data before the card is run, with a cookie that marks the request
        // as made for the card.
        roster->ReqOneUserInfo(userId, new Zelk::RosterCookie(userId, Zelk::kRosterCookieCard));
        RunUserCard(mainWnd, userId, mainWnd);
    } else if (is(L"menu_employee_add_contact")) {
        roster->ReqAddContactPerson(userId);
    } else if (is(L"menu_employee_remove_contact")) {
        roster->ReqDelContactPerson(userId);
    }
}

// ---- the hosting control ---------------------------------------------------------------------------

CSearchSessionUI::CSearchSessionUI() = default;

// The window goes first, while the frame object still exists to handle its destroy message;
// m_frame is freed after this body.
CSearchSessionUI::~CSearchSessionUI()
{
    if (m_frame && m_frame->GetHWND())
        win::DestroyWindow(m_frame->GetHWND());
}

void* CSearchSessionUI::GetInterface(const std::wstring& name)
{
    return name == L"SearchSession" ? this : nullptr;
}

void CSearchSessionUI::DoInit()
{
    // Runs once: a second call finds m_frame set and leaves the frame alone.
    if (!m_pManager || m_frame)
        return;
    auto frame = std::make_unique<CSearchSessionFrame>();
    // The frame stays local until its window exists, so a failed creation frees it and leaves
    // m_frame null for a later try.
    if (!frame->Create(m_pManager->GetPaintWindow(), L"SearchFrame", WS_CHILD, 0x08000000u)) {
        LOG(ERROR) << "[CSearchSessionUI]==>search frame not created";
        return;
    }
    m_frame = std::move(frame);
    // The control may have received its position before the frame existed, so position and
    // visibility are applied now.
    ShowFrame();
}

void CSearchSessionUI::ShowFrame()
{
    if (!m_frame || !m_frame->GetHWND())
        return;
    const RECT& rc = GetPos();
    // The child window takes a size, not a right and bottom edge: left 10 and right 210 give a
    // width of 200.
    m_frame->MoveWindow(static_cast<int>(rc.left), static_cast<int>(rc.top), static_cast<int>(rc.right - rc.left),
                        static_cast<int>(rc.bottom - rc.top));
    // The child is a window of its own and does not vanish with the control, so the control's
    // visibility is passed on.
    m_frame->ShowWindow(IsVisible(), false);
}

void CSearchSessionUI::SetPos(RECT rc, bool bNeedInvalidate)
{
    // The base class must store the rectangle first, because ShowFrame reads it back through
    // GetPos. The two visibility setters below keep the same order for IsVisible.
    CControlUI::SetPos(rc, bNeedInvalidate);
    ShowFrame();
}

void CSearchSessionUI::SetVisible(bool visible)
{
    CControlUI::SetVisible(visible);
    ShowFrame();
}

void CSearchSessionUI::SetInternVisible(bool visible)
{
    CControlUI::SetInternVisible(visible);
    ShowFrame();
}

} // namespace DuiLib
