// A re-entrant lock for data that a worker and the user-interface thread share,
// and its scope guard. The owning thread may lock again; each Lock needs its
// Unlock on the same thread.
#pragma once

#include <win/Sync.h>

namespace Zelk {

class CCritSec {
public:
    CCritSec() = default;
    virtual ~CCritSec() = default;
    CCritSec(const CCritSec&) = delete;
    CCritSec& operator=(const CCritSec&) = delete;

    void Lock() { m_section.Lock(); }
    void Unlock() { m_section.Unlock(); }

private:
    win::CriticalSection m_section;
};

class CCritSecLock {
public:
    explicit CCritSecLock(CCritSec* section) : m_section(section) { m_section->Lock(); }
    explicit CCritSecLock(CCritSec& section) : CCritSecLock(&section) {}
    ~CCritSecLock() { m_section->Unlock(); }
    CCritSecLock(const CCritSecLock&) = delete;
    CCritSecLock& operator=(const CCritSecLock&) = delete;

private:
    CCritSec* m_section;
};

} // namespace Zelk
