#include "AppFileServer.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <sstream>
#include <string>
#include <strings.h>
#include <vector>

namespace ZelkStandIn {

namespace {

// A request head larger than this is refused.
const size_t kHeadMax = 8192;
// A client that sends nothing for this long is dropped.
const int kReadTimeoutMs = 2000;

void SendAll(int fd, const std::string& data)
{
    size_t sent = 0;
    while (sent < data.size()) {
        const ssize_t n = ::send(fd, data.data() + sent, data.size() - sent, MSG_NOSIGNAL);
        if (n <= 0)
            return;
        sent += static_cast<size_t>(n);
    }
}

void Reply(int fd, const char* status, const char* type, const std::string& body,
           const std::vector<std::pair<std::string, std::string>>& headers = {})
{
    std::string head = std::string("HTTP/1.0 ") + status + "\r\nContent-Type: " + type +
                       "\r\nContent-Length: " + std::to_string(body.size()) + "\r\nConnection: close\r\n";
    for (const auto& header : headers)
        head += header.first + ": " + header.second + "\r\n";
    SendAll(fd, head + "\r\n" + body);
}

const char* StatusText(int status)
{
    switch (status) {
    case 200: return "200 OK";
    case 302: return "302 Found";
    case 400: return "400 Bad Request";
    case 401: return "401 Unauthorized";
    case 403: return "403 Forbidden";
    default: return "404 Not Found";
    }
}

// The value of a request head's header, by name without regard to case.
std::string HeaderValue(const std::string& head, const std::string& name)
{
    std::istringstream in(head);
    std::string line;
    std::getline(in, line);
    while (std::getline(in, line)) {
        if (!line.empty() && line.back() == '\r')
            line.pop_back();
        if (line.empty())
            break;
        const size_t colon = line.find(':');
        if (colon != name.size() || strncasecmp(line.c_str(), name.c_str(), colon) != 0)
            continue;
        const size_t start = line.find_first_not_of(' ', colon + 1);
        return start == std::string::npos ? std::string() : line.substr(start);
    }
    return std::string();
}

} // namespace

AppFileServer::AppFileServer() = default;

AppFileServer::~AppFileServer()
{
    Stop();
}

bool AppFileServer::Start(int preferredPort)
{
    // The apps' addresses name the port; a stable one keeps the addresses a
    // client stored on an earlier run valid.
    return (preferredPort > 0 && preferredPort <= 65535 && Listen(preferredPort)) || Listen(0);
}

bool AppFileServer::Listen(int port)
{
    m_listen = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (m_listen < 0)
        return false;
    sockaddr_in addr;
    std::memset(&addr, 0, sizeof addr);
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    addr.sin_port = htons(static_cast<uint16_t>(port));
    socklen_t len = sizeof addr;
    if (::bind(m_listen, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 || ::listen(m_listen, 16) != 0 ||
        ::getsockname(m_listen, reinterpret_cast<sockaddr*>(&addr), &len) != 0) {
        ::close(m_listen);
        m_listen = -1;
        return false;
    }
    m_port = ntohs(addr.sin_port);
    return true;
}

void AppFileServer::Serve(std::shared_ptr<const AppCatalogue> catalogue, std::shared_ptr<const AppPages> pages)
{
    m_catalogue = std::move(catalogue);
    m_pages = std::move(pages);
    if (m_listen >= 0 && !m_thread.joinable())
        m_thread = std::thread(&AppFileServer::Loop, this);
}

void AppFileServer::Stop()
{
    m_stop = true;
    if (m_thread.joinable())
        m_thread.join();
    if (m_listen >= 0)
        ::close(m_listen);
    m_listen = -1;
}

void AppFileServer::Loop()
{
    while (!m_stop) {
        pollfd pfd{m_listen, POLLIN, 0};
        if (::poll(&pfd, 1, 200) <= 0)
            continue;
        const int fd = ::accept4(m_listen, nullptr, nullptr, SOCK_CLOEXEC);
        if (fd < 0)
            continue;
        Answer(fd);
        ::close(fd);
    }
}

void AppFileServer::Answer(int fd)
{
    std::string head;
    char buffer[1024];
    while (head.find("\r\n\r\n") == std::string::npos && head.size() < kHeadMax) {
        pollfd pfd{fd, POLLIN, 0};
        if (::poll(&pfd, 1, kReadTimeoutMs) <= 0)
            return;
        const ssize_t n = ::recv(fd, buffer, sizeof buffer, 0);
        if (n <= 0)
            return;
        head.append(buffer, static_cast<size_t>(n));
    }
    const size_t lineEnd = head.find("\r\n");
    const std::string line = head.substr(0, lineEnd);
    if (line.compare(0, 4, "GET ") != 0) {
        Reply(fd, "405 Method Not Allowed", "text/plain", "GET only\n");
        return;
    }
    const std::string target = line.substr(4, line.find(' ', 4) - 4);
    const size_t mark = target.find('?');
    const std::string path = target.substr(0, mark);
    const std::string query = mark == std::string::npos ? std::string() : target.substr(mark + 1);

    const std::string logoPrefix = "/logo/";
    if (m_catalogue && path.compare(0, logoPrefix.size(), logoPrefix) == 0) {
        const std::string name = path.substr(logoPrefix.size());
        char* end = nullptr;
        const long id = std::strtol(name.c_str(), &end, 10);
        if (end && std::strcmp(end, ".png") == 0 && m_catalogue->Find(static_cast<int>(id))) {
            const auto& logo = AppCatalogue::Logo();
            Reply(fd, "200 OK", "image/png", std::string(logo.begin(), logo.end()));
            return;
        }
    } else if (m_pages) {
        HttpReply reply;
        if (m_pages->Answer(path, query, HeaderValue(head, "Cookie"), reply)) {
            Reply(fd, StatusText(reply.status), reply.contentType.c_str(), reply.body, reply.headers);
            return;
        }
    }
    Reply(fd, "404 Not Found", "text/plain", "not found\n");
}

} // namespace ZelkStandIn
