// What the stand-in refuses, tried as an outside client would: through the
// real router, with sessions of its own. After all of it a normal sign-in
// must still work.
#include "DemoCorp.h"
#include "ServiceCommon.h"
#include "StandInClient.h"
#include "StandInEnvironment.h"
#include "StandInState.h"

#include <ZelkIce/CoordinatorProxy.h>

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <memory>
#include <thread>
#include <vector>

using namespace ZelkStandIn;
using ZelkIceLib::CoordinatorProxy;
using ZelkIceLib::CoordinatorProxyPtr;

namespace {

// Both values go to the server as settings in SetUpTestSuite and also drive the loops and clock
// steps of the lock tests, so changing one here moves both sides together. With 3, two wrong
// passwords are still answered as wrong and the third one locks.
const int kLockAfter = 3;
const int kLockSeconds = 600;
const int kTooLarge = 3102;
// Reaches a test in two ways: as the retCode of an ordinary response, or as the code of a
// ZelkException where the call has no response to carry it, as with setCallback.
const int kNotAllowed = 3103;

// A device with its command connection, and the user logged in on it.
struct Client
{
    // Has to be filled by RegisterTestDevice before the command connection is opened or a request
    // is built, since both take the device's number from it.
    TestDevice device;
    CoordinatorProxyPtr command;
    SignalLog log;
    // Holds the last successful login only. After a refused one the earlier user and ticket stay
    // here, and TokenRequest() goes on using them.
    Zelk::LoginResponse login;

    // The command is null when a test stops between creating the Client and connecting it. The
    // body runs before the members are destroyed, so the log attached to the command still exists
    // while Exit() runs.
    ~Client()
    {
        if (command)
            command->Exit();
    }

    // The proxy is built from the current command on every call, so a test that puts another
    // connection into the command field reaches the services through the new one without further
    // steps.
    Zelk::UserManagerPrx Users() { return ServiceProxy<Zelk::UserManagerPrx>(command, "Zelk.UserManager.ID"); }
    Zelk::DeviceManagerPrx Devices() { return ServiceProxy<Zelk::DeviceManagerPrx>(command, "Zelk.DeviceManager.ID"); }

    // Sends the password as the digest from Md5UpperHex, never as plain text, and returns the
    // response whatever its code, so that tests can check refusals. The default password is the
    // one the test accounts start with.
    Zelk::LoginResponse Login(const std::string& account, const std::string& password = "123456")
    {
        Zelk::LoginRequest req;
        req.deviceRegId = device.deviceRegId;
        req.account = account;
        req.password = Md5UpperHex(password);
        req.corpId = DemoCorp::kCorpId;
        req.reserved = 0;
        Zelk::LoginResponse resp = Users()->login(req);
        if (resp.retCode == 0)
            login = resp;
        return resp;
    }

    // A token request as this user on this device, or with another's header.
    Zelk::GetSsoTokenRequest TokenRequest() const
    {
        Zelk::GetSsoTokenRequest req;
        req.deviceRegId = device.deviceRegId;
        req.userId = login.userId;
        req.loginTicket = login.loginTicket;
        // One domain is asked for, so a granted request brings exactly one token. The last test
        // counts on that.
        req.domains.push_back("ZELK_INNER_DOMAIN");
        return req;
    }

    // The client's end of its connection to the router.
    int LocalPort()
    {
        Ice::ConnectionPtr con = command->GetCacheSessionHelper()->communicator()->getDefaultRouter()->ice_getCachedConnection();
        // On an SSL connection the address details sit in the underlying transport's info, not in
        // the SSL info itself. If that is not an IP connection the cast gives null and the port is
        // reported as 0.
        Ice::IPConnectionInfoPtr info = Ice::IPConnectionInfoPtr::dynamicCast(con->getInfo()->underlying);
        return info ? info->localPort : 0;
    }
};
typedef std::unique_ptr<Client> ClientPtr;

// All tests share one server, so accounts, locks and the server's clock carry over from one test
// to the next. Each test therefore signs in with account names that no other test here uses; a new
// test should pick unused ones too.
class StandInGuard : public ::testing::Test
{
protected:
    // The environment has to be started before its CA file can be handed to the client library,
    // and that has to happen before the first connection, or the client could not verify the
    // router's certificate.
    static void SetUpTestSuite()
    {
        ZelkIceLib::IniLogger();
        // The settings are passed as one text with a line for each, here
        // StandIn.LockAfterFailures=3 and StandIn.LockSeconds=600.
        s_env = new StandInEnvironment(std::string(), "StandIn.LockAfterFailures=" + std::to_string(kLockAfter) +
                                                          "\nStandIn.LockSeconds=" + std::to_string(kLockSeconds));
        ASSERT_TRUE(s_env->Started()) << s_env->Error();
        ZelkIceLib::SetRouterCaFile(s_env->CaFile());
    }
    static void TearDownTestSuite()
    {
        delete s_env;
        s_env = nullptr;
    }
    // Checks the shared server again for each test: a fatal failure here keeps the test body from
    // running, so no test dereferences a null or unstarted environment.
    void SetUp() override { ASSERT_TRUE(s_env && s_env->Started()); }

    // A freshly registered device with its command connection open.
    static ClientPtr Open()
    {
        // The counter makes every call a different computer with a directory of its own. The first
        // call formats 0x5000 and 0 into the computer id, then counts up, so its directory is
        // guard1.
        static int next = 0;
        char computerId[64];
        std::snprintf(computerId, sizeof computerId, "%032x/%016x", 0x5000 + next, next);
        ++next;
        std::string dir = s_env->Dir() + "/guard" + std::to_string(next);
        std::filesystem::create_directories(dir);
        ClientPtr c(new Client);
        std::string reason;
        // Failures in here are recorded but do not stop the test, since a fatal assertion cannot
        // leave a function that returns a value. The caller still gets a Client, never null.
        EXPECT_TRUE(RegisterTestDevice(*s_env, dir, computerId, c->device, reason)) << reason;
        c->command = new CoordinatorProxy("guard-command");
        c->command->Init();
        // Attached before connecting, so that no signal of the connection attempt is missed by the
        // wait that follows.
        c->log.Attach(c->command);
        EXPECT_TRUE(ConnectCommand(*s_env, c->command, c->log, c->device));
        return c;
    }

    // Opens a session with no registered device behind it; the context decides which kind, active
    // or index. Unlike a Client, the returned proxy does not end itself, so the test has to call
    // Exit() on it.
    static CoordinatorProxyPtr OpenPasswordPath(SignalLog& log, const Ice::Context& ctx)
    {
        CoordinatorProxyPtr c = new CoordinatorProxy("guard-anonymous");
        c->Init();
        log.Attach(c);
        EXPECT_TRUE(c->Connect(s_env->Host(), s_env->RouterPort(), RouterIdentity(*s_env), "", "", true, ctx,
                               CoordinatorProxy::createProperties()));
        EXPECT_TRUE(log.WaitFor("Success"));
        return c;
    }

    static StandInEnvironment* s_env;
};

StandInEnvironment* StandInGuard::s_env = nullptr;

TEST_F(StandInGuard, AnonymousSessionsReachOnlyTheSignInPath)
{
    // Somebody really is signed in on the device asked about below. Otherwise a user number of 0
    // in the answer would show nothing.
    ClientPtr owner = Open();
    ASSERT_EQ(owner->Login("user010").retCode, 0);

    SignalLog activeLog;
    CoordinatorProxyPtr active = OpenPasswordPath(activeLog, ActiveContext());
    Zelk::DeviceManagerPrx devices = ServiceProxy<Zelk::DeviceManagerPrx>(active, "Zelk.DeviceManager.ID");
    Zelk::GetDeviceStateRequest state;
    state.deviceRegId = owner->device.deviceRegId;
    Zelk::GetDeviceStateResponse stateResp = devices->getDeviceState(state);
    EXPECT_EQ(stateResp.retCode, kNotAllowed);
    EXPECT_EQ(stateResp.userID, 0); // who is signed in stays unsaid
    Zelk::KeepAliveRequest keep;
    keep.deviceRegId = owner->device.deviceRegId;
    EXPECT_EQ(devices->keepAlive(keep).retCode, kNotAllowed);

    // A push receiver on an anonymous session would hear everybody's presence.
    Glacier2::SessionHelperPtr helper = active->GetCacheSessionHelper();
    // The unchecked cast makes no remote call, so the refusal can only come from setCallback
    // itself.
    Zelk::DeviceCallbackPrx cb = Zelk::DeviceCallbackPrx::uncheckedCast(helper->addWithUUID(new RecordingCallback));
    // setCallback has to throw: returning normally is recorded as a failure, and an exception of
    // another type leaves the test and fails it as well.
    try {
        Zelk::DeviceSessionPrx::uncheckedCast(helper->session())->setCallback(cb);
        ADD_FAILURE() << "setCallback accepted on an anonymous session";
    } catch (const Zelk::ZelkException& ex) {
        EXPECT_EQ(ex.code, kNotAllowed);
    }
    active->Exit();

    // The index session gets the corporation data and nothing of the devices.
    SignalLog indexLog;
    CoordinatorProxyPtr index = OpenPasswordPath(indexLog, IndexContext());
    // The device service is refused differently here than on the active session: the index session
    // is told that no such object exists, where the active one gets a response with a refusal
    // code.
    EXPECT_THROW(ServiceProxy<Zelk::DeviceManagerPrx>(index, "Zelk.DeviceManager.ID")->getDeviceState(state),
                 Ice::ObjectNotExistException);
    index->Exit();
}

// Registering a known computer again gives it a new key; whoever was
// signed in on it is not carried over to the key's new holder, who hears
// nothing meant for him until he signs in himself.
TEST_F(StandInGuard, AKnownComputerRegisteredAgainCarriesNobodysSignIn)
{
    std::string reason;
    std::unique_ptr<SignedInUser> victim = SignInAs(*s_env, "user014", reason);
    ASSERT_TRUE(victim) << reason;

    // Built by hand instead of through Open(), which would invent a new computer id. Here the id
    // of the victim's computer must be used again.
    ClientPtr other(new Client);
    const std::string dir = s_env->Dir() + "/guard-again";
    std::filesystem::create_directories(dir);
    ASSERT_TRUE(RegisterTestDevice(*s_env, dir, victim->Device().computerId, other->device, reason)) << reason;
    // A known computer is answered with 202 instead of a plain success, and it keeps its device
    // number. That shared number is what could carry the old sign-in over to the new holder.
    EXPECT_EQ(other->device.registerRetCode, 202);
    EXPECT_EQ(other->device.deviceRegId, victim->DeviceRegId());
    other->command = new CoordinatorProxy("guard-command");
    other->command->Init();
    other->log.Attach(other->command);
    ASSERT_TRUE(ConnectCommand(*s_env, other->command, other->log, other->device));
    // The receiver is registered before the first push, so the 0 returned by that push cannot be
    // put down to a missing receiver on this connection.
    RecordingCallbackPtr overheard = RegisterCallback(other->command);

    const Zelk::SessionMessage msg = TextMessage(*victim, victim->UserId(), "meant for user014");
    // This return value is what shows that nothing was overheard. The wait at the end would be
    // content with any one message, the first push included.
    EXPECT_EQ(s_env->Control()->pushToUser(victim->UserId(), msg), 0);
    ASSERT_EQ(other->Login("user016").retCode, 0);
    // The same message is sent again, now addressed to the user who has just signed in here. Its
    // text still names user014, but delivery goes by the user number passed to pushToUser.
    EXPECT_EQ(s_env->Control()->pushToUser(other->login.userId, msg), 1);
    EXPECT_TRUE(overheard->WaitForMessages(1));
}

TEST_F(StandInGuard, TheServersOwnObjectsAreOutOfReachOfEverySession)
{
    ClientPtr command = Open();
    SignalLog indexLog;
    CoordinatorProxyPtr index = OpenPasswordPath(indexLog, IndexContext());
    // The control object's proxy is taken as full text, so the sessions try the real object, not
    // just a guessed name.
    const std::string control = s_env->Control()->ice_toString();
    for (const CoordinatorProxyPtr& session : {index, command->command}) {
        // Proxies made by this communicator go through the session's router. The same text given
        // to a communicator without a router would test direct access instead.
        Ice::CommunicatorPtr communicator = session->GetCacheSessionHelper()->communicator();
        for (const std::string& target : {control, std::string("StandIn.SessionManager"),
                                          std::string("StandIn.SSLSessionManager"), std::string("StandIn.Locator"),
                                          std::string("StandIn.PermissionsVerifier")}) {
            SCOPED_TRACE(target);
            EXPECT_THROW(communicator->stringToProxy(target)->ice_ping(), Ice::ObjectNotExistException);
        }
    }
    // Every service the client calls is there for the command session.
    Ice::CommunicatorPtr communicator = command->command->GetCacheSessionHelper()->communicator();
    // The counterpart to the refusals above: if the router let nothing through at all, those
    // checks would pass too, and only this loop would notice.
    for (const char* service : kServiceIdentities) {
        SCOPED_TRACE(service);
        EXPECT_NO_THROW(communicator->stringToProxy(service)->ice_ping());
    }
    index->Exit();
}

TEST_F(StandInGuard, PushReceiverMustBeTheCallersOwnObjectBehindTheRouter)
{
    // Two devices are needed, because one of the refused receivers is a real one that belongs to
    // the other connection.
    ClientPtr first = Open();
    ClientPtr second = Open();
    RecordingCallbackPtr firstPushes = RegisterCallback(first->command);

    Glacier2::SessionHelperPtr helper = second->command->GetCacheSessionHelper();
    Zelk::DeviceSessionPrx session = Zelk::DeviceSessionPrx::uncheckedCast(helper->session());
    Ice::CommunicatorPtr communicator = helper->communicator();
    CallbackSeq registered = s_env->Control()->callbacks(first->device.deviceRegId);
    // Fatal, because registered[0] is read below and must exist.
    ASSERT_EQ(registered.size(), 1u);
    struct Case
    {
        const char* name;
        Zelk::DeviceCallbackPrx proxy;
    };
    // Both proxies are well formed. The first carries a direct address and so bypasses the router;
    // the second is the receiver the server already holds for the first device, turned into text
    // and back.
    const Case cases[] = {
        {"an address the caller names",
         Zelk::DeviceCallbackPrx::uncheckedCast(communicator->stringToProxy("cb/x:tcp -h 127.0.0.1 -p 9"))},
        {"another connection's receiver", Zelk::DeviceCallbackPrx::uncheckedCast(communicator->stringToProxy(
                                              communicator->proxyToString(registered[0])))},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        try {
            session->setCallback(c.proxy);
            ADD_FAILURE() << "accepted";
        } catch (const Zelk::ZelkException& ex) {
            EXPECT_EQ(ex.code, kNotAllowed);
        }
    }
    // A refusal must leave nothing behind: a server that threw only after storing the proxy would
    // pass the loop and fail here.
    EXPECT_TRUE(s_env->Control()->callbacks(second->device.deviceRegId).empty());
    // The caller's own receiver is taken, once however often it is registered.
    RecordingCallbackPtr secondPushes = RegisterCallback(second->command);
    EXPECT_EQ(s_env->Control()->callbacks(second->device.deviceRegId).size(), 1u);
}

TEST_F(StandInGuard, SignedInRequestsAreBoundToTheCallersSession)
{
    ClientPtr alice = Open();
    ClientPtr bob = Open();
    ASSERT_EQ(alice->Login("user011").retCode, 0);
    ASSERT_EQ(bob->Login("user012").retCode, 0);
    // Bob's own request works first, so the refusals below come from the one thing changed in each
    // case and not from a bad login.
    ASSERT_EQ(bob->Users()->getSsoToken(bob->TokenRequest()).retCode, 0);

    Zelk::GetSsoTokenRequest stolen = alice->TokenRequest();
    // Everything is bob's except the device number, which shows that a valid ticket alone is not
    // enough: it must be used with the device of the calling connection.
    Zelk::GetSsoTokenRequest ownTicketOtherDevice = bob->TokenRequest();
    ownTicketOtherDevice.deviceRegId = alice->device.deviceRegId;
    // These are the entries in which the router tells the server where a connection comes from.
    // Sent by the client itself with alice's port, they must not make the server take bob's
    // connection for hers.
    Ice::Context forged;
    forged["_con.remoteAddress"] = s_env->Host();
    forged["_con.remotePort"] = std::to_string(alice->LocalPort());
    struct Case
    {
        const char* name;
        Zelk::GetSsoTokenRequest req;
        Ice::Context ctx;
    };
    const Case cases[] = {
        {"another user's ticket on this connection", stolen, Ice::Context()},
        {"own ticket, another device's number", ownTicketOtherDevice, Ice::Context()},
        {"another user's ticket, naming his connection", stolen, forged},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The requests of all three cases travel over bob's connection, whatever user, device or
        // connection they name.
        Zelk::GetSsoTokenResponse resp = bob->Users()->getSsoToken(c.req, c.ctx);
        EXPECT_EQ(resp.retCode, 101);
        EXPECT_TRUE(resp.tokenList.empty());
    }

    // Device requests only for the connection's own device.
    Zelk::GetDeviceStateRequest state;
    state.deviceRegId = alice->device.deviceRegId;
    EXPECT_EQ(bob->Devices()->getDeviceState(state).retCode, kNotAllowed);
    Zelk::KeepAliveRequest keep;
    keep.deviceRegId = alice->device.deviceRegId;
    EXPECT_EQ(bob->Devices()->keepAlive(keep).retCode, kNotAllowed);
    // A login naming another device is a login on an invalid device.
    TestDevice aliceDevice = bob->device;
    bob->device.deviceRegId = alice->device.deviceRegId;
    // A refused login does not overwrite bob's stored one, so he still holds user012's ticket
    // afterwards.
    EXPECT_EQ(bob->Login("user013").retCode, 201);
    bob->device = aliceDevice;

    // Alice herself is untouched by all of it.
    EXPECT_EQ(alice->Users()->getSsoToken(alice->TokenRequest()).retCode, 0);
}

TEST_F(StandInGuard, SecondSignInElsewhereKicksTheFirstDeviceOff)
{
    ClientPtr first = Open();
    ASSERT_EQ(first->Login("user020").retCode, 0);
    // Registered before the second sign-in, since the notice is pushed to the first device during
    // it and could not be caught later.
    RecordingCallbackPtr pushes = RegisterCallback(first->command);

    ClientPtr second = Open();
    ASSERT_EQ(second->Login("user020").retCode, 0);
    EXPECT_TRUE(pushes->WaitFor("Op0:" + std::to_string(second->login.userId) + ":3"));

    // The first device's session ends (and its receiver with it); its ticket
    // is gone.
    auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (!s_env->Control()->callbacks(first->device.deviceRegId).empty() &&
           std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    EXPECT_TRUE(s_env->Control()->callbacks(first->device.deviceRegId).empty());
    // An exception is expected here, not a refusal code: the session itself is gone, so the
    // request no longer gets an ordinary answer.
    EXPECT_ANY_THROW(first->Users()->getSsoToken(first->TokenRequest()));

    // Reconnected, the first device sees nobody signed in on it.
    first->command->Exit();
    first->command = new CoordinatorProxy("guard-reconnect");
    first->command->Init();
    SignalLog log;
    log.Attach(first->command);
    ASSERT_TRUE(ConnectCommand(*s_env, first->command, log, first->device));
    Zelk::GetDeviceStateRequest state;
    state.deviceRegId = first->device.deviceRegId;
    Zelk::GetDeviceStateResponse resp = first->Devices()->getDeviceState(state);
    // Code 0 with user 0 means that the question was allowed and nobody is signed in. A device
    // asking about another one gets a refusal code instead.
    EXPECT_EQ(resp.retCode, 0);
    EXPECT_EQ(resp.userID, 0);
    state.deviceRegId = second->device.deviceRegId;
    EXPECT_EQ(second->Devices()->getDeviceState(state).userID, second->login.userId);
    EXPECT_EQ(second->Users()->getSsoToken(second->TokenRequest()).retCode, 0);
}

TEST_F(StandInGuard, WrongPasswordsLockTheAccountForAWhile)
{
    // With the limit of 3 the answers run 310, 310, then 0 for the right password, then 310, 310,
    // 326. Had the right password not cleared the count, the first wrong one after it would
    // already have locked the account.
    ClientPtr c = Open();
    // A right password in between starts the count again.
    for (int i = 0; i < kLockAfter - 1; ++i)
        EXPECT_EQ(c->Login("user030", "wrong").retCode, 310);
    EXPECT_EQ(c->Login("user030").retCode, 0);
    for (int i = 0; i < kLockAfter - 1; ++i)
        EXPECT_EQ(c->Login("user030", "wrong").retCode, 310);
    EXPECT_EQ(c->Login("user030", "wrong").retCode, 326);
    // While the lock lasts, even the right password gets 326, so the answer does not tell whether
    // it was right.
    EXPECT_EQ(c->Login("user030").retCode, 326);
    // Other accounts are not touched.
    EXPECT_EQ(c->Login("user031").retCode, 0);

    // The server's clock is moved instead of waiting. At 599 seconds the account is still locked,
    // at 600 it is open. The refused sign-ins in between do not extend the lock, or the last one
    // would fail.
    s_env->Control()->advanceClock(kLockSeconds - 1);
    EXPECT_EQ(c->Login("user030").retCode, 326);
    s_env->Control()->advanceClock(1);
    EXPECT_EQ(c->Login("user030").retCode, 0);
}

// Whoever holds a signed-in session may try old passwords on the password
// change: wrong ones count towards the account's lock as wrong sign-ins do,
// so the change is no way round it, and a locked account changes nothing.
TEST_F(StandInGuard, WrongOldPasswordsLockTheAccountAsWrongSignInsDo)
{
    ClientPtr c = Open();
    ASSERT_EQ(c->Login("user032").retCode, 0);
    // Reads the ticket when called, not when defined, so a change made after a later sign-in uses
    // that sign-in's ticket. The passwords travel in the form made by PasswordCipherText, unlike
    // the digest used for signing in.
    auto change = [&](const std::string& oldPassword, const std::string& newPassword) {
        Zelk::ModifyPasswordRequest req;
        req.deviceRegId = c->device.deviceRegId;
        req.userId = c->login.userId;
        req.loginTicket = c->login.loginTicket;
        req.oldPassword = PasswordCipherText(oldPassword);
        req.newPassword = PasswordCipherText(newPassword);
        return c->Users()->modifyPassword(req).retCode;
    };
    // A right old password in between starts the count again.
    for (int i = 0; i < kLockAfter - 1; ++i)
        EXPECT_EQ(change("guess" + std::to_string(i), "taken"), 310) << i;
    // Succeeds on the third try and clears the count of two. From here on "second" is the
    // account's password and "123456" is a wrong one.
    ASSERT_EQ(change("123456", "second"), 0);
    for (int i = 0; i < kLockAfter - 1; ++i)
        EXPECT_EQ(change("guess" + std::to_string(i), "taken"), 310) << i;
    EXPECT_EQ(change("guess", "taken"), 326);
    // Locked for the change and for signing in, with the right password too.
    EXPECT_EQ(change("second", "taken"), 326);
    EXPECT_EQ(c->Login("user032", "second").retCode, 326);

    s_env->Control()->advanceClock(kLockSeconds);
    // Every refused change asked for "taken" as the new password. That it is answered as wrong
    // shows that none of them went through, not even the one with the right old password during
    // the lock.
    EXPECT_EQ(c->Login("user032", "taken").retCode, 310);
    ASSERT_EQ(c->Login("user032", "second").retCode, 0);
    // Puts the starting password back, so the account is left as it was found and the default
    // password of Login() fits again.
    EXPECT_EQ(change("second", "123456"), 0);
    EXPECT_EQ(c->Login("user032").retCode, 0);
}

TEST_F(StandInGuard, PresenceOutsideTheKnownStatesIsRefused)
{
    ClientPtr c = Open();
    ASSERT_EQ(c->Login("user040").retCode, 0);
    Zelk::SetUserStateRequest set;
    set.deviceRegId = c->device.deviceRegId;
    set.userId = c->login.userId;
    set.loginTicket = c->login.loginTicket;
    set.state.userID = c->login.userId;
    // -1 and 4 lie directly outside the range whose ends, 0 and 3, are accepted, so a bound that
    // is off by one shows up. Each value is set on the same signed-in user, so a refusal must not
    // spoil the calls after it.
    const struct
    {
        int presence;
        int retCode;
    } cases[] = {{-1, 3101}, {4, 3101}, {1000, 3101}, {0, 0}, {2, 0}, {3, 0}};
    for (auto& k : cases) {
        SCOPED_TRACE(k.presence);
        set.state.pPresence = k.presence;
        EXPECT_EQ(c->Users()->setUserState(set).retCode, k.retCode);
    }
}

TEST_F(StandInGuard, ListsAndTextsAreCappedWithAClearCode)
{
    ClientPtr c = Open();
    // An overlong account name gets the size code, not the 310 of a wrong password, so the client
    // can tell the two apart.
    EXPECT_EQ(c->Login(std::string(200, 'u')).retCode, kTooLarge);
    ASSERT_EQ(c->Login("user050").retCode, 0);
    Zelk::UserManagerPrx users = c->Users();

    Zelk::GetUserStateRequest states;
    states.deviceRegId = c->device.deviceRegId;
    states.userId = c->login.userId;
    states.loginTicket = c->login.loginTicket;
    // The cap counts entries, not different users: 1001 copies of one number are refused, and 1000
    // copies are answered with 1000 states, one for each entry.
    states.userIds.assign(1001, c->login.userId);
    EXPECT_EQ(users->getUserState(states).retCode, kTooLarge);
    states.userIds.resize(1000);
    EXPECT_EQ(users->getUserState(states).states.size(), 1000u);

    Zelk::QueryUserInfoRequest query;
    query.deviceRegId = c->device.deviceRegId;
    query.userId = c->login.userId;
    query.loginTicket = c->login.loginTicket;
    query.mode = 2;
    // One entry over the cap here as well, although the list names only a single user.
    query.userIds.assign(1001, 10001);
    EXPECT_EQ(users->queryUserInfo(query).retCode, kTooLarge);
    // Asked many times, every user is answered once.
    query.userIds.clear();
    // The numbers run from 10001 to 10300 and then start over: i = 300 gives 10001 again. The 1000
    // entries thus name 300 users, and unlike the presence query above this one drops the repeats.
    for (int i = 0; i < 1000; ++i)
        query.userIds.push_back(10001 + i % 300);
    Zelk::QueryUserInfoResponse info = users->queryUserInfo(query);
    EXPECT_EQ(info.retCode, 0);
    EXPECT_EQ(info.users.size(), 300u);

    Zelk::GetSsoTokenRequest tokens = c->TokenRequest();
    tokens.domains.assign(33, "ZELK_INNER_DOMAIN");
    EXPECT_EQ(users->getSsoToken(tokens).retCode, kTooLarge);

    SignalLog indexLog;
    // Corporation data is asked for on an index session, before any sign-in, so the cap has to
    // hold for callers without a ticket too.
    CoordinatorProxyPtr index = OpenPasswordPath(indexLog, IndexContext());
    Zelk::GetCorpInfoNewRequest corp;
    corp.text.assign(2000, 'x');
    corp.reserved = 0;
    EXPECT_EQ(ServiceProxy<Zelk::SystemRouterPrx>(index, "Zelk.SystemRouter.ID")->getCorpInfoNew(corp).retCode,
              kTooLarge);
    index->Exit();
}

TEST_F(StandInGuard, OverlongSignatureIsRefusedBeforeAnyWork)
{
    ClientPtr c = Open();
    CoordinatorProxyPtr second = new CoordinatorProxy("guard-signature");
    second->Init();
    SignalLog log;
    log.Attach(second);
    // The context is a valid one for a registered device in everything but the signature, so
    // nothing else can cause the refusal. At 800000 characters it stays below the router's message
    // limit of 1048576 bytes and reaches the server.
    Ice::Context ctx = CommandContext(c->device);
    ctx["Signature"] = std::string(800000, 'a');
    Zelk::ZelkEndpoint ep;
    ep.host = s_env->Host();
    ep.port = s_env->RouterPort();
    ep.secure = true;
    // Connect() returns true although the session is going to be refused. The refusal arrives
    // later as a signal, so the test has to wait for it in the log.
    ASSERT_TRUE(second->Connect(Zelk::ZelkEndpointSeq(1, ep), RouterIdentity(*s_env), ctx, DeviceProperties(c->device)));
    ASSERT_TRUE(log.WaitFor("InvalidDevice"));
    EXPECT_EQ(log.LastError().code, 201);
    // Refused for its length, before the signature was parsed or checked.
    EXPECT_EQ(log.LastError().text, "context entry too long");
    second->Exit();
}

TEST_F(StandInGuard, RecordOfReceivedRequestsStaysBounded)
{
    SignalLog indexLog;
    CoordinatorProxyPtr index = OpenPasswordPath(indexLog, IndexContext());
    Zelk::SystemRouterPrx router = ServiceProxy<Zelk::SystemRouterPrx>(index, "Zelk.SystemRouter.ID");
    Zelk::GetCorpInfoNewRequest corp;
    // A single text of 900 KiB is already larger than the 512 KiB allowed for the whole record, so
    // keeping even one request in full would fail the test. All 50 together bring about 44 MiB.
    corp.text.assign(900 * 1024, 'x');
    corp.reserved = 0;
    for (int i = 0; i < 50; ++i)
        ASSERT_EQ(router->getCorpInfoNew(corp).retCode, kTooLarge);
    size_t bytes = 0;
    // Counts the operation, the detail and all context entries, since a client decides the length
    // of more than one of them.
    for (const CallRecord& rec : s_env->Control()->received()) {
        bytes += rec.operation.size() + rec.detail.size();
        for (auto& kv : rec.ctx)
            bytes += kv.first.size() + kv.second.size();
    }
    EXPECT_LE(bytes, 512u * 1024);
    index->Exit();
}

TEST_F(StandInGuard, RequestsAtTheRoutersSizeLimitHurtNobodyElse)
{
    ClientPtr bystander = Open();
    ASSERT_EQ(bystander->Login("user060").retCode, 0);
    std::atomic<bool> stop(false);
    std::atomic<int> calls(0), failures(0);
    // Stops and joins the thread on every way out of the test. Destroying a std::thread that is
    // still joinable ends the whole process, and the thread uses local variables by reference, so
    // it must finish before they go.
    struct Joiner
    {
        std::atomic<bool>& stop;
        std::thread thread;
        ~Joiner()
        {
            stop = true;
            if (thread.joinable())
                thread.join();
        }
    } busy{stop, std::thread([&] {
        // Runs without a pause alongside everything below. A refusal and an exception both count
        // as a failure, and the call is counted either way; the totals are judged on the main
        // thread after the join.
        while (!stop) {
            try {
                if (bystander->Users()->getSsoToken(bystander->TokenRequest()).retCode != 0)
                    ++failures;
            } catch (const Ice::Exception&) {
                ++failures;
            }
            ++calls;
        }
    })};

    // Just under the router's limit (1024 KiB), and over it, from a command
    // connection: the router adds its connection entries on the way.
    const struct
    {
        // The first size is 1047552 bytes, which leaves 1024 below the limit for the rest of the
        // message and the router's entries. It gets through and is refused by the service with the
        // size code; the second, 2 MiB, never gets an answer.
        size_t text;
        bool answered;
    } cases[] = {{1024 * 1024 - 1024, true}, {2 * 1024 * 1024, false}};
    for (auto& k : cases) {
        SCOPED_TRACE(k.text);
        for (int i = 0; i < 3; ++i) {
            // Each try has a connection of its own, because an oversized message can cost the
            // sender its connection and would then spoil the next try.
            ClientPtr sender = Open();
            Zelk::GetCorpInfoNewRequest corp;
            corp.text.assign(k.text, 'x');
            corp.reserved = 0;
            try {
                int rc = ServiceProxy<Zelk::SystemRouterPrx>(sender->command, "Zelk.SystemRouter.ID")->getCorpInfoNew(corp).retCode;
                EXPECT_TRUE(k.answered);
                EXPECT_EQ(rc, kTooLarge);
            } catch (const Ice::Exception& ex) {
                EXPECT_FALSE(k.answered) << ex;
            }
        }
    }
    // The largest answers there are, twenty at once.
    ClientPtr asker = Open();
    EXPECT_EQ(asker->Login("user061").retCode, 0);
    Zelk::QueryUserInfoRequest query;
    query.deviceRegId = asker->device.deviceRegId;
    query.userId = asker->login.userId;
    query.loginTicket = asker->login.loginTicket;
    query.mode = 2;
    for (int i = 0; i < 1000; ++i)
        query.userIds.push_back(10001 + i % 300);
    Zelk::UserManagerPrx users = asker->Users();
    std::vector<Ice::AsyncResultPtr> pending;
    // All twenty requests are started before the first result is waited for, so their answers are
    // pending at the same time.
    for (int i = 0; i < 20; ++i)
        pending.push_back(users->begin_queryUserInfo(query));
    for (auto& r : pending)
        EXPECT_EQ(users->end_queryUserInfo(r).users.size(), 300u);

    // Gives the bystander up to 30 seconds to reach 20 calls, so that a count of zero failures
    // does not rest on a handful of requests.
    auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    while (calls < 20 && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    // Joined before the failures are read, so the count is final. The destructor of busy then
    // finds nothing left to join.
    stop = true;
    busy.thread.join();
    EXPECT_EQ(failures, 0) << "of " << calls << " calls";
}

TEST_F(StandInGuard, UnusedSessionsGoWithTheirConnection)
{
    // Sessions opened and never used, their connections dropped without a
    // goodbye.
    std::vector<std::string> sessions;
    for (int i = 0; i < 5; ++i) {
        // Plain Ice is used instead of CoordinatorProxy, so that nothing beyond creating the
        // session happens on the connection.
        Ice::InitializationData init;
        init.properties = Ice::createProperties();
        init.properties->setProperty("Ice.Plugin.IceSSL", "IceSSL:createIceSSL");
        init.properties->setProperty("IceSSL.CAs", s_env->CaFile());
        init.properties->setProperty("Ice.Default.Router", s_env->InstanceName() + "/router:ssl -h " + s_env->Host() +
                                                               " -p " + std::to_string(s_env->RouterPort()));
        Ice::CommunicatorPtr communicator = Ice::initialize(init);
        Glacier2::RouterPrx router = Glacier2::RouterPrx::checkedCast(communicator->getDefaultRouter());
        Glacier2::SessionPrx session = router->createSession("", "", IndexContext());
        ASSERT_TRUE(session);
        // Taking the router off the proxy makes its text lead straight to the session object. With
        // the router kept, a ping would need a router session of its own.
        sessions.push_back(communicator->proxyToString(session->ice_router(0)));
        // Closes the connection without telling the router to destroy the session, so the cleanup
        // has to follow from the lost connection alone.
        communicator->destroy();
    }
    // The session objects are asked directly, not through the router.
    Ice::CommunicatorPtr direct = Ice::initialize();
    // Only the answer that the object does not exist counts as gone. Any other error leaves the
    // lambda and fails the test, so a server that cannot be reached is not mistaken for one that
    // has cleaned up.
    auto gone = [&] {
        for (const std::string& s : sessions) {
            try {
                direct->stringToProxy(s)->ice_ping();
                return false;
            } catch (const Ice::ObjectNotExistException&) {
            }
        }
        return true;
    };
    auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (!gone() && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    EXPECT_TRUE(gone());
    direct->destroy();
}

// One device opening command connection after connection (a client that
// reconnects in a loop, or a script) holds only a few sessions: each new one
// past them ends the device's oldest, which no longer reaches the services,
// while the newest serve as before.
TEST_F(StandInGuard, ADeviceHoldsOnlyAFewCommandSessions)
{
    ClientPtr first = Open();
    ASSERT_EQ(first->Login("user021").retCode, 0);
    // The logs are held by pointer so that they keep their addresses as the vector grows; the
    // proxies stay attached to them.
    std::vector<std::unique_ptr<SignalLog>> logs;
    std::vector<CoordinatorProxyPtr> more;
    for (int i = 0; i < 8; ++i) {
        logs.emplace_back(new SignalLog);
        more.push_back(new CoordinatorProxy("guard-again"));
        more.back()->Init();
        logs.back()->Attach(more.back());
        ASSERT_TRUE(ConnectCommand(*s_env, more.back(), *logs.back(), first->device)) << i;
    }
    // The first connection's session is ended: the server no longer takes
    // its requests for the device, and the router ends it.
    auto served = [&] {
        try {
            return first->Users()->getSsoToken(first->TokenRequest()).retCode == 0;
        } catch (const Ice::Exception&) {
            return false;
        }
    };
    EXPECT_FALSE(served());
    // The newest carries the device's sign-in on.
    first->command->Exit();
    // Moved out of the list so that the loop at the end leaves it alone; the Client now owns it
    // and ends it. No new login is made: the ticket from the first connection works here because
    // the sign-in belongs to the device.
    first->command = more.back();
    more.pop_back();
    EXPECT_EQ(first->Users()->getSsoToken(first->TokenRequest()).retCode, 0);
    for (auto& c : more)
        c->Exit();
}

// Defined last: runs after everything above was tried on the same server.
TEST_F(StandInGuard, ANormalSignInStillWorksAfterAllOfIt)
{
    ClientPtr c = Open();
    ASSERT_EQ(c->Login("user099").retCode, 0);
    RecordingCallbackPtr pushes = RegisterCallback(c->command);
    Zelk::GetSsoTokenResponse tokens = c->Users()->getSsoToken(c->TokenRequest());
    EXPECT_EQ(tokens.retCode, 0);
    EXPECT_EQ(tokens.tokenList.size(), 1u);
    Zelk::KeepAliveRequest keep;
    keep.deviceRegId = c->device.deviceRegId;
    Ice::Context ctx;
    // Asks the server to answer over the push receiver as well, so one call checks both
    // directions: the response and the "CheckState:1" push. That is why the receiver is registered
    // beforehand.
    ctx["callback"] = "1";
    EXPECT_EQ(c->Devices()->keepAlive(keep, ctx).retCode, 0);
    EXPECT_TRUE(pushes->WaitFor("CheckState:1"));
}

} // namespace
