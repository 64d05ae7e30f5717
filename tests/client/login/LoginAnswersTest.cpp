// The answers of the login path, the push servant, the presence cache and the
// version check, fed directly with made-up answers (no server). The
// coordinator is a detached one whose signals the tests watch; requests that
// would have to go out find no session, which is how their failure paths are
// reached.
#include "login/DeviceSessionSignals.h"
#include "login/KeepHeart.h"
#include "login/LoginCookie.h"
#include "login/PushReceivers.h"
#include "login/UserPresenceManager.h"
#include "login/ZelkDeviceManagerCallback.h"
#include "login/ZelkDeviceSessionCallback.h"
#include "login/ZelkSystemRouterCallback.h"
#include "login/ZelkUserManagerCallback.h"
#include "login/ZelkVersionManagerCallback.h"

#include "ChainTestSupport.h"
#include "IceLogLines.h"
#include "CorpCacheTestData.h"
#include "LoginTestSupport.h"
#include "TestTimers.h"
#include "ZelkLoginDB.h"
#include "ZelkShareData.h"

#include "ZelkUIChatMsg.h"
#include "ZelkRosterUserCallback.h"
#include "ZelkUIRoster.h"

#include "common/SystemHelper.h"
#include "main/WinMessageBox.h"

#include <ZelkIce/Error2String.h>

#include <EventWait.h>

#include <gtest/gtest.h>
#include <win/Clock.h>
#include <win/MessageWindow.h>

#include <sys/stat.h>

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <functional>
#include <mutex>
#include <sstream>
#include <thread>

using namespace Zelk;
using namespace ZelkTest;
using ZelkIceLib::CoordinatorProxy;
using ZelkIceLib::CoordinatorProxyPtr;

namespace {

// The user id each fixture logs in as. Cases about somebody else use a different id, such as
// kOwnId + 1 or 20001.
const int kOwnId = 10001;

// The context keeps the addresses of m_share and m_login, and the callbacks find it through the
// global LoginUnities instance. A case therefore feeds an answer to a callback and then reads the
// result from m_context, m_share or the events recorded from the detached coordinator.
class LoginAnswersTest : public ::testing::Test {
protected:
    // Members are built in the order of their declaration, not of this list. m_coordinator has to
    // stay declared before m_events, which is constructed from it.
    LoginAnswersTest() : m_coordinator(new CoordinatorProxy("test")), m_events(m_coordinator)
    {
        // The path comes from m_share, and the store has to be open before the context below is
        // handed its address.
        EXPECT_TRUE(m_login.OpenDB(Quarn::WideToUtf8(m_share.GetLoginDbPath()).c_str()));
        m_share.SetLoginInfo(L"user001", L"", L"10.0.0.1", 5100);
        m_context = new LoginUnities(&m_share, &m_login, PasswordCipherSettings::Defaults());
        // The callbacks are given just a logger and a coordinator, so this instance is how their
        // answers reach the user id, tickets and cached data the cases check.
        LoginUnities::SetInstanceForTesting(m_context);
        m_context->SetUserId(kOwnId);
        // Every case starts from an empty presence cache: what an earlier
        // case (or an earlier round of a repeated run) stored would make
        // its answers "nothing new" here.
        UserPresenceManager::SetInstanceForTesting(nullptr);
    }
    ~LoginAnswersTest() override
    {
        // Both singletons outlive the fixture. They are let go here, while m_share and m_login
        // still exist, so the next case does not meet a context pointing at destroyed members.
        UserPresenceManager::SetInstanceForTesting(nullptr);
        LoginUnities::SetInstanceForTesting(nullptr);
    }

    // Fills the three caches that the answers of the later login steps build on. A case that needs
    // a special server list passes its own. A failed ASSERT leaves just this helper: the case is
    // marked failed but its body runs on.
    void CacheCorpData(const GetCorpUrlResponse& urls = SampleCorpUrl())
    {
        ASSERT_TRUE(m_context->SaveCorpInfo(SampleCorpInfo()));
        ASSERT_TRUE(m_context->SaveCorpUrl(urls));
        ASSERT_TRUE(m_context->SaveSystemConfig(SampleSystemConfig()));
    }

    // Each call makes a new callback, so nothing one answer leaves in the callback object can
    // influence the next. What carries over between answers is in the context and the singletons.
    ZelkUserManagerCallbackPtr Users() { return new ZelkUserManagerCallback(Ice::getProcessLogger(), m_coordinator); }
    ZelkRosterUserCallbackPtr RosterUsers() { return new ZelkRosterUserCallback(Ice::getProcessLogger()); }

    // Declared first, so it is set up before the share data and the login store and removed after
    // them.
    ScopedDataRoot m_root;
    Quarn::CZelkShareData m_share;
    Quarn::CZelkLoginDB m_login;
    LoginUnitiesPtr m_context;
    CoordinatorProxyPtr m_coordinator;
    CoordinatorEvents m_events;
};

// ---- corporation data ---------------------------------------------------------

TEST_F(LoginAnswersTest, SystemConfigAnswerActsByCookieType)
{
    CacheCorpData();
    struct Case {
        int type;
        std::vector<std::string> events;
    };
    // Type 4 ends in a Handle event, while 2, 3 and 5 end without any event. Type 1 is left to the
    // next case, where it goes on to the router servers and fails there.
    const Case cases[] = {{4, {"Handle"}}, {2, {}}, {3, {}}, {5, {}}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.type);
        m_events.Clear();
        ZelkSystemRouterCallbackPtr cb = new ZelkSystemRouterCallback(m_coordinator);
        cb->getSystemConfigCB(SampleSystemConfig(), new LoginLocalCookie(c.type, 1));
        EXPECT_EQ(m_events.Events(), c.events);
    }
}

// Takes one kind of answer through several failures in turn. The events are cleared between them,
// so each expected list holds just the codes of its own stage.
TEST_F(LoginAnswersTest, CorporationDataFailuresCarryTheirCodes)
{
    // Router servers whose protocol is never 2 give no endpoint.
    GetCorpUrlResponse noSsl = SampleCorpUrl();
    for (CorpUrl& url : noSsl.urlList)
        url.serverProtocol = 1;
    CacheCorpData(noSsl);
    ZelkSystemRouterCallbackPtr cb = new ZelkSystemRouterCallback(m_coordinator);
    // The answer itself is good. With type 1 the callback goes on to look for a router endpoint in
    // the cached server list, which is why a bad list comes out here as error 24006.
    cb->getSystemConfigCB(SampleSystemConfig(), new LoginLocalCookie(1, 1));
    EXPECT_EQ(m_events.Events(), std::vector<std::string>{"Error:24006"});
    EXPECT_EQ(m_events.LastError().text, "解析登录服务器信息失败");

    // The active connection cannot even start at an address that is no host.
    GetCorpUrlResponse badHost = SampleCorpUrl();
    for (CorpUrl& url : badHost.urlList)
        url.serverIP = "10.0.0.1 -t 1";
    // Replaces the list cached above. The protocols are the sample's again, so an endpoint is
    // found this time and the failure moves one step on: 21000 in place of 24006.
    ASSERT_TRUE(m_context->SaveCorpUrl(badHost));
    m_events.Clear();
    cb->getSystemConfigCB(SampleSystemConfig(), new LoginLocalCookie(1, 1));
    EXPECT_EQ(m_events.Events(), std::vector<std::string>{"Error:21000"});

    m_events.Clear();
    GetCorpInfoNewResponse refused;
    // A refusal by the server is passed on with the server's own code: 3101 goes in and Error:3101
    // comes out.
    refused.retCode = 3101;
    cb->getCorpInfoNewCB(refused, new LoginLocalCookie(1, 1));
    EXPECT_EQ(m_events.Events(), std::vector<std::string>{"Error:3101"});

    // Nothing can be stored without a login store.
    LoginUnities::SetInstanceForTesting(new LoginUnities(&m_share, nullptr, PasswordCipherSettings::Defaults()));
    m_events.Clear();
    GetCorpInfoNewResponse info = SampleCorpInfo();
    // Set explicitly, so that the error expected below comes from storing the answer and not from
    // a refusal.
    info.retCode = 0;
    cb->getCorpInfoNewCB(info, new LoginLocalCookie(1, 1));
    cb->getCorpUrlNewCB(SampleCorpUrl(), new LoginLocalCookie(1, 1));
    cb->getSystemConfigCB(SampleSystemConfig(), new LoginLocalCookie(1, 1));
    // Each kind of data has its own storing error, here in the order of the calls: corporation
    // info 20002, server list 20005, system configuration 20008.
    EXPECT_EQ(m_events.Events(), (std::vector<std::string>{"Error:20002", "Error:20005", "Error:20008"}));
}

// ---- device ------------------------------------------------------------------------

TEST_F(LoginAnswersTest, RegistrationAnswer202IsStoredLikeSuccess)
{
    RegisterDeviceResponse answer;
    answer.retCode = 202;
    // An id other than 0 is needed for the store to accept the registration, as the last answer of
    // this case shows.
    answer.deviceRegId = 321;
    answer.privateKey = ByteSeq{'k'};
    answer.certificate = ByteSeq{'c'};
    ZelkDeviceManagerCallbackPtr cb = new ZelkDeviceManagerCallback(Ice::getProcessLogger(), m_coordinator);
    cb->registerDeviceCB(answer);
    EXPECT_EQ(m_events.Events(), std::vector<std::string>{"Handle"});
    EXPECT_EQ(m_context->GetDeviceRegId(), 321);

    m_events.Clear();
    // The key, the certificate and the id are still those of the accepted answer, so the code
    // alone causes this refusal, and it is reported unchanged as Error:101.
    answer.retCode = 101;
    cb->registerDeviceCB(answer);
    answer.retCode = 0;
    answer.deviceRegId = 0; // refused by the store
    cb->registerDeviceCB(answer);
    // The second answer had retCode 0 but nothing that could be stored, so it is told with the
    // client's own code 21001.
    EXPECT_EQ(m_events.Events(), (std::vector<std::string>{"Error:101", "Error:21001"}));
}

// The answer's state counts just when the request succeeded and the answer names the logged-in
// user; otherwise it is told as 0.
TEST_F(LoginAnswersTest, DeviceStateIsOursOnlyForTheLoggedInUser)
{
    struct Case {
        int retCode;
        int userId;
        const char* event;
    };
    // The answer's state is 1 in all rows, so a 0 in the event shows that it was overruled: in the
    // second row by the foreign user id, in the third by retCode 201.
    const Case cases[] = {{0, kOwnId, "DeviceState:1"}, {0, kOwnId + 1, "DeviceState:0"}, {201, kOwnId, "DeviceState:0"}};
    ZelkDeviceManagerCallbackPtr cb = new ZelkDeviceManagerCallback(Ice::getProcessLogger(), m_coordinator);
    for (const Case& c : cases) {
        m_events.Clear();
        GetDeviceStateResponse answer;
        answer.retCode = c.retCode;
        answer.state = 1;
        answer.userID = c.userId;
        cb->getDeviceStateCB(answer);
        EXPECT_EQ(m_events.Events(), std::vector<std::string>{c.event});
    }
}

TEST_F(LoginAnswersTest, NoCommandConnectionIsAttemptedWithoutARegistration)
{
    // The corporation data and the endpoint are both complete, which leaves the absent device
    // registration as the reason for the refusal below.
    CacheCorpData();
    ZelkEndpoint endpoint;
    endpoint.host = "127.0.0.1";
    endpoint.port = 1;
    endpoint.secure = true;
    EXPECT_FALSE(m_context->BeginReqLogin(m_coordinator, ZelkEndpointSeq(1, endpoint), "Glacier2-SSL", false));
    // The coordinator has no cookie either, so the refused call has not left a half-begun login
    // step behind.
    EXPECT_FALSE(m_coordinator->getCookie());
}

// ---- login, token ------------------------------------------------------------------

TEST_F(LoginAnswersTest, LoginAnswerStoresAndStepsOnByCookieData)
{
    LoginResponse answer;
    answer.retCode = 0;
    // Deliberately not kOwnId, which the fixture has already set: the checks below could not
    // otherwise tell a stored id from the old one.
    answer.userId = 10042;
    answer.loginTicket = ByteSeq{1, 2, 3};

    // A re-login ends the step; no token, no version.
    Users()->loginCB(answer, new LoginLocalCookie(3, 2));
    // Handle stands alone. A token request would have failed for want of a session and added
    // Error:21010, as it does for the first login below.
    EXPECT_EQ(m_events.Events(), std::vector<std::string>{"Handle"});
    EXPECT_EQ(m_context->GetUserId(), 10042);
    EXPECT_EQ(m_context->GetLoginTicket(), answer.loginTicket);
    // The id has to arrive in two places, the login context and the share data.
    EXPECT_EQ(m_share.GetUserId(), 10042);

    // A first login announces itself, then asks for the token, which cannot
    // go out without a session.
    struct Finished : sigslot::has_slots<> {
        int count = 0;
        void On(const CoordinatorProxyPtr) { ++count; }
    } finished;
    // The listener can be a local object because sigslot::has_slots disconnects itself when it is
    // destroyed.
    UserPresenceManager::GetInstance()->GetSignals().SignalLoginFinished.connect(&finished, &Finished::On);
    m_events.Clear();
    Users()->loginCB(answer, new LoginLocalCookie(3, 1));
    // The announcement comes before the token request, so it is counted although that request then
    // fails.
    EXPECT_EQ(finished.count, 1);
    EXPECT_EQ(m_events.Events(), std::vector<std::string>{"Error:21010"});

    m_events.Clear();
    answer.retCode = 310;
    Users()->loginCB(answer, new LoginLocalCookie(3, 1));
    EXPECT_EQ(m_events.Events(), std::vector<std::string>{"Error:310"});
    // The refused login added no announcement: the count is still the 1 from the accepted answer.
    EXPECT_EQ(finished.count, 1);
}

// Whatever stands before the first equals sign is cut off together with the sign; a value without
// one is kept whole.
TEST_F(LoginAnswersTest, TokenKeepsWhatFollowsTheFirstEqualsSign)
{
    // In "a=b=c" the cut falls after the first sign and leaves "b=c", so later signs belong to the
    // token. The value "=" leaves an empty token.
    const std::pair<std::string, std::string> cases[] = {
        {"abc", "abc"}, {"token=abc", "abc"}, {"a=b=c", "b=c"}, {"=", ""}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.first);
        GetSsoTokenResponse answer;
        answer.retCode = 0;
        SsoToken token;
        token.value = c.first;
        answer.tokenList.push_back(token);
        // With data 2 the step ends once the token is stored. None of these rounds asks for the
        // version check, which is why a single event is expected at the end.
        Users()->getSsoTokenCB(answer, new LoginLocalCookie(3, 2));
        EXPECT_EQ(m_context->GetDfsToken(), c.second);
    }
    // An empty list leaves the token and still goes on to the version check,
    // which cannot be sent here.
    Users()->getSsoTokenCB(GetSsoTokenResponse(), new LoginLocalCookie(3, 1));
    EXPECT_EQ(m_context->GetDfsToken(), "");
    // One event for the whole case: the 21003 of the version check that the cookie with data 1 set
    // off.
    EXPECT_EQ(m_events.Events(), std::vector<std::string>{"Error:21003"});
}

// ---- roster answers ------------------------------------------------------------------

TEST_F(LoginAnswersTest, PasswordChangeHandsBackTheRetCodeAndForgetsThePasswords)
{
    struct Seen : sigslot::has_slots<> {
        std::vector<int> codes;
        void On(int code) { codes.push_back(code); }
    } seen;
    // The roster callbacks take no roster as an argument and signal through the global instance,
    // so the test's own roster has to be installed before an answer is fed.
    ZelkRosterPtr roster = new ZelkRoster(nullptr, nullptr);
    ZelkRoster::SetInstanceForTesting(roster);
    roster->SignalModifyPassword.connect(&seen, &Seen::On);
    // Makes a new cookie for each answer, because the callbacks blank the passwords in the cookie
    // they are given. A shared one would already be empty the second time.
    auto cookieWithPasswords = [] {
        RosterCookiePtr cookie = new RosterCookie();
        cookie->oldPassword = "old-secret";
        cookie->newPassword = "new-secret";
        return cookie;
    };
    // Holds a handle to each cookie, so that its fields can still be read after the callback has
    // returned.
    std::vector<RosterCookiePtr> cookies;
    ModifyPwdResponse answer;
    answer.retCode = 5;
    cookies.push_back(cookieWithPasswords());
    RosterUsers()->modifyPasswordCB(answer, cookies.back());
    answer.retCode = 0;
    cookies.push_back(cookieWithPasswords());
    RosterUsers()->modifyPasswordCB(answer, cookies.back());
    cookies.push_back(cookieWithPasswords());
    // An exception brings no retCode, so the listeners are told -1 instead.
    RosterUsers()->modifyPasswordFailureCB(Ice::ConnectionLostException(__FILE__, __LINE__), cookies.back());
    EXPECT_EQ(seen.codes, (std::vector<int>{5, 0, -1}));
    // The passwords have to be gone after a refusal, a success and a connection failure alike.
    for (const RosterCookiePtr& cookie : cookies) {
        EXPECT_EQ(cookie->oldPassword, "");
        EXPECT_EQ(cookie->newPassword, "");
    }
    // The fixture resets the login context and the presence manager but not the roster, so each
    // case that installs one has to take it out again itself.
    ZelkRoster::SetInstanceForTesting(nullptr);
}

TEST_F(LoginAnswersTest, UserAnswersReachTheRosterSignals)
{
    struct Seen : sigslot::has_slots<> {
        std::vector<std::string> events;
        void Search(const UserSummarySeq& users, bool ok, void* user)
        {
            // Spells out the number of users, the outcome and the caller's pointer as a number.
            // Two users found for the pointer 42 become "Search:2:1:42".
            events.push_back("Search:" + std::to_string(users.size()) + ":" + (ok ? "1" : "0") + ":" +
                             std::to_string(reinterpret_cast<intptr_t>(user)));
        }
        void Info(const Ice::LocalObjectPtr&) { events.push_back("Info"); }
        void Modify(int id, bool ok) { events.push_back("Modify:" + std::to_string(id) + ":" + (ok ? "1" : "0")); }
        void Config() { events.push_back("Config"); }
    } seen;
    // No roster store: storing persons fails.
    ZelkRosterPtr roster = new ZelkRoster(nullptr, nullptr);
    ZelkRoster::SetInstanceForTesting(roster);
    roster->SignalSearchUser.connect(&seen, &Seen::Search);
    roster->SignalUserInfo.connect(&seen, &Seen::Info);
    roster->SignalModifyUserInfo.connect(&seen, &Seen::Modify);
    roster->SignalUserConfig.connect(&seen, &Seen::Config);
    RosterCookiePtr cookie = new RosterCookie();
    // Just a marker that must never be dereferenced. Its return in the Search events shows that
    // the callback hands the cookie's pointer through untouched.
    cookie->userData = reinterpret_cast<void*>(intptr_t(42));
    // The Modify events carry this id, so it is taken from the cookie of the request.
    cookie->id = 10005;

    SearchUserResponse search;
    search.retCode = 0;
    search.users.resize(2);
    RosterUsers()->searchUserCB(search, cookie); // nothing to store without details
    // The same answer now has persons to store. The roster has no store, so the callback gives up
    // before it signals.
    search.details.resize(2);
    RosterUsers()->searchUserCB(search, cookie); // 21008: no signal
    // A failed search is still told, with an empty list and false, so that whoever waits for
    // pointer 42 gets an end to the search.
    RosterUsers()->failureSearchUserCB(Ice::TimeoutException(__FILE__, __LINE__), cookie);
    QueryUserInfoResponse query;
    query.retCode = 0;
    query.users.resize(1);
    RosterUsers()->queryUserInfoCB(query, cookie); // 21008: no signal
    UpdateUserInfoResponse update;
    update.retCode = 0;
    RosterUsers()->updateUserInfoCB(update, cookie);
    update.retCode = 3101;
    RosterUsers()->updateUserInfoCB(update, cookie);
    GetUserConfigResponse config;
    config.retCode = 0;
    // The braces zero the fields that are not set below.
    CorpConfig entry{};
    entry.configName = "zelk_perm_sms";
    entry.configValue = "1";
    entry.configState = 0;
    config.configList.push_back(entry);
    // The configuration answer goes to the user callback and not the roster one, yet its signal is
    // the roster's. It needs the installed roster as much as the others do.
    Users()->getUserConfigCB(config);
    // Seven answers give five events: the two that fail in storing, the second search and the user
    // query, are silent.
    EXPECT_EQ(seen.events, (std::vector<std::string>{"Search:2:1:42", "Search:0:0:42", "Modify:10005:1",
                                                     "Modify:10005:0", "Config"}));
    bool sms = false;
    // The entry was also stored in the context, where the text "1" reads as true.
    EXPECT_TRUE(m_context->GetUserConfigBool("zelk_perm_sms", sms));
    EXPECT_TRUE(sms);
    ZelkRoster::SetInstanceForTesting(nullptr);
}

TEST_F(LoginAnswersTest, OnlineCountsArePcThenMobile)
{
    struct Seen : sigslot::has_slots<> {
        std::vector<std::pair<int, int>> counts;
        void On(const int& a, const int& b) { counts.emplace_back(a, b); }
    } seen;
    UserPresenceManager::GetInstance()->GetSignals().SignalOnlineUser.connect(&seen, &Seen::On);
    ZelkSystemStatCallbackPtr cb = new ZelkSystemStatCallback();
    GetOnlineUserResponse answer;
    answer.retCode = 0;
    // The two numbers differ and are set in the opposite order to the signal's arguments, so
    // counts handed on the wrong way round would show as {3, 5}.
    answer.mobileCount = 3;
    answer.pcCount = 5;
    cb->getOnlineUserCB(answer);
    answer.retCode = 101;
    cb->getOnlineUserCB(answer);
    // A single pair: the refused answer still held 5 and 3 but was not told.
    EXPECT_EQ(seen.counts, (std::vector<std::pair<int, int>>{{5, 3}}));
}

// ---- presence ---------------------------------------------------------------------------

PresenceRecord Record(int user, int pc, int mobile)
{
    // The device ids, type and platform are the same for everybody, so two records made here
    // differ just in the user and the two states.
    PresenceRecord r;
    r.userID = user;
    r.pDeviceID = 7;
    r.pPresence = pc;
    r.mDeviceID = 8;
    r.mPresence = mobile;
    r.mdeviceType = 2;
    r.mosPlatform = 1;
    return r;
}

// Writes the four presence signals into one list in order of arrival, so a case can check their
// order as well as their number.
struct PresenceSeen : sigslot::has_slots<> {
    std::vector<std::string> events;
    void Changed(const int& id) { events.push_back("Changed:" + std::to_string(id)); }
    void PcOffline(const int& id) { events.push_back("PcOffline:" + std::to_string(id)); }
    void States(const std::vector<int>& ids) { events.push_back("States:" + std::to_string(ids.size())); }
    void Together(const std::vector<int>& ids)
    {
        // Builds for example "Together:20001,20002". The comma is left out where an id equals the
        // last one, so the ids have to differ from each other.
        std::string text = "Together:";
        for (const int id : ids)
            text += std::to_string(id) + (id == ids.back() ? "" : ",");
        events.push_back(text);
    }
    void Attach(UserPresenceSignals& s)
    {
        s.SignalPresenceChanged.connect(this, &PresenceSeen::Changed);
        s.SignalPresencesChanged.connect(this, &PresenceSeen::Together);
        s.SignalPcOffline.connect(this, &PresenceSeen::PcOffline);
        s.SignalUserStates.connect(this, &PresenceSeen::States);
    }
};

TEST_F(LoginAnswersTest, UserStateAnswerStoresChangesAndStopsAtOwnPcOffline)
{
    UserPresenceManagerPtr presence = UserPresenceManager::GetInstance();
    PresenceSeen seen;
    seen.Attach(presence->GetSignals());
    GetUserStateResponse answer;
    answer.retCode = 0;
    // Neither user is in the cache yet, so both records count as changes.
    answer.states = {Record(20001, 0, 3), Record(20002, 1, 0)};
    Users()->getUserStateCB(answer);
    // The repeated answer changes nothing and so brings no Changed or Together, but States is
    // signalled for each answer and appears twice.
    Users()->getUserStateCB(answer); // nothing new the second time
    // Each change once a user, and the answer's changes once together.
    EXPECT_EQ(seen.events, (std::vector<std::string>{"Changed:20001", "Changed:20002", "Together:20001,20002",
                                                     "States:2", "States:2"}));
    EXPECT_FALSE(presence->IsPcOffline(20002));

    seen.events.clear();
    // The order matters: the own record comes first and ends the processing, so the record behind
    // it must have no effect.
    answer.states = {Record(kOwnId, Offline, 0), Record(20003, 0, 0)};
    Users()->getUserStateCB(answer);
    // Not even the closing States signal is sent once the own PC is found offline.
    EXPECT_EQ(seen.events, std::vector<std::string>{"PcOffline:" + std::to_string(kOwnId)});
    PresenceRecord stored;
    // User 20003 stood behind the own record and was therefore never stored.
    EXPECT_FALSE(presence->FindPresenceRecord(20003, stored));
}

// Like every other answer, the presence and the user settings are told once
// on the user-interface thread, never on the answer's own.
TEST_F(LoginAnswersTest, UserStateAndConfigAnswersAreToldOnTheUserInterfaceThread)
{
    // Locked, because a signal sent on the wrong thread would call these slots from the thread
    // that feeds the answers. onUiThread stays false after a single such call.
    struct Seen : sigslot::has_slots<> {
        std::mutex mutex;
        std::vector<std::string> events;
        bool onUiThread = true;
        void Add(const std::string& event)
        {
            std::lock_guard<std::mutex> lock(mutex);
            events.push_back(event);
            onUiThread = onUiThread && win::IsUiThread();
        }
        size_t Count()
        {
            std::lock_guard<std::mutex> lock(mutex);
            return events.size();
        }
        void Changed(const int& id) { Add("Changed:" + std::to_string(id)); }
        void PcOffline(const int& id) { Add("PcOffline:" + std::to_string(id)); }
        void States(const std::vector<int>& ids) { Add("States:" + std::to_string(ids.size())); }
        void Config() { Add("Config"); }
    } seen;
    UserPresenceSignals& signals = UserPresenceManager::GetInstance()->GetSignals();
    signals.SignalPresenceChanged.connect(&seen, &Seen::Changed);
    signals.SignalPcOffline.connect(&seen, &Seen::PcOffline);
    signals.SignalUserStates.connect(&seen, &Seen::States);
    ZelkRosterPtr roster = new ZelkRoster(nullptr, nullptr);
    ZelkRoster::SetInstanceForTesting(roster);
    roster->SignalUserConfig.connect(&seen, &Seen::Config);

    GetUserStateResponse states;
    states.retCode = 0;
    states.states = {Record(20101, 0, 3), Record(20102, 1, 3)};
    GetUserConfigResponse config;
    config.retCode = 0;
    GetUserStateResponse offline;
    offline.retCode = 0;
    offline.states = {Record(kOwnId, Offline, 0)};
    // Joined at once, so this thread handles no posted work between the answers and the count
    // below. Anything counted there would have been told directly on the answering thread.
    std::thread([&] {
        Users()->getUserStateCB(states);
        Users()->getUserConfigCB(config);
        Users()->getUserStateCB(offline);
    }).join();
    EXPECT_EQ(seen.Count(), 0u) << "nothing is told on the answer's thread";
    // Waits for five events: two Changed, one States, one Config and one PcOffline.
    ASSERT_TRUE(zelktest::WaitUntil([&] { return seen.Count() >= 5; }, 20000));
    // Lets anything still queued arrive, so that a signal told twice would turn up as a surplus
    // event in the exact comparison.
    zelktest::Pump();
    // The order of the answers is kept although they went through different callbacks and signals.
    // Together is absent because this listener is not connected to it.
    EXPECT_EQ(seen.events, (std::vector<std::string>{"Changed:20101", "Changed:20102", "States:2", "Config",
                                                     "PcOffline:" + std::to_string(kOwnId)}));
    EXPECT_TRUE(seen.onUiThread);
    // What the answers stored was stored on their own thread already.
    PresenceRecord stored;
    EXPECT_TRUE(UserPresenceManager::GetInstance()->FindPresenceRecord(20102, stored));

    signals.SignalPresenceChanged.disconnect(&seen);
    signals.SignalPcOffline.disconnect(&seen);
    signals.SignalUserStates.disconnect(&seen);
    // Removes the test's roster from the global instance, which the fixture leaves alone.
    ZelkRoster::SetInstanceForTesting(nullptr);
}

// A failure of Ice in place of an answer is logged with Ice's own text: which
// failure, and why, not a bare type name with a code it does not have.
TEST_F(LoginAnswersTest, UserAnswerFailuresAreLoggedWithTheExceptionsText)
{
    ZelkRosterPtr roster = new ZelkRoster(nullptr, nullptr);
    ZelkRoster::SetInstanceForTesting(roster);
    RosterCookiePtr cookie = new RosterCookie();
    const Ice::ConnectionRefusedException refused(__FILE__, __LINE__, 111);
    // Each row feeds the same exception to another failure method and names the first line that
    // method logs. The second line is the same for all.
    struct Case {
        const char* name;
        std::function<void(const Ice::LoggerPtr&)> fail;
        std::string first;
    } cases[] = {
        {"update",
         [&](const Ice::LoggerPtr& lines) {
             // The temporary handle owns the callback and frees it when the statement ends. The
             // callback is given the recording logger in place of the process logger.
             ZelkRosterUserCallbackPtr(new ZelkRosterUserCallback(lines))->failureUpdateUserInfoCB(refused, cookie);
         },
         "[ZelkUserManagerCallback]==>failureUpdateUserInfoCB"},
        {"search",
         [&](const Ice::LoggerPtr& lines) {
             ZelkRosterUserCallbackPtr(new ZelkRosterUserCallback(lines))->failureSearchUserCB(refused, cookie);
         },
         "[ZelkUserManagerCallback]==>failureSearchUserCB"},
        {"state, configuration",
         [&](const Ice::LoggerPtr& lines) {
             ZelkUserManagerCallbackPtr(new ZelkUserManagerCallback(lines, m_coordinator))->failureCB(refused);
         },
         "[ZelkUserManagerCallback]==>failureCB"},
    };
    // The expected text is printed from the very exception that is fed in, so the case does not
    // depend on how Ice words it.
    std::ostringstream printed;
    printed << refused;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // A new logger for each row, so that exactly the two lines of one failure are compared.
        IceUtil::Handle<zelktest::IceLogLines> lines = new zelktest::IceLogLines;
        c.fail(lines);
        // Runs whatever the failure posted while its own round and the roster are still in place.
        zelktest::Pump();
        EXPECT_EQ(lines->Lines(), (std::vector<std::string>{c.first, "[ZelkUserManager]==>" + printed.str()}));
    }
    ZelkRoster::SetInstanceForTesting(nullptr);
}

// The own state is set while online; its answer may come after this
// computer went offline and must not show it online again.
TEST_F(LoginAnswersTest, AnOwnStateAnswerAfterGoingOfflineIsStale)
{
    UserPresenceManagerPtr presence = UserPresenceManager::GetInstance();
    PresenceSeen seen;
    seen.Attach(presence->GetSignals());
    // The own record has to exist beforehand; its mobile state 3 is also the one the cookies below
    // carry.
    presence->SetPresenceRecord(kOwnId, Record(kOwnId, 0, 3));
    SetUserStateResponse ok;
    ok.retCode = 0;
    const struct {
        // Compared with the PC state asked for, this decides the outcome. Online at 0 and asked
        // for 2, the cache ends at 2 and listeners are told; offline and asked for 0, the cache
        // stays Offline and nobody is told.
        int pcBefore; // the own PC state when the answer comes
        int asked;
        int pcAfter;
        bool told;
    } cases[] = {
        {0, 2, 2, true},              // online: the state asked for holds
        {Offline, 0, Offline, false}, // offline since: stale
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.pcBefore);
        seen.events.clear();
        // Device type 0 addresses the PC fields. In the second round this turns the 2 left by the
        // first into Offline, yet no event is expected, so the events seen come from the answer.
        presence->UpdatePresence(kOwnId, 1, 0, 0, c.pcBefore);
        // The state asked for travels in the cookie, which is how the callback knows what to put
        // in the cache when the server agrees.
        Users()->setUserStateCB(ok, new RegUserPresenceCookie(Record(kOwnId, c.asked, 3)));
        int pc = -1, mobile = -1;
        ASSERT_TRUE(presence->GetUserPresence(kOwnId, pc, mobile));
        EXPECT_EQ(pc, c.pcAfter);
        EXPECT_EQ(!seen.events.empty(), c.told);
    }
}

TEST_F(LoginAnswersTest, PresenceCacheDefaultsAndUpdates)
{
    UserPresenceManagerPtr presence = UserPresenceManager::GetInstance();
    // A user without a record counts as offline on the PC and on other devices.
    EXPECT_TRUE(presence->IsPcOffline(30001));
    EXPECT_TRUE(presence->IsOtherDeviceOffline(30001));
    EXPECT_FALSE(presence->QueueRefresh(30001)); // no refresh thread yet

    // A push for an unknown user starts from "offline everywhere".
    presence->UpdatePresence(30001, 55, 2, 4, 0);
    PresenceRecord r;
    ASSERT_TRUE(presence->FindPresenceRecord(30001, r));
    // Device type 2 goes to the mobile fields, with device 55, platform 4 and state 0. The PC side
    // keeps the default it was created with.
    EXPECT_EQ(r.pPresence, Offline);
    EXPECT_EQ(r.mPresence, 0);
    EXPECT_EQ(r.mDeviceID, 55);
    EXPECT_EQ(r.mdeviceType, 2);
    EXPECT_EQ(r.mosPlatform, 4);
    // Device type 0 goes to the PC fields: device 66 and state 1 are taken, while platform 9 is
    // dropped and the mobile platform stays 4.
    presence->UpdatePresence(30001, 66, 0, 9, 1);
    ASSERT_TRUE(presence->FindPresenceRecord(30001, r));
    EXPECT_EQ(r.pDeviceID, 66);
    EXPECT_EQ(r.pPresence, 1);
    EXPECT_EQ(r.mosPlatform, 4); // the PC leaves the mobile fields alone
    // Storing a record equal to the cached one returns false, the sign that nothing changed.
    EXPECT_FALSE(presence->SetPresenceRecord(30001, r));

    // Several at once: each one in the cache, by its place among those asked.
    presence->SetPresenceRecord(30003, Record(30003, 2, 3));
    std::vector<std::tuple<size_t, int, int>> found;
    // User 30002 has no record and is skipped without a call. The others keep their places in the
    // request, so the results start at index 1, not 0.
    presence->GetUserPresences({30002, 30001, 30003},
                               [&found](size_t i, int pc, int other) { found.emplace_back(i, pc, other); });
    EXPECT_EQ(found, (std::vector<std::tuple<size_t, int, int>>{{1, 1, 0}, {2, 2, 3}}));
}

// ---- push servant ----------------------------------------------------------------------

struct HubSeen : sigslot::has_slots<> {
    // Shared by signals of the hub and of the chat helper, and through ResultSeen by the transfer
    // results, so one list shows the order across all of them.
    std::vector<std::string> events;
    _tagUserMsg lastMsg;
    void UserMsg(const _tagUserMsg& m, const SessionMessage&, int session)
    {
        lastMsg = m;
        events.push_back("UserMsg:" + std::to_string(session));
    }
    void Kicked(const bool&) { events.push_back("Kicked"); }
    void Read(int s, int i) { events.push_back("Read:" + std::to_string(s) + ":" + std::to_string(i)); }
    void Badge(int app, const AppMessage& m) { events.push_back("Badge:" + std::to_string(app) + ":" + std::to_string(m.count)); }
    void State(int id, EMsgState, int, int) { events.push_back("MsgState:" + std::to_string(id)); }
    void Notice(const std::string& type, const std::string&) { events.push_back("Notice:" + type); }
};

// Stands in for the resource transfer, which registers itself in the client.
struct ResultSeen : IResTransferPushReceiver {
    // Points at the list of a HubSeen. It has to be set before the receiver is registered, since a
    // result is written through it without a check.
    std::vector<std::string>* events = nullptr;
    void OnResTransResult(const ResTransResult& result) override
    {
        events->push_back("ResTransfer:" + std::to_string(result.taskId));
    }
};

TEST_F(LoginAnswersTest, PushesWhileExitingActOnlyWhereTheyMust)
{
    DeviceSessionSignals& hub = DeviceSessionSignals::GetInstance();
    HubSeen seen;
    hub.SignalUserMsg.connect(&seen, &HubSeen::UserMsg);
    hub.SignalKickedOff.connect(&seen, &HubSeen::Kicked);
    hub.SignalSessionRead.connect(&seen, &HubSeen::Read);
    hub.SignalAppBadge.connect(&seen, &HubSeen::Badge);
    ZelkChatMsgHelper::GetInstance()->SignalMessageState.connect(&seen, &HubSeen::State);
    ZelkChatMsgHelper::GetInstance()->SignalNotifyEvent.connect(&seen, &HubSeen::Notice);
    // Put back to zero, so that a value above it later can only come from the pushes of this case.
    ZelkChatMsgHelper::GetInstance()->SetLastMsgClock(0);
    // The registration is global, so the receiver found here is remembered and put back further
    // down.
    IResTransferPushReceiver* const transfer = PushReceivers::ResTransfer();
    ResultSeen results;
    results.events = &seen.events;
    PushReceivers::RegisterResTransfer(&results);
    PresenceSeen presence;
    presence.Attach(UserPresenceManager::GetInstance()->GetSignals());

    DeviceCallbackIPtr servant = new DeviceCallbackI(nullptr);
    // The servant is called directly, not through an Ice dispatch, so a default Current is enough.
    const Ice::Current current = Ice::Current();
    SessionMessage msg;
    msg.msgID = 77;
    msg.sessionID = 9;
    AppMessage app;
    app.count = 4;
    ResTransResult result;
    result.taskId = 31;
    // Sends one push of each of eight kinds. With no exit under way seven of them reach
    // seen.events; the user state shows up in the presence listener instead.
    auto pushAll = [&] {
        servant->notifyUserMsg(msg, current);
        servant->notifyUserState(40001, 1, 2, 3, 0, current);
        servant->notifyOp0(kOwnId, 3, true, current);
        servant->notifyOp7(0, 9, 12, current);
        servant->notifyOp6(5, app, current);
        servant->notifyMsgState(77, 2, 1, 9, current);
        servant->notifyOp10("IM_MESSAGE_REPORT", "{}", current);
        servant->notifyResTransfer(result, current);
    };

    pushAll();
    // The values are handed on as pushed: session 9 read up to index 12, application 5 with a
    // count of 4, task 31.
    EXPECT_EQ(seen.events, (std::vector<std::string>{"UserMsg:9", "Kicked", "Read:9:12", "Badge:5:4", "MsgState:77",
                                                     "Notice:IM_MESSAGE_REPORT", "ResTransfer:31"}));
    EXPECT_GT(ZelkChatMsgHelper::GetInstance()->GetLastMsgClock(), 0) << "the arrival is stamped on the chat helper";
    // A pushed state reaches the listeners of one user and of many alike.
    EXPECT_EQ(presence.events, (std::vector<std::string>{"Changed:40001", "Together:40001"}));

    // In each of these modes the badge, the message state and the notice still get through. The
    // message, the user state, the kick, the read mark and the transfer result are dropped.
    for (int mode : {1, 2, 3, 4}) {
        SCOPED_TRACE(mode);
        seen.events.clear();
        presence.events.clear();
        m_context->SetExitMode(mode);
        pushAll();
        EXPECT_EQ(seen.events, (std::vector<std::string>{"Badge:5:4", "MsgState:77", "Notice:IM_MESSAGE_REPORT"}));
        EXPECT_TRUE(presence.events.empty());
    }
    // Has to be back at 0 before the checks below, or their empty lists could be the work of the
    // exit mode and not of the rule being tested.
    m_context->SetExitMode(0);

    // Nobody to take the transfer result: it is dropped.
    seen.events.clear();
    PushReceivers::RegisterResTransfer(nullptr);
    servant->notifyResTransfer(result, current);
    EXPECT_TRUE(seen.events.empty());
    // Also takes the registry away from results, which is a local object and ends with this case.
    PushReceivers::RegisterResTransfer(transfer);

    // Kicked off only for the own user with type 3.
    seen.events.clear();
    // Each of the two pushes misses one condition: the first has type 3 but another user, the
    // second has the own user but type 2.
    servant->notifyOp0(kOwnId + 1, 3, true, current);
    servant->notifyOp0(kOwnId, 2, true, current);
    EXPECT_TRUE(seen.events.empty());
}

TEST_F(LoginAnswersTest, OwnPcStatePushNeverTouchesTheCache)
{
    UserPresenceManagerPtr presence = UserPresenceManager::GetInstance();
    PresenceSeen seen;
    seen.Attach(presence->GetSignals());
    // PC state 0 and mobile state 3: both differ from what is pushed below, so an update of either
    // field can be seen.
    const PresenceRecord before = Record(kOwnId, 0, 3);
    presence->SetPresenceRecord(kOwnId, before);
    DeviceCallbackIPtr servant = new DeviceCallbackI(nullptr);
    // Device type 0 with state Offline says that the own PC went offline. Listeners are told, but
    // the cached PC state has to remain 0.
    servant->notifyUserState(kOwnId, 9, 0, 0, Offline, Ice::Current());
    PresenceRecord after;
    ASSERT_TRUE(presence->FindPresenceRecord(kOwnId, after));
    EXPECT_EQ(after.pPresence, 0);
    EXPECT_EQ(seen.events, std::vector<std::string>{"PcOffline:" + std::to_string(kOwnId)});
    // The own mobile device is somebody else's business: it is stored.
    servant->notifyUserState(kOwnId, 9, 1, 0, 0, Ice::Current());
    // Device type 1 takes the other path: the mobile state goes from 3 to the pushed 0.
    ASSERT_TRUE(presence->FindPresenceRecord(kOwnId, after));
    EXPECT_EQ(after.mPresence, 0);
}

// MakeUserMsg is called directly, without a servant or listeners, so this case covers the
// conversion alone.
TEST_F(LoginAnswersTest, PushedMessageBecomesTheSessionRecord)
{
    SessionMessage msg;
    msg.msgID = 123;
    msg.sessionType = 1;
    msg.sessionID = 5;
    msg.contentType = 4;
    msg.msgIndex = 17;
    msg.sender = 10002;
    msg.receiver = 5001;
    // Too large for 32 bits, so a send time cut down on its way into the record would be noticed.
    msg.sendTime = 5000000000LL;
    msg.senderText = "王伟";
    msg.msgFlag = "A1";
    msg.atState = 0;
    msg.atMemberIdList = {10001, 10003};
    msg.senderDepartment = 3;
    _tagUserMsg r = DeviceCallbackI::MakeUserMsg(msg);
    // The record keeps the id as text, while the message index below becomes a floating-point
    // number.
    EXPECT_EQ(r.szMsgId, "123");
    EXPECT_EQ(r.nMsgType, 4);
    EXPECT_EQ(r.dMsgIdx, 17.0);
    EXPECT_EQ(r.llSendTime, 5000000000LL);
    EXPECT_EQ(r.szContent, "");
    // True here with atState 0 and members listed. Further down the same members with atState 1
    // give false, so the list alone does not decide it.
    EXPECT_TRUE(r.bHasAt);
    EXPECT_EQ(r.vecAtMember, msg.atMemberIdList);
    EXPECT_EQ(r.nSenderDept, 3);
    EXPECT_EQ(r.nReceived, 1);
    msg.atState = 1;
    const std::string content = "{\"t\":\"x\"}";
    // The content is a sequence of bytes without a terminating zero, hence the copy by range. It
    // has to come out as the same text.
    msg.content.assign(content.begin(), content.end());
    r = DeviceCallbackI::MakeUserMsg(msg);
    EXPECT_FALSE(r.bHasAt);
    EXPECT_EQ(r.szContent, content);
}

TEST_F(LoginAnswersTest, CheckStateWithoutAwaitedAnswerIsFalse)
{
    DeviceCallbackIPtr servant = new DeviceCallbackI(nullptr);
    // Nobody has announced that an answer is awaited, so the servant has nothing to match the
    // check against and says no.
    EXPECT_FALSE(servant->checkState(1, Ice::Current()));
}

// ---- registration answer ------------------------------------------------------------------

TEST_F(LoginAnswersTest, SetCallbackAnswerSignalsOnlyForAFullRegistration)
{
    ZelkDeviceSessionCallbackPtr cb = new ZelkDeviceSessionCallback(Ice::getProcessLogger(), m_coordinator, nullptr);
    cb->setCallbackCB(new RegUserPresenceCookie(0));
    cb->setCallbackCB(new RegUserPresenceCookie(1));
    cb->setCallbackFailureCB(ZelkException(3101, "no"), new RegUserPresenceCookie(1));
    cb->setCallbackFailureCB(ZelkException(3101, "no"), new RegUserPresenceCookie(0));
    // Four answers, two events. Of the two kinds of cookie just one leads to a signal, for the
    // success as for the failure, and the error carries the code of the exception.
    EXPECT_EQ(m_events.Events(), (std::vector<std::string>{"SetCallback", "Error:3101"}));
    // Without a command session nothing is registered.
    EXPECT_FALSE(UserPresenceManager::GetInstance()->SetCallback(nullptr, false));
}

// ---- version check -----------------------------------------------------------------------

CheckVersionResponse Offer(const std::string& version, const std::string& url, const std::string& force)
{
    // Package id and size are fixed, since the cases vary just the version, the address and the
    // force text. In the cases below "0" and an empty text are optional updates, "1" and "2"
    // forced ones.
    CheckVersionResponse r;
    r.retCode = 0;
    r.versionInfo.packageId = 9;
    r.versionInfo.version = version;
    r.versionInfo.packageUrl = url;
    r.versionInfo.packageSize = 1000;
    r.versionInfo.forceUpdate = force;
    return r;
}

// The base fixture is constructed first, so the context is ready when the client's version is
// read. m_launcher takes the place of the message box, the start of programs and the end of the
// client, and records them.
class VersionCheckTest : public LoginAnswersTest {
protected:
    VersionCheckTest()
    {
        // The client is v0.0.0.0 unless ZelkConfig.ini says otherwise.
        m_client = m_context->GetClientVersion();
    }
    // Feeds one answer and then runs the work it posted to the user-interface thread, such as the
    // box of an offer. In these cases data 1 without the flag is the login, data 1 with it the
    // check from the settings, and data 2 with it the check after a reconnection.
    void Check(const CheckVersionResponse& answer, int data, bool flag)
    {
        ZelkVersionManagerCallbackPtr cb = new ZelkVersionManagerCallback(Ice::getProcessLogger(), m_coordinator);
        cb->checkVersionCB(answer, new LoginLocalCookie(data, flag));
        zelktest::Pump(5);
    }
    std::string m_client;
    FakeLauncher m_launcher;
};

TEST_F(VersionCheckTest, NoNewerVersionLetsTheLoginGoOn)
{
    // With an empty client version the first offer would be the same as the one with no version
    // further down.
    ASSERT_FALSE(m_client.empty());
    CheckVersionResponse same = Offer(m_client, "", "0");
    CheckVersionResponse nothing;
    // The server's own way of saying that there is nothing to update; it has to be treated like an
    // offer of the client's version.
    nothing.retCode = 106;
    Check(same, 1, false);
    Check(nothing, 1, false);
    Check(Offer("", "", "0"), 1, false);
    // One Handle for each of the three forms: the same version, code 106, and an offer that names
    // no version.
    EXPECT_EQ(m_events.Events(), (std::vector<std::string>{"Handle", "Handle", "Handle"}));
    EXPECT_TRUE(m_launcher.boxes.empty());

    // Only the settings' check says so, whether the server sends its own
    // version or its "nothing to update", and only it stays silent afterwards.
    m_events.Clear();
    Check(same, 1, true);
    Check(same, 2, true);
    EXPECT_TRUE(m_events.Events().empty());
    // Two checks but one box: the reconnection check with data 2 finds the same and says nothing.
    EXPECT_EQ(m_launcher.boxes, std::vector<std::string>{"版本升级|当前已是最新版本|"});
    // Good news: the information picture, not the error one.
    EXPECT_EQ(m_launcher.styles, std::vector<int>{DuiLib::kMessageBoxNotice});
    m_launcher.boxes.clear();
    Check(nothing, 1, true);
    Check(nothing, 2, true);
    EXPECT_TRUE(m_events.Events().empty());
    EXPECT_EQ(m_launcher.boxes, std::vector<std::string>{"版本升级|当前已是最新版本|"});

    CheckVersionResponse refused;
    refused.retCode = 3100;
    Check(refused, 1, false);
    Check(refused, 2, true);
    // A refusal ends the login with its code, while the same refusal during the reconnection check
    // is passed over in silence.
    EXPECT_EQ(m_events.Events(), std::vector<std::string>{"Error:3100"});
}

TEST_F(VersionCheckTest, DeclinedOptionalUpdateCarriesOnAndDeclinedForcedOneEnds)
{
    // The answer 2 declines the box, the answer 1 accepts it.
    m_launcher.boxResult = 2;
    Check(Offer("v9.0.0.0", "", "0"), 1, false);
    // A box is recorded as title, text and cancel button. The forced offer below has nothing after
    // the last bar, so it shows no cancel button.
    EXPECT_EQ(m_launcher.boxes, std::vector<std::string>{"提示|发现有新版本v9.0.0.0，是否立即下载并更新?|取消"});
    EXPECT_EQ(m_events.Events(), std::vector<std::string>{"Handle"});
    EXPECT_TRUE(m_launcher.endCodes.empty());
    // The offered version is remembered even though the user declined it.
    EXPECT_EQ(m_context->GetCurrentVersion(), "v9.0.0.0");

    m_events.Clear();
    Check(Offer("v9.0.0.0", "", ""), 1, false); // an empty text is not forced
    Check(Offer("v9.0.0.0", "", "1"), 1, false);
    EXPECT_EQ(m_launcher.boxes.back(), "提示|系统检测到有最新版本,请点击确定更新,点击关闭将退出客户端程序|");
    // Two more offers were declined but the client was ended once, by the forced one. The offer
    // with the empty force text let it run on.
    EXPECT_EQ(m_launcher.endCodes, std::vector<int>{0});
    EXPECT_TRUE(m_launcher.boxOnUiThread);
    EXPECT_TRUE(m_launcher.endOnUiThread);
    EXPECT_TRUE(m_launcher.programs.empty());
}

TEST_F(VersionCheckTest, TheUpdateProgramFollowsThePackageAddress)
{
    CacheCorpData(); // holds a file-store server
    GetCorpUrlResponse routersOnly = SampleCorpUrl();
    // The second entry of the sample list is the file-store server; without it just the other
    // servers are left.
    routersOnly.urlList.erase(routersOnly.urlList.begin() + 1);
    struct Case {
        const char* url;
        bool fileStore;
        const char* program;
    };
    // An https address gets the HTTP program. A path without a scheme gets the file-store program
    // if such a server is cached, and the general updater otherwise.
    const Case cases[] = {
        {"https://pkg.example/v9.pkg", true, ZelkVersionManagerCallback::kHttpUpdateProgram},
        {"HTTP://pkg.example/v9.exe", true, ZelkVersionManagerCallback::kDfsUpdateProgram},
        {"group1/M00/pkg", true, ZelkVersionManagerCallback::kDfsUpdateProgram},
        {"group1/M00/pkg", false, ZelkVersionManagerCallback::kUpdaterProgram},
        // A package over plain HTTP could be changed on its way: no program.
        {"http://pkg.example/v9.exe", true, nullptr},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.url);
        // Saved anew in each round, so the list of one row does not carry over to the next.
        ASSERT_TRUE(m_context->SaveCorpUrl(c.fileStore ? SampleCorpUrl() : routersOnly));
        m_launcher.programs.clear();
        m_launcher.endCodes.clear();
        Check(Offer("v9.0.0.0", c.url, "0"), 1, false);
        if (!c.program) {
            EXPECT_TRUE(m_launcher.programs.empty());
            EXPECT_TRUE(m_launcher.endCodes.empty());
            EXPECT_EQ(m_launcher.boxes.back(), "提示|启动升级程序失败，请联系管理员|取消");
            // The update was optional, so the login carries on even though no program was started.
            EXPECT_EQ(m_events.Events(), std::vector<std::string>{"Handle"});
            m_events.Clear();
            continue;
        }
        ASSERT_EQ(m_launcher.programs.size(), 1u);
        // The program is named by its full path beside the client's own executable, so it is not
        // looked up in a search path.
        EXPECT_EQ(m_launcher.programs[0], Quarn::WideToUtf8(Zelk::GetExeDir(true)) + c.program);
        EXPECT_EQ(m_launcher.endCodes, std::vector<int>{0});
        struct stat st;
        // The file has to exist still after the client was told to end, because the started
        // program reads it later.
        ASSERT_EQ(::stat(m_launcher.files.back().c_str(), &st), 0);
        // The mask leaves just the permission bits of the mode: the owner may read and write,
        // nobody else has access.
        EXPECT_EQ(st.st_mode & 0777, 0600u);
    }
    // Every attempt writes a file of its own.
    EXPECT_NE(m_launcher.files[0], m_launcher.files[1]);
    // The file of the first attempt has survived all later ones: a new attempt does not clear away
    // what an earlier program may still be reading.
    EXPECT_TRUE(std::filesystem::exists(m_launcher.files[0]));
    // Starting an update sends no login event, and the Handle of the refused row was cleared in
    // its own round.
    EXPECT_TRUE(m_events.Events().empty());
}

TEST_F(VersionCheckTest, AnOfferIsMadeOnceWhileItsBoxWaitsForTheUser)
{
    // The box of an offer waits for the user (in a loop of its own); meanwhile
    // the connection is lost and regained, and the check after it finds the
    // same new version.
    struct WaitingLauncher : FakeLauncher {
        // Counts how many boxes are open at once. The base class answers after the second check
        // has run, which imitates a user who takes a while.
        int ShowMessageBox(const std::string& title, const std::string& text, const std::string& okText,
                           const std::string& cancelText, int style) override
        {
            ++shown;
            deepest = std::max(deepest, shown);
            if (whileShown) {
                // Moved out and set to null before it is called. If the inner check did open a
                // box, this method would be entered again and would otherwise start the same check
                // without end.
                const std::function<void()> meanwhile = std::move(whileShown);
                whileShown = nullptr;
                meanwhile();
            }
            const int answer = FakeLauncher::ShowMessageBox(title, text, okText, cancelText, style);
            --shown;
            return answer;
        }
        std::function<void()> whileShown;
        int shown = 0;
        int deepest = 0;
    };
    CacheCorpData();
    struct Case {
        const char* name;
        int answer; // to the box
    };
    const Case cases[] = {{"taken", 1}, {"declined", 2}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Takes over from m_launcher by being created, and is gone at the end of the round. That
        // is why m_launcher has to be installed again after the loop.
        WaitingLauncher launcher;
        launcher.boxResult = c.answer;
        // The same offer arrives a second time from inside the first one's box, through a new
        // callback object. What suppresses it must therefore be kept outside the callback.
        launcher.whileShown = [&] { Check(Offer("v9.0.0.0", "group1/M00/pkg", "0"), 2, true); };
        Check(Offer("v9.0.0.0", "group1/M00/pkg", "0"), 2, true);
        // A second box would have been opened inside the first and made this 2.
        EXPECT_EQ(launcher.deepest, 1);
        EXPECT_EQ(launcher.boxes, std::vector<std::string>{"提示|发现有新版本v9.0.0.0，是否立即下载并更新?|取消"});
        // Accepting starts one program and ends the client with code 0. Declining does neither,
        // and the suppressed check adds nothing in either case.
        EXPECT_EQ(launcher.programs.size(), c.answer == 1 ? 1u : 0u);
        EXPECT_EQ(launcher.endCodes, c.answer == 1 ? std::vector<int>{0} : std::vector<int>{});
        EXPECT_TRUE(m_events.Events().empty());
    }
    // The next reconnection, with no box open, asks again.
    UpdateLauncher::SetForTesting(&m_launcher);
    m_launcher.boxResult = 2;
    Check(Offer("v9.0.0.0", "group1/M00/pkg", "0"), 2, true);
    // The suppression lasts just as long as the box is open; a declined offer is not silenced for
    // good.
    EXPECT_EQ(m_launcher.boxes, std::vector<std::string>{"提示|发现有新版本v9.0.0.0，是否立即下载并更新?|取消"});
}

TEST_F(VersionCheckTest, AFailedStartIsToldAndTheClientKeepsRunning)
{
    CacheCorpData();
    // The user accepts, but the launcher reports that the program could not be started.
    m_launcher.startResult = false;
    m_launcher.startError = 2;
    Check(Offer("v9.0.0.0", "https://pkg.example/v9.pkg", "0"), 1, false);
    EXPECT_EQ(m_launcher.boxes.back(), "提示|启动升级程序失败，请联系管理员|取消");
    // The client must not end when no updater is running to take over from it.
    EXPECT_TRUE(m_launcher.endCodes.empty());
    EXPECT_EQ(m_events.Events(), std::vector<std::string>{"Handle"});

    // Forced: the login cannot go on, and says why.
    m_events.Clear();
    // The text "2" forces the update as "1" does.
    Check(Offer("v9.0.0.0", "https://pkg.example/v9.pkg", "2"), 1, false);
    EXPECT_TRUE(m_launcher.endCodes.empty());
    EXPECT_EQ(m_events.Events(), std::vector<std::string>{"Error:-1"});
    EXPECT_EQ(m_events.LastError().text, "启动升级程序失败，请联系管理员");

    // Without a router server the updater's description cannot be made.
    m_launcher.startResult = true;
    // The list is left with a single server that is no router, so it is not empty and yet the
    // search for a router finds nothing.
    GetCorpUrlResponse none = SampleCorpUrl();
    none.urlList.clear();
    none.urlList.push_back(Url(9, 5, 0, 2, "x", "10.0.0.9", 1));
    ASSERT_TRUE(m_context->SaveCorpUrl(none));
    // Cleared so that the check below speaks for this attempt alone and not for the failed starts
    // above.
    m_launcher.programs.clear();
    Check(Offer("v9.0.0.0", "group1/pkg", "0"), 1, true);
    EXPECT_TRUE(m_launcher.programs.empty());
    EXPECT_EQ(m_launcher.boxes.back(), "提示|启动升级程序失败，请联系管理员|取消");
    EXPECT_TRUE(m_launcher.endCodes.empty());
}

} // namespace

namespace {

// A time source whose scheduled closures the test runs itself, and which
// cannot withdraw them: what the refresh thread meets when its wake-up has
// just been taken by the timer thread as it stops.
class LateTimeSource : public win::TimeSource {
public:
    // Time stands still and the window timers do nothing, so the one way a wake-up can fire is
    // RunAll.
    std::uint64_t NowMs() override { return 0; }
    void ArmWindowTimer(win::HWND, win::UINT_PTR, win::UINT) override {}
    void KillWindowTimer(win::HWND, win::UINT_PTR) override {}
    // Keeps the closure and returns the length of the list as its id, so the first one gets 1.
    std::uint64_t Schedule(std::uint32_t, std::function<void()> closure) override
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_closures.push_back(std::move(closure));
        return m_closures.size();
    }
    // Says that the closure could not be withdrawn and keeps it, as if the timer had already taken
    // it.
    bool Cancel(std::uint64_t) override { return false; }

    // Locked, because the test polls it while the refresh thread may be adding its wake-up.
    size_t Count()
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        return m_closures.size();
    }
    void RunAll()
    {
        // The closures are swapped out under the lock and run without it, so one that schedules
        // again does not block itself. What it adds waits for the next RunAll.
        std::vector<std::function<void()>> closures;
        {
            std::lock_guard<std::mutex> lock(m_mutex);
            closures.swap(m_closures);
        }
        for (auto& closure : closures)
            closure();
    }

private:
    std::mutex m_mutex;
    std::vector<std::function<void()>> m_closures;
};

} // namespace

// Its memory is kept, zeroed, when it is deleted, so a write through a
// pointer that outlived it shows.
class ProbedRefreshThread : public RefreshPresenceThread {
public:
    // Remembers the block and its size in static members, so they can still be inspected once the
    // object is gone. One object at a time can be followed this way.
    static void* operator new(size_t size)
    {
        s_size = size;
        s_block = ::operator new(size);
        return s_block;
    }
    // Overwrites the block but does not release it; the test does that at its end, after the last
    // look.
    static void operator delete(void* p, size_t size) { std::memset(p, 0, size); }

    // True just while each byte is still zero. A living object has contents other than zero, so
    // this also shows that the object has really been deleted.
    static bool Untouched()
    {
        const auto* bytes = static_cast<const unsigned char*>(s_block);
        for (size_t i = 0; i < s_size; ++i)
            if (bytes[i] != 0)
                return false;
        return true;
    }

    static void* s_block;
    static size_t s_size;
};
void* ProbedRefreshThread::s_block = nullptr;
size_t ProbedRefreshThread::s_size = 0;

TEST(RefreshPresenceThreadLife, AWakeUpThatFiresAfterTheThreadIsGoneIsHarmless)
{
    LateTimeSource source;
    win::TimeSource* previous = win::SetTimeSource(&source);
    {
        RefreshPresenceThreadPtr thread = new ProbedRefreshThread();
        thread->start();
        // Gives the new thread time to schedule its first wake-up. The loop is bounded, so a
        // thread that never does so fails the check below and does not hang the test.
        for (int i = 0; i < 100000 && source.Count() == 0; ++i)
            std::this_thread::yield();
        ASSERT_GT(source.Count(), 0u);
        // Cancelling cannot withdraw the wake-up here, so the closure outlives the thread. The
        // join has to come before the handle goes, or the thread could still be running in the
        // object.
        thread->Stop();
        thread->getThreadControl().join();
    }
    // Checked before the closures run: if something still held the thread, the check after them
    // would prove nothing.
    ASSERT_TRUE(ProbedRefreshThread::Untouched());
    // Fires the wake-up that was left behind. A closure that still wrote to the thread object
    // would leave a mark in the zeroed block.
    source.RunAll();
    EXPECT_TRUE(ProbedRefreshThread::Untouched());
    // The source is a local object, so the former one has to be back in place before this case
    // ends.
    win::SetTimeSource(previous);
    ::operator delete(ProbedRefreshThread::s_block);
}
