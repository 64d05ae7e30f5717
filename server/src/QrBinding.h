#pragma once

#include <chrono>
#include <map>
#include <mutex>
#include <string>
#include <vector>

namespace ZelkStandIn {

class Database;

// Binding another device to an account by QR code. The desktop asks for a
// code of its own user; the code carries a one-time token (never the user id
// alone, which anyone could print), valid for a short time. The phone that
// scans it hands the token back and the server, not the desktop, decides:
// an unknown, used or expired token binds nothing. Tokens live in memory
// only (a restart voids them); the bindings are kept in the database.
class QrBinding
{
public:
    typedef std::chrono::steady_clock::time_point TimePoint;

    // Scan results other than a user id.
    static constexpr int kUnknownToken = -1; // never issued, already used or malformed
    static constexpr int kExpiredToken = -2;

    QrBinding(Database& db, std::chrono::seconds lifetime) : m_db(db), m_lifetime(lifetime) {}

    // A new token for the user, asked through this device; the text the
    // code carries.
    std::string Issue(int userId, int deviceRegId, TimePoint now);
    // The phone's scan of a code's text: the bound user's id, or one of the
    // results above. A token counts once, whatever its outcome.
    int Scan(const std::string& payload, const std::string& deviceName, TimePoint now);
    // The devices bound to the user, oldest first.
    std::vector<std::string> BoundDevices(int userId) const;

    // What a code's text begins with.
    static const char* Prefix() { return "zelkbind:"; }

private:
    struct Token {
        int userId;
        int deviceRegId;
        TimePoint expires;
        unsigned long long serial; // the order of issue
    };
    // Each user's newest codes count, his older ones go: asking again and
    // again (a script, a window opened all day) holds no more than these.
    static constexpr int kTokensPerUser = 8;

    Database& m_db;
    const std::chrono::seconds m_lifetime;
    mutable std::mutex m_mutex;
    std::map<std::string, Token> m_tokens; // by the token's SHA-256, hex
    unsigned long long m_nextSerial = 0;
};

} // namespace ZelkStandIn
