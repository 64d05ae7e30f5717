#pragma once

// The stand-in's file store: the file-store tokens that getSsoToken hands
// out, the storage servers (a real HTTP server each, which checks the signed
// addresses itself) and the tracker's book of stored files. The tracker
// (Tracker.h) and the resource transfer (ResourceTransferI.h) work through it.
// Tokens and the tracker's book are kept in the server's database, so stored
// files stay reachable, and tokens valid, across restarts.

#include "Database.h"

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace ZelkStandIn {

// File-store tokens by user; each lives for a fixed time. Only their SHA-256
// is stored. A user keeps at most kTokensPerUser; a new one past them ends
// his oldest.
class FileTokens
{
public:
    static constexpr int kTokensPerUser = 16;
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

// One stored (or being stored) file. Until its commit it lies in the
// storage server's upload area, writable through signed addresses up to its
// declared size; the commit moves it to the read-only area and from then on
// it never changes. Its digests are measured after the commit, off the
// request threads: until then sha256 and fingerprint are empty.
struct StoredFile {
    std::string fileId; // also its remote identifier once stored
    int storage = 0;    // index into the storage list
    int owner = 0;
    int64_t declaredSize = 0;
    bool stored = false;
    int64_t size = 0;
    std::string sha256;      // lower-case hex of the whole content
    std::string fingerprint; // the client's quick-upload fingerprint, upper-case hex
    std::string claimed;     // the fingerprint the owner told before the digests were measured
    long long reservedAt = 0; // unfinished files: when it was reserved (Unix seconds)
    bool byServer = false;    // unfinished files: filled by the server itself, not through the tracker

    bool Hashed() const { return stored && !sha256.empty(); }
};

// The tracker's records: what each file id is, where it lies, and the files
// the quick upload may answer with. Each call is one short transaction;
// nothing slow runs inside it.
//
// An unfinished file reserves its declared size. A reservation made through
// the tracker holds it for a lifetime from its making (long enough to resume
// an upload after a restart); then it no longer counts, its owner can no
// longer write or commit it, and the store's sweep removes it. One the
// server fills itself holds it until the server drops it, or until the next
// start.
class TrackerBook
{
public:
    // wallSeconds: the server's clock (Unix seconds); lifetimeSeconds: how
    // long a tracker reservation lasts.
    explicit TrackerBook(Database& db, std::function<long long()> wallSeconds = nullptr,
                         long long lifetimeSeconds = 24 * 3600);
    // A file the server fills itself.
    std::string NewFile(int owner, int storage, int64_t declaredSize);
    // A new file of the owner, unless the sizes of all his files (declared
    // ones for unfinished files) and this one pass quota bytes (0: no
    // quota); empty then. One transaction: parallel reservations cannot all
    // slip under the quota.
    std::string Reserve(int owner, int storage, int64_t declaredSize, int64_t quota, bool byServer = false);
    // What a file counts against its owner's quota: whole blocks of the
    // storage server's disk, at least one. An empty or tiny file costs a
    // record, an inode and a block all the same, so a quota in bytes also
    // bounds how many files a user keeps.
    static constexpr int64_t kQuotaBlock = 4096;
    static int64_t QuotaCharge(int64_t size);
    int64_t UsedBy(int owner);
    // An unfinished tracker reservation past its lifetime.
    bool Expired(const StoredFile& file);
    // Removes an unfinished file's record (a stored one stays).
    void Drop(const std::string& fileId);
    // Expired reservations, at most max of them, oldest first.
    std::vector<StoredFile> ExpiredReservations(size_t max);
    // At a start: what the server was filling when it stopped will never be
    // finished; it expires at once.
    void ExpireServerReservations();
    // The book's clock (Unix seconds).
    long long Now() const;
    bool Find(const std::string& fileId, StoredFile& out);
    void MarkStored(const std::string& fileId, int64_t size);
    // The digests measured on the committed file. The owner's fingerprint
    // told before is remembered for quick upload when it is the measured one.
    void MarkHashed(const std::string& fileId, const std::string& sha256, const std::string& fingerprint);
    // The owner's fingerprint for a file whose digests are not measured yet.
    // False when they are (the caller compares then).
    bool Claim(const std::string& fileId, const std::string& fingerprint);
    // Committed files whose digests are still to be measured.
    std::vector<std::string> Unhashed();
    // Quick upload: a stored file with this fingerprint and size.
    void RememberFingerprint(const std::string& fingerprint, int64_t size, const std::string& fileId);
    std::string FindByFingerprint(const std::string& fingerprint, int64_t size);

private:
    Database& m_db;
    std::function<long long()> m_wallSeconds;
    long long m_lifetime;
};

// Addresses of the storage servers, signed for one method and a short time.
class StorageSigner
{
public:
    StorageSigner(std::vector<std::string> baseUrls, std::string secret, int lifetimeSeconds);
    size_t Count() const { return m_bases.size(); }
    const std::string& Base(int storage) const { return m_bases.at(static_cast<size_t>(storage)); }
    // The path part ("/s/<expiry>/<signature>/<name>") of a signed address.
    // A committed file's name is its id; a file being uploaded is named
    // "up/<its declared size in hex>/<id>" (UploadName), so the storage
    // server knows how far it may be written.
    std::string SignedPath(const std::string& method, const std::string& name) const;
    std::string SignedUrl(int storage, const std::string& method, const std::string& name) const
    {
        return Base(storage) + SignedPath(method, name);
    }
    // For tests: an address signed to expire at the given Unix time.
    std::string SignedPathUntil(const std::string& method, const std::string& name, long long expires) const;
    static std::string UploadName(const std::string& fileId, int64_t declaredSize);

private:
    std::vector<std::string> m_bases;
    std::string m_secret;
    int m_lifetime;
};

class FileStore
{
public:
    // wallSeconds, reservationSeconds: the tracker book's clock and the
    // lifetime of its reservations.
    FileStore(Database& db, std::vector<std::string> storageUrls, std::string secret, int urlSeconds,
              std::function<long long()> wallSeconds = nullptr, long long reservationSeconds = 24 * 3600);
    ~FileStore();
    FileStore(const FileStore&) = delete;
    FileStore& operator=(const FileStore&) = delete;

    FileTokens tokens;
    TrackerBook book;
    StorageSigner signer;

    bool Enabled() const { return signer.Count() > 0; }
    // The storage server new files go to (turn about).
    int PickStorage();

    // The signed address the owner writes an unfinished file through.
    std::string UploadUrl(const StoredFile& file) const;
    // How many bytes of the file the storage server holds (-1: none / error),
    // in the upload area until the commit, in the read-only one after it.
    int64_t StoredLength(const StoredFile& file);
    // Moves a file that holds its declared size to the read-only area and
    // records it as stored; its digests are measured later, off the caller's
    // thread (Hashed()). False when it does not hold its declared size.
    bool Commit(const std::string& fileId, StoredFile& out);
    // Starts the threads that measure committed files, first those a
    // previous run left unmeasured. Files are measured a slice at a time,
    // the owners who wait taking turns, so nobody's small file waits for
    // another user's big ones.
    void StartHashing(int threads = 2);
    // Starts removing expired reservations (their records and what their
    // owners wrote), every interval and whenever WakeSweeper is called;
    // what the server was filling in an earlier run expires first.
    void StartSweeping(std::chrono::seconds interval);
    void WakeSweeper();
    // Gives up an unfinished file: what the storage server holds of it, then
    // its record. False when the storage server could not be asked (the
    // record stays).
    bool DropUnfinished(const StoredFile& file);
    // Waits until the file's digests are measured (or the wait ends); tests.
    bool WaitHashed(const std::string& fileId, std::chrono::milliseconds wait);
    // Writes data at offset into the file.
    bool WriteAt(const StoredFile& file, int64_t offset, const std::string& data);
    // Sends a local file as the whole content, streamed.
    bool PutLocalFile(const StoredFile& file, const std::string& localPath);
    // Reads length bytes (or to the end) from offset.
    bool ReadAt(const StoredFile& file, int64_t offset, int64_t length, std::string& data);

private:
    struct Measuring;
    enum class Step { More, Done, Failed };

    void QueueHash(const std::string& fileId, int owner);
    void HashLoop();
    Step HashSlice(Measuring& m);
    // Streams length bytes from offset of a stored file to sink; false
    // unless exactly those arrived.
    bool ReadRange(const StoredFile& file, int64_t offset, int64_t length,
                   const std::function<void(const char*, size_t)>& sink);
    void SweepLoop(std::chrono::seconds interval);

    std::mutex m_pickMutex;
    int m_next = 0;

    std::mutex m_hashMutex;
    std::condition_variable m_hashWork;
    std::condition_variable m_hashDone;
    // Files waiting to be measured (or measured further), by owner, and
    // the owners in the order of their turns: an owner is in m_turns
    // exactly when he has a file in m_waiting.
    std::map<int, std::deque<std::shared_ptr<Measuring>>> m_waiting;
    std::deque<int> m_turns;
    std::atomic<bool> m_stopping{false};
    std::vector<std::thread> m_hashers;

    std::mutex m_sweepMutex;
    std::condition_variable m_sweepWork;
    bool m_sweepWanted = false;
    std::thread m_sweeper;
};

// The quick-upload fingerprint of content read through read(offset, length,
// sink): SHA-1 of the whole below 100 MiB, of ten sampled 10 MiB pieces from
// there on, 40 upper-case hex digits. Empty when a read fails.
// FingerprintPieces: where the sampled pieces start (none below 100 MiB).
std::vector<int64_t> FingerprintPieces(int64_t size);
std::string SampledFingerprint(int64_t size,
                               const std::function<bool(int64_t, int64_t, const std::function<void(const char*, size_t)>&)>& read);

} // namespace ZelkStandIn
