// Start-up and shutdown of the client program: everything main() does, in
// libraries that the tests link. The program's own part (AppLaunch.cpp) runs
// up to the login window without the connection libraries; the client's run
// (ZelkApp.cpp) comes as libZelkClient.so, loaded while that window shows.
#pragma once

#include <QIcon>

#include <pthread.h>

#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace DuiLib {
class CLoginWindow;
class CDialogBuilder;
}

namespace zelkapp {

// Starts a program from an argument vector; false when it did not start.
using Launcher = std::function<bool(const std::string& program, const std::vector<std::string>& args)>;

// What the client does after shutdown for an exit mode: false when it does
// not start again; otherwise args holds the switch of the new start (none
// for an invalid device, "/kickoff" when kicked off, "/switchuser" when the
// user is switched).
bool RelaunchArguments(int exitMode, std::vector<std::string>& args);
// Starts program again for the exit mode; false when the mode asks for no
// restart or the launcher failed.
bool Relaunch(int exitMode, const std::string& program, const Launcher& launcher);

// The instance name of a data root: "Global//" + the root, every backslash
// made "//".
std::string InstanceName(const std::string& dataRoot);

// One client per data root: a lock file in the data root held for the whole
// run, and a local socket on which the first client hears a second one start.
class CInstanceLock {
public:
    explicit CInstanceLock(const std::string& dataRoot);
    ~CInstanceLock();
    CInstanceLock(const CInstanceLock&) = delete;
    CInstanceLock& operator=(const CInstanceLock&) = delete;

    // True for the first client of the data root; it then listens and runs
    // onActivate on the user-interface thread whenever another start asks.
    bool Acquire(std::function<void()> onActivate);
    // Second client: asks the first one to come to the front; false when no
    // client answered.
    bool AskFirstToActivate();
    void Release();
    std::string SocketName() const { return m_socketName; }

private:
    class Listener;

    std::string m_lockPath, m_socketName;
    int m_fd = -1;
    std::unique_ptr<Listener> m_listener;
};

// Shows (restoring a minimised one) and raises the running client's login
// window ("Login" + tag), else its main window ("Main" + tag), with that
// title; false when neither exists.
bool ActivateClientWindow(const std::wstring& tag, const std::wstring& title);

// A thread that begins on another processor than the thread that starts it,
// where that thread may use another: the system tends to place a new thread
// on its starter's processor, where it takes over at once while its starter
// waits (milliseconds, on the user-interface thread before its first window).
// Once it runs, it may run on every processor its starter may, and so may
// the threads it starts.
class CThreadElsewhere {
public:
    CThreadElsewhere() = default;
    // Joins the thread.
    ~CThreadElsewhere();
    CThreadElsewhere(const CThreadElsewhere&) = delete;
    CThreadElsewhere& operator=(const CThreadElsewhere&) = delete;

    // Runs work on the thread; false (work not run) when a thread runs
    // already or none could be started.
    bool Start(std::function<void()> work);
    bool Joinable() const { return m_started; }
    void Join();

private:
    struct Begin;
    static void* Run(void* begin);

    pthread_t m_thread{};
    bool m_started = false;
};

// The program's own icon, which every window of the client carries.
QIcon ProgramIcon();

// What the login window needs and the user-interface thread need not make
// itself, made on threads of their own. Before the application exists: the
// font configuration and the window's markup are read. Once it exists, while
// that thread reads the settings and builds the window: the session bus
// connected, the application's font looked up (the font database filled and
// the font's fallbacks found, which every thread shares), the shared timer
// thread started (see win::Schedule) and the program's icon read from its
// file. The reading thread starts the others, so the user-interface thread
// starts one thread only. Finish (or the destructor) joins the threads;
// what Start began must be joined before the application ends.
class CWindowPreparation {
public:
    CWindowPreparation();
    ~CWindowPreparation();
    CWindowPreparation(const CWindowPreparation&) = delete;
    CWindowPreparation& operator=(const CWindowPreparation&) = delete;

    // Starts reading what needs no application, from the program folder
    // (whose Res/ holds the skins). Once only.
    void StartReading(const std::wstring& programDir);
    // Starts the work that needs the application. Once only.
    void Start();
    // The program's icon (ProgramIcon()'s): the thread's once it has read
    // it, else (not started, not done yet, taken before) read here.
    QIcon Icon();
    // The login window's markup if the reading has finished (once), else
    // null: the window then reads its file itself rather than wait.
    std::unique_ptr<DuiLib::CDialogBuilder> LoginSkin();
    void Finish();

private:
    struct State;
    // The thread's work once Start was called (at once when it was called
    // first); nothing once Finish was.
    static void PrepareWithApplication(State* state, const std::wstring& iconFile);
    std::unique_ptr<State> m_state;
};

// Logging into Log/Info, Log/Warning and Log/Error below the data root, one
// severity per folder.
void StartLogging(const std::string& dataRoot, const char* programName);
void StopLogging();
// The folder part alone, for a process whose logging is already initialised.
void InstallLogFolders(const std::string& dataRoot, const char* programName);
void RemoveLogFolders();

// SIGINT and SIGTERM ask for an orderly end: stop runs on the user-interface
// thread. A later call replaces the handler (null: none).
void InstallStopRequestHandler(std::function<void()> stop);

// What the program's start hands to the client.
struct ClientStart {
    ClientStart();
    ~ClientStart();
    ClientStart(const ClientStart&) = delete;
    ClientStart& operator=(const ClientStart&) = delete;

    std::string dataRoot;
    std::wstring title; // the windows' configured title
    // The login window the program shows; null when it could not make one.
    std::unique_ptr<DuiLib::CLoginWindow> loginWindow;
    // Held for this data root; released before a restart.
    CInstanceLock* instance = nullptr;
    Launcher launcher;
};

// The client's run from the shown login window to its end; returns the exit
// code. libZelkClient.so runs it as ZelkClientRun.
int RunClient(ClientStart& start);
// Opens the login store, whose key derivation takes a while, beside the
// start; the login window's own open then finds it open (or waits for it).
// libZelkClient.so runs it as ZelkClientOpenLoginStore.
void OpenLoginStore();

// The whole run of the program; returns its exit code. With ZELK_RAISE_ONLY
// set it only brings a client running on its data root to the front (0), or
// ends with kNoClientRunning.
constexpr int kNoClientRunning = 3;
int RunProgram(int argc, char** argv, const Launcher& launcher);

} // namespace zelkapp
