// The resource transfer over the server: files and pictures in chunks of
// 32768 bytes through Zelk::ResourceTransfer, head icons in one piece. Each
// transfer is a TransferTask the server also knows by its own task id; the
// answers (ZelkResourceTransferCallback) and the server's transfer-result
// push continue it. Reports reach the task's observer on the user-interface
// thread. The picture and head-icon workers are in ResTransferWorkers.h.
#pragma once

#include "TransferTask.h"
#include "ZelkRequestRoad.h"

#include <ZelkSlice/ZelkService.h>
#include <ZelkSlice/ZelkTypes.h>

#include <IceUtil/Handle.h>
#include <IceUtil/RecMutex.h>
#include <IceUtil/Shared.h>

#include <map>
#include <set>
#include <string>

namespace Zelk {

class DownloadIconThread;
class DownloadPictureThread;
class SaveIconThread;
class FileTransferCookie;
typedef IceUtil::Handle<FileTransferCookie> FileTransferCookiePtr;

class ZelkResTransfer;
typedef IceUtil::Handle<ZelkResTransfer> ZelkResTransferPtr;

// A user's head icon as the roster knows it: its remote address and the
// local file it is kept in. False when either is missing.
bool HeadIconSource(int32_t userId, std::string& uri, std::wstring& path);

class ZelkResTransfer : public IceUtil::Shared {
public:
    static constexpr int kChunk = 32768;
    // The first data request after a resume asks for this much.
    static constexpr int kResumeChunk = 2048;
    static constexpr int32_t kWaitForServerSeconds = 600;

    static ZelkResTransferPtr GetInstance();
    // For tests: stops and forgets the process's object.
    static void ResetInstanceForTesting();

    ZelkResTransfer();
    ~ZelkResTransfer() override;

    // User-interface thread.
    bool Start();
    bool Stop();
    int32_t ReqUploadRes(const TransferInfo& info);
    int32_t ReqDownloadRes(const TransferInfo& info, const bool& queued);
    int32_t ResumeTransferRes(const int32_t& tid);
    bool PauseTransferRes(const int32_t& tid);
    bool StopTransferTask(const int32_t& tid, const bool& deleteFile, const bool& erase);
    bool HasTransferTask(const int32_t& tid);
    bool ReqDownloadUserIcon(const int32_t& userId, const bool& queued);
    bool ReqUploadUserIcon(const int32_t& userId, const std::wstring& path);

    // The server's transfer-result push (Ice server thread). A result for a
    // task id no task holds yet is kept: the push may overtake the create
    // answer that brings the id.
    void OnResTransResult(const ResTransResult& result);
    // The create answer gave a task its server id: a result kept for it.
    void ApplyEarlyResult(const int32_t& resTaskId);

    // For the answers and the workers.
    bool FindTask(const int32_t& tid, TransferTaskPtr& task);
    // Runs an answer of the task's run under the transfer's lock, so that a
    // pause or a resume never falls in its middle. An answer whose task is
    // gone, or was resumed after the request left (the resume asks again
    // from the position it found), is left be: Quiet, body not run. An
    // upload resumed while its request was out waits for that answer
    // instead, in the same run.
    RequestOutcome AnswerOfRun(int32_t tid, int run,
                               const std::function<RequestOutcome(const TransferTaskPtr&)>& body);
    // The task, when the request of that run is still its current one.
    bool FindTaskOfRun(int32_t tid, int run, TransferTaskPtr& task);
    bool FindTaskByResTaskId(const int32_t& resTaskId, TransferTaskPtr& task);
    bool RemoveTask(const int32_t& tid);
    // Sends the next chunk from the task's position, or the commit at the
    // end of the file. Raises ZelkLocalException 23007, 24001 or 24002.
    void SendNextChunk(const int32_t& tid, const TransferTaskPtr& task);
    bool StartQueuedDownload(const TransferInfo& info);
    bool DownloadUserIconDirect(const int32_t& userId);
    void SaveDownloadedIcon(const DirectDownloadResponse& response, const FileTransferCookiePtr& cookie);

    bool reqCreateResUpTask(const TransferTaskPtr& task);
    bool reqUploadRes(const TransferTaskPtr& task, const ByteSeq& data);
    bool reqEndResUpTask(const TransferTaskPtr& task);
    bool reqCreateResDownTask(const TransferTaskPtr& task);
    bool reqDownRes(const TransferTaskPtr& task, int64_t begin, int64_t end);
    bool reqEndResDownTask(const TransferTaskPtr& task);
    bool reqDirectDownload(int32_t userId, const std::string& uri, const std::wstring& iconPath);
    bool reqDirectUpload(int32_t userId, const std::string& data);

    // Reports to the task's observer, handed to the user-interface thread.
    // Reports of a task cancelled with erase meanwhile are dropped there.
    void ReportPre(const TransferTaskPtr& task);
    void ReportProgress(const TransferTaskPtr& task);
    void ReportPost(const TransferTaskPtr& task, int64_t fileSize, int64_t position, const std::string& uri,
                    int32_t code, const std::string& text);

    // Bytes per second of the task's current run.
    static double Speed(const TransferTask& task);

    // How many times a download asks again for a range the server answered
    // empty before it fails.
    static constexpr int kEmptyAnswersMax = 5;
    static constexpr size_t kEarlyResultsMax = 64;
    int CountEmptyAnswer(int32_t tid, bool empty);

private:
    // Cancelled with erase by its owner, who wants no more reports of it.
    bool IsErased(int32_t tid);
    int32_t NextTid();
    void Register(const TransferTaskPtr& task);
    bool RegisterDownloadTask(const TransferInfo& info, int32_t& tid);
    int32_t ReqDownloadResDirect(const TransferInfo& info);

    std::map<int32_t, TransferTaskPtr> m_tasks;
    IceUtil::RecMutex m_mutex;
    int32_t m_lastTid = 0;
    std::set<int32_t> m_erased; // cancelled with erase by their owner
    std::map<int32_t, int> m_emptyAnswers;
    std::map<int32_t, ResTransResult> m_earlyResults; // by server task id, bounded
    std::map<int32_t, ResTransResult> m_pausedResults; // by tid: paused uploads' results, for their resume
    bool m_started = false;
    IceUtil::Handle<DownloadIconThread> m_iconThread;
    IceUtil::Handle<DownloadPictureThread> m_pictureThread;
    IceUtil::Handle<SaveIconThread> m_saveThread;
};

} // namespace Zelk
