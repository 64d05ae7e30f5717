/*
 * Keeps uploaded files on HTTP storage servers and their records in a database. A file starts as a
 * reserved row, is written under an upload name, and becomes stored when Commit has measured it,
 * had it moved and measured it again. Hashing threads then read it back in slices and record a
 * SHA-256 and a SHA-1 fingerprint, by which the same content can be found later. A sweeper thread
 * removes reservations that ran out. Storage requests carry a path signed with a secret shared
 * with the storage servers, and the destructor joins both kinds of thread.
 */
#include "FileStore.h"

#include "ServiceCommon.h"

#include <httplib.h>
#include <openssl/evp.h>
#include <openssl/hmac.h>

#include <algorithm>
#include <cstdio>
#include <ctime>
#include <fstream>
#include <iostream>
#include <memory>

namespace ZelkStandIn {

namespace {

// From kWholeBelow up a file is fingerprinted by pieces of kPiece bytes. The two limits depend on
// each other: at 100 MiB the piece starting at 89 percent ends at 99 MiB, but below about 91 MiB
// it would run past the end and its read would fail.
const int64_t kWholeBelow = 100LL * 1024 * 1024;
const int64_t kPiece = 10LL * 1024 * 1024;

// Writes two digits per byte, high half first: 0x4F gives "4F", or "4f" when upper is false.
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

// Returns null when the context can't be made or initialised; Finish turns a null into an empty
// string.
Digest NewDigest(const EVP_MD* md)
{
    Digest ctx(EVP_MD_CTX_new());
    if (ctx && EVP_DigestInit_ex(ctx.get(), md, nullptr) != 1)
        ctx.reset();
    return ctx;
}

// An empty result means failure, which callers can tell from a real digest because that has at
// least one byte. The context takes no more data afterwards.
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
    // A new client for each call, so the hashing threads, the sweeper and request threads share no
    // connection. The timeouts are in seconds.
    auto client = std::make_unique<httplib::Client>(base);
    client->set_connection_timeout(5);
    client->set_read_timeout(60);
    client->set_write_timeout(60);
    return client;
}

} // namespace

// ---- tokens -------------------------------------------------------------------------------

namespace {

// The database holds this digest in place of the token itself, so Issue and UserOf must compute it
// the same way or no token is found again.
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

// Returns the token in plain form to the caller; only its digest is kept, so it can't be read back
// from the table later.
std::string FileTokens::Issue(int userId)
{
    const std::string token = Hex(RandomBytes(24));
    const long long now = UnixNow();
    Database::Transaction tx(m_db);
    // Expired rows go first, so the count below sees live tokens alone. The delete after it leaves
    // at most kTokensPerUser - 1 rows, making room for the insert. Its max(..., 0) matters: SQLite
    // takes a negative LIMIT as no limit and would delete the user's whole set.
    m_db.Exec("DELETE FROM file_tokens WHERE expires <= ?", now);
    // A client asks for one at each sign-in; a user who asks far more often
    // gives up his oldest, so his asking never grows the database.
    m_db.Exec("DELETE FROM file_tokens WHERE token_hash IN (SELECT token_hash FROM file_tokens WHERE user_id = ?1 "
              "ORDER BY expires LIMIT max((SELECT COUNT(*) FROM file_tokens WHERE user_id = ?1) - ?2, 0))",
              userId, kTokensPerUser - 1);
    m_db.Exec("INSERT INTO file_tokens (token_hash, user_id, expires) VALUES (?, ?, ?)", TokenDigest(token), userId,
              now + static_cast<long long>(m_lifetime.count()));
    tx.Commit();
    return token;
}

// Gives 0 for an empty, unknown or expired token. A token whose expiry equals the present second
// is already dead, matching the <= by which Issue deletes.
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

namespace {

// FileOfRow reads these by position, so a column added or moved here needs the same change there.
const char kFileColumns[] =
    "file_id, storage, owner, declared_size, stored, size, sha256, fingerprint, claimed, reserved_at, by_server";

StoredFile FileOfRow(const Database::Statement& st)
{
    StoredFile found;
    found.fileId = st.Text(0);
    found.storage = st.Int(1);
    found.owner = st.Int(2);
    found.declaredSize = st.Int64(3);
    found.stored = st.Int(4) != 0;
    found.size = st.Int64(5);
    found.sha256 = st.Text(6);
    found.fingerprint = st.Text(7);
    found.claimed = st.Text(8);
    found.reservedAt = st.Int64(9);
    found.byServer = st.Int(10) != 0;
    return found;
}

} // namespace

// An empty wallSeconds falls back to UnixNow, so Now() has a clock to call either way.
TrackerBook::TrackerBook(Database& db, std::function<long long()> wallSeconds, long long lifetimeSeconds)
    : m_db(db), m_wallSeconds(wallSeconds ? std::move(wallSeconds) : UnixNow), m_lifetime(lifetimeSeconds)
{
}

long long TrackerBook::Now() const
{
    return m_wallSeconds();
}

// A quota of 0 skips the space check, and byServer keeps the reservation from running out until
// ExpireServerReservations clears that mark.
std::string TrackerBook::NewFile(int owner, int storage, int64_t declaredSize)
{
    return Reserve(owner, storage, declaredSize, 0, true);
}

// Returns an empty id when the file doesn't fit the owner's quota; a quota of 0 or less means no
// limit. The sum of used space and the insert share one transaction, so the check and the row it
// allows belong together.
std::string TrackerBook::Reserve(int owner, int storage, int64_t declaredSize, int64_t quota, bool byServer)
{
    Database::Transaction tx(m_db);
    if (quota > 0) {
        // Subtracts rather than adds: once used is known to be within quota, quota - used can't
        // overflow. With a quota of 100 blocks and 80 used, a charge of 30 is refused because 30 >
        // 20.
        const int64_t used = UsedBy(owner);
        if (used > quota || QuotaCharge(declaredSize) > quota - used)
            return std::string();
    }
    const std::string fileId = Hex(RandomBytes(16));
    m_db.Exec("INSERT INTO stored_files (file_id, storage, owner, declared_size, reserved_at, by_server) "
              "VALUES (?, ?, ?, ?, ?, ?)",
              fileId, storage, owner, static_cast<long long>(declaredSize), Now(), byServer ? 1 : 0);
    tx.Commit();
    return fileId;
}

// Rounds up to whole blocks with a minimum of one, so an empty file costs one block and a file one
// byte over a block costs two. UsedBy repeats this rounding in SQL; the two must agree, or a file
// would be charged differently before and after it is reserved.
int64_t TrackerBook::QuotaCharge(int64_t size)
{
    const int64_t blocks = size / kQuotaBlock + (size % kQuotaBlock != 0 ? 1 : 0);
    return std::max<int64_t>(blocks, 1) * kQuotaBlock;
}

// Stored files count by their real size, open ones by their declared size. An expired reservation
// costs nothing even while its row still waits for the sweeper. SUM over no rows is NULL, hence
// the COALESCE. Reserve calls this inside its own transaction, so transactions have to nest.
int64_t TrackerBook::UsedBy(int owner)
{
    Database::Transaction tx(m_db);
    return kQuotaBlock * m_db.Scalar(0,
                                     "SELECT COALESCE(SUM(CASE WHEN stored THEN max((size + ?1 - 1) / ?1, 1) "
                                     "WHEN by_server OR reserved_at > ?2 THEN max((declared_size + ?1 - 1) / ?1, 1) "
                                     "ELSE 0 END), 0) FROM stored_files WHERE owner = ?3",
                                     kQuotaBlock, Now() - m_lifetime, owner);
}

// Uses the same boundary as the SQL in UsedBy and ExpiredReservations: reserved at 1000 with a
// lifetime of 600, a file is expired from 1600 on.
bool TrackerBook::Expired(const StoredFile& file)
{
    return !file.stored && !file.byServer && file.reservedAt <= Now() - m_lifetime;
}

// The stored = 0 condition keeps the record of a file that was committed after the caller read it.
void TrackerBook::Drop(const std::string& fileId)
{
    Database::Transaction tx(m_db);
    m_db.Exec("DELETE FROM stored_files WHERE file_id = ? AND stored = 0", fileId);
    tx.Commit();
}

// Hands out the oldest first and at most max rows, so the sweeper can work in batches.
std::vector<StoredFile> TrackerBook::ExpiredReservations(size_t max)
{
    std::vector<StoredFile> out;
    Database::Transaction tx(m_db);
    Database::Statement st = m_db.Query((std::string("SELECT ") + kFileColumns +
                                         " FROM stored_files WHERE stored = 0 AND reserved_at <= ? AND by_server = 0 "
                                         "ORDER BY reserved_at LIMIT ?")
                                            .c_str(),
                                        Now() - m_lifetime, static_cast<long long>(max));
    while (st.Step())
        out.push_back(FileOfRow(st));
    return out;
}

// Clears the mark that shields server-made reservations and sets their time to 0, so the next
// sweep takes them. It hits every open one, so it has to run before this process reserves files of
// its own through NewFile.
void TrackerBook::ExpireServerReservations()
{
    Database::Transaction tx(m_db);
    m_db.Exec("UPDATE stored_files SET by_server = 0, reserved_at = 0 WHERE stored = 0 AND by_server = 1");
    tx.Commit();
}

// Leaves out untouched when the id is unknown.
bool TrackerBook::Find(const std::string& fileId, StoredFile& out)
{
    Database::Transaction tx(m_db);
    Database::Statement st =
        m_db.Query((std::string("SELECT ") + kFileColumns + " FROM stored_files WHERE file_id = ?").c_str(), fileId);
    if (!st.Step())
        return false;
    out = FileOfRow(st);
    return true;
}

// The row now counts by its real size and, as its sha256 is still empty, Unhashed lists it until
// MarkHashed fills the sums in.
void TrackerBook::MarkStored(const std::string& fileId, int64_t size)
{
    Database::Transaction tx(m_db);
    m_db.Exec("UPDATE stored_files SET stored = 1, size = ? WHERE file_id = ?", static_cast<long long>(size), fileId);
    tx.Commit();
}

// The sums are kept for stored files only. The fingerprint becomes searchable only if the claim
// recorded earlier equals the measured one, so a wrong or absent claim publishes nothing. The
// comparison is exact, and HashSlice passes the fingerprint in upper-case hex, so a claim kept in
// lower case would not match.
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

// Refused once the sums are there, because MarkHashed compares the claim just when it records them
// and a later claim would go unchecked.
bool TrackerBook::Claim(const std::string& fileId, const std::string& fingerprint)
{
    Database::Transaction tx(m_db);
    if (m_db.Scalar(0, "SELECT sha256 != '' FROM stored_files WHERE file_id = ?", fileId))
        return false;
    m_db.Exec("UPDATE stored_files SET claimed = ? WHERE file_id = ?", fingerprint, fileId);
    tx.Commit();
    return true;
}

// These are files whose measuring failed or was cut short by a stop; StartHashing queues them
// again.
std::vector<std::string> TrackerBook::Unhashed()
{
    std::vector<std::string> out;
    Database::Transaction tx(m_db);
    Database::Statement st = m_db.Query("SELECT file_id FROM stored_files WHERE stored = 1 AND sha256 = ''");
    while (st.Step())
        out.push_back(st.Text(0));
    return out;
}

// Enters the fingerprint without the comparison MarkHashed makes, so the caller answers for its
// being right.
void TrackerBook::RememberFingerprint(const std::string& fingerprint, int64_t size, const std::string& fileId)
{
    Database::Transaction tx(m_db);
    m_db.Exec("INSERT OR REPLACE INTO file_fingerprints (fingerprint, size, file_id) VALUES (?, ?, ?)", fingerprint,
              static_cast<long long>(size), fileId);
    tx.Commit();
}

// Size has to match as well as fingerprint, since the fingerprint of a big file covers samples of
// it and not the whole. Empty when nothing matches.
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

// Builds /s/, expiry, signature and name. The method is part of the signed text, so an address
// made for GET does not serve for PUT.
std::string StorageSigner::SignedPathUntil(const std::string& method, const std::string& name, long long expires) const
{
    char expiry[24];
    // Expiry is in lower-case hex without a prefix, 255 giving "ff", and the same string goes into
    // both the signed text and the path.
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

// Puts the declared size in hex into the name, 4096 giving "up/1000/" and the id. As the name is
// signed, the holder of an address can't alter the size. A different declaredSize names a
// different file, so callers pass the one from the reservation.
std::string StorageSigner::UploadName(const std::string& fileId, int64_t declaredSize)
{
    char limit[24];
    std::snprintf(limit, sizeof limit, "%llx", static_cast<long long>(declaredSize));
    return std::string("up/") + limit + "/" + fileId;
}

// ---- store --------------------------------------------------------------------------------

FileStore::FileStore(Database& db, std::vector<std::string> storageUrls, std::string secret, int urlSeconds,
                     std::function<long long()> wallSeconds, long long reservationSeconds)
    : tokens(db), book(db, std::move(wallSeconds), reservationSeconds),
      signer(std::move(storageUrls), std::move(secret), urlSeconds)
{
}

// Hashers stop first, then the sweeper, before the members they use are destroyed. The flag is set
// under m_hashMutex so that a hasher can't test it, miss the notify and sleep on.
FileStore::~FileStore()
{
    {
        std::lock_guard<std::mutex> lock(m_hashMutex);
        m_stopping = true;
    }
    m_hashWork.notify_all();
    for (std::thread& t : m_hashers)
        t.join();
    {
        // m_stopping was set under the other mutex, so a change under this one is needed to keep
        // the sweeper from missing its wake-up in the same way.
        std::lock_guard<std::mutex> lock(m_sweepMutex);
        m_sweepWanted = true;
    }
    m_sweepWork.notify_all();
    if (m_sweeper.joinable())
        m_sweeper.join();
}

// Goes round the servers in turn: 0, 1, 2, 0 with three of them. Needs at least one, as the
// remainder by zero is undefined.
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

// Looks under the upload name or the final one depending on file.stored, which lets Commit measure
// both sides of the move. A failed request or an absent length gives -1, which equals no real
// size.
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
    // Committing twice is harmless: the second call returns the record as it stands, without
    // touching storage.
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
    // 201 and 204 are the answers WebDAV defines for a MOVE that succeeded.
    if (!moved || (moved->status != 201 && moved->status != 204))
        return false;
    // A write of the owner's that ended while the file moved went to the
    // upload area, not here; the moved file is what was measured, or the
    // commit fails for good.
    file.stored = true;
    if (StoredLength(file) != file.declaredSize)
        return false;
    // Marked stored only after the moved file was measured, and queued only after that, because
    // HashSlice gives up on a file whose record is not yet stored.
    book.MarkStored(fileId, file.declaredSize);
    QueueHash(fileId, file.owner);
    return book.Find(fileId, out);
}

// ---- measuring --------------------------------------------------------------------------

namespace {

// How much of a file one turn of measuring reads.
const int64_t kMeasureSlice = 16LL * 1024 * 1024;

} // namespace

// A file being measured: the digests so far and how far they got.
struct FileStore::Measuring {
    // One thread at a time owns a Measuring: HashLoop takes it out of the queue before a turn and
    // puts it back afterwards, so its fields need no lock. The record, digests and pieces are
    // filled in on the first turn.
    std::string fileId;
    int owner = 0;
    bool started = false;
    StoredFile file;
    Digest sha256;
    Digest sha1;
    int64_t read = 0;              // of the whole pass
    std::vector<int64_t> pieces;   // the sampled pieces of a big file, read after the pass
    size_t piecesRead = 0;
};

void FileStore::QueueHash(const std::string& fileId, int owner)
{
    auto m = std::make_shared<Measuring>();
    m->fileId = fileId;
    m->owner = owner;
    {
        std::lock_guard<std::mutex> lock(m_hashMutex);
        // An owner stands in m_turns once, and just while he has files in m_waiting. Hence he is
        // added only when his list was empty; a second entry would give him extra turns and later
        // lead to a list that is gone.
        auto& waiting = m_waiting[owner];
        if (waiting.empty())
            m_turns.push_back(owner);
        waiting.push_back(std::move(m));
    }
    m_hashWork.notify_one();
}

// Queues what earlier runs left unmeasured before the threads start.
void FileStore::StartHashing(int threads)
{
    for (const std::string& id : book.Unhashed()) {
        StoredFile file;
        if (book.Find(id, file))
            QueueHash(id, file.owner);
    }
    for (int i = 0; i < threads; ++i)
        m_hashers.emplace_back([this] { HashLoop(); });
}

// Shares the threads between owners by slices: if A has ten files waiting and B one, the turns go
// A, B, A, B until B's file is done.
void FileStore::HashLoop()
{
    std::unique_lock<std::mutex> lock(m_hashMutex);
    for (;;) {
        m_hashWork.wait(lock, [this] { return m_stopping || !m_turns.empty(); });
        if (m_stopping)
            return;
        // The owner whose turn it is measures his oldest file a slice
        // further, then waits behind everybody else who waits.
        const int owner = m_turns.front();
        m_turns.pop_front();
        auto waiting = m_waiting.find(owner);
        std::shared_ptr<Measuring> m = waiting->second.front();
        waiting->second.pop_front();
        if (waiting->second.empty())
            m_waiting.erase(waiting);
        else
            m_turns.push_back(owner);
        // Storage and database work runs unlocked, so others can queue files and measure
        // meanwhile, even another file of the same owner.
        lock.unlock();
        Step step = Step::Failed;
        // Why a measure failed, when the database refused to keep its sums
        // (the disk full, say): measured again at the next start, like a
        // file the storage server could not serve.
        std::string refused;
        try {
            step = HashSlice(*m);
        } catch (const DatabaseError& ex) {
            refused = ex.what();
        }
        lock.lock();
        // Looked up afresh, as the owner's list may have been erased or refilled during the slice.
        // Going to the front lets a begun file finish before his next one starts.
        if (step == Step::More) {
            auto& again = m_waiting[owner];
            if (again.empty())
                m_turns.push_back(owner);
            again.push_front(std::move(m));
            continue;
        }
        // A file the storage server could not serve now is measured at the
        // next start; quick upload does not answer with it meanwhile.
        if (step == Step::Failed && !m_stopping) {
            std::cerr << "file store: could not measure " << m->fileId;
            if (!refused.empty())
                std::cerr << ": its sums were not kept: " << refused;
            std::cerr << std::endl;
        }
        // Reached after success and failure alike; WaitHashed reads the book again to tell which
        // it was.
        m_hashDone.notify_all();
    }
}

// The book is read with m_hashMutex held, and hashers record sums before taking it to notify, so a
// finish can't slip between the check and the wait. A failed measure wakes the caller but leaves
// him waiting until the time is up.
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

// One turn of measuring. A first pass feeds the whole file to SHA-256, and to SHA-1 too if it is
// small; a big file then has one sampled piece read per turn for SHA-1. A 100 MiB file takes 7
// slices and 10 pieces, 17 turns; a 40 MiB file takes 3. An empty file reads nothing and gets the
// digests of empty input.
FileStore::Step FileStore::HashSlice(Measuring& m)
{
    if (!m.started) {
        // A file whose record is gone, not stored or already hashed needs no work, so queuing one
        // twice does no harm.
        if (!book.Find(m.fileId, m.file) || !m.file.stored || m.file.Hashed())
            return Step::Done;
        m.sha256 = NewDigest(EVP_sha256());
        m.sha1 = NewDigest(EVP_sha1());
        if (!m.sha256 || !m.sha1)
            return Step::Failed;
        m.pieces = FingerprintPieces(m.file.size);
        m.started = true;
    }
    const bool whole = m.pieces.empty();
    if (m.read < m.file.size) {
        // A read that breaks off may already have fed part of the slice to the digests, so a
        // failure gives up this Measuring instead of trying the slice again.
        const int64_t length = std::min(kMeasureSlice, m.file.size - m.read);
        if (!ReadRange(m.file, m.read, length, [&](const char* data, size_t n) {
                EVP_DigestUpdate(m.sha256.get(), data, n);
                if (whole)
                    EVP_DigestUpdate(m.sha1.get(), data, n);
            }))
            return Step::Failed;
        m.read += length;
        // A small file is done in its first turn.
        if (m.read < m.file.size || !whole)
            return Step::More;
    } else if (m.piecesRead < m.pieces.size()) {
        if (!ReadRange(m.file, m.pieces[m.piecesRead], kPiece,
                       [&](const char* data, size_t n) { EVP_DigestUpdate(m.sha1.get(), data, n); }))
            return Step::Failed;
        if (++m.piecesRead < m.pieces.size())
            return Step::More;
    }
    const std::string content = Finish(m.sha256, false);
    const std::string fingerprint = Finish(m.sha1, true);
    if (content.empty() || fingerprint.empty())
        return Step::Failed;
    book.MarkHashed(m.fileId, content, fingerprint);
    return Step::Done;
}

// True only if exactly length bytes reached the sink; on false the sink may have had some of them.
bool FileStore::ReadRange(const StoredFile& file, int64_t offset, int64_t length,
                          const std::function<void(const char*, size_t)>& sink)
{
    if (length <= 0)
        return true;
    auto client = ClientFor(signer.Base(file.storage));
    // The end of an HTTP range is inclusive: offset 16 and length 16 ask for bytes=16-31.
    httplib::Headers headers{{"Range", "bytes=" + std::to_string(offset) + "-" + std::to_string(offset + length - 1)}};
    int64_t got = 0;
    // A plain 200 sends the file from its start, so it is accepted only for offset 0; elsewhere
    // the wrong bytes would be measured.
    auto res = client->Get(
        signer.SignedPath("GET", file.fileId), headers,
        [&](const httplib::Response& r) { return r.status == 206 || (r.status == 200 && offset == 0); },
        [&](const char* data, size_t n) {
            // A whole file answered where a range was asked for is cut at
            // the range's end.
            const size_t take = static_cast<size_t>(std::min<int64_t>(static_cast<int64_t>(n), length - got));
            sink(data, take);
            got += static_cast<int64_t>(take);
            // Returning false ends the transfer, which the library reports as an error even when
            // the range is complete. That is why the count below decides and not res.
            return got < length && !m_stopping;
        });
    return got == length;
}

// ---- unfinished files ---------------------------------------------------------------------

bool FileStore::DropUnfinished(const StoredFile& file)
{
    if (file.stored)
        return true;
    // The bytes go before the row: if the server doesn't answer, the row stays and the sweeper
    // tries again, whereas a row dropped first would leave bytes nobody knows of.
    if (Enabled()) {
        auto client = ClientFor(signer.Base(file.storage));
        httplib::Request req;
        req.method = "DELETE";
        req.path = signer.SignedPath("DELETE", StorageSigner::UploadName(file.fileId, file.declaredSize));
        auto res = client->send(req);
        // 404: nothing was ever written; 403: it was committed meanwhile
        // (its record is then stored, and stays).
        if (!res || !((res->status >= 200 && res->status < 300) || res->status == 404 || res->status == 403))
            return false;
    }
    book.Drop(file.fileId);
    return true;
}

// To be called once, since assigning over a running std::thread ends the program.
void FileStore::StartSweeping(std::chrono::seconds interval)
{
    book.ExpireServerReservations();
    m_sweeper = std::thread([this, interval] { SweepLoop(interval); });
}

// The flag makes the wake-up last: if the sweeper is busy, it finds the flag at its next wait and
// sweeps again at once.
void FileStore::WakeSweeper()
{
    {
        std::lock_guard<std::mutex> lock(m_sweepMutex);
        m_sweepWanted = true;
    }
    m_sweepWork.notify_one();
}

void FileStore::SweepLoop(std::chrono::seconds interval)
{
    const size_t batch = 64;
    for (;;) {
        try {
            // Goes on while full batches are dropped completely: 150 expired rows go as 64, 64 and
            // 22. It stops if one row stayed, because the same row would come back in the next
            // batch and the loop would spin.
            for (;;) {
                const std::vector<StoredFile> expired = book.ExpiredReservations(batch);
                size_t dropped = 0;
                for (const StoredFile& file : expired) {
                    if (m_stopping)
                        return;
                    dropped += DropUnfinished(file) ? 1 : 0;
                }
                // A storage server that does not answer is asked again next time.
                if (expired.size() < batch || dropped < expired.size())
                    break;
            }
        } catch (const DatabaseError& ex) {
            // So is a database that refuses the change (its disk full).
            std::cerr << "file store: expired reservations not dropped: " << ex.what() << std::endl;
        }
        std::unique_lock<std::mutex> lock(m_sweepMutex);
        m_sweepWork.wait_for(lock, interval, [this] { return m_sweepWanted || m_stopping.load(); });
        m_sweepWanted = false;
        if (m_stopping)
            return;
    }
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
    // Opened at its end so that tellg gives the size. It is shared because the lambda below goes
    // into a std::function, which must be copyable, and a stream is not.
    auto in = std::make_shared<std::ifstream>(localPath, std::ios::binary | std::ios::ate);
    if (!*in)
        return false;
    const auto size = static_cast<size_t>(in->tellg());
    in->seekg(0);
    auto client = ClientFor(signer.Base(file.storage));
    auto res = client->Put(
        signer.SignedPath("PUT", StorageSigner::UploadName(file.fileId, file.declaredSize)), size,
        [in](size_t offset, size_t length, httplib::DataSink& sink) {
            // Sends at most 1 MiB per call; the library calls again with the next offset until
            // size bytes are out. If the file was shortened meanwhile, nothing is read and false
            // breaks the upload off.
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

// A length of 0 or less reads to the end of the file. The answer is held in memory whole, and data
// keeps its old content on failure.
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

// No pieces means the file is to be read whole. Otherwise there are ten starts in rising order:
// for 100 MiB about 0, 12, 23 and so on to 89, then 90, the last two overlapping. Changing a
// fraction or the order changes the fingerprint, and those already recorded would no longer match.
std::vector<int64_t> FingerprintPieces(int64_t size)
{
    if (size < kWholeBelow)
        return {};
    std::vector<int64_t> starts{0};
    for (double f : {0.12, 0.23, 0.34, 0.45, 0.56, 0.67, 0.78, 0.89})
        starts.push_back(static_cast<int64_t>(static_cast<double>(size) * f));
    starts.push_back(size - kPiece);
    return starts;
}

// Must give the same result as HashSlice for the same bytes, as both use FingerprintPieces and
// upper-case SHA-1. Empty when a read fails; size 0 calls no read and gives the digest of empty
// input.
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
    for (int64_t start : FingerprintPieces(size))
        if (!read(start, kPiece, sink))
            return std::string();
    return Finish(sha1, true);
}

} // namespace ZelkStandIn
