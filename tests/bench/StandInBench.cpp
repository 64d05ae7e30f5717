// What the stand-in stands through the real router (not a test):
//  - the wall time of 100 concurrent first sign-ins (register the device,
//    open the command connection, log in, register the push receiver);
//  - messages a second it stores (answered sends) and stores and pushes
//    (every push taken by its receiver), 50 senders each sending to a
//    receiver of his own, one message after the other;
//  - its resident memory after those messages.
//
// Each is measured twice in one run, the router as it was (one thread pool
// taking each connection's messages in turn) beside it as it runs now; the
// send-to-push times (send call to the receiver's push) are printed as
// percentiles.
//
// Usage: standin_bench [--messages N] [--bytes B] [--before SERVER]
//   --before SERVER measures another server program the same way first (the
//   stand-in as it was before its database: build it from an older tree).
#include "DemoCorp.h"
#include "StandInClient.h"
#include "StandInEnvironment.h"

#include <ZelkIce/CoordinatorProxy.h>
#include <ZelkSlice/ZelkMessage.h>

#include <glog/logging.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <thread>
#include <vector>

using namespace ZelkStandIn;

namespace {

const int kSignIns = 100;
const int kSenders = 50;

double SecondsSince(std::chrono::steady_clock::time_point start)
{
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

// The server's resident memory in MiB, from /proc.
double ResidentMiB(int pid)
{
    std::ifstream in("/proc/" + std::to_string(pid) + "/status");
    std::string line;
    while (std::getline(in, line))
        if (line.compare(0, 6, "VmRSS:") == 0)
            return std::atof(line.c_str() + 6) / 1024.0;
    return 0;
}

// The router's thread pool as it was: one pool for both sides, taking each
// connection's messages in turn (the reference of the send-to-push times).
const char kSerializedRouter[] = "Ice.ThreadPool.Server.Serialize=1\n"
                                 "Glacier2.Client.ThreadPool.Size=0\nGlacier2.Client.ThreadPool.SizeMax=0\n"
                                 "Glacier2.Server.ThreadPool.Size=0\nGlacier2.Server.ThreadPool.SizeMax=0";

struct Result {
    double p50 = 0, p90 = 0, p99 = 0;
    double storedPerSecond = 0, pushedPerSecond = 0;
};

double Percentile(std::vector<double> ms, double share)
{
    if (ms.empty())
        return 0;
    std::sort(ms.begin(), ms.end());
    return ms[std::min(ms.size() - 1, static_cast<size_t>(share * static_cast<double>(ms.size())))];
}

Result Measure(const std::string& label, const std::string& program, const std::string& routerProps, int messages,
               size_t bytes)
{
    Result result;
    std::printf("== %s\n", label.c_str());
    std::fflush(stdout);
    // No send rate: the senders go as fast as the answers come. A pool of
    // device keys as large as the burst, ready before it (a server that
    // has run a while has it full).
    StandInEnvironment env(routerProps, "StandIn.SendRate=0\nStandIn.KeyPool=" + std::to_string(kSignIns + 8),
                           program);
    if (!env.Started()) {
        std::printf("stand-in did not start: %s\n", env.Error().c_str());
        return result;
    }
    ZelkIceLib::SetRouterCaFile(env.CaFile());
    int readyKeys = -1;
    try {
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::minutes(5);
        while ((readyKeys = env.Control()->readyDeviceKeys()) < kSignIns && std::chrono::steady_clock::now() < deadline)
            std::this_thread::sleep_for(std::chrono::milliseconds(200));
    } catch (const Ice::OperationNotExistException&) {
        // A server without a lasting pool.
    }

    // 100 first sign-ins at once.
    std::vector<std::unique_ptr<SignedInUser>> users(kSignIns);
    std::vector<std::string> failures(kSignIns);
    std::vector<std::thread> threads;
    std::atomic<bool> go(false);
    for (int i = 0; i < kSignIns; ++i) {
        users[static_cast<size_t>(i)].reset(new SignedInUser);
        threads.emplace_back([&, i] {
            while (!go)
                std::this_thread::yield();
            const std::string account = DemoCorp::LoginNameOf(i + 1);
            const std::string dir = env.Dir() + "/" + account;
            std::filesystem::create_directories(dir);
            std::string reason;
            if (!users[static_cast<size_t>(i)]->SignIn(env, dir, account, "bench-" + account, reason))
                failures[static_cast<size_t>(i)] = reason;
        });
    }
    auto start = std::chrono::steady_clock::now();
    go = true;
    for (auto& t : threads)
        t.join();
    const double signIn = SecondsSince(start);
    int failed = 0;
    for (const std::string& f : failures)
        failed += f.empty() ? 0 : 1;
    std::printf("%d concurrent sign-ins: %.2f s, %d failed (device keys ready before: %s)\n", kSignIns, signIn,
                failed, readyKeys < 0 ? "no pool to ask" : std::to_string(readyKeys).c_str());
    if (failed > 0) {
        for (int i = 0; i < kSignIns; ++i)
            if (!failures[static_cast<size_t>(i)].empty()) {
                std::printf("  first failure, %s: %s\n", DemoCorp::LoginNameOf(i + 1).c_str(),
                            failures[static_cast<size_t>(i)].c_str());
                break;
            }
        return result;
    }

    // 50 senders, each to a receiver of his own.
    const int perSender = messages / kSenders;
    const std::string text = "{\"text\":\"" + std::string(bytes > 12 ? bytes - 12 : 1, 'm') + "\"}";
    const double before = ResidentMiB(env.ServerPid());
    std::atomic<int> refused(0);
    // When each message was sent, by sender; its receiver's k-th push is the
    // sender's k-th message.
    std::vector<std::vector<std::chrono::steady_clock::time_point>> sent(kSenders);
    threads.clear();
    start = std::chrono::steady_clock::now();
    for (int s = 0; s < kSenders; ++s) {
        threads.emplace_back([&, s] {
            const SignedInUser& sender = *users[static_cast<size_t>(s)];
            const SignedInUser& receiver = *users[static_cast<size_t>(s + kSenders)];
            Zelk::P2PMessagePrx p2p = ServiceProxy<Zelk::P2PMessagePrx>(sender.Command(), "Zelk.P2PMessage.ID");
            for (int i = 0; i < perSender; ++i) {
                sent[static_cast<size_t>(s)].push_back(std::chrono::steady_clock::now());
                auto req = sender.Header<Zelk::SendUserMessageRequest>();
                req.msg = TextMessage(sender, receiver.UserId(), text);
                try {
                    if (p2p->sendUserMessage(req).retCode != 0)
                        ++refused;
                } catch (const Ice::Exception&) {
                    ++refused;
                }
            }
        });
    }
    for (auto& t : threads)
        t.join();
    const double stored = SecondsSince(start);
    bool allPushed = true;
    for (int r = kSenders; r < 2 * kSenders; ++r)
        allPushed = users[static_cast<size_t>(r)]->Pushes()->WaitForMessages(static_cast<size_t>(perSender), 300) &&
                    allPushed;
    const double pushed = SecondsSince(start);
    const int total = perSender * kSenders;
    std::printf("%d senders, %d messages of %zu bytes: stored %.0f/s, stored and pushed %.0f/s%s%s\n", kSenders,
                total, text.size(), total / stored, total / pushed, allPushed ? "" : " (some pushes missing)",
                refused ? (" (" + std::to_string(refused.load()) + " refused)").c_str() : "");
    std::vector<double> latencies;
    for (int s = 0; s < kSenders; ++s) {
        const auto arrivals = users[static_cast<size_t>(s + kSenders)]->Pushes()->Arrivals();
        const auto& times = sent[static_cast<size_t>(s)];
        for (size_t k = 0; k < std::min(arrivals.size(), times.size()); ++k)
            latencies.push_back(std::chrono::duration<double, std::milli>(arrivals[k] - times[k]).count());
    }
    result.p50 = Percentile(latencies, 0.5);
    result.p90 = Percentile(latencies, 0.9);
    result.p99 = Percentile(latencies, 0.99);
    result.storedPerSecond = total / stored;
    result.pushedPerSecond = total / pushed;
    std::printf("send to push, ms: p50 %.1f, p90 %.1f, p99 %.1f\n", result.p50, result.p90, result.p99);
    std::printf("resident memory of the server: %.1f MiB after sign-in, %.1f MiB after the messages\n", before,
                ResidentMiB(env.ServerPid()));
    std::fflush(stdout);
    for (auto& u : users)
        u->Exit();
    return result;
}

} // namespace

int main(int argc, char** argv)
{
    google::InitGoogleLogging(argv[0]);
    FLAGS_logtostderr = true;
    FLAGS_minloglevel = google::GLOG_ERROR;
    ZelkIceLib::IniLogger();
    int messages = 100000;
    size_t bytes = 1024;
    std::string before;
    for (int i = 1; i + 1 < argc; i += 2) {
        if (std::strcmp(argv[i], "--messages") == 0)
            messages = std::max(kSenders, std::atoi(argv[i + 1]));
        else if (std::strcmp(argv[i], "--bytes") == 0)
            bytes = static_cast<size_t>(std::max(16, std::atoi(argv[i + 1])));
        else if (std::strcmp(argv[i], "--before") == 0)
            before = argv[i + 1];
    }
    if (!before.empty())
        Measure("before: " + before, before, std::string(), messages, bytes);
    const Result reference = Measure("reference: this build, the router serialized", std::string(), kSerializedRouter,
                                     messages, bytes);
    const Result now = Measure("this build", std::string(), std::string(), messages, bytes);
    double load[3] = {0, 0, 0};
    getloadavg(load, 3);
    std::printf("== send to push p50: %.1f ms against %.1f ms serialized (ratio %.2f); stored and pushed %.0f/s "
                "against %.0f/s; machine load %.2f %.2f %.2f\n",
                now.p50, reference.p50, reference.p50 > 0 ? now.p50 / reference.p50 : 0, now.pushedPerSecond,
                reference.pushedPerSecond, load[0], load[1], load[2]);
    return 0;
}
