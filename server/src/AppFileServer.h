#pragma once

#include "AppCatalogue.h"

#include <memory>
#include <thread>

namespace httplib {
class Server;
}

namespace ZelkStandIn {

// The demo apps' files over plain HTTP (cpp-httplib, like the tracker) on a
// loopback port of its own: GET /logo/<appId>.png gives an app's logo,
// GET /apps/<code>/ a small page standing in for the app.
class AppFileServer
{
public:
    AppFileServer();
    ~AppFileServer();
    AppFileServer(const AppFileServer&) = delete;
    AppFileServer& operator=(const AppFileServer&) = delete;

    // Binds 127.0.0.1 on a free port; false when that failed.
    bool Start();
    // Starts answering with the files of the catalogue.
    void Serve(std::shared_ptr<const AppCatalogue> catalogue);
    void Stop();
    int Port() const { return m_port; }

private:
    std::unique_ptr<httplib::Server> m_server;
    std::thread m_thread;
    int m_port = 0;
    std::shared_ptr<const AppCatalogue> m_catalogue;
};

} // namespace ZelkStandIn
