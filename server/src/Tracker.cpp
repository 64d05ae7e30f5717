/*
 * Runs an HTTP server on a thread of its own and answers three POST routes from the shared file
 * store. Upload reserves a file id, or picks up an unfinished one, and returns an address for the
 * data; commit has the store finish the file; download gives an address only for a file marked
 * stored. The handlers exchange small JSON bodies and never the file's bytes. Start registers the
 * routes before it binds and listens, and Stop ends the thread.
 */
#include "Tracker.h"

#include "HttpListen.h"

#include <httplib.h>
#include <json/json.h>

#include <iostream>

namespace ZelkStandIn {

namespace {

const size_t kRequestMax = 4096;

bool ParseRequest(const httplib::Request& req, Json::Value& out)
{
    if (req.body.size() > kRequestMax)
        return false;
    Json::CharReaderBuilder builder;
    // Nesting deeper than this makes JsonCpp throw rather than return false, which is why the
    // parse sits in a try block.
    builder["stackLimit"] = 4;
    std::unique_ptr<Json::CharReader> reader(builder.newCharReader());
    std::string errors;
    try {
        // A bare array or number parses too, but is refused here because the handlers look members
        // up by name.
        return reader->parse(req.body.data(), req.body.data() + req.body.size(), &out, &errors) && out.isObject();
    } catch (const std::exception&) {
        return false;
    }
}

// Writes the body without line breaks; the error answers leave it out and send an empty object.
void Answer(httplib::Response& res, int status, const Json::Value& body = Json::Value(Json::objectValue))
{
    Json::StreamWriterBuilder writer;
    writer["indentation"] = "";
    res.status = status;
    res.set_content(Json::writeString(writer, body), "application/json");
}

// Accepts exactly 32 digits or lowercase letters a to f; an uppercase letter is refused, not
// converted.
bool IsFileId(const std::string& id)
{
    if (id.size() != 32)
        return false;
    for (char c : id)
        if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f')))
            return false;
    return true;
}

} // namespace

Tracker::Tracker(std::shared_ptr<FileStore> store, int64_t maxFileSize, int64_t quota)
    : m_store(std::move(store)), m_maxFileSize(maxFileSize), m_quota(quota), m_server(std::make_unique<httplib::Server>())
{
}

Tracker::~Tracker()
{
    // A std::thread destroyed while still joinable terminates the program, and the handlers use
    // the store by reference, so the thread must end before the members go.
    Stop();
}

bool Tracker::Start()
{
    FileStore& store = *m_store;
    const int64_t maxSize = m_maxFileSize;
    const int64_t quota = m_quota;
    // Each handler: the token first, then the request's shape, then the work.
    const auto owner = [&store](const httplib::Request& req) {
        // A result of 0 means no user, and the handlers answer it with 401.
        return store.tokens.UserOf(req.get_header_value("X-Depot-Token"));
    };

    m_server->Post("/v1/upload", [&store, owner, maxSize, quota](const httplib::Request& req, httplib::Response& res) {
        const int user = owner(req);
        if (!user)
            return Answer(res, 401);
        Json::Value body;
        // A missing member reads as null, which is not integral, so it ends in 400 like a negative
        // size.
        if (!ParseRequest(req, body) || !body["size"].isIntegral() || body["size"].asInt64() < 0)
            return Answer(res, 400);
        const int64_t size = body["size"].asInt64();
        if (size > maxSize)
            return Answer(res, 413);
        std::string fileId;
        int64_t offset = 0;
        StoredFile file;
        if (body["fileId"].isString()) {
            // Continuing an upload: only the owner's own unfinished file of the
            // same size, from what the storage server holds.
            fileId = body["fileId"].asString();
            if (!IsFileId(fileId) || !store.book.Find(fileId, file) || file.owner != user || file.stored ||
                file.byServer || file.declaredSize != size || store.book.Expired(file))
                return Answer(res, 404);
            offset = store.StoredLength(file);
            // An offset outside the file restarts the upload: for size 1000, 400 held bytes resume
            // at 400, but 1200 give 0.
            if (offset < 0 || offset > size)
                offset = 0;
        } else {
            // Reservations that ran out are cleared away behind the new one.
            store.WakeSweeper();
            fileId = store.book.Reserve(user, store.PickStorage(), size, quota);
            if (fileId.empty())
                return Answer(res, 507);
            // Fills in the new reservation's record, which UploadUrl needs below.
            store.book.Find(fileId, file);
        }
        Json::Value out(Json::objectValue);
        out["fileId"] = fileId;
        out["url"] = store.UploadUrl(file);
        out["offset"] = static_cast<Json::Int64>(offset);
        Answer(res, 200, out);
    });

    m_server->Post("/v1/commit", [&store, owner](const httplib::Request& req, httplib::Response& res) {
        const int user = owner(req);
        if (!user)
            return Answer(res, 401);
        Json::Value body;
        if (!ParseRequest(req, body) || !body["fileId"].isString() || !IsFileId(body["fileId"].asString()))
            return Answer(res, 400);
        StoredFile file;
        // Another user's file gets the same 404 as an unknown one. Unlike in upload, a file
        // already stored is let through to Commit.
        if (!store.book.Find(body["fileId"].asString(), file) || file.owner != user || file.byServer ||
            store.book.Expired(file))
            return Answer(res, 404);
        if (!store.Commit(file.fileId, file))
            return Answer(res, 409);
        Json::Value out(Json::objectValue);
        out["uri"] = file.fileId;
        out["size"] = static_cast<Json::Int64>(file.size);
        Answer(res, 200, out);
    });

    m_server->Post("/v1/download", [&store, owner](const httplib::Request& req, httplib::Response& res) {
        if (!owner(req))
            return Answer(res, 401);
        Json::Value body;
        if (!ParseRequest(req, body) || !body["uri"].isString())
            return Answer(res, 400);
        StoredFile file;
        // The owner is not compared, so a user can fetch what another one stored. A malformed id
        // counts as unknown here, while commit answers it with 400.
        if (!IsFileId(body["uri"].asString()) || !store.book.Find(body["uri"].asString(), file) || !file.stored)
            return Answer(res, 404);
        Json::Value out(Json::objectValue);
        out["url"] = store.signer.SignedUrl(file.storage, "GET", file.fileId);
        out["size"] = static_cast<Json::Int64>(file.size);
        Answer(res, 200, out);
    });

    m_server->set_payload_max_length(kRequestMax);
    // Port 0 lets the system choose. Binding before the thread starts means the port is known, or
    // the failure reported, when Start returns.
    m_port = BindWithWideQueue(*m_server, "127.0.0.1", 0);
    if (m_port <= 0)
        return false;
    m_thread = std::thread([this] { m_server->listen_after_bind(); });
    return true;
}

void Tracker::Stop()
{
    if (m_thread.joinable()) {
        // stop() makes listen_after_bind return; without it the join would wait forever.
        m_server->stop();
        m_thread.join();
    }
}

} // namespace ZelkStandIn
