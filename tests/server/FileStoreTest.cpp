// The file store as a hostile signed-in user meets it: our own HTTP client
// against the real tracker and lighttpd storage server, Ice calls through the
// real router. A committed file never changes, no write passes its
// reservation, reservations stop at the send limit and the quota, and big
// commits do not hold up other users' requests or the measuring of their
// files.
#include "FileStore.h"
#include "StandInClient.h"
#include "StandInEnvironment.h"
#include "TestDatabase.h"

#include <ZelkIce/CoordinatorProxy.h>
#include <ZelkSlice/ZelkService.h>

#include <gtest/gtest.h>
#include <httplib.h>
#include <json/json.h>

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <fstream>
#include <functional>
#include <future>
#include <memory>
#include <utility>
#include <sstream>
#include <thread>
#include <vector>

using namespace ZelkStandIn;

namespace {

const int64_t kMiB = 1024 * 1024;
// The demo corporation's send limit ("zelk_perm_send_file_max_size").
const int64_t kSendLimit = 1024 * kMiB;
const int64_t kQuota = 4 * kSendLimit;

std::string Fingerprint(const std::string& bytes)
{
    return SampledFingerprint(static_cast<int64_t>(bytes.size()),
                              [&](int64_t offset, int64_t length, const std::function<void(const char*, size_t)>& sink) {
                                  sink(bytes.data() + offset, static_cast<size_t>(length));
                                  return true;
                              });
}

std::string Content(size_t size, char seed)
{
    std::string out(size, '\0');
    for (size_t i = 0; i < size; ++i)
        out[i] = static_cast<char>(seed + static_cast<char>(i * 7));
    return out;
}

// One signed-in user with his file-store token.
struct StoreUser {
    std::unique_ptr<SignedInUser> user;
    std::string token;
};

class FileStoreTest : public ::testing::Test
{
protected:
    static StandInEnvironment* NewStandIn()
    {
        return new StandInEnvironment(std::string(), "StandIn.Storage.QuotaMB=" + std::to_string(kQuota / kMiB));
    }

    static void SetUpTestSuite()
    {
        ZelkIceLib::IniLogger();
        s_env = NewStandIn();
        ASSERT_TRUE(s_env->Started()) << s_env->Error();
        ZelkIceLib::SetRouterCaFile(s_env->CaFile());
    }

    // The suite's stand-in replaced by one of the case's own while it lives,
    // for a case that leaves the store busy long after it ends: the digests
    // of big files are measured behind its back, and the quick uploads of
    // the cases after it would wait behind them.
    class OwnStandIn
    {
    public:
        OwnStandIn() : m_shared(s_env), m_own(NewStandIn())
        {
            s_env = m_own.get();
            ZelkIceLib::SetRouterCaFile(s_env->CaFile());
        }
        ~OwnStandIn()
        {
            s_env = m_shared;
            ZelkIceLib::SetRouterCaFile(s_env->CaFile());
        }
        OwnStandIn(const OwnStandIn&) = delete;
        OwnStandIn& operator=(const OwnStandIn&) = delete;
        const StandInEnvironment& Env() const { return *m_own; }

    private:
        StandInEnvironment* const m_shared;
        const std::unique_ptr<StandInEnvironment> m_own;
    };
    static void TearDownTestSuite()
    {
        delete s_env;
        s_env = nullptr;
    }

    static StoreUser SignIn(const std::string& account)
    {
        StoreUser out;
        std::string reason;
        out.user = SignInAs(*s_env, account, reason);
        if (!out.user) {
            ADD_FAILURE() << account << ": " << reason;
            return out;
        }
        auto req = out.user->Header<Zelk::GetSsoTokenRequest>();
        req.domains = {"ZELK_INNER_DOMAIN"};
        const Zelk::GetSsoTokenResponse issued =
            ServiceProxy<Zelk::UserManagerPrx>(out.user->Command(), "Zelk.UserManager.ID")->getSsoToken(req);
        if (issued.tokenList.size() != 1u) {
            ADD_FAILURE() << account << ": no file-store token";
            return out;
        }
        out.token = issued.tokenList[0].value.substr(issued.tokenList[0].value.find('=') + 1);
        return out;
    }

    static Zelk::ResourceTransferPrx Transfer(const StoreUser& u)
    {
        return ServiceProxy<Zelk::ResourceTransferPrx>(u.user->Command(), "Zelk.ResourceTransfer.ID");
    }

    // A tracker request: its status and answer.
    static int Ask(const StoreUser& u, const std::string& path, const std::string& body, Json::Value* answer = nullptr)
    {
        httplib::Client tracker("http://" + s_env->Value("ZELK_STANDIN_TRACKER"));
        tracker.set_read_timeout(60);
        auto res = tracker.Post(path.c_str(), {{"X-Depot-Token", u.token}}, body, "application/json");
        if (!res) {
            // Every caller waits for an answer: say why none came.
            ADD_FAILURE() << "no answer from the tracker to " << path << ": " << httplib::to_string(res.error());
            return -1;
        }
        if (answer) {
            std::istringstream in(res->body);
            Json::CharReaderBuilder builder;
            std::string errors;
            Json::parseFromStream(builder, in, answer, &errors);
        }
        return res->status;
    }

    static int Reserve(const StoreUser& u, int64_t size, std::string* fileId = nullptr, std::string* url = nullptr)
    {
        Json::Value answer;
        const int status = Ask(u, "/v1/upload", "{\"size\": " + std::to_string(size) + "}", &answer);
        if (fileId)
            *fileId = answer["fileId"].asString();
        if (url)
            *url = answer["url"].asString();
        return status;
    }

    static int Commit(const StoreUser& u, const std::string& fileId)
    {
        return Ask(u, "/v1/commit", "{\"fileId\": \"" + fileId + "\"}");
    }

    // The storage server of a signed address, and the address's path.
    static std::pair<std::unique_ptr<httplib::Client>, std::string> Storage(const std::string& url)
    {
        const size_t pathAt = url.find('/', url.find("//") + 2);
        return {std::make_unique<httplib::Client>(url.substr(0, pathAt)), url.substr(pathAt)};
    }

    // A PUT to a signed address: its status.
    static int Put(const std::string& url, const std::string& body, const httplib::Headers& headers = {})
    {
        auto storage = Storage(url);
        auto res = storage.first->Put(storage.second.c_str(), headers, body, "application/octet-stream");
        return res ? res->status : -1;
    }

    // A PUT with a chunked body (no length announced): its status.
    static int PutChunked(const std::string& url, const std::string& body, const httplib::Headers& headers = {})
    {
        auto storage = Storage(url);
        auto res = storage.first->Put(
            storage.second.c_str(), headers,
            [&body](size_t offset, httplib::DataSink& sink) {
                if (offset < body.size())
                    sink.write(body.data() + offset, body.size() - offset);
                else
                    sink.done();
                return true;
            },
            "application/octet-stream");
        return res ? res->status : -1;
    }

    // What a user downloads of a stored file through the tracker's address.
    static std::string Download(const StoreUser& u, const std::string& fileId)
    {
        Json::Value answer;
        if (Ask(u, "/v1/download", "{\"uri\": \"" + fileId + "\"}", &answer) != 200)
            return "(no address)";
        auto storage = Storage(answer["url"].asString());
        auto res = storage.first->Get(storage.second.c_str());
        return res && res->status == 200 ? res->body : "(refused)";
    }

    static std::string QuickUpload(const StoreUser& u, const std::string& fingerprint, int64_t size)
    {
        auto req = u.user->Header<Zelk::BeginQuickUploadRequest>();
        Zelk::QuickUploadFileInfo file;
        file.hash.assign(fingerprint.begin(), fingerprint.end());
        file.size = size;
        req.files.push_back(file);
        const Zelk::BeginQuickUploadResponse resp = Transfer(u)->BeginQuickUpload(req);
        return resp.retCode == 0 && resp.files.size() == 1u ? resp.files[0].uri : std::string();
    }

    static int EndQuickUpload(const StoreUser& u, const std::string& fileId, const std::string& fingerprint,
                              int64_t size)
    {
        auto req = u.user->Header<Zelk::EndQuickUploadRequest>();
        Zelk::QuickUploadFileInfo file;
        file.hash.assign(fingerprint.begin(), fingerprint.end());
        file.size = size;
        file.uri = fileId;
        req.files.push_back(file);
        return Transfer(u)->EndQuickUpload(req).retCode;
    }

    // Quick upload answers once the committed file is measured, off the
    // request threads.
    static std::string WaitQuickUpload(const StoreUser& u, const std::string& fingerprint, int64_t size,
                                       std::chrono::seconds within = std::chrono::seconds(30))
    {
        const auto until = std::chrono::steady_clock::now() + within;
        std::string uri;
        while ((uri = QuickUpload(u, fingerprint, size)).empty() && std::chrono::steady_clock::now() < until)
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        return uri;
    }

    static std::string UploadPath(const std::string& fileId)
    {
        return s_env->Dir() + "/storage1/files/up/" + fileId;
    }

    static StandInEnvironment* s_env;
};

StandInEnvironment* FileStoreTest::s_env = nullptr;

} // namespace

// A user who asks for file-store tokens again and again, each living for
// hours: the database keeps a few of his, his newest works, and another
// user's token is untouched.
TEST(FileTokensTest, OneUsersManyTokensStayFewAndLeaveOthersAlone)
{
    TestDatabase t;
    FileTokens tokens(t.db);
    const std::string other = tokens.Issue(10002);
    std::string newest;
    for (int i = 0; i < 300; ++i)
        newest = tokens.Issue(10001);
    EXPECT_EQ(tokens.UserOf(newest), 10001);
    EXPECT_EQ(tokens.UserOf(other), 10002);
    Database::Transaction tx(t.db);
    EXPECT_LT(t.db.Scalar(0, "SELECT COUNT(*) FROM file_tokens WHERE user_id = ?", 10001), 100);
}

// Empty and tiny files each take a record, an inode and a block of the
// storage server: a quota of 1 MiB holds as many of them as of 4 KiB files,
// committed or not, and one file of the whole quota still fits.
TEST(TrackerBookTest, EmptyAndTinyFilesCountAtLeastABlockOfTheQuota)
{
    const int64_t quota = 1024 * 1024;
    const struct {
        int64_t size;
        bool commit;
        int fit;
    } cases[] = {{0, false, 256}, {0, true, 256}, {1, false, 256}, {1, true, 256},
                 {4096, false, 256}, {4097, true, 128}, {quota, false, 1}};
    for (const auto& c : cases) {
        TestDatabase t;
        TrackerBook book(t.db);
        int fit = 0;
        for (; fit <= 256; ++fit) {
            const std::string fileId = book.Reserve(10001, 0, c.size, quota);
            if (fileId.empty())
                break;
            if (c.commit)
                book.MarkStored(fileId, c.size);
        }
        EXPECT_EQ(fit, c.fit) << c.size << (c.commit ? " committed" : " reserved");
        EXPECT_FALSE(book.Reserve(10002, 0, quota, quota).empty()) << "another user's quota is his own";
    }
}

TEST_F(FileStoreTest, ACommittedFileNeverChangesForAnybody)
{
    StoreUser owner = SignIn("user001");
    StoreUser other = SignIn("user003");
    ASSERT_FALSE(HasFailure());
    const std::string document = Content(1020, 'a');
    const std::string fingerprint = Fingerprint(document);
    std::string fileId, url;
    ASSERT_EQ(200, Reserve(owner, 1020, &fileId, &url));
    ASSERT_EQ(201, Put(url, document));
    ASSERT_EQ(200, Commit(owner, fileId));
    EXPECT_EQ(0, EndQuickUpload(owner, fileId, fingerprint, 1020));
    ASSERT_EQ(fileId, WaitQuickUpload(other, fingerprint, 1020));

    // The address is still within its time: every write is refused.
    const std::string replacement = Content(1020, 'z');
    EXPECT_EQ(403, Put(url, replacement));
    EXPECT_EQ(403, Put(url, replacement.substr(0, 10), {{"Content-Range", "bytes 0-9/*"}}));
    EXPECT_EQ(403, PutChunked(url, replacement));
    // Nor may the owner commit it anew, or continue it.
    EXPECT_EQ(200, Commit(owner, fileId));
    Json::Value again;
    EXPECT_EQ(404, Ask(owner, "/v1/upload", "{\"size\": 1020, \"fileId\": \"" + fileId + "\"}", &again));

    EXPECT_EQ(document, Download(other, fileId));
    auto direct = other.user->Header<Zelk::DirectDownloadRequest>();
    direct.uri = fileId;
    const Zelk::DirectDownloadResponse got = Transfer(other)->directDownload(direct);
    ASSERT_EQ(0, got.retCode);
    EXPECT_EQ(Fingerprint(document), Fingerprint(std::string(got.data.begin(), got.data.end())));
    EXPECT_EQ(fileId, QuickUpload(other, fingerprint, 1020));
}

TEST_F(FileStoreTest, QuickUploadAnswersOnlyWithContentAsMeasured)
{
    StoreUser owner = SignIn("user004");
    ASSERT_FALSE(HasFailure());
    const std::string document = Content(3000, 'q');
    std::string fileId, url;
    ASSERT_EQ(200, Reserve(owner, 3000, &fileId, &url));
    ASSERT_EQ(201, Put(url, document));
    ASSERT_EQ(200, Commit(owner, fileId));
    // An owner's word that does not match what was measured is never taken.
    const std::string wrong = Fingerprint(Content(3000, 'x'));
    const int told = EndQuickUpload(owner, fileId, wrong, 3000);
    EXPECT_TRUE(told == 0 || told == 3111) << told;
    EXPECT_EQ(3111, EndQuickUpload(owner, fileId, Fingerprint(document), 2999));
    EXPECT_EQ(0, EndQuickUpload(owner, fileId, Fingerprint(document), 3000));
    ASSERT_EQ(fileId, WaitQuickUpload(owner, Fingerprint(document), 3000));
    EXPECT_EQ("", QuickUpload(owner, wrong, 3000));

    // Cut short behind the storage server's back: no longer handed out.
    ASSERT_EQ(0, truncate((s_env->Dir() + "/storage1/files/" + fileId).c_str(), 2000));
    EXPECT_EQ("", QuickUpload(owner, Fingerprint(document), 3000));
}

TEST_F(FileStoreTest, NoWritePassesTheReservedSize)
{
    StoreUser owner = SignIn("user005");
    ASSERT_FALSE(HasFailure());
    std::string fileId, url;
    ASSERT_EQ(200, Reserve(owner, 5, &fileId, &url));
    ASSERT_EQ(201, Put(url, "12345"));

    const struct {
        const char* name;
        std::string body;
        httplib::Headers headers;
        bool chunked;
    } refused[] = {
        {"far past the end, sparse", "x", {{"Content-Range", "bytes 1073741824-1073741824/*"}}, false},
        {"one byte past the end", "xy", {{"Content-Range", "bytes 4-5/*"}}, false},
        {"whole body too long", "123456", {}, false},
        {"chunked range too long", std::string(4096, 'c'), {{"Content-Range", "bytes 0-4/*"}}, true},
        {"chunked body too long", std::string(4096, 'c'), {}, true},
        {"range and length disagree", "xyz", {{"Content-Range", "bytes 0-1/*"}}, false},
    };
    for (const auto& r : refused) {
        const int status = r.chunked ? PutChunked(url, r.body, r.headers) : Put(url, r.body, r.headers);
        EXPECT_TRUE(status == 413 || status == 400) << r.name << ": " << status;
        struct stat st {};
        // Nothing past the reservation is kept (a chunked write that went
        // too far is dropped whole).
        if (stat(UploadPath(fileId).c_str(), &st) == 0) {
            EXPECT_LE(st.st_size, 5) << r.name;
        }
    }
    // A chunked write that went too far took the earlier bytes with it.
    ASSERT_EQ(201, Put(url, "123"));
    EXPECT_EQ(409, Commit(owner, fileId));
    EXPECT_EQ(204, Put(url, "AB", {{"Content-Range", "bytes 3-4/*"}}));
    ASSERT_EQ(200, Commit(owner, fileId));
    EXPECT_EQ("123AB", Download(owner, fileId));
}

TEST_F(FileStoreTest, ReservationsStopAtTheSendLimitAndTheQuota)
{
    StoreUser hoarder = SignIn("user006");
    StoreUser bystander = SignIn("user007");
    ASSERT_FALSE(HasFailure());
    EXPECT_EQ(413, Reserve(hoarder, kSendLimit + 1));
    for (int64_t used = 0; used + kSendLimit < kQuota; used += kSendLimit)
        ASSERT_EQ(200, Reserve(hoarder, kSendLimit)) << used;
    ASSERT_EQ(200, Reserve(hoarder, kSendLimit - kMiB));
    // One MiB left: of many reservations at once, one gets it.
    std::vector<std::future<int>> many;
    for (int i = 0; i < 16; ++i)
        many.push_back(std::async(std::launch::async, [&] { return Reserve(hoarder, kMiB); }));
    int taken = 0;
    for (auto& f : many) {
        const int status = f.get();
        EXPECT_TRUE(status == 200 || status == 507) << status;
        taken += status == 200 ? 1 : 0;
    }
    EXPECT_EQ(1, taken);
    EXPECT_EQ(507, Reserve(hoarder, 1));
    auto task = hoarder.user->Header<Zelk::CreateResUpTaskRequest>();
    task.fileSize = 1;
    EXPECT_EQ(3102, Transfer(hoarder)->createResUpTask(task).retCode);
    // Another user's quota is his own.
    EXPECT_EQ(200, Reserve(bystander, kSendLimit));
}

// Many requests at once (one user's client asking for many files) are each
// answered: the tracker's listen queue held 5 connections, and a burst of 256
// lost some of its requests without an answer (23 in one run).
TEST_F(FileStoreTest, EveryRequestOfABurstIsAnswered)
{
    const StoreUser asker = SignIn("user013");
    ASSERT_FALSE(HasFailure());
    const std::string unknown(32, '0');
    std::vector<std::future<int>> burst;
    for (int i = 0; i < 256; ++i)
        burst.push_back(std::async(std::launch::async,
                                   [&] { return Ask(asker, "/v1/download", "{\"uri\": \"" + unknown + "\"}"); }));
    int answered = 0;
    for (auto& request : burst)
        answered += request.get() == 404 ? 1 : 0;
    EXPECT_EQ(answered, 256);
}

TEST_F(FileStoreTest, BigCommitsDoNotHoldUpAnotherUsersRequests)
{
    const OwnStandIn own;
    ASSERT_TRUE(own.Env().Started()) << own.Env().Error();
    StoreUser owner = SignIn("user008");
    StoreUser other = SignIn("user009");
    ASSERT_FALSE(HasFailure());
    std::string small, smallUrl;
    ASSERT_EQ(200, Reserve(other, 10, &small, &smallUrl));
    ASSERT_EQ(201, Put(smallUrl, "0123456789"));
    ASSERT_EQ(200, Commit(other, small));

    // More big files than the tracker has threads, made sparse in a write
    // each (within their reservations), committed at once.
    const int64_t size = kSendLimit / 2;
    const int count = 8;
    std::vector<std::string> ids(count);
    for (std::string& id : ids) {
        std::string url;
        ASSERT_EQ(200, Reserve(owner, size, &id, &url));
        ASSERT_EQ(201, Put(url, std::string()));
        ASSERT_EQ(204, Put(url, "e", {{"Content-Range", "bytes " + std::to_string(size - 1) + "-" +
                                                             std::to_string(size - 1) + "/*"}}));
    }
    std::vector<std::future<int>> commits;
    for (const std::string& id : ids)
        commits.push_back(std::async(std::launch::async, [&, id] { return Commit(owner, id); }));
    // The bound: a download address within two seconds while they run (it
    // took as long as the commits, 17 s, when they were measured on the
    // tracker's threads).
    auto slowest = std::chrono::steady_clock::duration::zero();
    for (int i = 0; i < 20; ++i) {
        const auto before = std::chrono::steady_clock::now();
        Json::Value answer;
        EXPECT_EQ(200, Ask(other, "/v1/download", "{\"uri\": \"" + small + "\"}", &answer));
        slowest = std::max(slowest, std::chrono::steady_clock::now() - before);
    }
    for (auto& c : commits)
        EXPECT_EQ(200, c.get());
    EXPECT_LT(slowest, std::chrono::seconds(2));
}

TEST_F(FileStoreTest, ASmallFileIsMeasuredWhileAnotherUsersBigOnesWait)
{
    StoreUser owner = SignIn("user011");
    StoreUser bystander = SignIn("user012");
    ASSERT_FALSE(HasFailure());
    // Sparse files but for their last byte, which tells them apart.
    const auto sparse = [&](int64_t size, char last) {
        std::string id, url;
        EXPECT_EQ(200, Reserve(owner, size, &id, &url));
        EXPECT_EQ(201, Put(url, std::string()));
        EXPECT_EQ(204, Put(url, std::string(1, last),
                           {{"Content-Range", "bytes " + std::to_string(size - 1) + "-" + std::to_string(size - 1) + "/*"}}));
        return id;
    };
    const auto sparseFingerprint = [](int64_t size, char last) {
        return SampledFingerprint(size, [&](int64_t offset, int64_t length,
                                            const std::function<void(const char*, size_t)>& sink) {
            std::string piece(static_cast<size_t>(length), '\0');
            if (offset + length == size)
                piece.back() = last;
            sink(piece.data(), piece.size());
            return true;
        });
    };
    // A file measured from sampled pieces, as big ones are.
    const int64_t sampled = 110 * kMiB;
    const std::string first = sparse(sampled, 'z');
    ASSERT_EQ(200, Commit(owner, first));
    EXPECT_EQ(0, EndQuickUpload(owner, first, sparseFingerprint(sampled, 'z'), sampled));
    ASSERT_EQ(first, WaitQuickUpload(owner, sparseFingerprint(sampled, 'z'), sampled, std::chrono::seconds(120)));

    // Then seven half-gigabyte files at once.
    const int64_t size = kSendLimit / 2;
    std::vector<std::string> ids;
    for (char last = 'a'; last < 'h'; ++last)
        ids.push_back(sparse(size, last));
    ASSERT_FALSE(HasFailure());
    for (const std::string& id : ids)
        ASSERT_EQ(200, Commit(owner, id));
    const std::string lastFingerprint = sparseFingerprint(size, 'g');
    EXPECT_EQ(0, EndQuickUpload(owner, ids.back(), lastFingerprint, size));

    const std::string small = Content(1000, 's');
    std::string fileId, url;
    ASSERT_EQ(200, Reserve(bystander, 1000, &fileId, &url));
    ASSERT_EQ(201, Put(url, small));
    const auto committed = std::chrono::steady_clock::now();
    ASSERT_EQ(200, Commit(bystander, fileId));
    EXPECT_EQ(0, EndQuickUpload(bystander, fileId, Fingerprint(small), 1000));
    ASSERT_EQ(fileId, WaitQuickUpload(bystander, Fingerprint(small), 1000));
    // The bound: five seconds (behind a few gigabytes it took a minute),
    // and the other user's last file is still waiting.
    EXPECT_LT(std::chrono::steady_clock::now() - committed, std::chrono::seconds(5));
    EXPECT_EQ("", QuickUpload(owner, lastFingerprint, size));
}

TEST_F(FileStoreTest, ResourceDownloadsServeEveryRangeOfTheStoredFile)
{
    StoreUser owner = SignIn("user010");
    ASSERT_FALSE(HasFailure());
    const std::string document = Content(static_cast<size_t>(kMiB + kMiB / 2 + 7), 'd');
    std::string fileId, url;
    ASSERT_EQ(200, Reserve(owner, static_cast<int64_t>(document.size()), &fileId, &url));
    ASSERT_EQ(201, Put(url, document));
    ASSERT_EQ(200, Commit(owner, fileId));
    auto create = owner.user->Header<Zelk::CreateResDownTaskRequest>();
    create.uri = fileId;
    const Zelk::CreateResDownTaskResponse task = Transfer(owner)->createResDownTask(create);
    ASSERT_EQ(0, task.retCode);

    const auto chunk = [&](int64_t begin, int64_t end) {
        auto req = owner.user->Header<Zelk::DownResRequest>();
        req.taskId = task.taskId;
        req.begin = begin;
        req.end = end;
        const Zelk::DownResResponse resp = Transfer(owner)->downRes(req);
        EXPECT_EQ(0, resp.retCode) << begin << "-" << end;
        return std::string(resp.data.begin(), resp.data.end());
    };
    // In order, as the client asks, across the server's read windows.
    const int64_t size = static_cast<int64_t>(document.size());
    std::string whole;
    for (int64_t at = 0; at < size; at += 32 * 1024)
        whole += chunk(at, at + 32 * 1024);
    EXPECT_TRUE(whole == document);
    // Any other order too: back, across a window's edge, past the end.
    const struct {
        int64_t begin, end;
    } ranges[] = {{0, 10}, {kMiB - 5, kMiB + 5}, {100, 65636}, {size - 3, size + 100}, {size, size + 10}};
    for (const auto& r : ranges) {
        const int64_t end = std::min(r.end, size);
        EXPECT_TRUE(chunk(r.begin, r.end) == document.substr(static_cast<size_t>(r.begin), static_cast<size_t>(end - r.begin)))
            << r.begin << "-" << r.end;
    }
}
