// zelk_free_port [from]: prints a loopback TCP port that is free right now,
// for server/standin.sh (the router's, the storage servers' and the apps'
// ports). A program of its own: the script asks for a port several times per
// start, and loading the whole server for each answer took a good part of
// the start on a busy machine.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace {

// Prints a loopback TCP port that is free right now (for the router's config):
// the first one from `from` upwards that can be bound, or any free one when
// `from` is 0.
int PrintFreePort(int from)
{
    const int last = from > 0 ? std::min(from + 100, 65535) : 0;
    for (int port = from; port <= last; ++port) {
        int fd = socket(AF_INET, SOCK_STREAM, 0);
        if (fd < 0) {
            std::perror("free port");
            return 1;
        }
        const int on = 1;
        setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
        sockaddr_in addr;
        std::memset(&addr, 0, sizeof addr);
        addr.sin_family = AF_INET;
        addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        addr.sin_port = htons(static_cast<uint16_t>(port));
        socklen_t len = sizeof addr;
        const bool bound = bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0 &&
                           getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len) == 0;
        close(fd);
        if (bound) {
            std::printf("%d\n", ntohs(addr.sin_port));
            return 0;
        }
    }
    std::fprintf(stderr, "free port: none from %d to %d\n", from, last);
    return 1;
}

} // namespace

int main(int argc, char* argv[])
{
    return PrintFreePort(argc > 1 ? std::atoi(argv[1]) : 0);
}
