// Measures the shipped client's memory in its usual working state beside
// the least the web engine needs for the same pages, in the same run, in
// real windows on a private Xvfb with the web engine as the client runs it
// there (GPU path on, sandbox as the client decides). Not a test: it only
// reports (see the README for how to run it).
//
// The client: Zelk5 from a program folder of its own, signed in as user001
// through the real router and the stand-in by its own automatic sign-in (a
// first sign-in in this program remembered the account; the stand-in holds
// three sessions of the user, which the recent list shows), its main window
// with the chats of those three sessions opened by clicks on their rows,
// after 30 s of idling. The floor: web_engine_floor holding the chat page
// as many times in one window, after the same idling. Each counts its own process and every
// web-engine process below it, alone on the machine's display; the resident
// memory (VmRSS) and the proportional share (Pss: the engine's processes
// share much of their memory, which VmRSS counts again for each) are
// printed per process and summed.
//
//   ZELK_BENCH_IDLE_MS: idling before each measurement (default 30000)
#include "main/MainFrame.h"
#include "main/session_label/RecentListModel.h"
#include "main/session_label/SessionManager.h"
#include "main/session_label/SessionManagerParts.h"
#include "main/MainFrameParts.h"

#include "AccountStores.h"
#include "BenchProcesses.h"
#include "ClientParts.h"
#include "StandInClientSetup.h"
#include "StandInSignIn.h"
#include "ZelkConfigDB.h"

#include <PrivateXServer.h>
#include <win/testing/LoopState.h>

#include <gtest/gtest.h>

#include <dlfcn.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

// Last: its macros (None, Status, ...) would clash with the headers above.
#include <X11/Xatom.h>
#include <X11/Xlib.h>

using namespace DuiLib;
using namespace ZelkTest;
namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

namespace {

const double kTarget = 1.1;
const int kChats = 3;
const int kUser001 = 10001;
// The stand-in's made-up peers of seeded sessions.
const int kFirstSeededPeer = 900000;

// Where a process's proportional share lies: anonymous memory (heaps,
// stacks), shared libraries, other files and shared memory.
struct Split {
    double anonMb = 0;
    double libMb = 0;
    double otherMb = 0;
};

Split SplitOf(int pid)
{
    Split split;
    std::istringstream smaps(bench::ReadFile("/proc/" + std::to_string(pid) + "/smaps"));
    std::string line;
    double* current = &split.anonMb;
    while (std::getline(smaps, line)) {
        if (line.empty())
            continue;
        // A mapping's first line: "start-end perms offset dev inode [path]".
        if (std::isxdigit(static_cast<unsigned char>(line[0])) && line.find('-') < line.find(' ')) {
            std::istringstream fields(line);
            std::string range, perms, offset, dev, inode, path;
            fields >> range >> perms >> offset >> dev >> inode;
            std::getline(fields, path);
            path.erase(0, path.find_first_not_of(' '));
            if (path.empty() || path[0] == '[')
                current = &split.anonMb;
            else if (path.find(".so") != std::string::npos)
                current = &split.libMb;
            else
                current = &split.otherMb;
        } else if (line.compare(0, 4, "Pss:") == 0) {
            *current += std::atol(line.c_str() + 4) / 1024.0;
        }
    }
    return split;
}

struct ProcessMemory {
    int pid = 0;
    std::string name;
    long rssKb = 0;
    long pssKb = 0;
    Split split;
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
    const size_t type = command.find("--type=");
    memory.name = bench::ReadFile("/proc/" + std::to_string(pid) + "/comm");
    if (!memory.name.empty() && memory.name.back() == '\n')
        memory.name.pop_back();
    if (type != std::string::npos)
        memory.name += " " + command.substr(type, command.find(' ', type) - type);
    memory.rssKb = KbField("/proc/" + std::to_string(pid) + "/status", "VmRSS:");
    memory.pssKb = KbField("/proc/" + std::to_string(pid) + "/smaps_rollup", "Pss:");
    memory.split = SplitOf(pid);
    return memory;
}

// The process and the web-engine processes below it.
std::vector<ProcessMemory> TreeOf(int root)
{
    std::vector<ProcessMemory> tree{Describe(root)};
    for (const int pid : bench::ProcessTreeIds())
        if (pid != root && bench::IsWebEngine(pid) && bench::ParentOf(pid) > 0) {
            // Below root: its parent chain reaches it.
            for (int up = bench::ParentOf(pid); up > 1; up = bench::ParentOf(up))
                if (up == root) {
                    tree.push_back(Describe(pid));
                    break;
                }
        }
    return tree;
}

// A page renderer below root.
bool HasRenderer(int root)
{
    for (const int pid : bench::ProcessTreeIds()) {
        if (!bench::IsWebEngine(pid))
            continue;
        // A renderer started by the engine itself (without a zygote), or
        // forked from a zygote, whose command line is the zygote's.
        const int parent = bench::ParentOf(pid);
        const bool renderer = bench::CommandOf(pid).find("--type=renderer") != std::string::npos;
        if (parent <= 1 || (!renderer && !bench::IsWebEngine(parent)))
            continue;
        for (int up = parent; up > 1; up = bench::ParentOf(up))
            if (up == root)
                return true;
    }
    return false;
}

struct Totals {
    long rssKb = 0;
    long pssKb = 0;
};

Totals PrintTree(const char* who, const std::vector<ProcessMemory>& tree)
{
    Totals totals;
    std::printf("  %s\n", who);
    for (const ProcessMemory& p : tree) {
        totals.rssKb += p.rssKb;
        totals.pssKb += p.pssKb;
        const Split& split = p.split;
        std::printf("    %8d  %10.1f  %10.1f  %10.1f  %10.1f  %10.1f  %s\n", p.pid, p.rssKb / 1024.0, p.pssKb / 1024.0,
                    split.anonMb, split.libMb, split.otherMb, p.name.c_str());
    }
    std::printf("    %8s  %10.1f  %10.1f  %34s  total\n", "", totals.rssKb / 1024.0, totals.pssKb / 1024.0, "");
    return totals;
}

// The X server's top-level windows as they map, the pages' clicks sent to
// them, on a connection of the bench's own.
class Display11 {
public:
    explicit Display11(const std::string& name) : m_x(XOpenDisplay(name.c_str()))
    {
        if (!m_x)
            return;
        // A window may be gone by the time its property is read.
        XSetErrorHandler([](Display*, XErrorEvent*) { return 0; });
        m_pidAtom = XInternAtom(m_x, "_NET_WM_PID", False);
        XSelectInput(m_x, DefaultRootWindow(m_x), SubstructureNotifyMask);
        XSync(m_x, False);
    }
    ~Display11()
    {
        if (m_x)
            XCloseDisplay(m_x);
    }
    bool Open() const { return m_x != nullptr; }

    // The next top-level window of pid mapped within ms; 0 when none.
    Window NextMapOf(int pid, int ms)
    {
        const Clock::time_point end = Clock::now() + std::chrono::milliseconds(ms);
        while (Clock::now() < end) {
            while (XPending(m_x)) {
                XEvent event;
                XNextEvent(m_x, &event);
                if (event.type == MapNotify && !event.xmap.override_redirect && PidOf(event.xmap.window) == pid)
                    return event.xmap.window;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
        return 0;
    }

    // A click of the left button at (x, y) of window, made by the server as
    // a mouse would (the XTest extension, loaded at run time): the toolkit
    // takes its pointer events from the input extension and never sees
    // events sent by another client. False when the extension is missing.
    bool Click(Window window, int x, int y)
    {
        if (!m_fakeMotion || !m_fakeButton)
            return false;
        int rootX = 0, rootY = 0;
        Window child = 0;
        XTranslateCoordinates(m_x, window, DefaultRootWindow(m_x), x, y, &rootX, &rootY, &child);
        m_fakeMotion(m_x, -1, rootX, rootY, CurrentTime);
        XSync(m_x, False);
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
        for (const Bool press : {True, False}) {
            m_fakeButton(m_x, Button1, press, CurrentTime);
            XSync(m_x, False);
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
        }
        return true;
    }

private:
    long PidOf(Window window)
    {
        Atom type = 0;
        int format = 0;
        unsigned long count = 0, after = 0;
        unsigned char* data = nullptr;
        long pid = -1;
        if (XGetWindowProperty(m_x, window, m_pidAtom, 0, 1, False, XA_CARDINAL, &type, &format, &count, &after,
                               &data) == Success &&
            data && format == 32 && count == 1)
            pid = *reinterpret_cast<long*>(data);
        if (data)
            XFree(data);
        return pid;
    }

    using FakeMotion = int (*)(Display*, int, int, int, unsigned long);
    using FakeButton = int (*)(Display*, unsigned int, Bool, unsigned long);
    Display* m_x;
    Atom m_pidAtom = 0;
    // The library stays loaded: it hooks the closing of every display it touched.
    void* m_xtest = ::dlopen("libXtst.so.6", RTLD_NOW);
    FakeMotion m_fakeMotion =
        m_xtest ? reinterpret_cast<FakeMotion>(::dlsym(m_xtest, "XTestFakeMotionEvent")) : nullptr;
    FakeButton m_fakeButton =
        m_xtest ? reinterpret_cast<FakeButton>(::dlsym(m_xtest, "XTestFakeButtonEvent")) : nullptr;
};

// A program of the build folder started with env changed (a null value
// unsets), its output to the bench's log file.
pid_t Start(const std::vector<std::string>& argv, const std::vector<std::pair<std::string, const char*>>& env,
            const std::string& log)
{
    const pid_t pid = ::fork();
    if (pid != 0)
        return pid;
    for (const auto& e : env) {
        if (e.second)
            ::setenv(e.first.c_str(), e.second, 1);
        else
            ::unsetenv(e.first.c_str());
    }
    if (FILE* out = std::fopen(log.c_str(), "a")) {
        ::dup2(fileno(out), 1);
        ::dup2(fileno(out), 2);
    }
    std::vector<char*> args;
    for (const std::string& a : argv)
        args.push_back(const_cast<char*>(a.c_str()));
    args.push_back(nullptr);
    ::execv(args[0], args.data());
    ::_exit(127);
}

void End(pid_t pid)
{
    ::kill(pid, SIGTERM);
    for (int i = 0; i < 3000; ++i) {
        if (::waitpid(pid, nullptr, WNOHANG) != 0)
            return;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    ::kill(pid, SIGKILL);
    ::waitpid(pid, nullptr, 0);
}

// The client signed in as the user does, the account, its password and the
// automatic sign-in remembered.
UINT SignInRemembered(Quarn::CZelkShareData& share, Quarn::CZelkLoginDB& login)
{
    SignInLoginFrame frame(&share, &login);
    frame.SetArguments({});
    if (!frame.Create(nullptr, L"Zelk", UI_WNDSTYLE_DIALOG, 0))
        return 2;
    frame.ShowWindow(true, true);
    zelktest::Pump(5);
    auto click = [&](const wchar_t* name) {
        frame.GetPaintManager().SendNotify(frame.FindControl(name), DUI_MSGTYPE_CLICK);
        zelktest::Pump(5);
    };
    if (frame.GetCurrentPage() == CLoginFrame::kPageServer)
        click(L"btn_ok");
    if (!WaitUntil([&] { return frame.GetCurrentPage() == CLoginFrame::kPageLogin; }))
        return 2;
    frame.FindControl<CComboEx>(L"login_edt_acount")->SetEditText(L"user001");
    frame.FindControl<CEditUI>(L"login_edt_password")->SetText(L"123456");
    for (const wchar_t* box : {L"btn_remember_password", L"btn_auto_login"})
        if (auto* check = frame.FindControl<CCheckBoxUI>(box))
            check->Selected(true);
    click(L"btn_login");
    WaitUntil([&] { return frame.Result() == 1u; });
    const UINT result = frame.Result();
    if (frame.GetHWND())
        frame.Close(result);
    zelktest::Pump(5);
    return result;
}

struct Row {
    int x = 0;
    int y = 0;
};

class ChatMemory : public StandInWindowTest {
protected:
    void TearDown() override
    {
        if (m_frame && m_frame->GetHWND())
            m_frame->ExitClient(1);
        zelktest::Pump(5);
        m_frame.reset();
        SetMainFrameParts(MainFrameParts());
        CSessionManager::InstallParts(Zelk::SessionManagerParts());
        StandInWindowTest::TearDown();
        win::testing::ResetUiLoopEnded();
    }

    // Gives user001 three sessions on the stand-in, signs in here on the
    // program folder's data root (remembering the account) and gives where
    // the sessions' rows of the recent list are.
    bool Prepare(std::vector<Row>& rows)
    {
        s_env->Control()->seedSessions(kUser001, kChats, 1700000000);
        Zelk::InstallClientParts();
        CMainFrame::Stores stores;
        stores.shareData = &m_share;
        stores.loginDB = &m_login;
        stores.configDB = &m_config;
        m_frame = std::make_unique<CMainFrame>(stores);
        m_frame->SetLoginRunner([this](CMainFrame&) { return SignInRemembered(m_share, m_login); });
        if (!m_frame->Create(nullptr, L"Zelk", UI_WNDSTYLE_FRAME, 0) || !m_frame->IsLoggedIn())
            return false;
        // As the program's window comes up on the bench's screen.
        m_frame->MoveWindow(0, 0, 1280, 800);
        m_frame->ShowWindow(true);
        const auto rowOf = [this](int chat) {
            return m_frame->GetPaintManager().FindControl(
                Zelk::RecentListModel::NodeName(0, kFirstSeededPeer + chat, false));
        };
        if (!WaitUntil([&] {
                for (int chat = 0; chat < kChats; ++chat)
                    if (!rowOf(chat))
                        return false;
                return true;
            }))
            return false;
        m_frame->GetPaintManager().UpdateLayout();
        zelktest::Pump(5);
        for (int chat = 0; chat < kChats; ++chat) {
            const RECT& r = rowOf(chat)->GetPos();
            rows.push_back({static_cast<int>((r.left + r.right) / 2), static_cast<int>((r.top + r.bottom) / 2)});
        }
        m_frame->ExitClient(1);
        zelktest::Pump(5);
        m_frame.reset();
        return true;
    }

    Quarn::CZelkConfigDB m_config;
    std::unique_ptr<CMainFrame> m_frame;
};

// A program folder in the data root's folder: the program copied (its
// folder decides its data root), everything else of the build linked.
std::string ProgramIn(const fs::path& folder)
{
    const fs::path built = fs::read_symlink("/proc/self/exe").parent_path();
    for (const auto& entry : fs::directory_iterator(built)) {
        const std::string name = entry.path().filename().string();
        if (name == "Zelk5" || name == "Zelk Files" || fs::exists(folder / name))
            continue;
        fs::create_symlink(entry.path(), folder / name);
    }
    fs::copy_file(built / "Zelk5", folder / "Zelk5", fs::copy_options::overwrite_existing);
    return (folder / "Zelk5").string();
}

} // namespace

TEST_F(ChatMemory, MainWindowAndThreeChatsBesideTheWebEngineFloor)
{
    const char* idleEnv = std::getenv("ZELK_BENCH_IDLE_MS");
    const int idleMs = idleEnv ? std::max(1000, std::atoi(idleEnv)) : 30000;
    std::vector<Row> rows;
    ASSERT_TRUE(Prepare(rows)) << "the first sign-in or the recent list failed";
    // The stand-in forgets nobody: the client signs in again as the same device.
    for (const auto& c : {ZelkIceLib::GetSingleIndexCoordinatorPrx(), ZelkIceLib::GetSingleActiveCoordinatorPrx(),
                          ZelkIceLib::GetSingleCommandCoordinatorPrx()})
        c->Close();

    zelktest::PrivateXServer x;
    std::string why;
    ASSERT_TRUE(x.Start(why)) << why;
    Display11 display(x.Display());
    ASSERT_TRUE(display.Open());
    const std::string folder = m_root.path();
    const std::string log = folder + "/bench-programs.log";
    // What users run: real windows, the engine's defaults.
    const std::vector<std::pair<std::string, const char*>> env = {
        {"DISPLAY", x.Display().c_str()},
        {"QT_QPA_PLATFORM", "xcb"},
        {"QTWEBENGINE_CHROMIUM_FLAGS", nullptr},
        {"QTWEBENGINE_DISABLE_SANDBOX", nullptr},
        {"ZELK_STANDIN_CA", s_env->CaFile().c_str()}};

    // The client.
    const std::string program = ProgramIn(folder);
    const pid_t client = Start({program}, env, log);
    ASSERT_GT(client, 0);
    const Window login = display.NextMapOf(client, 60000);
    ASSERT_NE(login, 0u) << "no login window; see " << log;
    const Window main = display.NextMapOf(client, 60000);
    ASSERT_NE(main, 0u) << "no main window after the automatic sign-in; see " << log;
    std::this_thread::sleep_for(std::chrono::seconds(2));
    for (const Row& row : rows) {
        ASSERT_TRUE(display.Click(main, row.x, row.y)) << "no XTest extension (libXtst.so.6) to click with";
        std::this_thread::sleep_for(std::chrono::seconds(1));
    }
    std::printf("idling %d ms ...\n", idleMs);
    std::fflush(stdout);
    std::this_thread::sleep_for(std::chrono::milliseconds(idleMs));
    const std::vector<ProcessMemory> clientTree = TreeOf(client);
    const bool clientRenders = HasRenderer(client);
    End(client);

    // The floor: the chat page as many times.
    const std::string page = (fs::read_symlink("/proc/self/exe").parent_path() / "html" / "index.html").string();
    const std::string floorProgram = (fs::read_symlink("/proc/self/exe").parent_path() / "web_engine_floor").string();
    const pid_t floor = Start({floorProgram, page, std::to_string(kChats)}, env, log);
    ASSERT_GT(floor, 0);
    ASSERT_NE(display.NextMapOf(floor, 60000), 0u) << "the floor showed no window; see " << log;
    std::this_thread::sleep_for(std::chrono::milliseconds(idleMs));
    const std::vector<ProcessMemory> floorTree = TreeOf(floor);
    End(floor);

    std::printf("\nmain window and %d chats beside the web engine holding the chat page %d times, real windows "
                "(Xvfb), after %d ms idle, load %s:\n",
                kChats, kChats, idleMs, bench::LoadAverage().c_str());
    std::printf("    %8s  %10s  %10s  %10s  %10s  %10s\n", "pid", "VmRSS MB", "Pss MB", "anon", "libraries",
                "other");
    const Totals c = PrintTree("Zelk5", clientTree);
    const Totals f = PrintTree("web_engine_floor", floorTree);
    const double pssRatio = f.pssKb > 0 ? static_cast<double>(c.pssKb) / f.pssKb : 0;
    const double rssRatio = f.rssKb > 0 ? static_cast<double>(c.rssKb) / f.rssKb : 0;
    std::printf("  Zelk5 / floor: Pss %.1f / %.1f MB = %.2fx, VmRSS %.1f / %.1f MB = %.2fx (target <= %.1fx: %s)\n",
                c.pssKb / 1024.0, f.pssKb / 1024.0, pssRatio, c.rssKb / 1024.0, f.rssKb / 1024.0, rssRatio, kTarget,
                pssRatio <= kTarget && rssRatio <= kTarget ? "met" : "not met");
    EXPECT_TRUE(clientRenders) << "no chat page was rendered: did the clicks open no chat? see " << log;
}
