// The library's engine: the C entry points, the four thread pools and one job
// per transfer. A job asks a tracker where its data goes or comes from, then
// moves it between the caller's callbacks and the storage server, retrying a
// bounded number of times from what the store already holds.
#include <Depotcore/Depotcore.h>

#include "CurlLibrary.h"
#include "DepotHttp.h"

#include <json/writer.h>

#include <sys/stat.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <deque>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

extern "C" {
struct fdfs_callback_table g_fdfs_callback = {nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr};
}

namespace Depotcore {

namespace {

// Attempts of one step before its error is final, and the pause before each
// further attempt (times the attempt's number).
const int kAttempts = 3;
const auto kRetryPause = std::chrono::milliseconds(100);
// Progress callbacks of one transfer come at most this often.
const auto kProgressEvery = std::chrono::milliseconds(100);

enum class Kind { Upload, Download };

struct Job {
    int id = 0;
    Kind kind = Kind::Upload;
    bool chat = false; // UploadC7File
    std::string localPath;
    std::string uri;
    std::atomic<bool> cancelled{false};
    std::chrono::steady_clock::time_point lastProgress{};
};
using JobPtr = std::shared_ptr<Job>;

// The local file as an upload found it: a later upload continues the
// stored part only of the very same file, unchanged since (a file rewritten
// or replaced meanwhile, even one of the same size, is sent whole).
struct LocalFile {
    dev_t device = 0;
    ino_t inode = 0;
    int64_t size = 0;
    timespec modified{};
    timespec changed{};

    static LocalFile Of(const struct stat& st)
    {
        return LocalFile{st.st_dev, st.st_ino, static_cast<int64_t>(st.st_size), st.st_mtim, st.st_ctim};
    }
    bool operator==(const LocalFile& o) const
    {
        return device == o.device && inode == o.inode && size == o.size && modified.tv_sec == o.modified.tv_sec &&
               modified.tv_nsec == o.modified.tv_nsec && changed.tv_sec == o.changed.tv_sec &&
               changed.tv_nsec == o.changed.tv_nsec;
    }
};

// An upload the store holds part of: a later upload of the same path and
// the same file continues it.
struct PartialUpload {
    std::string fileId;
    LocalFile file;
};

class Pool {
public:
    void Start(int threads, const std::function<void(const JobPtr&)>& run)
    {
        m_stop = false;
        for (int i = 0; i < (threads > 0 ? threads : 1); ++i)
            m_threads.emplace_back([this, run] {
                for (;;) {
                    JobPtr job;
                    {
                        std::unique_lock<std::mutex> lock(m_mutex);
                        m_wake.wait(lock, [this] { return m_stop || !m_queue.empty(); });
                        if (m_stop)
                            return;
                        job = m_queue.front();
                        m_queue.pop_front();
                    }
                    run(job);
                }
            });
    }
    void Push(const JobPtr& job)
    {
        {
            std::lock_guard<std::mutex> lock(m_mutex);
            m_queue.push_back(job);
        }
        m_wake.notify_one();
    }
    void Stop()
    {
        {
            std::lock_guard<std::mutex> lock(m_mutex);
            m_stop = true;
            m_queue.clear();
        }
        m_wake.notify_all();
        for (auto& t : m_threads)
            t.join();
        m_threads.clear();
    }

private:
    std::mutex m_mutex;
    std::condition_variable m_wake;
    std::deque<JobPtr> m_queue;
    std::vector<std::thread> m_threads;
    bool m_stop = false;
};

class Engine {
public:
    static Engine& Get()
    {
        static Engine engine;
        return engine;
    }
    // A program that ends without FDFSStop still ends its threads in order.
    ~Engine()
    {
        Stop();
        std::lock_guard<std::mutex> lock(m_prepareMutex);
        if (m_preparer.joinable())
            m_preparer.join();
    }

    // The transfer library loaded on a thread of its own; Start waits for a
    // load under way (the library's first use is made once, by whichever
    // thread comes first).
    void Prepare()
    {
        std::lock_guard<std::mutex> lock(m_prepareMutex);
        if (!m_preparer.joinable())
            m_preparer = std::thread([] { Curl(); });
    }

    void SetToken(const char* token)
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_token = token ? token : "";
    }

    void AddTracker(const char* host, int port)
    {
        if (!host || !*host || port <= 0 || port > 65535)
            return;
        std::lock_guard<std::mutex> lock(m_mutex);
        std::string h = host;
        if (h.find(':') != std::string::npos && h.front() != '[')
            h = "[" + h + "]";
        const std::string url = "http://" + h + ":" + std::to_string(port);
        if (std::find(m_trackers.begin(), m_trackers.end(), url) == m_trackers.end())
            m_trackers.push_back(url);
    }

    bool Start(int up, int upHigh, int down, int downHigh)
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        if (m_running)
            return true; // a later sign-in finds the library running
        if (m_trackers.empty())
            return false;
        if (!Curl())
            return false;
        const auto run = [this](const JobPtr& job) { Run(job); };
        m_pools[0].Start(up, run);
        m_pools[1].Start(upHigh, run);
        m_pools[2].Start(down, run);
        m_pools[3].Start(downHigh, run);
        m_running = true;
        return true;
    }

    void Stop()
    {
        {
            std::lock_guard<std::mutex> lock(m_mutex);
            if (!m_running)
                return;
            m_running = false;
            for (auto& entry : m_jobs)
                entry.second->cancelled = true;
        }
        for (auto& pool : m_pools)
            pool.Stop();
        std::lock_guard<std::mutex> lock(m_mutex);
        m_jobs.clear();
        m_partial.clear();
        m_trackers.clear();
        m_token.clear();
    }

    int Submit(Kind kind, bool chat, const char* localPath, const char* uri, int urgent)
    {
        if (!localPath || !*localPath || (kind == Kind::Download && (!uri || !*uri)))
            return 0;
        auto job = std::make_shared<Job>();
        job->kind = kind;
        job->chat = chat;
        job->localPath = localPath;
        if (uri)
            job->uri = uri;
        std::lock_guard<std::mutex> lock(m_mutex);
        if (!m_running)
            return 0;
        do {
            job->id = ++m_lastId;
            if (m_lastId >= 0x7fffffff)
                m_lastId = 0;
        } while (job->id <= 0 || m_jobs.count(job->id));
        m_jobs[job->id] = job;
        const int pool = (kind == Kind::Upload ? 0 : 2) + (urgent ? 1 : 0);
        m_pools[pool].Push(job);
        return job->id;
    }

    void Cancel(int id)
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        auto it = m_jobs.find(id);
        if (it != m_jobs.end())
            it->second->cancelled = true;
    }

private:
    void Run(const JobPtr& job)
    {
        const fdfs_callback_table cb = g_fdfs_callback;
        int error;
        std::string fileText;
        if (job->kind == Kind::Upload) {
            error = Upload(*job, cb, fileText);
        } else {
            error = Download(*job, cb);
            fileText = job->localPath;
        }
        {
            std::lock_guard<std::mutex> lock(m_mutex);
            m_jobs.erase(job->id);
        }
        if (cb.fdfs_close_cb)
            cb.fdfs_close_cb(job->id, fileText.c_str(), error);
    }

    void Progress(Job& job, const fdfs_callback_table& cb, bool force)
    {
        const auto now = std::chrono::steady_clock::now();
        if (!force && now - job.lastProgress < kProgressEvery)
            return;
        job.lastProgress = now;
        if (cb.fdfs_progress_cb)
            cb.fdfs_progress_cb(job.id);
    }

    // Asks the trackers in turn; the first that answers decides. A job
    // cancelled meanwhile (or the library stopping) ends the asking at once.
    HttpAnswer AskTracker(const Job& job, const std::string& path, const std::string& json)
    {
        std::vector<std::string> trackers;
        std::string token;
        {
            std::lock_guard<std::mutex> lock(m_mutex);
            trackers = m_trackers;
            token = m_token;
        }
        const std::function<bool()> cancelled = [&job] { return job.cancelled.load(); };
        HttpAnswer answer;
        for (int attempt = 0; attempt < kAttempts && !job.cancelled; ++attempt) {
            if (attempt)
                std::this_thread::sleep_for(kRetryPause * attempt);
            for (const auto& tracker : trackers) {
                answer = PostJson(tracker, path, token, json, cancelled);
                if ((answer.connected && answer.status < 500) || job.cancelled)
                    return answer;
            }
        }
        return answer;
    }

    static std::string ToJson(const Json::Value& value)
    {
        Json::StreamWriterBuilder writer;
        writer["indentation"] = "";
        return Json::writeString(writer, value);
    }

    // The store's answer for a new or continued upload: where to put the
    // data and how much of it is there already. 0 or an error code.
    int AskUploadPlace(const Job& job, int64_t size, const std::string& fileId, std::string& newFileId,
                       std::string& url, int64_t& offset)
    {
        Json::Value request(Json::objectValue);
        request["size"] = static_cast<Json::Int64>(size);
        request["kind"] = job.chat ? "chat" : "plain";
        if (!fileId.empty())
            request["fileId"] = fileId;
        const HttpAnswer answer = AskTracker(job, "/v1/upload", ToJson(request));
        if (!answer.connected || answer.status >= 500)
            return FDFS_ERR_CONNECT_TRACKER;
        if (answer.status == 401 || answer.status == 403)
            return FDFS_ERR_SSO;
        Json::Value body;
        if (answer.status != 200 || !ParseObject(answer.body, body) || !body["fileId"].isString() ||
            !body["url"].isString() || !body["offset"].isIntegral())
            return FDFS_ERR_UPLOAD_PREPARE;
        newFileId = body["fileId"].asString();
        url = body["url"].asString();
        offset = body["offset"].asInt64();
        if (offset < 0 || offset > size)
            return FDFS_ERR_UPLOAD_PREPARE;
        return FDFS_OK;
    }

    // The address of the file stored whole under fileId; empty when the
    // store holds no such file (or the tracker does not say).
    std::string CommittedUri(const Job& job, const std::string& fileId)
    {
        Json::Value request(Json::objectValue);
        request["fileId"] = fileId;
        const HttpAnswer answer = AskTracker(job, "/v1/commit", ToJson(request));
        Json::Value body;
        if (!answer.connected || answer.status != 200 || !ParseObject(answer.body, body) || !body["uri"].isString())
            return std::string();
        return body["uri"].asString();
    }

    int Upload(Job& job, const fdfs_callback_table& cb, std::string& uri)
    {
        if (cb.fdfs_calc_file_hashcode_cb)
            cb.fdfs_calc_file_hashcode_cb(job.id);
        struct stat st {};
        if (::stat(job.localPath.c_str(), &st) != 0 || !S_ISREG(st.st_mode))
            return FDFS_ERR_UPLOAD_PREPARE;
        const LocalFile file = LocalFile::Of(st);
        const int64_t size = file.size;

        PartialUpload partial;
        {
            std::lock_guard<std::mutex> lock(m_mutex);
            auto it = m_partial.find(job.localPath);
            if (it != m_partial.end()) {
                if (it->second.file == file)
                    partial = it->second;
                m_partial.erase(it);
            }
        }

        std::string fileId, url, committed;
        int64_t offset = 0;
        int error = AskUploadPlace(job, size, partial.fileId, fileId, url, offset);
        if (error == FDFS_ERR_UPLOAD_PREPARE && !partial.fileId.empty()) {
            // The part is gone, or whole and stored: a commit whose answer a
            // cancel cut off goes on in the store, and a commit of the same
            // id answers its address again. Only a part that is gone is sent
            // anew.
            committed = CommittedUri(job, partial.fileId);
            if (!committed.empty()) {
                fileId = partial.fileId;
                offset = size;
                error = FDFS_OK;
            } else {
                error = AskUploadPlace(job, size, std::string(), fileId, url, offset);
            }
        }
        // Stopped before any data moved, the run keeps the part it knows of
        // for the next one.
        const std::string known = fileId.empty() ? partial.fileId : fileId;
        if (job.cancelled)
            error = FDFS_ERR_UPLOAD_DATA;
        if (error)
            return known.empty() ? error : Remember(job, known, file, error);

        for (int attempt = 0;; ++attempt) {
            uint64_t reported = 0;
            if (cb.fdfs_upload_prepair_cb)
                cb.fdfs_upload_prepair_cb(job.id, 0, &reported, offset);
            if (job.cancelled)
                return Remember(job, fileId, file, FDFS_ERR_UPLOAD_DATA);
            // The size is the caller's word that its file stands at the
            // offset: without it (its seek failed) or with another file's
            // size, its reads would not continue the stored part.
            if (cb.fdfs_upload_prepair_cb && reported != static_cast<uint64_t>(size))
                return Remember(job, fileId, file, FDFS_ERR_UPLOAD_PREPARE);
            // The store holds every byte already (the data arrived, its
            // answer or the commit did not): nothing is left to send, and a
            // range of no bytes is no range a storage server takes.
            if (offset == size && (offset > 0 || !committed.empty()))
                break;
            const auto read = [&](char* buffer, int max) {
                int got = 0;
                if (cb.fdfs_upload_readdata_cb)
                    cb.fdfs_upload_readdata_cb(job.id, buffer, max, &got);
                if (got > max)
                    got = -1;
                if (got > 0)
                    Progress(job, cb, false);
                return got;
            };
            const MoveResult result =
                PutRange(url, offset, size, read, [&job] { return job.cancelled.load(); });
            if (result == MoveResult::Done)
                break;
            if (result == MoveResult::Cancelled)
                return Remember(job, fileId, file, FDFS_ERR_UPLOAD_DATA);
            if (result == MoveResult::LocalEnded)
                return Remember(job, fileId, file, FDFS_ERR_UPLOAD_FETCH);
            if (attempt + 1 >= kAttempts)
                return Remember(job, fileId, file,
                                result == MoveResult::Unreachable ? FDFS_ERR_CONNECT_STORAGE : FDFS_ERR_UPLOAD_DATA);
            std::this_thread::sleep_for(kRetryPause * (attempt + 1));
            // Continue from what the store kept.
            std::string sameId;
            error = AskUploadPlace(job, size, fileId, sameId, url, offset);
            if (job.cancelled)
                return Remember(job, fileId, file, FDFS_ERR_UPLOAD_DATA);
            if (error)
                return Remember(job, fileId, file, error);
        }
        Progress(job, cb, true);
        if (!committed.empty()) {
            uri = committed;
            return FDFS_OK;
        }

        Json::Value request(Json::objectValue);
        request["fileId"] = fileId;
        const HttpAnswer answer = AskTracker(job, "/v1/commit", ToJson(request));
        if (job.cancelled)
            return Remember(job, fileId, file, FDFS_ERR_UPLOAD_DATA);
        if (!answer.connected || answer.status >= 500)
            return Remember(job, fileId, file, FDFS_ERR_CONNECT_TRACKER);
        if (answer.status == 401 || answer.status == 403)
            return Remember(job, fileId, file, FDFS_ERR_SSO);
        Json::Value body;
        if (answer.status != 200 || !ParseObject(answer.body, body) || !body["uri"].isString() ||
            body["uri"].asString().empty())
            return FDFS_ERR_UPLOAD_FILEINFO;
        uri = body["uri"].asString();
        return FDFS_OK;
    }

    int Remember(const Job& job, const std::string& fileId, const LocalFile& file, int error)
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        if (m_running)
            m_partial[job.localPath] = PartialUpload{fileId, file};
        return error;
    }

    // The tracker's answer for a download: the signed address of the data
    // and the file's size. 0 or an error code.
    int AskDownloadPlace(const Job& job, std::string& url, int64_t& size)
    {
        Json::Value request(Json::objectValue);
        request["uri"] = job.uri;
        const HttpAnswer answer = AskTracker(job, "/v1/download", ToJson(request));
        if (job.cancelled)
            return FDFS_ERR_DOWNLOAD_DATA;
        if (!answer.connected || answer.status >= 500)
            return FDFS_ERR_CONNECT_TRACKER;
        if (answer.status == 401 || answer.status == 403)
            return FDFS_ERR_SSO;
        if (answer.status == 404)
            return FDFS_ERR_DOWNLOAD_FILEINFO;
        Json::Value body;
        if (answer.status != 200 || !ParseObject(answer.body, body) || !body["url"].isString() ||
            !body["size"].isIntegral() || body["size"].asInt64() < 0)
            return FDFS_ERR_DOWNLOAD_PREPARE;
        url = body["url"].asString();
        size = body["size"].asInt64();
        return FDFS_OK;
    }

    int Download(Job& job, const fdfs_callback_table& cb)
    {
        std::string url;
        int64_t size = 0;
        int error = AskDownloadPlace(job, url, size);
        if (error)
            return error;

        int64_t position = 0;
        if (cb.fdfs_download_prepair_cb)
            cb.fdfs_download_prepair_cb(job.id, 0, size, &position);
        if (job.cancelled)
            return FDFS_ERR_DOWNLOAD_DATA;
        if (position < 0 || position > size)
            return FDFS_ERR_DOWNLOAD_PREPARE;

        for (int attempt = 0; position < size; ++attempt) {
            const auto write = [&](const char* data, int n) {
                if (position + n > size)
                    return false; // more than the tracker said: not this file
                if (cb.fdfs_download_writedata_cb)
                    cb.fdfs_download_writedata_cb(job.id, 0, 0, data, n);
                position += n;
                Progress(job, cb, false);
                return true;
            };
            const MoveResult result = GetFrom(url, position, write, [&job] { return job.cancelled.load(); });
            if (result == MoveResult::Cancelled || job.cancelled)
                return FDFS_ERR_DOWNLOAD_DATA;
            if (result == MoveResult::Done)
                break;
            if (result == MoveResult::Refused)
                return FDFS_ERR_DOWNLOAD_FETCH;
            if (attempt + 1 >= kAttempts)
                return result == MoveResult::Unreachable ? FDFS_ERR_CONNECT_STORAGE : FDFS_ERR_DOWNLOAD_FETCH;
            std::this_thread::sleep_for(kRetryPause * (attempt + 1));
            // Continue at an address signed now: the last one may have
            // expired while the data moved.
            int64_t sameSize = 0;
            error = AskDownloadPlace(job, url, sameSize);
            if (error)
                return error;
            if (sameSize != size)
                return FDFS_ERR_DOWNLOAD_FETCH; // not the file that was being fetched
        }
        Progress(job, cb, true);
        return position == size ? FDFS_OK : FDFS_ERR_DOWNLOAD_DATA;
    }

    std::mutex m_mutex;
    std::mutex m_prepareMutex;
    std::thread m_preparer;
    std::string m_token;
    std::vector<std::string> m_trackers;
    bool m_running = false;
    int m_lastId = 0;
    std::map<int, JobPtr> m_jobs;
    std::map<std::string, PartialUpload> m_partial;
    Pool m_pools[4]; // upload, upload urgent, download, download urgent
};

} // namespace

} // namespace Depotcore

using Depotcore::Engine;

extern "C" {

void SetUserToken(const char* token)
{
    Engine::Get().SetToken(token);
}

void SetTrackerServer(const char* host, int port)
{
    Engine::Get().AddTracker(host, port);
}

int FDFSStart(int uploadThreads, int uploadHighThreads, int downloadThreads, int downloadHighThreads)
{
    return Engine::Get().Start(uploadThreads, uploadHighThreads, downloadThreads, downloadHighThreads) ? 1 : 0;
}

void FDFSPrepare(void)
{
    Engine::Get().Prepare();
}

void FDFSStop(void)
{
    Engine::Get().Stop();
}

int UploadFile(const char* localPath, const char*, int urgent)
{
    return Engine::Get().Submit(Depotcore::Kind::Upload, false, localPath, nullptr, urgent);
}

int UploadC7File(const char* localPath, const char*, int urgent)
{
    return Engine::Get().Submit(Depotcore::Kind::Upload, true, localPath, nullptr, urgent);
}

int DownloadFile(const char* localPath, const char* uri, int urgent)
{
    return Engine::Get().Submit(Depotcore::Kind::Download, false, localPath, uri, urgent);
}

void CancelUpload(int id)
{
    Engine::Get().Cancel(id);
}

void CancelDownload(int id)
{
    Engine::Get().Cancel(id);
}

} // extern "C"
