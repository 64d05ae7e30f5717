// The coordinator against the real router of the stand-in environment.
#include "DeviceCa.h"
#include "StandInClient.h"
#include "StandInEnvironment.h"

#include <ZelkIce/CoordinatorProxy.h>
#include <ZelkSlice/ZelkLogin.h>

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <functional>

using namespace ZelkStandIn;
using ZelkIceLib::CoordinatorProxy;
using ZelkIceLib::CoordinatorProxyPtr;

namespace {


// The suite shares one running environment and one registered device, while every test gets its
// own coordinator and signal log. Whatever a test changes in the shared part has to be put back,
// which SetUp and TearDown do for the CA file and the answering switch.
class CoordinatorTest : public ::testing::Test
{
protected:
    static void SetUpTestSuite()
    {
        ZelkIceLib::IniLogger();
        s_env = new StandInEnvironment;
        ASSERT_TRUE(s_env->Started()) << s_env->Error();
        ZelkIceLib::SetRouterCaFile(s_env->CaFile());
        s_deviceDir = s_env->Dir() + "/device";
        std::filesystem::create_directories(s_deviceDir);
        std::string reason;
        ASSERT_TRUE(RegisterTestDevice(*s_env, s_deviceDir, "0123456789abcdef0123456789abcdef/0123456789abcdef",
                                       s_device, reason))
            << reason;
    }
    static void TearDownTestSuite()
    {
        delete s_env;
        s_env = nullptr;
    }

    void SetUp() override
    {
        // Repeated for each test because a failure in the suite's setup leaves s_env unusable; the
        // test body is skipped when this fails.
        ASSERT_TRUE(s_env && s_env->Started());
        // One test installs a foreign CA file, so the right one is set again before each test.
        ZelkIceLib::SetRouterCaFile(s_env->CaFile());
        s_env->Control()->setAnswering(true);
        // The call records belong to the shared environment; clearing them keeps ReceivedWith from
        // matching a call made by an earlier test.
        s_env->Control()->clearReceived();
        m_coordinator = new CoordinatorProxy("test");
        m_coordinator->Init();
        // Attached before any connect, so the log misses no signal of the test.
        m_log.Attach(m_coordinator);
    }
    void TearDown() override
    {
        m_coordinator->Exit();
        s_env->Control()->setAnswering(true);
    }

    // True only means that the attempt was started. The outcome arrives later as a signal, so
    // callers wait on m_log: with an untrusted router this still returns true and "Error" follows.
    bool ConnectIndex()
    {
        return m_coordinator->Connect(s_env->Host(), s_env->RouterPort(), RouterIdentity(*s_env), "", "", true,
                                      IndexContext(), CoordinatorProxy::createProperties());
    }

    // Looks for one recorded call that has both the operation and the context entry; other entries
    // in its context do not matter.
    bool ReceivedWith(const std::string& operation, const std::string& key, const std::string& value)
    {
        for (const CallRecord& rec : s_env->Control()->received()) {
            auto it = rec.ctx.find(key);
            if (rec.operation == operation && it != rec.ctx.end() && it->second == value)
                return true;
        }
        return false;
    }

    static StandInEnvironment* s_env;
    static std::string s_deviceDir;
    static TestDevice s_device;
    CoordinatorProxyPtr m_coordinator;
    SignalLog m_log;
};

StandInEnvironment* CoordinatorTest::s_env = nullptr;
std::string CoordinatorTest::s_deviceDir;
TestDevice CoordinatorTest::s_device;

TEST_F(CoordinatorTest, PasswordPathSessionServesRequestsAndCloseReportsDisconnect)
{
    Ice::Context ctx = IndexContext();
    ASSERT_TRUE(ConnectIndex());
    ASSERT_TRUE(m_log.WaitFor("Success"));
    EXPECT_EQ(m_coordinator->getConnectContext(), ctx);
    EXPECT_TRUE(ReceivedWith("SessionManager.create", "SesseionType", "index"));

    // Endpoint-less identities resolve through the router's locator.
    Zelk::GetCorpInfoNewRequest req;
    req.reserved = 0;
    Zelk::GetCorpInfoNewResponse resp =
        ServiceProxy<Zelk::SystemRouterPrx>(m_coordinator, "Zelk.SystemRouter.ID")->getCorpInfoNew(req);
    EXPECT_EQ(resp.retCode, 0);
    EXPECT_EQ(resp.corp.corpID, 1001);

    m_coordinator->Close();
    ASSERT_TRUE(m_log.WaitFor("Disconnect"));
    // Comparing the whole list also proves that closing reported only one Disconnect and no error.
    EXPECT_EQ(m_log.Events(), (std::vector<std::string>{"Success", "Disconnect"}));
}

TEST_F(CoordinatorTest, NewConnectReplacesTheSessionQuietlyAndExitEndsForGood)
{
    ASSERT_TRUE(ConnectIndex());
    ASSERT_TRUE(m_log.WaitFor("Success"));
    // Holding this handle keeps the old helper alive, so the new one cannot reuse its address and
    // pass for the same object below.
    Glacier2::SessionHelperPtr first = m_coordinator->GetCacheSessionHelper();
    ASSERT_TRUE(ConnectIndex());
    // The first Success is still in the log, so this asks for two.
    ASSERT_TRUE(m_log.WaitFor("Success", 20, 2));
    EXPECT_NE(m_coordinator->GetCacheSessionHelper(), first);
    // The replaced session ends without a Disconnect.
    EXPECT_EQ(m_log.Events(), (std::vector<std::string>{"Success", "Success"}));

    // TearDown calls Exit once more, so a second Exit has to be harmless.
    m_coordinator->Exit();
    EXPECT_FALSE(ConnectIndex());
    EXPECT_EQ(m_log.Events(), (std::vector<std::string>{"Success", "Success"}));
}

TEST_F(CoordinatorTest, CertificatePathSessionForRegisteredDevice)
{
    ASSERT_TRUE(ConnectCommand(*s_env, m_coordinator, m_log, s_device)) << ::testing::PrintToString(m_log.Events());
    // Certificate sessions are created through SSLSessionManager, where the password path uses
    // SessionManager.
    EXPECT_TRUE(ReceivedWith("SSLSessionManager.create", "DeviceID", std::to_string(s_device.deviceRegId)));
    Zelk::DeviceSessionPrx session =
        Zelk::DeviceSessionPrx::uncheckedCast(m_coordinator->GetCacheSessionHelper()->session());
    // The unchecked cast contacts nobody, so the ping is what proves that the session object can
    // be reached.
    EXPECT_NO_THROW(session->ice_ping());
}

TEST_F(CoordinatorTest, RefusedConnectionsReportTheirCause)
{
    const std::string otherDir = s_env->Dir() + "/other";
    std::filesystem::create_directories(otherDir);
    DeviceCa::CreateCa(otherDir + "/ca.pem", otherDir + "/ca.key", "another CA");
    DeviceCa otherCa(otherDir + "/ca.pem", otherDir + "/ca.key");

    struct Case
    {
        const char* name;
        // Receives copies of the registered device and its context and spoils one thing in them.
        std::function<void(TestDevice&, Ice::Context&)> prepare;
        const char* expected;
    };
    const Case cases[] = {
        {"certificate from another CA",
         [&](TestDevice& d, Ice::Context& ctx) {
             // Issued for the same device id, so the issuing CA is what sets this certificate
             // apart.
             DeviceCredentials foreign = otherCa.Issue(d.deviceRegId);
             d.keyPem = foreign.privateKeyPem;
             d.keyFile = otherDir + "/priv.pem";
             d.certFile = otherDir + "/cacert.pem";
             std::ofstream(d.keyFile) << foreign.privateKeyPem;
             std::ofstream(d.certFile) << foreign.certificatePem;
             // The context passed in was built from the unchanged device, so it is built again
             // after the swap.
             ctx = CommandContext(d);
         },
         "Error"},
        {"signature of another computer",
         [&](TestDevice& d, Ice::Context& ctx) {
             d.computerId = "ffffffffffffffffffffffffffffffff/ffffffffffffffff";
             ctx = CommandContext(d);
         },
         "InvalidDevice:201"},
        {"unknown device",
         [&](TestDevice& d, Ice::Context& ctx) {
             // Only the context claims another id; the device keeps its own key and certificate.
             ctx["DeviceID"] = "999999";
             (void)d;
         },
         "InvalidDevice:201"},
        {"outdated corporation data",
         [&](TestDevice& d, Ice::Context& ctx) { ctx = CommandContext(d, 1); }, "UpdateCorpInfo"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // A copy, because s_device is shared with the other tests and prepare overwrites its
        // fields.
        TestDevice device = s_device;
        Ice::Context ctx = CommandContext(device);
        c.prepare(device, ctx);

        // Each case needs a coordinator of its own, since Exit ends one for good.
        CoordinatorProxyPtr coordinator = new CoordinatorProxy(c.name);
        coordinator->Init();
        SignalLog log;
        log.Attach(coordinator);
        Zelk::ZelkEndpoint ep;
        ep.host = s_env->Host();
        ep.port = s_env->RouterPort();
        ep.secure = true;
        ASSERT_TRUE(coordinator->Connect(Zelk::ZelkEndpointSeq(1, ep), RouterIdentity(*s_env), ctx,
                                         DeviceProperties(device)));
        EXPECT_TRUE(log.WaitFor(c.expected)) << ::testing::PrintToString(log.Events());
        // A zero timeout only looks at what has been logged so far.
        EXPECT_FALSE(log.WaitFor("Success", 0));
        // Converted to std::string so that the text is compared and not the pointers.
        if (std::string(c.expected) == "Error") {
            // Whatever refused it, the text is the system's, not the router's reason.
            const std::string text = log.LastError().text;
            EXPECT_TRUE(text == "网络异常" || text == "服务器错误[-1]") << text;
        }
        coordinator->Exit();
    }
}

TEST_F(CoordinatorTest, RouterAddressesThatAreNotPlainHostsAreRefused)
{
    struct Case
    {
        const char* host;
        int port;
    };
    // The host lands in a proxy string: quotes or blanks would rewrite it.
    const Case cases[] = {{"", 4064}, {"127.0.0.1\" -p 1 -t \"1", 4064}, {"two words", 4064}, {"127.0.0.1", 0},
                          {"127.0.0.1", 70000}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.host);
        // The refusal comes from the return value at once; the check after the loop shows that no
        // signal accompanies it. Ports 0 and 70000 lie outside the usable range of 1 to 65535.
        EXPECT_FALSE(m_coordinator->Connect(c.host, c.port, RouterIdentity(*s_env), "", "", true, IndexContext(),
                                            CoordinatorProxy::createProperties()));
    }
    EXPECT_TRUE(m_log.Events().empty());
}

TEST_F(CoordinatorTest, UntrustedRouterIsRefusedBeforeAnySession)
{
    const std::string otherDir = s_env->Dir() + "/untrusted";
    std::filesystem::create_directories(otherDir);
    DeviceCa::CreateCa(otherDir + "/ca.pem", otherDir + "/ca.key", "not the router's CA");
    // The router's certificate was not issued by this CA, so verification on the client side has
    // to fail. SetUp restores the proper file for the next test.
    ZelkIceLib::SetRouterCaFile(otherDir + "/ca.pem");

    // Starting the attempt still succeeds; the refusal shows up only as the signal.
    ASSERT_TRUE(ConnectIndex());
    ASSERT_TRUE(m_log.WaitFor("Error"));
    EXPECT_EQ(m_log.LastError().source, Zelk::CZelkError::FromConnection);
    EXPECT_EQ(m_log.LastError().text, "网络异常") << "the system's text, never the exception's";
    // The router never saw a session request.
    for (const CallRecord& rec : s_env->Control()->received())
        EXPECT_NE(rec.operation, "SessionManager.create");
}

TEST_F(CoordinatorTest, PushesReachTheServantRegisteredOnTheSession)
{
    ASSERT_TRUE(ConnectCommand(*s_env, m_coordinator, m_log, s_device));
    // Registered on the live session, so it has to follow the connect and come before anything
    // that makes the server push.
    RecordingCallbackPtr servant = RegisterCallback(m_coordinator);

    // The keep-alive asks the server to check through the push servant.
    Zelk::KeepAliveRequest req;
    req.deviceRegId = s_device.deviceRegId;
    Ice::Context ctx;
    // This context entry is what the test expects to come back as "CheckState:1" on the servant.
    ctx["callback"] = "1";
    Zelk::KeepAliveResponse resp =
        ServiceProxy<Zelk::DeviceManagerPrx>(m_coordinator, "Zelk.DeviceManager.ID")->keepAlive(req, ctx);
    EXPECT_EQ(resp.retCode, 0);
    EXPECT_TRUE(servant->WaitFor("CheckState:1"));
    EXPECT_TRUE(ReceivedWith("DeviceManager.keepAlive", "callback", "1"));

    // Fetches the callback proxies the server holds for this device. The test then plays the
    // server and pushes through them directly; a single registration must give exactly one.
    CallbackSeq callbacks = s_env->Control()->callbacks(s_device.deviceRegId);
    ASSERT_EQ(callbacks.size(), 1u);
    Zelk::SessionMessage msg;
    // The id is arbitrary, but it reappears in the event text awaited below.
    msg.msgID = 4711;
    callbacks[0]->notifyUserMsg(msg);
    callbacks[0]->notifyOp10("IM_MESSAGE_REPORT", "{}");
    EXPECT_TRUE(servant->WaitFor("UserMsg:4711"));
    EXPECT_TRUE(servant->WaitFor("Notice:IM_MESSAGE_REPORT"));
}

TEST_F(CoordinatorTest, SessionDroppedByTheServerReportsDisconnect)
{
    ASSERT_TRUE(ConnectIndex());
    ASSERT_TRUE(m_log.WaitFor("Success"));
    EXPECT_GE(s_env->Control()->dropSessions(), 1);
    // The router closes the connection at the client's next request.
    Zelk::GetCorpInfoNewRequest req;
    req.reserved = 0;
    // The session is already dropped on the server, so this request fails. It is needed all the
    // same, because it makes the client notice the loss and report Disconnect.
    EXPECT_THROW(ServiceProxy<Zelk::SystemRouterPrx>(m_coordinator, "Zelk.SystemRouter.ID")->getCorpInfoNew(req),
                 Ice::Exception);
    EXPECT_TRUE(m_log.WaitFor("Disconnect"));
}

TEST_F(CoordinatorTest, OwnKeepAliveReportsLossAndInvalidDevice)
{
    struct Case
    {
        const char* name;
        // Runs once the session is up and the keep-alive has started.
        std::function<void()> breakIt;
        const char* expected;
    };
    // One case withdraws the device, which would spoil the shared s_device for other tests, so a
    // separate one is registered.
    TestDevice spare;
    std::string reason;
    std::filesystem::create_directories(s_env->Dir() + "/spare");
    ASSERT_TRUE(RegisterTestDevice(*s_env, s_env->Dir() + "/spare", "aaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaa/aaaaaaaaaaaaaaaa",
                                   spare, reason))
        << reason;
    // The order matters: both cases connect with spare, and the second makes it invalid.
    const Case cases[] = {
        {"server stops answering", [] { s_env->Control()->setAnswering(false); }, "PingTimout"},
        {"device withdrawn", [&] { s_env->Control()->invalidateDevice(spare.deviceRegId); }, "InvalidDevice:201"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        CoordinatorProxyPtr coordinator = new CoordinatorProxy(c.name);
        coordinator->Init();
        SignalLog log;
        log.Attach(coordinator);
        ASSERT_TRUE(ConnectCommand(*s_env, coordinator, log, spare));
        // Shortened through the coordinator's setting; the defaults are ours.
        coordinator->SetKeepAliveTiming(50, 2000);
        coordinator->StartKeepHeartAlive(spare.deviceRegId);
        // The test sends no request after this, so the loss has to be found by the coordinator's
        // own keep-alive.
        c.breakIt();
        EXPECT_TRUE(log.WaitFor(c.expected)) << ::testing::PrintToString(log.Events());
        // The switch belongs to the shared environment; left off, it would keep the next case from
        // connecting.
        s_env->Control()->setAnswering(true);
        coordinator->Exit();
    }
}

} // namespace
