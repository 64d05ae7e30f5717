// One running transfer: its record, its progress, its open file and a
// watchdog that reports the transfer once when it shows no life for its time
// limit. Held through TransferTaskPtr only.
#pragma once

#include "common/FileHandle.h"
#include "TransferInfo.h"
#include "base/BaseWnd.h"

#include <IceUtil/Handle.h>
#include <IceUtil/Mutex.h>
#include <IceUtil/Shared.h>

#include <atomic>
#include <cstdint>
#include <functional>
#include <string>

namespace Zelk {

struct TransferProgress {
    int64_t position = 0; // offset of the next byte to move
    int64_t total = 0;
    int64_t lastChunk = 0;
    int32_t resTaskId = 0; // the server's task id on the resource path
    // The device number the task's requests carry, read from the login store
    // once for the task, not for every chunk.
    int32_t deviceRegId = 0;
    std::string hash;
    CFileHandle file;
    uint64_t startClock = 0; // monotonic milliseconds when the current run began
    uint64_t bytesThisRun = 0;
    bool running = false; // a run of chunk requests is under way
    // An upload's chunk or end request is on its way, unanswered.
    bool requestOut = false;
    // Counts the resumes: each request carries the run it was sent in, and
    // answers of a run the user paused and resumed since are not taken.
    std::atomic<int> run{0};
};

class TransferTask : public virtual IceUtil::Shared, public virtual CBaseWnd {
public:
    static constexpr win::UINT_PTR kWatchdogTimer = 1;
    static constexpr win::UINT kWatchdogPeriodMs = 15000;
    static constexpr int32_t kDefaultTimeLimit = 30;

    // Makes the hidden window on the calling thread (the user-interface
    // thread: the watchdog ticks there).
    TransferTask();
    ~TransferTask() override;

    // With sync, first waits for any thread that holds the watchdog's lock.
    void StartTimer(bool sync);
    void StopTimer(bool sync);
    // The transfer showed life; arms the watchdog when it was stopped.
    void Touch(bool sync);
    void SetTimeout(const int32_t& seconds);

    // Reports the time-out; by default to the sink set below.
    virtual void OnTimeout();

    // Where time-outs go: the transfer facade reports them to the observer.
    static void SetTimeoutSink(std::function<void(int32_t tid)> sink);

    win::LRESULT HandleMessage(win::UINT msg, win::WPARAM wParam, win::LPARAM lParam) override;

    bool IsStopped() const { return stopped; }

    TransferInfo info;
    TransferProgress progress;
    IceUtil::Mutex mutex;
    int32_t userValue = 0;

private:
    void WaitForLock();

    // Touched from transfer threads while the watchdog reads them.
    std::atomic<bool> stopped{true};
    std::atomic<uint64_t> lastActive{0}; // monotonic milliseconds
    std::atomic<int32_t> timeLimit{kDefaultTimeLimit};
};

typedef IceUtil::Handle<TransferTask> TransferTaskPtr;

} // namespace Zelk
