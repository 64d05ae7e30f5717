// Throughput of the file transfers (not a test): a 200 MiB file up and down
// through Depotcore, through the resource transfer over the server, and
// through curl against the same storage server, in one run against the
// stand-in on loopback. Prints min, median and max MB/s of each side over
// several samples, their spread, and Depotcore's ratio to curl. The server
// measures every committed file in the background; each sample waits for
// that before the next one starts, so that no sample pays for another's.
//
//   cd build/bin && QT_QPA_PLATFORM=offscreen ZELK_BENCH_MB=200 ZELK_BENCH_RUNS=5 ./transfer_bench
#include <Depotcore/Depotcore.h>

#include "FileStore.h"
#include "FileTransferNotify.h"
#include "ZelkResTransfer.h"

#include "ChainTestSupport.h"
#include "SignedInClient.h"
#include "StandInEnvironment.h"

#include <QCoreApplication>
#include <QProcess>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <condition_variable>
#include <cstdio>
#include <fcntl.h>
#include <fstream>
#include <mutex>
#include <random>
#include <vector>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

namespace {

using Clock = std::chrono::steady_clock;

// steady_clock never goes back when the system time is set, so a sample cannot come out negative
// or skewed.
double Seconds(Clock::time_point since)
{
    return std::chrono::duration<double>(Clock::now() - since).count();
}

// Depotcore's callbacks over one plain file descriptor per transfer.
std::mutex g_mutex;
std::condition_variable g_done;
// The transfer under way reads or writes this descriptor. The sample lambdas open it before
// RunDepot and close it after, so only one Depotcore transfer may run at a time.
int g_fd = -1;
// Close writes g_error, g_uri and g_closed under g_mutex; the sample lambdas read them once
// RunDepot has returned.
int g_error = -1;
std::string g_uri;
bool g_closed = false;

// Read has no seek of its own and goes on from the descriptor's position, so the seek to offset
// here decides which byte is sent first.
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
// Position 0 means nothing is resumed: depotDownload truncates its target before each transfer.
void DownloadPrepare(int, int, int64_t, int64_t* position)
{
    *position = 0;
}
void Write(int, int, int, const char* data, int size)
{
    if (write(g_fd, data, static_cast<size_t>(size)) != size)
        std::fprintf(stderr, "write failed\n");
}
// The end of a transfer, for both directions. After an upload, text is the stored file's id, which
// the bench keeps as uri; null becomes empty because a std::string cannot be assigned from a null
// pointer.
void Close(int, const char* text, int error)
{
    std::lock_guard<std::mutex> lock(g_mutex);
    g_error = error;
    g_uri = text ? text : "";
    g_closed = true;
    g_done.notify_all();
}

// Turns the callback-driven transfer into a blocking call. start returns 0 when the transfer could
// not be started; no Close is awaited then.
bool RunDepot(const std::function<int()>& start)
{
    {
        // The flag is cleared before start, as Close may come before the wait below. Clearing it
        // afterwards could wipe out that signal and leave the wait hanging.
        std::lock_guard<std::mutex> lock(g_mutex);
        g_closed = false;
    }
    if (!start())
        return false;
    std::unique_lock<std::mutex> lock(g_mutex);
    // The predicate is tested before sleeping, so a transfer that has already closed returns at
    // once. There is no time limit here.
    g_done.wait(lock, [] { return g_closed; });
    return g_error == 0;
}

// Only the end of a resource transfer matters here, so the progress callbacks are empty. An empty
// text after the end is taken as success.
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
        // The parameters uri and text hide the members of the same name, hence this->.
        this->uri = uri;
        this->text = text;
    }
    bool ended = false;
    std::string uri;
    std::string text;
};

// Gives the rest of the first line that begins with "name=", or an empty string if the file or the
// key is missing. With the equals sign in the match, looking for "A.B" does not stop at "A.Bc=1".
std::string ConfValue(const std::string& dir, const std::string& name)
{
    std::ifstream conf(dir + "/server.conf");
    for (std::string line; std::getline(conf, line);)
        if (line.rfind(name + "=", 0) == 0)
            return line.substr(name.size() + 1);
    return std::string();
}

} // namespace

// Several samples of each side, the sides taking turns, so that a busy
// moment of the machine falls on both alike.
struct Samples {
    std::vector<double> mbps;
    void Add(double v) { mbps.push_back(v); }
    double Median() const
    {
        std::vector<double> v = mbps;
        std::sort(v.begin(), v.end());
        // An odd count takes the middle value, an even one the mean of the middle two: 90, 100,
        // 110, 140 give 105, and Spread is then 50 * 100 / 105, about 48 percent.
        return v.empty() ? 0 : (v.size() % 2 ? v[v.size() / 2] : (v[v.size() / 2 - 1] + v[v.size() / 2]) / 2);
    }
    double Min() const { return mbps.empty() ? 0 : *std::min_element(mbps.begin(), mbps.end()); }
    double Max() const { return mbps.empty() ? 0 : *std::max_element(mbps.begin(), mbps.end()); }
    // (max - min) / median, in percent.
    double Spread() const { return Median() > 0 ? (Max() - Min()) * 100 / Median() : 0; }
};

// The column widths go with the heading line printed at the end of the test; change both together.
void PrintRow(const char* name, const Samples& s)
{
    std::printf("  %-22s %8.1f %8.1f %8.1f %7.0f%%\n", name, s.Min(), s.Median(), s.Max(), s.Spread());
}

std::string RandomId()
{
    static std::mt19937_64 gen(std::random_device{}());
    char id[33];
    // Two 64-bit numbers, each padded with zeros to 16 hex digits, make 32 characters, and the
    // terminating zero fills id exactly.
    std::snprintf(id, sizeof id, "%016llx%016llx", static_cast<unsigned long long>(gen()),
                  static_cast<unsigned long long>(gen()));
    return id;
}

TEST(TransferBench, TwoHundredMegabytes)
{
    const long megabytes = std::getenv("ZELK_BENCH_MB") ? std::atol(std::getenv("ZELK_BENCH_MB")) : 200;
    // atoi gives 0 for text that is no number, and max raises that to one run, so the medians
    // always have a sample.
    const int runs = std::getenv("ZELK_BENCH_RUNS") ? std::max(1, std::atoi(std::getenv("ZELK_BENCH_RUNS"))) : 5;
    const int resRuns = std::min(runs, 3);
    const int64_t bytes = static_cast<int64_t>(megabytes) * 1024 * 1024;
    ZelkStandIn::StandInEnvironment env(std::string(), "StandIn.Storage.QuotaMB=0");
    ASSERT_TRUE(env.Started()) << env.Error();
    ZelkTest::SignedInClient me(env.Host(), env.RouterPort(), env.CaFile());
    std::string failure;
    ASSERT_TRUE(me.SignIn("user001", failure)) << failure;
    // The token may arrive after SignIn has returned, and SetUserToken below needs it.
    ASSERT_TRUE(ZelkTest::WaitUntil([&] { return !me.Context()->GetDfsToken().empty(); }));

    const std::string source = env.Dir() + "/bench.src";
    {
        // The fixed seed gives the same contents on every run. The inner scope closes the stream,
        // so everything is flushed before stat looks at the size.
        std::mt19937_64 gen(7);
        std::ofstream out(source, std::ios::binary);
        std::vector<uint64_t> block(1 << 17); // 1 MiB
        for (long i = 0; i < megabytes; ++i) {
            for (auto& v : block)
                v = gen();
            out.write(reinterpret_cast<const char*>(block.data()), static_cast<std::streamsize>(block.size() * 8));
        }
    }
    struct stat written {};
    ASSERT_EQ(0, stat(source.c_str(), &written));
    // The writes above are not checked one by one; a file cut short, as by a full disk, is caught
    // here.
    ASSERT_EQ(bytes, static_cast<int64_t>(written.st_size));
    // Sizes are given in MiB but speeds in units of 1e6 bytes: 200 MiB is 209715200 bytes, so one
    // second for it counts as 209.7 MB/s.
    const double megabytesMoved = static_cast<double>(bytes) / 1e6;

    const std::string tracker = env.Value("ZELK_STANDIN_TRACKER");
    SetUserToken(me.Context()->GetDfsToken().c_str());
    // Takes the number after the colon, so "host:5000" gives 5000.
    SetTrackerServer("127.0.0.1", std::atoi(tracker.substr(tracker.find(':') + 1).c_str()));
    g_fdfs_callback = {nullptr, UploadPrepare, Read, DownloadPrepare, Write, nullptr, Close};
    ASSERT_TRUE(FDFSStart(2, 2, 2, 2));
    const ZelkStandIn::StorageSigner signer({ConfValue(env.Dir(), "StandIn.Storage.Servers")},
                                            ConfValue(env.Dir(), "StandIn.Storage.Secret"), 300);

    // Depotcore's upload is the PUT and the commit; curl's the PUT alone, to
    // an upload address of the same size on the same storage server.
    Samples depotUp, depotDown, curlUp, curlDown;
    std::string uri;
    // The server's measuring of a committed file, outside of any sample.
    const auto measured = [&](const std::string& fileId) {
        // Waits at most ten minutes. A timeout makes the upload lambda return false, which ends
        // the test.
        const bool ok = env.Control()->waitMeasured(fileId, 600 * 1000);
        if (!ok)
            std::printf("the server did not measure %s\n", fileId.c_str());
        return ok;
    };
    // Each sample's stored copies go once measured: the machine's disk holds
    // the file a few times, not once per sample.
    const std::string files = env.Dir() + "/storage1/files/";
    const auto depotUpload = [&] {
        // The previous upload is removed only now because the downloads of both sides fetch it. On
        // the first call uri is still empty.
        if (!uri.empty())
            std::remove((files + uri).c_str());
        g_fd = open(source.c_str(), O_RDONLY);
        const auto t = Clock::now();
        const bool ok = RunDepot([&] { return UploadC7File(source.c_str(), "", 0); });
        // Added before measured() is called, so the server's background work stays out of the
        // time.
        depotUp.Add(megabytesMoved / Seconds(t));
        close(g_fd);
        uri = g_uri;
        return ok && measured(uri);
    };
    const auto depotDownload = [&] {
        g_fd = open((source + ".depot").c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        const auto t = Clock::now();
        const bool ok = RunDepot([&] { return DownloadFile((source + ".depot").c_str(), uri.c_str(), 0); });
        depotDown.Add(megabytesMoved / Seconds(t));
        close(g_fd);
        std::remove((source + ".depot").c_str());
        if (!ok)
            std::printf("Depotcore's download of %s ended with %d\n", uri.c_str(), g_error);
        return ok;
    };
    const auto curlUpload = [&] {
        const std::string id = RandomId();
        const std::string url = signer.SignedUrl(0, "PUT", ZelkStandIn::StorageSigner::UploadName(id, bytes));
        const auto t = Clock::now();
        // With -f curl exits with an error code on an HTTP error, which would otherwise pass as a
        // very fast sample. The time includes starting the curl process.
        const int code = QProcess::execute("curl", {"-s", "-f", "-o", "/dev/null", "-T", QString::fromStdString(source),
                                                    QString::fromStdString(url)});
        curlUp.Add(megabytesMoved / Seconds(t));
        // Nothing commits this upload, so it still lies under up/ by its id and there is no
        // measuring to wait for.
        std::remove((files + "up/" + id).c_str());
        if (code != 0)
            std::printf("curl's upload ended with %d\n", code);
        return code == 0;
    };
    const auto curlDownload = [&] {
        const auto t = Clock::now();
        // Fetches the file Depotcore uploaded last, so both sides download the same stored file.
        const int code = QProcess::execute("curl", {"-s", "-f", "-o", QString::fromStdString(source + ".curl"),
                                                    QString::fromStdString(signer.SignedUrl(0, "GET", uri))});
        curlDown.Add(megabytesMoved / Seconds(t));
        std::remove((source + ".curl").c_str());
        return code == 0;
    };
    // A warm-up of each, not counted.
    ASSERT_TRUE(depotUpload());
    ASSERT_TRUE(curlUpload());
    ASSERT_TRUE(depotDownload());
    ASSERT_TRUE(curlDownload());
    // Drops the warm-up figures but keeps uri, which still names a stored file.
    depotUp = depotDown = curlUp = curlDown = Samples();
    for (int i = 0; i < runs; ++i) {
        // Even rounds start with Depotcore, odd ones with curl; five rounds give three and two.
        // Both uploads come before the downloads, since depotUpload replaces the file that they
        // fetch.
        const bool depotFirst = i % 2 == 0;
        ASSERT_TRUE(depotFirst ? depotUpload() : curlUpload());
        ASSERT_TRUE(depotFirst ? curlUpload() : depotUpload());
        ASSERT_TRUE(depotFirst ? depotDownload() : curlDownload());
        ASSERT_TRUE(depotFirst ? curlDownload() : depotDownload());
    }
    FDFSStop();
    std::remove((files + uri).c_str());

    // The resource transfer over the server.
    Samples resUp, resDown;
    Zelk::ZelkResTransferPtr res = Zelk::ZelkResTransfer::GetInstance();
    res->Start();
    for (int i = 0; i < resRuns; ++i) {
        Ends up;
        Zelk::TransferInfo info;
        info.localPath = source;
        info.type = Zelk::kTransferFile;
        info.direction = Zelk::kTransferUpload;
        // The request holds a plain pointer to a local object, so the loop body has to wait for
        // ended before up goes out of scope.
        info.observer = &up;
        auto t = Clock::now();
        ASSERT_NE(0, res->ReqUploadRes(info));
        ASSERT_TRUE(ZelkTest::WaitUntil([&] { return up.ended; }, 3600 * 1000));
        resUp.Add(megabytesMoved / Seconds(t));
        ASSERT_TRUE(up.text.empty()) << up.text;
        // The measuring must be over before the download's clock starts, or the download would pay
        // for it.
        ASSERT_TRUE(measured(up.uri));
        Ends down;
        // info is used again for the way back: type stays, while path, direction, uri and observer
        // are replaced.
        info.localPath = source + ".res";
        info.direction = Zelk::kTransferDownload;
        info.uri = up.uri;
        info.observer = &down;
        t = Clock::now();
        ASSERT_NE(0, res->ReqDownloadRes(info, false));
        ASSERT_TRUE(ZelkTest::WaitUntil([&] { return down.ended; }, 3600 * 1000));
        resDown.Add(megabytesMoved / Seconds(t));
        ASSERT_TRUE(down.text.empty()) << down.text;
        std::remove((files + up.uri).c_str());
        std::remove(info.localPath.c_str());
    }
    res->Stop();

    double load[3] = {0, 0, 0};
    getloadavg(load, 3);
    // The upload ratio sets Depotcore's PUT and commit against curl's PUT alone: medians of 630
    // and 900 give 0.70.
    const double upRatio = depotUp.Median() / curlUp.Median();
    const double downRatio = depotDown.Median() / curlDown.Median();
    std::printf("%ld MiB over loopback, %d samples a side (resource transfer %d), machine load %.2f %.2f %.2f\n",
                megabytes, runs, resRuns, load[0], load[1], load[2]);
    std::printf("  MB/s                        min   median      max   spread (max - min) / median\n");
    PrintRow("Depotcore up", depotUp);
    PrintRow("curl up (reference)", curlUp);
    PrintRow("Depotcore down", depotDown);
    PrintRow("curl down (reference)", curlDown);
    PrintRow("resource transfer up", resUp);
    PrintRow("resource transfer down", resDown);
    // The target is only printed; missing it does not fail the test. The comparison uses the
    // unrounded ratio, so 0.796 shows as 0.80 and still reads NOT met.
    std::printf("  Depotcore / curl, medians: up %.2f (target >= 0.80: %s), down %.2f\n", upRatio,
                upRatio >= 0.8 ? "met" : "NOT met", downRatio);
}
