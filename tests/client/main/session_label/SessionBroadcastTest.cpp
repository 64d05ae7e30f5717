// The session manager's side of a broadcast's answer: what a confirmed and a
// failed send show and register, and the one result pop-up at a time.
#include "main/session_label/SessionManager.h"
#include "msgreport/MsgReport.h"

#include "RoutingViewFake.h"

#include <duilib/UIlib.h>
#include <win/testing/VirtualTime.h>

#include <QCoreApplication>

#include <gtest/gtest.h>

using namespace Zelk;
using namespace ZelkTest::Routing;

namespace {

void Pump()
{
    for (int i = 0; i < 5; ++i) {
        QCoreApplication::sendPostedEvents();
        QCoreApplication::processEvents();
    }
}

class NoRequests : public IMsgReportRequests {
public:
    bool ReqSendMessageReport(const SendMessageReportReqUI&) override { return true; }
    bool ReqGetMessageReport(const GetMessageReportReqUI&) override { return true; }
};

class BroadcastManager : public DuiLib::CSessionManager {
public:
    BroadcastManager() : CSessionManager(nullptr) {}
    void Sent(const std::string& msgId)
    {
        _tagUserMsg record;
        record.szMsgId = msgId;
        record.nSessionType = kSessionBroadcast;
        record.szMsgFlag = "A1";
        m_mapSendedBroadMsg[msgId] = record;
    }
    std::vector<bool> results;

protected:
    void ShowBroadcastResult(bool succeeded) override
    {
        results.push_back(succeeded);
        CSessionManager::ShowBroadcastResult(succeeded);
    }
};

class SessionBroadcastTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        m_report = std::make_unique<CMsgReport>(nullptr, nullptr, &m_requests);
        CMsgReport::SetInstanceForTesting(m_report.get());
        SessionManagerParts parts;
        ViewState* state = &m_view;
        parts.makeRoutingView = [state](DuiLib::CPaintManagerUI*) { return std::make_unique<FakeView>(state); };
        DuiLib::CSessionManager::InstallParts(parts);
        m_manager = std::make_unique<BroadcastManager>();
        m_manager->Init();
    }
    void TearDown() override
    {
        m_manager->Stop();
        m_manager.reset();
        Pump();
        DuiLib::CSessionManager::InstallParts(SessionManagerParts());
        CMsgReport::SetInstanceForTesting(nullptr);
        m_report.reset();
    }
    static SendBroadcastResponse Answer(int retCode, int msgId)
    {
        SendBroadcastResponse r;
        r.retCode = retCode;
        r.msgID = msgId;
        return r;
    }

    NoRequests m_requests;
    std::unique_ptr<CMsgReport> m_report;
    ViewState m_view;
    std::unique_ptr<BroadcastManager> m_manager;
};

TEST_F(SessionBroadcastTest, AConfirmedSendIsShownAndRegisteredAFailedOneOnlyReported)
{
    win::testing::VirtualTime time;
    m_manager->Sent("aaaa");
    m_manager->SendedBroadMsg(Answer(0, 7001), kSessionBroadcast, kBroadcastSessionKey, "aaaa");
    EXPECT_TRUE(Has(m_view.windowCalls, "InsertMsg:aaaa"));
    EXPECT_EQ(m_report->BroadcastIdCountForTesting(), 1u);
    EXPECT_EQ(m_manager->PendingBroadcastCount(), 0u);
    EXPECT_TRUE(m_manager->IsBroadcastResultShown());

    // Refused, or lost on the way (-1): nothing shown, nothing registered.
    for (int retCode : {302, kRetIceFailure}) {
        m_view.windowCalls.clear();
        m_manager->Sent("bbbb");
        m_manager->SendedBroadMsg(Answer(retCode, 0), kSessionBroadcast, kBroadcastSessionKey, "bbbb");
        EXPECT_TRUE(m_view.windowCalls.empty()) << retCode;
        EXPECT_EQ(m_report->BroadcastIdCountForTesting(), 1u) << retCode;
        EXPECT_EQ(m_manager->PendingBroadcastCount(), 0u) << retCode;
    }
    EXPECT_EQ(m_manager->results, (std::vector<bool>{true, false, false}));
}

TEST_F(SessionBroadcastTest, OneResultPopUpAtATime)
{
    win::testing::VirtualTime time;
    m_manager->SendedBroadMsg(Answer(0, 7002), kSessionBroadcast, kBroadcastSessionKey, "unknown");
    Pump();
    const win::HWND first = win::FindWindow(L"CMySelfInforFrameClassName", L"广播系统提示");
    ASSERT_NE(first, nullptr);
    // An answer whose record is unknown still shows its result.
    EXPECT_TRUE(m_view.windowCalls.empty());

    m_manager->SendedBroadMsg(Answer(0, 7003), kSessionBroadcast, kBroadcastSessionKey, "unknown2");
    Pump();
    EXPECT_EQ(win::FindWindow(L"CMySelfInforFrameClassName", L"广播系统提示"), first);

    time.Advance(2500);
    Pump();
    EXPECT_FALSE(m_manager->IsBroadcastResultShown());
    m_manager->SendedBroadMsg(Answer(5, 0), kSessionBroadcast, kBroadcastSessionKey, "cccc");
    Pump();
    EXPECT_TRUE(m_manager->IsBroadcastResultShown());
}

} // namespace
