/*
 * Counts wrong passwords by account. Fail sets the lock, Locked drops the entry once its time is
 * past, and Succeed erases count and lock together.
 */
#include "LoginLockout.h"

namespace ZelkStandIn {

bool LoginLockout::Locked(const std::string& account, TimePoint now)
{
    auto it = m_accounts.find(account);
    if (it == m_accounts.end() || !it->second.locked)
        return false;
    if (now < it->second.lockedUntil)
        return true;
    // The lock has run out: the account starts afresh.
    m_accounts.erase(it);
    return false;
}

bool LoginLockout::Fail(const std::string& account, TimePoint now)
{
    if (m_maxFailures <= 0)
        return false;
    Entry& entry = m_accounts[account];
    // With a limit of 3, the first two failures only count and the third locks.
    if (++entry.failures < m_maxFailures)
        return false;
    entry.locked = true;
    entry.lockedUntil = now + m_lockTime;
    return true;
}

void LoginLockout::Succeed(const std::string& account)
{
    m_accounts.erase(account);
}

} // namespace ZelkStandIn
