#include "AppSignOn.h"

#include "ServiceCommon.h"

namespace ZelkStandIn {

namespace {

// Tokens a user never redeems are dropped once this many are kept.
const size_t kTokensMax = 10000;
const size_t kSessionsMax = 10000;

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
        for (auto it = m_tokens.begin(); it != m_tokens.end();)
            it = it->second.expires <= now ? m_tokens.erase(it) : std::next(it);
        if (m_tokens.size() >= kTokensMax)
            m_tokens.erase(m_tokens.begin());
        m_tokens[token.value] = Token{userId, now + std::chrono::seconds(kTokenSeconds)};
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
    m_tokens.erase(it);
    return found.expires > m_now() ? found.userId : 0;
}

std::string AppSignOn::OpenSession(int userId)
{
    const std::string key = Hex(RandomBytes(16));
    std::lock_guard<std::mutex> lock(m_mutex);
    if (m_sessions.size() >= kSessionsMax)
        m_sessions.erase(m_sessions.begin());
    m_sessions[key] = userId;
    return key;
}

int AppSignOn::SessionUser(const std::string& session) const
{
    std::lock_guard<std::mutex> lock(m_mutex);
    auto it = m_sessions.find(session);
    return it == m_sessions.end() ? 0 : it->second;
}

} // namespace ZelkStandIn
