// The roster worker over a real roster store (its build and sort tables) and
// the roster picker on its skin: breadcrumbs, pages, ticks, the search list
// beside the roster and the rows a server page removes. Draws the picker into
// build/bin/screenshots.
#include "group/RosterLogic.h"
#include "group/RosterWndUI.h"

#include "ZelkRosterDB.h"
#include "ZelkUIRoster.h"
#include "common/StringHelper.h"
#include "login/LoginCookie.h"

#include <EventWait.h>

#include <duilib/UIlib.h>

#include <QApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QImageReader>
#include <QTemporaryDir>
#include <QWidget>

#include <gtest/gtest.h>

#include <algorithm>

using zelktest::Pump;
using zelktest::WaitUntil;

using namespace DuiLib;

namespace {

const int kOwnId = 500;

RosterSortKey Person(int sortId, int presence, const wchar_t* initials)
{
    return RosterSortKey{sortId, presence, 2, initials};
}
RosterSortKey Depart(int sortId) { return RosterSortKey{sortId, 0, 1, L""}; }

TEST(RosterOrderTest, DepartmentsFirstThenPersonsByTheConfiguredOrder)
{
    const struct {
        int order;
        RosterSortKey l, r;
        bool before;
    } cases[] = {
        {1, Depart(0), Person(0, 0, L"a"), true},
        {1, Person(9, 3, L"z"), Depart(0), false},
        {3, Depart(5), Depart(2), true},                      // departments: larger sort id first
        {3, Depart(2), Depart(5), false},
        {1, Person(0, 0, L"z"), Person(9, 3, L"a"), true},    // present before offline first
        {1, Person(2, 0, L"z"), Person(1, 0, L"a"), true},    // then the heavier
        {1, Person(1, 0, L"ls"), Person(1, 0, L"zs"), true},  // then initials
        {1, Person(1, 0, L"ls"), Person(1, 0, L"ls"), false}, // equal: neither first
        {2, Person(2, 3, L"z"), Person(1, 0, L"a"), true},    // weight first
        {2, Person(1, 0, L"z"), Person(1, 3, L"a"), true},
        {3, Person(1, 3, L"a"), Person(1, 0, L"b"), true},    // no presence: initials decide
        {4, Person(1, 0, L"z"), Person(9, 3, L"a"), true},    // no weight
        {4, Person(1, 3, L"a"), Person(9, 3, L"b"), true},
        {5, Person(1, 3, L"a"), Person(9, 0, L"b"), true},    // initials only
        {5, Person(9, 0, L"b"), Person(1, 3, L"a"), false},
        {7, Person(1, 3, L"b"), Person(9, 0, L"a"), false},   // no order
        {7, Person(9, 0, L"a"), Person(1, 3, L"b"), false},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(CompareListItems(c.l, c.r, c.order), c.before) << "order " << c.order;
        // The page's sort callback keeps that order: l never goes after r.
        if (c.before) {
            EXPECT_EQ(CompareRowKeys(c.l, c.r, c.order), 0) << "order " << c.order;
            EXPECT_EQ(CompareRowKeys(c.r, c.l, c.order), 1) << "order " << c.order;
        }
    }
}

TEST(RosterBreadcrumbTest, WidthsAndWrapping)
{
    EXPECT_EQ(BreadcrumbWidth(L"研发中心"), 60);
    EXPECT_EQ(BreadcrumbWidth(L"ABCD"), 40);
    EXPECT_EQ(BreadcrumbWidth(L"A组"), 31);
    EXPECT_FALSE(BreadcrumbWraps(200, 60, 300));
    EXPECT_TRUE(BreadcrumbWraps(230, 60, 300)); // reaches width - 10
    EXPECT_TRUE(BreadcrumbWraps(231, 60, 300));
}

class RosterTestBase : public ::testing::Test {
protected:
    RosterTestBase()
    {
        EXPECT_TRUE(m_store.OpenDB((m_dir.path().toStdString() + "/roster.db").c_str()));
        m_roster = new RecordingRoster(&m_store, nullptr);
        Zelk::ZelkRoster::SetInstanceForTesting(m_roster);
        m_context = new Zelk::LoginUnities(nullptr, nullptr, Zelk::PasswordCipherSettings::Defaults());
        m_context->SetUserId(kOwnId);
        Zelk::LoginUnities::SetInstanceForTesting(m_context);
        // 1 the top (visible) > 2 research > 3 web; 4 an alias of 3; 6 closed.
        Department(1, 0, "总部", 0);
        Department(2, 1, "研发中心", 2);
        Department(3, 2, "前端小组", 1);
        Department(4, 1, "项目组", 5, 2, 3);
        Department(6, 1, "旧部门", 0, 0, 0, 1);
        EXPECT_TRUE(m_roster->SaveVisibleDepartmentList({1}));
        Member(3, kOwnId, "我自己", 0);
        Member(3, 501, "张三", 10);
        Member(3, 502, "李四", 0);
        Member(3, 503, "王五", 0, 1);
    }
    ~RosterTestBase() override
    {
        Zelk::LoginUnities::SetInstanceForTesting(nullptr);
        Zelk::ZelkRoster::SetInstanceForTesting(nullptr);
    }

    class RecordingRoster : public Zelk::ZelkRoster {
    public:
        using ZelkRoster::ZelkRoster;
        int ReqDepartmentMember(const std::string& tag, int did, int start, int count) override
        {
            memberRequests.push_back({did, start, count});
            (void)tag;
            return 0;
        }
        bool ReqOneUserInfo(int, const Ice::LocalObjectPtr&) override { return true; }
        struct Request {
            int did, start, count;
        };
        std::vector<Request> memberRequests;
    };

    void Department(int did, int parent, const char* name, int sort, int type = 0, int realId = 0, int state = 0)
    {
        Zelk::DepartmentSummary d{};
        d.did = did;
        d.parent_id = parent;
        d.name = name;
        d.sort_id = sort;
        d.type = type;
        d.real_id = realId;
        d.state = state;
        d.s_user_num = 3;
        ASSERT_TRUE(m_roster->SaveDepartmentSummaryList({d}));
    }
    void Member(int did, int id, const char* name, int sort, int state = 0)
    {
        Zelk::DepartmentMember m{};
        m.did = did;
        m.member_id = id;
        m.name = name;
        m.sort_id = sort;
        m.state = state;
        ASSERT_TRUE(m_roster->SaveDepartmentMemberList({m}));
        ASSERT_TRUE(m_roster->SavePersonBriefList({m}));
    }

    QTemporaryDir m_dir;
    Quarn::ZelkRosterDB m_store;
    IceUtil::Handle<RecordingRoster> m_roster;
    Zelk::LoginUnitiesPtr m_context;
};

std::vector<int> Ids(const RosterItems& items)
{
    std::vector<int> ids;
    for (const auto& item : items)
        ids.push_back(item.id);
    return ids;
}

TEST_F(RosterTestBase, BuildsListDepartmentsThenSortedPersons)
{
    CRosterLogic logic;
    CDuiString title;
    RosterItems items;
    // The root lists the visible departments; the own top is among them once.
    const int root = 0;
    ASSERT_TRUE(logic.BuildDepartmentList(&root, &title, &items));
    EXPECT_EQ(title, L"组织架构");
    EXPECT_EQ(Ids(items), std::vector<int>{1});

    // Sub-departments by sort id descending, then persons; closed ones are disabled.
    const int top = 1;
    items.clear();
    ASSERT_TRUE(logic.BuildDepartmentList(&top, &title, &items));
    EXPECT_EQ(title, L"总部");
    EXPECT_EQ(Ids(items), (std::vector<int>{4, 2, 6}));
    EXPECT_FALSE(items[2].enabled);
    EXPECT_EQ(items[0].kindTag, L"IsDepart");

    // An alias is built through its real department; persons in order 1.
    const int alias = 4;
    items.clear();
    ASSERT_TRUE(logic.BuildDepartmentList(&alias, &title, &items));
    EXPECT_EQ(title, L"前端小组");
    // The heavier one first, then by initials (ls, ww, wzj).
    EXPECT_EQ(Ids(items), (std::vector<int>{501, 502, 503, kOwnId}));
    EXPECT_FALSE(items[2].enabled);
    EXPECT_EQ(items[0].kindTag, L"IsPerson");
    EXPECT_EQ(items[0].sortKey.initials, L"zs");

    const int unknown = 99;
    EXPECT_FALSE(logic.BuildDepartmentList(&unknown, &title, &items));
}

TEST_F(RosterTestBase, TheOwnTopIsAddedToTheRootWhenItIsNotVisibleThere)
{
    EXPECT_TRUE(m_roster->SaveVisibleDepartmentList({2}));
    CRosterLogic logic;
    std::vector<int32_t> path;
    ASSERT_TRUE(logic.GetDepartmentPath(0, &path));
    EXPECT_EQ(path, (std::vector<int32_t>{3, 2}));
    ASSERT_TRUE(m_roster->SaveVisibleDepartmentList({6}));
    CDuiString title;
    RosterItems items;
    const int root = 0;
    // No department above his own is visible: his own is his top, added once.
    ASSERT_TRUE(logic.BuildDepartmentList(&root, &title, &items));
    EXPECT_EQ(Ids(items), (std::vector<int>{3, 6}));
    EXPECT_TRUE(m_roster->SaveVisibleDepartmentList({6, 2}));
    items.clear();
    ASSERT_TRUE(logic.BuildDepartmentList(&root, &title, &items));
    EXPECT_EQ(Ids(items), (std::vector<int>{2, 6}));
}

TEST_F(RosterTestBase, QueuedDepartmentsAreAnsweredOnTheUserInterfaceThreadAndUnknownOnesDropped)
{
    struct Listener : sigslot::has_slots<sigslot::multi_threaded_local> {
        void On(int deptId, std::wstring, RosterItems items, uint32_t)
        {
            EXPECT_TRUE(win::IsUiThread());
            answered.push_back({deptId, items.size()});
        }
        std::vector<std::pair<int, size_t>> answered;
    } listener;
    {
        CRosterLogic logic;
        ASSERT_TRUE(logic.IsWorkerRunning());
        logic.SignalDepartmentList.connect(&listener, &Listener::On);
        for (int did : {99, 3, 1})
            logic.QueueDepartmentList(&did, 0);
        ASSERT_TRUE(WaitUntil([&] { return listener.answered.size() >= 2; }, 20000));
        Pump();
    }
    EXPECT_EQ(listener.answered, (std::vector<std::pair<int, size_t>>{{3, 4}, {1, 3}}));
}

// ---- the picker ------------------------------------------------------------------------------------

struct Selections : IRosterWndUIResponse {
    void OnSelectionChanged(const RosterSelection* selection, const bool* selected) override
    {
        reported.push_back({selection->id, *selected});
    }
    std::vector<std::pair<int, bool>> reported;
};

class RosterPickerTest : public RosterTestBase {
protected:
    void Open(bool singleChoice)
    {
        m_picker = std::make_unique<CRosterWndUI>(&m_logic, &m_selections, 3, true, true, singleChoice, false, false);
        ASSERT_TRUE(m_picker->Create(nullptr, L"CreateGroupSelRoster", WS_VISIBLE, 0));
        m_picker->GetWidget()->resize(300, 420);
        m_picker->ShowWindow(true);
        // The window loads its start department from its own first-load
        // timer. Loaded here as well, a timer that fires after the case has
        // moved on would add a second row of crumbs.
        ASSERT_TRUE(WaitUntil([&] {
            CListUI* page = m_picker->GetDepartmentPage(3);
            return page && page->GetCount() == 3;
        }, 20000));
    }
    ~RosterPickerTest() override
    {
        if (m_picker)
            m_picker->Close();
        Pump();
    }
    COptionUI* Tick(int id)
    {
        CControlUI* row = m_picker->GetPaintManager().FindSubControlByName(m_picker->GetDepartmentPage(3),
                                                                            L"2_" + std::to_wstring(id));
        return row ? static_cast<COptionUI*>(m_picker->GetPaintManager().FindSubControlByName(row, L"opt_personsel"))
                   : nullptr;
    }
    // A click as the control takes it: a grouped tick stays selected.
    void ClickOption(COptionUI* option)
    {
        option->Activate();
        Pump();
    }

    CRosterLogic m_logic;
    Selections m_selections;
    std::unique_ptr<CRosterWndUI> m_picker;
};

TEST_F(RosterPickerTest, TheStartDepartmentOpensWithItsPathAndAsksForItsMembers)
{
    Open(false);
    // Crumbs: the root, the visible top and the path down to the start.
    CVerticalLayoutUI* bar = m_picker->GetBreadcrumbBar();
    std::vector<std::wstring> crumbs;
    for (int r = 0; r < bar->GetCount(); ++r) {
        auto* row = static_cast<CContainerUI*>(bar->GetItemAt(r));
        for (int i = 0; i < row->GetCount(); ++i)
            crumbs.push_back(row->GetItemAt(i)->GetName());
    }
    EXPECT_EQ(crumbs, (std::vector<std::wstring>{L"0", L"1", L"2", L"3"}));
    EXPECT_EQ(bar->GetFixedHeight(), 24 * bar->GetCount());
    ASSERT_FALSE(m_roster->memberRequests.empty());
    EXPECT_EQ(m_roster->memberRequests.back().did, 3);
    EXPECT_EQ(m_roster->memberRequests.back().count, 200);
    // The disabled member has no row; the others stand as the worker sorted them.
    EXPECT_EQ(Tick(503), nullptr);
    CListUI* page = m_picker->GetDepartmentPage(3);
    auto rows = [page] {
        std::vector<std::wstring> names;
        for (int i = 0; i < page->GetCount(); ++i)
            names.push_back(page->GetItemAt(i)->GetName());
        return names;
    };
    EXPECT_EQ(rows(), (std::vector<std::wstring>{L"2_501", L"2_502", L"2_500"}));
    // Going offline re-sorts the page shown by the same order.
    m_picker->OnPresenceStates({{501, EM_PC_OFFLINE}});
    ASSERT_TRUE(WaitUntil([&] { return rows().back() == L"2_501"; }, 20000));
    EXPECT_EQ(rows(), (std::vector<std::wstring>{L"2_502", L"2_500", L"2_501"}));

    QDir().mkpath("screenshots");
    EXPECT_TRUE(m_picker->GetWidget()->grab().save("screenshots/RosterPicker.png"));

    // An earlier crumb drops the later ones but keeps their pages.
    auto* top = m_picker->FindControl<COptionUI>(L"1");
    ASSERT_NE(top, nullptr);
    m_picker->OnBreadcrumbSelected(top);
    EXPECT_EQ(m_picker->FindControl(L"3"), nullptr);
    EXPECT_NE(m_picker->GetDepartmentPage(3), nullptr);
}

TEST_F(RosterPickerTest, TheOrganisationPageShowsTheDepartmentsOnceTheVisibilityArrives)
{
    // Opened before the sign-in's visibility is stored: the crumbs go from
    // the root straight to the own department, and the organisation page has
    // only the own department.
    ASSERT_TRUE(m_roster->SaveVisibleDepartmentList({}));
    Open(false);
    EXPECT_EQ(m_picker->CrumbIds(), (std::vector<int>{0, 3}));
    auto* root = m_picker->FindControl<COptionUI>(L"0");
    ASSERT_NE(root, nullptr);
    m_picker->OnBreadcrumbSelected(root);
    auto rows = [this] {
        std::vector<std::wstring> names;
        CListUI* page = m_picker->GetDepartmentPage(0);
        for (int i = 0; page && i < page->GetCount(); ++i)
            names.push_back(page->GetItemAt(i)->GetName());
        return names;
    };
    ASSERT_TRUE(WaitUntil([&] { return !rows().empty(); }, 20000));
    EXPECT_EQ(rows(), std::vector<std::wstring>{L"1_3"});

    // The user walks into the own department again and below it.
    Department(5, 3, "设计小组", 0);
    for (const auto& walk : {std::make_pair(3, L"前端小组"), std::make_pair(5, L"设计小组")}) {
        m_picker->OpenDepartmentPage(walk.first, walk.second, RosterItems());
        auto* crumb = m_picker->FindControl<COptionUI>(std::to_wstring(walk.first));
        ASSERT_NE(crumb, nullptr);
        crumb->Selected(true, false);
        m_picker->OnBreadcrumbSelected(crumb);
    }
    Pump();
    EXPECT_EQ(m_picker->CrumbIds(), (std::vector<int>{0, 3, 5}));

    // The visibility arrives: the organisation page lists the visible top,
    // the crumbs between the root and the own department follow it, and the
    // walk below the own department and its chosen crumb stay.
    ASSERT_TRUE(m_roster->SaveVisibleDepartmentList({1}));
    m_roster->SignalDepartmentIds({1});
    ASSERT_TRUE(WaitUntil([&] { return rows() == std::vector<std::wstring>{L"1_1"}; }, 20000)) << rows().size();
    EXPECT_EQ(m_picker->GetDepartmentPage(0)->GetCount(), 1);
    EXPECT_EQ(m_picker->CrumbIds(), (std::vector<int>{0, 1, 2, 3, 5}));
    auto* chosen = m_picker->FindControl<COptionUI>(L"5");
    ASSERT_NE(chosen, nullptr);
    EXPECT_TRUE(chosen->IsSelected());
    CVerticalLayoutUI* bar = m_picker->GetBreadcrumbBar();
    EXPECT_EQ(bar->GetFixedHeight(), 24 * bar->GetCount());

    // A crumb the visibility brought opens its department.
    auto* research = m_picker->FindControl<COptionUI>(L"2");
    ASSERT_NE(research, nullptr);
    m_picker->OnBreadcrumbSelected(research);
    ASSERT_TRUE(WaitUntil([&] {
        CListUI* page = m_picker->GetDepartmentPage(2);
        return page && page->GetCount() > 0;
    }, 20000));
    EXPECT_EQ(m_picker->CrumbIds(), (std::vector<int>{0, 1, 2}));
}

TEST_F(RosterPickerTest, TheLoadingPageAnimatesASkinPictureOfItsSize)
{
    Open(false);
    CPaintManagerUI& pm = m_picker->GetPaintManager();
    auto* gif = pm.FindSubControlByClass(m_picker->FindControl(L"vlayout_loading"), L"GifAnimUI");
    ASSERT_NE(gif, nullptr);
    TDrawInfo info;
    CRenderEngine::ParseImageString(gif->GetBkImage(), &info);
    const std::wstring path = CRenderEngine::ResolveImagePath(info.file, &pm);
    // Not the chat page's 250-pixel picture of the program folder, scaled down
    // to a blot.
    EXPECT_EQ(path.rfind(CPaintManagerUI::GetResourcePath(), 0), 0u) << QString::fromStdWString(path).toStdString();
    QImageReader reader(QString::fromStdWString(path));
    EXPECT_LE(reader.size().width(), gif->GetFixedWidth());
    EXPECT_LE(reader.size().height(), gif->GetFixedHeight());
    EXPECT_GT(reader.imageCount(), 1);
}

TEST_F(RosterPickerTest, ASecondClickOnTheSingleTickClearsIt)
{
    Open(true);
    COptionUI* tick = Tick(501);
    ASSERT_NE(tick, nullptr);
    EXPECT_EQ(tick->GetGroup(), L"IsSingleCheck");
    ClickOption(tick);
    EXPECT_TRUE(tick->IsSelected());
    ClickOption(tick);
    EXPECT_FALSE(tick->IsSelected());
    EXPECT_EQ(m_selections.reported, (std::vector<std::pair<int, bool>>{{501, true}, {501, false}}));
    // Another person's tick takes the place of the first.
    ClickOption(tick);
    ClickOption(Tick(502));
    EXPECT_FALSE(tick->IsSelected());
    EXPECT_EQ(m_selections.reported.back(), std::make_pair(502, true));
}

TEST_F(RosterPickerTest, ATickInTheSearchListTicksTheRosterRowAndIsReportedOnce)
{
    Open(false);
    if (auto* tabs = m_picker->FindControl<CTabLayoutUI>(L"tab_search_or_roster"))
        tabs->SelectItem(1);
    m_picker->FindControl(L"edt_search")->SetText(L"张");
    _tagSearchItemUI item;
    item.id = 501;
    item.type = 2;
    item.title = L"张三-前端小组";
    item.showOption = true;
    CControlUI* row = m_picker->GetSearchList()->AddResultItem(item, false);
    ASSERT_NE(row, nullptr);
    auto* option =
        static_cast<COptionUI*>(m_picker->GetPaintManager().FindSubControlByName(row, L"optsearch_personsel"));
    m_selections.reported.clear();
    ClickOption(option);
    EXPECT_TRUE(Tick(501)->IsSelected());
    EXPECT_EQ(m_selections.reported, (std::vector<std::pair<int, bool>>{{501, true}}));
    const int id = 501, kind = 2;
    EXPECT_TRUE(m_picker->IsItemSelected(&id, &kind));
}

TEST_F(RosterPickerTest, ARowAServerPageDisablesGoesWithItsPendingPictureAndSortKey)
{
    Open(false);
    const size_t keys = m_picker->SortKeyCount();
    RosterItems page(1);
    page[0].name = L"张三";
    page[0].id = 501;
    page[0].itemKind = 2;
    page[0].kindTag = L"IsPerson";
    page[0].avatar = L"some.png";
    page[0].enabled = true;
    m_picker->OnMemberPage(3, L"前端小组", page, L"");
    ASSERT_TRUE(WaitUntil([&] { return m_picker->PendingAvatarCount() > 0; }, 20000));
    page[0].enabled = false;
    m_picker->OnMemberPage(3, L"前端小组", page, L"");
    ASSERT_TRUE(WaitUntil([&] { return Tick(501) == nullptr; }, 20000));
    EXPECT_EQ(m_picker->PendingAvatarCount(), 0u);
    EXPECT_EQ(m_picker->SortKeyCount(), keys - 1);
    // The avatar timer finds nothing left to touch.
    m_picker->OnTimer(CRosterWndUI::kAvatarTimer);
}

// ---- a large department ----------------------------------------------------------------------------

// The roster worker, keeping the presence the picker asks for instead of
// asking the server.
class PresenceAskingLogic : public CRosterLogic {
public:
    void RequestPresence(const std::vector<int32_t>* ids) override
    {
        if (ids)
            asked.insert(asked.end(), ids->begin(), ids->end());
    }
    std::vector<int32_t> asked;
};

class LargeDepartmentPickerTest : public RosterTestBase {
protected:
    static constexpr int kDept = 7;
    static constexpr int kStored = 2000;
    static constexpr int kFirstId = 10000;

    LargeDepartmentPickerTest()
    {
        Department(kDept, 1, "大部门", 0);
        for (int i = 0; i < kStored; ++i)
            m_members.push_back(MemberOf(kFirstId + i));
        EXPECT_TRUE(m_roster->SaveDepartmentMemberList(m_members));
        EXPECT_TRUE(m_roster->SavePersonBriefList(m_members));
    }
    ~LargeDepartmentPickerTest() override
    {
        if (m_picker)
            m_picker->Close();
        Pump();
    }
    static Zelk::DepartmentMember MemberOf(int id)
    {
        Zelk::DepartmentMember m{};
        m.did = kDept;
        m.member_id = id;
        m.name = "成员" + std::to_string(id);
        m.sort_id = id % 7;
        return m;
    }
    void Open()
    {
        m_picker = std::make_unique<CRosterWndUI>(&m_logic, &m_selections, kDept, true, true, false, false, false);
        ASSERT_TRUE(m_picker->Create(nullptr, L"CreateGroupSelRoster", WS_VISIBLE, 0));
        m_picker->GetWidget()->resize(300, 420);
        m_picker->ShowWindow(true);
        ASSERT_TRUE(WaitUntil([&] {
            CListUI* page = m_picker->GetDepartmentPage(kDept);
            return page && page->GetCount() == kStored;
        }, 60000));
    }
    // The server's answer to the department's member request, page by page
    // as the roster helper hands it over.
    void ServerPages(const Zelk::DepartmentMemberSeq& members, size_t pageSize)
    {
        for (size_t from = 0; from < members.size(); from += pageSize) {
            const size_t to = std::min(members.size(), from + pageSize);
            m_logic.OnDepartmentMember("", kDept, Zelk::DepartmentMemberSeq(members.begin() + from,
                                                                            members.begin() + to));
            Pump(2);
        }
        Pump();
    }
    std::wstring IconOf(int id)
    {
        CControlUI* row = m_picker->GetPaintManager().FindSubControlByName(m_picker->GetDepartmentPage(kDept),
                                                                            L"2_" + std::to_wstring(id));
        CControlUI* icon = row ? m_picker->GetPaintManager().FindSubControlByName(row, L"lab_personicon") : nullptr;
        return icon ? icon->GetBkImage() : L"(no row)";
    }

    PresenceAskingLogic m_logic;
    Selections m_selections;
    std::unique_ptr<CRosterWndUI> m_picker;
    Zelk::DepartmentMemberSeq m_members;
};

// The stored department is shown at once and its presence asked for; the
// server's pages then bring the same persons again and a few new ones. Each
// person's presence is asked for once: a page asking again for every row
// shown before it asked for 13,000 users for a department of 2,000 and made
// the picker sort and look up every one of them at each answer.
TEST_F(LargeDepartmentPickerTest, EachPersonsPresenceIsAskedForOnce)
{
    Open();
    std::vector<int32_t> all;
    for (const Zelk::DepartmentMember& m : m_members)
        all.push_back(m.member_id);
    std::vector<int32_t> asked = m_logic.asked;
    std::sort(asked.begin(), asked.end());
    EXPECT_EQ(asked, all);

    Zelk::DepartmentMemberSeq answer = m_members;
    for (int i = 0; i < 150; ++i) {
        answer.push_back(MemberOf(kFirstId + kStored + i));
        all.push_back(kFirstId + kStored + i);
    }
    ServerPages(answer, 200);
    EXPECT_EQ(m_picker->GetDepartmentPage(kDept)->GetCount(), kStored + 150);
    asked = m_logic.asked;
    std::sort(asked.begin(), asked.end());
    EXPECT_EQ(asked, all);
}

// Presence answers and ticks find their rows among thousands: rows from
// the store, rows a server page added and not a row a page took away.
TEST_F(LargeDepartmentPickerTest, PresenceAndTicksReachTheirRows)
{
    Open();
    const int added = kFirstId + kStored;
    const int gone = kFirstId + 5;
    Zelk::DepartmentMemberSeq answer = {MemberOf(added), MemberOf(gone)};
    answer.back().state = 1;
    ServerPages(answer, 200);
    ASSERT_NE(IconOf(added), L"(no row)");
    EXPECT_EQ(IconOf(gone), L"(no row)");

    const int last = kFirstId + kStored - 1;
    m_picker->OnPresenceIcons({{kFirstId, L"first.png"}, {last, L"last.png"}, {added, L"added.png"},
                               {gone, L"gone.png"}});
    Pump();
    EXPECT_EQ(IconOf(kFirstId), L"first.png");
    EXPECT_EQ(IconOf(last), L"last.png");
    EXPECT_EQ(IconOf(added), L"added.png");

    const int kind = 2;
    const bool tick = true;
    for (int id : {kFirstId, last, added, gone})
        m_picker->SetItemChecked(&id, &kind, &tick);
    for (int id : {kFirstId, last, added})
        EXPECT_TRUE(m_picker->IsItemSelected(&id, &kind)) << id;
    EXPECT_FALSE(m_picker->IsItemSelected(&gone, &kind));

    // The one going offline goes to the end of the page.
    m_picker->OnPresenceStates({{kFirstId, EM_PC_OFFLINE}});
    Pump();
    CListUI* page = m_picker->GetDepartmentPage(kDept);
    EXPECT_EQ(page->GetItemAt(page->GetCount() - 1)->GetName(), L"2_" + std::to_wstring(kFirstId));
}

} // namespace
