// The whole login chain through the real glacier2router and the stand-in
// server: corporation data, device registration, command connection, push
// servant, login, token, version check; then pushes, the keep-alive, the
// reconnection, the corporation refresh, the invalid device, the update
// launch and the errors a user meets. A headless driver stands in for the
// login and main windows and reacts to the coordinators' signals the way they
// do. Window timers and reply time-outs run on virtual time; the update
// launcher is a fake, so nothing ends this process.
#include "login/DeviceSessionSignals.h"
#include "login/KeepHeart.h"
#include "login/LoginCookie.h"
#include "login/UserPresenceManager.h"
#include "login/ZelkDeviceManagerCallback.h"
#include "login/ZelkSystemRouterCallback.h"
#include "login/ZelkUserManagerCallback.h"
#include "login/ZelkVersionManagerCallback.h"

#include "ZelkUIRoster.h"

#include "ChainTestSupport.h"
#include "HeadlessDriver.h"
#include "LoginTestSupport.h"
#include "StandInEnvironment.h"
#include "TestTimers.h"
#include "ZelkLoginDB.h"
#include "ZelkShareData.h"

#include "common/SystemHelper.h"

#include <LogCapture.h>
#include <ZelkIce/CoordinatorProxy.h>
#include <win/MessageWindow.h>
#include <win/testing/VirtualTime.h>

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <iterator>

using namespace Zelk;
using namespace ZelkTest;
using ZelkIceLib::CoordinatorProxyPtr;
namespace fs = std::filesystem;

namespace {



// What the hub and the presence manager emitted.
class PushLog : public sigslot::has_slots<> {
public:
    PushLog()
    {
        DeviceSessionSignals::GetInstance().SignalUserMsg.connect(this, &PushLog::OnUserMsg);
        DeviceSessionSignals::GetInstance().SignalKickedOff.connect(this, &PushLog::OnKicked);
        UserPresenceManager::GetInstance()->GetSignals().SignalPresenceChanged.connect(this, &PushLog::OnPresence);
    }
    // Signals come on Ice threads: leave them before the members a slot
    // writes are gone (the base leaves them only after).
    ~PushLog() override { disconnect_all(); }
    bool WaitFor(const std::string& e)
    {
        return WaitUntil([&] {
            std::lock_guard<std::mutex> lock(m_mutex);
            return std::find(m_events.begin(), m_events.end(), e) != m_events.end();
        });
    }

private:
    void Add(const std::string& e)
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_events.push_back(e);
    }
    void OnUserMsg(const _tagUserMsg& m, const SessionMessage&, int session)
    {
        Add("UserMsg:" + m.szMsgId + ":" + std::to_string(session) + ":" + m.szContent);
    }
    void OnKicked(const bool&) { Add("Kicked"); }
    void OnPresence(const int& id) { Add("Presence:" + std::to_string(id)); }

    std::mutex m_mutex;
    std::vector<std::string> m_events;
};

std::vector<std::string> Operations(const ZelkStandIn::CallRecordSeq& records)
{
    std::vector<std::string> out;
    for (const auto& r : records)
        out.push_back(r.operation);
    return out;
}

// True when wanted appears in order within all (other entries in between).
bool InOrder(const std::vector<std::string>& all, const std::vector<std::string>& wanted)
{
    auto it = all.begin();
    for (const std::string& w : wanted) {
        it = std::find(it, all.end(), w);
        if (it == all.end())
            return false;
        ++it;
    }
    return true;
}

size_t CountOf(const std::vector<std::string>& all, const std::string& op)
{
    return static_cast<size_t>(std::count(all.begin(), all.end(), op));
}

// The Ice 1.1 encoding written by hand, to hold the description file against.
class Bytes {
public:
    Bytes& Int(int v)
    {
        for (int i = 0; i < 4; ++i)
            m_b.push_back(static_cast<unsigned char>((static_cast<unsigned>(v) >> (8 * i)) & 0xff));
        return *this;
    }
    Bytes& Size(size_t n)
    {
        if (n < 255)
            m_b.push_back(static_cast<unsigned char>(n));
        else {
            m_b.push_back(255);
            Int(static_cast<int>(n));
        }
        return *this;
    }
    Bytes& Str(const std::string& s)
    {
        Size(s.size());
        m_b.insert(m_b.end(), s.begin(), s.end());
        return *this;
    }
    const std::vector<unsigned char>& Data() const { return m_b; }

private:
    std::vector<unsigned char> m_b;
};

class LoginChainTest : public ::testing::Test {
protected:
    static void SetUpTestSuite()
    {
        ZelkIceLib::IniLogger();
        // Without the file store in the server list: a newer version is then
        // fetched by the client's own updater, which the update test follows.
        s_env = new ZelkStandIn::StandInEnvironment(std::string(), "StandIn.Storage.Listed=0");
        ASSERT_TRUE(s_env->Started()) << s_env->Error();
        Index()->Init();
        Active()->Init();
        Command()->Init();
        ASSERT_TRUE(KeepHeartHelper::GetInstance()->Create());
        UserPresenceManager::GetInstance();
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
        Control()->setOfferedVersion(ClientVersionInfo());
        ASSERT_TRUE(m_login.OpenDB(Quarn::WideToUtf8(m_share.GetLoginDbPath()).c_str()));
        m_context = new LoginUnities(&m_share, &m_login, PasswordCipherSettings::Defaults());
        LoginUnities::SetInstanceForTesting(m_context);
        m_queue = new ZelkTimeoutQueque([] { return TimeoutTimerPtr(new TimeSourceTimer()); });
        ZelkTimeoutQueque::SetInstanceForTesting(m_queue);
        ASSERT_TRUE(m_queue->Start());
        m_driver.reset(new HeadlessDriver(s_env->Host(), s_env->RouterPort(), &m_share));
        Control()->clearReceived();
    }

    void TearDown() override
    {
        KeepHeartHelper::GetInstance()->OnCheckState();
        Control()->setAnswering(true);
        m_driver.reset();
        Command()->Close();
        Active()->Close();
        Index()->Close();
        zelktest::Pump(5);
        m_queue->Stop();
        ZelkTimeoutQueque::SetInstanceForTesting(nullptr);
        LoginUnities::SetInstanceForTesting(nullptr);
    }

    static ZelkStandIn::ControlPrx Control() { return s_env->Control(); }

    // The first login, up to the command connection's "done".
    void LogIn(const std::string& account = "user001")
    {
        ASSERT_TRUE(m_driver->Login(account, "123456"));
        ASSERT_TRUE(m_driver->WaitFor("command:Handle:3")) << ::testing::PrintToString(m_driver->Events());
    }

    static ZelkStandIn::StandInEnvironment* s_env;
    win::testing::VirtualTime m_time;
    ScopedDataRoot m_root;
    Quarn::CZelkShareData m_share;
    Quarn::CZelkLoginDB m_login;
    LoginUnitiesPtr m_context;
    ZelkTimeoutQuequePtr m_queue;
    FakeLauncher m_launcher;
    std::unique_ptr<HeadlessDriver> m_driver;
};

ZelkStandIn::StandInEnvironment* LoginChainTest::s_env = nullptr;

int Mode(const std::string& path)
{
    struct stat st;
    return ::stat(path.c_str(), &st) == 0 ? static_cast<int>(st.st_mode & 0777) : -1;
}

TEST_F(LoginChainTest, FirstLoginRunsTheWholeChainAndThePushesArrive)
{
    PushLog pushes;
    LogIn();

    // The server saw the chain in order, one connection after the other.
    const std::vector<std::string> ops = Operations(Control()->received());
    EXPECT_TRUE(InOrder(ops, {"SystemRouter.getCorpInfoNew", "SystemRouter.getCorpUrlNew",
                              "SystemRouter.getSystemConfig", "DeviceManager.registerDevice",
                              "SSLSessionManager.create", "DeviceSession.setCallback", "UserManager.login",
                              "UserManager.getSsoToken", "VersionManager.checkVersion"}))
        << ::testing::PrintToString(ops);
    EXPECT_TRUE(InOrder(m_driver->Events(), {"index:Success:1", "active:Success:2", "active:Handle:2",
                                             "command:Success:3", "SetCallback", "command:Handle:3"}));

    // Corporation data cached, device registered with owner-only files.
    GetCorpInfoNewResponse info;
    GetCorpUrlResponse urls;
    GetSystemConfigResponse config;
    EXPECT_TRUE(m_context->LoadCorpCache(info, urls, config));
    EXPECT_EQ(info.corp.corpID, 1001);
    std::string keyPath, certPath, regId;
    ASSERT_TRUE(m_context->LoadDeviceRegistration(keyPath, certPath, regId));
    EXPECT_EQ(Mode(keyPath), 0600);
    EXPECT_EQ(Mode(certPath), 0600);
    EXPECT_EQ(std::to_string(m_context->GetDeviceRegId()), regId);
    EXPECT_EQ(m_context->GetUserId(), 10001);
    EXPECT_FALSE(m_context->GetDfsToken().empty());

    // The command session carried the device, its signature and the versions.
    for (const auto& r : Control()->received()) {
        if (r.operation != "SSLSessionManager.create")
            continue;
        EXPECT_EQ(r.ctx.at("SesseionType"), "command");
        EXPECT_EQ(r.ctx.at("DeviceID"), regId);
        EXPECT_EQ(r.ctx.at("CorpInfoVersion"), std::to_string(info.corp.lastUpdate));
        EXPECT_EQ(r.ctx.at("Signature").size(), 512u); // 2048-bit key, hex
    }
    const int device = m_context->GetDeviceRegId();

    // The login window's look-up of the own person.
    QueryUserInfoResponse me;
    ASSERT_TRUE(ZelkRoster::GetInstance()->QueryUserInfoSync(10001, me));
    ASSERT_EQ(me.users.size(), 1u);
    EXPECT_EQ(me.users[0].loginName, "user001");

    // Registering again on the same session (the main window does so when
    // the server reports its PC offline) hands the server the servant it
    // has: a second one would bring every push twice.
    const ZelkStandIn::CallbackSeq before = Control()->callbacks(device);
    ASSERT_EQ(before.size(), 1u);
    {
        zelktest::LogCapture log(google::GLOG_INFO, google::GLOG_INFO);
        ASSERT_TRUE(UserPresenceManager::GetInstance()->SetCallback(nullptr, true));
        ASSERT_TRUE(WaitUntil([&] {
            const std::vector<std::string> lines = log.Lines();
            return std::find(lines.begin(), lines.end(), "[ZelkDeviceSessionCallback]==>setcallback ok!1") !=
                   lines.end();
        }));
    }
    const ZelkStandIn::CallbackSeq registered = Control()->callbacks(device);
    ASSERT_EQ(registered.size(), 1u);
    EXPECT_EQ(registered.front()->ice_getIdentity(), before.front()->ice_getIdentity());

    // Pushes reach the hub and the presence cache, once each.
    SessionMessage msg;
    msg.msgID = 901;
    msg.sessionID = 44;
    const std::string content = "{\"items\":[]}";
    msg.content.assign(content.begin(), content.end());
    EXPECT_EQ(Control()->pushUserMsg(device, msg), 1);
    EXPECT_TRUE(pushes.WaitFor("UserMsg:901:44:" + content));
    EXPECT_EQ(Control()->pushUserState(device, 10077, 5, 1, 2, 0), 1);
    EXPECT_TRUE(pushes.WaitFor("Presence:10077"));
    EXPECT_FALSE(UserPresenceManager::GetInstance()->IsOtherDeviceOffline(10077));
    EXPECT_EQ(Control()->pushKickedOff(device, 10001), 1);
    EXPECT_TRUE(pushes.WaitFor("Kicked"));

    // The presence thread asks for the own state at once and again after
    // each 20000 ms.
    ASSERT_TRUE(UserPresenceManager::GetInstance()->StartRefreshThread());
    auto asked = [&] { return CountOf(Operations(Control()->received()), "UserManager.getUserState"); };
    ASSERT_TRUE(WaitUntil([&] { return asked() >= 1; }));
    // The thread may not be waiting yet when time moves on: keep moving it.
    EXPECT_TRUE(WaitUntil([&] {
        m_time.Advance(20000);
        return asked() >= 3;
    }));
    EXPECT_TRUE(UserPresenceManager::GetInstance()->StopRefreshThread());
    EXPECT_FALSE(UserPresenceManager::GetInstance()->StopRefreshThread());
}

// The chain ends the index connection itself once it has the system
// settings; the router reports that end when it gets round to it, and the
// main window, listening by then, would take a reported end for a loss.
TEST_F(LoginChainTest, TheIndexConnectionTheChainEndsIsNoLoss)
{
    zelktest::LogCapture log(google::GLOG_INFO, google::GLOG_INFO);
    LogIn();
    std::string end;
    ASSERT_TRUE(WaitUntil([&] {
        for (const std::string& line : log.Lines())
            if (line.rfind("[index]==>session down", 0) == 0)
                end = line;
        return !end.empty();
    }));
    EXPECT_EQ(end, "[index]==>session down (not reported)");
    EXPECT_EQ(CountOf(m_driver->Events(), "index:Disconnect"), 0u) << ::testing::PrintToString(m_driver->Events());
}

TEST_F(LoginChainTest, OwnPresenceIsSetAndTheLogoutEndsTheTicket)
{
    LogIn();
    const int me = m_context->GetUserId();
    UserPresenceManagerPtr presence = UserPresenceManager::GetInstance();
    auto received = [&](const std::string& op, const std::string& detail) {
        return WaitUntil([&] {
            for (const auto& r : Control()->received())
                if (r.operation == op && r.detail == detail)
                    return true;
            return false;
        });
    };
    auto state = [](int user, int pPresence) {
        PresenceRecord record = PresenceRecord();
        record.userID = user;
        record.pPresence = pPresence;
        return record;
    };
    zelktest::LogCapture errors;
    // The main window puts its own PC online in the cache when it starts;
    // an own state answered while the cache holds it offline is dropped.
    PresenceRecord online = state(me, 0);
    online.mPresence = Offline;
    presence->SetPresenceRecord(me, online);

    // The own state is accepted and lands in the presence cache.
    ASSERT_TRUE(presence->ReqSetUserState(state(me, 2)));
    EXPECT_TRUE(received("UserManager.setUserState", "userID=" + std::to_string(me) + " pPresence=2"));
    EXPECT_TRUE(WaitUntil([&] {
        PresenceRecord cached;
        return presence->FindPresenceRecord(me, cached) && cached.pPresence == 2;
    }));
    EXPECT_TRUE(errors.Lines().empty()) << errors.Text();

    // Someone else's state is refused by the server and changes nothing here.
    ASSERT_TRUE(presence->ReqSetUserState(state(10002, 2)));
    EXPECT_TRUE(WaitUntil([&] { return errors.Text().find("setUserStateCB,retCode:101") != std::string::npos; }))
        << errors.Text();
    PresenceRecord other;
    EXPECT_FALSE(presence->FindPresenceRecord(10002, other) && other.pPresence == 2);

    // After the logout the ticket is gone: the next state is refused too.
    ASSERT_TRUE(m_context->Logout());
    EXPECT_TRUE(received("UserManager.logout", "userId=" + std::to_string(me)));
    errors.Clear();
    ASSERT_TRUE(presence->ReqSetUserState(state(me, 1)));
    EXPECT_TRUE(WaitUntil([&] { return errors.Text().find("setUserStateCB,retCode:101") != std::string::npos; }))
        << errors.Text();
    PresenceRecord cached;
    ASSERT_TRUE(presence->FindPresenceRecord(me, cached));
    EXPECT_EQ(cached.pPresence, 2);
}

// The server may take one user's requests on several threads at once: state
// changes made in a row go one at a time, each after the answer to the one
// before, so the server applies them (and the others see them) in the order
// the user made them, the last one last.
TEST_F(LoginChainTest, OwnStateChangesReachTheServerInTheOrderTheyWereMade)
{
    LogIn();
    const int me = m_context->GetUserId();
    UserPresenceManagerPtr presence = UserPresenceManager::GetInstance();
    PresenceRecord online = PresenceRecord();
    online.userID = me;
    online.mPresence = Offline;
    presence->SetPresenceRecord(me, online);
    auto sent = [&] {
        std::vector<std::string> states;
        for (const auto& r : Control()->received())
            if (r.operation == "UserManager.setUserState")
                states.push_back(r.detail);
        return states;
    };
    const std::string prefix = "userID=" + std::to_string(me) + " pPresence=";

    Control()->setAnswering(false);
    for (int state : {2, 1, 0}) {
        PresenceRecord record = online;
        record.pPresence = state;
        ASSERT_TRUE(presence->ReqSetUserState(record));
    }
    // The first one is held by the server; the others wait for its answer.
    ASSERT_TRUE(WaitUntil([&] { return !sent().empty(); }));
    EXPECT_EQ(sent(), std::vector<std::string>{prefix + "2"});
    Control()->setAnswering(true);
    ASSERT_TRUE(WaitUntil([&] { return sent().size() == 3; })) << sent().size();
    EXPECT_EQ(sent(), (std::vector<std::string>{prefix + "2", prefix + "1", prefix + "0"}));
    EXPECT_TRUE(WaitUntil([&] {
        PresenceRecord cached;
        return presence->FindPresenceRecord(me, cached) && cached.pPresence == 0;
    }));

    // A change made after them all were answered goes at once.
    PresenceRecord away = online;
    away.pPresence = 1;
    ASSERT_TRUE(presence->ReqSetUserState(away));
    EXPECT_TRUE(WaitUntil([&] { return sent().size() == 4; }));
}

TEST_F(LoginChainTest, KeepAliveHoldsOnCheckStateAndGivesUpWhenTheServerIsSilent)
{
    LogIn();
    const int device = m_context->GetDeviceRegId();

    // An awaited keep-alive answer is satisfied by the server's checkState.
    ASSERT_TRUE(KeepHeartHelper::GetInstance()->ArmReplyTimeout());
    EXPECT_EQ(Control()->pushCheckState(device, 1), 1);
    m_time.Advance(60000);
    zelktest::Pump(5);
    EXPECT_FALSE(m_driver->Has("command:Disconnect"));

    // A server that stops answering: after 60000 ms the three connections go,
    // and the main window's reconnection (5, 2) logs in again without a new
    // registration.
    m_driver->reconnectOnLoss = true;
    Control()->clearReceived();
    Control()->setAnswering(false);
    ASSERT_TRUE(KeepHeartHelper::GetInstance()->reqCallback());
    m_time.Advance(60000);
    ASSERT_TRUE(m_driver->WaitFor("command:Disconnect"));
    Control()->setAnswering(true);
    zelktest::Pump(5);
    m_time.Advance(5000);
    ASSERT_TRUE(m_driver->WaitFor("command:Handle:5")) << ::testing::PrintToString(m_driver->Events());
    EXPECT_TRUE(InOrder(m_driver->Events(), {"command:Disconnect", "command:Success:5", "DeviceState:1",
                                             "SetCallback", "command:Handle:5"}));
    const std::vector<std::string> ops = Operations(Control()->received());
    EXPECT_TRUE(InOrder(ops, {"SSLSessionManager.create", "DeviceManager.getDeviceState", "DeviceSession.setCallback",
                              "UserManager.login"}))
        << ::testing::PrintToString(ops);
    EXPECT_EQ(CountOf(ops, "DeviceManager.registerDevice"), 0u);
    EXPECT_EQ(CountOf(ops, "UserManager.getSsoToken"), 0u);
}

TEST_F(LoginChainTest, ChangedCorporationDataIsFetchedAgainBeforeTheLogin)
{
    LogIn();
    Control()->bumpCorpData();
    Control()->clearReceived();
    m_driver->Clear();
    Command()->Close();
    ASSERT_TRUE(m_driver->LoginCommand());
    ASSERT_TRUE(m_driver->WaitFor("command:Handle:3")) << ::testing::PrintToString(m_driver->Events());
    EXPECT_TRUE(InOrder(m_driver->Events(), {"UpdateCorpInfo", "index:Success:4", "index:Handle:4",
                                             "command:Success:3", "command:Handle:3"}));
    const std::vector<std::string> ops = Operations(Control()->received());
    EXPECT_EQ(CountOf(ops, "SystemRouter.getSystemConfig"), 1u);
    EXPECT_EQ(CountOf(ops, "DeviceManager.registerDevice"), 0u);
}

TEST_F(LoginChainTest, WithdrawnDeviceIsReportedAsInvalid)
{
    LogIn();
    Control()->invalidateDevice(m_context->GetDeviceRegId());
    Command()->Close();
    ASSERT_TRUE(m_driver->LoginCommand());
    EXPECT_TRUE(m_driver->WaitFor("InvalidDevice:201"));
    EXPECT_EQ(m_login.GetCurrentServerIp(), L"");
}

TEST_F(LoginChainTest, NewerVersionWritesTheUpdaterDescriptionAndStartsIt)
{
    ClientVersionInfo offer;
    offer.packageId = 77;
    offer.version = "v9.1.2.3";
    offer.serverText1 = "notes";
    offer.packageUrl = "group1/M00/zelk-9.1.2.3.pkg";
    offer.serverText2 = "";
    offer.packageSize = 123456;
    offer.serverText3 = std::string(300, 'x'); // a five-byte size prefix
    offer.serverText4 = "四";
    offer.forceUpdate = "0";
    Control()->setOfferedVersion(offer);
    ASSERT_TRUE(m_driver->Login("user001", "123456"));
    ASSERT_TRUE(WaitUntil([&] { return !m_launcher.endCodes.empty(); })) << ::testing::PrintToString(m_driver->Events());
    EXPECT_EQ(m_launcher.endCodes, std::vector<int>{0});
    ASSERT_EQ(m_launcher.programs.size(), 1u);
    EXPECT_EQ(m_launcher.programs[0], Quarn::WideToUtf8(GetExeDir(true)) + "ZelkUpdate");
    const std::string file = m_launcher.files[0];
    EXPECT_EQ(file.substr(0, m_root.dataRoot().size() + 8), m_root.dataRoot() + "/Update/");
    EXPECT_EQ(file.size(), m_root.dataRoot().size() + 8 + 32 + 4);
    EXPECT_EQ(Mode(file), 0600);

    std::string keyPath, certPath, regId;
    ASSERT_TRUE(m_context->LoadDeviceRegistration(keyPath, certPath, regId));
    Bytes expected;
    expected.Int(77).Str("v9.1.2.3").Str("notes").Str(offer.packageUrl).Str("").Int(123456).Str(offer.serverText3)
        .Str("四").Str("0");
    expected.Str("router").Str("Glacier2-SSL").Str(s_env->Host()).Int(s_env->RouterPort());
    const Ice::Context context = Command()->getConnectContext();
    expected.Size(context.size());
    for (const auto& entry : context) // std::map: ascending key order
        expected.Str(entry.first).Str(entry.second);
    std::string installPath = Quarn::WideToUtf8(GetExeDir(false));
    expected.Str(certPath).Str(keyPath).Str(m_root.dataRoot()).Str(installPath);

    std::ifstream in(file, std::ios::binary);
    const std::vector<unsigned char> written((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    EXPECT_EQ(written, expected.Data());
    EXPECT_EQ(context.at("SesseionType"), "command");
    // Never the end of the login: the client is about to end instead.
    EXPECT_FALSE(m_driver->Has("command:Handle:3"));
}

// A file where the data root's update folder belongs (a copy or a restore
// gone wrong) is kept aside: no description could be written beside it, so
// no update would ever start, and a forced one would end every sign-in.
TEST_F(LoginChainTest, AFileWhereTheUpdateFolderBelongsDoesNotStopTheUpdate)
{
    const std::string update = m_root.dataRoot() + "/Update";
    { std::ofstream(update) << "kept"; }
    ClientVersionInfo offer;
    offer.packageId = 78;
    offer.version = "v9.1.2.4";
    offer.packageUrl = "group1/M00/zelk-9.1.2.4.pkg";
    offer.packageSize = 1000;
    offer.forceUpdate = "1";
    Control()->setOfferedVersion(offer);
    ASSERT_TRUE(m_driver->Login("user001", "123456"));
    ASSERT_TRUE(WaitUntil([&] { return !m_launcher.endCodes.empty(); })) << ::testing::PrintToString(m_driver->Events());
    ASSERT_EQ(m_launcher.files.size(), 1u);
    EXPECT_EQ(m_launcher.files[0].substr(0, update.size() + 1), update + "/");
    EXPECT_TRUE(fs::is_regular_file(m_launcher.files[0]));

    std::vector<std::string> aside;
    for (const auto& e : fs::directory_iterator(m_root.dataRoot()))
        if (e.path().filename().string().rfind("Update.damaged-", 0) == 0)
            aside.push_back(e.path().string());
    ASSERT_EQ(aside.size(), 1u);
    std::ifstream in(aside[0]);
    std::string kept;
    std::getline(in, kept);
    EXPECT_EQ(kept, "kept");
}

TEST_F(LoginChainTest, LoginFailuresEndWithTheirErrors)
{
    // Wrong password and a locked account, each ending the chain.
    ASSERT_TRUE(m_driver->Login("user001", "wrong"));
    ASSERT_TRUE(m_driver->WaitFor("command:Error:310")) << ::testing::PrintToString(m_driver->Events());
    Control()->lockAccount("user002", true);
    m_driver->Clear();
    ASSERT_TRUE(m_driver->Login("user002", "123456"));
    EXPECT_TRUE(m_driver->WaitFor("command:Error:326")) << ::testing::PrintToString(m_driver->Events());
    Control()->lockAccount("user002", false);

    // A router nobody listens at.
    m_driver->Clear();
    HeadlessDriver nowhere(s_env->Host(), FreePort(), &m_share);
    ASSERT_TRUE(nowhere.Login("user001", "123456"));
    ASSERT_TRUE(nowhere.WaitForPrefix("index:Error:"));
    EXPECT_EQ(nowhere.LastError().source, CZelkError::FromConnection);
    EXPECT_EQ(nowhere.LastError().text, "网络异常") << "the system's text, never the exception's";
}

TEST_F(LoginChainTest, NoCommandConnectionWithoutTheDeviceKey)
{
    LogIn();
    std::string keyPath, certPath, regId;
    ASSERT_TRUE(m_context->LoadDeviceRegistration(keyPath, certPath, regId));
    Command()->Close();
    // The end of the closed session is reported on an Ice thread; no new
    // session follows here, so the case waits for it.
    ASSERT_TRUE(m_driver->WaitFor("command:Disconnect"));
    ASSERT_EQ(::truncate(keyPath.c_str(), 0), 0);
    Control()->clearReceived();
    EXPECT_FALSE(m_driver->LoginCommand());
    EXPECT_TRUE(m_driver->Has("InternalError"));
    EXPECT_EQ(CountOf(Operations(Control()->received()), "SSLSessionManager.create"), 0u);
}

} // namespace

namespace {

TEST_F(LoginChainTest, RefreshMessageAsksOnlyWhileRunningAndOnline)
{
    LogIn();
    UserPresenceManagerPtr presence = UserPresenceManager::GetInstance();
    PresenceRecord own;
    own.userID = 10001;
    own.pDeviceID = m_context->GetDeviceRegId();
    own.mDeviceID = 0;
    own.mPresence = Offline;
    own.mdeviceType = 1;
    own.mosPlatform = 1;
    // The thread is not started: the test posts its message itself.
    RefreshPresenceThreadPtr thread = new RefreshPresenceThread();
    auto asked = [&] { return CountOf(Operations(Control()->received()), "UserManager.getUserState"); };
    struct Case {
        const char* name;
        int ownPc;
        bool stopped;
        size_t requests;
    };
    const Case cases[] = {
        {"running and online", 0, false, 1},
        {"own PC offline", Offline, false, 0},
        {"stopped", 0, true, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        own.pPresence = c.ownPc;
        presence->SetPresenceRecord(own.userID, own);
        if (c.stopped)
            thread->Stop();
        Control()->clearReceived();
        ASSERT_TRUE(win::PostOwned(thread->GetHwnd(), RefreshPresenceThread::kRefreshMessage, 0,
                                   std::unique_ptr<std::vector<int>>(new std::vector<int>{10002, 10003})));
        zelktest::Pump(5);
        // A request sent after the message's would-be request: once the
        // server has it, the other one would have arrived too.
        ASSERT_TRUE(presence->ReqGetOnlineUser());
        EXPECT_TRUE(WaitUntil([&] { return CountOf(Operations(Control()->received()), "SystemStat.getOnlineUser") > 0; }));
        EXPECT_TRUE(WaitUntil([&] { return asked() >= c.requests; }));
        EXPECT_EQ(asked(), c.requests);
    }
}


// The users watched grow with every department opened; the server takes a
// list of at most 1000 and refuses a longer one whole.
TEST_F(LoginChainTest, PresenceOfMoreUsersThanTheServerTakesIsAskedInParts)
{
    LogIn();
    std::vector<int> ids;
    for (int id = 10001; id <= 12500; ++id)
        ids.push_back(id);
    Control()->clearReceived();
    ASSERT_TRUE(UserPresenceManager::GetInstance()->ReqGetUserState(ids, false));
    auto asks = [&] {
        std::vector<std::string> details;
        for (const ZelkStandIn::CallRecord& rec : Control()->received())
            if (rec.operation == "UserManager.getUserState")
                details.push_back(rec.detail);
        return details;
    };
    EXPECT_TRUE(WaitUntil([&] { return asks().size() >= 3; }));
    std::vector<std::string> details = asks();
    std::sort(details.begin(), details.end());
    EXPECT_EQ(details, (std::vector<std::string>{"1000 users", "1000 users", "500 users"}));
}

} // namespace
