/*
 * Keeps the category list of the contacts tab and drives the frame beside it. Choosing a row
 * resets the frame, puts up its loading page and starts that category's load; for groups,
 * discussions and frequent contacts a server request follows. Roster and group signals bring
 * changes back, possibly on other threads, and their slots pass closures to the user-interface
 * thread, where the category selected at that moment decides whether the shown list follows.
 * InitControls has to find the controls and CreateContactListWindow has to make the frame before a
 * choice has an effect. The add menu, cut down by the configured rights, and the search box are
 * served here too.
 */
#include "main/contacts_list/ContactListManager.h"

#include "ZelkUIGroup.h"
#include "ZelkUIRoster.h"
#include "common/StringHelper.h"
#include "login/LoginCookie.h"
#include "login/UserPresenceManager.h"
#include "main/WinMessageBox.h"
#include "main/contacts_list/ContactListCommon.h"
#include "main/search_session/SearchSessionFrame.h"

#include <win/MessageWindow.h>

#include <glog/logging.h>

#include <QWidget>

namespace DuiLib {

namespace {

// Posted to the main window after a group was created: wParam is 1 for a group of type 0 and 2 for
// one of type 1, lParam is the group id.
constexpr UINT UM_OPEN_SESSION = 4361;
constexpr DWORD kMenuLeftTop = 6;

const wchar_t kCategoryItemFile[] = L"main/xml/contactslist/contact_type_item.xml";

// A null text means the caller has to supply the name. It must not be handed to AddCategory, whose
// std::wstring parameter cannot be built from a null pointer.
struct CategoryLook {
    int kind;
    const wchar_t* text;
    const wchar_t* icon;
};

// The fixed categories; the own department's text is its name.
const CategoryLook kCategories[] = {
    {kContactOrganisation, L"组织架构", L"file='main/image/new_contactlist/contact_type_category.png'"},
    {kContactDepartment, nullptr, L"file='main/image/new_contactlist/contact_type_depart.png' dest='9,0,22,16'"},
    {kContactGroup, L"我的群组", L"file='main/image/new_contactlist/contact_type_group.png'"},
    {kContactDiscussion, L"我的讨论组", L"file='main/image/new_contactlist/contact_typ_team.png'"},
    {kContactFrequent, L"常用联系人", L"file='main/image/new_contactlist/contact_type_used.png'"},
    {kContactOwnPhone, L"我的手机", L"file='main/image/new_contactlist/contact_personal_phone.png'"},
};

// A kind without an entry gets the first one, the organisation's. The reference points into the
// static table, so it stays valid.
const CategoryLook& LookOf(int kind)
{
    for (const CategoryLook& look : kCategories)
        if (look.kind == kind)
            return look;
    return kCategories[0];
}

// The row's name carries its kind: kind 4 gives the prefix followed by "4", and CurrentCategory
// reads the number back.
std::wstring CategoryName(int kind) { return CContactListManager::kCategoryPrefix + std::to_wstring(kind); }

// The add menu's items and the rights that keep them. An item whose right is
// not configured stays only when keepWhenAbsent is set.
struct AddMenuRight {
    const char* setting;
    const wchar_t* item;
    bool keepWhenAbsent;
};
const AddMenuRight kAddMenuRights[] = {
    {"zelk_perm_create_group", L"btnaddmenu_oncreatgroup", true},
    {"zelk_perm_send_sms", L"btnaddmenu_onsendsms", false},
    {"zelk_perm_meeting_audio", L"btnaddmenu_onmeetingphone", false},
    {"zelk_perm_send_broadcast", L"btnaddmenu_onbroad", false},
};

} // namespace

ContactListManagerServices ContactListManagerServices::Client()
{
    ContactListManagerServices s;
    s.configBool = [](const std::string& name, bool& value) {
        return Zelk::LoginUnities::GetInstance()->GetConfigBool(name, value);
    };
    s.configInt = [](const std::string& name, int& value) {
        return Zelk::LoginUnities::GetInstance()->GetConfigInt(name, value);
    };
    // The state starts at 3 and is set back to 3 when the read fails, whatever the call left in
    // it. OnClick takes 3 as disconnected, so an unknown presence counts as no connection.
    s.ownPresence = [] {
        int pc = 3;
        int other = 3;
        if (!Zelk::UserPresenceManager::GetInstance()->GetUserPresence(Zelk::LoginUnities::GetInstance()->GetUserId(),
                                                                       pc, other))
            pc = 3;
        return pc;
    };
    s.frame = ContactListFrameServices::Client();
    return s;
}

CContactListManager::CContactListManager(CPaintManagerUI* pm, HWND mainWindow, ContactListManagerServices services)
    : m_pm(pm), m_mainWindow(mainWindow), m_services(std::move(services))
{
}

// The alive flag is cleared first so that closures still queued by OnUi no longer run on this
// object. Then the signals are cut, and last the frame's window is destroyed while m_frame still
// holds the frame.
CContactListManager::~CContactListManager()
{
    *m_alive = false;
    DisconnectSignals();
    if (m_frame && m_frame->GetHWND())
        win::DestroyWindow(m_frame->GetHWND());
}

void CContactListManager::FocusFrame()
{
    if (QWidget* widget = m_frame ? m_frame->GetWidget() : nullptr)
        widget->setFocus();
}

// On the user-interface thread the work is done before this returns; from another thread it runs
// later, and only if the manager still lives. Closures must therefore hold copies of the signal's
// arguments, and check the frame and category when they run, not before.
void CContactListManager::OnUi(std::function<void()> work)
{
    if (win::IsUiThread())
        work();
    else
        win::PostToUiWhileAlive(m_alive, std::move(work));
}

// ---- start-up ---------------------------------------------------------------------------

void CContactListManager::InitControls()
{
    if (!m_pm)
        return;
    // Only the category list is required. The other lookups may give null, and each use of them
    // checks.
    m_categoryList = dynamic_cast<CListUI*>(m_pm->FindControl(L"list_contact_type"));
    m_infoTab = dynamic_cast<CTabLayoutUI*>(m_pm->FindControl(L"tab_inforcard_display"));
    m_searchTab = dynamic_cast<CTabLayoutUI*>(m_pm->FindControl(L"tab_contacts_search"));
    m_searchResult = m_pm->FindControl(L"contact_search_result");
    if (!m_categoryList)
        return;
    // A second call starts from an empty list instead of doubling the rows. The own department's
    // row goes as well and returns with the next OnSignalSelfDepartment.
    m_categoryList->RemoveAll();
    // The own department is left out because its name is not known here; OnSignalSelfDepartment
    // inserts it at index 1, which relies on the organisation being added first.
    for (int kind : {kContactOrganisation, kContactGroup, kContactDiscussion, kContactFrequent})
        AddCategory(kind, LookOf(kind).text, LookOf(kind).icon, -1);
    int myDevice = 1;
    // A setting that cannot be read counts as 1, so the phone row shows by default. Only a
    // configured value other than 1 hides it.
    if (!m_services.configInt || !m_services.configInt("zelk_config_client_my_device", myDevice))
        myDevice = 1;
    if (myDevice == 1)
        AddCategory(kContactOwnPhone, LookOf(kContactOwnPhone).text, LookOf(kContactOwnPhone).icon, -1);
}

// Callers must have checked m_categoryList. A row whose layout does not build is logged and left
// out, and the other categories still appear.
void CContactListManager::AddCategory(int kind, const std::wstring& text, const wchar_t* icon, int index)
{
    CControlUI* row = CreateControlFromXml(nullptr, kCategoryItemFile, m_pm);
    if (!row) {
        LOG(ERROR) << "[CContactListManager]==>the category row does not build";
        return;
    }
    // The name is the row's identity: the selection, the right-click menu and the test for an
    // existing department row all go by it, not by index or text.
    row->SetName(CategoryName(kind));
    if (CControlUI* name = m_pm->FindSubControlByName(row, L"lab_name"))
        name->SetText(text);
    if (CControlUI* picture = m_pm->FindSubControlByName(row, L"lab_icon"))
        picture->SetBkImage(icon);
    // A negative index or one past the end appends. With four rows, index 1 inserts after the
    // first, while -1 or 5 adds at the end.
    if (index < 0 || index > m_categoryList->GetCount())
        m_categoryList->Add(row);
    else
        m_categoryList->AddAt(row, index);
}

void CContactListManager::CreateContactListWindow()
{
    if (m_frame || !m_mainWindow)
        return;
    // The frame stays local until its window exists. If creation fails it is released here and
    // m_frame remains null, so a later call can try again.
    auto frame = std::make_unique<CContactListFrame>(m_services.frame);
    if (!frame->Create(m_mainWindow, L"通讯录", UI_WNDSTYLE_CHILD, 0)) {
        LOG(ERROR) << "[CContactListManager]==>the contact list window was not created";
        return;
    }
    m_frame = std::move(frame);
    // The host control places the frame's window inside the tab's layout, so the window must have
    // been created before its handle is passed on.
    if (auto* host = dynamic_cast<CChildWindowUI*>(m_pm ? m_pm->FindControl(L"win_contactlist") : nullptr)) {
        host->SetChildWindow(m_frame->GetHWND());
        host->SetVisible(true);
    }
    m_frame->ShowWindow(true, false);
}

void CContactListManager::ConnectSignals()
{
    // The flag keeps a repeated call from connecting the slots twice, which would run each of them
    // twice per signal.
    if (m_connected)
        return;
    m_connected = true;
    Zelk::ZelkRosterPtr roster = Zelk::ZelkRoster::GetInstance();
    roster->SignalContactList.connect(this, &CContactListManager::OnSignalContactList);
    roster->SignalAddContact.connect(this, &CContactListManager::OnSignalAddContact);
    roster->SignalDelContact.connect(this, &CContactListManager::OnSignalDelContact);
    roster->SignalSelfDepartment.connect(this, &CContactListManager::OnSignalSelfDepartment);
    roster->SignalDepartmentIds.connect(this, &CContactListManager::OnSignalDepartmentIds);
    Zelk::ZelkGroupPtr group = Zelk::ZelkGroup::GetInstance();
    group->SignalUserGroupList.connect(this, &CContactListManager::OnSignalUserGroupList);
    group->SignalCreateGroup.connect(this, &CContactListManager::OnSignalCreateGroup);
    group->SignalDeleteGroup.connect(this, &CContactListManager::OnSignalDeleteGroup);
    group->SignalUserQuitGroup.connect(this, &CContactListManager::OnSignalUserQuitGroup);
}

// Each connection made in ConnectSignals needs its counterpart here, or a signal could still call
// into a destroyed manager.
void CContactListManager::DisconnectSignals()
{
    if (!m_connected)
        return;
    m_connected = false;
    Zelk::ZelkRosterPtr roster = Zelk::ZelkRoster::GetInstance();
    roster->SignalContactList.disconnect(this);
    roster->SignalAddContact.disconnect(this);
    roster->SignalDelContact.disconnect(this);
    roster->SignalSelfDepartment.disconnect(this);
    roster->SignalDepartmentIds.disconnect(this);
    Zelk::ZelkGroupPtr group = Zelk::ZelkGroup::GetInstance();
    group->SignalUserGroupList.disconnect(this);
    group->SignalCreateGroup.disconnect(this);
    group->SignalDeleteGroup.disconnect(this);
    group->SignalUserQuitGroup.disconnect(this);
}

// ---- categories -------------------------------------------------------------------------

int CContactListManager::CurrentCategory() const
{
    // -1 stands for no list or no selection; the callers compare the result with the kinds they
    // serve and so do nothing for it.
    if (!m_categoryList || m_categoryList->GetCurSel() < 0)
        return -1;
    return ParseItemNumber(m_categoryList->GetItemAt(m_categoryList->GetCurSel())->GetName());
}

void CContactListManager::OnItemSelect(TNotifyUI& msg)
{
    // Select notifications from other lists must not change the category, so the sender is
    // compared with this list.
    if (!m_categoryList || msg.pSender != m_categoryList || m_categoryList->GetCurSel() < 0)
        return;
    ShowCategory(CurrentCategory());
}

void CContactListManager::ShowCategory(int kind)
{
    if (!m_frame)
        return;
    // Only page 0 is exchanged for page 1; if the tab shows another page, it stays.
    if (m_infoTab && m_infoTab->GetCurSel() == 0)
        m_infoTab->SelectItem(1);
    m_frame->ResetBreadcrumb();
    m_frame->SetCategory(kind);
    FocusFrame();
    // The loading page goes up before the load is started, so that whatever the load shows
    // replaces it. Done afterwards, it would cover rows that came at once.
    m_frame->ShowPage(CContactListFrame::kPageLoading);
    switch (kind) {
    case kContactOrganisation:
        m_frame->ShowBreadcrumb(true);
        // The root node is built from kContactDepartment and id 0. OnSignalDepartmentIds looks for
        // that same pair to tell whether the root is shown, so the two must change together.
        m_frame->AddBreadcrumbNode(ContactItemName(kDepartNodePrefix, kContactDepartment, 0), L"组织架构", false,
                                   true);
        Zelk::ZelkRoster::GetInstance()->ReqDepartmentList(0, 500);
        break;
    case kContactGroup:
        m_frame->ShowBreadcrumb(false);
        m_frame->ClearList();
        // The frame starts on its own list first and the server is asked afterwards; groups told
        // by OnSignalUserGroupList are merged into what is shown.
        m_frame->ShowGroupCategory(kContactGroup);
        Zelk::ZelkGroup::GetInstance()->ReqGetUserGroup(20);
        break;
    case kContactDiscussion:
        m_frame->ShowBreadcrumb(false);
        m_frame->ClearList();
        m_frame->ShowGroupCategory(kContactDiscussion);
        // Discussions are kept as contacts, so the contact list is requested here and not the
        // group list. OnSignalContactList then serves this category and the frequent contacts
        // alike.
        Zelk::ZelkRoster::GetInstance()->ReqGetContact();
        break;
    case kContactDepartment: {
        // The department id is read from the user's own record at each choice, so a changed record
        // takes effect the next time the category is chosen.
        Quarn::PersonInfo me;
        if (Zelk::ZelkRoster::GetInstance()->GetPerson(Zelk::LoginUnities::GetInstance()->GetUserId(), me))
            ShowOwnDepartment(me.department_id);
        break;
    }
    case kContactFrequent:
        m_frame->ShowBreadcrumb(false);
        m_frame->ClearList();
        m_frame->ShowFrequentContacts();
        Zelk::ZelkRoster::GetInstance()->ReqGetContact();
        break;
    case kContactOwnPhone:
        m_frame->ShowOwnPhone();
        break;
    default:
        break;
    }
}

// Fills the breadcrumb from the topmost department offered down to the own one, which is the only
// node added as selected.
void CContactListManager::ShowOwnDepartment(int departmentId)
{
    if (!m_frame)
        return;
    m_frame->ShowBreadcrumb(true);
    m_frame->ResetBreadcrumb();
    FocusFrame();
    std::vector<DepartmentPathNode> path;
    CContactListCommon::GetDepartmentPath(departmentId, path);
    Zelk::ZelkRosterPtr roster = Zelk::ZelkRoster::GetInstance();
    bool first = true;
    bool visibleReached = false;
    // The path begins with the department itself, so it is walked backwards. For 30, 20, 10 with
    // 10 not visible: 10 is skipped, 20 is added without a prefix, then 30 with a prefix and
    // selected.
    for (auto it = path.rbegin(); it != path.rend(); ++it) {
        const bool own = it->id == departmentId;
        // Ancestors above the first visible one are not offered.
        if (!own && !visibleReached && !roster->IsDepartmentVisible(it->id))
            continue;
        // From here on visibility is not asked again, so the breadcrumb has no gaps below its
        // first node. The own department is added even when it is not visible itself.
        visibleReached = true;
        m_frame->AddBreadcrumbNode(it->nodeName, it->displayName, !first, own);
        first = false;
    }
}

// ---- menus, buttons and search ----------------------------------------------------------

void CContactListManager::PopMenu(const wchar_t* file)
{
    POINT cursor{};
    GetCursorPos(&cursor);
    auto* menu = new CMenuWnd;
    menu->Init(nullptr, file, cursor, m_pm, nullptr, kMenuLeftTop);
    // Kept so that OnClick can take items out of the menu it has just opened.
    m_lastMenu = menu;
    m_lastMenuFile = file;
}

void CContactListManager::OnItemRClick(TNotifyUI& msg)
{
    // Only the organisation row of this tab's own category list has a menu.
    if (!m_categoryList || !msg.pSender || m_categoryList->GetItemIndex(msg.pSender) < 0)
        return;
    if (msg.pSender->GetName() == CategoryName(kContactOrganisation))
        PopMenu(kStructMenu);
}

void CContactListManager::OnClick(TNotifyUI& msg)
{
    if (!msg.pSender)
        return;
    const std::wstring name = msg.pSender->GetName();
    if (name == L"btn_contacts_search") {
        CControlUI* edit = m_pm->FindControl(L"edt_contacts_search");
        if (SearchFrame() && edit && !edit->GetText().empty())
            SearchOnServer(edit->GetText());
    } else if (name == L"btn_contacts_addmenu") {
        // Without a connection, or without a way to ask for the presence, the user is told and no
        // menu opens.
        if (!m_services.ownPresence || m_services.ownPresence() == 3) {
            ShowWinMessageBox(m_mainWindow, L"提示", L"网络连接已断开", L"确定", L"", 0);
            return;
        }
        PopMenu(kAddMenu);
        bool removed = false;
        for (const AddMenuRight& right : kAddMenuRights) {
            bool value = false;
            const bool set = m_services.configBool && m_services.configBool(right.setting, value);
            // A configured value decides by itself; the default counts only when the setting is
            // absent. With nothing configured the create-group item stays and the other three go;
            // with "zelk_perm_send_sms" set to true, the SMS item stays too.
            if (set ? value : right.keepWhenAbsent)
                continue;
            if (CMenuElementUI* item = m_lastMenu->FindMenuItem(right.item)) {
                m_lastMenu->GetMenuUI()->Remove(item);
                removed = true;
            }
        }
        // The menu was opened with its full set of items, so its size has to follow once some are
        // gone.
        if (removed)
            m_lastMenu->ResizeMenu();
    } else if (name == L"opt_contacts") {
        // The first category is chosen only when none is selected, so a choice made earlier
        // survives leaving the tab and coming back.
        if (m_categoryList && m_categoryList->GetCurSel() < 0 && m_categoryList->GetCount() > 0)
            m_categoryList->SelectItem(0, false);
    }
}

CSearchSessionFrame* CContactListManager::SearchFrame() const
{
    // Null when the result control is absent or of another class, since the cast of a null pointer
    // gives null too. Callers then leave the search alone.
    auto* pane = dynamic_cast<CSearchSessionUI*>(m_searchResult);
    return pane ? pane->GetSearchFrame() : nullptr;
}

void CContactListManager::SearchOnServer(const std::wstring& text)
{
    CSearchSessionFrame* frame = SearchFrame();
    if (!frame)
        return;
    // The server is asked in the ANSI code page's terms; what it cannot
    // hold is lost on the way.
    const std::wstring asked = Zelk::AnsiToWide(Zelk::WideToAnsi(text));
    // The server gets the converted text while the frame is given the text as typed.
    // BeginServerSearch is an argument of the request, so the frame has begun its search before
    // the request goes out, and its result travels with it.
    Zelk::ZelkRoster::GetInstance()->ReqSearchUser(Zelk::WideToUtf8(asked), frame->BeginServerSearch(text), 100);
    frame->ShowTipLabel(true, 1, 52);
    frame->ClearResultTree();
}

void CContactListManager::OnSearchEditNotify(TNotifyUI& msg)
{
    if (!msg.pSender || msg.pSender->GetName() != L"edt_contacts_search" || !SearchFrame())
        return;
    const std::wstring text = msg.pSender->GetText();
    if (!text.empty())
        SearchOnServer(text);
}

// Empty text returns to page 0 of the search tab; other text is searched by the frame and brings
// up page 1. Unlike SearchOnServer, this sends no request of its own.
void CContactListManager::OnDelayedSearch(TNotifyUI& msg)
{
    if (!msg.pSender || msg.pSender->GetName() != L"edt_contacts_search")
        return;
    const std::wstring text = msg.pSender->GetText();
    if (text.empty()) {
        if (m_searchTab)
            m_searchTab->SelectItem(0);
        msg.pSender->SetFocus();
        return;
    }
    CSearchSessionFrame* frame = SearchFrame();
    if (!frame)
        return;
    frame->Search(text);
    // The focus is handed back to the edit only when the page really changes, so that typing can
    // go on after the switch.
    if (m_searchTab && m_searchTab->GetCurSel() != 1) {
        m_searchTab->SelectItem(1);
        msg.pSender->SetFocus();
    }
    if (auto* edit = dynamic_cast<CEditUI*>(msg.pSender)) {
        long start = 0;
        long end = 0;
        edit->GetSel(start, end);
        edit->SetSel(start, end);
    }
}

// ---- signal slots -----------------------------------------------------------------------

void CContactListManager::OnSignalContactList(const Zelk::ContactSeq& contacts)
{
    OnUi([this, contacts] {
        if (!m_frame)
            return;
        // The category is read when the closure runs, as the user may have moved on since the
        // signal. For other categories the contacts are dropped; choosing one of these two later
        // loads its list anew.
        const int category = CurrentCategory();
        if (category == kContactDiscussion)
            m_frame->OnDiscussionsChanged(contacts);
        else if (category == kContactFrequent)
            m_frame->OnFrequentContactsChanged(contacts);
    });
}

void CContactListManager::OnSignalUserGroupList(const Zelk::GroupInfoSeq& groups)
{
    OnUi([this, groups] {
        if (m_frame && CurrentCategory() == kContactGroup)
            m_frame->OnGroupsChanged(groups);
    });
}

void CContactListManager::OnSignalAddContact(const Zelk::AddContactRequest& request, bool ok)
{
    OnContactsAnswer(request.userIds, request.groupIds, ok, true);
}

void CContactListManager::OnSignalDelContact(const Zelk::DelContactRequest& request, bool ok)
{
    OnContactsAnswer(request.userIds, request.groupIds, ok, false);
}

// Both the add and the delete answer end here; added selects the wording of the failure message
// and whether rows are put in or taken out.
void CContactListManager::OnContactsAnswer(const Zelk::IntSeq& userIds, const Zelk::IntSeq& groupIds, bool ok,
                                           bool added)
{
    const std::vector<int> users(userIds.begin(), userIds.end());
    const std::vector<int> groups(groupIds.begin(), groupIds.end());
    OnUi([this, users, groups, ok, added] {
        if (!m_frame)
            return;
        // A refusal is told whatever category is selected, and the shown rows stay as they are.
        if (!ok) {
            ShowWinMessageBox(m_mainWindow, L"提示", added ? L"添加常用联系人失败" : L"移除常用联系人失败", L"确定",
                              L"", 0);
            return;
        }
        // Discussions are frequent contacts too; each list shows its own kind.
        const int category = CurrentCategory();
        // One answer may carry users and groups together. With users {7} and groups {12} while
        // discussions are shown, row 12 is changed and 7 is passed over. For a category that is
        // neither of the two, the next test returns before ids is used.
        const std::vector<int>& ids = category == kContactDiscussion ? groups : users;
        if (category != kContactDiscussion && category != kContactFrequent)
            return;
        for (int id : ids) {
            if (!added)
                m_frame->RemoveRow(category, id);
            else if (category == kContactDiscussion)
                m_frame->AddOrUpdateGroupRow(category, id);
            else
                m_frame->AddOrUpdateFrequentContact(category, id);
        }
    });
}

void CContactListManager::OnSignalCreateGroup(int groupId, const std::string& error, HWND)
{
    // A refused creation changes nothing here; the frame has its own slot for telling the refusal.
    if (!error.empty())
        return;
    OnUi([this, groupId] {
        const int category = CurrentCategory();
        // A group created while another category is selected neither gets a row nor opens a
        // session from here.
        if (!m_frame || (category != kContactGroup && category != kContactDiscussion))
            return;
        Zelk::GroupInfo group;
        if (!Zelk::ZelkGroup::GetInstance()->GetGroup(groupId, group))
            return;
        // Type 0 gets its row at once and its session opened. For type 1 only the session is
        // opened; discussion rows are fed by the contact signals.
        if (group.type == 0) {
            m_frame->AddOrUpdateGroupRow(kContactGroup, groupId);
            win::PostMessage(m_mainWindow, UM_OPEN_SESSION, 1, static_cast<LPARAM>(groupId));
        } else if (group.type == 1) {
            win::PostMessage(m_mainWindow, UM_OPEN_SESSION, 2, static_cast<LPARAM>(groupId));
        }
    });
}

void CContactListManager::OnSignalDeleteGroup(int groupId, const std::string& error)
{
    if (error.empty())
        OnUi([this, groupId] { OnGroupGone(groupId); });
}

void CContactListManager::OnSignalUserQuitGroup(int groupId, int, const std::string& error)
{
    if (error.empty())
        OnUi([this, groupId] { OnGroupGone(groupId); });
}

// Shared by deletion and quitting. The type decides which kind of row goes, so the group's record
// must still be in the store when this runs; without it no row is removed.
void CContactListManager::OnGroupGone(int groupId)
{
    const int category = CurrentCategory();
    if (!m_frame || (category != kContactGroup && category != kContactDiscussion))
        return;
    Zelk::GroupInfo group;
    if (!Zelk::ZelkGroup::GetInstance()->GetGroup(groupId, group))
        return;
    if (group.type == 0)
        m_frame->RemoveRow(kContactGroup, groupId);
    else if (group.type == 1)
        m_frame->RemoveRow(kContactDiscussion, groupId);
}

void CContactListManager::OnSignalSelfDepartment(int departmentId)
{
    OnUi([this, departmentId] {
        if (!m_frame || !m_categoryList)
            return;
        // Once, right after "组织架构", however often the signal comes.
        for (int i = 0; i < m_categoryList->GetCount(); ++i)
            if (m_categoryList->GetItemAt(i)->GetName() == CategoryName(kContactDepartment))
                return;
        // The name is taken from the store as it is now. Later signals end in the loop above, so
        // they do not change the row's text.
        std::wstring name;
        Zelk::ZelkRoster::GetInstance()->GetDepartmentName(departmentId, name);
        AddCategory(kContactDepartment, name, LookOf(kContactDepartment).icon, 1);
    });
}

void CContactListManager::OnSignalDepartmentIds(const std::vector<int>&)
{
    // The ids themselves are not used: the signal only makes the frame ask for the root's
    // departments again. When a deeper department is selected the frame is left as it is.
    OnUi([this] {
        if (m_frame && m_frame->IsBreadcrumbNodeSelected(kContactDepartment, 0))
            m_frame->RequestDepartments(0);
    });
}

} // namespace DuiLib
