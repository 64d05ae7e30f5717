// Read receipts and broadcasts end to end: user001 (who holds the broadcast
// right) signs in here, a chat_peer process is user002 (and user003 for a
// broadcast to two). Stores, router and
// server are real; the chat windows are recording fakes.
#include "PeerProcess.h"
#include "SignedInStandInTest.h"

#include "ChainTestSupport.h"
#include "RoutingViewFake.h"

#include "main/broadcast/ReceiptFrame.h"
#include "main/session_frame/MsgSessionFrame.h"
#include "main/session_label/SessionManager.h"
#include "msgreport/MsgReport.h"

#include "ZelkMsgReportDB.h"

#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <atomic>
#include <sstream>
#include <thread>

using namespace Zelk;
using namespace ZelkTest;
using namespace ZelkTest::Routing;

namespace {

// The session manager with its result pop-up recorded.
class RecordingManager : public DuiLib::CSessionManager {
public:
    RecordingManager() : CSessionManager(nullptr) {}
    std::vector<bool> results;

protected:
    void ShowBroadcastResult(bool succeeded) override
    {
        results.push_back(succeeded);
        CSessionManager::ShowBroadcastResult(succeeded);
    }
};

struct Counts : sigslot::has_slots<> {
    void On(const _tagChatKey& key, const int& unread, const int& total)
    {
        std::lock_guard<std::mutex> lock(mutex);
        seen.push_back(key.strMsgID + ":" + std::to_string(unread) + "/" + std::to_string(total));
        latest[{key.nSessionType, key.strMsgID}] = {unread, total};
    }
    bool Has(const std::string& entry)
    {
        std::lock_guard<std::mutex> lock(mutex);
        return std::find(seen.begin(), seen.end(), entry) != seen.end();
    }
    // The receipt line the sender's chat window draws from the latest counts.
    std::wstring Title(int sessionType, const std::string& msgId)
    {
        std::lock_guard<std::mutex> lock(mutex);
        auto it = latest.find({sessionType, msgId});
        const bool known = it != latest.end();
        return DuiLib::CMsgSessionFrame::ReportTitle(sessionType, known, known ? it->second.first : 0,
                                                     known ? it->second.second : 0);
    }
    std::mutex mutex;
    std::vector<std::string> seen;
    std::map<std::pair<int, std::string>, std::pair<int, int>> latest;
};

struct Lists : sigslot::has_slots<> {
    void On(const _tagChatKey& key, const GetMessageReportResponse& list)
    {
        std::lock_guard<std::mutex> lock(mutex);
        keys.push_back(std::to_string(key.nSessionType) + ":" + std::to_string(key.nKey) + ":" + key.strMsgID + ":" +
                       std::to_string(list.reportList.size()));
    }
    bool Has(const std::string& entry)
    {
        std::lock_guard<std::mutex> lock(mutex);
        return std::find(keys.begin(), keys.end(), entry) != keys.end();
    }
    std::mutex mutex;
    std::vector<std::string> keys;
};

// The server id of each one-to-one send, by local message id.
struct SendAnswers : sigslot::has_slots<> {
    void On(const SendUserMessageReqUI& reqUI, const SendUserMessageResponse& r)
    {
        std::lock_guard<std::mutex> lock(mutex);
        ids[reqUI.strMsgID] = r.retCode == 0 ? r.msgID : -r.retCode;
    }
    int Get(const std::string& id)
    {
        std::lock_guard<std::mutex> lock(mutex);
        auto it = ids.find(id);
        return it == ids.end() ? 0 : it->second;
    }
    std::mutex mutex;
    std::map<std::string, int> ids;
};

// The chat helper's receipt requests, counting those the test's own thread
// asks for (the message-state push asks on the push thread meanwhile).
class CountingRequests : public IMsgReportRequests {
public:
    explicit CountingRequests(const ZelkChatMsgHelperPtr& helper) : m_helper(helper) {}
    bool ReqSendMessageReport(const SendMessageReportReqUI& reqUI) override
    {
        return m_helper->ReqSendMessageReport(reqUI);
    }
    bool ReqGetMessageReport(const GetMessageReportReqUI& reqUI) override
    {
        if (std::this_thread::get_id() == m_testThread)
            ++askedHere;
        return m_helper->ReqGetMessageReport(reqUI);
    }
    std::atomic<int> askedHere{0};

private:
    ZelkChatMsgHelperPtr m_helper;
    const std::thread::id m_testThread = std::this_thread::get_id();
};

class ReceiptStandInTest : public SignedInStandInTest {
protected:
    void SetUp() override
    {
        SignedInStandInTest::SetUp();
        if (HasFatalFailure())
            return;
        StartRest();
    }
    void StartRest()
    {
        m_peer.reset(new PeerProcess(s_env->Host(), s_env->RouterPort(), s_env->CaFile()));
        m_peer->Start("user002");
        ASSERT_TRUE(m_peer->Ready()) << m_peer->Output();

        ASSERT_TRUE(m_store.InitDB(m_dir.filePath("immsgreport.db").toStdString().c_str()));
        m_requests = std::make_unique<CountingRequests>(m_me->Helper());
        m_report = std::make_unique<CMsgReport>(m_me->Helper(), &m_store, m_requests.get());
        CMsgReport::SetInstanceForTesting(m_report.get());
        m_report->GetSignals().SignalReportCount.connect(&m_counts, &Counts::On);
        m_report->GetSignals().SignalReportList.connect(&m_lists, &Lists::On);
        m_me->Helper()->SignalReqSendUserMessage.connect(&m_sends, &SendAnswers::On);

        SessionManagerParts parts;
        ViewState* state = &m_view;
        parts.makeRoutingView = [state](DuiLib::CPaintManagerUI*) { return std::make_unique<FakeView>(state); };
        DuiLib::CSessionManager::InstallParts(parts);
        m_manager.reset(new RecordingManager);
        m_manager->Init();
    }
    void TearDown() override
    {
        if (m_manager)
            m_manager->Stop();
        zelktest::Pump(5);
        m_manager.reset();
        DuiLib::CSessionManager::InstallParts(SessionManagerParts());
        if (m_me)
            m_me->Helper()->SignalReqSendUserMessage.disconnect(&m_sends);
        CMsgReport::SetInstanceForTesting(nullptr);
        m_report.reset();
        m_peer.reset();
        SignedInStandInTest::TearDown();
    }

    // A one-to-one message to the peer; its server id once answered.
    int SendToPeer(const std::string& localId, const std::string& flag)
    {
        SendUserMessageRequest request;
        m_me->FillHeader(request);
        SessionMessage& msg = request.msg;
        msg.msgID = msg.msgType = msg.senderDepartment = msg.sessionID = msg.msgIndex = msg.coloration = 0;
        msg.deviceID = request.deviceRegId;
        msg.sender = m_me->UserId();
        msg.receiver = m_peer->UserId();
        msg.sessionType = 0;
        msg.contentType = 4;
        msg.atState = 1;
        msg.msgFlag = flag;
        msg.sendTime = static_cast<long long>(::time(nullptr));
        const std::string json = R"({"content":[{"type":0,"text":"receipt"}]})";
        msg.content.assign(json.begin(), json.end());
        SendUserMessageReqUI ui;
        ui.msgKey = ChatMsgKey{0, m_peer->UserId()};
        ui.strMsgID = localId;
        EXPECT_TRUE(m_me->Helper()->ReqSendUserMessage(ui, request));
        EXPECT_TRUE(WaitUntil([&] { return m_sends.Get(localId) != 0; }));
        return m_sends.Get(localId);
    }
    _tagChatKey PeerKey(const std::string& localId)
    {
        _tagChatKey key;
        key.nSessionType = 0;
        key.nKey = m_peer->UserId();
        key.strMsgID = localId;
        return key;
    }

    std::unique_ptr<PeerProcess> m_peer;
    QTemporaryDir m_dir;
    Quarn::CZelkMsgReportDB m_store;
    std::unique_ptr<CountingRequests> m_requests;
    std::unique_ptr<CMsgReport> m_report;
    Counts m_counts;
    Lists m_lists;
    SendAnswers m_sends;
    ViewState m_view;
    std::unique_ptr<RecordingManager> m_manager;
};

TEST_F(ReceiptStandInTest, AReadByTheReceiverReachesTheSendersReceiptLineAndListWindow)
{
    const std::string localId = "0123456789abcdef0123456789abcdef";
    const int msgId = SendToPeer(localId, "A1");
    ASSERT_GT(msgId, 0);
    m_report->MapMsgId(PeerKey(localId), msgId);
    ASSERT_TRUE(m_peer->WaitLine("STORED " + std::to_string(msgId) + " ")) << m_peer->Output();

    // Not read yet: the server counts the one receiver as unread.
    int unread = -1, total = -1;
    m_report->CheckAndReqMsgReport(PeerKey(localId), msgId, unread, total);
    ASSERT_TRUE(WaitUntil([&] { return m_counts.Has(localId + ":1/1"); }));
    EXPECT_EQ(m_counts.Title(kSessionP2P, localId), L"未读");

    m_peer->Send("REPORT " + std::to_string(msgId));
    ASSERT_TRUE(m_peer->WaitLine("REPORTED 0")) << m_peer->Output();
    ASSERT_TRUE(WaitUntil([&] { return m_counts.Has(localId + ":0/1"); }));

    // The only receiver has read it: showing the message again asks nothing.
    const int asked = m_requests->askedHere;
    unread = total = -1;
    EXPECT_TRUE(m_report->CheckAndReqMsgReport(PeerKey(localId), msgId, unread, total));
    EXPECT_EQ(unread, 0);
    EXPECT_EQ(total, 1);
    EXPECT_EQ(m_requests->askedHere, asked);
    EXPECT_EQ(m_counts.Title(kSessionP2P, localId), L"已读");

    DuiLib::ReceiptServices services = DuiLib::DefaultReceiptServices();
    services.report = m_report.get();
    DuiLib::ReceiptFrame frame(PeerKey(localId), nullptr, services);
    ASSERT_TRUE(frame.Create(nullptr, L"BroadRecvMemList", 0x100, 0));
    zelktest::Pump(5);
    EXPECT_EQ(frame.TabText(true), L"已读人数(1)");
    EXPECT_EQ(frame.TabText(false), L"未读人数(0)");
    EXPECT_EQ(frame.ListCount(true), 1);
    frame.Close();
    zelktest::Pump(5);
}

TEST_F(ReceiptStandInTest, AMessageWithoutReceiptsReportsZeroCounts)
{
    const std::string localId = "fedcba9876543210fedcba9876543210";
    const int msgId = SendToPeer(localId, "");
    ASSERT_GT(msgId, 0);
    int unread = 0, total = 0;
    EXPECT_FALSE(m_report->CheckAndReqMsgReport(PeerKey(localId), msgId, unread, total));
    EXPECT_EQ(m_requests->askedHere, 1);
    ASSERT_TRUE(WaitUntil([&] { return m_counts.Has(localId + ":0/0"); }));
}

// The broadcast's read state as the store keeps it for the list window:
// user id -> read.
std::map<int, bool> StoredReaders(Quarn::CZelkMsgReportDB& store, int msgId)
{
    Quarn::MsgReportList list;
    list.msg_id = msgId;
    std::map<int, bool> readers;
    if (!store.GetMsgReportList(Quarn::MsgReportKey{kSessionBroadcast, kBroadcastSessionKey}, list))
        return readers;
    for (const Quarn::MsgReportRow& row : list.rows)
        readers[row.user_id] = row.mobile_report == "1" || row.pc_report == "1";
    return readers;
}

TEST_F(ReceiptStandInTest, ABroadcastsReceiptsCountDownAsEachReceiverReads)
{
    PeerProcess second(s_env->Host(), s_env->RouterPort(), s_env->CaFile());
    second.Start("user003");
    ASSERT_TRUE(second.Ready()) << second.Output();

    m_manager->OnSendBroadcastRequest({m_peer->UserId(), second.UserId()}, {}, {},
                                      R"({"content":[{"text":"通知","type":0}]})");
    ASSERT_TRUE(WaitUntil([&] { return !m_manager->results.empty(); }));
    EXPECT_EQ(m_manager->results, std::vector<bool>{true});
    EXPECT_EQ(m_manager->PendingBroadcastCount(), 0u);
    EXPECT_EQ(m_report->BroadcastIdCountForTesting(), 1u);
    EXPECT_TRUE(HasPrefix(m_view.windowCalls, "InsertMsg:"));

    std::string line;
    ASSERT_TRUE(m_peer->TakeLine("STORED ", line)) << m_peer->Output();
    std::istringstream fields(line.substr(7));
    int msgId = 0, sessionType = 0;
    fields >> msgId >> sessionType;
    EXPECT_EQ(sessionType, kSessionBroadcast);
    ASSERT_TRUE(second.WaitLine("STORED " + std::to_string(msgId) + " ")) << second.Output();

    _tagChatKey key;
    key.nSessionType = kSessionBroadcast;
    key.nKey = kBroadcastSessionKey;
    int unread = -1, total = -1;
    m_report->CheckAndReqMsgReport(key, msgId, unread, total);
    ASSERT_TRUE(WaitUntil([&] { return m_counts.Has(":2/2"); }));
    EXPECT_EQ(m_counts.Title(kSessionBroadcast, ""), L"2人未读");
    // The first answer lists every receiver.
    EXPECT_TRUE(WaitUntil([&] { return m_lists.Has("4:1213::2"); }));

    m_peer->Send("REPORT " + std::to_string(msgId));
    ASSERT_TRUE(m_peer->WaitLine("REPORTED 0")) << m_peer->Output();
    ASSERT_TRUE(WaitUntil([&] { return m_counts.Has(":1/2"); }));
    EXPECT_EQ(m_counts.Title(kSessionBroadcast, ""), L"1人未读");
    EXPECT_TRUE(WaitUntil([&] {
        return StoredReaders(m_store, msgId) == std::map<int, bool>{{m_peer->UserId(), true}, {second.UserId(), false}};
    }));

    second.Send("REPORT " + std::to_string(msgId));
    ASSERT_TRUE(second.WaitLine("REPORTED 0")) << second.Output();
    ASSERT_TRUE(WaitUntil([&] { return m_counts.Has(":0/2"); }));
    EXPECT_EQ(m_counts.Title(kSessionBroadcast, ""), L"全部已读");
    EXPECT_TRUE(WaitUntil([&] {
        return StoredReaders(m_store, msgId) == std::map<int, bool>{{m_peer->UserId(), true}, {second.UserId(), true}};
    }));
    EXPECT_TRUE(WaitUntil([&] { return m_store.GetMsgReportUnreadCount(Quarn::MsgReportKey{kSessionBroadcast, kBroadcastSessionKey}, msgId) == 0; }));
}

// user006 holds no broadcast right.
class BroadcastRefusalStandInTest : public ReceiptStandInTest {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(s_env && s_env->Started());
        m_me.reset(new SignedInClient(s_env->Host(), s_env->RouterPort(), s_env->CaFile()));
        std::string failure;
        ASSERT_TRUE(m_me->SignIn("user006", failure)) << failure;
        StartRest();
    }
};

TEST_F(BroadcastRefusalStandInTest, ASenderWithoutTheRightIsRefusedAndSeesIt)
{
    m_manager->OnSendBroadcastRequest({m_peer->UserId()}, {}, {}, R"({"content":[{"text":"x","type":0}]})");
    ASSERT_TRUE(WaitUntil([&] { return !m_manager->results.empty(); }));
    EXPECT_EQ(m_manager->results, std::vector<bool>{false});
    EXPECT_EQ(m_report->BroadcastIdCountForTesting(), 0u);
    EXPECT_EQ(m_manager->PendingBroadcastCount(), 0u);
    EXPECT_FALSE(HasPrefix(m_view.windowCalls, "InsertMsg:"));
    // Nothing reached the receiver.
    EXPECT_FALSE(m_peer->WaitLine("STORED ", "", 1000));
}

} // namespace
