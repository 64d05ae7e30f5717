// The file-store client library against the stand-in's real store: the
// tracker in the stand-in server and a lighttpd storage server, both on
// loopback, with a file-store token from getSsoToken.
#include <Depotcore/Depotcore.h>

#include "FileStore.h"
#include "LoopbackListener.h"
#include "StandInClient.h"
#include "StandInEnvironment.h"

#include <ZelkIce/CoordinatorProxy.h>
#include <ZelkSlice/ZelkLogin.h>

#include <gtest/gtest.h>
#include <httplib.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <fcntl.h>
#include <fstream>
#include <functional>
#include <map>
#include <mutex>
#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <random>
#include <sys/socket.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>
#include <thread>
#include <vector>

using namespace ZelkStandIn;

namespace {

// What the library told about one transfer, and the caller's side of it:
// the file it reads from or writes to.
struct Seen {
    std::string path;
    int fd = -1;
    int64_t startOffset = -1; // upload prepare
    int64_t size = -1;        // download prepare
    int64_t position = 0;     // download prepare answer
    int64_t moved = 0;
    int prepares = 0;
    int progress = 0;
    bool hashed = false;
    bool closed = false;
    std::string fileText;
    int error = -1;
    int64_t failReadAfter = -1; // the caller's read ends after this many bytes
    bool cancelOnFirstData = false;
    bool cancelOnHash = false; // the upload is cancelled before the tracker is asked
    int64_t expectedSize = -1; // download prepare: another size is refused
    bool prepareFails = false;   // upload prepare: the caller's seek fails, no size is given
    int64_t sizeOffBy = 0;       // upload prepare: the size given is this far from the file's
};

std::mutex g_mutex;
std::condition_variable g_changed;
std::map<int, Seen> g_seen;

Seen& Of(int id)
{
    return g_seen[id];
}

void OnHash(int id)
{
    std::lock_guard<std::mutex> lock(g_mutex);
    Of(id).hashed = true;
    if (Of(id).cancelOnHash)
        CancelUpload(id);
}

void OnUploadPrepare(int id, int, uint64_t* size, int64_t offset)
{
    std::lock_guard<std::mutex> lock(g_mutex);
    Seen& s = Of(id);
    ++s.prepares;
    s.startOffset = offset;
    if (s.prepareFails)
        return;
    struct stat st {};
    fstat(s.fd, &st);
    *size = static_cast<uint64_t>(st.st_size + s.sizeOffBy);
    lseek(s.fd, offset, SEEK_SET);
}

void OnRead(int id, char* buffer, int size, int* got)
{
    std::unique_lock<std::mutex> lock(g_mutex);
    Seen& s = Of(id);
    if (s.cancelOnFirstData) {
        lock.unlock();
        CancelUpload(id);
        lock.lock();
    }
    int want = size;
    if (s.failReadAfter >= 0 && s.moved + want > s.failReadAfter)
        want = static_cast<int>(s.failReadAfter - s.moved);
    const ssize_t n = want > 0 ? read(s.fd, buffer, static_cast<size_t>(want)) : 0;
    *got = n > 0 ? static_cast<int>(n) : 0;
    s.moved += *got;
}

void OnDownloadPrepare(int id, int, int64_t size, int64_t* position)
{
    std::lock_guard<std::mutex> lock(g_mutex);
    Seen& s = Of(id);
    ++s.prepares;
    s.size = size;
    if (s.expectedSize >= 0 && size != s.expectedSize) {
        *position = -1;
        return;
    }
    *position = lseek(s.fd, 0, SEEK_END);
    s.position = *position;
}

void OnWrite(int id, int, int, const char* data, int size)
{
    std::unique_lock<std::mutex> lock(g_mutex);
    Seen& s = Of(id);
    if (write(s.fd, data, static_cast<size_t>(size)) != size)
        ADD_FAILURE() << "write";
    s.moved += size;
    if (s.cancelOnFirstData) {
        lock.unlock();
        CancelDownload(id);
    }
}

void OnProgress(int id)
{
    std::lock_guard<std::mutex> lock(g_mutex);
    ++Of(id).progress;
}

void OnClose(int id, const char* fileText, int error)
{
    std::lock_guard<std::mutex> lock(g_mutex);
    Seen& s = Of(id);
    EXPECT_FALSE(s.closed) << "closed twice: " << id;
    s.closed = true;
    s.fileText = fileText ? fileText : "";
    s.error = error;
    g_changed.notify_all();
}

std::string Content(size_t size, unsigned seed)
{
    std::mt19937 gen(seed);
    std::string out(size, '\0');
    for (auto& c : out)
        c = static_cast<char>(gen());
    return out;
}

std::string ReadAll(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

void WriteAll(const std::string& path, const std::string& bytes)
{
    std::ofstream(path, std::ios::binary | std::ios::trunc) << bytes;
}

class DepotcoreTest : public ::testing::Test {
protected:
    static void SetUpTestSuite()
    {
        ZelkIceLib::IniLogger();
        s_env = new StandInEnvironment(std::string(), "StandIn.Storage.MaxFileMB=4096");
        ASSERT_TRUE(s_env->Started()) << s_env->Error();
        ZelkIceLib::SetRouterCaFile(s_env->CaFile());
        std::string reason;
        mkdir((s_env->Dir() + "/dev1").c_str(), 0700);
        s_user = new SignedInUser();
        ASSERT_TRUE(s_user->SignIn(*s_env, s_env->Dir() + "/dev1", "user001", "depot-test", reason)) << reason;
        auto users = ServiceProxy<Zelk::UserManagerPrx>(s_user->Command(), "Zelk.UserManager.ID");
        auto req = s_user->Header<Zelk::GetSsoTokenRequest>();
        req.domains.push_back("ZELK_INNER_DOMAIN");
        const Zelk::GetSsoTokenResponse resp = users->getSsoToken(req);
        ASSERT_EQ(0, resp.retCode);
        ASSERT_EQ(1u, resp.tokenList.size());
        s_token = resp.tokenList[0].value.substr(resp.tokenList[0].value.find('=') + 1);
        const std::string tracker = s_env->Value("ZELK_STANDIN_TRACKER");
        s_trackerPort = std::atoi(tracker.substr(tracker.find(':') + 1).c_str());
        ASSERT_GT(s_trackerPort, 0);
        s_files = s_env->Dir() + "/client";
        mkdir(s_files.c_str(), 0700);
        g_fdfs_callback = {OnHash, OnUploadPrepare, OnRead, OnDownloadPrepare, OnWrite, OnProgress, OnClose};
    }

    static void TearDownTestSuite()
    {
        FDFSStop();
        delete s_user;
        delete s_env;
    }

    void SetUp() override { StartWith(s_token, s_trackerPort); }
    void TearDown() override { FDFSStop(); }

    static void StartWith(const std::string& token, int trackerPort)
    {
        FDFSStop();
        SetUserToken(token.c_str());
        SetTrackerServer("127.0.0.1", trackerPort);
        ASSERT_TRUE(FDFSStart(2, 2, 2, 2));
    }

    // Starts a transfer with its caller-side file open; the lock keeps the
    // library's first callbacks waiting until the id is known.
    static int Begin(const std::string& path, const std::function<int()>& start, int flags,
                     const std::function<void(Seen&)>& setUp = nullptr)
    {
        std::lock_guard<std::mutex> lock(g_mutex);
        const int fd = open(path.c_str(), flags | O_CLOEXEC, 0600);
        EXPECT_GE(fd, 0) << path;
        const int id = start();
        if (id == 0) {
            close(fd);
            return 0;
        }
        Seen& s = Of(id);
        s.path = path;
        s.fd = fd;
        if (setUp)
            setUp(s);
        return id;
    }

    static int BeginUpload(const std::string& path, const std::function<void(Seen&)>& setUp = nullptr)
    {
        return Begin(path, [&] { return UploadC7File(path.c_str(), "", 1); }, O_RDONLY, setUp);
    }

    static int BeginDownload(const std::string& path, const std::string& uri, bool keep = false,
                             const std::function<void(Seen&)>& setUp = nullptr)
    {
        return Begin(path, [&] { return DownloadFile(path.c_str(), uri.c_str(), 0); },
                     O_WRONLY | O_CREAT | (keep ? 0 : O_TRUNC), setUp);
    }

    static Seen WaitClosed(int id)
    {
        if (id == 0) {
            ADD_FAILURE() << "the transfer was refused at its start";
            return Seen();
        }
        std::unique_lock<std::mutex> lock(g_mutex);
        const bool closed =
            g_changed.wait_for(lock, std::chrono::seconds(60), [id] { return g_seen[id].closed; });
        EXPECT_TRUE(closed) << "transfer " << id << " never closed";
        Seen s = g_seen[id];
        if (s.fd >= 0)
            close(s.fd);
        g_seen[id].fd = -1;
        return s;
    }

    static std::string Upload(const std::string& name, const std::string& bytes)
    {
        const std::string path = s_files + "/" + name;
        WriteAll(path, bytes);
        const Seen s = WaitClosed(BeginUpload(path));
        EXPECT_EQ(FDFS_OK, s.error) << name;
        return s.fileText;
    }

    static std::string StorageSecret()
    {
        std::ifstream conf(s_env->Dir() + "/server.conf");
        for (std::string line; std::getline(conf, line);)
            if (line.rfind("StandIn.Storage.Secret=", 0) == 0)
                return line.substr(line.find('=') + 1);
        return std::string();
    }

    static std::string StorageBase()
    {
        std::ifstream conf(s_env->Dir() + "/server.conf");
        for (std::string line; std::getline(conf, line);)
            if (line.rfind("StandIn.Storage.Servers=", 0) == 0)
                return line.substr(line.find('=') + 1);
        return std::string();
    }

    // Starts the suite's storage server again after a case stopped it, on its
    // own port and files, the way the stand-in starts it; false when it did
    // not say that it listens.
    static bool StartStorageAgain()
    {
        const std::string folder = s_env->Dir() + "/storage1";
        std::remove((folder + "/error.log").c_str());
        const std::string command = "lighttpd -D -f '" + folder + "/lighttpd.conf' > '" + folder +
                                    "/lighttpd.log' 2>&1 & echo $! > '" + s_env->Dir() + "/storage1.pid'";
        if (std::system(command.c_str()) != 0)
            return false;
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
        while (ReadAll(folder + "/error.log").find("server started") == std::string::npos) {
            if (std::chrono::steady_clock::now() > deadline)
                return false;
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
        return true;
    }

    // A test's own tracker in front of the suite's: passes a request on to
    // the real one and its answer back (502 when it does not answer).
    static void ForwardToTracker(const httplib::Request& req, httplib::Response& res)
    {
        httplib::Client real("127.0.0.1", s_trackerPort);
        const auto answer = real.Post(req.path, {{"X-Depot-Token", req.get_header_value("X-Depot-Token")}},
                                      req.body, "application/json");
        res.status = answer ? answer->status : 502;
        if (answer)
            res.set_content(answer->body, "application/json");
    }

    static StandInEnvironment* s_env;
    static SignedInUser* s_user;
    static std::string s_token;
    static int s_trackerPort;
    static std::string s_files;
};

StandInEnvironment* DepotcoreTest::s_env = nullptr;
SignedInUser* DepotcoreTest::s_user = nullptr;
std::string DepotcoreTest::s_token;
int DepotcoreTest::s_trackerPort = 0;
std::string DepotcoreTest::s_files;

} // namespace

TEST_F(DepotcoreTest, UploadsAndDownloadsWholeFilesOfEverySize)
{
    for (size_t size : {size_t(0), size_t(32768), size_t(100000)}) {
        const std::string bytes = Content(size, static_cast<unsigned>(size));
        const std::string name = "up" + std::to_string(size);
        const std::string path = s_files + "/" + name;
        WriteAll(path, bytes);
        const int up = BeginUpload(path);
        ASSERT_NE(0, up);
        const Seen sent = WaitClosed(up);
        ASSERT_EQ(FDFS_OK, sent.error) << size;
        EXPECT_TRUE(sent.hashed);
        EXPECT_EQ(0, sent.startOffset);
        EXPECT_EQ(static_cast<int64_t>(size), sent.moved);
        ASSERT_FALSE(sent.fileText.empty());

        const std::string back = s_files + "/" + name + ".back";
        const Seen got = WaitClosed(BeginDownload(back, sent.fileText));
        EXPECT_EQ(FDFS_OK, got.error) << size;
        EXPECT_EQ(back, got.fileText);
        EXPECT_EQ(static_cast<int64_t>(size), got.size);
        EXPECT_EQ(bytes, ReadAll(back)) << size;
    }
}

TEST_F(DepotcoreTest, DownloadContinuesWhereTheFileEnds)
{
    const std::string bytes = Content(100000, 7);
    const std::string uri = Upload("resume", bytes);
    const std::string path = s_files + "/resume.part";
    WriteAll(path, bytes.substr(0, 40000));
    const Seen got = WaitClosed(BeginDownload(path, uri, true));
    EXPECT_EQ(FDFS_OK, got.error);
    EXPECT_EQ(40000, got.position);
    EXPECT_EQ(60000, got.moved);
    EXPECT_EQ(bytes, ReadAll(path));
}

TEST_F(DepotcoreTest, CancelledUploadContinuesFromWhatTheStoreHolds)
{
    // A file large enough that the cancel lands while data moves.
    const std::string bytes = Content(3 * 1024 * 1024, 11);
    const std::string path = s_files + "/paused";
    WriteAll(path, bytes);
    const Seen first = WaitClosed(BeginUpload(path, [](Seen& s) { s.failReadAfter = 1024 * 1024; }));
    EXPECT_EQ(FDFS_ERR_UPLOAD_FETCH, first.error);

    const Seen second = WaitClosed(BeginUpload(path));
    ASSERT_EQ(FDFS_OK, second.error);
    // The storage server keeps what arrived of the first run, which may be
    // less than the caller read; the second run sends only the rest.
    EXPECT_GT(second.startOffset, 0);
    EXPECT_LE(second.startOffset, 1024 * 1024);
    EXPECT_EQ(static_cast<int64_t>(bytes.size()) - second.startOffset, second.moved);

    const std::string back = path + ".back";
    EXPECT_EQ(FDFS_OK, WaitClosed(BeginDownload(back, second.fileText)).error);
    EXPECT_EQ(bytes, ReadAll(back));
}

// The caller's answer to the upload's prepare step says that its file stands
// at the offset: without it, or with the size of some other file, its reads
// would not continue what the store holds, and nothing is sent. A later
// upload continues the stored part all the same.
TEST_F(DepotcoreTest, UploadSendsNothingWithoutTheCallersSize)
{
    const struct {
        const char* name;
        bool prepareFails;
        int64_t sizeOffBy;
    } cases[] = {{"no answer", true, 0}, {"another size", false, 1}};
    unsigned seed = 41;
    for (const auto& c : cases) {
        const std::string bytes = Content(3 * 1024 * 1024, ++seed);
        const std::string path = s_files + "/unprepared";
        WriteAll(path, bytes);
        const Seen first = WaitClosed(BeginUpload(path, [](Seen& s) { s.failReadAfter = 1024 * 1024; }));
        ASSERT_EQ(FDFS_ERR_UPLOAD_FETCH, first.error) << c.name;

        const Seen second = WaitClosed(BeginUpload(path, [&c](Seen& s) {
            s.prepareFails = c.prepareFails;
            s.sizeOffBy = c.sizeOffBy;
        }));
        EXPECT_EQ(FDFS_ERR_UPLOAD_PREPARE, second.error) << c.name;
        EXPECT_GT(second.startOffset, 0) << c.name;
        EXPECT_EQ(0, second.moved) << c.name;

        const Seen third = WaitClosed(BeginUpload(path));
        ASSERT_EQ(FDFS_OK, third.error) << c.name;
        EXPECT_GT(third.startOffset, 0) << c.name;
        const std::string back = path + ".back";
        EXPECT_EQ(FDFS_OK, WaitClosed(BeginDownload(back, third.fileText)).error) << c.name;
        EXPECT_TRUE(bytes == ReadAll(back)) << c.name;
    }
}

// A continued upload stopped before any data moved (cancelled while the
// tracker is asked, or no tracker answering) keeps the stored part for the
// next try. The test's tracker passes everything on to the real one, or
// answers 503 while told to.
TEST_F(DepotcoreTest, UploadStoppedAtTheTrackerKeepsTheStoredPart)
{
    std::atomic<bool> refuse{false};
    httplib::Server tracker;
    const int port = tracker.bind_to_any_port("127.0.0.1");
    ASSERT_GT(port, 0);
    const auto forward = [&refuse](const httplib::Request& req, httplib::Response& res) {
        if (refuse)
            res.status = 503;
        else
            ForwardToTracker(req, res);
    };
    tracker.Post("/v1/upload", forward);
    tracker.Post("/v1/commit", forward);
    tracker.Post("/v1/download", forward);
    std::thread serving([&tracker] { tracker.listen_after_bind(); });
    StartWith(s_token, port);

    const struct {
        const char* name;
        bool cancel;
        bool refuse;
        int error;
    } cases[] = {{"cancelled", true, false, FDFS_ERR_UPLOAD_DATA},
                 {"no tracker answering", false, true, FDFS_ERR_CONNECT_TRACKER}};
    unsigned seed = 71;
    for (const auto& c : cases) {
        const std::string bytes = Content(3 * 1024 * 1024, ++seed);
        const std::string path = s_files + "/stopped-at-tracker";
        WriteAll(path, bytes);
        const Seen first = WaitClosed(BeginUpload(path, [](Seen& s) { s.failReadAfter = 1024 * 1024; }));
        EXPECT_EQ(FDFS_ERR_UPLOAD_FETCH, first.error) << c.name;

        refuse = c.refuse;
        const bool cancel = c.cancel;
        const Seen second = WaitClosed(BeginUpload(path, [cancel](Seen& s) { s.cancelOnHash = cancel; }));
        refuse = false;
        EXPECT_EQ(c.error, second.error) << c.name;
        EXPECT_EQ(0, second.prepares) << c.name;

        const Seen third = WaitClosed(BeginUpload(path));
        EXPECT_EQ(FDFS_OK, third.error) << c.name;
        EXPECT_GT(third.startOffset, 0) << c.name;
        EXPECT_EQ(static_cast<int64_t>(bytes.size()) - third.startOffset, third.moved) << c.name;
        const std::string back = path + ".back";
        EXPECT_EQ(FDFS_OK, WaitClosed(BeginDownload(back, third.fileText)).error) << c.name;
        EXPECT_TRUE(bytes == ReadAll(back)) << c.name;
    }
    tracker.stop();
    serving.join();
}

// An upload whose data all reached the store but whose commit found no
// tracker (the connection went just then) is committed when it is taken up
// again, with nothing more to send. The test's tracker passes everything on
// to the real one and answers the commits of the first run with 503.
TEST_F(DepotcoreTest, UploadWhoseDataAllArrivedIsCommittedWhenTakenUpAgain)
{
    std::atomic<bool> refuseCommit{true};
    httplib::Server tracker;
    const int port = tracker.bind_to_any_port("127.0.0.1");
    ASSERT_GT(port, 0);
    const auto forward = ForwardToTracker;
    tracker.Post("/v1/upload", forward);
    tracker.Post("/v1/download", forward);
    tracker.Post("/v1/commit", [&](const httplib::Request& req, httplib::Response& res) {
        if (refuseCommit)
            res.status = 503;
        else
            forward(req, res);
    });
    std::thread serving([&tracker] { tracker.listen_after_bind(); });
    StartWith(s_token, port);

    const std::string bytes = Content(300000, 31);
    const int64_t size = static_cast<int64_t>(bytes.size());
    const std::string path = s_files + "/uncommitted";
    WriteAll(path, bytes);
    const Seen first = WaitClosed(BeginUpload(path));
    EXPECT_EQ(FDFS_ERR_CONNECT_TRACKER, first.error);
    EXPECT_EQ(size, first.moved);

    refuseCommit = false;
    const Seen second = WaitClosed(BeginUpload(path));
    EXPECT_EQ(FDFS_OK, second.error);
    EXPECT_EQ(size, second.startOffset);
    EXPECT_EQ(0, second.moved);
    if (second.error == FDFS_OK) {
        const std::string back = path + ".back";
        EXPECT_EQ(FDFS_OK, WaitClosed(BeginDownload(back, second.fileText)).error);
        EXPECT_TRUE(bytes == ReadAll(back));
    }
    tracker.stop();
    serving.join();
}

// An upload cancelled (paused) while its commit is under way: the store
// commits the file all the same, and the answer the cancel cut off is not
// heard. Taken up again, it ends with that file, without sending it again
// or storing a second copy. The test's tracker passes everything on to the
// real one and cancels the first upload once the real one has committed it.
TEST_F(DepotcoreTest, UploadCancelledWhileCommittedEndsWithTheStoredFileWhenTakenUpAgain)
{
    std::atomic<int> firstId{0};
    std::atomic<int> reservations{0};
    std::mutex mutex;
    std::vector<std::string> commits; // the real tracker's answers to the commits, in order
    httplib::Server tracker;
    const int port = tracker.bind_to_any_port("127.0.0.1");
    ASSERT_GT(port, 0);
    const auto forward = ForwardToTracker;
    tracker.Post("/v1/upload", [&](const httplib::Request& req, httplib::Response& res) {
        forward(req, res);
        if (res.status == 200 && req.body.find("fileId") == std::string::npos)
            ++reservations;
    });
    tracker.Post("/v1/download", forward);
    tracker.Post("/v1/commit", [&](const httplib::Request& req, httplib::Response& res) {
        forward(req, res);
        bool first = false;
        {
            std::lock_guard<std::mutex> lock(mutex);
            commits.push_back(std::to_string(res.status) + " " + res.body);
            first = commits.size() == 1;
        }
        if (first) {
            while (firstId == 0)
                std::this_thread::yield();
            CancelUpload(firstId);
        }
    });
    std::thread serving([&tracker] { tracker.listen_after_bind(); });
    StartWith(s_token, port);

    const std::string bytes = Content(300000, 51);
    const int64_t size = static_cast<int64_t>(bytes.size());
    const std::string path = s_files + "/cut-off-commit";
    WriteAll(path, bytes);
    firstId = BeginUpload(path);
    const Seen first = WaitClosed(firstId);
    EXPECT_EQ(FDFS_ERR_UPLOAD_DATA, first.error);
    EXPECT_EQ(size, first.moved);

    const Seen second = WaitClosed(BeginUpload(path));
    EXPECT_EQ(FDFS_OK, second.error);
    EXPECT_EQ(size, second.startOffset);
    EXPECT_EQ(0, second.moved);
    EXPECT_EQ(1, reservations.load());
    {
        std::lock_guard<std::mutex> lock(mutex);
        const std::string firstCommit = commits.empty() ? std::string() : commits.front();
        EXPECT_EQ(0u, firstCommit.rfind("200 ", 0)) << firstCommit;
        EXPECT_FALSE(second.fileText.empty());
        EXPECT_NE(std::string::npos, firstCommit.find("\"" + second.fileText + "\"")) << firstCommit;
    }
    const std::string back = path + ".back";
    EXPECT_EQ(FDFS_OK, WaitClosed(BeginDownload(back, second.fileText)).error);
    EXPECT_TRUE(bytes == ReadAll(back));
    tracker.stop();
    serving.join();
}

// A file whose upload broke off and that was then replaced by other bytes of
// the same size is sent whole: what the store kept of the old bytes is no
// part of the new file.
TEST_F(DepotcoreTest, ChangedFileIsNotContinuedFromTheOldOnesPart)
{
    const struct {
        const char* name;
        bool inPlace; // rewritten through the same file, else replaced by a renamed one
    } cases[] = {{"rewritten in place", true}, {"replaced by another file", false}};
    unsigned seed = 21;
    for (const auto& c : cases) {
        const std::string path = s_files + "/changed";
        const std::string oldBytes = Content(3 * 1024 * 1024, ++seed);
        const std::string newBytes = Content(oldBytes.size(), ++seed);
        WriteAll(path, oldBytes);
        const Seen first = WaitClosed(BeginUpload(path, [](Seen& s) { s.failReadAfter = 1024 * 1024; }));
        ASSERT_EQ(FDFS_ERR_UPLOAD_FETCH, first.error) << c.name;

        if (c.inPlace) {
            WriteAll(path, newBytes);
            // Its time is set apart from the old file's, as a copy that keeps
            // the original's time does, however coarse the file system's clock.
            struct stat st {};
            ASSERT_EQ(0, stat(path.c_str(), &st));
            const timespec times[2] = {st.st_atim, {st.st_mtim.tv_sec - 86400, st.st_mtim.tv_nsec}};
            ASSERT_EQ(0, utimensat(AT_FDCWD, path.c_str(), times, 0));
        } else {
            WriteAll(path + ".new", newBytes);
            ASSERT_EQ(0, std::rename((path + ".new").c_str(), path.c_str()));
        }
        const Seen second = WaitClosed(BeginUpload(path));
        ASSERT_EQ(FDFS_OK, second.error) << c.name;
        EXPECT_EQ(0, second.startOffset) << c.name;

        const std::string back = path + ".back";
        EXPECT_EQ(FDFS_OK, WaitClosed(BeginDownload(back, second.fileText)).error) << c.name;
        EXPECT_TRUE(newBytes == ReadAll(back)) << c.name;
    }
}

TEST_F(DepotcoreTest, FailuresCarryTheirCodes)
{
    const std::string bytes = Content(200000, 3);
    const std::string uri = Upload("codes", bytes);
    const std::string path = s_files + "/codes";

    // Cancelled from inside the data callbacks.
    EXPECT_EQ(FDFS_ERR_UPLOAD_DATA,
              WaitClosed(BeginUpload(path, [](Seen& s) { s.cancelOnFirstData = true; })).error);
    EXPECT_EQ(FDFS_ERR_DOWNLOAD_DATA,
              WaitClosed(BeginDownload(path + ".c", uri, false, [](Seen& s) { s.cancelOnFirstData = true; })).error);
    // A file the tracker does not know.
    EXPECT_EQ(FDFS_ERR_DOWNLOAD_FILEINFO,
              WaitClosed(BeginDownload(path + ".u", std::string(32, 'a'))).error);
    // Gone from the storage server although the tracker lists it.
    const std::string lost = Upload("lost", Content(1000, 5));
    ASSERT_EQ(0, std::remove((s_env->Dir() + "/storage1/files/" + lost).c_str()));
    EXPECT_EQ(FDFS_ERR_DOWNLOAD_FETCH, WaitClosed(BeginDownload(path + ".l", lost)).error);

    // A token the tracker does not know.
    StartWith("not-a-token", s_trackerPort);
    EXPECT_EQ(FDFS_ERR_SSO, WaitClosed(BeginUpload(path)).error);
    EXPECT_EQ(FDFS_ERR_SSO, WaitClosed(BeginDownload(path + ".t", uri)).error);

    // No tracker at that port: the attempts are bounded.
    const int closedPort = [] {
        const int fd = socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in addr {};
        addr.sin_family = AF_INET;
        addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t len = sizeof addr;
        bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr);
        getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len);
        close(fd);
        return static_cast<int>(ntohs(addr.sin_port));
    }();
    StartWith(s_token, closedPort);
    const auto before = std::chrono::steady_clock::now();
    EXPECT_EQ(FDFS_ERR_CONNECT_TRACKER, WaitClosed(BeginDownload(path + ".n", uri)).error);
    EXPECT_LT(std::chrono::steady_clock::now() - before, std::chrono::seconds(10));

    // Refused before start: no tracker, no path, no uri.
    FDFSStop();
    EXPECT_EQ(0, UploadFile(path.c_str(), "", 0));
    EXPECT_FALSE(FDFSStart(1, 1, 1, 1)); // no tracker configured
    StartWith(s_token, s_trackerPort);
    EXPECT_EQ(0, DownloadFile(path.c_str(), "", 0));
    EXPECT_EQ(0, UploadFile("", "", 0));
}

TEST_F(DepotcoreTest, SizeAboveTheStoreLimitIsRefusedWhole)
{
    // 5 GiB, sparse: cut to 32 bits the size would be 1 GiB, under the 4 GiB
    // limit of this store.
    const std::string path = s_files + "/sparse";
    {
        const int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        ASSERT_GE(fd, 0);
        ASSERT_EQ(0, ftruncate(fd, 5LL * 1024 * 1024 * 1024));
        close(fd);
    }
    const Seen s = WaitClosed(BeginUpload(path));
    EXPECT_EQ(FDFS_ERR_UPLOAD_PREPARE, s.error);
    EXPECT_EQ(0, s.prepares);
}

TEST_F(DepotcoreTest, StorageServerTakesOnlySignedUnexpiredAddresses)
{
    const std::string uri = Upload("signed", "signed content");
    const std::string secret = StorageSecret();
    ASSERT_FALSE(secret.empty());
    const StorageSigner signer({StorageBase()}, secret, 60);
    httplib::Client storage(StorageBase());
    const auto status = [&](const std::string& method, const std::string& path) {
        auto res = method == "GET" ? storage.Get(path) : storage.Put(path, "evil", "application/octet-stream");
        return res ? res->status : -1;
    };
    EXPECT_EQ(200, status("GET", signer.SignedPath("GET", uri)));

    std::string altered = signer.SignedPath("GET", uri);
    altered[altered.size() - uri.size() - 2] ^= 1; // one digit of the signature
    const long long past = static_cast<long long>(std::time(nullptr)) - 5;
    const struct {
        const char* name;
        const char* method;
        std::string path;
    } refused[] = {
        {"unsigned", "GET", "/" + uri},
        {"altered", "GET", altered},
        {"expired", "GET", signer.SignedPathUntil("GET", uri, past)},
        {"signed for reading, used to write", "PUT", signer.SignedPath("GET", uri)},
        {"another secret", "GET", StorageSigner({StorageBase()}, secret + "x", 60).SignedPath("GET", uri)},
    };
    for (const auto& r : refused)
        EXPECT_EQ(403, status(r.method, r.path)) << r.name;
    EXPECT_EQ("signed content", ReadAll(s_env->Dir() + "/storage1/files/" + uri));
}

// A tracker that takes connections and never answers: a cancel, and the
// library's stop, end the request waiting for it at once (the request's own
// limit is two minutes, three attempts).
TEST_F(DepotcoreTest, CancelAndStopEndARequestTheTrackerNeverAnswers)
{
    const zelktest::LoopbackListener silent;
    ASSERT_NE(0, silent.Port());
    // The connection is complete in the backlog (nothing accepts it): the
    // request has been sent and waits for its answer.
    std::vector<int> taken;
    const auto requestWaiting = [&] {
        pollfd p {silent.Fd(), POLLIN, 0};
        if (poll(&p, 1, 60000) != 1)
            return false;
        taken.push_back(accept(silent.Fd(), nullptr, nullptr));
        return taken.back() >= 0;
    };
    const std::string path = s_files + "/silent";
    WriteAll(path, Content(1000, 11));
    StartWith(s_token, silent.Port());

    const int upload = BeginUpload(path);
    ASSERT_NE(0, upload);
    ASSERT_TRUE(requestWaiting());
    auto before = std::chrono::steady_clock::now();
    CancelUpload(upload);
    EXPECT_EQ(FDFS_ERR_UPLOAD_DATA, WaitClosed(upload).error);
    EXPECT_LT(std::chrono::steady_clock::now() - before, std::chrono::seconds(30));

    const int download = BeginDownload(path + ".d", std::string(32, 'b'));
    ASSERT_NE(0, download);
    ASSERT_TRUE(requestWaiting());
    before = std::chrono::steady_clock::now();
    FDFSStop();
    EXPECT_LT(std::chrono::steady_clock::now() - before, std::chrono::seconds(30));
    EXPECT_EQ(FDFS_ERR_DOWNLOAD_DATA, WaitClosed(download).error);
    for (int fd : taken)
        close(fd);
}

TEST_F(DepotcoreTest, StorageServerGoneEndsWithItsCode)
{
    const std::string uri = Upload("gone", Content(5000, 9));
    std::ifstream pidFile(s_env->Dir() + "/storage1.pid");
    pid_t pid = 0;
    pidFile >> pid;
    ASSERT_GT(pid, 0);
    ASSERT_EQ(0, kill(pid, SIGTERM));
    // The other cases of the suite share the storage server, in any order.
    struct Again {
        ~Again() { EXPECT_TRUE(StartStorageAgain()) << "the storage server did not start again"; }
    } again;
    for (int i = 0; i < 100 && kill(pid, 0) == 0; ++i)
        usleep(50 * 1000);
    const std::string path = s_files + "/gone";
    EXPECT_EQ(FDFS_ERR_CONNECT_STORAGE, WaitClosed(BeginDownload(path + ".d", uri)).error);
    EXPECT_EQ(FDFS_ERR_CONNECT_STORAGE, WaitClosed(BeginUpload(path)).error);
}

// A tracker and a storage server of the test's own, whose data answers the
// test chooses: only the body of a success answer reaches the file, on a
// first run and on a resumed one alike, and a size the caller does not
// expect fetches nothing.
TEST_F(DepotcoreTest, OnlySuccessAnswersReachTheFile)
{
    struct DataAnswer {
        int status = 200;
        std::string body;
        std::string location;
    };
    std::mutex mutex;
    DataAnswer data;
    int64_t trackerSize = 0;
    int fetches = 0;
    httplib::Server server;
    const int port = server.bind_to_any_port("127.0.0.1");
    ASSERT_GT(port, 0);
    const std::string base = "http://127.0.0.1:" + std::to_string(port);
    server.Post("/v1/download", [&](const httplib::Request&, httplib::Response& res) {
        std::lock_guard<std::mutex> lock(mutex);
        res.set_content("{\"url\":\"" + base + "/data\",\"size\":" + std::to_string(trackerSize) + "}",
                        "application/json");
    });
    server.Get("/data", [&](const httplib::Request&, httplib::Response& res) {
        std::lock_guard<std::mutex> lock(mutex);
        ++fetches;
        res.status = data.status;
        if (!data.location.empty())
            res.set_header("Location", data.location);
        res.set_content(data.body, "application/octet-stream");
    });
    std::thread serving([&server] { server.listen_after_bind(); });
    StartWith(s_token, port);

    const std::string file = "the file's own bytes";
    const std::string kept = "the file";
    const struct {
        const char* name;
        std::string before; // what the caller's file holds already
        DataAnswer answer;
        int64_t expectedSize;
        int error;
        std::string after;
        int fetches;
    } cases[] = {
        {"whole file", "", {200, file, ""}, -1, FDFS_OK, file, 1},
        {"non-authoritative", "", {203, "a proxy's page", ""}, -1, FDFS_ERR_DOWNLOAD_FETCH, "", 1},
        {"redirect not followed", "", {302, "moved elsewhere", base + "/elsewhere"}, -1, FDFS_ERR_DOWNLOAD_FETCH,
         "", 1},
        {"resumed, non-authoritative", kept, {203, "a proxy's page", ""}, -1, FDFS_ERR_DOWNLOAD_FETCH, kept, 1},
        {"resumed, whole file again", kept, {200, file, ""}, -1, FDFS_ERR_DOWNLOAD_FETCH, kept, 1},
        {"size not the expected one", "", {200, file, ""}, static_cast<int64_t>(file.size()) + 1,
         FDFS_ERR_DOWNLOAD_PREPARE, "", 0},
    };
    for (const auto& c : cases) {
        {
            std::lock_guard<std::mutex> lock(mutex);
            data = c.answer;
            trackerSize = static_cast<int64_t>(file.size());
            fetches = 0;
        }
        const std::string path = s_files + "/answers";
        WriteAll(path, c.before);
        const int64_t expected = c.expectedSize;
        const Seen s = WaitClosed(BeginDownload(path, std::string(32, 'c'), true,
                                                [expected](Seen& seen) { seen.expectedSize = expected; }));
        EXPECT_EQ(c.error, s.error) << c.name;
        EXPECT_EQ(c.after, ReadAll(path)) << c.name;
        std::lock_guard<std::mutex> lock(mutex);
        EXPECT_EQ(c.fetches, fetches) << c.name;
    }
    server.stop();
    serving.join();
}

// A storage server that answers every request with the same bytes, written
// as they stand: a Content-Range no HTTP library would let a handler send.
// The Range header of each request is kept.
class CannedStorage {
public:
    explicit CannedStorage(std::string answer) : m_answer(std::move(answer))
    {
        m_serving = std::thread([this] { Serve(); });
    }
    ~CannedStorage()
    {
        m_stop = true;
        m_serving.join();
    }
    int Port() const { return m_listener.Port(); }
    std::vector<std::string> Ranges()
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        return m_ranges;
    }

private:
    void Serve()
    {
        while (!m_stop) {
            pollfd p {m_listener.Fd(), POLLIN, 0};
            if (poll(&p, 1, 20) != 1)
                continue;
            const int fd = accept(m_listener.Fd(), nullptr, nullptr);
            if (fd < 0)
                continue;
            std::string request;
            char buffer[4096];
            while (request.find("\r\n\r\n") == std::string::npos) {
                const ssize_t n = recv(fd, buffer, sizeof buffer, 0);
                if (n <= 0)
                    break;
                request.append(buffer, static_cast<size_t>(n));
            }
            std::string range;
            const size_t at = request.find("\r\nRange: ");
            if (at != std::string::npos)
                range = request.substr(at + 9, request.find("\r\n", at + 2) - at - 9);
            {
                std::lock_guard<std::mutex> lock(m_mutex);
                m_ranges.push_back(range);
            }
            if (send(fd, m_answer.data(), m_answer.size(), MSG_NOSIGNAL) < 0)
                ADD_FAILURE() << "the canned answer was not sent";
            close(fd);
        }
    }

    zelktest::LoopbackListener m_listener;
    const std::string m_answer;
    std::atomic<bool> m_stop{false};
    std::mutex m_mutex;
    std::vector<std::string> m_ranges;
    std::thread m_serving;
};

// A resumed download writes only the bytes that continue the file: a 206
// whose range starts anywhere but at the offset asked is some other part of
// the file, and nothing of it reaches the file (the first run's bytes stay
// as they were).
TEST_F(DepotcoreTest, OnlyTheRangeAskedForReachesTheFile)
{
    const std::string file = "the file's own bytes";
    const std::string size = std::to_string(file.size());
    const std::string last = std::to_string(file.size() - 1);
    const auto partial = [&](const std::string& contentRange, const std::string& body) {
        return "HTTP/1.1 206 Partial Content\r\n" + contentRange + "Content-Length: " +
               std::to_string(body.size()) + "\r\nConnection: close\r\n\r\n" + body;
    };
    const struct {
        const char* name;
        std::string before;
        std::string answer;
        int error;
        std::string after;
    } cases[] = {
        {"resumed, the rest", "the file",
         partial("Content-Range: bytes 8-" + last + "/" + size + "\r\n", file.substr(8)), FDFS_OK, file},
        {"resumed, the whole file as a range", "the file",
         partial("Content-Range: bytes 0-" + last + "/" + size + "\r\n", file), FDFS_ERR_DOWNLOAD_FETCH,
         "the file"},
        {"resumed, a range from before the offset", "the file",
         partial("content-range: bytes 4-" + last + "/" + size + "\r\n", file.substr(4)), FDFS_ERR_DOWNLOAD_FETCH,
         "the file"},
        {"resumed, a range without its place", "the file", partial("", file.substr(8)), FDFS_ERR_DOWNLOAD_FETCH,
         "the file"},
        {"from the start, a range from further on", "",
         partial("Content-Range: bytes 8-" + last + "/" + size + "\r\n", file.substr(8)), FDFS_ERR_DOWNLOAD_FETCH,
         ""},
    };
    for (const auto& c : cases) {
        CannedStorage storage(c.answer);
        ASSERT_NE(0, storage.Port());
        httplib::Server tracker;
        const int port = tracker.bind_to_any_port("127.0.0.1");
        ASSERT_GT(port, 0);
        tracker.Post("/v1/download", [&](const httplib::Request&, httplib::Response& res) {
            res.set_content("{\"url\":\"http://127.0.0.1:" + std::to_string(storage.Port()) + "/data\",\"size\":" +
                                size + "}",
                            "application/json");
        });
        std::thread serving([&tracker] { tracker.listen_after_bind(); });
        StartWith(s_token, port);

        const std::string path = s_files + "/ranges";
        WriteAll(path, c.before);
        const Seen s = WaitClosed(BeginDownload(path, std::string(32, 'e'), true));
        EXPECT_EQ(c.error, s.error) << c.name;
        EXPECT_EQ(c.after, ReadAll(path)) << c.name;
        const auto ranges = storage.Ranges();
        ASSERT_EQ(1u, ranges.size()) << c.name;
        EXPECT_EQ(c.before.empty() ? "" : "bytes=8-", ranges[0]) << c.name;
        tracker.stop();
        serving.join();
    }
}

// A download whose connection breaks after its signed address has expired
// (a large file on a slow line) continues from what arrived, at an address
// the tracker signs anew; the test's own tracker and storage server keep a
// clock of their own, moved on while the first fetch runs.
TEST_F(DepotcoreTest, ABrokenDownloadContinuesAtAFreshAddress)
{
    const std::string file = Content(200000, 17);
    const long long kLifetime = 300;
    std::mutex mutex;
    long long now = 1000;
    int asks = 0;
    std::vector<std::string> fetches; // the Range header of each fetch that sent data
    httplib::Server server;
    const int port = server.bind_to_any_port("127.0.0.1");
    ASSERT_GT(port, 0);
    const std::string base = "http://127.0.0.1:" + std::to_string(port);
    server.Post("/v1/download", [&](const httplib::Request&, httplib::Response& res) {
        std::lock_guard<std::mutex> lock(mutex);
        ++asks;
        res.set_content("{\"url\":\"" + base + "/data?until=" + std::to_string(now + kLifetime) +
                            "\",\"size\":" + std::to_string(file.size()) + "}",
                        "application/json");
    });
    server.Get("/data", [&](const httplib::Request& req, httplib::Response& res) {
        std::lock_guard<std::mutex> lock(mutex);
        if (std::atoll(req.get_param_value("until").c_str()) < now) {
            res.status = 403;
            res.set_content("expired", "text/plain");
            return;
        }
        const bool first = fetches.empty();
        fetches.push_back(req.get_header_value("Range"));
        if (!first) {
            res.set_content(file, "application/octet-stream"); // the server answers a range with 206
            return;
        }
        // The first fetch sends part of the file, outlives its address and
        // breaks off.
        res.set_content_provider(file.size(), "application/octet-stream",
                                 [&](size_t offset, size_t, httplib::DataSink& sink) {
                                     if (offset > 0)
                                         return false;
                                     sink.write(file.data(), file.size() / 2);
                                     std::lock_guard<std::mutex> clock(mutex);
                                     now += kLifetime + 1;
                                     return false;
                                 });
    });
    std::thread serving([&server] { server.listen_after_bind(); });
    StartWith(s_token, port);

    const std::string path = s_files + "/fresh-address";
    const Seen got = WaitClosed(BeginDownload(path, std::string(32, 'd')));
    server.stop();
    serving.join();
    EXPECT_EQ(FDFS_OK, got.error);
    EXPECT_TRUE(file == ReadAll(path)) << ReadAll(path).size() << " bytes";
    std::lock_guard<std::mutex> lock(mutex);
    ASSERT_EQ(2u, fetches.size());
    EXPECT_EQ("", fetches[0]);
    // From where the first fetch's data ended (as much of its half as
    // reached the client), not from the start.
    EXPECT_EQ(0u, fetches[1].rfind("bytes=", 0)) << fetches[1];
    EXPECT_NE("bytes=0-", fetches[1]);
    EXPECT_EQ(2, asks);
}
