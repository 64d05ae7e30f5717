#include "ZelkResourceTransferCallback.h"

#include "ZelkDFSTransfer.h"
#include "ZelkResTransfer.h"
#include "ZelkUIRoster.h"

#include <ZelkIce/Error2String.h>
#include <ZelkSlice/ZelkLocalException.h>

#include <glog/logging.h>

#include <sstream>

namespace Zelk {

template <class Body>
void ZelkResourceTransferCallback::ChunkAnswer(int retCode, const FileTransferCookiePtr& cookie,
                                               const char* failureText, Body body)
{
    try {
        if (retCode != 0)
            throw ZelkException(retCode, Error2String::Err2Str(retCode));
        TransferTaskPtr task;
        if (!cookie || !ZelkResTransfer::GetInstance()->FindTask(cookie->tid, task))
            return; // cancelled meanwhile
        body(*task, task);
    } catch (const IceUtil::Exception& ex) {
        handleResTransferException(ex, cookie, failureText);
    }
}

void ZelkResourceTransferCallback::createResUpTaskCB(const CreateResUpTaskResponse& response,
                                                     const FileTransferCookiePtr& cookie)
{
    ChunkAnswer(response.retCode, cookie, "创建上传资源任务失败", [&](TransferTask& task, const TransferTaskPtr& handle) {
        task.progress.resTaskId = response.taskId;
        if (task.info.state != kTransferPaused) {
            ZelkResTransfer::GetInstance()->SendNextChunk(task.info.tid, handle);
            task.Touch(true);
        }
    });
}

namespace {

// One confirmed chunk: the first of a run announces the transfer, the others
// report progress; a paused task reports nothing.
void ReportChunk(TransferTask& task, const TransferTaskPtr& handle)
{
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
        task.progress.position += task.progress.lastChunk;
        task.progress.bytesThisRun += static_cast<uint64_t>(task.progress.lastChunk);
        ReportChunk(task, handle);
        if (task.info.state != kTransferPaused) {
            m_logger->trace("file", "[ZelkResourceTransferCallback]==>uploadResCB:sendData");
            ZelkResTransfer::GetInstance()->SendNextChunk(task.info.tid, handle);
            task.Touch(true);
        }
    });
}

void ZelkResourceTransferCallback::endResUpTaskCB(const EndResUpTaskResponse& response,
                                                  const FileTransferCookiePtr& cookie)
{
    ChunkAnswer(response.retCode, cookie, "提交上传资源任务失败", [&](TransferTask& task, const TransferTaskPtr&) {
        task.SetTimeout(ZelkResTransfer::kWaitForServerSeconds);
    });
}

void ZelkResourceTransferCallback::createResDownTaskCB(const CreateResDownTaskResponse& response,
                                                       const FileTransferCookiePtr& cookie)
{
    ChunkAnswer(response.retCode, cookie, "创建下载资源任务失败", [&](TransferTask& task, const TransferTaskPtr&) {
        task.progress.resTaskId = response.taskId;
        task.Touch(true);
        ZelkResTransfer::GetInstance()->ApplyEarlyResult(response.taskId);
    });
}

void ZelkResourceTransferCallback::downResCB(const DownResResponse& response, const FileTransferCookiePtr& cookie)
{
    ChunkAnswer(response.retCode, cookie, "下载资源任务失败", [&](TransferTask& task, const TransferTaskPtr& handle) {
        ZelkResTransferPtr path = ZelkResTransfer::GetInstance();
        const int size = static_cast<int>(response.data.size());
        if (size > 0 && task.progress.file.Write(response.data.data(), size) != size)
            throw ZelkLocalException(__FILE__, __LINE__, 23009, "写入文件失败");
        task.progress.lastChunk = size;
        task.progress.position += size;
        task.progress.bytesThisRun += static_cast<uint64_t>(size);
        ReportChunk(task, handle);
        if (task.info.state == kTransferPaused)
            return;
        if (task.progress.position == task.progress.total) {
            task.progress.file.Close();
            task.StopTimer(true);
            if (!path->reqEndResDownTask(handle))
                throw ZelkLocalException(__FILE__, __LINE__, 24005, "下载资源失败");
            return;
        }
        // An empty answer asks for the same range again, a bounded number of
        // times: a server that keeps answering nothing must not spin forever.
        if (path->CountEmptyAnswer(task.info.tid, size == 0) > ZelkResTransfer::kEmptyAnswersMax)
            throw ZelkLocalException(__FILE__, __LINE__, 24005, "下载资源失败");
        if (!path->reqDownRes(handle, task.progress.position, task.progress.position + ZelkResTransfer::kChunk))
            throw ZelkLocalException(__FILE__, __LINE__, 24003, "请求下载资源失败");
        task.Touch(true);
    });
}

void ZelkResourceTransferCallback::endResDownTaskCB(const EndResDownTaskResponse& response,
                                                    const FileTransferCookiePtr& cookie)
{
    ChunkAnswer(response.retCode, cookie, "提交下载资源任务失败", [&](TransferTask& task, const TransferTaskPtr& handle) {
        task.StopTimer(true);
        task.info.state = kTransferFinished;
        const bool complete = task.progress.total != 0 && task.progress.position == task.progress.total;
        ZelkResTransferPtr path = ZelkResTransfer::GetInstance();
        path->ReportPost(handle, task.progress.total, task.progress.position, task.info.uri, complete ? 0 : 24005,
                         complete ? std::string() : std::string("下载资源失败"));
        path->RemoveTask(task.info.tid);
    });
}

void ZelkResourceTransferCallback::resTransferFailureCB(const Ice::Exception& ex, const FileTransferCookiePtr& cookie)
{
    handleResTransferException(ex, cookie, "网络异常");
}

void ZelkResourceTransferCallback::handleResTransferException(const IceUtil::Exception& ex,
                                                              const FileTransferCookiePtr& cookie,
                                                              const std::string& failureText)
{
    int32_t code = -1;
    std::string text = failureText;
    std::ostringstream log;
    log << "[ZelkResourceTransfer]==>";
    if (const auto* server = dynamic_cast<const ZelkException*>(&ex)) {
        code = server->code;
        text = Error2String::Err2Str(code);
        log << server->reason << "(" << code << ")";
    } else if (const auto* local = dynamic_cast<const ZelkLocalException*>(&ex)) {
        code = local->code();
        text = Error2String::LocalErr2Str(code);
        log << local->text() << "(" << code << ")";
    } else {
        log << ex.what();
    }
    LOG(ERROR) << log.str();
    TransferTaskPtr task;
    if (!cookie || !ZelkResTransfer::GetInstance()->FindTask(cookie->tid, task))
        return;
    task->StopTimer(true);
    if (cookie->tid > 0 && task->info.state != kTransferPaused)
        ZelkResTransfer::GetInstance()->ReportPost(task, task->progress.total, task->progress.position,
                                                   std::string(), code, text);
}

// ---- head icons in one piece --------------------------------------------------------------------------

void ZelkResourceTransferCallback::directUploadCB(const DirectUploadResponse& response,
                                                  const FileTransferCookiePtr& cookie)
{
    if (response.retCode != 0) {
        handleDirectUploadException(ZelkException(response.retCode, Error2String::Err2Str(response.retCode)), cookie);
        return;
    }
    ZelkRoster::GetInstance()->SignalIconUpload(cookie->userId, response.uri, true);
}

void ZelkResourceTransferCallback::handleDirectUploadException(const Ice::Exception& ex,
                                                               const FileTransferCookiePtr& cookie)
{
    m_logger->error(std::string("[handleDirectUploadException]==>") + ex.what());
    ZelkRoster::GetInstance()->SignalIconUpload(cookie ? cookie->userId : 0, std::string(), false);
}

void ZelkResourceTransferCallback::directDownloadCB(const DirectDownloadResponse& response,
                                                    const FileTransferCookiePtr& cookie)
{
    if (response.retCode != 0) {
        handleDirectDownloadException(ZelkException(response.retCode, Error2String::Err2Str(response.retCode)),
                                      cookie);
        return;
    }
    ZelkResTransfer::GetInstance()->SaveDownloadedIcon(response, cookie);
}

void ZelkResourceTransferCallback::handleDirectDownloadException(const Ice::Exception& ex,
                                                                 const FileTransferCookiePtr& cookie)
{
    LOG(ERROR) << "[handleDirectDownloadException]==>" << ex.what();
    ZelkRoster::GetInstance()->SignalUserIconChanged(cookie ? cookie->userId : 0, false);
}

// ---- quick upload -------------------------------------------------------------------------------------

void ZelkResourceTransferCallback::beginQuickUploadCB(const BeginQuickUploadResponse& response,
                                                      const QuickUploadFileTransferCookiePtr& cookie)
{
    std::string uri;
    if (response.retCode == 0 && !response.files.empty()) {
        const QuickUploadFileInfo& held = response.files.front();
        const std::string hash(held.hash.begin(), held.hash.end());
        if (!held.uri.empty() && hash == cookie->hash && held.size == cookie->size)
            uri = held.uri;
    }
    ZelkDFSTransfer::GetInstance()->OnQuickUploadAnswer(cookie->key, uri, false);
}

void ZelkResourceTransferCallback::beginQuickUploadFailureCB(const Ice::Exception& ex,
                                                             const QuickUploadFileTransferCookiePtr& cookie)
{
    LOG(ERROR) << "[beginQuickUploadFailureCB]==>" << ex.what();
    ZelkDFSTransfer::GetInstance()->OnQuickUploadAnswer(cookie->key, std::string(), true);
}

void ZelkResourceTransferCallback::endQuickUploadCB(const EndQuickUploadResponse& response,
                                                    const EndQuickUploadCookiePtr& cookie)
{
    if (response.retCode == 0)
        return;
    LOG(ERROR) << "[endQuickUploadCB]==> retCode:" << response.retCode << ",uri:" << cookie->file.uri
               << ",size:" << cookie->file.size;
}

void ZelkResourceTransferCallback::endQuickUploadFailureCB(const Ice::Exception& ex,
                                                           const EndQuickUploadCookiePtr& cookie)
{
    LOG(ERROR) << "[endQuickUploadFailureCB] exception: " << ex.what() << ",uri:" << cookie->file.uri
               << ",size:" << cookie->file.size;
}

} // namespace Zelk
