#pragma once

#include <chrono>
#include <map>
#include <string>

namespace ZelkStandIn {

// Locks an account for a while after too many wrong passwords in a row, as
// the client expects (result 326). The caller passes the time, so the rule
// is tested without waiting.
class LoginLockout
{
public:
    typedef std::chrono::steady_clock::time_point TimePoint;

    LoginLockout(int maxFailures, std::chrono::seconds lockTime) : m_maxFailures(maxFailures), m_lockTime(lockTime) {}

    // True while the account is locked.
    bool Locked(const std::string& account, TimePoint now);
    // Counts a wrong password; true when this one locks the account.
    bool Fail(const std::string& account, TimePoint now);
    // A right password starts the count again.
    void Succeed(const std::string& account);

private:
    struct Entry
    {
        int failures = 0;
        TimePoint lockedUntil;
        bool locked = false;
    };

    int m_maxFailures;
    std::chrono::seconds m_lockTime;
    std::map<std::string, Entry> m_accounts; // known accounts only
};

} // namespace ZelkStandIn
