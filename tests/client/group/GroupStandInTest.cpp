// The group worker of a signed-in client against the real router and the
// stand-in, with two more users on connections of their own: the owner's
// rename and bulletin (the longest accepted, one character more refused)
// reach the members, the owner removes a member (a plain member may not), the
// removed member hears of it and his rename is refused by the server, a
// member quits, a hand-over to a non-member or to the owner himself is
// refused before anything is sent and one to a member goes out as the owner
// change. The owner's group card shows what the server took and refused; the
// card of a group made from a department lists its persons as persons.
#include "group/GroupInfoDlg.h"
#include "group/GroupLogic.h"

#include "ZelkUIGroup.h"
#include "ZelkUIRoster.h"
#include "common/OutsideJson.h"
#include "common/StringHelper.h"
#include "login/LoginCookie.h"
#include "main/WinMessageBox.h"

#include "ChainTestSupport.h"
#include "CorpCacheTestData.h"
#include "LoginTestSupport.h"
#include "StandInClient.h"
#include "StandInContextSignIn.h"
#include "StandInEnvironment.h"
#include "ZelkLoginDB.h"
#include "ZelkRosterDB.h"
#include "ZelkShareData.h"

#include <ZelkIce/CoordinatorProxy.h>

#include <QDir>
#include <QTemporaryDir>
#include <QWidget>

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <filesystem>
#include <fstream>
#include <iterator>

using namespace Zelk;
using namespace ZelkTest;

namespace {

ZelkIceLib::CoordinatorProxyPtr Command() { return ZelkIceLib::GetSingleCommandCoordinatorPrx(); }

// What the worker and the group helper told, as texts; any thread.
class Told : public sigslot::has_slots<sigslot::multi_threaded_local> {
public:
    // Slots may run on other threads: leave the signals before the members go.
    ~Told() override { disconnect_all(); }
    void Attach(ZelkGroup& group, GroupLogicSignals& logic)
    {
        group.SignalCreateGroup.connect(this, &Told::Created);
        group.SignalModifyGroupInfo.connect(this, &Told::Modified);
        group.SignalSetGroupManager.connect(this, &Told::Manager);
        logic.SignalMemberList.connect(this, &Told::Members);
        logic.SignalOwnerName.connect(this, &Told::Owner);
        logic.SignalQuitFailed.connect(this, &Told::QuitFailed);
    }
    bool Has(const std::string& text)
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        return std::find(m_events.begin(), m_events.end(), text) != m_events.end();
    }
    bool WaitFor(const std::string& text) { return WaitUntil([&] { return Has(text); }); }
    std::vector<std::string> Events()
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        return m_events;
    }
    std::atomic<int> created{0};

private:
    void Add(const std::string& e)
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_events.push_back(e);
    }
    void Created(int gid, const std::string&, win::HWND)
    {
        created = gid;
        Add("created");
    }
    void Modified(int, const std::string& text) { Add("modified:" + WideToUtf8(AnsiToWide(text))); }
    void Manager(int op, int, const std::vector<int>& ids, const SetGroupManagerResponse& r)
    {
        Add("manager:" + std::to_string(op) + ":" + std::to_string(ids.empty() ? 0 : ids[0]) + ":" +
            std::to_string(r.retCode));
    }
    void Members(int, const MemberRows& rows)
    {
        std::string text = "members:";
        for (const auto& row : rows)
            if (row.enabled)
                text += " " + WideToUtf8(row.name);
        Add(text);
    }
    void Owner(int, const DuiLib::CDuiString& name, bool) { Add("owner:" + WideToUtf8(name)); }
    void QuitFailed(int, const DuiLib::CDuiString& text) { Add("quit failed:" + WideToUtf8(text)); }

    std::mutex m_mutex;
    std::vector<std::string> m_events;
};

class GroupStandInTest : public ::testing::Test {
protected:
    static void SetUpTestSuite()
    {
        ZelkIceLib::IniLogger();
        s_env = new ZelkStandIn::StandInEnvironment;
        ASSERT_TRUE(s_env->Started()) << s_env->Error();
        ZelkIceLib::SetRouterCaFile(s_env->CaFile());
        Command()->Init();
    }
    static void TearDownTestSuite()
    {
        delete s_env;
        s_env = nullptr;
    }

    void SetUp() override
    {
        ASSERT_TRUE(m_login.OpenDB(Quarn::WideToUtf8(m_share.GetLoginDbPath()).c_str()));
        m_context = new LoginUnities(&m_share, &m_login, PasswordCipherSettings::Defaults());
        LoginUnities::SetInstanceForTesting(m_context);
        ASSERT_TRUE(m_store.OpenDB((m_dir.path().toStdString() + "/roster.db").c_str()));
        m_roster = new ZelkRoster(&m_store, &m_share);
        m_group = new ZelkGroup(&m_store, &m_share);
        ZelkRoster::SetInstanceForTesting(m_roster);
        ZelkGroup::SetInstanceForTesting(m_group);
        GroupLogicOptions options;
        options.loadMsgDB = false;
        options.dialogs.chooseNewOwner = [this](win::HWND, const std::function<std::wstring(int)>&) { return m_chosen; };
        options.dialogs.showMessage = [this](win::HWND, const std::wstring& text) {
            m_boxes.push_back(WideToUtf8(text));
        };
        m_logic.reset(new CGroupLogic(options));
        m_told.Attach(*m_group, m_logic->GetSignals());
        s_env->Control()->clearReceived();
    }

    void TearDown() override
    {
        zelktest::Pump(5);
        m_logic.reset();
        m_others.clear();
        m_me.reset();
        ZelkRoster::SetInstanceForTesting(nullptr);
        ZelkGroup::SetInstanceForTesting(nullptr);
        LoginUnities::SetInstanceForTesting(nullptr);
    }

    // Signs the client in as account on the process's command connection,
    // as the login chain leaves it.
    void SignInClient(const std::string& account) { SignInContext(*s_env, account, m_me, m_share, *m_context); }

    ZelkStandIn::SignedInUser& SignInOther(const std::string& account)
    {
        const std::string dir = s_env->Dir() + "/other-" + account;
        std::filesystem::create_directories(dir);
        m_others.emplace_back(new ZelkStandIn::SignedInUser);
        std::string reason;
        EXPECT_TRUE(m_others.back()->SignIn(*s_env, dir, account, "other-of-" + account, reason)) << reason;
        return *m_others.back();
    }

    static GroupMessagePrx Groups(const ZelkStandIn::SignedInUser& user)
    {
        return ZelkStandIn::ServiceProxy<GroupMessagePrx>(user.Command(), "Zelk.GroupMessage.ID");
    }

    // The events of the group pushes a user got, with their data.
    static std::vector<std::string> Pushed(ZelkStandIn::SignedInUser& user)
    {
        std::vector<std::string> out;
        for (const SessionMessage& m : user.Pushes()->Messages()) {
            Json::Value root;
            if (!ParseJsonObject(std::string(m.content.begin(), m.content.end()), root))
                continue;
            const Json::Value& data = root["data"];
            out.push_back(root["event"].asString() + (data.isString() ? ":" + data.asString() : std::string()));
        }
        return out;
    }
    static bool WaitPushed(ZelkStandIn::SignedInUser& user, const std::string& event)
    {
        return WaitUntil([&] {
            const auto events = Pushed(user);
            return std::find(events.begin(), events.end(), event) != events.end();
        });
    }

    // The signed-in client's group "项目组" with these members; its id, 0
    // when it was not made.
    int CreateGroup(const std::vector<int>& memberIds)
    {
        GroupInfo asked{};
        asked.gname = "项目组";
        asked.type = 0;
        GroupMemberSeq people;
        for (int id : memberIds) {
            GroupMember m{};
            m.member_id = id;
            m.role = 1;
            people.push_back(m);
        }
        if (!m_group->ReqCreateGroup(asked, people, nullptr) || !m_told.WaitFor("created"))
            return 0;
        return m_told.created;
    }

    // The group's card as the group information dialog opens it; the texts
    // of its message boxes go to boxes, each box answered with OK.
    std::unique_ptr<DuiLib::CGroupInfoDlg> OpenCard(int gid, std::vector<std::wstring>& boxes)
    {
        DuiLib::SetMessageBoxShownHook([&boxes](DuiLib::CWinMessageBox& box) {
            boxes.push_back(box.GetMessageText());
            box.Close(1);
        });
        auto card = std::make_unique<DuiLib::CGroupInfoDlg>(gid, nullptr, m_logic.get());
        if (!card->Create(nullptr, L"GroupInfoDlg", 0x80B, 0x20080))
            card.reset();
        return card;
    }

    static ZelkStandIn::StandInEnvironment* s_env;
    ScopedDataRoot m_root;
    Quarn::CZelkShareData m_share;
    Quarn::CZelkLoginDB m_login;
    LoginUnitiesPtr m_context;
    QTemporaryDir m_dir;
    Quarn::ZelkRosterDB m_store;
    ZelkRosterPtr m_roster;
    ZelkGroupPtr m_group;
    std::unique_ptr<CGroupLogic> m_logic;
    Told m_told;
    int m_chosen = -1;
    std::vector<std::string> m_boxes;
    std::unique_ptr<ZelkStandIn::SignedInUser> m_me;
    std::vector<std::unique_ptr<ZelkStandIn::SignedInUser>> m_others;
};

ZelkStandIn::StandInEnvironment* GroupStandInTest::s_env = nullptr;

} // namespace

TEST_F(GroupStandInTest, OwnerManagerAndMembersMeetTheServersRights)
{
    SignInClient("user001");
    ZelkStandIn::SignedInUser& manager = SignInOther("user002");
    ZelkStandIn::SignedInUser& member = SignInOther("user003");
    const int kind = 1;

    // user001 makes the group with user002, user003 and user004.
    const int gid = CreateGroup({manager.UserId(), member.UserId(), 10004});
    ASSERT_GT(gid, 0);
    ASSERT_TRUE(m_logic->RequestGroupMembers(&gid, &kind));
    ASSERT_TRUE(m_told.WaitFor("owner:李伟"));
    EXPECT_TRUE(m_logic->IsGroupOwner(&gid));

    // Rename and bulletin: both members see both; 1025 characters are refused
    // and the stored bulletin stays.
    ASSERT_TRUE(m_logic->ModifyName(L"新项目组", kind, gid));
    ASSERT_TRUE(m_told.WaitFor("modified:"));
    const std::wstring longest(1024, L'公');
    ASSERT_TRUE(m_logic->ModifyBulletin(longest, kind, gid));
    ASSERT_TRUE(WaitUntil([&] {
        const auto events = m_told.Events();
        return std::count(events.begin(), events.end(), "modified:") >= 2;
    }));
    for (ZelkStandIn::SignedInUser* user : {&manager, &member}) {
        EXPECT_TRUE(WaitPushed(*user, "ModifyGroupName:新项目组"));
        EXPECT_TRUE(WaitPushed(*user, "ModifyGroupBulletin:" + WideToUtf8(longest)));
    }
    ASSERT_TRUE(m_logic->ModifyBulletin(longest + L"告", kind, gid));
    ASSERT_TRUE(m_told.WaitFor("modified:修改群信息失败"));
    DuiLib::_tagGroupInfoUI shown;
    ASSERT_TRUE(m_logic->LoadGroupInfo(&gid, &kind, &shown));
    EXPECT_EQ(shown.bulletin, longest);
    EXPECT_EQ(shown.name, L"新项目组");

    // user002, a plain member, may not remove anybody; the owner removes
    // user003 by his id; user004 stays; user003 hears of it.
    auto remove = manager.Header<DeleteGroupMemberRequest>();
    remove.gid = gid;
    GroupMember gone{};
    gone.member_id = member.UserId();
    remove.members = {gone};
    EXPECT_NE(Groups(manager)->deleteGroupMember(remove).retCode, 0);
    ASSERT_TRUE(m_logic->DeleteMember(kind, gid, member.UserId(), 2, L"刘伟敏"));
    EXPECT_TRUE(WaitPushed(member, "DelMember"));

    // user003, no longer a member, renames: the server refuses.
    auto rename = member.Header<ModifyGroupInfoRequest>();
    GroupInfo stored;
    ASSERT_TRUE(m_group->GetGroup(gid, stored));
    rename.group = stored;
    rename.group.gname = "我来改名";
    EXPECT_NE(Groups(member)->modifyGroupInfo(rename).retCode, 0);

    // user002 quits; the owner's worker reads who is left.
    auto quit = manager.Header<UserQuitGroupRequest>();
    quit.gid = gid;
    EXPECT_EQ(Groups(manager)->userQuitGroup(quit).retCode, 0);
    ASSERT_TRUE(m_logic->RequestGroupMembers(&gid, &kind));
    ASSERT_TRUE(m_told.WaitFor("members: 李伟 陈伟"))
        << ::testing::PrintToString(m_told.Events());

    // The owner cannot quit: the server says so, the worker tells it.
    ASSERT_TRUE(m_logic->QuitGroup(kind, gid));
    ASSERT_TRUE(WaitUntil([&] {
        for (const std::string& e : m_told.Events())
            if (e.compare(0, 12, "quit failed:") == 0)
                return true;
        return false;
    }));

    // A hand-over to somebody outside the group, or to the owner himself:
    // refused with a text, nothing sent.
    struct Refused {
        int chosen;
        const wchar_t* text;
    } refused[] = {{member.UserId(), kTransferToNonMemberText}, {m_me->UserId(), kTransferToSelfText}};
    s_env->Control()->clearReceived();
    for (const Refused& r : refused) {
        m_boxes.clear();
        m_chosen = r.chosen;
        EXPECT_FALSE(m_logic->TransferOwner({nullptr, gid, kind}));
        EXPECT_EQ(m_boxes, std::vector<std::string>{WideToUtf8(r.text)});
    }
    zelktest::Pump(5);
    EXPECT_TRUE(s_env->Received("GroupMessage.addGroupMember").empty());
    EXPECT_TRUE(s_env->Received("GroupMessage.setGroupManager").empty());

    // A hand-over to a member: the owner change alone goes out, user004 owns
    // the group now.
    m_chosen = 10004;
    EXPECT_TRUE(m_logic->TransferOwner({nullptr, gid, kind}));
    ASSERT_TRUE(m_told.WaitFor("owner:陈伟"))
        << ::testing::PrintToString(m_told.Events());
    EXPECT_FALSE(m_logic->IsGroupOwner(&gid));
    EXPECT_EQ(s_env->Received("GroupMessage.setGroupManager"),
              std::vector<std::string>{"userId=10001 gid=" + std::to_string(gid) + " count=1 memberIds=10004"});
    EXPECT_TRUE(s_env->Received("GroupMessage.modifyGroupInfo").empty());
}

// The owner's group card against the server: a rename shows once taken and
// reaches the members, a rename the server refuses shows its text and the
// name that stands, a member goes from the search row by his id once the
// server says so, and a hand-over to somebody who left is refused with a text,
// before it is sent or, when this client had not heard of it, by the server.
TEST_F(GroupStandInTest, TheOwnersCardShowsWhatTheServerTookAndRefused)
{
    SignInClient("user001");
    ZelkStandIn::SignedInUser& manager = SignInOther("user002");
    ZelkStandIn::SignedInUser& member = SignInOther("user003");
    const int gid = CreateGroup({manager.UserId(), member.UserId(), 10004});
    ASSERT_GT(gid, 0);
    std::vector<std::wstring> boxes;
    std::unique_ptr<DuiLib::CGroupInfoDlg> card = OpenCard(gid, boxes);
    ASSERT_TRUE(card);
    auto click = [&](DuiLib::CControlUI* control) {
        ASSERT_NE(control, nullptr);
        card->GetPaintManager().SendNotify(control, DUI_MSGTYPE_CLICK);
        zelktest::Pump(5);
    };
    // The stored members, then the server's: four rows, the owner's buttons.
    ASSERT_TRUE(WaitUntil([&] { return card->GetMemberList()->GetCount() == 4; }));
    ASSERT_TRUE(WaitUntil([&] { return card->FindControl(L"btn_delgroup")->IsVisible(); }));

    auto* name = card->FindControl<DuiLib::CEditUI>(L"edt_groupname");
    auto rename = [&](const std::wstring& text) {
        click(card->FindControl(L"btn_edt"));
        name->SetText(text);
        click(card->FindControl(L"btn_save"));
    };
    rename(L"新项目组");
    for (ZelkStandIn::SignedInUser* user : {&manager, &member})
        EXPECT_TRUE(WaitPushed(*user, "ModifyGroupName:新项目组"));
    // Longer than the server takes: refused, its text, the name that stands.
    rename(std::wstring(129, L'名'));
    ASSERT_TRUE(WaitUntil([&] { return !boxes.empty(); }));
    EXPECT_EQ(boxes.back(), L"修改群信息失败");
    EXPECT_EQ(name->GetText(), L"新项目组");

    // user003 found by name and removed from his search row.
    DuiLib::CControlUI* memberRow = card->FindMemberRow(2, member.UserId());
    ASSERT_NE(memberRow, nullptr);
    const std::wstring title = card->GetPaintManager().FindSubControlByName(memberRow, L"lab_membretitle")->GetText();
    auto* search = card->FindControl<DuiLib::CEditUI>(L"edt_search");
    search->SetText(title);
    card->GetPaintManager().SendNotify(search, DUI_MSGTYPE_TEXTCHANGED);
    DuiLib::CSearchLayoutUI* results = card->GetSearchLayout();
    ASSERT_TRUE(WaitUntil([&] { return results->FindItem(member.UserId(), 2) != nullptr; }));
    DuiLib::CControlUI* found = results->FindItem(member.UserId(), 2);
    card->GetPaintManager().SendNotify(found, DUI_MSGTYPE_ITEMMOUSEENTER);
    click(card->GetPaintManager().FindSubControlByName(found, L"btn_delsearchmember"));
    EXPECT_TRUE(WaitPushed(member, "DelMember"));
    ASSERT_TRUE(WaitUntil([&] { return card->FindMemberRow(2, member.UserId()) == nullptr; }));
    EXPECT_NE(card->FindMemberRow(2, manager.UserId()), nullptr);
    EXPECT_NE(card->FindMemberRow(2, 10004), nullptr);
    // The removed member's stored row keeps his role: he owns nothing.
    EXPECT_FALSE(m_group->IsGroupMemberOfRole0(gid, member.UserId()));
    EXPECT_TRUE(card->FindControl(L"btn_delgroup")->IsVisible());

    // Handing the group to user003, who is out now: refused with a text,
    // nothing sent, the buttons back.
    m_chosen = member.UserId();
    s_env->Control()->clearReceived();
    click(card->FindControl(L"btn_setadm"));
    ASSERT_EQ(m_boxes.size(), 1u);
    EXPECT_EQ(m_boxes[0], WideToUtf8(kTransferToNonMemberText));
    EXPECT_TRUE(card->FindControl(L"btn_setadm")->IsEnabled());
    EXPECT_TRUE(card->FindControl(L"btn_addmem")->IsEnabled());
    zelktest::Pump(5);
    EXPECT_TRUE(s_env->Received("GroupMessage.modifyGroupInfo").empty());

    // A member this client still holds whom the server no longer counts (he
    // left while the client was away): the server refuses the hand-over, the
    // card says so and the owner has his buttons back.
    GroupMember stale{};
    stale.member_id = 10005;
    stale.member_name = "走了的人";
    stale.role = 1;
    ASSERT_TRUE(m_store.SaveGroupMember(gid, stale));
    boxes.clear();
    m_chosen = stale.member_id;
    // Disabled while the server is asked: looked at before the answer can be
    // let in, which a pump of the click would.
    card->GetPaintManager().SendNotify(card->FindControl(L"btn_setadm"), DUI_MSGTYPE_CLICK);
    EXPECT_FALSE(card->FindControl(L"btn_setadm")->IsEnabled());
    ASSERT_TRUE(WaitUntil([&] { return card->FindControl(L"btn_setadm")->IsEnabled(); }));
    EXPECT_TRUE(card->FindControl(L"btn_addmem")->IsEnabled());
    EXPECT_EQ(boxes, std::vector<std::wstring>{kOwnerChangeRefusedText});
    EXPECT_EQ(s_env->Received("GroupMessage.setGroupManager").size(), 1u);

    card->Close(1);
    zelktest::Pump(5);
    card.reset();
    DuiLib::SetMessageBoxShownHook(nullptr);
}

// A group made from a department (the project group: twelve accounts and
// three engineers): its card lists persons as persons (no department rows,
// no department browser, the search finds them), each with his sex as the
// directory has it, the same the user card shows. Draws the card into
// build/bin/screenshots.
TEST_F(GroupStandInTest, TheCardOfADepartmentsGroupListsItsPersons)
{
    SignInClient("user001");
    const int kind = 1;
    const int projectDepartment = 41;
    GroupInfo asked{};
    asked.gname = "转型项目";
    asked.type = 0;
    GroupMember department{};
    department.member_id = projectDepartment;
    department.member_name = "数字化转型项目组";
    department.type = 1;
    department.role = 1;
    ASSERT_TRUE(m_group->ReqCreateGroup(asked, {department}, nullptr));
    ASSERT_TRUE(m_told.WaitFor("created"));
    const int gid = m_told.created;
    ASSERT_GT(gid, 0);
    ASSERT_TRUE(m_logic->RequestGroupMembers(&gid, &kind));
    ASSERT_TRUE(m_told.WaitFor("owner:李伟"));

    std::vector<std::wstring> boxes;
    std::unique_ptr<DuiLib::CGroupInfoDlg> card = OpenCard(gid, boxes);
    ASSERT_TRUE(card);
    ASSERT_TRUE(WaitUntil([&] { return card->GetMemberList()->GetCount() == 15; }))
        << card->GetMemberList()->GetCount();
    GroupMemberSeq stored;
    ASSERT_TRUE(m_group->GetGroupMemberList(gid, stored));
    ASSERT_EQ(stored.size(), 15u);
    for (const GroupMember& m : stored) {
        EXPECT_EQ(m.type, 0) << m.member_id;
        EXPECT_NE(card->FindMemberRow(2, m.member_id), nullptr) << m.member_id;
        EXPECT_EQ(card->FindMemberRow(1, m.member_id), nullptr) << m.member_id;
    }
    // user002 is a man, user003 a woman, in the directory as on the card.
    auto sexPicture = [&](int id) {
        DuiLib::CControlUI* row = card->FindMemberRow(2, id);
        DuiLib::CControlUI* sex = row ? card->GetPaintManager().FindSubControlByName(row, L"lab_membersex") : nullptr;
        return sex ? sex->GetBkImage() : std::wstring();
    };
    EXPECT_NE(sexPicture(10002).find(L"group/image/man.png"), std::wstring::npos) << sexPicture(10002);
    EXPECT_NE(sexPicture(10003).find(L"group/image/women.png"), std::wstring::npos) << sexPicture(10003);

    // The search finds a person of the department.
    auto* search = card->FindControl<DuiLib::CEditUI>(L"edt_search");
    search->SetText(L"刘伟敏");
    card->GetPaintManager().SendNotify(search, DUI_MSGTYPE_TEXTCHANGED);
    EXPECT_TRUE(WaitUntil([&] { return card->GetSearchLayout()->FindItem(10003, 2) != nullptr; }));
    search->SetText(L"");
    card->GetPaintManager().SendNotify(search, DUI_MSGTYPE_TEXTCHANGED);
    zelktest::Pump(5);

    QDir().mkpath("screenshots");
    EXPECT_TRUE(card->GetWidget()->grab().save("screenshots/GroupCard-department-standin.png"));
    EXPECT_TRUE(boxes.empty()) << WideToUtf8(boxes.front());
    card->Close(1);
    zelktest::Pump(5);
    card.reset();
    DuiLib::SetMessageBoxShownHook(nullptr);
}
