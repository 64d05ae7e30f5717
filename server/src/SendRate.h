#pragma once

#include <chrono>
#include <map>
#include <mutex>

namespace ZelkStandIn {

// How many messages each user may send: a bucket per user that holds up to
// `burst` messages and refills at `perSecond`. The caller passes the time, so
// the rule is tested without waiting. A rate of 0 lets everything through.
class SendRate
{
public:
    typedef std::chrono::steady_clock::time_point TimePoint;

    SendRate(double perSecond, double burst) : m_rate(perSecond), m_burst(burst) {}

    // True when the user may send one more message now (and counts it).
    bool Take(int userId, TimePoint now);

private:
    struct Bucket
    {
        double tokens = 0;
        TimePoint last;
    };

    double m_rate;
    double m_burst;
    std::mutex m_mutex;
    std::map<int, Bucket> m_buckets; // one per user who sent; users are the directory's
};

} // namespace ZelkStandIn
