/*
 * Issues one-time sign-on tokens and keeps the app sessions opened with them. Issue stores a token
 * for a user, Redeem trades it for his id, OpenSession makes a session key for that id and
 * SessionUser looks the key up. Tokens, sessions and the serial that orders them share one mutex.
 * User id 0 stands for nobody.
 */
#include "AppSignOn.h"

#include "ServiceCommon.h"
#include "UserTokens.h"

namespace ZelkStandIn {

namespace {

// What one user keeps at most: past it, a new token or app session ends his
// own oldest, never somebody else's. A user's app pages share one cookie, so
// a few sessions cover his devices.
const size_t kTokensPerUser = 16;
const size_t kSessionsPerUser = 16;

// Takes what lies between "://" and the next ':' or '/': with the separator at 4 and a colon at
// 16, it is the 9 characters from 7.
std::string HostOf(const std::string& url)
{
    const size_t start = url.find("://");
    const size_t from = start == std::string::npos ? 0 : start + 3;
    const size_t end = url.find_first_of(":/", from);
    return url.substr(from, end == std::string::npos ? std::string::npos : end - from);
}

} // namespace

AppSignOn::AppSignOn(const std::string& baseUrl)
    : m_baseUrl(baseUrl), m_domain(HostOf(baseUrl)), m_now([] { return Clock::now(); })
{
}

Zelk::SsoTokenSeq AppSignOn::Issue(int userId)
{
    Zelk::SsoToken token;
    token.domain = m_domain;
    token.value = Hex(RandomBytes(16));
    token.url = SignOnUrl();
    token.tokenFlag = 0;
    token.tokenType = 0;
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        const Clock::time_point now = m_now();
        // Room is made under the same lock as the insert, so the user's total cannot change in
        // between.
        MakeRoomForUserToken(m_tokens, userId, now, kTokensPerUser);
        m_tokens[token.value] = Token{userId, now + std::chrono::seconds(kTokenSeconds), ++m_serial};
    }
    return Zelk::SsoTokenSeq{token};
}

int AppSignOn::Redeem(const std::string& token)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    auto it = m_tokens.find(token);
    if (it == m_tokens.end())
        return 0;
    const Token found = it->second;
    // Erased before the expiry test, so a late token is spent as well.
    m_tokens.erase(it);
    return found.expires > m_now() ? found.userId : 0;
}

std::string AppSignOn::OpenSession(int userId)
{
    const std::string key = Hex(RandomBytes(16));
    std::lock_guard<std::mutex> lock(m_mutex);
    size_t own = 0;
    auto oldest = m_sessions.end();
    for (auto it = m_sessions.begin(); it != m_sessions.end(); ++it) {
        if (it->second.userId != userId)
            continue;
        ++own;
        if (oldest == m_sessions.end() || it->second.serial < oldest->second.serial)
            oldest = it;
    }
    // With 16 sessions the one with the lowest serial goes before the new one is added, leaving 16
    // again.
    if (own >= kSessionsPerUser)
        m_sessions.erase(oldest);
    m_sessions[key] = Session{userId, ++m_serial};
    return key;
}

int AppSignOn::SessionUser(const std::string& session) const
{
    std::lock_guard<std::mutex> lock(m_mutex);
    auto it = m_sessions.find(session);
    return it == m_sessions.end() ? 0 : it->second.userId;
}

} // namespace ZelkStandIn
