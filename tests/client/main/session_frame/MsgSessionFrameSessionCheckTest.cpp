// Whether the user may act in a chat window's session: the refusal the window
// shows when he is no longer in it, and the log lines about the session
// record it read.
#include "MsgSessionFrameFixture.h"

#include "ZelkImmsgDB.h"

#include <LogCapture.h>

#include <QTemporaryDir>

using namespace DuiLib;
using namespace Zelk;
using namespace chatframe_fixture;

// Each case saves a session record, or none, opens a window on it and runs the check once. The tip
// tells whether the user was refused, and the captured log tells which record the window read.
TEST_F(MsgSessionFrameTest, TheSessionCheckSaysWhyTheUserMayNotActAndLogsTheRecordItRead)
{
    QTemporaryDir dir;
    Quarn::CZelkImmsgDB store;
    ASSERT_EQ(store.OpenDB((dir.path().toStdString() + "/immsg.db").c_str()), 1);
    struct Case {
        int type;
        int key;
        // 1 leads to a refusal and 0 does not. With -1 nothing is saved, and a missing record does
        // not refuse the user either.
        int memberState; // -1: no record
        bool button;
        const wchar_t* tip; // null: he may act
    } cases[] = {
        {1, 300, 1, true, L"你已不在本群内，不能进行此操作"},
        {1, 300, 1, false, L"你已不在本群内，消息发送失败"},
        {2, 400, 1, true, L"你已不在本讨论组内，不能进行此操作"},
        {2, 400, 1, false, L"你已不在本讨论组内，消息发送失败"},
        {0, 42, 1, true, L"该成员已经不存在，不能进行此操作"},
        {0, 42, 1, false, L"该成员已经不存在"},
        {1, 301, 0, true, nullptr},
        {1, 302, -1, true, nullptr},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.type) + " " + std::to_string(c.key) + " " + std::to_string(c.button));
        // Key 300 gives session id 9300, so the logged id shows which record was read.
        const int sessionId = 9000 + c.key;
        if (c.memberState >= 0) {
            Quarn::SESSION_INFO session;
            session.sessionID = sessionId;
            session.sessionType = c.type;
            session.typeID = c.key;
            session.creater = kOwnId;
            session.memberState = c.memberState;
            ASSERT_TRUE(store.SaveSession(kOwnId, session));
        }
        // Set before Open, so the window has the store from the start.
        stores.immsg = &store;
        Open(c.type, c.key);
        // Capturing starts after Open, so lines logged while the window opens stay out of the
        // count.
        zelktest::LogCapture log(google::GLOG_INFO, google::GLOG_WARNING);
        frame->IsCanSession(c.button);
        EXPECT_EQ(frame->GetBubbleTipText(), c.tip ? c.tip : L"");

        const std::string line =
            "BOOL CMsgSessionFrame::IsCanSession(bool bIsButton)==>m_pZelkImmsgDB->GetSessionInfo(m_nSessionType, "
            "m_nKey, bRet):[m_nSessionType=" + std::to_string(c.type) + "][m_nKey=" + std::to_string(c.key) + "]" +
            (c.memberState >= 0 ? "[SessionID=" + std::to_string(sessionId) + "][memberState=" +
                                      std::to_string(c.memberState) + "]"
                                : std::string("[bRet=0]"));
        // Other code may log too, so only lines naming the check are kept; exactly one is expected
        // per call.
        std::vector<std::string> checks;
        for (const std::string& written : log.Lines())
            if (written.find("IsCanSession") != std::string::npos)
                checks.push_back(written);
        EXPECT_EQ(checks, std::vector<std::string>{line});
        frame.reset();
    }
    // The store is local to this test while the fixture's pointer outlives it, so the pointer is
    // cleared before the store goes.
    stores.immsg = nullptr;
}
