// Takes the fingerprints of files to be quick-uploaded, away from the
// user-interface thread: one owned worker thread with a queue. A job that is
// cancelled (its transfer paused or cancelled) stops between two reads and
// reports nothing; Stop() drops the queue, ends the job in hand and joins.
#pragma once

#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <mutex>
#include <string>
#include <thread>

namespace Zelk {

class QuickUploadHasher {
public:
    // Reads the file at path and appends its fingerprint to out; asks
    // stopRequested between reads and fails once it says true.
    using HashFile =
        std::function<bool(const std::wstring& path, const std::function<bool()>& stopRequested, std::string& out)>;
    // On the worker thread, for a job that ran to its end: the fingerprint,
    // empty when the file could not be read.
    using Done = std::function<void(const std::string& hash)>;

    // Without hashFile the file store's own fingerprint is taken.
    explicit QuickUploadHasher(HashFile hashFile = HashFile());
    // Stops and joins.
    ~QuickUploadHasher();
    QuickUploadHasher(const QuickUploadHasher&) = delete;
    QuickUploadHasher& operator=(const QuickUploadHasher&) = delete;

    // Queues the file under key (a key already queued or in hand is replaced);
    // the worker starts with the first job after construction or Stop().
    void Push(int32_t key, const std::wstring& path, Done done);
    // The job of key, queued or in hand, ends without a report.
    void Cancel(int32_t key);
    // Every job ends without a report; returns once the worker has ended.
    void Stop();
    bool IsWorkerRunning() const { return m_thread.joinable(); }

private:
    struct Job {
        int32_t key;
        std::wstring path;
        Done done;
    };

    void Run();
    void DropQueued(int32_t key);

    HashFile m_hashFile;
    std::mutex m_lock;
    std::condition_variable m_wake;
    std::deque<Job> m_queue;
    bool m_stop = false;
    // The job in hand: its key, and whether it was cancelled.
    bool m_busy = false;
    int32_t m_busyKey = 0;
    bool m_busyCancelled = false;
    std::thread m_thread;
};

} // namespace Zelk
