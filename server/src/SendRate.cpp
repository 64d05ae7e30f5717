#include "SendRate.h"

#include <algorithm>

namespace ZelkStandIn {

bool SendRate::Take(int userId, TimePoint now)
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
    if (now > b.last) {
        const double seconds = std::chrono::duration<double>(now - b.last).count();
        b.tokens = std::min(m_burst, b.tokens + seconds * m_rate);
        b.last = now;
    }
    if (b.tokens < 1)
        return false;
    b.tokens -= 1;
    return true;
}

} // namespace ZelkStandIn
