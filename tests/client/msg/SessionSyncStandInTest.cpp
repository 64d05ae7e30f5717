// Session synchronisation, whole-session operations, read marks and history
// pages end to end: the session manager and the list synchronisation run
// here against the real router and the stand-in, a chat_peer process is the
// other user. The windows are recording fakes; the message store is what the
// tests check. "Another device" of the same user is a new sign-in with a data
// root of its own: the server keeps one PC device per user signed in.
#include "PeerProcess.h"
#include "SignedInStandInTest.h"

#include "ChainTestSupport.h"
#include "SessionOpsFake.h"
#include "TestTimers.h"
#include "ZelkRosterDB.h"

#include "login/UserPresenceManager.h"
#include "main/session_label/SessionListSync.h"
#include "main/session_label/SessionManager.h"

#include <win/testing/VirtualTime.h>

#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <ctime>

using namespace Zelk;
using namespace ZelkTest;
using namespace ZelkTest::Routing;

namespace {

// Hands the list answers to the synchronisation on the user-interface
// thread, as the main window does.
class ListAnswers : public sigslot::has_slots<> {
public:
    explicit ListAnswers(DuiLib::CSessionListSync& sync) : m_sync(sync) {}
    void OnList(const GetSessionListResponse& response)
    {
        const GetSessionListResponse copy = response;
        DuiLib::CSessionListSync* sync = &m_sync;
        // The answer is copied because the posted task runs after this call has returned, when the
        // reference may no longer be valid. The task is tied to m_alive, which expires together
        // with this object.
        win::PostToUiWhileAlive(m_alive, [sync, copy] { sync->OnSessionList(copy); });
    }

private:
    DuiLib::CSessionListSync& m_sync;
    std::shared_ptr<bool> m_aliveHolder = std::make_shared<bool>(true);
    // Declared after m_aliveHolder because it is initialised from it. The holder is the only
    // strong reference, so destroying this object expires the weak one.
    std::weak_ptr<bool> m_alive = m_aliveHolder;
};

class SessionSyncStandInTest : public SignedInStandInTest {
protected:
    void SetUp() override
    {
        SignedInStandInTest::SetUp();
        // A failed ASSERT leaves only the function it stands in, so callers have to check before
        // they use what the callee should have set up.
        if (HasFatalFailure())
            return;
        m_ops.view = &m_view;
        StartManager();
    }
    void TearDown() override
    {
        // Must come before the base tear-down: it disconnects from the client's helper, and the
        // manager and the synchronisation still point into the client's message store.
        StopManager();
        m_peer.reset();
        SignedInStandInTest::TearDown();
    }

    // The session manager, its views and the list synchronisation of the
    // signed-in client, with a roster store of its own for the time stamp.
    void StartManager()
    {
        m_rosterDir.reset(new QTemporaryDir);
        m_roster.reset(new Quarn::ZelkRosterDB);
        ASSERT_TRUE(m_roster->OpenDB((m_rosterDir->path().toStdString() + "/roster.db").c_str()));
        // The helper gets a plain pointer to the roster store, so StopManager lets go of the
        // helper before it destroys the store.
        m_rosterHelper = new ZelkRoster(m_roster.get(), nullptr);
        ZelkRoster::SetInstanceForTesting(m_rosterHelper);

        SessionManagerParts parts;
        ViewState* view = &m_view;
        OpsState* ops = &m_ops;
        parts.makeRoutingView = [view](DuiLib::CPaintManagerUI*) { return std::make_unique<FakeView>(view); };
        parts.makeOpsView = [ops](DuiLib::CPaintManagerUI*) { return std::make_unique<FakeOpsView>(ops); };
        // The factories have to be installed before the manager is built and initialised, so that
        // it gets the recording fakes as its views. They capture plain pointers to m_view and
        // m_ops.
        DuiLib::CSessionManager::InstallParts(parts);
        m_manager.reset(new DuiLib::CSessionManager(nullptr));
        m_manager->Init();
        // The manager and the list synchronisation work on the same store, the one owned by m_me.
        // What one writes the other sees, and neither may outlive that client.
        m_manager->SetImmsgDBForTesting(&m_me->Immsg());

        DuiLib::CSessionManager* manager = m_manager.get();
        // Links the synchronisation to the manager. The first callback supplies the manager, the
        // second records a session as "type:key" in m_tray, and the third keeps only the size of
        // the list it is given.
        m_host.reset(new DuiLib::CSessionManagerListHost(
            [manager] { return manager; },
            [this](int type, int key) { m_tray.push_back(FakeOpsView::Key(type, key)); },
            [this](const Quarn::SessionInfoList& list) { m_loaded = list.size(); }));
        Quarn::IZelkImmsgDB* store = &m_me->Immsg();
        m_sync.reset(new DuiLib::CSessionListSync(*m_host, [store] { return store; }));
        m_answers.reset(new ListAnswers(*m_sync));
        // From here on list answers reach the synchronisation. StopManager undoes the connection
        // before m_answers is destroyed.
        m_me->Helper()->SignalGetSessionList.connect(m_answers.get(), &ListAnswers::OnList);
    }
    void StopManager()
    {
        // Either pointer can be null when the set-up stopped early, and tear-down still comes
        // through here.
        if (m_answers && m_me)
            m_me->Helper()->SignalGetSessionList.disconnect(m_answers.get());
        if (m_manager)
            m_manager->Stop();
        // Lets tasks already posted to the user-interface thread run while the objects they refer
        // to still exist.
        zelktest::Pump(5);
        // Released in the reverse order of building: the answers refer to the synchronisation, the
        // synchronisation to the host, and the host's callbacks to the manager.
        m_answers.reset();
        m_sync.reset();
        m_host.reset();
        m_manager.reset();
        DuiLib::CSessionManager::InstallParts(SessionManagerParts());
        ZelkRoster::SetInstanceForTesting(nullptr);
        m_rosterHelper = nullptr;
        m_roster.reset();
        m_rosterDir.reset();
    }

    // The same account signed in again from a data root of its own.
    void SignInElsewhere(const std::string& account)
    {
        StopManager();
        // The old client must be gone before the new one is constructed. The constructor installs
        // process-wide instances and the destructor sets them to null and closes the shared
        // connections, so a single reset(new ...) would let the old client wipe out what the new
        // one had just set up.
        m_me.reset();
        m_me.reset(new SignedInClient(s_env->Host(), s_env->RouterPort(), s_env->CaFile()));
        std::string failure;
        ASSERT_TRUE(m_me->SignIn(account, failure)) << failure;
        // The fakes start empty, as on a device that has shown nothing yet. Assigning in place
        // keeps the addresses, but the fresh OpsState has lost its link to the view and gets it
        // again below. The peer process and m_peerId are left alone, so the peer can go on
        // sending.
        m_view = ViewState();
        m_ops = OpsState();
        m_ops.view = &m_view;
        m_tray.clear();
        StartManager();
    }

    void StartPeer()
    {
        m_peer.reset(new PeerProcess(s_env->Host(), s_env->RouterPort(), s_env->CaFile()));
        m_peer->Start("user002");
        ASSERT_TRUE(m_peer->Ready()) << m_peer->Output();
    }

    // The peer sends count messages; true once this client stored them all.
    bool PeerSends(int count)
    {
        const std::string before = m_peer->Output();
        for (int i = 0; i < count; ++i) {
            m_peer->Send("SEND " + std::to_string(m_me->UserId()) + R"( {"content":[{"type":0,"text":"m"}]})");
            std::string line;
            // Each send is confirmed before the next one starts, so the messages reach the server
            // one by one and a missing confirmation ends the helper with false.
            if (!m_peer->TakeLine("SENT 0 ", line))
                return false;
        }
        const int peer = m_peer->UserId();
        const int session = s_env->Control()->oneToOneSession(m_me->UserId(), peer);
        // The number of messages the server holds for the session serves as the newest index,
        // since indexes count up from 1. It includes messages from earlier calls: with 3 stored
        // before and 1 sent now, the wait is for index 4.
        const int newest = static_cast<int>(s_env->Control()->storedMessages(session).size());
        return WaitUntil([&] { return static_cast<int>(m_me->Helper()->GetLastMsgIdx({0, peer})) >= newest; });
    }

    // The peer's messages, synchronised; the session becomes a node here.
    void OpenPeerSession(int messages)
    {
        StartPeer();
        if (HasFatalFailure())
            return;
        // Remembered here because tests go on using the id after signing in elsewhere.
        m_peerId = m_peer->UserId();
        ASSERT_TRUE(PeerSends(messages));
        ASSERT_TRUE(Sync());
        ShowNode(0, m_peerId);
    }

    bool Sync()
    {
        // This only starts the synchronisation; the answers arrive later through ListAnswers. True
        // means that it has ended, not that anything was stored, so tests check the store
        // themselves.
        m_sync->GetSessionList();
        return WaitUntil([this] { return !m_sync->InProgress(); });
    }

    Quarn::SESSION_INFO StoredSession(int type, int key, bool& found)
    {
        // Cleared first, so a lookup that leaves the flag untouched counts as not found.
        found = false;
        return m_me->Immsg().GetSession(type, key, &found);
    }

    // The stored record becomes the session's node.
    void ShowNode(int type, int key)
    {
        bool found = false;
        const Quarn::SESSION_INFO record = StoredSession(type, key, found);
        ASSERT_TRUE(found);
        m_view.nodes[std::make_pair(type, key)] = record;
    }

    int CountCalls(const std::string& operation, const std::string& part = std::string())
    {
        int n = 0;
        // An empty part is found at position 0 of any detail, so leaving it out counts every call
        // of the operation. The count runs over all recorded calls, which is why tests clear the
        // record before the step they measure.
        for (const ZelkStandIn::CallRecord& call : s_env->Control()->received())
            if (call.operation == operation && call.detail.find(part) != std::string::npos)
                ++n;
        return n;
    }

    int64_t Stamp()
    {
        int64_t stamp = -1;
        // The time stamp the synchronisation saved in the roster store, or -1 when none can be
        // read.
        return m_rosterHelper->GetDataVersion(DuiLib::CSessionListSync::kSessionTableVer, stamp) ? stamp : -1;
    }

    // The fakes hold pointers to these two states, so they are declared before the manager and
    // destroyed after it.
    ViewState m_view;
    OpsState m_ops;
    int m_peerId = 0;
    Calls m_tray;
    size_t m_loaded = 0;
    std::unique_ptr<PeerProcess> m_peer;
    std::unique_ptr<QTemporaryDir> m_rosterDir;
    std::unique_ptr<Quarn::ZelkRosterDB> m_roster;
    ZelkRosterPtr m_rosterHelper;
    std::unique_ptr<DuiLib::CSessionManager> m_manager;
    std::unique_ptr<DuiLib::CSessionManagerListHost> m_host;
    std::unique_ptr<DuiLib::CSessionListSync> m_sync;
    std::unique_ptr<ListAnswers> m_answers;
};

TEST_F(SessionSyncStandInTest, TwoHundredAndThreeSessionsArriveInTwoPages)
{
    SignInElsewhere("user030");
    if (HasFatalFailure())
        return;
    // Lies in the past, so that all 203 seeded times, one second apart from first to first + 202,
    // are earlier than now.
    const long long first = static_cast<long long>(std::time(nullptr)) - 100000;
    s_env->Control()->seedSessions(m_me->UserId(), 203, first);
    s_env->Control()->clearReceived();

    ASSERT_TRUE(Sync());
    EXPECT_EQ(CountCalls("MessageSession.getSessionList"), 2);
    // The first page holds 200 sessions, the last of them at first + 199, and the second request
    // continues from that time to fetch the remaining three.
    EXPECT_EQ(CountCalls("MessageSession.getSessionList", "lastTime=" + std::to_string(first + 199)), 1);
    EXPECT_EQ(m_me->Immsg().GetSessionList(0, 0).size(), 203u);
    // The saved stamp is the time of the newest session, number 203, at first + 202.
    EXPECT_EQ(Stamp(), first + 202);
    EXPECT_EQ(m_loaded, 100u);

    // Nothing changed since: the next synchronisation stores nothing new.
    ASSERT_TRUE(Sync());
    EXPECT_EQ(m_me->Immsg().GetSessionList(0, 0).size(), 203u);
}

TEST_F(SessionSyncStandInTest, SessionsOfOneBusySecondArriveInOneSynchronisation)
{
    SignInElsewhere("user033");
    if (HasFatalFailure())
        return;
    const long long second = static_cast<long long>(std::time(nullptr)) - 50000;
    // All 450 sessions carry the same time, so the time alone cannot tell where one page ends and
    // the next begins.
    s_env->Control()->seedSessionsAt(m_me->UserId(), 450, second);
    s_env->Control()->clearReceived();

    ASSERT_TRUE(Sync());
    // Pages of 200, 200 and 50. Stopping because the time had not moved on would leave sessions
    // out.
    EXPECT_EQ(CountCalls("MessageSession.getSessionList"), 3);
    EXPECT_EQ(m_me->Immsg().GetSessionList(0, 0).size(), 450u);
    EXPECT_EQ(Stamp(), second);
}

TEST_F(SessionSyncStandInTest, ADeletedSessionLeavesTheListHereAndOnTheNextDevice)
{
    OpenPeerSession(1);
    if (HasFatalFailure())
        return;
    const int peer = m_peerId;

    // Deleting needs the own PC online in the presence cache.
    UserPresenceManager::GetInstance()->ReqGetOneUserState(m_me->UserId(), true);
    ASSERT_TRUE(WaitUntil([&] { return !UserPresenceManager::GetInstance()->IsPcOffline(m_me->UserId()); }));
    ASSERT_TRUE(m_manager->OnDelSsion(0, peer, true));
    ASSERT_TRUE(WaitUntil([&] { return m_view.nodes.count(std::make_pair(0, peer)) == 0; }));
    bool found = false;
    // Deletion keeps the stored record and marks it with "D"; only the node disappears from the
    // view.
    EXPECT_EQ(StoredSession(0, peer, found).userConfig, "D");

    // The new data root starts with an empty store, so the mark found below must have come from
    // the server.
    SignInElsewhere("user001");
    if (HasFatalFailure())
        return;
    ASSERT_TRUE(Sync());
    EXPECT_EQ(StoredSession(0, peer, found).userConfig, "D");
    EXPECT_TRUE(found);
    EXPECT_TRUE(Has(m_tray, "0:" + std::to_string(peer)));
    EXPECT_TRUE(Has(m_ops.calls, "RemoveItem:0:" + std::to_string(peer)));

    // A new message brings the session back.
    ASSERT_TRUE(PeerSends(1));
    ASSERT_TRUE(Sync());
    // The new message has cleared the deletion mark, and the synchronised record is an ordinary
    // session again.
    EXPECT_EQ(StoredSession(0, peer, found).userConfig, "");
}

TEST_F(SessionSyncStandInTest, PinAndRemindersSurviveANewSignIn)
{
    OpenPeerSession(1);
    if (HasFatalFailure())
        return;
    const int peer = m_peerId;
    bool found = false;
    const int sessionID = StoredSession(0, peer, found).sessionID;

    m_manager->SetTopSessionC2S(sessionID, 0, peer);
    m_manager->SwitchMessageOffC2S(sessionID, 0, peer);
    // Both calls return before the server has answered, so the store is polled until both changes
    // are in. A pMsgOffFlag of 0 means reminders are off, 1 that they are on.
    ASSERT_TRUE(WaitUntil([&] {
        const Quarn::SESSION_INFO s = StoredSession(0, peer, found);
        return s.setTopTime != 0 && s.pMsgOffFlag == 0;
    }));
    // Kept to check that the next device gets the very same pin time, not merely some non-zero
    // value.
    const int64_t pinnedAt = StoredSession(0, peer, found).setTopTime;

    SignInElsewhere("user001");
    if (HasFatalFailure())
        return;
    ASSERT_TRUE(Sync());
    Quarn::SESSION_INFO again = StoredSession(0, peer, found);
    ASSERT_TRUE(found);
    EXPECT_EQ(again.setTopTime, pinnedAt);
    EXPECT_EQ(again.pMsgOffFlag, 0);

    // Undone the same way.
    ShowNode(0, peer);
    m_manager->CancelTopSessionC2S(sessionID, 0, peer);
    m_manager->SwitchMessageOnC2S(sessionID, 0, peer);
    ASSERT_TRUE(WaitUntil([&] {
        const Quarn::SESSION_INFO s = StoredSession(0, peer, found);
        return s.setTopTime == 0 && s.pMsgOffFlag == 1;
    }));
}

TEST_F(SessionSyncStandInTest, TheServerRefusesToPinSomeoneElsesSession)
{
    // A session between two other users.
    const int foreign = s_env->Control()->seedSessions(5, 1, static_cast<long long>(std::time(nullptr)));
    Quarn::SESSION_INFO node;
    node.sessionType = 0;
    node.typeID = 900000;
    node.sessionID = foreign;
    // The foreign session is given a local node, so the manager has something it could wrongly
    // change. The checks below expect this node to keep its initial values.
    m_view.nodes[std::make_pair(0, 900000)] = node;
    s_env->Control()->clearReceived();
    m_manager->SetTopSessionC2S(foreign, 0, 900000);
    m_manager->SwitchMessageOffC2S(foreign, 0, 900000);
    ASSERT_TRUE(WaitUntil([&] {
        return CountCalls("MessageSession.setTopSession") == 1 && CountCalls("MessageSession.switchMessageOff") == 1;
    }));
    // A recorded call proves only that the request arrived. Pumping gives the refusals time to be
    // handled; without it the checks that nothing changed could pass too early.
    zelktest::Pump(5);
    EXPECT_EQ(m_view.nodes[std::make_pair(0, 900000)].setTopTime, 0);
    EXPECT_EQ(m_view.nodes[std::make_pair(0, 900000)].pMsgOffFlag, 1);
    EXPECT_FALSE(Has(m_ops.calls, "SetSessionInfo:0:900000"));
}

TEST_F(SessionSyncStandInTest, AReadMarkHereClearsTheUnreadCountOnTheNextDevice)
{
    OpenPeerSession(3);
    if (HasFatalFailure())
        return;
    const int peer = m_peerId;
    bool found = false;
    Quarn::SESSION_INFO before = StoredSession(0, peer, found);
    ASSERT_GE(before.maxMessageIndex - before.userReadIndex, 3);

    s_env->Control()->clearReceived();
    m_ops.hasWindow = false;
    // The call returns how many messages were unread. With a newest index of 3 and a read index of
    // 0, that is 3.
    EXPECT_EQ(m_manager->OnRecentReadAlready(0, peer), before.maxMessageIndex - before.userReadIndex);
    // The mark must have reached the server before this client goes away, because the next device
    // can learn of it only from there.
    ASSERT_TRUE(WaitUntil([&] {
        return CountCalls("P2PMessage.readUserMessage", "msgIdx=" + std::to_string(before.maxMessageIndex)) == 1;
    }));

    SignInElsewhere("user001");
    if (HasFatalFailure())
        return;
    ASSERT_TRUE(Sync());
    const Quarn::SESSION_INFO after = StoredSession(0, peer, found);
    EXPECT_EQ(after.maxMessageIndex, before.maxMessageIndex);
    EXPECT_EQ(after.userReadIndex, after.maxMessageIndex);
}

// Fixture for history pages of 20 messages. It begins with 25 new messages from the peer, so a
// full page always leaves older messages below it. The worked numbers in these tests assume a
// newest index of 25.
class SessionHistoryStandInTest : public SessionSyncStandInTest {
protected:
    void SetUp() override
    {
        SessionSyncStandInTest::SetUp();
        if (HasFatalFailure())
            return;
        OpenPeerSession(25);
        if (HasFatalFailure())
            return;
        bool found = false;
        const Quarn::SESSION_INFO s = StoredSession(0, m_peerId, found);
        m_sessionID = s.sessionID;
        m_newest = s.maxMessageIndex;
        m_ops.requestIdx = 100;
        // Drops the requests made by the set-up, so that Pages() counts only those of the test.
        s_env->Control()->clearReceived();
    }

    // Asks the page; true once it was shown (or the window went back to
    // its default state).
    bool Load(double upTo, bool clickMore)
    {
        // Without clearing, a closing call left over from an earlier page would end the wait at
        // once.
        m_ops.calls.clear();
        m_ops.shown.clear();
        m_manager->OnRequestRecordMsg(0, m_peerId, upTo, 20, m_sessionID, clickMore);
        return WaitUntil([this] {
            // Hiding the wait indicator counts only as the last recorded call; the default state
            // counts wherever it appears. The empty check has to come first because back() needs
            // an element.
            return (!m_ops.calls.empty() && m_ops.calls.back() == "SetWaitLoadMsg:0") ||
                   Has(m_ops.calls, "SetDefaultStatus");
        });
    }

    int Pages() { return CountCalls("MessageSession.getSessionMessage"); }

    std::vector<double> Expected(int from, int to)
    {
        std::vector<double> out;
        for (int i = from; i <= to; ++i)
            out.push_back(i);
        return out;
    }

    int m_sessionID = 0;
    int m_newest = 0;
};

TEST_F(SessionHistoryStandInTest, TheStoreServesAContiguousPageAndTheServerFillsAGap)
{
    // Contiguous up to the newest: no request.
    ASSERT_TRUE(Load(m_newest, false));
    EXPECT_EQ(Pages(), 0);
    // With a newest index of 25 the page runs from 6 to 25, both included, which makes 20
    // messages.
    EXPECT_EQ(m_ops.shown, Expected(m_newest - 19, m_newest));

    // A gap: the server is asked up to the same index and the page is whole again.
    ASSERT_TRUE(m_me->Helper()->DeleteMessage({0, m_peerId}, m_newest - 10));
    ASSERT_TRUE(Load(m_newest, false));
    ASSERT_TRUE(WaitUntil([&] { return m_ops.shown == Expected(m_newest - 19, m_newest); }));
    // The trailing space ends the number, so that 25 does not also match 250.
    EXPECT_EQ(CountCalls("MessageSession.getSessionMessage", "msgIdx=" + std::to_string(m_newest) + " "), 1);
    Quarn::ChatMessage row;
    // The fetched message was written back to the store as well as shown, which closes the gap.
    EXPECT_TRUE(m_me->Helper()->GetMessageByIdx({0, m_peerId}, m_newest - 10, row));
}

TEST_F(SessionHistoryStandInTest, MoreBelowTheOldestShownAsksFromTheIndexUnderIt)
{
    const int oldest = m_newest - 19;
    // Removes everything below the oldest shown message, here 1 to 5, so the store cannot serve
    // the older page and the server has to be asked from index 5.
    for (int i = 1; i < oldest; ++i)
        m_me->Helper()->DeleteMessage({0, m_peerId}, i);
    ASSERT_TRUE(Load(oldest, true));
    ASSERT_TRUE(WaitUntil([&] { return !m_ops.shown.empty(); }));
    EXPECT_EQ(CountCalls("MessageSession.getSessionMessage", "msgIdx=" + std::to_string(oldest - 1) + " "), 1);
    // The session holds fewer older messages than a page: it is complete.
    if (oldest - 1 < 20) {
        ASSERT_TRUE(WaitUntil([&] { return Has(m_ops.calls, "SetNoMoreMsg"); }));
        EXPECT_TRUE(Has(m_ops.calls, "SetFirstMsgIdx:1"));
    }

    // At the first message nothing is asked.
    s_env->Control()->clearReceived();
    ASSERT_TRUE(Load(1, true));
    EXPECT_TRUE(Has(m_ops.calls, "ShowBubbleTip"));
    EXPECT_EQ(Pages(), 0);
}

TEST_F(SessionHistoryStandInTest, AServerThatDoesNotAnswerFallsBackToTheStoreAfterTheTimeOut)
{
    // Reply time-outs run on virtual time for this test.
    win::testing::VirtualTime time;
    // Kept so that the client's own queue can be put back at the end; the client stops that queue
    // itself when it is destroyed.
    const ZelkTimeoutQuequePtr signedIn = ZelkTimeoutQueque::GetInstance();
    ZelkTimeoutQuequePtr queue = new ZelkTimeoutQueque([] { return TimeoutTimerPtr(new TimeSourceTimer()); });
    queue->Start();
    // Has to be in place before the request is sent, so that its reply time-out is registered with
    // the queue on virtual time.
    ZelkTimeoutQueque::SetInstanceForTesting(queue);

    ASSERT_TRUE(m_me->Helper()->DeleteMessage({0, m_peerId}, m_newest - 3));
    s_env->Control()->setAnswering(false);
    // Called directly and not through Load, which would wait for an end that cannot come until the
    // virtual time is advanced.
    m_manager->OnRequestRecordMsg(0, m_peerId, m_newest, 20, m_sessionID, false);
    // Time may only be advanced once the request is out; advancing earlier would pass before its
    // time-out had begun.
    ASSERT_TRUE(WaitUntil([&] { return Pages() == 1; }));
    EXPECT_TRUE(m_ops.shown.empty());

    time.Advance(kChatReplyTimeoutMs);
    ASSERT_TRUE(WaitUntil([&] { return Has(m_ops.calls, "SetDefaultStatus"); }));
    // The three stored above the gap, as one page.
    EXPECT_EQ(m_ops.shown, (std::vector<double>{double(m_newest - 2), double(m_newest - 1), double(m_newest)}));
    // With a newest index of 25 and 22 missing, the page is 23, 24 and 25, so the first index
    // shown is 23.
    EXPECT_TRUE(Has(m_ops.calls, "SetFirstMsgIdx:" + FakeHistoryWindow::Num(m_newest - 2)));

    s_env->Control()->setAnswering(true);
    zelktest::Pump(5);
    queue->Stop();
    ZelkTimeoutQueque::SetInstanceForTesting(signedIn);
}

} // namespace
