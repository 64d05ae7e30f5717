// Transfers through the distributed file store (the Depotcore library): one
// TransferTask per transfer in a task map, the library's callbacks on its own
// threads, and every report handed to the user-interface thread, where the
// task's observer gets it. Quick upload, the end-of-upload notice and head
// icons are in ZelkDFSTransferQuickUpload.cpp; the library's callbacks in
// ZelkDFSClientCallback.cpp.
#pragma once

#include "FileTransferNotify.h"
#include "QuickUploadHasher.h"
#include "TransferTask.h"
#include "base/BaseWnd.h"

#include <ZelkSlice/ZelkTypes.h>

#include <IceUtil/Handle.h>
#include <IceUtil/RecMutex.h>
#include <IceUtil/Shared.h>
#include <IceUtil/Thread.h>

#include <condition_variable>
#include <deque>
#include <cstdint>
#include <map>
#include <vector>
#include <memory>
#include <mutex>
#include <string>

namespace Zelk {

// Report records, made on the library's threads; the window handler owns
// them once posted.
struct ITransferParam {
    virtual ~ITransferParam() = default;
    FileTransferNotify* observer = nullptr;
};

struct PreTransferParam : ITransferParam {
    int32_t key = 0;
    std::string transferKey;
    int32_t type = 0;
    int32_t direction = 0;
    int64_t total = 0;
    int64_t position = 0;
};

struct TransferingParam : PreTransferParam {
    double speed = 0;
};

struct PostTransferParam : ITransferParam {
    int32_t key = 0;
    std::string localPath;
    std::string transferKey;
    int32_t type = 0;
    int32_t direction = 0;
    int64_t fileSize = 0;
    int64_t position = 0;
    std::string uri;
    int32_t errorCode = 0;
    std::string errorText;
    int32_t userValue = 0;
    std::string hash;
};

class ZelkDFSTransfer;
typedef IceUtil::Handle<ZelkDFSTransfer> ZelkDFSTransferPtr;

class ZelkDFSTransfer : public virtual IceUtil::Shared, public FileTransferNotify, public virtual CBaseWnd {
public:
    static constexpr win::UINT UM_DFS_PRE_TRANSFER = 2024;
    static constexpr win::UINT UM_DFS_TRANSFERING = 2025;
    static constexpr win::UINT UM_DFS_POST_TRANSFER = 2026;
    // Chat files from this size on are "normal": their reports are queued.
    static constexpr uint64_t kUrgentBelow = 20ULL * 1024 * 1024;

    static ZelkDFSTransferPtr GetInstance();
    // For tests: null makes the next GetInstance create a fresh object.
    static void ResetInstanceForTesting();

    ZelkDFSTransfer();
    ~ZelkDFSTransfer() override;

    // User-interface thread.
    bool Start();
    bool Stop();
    bool IsStarted() const { return m_started; }

    bool ReqUploadResWithKey(const int32_t& key, const TransferInfo& info);
    int32_t ReqUploadRes(const TransferInfo& info, const int32_t& value);
    int32_t ReqDownloadRes(const TransferInfo& info, const int32_t& value);
    int32_t ResumeTransferRes(const int32_t& key);
    bool PauseTransferRes(const int32_t& key);
    bool CancelTransferRes(const int32_t& key, const bool& deleteFile, const bool& erase);
    bool RemoveTransferTask(const int32_t& key);
    bool HasTransferTask(const int32_t& key);
    // The task the library's id belongs to, and its key; false when none.
    bool FindTaskByTid(int32_t tid, int32_t& key, TransferTaskPtr& task);
    bool FindTask(const int32_t& key, TransferTaskPtr& task);

    // Quick upload and head icons (ZelkDFSTransferQuickUpload.cpp).
    int32_t ReqBeginQuickUpload(const TransferInfo& info);
    // The question to the server once the file's fingerprint is taken (empty
    // when it could not be); user-interface thread. The transfer is looked up
    // by its key: one cancelled or stopped meanwhile hears nothing.
    void AskQuickUpload(int32_t key, int64_t size, const std::string& hash);
    // For tests: how the quick upload's fingerprint is taken from now on.
    void SetHashFileForTesting(QuickUploadHasher::HashFile hashFile);
    bool ReqEndQuickUploadRequest(const QuickUploadFileInfo& file);
    bool ReqDownloadUserIcon(const int32_t& userId);
    bool ReqUploadUserIcon(const int32_t& userId, const std::wstring& path);
    void OnHeadIconTransferred(const PostTransferParam& report, const int32_t& userId);
    static bool SaveHeadIconVariants(const std::string& path);
    // A head picture that could not be fetched is asked for again this many
    // times, after pauses of 1, 2, 3 times kHeadRetryPauseMs.
    static constexpr int kHeadRetries = 3;
    static constexpr int kHeadRetryPauseMs = 5000;
    // For tests: the pauses before another try that have not ended.
    size_t HeadRetriesWaitingForTesting() const { return m_headRetryTimers.size(); }
    // The quick-upload answer (any thread): the server holds the file (uri
    // not empty) or the file must be sent; failed: the exchange failed.
    void OnQuickUploadAnswer(int32_t key, const std::string& uri, bool failed);

    static std::string ErrorCodeToText(int code);
    // 1 urgent, 0 normal.
    static int GetDelivery(const TransferInfo& info);

    // Reports from the library's threads.
    void NotifyPreTransfer(int32_t key, const TransferTaskPtr& task);
    void NotifyTransfering(int32_t key, const TransferTaskPtr& task, double speed);
    void NotifyPostTransfer(int32_t key, const TransferTaskPtr& task, const std::string& uri, int32_t code,
                            const std::string& text);

    // Head-icon transfers report here; their end is handled by the after-work.
    void OnPreTransfer(const int32_t&, const std::string&, const int32_t&, const int32_t&, const int64_t&,
                       const int64_t&) override {}
    void OnTransfering(const int32_t&, const std::string&, const int32_t&, const int32_t&, const int64_t&,
                       const int64_t&, const double&) override {}
    void OnPostTransfer(const int32_t&, const std::string&, const std::string&, const int32_t&, const int32_t&,
                        const int64_t&, const int64_t&, const std::string&, const int32_t&,
                        const std::string&) override {}

    win::LRESULT HandleMessage(win::UINT msg, win::WPARAM wParam, win::LPARAM lParam) override;

private:
    // Delivers normal transfers' reports, at most one every 5 ms.
    class NotifyUIThread : public IceUtil::Thread {
    public:
        explicit NotifyUIThread(win::HWND window) : m_window(window) {}
        void Push(win::UINT message, std::unique_ptr<ITransferParam> param);
        void RequestStop();
        void run() override;

    private:
        struct Item {
            win::UINT message;
            std::unique_ptr<ITransferParam> param;
        };
        std::mutex m_lock;
        std::condition_variable m_wake;
        std::deque<Item> m_queue;
        bool m_stopRequested = false;
        win::HWND m_window;
    };
    typedef IceUtil::Handle<NotifyUIThread> NotifyUIThreadPtr;

    void Deliver(const TransferTaskPtr& task, win::UINT message, std::unique_ptr<ITransferParam> param);
    void StopNotifyThread();
    void OnPostTransferMessage(const PostTransferParam& report);
    // The library's start operation by the record's upload kind; 0 refused.
    static int StartLibraryUpload(const TransferInfo& info, int delivery);
    // Opens the file and starts it; the task map's lock is held, so the
    // library's first callbacks wait until the task is registered.
    int32_t StartUpload(const TransferInfo& info, int32_t value, const int32_t* key);

    void EndQuickUpload(const TransferTaskPtr& task, int32_t key, int32_t code);
    void RetryHeadDownload(int32_t userId, const std::string& failedUri);
    void CancelHeadRetries();

    // User-interface thread only.
    std::map<int32_t, int> m_headRetries;
    std::vector<std::uint64_t> m_headRetryTimers;
    std::map<int32_t, TransferTaskPtr> m_tasks;
    IceUtil::RecMutex m_tasksLock;
    std::mutex m_notifyLock; // guards m_notifyThread, read by the library's threads
    NotifyUIThreadPtr m_notifyThread;
    std::atomic<bool> m_started{false};
    std::unique_ptr<QuickUploadHasher> m_hasher{new QuickUploadHasher()};
    // Names this object to the fingerprints' results posted to the
    // user-interface thread; emptied (and replaced) when the transfers stop,
    // so that a result posted before finds no one.
    std::shared_ptr<ZelkDFSTransfer*> m_hashTarget{std::make_shared<ZelkDFSTransfer*>(this)};
};

} // namespace Zelk
