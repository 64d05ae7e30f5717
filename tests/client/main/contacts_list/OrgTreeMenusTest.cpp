// The organisation tab's groups, discussions and frequent contacts on the main
// window's skin: the categories filled from the stores, what each menu
// command does with the chosen node, which node has which menu, double
// clicks, quitting only after an explicit OK, and the frequent-contact
// answers.
#include "ContactsPaneFixture.h"

#include "login/UserPresenceManager.h"
#include "main/contacts_list/ContactslistManager.h"

#include <algorithm>
#include <map>
#include <utility>

using namespace DuiLib;
using namespace ContactsPane;
using Zelk::OrgNode;

namespace {

class OrgTreeMenusTest : public PaneTest {
protected:
    void SetUp() override
    {
        PaneTest::SetUp();
        // The skin shows the category list in the tree's place.
        Find(L"list_contact_type")->SetVisible(false);
        Find(L"tree_contact_list")->SetVisible(true);
        Pump();
        ContactsTabServices services;
        services.presence = [this](int id, int& pc, int& other) {
            const auto it = m_presence.find(id);
            if (it == m_presence.end())
                return false;
            pc = it->second.first;
            other = it->second.second;
            return true;
        };
        services.queueRefresh = [](int id) { Record("refresh " + N(id)); };
        services.requestStates = [](const std::vector<int>& ids) { Record("states " + N(ids.at(0))); };
        services.avatarOf = [](int) { return std::wstring(); };
        services.avatarsOf = [](const std::vector<int>& ids) {
            return std::vector<std::wstring>(ids.size());
        };
        services.requestMembers = [](const std::string&, int) {};
        services.armPresenceTimer = [] {};
        services.personOrder = [] { return 1; };
        m_tab.reset(new CContactslistManager(&m_host.GetPaintManager(), services));
        m_tab->SetMessageBox([this](HWND, const wchar_t*, const wchar_t* text, const wchar_t*, const wchar_t*, int) {
            m_boxes.push_back(text);
            return m_answer;
        });
        ASSERT_TRUE(m_tab->Init());
        Pump();
        m_list = m_tab->GetContactsList();
    }
    void BeforeHostCloses() override { m_tab.reset(); }

    std::vector<std::string> Children(int category)
    {
        std::vector<std::string> out;
        for (const auto& child : m_list->FindCategoryNode(category)->children)
            out.push_back(Zelk::WideToUtf8(child->name) + " " + Zelk::WideToUtf8(child->text));
        return out;
    }

    // The notification of a click of this kind on the node's row.
    TNotifyUI At(OrgNode* node, const wchar_t* type)
    {
        CTreeElementUI* widget = m_list->ScrollToNode(node);
        m_host.GetPaintManager().UpdateLayout();
        const RECT r = widget->GetNodeData()->GetPos();
        TNotifyUI msg;
        msg.pSender = m_list->GetTree();
        msg.sType = type;
        msg.lParam = MakeLParamPoint((r.left + r.right) / 2, (r.top + r.bottom) / 2);
        return msg;
    }

    std::unique_ptr<CContactslistManager> m_tab;
    CContactsList* m_list = nullptr;
    // Each person's PC and other states as the presence cache has them.
    std::map<int, std::pair<int, int>> m_presence;
    std::vector<std::wstring> m_boxes;
    int m_answer = 1;
};

TEST_F(OrgTreeMenusTest, TheCategoriesStartFromTheStores)
{
    std::vector<std::string> tops;
    for (const auto& top : m_list->TopNodes())
        tops.push_back(Zelk::WideToUtf8(top->text));
    EXPECT_EQ(tops, (std::vector<std::string>{"组织架构", "群组", "讨论组", "常用联系人"}));
    EXPECT_EQ(Children(Zelk::kCategoryGroup), std::vector<std::string>{"GroupTreePrefix_7001 研发中心群"});
    EXPECT_EQ(Children(Zelk::kCategoryDiscuss), std::vector<std::string>{"DiscussTreePrefix_7002 项目讨论"});
    EXPECT_EQ(Children(Zelk::kCategoryFriend),
              (std::vector<std::string>{"FriendTreePrefix_1002 李娜", "FriendTreePrefix_1003 张磊"}));
    // Each frequent contact's presence is asked for; their records are
    // stored, so nobody's record is.
    EXPECT_EQ(TakeSent(),
              (std::vector<std::string>{"states 1002", "refresh 1002", "states 1003", "refresh 1003"}));

    // A group-like contact that is a group gets no node; a discussion not
    // stored is asked for.
    Zelk::Contact group{};
    group.contact_id = 7001;
    group.type = 1;
    Zelk::Contact unknown{};
    unknown.contact_id = 7099;
    unknown.type = 1;
    m_tab->FillContactCategory({group, unknown});
    EXPECT_EQ(Children(Zelk::kCategoryDiscuss), std::vector<std::string>{"DiscussTreePrefix_7002 项目讨论"});
    EXPECT_EQ(TakeSent(), std::vector<std::string>{"group 7099 type 1 by 2"});
}

// A frequent contact shows the presence an answer brings for him, whether
// the answer names fewer persons than there are contacts or a department's
// many, in any order; a contact it does not name keeps his.
TEST_F(OrgTreeMenusTest, FrequentContactsFollowTheAnswersThatNameThem)
{
    OrgNode* li = m_list->FindFriendNode(1002);
    OrgNode* zhang = m_list->FindFriendNode(1003);
    ASSERT_NE(li, nullptr);
    ASSERT_NE(zhang, nullptr);
    const struct {
        const char* what;
        std::vector<int> named;
        int pc;
        int liShows;
        int zhangShows;
    } cases[] = {
        {"one contact", {1003}, 2, li->presence, 2},
        {"a department's persons", {5001, 1003, 5002, 1002, 5003}, 0, 0, 0},
        {"persons who are not contacts", {5004, 5005, 5006, 5007}, 2, 0, 0},
        {"the other contact among them", {5008, 5009, 1002}, 2, 2, 0},
    };
    for (const auto& c : cases) {
        for (const int id : c.named)
            m_presence[id] = {c.pc, 3};
        Zelk::UserPresenceManager::GetInstance()->GetSignals().TellPresenceChanged(c.named);
        EXPECT_EQ(li->presence, c.liShows) << c.what;
        EXPECT_EQ(zhang->presence, c.zhangShows) << c.what;
    }
}

TEST_F(OrgTreeMenusTest, MenuCommandsActOnTheChosenNode)
{
    OrgNode* friend1002 = m_list->FindFriendNode(1002);
    OrgNode* friend1003 = m_list->FindFriendNode(1003);
    OrgNode* group = m_list->FindGroupNode(7001);
    struct Case {
        const char* name;
        OrgNode* chosen;
        const wchar_t* item;
        bool handled;
        std::vector<std::string> sent;
    };
    const Case cases[] = {
        {"nothing chosen", nullptr, L"contactlistfriendmenu_onchat", false, {}},
        {"chat with a frequent contact", friend1002, L"contactlistfriendmenu_onchat", true, {"open 0 1002"}},
        {"remove a frequent contact", friend1002, L"contactlistfriendmenu_onremovefriendnode", true,
         {"remove contact 1002 by 1001"}},
        {"add a person", friend1003, L"contactlistemployeemenu_onaddcontacttree", true, {"add contact 1003 by 1001"}},
        {"quit group: taken, nothing done", group, L"groupmenu_quitgroup", true, {}},
        {"delete group: taken, nothing done", group, L"groupmenu_deletegroup", true, {}},
        {"not this tab's item", group, L"btnaddmenu_ontempchat", false, {}},
        {"refresh the structure, nothing chosen needed", nullptr, L"menu_refreshstruct", true, {"departments 0 500"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        m_list->GetTree()->SelectNode(c.chosen ? m_list->BuildWidget(c.chosen) : nullptr, false, false);
        TakeSent();
        // False (0) means handled, as the main window's menu chain reads it.
        EXPECT_EQ(m_tab->OnMenuCommand(RegisterWindowMessage(c.item), 0, 0), !c.handled);
        Pump();
        EXPECT_EQ(TakeSent(), c.sent);
    }
}

TEST_F(OrgTreeMenusTest, DepartmentNodesThatGoTakeTheirKeysWithThem)
{
    // Each node of a department is found again by the keys kept for the
    // department: a node taken out of the tree (the structure refreshed, a
    // department closed) leaves no key behind, however often it happens.
    OrgNode* structure = m_list->FindCategoryNode(Zelk::kCategoryStruct);
    auto closeMarket = [this](int state) {
        Zelk::DepartmentSummary market = Department(12, 1, 3, "市场部");
        market.state = state;
        ASSERT_TRUE(m_store.SaveDepartmentSummaryList({market}));
    };
    for (int round = 0; round < 3; ++round) {
        SCOPED_TRACE(round);
        EXPECT_EQ(m_tab->OnMenuCommand(RegisterWindowMessage(L"menu_refreshstruct"), 0, 0), false);
        Pump();
        ASSERT_EQ(structure->children.size(), 1u);
        OrgNode* top = structure->children.front().get();
        ASSERT_TRUE(m_tab->UpdateStructDepartNode(top, 1));
        ASSERT_EQ(top->children.size(), 2u);
        // The market closes and opens again while the top is shown.
        closeMarket(1);
        ASSERT_TRUE(m_tab->UpdateStructDepartNode(top, 1));
        EXPECT_EQ(top->children.size(), 1u);
        EXPECT_TRUE(m_tab->FindNodeKeys(12).empty());
        closeMarket(0);
        ASSERT_TRUE(m_tab->UpdateStructDepartNode(top, 1));
        EXPECT_EQ(top->children.size(), 2u);
        for (const int department : {1, 11, 12})
            EXPECT_EQ(m_tab->FindNodeKeys(department).size(), 1u) << department;
    }
}

TEST_F(OrgTreeMenusTest, QuittingAsksFirstAndSendsOnlyOnOk)
{
    struct Case {
        const char* name;
        int id;
        bool discussion;
        int answer;
        std::vector<std::wstring> boxes;
        std::vector<std::string> sent;
        int result;
    };
    const Case cases[] = {
        {"discussion, OK", 7002, true, 1, {L"确定退出讨论组"}, {"quit 7002 type 1"}, 0},
        {"discussion, cancel", 7002, true, 2, {L"确定退出讨论组"}, {}, 0},
        {"group, OK", 7001, false, 1, {L"确定退出该群组"}, {"quit 7001 type 0"}, 0},
        {"group, box closed", 7001, false, 0, {L"确定退出该群组"}, {}, 0},
        {"not stored", 7099, false, 1, {}, {}, 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        m_boxes.clear();
        TakeSent();
        m_answer = c.answer;
        EXPECT_EQ(m_tab->QuitGroup(c.id, c.discussion), c.result);
        EXPECT_EQ(m_boxes, c.boxes);
        EXPECT_EQ(TakeSent(), c.sent);
    }
    // The main window's quit message takes the same road.
    m_boxes.clear();
    m_answer = 1;
    EXPECT_TRUE(m_tab->OnMainMessage(CContactslistManager::UM_QUIT_GROUP, 7002, 1));
    EXPECT_EQ(TakeSent(), std::vector<std::string>{"quit 7002 type 1"});
}

TEST_F(OrgTreeMenusTest, NodesHaveTheirMenusAndDoubleClicksOpenChats)
{
    OrgNode* structure = m_list->FindCategoryNode(Zelk::kCategoryStruct);
    OrgNode* groups = m_list->FindCategoryNode(Zelk::kCategoryGroup);
    OrgNode* self = m_list->AddEmployeeNode(structure, 1001, L"王伟", L"", 0, L"", 3, 0);
    OrgNode* colleague = m_list->AddEmployeeNode(structure, 1002, L"李娜", L"", 0, L"", 2, 0);
    for (int category : {Zelk::kCategoryStruct, Zelk::kCategoryGroup, Zelk::kCategoryDiscuss, Zelk::kCategoryFriend})
        m_list->ExpandNode(m_list->FindCategoryNode(category), true);
    Pump();
    struct Case {
        const char* name;
        OrgNode* node;
        const wchar_t* menu; // empty: none
        std::vector<std::string> opened;
    };
    const Case cases[] = {
        {"the structure", structure, L"main/xml/contactslist/StructCategoryRCMenu.xml", {}},
        {"the groups category", groups, L"", {}},
        {"a group", m_list->FindGroupNode(7001), L"", {"open 1 7001"}},
        {"a discussion", m_list->FindDiscussNode(7002), L"", {"open 2 7002"}},
        {"the user himself", self, L"", {}},
        {"a colleague", colleague, L"main/xml/contactslist/EmployeeRCMenu.xml", {"open 0 1002"}},
        {"a frequent contact", m_list->FindFriendNode(1003), L"main/xml/contactslist/FriendRCMenu.xml",
         {"open 0 1003"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ASSERT_NE(c.node, nullptr);
        TNotifyUI rclick = At(c.node, DUI_MSGTYPE_TREERCLICK);
        m_tab->OnTreeItemRClick(rclick);
        EXPECT_EQ(m_tab->GetLastMenuFile(), c.menu);
        if (CMenuWnd* menu = CMenuWnd::GetActiveMenu())
            win::PostMessage(menu->GetHWND(), win::WM_CLOSE, 0, 0);
        Pump();
        m_list->SelectNode(c.node);
        TakeSent();
        TNotifyUI dbclick = At(c.node, DUI_MSGTYPE_TREEDBCLICK);
        m_tab->OnTreeItemDbClick(dbclick);
        Pump();
        EXPECT_EQ(TakeSent(), c.opened);
    }
}

TEST_F(OrgTreeMenusTest, FrequentContactAnswersChangeTheTreeOnlyWhenTheServerAgreed)
{
    Zelk::AddContactRequest add;
    add.userIds = {1001};
    m_tab->OnSignalAddContact(add, false);
    EXPECT_EQ(m_boxes, std::vector<std::wstring>{L"添加常用联系人失败"});
    EXPECT_EQ(m_list->FindFriendNode(1001), nullptr);
    m_tab->OnSignalAddContact(add, true);
    ASSERT_NE(m_list->FindFriendNode(1001), nullptr);
    EXPECT_EQ(m_list->FindFriendNode(1001)->text, L"王伟");

    Zelk::DelContactRequest remove;
    remove.userIds = {1001};
    remove.groupIds = {7002};
    m_tab->OnSignalDelContact(remove, false);
    EXPECT_EQ(m_boxes.back(), L"移除常用联系人失败");
    EXPECT_NE(m_list->FindFriendNode(1001), nullptr);
    m_tab->OnSignalDelContact(remove, true);
    EXPECT_EQ(m_list->FindFriendNode(1001), nullptr);
    EXPECT_EQ(m_list->FindDiscussNode(7002), nullptr);
}

// As the main window's skin has it: the tree hidden, the contacts tab showing
// the same frequent contacts. The hidden tree keeps its nodes current but
// shows no boxes (the contacts tab tells the refusal) and asks only for a
// record that is not stored.
TEST_F(OrgTreeMenusTest, AHiddenTreeShowsNoBoxesAndAsksOnlyForMissingRecords)
{
    Find(L"tree_contact_list")->SetVisible(false);
    Pump();
    TakeSent();

    Zelk::Contact stored{};
    stored.contact_id = 1002;
    Zelk::Contact missing{};
    missing.contact_id = 1099;
    m_tab->FillContactCategory({stored, missing});
    EXPECT_EQ(TakeSent(), std::vector<std::string>{"user 1099 kind 2"});
    ASSERT_NE(m_list->FindFriendNode(1002), nullptr);

    Zelk::AddContactRequest add;
    add.userIds = {1003};
    m_tab->OnSignalAddContact(add, false);
    Zelk::DelContactRequest remove;
    remove.userIds = {1002};
    m_tab->OnSignalDelContact(remove, false);
    EXPECT_TRUE(m_boxes.empty());
    EXPECT_NE(m_list->FindFriendNode(1002), nullptr);

    m_tab->OnSignalAddContact(add, true);
    EXPECT_NE(m_list->FindFriendNode(1003), nullptr);
    EXPECT_TRUE(TakeSent().empty());
}

// Server search answers fill the contacts tab's result pane only when they
// answer its own search.
TEST_F(OrgTreeMenusTest, OnlyTheContactSearchsOwnAnswersFillItsResults)
{
    auto* pane = dynamic_cast<CSearchSessionUI*>(Find(L"contact_search_result"));
    ASSERT_NE(pane, nullptr);
    CSearchSessionFrame* frame = pane->GetSearchFrame();
    ASSERT_NE(frame, nullptr);
    Zelk::UserSummary found{};
    found.pid = 1002;
    found.name = "李娜";
    void* const asked = frame->BeginServerSearch(L"李娜");
    m_tab->OnSignalSearchUser({found}, true, nullptr);
    m_tab->OnSignalSearchUser({found}, true, frame->GetHWND());
    Pump();
    EXPECT_EQ(frame->GetTree()->GetCount(), 0);
    m_tab->OnSignalSearchUser({found}, true, asked);
    Pump();
    EXPECT_EQ(frame->GetTree()->GetCount(), 1);
}

} // namespace

// A server answer that comes after a newer search of the pane (a local
// search for another text, another server search) answers a question no
// longer asked: the results of the newer search stay.
TEST_F(OrgTreeMenusTest, AServerAnswerOvertakenByANewerSearchIsNotShown)
{
    auto* pane = dynamic_cast<CSearchSessionUI*>(Find(L"contact_search_result"));
    ASSERT_NE(pane, nullptr);
    CSearchSessionFrame* frame = pane->GetSearchFrame();
    ASSERT_NE(frame, nullptr);
    auto shown = [frame] {
        std::vector<int> ids;
        for (int i = 0; i < frame->GetTree()->GetNodeCount(); ++i)
            ids.push_back(CSearchSessionFrameBase::NodeUserId(frame->GetTree()->GetNodeAt(i)));
        std::sort(ids.begin(), ids.end());
        return ids;
    };
    auto person = [](int id, const char* name) {
        Zelk::UserSummary user{};
        user.pid = id;
        user.name = name;
        return user;
    };
    // What the user does, in order: a server search (Enter) or a local one
    // (the typing's own), then the server's answers as they come, each to
    // the server search it names (the first is 0).
    struct Answer {
        size_t search;
        Zelk::UserSummarySeq users;
    };
    struct Case {
        const char* what;
        std::vector<std::pair<bool, const wchar_t*>> searches; // (on the server, text)
        std::vector<Answer> answers;
        std::vector<int> shows;
    };
    const Case cases[] = {
        {"typed on after Enter: the local results stay",
         {{true, L"张磊"}, {false, L"李娜"}},
         {{0, {person(1003, "张磊")}}},
         {1002}},
        {"Enter twice: the first answer, coming last, is not shown",
         {{true, L"张磊"}, {true, L"李娜"}},
         {{1, {person(1002, "李娜")}}, {0, {person(1003, "张磊")}}},
         {1002}},
        {"Enter before the typing's own search of the same text: the answer is shown",
         {{true, L"李娜"}, {false, L"李娜"}},
         {{0, {person(1002, "李娜"), person(1003, "张磊")}}},
         {1002, 1003}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        std::vector<void*> asked;
        for (const auto& search : c.searches) {
            if (search.first) {
                asked.push_back(frame->BeginServerSearch(search.second));
                frame->ClearResultTree();
                continue;
            }
            frame->Search(search.second);
            ASSERT_TRUE(zelktest::WaitUntil([&] { return shown() == std::vector<int>{1002}; }, 10000));
        }
        for (const Answer& answer : c.answers)
            m_tab->OnSignalSearchUser(answer.users, true, asked.at(answer.search));
        Pump();
        EXPECT_EQ(shown(), c.shows);
    }
}
