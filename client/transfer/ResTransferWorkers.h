// The paced workers of the resource transfer. Their threads only pace the
// jobs and post each one to their own hidden window; the job itself runs on
// the user-interface thread, which owns the windows. The save worker writes a
// downloaded head icon as its three bitmaps and records it in the roster.
#pragma once

#include "TransferInfo.h"
#include "base/BaseWnd.h"

#include <IceUtil/Handle.h>
#include <IceUtil/Mutex.h>
#include <IceUtil/Thread.h>
#include <win/Sync.h>

#include <atomic>
#include <deque>
#include <string>

namespace Zelk {

class FileTransferCookie;
typedef IceUtil::Handle<FileTransferCookie> FileTransferCookiePtr;

// Chat pictures queued for download: one started every 200 ms.
class DownloadPictureThread : public IceUtil::Thread, public CBaseWnd {
public:
    static constexpr win::UINT kStartMessage = 2026;
    static constexpr win::DWORD kPaceMs = 200;

    DownloadPictureThread();
    ~DownloadPictureThread() override;
    void Push(const TransferInfo& info);
    void Stop();
    void run() override;
    win::LRESULT HandleMessage(win::UINT msg, win::WPARAM wParam, win::LPARAM lParam) override;

private:
    TransferInfo WaitPop();

    IceUtil::Mutex m_mutex;
    std::deque<TransferInfo> m_queue;
    win::Event m_wake;
    std::atomic<bool> m_quit{false};
};

// Head icons to download: one asked for every 500 ms; a user already waiting
// is not queued again.
class DownloadIconThread : public IceUtil::Thread, public CBaseWnd {
public:
    static constexpr win::UINT WM_REQ_DOWNLOAD_ICON = 2025;
    static constexpr win::DWORD kPaceMs = 500;

    DownloadIconThread();
    ~DownloadIconThread() override;
    void Push(int userId);
    void Stop();
    void run() override;
    win::LRESULT HandleMessage(win::UINT msg, win::WPARAM wParam, win::LPARAM lParam) override;

private:
    int WaitPopRequest();

    IceUtil::Mutex m_mutex;
    std::deque<int> m_queue;
    win::Event m_wake;
    win::Event m_pace;
    std::atomic<bool> m_quit{false};
};

struct SaveIconRequest {
    FileTransferCookiePtr cookie;
    std::string data;
};

// Writes downloaded head icons: the icon, its 16 by 16 "_small" and its grey
// "_gray" bitmap, then records the path in the roster store.
class SaveIconThread : public IceUtil::Thread, public CBaseWnd {
public:
    static constexpr win::UINT kSavedMessage = 2024;
    static constexpr win::DWORD kPaceMs = 500;
    // Icons below this size are saved at once on the caller's thread.
    static constexpr size_t kQueueFrom = 5120;

    SaveIconThread();
    ~SaveIconThread() override;
    void Push(const SaveIconRequest& request, bool urgent);
    void Stop();
    void run() override;
    win::LRESULT HandleMessage(win::UINT msg, win::WPARAM wParam, win::LPARAM lParam) override;

    // Saves and reports to owner's window (no owner: the roster signal is
    // emitted at once, on the calling thread).
    static void SaveIcon(const SaveIconRequest& request, SaveIconThread* owner);

private:
    SaveIconRequest WaitPop();

    IceUtil::Mutex m_mutex;
    std::deque<SaveIconRequest> m_queue;
    win::Event m_wake;
    win::Event m_pace;
    std::atomic<bool> m_quit{false};
};

} // namespace Zelk
