#include "ZelkApp.h"

#include "CrashHandler.h"
#include "base/DataRootTag.h"
#include "base/LogFolders.h"
#include "base/SetAside.h"
#include "common/StringHelper.h"
#include "common/SystemHelper.h"
#include "confxml/Confxml.h"
#include "login/LoginWindow.h"
#include "main/WinMessageBox.h"

#include <duilib/UIlib.h>
#include <duilib/UITranslations.h>
#include <win/Clock.h>
#include <win/MessageLoop.h>
#include <win/MessageWindow.h>
#include <win/Shell.h>

#include <QApplication>
#include <QCryptographicHash>
#include <QDBusConnection>
#include <QDir>
#include <QEventLoop>
#include <QFontMetrics>
#include <QGuiApplication>
#include <QIcon>
#include <QPixmap>
#include <QRegion>
#include <QSize>
#include <QSocketNotifier>

#include <fontconfig/fontconfig.h>
#include <glog/logging.h>

#include <dlfcn.h>
#include <pthread.h>
#include <sched.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <atomic>
#include <condition_variable>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <future>
#include <map>
#include <mutex>
#include <thread>

namespace zelkapp {

// ---- relaunch ----------------------------------------------------------------------

bool RelaunchArguments(int exitMode, std::vector<std::string>& args)
{
    args.clear();
    switch (exitMode) {
    case 2:
        return true;
    case 3:
        args.push_back("/kickoff");
        return true;
    case 4:
        args.push_back("/switchuser");
        return true;
    default:
        return false;
    }
}

bool Relaunch(int exitMode, const std::string& program, const Launcher& launcher)
{
    std::vector<std::string> args;
    if (!RelaunchArguments(exitMode, args) || !launcher)
        return false;
    LOG(INFO) << "relaunch for exit mode " << exitMode;
    return launcher(program, args);
}

// ---- single instance --------------------------------------------------------------------

std::string InstanceName(const std::string& dataRoot)
{
    std::string name = "Global//" + dataRoot;
    std::string out;
    for (char c : name) {
        if (c == '\\')
            out += "//";
        else
            out += c;
    }
    return out;
}

namespace {

// The socket's file in the temporary folder; false when its path does not fit
// a socket address.
bool InstanceSocketAddress(const std::string& name, sockaddr_un& address)
{
    const std::string path = QDir::tempPath().toStdString() + "/" + name;
    std::memset(&address, 0, sizeof address);
    address.sun_family = AF_UNIX;
    if (path.size() >= sizeof address.sun_path)
        return false;
    std::memcpy(address.sun_path, path.c_str(), path.size() + 1);
    return true;
}

} // namespace

// The first client's end of the instance socket, on the user-interface
// thread: every peer that writes "activate" runs onActivate; each peer gets
// "ok" to what it wrote and is closed. A plain Unix socket under socket
// notifiers: the client needs no network library for this.
class CInstanceLock::Listener {
public:
    Listener(int fd, std::string path, std::function<void()> onActivate)
        : m_fd(fd), m_path(std::move(path)), m_onActivate(std::move(onActivate)),
          m_notifier(new QSocketNotifier(fd, QSocketNotifier::Read))
    {
        QObject::connect(m_notifier, &QSocketNotifier::activated, m_notifier, [this] { Accept(); });
    }
    ~Listener()
    {
        for (auto& peer : m_peers)
            Drop(peer.first, peer.second);
        m_notifier->setEnabled(false);
        m_notifier->deleteLater();
        ::close(m_fd);
        ::unlink(m_path.c_str());
    }

private:
    void Accept()
    {
        for (;;) {
            const int peer = ::accept4(m_fd, nullptr, nullptr, SOCK_CLOEXEC | SOCK_NONBLOCK);
            if (peer < 0)
                return;
            auto* notifier = new QSocketNotifier(peer, QSocketNotifier::Read);
            QObject::connect(notifier, &QSocketNotifier::activated, notifier, [this, peer] { Read(peer); });
            m_peers[peer] = notifier;
        }
    }

    void Read(int peer)
    {
        auto it = m_peers.find(peer);
        if (it == m_peers.end())
            return;
        char request[64];
        const ssize_t n = ::read(peer, request, sizeof request);
        if (n < 0 && (errno == EAGAIN || errno == EINTR))
            return;
        const bool activate = n > 0 && std::string(request, static_cast<size_t>(n)).rfind("activate", 0) == 0;
        if (activate && m_onActivate)
            m_onActivate();
        if (n > 0)
            (void)::send(peer, "ok\n", 3, MSG_NOSIGNAL);
        Drop(peer, it->second);
        m_peers.erase(it);
    }

    static void Drop(int peer, QSocketNotifier* notifier)
    {
        // Its own signal may be running: the notifier goes later.
        notifier->setEnabled(false);
        notifier->deleteLater();
        ::close(peer);
    }

    int m_fd;
    std::string m_path;
    std::function<void()> m_onActivate;
    QSocketNotifier* m_notifier;
    std::map<int, QSocketNotifier*> m_peers;
};

CInstanceLock::CInstanceLock(const std::string& dataRoot)
{
    m_lockPath = dataRoot + "/.Zelk5.lock";
    // Socket paths are short and live in the temporary folder: the name is a
    // digest of the instance name, per user.
    const QByteArray digest =
        QCryptographicHash::hash(QByteArray::fromStdString(InstanceName(dataRoot)), QCryptographicHash::Sha1).toHex();
    m_socketName = "zelk5-" + std::to_string(::getuid()) + "-" + digest.left(24).toStdString();
}

CInstanceLock::~CInstanceLock() { Release(); }

bool CInstanceLock::Acquire(std::function<void()> onActivate)
{
    if (m_fd >= 0)
        return true;
    win::CreateDirectories(Zelk::Utf8ToWide(m_lockPath.substr(0, m_lockPath.rfind('/'))));
    // A folder in the lock's place holds nobody: it goes aside.
    Zelk::SetAsideNonFile(m_lockPath, true, "[CInstanceLock]");
    const int fd = ::open(m_lockPath.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
    if (fd < 0) {
        LOG(ERROR) << "[CInstanceLock]==>cannot open " << m_lockPath;
        return false;
    }
    if (::flock(fd, LOCK_EX | LOCK_NB) != 0) {
        ::close(fd);
        return false;
    }
    m_fd = fd;
    sockaddr_un address;
    if (!InstanceSocketAddress(m_socketName, address)) {
        LOG(WARNING) << "[CInstanceLock]==>cannot listen: the temporary folder's path is too long";
        return true;
    }
    // We hold the lock: a socket left by a crashed client is stale.
    ::unlink(address.sun_path);
    const int listener = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
    // Only this user may connect; nobody can before listen().
    if (listener < 0 || ::bind(listener, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0 ||
        ::chmod(address.sun_path, 0600) != 0 || ::listen(listener, 16) != 0) {
        LOG(WARNING) << "[CInstanceLock]==>cannot listen: " << std::strerror(errno);
        if (listener >= 0) {
            ::close(listener);
            ::unlink(address.sun_path);
        }
        return true;
    }
    m_listener.reset(new Listener(listener, address.sun_path, std::move(onActivate)));
    return true;
}

bool CInstanceLock::AskFirstToActivate()
{
    sockaddr_un address;
    if (!InstanceSocketAddress(m_socketName, address))
        return false;
    const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0)
        return false;
    // A client that hangs is not waited for: 2 s to connect and ask, 3 s
    // for the answer.
    timeval sendLimit{2, 0}, answerLimit{3, 0};
    ::setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &sendLimit, sizeof sendLimit);
    ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &answerLimit, sizeof answerLimit);
    std::string answer;
    if (::connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) == 0 &&
        ::send(fd, "activate\n", 9, MSG_NOSIGNAL) == 9) {
        char buffer[16];
        ssize_t n;
        while (answer.find('\n') == std::string::npos && (n = ::read(fd, buffer, sizeof buffer)) > 0)
            answer.append(buffer, static_cast<size_t>(n));
    }
    ::close(fd);
    return answer.rfind("ok", 0) == 0;
}

void CInstanceLock::Release()
{
    m_listener.reset();
    if (m_fd >= 0) {
        ::flock(m_fd, LOCK_UN);
        ::close(m_fd);
        m_fd = -1;
    }
}

namespace {

std::wstring ProgramIconFile() { return Zelk::GetExeDir(true) + L"Res/zelk.png"; }

// Through the skin's image loader: a QIcon made from the file name would load
// every image plugin at start-up to find out what the file is.
QImage ReadProgramIcon(const std::wstring& file) { return DuiLib::CRenderEngine::LoadImage(file, nullptr); }

QIcon IconOf(const QImage& image) { return image.isNull() ? QIcon() : QIcon(QPixmap::fromImage(image)); }

} // namespace

QIcon ProgramIcon() { return IconOf(ReadProgramIcon(ProgramIconFile())); }

struct CThreadElsewhere::Begin {
    std::function<void()> work;
    // What the starter may use, the thread's once it runs.
    cpu_set_t allowed;
    bool widen = false;
};

CThreadElsewhere::~CThreadElsewhere() { Join(); }

bool CThreadElsewhere::Start(std::function<void()> work)
{
    if (m_started)
        return false;
    auto begin = std::make_unique<Begin>();
    begin->work = std::move(work);
    pthread_attr_t attr;
    if (::pthread_attr_init(&attr) != 0)
        return false;
    const int here = ::sched_getcpu();
    if (here >= 0 && ::sched_getaffinity(0, sizeof begin->allowed, &begin->allowed) == 0 &&
        CPU_ISSET(here, &begin->allowed) && CPU_COUNT(&begin->allowed) > 1) {
        cpu_set_t elsewhere = begin->allowed;
        CPU_CLR(here, &elsewhere);
        begin->widen = ::pthread_attr_setaffinity_np(&attr, sizeof elsewhere, &elsewhere) == 0;
    }
    m_started = ::pthread_create(&m_thread, &attr, Run, begin.get()) == 0;
    if (!m_started && begin->widen) {
        // The narrower set may be refused (its processors taken away since):
        // anywhere then.
        begin->widen = false;
        m_started = ::pthread_create(&m_thread, nullptr, Run, begin.get()) == 0;
    }
    ::pthread_attr_destroy(&attr);
    if (m_started)
        begin.release();
    return m_started;
}

void CThreadElsewhere::Join()
{
    if (!m_started)
        return;
    ::pthread_join(m_thread, nullptr);
    m_started = false;
}

void* CThreadElsewhere::Run(void* begin)
{
    std::unique_ptr<Begin> start(static_cast<Begin*>(begin));
    if (start->widen)
        ::pthread_setaffinity_np(::pthread_self(), sizeof start->allowed, &start->allowed);
    start->work();
    return nullptr;
}

struct CWindowPreparation::State {
    CThreadElsewhere reading;
    std::atomic<bool> skinRead{false};
    std::unique_ptr<DuiLib::CDialogBuilder> skin;
    // The thread of the work that needs the application; it waits for Start
    // (or Finish) when the reading thread started it.
    std::thread thread;
    std::thread sessionBus;
    std::atomic<bool> started{false};
    std::mutex mutex;
    std::condition_variable changed;
    enum class Go { kWait, kGo, kCancel } go = Go::kWait;
    std::promise<QImage> icon;
    std::future<QImage> iconRead = icon.get_future();
};

void CWindowPreparation::PrepareWithApplication(State* state, const std::wstring& iconFile)
{
    {
        std::unique_lock<std::mutex> lock(state->mutex);
        state->changed.wait(lock, [state] { return state->go != State::Go::kWait; });
        if (state->go == State::Go::kCancel)
            return;
    }
    // The first window with controls meets Qt's accessibility bridge, which
    // connects to the session bus on the spot; the connection is made here
    // instead, beside the work up to the login window.
    state->sessionBus = std::thread([] { QDBusConnection::sessionBus(); });
    // The first edit box lays its text out in the application's font
    // while the window is built, before the icon is needed; the engine
    // it loads is the user-interface thread's own, the database and the
    // fallbacks behind it are everyone's.
    QFontMetrics(QGuiApplication::font()).height();
    // The shared timer thread, which the first edit box's caret would
    // start otherwise.
    win::Schedule(0, [] {});
    state->icon.set_value(ReadProgramIcon(iconFile));
}

CWindowPreparation::CWindowPreparation() : m_state(new State) {}

CWindowPreparation::~CWindowPreparation() { Finish(); }

void CWindowPreparation::Finish()
{
    {
        std::lock_guard<std::mutex> lock(m_state->mutex);
        if (m_state->go == State::Go::kWait)
            m_state->go = State::Go::kCancel;
    }
    m_state->changed.notify_all();
    m_state->reading.Join();
    // The reading thread has started this one, if anyone did.
    if (m_state->thread.joinable())
        m_state->thread.join();
    if (m_state->sessionBus.joinable())
        m_state->sessionBus.join();
}

void CWindowPreparation::StartReading(const std::wstring& programDir)
{
    if (m_state->reading.Joinable())
        return;
    m_state->reading.Start([state = m_state.get(), programDir, iconFile = ProgramIconFile()] {
        // The threads are started from here, not by the user-interface
        // thread: starting one costs its starter the set-up of the new
        // thread's thread-local storage, page by page.
        state->thread = std::thread(PrepareWithApplication, state, iconFile);
        // Some sixty files to parse: the login window finds them read.
        // Reading them twice at once is safe; one reading is kept.
        FcInit();
        state->skin = DuiLib::CLoginWindow::LoadSkin(programDir);
        state->skinRead = true;
        // The login window's rounded corners are cut before it maps; the first
        // mask made in the process pages in and binds the toolkit's path and
        // region code, most of a millisecond that is taken here instead.
        // Every rounded rectangle goes through the same code.
        DuiLib::RoundCornerMask(QSize(64, 64), DuiLib::SIZE{10, 10});
        // The crash handler's unwinder, off the user-interface thread and
        // after the markup the window waits for.
        CCrashHandler::PrepareBacktraces();
    });
}

void CWindowPreparation::Start()
{
    if (m_state->started.exchange(true))
        return;
    // Pixmaps are the user-interface thread's: the thread reads the image.
    if (!m_state->reading.Joinable())
        m_state->thread = std::thread(PrepareWithApplication, m_state.get(), ProgramIconFile());
    {
        std::lock_guard<std::mutex> lock(m_state->mutex);
        m_state->go = State::Go::kGo;
    }
    m_state->changed.notify_all();
}

QIcon CWindowPreparation::Icon()
{
    // Not waited for: on a busy machine the thread may not have run yet.
    std::future<QImage>& read = m_state->iconRead;
    if (m_state->started && read.valid() &&
        read.wait_for(std::chrono::seconds(0)) == std::future_status::ready)
        return IconOf(read.get());
    return ProgramIcon();
}

std::unique_ptr<DuiLib::CDialogBuilder> CWindowPreparation::LoginSkin()
{
    // The flag orders the markup before its reader.
    if (!m_state->skinRead.exchange(false))
        return nullptr;
    return std::move(m_state->skin);
}

bool ActivateClientWindow(const std::wstring& tag, const std::wstring& title)
{
    win::HWND hwnd = win::FindWindow(L"Login" + tag, title);
    if (!hwnd)
        hwnd = win::FindWindow(L"Main" + tag, title);
    if (!hwnd)
        return false;
    // Showing alone leaves a minimised window minimised.
    DuiLib::ShowWindow(hwnd, DuiLib::IsIconic(hwnd) ? DuiLib::SW_RESTORE : DuiLib::SW_SHOW);
    DuiLib::SetForegroundWindow(hwnd);
    return true;
}

// ---- logging -------------------------------------------------------------------------------

void StartLogging(const std::string& dataRoot, const char* programName)
{
    google::InitGoogleLogging(programName);
    InstallLogFolders(dataRoot, programName);
}

void InstallLogFolders(const std::string& dataRoot, const char* programName)
{
    Zelk::InstallLogFolders(dataRoot, programName);
}

void RemoveLogFolders()
{
    Zelk::RemoveLogFolders();
}

void StopLogging()
{
    RemoveLogFolders();
    google::ShutdownGoogleLogging();
}

// ---- stop requests -----------------------------------------------------------------------

namespace {

int g_stopPipe[2] = {-1, -1};

// The handler of the stop requests; the user-interface thread reads and
// replaces it.
std::function<void()>& StopHandler()
{
    static std::function<void()> handler;
    return handler;
}

void OnStopSignal(int)
{
    const char byte = 1;
    if (g_stopPipe[1] >= 0) {
        const ssize_t n = ::write(g_stopPipe[1], &byte, 1);
        (void)n;
    }
}

} // namespace

void InstallStopRequestHandler(std::function<void()> stop)
{
    const bool first = g_stopPipe[0] < 0;
    if (first && ::pipe2(g_stopPipe, O_CLOEXEC | O_NONBLOCK) != 0)
        return;
    StopHandler() = std::move(stop);
    if (!first)
        return;
    auto* notifier = new QSocketNotifier(g_stopPipe[0], QSocketNotifier::Read, QCoreApplication::instance());
    QObject::connect(notifier, &QSocketNotifier::activated, notifier, [] {
        char buffer[16];
        while (::read(g_stopPipe[0], buffer, sizeof buffer) > 0) {
        }
        LOG(INFO) << "stop requested";
        // A copy: the handler may install another.
        const std::function<void()> stop = StopHandler();
        if (stop)
            stop();
    });
    struct sigaction action;
    std::memset(&action, 0, sizeof action);
    action.sa_handler = OnStopSignal;
    sigemptyset(&action.sa_mask);
    action.sa_flags = SA_RESTART;
    sigaction(SIGINT, &action, nullptr);
    sigaction(SIGTERM, &action, nullptr);
}

// ---- the program's run ---------------------------------------------------------------

ClientStart::ClientStart() = default;
ClientStart::~ClientStart() = default;

namespace {

const char kClientModule[] = "libZelkClient.so";

// The client, loaded on a thread of its own while the user-interface thread
// shows the login window: the connection libraries it brings take longer to
// load and relocate than the window takes to come up. Once it is loaded the
// thread opens the login store (a key derivation) while the client starts.
class CClientLoader {
public:
    using Run = int (*)(ClientStart*);

    CClientLoader() = default;
    ~CClientLoader()
    {
        if (m_thread.joinable())
            m_thread.join();
    }
    CClientLoader(const CClientLoader&) = delete;
    CClientLoader& operator=(const CClientLoader&) = delete;

    // Loads the module from the program folder; loaded runs on the
    // user-interface thread when the module is loaded or failed to.
    void Start(std::function<void()> loaded)
    {
        const std::string path = Zelk::WideToUtf8(Zelk::GetExeDir(true)) + kClientModule;
        m_thread = std::thread([this, path, loaded] {
            using OpenStore = void (*)();
            OpenStore openStore = nullptr;
            void* module = ::dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
            if (!module) {
                const char* why = ::dlerror();
                m_error = why ? why : "dlopen failed";
            } else {
                m_run = reinterpret_cast<Run>(::dlsym(module, "ZelkClientRun"));
                openStore = reinterpret_cast<OpenStore>(::dlsym(module, "ZelkClientOpenLoginStore"));
                if (!m_run)
                    m_error = path + " has no ZelkClientRun";
            }
            // Posting orders the results above before their reader.
            win::PostToUi(loaded);
            if (openStore)
                openStore();
        });
    }
    // After loaded ran: the client's run, or null with the reason in Error().
    Run RunFunction() const { return m_run; }
    const std::string& Error() const { return m_error; }

private:
    std::thread m_thread;
    Run m_run = nullptr;
    std::string m_error;
};

// The data root from the installation settings, made when missing.
std::string ProgramDataRoot()
{
    const std::string root = CCrashHandler::FindDataRoot(Zelk::WideToUtf8(Zelk::GetExeDir(true)));
    win::CreateDirectories(Zelk::Utf8ToWide(root));
    return root;
}

} // namespace

int RunProgram(int argc, char** argv, const Launcher& launcher)
{
    const bool raiseOnly = std::getenv("ZELK_RAISE_ONLY") != nullptr;
    // The reading thread below prepares the backtraces of the crash dumps.
    CCrashHandler crashHandler(raiseOnly ? CCrashHandler::Backtraces::kPrepareNow
                                         : CCrashHandler::Backtraces::kPreparedElsewhere);
    crashHandler.SetProcessHandlers();
    crashHandler.SetThreadHandlers();

    // The font configuration and the login window's markup are read beside
    // the application's start, the icon and the fonts looked up beside the
    // work up to the login window, which takes them when it is built.
    CWindowPreparation preparation;
    if (!raiseOnly)
        preparation.StartReading(Zelk::GetExeDir(true));

    QApplication app(argc, argv);
    DuiLib::CPaintManagerUI::SetInstance(Zelk::GetExeDir(true));
    if (!raiseOnly)
        preparation.Start();

    const std::string dataRoot = ProgramDataRoot();
    StartLogging(dataRoot, "Zelk5");

    // The development run script asks first (ZELK_RAISE_ONLY): a client that
    // runs on this data root comes to the front (0), else nothing starts (3).
    if (raiseOnly) {
        CInstanceLock instance(dataRoot);
        const bool raised = !instance.Acquire(nullptr) && instance.AskFirstToActivate();
        instance.Release();
        LOG(INFO) << (raised ? "the running client was asked to come to the front" : "no client runs here");
        StopLogging();
        return raised ? 0 : kNoClientRunning;
    }

    const std::wstring tag = Zelk::DataRootTag(L"", Zelk::Utf8ToWide(dataRoot));
    const std::wstring title = CConfxml::GetInstance()->GetValue("ZelkMain", "ZelkMainWndTitle");
    CInstanceLock instance(dataRoot);
    int code = 0;
    if (instance.Acquire([tag, title] {
            LOG(INFO) << "another start on this data root: activating the window";
            ActivateClientWindow(tag, title);
        })) {
        // The login window first; the client comes while it shows. The window
        // is made with its configured title at once: a second start finds it
        // by class and that title.
        auto window = std::make_unique<DuiLib::CLoginWindow>(L"Login" + tag);
        window->SetSkinSource([&preparation] { return preparation.LoginSkin(); });
        const bool created = window->Create(nullptr, title, DuiLib::UI_WNDSTYLE_DIALOG, 0);
        // Before the window's native part is made, when it shows.
        app.setWindowIcon(preparation.Icon());
        if (created) {
            window->CenterWindow();
            window->ShowWindow(true, true);
        } else {
            LOG(ERROR) << "the login window could not be made; the client makes its own";
            window.reset();
        }
        // The toolkit's own texts (edit menus, file dialogs, standard
        // buttons): nothing can ask for them before the loop below runs, so
        // they are loaded once the window shows.
        DuiLib::InstallToolkitTranslations();
        QEventLoop loading;
        bool stopped = false;
        InstallStopRequestHandler([&loading, &stopped] {
            stopped = true;
            loading.quit();
        });
        // The news of the load may come after a stop ended the wait.
        auto waiting = std::make_shared<bool>(true);
        const auto loadStart = std::chrono::steady_clock::now();
        CClientLoader loader;
        loader.Start([&loading, waiting = std::weak_ptr<bool>(waiting)] {
            if (waiting.lock())
                loading.quit();
        });
        loading.exec();
        waiting.reset();
        // After a stop the loader may still be writing its results.
        const CClientLoader::Run run = stopped ? nullptr : loader.RunFunction();
        if (run)
            LOG(INFO) << "the client was loaded "
                      << std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() -
                                                                               loadStart)
                             .count()
                      << " ms after the login window showed";
        if (stopped) {
            LOG(INFO) << "stopped while the client loaded";
        } else if (window && !window->GetHWND()) {
            LOG(INFO) << "the login window was closed while the client loaded";
        } else if (!run) {
            LOG(ERROR) << "cannot load the client: " << loader.Error();
            DuiLib::ShowWinMessageBox(window ? window->GetHWND() : nullptr, L"提示", L"客户端组件加载失败，请重新安装客户端。",
                              L"确定", L"", 0);
            code = 1;
        } else {
            ClientStart start;
            start.dataRoot = dataRoot;
            start.title = title;
            start.loginWindow = std::move(window);
            start.instance = &instance;
            start.launcher = launcher;
            code = run(&start);
        }
        if (window && window->GetHWND())
            window->Close(2);
        window.reset();
        InstallStopRequestHandler(nullptr);
    } else {
        // No window here: the running client comes to the front.
        if (instance.AskFirstToActivate())
            LOG(INFO) << "the running client was asked to come to the front";
        else
            LOG(WARNING) << "another client holds this data root but did not answer";
    }
    instance.Release();
    preparation.Finish();
    StopLogging();
    return code;
}

} // namespace zelkapp
