// The group worker over a real roster store, its requests recorded instead
// of sent and its timer on virtual time: the load queue (one request a tick,
// in order, answers to closed windows dropped), the display records it
// builds, its answers' signals and the branches of handing a group over.
#include "group/GroupLogic.h"

#include "ZelkRosterDB.h"
#include "ZelkUIGroup.h"
#include "ZelkUIRoster.h"
#include "common/StringHelper.h"
#include "login/LoginCookie.h"
#include "main/summaries/SessionSharedIcon.h"

#include "ChainTestSupport.h"
#include "SentLog.h"

#include <duilib/UIManager.h>
#include <win/MessageWindow.h>
#include <win/testing/VirtualTime.h>

#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <map>
#include <sstream>

using namespace Zelk;
using namespace ZelkTest;

namespace {

// The signed-in user holds role 0 in kGroup and role 1 in the other two groups, so the ownership
// checks have a case on either side.
const int kSelf = 10001;
const int kGroup = 7001;
const int kDiscussion = 7002;
// Its creator is not among its stored members and its one member has role 1, so no owner can be
// found.
const int kNoOwnerGroup = 7003;

// Takes a long long, so that ids, list sizes and window handles all fit without a separate
// overload.
std::string N(long long v) { return std::to_string(v); }

// Turns each request for several users into one line of text, such as "users 10001 10002 kind 12
// mode 2". Tests compare the line or take the ids out of it again.
class RecordingRoster : public ZelkRoster {
public:
    using ZelkRoster::ZelkRoster;
    bool ReqUserInfo(const std::vector<int>& ids, const Ice::LocalObjectPtr& cookie, int mode) override
    {
        // The cast gives null for a cookie of another type or for none. The line then says "?"
        // instead of failing on the call.
        RosterCookiePtr c = RosterCookiePtr::dynamicCast(cookie);
        std::string text = "users";
        for (int id : ids)
            text += " " + N(id);
        Add(text + " kind " + (c ? N(c->GetType()) : "?") + " mode " + N(mode));
        return true;
    }
    // Accepted but not logged, so questions about a single user never disturb the counts of the
    // requests above.
    bool ReqOneUserInfo(int, const Ice::LocalObjectPtr&) override { return true; }
    std::vector<std::string> Sent() const { return m_log.All(); }
    void Add(const std::string& text) { m_log.Add(text); }

private:
    zelktest::SentLog m_log;
};

// Logs the requests that change or ask for a group, while reads such as GetGroupMemberList still
// go to the real class and its store. Each line holds the fields the tests care about, in a fixed
// order.
class RecordingGroup : public ZelkGroup {
public:
    using ZelkGroup::ZelkGroup;
    bool ReqModifyGroupInfo(const GroupInfo& g) override
    {
        // The name and the creator come from the record sent. A change of the bulletin alone
        // therefore shows whether the stored name and creator were kept.
        return Add("modify " + N(g.gid) + " name " + g.gname + " owner " + N(g.creater_id));
    }
    bool ReqAddGroupMember(int gid, int, const GroupMemberSeq& m, int kind, win::HWND) override
    {
        return Add("add " + N(gid) + " " + N(static_cast<long long>(m.size())) + " kind " + N(kind));
    }
    bool ReqDeleteGroupMember(int gid, int type, const GroupMemberSeq& m) override
    {
        // Describes the first member of the list. at() throws on an empty list, so a removal
        // without a member cannot pass unnoticed.
        return Add("remove " + N(gid) + " type " + N(type) + " member " + N(m.at(0).member_id) + " as " +
                   N(m.at(0).type) + " " + m.at(0).member_name);
    }
    bool ReqSetGroupManager(int gid, int op, const std::vector<int>& ids) override
    {
        return Add("manager " + N(gid) + " op " + N(op) + " " + N(ids.at(0)));
    }
    bool ReqGetGroupMember(int gid, int type) override { return Add("members " + N(gid) + " type " + N(type)); }
    bool ReqGetGroupInfo(int gid, int type, int requester) override
    {
        return Add("info " + N(gid) + " type " + N(type) + " by " + N(requester));
    }
    bool ReqUserQuitGroup(int gid, int type) override { return Add("quit " + N(gid) + " type " + N(type)); }
    bool ReqDeleteGroup(int gid, int type) override { return Add("dissolve " + N(gid) + " type " + N(type)); }
    std::vector<std::string> Sent() const { return m_log.All(); }
    void Clear() { m_log.Clear(); }

private:
    // The log's answer doubles as the result of the request, so the worker sees what Add returns.
    bool Add(const std::string& text) { return m_log.Add(text); }
    zelktest::SentLog m_log;
};

// Windows that record the loads they are answered, as texts.
class AnswerWindows {
public:
    // Registers the class whose procedure does the recording. It has to run before Open, which the
    // constructor ensures.
    AnswerWindows() { win::RegisterClass(L"GroupLogicTestDialog", &AnswerWindows::Proc); }
    // The caller destroys the window. One test does so early, to play a dialog that closes while
    // its load is still waiting.
    win::HWND Open() { return win::CreateWindowEx(L"GroupLogicTestDialog", L"dialog", nullptr, nullptr); }
    // The window procedure is static, so the answers are shared by all windows and outlive a test.
    // SetUp empties the list.
    static std::vector<std::string>& Answers()
    {
        static std::vector<std::string> answers;
        return answers;
    }

private:
    static win::LRESULT Proc(win::HWND hwnd, win::UINT msg, win::WPARAM w, win::LPARAM l)
    {
        // Each line starts with the window's handle, so one shared list proves both the order of
        // the answers and who got them.
        const std::string window = N(reinterpret_cast<intptr_t>(hwnd));
        // l points to the record for this message and to a list of rows for the other. The name or
        // the count is copied into text during the call, and the pointer is neither kept nor
        // freed.
        if (msg == UM_GROUP_INFO_LOADED)
            Answers().push_back(window + " info " +
                                WideToUtf8(reinterpret_cast<const DuiLib::_tagGroupInfoUI*>(l)->name));
        else if (msg == UM_GROUP_MEMBERS_LOADED)
            Answers().push_back(window + " members " +
                                N(static_cast<long long>(reinterpret_cast<const MemberRows*>(l)->size())));
        return win::DefWindowProc(hwnd, msg, w, l);
    }
};

// Everything the worker's signals carried, as texts.
class Heard : public sigslot::has_slots<sigslot::multi_threaded_local> {
public:
    // Slots may run on other threads: leave the signals before the members go.
    ~Heard() override { disconnect_all(); }
    // One slot per signal. Every slot adds one line, so the order of the lines is the order in
    // which the worker told its news.
    void Attach(GroupLogicSignals& s)
    {
        s.SignalGroupInfoUI.connect(this, &Heard::Info);
        s.SignalMemberList.connect(this, &Heard::Members);
        s.SignalMembersAdded.connect(this, &Heard::Added);
        s.SignalOwnerName.connect(this, &Heard::Owner);
        s.SignalGroupDeleted.connect(this, &Heard::Deleted);
        s.SignalDeleteGroupFailed.connect(this, &Heard::DeleteFailed);
        s.SignalQuitSucceeded.connect(this, &Heard::Quit);
        s.SignalQuitFailed.connect(this, &Heard::QuitFailed);
    }
    std::vector<std::string> events;
    // The rows of the latest SignalMemberList. Rows of newly added members leave it alone.
    MemberRows rows;

private:
    void Info(int id, const DuiLib::_tagGroupInfoUI& r) { events.push_back("info " + N(id) + " " + WideToUtf8(r.name)); }
    void Members(int id, const MemberRows& r)
    {
        rows = r;
        events.push_back("members " + N(id) + " " + N(static_cast<long long>(r.size())));
    }
    void Added(int id, const MemberRows& r) { events.push_back("added " + N(id) + " " + N(static_cast<long long>(r.size()))); }
    // The flag that comes with the name is not noted.
    void Owner(int id, const DuiLib::CDuiString& name, bool) { events.push_back("owner " + N(id) + " " + WideToUtf8(name)); }
    void Deleted(int id) { events.push_back("deleted " + N(id)); }
    void DeleteFailed(int id, const DuiLib::CDuiString& t) { events.push_back("delete failed " + N(id) + " " + WideToUtf8(t)); }
    void Quit(int id, const DuiLib::CDuiString&) { events.push_back("quit " + N(id)); }
    void QuitFailed(int id, const DuiLib::CDuiString& t) { events.push_back("quit failed " + N(id) + " " + WideToUtf8(t)); }
};

// The roster store, counting the reads that the rows of a member list make:
// those of one person and those of many.
class CountingStore : public Quarn::ZelkRosterDB {
public:
    // Every override adds one and passes the call on, so the real data still comes back and just
    // the number of calls is observed.
    bool GetPersonDepartmentName(int pid, std::string& name) override
    {
        ++reads;
        return ZelkRosterDB::GetPersonDepartmentName(pid, name);
    }
    bool GetGroupMemberEx(int memberId, GroupMemberEx& member) override
    {
        ++reads;
        return ZelkRosterDB::GetGroupMemberEx(memberId, member);
    }
    bool GetPersonIcon(const int& pid, Quarn::PersonIcon& icon) override
    {
        ++reads;
        return ZelkRosterDB::GetPersonIcon(pid, icon);
    }
    // A list read counts once, however many ids it covers. That is what lets the test tell one
    // question for all members from one question per member.
    bool GetPersonDepartmentNameList(const std::vector<int>& pids,
                                     std::vector<std::pair<int, std::string>>& names) override
    {
        ++reads;
        return ZelkRosterDB::GetPersonDepartmentNameList(pids, names);
    }
    bool GetGroupMemberExSexList(const std::vector<int>& ids, std::vector<std::pair<int, int>>& sexes) override
    {
        ++reads;
        return ZelkRosterDB::GetGroupMemberExSexList(ids, sexes);
    }
    bool GetPersonIconList(const std::vector<int>& pids, std::vector<Quarn::PersonIcon>& icons) override
    {
        ++reads;
        return ZelkRosterDB::GetPersonIconList(pids, icons);
    }
    int reads = 0;
};

// The defaults give a person (type 0) who is in the group (state 0) and of sex 0. Type 1 makes a
// department, and state 1 a member who has left.
GroupMember Member(int id, const std::string& name, int role, int type = 0, int state = 0, int sex = 0)
{
    GroupMember m{};
    m.member_id = id;
    m.member_name = name;
    m.role = role;
    m.type = type;
    m.state = state;
    m.sex = sex;
    m.s_last_update = 1;
    return m;
}

class GroupLogicTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(m_store.OpenDB((m_dir.path().toStdString() + "/roster.db").c_str()));
        // The store is open and the instances are installed and seeded before the worker is built
        // further down, so it finds them from the start.
        m_roster = new RecordingRoster(&m_store, nullptr);
        m_group = new RecordingGroup(&m_store, nullptr);
        ZelkRoster::SetInstanceForTesting(m_roster);
        ZelkGroup::SetInstanceForTesting(m_group);
        m_context = new LoginUnities(nullptr, nullptr, PasswordCipherSettings::Defaults());
        m_context->SetUserId(kSelf);
        LoginUnities::SetInstanceForTesting(m_context);
        AnswerWindows::Answers().clear();
        Seed();

        GroupLogicOptions options;
        // No message store is loaded, which is why the session flags of the records stay off in
        // these tests.
        options.loadMsgDB = false;
        // Reads m_chosen when the picker is asked for, so a test can change the choice after the
        // worker was made. The refusal callback is ignored here, which leaves the check of the
        // choice to the worker itself.
        options.dialogs.chooseNewOwner = [this](win::HWND, const std::function<std::wstring(int)>&) { return m_chosen; };
        options.dialogs.showMessage = [this](win::HWND, const std::wstring& text) {
            m_boxes.push_back(WideToUtf8(text));
        };
        m_logic.reset(new CGroupLogic(options));
        m_heard.Attach(m_logic->GetSignals());
    }
    void TearDown() override
    {
        // The worker goes first, while the roster, group and login instances it works with are
        // still installed.
        m_logic.reset();
        ZelkRoster::SetInstanceForTesting(nullptr);
        ZelkGroup::SetInstanceForTesting(nullptr);
        LoginUnities::SetInstanceForTesting(nullptr);
    }

    void Seed()
    {
        // Stores one group. Type 0 is a group and 1 a discussion, whereas the worker's calls count
        // these kinds as 1 and 2.
        auto group = [this](int gid, int type, const std::string& name, int creator, const std::string& creatorName) {
            GroupInfo g{};
            g.gid = gid;
            g.type = type;
            g.gname = name;
            g.bulletin = "公告" + N(gid);
            g.creater_id = creator;
            g.create_name = creatorName;
            g.state = 0;
            ASSERT_TRUE(m_store.SaveGroup(g));
        };
        group(kGroup, 0, "研发群", kSelf, "李伟");
        group(kDiscussion, 1, "午饭", 10002, "张伟");
        group(kNoOwnerGroup, 0, "无主", 10009, "旧人");
        // One member of each sort: the owner with role 0, an ordinary member of sex 1, one who has
        // left with state 1, and a department of type 1. All four are rows of the group, hence the
        // count of 4 in the tests.
        for (const GroupMember& m : {Member(kSelf, "李伟", 0), Member(10002, "张伟", 1, 0, 0, 1),
                                     Member(10003, "刘伟敏", 1, 0, 1), Member(900, "研发部", 1, 1)})
            ASSERT_TRUE(m_store.SaveGroupMember(kGroup, m));
        // In the discussion the roles are swapped: 10002 holds role 0 and the signed-in user does
        // not.
        for (const GroupMember& m : {Member(kSelf, "李伟", 1), Member(10002, "张伟", 0)})
            ASSERT_TRUE(m_store.SaveGroupMember(kDiscussion, m));
        ASSERT_TRUE(m_store.SaveGroupMember(kNoOwnerGroup, Member(kSelf, "李伟", 1)));

        // Department 21 gives a person's row its department name. It is a different record from
        // group member 900, which merely bears the same name.
        DepartmentSummarySeq departments(1);
        departments[0].did = 21;
        departments[0].name = "研发部";
        ASSERT_TRUE(m_store.SaveDepartmentSummaryList(departments));
        UserSummarySeq persons(1);
        persons[0].pid = 10002;
        persons[0].name = "张伟";
        // Ties 10002 to department 21, so his row has to show 研发部.
        persons[0].department_id = 21;
        ASSERT_TRUE(m_store.SavePersonList(persons, UserDetailInfoSeq(1)));
    }

    // One timer tick on virtual time once the worker is done with the last
    // load (a tick while it works takes nothing), then the user-interface
    // thread served until the worker's answer has been handed on.
    bool TickAndWait(size_t answers)
    {
        // Waiting comes first, since a tick that falls into a running load would be spent without
        // taking the next request.
        if (!WaitUntil([&] { return !m_logic->IsLoading(); }))
            return false;
        m_time.Advance(kGroupLoadTickMs);
        // The number is the total since SetUp, not the answers of this tick, so callers pass a
        // running count.
        return WaitUntil([&] { return AnswerWindows::Answers().size() >= answers; });
    }

    // Declared before the worker, so virtual time is in place when the worker is made.
    win::testing::VirtualTime m_time;
    QTemporaryDir m_dir;
    CountingStore m_store;
    IceUtil::Handle<RecordingRoster> m_roster;
    IceUtil::Handle<RecordingGroup> m_group;
    LoginUnitiesPtr m_context;
    std::unique_ptr<CGroupLogic> m_logic;
    Heard m_heard;
    AnswerWindows m_windows;
    // -1 means that the picker was closed without a choice.
    int m_chosen = -1;
    std::vector<std::string> m_boxes;
};

} // namespace

TEST_F(GroupLogicTest, LoadsAreAnsweredInQueueOrderOnePerTickAndClosedDialogsAreSkipped)
{
    const win::HWND first = m_windows.Open();
    const win::HWND second = m_windows.Open();
    const win::HWND closed = m_windows.Open();
    const std::string a = N(reinterpret_cast<intptr_t>(first));
    const std::string b = N(reinterpret_cast<intptr_t>(second));
    // The fields are the group's id, its kind (1 group, 2 discussion), what to load (0 the record,
    // 1 the members) and the window to answer.
    m_logic->QueueLoad({kGroup, 1, 0, first});
    m_logic->QueueLoad({kDiscussion, 2, 0, second});
    m_logic->QueueLoad({kGroup, 1, 1, first});
    m_logic->QueueLoad({kGroup, 1, 1, closed});
    m_logic->QueueLoad({kDiscussion, 2, 1, second});
    // Destroyed after its load was queued, so the request is still in the queue and the worker has
    // to notice the dead window itself.
    win::DestroyWindow(closed);
    // Serving messages does not move virtual time, so the timer cannot have fired yet.
    zelktest::Pump(5);
    EXPECT_TRUE(AnswerWindows::Answers().empty()) << "nothing before the first tick";

    // Four answers for five requests. The load for the closed window leaves no line.
    const std::vector<std::string> expected = {a + " info 研发群", b + " info 午饭", a + " members 4",
                                               b + " members 2"};
    for (size_t tick = 1; tick <= 3; ++tick) {
        ASSERT_TRUE(TickAndWait(tick));
        EXPECT_EQ(AnswerWindows::Answers().size(), tick);
        // Five were queued, so 4, 3 and 2 remain after the first three ticks. A tick that took two
        // would fail here.
        EXPECT_EQ(m_logic->QueuedCount(), 5 - tick) << "one request a tick";
    }
    // The closed dialog's turn passes without an answer; the next goes on.
    ASSERT_TRUE(WaitUntil([&] { return !m_logic->IsLoading(); }));
    // The fourth tick takes the closed dialog's request. No answer will come, so the queue falling
    // from 2 to 1 is the sign that it was handled.
    m_time.Advance(kGroupLoadTickMs);
    ASSERT_TRUE(WaitUntil([&] { return m_logic->QueuedCount() == 1; }));
    // The fifth tick brings the fourth answer.
    ASSERT_TRUE(TickAndWait(4));
    EXPECT_EQ(AnswerWindows::Answers(), expected);

    // A group that is not stored still answers, with an empty record.
    m_logic->QueueLoad({4242, 1, 0, first});
    ASSERT_TRUE(TickAndWait(5));
    // The line ends after the space because the name is empty. The dialog is still answered and
    // does not wait for ever.
    EXPECT_EQ(AnswerWindows::Answers().back(), a + " info ");
    win::DestroyWindow(first);
    win::DestroyWindow(second);
}

TEST_F(GroupLogicTest, TheQueueTimerRunsOnlyWhileLoadsWaitOrOneIsInFlight)
{
    const win::HWND window = m_windows.Open();
    // Asks virtual time whether the worker's timer is armed, so the test sees the timer itself and
    // not just its effects.
    const auto ticking = [&] { return m_time.IsTimerArmed(m_logic->GetHwnd(), kGroupLoadTimer); };
    EXPECT_FALSE(ticking()) << "nothing queued: the worker wakes nobody";

    m_logic->QueueLoad({kGroup, 1, 0, window});
    // Queueing starts the timer at once, without waiting for the message loop.
    EXPECT_TRUE(ticking());
    ASSERT_TRUE(TickAndWait(1));
    // The tick after the last answer finds nothing to do and stops.
    ASSERT_TRUE(WaitUntil([&] { return !m_logic->IsLoading(); }));
    m_time.Advance(kGroupLoadTickMs);
    ASSERT_TRUE(WaitUntil([&] { return !ticking(); }));
    // A hundred more periods pass without the timer coming back, so an idle worker costs nothing.
    m_time.Advance(100 * kGroupLoadTickMs);
    zelktest::Pump(5);
    EXPECT_FALSE(ticking());

    // A later load starts it again and is answered on its first tick.
    m_logic->QueueLoad({kGroup, 1, 1, window});
    EXPECT_TRUE(ticking());
    // Two is the running total: the first load's answer and this one.
    ASSERT_TRUE(TickAndWait(2));
    EXPECT_EQ(AnswerWindows::Answers().back(), N(reinterpret_cast<intptr_t>(window)) + " members 4");
    win::DestroyWindow(window);
}

TEST_F(GroupLogicTest, RecordsComeFromTheStores)
{
    // Marks kGroup alone as a contact, so the flag must be true for one record and false for the
    // other two.
    m_store.SaveContactBrief(kGroup, 1, 1);
    // The owner comes from the member with role 0, not from the creator. kNoOwnerGroup has the
    // creator name 旧人 stored, yet its owner is shown empty.
    struct Case {
        int id;
        int kind;
        const char* name;
        const char* owner;
        bool contact;
    } cases[] = {
        {kGroup, 1, "研发群", "李伟", true},     // the member of role 0
        {kDiscussion, 2, "午饭", "张伟", false}, // the creator
        {kNoOwnerGroup, 1, "无主", "", false},   // nobody of role 0: no owner
    };
    for (const Case& c : cases) {
        DuiLib::_tagGroupInfoUI record;
        ASSERT_TRUE(m_logic->LoadGroupInfo(&c.id, &c.kind, &record)) << c.id;
        EXPECT_EQ(WideToUtf8(record.name), c.name);
        EXPECT_EQ(WideToUtf8(record.owner), c.owner) << c.id;
        EXPECT_EQ(WideToUtf8(record.bulletin), "公告" + N(c.id));
        EXPECT_EQ(record.isContact, c.contact) << c.id;
        // Without the message store the session flags stay off.
        EXPECT_FALSE(record.isTop);
        EXPECT_FALSE(record.notifyOn);
    }
    const int missing = 4242;
    const int kind = 1;
    DuiLib::_tagGroupInfoUI record;
    // A group that is not stored is reported by false, unlike the queued load, whose window still
    // gets an empty record.
    EXPECT_FALSE(m_logic->LoadGroupInfo(&missing, &kind, &record));

    // Decided by role 0: the signed-in user has it in kGroup, while in the discussion 10002 does.
    EXPECT_TRUE(m_logic->IsGroupOwner(&kGroup));
    EXPECT_FALSE(m_logic->IsGroupOwner(&kDiscussion));
    DuiLib::_tagMemberInfoUI owner;
    ASSERT_TRUE(m_logic->LoadOwnerInfo(&kDiscussion, &owner));
    EXPECT_EQ(owner.memberId, 10002);
    EXPECT_TRUE(owner.departName.empty()) << "the owner's row carries no department";
    // With no member of role 0 there is no owner to load, so the call says false.
    EXPECT_FALSE(m_logic->LoadOwnerInfo(&kNoOwnerGroup, &owner));
}

TEST_F(GroupLogicTest, MemberAnswersBecomeRowsOwnerNamesAndOneDetailRequest)
{
    GroupMemberSeq members;
    m_group->GetGroupMemberList(kGroup, members);
    // Hands the answer to the worker the way the server's reply would come in. The empty last
    // argument means that there was no error.
    m_logic->OnGroupMember(kGroup, members, "");
    ASSERT_EQ(m_heard.rows.size(), 4u);
    std::map<int, DuiLib::_tagMemberInfoUI> byId;
    for (const auto& row : m_heard.rows)
        byId[row.memberId] = row;
    // Department rows use this picture both as avatar and as status icon.
    const std::wstring blue = DuiLib::CPaintManagerUI::GetInstancePath() + L"Images/group_blue.png";
    EXPECT_EQ(byId[900].kind, 1);
    EXPECT_EQ(byId[900].avatar, blue);
    EXPECT_EQ(byId[900].statusIcon, blue);
    EXPECT_TRUE(byId[900].departName.empty());
    EXPECT_EQ(byId[10002].kind, 2);
    // The group member record holds no department. The name is found through the stored person
    // 10002, who belongs to department 21.
    EXPECT_EQ(WideToUtf8(byId[10002].departName), "研发部");
    // Sex 1 gives the women's picture and sex 0 the man's.
    EXPECT_EQ(byId[10002].sexIcon, L"file='group/image/women.png' dest='0,12,13,24'");
    EXPECT_EQ(byId[kSelf].sexIcon, L"file='group/image/man.png' dest='0,12,13,24'");
    EXPECT_FALSE(byId[10003].enabled) << "a member who left is shown disabled";
    EXPECT_TRUE(byId[10002].enabled);
    // The rows are told before the owner's name, which is taken from the member with role 0.
    EXPECT_EQ(m_heard.events, (std::vector<std::string>{"members 7001 4", "owner 7001 李伟"}));
    // One question for all persons together. 10003 has left and is still asked about, while
    // department 900 has no user details and is not.
    EXPECT_EQ(m_roster->Sent(), (std::vector<std::string>{"users 10001 10002 10003 kind 12 mode 2"}));

    // Department rows only: no detail request; an empty list is still told;
    // a failed answer tells nothing.
    m_heard.events.clear();
    // Three more answers: a single department row, no rows, and a failure. None has a person to
    // ask about, or an owner to name, that should be used, so just two events follow and the
    // request count stays at 1.
    m_logic->OnGroupMember(kGroup, {Member(900, "研发部", 1, 1)}, "");
    m_logic->OnGroupMember(kGroup, {}, "");
    m_logic->OnGroupMember(kGroup, members, "获取群成员列表失败");
    EXPECT_EQ(m_heard.events, (std::vector<std::string>{"members 7001 1", "members 7001 0"}));
    EXPECT_EQ(m_roster->Sent().size(), 1u);

    // The details arrived: the department names are read again.
    MemberRows stale = m_heard.rows;
    // A list with the row of 10002 and an empty department name, as a card would hold it before
    // the details came.
    stale.assign({byId[10002]});
    stale[0].departName.clear();
    m_heard.events.clear();
    // The refreshed rows come back through the member list signal, so m_heard.rows now holds the
    // result.
    m_logic->RefreshMemberNames(kGroup, stale);
    ASSERT_EQ(m_heard.rows.size(), 1u);
    EXPECT_EQ(WideToUtf8(m_heard.rows[0].departName), "研发部");
}

// A member answer of a large group comes on the user-interface thread, and
// the details asked with it make the open card refresh the names: the rows
// read the store a few times for all members together, as many times for
// thousands of members as for three.
TEST_F(GroupLogicTest, TheRowsOfAnyNumberOfMembersReadTheStoreAFewTimes)
{
    const int kLarge = 7010;
    const int kMembers = 2000;
    DepartmentSummarySeq departments(1);
    departments[0].did = 22;
    departments[0].name = "市场部";
    ASSERT_TRUE(m_store.SaveDepartmentSummaryList(departments));
    UserSummarySeq persons;
    GroupMemberExSeq extended;
    // The fields vary with i so that a mix-up between members would show. Ids run from 20000 to
    // 21999, the first member is the owner, even ones belong to department 21 and odd ones to 22,
    // and every third has sex 1 in the extended record.
    for (int i = 0; i < kMembers; ++i) {
        const int id = 20000 + i;
        ASSERT_TRUE(m_store.SaveGroupMember(kLarge, Member(id, "成员" + N(i), i == 0 ? 0 : 1)));
        UserSummary person{};
        person.pid = id;
        person.name = "成员" + N(i);
        person.department_id = i % 2 == 0 ? 21 : 22;
        persons.push_back(person);
        GroupMemberEx ex{};
        ex.member_id = id;
        ex.sex = i % 3 == 0 ? 1 : 0;
        extended.push_back(ex);
    }
    // The list of details is given the same length as the persons, with default entries.
    ASSERT_TRUE(m_store.SavePersonList(persons, UserDetailInfoSeq(persons.size())));
    ASSERT_TRUE(m_store.SaveGroupMemberExList(kLarge, extended));
    // One department row besides the persons, which makes 2001 rows in the large case.
    ASSERT_TRUE(m_store.SaveGroupMember(kLarge, Member(901, "市场部", 1, 1)));

    // The small group and the large one take the same path. The case is the group and the number
    // of rows it must give.
    struct Case {
        int gid;
        size_t rows;
    } cases[] = {{kGroup, 4}, {kLarge, kMembers + 1}};
    std::map<int, int> reads;
    for (const Case& c : cases) {
        GroupMemberSeq members;
        ASSERT_TRUE(m_group->GetGroupMemberList(c.gid, members));
        // Set to zero after the member list was fetched, so the count covers just what building
        // and refreshing the rows costs.
        m_store.reads = 0;
        m_logic->OnGroupMember(c.gid, members, "");
        ASSERT_EQ(m_heard.rows.size(), c.rows) << c.gid;
        // The refresh is part of the measure, because it runs again over all rows when the details
        // arrive.
        m_logic->RefreshMemberNames(c.gid, m_heard.rows);
        reads[c.gid] = m_store.reads;
    }
    EXPECT_LE(reads[kGroup], 4);
    // Equality is the point: a single read per member would put the large group thousands above
    // the small one.
    EXPECT_EQ(reads[kLarge], reads[kGroup]) << "the reads grow with the members";

    // What the rows show is what each member's own read showed.
    const std::wstring images = DuiLib::CPaintManagerUI::GetInstancePath() + L"Images/";
    // The large group was the last case, so m_heard.rows holds its rows here.
    std::map<int, DuiLib::_tagMemberInfoUI> byId;
    for (const auto& row : m_heard.rows)
        byId[row.memberId] = row;
    // 20000 is i = 0, even, so department 21 from the seed. 20001 is odd and gets 22, saved in
    // this test.
    EXPECT_EQ(WideToUtf8(byId[20000].departName), "研发部");
    EXPECT_EQ(WideToUtf8(byId[20001].departName), "市场部");
    // 20000 has i = 0 and thus sex 1, the girl's picture. 20001 has i = 1 and sex 0, the boy's.
    // Member() left sex at 0 for both, so the difference comes from the extended records.
    EXPECT_EQ(byId[20000].statusIcon, images + L"girl_icon.png");
    EXPECT_EQ(byId[20001].statusIcon, images + L"boy_icon.png");
    EXPECT_EQ(byId[20001].avatar, images + L"boy_icon.png");
    EXPECT_EQ(byId[901].kind, 1);
    EXPECT_TRUE(byId[901].departName.empty());
    // Holds for all 2001 rows: a department shows its avatar as status icon, and a person the same
    // default icon that a lookup for him alone gives.
    for (const auto& row : m_heard.rows)
        EXPECT_EQ(row.statusIcon, row.kind == 1 ? row.avatar : GetDefaultUserIcon(0, row.memberId, 0))
            << row.memberId;
}

// The server answers questions of up to 1000 user ids and refuses larger
// ones: the details of a large group's members are asked in such pieces,
// every member once, so that the open cards hear the answers.
TEST_F(GroupLogicTest, TheDetailsOfALargeGroupAreAskedInPiecesTheServerTakes)
{
    // The cases sit around the limit: 1000 persons fit into one question, 1001 need a second for
    // the last one, and 2500 are split into three.
    struct Case {
        int persons;
        size_t questions;
    } cases[] = {{1000, 1}, {1001, 2}, {2500, 3}};
    for (const Case& c : cases) {
        // The department in front must not be asked about, nor shift the pieces.
        GroupMemberSeq members{Member(900, "研发部", 1, 1)};
        std::vector<int> ids;
        for (int i = 0; i < c.persons; ++i) {
            ids.push_back(30000 + i);
            // Those who left are asked about as well.
            members.push_back(Member(ids.back(), "成员" + N(i), 1, 0, i % 4 == 0 ? 1 : 0));
        }
        // The log grows through all cases, so the questions of this case start at this index.
        const size_t before = m_roster->Sent().size();
        m_logic->OnGroupMember(kGroup, members, "");
        const std::vector<std::string> sent = m_roster->Sent();
        ASSERT_EQ(sent.size() - before, c.questions) << c.persons;
        std::vector<int> asked;
        for (size_t q = before; q < sent.size(); ++q) {
            // Takes a logged line apart: the first word "users" is dropped, and the numbers up to
            // "kind" are the ids.
            std::istringstream words(sent[q]);
            std::string word;
            words >> word;
            size_t count = 0;
            while (words >> word && word != "kind") {
                asked.push_back(std::stoi(word));
                ++count;
            }
            EXPECT_LE(count, 1000u) << c.persons;
            EXPECT_NE(sent[q].find("kind 12 mode 2"), std::string::npos) << sent[q].substr(0, 40);
        }
        // The pieces joined together must equal the persons in order, which proves that nobody is
        // missing, doubled or moved at a border between two pieces.
        EXPECT_EQ(asked, ids) << c.persons;
    }
}

TEST_F(GroupLogicTest, AnswersAreToldOnTheWorkersSignals)
{
    // Nine answers follow and six are told. Silent are the failed group info, the group that is
    // not stored and the refused addition. A failed dissolve or quit, on the other hand, has a
    // signal of its own with the server's text.
    m_logic->OnGroupInfo(kGroup, 1, "", 0);
    m_logic->OnGroupInfo(kGroup, 1, "获取群信息失败", 0);
    m_logic->OnGroupInfo(4242, 1, "", 0); // not stored: nothing to show
    m_logic->OnAddGroupMember(kGroup, {Member(10004, "王芳", 1)}, 3, "", nullptr);
    m_logic->OnAddGroupMember(kGroup, {Member(10005, "赵磊", 1)}, 3, "refused", nullptr);
    m_logic->OnDeleteGroup(kGroup, "");
    // The error text arrives in the local narrow encoding and the signal carries it wide. Heard
    // notes it as UTF-8, so a wrong conversion would show in the comparison.
    m_logic->OnDeleteGroup(kGroup, WideToAnsi(L"删除群失败"));
    m_logic->OnUserQuitGroup(kGroup, 0, "");
    m_logic->OnUserQuitGroup(kGroup, 302, WideToAnsi(L"退出群失败"));
    EXPECT_EQ(m_heard.events, (std::vector<std::string>{"info 7001 研发群", "added 7001 1", "deleted 7001",
                                                        "delete failed 7001 删除群失败", "quit 7001",
                                                        "quit failed 7001 退出群失败"}));

    // A manager or owner change, told by an answer or a push, reads the
    // members and the group's record again (a discussion as a discussion).
    m_logic->OnSetGroupManager(1, kGroup, {10002}, SetGroupManagerResponse());
    m_logic->OnSetGroupManager(1, kDiscussion, {10001}, SetGroupManagerResponse());
    // Two requests per change. The type in the info request follows the stored group, 0 for 7001
    // and 1 for 7002, while the member request goes out with type 0 for both.
    EXPECT_EQ(m_group->Sent(), (std::vector<std::string>{"members 7001 type 0", "info 7001 type 0 by 1",
                                                         "members 7002 type 0", "info 7002 type 1 by 1"}));
}

TEST_F(GroupLogicTest, CommandsBecomeRequests)
{
    // A change starts from the stored record: the new name goes out with the stored creator, and
    // the bulletin change for 7002 still carries the old name 午饭.
    EXPECT_TRUE(m_logic->ModifyName(L"新名字", 1, kGroup));
    EXPECT_TRUE(m_logic->ModifyBulletin(L"新公告", 2, kDiscussion));
    EXPECT_FALSE(m_logic->ModifyName(L"无", 1, 4242)) << "a group that is not stored is not renamed";
    // The worker counts kinds as 1 for a group and 2 for a discussion, and the requests carry
    // types 0 and 1. So quitting kind 2 is logged as type 1 and dissolving kind 1 as type 0.
    EXPECT_TRUE(m_logic->QuitGroup(2, kDiscussion));
    EXPECT_TRUE(m_logic->DeleteGroup(1, kGroup));
    // The member's kind is translated too: 2, a person, goes out as 0, while 1, the department in
    // the next call, stays 1.
    EXPECT_TRUE(m_logic->DeleteMember(1, kGroup, 10003, 2, L"刘伟敏"));
    EXPECT_TRUE(m_logic->DeleteMember(1, kGroup, 900, 1, L"研发部"));
    const int kind = 2;
    EXPECT_TRUE(m_logic->RequestGroupInfo(&kDiscussion, &kind));
    // Six lines for the calls above. The rename of group 4242 returned false and must not appear.
    EXPECT_EQ(m_group->Sent(), (std::vector<std::string>{
                                   "modify 7001 name 新名字 owner 10001",
                                   "modify 7002 name 午饭 owner 10002",
                                   "quit 7002 type 1",
                                   "dissolve 7001 type 0",
                                   "remove 7001 type 0 member 10003 as 0 刘伟敏",
                                   "remove 7001 type 0 member 900 as 1 研发部",
                                   "info 7002 type 1 by 1",
                               }));
    // Without a main window the session switches answer 0.
    EXPECT_EQ(m_logic->SwitchReminders(true, 1, kGroup), 0);
}

TEST_F(GroupLogicTest, TransferOwnerGoesOnlyToAMemberWhoIsNotTheOwner)
{
    // Each case is a choice with its outcome: a request or none, and a box text or null for none.
    // 10003 is stored in the group but has left, so he is refused with the same text as 10099, who
    // was never in it. A cancelled picker is no error and shows no box.
    struct Case {
        const char* name;
        int chosen;
        bool result;
        std::vector<std::string> sent;
        const wchar_t* box;
    } cases[] = {
        {"cancelled", -1, false, {}, nullptr},
        {"the owner himself", kSelf, false, {}, kTransferToSelfText},
        {"a member who left", 10003, false, {}, kTransferToNonMemberText},
        {"somebody outside", 10099, false, {}, kTransferToNonMemberText},
        {"an active member", 10002, true, {"manager 7001 op 1 10002"}, nullptr},
    };
    for (const Case& c : cases) {
        // Both logs are emptied per case, so the comparisons see this choice alone.
        m_group->Clear();
        m_boxes.clear();
        m_chosen = c.chosen;
        // The worker checks the choice again after the picker returns, because this fixture's
        // picker does not ask the refusal itself.
        EXPECT_EQ(m_logic->TransferOwner({nullptr, kGroup, 1}), c.result) << c.name;
        EXPECT_EQ(m_group->Sent(), c.sent) << c.name;
        EXPECT_EQ(m_boxes, c.box ? std::vector<std::string>{WideToUtf8(c.box)} : std::vector<std::string>())
            << c.name;
    }

    // Without a picker nothing is chosen and nothing sent.
    CGroupLogic bare(GroupLogicOptions{nullptr, false, {}});
    m_group->Clear();
    // With the dialogs left empty there is nobody to ask, which counts as a cancelled choice.
    EXPECT_FALSE(bare.TransferOwner({nullptr, kGroup, 1}));
    EXPECT_TRUE(m_group->Sent().empty());
}

TEST_F(GroupLogicTest, ThePickerHearsWhoIsRefusedAndTheNextChoiceIsSent)
{
    // The user tries the owner himself, a member who left and somebody
    // outside before a member: the picker says why each time and stays.
    std::vector<std::string> refusals;
    // A worker of its own, since the fixture's picker returns one fixed choice and never calls the
    // refusal.
    GroupLogicOptions options;
    options.loadMsgDB = false;
    // Plays a picker that stays open: it tries one person after another, keeps the reasons and
    // returns the first who gets an empty text. Here that is 10002, after three refusals.
    options.dialogs.chooseNewOwner = [&](win::HWND, const std::function<std::wstring(int)>& refusal) {
        for (const int person : {kSelf, 10003, 10099, 10002}) {
            const std::wstring text = refusal(person);
            if (text.empty())
                return person;
            refusals.push_back(WideToUtf8(text));
        }
        // Reached if everybody was refused, and then the same as a cancelled picker.
        return -1;
    };
    options.dialogs.showMessage = [this](win::HWND, const std::wstring& text) { m_boxes.push_back(WideToUtf8(text)); };
    CGroupLogic logic(options);
    m_group->Clear();
    m_boxes.clear();
    EXPECT_TRUE(logic.TransferOwner({nullptr, kGroup, 1}));
    // The first refusal is for the owner himself. The next two share a text, since the member who
    // left and the outsider are both not members.
    EXPECT_EQ(refusals, (std::vector<std::string>{WideToUtf8(kTransferToSelfText), WideToUtf8(kTransferToNonMemberText),
                                                  WideToUtf8(kTransferToNonMemberText)}));
    EXPECT_TRUE(m_boxes.empty()) << "no second box after the picker closed";
    // One request, for the accepted person. The three refused attempts sent nothing.
    EXPECT_EQ(m_group->Sent(), std::vector<std::string>{"manager 7001 op 1 10002"});
}
