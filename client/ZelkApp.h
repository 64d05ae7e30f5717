// Start-up and shutdown of the client program: everything main() does, in a
// library that the tests link.
#pragma once

#include <QIcon>

#include <functional>
#include <memory>
#include <string>
#include <vector>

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

// The program's own icon, which every window of the client carries.
QIcon ProgramIcon();

// Logging into Log/Info, Log/Warning and Log/Error below the data root, one
// severity per folder.
void StartLogging(const std::string& dataRoot, const char* programName);
void StopLogging();
// The folder part alone, for a process whose logging is already initialised.
void InstallLogFolders(const std::string& dataRoot, const char* programName);
void RemoveLogFolders();

// SIGINT and SIGTERM ask for an orderly end: stop runs on the user-interface
// thread.
void InstallStopRequestHandler(std::function<void()> stop);

// The whole run of the program; returns its exit code. With ZELK_RAISE_ONLY
// set it only brings a client running on its data root to the front (0), or
// ends with kNoClientRunning.
constexpr int kNoClientRunning = 3;
int RunClient(int argc, char** argv, const Launcher& launcher);

} // namespace zelkapp
