#include "Shotlet.h"

#include <win/MessageLoop.h>
#include <win/MessageWindow.h>
#include <win/Shell.h>

#include <glog/logging.h>

#include <QString>

#include <dlfcn.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cerrno>

namespace Zelk {

namespace {

constexpr wchar_t kProgramName[] = L"ShotletEx";
constexpr wchar_t kLibraryName[] = L"libShotlet.so";
constexpr char kLibraryEntry[] = "ShotletOperate";
constexpr int kWaitStepMs = 200;
constexpr uint32_t kNoExitCode = 0xFFFFFFFFu;

std::atomic<CCaptureLauncher::EnableWindowFunc> g_enableWindow{nullptr};

void EnableWindow(win::HWND hwnd, bool enable)
{
    if (const auto func = g_enableWindow.load())
        func(hwnd, enable);
}

std::string ToLocal(const std::wstring& text)
{
    return QString::fromStdWString(text).toStdString();
}

// A descriptor that becomes readable when the child ends, so one poll covers
// both the child and the stop request. -1 where the kernel has none.
int OpenProcessFd(pid_t pid)
{
#ifdef SYS_pidfd_open
    return static_cast<int>(::syscall(SYS_pidfd_open, pid, 0));
#else
    (void)pid;
    return -1;
#endif
}

} // namespace

CCaptureWaiter::CCaptureWaiter(win::HWND owner, const std::wstring& programPath)
    : m_owner(owner)
    , m_programPath(programPath)
    , m_wakeFd(::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK))
{
}

CCaptureWaiter::~CCaptureWaiter()
{
    Stop();
    if (m_wakeFd >= 0)
        ::close(m_wakeFd);
}

void CCaptureWaiter::Start()
{
    if (m_thread.joinable())
        return;
    m_active = 1;
    m_thread = std::thread([this] { Run(); });
}

void CCaptureWaiter::Stop()
{
    m_keepWaiting = 0;
    if (m_wakeFd >= 0) {
        const uint64_t one = 1;
        [[maybe_unused]] const ssize_t n = ::write(m_wakeFd, &one, sizeof one);
    }
    // The thread kills the program as soon as it sees the request; it never
    // blocks for longer than one wait step, so joining is bounded.
    if (m_thread.joinable())
        m_thread.join();
    m_active = 0;
}

void CCaptureWaiter::Run()
{
    win::Process process;
    const std::string path = ToLocal(m_programPath);
    if (!process.Start(path, {})) {
        // The spawn reports no error number of its own; ask the file system why.
        const int error = ::access(path.c_str(), X_OK) != 0 ? errno : 0;
        LOG(ERROR) << "创建进程失败：错误代码=" << error << " 路径=" << path;
    } else {
        const int processFd = OpenProcessFd(process.Pid());
        while (m_keepWaiting.load() && !process.Wait(0)) {
            if (processFd >= 0) {
                pollfd fds[2] = {{processFd, POLLIN, 0}, {m_wakeFd, POLLIN, 0}};
                ::poll(fds, 2, kWaitStepMs);
            } else {
                process.Wait(kWaitStepMs);
            }
        }
        if (processFd >= 0)
            ::close(processFd);
        // Does nothing when the program has ended by itself.
        process.Terminate(static_cast<int>(kNoExitCode));
        if (process.Wait(0))
            m_exitCode = static_cast<uint32_t>(process.ExitCode());
    }
    m_active = 0;
    win::PostMessage(m_owner, WM_CAPTURE_FINISHED, 0, 0);
    if (m_onFinished)
        m_onFinished();
}

CCaptureLauncher::CCaptureLauncher(std::wstring programFolder)
    : m_programFolder(std::move(programFolder))
{
}

void CCaptureLauncher::SetEnableWindowFunc(EnableWindowFunc func)
{
    g_enableWindow = func;
}

std::wstring CCaptureLauncher::GetProgramFolder()
{
    const std::wstring dir = win::GetProgramDir();
    return dir.empty() ? dir : dir + L"/";
}

bool CCaptureLauncher::Capture(win::HWND hwnd)
{
    if (!win::IsWindow(hwnd))
        return false;
    return m_useProcess ? CaptureByProcess(hwnd) : CaptureByLibrary(hwnd);
}

bool CCaptureLauncher::CaptureByLibrary(win::HWND hwnd)
{
    // Kept loaded: a later capture finds it resident.
    void* library = ::dlopen(ToLocal(m_programFolder + kLibraryName).c_str(), RTLD_NOW | RTLD_LOCAL);
    if (!library)
        return false;
    using Operate = int (*)(void*);
    const auto operate = reinterpret_cast<Operate>(::dlsym(library, kLibraryEntry));
    if (!operate)
        return false;
    return operate(hwnd) == 1;
}

bool CCaptureLauncher::CaptureByProcess(win::HWND hwnd)
{
    EnableWindow(hwnd, false);
    const std::wstring program = m_programFolder + kProgramName;
    if (!win::FileExists(program)) {
        EnableWindow(hwnd, true);
        return CaptureByLibrary(hwnd);
    }

    // The loop outlives the waiter: the waiter's thread may still end it.
    win::ModalLoop loop;
    bool result = false;
    {
        CCaptureWaiter waiter(hwnd, program);
        waiter.SetOnFinished([&loop] { loop.End(0); });
        waiter.Start();
        // A quit ends this loop too; the message layer keeps it for the main
        // loop, so it is not lost here.
        loop.Run();
        EnableWindow(hwnd, true);
        result = waiter.GetExitCode() == 0;
    }
    return result;
}

} // namespace Zelk
