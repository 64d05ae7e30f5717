#include "ZelkApp.h"

#include "ClientParts.h"
#include "base/LogFolders.h"
#include "CrashHandler.h"
#include "common/StringHelper.h"
#include "common/SystemHelper.h"
#include "confxml/Confxml.h"
#include "login/LoginChainSteps.h"
#include "login/LoginCookie.h"
#include "main/MainFrame.h"

#include <ZelkIce/CoordinatorProxy.h>
#include <duilib/UIlib.h>
#include <win/MessageLoop.h>
#include <win/MessageWindow.h>
#include <win/Shell.h>

#include <QApplication>
#include <QCryptographicHash>
#include <QDBusConnection>
#include <QDir>
#include <QIcon>
#include <QPixmap>
#include <QSocketNotifier>

#include <Depotcore/Depotcore.h>
#include <ZelkDataSource/DataSourceLoader.h>
#include <ZelkDataSource/IZelkLoginDB.h>
#include <ZelkDataSource/IZelkShareData.h>
#include <fontconfig/fontconfig.h>
#include <glog/logging.h>

#include <fcntl.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <fstream>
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

QIcon ProgramIcon()
{
    // Through the skin's image loader: a QIcon made from the file name would
    // load every image plugin at start-up to find out what the file is.
    const QImage image = DuiLib::CRenderEngine::LoadImage(Zelk::GetExeDir(true) + L"Res/zelk.png", nullptr);
    return image.isNull() ? QIcon() : QIcon(QPixmap::fromImage(image));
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
    if (g_stopPipe[0] < 0 && ::pipe2(g_stopPipe, O_CLOEXEC | O_NONBLOCK) != 0)
        return;
    auto* notifier = new QSocketNotifier(g_stopPipe[0], QSocketNotifier::Read, QCoreApplication::instance());
    QObject::connect(notifier, &QSocketNotifier::activated, notifier, [stop] {
        char buffer[16];
        while (::read(g_stopPipe[0], buffer, sizeof buffer) > 0) {
        }
        LOG(INFO) << "stop requested";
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

// ---- the login store, opened early ---------------------------------------------------------

namespace {

// Opening the login store derives its key, which takes a good part of the
// start. It is opened beside the application's own start; the login window's
// open of the same file then finds it open (or waits for it).
class CEarlyLoginStore {
public:
    CEarlyLoginStore()
        : m_thread([] {
            const Quarn::ZQueryInterfaceFunc query =
                Quarn::LoadDataSource(Zelk::WideToUtf8(Zelk::GetExeDir(true)));
            Quarn::IZelkShareData* shareData = nullptr;
            Quarn::IZelkLoginDB* loginDB = nullptr;
            Quarn::QueryDataSource(query, Quarn::IID_IZelkShareData, shareData);
            Quarn::QueryDataSource(query, Quarn::IID_IZelkLoginDB, loginDB);
            if (shareData && loginDB)
                loginDB->OpenDB(Zelk::WideToAnsi(shareData->GetLoginDbPath()).c_str());
        })
    {
    }
    ~CEarlyLoginStore() { Join(); }
    void Join()
    {
        if (m_thread.joinable())
            m_thread.join();
    }

private:
    std::thread m_thread;
};

} // namespace

// ---- the run -------------------------------------------------------------------------------

int RunClient(int argc, char** argv, const Launcher& launcher)
{
    CCrashHandler crashHandler;
    crashHandler.SetProcessHandlers();
    crashHandler.SetThreadHandlers();

    // Not when this start only asks a running client to come to the front.
    std::unique_ptr<CEarlyLoginStore> loginStore;
    // The font configuration (some sixty files to parse) is read beside the
    // application's start too: the first window that lays out text finds
    // it read. Reading it twice at once is safe; one reading is kept.
    std::thread fontConfig;
    if (!std::getenv("ZELK_RAISE_ONLY")) {
        loginStore.reset(new CEarlyLoginStore);
        fontConfig = std::thread([] { FcInit(); });
    }

    QApplication app(argc, argv);
    // The first window with controls meets Qt's accessibility bridge, which
    // connects to the session bus on the spot; the connection is made here
    // instead, beside the work up to the login window.
    std::thread sessionBus;
    if (!std::getenv("ZELK_RAISE_ONLY"))
        sessionBus = std::thread([] { QDBusConnection::sessionBus(); });
    DuiLib::CPaintManagerUI::SetInstance(Zelk::GetExeDir(true));
    app.setWindowIcon(ProgramIcon());

    Zelk::LoginUnitiesPtr context = Zelk::LoginUnities::GetInstance();
    const std::string dataRoot = context->GetDataRootPath();
    StartLogging(dataRoot, "Zelk5");

    // The development run script asks first (ZELK_RAISE_ONLY): a client that
    // runs on this data root comes to the front (0), else nothing starts (3).
    if (std::getenv("ZELK_RAISE_ONLY")) {
        CInstanceLock instance(dataRoot);
        const bool raised = !instance.Acquire(nullptr) && instance.AskFirstToActivate();
        instance.Release();
        LOG(INFO) << (raised ? "the running client was asked to come to the front" : "no client runs here");
        StopLogging();
        return raised ? 0 : kNoClientRunning;
    }

    // The development environment's router is signed by its own test CA.
    if (const char* ca = std::getenv("ZELK_STANDIN_CA"))
        ZelkIceLib::SetRouterCaFile(ca);
    ZelkIceLib::GetSingleIndexCoordinatorPrx()->Init();
    ZelkIceLib::GetSingleActiveCoordinatorPrx()->Init();
    ZelkIceLib::GetSingleCommandCoordinatorPrx()->Init();
    ZelkIceLib::IniLogger();
    LOG(INFO) << "当前版本号:" << context->GetClientVersion();
    auto steps = std::make_shared<Zelk::LoginChainSteps>();
    Zelk::SetLoginChain(steps);
    Zelk::SetPasswordChanger(steps);

    const std::wstring tag = context->GetDataRootTag(L"");
    const std::wstring title = CConfxml::GetInstance()->GetValue("ZelkMain", "ZelkMainWndTitle");
    CInstanceLock instance(dataRoot);
    if (instance.Acquire([tag, title] {
            LOG(INFO) << "another start on this data root: activating the window";
            ActivateClientWindow(tag, title);
        })) {
        Zelk::InstallClientParts();
        auto* frame = new DuiLib::CMainFrame;
        // Signed in, the stop ends the session like the exit command;
        // during the login it just ends the loops.
        auto running = std::make_shared<DuiLib::CMainFrame*>(frame);
        InstallStopRequestHandler([running] {
            DuiLib::CMainFrame* main = *running;
            if (main && main->IsLoggedIn() && main->GetHWND())
                main->ExitClient(1);
            else
                win::PostQuitMessage(0);
        });
        // The window is made with its configured title at once: a second
        // start finds it by class and that title, and window records keep
        // the title they were made with.
        if (frame->Create(nullptr, title, DuiLib::WS_VISIBLE | DuiLib::WS_OVERLAPPEDWINDOW, 0)) {
            frame->CenterWindow();
            frame->ShowWindow(true, true);
            DuiLib::SetForegroundWindow(frame->GetHWND());
            win::RunMessageLoop();
        }
        *running = nullptr;
        DuiLib::CPaintManagerUI::Term();
        delete frame;
    } else {
        if (instance.AskFirstToActivate())
            LOG(INFO) << "the running client was asked to come to the front";
        else
            LOG(WARNING) << "another client holds this data root but did not answer";
    }

    if (context->HasDfsServer()) {
        LOG(INFO) << "Enter FDFSStop";
        FDFSStop();
        LOG(INFO) << "Leave FDFSStop";
    }
    instance.Release();
    if (loginStore)
        loginStore->Join();
    if (fontConfig.joinable())
        fontConfig.join();
    if (sessionBus.joinable())
        sessionBus.join();
    ZelkIceLib::GetSingleIndexCoordinatorPrx()->Exit();
    ZelkIceLib::GetSingleActiveCoordinatorPrx()->Exit();
    ZelkIceLib::GetSingleCommandCoordinatorPrx()->Exit();
    const int exitMode = context->GetExitMode();
    Relaunch(exitMode, Zelk::WideToUtf8(Zelk::GetExeDir(true)) + "Zelk5", launcher);
    StopLogging();
    return 0;
}

} // namespace zelkapp
