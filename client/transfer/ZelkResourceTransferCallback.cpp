/*
 * Turns the answers to resource requests into the next step of a transfer or into its end. An
 * upload goes from the create answer through one answer per chunk to the commit answer, with the
 * following request sent from inside the answer before it. A download's create answer asks for no
 * data itself; the data answers then ask for range after range until the position equals the
 * total. The cookie's tid and run lead to the task, whose state the chunk answers change under the
 * transfer's lock. Refusals, local failures and Ice exceptions of these operations meet in one
 * handler, while head icons and quick-upload questions touch no task and go on to the roster, the
 * icon transfer or ZelkDFSTransfer.
 */
#include "ZelkResourceTransferCallback.h"

#include "ZelkDFSTransfer.h"
#include "ZelkRequestRoad.h"
#include "ZelkResTransfer.h"
#include "ZelkUIRoster.h"

#include <glog/logging.h>

namespace Zelk {

// Every answer here settles and reports on the Ice client thread that
// delivered it: the transfer goes on from there, the observer's reports are
// handed to the user-interface thread by ZelkResTransfer, and the roster's
// head-icon signals are emitted on that thread for receivers that hand their
// window work over themselves.

// The six chunk answers: a refusal, or a failed step of the answer's own,
// ends the transfer with one report; a task cancelled meanwhile, or paused and
// resumed since the request left, is left be.
template <class Body>
void ZelkResourceTransferCallback::ChunkAnswer(int retCode, const FileTransferCookiePtr& cookie,
                                               const char* failureText, Body body)
{
    // The first lambda below captures by reference, so it has to run before this method returns.
    // The report captures by value and thereby holds its own handle to this object, its cookie and
    // a copy of the text.
    ZelkResourceTransferCallbackPtr self(this);
    const std::string text = failureText;
    AnswerRequest(
        ReportThread::kIceClient,
        [&]() -> RequestOutcome {
            // Tested before the cookie, so a refusal without a cookie still reaches the handler
            // and is logged there, though no task can be found for it.
            if (retCode != 0)
                return RequestOutcome::FromRetCode(retCode);
            if (!cookie)
                return RequestOutcome::Quiet();
            // Cancelled, or paused and resumed, meanwhile: left be.
            return ZelkResTransfer::GetInstance()->AnswerOfRun(
                cookie->tid, cookie->run, [&](const TransferTaskPtr& task) { return body(*task, task); });
        },
        [self, cookie, text](const RequestOutcome& outcome) {
            if (!outcome.ok())
                self->handleResTransferException(outcome, cookie, text);
        });
}

void ZelkResourceTransferCallback::createResUpTaskCB(const CreateResUpTaskResponse& response,
                                                     const FileTransferCookiePtr& cookie)
{
    // The server id is kept even for a paused task, but then no data goes out. Otherwise the first
    // chunk is sent from the task's position. SendNextChunk raises on failure, which skips the
    // Touch and ends the transfer through the handler.
    ChunkAnswer(response.retCode, cookie, "创建上传资源任务失败", [&](TransferTask& task, const TransferTaskPtr& handle) {
        task.progress.resTaskId = response.taskId;
        if (task.info.state != kTransferPaused) {
            ZelkResTransfer::GetInstance()->SendNextChunk(task.info.tid, handle);
            task.Touch(true);
        }
        return RequestOutcome::Answered();
    });
}

namespace {

// One confirmed chunk: the first of a run announces the transfer, the others
// report progress; a paused task reports nothing.
void ReportChunk(TransferTask& task, const TransferTaskPtr& handle)
{
    // ReportPre goes out while the state is still new, and the change to running makes the next
    // chunk take the other branch. Three confirmed chunks of a new task therefore give one pre
    // report and two progress reports.
    if (task.info.state == kTransferNew) {
        ZelkResTransfer::GetInstance()->ReportPre(handle);
        task.info.state = kTransferRunning;
    } else if (task.info.state != kTransferPaused) {
        ZelkResTransfer::GetInstance()->ReportProgress(handle);
    }
}

} // namespace

void ZelkResourceTransferCallback::uploadResCB(const UpResResponse& response, const FileTransferCookiePtr& cookie)
{
    ChunkAnswer(response.retCode, cookie, "上传资源任务失败", [&](TransferTask& task, const TransferTaskPtr& handle) {
        // The position moves when a chunk is confirmed, not when it is sent, so lastChunk must
        // still hold the length of the chunk this answer belongs to. A file of 70000 bytes moves
        // to 32768, 65536 and 70000, and at 70000 SendNextChunk sends the commit instead of data.
        // The bytes count for a paused task too, since the server already has them and a resume
        // must not start before them.
        task.progress.position += task.progress.lastChunk;
        task.progress.bytesThisRun += static_cast<uint64_t>(task.progress.lastChunk);
        ReportChunk(task, handle);
        if (task.info.state != kTransferPaused) {
            m_logger->trace("file", "[ZelkResourceTransferCallback]==>uploadResCB:sendData");
            ZelkResTransfer::GetInstance()->SendNextChunk(task.info.tid, handle);
            task.Touch(true);
        }
        return RequestOutcome::Answered();
    });
}

void ZelkResourceTransferCallback::endResUpTaskCB(const EndResUpTaskResponse& response,
                                                  const FileTransferCookiePtr& cookie)
{
    // An accepted commit does not finish the upload: nothing is reported and the task stays
    // registered. It now waits up to 600 seconds for the server's transfer-result push.
    ChunkAnswer(response.retCode, cookie, "提交上传资源任务失败", [&](TransferTask& task, const TransferTaskPtr&) {
        task.SetTimeout(ZelkResTransfer::kWaitForServerSeconds);
        return RequestOutcome::Answered();
    });
}

void ZelkResourceTransferCallback::createResDownTaskCB(const CreateResDownTaskResponse& response,
                                                       const FileTransferCookiePtr& cookie)
{
    ChunkAnswer(response.retCode, cookie, "创建下载资源任务失败", [&](TransferTask& task, const TransferTaskPtr&) {
        // Must be set before ApplyEarlyResult, which is given only the server id and needs a task
        // that holds it. That call re-enters the transfer while its lock is held, which works
        // because the mutex is recursive.
        task.progress.resTaskId = response.taskId;
        task.Touch(true);
        ZelkResTransfer::GetInstance()->ApplyEarlyResult(response.taskId);
        return RequestOutcome::Answered();
    });
}

void ZelkResourceTransferCallback::downResCB(const DownResResponse& response, const FileTransferCookiePtr& cookie)
{
    ChunkAnswer(response.retCode, cookie, "下载资源任务失败",
                [&](TransferTask& task, const TransferTaskPtr& handle) -> RequestOutcome {
        ZelkResTransferPtr path = ZelkResTransfer::GetInstance();
        const int size = static_cast<int>(response.data.size());
        // A short write fails before the position moves, so the position never counts bytes that
        // did not reach the file. An empty answer skips the write and is dealt with further down.
        if (size > 0 && task.progress.file.Write(response.data.data(), size) != size)
            return RequestOutcome::Local(23009, "写入文件失败");
        task.progress.lastChunk = size;
        task.progress.position += size;
        task.progress.bytesThisRun += static_cast<uint64_t>(size);
        ReportChunk(task, handle);
        // Checked after the write and the counting, so that file and position agree when the task
        // is resumed. Even if this chunk was the last one, a paused task neither closes its file
        // nor sends the end request here.
        if (task.info.state == kTransferPaused)
            return RequestOutcome::Answered();
        // The file is closed and the timer stopped before the server is told that the download has
        // ended. The task itself is finished and removed in endResDownTaskCB, not here.
        if (task.progress.position == task.progress.total) {
            task.progress.file.Close();
            task.StopTimer(true);
            if (!path->reqEndResDownTask(handle))
                return RequestOutcome::Local(24005, "下载资源失败");
            return RequestOutcome::Answered();
        }
        // An empty answer asks for the same range again, a bounded number of
        // times: a server that keeps answering nothing must not spin forever.
        if (path->CountEmptyAnswer(task.info.tid, size == 0) > ZelkResTransfer::kEmptyAnswersMax)
            return RequestOutcome::Local(24005, "下载资源失败");
        // After an empty answer the position has not moved, so this is the same range again; a
        // count of 5 still asks, a count of 6 has failed above. The end of the range is not cut to
        // the total: at 32768 of 40000 bytes it asks for 32768 to 65536, and the 7232 bytes that
        // are left bring the position to the total.
        if (!path->reqDownRes(handle, task.progress.position, task.progress.position + ZelkResTransfer::kChunk))
            return RequestOutcome::Local(24003, "请求下载资源失败");
        task.Touch(true);
        return RequestOutcome::Answered();
    });
}

void ZelkResourceTransferCallback::endResDownTaskCB(const EndResDownTaskResponse& response,
                                                    const FileTransferCookiePtr& cookie)
{
    // Unlike the other download steps this one does not look for a pause: the task is reported and
    // removed whatever its state was.
    ChunkAnswer(response.retCode, cookie, "提交下载资源任务失败", [&](TransferTask& task, const TransferTaskPtr& handle) {
        task.StopTimer(true);
        task.info.state = kTransferFinished;
        // A total of 0 counts as incomplete, because 0 == 0 would otherwise pass for a finished
        // download. The observer then gets 24005 although the server accepted the end request.
        const bool complete = task.progress.total != 0 && task.progress.position == task.progress.total;
        ZelkResTransferPtr path = ZelkResTransfer::GetInstance();
        path->ReportPost(handle, task.progress.total, task.progress.position, task.info.uri, complete ? 0 : 24005,
                         complete ? std::string() : std::string("下载资源失败"));
        path->RemoveTask(task.info.tid);
        return RequestOutcome::Answered();
    });
}

void ZelkResourceTransferCallback::resTransferFailureCB(const Ice::Exception& ex, const FileTransferCookiePtr& cookie)
{
    ZelkResourceTransferCallbackPtr self(this);
    // The text given here is used when the outcome is an Ice failure, together with code -1; an
    // outcome of another kind brings its own code and text.
    AnswerFailure(ReportThread::kIceClient, ex, [self, cookie](const RequestOutcome& outcome) {
        self->handleResTransferException(outcome, cookie, "网络异常");
    });
}

// A refusal and a failed step report their code and its text; a failure of
// Ice reports -1 and the operation's own text.
void ZelkResourceTransferCallback::handleResTransferException(const RequestOutcome& outcome,
                                                              const FileTransferCookiePtr& cookie,
                                                              const std::string& failureText)
{
    const bool noAnswer = outcome.kind() == RequestOutcome::kIceFailure;
    const int32_t code = noAnswer ? -1 : outcome.code();
    const std::string text = noAnswer ? failureText : outcome.text();
    LOG(ERROR) << "[ZelkResourceTransfer]==>" << outcome.Describe();
    TransferTaskPtr task;
    // The error is logged before this test, so a failure from an earlier run leaves a trace in the
    // log but cannot stop or report the run that replaced it.
    if (!cookie || !ZelkResTransfer::GetInstance()->FindTaskOfRun(cookie->tid, cookie->run, task))
        return;
    // Answered, though refused: a resume sends its request again.
    ZelkResTransfer::GetInstance()->AnswerOfRun(cookie->tid, cookie->run,
                                                [](const TransferTaskPtr&) { return RequestOutcome::Quiet(); });
    // The timer stops for a paused task as well, but its observer hears nothing. The task is not
    // removed here and its state is left as it was, so a paused one can still be resumed.
    task->StopTimer(true);
    if (cookie->tid > 0 && task->info.state != kTransferPaused)
        ZelkResTransfer::GetInstance()->ReportPost(task, task->progress.total, task->progress.position,
                                                   std::string(), code, text);
}

// ---- head icons in one piece --------------------------------------------------------------------------

void ZelkResourceTransferCallback::directUploadCB(const DirectUploadResponse& response,
                                                  const FileTransferCookiePtr& cookie)
{
    ZelkResourceTransferCallbackPtr self(this);
    // Copied out of the response because the report captures by value. An Ice failure uses the
    // same report with an empty uri.
    const std::string uri = response.uri;
    AnswerRequest(
        ReportThread::kIceClient, [&] { return RequestOutcome::FromRetCode(response.retCode); },
        [self, cookie, uri](const RequestOutcome& outcome) { self->ReportIconUpload(outcome, cookie, uri); });
}

void ZelkResourceTransferCallback::handleDirectUploadException(const Ice::Exception& ex,
                                                               const FileTransferCookiePtr& cookie)
{
    ZelkResourceTransferCallbackPtr self(this);
    AnswerFailure(ReportThread::kIceClient, ex, [self, cookie](const RequestOutcome& outcome) {
        self->ReportIconUpload(outcome, cookie, std::string());
    });
}

void ZelkResourceTransferCallback::ReportIconUpload(const RequestOutcome& outcome, const FileTransferCookiePtr& cookie,
                                                    const std::string& uri)
{
    // Without a cookie the signal is still raised, with user id 0, so that receivers learn the
    // outcome either way.
    const int userId = cookie ? cookie->userId : 0;
    if (outcome.ok()) {
        ZelkRoster::GetInstance()->SignalIconUpload(userId, uri, true);
        return;
    }
    m_logger->error("[handleDirectUploadException]==>" + outcome.Describe());
    ZelkRoster::GetInstance()->SignalIconUpload(userId, std::string(), false);
}

void ZelkResourceTransferCallback::directDownloadCB(const DirectDownloadResponse& response,
                                                    const FileTransferCookiePtr& cookie)
{
    // The save itself is queued on the icon worker, which reports it.
    AnswerRequest(
        ReportThread::kIceClient, [&] { return RequestOutcome::FromRetCode(response.retCode); },
        [&response, cookie](const RequestOutcome& outcome) {
            // The report reads the response by reference, so it has to run before this method
            // returns, unlike the reports above that carry their own copies.
            if (outcome.ok())
                ZelkResTransfer::GetInstance()->SaveDownloadedIcon(response, cookie);
            else
                ReportIconDownloadFailure(outcome, cookie);
        });
}

void ZelkResourceTransferCallback::handleDirectDownloadException(const Ice::Exception& ex,
                                                                 const FileTransferCookiePtr& cookie)
{
    AnswerFailure(ReportThread::kIceClient, ex,
                  [cookie](const RequestOutcome& outcome) { ReportIconDownloadFailure(outcome, cookie); });
}

void ZelkResourceTransferCallback::ReportIconDownloadFailure(const RequestOutcome& outcome,
                                                             const FileTransferCookiePtr& cookie)
{
    LOG(ERROR) << "[handleDirectDownloadException]==>" << outcome.Describe();
    // This signal covers failures of the request. On success nothing is signalled here, because
    // the icon is not yet saved when the answer arrives.
    ZelkRoster::GetInstance()->SignalUserIconChanged(cookie ? cookie->userId : 0, false);
}

// ---- quick upload -------------------------------------------------------------------------------------

// Any answer, refused or not, settles the question: a refusal only means
// that no stored copy is known, and the file is sent.
void ZelkResourceTransferCallback::beginQuickUploadCB(const BeginQuickUploadResponse& response,
                                                      const QuickUploadFileTransferCookiePtr& cookie)
{
    // Filled by the first lambda and read by the second, both by reference: they must run in that
    // order before this method returns. Left empty, it means that no stored copy can be used.
    std::string uri;
    AnswerRequest(
        ReportThread::kIceClient,
        [&] {
            // Only the first entry is looked at, and it must have a uri and match both the hash
            // and the size that were asked about. If the cookie says 1000 bytes and the entry has
            // the same hash but 999, uri stays empty. The hash arrives as a byte sequence and is
            // made a string to compare with the cookie's.
            if (response.retCode == 0 && !response.files.empty()) {
                const QuickUploadFileInfo& held = response.files.front();
                const std::string hash(held.hash.begin(), held.hash.end());
                if (!held.uri.empty() && hash == cookie->hash && held.size == cookie->size)
                    uri = held.uri;
            }
            return RequestOutcome::Answered();
        },
        [&uri, cookie](const RequestOutcome&) {
            // The last argument tells an answer (false) from an Ice failure (true); both can come
            // with an empty uri, so the uri alone would not show the difference. The key names the
            // upload that is waiting for this.
            ZelkDFSTransfer::GetInstance()->OnQuickUploadAnswer(cookie->key, uri, false);
        });
}

void ZelkResourceTransferCallback::beginQuickUploadFailureCB(const Ice::Exception& ex,
                                                             const QuickUploadFileTransferCookiePtr& cookie)
{
    AnswerFailure(ReportThread::kIceClient, ex, [cookie](const RequestOutcome& outcome) {
        LOG(ERROR) << "[beginQuickUploadFailureCB]==>" << outcome.Describe();
        ZelkDFSTransfer::GetInstance()->OnQuickUploadAnswer(cookie->key, std::string(), true);
    });
}

// The notice's answers only log.
void ZelkResourceTransferCallback::endQuickUploadCB(const EndQuickUploadResponse& response,
                                                    const EndQuickUploadCookiePtr& cookie)
{
    AnswerRequest(
        ReportThread::kIceClient, [&] { return RequestOutcome::FromRetCode(response.retCode); },
        [cookie](const RequestOutcome& outcome) {
            // A refused notice changes nothing in a transfer, so the uri and size from the cookie
            // go into the log to show which file it concerned.
            if (!outcome.ok())
                LOG(ERROR) << "[endQuickUploadCB]==> retCode:" << outcome.code() << ",uri:" << cookie->file.uri
                           << ",size:" << cookie->file.size;
        });
}

void ZelkResourceTransferCallback::endQuickUploadFailureCB(const Ice::Exception& ex,
                                                           const EndQuickUploadCookiePtr& cookie)
{
    AnswerFailure(ReportThread::kIceClient, ex, [cookie](const RequestOutcome& outcome) {
        LOG(ERROR) << "[endQuickUploadFailureCB] exception: " << outcome.Describe() << ",uri:" << cookie->file.uri
                   << ",size:" << cookie->file.size;
    });
}

} // namespace Zelk
