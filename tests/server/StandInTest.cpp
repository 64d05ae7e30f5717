// The stand-in server's login path, as the client walks it through the router.
#include "Database.h"
#include "DemoCorp.h"
#include "DeviceCa.h"
#include "LoopbackListener.h"
#include "StandInClient.h"
#include "StandInEnvironment.h"
#include "StandInState.h"

#include <EventWait.h>
#include <ProcessStat.h>
#include <ZelkIce/CoordinatorProxy.h>
#include <ZelkSlice/ZelkMessage.h>

#include <QCoreApplication>

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <csignal>
#include <filesystem>
#include <fstream>
#include <map>
#include <mutex>
#include <set>
#include <vector>

using namespace ZelkStandIn;
using ZelkIceLib::CoordinatorProxy;
using ZelkIceLib::CoordinatorProxyPtr;

namespace {

// A 32-digit and a 16-digit hex part joined by a slash, the form of the other computer ids here.
// It is used twice: to register a device in the login test, and as part of the signed text in the
// device CA test, where no server runs.
const char kComputerId[] = "00112233445566778899aabbccddeeff/0011223344556677";

// Walks a client through registration, command connection and login against one running server.
// The server is shared by the whole suite, so whatever a test leaves there (devices, tickets,
// locks, an offered version) is seen by the tests after it; settings made through Control() are
// therefore put back at the end of a test. The command proxy and its signal log belong to a single
// test, and OpenCommand must run before Login or any other use of m_command.
class StandInLoginPath : public ::testing::Test
{
protected:
    // Starts the one server for all tests of the fixture. The CA file is known only once the
    // environment has started, and it must be set before a proxy connects to the router.
    static void SetUpTestSuite()
    {
        ZelkIceLib::IniLogger();
        s_env = new StandInEnvironment;
        ASSERT_TRUE(s_env->Started()) << s_env->Error();
        ZelkIceLib::SetRouterCaFile(s_env->CaFile());
    }
    static void TearDownTestSuite()
    {
        delete s_env;
        s_env = nullptr;
    }

    // The environment is assigned before its start is checked, so s_env can be set and yet not
    // running; both are tested. A fatal failure here makes gtest skip the test body, while
    // TearDown still runs.
    void SetUp() override { ASSERT_TRUE(s_env && s_env->Started()); }

    // A logged-out command session for a freshly registered device.
    void OpenCommand(const std::string& computerId, TestDevice& device)
    {
        // The folder takes its name from the first eight characters of the id, for example
        // "00112233" for kComputerId. Ids that differ only after those characters would share a
        // folder.
        std::string dir = s_env->Dir() + "/" + computerId.substr(0, 8);
        std::filesystem::create_directories(dir);
        std::string reason;
        ASSERT_TRUE(RegisterTestDevice(*s_env, dir, computerId, device, reason)) << reason;
        m_command = new CoordinatorProxy("command");
        m_command->Init();
        // Attached before the connection is made, so that the signals of the connection itself are
        // recorded. They are also what the assertion below prints when it fails.
        m_log.Attach(m_command);
        ASSERT_TRUE(ConnectCommand(*s_env, m_command, m_log, device)) << ::testing::PrintToString(m_log.Events());
    }

    // Sends one login over m_command, the password as the upper-case hex of its MD5. The answer is
    // returned unchecked, so that callers can expect a refusal. The device id is taken from the
    // argument, not from the session, which lets a test log in with an id other than the one it
    // connected with.
    Zelk::LoginResponse Login(const TestDevice& device, const std::string& account, const std::string& password)
    {
        Zelk::LoginRequest req;
        req.deviceRegId = device.deviceRegId;
        req.account = account;
        req.password = Md5UpperHex(password);
        req.corpId = DemoCorp::kCorpId;
        req.reserved = 0;
        return ServiceProxy<Zelk::UserManagerPrx>(m_command, "Zelk.UserManager.ID")->login(req);
    }

    void TearDown() override
    {
        // Null when the test opened no command session, as in the index test, or when SetUp failed
        // before the test body ran.
        if (m_command)
            m_command->Exit();
    }

    static StandInEnvironment* s_env;
    CoordinatorProxyPtr m_command;
    SignalLog m_log;
};

StandInEnvironment* StandInLoginPath::s_env = nullptr;

// Follows the order a client needs: the corporation info gives the id and the two version numbers,
// and the id then opens the server list and the configuration. Each of those answers must carry
// the version announced in the info.
TEST_F(StandInLoginPath, IndexSessionServesTheCorporationData)
{
    CoordinatorProxyPtr index = new CoordinatorProxy("index");
    index->Init();
    SignalLog log;
    log.Attach(index);
    ASSERT_TRUE(index->Connect(s_env->Host(), s_env->RouterPort(), RouterIdentity(*s_env), "", "", true,
                               IndexContext(), CoordinatorProxy::createProperties()));
    // A true result from Connect is not taken as enough: the requests below wait for the Success
    // signal.
    ASSERT_TRUE(log.WaitFor("Success"));
    Zelk::SystemRouterPrx router = ServiceProxy<Zelk::SystemRouterPrx>(index, "Zelk.SystemRouter.ID");

    Zelk::GetCorpInfoNewRequest infoReq;
    infoReq.reserved = 0;
    Zelk::GetCorpInfoNewResponse info = router->getCorpInfoNew(infoReq);
    ASSERT_EQ(info.retCode, 0);

    Zelk::GetCorpUrlRequest urlReq;
    urlReq.corpID = info.corp.corpID;
    urlReq.text = "0";
    Zelk::GetCorpUrlResponse urls = router->getCorpUrlNew(urlReq);
    ASSERT_EQ(urls.retCode, 0);
    EXPECT_EQ(urls.corpUrlVersion, info.corp.corpUrlVersion);
    // The server list leads the client to this very router, and to the file
    // store's tracker.
    ASSERT_EQ(urls.urlList.size(), 2u);
    EXPECT_EQ(urls.urlList[1].serverType, 1);
    // The entry holds address and port apart; joined with a colon they must equal the tracker
    // setting of the environment.
    EXPECT_EQ(urls.urlList[1].serverIP + ":" + std::to_string(urls.urlList[1].port),
              s_env->Value("ZELK_STANDIN_TRACKER"));
    EXPECT_EQ(urls.urlList[0].serverType, 0);
    EXPECT_EQ(urls.urlList[0].serverProtocol, 2);
    EXPECT_EQ(urls.urlList[0].instanceName, s_env->InstanceName());
    EXPECT_EQ(urls.urlList[0].serverIP, s_env->Host());
    EXPECT_EQ(urls.urlList[0].port, s_env->RouterPort());

    Zelk::GetSystemConfigRequest cfgReq;
    cfgReq.corpID = info.corp.corpID;
    cfgReq.configVersion = 0;
    Zelk::GetSystemConfigResponse cfg = router->getSystemConfig(cfgReq);
    EXPECT_EQ(cfg.retCode, 0);
    EXPECT_EQ(cfg.corpConfigVersion, info.corp.corpConfigVersion);
    EXPECT_FALSE(cfg.configList.empty());
    // A fresh stand-in turns on every switch of a client feature: the demo
    // shows all the client can do.
    std::map<std::string, std::string> corpSwitches;
    // Only entries with configState 0 are taken as switches in force. A switch that is absent or
    // has another state stays out of the map, so the lookup below yields an empty string and the
    // failure names the switch.
    for (const Zelk::CorpConfig& c : cfg.configList)
        if (c.configState == 0)
            corpSwitches[c.configName] = c.configValue;
    for (const char* name : {"zelk_sysconfig_change_pwd", "zelk_config_device_bind_mode", "zelk_config_client_my_device",
                             "zelk_config_show_online", "zelk_config_pc_watermark"})
        EXPECT_EQ(corpSwitches[name], "1") << name;

    // The request that succeeded above with only the corporation id changed, so the refusal can
    // come from nothing else.
    cfgReq.corpID = 42;
    EXPECT_NE(router->getSystemConfig(cfgReq).retCode, 0);

    // An anonymous session reaches nothing beyond the corporation data.
    Zelk::LoginRequest login;
    login.deviceRegId = 1;
    login.corpId = DemoCorp::kCorpId;
    login.reserved = 0;
    // The refusal is an Ice exception and not a retCode: to this session the user manager does not
    // exist at all.
    EXPECT_THROW(ServiceProxy<Zelk::UserManagerPrx>(index, "Zelk.UserManager.ID")->login(login),
                 Ice::ObjectNotExistException);
    index->Exit();
}

// The same computer id is registered twice in the same folder. RegisterTestDevice returns true for
// both, so the answer 202 counts as a success and is told apart only by registerRetCode.
TEST_F(StandInLoginPath, RegisteringAgainKeepsTheDeviceIdAndAnswers202)
{
    std::string dir = s_env->Dir() + "/again";
    std::filesystem::create_directories(dir);
    TestDevice first, second;
    std::string reason;
    ASSERT_TRUE(RegisterTestDevice(*s_env, dir, "abcdefabcdefabcdefabcdefabcdefab/abcdefabcdefabcd", first, reason)) << reason;
    ASSERT_TRUE(RegisterTestDevice(*s_env, dir, "abcdefabcdefabcdefabcdefabcdefab/abcdefabcdefabcd", second, reason)) << reason;
    EXPECT_EQ(first.registerRetCode, 0);
    EXPECT_EQ(second.registerRetCode, 202);
    EXPECT_EQ(first.deviceRegId, second.deviceRegId);
    // The new key replaces the old one.
    EXPECT_NE(first.keyPem, second.keyPem);
}

// Each case changes one thing against the good login, so the expected code points at a single
// check. The good case comes last and thus also shows that the refusals before it do not block the
// device or the account.
TEST_F(StandInLoginPath, LoginChecksDeviceAccountAndPassword)
{
    TestDevice device;
    OpenCommand(kComputerId, device);
    struct Case
    {
        const char* name;
        // Added to the registered id: 1000 turns device 5 into 1005, while account and password
        // stay right. The 201 is therefore about the device alone.
        int deviceDelta;
        const char* account;
        const char* password;
        int retCode;
    };
    const Case cases[] = {
        {"wrong password", 0, "user001", "wrong", 310},
        {"unknown account: told like a wrong password", 0, "nobody", "123456", 310},
        {"unknown device", 1000, "user001", "123456", 201},
        {"good", 0, "user001", "123456", 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TestDevice d = device;
        d.deviceRegId += c.deviceDelta;
        Zelk::LoginResponse resp = Login(d, c.account, c.password);
        EXPECT_EQ(resp.retCode, c.retCode);
        // A ticket comes with a successful login and with nothing else: it must be empty exactly
        // when the code is not 0.
        EXPECT_EQ(resp.loginTicket.empty(), c.retCode != 0);
    }
}

// Takes one ticket through its whole life: granted by login, accepted by several requests, refused
// when altered, and refused again after logout. The same token request is reused throughout, so
// its fields other than the ticket cannot explain a refusal.
TEST_F(StandInLoginPath, LoggedInRequestsNeedTheTicket)
{
    TestDevice device;
    OpenCommand("fedcba9876543210fedcba9876543210/fedcba9876543210", device);
    Zelk::LoginResponse login = Login(device, "user002", "123456");
    ASSERT_EQ(login.retCode, 0);
    Zelk::UserManagerPrx users = ServiceProxy<Zelk::UserManagerPrx>(m_command, "Zelk.UserManager.ID");

    Zelk::GetSsoTokenRequest token;
    token.deviceRegId = device.deviceRegId;
    token.userId = login.userId;
    token.loginTicket = login.loginTicket;
    token.domains.push_back("ZELK_INNER_DOMAIN");
    Zelk::GetSsoTokenResponse tokens = users->getSsoToken(token);
    ASSERT_EQ(tokens.retCode, 0);
    ASSERT_EQ(tokens.tokenList.size(), 1u);
    EXPECT_EQ(tokens.tokenList[0].domain, "ZELK_INNER_DOMAIN");
    // Searching backwards from position 0 can match only at the start, so this tests for a prefix.
    EXPECT_EQ(tokens.tokenList[0].value.rfind("token=", 0), 0u);

    Zelk::GetUserConfigRequest config;
    config.deviceRegId = device.deviceRegId;
    config.userId = login.userId;
    config.loginTicket = login.loginTicket;
    config.configVersion = 0;
    const Zelk::GetUserConfigResponse rights = users->getUserConfig(config);
    EXPECT_EQ(rights.retCode, 0);
    std::map<std::string, std::string> userSwitches;
    for (const Zelk::CorpConfig& c : rights.configList)
        if (c.configState == 0)
            userSwitches[c.configName] = c.configValue;
    for (const char* name : {"zelk_perm_send_file", "zelk_perm_meeting_audio", "zelk_perm_group_add_department",
                             "zelk_perm_update_contact_info", "zelk_perm_update_signature", "zelk_perm_update_photo",
                             "zelk_perm_create_group"})
        EXPECT_EQ(userSwitches[name], "1") << name;

    // Presence count and device state follow the login.
    Zelk::GetOnlineUserRequest online;
    online.corpId = DemoCorp::kCorpId;
    // At least one and not exactly one, because the server is shared and sessions of other tests
    // may be counted too.
    EXPECT_GE(ServiceProxy<Zelk::SystemStatPrx>(m_command, "Zelk.SystemStat.ID")->getOnlineUser(online).pcCount, 1);
    Zelk::GetDeviceStateRequest state;
    state.deviceRegId = device.deviceRegId;
    Zelk::GetDeviceStateResponse stateResp =
        ServiceProxy<Zelk::DeviceManagerPrx>(m_command, "Zelk.DeviceManager.ID")->getDeviceState(state);
    EXPECT_EQ(stateResp.retCode, 0);
    // The request names only the device; the server must know by itself which user logged in
    // there.
    EXPECT_EQ(stateResp.userID, login.userId);

    Zelk::GetSsoTokenRequest forged = token;
    // Inverts the bits of the last byte. The length and all other bytes stay as issued, so the
    // server has to compare the whole ticket to notice.
    forged.loginTicket.back() ^= 0xFF;
    EXPECT_NE(users->getSsoToken(forged).retCode, 0);

    Zelk::LogoutRequest logout;
    logout.deviceRegId = device.deviceRegId;
    logout.userId = login.userId;
    logout.loginTicket = login.loginTicket;
    EXPECT_EQ(users->logout(logout).retCode, 0);
    // The very request that was answered with a token above: logging out has ended the ticket.
    EXPECT_NE(users->getSsoToken(token).retCode, 0);
}

// Uses two devices at once: user003 watches over m_command while user004 changes his state over a
// second proxy. The change has to arrive at the watcher as a push and also show in a later query.
TEST_F(StandInLoginPath, PresenceFollowsLoginAndReachesOtherDevices)
{
    TestDevice watcherDevice;
    OpenCommand("33333333333333333333333333333333/3333333333333333", watcherDevice);
    Zelk::LoginResponse watcher = Login(watcherDevice, "user003", "123456");
    ASSERT_EQ(watcher.retCode, 0);
    // Registered before the other user changes his state, so that the push finds a receiver.
    RecordingCallbackPtr pushes = RegisterCallback(m_command);

    // A second PC, of another user.
    std::string dir = s_env->Dir() + "/second";
    std::filesystem::create_directories(dir);
    TestDevice otherDevice;
    std::string reason;
    ASSERT_TRUE(RegisterTestDevice(*s_env, dir, "44444444444444444444444444444444/4444444444444444", otherDevice, reason))
        << reason;
    CoordinatorProxyPtr other = new CoordinatorProxy("other");
    other->Init();
    SignalLog otherLog;
    otherLog.Attach(other);
    ASSERT_TRUE(ConnectCommand(*s_env, other, otherLog, otherDevice));
    Zelk::LoginRequest login;
    login.deviceRegId = otherDevice.deviceRegId;
    login.account = "user004";
    login.password = Md5UpperHex("123456");
    login.corpId = DemoCorp::kCorpId;
    login.reserved = 0;
    Zelk::UserManagerPrx otherUsers = ServiceProxy<Zelk::UserManagerPrx>(other, "Zelk.UserManager.ID");
    Zelk::LoginResponse me = otherUsers->login(login);
    ASSERT_EQ(me.retCode, 0);

    Zelk::SetUserStateRequest set;
    set.deviceRegId = otherDevice.deviceRegId;
    set.userId = me.userId;
    set.loginTicket = me.loginTicket;
    set.state.userID = me.userId;
    set.state.pPresence = 1;
    EXPECT_EQ(otherUsers->setUserState(set).retCode, 0);
    // The recorded text holds the user id and then the presence, here the 1 set just above.
    EXPECT_TRUE(pushes->WaitFor("UserState:" + std::to_string(me.userId) + ":1"));
    // The header still names user004 with his valid ticket; only the state inside names the
    // watcher. The server must compare the two and not trust the state's user id.
    set.state.userID = watcher.userId; // nobody sets another user's state
    EXPECT_NE(otherUsers->setUserState(set).retCode, 0);

    Zelk::GetUserStateRequest get;
    get.deviceRegId = watcherDevice.deviceRegId;
    get.userId = watcher.userId;
    get.loginTicket = watcher.loginTicket;
    // The answer has one entry for each id asked for, in the same order. The id 99999 is not
    // dropped but reported as offline, so the positions below can be relied on.
    get.userIds = {watcher.userId, me.userId, 99999};
    Zelk::GetUserStateResponse states =
        ServiceProxy<Zelk::UserManagerPrx>(m_command, "Zelk.UserManager.ID")->getUserState(get);
    ASSERT_EQ(states.retCode, 0);
    ASSERT_EQ(states.states.size(), 3u);
    // Still 0 although the refused request above carried presence 1 for this user: a refusal must
    // leave his state untouched.
    EXPECT_EQ(states.states[0].pPresence, 0);
    EXPECT_EQ(states.states[0].pDeviceID, watcherDevice.deviceRegId);
    EXPECT_EQ(states.states[1].pPresence, 1);
    EXPECT_EQ(states.states[2].pPresence, Zelk::Offline);
    // TearDown ends m_command only, so the second proxy is closed here.
    other->Exit();
}

TEST_F(StandInLoginPath, CheckVersionOffersOnlyAnotherVersion)
{
    TestDevice device;
    OpenCommand("11111111111111111111111111111111/1111111111111111", device);
    Zelk::VersionManagerPrx versions = ServiceProxy<Zelk::VersionManagerPrx>(m_command, "Zelk.VersionManager.ID");
    Zelk::CheckVersionRequest req;
    req.corpId = DemoCorp::kCorpId;
    req.reserved1 = 0;
    req.reserved2 = 0;
    req.clientVersion = "v5.0.0.1";
    req.userId = 0;
    EXPECT_EQ(versions->checkVersion(req).retCode, 106);

    Zelk::ClientVersionInfo offered;
    offered.packageId = 7;
    offered.version = "v5.0.0.2";
    offered.packageSize = 1000;
    offered.forceUpdate = "0";
    s_env->Control()->setOfferedVersion(offered);
    Zelk::CheckVersionResponse resp = versions->checkVersion(req);
    EXPECT_EQ(resp.retCode, 0);
    EXPECT_EQ(resp.versionInfo.version, "v5.0.0.2");
    req.clientVersion = "v5.0.0.2";
    EXPECT_EQ(versions->checkVersion(req).retCode, 106);
    // An empty version info replaces the offer, so that later tests on the shared server do not
    // meet v5.0.0.2.
    s_env->Control()->setOfferedVersion(Zelk::ClientVersionInfo());
}

// Asks for parts of a 70,000-byte file over a registered device that has not logged in: the device
// is enough for a download, and losing it is enough to be refused.
TEST_F(StandInLoginPath, DownloadPackageServesRangesOfTheNamedFileToDevicesOnly)
{
    TestDevice device;
    OpenCommand("33333333333333333333333333333333/3333333333333333", device);
    std::string package(70000, '\0');
    // The pattern repeats only after 256 bytes, since 7 is odd. An answer shifted by one or a few
    // bytes therefore differs from the expected part.
    for (size_t i = 0; i < package.size(); ++i)
        package[i] = static_cast<char>(i * 7);
    const std::string file = s_env->Dir() + "/package.bin";
    std::ofstream(file, std::ios::binary) << package;
    ASSERT_TRUE(s_env->Control()->setUpdatePackage(9, file));
    // A missing file is refused and leaves package 10 unknown, which the last case below relies on
    // for its 611.
    EXPECT_FALSE(s_env->Control()->setUpdatePackage(10, s_env->Dir() + "/none.bin"));

    Zelk::VersionManagerPrx versions = ServiceProxy<Zelk::VersionManagerPrx>(m_command, "Zelk.VersionManager.ID");
    struct Case {
        int packageId, begin, end;
        int retCode;
        size_t from, size; // the bytes of the package answered
    };
    // Both ends of a range are included: 0..8191 is 8192 bytes, and 8192..8192 is one. An empty
    // range thus has its end one below its begin, as in 0..-1, while 100..98 is two below and
    // refused. A begin equal to the size, 70000, still gets an empty answer; 70001 does not. An
    // end past the file is cut: 69990..70100 gives 70000 - 69990 = 10 bytes. The range 0..65536
    // asks for 65,537 bytes and is too many.
    const Case cases[] = {
        {9, 0, 8191, 0, 0, 8192},
        {9, 8192, 8192, 0, 8192, 1},
        {9, 0, -1, 0, 0, 0},              // an empty range
        {9, 69990, 70100, 0, 69990, 10},  // cut at the end
        {9, 70000, 70000, 0, 70000, 0},   // right after the end
        {9, 70001, 70001, 3101, 0, 0},    // past the end
        {9, -1, 10, 3101, 0, 0},
        {9, 100, 98, 3101, 0, 0},
        {9, 0, 65536, 3102, 0, 0},        // more than one answer carries
        {10, 0, 10, 611, 0, 0},           // no such package
    };
    for (const Case& c : cases) {
        Zelk::DownloadPackageRequest req;
        req.packageId = c.packageId;
        req.begin = c.begin;
        req.end = c.end;
        const Zelk::DownloadPackageResponse resp = versions->downloadPackage(req);
        EXPECT_EQ(resp.retCode, c.retCode) << c.begin << ".." << c.end;
        // Refused cases have size 0 and so expect no data beside the error code. Taking a
        // substring at 70000 is allowed, as a start equal to the length yields an empty string and
        // does not throw.
        EXPECT_EQ(std::string(resp.data.begin(), resp.data.end()), package.substr(c.from, c.size))
            << c.begin << ".." << c.end;
    }
    CallRecordSeq received = s_env->Control()->received();
    // The control interface lists the calls the server received. Both ends must appear there as
    // the client sent them, so the detail text is compared whole.
    EXPECT_TRUE(std::any_of(received.begin(), received.end(), [](const CallRecord& r) {
        return r.operation == "VersionManager.downloadPackage" && r.detail == "packageId=9 begin=8192 end=8192";
    }));

    // A withdrawn device gets nothing.
    s_env->Control()->invalidateDevice(device.deviceRegId);
    Zelk::DownloadPackageRequest req;
    req.packageId = 9;
    req.begin = 0;
    req.end = 10;
    // Package 9 and the range 0..10 are valid, as the cases above show, so 3103 can only be about
    // the device.
    EXPECT_EQ(versions->downloadPackage(req).retCode, 3103);
    s_env->Control()->setUpdatePackage(9, "");
}

// The device is connected but Login is never called. The refusal comes as a retCode, unlike the
// exception an index session gets for an object it may not reach.
TEST_F(StandInLoginPath, SmsWithoutASignedInUserIsRefused)
{
    TestDevice device;
    OpenCommand("22222222222222222222222222222222/2222222222222222", device);
    // SMS is served: a request without a signed-in user is refused as such.
    EXPECT_EQ(ServiceProxy<Zelk::SMSMessagePrx>(m_command, "Zelk.SmsMessage.ID")
                  ->readSmsMessage(Zelk::ReadSmsMessageRequest())
                  .retCode,
              101);
}

TEST(DeviceCaTest, LoginSignatureMustMatchKeyAndData)
{
    // The process id keeps test runs at the same time out of each other's folder.
    std::string dir = std::filesystem::temp_directory_path() / ("zelk-ca-" + std::to_string(getpid()));
    std::filesystem::create_directories(dir);
    DeviceCa::CreateCa(dir + "/ca.pem", dir + "/ca.key", "test CA");
    DeviceCa ca(dir + "/ca.pem", dir + "/ca.key");
    DeviceCredentials mine = ca.Issue(101);
    DeviceCredentials other = ca.Issue(102);
    // The signed text is the device id in decimal followed directly by the computer id, with
    // nothing between them: "101" and then "00112233...".
    const std::string data = std::string("101") + kComputerId;
    const std::string good = SignForTest(mine.privateKeyPem, data);
    ASSERT_EQ(good.size(), 512u); // 2048-bit key, two hex digits per byte

    struct Case
    {
        const char* name;
        std::string cert;
        std::string data;
        std::string signature;
        bool valid;
    };
    // Each bad case breaks one thing. The one that is not hex keeps the right length, so only the
    // digits can give it away; the longer one adds a 257th byte to an otherwise good signature;
    // the other device's certificate comes from the same CA but holds another key.
    const Case cases[] = {
        {"good", mine.certificatePem, data, good, true},
        {"other data", mine.certificatePem, data + "x", good, false},
        {"other device's key", other.certificatePem, data, good, false},
        {"not hex", mine.certificatePem, data, std::string(good.size(), 'z'), false},
        {"longer than the key", mine.certificatePem, data, good + "00", false},
        {"empty", mine.certificatePem, data, "", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(DeviceCa::VerifyLoginSignature(c.cert, c.data, c.signature), c.valid);
    }
    // VerifyLoginSignature is called without a CA object and proves only that key and data match.
    // Who issued the certificate is this separate question, asked here in both directions between
    // two CAs.
    EXPECT_TRUE(ca.IsIssuedByUs(mine.certificatePem));
    DeviceCa::CreateCa(dir + "/other.pem", dir + "/other.key", "other CA");
    DeviceCa otherCa(dir + "/other.pem", dir + "/other.key");
    EXPECT_FALSE(ca.IsIssuedByUs(otherCa.Issue(1).certificatePem));
    EXPECT_FALSE(otherCa.IsIssuedByUs(mine.certificatePem));
    std::filesystem::remove_all(dir);
}

// A key store that refuses new keys while its disk is full.
class RefusingKeyStore : public DeviceKeyStore
{
public:
    // Atomic because the test changes and reads these while the key makers call AddKey from their
    // own threads.
    std::atomic<bool> full{true};
    std::atomic<int> refused{0};

    // Nothing is stored at the start, so the pool has to make its keys itself.
    std::vector<std::pair<long long, std::string>> LoadKeys() override { return {}; }
    // Either throws and keeps nothing, or returns the new key's id. Ids start at 1, being the
    // count after the key was added.
    long long AddKey(const std::string& pem) override
    {
        if (full) {
            ++refused;
            throw DatabaseError("INSERT INTO device_keys (pem) VALUES (?1): database or disk is full");
        }
        std::lock_guard<std::mutex> lock(m_mutex);
        m_kept.push_back(pem);
        return static_cast<long long>(m_kept.size());
    }
    // Does nothing on purpose for the test below: Kept() counts the keys ever accepted and cannot
    // fall again when one is used up.
    void RemoveKey(long long) override {}
    size_t Kept()
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        return m_kept.size();
    }

private:
    std::mutex m_mutex;
    std::vector<std::string> m_kept;
};

TEST(DeviceCaTest, KeysTheStoreRefusesServeFromMemory)
{
    std::string dir = std::filesystem::temp_directory_path() / ("zelk-ca-pool-" + std::to_string(getpid()));
    std::filesystem::create_directories(dir);
    DeviceCa::CreateCa(dir + "/ca.pem", dir + "/ca.key", "test CA");
    // Declared outside the inner block so that it outlives the CA, whose key makers use it through
    // a pointer.
    RefusingKeyStore store;
    {
        DeviceCa ca(dir + "/ca.pem", dir + "/ca.key");
        // The makers' keys are refused by the store: the pool fills all the
        // same (a maker that let the refusal through ended the server).
        ca.StartKeyPool(2, 1, &store);
        EXPECT_TRUE(zelktest::PollUntil([&] { return ca.ReadyKeys() == 2; }, 60000, 10));
        // One refusal for each of the two keys in the pool: every key was offered to the store
        // once and stayed usable in memory after the exception.
        EXPECT_EQ(store.refused, 2);
        EXPECT_TRUE(ca.IsIssuedByUs(ca.Issue(101).certificatePem));
        // Room again: the key made next is kept.
        store.full = false;
        // Issued after the store has room again, so that a key made from now on is accepted. At
        // least one is awaited and not an exact number, since a replacement for the key used by
        // the first Issue may come late and be kept as well.
        EXPECT_TRUE(ca.IsIssuedByUs(ca.Issue(102).certificatePem));
        EXPECT_TRUE(zelktest::PollUntil([&] { return store.Kept() >= 1; }, 60000, 10));
    }
    std::filesystem::remove_all(dir);
}

TEST(DemoCorpTest, GeneratedDataHangsTogether)
{
    DemoCorp corp("127.0.0.1", 1);
    EXPECT_GT(corp.users.size(), 300u);
    std::set<int> departments;
    for (auto& d : corp.departments)
        departments.insert(d.did);
    std::set<std::string> logins;
    std::set<int> userIds;
    for (auto& u : corp.users) {
        EXPECT_TRUE(departments.count(u.department_id)) << u.loginName;
        logins.insert(u.loginName);
        userIds.insert(u.pid);
    }
    // Sets drop duplicates, so equal sizes mean that no two users share a login name.
    EXPECT_EQ(logins.size(), corp.users.size());
    for (auto& g : corp.groups)
        for (auto& m : corp.groupMembers[g.gid])
            EXPECT_TRUE(userIds.count(m.member_id)) << g.gname;
    // The result is an index, one less than the number in the name, and -1 when nobody has that
    // login. With more than 300 users and no user301, the rest have login names of another kind.
    EXPECT_EQ(corp.FindUserByLogin("user300"), 299);
    EXPECT_EQ(corp.FindUserByLogin("user301"), -1);
}

// A process that has ended but was not reaped yet (by whoever adopted it) is
// no longer running.
bool Running(int pid)
{
    // An empty list means that nothing could be read for this pid; it is tested first because
    // there is no first field then. Otherwise the first field is the process state, where Z marks
    // a zombie.
    const std::vector<std::string> fields = zelktest::StatFields(pid);
    return !fields.empty() && fields[0] != "Z";
}

// The pids are read while the environment lives and checked after the inner block, when its
// destructor has stopped the server and the router.
TEST(StandInScriptTest, StopLeavesNoProcessBehind)
{
    std::vector<int> pids;
    {
        StandInEnvironment env;
        ASSERT_TRUE(env.Started()) << env.Error();
        for (const char* file : {"/server.pid", "/router.pid"}) {
            std::ifstream in(env.Dir() + file);
            int pid = 0;
            in >> pid;
            // Catches a missing or empty pid file: the number then stays 0.
            ASSERT_GT(pid, 0);
            EXPECT_TRUE(Running(pid)) << pid;
            pids.push_back(pid);
        }
    }
    for (int pid : pids)
        EXPECT_FALSE(Running(pid)) << pid;
}

// The storage server's port is free when picked and bound only later: a
// program beside this one may take it first. That program, listening there,
// is never taken for the storage server: the start fails and is made again.
TEST(StandInScriptTest, AStorageServerWhosePortWasTakenIsNotTakenForStarted)
{
    // Stays alive for the whole test, so the port remains taken through the failed start and the
    // one after it.
    const zelktest::LoopbackListener other;
    ASSERT_NE(0, other.Port());
    const std::string taken = std::to_string(other.Port());

    // The real server, beside a port picker whose second answer (the first
    // start's storage server) is the taken port.
    char templ[] = "/tmp/zelk-picker-XXXXXX";
    ASSERT_NE(mkdtemp(templ), nullptr);
    const std::string bin = templ;
    const std::string built = QCoreApplication::applicationDirPath().toStdString();
    ASSERT_EQ(0, symlink((built + "/zelk_standin_server").c_str(), (bin + "/zelk_standin_server").c_str()));
    // Each call is a new process, so the script keeps its count in a file beside itself. The first
    // call finds no count, writes 1 and hands over to the real picker; the second answers the
    // taken port; from the third on, the real picker serves again, so the repeated start gets a
    // free port.
    std::ofstream(bin + "/zelk_free_port") << "#!/bin/bash\n"
                                           << "n=$(( $(cat \"$0.count\" 2>/dev/null || echo 0) + 1 ))\n"
                                           << "echo \"$n\" > \"$0.count\"\n"
                                           << "[ \"$n\" = 2 ] && { echo " << taken << "; exit 0; }\n"
                                           << "exec '" << built << "/zelk_free_port' \"$@\"\n";
    // A file written through a stream is not executable, and the picker has to be run as a
    // program.
    ASSERT_EQ(0, chmod((bin + "/zelk_free_port").c_str(), 0755));
    {
        StandInEnvironment env(std::string(), std::string(), bin + "/zelk_standin_server");
        ASSERT_TRUE(env.Started()) << env.Error();
        std::ifstream conf(env.Dir() + "/server.conf");
        std::string servers;
        for (std::string line; std::getline(conf, line);)
            if (line.rfind("StandIn.Storage.Servers=", 0) == 0)
                servers = line;
        // The configuration left after the start must be that of the second attempt, without the
        // taken port.
        EXPECT_EQ(servers.find(":" + taken), std::string::npos) << servers;
        std::ifstream pidFile(env.Dir() + "/storage1.pid");
        int pid = 0;
        pidFile >> pid;
        EXPECT_TRUE(Running(pid)) << pid;
    }
    // Removed only after the block above has ended and its servers, started from this folder, have
    // been stopped.
    std::filesystem::remove_all(bin);
}

// Checks the two ways of ending: stop leaves the database and the keys for a later start, while
// reset deletes the whole folder. Before that, reset is pointed at a foreign folder and must both
// report failure and leave its file in place.
TEST(StandInScriptTest, StopKeepsTheDataAndResetRemovesOnlyAStandInsFolder)
{
    StandInEnvironment env;
    ASSERT_TRUE(env.Started()) << env.Error();
    const std::string dir = env.Dir();
    // A folder that is not a stand-in's is left alone.
    char templ[] = "/tmp/zelk-not-standin-XXXXXX";
    ASSERT_NE(mkdtemp(templ), nullptr);
    const std::string other = templ;
    std::ofstream(other + "/keep.txt") << "mine";
    EXPECT_NE(env.Script("reset", other), 0);
    EXPECT_TRUE(std::filesystem::exists(other + "/keep.txt"));
    std::filesystem::remove_all(other);

    ASSERT_EQ(env.Script("stop"), 0);
    for (const char* kept : {"/standin.db", "/ca.pem", "/ca.key", "/router.key"})
        EXPECT_TRUE(std::filesystem::exists(dir + kept)) << kept;
    EXPECT_EQ(env.Script("reset"), 0);
    EXPECT_FALSE(std::filesystem::exists(dir));
}

} // namespace

// A locked account answers 326 for the right and for the wrong password, where an unlocked one
// answers 310 for a wrong one. The lock is thus decided ahead of the password and tells the caller
// nothing about it.
TEST_F(StandInLoginPath, LockedAccountIsRefusedWhateverThePassword)
{
    TestDevice device;
    OpenCommand("55555555555555555555555555555555/5555555555555555", device);
    s_env->Control()->lockAccount("user005", true);
    EXPECT_EQ(Login(device, "user005", "123456").retCode, 326);
    EXPECT_EQ(Login(device, "user005", "wrong").retCode, 326);
    s_env->Control()->lockAccount("user005", false);
    EXPECT_EQ(Login(device, "user005", "123456").retCode, 0);

    // Any other refusal the client must show, on request.
    s_env->Control()->setLoginRefusal("user005", 221);
    EXPECT_EQ(Login(device, "user005", "123456").retCode, 221);
    // Code 0 takes the forced refusal away. The login after it proves that, and later tests find
    // user005 usable.
    s_env->Control()->setLoginRefusal("user005", 0);
    EXPECT_EQ(Login(device, "user005", "123456").retCode, 0);
}

// Each push returns how many receivers it reached, so 1 is expected for the named device. The wait
// after it shows that the message also arrived at the callback, with the values given here.
TEST_F(StandInLoginPath, ControlPushesReachOnlyTheNamedDevice)
{
    TestDevice device;
    OpenCommand("66666666666666666666666666666666/6666666666666666", device);
    ASSERT_EQ(Login(device, "user006", "123456").retCode, 0);
    RecordingCallbackPtr pushes = RegisterCallback(m_command);

    Zelk::SessionMessage msg;
    msg.msgID = 4242;
    EXPECT_EQ(s_env->Control()->pushUserMsg(device.deviceRegId, msg), 1);
    EXPECT_TRUE(pushes->WaitFor("UserMsg:4242"));
    EXPECT_EQ(s_env->Control()->pushUserState(device.deviceRegId, 10007, 9, 1, 2, 0), 1);
    // The text holds the user id and the last argument, the only 0 among the numbers pushed.
    EXPECT_TRUE(pushes->WaitFor("UserState:10007:0"));
    EXPECT_EQ(s_env->Control()->pushCheckState(device.deviceRegId, 7), 1);
    EXPECT_TRUE(pushes->WaitFor("CheckState:7"));
    EXPECT_EQ(s_env->Control()->pushKickedOff(device.deviceRegId, 10006), 1);
    // A device without servants is reached by nothing.
    EXPECT_EQ(s_env->Control()->pushUserMsg(device.deviceRegId + 5000, msg), 0);
}
