// The file store's operations that reach beyond it: the quick upload (asking
// the server whether it holds the same file already), the notice after each
// chat upload, and head icons with their after-work.
#include "ZelkDFSTransfer.h"

#include "ZelkRequestCommon.h"
#include "ZelkRequestRoad.h"
#include "ZelkResTransfer.h"
#include "ZelkResourceTransferCallback.h"
#include "ZelkUIRoster.h"
#include "common/FileDigest.h"
#include "common/SystemHelper.h"
#include "main/PictureFiles.h"

#include <ZelkIce/Error2String.h>
#include <win/Clock.h>
#include <win/MessageWindow.h>

#include <QString>

#include <algorithm>
#include <filesystem>
#include <memory>
#include <system_error>

#include <glog/logging.h>

namespace Zelk {

namespace {

const char* const kResourceTransferId = "Zelk.ResourceTransfer.ID";

// A head picture is fetched beside the one in use and takes its place only
// once it is complete: a failed download leaves the old picture, not an
// empty file.
const char kHeadPartSuffix[] = ".part";

std::wstring Wide(const std::string& utf8)
{
    return QString::fromStdString(utf8).toStdWString();
}

std::string HeadPathOf(const std::string& part)
{
    const size_t n = sizeof kHeadPartSuffix - 1;
    if (part.size() > n && part.compare(part.size() - n, n, kHeadPartSuffix) == 0)
        return part.substr(0, part.size() - n);
    return part;
}

bool MoveIntoPlace(const std::string& from, const std::string& to)
{
    if (from == to)
        return true;
    std::error_code error;
    std::filesystem::rename(std::filesystem::u8path(from), std::filesystem::u8path(to), error);
    if (error)
        LOG(ERROR) << "[ZelkDFSTransfer]==>head picture not moved into place: " << error.message();
    return !error;
}

} // namespace

int32_t ZelkDFSTransfer::ReqBeginQuickUpload(const TransferInfo& info)
{
    if (!m_started)
        return 0;
    int64_t size = 0;
    CFileHandle file;
    if (!file.Open(Wide(info.localPath), CFileHandle::kRead) || !file.GetSize(size))
        return 0;
    file.Close();
    int32_t key = 0;
    do {
        key = MakeRandomDigits();
    } while (key == 0 || HasTransferTask(key));

    // The transfer exists under its key from now on, so that pause and cancel
    // find it while its fingerprint is taken and the server is asked; the
    // answer looks it up.
    TransferTaskPtr placeholder = new TransferTask();
    placeholder->info = info;
    placeholder->info.tid = 0;
    placeholder->info.fileSize = size;
    {
        IceUtil::RecMutex::Lock lock(m_tasksLock);
        m_tasks[key] = placeholder;
    }
    // The fingerprint reads the whole file, which may be large: the worker
    // takes it, and the question to the server goes from the user-interface
    // thread. The result names the transfer by its key only.
    std::shared_ptr<ZelkDFSTransfer*> target = m_hashTarget;
    m_hasher->Push(key, Wide(info.localPath), [target, key, size](const std::string& hash) {
        win::PostToUi([target, key, size, hash] {
            if (ZelkDFSTransfer* self = *target)
                self->AskQuickUpload(key, size, hash);
        });
    });
    return key;
}

void ZelkDFSTransfer::SetHashFileForTesting(QuickUploadHasher::HashFile hashFile)
{
    m_hasher->Stop();
    m_hasher.reset(new QuickUploadHasher(std::move(hashFile)));
}

void ZelkDFSTransfer::AskQuickUpload(int32_t key, int64_t size, const std::string& hash)
{
    TransferTaskPtr task;
    if (!FindTask(key, task) || task->info.tid != 0 || task->info.state == kTransferFinished)
        return; // cancelled or stopped while the fingerprint was taken
    if (task->info.state == kTransferPaused)
        return; // paused meanwhile: its resume sends the file without the question
    const TransferInfo info = task->info;
    if (hash.empty())
        return EndQuickUpload(task, key, 23007);
    const bool asked = IssueRequest(RequestLabel("ReqBeginQuickUpload"), [&] {
        RequestSession session;
        ResourceTransferPrx transfer = session.Proxy<ResourceTransferPrx>(kResourceTransferId);
        BeginQuickUploadRequest request;
        FillRequestHeader(request);
        QuickUploadFileInfo file;
        file.hash.assign(hash.begin(), hash.end());
        file.size = size;
        request.files.push_back(file);
        QuickUploadFileTransferCookiePtr cookie = new QuickUploadFileTransferCookie();
        cookie->info = info;
        cookie->key = key;
        cookie->size = size;
        cookie->hash = hash;
        ZelkResourceTransferCallbackPtr callback =
            new ZelkResourceTransferCallback(Ice::getProcessLogger(), session.Coordinator());
        transfer->begin_BeginQuickUpload(
            request,
            newCallback_ResourceTransfer_BeginQuickUpload(callback, &ZelkResourceTransferCallback::beginQuickUploadCB,
                                                          &ZelkResourceTransferCallback::beginQuickUploadFailureCB),
            cookie);
    });
    if (!asked)
        EndQuickUpload(task, key, 24001);
}

// The caller already holds the key, so a failure before the question left
// ends the transfer at once with what failed: the file could not be read
// (23007) or the request could not be sent (24001).
void ZelkDFSTransfer::EndQuickUpload(const TransferTaskPtr& task, int32_t key, int32_t code)
{
    const std::string text = Error2String::LocalErr2Str(code);
    LOG(ERROR) << "[ZelkDFSTransfer]==>quick upload ended before its question [key=" << key << "][code=" << code
               << "]";
    task->info.state = kTransferFinished;
    const TransferInfo& info = task->info;
    if (info.observer)
        info.observer->OnPostTransfer(key, info.localPath, info.transferKey, info.type, info.direction, 0, 0,
                                      std::string(), code, text);
}

void ZelkDFSTransfer::OnQuickUploadAnswer(int32_t key, const std::string& uri, bool failed)
{
    ZelkDFSTransferPtr self = this;
    // Answers arrive on Ice threads; the task and its observer belong to the
    // user-interface thread.
    win::PostToUi([self, key, uri, failed] {
        TransferTaskPtr task;
        if (!self->FindTask(key, task) || task->info.tid != 0 || task->info.state == kTransferFinished)
            return; // cancelled meanwhile, already sent, or already answered
        const TransferInfo info = task->info;
        const auto end = [&](const std::string& storedUri, int32_t code, const std::string& text) {
            task->info.state = kTransferFinished;
            if (info.observer)
                info.observer->OnPostTransfer(key, info.localPath, info.transferKey, info.type, info.direction, 0, 0,
                                              storedUri, code, text);
        };
        if (!uri.empty())
            return end(uri, 0, std::string()); // already stored: nothing to send
        if (info.state == kTransferPaused)
            return; // sent when resumed, whether the question was answered or not
        if (failed)
            return end(std::string(), -2, "传输超时");
        if (!self->ReqUploadResWithKey(key, info))
            end(std::string(), -2, "传输超时");
    });
}

bool ZelkDFSTransfer::ReqEndQuickUploadRequest(const QuickUploadFileInfo& file)
{
    return IssueRequest(RequestLabel("ReqEndQuickUploadRequest"), [&] {
        RequestSession session;
        ResourceTransferPrx transfer = session.Proxy<ResourceTransferPrx>(kResourceTransferId);
        EndQuickUploadRequest request;
        FillRequestHeader(request);
        request.files.push_back(file);
        EndQuickUploadCookiePtr cookie = new EndQuickUploadCookie();
        cookie->file = file;
        ZelkResourceTransferCallbackPtr callback =
            new ZelkResourceTransferCallback(Ice::getProcessLogger(), session.Coordinator());
        transfer->begin_EndQuickUpload(
            request,
            newCallback_ResourceTransfer_EndQuickUpload(callback, &ZelkResourceTransferCallback::endQuickUploadCB,
                                                        &ZelkResourceTransferCallback::endQuickUploadFailureCB),
            cookie);
    });
}

// ---- head icons ---------------------------------------------------------------------------------------

bool ZelkDFSTransfer::ReqDownloadUserIcon(const int32_t& userId)
{
    std::string uri;
    std::wstring path;
    if (!HeadIconSource(userId, uri, path))
        return false;
    // Every fetch of a user's picture fills the same part file, and its end
    // moves that file into place: one fetch at a time. One of the same
    // picture (running, or ended and not yet reported) answers this ask too;
    // one of an older picture is dropped with its part file.
    {
        IceUtil::RecMutex::Lock lock(m_tasksLock);
        for (const auto& entry : m_tasks) {
            const TransferTaskPtr& task = entry.second;
            if (!task || task->info.type != kTransferHeadIcon || task->info.direction != kTransferDownload ||
                task->userValue != userId)
                continue;
            if (task->info.uri == uri)
                return true;
            const int32_t key = entry.first;
            CancelTransferRes(key, true, true);
            break;
        }
    }
    TransferInfo info;
    info.transferKey = CreateGuidString();
    info.type = kTransferHeadIcon;
    info.direction = kTransferDownload;
    info.localPath = QString::fromStdWString(path).toStdString() + kHeadPartSuffix;
    info.uri = uri;
    info.observer = this;
    info.state = kTransferNew;
    return ReqDownloadRes(info, userId) != 0;
}

// User-interface thread. A record that names another picture by now (the
// own record after signing in to another server, a new picture announced)
// is fetched at once; the same picture is asked for again after a pause, a
// few times, in case the store was only out of reach.
void ZelkDFSTransfer::RetryHeadDownload(int32_t userId, const std::string& failedUri)
{
    std::string uri;
    std::wstring path;
    if (!HeadIconSource(userId, uri, path)) {
        m_headRetries.erase(userId);
        return;
    }
    if (uri != failedUri) {
        m_headRetries.erase(userId);
        ReqDownloadUserIcon(userId);
        return;
    }
    const int tries = ++m_headRetries[userId];
    if (tries > kHeadRetries) {
        LOG(ERROR) << "[ZelkDFSTransfer]==>head picture not fetched, given up [userId=" << userId << "]";
        m_headRetries.erase(userId);
        return;
    }
    ZelkDFSTransferPtr self(this);
    // The timer's id is set before its closure can reach this thread; a
    // picture that stays unknown is asked for again after every repaint, so
    // the id of each pause that ended is dropped.
    auto timer = std::make_shared<std::uint64_t>(0);
    *timer = win::Schedule(static_cast<std::uint32_t>(kHeadRetryPauseMs * tries), [self, userId, timer] {
        win::PostToUi([self, userId, timer] {
            auto& timers = self->m_headRetryTimers;
            timers.erase(std::remove(timers.begin(), timers.end(), *timer), timers.end());
            // Nothing more once the transfers stopped (signed out, exiting).
            if (self->m_started && !self->ReqDownloadUserIcon(userId))
                self->m_headRetries.erase(userId);
        });
    });
    m_headRetryTimers.push_back(*timer);
}

void ZelkDFSTransfer::CancelHeadRetries()
{
    for (std::uint64_t timer : m_headRetryTimers)
        win::CancelScheduled(timer);
    m_headRetryTimers.clear();
    m_headRetries.clear();
}

bool ZelkDFSTransfer::ReqUploadUserIcon(const int32_t& userId, const std::wstring& path)
{
    TransferInfo info;
    info.transferKey = CreateGuidString();
    info.type = kTransferHeadIcon;
    info.direction = kTransferUpload;
    info.localPath = QString::fromStdWString(path).toStdString();
    info.observer = this;
    info.state = kTransferNew;
    info.uploadKind = 1;
    return ReqUploadRes(info, userId) != 0;
}

void ZelkDFSTransfer::OnHeadIconTransferred(const PostTransferParam& report, const int32_t& userId)
{
    bool succeeded = report.errorCode == 0 && report.errorText.empty();
    ZelkRosterPtr roster = ZelkRoster::GetInstance();
    if (report.direction == kTransferUpload) {
        roster->SignalIconUpload(userId, report.uri, succeeded);
        return;
    }
    const std::string head = HeadPathOf(report.localPath);
    if (succeeded) {
        Quarn::PersonIcon icon;
        succeeded = roster->GetPersonIcon(userId, icon) && MoveIntoPlace(report.localPath, head) &&
                    SaveHeadIconVariants(head);
        if (succeeded) {
            icon.path = head;
            succeeded = roster->SavePersonIcon(icon);
        }
    }
    if (head != report.localPath)
        std::filesystem::remove(std::filesystem::u8path(report.localPath));
    if (succeeded)
        m_headRetries.erase(userId);
    else
        RetryHeadDownload(userId, report.uri);
    roster->SignalUserIconChanged(userId, succeeded);
}

bool ZelkDFSTransfer::SaveHeadIconVariants(const std::string& path)
{
    const std::wstring wide = Wide(path);
    const std::string data = ReadFileToString(wide.c_str());
    if (data.empty())
        return false;
    if (!DuiLib::WriteHeadVariants(data.data(), data.size(), wide)) {
        LOG(ERROR) << "ZelkDFSTransfer: head variants not written! userIcon = " << path;
        return false;
    }
    return true;
}

} // namespace Zelk
