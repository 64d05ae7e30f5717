/*
 * Computes file fingerprints on one lazily started worker. Push, Cancel and Stop only change the
 * queue and the flags under m_lock, and Run takes jobs from the front and hashes them with the
 * lock released. The hashing polls the same flags, so a cancel reaches a job already being read.
 */
#include "QuickUploadHasher.h"

#include "common/FileDigest.h"

#include <algorithm>
#include <utility>

namespace Zelk {

QuickUploadHasher::QuickUploadHasher(HashFile hashFile) : m_hashFile(std::move(hashFile))
{
    if (!m_hashFile) {
        m_hashFile = [](const std::wstring& path, const std::function<bool()>& stopRequested, std::string& out) {
            return CalcFileSha1(path, out, stopRequested);
        };
    }
}

QuickUploadHasher::~QuickUploadHasher()
{
    Stop();
}

void QuickUploadHasher::Push(int32_t key, const std::wstring& path, Done done)
{
    std::lock_guard<std::mutex> lock(m_lock);
    DropQueued(key);
    // The old job of this key may be in mid-read: it is only flagged, and the new job waits behind
    // it in the queue.
    if (m_busy && m_busyKey == key)
        m_busyCancelled = true;
    m_queue.push_back(Job{key, path, std::move(done)});
    // Not joinable means no job came yet or Stop has joined; m_stop must be cleared first, or the
    // new worker would return at once.
    if (!m_thread.joinable()) {
        m_stop = false;
        m_thread = std::thread(&QuickUploadHasher::Run, this);
    }
    m_wake.notify_one();
}

void QuickUploadHasher::Cancel(int32_t key)
{
    std::lock_guard<std::mutex> lock(m_lock);
    DropQueued(key);
    if (m_busy && m_busyKey == key)
        m_busyCancelled = true;
}

void QuickUploadHasher::Stop()
{
    {
        std::lock_guard<std::mutex> lock(m_lock);
        m_stop = true;
        m_queue.clear();
        m_busyCancelled = true;
    }
    m_wake.notify_all();
    // Joined outside the lock, because the worker needs m_lock to see m_stop.
    if (m_thread.joinable())
        m_thread.join();
}

void QuickUploadHasher::DropQueued(int32_t key)
{
    m_queue.erase(std::remove_if(m_queue.begin(), m_queue.end(), [key](const Job& job) { return job.key == key; }),
                  m_queue.end());
}

void QuickUploadHasher::Run()
{
    const auto stopRequested = [this] {
        std::lock_guard<std::mutex> lock(m_lock);
        return m_stop || m_busyCancelled;
    };
    for (;;) {
        Job job{0, std::wstring(), Done()};
        {
            std::unique_lock<std::mutex> lock(m_lock);
            m_wake.wait(lock, [this] { return m_stop || !m_queue.empty(); });
            if (m_stop)
                return;
            job = std::move(m_queue.front());
            m_queue.pop_front();
            m_busy = true;
            m_busyKey = job.key;
            m_busyCancelled = false;
        }
        std::string hash;
        if (!m_hashFile(job.path, stopRequested, hash))
            hash.clear();
        // The report is made under the lock, so that a Cancel or Stop that
        // returned before it is never followed by it.
        std::lock_guard<std::mutex> lock(m_lock);
        m_busy = false;
        // done runs with m_lock held, so it must not call Push, Cancel or Stop: the mutex is not
        // recursive.
        if (!m_stop && !m_busyCancelled && job.done)
            job.done(hash);
    }
}

} // namespace Zelk
