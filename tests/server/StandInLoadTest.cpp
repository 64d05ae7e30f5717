// Load through the real router, each case reporting its times: a burst of
// sign-ins (100 clients register their devices, open their command
// connections and log in at once), and a broadcast to the whole of a large
// corporation beside another user's one-to-one messages.
#include "DemoCorp.h"
#include "MessageLimits.h"
#include "StandInClient.h"
#include "StandInEnvironment.h"
#include "StandInState.h"

#include <ZelkIce/CoordinatorProxy.h>
#include <ZelkSlice/ZelkMessage.h>

#include <gtest/gtest.h>

#include <atomic>
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <thread>
#include <vector>

using namespace ZelkStandIn;
using ZelkIceLib::CoordinatorProxy;
using ZelkIceLib::CoordinatorProxyPtr;

namespace {

const int kClients = 100;

// How long each step of a sign-in took, summed over the clients.
struct StepTimes
{
    std::atomic<long long> registerMs{0}, connectMs{0}, loginMs{0};
};

long long MsSince(std::chrono::steady_clock::time_point start)
{
    return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - start).count();
}

// One client's whole first sign-in; empty on success, else what failed.
std::string SignIn(const StandInEnvironment& env, int n, StepTimes& times)
{
    char computerId[64];
    std::snprintf(computerId, sizeof computerId, "%032x/%016x", 0x9000 + n, n);
    std::string dir = env.Dir() + "/load" + std::to_string(n);
    std::filesystem::create_directories(dir);
    TestDevice device;
    std::string reason;
    auto step = std::chrono::steady_clock::now();
    if (!RegisterTestDevice(env, dir, computerId, device, reason))
        return reason;
    times.registerMs += MsSince(step);
    step = std::chrono::steady_clock::now();
    CoordinatorProxyPtr command = new CoordinatorProxy("load");
    command->Init();
    SignalLog log;
    log.Attach(command);
    std::string failure;
    if (!ConnectCommand(env, command, log, device)) {
        failure = "no command session";
    } else {
        times.connectMs += MsSince(step);
        step = std::chrono::steady_clock::now();
        try {
            Zelk::LoginRequest req;
            req.deviceRegId = device.deviceRegId;
            req.account = DemoCorp::LoginNameOf(n + 1);
            req.password = Md5UpperHex("123456");
            req.corpId = DemoCorp::kCorpId;
            req.reserved = 0;
            int rc = ServiceProxy<Zelk::UserManagerPrx>(command, "Zelk.UserManager.ID")->login(req).retCode;
            if (rc != 0)
                failure = "login answered " + std::to_string(rc);
            times.loginMs += MsSince(step);
        } catch (const Ice::Exception& ex) {
            failure = std::string("login failed: ") + ex.what();
        }
    }
    command->Exit();
    return failure;
}

TEST(StandInLoad, HundredClientsSignInAtOnce)
{
    ZelkIceLib::IniLogger();
    // A pool of device keys as large as the burst, full before it, as on a
    // server that has run a while.
    StandInEnvironment env(std::string(), "StandIn.KeyPool=" + std::to_string(kClients + 8));
    ASSERT_TRUE(env.Started()) << env.Error();
    ZelkIceLib::SetRouterCaFile(env.CaFile());
    const auto ready = std::chrono::steady_clock::now() + std::chrono::minutes(5);
    while (env.Control()->readyDeviceKeys() < kClients && std::chrono::steady_clock::now() < ready)
        std::this_thread::sleep_for(std::chrono::milliseconds(200));

    std::vector<std::string> failures(kClients);
    StepTimes times;
    std::vector<std::thread> threads;
    std::atomic<bool> go(false);
    for (int i = 0; i < kClients; ++i)
        threads.emplace_back([&, i] {
            while (!go)
                std::this_thread::yield();
            failures[static_cast<size_t>(i)] = SignIn(env, i, times);
        });
    auto start = std::chrono::steady_clock::now();
    go = true;
    for (auto& t : threads)
        t.join();
    auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - start).count();
    std::printf("%d clients signed in at once in %lld ms (per client on average: registration %lld ms, "
                "command connection %lld ms, login %lld ms)\n",
                kClients, static_cast<long long>(ms), times.registerMs.load() / kClients,
                times.connectMs.load() / kClients, times.loginMs.load() / kClients);
    RecordProperty("sign_in_ms", static_cast<int>(ms));
    for (int i = 0; i < kClients; ++i)
        EXPECT_EQ(failures[static_cast<size_t>(i)], "") << "client " << i;
}

// A broadcast to everybody of a corporation of 50,000 people writes a copy
// into each one's inbox. Meanwhile another user sends one-to-one messages
// (ten a second, within his rate); each one's answer time is taken. Done
// twice: the first broadcast also opens every inbox. A broadcast to so many
// costs its sender a full burst of his rate: one straight after it is
// refused.
TEST(StandInLoad, ACorporationWideBroadcastBesideAnotherUsersMessages)
{
    ZelkIceLib::IniLogger();
    StandInEnvironment env(std::string(), "StandIn.CorpPeople=50000\nStandIn.CorpDepartments=2000");
    ASSERT_TRUE(env.Started()) << env.Error();
    ZelkIceLib::SetRouterCaFile(env.CaFile());
    std::string reason;
    std::unique_ptr<SignedInUser> broadcaster = SignInAs(env, "user001", reason); // holds the broadcast right
    ASSERT_TRUE(broadcaster) << reason;
    std::unique_ptr<SignedInUser> chatter = SignInAs(env, "user010", reason);
    ASSERT_TRUE(chatter) << reason;
    const int peer = DemoCorp::kFirstUserId + 11;
    auto send = [&](const std::string& text) {
        auto req = chatter->Header<Zelk::SendUserMessageRequest>();
        req.msg = TextMessage(*chatter, peer, text);
        const auto start = std::chrono::steady_clock::now();
        const int rc = ServiceProxy<Zelk::P2PMessagePrx>(chatter->Command(), "Zelk.P2PMessage.ID")
                           ->sendUserMessage(req)
                           .retCode;
        EXPECT_EQ(rc, 0) << text;
        return MsSince(start);
    };
    auto broadcast = [&] {
        auto req = broadcaster->Header<Zelk::SendBroadcastRequest>();
        req.departmentIds = {DemoCorp::kRootDepartment};
        req.msg = TextMessage(*broadcaster, 0, "{\"text\":\"to everybody\"}", 4);
        try {
            return ServiceProxy<Zelk::BroadcastMessagePrx>(broadcaster->Command(), "Zelk.BroadcastMessage.ID")
                ->sendBroadcast(req)
                .retCode;
        } catch (const Ice::Exception& ex) {
            ADD_FAILURE() << "broadcast: " << ex;
            return -1;
        }
    };
    send("warm-up");

    for (int round = 1; round <= 2; ++round) {
        std::atomic<bool> done(false);
        std::vector<long long> waits;
        std::thread chatting([&] {
            while (!done) {
                waits.push_back(send("meanwhile"));
                std::this_thread::sleep_for(std::chrono::milliseconds(100));
            }
        });
        const auto start = std::chrono::steady_clock::now();
        const int rc = broadcast();
        const long long ms = MsSince(start);
        done = true;
        chatting.join();
        EXPECT_EQ(rc, 0) << "broadcast " << round;
        const long long longest = waits.empty() ? 0 : *std::max_element(waits.begin(), waits.end());
        std::printf("broadcast %d to 50,000 people: %lld ms; %zu one-to-one messages meanwhile, the longest "
                    "answered in %lld ms\n",
                    round, ms, waits.size(), longest);
        RecordProperty("broadcast_ms_" + std::to_string(round), static_cast<int>(ms));
        RecordProperty("longest_send_ms_" + std::to_string(round), static_cast<int>(longest));
        // The next one with the rate refilled.
        env.Control()->advanceClock(3600);
    }
    // A burst: a second one straight after the first is refused, and at once.
    ASSERT_EQ(broadcast(), 0);
    const auto start = std::chrono::steady_clock::now();
    const int again = broadcast();
    std::printf("a second broadcast straight after one: answered %d in %lld ms\n", again, MsSince(start));
    EXPECT_EQ(again, kSendingTooFast);
}

} // namespace
