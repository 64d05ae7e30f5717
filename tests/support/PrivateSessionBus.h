// A D-Bus daemon with the session configuration, of a test's or a
// benchmark's own: what a desktop session gives its programs. It listens in
// a folder of its own, which goes with it, so that runs leave no sockets
// behind.
#pragma once

#include "ReadyLine.h"

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <system_error>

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
        std::string address;
        m_pid = SpawnForReadyLine({"dbus-daemon", "--session", "--nofork", "--print-address=3",
                                   "--address=unix:dir=" + m_folder},
                                  address);
        if (m_pid <= 0) {
            m_pid = -1;
            why = "dbus-daemon does not start";
            Stop();
            return false;
        }
        if (address.empty()) {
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
