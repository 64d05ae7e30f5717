// The chat window's first history page over the real session manager, a
// real message store and real Ice: the user's sends go to a chat service
// served in this process (which holds them, so the test hands the manager
// the answers it wants), files and pictures go up through a recording
// transfer layer, and the history page that replaces the chat page comes
// from the store as the manager reads it.
#include "MsgSessionFrameFixture.h"
#include "RecordingTransfers.h"

#include "ChatServiceHost.h"
#include "RoutingViewFake.h"
#include "SessionOpsFake.h"

#include "main/session_label/SessionManager.h"
#include "ZelkRosterDB.h"
#include "ZelkUIChatMsg.h"
#include "ZelkUIGroup.h"
#include "ZelkUIRoster.h"

#include "EventWait.h"

#include <QDir>

#include <chrono>
#include <functional>

using namespace DuiLib;
using namespace Zelk;
using namespace chatframe_fixture;
using ZelkTest::ChatServiceFake;
using ZelkTest::ChatServiceFakePtr;

namespace {

constexpr int kPeer = 42;
constexpr int kSessionId = 77;
// A refusal code of the server; any one other than 0 fails the send.
constexpr int kRetRefused = 612;

// The manager's requests to features built elsewhere go nowhere.
class HistoryManager : public CSessionManager {
public:
    HistoryManager() : CSessionManager(nullptr) {}

protected:
    void GetSessionInfoC2S(int, int) override {}
    void IssueReadMark(const ReadUserMessageReqUI&, bool) override {}
    void SendPendingReadReports(int, int) override {}
    void MapMsgId(int, int, const std::string&, int) override {}
};

// The recent list and the session layout, with the test's chat window as
// the window of every session.
class WindowRoutingView : public ZelkTest::Routing::FakeView {
public:
    WindowRoutingView(ZelkTest::Routing::ViewState* state, std::unique_ptr<CMsgSessionFrame>* frame)
        : FakeView(state), m_frame(frame)
    {
    }
    IChatWindow* FindSessionFrame(int, int) override { return m_frame->get(); }

private:
    std::unique_ptr<CMsgSessionFrame>* m_frame;
};

class WindowOpsView : public ZelkTest::Routing::FakeOpsView {
public:
    WindowOpsView(ZelkTest::Routing::OpsState* state, std::unique_ptr<CMsgSessionFrame>* frame)
        : FakeOpsView(state), m_frame(frame)
    {
    }
    IChatHistoryWindow* FindHistoryWindow(int, int) override { return m_frame->get(); }

private:
    std::unique_ptr<CMsgSessionFrame>* m_frame;
};

class MsgSessionFrameHistoryTest : public MsgSessionFrameTest {
protected:
    MsgSessionFrameHistoryTest()
    {
        m_service->SetMode("sendUserMessage", ChatServiceFake::Hold);
        m_context->SetLoginTicket(ByteSeq{1, 2, 3});

        EXPECT_EQ(store.OpenDB((dir.path().toStdString() + "/immsg.db").c_str()), 1);
        EXPECT_TRUE(m_roster.OpenDB((dir.path().toStdString() + "/roster.db").c_str()));
        ZelkChatMsgHelper::SetInstanceForTesting(new ZelkChatMsgHelper(&store));
        ZelkRoster::SetInstanceForTesting(new ZelkRoster(&m_roster, nullptr));
        ZelkGroup::SetInstanceForTesting(new ZelkGroup(&m_roster, nullptr));
        stores.immsg = &store;
        transfers = fake;
        QDir(dir.path()).mkdir("out");

        m_ops.view = &m_view;
        SessionManagerParts parts;
        ZelkTest::Routing::ViewState* view = &m_view;
        ZelkTest::Routing::OpsState* ops = &m_ops;
        std::unique_ptr<CMsgSessionFrame>* window = &frame;
        parts.makeRoutingView = [view, window](CPaintManagerUI*) {
            return std::make_unique<WindowRoutingView>(view, window);
        };
        parts.makeOpsView = [ops, window](CPaintManagerUI*) { return std::make_unique<WindowOpsView>(ops, window); };
        CSessionManager::InstallParts(parts);
        m_manager = std::make_unique<HistoryManager>();
        m_manager->Init();
        m_manager->SetImmsgDBForTesting(&store);
        sendsReachTheHelper = true;
    }

    ~MsgSessionFrameHistoryTest() override
    {
        frame.reset();
        Pump();
        m_manager->Stop();
        m_manager.reset();
        CSessionManager::InstallParts(SessionManagerParts());
        m_host.Stop();
        ZelkChatMsgHelper::SetInstanceForTesting(nullptr);
        ZelkRoster::SetInstanceForTesting(nullptr);
        ZelkGroup::SetInstanceForTesting(nullptr);
    }

    // The session's history: the peer's messages 1..last, and its node.
    void StoreHistory(int last)
    {
        for (int index = 1; index <= last; ++index) {
            const _tagUserMsg text = Text(index, kPeer, "older " + std::to_string(index));
            Quarn::ChatMessage row;
            row.msgID = 1000 + index;
            row.msgIndex = index;
            row.msg_idx = index;
            row.msg_gid = "h" + std::to_string(index);
            row.sender = kPeer;
            row.receiver = kOwnId;
            row.sessionType = 0;
            row.sessionID = kSessionId;
            row.sendTime = text.llSendTime;
            row.contentType = text.nMsgType;
            row.content.assign(text.szContent.begin(), text.szContent.end());
            row.msg_status = 1;
            ASSERT_TRUE(ZelkChatMsgHelper::GetInstance()->SaveMessage(Key(), row));
        }
        Quarn::SESSION_INFO node;
        node.sessionType = 0;
        node.typeID = kPeer;
        node.sessionID = kSessionId;
        node.maxMessageIndex = last;
        node.userReadIndex = last;
        m_view.nodes[{0, kPeer}] = node;
    }

    static ChatMsgKey Key()
    {
        ChatMsgKey key;
        key.msgType = 0;
        key.typeId = kPeer;
        return key;
    }

    // Types the text and presses send; the id of the message stored for it.
    std::string SendText(const std::wstring& text)
    {
        const double index = ZelkChatMsgHelper::GetInstance()->GetNewMsgIdx(Key());
        frame->Input()->SetText(text);
        frame->OnBnClickedSend();
        EXPECT_TRUE(m_service->WaitArrived(++m_arrived));
        Quarn::ChatMessage row;
        EXPECT_TRUE(ZelkChatMsgHelper::GetInstance()->GetMessageByIdx(Key(), index, row));
        return row.msg_gid;
    }

    // What the send button does with a picture in the input: the message is
    // stored and waits for its upload.
    std::string SendPicture()
    {
        const QString picture = dir.path() + "/out/p.png";
        WriteFile(picture, 20);
        SendUserMessageReqUI key;
        key.msgKey = Key();
        key.msgIndex = frame->GetNewMsgIdx();
        key.strMsgID = "picture-1";
        SendTxtPicParam param;
        param.rObjectList[0] = "k1";
        param.rImageList["k1"] = picture.toStdWString();
        EXPECT_TRUE(frame->Sender().SendWithPictures(key, param,
                                                     R"({"content":[{"type":2,"filename":"file:///p.png"}]})"));
        return key.strMsgID;
    }

    // A file whose upload ends at once: its message goes out from the window.
    std::string SendUploadedFile()
    {
        const QString path = dir.path() + "/out/report.pdf";
        WriteFile(path, 30);
        frame->SendFiles({path.toStdWString()});
        EXPECT_FALSE(fake->uploads.empty());
        const std::string id = fake->uploads.back().transferKey;
        frame->OnPostTransfer(static_cast<int32_t>(fake->uploads.size()), "", id, kTransferFile, kTransferUpload, 30,
                              30, "group1/M00/report", 0, "");
        EXPECT_TRUE(frame->SendingFiles().empty());
        return id;
    }

    void Answer(const std::string& id, int retCode, int serverIndex)
    {
        double index = 0;
        ASSERT_TRUE(frame->Records().GetMsgIdxById(id, index)) << id;
        SendUserMessageReqUI reqUI;
        reqUI.msgKey = Key();
        reqUI.msgIndex = index;
        reqUI.strMsgID = id;
        SendUserMessageResponse response = SendUserMessageResponse();
        response.retCode = retCode;
        response.msgID = retCode == 0 ? 5000 + serverIndex : 0;
        response.msgIdx = retCode == 0 ? serverIndex : 0;
        response.sessionID = kSessionId;
        response.sendTime = 1765600100;
        m_manager->OnSignalReqSendUserMessage(reqUI, response);
        Pump();
    }

    // The ids of the records put into the page, in order.
    std::vector<std::string> ShownIds() const
    {
        std::vector<std::string> ids;
        for (const PageLog::Call& call : page.calls) {
            if (call.script != "InsertMsgs")
                continue;
            Json::Value records;
            EXPECT_TRUE(Json::Reader().parse(call.text, records)) << call.text;
            for (const Json::Value& record : records)
                ids.push_back(record["msginfo"]["msgid"].asString());
        }
        return ids;
    }

    // The send state the page shows for a message: its record's, then the
    // last one set.
    int ShownState(const std::string& id) const
    {
        int state = -1;
        for (const PageLog::Call& call : page.calls) {
            if (call.script == "InsertMsgs") {
                Json::Value records;
                Json::Reader().parse(call.text, records);
                for (const Json::Value& record : records)
                    if (record["msginfo"]["msgid"].asString() == id)
                        state = record["msginfo"]["status"].asInt();
            } else if (call.script == "setMsgSatus" && call.text.rfind(id + ":", 0) == 0) {
                state = std::stoi(call.text.substr(id.size() + 1));
            }
        }
        return state;
    }

    // One own message of each kind, sent while the chat page still loads
    // after the window asked for its first history page.
    struct OwnSends {
        std::string confirmed, failed, onItsWay, picture, file;
    };
    OwnSends SendOneOfEachKind()
    {
        OwnSends sends;
        sends.confirmed = SendText(L"first");
        Answer(sends.confirmed, 0, 4);
        sends.failed = SendText(L"second");
        Answer(sends.failed, kRetRefused, 0);
        EXPECT_TRUE(frame->Sender().IsFailed(sends.failed));
        sends.onItsWay = SendText(L"third");
        sends.picture = SendPicture();
        sends.file = SendUploadedFile();
        EXPECT_EQ(std::count_if(userSends.begin(), userSends.end(),
                                [](const auto& sent) { return sent.second.msg.contentType == 3; }),
                  1)
            << "the file's message went out from the window";
        return sends;
    }

    // The page finishes loading: the window asks the manager for its first
    // page.
    void LoadPage()
    {
        page.loaded = true;
        win::SendMessage(frame->GetHWND(), UM_CEF_LOAD_END, 0, 0);
        page.calls.clear();
        m_time.Advance(CMsgSessionFrame::kHistoryLoadedMs);
        Pump();
    }

    // The page replaced by the history shows every own message once, in
    // order after the older ones, each in the state its send has: a failed
    // one keeps its mark (and its resend), one on its way stays so.
    void ExpectEachInItsState(const OwnSends& sends)
    {
        EXPECT_EQ(ShownIds(), (std::vector<std::string>{"h1", "h2", "h3", sends.confirmed, sends.failed,
                                                        sends.onItsWay, sends.picture, sends.file}));
        struct Case {
            const char* kind;
            std::string id;
            int state; // 0 sent, 1 on its way, 2 failed
        };
        const Case cases[] = {
            {"text sent and confirmed", sends.confirmed, 0},
            {"text refused by the server", sends.failed, 2},
            {"text still on its way", sends.onItsWay, 1},
            {"picture waiting for its upload", sends.picture, 1},
            {"file whose message is on its way", sends.file, 1},
        };
        for (const Case& c : cases)
            EXPECT_EQ(ShownState(c.id), c.state) << c.kind;
        EXPECT_TRUE(frame->Sender().IsFailed(sends.failed));
        for (const std::string& id : {sends.onItsWay, sends.picture, sends.file})
            EXPECT_FALSE(frame->Sender().IsFailed(id)) << id;
    }

    QTemporaryDir dir;
    Quarn::CZelkImmsgDB store;
    std::shared_ptr<RecordingTransfers> fake = std::make_shared<RecordingTransfers>();
    ZelkTest::ChatServiceHost m_host;
    ChatServiceFakePtr m_service = m_host.service;
    int m_arrived = 0;
    Quarn::ZelkRosterDB m_roster;
    ZelkTest::Routing::ViewState m_view;
    ZelkTest::Routing::OpsState m_ops;
    std::unique_ptr<HistoryManager> m_manager;
    win::testing::VirtualTime m_time;
};

} // namespace

// The window asks for its first history page up to the session's last
// message when it opens; while its page still loads the user sends (typing
// fast, a picture, a file). The history page that then replaces the page
// shows every one of them once, in order, each in the state its send has,
// and the answers that come later still reach them.
TEST_F(MsgSessionFrameHistoryTest, OwnMessagesSentBeforeTheFirstHistoryPageStayOnTheReplacedPage)
{
    StoreHistory(3);
    Open(0, kPeer, false, nullptr, false);
    frame->RequstSessionMsg(kSessionId, 3, 3);
    const OwnSends sends = SendOneOfEachKind();
    LoadPage();
    ExpectEachInItsState(sends);

    // The answers that come now find the messages by their ids.
    page.calls.clear();
    Answer(sends.onItsWay, 0, 5);
    Answer(sends.file, kRetRefused, 0);
    EXPECT_EQ(ShownState(sends.onItsWay), 0);
    EXPECT_EQ(ShownState(sends.file), 2);
    EXPECT_TRUE(frame->Sender().IsFailed(sends.file));

    // The failed text is sent again as it was sent.
    win::SendMessage(frame->GetHWND(), UM_WEBKIT_NOTIFY, static_cast<WPARAM>(kPageCmdAgainSend),
                     reinterpret_cast<LPARAM>(sends.failed.c_str()));
    Pump();
    ASSERT_EQ(receiver.resent.size(), 1u);
    EXPECT_EQ(receiver.resent[0], sends.failed);
    EXPECT_EQ(ShownState(sends.failed), 1);
}

// The same, when the store's page is too short and the server's answer is
// a refusal: the page shown from the store instead holds the own messages
// as the stored page does, and the window no longer waits for a page.
TEST_F(MsgSessionFrameHistoryTest, OwnMessagesStayOnThePageShownWhenTheServerGivesNone)
{
    m_service->SetMode("getSessionMessage", ChatServiceFake::Answer, kRetRefused);
    StoreHistory(3);
    Open(0, kPeer, false, nullptr, false);
    frame->RequstSessionMsg(kSessionId, 3, 20);
    const OwnSends sends = SendOneOfEachKind();
    LoadPage();
    ASSERT_TRUE(m_service->WaitArrived(++m_arrived));
    EXPECT_EQ(m_service->Last<GetSessionMessageRequest>("getSessionMessage").msgIdx, 4);
    ASSERT_TRUE(zelktest::WaitUntil([this] { return !ShownIds().empty(); }, 10000))
        << "no page after the server's refusal";

    ExpectEachInItsState(sends);
    EXPECT_FALSE(frame->IsWaitingForHistory());
    double fileIndex = 0;
    ASSERT_TRUE(frame->Records().GetMsgIdxById(sends.file, fileIndex));
    EXPECT_NEAR(frame->GetLastMsgIdx(), fileIndex, 1e-6); // the store keeps its own rounding

    // The answer to the text on its way finds it on this page too.
    page.calls.clear();
    Answer(sends.onItsWay, 0, 5);
    EXPECT_EQ(ShownState(sends.onItsWay), 0);
}
