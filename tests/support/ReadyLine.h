// Starts a server program that tells once it is ready by writing one line
// (its display, its address) to a descriptor it is given: the program's
// descriptor 3. Used by the private X server and D-Bus session of tests and
// benchmarks.
#pragma once

#include <fcntl.h>
#include <poll.h>
#include <spawn.h>
#include <unistd.h>

#include <string>
#include <vector>

extern char** environ;

namespace zelktest {

// Starts args[0] (searched on PATH) with its output and errors dropped and the
// writing end of a pipe as its descriptor 3; returns its pid, or -1 when it
// does not start. line gets what it wrote up to the first newline, empty when
// it wrote none (it failed, or said nothing for a minute: only a server that
// fails takes long, a loaded machine may take seconds).
inline pid_t SpawnForReadyLine(std::vector<std::string> args, std::string& line)
{
    line.clear();
    int ready[2];
    if (::pipe2(ready, O_CLOEXEC) != 0)
        return -1;
    // The writing end becomes the child's descriptor 3: it must not be 3
    // already, or the copy would keep its close-on-exec mark.
    if (ready[1] <= 3) {
        const int moved = ::fcntl(ready[1], F_DUPFD_CLOEXEC, 4);
        ::close(ready[1]);
        ready[1] = moved;
    }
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
    pid_t pid = -1;
    const int rc = ::posix_spawnp(&pid, argv[0], &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    ::close(ready[1]);
    if (rc != 0) {
        ::close(ready[0]);
        return -1;
    }
    std::string text;
    char c = 0;
    pollfd wait{ready[0], POLLIN, 0};
    while (::poll(&wait, 1, 60000) > 0 && ::read(ready[0], &c, 1) == 1 && c != '\n')
        text += c;
    ::close(ready[0]);
    if (c == '\n')
        line = text;
    return pid;
}

} // namespace zelktest
