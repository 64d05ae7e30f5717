// A D-Bus daemon with the session configuration, of a test's or a
// benchmark's own: what a desktop session gives its programs. It listens in
// a folder of its own, which goes with it, so that runs leave no sockets
// behind.
#pragma once

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <filesystem>
#include <string>
#include <system_error>
#include <vector>

extern char** environ;

namespace zelktest {

class PrivateSessionBus {
public:
    PrivateSessionBus() = default;
    PrivateSessionBus(const PrivateSessionBus&) = delete;
    PrivateSessionBus& operator=(const PrivateSessionBus&) = delete;
    ~PrivateSessionBus() { Stop(); }

    // False, with the reason, when the daemon does not come up.
    bool Start(std::string& why)
    {
        char folder[] = "/tmp/zelk-bus-XXXXXX";
        if (!::mkdtemp(folder)) {
            why = "no folder for the bus";
            return false;
        }
        m_folder = folder;
        int ready[2];
        if (::pipe2(ready, O_CLOEXEC) != 0) {
            why = "no pipe";
            Stop();
            return false;
        }
        // The writing end becomes the child's descriptor 3: it must not be 3
        // already, or the copy would keep its close-on-exec mark.
        if (ready[1] <= 3) {
            const int moved = ::fcntl(ready[1], F_DUPFD_CLOEXEC, 4);
            ::close(ready[1]);
            ready[1] = moved;
        }
        std::vector<std::string> args = {"dbus-daemon", "--session", "--nofork", "--print-address=3",
                                          "--address=unix:dir=" + m_folder};
        std::vector<char*> argv;
        for (auto& arg : args)
            argv.push_back(arg.data());
        argv.push_back(nullptr);
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
        posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
        posix_spawn_file_actions_adddup2(&actions, ready[1], 3);
        posix_spawn_file_actions_addclosefrom_np(&actions, 4);
        const int rc = ::posix_spawnp(&m_pid, "dbus-daemon", &actions, nullptr, argv.data(), environ);
        posix_spawn_file_actions_destroy(&actions);
        ::close(ready[1]);
        if (rc != 0) {
            m_pid = -1;
            ::close(ready[0]);
            why = "dbus-daemon does not start";
            Stop();
            return false;
        }
        // The address arrives once the daemon listens. Only a daemon that
        // fails takes long; a loaded machine may take seconds.
        std::string address;
        char c = 0;
        pollfd wait{ready[0], POLLIN, 0};
        while (::poll(&wait, 1, 60000) > 0 && ::read(ready[0], &c, 1) == 1 && c != '\n')
            address += c;
        ::close(ready[0]);
        if (address.empty() || c != '\n') {
            why = "dbus-daemon named no address";
            Stop();
            return false;
        }
        m_address = address;
        return true;
    }

    // For DBUS_SESSION_BUS_ADDRESS; empty until started.
    const std::string& Address() const { return m_address; }

    void Stop()
    {
        if (m_pid > 0) {
            ::kill(m_pid, SIGTERM); // lets the daemon remove its socket
            int status = 0;
            while (::waitpid(m_pid, &status, 0) < 0 && errno == EINTR) {
            }
            m_pid = -1;
        }
        if (!m_folder.empty()) {
            std::error_code ignored;
            std::filesystem::remove_all(m_folder, ignored);
            m_folder.clear();
        }
        m_address.clear();
    }

private:
    pid_t m_pid = -1;
    std::string m_folder;
    std::string m_address;
};

} // namespace zelktest
