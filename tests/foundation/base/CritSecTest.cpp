/*
 * Checks that a thread holding Zelk::CCritSec can lock it again and that two threads adding under
 * it lose no update.
 */
#include "base/CritSec.h"

#include <gtest/gtest.h>

#include <thread>

namespace {

class Guarded {
public:
    // Takes the lock and calls another locking method, as workers do.
    int Outer()
    {
        Zelk::CCritSecLock lock(&m_lock);
        return Inner() + 1;
    }
    int Inner()
    {
        Zelk::CCritSecLock lock(&m_lock);
        return m_value;
    }
    void Add(int n)
    {
        Zelk::CCritSecLock lock(m_lock);
        m_value += n;
    }

private:
    Zelk::CCritSec m_lock;
    int m_value = 0;
};

TEST(CCritSec, ReentersOnItsThreadAndExcludesOthers)
{
    Guarded guarded;
    EXPECT_EQ(guarded.Outer(), 1);

    std::thread a([&] {
        for (int i = 0; i < 10000; ++i)
            guarded.Add(1);
    });
    std::thread b([&] {
        for (int i = 0; i < 10000; ++i)
            guarded.Add(2);
    });
    a.join();
    b.join();
    // 10000 × 1 + 10000 × 2 = 30000; an addition lost between the threads would leave less.
    EXPECT_EQ(guarded.Inner(), 30000);
}

} // namespace
