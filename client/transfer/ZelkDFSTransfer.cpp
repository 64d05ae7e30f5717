/*
 * Runs uploads and downloads through the file store library and brings their progress to observers
 * on the user-interface thread. A request opens the local file, starts the library's operation and
 * puts the task in the map; the library's callbacks then find that task by its id and call the
 * Notify methods. Deliver sends each report to the hidden window, at once or through the paced
 * notify thread, and HandleMessage hands it to the observer if the task is still in the map.
 * Requests are refused until Start has succeeded, and Stop cancels what is left. The recursive
 * m_tasksLock guards the map, m_notifyLock the notify thread's handle.
 */
#include "ZelkDFSTransfer.h"

#include "ZelkDFSClientCallback.h"
#include "login/LoginCookie.h"

#include <Depotcore/Depotcore.h>
#include <win/Clock.h>
#include <win/MessageWindow.h>

#include <QFile>
#include <QString>

#include <glog/logging.h>

#include <mutex>

namespace Zelk {

namespace {

// Guards g_instance, so that first calls from two threads cannot create two objects.
std::mutex g_instanceMutex;
ZelkDFSTransferPtr g_instance;

std::wstring Wide(const std::string& utf8)
{
    return QString::fromStdString(utf8).toStdWString();
}

} // namespace

ZelkDFSTransferPtr ZelkDFSTransfer::GetInstance()
{
    std::lock_guard<std::mutex> lock(g_instanceMutex);
    if (!g_instance)
        g_instance = new ZelkDFSTransfer();
    return g_instance;
}

void ZelkDFSTransfer::ResetInstanceForTesting()
{
    // The handle is taken out under the lock but stopped outside it: the mutex is not recursive,
    // so a GetInstance call reached from Stop would otherwise deadlock.
    ZelkDFSTransferPtr old;
    {
        std::lock_guard<std::mutex> lock(g_instanceMutex);
        old = g_instance;
        g_instance = nullptr;
    }
    if (old)
        old->Stop();
}

ZelkDFSTransfer::ZelkDFSTransfer() = default;

ZelkDFSTransfer::~ZelkDFSTransfer()
{
    m_hasher->Stop();
    *m_hashTarget = nullptr;
    StopNotifyThread();
}

void ZelkDFSTransfer::StopNotifyThread()
{
    // The handle leaves the member before the thread is joined: a report on a
    // library thread either took its own reference before (its item goes with
    // the stopped queue) or finds no thread and posts directly.
    NotifyUIThreadPtr notify;
    {
        // The swap leaves null behind, so a second call, such as the destructor's after Stop,
        // finds nothing to join.
        std::lock_guard<std::mutex> lock(m_notifyLock);
        notify.swap(m_notifyThread);
    }
    if (notify) {
        // Must come before the join: run waits without a time limit while its queue is empty, and
        // only this request ends its loop.
        notify->RequestStop();
        notify->getThreadControl().join();
    }
}

// Code 0 also gives a text that is not empty, while OnPostTransferMessage counts a transfer as
// successful only when its error text is empty. A report of success must therefore carry an empty
// text, not this function's result for 0.
std::string ZelkDFSTransfer::ErrorCodeToText(int code)
{
    switch (code) {
    case 0: return "fafs ok";
    case 10: return "fsfs connect tracker error";
    case 11: return "fsfs sso error";
    case 12: return "fsfs connect storage";
    case 40: return "fasfs upload prepair error";
    case 41: return "fdfs upload data error";
    case 42: return "fasfs upload fetch error";
    case 43: return "fasfs upload fileinfo error";
    case 60: return "fdfs download fetch error";
    case 61: return "fdfs download fileinfo error";
    case 62: return "fdfs download prepair error";
    case 63: return "fdfs download data error";
    default: return "fadfs known error";
    }
}

int ZelkDFSTransfer::GetDelivery(const TransferInfo& info)
{
    if (info.type == kTransferPicture || info.type == kTransferHeadIcon)
        return 1;
    // The limit is 20971520 bytes: a file of 20971519 gives 1, one of 20971520 gives 0. The cast
    // turns a negative size into a huge one, which gives 0 as well. The size must be filled in
    // beforehand; StartUpload reads it from disk, a download relies on the caller's value.
    return static_cast<uint64_t>(info.fileSize) < kUrgentBelow ? 1 : 0;
}

// Returns true at once when already started. The window has to exist before the notify thread,
// which keeps its handle from construction on. A failed start leaves the window in place, and the
// next attempt uses it again.
bool ZelkDFSTransfer::Start()
{
    IceUtil::RecMutex::Lock lock(m_tasksLock);
    if (m_started)
        return true;
    LoginUnitiesPtr context = LoginUnities::GetInstance();
    if (!context->HasDfsServer())
        return false;
    DfsServerList servers;
    if (!context->GetDfsServerAddr(servers)) {
        LOG(ERROR) << "can not get dfs server";
        return false;
    }
    if (servers.token.empty() || servers.servers.empty()) {
        LOG(ERROR) << "token or dfs server is empty";
        return false;
    }
    if (!GetHwnd())
        Create(nullptr, nullptr, L"ZelkDFSTransfer", win::WS_POPUP, win::WS_EX_CLIENTEDGE, win::CW_USEDEFAULT,
               win::CW_USEDEFAULT, win::CW_USEDEFAULT, win::CW_USEDEFAULT, nullptr);
    // Installed before FDFSStart, so the table is filled by the time the library's threads begin
    // to work.
    InstallDfsCallbacks();
    SetUserToken(servers.token.c_str());
    // The token opens every stored file: only its length goes to the log.
    LOG(INFO) << "dfs:token=<" << servers.token.size() << " characters>";
    for (const DfsServer& server : servers.servers) {
        SetTrackerServer(server.host.c_str(), server.port);
        LOG(INFO) << "dfs:server=" << server.host << ",port=" << server.port;
    }
    m_started = FDFSStart(context->GetUploadThreadNum(), context->GetUploadHighThreadNum(),
                          context->GetDownloadThreadNum(), context->GetDownloadHighThreadNum()) != 0;
    if (m_started) {
        NotifyUIThreadPtr notify = new NotifyUIThread(GetHwnd());
        notify->start();
        // Library threads may already be reading this member in Deliver, hence the lock. Until the
        // handle is stored, their reports are posted directly.
        std::lock_guard<std::mutex> notifyLock(m_notifyLock);
        m_notifyThread = notify;
    }
    return m_started;
}

// Undoes Start; returns false when there is nothing to stop. m_started stays true until the tasks
// are cancelled, because CancelTransferRes refuses to work without it.
bool ZelkDFSTransfer::Stop()
{
    IceUtil::RecMutex::Lock lock(m_tasksLock);
    if (!m_started)
        return false;
    CancelHeadRetries();
    m_hasher->Stop();
    *m_hashTarget = nullptr;
    m_hashTarget = std::make_shared<ZelkDFSTransfer*>(this);
    StopNotifyThread();
    // The keys are copied first, so the loop below does not depend on map iterators while it calls
    // into the library. CancelTransferRes takes m_tasksLock again, which the recursive mutex
    // allows on this thread. Its deleteFile argument is true, so the local file of each download
    // still in the map is removed too.
    std::vector<int32_t> keys;
    for (const auto& entry : m_tasks)
        keys.push_back(entry.first);
    for (int32_t key : keys)
        CancelTransferRes(key, true, false);
    m_tasks.clear();
    m_started = false;
    // Windows lets only the thread that created a window destroy it, so Stop belongs on the same
    // thread as Start.
    if (const win::HWND hwnd = GetHwnd())
        win::DestroyWindow(hwnd);
    return true;
}

int ZelkDFSTransfer::StartLibraryUpload(const TransferInfo& info, int delivery)
{
    if (info.uploadKind == 1)
        return UploadFile(info.localPath.c_str(), "", delivery);
    if (info.uploadKind == 0)
        return UploadC7File(info.localPath.c_str(), "", delivery);
    // Any other upload kind starts nothing; callers treat 0 as a refusal.
    return 0;
}

// Returns the library's id, or 0 on refusal. Without a key the task is stored under that id. With
// a key it stays under the caller's key: for key 7 and library id 31, m_tasks[7] holds a task
// whose tid is 31. Key and tid may thus differ, and code must not swap one for the other.
int32_t ZelkDFSTransfer::StartUpload(const TransferInfo& info, int32_t value, const int32_t* key)
{
    if (!m_started)
        return 0;
    TransferTaskPtr task;
    if (key) {
        // A quick upload's placeholder carries on as the real upload.
        IceUtil::RecMutex::Lock lock(m_tasksLock);
        auto it = m_tasks.find(*key);
        if (it != m_tasks.end()) {
            // A tid that is not 0 means this task was already given to the library, so it must not
            // be sent a second time.
            if (it->second->info.tid != 0)
                return 0;
            task = it->second;
        }
    }
    if (!task)
        task = new TransferTask();
    task->info = info;
    TransferProgress& progress = task->progress;
    // A placeholder taken over from a quick upload may still have its file open.
    progress.file.Close();
    int64_t size = 0;
    if (!progress.file.Open(Wide(info.localPath), CFileHandle::kRead) || !progress.file.GetSize(size)) {
        // A placeholder whose file cannot be opened is dropped, so that no task stays behind that
        // nothing will carry on. The caller learns of it only through the 0.
        if (key)
            RemoveTransferTask(*key);
        return 0;
    }
    // The size on disk replaces the caller's, and GetDelivery needs it on the next line.
    task->info.fileSize = size;
    const int delivery = GetDelivery(task->info);

    IceUtil::RecMutex::Lock lock(m_tasksLock);
    const int32_t tid = StartLibraryUpload(task->info, delivery);
    if (tid == 0) {
        if (key)
            m_tasks.erase(*key);
        return 0;
    }
    task->info.tid = tid;
    task->info.accepted = 1;
    task->info.delivery = delivery;
    // A quick upload paused while it asked is sent by its resume.
    task->info.state = kTransferNew;
    progress.position = 0;
    progress.total = size;
    progress.hash.clear();
    progress.startClock = win::GetTickCount64();
    progress.bytesThisRun = 0;
    task->userValue = value;
    m_tasks[key ? *key : tid] = task;
    return tid;
}

bool ZelkDFSTransfer::ReqUploadResWithKey(const int32_t& key, const TransferInfo& info)
{
    // The key does not change, so success is all the caller needs to know. The task's user value
    // is set to 0.
    return StartUpload(info, 0, &key) != 0;
}

int32_t ZelkDFSTransfer::ReqUploadRes(const TransferInfo& info, const int32_t& value)
{
    return StartUpload(info, value, nullptr);
}

int32_t ZelkDFSTransfer::ReqDownloadRes(const TransferInfo& info, const int32_t& value)
{
    if (!m_started || info.uri.empty() || info.localPath.empty())
        return 0;
    TransferTaskPtr task = new TransferTask();
    task->info = info;
    if (!task->progress.file.Open(Wide(info.localPath),
                                  CFileHandle::kWrite | CFileHandle::kCreate | CFileHandle::kEmpty)) {
        Ice::getProcessLogger()->error("[ReqDownloadRes]==>create file failed! error code:" + std::to_string(errno));
        return 0;
    }
    const int delivery = GetDelivery(info);
    // Held across DownloadFile: a callback that comes at once blocks in FindTaskByTid until the
    // task is in the map with its new id.
    IceUtil::RecMutex::Lock lock(m_tasksLock);
    const int32_t tid = DownloadFile(info.localPath.c_str(), info.uri.c_str(), delivery);
    if (tid == 0)
        return 0;
    task->info.tid = tid;
    task->info.accepted = 1;
    task->info.delivery = delivery;
    task->progress.position = 0;
    task->progress.total = 0;
    task->progress.hash.clear();
    task->progress.startClock = win::GetTickCount64();
    task->progress.bytesThisRun = 0;
    task->userValue = value;
    m_tasks[tid] = task;
    return tid;
}

// Continues a paused task and returns its key from now on, or 0. The library gives a new id, and
// the task moves to it: a task under key 7 resumed as id 40 is found only under 40, and reports
// still posted for 7 are dropped by HandleMessage. Only an upload not yet sent keeps its key.
// Callers must store the result.
int32_t ZelkDFSTransfer::ResumeTransferRes(const int32_t& key)
{
    IceUtil::RecMutex::Lock lock(m_tasksLock);
    auto it = m_tasks.find(key);
    if (!m_started || it == m_tasks.end())
        return 0;
    TransferTaskPtr task = it->second;
    if (task->info.direction == kTransferUpload && task->info.tid == 0) {
        // Paused while the quick upload was still asking: send it now.
        const TransferInfo info = task->info;
        return StartUpload(info, task->userValue, &key) != 0 ? key : 0;
    }
    TransferProgress& progress = task->progress;
    progress.startClock = win::GetTickCount64();
    progress.bytesThisRun = 0;
    progress.lastChunk = 0;
    // The file goes on from the last recorded position. If that place cannot be reached, the task
    // is given up.
    if (!progress.file.Seek(progress.position, CFileHandle::kBegin)) {
        m_tasks.erase(it);
        return 0;
    }
    const int delivery = GetDelivery(task->info);
    const int32_t tid = task->info.direction == kTransferUpload
                            ? StartLibraryUpload(task->info, delivery)
                            : DownloadFile(task->info.localPath.c_str(), task->info.uri.c_str(), delivery);
    // Erased before tid is checked, so a refused resume also loses the task. The local handle
    // keeps the object alive for the move to its new key.
    m_tasks.erase(it);
    if (tid == 0)
        return 0;
    task->info.tid = tid;
    task->info.state = kTransferNew;
    m_tasks[tid] = task;
    return tid;
}

// To the library a pause is a cancel; the task stays in the map with its file and position for
// ResumeTransferRes.
bool ZelkDFSTransfer::PauseTransferRes(const int32_t& key)
{
    TransferTaskPtr task;
    if (!m_started || !FindTask(key, task))
        return false;
    // Set before the library is told to cancel, so a callback caused by the cancel already sees
    // the task as paused.
    task->info.state = kTransferPaused;
    if (task->info.tid == 0 && task->info.direction == kTransferUpload)
        m_hasher->Cancel(key); // a resume sends the file without the question
    if (task->info.tid != 0) {
        if (task->info.direction == kTransferUpload)
            CancelUpload(task->info.tid);
        else
            CancelDownload(task->info.tid);
    }
    return true;
}

// With erase false the task stays in the map, and its last reports still pass the check in
// HandleMessage. deleteFile matters for downloads only; the source of an upload is never deleted.
bool ZelkDFSTransfer::CancelTransferRes(const int32_t& key, const bool& deleteFile, const bool& erase)
{
    IceUtil::RecMutex::Lock lock(m_tasksLock);
    auto it = m_tasks.find(key);
    if (!m_started || it == m_tasks.end() || !it->second)
        return false;
    TransferTaskPtr task = it->second;
    if (task->info.direction == kTransferDownload) {
        if (task->info.tid != 0)
            CancelDownload(task->info.tid);
        if (deleteFile) {
            // Closed first, since Windows normally refuses to delete a file that is open.
            task->progress.file.Close();
            QFile::remove(QString::fromStdString(task->info.localPath));
        }
    } else if (task->info.tid != 0) {
        CancelUpload(task->info.tid);
    } else {
        // No tid yet: the upload is still at the quick-upload stage, where the hasher knows it by
        // its key.
        m_hasher->Cancel(key);
    }
    if (erase)
        m_tasks.erase(it);
    return true;
}

bool ZelkDFSTransfer::RemoveTransferTask(const int32_t& key)
{
    IceUtil::RecMutex::Lock lock(m_tasksLock);
    // Only forgets the task; the library is not told to stop.
    return m_tasks.erase(key) > 0;
}

bool ZelkDFSTransfer::HasTransferTask(const int32_t& key)
{
    IceUtil::RecMutex::Lock lock(m_tasksLock);
    return m_tasks.count(key) > 0;
}

bool ZelkDFSTransfer::FindTask(const int32_t& key, TransferTaskPtr& task)
{
    IceUtil::RecMutex::Lock lock(m_tasksLock);
    auto it = m_tasks.find(key);
    if (it == m_tasks.end())
        return false;
    // The caller gets its own reference, so the task outlives an erase by another thread.
    task = it->second;
    return true;
}

bool ZelkDFSTransfer::FindTaskByTid(int32_t tid, int32_t& key, TransferTaskPtr& task)
{
    // Uploads not yet sent all have tid 0, so a search for 0 would hit an unrelated one.
    if (tid == 0)
        return false;
    IceUtil::RecMutex::Lock lock(m_tasksLock);
    // A scan, not a lookup, because a keyed upload is stored under a key other than its tid.
    for (const auto& entry : m_tasks) {
        if (entry.second && entry.second->info.tid == tid) {
            key = entry.first;
            task = entry.second;
            return true;
        }
    }
    return false;
}

// ---- reports ----------------------------------------------------------------------------------------

void ZelkDFSTransfer::Deliver(const TransferTaskPtr& task, win::UINT message, std::unique_ptr<ITransferParam> param)
{
    // Read before param is moved away. PostTransferParam does not derive from PreTransferParam, so
    // the message decides the cast; a TransferingParam is a PreTransferParam and takes the second
    // branch.
    const int32_t key = message == UM_DFS_POST_TRANSFER ? static_cast<PostTransferParam&>(*param).key
                                                         : static_cast<PreTransferParam&>(*param).key;
    // Reports come from the library's threads while Stop may clear the handle:
    // this report works on its own reference.
    NotifyUIThreadPtr notify;
    if (task->info.delivery != 1) {
        std::lock_guard<std::mutex> lock(m_notifyLock);
        notify = m_notifyThread;
    }
    // Reached by urgent reports, and by normal ones when no notify thread runs. Without a window
    // the report is dropped and freed.
    if (!notify) {
        if (const win::HWND hwnd = GetHwnd())
            win::PostOwned(hwnd, message, static_cast<win::WPARAM>(key), std::move(param));
        return;
    }
    notify->Push(message, std::move(param));
}

namespace {

// Copies the task's figures as they are now, so the observer sees the state at the time of the
// report even if the transfer has moved on. Serves only the two records with total and position;
// the final record names its size differently and is filled by hand.
template <class Param>
std::unique_ptr<Param> StartReport(int32_t key, const TransferTask& task)
{
    auto param = std::make_unique<Param>();
    param->observer = task.info.observer;
    param->key = key;
    param->transferKey = task.info.transferKey;
    param->type = task.info.type;
    param->direction = task.info.direction;
    param->total = task.progress.total;
    param->position = task.progress.position;
    return param;
}

} // namespace

void ZelkDFSTransfer::NotifyPreTransfer(int32_t key, const TransferTaskPtr& task)
{
    Deliver(task, UM_DFS_PRE_TRANSFER, StartReport<PreTransferParam>(key, *task));
}

void ZelkDFSTransfer::NotifyTransfering(int32_t key, const TransferTaskPtr& task, double speed)
{
    auto param = StartReport<TransferingParam>(key, *task);
    param->speed = speed;
    Deliver(task, UM_DFS_TRANSFERING, std::move(param));
}

void ZelkDFSTransfer::NotifyPostTransfer(int32_t key, const TransferTaskPtr& task, const std::string& uri,
                                         int32_t code, const std::string& text)
{
    auto param = std::make_unique<PostTransferParam>();
    param->observer = task->info.observer;
    param->key = key;
    param->localPath = task->info.localPath;
    param->transferKey = task->info.transferKey;
    param->type = task->info.type;
    param->direction = task->info.direction;
    param->fileSize = task->progress.total;
    param->position = task->progress.position;
    param->uri = uri;
    param->errorCode = code;
    param->errorText = text;
    param->userValue = task->userValue;
    param->hash = task->progress.hash;
    Deliver(task, UM_DFS_POST_TRANSFER, std::move(param));
}

win::LRESULT ZelkDFSTransfer::HandleMessage(win::UINT msg, win::WPARAM wParam, win::LPARAM lParam)
{
    // Checked before the cast below, since lParam of any other message is not a report record.
    if (msg < UM_DFS_PRE_TRANSFER || msg > UM_DFS_POST_TRANSFER || !lParam)
        return CBaseWnd::HandleMessage(msg, wParam, lParam);
    // Takes ownership back at once, so each return below frees the record.
    std::unique_ptr<ITransferParam> param(reinterpret_cast<ITransferParam*>(lParam));
    const int32_t key = static_cast<int32_t>(wParam);
    // A task cancelled with erase meanwhile: its late reports are dropped.
    if (!HasTransferTask(key))
        return 0;
    // A final report goes on without an observer, because the end-of-upload notice and the
    // head-picture work do not need one.
    if (msg != UM_DFS_POST_TRANSFER && !param->observer) {
        LOG(ERROR) << "cb is null";
        return 0;
    }
    switch (msg) {
    case UM_DFS_PRE_TRANSFER: {
        const auto& p = static_cast<const PreTransferParam&>(*param);
        p.observer->OnPreTransfer(p.key, p.transferKey, p.type, p.direction, p.total, p.position);
        break;
    }
    case UM_DFS_TRANSFERING: {
        const auto& p = static_cast<const TransferingParam&>(*param);
        p.observer->OnTransfering(p.key, p.transferKey, p.type, p.direction, p.total, p.position, p.speed);
        break;
    }
    default:
        OnPostTransferMessage(static_cast<const PostTransferParam&>(*param));
        break;
    }
    return 0;
}

void ZelkDFSTransfer::OnPostTransferMessage(const PostTransferParam& report)
{
    // Both must hold: code 0 with an error text still counts as a failure.
    const bool succeeded = report.errorCode == 0 && report.errorText.empty();
    if (succeeded && report.type != kTransferHeadIcon && report.direction == kTransferUpload) {
        QuickUploadFileInfo file;
        file.hash.assign(report.hash.begin(), report.hash.end());
        file.size = report.fileSize;
        file.uri = report.uri;
        ReqEndQuickUploadRequest(file);
    }
    // Other than head pictures, a finished task stays in the map after this call until someone
    // cancels or removes it.
    if (report.observer)
        report.observer->OnPostTransfer(report.key, report.localPath, report.transferKey, report.type,
                                        report.direction, report.fileSize, report.position, report.uri,
                                        report.errorCode, report.errorText);
    else
        LOG(ERROR) << "cb is null";
    if (report.type == kTransferHeadIcon) {
        // No window holds a head picture's transfer to cancel it when done:
        // it is forgotten here, with its file and its hidden window.
        RemoveTransferTask(report.key);
        // The report belongs to HandleMessage, so it stays valid after the task is removed. For a
        // head picture the user value carries the user's id.
        OnHeadIconTransferred(report, report.userValue);
    }
}

// ---- the notify thread ------------------------------------------------------------------------------

void ZelkDFSTransfer::NotifyUIThread::Push(win::UINT message, std::unique_ptr<ITransferParam> param)
{
    {
        // Released before the notify, so the woken thread does not run straight into a held lock.
        std::lock_guard<std::mutex> lock(m_lock);
        m_queue.push_back(Item{message, std::move(param)});
    }
    m_wake.notify_one();
}

void ZelkDFSTransfer::NotifyUIThread::RequestStop()
{
    {
        // The flag is set under the lock; otherwise run could test it, miss the change and then
        // sleep through the notify.
        std::lock_guard<std::mutex> lock(m_lock);
        m_stopRequested = true;
    }
    m_wake.notify_one();
}

// Takes one report at a time and posts it with the lock released, so Push never waits for the
// window's message queue.
void ZelkDFSTransfer::NotifyUIThread::run()
{
    for (;;) {
        Item item;
        {
            std::unique_lock<std::mutex> lock(m_lock);
            // The condition also covers a report pushed before the wait began and wake-ups without
            // cause.
            m_wake.wait(lock, [this] { return m_stopRequested || !m_queue.empty(); });
            if (m_stopRequested)
                return; // queued items go with the queue
            item = std::move(m_queue.front());
            m_queue.pop_front();
        }
        const int32_t key = item.message == UM_DFS_POST_TRANSFER
                                ? static_cast<PostTransferParam&>(*item.param).key
                                : static_cast<PreTransferParam&>(*item.param).key;
        if (!win::PostOwned(m_window, item.message, static_cast<win::WPARAM>(key), std::move(item.param)))
            LOG(ERROR) << "run: PostMessage failed!";
        std::unique_lock<std::mutex> lock(m_lock);
        // Paces the reports: 200 queued ones take at least about a second to post. A Push during
        // the pause does not shorten it, and its item is found by the wait at the top of the loop.
        // Only a stop request ends the pause early.
        m_wake.wait_for(lock, std::chrono::milliseconds(5), [this] { return m_stopRequested; });
    }
}

} // namespace Zelk
