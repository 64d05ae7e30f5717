// The group and discussion cards over the group worker and a real roster
// store, their requests recorded and their answers told as the group helper
// tells them (from another thread): what the owner, a manager and a member
// may do, a refused rename or bulletin putting the stored text back, member
// lists merged in the worker's order, removal from a search row by the
// row's id, leaving only after OK, the wheel scrolling the page, and the
// dialogs the worker opens. Draws both cards into build/bin/screenshots.
#include "group/DiscussInfoDlg.h"
#include "group/GroupDialogs.h"
#include "group/GroupInfoDlg.h"

#include "ZelkRosterDB.h"
#include "ZelkUIGroup.h"
#include "ZelkUIRoster.h"
#include "common/StringHelper.h"
#include "login/LoginCookie.h"
#include "main/MainFrameMessages.h"
#include "main/WinMessageBox.h"

#include "ChainTestSupport.h"
#include "SentLog.h"

#include <win/MessageWindow.h>

#include <QDir>
#include <QTemporaryDir>
#include <QWidget>

#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <thread>

using namespace DuiLib;
using namespace ZelkTest;

namespace {

// The first three are users. Their part depends on the group: in kGroup kOwner is the owner, while
// kDiscussion was created by kManager and has kOwner as a plain member.
const int kOwner = 10001;
const int kManager = 10002;
const int kMember = 10003;
const int kGroup = 7001;
const int kDiscussion = 7002;
const int kDepartment = 21;

std::string N(long long v) { return std::to_string(v); }

// Overrides the requests that would go to the server, so that each leaves one line of text in the
// log. Reading the store and raising the answer signals stay with the base class, which lets a
// test play the server by raising the matching signal after a request.
class RecordingGroup : public Zelk::ZelkGroup {
public:
    using ZelkGroup::ZelkGroup;
    bool ReqModifyGroupInfo(const Zelk::GroupInfo& g) override
    {
        // The bulletin is logged by its size in bytes, not by its text. The seeded 周五发版 has four
        // characters of three UTF-8 bytes each, which gives the "/ 12" expected after a rename.
        return Add("modify " + N(g.gid) + " " + g.gname + " / " + N(static_cast<long long>(g.bulletin.size())));
    }
    bool ReqDeleteGroupMember(int gid, int type, const Zelk::GroupMemberSeq& m) override
    {
        // Only the first member is logged, and at(0) throws on an empty list, so a removal without
        // a member fails the test loudly.
        return Add("remove " + N(gid) + " type " + N(type) + " member " + N(m.at(0).member_id) + " " +
                   m.at(0).member_name);
    }
    bool ReqGetGroupMember(int gid, int) override { return Add("members " + N(gid)); }
    bool ReqGetGroupInfo(int gid, int, int) override { return Add("info " + N(gid)); }
    bool ReqUserQuitGroup(int gid, int type) override { return Add("quit " + N(gid) + " type " + N(type)); }
    bool ReqDeleteGroup(int gid, int) override { return Add("dissolve " + N(gid)); }
    bool ReqSetGroupManager(int gid, int operation, const std::vector<int>& ids) override
    {
        return Add("owner " + N(gid) + " op " + N(operation) + " to " + N(ids.at(0)));
    }
    // Sent apart from the loads the cards ask for on opening.
    std::vector<std::string> Changes() const
    {
        std::vector<std::string> out;
        // Both comparisons test a prefix, including its blank. "info 7001" and "members 7001" are
        // left out, while "modify 7001 ..." and "remove 7001 ..." are kept in the order they were
        // sent.
        for (const std::string& s : m_log.All())
            if (s.compare(0, 5, "info ") != 0 && s.compare(0, 8, "members ") != 0)
                out.push_back(s);
        return out;
    }
    void Clear() { m_log.Clear(); }
    // Looks through the whole log, including the loads that Changes leaves out, so a test can tell
    // that the members were asked for again.
    bool Asked(const std::string& load) const
    {
        const std::vector<std::string> all = m_log.All();
        return std::find(all.begin(), all.end(), load) != all.end();
    }

private:
    bool Add(const std::string& text) { return m_log.Add(text); }
    zelktest::SentLog m_log;
};

// Reports the user info requests as sent without sending them. No answer follows by itself, so a
// test that needs one raises SignalUserInfo by hand.
class QuietRoster : public Zelk::ZelkRoster {
public:
    using ZelkRoster::ZelkRoster;
    bool ReqUserInfo(const std::vector<int>&, const Ice::LocalObjectPtr&, int) override { return true; }
    bool ReqOneUserInfo(int, const Ice::LocalObjectPtr&) override { return true; }
};

// The main window: what the cards post to it.
class MainWindow {
public:
    MainWindow()
    {
        // The class name may be registered once per process while each test makes a new window,
        // hence the function-local static.
        static bool registered = win::RegisterClass(L"GroupCardsTestMain", &MainWindow::Proc);
        (void)registered;
        m_hwnd = win::CreateWindowEx(L"GroupCardsTestMain", L"main", nullptr, nullptr);
        // Proc is static and has no instance to write to, so what it records lives in static
        // lists. They outlast the window and have to be emptied for each new one.
        Opened().clear();
        Commands().clear();
    }
    ~MainWindow() { win::DestroyWindow(m_hwnd); }
    win::HWND Handle() const { return m_hwnd; }
    static std::vector<int>& Opened()
    {
        static std::vector<int> opened;
        return opened;
    }
    // The session switches: message, session type, key.
    static std::vector<std::string>& Commands()
    {
        static std::vector<std::string> commands;
        return commands;
    }

private:
    static win::LRESULT Proc(win::HWND hwnd, win::UINT msg, win::WPARAM w, win::LPARAM l)
    {
        // The person to chat with travels in lParam. The switch messages are taken as an inclusive
        // range of numbers and written as "message wParam lParam", for example "5370 1 7001".
        if (msg == UM_OPEN_SESSION)
            Opened().push_back(static_cast<int>(l));
        if (msg >= UM_SWITCH_MSG_OFF && msg <= UM_CANCEL_TOP_SESSION)
            Commands().push_back(N(msg) + " " + N(static_cast<long long>(w)) + " " + N(static_cast<long long>(l)));
        return win::DefWindowProc(hwnd, msg, w, l);
    }
    win::HWND m_hwnd = nullptr;
};

// Role 0 is the owner, 2 a manager and 1 a plain member; type 1 makes the member a department; a
// state other than 0 means he has left, so he gets no row.
Zelk::GroupMember Member(int id, const std::string& name, int role, int type = 0, int state = 0)
{
    Zelk::GroupMember m{};
    m.member_id = id;
    m.member_name = name;
    m.role = role;
    m.type = type;
    m.state = state;
    m.s_last_update = 1;
    return m;
}

// A member row for the worker's signals.
_tagMemberInfoUI Row(int id, const wchar_t* name, bool enabled = true, int kind = 2)
{
    _tagMemberInfoUI row;
    row.memberId = id;
    row.name = name;
    // A disabled row in a member list stands for somebody who has left, and merging it takes his
    // row away.
    row.enabled = enabled;
    // Kind 2 is a person and 1 a department. FindMemberRow takes the kind along with the id, as in
    // (2, 10004) and (1, 900).
    row.kind = kind;
    return row;
}

// Runs real cards over a real store and worker, with the server and the dialogs replaced. The
// control path is a notification sent to a control, a request in m_group, an answer raised from
// another thread, and then the changed controls, m_boxes or m_cards.
class GroupCardsTest : public ::testing::Test {
protected:
    // The roster, group and login instances are in place and the store is filled before the logic
    // is made, so whatever the logic or a card looks up afterwards finds them.
    void SetUp() override
    {
        ASSERT_TRUE(m_store.OpenDB((m_dir.path().toStdString() + "/roster.db").c_str()));
        m_roster = new QuietRoster(&m_store, nullptr);
        m_group = new RecordingGroup(&m_store, nullptr);
        Zelk::ZelkRoster::SetInstanceForTesting(m_roster);
        Zelk::ZelkGroup::SetInstanceForTesting(m_group);
        m_context = new Zelk::LoginUnities(nullptr, nullptr, Zelk::PasswordCipherSettings::Defaults());
        m_context->SetUserId(kOwner);
        Zelk::LoginUnities::SetInstanceForTesting(m_context);
        Seed();
        Zelk::GroupLogicOptions options;
        options.loadMsgDB = false;
        // These three options take the place of windows: a person's card is noted by id, a message
        // by its text, and the choice of a new owner is answered at once from m_newOwner. No modal
        // loop waits for a user.
        options.dialogs.openUserCard = [this](win::HWND, int id) {
            m_cards.push_back(id);
            return 1;
        };
        options.dialogs.showMessage = [this](win::HWND, const std::wstring& text) { m_boxes.push_back(text); };
        options.dialogs.chooseNewOwner = [this](win::HWND, const std::function<std::wstring(int)>&) {
            return m_newOwner;
        };
        m_logic.reset(new Zelk::CGroupLogic(options));
        m_logic->SetMainHwnd(m_main.Handle());
        // Each message box is answered with m_answer as soon as it shows. Its text goes to the
        // same m_boxes as the showMessage option's, so that list holds both kinds in the order
        // they appeared.
        SetMessageBoxShownHook([this](CWinMessageBox& box) {
            m_boxes.push_back(box.GetMessageText());
            box.Close(m_answer);
        });
    }
    // The order matters: the card was given a raw pointer to the logic, so it is closed, pumped
    // and deleted first, then the logic goes, and last the instances both may use. The hook
    // captures this fixture and must not stay installed after it.
    void TearDown() override
    {
        if (m_card && m_card->GetHWND())
            m_card->Close(1);
        zelktest::Pump(5);
        m_card.reset();
        SetMessageBoxShownHook(nullptr);
        m_logic.reset();
        Zelk::LoginUnities::SetInstanceForTesting(nullptr);
        Zelk::ZelkGroup::SetInstanceForTesting(nullptr);
        Zelk::ZelkRoster::SetInstanceForTesting(nullptr);
    }

    void Seed()
    {
        // An ASSERT in the lambda leaves the lambda alone, so SetUp carries on after a failed
        // save.
        auto group = [this](int gid, int type, const std::string& name, int creator, const std::string& creatorName) {
            Zelk::GroupInfo g{};
            g.gid = gid;
            g.type = type;
            g.gname = name;
            g.bulletin = "周五发版";
            g.creater_id = creator;
            g.create_name = creatorName;
            ASSERT_TRUE(m_store.SaveGroup(g));
        };
        group(kGroup, 0, "项目组", kOwner, "李伟");
        group(kDiscussion, 1, "午饭", kManager, "张伟");
        // 王五 is part of 王五一's name: a search for 王五一 finds only him.
        for (const Zelk::GroupMember& m :
             {Member(kOwner, "李伟", 0), Member(kManager, "张伟", 2), Member(kMember, "王五", 1),
              Member(10004, "王五一", 1), Member(900, "研发部", 1, 1), Member(10005, "走了的人", 1, 0, 1)})
            ASSERT_TRUE(m_store.SaveGroupMember(kGroup, m));
        // The roles are turned round here: role 0 is kManager, who also created the discussion,
        // and kOwner has role 1.
        for (const Zelk::GroupMember& m : {Member(kOwner, "李伟", 1), Member(kManager, "张伟", 0)})
            ASSERT_TRUE(m_store.SaveGroupMember(kDiscussion, m));
        // This department is where the persons belong and gives search rows their "-研发部" ending.
        // It shares its name with member 900 of the group, but its id is 21.
        Zelk::DepartmentSummarySeq departments(1);
        departments[0].did = kDepartment;
        departments[0].name = "研发部";
        ASSERT_TRUE(m_store.SaveDepartmentSummaryList(departments));
        Zelk::UserSummarySeq persons;
        for (auto [id, name] : std::vector<std::pair<int, std::string>>{
                 {kOwner, "李伟"}, {kManager, "张伟"}, {kMember, "王五"}, {10004, "王五一"}}) {
            Zelk::UserSummary p{};
            p.pid = id;
            p.name = name;
            p.department_id = kDepartment;
            persons.push_back(p);
        }
        // The summaries and the details are passed as two lists of equal length, so the details
        // are made as many as the persons and left at their defaults.
        ASSERT_TRUE(m_store.SavePersonList(persons, Zelk::UserDetailInfoSeq(persons.size())));
    }

    // Makes a card, shows it and waits until its member list has rows. Moving the unique_ptr does
    // not move the card, so the reference stays valid until m_card is replaced; a test that opens
    // several cards therefore waits for the former one to close. The checks are EXPECTs because
    // the function returns a reference.
    template <class Card>
    Card& Open(int id, const wchar_t* name)
    {
        auto card = std::make_unique<Card>(id, m_main.Handle(), m_logic.get());
        EXPECT_TRUE(card->Create(m_main.Handle(), name, 0x80B, 0x20080));
        card->ShowWindow(true);
        Card& shown = *card;
        m_card = std::move(card);
        // The stored members: five rows (the one who left has none).
        EXPECT_TRUE(WaitUntil([&] { return shown.GetMemberList() && shown.GetMemberList()->GetCount() > 0; }));
        return shown;
    }
    // Sends the notification as the control would and then pumps, so that work the card posts to
    // itself has a chance to run before the caller's next check. With a null control this fails
    // and returns without pumping.
    void Send(CControlUI* control, const wchar_t* type = DUI_MSGTYPE_CLICK)
    {
        ASSERT_NE(control, nullptr);
        m_card->GetPaintManager().SendNotify(control, type);
        zelktest::Pump(5);
    }
    // A name the card does not have gives a null control, which Send reports as a failure.
    void Click(const wchar_t* name) { Send(m_card->FindControl(name)); }
    // Several rows hold parts of the same name, so the search starts at the row. A null row gives
    // null, which lets a missing row fail in the caller's check.
    CControlUI* Part(CControlUI* row, const wchar_t* name)
    {
        return row ? m_card->GetPaintManager().FindSubControlByName(row, name) : nullptr;
    }
    // Reads the rows from top to bottom. Person and department rows name their title label alike,
    // so both appear.
    std::vector<std::wstring> Titles()
    {
        std::vector<std::wstring> out;
        CListUI* list = m_card->GetMemberList();
        for (int i = 0; i < list->GetCount(); ++i)
            out.push_back(Part(list->GetItemAt(i), L"lab_membretitle")->GetText());
        return out;
    }
    // The group helper's answers come on an Ice thread.
    template <class F>
    void FromIceThread(F&& tell)
    {
        // Joining at once means the signal has been raised completely when this returns, and the
        // lambda may capture locals by reference. The card's reaction on its own thread may still
        // be pending, so callers follow up with WaitUntil or a pump.
        std::thread(std::forward<F>(tell)).join();
    }
    void Screenshot(const char* file)
    {
        zelktest::Pump(5);
        // The path is relative to the working directory, and mkpath makes the directory on first
        // use and succeeds if it is already there.
        QDir().mkpath("screenshots");
        EXPECT_TRUE(m_card->GetWidget()->grab().save(file));
    }

    // Members are destroyed in reverse order: the card goes before the logic, the logic before the
    // main window, and the store before the directory that holds its file.
    QTemporaryDir m_dir;
    Quarn::ZelkRosterDB m_store;
    IceUtil::Handle<QuietRoster> m_roster;
    IceUtil::Handle<RecordingGroup> m_group;
    Zelk::LoginUnitiesPtr m_context;
    MainWindow m_main;
    std::unique_ptr<Zelk::CGroupLogic> m_logic;
    std::unique_ptr<CGroupCardDlg> m_card;
    std::vector<std::wstring> m_boxes;
    std::vector<int> m_cards;
    // What the message box hook answers: 1 is OK, and the tests use 2 and 0 for a box that was not
    // agreed to.
    int m_answer = 1;
    // -1 means that no new owner was chosen; a test that hands the group over sets a member's id.
    int m_newOwner = -1;
};

} // namespace

TEST_F(GroupCardsTest, TheOwnerManagesTheGroupManagersAndMembersOnlyLeaveIt)
{
    struct Case {
        int viewer;
        bool owner;
    };
    // The manager is expected to see just what the plain member sees: his role changes his place
    // in the list but not the buttons.
    const std::vector<Case> cases = {{kOwner, true}, {kManager, false}, {kMember, false}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.viewer);
        m_context->SetUserId(c.viewer);
        CGroupInfoDlg& card = Open<CGroupInfoDlg>(kGroup, L"GroupInfoDlg");
        // The creator's name arrives through the worker, and the button states are checked after
        // it. Before that the card may still show its initial state.
        ASSERT_TRUE(WaitUntil([&] { return card.FindControl(L"lab_createname")->GetText() == L"李伟"; }));
        EXPECT_EQ(card.FindControl(L"edt_groupname")->GetText(), L"项目组");
        EXPECT_EQ(card.FindControl(L"btn_delgroup")->IsVisible(), c.owner);
        EXPECT_EQ(card.FindControl(L"btn_quitgroup")->IsVisible(), !c.owner);
        for (const wchar_t* button : {L"btn_setadm", L"btn_addmem", L"btn_edt", L"btn_edtnotice"})
            EXPECT_EQ(card.FindControl(button)->IsEnabled(), c.owner) << Zelk::WideToUtf8(button);
        // The look of the transfer button is part of its text: the text names the "trun_invaild"
        // image while the viewer may not use it.
        EXPECT_EQ(card.FindControl(L"btn_setadm")->GetText().find(L"trun_invaild") != std::wstring::npos, !c.owner);
        // The owner comes first, then the manager, the plain members and last the department.
        // Member 10005 is stored with state 1 and is absent, which leaves five of the six.
        EXPECT_EQ(Titles(), (std::vector<std::wstring>{L"李伟", L"张伟", L"王五", L"王五一", L"研发部"}));
        // The area is sized to hold all rows, at 47 each: five rows give 235. The card's page does
        // the scrolling, not the list.
        EXPECT_EQ(card.GetMemberList()->GetCount() * 47, card.FindControl(L"tab_member_or_search")->GetFixedHeight());

        // Remove buttons on hover: the owner's, never on his own row.
        CControlUI* other = card.FindMemberRow(2, 10004);
        CControlUI* own = card.FindMemberRow(2, c.viewer);
        CControlUI* department = card.FindMemberRow(1, 900);
        Send(other, DUI_MSGTYPE_ITEMMOUSEENTER);
        Send(own, DUI_MSGTYPE_ITEMMOUSEENTER);
        Send(department, DUI_MSGTYPE_ITEMMOUSEENTER);
        EXPECT_EQ(Part(other, L"btn_memberdel")->IsVisible(), c.owner);
        EXPECT_FALSE(Part(own, L"btn_memberdel")->IsVisible());
        EXPECT_EQ(Part(department, L"btn_delete_dept")->IsVisible(), c.owner);
        Send(other, DUI_MSGTYPE_ITEMMOUSELEAVE);
        EXPECT_FALSE(Part(other, L"btn_memberdel")->IsVisible());

        // A click opens another person's card, never one's own; a double
        // click opens a chat with him and closes the card.
        m_cards.clear();
        Send(own, DUI_MSGTYPE_ITEMCLICK);
        Send(other, DUI_MSGTYPE_ITEMCLICK);
        EXPECT_EQ(m_cards, std::vector<int>{10004});
        if (c.owner)
            Screenshot("screenshots/GroupInfoDlg.png");
        Send(own, DUI_MSGTYPE_ITEMDBCLICK);
        EXPECT_TRUE(MainWindow::Opened().empty());
        Send(other, DUI_MSGTYPE_ITEMDBCLICK);
        EXPECT_EQ(MainWindow::Opened(), std::vector<int>{10004});
        // The double click closes the card, and the next round's Open replaces m_card, so the
        // window has to be gone first.
        ASSERT_TRUE(WaitUntil([&] { return card.GetHWND() == nullptr; }));
        // The list is static and would otherwise carry 10004 into the next round's check that it
        // is empty.
        MainWindow::Opened().clear();
    }

    // The owner controls follow a change of owner.
    m_context->SetUserId(kManager);
    CGroupInfoDlg& card = Open<CGroupInfoDlg>(kGroup, L"GroupInfoDlg");
    ASSERT_TRUE(WaitUntil([&] { return card.FindControl(L"lab_createname")->GetText() == L"李伟"; }));
    EXPECT_FALSE(card.FindControl(L"btn_delgroup")->IsVisible());
    // Stored before the signal is raised, so a read that follows the signal already finds kManager
    // with role 0.
    ASSERT_TRUE(m_store.SaveGroupMember(kGroup, Member(kManager, "张伟", 0)));
    FromIceThread([&] { m_logic->GetSignals().SignalOwnerName(kGroup, L"张伟", true); });
    ASSERT_TRUE(WaitUntil([&] { return card.FindControl(L"lab_createname")->GetText() == L"张伟"; }));
    EXPECT_TRUE(card.FindControl(L"btn_delgroup")->IsVisible());
    EXPECT_TRUE(card.FindControl(L"btn_setadm")->IsEnabled());

    // Escape leaves the card open.
    card.SendMessage(win::WM_KEYDOWN, VK_ESCAPE, 0);
    zelktest::Pump(5);
    EXPECT_NE(card.GetHWND(), nullptr);
}

TEST_F(GroupCardsTest, ARenameOrBulletinShowsOnceTakenAndARefusalPutsTheStoredTextBack)
{
    CGroupInfoDlg& card = Open<CGroupInfoDlg>(kGroup, L"GroupInfoDlg");
    // The edit button is enabled once the card knows that the viewer is the owner; clicking
    // earlier would test a card that is not ready.
    ASSERT_TRUE(WaitUntil([&] { return card.FindControl(L"btn_edt")->IsEnabled(); }));
    auto* name = card.FindControl<CEditUI>(L"edt_groupname");
    auto* pages = card.FindControl<CTabLayoutUI>(L"tab_edtorshow");
    // The answer signal carries an error text, and an empty one means success. The text is in the
    // ANSI encoding here and is expected back as the wide original in the box.
    const std::string refused = Zelk::WideToAnsi(L"修改群信息失败");
    // The stored bulletin is there before its page is ever opened.
    EXPECT_EQ(card.FindControl(L"redt_notice")->GetText(), L"周五发版");

    // A cleared name is refused at once; the edit stays open.
    Click(L"btn_edt");
    // Page 1 is the one with save and cancel, page 0 the one with the edit button. Together with
    // the read-only flag this tells whether the name is being edited.
    EXPECT_EQ(pages->GetCurSel(), 1);
    EXPECT_FALSE(name->IsReadOnly());
    name->SetText(L"");
    Click(L"btn_save");
    // The check works on the client: the box appears, the stored name is put back and no request
    // goes out, as the Changes check after the next save confirms.
    EXPECT_EQ(m_boxes, std::vector<std::wstring>{L"群名称不能为空!"});
    EXPECT_EQ(name->GetText(), L"项目组");
    EXPECT_EQ(pages->GetCurSel(), 1);

    // Refused by the server: the text, then the stored name again.
    name->SetText(L"新项目组");
    Click(L"btn_save");
    // A single entry proves that the cleared name was not sent. A rename sends the bulletin along,
    // here the stored one with its 12 bytes.
    EXPECT_EQ(m_group->Changes(), std::vector<std::string>{"modify 7001 新项目组 / 12"});
    EXPECT_EQ(pages->GetCurSel(), 0);
    EXPECT_TRUE(name->IsReadOnly());
    FromIceThread([&] { m_group->SignalModifyGroupInfo(kGroup, refused); });
    // Two boxes by now: the one for the empty name and this refusal.
    ASSERT_TRUE(WaitUntil([&] { return m_boxes.size() == 2; }));
    EXPECT_EQ(m_boxes.back(), L"修改群信息失败");
    EXPECT_EQ(name->GetText(), L"项目组");

    // Taken: the helper stored it before telling.
    Click(L"btn_edt");
    name->SetText(L"新项目组");
    Click(L"btn_save");
    Zelk::GroupInfo stored{};
    ASSERT_TRUE(m_group->GetGroup(kGroup, stored));
    stored.gname = "新项目组";
    ASSERT_TRUE(m_store.SaveGroup(stored));
    FromIceThread([&] { m_group->SignalModifyGroupInfo(kGroup, std::string()); });
    zelktest::Pump(5);
    // The name already read so before the answer came. The check is that success does not put the
    // former name back and, with still two boxes, that it says nothing.
    EXPECT_EQ(name->GetText(), L"新项目组");
    EXPECT_EQ(m_boxes.size(), 2u);

    // Cancel puts back what was shown.
    Click(L"btn_edt");
    name->SetText(L"不要了");
    Click(L"btn_cancle");
    EXPECT_EQ(name->GetText(), L"新项目组");

    // The group's info answered while the name is being written (another
    // member renamed it) leaves the typing alone; shown, it is taken.
    _tagGroupInfoUI renamed;
    renamed.name = L"别人改的名";
    renamed.bulletin = L"别人的公告";
    renamed.owner = L"李伟";
    // Raises the same foreign info each time it is called. It is used while the name is being
    // typed, after the cancel, and while a bulletin is being written, so one answer is seen both
    // ignored and taken.
    const auto infoArrives = [&] {
        FromIceThread([&] { m_logic->GetSignals().SignalGroupInfoUI(kGroup, renamed); });
        zelktest::Pump(5);
    };
    Click(L"btn_edt");
    name->SetText(L"正在输入");
    infoArrives();
    EXPECT_EQ(name->GetText(), L"正在输入");
    // Cancel ends the edit first; the info that arrives after it is then taken, where the same
    // info was ignored a moment ago.
    Click(L"btn_cancle");
    infoArrives();
    EXPECT_EQ(name->GetText(), L"别人改的名");

    // Bulletins: 1024 characters go, 1025 and an empty one do not; a refusal
    // shows the stored bulletin again.
    m_group->Clear();
    m_boxes.clear();
    auto* bulletin = card.FindControl<CRichEditUI>(L"redt_notice");
    card.FindControl<COptionUI>(L"opt_notice")->Activate();
    zelktest::Pump(5);
    EXPECT_EQ(card.FindControl<CTabLayoutUI>(L"tab_sel")->GetCurSel(), 1);
    EXPECT_FALSE(bulletin->IsEnabled());
    struct Case {
        std::wstring text;
        std::wstring box;
        bool sent;
    };
    // The limit lies between the last two: 1025 characters are refused and 1024 are sent. The sent
    // case comes last because it ends the edit and leaves a request waiting for the refusal raised
    // below.
    const std::vector<Case> cases = {
        {L"", L"群公告不能为空!", false},
        {std::wstring(1025, L'公'), L"群公告超过1024字!", false},
        {std::wstring(1024, L'公'), L"", true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text.size());
        m_boxes.clear();
        m_group->Clear();
        Click(L"btn_edtnotice");
        EXPECT_TRUE(bulletin->IsEnabled());
        bulletin->SetText(c.text);
        Click(L"btn_reqtnotice");
        EXPECT_EQ(m_boxes, c.box.empty() ? std::vector<std::wstring>{} : std::vector<std::wstring>{c.box});
        EXPECT_EQ(m_group->Changes().size(), c.sent ? 1u : 0u);
        // A refused bulletin stays in edit.
        EXPECT_EQ(card.FindControl(L"btn_reqtnotice")->IsVisible(), !c.sent);
    }
    m_boxes.clear();
    FromIceThread([&] { m_group->SignalModifyGroupInfo(kGroup, refused); });
    ASSERT_TRUE(WaitUntil([&] { return m_boxes.size() == 1; }));
    // The name and bulletin from infoArrives were signalled but never saved, so the store still
    // holds 周五发版. That it comes back shows the refusal reads the store, not the text shown last.
    EXPECT_EQ(bulletin->GetText(), L"周五发版");
    Screenshot("screenshots/GroupInfoDlgBulletin.png");

    // So does a bulletin being written.
    Click(L"btn_edtnotice");
    bulletin->SetText(L"草稿");
    infoArrives();
    EXPECT_EQ(bulletin->GetText(), L"草稿");
}

TEST_F(GroupCardsTest, TheOptionsPinTheSessionAndSwitchItsRemindersOffWhileSelected)
{
    // Open is called for its effect, and the steps work on m_card.
    Open<CGroupInfoDlg>(kGroup, L"GroupInfoDlg");
    // "消息免打扰": selected means reminders off, as the recent list marks it.
    struct Step {
        const wchar_t* option;
        std::string command;
    };
    // Each option is activated twice, first selecting and then clearing it, so the pairs of
    // numbers are on and off: 5370 then 5371 for the reminders, 5377 then 5378 for the pin. The 1
    // is the session type of a group and 7001 the group.
    const std::vector<Step> steps = {
        {L"opt_seldisturb", "5370 1 7001"},
        {L"opt_seldisturb", "5371 1 7001"},
        {L"opt_seltopgroup", "5377 1 7001"},
        {L"opt_seltopgroup", "5378 1 7001"},
    };
    for (const Step& step : steps) {
        MainWindow::Commands().clear();
        m_card->FindControl<COptionUI>(step.option)->Activate();
        zelktest::Pump(5);
        // Comparing the whole list proves that one click posts exactly one message.
        EXPECT_EQ(MainWindow::Commands(), std::vector<std::string>{step.command}) << Zelk::WideToUtf8(step.option);
    }
}

TEST_F(GroupCardsTest, MemberListsMergeInTheWorkersOrder)
{
    CGroupInfoDlg& card = Open<CGroupInfoDlg>(kGroup, L"GroupInfoDlg");
    ASSERT_TRUE(WaitUntil([&] { return card.GetMemberList()->GetCount() == 5; }));
    // The server's list: a new member, one renamed, one who left; 研发部 and
    // 王五一 are not in it and keep their rows after the list's.
    const Zelk::MemberRows rows = {Row(kMember, L"王五"), Row(10006, L"新人"), Row(kOwner, L"李伟(群主)"),
                                   Row(kManager, L"张伟", false)};
    FromIceThread([&] { m_logic->GetSignals().SignalMemberList(kGroup, rows); });
    // The count is 5 both before and after the merge, since one row is added and one goes, so
    // waiting for the count alone would end too early. The new title in second place shows that
    // the list was taken.
    ASSERT_TRUE(WaitUntil([&] { return card.GetMemberList()->GetCount() == 5 && Titles()[1] == L"新人"; }));
    // The list's enabled rows come first in the list's own order, with the new title for kOwner.
    // 张伟 is disabled and drops out, and the two rows the list does not mention follow in their
    // former order.
    EXPECT_EQ(Titles(), (std::vector<std::wstring>{L"王五", L"新人", L"李伟(群主)", L"王五一", L"研发部"}));
    EXPECT_EQ(card.FindControl(L"tab_member_or_search")->GetFixedHeight(), 5 * 47);
    // The user data tells a person's row from a department's. It has to be right for a row the
    // merge has just made as well as for one it kept.
    EXPECT_EQ(card.FindMemberRow(2, 10006)->GetUserData(), L"IsPerson");
    EXPECT_EQ(card.FindMemberRow(1, 900)->GetUserData(), L"IsDepart");

    // An empty list changes nothing; another group's list is not ours.
    FromIceThread([&] {
        m_logic->GetSignals().SignalMemberList(kGroup, Zelk::MemberRows());
        m_logic->GetSignals().SignalMemberList(kDiscussion, {Row(1, L"别的组")});
    });
    zelktest::Pump(5);
    EXPECT_EQ(card.GetMemberList()->GetCount(), 5);
    // Added members get a row each, once.
    FromIceThread([&] { m_logic->GetSignals().SignalMembersAdded(kGroup, {Row(10007, L"又一个"), Row(kMember, L"王五")}); });
    // Two rows were signalled, but 王五 already has his, so the five become six and not seven.
    ASSERT_TRUE(WaitUntil([&] { return card.GetMemberList()->GetCount() == 6; }));
}

TEST_F(GroupCardsTest, AServerListBeforeTheStoredOneLeavesOneRowPerMember)
{
    // The chat window's member answer may come while the card's own loads
    // still wait for the worker: the stored rows that follow are merged, not
    // shown a second time, and what the store holds by then is what shows.
    auto card = std::make_unique<CGroupInfoDlg>(kGroup, m_main.Handle(), m_logic.get());
    // Made here and not through Open, because Open waits for the first rows, and this test needs
    // to signal its list before the stored ones arrive.
    ASSERT_TRUE(card->Create(m_main.Handle(), L"GroupInfoDlg", 0x80B, 0x20080));
    CGroupInfoDlg& shown = *card;
    m_card = std::move(card);
    Zelk::MemberRows served;
    const int id = kGroup;
    // Called directly on the test's thread, past the worker's queue, to get the same five rows the
    // store would give. They are then signalled as if the server had answered first.
    ASSERT_TRUE(m_logic->LoadGroupMembers(&id, &served));
    FromIceThread([&] { m_logic->GetSignals().SignalMemberList(kGroup, served); });
    ASSERT_TRUE(WaitUntil([&] { return shown.GetMemberList()->GetCount() == 5; }));
    // 王五一 leaves before the stored rows reach the card.
    ASSERT_TRUE(m_store.SaveGroupMember(kGroup, Member(10004, "王五一", 1, 0, 1)));
    // Nothing queued and nothing loading means that the worker has done its part; the pump after
    // it lets the card take what was posted.
    ASSERT_TRUE(WaitUntil([&] { return m_logic->QueuedCount() == 0 && !m_logic->IsLoading(); }));
    zelktest::Pump(5);
    // Four rows: the stored list no longer has 王五一, so his served row goes too, and none of the
    // others appears twice. The height follows, 4 * 47 = 188.
    EXPECT_EQ(Titles(), (std::vector<std::wstring>{L"李伟", L"张伟", L"王五", L"研发部"}));
    EXPECT_EQ(shown.FindControl(L"tab_member_or_search")->GetFixedHeight(), 4 * 47);
}

TEST_F(GroupCardsTest, ASearchRowRemovesTheMemberWithItsIdOnceTheServerSaysSo)
{
    CGroupInfoDlg& card = Open<CGroupInfoDlg>(kGroup, L"GroupInfoDlg");
    ASSERT_TRUE(WaitUntil([&] { return card.FindControl(L"btn_delgroup")->IsVisible(); }));
    // A list from the server that names him, as the card keeps it.
    FromIceThread([&] { m_logic->GetSignals().SignalMemberList(kGroup, {Row(10004, L"王五一")}); });
    zelktest::Pump(5);
    // The list named one member; the other four keep their rows, so the count stays at 5.
    ASSERT_EQ(card.GetMemberList()->GetCount(), 5);
    auto* search = card.FindControl<CEditUI>(L"edt_search");
    // The blank inside the text does not spoil the match, and 王五 is not found, because his name
    // lacks the last character.
    search->SetText(L"王五 一");
    Send(search, DUI_MSGTYPE_TEXTCHANGED);
    EXPECT_TRUE(card.IsSearchPageShown());
    CSearchLayoutUI* results = card.GetSearchLayout();
    ASSERT_TRUE(WaitUntil([&] { return results->GetCount() == 1; }));
    CControlUI* found = results->GetItemAt(0);
    // A result's title joins the person's name and his department's name, so it differs from the
    // title of his member row. The removal has to work by the row's id and still sends the plain
    // name.
    EXPECT_EQ(Part(found, L"labsearch_persontitle")->GetText(), L"王五一-研发部");
    Screenshot("screenshots/GroupInfoDlgSearch.png");

    // Cancelled: nothing is sent.
    Send(found, DUI_MSGTYPE_ITEMMOUSEENTER);
    ASSERT_TRUE(Part(found, L"btn_delsearchmember")->IsVisible());
    // 2 is not OK, so the question is asked and nothing is sent. The same click with 1 sends the
    // request, which is why two boxes stand against one request.
    m_answer = 2;
    Send(Part(found, L"btn_delsearchmember"));
    EXPECT_TRUE(m_group->Changes().empty());
    m_answer = 1;
    Send(Part(found, L"btn_delsearchmember"));
    EXPECT_EQ(m_boxes, (std::vector<std::wstring>(2, L"确定将该成员踢出群组!")));
    EXPECT_EQ(m_group->Changes(), std::vector<std::string>{"remove 7001 type 0 member 10004 王五一"});
    // Nothing goes before the answer.
    EXPECT_NE(card.FindMemberRow(2, 10004), nullptr);

    // Refused: the text, and the rows stay.
    m_boxes.clear();
    const std::string refused = Zelk::WideToAnsi(L"移除群成员失败");
    FromIceThread([&] { m_group->SignalDeleteGroupMember(kGroup, {Member(10004, "王五一", 1)}, refused); });
    ASSERT_TRUE(WaitUntil([&] { return m_boxes.size() == 1; }));
    EXPECT_EQ(m_boxes[0], L"移除群成员失败");
    ASSERT_NE(card.FindMemberRow(2, 10004), nullptr);
    EXPECT_TRUE(card.FindMemberRow(2, 10004)->IsEnabled());
    // After the refusal the found row is still there, so the pointer held in found can be used for
    // the second attempt.
    EXPECT_EQ(results->GetCount(), 1);

    // Taken: 王五一 goes from both lists, 王五 stays.
    Send(found, DUI_MSGTYPE_ITEMMOUSEENTER);
    Send(Part(found, L"btn_delsearchmember"));
    FromIceThread([&] { m_group->SignalDeleteGroupMember(kGroup, {Member(10004, "王五一", 1)}, std::string()); });
    ASSERT_TRUE(WaitUntil([&] { return card.FindMemberRow(2, 10004) == nullptr; }));
    EXPECT_NE(card.FindMemberRow(2, kMember), nullptr);
    // The search text is unchanged, yet the result goes as well: one answer removes him from the
    // member list and from the search page.
    EXPECT_EQ(results->GetCount(), 0);
    EXPECT_EQ(card.FindControl(L"tab_member_or_search")->GetFixedHeight(), 4 * 47);
    // Member details answered later (for any group) refresh the names of
    // the card's list, which no longer holds him.
    FromIceThread([] {
        // Raised by hand because QuietRoster sends nothing. The cookie marks it as an answer about
        // group members, with an id that has no row here.
        Zelk::ZelkRoster::GetInstance()->SignalUserInfo(new Zelk::RosterCookie(10005, Zelk::kRosterCookieGroupMembers));
    });
    zelktest::Pump(5);
    EXPECT_EQ(card.FindMemberRow(2, 10004), nullptr);
    EXPECT_EQ(card.GetMemberList()->GetCount(), 4);

    // A member row's button removes that row's member.
    m_group->Clear();
    search->SetText(L"");
    Send(search, DUI_MSGTYPE_TEXTCHANGED);
    EXPECT_FALSE(card.IsSearchPageShown());
    CControlUI* department = card.FindMemberRow(1, 900);
    Send(Part(department, L"btn_delete_dept"));
    EXPECT_EQ(m_boxes.back(), L"确定将该部门踢出群组!");
    // The question names a department, but the request has the same shape as for a person. Its
    // type 0 is the group's type, not the member's, which is 1 for a department.
    EXPECT_EQ(m_group->Changes(), std::vector<std::string>{"remove 7001 type 0 member 900 研发部"});
}

TEST_F(GroupCardsTest, LeavingIsAskedOnlyAfterOKAndItsAnswerIsShown)
{
    m_context->SetUserId(kMember);
    CGroupInfoDlg& card = Open<CGroupInfoDlg>(kGroup, L"GroupInfoDlg");
    ASSERT_TRUE(WaitUntil([&] { return card.FindControl(L"btn_quitgroup")->IsVisible(); }));
    CControlUI* quit = card.FindControl(L"btn_quitgroup");
    struct Case {
        int answer;
        std::vector<std::string> sent;
    };
    // The answers that are not OK come first, because OK sends the request and disables the
    // button, and no further click would be possible.
    const std::vector<Case> cases = {{2, {}}, {0, {}}, {1, {"quit 7001 type 0"}}};
    for (const Case& c : cases) {
        m_answer = c.answer;
        Click(L"btn_quitgroup");
        EXPECT_EQ(m_boxes.back(), L" 确定退出该群组!");
        EXPECT_EQ(m_group->Changes(), c.sent) << c.answer;
        EXPECT_EQ(quit->IsEnabled(), c.sent.empty());
    }
    m_answer = 1;
    FromIceThread([&] { m_logic->GetSignals().SignalQuitFailed(kGroup, L"退出群失败"); });
    ASSERT_TRUE(WaitUntil([&] { return quit->IsEnabled(); }));
    // A failure shows its own text and gives the button back, so that leaving can be tried again;
    // the card stays open.
    EXPECT_EQ(m_boxes.back(), L"退出群失败");
    FromIceThread([&] { m_logic->GetSignals().SignalQuitSucceeded(kGroup, L""); });
    ASSERT_TRUE(WaitUntil([&] { return card.GetHWND() == nullptr; }));
    // The signal carries an empty text, so the card shows its own wording for success and then
    // closes.
    EXPECT_EQ(m_boxes.back(), L"退出群组成功!");
}

TEST_F(GroupCardsTest, AHandOverWaitsForTheServerAndARefusalGivesTheButtonsBack)
{
    CGroupInfoDlg& card = Open<CGroupInfoDlg>(kGroup, L"GroupInfoDlg");
    ASSERT_TRUE(WaitUntil([&] { return card.FindControl(L"btn_setadm")->IsEnabled(); }));
    CControlUI* transfer = card.FindControl(L"btn_setadm");
    CControlUI* add = card.FindControl(L"btn_addmem");
    // The choice is made ahead of the click, because the chooser option answers at once. The
    // request carries this id as its new owner.
    m_newOwner = kMember;
    Click(L"btn_setadm");
    EXPECT_EQ(m_group->Changes(), std::vector<std::string>{"owner 7001 op 1 to 10003"});
    EXPECT_FALSE(transfer->IsEnabled());
    EXPECT_FALSE(add->IsEnabled());

    // Refused (he left meanwhile, or the group is no longer the user's to
    // give): the text, and the buttons of the owner he still is.
    Zelk::SetGroupManagerResponse refused;
    // Any code other than 0 would do for a refusal; the text shown is the client's fixed one and
    // does not come from the response.
    refused.retCode = 610;
    FromIceThread([&] { m_group->SignalSetGroupManager(Zelk::kSetManagerOwnerChange, kGroup, {kMember}, refused); });
    ASSERT_TRUE(WaitUntil([&] { return transfer->IsEnabled(); }));
    EXPECT_EQ(m_boxes, std::vector<std::wstring>{Zelk::kOwnerChangeRefusedText});
    EXPECT_TRUE(add->IsEnabled());
    EXPECT_EQ(transfer->GetText().find(L"trun_invaild"), std::wstring::npos);
    EXPECT_EQ(m_group->Changes(), std::vector<std::string>{"owner 7001 op 1 to 10003"}) << "nothing asked again";

    // Taken: the members are asked again, and the buttons wait for the new
    // owner's name.
    m_group->Clear();
    m_boxes.clear();
    Click(L"btn_setadm");
    Zelk::SetGroupManagerResponse taken;
    taken.retCode = 0;
    FromIceThread([&] { m_group->SignalSetGroupManager(Zelk::kSetManagerOwnerChange, kGroup, {kMember}, taken); });
    zelktest::Pump(5);
    EXPECT_TRUE(m_group->Asked("members 7001"));
    EXPECT_TRUE(m_boxes.empty());
    // No owner name is signalled in this test, so the buttons stay disabled after the success: the
    // user has just given the group away.
    EXPECT_FALSE(transfer->IsEnabled());
    EXPECT_FALSE(add->IsEnabled());
}

TEST_F(GroupCardsTest, ACardWhoseGroupEndedForTheUserOffersNoChangesAndSaysWhy)
{
    // Dissolved by its owner, or the user taken out by another (on another
    // device, his own leaving): his groups name it with a state other than 0.
    auto ended = [](int gid) {
        Zelk::GroupInfo g{};
        g.gid = gid;
        g.state = 1;
        // One group with state 1, in the form in which the helper tells the user's groups.
        return Zelk::GroupInfoSeq(1, g);
    };
    struct Case {
        int viewer;
        int id;
        std::vector<const wchar_t*> disabled;
        const wchar_t* text;
    };
    // Each case lists the controls that its viewer could use. The discussion is opened by
    // kManager, its creator, and its text speaks of a 讨论组 where the groups' speaks of a 群.
    const std::vector<Case> cases = {
        {kOwner, kGroup,
         {L"btn_setadm", L"btn_addmem", L"btn_edt", L"btn_edtnotice", L"btn_reqtnotice", L"btn_delgroup"},
         L"你已不在本群内"},
        {kMember, kGroup, {L"btn_quitgroup"}, L"你已不在本群内"},
        {kManager, kDiscussion, {L"btn_edt", L"btn_addmem", L"btn_quitgroup", L"opt_selsavecontact"},
         L"你已不在本讨论组内"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(N(c.viewer) + " in " + N(c.id));
        m_context->SetUserId(c.viewer);
        m_boxes.clear();
        // The two cards have different types, so one side is cast to their common base to give the
        // conditional a single type. The rest of the loop uses the base alone.
        CGroupCardDlg& card = c.id == kGroup ? static_cast<CGroupCardDlg&>(Open<CGroupInfoDlg>(c.id, L"GroupInfoDlg"))
                                             : Open<CDiscussInfoDlg>(c.id, L"DiscussInfoDlg");
        if (c.id == kGroup) {
            ASSERT_TRUE(WaitUntil([&] { return card.FindControl(L"lab_createname")->GetText() == L"李伟"; }));
        }
        // Another group's end is not this card's.
        FromIceThread([&] { m_group->SignalUserGroupList(ended(c.id + 100)); });
        zelktest::Pump(5);
        EXPECT_TRUE(m_boxes.empty());
        for (const wchar_t* name : c.disabled) {
            // The button that sends the bulletin belongs to editing one, which has not begun, so
            // nothing is required of it until the group has ended.
            if (std::wstring(name) != L"btn_reqtnotice") {
                EXPECT_TRUE(card.FindControl(name)->IsEnabled()) << Zelk::WideToUtf8(name);
            }
        }

        FromIceThread([&] { m_group->SignalUserGroupList(ended(c.id)); });
        ASSERT_TRUE(WaitUntil([&] { return !m_boxes.empty(); }));
        EXPECT_EQ(m_boxes, std::vector<std::wstring>{c.text});
        for (const wchar_t* name : c.disabled)
            EXPECT_FALSE(card.FindControl(name)->IsEnabled()) << Zelk::WideToUtf8(name);
        // No remove buttons any more, and a member list answered later gives
        // nothing back.
        CControlUI* other = card.FindMemberRow(2, c.viewer == kOwner ? kMember : kOwner);
        Send(other, DUI_MSGTYPE_ITEMMOUSEENTER);
        EXPECT_FALSE(Part(other, L"btn_memberdel")->IsVisible());
        if (c.id == kGroup) {
            // This is the signal that gives the owner his buttons in the other tests. Coming after
            // the end, it must not enable them again.
            FromIceThread([&] { m_logic->GetSignals().SignalOwnerName(kGroup, L"李伟", true); });
            zelktest::Pump(5);
            for (const wchar_t* name : c.disabled)
                EXPECT_FALSE(card.FindControl(name)->IsEnabled()) << Zelk::WideToUtf8(name);
        }
        // Told once.
        FromIceThread([&] { m_group->SignalUserGroupList(ended(c.id)); });
        zelktest::Pump(5);
        // The same news a second time adds no box, since the first stays the only entry.
        EXPECT_EQ(m_boxes.size(), 1u);
        m_card->Close(1);
        ASSERT_TRUE(WaitUntil([&] { return card.GetHWND() == nullptr; }));
    }

    // His own leaving is the quit answer's to tell.
    m_context->SetUserId(kMember);
    m_boxes.clear();
    CGroupInfoDlg& card = Open<CGroupInfoDlg>(kGroup, L"GroupInfoDlg");
    ASSERT_TRUE(WaitUntil([&] { return card.FindControl(L"btn_quitgroup")->IsVisible(); }));
    // The quit request is on its way when the list names the group as ended. The card then leaves
    // the telling to the quit answer, so 你已不在本群内 is missing from the boxes: just the question and
    // the success appear.
    Click(L"btn_quitgroup");
    FromIceThread([&] { m_group->SignalUserGroupList(ended(kGroup)); });
    FromIceThread([&] { m_logic->GetSignals().SignalQuitSucceeded(kGroup, L""); });
    ASSERT_TRUE(WaitUntil([&] { return card.GetHWND() == nullptr; }));
    EXPECT_EQ(m_boxes, (std::vector<std::wstring>{L" 确定退出该群组!", L"退出群组成功!"}));
}

TEST_F(GroupCardsTest, TheWheelScrollsTheCardsPage)
{
    // Twenty more members and the five stored rows make 25, or 1175 in height at 47 each, which
    // gives the page something to scroll.
    for (int i = 0; i < 20; ++i)
        ASSERT_TRUE(m_store.SaveGroupMember(kGroup, Member(20000 + i, "成员" + N(i), 1)));
    CGroupInfoDlg& card = Open<CGroupInfoDlg>(kGroup, L"GroupInfoDlg");
    ASSERT_TRUE(WaitUntil([&] { return card.GetMemberList()->GetCount() == 25; }));
    zelktest::Pump(5);
    CScrollBarUI* bar = card.FindControl<CContainerUI>(L"vl_groupinfo")->GetVerticalScrollBar();
    ASSERT_NE(bar, nullptr);
    ASSERT_GT(bar->GetScrollRange(), 0);
    auto wheel = [&](int delta) {
        // The wheel delta travels in the high word of wParam. Going through uint16_t keeps its 16
        // bits and no more, so -120 becomes 0xFF88 and the parameter 0xFF880000.
        card.SendMessage(win::WM_MOUSEWHEEL, static_cast<win::WPARAM>(static_cast<uint16_t>(delta)) << 16, 0);
        zelktest::Pump(5);
        return bar->GetScrollPos();
    };
    const int down = wheel(-120);
    EXPECT_GT(down, 0);
    EXPECT_GT(wheel(-120), down);
    // One step up from the second position lands on the first, so steps in both directions have
    // the same size.
    EXPECT_EQ(wheel(120), down);
}

TEST_F(GroupCardsTest, ADiscussionShowsItsStoredMembersAtOnceAndOnlyItsCreatorRemoves)
{
    struct Case {
        int viewer;
        bool removes;
    };
    // kManager created the discussion and may remove members; kOwner is a plain member in it.
    for (const Case& c : {Case{kManager, true}, Case{kOwner, false}}) {
        SCOPED_TRACE(c.viewer);
        m_context->SetUserId(c.viewer);
        m_cards.clear();
        CDiscussInfoDlg& card = Open<CDiscussInfoDlg>(kDiscussion, L"DiscussInfoDlg");
        // Read at once, not through the worker's queue.
        EXPECT_EQ(card.GetMemberList()->GetCount(), 2);
        // Rows are 46 high on this card, against 47 on the group's, so two give 92.
        EXPECT_EQ(card.FindControl(L"tab_member_or_search")->GetFixedHeight(), 2 * 46);
        EXPECT_EQ(card.FindControl(L"lab_createname")->GetText(), L"张伟");
        EXPECT_EQ(card.FindControl(L"edt_groupname")->GetText(), L"午饭");
        // Checked in both rounds: unlike in a group, a plain member may rename the discussion and
        // add people.
        EXPECT_TRUE(card.FindControl(L"btn_edt")->IsEnabled());
        EXPECT_TRUE(card.FindControl(L"btn_addmem")->IsEnabled());
        const int otherId = c.viewer == kManager ? kOwner : kManager;
        CControlUI* other = card.FindMemberRow(2, otherId);
        CControlUI* own = card.FindMemberRow(2, c.viewer);
        Send(other, DUI_MSGTYPE_ITEMMOUSEENTER);
        Send(own, DUI_MSGTYPE_ITEMMOUSEENTER);
        EXPECT_EQ(Part(other, L"btn_memberdel")->IsVisible(), c.removes);
        EXPECT_FALSE(Part(own, L"btn_memberdel")->IsVisible());
        // Here one's own row opens one's own card.
        Send(own, DUI_MSGTYPE_ITEMCLICK);
        EXPECT_EQ(m_cards, std::vector<int>{c.viewer});
        if (c.removes) {
            Send(Part(other, L"btn_memberdel"));
            EXPECT_EQ(m_boxes.back(), L" 确定将该成员踢出讨论组!");
            // The type is 1 for a discussion, where the group's requests carry 0.
            EXPECT_EQ(m_group->Changes(), std::vector<std::string>{"remove 7002 type 1 member 10001 李伟"});
            Screenshot("screenshots/DiscussInfoDlg.png");
        }
        // A rename by a member the server refuses: its text, the name back.
        m_boxes.clear();
        Click(L"btn_edt");
        card.FindControl(L"edt_groupname")->SetText(L"晚饭");
        Click(L"btn_save");
        FromIceThread([&] { m_group->SignalModifyGroupInfo(kDiscussion, Zelk::WideToAnsi(L"修改讨论组信息失败")); });
        ASSERT_TRUE(WaitUntil([&] { return m_boxes.size() == 1; }));
        // The store was never changed, so the refused name gives way to the stored one, whoever of
        // the two asked.
        EXPECT_EQ(card.FindControl(L"edt_groupname")->GetText(), L"午饭");
        m_card->Close(1);
        ASSERT_TRUE(WaitUntil([&] { return card.GetHWND() == nullptr; }));
        // The log belongs to the fixture and not to the card, so it is emptied before the next
        // viewer's round.
        m_group->Clear();
    }
}

// Closes the window of this class and title once a modal loop shows it.
void CloseWhenShown(const std::wstring& windowClass, const std::wstring& title, std::vector<std::wstring>& seen,
                    int tries = 4000)
{
    // Has to be called before the modal call it is meant for, since that call does not return
    // until its dialog closes; the posted closure runs inside the dialog's loop. The texts are
    // copied because this function returns first, but seen is held by reference and must outlive
    // the posts. While the window is not there it posts itself again, up to tries times, and then
    // gives up without a word.
    win::PostToUi([=, &seen] {
        if (win::HWND shown = win::FindWindow(windowClass, title)) {
            seen.push_back(title);
            win::PostMessage(shown, win::WM_CLOSE, 0, 0);
        } else if (tries > 0) {
            CloseWhenShown(windowClass, title, seen, tries - 1);
        }
    });
}

TEST_F(GroupCardsTest, TheWorkerOpensTheGroupDialogsAndTheSessionManagerTheCards)
{
    // Puts the real dialogs in place of the options from SetUp, so from here on the calls open
    // windows and m_newOwner is no longer asked.
    InstallGroupLogicDialogs(*m_logic);
    std::vector<std::wstring> seen;
    CloseWhenShown(L"COpenDepartDlg", L"OpenDepartDlg", seen);
    // Kind 1 with a department's id leads to the department dialog.
    m_logic->OpenMemberCard(m_main.Handle(), 1, kDepartment);
    CloseWhenShown(L"CManagerMemberDlg", L"ManagerMemberDlg", seen);
    m_logic->AddMembers(m_main.Handle(), kGroup, 1);
    CloseWhenShown(L"CSetGroupAdminDlg", L"SetGroupAdminDlg", seen);
    // The dialog is closed by WM_CLOSE before anybody is picked, and the call then reports that no
    // transfer took place.
    EXPECT_FALSE(m_logic->TransferOwner({m_main.Handle(), kGroup, 1})) << "closed without a choice";
    // The order in seen shows that each call opened its own dialog, one after the other.
    EXPECT_EQ(seen, (std::vector<std::wstring>{L"OpenDepartDlg", L"ManagerMemberDlg", L"SetGroupAdminDlg"}));

    // The session manager's cards by session type.
    struct Case {
        int type;
        const wchar_t* windowClass;
    };
    // These are session types: 1 is a group and 2 a discussion, where the requests count them as 0
    // and 1. Type 0 is neither and yields a null pointer.
    for (const Case& c : {Case{1, L"CGroupInfoDlg"}, Case{2, L"CDiscussInfoDlg"}, Case{0, nullptr}}) {
        std::unique_ptr<CWindowWnd> card(MakeGroupCard(m_main.Handle(), c.type == 1 ? kGroup : kDiscussion, c.type));
        ASSERT_EQ(card != nullptr, c.windowClass != nullptr) << c.type;
        if (!card)
            continue;
        // Found by class and title straight after the call, so the factory returns a card whose
        // window already exists.
        EXPECT_NE(win::FindWindow(c.windowClass, c.type == 1 ? L"GroupInfoDlg" : L"DiscussInfoDlg"), nullptr);
        card->Close(1);
        // Lets the close finish before the unique_ptr deletes the card at the end of the round.
        zelktest::Pump(5);
    }
}
