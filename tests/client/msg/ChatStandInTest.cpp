// Chat requests end to end through the real glacier2router and the stand-in:
// user001 signs in here through the client's own chain; the other users are
// chat_peer processes, each with a data root of its own. A message the
// server stored reaches the recipients' push servants and lands in their
// message stores; an offline recipient finds it in the history after signing
// in.
#include "PeerProcess.h"
#include "SignedInStandInTest.h"

#include <gtest/gtest.h>

#include <ctime>

using namespace Zelk;
using namespace ZelkTest;

namespace {

// The answers of the chat helper's timed requests.
class Answers : public sigslot::has_slots<> {
public:
    // Both send signals feed the one counter m_sends, so WaitSend() serves user and group sends
    // alike. The has_slots base disconnects the slots when the object is destroyed.
    explicit Answers(const ZelkChatMsgHelperPtr& helper)
    {
        helper->SignalReqSendUserMessage.connect(this, &Answers::OnSend);
        helper->SignalReqSendGroupMessage.connect(this, &Answers::OnSendGroup);
        helper->SignalReqSessionMessage.connect(this, &Answers::OnPage);
    }
    // The counters are not reset, so a second send in the same test would return here at once with
    // the first answer still counted. Each test therefore makes one send and at most one page
    // request per Answers.
    bool WaitSend() { return WaitUntil([this] { return Has(m_sends); }); }
    bool WaitPage() { return WaitUntil([this] { return Has(m_pages); }); }
    SendUserMessageResponse send;
    SendGroupMsgResponse group;
    GetSessionMessageResponse page;

private:
    // Takes the counter by reference so that it is read under the lock, not at the call.
    bool Has(int& counter)
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        return counter > 0;
    }
    void OnSend(const SendUserMessageReqUI&, const SendUserMessageResponse& r)
    {
        // The answer is stored before the counter rises, under one lock, so a waiter that sees the
        // counter above zero finds the answer complete.
        std::lock_guard<std::mutex> lock(m_mutex);
        send = r;
        ++m_sends;
    }
    void OnSendGroup(const SendUserMessageReqUI&, const SendGroupMsgResponse& r)
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        group = r;
        ++m_sends;
    }
    void OnPage(const SessionMessageReqUI&, const GetSessionMessageResponse& r)
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        page = r;
        ++m_pages;
    }
    std::mutex m_mutex;
    int m_sends = 0;
    int m_pages = 0;
};

// Session type 0 makes receiver a user id, 1 a group id. The text goes into the JSON as it stands,
// so it must hold no quotes or backslashes: "hello" becomes
// {"content":[{"type":0,"text":"hello"}]}.
SessionMessage TextMessage(int sender, int receiver, int sessionType, const std::string& text)
{
    SessionMessage msg;
    msg.msgID = msg.deviceID = msg.senderDepartment = msg.sessionID = msg.msgIndex = msg.coloration = 0;
    msg.sender = sender;
    msg.receiver = receiver;
    msg.sessionType = sessionType;
    msg.contentType = 4;
    msg.sendTime = static_cast<long long>(::time(nullptr));
    const std::string json = R"({"content":[{"type":0,"text":")" + text + R"("}]})";
    msg.content.assign(json.begin(), json.end());
    return msg;
}

class ChatStandInTest : public SignedInStandInTest {
protected:
    void SetUp() override
    {
        SignedInStandInTest::SetUp();
        // A fatal assertion in the base SetUp returns only from that function, so it has to be
        // asked for here before m_me is used.
        if (HasFatalFailure())
            return;
        m_answers.reset(new Answers(m_me->Helper()));
    }
    void TearDown() override
    {
        // The slots are disconnected before the base class takes down the signed-in client they
        // listen to.
        m_answers.reset();
        SignedInStandInTest::TearDown();
    }

    // Returns without checking the sign-in; the tests do that with Ready(). The caller has to keep
    // the pointer for as long as the peer is needed.
    std::unique_ptr<PeerProcess> StartPeer(const std::string& account)
    {
        std::unique_ptr<PeerProcess> peer(new PeerProcess(s_env->Host(), s_env->RouterPort(), s_env->CaFile()));
        peer->Start(account);
        return peer;
    }

    // Sends one text and hands back the server's answer. The checks are EXPECT because ASSERT
    // cannot be used in a function that returns a value; callers check retCode themselves.
    SendUserMessageResponse SendToUser(int receiver, const std::string& text)
    {
        SendUserMessageRequest request;
        m_me->FillHeader(request);
        request.msg = TextMessage(m_me->UserId(), receiver, 0, text);
        SendUserMessageReqUI ui;
        ui.msgKey = ChatMsgKey{0, receiver};
        ui.strMsgID = "0123456789abcdef0123456789abcdef";
        EXPECT_TRUE(m_me->Helper()->ReqSendUserMessage(ui, request));
        EXPECT_TRUE(m_answers->WaitSend());
        return m_answers->send;
    }

    // Created in SetUp, since the helper it connects to comes from the signed-in client.
    std::unique_ptr<Answers> m_answers;
};

TEST_F(ChatStandInTest, OneToOneMessageIsStoredRoutedAndLandsInThePeersStore)
{
    std::unique_ptr<PeerProcess> peer = StartPeer("user002");
    // The peer must be signed in before the send, or the message would take the offline path
    // instead of the push.
    ASSERT_TRUE(peer->Ready()) << peer->Output();
    const int peerId = peer->UserId();

    const SendUserMessageResponse sent = SendToUser(peerId, "hello");
    ASSERT_EQ(sent.retCode, 0);
    EXPECT_GT(sent.msgID, 0);
    EXPECT_GT(sent.sessionID, 0);

    // Pushed to the peer's servant and written into its store.
    const std::string stored = "STORED " + std::to_string(sent.msgID) + " 0 " + std::to_string(m_me->UserId()) + " " +
                               std::to_string(sent.sessionID) + " ";
    // With message 7, sender 10001 and session 12 the text is "STORED 7 0 10001 12 "; the closing
    // space keeps session 12 from passing for 123.
    EXPECT_TRUE(peer->WaitLine(stored)) << peer->Output();

    // The server kept it: the sender finds it in the session's history.
    SessionMessageReqUI page;
    page.sessionID = sent.sessionID;
    // The page is asked for from the sent message's own index, and the test expects that message
    // to be in it.
    page.msgIdx = sent.msgIdx;
    page.count = 20;
    ASSERT_TRUE(m_me->Helper()->ReqSessionMessage(page));
    ASSERT_TRUE(m_answers->WaitPage());
    EXPECT_EQ(m_answers->page.retCode, 0);
    bool found = false;
    // Id, sender and index must agree in the same entry.
    for (const SessionMessage& m : m_answers->page.msgList)
        found = found || (m.msgID == sent.msgID && m.sender == m_me->UserId() && m.msgIndex == sent.msgIdx);
    EXPECT_TRUE(found);
}

TEST_F(ChatStandInTest, GroupMessageReachesEveryOnlineMember)
{
    // The demo corporation's first group holds user001, user004 and user007.
    const int groupId = 5001;
    std::unique_ptr<PeerProcess> second = StartPeer("user004");
    std::unique_ptr<PeerProcess> third = StartPeer("user007");
    // Both members have to be online before the send, as the test is about pushed delivery.
    ASSERT_TRUE(second->Ready()) << second->Output();
    ASSERT_TRUE(third->Ready()) << third->Output();

    SendGroupMsgRequest request;
    m_me->FillHeader(request);
    request.msg = TextMessage(m_me->UserId(), groupId, 1, "hello all");
    SendUserMessageReqUI ui;
    ui.msgKey = ChatMsgKey{1, groupId};
    ASSERT_TRUE(m_me->Helper()->ReqSendGroupMessage(ui, request));
    ASSERT_TRUE(m_answers->WaitSend());
    ASSERT_EQ(m_answers->group.retCode, 0);
    // For a group the third field is the group id, where a one-to-one message has the sender:
    // "STORED 7 1 5001".
    const std::string stored = "STORED " + std::to_string(m_answers->group.msgID) + " 1 " + std::to_string(groupId);
    EXPECT_TRUE(second->WaitLine(stored)) << second->Output();
    EXPECT_TRUE(third->WaitLine(stored)) << third->Output();
}

TEST_F(ChatStandInTest, OfflineRecipientFindsTheMessageInTheHistoryAfterSigningIn)
{
    // The id is written out because user003's peer does not run yet to report it; the check on
    // UserId() below confirms that the two belong together.
    const SendUserMessageResponse sent = SendToUser(10003, "while you were away");
    ASSERT_EQ(sent.retCode, 0);

    std::unique_ptr<PeerProcess> peer = StartPeer("user003");
    ASSERT_TRUE(peer->Ready()) << peer->Output();
    ASSERT_EQ(peer->UserId(), 10003);
    peer->Send("HISTORY " + std::to_string(sent.sessionID) + " " + std::to_string(sent.msgIdx) + " 20");
    EXPECT_TRUE(peer->WaitLine("HISTORY 0", std::to_string(sent.msgID))) << peer->Output();
}

} // namespace
