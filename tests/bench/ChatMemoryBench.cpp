// Measures the client's resident memory in its usual working state: signed in
// as user001 through the real router, the main window with the program's
// parts, three chat windows open, after 30 s of idling. Prints the program's
// own VmRSS, each web-engine process it started, and their sum. Not a test:
// it only reports (see the README for how to run it).
//
// It measures twice, each time in a copy of itself: in real windows on a
// private Xvfb with the web engine as the client runs it there (GPU path
// on, sandbox as the client decides), and offscreen with the GPU path off
// as the tests run; then it prints both totals.
#include "main/MainFrame.h"
#include "main/session_label/IRecentSessions.h"
#include "main/session_label/SessionManager.h"
#include "main/session_label/SessionTab.h"

#include "AccountStores.h"
#include "BenchWindowTest.h"
#include "ClientParts.h"
#include "StandInClientSetup.h"
#include "StandInSignIn.h"
#include "ZelkConfigDB.h"

#include <PrivateXServer.h>

#include <gtest/gtest.h>

#include <unistd.h>

#include <QElapsedTimer>
#include <QThread>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <vector>

using namespace DuiLib;
using namespace ZelkTest;

namespace {

struct ProcessMemory {
    int pid = 0;
    std::string name;
    long rssKb = 0;
    long pssKb = 0;
    bool webEngine = false;
};

// A "Name:   123 kB" line of a /proc file; 0 when it has none.
long KbField(const std::string& path, const std::string& name)
{
    std::istringstream status(bench::ReadFile(path));
    std::string line;
    while (std::getline(status, line)) {
        if (line.compare(0, name.size(), name) == 0)
            return std::atol(line.c_str() + name.size());
    }
    return 0;
}

ProcessMemory Describe(int pid)
{
    ProcessMemory memory;
    memory.pid = pid;
    const std::string command = bench::CommandOf(pid);
    memory.webEngine = command.find("QtWebEngineProcess") != std::string::npos;
    const std::string type = command.find("--type=") != std::string::npos
                                 ? command.substr(command.find("--type="), command.find(' ', command.find("--type=")) -
                                                                               command.find("--type="))
                                 : std::string();
    memory.name = bench::ReadFile("/proc/" + std::to_string(pid) + "/comm");
    if (!memory.name.empty() && memory.name.back() == '\n')
        memory.name.pop_back();
    if (!type.empty())
        memory.name += " " + type;
    memory.rssKb = KbField("/proc/" + std::to_string(pid) + "/status", "VmRSS:");
    // The web engine's processes are forked from one zygote and share much of
    // their memory: the proportional share does not count it twice.
    memory.pssKb = KbField("/proc/" + std::to_string(pid) + "/smaps_rollup", "Pss:");
    return memory;
}

// This process and every process below it.
std::vector<ProcessMemory> ProcessTree()
{
    std::vector<ProcessMemory> tree;
    for (const int pid : bench::ProcessTreeIds())
        tree.push_back(Describe(pid));
    return tree;
}

// Serves the user-interface thread for ms of real time.
void Idle(int ms)
{
    QElapsedTimer clock;
    clock.start();
    while (clock.elapsed() < ms) {
        zelktest::Pump(5);
        QThread::msleep(20);
    }
}

using bench::Mode;

// Runs this program's measurement in a copy of itself with env set; false
// when it did not end well.
bool MeasureInCopy(const char* mode, std::vector<std::pair<const char*, const char*>> env, const std::string& result)
{
    std::printf("---- %s\n", mode);
    std::fflush(stdout);
    env.emplace_back("ZELK_BENCH_RESULT", result.c_str());
    return bench::RunCopy(mode, "ChatMemory.*", env);
}

class ChatMemory : public bench::CopyMeasuredWindowTest {};

} // namespace

TEST_F(ChatMemory, MainWindowAndThreeChatWindowsAfterIdling)
{
    if (!Mode()) {
        const std::string result = testing::TempDir() + "chat_memory_bench." + std::to_string(getpid());
        std::remove(result.c_str());
        zelktest::PrivateXServer x;
        std::string why;
        if (x.Start(why)) {
            // What users run: real windows, the engine's defaults.
            EXPECT_TRUE(MeasureInCopy("x11",
                                      {{"DISPLAY", x.Display().c_str()},
                                       {"QT_QPA_PLATFORM", "xcb"},
                                       {"QTWEBENGINE_CHROMIUM_FLAGS", nullptr},
                                       {"QTWEBENGINE_DISABLE_SANDBOX", nullptr}},
                                      result));
        } else {
            std::printf("no real windows measured: %s\n", why.c_str());
        }
        x.Stop();
        // As the tests run.
        EXPECT_TRUE(MeasureInCopy("offscreen",
                                  {{"QT_QPA_PLATFORM", "offscreen"},
                                   {"QTWEBENGINE_CHROMIUM_FLAGS", "--disable-gpu --no-sandbox"},
                                   {"QTWEBENGINE_DISABLE_SANDBOX", "1"}},
                                  result));
        std::printf("---- both\n%s", bench::ReadFile(result).c_str());
        std::remove(result.c_str());
        return;
    }
    const int idleMs = std::getenv("ZELK_BENCH_IDLE_MS") ? std::atoi(std::getenv("ZELK_BENCH_IDLE_MS")) : 30000;
    Zelk::InstallClientParts();
    m_frame = OpenSignedInMainFrame(m_share, m_login, m_config);
    ASSERT_TRUE(m_frame->IsLoggedIn());
    m_frame->MoveWindow(0, 0, 1280, 800);
    zelktest::Pump(5);
    Zelk::IRecentSessions* recent = Zelk::GetRecentSessions();
    ASSERT_NE(recent, nullptr);

    // Sessions with user002, user003 and user004, each opened from its node
    // in the recent list as a click does.
    for (const int peer : {10002, 10003, 10004}) {
        Quarn::SESSION_INFO session;
        session.sessionType = 0;
        session.typeID = peer;
        session.creater = m_ctx->GetUserId();
        session.typeName = "user" + std::to_string(peer).substr(2);
        session.activeTime = session.lastMsgTime = 1;
        recent->UpdateRecentItem(session, false, false, false);
        recent->OpenSession(0, peer, false);
        Idle(1000);
    }
    DuiLib::CSessionTab* tab = DuiLib::CSessionTab::ForPaintManager(&m_frame->GetPaintManager());
    int open = 0;
    for (const int peer : {10002, 10003, 10004})
        open += tab && tab->FindSessionFrame(0, peer) != nullptr;
    std::printf("chat windows open: %d\n", open);

    std::printf("idling %d ms ...\n", idleMs);
    std::fflush(stdout);
    Idle(idleMs);

    long totalKb = 0;
    long totalPssKb = 0;
    std::printf("%8s  %10s  %10s  %s\n", "pid", "VmRSS kB", "Pss kB", "process");
    for (const ProcessMemory& p : ProcessTree()) {
        const bool counted = p.pid == static_cast<int>(getpid()) || p.webEngine;
        if (counted) {
            totalKb += p.rssKb;
            totalPssKb += p.pssKb;
        }
        std::printf("%8d  %10ld  %10ld  %s%s\n", p.pid, p.rssKb, p.pssKb, p.name.c_str(),
                    counted ? "" : "  (not the client's, not counted)");
    }
    char total[160];
    std::snprintf(total, sizeof total, "%-9s client total: VmRSS %.1f MB, Pss %.1f MB (target 135 MB)\n", Mode(),
                  totalKb / 1024.0, totalPssKb / 1024.0);
    std::printf("%s", total);
    std::fflush(stdout);
    if (const char* result = std::getenv("ZELK_BENCH_RESULT"))
        std::ofstream(result, std::ios::app) << total;
}
