// Recall and a manager's delete in the chat window: the server's answers to
// the window's own requests, and recall events that arrive from elsewhere,
// over a real message store and a recording page.
#include "MsgSessionFrameFixture.h"
#include "main/WinMessageBox.h"
#include "ZelkUIChatMsg.h"

namespace {

using namespace chatframe_fixture;

// kPeer is the key of a type 0 session and kGroup of a type 1 session. In the group cases kPeer is
// also the member who sent the message.
constexpr int kPeer = 42;
constexpr int kGroup = 300;

// Transfers that start and then never report.
class QuietTransfers : public IChatTransfers {
public:
    UploadCheck CheckUpload(const TransferInfo&) override { return {}; }
    // The counter is raised before it is returned, so the first task id is 1 and 0 is never handed
    // out. Upload, Download and Resume share it, so no two calls get the same id.
    int32_t Upload(const TransferInfo&) override { return ++m_next; }
    int32_t Download(const TransferInfo&, bool) override { return ++m_next; }
    int32_t Resume(int32_t) override { return ++m_next; }
    bool Pause(int32_t) override { return true; }
    bool Cancel(int32_t, bool) override { return true; }
    // A download counts as running for as long as the test lasts, because nothing here ever ends a
    // task.
    bool HasTask(int32_t) override { return true; }

private:
    int32_t m_next = 0;
};

class MsgSessionFrameRecallTest : public MsgSessionFrameTest {
protected:
    // The helper singleton and the window's stores refer to the same database object, so a flag
    // changed through the window can be read back through the helper. Received files go to the
    // temporary directory.
    MsgSessionFrameRecallTest()
    {
        EXPECT_EQ(store.OpenDB((dir.path().toStdString() + "/immsg.db").c_str()), 1);
        EXPECT_TRUE(config.OpenDB((dir.path().toStdString() + "/config.db").c_str()));
        ZelkChatMsgHelper::SetInstanceForTesting(new ZelkChatMsgHelper(&store));
        stores.immsg = &store;
        stores.config = &config;
        transfers = std::make_shared<QuietTransfers>();
        config.SetReceiveFilePath((dir.path() + "/").toStdString().c_str());
    }
    ~MsgSessionFrameRecallTest() override
    {
        // The window goes first, while the helper and the stores still exist, and the pump handles
        // what its closing left queued. The hook is cleared because it may hold references to
        // locals of the finished test. The helper is dropped before the store it points to is
        // destroyed as a member.
        frame.reset();
        Pump();
        SetMessageBoxShownHook(nullptr);
        ZelkChatMsgHelper::SetInstanceForTesting(nullptr);
    }

    // A confirmed message of the open window's session at server index
    // serverIndex (local index the same).
    Quarn::ChatMessage Store(int serverIndex, int sender, const std::string& flag, int contentType = 4)
    {
        // Needs an open window, since the receiver and session type are read from the frame.
        Quarn::ChatMessage row;
        // The ids follow from the index: 5 gives msgID 9005 and msg_gid "9005", which the expected
        // page calls and events repeat.
        row.msgID = 9000 + serverIndex;
        row.sender = sender;
        row.senderText = sender == kOwnId ? "张三" : "李四";
        row.receiver = frame->SessionKey();
        row.sessionType = frame->SessionType();
        row.sessionID = 77;
        row.msgIndex = serverIndex;
        row.sendTime = 1765600000 + serverIndex;
        row.contentType = contentType;
        // Type 3 gets a file's JSON; any other type gets a plain text.
        const std::string content = contentType == 3 ? "{\"filename\":\"a.txt\",\"size\":\"5\",\"uri\":\"g/a\"}"
                                                     : "{\"text\":\"hello\"}";
        row.content.assign(content.begin(), content.end());
        row.msgFlag = flag;
        row.msg_idx = serverIndex;
        row.msg_gid = std::to_string(row.msgID);
        EXPECT_TRUE(ZelkChatMsgHelper::GetInstance()->SaveMessage(Key(), row));
        return row;
    }
    // Static, so a key can still be built after the window is gone, when Key() would dereference a
    // null frame.
    static ChatMsgKey KeyOf(int type, int key)
    {
        ChatMsgKey chatKey;
        chatKey.msgType = type;
        chatKey.typeId = key;
        return chatKey;
    }
    ChatMsgKey Key() const { return KeyOf(frame->SessionType(), frame->SessionKey()); }
    // Reads the row again from the store, so a change made only to a copy in memory would not
    // pass.
    std::string StoredFlag(int serverIndex)
    {
        Quarn::ChatMessage row;
        EXPECT_TRUE(ZelkChatMsgHelper::GetInstance()->GetMessageByIdx(Key(), serverIndex, row));
        return row.msgFlag;
    }
    std::vector<std::string> Texts(const std::string& script) const
    {
        std::vector<std::string> texts;
        for (const PageLog::Call& call : page.calls)
            if (call.script == script)
                texts.push_back(call.text);
        return texts;
    }
    // Carries the local index and string id as well as the server's id and index, all from the
    // same stored row, so the answer can be matched to it.
    CancelMessageReqUI Request(const Quarn::ChatMessage& row) const
    {
        CancelMessageReqUI reqUI;
        reqUI.msgKey = Key();
        reqUI.msgIndex = row.msg_idx;
        reqUI.strMsgID = row.msg_gid;
        reqUI.sessionID = row.sessionID;
        reqUI.msgID = row.msgID;
        reqUI.msgIdx = row.msgIndex;
        return reqUI;
    }

    // Declared before the databases and so destroyed after them: their files are no longer in use
    // when the directory is removed.
    QTemporaryDir dir;
    Quarn::CZelkImmsgDB store;
    Quarn::CZelkConfigDB config;
};

} // namespace

TEST_F(MsgSessionFrameRecallTest, AnswersMarkTheStoredMessageAndOnlyAnOwnRecallSendsTheEvent)
{
    struct Case {
        const char* name;
        int sessionType, key;
        bool byAdmin;
        int retCode;
        int sender;
        const char* flagBefore;
        // Only the first character changes: "A1" becomes "C1" on a recall and "A" becomes "E" on a
        // manager's delete, while an empty flag becomes "C". A refusal leaves the flag as it was.
        const char* flagAfter;
        const char* notice; // null: the page is not touched
        bool eventSent;
    } cases[] = {
        {"own recall keeps the receipt flag", 0, kPeer, false, 0, kOwnId, "A1", "C1", "你撤回了一条消息", true},
        {"an empty marker becomes C", 1, kGroup, false, 0, kOwnId, "", "C", "你撤回了一条消息", true},
        {"the server refuses the recall", 0, kPeer, false, 3105, kOwnId, "A1", "A1", nullptr, false},
        {"a manager deletes a member's message", 1, kGroup, true, 0, kPeer, "A", "E", "管理员删除了李四的消息",
         false},
        {"the server refuses the delete", 1, kGroup, true, 302, kPeer, "", "", nullptr, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Open(c.sessionType, c.key);
        // Opening the window may already have written to the page, so the logs are emptied before
        // the action under test.
        page.calls.clear();
        receiver.sent.clear();
        const Quarn::ChatMessage row = Store(5, c.sender, c.flagBefore);
        if (c.byAdmin) {
            CancelMessageByAdminResponse response;
            response.retCode = c.retCode;
            frame->OnReqCancelMessageByAdmin(Request(row), response);
        } else {
            CancelMessageResponse response;
            response.retCode = c.retCode;
            frame->OnReqCancelMessage(Request(row), response);
        }
        EXPECT_EQ(StoredFlag(5), c.flagAfter);
        if (c.notice)
            EXPECT_EQ(Texts("RemoveMsgById"), std::vector<std::string>{row.msg_gid + "|" + c.notice});
        else
            EXPECT_TRUE(Texts("RemoveMsgById").empty());
        // Any code other than 0 gives the same tip, for a recall (3105) as for a manager's delete
        // (302).
        EXPECT_EQ(frame->GetBubbleTipText(), c.retCode != 0 ? L"消息撤回失败" : L"");
        if (c.eventSent)
            EXPECT_EQ(receiver.sent, std::vector<std::string>{std::to_string(c.sessionType) + ":" +
                                                               std::to_string(c.key) +
                                                               ":6:{\"byAdmin\":0,\"event\":\"CancelMessage\","
                                                               "\"msgID\":9005,\"msgIdex\":5}"});
        else
            EXPECT_TRUE(receiver.sent.empty());
        // Every case stores at index 5 and several share a session, so the row must be deleted
        // before the next case. The key comes from the case because the frame is already closed.
        frame.reset();
        Pump();
        ASSERT_TRUE(ZelkChatMsgHelper::GetInstance()->DeleteMessage(KeyOf(c.sessionType, c.key), 5));
    }
}

TEST_F(MsgSessionFrameRecallTest, RecallEventsFromElsewhereReplaceTheMessageWithTheRightNotice)
{
    struct Case {
        const char* name;
        int sender;
        int byAdmin;
        const char* notice;
    } cases[] = {
        {"own message recalled on another device", kOwnId, 0, "你撤回了一条消息"},
        {"own message deleted by a manager", kOwnId, 1, "管理员删除了你的一条消息"},
        {"someone else recalls", kPeer, 0, "李四撤回了一条消息"},
        {"someone else's message deleted by a manager", kPeer, 1, "管理员删除了李四的一条消息"},
    };
    // One window serves all the cases; the rising index gives each message its own id, 9001 to
    // 9004, so no row has to be deleted in between.
    Open(1, kGroup);
    int index = 1;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        page.calls.clear();
        const Quarn::ChatMessage row = Store(index, c.sender, "");
        // The name passed in is "ignored", yet the notices expect 李四: the name has to come from
        // the stored row's sender text.
        frame->SetCancelMessageStatus(row.msgID, index, c.byAdmin, "ignored", c.sender);
        EXPECT_EQ(Texts("RemoveMsgById"), std::vector<std::string>{row.msg_gid + "|" + c.notice});
        ++index;
    }
    // A message the store does not hold changes nothing.
    page.calls.clear();
    // Only indexes 1 to 4 were stored, so 99 finds no row.
    frame->SetCancelMessageStatus(1, 99, 0, "李四", kPeer);
    EXPECT_TRUE(Texts("RemoveMsgById").empty());
}

TEST_F(MsgSessionFrameRecallTest, ARecalledFileBeingDownloadedIsCancelledAndTheUserTold)
{
    Open(0, kPeer);
    frame->SetSessionName(L"李四");
    // Type 3 makes the stored row a file, with the same name, size and uri as the offer built
    // below.
    const Quarn::ChatMessage row = Store(3, kPeer, "", 3);
    _tagUserMsg offered;
    offered.szMsgId = row.msg_gid;
    offered.nSenderId = kPeer;
    Json::Value root;
    root["filename"] = "a.txt";
    root["size"] = "5";
    root["uri"] = "g/a";
    frame->BuildFileMsgContent(offered, root);
    // The download starts under the stored row's id and, with QuietTransfers, never finishes, so
    // it is still running when the recall arrives.
    frame->OnBnClickedDownloadFile(QString::fromStdString(row.msg_gid).toStdWString(), true);
    std::vector<std::wstring> told;
    // The hook notes the text before it closes the box, so the test needs no user to dismiss it.
    SetMessageBoxShownHook([&](CWinMessageBox& box) {
        told.push_back(box.GetMessageText());
        box.Close(1);
    });
    page.calls.clear();
    frame->SetCancelMessageStatus(row.msgID, 3, 0, "李四", kPeer);
    EXPECT_EQ(told, std::vector<std::wstring>{L"会话\"李四\"已撤回正在下载的文件，文件下载失败！"});
    EXPECT_EQ(Texts("cancelDownload"), std::vector<std::string>{row.msg_gid});
    EXPECT_EQ(Texts("RemoveMsgById"), std::vector<std::string>{row.msg_gid + "|李四撤回了一条消息"});
    // The card was cancelled before the notice replaced it.
    ASSERT_GE(page.calls.size(), 2u);
    // Each script was called exactly once, so the notice being last proves that the cancel came
    // before it.
    EXPECT_EQ(page.calls.back().script, "RemoveMsgById");
}
