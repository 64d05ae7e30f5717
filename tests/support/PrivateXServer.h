// An Xvfb of a test's or a benchmark's own. The server picks a free display
// itself (-displayfd) and tells which, so programs started side by side never
// reach for the same one.
#pragma once

#include "ReadyLine.h"

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <string>

namespace zelktest {

class PrivateXServer {
public:
    static constexpr const char* kProgram = "/usr/bin/Xvfb";

    PrivateXServer() = default;
    PrivateXServer(const PrivateXServer&) = delete;
    PrivateXServer& operator=(const PrivateXServer&) = delete;
    ~PrivateXServer() { Stop(); }

    static bool Available() { return ::access(kProgram, X_OK) == 0; }

    // False, with the reason, when the server does not come up.
    bool Start(std::string& why, const std::string& screen = "1280x800x24")
    {
        if (!Available()) {
            why = "no Xvfb";
            return false;
        }
        std::string number;
        m_pid = SpawnForReadyLine({kProgram, "-displayfd", "3", "-screen", "0", screen, "-nolisten", "tcp"}, number);
        if (m_pid <= 0) {
            m_pid = -1;
            why = "Xvfb does not start";
            return false;
        }
        if (number.empty()) {
            why = "Xvfb named no display";
            Stop();
            return false;
        }
        m_display = ":" + number;
        return true;
    }

    const std::string& Display() const { return m_display; }
    pid_t Pid() const { return m_pid; }

    void Stop()
    {
        if (m_pid <= 0)
            return;
        ::kill(m_pid, SIGTERM); // lets the server remove its lock file
        int status = 0;
        while (::waitpid(m_pid, &status, 0) < 0 && errno == EINTR) {
        }
        m_pid = -1;
        m_display.clear();
    }

private:
    pid_t m_pid = -1;
    std::string m_display;
};

} // namespace zelktest
