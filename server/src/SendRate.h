#pragma once

#include <chrono>
#include <map>
#include <mutex>

namespace ZelkStandIn {

// How many messages each user may send: a bucket per user that holds up to
// `burst` messages and refills at `perSecond`. The caller passes the time, so
// the rule is tested without waiting. A rate of 0 lets everything through.
//
// A request that makes the server do the work of many messages (a broadcast
// writes a copy for each receiver) costs as many. One that costs more than
// the burst goes through on a full bucket and leaves it that much short: the
// user sends nothing more until it has refilled.
class SendRate
{
public:
    typedef std::chrono::steady_clock::time_point TimePoint;

    SendRate(double perSecond, double burst) : m_rate(perSecond), m_burst(burst) {}

    // True when the user may send now what costs `cost` messages (and
    // counts them).
    bool Take(int userId, TimePoint now, int cost = 1);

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
