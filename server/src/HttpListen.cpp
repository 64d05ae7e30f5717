#include "HttpListen.h"

#include <httplib.h>

#include <sys/socket.h>

#include <cerrno>
#include <cstring>
#include <iostream>

namespace ZelkStandIn {

int BindWithWideQueue(httplib::Server& server, const std::string& host, int port)
{
    // The socket is known only to the library: its option hook sees it
    // before the bind, and listen() on a listening socket sets its queue anew.
    int socket = -1;
    server.set_socket_options([&socket](int fd) {
        httplib::default_socket_options(fd);
        socket = fd;
    });
    int bound = -1;
    if (port > 0)
        bound = server.bind_to_port(host, port) ? port : -1;
    else
        bound = server.bind_to_any_port(host);
    server.set_socket_options(httplib::default_socket_options);
    if (bound > 0 && socket >= 0 && ::listen(socket, SOMAXCONN) != 0)
        std::cerr << "http: the listen queue of port " << bound << " stays at the library's (" << std::strerror(errno)
                  << ")" << std::endl;
    return bound;
}

} // namespace ZelkStandIn
