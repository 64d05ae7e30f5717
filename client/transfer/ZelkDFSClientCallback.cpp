/*
 * Connects the file store library to the client's transfer tasks. The library calls these
 * functions with a transfer id, and each looks up its task through Found and does nothing for an
 * unknown id. The prepare callbacks mark the task running and reset its counters, the data
 * callbacks move bytes between file and library and advance the position, and the close callback
 * compares that position with the total to decide the result. The task's state ties them together:
 * data moves only while it is running, and a paused or finished task ignores progress and close.
 */
#include "ZelkDFSClientCallback.h"

#include "ZelkDFSTransfer.h"
#include "common/FileDigest.h"

#include <Depotcore/Depotcore.h>
#include <win/Clock.h>

#include <QString>

#include <glog/logging.h>

namespace Zelk {

namespace {

// "Enter <name>." and "Leave <name>." around every callback, for tracing.
class Trace {
public:
    // The pointer is kept, not the text, so name must outlive the object; the callers pass
    // literals. The destructor logs the leaving on early returns too.
    explicit Trace(const char* name) : m_name(name) { VLOG(2) << "Enter " << m_name << "."; }
    ~Trace() { VLOG(2) << "Leave " << m_name << "."; }

private:
    const char* m_name;
};

// Looks up the task of a library id. The library knows a transfer by id, while the owner's
// notifications want its key, so both key and task are fetched together. It converts to false when
// no task was found, and task must not be used then.
struct Found {
    ZelkDFSTransferPtr owner = ZelkDFSTransfer::GetInstance();
    int32_t key = 0;
    TransferTaskPtr task;
    explicit Found(int id) { owner->FindTaskByTid(id, key, task); }
    explicit operator bool() const { return task; }
};

} // namespace

// Has to run before the first transfer, since the library reaches these functions through this
// global table.
void InstallDfsCallbacks()
{
    g_fdfs_callback.fdfs_calc_file_hashcode_cb = fdfs_calc_file_hashcode_cb;
    g_fdfs_callback.fdfs_upload_prepair_cb = fdfs_upload_prepair_cb;
    g_fdfs_callback.fdfs_upload_readdata_cb = fdfs_upload_readdata_cb;
    g_fdfs_callback.fdfs_download_prepair_cb = fdfs_download_prepair_cb;
    g_fdfs_callback.fdfs_download_writedata_cb = fdfs_download_writedata_cb;
    g_fdfs_callback.fdfs_progress_cb = fdfs_progress_cb;
    g_fdfs_callback.fdfs_close_cb = fdfs_close_cb;
}

void fdfs_calc_file_hashcode_cb(int id)
{
    Trace trace("fdfs_calc_file_hashcode_cb");
    Found found(id);
    if (!found)
        return;
    std::string hash;
    // On failure progress.hash keeps its earlier value. The hash is built in a local string, so a
    // partly filled result never reaches the task.
    if (!CalcFileSha1(QString::fromStdString(found.task->info.localPath).toStdWString(), hash))
        LOG(ERROR) << "sha1 file failed!";
    else
        found.task->progress.hash = hash;
}

void fdfs_upload_prepair_cb(int id, int, uint64_t* fileSize, int64_t startOffset)
{
    Trace trace("fdfs_upload_prepair_cb");
    Found found(id);
    // A run paused as the tracker answered: its cancel is on its way, and
    // the task stays paused for its resume. Unanswered, the run sends nothing.
    if (!found || found.task->info.state == kTransferPaused)
        return;
    TransferTask& task = *found.task;
    task.info.state = kTransferRunning;
    // fileSize is written only after both size and seek succeeded; an earlier return leaves the
    // library without an answer. progress.total is not set here, and fdfs_close_cb counts a total
    // of 0 as failed, so for an upload it has to be set outside these callbacks.
    int64_t size = 0;
    if (!task.progress.file.GetSize(size)) {
        LOG(ERROR) << "get file size failed!";
        return;
    }
    if (!task.progress.file.Seek(startOffset, CFileHandle::kBegin)) {
        LOG(ERROR) << "file seek failed!";
        return;
    }
    task.progress.startClock = win::GetTickCount64();
    task.progress.lastChunk = 0;
    // On a resume, position counts from the start of the file and bytesThisRun from here. Resumed
    // at 3000000, after 1000000 more bytes they stand at 4000000 and 1000000, so the speed ignores
    // what earlier runs sent.
    task.progress.position = startOffset;
    task.progress.bytesThisRun = 0;
    *fileSize = static_cast<uint64_t>(size);
    found.owner->NotifyPreTransfer(found.key, found.task);
}

void fdfs_upload_readdata_cb(int id, char* buffer, int size, int* bytesRead)
{
    Trace trace("fdfs_upload_readdata_cb");
    *bytesRead = 0;
    Found found(id);
    if (!found || found.task->info.state != kTransferRunning)
        return;
    TransferTask& task = *found.task;
    int total = 0;
    // One read may return less than asked, so reading goes on until the buffer is full or the file
    // ends (0). For a size of 65536, reads of 40000 and 25536 bytes make one full answer.
    while (total < size) {
        const int n = task.progress.file.Read(buffer + total, size - total);
        if (n < 0) {
            // The bytes read so far in this call are dropped: bytesRead stays 0 and the counters
            // do not move.
            LOG(ERROR) << "read file failed";
            CancelUpload(id);
            return;
        }
        if (n == 0)
            break;
        total += n;
    }
    *bytesRead = total;
    task.progress.lastChunk = total;
    task.progress.bytesThisRun += static_cast<uint64_t>(total);
    task.progress.position += total;
}

void fdfs_download_prepair_cb(int id, int, int64_t fileSize, int64_t* position)
{
    Trace trace("fdfs_download_prepair_cb");
    // Without an answer here the library fetches nothing.
    *position = -1;
    Found found(id);
    // As for an upload: a run paused as the tracker answered fetches nothing.
    if (!found || found.task->info.state == kTransferPaused)
        return;
    TransferTask& task = *found.task;
    // A file message names its size: a store that answers with another one
    // does not hold this file, and its data must not fill the local copy.
    if (task.info.type == kTransferFile && task.info.fileSize > 0 && fileSize != task.info.fileSize) {
        LOG(ERROR) << "download refused: the store's size " << fileSize << " is not the message's "
                   << task.info.fileSize;
        return;
    }
    // Only pictures and head pictures have a limit; -1 means none. A size equal to the limit is
    // still accepted.
    const int64_t most = task.info.type == kTransferPicture    ? kPictureDownloadMax
                         : task.info.type == kTransferHeadIcon ? kHeadDownloadMax
                                                               : -1;
    if (most >= 0 && fileSize > most) {
        LOG(ERROR) << "download refused: the store's size " << fileSize << " is more than a "
                   << (task.info.type == kTransferPicture ? "picture" : "head picture") << " takes (" << most << ")";
        return;
    }
    task.info.state = kTransferRunning;
    // The file's current position is where the download continues, so whoever opened the file must
    // have placed it there. Handing it to the library comes last, so each refusal above leaves the
    // answer at -1.
    int64_t at = 0;
    if (!task.progress.file.Tell(at)) {
        LOG(ERROR) << "file tell failed!";
        return;
    }
    task.progress.startClock = win::GetTickCount64();
    task.progress.total = fileSize;
    task.progress.position = at;
    task.progress.lastChunk = 0;
    task.progress.bytesThisRun = 0;
    *position = at;
    found.owner->NotifyPreTransfer(found.key, found.task);
}

void fdfs_download_writedata_cb(int id, int, int, const char* data, int size)
{
    Trace trace("fdfs_download_writedata_cb");
    Found found(id);
    if (!found || found.task->info.state != kTransferRunning)
        return;
    TransferTask& task = *found.task;
    // A short write counts as a failure too: going on would leave a gap in the file. The position
    // is not advanced, so it stays below the total.
    if (task.progress.file.Write(data, size) != size) {
        LOG(ERROR) << "write file failed!";
        CancelDownload(id);
        return;
    }
    task.progress.position += size;
    task.progress.lastChunk = size;
    task.progress.bytesThisRun += static_cast<uint64_t>(size);
}

void fdfs_progress_cb(int id)
{
    Trace trace("fdfs_progress_cb");
    Found found(id);
    if (!found || found.task->info.state == kTransferPaused || found.task->info.state == kTransferFinished)
        return;
    const TransferProgress& progress = found.task->progress;
    // The clock counts milliseconds, so 3000000 bytes in 1500 ms give 2000000 bytes per second. A
    // first report within the same tick has 0 seconds and gets speed 0 rather than a division by
    // zero.
    const double seconds = static_cast<double>(win::GetTickCount64() - progress.startClock) / 1000.0;
    const double speed = seconds >= 0.000001 ? static_cast<double>(progress.bytesThisRun) / seconds : 0.0;
    found.owner->NotifyTransfering(found.key, found.task, speed);
}

void fdfs_close_cb(int id, const char* fileText, int errorCode)
{
    Trace trace("fdfs_close_cb");
    Found found(id);
    // A paused task must keep its state for the resume, and a finished one has had its report, so
    // a second close does not notify twice.
    if (!found || found.task->info.state == kTransferPaused || found.task->info.state == kTransferFinished)
        return;
    TransferTask& task = *found.task;
    const std::string text = fileText ? fileText : "";
    const TransferProgress& progress = task.progress;
    // The library's success alone is not enough: 900 of 1000 bytes with error code 0 is a failure
    // and gets code -1. So does a total of 0.
    const bool failed = errorCode != 0 || progress.total == 0 || progress.position != progress.total;
    // A failure never carries code 0; the library's 61 is the window's 501.
    int code = failed ? (errorCode != 0 ? errorCode : -1) : 0;
    if (failed) {
        LOG(ERROR) << "fdfs_close_cb: " << (task.info.direction == kTransferUpload ? "upload" : "download")
                   << " failed! tid=" << id << ",pos=" << progress.position << ",size=" << progress.total
                   << ",error code=" << errorCode;
    }
    std::string uri;
    // Set before the notification, so that a later progress or close call for this task is
    // ignored.
    task.info.state = kTransferFinished;
    // An upload learns its address from the library's text; a download already has it in the task.
    if (task.info.direction == kTransferUpload) {
        uri = text;
        if (!failed) {
            task.progress.file.Close();
            LOG(INFO) << "fdfs_close_cb: upload succeed! tid=" << id;
        }
    } else {
        uri = task.info.uri;
        if (!failed) {
            task.progress.file.Close();
            LOG(INFO) << "fdfs_close_cb: download succeed! tid=" << id;
        } else if (task.info.type == kTransferHeadIcon) {
            task.progress.file.Close();
            LOG(INFO) << "fdfs_close_cb: download head icon failed! tid=" << id;
        }
    }
    // The text is looked up before the code is changed below, because the lookup needs the
    // library's own number.
    std::string errorText = code != 0 ? ZelkDFSTransfer::ErrorCodeToText(code) : std::string();
    if (code == FDFS_ERR_DOWNLOAD_FILEINFO)
        code = 501;
    found.owner->NotifyPostTransfer(found.key, found.task, uri, code, errorText);
}

} // namespace Zelk
