// How long the client takes from its start to its login window, beside a
// plain Qt program showing a window, both on a private Xvfb in the same run,
// and what the client holds in memory once its login window shows. Not a
// test: it only reports (see the README for how to run it).
//
//   startup_bench [--no-session-bus] [rounds]
//       rounds: of each program (default 7), after one warm-up round of each
//       that is not counted
//       --no-session-bus: the programs find no D-Bus session
//
// Both programs run in a D-Bus session of the bench's own, as on a desktop:
// without one, a Qt program's first accessibility event (a window with
// controls meets it before it shows) makes the D-Bus library try to start a
// bus for the display, which no desktop does.
//
// A program's window counts as shown when the X server maps its first
// top-level window (the one whose _NET_WM_PID is the program's). The client
// runs from a program folder of its own (the program copied, everything
// else linked), so its data root is the bench's and a running client is
// never disturbed.
//
// Beside the wall time it reports the processor time each program's main
// thread had up to that moment, which a busy machine hardly changes.
#include <PrivateSessionBus.h>
#include <PrivateXServer.h>

#include <X11/Xatom.h>
#include <X11/Xlib.h>

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

namespace {

// A "Name:   123 kB" line of a /proc file; 0 when it has none.
long KbField(const std::string& path, const std::string& name)
{
    std::ifstream in(path);
    std::string line;
    while (std::getline(in, line)) {
        if (line.compare(0, name.size(), name) == 0)
            return std::atol(line.c_str() + name.size());
    }
    return 0;
}

// Processor time the process's main thread has had, in ms (the first field
// of its schedstat, in ns): unlike the wall time it hardly moves when other
// programs load the machine.
double MainThreadCpuMs(pid_t pid)
{
    std::ifstream in("/proc/" + std::to_string(pid) + "/schedstat");
    double ns = -1;
    in >> ns;
    return ns < 0 ? -1 : ns / 1e6;
}

struct Sample {
    double ms = -1;
    double cpuMs = -1;
    double rssMb = 0;
    double pssMb = 0;
};

class Bench {
public:
    Bench(Display* x, std::string display, std::string bus, fs::path scratch)
        : m_x(x), m_display(std::move(display)), m_bus(std::move(bus)), m_scratch(std::move(scratch))
    {
        m_pidAtom = XInternAtom(m_x, "_NET_WM_PID", False);
        XSelectInput(m_x, DefaultRootWindow(m_x), SubstructureNotifyMask);
        XSync(m_x, False);
    }

    // Starts program, waits for its first top-level window and ends it.
    Sample Run(const fs::path& program)
    {
        Sample sample;
        DrainEvents();
        const Clock::time_point start = Clock::now();
        const pid_t pid = Spawn(program);
        if (pid <= 0)
            return sample;
        if (WaitForWindowOf(pid, start + std::chrono::seconds(120))) {
            sample.ms = std::chrono::duration<double, std::milli>(Clock::now() - start).count();
            sample.cpuMs = MainThreadCpuMs(pid);
            // What the window holds once it has settled, not what the start
            // happened to touch first.
            std::this_thread::sleep_for(std::chrono::seconds(2));
            const std::string proc = "/proc/" + std::to_string(pid);
            sample.rssMb = KbField(proc + "/status", "VmRSS:") / 1024.0;
            sample.pssMb = KbField(proc + "/smaps_rollup", "Pss:") / 1024.0;
        }
        End(pid);
        return sample;
    }

private:
    pid_t Spawn(const fs::path& program)
    {
        std::vector<std::string> env;
        for (char** e = environ; *e; ++e) {
            const std::string entry = *e;
            if (entry.rfind("DISPLAY=", 0) != 0 && entry.rfind("QT_QPA_PLATFORM=", 0) != 0 &&
                entry.rfind("ZELK_REGISTRY_FILE=", 0) != 0 && entry.rfind("DBUS_SESSION_BUS_ADDRESS=", 0) != 0)
                env.push_back(entry);
        }
        env.push_back("DISPLAY=" + m_display);
        if (!m_bus.empty())
            env.push_back("DBUS_SESSION_BUS_ADDRESS=" + m_bus);
        env.push_back("QT_QPA_PLATFORM=xcb");
        env.push_back("ZELK_REGISTRY_FILE=" + (m_scratch / "registry.ini").string());
        std::vector<char*> envp;
        for (auto& e : env)
            envp.push_back(e.data());
        envp.push_back(nullptr);
        std::string path = program.string();
        char* argv[] = {path.data(), nullptr};

        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
        posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
        posix_spawn_file_actions_addclosefrom_np(&actions, 3);
        pid_t pid = -1;
        const int rc = ::posix_spawn(&pid, path.c_str(), &actions, nullptr, argv, envp.data());
        posix_spawn_file_actions_destroy(&actions);
        return rc == 0 ? pid : -1;
    }

    bool WaitForWindowOf(pid_t pid, Clock::time_point deadline)
    {
        while (Clock::now() < deadline) {
            while (XPending(m_x)) {
                XEvent event;
                XNextEvent(m_x, &event);
                if (event.type == MapNotify && !event.xmap.override_redirect && PidOf(event.xmap.window) == pid)
                    return true;
            }
            siginfo_t ended{};
            if (::waitid(P_PID, pid, &ended, WEXITED | WNOHANG | WNOWAIT) == 0 && ended.si_pid == pid)
                return false; // ended before showing anything (reaped by End)
            // Woken by the server's next event, not by a sleep's end: the
            // map is seen when it comes (a program that ends without a
            // window is seen within the time-out).
            pollfd x{ConnectionNumber(m_x), POLLIN, 0};
            ::poll(&x, 1, 5);
        }
        return false;
    }

    long PidOf(Window window)
    {
        Atom type = None;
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

    void DrainEvents()
    {
        XSync(m_x, False);
        while (XPending(m_x)) {
            XEvent event;
            XNextEvent(m_x, &event);
        }
    }

    static void End(pid_t pid)
    {
        ::kill(pid, SIGTERM);
        for (int i = 0; i < 3000; ++i) {
            const pid_t ended = ::waitpid(pid, nullptr, WNOHANG);
            if (ended == pid || ended < 0)
                return;
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        ::kill(pid, SIGKILL);
        ::waitpid(pid, nullptr, 0);
    }

    Display* m_x;
    std::string m_display;
    std::string m_bus;
    fs::path m_scratch;
    Atom m_pidAtom;
};

// The client in a program folder of its own: the program copied (its folder
// decides its data root), everything else beside it linked.
fs::path PrivateProgramFolder(const fs::path& built, const fs::path& folder)
{
    for (const auto& entry : fs::directory_iterator(built)) {
        const std::string name = entry.path().filename().string();
        if (name == "Zelk5" || name == "Zelk Files")
            continue;
        fs::create_symlink(entry.path(), folder / name);
    }
    fs::copy_file(built / "Zelk5", folder / "Zelk5");
    return folder / "Zelk5";
}

// Start -> login window against the plain window, in every round on a quiet
// machine.
const double kTarget = 1.5;

// The first three fields of /proc/loadavg.
std::string LoadAverage()
{
    std::ifstream in("/proc/loadavg");
    std::string one, five, fifteen;
    in >> one >> five >> fifteen;
    return one + " " + five + " " + fifteen;
}

double Median(std::vector<double> values)
{
    std::sort(values.begin(), values.end());
    const size_t n = values.size();
    return n == 0 ? 0 : n % 2 ? values[n / 2] : (values[n / 2 - 1] + values[n / 2]) / 2;
}

} // namespace

int main(int argc, char** argv)
{
    bool sessionBus = true;
    int rounds = 7;
    for (int i = 1; i < argc; ++i) {
        if (std::string(argv[i]) == "--no-session-bus")
            sessionBus = false;
        else
            rounds = std::max(1, std::atoi(argv[i]));
    }
    const fs::path built = fs::read_symlink("/proc/self/exe").parent_path();
    const fs::path plain = built / "plain_qt_window";
    if (!fs::exists(built / "Zelk5") || !fs::exists(plain)) {
        std::fprintf(stderr, "Zelk5 and plain_qt_window must be built beside this program\n");
        return 1;
    }

    zelktest::PrivateXServer server;
    std::string why;
    if (!server.Start(why)) {
        std::fprintf(stderr, "no X server: %s\n", why.c_str());
        return 1;
    }
    Display* x = XOpenDisplay(server.Display().c_str());
    if (!x) {
        std::fprintf(stderr, "cannot open %s\n", server.Display().c_str());
        return 1;
    }

    zelktest::PrivateSessionBus bus;
    if (sessionBus && !bus.Start(why)) {
        std::fprintf(stderr, "no D-Bus session: %s\n", why.c_str());
        return 1;
    }

    char scratchName[] = "/tmp/zelk-startup-bench-XXXXXX";
    if (!::mkdtemp(scratchName)) {
        std::fprintf(stderr, "cannot make a scratch folder\n");
        return 1;
    }
    const fs::path scratch = scratchName;
    fs::create_directory(scratch / "program");
    const fs::path client = PrivateProgramFolder(built, scratch / "program");

    Bench bench(x, server.Display(), bus.Address(), scratch);
    std::printf("start -> first window shown, on Xvfb %s, %s; %d rounds after one warm-up round, load %s\n",
                server.Display().c_str(), sessionBus ? "in a D-Bus session" : "without a D-Bus session", rounds,
                LoadAverage().c_str());
    bench.Run(plain);
    bench.Run(client);

    std::printf("%5s  %14s  %14s  %8s  %16s  %14s  %12s  %12s\n", "round", "plain Qt ms", "Zelk5 ms", "ratio",
                "Zelk5 VmRSS MB", "Zelk5 Pss MB", "plain cpu ms", "Zelk5 cpu ms");
    std::vector<double> plainMs, clientMs, clientRss, clientPss, plainCpu, clientCpu;
    int withinTarget = 0;
    for (int round = 1; round <= rounds; ++round) {
        const Sample p = bench.Run(plain);
        const Sample c = bench.Run(client);
        const double ratio = p.ms > 0 ? c.ms / p.ms : 0;
        std::printf("%5d  %14.0f  %14.0f  %7.2fx  %16.1f  %14.1f  %12.0f  %12.0f\n", round, p.ms, c.ms, ratio, c.rssMb,
                    c.pssMb, p.cpuMs, c.cpuMs);
        std::fflush(stdout);
        if (p.ms < 0 || c.ms < 0) {
            std::fprintf(stderr, "a program showed no window within 120 s\n");
            continue;
        }
        withinTarget += ratio <= kTarget;
        plainMs.push_back(p.ms);
        clientMs.push_back(c.ms);
        clientRss.push_back(c.rssMb);
        clientPss.push_back(c.pssMb);
        plainCpu.push_back(p.cpuMs);
        clientCpu.push_back(c.cpuMs);
    }
    XCloseDisplay(x);
    fs::remove_all(scratch);
    if (clientMs.empty())
        return 1;

    const double best = *std::min_element(clientMs.begin(), clientMs.end()) /
                        *std::min_element(plainMs.begin(), plainMs.end());
    std::printf("median %13.0f  %14.0f  %7.2fx  %16.1f  %14.1f  %12.0f  %12.0f\n", Median(plainMs), Median(clientMs),
                Median(clientMs) / Median(plainMs), Median(clientRss), Median(clientPss), Median(plainCpu),
                Median(clientCpu));
    std::printf("Zelk5 / plain Qt: %.2fx median, %.2fx best; %d of %d rounds within %.1fx (target: every round: "
                "%s); login window VmRSS %.1f MB (target 60 MB)\n",
                Median(clientMs) / Median(plainMs), best, withinTarget, rounds, kTarget,
                withinTarget == rounds ? "met" : "not met", Median(clientRss));
    std::printf("main thread's processor time to the window: Zelk5 / plain Qt %.2fx median (steadier than the wall "
                "time on a busy machine)\n",
                Median(clientCpu) / Median(plainCpu));
    return 0;
}
