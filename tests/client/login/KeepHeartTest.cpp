// The keep-alive against the stand-in server behind the real router. Window
// timers and reply time-outs run on virtual time, so the 299995 ms period and
// the 60000 ms wait pass at once; only the network is real.
#include "login/KeepHeart.h"
#include "login/LoginCookie.h"

#include "LoginTestSupport.h"
#include "StandInClient.h"
#include "StandInEnvironment.h"
#include "TestTimers.h"
#include "ZelkLoginDB.h"
#include "ZelkShareData.h"

#include <EventWait.h>

#include <ZelkIce/CoordinatorProxy.h>
#include <win/testing/VirtualTime.h>

#include <QCoreApplication>

#include <glog/logging.h>
#include <LogCapture.h>
#include <gtest/gtest.h>

#include <filesystem>
#include <mutex>

using zelktest::Pump;

using namespace Zelk;
using namespace ZelkStandIn;
using ZelkIceLib::CoordinatorProxyPtr;

namespace {

// Every log line, INFO included, in the order written.
class LineLog : public zelktest::LogCapture {
public:
    LineLog() : LogCapture(google::GLOG_INFO) {}

    // The lines that begin with one of the prefixes, in order.
    std::vector<std::string> Matching(const std::vector<std::string>& prefixes)
    {
        std::vector<std::string> out;
        for (const std::string& line : Lines())
            for (const std::string& p : prefixes)
                if (line.compare(0, p.size(), p) == 0)
                    out.push_back(line);
        return out;
    }
    bool Has(const std::string& prefix) { return !Matching({prefix}).empty(); }
    // Serves the user-interface thread while waiting, at most 20 s.
    bool WaitFor(const std::string& prefix)
    {
        if (!zelktest::WaitUntil([&] { return Has(prefix); }, 20000))
            return false;
        Pump();
        return true;
    }
};

// The push servant's part in the keep-alive: a checkState push acknowledges it.
class AckingCallback : public Zelk::DeviceCallback {
public:
    void notifyOp0(Ice::Int, Ice::Int, bool, const Ice::Current&) override {}
    void notifyUserState(Ice::Int, Ice::Int, Ice::Int, Ice::Int, Ice::Int, const Ice::Current&) override {}
    void notifyOp2(Ice::Int, const Ice::Current&) override {}
    void notifyOp3(Ice::Int, const Ice::Current&) override {}
    void notifyResTransfer(const Zelk::ResTransResult&, const Ice::Current&) override {}
    void notifyUserMsg(const Zelk::SessionMessage&, const Ice::Current&) override {}
    void notifyOp6(Ice::Int, const Zelk::AppMessage&, const Ice::Current&) override {}
    void notifyOp7(Ice::Int, Ice::Int, Ice::Int, const Ice::Current&) override {}
    void notifyMsgState(Ice::Int, Ice::Int, Ice::Int, Ice::Int, const Ice::Current&) override {}
    bool checkState(Ice::Int, const Ice::Current&) override { return KeepHeartHelper::GetInstance()->OnCheckState(); }
    void notifyOp10(const std::string&, const std::string&, const Ice::Current&) override {}
};

const std::vector<std::string> kCloses = {"[command]==>Close", "[active]==>Close", "[index]==>Close"};

class KeepHeartTest : public ::testing::Test {
protected:
    static void SetUpTestSuite()
    {
        ZelkIceLib::IniLogger();
        s_env = new StandInEnvironment;
        ASSERT_TRUE(s_env->Started()) << s_env->Error();
        ZelkIceLib::GetSingleIndexCoordinatorPrx()->Init();
        ZelkIceLib::GetSingleActiveCoordinatorPrx()->Init();
        ZelkIceLib::GetSingleCommandCoordinatorPrx()->Init();
        ASSERT_TRUE(KeepHeartHelper::GetInstance()->Create());
    }
    static void TearDownTestSuite()
    {
        KeepHeartHelper::GetInstance()->Destroy();
        delete s_env;
        s_env = nullptr;
    }

    void SetUp() override
    {
        ASSERT_TRUE(s_env && s_env->Started());
        ZelkIceLib::SetRouterCaFile(s_env->CaFile());
        Control()->setAnswering(true);

        // A device registered as the login path does it, kept by the context.
        const std::string dir = m_root.path() + "/device";
        std::filesystem::create_directories(dir);
        std::string reason;
        ASSERT_TRUE(RegisterTestDevice(*s_env, dir, "0123456789abcdef0123456789abcdef/0123456789abcdef", m_device,
                                       reason))
            << reason;
        ASSERT_TRUE(m_login.OpenDB(Quarn::WideToUtf8(m_share.GetLoginDbPath()).c_str()));
        m_share.SetLoginInfo(L"user001", L"", Quarn::Utf8ToWide(s_env->Host()).c_str(), s_env->RouterPort());
        m_context = new LoginUnities(&m_share, &m_login, PasswordCipherSettings::Defaults());
        RegisterDeviceResponse registration;
        registration.retCode = 0;
        registration.deviceRegId = m_device.deviceRegId;
        registration.privateKey.assign(m_device.keyPem.begin(), m_device.keyPem.end());
        registration.certificate.assign(1, 'c');
        ASSERT_TRUE(m_context->SaveDeviceRegistration(registration));
        LoginUnities::SetInstanceForTesting(m_context);

        m_queue = new ZelkTimeoutQueque([] { return TimeoutTimerPtr(new ZelkTest::TimeSourceTimer()); });
        ZelkTimeoutQueque::SetInstanceForTesting(m_queue);
        ASSERT_TRUE(m_queue->Start());

        ASSERT_TRUE(ConnectPasswordPath(ZelkIceLib::GetSingleIndexCoordinatorPrx(), m_indexLog, IndexContext()));
        ASSERT_TRUE(ConnectPasswordPath(ZelkIceLib::GetSingleActiveCoordinatorPrx(), m_activeLog, ActiveContext()));
        m_commandLog.Attach(Command());
        ASSERT_TRUE(ConnectCommand(*s_env, Command(), m_commandLog, m_device))
            << ::testing::PrintToString(m_commandLog.Events());
        Glacier2::SessionHelperPtr helper = Command()->GetCacheSessionHelper();
        Zelk::DeviceCallbackPrx cb = Zelk::DeviceCallbackPrx::uncheckedCast(helper->addWithUUID(new AckingCallback));
        Zelk::DeviceSessionPrx::uncheckedCast(helper->session())->setCallback(cb);
        Control()->clearReceived();
        m_log.Clear();
    }

    void TearDown() override
    {
        KeepHeartHelper::GetInstance()->stopCallbackHeart();
        KeepHeartHelper::GetInstance()->OnCheckState();
        Control()->setAnswering(true);
        ZelkIceLib::GetSingleCommandCoordinatorPrx()->Close();
        ZelkIceLib::GetSingleActiveCoordinatorPrx()->Close();
        ZelkIceLib::GetSingleIndexCoordinatorPrx()->Close();
        // A request still out ends one way or the other; its answer must not
        // reach the next test.
        if (m_log.Has("leave reqCallback"))
            zelktest::WaitUntil([&] { return m_log.Has("KeepHeartHelper: leave keepAlive"); }, 20000);
        Pump();
        m_queue->Stop();
        ZelkTimeoutQueque::SetInstanceForTesting(nullptr);
        LoginUnities::SetInstanceForTesting(nullptr);
    }

    static ControlPrx Control() { return s_env->Control(); }
    static CoordinatorProxyPtr Command() { return ZelkIceLib::GetSingleCommandCoordinatorPrx(); }

    bool ConnectPasswordPath(const CoordinatorProxyPtr& coordinator, SignalLog& log, const Ice::Context& context)
    {
        log.Attach(coordinator);
        return coordinator->Connect(s_env->Host(), s_env->RouterPort(), RouterIdentity(*s_env), "", "", true, context,
                                    ZelkIceLib::CoordinatorProxy::createProperties()) &&
               log.WaitFor("Success");
    }

    // One period of the keep-alive timer, and the request it makes.
    void Tick()
    {
        m_time.Advance(KeepHeartHelper::kPeriodMs);
        Pump();
    }

    int KeepAlivesReceived()
    {
        int n = 0;
        for (const CallRecord& rec : Control()->received())
            if (rec.operation == "DeviceManager.keepAlive")
                ++n;
        return n;
    }

    // Watches the server only: nothing queued here is handled meanwhile.
    bool WaitForKeepAliveAtServer(int count)
    {
        return zelktest::PollUntil([&] { return KeepAlivesReceived() >= count; }, 20000);
    }

    // The heart started and its first request at the server, which leaves
    // it unanswered.
    ::testing::AssertionResult OneRequestUnanswered()
    {
        Control()->setAnswering(false);
        if (!KeepHeartHelper::GetInstance()->startCallbackHeart())
            return ::testing::AssertionFailure() << "the heart did not start";
        Tick();
        if (!WaitForKeepAliveAtServer(1))
            return ::testing::AssertionFailure() << "no keepAlive reached the server";
        return ::testing::AssertionSuccess();
    }

    static StandInEnvironment* s_env;
    win::testing::VirtualTime m_time;
    ZelkTest::ScopedDataRoot m_root;
    Quarn::CZelkShareData m_share;
    Quarn::CZelkLoginDB m_login;
    LoginUnitiesPtr m_context;
    ZelkTimeoutQuequePtr m_queue;
    TestDevice m_device;
    SignalLog m_indexLog;
    SignalLog m_activeLog;
    SignalLog m_commandLog;
    LineLog m_log;
};

StandInEnvironment* KeepHeartTest::s_env = nullptr;

} // namespace

TEST_F(KeepHeartTest, AnswerKeepsTheSession)
{
    KeepHeartHelperPtr helper = KeepHeartHelper::GetInstance();
    ASSERT_TRUE(helper->startCallbackHeart());
    // Not at once: the first request waits a whole period.
    m_time.Advance(KeepHeartHelper::kPeriodMs - 1);
    Pump();
    EXPECT_FALSE(m_log.Has("enter reqCallback"));
    m_time.Advance(1);
    Pump();
    ASSERT_TRUE(m_log.Has("enter reqCallback"));
    ASSERT_TRUE(m_log.WaitFor("KeepHeartHelper: leave keepAliveCB"));

    const std::vector<CallRecord> received = Control()->received();
    ASSERT_EQ(KeepAlivesReceived(), 1);
    for (const CallRecord& rec : received) {
        if (rec.operation != "DeviceManager.keepAlive")
            continue;
        EXPECT_EQ(rec.ctx, (Ice::Context{{"callback", "1"}}));
        EXPECT_EQ(rec.detail, "deviceRegId=" + std::to_string(m_device.deviceRegId));
    }

    m_time.Advance(KeepHeartHelper::kReplyTimeoutMs);
    Pump();
    EXPECT_TRUE(m_log.Matching(kCloses).empty());
    EXPECT_FALSE(m_log.Has("CallbackTimoutNotify==>enter timeoutNotify"));

    // Starting again re-arms the one timer: the next request is a full period
    // after the restart, and there is only one per period.
    m_time.Advance(100000);
    ASSERT_TRUE(helper->startCallbackHeart());
    m_time.Advance(KeepHeartHelper::kPeriodMs - 1);
    Pump();
    EXPECT_EQ(m_log.Matching({"enter reqCallback"}).size(), 1u);
    m_time.Advance(1);
    Pump();
    EXPECT_EQ(m_log.Matching({"enter reqCallback"}).size(), 2u);
    ASSERT_TRUE(WaitForKeepAliveAtServer(2));
}

TEST_F(KeepHeartTest, MissingAnswerClosesCommandActiveIndexInThatOrder)
{
    ASSERT_TRUE(OneRequestUnanswered());

    m_time.Advance(KeepHeartHelper::kReplyTimeoutMs - 1);
    Pump();
    EXPECT_TRUE(m_log.Matching(kCloses).empty());
    m_time.Advance(1);
    Pump();
    EXPECT_TRUE(m_log.Has("CallbackTimoutNotify==>enter timeoutNotify"));
    EXPECT_EQ(m_log.Matching(kCloses), kCloses);
    EXPECT_TRUE(m_commandLog.WaitFor("Disconnect"));
    EXPECT_TRUE(m_activeLog.WaitFor("Disconnect"));
    EXPECT_TRUE(m_indexLog.WaitFor("Disconnect"));

    // Stopped: no request until someone starts it again.
    ASSERT_TRUE(m_log.WaitFor("KeepHeartHelper: leave keepAliveFailureCB"));
    m_time.Advance(3 * KeepHeartHelper::kPeriodMs);
    Pump();
    EXPECT_EQ(m_log.Matching({"enter reqCallback"}).size(), 1u);
}

TEST_F(KeepHeartTest, ErrorAnswerClosesAtOnceAndLeavesNoTimeoutBehind)
{
    KeepHeartHelperPtr helper = KeepHeartHelper::GetInstance();
    Control()->invalidateDevice(m_device.deviceRegId);
    ASSERT_TRUE(helper->startCallbackHeart());
    Tick();
    ASSERT_TRUE(m_log.WaitFor("KeepHeartHelper: keepAliveCB retCode: 201"));
    ASSERT_TRUE(m_log.WaitFor("[index]==>Close"));
    EXPECT_EQ(m_log.Matching(kCloses), kCloses);
    ASSERT_TRUE(m_indexLog.WaitFor("Disconnect"));

    // The main window reconnects; the abandoned request's 60000 ms must not
    // close the new connection.
    SignalLog again;
    ASSERT_TRUE(ConnectPasswordPath(ZelkIceLib::GetSingleIndexCoordinatorPrx(), again, IndexContext()));
    m_log.Clear();
    m_time.Advance(KeepHeartHelper::kReplyTimeoutMs);
    Pump();
    EXPECT_TRUE(m_log.Matching(kCloses).empty());
}

TEST_F(KeepHeartTest, CheckStatePushCountsAsAnswer)
{
    // The server takes the request but neither answers nor pushes by itself.
    ASSERT_TRUE(OneRequestUnanswered());

    CallbackSeq callbacks = Control()->callbacks(m_device.deviceRegId);
    ASSERT_EQ(callbacks.size(), 1u);
    EXPECT_TRUE(callbacks[0]->checkState(1));
    // A second push finds nothing awaited.
    EXPECT_FALSE(callbacks[0]->checkState(1));

    m_time.Advance(KeepHeartHelper::kReplyTimeoutMs);
    Pump();
    EXPECT_TRUE(m_log.Matching(kCloses).empty());
    EXPECT_FALSE(m_log.Has("CallbackTimoutNotify==>enter timeoutNotify"));
}

TEST_F(KeepHeartTest, LateAnswerBeatsAPostedTimeout)
{
    ASSERT_TRUE(OneRequestUnanswered());

    // The time-out is on its way to the window when the answer comes.
    m_time.Advance(KeepHeartHelper::kReplyTimeoutMs);
    Control()->setAnswering(true);
    zelktest::PollUntil([&] { return m_log.Has("KeepHeartHelper: leave keepAliveCB"); }, 20000);
    ASSERT_TRUE(m_log.Has("KeepHeartHelper: leave keepAliveCB"));
    Pump();
    EXPECT_TRUE(m_log.Matching(kCloses).empty());
    EXPECT_FALSE(m_log.Has("CallbackTimoutNotify==>enter timeoutNotify"));
}

TEST_F(KeepHeartTest, RequestThatCannotBeSentIsRetriedAtTheNextTick)
{
    KeepHeartHelperPtr helper = KeepHeartHelper::GetInstance();
    Command()->Close();
    ASSERT_TRUE(m_commandLog.WaitFor("Disconnect"));
    m_log.Clear();
    ASSERT_TRUE(helper->startCallbackHeart());
    Tick();
    EXPECT_TRUE(m_log.Has("reqCallback==>keep alive exception:"));
    // Nothing went out, so nothing is awaited.
    m_time.Advance(KeepHeartHelper::kReplyTimeoutMs);
    Pump();
    EXPECT_FALSE(m_log.Has("CallbackTimoutNotify==>enter timeoutNotify"));
    EXPECT_TRUE(m_log.Matching(kCloses).empty());
    m_time.Advance(KeepHeartHelper::kPeriodMs - KeepHeartHelper::kReplyTimeoutMs);
    Pump();
    EXPECT_EQ(m_log.Matching({"enter reqCallback"}).size(), 2u);
}

// The main window gives a session up on its own news (a lost connection) and
// stops the heart: what that session still awaited must not close the next
// one, and a tick already on its way must not send.
TEST_F(KeepHeartTest, StoppingTheHeartLeavesNoTimeoutAndNoPostedTickBehind)
{
    KeepHeartHelperPtr helper = KeepHeartHelper::GetInstance();
    ASSERT_TRUE(OneRequestUnanswered());
    helper->stopCallbackHeart();
    m_time.Advance(KeepHeartHelper::kReplyTimeoutMs);
    Pump();
    EXPECT_FALSE(m_log.Has("CallbackTimoutNotify==>enter timeoutNotify"));
    EXPECT_TRUE(m_log.Matching(kCloses).empty());

    ASSERT_TRUE(helper->startCallbackHeart());
    m_time.Advance(KeepHeartHelper::kPeriodMs); // the tick is posted...
    helper->stopCallbackHeart();                 // ...and the heart stopped first
    Pump();
    EXPECT_EQ(m_log.Matching({"enter reqCallback"}).size(), 1u);
}

// A session given up (the heart stopped, then started for the next one) whose
// request fails afterwards, its connection closed: the failure belongs to the
// old session and closes nothing of the next.
TEST_F(KeepHeartTest, ALateFailureOfASessionGivenUpClosesNothing)
{
    KeepHeartHelperPtr helper = KeepHeartHelper::GetInstance();
    ASSERT_TRUE(OneRequestUnanswered());
    helper->stopCallbackHeart();
    ASSERT_TRUE(helper->startCallbackHeart());
    m_log.Clear();

    Command()->Close();
    ASSERT_TRUE(m_log.WaitFor("KeepHeartHelper: leave keepAliveFailureCB"));
    Pump();
    EXPECT_TRUE(m_log.Has("KeepHeartHelper: the answer of a session given up is dropped"));
    EXPECT_EQ(m_log.Matching(kCloses), std::vector<std::string>{"[command]==>Close"});
    EXPECT_FALSE(m_activeLog.WaitFor("Disconnect", 0));
    EXPECT_FALSE(m_indexLog.WaitFor("Disconnect", 0));
    // The next session's heart still beats.
    Tick();
    EXPECT_EQ(m_log.Matching({"enter reqCallback"}).size(), 1u);
}
