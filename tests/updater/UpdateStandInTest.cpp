// The update end to end, every part a process of its own, through the real
// router and the stand-in: a program folder copied from the build (the old
// version) whose client, update_peer, signs in and is offered a newer
// version; it writes the description file and starts that folder's
// ZelkUpdate, which downloads the package the stand-in serves (a signed
// archive of a program folder of the new version, packed by the release
// script at test time), checks it, switches the folder and starts the new
// Zelk5, which signs in by itself.
#include "ClientLock.h"
#include "UpdateTestSupport.h"

#include "ChainTestSupport.h"
#include "StandInEnvironment.h"

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QProcess>
#include <QProcessEnvironment>
#include <QTemporaryDir>
#include <QThread>

#include <gtest/gtest.h>

#include <signal.h>

#include <filesystem>
#include <regex>

namespace fs = std::filesystem;
using namespace ZelkTest;

namespace {

const char* const kPrograms[] = {"Zelk5", "libZelkUi.so", "libZelkClient.so", "ZelkUpdate", "libZelkDataSource.so"};
const char* const kResources[] = {"Res", "cofxml", "html", "Images", "images", "Languages", "faces", "sound"};

// A program folder as an installation has it, its programs without their
// debugging data (a tenth of the size, so the package stays small).
bool MakeProgramFolder(const std::string& folder, const std::vector<std::string>& programs)
{
    const fs::path built = QCoreApplication::applicationDirPath().toStdString();
    fs::create_directories(folder);
    for (const std::string& program : programs)
        if (!RunTool("strip", {"--strip-debug", "-o", folder + "/" + program, (built / program).string()}))
            return false;
    for (const char* resource : kResources)
        fs::copy(built / resource, fs::path(folder) / resource, fs::copy_options::recursive);
    return true;
}

std::string Logs(const std::string& folder, const std::string& program)
{
    std::string text;
    std::error_code error;
    for (const auto& e : fs::directory_iterator(folder, error))
        if (e.path().filename().string().compare(0, program.size() + 1, program + ".") == 0)
            text += ReadAll(e.path().string());
    return text;
}

// A command session of that version, a login on it and the version check
// that follows the login.
bool SignedIn(const ZelkStandIn::CallRecordSeq& received, const std::string& version)
{
    int step = 0;
    for (const ZelkStandIn::CallRecord& r : received) {
        auto v = r.ctx.find("VerString");
        if (step == 0 && r.operation == "SSLSessionManager.create" && v != r.ctx.end() && v->second == version)
            step = 1;
        else if (step == 1 && r.operation == "UserManager.login")
            step = 2;
        else if (step == 2 && r.operation == "VersionManager.checkVersion" && r.detail == "clientVersion=" + version)
            return true;
    }
    return false;
}

TEST(UpdateStandInTest, TheClientIsReplacedByTheNewVersionWhichSignsIn)
{
    // No file store in the server list: the client picks ZelkUpdate. The
    // record of requests keeps every chunk's request, also where this build's
    // programs are large (a sanitizer build's are several times larger), and
    // still fits one answer.
    ZelkStandIn::StandInEnvironment env(std::string(),
                                        "StandIn.Storage.Listed=0\nStandIn.ReceivedMax=20000\n"
                                        "StandIn.ReceivedBytesMax=921600");
    ASSERT_TRUE(env.Started()) << env.Error();
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    const std::string root = dir.path().toStdString();
    const std::string program = root + "/Zelk Client";
    const std::string data = program + "/Zelk Files";
    const std::string key = MakeUpdateKey(root + "/release.pem");
    ASSERT_FALSE(key.empty());

    // The installed old version, with the update key as its setting.
    std::vector<std::string> programs(std::begin(kPrograms), std::end(kPrograms));
    ASSERT_TRUE(MakeProgramFolder(root + "/new", programs));
    ASSERT_TRUE(WriteAll(root + "/new/release.txt", "v5.0.0.2"));
    programs.push_back("update_peer");
    ASSERT_TRUE(MakeProgramFolder(program, programs));
    fs::create_directories(data);
    ASSERT_TRUE(WriteAll(data + "/ZelkConfig.ini",
                         "[Config]\nZelkVersion=v5.0.0.1\n[Update]\nPublicKey=" + key + "\n"));
    ASSERT_TRUE(MakeUpdatePackage(root + "/new", "v5.0.0.2", root + "/release.pem", root + "/zelk.pkg"));
    fs::remove_all(root + "/new");
    const int size = static_cast<int>(fs::file_size(root + "/zelk.pkg"));

    ASSERT_TRUE(env.Control()->setUpdatePackage(5, root + "/zelk.pkg"));
    Zelk::ClientVersionInfo offer;
    offer.packageId = 5;
    offer.version = "v5.0.0.2";
    offer.packageSize = size;
    offer.forceUpdate = "0";
    env.Control()->setOfferedVersion(offer);

    // The device's identity lives outside the program folder.
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert("ZELK_REGISTRY_FILE", QString::fromStdString(root + "/registry.ini"));
    environment.insert("QT_QPA_PLATFORM", "offscreen");
    QProcess peer;
    peer.setProcessEnvironment(environment);
    peer.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    peer.start(QString::fromStdString(program + "/update_peer"),
               {QString::fromStdString(env.Host()), QString::number(env.RouterPort()),
                QString::fromStdString(env.CaFile()), "user001"});
    ASSERT_TRUE(peer.waitForFinished(240000));
    const std::string said = peer.readAllStandardOutput().toStdString();
    EXPECT_EQ(peer.exitCode(), 0) << said;
    EXPECT_NE(said.find("STARTED " + program + "/ZelkUpdate " + data + "/Update/"), std::string::npos) << said;
    EXPECT_NE(said.find("ENDED"), std::string::npos) << said;

    // The new client signs in by itself; the updater ends once it runs.
    QElapsedTimer clock;
    clock.start();
    auto until = [&](const std::function<bool()>& done) {
        while (!done() && clock.elapsed() < 240000)
            QThread::msleep(100);
        return done();
    };
    EXPECT_TRUE(until([&] { return SignedIn(env.Control()->received(), "v5.0.0.2"); }));
    EXPECT_TRUE(until([&] { return Logs(data + "/Log/Info", "ZelkUpdate").find("==>updated") != std::string::npos; }))
        << Logs(data + "/Log/Info", "ZelkUpdate") << Logs(data + "/Log/Error", "ZelkUpdate");
    const std::string updaterLog = Logs(data + "/Log/Info", "ZelkUpdate");
    std::smatch pid;
    const bool started = std::regex_search(updaterLog, pid, std::regex("started the new client .* as process ([0-9]+)"));
    EXPECT_TRUE(started) << updaterLog;

    // The folder is the new version's, with the user's data and settings.
    EXPECT_EQ(ReadAll(program + "/release.txt"), "v5.0.0.2");
    EXPECT_FALSE(fs::exists(program + "/update_peer"));
    EXPECT_EQ(ReadAll(data + "/ZelkConfig.ini"),
              "[Config]\nZelkVersion=v5.0.0.2\n[Update]\nPublicKey=" + key + "\n");
    EXPECT_TRUE(fs::exists(data + "/db/certs/priv.pem"));
    EXPECT_NE(Logs(data + "/Log/Info", "Zelk5").find("当前版本号:v5.0.0.2"), std::string::npos);
    // The old program went once the new one ran.
    for (const auto& e : fs::directory_iterator(root))
        EXPECT_EQ(e.path().filename().string().find(".Zelk Client.update-"), std::string::npos) << e.path();
    // Neither the description (it carries the device's credentials) nor the
    // package stays.
    std::set<std::string> update;
    for (const auto& e : fs::directory_iterator(data + "/Update"))
        update.insert(e.path().filename().string());
    EXPECT_EQ(update, std::set<std::string>{".ZelkUpdate.lock"});

    // The new client ends in order, as on any SIGTERM.
    if (started) {
        const pid_t client = static_cast<pid_t>(std::stoi(pid[1].str()));
        ASSERT_EQ(::kill(client, SIGTERM), 0);
        const bool ended = until([&] { return Zelk::CClientLock::Holders(Zelk::CClientLock::PathOf(data)).empty(); });
        EXPECT_TRUE(ended);
        if (!ended)
            ::kill(client, SIGKILL);
    }

    // Chunk after chunk, each asked once the last was answered.
    std::vector<std::string> ranges;
    for (const ZelkStandIn::CallRecord& r : env.Control()->received())
        if (r.operation == "VersionManager.downloadPackage")
            ranges.push_back(r.detail);
    ASSERT_EQ(ranges.size(), static_cast<size_t>((size + 8191) / 8192));
    for (size_t i = 0; i < ranges.size(); ++i) {
        const int begin = static_cast<int>(i) * 8192;
        EXPECT_EQ(ranges[i], "packageId=5 begin=" + std::to_string(begin) +
                                 " end=" + std::to_string(std::min(begin + 8191, size - 1)));
    }
}

} // namespace
