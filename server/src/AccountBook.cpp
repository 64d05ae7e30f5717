/*
 * Stores the login state in SQLite tables and reads it back: devices, ticket digests, password
 * hashes, profile fields and device keys. Each method opens its own transaction on the shared
 * database; writers end it with Commit, while readers just let it go out of scope. The Load
 * methods return whole tables as containers, and ApplyProfiles instead lays the stored rows over a
 * directory that is already filled. Passwords pass through SlowHash both when set and when
 * checked, so the two sides must treat the digest alike.
 */
#include "AccountBook.h"

#include "Database.h"
#include "DemoCorp.h"
#include "ServiceCommon.h"

#include <openssl/evp.h>
#include <openssl/rand.h>

#include <algorithm>
#include <cctype>

namespace ZelkStandIn {

namespace {

typedef Database::Transaction Transaction;

// The count is stored beside each hash, so changing it affects passwords set afterwards while
// existing rows are still checked with their own count.
const int kPasswordIterations = 100000;
const size_t kSaltBytes = 16;
// This is the full SHA-256 output length, so PBKDF2 computes a single block. Hashes stored at
// another length would no longer compare equal.
const size_t kHashBytes = 32;

std::vector<unsigned char> Bytes(const std::string& text)
{
    return std::vector<unsigned char>(text.begin(), text.end());
}

std::string Upper(std::string text)
{
    // The lambda takes unsigned char because std::toupper is undefined for negative values, which
    // a plain char may hold.
    std::transform(text.begin(), text.end(), text.begin(),
                   [](unsigned char c) { return static_cast<char>(std::toupper(c)); });
    return text;
}

std::vector<unsigned char> SlowHash(const std::string& digest, const std::vector<unsigned char>& salt, int iterations)
{
    // The digest's case is the client's choice; the hash is of one spelling.
    const std::string upper = Upper(digest);
    std::vector<unsigned char> out(kHashBytes);
    // The result depends on the digest, salt and iteration count together; "ab12" and "AB12" give
    // the same hash because both are hashed as "AB12".
    if (PKCS5_PBKDF2_HMAC(upper.data(), static_cast<int>(upper.size()), salt.data(), static_cast<int>(salt.size()),
                          iterations, EVP_sha256(), static_cast<int>(out.size()), out.data()) != 1)
        throw std::runtime_error("password hashing failed");
    return out;
}

} // namespace

std::map<int, Device> AccountBook::LoadDevices()
{
    Transaction tx(m_db);
    std::map<int, Device> out;
    Database::Statement st = m_db.Query("SELECT id, computer_id, certificate, invalid, user_id FROM devices");
    while (st.Step()) {
        // The row's id is both the map key and the device's own id, so the two agree.
        Device& d = out[st.Int(0)];
        d.id = st.Int(0);
        d.computerId = st.Text(1);
        d.certificatePem = st.Text(2);
        d.invalid = st.Int(3) != 0;
        d.userId = st.Int(4);
    }
    return out;
}

void AccountBook::SaveDevice(const Device& d)
{
    Transaction tx(m_db);
    m_db.Exec("INSERT OR REPLACE INTO devices (id, computer_id, certificate, invalid, user_id) VALUES (?1, ?2, ?3, ?4, "
              "?5)",
              d.id, d.computerId, d.certificatePem, d.invalid ? 1 : 0, d.userId);
    tx.Commit();
}

int AccountBook::NewDeviceId()
{
    Transaction tx(m_db);
    // The number is drawn and committed by itself; the device row is written separately by
    // SaveDevice.
    const int id = static_cast<int>(m_db.NextId("device"));
    tx.Commit();
    return id;
}

std::string AccountBook::TicketDigest(const std::string& ticket)
{
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int len = 0;
    EVP_Digest(ticket.data(), ticket.size(), digest, &len, EVP_sha256(), nullptr);
    // The digest is 32 raw bytes, not hex, and may contain zero bytes, so the string is built with
    // an explicit length.
    return std::string(reinterpret_cast<const char*>(digest), len);
}

std::map<int, std::string> AccountBook::LoadTicketDigests()
{
    Transaction tx(m_db);
    std::map<int, std::string> out;
    Database::Statement st = m_db.Query("SELECT user_id, ticket_hash FROM sign_ins");
    while (st.Step()) {
        const std::vector<unsigned char> digest = st.Blob(1);
        out[st.Int(0)] = std::string(digest.begin(), digest.end());
    }
    return out;
}

void AccountBook::SaveSignIn(int userId, const std::string& ticketDigest)
{
    Transaction tx(m_db);
    // The digest goes in as a blob, matching the Blob read in LoadTicketDigests.
    m_db.Exec("INSERT OR REPLACE INTO sign_ins (user_id, ticket_hash) VALUES (?1, ?2)", userId, Bytes(ticketDigest));
    tx.Commit();
}

void AccountBook::DropSignIn(int userId)
{
    Transaction tx(m_db);
    m_db.Exec("DELETE FROM sign_ins WHERE user_id = ?1", userId);
    tx.Commit();
}

bool AccountBook::PasswordMatches(int userId, const std::string& digest, const std::string& demoDigest)
{
    std::vector<unsigned char> salt, hash;
    int iterations = 0;
    {
        // The inner block ends the statement first and then the transaction, before the hashing
        // below starts.
        Transaction tx(m_db);
        Database::Statement st =
            m_db.Query("SELECT salt, hash, iterations FROM passwords WHERE user_id = ?1", userId);
        // No row means no password was stored for this user, so the demo digest decides, ignoring
        // case as SlowHash does.
        if (!st.Step())
            return EqualsNoCase(digest, demoDigest);
        salt = st.Blob(0);
        hash = st.Blob(1);
        iterations = st.Int(2);
    }
    // The slow part runs without holding the database.
    return SlowHash(digest, salt, iterations) == hash;
}

void AccountBook::SetPassword(int userId, const std::string& digest)
{
    std::vector<unsigned char> salt(kSaltBytes);
    RAND_bytes(salt.data(), static_cast<int>(salt.size()));
    // Hashing comes before the transaction is opened, so the slow rounds do not hold it.
    const std::vector<unsigned char> hash = SlowHash(digest, salt, kPasswordIterations);
    Transaction tx(m_db);
    m_db.Exec("INSERT OR REPLACE INTO passwords (user_id, salt, hash, iterations) VALUES (?1, ?2, ?3, ?4)", userId,
              salt, hash, kPasswordIterations);
    tx.Commit();
}

void AccountBook::SaveProfile(const Zelk::UserSummary& u, const Zelk::UserDetailInfo& d)
{
    Transaction tx(m_db);
    m_db.Exec("INSERT OR REPLACE INTO user_profiles (user_id, signature, icon_url, email, phone, telephone, short_no, "
              "sex, s_last_update) VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8, ?9)",
              u.pid, u.signature, u.icon_url, d.email, d.phone, d.telephone, d.short_no, d.sex, u.s_last_update);
    tx.Commit();
}

void AccountBook::ApplyProfiles(DemoCorp& corp)
{
    Transaction tx(m_db);
    Database::Statement st = m_db.Query("SELECT user_id, signature, icon_url, email, phone, telephone, short_no, sex, "
                                        "s_last_update FROM user_profiles");
    while (st.Step()) {
        // users and userDetails are parallel: index i must mean the same person in both. A stored
        // profile whose user is not in the directory changes nothing.
        for (size_t i = 0; i < corp.users.size(); ++i) {
            if (corp.users[i].pid != st.Int(0))
                continue;
            corp.users[i].signature = st.Text(1);
            corp.users[i].icon_url = st.Text(2);
            // Column numbers follow the SELECT list, where s_last_update is ninth and so index 8.
            corp.users[i].s_last_update = st.Int64(8);
            Zelk::UserDetailInfo& d = corp.userDetails[i];
            d.email = st.Text(3);
            d.phone = st.Text(4);
            d.telephone = st.Text(5);
            d.short_no = st.Text(6);
            d.sex = st.Int(7);
        }
    }
}

std::vector<std::pair<long long, std::string>> AccountBook::LoadKeys()
{
    Transaction tx(m_db);
    std::vector<std::pair<long long, std::string>> out;
    Database::Statement st = m_db.Query("SELECT id, pem FROM device_keys ORDER BY id");
    while (st.Step())
        out.emplace_back(st.Int64(0), st.Text(1));
    return out;
}

long long AccountBook::AddKey(const std::string& pem)
{
    Transaction tx(m_db);
    m_db.Exec("INSERT INTO device_keys (pem) VALUES (?1)", pem);
    // last_insert_rowid reports the connection's latest insert, so it must be read before another
    // insert runs on it.
    const long long id = m_db.Scalar(0, "SELECT last_insert_rowid()");
    tx.Commit();
    return id;
}

void AccountBook::RemoveKey(long long id)
{
    Transaction tx(m_db);
    m_db.Exec("DELETE FROM device_keys WHERE id = ?1", id);
    tx.Commit();
}

} // namespace ZelkStandIn
