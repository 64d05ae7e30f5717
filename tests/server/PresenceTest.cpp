// What signed-in users are told of each other's presence, through the real
// router: a sign-in and a logout are pushed to the others; a connection that
// vanishes (closed by a crash, or silent after a network failure) ends its
// user's presence within the router's session time-out, which this test sets
// short; a reconnect, also after a restart of the server, brings it back as a
// sign-in does.
#include "StandInClient.h"
#include "StandInEnvironment.h"

#include <ZelkIce/CoordinatorProxy.h>

#include <Glacier2/SessionHelper.h>

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <functional>
#include <memory>
#include <thread>

using namespace ZelkStandIn;

namespace {

// Seconds a connection may stay silent before the router ends its session.
const int kSessionTimeoutSeconds = 2;

class StandInPresence : public ::testing::Test
{
protected:
    static void SetUpTestSuite()
    {
        ZelkIceLib::IniLogger();
        s_env = new StandInEnvironment("Glacier2.SessionTimeout=" + std::to_string(kSessionTimeoutSeconds));
        ASSERT_TRUE(s_env->Started()) << s_env->Error();
        ZelkIceLib::SetRouterCaFile(s_env->CaFile());
    }
    static void TearDownTestSuite()
    {
        delete s_env;
        s_env = nullptr;
    }

    static std::unique_ptr<SignedInUser> SignIn(const std::string& account)
    {
        std::string reason;
        std::unique_ptr<SignedInUser> user = SignInAs(*s_env, account, reason);
        if (!user)
            ADD_FAILURE() << account << ": " << reason;
        return user;
    }

    static Zelk::UserManagerPrx Users(const SignedInUser& user)
    {
        return ServiceProxy<Zelk::UserManagerPrx>(user.Command(), "Zelk.UserManager.ID");
    }

    // The PC state the server answers the asking user about another one.
    static int StateOf(const SignedInUser& asking, int userId)
    {
        auto req = asking.Header<Zelk::GetUserStateRequest>();
        req.userIds = {userId};
        const Zelk::GetUserStateResponse resp = Users(asking)->getUserState(req);
        return resp.retCode == 0 && resp.states.size() == 1 ? resp.states[0].pPresence : -1;
    }

    // Waits until the latest presence pushed to the watcher about the user
    // is the one given.
    static bool Shows(const SignedInUser& watcher, int userId, int presence, int seconds = 30)
    {
        const std::string prefix = "UserState:" + std::to_string(userId) + ":";
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(seconds);
        for (;;) {
            std::string latest;
            for (const std::string& e : watcher.Pushes()->Events())
                if (e.compare(0, prefix.size(), prefix) == 0)
                    latest = e.substr(prefix.size());
            if (latest == std::to_string(presence))
                return true;
            if (std::chrono::steady_clock::now() > deadline)
                return false;
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
    }

    static Ice::ConnectionPtr RouterConnection(const SignedInUser& user)
    {
        return user.Command()->GetCacheSessionHelper()->communicator()->getDefaultRouter()->ice_getCachedConnection();
    }

    static StandInEnvironment* s_env;
};

StandInEnvironment* StandInPresence::s_env = nullptr;

TEST_F(StandInPresence, ASignInAndALogoutArePushedToTheOthers)
{
    auto watcher = SignIn("user031");
    ASSERT_TRUE(watcher);
    auto user = SignIn("user032");
    ASSERT_TRUE(user);
    EXPECT_TRUE(Shows(*watcher, user->UserId(), 0));
    EXPECT_EQ(StateOf(*watcher, user->UserId()), 0);

    auto logout = user->Header<Zelk::LogoutRequest>();
    ASSERT_EQ(Users(*user)->logout(logout).retCode, 0);
    EXPECT_TRUE(Shows(*watcher, user->UserId(), Zelk::Offline));
    EXPECT_EQ(StateOf(*watcher, user->UserId()), Zelk::Offline);
}

// Nobody logs out: the client's connection is gone, and the router ends its
// session (at once when the connection is closed, after its session time-out
// when nothing more is heard from it). The device is still signed in, so its
// next connection goes on without a login and is online again.
TEST_F(StandInPresence, AVanishedConnectionEndsThePresenceAndTheReconnectBringsItBack)
{
    auto watcher = SignIn("user033");
    ASSERT_TRUE(watcher);
    const struct
    {
        const char* name;
        const char* account;
        std::function<void(const Ice::ConnectionPtr&)> vanish;
    } cases[] = {
        {"crashed: the connection closes", "user034",
         [](const Ice::ConnectionPtr& c) { c->close(Ice::ConnectionCloseForcefully); }},
        {"cut off: nothing more comes over the connection", "user035",
         [](const Ice::ConnectionPtr& c) {
             c->setACM(IceUtil::None, Ice::CloseOff, Ice::HeartbeatOff);
         }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto user = SignIn(c.account);
        ASSERT_TRUE(user);
        ASSERT_TRUE(Shows(*watcher, user->UserId(), 0));
        const auto cut = std::chrono::steady_clock::now();
        c.vanish(RouterConnection(*user));
        EXPECT_TRUE(Shows(*watcher, user->UserId(), Zelk::Offline, 10 * kSessionTimeoutSeconds));
        EXPECT_LT(std::chrono::steady_clock::now() - cut, std::chrono::seconds(10 * kSessionTimeoutSeconds));
        EXPECT_EQ(StateOf(*watcher, user->UserId()), Zelk::Offline);

        std::string reason;
        ASSERT_TRUE(user->Reconnect(*s_env, reason)) << reason;
        EXPECT_TRUE(Shows(*watcher, user->UserId(), 0));
        EXPECT_EQ(StateOf(*user, user->UserId()), 0);
        EXPECT_EQ(StateOf(*watcher, user->UserId()), 0);
    }
}

// One computer, two people: the first one's program ended without a logout
// (switched off, killed), so the computer still carries his sign-in, and the
// next connection from it brings him back online. When somebody else signs
// in there, the first one is no longer signed in anywhere and is offline.
TEST_F(StandInPresence, WhoeverSignsInOnAComputerAfterAnotherLeavesTheOtherOffline)
{
    auto watcher = SignIn("user038");
    ASSERT_TRUE(watcher);
    const std::string dir = s_env->Dir() + "/shared-computer";
    std::filesystem::create_directories(dir);
    std::string reason;
    SignedInUser former;
    ASSERT_TRUE(former.SignIn(*s_env, dir, "user039", "shared-computer", reason)) << reason;
    ASSERT_TRUE(Shows(*watcher, former.UserId(), 0));
    former.Exit();
    ASSERT_TRUE(Shows(*watcher, former.UserId(), Zelk::Offline));

    SignedInUser next;
    ASSERT_TRUE(next.SignIn(*s_env, dir, "user040", "shared-computer", reason)) << reason;
    ASSERT_EQ(next.DeviceRegId(), former.DeviceRegId());
    EXPECT_TRUE(Shows(*watcher, next.UserId(), 0));
    EXPECT_TRUE(Shows(*watcher, former.UserId(), Zelk::Offline));
    EXPECT_EQ(StateOf(*watcher, former.UserId()), Zelk::Offline);
    EXPECT_EQ(StateOf(*watcher, next.UserId()), 0);
}

// The server forgets who is online when it stops; the clients come back on
// their own (no login: their devices are still signed in) and are online to
// each other, each to himself too, as after a sign-in.
TEST_F(StandInPresence, AfterARestartOfTheServerReconnectedUsersAreOnlineToEachOther)
{
    auto first = SignIn("user036");
    auto second = SignIn("user037");
    ASSERT_TRUE(first && second);
    ASSERT_TRUE(s_env->Restart(false)) << s_env->Error();

    std::string reason;
    ASSERT_TRUE(first->Reconnect(*s_env, reason)) << reason;
    ASSERT_TRUE(second->Reconnect(*s_env, reason)) << reason;
    EXPECT_TRUE(Shows(*first, second->UserId(), 0));
    for (const SignedInUser* asking : {first.get(), second.get()}) {
        SCOPED_TRACE(asking->UserId());
        EXPECT_EQ(StateOf(*asking, first->UserId()), 0);
        EXPECT_EQ(StateOf(*asking, second->UserId()), 0);
    }
}

} // namespace
