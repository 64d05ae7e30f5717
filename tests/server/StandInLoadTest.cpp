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

// One client's whole first sign-in; empty on success, else what failed.
std::string SignIn(const StandInEnvironment& env, int n)
{
    char computerId[64];
    std::snprintf(computerId, sizeof computerId, "%032x/%016x", 0x9000 + n, n);
    std::string dir = env.Dir() + "/load" + std::to_string(n);
    std::filesystem::create_directories(dir);
    TestDevice device;
    std::string reason;
    if (!RegisterTestDevice(env, dir, computerId, device, reason))
        return reason;
    CoordinatorProxyPtr command = new CoordinatorProxy("load");
    command->Init();
    SignalLog log;
    log.Attach(command);
    std::string failure;
    if (!ConnectCommand(env, command, log, device)) {
        failure = "no command session";
    } else {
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
    StandInEnvironment env;
    ASSERT_TRUE(env.Started()) << env.Error();
    ZelkIceLib::SetRouterCaFile(env.CaFile());

    std::vector<std::string> failures(kClients);
    std::vector<std::thread> threads;
    std::atomic<bool> go(false);
    for (int i = 0; i < kClients; ++i)
        threads.emplace_back([&, i] {
            while (!go)
                std::this_thread::yield();
            failures[static_cast<size_t>(i)] = SignIn(env, i);
        });
    auto start = std::chrono::steady_clock::now();
    go = true;
    for (auto& t : threads)
        t.join();
    auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - start).count();
    std::printf("%d clients signed in at once in %lld ms\n", kClients, static_cast<long long>(ms));
    RecordProperty("sign_in_ms", static_cast<int>(ms));
    for (int i = 0; i < kClients; ++i)
        EXPECT_EQ(failures[static_cast<size_t>(i)], "") << "client " << i;
}

} // namespace
