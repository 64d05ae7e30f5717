// The group dialogs over a real roster store: what the create logic sends
// and which answer it takes, the chosen-member list of the create dialogs,
// the member picker's modes and the hand-over choice. Draws the create
// dialog into build/bin/screenshots.
#include "group/CreateGroupDlg.h"
#include "group/CreateGroupLogic.h"
#include "group/ManagerMemberDlg.h"
#include "group/RosterLogic.h"
#include "group/SetGroupAdminDlg.h"

#include "ZelkRosterDB.h"
#include "ZelkUIGroup.h"
#include "ZelkUIRoster.h"
#include "login/LoginCookie.h"
#include "main/WinMessageBox.h"

#include <EventWait.h>

#include <win/MessageWindow.h>

#include <QApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QTemporaryDir>
#include <QWidget>

#include <gtest/gtest.h>

using zelktest::Pump;
using zelktest::WaitUntil;

using namespace DuiLib;

namespace {

// The signed-in user of all these tests. The base fixture sets it on the login context and also
// stores it as a member of department 3, so the creator's name can be read from the roster like
// anyone else's.
const int kOwnId = 500;

// A window that records what is posted to it.
class RecordingWindow {
public:
    // The parameters are kept raw. When w carries a pointer to a text, the record does not own it:
    // the test that reads the entry has to take the text over.
    struct Posted {
        win::UINT msg;
        win::WPARAM w;
        win::LPARAM l;
    };
    RecordingWindow()
    {
        // A function-local static registers the class once per process, however many windows the
        // tests open under the same class name.
        static bool registered = win::RegisterClass(L"GroupDialogsTestWindow", &RecordingWindow::Proc);
        (void)registered;
        m_hwnd = win::CreateWindowEx(L"GroupDialogsTestWindow", L"owner", nullptr, nullptr);
        // Creates the window's entry, or empties one left under the same handle value, so a test
        // starts from an empty list.
        Log()[m_hwnd].clear();
    }
    // The window goes before its log entry. Proc may still run during the destroy, and the later
    // erase removes whatever it logged under the dying handle.
    ~RecordingWindow()
    {
        win::DestroyWindow(m_hwnd);
        Log().erase(m_hwnd);
    }
    win::HWND Handle() const { return m_hwnd; }
    // The reference stays good while other windows come and go, because a std::map does not move
    // its elements. It ends with this window's own entry.
    std::vector<Posted>& Messages() { return Log()[m_hwnd]; }

private:
    // Proc is static and gets no object, so the log is shared and keyed by window handle. That is
    // also how a test with several windows can tell which of them was told.
    static std::map<win::HWND, std::vector<Posted>>& Log()
    {
        static std::map<win::HWND, std::vector<Posted>> log;
        return log;
    }
    static win::LRESULT Proc(win::HWND hwnd, win::UINT msg, win::WPARAM w, win::LPARAM l)
    {
        // Other window traffic is left out, so tests may check for an empty list or an exact size.
        // Recorded messages still go on to the default handling.
        if (msg == CCreateGroupLogic::kMsgCreateDone || msg == CCreateGroupLogic::kMsgOpenSession)
            Log()[hwnd].push_back({msg, w, l});
        return win::DefWindowProc(hwnd, msg, w, l);
    }
    win::HWND m_hwnd = nullptr;
};

// Installs a roster, a group object and a login context as the process-wide instances, over a
// fresh database in a temporary directory. The seed is a small tree: department 1 on top, 3 below
// it, with the signed-in user and three colleagues in 3. Message boxes are recorded and answered
// at once, so a dialog test checks m_boxes instead of waiting for a click.
class GroupTestBase : public ::testing::Test {
protected:
    GroupTestBase()
    {
        // Setup happens in the constructor, where the fatal ASSERT macros cannot be used because
        // they return from the function. Hence EXPECT here and ASSERT in the void helpers below.
        EXPECT_TRUE(m_store.OpenDB((m_dir.path().toStdString() + "/roster.db").c_str()));
        m_roster = new QuietRoster(&m_store, nullptr);
        Zelk::ZelkRoster::SetInstanceForTesting(m_roster);
        m_group = new Zelk::ZelkGroup(nullptr, nullptr);
        Zelk::ZelkGroup::SetInstanceForTesting(m_group);
        m_context = new Zelk::LoginUnities(nullptr, nullptr, Zelk::PasswordCipherSettings::Defaults());
        m_context->SetUserId(kOwnId);
        Zelk::LoginUnities::SetInstanceForTesting(m_context);
        Department(1, 0, "总部");
        Department(3, 1, "前端小组");
        // Just the top department is listed as visible. Department 3 is reached as its child.
        EXPECT_TRUE(m_roster->SaveVisibleDepartmentList({1}));
        Member(3, kOwnId, "我自己", 0);
        Member(3, 501, "张三", 1);
        Member(3, 502, "李四", 2);
        Member(3, 503, "王五", 3);
        // The text is read before Close, and Close(1) answers the box as soon as it is shown. The
        // hook captures the fixture, so it must not outlive it.
        SetMessageBoxShownHook([this](CWinMessageBox& box) {
            m_boxes.push_back(box.GetMessageText());
            box.Close(1);
        });
    }
    ~GroupTestBase() override
    {
        // The hook refers to this fixture and is taken out first. The pump then handles messages
        // still waiting while the roster, group and login instances exist, and after that they are
        // withdrawn in the reverse of the order they were installed.
        SetMessageBoxShownHook(nullptr);
        Pump();
        Zelk::LoginUnities::SetInstanceForTesting(nullptr);
        Zelk::ZelkGroup::SetInstanceForTesting(nullptr);
        Zelk::ZelkRoster::SetInstanceForTesting(nullptr);
    }

    // Requests for members and persons are swallowed and reported as accepted. What the dialogs
    // show therefore comes from the seeded store alone, and a person missing there, such as 9999,
    // stays unknown.
    class QuietRoster : public Zelk::ZelkRoster {
    public:
        using ZelkRoster::ZelkRoster;
        int ReqDepartmentMember(const std::string&, int, int, int) override { return 0; }
        bool ReqOneUserInfo(int, const Ice::LocalObjectPtr&) override { return true; }
    };

    void Department(int did, int parent, const char* name)
    {
        Zelk::DepartmentSummary d{};
        d.did = did;
        d.parent_id = parent;
        d.name = name;
        // Matches the four persons saved for department 3, the number of rows the screenshot test
        // waits for on that department's page.
        d.s_user_num = 4;
        ASSERT_TRUE(m_roster->SaveDepartmentSummaryList({d}));
    }
    void Member(int did, int id, const char* name, int sort)
    {
        // Value-initialised, so the fields not set here are zero. That is where the expected sex 0
        // of the stored persons in the create test comes from.
        Zelk::DepartmentMember m{};
        m.did = did;
        m.member_id = id;
        m.name = name;
        m.sort_id = sort;
        ASSERT_TRUE(m_roster->SaveDepartmentMemberList({m}));
        // The same record is saved twice, as a member of the department and as a person of his
        // own, so that he can be found by department as well as by id.
        ASSERT_TRUE(m_roster->SavePersonBriefList({m}));
    }

    // Destruction runs upwards from the last member: the login context, group and roster handles
    // are released before the store that the roster was given a pointer to, and the store goes
    // before the directory holding its file.
    QTemporaryDir m_dir;
    Quarn::ZelkRosterDB m_store;
    IceUtil::Handle<QuietRoster> m_roster;
    Zelk::ZelkGroupPtr m_group;
    Zelk::LoginUnitiesPtr m_context;
    std::vector<std::wstring> m_boxes;
};

// ---- the create logic ----------------------------------------------------------------------------

class SentCreate : public CCreateGroupLogic {
public:
    // Takes the place of the real send: the finished group and member list are copied for
    // inspection, and true tells the logic that the request went out.
    bool SendCreate(const Zelk::GroupInfo& g, const Zelk::GroupMemberSeq& m) override
    {
        group = g;
        members = m;
        ++sent;
        return true;
    }
    Zelk::GroupInfo group{};
    Zelk::GroupMemberSeq members;
    int sent = 0;
};

using CreateLogicTest = GroupTestBase;

// Persons are added as 503, 9999, 501, 501 and must come out as 500, 501, 503, 9999: sorted, the
// repeat dropped, the creator in front. Departments follow in the order they were added, 3 before
// 1, so they are not sorted by id. The entry of kind 3 vanishes.
TEST_F(CreateLogicTest, AGroupCarriesThePersonsAscendingWithTheCreatorThenTheDepartments)
{
    SentCreate logic;
    logic.AddMember(503, 2);
    logic.AddMember(9999, 2); // unknown to the roster store
    logic.AddMember(501, 2);
    logic.AddMember(501, 2);
    logic.AddMember(3, 1);
    logic.AddMember(1, 1);
    logic.AddMember(77, 3); // no such kind
    ASSERT_TRUE(logic.CreateGroup(L"前端群"));
    ASSERT_EQ(logic.sent, 1);

    struct Expected {
        int id;
        std::string name;
        int sex, type, role;
    };
    // The kinds given to AddMember turn into member types: 2, a person, becomes type 0 and 1, a
    // department, becomes type 1. Role 0 marks the creator and 1 the others. Sex is the stored
    // value for known persons, and 2 for departments and for somebody the roster does not know,
    // who also gets a substitute name built from his id.
    const std::vector<Expected> expected = {
        {kOwnId, "我自己", 0, 0, 0},
        {501, "张三", 0, 0, 1},
        {503, "王五", 0, 0, 1},
        {9999, "9999获取不到个人详情", 2, 0, 1},
        {3, "前端小组", 2, 1, 1},
        {1, "总部", 2, 1, 1},
    };
    // Fatal, because the loop below indexes the sent members by the expected count.
    ASSERT_EQ(logic.members.size(), expected.size());
    for (size_t i = 0; i < expected.size(); ++i) {
        SCOPED_TRACE(i);
        const Zelk::GroupMember& m = logic.members[i];
        EXPECT_EQ(m.member_id, expected[i].id);
        EXPECT_EQ(m.member_name, expected[i].name);
        EXPECT_EQ(m.sex, expected[i].sex);
        EXPECT_EQ(m.type, expected[i].type);
        EXPECT_EQ(m.role, expected[i].role);
    }
    // The request leaves without an id. The new group's id comes back later with
    // SignalCreateGroup.
    EXPECT_EQ(logic.group.gid, 0);
    EXPECT_EQ(logic.group.gname, "前端群");
    EXPECT_EQ(logic.group.type, 0);
    EXPECT_EQ(logic.group.creater_id, kOwnId);
    EXPECT_EQ(logic.group.create_name, "我自己");
    // No setting is stored in this test, so this is the limit used without one. The next test
    // shows a configured value taking its place.
    EXPECT_EQ(logic.group.user_limit_num, 500);
}

TEST_F(CreateLogicTest, TheMemberLimitComesFromTheSettingOfItsKind)
{
    // The values are texts and must arrive as numbers. The two kinds get different ones, so a
    // mix-up shows: "200" belongs to the group of type 0 and "50" to the discussion of type 1. The
    // login context is new for each test, so the settings do not leak into others.
    Zelk::CorpConfigSeq config(2);
    config[0].configName = "zelk_perm_group_max_size";
    config[0].configValue = "200";
    config[1].configName = "zelk_perm_discuss_max_size";
    config[1].configValue = "50";
    ASSERT_TRUE(m_context->SetUserConfig(config));
    SentCreate group;
    group.AddMember(501, 2);
    ASSERT_TRUE(group.CreateGroup(L"g"));
    EXPECT_EQ(group.group.user_limit_num, 200);
    SentCreate discussion;
    // Two persons, because a discussion with a single chosen person opens a chat and sends no
    // request.
    discussion.AddMember(501, 2);
    discussion.AddMember(502, 2);
    ASSERT_TRUE(discussion.CreateDiscuss(false));
    EXPECT_EQ(discussion.group.user_limit_num, 50);
    EXPECT_EQ(discussion.group.type, 1);
}

// The name starts with the signed-in user and goes on by ascending id, not by order of choice:
// 502, 501 gives 张三 before 李四.
TEST_F(CreateLogicTest, ADiscussionIsNamedAfterItsFirstThreeMembers)
{
    struct Case {
        std::vector<int> chosen;
        std::string name;
    };
    // With 503, 502, 501 there are four known names, so the first three are used and dots follow.
    // With 9999 and 502 just two names are known, so there are no dots although three members are
    // sent.
    const std::vector<Case> cases = {
        {{502, 501}, "我自己,张三,李四"},
        {{503, 502, 501}, "我自己,张三,李四..."},
        // An unknown person takes no part in the name but counts as a member.
        {{9999, 502}, "我自己,李四"},
    };
    for (const Case& c : cases) {
        SentCreate logic;
        for (int id : c.chosen)
            logic.AddMember(id, 2);
        logic.AddMember(3, 1); // departments are not sent with a discussion
        ASSERT_TRUE(logic.CreateDiscuss(false));
        EXPECT_EQ(logic.group.gname, c.name);
        // The chosen persons plus the signed-in user: three chosen give four members. The
        // department added above must not raise the count.
        EXPECT_EQ(logic.members.size(), c.chosen.size() + 1);
    }
}

TEST_F(CreateLogicTest, NothingChosenSendsNothingAndADiscussionOfOneOpensAChat)
{
    SentCreate empty;
    // Both calls refuse an empty choice by returning false, and neither reaches SendCreate.
    EXPECT_FALSE(empty.CreateGroup(L"g"));
    EXPECT_FALSE(empty.CreateDiscuss(false));
    EXPECT_EQ(empty.sent, 0);

    RecordingWindow owner, dialog;
    SentCreate one;
    // The logic reports to two windows: the dialog hears that the creation is done, the owner
    // which session to open. Separate recorders show that each gets its own message.
    one.SetWindows(owner.Handle(), dialog.Handle());
    one.AddMember(502, 2);
    // True although nothing is sent: a chat with one person needs no new group, so the logic
    // reports success at once.
    ASSERT_TRUE(one.CreateDiscuss(true));
    EXPECT_EQ(one.sent, 0);
    // The messages are posted, so they arrive with the message loop. Waiting for both keeps the
    // checks below from indexing an empty list.
    ASSERT_TRUE(WaitUntil([&] { return !owner.Messages().empty() && !dialog.Messages().empty(); }, 20000));
    // A w of 0 is success, with no error text attached.
    EXPECT_EQ(dialog.Messages()[0].w, 0u);
    EXPECT_EQ(owner.Messages()[0].msg, CCreateGroupLogic::kMsgOpenSession);
    // Here w 0 goes with a person's id in l. After a group was created the same message carries w
    // 1 and the group id, as the next test checks.
    EXPECT_EQ(owner.Messages()[0].w, 0u);
    EXPECT_EQ(owner.Messages()[0].l, 502);
}

TEST_F(CreateLogicTest, OnlyTheAnswerToItsOwnDialogsRequestIsTaken)
{
    // Answers reach all listeners through one signal and are told apart by the window handle they
    // carry. The third window plays another dialog with a request of its own.
    RecordingWindow owner, dialog, elsewhere;
    SentCreate logic;
    logic.SetWindows(owner.Handle(), dialog.Handle());
    logic.AddMember(501, 2);
    ASSERT_TRUE(logic.CreateGroup(L"g"));

    // A group another dialog made, and a failure of another dialog's request.
    m_group->SignalCreateGroup(7001, std::string(), elsewhere.Handle());
    m_group->SignalCreateGroup(0, "创建群失败", elsewhere.Handle());
    // An answer that names no window belongs to no dialog and is ignored as well.
    m_group->SignalCreateGroup(7002, std::string(), nullptr);
    // Gives a message posted by mistake the chance to arrive. Without the pump the empty lists
    // below would prove nothing.
    Pump();
    EXPECT_TRUE(owner.Messages().empty());
    EXPECT_TRUE(dialog.Messages().empty());

    m_group->SignalCreateGroup(0, "创建群失败", dialog.Handle());
    ASSERT_TRUE(WaitUntil([&] { return dialog.Messages().size() == 1; }, 20000));
    // The failure text travels as a heap-allocated string in w, and whoever receives the message
    // has to delete it. The recording window does not, so the test takes it over here.
    std::unique_ptr<std::wstring> text(reinterpret_cast<std::wstring*>(dialog.Messages()[0].w));
    EXPECT_EQ(*text, L"创建群失败");
    // -1 in l marks the failure, next to the text in w.
    EXPECT_EQ(dialog.Messages()[0].l, -1);

    // The failure did not end the listening: the same logic takes a second answer for its dialog,
    // so the user can try again. On success the dialog gets w 0 and the owner is told to open
    // group 7003.
    m_group->SignalCreateGroup(7003, std::string(), dialog.Handle());
    ASSERT_TRUE(WaitUntil([&] { return owner.Messages().size() == 1 && dialog.Messages().size() == 2; }, 20000));
    EXPECT_EQ(dialog.Messages()[1].w, 0u);
    EXPECT_EQ(owner.Messages()[0].w, 1u);
    EXPECT_EQ(owner.Messages()[0].l, 7003);
}

// ---- the create dialogs ------------------------------------------------------------------------

class RecordingCreate : public ICreateGroupLogic {
public:
    // Logged without any filtering. If a repeated tick got through the dialog, it would show here
    // as a second entry.
    void AddMember(int id, int kind) override { added.push_back({id, kind}); }
    void RemoveMember(int id, int kind) override { removed.push_back({id, kind}); }
    // The call is logged before the result is returned, so attempts that the test lets fail are in
    // the list too.
    bool CreateDiscuss(bool save) override
    {
        discussions.push_back(save);
        return result;
    }
    bool CreateGroup(const std::wstring& name) override
    {
        groups.push_back(name);
        return result;
    }
    void SetWindows(win::HWND o, win::HWND d) override
    {
        owner = o;
        dialog = d;
    }
    // The department the fixture puts the signed-in user in.
    int GetSelfDepartmentId() override { return 3; }

    std::vector<std::pair<int, int>> added, removed;
    std::vector<bool> discussions;
    std::vector<std::wstring> groups;
    win::HWND owner = nullptr, dialog = nullptr;
    // What both create calls answer. A test sets it to false to play a request that could not be
    // sent.
    bool result = true;
};

// Drives a real create dialog against a recording logic, with a real roster logic behind its
// picker. The checks compare what the controls show with what the logic was told.
class CreateDialogTest : public GroupTestBase {
protected:
    // The extra arguments go between the create logic and the roster logic, where
    // CCreateDiscussDlg takes its preselected ids. The plain group dialog has none.
    template <class Dialog, class... Args>
    void Open(const wchar_t* name, Args&&... args)
    {
        // Held in a local until it is created and shown. If Create fails, the assertion leaves
        // with m_dialog still empty and the destructor finds nothing to close.
        auto dialog = std::make_unique<Dialog>(m_owner.Handle(), &m_logic, std::forward<Args>(args)..., &m_rosterLogic);
        ASSERT_TRUE(dialog->Create(m_owner.Handle(), name, 0x80B, 0x20080));
        dialog->ShowWindow(true);
        m_dialog = std::move(dialog);
        Pump();
    }
    ~CreateDialogTest() override
    {
        // A null handle means the dialog already closed itself during the test. This destructor
        // runs before the base one, so a dialog still open is closed while the roster and group
        // instances are in place.
        if (m_dialog && m_dialog->GetHWND())
            m_dialog->Close();
        Pump();
    }
    // Does what the picker does when a row is ticked: it tells the dialog directly. The picker's
    // own check marks are not changed by it.
    void Tick(int id, bool on, int kind = 2, const wchar_t* name = L"某人")
    {
        RosterSelection s{id, kind, name, L""};
        m_dialog->OnSelectionChanged(&s, &on);
    }
    std::wstring Count() { return m_dialog->FindControl(L"lab_count")->GetText(); }
    // The notification goes straight to the paint manager. A control inside a list row is passed
    // in by the caller, who looks it up within that row.
    void Click(const std::wstring& name, CControlUI* control = nullptr)
    {
        if (!control)
            control = m_dialog->FindControl(name);
        // A failed assertion here just leaves Click. The calling test goes on.
        ASSERT_NE(control, nullptr) << name.size();
        m_dialog->GetPaintManager().SendNotify(control, L"click");
        Pump();
    }

    // The dialog is declared last and so destroyed first, before the two logics and the owner
    // window it was given.
    RecordingWindow m_owner;
    RecordingCreate m_logic;
    CRosterLogic m_rosterLogic;
    std::unique_ptr<CCreateGroupDlg> m_dialog;
};

TEST_F(CreateDialogTest, TicksFillTheListOnceAndTheCountFollows)
{
    Open<CCreateGroupDlg>(L"CreateGroupDlg");
    CSelMemberLayoutUI* list = m_dialog->GetSelectionList();
    ASSERT_NE(list, nullptr);
    ASSERT_NE(m_dialog->GetPicker(), nullptr);
    // The dialog has to register itself and its owner with the logic, since the logic's messages
    // go to these two windows.
    EXPECT_EQ(m_logic.dialog, m_dialog->GetHWND());
    EXPECT_EQ(m_logic.owner, m_owner.Handle());
    EXPECT_EQ(Count(), L"已选0人");

    // Four ticks make two rows: 501 is listed, its repeat ignored, the signed-in user skipped and
    // department 3 listed.
    Tick(501, true);
    Tick(501, true);
    Tick(kOwnId, true); // the signed-in user is a member anyway
    Tick(3, true, 1);
    EXPECT_EQ(list->GetItemCount(), 2);
    EXPECT_EQ(Count(), L"已选2人");
    CControlUI* row = list->FindItem(501, 2);
    ASSERT_NE(row, nullptr);
    // A row is named by kind and id, "2_501". The kind is needed because a person and a department
    // may share a number.
    EXPECT_EQ(row->GetName(), L"2_501");
    EXPECT_EQ(row->GetUserData(), L"IsItemPerson");
    EXPECT_EQ(list->FindItem(3, 1)->GetUserData(), L"IsItemDepart");
    // The dialog filters before it calls the logic: the repeat and the own id are missing here
    // too.
    EXPECT_EQ(m_logic.added, (std::vector<std::pair<int, int>>{{501, 2}, {3, 1}}));

    // Unticking a listed person removes the row and tells the logic once. Unticking 502, who has
    // no row, changes neither the count nor the logic.
    Tick(501, false);
    Tick(502, false); // never listed
    EXPECT_EQ(Count(), L"已选1人");
    EXPECT_EQ(m_logic.removed, (std::vector<std::pair<int, int>>{{501, 2}}));

    // The row's delete button takes the department away.
    Click(L"", m_dialog->GetPaintManager().FindSubControlByName(list->FindItem(3, 1), L"btn_sel_memberdel"));
    // The delete button ends in the same state as an untick: the row is gone, the count is down
    // and the logic is told with the department's kind.
    EXPECT_EQ(list->GetItemCount(), 0);
    EXPECT_EQ(Count(), L"已选0人");
    EXPECT_EQ(m_logic.removed.back(), std::make_pair(3, 1));
}

TEST_F(CreateDialogTest, CreateAsksForMembersAndANameAndWaitsForTheAnswer)
{
    Open<CCreateGroupDlg>(L"CreateGroupDlg");
    CControlUI* create = m_dialog->FindControl(L"btn_reqtnotice");
    ASSERT_NE(create, nullptr);
    // Three clicks meet three obstacles in turn: no members, then members but no name, then both
    // but a logic that answers false. Each adds its own box and leaves the button enabled.
    Click(L"btn_reqtnotice");
    Tick(501, true, 2, L"张三");
    Click(L"btn_reqtnotice");
    m_logic.result = false;
    m_dialog->FindControl(L"edt_grouptitle")->SetText(L" 前端群");
    Click(L"btn_reqtnotice");
    EXPECT_EQ(m_boxes, (std::vector<std::wstring>{L"成员不能为空!", L"群名称不能为空!", L"创建群组失败!"}));
    EXPECT_TRUE(create->IsEnabled());

    m_logic.result = true;
    Click(L"btn_reqtnotice");
    EXPECT_EQ(m_logic.groups.back(), L" 前端群"); // the name as typed
    // Once the logic has accepted, the button stays off until an answer arrives, so a second click
    // cannot send the request twice.
    EXPECT_FALSE(create->IsEnabled());

    // A failure shows the server's text and lets the user try again.
    win::PostMessage(m_dialog->GetHWND(), CCreateGroupLogic::kMsgCreateDone,
                     reinterpret_cast<win::WPARAM>(new std::wstring(L"创建群失败")), -1);
    // Three boxes came from the refused attempts, so the server's text is the fourth.
    ASSERT_TRUE(WaitUntil([&] { return m_boxes.size() == 4; }, 20000));
    EXPECT_EQ(m_boxes.back(), L"创建群失败");
    EXPECT_TRUE(create->IsEnabled());
    // So does the member-limit box.
    create->SetEnabled(false);
    win::PostMessage(m_dialog->GetHWND(), Zelk::kMsgAddGroupMemberDone, 0, 0);
    ASSERT_TRUE(WaitUntil([&] { return create->IsEnabled(); }, 20000));

    Tick(502, true, 2, L"李四");
    // The picker fills the department page while messages are served. The picture is taken only
    // after all four members are there.
    ASSERT_TRUE(WaitUntil([&] {
        CListUI* page = m_dialog->GetPicker()->GetDepartmentPage(3);
        return page && page->GetCount() == 4;
    }, 20000));
    // Tick informed the dialog alone. The picker's rows are checked separately, so that the
    // picture shows both sides agreeing.
    for (int id : {501, 502}) {
        const int kind = 2;
        const bool on = true;
        m_dialog->GetPicker()->SetItemChecked(&id, &kind, &on);
    }
    // The path is relative to the working directory. Saving does not create the folder, so it is
    // made first.
    QDir().mkpath("screenshots");
    EXPECT_TRUE(m_dialog->GetWidget()->grab().save("screenshots/CreateGroupDlg.png"));

    // Escape leaves it open; success closes it.
    m_dialog->SendMessage(win::WM_KEYDOWN, VK_ESCAPE, 0);
    Pump();
    EXPECT_NE(m_dialog->GetHWND(), nullptr);
    win::PostMessage(m_dialog->GetHWND(), CCreateGroupLogic::kMsgCreateDone, 0, 0);
    ASSERT_TRUE(WaitUntil([&] { return m_dialog->GetHWND() == nullptr; }, 20000));
}

TEST_F(CreateDialogTest, ADiscussionListsItsPreselectedPartnerAndPassesTheSaveOption)
{
    // The signed-in user is among the preselected ids and gets no row, so two ids give one. The
    // partner's name is not passed in: 李四 comes from the roster store.
    Open<CCreateDiscussDlg>(L"CreateDiscussDlg", std::vector<int>{kOwnId, 502});
    CSelMemberLayoutUI* list = m_dialog->GetSelectionList();
    ASSERT_NE(list, nullptr);
    EXPECT_EQ(list->GetItemCount(), 1);
    ASSERT_NE(list->FindItem(502, 2), nullptr);
    EXPECT_EQ(m_dialog->GetPaintManager().FindSubControlByName(list->FindItem(502, 2), L"lab_sel_membretitle")->GetText(),
              L"李四");
    EXPECT_EQ(Count(), L"已选1人");
    EXPECT_EQ(m_logic.added, (std::vector<std::pair<int, int>>{{502, 2}}));
    // Ticking the partner in the picker later adds nothing.
    Tick(502, true);
    EXPECT_EQ(list->GetItemCount(), 1);

    auto* save = m_dialog->FindControl<COptionUI>(L"opt_save");
    ASSERT_NE(save, nullptr);
    save->Selected(true, false);
    Click(L"btn_reqtnotice");
    // One entry, and it is true: the option's state went along with the single request.
    EXPECT_EQ(m_logic.discussions, std::vector<bool>{true});
    EXPECT_FALSE(m_dialog->FindControl(L"btn_reqtnotice")->IsEnabled());
}

// ---- the member picker ------------------------------------------------------------------------

TEST(ManagerMemberModeTest, DepartmentsAndWhatOkDoesByMode)
{
    struct Case {
        int mode;
        bool setting;
        bool departments;
        bool picker;
    };
    // The setting matters just for adding to a group, which appears with both values. A
    // discussion, a text message and the meetings refuse departments although it is on, and a
    // broadcast takes them although it is off. In the last four modes OK hands back a choice; in
    // the first three it adds members.
    const std::vector<Case> cases = {
        {CManagerMemberDlg::kAddToGroup, false, false, false},
        {CManagerMemberDlg::kAddToGroup, true, true, false},
        {CManagerMemberDlg::kAddToDiscussion, true, false, false},
        {CManagerMemberDlg::kBroadcast, false, true, true},
        {CManagerMemberDlg::kSms, true, false, true},
        {CManagerMemberDlg::kPhoneMeeting, true, false, true},
        {CManagerMemberDlg::kVideoMeeting, true, false, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.mode);
        EXPECT_EQ(CManagerMemberDlg::DepartmentsSelectable(c.mode, c.setting), c.departments);
        EXPECT_EQ(CManagerMemberDlg::IsPickerMode(c.mode), c.picker);
    }
}

// Uses the real selection and filtering of CManagerMemberLogic. Who already belongs to the group
// comes from a fixed list, and requests are kept instead of sent.
class MembersOf : public CManagerMemberLogic {
public:
    MembersOf(int kind, std::vector<int> active) : CManagerMemberLogic(8001, kind), m_active(std::move(active)) {}
    // Just the id is compared, without a kind, so a list such as {501, 3} covers a person and a
    // department alike.
    bool IsActiveMember(int id) override { return std::count(m_active.begin(), m_active.end(), id) > 0; }
    bool SendAdd(const Zelk::GroupMemberSeq& members, HWND) override
    {
        sent.push_back(members);
        return true;
    }
    std::vector<Zelk::GroupMemberSeq> sent;

private:
    std::vector<int> m_active;
};

class ManagerMemberTest : public GroupTestBase {
protected:
    void Open(int mode, IManagerMemberLogic* logic)
    {
        m_dialog = std::make_unique<CManagerMemberDlg>(mode, nullptr, logic, &m_rosterLogic);
        ASSERT_TRUE(m_dialog->Create(nullptr, L"ManagerMemberDlg", 0x80B, 0x20080));
        m_dialog->ShowWindow(true);
        Pump();
    }
    ~ManagerMemberTest() override
    {
        if (m_dialog && m_dialog->GetHWND())
            m_dialog->Close();
        Pump();
    }
    void Tick(int id, int kind = 2)
    {
        const bool on = true;
        // The name is a dummy on purpose. The names checked in the sent members must come from the
        // roster store, not from the tick.
        RosterSelection s{id, kind, L"某人", L""};
        m_dialog->OnSelectionChanged(&s, &on);
    }
    void Ok()
    {
        m_dialog->GetPaintManager().SendNotify(m_dialog->FindControl(L"btn_ok"), L"click");
        Pump();
    }
    CRosterLogic m_rosterLogic;
    std::unique_ptr<CManagerMemberDlg> m_dialog;
};

TEST_F(ManagerMemberTest, OnlyNewMembersAreAddedAndAllExistingOnesAreRefused)
{
    MembersOf logic(1, {501, 3});
    Open(CManagerMemberDlg::kAddToGroup, &logic);
    // The first OK has no choice at all. The second has 501 and department 3, both already in the
    // group. They get different texts, and neither sends anything.
    Ok();
    Tick(501);
    Tick(3, 1);
    Ok();
    EXPECT_EQ(m_boxes, (std::vector<std::wstring>{L"成员不能为空!", L"您选择的成员均已经存在，请重新选择!"}));
    EXPECT_TRUE(logic.sent.empty());

    // 501 and 3 are still ticked from before, so this OK meets a mix of old and new members and
    // must send just the new ones.
    Tick(502);
    Tick(1, 1);
    Tick(9999);
    Ok();
    ASSERT_EQ(logic.sent.size(), 1u);
    std::vector<std::pair<int, std::string>> sent;
    for (const Zelk::GroupMember& m : logic.sent[0])
        sent.push_back({m.member_id, m.member_name});
    // Persons come before departments: 1 was ticked before 9999 and still goes last. The existing
    // 501 and 3 are left out.
    EXPECT_EQ(sent, (std::vector<std::pair<int, std::string>>{{502, "李四"}, {9999, "9999获取不到个人详情"}, {1, "总部"}}));
    // The button is off while the request is out, and the done message turns it on again.
    EXPECT_FALSE(m_dialog->FindControl(L"btn_ok")->IsEnabled());
    win::PostMessage(m_dialog->GetHWND(), Zelk::kMsgAddGroupMemberDone, 0, 0);
    ASSERT_TRUE(WaitUntil([&] { return m_dialog->FindControl(L"btn_ok")->IsEnabled(); }, 20000));

    // A discussion never takes departments.
    MembersOf discussion(2, {});
    // Of two selections one is left. The person counts although the roster does not know him,
    // while the department is dropped for a discussion.
    discussion.AddSelected({504, 2, L"", L""});
    discussion.AddSelected({3, 1, L"", L""});
    ASSERT_EQ(discussion.NewMembers().size(), 1u);
}

TEST_F(ManagerMemberTest, InAPickerModeOkClosesWithTheChosenPersons)
{
    MembersOf logic(0, {});
    Open(CManagerMemberDlg::kBroadcast, &logic);
    // Ticked as 502, 501 and returned in that order. Unlike the members of a new group, a picked
    // list is not sorted by id.
    Tick(502);
    Tick(501);
    Ok();
    EXPECT_TRUE(logic.sent.empty());
    ASSERT_TRUE(WaitUntil([&] { return m_dialog->GetHWND() == nullptr; }, 20000));
    // Read after the window is gone: the choice lives in the logic, where the caller can fetch it
    // once the dialog has closed.
    EXPECT_EQ(logic.GetSelectedPersons(), (std::vector<int>{502, 501}));
}

// ---- the hand-over choice ----------------------------------------------------------------------

TEST_F(ManagerMemberTest, TheHandOverTakesTheLastPersonTickedAndEnablesOkWhileTicked)
{
    CSetGroupAdminLogic logic;
    CSetGroupAdminDlg dialog(nullptr, &logic, &m_rosterLogic);
    ASSERT_TRUE(dialog.Create(nullptr, L"SetGroupAdminDlg", 0x80B, 0x20080));
    Pump();
    CControlUI* ok = dialog.FindControl(L"btn_ok");
    ASSERT_NE(ok, nullptr);
    // Before the first tick there is nothing to hand over: OK is off and the stored id is -1.
    EXPECT_FALSE(ok->IsEnabled());
    EXPECT_EQ(logic.GetSelectedId(), -1);

    struct Step {
        int id, kind;
        bool on;
        bool okEnabled;
        int stored;
    };
    // A new person replaces the last one, and a department leaves both the id and the button
    // alone. After the untick the id 502 is still stored, so the disabled button, not the id,
    // shows that no choice stands.
    const std::vector<Step> steps = {
        {501, 2, true, true, 501},
        {3, 1, true, true, 501}, // departments do not count
        {502, 2, true, true, 502},
        {502, 2, false, false, 502},
    };
    for (const Step& s : steps) {
        RosterSelection selection{s.id, s.kind, L"", L""};
        dialog.OnSelectionChanged(&selection, &s.on);
        EXPECT_EQ(ok->IsEnabled(), s.okEnabled) << s.id;
        EXPECT_EQ(logic.GetSelectedId(), s.stored) << s.id;
    }
    // A local dialog is unknown to the fixture's destructor, which closes m_dialog alone, so the
    // test closes it itself.
    dialog.Close(2);
    Pump();
}

TEST_F(ManagerMemberTest, AHandOverTheCallerRefusesSaysWhyAndStaysOpenForAnotherChoice)
{
    const std::wstring ownerText = L"你已是本群群主，请选择其他成员";
    CSetGroupAdminLogic logic;
    // The refusal answers with the text to show. An empty text means that the person is accepted.
    logic.SetRefusal([&](int id) { return id == kOwnId ? ownerText : std::wstring(); });
    CSetGroupAdminDlg dialog(nullptr, &logic, &m_rosterLogic);
    ASSERT_TRUE(dialog.Create(nullptr, L"SetGroupAdminDlg", 0x80B, 0x20080));
    dialog.ShowWindow(true);
    Pump();
    std::vector<HWND> owners;
    // Replaces the base fixture's hook in order to note the owner window too. It still has to
    // close the box, or nobody would answer it.
    SetMessageBoxShownHook([&](CWinMessageBox& box) {
        m_boxes.push_back(box.GetMessageText());
        owners.push_back(box.GetOwner());
        box.Close(1);
    });
    // One attempt by the user: tick a person, then press OK.
    auto choose = [&](int id) {
        const bool on = true;
        RosterSelection selection{id, 2, L"", L""};
        dialog.OnSelectionChanged(&selection, &on);
        dialog.GetPaintManager().SendNotify(dialog.FindControl(L"btn_ok"), L"click");
        Pump();
    };

    choose(kOwnId);
    EXPECT_EQ(m_boxes, std::vector<std::wstring>{ownerText});
    // The box belongs to the picker, which is still open behind it.
    EXPECT_EQ(owners, std::vector<HWND>{dialog.GetHWND()});
    ASSERT_NE(dialog.GetHWND(), nullptr) << "the picker waits for another choice";

    choose(502);
    // 502 gets an empty refusal, so the dialog closes without a second box and the stored id is
    // the new choice, not the refused one.
    EXPECT_TRUE(WaitUntil([&] { return dialog.GetHWND() == nullptr; }, 20000));
    EXPECT_EQ(m_boxes.size(), 1u);
    EXPECT_EQ(logic.GetSelectedId(), 502);
}

} // namespace
