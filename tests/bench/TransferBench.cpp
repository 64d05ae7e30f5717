// Throughput of the file transfers (not a test): a 200 MB file up and down
// through Depotcore, through the resource transfer over the server, and
// through curl against the same storage server, in one run against the
// stand-in on loopback. Prints MB/s of each and Depotcore's ratio to curl.
//
//   cd build/bin && QT_QPA_PLATFORM=offscreen ./transfer_bench [megabytes]
#include <Depotcore/Depotcore.h>

#include "FileStore.h"
#include "FileTransferNotify.h"
#include "ZelkResTransfer.h"

#include "ChainTestSupport.h"
#include "SignedInClient.h"
#include "StandInEnvironment.h"

#include <QCoreApplication>
#include <QProcess>

#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <fcntl.h>
#include <fstream>
#include <mutex>
#include <random>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

namespace {

using Clock = std::chrono::steady_clock;

double Seconds(Clock::time_point since)
{
    return std::chrono::duration<double>(Clock::now() - since).count();
}

// Depotcore's callbacks over one plain file descriptor per transfer.
std::mutex g_mutex;
std::condition_variable g_done;
int g_fd = -1;
int g_error = -1;
std::string g_uri;
bool g_closed = false;

void UploadPrepare(int, int, uint64_t* size, int64_t offset)
{
    struct stat st {};
    fstat(g_fd, &st);
    *size = static_cast<uint64_t>(st.st_size);
    lseek(g_fd, offset, SEEK_SET);
}
void Read(int, char* buffer, int size, int* got)
{
    const ssize_t n = read(g_fd, buffer, static_cast<size_t>(size));
    *got = n > 0 ? static_cast<int>(n) : 0;
}
void DownloadPrepare(int, int, int64_t, int64_t* position)
{
    *position = 0;
}
void Write(int, int, int, const char* data, int size)
{
    if (write(g_fd, data, static_cast<size_t>(size)) != size)
        std::fprintf(stderr, "write failed\n");
}
void Close(int, const char* text, int error)
{
    std::lock_guard<std::mutex> lock(g_mutex);
    g_error = error;
    g_uri = text ? text : "";
    g_closed = true;
    g_done.notify_all();
}

bool RunDepot(const std::function<int()>& start)
{
    {
        std::lock_guard<std::mutex> lock(g_mutex);
        g_closed = false;
    }
    if (!start())
        return false;
    std::unique_lock<std::mutex> lock(g_mutex);
    g_done.wait(lock, [] { return g_closed; });
    return g_error == 0;
}

class Ends : public Zelk::FileTransferNotify {
public:
    void OnPreTransfer(const int32_t&, const std::string&, const int32_t&, const int32_t&, const int64_t&,
                       const int64_t&) override {}
    void OnTransfering(const int32_t&, const std::string&, const int32_t&, const int32_t&, const int64_t&,
                       const int64_t&, const double&) override {}
    void OnPostTransfer(const int32_t&, const std::string&, const std::string&, const int32_t&, const int32_t&,
                        const int64_t&, const int64_t&, const std::string& uri, const int32_t&,
                        const std::string& text) override
    {
        ended = true;
        this->uri = uri;
        this->text = text;
    }
    bool ended = false;
    std::string uri;
    std::string text;
};

std::string ConfValue(const std::string& dir, const std::string& name)
{
    std::ifstream conf(dir + "/server.conf");
    for (std::string line; std::getline(conf, line);)
        if (line.rfind(name + "=", 0) == 0)
            return line.substr(name.size() + 1);
    return std::string();
}

} // namespace

TEST(TransferBench, TwoHundredMegabytes)
{
    const long megabytes = std::getenv("ZELK_BENCH_MB") ? std::atol(std::getenv("ZELK_BENCH_MB")) : 200;
    const double mb = static_cast<double>(megabytes);
    ZelkStandIn::StandInEnvironment env(std::string(), "StandIn.Storage.MaxFileMB=4096");
    ASSERT_TRUE(env.Started()) << env.Error();
    ZelkTest::SignedInClient me(env.Host(), env.RouterPort(), env.CaFile());
    std::string failure;
    ASSERT_TRUE(me.SignIn("user001", failure)) << failure;
    ASSERT_TRUE(ZelkTest::WaitUntil([&] { return !me.Context()->GetDfsToken().empty(); }));

    const std::string source = env.Dir() + "/bench.src";
    {
        std::mt19937_64 gen(7);
        std::ofstream out(source, std::ios::binary);
        std::vector<uint64_t> block(1 << 17);
        for (long i = 0; i < megabytes * 8; ++i) {
            for (auto& v : block)
                v = gen();
            out.write(reinterpret_cast<const char*>(block.data()), static_cast<std::streamsize>(block.size() * 8));
        }
    }
    const double bytesMb = mb * 1024 * 1024 / 1e6;

    // Depotcore.
    const std::string tracker = env.Value("ZELK_STANDIN_TRACKER");
    SetUserToken(me.Context()->GetDfsToken().c_str());
    SetTrackerServer("127.0.0.1", std::atoi(tracker.substr(tracker.find(':') + 1).c_str()));
    g_fdfs_callback = {nullptr, UploadPrepare, Read, DownloadPrepare, Write, nullptr, Close};
    ASSERT_TRUE(FDFSStart(2, 2, 2, 2));
    g_fd = open(source.c_str(), O_RDONLY);
    auto t = Clock::now();
    ASSERT_TRUE(RunDepot([&] { return UploadC7File(source.c_str(), "", 0); }));
    const double depotUp = bytesMb / Seconds(t);
    close(g_fd);
    const std::string uri = g_uri;
    g_fd = open((source + ".depot").c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    t = Clock::now();
    ASSERT_TRUE(RunDepot([&] { return DownloadFile((source + ".depot").c_str(), uri.c_str(), 0); }));
    const double depotDown = bytesMb / Seconds(t);
    close(g_fd);
    FDFSStop();

    // curl against the same storage server, with an address signed the same way.
    const ZelkStandIn::StorageSigner signer({ConfValue(env.Dir(), "StandIn.Storage.Servers")},
                                            ConfValue(env.Dir(), "StandIn.Storage.Secret"), 300);
    const std::string name = "0123456789abcdef0123456789abcdef";
    t = Clock::now();
    ASSERT_EQ(0, QProcess::execute("curl", {"-s", "-f", "-o", "/dev/null", "-T", QString::fromStdString(source),
                                            QString::fromStdString(signer.SignedUrl(0, "PUT", name))}));
    const double curlUp = bytesMb / Seconds(t);
    t = Clock::now();
    ASSERT_EQ(0, QProcess::execute("curl", {"-s", "-f", "-o", QString::fromStdString(source + ".curl"),
                                            QString::fromStdString(signer.SignedUrl(0, "GET", name))}));
    const double curlDown = bytesMb / Seconds(t);

    // The resource transfer over the server.
    Zelk::ZelkResTransferPtr res = Zelk::ZelkResTransfer::GetInstance();
    res->Start();
    Ends up;
    Zelk::TransferInfo info;
    info.localPath = source;
    info.type = Zelk::kTransferFile;
    info.direction = Zelk::kTransferUpload;
    info.observer = &up;
    t = Clock::now();
    ASSERT_NE(0, res->ReqUploadRes(info));
    ASSERT_TRUE(ZelkTest::WaitUntil([&] { return up.ended; }, 3600 * 1000));
    const double resUp = bytesMb / Seconds(t);
    ASSERT_TRUE(up.text.empty()) << up.text;
    Ends down;
    info.localPath = source + ".res";
    info.direction = Zelk::kTransferDownload;
    info.uri = up.uri;
    info.observer = &down;
    t = Clock::now();
    ASSERT_NE(0, res->ReqDownloadRes(info, false));
    ASSERT_TRUE(ZelkTest::WaitUntil([&] { return down.ended; }, 3600 * 1000));
    const double resDown = bytesMb / Seconds(t);
    ASSERT_TRUE(down.text.empty()) << down.text;
    res->Stop();

    std::printf("%ld MiB over loopback, MB/s:\n", megabytes);
    std::printf("  Depotcore          up %8.1f  down %8.1f\n", depotUp, depotDown);
    std::printf("  curl               up %8.1f  down %8.1f\n", curlUp, curlDown);
    std::printf("  resource transfer  up %8.1f  down %8.1f\n", resUp, resDown);
    std::printf("  Depotcore / curl   up %8.2f  down %8.2f\n", depotUp / curlUp, depotDown / curlDown);
}
