#include "ResourceTransferI.h"

#include "Push.h"
#include "ServiceCommon.h"

#include <algorithm>
#include <cstdio>
#include <filesystem>

namespace ZelkStandIn {

namespace {

// Result codes of the resource transfer.
const int kNoSuchResource = 3110;
const int kTransferBroken = 3111;
// The largest chunk a request may carry, and the largest file that travels in
// one piece (head icons); both within the router's message size (1024 KiB).
const size_t kChunkMax = 64 * 1024;
const int64_t kDirectMax = 900 * 1024;
// How much of a stored file one storage request reads for a download.
const int64_t kDownloadWindow = 1024 * 1024;
// Names of the scratch files that collect uploads.
const char kScratchPrefix[] = "upload-";

template <class Request>
bool Allowed(StandInState& state, const Request& req, const Ice::Current& current)
{
    return state.TicketValid(req.userId, req.deviceRegId, req.loginTicket, current);
}

} // namespace

// ---- book ---------------------------------------------------------------------------------------------

ResTransferBook::ResTransferBook(Database& db, std::string scratchDir, bool clearLeftovers)
    : m_db(db), m_scratchDir(std::move(scratchDir))
{
    std::error_code ec;
    std::filesystem::create_directories(m_scratchDir, ec);
    if (!clearLeftovers)
        return;
    // Scratch files of a server that was killed.
    for (std::filesystem::directory_iterator it(m_scratchDir, ec), end; !ec && it != end; it.increment(ec))
        if (it->is_regular_file(ec) && it->path().filename().string().rfind(kScratchPrefix, 0) == 0)
            std::filesystem::remove(it->path(), ec);
}

int ResTransferBook::NextId()
{
    Database::Transaction tx(m_db);
    const int id = static_cast<int>(m_db.NextId("res_task"));
    tx.Commit();
    return id;
}

ResTransferBook::~ResTransferBook()
{
    for (auto& entry : m_tasks)
        if (!entry.second.scratchPath.empty())
            std::remove(entry.second.scratchPath.c_str());
}

int ResTransferBook::NewUpload(int userId, int64_t size)
{
    Task task;
    task.id = NextId();
    task.userId = userId;
    task.upload = true;
    task.size = size;
    task.scratchPath = m_scratchDir + "/" + kScratchPrefix + std::to_string(task.id);
    task.scratch.reset(std::fopen(task.scratchPath.c_str(), "wbe"), [](std::FILE* f) {
        if (f)
            std::fclose(f);
    });
    if (!task.scratch)
        return 0;
    std::lock_guard<std::mutex> lock(m_mutex);
    m_tasks[task.id] = task;
    return task.id;
}

int ResTransferBook::NewDownload(int userId, const std::string& fileId, int64_t size)
{
    Task task;
    task.id = NextId();
    task.userId = userId;
    task.fileId = fileId;
    task.size = size;
    task.window = std::make_shared<Window>();
    std::lock_guard<std::mutex> lock(m_mutex);
    m_tasks[task.id] = task;
    return task.id;
}

bool ResTransferBook::Find(int id, int userId, Task& task)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    auto it = m_tasks.find(id);
    if (it == m_tasks.end() || it->second.userId != userId)
        return false;
    task = it->second;
    return true;
}

bool ResTransferBook::Append(int id, int64_t begin, const Zelk::ByteSeq& data)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    auto it = m_tasks.find(id);
    if (it == m_tasks.end() || !it->second.upload || begin != it->second.received ||
        it->second.received + static_cast<int64_t>(data.size()) > it->second.size)
        return false;
    std::FILE* out = it->second.scratch.get();
    if (std::fwrite(data.data(), 1, data.size(), out) != data.size() || std::fflush(out) != 0)
        return false;
    it->second.received += static_cast<int64_t>(data.size());
    return true;
}

void ResTransferBook::Remove(int id)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    auto it = m_tasks.find(id);
    if (it == m_tasks.end())
        return;
    if (!it->second.scratchPath.empty())
        std::remove(it->second.scratchPath.c_str());
    m_tasks.erase(it);
}

// ---- servant ------------------------------------------------------------------------------------------

ResourceTransferI::ResourceTransferI(const StandInStatePtr& state, std::shared_ptr<FileStore> store,
                                     int64_t maxFileSize, int64_t quota, const std::string& scratchDir,
                                     bool clearScratch)
    : m_state(state), m_store(std::move(store)), m_maxFileSize(maxFileSize), m_quota(quota),
      m_book(state->db, scratchDir, clearScratch)
{
}

std::string ResourceTransferI::StoreWhole(int userId, const std::string& scratchPath, int64_t size)
{
    const std::string fileId = m_store->book.Reserve(userId, m_store->PickStorage(), size, m_quota);
    StoredFile file;
    if (fileId.empty() || !m_store->book.Find(fileId, file) || !m_store->PutLocalFile(file, scratchPath) ||
        !m_store->Commit(fileId, file))
        return std::string();
    return fileId;
}

Zelk::CreateResUpTaskResponse ResourceTransferI::createResUpTask(const Zelk::CreateResUpTaskRequest& req,
                                                                 const Ice::Current& current)
{
    m_state->Record("ResourceTransfer.createResUpTask", current.ctx,
                    "userId=" + std::to_string(req.userId) + " size=" + std::to_string(req.fileSize));
    Zelk::CreateResUpTaskResponse resp;
    resp.taskId = 0;
    if (!Allowed(*m_state, req, current)) {
        resp.retCode = kLoginRefused;
    } else if (req.fileSize < 0 || req.fileSize > m_maxFileSize ||
               (m_quota > 0 && req.fileSize > m_quota - m_store->book.UsedBy(req.userId))) {
        resp.retCode = kTooLarge;
    } else {
        resp.taskId = m_book.NewUpload(req.userId, req.fileSize);
        resp.retCode = resp.taskId ? 0 : kTransferBroken;
    }
    return resp;
}

Zelk::UpResResponse ResourceTransferI::uploadRes(const Zelk::UpResRequest& req, const Ice::Current& current)
{
    Zelk::UpResResponse resp;
    ResTransferBook::Task task;
    if (!Allowed(*m_state, req, current))
        resp.retCode = kLoginRefused;
    else if (req.data.size() > kChunkMax)
        resp.retCode = kTooLarge;
    else if (!m_book.Find(req.taskId, req.userId, task) || !task.upload)
        resp.retCode = kNoSuchResource;
    else if (req.data.empty() || req.end != req.begin + static_cast<int64_t>(req.data.size()) - 1 ||
             !m_book.Append(req.taskId, req.begin, req.data))
        resp.retCode = kTransferBroken;
    else
        resp.retCode = 0;
    return resp;
}

Zelk::EndResUpTaskResponse ResourceTransferI::endResUpTask(const Zelk::EndResUpTaskRequest& req,
                                                           const Ice::Current& current)
{
    m_state->Record("ResourceTransfer.endResUpTask", current.ctx, "taskId=" + std::to_string(req.taskId));
    Zelk::EndResUpTaskResponse resp;
    ResTransferBook::Task task;
    if (!Allowed(*m_state, req, current)) {
        resp.retCode = kLoginRefused;
        return resp;
    }
    if (!m_book.Find(req.taskId, req.userId, task) || !task.upload) {
        resp.retCode = kNoSuchResource;
        return resp;
    }
    if (task.received != task.size) {
        resp.retCode = kTransferBroken;
        return resp;
    }
    resp.retCode = 0;
    Zelk::ResTransResult result;
    result.taskId = task.id;
    result.size = task.size;
    result.uri = StoreWhole(task.userId, task.scratchPath, task.size);
    result.code = result.uri.empty() ? kTransferBroken : 0;
    m_book.Remove(task.id);
    PushResTransfer(m_state, task.userId, result);
    return resp;
}

Zelk::CreateResDownTaskResponse ResourceTransferI::createResDownTask(const Zelk::CreateResDownTaskRequest& req,
                                                                     const Ice::Current& current)
{
    m_state->Record("ResourceTransfer.createResDownTask", current.ctx, "userId=" + std::to_string(req.userId));
    Zelk::CreateResDownTaskResponse resp;
    resp.taskId = 0;
    StoredFile file;
    if (!Allowed(*m_state, req, current)) {
        resp.retCode = kLoginRefused;
        return resp;
    }
    if (req.uri.size() > kNameTextMax || !m_store->book.Find(req.uri, file) || !file.stored) {
        resp.retCode = kNoSuchResource;
        return resp;
    }
    resp.retCode = 0;
    resp.taskId = m_book.NewDownload(req.userId, file.fileId, file.size);
    // The resource is ready at once; the client keeps a result that arrives
    // before this answer.
    Zelk::ResTransResult result;
    result.code = 0;
    result.taskId = resp.taskId;
    result.uri = file.fileId;
    result.size = file.size;
    PushResTransfer(m_state, req.userId, result);
    return resp;
}

Zelk::DownResResponse ResourceTransferI::downRes(const Zelk::DownResRequest& req, const Ice::Current& current)
{
    Zelk::DownResResponse resp;
    resp.taskId = req.taskId;
    resp.begin = req.begin;
    resp.end = req.end;
    ResTransferBook::Task task;
    StoredFile file;
    if (!Allowed(*m_state, req, current)) {
        resp.retCode = kLoginRefused;
    } else if (!m_book.Find(req.taskId, req.userId, task) || task.upload ||
               !m_store->book.Find(task.fileId, file)) {
        resp.retCode = kNoSuchResource;
    } else if (req.begin < 0 || req.end < req.begin || req.end - req.begin > static_cast<int64_t>(kChunkMax)) {
        resp.retCode = kTooLarge;
    } else {
        resp.retCode = 0;
        // The end is exclusive; past the file's end there is nothing.
        const int64_t end = std::min(req.end, file.size);
        if (end > req.begin) {
            ResTransferBook::Window& window = *task.window;
            std::lock_guard<std::mutex> lock(window.mutex);
            const auto held = [&] {
                return req.begin >= window.start &&
                       end <= window.start + static_cast<int64_t>(window.bytes.size());
            };
            if (!held()) {
                window.bytes.clear();
                window.start = req.begin;
                const int64_t length = std::max(end - req.begin, std::min(kDownloadWindow, file.size - req.begin));
                if (!m_store->ReadAt(file, req.begin, length, window.bytes))
                    window.bytes.clear();
            }
            if (held()) {
                const auto from = window.bytes.begin() + (req.begin - window.start);
                resp.data.assign(from, from + (end - req.begin));
            } else {
                resp.retCode = kTransferBroken;
            }
        }
    }
    return resp;
}

Zelk::EndResDownTaskResponse ResourceTransferI::endResDownTask(const Zelk::EndResDownTaskRequest& req,
                                                               const Ice::Current& current)
{
    Zelk::EndResDownTaskResponse resp;
    ResTransferBook::Task task;
    if (!Allowed(*m_state, req, current)) {
        resp.retCode = kLoginRefused;
    } else if (!m_book.Find(req.taskId, req.userId, task) || task.upload) {
        resp.retCode = kNoSuchResource;
    } else {
        m_book.Remove(task.id);
        resp.retCode = 0;
    }
    return resp;
}

Zelk::DirectUploadResponse ResourceTransferI::directUpload(const Zelk::DirectUploadRequest& req,
                                                           const Ice::Current& current)
{
    m_state->Record("ResourceTransfer.directUpload", current.ctx, "size=" + std::to_string(req.data.size()));
    Zelk::DirectUploadResponse resp;
    resp.size = 0;
    if (!Allowed(*m_state, req, current)) {
        resp.retCode = kLoginRefused;
        return resp;
    }
    if (req.data.empty() || static_cast<int64_t>(req.data.size()) > kDirectMax) {
        resp.retCode = kTooLarge;
        return resp;
    }
    const std::string fileId = m_store->book.Reserve(req.userId, m_store->PickStorage(),
                                                     static_cast<int64_t>(req.data.size()), m_quota);
    if (fileId.empty()) {
        resp.retCode = kTooLarge;
        return resp;
    }
    StoredFile file;
    if (!m_store->book.Find(fileId, file) || !m_store->WriteAt(file, 0, std::string(req.data.begin(), req.data.end())) ||
        !m_store->Commit(fileId, file)) {
        resp.retCode = kTransferBroken;
        return resp;
    }
    resp.retCode = 0;
    resp.size = static_cast<int>(file.size);
    resp.uri = fileId;
    return resp;
}

Zelk::DirectDownloadResponse ResourceTransferI::directDownload(const Zelk::DirectDownloadRequest& req,
                                                               const Ice::Current& current)
{
    Zelk::DirectDownloadResponse resp;
    StoredFile file;
    std::string bytes;
    if (!Allowed(*m_state, req, current))
        resp.retCode = kLoginRefused;
    else if (req.uri.size() > kNameTextMax || !m_store->book.Find(req.uri, file) || !file.stored)
        resp.retCode = kNoSuchResource;
    else if (file.size > kDirectMax)
        resp.retCode = kTooLarge;
    else if (file.size > 0 && !m_store->ReadAt(file, 0, file.size, bytes))
        resp.retCode = kTransferBroken;
    else
        resp.retCode = 0;
    resp.data.assign(bytes.begin(), bytes.end());
    return resp;
}

Zelk::BeginQuickUploadResponse ResourceTransferI::BeginQuickUpload(const Zelk::BeginQuickUploadRequest& req,
                                                                   const Ice::Current& current)
{
    m_state->Record("ResourceTransfer.BeginQuickUpload", current.ctx,
                    "size=" + (req.files.empty() ? std::string("-") : std::to_string(req.files[0].size)));
    Zelk::BeginQuickUploadResponse resp;
    if (!m_state->TicketValid(req.userId, req.deviceRegId, req.loginTicket, current)) {
        resp.retCode = kLoginRefused;
        return resp;
    }
    if (req.files.size() != 1 || req.files[0].hash.size() > kNameTextMax) {
        resp.retCode = kTooLarge;
        return resp;
    }
    resp.retCode = 0;
    Zelk::QuickUploadFileInfo answer = req.files[0];
    answer.uri.clear();
    const std::string fingerprint(answer.hash.begin(), answer.hash.end());
    const std::string fileId = m_store->book.FindByFingerprint(fingerprint, answer.size);
    StoredFile file;
    // Only a file whose measured size and fingerprint are this file's, and
    // whose read-only copy the storage server still holds at that size.
    if (!fileId.empty() && m_store->book.Find(fileId, file) && file.Hashed() && file.size == answer.size &&
        file.fingerprint == fingerprint && m_store->StoredLength(file) == file.size)
        answer.uri = fileId;
    resp.files.push_back(answer);
    return resp;
}

Zelk::EndQuickUploadResponse ResourceTransferI::EndQuickUpload(const Zelk::EndQuickUploadRequest& req,
                                                               const Ice::Current& current)
{
    m_state->Record("ResourceTransfer.EndQuickUpload", current.ctx,
                    "size=" + (req.files.empty() ? std::string("-") : std::to_string(req.files[0].size)));
    Zelk::EndQuickUploadResponse resp;
    if (!m_state->TicketValid(req.userId, req.deviceRegId, req.loginTicket, current)) {
        resp.retCode = kLoginRefused;
        return resp;
    }
    if (req.files.size() != 1 || req.files[0].hash.size() > kNameTextMax || req.files[0].uri.size() > kNameTextMax) {
        resp.retCode = kTooLarge;
        return resp;
    }
    const Zelk::QuickUploadFileInfo& told = req.files[0];
    const std::string fingerprint(told.hash.begin(), told.hash.end());
    StoredFile file;
    // The client's word is checked against what the tracker measured itself:
    // a wrong size or fingerprint never makes another file "already stored".
    if (!m_store->book.Find(told.uri, file) || !file.stored) {
        resp.retCode = kNoSuchResource;
    } else if (file.owner != req.userId) {
        resp.retCode = kNotAllowed;
    } else if (file.size != told.size) {
        resp.retCode = kTransferBroken;
    } else if (!file.Hashed() && m_store->book.Claim(file.fileId, fingerprint)) {
        // Remembered once the digests are measured and it is theirs.
        resp.retCode = 0;
    } else if (!m_store->book.Find(told.uri, file) || file.fingerprint != fingerprint) {
        resp.retCode = kTransferBroken;
    } else {
        m_store->book.RememberFingerprint(fingerprint, file.size, file.fileId);
        resp.retCode = 0;
    }
    return resp;
}

} // namespace ZelkStandIn
