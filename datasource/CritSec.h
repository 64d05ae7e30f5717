// Re-entrant lock of the library's objects: a thread that holds it may take it
// again, so a store operation may call another operation of the same store.
#pragma once

#include <mutex>

namespace Quarn {

class CCritSec {
public:
    CCritSec() = default;
    CCritSec(const CCritSec&) = delete;
    CCritSec& operator=(const CCritSec&) = delete;
    virtual ~CCritSec() = default;

    void Lock() { m_mutex.lock(); }
    void Unlock() { m_mutex.unlock(); }

private:
    std::recursive_mutex m_mutex;
};

class CCritSecLock {
public:
    explicit CCritSecLock(CCritSec& cs) : m_cs(cs) { m_cs.Lock(); }
    CCritSecLock(const CCritSecLock&) = delete;
    CCritSecLock& operator=(const CCritSecLock&) = delete;
    ~CCritSecLock() { m_cs.Unlock(); }

private:
    CCritSec& m_cs;
};

} // namespace Quarn
