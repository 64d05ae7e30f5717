// A burst of sign-ins: 100 clients register their devices, open their command
// connections and log in at once, through the real router. Reports the time.
#include "DemoCorp.h"
#include "StandInClient.h"
#include "StandInEnvironment.h"
#include "StandInState.h"

#include <ZelkIce/CoordinatorProxy.h>

#include <gtest/gtest.h>

#include <atomic>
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

} // namespace
