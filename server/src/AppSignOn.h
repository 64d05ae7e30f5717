#pragma once

#include <ZelkSlice/ZelkTypes.h>

#include <chrono>
#include <functional>
#include <map>
#include <mutex>
#include <string>

namespace ZelkStandIn {

// Single sign-on of the demo apps: getSsoToken ("*") hands a signed-in user
// one token for the apps' host; the apps' sign-on address takes it once,
// within its lifetime, and opens an app session for that user, which the
// apps' pages ask about. Tokens and sessions live in memory only; each user
// keeps a few of either, his own oldest making way for his new ones.
class AppSignOn
{
public:
    using Clock = std::chrono::steady_clock;
    static constexpr int kTokenSeconds = 300;

    // baseUrl: where the apps are served ("http://127.0.0.1:port"); the
    // token's domain is its host.
    explicit AppSignOn(const std::string& baseUrl);

    // The tokens for a user (one: the apps' host).
    Zelk::SsoTokenSeq Issue(int userId);
    // The user of a token, which is then used up; 0 for an unknown, used or
    // expired one.
    int Redeem(const std::string& token);
    // A new app session of the user; its key goes into the session cookie.
    std::string OpenSession(int userId);
    // The user of an app session; 0 when there is none.
    int SessionUser(const std::string& session) const;

    // The sign-on address of the apps.
    std::string SignOnUrl() const { return m_baseUrl + "/sso/login"; }
    const std::string& BaseUrl() const { return m_baseUrl; }
    const std::string& Domain() const { return m_domain; }

    // Tests move the clock on.
    void SetClock(std::function<Clock::time_point()> now) { m_now = std::move(now); }

private:
    struct Token {
        int userId;
        Clock::time_point expires;
        unsigned long long serial; // order of issue
    };
    struct Session {
        int userId;
        unsigned long long serial; // order of opening
    };

    std::string m_baseUrl;
    std::string m_domain;
    std::function<Clock::time_point()> m_now;
    mutable std::mutex m_mutex;
    std::map<std::string, Token> m_tokens;
    std::map<std::string, Session> m_sessions;
    unsigned long long m_serial = 0;
};

} // namespace ZelkStandIn
