/*
 * Buckets refill without a timer: Take adds what the time since the last refill has earned, then
 * decides, under one mutex.
 */
#include "SendRate.h"

#include <algorithm>

namespace ZelkStandIn {

bool SendRate::Take(int userId, TimePoint now, int cost)
{
    if (m_rate <= 0)
        return true;
    std::lock_guard<std::mutex> lock(m_mutex);
    auto it = m_buckets.find(userId);
    if (it == m_buckets.end()) {
        it = m_buckets.emplace(userId, Bucket()).first;
        it->second.tokens = m_burst;
        it->second.last = now;
    }
    Bucket& b = it->second;
    // An earlier time must not drain the bucket or turn its clock back.
    if (now > b.last) {
        const double seconds = std::chrono::duration<double>(now - b.last).count();
        b.tokens = std::min(m_burst, b.tokens + seconds * m_rate);
        b.last = now;
    }
    const double needed = std::max(1.0, std::min(static_cast<double>(cost), m_burst));
    if (b.tokens < needed)
        return false;
    // With a burst of 10, a cost of 25 needs 10 tokens and leaves -15; at 1 per second the next
    // message waits 16 seconds.
    b.tokens -= cost;
    return true;
}

} // namespace ZelkStandIn
