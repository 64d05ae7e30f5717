// Message routing of the session manager over real message and roster
// stores and real Ice: sends reach a chat service served in this process
// (which holds its answers, so the test hands the manager the answers it
// wants), pushes go straight to the slot. The windows are recording fakes.
#include "main/session_label/SessionManager.h"

#include "MsgSendHostFake.h"
#include "main/session_frame/send/MsgSessionSend.h"
#include "main/summaries/SessionShared.h"

#include "ChatServiceHost.h"
#include "RoutingViewFake.h"
#include "TestTimers.h"
#include "ZelkImmsgDB.h"
#include "ZelkRosterDB.h"
#include "ZelkUIGroup.h"
#include "login/LoginCookie.h"

#include <ZelkIce/CoordinatorProxy.h>
#include <win/testing/VirtualTime.h>

#include <LogCapture.h>
#include <QTemporaryDir>

#include <HostileJson.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <sstream>

using namespace Zelk;
using ZelkTest::ChatServiceFake;
using ZelkTest::ChatServiceFakePtr;
using namespace ZelkTest::Routing;

namespace {

// The event texts below name the user by a literal 7 in their member lists, so this number and
// those texts have to change together.
constexpr int kOwnId = 7;

// Records what routing asks of the features built elsewhere.
class RoutingManager : public DuiLib::CSessionManager {
public:
    RoutingManager() : CSessionManager(nullptr) {}
    Calls requests;

protected:
    // The second number is the context of the request. The tests tell by it what caused the
    // question: 3 after an accepted send, 4 after a failed one, 2 after a pushed message.
    void GetSessionInfoC2S(int sessionID, int context) override
    {
        Record("GetSessionInfo:" + std::to_string(sessionID) + ":" + std::to_string(context));
    }
    void IssueReadMark(const ReadUserMessageReqUI& reqUI, bool group) override
    {
        Record((group ? "ReadGroup:" : "ReadUser:") + std::to_string(reqUI.msgKey.typeId) + ":" +
               std::to_string(reqUI.msgIdx));
    }
    // Left empty so these reports don't turn up in requests, which some tests compare entry by
    // entry.
    void SendPendingReadReports(int, int) override {}
    void RemoveGroupContact(int groupId) override { Record("RemoveGroupContact:" + std::to_string(groupId)); }
    void MapMsgId(int, int, const std::string& id, int serverId) override
    {
        Record("MapMsgId:" + id + ":" + std::to_string(serverId));
    }
    void ReqGroupInfo(int groupId, int kind) override
    {
        Record("GroupInfo:" + std::to_string(groupId) + ":" + std::to_string(kind));
    }
    void ReqGroupMembers(int groupId, int kind) override
    {
        Record("GroupMembers:" + std::to_string(groupId) + ":" + std::to_string(kind));
    }
    void ReqUserGroups() override { Record("UserGroups"); }
    void ReqPersonInfo(int userId) override { Record("PersonInfo:" + std::to_string(userId)); }

private:
    void Record(const std::string& call) { requests.push_back(call); }
};

class SessionRouting : public ::testing::Test {
protected:
    // The order counts: the login context and the store singletons are installed first, then the
    // static parts, and only then is the manager built and initialised, so that it finds them in
    // place. The static settings are undone by the destructor.
    SessionRouting()
    {
        // Held answers keep a send pending until the test itself calls OnSignalReqSendUserMessage
        // or OnSignalReqSendGroupMessage, so each test picks the answer and its moment.
        m_service->SetMode("sendUserMessage", ChatServiceFake::Hold);
        m_service->SetMode("sendGroupMsg", ChatServiceFake::Hold);

        m_context = new LoginUnities(nullptr, nullptr, PasswordCipherSettings());
        m_context->SetUserId(kOwnId);
        m_context->SetLoginTicket(ByteSeq{1, 2, 3});
        LoginUnities::SetInstanceForTesting(m_context);

        // The helper works on m_db itself, so messages written through m_chat and sessions saved
        // through m_db end up in the same store.
        m_chat = new ZelkChatMsgHelper(&m_db);
        EXPECT_TRUE(m_chat->OpenDB(m_dir.path().toStdString() + "/immsg.db"));
        ZelkChatMsgHelper::SetInstanceForTesting(m_chat);
        EXPECT_TRUE(m_roster.OpenDB((m_dir.path().toStdString() + "/roster.db").c_str()));
        m_rosterHelper = new ZelkRoster(&m_roster, nullptr);
        m_group = new ZelkGroup(&m_roster, nullptr);
        ZelkRoster::SetInstanceForTesting(m_rosterHelper);
        ZelkGroup::SetInstanceForTesting(m_group);
        // The offset is process-wide state, reset here so an earlier test can't leave its value
        // behind.
        ResetServerTimeOffsetForTesting();

        SessionManagerParts parts;
        ViewState* state = &m_view;
        // The factory captures a pointer to m_view, so the fake views made for the manager write
        // into the fixture's state, which has to outlive the manager.
        parts.makeRoutingView = [state](DuiLib::CPaintManagerUI*) { return std::make_unique<FakeView>(state); };
        DuiLib::CSessionManager::InstallParts(parts);
        m_manager.reset(new RoutingManager());
        m_manager->Init();
        m_manager->SetImmsgDBForTesting(&m_db);
    }

    // Takes things down from the user of the stores to the stores: the manager is stopped and
    // destroyed while the stores and singletons still exist, then the parts and the service go,
    // then the instance pointers are cleared, and the message store closes last. Clearing the
    // singletons earlier would take them from under a running manager.
    ~SessionRouting() override
    {
        m_manager->Stop();
        m_manager.reset();
        DuiLib::CSessionManager::InstallParts(SessionManagerParts());
        m_host.Stop();
        ZelkChatMsgHelper::SetInstanceForTesting(nullptr);
        ZelkRoster::SetInstanceForTesting(nullptr);
        ZelkGroup::SetInstanceForTesting(nullptr);
        LoginUnities::SetInstanceForTesting(nullptr);
        m_db.CloseDB();
    }

    // Id and time are derived from the index: index 41 gives msgID 1041 and sendTime 1700000041,
    // which is why tests look for "InsertMsg:1041". Content type 4 is a text and 6 an event.
    static SessionMessage Message(int sessionType, int sessionID, int sender, int receiver, int index,
                                  const std::string& content, int contentType = 4)
    {
        SessionMessage m;
        m.msgID = 1000 + index;
        m.msgType = 0;
        m.deviceID = 1;
        m.sender = sender;
        m.senderText = "u" + std::to_string(sender);
        m.senderDepartment = 0;
        m.receiver = receiver;
        m.sendTime = 1700000000 + index;
        m.contentType = contentType;
        m.content.assign(content.begin(), content.end());
        m.sessionType = sessionType;
        m.sessionID = sessionID;
        m.msgIndex = index;
        m.coloration = 0;
        // 1 means no mentions. A test that wants them sets 0 and fills atMemberIdList, and
        // Record() then turns the 0 into bHasAt.
        m.atState = 1;
        return m;
    }

    // Builds the second form of the message that OnP2pMsg takes beside the original, from the same
    // fields so the two can't disagree. nMsgType holds the content type and not msgType, and the
    // id goes in both as text and as a number.
    static _tagUserMsg Record(const SessionMessage& m)
    {
        _tagUserMsg r;
        r.szMsgId = std::to_string(m.msgID);
        r.nSessionType = m.sessionType;
        r.nSessionID = m.sessionID;
        r.nMsgType = m.contentType;
        r.dMsgIdx = m.msgIndex;
        r.nSenderId = m.sender;
        r.nReceiverId = m.receiver;
        r.llSendTime = m.sendTime;
        r.szContent.assign(m.content.begin(), m.content.end());
        r.szSenderName = m.senderText;
        r.szMsgFlag = m.msgFlag;
        r.bHasAt = m.atState == 0;
        r.vecAtMember = m.atMemberIdList;
        r.nMsgID = m.msgID;
        return r;
    }

    void Push(const SessionMessage& m) { m_manager->OnP2pMsg(Record(m), m, m.sessionID); }

    // A node in the recent list.
    void AddNode(int type, int key, int sessionID, int maxIndex, int readIndex)
    {
        // Starts from a fresh record, so adding a node a second time replaces the old one and its
        // indexes. The event tests use that to begin each round at zero.
        Quarn::SESSION_INFO info;
        info.sessionID = sessionID;
        info.sessionType = type;
        info.typeID = key;
        info.creater = kOwnId;
        info.maxMessageIndex = maxIndex;
        info.userReadIndex = readIndex;
        m_view.nodes[{type, key}] = info;
    }

    Quarn::SESSION_INFO& Node(int type, int key) { return m_view.nodes[{type, key}]; }

    // Looks a row up by its index, which is a double: whole numbers come from the server, and
    // fractions such as 17.001 are provisional ones given out here.
    bool Stored(int type, int key, double idx, Quarn::ChatMessage& row)
    {
        return m_chat->GetMessageByIdx({type, key}, idx, row);
    }

    static SendUserMessageReqUI ReqUI(int type, int key, double idx, const std::string& id)
    {
        SendUserMessageReqUI r;
        r.msgKey.msgType = type;
        r.msgKey.typeId = key;
        r.msgIndex = idx;
        r.strMsgID = id;
        return r;
    }

    // Fields not named here stay zero. sendTime is a fixed value, so a row carrying 1700000100
    // shows that the answer's time replaced the client's own.
    static SendUserMessageResponse UserAnswer(int retCode, int msgID, int sessionID, int idx)
    {
        SendUserMessageResponse r = SendUserMessageResponse();
        r.retCode = retCode;
        r.msgID = msgID;
        r.sessionID = sessionID;
        r.msgIdx = idx;
        r.sendTime = 1700000100;
        return r;
    }

    // A chat window's sender over this client's store, chat helper and
    // session manager; the rest of the window is the recording fake.
    class WindowSender : public ZelkTest::FakeSendHost {
    public:
        WindowSender(SessionRouting& test, int type, int key) : FakeSendHost(type, key, kOwnId), t(test) {}
        std::string LocalUserConfig() override
        {
            std::string config;
            return t.m_db.GetLocalUserConfig(type, key, config) ? config : std::string();
        }
        // The provisional index comes from the real store: after 17 the next two are 17.001 and
        // 17.002, and an empty session begins with 0.001.
        double GetNewMsgIdx() override { return t.m_chat->GetNewMsgIdx({type, key}); }
        bool SaveMessage(const ChatMsgKey& k, Quarn::ChatMessage& record) override
        {
            return t.m_chat->SaveMessage(k, record);
        }
        bool ReadMessage(const ChatMsgKey& k, double index, Quarn::ChatMessage& record) override
        {
            return t.m_chat->GetMessageByIdx(k, index, record);
        }
        bool RequestUserMessage(const SendUserMessageReqUI& k, const SendUserMessageRequest& r) override
        {
            return t.m_chat->ReqSendUserMessage(k, r);
        }
        bool RequestGroupMessage(const SendUserMessageReqUI& k, const SendGroupMsgRequest& r) override
        {
            return t.m_chat->ReqSendGroupMessage(k, r);
        }
        void NotePendingText(const SendUserMessageReqUI& k) override { t.m_manager->OnSendingUserMsg(k); }
        int RecentSessionId() override
        {
            int id = 0;
            t.m_manager->OnRecentSessionId(type, key, id);
            return id;
        }
        // Sets id only when a record exists, and the return value tells the sender whether there
        // was one. A stored id that differs from RecentSessionId makes the send fail, which one of
        // the tests below relies on.
        bool StoredSessionId(int& id) override
        {
            bool found = false;
            const Quarn::SESSION_INFO stored = t.m_db.GetSession(type, key, &found);
            if (found)
                id = stored.sessionID;
            return found;
        }

    private:
        SessionRouting& t;
    };

    // A text sent from the session's chat window: its message id, and
    // whether it went out.
    std::pair<std::string, bool> Send(int type, int key, const std::map<std::string, AtMemberInfo>& at = {},
                                      bool ownDevice = false)
    {
        // The window lives only for this call, so an answer handled later has to work through the
        // manager and the fixture's view state. An empty id in the result means that the sender
        // noted no message at all.
        WindowSender window(*this, type, key);
        window.myDevice = ownDevice;
        const bool out = window.sender.SendText(4, "{\"parts\":[]}", true, at);
        return {window.noted.empty() ? std::string() : window.noted.back(), out};
    }

    // Declared first, so virtual time is in force before the other members are built and until
    // after they are gone.
    win::testing::VirtualTime m_time;
    QTemporaryDir m_dir;
    ZelkTest::ChatServiceHost m_host;
    ChatServiceFakePtr m_service = m_host.service;
    LoginUnitiesPtr m_context;
    // The stores stand above the helpers that hold pointers to them, so they are destroyed after
    // those helpers.
    Quarn::CZelkImmsgDB m_db;
    Quarn::ZelkRosterDB m_roster;
    ZelkChatMsgHelperPtr m_chat;
    ZelkRosterPtr m_rosterHelper;
    ZelkGroupPtr m_group;
    ViewState m_view;
    std::unique_ptr<RoutingManager> m_manager;
};

// ---- outgoing -------------------------------------------------------------------------------

TEST_F(SessionRouting, QuickSendsGetTheirOwnProvisionalIndexAndAnswersRekeyThemToTheServerIndex)
{
    // A stored message at 17 makes the next provisional indexes 17.001 and 17.002. Without it they
    // would start at 0.001.
    Quarn::ChatMessage last;
    static_cast<SessionMessage&>(last) = Message(0, 9, 42, kOwnId, 17, "{}");
    last.msg_idx = 17;
    ASSERT_TRUE(m_chat->SaveMessage({0, 42}, last));
    AddNode(0, 42, 9, 17, 17);

    // Both texts are sent before either is answered, so the second can't rely on a server index
    // for the first and needs a provisional one of its own.
    const std::string m1 = Send(0, 42).first;
    const std::string m2 = Send(0, 42).first;
    ASSERT_TRUE(m_service->WaitArrived(2));
    EXPECT_EQ(m_manager->PendingSendCount(), 2u);
    Quarn::ChatMessage row;
    for (double idx : {17.001, 17.002}) {
        ASSERT_TRUE(Stored(0, 42, idx, row)) << idx;
        EXPECT_EQ(row.msg_status, 2);
        EXPECT_EQ(row.msgID, 0);
    }

    // The request's index, 17.001, finds the row and the answer's index, 18, is its new place. The
    // second pair takes 17.002 to 19 in the same way.
    m_manager->OnSignalReqSendUserMessage(ReqUI(0, 42, 17.001, m1), UserAnswer(0, 501, 9, 18));
    m_manager->OnSignalReqSendUserMessage(ReqUI(0, 42, 17.002, m2), UserAnswer(0, 502, 9, 19));

    for (auto expected : {std::make_pair(18.0, 501), std::make_pair(19.0, 502)}) {
        ASSERT_TRUE(Stored(0, 42, expected.first, row)) << expected.first;
        EXPECT_EQ(row.msg_status, 1);
        EXPECT_EQ(row.msgID, expected.second);
        EXPECT_EQ(row.msgIndex, static_cast<int>(expected.first));
        EXPECT_EQ(row.sendTime, 1700000100);
    }
    // The rows were moved and not copied: a leftover under the old index would put each text in
    // the store twice.
    EXPECT_FALSE(Stored(0, 42, 17.001, row));
    EXPECT_FALSE(Stored(0, 42, 17.002, row));
    EXPECT_EQ(m_manager->PendingSendCount(), 0u);
    EXPECT_TRUE(Has(m_view.windowCalls, "SetSendMsgStatus:" + m1));
    EXPECT_TRUE(Has(m_view.windowCalls, "SetSendMsgStatus:" + m2));
    EXPECT_TRUE(Has(m_view.windowCalls, "UpdateMsgInfo:" + m2 + ":502"));
    EXPECT_TRUE(Has(m_manager->requests, "GetSessionInfo:9:3"));
    // No receipts were asked for.
    EXPECT_EQ(std::count_if(m_manager->requests.begin(), m_manager->requests.end(),
                            [](const std::string& c) { return c.rfind("MapMsgId", 0) == 0; }),
              0);
}

TEST_F(SessionRouting, RequestsCarryMentionsOnlyForGroupsAndTheFlagFollowsReceiptsAndOwnDevice)
{
    const std::map<std::string, AtMemberInfo> at{{"a", {5, "five"}}, {"b", {6, "six"}}};
    // Receipts asked for give the flag "A1"; with the user's own device on top it is "AA1". Only
    // the "A1" cases have the message id mapped for receipts once answered. Mentions are handed to
    // the sender in every case but are left out for type 0, where atState stays 1.
    struct Case {
        int type;
        int key;
        const char* config; // local setting of the session, null: none
        bool ownDevice;
        const char* flag;
        int atState;
        std::vector<int> atIds;
        bool mapsReceipt;
    } cases[] = {
        {0, 42, nullptr, false, "", 1, {}, false},
        {0, 43, "{\"bneedmsgreport\":true}", false, "A1", 1, {}, true},
        {0, kOwnId, "{\"bneedmsgreport\":true}", true, "AA1", 1, {}, false},
        {1, 300, nullptr, false, "", 0, {5, 6}, false},
        {1, 301, "{\"bneedmsgreport\":false}", false, "", 0, {5, 6}, false},
        {2, 302, "{\"bneedmsgreport\":true}", false, "A1", 0, {5, 6}, true},
    };
    int arrived = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.type) + "/" + std::to_string(c.key));
        Quarn::SESSION_INFO record;
        record.sessionID = 1000 + c.key;
        record.sessionType = c.type;
        record.typeID = c.key;
        record.creater = kOwnId;
        // The same session id goes into the store and onto the node, because a send is refused
        // when the two differ.
        ASSERT_TRUE(m_db.SaveSession(kOwnId, record));
        AddNode(c.type, c.key, record.sessionID, 0, 0);
        if (c.config) {
            ASSERT_TRUE(m_db.SetLocalUserConfig(c.type, c.key, c.config));
        }
        const std::string id = Send(c.type, c.key, at, c.ownDevice).first;
        ASSERT_TRUE(m_service->WaitArrived(++arrived));
        const SessionMessage sent = c.type == 0
            ? m_service->Last<SendUserMessageRequest>("sendUserMessage").msg
            : m_service->Last<SendGroupMsgRequest>("sendGroupMsg").msg;
        EXPECT_EQ(sent.msgFlag, c.flag);
        EXPECT_EQ(sent.atState, c.atState);
        EXPECT_EQ(std::vector<int>(sent.atMemberIdList.begin(), sent.atMemberIdList.end()), c.atIds);
        EXPECT_EQ(sent.receiver, c.key);
        EXPECT_EQ(sent.sender, kOwnId);

        m_manager->requests.clear();
        if (c.type == 0) {
            m_manager->OnSignalReqSendUserMessage(ReqUI(c.type, c.key, 0.001, id), UserAnswer(0, 700, 9, 1));
        } else {
            // The zeroed response leaves retCode at 0, which counts as success. Index 0.001 fits
            // since each case sends the first message of its session.
            SendGroupMsgResponse r = SendGroupMsgResponse();
            r.msgID = 700;
            r.sessionID = 9;
            r.msgIdx = 1;
            m_manager->OnSignalReqSendGroupMessage(ReqUI(c.type, c.key, 0.001, id), r);
        }
        EXPECT_EQ(Has(m_manager->requests, "MapMsgId:" + id + ":700"), c.mapsReceipt);
    }
}

TEST_F(SessionRouting, FailedSendsAreShownFailedAndKeepTheirRowUnsent)
{
    AddNode(0, 42, 9, 0, 0);
    // The server's refusals, a time-out and a transport failure are handled
    // alike, and the log names each code: a session state as a warning,
    // anything else (too large, say) as an error.
    zelktest::LogCapture log(google::GLOG_WARNING, google::GLOG_ERROR);
    for (int retCode : {610, 3102, kRetTimeout, kRetIceFailure}) {
        SCOPED_TRACE(retCode);
        log.Clear();
        m_view.windowCalls.clear();
        m_manager->requests.clear();
        const std::string id = Send(0, 42).first;
        // The row of each failed round stays in the store, so the provisional index moves on and
        // is read back instead of being written as a constant.
        const double idx = m_chat->GetLastMsgIdx({0, 42});
        m_manager->OnSignalReqSendUserMessage(ReqUI(0, 42, idx, id), UserAnswer(retCode, 0, 0, 0));
        Quarn::ChatMessage row;
        ASSERT_TRUE(Stored(0, 42, idx, row));
        EXPECT_EQ(row.msg_status, 2);
        EXPECT_TRUE(Has(m_view.windowCalls, "AddFailSignature:" + id));
        EXPECT_TRUE(Has(m_view.windowCalls, "IsCanSession:1"));
        EXPECT_FALSE(Has(m_view.windowCalls, "SetSendMsgStatus:" + id));
        EXPECT_TRUE(Has(m_manager->requests, "GetSessionInfo:9:4"));
        const std::string logged = log.Text();
        EXPECT_NE(logged.find("reqMsg.retCode!=0:[retCode=" + std::to_string(retCode) + "]"), std::string::npos)
            << logged;
    }
    EXPECT_EQ(m_manager->PendingSendCount(), 0u);
}

TEST_F(SessionRouting, ASendThatFailsAfterItsWindowClosedIsNoLongerAwaited)
{
    // The chat window is closed (by the user or the idle reaper) while its
    // text is on its way; the failure or time-out comes afterwards.
    AddNode(0, 42, 9, 0, 0);
    AddNode(1, 300, 30, 0, 0);
    for (int type : {0, 1}) {
        SCOPED_TRACE(type);
        const int key = type == 0 ? 42 : 300;
        m_view.hasWindow = true;
        const std::string id = Send(type, key).first;
        ASSERT_FALSE(id.empty());
        const double idx = m_chat->GetLastMsgIdx({type, key});
        EXPECT_EQ(m_manager->PendingSendCount(), 1u);
        // From here the view reports no window, so the failure has nothing to be shown in. The
        // manager still has to drop the pending entry; otherwise the count would stay at 1.
        m_view.hasWindow = false;
        if (type == 0) {
            m_manager->OnSignalReqSendUserMessage(ReqUI(type, key, idx, id), UserAnswer(kRetTimeout, 0, 0, 0));
        } else {
            SendGroupMsgResponse refused = SendGroupMsgResponse();
            refused.retCode = kRetTimeout;
            m_manager->OnSignalReqSendGroupMessage(ReqUI(type, key, idx, id), refused);
        }
        EXPECT_EQ(m_manager->PendingSendCount(), 0u);
    }
}

TEST_F(SessionRouting, ASendThatCannotBeStoredOrIsFiledUnderAnotherSessionNeverGoesOut)
{
    // The stored record of the session names another session id.
    Quarn::SESSION_INFO stored;
    stored.sessionID = 77;
    stored.sessionType = 0;
    stored.typeID = 42;
    stored.creater = kOwnId;
    // The store says 77 and the node says 9 for the same user. The sender refuses such a text
    // before saving it, hence no row at 0.001 either.
    ASSERT_TRUE(m_db.SaveSession(kOwnId, stored));
    AddNode(0, 42, 9, 0, 0);
    EXPECT_FALSE(Send(0, 42).second);
    Quarn::ChatMessage row;
    EXPECT_FALSE(Stored(0, 42, 0.001, row));

    // The store is closed: nothing is written, so nothing may be sent.
    m_chat->CloseDB();
    // With the store closed the row can't be written. If the request went out anyway, its answer
    // would find no row to complete.
    EXPECT_FALSE(Send(1, 300).second);
    EXPECT_EQ(m_service->requests.count("sendGroupMsg"), 0u);
    EXPECT_EQ(m_service->requests.count("sendUserMessage"), 0u);
    EXPECT_EQ(m_manager->PendingSendCount(), 0u);
}

TEST_F(SessionRouting, AResendIssuesTheStoredMessageUnchangedAndOtherContentFailsAtOnce)
{
    AddNode(0, 42, 9, 0, 0);
    const std::string r1 = Send(0, 42).first;
    ASSERT_TRUE(m_service->WaitArrived(1));
    const SessionMessage first = m_service->Last<SendUserMessageRequest>("sendUserMessage").msg;
    // The time-out ends the first attempt and takes it off the pending count, so the 1 checked
    // after the resend belongs to the resend alone.
    m_manager->OnSignalReqSendUserMessage(ReqUI(0, 42, 0.001, r1), UserAnswer(kRetTimeout, 0, 0, 0));

    m_manager->OnResendUserMsg(ReqUI(0, 42, 0.001, r1));
    ASSERT_TRUE(m_service->WaitArrived(2));
    const SessionMessage again = m_service->Last<SendUserMessageRequest>("sendUserMessage").msg;
    // Content and send time come from the stored row and not from a fresh text, so the resend
    // carries the time of the first try.
    EXPECT_EQ(again.content, first.content);
    EXPECT_EQ(again.sendTime, first.sendTime);
    EXPECT_EQ(m_manager->PendingSendCount(), 1u);

    Quarn::ChatMessage event;
    // This stored row is an event, type 6, and not a text. Resending it must show the failure at
    // once, and the service's list stays at the two requests from before.
    static_cast<SessionMessage&>(event) = Message(0, 9, kOwnId, 42, 0, "{\"event\":\"CancelMessage\"}", 6);
    event.msg_idx = 5.5;
    ASSERT_TRUE(m_chat->SaveMessage({0, 42}, event));
    m_view.windowCalls.clear();
    m_manager->OnResendUserMsg(ReqUI(0, 42, 5.5, "ev"));
    EXPECT_TRUE(Has(m_view.windowCalls, "AddFailSignature:ev"));
    EXPECT_EQ(m_service->requests["sendUserMessage"].size(), 2u);
}

// ---- incoming -------------------------------------------------------------------------------

TEST_F(SessionRouting, IncomingMessagesAreFiledUnderTheirSessionKey)
{
    // Session 50 is known only from its session record and session 60 only from the group's
    // session_id, so the cases show both lookups separately.
    Quarn::SESSION_INFO known;
    known.sessionID = 50;
    known.sessionType = 1;
    known.typeID = 300;
    ASSERT_TRUE(m_db.SaveSession(kOwnId, known));
    GroupInfo group{};
    group.gid = 400;
    group.gname = "g";
    group.type = 1;
    group.session_id = 60;
    ASSERT_TRUE(m_group->SaveGroup(group));

    // For one-to-one messages the key is the other side: the sender, or the receiver when the user
    // sent it himself. Groups and discussions are found by session id, so receiver 999 isn't used
    // and an unknown session gives 0. Types 4 and 6 have the fixed keys 1213 and 1214, and type 9
    // isn't routed.
    struct Case {
        int type, sessionID, sender, receiver;
        bool routed;
        int key;
    } cases[] = {
        {0, 9, 42, kOwnId, true, 42},   // from the peer
        {0, 9, kOwnId, 42, true, 42},   // own message from another device
        {1, 50, 42, 300, true, 300},    // the stored session record
        {2, 60, 42, 400, true, 400},    // only the group store knows the session
        {1, 61, 42, 999, true, 0},      // neither store: not filed
        {4, 70, 42, kOwnId, true, 1213},
        {6, 71, 42, kOwnId, true, 1214},
        {9, 72, 42, kOwnId, false, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.type) + "/" + std::to_string(c.sessionID));
        const SessionMessage m = Message(c.type, c.sessionID, c.sender, c.receiver, 3, "{}");
        int key = -1;
        EXPECT_EQ(m_manager->IncomingSessionKey(Record(m), c.sessionID, key), c.routed);
        if (c.routed) {
            EXPECT_EQ(key, c.key);
        }
    }
}

TEST_F(SessionRouting, APushedMessageIsStoredCountedAndReportedToTheTray)
{
    // Newest 40 and read 38 mean two unread. The push of 41 moves only the newest index, so three
    // are unread afterwards.
    AddNode(0, 42, 9, 40, 38);
    Push(Message(0, 9, 42, kOwnId, 41, "{\"t\":1}"));

    Quarn::ChatMessage row;
    ASSERT_TRUE(Stored(0, 42, 41, row));
    EXPECT_EQ(row.read_status, 1);
    EXPECT_EQ(row.msg_status, 2);
    EXPECT_EQ(Node(0, 42).maxMessageIndex, 41);
    EXPECT_EQ(Node(0, 42).userReadIndex, 38);
    EXPECT_TRUE(Has(m_view.calls, "RefreshTraySession:0:42"));
    EXPECT_TRUE(Has(m_view.windowCalls, "InsertMsg:1041"));
    // The peer is not in the roster store yet.
    EXPECT_TRUE(Has(m_manager->requests, "PersonInfo:42"));

    // A late push of an older message never lowers the newest index.
    Push(Message(0, 9, 42, kOwnId, 39, "{}"));
    EXPECT_EQ(Node(0, 42).maxMessageIndex, 41);

    // The echo of this client's own message to its own-device session is dropped.
    AddNode(0, kOwnId, 11, 5, 5);
    // An echo is told by a flag that begins with "AA1": "AA1x" is dropped too, whereas the bare
    // "AA" below is stored as a normal message.
    for (const char* flag : {"AA1", "AA1x"}) {
        m_view.calls.clear();
        SessionMessage echo = Message(0, 11, kOwnId, kOwnId, 6, "{}");
        echo.msgFlag = flag;
        Push(echo);
        EXPECT_FALSE(Stored(0, kOwnId, 6, row)) << flag;
        EXPECT_TRUE(m_view.calls.empty()) << flag;
    }
    SessionMessage notEcho = Message(0, 11, kOwnId, kOwnId, 6, "{}");
    notEcho.msgFlag = "AA";
    Push(notEcho);
    EXPECT_TRUE(Stored(0, kOwnId, 6, row));
}

TEST_F(SessionRouting, ReadOnArrivalMentionsAndSessionsWithoutNode)
{
    AddNode(1, 300, 50, 10, 10);
    // Selected and showing together make an arriving message count as read at once: the read index
    // goes to 11 and a read mark is issued for the group.
    m_view.selected = {1, 300};
    m_view.showing = true;
    SessionMessage m = Message(1, 50, 42, 300, 11, "{}");
    m.atState = 0;
    m.atMemberIdList = {5, kOwnId};
    Quarn::SESSION_INFO known;
    known.sessionID = 50;
    known.sessionType = 1;
    known.typeID = 300;
    ASSERT_TRUE(m_db.SaveSession(kOwnId, known));
    Push(m);
    EXPECT_EQ(Node(1, 300).userReadIndex, 11);
    // The node's atState runs the other way from the message's. A message has 0 when it carries
    // mentions, whereas the node gets 1 when they name the user and 0 when, as in the next push,
    // they name only others.
    EXPECT_EQ(Node(1, 300).atState, 1);
    EXPECT_TRUE(Has(m_view.calls, "SetAtText:1:300"));
    EXPECT_TRUE(Has(m_manager->requests, "ReadGroup:300:11"));

    // Mentions of others only; the main window hidden: unread.
    m_view.showing = false;
    m_view.calls.clear();
    SessionMessage other = Message(1, 50, 42, 300, 12, "{}");
    other.atState = 0;
    other.atMemberIdList = {5};
    Push(other);
    EXPECT_EQ(Node(1, 300).atState, 0);
    EXPECT_EQ(Node(1, 300).userReadIndex, 11);
    EXPECT_FALSE(Has(m_view.calls, "SetAtText:1:300"));

    // No node: stored, then the record is asked for.
    m_manager->requests.clear();
    Push(Message(0, 19, 43, kOwnId, 2, "{}"));
    Quarn::ChatMessage row;
    EXPECT_TRUE(Stored(0, 43, 2, row));
    EXPECT_TRUE(Has(m_manager->requests, "GetSessionInfo:19:2"));
}

TEST_F(SessionRouting, GroupEventsRefreshFromTheServer)
{
    // Each event's requests are compared as a whole and in order. AddMember that names the user
    // (7) sets the read index to 19, one below the event's own 20, so the group's earlier messages
    // don't count as unread for the new member. An event naming only others leaves it at 0.
    struct Case {
        std::string content;
        int sender;
        Calls requests;
        int readIndex; // of the node afterwards
    } cases[] = {
        {R"({"event":"ModifyGroupName","data":"pushed name"})", 42, {"GroupInfo:300:0", "GetSessionInfo:50:2"}, 0},
        {R"({"event":"ModifyGroupBulletin"})", 42, {"GroupInfo:300:0"}, 0},
        {R"({"event":"DelGroup"})", 42, {"GetSessionInfo:50:2", "UserGroups"}, 0},
        {R"({"event":"UserQuit"})", 42, {"GroupMembers:300:0"}, 0},
        {R"({"event":"UserQuit"})", kOwnId,
         {"RemoveGroupContact:300", "GetSessionInfo:50:2", "UserGroups", "GroupMembers:300:0"}, 0},
        {R"({"event":"UserKickoff"})", 42, {"RemoveGroupContact:300", "GetSessionInfo:50:2", "UserGroups"}, 0},
        {R"({"event":"DelMember"})", 42, {"GetSessionInfo:50:2", "GroupMembers:300:0"}, 0},
        {R"({"event":"DelMember","data":{"members":[{"id":5}]}})", 42, {"GetSessionInfo:50:2", "GroupMembers:300:0"},
         0},
        {R"({"event":"AddMember","data":{"members":[{"id":5},{"id":7}]}})", 42,
         {"GetSessionInfo:50:2", "UserGroups", "GroupMembers:300:0"}, 19},
        {R"({"event":"AddMember","data":{"members":[{"id":5}]}})", 42, {"GroupMembers:300:0"}, 0},
        {R"({"event":"AdminChange","data":{"id":5}})", 42, {}, 0},
        {R"({"event":"CreateGroup"})", 42, {"GetSessionInfo:50:2"}, 0},
        {R"({"event":"Unknown"})", 42, {}, 0},
        {R"(not json)", 42, {}, 0},
    };
    // An administrator change is announced to the group's views, which ask
    // the server themselves.
    struct Managers : sigslot::has_slots<> {
        // Joins operation, group, first id and result code, so the administrator change reads
        // "1:300:5:0". An empty id list shows as "-", since front() needs an element.
        void On(int operation, int gid, const std::vector<int>& ids, const SetGroupManagerResponse& r)
        {
            seen.push_back(std::to_string(operation) + ":" + std::to_string(gid) + ":" +
                           (ids.empty() ? std::string("-") : std::to_string(ids.front())) + ":" +
                           std::to_string(r.retCode));
        }
        Calls seen;
    } managers;
    m_group->SignalSetGroupManager.connect(&managers, &Managers::On);
    Quarn::SESSION_INFO known;
    known.sessionID = 50;
    known.sessionType = 1;
    known.typeID = 300;
    ASSERT_TRUE(m_db.SaveSession(kOwnId, known));
    for (const Case& c : cases) {
        SCOPED_TRACE(c.content + " from " + std::to_string(c.sender));
        // Each round needs a fresh node: index 20 is pushed every time, and a read index left by
        // the case before would show up in the check.
        AddNode(1, 300, 50, 0, 0);
        m_manager->requests.clear();
        Push(Message(1, 50, c.sender, 300, 20, c.content, 6));
        Calls requests = m_manager->requests;
        // Marking an own message read is not an event effect.
        requests.erase(std::remove_if(requests.begin(), requests.end(),
                                      [](const std::string& r) { return r.rfind("Read", 0) == 0; }),
                       requests.end());
        EXPECT_EQ(requests, c.requests);
        // A message the user sent himself counts as read, so its index 20 becomes the read index
        // whatever the event is.
        EXPECT_EQ(Node(1, 300).userReadIndex, c.sender == kOwnId ? 20 : c.readIndex);
    }
    m_group->SignalSetGroupManager.disconnect(&managers);
    EXPECT_EQ(managers.seen, Calls{"1:300:5:0"});
}

TEST_F(SessionRouting, AGroupTheUserIsMadeAMemberOfIsAskedForWithHisGroups)
{
    // Added by another member, or named in a new group: the group he has no
    // node of yet reaches the group lists through his groups, asked again.
    struct Case {
        std::string content;
        Calls requests;
    } cases[] = {
        {R"({"event":"AddMember","data":{"members":[{"id":5},{"id":7}]}})", {"UserGroups", "GetSessionInfo:60:2"}},
        {R"({"event":"CreateGroup","data":{"count":2,"members":[{"id":42},{"id":7}]}})",
         {"UserGroups", "GetSessionInfo:60:2"}},
        {R"({"event":"AddMember","data":{"members":[{"id":5}]}})", {"GetSessionInfo:60:2"}},
        {R"({"event":"DelMember","data":{"members":[{"id":7}]}})", {"GetSessionInfo:60:2"}},
        {R"(not json)", {"GetSessionInfo:60:2"}},
    };
    // Session 60 has no node here, so each push ends with a question for its record. The question
    // for the groups comes before it, and only when the event names 7 as a member added or listed
    // in a new group.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.content);
        m_manager->requests.clear();
        Push(Message(1, 60, 42, 400, 3, c.content, 6));
        EXPECT_EQ(m_manager->requests, c.requests);
    }
    // A one-to-one message naming him as an event is no group of his.
    m_manager->requests.clear();
    // The session type decides, not the content: the same kind of AddMember text in a one-to-one
    // message must not trigger a group refresh.
    Push(Message(0, 61, 42, kOwnId, 3, R"({"event":"AddMember","data":{"members":[{"id":7}]}})", 6));
    EXPECT_FALSE(Has(m_manager->requests, "UserGroups"));
}

TEST_F(SessionRouting, AGroupTheUserIsTakenOutOfLeavesHisGroupsHere)
{
    // The server's group list names only the groups he belongs to (and those
    // dissolved): one he was removed from (named in DelMember, or told so by
    // UserKickoff), or left on another device, is dropped by the event
    // itself, and the group lists hear of it.
    struct Case {
        std::string content;
        int sender;
        Calls requests;
    } cases[] = {
        {R"({"event":"DelMember","data":{"members":[{"id":5},{"id":7}]}})", 42,
         {"RemoveGroupContact:300", "GetSessionInfo:50:2", "GroupMembers:300:0"}},
        {R"({"event":"UserQuit"})", kOwnId,
         {"RemoveGroupContact:300", "GetSessionInfo:50:2", "UserGroups", "GroupMembers:300:0"}},
        {R"({"event":"UserKickoff","data":""})", 42, {"RemoveGroupContact:300", "GetSessionInfo:50:2", "UserGroups"}},
    };
    struct Lists : sigslot::has_slots<> {
        // Writes each announced group with 1 when its state is no longer 0, so "300:1" means the
        // lists were told that the group has gone.
        void On(const GroupInfoSeq& groups)
        {
            for (const GroupInfo& g : groups)
                seen.push_back(std::to_string(g.gid) + ":" + std::to_string(g.state != 0));
        }
        Calls seen;
    } lists;
    m_group->SignalUserGroupList.connect(&lists, &Lists::On);
    Quarn::SESSION_INFO known;
    known.sessionID = 50;
    known.sessionType = 1;
    known.typeID = 300;
    ASSERT_TRUE(m_db.SaveSession(kOwnId, known));
    for (const Case& c : cases) {
        SCOPED_TRACE(c.content);
        GroupInfo group{};
        group.gid = 300;
        group.gname = "g";
        group.session_id = 50;
        // Saved again in every round with state 0, since the event of the previous case has taken
        // the group out of the normal state. The check below makes sure that the round starts from
        // a normal group.
        ASSERT_TRUE(m_group->SaveGroup(group));
        ASSERT_TRUE(m_group->IsGroupStateNormal(300));
        lists.seen.clear();
        AddNode(1, 300, 50, 0, 0);
        m_manager->requests.clear();
        Push(Message(1, 50, c.sender, 300, 20, c.content, 6));
        Calls requests = m_manager->requests;
        requests.erase(std::remove_if(requests.begin(), requests.end(),
                                      [](const std::string& r) { return r.rfind("Read", 0) == 0; }),
                       requests.end());
        EXPECT_EQ(requests, c.requests);
        // This holds without an answer from the server, as the manager's requests are only
        // recorded here; the event alone changed the stored state.
        EXPECT_FALSE(m_group->IsGroupStateNormal(300));
        EXPECT_EQ(lists.seen, Calls{"300:1"});
    }
    m_group->SignalUserGroupList.disconnect(&lists);
}

TEST_F(SessionRouting, APushedMessageThatCannotBeReadIsStoredCountedAndShownAsSuch)
{
    Quarn::SESSION_INFO known;
    known.sessionID = 50;
    known.sessionType = 1;
    known.typeID = 300;
    ASSERT_TRUE(m_db.SaveSession(kOwnId, known));
    AddNode(1, 300, 50, 0, 0);
    int index = 0;
    for (const auto& hostile : zelktest::HostileJsonTexts()) {
        // Each bad text is tried as an ordinary text (4) and as an event (6), because an event's
        // content is also read to act on it.
        for (const int contentType : {4, 6}) {
            SCOPED_TRACE(std::string(hostile.what) + " as type " + std::to_string(contentType));
            m_view.calls.clear();
            m_view.windowCalls.clear();
            m_view.atText.clear();
            // The index rises with every push, so each message is the newest one, with an id of
            // its own (1000 + index) to look for in the window calls.
            SessionMessage m = Message(1, 50, 42, 300, ++index, hostile.text, contentType);
            m.atState = 0;
            // The mention of the user makes the manager hand a mention text to the view, which is
            // where the placeholder has to appear.
            m.atMemberIdList = {kOwnId};
            EXPECT_NO_THROW(Push(m));
            Quarn::ChatMessage row;
            ASSERT_TRUE(Stored(1, 300, index, row));
            EXPECT_EQ(std::string(row.content.begin(), row.content.end()), hostile.text);
            EXPECT_EQ(Node(1, 300).maxMessageIndex, index);
            EXPECT_TRUE(Has(m_view.windowCalls, "InsertMsg:" + std::to_string(1000 + index)));
            EXPECT_EQ(m_view.atText, kUnreadableMsgText);
        }
    }
    // What follows is handled as usual.
    m_view.windowCalls.clear();
    Push(Message(1, 50, 42, 300, ++index, R"({"content":[{"type":0,"text":"ok"}]})"));
    Quarn::ChatMessage row;
    EXPECT_TRUE(Stored(1, 300, index, row));
    EXPECT_TRUE(Has(m_view.windowCalls, "InsertMsg:" + std::to_string(1000 + index)));
}

TEST_F(SessionRouting, ARecallIsAppliedOnlyForItsSenderOrAGroupAdministrator)
{
    Quarn::SESSION_INFO known;
    known.sessionID = 50;
    known.sessionType = 1;
    known.typeID = 300;
    ASSERT_TRUE(m_db.SaveSession(kOwnId, known));
    // Role 2 is an administrator and role 1 a plain member. The sender's role is taken from this
    // stored list, so the byAdmin in a recall isn't enough by itself.
    GroupMember manager{};
    manager.member_id = 55;
    manager.role = 2;
    GroupMember member{};
    member.member_id = 56;
    member.role = 1;
    ASSERT_TRUE(m_group->SaveGroupMembers(300, GroupMemberSeq{manager, member}));
    AddNode(1, 300, 50, 5, 5);
    AddNode(0, 42, 9, 5, 5);

    // A recall marks the message in two ways: 'C' when its sender is the author, 'D' when byAdmin
    // is 1 and the sender's stored role allows it. User 55 with byAdmin 0 is neither, so nothing
    // changes.
    struct Case {
        int type, key, sessionID, sender, byAdmin;
        char mark; // first letter of the stored flag afterwards; 0: unchanged
    } cases[] = {
        {0, 42, 9, 43, 0, 0},    // a third user
        {0, 42, 9, 42, 0, 'C'},  // the sender
        {1, 300, 50, 56, 1, 0},  // "by an administrator" from a plain member
        {1, 300, 50, 55, 0, 0},  // an administrator that does not say so
        {1, 300, 50, 55, 1, 'D'},
    };
    // Each case pushes twice, the message and then its recall: the first case uses 101 and 102,
    // the second 103 and 104. target keeps the message's index, while index moves on to the
    // recall's.
    int index = 100;
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.type) + " from " + std::to_string(c.sender));
        // The recalled message, sent by 42.
        Push(Message(c.type, c.sessionID, 42, c.type == 0 ? kOwnId : 300, ++index, "{}"));
        const int target = index;
        m_view.windowCalls.clear();
        const std::string recall = "{\"event\":\"CancelMessage\",\"msgID\":" + std::to_string(1000 + target) +
                                   ",\"msgIdex\":" + std::to_string(target) +
                                   ",\"byAdmin\":" + std::to_string(c.byAdmin) + "}";
        Push(Message(c.type, c.sessionID, c.sender, c.type == 0 ? kOwnId : 300, ++index, recall, 6));
        Quarn::ChatMessage row;
        ASSERT_TRUE(m_chat->GetMessageByServerIdx({c.type, c.key}, target, row));
        if (c.mark) {
            ASSERT_FALSE(row.msgFlag.empty());
            EXPECT_EQ(row.msgFlag[0], c.mark);
            EXPECT_TRUE(Has(m_view.windowCalls, "SetCancelMessageStatus:" + std::to_string(1000 + target)));
        } else {
            EXPECT_TRUE(row.msgFlag.empty());
            EXPECT_FALSE(Has(m_view.windowCalls, "SetCancelMessageStatus:" + std::to_string(1000 + target)));
        }
        if (!c.mark && c.type != 0) {
            // Nothing of the refused recall is stored or shown. (A third user's
            // one-to-one message lands in his own session with the user.)
            EXPECT_TRUE(m_view.windowCalls.empty());
            // index is the recall's own place here, so a refused recall must not have become a row
            // of the group.
            EXPECT_FALSE(m_chat->GetMessageByServerIdx({c.type, c.key}, index, row));
        }
    }
}

TEST_F(SessionRouting, ARecallNeverAddsUnreadMessages)
{
    AddNode(0, 42, 9, 5, 5);
    Push(Message(0, 9, 42, kOwnId, 6, "{}"));
    ASSERT_EQ(Node(0, 42).maxMessageIndex - Node(0, 42).userReadIndex, 1);
    const std::string recall = R"({"event":"CancelMessage","msgID":1006,"msgIdex":6,"byAdmin":0})";
    // The server's event, the sender client's repeat of it, then a late
    // repeat below the newest index: the count stays where it was.
    const struct {
        int index, newest;
    } pushes[] = {{7, 7}, {8, 8}, {4, 8}};
    // Each new recall moves the read index along with the newest: newest 7 with read 6, then 8
    // with 7. The late one at 4 is below the newest and moves neither.
    for (const auto& p : pushes) {
        SCOPED_TRACE(p.index);
        Push(Message(0, 9, 42, kOwnId, p.index, recall, 6));
        EXPECT_EQ(Node(0, 42).maxMessageIndex, p.newest);
        EXPECT_EQ(Node(0, 42).maxMessageIndex - Node(0, 42).userReadIndex, 1);
    }
    // The next message counts again.
    Push(Message(0, 9, 42, kOwnId, 9, "{}"));
    // Newest 9 and read 7: the count of one from before stays, and the new message adds to it.
    EXPECT_EQ(Node(0, 42).maxMessageIndex - Node(0, 42).userReadIndex, 2);

    // With nothing unread, a recall leaves nothing unread.
    AddNode(0, 43, 10, 5, 5);
    Push(Message(0, 10, 43, kOwnId, 5, "{}"));
    // Set by hand so the node starts with nothing unread, whatever the push before did to it. The
    // recall at 6 then has to take both indexes to 6.
    Node(0, 43).userReadIndex = 5;
    Push(Message(0, 10, 43, kOwnId, 6, R"({"event":"CancelMessage","msgID":1005,"msgIdex":5,"byAdmin":0})", 6));
    EXPECT_EQ(Node(0, 43).maxMessageIndex, 6);
    EXPECT_EQ(Node(0, 43).userReadIndex, 6);
}

// ---- the chat window's send button ----------------------------------------------------------

TEST_F(SessionRouting, TheSendButtonsMessageShowsSentOnlyAfterTheAnswerAndFailedWhenNotIssued)
{
    AddNode(0, 42, 9, 0, 0);
    // Unlike in Send(), this window stays for the whole test, so its failed marks and statuses can
    // be looked at after each click.
    WindowSender button(*this, 0, 42);
    button.input->ReplaceSel(L"hi");
    button.Button().OnBnClickedSend();
    ASSERT_TRUE(m_service->WaitArrived(1));
    const SessionMessage sent = m_service->Last<SendUserMessageRequest>("sendUserMessage").msg;
    EXPECT_EQ(sent.contentType, 4);
    EXPECT_NE(std::string(sent.content.begin(), sent.content.end()).find("\"text\":\"hi\""), std::string::npos);
    Quarn::ChatMessage row;
    ASSERT_TRUE(Stored(0, 42, 0.001, row));
    // The id is made on the way out, so it is read from the stored row and then used to follow the
    // message through the window and the answer.
    const std::string id = row.msg_gid;
    ASSERT_EQ(button.shownTexts.size(), 1u);
    EXPECT_EQ(button.shownTexts[0].szMsgId, id);
    EXPECT_EQ(button.sender.OwnSends().at(id), true);
    EXPECT_FALSE(button.sender.IsFailed(id));
    EXPECT_EQ(m_manager->PendingSendCount(), 1u);
    m_manager->OnSignalReqSendUserMessage(ReqUI(0, 42, 0.001, id), UserAnswer(0, 501, 9, 1));
    EXPECT_TRUE(Has(m_view.windowCalls, "SetSendMsgStatus:" + id));
    EXPECT_EQ(m_manager->PendingSendCount(), 0u);

    // The store is closed: the request never leaves and the message shows failed.
    m_chat->CloseDB();
    button.input->ReplaceSel(L"again");
    // With the store closed the save fails, so the sender marks the message failed itself, with
    // status 2, and waits for no answer.
    button.Button().OnBnClickedSend();
    ASSERT_EQ(button.shownTexts.size(), 2u);
    const std::string failed = button.shownTexts[1].szMsgId;
    EXPECT_EQ(button.noted.back(), failed);
    EXPECT_TRUE(button.sender.IsFailed(failed));
    EXPECT_EQ(button.statuses.back(), std::make_pair(failed, 2));
    EXPECT_EQ(m_service->requests.count("sendUserMessage"), 1u);
}

} // namespace
