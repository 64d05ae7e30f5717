// The contacts tab's category list and the contact list pane on the main
// window's skin: categories by the settings, the add menu by the rights, the
// organisation menu only for the tab's own rows, the breadcrumb's rows, which
// worker results are taken, the members from the store and each page of the
// server's answer as it arrives, a large department's rows built as they come
// into view, the empty pages,
// the row menus and commands, the frequent-contact answers and the states
// its frequent rows ask for.
#include "ContactsPaneFixture.h"

#include "main/contacts_list/ContactListManager.h"
#include "main/contacts_list/ContactListThread.h"
#include "login/UserPresenceManager.h"

#include <win/testing/VirtualTime.h>


#include <QGuiApplication>
#include <QScreen>

#include <algorithm>
#include <map>
#include <thread>

using namespace DuiLib;
using namespace ContactsPane;
namespace Common = DuiLib::CContactListCommon;

namespace {

std::string Utf8(const std::wstring& text) { return Zelk::WideToUtf8(text); }

class ContactListPaneTest : public PaneTest {
protected:
    void SetUp() override
    {
        PaneTest::SetUp();
        Make(TestServices());
    }
    void BeforeHostCloses() override { m_manager.reset(); }

    ContactListManagerServices TestServices()
    {
        ContactListManagerServices s;
        s.configBool = [this](const std::string& name, bool& value) {
            const auto it = m_bools.find(name);
            if (it == m_bools.end())
                return false;
            value = it->second;
            return true;
        };
        s.configInt = [this](const std::string& name, int& value) {
            const auto it = m_ints.find(name);
            if (it == m_ints.end())
                return false;
            value = it->second;
            return true;
        };
        s.ownPresence = [this] { return m_ownPresence; };
        s.frame.startWorker = [] {};
        s.frame.stopWorker = [] {};
        s.frame.postRequest = [](int kind, int argument, HWND) {
            Record("build " + N(kind) + " " + N(argument));
        };
        s.frame.cancelCurrent = [] { Record("cancel"); };
        s.frame.requestMemberPages = [](int id) { Record("member pages " + N(id)); };
        s.frame.runUserCard = [](HWND, int id) { Record("card " + N(id)); };
        s.frame.mayCreateGroup = [this] { return m_mayCreateGroup; };
        s.frame.requestStates = [](const std::vector<int>& ids) { Record("states " + Ids(ids)); };
        s.frame.keepStates = [](const std::vector<int>& ids) { Record("keep " + Ids(ids)); };
        return s;
    }

    void Make(ContactListManagerServices services)
    {
        m_manager.reset();
        m_manager.reset(new CContactListManager(&m_host.GetPaintManager(), m_host.GetHWND(), std::move(services)));
        m_manager->InitControls();
        m_manager->CreateContactListWindow();
        m_manager->ConnectSignals();
        Pump();
        m_frame = m_manager->GetFrame();
        ASSERT_NE(m_frame, nullptr);
    }

    // Department 12 with 2,000 persons in the store, opened in the
    // organisation category.
    void OpenLargeStoredDepartment()
    {
        Zelk::DepartmentMemberSeq members;
        for (int i = 0; i < 2000; ++i)
            members.push_back(Membership(12, 40000 + i, "成员" + N(40000 + i), 0));
        ASSERT_TRUE(m_store.SaveDepartmentMemberList(members));
        ASSERT_TRUE(m_store.SavePersonBriefList(members));
        Choose(kContactOrganisation);
        m_frame->OnItemClick(kContactDepartment, 12);
    }

    // Department 12 chosen in the organisation category, the worker's
    // answer of no sub-department in; what was sent is forgotten.
    void OpenDepartmentOfNone()
    {
        Choose(kContactOrganisation);
        m_frame->OnItemClick(kContactDepartment, 12);
        Pump();
        Deliver(kContactDepartment, 12, {});
        TakeSent();
    }

    // Pages stored before they are announced, as the answer does.
    void StoreAnnounced(const std::vector<Zelk::DepartmentMemberSeq>& pages)
    {
        for (const Zelk::DepartmentMemberSeq& page : pages) {
            ASSERT_TRUE(m_store.SaveDepartmentMemberList(page));
            ASSERT_TRUE(m_store.SavePersonBriefList(page));
        }
    }

    // Chooses a category row as a click would, and shows it.
    void Choose(int kind)
    {
        CListUI* list = m_manager->GetCategoryList();
        for (int i = 0; i < list->GetCount(); ++i)
            if (list->GetItemAt(i)->GetName() == CContactListManager::kCategoryPrefix + std::to_wstring(kind))
                list->SelectItem(i, false, false);
        m_manager->ShowCategory(kind);
        Pump();
    }

    std::vector<std::string> Categories()
    {
        std::vector<std::string> out;
        CListUI* list = m_manager->GetCategoryList();
        for (int i = 0; i < list->GetCount(); ++i)
            out.push_back(Utf8(list->GetItemAt(i)->GetName()).substr(18));
        return out;
    }

    // A worker result of these rows, as the worker posts it.
    void Deliver(int kind, int argument, const std::vector<std::wstring>& names)
    {
        auto result = std::make_unique<Zelk::ContactListResult>();
        result->kind = kind;
        result->argument = argument;
        for (const std::wstring& name : names) {
            CContactListItemUI* row = Common::CreateListItem();
            row->SetName(name);
            result->items->push_back(row);
        }
        win::SendMessage(m_frame->GetHWND(), Zelk::UM_CONTACTLIST_RESULT, static_cast<WPARAM>(kind),
                         reinterpret_cast<LPARAM>(result.release()));
        Pump();
    }

    std::vector<std::string> Rows()
    {
        std::vector<std::string> out;
        CListUI* list = m_frame->GetList();
        for (int i = 0; i < list->GetCount(); ++i)
            out.push_back(Utf8(list->GetItemAt(i)->GetName()));
        return out;
    }

    int BreadcrumbRows() { return m_frame->GetBreadcrumb()->GetCount(); }

    static std::vector<std::string> MenuItems(CMenuWnd* menu)
    {
        std::vector<std::string> out;
        for (int i = 0; menu && i < menu->GetMenuUI()->GetCount(); ++i)
            out.push_back(Utf8(menu->GetMenuUI()->GetItemAt(i)->GetName()));
        return out;
    }

    static void CloseMenu(CMenuWnd* menu)
    {
        if (menu && menu->GetHWND())
            win::PostMessage(menu->GetHWND(), win::WM_CLOSE, 0, 0);
        Pump();
    }

    std::map<std::string, bool> m_bools;
    std::map<std::string, int> m_ints;
    int m_ownPresence = 0;
    bool m_mayCreateGroup = false;
    std::unique_ptr<CContactListManager> m_manager;
    CContactListFrame* m_frame = nullptr;
};

const std::wstring kRoot = L"depart_node_4_0";

std::wstring Member(int id) { return ContactItemName(kEmployeeItemPrefix, kContactEmployee, id); }
std::wstring SubDepartment(int id) { return ContactItemName(kDepartItemPrefix, kContactDepartment, id); }

TEST_F(ContactListPaneTest, CategoriesFollowTheSettingAndTheOwnDepartmentComesOnceSecond)
{
    struct Case {
        const char* name;
        int value; // -1: absent
        std::vector<std::string> categories;
    };
    const Case cases[] = {
        {"absent", -1, {"1", "2", "3", "6", "7"}},
        {"1", 1, {"1", "2", "3", "6", "7"}},
        {"0", 0, {"1", "2", "3", "6"}},
        {"2", 2, {"1", "2", "3", "6"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        m_ints.clear();
        if (c.value >= 0)
            m_ints["zelk_config_client_my_device"] = c.value;
        Make(TestServices());
        EXPECT_EQ(Categories(), c.categories);
    }

    m_manager->OnSignalSelfDepartment(11);
    m_manager->OnSignalSelfDepartment(12);
    EXPECT_EQ(Categories(), (std::vector<std::string>{"1", "4", "2", "3", "6"}));
    CControlUI* own = m_manager->GetCategoryList()->GetItemAt(1);
    EXPECT_EQ(m_host.GetPaintManager().FindSubControlByName(own, L"lab_name")->GetText(), L"研发中心");
}

TEST_F(ContactListPaneTest, TheAddMenuKeepsWhatTheRightsAllowAndNeedsTheNetwork)
{
    struct Case {
        const char* name;
        std::map<std::string, bool> rights;
        std::vector<std::string> items;
    };
    const Case cases[] = {
        {"nothing configured", {}, {"btnaddmenu_ontempchat", "btnaddmenu_oncreatgroup"}},
        {"no groups", {{"zelk_perm_create_group", false}}, {"btnaddmenu_ontempchat"}},
        {"everything",
         {{"zelk_perm_create_group", true},
          {"zelk_perm_send_sms", true},
          {"zelk_perm_meeting_audio", true},
          {"zelk_perm_send_broadcast", true}},
         {"btnaddmenu_ontempchat", "btnaddmenu_oncreatgroup", "btnaddmenu_onbroad", "btnaddmenu_onsendsms",
          "btnaddmenu_onmeetingphone"}},
        {"SMS only",
         {{"zelk_perm_send_sms", true}, {"zelk_perm_send_broadcast", false}},
         {"btnaddmenu_ontempchat", "btnaddmenu_oncreatgroup", "btnaddmenu_onsendsms"}},
    };
    TNotifyUI click;
    click.pSender = Find(L"btn_contacts_addmenu");
    click.sType = DUI_MSGTYPE_CLICK;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        m_bools = c.rights;
        m_manager->OnClick(click);
        EXPECT_EQ(m_manager->GetLastMenuFile(), CContactListManager::kAddMenu);
        EXPECT_EQ(MenuItems(m_manager->GetLastMenu()), c.items);
        CloseMenu(m_manager->GetLastMenu());
    }

    // Offline: the box says so and no menu opens.
    std::vector<std::wstring> boxes;
    SetMessageBoxShownHook([&boxes](CWinMessageBox& box) {
        boxes.push_back(box.GetMessageText());
        box.Close(1);
    });
    m_ownPresence = 3;
    m_manager->OnClick(click);
    EXPECT_EQ(boxes, std::vector<std::wstring>{L"网络连接已断开"});
    EXPECT_FALSE(CMenuWnd::IsMenuOpen());
}

TEST_F(ContactListPaneTest, OnlyTheOrganisationRowOfTheCategoryListOpensTheStructureMenu)
{
    CListUI* categories = m_manager->GetCategoryList();
    // A row of another list whose name also ends in "_1".
    CListContainerElementUI stranger;
    stranger.SetName(L"enployee_item_5_1");
    struct Case {
        const char* name;
        CControlUI* sender;
        bool menu;
    };
    const Case cases[] = {
        {"organisation row", categories->GetItemAt(0), true},
        {"groups row", categories->GetItemAt(1), false},
        {"row of another list", &stranger, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TNotifyUI msg;
        msg.pSender = c.sender;
        msg.sType = DUI_MSGTYPE_ITEMRCLICK;
        m_manager->OnItemRClick(msg);
        EXPECT_EQ(CMenuWnd::IsMenuOpen(), c.menu);
        if (c.menu) {
            EXPECT_EQ(m_manager->GetLastMenuFile(), CContactListManager::kStructMenu);
        }
        CloseMenu(CMenuWnd::GetActiveMenu());
    }
}

TEST_F(ContactListPaneTest, TheBreadcrumbStartsAt34GrowsBy24ARowAndIsCutAfterTheChosenNode)
{
    Choose(kContactOrganisation);
    // The root asks for the top departments only, and the server for the list.
    EXPECT_EQ(TakeSent(), (std::vector<std::string>{"cancel", "build 4 0", "departments 0 500"}));
    EXPECT_EQ(m_frame->GetBreadcrumb()->GetFixedHeight(), 34);
    EXPECT_TRUE(m_frame->IsBreadcrumbNodeSelected(kContactDepartment, 0));

    for (int i = 1; i <= 14 && BreadcrumbRows() < 3; ++i) {
        m_frame->AddBreadcrumbNode(ContactItemName(kDepartNodePrefix, kContactDepartment, 100 + i),
                                   L"华东区域第" + std::to_wstring(i) + L"客户服务部", true, false);
        EXPECT_EQ(m_frame->GetBreadcrumb()->GetFixedHeight(), 34 + 24 * (BreadcrumbRows() - 1));
    }
    ASSERT_EQ(BreadcrumbRows(), 3);
    Snapshot("ContactList-breadcrumb.png");

    // Choosing the second node of the first row cuts everything after it.
    auto* first = static_cast<CContainerUI*>(m_frame->GetBreadcrumb()->GetItemAt(0));
    ASSERT_GE(first->GetCount(), 3);
    const std::wstring chosen = first->GetItemAt(1)->GetName();
    static_cast<COptionUI*>(first->GetItemAt(1))->Selected(true);
    Pump();
    EXPECT_EQ(BreadcrumbRows(), 1);
    EXPECT_EQ(first->GetCount(), 2);
    EXPECT_EQ(m_frame->GetBreadcrumb()->GetFixedHeight(), 34);
    // Members first (none stored: the server is asked), then the
    // sub-departments.
    const std::string id = N(ParseItemNumber(chosen));
    EXPECT_EQ(TakeSent(), (std::vector<std::string>{"cancel", "member pages " + id, "build 4 " + id}));
}

TEST_F(ContactListPaneTest, ResultsAreTakenOnlyForTheCategoryAndTheDepartmentShown)
{
    Choose(kContactOrganisation);
    m_frame->OnItemClick(kContactDepartment, 11);
    Pump();
    ASSERT_TRUE(m_frame->IsBreadcrumbNodeSelected(kContactDepartment, 11));
    struct Case {
        const char* name;
        int kind, argument;
        bool taken;
    };
    const Case cases[] = {
        {"the root's departments, arriving late", kContactDepartment, 0, false},
        {"another department's sub-departments", kContactDepartment, 12, false},
        {"groups while the organisation shows", kContactGroup, -1, false},
        {"the chosen department's sub-departments", kContactDepartment, 11, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        m_frame->ClearList();
        Deliver(c.kind, c.argument, {SubDepartment(111)});
        EXPECT_EQ(Rows().size(), c.taken ? 1u : 0u);
    }
}

// The members come from the store at once, in the person order, before the
// sub-departments; the server is asked once for what changed.
TEST_F(ContactListPaneTest, TheStoresMembersShowAtOnceBeforeTheSubDepartments)
{
    Choose(kContactOrganisation);
    TakeSent();
    m_frame->OnItemClick(kContactDepartment, 11);
    Pump();
    EXPECT_EQ(m_frame->GetPage(), CContactListFrame::kPageList);
    // Nobody's presence is known: by weight, and asked for.
    EXPECT_EQ(Rows(), (std::vector<std::string>{"enployee_item_5_1001", "enployee_item_5_1002", "enployee_item_5_1003"}));
    EXPECT_EQ(TakeSent(), (std::vector<std::string>{"cancel", "states 1001,1002,1003", "member pages 11",
                                                    "build 4 11"}));
    auto* row = dynamic_cast<CContainerUI*>(m_frame->FindRow(kContactEmployee, 1002));
    ASSERT_NE(row, nullptr);
    EXPECT_EQ(row->FindSubControl(L"lab_name")->GetText(), L"李娜");
    EXPECT_EQ(row->FindSubControl(L"lab_autograph")->GetText(), L"签名1002");

    Deliver(kContactDepartment, 11, {SubDepartment(111), SubDepartment(112)});
    EXPECT_EQ(Rows(), (std::vector<std::string>{"enployee_item_5_1001", "enployee_item_5_1002", "enployee_item_5_1003",
                                                "depart_item_4_111", "depart_item_4_112"}));
    // The sub-departments built again replace theirs, after the members.
    Deliver(kContactDepartment, 11, {SubDepartment(112), SubDepartment(111)});
    EXPECT_EQ(Rows(), (std::vector<std::string>{"enployee_item_5_1001", "enployee_item_5_1002", "enployee_item_5_1003",
                                                "depart_item_4_112", "depart_item_4_111"}));
    // One no longer built (dissolved, or no longer visible) loses its row;
    // so does the last one.
    Deliver(kContactDepartment, 11, {SubDepartment(111)});
    EXPECT_EQ(Rows(), (std::vector<std::string>{"enployee_item_5_1001", "enployee_item_5_1002", "enployee_item_5_1003",
                                                "depart_item_4_111"}));
    Deliver(kContactDepartment, 11, {});
    EXPECT_EQ(Rows(), (std::vector<std::string>{"enployee_item_5_1001", "enployee_item_5_1002", "enployee_item_5_1003"}));
    EXPECT_EQ(m_frame->GetPage(), CContactListFrame::kPageList);
    EXPECT_TRUE(TakeSent().empty());
}

// A department the store does not hold yet: its waiting page stays while the
// answer is on its way, each page of the server's answer shows as it
// arrives, in its place; the empty page that ends a department of twenty
// changes nothing, and nothing is read again later.
TEST_F(ContactListPaneTest, EachPageOfTheAnswerShowsAsItArrives)
{
    win::testing::VirtualTime time;
    Choose(kContactOrganisation);
    m_frame->OnItemClick(kContactDepartment, 12);
    Pump();
    Deliver(kContactDepartment, 12, {});
    EXPECT_EQ(m_frame->GetPage(), CContactListFrame::kPageLoading);
    TakeSent();

    // People nobody else here knows: the presence cache outlives the test.
    Zelk::PresenceRecord online{};
    online.userID = 3105;
    online.pPresence = 0;
    online.mPresence = 3;
    Zelk::UserPresenceManager::GetInstance()->SetPresenceRecord(3105, online);
    Zelk::DepartmentMemberSeq page;
    for (int i = 0; i < 20; ++i)
        page.push_back(Membership(12, 3100 + i, "同事" + N(3100 + i), i == 7 ? 10 : 0));
    // Stored before it is announced, as the answer does.
    ASSERT_TRUE(m_store.SaveDepartmentMemberList(page));
    ASSERT_TRUE(m_store.SavePersonBriefList(page));
    m_frame->OnSignalDepartmentMember("1_12", 12, page);
    Pump();
    EXPECT_EQ(m_frame->GetPage(), CContactListFrame::kPageList);
    EXPECT_EQ(m_frame->GetRowCount(), 20);
    // Online first, then the heavier one, then by name.
    std::vector<std::string> rows = Rows();
    ASSERT_GE(rows.size(), 3u);
    EXPECT_EQ(rows[0], "enployee_item_5_3105");
    EXPECT_EQ(rows[1], "enployee_item_5_3107");
    EXPECT_EQ(rows[2], "enployee_item_5_3100");
    std::vector<std::string> sent = TakeSent();
    ASSERT_EQ(sent.size(), 1u) << ::testing::PrintToString(sent);
    EXPECT_EQ(sent[0].find("states 3100,3101,3102,3103,3104,3106"), 0u) << sent[0];

    // The last page is empty; a later one moves a person and takes one who
    // left the department; one of another department changes nothing.
    m_frame->OnSignalDepartmentMember("1_12", 12, {});
    m_frame->OnSignalDepartmentMember("1_11", 11, {Membership(11, 3200, "外人", 0)});
    Pump();
    EXPECT_EQ(m_frame->GetRowCount(), 20);
    m_frame->OnSignalDepartmentMember("1_12", 12,
                                      {Membership(12, 3100, "同事3100", 0, 1), Membership(12, 3119, "同事3119", 20)});
    Pump();
    EXPECT_EQ(m_frame->GetRowCount(), 19);
    rows = Rows();
    EXPECT_EQ(rows[1], "enployee_item_5_3119");
    EXPECT_EQ(std::count(rows.begin(), rows.end(), "enployee_item_5_3100"), 0);

    // Nothing is read again afterwards: the rows stay as they are.
    const CControlUI* first = m_frame->GetList()->GetItemAt(0);
    TakeSent();
    time.Advance(30000);
    Pump();
    EXPECT_TRUE(TakeSent().empty());
    EXPECT_EQ(m_frame->GetList()->GetItemAt(0), first);
}

// A department without rows stored and without sub-departments shows its
// empty page only once the server's answer has ended without persons (its
// empty last page, a short page of persons who left), or when no end came
// in time; a full page of persons who left keeps it waiting for the rest.
TEST_F(ContactListPaneTest, ADepartmentWithoutRowsShowsEmptyOnlyOnceItsAnswerEnds)
{
    struct Case {
        const char* name;
        int gonePersons;      // persons who left, in one page; -1 no page
        bool departmentsLast; // the sub-departments' answer comes after the page
        std::uint32_t waitMs; // time that passes afterwards
        int page;
    };
    const std::uint32_t wait = CContactListFrame::kAnswerWaitMs;
    const Case cases[] = {
        {"the empty last page", 0, false, 0, CContactListFrame::kPageEmpty},
        {"a short page of persons who left", 3, false, 0, CContactListFrame::kPageEmpty},
        {"the answer ends before the sub-departments", 0, true, 0, CContactListFrame::kPageEmpty},
        {"a full page of persons who left", Zelk::kDepartmentMemberPageSize, false, 0,
         CContactListFrame::kPageLoading},
        {"no page yet", -1, false, wait - 1, CContactListFrame::kPageLoading},
        {"no end in time", -1, false, wait, CContactListFrame::kPageEmpty},
        {"no end in time after a full page", Zelk::kDepartmentMemberPageSize, false, wait,
         CContactListFrame::kPageEmpty},
    };
    win::testing::VirtualTime time;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Choose(kContactOrganisation);
        m_frame->OnItemClick(kContactDepartment, 12);
        Pump();
        if (!c.departmentsLast)
            Deliver(kContactDepartment, 12, {});
        EXPECT_EQ(m_frame->GetPage(), CContactListFrame::kPageLoading);
        if (c.gonePersons >= 0) {
            Zelk::DepartmentMemberSeq page;
            for (int i = 0; i < c.gonePersons; ++i)
                page.push_back(Membership(12, 3400 + i, "同事" + N(3400 + i), 0, 1));
            m_frame->OnSignalDepartmentMember("1_12", 12, page);
            Pump();
        }
        if (c.departmentsLast)
            Deliver(kContactDepartment, 12, {});
        time.Advance(c.waitMs);
        Pump();
        EXPECT_EQ(m_frame->GetPage(), c.page);
        EXPECT_EQ(m_frame->GetRowCount(), 0);
    }
}

// Pages that come from the answers' thread while the user-interface thread
// is busy are merged together, each in its turn: a person a later page
// takes out stays out, and a later row of a person wins.
TEST_F(ContactListPaneTest, PagesThatWaitTogetherAreMergedInTheirOrder)
{
    OpenDepartmentOfNone();
    const std::vector<Zelk::DepartmentMemberSeq> pages = {
        {Membership(12, 3300, "同事3300", 0), Membership(12, 3301, "同事3301", 0),
         Membership(12, 3302, "同事3302", 0)},
        {Membership(12, 3300, "同事3300", 0, 1), Membership(12, 3302, "同事3302", 30)},
        {Membership(12, 3303, "同事3303", 0)},
    };
    ASSERT_NO_FATAL_FAILURE(StoreAnnounced(pages));
    std::thread answers([&] {
        for (const Zelk::DepartmentMemberSeq& page : pages)
            m_frame->OnSignalDepartmentMember("1_12", 12, page);
    });
    answers.join();
    Pump();
    EXPECT_EQ(m_frame->GetPage(), CContactListFrame::kPageList);
    EXPECT_EQ(m_frame->GetRowCount(), 3);
    const std::vector<std::string> rows = Rows();
    ASSERT_GE(rows.size(), 3u);
    EXPECT_EQ(rows[0], "enployee_item_5_3302");
    EXPECT_EQ(std::count(rows.begin(), rows.end(), "enployee_item_5_3300"), 0);
    EXPECT_EQ(std::count(rows.begin(), rows.end(), "enployee_item_5_3303"), 1);
}

// An answer brings a page every few ms: the list takes them at most once a
// spacing, the pages that came meanwhile together, and asks for the
// presence they lack with them; the first page of a department, and one
// after a quiet spell, shows at once.
TEST_F(ContactListPaneTest, PagesOfAnAnswerAreTakenTogetherAtMostOnceASpacing)
{
    win::testing::VirtualTime time;
    ContactListManagerServices services = TestServices();
    services.frame.handOverSpacingMs = 100;
    ASSERT_NO_FATAL_FAILURE(Make(std::move(services)));
    OpenDepartmentOfNone();
    const std::vector<Zelk::DepartmentMemberSeq> pages = {
        {Membership(12, 3700, "同事3700", 0), Membership(12, 3701, "同事3701", 0)},
        {Membership(12, 3702, "同事3702", 0)},
        {Membership(12, 3703, "同事3703", 0), Membership(12, 3701, "同事3701", 0, 1)},
        {Membership(12, 3704, "同事3704", 0)},
    };
    ASSERT_NO_FATAL_FAILURE(StoreAnnounced(pages));
    auto sent = [] {
        std::vector<std::string> states;
        for (const std::string& s : TakeSent())
            if (s.rfind("states ", 0) == 0)
                states.push_back(s);
        return states;
    };

    m_frame->OnSignalDepartmentMember("1_12", 12, pages[0]);
    Pump();
    EXPECT_EQ(m_frame->GetRowCount(), 2);
    EXPECT_EQ(sent(), std::vector<std::string>{"states 3700,3701"});

    m_frame->OnSignalDepartmentMember("1_12", 12, pages[1]);
    Pump();
    m_frame->OnSignalDepartmentMember("1_12", 12, pages[2]);
    time.Advance(99);
    Pump();
    EXPECT_EQ(m_frame->GetRowCount(), 2);
    EXPECT_TRUE(sent().empty());
    time.Advance(1);
    Pump();
    EXPECT_EQ(m_frame->GetRowCount(), 3);
    EXPECT_EQ(m_frame->GetMembers().Find(3701), nullptr);
    EXPECT_EQ(sent(), std::vector<std::string>{"states 3702,3703"});

    time.Advance(500);
    m_frame->OnSignalDepartmentMember("1_12", 12, pages[3]);
    Pump();
    EXPECT_EQ(m_frame->GetRowCount(), 4);
    EXPECT_EQ(sent(), std::vector<std::string>{"states 3704"});
}

// What the screen shows of the list is what its rows draw, after every
// page: pages whose persons sort above the rows shown, and one that takes out
// the person of the last row in view (the row taken out is built again, in
// the same place, for the person after him).
TEST_F(ContactListPaneTest, TheScreenShowsWhatTheRowsDrawAfterEveryPage)
{
    win::testing::VirtualTime time;
    OpenDepartmentOfNone();
    QWidget* host = m_host.GetWidget();
    QWidget* pane = GetHostWidget(m_frame->GetHWND());
    ASSERT_NE(pane, nullptr);
    auto expectScreenAsDrawn = [&](const std::string& step) {
        // Drawn at the latest when the display frame of the paint before ends.
        m_frame->GetPaintManager().UpdateLayout();
        Pump();
        time.Advance(100);
        Pump();
        const QRect area(pane->mapTo(host, QPoint(0, 0)), pane->size());
        const QImage shown = QGuiApplication::primaryScreen()
                                 ->grabWindow(host->winId(), area.x(), area.y(), area.width(), area.height())
                                 .toImage()
                                 .convertToFormat(QImage::Format_RGB32);
        const QImage drawn = pane->grab().toImage().convertToFormat(QImage::Format_RGB32);
        ASSERT_EQ(shown.size(), drawn.size()) << step;
        int differ = 0;
        for (int y = 0; y < drawn.height(); ++y)
            for (int x = 0; x < drawn.width(); ++x)
                differ += shown.pixel(x, y) != drawn.pixel(x, y);
        EXPECT_EQ(differ, 0) << step;
    };

    // Each page sorts above the one before: the rows in view change.
    for (int page = 0; page < 6; ++page) {
        Zelk::DepartmentMemberSeq members;
        for (int i = 0; i < 4; ++i) {
            const int id = 5100 - page * 10 - i;
            members.push_back(Membership(12, id, "同事" + N(id), 0));
        }
        ASSERT_NO_FATAL_FAILURE(StoreAnnounced({members}));
        m_frame->OnSignalDepartmentMember("1_12", 12, members);
        ASSERT_NO_FATAL_FAILURE(expectScreenAsDrawn("page " + N(page)));
    }
    ASSERT_EQ(m_frame->GetRowCount(), 24);

    // The person of the last row in view leaves.
    const RECT view = m_frame->GetList()->GetList()->GetPos();
    int last = 0;
    for (int i = 0; i < m_frame->GetList()->GetCount(); ++i) {
        const CControlUI* row = m_frame->GetList()->GetItemAt(i);
        if (row->GetPos().top < view.bottom && row->GetPos().bottom > view.top)
            last = ParseItemNumber(row->GetName());
    }
    ASSERT_NE(last, 0);
    m_frame->OnSignalDepartmentMember("1_12", 12, {Membership(12, last, "同事" + N(last), 0, 1)});
    ASSERT_NO_FATAL_FAILURE(expectScreenAsDrawn("without " + N(last)));
    EXPECT_EQ(m_frame->GetRowCount(), 23);
    EXPECT_EQ(m_frame->FindRow(kContactEmployee, last), nullptr);
}

// A department clicked whose rows come from the server is drawn once its
// first rows are in, the breadcrumb's new node with them: nothing of the
// click is drawn before.
TEST_F(ContactListPaneTest, AClickedDepartmentIsDrawnWithItsFirstRows)
{
    win::testing::VirtualTime time;
    Choose(kContactOrganisation);
    m_frame->OnItemClick(kContactDepartment, 11);
    Pump();
    Deliver(kContactDepartment, 11, {SubDepartment(12)});
    m_frame->GetPaintManager().UpdateLayout();
    time.Advance(100);
    Pump();
    struct PaintCounter : QObject {
        int paints = 0;
        bool eventFilter(QObject*, QEvent* e) override
        {
            paints += e->type() == QEvent::Paint;
            return false;
        }
    } counter;
    QWidget* pane = m_frame->GetPaintManager().GetHostWidget();
    ASSERT_NE(pane, nullptr);
    pane->installEventFilter(&counter);

    m_frame->OnItemClick(kContactDepartment, 12);
    Pump();
    Deliver(kContactDepartment, 12, {});
    EXPECT_EQ(counter.paints, 0);
    EXPECT_EQ(m_frame->GetPage(), CContactListFrame::kPageLoading);

    Zelk::DepartmentMemberSeq members;
    for (int id = 5100; id < 5104; ++id)
        members.push_back(Membership(12, id, "同事" + N(id), 0));
    ASSERT_NO_FATAL_FAILURE(StoreAnnounced({members}));
    m_frame->OnSignalDepartmentMember("1_12", 12, members);
    m_frame->GetPaintManager().UpdateLayout();
    Pump();
    EXPECT_EQ(m_frame->GetRowCount(), 4);
    EXPECT_GT(counter.paints, 0);
    pane->removeEventFilter(&counter);
}

// The pages and the presence told on other threads are merged on the
// worker in their order, and the user-interface thread swaps the merged copy
// in: presence told after a page and before that page reaches the list is
// kept; a person the list took out while a copy was on its way stays out,
// in that copy and in the ones after it; a copy merged for a pane that is
// gone is dropped.
TEST_F(ContactListPaneTest, TheWorkersCopyKeepsWhatCameMeanwhile)
{
    // The worker's tasks are held here and run on a thread of their own
    // when the test says so.
    std::vector<std::function<void()>> held;
    ContactListManagerServices services = TestServices();
    services.frame.sendOffUi = [&held](std::function<void()> task) {
        held.push_back(std::move(task));
        return true;
    };
    ASSERT_NO_FATAL_FAILURE(Make(std::move(services)));
    auto runHeld = [&held] {
        std::vector<std::function<void()>> tasks;
        tasks.swap(held);
        std::thread worker([&tasks] {
            for (const auto& task : tasks)
                task();
        });
        worker.join();
    };
    auto fromThread = [](const std::function<void()>& work) { std::thread(work).join(); };
    auto status = [this](int id) {
        const Zelk::MemberEntry* entry = m_frame->GetMembers().Find(id);
        return entry ? entry->status : -2;
    };
    OpenDepartmentOfNone();
    Zelk::DepartmentMemberSeq first, second, third;
    for (int i = 0; i < 3; ++i)
        first.push_back(Membership(12, 3400 + i, "同事" + N(3400 + i), 0));
    second.push_back(Membership(12, 3403, "同事3403", 0));
    third.push_back(Membership(12, 3404, "同事3404", 0));
    ASSERT_NO_FATAL_FAILURE(StoreAnnounced({first, second, third}));
    // Two of them with their records (their signatures); one of the first
    // page and one of the second not stored at all, asked for when their
    // rows are built.
    Zelk::UserSummarySeq records(2);
    for (int i = 0; i < 2; ++i) {
        records[i].pid = 3402 + i;
        records[i].name = "同事" + N(3402 + i);
        records[i].signature = "签名" + N(3402 + i);
        records[i].department_id = 12;
    }
    ASSERT_TRUE(m_store.SavePersonList(records, Zelk::UserDetailInfoSeq()));
    first.push_back(Membership(12, 3409, "同事3409", 0));
    second.push_back(Membership(12, 3408, "同事3408", 0));
    const std::string treeMenu = " kind " + N(Zelk::kRosterCookieTreeMenu);

    // The first page waits for the worker; the presence of one of its
    // persons is told meanwhile.
    fromThread([&] { m_frame->OnSignalDepartmentMember("1_12", 12, first); });
    Pump();
    EXPECT_EQ(m_frame->GetRowCount(), 0);
    Zelk::PresenceRecord online{};
    online.userID = 3401;
    online.pPresence = 0;
    online.mPresence = 3;
    Zelk::UserPresenceManager::GetInstance()->SetPresenceRecord(3401, online);
    fromThread([] { Zelk::UserPresenceManager::GetInstance()->GetSignals().TellPresenceChanged({3401}); });
    Pump();
    EXPECT_EQ(m_frame->GetRowCount(), 0);
    ASSERT_EQ(held.size(), 1u);
    runHeld();
    TakeSent();
    Pump();
    EXPECT_EQ(m_frame->GetRowCount(), 4);
    EXPECT_EQ(status(3401), 0);
    auto* signed3402 = dynamic_cast<CContainerUI*>(m_frame->FindRow(kContactEmployee, 3402));
    ASSERT_NE(signed3402, nullptr);
    EXPECT_EQ(signed3402->FindSubControl(L"lab_autograph")->GetText(), L"签名3402");
    ASSERT_NE(m_frame->FindRow(kContactEmployee, 3409), nullptr);
    runHeld();
    const std::vector<std::string> asked = TakeSent();
    EXPECT_EQ(std::count(asked.begin(), asked.end(), "user 3409" + treeMenu), 1) << ::testing::PrintToString(asked);
    EXPECT_EQ(std::count(asked.begin(), asked.end(), "user 3402" + treeMenu), 0);
    auto* row = dynamic_cast<CContainerUI*>(m_frame->FindRow(kContactEmployee, 3401));
    ASSERT_NE(row, nullptr);
    auto* icon = dynamic_cast<CStatusIconUI*>(row->FindSubControl(L"status_icon"));
    ASSERT_NE(icon, nullptr);
    EXPECT_EQ(icon->GetStatus(), 0);

    // The second page is merged; the list takes out a person before the
    // copy reaches it.
    fromThread([&] { m_frame->OnSignalDepartmentMember("1_12", 12, second); });
    runHeld();
    m_frame->RemoveRow(kContactEmployee, 3400);
    EXPECT_EQ(m_frame->GetRowCount(), 3);
    Pump();
    EXPECT_EQ(m_frame->GetRowCount(), 5);
    EXPECT_EQ(m_frame->GetMembers().Find(3400), nullptr);
    EXPECT_NE(m_frame->GetMembers().Find(3403), nullptr);
    EXPECT_EQ(m_frame->FindRow(kContactEmployee, 3400), nullptr);
    // The rows built with the copy show the signatures the worker read,
    // and ask for the persons not stored, as ever.
    auto* signed3403 = dynamic_cast<CContainerUI*>(m_frame->FindRow(kContactEmployee, 3403));
    ASSERT_NE(signed3403, nullptr);
    EXPECT_EQ(signed3403->FindSubControl(L"lab_autograph")->GetText(), L"签名3403");
    ASSERT_NE(m_frame->FindRow(kContactEmployee, 3408), nullptr);
    runHeld();
    const std::vector<std::string> askedLater = TakeSent();
    EXPECT_EQ(std::count(askedLater.begin(), askedLater.end(), "user 3408" + treeMenu), 1)
        << ::testing::PrintToString(askedLater);
    EXPECT_EQ(std::count(askedLater.begin(), askedLater.end(), "user 3403" + treeMenu), 0);
    fromThread([&] { m_frame->OnSignalDepartmentMember("1_12", 12, third); });
    runHeld();
    Pump();
    EXPECT_EQ(m_frame->GetRowCount(), 6);
    EXPECT_EQ(m_frame->GetMembers().Find(3400), nullptr);
    EXPECT_EQ(status(3401), 0);

    // A copy on its way when the pane goes.
    held.clear();
    fromThread([&] { m_frame->OnSignalDepartmentMember("1_12", 12, {Membership(12, 3405, "同事3405", 0)}); });
    ASSERT_EQ(held.size(), 1u);
    m_manager.reset();
    m_frame = nullptr;
    runHeld();
    Pump();
}

// A department of 2,000 in the store: the list builds only the rows in view
// and keeps the room of the others; a row built later shows the presence
// that changed before; the sub-departments follow the last person.
TEST_F(ContactListPaneTest, ALargeDepartmentBuildsOnlyTheRowsInView)
{
    ASSERT_NO_FATAL_FAILURE(OpenLargeStoredDepartment());
    Deliver(kContactDepartment, 12, {SubDepartment(121)});
    m_frame->GetPaintManager().UpdateLayout();

    CListUI* list = m_frame->GetList();
    const RECT view = list->GetList()->GetPos();
    const long visible = view.bottom - view.top;
    EXPECT_EQ(m_frame->GetRowCount(), 2001);
    EXPECT_GT(m_frame->GetBuiltMemberRows(), 0);
    EXPECT_LT(m_frame->GetBuiltMemberRows(), 30);
    EXPECT_EQ(list->GetScrollRange().cy + visible, 2001L * 56);
    EXPECT_EQ(list->GetItemAt(0)->GetPos().top, view.top);

    // Presence of a person whose row is not built, and of one whose row is,
    // told together from an answer's thread: the built row shows it at
    // once, the other once scrolled to; the changes do not reorder.
    const int later = m_frame->GetMembers().At(1500).id;
    const int shownNow = m_frame->GetMembers().At(1).id;
    ASSERT_EQ(m_frame->FindRow(kContactEmployee, later), nullptr);
    ASSERT_NE(m_frame->FindRow(kContactEmployee, shownNow), nullptr);
    Zelk::PresenceRecord busy{};
    busy.userID = later;
    busy.pPresence = 2;
    busy.mPresence = 3;
    Zelk::UserPresenceManager::GetInstance()->SetPresenceRecord(later, busy);
    Zelk::PresenceRecord away = busy;
    away.userID = shownNow;
    away.pPresence = 1;
    Zelk::UserPresenceManager::GetInstance()->SetPresenceRecord(shownNow, away);
    std::thread([&] {
        Zelk::UserPresenceManager::GetInstance()->GetSignals().TellPresenceChanged({later, shownNow});
    }).join();
    Pump();
    EXPECT_EQ(m_frame->GetMembers().Find(later)->status, 2);
    EXPECT_EQ(m_frame->GetMembers().At(1).id, shownNow);
    auto* shownIcon = dynamic_cast<CStatusIconUI*>(
        m_frame->GetPaintManager().FindSubControlByName(m_frame->FindRow(kContactEmployee, shownNow), L"status_icon"));
    ASSERT_NE(shownIcon, nullptr);
    EXPECT_EQ(shownIcon->GetStatus(), 1);
    list->SetScrollPos(SIZE{0, 1500L * 56});
    m_frame->GetPaintManager().UpdateLayout();
    auto* row = dynamic_cast<CContainerUI*>(m_frame->FindRow(kContactEmployee, later));
    ASSERT_NE(row, nullptr);
    EXPECT_EQ(row->GetPos().top, view.top);
    auto* icon = dynamic_cast<CStatusIconUI*>(row->FindSubControl(L"status_icon"));
    ASSERT_NE(icon, nullptr);
    EXPECT_EQ(icon->GetStatus(), 2);
    EXPECT_EQ(list->GetScrollRange().cy + visible, 2001L * 56);
    EXPECT_LT(m_frame->GetBuiltMemberRows(), 60);
    Snapshot("ContactList-large-department.png");

    // The last rows and the sub-department after them.
    list->EndDown();
    m_frame->GetPaintManager().UpdateLayout();
    CControlUI* department = m_frame->FindRow(kContactDepartment, 121);
    ASSERT_NE(department, nullptr);
    EXPECT_EQ(department->GetPos().bottom, view.bottom);
    CControlUI* last = m_frame->FindRow(kContactEmployee, m_frame->GetMembers().At(1999).id);
    ASSERT_NE(last, nullptr);
    EXPECT_EQ(last->GetPos().bottom, department->GetPos().top);
    // A person far from the view gets his row at his place on demand.
    CContainerUI* jumped = m_frame->BuildMemberRow(m_frame->GetMembers().At(700).id);
    ASSERT_NE(jumped, nullptr);
    list->SetScrollPos(SIZE{0, 700L * 56});
    m_frame->GetPaintManager().UpdateLayout();
    EXPECT_EQ(jumped->GetPos().top, view.top);
}

// Rows pushed out of view go (their room stays): a walk through a large
// department keeps as many rows as the view shows, except the selected row,
// which the menu's commands read.
TEST_F(ContactListPaneTest, RowsThatLeaveTheViewAreNotKeptExceptTheSelectedOne)
{
    ASSERT_NO_FATAL_FAILURE(OpenLargeStoredDepartment());
    m_frame->GetPaintManager().UpdateLayout();
    CListUI* list = m_frame->GetList();
    const int inView = m_frame->GetBuiltMemberRows();
    ASSERT_GT(inView, 0);
    const int selectedId = m_frame->GetMembers().At(0).id;
    ASSERT_TRUE(list->SelectItem(0));

    for (long place : {300L, 600L, 900L, 1200L, 1500L}) {
        list->SetScrollPos(SIZE{0, place * 56});
        m_frame->GetPaintManager().UpdateLayout();
        EXPECT_LE(m_frame->GetBuiltMemberRows(), inView + 3) << place;
        ASSERT_NE(m_frame->FindRow(kContactEmployee, m_frame->GetMembers().At(place).id), nullptr) << place;
        EXPECT_EQ(m_frame->FindRow(kContactEmployee, m_frame->GetMembers().At(place - 299).id), nullptr) << place;
    }
    CControlUI* selected = m_frame->FindRow(kContactEmployee, selectedId);
    ASSERT_NE(selected, nullptr);
    ASSERT_GE(list->GetCurSel(), 0);
    EXPECT_EQ(list->GetItemAt(list->GetCurSel()), selected);
    EXPECT_EQ(list->GetScrollRange().cy + (list->GetList()->GetPos().bottom - list->GetList()->GetPos().top),
              2000L * 56);

    // Back at the top the rows are there again, at their places.
    list->SetScrollPos(SIZE{0, 0});
    m_frame->GetPaintManager().UpdateLayout();
    CControlUI* second = m_frame->FindRow(kContactEmployee, m_frame->GetMembers().At(1).id);
    ASSERT_NE(second, nullptr);
    EXPECT_EQ(second->GetPos().top, list->GetList()->GetPos().top + 56);
}

// A person chosen (a right click chooses him before his menu opens) stays
// chosen while pages of the answer name him, as he was or moved: the menu's
// command still reaches him, and his row shows what the page brought.
TEST_F(ContactListPaneTest, AChosenPersonStaysChosenWhenAPageNamesHim)
{
    Choose(kContactOrganisation);
    m_frame->OnItemClick(kContactDepartment, 11);
    Pump();
    m_frame->GetPaintManager().UpdateLayout();
    CListUI* list = m_frame->GetList();
    CControlUI* chosen = m_frame->FindRow(kContactEmployee, 1002);
    ASSERT_NE(chosen, nullptr);
    ASSERT_TRUE(list->SelectItem(list->GetItemIndex(chosen), false, false));
    TakeSent();

    struct Case {
        const char* what;
        Zelk::DepartmentMember named;
        std::vector<std::string> rows;
        const wchar_t* shown;
    };
    const Case cases[] = {
        {"as he was", Membership(11, 1002, "李娜", 2),
         {"enployee_item_5_1001", "enployee_item_5_1002", "enployee_item_5_1003"}, L"李娜"},
        {"renamed and heavier than the others", Membership(11, 1002, "李娜娜", 9),
         {"enployee_item_5_1002", "enployee_item_5_1001", "enployee_item_5_1003"}, L"李娜娜"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        ASSERT_NO_FATAL_FAILURE(StoreAnnounced({{c.named}}));
        m_frame->OnSignalDepartmentMember("1_11", 11, {c.named});
        Pump();
        m_frame->GetPaintManager().UpdateLayout();
        EXPECT_EQ(Rows(), c.rows);
        ASSERT_GE(list->GetCurSel(), 0);
        auto* row = dynamic_cast<CContainerUI*>(list->GetItemAt(list->GetCurSel()));
        ASSERT_NE(row, nullptr);
        EXPECT_EQ(row->GetName(), Member(1002));
        EXPECT_EQ(row->FindSubControl(L"lab_name")->GetText(), c.shown);
        TakeSent();
        win::SendMessage(m_frame->GetHWND(), 1145, RegisterWindowMessage(L"contactlistemployeemenu_onchat"), 0);
        Pump();
        EXPECT_EQ(TakeSent(), std::vector<std::string>{"open 0 1002"});
    }
}

// Rows that left the list show other persons later (scrolled to, the
// department opened again): each row shows its own person's name,
// signature, picture and state, and is found by his id.
TEST_F(ContactListPaneTest, RowsShownAgainShowTheirOwnPerson)
{
    ASSERT_NO_FATAL_FAILURE(OpenLargeStoredDepartment());
    // Signatures of their own; some of them online, some busy.
    Zelk::UserSummarySeq persons;
    for (int i = 0; i < 2000; ++i) {
        Zelk::UserSummary s{};
        s.pid = 40000 + i;
        s.name = "成员" + N(s.pid);
        s.signature = i % 3 == 0 ? "" : "签名" + N(s.pid);
        s.department_id = 12;
        persons.push_back(s);
    }
    ASSERT_TRUE(m_store.SavePersonList(persons, Zelk::UserDetailInfoSeq()));
    for (int id = 41000; id < 41300; id += 11) {
        Zelk::PresenceRecord record{};
        record.userID = id;
        record.pPresence = id % 2 == 0 ? 2 : 0;
        record.mPresence = 3;
        Zelk::UserPresenceManager::GetInstance()->SetPresenceRecord(id, record);
    }
    CListUI* list = m_frame->GetList();
    auto expectRowsShowTheirPersons = [&](const std::string& where) {
        int checked = 0;
        for (int i = 0; i < list->GetCount(); ++i) {
            auto* row = dynamic_cast<CContactListItemUI*>(list->GetItemAt(i));
            ASSERT_NE(row, nullptr) << where;
            const int id = ParseItemNumber(row->GetName());
            const Zelk::MemberEntry* person = m_frame->GetMembers().Find(id);
            ASSERT_NE(person, nullptr) << where << " " << id;
            EXPECT_EQ(m_frame->FindRow(kContactEmployee, id), row) << where;
            ASSERT_NE(row->GetItemTag(), nullptr) << where;
            EXPECT_EQ(row->GetItemTag()->id, id) << where;
            EXPECT_EQ(Utf8(row->FindSubControl(L"lab_name")->GetText()), person->name) << where;
            const size_t at = static_cast<size_t>(id - 40000);
            EXPECT_EQ(Utf8(row->FindSubControl(L"lab_autograph")->GetText()), persons[at].signature) << where;
            auto* icon = dynamic_cast<CStatusIconUI*>(row->FindSubControl(L"status_icon"));
            ASSERT_NE(icon, nullptr);
            EXPECT_EQ(icon->GetStatus(), person->status) << where << " " << id;
            EXPECT_EQ(icon->GetIconFile(), Zelk::GetPersonSessionIcons({id}).front()) << where;
            ++checked;
        }
        EXPECT_GT(checked, 5) << where;
    };

    // Opened again: the stored signatures and the states now known.
    m_frame->OnItemClick(kContactDepartment, 12);
    m_frame->GetPaintManager().UpdateLayout();
    ASSERT_NO_FATAL_FAILURE(expectRowsShowTheirPersons("opened again"));
    for (long place : {5L, 1000L, 1100L, 1240L, 3L, 1990L}) {
        list->SetScrollPos(SIZE{0, place * 56});
        m_frame->GetPaintManager().UpdateLayout();
        ASSERT_NO_FATAL_FAILURE(expectRowsShowTheirPersons("at " + N(place)));
    }
    m_frame->OnItemClick(kContactDepartment, 12);
    m_frame->GetPaintManager().UpdateLayout();
    ASSERT_NO_FATAL_FAILURE(expectRowsShowTheirPersons("opened once more"));
}

TEST_F(ContactListPaneTest, EmptyListsShowTheirCategorysPicture)
{
    struct Case {
        const char* name;
        int category;
        int department; // chosen node, -1 none
        int kind, argument;
        const wchar_t* picture;
        bool breadcrumb;
    };
    const Case cases[] = {
        {"an empty organisation", kContactOrganisation, 0, kContactDepartment, 0, L"department_empty.png", false},
        {"a department without members", kContactOrganisation, 12, kContactDepartment, 12, L"member_empty.png", true},
        {"no groups", kContactGroup, -1, kContactGroup, -1, L"group_empty.png", false},
        {"no discussions", kContactDiscussion, -1, kContactDiscussion, -1, L"team_empty.png", false},
        {"no frequent contacts", kContactFrequent, -1, kContactFrequent, -1, L"usedcontact_empty.png", false},
    };
    auto* empty = static_cast<CLabelUI*>(m_frame->GetPaintManager().FindControl(L"lab_contact_empty"));
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Choose(c.category);
        if (c.department > 0)
            m_frame->OnItemClick(kContactDepartment, c.department);
        Deliver(c.kind, c.argument, {});
        // A department's answer ends with its empty last page.
        if (c.department > 0) {
            m_frame->OnSignalDepartmentMember("1_12", c.department, {});
            Pump();
        }
        EXPECT_EQ(m_frame->GetPage(), CContactListFrame::kPageEmpty);
        EXPECT_NE(empty->GetBkImage().find(c.picture), std::wstring::npos) << Utf8(empty->GetBkImage());
        EXPECT_EQ(m_frame->GetBreadcrumb()->IsVisible(), c.breadcrumb);
    }
    Snapshot("ContactList-empty.png");
}

TEST_F(ContactListPaneTest, RowMenusByKind)
{
    struct Case {
        int kind, id;
        bool mayCreateGroup;
        const wchar_t* menu; // null: none
    };
    const Case cases[] = {
        {kContactGroup, 7001, false, L"main/xml/contactslist/GroupItemMenu.xml"},
        {kContactDiscussion, 7002, false, L"main/xml/contactslist/GroupItemMenu.xml"},
        {kContactDepartment, 11, false, nullptr},
        {kContactDepartment, 11, true, L"main/xml/contactslist/CreateGroupChatMenu.xml"},
        {kContactEmployee, 1001, false, nullptr},
        {kContactEmployee, 1002, false, L"main/xml/contactslist/EmployeeRCMenu.xml"},
        {kContactFrequent, 1002, false, L"main/xml/contactslist/FriendRCMenu.xml"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(N(c.kind) + " " + N(c.id) + (c.mayCreateGroup ? " with the right" : ""));
        m_mayCreateGroup = c.mayCreateGroup;
        m_frame->OnItemRightClick(c.kind, c.id);
        Pump();
        EXPECT_EQ(m_frame->GetLastMenuFile(), c.menu ? c.menu : L"");
        EXPECT_EQ(CMenuWnd::IsMenuOpen(), c.menu != nullptr);
    }
    // The previous menu goes when the next one opens.
    m_frame->OnItemRightClick(kContactFrequent, 1003);
    Pump();
    m_frame->OnItemRightClick(kContactGroup, 7001);
    Pump();
    Pump();
    int open = 0;
    for (QWidget* w : QApplication::topLevelWidgets())
        open += w->isVisible() && w->windowFlags().testFlag(Qt::Popup) ? 1 : 0;
    EXPECT_LE(open, 1);
    CloseMenu(m_frame->GetLastMenu());
}

TEST_F(ContactListPaneTest, RowClicksAndMenuCommandsReachTheServerAndTheMainWindow)
{
    // Clicks: chats for groups and discussions, the card for persons.
    m_frame->OnItemClick(kContactGroup, 7001);
    m_frame->OnItemClick(kContactDiscussion, 7002);
    m_frame->OnItemClick(kContactEmployee, 1002);
    Pump();
    EXPECT_EQ(TakeSent(), (std::vector<std::string>{"user 1002 kind 0", "card 1002", "open 1 7001", "open 2 7002"}));

    struct Case {
        std::wstring row;
        const wchar_t* item;
        std::string sent;
    };
    const Case cases[] = {
        {ContactItemName(kEmployeeItemPrefix, kContactFrequent, 1002), L"contactlistfriendmenu_onchat", "open 0 1002"},
        {ContactItemName(kEmployeeItemPrefix, kContactFrequent, 1002), L"contactlistfriendmenu_onremovefriendnode",
         "remove contact 1002 by 1001"},
        {Member(1003), L"contactlistemployeemenu_onaddcontacttree", "add contact 1003 by 1001"},
        {Member(1003), L"contactlistemployeemenu_onchat", "open 0 1003"},
        {ContactItemName(kGroupItemPrefix, kContactGroup, 7001), L"contact_team_group_data", "info 1 7001"},
        {ContactItemName(kTeamItemPrefix, kContactDiscussion, 7002), L"contact_team_group_onchat", "open 2 7002"},
        {ContactItemName(kTeamItemPrefix, kContactDiscussion, 7002), L"contact_team_group_data", "info 2 7002"},
    };
    CListUI* list = m_frame->GetList();
    for (const Case& c : cases) {
        SCOPED_TRACE(Utf8(c.row) + " " + Utf8(c.item));
        list->RemoveAll();
        CContactListItemUI* row = Common::CreateListItem();
        row->SetName(c.row);
        list->Add(row);
        list->SelectItem(0, false, false);
        win::SendMessage(m_frame->GetHWND(), 1145, RegisterWindowMessage(c.item), 0);
        Pump();
        EXPECT_EQ(TakeSent(), std::vector<std::string>{c.sent});
    }
    // Without a chosen row a command does nothing.
    list->RemoveAll();
    win::SendMessage(m_frame->GetHWND(), 1145, RegisterWindowMessage(L"contactlistfriendmenu_onchat"), 0);
    Pump();
    EXPECT_TRUE(TakeSent().empty());
}

TEST_F(ContactListPaneTest, FrequentContactAnswersChangeTheListOnlyWhenTheServerAgreed)
{
    std::vector<std::wstring> boxes;
    SetMessageBoxShownHook([&boxes](CWinMessageBox& box) {
        boxes.push_back(box.GetMessageText());
        box.Close(1);
    });
    Choose(kContactFrequent);
    Deliver(kContactFrequent, -1, {ContactItemName(kEmployeeItemPrefix, kContactFrequent, 1002)});
    Zelk::AddContactRequest add;
    add.userIds = {1003};
    m_manager->OnSignalAddContact(add, false);
    Pump();
    EXPECT_EQ(boxes, std::vector<std::wstring>{L"添加常用联系人失败"});
    EXPECT_EQ(Rows(), std::vector<std::string>{"enployee_item_6_1002"});

    m_manager->OnSignalAddContact(add, true);
    Pump();
    EXPECT_EQ(Rows(), (std::vector<std::string>{"enployee_item_6_1002", "enployee_item_6_1003"}));

    Zelk::DelContactRequest remove;
    remove.userIds = {1002, 1003};
    m_manager->OnSignalDelContact(remove, false);
    Pump();
    EXPECT_EQ(boxes.back(), L"移除常用联系人失败");
    EXPECT_EQ(Rows().size(), 2u);
    m_manager->OnSignalDelContact(remove, true);
    Pump();
    EXPECT_TRUE(Rows().empty());
    EXPECT_EQ(m_frame->GetPage(), CContactListFrame::kPageEmpty);
}

// A group made from a department: the request names the user and the
// department; the server's refusal of it is told, other windows' are not.
TEST_F(ContactListPaneTest, AGroupFromADepartmentIsAskedForAndItsRefusalTold)
{
    std::vector<std::wstring> boxes;
    SetMessageBoxShownHook([&boxes](CWinMessageBox& box) {
        boxes.push_back(box.GetMessageText());
        box.Close(1);
    });
    m_frame->OnSignalCreateGroup(0, "323", nullptr);
    Pump();
    EXPECT_TRUE(boxes.empty());
    m_frame->OnSignalCreateGroup(0, "323", m_frame->GetHWND());
    Pump();
    EXPECT_EQ(boxes, std::vector<std::wstring>{L"创建群组失败!"});
    m_frame->OnSignalCreateGroup(6001, "", m_frame->GetHWND());
    Pump();
    EXPECT_EQ(boxes.size(), 1u);
}

// A frequent contact not stored yet gets no blank row: he is asked for, and
// his row comes with the answer.
TEST_F(ContactListPaneTest, AFrequentContactNotStoredYetComesWithTheAnswer)
{
    Choose(kContactFrequent);
    Zelk::Contact stranger{};
    stranger.contact_id = 1004;
    ASSERT_TRUE(m_store.SaveContactList({stranger}));
    TakeSent();
    m_frame->OnFrequentContactsChanged({stranger});
    EXPECT_TRUE(Rows().empty());
    EXPECT_EQ(TakeSent(), std::vector<std::string>{"user 1004 kind 2"});
    // An answer that stored nothing asks no more.
    m_frame->OnSignalUserInfo(new Zelk::RosterCookie(1004, Zelk::kRosterCookieTreeMenu));
    Pump();
    EXPECT_TRUE(Rows().empty());
    EXPECT_TRUE(TakeSent().empty());

    Zelk::UserSummary person{};
    person.pid = 1004;
    person.name = "陈晨";
    person.department_id = 12;
    ASSERT_TRUE(m_store.SavePersonList({person}, Zelk::UserDetailInfoSeq()));
    m_frame->OnSignalUserInfo(new Zelk::RosterCookie(1004, Zelk::kRosterCookieTreeMenu));
    Pump();
    EXPECT_EQ(Rows(), std::vector<std::string>{"enployee_item_6_1004"});
    EXPECT_EQ(m_frame->GetPage(), CContactListFrame::kPageList);
}

// Frequent rows that reach the list without the worker, from the contact list
// that came after the worker's build, a person stored later or an accepted
// add, ask for the states not cached: nobody else asks for them, and an
// online colleague would stay grey. A cached state is not asked again, but
// it may have come with a push that nothing refreshes: it is kept refreshed
// from now on, or a colleague gone with a restart of the server would stay
// online.
TEST_F(ContactListPaneTest, FrequentRowsFromOutsideTheWorkerAskForTheStatesNotCached)
{
    // People nobody else here knows: the presence cache outlives the test.
    Zelk::UserSummarySeq persons;
    for (int id : {1201, 1202, 1203}) {
        Zelk::UserSummary person{};
        person.pid = id;
        person.name = "同事" + N(id);
        person.department_id = 12;
        persons.push_back(person);
    }
    ASSERT_TRUE(m_store.SavePersonList(persons, Zelk::UserDetailInfoSeq()));
    Zelk::PresenceRecord cached{};
    cached.userID = 1201;
    cached.pPresence = 0;
    cached.mPresence = 3;
    Zelk::UserPresenceManager::GetInstance()->SetPresenceRecord(1201, cached);
    Choose(kContactFrequent);
    Zelk::ContactSeq contacts;
    for (int id : {1201, 1202}) {
        Zelk::Contact contact{};
        contact.contact_id = id;
        contacts.push_back(contact);
    }
    TakeSent();
    m_frame->OnFrequentContactsChanged(contacts);
    EXPECT_EQ(Rows(), (std::vector<std::string>{"enployee_item_6_1201", "enployee_item_6_1202"}));
    EXPECT_EQ(TakeSent(), (std::vector<std::string>{"states 1202", "keep 1201"}));
    // Rows already shown ask nothing again.
    m_frame->OnFrequentContactsChanged(contacts);
    EXPECT_TRUE(TakeSent().empty());

    Zelk::AddContactRequest add;
    add.userIds = {1203};
    m_manager->OnSignalAddContact(add, true);
    Pump();
    EXPECT_EQ(Rows().back(), "enployee_item_6_1203");
    EXPECT_EQ(TakeSent(), std::vector<std::string>{"states 1203"});
}

// The real worker over the store: the own department with its path, drawn.
TEST_F(ContactListPaneTest, TheOwnDepartmentShowsItsPathAndItsMembers)
{
    ContactListManagerServices services = TestServices();
    services.frame = ContactListFrameServices::Client();
    services.frame.runUserCard = [](HWND, int) {};
    Make(services);
    m_manager->OnSignalSelfDepartment(11);
    Choose(kContactDepartment);
    zelktest::WaitUntil([&] { return Rows().size() >= 3; }, 30000);
    EXPECT_EQ(Rows().size(), 3u);
    EXPECT_TRUE(m_frame->IsBreadcrumbNodeSelected(kContactDepartment, 11));
    EXPECT_FALSE(m_frame->IsBreadcrumbNodeSelected(kContactDepartment, 1));
    auto* first = static_cast<CContainerUI*>(m_frame->GetBreadcrumb()->GetItemAt(0));
    ASSERT_EQ(first->GetCount(), 2);
    EXPECT_EQ(first->GetItemAt(0)->GetText(), L"总部");
    EXPECT_EQ(first->GetItemAt(1)->GetText(), L" >  研发中心");
    Snapshot("ContactList-own-department.png");

    // Chosen again after another category, it shows its members again, in
    // the rows kept from its first showing.
    Choose(kContactOrganisation);
    Pump();
    Choose(kContactDepartment);
    zelktest::WaitUntil([&] { return Rows().size() >= 3; }, 30000);
    EXPECT_EQ(Rows().size(), 3u);
    for (int id : {1001, 1002, 1003}) {
        CControlUI* row = m_frame->FindRow(kContactEmployee, id);
        ASSERT_NE(row, nullptr) << id;
        EXPECT_TRUE(row->IsVisible()) << id;
    }
}

} // namespace

// The worker reads presence when it builds the rows and asks the server for
// what it does not know; the answer may be applied before the rows reach the
// list, where it finds nothing to change. The rows then read it themselves:
// after a sign-in an online colleague is not left grey.
TEST_F(ContactListPaneTest, PresenceThatArrivedBeforeItsRowsIsShownByThem)
{
    // People nobody else here knows: the presence cache outlives the test.
    Choose(kContactFrequent);
    for (int id : {1102, 1103}) {
        Zelk::PresenceRecord record{};
        record.userID = id;
        record.pPresence = id == 1102 ? 0 : 2;
        record.mPresence = 3;
        Zelk::UserPresenceManager::GetInstance()->SetPresenceRecord(id, record);
        m_frame->OnSignalPresencesChanged({id});
    }
    Pump();
    Deliver(kContactFrequent, 0, {ContactItemName(kEmployeeItemPrefix, kContactFrequent, 1102),
                                  ContactItemName(kEmployeeItemPrefix, kContactFrequent, 1103)});
    ASSERT_EQ(Rows().size(), 2u);
    const struct {
        int row;
        int status;
    } shown[] = {{0, 0}, {1, 2}};
    for (const auto& s : shown) {
        auto* row = dynamic_cast<CContainerUI*>(m_frame->GetList()->GetItemAt(s.row));
        auto* icon = row ? dynamic_cast<CStatusIconUI*>(m_frame->GetPaintManager().FindSubControlByName(row, L"status_icon"))
                         : nullptr;
        ASSERT_NE(icon, nullptr);
        EXPECT_EQ(icon->GetStatus(), s.status) << s.row;
    }
}
