// An Xvfb of a test's or a benchmark's own. The server picks a free display
// itself (-displayfd) and tells which, so programs started side by side never
// reach for the same one.
#pragma once

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <string>
#include <vector>

extern char** environ;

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
        int ready[2];
        if (::pipe2(ready, O_CLOEXEC) != 0) {
            why = "no pipe";
            return false;
        }
        // The writing end becomes the child's descriptor 3: it must not be 3
        // already, or the copy would keep its close-on-exec mark.
        if (ready[1] <= 3) {
            const int moved = ::fcntl(ready[1], F_DUPFD_CLOEXEC, 4);
            ::close(ready[1]);
            ready[1] = moved;
        }
        std::vector<std::string> args = {kProgram,  "-displayfd", "3",     "-screen",
                                          "0",      screen,       "-nolisten", "tcp"};
        std::vector<char*> argv;
        for (auto& arg : args)
            argv.push_back(arg.data());
        argv.push_back(nullptr);
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
        posix_spawn_file_actions_adddup2(&actions, ready[1], 3);
        posix_spawn_file_actions_addclosefrom_np(&actions, 4);
        const int rc = ::posix_spawn(&m_pid, kProgram, &actions, nullptr, argv.data(), environ);
        posix_spawn_file_actions_destroy(&actions);
        ::close(ready[1]);
        if (rc != 0) {
            m_pid = -1;
            ::close(ready[0]);
            why = "Xvfb does not start";
            return false;
        }
        // The number arrives once the server accepts connections. Only a
        // server that fails takes long; a loaded machine may take seconds.
        std::string number;
        char c = 0;
        pollfd wait{ready[0], POLLIN, 0};
        while (::poll(&wait, 1, 60000) > 0 && ::read(ready[0], &c, 1) == 1 && c != '\n')
            number += c;
        ::close(ready[0]);
        if (number.empty() || c != '\n') {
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
