#include "FileStore.h"

#include "ServiceCommon.h"

#include <httplib.h>
#include <openssl/evp.h>
#include <openssl/hmac.h>

#include <cstdio>
#include <ctime>
#include <fstream>
#include <iostream>
#include <memory>

namespace ZelkStandIn {

namespace {

const int64_t kWholeBelow = 100LL * 1024 * 1024;
const int64_t kPiece = 10LL * 1024 * 1024;

std::string HexOf(const unsigned char* bytes, size_t n, bool upper)
{
    static const char lower[] = "0123456789abcdef";
    static const char upperDigits[] = "0123456789ABCDEF";
    const char* digits = upper ? upperDigits : lower;
    std::string out;
    for (size_t i = 0; i < n; ++i) {
        out += digits[bytes[i] >> 4];
        out += digits[bytes[i] & 15];
    }
    return out;
}

struct DigestDeleter {
    void operator()(EVP_MD_CTX* ctx) const { EVP_MD_CTX_free(ctx); }
};
using Digest = std::unique_ptr<EVP_MD_CTX, DigestDeleter>;

Digest NewDigest(const EVP_MD* md)
{
    Digest ctx(EVP_MD_CTX_new());
    if (ctx && EVP_DigestInit_ex(ctx.get(), md, nullptr) != 1)
        ctx.reset();
    return ctx;
}

std::string Finish(const Digest& ctx, bool upper)
{
    unsigned char out[EVP_MAX_MD_SIZE];
    unsigned int n = 0;
    if (!ctx || EVP_DigestFinal_ex(ctx.get(), out, &n) != 1)
        return std::string();
    return HexOf(out, n, upper);
}

// One request to a storage server: host and port from its base address.
std::unique_ptr<httplib::Client> ClientFor(const std::string& base)
{
    auto client = std::make_unique<httplib::Client>(base);
    client->set_connection_timeout(5);
    client->set_read_timeout(60);
    client->set_write_timeout(60);
    return client;
}

} // namespace

// ---- tokens -------------------------------------------------------------------------------

namespace {

std::vector<unsigned char> TokenDigest(const std::string& token)
{
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int len = 0;
    EVP_Digest(token.data(), token.size(), digest, &len, EVP_sha256(), nullptr);
    return std::vector<unsigned char>(digest, digest + len);
}

long long UnixNow()
{
    return static_cast<long long>(std::time(nullptr));
}

} // namespace

std::string FileTokens::Issue(int userId)
{
    const std::string token = Hex(RandomBytes(24));
    const long long now = UnixNow();
    Database::Transaction tx(m_db);
    m_db.Exec("DELETE FROM file_tokens WHERE expires <= ?", now);
    m_db.Exec("INSERT INTO file_tokens (token_hash, user_id, expires) VALUES (?, ?, ?)", TokenDigest(token), userId,
              now + static_cast<long long>(m_lifetime.count()));
    tx.Commit();
    return token;
}

int FileTokens::UserOf(const std::string& token)
{
    if (token.empty())
        return 0;
    Database::Transaction tx(m_db);
    return static_cast<int>(
        m_db.Scalar(0, "SELECT user_id FROM file_tokens WHERE token_hash = ? AND expires > ?", TokenDigest(token),
                    UnixNow()));
}

// ---- book ---------------------------------------------------------------------------------

std::string TrackerBook::NewFile(int owner, int storage, int64_t declaredSize)
{
    return Reserve(owner, storage, declaredSize, 0);
}

std::string TrackerBook::Reserve(int owner, int storage, int64_t declaredSize, int64_t quota)
{
    Database::Transaction tx(m_db);
    if (quota > 0) {
        const int64_t used = UsedBy(owner);
        if (used > quota || declaredSize > quota - used)
            return std::string();
    }
    const std::string fileId = Hex(RandomBytes(16));
    m_db.Exec("INSERT INTO stored_files (file_id, storage, owner, declared_size) VALUES (?, ?, ?, ?)", fileId,
              storage, owner, static_cast<long long>(declaredSize));
    tx.Commit();
    return fileId;
}

int64_t TrackerBook::UsedBy(int owner)
{
    Database::Transaction tx(m_db);
    return m_db.Scalar(0, "SELECT COALESCE(SUM(CASE WHEN stored THEN size ELSE declared_size END), 0) "
                          "FROM stored_files WHERE owner = ?",
                       owner);
}

bool TrackerBook::Find(const std::string& fileId, StoredFile& out)
{
    Database::Transaction tx(m_db);
    Database::Statement st = m_db.Query("SELECT storage, owner, declared_size, stored, size, sha256, fingerprint, "
                                        "claimed FROM stored_files WHERE file_id = ?",
                                        fileId);
    if (!st.Step())
        return false;
    // Filled apart: callers pass out's own fileId as fileId.
    StoredFile found;
    found.fileId = fileId;
    found.storage = st.Int(0);
    found.owner = st.Int(1);
    found.declaredSize = st.Int64(2);
    found.stored = st.Int(3) != 0;
    found.size = st.Int64(4);
    found.sha256 = st.Text(5);
    found.fingerprint = st.Text(6);
    found.claimed = st.Text(7);
    out = std::move(found);
    return true;
}

void TrackerBook::MarkStored(const std::string& fileId, int64_t size)
{
    Database::Transaction tx(m_db);
    m_db.Exec("UPDATE stored_files SET stored = 1, size = ? WHERE file_id = ?", static_cast<long long>(size), fileId);
    tx.Commit();
}

void TrackerBook::MarkHashed(const std::string& fileId, const std::string& sha256, const std::string& fingerprint)
{
    Database::Transaction tx(m_db);
    m_db.Exec("UPDATE stored_files SET sha256 = ?, fingerprint = ? WHERE file_id = ? AND stored = 1", sha256,
              fingerprint, fileId);
    Database::Statement st = m_db.Query("SELECT size, claimed FROM stored_files WHERE file_id = ?", fileId);
    if (st.Step() && !st.Text(1).empty() && st.Text(1) == fingerprint)
        m_db.Exec("INSERT OR REPLACE INTO file_fingerprints (fingerprint, size, file_id) VALUES (?, ?, ?)",
                  fingerprint, static_cast<long long>(st.Int64(0)), fileId);
    tx.Commit();
}

bool TrackerBook::Claim(const std::string& fileId, const std::string& fingerprint)
{
    Database::Transaction tx(m_db);
    if (m_db.Scalar(0, "SELECT sha256 != '' FROM stored_files WHERE file_id = ?", fileId))
        return false;
    m_db.Exec("UPDATE stored_files SET claimed = ? WHERE file_id = ?", fingerprint, fileId);
    tx.Commit();
    return true;
}

std::vector<std::string> TrackerBook::Unhashed()
{
    std::vector<std::string> out;
    Database::Transaction tx(m_db);
    Database::Statement st = m_db.Query("SELECT file_id FROM stored_files WHERE stored = 1 AND sha256 = ''");
    while (st.Step())
        out.push_back(st.Text(0));
    return out;
}

void TrackerBook::RememberFingerprint(const std::string& fingerprint, int64_t size, const std::string& fileId)
{
    Database::Transaction tx(m_db);
    m_db.Exec("INSERT OR REPLACE INTO file_fingerprints (fingerprint, size, file_id) VALUES (?, ?, ?)", fingerprint,
              static_cast<long long>(size), fileId);
    tx.Commit();
}

std::string TrackerBook::FindByFingerprint(const std::string& fingerprint, int64_t size)
{
    Database::Transaction tx(m_db);
    Database::Statement st = m_db.Query("SELECT file_id FROM file_fingerprints WHERE fingerprint = ? AND size = ?",
                                        fingerprint, static_cast<long long>(size));
    return st.Step() ? st.Text(0) : std::string();
}

// ---- signer -------------------------------------------------------------------------------

StorageSigner::StorageSigner(std::vector<std::string> baseUrls, std::string secret, int lifetimeSeconds)
    : m_bases(std::move(baseUrls)), m_secret(std::move(secret)), m_lifetime(lifetimeSeconds)
{
}

std::string StorageSigner::SignedPath(const std::string& method, const std::string& name) const
{
    return SignedPathUntil(method, name, static_cast<long long>(std::time(nullptr)) + m_lifetime);
}

std::string StorageSigner::SignedPathUntil(const std::string& method, const std::string& name, long long expires) const
{
    char expiry[24];
    std::snprintf(expiry, sizeof expiry, "%llx", expires);
    // The storage server's check (standin.sh writes it) signs the same text:
    // the method, the expiry and the file's path, one per line.
    const std::string text = method + "\n" + expiry + "\n/" + name;
    unsigned char mac[EVP_MAX_MD_SIZE];
    unsigned int n = 0;
    HMAC(EVP_sha256(), m_secret.data(), static_cast<int>(m_secret.size()),
         reinterpret_cast<const unsigned char*>(text.data()), text.size(), mac, &n);
    return std::string("/s/") + expiry + "/" + HexOf(mac, n, true) + "/" + name;
}

std::string StorageSigner::UploadName(const std::string& fileId, int64_t declaredSize)
{
    char limit[24];
    std::snprintf(limit, sizeof limit, "%llx", static_cast<long long>(declaredSize));
    return std::string("up/") + limit + "/" + fileId;
}

// ---- store --------------------------------------------------------------------------------

FileStore::FileStore(Database& db, std::vector<std::string> storageUrls, std::string secret, int urlSeconds)
    : tokens(db), book(db), signer(std::move(storageUrls), std::move(secret), urlSeconds)
{
}

FileStore::~FileStore()
{
    {
        std::lock_guard<std::mutex> lock(m_hashMutex);
        m_stopping = true;
    }
    m_hashWork.notify_all();
    for (std::thread& t : m_hashers)
        t.join();
}

int FileStore::PickStorage()
{
    std::lock_guard<std::mutex> lock(m_pickMutex);
    const int picked = m_next;
    m_next = (m_next + 1) % static_cast<int>(signer.Count());
    return picked;
}

std::string FileStore::UploadUrl(const StoredFile& file) const
{
    return signer.SignedUrl(file.storage, "PUT", StorageSigner::UploadName(file.fileId, file.declaredSize));
}

int64_t FileStore::StoredLength(const StoredFile& file)
{
    auto client = ClientFor(signer.Base(file.storage));
    const std::string name = file.stored ? file.fileId : StorageSigner::UploadName(file.fileId, file.declaredSize);
    auto res = client->Head(signer.SignedPath("HEAD", name));
    if (!res || res->status != 200)
        return -1;
    const std::string length = res->get_header_value("Content-Length");
    return length.empty() ? -1 : std::stoll(length);
}

bool FileStore::Commit(const std::string& fileId, StoredFile& out)
{
    StoredFile file;
    if (!book.Find(fileId, file))
        return false;
    if (file.stored) {
        out = file;
        return true;
    }
    // A file short of (or, through a write the storage server took before
    // refusing it, past) its size stays open: its owner may go on writing.
    if (StoredLength(file) != file.declaredSize)
        return false;
    // The storage server moves it out of the writable area; from here on it
    // refuses every write to this id, whatever the address says.
    auto client = ClientFor(signer.Base(file.storage));
    const std::string name = StorageSigner::UploadName(file.fileId, file.declaredSize);
    auto moved = client->send([&] {
        httplib::Request req;
        req.method = "MOVE";
        req.path = signer.SignedPath("MOVE", name);
        return req;
    }());
    if (!moved || (moved->status != 201 && moved->status != 204))
        return false;
    // A write of the owner's that ended while the file moved went to the
    // upload area, not here; the moved file is what was measured, or the
    // commit fails for good.
    file.stored = true;
    if (StoredLength(file) != file.declaredSize)
        return false;
    book.MarkStored(fileId, file.declaredSize);
    {
        std::lock_guard<std::mutex> lock(m_hashMutex);
        m_toHash.push_back(fileId);
    }
    m_hashWork.notify_one();
    return book.Find(fileId, out);
}

void FileStore::StartHashing(int threads)
{
    {
        std::lock_guard<std::mutex> lock(m_hashMutex);
        for (std::string& id : book.Unhashed())
            m_toHash.push_back(std::move(id));
    }
    for (int i = 0; i < threads; ++i)
        m_hashers.emplace_back([this] { HashLoop(); });
}

void FileStore::HashLoop()
{
    std::unique_lock<std::mutex> lock(m_hashMutex);
    for (;;) {
        m_hashWork.wait(lock, [this] { return m_stopping || !m_toHash.empty(); });
        if (m_stopping)
            return;
        const std::string fileId = m_toHash.front();
        m_toHash.pop_front();
        lock.unlock();
        const bool measured = Hash(fileId);
        lock.lock();
        // A file the storage server could not serve now is measured at the
        // next start; quick upload does not answer with it meanwhile.
        if (!measured)
            std::cerr << "file store: could not measure " << fileId << std::endl;
        m_hashDone.notify_all();
    }
}

bool FileStore::WaitHashed(const std::string& fileId, std::chrono::milliseconds wait)
{
    const auto until = std::chrono::steady_clock::now() + wait;
    std::unique_lock<std::mutex> lock(m_hashMutex);
    for (;;) {
        StoredFile file;
        if (book.Find(fileId, file) && file.Hashed())
            return true;
        if (m_hashDone.wait_until(lock, until) == std::cv_status::timeout)
            return book.Find(fileId, file) && file.Hashed();
    }
}

bool FileStore::Hash(const std::string& fileId)
{
    StoredFile file;
    if (!book.Find(fileId, file) || !file.stored || file.Hashed())
        return true;
    Digest sha256 = NewDigest(EVP_sha256());
    Digest sha1 = NewDigest(EVP_sha1());
    if (!sha256 || !sha1)
        return false;
    int64_t size = 0;
    const bool whole = file.size < kWholeBelow;
    auto client = ClientFor(signer.Base(file.storage));
    auto res = client->Get(
        signer.SignedPath("GET", fileId), [](const httplib::Response& r) { return r.status == 200; },
        [&](const char* data, size_t n) {
            size += static_cast<int64_t>(n);
            EVP_DigestUpdate(sha256.get(), data, n);
            if (whole)
                EVP_DigestUpdate(sha1.get(), data, n);
            // A stop does not wait for a long file: it is measured at the next start.
            return size <= file.size && !m_stopping;
        });
    if (!res || res->status != 200 || size != file.size)
        return false;
    std::string fingerprint;
    if (whole) {
        fingerprint = Finish(sha1, true);
    } else {
        fingerprint = SampledFingerprint(size, [&](int64_t offset, int64_t length,
                                                   const std::function<void(const char*, size_t)>& sink) {
            std::string piece;
            if (!ReadAt(file, offset, length, piece) || static_cast<int64_t>(piece.size()) != length)
                return false;
            sink(piece.data(), piece.size());
            return true;
        });
    }
    const std::string content = Finish(sha256, false);
    if (content.empty() || fingerprint.empty())
        return false;
    book.MarkHashed(fileId, content, fingerprint);
    return true;
}

bool FileStore::WriteAt(const StoredFile& file, int64_t offset, const std::string& data)
{
    auto client = ClientFor(signer.Base(file.storage));
    httplib::Headers headers;
    if (offset > 0)
        headers.emplace("Content-Range", "bytes " + std::to_string(offset) + "-" +
                                             std::to_string(offset + static_cast<int64_t>(data.size()) - 1) + "/*");
    auto res = client->Put(signer.SignedPath("PUT", StorageSigner::UploadName(file.fileId, file.declaredSize)), headers,
                           data, "application/octet-stream");
    return res && res->status >= 200 && res->status < 300;
}

bool FileStore::PutLocalFile(const StoredFile& file, const std::string& localPath)
{
    auto in = std::make_shared<std::ifstream>(localPath, std::ios::binary | std::ios::ate);
    if (!*in)
        return false;
    const auto size = static_cast<size_t>(in->tellg());
    in->seekg(0);
    auto client = ClientFor(signer.Base(file.storage));
    auto res = client->Put(
        signer.SignedPath("PUT", StorageSigner::UploadName(file.fileId, file.declaredSize)), size,
        [in](size_t offset, size_t length, httplib::DataSink& sink) {
            std::vector<char> buffer(std::min<size_t>(length, 1 << 20));
            in->seekg(static_cast<std::streamoff>(offset));
            in->read(buffer.data(), static_cast<std::streamsize>(buffer.size()));
            const auto got = in->gcount();
            if (got <= 0)
                return false;
            sink.write(buffer.data(), static_cast<size_t>(got));
            return true;
        },
        "application/octet-stream");
    return res && res->status >= 200 && res->status < 300;
}

bool FileStore::ReadAt(const StoredFile& file, int64_t offset, int64_t length, std::string& data)
{
    auto client = ClientFor(signer.Base(file.storage));
    httplib::Headers headers;
    headers.emplace("Range", "bytes=" + std::to_string(offset) + "-" +
                                 (length > 0 ? std::to_string(offset + length - 1) : std::string()));
    auto res = client->Get(signer.SignedPath("GET", file.fileId), headers);
    if (!res || (res->status != 206 && !(res->status == 200 && offset == 0)))
        return false;
    data = res->body;
    if (length > 0 && static_cast<int64_t>(data.size()) > length)
        data.resize(static_cast<size_t>(length));
    return true;
}

std::string SampledFingerprint(int64_t size,
                               const std::function<bool(int64_t, int64_t, const std::function<void(const char*, size_t)>&)>& read)
{
    Digest sha1 = NewDigest(EVP_sha1());
    if (!sha1)
        return std::string();
    const auto sink = [&](const char* data, size_t n) { EVP_DigestUpdate(sha1.get(), data, n); };
    if (size < kWholeBelow) {
        if (size > 0 && !read(0, size, sink))
            return std::string();
        return Finish(sha1, true);
    }
    std::vector<int64_t> starts{0};
    for (double f : {0.12, 0.23, 0.34, 0.45, 0.56, 0.67, 0.78, 0.89})
        starts.push_back(static_cast<int64_t>(static_cast<double>(size) * f));
    starts.push_back(size - kPiece);
    for (int64_t start : starts)
        if (!read(start, kPiece, sink))
            return std::string();
    return Finish(sha1, true);
}

} // namespace ZelkStandIn
