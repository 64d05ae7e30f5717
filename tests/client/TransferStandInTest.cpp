// The transfer paths end to end: a client signed in through the real login
// chain, the router and the stand-in, whose file store is a real tracker and
// lighttpd storage server. One suite sees the file store listed (the facade
// picks it), the other does not (the resource transfer over the server).
#include "FileTransferNotify.h"
#include "ZelkDFSClientCallback.h"
#include <Depotcore/Depotcore.h>
#include "ZelkDFSTransfer.h"
#include "ZelkResTransfer.h"
#include "ZelkResourceTransferCallback.h"
#include "ZelkUIRoster.h"
#include "ZelkUITransfer.h"
#include "common/FileDigest.h"

#include "ChainTestSupport.h"
#include "FileStore.h"
#include "SignedInClient.h"
#include "StandInClient.h"
#include "StandInEnvironment.h"
#include "ZelkRosterDB.h"

#include <ZelkSlice/ZelkService.h>
#include <win/testing/VirtualTime.h>

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QImage>

#include <gtest/gtest.h>

#include <fcntl.h>
#include <algorithm>
#include <atomic>
#include <fstream>
#include <mutex>
#include <random>
#include <unistd.h>

using namespace Zelk;
using namespace ZelkTest;

namespace {

// The answers of head picture fetches: whether each succeeded.
struct HeadChanges : sigslot::has_slots<> {
    // Slots may run on other threads: leave the signals before the members go.
    ~HeadChanges() override { disconnect_all(); }
    std::vector<bool> changed;
    void OnChanged(int, bool ok) { changed.push_back(ok); }
};

// About a second of serving the posted answers: what should not come (a
// report after a cancel, a second fetch's answer) has had time to.
void ServeForAWhile()
{
    for (int i = 0; i < 50; ++i) {
        zelktest::Pump(5);
        usleep(20 * 1000);
    }
}

struct Report {
    std::string kind; // "pre", "progress", "post"
    int32_t key = 0;
    int64_t total = 0;
    int64_t position = 0;
    std::string uri;
    int32_t code = 0;
    std::string text;
};

// Every report a transfer gives, on the user-interface thread.
class Observer : public FileTransferNotify {
public:
    void OnPreTransfer(const int32_t& key, const std::string&, const int32_t&, const int32_t&, const int64_t& total,
                       const int64_t& position) override
    {
        Add(Make("pre", key, total, position));
    }
    void OnTransfering(const int32_t& key, const std::string&, const int32_t&, const int32_t&, const int64_t& total,
                       const int64_t& position, const double&) override
    {
        Add(Make("progress", key, total, position));
    }
    void OnPostTransfer(const int32_t& key, const std::string&, const std::string&, const int32_t&, const int32_t&,
                        const int64_t& fileSize, const int64_t& position, const std::string& uri,
                        const int32_t& code, const std::string& text) override
    {
        EXPECT_TRUE(win::IsUiThread());
        Report r = Make("post", key, fileSize, position);
        r.uri = uri;
        r.code = code;
        r.text = text;
        Add(r);
    }

    std::vector<Report> Of(int32_t key, const std::string& kind = std::string()) const
    {
        std::vector<Report> out;
        for (const Report& r : reports)
            if (r.key == key && (kind.empty() || r.kind == kind))
                out.push_back(r);
        return out;
    }
    bool Ended(int32_t key) const { return !Of(key, "post").empty(); }
    Report End(int32_t key)
    {
        EXPECT_TRUE(WaitUntil([&] { return Ended(key); }, 60000)) << "no end report for " << key;
        const auto ends = Of(key, "post");
        return ends.empty() ? Report() : ends.front();
    }

    std::vector<Report> reports;

private:
    static Report Make(const char* kind, int32_t key, int64_t total, int64_t position)
    {
        Report r;
        r.kind = kind;
        r.key = key;
        r.total = total;
        r.position = position;
        return r;
    }
    void Add(const Report& r)
    {
        EXPECT_TRUE(win::IsUiThread());
        reports.push_back(r);
    }
};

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

// The store measures a committed file off its request threads: its quick
// upload knows the file only from then on. Asked as the client asks.
bool StoreKnows(const LoginUnitiesPtr& me, const std::string& bytes)
{
    const std::string fingerprint = ZelkStandIn::SampledFingerprint(
        static_cast<int64_t>(bytes.size()),
        [&](int64_t offset, int64_t length, const std::function<void(const char*, size_t)>& sink) {
            sink(bytes.data() + offset, static_cast<size_t>(length));
            return true;
        });
    const ResourceTransferPrx transfer = ZelkStandIn::ServiceProxy<ResourceTransferPrx>(
        ZelkIceLib::GetSingleCommandCoordinatorPrx(), "Zelk.ResourceTransfer.ID");
    return WaitUntil([&] {
        BeginQuickUploadRequest request;
        request.deviceRegId = me->GetDeviceRegId();
        request.userId = me->GetUserId();
        request.loginTicket = me->GetLoginTicket();
        QuickUploadFileInfo file;
        file.hash.assign(fingerprint.begin(), fingerprint.end());
        file.size = static_cast<int64_t>(bytes.size());
        request.files.push_back(file);
        const BeginQuickUploadResponse answer = transfer->BeginQuickUpload(request);
        return answer.retCode == 0 && answer.files.size() == 1u && !answer.files[0].uri.empty();
    });
}

// A signed-in client whose transfer facade has been started.
class TransferStandInTest : public ::testing::Test {
protected:
    static void StartEnvironment(const std::string& serverProps)
    {
        s_env = new ZelkStandIn::StandInEnvironment(std::string(), serverProps);
        ASSERT_TRUE(s_env->Started()) << s_env->Error();
    }
    static void TearDownTestSuite()
    {
        delete s_env;
        s_env = nullptr;
    }

    void SetUp() override
    {
        ASSERT_TRUE(s_env && s_env->Started());
        m_me.reset(new SignedInClient(s_env->Host(), s_env->RouterPort(), s_env->CaFile()));
        std::string failure;
        ASSERT_TRUE(m_me->SignIn("user001", failure)) << failure;
        ASSERT_TRUE(WaitUntil([&] { return !m_me->Context()->GetDfsToken().empty(); }));
        m_dir = s_env->Dir() + "/files-" + ::testing::UnitTest::GetInstance()->current_test_info()->name();
        mkdir(m_dir.c_str(), 0700);
        m_facade = ZelkUITransfer::GetInstance();
        ASSERT_TRUE(m_facade->Start());
    }

    void TearDown() override
    {
        if (m_facade)
            m_facade->Stop();
        FDFSStop(); // as the program does at its end
        zelktest::Pump(5);
        ZelkUITransfer::ResetInstanceForTesting();
        ZelkDFSTransfer::ResetInstanceForTesting();
        ZelkResTransfer::ResetInstanceForTesting();
        m_facade = nullptr;
        m_me.reset();
    }

    std::string Write(const std::string& name, const std::string& bytes)
    {
        const std::string path = m_dir + "/" + name;
        std::ofstream(path, std::ios::binary | std::ios::trunc) << bytes;
        return path;
    }

    TransferInfo Info(const std::string& path, int direction, int type = kTransferFile)
    {
        TransferInfo info;
        info.localPath = path;
        info.type = type;
        info.direction = direction;
        info.transferKey = "key-" + std::to_string(++m_keys);
        info.observer = &m_observer;
        return info;
    }

    // Uploads through the facade and waits for the end report.
    Report Upload(const std::string& path, int type = kTransferFile)
    {
        const int32_t key = m_facade->ReqUploadRes(Info(path, kTransferUpload, type));
        EXPECT_NE(0, key);
        return key ? m_observer.End(key) : Report();
    }

    Report Download(const std::string& uri, const std::string& path)
    {
        TransferInfo info = Info(path, kTransferDownload);
        info.uri = uri;
        const int32_t key = m_facade->ReqDownloadRes(info);
        EXPECT_NE(0, key);
        return key ? m_observer.End(key) : Report();
    }

    // The stand-in's record of one kind of request since the last clear.
    std::vector<std::string> Received(const std::string& operation)
    {
        std::vector<std::string> details;
        for (const auto& call : s_env->Control()->received())
            if (call.operation == operation)
                details.push_back(call.detail);
        return details;
    }

    static inline ZelkStandIn::StandInEnvironment* s_env = nullptr;
    std::unique_ptr<SignedInClient> m_me;
    ZelkUITransferPtr m_facade;
    Observer m_observer;
    std::string m_dir;
    int m_keys = 0;
};

// ---- the file store --------------------------------------------------------------------------------

class FileStoreTransferTest : public TransferStandInTest {
protected:
    static void SetUpTestSuite() { StartEnvironment("StandIn.Storage.MaxFileMB=4096"); }

    // A red 40 by 20 picture put into the store; its address.
    std::string StoreRedPicture(const std::string& name)
    {
        QImage picture(40, 20, QImage::Format_RGB32);
        picture.fill(Qt::red);
        const std::string png = m_dir + "/" + name;
        EXPECT_TRUE(picture.save(QString::fromStdString(png), "PNG"));
        const Report up = Upload(png, kTransferPicture);
        EXPECT_TRUE(up.text.empty()) << up.text;
        return up.uri;
    }
    // The roster over a store of this test's own, as the client's; with the
    // account's avatar cache folder.
    ZelkRosterPtr UseRoster(Quarn::ZelkRosterDB& rosterDB, const std::string& file)
    {
        EXPECT_TRUE(rosterDB.OpenDB((m_dir + "/" + file).c_str()));
        ZelkRosterPtr roster = new ZelkRoster(&rosterDB, &m_me->Share());
        ZelkRoster::SetInstanceForTesting(roster);
        QDir().mkpath(QString::fromStdWString(m_me->Share().GetUserIconCacheDir()));
        return roster;
    }
};

TEST_F(FileStoreTransferTest, UploadsAndDownloadsThroughTheFileStore)
{
    ASSERT_EQ(ZelkUITransfer::kFileStore, m_facade->Mode());
    const struct {
        size_t size;
        bool succeeds; // an empty transfer fails on this path (its total is 0)
    } cases[] = {{0, false}, {32768, true}, {100000, true}};
    for (const auto& c : cases) {
        const std::string bytes = Content(c.size, static_cast<unsigned>(c.size) + 1);
        const std::string path = Write("up" + std::to_string(c.size), bytes);
        const Report up = Upload(path);
        if (!c.succeeds) {
            EXPECT_EQ(-1, up.code) << c.size;
            EXPECT_EQ("fadfs known error", up.text) << c.size;
            continue;
        }
        ASSERT_TRUE(up.text.empty()) << c.size << ": " << up.text;
        EXPECT_EQ(0, up.code);
        EXPECT_EQ(static_cast<int64_t>(c.size), up.total);
        ASSERT_FALSE(up.uri.empty());

        const Report down = Download(up.uri, path + ".back");
        EXPECT_TRUE(down.text.empty()) << down.text;
        EXPECT_EQ(bytes, ReadAll(path + ".back")) << c.size;
        // The server measures the committed file after the upload; the
        // control interface waits for that (the transfer bench relies on it).
        EXPECT_TRUE(s_env->Control()->waitMeasured(up.uri, 60 * 1000)) << c.size;
    }
    EXPECT_FALSE(s_env->Control()->waitMeasured("no-such-file", 0));
    // Each successful upload told the server its file, checked against the
    // tracker's own measure.
    EXPECT_TRUE(WaitUntil([&] { return Received("ResourceTransfer.EndQuickUpload").size() >= 2; }));
}

// The file message names the size: a store answering with another one
// fills nothing of the local copy.
TEST_F(FileStoreTransferTest, DownloadTakesOnlyTheMessagesSize)
{
    const std::string bytes = Content(5000, 31);
    const Report up = Upload(Write("sized", bytes));
    ASSERT_EQ(0, up.code) << up.text;
    const struct {
        int64_t messageSize;
        int32_t code;
        std::string saved;
    } cases[] = {{4999, FDFS_ERR_DOWNLOAD_PREPARE, ""}, {5001, FDFS_ERR_DOWNLOAD_PREPARE, ""}, {5000, 0, bytes}};
    for (const auto& c : cases) {
        const std::string path = m_dir + "/sized." + std::to_string(c.messageSize);
        TransferInfo info = Info(path, kTransferDownload);
        info.uri = up.uri;
        info.fileSize = c.messageSize;
        const int32_t key = m_facade->ReqDownloadRes(info);
        ASSERT_NE(0, key);
        EXPECT_EQ(c.code, m_observer.End(key).code) << c.messageSize;
        EXPECT_EQ(c.saved, ReadAll(path)) << c.messageSize;
    }
}

// A picture or a head picture names no size: what the store states is
// bounded by what such a picture takes, and past it nothing is fetched.
TEST_F(FileStoreTransferTest, PictureDownloadsTakeNoMoreThanAPictureTakes)
{
    const std::string bytes = Content(static_cast<size_t>(kHeadDownloadMax) + 1, 37);
    const Report up = Upload(Write("large", bytes));
    ASSERT_EQ(0, up.code) << up.text;
    const struct {
        int type;
        int32_t code;
        bool saved;
    } cases[] = {{kTransferHeadIcon, FDFS_ERR_DOWNLOAD_PREPARE, false}, {kTransferPicture, 0, true}};
    for (const auto& c : cases) {
        const std::string path = m_dir + "/large." + std::to_string(c.type);
        TransferInfo info = Info(path, kTransferDownload, c.type);
        info.uri = up.uri;
        const int32_t key = m_facade->ReqDownloadRes(info);
        ASSERT_NE(0, key);
        EXPECT_EQ(c.code, m_observer.End(key).code) << c.type;
        EXPECT_EQ(c.saved, ReadAll(path) == bytes) << c.type;
    }
}

TEST_F(FileStoreTransferTest, QuickUploadAnswersFromTheStoreOrSendsTheFile)
{
    const std::string bytes = Content(70000, 21);
    const std::string path = Write("quick", bytes);
    // The earlier tests' notices are not this upload's.
    s_env->Control()->clearReceived();
    const Report first = Upload(path);
    ASSERT_TRUE(first.text.empty()) << first.text;
    ASSERT_TRUE(WaitUntil([&] { return !Received("ResourceTransfer.EndQuickUpload").empty(); }));
    ASSERT_TRUE(StoreKnows(m_me->Context(), bytes));
    s_env->Control()->clearReceived();

    // The same file again: one end report, nothing sent, no notice.
    const int32_t key = m_facade->ReqUploadRes(Info(path, kTransferUpload));
    const Report again = m_observer.End(key);
    EXPECT_TRUE(again.text.empty());
    EXPECT_EQ(first.uri, again.uri);
    EXPECT_EQ(0, again.total);
    EXPECT_TRUE(m_observer.Of(key, "pre").empty());
    zelktest::Pump(5);
    EXPECT_EQ(1u, m_observer.Of(key).size());
    EXPECT_TRUE(Received("ResourceTransfer.EndQuickUpload").empty());

    // An answer naming a stored file of the same fingerprint but another size
    // is no answer: the file is sent under the same key.
    TransferInfo info = Info(path, kTransferUpload);
    const int32_t other = m_facade->ReqUploadRes(info);
    ASSERT_NE(0, other);
    // The real answer may come first; either way the key's end report stands.
    QuickUploadFileTransferCookiePtr cookie = new QuickUploadFileTransferCookie();
    cookie->info = info;
    cookie->key = other;
    cookie->size = 70000;
    std::string hash;
    ASSERT_TRUE(CalcFileSha1(QString::fromStdString(path).toStdWString(), hash));
    cookie->hash = hash;
    BeginQuickUploadResponse wrongSize;
    wrongSize.retCode = 0;
    QuickUploadFileInfo held;
    held.hash.assign(hash.begin(), hash.end());
    held.size = 69999;
    held.uri = first.uri;
    wrongSize.files.push_back(held);
    ZelkResourceTransferCallbackPtr callback = new ZelkResourceTransferCallback(Ice::getProcessLogger(), nullptr);
    callback->beginQuickUploadCB(wrongSize, cookie);
    const Report end = m_observer.End(other);
    EXPECT_TRUE(end.text.empty()) << end.text;
}

TEST_F(FileStoreTransferTest, CancelledUploadReportsNothingMore)
{
    const std::string path = Write("cancel", Content(5 * 1024 * 1024, 5));
    const int32_t key = m_facade->ReqUploadRes(Info(path, kTransferUpload));
    ASSERT_NE(0, key);
    // Found at once, while the server is still being asked.
    EXPECT_TRUE(m_facade->HasTransferTask(key));
    EXPECT_TRUE(m_facade->CancelTransferRes(key, false));
    EXPECT_FALSE(m_facade->HasTransferTask(key));
    ServeForAWhile();
    EXPECT_TRUE(m_observer.Of(key).empty());
}

// A fingerprint that is read slowly, block by block, until it is told to stop;
// how many blocks it read and whether it has returned.
struct SlowFingerprint {
    std::atomic<int> reads{0};
    std::atomic<bool> returned{false};
    std::atomic<bool> fail{false};

    QuickUploadHasher::HashFile Function()
    {
        return [this](const std::wstring&, const std::function<bool()>& stopRequested, std::string&) {
            if (fail) {
                returned = true;
                return false;
            }
            // Bounded so that a broken stop fails the test instead of hanging it.
            for (int i = 0; i < 60000 && !stopRequested(); ++i) {
                ++reads;
                usleep(1000);
            }
            returned = true;
            return false;
        };
    }
};

TEST_F(FileStoreTransferTest, QuickUploadHashesEndAtOnceOnFailureCancelAndStop)
{
    const std::string path = Write("hashed", Content(1000, 3));
    SlowFingerprint fingerprint;
    ZelkDFSTransfer::GetInstance()->SetHashFileForTesting(fingerprint.Function());
    s_env->Control()->clearReceived();

    // An unreadable file ends with its own words, and the server is not asked.
    fingerprint.fail = true;
    const int32_t unreadable = m_facade->ReqUploadRes(Info(path, kTransferUpload));
    ASSERT_NE(0, unreadable);
    const Report failed = m_observer.End(unreadable);
    EXPECT_EQ(23007, failed.code);
    EXPECT_EQ("读取文件失败", failed.text);
    EXPECT_TRUE(Received("ResourceTransfer.BeginQuickUpload").empty());

    // A cancel stops the reading; nothing is reported.
    fingerprint.fail = false;
    fingerprint.returned = false;
    const int32_t cancelled = m_facade->ReqUploadRes(Info(path, kTransferUpload));
    ASSERT_NE(0, cancelled);
    ASSERT_TRUE(zelktest::PollUntil([&] { return fingerprint.reads > 0; }, 10000));
    EXPECT_TRUE(m_facade->CancelTransferRes(cancelled, false));
    ASSERT_TRUE(zelktest::PollUntil([&] { return fingerprint.returned.load(); }, 10000));

    // So does the end of the transfers, with a hash in hand and one queued;
    // the reports of neither reach the observer, which goes with the test.
    fingerprint.returned = false;
    fingerprint.reads = 0;
    const int32_t inHand = m_facade->ReqUploadRes(Info(path, kTransferUpload));
    const int32_t queued = m_facade->ReqUploadRes(Info(path, kTransferUpload));
    ASSERT_TRUE(zelktest::PollUntil([&] { return fingerprint.reads > 0; }, 10000));
    m_facade->Stop();
    EXPECT_TRUE(fingerprint.returned);
    zelktest::Pump(20);
    for (int32_t key : {cancelled, inHand, queued})
        EXPECT_TRUE(m_observer.Of(key).empty()) << key;
    EXPECT_TRUE(Received("ResourceTransfer.BeginQuickUpload").empty());
}

// Paused while its fingerprint is taken, a quick upload stays paused whatever
// of its question comes after the pause, and its resume sends the file
// whole, as a transfer started anew: its run is not taken for the paused one.
TEST_F(FileStoreTransferTest, QuickUploadPausedWhileAskedIsSentByItsResume)
{
    const ZelkDFSTransferPtr store = ZelkDFSTransfer::GetInstance();
    const struct {
        const char* name;
        std::function<void(int32_t key, int64_t size)> late; // what comes after the pause
    } cases[] = {
        {"nothing", [](int32_t, int64_t) {}},
        {"a fingerprint that failed", [&](int32_t key, int64_t size) { store->AskQuickUpload(key, size, ""); }},
        {"a question without an answer",
         [&](int32_t key, int64_t) { store->OnQuickUploadAnswer(key, std::string(), true); }},
    };
    unsigned seed = 90;
    for (const auto& c : cases) {
        const std::string bytes = Content(300000, ++seed);
        const std::string path = Write("paused-hash", bytes);
        SlowFingerprint fingerprint;
        store->SetHashFileForTesting(fingerprint.Function());
        const int32_t key = m_facade->ReqUploadRes(Info(path, kTransferUpload));
        ASSERT_NE(0, key) << c.name;
        ASSERT_TRUE(zelktest::PollUntil([&] { return fingerprint.reads > 0; }, 10000)) << c.name;
        ASSERT_TRUE(m_facade->PauseTransferRes(key)) << c.name;
        ASSERT_TRUE(zelktest::PollUntil([&] { return fingerprint.returned.load(); }, 10000)) << c.name;
        c.late(key, static_cast<int64_t>(bytes.size()));
        ServeForAWhile();
        EXPECT_TRUE(m_observer.Of(key, "post").empty()) << c.name;

        ASSERT_EQ(key, m_facade->ResumeTransferRes(key)) << c.name;
        const Report end = m_observer.End(key);
        ASSERT_TRUE(end.text.empty()) << c.name << ": " << end.code << " " << end.text;
        const Report back = Download(end.uri, path + ".back");
        EXPECT_TRUE(back.text.empty()) << c.name << ": " << back.text;
        EXPECT_TRUE(ReadAll(path + ".back") == bytes) << c.name << ": the stored file differs from the source";
    }
}

TEST_F(FileStoreTransferTest, PausedDownloadResumesUnderANewKey)
{
    const std::string bytes = Content(3 * 1024 * 1024, 8);
    const Report up = Upload(Write("pause", bytes));
    ASSERT_TRUE(up.text.empty()) << up.text;
    TransferInfo info = Info(m_dir + "/pause.back", kTransferDownload, kTransferPicture);
    info.uri = up.uri;
    const int32_t key = m_facade->ReqDownloadRes(info);
    ASSERT_NE(0, key);
    EXPECT_TRUE(m_facade->PauseTransferRes(key));
    const int32_t resumed = m_facade->ResumeTransferRes(key);
    ASSERT_NE(0, resumed);
    EXPECT_NE(key, resumed);
    EXPECT_FALSE(m_facade->HasTransferTask(key));
    const Report end = m_observer.End(resumed);
    EXPECT_TRUE(end.text.empty()) << end.text;
    EXPECT_EQ(bytes, ReadAll(m_dir + "/pause.back"));
    // Nothing of the paused run reached the observer as an end.
    EXPECT_TRUE(m_observer.Of(key, "post").empty());
}

TEST_F(FileStoreTransferTest, LibraryCodesBecomeTheirTexts)
{
    const struct {
        int code;
        const char* text;
    } table[] = {{10, "fsfs connect tracker error"}, {11, "fsfs sso error"},
                 {12, "fsfs connect storage"},        {40, "fasfs upload prepair error"},
                 {41, "fdfs upload data error"},      {42, "fasfs upload fetch error"},
                 {43, "fasfs upload fileinfo error"}, {60, "fdfs download fetch error"},
                 {61, "fdfs download fileinfo error"}, {62, "fdfs download prepair error"},
                 {63, "fdfs download data error"},    {64, "fadfs known error"},
                 {-1, "fadfs known error"}};
    for (const auto& row : table)
        EXPECT_EQ(row.text, ZelkDFSTransfer::ErrorCodeToText(row.code)) << row.code;

    // A file the store does not know: the library's 61 reaches the window as 501.
    const Report unknown = Download(std::string(32, 'b'), m_dir + "/unknown");
    EXPECT_EQ(501, unknown.code);
    EXPECT_EQ("fdfs download fileinfo error", unknown.text);
}

TEST_F(FileStoreTransferTest, SizesStayWholeAndTheSendLimitHolds)
{
    const std::string path = m_dir + "/sparse";
    {
        const int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        ASSERT_GE(fd, 0);
        ASSERT_EQ(0, ftruncate(fd, 5LL * 1024 * 1024 * 1024));
        close(fd);
    }
    s_env->Control()->clearReceived();
    // A chat file over the send limit (1024 MB unless the corporation says
    // otherwise) is refused before anything is asked, saying why.
    UploadCheck why;
    EXPECT_EQ(0, m_facade->ReqUploadRes(Info(path, kTransferUpload, kTransferFile), &why));
    EXPECT_TRUE(Received("ResourceTransfer.BeginQuickUpload").empty());
    EXPECT_EQ(UploadRefusal::kTooLarge, why.refusal);
    EXPECT_EQ(1024, why.limitMb);
    EXPECT_TRUE(ZelkUITransfer::CheckUpload(Info(path, kTransferUpload, kTransferFile)).Refused());

    // A picture has no such limit: the whole size reaches the server, and the
    // store, whose limit is 4 GiB, refuses it (cut to 32 bits it would be 1 GiB).
    const Report refused = Upload(path, kTransferPicture);
    EXPECT_EQ(40, refused.code);
    const auto asked = Received("ResourceTransfer.BeginQuickUpload");
    ASSERT_EQ(1u, asked.size());
    EXPECT_EQ("size=5368709120", asked[0]);
}

TEST_F(FileStoreTransferTest, HeadIconDownloadWritesItsThreeBitmaps)
{
    const std::string uri = StoreRedPicture("icon.png");
    ASSERT_FALSE(uri.empty());
    Quarn::ZelkRosterDB rosterDB;
    ZelkRosterPtr roster = UseRoster(rosterDB, "roster.db");
    const int userId = 10002;
    Quarn::PersonIcon icon;
    icon.pid = userId;
    icon.icon_url = uri;
    ASSERT_TRUE(rosterDB.SavePersonIcon(icon));

    struct Signals : sigslot::has_slots<> {
        // Slots may run on other threads: leave the signals before the members go.
        ~Signals() override { disconnect_all(); }
        std::vector<std::pair<int, bool>> changed;
        void OnChanged(int id, bool ok) { changed.emplace_back(id, ok); }
    } signals;
    roster->SignalUserIconChanged.connect(&signals, &Signals::OnChanged);
    ASSERT_TRUE(m_facade->ReqDownloadUserIcon(userId, true));
    ASSERT_TRUE(WaitUntil([&] { return !signals.changed.empty(); }, 60000));
    EXPECT_EQ(std::make_pair(userId, true), signals.changed[0]);

    const std::string base = QString::fromStdWString(roster->GetPersonIconFilePath(userId)).toStdString();
    EXPECT_EQ(QSize(40, 20), QImage(QString::fromStdString(base)).size());
    EXPECT_EQ(QSize(16, 16), QImage(QString::fromStdString(base + "_small")).size());
    const QImage gray(QString::fromStdString(base + "_gray"));
    ASSERT_FALSE(gray.isNull());
    EXPECT_EQ(qRed(gray.pixel(5, 5)), qGreen(gray.pixel(5, 5)));
    Quarn::PersonIcon stored;
    ASSERT_TRUE(rosterDB.GetPersonIcon(userId, stored));
    EXPECT_EQ(base, stored.path);

    // A user whose icon is unknown to the store: the signal says so.
    icon.pid = userId + 1;
    icon.icon_url = std::string(32, 'c');
    ASSERT_TRUE(rosterDB.SavePersonIcon(icon));
    ASSERT_TRUE(m_facade->ReqDownloadUserIcon(userId + 1, false));
    ASSERT_TRUE(WaitUntil([&] { return signals.changed.size() >= 2; }, 60000));
    EXPECT_EQ(std::make_pair(userId + 1, false), signals.changed[1]);

    roster->SignalUserIconChanged.disconnect(&signals);
    ZelkRoster::SetInstanceForTesting(nullptr);
    rosterDB.CloseDB();
}

// The library ids of the transfers the library closed, in the order it
// closed them; the client's own close callback follows each.
class ClosedTransfers {
public:
    ClosedTransfers()
    {
        std::lock_guard<std::mutex> lock(s_mutex);
        s_ids.clear();
        g_fdfs_callback.fdfs_close_cb = &Close;
    }
    ~ClosedTransfers() { g_fdfs_callback.fdfs_close_cb = &fdfs_close_cb; }
    std::vector<int> Ids() const
    {
        std::lock_guard<std::mutex> lock(s_mutex);
        return s_ids;
    }

private:
    static void Close(int id, const char* fileText, int errorCode)
    {
        {
            std::lock_guard<std::mutex> lock(s_mutex);
            s_ids.push_back(id);
        }
        fdfs_close_cb(id, fileText, errorCode);
    }
    static inline std::mutex s_mutex;
    static inline std::vector<int> s_ids;
};

// The user's pause of the next transfer lands as the tracker answers, just
// before its run's first callback; the library id and the key it paused.
class PauseAsTheTrackerAnswers {
public:
    PauseAsTheTrackerAnswers()
    {
        s_pausedId = 0;
        s_pausedKey = 0;
        g_fdfs_callback.fdfs_upload_prepair_cb = &UploadPrepare;
        g_fdfs_callback.fdfs_download_prepair_cb = &DownloadPrepare;
    }
    ~PauseAsTheTrackerAnswers()
    {
        g_fdfs_callback.fdfs_upload_prepair_cb = &fdfs_upload_prepair_cb;
        g_fdfs_callback.fdfs_download_prepair_cb = &fdfs_download_prepair_cb;
    }
    int PausedId() const { return s_pausedId; }
    int32_t PausedKey() const { return s_pausedKey; }

private:
    static void Pause(int id)
    {
        int expected = 0;
        if (!s_pausedId.compare_exchange_strong(expected, id))
            return; // the resumed run goes on
        int32_t key = 0;
        TransferTaskPtr task;
        const ZelkDFSTransferPtr store = ZelkDFSTransfer::GetInstance();
        if (store->FindTaskByTid(id, key, task) && store->PauseTransferRes(key))
            s_pausedKey = key;
    }
    static void UploadPrepare(int id, int reserved, uint64_t* fileSize, int64_t startOffset)
    {
        Pause(id);
        fdfs_upload_prepair_cb(id, reserved, fileSize, startOffset);
    }
    static void DownloadPrepare(int id, int reserved, int64_t fileSize, int64_t* position)
    {
        Pause(id);
        fdfs_download_prepair_cb(id, reserved, fileSize, position);
    }
    static inline std::atomic<int> s_pausedId{0};
    static inline std::atomic<int32_t> s_pausedKey{0};
};

// A transfer paused as the tracker answers stays paused: its run ends
// without a report, and its resume carries it through.
TEST_F(FileStoreTransferTest, APauseAsTheTrackerAnswersLeavesTheTransferPaused)
{
    const std::string bytes = Content(300000, 61);
    const Report source = Upload(Write("paused-source", bytes));
    ASSERT_TRUE(source.text.empty()) << source.text;
    for (const int direction : {kTransferUpload, kTransferDownload}) {
        const bool upload = direction == kTransferUpload;
        SCOPED_TRACE(upload ? "upload" : "download");
        ClosedTransfers closed;
        PauseAsTheTrackerAnswers pause;
        // Bytes the store does not hold yet, so that the upload is sent.
        const std::string sent = upload ? Content(300000, 62) : bytes;
        const std::string path = upload ? Write("paused-up", sent) : m_dir + "/paused-down";
        TransferInfo info = Info(path, direction);
        info.uri = upload ? std::string() : source.uri;
        const int32_t key = upload ? m_facade->ReqUploadRes(info) : m_facade->ReqDownloadRes(info);
        ASSERT_NE(0, key);
        ASSERT_TRUE(WaitUntil([&] { return pause.PausedKey() != 0; }, 60000));
        EXPECT_EQ(key, pause.PausedKey());
        const int pausedId = pause.PausedId();
        ASSERT_TRUE(WaitUntil([&] {
            const auto ids = closed.Ids();
            return std::find(ids.begin(), ids.end(), pausedId) != ids.end();
        }, 60000));
        ServeForAWhile();
        EXPECT_TRUE(m_observer.Of(key, "post").empty());

        const int32_t resumed = m_facade->ResumeTransferRes(key);
        ASSERT_NE(0, resumed);
        const Report end = m_observer.End(resumed);
        ASSERT_TRUE(end.text.empty()) << end.code << " " << end.text;
        if (upload) {
            const Report back = Download(end.uri, path + ".back");
            EXPECT_TRUE(back.text.empty()) << back.text;
            EXPECT_TRUE(ReadAll(path + ".back") == sent) << "the stored file differs from the source";
        } else {
            EXPECT_TRUE(ReadAll(path) == sent) << "the downloaded file differs from the source";
        }
    }
}

// Head pictures are fetched and sent without a window that would forget
// them: once reported, fetched or not, sent or not, they are forgotten.
TEST_F(FileStoreTransferTest, HeadTransfersAreForgottenOnceReported)
{
    // Held still: the picture the store does not hold is not asked for again
    // while the cases run.
    win::testing::VirtualTime time;
    const std::string uri = StoreRedPicture("forgotten.png");
    ASSERT_FALSE(uri.empty());
    Quarn::ZelkRosterDB rosterDB;
    ZelkRosterPtr roster = UseRoster(rosterDB, "roster-forgotten.db");
    struct Signals : sigslot::has_slots<> {
        // Slots may run on other threads: leave the signals before the members go.
        ~Signals() override { disconnect_all(); }
        int changed = 0;
        int uploaded = 0;
        void OnChanged(int, bool) { ++changed; }
        void OnUpload(int, const std::string&, bool) { ++uploaded; }
    } signals;
    roster->SignalUserIconChanged.connect(&signals, &Signals::OnChanged);
    roster->SignalIconUpload.connect(&signals, &Signals::OnUpload);
    ZelkDFSTransferPtr store = ZelkDFSTransfer::GetInstance();
    ClosedTransfers closed;

    const struct {
        const char* what;
        std::string iconUri; // empty: the own picture is sent
    } cases[] = {
        {"a fetched picture", uri},
        {"a picture the store does not hold", std::string(32, 'f')},
        {"a sent picture", std::string()},
    };
    int userId = 10020;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        const size_t before = closed.Ids().size();
        if (c.iconUri.empty()) {
            const int uploads = signals.uploaded;
            ASSERT_TRUE(m_facade->ReqUploadUserIcon(m_me->UserId(), QString::fromStdString(m_dir + "/forgotten.png")
                                                                        .toStdWString()));
            ASSERT_TRUE(WaitUntil([&] { return signals.uploaded == uploads + 1; }, 60000));
        } else {
            Quarn::PersonIcon icon;
            icon.pid = ++userId;
            icon.icon_url = c.iconUri;
            ASSERT_TRUE(rosterDB.SavePersonIcon(icon));
            const int changes = signals.changed;
            ASSERT_TRUE(m_facade->ReqDownloadUserIcon(userId, false));
            ASSERT_TRUE(WaitUntil([&] { return signals.changed == changes + 1; }, 60000));
        }
        const std::vector<int> ids = closed.Ids();
        ASSERT_EQ(before + 1, ids.size());
        EXPECT_FALSE(store->HasTransferTask(ids.back()));
    }

    roster->SignalUserIconChanged.disconnect(&signals);
    roster->SignalIconUpload.disconnect(&signals);
    ZelkRoster::SetInstanceForTesting(nullptr);
    rosterDB.CloseDB();
}

// A user's picture asked for again while it is fetched (a list and a
// notice, say): every fetch of it fills the same part file, whose end moves
// it into place. The fetch under way answers the ask for the same picture;
// a newer picture takes the place of the older one's fetch.
TEST_F(FileStoreTransferTest, AHeadAskedForAgainWhileFetchedIsFetchedOnce)
{
    win::testing::VirtualTime time; // held still: no try after a failure
    const std::string red = StoreRedPicture("twice.png");
    ASSERT_FALSE(red.empty());
    QImage picture(30, 30, QImage::Format_RGB32);
    picture.fill(Qt::green);
    ASSERT_TRUE(picture.save(QString::fromStdString(m_dir + "/newer.png"), "PNG"));
    const Report up = Upload(m_dir + "/newer.png", kTransferPicture);
    ASSERT_TRUE(up.text.empty()) << up.text;
    const std::string green = up.uri;

    Quarn::ZelkRosterDB rosterDB;
    ZelkRosterPtr roster = UseRoster(rosterDB, "roster-twice.db");
    HeadChanges signals;
    roster->SignalUserIconChanged.connect(&signals, &HeadChanges::OnChanged);

    const struct {
        const char* what;
        std::string first, second; // the record's picture at each ask
        QSize shown;
    } cases[] = {{"the same picture", red, red, QSize(40, 20)}, {"a newer picture", red, green, QSize(30, 30)}};
    int userId = 10030;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        signals.changed.clear();
        Quarn::PersonIcon icon;
        icon.pid = ++userId;
        icon.icon_url = c.first;
        ASSERT_TRUE(rosterDB.SavePersonIcon(icon));
        ASSERT_TRUE(m_facade->ReqDownloadUserIcon(userId, false));
        icon.icon_url = c.second;
        ASSERT_TRUE(rosterDB.SavePersonIcon(icon));
        ASSERT_TRUE(m_facade->ReqDownloadUserIcon(userId, true));
        ASSERT_TRUE(WaitUntil([&] { return !signals.changed.empty(); }, 60000));
        // What a second fetch would report has time to arrive.
        ServeForAWhile();
        EXPECT_EQ(std::vector<bool>{true}, signals.changed);
        const std::string head = QString::fromStdWString(roster->GetPersonIconFilePath(userId)).toStdString();
        EXPECT_EQ(c.shown, QImage(QString::fromStdString(head)).size());
        EXPECT_FALSE(QFile::exists(QString::fromStdString(head + ".part")));
    }
    EXPECT_EQ(0u, ZelkDFSTransfer::GetInstance()->HeadRetriesWaitingForTesting());

    roster->SignalUserIconChanged.disconnect(&signals);
    ZelkRoster::SetInstanceForTesting(nullptr);
    rosterDB.CloseDB();
}

// A picture the store does not know (as after moving to another server)
// leaves the picture in use as it was, is asked for again after a pause and
// is fetched once the record names one the store holds; a picture that
// stays unknown is given up after a few tries.
TEST_F(FileStoreTransferTest, AHeadThatCannotBeFetchedKeepsTheOldOneAndIsAskedForAgain)
{
    win::testing::VirtualTime time;
    const std::string stored = StoreRedPicture("new.png");
    ASSERT_FALSE(stored.empty());
    Quarn::ZelkRosterDB rosterDB;
    ZelkRosterPtr roster = UseRoster(rosterDB, "roster-moved.db");
    const int userId = 10005;
    const std::string head = QString::fromStdWString(roster->GetPersonIconFilePath(userId)).toStdString();
    QImage old(8, 8, QImage::Format_RGB32);
    old.fill(Qt::blue);
    ASSERT_TRUE(old.save(QString::fromStdString(head), "PNG"));
    QFile oldFile(QString::fromStdString(head));
    ASSERT_TRUE(oldFile.open(QIODevice::ReadOnly));
    const QByteArray oldBytes = oldFile.readAll();
    oldFile.close();
    Quarn::PersonIcon icon;
    icon.pid = userId;
    icon.icon_url = std::string(32, 'c');
    icon.path = head;
    ASSERT_TRUE(rosterDB.SavePersonIcon(icon));

    HeadChanges signals;
    roster->SignalUserIconChanged.connect(&signals, &HeadChanges::OnChanged);
    auto failures = [&] { return std::count(signals.changed.begin(), signals.changed.end(), false); };

    ASSERT_TRUE(m_facade->ReqDownloadUserIcon(userId, true));
    ASSERT_TRUE(WaitUntil([&] { return signals.changed.size() == 1; }, 60000));
    EXPECT_FALSE(signals.changed[0]);
    QFile kept(QString::fromStdString(head));
    ASSERT_TRUE(kept.open(QIODevice::ReadOnly));
    EXPECT_EQ(kept.readAll(), oldBytes) << "the picture in use is left as it was";
    kept.close();
    EXPECT_FALSE(QFile::exists(QString::fromStdString(head + ".part")));

    // By the next try the record names the picture the store holds.
    icon.icon_url = stored;
    ASSERT_TRUE(rosterDB.SavePersonIcon(icon));
    time.Advance(ZelkDFSTransfer::kHeadRetryPauseMs);
    ASSERT_TRUE(WaitUntil([&] { return signals.changed.size() == 2; }, 60000));
    EXPECT_TRUE(signals.changed[1]);
    EXPECT_EQ(QImage(QString::fromStdString(head)).size(), QSize(40, 20));
    EXPECT_TRUE(QFile::exists(QString::fromStdString(head + "_small")));

    // Unknown for good: one try and a few more, then no more. The failure of
    // the first picture above is counted too.
    icon.icon_url = std::string(32, 'd');
    ASSERT_TRUE(rosterDB.SavePersonIcon(icon));
    const auto before = failures();
    ASSERT_TRUE(m_facade->ReqDownloadUserIcon(userId, true));
    for (int tries = 1; tries <= ZelkDFSTransfer::kHeadRetries + 1; ++tries) {
        ASSERT_TRUE(WaitUntil([&] { return failures() == before + tries; }, 60000)) << tries;
        time.Advance(ZelkDFSTransfer::kHeadRetryPauseMs * tries);
    }
    time.Advance(ZelkDFSTransfer::kHeadRetryPauseMs * 10);
    zelktest::Pump(5);
    EXPECT_EQ(failures(), before + ZelkDFSTransfer::kHeadRetries + 1);
    EXPECT_EQ(QImage(QString::fromStdString(head)).size(), QSize(40, 20));

    // Lists that show the user ask for his picture again now and then, each
    // time with its round of tries; a client signed in for weeks keeps
    // nothing of the rounds that ended.
    for (int round = 0; round < 3; ++round) {
        const auto started = failures();
        ASSERT_TRUE(m_facade->ReqDownloadUserIcon(userId, true));
        for (int tries = 1; tries <= ZelkDFSTransfer::kHeadRetries + 1; ++tries) {
            ASSERT_TRUE(WaitUntil([&] { return failures() == started + tries; }, 60000)) << round << "/" << tries;
            time.Advance(ZelkDFSTransfer::kHeadRetryPauseMs * tries);
        }
        zelktest::Pump(5);
        EXPECT_EQ(ZelkDFSTransfer::GetInstance()->HeadRetriesWaitingForTesting(), 0u) << round;
    }

    roster->SignalUserIconChanged.disconnect(&signals);
    ZelkRoster::SetInstanceForTesting(nullptr);
    rosterDB.CloseDB();
}

// ---- the resource transfer over the server ----------------------------------------------------------

class ResourceTransferTest : public TransferStandInTest {
protected:
    static void SetUpTestSuite() { StartEnvironment("StandIn.Storage.Listed=0"); }

    // A download of 100000 uploaded bytes whose result push the server holds
    // back: the test hands it over (HeldResult) when the case needs it.
    struct HeldDownload {
        std::string bytes;
        std::string uri;
        std::string path; // where the download writes
        int32_t key = 0;
        TransferTaskPtr task;
    };
    void StartHeldDownload(const std::string& name, unsigned seed, HeldDownload& d, int type = kTransferFile)
    {
        d.bytes = Content(100000, seed);
        const Report up = Upload(Write(name, d.bytes));
        ASSERT_TRUE(up.text.empty()) << up.text;
        d.uri = up.uri;
        d.path = m_dir + "/" + name + ".back";
        TransferInfo info = Info(d.path, kTransferDownload, type);
        info.uri = d.uri;
        s_env->Control()->dropPushes(m_me->UserId(), 1);
        d.key = m_facade->ReqDownloadRes(info);
        ASSERT_NE(0, d.key);
        ASSERT_TRUE(ZelkResTransfer::GetInstance()->FindTask(d.key, d.task));
    }
    // The server's result for the held download, as its push brings it.
    static ResTransResult HeldResult(const HeldDownload& d)
    {
        ResTransResult result;
        result.code = 0;
        result.taskId = d.task->progress.resTaskId;
        result.uri = d.uri;
        result.size = static_cast<decltype(result.size)>(d.bytes.size());
        return result;
    }
};

TEST_F(ResourceTransferTest, ChunkedUploadAndDownloadWithThePush)
{
    ASSERT_EQ(ZelkUITransfer::kResourceServer, m_facade->Mode());
    const std::string bytes = Content(100000, 31);
    const std::string path = Write("chunks", bytes);
    const int32_t key = m_facade->ReqUploadRes(Info(path, kTransferUpload));
    ASSERT_NE(0, key);
    const Report up = m_observer.End(key);
    ASSERT_TRUE(up.text.empty()) << up.text;
    EXPECT_EQ(0, up.code);
    EXPECT_EQ(100000, up.total);
    EXPECT_EQ(100000, up.position);
    ASSERT_FALSE(up.uri.empty());
    // Announced once, then progress chunk by chunk (32768 bytes each).
    const auto pre = m_observer.Of(key, "pre");
    ASSERT_EQ(1u, pre.size());
    EXPECT_EQ(32768, pre[0].position);
    const auto progress = m_observer.Of(key, "progress");
    ASSERT_EQ(3u, progress.size());
    EXPECT_EQ(100000, progress.back().position);

    const Report down = Download(up.uri, path + ".back");
    EXPECT_TRUE(down.text.empty()) << down.text;
    EXPECT_EQ(bytes, ReadAll(path + ".back"));
    EXPECT_FALSE(m_facade->HasTransferTask(key));
}

TEST_F(ResourceTransferTest, EmptyFileEndsAsBrokenData)
{
    const Report up = Upload(Write("empty", std::string()));
    EXPECT_EQ("数据传输异常", up.text);
    EXPECT_NE(0, up.code);
}

TEST_F(ResourceTransferTest, DownloadResumedAtAnOffsetAsksForTheRest)
{
    // The server's result is held back and handed over only after the
    // resume, as a slow push arrives: the resumed run is already under way.
    HeldDownload d;
    ASSERT_NO_FATAL_FAILURE(StartHeldDownload("resume", 41, d));
    ASSERT_TRUE(m_facade->PauseTransferRes(d.key));
    TransferTaskPtr task = d.task;
    ASSERT_TRUE(WaitUntil([&] { return task->progress.resTaskId != 0; }));
    // As a paused run leaves it: the first 40000 bytes on disk.
    task->progress.file.Close();
    std::ofstream(d.path, std::ios::binary | std::ios::trunc) << d.bytes.substr(0, 40000);
    ASSERT_TRUE(task->progress.file.Open(QString::fromStdString(d.path).toStdWString(),
                                         CFileHandle::kWrite | CFileHandle::kCreate));
    task->progress.position = 40000;
    task->progress.total = 100000;
    ASSERT_EQ(d.key, m_facade->ResumeTransferRes(d.key));
    ZelkResTransfer::GetInstance()->OnResTransResult(HeldResult(d));
    const Report end = m_observer.End(d.key);
    EXPECT_TRUE(end.text.empty()) << end.text;
    const std::string back = ReadAll(d.path);
    EXPECT_EQ(d.bytes.size(), back.size());
    EXPECT_TRUE(back == d.bytes) << "the downloaded file differs from the source";
    // One run only: it asked 2048 bytes first, then whole chunks.
    const auto pre = m_observer.Of(d.key, "pre");
    ASSERT_EQ(1u, pre.size());
    EXPECT_EQ(42048, pre[0].position);
}

TEST_F(ResourceTransferTest, AResultThatComesWhileTheDownloadIsPausedServesItsResume)
{
    // The push comes while the download is paused (after a failure the
    // window reported): the resume still knows how much there is to get.
    HeldDownload d;
    ASSERT_NO_FATAL_FAILURE(StartHeldDownload("paused-result", 45, d));
    TransferTaskPtr task = d.task;
    ASSERT_TRUE(WaitUntil([&] { return task->progress.resTaskId != 0; }));
    ASSERT_TRUE(m_facade->PauseTransferRes(d.key));
    ZelkResTransfer::GetInstance()->OnResTransResult(HeldResult(d));
    ASSERT_EQ(d.key, m_facade->ResumeTransferRes(d.key));
    const Report end = m_observer.End(d.key);
    EXPECT_TRUE(end.text.empty()) << end.code << " " << end.text;
    EXPECT_TRUE(ReadAll(d.path) == d.bytes) << "the downloaded file differs from the source";
}

TEST_F(ResourceTransferTest, AResultThatComesWhileTheUploadIsPausedEndsItsResume)
{
    // Every chunk sent and the end asked for; the push comes while the upload
    // is paused (after a time-out the window reported). The server has closed
    // the upload: the resume reports the stored file instead of asking for
    // the end again.
    const std::string bytes = Content(100000, 47);
    s_env->Control()->clearReceived();
    s_env->Control()->dropPushes(m_me->UserId(), 1);
    const int32_t key = m_facade->ReqUploadRes(Info(Write("paused-upload", bytes), kTransferUpload));
    ASSERT_NE(0, key);
    TransferTaskPtr task;
    ASSERT_TRUE(ZelkResTransfer::GetInstance()->FindTask(key, task));
    ASSERT_TRUE(WaitUntil([&] { return Received("ResourceTransfer.endResUpTask").size() == 1u; }));
    ASSERT_TRUE(m_facade->PauseTransferRes(key));
    // The result the server pushed (the stand-in's address of the file).
    ResTransResult result;
    result.code = 0;
    result.taskId = task->progress.resTaskId;
    result.uri = std::string(32, 'f');
    result.size = static_cast<decltype(result.size)>(bytes.size());
    ZelkResTransfer::GetInstance()->OnResTransResult(result);
    ASSERT_EQ(key, m_facade->ResumeTransferRes(key));
    const Report end = m_observer.End(key);
    EXPECT_EQ(0, end.code);
    EXPECT_TRUE(end.text.empty()) << end.code << " " << end.text;
    EXPECT_EQ(result.uri, end.uri);
    EXPECT_EQ(static_cast<int64_t>(bytes.size()), end.position);
    EXPECT_EQ(1u, Received("ResourceTransfer.endResUpTask").size());
    EXPECT_FALSE(m_facade->HasTransferTask(key));
}

TEST_F(ResourceTransferTest, AnUploadResumedWhileItsChunkIsOutWaitsForThatChunk)
{
    // The user pauses and resumes while a chunk is on its way: the server has
    // stored it, its answer is late (a slow line). Sent again, the chunk named
    // a range the server holds already and was refused, at every later
    // resume too: the upload could never end.
    const std::string bytes = Content(200000, 53);
    s_env->Control()->clearReceived();
    s_env->Control()->setAnswering(false);
    struct Answering {
        ~Answering() { s_env->Control()->setAnswering(true); }
    } answering;
    const int32_t key = m_facade->ReqUploadRes(Info(Write("chunk-out", bytes), kTransferUpload));
    ASSERT_NE(0, key);
    ASSERT_TRUE(WaitUntil([&] { return Received("ResourceTransfer.uploadRes").size() == 1u; }));
    ASSERT_TRUE(m_facade->PauseTransferRes(key));
    ASSERT_EQ(key, m_facade->ResumeTransferRes(key));
    s_env->Control()->setAnswering(true);

    const Report end = m_observer.End(key);
    EXPECT_EQ(0, end.code);
    EXPECT_TRUE(end.text.empty()) << end.code << " " << end.text;
    EXPECT_EQ(static_cast<int64_t>(bytes.size()), end.position);
    ASSERT_FALSE(end.uri.empty());
    const std::string path = m_dir + "/chunk-out.back";
    const Report down = Download(end.uri, path);
    EXPECT_TRUE(down.text.empty()) << down.code << " " << down.text;
    EXPECT_TRUE(ReadAll(path) == bytes) << "the stored file differs from the source";
}

TEST_F(ResourceTransferTest, ChunkOfARunPausedAndResumedMeanwhileIsDropped)
{
    // The user pauses and resumes while a chunk is still on its way: its
    // answer, arriving after the resume, belongs to the run he paused.
    HeldDownload d;
    ASSERT_NO_FATAL_FAILURE(StartHeldDownload("pause-resume", 43, d));
    TransferTaskPtr task = d.task;
    ASSERT_TRUE(WaitUntil([&] { return task->progress.resTaskId != 0; }));

    // Held by the server: the first run's chunk, then the resumed run's.
    s_env->Control()->setAnswering(false);
    ZelkResTransfer::GetInstance()->OnResTransResult(HeldResult(d));
    ASSERT_TRUE(m_facade->PauseTransferRes(d.key));
    ASSERT_EQ(d.key, m_facade->ResumeTransferRes(d.key));
    s_env->Control()->setAnswering(true);

    const Report end = m_observer.End(d.key);
    EXPECT_TRUE(end.text.empty()) << end.code << " " << end.text;
    const std::string back = ReadAll(d.path);
    EXPECT_EQ(d.bytes.size(), back.size());
    EXPECT_TRUE(back == d.bytes) << "the downloaded file differs from the source";
}

TEST_F(ResourceTransferTest, FailuresReachTheObserverWithCodeAndText)
{
    // A download whose result push never comes: it waits for the server.
    TransferInfo info = Info(m_dir + "/waiting", kTransferDownload);
    const Report up = Upload(Write("source", Content(1000, 2)));
    ASSERT_TRUE(up.text.empty()) << up.text;
    s_env->Control()->dropPushes(m_me->UserId(), 1);
    info.uri = up.uri;
    const int32_t key = m_facade->ReqDownloadRes(info);
    ASSERT_NE(0, key);
    FileTransferCookiePtr cookie = new FileTransferCookie();
    cookie->tid = key;
    ZelkResourceTransferCallbackPtr callback = new ZelkResourceTransferCallback(Ice::getProcessLogger(), nullptr);

    // The middleware failed: -1 "网络异常"; the task stays for a resume.
    callback->resTransferFailureCB(Ice::ConnectionLostException(__FILE__, __LINE__), cookie);
    Report failed = m_observer.End(key);
    EXPECT_EQ(-1, failed.code);
    EXPECT_EQ("网络异常", failed.text);
    EXPECT_TRUE(m_facade->HasTransferTask(key));

    // Ended while nothing had arrived: 24005 "下载资源失败", and the task goes.
    m_observer.reports.clear();
    EndResDownTaskResponse ended;
    ended.retCode = 0;
    callback->endResDownTaskCB(ended, cookie);
    failed = m_observer.End(key);
    EXPECT_EQ(24005, failed.code);
    EXPECT_EQ("下载资源失败", failed.text);
    EXPECT_FALSE(m_facade->HasTransferTask(key));

    // A server answer with an error code: that code and its text.
    const Report unknown = Download(std::string(32, 'd'), m_dir + "/unknown");
    EXPECT_EQ(3110, unknown.code);
    EXPECT_FALSE(unknown.text.empty());
}

// The file message names the size, on this path as on the file store's: a
// server result with another one ends the download as failed, and nothing
// of that file fills the local copy.
TEST_F(ResourceTransferTest, DownloadTakesOnlyTheMessagesSize)
{
    const std::string bytes = Content(5000, 33);
    const Report up = Upload(Write("sized", bytes));
    ASSERT_TRUE(up.text.empty()) << up.text;
    const struct {
        int64_t messageSize;
        int32_t code;
        std::string saved;
    } cases[] = {{4999, 24005, ""}, {5001, 24005, ""}, {0, 0, bytes}, {5000, 0, bytes}};
    for (const auto& c : cases) {
        const std::string path = m_dir + "/sized." + std::to_string(c.messageSize);
        TransferInfo info = Info(path, kTransferDownload);
        info.uri = up.uri;
        info.fileSize = c.messageSize;
        const int32_t key = m_facade->ReqDownloadRes(info);
        ASSERT_NE(0, key);
        const Report end = m_observer.End(key);
        EXPECT_EQ(c.code, end.code) << c.messageSize;
        EXPECT_EQ(c.code ? "下载资源失败" : "", end.text) << c.messageSize;
        EXPECT_TRUE(c.saved == ReadAll(path)) << c.messageSize << ": " << ReadAll(path).size() << " bytes";
    }
}

// A picture names no size: a result stating more than a picture takes
// fetches nothing.
TEST_F(ResourceTransferTest, PictureDownloadTakesNoMoreThanAPictureTakes)
{
    HeldDownload d;
    ASSERT_NO_FATAL_FAILURE(StartHeldDownload("large-picture", 47, d, kTransferPicture));
    TransferTaskPtr task = d.task;
    ASSERT_TRUE(WaitUntil([&] { return task->progress.resTaskId != 0; }));
    ResTransResult result = HeldResult(d);
    result.size = static_cast<decltype(result.size)>(kPictureDownloadMax + 1);
    ZelkResTransfer::GetInstance()->OnResTransResult(result);
    const Report end = m_observer.End(d.key);
    EXPECT_EQ(24005, end.code);
    EXPECT_EQ("下载资源失败", end.text);
    EXPECT_EQ(0u, ReadAll(d.path).size());
}

TEST_F(ResourceTransferTest, HeadIconTravelsInOnePieceAndIsSavedThreeWays)
{
    // 600 by 300: over 512 KiB as uncompressed BMP, so it is scaled to 512 wide.
    QImage picture(600, 300, QImage::Format_RGB32);
    picture.fill(Qt::blue);
    const std::string bmp = m_dir + "/icon.bmp";
    ASSERT_TRUE(picture.save(QString::fromStdString(bmp), "BMP"));
    ASSERT_GT(QFileInfo(QString::fromStdString(bmp)).size(), 524288);

    Quarn::ZelkRosterDB rosterDB;
    ASSERT_TRUE(rosterDB.OpenDB((m_dir + "/roster.db").c_str()));
    ZelkRosterPtr roster = new ZelkRoster(&rosterDB, &m_me->Share());
    ZelkRoster::SetInstanceForTesting(roster);
    struct Signals : sigslot::has_slots<> {
        // Slots may run on other threads: leave the signals before the members go.
        ~Signals() override { disconnect_all(); }
        std::vector<std::string> uploaded;
        std::vector<std::pair<int, bool>> changed;
        void OnUpload(int, const std::string& uri, bool ok) { uploaded.push_back(ok ? uri : "failed"); }
        void OnChanged(int id, bool ok) { changed.emplace_back(id, ok); }
    } signals;
    roster->SignalIconUpload.connect(&signals, &Signals::OnUpload);
    roster->SignalUserIconChanged.connect(&signals, &Signals::OnChanged);

    ASSERT_TRUE(m_facade->ReqUploadUserIcon(m_me->UserId(), QString::fromStdString(bmp).toStdWString()));
    ASSERT_TRUE(WaitUntil([&] { return !signals.uploaded.empty(); }));
    ASSERT_NE("failed", signals.uploaded[0]);

    Quarn::PersonIcon icon;
    icon.pid = 10003;
    icon.icon_url = signals.uploaded[0];
    ASSERT_TRUE(rosterDB.SavePersonIcon(icon));
    QDir().mkpath(QString::fromStdWString(m_me->Share().GetUserIconCacheDir()));
    ASSERT_TRUE(m_facade->ReqDownloadUserIcon(10003, false));
    ASSERT_TRUE(WaitUntil([&] { return !signals.changed.empty(); }, 60000));
    EXPECT_EQ(std::make_pair(10003, true), signals.changed[0]);
    const std::string base = QString::fromStdWString(roster->GetPersonIconFilePath(10003)).toStdString();
    EXPECT_EQ(QSize(512, 256), QImage(QString::fromStdString(base)).size());
    EXPECT_EQ(QSize(16, 16), QImage(QString::fromStdString(base + "_small")).size());
    EXPECT_FALSE(QImage(QString::fromStdString(base + "_gray")).isNull());

    // Nothing known under that address: the signal says so.
    icon.pid = 10004;
    icon.icon_url = std::string(32, 'e');
    ASSERT_TRUE(rosterDB.SavePersonIcon(icon));
    ASSERT_TRUE(m_facade->ReqDownloadUserIcon(10004, false));
    ASSERT_TRUE(WaitUntil([&] { return signals.changed.size() >= 2; }));
    EXPECT_EQ(std::make_pair(10004, false), signals.changed[1]);

    roster->SignalIconUpload.disconnect(&signals);
    roster->SignalUserIconChanged.disconnect(&signals);
    ZelkRoster::SetInstanceForTesting(nullptr);
    rosterDB.CloseDB();
}

TEST_F(ResourceTransferTest, SilentTransferTimesOutOnce)
{
    win::testing::VirtualTime time;
    const Report up = Upload(Write("silent", Content(1000, 3)));
    ASSERT_TRUE(up.text.empty()) << up.text;
    s_env->Control()->dropPushes(m_me->UserId(), 1);
    TransferInfo info = Info(m_dir + "/silent.back", kTransferDownload);
    info.uri = up.uri;
    const int32_t key = m_facade->ReqDownloadRes(info);
    ASSERT_NE(0, key);
    TransferTaskPtr task;
    ASSERT_TRUE(ZelkResTransfer::GetInstance()->FindTask(key, task));
    ASSERT_TRUE(WaitUntil([&] { return task->progress.resTaskId != 0; }));
    // The server may take 600 s to prepare a download: no report before.
    for (int s = 0; s < 590; s += 10) {
        time.Advance(10000);
        zelktest::Pump(5);
    }
    EXPECT_TRUE(m_observer.Of(key).empty());
    for (int s = 0; s < 120; s += 5) {
        time.Advance(5000);
        zelktest::Pump(5);
    }
    const auto ends = m_observer.Of(key, "post");
    ASSERT_EQ(1u, ends.size());
    EXPECT_EQ(-2, ends[0].code);
    EXPECT_EQ("传输超时", ends[0].text);
}

TEST_F(ResourceTransferTest, CancelWithEraseDropsLateReports)
{
    // Large enough that the upload cannot end on its own before the cancel
    // below, even while this thread waits its turn on a busy machine.
    const std::string path = Write("cancel", Content(8000000, 4));
    const int32_t key = m_facade->ReqUploadRes(Info(path, kTransferUpload));
    ASSERT_NE(0, key);
    EXPECT_TRUE(m_facade->CancelTransferRes(key, false));
    EXPECT_FALSE(m_facade->HasTransferTask(key));
    ServeForAWhile();
    EXPECT_TRUE(m_observer.Of(key).empty());
}

} // namespace
