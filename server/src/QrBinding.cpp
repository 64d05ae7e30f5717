/*
 * Trades a scanned one-time code for a stored device binding. Issue keeps only the SHA-256 of a
 * token in the map, under the mutex; Scan strips the prefix, hashes the rest the same way, takes
 * the entry out and writes the binding in a transaction once the mutex is released. The current
 * time comes from the caller in both, so expiry is judged by the clock he passes in.
 */
#include "QrBinding.h"

#include "Database.h"
#include "ServiceCommon.h"
#include "UserTokens.h"

#include <openssl/sha.h>

namespace ZelkStandIn {

namespace {

std::string Digest(const std::string& token)
{
    unsigned char md[SHA256_DIGEST_LENGTH];
    SHA256(reinterpret_cast<const unsigned char*>(token.data()), token.size(), md);
    return Hex(std::string(reinterpret_cast<const char*>(md), sizeof md));
}

} // namespace

std::string QrBinding::Issue(int userId, int deviceRegId, TimePoint now)
{
    const std::string token = Hex(RandomBytes(16));
    std::lock_guard<std::mutex> lock(m_mutex);
    // Expired tokens go whenever a new one comes, and so does the user's
    // oldest when he holds as many as he may, so the map stays small.
    MakeRoomForUserToken(m_tokens, userId, now, kTokensPerUser);
    m_tokens[Digest(token)] = Token{userId, deviceRegId, now + m_lifetime, m_nextSerial++};
    return Prefix() + token;
}

int QrBinding::Scan(const std::string& payload, const std::string& deviceName, TimePoint now)
{
    const std::string prefix = Prefix();
    if (payload.compare(0, prefix.size(), prefix) != 0)
        return kUnknownToken;
    Token token{};
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        auto it = m_tokens.find(Digest(payload.substr(prefix.size())));
        if (it == m_tokens.end())
            return kUnknownToken;
        // Copied and erased under one lock, so of two scans of the same code just one finds it.
        token = it->second;
        m_tokens.erase(it);
    }
    // The end itself counts as expired: issued at second 100 for 60 seconds, a token is refused
    // from second 160 on.
    if (token.expires <= now)
        return kExpiredToken;
    Database::Transaction tx(m_db);
    m_db.Exec("INSERT INTO device_bindings (id, user_id, device_name, desktop_device) VALUES (?1, ?2, ?3, ?4)",
              static_cast<int>(m_db.NextId("device_binding")), token.userId, deviceName, token.deviceRegId);
    tx.Commit();
    return token.userId;
}

std::vector<std::string> QrBinding::BoundDevices(int userId) const
{
    std::vector<std::string> out;
    Database::Transaction tx(m_db);
    Database::Statement st = m_db.Query("SELECT device_name FROM device_bindings WHERE user_id = ?1 ORDER BY id", userId);
    while (st.Step())
        out.push_back(st.Text(0));
    return out;
}

} // namespace ZelkStandIn
