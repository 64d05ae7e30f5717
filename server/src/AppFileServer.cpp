/*
 * Serves app logos and pages over HTTP on the loopback address. Start binds the port without
 * answering yet, so Port can be read to build the catalogue's addresses; Serve then registers the
 * handlers and starts the listening thread, and Stop ends it.
 */
#include "AppFileServer.h"

#include "HttpListen.h"

#include <httplib.h>

#include <cstdlib>
#include <string>
#include <vector>

namespace ZelkStandIn {

AppFileServer::AppFileServer() : m_server(std::make_unique<httplib::Server>()) {}

AppFileServer::~AppFileServer()
{
    // Joining here matters: destroying a joinable std::thread terminates the process, and handlers
    // use the catalogue and pages held by this object.
    Stop();
}

bool AppFileServer::Start(int preferredPort)
{
    // The apps' addresses name the port; a stable one keeps the addresses a
    // client stored on an earlier run valid.
    m_port = -1;
    // A preferred port of 0 or outside 1 to 65535 skips this attempt and leaves the choice to the
    // system below.
    if (preferredPort > 0 && preferredPort <= 65535)
        m_port = BindWithWideQueue(*m_server, "127.0.0.1", preferredPort);
    if (m_port <= 0)
        m_port = BindWithWideQueue(*m_server, "127.0.0.1", 0);
    return m_port > 0;
}

void AppFileServer::Serve(std::shared_ptr<const AppCatalogue> catalogue, std::shared_ptr<const AppPages> pages)
{
    m_catalogue = std::move(catalogue);
    m_pages = std::move(pages);
    const AppCatalogue* apps = m_catalogue.get();
    const AppPages* appPages = m_pages.get();
    // Handlers are tried in the order registered, so this must precede the catch-all. Nine digits
    // at most keep atoi within int.
    m_server->Get(R"(/logo/(\d{1,9})\.png)", [apps, appPages](const httplib::Request& req, httplib::Response& res) {
        const int appId = std::atoi(req.matches[1].str().c_str());
        if (apps && apps->Find(appId)) {
            std::vector<unsigned char> own;
            // The reference binds to own or to the shared logo without copying, so own must be
            // declared outside this expression.
            const auto& logo = appPages && appPages->LogoOf(appId, own) ? own : AppCatalogue::Logo();
            res.set_content(std::string(logo.begin(), logo.end()), "image/png");
            return;
        }
        res.status = 404;
        res.set_content("not found\n", "text/plain");
    });
    m_server->Get(R"(/.*)", [appPages](const httplib::Request& req, httplib::Response& res) {
        // The pages read the target as it came: path and query undecoded.
        const size_t mark = req.target.find('?');
        const std::string path = req.target.substr(0, mark);
        const std::string query = mark == std::string::npos ? std::string() : req.target.substr(mark + 1);
        HttpReply reply;
        if (appPages)
            appPages->Answer(path, query, req.get_header_value("Cookie"), reply);
        res.status = reply.status;
        for (const auto& header : reply.headers)
            res.set_header(header.first, header.second);
        res.set_content(reply.body, reply.contentType);
    });
    // listen_after_bind blocks until the server is stopped, hence the separate thread. No thread
    // starts when binding failed.
    if (m_port > 0 && !m_thread.joinable())
        m_thread = std::thread([this] { m_server->listen_after_bind(); });
}

void AppFileServer::Stop()
{
    if (m_thread.joinable()) {
        // stop makes the listening call return, so the join can finish; a repeated Stop finds no
        // joinable thread.
        m_server->stop();
        m_thread.join();
    }
}

} // namespace ZelkStandIn
