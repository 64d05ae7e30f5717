// A broadcast from one signed-in user to another, end to end: the sender is
// a chat_peer process sending through the session manager's broadcast
// sending, the receiver is user002 signed in here, whose session manager
// routes the push, stores it and shows the broadcast tip. Router, server and
// stores are real; the chat windows and the tip manager are recording fakes.
#include "PeerProcess.h"
#include "SignedInStandInTest.h"

#include "ChainTestSupport.h"
#include "RoutingViewFake.h"

#include "main/session_label/SessionKey.h"
#include "main/session_label/SessionManager.h"

#include "ZelkAppManagerDB.h"
#include "apps/ZelkAppManagerHelper.h"

#include <QString>
#include <QTemporaryDir>

#include <gtest/gtest.h>

using namespace Zelk;
using namespace ZelkTest;
using namespace ZelkTest::Routing;

namespace {

std::string Utf8(const std::wstring& text) { return QString::fromStdWString(text).toStdString(); }

struct TipCall {
    int type = -1;
    int appId = -1;
    std::string title, url, text;
    int count = -1;
};

// Every AddTip as asked; counts up per tip kind like the real manager.
class RecordingTips : public ISessionTipManager {
public:
    explicit RecordingTips(std::vector<TipCall>* calls) : m_calls(calls) {}
    int AddTip(win::HWND, int type, int appId, const std::wstring& url, const std::wstring& title,
               const std::wstring& text, int count, int, bool) override
    {
        const int shown = count < 1 ? ++m_shown : count;
        m_calls->push_back(TipCall{type, appId, Utf8(title), Utf8(url), Utf8(text), shown});
        return shown;
    }

private:
    std::vector<TipCall>* m_calls;
    int m_shown = 0;
};

class BroadcastTipStandInTest : public SignedInStandInTest {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(s_env && s_env->Started());
        m_me.reset(new SignedInClient(s_env->Host(), s_env->RouterPort(), s_env->CaFile()));
        std::string failure;
        ASSERT_TRUE(m_me->SignIn("user002", failure)) << failure;

        // The unread-tip rows go to a store of this test's own.
        ASSERT_TRUE(m_appStore.OpenDB(m_dir.filePath("appmanager.db").toStdString().c_str()));
        ZelkAppManagerHelper::SetInstanceForTesting(new ZelkAppManagerHelper(&m_appStore, nullptr));

        SessionManagerParts parts;
        ViewState* state = &m_view;
        std::vector<TipCall>* tips = &m_tips;
        parts.makeRoutingView = [state](DuiLib::CPaintManagerUI*) { return std::make_unique<FakeView>(state); };
        parts.makeTipManager = [tips] { return std::make_unique<RecordingTips>(tips); };
        DuiLib::CSessionManager::InstallParts(parts);
        m_manager.reset(new DuiLib::CSessionManager(nullptr));
        m_manager->Init();
    }
    void TearDown() override
    {
        if (m_manager)
            m_manager->Stop();
        zelktest::Pump(5);
        m_manager.reset();
        DuiLib::CSessionManager::InstallParts(SessionManagerParts());
        m_sender.reset();
        ZelkAppManagerHelper::SetInstanceForTesting(nullptr);
        SignedInStandInTest::TearDown();
    }

    void StartSender(const std::string& account)
    {
        m_sender.reset(new PeerProcess(s_env->Host(), s_env->RouterPort(), s_env->CaFile()));
        m_sender->Start(account);
        ASSERT_TRUE(m_sender->Ready()) << m_sender->Output();
    }

    // The receiver's stored broadcasts, under the broadcast session's key.
    int StoredBroadcastIndex() { return static_cast<int>(m_me->Helper()->GetLastMsgIdx({kSessionBroadcast, kBroadcastSessionKey})); }

    // A one-to-one message from the sender that this session manager has
    // stored: pushes arrive in order, so whatever the server pushed before
    // it has been routed by then.
    void SyncWithSender()
    {
        m_sender->Send("SEND " + std::to_string(m_me->UserId()) + R"( {"content":[{"type":0,"text":"after"}]})");
        ASSERT_TRUE(m_sender->WaitLine("SENT 0 ")) << m_sender->Output();
        const ChatMsgKey key{0, m_sender->UserId()};
        ASSERT_TRUE(WaitUntil([&] { return m_me->Helper()->GetLastMsgIdx(key) >= 1; }));
    }

    QTemporaryDir m_dir;
    Quarn::ZelkAppManagerDB m_appStore;
    ViewState m_view;
    std::vector<TipCall> m_tips;
    std::unique_ptr<DuiLib::CSessionManager> m_manager;
    std::unique_ptr<PeerProcess> m_sender;
};

TEST_F(BroadcastTipStandInTest, ABroadcastIsStoredAndShownAsOneTipWithTheSendersName)
{
    StartSender("user001");
    if (HasFatalFailure())
        return;
    m_sender->Send("BROADCAST " + std::to_string(m_me->UserId()) + R"( {"content":[{"text":"周五停电","type":0}]})");
    std::string answer;
    ASSERT_TRUE(m_sender->TakeLine("BROADCASTED ", answer)) << m_sender->Output();
    EXPECT_EQ(answer, "BROADCASTED 1");

    ASSERT_TRUE(WaitUntil([&] { return !m_tips.empty() && StoredBroadcastIndex() >= 1; }));

    Quarn::ChatMessage row;
    ASSERT_TRUE(m_me->Helper()->GetMessageByServerIdx({kSessionBroadcast, kBroadcastSessionKey}, StoredBroadcastIndex(), row));
    EXPECT_EQ(row.sessionType, kSessionBroadcast);
    EXPECT_EQ(row.sender, m_sender->UserId());
    EXPECT_GT(row.msgID, 0);
    EXPECT_NE(std::string(row.content.begin(), row.content.end()).find("周五停电"), std::string::npos);
    // The name is the server's, not what the sending client put in.
    const std::string name = row.senderText;
    ASSERT_FALSE(name.empty());

    ASSERT_EQ(m_tips.size(), 1u);
    const TipCall& tip = m_tips.front();
    EXPECT_EQ(tip.type, 1);
    EXPECT_EQ(tip.appId, 0);
    EXPECT_EQ(tip.text, "周五停电");
    EXPECT_EQ(tip.url, "");
    EXPECT_EQ(tip.count, 1);
    // With or without the sender's department, as the receiver's roster knows it.
    EXPECT_EQ(tip.title.rfind("来自" + name, 0), 0u) << tip.title;
    const std::string tail = "的广播消息";
    ASSERT_GE(tip.title.size(), tail.size());
    EXPECT_EQ(tip.title.substr(tip.title.size() - tail.size()), tail) << tip.title;

    // The tip waits for the next start as an unread-tip row.
    std::vector<Quarn::AppTip> rows;
    ASSERT_TRUE(ZelkAppManagerHelper::GetInstance()->GetAppTipList(rows));
    ASSERT_EQ(rows.size(), 1u);
    EXPECT_EQ(rows[0].app_type, 1);
    EXPECT_EQ(rows[0].msg_count, 1);
    EXPECT_EQ(rows[0].last_msg_title, tip.title);
    EXPECT_EQ(rows[0].last_msg_content, "周五停电");
}

// user006 holds no broadcast right.
TEST_F(BroadcastTipStandInTest, ASenderWithoutTheRightIsRefusedAndTheReceiverSeesNothing)
{
    StartSender("user006");
    if (HasFatalFailure())
        return;
    m_sender->Send("BROADCAST " + std::to_string(m_me->UserId()) + R"( {"content":[{"text":"x","type":0}]})");
    std::string answer;
    ASSERT_TRUE(m_sender->TakeLine("BROADCASTED ", answer)) << m_sender->Output();
    EXPECT_EQ(answer, "BROADCASTED 0");

    SyncWithSender();
    EXPECT_TRUE(m_tips.empty());
    EXPECT_EQ(StoredBroadcastIndex(), 0);
    std::vector<Quarn::AppTip> rows;
    ASSERT_TRUE(ZelkAppManagerHelper::GetInstance()->GetAppTipList(rows));
    EXPECT_TRUE(rows.empty());
}

} // namespace
