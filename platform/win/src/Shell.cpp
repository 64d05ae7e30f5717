/*
 * Provides file, directory and process helpers on top of std::filesystem, Qt and posix_spawn.
 * Wide-string paths become UTF-8 file system paths, and the file helpers take error codes, so a
 * failed operation comes back as false. Children all start through Spawn and must then be waited
 * for, or they would remain as zombies: by the caller, by a Process object, or by a detached
 * thread when nobody wants the result.
 */
#include <win/Clock.h>
#include <win/MessageWindow.h>
#include <win/Shell.h>
#include <win/Sync.h>

#include <QDir>
#include <QStandardPaths>
#include <QString>

#include <atomic>
#include <cerrno>
#include <climits>
#include <csignal>
#include <filesystem>
#include <spawn.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

extern char** environ;

namespace win {

namespace fs = std::filesystem;

namespace {

fs::path ToPath(const std::wstring& path)
{
    return fs::u8path(QString::fromStdWString(path).toStdString());
}

std::wstring FromQt(const QString& path)
{
    QString clean = QDir::cleanPath(path);
    // The length check keeps the root "/" from being cut down to an empty path.
    while (clean.size() > 1 && clean.endsWith(QLatin1Char('/')))
        clean.chop(1);
    return clean.toStdWString();
}

pid_t Spawn(const std::string& program, const std::vector<std::string>& args)
{
    std::vector<std::string> argvStore;
    argvStore.reserve(args.size() + 1);
    argvStore.push_back(program);
    argvStore.insert(argvStore.end(), args.begin(), args.end());
    std::vector<char*> argv;
    // Pointers are taken only once argvStore is full, since growing it could move the strings they
    // point into.
    for (auto& arg : argvStore)
        argv.push_back(arg.data());
    argv.push_back(nullptr);

    // The child inherits no descriptors beyond the standard three: a started
    // program must not hold our sockets, databases or lock files open.
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addclosefrom_np(&actions, 3);

    pid_t pid = -1;
    // A bare name such as xdg-open is looked up in PATH; one with a slash, such as ./tool, is run
    // as given.
    const bool searchPath = program.find('/') == std::string::npos;
    const int rc = searchPath
        ? posix_spawnp(&pid, program.c_str(), &actions, nullptr, argv.data(), environ)
        : posix_spawn(&pid, program.c_str(), &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    return rc == 0 ? pid : -1;
}

int DecodeStatus(int status)
{
    if (WIFEXITED(status))
        return WEXITSTATUS(status);
    // Follows the shell's convention: a child killed by SIGKILL (9) gives 137, while an exit with
    // 3 gives 3.
    if (WIFSIGNALED(status))
        return 128 + WTERMSIG(status);
    return -1;
}

int WaitBlocking(pid_t pid)
{
    int status = 0;
    while (waitpid(pid, &status, 0) < 0) {
        if (errno != EINTR)
            return -1;
    }
    return DecodeStatus(status);
}

void ReapInBackground(pid_t pid)
{
    std::thread([pid] { WaitBlocking(pid); }).detach();
}

} // namespace

std::wstring GetProgramDir()
{
    char buffer[PATH_MAX];
    const ssize_t n = readlink("/proc/self/exe", buffer, sizeof(buffer) - 1);
    // readlink adds no terminator, so the string is built from the returned length.
    if (n <= 0)
        return std::wstring();
    const fs::path exe = fs::u8path(std::string(buffer, static_cast<size_t>(n)));
    return FromQt(QString::fromStdString(exe.parent_path().u8string()));
}

std::wstring GetTempDir()
{
    return FromQt(QDir::tempPath());
}

std::wstring GetDocumentsDir()
{
    return FromQt(QStandardPaths::writableLocation(QStandardPaths::DocumentsLocation));
}

std::wstring GetHomeDir()
{
    return FromQt(QDir::homePath());
}

bool CreateDirectories(const std::wstring& path)
{
    std::error_code ec;
    fs::create_directories(ToPath(path), ec);
    // create_directories returns false when the directory already exists, so success is judged by
    // what is there afterwards. CreateDirectory, by contrast, returns false for an existing one.
    return fs::is_directory(ToPath(path), ec);
}

bool CreateDirectory(const std::wstring& path)
{
    std::error_code ec;
    return fs::create_directory(ToPath(path), ec) && !ec;
}

bool RemoveRecursively(const std::wstring& path)
{
    std::error_code ec;
    fs::remove_all(ToPath(path), ec);
    // A path that was missing from the start counts as removed. symlink_status looks at a link
    // itself, so a dangling link still counts as present.
    return !ec && !fs::exists(fs::symlink_status(ToPath(path), ec));
}

bool MoveFile(const std::wstring& from, const std::wstring& to, bool overwrite)
{
    std::error_code ec;
    const fs::path source = ToPath(from);
    const fs::path target = ToPath(to);
    if (!fs::exists(fs::symlink_status(source, ec)))
        return false;
    // rename replaces an existing file without asking, so the overwrite rule has to be applied
    // beforehand.
    if (!overwrite && fs::exists(fs::symlink_status(target, ec)))
        return false;
    fs::rename(source, target, ec);
    if (!ec)
        return true;
    // Across file systems rename fails: copy, then remove the source.
    if (!fs::is_regular_file(source, ec))
        return false;
    const auto options = overwrite ? fs::copy_options::overwrite_existing : fs::copy_options::none;
    if (!fs::copy_file(source, target, options, ec) || ec)
        return false;
    return fs::remove(source, ec);
}

bool CopyFile(const std::wstring& from, const std::wstring& to, bool overwrite)
{
    std::error_code ec;
    const auto options = overwrite ? fs::copy_options::overwrite_existing : fs::copy_options::none;
    return fs::copy_file(ToPath(from), ToPath(to), options, ec) && !ec;
}

bool DeleteFile(const std::wstring& path)
{
    std::error_code ec;
    const fs::path p = ToPath(path);
    // fs::remove would also delete an empty directory. A link to a directory is not refused, and
    // only the link is removed.
    if (fs::is_directory(fs::symlink_status(p, ec)))
        return false;
    return fs::remove(p, ec) && !ec;
}

bool FileExists(const std::wstring& path)
{
    std::error_code ec;
    return fs::is_regular_file(ToPath(path), ec);
}

bool DirExists(const std::wstring& path)
{
    std::error_code ec;
    return fs::is_directory(ToPath(path), ec);
}

bool StartProcess(const std::string& program, const std::vector<std::string>& args, bool wait,
                  int* exitCode)
{
    const pid_t pid = Spawn(program, args);
    if (pid < 0)
        return false;
    if (!wait) {
        ReapInBackground(pid);
        return true;
    }
    const int code = WaitBlocking(pid);
    if (exitCode)
        *exitCode = code;
    // True means the program was started and waited for, not that it succeeded; that is told by
    // exitCode.
    return true;
}

Process::~Process()
{
    // A child that is still running is not killed; it runs on, and a background thread collects
    // its status.
    if (m_pid > 0 && !m_result.ended && !Reap(false))
        ReapInBackground(m_pid);
}

bool Process::Start(const std::string& program, const std::vector<std::string>& args)
{
    // The end is noticed only through Wait or Terminate, so a child that has exited but was not
    // waited for still blocks a new start.
    if (m_pid > 0 && !m_result.ended)
        return false;
    m_result = ProcessResult();
    m_terminated = false;
    m_pid = Spawn(program, args);
    m_result.started = m_pid > 0;
    return m_result.started;
}

bool Process::Reap(bool block)
{
    if (m_pid <= 0)
        return false;
    // A collected pid must not be waited for again, because the system may give the number to
    // another process.
    if (m_result.ended)
        return true;
    int status = 0;
    pid_t rc;
    do {
        rc = waitpid(m_pid, &status, block ? 0 : WNOHANG);
    } while (rc < 0 && errno == EINTR);
    // With WNOHANG, waitpid returns 0 while the child is still running, which lands here as false.
    if (rc != m_pid)
        return false;
    m_result.ended = true;
    // After Terminate(5) the exit code is 5, not the 137 that the signal would decode to.
    m_result.exitCode = m_terminated ? m_terminateCode : DecodeStatus(status);
    return true;
}

bool Process::Wait(DWORD ms)
{
    if (m_pid <= 0)
        return false;
    if (ms == INFINITE)
        return Reap(true);
    // A child's exit has no waitable handle short of a pidfd; poll finely.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
    for (;;) {
        // Checking before the deadline test means Wait(0) still polls once and can collect a child
        // that has already ended.
        if (Reap(false))
            return true;
        if (std::chrono::steady_clock::now() >= deadline)
            return false;
        Sleep(5);
    }
}

bool Process::Terminate(int code)
{
    if (m_pid <= 0 || m_result.ended)
        return false;
    if (kill(m_pid, SIGKILL) != 0)
        return false;
    // Both fields must be set before Reap, which reads them to choose the exit code.
    m_terminated = true;
    m_terminateCode = code;
    return Reap(true);
}

void OpenWithDefaultApp(const std::string& urlOrPath, OpenerDone done)
{
    // Whichever comes first, the opener's end or the time it is given,
    // answers; the other finds the answer given.
    struct Answer {
        std::atomic<bool> given{false};
        OpenerDone done;
    };
    auto answer = std::make_shared<Answer>();
    answer->done = std::move(done);
    auto give = [answer](bool opened) {
        // exchange returns the old value, so just one caller sees false and goes on, even if timer
        // and thread arrive together.
        if (answer->given.exchange(true))
            return;
        PostToUi([answer, opened] {
            if (answer->done)
                answer->done(opened);
            // Dropping the callback here releases what it captured now, rather than when the last
            // holder of answer lets go.
            answer->done = nullptr;
        });
    };
    const pid_t pid = urlOrPath.empty() ? -1 : Spawn("xdg-open", {urlOrPath});
    if (pid < 0) {
        give(false);
        return;
    }
    Schedule(kOpenerAnswerMs, [give] { give(true); });
    // The thread keeps waiting even after the timer has answered, so a slow opener is still
    // reaped. An exit code other than 0 that comes before the timer reports false.
    std::thread([pid, give] { give(WaitBlocking(pid) == 0); }).detach();
}

} // namespace win
