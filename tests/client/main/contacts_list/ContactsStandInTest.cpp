// The organisation tab of the real main window after a sign-in through the
// login window, the real router and the stand-in: the organisation pull and
// what it leaves in the roster store, the structure with the own department,
// a department opened with one member request and its persons in the
// corporation's order with their presence, and a second signed-in user (a
// chat_peer process) whose presence change reaches both of his nodes. Draws
// the contacts page into build/bin/screenshots.
#include "ContactsWindowTest.h"
#include "PeerProcess.h"

#include "ZelkUIRoster.h"
#include "common/StringHelper.h"
#include "main/contacts_list/ContactListManager.h"
#include "main/contacts_list/contactslist/StatusIconUI.h"

#include <win/testing/VirtualTime.h>

#include <QDir>
#include <QWidget>

#include <gtest/gtest.h>

#include <algorithm>
#include <mutex>
#include <strings.h>

using namespace DuiLib;
using namespace ZelkTest;
using Zelk::OrgNode;

namespace {

const long long kDemoStamp = 1700000000;
const long long kPeopleStamp = kDemoStamp + 100; // of the demo's persons and memberships
const int kOwnTeam = 4; // user001's team: 研发中心二组
const int kNightShift = 38; // 夜班坐席: forty people, two full pages
const int kColleague = 10019; // user019, of the same team

int Received(ZelkStandIn::StandInEnvironment& env, const std::string& operation, std::string* detail = nullptr)
{
    int n = 0;
    for (const auto& call : env.Control()->received())
        if (call.operation == operation) {
            ++n;
            if (detail)
                *detail = call.detail;
        }
    return n;
}

// The member pages the roster announces, as "department size", from any thread.
class Announced : public sigslot::has_slots<> {
public:
    // Slots may run on other threads: leave the signals before the members go.
    ~Announced() override { disconnect_all(); }
    void Page(const std::string&, int did, const Zelk::DepartmentMemberSeq& members)
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_pages.push_back(std::to_string(did) + " " + std::to_string(members.size()));
    }
    std::vector<std::string> Pages()
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        return m_pages;
    }
    void Clear()
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_pages.clear();
    }

private:
    std::mutex m_mutex;
    std::vector<std::string> m_pages;
};

class ContactsStandInTest : public ContactsWindowTest {
protected:
    OrgNode* Struct() { return m_list->FindCategoryNode(Zelk::kCategoryStruct); }
    OrgNode* Own()
    {
        for (const auto& top : m_list->TopNodes())
            if (top->ownDepartment)
                return top.get();
        return nullptr;
    }
    static size_t Persons(const OrgNode* node)
    {
        size_t n = 0;
        for (const auto& c : node->children)
            n += c->kind == Zelk::kNodeEmployee;
        return n;
    }
    static OrgNode* Child(OrgNode* node, const std::wstring& text)
    {
        if (!node)
            return nullptr;
        for (const auto& c : node->children)
            if (c->text == text)
                return c.get();
        return nullptr;
    }
    // The contacts tab as the skin shows it, its categories after the pull
    // (5000 ms after sign-in) and the contact list pane.
    CContactListFrame* OpenContactList(win::testing::VirtualTime& time)
    {
        OpenContacts(L"user001", false);
        auto* views = dynamic_cast<CMainContactViews*>(m_frame->GetContactViews());
        m_contactList = views->GetContactList();
        time.Advance(5000);
        EXPECT_TRUE(WaitUntil([&] { return m_contactList->GetCategoryList()->GetCount() == 6; }, 60000));
        return m_contactList->GetFrame();
    }
    // The contact list takes what its worker merged at most once a spacing
    // of the program's clock: while waiting, virtual time moves on by one
    // spacing whenever a hand-over waits for its turn, and only then.
    bool WaitTakingHandOvers(win::testing::VirtualTime& time, const std::function<bool()>& done)
    {
        CContactListFrame* pane = m_contactList->GetFrame();
        return WaitUntil(
            [&] {
                if (pane->IsHandOverDelayed())
                    time.Advance(CContactListFrame::kMergedHandOverMs);
                return done();
            },
            60000);
    }
    void ChooseCategory(int kind)
    {
        CListUI* categories = m_contactList->GetCategoryList();
        for (int i = 0; i < categories->GetCount(); ++i)
            if (categories->GetItemAt(i)->GetName() == CContactListManager::kCategoryPrefix + std::to_wstring(kind))
                categories->SelectItem(i);
        zelktest::Pump(5);
    }

    // The persons of a department node stand in order 1: presence rank,
    // weight (larger first), initials.
    static bool InPersonOrder(const OrgNode* node, std::string& why)
    {
        const OrgNode* before = nullptr;
        auto rank = [](const OrgNode* n) { return n->presence == Zelk::kPresenceMobileOnly ? 0 : n->presence; };
        for (const auto& c : node->children) {
            if (c->kind != Zelk::kNodeEmployee)
                break;
            if (before) {
                const int r = rank(before) - rank(c.get());
                const int w = static_cast<int>(c->tag.iSortID) - static_cast<int>(before->tag.iSortID);
                const int i = strcasecmp(before->tag.initials.c_str(), c->tag.initials.c_str());
                if (r > 0 || (r == 0 && (w > 0 || (w == 0 && i > 0)))) {
                    why = Zelk::WideToUtf8(before->text) + " before " + Zelk::WideToUtf8(c->text);
                    return false;
                }
            }
            before = c.get();
        }
        return true;
    }

    CContactListManager* m_contactList = nullptr;
};

} // namespace

TEST_F(ContactsStandInTest, TheOrganisationIsPulledShownOpenedAndFollowsPresence)
{
    win::testing::VirtualTime time;
    s_env->Control()->clearReceived();
    OpenContacts();
    ASSERT_NE(Struct(), nullptr);
    // Opening the contacts page chooses the organisation category of the
    // contact list, which asks for the department list at once; that pull
    // ends (its last request, the user's groups) before the one of the
    // sign-in starts.
    ASSERT_TRUE(WaitUntil([&] { return Received(*s_env, "GroupMessage.getUserGroup") == 1; }, 60000));
    zelktest::Pump(5);
    // The account's roster store lives in the program's data root and
    // outlives a run: this one starts as the first sign-in would.
    Zelk::ZelkRosterPtr roster = Zelk::ZelkRoster::GetInstance();
    ASSERT_TRUE(roster->SetDataVersion(Zelk::kDataVersionDepartments, 0));
    ASSERT_TRUE(roster->SetDepartmentLastUpdate(kOwnTeam, 0));
    s_env->Control()->clearReceived();

    // The pull starts 5000 ms after sign-in: the department list in one page
    // of 500, the visible departments, the own record, the groups.
    time.Advance(5000);
    ASSERT_TRUE(WaitUntil(
        [&] {
            return Own() != nullptr && !Struct()->children.empty() &&
                   Received(*s_env, "GroupMessage.getUserGroup") == 1;
        },
        60000));
    std::string detail;
    EXPECT_EQ(Received(*s_env, "DepartmentManager.getDepartmentList", &detail), 1);
    EXPECT_NE(detail.find("lastUpdate=0 start=0 count=500"), std::string::npos) << detail;
    EXPECT_EQ(Received(*s_env, "DepartmentManager.getDepartmentVisible"), 1);
    EXPECT_GE(Received(*s_env, "UserManager.queryUserInfo"), 1);

    int64_t version = 0;
    ASSERT_TRUE(roster->GetDataVersion(Zelk::kDataVersionDepartments, version));
    EXPECT_EQ(version, kDemoStamp);
    std::vector<int> visible;
    ASSERT_TRUE(roster->GetVisibleDepartmentIds(visible));
    EXPECT_EQ(visible, (std::vector<int>{1, 43}));
    Zelk::DepartmentSummary board;
    EXPECT_TRUE(roster->GetDepartmentSummary(44, board));
    int ownDepartment = 0;
    ASSERT_TRUE(roster->GetPersonDepartmentId(10001, ownDepartment));
    EXPECT_EQ(ownDepartment, kOwnTeam);

    // The structure's tops and the own department below it.
    EXPECT_NE(Child(Struct(), L"演示企业"), nullptr);
    EXPECT_NE(Child(Struct(), L"董事会"), nullptr);
    EXPECT_EQ(Own()->text, L"研发中心二组");

    // Opening the own department asks once for its members, 20 from 0; its
    // 17 persons come in the corporation's order, before its three groups.
    s_env->Control()->clearReceived();
    Click(Own());
    ASSERT_TRUE(WaitUntil([&] { return Persons(Own()) == 17u; }, 60000));
    EXPECT_EQ(Own()->children.size(), 20u);
    EXPECT_EQ(Received(*s_env, "DepartmentManager.getDepartmentMember", &detail), 1);
    EXPECT_NE(detail.find("deptId=4 lastUpdate=0 start=0 count=20"), std::string::npos) << detail;
    // Presence not known at load arrives, then the timer sorts once more.
    time.Advance(1500);
    zelktest::Pump(5);
    std::string why;
    ASSERT_TRUE(WaitUntil([&] { return InPersonOrder(Own(), why); })) << why;
    EXPECT_EQ(Own()->children.front()->tag.iRealyID, 10001u) << "the only one online comes first";
    EXPECT_EQ(Own()->children.front()->presence, 0);

    // The same department under the structure: a second node of each person.
    Click(Child(Struct(), L"演示企业"));
    ASSERT_TRUE(WaitUntil([&] { return Child(Child(Struct(), L"演示企业"), L"研发中心") != nullptr; }));
    Click(Child(Child(Struct(), L"演示企业"), L"研发中心"));
    OrgNode* team = nullptr;
    ASSERT_TRUE(WaitUntil([&] {
        team = Child(Child(Child(Struct(), L"演示企业"), L"研发中心"), L"研发中心二组");
        return team != nullptr;
    }));
    Click(team);
    ASSERT_TRUE(WaitUntil([&] { return m_list->NodesOfPerson(kColleague).size() == 2u; }));

    // user019 signs in elsewhere and is busy: both his nodes say so.
    PeerProcess peer(s_env->Host(), s_env->RouterPort(), s_env->CaFile());
    peer.Start("user019");
    ASSERT_TRUE(peer.Ready(120000)) << peer.Output();
    peer.Send("PRESENCE 2");
    ASSERT_TRUE(WaitUntil(
        [&] {
            const auto nodes = m_list->NodesOfPerson(kColleague);
            if (nodes.size() != 2u)
                return false;
            for (OrgNode* node : nodes) {
                auto* icon = static_cast<CStatusIconUI*>(
                    m_frame->GetPaintManager().FindSubControlByClass(m_list->BuildWidget(node), L"StatusIconUI"));
                if (node->presence != 2 || !icon || icon->GetStatus() != 2)
                    return false;
            }
            return true;
        },
        60000))
        << peer.Output();

    // The picture shows the own department with user019 busy.
    for (OrgNode* node : m_list->NodesOfPerson(kColleague))
        if (node->parent == Own())
            m_list->ScrollToNode(node);
    zelktest::Pump(5);
    QDir().mkpath("screenshots");
    EXPECT_TRUE(m_frame->GetWidget()->grab().save("screenshots/Contacts-standin.png"));
}

// The contacts tab as the skin shows it: the category list and the contact
// list pane of the real main window. The own department joins the
// categories after the pull; the frequent contacts come from the server and
// one is removed through the row menu; the own department shows its members.
TEST_F(ContactsStandInTest, TheContactListShowsTheServersFrequentContactsAndTheOwnDepartment)
{
    win::testing::VirtualTime time;
    CContactListFrame* pane = OpenContactList(time);
    ASSERT_NE(pane, nullptr);
    ASSERT_EQ(m_contactList->GetCategoryList()->GetCount(), 6);
    auto rowsOf = [pane] { return pane->GetRowCount(); };
    EXPECT_EQ(m_contactList->GetCategoryList()->GetItemAt(1)->GetName(), L"contact_type_item_4");

    // user001's two demo contacts, from the server (the roster store outlives
    // a run: it asks for all of them).
    ASSERT_TRUE(Zelk::ZelkRoster::GetInstance()->SetDataVersion(Zelk::kDataVersionContacts, 0));
    s_env->Control()->clearReceived();
    ChooseCategory(kContactFrequent);
    // The stored rows may show before the server has counted the request.
    ASSERT_TRUE(WaitUntil([&] { return rowsOf() == 2 && Received(*s_env, "P2PMessage.getContact") >= 1; }, 60000));
    const std::wstring removed = pane->GetList()->GetItemAt(0)->GetName();
    pane->GetList()->SelectItem(0, false, false);
    win::SendMessage(pane->GetHWND(), 1145, RegisterWindowMessage(L"contactlistfriendmenu_onremovefriendnode"), 0);
    ASSERT_TRUE(WaitUntil([&] { return rowsOf() == 1; }, 60000));
    EXPECT_EQ(Received(*s_env, "P2PMessage.delContact"), 1);
    EXPECT_NE(pane->GetList()->GetItemAt(0)->GetName(), removed);

    // The own department: its 17 persons and three groups, under the path
    // from the corporation down.
    ChooseCategory(kContactDepartment);
    ASSERT_TRUE(WaitTakingHandOvers(time, [&] { return rowsOf() == 20; }));
    EXPECT_TRUE(pane->IsBreadcrumbNodeSelected(kContactDepartment, kOwnTeam));
    zelktest::Pump(5);
    QDir().mkpath("screenshots");
    EXPECT_TRUE(m_frame->GetWidget()->grab().save("screenshots/ContactList-standin.png"));
}

// A visible row of the contact list follows another signed-in user (a
// chat_peer process through the real router) as he comes on line and goes
// off line again.
TEST_F(ContactsStandInTest, AVisibleMemberRowFollowsAnotherUsersPresence)
{
    win::testing::VirtualTime time;
    CContactListFrame* pane = OpenContactList(time);
    ASSERT_NE(pane, nullptr);
    ChooseCategory(kContactDepartment);
    ASSERT_TRUE(WaitTakingHandOvers(time, [&] { return pane->GetRowCount() == 20; }));

    auto shown = [&]() -> int {
        CContainerUI* row = pane->BuildMemberRow(kColleague);
        auto* icon = row ? dynamic_cast<CStatusIconUI*>(m_frame->GetPaintManager().FindSubControlByName(
                                                            row, L"status_icon"))
                         : nullptr;
        return icon ? icon->GetStatus() : -2;
    };
    // The row is there; the state it starts from is whatever the stand-in
    // kept of user019 (earlier tests of the suite sign him in).
    ASSERT_NE(shown(), -2);

    PeerProcess peer(s_env->Host(), s_env->RouterPort(), s_env->CaFile());
    peer.Start("user019");
    ASSERT_TRUE(peer.Ready(120000)) << peer.Output();
    struct Step {
        const char* command;
        int status;
    };
    for (const Step& step : {Step{"PRESENCE 0", Zelk::kPresenceOnline}, Step{"PRESENCE 2", 2},
                             Step{"PRESENCE 3", Zelk::kPresenceOffline}}) {
        SCOPED_TRACE(step.command);
        ASSERT_EQ(peer.Ask(step.command, "PRESENCE "), "1") << peer.Output();
        EXPECT_TRUE(WaitTakingHandOvers(time, [&] { return shown() == step.status; }))
            << "shown " << shown() << "\n" << peer.Output();
    }
}

// A department of forty: two full pages and an empty one. It shows in the
// contact list as its pages arrive, with no timer run (virtual time), and its
// stamp is kept: opened again it shows from the store at once, and the server
// is asked once, from that stamp.
TEST_F(ContactsStandInTest, ADepartmentOfFortyShowsWithoutATimerAndIsNotFetchedWholeAgain)
{
    win::testing::VirtualTime time;
    CContactListFrame* pane = OpenContactList(time);
    ASSERT_NE(pane, nullptr);
    Zelk::ZelkRosterPtr roster = Zelk::ZelkRoster::GetInstance();
    Announced announced;
    roster->SignalDepartmentMember.connect(&announced, &Announced::Page);
    const std::string ended = std::to_string(kNightShift) + " 0";
    auto endedOnce = [&] {
        const std::vector<std::string> pages = announced.Pages();
        return std::count(pages.begin(), pages.end(), ended) == 1;
    };

    ChooseCategory(kContactOrganisation);
    s_env->Control()->clearReceived();
    pane->OnItemClick(kContactDepartment, kNightShift);
    ASSERT_TRUE(WaitTakingHandOvers(time, [&] { return pane->GetMembers().Count() == 40u && endedOnce(); }))
        << pane->GetMembers().Count();
    zelktest::Pump(5);
    EXPECT_EQ(pane->GetPage(), CContactListFrame::kPageList);
    EXPECT_GT(pane->GetBuiltMemberRows(), 0);
    EXPECT_EQ(announced.Pages(), (std::vector<std::string>{"38 20", "38 20", ended}));
    EXPECT_EQ(Received(*s_env, "DepartmentManager.getDepartmentMember"), 3);
    int64_t stamp = 0;
    ASSERT_TRUE(roster->GetDepartmentLastUpdate(kNightShift, stamp));
    EXPECT_EQ(stamp, kPeopleStamp);

    // Opened again.
    m_contactList->ShowCategory(kContactOrganisation);
    zelktest::Pump(5);
    announced.Clear();
    s_env->Control()->clearReceived();
    pane->OnItemClick(kContactDepartment, kNightShift);
    EXPECT_EQ(pane->GetMembers().Count(), 40u);
    EXPECT_EQ(pane->GetPage(), CContactListFrame::kPageList);
    ASSERT_TRUE(WaitUntil(endedOnce, 60000));
    zelktest::Pump(5);
    std::string detail;
    EXPECT_EQ(Received(*s_env, "DepartmentManager.getDepartmentMember", &detail), 1);
    EXPECT_NE(detail.find("deptId=38 lastUpdate=" + std::to_string(kPeopleStamp) + " start=0 count=20"),
              std::string::npos)
        << detail;
    EXPECT_EQ(announced.Pages(), std::vector<std::string>{ended});
    EXPECT_EQ(pane->GetMembers().Count(), 40u);
}
