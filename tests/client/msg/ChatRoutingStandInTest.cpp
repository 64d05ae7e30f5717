// The session manager's routing end to end: user001 signs in here and sends
// through the session manager, a chat_peer process is the other user. The
// windows are recording fakes; stores, router and server are real.
#include "PeerProcess.h"
#include "SignedInStandInTest.h"

#include "ChainTestSupport.h"
#include "RoutingViewFake.h"
#include "TestTimers.h"

#include "ClientSendPorts.h"
#include "main/session_label/SessionManager.h"

#include <win/testing/VirtualTime.h>


#include <gtest/gtest.h>

#include <algorithm>

using namespace Zelk;
using namespace ZelkTest;
using namespace ZelkTest::Routing;

namespace {

// Each test begins with user001 signed in by the base fixture, a user002 process that is ready,
// and an initialised session manager whose view is a FakeView writing into m_view. A test acts
// through ClientSendPorts or through commands to the peer, then compares the calls recorded in
// m_view with the rows in the helper's store.
class ChatRoutingStandInTest : public SignedInStandInTest {
protected:
    void SetUp() override
    {
        SignedInStandInTest::SetUp();
        // A fatal assertion in the base SetUp only returns from that function, so it has to be
        // checked here before its results are used.
        if (HasFatalFailure())
            return;
        m_peer.reset(new PeerProcess(s_env->Host(), s_env->RouterPort(), s_env->CaFile()));
        m_peer->Start("user002");
        ASSERT_TRUE(m_peer->Ready()) << m_peer->Output();

        SessionManagerParts parts;
        // The factory keeps a bare pointer to m_view, so the parts go in before the manager is
        // made and are replaced in TearDown while m_view still exists.
        ViewState* state = &m_view;
        parts.makeRoutingView = [state](DuiLib::CPaintManagerUI*) { return std::make_unique<FakeView>(state); };
        DuiLib::CSessionManager::InstallParts(parts);
        m_manager.reset(new DuiLib::CSessionManager(nullptr));
        m_manager->Init();

        // The session node is seeded under the same type and id pair that the tests use to look it
        // up, so a pushed message has an entry to update.
        Quarn::SESSION_INFO node;
        node.sessionType = 0;
        node.typeID = m_peer->UserId();
        node.creater = m_me->UserId();
        m_view.nodes[{0, m_peer->UserId()}] = node;
    }
    void TearDown() override
    {
        // TearDown also runs after a SetUp that stopped early, when there may be no manager.
        // Otherwise it is stopped first and the pump lets queued work finish while the object
        // still exists.
        if (m_manager)
            m_manager->Stop();
        zelktest::Pump(5);
        m_manager.reset();
        DuiLib::CSessionManager::InstallParts(SessionManagerParts());
        m_peer.reset();
        SignedInStandInTest::TearDown();
    }

    // Declared before the manager so that it is destroyed after it; the fake views write here
    // through a raw pointer.
    ViewState m_view;
    std::unique_ptr<PeerProcess> m_peer;
    std::unique_ptr<DuiLib::CSessionManager> m_manager;
};

TEST_F(ChatRoutingStandInTest, ASendIsStoredProvisionallyThenReKeyedToTheServerIndex)
{
    const int peer = m_peer->UserId();
    const ChatMsgKey key{0, peer};
    ZelkTest::ClientSendPorts(*m_manager, m_me->Helper(), m_manager->GetImmsgDB(), 0, peer, m_me->UserId())
        .SendText(R"({"content":[{"type":0,"text":"hi"}]})");

    Quarn::ChatMessage row;
    // Nothing waits between SendText and this read, so the provisional row must be stored by the
    // time SendText returns. Until the server answers, its index is 0.001.
    ASSERT_TRUE(m_me->Helper()->GetMessageByIdx(key, 0.001, row));
    EXPECT_EQ(row.msg_status, 2);
    ASSERT_TRUE(WaitUntil([this] { return HasPrefix(m_view.windowCalls, "SetSendMsgStatus:"); }));

    std::string line;
    ASSERT_TRUE(m_peer->TakeLine("STORED ", line)) << m_peer->Output();
    // The cast also tells the two states apart: a provisional 0.001 would become 0 and fail the
    // check for at least 1.
    const int serverIndex = static_cast<int>(m_me->Helper()->GetLastMsgIdx(key));
    EXPECT_GE(serverIndex, 1);
    ASSERT_TRUE(m_me->Helper()->GetMessageByIdx(key, serverIndex, row));
    EXPECT_EQ(row.msg_status, 1);
    EXPECT_EQ(row.msgIndex, serverIndex);
    EXPECT_GT(row.msgID, 0);
    // The trailing space makes the whole id match: without it, id 12 would also be found in
    // "STORED 123".
    EXPECT_NE(line.find("STORED " + std::to_string(row.msgID) + " "), std::string::npos) << line;
    // The row must have moved, not been copied, or the message would be in the store twice.
    EXPECT_FALSE(m_me->Helper()->GetMessageByIdx(key, 0.001, row));
    EXPECT_EQ(m_manager->PendingSendCount(), 0u);
}

TEST_F(ChatRoutingStandInTest, ASendTheServerHoldsFailsOnceAtTheTimeoutAndStaysUnconfirmed)
{
    // The reply time-out runs on a virtual clock; the server holds its answer.
    win::testing::VirtualTime time;
    ZelkTimeoutQuequePtr queue =
        new ZelkTimeoutQueque([] { return TimeoutTimerPtr(new ZelkTest::TimeSourceTimer()); });
    queue->Start();
    ZelkTimeoutQueque::SetInstanceForTesting(queue);
    s_env->Control()->clearReceived();
    s_env->Control()->setAnswering(false);
    // Restoring in a destructor also covers an ASSERT that leaves the test early. As restore is
    // declared after time, the queue is stopped while the virtual clock still exists.
    struct Restore {
        ZelkTimeoutQuequePtr queue;
        ZelkTimeoutQuequePtr previous;
        ~Restore()
        {
            s_env->Control()->setAnswering(true);
            queue->Stop();
            ZelkTimeoutQueque::SetInstanceForTesting(previous);
        }
    } restore{queue, m_me->Queue()};

    const int peer = m_peer->UserId();
    const ChatMsgKey key{0, peer};
    ZelkTest::ClientSendPorts(*m_manager, m_me->Helper(), m_manager->GetImmsgDB(), 0, peer, m_me->UserId())
        .SendText(R"({"content":[{"type":0,"text":"held"}]})");
    // The clock moves only after the server has the request, so the failure below comes from the
    // missing answer and not from a message that never left. Clearing the received list earlier
    // keeps older sends from satisfying this wait.
    ASSERT_TRUE(WaitUntil([] {
        const auto received = s_env->Control()->received();
        return std::any_of(received.begin(), received.end(),
                           [](const auto& r) { return r.operation == "P2PMessage.sendUserMessage"; });
    }));
    // Counting the calls, instead of looking for one, lets the later check notice a second failure
    // report.
    auto failures = [this] {
        return std::count_if(m_view.windowCalls.begin(), m_view.windowCalls.end(),
                             [](const std::string& c) { return c.rfind("AddFailSignature:", 0) == 0; });
    };
    // The two advances add up to exactly the time-out: one millisecond short must report nothing,
    // and the last millisecond must trigger the failure.
    time.Advance(kChatReplyTimeoutMs - 1);
    zelktest::Pump(5);
    EXPECT_EQ(failures(), 0);
    time.Advance(1);
    ASSERT_TRUE(WaitUntil([&] { return failures() == 1; })) << ::testing::PrintToString(m_view.windowCalls);

    // The server's answer comes too late and changes nothing.
    s_env->Control()->setAnswering(true);
    zelktest::ServeFor(500);
    EXPECT_EQ(failures(), 1);
    EXPECT_FALSE(HasPrefix(m_view.windowCalls, "SetSendMsgStatus:"));
    Quarn::ChatMessage row;
    // The row is still found under 0.001 with status 2, so neither the time-out nor the late
    // answer removed or re-keyed it.
    ASSERT_TRUE(m_me->Helper()->GetMessageByIdx(key, 0.001, row));
    EXPECT_EQ(row.msg_status, 2);
}

TEST_F(ChatRoutingStandInTest, APushedMessageIsStoredCountedAndReportedToTheTray)
{
    const int peer = m_peer->UserId();
    m_peer->Send("SEND " + std::to_string(m_me->UserId()) + R"( {"content":[{"type":0,"text":"hello"}]})");
    ASSERT_TRUE(m_peer->WaitLine("SENT 0 ")) << m_peer->Output();
    const std::string tray = "RefreshTraySession:0:" + std::to_string(peer);
    // The tray call is the only thing waited for. The node and the row are read directly
    // afterwards, so both must be up to date by then.
    ASSERT_TRUE(WaitUntil([&] { return Has(m_view.calls, tray); }));

    const Quarn::SESSION_INFO& node = m_view.nodes[{0, peer}];
    EXPECT_GE(node.maxMessageIndex, 1);
    // The newest index has moved on while the read index stays 0: receiving a message does not
    // mark it read.
    EXPECT_EQ(node.userReadIndex, 0);
    EXPECT_GT(node.sessionID, 0);
    Quarn::ChatMessage row;
    ASSERT_TRUE(m_me->Helper()->GetMessageByIdx({0, peer}, node.maxMessageIndex, row));
    EXPECT_EQ(row.read_status, 1);
    // An unconfirmed message of our own has status 2 as well, so the sender is checked too.
    EXPECT_EQ(row.msg_status, 2);
    EXPECT_EQ(row.sender, peer);
}

} // namespace

namespace {

// Recall(7, 3) gives {"event":"CancelMessage","msgID":7,"msgIdex":3,"byAdmin":0}, which the peer
// sends as the content of an ordinary message.
std::string Recall(int msgID, int index)
{
    return R"({"event":"CancelMessage","msgID":)" + std::to_string(msgID) + R"(,"msgIdex":)" +
           std::to_string(index) + R"(,"byAdmin":0})";
}

TEST_F(ChatRoutingStandInTest, OnlyTheSenderRecallsAMessage)
{
    const int peer = m_peer->UserId();
    const ChatMsgKey key{0, peer};
    const std::string tray = "RefreshTraySession:0:" + std::to_string(peer);

    // The peer's message, and one of ours.
    m_peer->Send("SEND " + std::to_string(m_me->UserId()) + R"( {"content":[{"type":0,"text":"a"}]})");
    ASSERT_TRUE(WaitUntil([&] { return Has(m_view.calls, tray); }));
    // Valid only after the tray wait above, which shows that the pushed message has reached the
    // node.
    const int theirs = m_view.nodes[{0, peer}].maxMessageIndex;
    ZelkTest::ClientSendPorts(*m_manager, m_me->Helper(), m_manager->GetImmsgDB(), 0, peer, m_me->UserId())
        .SendText(R"({"content":[{"type":0,"text":"b"}]})");
    ASSERT_TRUE(WaitUntil([this] { return HasPrefix(m_view.windowCalls, "SetSendMsgStatus:"); }));
    // Our message was sent after the peer's had arrived, so once it is confirmed the last index in
    // the store is ours.
    const int ours = static_cast<int>(m_me->Helper()->GetLastMsgIdx(key));
    Quarn::ChatMessage row;
    ASSERT_TRUE(m_me->Helper()->GetMessageByServerIdx(key, ours, row));
    const int ourMsgID = row.msgID;
    ASSERT_TRUE(m_me->Helper()->GetMessageByServerIdx(key, theirs, row));
    const int theirMsgID = row.msgID;

    // The peer cannot recall our message: the server refuses it.
    m_peer->Send("SEND " + std::to_string(m_me->UserId()) + " " + Recall(ourMsgID, ours));
    EXPECT_TRUE(m_peer->WaitLine("SENT 3103 ")) << m_peer->Output();
    ASSERT_TRUE(m_me->Helper()->GetMessageByServerIdx(key, ours, row));
    EXPECT_TRUE(row.msgFlag.empty());

    // His own message he can, through the server, which tells this device.
    m_peer->Send("RECALL " + std::to_string(m_me->UserId()) + " " + std::to_string(row.sessionID) + " " +
                 std::to_string(theirMsgID) + " " + std::to_string(theirs));
    ASSERT_TRUE(m_peer->WaitLine("RECALLED 0")) << m_peer->Output();
    // The peer's success line does not mean that this device has been told yet, so the store is
    // polled. The flag is tested for being empty before its first character is read.
    EXPECT_TRUE(WaitUntil([&] {
        Quarn::ChatMessage recalled;
        return m_me->Helper()->GetMessageByServerIdx(key, theirs, recalled) && !recalled.msgFlag.empty() &&
               recalled.msgFlag[0] == 'C';
    }));
    // Our row is checked again after the valid recall has arrived, which shows that it touched
    // only the message it named.
    ASSERT_TRUE(m_me->Helper()->GetMessageByServerIdx(key, ours, row));
    EXPECT_TRUE(row.msgFlag.empty());
}

} // namespace
