#pragma once

// The resource transfer over the server: chunked uploads and downloads, head
// icons in one piece and the quick-upload pair, all on the file store
// (FileStore.h). Chunks of an upload collect in a scratch file of the
// server's own until the commit stores the file; the transfer-result push
// then names it. Every request must carry the caller's own login.

#include "FileStore.h"
#include "StandInState.h"

#include <ZelkSlice/ZelkService.h>

#include <cstdio>
#include <map>
#include <memory>
#include <mutex>
#include <string>

namespace ZelkStandIn {

// The server's side of running resource transfers, by task id. Task ids go
// on from the database's counter; a transfer running when the server stops
// is not kept (its next request is told the task is unknown and the client
// starts it again), nor are its scratch files.
class ResTransferBook
{
public:
    // Downloads read the stored file a window at a time, not a storage
    // request per chunk.
    struct Window {
        std::mutex mutex;
        int64_t start = 0;
        std::string bytes;
    };
    struct Task {
        int id = 0;
        int userId = 0;
        bool upload = false;
        int64_t size = 0;
        int64_t received = 0;               // uploads: bytes collected so far
        std::string scratchPath;            // uploads
        std::shared_ptr<std::FILE> scratch; // uploads: open for the whole upload
        std::string fileId;                 // downloads
        std::shared_ptr<Window> window;     // downloads
    };

    // clearLeftovers: scratchDir is this server's alone; scratch files of an
    // earlier run found there are removed.
    ResTransferBook(Database& db, std::string scratchDir, bool clearLeftovers);
    ~ResTransferBook();
    int NewUpload(int userId, int64_t size);
    int NewDownload(int userId, const std::string& fileId, int64_t size);
    // The user's own task; false for anyone else's or an unknown id.
    bool Find(int id, int userId, Task& task);
    // Appends a chunk that continues an upload exactly where it stands.
    bool Append(int id, int64_t begin, const Zelk::ByteSeq& data);
    void Remove(int id);

private:
    int NextId();

    std::mutex m_mutex;
    std::map<int, Task> m_tasks;
    Database& m_db;
    std::string m_scratchDir;
};

class ResourceTransferI : public Zelk::ResourceTransfer
{
public:
    // quota: the bytes a user may keep in the file store (0: no quota).
    ResourceTransferI(const StandInStatePtr& state, std::shared_ptr<FileStore> store, int64_t maxFileSize,
                      int64_t quota, const std::string& scratchDir, bool clearScratch);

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
    // Stores bytes as a new file of the user's; its id, or empty.
    std::string StoreWhole(int userId, const std::string& scratchPath, int64_t size);

    StandInStatePtr m_state;
    std::shared_ptr<FileStore> m_store;
    int64_t m_maxFileSize;
    int64_t m_quota;
    ResTransferBook m_book;
};

} // namespace ZelkStandIn
