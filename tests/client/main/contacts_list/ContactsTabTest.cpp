// The organisation tab on the main window's skin over a real roster store:
// the structure's tops, departments opened by a click with their persons
// sorted, the member requests and answers, aliases, the own department,
// presence marks applied at once or on the timer, the row toggle, and the
// tree control's widgets. Draws the tab into build/bin/screenshots.
#include "main/contacts_list/ContactslistManagerBase.h"
#include "main/contacts_list/contactslist/ExpandIconUI.h"
#include "main/contacts_list/contactslist/StatusIconUI.h"

#include "ZelkRosterDB.h"
#include "ZelkUIRoster.h"
#include "common/StringHelper.h"
#include "login/UserPresenceManager.h"
#include "main/CustomControls.h"

#include <EventWait.h>

#include <duilib/UIlib.h>

#include <QApplication>
#include <QDir>
#include <QImage>
#include <QTemporaryDir>
#include <QWidget>

#include <gtest/gtest.h>

#include <map>
#include <thread>

using zelktest::Pump;

using namespace DuiLib;
using Zelk::OrgNode;

namespace {

// The main window's skin, without the main window.
class Host : public WindowImplBase {
public:
    LPCTSTR GetWindowClassName() const override { return L"ContactsTabTestHost"; }
    std::wstring GetSkinFile() override { return L"main/xml/MainFrame.xml"; }
    CControlUI* CreateControl(LPCTSTR pstrClass) override
    {
        const std::wstring tag(pstrClass);
        if (tag == L"StatusIcon")
            return new CStatusIconUI;
        if (tag == L"TabLayoutEx")
            return new CTabLayoutExUI;
        if (tag == L"OptionNum")
            return new COptionNumUI;
        return new CContainerUI;
    }
};

struct Presence {
    int pc, other;
};

class ContactsTabTest : public ::testing::Test {
protected:
    ContactsTabTest()
    {
        EXPECT_TRUE(m_store.OpenDB((m_dir.path().toStdString() + "/roster.db").c_str()));
        m_roster = new Zelk::ZelkRoster(&m_store, nullptr);
        Zelk::ZelkRoster::SetInstanceForTesting(m_roster);
        m_host.Create(nullptr, L"通讯录", WS_VISIBLE | WS_OVERLAPPEDWINDOW, 0);
        m_host.GetWidget()->resize(560, 760);
        m_host.ShowWindow(true);
        // The contacts page.
        static_cast<CTabLayoutExUI*>(Find(L"tab_fun_information_display"))->SelectItem(1);
        // The skin shows the category list in the tree's place; the tree is
        // what is tested here.
        Find(L"list_contact_type")->SetVisible(false);
        Find(L"tree_contact_list")->SetVisible(true);
        Pump();

        ContactsTabServices services;
        services.presence = [this](int id, int& pc, int& other) {
            const auto it = m_presence.find(id);
            if (it == m_presence.end())
                return false;
            pc = it->second.pc;
            other = it->second.other;
            return true;
        };
        services.queueRefresh = [this](int id) { m_queued.push_back(id); };
        services.requestStates = [this](const std::vector<int>& ids) { m_stateRequests.push_back(ids); };
        services.avatarOf = [this](int id) { return Head(id); };
        services.avatarsOf = [this](const std::vector<int>& ids) {
            m_avatarReads.push_back(static_cast<int>(ids.size()));
            std::vector<std::wstring> heads;
            for (int id : ids)
                heads.push_back(Head(id));
            return heads;
        };
        services.requestMembers = [this](const std::string& tag, int did) {
            m_memberRequests.push_back(tag + " " + std::to_string(did));
        };
        services.armPresenceTimer = [this] { ++m_timerArmed; };
        services.personOrder = [] { return 1; };
        m_tab.reset(new CContactslistManagerBase(&m_host.GetPaintManager(), services));
    }
    ~ContactsTabTest() override
    {
        m_tab.reset();
        m_host.Close();
        Pump();
        Zelk::ZelkRoster::SetInstanceForTesting(nullptr);
    }

    // A head picture per person: blue for even ids, orange for odd ones.
    std::wstring Head(int id)
    {
        const QString path = m_dir.filePath(id % 2 ? "odd.png" : "even.png");
        if (!QFile::exists(path)) {
            QImage image(40, 40, QImage::Format_ARGB32);
            image.fill(id % 2 ? QColor(0xF5, 0x9E, 0x0B) : QColor(0x2F, 0x80, 0xED));
            image.save(path, "PNG");
        }
        return path.toStdWString();
    }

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
    // The corporation of most cases: a visible top with persons, two
    // divisions and a closed one.
    void SmallCorporation()
    {
        Department(1, 0, "演示企业", 0);
        Department(2, 1, "研发中心", 9);
        Department(3, 1, "市场部", 5);
        Department(4, 1, "已撤销部门", 7, 0, 0, 1);
        Member(1, 101, "王伟", 0);
        Member(1, 102, "李娜", 10);
        Member(1, 103, "张敏", 0, 1);
        Member(2, 201, "刘强", 0);
        Member(2, 202, "陈静", 0);
        ASSERT_TRUE(m_roster->SaveVisibleDepartmentList({1}));
    }

    CControlUI* Find(const wchar_t* name) { return m_host.GetPaintManager().FindControl(name); }
    CContactsList& List() { return *m_tab->GetContactsList(); }
    OrgNode* Struct() { return List().FindCategoryNode(Zelk::kCategoryStruct); }
    // The child of node whose label reads text.
    static OrgNode* Child(OrgNode* node, const std::wstring& text)
    {
        for (const auto& c : node->children)
            if (c->text == text)
                return c.get();
        return nullptr;
    }
    static std::vector<std::wstring> Texts(const OrgNode* node)
    {
        std::vector<std::wstring> out;
        for (const auto& c : node->children)
            out.push_back(c->text);
        return out;
    }
    // What the tree widget shows under the node's widget, in its order.
    std::vector<std::wstring> Shown(const OrgNode* node)
    {
        std::vector<std::wstring> out;
        m_host.GetPaintManager().UpdateLayout();
        CTreeElementUI* widget = List().WidgetOf(node);
        for (int i = 0; widget && i < widget->GetChildCount(); ++i) {
            auto* label = dynamic_cast<CLabelUI*>(
                m_host.GetPaintManager().FindSubControlByName(widget->GetChildNode(i), L"label_item_name"));
            out.push_back(label ? label->GetText() : L"?");
        }
        return out;
    }
    // A click on the node's row, as the tree reports it.
    void Click(OrgNode* node)
    {
        ASSERT_NE(node, nullptr);
        m_host.GetPaintManager().UpdateLayout();
        CTreeElementUI* widget = List().ScrollToNode(node);
        ASSERT_NE(widget, nullptr);
        m_host.GetPaintManager().UpdateLayout();
        const RECT r = widget->GetNodeData()->GetPos();
        TNotifyUI msg;
        msg.sType = DUI_MSGTYPE_TREECLICK;
        msg.pSender = Find(L"tree_contact_list");
        msg.lParam = static_cast<LPARAM>(MakeLParamPoint((r.left + r.right) / 2, (r.top + r.bottom) / 2));
        m_tab->Notify(msg);
    }
    void Select(OrgNode* left, OrgNode* chosen)
    {
        TNotifyUI msg;
        msg.sType = DUI_MSGTYPE_TREEITEMSELECTED;
        msg.pSender = Find(L"tree_contact_list");
        msg.wParam = reinterpret_cast<WPARAM>(List().BuildWidget(left));
        msg.lParam = reinterpret_cast<LPARAM>(List().BuildWidget(chosen));
        m_tab->Notify(msg);
    }
    CStatusIconUI* Icon(OrgNode* node)
    {
        return static_cast<CStatusIconUI*>(
            m_host.GetPaintManager().FindSubControlByClass(List().BuildWidget(node), L"StatusIconUI"));
    }
    void Snapshot(const char* file)
    {
        m_host.GetPaintManager().UpdateLayout();
        Pump();
        QDir().mkpath("screenshots");
        EXPECT_TRUE(m_host.GetWidget()->grab().save(QString("screenshots/") + file));
    }

    QTemporaryDir m_dir;
    Quarn::ZelkRosterDB m_store;
    Zelk::ZelkRosterPtr m_roster;
    Host m_host;
    std::unique_ptr<CContactslistManagerBase> m_tab;
    std::map<int, Presence> m_presence;
    std::vector<int> m_queued;
    std::vector<int> m_avatarReads;
    std::vector<std::vector<int>> m_stateRequests;
    std::vector<std::string> m_memberRequests;
    int m_timerArmed = 0;
};

} // namespace

TEST_F(ContactsTabTest, ADepartmentOpensWithItsPersonsSortedBeforeItsDepartments)
{
    SmallCorporation();
    m_presence = {{101, {0, 3}}};
    ASSERT_TRUE(m_tab->Init());
    ASSERT_NE(Struct(), nullptr);
    EXPECT_EQ(Struct()->text, L"组织架构");
    EXPECT_TRUE(Struct()->children.empty());

    // The own record's answer names the visible tops.
    m_roster->SignalDepartmentIds({1});
    EXPECT_TRUE(m_tab->IsTopLevelLoaded());
    ASSERT_EQ(Texts(Struct()), std::vector<std::wstring>{L"演示企业"});
    OrgNode* top = Child(Struct(), L"演示企业");
    EXPECT_FALSE(top->expanded);

    Click(top);
    EXPECT_TRUE(top->expanded);
    // Online first, then the heavier weight; departments by weight; the
    // closed department and the person who left are not shown.
    const std::vector<std::wstring> expected{L"王伟", L"李娜", L"研发中心", L"市场部"};
    EXPECT_EQ(Texts(top), expected);
    EXPECT_EQ(Shown(top), expected);
    EXPECT_EQ(m_memberRequests, std::vector<std::string>{"tree:" + Zelk::WideToUtf8(top->name) + " 1"});
    // Presence: the cached person at once, the other one pending.
    EXPECT_EQ(Child(top, L"王伟")->presence, 0);
    EXPECT_EQ(Child(top, L"李娜")->presence, 3);
    EXPECT_EQ(Icon(Child(top, L"李娜"))->GetStatus(), 3);
    EXPECT_EQ(m_queued, std::vector<int>{102});
    EXPECT_EQ(m_stateRequests, std::vector<std::vector<int>>{{102}});
    EXPECT_EQ(m_timerArmed, 1);
    EXPECT_TRUE(List().BuildWidget(top)->IsExpanded());
    auto* arrow = static_cast<CExpandIconUI*>(
        m_host.GetPaintManager().FindSubControlByClass(List().BuildWidget(top), L"ExpandIconUI"));
    ASSERT_NE(arrow, nullptr);
    EXPECT_TRUE(arrow->IsExpanded());

    Click(Child(top, L"研发中心"));
    Snapshot("Contacts-tab.png");

    // Closing asks nothing; opening again re-sorts and asks again.
    Click(top);
    EXPECT_FALSE(top->expanded);
    EXPECT_FALSE(arrow->IsExpanded());
    EXPECT_EQ(m_memberRequests.size(), 2u);
    m_presence[102] = {3, 0}; // now reachable on the phone: ranks first
    Click(top);
    EXPECT_EQ(m_memberRequests.size(), 3u);
    EXPECT_EQ(Texts(top).front(), L"李娜");
}

// The visible tops named again: a top no longer visible (and a department
// no longer under its parent) leaves the tree with what was opened under it.
TEST_F(ContactsTabTest, ATopNoLongerVisibleLeavesTheTree)
{
    SmallCorporation();
    Department(5, 0, "分公司", 3);
    Member(5, 501, "赵磊", 0);
    ASSERT_TRUE(m_roster->SaveVisibleDepartmentList({1, 5}));
    ASSERT_TRUE(m_tab->Init());
    m_roster->SignalDepartmentIds({1, 5});
    ASSERT_EQ(Texts(Struct()), (std::vector<std::wstring>{L"分公司", L"演示企业"}));
    OrgNode* branch = Child(Struct(), L"分公司");
    const std::wstring branchName = branch->name;
    Click(branch);
    ASSERT_EQ(Texts(branch), std::vector<std::wstring>{L"赵磊"});

    ASSERT_TRUE(m_roster->SaveVisibleDepartmentList({1}));
    m_roster->SignalDepartmentIds({1});
    EXPECT_EQ(Texts(Struct()), std::vector<std::wstring>{L"演示企业"});
    EXPECT_EQ(Shown(Struct()), std::vector<std::wstring>{L"演示企业"});
    EXPECT_EQ(List().FindNodeByName(branchName), nullptr);
    EXPECT_TRUE(List().NodesOfPerson(501).empty());
    EXPECT_TRUE(m_tab->FindNodeKeys(5).empty());
}

TEST_F(ContactsTabTest, MemberAnswersChangeThePersonsInPlace)
{
    SmallCorporation();
    ASSERT_TRUE(m_tab->Init());
    m_roster->SignalDepartmentIds({1});
    OrgNode* top = Child(Struct(), L"演示企业");
    Click(top);
    const std::string tag = CContactslistManagerBase::MemberRequestTag(top->name);

    // The persons of a page as the answer stored them.
    auto answered = [this](int id, const char* name, int sort, int state = 0) {
        Member(1, id, name, sort, state);
        Zelk::DepartmentMember m{};
        m.did = 1;
        m.member_id = id;
        m.name = name;
        m.sort_id = sort;
        m.state = state;
        return m;
    };
    // A full page changes the persons in place, their order waiting for the
    // answer's last page: one person left, one joined, one was renamed.
    Zelk::DepartmentMemberSeq page{answered(101, "王伟", 0, 1), answered(104, "赵磊", 20),
                                   answered(102, "李娜娜", 10)};
    for (int i = 0; i < 17; ++i)
        page.push_back(answered(110 + i, "临时", 0, 1));
    m_roster->SignalDepartmentMember(tag, 1, page);
    EXPECT_EQ(Texts(top), (std::vector<std::wstring>{L"李娜娜", L"研发中心", L"市场部", L"赵磊"}));
    EXPECT_EQ(List().FindEmployee(Zelk::COrgTreeModel::GetNodeId(top), 101), nullptr);
    m_roster->SignalDepartmentMember(tag, 1, {});
    EXPECT_EQ(Texts(top), (std::vector<std::wstring>{L"赵磊", L"李娜娜", L"研发中心", L"市场部"}));

    // An answer for a node that is gone, a department the store does not
    // know, a node of another department, or another list's request, even
    // one whose tag spells this node's name for this department, changes
    // nothing.
    const Zelk::DepartmentMember another = answered(105, "周杰", 0);
    m_roster->SignalDepartmentMember(CContactslistManagerBase::MemberRequestTag(L"999_999"), 1, {another});
    m_roster->SignalDepartmentMember(tag, 77, {another});
    m_roster->SignalDepartmentMember(tag, 2, {another});
    m_roster->SignalDepartmentMember(Zelk::WideToUtf8(top->name), 1, {another});
    m_roster->SignalDepartmentMember("1_1", 1, {another});
    EXPECT_EQ(Texts(top).size(), 4u);
    // The tab's own answer for it does.
    m_roster->SignalDepartmentMember(tag, 1, {another});
    EXPECT_EQ(Texts(top).size(), 5u);
}

// Another view's answer for a department the tree opened before is stored,
// not handed to the tree, and the tree's own request then finds nothing new:
// opened again, the department shows what the store holds.
TEST_F(ContactsTabTest, ADepartmentOpenedAgainShowsWhatAnotherViewsAnswerStored)
{
    SmallCorporation();
    ASSERT_TRUE(m_tab->Init());
    m_roster->SignalDepartmentIds({1});
    OrgNode* top = Child(Struct(), L"演示企业");
    Click(top);
    ASSERT_EQ(Texts(top), (std::vector<std::wstring>{L"李娜", L"王伟", L"研发中心", L"市场部"}));
    Click(top);
    ASSERT_FALSE(top->expanded);

    // One left, one joined, one was renamed; the page was another list's.
    Member(1, 102, "李娜", 10, 1);
    Member(1, 104, "赵磊", 20);
    Member(1, 101, "王伟伟", 0);
    m_stateRequests.clear();
    Click(top);
    EXPECT_EQ(Texts(top), (std::vector<std::wstring>{L"赵磊", L"王伟伟", L"研发中心", L"市场部"}));
    EXPECT_EQ(Shown(top), (std::vector<std::wstring>{L"赵磊", L"王伟伟", L"研发中心", L"市场部"}));
    EXPECT_TRUE(List().NodesOfPerson(102).empty());
    // The presence of the one who joined is asked for, as at a first opening.
    EXPECT_EQ(m_stateRequests, std::vector<std::vector<int>>{{104}});
}

TEST_F(ContactsTabTest, AnAliasStandsForItsRealDepartment)
{
    SmallCorporation();
    Department(9, 2, "项目组", 0);
    Department(6, 1, "项目组（兼）", 1, 2, 9);
    Member(9, 901, "孙丽", 0);
    ASSERT_TRUE(m_tab->Init());
    m_roster->SignalDepartmentIds({1});
    OrgNode* top = Child(Struct(), L"演示企业");
    Click(top);
    OrgNode* alias = Child(top, L"项目组（兼）");
    ASSERT_NE(alias, nullptr);
    EXPECT_EQ(alias->tag.iRealyID, 9u);
    Click(alias);
    EXPECT_EQ(Texts(alias), std::vector<std::wstring>{L"孙丽"});
    EXPECT_EQ(m_memberRequests.back(), CContactslistManagerBase::MemberRequestTag(alias->name) + " 9");
}

TEST_F(ContactsTabTest, TheOwnDepartmentComesOnceAndBothNodesOfAPersonFollowPresence)
{
    SmallCorporation();
    ASSERT_TRUE(m_tab->Init());
    m_roster->SignalDepartmentIds({1});
    m_roster->SignalSelfDepartment(2);
    m_roster->SignalSelfDepartment(2);
    m_roster->SignalSelfDepartment(77); // not stored: logged, nothing added
    ASSERT_EQ(List().TopNodes().size(), 2u);
    OrgNode* own = List().TopNodes()[1].get();
    EXPECT_TRUE(own->ownDepartment);
    EXPECT_EQ(own->text, L"研发中心");
    EXPECT_EQ(m_tab->FindNodeKeys(2).size(), 1u);
    EXPECT_EQ(List().GetTree()->GetSelectedNode(), List().BuildWidget(own));

    // The same department under the structure: a second key.
    Click(Child(Struct(), L"演示企业"));
    OrgNode* inStruct = Child(Child(Struct(), L"演示企业"), L"研发中心");
    Click(inStruct);
    Click(own);
    EXPECT_EQ(m_tab->FindNodeKeys(2).size(), 2u);
    ASSERT_EQ(List().NodesOfPerson(201).size(), 2u);

    // One answer for several persons, one of them shown nowhere here.
    m_presence[201] = {2, 3};
    m_presence[202] = {0, 3};
    m_presence[9999] = {0, 3};
    Zelk::UserPresenceManager::GetInstance()->GetSignals().TellPresenceChanged({9999, 201, 202});
    for (OrgNode* node : List().NodesOfPerson(201)) {
        EXPECT_EQ(node->presence, 2);
        EXPECT_EQ(Icon(node)->GetStatus(), 2);
    }
    for (OrgNode* node : List().NodesOfPerson(202))
        EXPECT_EQ(node->presence, 0);
    // A change does not reorder.
    EXPECT_EQ(Texts(own), (std::vector<std::wstring>{L"陈静", L"刘强"}));
    Snapshot("Contacts-own-department.png");
}

TEST_F(ContactsTabTest, PresenceNotYetKnownArrivesOnTheTimerAndOnlyTheLastDepartmentIsSorted)
{
    SmallCorporation();
    Member(3, 301, "郭涛", 0);
    Member(3, 302, "马艳", 0);
    ASSERT_TRUE(m_tab->Init());
    m_roster->SignalDepartmentIds({1});
    OrgNode* top = Child(Struct(), L"演示企业");
    Click(top);
    OrgNode* rd = Child(top, L"研发中心");
    OrgNode* market = Child(top, L"市场部");
    Click(rd);
    Click(market);
    // Two loads within the delay: the timer was armed again each time.
    EXPECT_EQ(m_timerArmed, 3);
    // Nobody's presence known yet: by the initials of the names.
    EXPECT_EQ(Texts(rd), (std::vector<std::wstring>{L"陈静", L"刘强"}));
    EXPECT_EQ(Texts(market), (std::vector<std::wstring>{L"郭涛", L"马艳"}));
    EXPECT_EQ(Child(rd, L"刘强")->presence, 3);

    // By the time it fires the second persons are online.
    m_presence[201] = {0, 3};
    m_presence[302] = {0, 3};
    m_tab->UpdatePendingPresence();
    EXPECT_EQ(Child(rd, L"刘强")->presence, 0);
    EXPECT_EQ(Child(market, L"马艳")->presence, 0);
    EXPECT_EQ(Texts(rd), (std::vector<std::wstring>{L"陈静", L"刘强"}));
    EXPECT_EQ(Texts(market), (std::vector<std::wstring>{L"马艳", L"郭涛"}));
    EXPECT_EQ(Shown(market), (std::vector<std::wstring>{L"马艳", L"郭涛"}));
}

TEST_F(ContactsTabTest, AChosenPersonRowGrowsAndTheRowLeftShrinksBack)
{
    SmallCorporation();
    ASSERT_TRUE(m_tab->Init());
    m_roster->SignalDepartmentIds({1});
    OrgNode* top = Child(Struct(), L"演示企业");
    Click(top);
    OrgNode* first = Child(top, L"王伟");
    OrgNode* second = Child(top, L"李娜");
    auto height = [this](OrgNode* n) { return List().BuildWidget(n)->GetNodeData()->GetFixedHeight(); };
    auto signature = [this](OrgNode* n) {
        return m_host.GetPaintManager().FindSubControlByName(List().BuildWidget(n), L"hor_signature_layout")->IsVisible();
    };
    const int small = height(first);
    Select(nullptr, first);
    EXPECT_GT(height(first), small);
    EXPECT_TRUE(signature(first));
    Select(first, second);
    EXPECT_EQ(height(first), small);
    EXPECT_FALSE(signature(first));
    EXPECT_GT(height(second), small);
    // Departments and categories keep their height.
    const int departmentHeight = height(top);
    Select(second, top);
    EXPECT_EQ(height(top), departmentHeight);
    EXPECT_EQ(height(second), small);
    Select(top, Struct());
    EXPECT_EQ(height(top), departmentHeight);
}

TEST_F(ContactsTabTest, ALongNameLabelStopsAt120PixelsAndItsTipCarriesTheName)
{
    Department(1, 0, "演示企业", 0);
    const std::string longName = "研发中心平台架构与基础设施部门第三产品线交付保障团队";
    Member(1, 101, longName.c_str(), 0);
    Member(1, 102, "王伟", 0);
    ASSERT_TRUE(m_roster->SaveVisibleDepartmentList({1}));
    ASSERT_TRUE(m_tab->Init());
    m_roster->SignalDepartmentIds({1});
    OrgNode* top = Child(Struct(), L"演示企业");
    Click(top);
    auto label = [this](OrgNode* n) {
        return static_cast<CLabelUI*>(
            m_host.GetPaintManager().FindSubControlByName(List().BuildWidget(n), L"label_item_name"));
    };
    CLabelUI* cut = label(Child(top, Zelk::Utf8ToWide(longName)));
    const RECT padding = cut->GetTextPadding();
    EXPECT_EQ(cut->GetFixedWidth(), CContactsList::kMaxNameWidth + padding.left + padding.right);
    EXPECT_EQ(cut->GetToolTip(), Zelk::Utf8ToWide(longName));
    CLabelUI* whole = label(Child(top, L"王伟"));
    EXPECT_LT(whole->GetFixedWidth(), CContactsList::kMaxNameWidth);
    EXPECT_GT(whole->GetFixedWidth(), 0);
}

// A name measured once is not measured again for its next row, unless the
// window's font it is drawn in changed meanwhile.
TEST_F(ContactsTabTest, ANameIsMeasuredAgainWhenItsFontChanged)
{
    Department(1, 0, "演示企业", 0);
    Member(1, 101, "王伟", 0);
    ASSERT_TRUE(m_roster->SaveVisibleDepartmentList({1}));
    ASSERT_TRUE(m_tab->Init());
    m_roster->SignalDepartmentIds({1});
    OrgNode* top = Child(Struct(), L"演示企业");
    auto width = [&] {
        Click(top);
        auto* label = static_cast<CLabelUI*>(m_host.GetPaintManager().FindSubControlByName(
            List().BuildWidget(Child(top, L"王伟")), L"label_item_name"));
        const int fixed = label ? label->GetFixedWidth() : -1;
        const int font = label ? label->GetFont() : -1;
        Click(top);
        List().DeleteChildNodes(top);
        return std::make_pair(fixed, font);
    };
    const auto first = width();
    ASSERT_GT(first.first, 0);
    EXPECT_EQ(width().first, first.first);
    m_host.GetPaintManager().GetFontInfo(first.second)->size *= 2;
    EXPECT_GT(width().first, first.first);
}

// A department of 2,000: only the rows in view are built, the tree as high
// as all of them; a row built later shows the presence that changed before,
// and a search's jump to the 1,900th person builds, scrolls to and selects it.
TEST_F(ContactsTabTest, ALargeDepartmentBuildsTheRowsInViewAndJumpsToAnyPerson)
{
    Department(1, 0, "演示企业", 0);
    Zelk::DepartmentMemberSeq members;
    for (int i = 0; i < 2000; ++i) {
        Zelk::DepartmentMember m{};
        m.did = 1;
        m.member_id = 10000 + i;
        m.name = "成员" + std::to_string(10000 + i);
        members.push_back(m);
    }
    ASSERT_TRUE(m_roster->SaveDepartmentMemberList(members));
    ASSERT_TRUE(m_roster->SaveVisibleDepartmentList({1}));
    ASSERT_TRUE(m_tab->Init());
    m_roster->SignalDepartmentIds({1});
    OrgNode* top = Child(Struct(), L"演示企业");
    Click(top);
    ASSERT_EQ(top->children.size(), 2000u);

    CTreeLayoutUI* tree = List().GetTree();
    auto built = [&] {
        int n = 0;
        for (const auto& c : top->children)
            n += List().WidgetOf(c.get()) ? 1 : 0;
        return n;
    };
    auto rowTop = [&](OrgNode* n) { return List().WidgetOf(n)->GetNodeData()->GetPos().top; };
    auto centre = [&](OrgNode* n) {
        const RECT r = List().WidgetOf(n)->GetNodeData()->GetPos();
        return POINT{(r.left + r.right) / 2, (r.top + r.bottom) / 2};
    };
    m_host.GetPaintManager().UpdateLayout();
    const RECT view = tree->GetPos();
    const long visible = view.bottom - view.top;
    EXPECT_GT(built(), 0);
    EXPECT_LT(built(), 60);
    OrgNode* first = top->children[0].get();
    ASSERT_NE(List().WidgetOf(first), nullptr);
    const int rowHeight = List().WidgetOf(first)->GetNodeData()->GetFixedHeight();
    const long firstTop = rowTop(first) + tree->GetScrollPos().cy;
    EXPECT_EQ(tree->GetScrollRange().cy + visible, firstTop - view.top + 2000L * rowHeight);
    // Heads are chosen for the rows built, all of them in one ask, and shown.
    ASSERT_EQ(m_avatarReads.size(), 1u);
    EXPECT_EQ(m_avatarReads[0], built());
    EXPECT_EQ(Icon(first)->GetIconFile(), Head(static_cast<int>(first->tag.iRealyID)));
    EXPECT_EQ(Icon(top->children[1].get())->GetIconFile(), Head(static_cast<int>(top->children[1]->tag.iRealyID)));
    EXPECT_TRUE(top->children[1999]->avatarPending);

    // Presence of a row not built yet: the model has it, the row shows it
    // once scrolled to.
    OrgNode* later = top->children[1500].get();
    ASSERT_EQ(List().WidgetOf(later), nullptr);
    const int laterId = static_cast<int>(later->tag.iRealyID);
    m_presence[laterId] = {2, 3};
    Zelk::UserPresenceManager::GetInstance()->GetSignals().TellPresenceChanged({laterId});
    EXPECT_EQ(later->presence, 2);
    tree->SetScrollPos(SIZE{0, firstTop - view.top + 1500L * rowHeight});
    m_host.GetPaintManager().UpdateLayout();
    ASSERT_NE(List().WidgetOf(later), nullptr);
    EXPECT_EQ(rowTop(later), view.top);
    EXPECT_EQ(Icon(later)->GetStatus(), 2);
    EXPECT_EQ(Icon(later)->GetIconFile(), Head(laterId));
    EXPECT_EQ(List().HitTest(centre(later)), later);
    EXPECT_EQ(List().HitTest(POINT{centre(later).x, centre(later).y + rowHeight}), top->children[1501].get());
    EXPECT_LT(built(), 120);

    // The jump: scrolled to the middle of the view and chosen.
    OrgNode* target = top->children[1899].get();
    ASSERT_EQ(List().WidgetOf(target), nullptr);
    ASSERT_NE(List().ScrollToNode(target), nullptr);
    List().SelectNode(target);
    m_host.GetPaintManager().UpdateLayout();
    EXPECT_EQ(tree->GetSelectedNode(), List().WidgetOf(target));
    EXPECT_EQ(List().HitTest(centre(target)), target);
    EXPECT_GT(centre(target).y, view.top);
    EXPECT_LT(centre(target).y, view.bottom);
    EXPECT_EQ(List().HitTest(POINT{centre(target).x, centre(target).y - rowHeight}), top->children[1898].get());
    Snapshot("Contacts-large-department.png");

    // Opened again from the store: the rows in view are built anew.
    List().DeleteChildNodes(top);
    m_tab->UpdateStructMemberNode(top, 1, true);
    m_host.GetPaintManager().UpdateLayout();
    ASSERT_EQ(top->children.size(), 2000u);
    EXPECT_GT(built(), 0);
    EXPECT_LT(built(), 60);
    EXPECT_EQ(tree->GetScrollRange().cy + visible, firstTop - view.top + 2000L * rowHeight);
}

// A department pulled again from the server: a full page naming its persons
// as they are shown is not handed to the user-interface thread (so nothing is
// armed); a page that changes one still reaches the tree as it comes, a page
// with presence to ask for too, and every page once something else changed
// the persons shown; the last page always comes, for the department's sort.
TEST_F(ContactsTabTest, PagesThatChangeNothingShownStayOnTheAnswersThread)
{
    Department(1, 0, "演示企业", 0);
    Department(2, 1, "研发中心", 9);
    ASSERT_TRUE(m_roster->SaveVisibleDepartmentList({1}));
    Zelk::DepartmentMemberSeq stored;
    Zelk::DepartmentMemberSeq rdRows;
    for (int i = 0; i < 20; ++i) {
        Zelk::DepartmentMember m{};
        m.did = 2;
        m.member_id = 600 + i;
        m.name = "研发" + std::to_string(i);
        rdRows.push_back(m);
        m_presence[600 + i] = {3, 3};
    }
    ASSERT_TRUE(m_roster->SaveDepartmentMemberList(rdRows));
    ASSERT_TRUE(m_roster->SavePersonBriefList(rdRows));
    for (int i = 0; i < 25; ++i) {
        Zelk::DepartmentMember m{};
        m.did = 1;
        m.member_id = 500 + i;
        m.name = "成员" + std::to_string(i);
        m.sort_id = i;
        stored.push_back(m);
        m_presence[500 + i] = {0, 3};
    }
    ASSERT_TRUE(m_roster->SaveDepartmentMemberList(stored));
    ASSERT_TRUE(m_roster->SavePersonBriefList(stored));
    ASSERT_TRUE(m_tab->Init());
    m_roster->SignalDepartmentIds({1});
    OrgNode* top = Child(Struct(), L"演示企业");
    Click(top);
    ASSERT_EQ(top->children.size(), 26u);
    const std::string tag = CContactslistManagerBase::MemberRequestTag(top->name);
    Zelk::DepartmentMemberSeq first(stored.begin(), stored.begin() + 20);
    const Zelk::DepartmentMemberSeq last(stored.begin() + 20, stored.end());
    // The page as the answer's thread signals it; true when it reached the
    // tree.
    auto handedOn = [&](const Zelk::DepartmentMemberSeq& rows, const std::string& to, int did) {
        const int armed = m_timerArmed;
        std::thread answer([&] { m_roster->SignalDepartmentMember(to, did, rows); });
        answer.join();
        Pump();
        return m_timerArmed != armed;
    };

    EXPECT_FALSE(handedOn(first, tag, 1));
    EXPECT_TRUE(handedOn(last, tag, 1));
    // Reachable no more by the time the answer ends (on an empty page), the
    // cache alone telling: the end still sorts the department.
    EXPECT_FALSE(handedOn(first, tag, 1));
    m_presence[502] = {3, 3};
    EXPECT_TRUE(handedOn({}, tag, 1));
    ASSERT_EQ(Texts(top).size(), 26u);
    EXPECT_EQ(Texts(top)[24], L"成员2");
    first[5].name = "改名";
    EXPECT_TRUE(handedOn(first, tag, 1));
    EXPECT_NE(Child(top, L"改名"), nullptr);
    // Taken: the renamed person is now shown as named.
    EXPECT_FALSE(handedOn(first, tag, 1));

    // Two departments pulled together: what one page changes in one leaves
    // the other's note true.
    OrgNode* rd = Child(top, L"研发中心");
    Click(rd);
    ASSERT_EQ(rd->children.size(), 20u);
    const std::string rdTag = CContactslistManagerBase::MemberRequestTag(rd->name);
    EXPECT_FALSE(handedOn(rdRows, rdTag, 2));
    first[6].sort_id = 60;
    EXPECT_TRUE(handedOn(first, tag, 1));
    EXPECT_FALSE(handedOn(rdRows, rdTag, 2));
    EXPECT_FALSE(handedOn(first, tag, 1));

    // A person whose presence is not known: asked for.
    m_presence.erase(510);
    m_stateRequests.clear();
    EXPECT_TRUE(handedOn(first, tag, 1));
    EXPECT_EQ(m_stateRequests, std::vector<std::vector<int>>{{510}});
    m_presence[510] = {0, 3};
    EXPECT_TRUE(handedOn(first, tag, 1));
    EXPECT_EQ(Child(top, L"成员10")->presence, 0);
    EXPECT_FALSE(handedOn(first, tag, 1));

    // The tree changed a person otherwise: the page puts him back as named.
    List().SetItemStatus(Child(top, L"成员3"), Zelk::kPresenceOffline);
    EXPECT_TRUE(handedOn(first, tag, 1));
    EXPECT_EQ(Child(top, L"成员3")->presence, 0);

    // The department's persons dropped: the page brings its persons back.
    List().DeleteChildNodes(top);
    EXPECT_TRUE(handedOn(first, tag, 1));
    EXPECT_EQ(top->children.size(), 20u);
}
