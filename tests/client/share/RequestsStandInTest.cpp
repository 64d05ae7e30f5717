// The roster and group requests of a signed-in client, through the real
// router to the stand-in server: the synchronisation marks they send and
// move, their answers in the roster store and on the helpers' signals, the
// server's refusals as the user meets them, and group changes reaching a
// second signed-in user as pushes.
#include "ZelkUIGroup.h"
#include "share/ZelkGroupMessageCallback.h"
#include "ZelkUIRoster.h"
#include "login/LoginCookie.h"
#include "main/WinMessageBox.h"
#include "main/summaries/SessionShared.h"

#include "ChainTestSupport.h"
#include "CorpCacheTestData.h"
#include "LoginTestSupport.h"
#include "StandInClient.h"
#include "StandInContextSignIn.h"
#include "StandInEnvironment.h"
#include "ZelkLoginDB.h"
#include "ZelkRosterDB.h"
#include "ZelkShareData.h"
#include "common/StringHelper.h"

#include <ZelkIce/CoordinatorProxy.h>
#include <win/MessageWindow.h>

#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <iterator>

using namespace Zelk;
using namespace ZelkTest;

namespace {

const long long kDemoStamp = 1700000000;
const int kDemoGroup = 5001; // owned by user001; user002 is no member

ZelkIceLib::CoordinatorProxyPtr Command() { return ZelkIceLib::GetSingleCommandCoordinatorPrx(); }

// Everything the helpers' signals carried, as texts.
class Signals : public sigslot::has_slots<> {
public:
    // Slots may run on other threads: leave the signals before the members go.
    ~Signals() override { disconnect_all(); }
    void Attach(ZelkRoster& roster, ZelkGroup& group)
    {
        roster.SignalDepartmentMember.connect(this, &Signals::OnDepartmentMember);
        roster.SignalContactList.connect(this, &Signals::OnContactList);
        roster.SignalAddContact.connect(this, &Signals::OnAddContact);
        roster.SignalDelContact.connect(this, &Signals::OnDelContact);
        roster.SignalUserInfo.connect(this, &Signals::OnUserInfo);
        roster.SignalSearchUser.connect(this, &Signals::OnSearchUser);
        roster.SignalModifyPassword.connect(this, &Signals::OnModifyPassword);
        group.SignalCreateGroup.connect(this, &Signals::OnCreateGroup);
        group.SignalModifyGroupInfo.connect(this, &Signals::OnModifyGroupInfo);
        group.SignalAddGroupMember.connect(this, &Signals::OnAddGroupMember);
        group.SignalDeleteGroup.connect(this, &Signals::OnDeleteGroup);
        group.SignalGroupInfo.connect(this, &Signals::OnGroupInfo);
        group.SignalGroupMember.connect(this, &Signals::OnGroupMember);
        group.SignalUserQuitGroup.connect(this, &Signals::OnUserQuitGroup);
        group.SignalUserGroupList.connect(this, &Signals::OnUserGroupList);
        group.SignalSetGroupManager.connect(this, &Signals::OnSetGroupManager);
    }

    std::vector<std::string> Events()
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        return m_events;
    }
    bool Has(const std::string& prefix)
    {
        for (const std::string& e : Events())
            if (e.compare(0, prefix.size(), prefix) == 0)
                return true;
        return false;
    }
    bool WaitFor(const std::string& prefix) { return WaitUntil([&] { return Has(prefix); }); }
    void Clear()
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_events.clear();
    }
    GroupMemberSeq LastMembers()
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        return m_members;
    }
    // The newest change stamp of the groups the last group list brought.
    long long NewestListedGroup()
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        return m_newestListedGroup;
    }

private:
    void Add(const std::string& e)
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_events.push_back(e);
    }
    static std::string N(long long v) { return std::to_string(v); }
    void OnDepartmentMember(const std::string& tag, int did, const DepartmentMemberSeq& m)
    {
        Add("DepartmentMember:" + tag + ":" + N(did) + ":" + N(static_cast<long long>(m.size())));
    }
    void OnContactList(const ContactSeq& c) { Add("ContactList:" + N(static_cast<long long>(c.size()))); }
    void OnAddContact(const AddContactRequest&, bool ok) { Add(std::string("AddContact:") + (ok ? "1" : "0")); }
    void OnDelContact(const DelContactRequest&, bool ok) { Add(std::string("DelContact:") + (ok ? "1" : "0")); }
    void OnUserInfo(const Ice::LocalObjectPtr& cookie)
    {
        RosterCookiePtr c = RosterCookiePtr::dynamicCast(cookie);
        Add("UserInfo:" + (c ? N(c->GetType()) + ":" + N(c->id) : std::string("?")));
    }
    void OnSearchUser(const UserSummarySeq& users, bool ok, void*)
    {
        Add("SearchUser:" + N(static_cast<long long>(users.size())) + ":" + (ok ? "1" : "0"));
    }
    void OnModifyPassword(int code) { Add("ModifyPassword:" + N(code)); }
    void OnCreateGroup(int gid, const std::string& text, win::HWND) { Add("CreateGroup:" + N(gid) + ":" + text); }
    void OnModifyGroupInfo(int gid, const std::string& text) { Add("ModifyGroupInfo:" + N(gid) + ":" + text); }
    void OnAddGroupMember(int gid, const GroupMemberSeq& m, int kind, const std::string& text, win::HWND)
    {
        Add("AddGroupMember:" + N(gid) + ":" + N(static_cast<long long>(m.size())) + ":" + N(kind) + ":" + text);
    }
    void OnDeleteGroup(int gid, const std::string& text) { Add("DeleteGroup:" + N(gid) + ":" + text); }
    void OnGroupInfo(int gid, int requester, const std::string& text, int type)
    {
        Add("GroupInfo:" + N(gid) + ":" + N(requester) + ":" + text + ":" + N(type));
    }
    void OnGroupMember(int gid, const GroupMemberSeq& m, const std::string& text)
    {
        {
            std::lock_guard<std::mutex> lock(m_mutex);
            m_members = m;
        }
        Add("GroupMember:" + N(gid) + ":" + N(static_cast<long long>(m.size())) + ":" + text);
    }
    void OnUserQuitGroup(int gid, int code, const std::string& text)
    {
        Add("UserQuitGroup:" + N(gid) + ":" + N(code) + ":" + text);
    }
    void OnUserGroupList(const GroupInfoSeq& g)
    {
        {
            std::lock_guard<std::mutex> lock(m_mutex);
            m_newestListedGroup = 0;
            for (const GroupInfo& group : g)
                m_newestListedGroup = std::max<long long>(m_newestListedGroup, group.s_last_update);
        }
        Add("UserGroupList:" + N(static_cast<long long>(g.size())));
    }
    void OnSetGroupManager(int op, int gid, const std::vector<int>& ids, const SetGroupManagerResponse& r)
    {
        Add("SetGroupManager:" + N(op) + ":" + N(gid) + ":" + N(ids.empty() ? 0 : ids[0]) + ":" + N(r.retCode));
    }

    std::mutex m_mutex;
    std::vector<std::string> m_events;
    GroupMemberSeq m_members;
    long long m_newestListedGroup = 0;
};

// A hidden window standing in for the asking dialog: records what is posted.
class DialogWindow {
public:
    DialogWindow()
    {
        static bool registered = win::RegisterClass(L"RequestsTestDialog", &DialogWindow::Proc);
        (void)registered;
        m_hwnd = win::CreateWindowEx(L"RequestsTestDialog", L"dialog", nullptr, nullptr);
    }
    ~DialogWindow() { win::DestroyWindow(m_hwnd); }
    win::HWND Handle() const { return m_hwnd; }
    static std::vector<win::UINT>& Posted()
    {
        static std::vector<win::UINT> posted;
        return posted;
    }

private:
    static win::LRESULT Proc(win::HWND hwnd, win::UINT msg, win::WPARAM w, win::LPARAM l)
    {
        if (msg == kMsgAddGroupMemberDone)
            Posted().push_back(msg);
        return win::DefWindowProc(hwnd, msg, w, l);
    }
    win::HWND m_hwnd = nullptr;
};

class RequestsStandInTest : public ::testing::Test {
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
        ASSERT_TRUE(s_env && s_env->Started());
        ASSERT_TRUE(m_login.OpenDB(Quarn::WideToUtf8(m_share.GetLoginDbPath()).c_str()));
        m_context = new LoginUnities(&m_share, &m_login, PasswordCipherSettings::Defaults());
        LoginUnities::SetInstanceForTesting(m_context);
        ASSERT_TRUE(m_store.OpenDB((m_dir.path().toStdString() + "/roster.db").c_str()));
        m_roster = new ZelkRoster(&m_store, &m_share);
        m_group = new ZelkGroup(&m_store, &m_share);
        ZelkRoster::SetInstanceForTesting(m_roster);
        ZelkGroup::SetInstanceForTesting(m_group);
        m_signals.Attach(*m_roster, *m_group);
        DuiLib::SetMessageBoxShownHook([this](DuiLib::CWinMessageBox& box) {
            {
                std::lock_guard<std::mutex> lock(m_boxMutex);
                m_boxes.push_back(WideToUtf8(box.GetMessageText()));
            }
            box.Close(1);
        });
        DialogWindow::Posted().clear();
        s_env->Control()->clearReceived();
    }

    void TearDown() override
    {
        DuiLib::SetMessageBoxShownHook(nullptr);
        zelktest::Pump(5);
        m_me.reset();
        m_other.reset();
        ZelkRoster::SetInstanceForTesting(nullptr);
        ZelkGroup::SetInstanceForTesting(nullptr);
        LoginUnities::SetInstanceForTesting(nullptr);
    }

    // Signs the client in as account on the process's command connection, as
    // the login chain leaves it: ticket, user, device and corporation known.
    void SignInClient(const std::string& account)
    {
        SignInContext(*s_env, account, m_me, m_share, *m_context);
        if (HasFatalFailure())
            return;
        // The user's rights and limits, as the login chain fetches them.
        auto ask = m_me->Header<GetUserConfigRequest>();
        ask.configVersion = 0;
        GetUserConfigResponse config =
            ZelkStandIn::ServiceProxy<UserManagerPrx>(Command(), "Zelk.UserManager.ID")->getUserConfig(ask);
        ASSERT_EQ(config.retCode, 0);
        ASSERT_TRUE(m_context->SetUserConfig(config.configList));
    }

    // A second user on a connection of his own, with a push servant.
    void SignInOther(const std::string& account)
    {
        const std::string dir = s_env->Dir() + "/other-" + account;
        std::filesystem::create_directories(dir);
        m_other.reset(new ZelkStandIn::SignedInUser);
        std::string reason;
        ASSERT_TRUE(m_other->SignIn(*s_env, dir, account, "other-of-" + account, reason)) << reason;
    }

    // The details of the server's records of an operation, in order.
    std::vector<std::string> Sent(const std::string& operation)
    {
        std::vector<std::string> out;
        for (const auto& r : s_env->Control()->received())
            if (r.operation == operation)
                out.push_back(r.detail);
        return out;
    }
    bool WaitSent(const std::string& operation, size_t count = 1)
    {
        return WaitUntil([&] { return Sent(operation).size() >= count; });
    }

    long long Version(int type)
    {
        int64_t v = -1;
        return m_roster->GetDataVersion(type, v) ? v : -1;
    }

    // The events of the group pushes the other user got.
    std::vector<std::string> OtherEvents()
    {
        std::vector<std::string> out;
        for (const SessionMessage& m : m_other->Pushes()->Messages()) {
            Json::Value root;
            if (ParseJsonObject(std::string(m.content.begin(), m.content.end()), root) && root.isObject())
                out.push_back(root["event"].asString());
        }
        return out;
    }
    bool WaitEvent(const std::string& event, size_t count = 1)
    {
        return WaitUntil([&] {
            const auto events = OtherEvents();
            return static_cast<size_t>(std::count(events.begin(), events.end(), event)) >= count;
        });
    }
    // The notices as the other user's client shows them; call only while no
    // request of this client is in flight (it speaks as that user meanwhile).
    std::vector<std::string> OtherNotices()
    {
        const int self = m_context->GetUserId();
        m_context->SetUserId(m_other->UserId());
        std::vector<std::string> out;
        for (const SessionMessage& m : m_other->Pushes()->Messages()) {
            const std::string content(m.content.begin(), m.content.end());
            out.push_back(WideToUtf8(GetEventMsgText(content, m.sessionType, m.contentType, m.sender, m.senderText)));
        }
        m_context->SetUserId(self);
        return out;
    }

    std::vector<std::string> Boxes()
    {
        std::lock_guard<std::mutex> lock(m_boxMutex);
        return m_boxes;
    }

    // The id the last create answer carried; 0 when none came.
    int CreatedGroupId()
    {
        if (!m_signals.WaitFor("CreateGroup:"))
            return 0;
        int gid = 0;
        for (const std::string& e : m_signals.Events())
            if (e.compare(0, 12, "CreateGroup:") == 0)
                gid = std::stoi(e.substr(12));
        return gid;
    }

    GroupMemberSeq People(std::initializer_list<int> ids, int type = 0)
    {
        GroupMemberSeq out;
        for (int id : ids) {
            GroupMember m{};
            m.member_id = id;
            m.member_name = "sent by the client";
            m.type = type;
            m.role = 1;
            out.push_back(m);
        }
        return out;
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
    Signals m_signals;
    std::mutex m_boxMutex;
    std::vector<std::string> m_boxes;
    std::unique_ptr<ZelkStandIn::SignedInUser> m_me;
    std::unique_ptr<ZelkStandIn::SignedInUser> m_other;
};

ZelkStandIn::StandInEnvironment* RequestsStandInTest::s_env = nullptr;

TEST_F(RequestsStandInTest, DepartmentContactAndGroupMarksAreSentAndAdvanced)
{
    SignInClient("user001");

    // First synchronisation: everything from 0; user001 sees the 44
    // departments of the demo, board included, in five pages of 10.
    ASSERT_EQ(m_roster->ReqDepartmentList(0, 10), 0);
    ASSERT_TRUE(WaitSent("GroupMessage.getUserGroup"));
    ASSERT_TRUE(m_signals.WaitFor("UserGroupList:"));
    ASSERT_TRUE(m_signals.WaitFor("UserInfo:7:" + std::to_string(m_me->UserId())));
    const std::vector<std::string> pages = Sent("DepartmentManager.getDepartmentList");
    ASSERT_EQ(pages.size(), 5u) << ::testing::PrintToString(pages);
    for (size_t i = 0; i < pages.size(); ++i)
        EXPECT_NE(pages[i].find("lastUpdate=0 start=" + std::to_string(i * 10) + " count=10"), std::string::npos)
            << pages[i];
    EXPECT_NE(Sent("GroupMessage.getUserGroup")[0].find("lastUpdate=0"), std::string::npos);
    EXPECT_EQ(Version(kDataVersionDepartments), kDemoStamp);
    // The groups' mark is the newest stamp of user001's groups: the demo's,
    // unless another case of the suite has changed one of them since.
    const long long groupsMark = m_signals.NewestListedGroup();
    EXPECT_GE(groupsMark, kDemoStamp);
    EXPECT_EQ(Version(kDataVersionGroups), groupsMark);
    std::vector<int> visible;
    ASSERT_TRUE(m_roster->GetVisibleDepartmentIds(visible));
    EXPECT_EQ(visible, (std::vector<int>{1, 43}));
    std::wstring path;
    ASSERT_TRUE(m_roster->GetDepartmentPath(3, path));
    EXPECT_EQ(WideToUtf8(path), "演示企业/研发中心/研发中心一组");
    GroupInfo demo;
    EXPECT_TRUE(m_group->GetGroup(kDemoGroup, demo));

    // Again: the marks go out, nothing has changed, 106 stays silent.
    s_env->Control()->clearReceived();
    m_signals.Clear();
    ASSERT_EQ(m_roster->ReqDepartmentList(0, 10), 0);
    ASSERT_TRUE(WaitSent("GroupMessage.getUserGroup"));
    ASSERT_TRUE(m_signals.WaitFor("UserInfo:7:"));
    EXPECT_NE(Sent("DepartmentManager.getDepartmentList")[0].find("lastUpdate=1700000000 start=0"), std::string::npos);
    EXPECT_NE(Sent("GroupMessage.getUserGroup")[0].find("lastUpdate=" + std::to_string(groupsMark)), std::string::npos);

    // Contacts: two colleagues from the start, one added, then asked from
    // its stamp.
    ASSERT_EQ(m_roster->ReqGetContact(), 0);
    ASSERT_TRUE(m_signals.WaitFor("ContactList:2"));
    EXPECT_TRUE(m_roster->IsContactExist(10019));
    m_signals.Clear();
    // The caller fills the whole request, header included.
    auto add = m_me->Header<AddContactRequest>();
    add.userIds = {10002};
    add.groupIds = {kDemoGroup};
    ASSERT_TRUE(m_roster->ReqAddContact(add));
    ASSERT_TRUE(m_signals.WaitFor("AddContact:1"));
    EXPECT_TRUE(m_roster->IsContactExist(10002));
    EXPECT_TRUE(m_roster->IsContactExist(kDemoGroup));
    const long long contactStamp = Version(kDataVersionContacts);
    EXPECT_GT(contactStamp, kDemoStamp);
    ASSERT_EQ(m_roster->ReqGetContact(), 0);
    ASSERT_TRUE(WaitSent("P2PMessage.getContact", 2));
    EXPECT_NE(Sent("P2PMessage.getContact")[1].find("lastUpdate=" + std::to_string(contactStamp)), std::string::npos);
    auto del = m_me->Header<DelContactRequest>();
    del.userIds = {10002};
    ASSERT_TRUE(m_roster->ReqDelContact(del));
    ASSERT_TRUE(m_signals.WaitFor("DelContact:1"));
    EXPECT_FALSE(m_roster->IsContactExist(10002));
    EXPECT_GT(Version(kDataVersionContacts), contactStamp);
    // A group the user is not in cannot become a contact.
    add.userIds.clear();
    add.groupIds = {5002};
    ASSERT_TRUE(m_roster->ReqAddContact(add));
    ASSERT_TRUE(m_signals.WaitFor("AddContact:0"));
    EXPECT_FALSE(m_signals.Has("UserGroupList:"));
    EXPECT_FALSE(m_signals.Has("ContactList:"));
}

TEST_F(RequestsStandInTest, DepartmentMembersArePagedUnderTheIdAskedFor)
{
    SignInClient("user001");
    ASSERT_EQ(m_roster->ReqDepartmentList(0, 500), 0);
    ASSERT_TRUE(m_signals.WaitFor("UserInfo:7:"));
    // Team 3 holds 16 users; an alias of it is asked under its own id.
    DepartmentSummary alias{};
    alias.did = 900;
    alias.parent_id = 1;
    alias.name = "别名";
    alias.type = 2;
    alias.real_id = 3;
    ASSERT_TRUE(m_roster->SaveDepartmentSummaryList({alias}));
    s_env->Control()->clearReceived();
    ASSERT_EQ(m_roster->ReqDepartmentMember("tree", 900, 0, 5), 0);
    ASSERT_TRUE(m_signals.WaitFor("DepartmentMember:tree:900:11")) << ::testing::PrintToString(m_signals.Events());
    const std::vector<std::string> pages = Sent("DepartmentManager.getDepartmentMember");
    ASSERT_EQ(pages.size(), 2u);
    // The real department's member mark goes out: none yet.
    EXPECT_NE(pages[0].find("deptId=3 lastUpdate=0 start=0 count=5"), std::string::npos) << pages[0];
    EXPECT_NE(pages[1].find("deptId=3 lastUpdate=0 start=5 count=20"), std::string::npos) << pages[1];
    EXPECT_TRUE(m_signals.Has("DepartmentMember:tree:900:5"));
    ASSERT_TRUE(m_signals.WaitFor("UserInfo:0:"));
    int64_t mark = 0;
    ASSERT_TRUE(WaitUntil([&] { return m_roster->GetDepartmentLastUpdate(900, mark) && mark == kDemoStamp + 100; }));
    Quarn::PersonInfo person;
    EXPECT_TRUE(m_roster->GetPerson(10018, person));
    EXPECT_EQ(person.department_id, 3);

    // Nothing newer than the alias's mark: the next ask brings an empty page.
    s_env->Control()->clearReceived();
    m_signals.Clear();
    ASSERT_TRUE(m_roster->SetDepartmentLastUpdate(3, kDemoStamp + 100));
    ASSERT_EQ(m_roster->ReqDepartmentMember("tree", 900, 0, 20), 0);
    ASSERT_TRUE(WaitSent("DepartmentManager.getDepartmentMember"));
    EXPECT_NE(Sent("DepartmentManager.getDepartmentMember")[0].find("lastUpdate=1700000100"), std::string::npos);
}

TEST_F(RequestsStandInTest, GroupChangesReachTheMembersAndOnlyManagersMayMakeThem)
{
    SignInClient("user001");
    SignInOther("user002");
    const int me = m_me->UserId();
    const int other = m_other->UserId();

    GroupInfo asked{};
    asked.gname = "测试群";
    asked.type = 0;
    ASSERT_TRUE(m_group->ReqCreateGroup(asked, People({other}), nullptr));
    const int gid = CreatedGroupId();
    ASSERT_GT(gid, 0);
    const std::string g = std::to_string(gid);
    GroupInfo stored;
    ASSERT_TRUE(m_group->GetGroup(gid, stored));
    EXPECT_EQ(stored.user_limit_num, 200);
    EXPECT_GT(stored.session_id, 0);
    EXPECT_GT(Version(kDataVersionGroups), kDemoStamp);
    ASSERT_TRUE(WaitEvent("CreateGroup"));

    // The members, as the server knows them: names from its directory.
    ASSERT_TRUE(m_group->ReqGetGroupMember(gid, 0));
    ASSERT_TRUE(m_signals.WaitFor("GroupMember:" + g + ":2:"));
    EXPECT_NE(Sent("GroupMessage.getGroupMember")[0].find("lastUpdate=0"), std::string::npos);
    for (const GroupMember& m : m_signals.LastMembers())
        EXPECT_NE(m.member_name, "sent by the client");
    EXPECT_TRUE(m_group->IsGroupMemberOfRole0(gid, me));
    // The list may have come in pages: the rest is asked for from the
    // newest stamp, and nothing is newer.
    ASSERT_TRUE(WaitSent("GroupMessage.getGroupMember", 2));
    EXPECT_EQ(Sent("GroupMessage.getGroupMember")[1].find("lastUpdate=0"), std::string::npos);

    // Add and remove a third person; the other member hears of both.
    m_signals.Clear();
    ASSERT_TRUE(m_group->ReqAddGroupMember(gid, 0, People({10003}), kGroupAddMember, nullptr));
    ASSERT_TRUE(m_signals.WaitFor("AddGroupMember:" + g + ":1:3:"));
    EXPECT_TRUE(m_group->IsGroupMemberActive(gid, 10003));
    // The follow-up asks from the add's own stamp: nothing newer, silent.
    ASSERT_TRUE(WaitSent("GroupMessage.getGroupMember", 3));
    ASSERT_TRUE(WaitSent("GroupMessage.getGroupPerson", 1));
    ASSERT_TRUE(WaitEvent("AddMember"));
    ASSERT_TRUE(m_group->ReqDeleteGroupMember(gid, 0, People({10003})));
    ASSERT_TRUE(WaitSent("GroupMessage.getGroupMember", 4));
    EXPECT_FALSE(m_group->IsGroupMemberActive(gid, 10003));
    ASSERT_TRUE(WaitEvent("DelMember"));
    EXPECT_FALSE(m_signals.Has("GroupMember:" + g + ":3:"));

    // Rename: stored, answered, and shown to the other member.
    GroupInfo renamed = stored;
    renamed.gname = "新名字";
    ASSERT_TRUE(m_group->ReqModifyGroupInfo(renamed));
    ASSERT_TRUE(m_signals.WaitFor("ModifyGroupInfo:" + g + ":"));
    ASSERT_TRUE(m_group->GetGroup(gid, stored));
    EXPECT_EQ(stored.gname, "新名字");
    ASSERT_TRUE(WaitEvent("ModifyGroupName"));

    // A plain member changes nothing; somebody outside reads nothing.
    auto otherGroups = ZelkStandIn::ServiceProxy<GroupMessagePrx>(m_other->Command(), "Zelk.GroupMessage.ID");
    auto modify = m_other->Header<ModifyGroupInfoRequest>();
    modify.group = renamed;
    modify.group.gname = "篡改";
    EXPECT_EQ(otherGroups->modifyGroupInfo(modify).retCode, 302);
    auto addByOther = m_other->Header<AddGroupMemberRequest>();
    addByOther.gid = gid;
    addByOther.members = People({10004});
    EXPECT_EQ(otherGroups->addGroupMember(addByOther).retCode, 302);
    auto dissolveByOther = m_other->Header<DeleteGroupRequest>();
    dissolveByOther.gid = gid;
    EXPECT_EQ(otherGroups->deleteGroup(dissolveByOther).retCode, 302);
    auto outsider = m_other->Header<GetGroupInfoRequest>();
    outsider.gids = {kDemoGroup};
    EXPECT_NE(otherGroups->getGroupInfo(outsider).retCode, 0);
    ASSERT_TRUE(m_group->GetGroup(gid, stored));
    EXPECT_EQ(stored.gname, "新名字");

    // Handing the group to the other member through the set-manager path
    // (add him, then the owner change): his stored row is newer than the
    // add's, which is no failure; the owner change follows, he may then
    // change the group and its old owner may not dissolve it.
    m_signals.Clear();
    ASSERT_TRUE(m_group->ReqAddGroupMember(gid, 0, People({other}), kGroupAddManager, nullptr));
    ASSERT_TRUE(m_signals.WaitFor("SetGroupManager:1:" + g + ":" + std::to_string(other) + ":0"))
        << ::testing::PrintToString(m_signals.Events());
    EXPECT_TRUE(m_signals.Has("AddGroupMember:" + g + ":1:5:"));
    ASSERT_TRUE(WaitSent("GroupMessage.setGroupManager"));
    modify.group.gname = "经理改名";
    EXPECT_EQ(otherGroups->modifyGroupInfo(modify).retCode, 0);
    ASSERT_TRUE(m_group->ReqDeleteGroup(gid, 0));
    ASSERT_TRUE(m_signals.WaitFor("DeleteGroup:" + g + ":删除群失败"));
    EXPECT_TRUE(m_group->IsGroupStateNormal(gid));

    // Dissolved by its new owner: announced to every member.
    EXPECT_EQ(otherGroups->deleteGroup(dissolveByOther).retCode, 0);
    ASSERT_TRUE(WaitEvent("DelGroup"));
    zelktest::Pump(5);

    // What the other member's client shows of it all (the names are the
    // server's: user001 is 李伟, user002 张伟, user003 刘伟敏).
    const std::vector<std::string> notices = OtherNotices();
    for (const char* text : {"李伟邀请了您参加群聊", "李伟邀请了刘伟敏加入了群聊", "李伟将刘伟敏移出了群聊",
                             "李伟修改群组名称为新名字", "管理员变更为张伟", "本群已被解散"})
        EXPECT_NE(std::find(notices.begin(), notices.end(), text), notices.end())
            << text << " in " << ::testing::PrintToString(notices);
}

TEST_F(RequestsStandInTest, RefusalsReachTheUserAsTheAnswersSay)
{
    SignInClient("user001");
    SignInOther("user002");
    DialogWindow dialog;
    auto members = [&](int count) {
        GroupMemberSeq out;
        for (int i = 0; i < count; ++i) {
            GroupMember m{};
            m.member_id = 10002 + i;
            m.role = 1;
            out.push_back(m);
        }
        return out;
    };

    // Too many members at creation: a group from a dialog shows the box,
    // then tells the dialog (5435) that it may try again, and emits nothing;
    // without a dialog, and for a discussion, the text arrives in the signal.
    GroupInfo group{};
    group.gname = "大群";
    group.type = 0;
    ASSERT_TRUE(m_group->ReqCreateGroup(group, members(200), dialog.Handle()));
    ASSERT_TRUE(WaitUntil([&] { return Boxes().size() == 1 && DialogWindow::Posted().size() == 1; }));
    EXPECT_EQ(Boxes()[0], "所选群组人数超过最大值,最大只允许选择200人");
    EXPECT_FALSE(m_signals.Has("CreateGroup:"));
    DialogWindow::Posted().clear();
    ASSERT_TRUE(m_group->ReqCreateGroup(group, members(200), nullptr));
    ASSERT_TRUE(m_signals.WaitFor("CreateGroup:0:所选群组人数超过最大值,最大只允许选择200人"));
    group.type = 1;
    ASSERT_TRUE(m_group->ReqCreateGroup(group, members(200), dialog.Handle()));
    ASSERT_TRUE(m_signals.WaitFor("CreateGroup:0:所选讨论组人数超过最大值,最大只允许选择200人"));
    EXPECT_EQ(Boxes().size(), 1u);

    // Adding over the limit from the member dialog: the box, then 5435 to
    // the dialog; for a discussion only the box.
    m_signals.Clear();
    group.type = 0;
    ASSERT_TRUE(m_group->ReqCreateGroup(group, members(150), nullptr));
    const int gid = CreatedGroupId();
    ASSERT_GT(gid, 0);
    GroupMemberSeq more;
    for (int i = 0; i < 60; ++i) {
        GroupMember m{};
        m.member_id = 10200 + i;
        more.push_back(m);
    }
    ASSERT_TRUE(m_group->ReqAddGroupMember(gid, 0, more, kGroupAddMember, dialog.Handle()));
    ASSERT_TRUE(WaitUntil([&] { return DialogWindow::Posted().size() == 1; }));
    ASSERT_EQ(Boxes().size(), 2u);
    EXPECT_EQ(Boxes()[1], "所选群组人数超过最大值,最大只允许选择200人");
    ASSERT_TRUE(m_group->ReqAddGroupMember(gid, 1, more, kGroupAddMember, dialog.Handle()));
    ASSERT_TRUE(WaitUntil([&] { return Boxes().size() == 3; }));
    EXPECT_EQ(Boxes()[2], "所选讨论组人数超过最大值,最大只允许选择200人");
    zelktest::Pump(5);
    EXPECT_EQ(DialogWindow::Posted().size(), 1u);
    // Without a dialog: nothing shown, nothing emitted.
    ASSERT_TRUE(m_group->ReqAddGroupMember(gid, 0, more, kGroupAddMember, nullptr));
    ASSERT_TRUE(WaitSent("GroupMessage.addGroupMember", 3));
    zelktest::Pump(5);
    EXPECT_EQ(Boxes().size(), 3u);

    // Leaving a group one belongs to with one's department: refused with 301;
    // the group stays. For a discussion 301 is an ordinary failure. The
    // stand-in makes a department's persons plain members, so the answer is
    // given here as the service gives it.
    for (int type : {0, 1}) {
        GroupInfo row{};
        row.gid = 6100 + type;
        row.type = type;
        ASSERT_TRUE(m_group->SaveGroup(row));
        ZelkGroupMessageCallbackPtr answers = new ZelkGroupMessageCallback(Ice::getProcessLogger(), Command());
        GroupCookiePtr cookie = new GroupCookie;
        cookie->kind = kGroupQuit;
        cookie->groupId = row.gid;
        cookie->groupType = type;
        UserQuitGroupResponse refused;
        refused.retCode = 301;
        refused.lastUpdate = 0;
        answers->userQuitGroupCB(refused, cookie);
        const std::string expected = "UserQuitGroup:" + std::to_string(row.gid) + ":301:" +
                                     (type ? "退出讨论组失败" : "您以部门的形式存在，不允许退群！");
        ASSERT_TRUE(m_signals.WaitFor(expected)) << ::testing::PrintToString(m_signals.Events());
        EXPECT_TRUE(m_group->IsGroupStateNormal(row.gid));
    }

    // Reading a group one is not in: its failure text.
    ASSERT_TRUE(m_group->ReqGetGroupInfo(5002, 0, 2));
    ASSERT_TRUE(m_signals.WaitFor("GroupInfo:5002:2:获取群信息失败:0"));
    ASSERT_TRUE(m_group->ReqGetGroupMember(5002, 1));
    ASSERT_TRUE(m_signals.WaitFor("GroupMember:5002:0:获取讨论组成员列表失败"));
}

TEST_F(RequestsStandInTest, PasswordChangeIsCheckedByTheServer)
{
    SignInClient("user009");
    ASSERT_TRUE(m_roster->ReqSearchUser("  user00  ", reinterpret_cast<void*>(intptr_t(5)), 100));
    ASSERT_TRUE(m_signals.WaitFor("SearchUser:9:1"));

    ASSERT_TRUE(m_roster->ReqModifyPassword(L"wrong", L"654321"));
    ASSERT_TRUE(m_signals.WaitFor("ModifyPassword:310"));
    ASSERT_TRUE(m_roster->ReqModifyPassword(L"123456", L"654321"));
    ASSERT_TRUE(m_signals.WaitFor("ModifyPassword:0"));
    for (const std::string& detail : Sent("UserManager.modifyPassword"))
        EXPECT_EQ(detail.find("654321"), std::string::npos);

    // The old password no longer signs the user in.
    ZelkStandIn::SignedInUser again;
    std::string reason;
    const std::string dir = s_env->Dir() + "/again";
    std::filesystem::create_directories(dir);
    EXPECT_FALSE(again.SignIn(*s_env, dir, "user009", "again-of-user009", reason, false));
    EXPECT_EQ(reason, "login answered 310");

    m_signals.Clear();
    ASSERT_TRUE(m_roster->ReqModifyPassword(L"654321", L"123456"));
    ASSERT_TRUE(m_signals.WaitFor("ModifyPassword:0"));
}

} // namespace
