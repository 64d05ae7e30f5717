#pragma once

// The file store's tracker: a small HTTP service (cpp-httplib) on a loopback
// port of its own. Every request carries a file-store token ("X-Depot-Token");
// the tracker picks a storage server for new files, hands out short-lived
// signed addresses and records each stored file's size and SHA-256.
//
//   POST /v1/upload   {"size", "kind"[, "fileId"]} -> {"fileId", "url", "offset"}
//   POST /v1/commit   {"fileId"}                   -> {"uri", "size"}
//   POST /v1/download {"uri"}                      -> {"url", "size"}
// 401 for a missing or unknown token, 400 for a malformed request, 404 for an
// unknown file (an expired reservation included), 409 when the stored data is
// not the announced file, 413 above the size limit, 507 past the user's quota. A commit answers as soon as the
// file is read-only; its digests are measured off the request threads, so no
// user's commit holds up another's request.

#include "FileStore.h"

#include <memory>
#include <thread>

namespace httplib {
class Server;
}

namespace ZelkStandIn {

class Tracker
{
public:
    // maxFileSize: the largest file an upload may announce; quota: the bytes
    // a user may keep in the store (0: no quota).
    Tracker(std::shared_ptr<FileStore> store, int64_t maxFileSize, int64_t quota = 0);
    ~Tracker();
    Tracker(const Tracker&) = delete;
    Tracker& operator=(const Tracker&) = delete;

    // Binds 127.0.0.1 on a free port and starts answering; false on failure.
    bool Start();
    void Stop();
    int Port() const { return m_port; }

private:
    std::shared_ptr<FileStore> m_store;
    int64_t m_maxFileSize;
    int64_t m_quota;
    std::unique_ptr<httplib::Server> m_server;
    std::thread m_thread;
    int m_port = 0;
};

} // namespace ZelkStandIn
