/*
 * Turns a fatal signal, an unhandled C++ exception or a failed allocation into a text report
 * holding the reason, the process and thread ids, the time and a backtrace, then ends the process.
 * The constructor works out the dump folder from the installation settings and stores it in a
 * static buffer, which has to happen before the handlers are installed, because WriteMiniDump
 * reads it at crash time. FindDataRoot also gives the program's start the data root on which its
 * lock, logs and window tag are based.
 */
#include "CrashHandler.h"

#include "common/StringHelper.h"
#include "common/SystemHelper.h"

#include <win/Shell.h>

#include <execinfo.h>
#include <fcntl.h>
#include <limits.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/time.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <exception>
#include <new>

namespace {

// Filled before any handler is installed; the handlers only read it.
char g_dumpDir[PATH_MAX] = {0};
constexpr size_t kAltStackSize = 64 * 1024;
char g_altStack[kAltStackSize];

// The installation settings are a plain INI file; the data-source library
// that normally reads it may not be loaded yet when the client crashes.
std::string ReadIni(const std::string& file, const std::string& section, const std::string& key,
                    const std::string& fallback)
{
    std::string value;
    return Zelk::ReadIniValue(Zelk::Utf8ToWide(file), section, key, value) ? value : fallback;
}

void WriteText(int fd, const char* text)
{
    size_t len = std::strlen(text);
    // A short write carries on from where it stopped; an error or a zero result drops the rest, so
    // a full disk cannot keep a crashing process looping.
    while (len > 0) {
        const ssize_t n = ::write(fd, text, len);
        if (n <= 0)
            return;
        text += n;
        len -= static_cast<size_t>(n);
    }
}

// _exit skips atexit handlers and static destructors, which might touch the state that has just
// failed.
[[noreturn]] void DumpAndExit(const char* reason)
{
    WriteMiniDump(reason);
    ::_exit(1);
}

void OnFatalSignal(int sig)
{
    const char* name = "fatal signal";
    switch (sig) {
    case SIGSEGV: name = "SIGSEGV (invalid memory access)"; break;
    case SIGFPE: name = "SIGFPE (arithmetic error)"; break;
    case SIGILL: name = "SIGILL (illegal instruction)"; break;
    case SIGBUS: name = "SIGBUS (bus error)"; break;
    case SIGABRT: name = "SIGABRT (abort)"; break;
    default: break;
    }
    DumpAndExit(name);
}

// Leaving through _exit means std::abort is not reached, so SIGABRT does not cause a second dump.
void OnTerminate()
{
    DumpAndExit("std::terminate (uncaught exception or pure virtual call)");
}

// Since this does not return, a failing operator new ends the process instead of throwing
// std::bad_alloc.
void OnNewFailure()
{
    DumpAndExit("allocation failure");
}

void InstallSignal(int sig)
{
    struct sigaction action;
    std::memset(&action, 0, sizeof action);
    action.sa_handler = OnFatalSignal;
    sigemptyset(&action.sa_mask);
    // A second fault while dumping ends the process with the default action.
    action.sa_flags = SA_ONSTACK | SA_RESETHAND;
    sigaction(sig, &action, nullptr);
}

} // namespace

CCrashHandler::CCrashHandler(Backtraces backtraces)
    : CCrashHandler(Zelk::WideToUtf8(win::GetProgramDir()) + "/", backtraces)
{
}

CCrashHandler::CCrashHandler(const std::string& programDir, Backtraces backtraces)
{
    const std::string dir = FindDataRoot(programDir) + "/Dump";
    // Nothing is cut here: FindDataRoot stops 32 bytes short of PATH_MAX, and "/Dump" (5), the
    // file name (20) and the terminator need 26.
    std::snprintf(g_dumpDir, sizeof g_dumpDir, "%s", dir.c_str());
    if (backtraces == Backtraces::kPrepareNow)
        PrepareBacktraces();
}

void CCrashHandler::PrepareBacktraces()
{
    // The first backtrace loads the unwinder, which allocates: done here,
    // not inside a signal handler.
    void* frames[4];
    ::backtrace(frames, 4);
}

CCrashHandler::~CCrashHandler() = default;

void CCrashHandler::SetProcessHandlers()
{
    std::set_new_handler(OnNewFailure);
    InstallSignal(SIGABRT);
}

void CCrashHandler::SetThreadHandlers()
{
    stack_t stack;
    std::memset(&stack, 0, sizeof stack);
    // A stack overflow leaves no room for a handler on the normal stack. sigaltstack covers the
    // calling thread alone, and there is a single buffer.
    stack.ss_sp = g_altStack;
    stack.ss_size = kAltStackSize;
    sigaltstack(&stack, nullptr);
    std::set_terminate(OnTerminate);
    InstallSignal(SIGFPE);
    InstallSignal(SIGILL);
    InstallSignal(SIGSEGV);
    InstallSignal(SIGBUS);
}

std::string CCrashHandler::FindDataRoot(const std::string& programDir)
{
    const std::string install = Zelk::WideToUtf8(Zelk::InstallFilesFolder(Zelk::Utf8ToWide(programDir)));
    const std::string settings = install + "/ZelkConfig.ini";
    std::string root;
    // A missing PathType counts as 1; any value but 2, text included, takes UserPath, or the
    // install folder when that is unset.
    if (std::atoi(ReadIni(settings, "Config", "PathType", "1").c_str()) == 2)
        root = Zelk::WideToUtf8(win::GetDocumentsDir()) + "/" + ReadIni(settings, "Config", "UserPath2", "Zelk Files");
    else
        root = ReadIni(settings, "Config", "UserPath", install);
    // "/data//" becomes "/data", while "/" stays. The instance socket's name is a digest of this
    // string, so both spellings must come out equal.
    while (root.size() > 1 && root.back() == '/')
        root.pop_back();
    // The system's limit on path length stands in for the old 260 characters.
    if (root.size() >= PATH_MAX - 32)
        root.resize(PATH_MAX - 32);
    return root;
}

// Seconds are left out: minute 7 and 89 ms end the name in "07089.dmp". WriteMiniDump repeats this
// pattern, so change both together.
std::string CCrashHandler::DumpFileName(int year, int month, int day, int hour, int minute, int millis)
{
    char name[64];
    std::snprintf(name, sizeof name, "%04d%02d%02d%02d%02d%03d.dmp", year, month, day, hour, minute, millis);
    return name;
}

// Works from stack buffers, as the heap may be damaged or locked when a handler calls it. False
// means no folder is set or the file could not be opened.
bool WriteMiniDump(const char* reason)
{
    if (!g_dumpDir[0])
        return false;
    // Folders one level at a time; an existing one is fine.
    char path[PATH_MAX + 64];
    std::snprintf(path, sizeof path, "%s", g_dumpDir);
    // Starts past the leading slash: "/a/b/Dump" makes "/a" and "/a/b" here, and the last level
    // after the loop.
    for (char* p = path + 1; *p; ++p) {
        if (*p == '/') {
            *p = '\0';
            ::mkdir(path, 0700);
            *p = '/';
        }
    }
    ::mkdir(path, 0700);

    struct timeval now;
    ::gettimeofday(&now, nullptr);
    struct tm local;
    const time_t seconds = now.tv_sec;
    ::localtime_r(&seconds, &local);
    char name[64];
    std::snprintf(name, sizeof name, "/%04d%02d%02d%02d%02d%03d.dmp", local.tm_year + 1900, local.tm_mon + 1,
                  local.tm_mday, local.tm_hour, local.tm_min, static_cast<int>(now.tv_usec / 1000));
    std::strncat(path, name, sizeof path - std::strlen(path) - 1);

    const int fd = ::open(path, O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    if (fd < 0)
        return false;
    char header[256];
    std::snprintf(header, sizeof header,
                  "Zelk5 crash\nreason: %s\nprocess: %d\nthread: %ld\ntime: %04d-%02d-%02d %02d:%02d:%02d.%03d\n"
                  "backtrace:\n",
                  reason ? reason : "", static_cast<int>(::getpid()), static_cast<long>(::gettid()),
                  local.tm_year + 1900, local.tm_mon + 1, local.tm_mday, local.tm_hour, local.tm_min, local.tm_sec,
                  static_cast<int>(now.tv_usec / 1000));
    WriteText(fd, header);
    void* frames[64];
    const int count = ::backtrace(frames, 64);
    ::backtrace_symbols_fd(frames, count, fd);
    ::close(fd);
    return true;
}
