// What the in-process benches read of /proc: a file, a link, the process
// tree below this program with the web engine's processes marked, and the
// processor time of a process; and how they run their measurement in a copy
// of themselves with another environment (real windows need their display
// set before the application starts).
#pragma once

#include <ProcessStat.h>
#include <ScopedEnv.h>
#include <win/Shell.h>

#include <dirent.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <map>
#include <memory>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

namespace bench {

inline std::string ReadFile(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

inline std::string ReadLink(const std::string& path)
{
    char target[4096];
    const ssize_t n = ::readlink(path.c_str(), target, sizeof target - 1);
    return n > 0 ? std::string(target, static_cast<size_t>(n)) : std::string();
}

using zelktest::ParentOf;

// The command line with blanks between its arguments.
inline std::string CommandOf(int pid)
{
    std::string command = ReadFile("/proc/" + std::to_string(pid) + "/cmdline");
    for (char& c : command)
        if (c == '\0')
            c = ' ';
    return command;
}

inline bool IsWebEngine(int pid) { return CommandOf(pid).find("QtWebEngineProcess") != std::string::npos; }

// This process first, then every process below it.
inline std::vector<int> ProcessTreeIds()
{
    std::map<int, std::vector<int>> children;
    if (DIR* proc = opendir("/proc")) {
        while (dirent* entry = readdir(proc)) {
            const int pid = std::atoi(entry->d_name);
            if (pid > 0)
                children[ParentOf(pid)].push_back(pid);
        }
        closedir(proc);
    }
    std::vector<int> tree;
    std::vector<int> pending{static_cast<int>(getpid())};
    while (!pending.empty()) {
        const int pid = pending.back();
        pending.pop_back();
        tree.push_back(pid);
        for (const int child : children[pid])
            pending.push_back(child);
    }
    return tree;
}

// Processor time all threads of the process have had, in ns, those that
// have ended included (user and system time of its stat, in clock ticks:
// the threads' own schedstat counts only the threads still alive, so a
// thread ending within a measurement took its time away with it).
inline double ProcessCpuNs(int pid)
{
    // utime and stime are the 12th and 13th fields after the name.
    const std::vector<std::string> fields = zelktest::StatFields(pid);
    if (fields.size() < 13)
        return 0;
    const double user = std::stod(fields[11]);
    const double system = std::stod(fields[12]);
    return (user + system) * 1e9 / static_cast<double>(::sysconf(_SC_CLK_TCK));
}

// The three load averages, as uptime prints them.
inline std::string LoadAverage()
{
    std::istringstream in(ReadFile("/proc/loadavg"));
    std::string one, five, fifteen;
    in >> one >> five >> fifteen;
    return one + " " + five + " " + fifteen;
}

// Runs this program again with only the tests of filter, env set (a null
// value unsets) and mode in ZELK_BENCH_MODE; false when it did not end well.
inline bool RunCopy(const char* mode, const std::string& filter,
                    const std::vector<std::pair<const char*, const char*>>& env)
{
    std::vector<std::unique_ptr<zelktest::ScopedEnv>> scoped;
    scoped.push_back(std::make_unique<zelktest::ScopedEnv>("ZELK_BENCH_MODE", mode));
    for (const auto& e : env)
        scoped.push_back(std::make_unique<zelktest::ScopedEnv>(e.first, e.second));
    win::Process copy;
    if (!copy.Start(ReadLink("/proc/self/exe"), {"--gtest_filter=" + filter}))
        return false;
    copy.Wait(win::INFINITE);
    return copy.ExitCode() == 0;
}

// Set in the copies that measure.
inline const char* Mode() { return std::getenv("ZELK_BENCH_MODE"); }

} // namespace bench
