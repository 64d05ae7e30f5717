// Binding the stand-in's HTTP services (the tracker, the apps' files).
#pragma once

#include <string>

namespace httplib {
class Server;
}

namespace ZelkStandIn {

// Binds server to host at port (0: any free port) with a listen queue the
// size the system allows; the port, or -1 when it cannot be bound. The HTTP
// library listens with a queue of 5, fixed when it was built: a burst of
// connections (many requests of one user at once) overflows it, and the
// connections the kernel cannot queue lose their requests without an answer.
int BindWithWideQueue(httplib::Server& server, const std::string& host, int port);

} // namespace ZelkStandIn
