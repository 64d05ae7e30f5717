// What one user can hold of the file transfer, tried through the real router,
// tracker and storage server: transfer tasks up to his bound (no descriptor
// each) while other users' uploads, resource uploads and head pictures go on;
// the quota counting a task from its creation; tasks ending at sign-out and
// after the idle time, but going on after a reconnect; tracker reservations
// running out, after a restart too; download tasks without end that leave
// the server's memory alone; and a full disk answered with a code.
#include "StandInClient.h"
#include "StandInEnvironment.h"
#include "StandInState.h"

#include <ScopedEnv.h>

#include <ZelkIce/CoordinatorProxy.h>
#include <ZelkSlice/ZelkMessage.h>
#include <ZelkSlice/ZelkService.h>

#include <gtest/gtest.h>
#include <httplib.h>
#include <json/json.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>
#include <thread>
#include <utility>
#include <vector>

using namespace ZelkStandIn;

namespace {

const int64_t kMiB = 1024 * 1024;
const int64_t kGiB = 1024 * kMiB;
// The settings the first suite's stand-in runs with.
const int kTaskBound = 200;
const int kIdleSeconds = 600;
const int kReservationSeconds = 3600;
const int64_t kQuota = 4 * kGiB;
const int kServerFault = 3100;
const int kTooLarge = 3102;
const int kNoSuchResource = 3110;

std::string Content(size_t size, char seed)
{
    std::string out(size, '\0');
    for (size_t i = 0; i < size; ++i)
        out[i] = static_cast<char>(seed + static_cast<char>(i * 7));
    return out;
}

Zelk::ByteSeq Bytes(const std::string& text)
{
    return Zelk::ByteSeq(text.begin(), text.end());
}

// Polls until done() holds; false once the time is up (only a failing test
// waits that long).
bool Eventually(const std::function<bool()>& done, std::chrono::seconds within = std::chrono::seconds(30))
{
    const auto until = std::chrono::steady_clock::now() + within;
    while (!done()) {
        if (std::chrono::steady_clock::now() > until)
            return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return true;
}

// One signed-in user with his file-store token.
struct StoreUser {
    std::unique_ptr<SignedInUser> user;
    std::string token;
    Zelk::ByteSeq ticket; // the ticket of his latest login
};

// A pushed transfer result.
struct Pushed {
    int code = -1;
    int64_t size = -1;
    std::string uri;
};

class TransferHarness
{
public:
    explicit TransferHarness(StandInEnvironment*& env) : m_env(env) {}

    StoreUser SignIn(const std::string& account, const std::string& computer = std::string()) const
    {
        StoreUser out;
        std::string reason;
        if (computer.empty()) {
            out.user = SignInAs(*m_env, account, reason);
        } else {
            const std::string dir = m_env->Dir() + "/" + account + "-" + computer;
            std::filesystem::create_directories(dir);
            out.user = std::make_unique<SignedInUser>();
            if (!out.user->SignIn(*m_env, dir, account, computer, reason))
                out.user.reset();
        }
        if (!out.user) {
            ADD_FAILURE() << account << ": " << reason;
            return out;
        }
        out.ticket = out.user->Ticket();
        auto req = Header<Zelk::GetSsoTokenRequest>(out);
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

    // A request with the header of the user's latest login.
    template <class Request>
    static Request Header(const StoreUser& u)
    {
        Request req = u.user->Header<Request>();
        req.loginTicket = u.ticket;
        return req;
    }

    static Zelk::ResourceTransferPrx Transfer(const StoreUser& u)
    {
        return ServiceProxy<Zelk::ResourceTransferPrx>(u.user->Command(), "Zelk.ResourceTransfer.ID");
    }

    static Zelk::CreateResUpTaskResponse CreateUpload(const StoreUser& u, int64_t size)
    {
        auto req = Header<Zelk::CreateResUpTaskRequest>(u);
        req.fileSize = size;
        req.reserved2 = 0;
        return Transfer(u)->createResUpTask(req);
    }

    static int Chunk(const StoreUser& u, int taskId, int64_t begin, const std::string& data)
    {
        auto req = Header<Zelk::UpResRequest>(u);
        req.taskId = taskId;
        req.begin = static_cast<int>(begin);
        req.end = static_cast<int>(begin + static_cast<int64_t>(data.size()) - 1);
        req.data = Bytes(data);
        return Transfer(u)->uploadRes(req).retCode;
    }

    static int EndUpload(const StoreUser& u, int taskId)
    {
        auto req = Header<Zelk::EndResUpTaskRequest>(u);
        req.taskId = taskId;
        return Transfer(u)->endResUpTask(req).retCode;
    }

    static Zelk::CreateResDownTaskResponse CreateDownload(const StoreUser& u, const std::string& uri)
    {
        auto req = Header<Zelk::CreateResDownTaskRequest>(u);
        req.uri = uri;
        return Transfer(u)->createResDownTask(req);
    }

    static Zelk::DownResResponse Down(const StoreUser& u, int taskId, int64_t begin, int64_t end)
    {
        auto req = Header<Zelk::DownResRequest>(u);
        req.taskId = taskId;
        req.begin = static_cast<int>(begin);
        req.end = static_cast<int>(end);
        return Transfer(u)->downRes(req);
    }

    // A whole resource upload in 32 KiB chunks, as the client sends it; the
    // pushed result.
    static Pushed UploadWhole(const StoreUser& u, const std::string& content)
    {
        const Zelk::CreateResUpTaskResponse task = CreateUpload(u, static_cast<int64_t>(content.size()));
        EXPECT_EQ(task.retCode, 0);
        for (size_t at = 0; at < content.size(); at += 32768)
            EXPECT_EQ(Chunk(u, task.taskId, static_cast<int64_t>(at), content.substr(at, 32768)), 0);
        EXPECT_EQ(EndUpload(u, task.taskId), 0);
        return Result(u, task.taskId);
    }

    // What a resource download of the stored file brings.
    static std::string DownloadWhole(const StoreUser& u, const std::string& uri)
    {
        const Zelk::CreateResDownTaskResponse task = CreateDownload(u, uri);
        if (task.retCode != 0)
            return "(refused " + std::to_string(task.retCode) + ")";
        const Pushed ready = Result(u, task.taskId);
        std::string out;
        while (static_cast<int64_t>(out.size()) < ready.size) {
            const auto at = static_cast<int64_t>(out.size());
            const Zelk::DownResResponse chunk = Down(u, task.taskId, at, at + 32768);
            if (chunk.retCode != 0 || chunk.data.empty())
                return "(chunk refused " + std::to_string(chunk.retCode) + ")";
            out.append(chunk.data.begin(), chunk.data.end());
        }
        auto end = Header<Zelk::EndResDownTaskRequest>(u);
        end.taskId = task.taskId;
        EXPECT_EQ(Transfer(u)->endResDownTask(end).retCode, 0);
        return out;
    }

    // The transfer result pushed for a task.
    static Pushed Result(const StoreUser& u, int taskId)
    {
        Pushed out;
        const std::string prefix = "ResTransfer:" + std::to_string(taskId) + ":";
        Eventually([&] {
            for (const std::string& e : u.user->Pushes()->Events()) {
                if (e.compare(0, prefix.size(), prefix) != 0)
                    continue;
                std::istringstream rest(e.substr(prefix.size()));
                char colon = 0;
                rest >> out.code >> colon >> out.size >> colon;
                std::getline(rest, out.uri);
                return true;
            }
            return false;
        });
        return out;
    }

    static Zelk::DirectUploadResponse HeadPicture(const StoreUser& u, const std::string& picture)
    {
        auto req = Header<Zelk::DirectUploadRequest>(u);
        req.data = Bytes(picture);
        req.flag = 1;
        return Transfer(u)->directUpload(req);
    }

    // A tracker request: its status and answer.
    int Ask(const StoreUser& u, const std::string& path, const std::string& body, Json::Value* answer = nullptr) const
    {
        httplib::Client tracker("http://" + m_env->Value("ZELK_STANDIN_TRACKER"));
        tracker.set_read_timeout(60);
        auto res = tracker.Post(path.c_str(), {{"X-Depot-Token", u.token}}, body, "application/json");
        if (!res)
            return -1;
        if (answer) {
            std::istringstream in(res->body);
            Json::CharReaderBuilder builder;
            std::string errors;
            Json::parseFromStream(builder, in, answer, &errors);
        }
        return res->status;
    }

    int Reserve(const StoreUser& u, int64_t size, std::string* fileId = nullptr, std::string* url = nullptr) const
    {
        Json::Value answer;
        const int status = Ask(u, "/v1/upload", "{\"size\": " + std::to_string(size) + "}", &answer);
        if (fileId)
            *fileId = answer["fileId"].asString();
        if (url)
            *url = answer["url"].asString();
        return status;
    }

    int Continue(const StoreUser& u, const std::string& fileId, int64_t size, int64_t* offset = nullptr) const
    {
        Json::Value answer;
        const int status = Ask(u, "/v1/upload",
                               "{\"size\": " + std::to_string(size) + ", \"fileId\": \"" + fileId + "\"}", &answer);
        if (offset)
            *offset = answer["offset"].asInt64();
        return status;
    }

    int Commit(const StoreUser& u, const std::string& fileId) const
    {
        return Ask(u, "/v1/commit", "{\"fileId\": \"" + fileId + "\"}");
    }

    // A PUT to a signed address: its status.
    static int Put(const std::string& url, const std::string& body)
    {
        const size_t pathAt = url.find('/', url.find("//") + 2);
        httplib::Client storage(url.substr(0, pathAt));
        auto res = storage.Put(url.substr(pathAt).c_str(), body, "application/octet-stream");
        return res ? res->status : -1;
    }

    std::string UploadArea(const std::string& fileId) const { return m_env->Dir() + "/storage1/files/up/" + fileId; }

    // Whether the server keeps a scratch file for the resource upload.
    bool HasScratch(int taskId) const
    {
        return std::filesystem::exists(m_env->Dir() + "/uploads/upload-" + std::to_string(taskId));
    }

    size_t ServerDescriptors() const
    {
        size_t count = 0;
        std::error_code ec;
        for (std::filesystem::directory_iterator it("/proc/" + std::to_string(m_env->ServerPid()) + "/fd", ec), end;
             !ec && it != end; it.increment(ec))
            ++count;
        return count;
    }

    int64_t ServerResidentBytes() const
    {
        std::ifstream status("/proc/" + std::to_string(m_env->ServerPid()) + "/status");
        for (std::string line; std::getline(status, line);)
            if (line.compare(0, 6, "VmRSS:") == 0)
                return std::atoll(line.c_str() + 6) * 1024;
        return -1;
    }

    std::string ServerLog() const
    {
        std::ifstream in(m_env->Dir() + "/server.log");
        std::stringstream text;
        text << in.rdbuf();
        return text.str();
    }

private:
    StandInEnvironment*& m_env;
};

class TransferBounds : public ::testing::Test
{
protected:
    static void SetUpTestSuite()
    {
        ZelkIceLib::IniLogger();
        std::ostringstream props;
        props << "StandIn.Storage.QuotaMB=" << kQuota / kMiB << "\nStandIn.Storage.TasksPerUser=" << kTaskBound
              << "\nStandIn.Storage.TaskIdleSeconds=" << kIdleSeconds
              << "\nStandIn.Storage.ReservationSeconds=" << kReservationSeconds << "\nStandIn.SendRate=0";
        s_env = new StandInEnvironment(std::string(), props.str());
        ASSERT_TRUE(s_env->Started()) << s_env->Error();
        ZelkIceLib::SetRouterCaFile(s_env->CaFile());
    }
    static void TearDownTestSuite()
    {
        delete s_env;
        s_env = nullptr;
    }

    static StandInEnvironment* s_env;
    TransferHarness h{s_env};
};

StandInEnvironment* TransferBounds::s_env = nullptr;

TEST_F(TransferBounds, AUserAtHisBoundLeavesEveryoneElsesTransfersWorking)
{
    StoreUser hoarder = h.SignIn("user040");
    StoreUser other = h.SignIn("user043");
    ASSERT_FALSE(HasFailure());
    const std::string picture = Content(5000, 'p');
    const Zelk::DirectUploadResponse head = h.HeadPicture(other, picture);
    ASSERT_EQ(head.retCode, 0);

    // Each task has had a chunk written; none keeps a descriptor open (each
    // did before, until the server had none left for anybody).
    const size_t descriptors = h.ServerDescriptors();
    std::vector<int> tasks;
    for (int i = 0; i <= kTaskBound; ++i) {
        const Zelk::CreateResUpTaskResponse task = h.CreateUpload(hoarder, 10);
        if (task.retCode != 0) {
            EXPECT_EQ(task.retCode, kTooLarge);
            break;
        }
        tasks.push_back(task.taskId);
        ASSERT_EQ(h.Chunk(hoarder, task.taskId, 0, "x"), 0);
    }
    EXPECT_EQ(tasks.size(), static_cast<size_t>(kTaskBound));
    EXPECT_EQ(h.CreateDownload(hoarder, head.uri).retCode, kTooLarge);
    EXPECT_LT(h.ServerDescriptors(), descriptors + 20);
    // His own tasks still take their chunks.
    EXPECT_EQ(h.Chunk(hoarder, tasks.front(), 1, "y"), 0);

    // Everybody else's transfers: through the tracker, over the server and
    // in one piece.
    std::string fileId, url;
    ASSERT_EQ(h.Reserve(other, 10, &fileId, &url), 200);
    EXPECT_EQ(h.Put(url, "0123456789"), 201);
    EXPECT_EQ(h.Commit(other, fileId), 200);
    const std::string document = Content(70000, 'd');
    const Pushed stored = h.UploadWhole(other, document);
    EXPECT_EQ(stored.code, 0);
    EXPECT_EQ(stored.size, 70000);
    EXPECT_TRUE(h.DownloadWhole(other, stored.uri) == document);
    const Zelk::DirectUploadResponse again = h.HeadPicture(other, picture);
    EXPECT_EQ(again.retCode, 0);
    auto down = TransferHarness::Header<Zelk::DirectDownloadRequest>(other);
    down.uri = again.uri;
    const Zelk::DirectDownloadResponse got = h.Transfer(other)->directDownload(down);
    EXPECT_EQ(got.retCode, 0);
    EXPECT_TRUE(std::string(got.data.begin(), got.data.end()) == picture);
}

TEST_F(TransferBounds, AnUploadTaskHoldsItsSizeOfTheQuotaUntilHeSignsOut)
{
    StoreUser user = h.SignIn("user041");
    ASSERT_FALSE(HasFailure());
    std::vector<int> tasks;
    for (int64_t held = 0; held < kQuota; held += kGiB) {
        const Zelk::CreateResUpTaskResponse task = h.CreateUpload(user, kGiB);
        ASSERT_EQ(task.retCode, 0) << held;
        tasks.push_back(task.taskId);
        ASSERT_EQ(h.Chunk(user, task.taskId, 0, Content(1000, 's')), 0);
    }
    // Nothing more of his fits, whichever way it comes.
    EXPECT_EQ(h.CreateUpload(user, 1).retCode, kTooLarge);
    EXPECT_EQ(h.Reserve(user, 1), 507);
    EXPECT_EQ(h.HeadPicture(user, "picture").retCode, kTooLarge);

    auto logout = TransferHarness::Header<Zelk::LogoutRequest>(user);
    ASSERT_EQ(ServiceProxy<Zelk::UserManagerPrx>(user.user->Command(), "Zelk.UserManager.ID")->logout(logout).retCode,
              0);
    for (int task : tasks)
        EXPECT_FALSE(h.HasScratch(task)) << task;
    StoreUser again = h.SignIn("user041", "second-computer");
    ASSERT_FALSE(HasFailure());
    for (int task : tasks)
        EXPECT_EQ(h.Chunk(again, task, 1000, "z"), kNoSuchResource);
    EXPECT_EQ(h.Reserve(again, kGiB), 200);
    EXPECT_EQ(h.CreateUpload(again, kGiB).retCode, 0);
}

TEST_F(TransferBounds, TasksNobodyUsesEndAfterTheIdleTime)
{
    StoreUser user = h.SignIn("user044");
    ASSERT_FALSE(HasFailure());
    const Zelk::DirectUploadResponse head = h.HeadPicture(user, Content(3000, 'h'));
    ASSERT_EQ(head.retCode, 0);
    std::vector<int> uploads;
    for (int i = 0; i < 3; ++i) {
        const Zelk::CreateResUpTaskResponse task = h.CreateUpload(user, kGiB);
        ASSERT_EQ(task.retCode, 0);
        ASSERT_EQ(h.Chunk(user, task.taskId, 0, "abc"), 0);
        uploads.push_back(task.taskId);
    }
    const Zelk::CreateResDownTaskResponse download = h.CreateDownload(user, head.uri);
    ASSERT_EQ(download.retCode, 0);

    // Used a while before the time is up: it goes on.
    s_env->Control()->advanceClock(kIdleSeconds - 60);
    EXPECT_EQ(h.Chunk(user, uploads[0], 3, "d"), 0);
    s_env->Control()->advanceClock(70);
    EXPECT_EQ(h.Chunk(user, uploads[0], 4, "e"), 0);
    EXPECT_EQ(h.Chunk(user, uploads[1], 3, "d"), kNoSuchResource);
    EXPECT_EQ(h.Down(user, download.taskId, 0, 100).retCode, kNoSuchResource);
    // Their reservations went with them (the head picture and the upload
    // left hold a gigabyte and a little), and their scratch files.
    EXPECT_EQ(h.CreateUpload(user, kGiB).retCode, 0);
    EXPECT_EQ(h.CreateUpload(user, kGiB).retCode, 0);
    EXPECT_TRUE(h.HasScratch(uploads[0]));
    EXPECT_FALSE(h.HasScratch(uploads[1]));
    EXPECT_FALSE(h.HasScratch(uploads[2]));
}

TEST_F(TransferBounds, AnUploadGoesOnAfterTheClientSignsInAgain)
{
    StoreUser user = h.SignIn("user045");
    ASSERT_FALSE(HasFailure());
    const std::string document = Content(70000, 'r');
    const Zelk::CreateResUpTaskResponse task = h.CreateUpload(user, static_cast<int64_t>(document.size()));
    ASSERT_EQ(task.retCode, 0);
    ASSERT_EQ(h.Chunk(user, task.taskId, 0, document.substr(0, 32768)), 0);

    // The connection is lost; the client connects and logs in again, as it
    // does after a network loss, and resumes from the confirmed position.
    std::string reason;
    ASSERT_TRUE(user.user->Reconnect(*s_env, reason)) << reason;
    Zelk::LoginRequest login;
    login.deviceRegId = user.user->DeviceRegId();
    login.account = "user045";
    const char* password = std::getenv("ZELK_STANDIN_PASSWORD");
    login.password = Md5UpperHex(password && *password ? password : "123456");
    login.corpId = 1001;
    login.reserved = 0;
    const Zelk::LoginResponse signedIn =
        ServiceProxy<Zelk::UserManagerPrx>(user.user->Command(), "Zelk.UserManager.ID")->login(login);
    ASSERT_EQ(signedIn.retCode, 0);
    user.ticket = signedIn.loginTicket;

    EXPECT_EQ(h.Chunk(user, task.taskId, 32768, document.substr(32768, 32768)), 0);
    EXPECT_EQ(h.Chunk(user, task.taskId, 65536, document.substr(65536)), 0);
    ASSERT_EQ(h.EndUpload(user, task.taskId), 0);
    const Pushed stored = h.Result(user, task.taskId);
    EXPECT_EQ(stored.code, 0);
    EXPECT_TRUE(h.DownloadWhole(user, stored.uri) == document);
}

TEST_F(TransferBounds, AnUnfinishedReservationFreesItsSpaceAfterItsLifetime)
{
    StoreUser user = h.SignIn("user046");
    ASSERT_FALSE(HasFailure());
    std::vector<std::string> reserved(3);
    std::string url;
    ASSERT_EQ(h.Reserve(user, kGiB, &reserved[0], &url), 200);
    ASSERT_EQ(h.Put(url, "abc"), 201);
    ASSERT_EQ(h.Reserve(user, kGiB, &reserved[1]), 200);
    ASSERT_EQ(h.Reserve(user, kGiB, &reserved[2]), 200);
    ASSERT_EQ(h.CreateUpload(user, kGiB).retCode, 0);
    EXPECT_EQ(h.Reserve(user, 1), 507);

    // A restart keeps the tracker's reservations (an upload resumes after
    // it), not the resource transfer's.
    ASSERT_TRUE(s_env->Restart(false)) << s_env->Error();
    std::string reason;
    ASSERT_TRUE(user.user->Reconnect(*s_env, reason)) << reason;
    int64_t offset = -1;
    EXPECT_EQ(h.Continue(user, reserved[0], kGiB, &offset), 200);
    EXPECT_EQ(offset, 3);
    std::string fourth;
    EXPECT_EQ(h.Reserve(user, kGiB, &fourth), 200);
    EXPECT_EQ(h.Reserve(user, 1), 507);

    // Twice the lifetime: a case before may have moved the clock on before
    // the restart set it back.
    s_env->Control()->advanceClock(2 * kReservationSeconds);
    EXPECT_EQ(h.Continue(user, reserved[0], kGiB), 404);
    EXPECT_EQ(h.Commit(user, reserved[1]), 404);
    std::string fresh;
    ASSERT_EQ(h.Reserve(user, kGiB, &fresh, &url), 200);
    for (int i = 0; i < 3; ++i)
        EXPECT_EQ(h.Reserve(user, kGiB), 200) << i;
    // What he had written of the expired one is removed.
    EXPECT_TRUE(Eventually([&] { return !std::filesystem::exists(h.UploadArea(reserved[0])); }));
    // The new reservation is his to fill.
    EXPECT_EQ(h.Put(url, "new"), 201);
    EXPECT_TRUE(std::filesystem::exists(h.UploadArea(fresh)));
}

TEST_F(TransferBounds, AFullDiskIsLoggedAndAnsweredWithACode)
{
    StoreUser sender = h.SignIn("user047");
    StoreUser peer = h.SignIn("user048");
    ASSERT_FALSE(HasFailure());
    const auto send = [&](const std::string& text) {
        auto req = TransferHarness::Header<Zelk::SendUserMessageRequest>(sender);
        req.msg = TextMessage(*sender.user, peer.user->UserId(), text);
        return ServiceProxy<Zelk::P2PMessagePrx>(sender.user->Command(), "Zelk.P2PMessage.ID")->sendUserMessage(req);
    };
    const Zelk::SendUserMessageResponse first = send("before the disk filled up");
    ASSERT_EQ(first.retCode, 0);

    // Lets the database grow again however the case ends; a server that no
    // longer answers is a failure of the case, not the end of the run.
    struct Release {
        StandInEnvironment* env;
        ~Release()
        {
            try {
                env->Control()->holdDatabaseSize(false);
            } catch (const Ice::Exception& ex) {
                ADD_FAILURE() << "the server did not let its database grow again: " << ex.what();
            }
        }
    } release{s_env};
    s_env->Control()->holdDatabaseSize(true);
    // Sends until the pages the file still has are used up.
    int code = 0;
    std::string reason = "(none)";
    for (int i = 0; i < 100 && code == 0; ++i) {
        try {
            code = send(std::string(30000, static_cast<char>('a' + i % 26))).retCode;
        } catch (const Zelk::ZelkException& ex) {
            code = ex.code;
            reason = ex.reason;
        } catch (const Ice::Exception& ex) {
            ADD_FAILURE() << "answered " << ex.what();
            break;
        }
    }
    EXPECT_EQ(code, kServerFault);
    EXPECT_EQ(reason, "");
    // A group created meanwhile either fits or is refused the same way.
    auto group = TransferHarness::Header<Zelk::CreateGroupRequest>(sender);
    group.group.gname = "磁盘";
    group.group.desc = std::string(1000, 'g');
    Zelk::GroupMember member{};
    member.member_id = peer.user->UserId();
    group.members.push_back(member);
    try {
        ServiceProxy<Zelk::GroupMessagePrx>(sender.user->Command(), "Zelk.GroupMessage.ID")->createGroup(group);
    } catch (const Zelk::ZelkException& ex) {
        EXPECT_EQ(ex.code, kServerFault);
        EXPECT_EQ(ex.reason, "");
    }
    EXPECT_NE(h.ServerLog().find("the disk is full"), std::string::npos);

    s_env->Control()->holdDatabaseSize(false);
    const Zelk::SendUserMessageResponse after = send("after it was freed");
    ASSERT_EQ(after.retCode, 0);
    // Nothing stored before was lost; the refused sends left nothing.
    const Zelk::SessionMessageSeq stored = s_env->Control()->storedMessages(first.sessionID);
    ASSERT_FALSE(stored.empty());
    EXPECT_EQ(std::string(stored.front().content.begin(), stored.front().content.end()), "before the disk filled up");
    EXPECT_EQ(std::string(stored.back().content.begin(), stored.back().content.end()), "after it was freed");
    for (size_t i = 1; i < stored.size(); ++i)
        EXPECT_EQ(stored[i].msgIndex, stored[i - 1].msgIndex + 1) << i;
}

// Download tasks without end: each used to keep a read window of its own.
class DownloadMemory : public ::testing::Test
{
protected:
    static void SetUpTestSuite()
    {
        ZelkIceLib::IniLogger();
#if defined(__SANITIZE_ADDRESS__)
        // The address sanitizer keeps freed blocks aside for a while (256 MB
        // of them): the server measured here gives them back at once, so
        // that its growth is what it holds, not what it freed.
        const char* options = std::getenv("ASAN_OPTIONS");
        const zelktest::ScopedEnv quarantine(
            "ASAN_OPTIONS", std::string(options ? options : "") + ":quarantine_size_mb=0");
#endif
        s_env = new StandInEnvironment(std::string(), "StandIn.Storage.TasksPerUser=1100");
        ASSERT_TRUE(s_env->Started()) << s_env->Error();
        ZelkIceLib::SetRouterCaFile(s_env->CaFile());
    }
    static void TearDownTestSuite()
    {
        delete s_env;
        s_env = nullptr;
    }

    static StandInEnvironment* s_env;
    TransferHarness h{s_env};
};

StandInEnvironment* DownloadMemory::s_env = nullptr;

TEST_F(DownloadMemory, AThousandOpenDownloadsLeaveTheServersMemoryWithinABound)
{
    StoreUser user = h.SignIn("user050");
    ASSERT_FALSE(HasFailure());
    const int64_t size = 16 * kMiB;
    const std::string document = Content(static_cast<size_t>(size), 'm');
    std::string fileId, url;
    ASSERT_EQ(h.Reserve(user, size, &fileId, &url), 200);
    ASSERT_EQ(h.Put(url, document), 201);
    ASSERT_EQ(h.Commit(user, fileId), 200);

    const int64_t before = h.ServerResidentBytes();
    ASSERT_GT(before, 0);
    // A task each, one 64 KiB chunk each, all over the file; none ended.
    for (int i = 0; i < 1000; ++i) {
        const Zelk::CreateResDownTaskResponse task = h.CreateDownload(user, fileId);
        ASSERT_EQ(task.retCode, 0) << i;
        const int64_t at = (i * 7 % 16) * kMiB + (i % 3) * 65536;
        const Zelk::DownResResponse chunk = h.Down(user, task.taskId, at, at + 65536);
        ASSERT_EQ(chunk.retCode, 0) << i;
        ASSERT_TRUE(std::string(chunk.data.begin(), chunk.data.end()) == document.substr(static_cast<size_t>(at), 65536))
            << i;
    }
    // The bound: 64 MiB more than before (a thousand windows took a
    // gigabyte).
    const int64_t grown = h.ServerResidentBytes() - before;
    EXPECT_LT(grown, 64 * kMiB) << grown / 1024 << " KiB";
}

} // namespace
