/*
 * Moves files to and from the server in chunks over Ice, and head icons in one piece. A transfer
 * is a task registered under a local tid; a create request gives it a server-side id, and the
 * server's pushed result, matched by that id, starts a download's chunks or ends an upload. The
 * task maps are shared by the callers, the answers and the worker threads, and are guarded by the
 * recursive m_mutex. Observers are told through closures posted to the user-interface thread,
 * which drop the report if the task was erased meanwhile. Queued downloads and queued icons need
 * Start first; the direct paths do not.
 */
#include "ZelkResTransfer.h"

#include "FileTransferNotify.h"
#include "ResTransferWorkers.h"
#include "ZelkRequestCommon.h"
#include "ZelkRequestRoad.h"
#include "ZelkResourceTransferCallback.h"
#include "ZelkUIRoster.h"
#include "common/SystemHelper.h"
#include "login/PushReceivers.h"

#include <ZelkSlice/ZelkLocalException.h>
#include <ZelkIce/Error2String.h>
#include <win/Clock.h>
#include <win/MessageWindow.h>

#include <QFile>
#include <QString>

#include <cerrno>
#include <mutex>

namespace Zelk {

namespace {

const char* const kResourceTransferId = "Zelk.ResourceTransfer.ID";

// Guards g_instance alone; the state inside the instance has its own m_mutex.
std::mutex g_instanceMutex;
ZelkResTransferPtr g_instance;

// QString::fromStdString reads the bytes as UTF-8, so a path with non-ASCII characters reaches the
// wide file functions intact.
std::wstring Wide(const std::string& utf8)
{
    return QString::fromStdString(utf8).toStdWString();
}

// Every issuer: proxy, answer object, cookie, call.
template <class Call>
bool Issue(const char* marker, Call call)
{
    // True means only that the request left. The begin_ calls return before the server answers, so
    // success or failure of the operation itself comes later through the callback object, which is
    // created anew for each call.
    return IssueRequest(RequestLabel(marker), [&] {
        RequestSession session;
        ResourceTransferPrx transfer = session.Proxy<ResourceTransferPrx>(kResourceTransferId);
        ZelkResourceTransferCallbackPtr callback =
            new ZelkResourceTransferCallback(Ice::getProcessLogger(), session.Coordinator());
        call(transfer, callback);
    });
}

// The cookie is what ties an answer to its task. It records the run number at the moment of
// sending: a chunk sent in run 3 and answered after a resume has made it run 4 no longer matches
// in FindTaskOfRun and is ignored.
FileTransferCookiePtr CookieOf(const TransferTaskPtr& task)
{
    FileTransferCookiePtr cookie = new FileTransferCookie();
    cookie->tid = task->info.tid;
    cookie->run = task->progress.run;
    return cookie;
}

template <class Request>
Request ChunkHeader()
{
    // This form takes no task and has FillRequestHeader supply the header. The create requests use
    // it and copy the device number into the task, so that the chunk requests after them find it
    // there.
    Request request;
    FillRequestHeader(request);
    request.reserved = 0;
    return request;
}

// A request of a running task: the device number it read when it began (a
// login store read per chunk cost more than the chunk's own work), the
// current user and ticket.
template <class Request>
Request ChunkHeader(const TransferTaskPtr& task)
{
    Request request;
    LoginUnitiesPtr context = LoginUnities::GetInstance();
    // Zero stands for a number not read yet. The user and ticket below are read again for each
    // request, because they are not kept in the task.
    if (task->progress.deviceRegId == 0)
        task->progress.deviceRegId = context->GetDeviceRegId();
    request.deviceRegId = task->progress.deviceRegId;
    request.userId = context->GetUserId();
    request.loginTicket = context->GetLoginTicket();
    request.reserved = 0;
    return request;
}

} // namespace

// Creates the instance on first use, and again after ResetInstanceForTesting, so the returned
// handle is not null. The caller's handle keeps its instance alive even if a reset replaces it.
ZelkResTransferPtr ZelkResTransfer::GetInstance()
{
    std::lock_guard<std::mutex> lock(g_instanceMutex);
    if (!g_instance)
        g_instance = new ZelkResTransfer();
    return g_instance;
}

void ZelkResTransfer::ResetInstanceForTesting()
{
    ZelkResTransferPtr old;
    {
        std::lock_guard<std::mutex> lock(g_instanceMutex);
        old = g_instance;
        g_instance = nullptr;
    }
    // Stop joins three threads, so it runs after g_instanceMutex is released. That mutex is not
    // recursive: held here, it would block callers of GetInstance until the threads end, and for
    // good if one of those threads were such a caller.
    if (old)
        old->Stop();
}

namespace {

// The push servant's way in: each result goes to the transfer of the moment.
class ResTransferPushForwarder final : public IResTransferPushReceiver {
public:
    void OnResTransResult(const ResTransResult& result) override
    {
        ZelkResTransfer::GetInstance()->OnResTransResult(result);
    }
};

// One static object serves whichever instance exists. The registered pointer therefore stays valid
// when an instance is replaced, and a push that finds no instance creates one through GetInstance.
ResTransferPushForwarder g_pushForwarder;

} // namespace

ZelkResTransfer::ZelkResTransfer()
{
    // GetInstance holds g_instanceMutex while this constructor runs, so nothing called from here
    // may ask for the instance on the same thread.
    PushReceivers::RegisterResTransfer(&g_pushForwarder);
}

ZelkResTransfer::~ZelkResTransfer() = default;

// Zero is the failure value of the request methods. A number drawn for a start that then fails is
// not handed out again, which m_erased relies on: a reused number would have its reports silenced.
int32_t ZelkResTransfer::NextTid()
{
    IceUtil::RecMutex::Lock lock(m_mutex);
    return ++m_lastTid;
}

// The key is read from the task, so info.tid must be set before this call; a task already under
// that number would be replaced.
void ZelkResTransfer::Register(const TransferTaskPtr& task)
{
    IceUtil::RecMutex::Lock lock(m_mutex);
    m_tasks[task->info.tid] = task;
}

// Hands out a counted handle, so the task stays valid for the caller even if another thread
// removes it from the map right afterwards. On a miss the caller's handle is left as it was.
bool ZelkResTransfer::FindTask(const int32_t& tid, TransferTaskPtr& task)
{
    IceUtil::RecMutex::Lock lock(m_mutex);
    auto it = m_tasks.find(tid);
    if (it == m_tasks.end())
        return false;
    task = it->second;
    return true;
}

// Entry for the answer to a request of a running task. The lock is held while body runs, so pause,
// resume and cancel come before or after the whole answer; being recursive, it still lets body
// call the other methods here. An answer whose task is gone or has moved on to another run ends
// quietly.
RequestOutcome ZelkResTransfer::AnswerOfRun(int32_t tid, int run,
                                           const std::function<RequestOutcome(const TransferTaskPtr&)>& body)
{
    IceUtil::RecMutex::Lock lock(m_mutex);
    TransferTaskPtr task;
    if (!FindTaskOfRun(tid, run, task))
        return RequestOutcome::Quiet();
    // Cleared before body runs, because body may send the next request, and SendNextChunk sets the
    // flag again for that one.
    task->progress.requestOut = false;
    return body(task);
}

bool ZelkResTransfer::FindTaskOfRun(int32_t tid, int run, TransferTaskPtr& task)
{
    IceUtil::RecMutex::Lock lock(m_mutex);
    TransferTaskPtr found;
    if (!FindTask(tid, found) || found->progress.run != run)
        return false;
    task = found;
    return true;
}

// Pushed results name the server's id, not the tid, hence the search through the tasks. Tasks
// still waiting for their create answer carry 0, so a result with id 0 would match an unrelated
// one and is turned away first.
bool ZelkResTransfer::FindTaskByResTaskId(const int32_t& resTaskId, TransferTaskPtr& task)
{
    if (resTaskId == 0)
        return false;
    IceUtil::RecMutex::Lock lock(m_mutex);
    for (const auto& entry : m_tasks) {
        if (entry.second->progress.resTaskId == resTaskId) {
            task = entry.second;
            return true;
        }
    }
    return false;
}

// Drops what is kept beside the task under the same tid as well. It does not mark the tid as
// erased, so a report posted just before the removal still reaches the observer; StopTransferTask
// adds that mark when asked to erase.
bool ZelkResTransfer::RemoveTask(const int32_t& tid)
{
    IceUtil::RecMutex::Lock lock(m_mutex);
    m_emptyAnswers.erase(tid);
    m_pausedResults.erase(tid);
    return m_tasks.erase(tid) > 0;
}

bool ZelkResTransfer::HasTransferTask(const int32_t& tid)
{
    IceUtil::RecMutex::Lock lock(m_mutex);
    return m_tasks.count(tid) > 0;
}

bool ZelkResTransfer::IsErased(int32_t tid)
{
    IceUtil::RecMutex::Lock lock(m_mutex);
    return m_erased.count(tid) > 0;
}

// Counts empty answers in a row for one transfer. Empty, empty, data, empty returns 1, 2, 0, 1: an
// answer with data forgets the earlier ones, and a missing entry starts from 0.
int ZelkResTransfer::CountEmptyAnswer(int32_t tid, bool empty)
{
    IceUtil::RecMutex::Lock lock(m_mutex);
    if (!empty) {
        m_emptyAnswers.erase(tid);
        return 0;
    }
    return ++m_emptyAnswers[tid];
}

// ---- start and stop -----------------------------------------------------------------------------------

bool ZelkResTransfer::Start()
{
    IceUtil::RecMutex::Lock lock(m_mutex);
    if (m_started)
        return true;
    m_iconThread = new DownloadIconThread();
    m_iconThread->start();
    m_pictureThread = new DownloadPictureThread();
    m_pictureThread->start();
    m_saveThread = new SaveIconThread();
    m_saveThread->start();
    m_started = true;
    return true;
}

// Works in two steps: under the lock the tasks are stopped and the thread handles taken out, then
// the threads are joined without it. A worker waiting for m_mutex could not end while the joining
// thread held it. Once the handles are swapped out, new queued work is refused.
bool ZelkResTransfer::Stop()
{
    IceUtil::Handle<DownloadIconThread> icon;
    IceUtil::Handle<DownloadPictureThread> picture;
    IceUtil::Handle<SaveIconThread> save;
    {
        IceUtil::RecMutex::Lock lock(m_mutex);
        if (!m_started)
            return true;
        std::vector<int32_t> tids;
        for (const auto& entry : m_tasks)
            tids.push_back(entry.first);
        // Partial downloads are deleted. With erase false the tids are not marked as erased, so
        // reports already posted are still delivered; the tasks themselves leave the map in the
        // clear below.
        for (int32_t tid : tids)
            StopTransferTask(tid, true, false);
        m_tasks.clear();
        m_pausedResults.clear();
        m_started = false;
        icon.swap(m_iconThread);
        picture.swap(m_pictureThread);
        save.swap(m_saveThread);
    }
    icon->Stop();
    icon->getThreadControl().join();
    picture->Stop();
    picture->getThreadControl().join();
    save->Stop();
    save->getThreadControl().join();
    return true;
}

// ---- uploads ------------------------------------------------------------------------------------------

int32_t ZelkResTransfer::ReqUploadRes(const TransferInfo& info)
{
    const int32_t tid = NextTid();
    TransferTaskPtr task = new TransferTask();
    task->info = info;
    if (!task->progress.file.Open(Wide(info.localPath), CFileHandle::kRead)) {
        Ice::getProcessLogger()->error("[ReqUploadRes]==>open file failed! error code:" + std::to_string(errno));
        return 0;
    }
    int64_t size = 0;
    if (!task->progress.file.GetSize(size)) {
        Ice::getProcessLogger()->error("[ReqUploadRes]==>get file size failed! error code:" + std::to_string(errno));
        return 0;
    }
    TransferProgress& progress = task->progress;
    progress.position = 0;
    progress.total = size;
    progress.hash.clear();
    progress.startClock = win::GetTickCount64();
    progress.bytesThisRun = 0;
    // The task's copy of info may carry another tid from the caller. It is overwritten before
    // Register uses it as the key and before CookieOf puts it into the request.
    task->info.tid = tid;
    // The answer looks the task up: it is registered before the request
    // leaves, and removed again when it cannot leave.
    Register(task);
    if (!reqCreateResUpTask(task)) {
        RemoveTask(tid);
        return 0;
    }
    task->StartTimer(true);
    LOG(INFO) << "[resoure]==>req upload file, tid = " << tid << ", fname = " << info.localPath;
    return tid;
}

// Sends one request: the next piece of the file, or the end request once a read returns nothing.
// The file's read offset must equal progress.position on entry, because reqUploadRes labels the
// bytes with that position. Position is not advanced here, only the size is noted in lastChunk.
// Failures leave as ZelkLocalException, so it has to run where one is expected, as inside
// IssueRequest in ResumeTransferRes.
void ZelkResTransfer::SendNextChunk(const int32_t& tid, const TransferTaskPtr& task)
{
    char buffer[kChunk];
    const int n = task->progress.file.Read(buffer, kChunk);
    if (n < 0)
        throw ZelkLocalException(__FILE__, __LINE__, 23007, "读取文件失败");
    if (n > 0) {
        task->progress.lastChunk = n;
        if (!reqUploadRes(task, ByteSeq(buffer, buffer + n)))
            throw ZelkLocalException(__FILE__, __LINE__, 24001, "请求上传资源失败");
        // Set only after the request has left. If the caller holds m_mutex, as ResumeTransferRes
        // does, AnswerOfRun cannot clear the flag before it is set here.
        task->progress.requestOut = true;
        return;
    }
    task->progress.lastChunk = 0;
    if (!reqEndResUpTask(task))
        throw ZelkLocalException(__FILE__, __LINE__, 24002, "请求提交上传资源失败");
    task->progress.requestOut = true;
    (void)tid;
}

// ---- downloads ----------------------------------------------------------------------------------------

int32_t ZelkResTransfer::ReqDownloadRes(const TransferInfo& info, const bool& queued)
{
    if (!queued)
        return ReqDownloadResDirect(info);
    // The worker is looked up before the task is registered, so that a refused call creates no
    // file. The local handle keeps the thread object alive even if Stop takes the member away
    // meanwhile.
    IceUtil::Handle<DownloadPictureThread> worker;
    {
        IceUtil::RecMutex::Lock lock(m_mutex);
        worker = m_pictureThread;
    }
    if (!worker)
        return 0;
    int32_t tid = 0;
    if (!RegisterDownloadTask(info, tid))
        return 0;
    // The worker's copy must carry the new tid: StartQueuedDownload finds the task by it and then
    // replaces the task's whole info with this copy.
    TransferInfo copy = info;
    copy.tid = tid;
    worker->Push(copy);
    return tid;
}

// Opens the target file and registers the task without contacting the server, so a bad path is
// known at once even for a queued download. The tid is written even on failure, so callers must go
// by the returned bool.
bool ZelkResTransfer::RegisterDownloadTask(const TransferInfo& info, int32_t& tid)
{
    tid = NextTid();
    // Checked before the file is opened, so a request without a source does not create a local
    // file.
    if (info.uri.empty()) {
        LOG(ERROR) << "download resource failed, transferinfo.url is empty!";
        return false;
    }
    TransferTaskPtr task = new TransferTask();
    task->info = info;
    if (!task->progress.file.Open(Wide(info.localPath), CFileHandle::kWrite | CFileHandle::kCreate)) {
        Ice::getProcessLogger()->error("[ReqDownloadRes]==>create file failed! error code:" + std::to_string(errno));
        return false;
    }
    TransferProgress& progress = task->progress;
    progress.position = 0;
    // The size is unknown until the server's result brings it; OnResTransResult fills it in.
    progress.total = 0;
    progress.hash.clear();
    progress.startClock = win::GetTickCount64();
    progress.bytesThisRun = 0;
    task->info.tid = tid;
    Register(task);
    return true;
}

int32_t ZelkResTransfer::ReqDownloadResDirect(const TransferInfo& info)
{
    int32_t tid = 0;
    if (!RegisterDownloadTask(info, tid))
        return 0;
    TransferTaskPtr task;
    FindTask(tid, task);
    // The task was registered a moment ago but can already have been cancelled from another
    // thread; the handle is then still null.
    if (!task || !reqCreateResDownTask(task)) {
        RemoveTask(tid);
        return 0;
    }
    task->SetTimeout(kWaitForServerSeconds);
    LOG(INFO) << "[resoure]==>req download file, tid = " << tid << ", fname = " << info.localPath
              << ",uri = " << info.uri;
    return tid;
}

// Sends the create request for a task that ReqDownloadRes registered earlier. A task cancelled
// while it waited in the queue is no longer found, and nothing is sent for it.
bool ZelkResTransfer::StartQueuedDownload(const TransferInfo& info)
{
    IceUtil::RecMutex::Lock lock(m_mutex);
    TransferTaskPtr task;
    if (!FindTask(info.tid, task))
        return false;
    task->info = info;
    if (!reqCreateResDownTask(task))
        return false;
    task->StartTimer(true);
    return true;
}

// ---- the server's push --------------------------------------------------------------------------------

void ZelkResTransfer::ApplyEarlyResult(const int32_t& resTaskId)
{
    ResTransResult result;
    {
        IceUtil::RecMutex::Lock lock(m_mutex);
        auto it = m_earlyResults.find(resTaskId);
        if (it == m_earlyResults.end())
            return;
        result = it->second;
        m_earlyResults.erase(it);
    }
    OnResTransResult(result);
}

// Checks the result in a fixed order: size, pause, failure code, end of an upload, start of a
// download. The size test comes before the pause test, so a paused download of the wrong file is
// refused at once instead of at its resume.
void ZelkResTransfer::OnResTransResult(const ResTransResult& result)
{
    TransferTaskPtr task;
    if (!FindTaskByResTaskId(result.taskId, task)) {
        IceUtil::RecMutex::Lock lock(m_mutex);
        // The cap bounds the results that no task ever claims; when it is reached, the entry at
        // the front of the map makes room.
        if (m_earlyResults.size() >= kEarlyResultsMax)
            m_earlyResults.erase(m_earlyResults.begin());
        m_earlyResults[result.taskId] = result;
        return;
    }
    TransferInfo& info = task->info;
    if (info.direction == kTransferUpload)
        LOG(INFO) << "[resoure]==>begin upload file, tid = " << info.tid << ",fname = " << info.localPath
                  << ",uri = " << result.uri;
    else
        LOG(INFO) << "[resoure]==>begin download file, tid = " << info.tid << ", fname = " << info.localPath
                  << ",uri = " << result.uri;
    // The wait for the server is over, whatever the result says; a download that goes on gets a
    // new time limit below.
    task->StopTimer(true);
    if (info.tid <= 0)
        return;
    TransferProgress& progress = task->progress;
    // A file message names its size: a server whose file has another one
    // does not hold this file, and its data must not fill the local copy. A
    // picture names none and takes no more than a picture takes.
    const bool otherFile = info.type == kTransferFile && info.fileSize > 0 && result.size != info.fileSize;
    const bool overPicture = info.type == kTransferPicture && result.size > kPictureDownloadMax;
    // A file message naming 1000 bytes refuses a result of 900, while one naming 0 is not
    // compared. Failed results skip this test and keep their own error code.
    if (info.direction == kTransferDownload && result.code == 0 && (otherFile || overPicture)) {
        LOG(ERROR) << "[resoure]==>download refused: the server's size " << result.size << " is not the message's "
                   << info.fileSize << " or more than a picture takes, tid = " << info.tid;
        ReportPost(task, result.size, progress.position, info.uri, 24005, "下载资源失败");
        RemoveTask(info.tid);
        return;
    }
    if (info.state == kTransferPaused) {
        // Paused before the result came (a failure the window reported): the
        // resume asks for the rest of a file of this size, and only the
        // result tells it.
        if (info.direction == kTransferDownload && result.code == 0) {
            IceUtil::RecMutex::Lock lock(m_mutex);
            progress.total = result.size;
            if (!result.uri.empty())
                info.uri = result.uri;
        }
        // An upload's result ends it, whatever it says: the resume reports
        // it. Sent again, the end of an upload the server has closed is
        // refused, and the stored file was never reported.
        if (info.direction == kTransferUpload) {
            IceUtil::RecMutex::Lock lock(m_mutex);
            m_pausedResults[info.tid] = result;
        }
        return;
    }
    if (result.code != 0) {
        LOG(ERROR) << "ResTransResult failed! error code:" << result.code;
        ReportPost(task, progress.total, progress.position, info.uri, result.code, "服务器处理资源失败");
        RemoveTask(info.tid);
        return;
    }
    if (info.direction == kTransferUpload) {
        info.uri = result.uri;
        std::string text;
        int32_t code = result.code;
        // Two things make a failure out of an upload whose result carries code 0: an empty uri,
        // and a position that has not reached the total. A total of 0 counts as the second, so an
        // empty file with position 0 and a uri is reported with -1.
        if (result.uri.empty()) {
            LOG(ERROR) << "upload ResTransResult failed! error code:" << result.code << ", url" << result.uri;
            text = Error2String::Err2Str(result.code);
        } else if (progress.position != progress.total || progress.total == 0) {
            text = "数据传输异常";
        } else {
            // The closure posted by ReportPost still holds the task, so the file is closed here
            // rather than left open until that closure has run.
            progress.file.Close();
        }
        // A failure never carries code 0.
        if (!text.empty() && code == 0)
            code = -1;
        ReportPost(task, progress.total, progress.position, result.uri, code, text);
        RemoveTask(info.tid);
        return;
    }
    // A download resumed before this result arrived already asks for its
    // chunks: a second run would write the same ranges over the first. The
    // first chunk leaves under the lock, so a resume comes before or after
    // it, never between.
    IceUtil::RecMutex::Lock lock(m_mutex);
    // Set even when the download already runs: a resume that came before this result started
    // without knowing the size.
    progress.total = result.size;
    if (!result.uri.empty())
        info.uri = result.uri;
    if (progress.running)
        return;
    progress.running = true;
    progress.startClock = win::GetTickCount64();
    if (reqDownRes(task, progress.position, progress.position + kChunk)) {
        task->SetTimeout(TransferTask::kDefaultTimeLimit);
    } else {
        LOG(ERROR) << "upload ResTransResult failed! (请求下载资源失败) error code:" << result.code;
        ReportPost(task, progress.total, progress.position, info.uri, 24003, "请求下载资源失败");
    }
}

// ---- resume, pause, cancel ----------------------------------------------------------------------------

int32_t ZelkResTransfer::ResumeTransferRes(const int32_t& tid)
{
    IceUtil::RecMutex::Lock lock(m_mutex);
    TransferTaskPtr task;
    if (!FindTask(tid, task))
        return 0;
    // The server has not given this task an id, so there is nothing on its side to continue, and
    // the task is dropped.
    if (task->progress.resTaskId == 0) {
        RemoveTask(tid);
        return 0;
    }
    auto held = m_pausedResults.find(tid);
    if (held != m_pausedResults.end()) {
        const ResTransResult result = held->second;
        m_pausedResults.erase(held);
        // The state has to leave kTransferPaused first, otherwise OnResTransResult would put the
        // result aside again. The result was copied because erasing its entry invalidates the
        // iterator.
        task->info.state = kTransferNew;
        OnResTransResult(result);
        return tid;
    }
    TransferProgress& progress = task->progress;
    progress.startClock = win::GetTickCount64();
    progress.bytesThisRun = 0;
    if (task->info.direction == kTransferUpload && progress.requestOut) {
        // The paused run's chunk (or its end) is still on its way and the
        // server may hold it already: sent again, it would name a range the
        // server has and be refused, at every later resume too. Its answer
        // goes on from where it leaves the file.
        task->info.state = kTransferNew;
        // progress.run stays unchanged on this path: the outstanding request's cookie carries the
        // current number, and AnswerOfRun would drop its answer if the number moved.
        progress.running = true;
        task->Touch(true);
        return tid;
    }
    progress.lastChunk = 0;
    // The file may stand ahead of the position. If 4096 bytes were read at position 8192 and not
    // accepted, the file is at 12288, and without the seek the next chunk would carry bytes from
    // there under the label 8192.
    if (!progress.file.Seek(progress.position, CFileHandle::kBegin)) {
        RemoveTask(tid);
        return 0;
    }
    // A chunk of the paused run may still be on its way: its answer must not
    // move the position this run starts from.
    ++progress.run;
    const bool resumed = IssueRequest(RequestLabel("ResumeTransferRes"), [&] {
        task->info.state = kTransferNew;
        progress.running = true;
        if (task->info.direction == kTransferUpload) {
            SendNextChunk(tid, task);
        } else if (!reqDownRes(task, progress.position, progress.position + kResumeChunk)) {
            throw ZelkLocalException(__FILE__, __LINE__, 24003, "请求下载资源失败");
        }
        task->Touch(true);
    });
    if (!resumed)
        return 0;
    return tid;
}

// Does not recall a request already sent. requestOut, run and the open file are kept as they are,
// and ResumeTransferRes decides from them whether to wait for the old answer or to start a new
// run.
bool ZelkResTransfer::PauseTransferRes(const int32_t& tid)
{
    IceUtil::RecMutex::Lock lock(m_mutex);
    TransferTaskPtr task;
    if (!FindTask(tid, task))
        return false;
    task->StopTimer(true);
    task->info.state = kTransferPaused;
    task->progress.running = false;
    return true;
}

// Only a download's file is deleted, because an upload's localPath is the source file itself. It
// is closed first, since Windows can refuse to delete an open file. With erase the tid also enters
// m_erased, which silences reports already waiting for the user-interface thread.
bool ZelkResTransfer::StopTransferTask(const int32_t& tid, const bool& deleteFile, const bool& erase)
{
    IceUtil::RecMutex::Lock lock(m_mutex);
    TransferTaskPtr task;
    if (!FindTask(tid, task))
        return false;
    task->StopTimer(true);
    if (deleteFile && task->info.direction == kTransferDownload) {
        task->progress.file.Close();
        QFile::remove(QString::fromStdString(task->info.localPath));
    }
    if (erase) {
        RemoveTask(tid);
        m_erased.insert(tid);
    }
    return true;
}

// ---- head icons ---------------------------------------------------------------------------------------

bool ZelkResTransfer::ReqDownloadUserIcon(const int32_t& userId, const bool& queued)
{
    if (!queued)
        return DownloadUserIconDirect(userId);
    IceUtil::Handle<DownloadIconThread> worker;
    {
        IceUtil::RecMutex::Lock lock(m_mutex);
        worker = m_iconThread;
    }
    if (!worker)
        return false;
    worker->Push(userId);
    return true;
}

// Shared by both transfer classes. It succeeds only when the roster gives both a non-empty uri and
// a non-empty path; uri may already be filled when it returns false, so callers must go by the
// result.
bool HeadIconSource(int32_t userId, std::string& uri, std::wstring& path)
{
    ZelkRosterPtr roster = ZelkRoster::GetInstance();
    if (!roster->GetPersonIconUrl(userId, uri) || uri.empty())
        return false;
    path = roster->GetPersonIconFilePath(userId);
    return !path.empty();
}

bool ZelkResTransfer::DownloadUserIconDirect(const int32_t& userId)
{
    std::string uri;
    std::wstring path;
    return HeadIconSource(userId, uri, path) && reqDirectDownload(userId, uri, path);
}

void ZelkResTransfer::SaveDownloadedIcon(const DirectDownloadResponse& response, const FileTransferCookiePtr& cookie)
{
    IceUtil::Handle<SaveIconThread> worker;
    {
        IceUtil::RecMutex::Lock lock(m_mutex);
        worker = m_saveThread;
    }
    SaveIconRequest request;
    request.cookie = cookie;
    // The bytes are copied into the request because the queued save can run after the response has
    // gone. Without a worker, before Start or after Stop, the icon is saved on the calling thread
    // instead.
    request.data.assign(response.data.begin(), response.data.end());
    if (worker)
        worker->Push(request, false);
    else
        SaveIconThread::SaveIcon(request, nullptr);
}

// The whole picture travels in one request, with no task and no tid, so pause and cancel do not
// apply to it. An empty or unreadable file gives false.
bool ZelkResTransfer::ReqUploadUserIcon(const int32_t& userId, const std::wstring& path)
{
    const std::string data = ReadFileToString(path.c_str());
    if (data.empty())
        return false;
    return reqDirectUpload(userId, data);
}

// ---- reports ------------------------------------------------------------------------------------------

double ZelkResTransfer::Speed(const TransferTask& task)
{
    const double seconds = static_cast<double>(win::GetTickCount64() - task.progress.startClock) / 1000.0;
    return seconds < 0.000001 ? 0.0 : static_cast<double>(task.progress.bytesThisRun) / seconds;
}

void ZelkResTransfer::ReportPre(const TransferTaskPtr& task)
{
    // The values are copied now because the task goes on changing before the closure runs.
    // IsErased is asked at delivery instead, so that a cancel made in between still stops the
    // report.
    const TransferInfo info = task->info;
    const int64_t total = task->progress.total;
    const int64_t position = task->progress.position;
    ZelkResTransferPtr self = this;
    win::PostToUi([self, task, info, total, position] {
        if (info.observer && !self->IsErased(info.tid))
            info.observer->OnPreTransfer(info.tid, info.transferKey, info.type, info.direction, total, position);
    });
}

void ZelkResTransfer::ReportProgress(const TransferTaskPtr& task)
{
    const TransferInfo info = task->info;
    const int64_t total = task->progress.total;
    const int64_t position = task->progress.position;
    // Worked out here rather than in the closure, so that time spent waiting for the
    // user-interface thread does not count as transfer time.
    const double speed = Speed(*task);
    ZelkResTransferPtr self = this;
    win::PostToUi([self, task, info, total, position, speed] {
        if (info.observer && !self->IsErased(info.tid))
            info.observer->OnTransfering(info.tid, info.transferKey, info.type, info.direction, total, position,
                                         speed);
    });
}

// Size, position and uri come from the caller because they are not always the task's own: a
// refused download reports the server's size. The task is not removed here, so a caller that ends
// the transfer does that itself.
void ZelkResTransfer::ReportPost(const TransferTaskPtr& task, int64_t fileSize, int64_t position,
                                 const std::string& uri, int32_t code, const std::string& text)
{
    const TransferInfo info = task->info;
    ZelkResTransferPtr self = this;
    win::PostToUi([self, task, info, fileSize, position, uri, code, text] {
        if (!info.observer || self->IsErased(info.tid))
            return;
        info.observer->OnPostTransfer(info.tid, info.localPath, info.transferKey, info.type, info.direction,
                                      fileSize, position, uri, code, text);
    });
}

// ---- issuers ------------------------------------------------------------------------------------------

bool ZelkResTransfer::reqCreateResUpTask(const TransferTaskPtr& task)
{
    return Issue("reqCreateResUpTask", [&](const ResourceTransferPrx& transfer,
                                           const ZelkResourceTransferCallbackPtr& callback) {
        CreateResUpTaskRequest request = ChunkHeader<CreateResUpTaskRequest>();
        task->progress.deviceRegId = request.deviceRegId;
        // The total must hold the file's size by now; ReqUploadRes sets it before calling.
        request.fileSize = task->progress.total;
        request.reserved2 = 0;
        transfer->begin_createResUpTask(
            request,
            newCallback_ResourceTransfer_createResUpTask(callback, &ZelkResourceTransferCallback::createResUpTaskCB,
                                                         &ZelkResourceTransferCallback::resTransferFailureCB),
            CookieOf(task));
    });
}

bool ZelkResTransfer::reqUploadRes(const TransferTaskPtr& task, const ByteSeq& data)
{
    return Issue("reqUploadRes", [&](const ResourceTransferPrx& transfer,
                                     const ZelkResourceTransferCallbackPtr& callback) {
        UpResRequest request = ChunkHeader<UpResRequest>(task);
        request.taskId = task->progress.resTaskId;
        request.begin = task->progress.position;
        // The end names the last byte, not the one after it: 1000 bytes at position 4096 go out as
        // 4096 to 5095.
        request.end = task->progress.position + static_cast<int64_t>(data.size()) - 1;
        request.data = data;
        transfer->begin_uploadRes(
            request,
            newCallback_ResourceTransfer_uploadRes(callback, &ZelkResourceTransferCallback::uploadResCB,
                                                   &ZelkResourceTransferCallback::resTransferFailureCB),
            CookieOf(task));
    });
}

// Sent once the file is read to its end. The transfer is not over with this: the stored uri comes
// with the pushed result, and OnResTransResult then reports and removes the task.
bool ZelkResTransfer::reqEndResUpTask(const TransferTaskPtr& task)
{
    return Issue("reqEndResUpTask", [&](const ResourceTransferPrx& transfer,
                                        const ZelkResourceTransferCallbackPtr& callback) {
        EndResUpTaskRequest request = ChunkHeader<EndResUpTaskRequest>(task);
        request.taskId = task->progress.resTaskId;
        request.reserved2 = 0;
        transfer->begin_endResUpTask(
            request,
            newCallback_ResourceTransfer_endResUpTask(callback, &ZelkResourceTransferCallback::endResUpTaskCB,
                                                      &ZelkResourceTransferCallback::resTransferFailureCB),
            CookieOf(task));
    });
}

bool ZelkResTransfer::reqCreateResDownTask(const TransferTaskPtr& task)
{
    return Issue("reqCreateResDownTask", [&](const ResourceTransferPrx& transfer,
                                             const ZelkResourceTransferCallbackPtr& callback) {
        CreateResDownTaskRequest request = ChunkHeader<CreateResDownTaskRequest>();
        // Kept for the chunk requests, which would otherwise have to read the device number
        // themselves.
        task->progress.deviceRegId = request.deviceRegId;
        request.uri = task->info.uri;
        transfer->begin_createResDownTask(
            request,
            newCallback_ResourceTransfer_createResDownTask(callback,
                                                           &ZelkResourceTransferCallback::createResDownTaskCB,
                                                           &ZelkResourceTransferCallback::resTransferFailureCB),
            CookieOf(task));
    });
}

// The caller chooses the range: a fresh download asks for kChunk from its position, a resumed one
// for kResumeChunk. Position is not moved here, since nothing has been received yet.
bool ZelkResTransfer::reqDownRes(const TransferTaskPtr& task, int64_t begin, int64_t end)
{
    return Issue("reqDownRes", [&](const ResourceTransferPrx& transfer,
                                   const ZelkResourceTransferCallbackPtr& callback) {
        DownResRequest request = ChunkHeader<DownResRequest>(task);
        request.taskId = task->progress.resTaskId;
        request.begin = begin;
        request.end = end;
        transfer->begin_downRes(request,
                                newCallback_ResourceTransfer_downRes(callback, &ZelkResourceTransferCallback::downResCB,
                                                                     &ZelkResourceTransferCallback::resTransferFailureCB),
                                CookieOf(task));
    });
}

// Closes the task on the server's side only; the local task stays registered and its file open.
bool ZelkResTransfer::reqEndResDownTask(const TransferTaskPtr& task)
{
    return Issue("reqEndResDownTask", [&](const ResourceTransferPrx& transfer,
                                          const ZelkResourceTransferCallbackPtr& callback) {
        EndResDownTaskRequest request = ChunkHeader<EndResDownTaskRequest>(task);
        request.taskId = task->progress.resTaskId;
        request.reserved2 = 0;
        transfer->begin_endResDownTask(
            request,
            newCallback_ResourceTransfer_endResDownTask(callback, &ZelkResourceTransferCallback::endResDownTaskCB,
                                                        &ZelkResourceTransferCallback::resTransferFailureCB),
            CookieOf(task));
    });
}

bool ZelkResTransfer::reqDirectDownload(int32_t userId, const std::string& uri, const std::wstring& iconPath)
{
    return Issue("reqDirectDownload", [&](const ResourceTransferPrx& transfer,
                                          const ZelkResourceTransferCallbackPtr& callback) {
        DirectDownloadRequest request = ChunkHeader<DirectDownloadRequest>();
        request.uri = uri;
        // No task stands behind this request, so the cookie carries what the answer needs: whose
        // picture it is and where it goes. No tid or run is set, and failures go to a handler of
        // their own instead of the one used for chunked transfers.
        FileTransferCookiePtr cookie = new FileTransferCookie();
        cookie->userId = userId;
        cookie->toBitmap = true;
        cookie->iconPath = iconPath;
        transfer->begin_directDownload(
            request,
            newCallback_ResourceTransfer_directDownload(callback, &ZelkResourceTransferCallback::directDownloadCB,
                                                        &ZelkResourceTransferCallback::handleDirectDownloadException),
            cookie);
    });
}

bool ZelkResTransfer::reqDirectUpload(int32_t userId, const std::string& data)
{
    return Issue("reqDirectUpload", [&](const ResourceTransferPrx& transfer,
                                        const ZelkResourceTransferCallbackPtr& callback) {
        DirectUploadRequest request = ChunkHeader<DirectUploadRequest>();
        request.data.assign(data.begin(), data.end());
        request.flag = 1;
        FileTransferCookiePtr cookie = new FileTransferCookie();
        // The user id is the only link between the answer and this upload, as no task is
        // registered for it.
        cookie->userId = userId;
        transfer->begin_directUpload(
            request,
            newCallback_ResourceTransfer_directUpload(callback, &ZelkResourceTransferCallback::directUploadCB,
                                                      &ZelkResourceTransferCallback::handleDirectUploadException),
            cookie);
    });
}

} // namespace Zelk
