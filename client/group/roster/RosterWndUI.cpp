/*
 * Shows a department tree with breadcrumbs on top and one list page per department below, and
 * reports ticked departments and persons to a response object. Choosing a crumb or a department
 * row shows its cached page, or a loading page while the logic object builds the list. Answers
 * arrive as signals, possibly on other threads, so the handlers copy their arguments into a lambda
 * that touches the controls on the user-interface thread. Row controls, their names, sort keys and
 * pending avatars are kept in maps that must change together. A search box switches to a second
 * tab whose results are ticked in step with the roster rows.
 */
#include "group/RosterWndUI.h"

#include "ZelkUIRoster.h"
#include "common/StringHelper.h"
#include "login/LoginCookie.h"
#include "main/CustomControls.h"
#include "main/MainFrame.h"
#include "main/summaries/SessionSharedIcon.h"
#include "myselfinforframe/PoppuUserInforFrame.h"

#include <win/MessageWindow.h>

#include <glog/logging.h>

#include <algorithm>
#include <set>

namespace DuiLib {

namespace {

// Height of one line of crumbs; the bar is resized to this times its row count whenever rows are
// added or removed, so two lines give 48.
constexpr int kBarRowHeight = 24;

// The control name doubles as the row's key: person 57 is "2_57" and department 57 is "1_57", so
// equal ids of different kinds do not collide. GetRowId reads the id back from it.
std::wstring RowName(int kind, int id) { return std::to_wstring(kind) + L"_" + std::to_wstring(id); }

int PersonOrder()
{
    // Order 1 stays in force when the lookup leaves the variable untouched.
    int order = 1;
    Zelk::LoginUnities::GetInstance()->GetSystemConfigInt("zelk_perm_person_order", order);
    return order;
}

// Callback for the list's sort. The controls' tags are pointers to their RosterSortKey, stored by
// UpdateRow, so a tag must not be given another meaning on a list row. A null control or a row
// without a key compares as equal.
int CompareRowControls(UINT_PTR a, UINT_PTR b, UINT_PTR order)
{
    const auto* left = reinterpret_cast<const CControlUI*>(a);
    const auto* right = reinterpret_cast<const CControlUI*>(b);
    const auto* l = left ? reinterpret_cast<const RosterSortKey*>(left->GetTag()) : nullptr;
    const auto* r = right ? reinterpret_cast<const RosterSortKey*>(right->GetTag()) : nullptr;
    if (!l || !r)
        return 0;
    return CompareRowKeys(*l, *r, static_cast<int>(order));
}

} // namespace

// Estimates a crumb's width in pixels: 12 for each character, 5 less for each ASCII one, plus 12
// for the arrow and spacing. "组织架构" gives 4 * 12 + 12 = 60, and "IT部" gives 36 - 10 + 12 = 38.
int BreadcrumbWidth(const std::wstring& title)
{
    return 12 * static_cast<int>(title.size()) - 5 * Zelk::CountAsciiChars(title) + 12;
}

// Keeps 10 pixels free at the window's edge, and reaching the limit already wraps. In a window 600
// wide, a crumb of 60 still fits after 529 pixels of crumbs but starts a new row after 530.
bool BreadcrumbWraps(int rowWidth, int newWidth, int windowWidth) { return rowWidth + newWidth >= windowWidth - 10; }

int CompareRowKeys(const RosterSortKey& a, const RosterSortKey& b, int order)
{
    // The page keeps the worker's order: a goes after b when the worker puts
    // b first.
    return CompareListItems(b, a, order) ? 1 : 0;
}

// ---- search provider ---------------------------------------------------------------------------------

bool CSearchDataRoster::Search(_tagGetSearchDataKey& key, SearchItems& items)
{
    // At most 100 hits are asked for. When the search fails, items is left as it was; hits that
    // FillItem rules out are skipped without making the call fail.
    Zelk::UserSummarySeq hits;
    if (!Zelk::ZelkRoster::GetInstance()->SearchPerson(Zelk::WideToUtf8(key.keyword), hits, 100))
        return false;
    for (const Zelk::UserSummary& user : hits) {
        _tagSearchItemUI item;
        FillItem(user, item);
        if (item.include)
            items.push_back(item);
    }
    return true;
}

// Combines the search hit with the stored person and the person's department. The lookups' results
// are not tested, so a failed one leaves whatever its default-built struct holds, such as an empty
// department name after the dash in the title.
void CSearchDataRoster::FillItem(const Zelk::UserSummary& user, _tagSearchItemUI& item)
{
    Zelk::ZelkRosterPtr roster = Zelk::ZelkRoster::GetInstance();
    Quarn::PersonInfo person;
    roster->GetPerson(user.pid, person);
    Zelk::DepartmentDetail department;
    roster->GetDepartmentDetail(person.department_id, department);
    item.id = user.pid;
    // Persons have kind 2 here as in the roster rows, which lets a search tick find its roster row
    // by the same kind and id.
    item.type = 2;
    item.showOption = true;
    item.name = Zelk::Utf8ToWide(person.name);
    item.title = item.name + L"-" + Zelk::Utf8ToWide(department.name);
    item.icon = Zelk::GetSessionIcon(0, user.pid, false);
    // Both the hit and the stored person must have state 0; a person for whom either says
    // otherwise is left out of the results.
    item.include = user.user_state == 0 && person.user_state == 0;
}

// ---- the picker --------------------------------------------------------------------------------------

CRosterWndUI::CRosterWndUI(IRosterWndUILogic* logic, IRosterWndUIResponse* response, int startDept,
                           bool personsSelectable, bool searchShown, bool singleChoice, bool departmentsSelectable,
                           bool cardOnClick, void* cardData, HWND cardWindow)
    : m_logic(logic), m_response(response), m_startDept(startDept), m_personsSelectable(personsSelectable),
      m_searchShown(searchShown), m_singleChoice(singleChoice), m_departmentsSelectable(departmentsSelectable),
      m_cardOnClick(cardOnClick), m_cardData(cardData), m_cardWindow(cardWindow),
      m_alive(std::make_shared<bool>(true))
{
}

// Lambdas posted to the user-interface thread hold a share of m_alive and may still be queued when
// the window goes. Clearing the flag comes first, so that they can tell this object is gone before
// its members are torn down.
CRosterWndUI::~CRosterWndUI()
{
    *m_alive = false;
    Disconnect();
    // The search list is freed with the paint manager, after the search
    // worker: it lets go of the worker now.
    if (m_searchList)
        m_searchList->DetachSearchLogic();
}

// Supplies the two custom controls the skin's markup names. Null tells the builder that the tag is
// not one of them.
CControlUI* CRosterWndUI::CreateControl(LPCTSTR pstrClass)
{
    const std::wstring tag(pstrClass);
    if (tag == L"SearchLayout")
        return new CSearchLayoutUI;
    if (tag == L"TabLayoutEx")
        return new CTabLayoutExUI;
    return nullptr;
}

// Finds the skin's controls, sets up the search, connects the signals and starts the timers. A
// missing control ends it early, before any timer runs, so no department is loaded in that case.
void CRosterWndUI::InitWindow()
{
    m_optsel = FindControl<CVerticalLayoutUI>(L"vlayout_optsel");
    m_loadingPage = FindControl(L"vlayout_loading");
    m_tabList = FindControl<CTabLayoutUI>(L"tab_list");
    m_searchList = FindControl<CSearchLayoutUI>(L"layout_search");
    if (!m_optsel || !m_loadingPage || !m_tabList || !m_searchList) {
        LOG(ERROR) << "[CRosterWndUI]==>controls missing in the skin";
        return;
    }
    m_searchList->SetHostOption(m_singleChoice ? 1 : 0);
    m_searchData = std::make_unique<CSearchDataRoster>();
    // The search logic is given a raw pointer to the search data, so the data must be created
    // first and live as long as the logic uses it.
    m_searchLogic = std::make_unique<CSearchLogic>(m_searchData.get());
    m_searchList->SetSearchLogicContent(m_searchLogic.get(), this);
    CControlUI* searchBar = FindControl(L"vlayout_search");
    if (!searchBar)
        return;
    searchBar->SetVisible(m_searchShown);
    // The signals belong to CRosterLogic, not to the interface. Another implementation of
    // IRosterWndUILogic can be used, but its answers do not reach this window through them.
    if (auto* logic = dynamic_cast<CRosterLogic*>(m_logic)) {
        logic->SignalMemberPage.connect(this, &CRosterWndUI::OnMemberPage);
        logic->SignalDepartmentList.connect(this, &CRosterWndUI::OnDepartmentList);
        logic->SignalPresenceIcons.connect(this, &CRosterWndUI::OnPresenceIcons);
        logic->SignalPresenceStates.connect(this, &CRosterWndUI::OnPresenceStates);
        logic->SignalDepartmentsVisible.connect(this, &CRosterWndUI::OnDepartmentsVisible);
        m_connected = true;
    }
    win::SetTimer(m_hWnd, kAvatarTimer, 10000);
    win::SetTimer(m_hWnd, kSearchTimer, 2000);
    // The first load waits for a timer 100 ms later, after the signals are connected, so the
    // answer to its request finds the handlers in place.
    win::SetTimer(m_hWnd, kFirstLoadTimer, 100);
}

// Called from both OnFinalMessage and the destructor; m_connected makes the second call do
// nothing. Each signal connected in InitWindow needs its counterpart here.
void CRosterWndUI::Disconnect()
{
    if (!m_connected)
        return;
    if (auto* logic = dynamic_cast<CRosterLogic*>(m_logic)) {
        logic->SignalMemberPage.disconnect(this);
        logic->SignalDepartmentList.disconnect(this);
        logic->SignalPresenceIcons.disconnect(this);
        logic->SignalPresenceStates.disconnect(this);
        logic->SignalDepartmentsVisible.disconnect(this);
    }
    m_connected = false;
}

void CRosterWndUI::OnFinalMessage(HWND hWnd)
{
    Disconnect();
    // The first-load timer is not stopped here because OnTimer kills it the first time it fires.
    win::KillTimer(hWnd, kAvatarTimer);
    win::KillTimer(hWnd, kSearchTimer);
    WindowImplBase::OnFinalMessage(hWnd);
}

LRESULT CRosterWndUI::HandleCustomMessage(UINT msg, WPARAM w, LPARAM l, bool& bHandled)
{
    if (msg == win::WM_TIMER) {
        OnTimer(static_cast<UINT_PTR>(w));
        bHandled = true;
        return 0;
    }
    return WindowImplBase::HandleCustomMessage(msg, w, l, bHandled);
}

void CRosterWndUI::OnTimer(UINT_PTR id)
{
    if (id == kAvatarTimer) {
        int applied = 0;
        // At most three avatars are set per tick, which spreads the image loading of a long list:
        // ten pending avatars take four ticks, or about 40 seconds. The iterator moves on through
        // erase, so the loop header advances only the counter.
        for (auto it = m_pendingAvatars.begin(); it != m_pendingAvatars.end() && applied < 3; ++applied) {
            CControlUI* icon = m_PaintManager.FindSubControlByName(it->first, L"lab_personicon");
            if (!icon)
                break;
            icon->SetBkImage(it->second);
            icon->Invalidate();
            it = m_pendingAvatars.erase(it);
        }
    } else if (id == kSearchTimer) {
        std::vector<_tagGetSearchDataKey> keys;
        // The queue is emptied before the keys are posted, so a key added while they are being
        // handled waits for the next tick instead of changing the vector under the loop.
        keys.swap(m_pendingSearchKeys);
        for (_tagGetSearchDataKey& key : keys)
            m_searchList->PostSearchRequest(key);
    } else if (id == kFirstLoadTimer) {
        win::KillTimer(m_hWnd, kFirstLoadTimer);
        LoadStartDepartment();
    }
}

// Builds the crumbs from the root down to the start department, then opens the last one. Selecting
// the option with its second argument false raises no event, which is why OnBreadcrumbSelected is
// called directly.
void CRosterWndUI::LoadStartDepartment()
{
    OpenDepartmentPage(0, L"组织架构", RosterItems());
    const int start = AddStartPathCrumbs();
    if (auto* option = FindControl<COptionUI>(std::to_wstring(start))) {
        option->Selected(true, false);
        OnBreadcrumbSelected(option);
    }
}

// The path lists the start department first and its topmost ancestor last, so it is walked
// backwards. A path of 12, 5, 1 adds the crumbs 1, 5, 12 after the root and returns 12. Without a
// path no crumb is added and the start id itself is returned; for a start id of 0 that still finds
// the root crumb.
int CRosterWndUI::AddStartPathCrumbs()
{
    std::vector<int32_t> path;
    if (!m_logic || !m_logic->GetDepartmentPath(m_startDept, &path))
        return m_startDept;
    for (auto it = path.rbegin(); it != path.rend(); ++it)
        AddDepartmentCrumb(*it);
    return path.empty() ? m_startDept : path.front();
}

void CRosterWndUI::AddDepartmentCrumb(int id)
{
    CDuiString title;
    // A department whose name is unknown still gets a crumb, with an empty title, so the chain of
    // ids in the bar has no gap.
    if (!m_logic->GetDepartmentName(&id, &title))
        title.clear();
    OpenDepartmentPage(id, title, RosterItems());
}

// Reads the ids from the option tags, row by row and left to right, which is the order from the
// root to the deepest department. A missing bar gives an empty list.
std::vector<int> CRosterWndUI::CrumbIds() const
{
    std::vector<int> ids;
    for (int r = 0; m_optsel && r < m_optsel->GetCount(); ++r)
        if (auto* row = dynamic_cast<CContainerUI*>(m_optsel->GetItemAt(r)))
            for (int i = 0; i < row->GetCount(); ++i)
                ids.push_back(static_cast<int>(row->GetItemAt(i)->GetTag()));
    return ids;
}

// Suppose the bar holds 0, 12, 30 with start department 12, and its path is now 12, 5, 1. The
// rebuilt chain 0, 1, 5, 12 differs from the old 0, 12, so the bar is cleared and refilled as 0,
// 1, 5, 12, 30.
void CRosterWndUI::RebuildStartPathCrumbs()
{
    // The crumbs from the root to the start department were built from the
    // visibility known at opening; the departments walked into below the
    // start stay, and so does the crumb chosen. Once the user went back above
    // the start department the crumbs left are the ones chosen.
    std::vector<int32_t> path;
    if (!m_optsel || !m_logic || !m_logic->GetDepartmentPath(m_startDept, &path) || path.empty())
        return;
    const std::vector<int> crumbs = CrumbIds();
    const auto start = std::find(crumbs.begin(), crumbs.end(), path.front());
    if (start == crumbs.end())
        return;
    std::vector<int> rebuilt{0};
    rebuilt.insert(rebuilt.end(), path.rbegin(), path.rend());
    // The form of std::equal with two end iterators also compares lengths, so a chain that merely
    // begins the same counts as changed. An unchanged chain leaves the bar alone.
    if (std::equal(rebuilt.begin(), rebuilt.end(), crumbs.begin(), start + 1))
        return;
    int chosen = 0;
    // Only the last crumb needs testing, because choosing a crumb removes those behind it. The
    // choice and the ids below the start are saved as plain numbers before RemoveAll, since the
    // option controls do not survive it.
    if (auto* shown = FindControl<COptionUI>(std::to_wstring(crumbs.back())); shown && shown->IsSelected())
        chosen = crumbs.back();
    const std::vector<int> below(start + 1, crumbs.end());
    m_optsel->RemoveAll();
    OpenDepartmentPage(0, L"组织架构", RosterItems());
    AddStartPathCrumbs();
    for (const int id : below)
        AddDepartmentCrumb(id);
    if (chosen != 0)
        if (auto* option = FindControl<COptionUI>(std::to_wstring(chosen)))
            option->Selected(true, false);
}

// Adds a crumb at the end of the bar on each call, but creates a list page only the first time a
// department is opened. A page opened before is reused with its rows and ticks, and the given rows
// are merged into it.
void CRosterWndUI::OpenDepartmentPage(int deptId, const CDuiString& title, const RosterItems& rows)
{
    if (!m_optsel || !m_tabList)
        return;
    auto* option = new COptionUI;
    const int width = BreadcrumbWidth(title);
    option->SetAttribute(L"showhtml", L"true");
    // The crumb's width allows about 12 pixels a character, arrow included.
    option->SetAttribute(L"font", L"2");
    option->SetText(L"{i group/image/arrow.png}{x 2}" + title + L"{x 1}");
    option->SetFixedWidth(width);
    option->SetSelectedTextColor(0xFF1A1A1A);
    option->SetTextColor(0xFF47AFE5);
    option->SetSelectedImage(L"file='group/image/whiteimgae.png'");
    option->SetAttribute(L"align", L"left");
    option->SetGroup(L"optsel");
    // Name, user data and tag are all relied on elsewhere: FindControl looks the crumb up by the
    // id as its name, OnOptionClick recognises it by the user data, and the tag gives the id back
    // as a number.
    option->SetName(std::to_wstring(deptId));
    option->SetUserData(L"ishlayoutopt");
    option->SetTag(static_cast<UINT_PTR>(deptId));

    // Only the last line of the bar can take the new crumb; the widths already in it decide
    // whether a further line is needed.
    auto* row = m_optsel->GetCount() > 0
                    ? dynamic_cast<CHorizontalLayoutUI*>(m_optsel->GetItemAt(m_optsel->GetCount() - 1))
                    : nullptr;
    int rowWidth = 0;
    if (row)
        for (int i = 0; i < row->GetCount(); ++i)
            rowWidth += row->GetItemAt(i)->GetFixedWidth();
    const RECT rc = GetWindowRect();
    if (!row || BreadcrumbWraps(rowWidth, width, static_cast<int>(rc.right - rc.left))) {
        row = new CHorizontalLayoutUI;
        row->SetAttribute(L"inset", L"0,5,0,3");
        m_optsel->Add(row);
    }
    row->Add(option);
    m_optsel->SetFixedHeight(kBarRowHeight * m_optsel->GetCount());

    if (m_departmentLists.find(deptId) == m_departmentLists.end()) {
        auto* page = new CListUI;
        // The tab control owns the page once Add succeeds. After a failure the page is still ours
        // to delete, and no map entry is made, so FillList receives null and does nothing.
        if (m_tabList->Add(page)) {
            if (page->GetHeader())
                page->GetHeader()->SetVisible(false);
            page->SetAttribute(L"vscrollbar", L"true");
            m_departmentLists[deptId] = page;
        } else {
            delete page;
        }
    }
    FillList(GetDepartmentPage(deptId), rows);
}

CListUI* CRosterWndUI::GetDepartmentPage(int deptId) const
{
    auto found = m_departmentLists.find(deptId);
    return found == m_departmentLists.end() ? nullptr : found->second;
}

// The current tab may also be the loading page, which is not in the map; null then means that no
// department is shown.
CListUI* CRosterWndUI::ShownDepartmentPage() const
{
    if (!m_tabList)
        return nullptr;
    CControlUI* shown = m_tabList->GetItemAt(m_tabList->GetCurSel());
    for (const auto& page : m_departmentLists)
        if (page.second == shown)
            return page.second;
    return nullptr;
}

// Cuts the bar back to the chosen crumb and shows its page. With crumbs 0, 1, 5, 12, choosing 1
// leaves 0, 1. Pages of the removed crumbs stay in m_departmentLists and can be shown again
// without a rebuild.
void CRosterWndUI::OnBreadcrumbSelected(COptionUI* option)
{
    if (!option || !m_optsel)
        return;
    auto* row = dynamic_cast<CHorizontalLayoutUI*>(option->GetParent());
    if (!row)
        return;
    const int rowIndex = m_optsel->GetItemIndex(row);
    // Later lines go first, then the crumbs to the right in the chosen line. Removing from the end
    // keeps the chosen indexes valid.
    while (m_optsel->GetCount() > rowIndex + 1)
        m_optsel->RemoveAt(m_optsel->GetCount() - 1);
    m_optsel->SetFixedHeight(kBarRowHeight * m_optsel->GetCount());
    const int optionIndex = row->GetItemIndex(option);
    while (row->GetCount() > optionIndex + 1)
        row->RemoveAt(row->GetCount() - 1);
    const int deptId = static_cast<int>(option->GetTag());
    CListUI* page = GetDepartmentPage(deptId);
    if (!page)
        return;
    // Clears the highlighted row of the page being left, without raising an event, so it is not
    // still marked when the user returns.
    if (CListUI* shown = ShownDepartmentPage())
        shown->SelectItem(-1, false, false);
    if (page->GetCount() > 0) {
        m_tabList->SelectItem(page);
    } else {
        // An empty page is not shown; the loading page stands in until OnDepartmentList fills the
        // page and switches to it.
        m_tabList->SelectItem(m_loadingPage);
        m_logic->QueueDepartmentList(&deptId, 0);
    }
}

void CRosterWndUI::Notify(TNotifyUI& msg)
{
    if (msg.sType == DUI_MSGTYPE_CLICK)
        OnClick(msg);
    else if (msg.sType == DUI_MSGTYPE_TEXTCHANGED)
        OnTextChanged(msg);
    else if (msg.sType == DUI_MSGTYPE_ITEMCLICK)
        OnItemClick(msg);
    else if (msg.sType == DUI_MSGTYPE_RETURN)
        OnReturn(msg);
}

void CRosterWndUI::OnClick(TNotifyUI& msg)
{
    if (!msg.pSender)
        return;
    // Options are handled before the close button because in duilib an option is itself a button,
    // and its click is a choice rather than a command.
    if (auto* option = dynamic_cast<COptionUI*>(msg.pSender)) {
        OnOptionClick(option);
        return;
    }
    // Only the picker's own close button closes it; other buttons of a row
    // or the search bar do not.
    if (msg.pSender->GetName() == L"btn_close" && msg.pSender->GetInterface(L"Button"))
        Close(1);
}

// The response receives pointers to the caller's local values, so it must copy whatever it wants
// to keep after the call.
void CRosterWndUI::ReportSelection(const RosterSelection& selection, bool selected)
{
    if (m_response)
        m_response->OnSelectionChanged(&selection, &selected);
}

// Tells the four kinds of option apart by their user data. The crumb opens a page; the others
// collect id, kind, title and picture from the row and report the tick's state after the click.
void CRosterWndUI::OnOptionClick(COptionUI* option)
{
    const std::wstring kind = option->GetUserData();
    if (kind == L"ishlayoutopt") {
        OnBreadcrumbSelected(option);
    } else if (kind == L"isitem_person_opt") {
        CControlUI* row = option->GetParent();
        CControlUI* title = row ? m_PaintManager.FindSubControlByName(row, L"lab_persontitle") : nullptr;
        CControlUI* icon = row ? m_PaintManager.FindSubControlByName(row, L"lab_personicon") : nullptr;
        if (!title || !icon)
            return;
        const RosterSelection selection{GetRowId(row), 2, title->GetText(), icon->GetBkImage()};
        // A second click on the exclusive tick clears it.
        if (m_lastOption && m_lastOption->GetParent() == row && option->IsSelected() && m_lastOptionSelected)
            option->Selected(false, false);
        ReportSelection(selection, option->IsSelected());
        m_lastOption = option;
        m_lastOptionSelected = option->IsSelected();
    } else if (kind == L"isitem_depart_opt") {
        // The department tick sits three levels below its row: one parent here and two more in the
        // loop. The count must follow the nesting in rosterdepart.xml.
        CControlUI* row = option->GetParent();
        for (int i = 0; i < 2 && row; ++i)
            row = row->GetParent();
        CControlUI* title = row ? m_PaintManager.FindSubControlByName(row, L"lab_departtitle") : nullptr;
        if (!title)
            return;
        const RosterSelection selection{GetRowId(row), 1, title->GetText(),
                                        CPaintManagerUI::GetInstancePath() + L"images/depart_icon.png"};
        ReportSelection(selection, option->IsSelected());
    } else if (kind == L"isitem_search_sel") {
        CControlUI* row = option->GetParent();
        CControlUI* title = row ? m_PaintManager.FindSubControlByName(row, L"labsearch_persontitle") : nullptr;
        CControlUI* icon = row ? m_PaintManager.FindSubControlByName(row, L"labsearch_personicon") : nullptr;
        if (!title || !icon)
            return;
        const int id = GetRowId(row);
        // The same person may already have a row in a loaded department page. Its tick follows the
        // search tick without an event, so the change is reported once, below. A person with no
        // roster row loaded is simply reported.
        if (CControlUI* rosterRow = FindRow(2, id)) {
            auto* tick = dynamic_cast<COptionUI*>(m_PaintManager.FindSubControlByName(rosterRow, L"opt_personsel"));
            if (!tick)
                return;
            tick->Selected(option->IsSelected(), false);
        }
        ReportSelection(RosterSelection{id, 2, title->GetText(), icon->GetBkImage()}, option->IsSelected());
    }
}

void CRosterWndUI::OnItemClick(TNotifyUI& msg)
{
    CControlUI* row = msg.pSender;
    if (!row)
        return;
    if (row->GetUserData() == L"IsDepart")
        OnDepartmentItemClick(row);
    else if (row->GetUserData() == L"IsPerson")
        OnPersonItemClick(row);
}

// Opens the department as a new crumb. Its list is queued here even if the page already has rows,
// because OnBreadcrumbSelected would then show them without asking again.
void CRosterWndUI::OnDepartmentItemClick(CControlUI* row)
{
    const int id = GetRowId(row);
    CDuiString name;
    if (!m_logic->GetDepartmentName(&id, &name))
        return;
    OpenDepartmentPage(id, name, RosterItems());
    m_logic->QueueDepartmentList(&id, 0);
    if (auto* option = FindControl<COptionUI>(std::to_wstring(id))) {
        option->Selected(true, false);
        OnBreadcrumbSelected(option);
    }
}

// The card opens at once, while the request for the person's details is still under way. Windows
// opened without cardOnClick ignore the click.
void CRosterWndUI::OnPersonItemClick(CControlUI* row)
{
    if (!m_cardOnClick)
        return;
    const int id = GetRowId(row);
    Zelk::ZelkRoster::GetInstance()->ReqOneUserInfo(id, new Zelk::RosterCookie(id, Zelk::kRosterCookieCard));
    HWND mainWnd = CMainFrame::GetMainHwnd();
    RunUserCard(mainWnd, id, mainWnd, static_cast<HWND>(m_cardData), m_cardWindow);
}

// Tab 1 is the search view and tab 0 the roster. Old results are cleared here so they do not show
// under a new text. Callers must have checked m_searchList.
void CRosterWndUI::StartSearchView()
{
    if (auto* tabs = FindControl<CTabLayoutUI>(L"tab_search_or_roster"))
        tabs->SelectItem(1);
    m_searchList->ClearResults();
    m_searchList->ShowListHeader(true);
    m_searchList->SwitchResultView(true);
}

// Each change replaces the waiting key, so only the newest text is sent at the next tick of the 2
// second search timer. An emptied box returns to the roster.
void CRosterWndUI::OnTextChanged(TNotifyUI& msg)
{
    if (!msg.pSender || msg.pSender->GetName() != L"edt_search" || !m_searchList)
        return;
    auto* tabs = FindControl<CTabLayoutUI>(L"tab_search_or_roster");
    if (!tabs)
        return;
    const std::wstring text = msg.pSender->GetText();
    if (text.empty()) {
        tabs->SelectItem(0);
        return;
    }
    StartSearchView();
    m_pendingSearchKeys.clear();
    m_pendingSearchKeys.push_back(_tagGetSearchDataKey{text, m_searchList->GetName(), 0});
}

void CRosterWndUI::OnReturn(TNotifyUI& msg)
{
    if (!msg.pSender || msg.pSender->GetName() != L"edt_search" || !m_searchList)
        return;
    const std::wstring text = msg.pSender->GetText();
    if (text.empty())
        return;
    StartSearchView();
    // The waiting key is dropped because this search runs at once; otherwise the timer would send
    // the same text again.
    m_pendingSearchKeys.clear();
    m_searchList->RunSearch(_tagGetSearchDataKey{text, m_searchList->GetName(), 0});
}

// Merges rows into a page and returns only the controls it created, so that OnMemberPage can ask
// presence for the newcomers alone. Known rows are updated in place and keep their ticks, rows
// marked as not enabled are removed, and rows without a name are skipped.
std::vector<CControlUI*> CRosterWndUI::FillList(CListUI* page, const RosterItems& rows)
{
    std::vector<CControlUI*> added;
    if (!page)
        return added;
    auto& shown = m_rowsByPage[page];
    // New rows are appended in the order the worker sorted them.
    for (const _tagListItemInfoUI& row : rows) {
        if (row.name.empty())
            continue;
        const std::wstring name = RowName(row.itemKind, row.id);
        const auto found = shown.find(name);
        CControlUI* existing = found == shown.end() ? nullptr : found->second;
        if (!row.enabled) {
            if (existing)
                RemoveRow(page, existing);
            continue;
        }
        if (existing) {
            UpdateRow(existing, row);
            continue;
        }
        // Each builder keeps the markup it parsed, so the XML file is read for the first row of a
        // kind and reused afterwards. That needs a separate builder for each kind.
        CDialogBuilder& builder = row.itemKind == 1 ? m_departmentRowBuilder : m_personRowBuilder;
        const wchar_t* markup = row.itemKind == 1 ? L"group/xml/rosterdepart.xml" : L"group/xml/rosterperson.xml";
        CControlUI* control =
            builder.HasMarkup() ? builder.Create(this, &m_PaintManager) : builder.Create(markup, this, &m_PaintManager);
        if (!control)
            continue;
        control->SetUserData(row.kindTag);
        control->SetName(name);
        UpdateRow(control, row);
        added.push_back(control);
    }
    for (CControlUI* control : added) {
        page->Add(control);
        shown.emplace(control->GetName(), control);
    }
    return added;
}

// The map entries are keyed by the control's address and the clean-up still reads its name and
// parent, so all of it must happen before the page removes the control.
void CRosterWndUI::RemoveRow(CListUI* page, CControlUI* row)
{
    // A row that goes takes its pending avatar and sort key with it.
    m_pendingAvatars.erase(row);
    m_sortKeys.erase(row);
    const auto shown = m_rowsByPage.find(page);
    if (shown != m_rowsByPage.end()) {
        const auto named = shown->second.find(row->GetName());
        // The name entry is erased only if it points to this very control, so another row
        // registered under the same name stays findable.
        if (named != shown->second.end() && named->second == row)
            shown->second.erase(named);
    }
    // OnOptionClick follows m_lastOption to its parent, which must not outlive its row.
    if (m_lastOption && m_lastOption->GetParent() == row)
        m_lastOption = nullptr;
    page->Remove(row);
}

// Writes the worker's data into a new or existing row. The tag points into m_sortKeys, so that
// container must keep its elements in place while other rows come and go.
void CRosterWndUI::UpdateRow(CControlUI* control, const _tagListItemInfoUI& row)
{
    RosterSortKey& key = m_sortKeys[control];
    key = row.sortKey;
    control->SetTag(reinterpret_cast<UINT_PTR>(&key));
    control->SetUserData(row.kindTag);
    if (row.itemKind == 2) {
        CControlUI* title = m_PaintManager.FindSubControlByName(control, L"lab_persontitle");
        CControlUI* icon = m_PaintManager.FindSubControlByName(control, L"lab_personicon");
        auto* tick = dynamic_cast<COptionUI*>(m_PaintManager.FindSubControlByName(control, L"opt_personsel"));
        if (!title || !icon || !tick)
            return;
        title->SetText(row.name);
        icon->SetBkImage(row.statusIcon);
        // Sharing one group makes the person ticks exclude each other in single choice.
        if (m_singleChoice)
            tick->SetGroup(L"IsSingleCheck");
        // The row shows its status icon first, and the avatar waits for the timer. An avatar
        // already waiting for this row is kept.
        if (!row.avatar.empty() && m_pendingAvatars.find(control) == m_pendingAvatars.end())
            m_pendingAvatars[control] = row.avatar;
        tick->SetVisible(m_personsSelectable);
    } else if (row.itemKind == 1) {
        if (CControlUI* title = m_PaintManager.FindSubControlByName(control, L"lab_departtitle"))
            title->SetText(row.name);
        if (CControlUI* count = m_PaintManager.FindSubControlByName(control, L"lab_departcount"))
            count->SetText(std::to_wstring(row.memberCount) + L"人");
        if (CControlUI* tick = m_PaintManager.FindSubControlByName(control, L"opt_departsel"))
            tick->SetVisible(m_departmentsSelectable);
    }
}

void CRosterWndUI::RequestPresenceOf(CListUI* page)
{
    std::vector<CControlUI*> rows;
    for (int i = 0; i < page->GetCount(); ++i)
        rows.push_back(page->GetItemAt(i));
    RequestPresenceOf(rows);
}

// Department rows are passed over, and no request is made when no person is left.
void CRosterWndUI::RequestPresenceOf(const std::vector<CControlUI*>& rows)
{
    std::vector<int32_t> ids;
    for (CControlUI* row : rows)
        if (row && row->GetUserData() == L"IsPerson")
            ids.push_back(GetRowId(row));
    if (m_logic && !ids.empty())
        m_logic->RequestPresence(&ids);
}

// Sorts only the page on view, reading the order setting afresh each time. On the loading page it
// does nothing.
void CRosterWndUI::SortShownPage()
{
    if (CListUI* shown = ShownDepartmentPage())
        shown->SortItems(CompareRowControls, static_cast<UINT_PTR>(PersonOrder()));
}

void CRosterWndUI::OnDepartmentList(int deptId, std::wstring title, RosterItems rows, uint32_t tag)
{
    (void)title;
    // Rows are captured by value because the lambda may run after the signal has returned.
    auto apply = [this, deptId, rows, tag] {
        CListUI* page = GetDepartmentPage(deptId);
        if (!page)
            return;
        if (tag == kRebuildTag) {
            // Rows the new list no longer has go; the others keep their ticks.
            std::set<std::wstring> kept;
            for (const _tagListItemInfoUI& row : rows)
                kept.insert(RowName(row.itemKind, row.id));
            // Counting down keeps the remaining indexes valid while rows are removed.
            for (int i = page->GetCount() - 1; i >= 0; --i)
                if (CControlUI* row = page->GetItemAt(i); kept.count(row->GetName()) == 0)
                    RemoveRow(page, row);
        }
        FillList(page, rows);
        // FillList appends new rows at the end, behind those kept, so a rebuilt page must be
        // sorted to bring them into place.
        if (tag == kRebuildTag)
            SortShownPage();
        // The page of the last crumb is shown, not necessarily the one just filled. If the user
        // has moved from department 5 to 12 before the list of 5 arrives, the page of 5 is filled
        // but 12 is brought to the front.
        auto* lastRow = m_optsel && m_optsel->GetCount() > 0
                            ? dynamic_cast<CContainerUI*>(m_optsel->GetItemAt(m_optsel->GetCount() - 1))
                            : nullptr;
        CControlUI* lastOption = lastRow && lastRow->GetCount() > 0 ? lastRow->GetItemAt(lastRow->GetCount() - 1)
                                                                    : nullptr;
        CListUI* shown = lastOption ? GetDepartmentPage(static_cast<int>(lastOption->GetTag())) : nullptr;
        if (!shown)
            return;
        m_tabList->SelectItem(shown);
        const std::string none;
        // The stored list is on screen before the server is asked for members; their pages are
        // merged later by OnMemberPage.
        m_logic->RequestDepartmentMembers(&deptId, &none);
        RequestPresenceOf(page);
    };
    if (win::IsUiThread())
        apply();
    else
        win::PostToUiWhileAlive(m_alive, apply);
}

void CRosterWndUI::OnDepartmentsVisible()
{
    auto apply = [this] {
        // A page not built yet is built from the stored visibility when its
        // crumb is chosen.
        const int root = 0;
        CListUI* page = GetDepartmentPage(root);
        // kRebuildTag makes OnDepartmentList drop rows missing from the new list, which an
        // ordinary merge would keep.
        if (page && page->GetCount() > 0 && m_logic)
            m_logic->QueueDepartmentList(&root, kRebuildTag);
        RebuildStartPathCrumbs();
    };
    if (win::IsUiThread())
        apply();
    else
        win::PostToUiWhileAlive(m_alive, apply);
}

// Always posts to the user-interface thread. Rows are merged into their department's page even if
// it is not on view, and an empty answer changes nothing.
void CRosterWndUI::OnMemberPage(int deptId, std::wstring title, RosterItems rows, std::wstring tag)
{
    (void)title;
    (void)tag;
    win::PostToUiWhileAlive(m_alive, [this, deptId, rows] {
        CListUI* page = GetDepartmentPage(deptId);
        if (rows.empty() || !page)
            return;
        // The rows shown before had their presence asked when they came.
        RequestPresenceOf(FillList(page, rows));
        SortShownPage();
    });
}

CControlUI* CRosterWndUI::FindRow(int kind, int id) const
{
    if (!m_tabList)
        return nullptr;
    // The first page holding the row, in the order the pages were opened.
    const std::wstring name = RowName(kind, id);
    for (int i = 0; i < m_tabList->GetCount(); ++i) {
        // Tabs that are not lists cast to null, which has no entry in m_rowsByPage because
        // FillList returns before registering a null page.
        const auto page = m_rowsByPage.find(dynamic_cast<CListUI*>(m_tabList->GetItemAt(i)));
        if (page == m_rowsByPage.end())
            continue;
        const auto row = page->second.find(name);
        if (row != page->second.end())
            return row->second;
    }
    return nullptr;
}

void CRosterWndUI::OnPresenceIcons(std::map<int, std::wstring> icons)
{
    win::PostToUiWhileAlive(m_alive, [this, icons] {
        for (const auto& entry : icons) {
            CControlUI* row = FindRow(2, entry.first);
            CControlUI* icon = row ? m_PaintManager.FindSubControlByName(row, L"lab_personicon") : nullptr;
            if (!icon)
                continue;
            icon->SetBkImage(entry.second);
            icon->Invalidate();
        }
    });
}

void CRosterWndUI::OnPresenceStates(std::map<int, EM_PC_STATUS> states)
{
    win::PostToUiWhileAlive(m_alive, [this, states] {
        for (const auto& entry : states) {
            // FindRow gives null for a person not loaded, and no key is stored under null, so the
            // lookup just misses. The row's tag points to this same key, so changing presence from
            // 0 to 3 here is seen by the sort below without touching the row.
            auto key = m_sortKeys.find(FindRow(2, entry.first));
            if (key != m_sortKeys.end())
                key->second.presence = entry.second;
        }
        SortShownPage();
    });
}

CDuiString CRosterWndUI::GetSearchText()
{
    CControlUI* edit = FindControl(L"edt_search");
    return edit ? edit->GetText() : CDuiString();
}

bool CRosterWndUI::IsSearchPageShown()
{
    auto* tabs = FindControl<CTabLayoutUI>(L"tab_search_or_roster");
    return tabs && tabs->GetCurSel() == 1;
}

// Kind 2 means a person and any other value is treated as a department. A row not loaded on any
// page counts as not selected.
bool CRosterWndUI::IsItemSelected(const int* id, const int* kind)
{
    if (!id || !kind)
        return false;
    CControlUI* row = FindRow(*kind, *id);
    auto* tick = row ? dynamic_cast<COptionUI*>(m_PaintManager.FindSubControlByName(
                           row, *kind == 2 ? L"opt_personsel" : L"opt_departsel"))
                     : nullptr;
    return tick && tick->IsSelected();
}

// Sets the tick without an event, so the response is not told of a change made from outside. An
// item whose row is not loaded is ignored.
void CRosterWndUI::SetItemChecked(const int* id, const int* kind, const bool* selected)
{
    if (!id || !kind || !selected)
        return;
    CControlUI* row = FindRow(*kind, *id);
    if (auto* tick = row ? dynamic_cast<COptionUI*>(m_PaintManager.FindSubControlByName(
                               row, *kind == 2 ? L"opt_personsel" : L"opt_departsel"))
                         : nullptr)
        tick->Selected(*selected, false);
}

void CRosterWndUI::SetSearchItemChecked(const int* id, const int* kind, const bool* selected)
{
    if (!id || !kind || !selected || !m_searchList)
        return;
    m_searchList->SetItemChecked(m_searchList->FindItem(*id, *kind), *selected);
}

// Takes the number after the last underscore, so "2_57" gives 57. A null control, a name without
// an underscore, and text that is no number or exceeds an int all give 0, which is also the root
// department's id.
int CRosterWndUI::GetRowId(const CControlUI* control)
{
    if (!control)
        return 0;
    const std::wstring name = control->GetName();
    const size_t underscore = name.rfind(L'_');
    if (underscore == std::wstring::npos)
        return 0;
    try {
        return std::stoi(name.substr(underscore + 1));
    } catch (const std::exception&) {
        return 0;
    }
}

} // namespace DuiLib
