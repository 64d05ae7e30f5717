/*
 * Moves files between clients and the file store, in chunks, in one piece or by recognising
 * content already stored. A chunked upload reserves a file id, collects its bytes in a scratch
 * file and is copied to the store at its end; a chunked download reads through a few kept windows.
 * ResTransferBook holds the running tasks under one lock plus a mutex per task, and a sweeper
 * thread ends the idle ones. ResourceTransferI checks the ticket, then the request, then turns to
 * the book. Clients create a task, move its chunks and end it, in this order.
 */
#include "ResourceTransferI.h"

#include "Push.h"
#include "ServiceCommon.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <filesystem>
#include <iostream>

namespace ZelkStandIn {

namespace {

// Result codes of the resource transfer.
const int kNoSuchResource = 3110;
const int kTransferBroken = 3111;
// The largest chunk a request may carry, and the largest file that travels in
// one piece (head icons); both within the router's message size (1024 KiB).
const size_t kChunkMax = 64 * 1024;
// Leaves 124 KiB of those 1024 for the other fields of the message.
const int64_t kDirectMax = 900 * 1024;
// How much of a stored file one storage request reads for a download, and
// how many such windows all downloads share.
const int64_t kDownloadWindow = 1024 * 1024;
// With 1 MiB each, the windows kept hold at most 8 MiB together.
const size_t kDownloadWindows = 8;
// Names of the scratch files that collect uploads.
const char kScratchPrefix[] = "upload-";

// Writes a chunk at offset into a scratch file, opened for this write only.
// A write that fails leaves the file at offset, so the chunk can be sent
// again.
bool WriteChunk(const std::string& path, int64_t offset, const Zelk::ByteSeq& data)
{
    // Without O_TRUNC, since the chunks written earlier must survive this open; O_CREAT serves the
    // first chunk.
    const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0600);
    if (fd < 0)
        return false;
    size_t written = 0;
    while (written < data.size()) {
        // pwrite may take less than it was given, and the rest follows at the advanced offset: of
        // 65536 bytes for offset 131072 with 40000 written, the next call writes 25536 at 171072.
        const ssize_t n = ::pwrite(fd, data.data() + written, data.size() - written,
                                   static_cast<off_t>(offset + static_cast<int64_t>(written)));
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            break;
        written += static_cast<size_t>(n);
    }
    bool ok = written == data.size();
    if (!ok && ::ftruncate(fd, static_cast<off_t>(offset)) != 0) {
        // Longer than what was taken: the chunk sent again overwrites it.
    }
    // close can report a write error that was held back until then, so the chunk counts as not
    // taken.
    if (::close(fd) != 0)
        ok = false;
    return ok;
}

template <class Request>
bool Allowed(StandInState& state, const Request& req, const Ice::Current& current)
{
    return state.TicketValid(req.userId, req.deviceRegId, req.loginTicket, current);
}

} // namespace

// ---- book ---------------------------------------------------------------------------------------------

struct ResTransferBook::Task {
    // The fields down to scratchPath are filled in before the task enters the map and not changed
    // after, so they may be read without the task's mutex.
    int id = 0;
    int userId = 0;
    bool upload = false;
    int64_t size = 0;
    // For an upload the reserved id, which Finish drops; for a download the id of a stored file,
    // which it leaves alone.
    std::string fileId;
    std::string scratchPath; // uploads
    std::chrono::steady_clock::time_point lastUse; // under the book's lock

    // Held while a chunk is written and when the task ends; the book's lock
    // is taken before it, never while it is held.
    std::mutex mutex;
    // The bytes taken so far, and so the one offset at which the next chunk may begin.
    int64_t received = 0;
    // Set once, under the mutex, by whoever ends the task: Finish, or TakeComplete when the caller
    // takes over the scratch file and the reservation.
    bool ended = false;
};

ResTransferBook::ResTransferBook(StandInState& state, std::shared_ptr<FileStore> store, std::string scratchDir,
                                 bool clearLeftovers, const ResTransferLimits& limits)
    : m_state(state), m_store(std::move(store)), m_scratchDir(std::move(scratchDir)), m_limits(limits)
{
    // Errors go to ec instead of being thrown, so a scratch directory that cannot be made does not
    // stop the start; chunks then fail in WriteChunk.
    std::error_code ec;
    std::filesystem::create_directories(m_scratchDir, ec);
    if (clearLeftovers) {
        // Scratch files of a server that was killed.
        for (std::filesystem::directory_iterator it(m_scratchDir, ec), end; !ec && it != end; it.increment(ec))
            if (it->is_regular_file(ec) && it->path().filename().string().rfind(kScratchPrefix, 0) == 0)
                std::filesystem::remove(it->path(), ec);
    }
    // Started last, when the leftovers are gone and the members it uses are set.
    m_sweeper = std::thread([this] { SweepLoop(); });
}

ResTransferBook::~ResTransferBook()
{
    {
        // Set under the mutex the sweeper waits with, so the wake-up cannot fall between its look
        // at m_stopping and its wait.
        std::lock_guard<std::mutex> lock(m_sweepMutex);
        m_stopping = true;
    }
    m_sweepWake.notify_all();
    // After the join the sweeper no longer touches m_tasks, so the loop below needs no lock
    // against it.
    m_sweeper.join();
    // Their reservations are given up at the next start.
    for (auto& entry : m_tasks)
        if (!entry.second->scratchPath.empty())
            std::remove(entry.second->scratchPath.c_str());
}

void ResTransferBook::SweepLoop()
{
    // A quarter of the idle time, held between 1 and 60 seconds: a limit of 100 s sweeps every 25
    // s, one of 600 s every 60 s and one of 2 s every second.
    const auto every = std::max(std::chrono::seconds(1), std::min(std::chrono::seconds(60), m_limits.idle / 4));
    std::unique_lock<std::mutex> lock(m_sweepMutex);
    // The wait gives false on a timeout, which means sweep, and true once m_stopping is set, even
    // if that happened while the lock was released below.
    while (!m_sweepWake.wait_for(lock, every, [this] { return m_stopping; })) {
        // The sweep removes files and may take a while; with this mutex free, the destructor can
        // set m_stopping meanwhile.
        lock.unlock();
        try {
            EndIdle();
        } catch (const DatabaseError& ex) {
            // The rest end at the next round.
            std::cerr << "zelk_standin_server: idle transfer tasks not ended: " << ex.what() << std::endl;
        }
        lock.lock();
    }
}

int ResTransferBook::NextId()
{
    Database::Transaction tx(m_state.db);
    const int id = static_cast<int>(m_state.db.NextId("res_task"));
    tx.Commit();
    return id;
}

bool ResTransferBook::IdleLocked(const Task& task, std::chrono::steady_clock::time_point now) const
{
    return now - task.lastUse >= m_limits.idle;
}

// Waits for a chunk in progress, since Append holds the task's mutex through its write. An Append
// that comes later finds ended set and does not create the scratch file anew. For a task
// TakeComplete took, this returns at once and the file stays the caller's.
void ResTransferBook::Finish(const TaskPtr& task)
{
    std::lock_guard<std::mutex> lock(task->mutex);
    if (task->ended)
        return;
    task->ended = true;
    if (!task->scratchPath.empty())
        std::remove(task->scratchPath.c_str());
    if (task->upload)
        m_store->book.Drop(task->fileId);
}

// Call with m_mutex held and the task's own mutex free, as Finish locks it. Returns the entry
// after the erased one, so a loop can go on from there.
std::map<int, ResTransferBook::TaskPtr>::iterator ResTransferBook::EndLocked(std::map<int, TaskPtr>::iterator it)
{
    // A copy of the pointer: the erase below may drop the last other one while Finish still needs
    // the task.
    const TaskPtr task = it->second;
    // An entry goes when it reaches zero, so a user without tasks has none and RoomLocked spares
    // him the walk over the map.
    auto count = m_perUser.find(task->userId);
    if (count != m_perUser.end() && --count->second == 0)
        m_perUser.erase(count);
    // Out of the books before its file's record goes, which a full disk may
    // refuse: a task left in them would be counted off its user again.
    it = m_tasks.erase(it);
    Finish(task);
    return it;
}

// A userId of 0 ends the idle tasks of every user. Call with m_mutex held.
void ResTransferBook::EndIdleLocked(int userId, std::chrono::steady_clock::time_point now)
{
    for (auto it = m_tasks.begin(); it != m_tasks.end();)
        it = (userId == 0 || it->second->userId == userId) && IdleLocked(*it->second, now) ? EndLocked(it)
                                                                                            : std::next(it);
}

bool ResTransferBook::RoomLocked(int userId, std::chrono::steady_clock::time_point now)
{
    // His idle tasks end first: their reservations no longer count either.
    if (m_perUser.count(userId))
        EndIdleLocked(userId, now);
    // Looked up only now, since ending the idle tasks may have erased his entry. With a limit of
    // 4, a count of 3 lets one more in and a count of 4 does not.
    auto count = m_perUser.find(userId);
    return count == m_perUser.end() || count->second < m_limits.tasksPerUser;
}

// Returns the task's id, or 0 with refusal set. The lock is held from the count to the insertion,
// so two requests of a user cannot both take his last place.
int ResTransferBook::NewUpload(int userId, int64_t size, int& refusal)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    const auto now = m_state.Now();
    if (!RoomLocked(userId, now)) {
        refusal = kTooLarge;
        return 0;
    }
    auto task = std::make_shared<Task>();
    // Comes before the id and the map entry, so a refused reservation, seen as an empty id, leaves
    // no task and no count behind.
    task->fileId = m_store->book.Reserve(userId, m_store->PickStorage(), size, m_limits.quota, true);
    if (task->fileId.empty()) {
        refusal = kTooLarge;
        return 0;
    }
    task->id = NextId();
    task->userId = userId;
    task->upload = true;
    task->size = size;
    // Just the path: the file appears with the first chunk, or in TakeComplete for an empty
    // upload. The prefix is what the constructor goes by when it clears leftovers.
    task->scratchPath = m_scratchDir + "/" + kScratchPrefix + std::to_string(task->id);
    task->lastUse = now;
    m_tasks[task->id] = task;
    ++m_perUser[userId];
    return task->id;
}

int ResTransferBook::NewDownload(int userId, const StoredFile& file, int& refusal)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    const auto now = m_state.Now();
    if (!RoomLocked(userId, now)) {
        refusal = kTooLarge;
        return 0;
    }
    auto task = std::make_shared<Task>();
    task->id = NextId();
    task->userId = userId;
    // An existing file, not a reservation: upload stays false and scratchPath empty, so Finish has
    // nothing to remove or drop.
    task->fileId = file.fileId;
    task->size = file.size;
    task->lastUse = now;
    m_tasks[task->id] = task;
    ++m_perUser[userId];
    return task->id;
}

// Another user's task looks like an unknown one. A hit renews lastUse, so each chunk keeps its
// task alive; a task found idle is ended here without waiting for the sweeper.
ResTransferBook::TaskPtr ResTransferBook::Lookup(int id, int userId)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    auto it = m_tasks.find(id);
    if (it == m_tasks.end() || it->second->userId != userId)
        return nullptr;
    const auto now = m_state.Now();
    if (IdleLocked(*it->second, now)) {
        EndLocked(it);
        return nullptr;
    }
    it->second->lastUse = now;
    // The shared pointer keeps the task in memory after the lock is gone, so a chunk is written
    // without holding up other users. The task may be ended meanwhile, so callers look at ended
    // under its own mutex.
    return it->second;
}

bool ResTransferBook::Find(int id, int userId, View& view)
{
    TaskPtr task = Lookup(id, userId);
    if (!task)
        return false;
    std::lock_guard<std::mutex> lock(task->mutex);
    if (task->ended)
        return false;
    // A copy of this moment: received may have moved on by the time the caller reads it.
    view.id = task->id;
    view.upload = task->upload;
    view.size = task->size;
    view.received = task->received;
    view.fileId = task->fileId;
    return true;
}

bool ResTransferBook::Append(int id, int userId, int64_t begin, const Zelk::ByteSeq& data)
{
    TaskPtr task = Lookup(id, userId);
    if (!task || !task->upload)
        return false;
    std::lock_guard<std::mutex> lock(task->mutex);
    // Chunks come in order, without gaps or overlap, and stay within the announced size: with a
    // size of 100000 and 65536 received, just a chunk that begins at 65536 and has at most 34464
    // bytes is taken.
    if (task->ended || begin != task->received || task->received + static_cast<int64_t>(data.size()) > task->size ||
        !WriteChunk(task->scratchPath, begin, data))
        return false;
    // Moves only after a whole write, so a chunk that failed can be sent again with the same
    // begin.
    task->received += static_cast<int64_t>(data.size());
    return true;
}

// Hands a fully received upload to the caller and takes it out of the book. False changes nothing:
// an upload short of bytes keeps its task and may go on.
bool ResTransferBook::TakeComplete(int id, int userId, View& view, std::string& scratchPath)
{
    TaskPtr task;
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        auto it = m_tasks.find(id);
        if (it == m_tasks.end() || it->second->userId != userId || !it->second->upload)
            return false;
        task = it->second;
        {
            // Checked and set under one lock, so of two calls that end the same upload one gets
            // it. The lock must go before EndLocked, whose Finish takes the same mutex and would
            // wait for itself.
            std::lock_guard<std::mutex> taskLock(task->mutex);
            if (task->ended || task->received != task->size)
                return false;
            // Its scratch file and reservation are the caller's now.
            task->ended = true;
        }
        // Takes the task out of the map and off the user's count; with ended set, Finish removes
        // nothing.
        EndLocked(it);
    }
    // Read without the task's mutex: once ended is set, Append no longer changes received.
    view.id = task->id;
    view.upload = true;
    view.size = task->size;
    view.received = task->received;
    view.fileId = task->fileId;
    scratchPath = task->scratchPath;
    // An empty file never had a chunk.
    const int fd = ::open(scratchPath.c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0600);
    if (fd >= 0)
        ::close(fd);
    return true;
}

bool ResTransferBook::EndDownload(int id, int userId)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    auto it = m_tasks.find(id);
    // An upload's id is refused here, so this call cannot throw away a running upload.
    if (it == m_tasks.end() || it->second->userId != userId || it->second->upload)
        return false;
    EndLocked(it);
    return true;
}

// The sign-out handler comes here; uploads lose their scratch files and reservations, even those
// just used.
void ResTransferBook::EndAllOf(int userId)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    for (auto it = m_tasks.begin(); it != m_tasks.end();)
        it = it->second->userId == userId ? EndLocked(it) : std::next(it);
}

void ResTransferBook::EndIdle()
{
    std::lock_guard<std::mutex> lock(m_mutex);
    EndIdleLocked(0, m_state.Now());
}

// ---- read windows -------------------------------------------------------------------------------------

bool ReadWindows::Read(FileStore& store, const StoredFile& file, int64_t begin, int64_t end, std::string& out)
{
    bool whole = false;
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        for (Window& w : m_windows) {
            // A hit lies wholly in one window: one of 1048576 bytes from 1048576 on serves 2031616
            // to 2097152, but no range that ends a byte later.
            if (w.fileId == file.fileId && begin >= w.start &&
                end <= w.start + static_cast<int64_t>(w.bytes->size())) {
                // Copied while the lock is held, since another miss may replace this window right
                // after.
                out.assign(*w.bytes, static_cast<size_t>(begin - w.start), static_cast<size_t>(end - begin));
                w.used = ++m_tick;
                return true;
            }
        }
        // While as many whole windows are being read as are kept, a miss
        // reads just what it was asked for.
        whole = m_reading < m_count;
        if (whole)
            ++m_reading;
    }
    // Reads ahead up to the window size but not past the file's end: for a file of 1500000 bytes
    // asked for 1048576 to 1114112, the remaining 451424 are read.
    const int64_t length = whole ? std::max(end - begin, std::min(m_windowSize, file.size - begin)) : end - begin;
    auto bytes = std::make_shared<std::string>();
    // Runs without the lock, so slow storage does not hold up readers served from the windows; two
    // misses on one range may both read it. Fewer bytes than a whole window will do if they cover
    // the request, as a hit is judged by the length really held.
    const bool ok = store.ReadAt(file, begin, length, *bytes) && static_cast<int64_t>(bytes->size()) >= end - begin;
    if (ok)
        out.assign(*bytes, 0, static_cast<size_t>(end - begin));
    if (whole) {
        std::lock_guard<std::mutex> lock(m_mutex);
        // Given back after a failed read too, or later misses would in the end no longer read
        // ahead.
        --m_reading;
        if (ok) {
            Window w;
            w.fileId = file.fileId;
            w.start = begin;
            w.bytes = std::move(bytes);
            w.used = ++m_tick;
            // Windows are added until m_count are kept; from then on the new one takes the place
            // of the one with the lowest tick, the least recently used.
            if (m_windows.size() < m_count)
                m_windows.push_back(std::move(w));
            else
                *std::min_element(m_windows.begin(), m_windows.end(), [](const Window& a, const Window& b) {
                    return a.used < b.used;
                }) = std::move(w);
        }
    }
    return ok;
}

// ---- servant ------------------------------------------------------------------------------------------

ResourceTransferI::ResourceTransferI(const StandInStatePtr& state, std::shared_ptr<FileStore> store,
                                     int64_t maxFileSize, const ResTransferLimits& limits,
                                     const std::string& scratchDir, bool clearScratch)
    : m_state(state), m_store(std::move(store)), m_maxFileSize(maxFileSize), m_quota(limits.quota),
      m_book(std::make_shared<ResTransferBook>(*state, m_store, scratchDir, clearScratch, limits)),
      m_windows(kDownloadWindows, kDownloadWindow)
{
    // The handler may outlive this servant, and a weak pointer keeps it from holding the book and
    // its sweeper thread alive.
    std::weak_ptr<ResTransferBook> book = m_book;
    m_state->OnSignOut([book](int userId) {
        if (auto held = book.lock())
            held->EndAllOf(userId);
    });
}

// Copies the scratch file to the storage the reservation names and commits it only if the copy
// worked. A failure of either step gives the unfinished file up; the scratch file is left to the
// caller.
bool ResourceTransferI::StoreWhole(const std::string& fileId, const std::string& scratchPath)
{
    StoredFile file;
    if (!m_store->book.Find(fileId, file))
        return false;
    if (m_store->PutLocalFile(file, scratchPath) && m_store->Commit(fileId, file))
        return true;
    m_store->DropUnfinished(file);
    return false;
}

Zelk::CreateResUpTaskResponse ResourceTransferI::createResUpTask(const Zelk::CreateResUpTaskRequest& req,
                                                                 const Ice::Current& current)
{
    m_state->Record("ResourceTransfer.createResUpTask", current.ctx,
                    "userId=" + std::to_string(req.userId) + " size=" + std::to_string(req.fileSize));
    Zelk::CreateResUpTaskResponse resp;
    resp.taskId = 0;
    int refusal = kTransferBroken;
    // A size of 0 passes: such an upload is complete from the start and can be ended without a
    // chunk.
    if (!Allowed(*m_state, req, current))
        resp.retCode = kLoginRefused;
    else if (req.fileSize < 0 || req.fileSize > m_maxFileSize)
        resp.retCode = kTooLarge;
    else if ((resp.taskId = m_book->NewUpload(req.userId, req.fileSize, refusal)) == 0)
        resp.retCode = refusal;
    else
        resp.retCode = 0;
    return resp;
}

Zelk::UpResResponse ResourceTransferI::uploadRes(const Zelk::UpResRequest& req, const Ice::Current& current)
{
    Zelk::UpResResponse resp;
    ResTransferBook::View task;
    // The end is inclusive here, unlike in downRes: 1000 bytes from 5000 on carry an end of 5999.
    if (!Allowed(*m_state, req, current))
        resp.retCode = kLoginRefused;
    else if (req.data.size() > kChunkMax)
        resp.retCode = kTooLarge;
    else if (!m_book->Find(req.taskId, req.userId, task) || !task.upload)
        resp.retCode = kNoSuchResource;
    else if (req.data.empty() || req.end != req.begin + static_cast<int64_t>(req.data.size()) - 1 ||
             !m_book->Append(req.taskId, req.userId, req.begin, req.data))
        resp.retCode = kTransferBroken;
    else
        resp.retCode = 0;
    // Stored: a held server keeps only the answer back, as a slow line does,
    // and tells the chunk it holds. Chunks are not recorded otherwise: an
    // upload's hundreds would push every other call out of the record.
    if (resp.retCode == 0 && m_state->Held()) {
        m_state->Record("ResourceTransfer.uploadRes", current.ctx, "begin=" + std::to_string(req.begin));
        m_state->WaitWhileHeld();
    }
    return resp;
}

Zelk::EndResUpTaskResponse ResourceTransferI::endResUpTask(const Zelk::EndResUpTaskRequest& req,
                                                           const Ice::Current& current)
{
    m_state->Record("ResourceTransfer.endResUpTask", current.ctx, "taskId=" + std::to_string(req.taskId));
    Zelk::EndResUpTaskResponse resp;
    ResTransferBook::View task;
    std::string scratchPath;
    if (!Allowed(*m_state, req, current)) {
        resp.retCode = kLoginRefused;
        return resp;
    }
    // TakeComplete gives false for an unknown task and for an incomplete one; asking first lets
    // the client tell them apart.
    if (!m_book->Find(req.taskId, req.userId, task) || !task.upload) {
        resp.retCode = kNoSuchResource;
        return resp;
    }
    if (!m_book->TakeComplete(req.taskId, req.userId, task, scratchPath)) {
        resp.retCode = kTransferBroken;
        return resp;
    }
    // Says just that the end was accepted. Whether the file was stored goes out in the push, where
    // a failure has an empty uri and kTransferBroken.
    resp.retCode = 0;
    Zelk::ResTransResult result;
    result.taskId = task.id;
    result.size = task.size;
    result.uri = StoreWhole(task.fileId, scratchPath) ? task.fileId : std::string();
    result.code = result.uri.empty() ? kTransferBroken : 0;
    // TakeComplete handed this file over, so the book no longer removes it.
    std::remove(scratchPath.c_str());
    PushResTransfer(m_state, req.userId, result);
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
    // The length is checked before the lookup, and a record not yet marked stored counts as
    // unknown.
    if (req.uri.size() > kNameTextMax || !m_store->book.Find(req.uri, file) || !file.stored) {
        resp.retCode = kNoSuchResource;
        return resp;
    }
    int refusal = kTransferBroken;
    resp.taskId = m_book->NewDownload(req.userId, file, refusal);
    if (!resp.taskId) {
        resp.retCode = refusal;
        return resp;
    }
    resp.retCode = 0;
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
    // The range goes back as asked even where the file ends earlier; the length of data tells how
    // much came.
    resp.begin = req.begin;
    resp.end = req.end;
    ResTransferBook::View task;
    StoredFile file;
    // The file's record is looked up again for each chunk, so a download whose record has gone
    // ends in kNoSuchResource.
    if (!Allowed(*m_state, req, current)) {
        resp.retCode = kLoginRefused;
    } else if (!m_book->Find(req.taskId, req.userId, task) || task.upload ||
               !m_store->book.Find(task.fileId, file)) {
        resp.retCode = kNoSuchResource;
    } else if (req.begin < 0 || req.end < req.begin || req.end - req.begin > static_cast<int64_t>(kChunkMax)) {
        resp.retCode = kTooLarge;
    } else {
        resp.retCode = 0;
        // The end is exclusive; past the file's end there is nothing.
        const int64_t end = std::min(req.end, file.size);
        std::string bytes;
        // Of a file of 100 bytes, the range 64 to 128 gives the 36 bytes from 64 on, and a range
        // from 100 on gives no data with code 0.
        if (end > req.begin) {
            if (m_windows.Read(*m_store, file, req.begin, end, bytes))
                resp.data.assign(bytes.begin(), bytes.end());
            else
                resp.retCode = kTransferBroken;
        }
    }
    return resp;
}

Zelk::EndResDownTaskResponse ResourceTransferI::endResDownTask(const Zelk::EndResDownTaskRequest& req,
                                                               const Ice::Current& current)
{
    Zelk::EndResDownTaskResponse resp;
    if (!Allowed(*m_state, req, current))
        resp.retCode = kLoginRefused;
    else if (!m_book->EndDownload(req.taskId, req.userId))
        resp.retCode = kNoSuchResource;
    else
        resp.retCode = 0;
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
    // Empty data is refused here, while a chunked upload may have a size of 0.
    if (req.data.empty() || static_cast<int64_t>(req.data.size()) > kDirectMax) {
        resp.retCode = kTooLarge;
        return resp;
    }
    // No task is made, so this upload does not count against the user's tasksPerUser.
    const std::string fileId = m_store->book.Reserve(req.userId, m_store->PickStorage(),
                                                     static_cast<int64_t>(req.data.size()), m_quota, true);
    if (fileId.empty()) {
        resp.retCode = kTooLarge;
        return resp;
    }
    StoredFile file;
    if (!m_store->book.Find(fileId, file)) {
        resp.retCode = kTransferBroken;
        return resp;
    }
    // A failed write and a failed commit leave the same way, giving the unfinished file up as
    // StoreWhole does.
    if (!m_store->WriteAt(file, 0, std::string(req.data.begin(), req.data.end())) ||
        !m_store->Commit(fileId, file)) {
        m_store->DropUnfinished(file);
        resp.retCode = kTransferBroken;
        return resp;
    }
    resp.retCode = 0;
    // At most 900 KiB were let in above, so the cast to int loses nothing.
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
    // The size is compared before the read, so a file too large for one answer is not loaded. An
    // empty file skips the read and succeeds without data.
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
    // The answer repeats the client's entry with the uri cleared, so a filled uri means the
    // content is already held. Finding no match is still code 0.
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
    // Past the owner and size checks, a file whose digests are not measured yet can have the
    // fingerprint claimed for it. When that does not succeed, the record is read again, since the
    // digests may have come in after the first look, and its fingerprint decides.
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
        // From here on BeginQuickUpload can find the file by this fingerprint and size.
        m_store->book.RememberFingerprint(fingerprint, file.size, file.fileId);
        resp.retCode = 0;
    }
    return resp;
}

} // namespace ZelkStandIn
