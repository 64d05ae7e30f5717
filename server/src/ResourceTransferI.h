#pragma once

// The resource transfer over the server: chunked uploads and downloads, head
// icons in one piece and the quick-upload pair, all on the file store
// (FileStore.h). Chunks of an upload collect in a scratch file of the
// server's own until the commit stores the file; the transfer-result push
// then names it. Every request must carry the caller's own login.

#include "FileStore.h"
#include "StandInState.h"

#include <ZelkSlice/ZelkService.h>

#include <chrono>
#include <condition_variable>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace ZelkStandIn {

// What one user may hold of the resource transfer.
struct ResTransferLimits {
    size_t tasksPerUser = 64;          // open uploads and downloads together
    std::chrono::seconds idle{1800};   // a task nobody used this long ends
    int64_t quota = 0;                 // bytes a user keeps in the file store (0: no quota)
};

// The server's side of running resource transfers, by task id. Task ids go
// on from the database's counter; a transfer running when the server stops
// is not kept (its next request is told the task is unknown and the client
// starts it again), nor are its scratch files.
//
// A task holds no descriptor between requests: a chunk opens the scratch
// file, writes and closes it. An upload reserves its declared size in the
// file store at its creation, so the quota counts it from then on. A task
// ends at its commit, when its user signs out, or after the idle time;
// signing in again (a reconnect) keeps it, so the client can resume.
class ResTransferBook
{
public:
    // A task as the servant sees it.
    struct View {
        int id = 0;
        bool upload = false;
        int64_t size = 0;
        int64_t received = 0; // uploads: bytes collected so far
        std::string fileId;   // uploads: the reserved file; downloads: the stored one
    };

    // clearLeftovers: scratchDir is this server's alone; scratch files of an
    // earlier run found there are removed.
    ResTransferBook(StandInState& state, std::shared_ptr<FileStore> store, std::string scratchDir,
                    bool clearLeftovers, const ResTransferLimits& limits);
    ~ResTransferBook();
    ResTransferBook(const ResTransferBook&) = delete;
    ResTransferBook& operator=(const ResTransferBook&) = delete;

    // A new task of the user's: its id, or 0 with the result code in refusal
    // (too many tasks or past the quota: kTooLarge).
    int NewUpload(int userId, int64_t size, int& refusal);
    int NewDownload(int userId, const StoredFile& file, int& refusal);
    // The user's own task; false for anyone else's, an ended or an unknown id.
    bool Find(int id, int userId, View& task);
    // Appends a chunk that continues the user's upload exactly where it stands.
    bool Append(int id, int userId, int64_t begin, const Zelk::ByteSeq& data);
    // Ends a complete upload of the user's and hands over its scratch file
    // (the caller removes it) and its reservation; false when it is not
    // complete or not his.
    bool TakeComplete(int id, int userId, View& task, std::string& scratchPath);
    // Ends a download of the user's.
    bool EndDownload(int id, int userId);
    // Ends every task of the user (his sign-out).
    void EndAllOf(int userId);
    // Ends the tasks nobody used for the idle time.
    void EndIdle();

private:
    struct Task;
    typedef std::shared_ptr<Task> TaskPtr;

    int NextId();
    // The ...Locked ones need m_mutex held.
    bool IdleLocked(const Task& task, std::chrono::steady_clock::time_point now) const;
    // Takes a task out of the book and finishes it; the next entry.
    std::map<int, TaskPtr>::iterator EndLocked(std::map<int, TaskPtr>::iterator it);
    // Ends the idle tasks of the user (0: of everybody).
    void EndIdleLocked(int userId, std::chrono::steady_clock::time_point now);
    // Whether the user may open another task, once his idle ones ended.
    bool RoomLocked(int userId, std::chrono::steady_clock::time_point now);
    // Removes an ended task's scratch file and, for an upload, its
    // reservation, unless the task was handed over.
    void Finish(const TaskPtr& task);
    // The user's task, its idle time starting anew; null for anyone else's,
    // an unknown id or one that was idle too long (it ends now).
    TaskPtr Lookup(int id, int userId);
    void SweepLoop();

    StandInState& m_state;
    std::shared_ptr<FileStore> m_store;
    std::string m_scratchDir;
    ResTransferLimits m_limits;

    std::mutex m_mutex;
    std::map<int, TaskPtr> m_tasks;
    std::map<int, size_t> m_perUser;

    std::mutex m_sweepMutex;
    std::condition_variable m_sweepWake;
    bool m_stopping = false;
    std::thread m_sweeper;
};

// Read windows of downloads, shared by all tasks: a few recently read pieces
// of stored files. The memory they take does not grow with the number of
// downloads; a download whose window was pushed out reads it again.
class ReadWindows
{
public:
    ReadWindows(size_t count, int64_t windowSize) : m_count(count), m_windowSize(windowSize) {}
    // [begin, end) of the file, end within it.
    bool Read(FileStore& store, const StoredFile& file, int64_t begin, int64_t end, std::string& out);

private:
    struct Window {
        std::string fileId;
        int64_t start = 0;
        std::shared_ptr<const std::string> bytes;
        unsigned long long used = 0;
    };

    const size_t m_count;
    const int64_t m_windowSize;
    std::mutex m_mutex;
    std::vector<Window> m_windows;
    unsigned long long m_tick = 0;
    size_t m_reading = 0; // whole windows being read now
};

class ResourceTransferI : public Zelk::ResourceTransfer
{
public:
    ResourceTransferI(const StandInStatePtr& state, std::shared_ptr<FileStore> store, int64_t maxFileSize,
                      const ResTransferLimits& limits, const std::string& scratchDir, bool clearScratch);

    Zelk::CreateResUpTaskResponse createResUpTask(const Zelk::CreateResUpTaskRequest&, const Ice::Current&) override;
    Zelk::UpResResponse uploadRes(const Zelk::UpResRequest&, const Ice::Current&) override;
    Zelk::EndResUpTaskResponse endResUpTask(const Zelk::EndResUpTaskRequest&, const Ice::Current&) override;
    Zelk::CreateResDownTaskResponse createResDownTask(const Zelk::CreateResDownTaskRequest&,
                                                      const Ice::Current&) override;
    Zelk::DownResResponse downRes(const Zelk::DownResRequest&, const Ice::Current&) override;
    Zelk::EndResDownTaskResponse endResDownTask(const Zelk::EndResDownTaskRequest&, const Ice::Current&) override;
    Zelk::DirectUploadResponse directUpload(const Zelk::DirectUploadRequest&, const Ice::Current&) override;
    Zelk::DirectDownloadResponse directDownload(const Zelk::DirectDownloadRequest&, const Ice::Current&) override;
    Zelk::BeginQuickUploadResponse BeginQuickUpload(const Zelk::BeginQuickUploadRequest&,
                                                    const Ice::Current&) override;
    Zelk::EndQuickUploadResponse EndQuickUpload(const Zelk::EndQuickUploadRequest&, const Ice::Current&) override;

private:
    // Stores a complete upload as the reserved file; false when it could
    // not (the reservation is given up then).
    bool StoreWhole(const std::string& fileId, const std::string& scratchPath);

    StandInStatePtr m_state;
    std::shared_ptr<FileStore> m_store;
    int64_t m_maxFileSize;
    int64_t m_quota;
    // Shared with the sign-out hook, which may outlive this servant.
    std::shared_ptr<ResTransferBook> m_book;
    ReadWindows m_windows;
};

} // namespace ZelkStandIn
