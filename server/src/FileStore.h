#pragma once

// The stand-in's file store: the file-store tokens that getSsoToken hands
// out, the storage servers (a real HTTP server each, which checks the signed
// addresses itself) and the tracker's book of stored files. The tracker
// (Tracker.h) and the resource transfer (ResourceTransferI.h) work through it.
// Tokens and the tracker's book are kept in the server's database, so stored
// files stay reachable, and tokens valid, across restarts.

#include "Database.h"

#include <chrono>
#include <cstdint>
#include <functional>
#include <mutex>
#include <string>
#include <vector>

namespace ZelkStandIn {

// File-store tokens by user; each lives for a fixed time. Only their SHA-256
// is stored.
class FileTokens
{
public:
    explicit FileTokens(Database& db, std::chrono::seconds lifetime = std::chrono::hours(12))
        : m_db(db), m_lifetime(lifetime)
    {
    }
    std::string Issue(int userId);
    // The user the token belongs to; 0 for an unknown or expired token.
    int UserOf(const std::string& token);

private:
    Database& m_db;
    std::chrono::seconds m_lifetime;
};

// One stored (or being stored) file.
struct StoredFile {
    std::string fileId; // also its remote identifier once stored
    int storage = 0;    // index into the storage list
    int owner = 0;
    int64_t declaredSize = 0;
    bool stored = false;
    int64_t size = 0;
    std::string sha256;      // lower-case hex of the whole content
    std::string fingerprint; // the client's quick-upload fingerprint, upper-case hex
};

// The tracker's records: what each file id is, where it lies, and the files
// the quick upload may answer with. Each call is one short transaction;
// nothing slow runs inside it.
class TrackerBook
{
public:
    explicit TrackerBook(Database& db) : m_db(db) {}
    std::string NewFile(int owner, int storage, int64_t declaredSize);
    bool Find(const std::string& fileId, StoredFile& out);
    void MarkStored(const std::string& fileId, int64_t size, const std::string& sha256, const std::string& fingerprint);
    // Quick upload: a stored file with this fingerprint and size.
    void RememberFingerprint(const std::string& fingerprint, int64_t size, const std::string& fileId);
    std::string FindByFingerprint(const std::string& fingerprint, int64_t size);

private:
    Database& m_db;
};

// Addresses of the storage servers, signed for one method and a short time.
class StorageSigner
{
public:
    StorageSigner(std::vector<std::string> baseUrls, std::string secret, int lifetimeSeconds);
    size_t Count() const { return m_bases.size(); }
    const std::string& Base(int storage) const { return m_bases.at(static_cast<size_t>(storage)); }
    // The path part ("/s/<expiry>/<signature>/<name>") of a signed address.
    std::string SignedPath(const std::string& method, const std::string& name) const;
    std::string SignedUrl(int storage, const std::string& method, const std::string& name) const
    {
        return Base(storage) + SignedPath(method, name);
    }
    // For tests: an address signed to expire at the given Unix time.
    std::string SignedPathUntil(const std::string& method, const std::string& name, long long expires) const;

private:
    std::vector<std::string> m_bases;
    std::string m_secret;
    int m_lifetime;
};

class FileStore
{
public:
    FileStore(Database& db, std::vector<std::string> storageUrls, std::string secret, int urlSeconds);

    FileTokens tokens;
    TrackerBook book;
    StorageSigner signer;

    bool Enabled() const { return signer.Count() > 0; }
    // The storage server new files go to (turn about).
    int PickStorage();

    // How many bytes of the file the storage server holds (-1: none / error).
    int64_t StoredLength(const StoredFile& file);
    // Reads the stored file and records its size, SHA-256 and fingerprint.
    // False when it cannot be read or its size is not the declared one.
    bool Commit(const std::string& fileId, StoredFile& out);
    // Writes data at offset into the file.
    bool WriteAt(const StoredFile& file, int64_t offset, const std::string& data);
    // Sends a local file as the whole content, streamed.
    bool PutLocalFile(const StoredFile& file, const std::string& localPath);
    // Reads length bytes (or to the end) from offset.
    bool ReadAt(const StoredFile& file, int64_t offset, int64_t length, std::string& data);

private:
    std::mutex m_pickMutex;
    int m_next = 0;
};

// The quick-upload fingerprint of content read through read(offset, length,
// sink): SHA-1 of the whole below 100 MiB, of ten sampled 10 MiB pieces from
// there on, 40 upper-case hex digits. Empty when a read fails.
std::string SampledFingerprint(int64_t size,
                               const std::function<bool(int64_t, int64_t, const std::function<void(const char*, size_t)>&)>& read);

} // namespace ZelkStandIn
