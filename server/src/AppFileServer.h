#pragma once

#include "AppCatalogue.h"
#include "AppPages.h"

#include <memory>
#include <thread>

namespace httplib {
class Server;
}

namespace ZelkStandIn {

// The demo apps' files over plain HTTP (cpp-httplib, like the tracker) on a
// loopback port of its own: GET /logo/<appId>.png gives an app's logo; the
// pages and the sign-on are AppPages'.
class AppFileServer
{
public:
    AppFileServer();
    ~AppFileServer();
    AppFileServer(const AppFileServer&) = delete;
    AppFileServer& operator=(const AppFileServer&) = delete;

    // Binds 127.0.0.1 on the preferred port when it is free, else on any free
    // port; false when that failed.
    bool Start(int preferredPort = 0);
    // Starts answering with the files of the catalogue and the pages.
    void Serve(std::shared_ptr<const AppCatalogue> catalogue, std::shared_ptr<const AppPages> pages);
    void Stop();
    int Port() const { return m_port; }

private:
    std::unique_ptr<httplib::Server> m_server;
    std::thread m_thread;
    int m_port = 0;
    std::shared_ptr<const AppCatalogue> m_catalogue;
    std::shared_ptr<const AppPages> m_pages;
};

} // namespace ZelkStandIn
