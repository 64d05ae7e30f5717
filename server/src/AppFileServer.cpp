#include "AppFileServer.h"

#include <httplib.h>

#include <cstdlib>
#include <cstring>
#include <string>

namespace ZelkStandIn {

AppFileServer::AppFileServer() : m_server(std::make_unique<httplib::Server>()) {}

AppFileServer::~AppFileServer()
{
    Stop();
}

bool AppFileServer::Start()
{
    m_port = m_server->bind_to_any_port("127.0.0.1");
    return m_port > 0;
}

void AppFileServer::Serve(std::shared_ptr<const AppCatalogue> catalogue)
{
    m_catalogue = std::move(catalogue);
    const AppCatalogue* apps = m_catalogue.get();
    m_server->Get(R"(/logo/(\d{1,9})\.png)", [apps](const httplib::Request& req, httplib::Response& res) {
        if (apps && apps->Find(std::atoi(req.matches[1].str().c_str()))) {
            const auto& logo = AppCatalogue::Logo();
            res.set_content(std::string(logo.begin(), logo.end()), "image/png");
            return;
        }
        res.status = 404;
        res.set_content("not found\n", "text/plain");
    });
    m_server->Get(R"(/apps/([^/]+)/.*)", [apps](const httplib::Request& req, httplib::Response& res) {
        const std::string code = req.matches[1];
        for (const auto& app : apps ? apps->apps : decltype(apps->apps)()) {
            if (app.app_code == code) {
                // Names come from the catalogue above, never from the request.
                res.set_content("<!DOCTYPE html><html><head><meta charset=\"utf-8\"><title>" + app.app_name +
                                    "</title></head><body><h1>" + app.app_name + "</h1></body></html>\n",
                                "text/html; charset=utf-8");
                return;
            }
        }
        res.status = 404;
        res.set_content("not found\n", "text/plain");
    });
    if (m_port > 0 && !m_thread.joinable())
        m_thread = std::thread([this] { m_server->listen_after_bind(); });
}

void AppFileServer::Stop()
{
    if (m_thread.joinable()) {
        m_server->stop();
        m_thread.join();
    }
}

} // namespace ZelkStandIn
