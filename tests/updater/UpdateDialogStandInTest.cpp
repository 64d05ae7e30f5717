// The download window against the real router and stand-in, on a device
// registered for the test: the chunk requests it makes, the packages it
// refuses (and that it then leaves the program folder as it was), download
// failures, and a new client that does not start. The success through to a
// signed-in new client is update_standin_test's. Draws the window into
// build/bin/screenshots.
#include "ClientLock.h"
#include "UpdateTestSupport.h"
#include "ZelkUpdateApp.h"
#include "ZelkUpdateDlg.h"

#include <ZelkSlice/UpdateRecordCodec.h>

#include "ChainTestSupport.h"
#include "StandInClient.h"
#include "StandInEnvironment.h"

#include <QDir>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <dlfcn.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstring>
#include <filesystem>
#include <functional>
#include <set>

namespace fs = std::filesystem;
using namespace ZelkTest;
using Zelk::CZelkUpdateDlg;

// The folder a new program is unpacked into is made as the system makes it;
// while a test sets a hook, the hook runs first.
namespace {
std::function<void()> g_beforeNewFolder;
} // namespace

extern "C" char* mkdtemp(char* pattern) noexcept
{
    if (g_beforeNewFolder && std::strstr(pattern, ".update-"))
        g_beforeNewFolder();
    static const auto system = reinterpret_cast<char* (*)(char*)>(::dlsym(RTLD_NEXT, "mkdtemp"));
    return system(pattern);
}

namespace {

const char kOld[] = "#!/bin/sh\nexit 0\n";

class UpdateDialogStandInTest : public ::testing::Test {
protected:
    static void SetUpTestSuite()
    {
        ZelkIceLib::IniLogger();
        s_env = new ZelkStandIn::StandInEnvironment;
        ASSERT_TRUE(s_env->Started()) << s_env->Error();
        ZelkIceLib::SetRouterCaFile(s_env->CaFile());
        s_keys = new QTemporaryDir;
        s_key = MakeUpdateKey(s_keys->path().toStdString() + "/release.pem");
        MakeUpdateKey(s_keys->path().toStdString() + "/other.pem");
        s_device = new ZelkStandIn::TestDevice;
        std::string reason;
        ASSERT_TRUE(ZelkStandIn::RegisterTestDevice(*s_env, s_keys->path().toStdString(),
                                                    "44444444444444444444444444444444/4444444444444444", *s_device,
                                                    reason))
            << reason;
    }
    static void TearDownTestSuite()
    {
        delete s_device;
        delete s_keys;
        delete s_env;
    }

    void SetUp() override
    {
        ASSERT_FALSE(s_key.empty());
        ASSERT_TRUE(m_dir.isValid());
        m_root = m_dir.path().toStdString();
        m_program = m_root + "/zelk";
        fs::create_directories(m_program + "/Zelk Files/Update");
        fs::create_directories(m_root + "/packages");
        ASSERT_TRUE(WriteAll(m_program + "/Zelk5", kOld));
        ASSERT_TRUE(WriteAll(m_program + "/Zelk Files/ZelkConfig.ini", "[Config]\nZelkVersion=v5.0.0.1\n"));
        m_coordinator = new ZelkIceLib::CoordinatorProxy("update");
        m_coordinator->Init();
        s_env->Control()->clearReceived();
    }
    void TearDown() override
    {
        m_coordinator->Exit();
        zelktest::Pump(5);
    }

    Zelk::UpgradeDescription Record(int packageId, int size) const
    {
        Zelk::UpgradeDescription record;
        record.version.packageId = packageId;
        record.version.version = "v5.0.0.2";
        record.version.packageSize = size;
        record.routerIdentity = ZelkStandIn::RouterIdentity(*s_env);
        record.host = s_env->Host();
        record.port = s_env->RouterPort();
        record.context = ZelkStandIn::CommandContext(*s_device);
        record.certFile = s_device->certFile;
        record.keyFile = s_device->keyFile;
        record.dataRoot = m_program + "/Zelk Files";
        record.installPath = m_program;
        return record;
    }

    CZelkUpdateDlg::Options Options() const
    {
        CZelkUpdateDlg::Options options;
        options.publicKey = s_key;
        options.connectDelayMs = 10;
        options.pollMs = 20;
        options.clientEndWaitMs = 2000;
        return options;
    }

    // Serves file as package id and runs a window for it to its last state.
    CZelkUpdateDlg::State Run(int packageId, const std::string& file, std::string* status = nullptr)
    {
        EXPECT_TRUE(s_env->Control()->setUpdatePackage(packageId, file));
        CZelkUpdateDlg dialog(Record(packageId, static_cast<int>(fs::file_size(file))), m_coordinator, Options());
        dialog.show();
        EXPECT_TRUE(WaitUntil([&] { return Ended(dialog.GetState()); }, 60000));
        if (status)
            *status = dialog.StatusText();
        EXPECT_FALSE(fs::exists(dialog.PackagePath()));
        return dialog.GetState();
    }

    static bool Ended(CZelkUpdateDlg::State s)
    {
        using S = CZelkUpdateDlg::State;
        return s == S::CannotCreate || s == S::Failed || s == S::Refused || s == S::InstallFailed || s == S::Finished;
    }

    std::vector<std::string> Ranges() const
    {
        std::vector<std::string> ranges;
        for (const ZelkStandIn::CallRecord& r : s_env->Control()->received())
            if (r.operation == "VersionManager.downloadPackage")
                ranges.push_back(r.detail);
        return ranges;
    }

    // The program folder as the test made it, and nothing beside it.
    void ExpectUntouched() const
    {
        EXPECT_EQ(ReadAll(m_program + "/Zelk5"), kOld);
        EXPECT_EQ(ReadAll(m_program + "/Zelk Files/ZelkConfig.ini"), "[Config]\nZelkVersion=v5.0.0.1\n");
        std::set<std::string> beside;
        for (const auto& e : fs::directory_iterator(m_root))
            beside.insert(e.path().filename().string());
        EXPECT_EQ(beside, (std::set<std::string>{"zelk", "packages"}));
    }

    std::string Package(const std::string& name) const { return m_root + "/packages/" + name; }
    std::string Key(const char* name) const { return s_keys->path().toStdString() + "/" + name; }

    static inline ZelkStandIn::StandInEnvironment* s_env = nullptr;
    static inline QTemporaryDir* s_keys = nullptr;
    static inline std::string s_key;
    static inline ZelkStandIn::TestDevice* s_device = nullptr;
    QTemporaryDir m_dir;
    std::string m_root, m_program;
    ZelkIceLib::CoordinatorProxyPtr m_coordinator;
};

TEST_F(UpdateDialogStandInTest, ThePackageComesInChunksOf8192BytesOneRequestAtATime)
{
    struct Case {
        int size;
        std::vector<std::string> ranges;
    };
    const Case cases[] = {
        {8192, {"packageId=21 begin=0 end=8191"}},
        {8193, {"packageId=21 begin=0 end=8191", "packageId=21 begin=8192 end=8192"}},
        {0, {"packageId=21 begin=0 end=-1"}},
        {20000,
         {"packageId=21 begin=0 end=8191", "packageId=21 begin=8192 end=16383", "packageId=21 begin=16384 end=19999"}},
    };
    for (const Case& c : cases) {
        s_env->Control()->clearReceived();
        const std::string file = Package("noise" + std::to_string(c.size));
        ASSERT_TRUE(WriteAll(file, std::string(static_cast<size_t>(c.size), 'n')));
        std::string status;
        // Whatever arrives must still be a package.
        EXPECT_EQ(Run(21, file, &status), CZelkUpdateDlg::State::Refused) << c.size;
        EXPECT_EQ(status, "更新包格式错误！");
        EXPECT_EQ(Ranges(), c.ranges) << c.size;
    }
    ExpectUntouched();
}

TEST_F(UpdateDialogStandInTest, APackageThatIsNotTheReleaseIsRefusedAndNothingIsInstalled)
{
    fs::create_directories(m_root + "/release");
    ASSERT_TRUE(WriteAll(m_root + "/release/Zelk5", "#!/bin/sh\nexit 0\n# new\n"));
    ASSERT_TRUE(MakeUpdatePackage(m_root + "/release", "v5.0.0.2", Key("release.pem"), Package("good.pkg")));
    ASSERT_TRUE(MakeUpdatePackage(m_root + "/release", "v5.0.0.2", Key("other.pem"), Package("foreign.pkg")));
    ASSERT_TRUE(MakeUpdatePackage(m_root + "/release", "v5.0.0.1", Key("release.pem"), Package("older.pkg")));
    std::string tampered = ReadAll(Package("good.pkg"));
    tampered[tampered.find("payload.tar.gz") + 512 + 30] ^= 0x20;
    ASSERT_TRUE(WriteAll(Package("tampered.pkg"), tampered));
    fs::remove_all(m_root + "/release");

    struct Case {
        const char* file;
        const char* status;
    };
    const Case cases[] = {
        {"tampered.pkg", "更新包校验失败！"},
        {"foreign.pkg", "更新包签名无效！"},
        {"older.pkg", "更新包版本与升级版本不符！"},
    };
    int id = 30;
    for (const Case& c : cases) {
        std::string status;
        EXPECT_EQ(Run(++id, Package(c.file), &status), CZelkUpdateDlg::State::Refused) << c.file;
        EXPECT_EQ(status, c.status) << c.file;
        ExpectUntouched();
    }
}

TEST_F(UpdateDialogStandInTest, AFailedDownloadSaysSoAndLeavesNoPartialPackage)
{
    ASSERT_TRUE(WriteAll(Package("p"), std::string(30000, 'p')));
    struct Case {
        const char* name;
        std::function<void(Zelk::UpgradeDescription&)> change;
    };
    const Case cases[] = {
        {"no such package on the server", [](Zelk::UpgradeDescription& r) { r.version.packageId = 99; }},
        {"a size larger than the package: an empty answer", [](Zelk::UpgradeDescription& r) { r.version.packageSize += 5; }},
        {"a router nobody listens at", [](Zelk::UpgradeDescription& r) { r.port = FreePort(); }},
        {"a context the server refuses", [](Zelk::UpgradeDescription& r) { r.context["Signature"] = "00"; }},
    };
    ASSERT_TRUE(s_env->Control()->setUpdatePackage(41, Package("p")));
    for (const Case& c : cases) {
        Zelk::UpgradeDescription record = Record(41, 30000);
        c.change(record);
        CZelkUpdateDlg dialog(record, m_coordinator, Options());
        dialog.show();
        ASSERT_TRUE(WaitUntil([&] { return Ended(dialog.GetState()); }, 60000)) << c.name;
        EXPECT_EQ(dialog.GetState(), CZelkUpdateDlg::State::Failed) << c.name;
        EXPECT_EQ(dialog.StatusText(), "文件下载失败！") << c.name;
        EXPECT_EQ(dialog.Progress(), 0) << c.name;
        EXPECT_FALSE(fs::exists(dialog.PackagePath())) << c.name;
        ExpectUntouched();
    }
}

TEST_F(UpdateDialogStandInTest, AChunkTheServerDoesNotAnswerFailsTheDownload)
{
    // The router stays up and answers the connection's heartbeats; the
    // server behind it holds the request.
    const int size = 3 << 20;
    ASSERT_TRUE(WriteAll(Package("big"), std::string(static_cast<size_t>(size), 'b')));
    ASSERT_TRUE(s_env->Control()->setUpdatePackage(43, Package("big")));
    CZelkUpdateDlg::Options options = Options();
    options.chunkTimeoutMs = 300;
    CZelkUpdateDlg dialog(Record(43, size), m_coordinator, options);
    dialog.show();
    ASSERT_TRUE(WaitUntil([&] { return dialog.Progress() > 0 || Ended(dialog.GetState()); }, 60000));
    s_env->Control()->setAnswering(false);
    const bool ended = WaitUntil([&] { return Ended(dialog.GetState()); }, 30000);
    s_env->Control()->setAnswering(true);
    ASSERT_TRUE(ended) << dialog.StatusText();
    EXPECT_EQ(dialog.GetState(), CZelkUpdateDlg::State::Failed);
    EXPECT_EQ(dialog.StatusText(), "文件下载失败！");
    EXPECT_FALSE(fs::exists(dialog.PackagePath()));
    ExpectUntouched();
}

// What stands where this version's package is downloaded to but is no file
// (a folder left by a copy or a restore gone wrong, a link, which the package
// is never written through) does not refuse that version's download on every
// run: it is kept aside with what it holds.
TEST_F(UpdateDialogStandInTest, WhatStandsInThePackagesPlaceDoesNotStopTheDownload)
{
    const std::string update = m_program + "/Zelk Files/Update/";
    const std::string package = update + "zelkv5.0.0.2.pkg";
    const std::string noise = Package("noise");
    ASSERT_TRUE(WriteAll(noise, std::string(100, 'n')));
    const struct {
        const char* name;
        std::function<void()> make;
        std::function<void(const fs::path&)> kept;
    } cases[] = {
        {"a folder",
         [&] {
             fs::create_directories(package);
             EXPECT_TRUE(WriteAll(package + "/note.txt", "kept"));
         },
         [](const fs::path& aside) { EXPECT_EQ(ReadAll(aside.string() + "/note.txt"), "kept"); }},
        {"a link to a file",
         [&] {
             EXPECT_TRUE(WriteAll(m_root + "/target", "target"));
             fs::create_symlink(m_root + "/target", package);
         },
         [&](const fs::path& aside) {
             EXPECT_EQ(fs::read_symlink(aside), m_root + "/target");
             EXPECT_EQ(ReadAll(m_root + "/target"), "target");
             fs::remove(m_root + "/target");
         }},
    };
    for (const auto& c : cases) {
        c.make();
        std::string status;
        EXPECT_EQ(Run(74, noise, &status), CZelkUpdateDlg::State::Refused) << c.name;
        EXPECT_EQ(status, "更新包格式错误！") << c.name;
        std::vector<fs::path> aside;
        for (const auto& e : fs::directory_iterator(update))
            if (e.path().filename().string().rfind("zelkv5.0.0.2.pkg.damaged-", 0) == 0)
                aside.push_back(e.path());
        ASSERT_EQ(aside.size(), 1u) << c.name;
        c.kept(aside[0]);
        fs::remove_all(aside[0]);
    }
    ExpectUntouched();
}

// The old client has to have ended before the program folder is switched:
// one that does not end, or one the user starts while the new program is
// being unpacked, keeps the old program, and the window says why. Switched
// from under the latter, the old program was removed while it ran, and the
// update counted as done since a client held the data root.
TEST_F(UpdateDialogStandInTest, AClientRunningOnTheDataRootKeepsTheOldProgram)
{
    fs::create_directories(m_root + "/release");
    ASSERT_TRUE(WriteAll(m_root + "/release/Zelk5", "#!/bin/sh\nexit 0\n# new\n"));
    fs::permissions(m_root + "/release/Zelk5", fs::perms::owner_all);
    ASSERT_TRUE(MakeUpdatePackage(m_root + "/release", "v5.0.0.2", Key("release.pem"), Package("running.pkg")));
    fs::remove_all(m_root + "/release");

    const std::string lockFile = Zelk::CClientLock::PathOf(m_program + "/Zelk Files");
    const struct {
        const char* name;
        bool fromStart; // else from the making of the folder unpacked into
    } cases[] = {
        {"a client that does not end", true},
        {"a client started while the new program is being unpacked", false},
    };
    int id = 60;
    for (const auto& c : cases) {
        // This process stands for the user's client.
        int client = -1;
        auto start = [&] {
            client = ::open(lockFile.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
            EXPECT_EQ(::flock(client, LOCK_EX | LOCK_NB), 0);
        };
        if (c.fromStart)
            start();
        else
            g_beforeNewFolder = start;
        std::string status;
        const CZelkUpdateDlg::State state = Run(++id, Package("running.pkg"), &status);
        g_beforeNewFolder = nullptr;
        EXPECT_GE(client, 0) << c.name;
        ::close(client);
        EXPECT_EQ(state, CZelkUpdateDlg::State::InstallFailed) << c.name;
        EXPECT_EQ(status, "客户端仍在运行，请退出后重新升级！") << c.name;
        ExpectUntouched();
    }
}

TEST_F(UpdateDialogStandInTest, ANewClientThatDoesNotStartPutsTheOldProgramBack)
{
    fs::create_directories(m_root + "/release");
    ASSERT_TRUE(WriteAll(m_root + "/release/Zelk5", "#!/bin/sh\nexit 3\n"));
    fs::permissions(m_root + "/release/Zelk5", fs::perms::owner_all);
    ASSERT_TRUE(MakeUpdatePackage(m_root + "/release", "v5.0.0.2", Key("release.pem"), Package("broken.pkg")));
    fs::remove_all(m_root + "/release");
    ASSERT_TRUE(WriteAll(m_program + "/Zelk Files/Update/leftover.dat", "old description"));

    std::string status;
    EXPECT_EQ(Run(51, Package("broken.pkg"), &status), CZelkUpdateDlg::State::InstallFailed);
    EXPECT_EQ(status, "新版本启动失败，已恢复原版本！");
    ExpectUntouched();
    EXPECT_EQ(ReadAll(m_program + "/Zelk Files/Update/leftover.dat"), "old description");
}

TEST_F(UpdateDialogStandInTest, ANewClientThatDoesNotStartWhereTheOldProgramCannotComeBackSaysSo)
{
    // The new client ends with an error after the old program, waiting
    // beside, has gone: the window must not tell the user it is back.
    const std::string gone = m_root + "/gone";
    // Should the test end first, the script ends with its folder: it must not
    // outlive the test, holding the output the test's runner reads.
    const std::string script = "#!/bin/sh\nwhile [ ! -e '" + gone + "' ]; do [ -d '" + m_root +
                               "' ] || exit 1; sleep 0.02; done\nexit 3\n";
    fs::create_directories(m_root + "/release");
    ASSERT_TRUE(WriteAll(m_root + "/release/Zelk5", script));
    fs::permissions(m_root + "/release/Zelk5", fs::perms::owner_all);
    ASSERT_TRUE(MakeUpdatePackage(m_root + "/release", "v5.0.0.2", Key("release.pem"), Package("lost.pkg")));
    fs::remove_all(m_root + "/release");
    ASSERT_TRUE(s_env->Control()->setUpdatePackage(55, Package("lost.pkg")));

    CZelkUpdateDlg dialog(Record(55, static_cast<int>(fs::file_size(Package("lost.pkg")))), m_coordinator, Options());
    dialog.show();
    bool removed = false;
    EXPECT_TRUE(WaitUntil([&] {
        if (!removed && dialog.GetState() == CZelkUpdateDlg::State::Starting) {
            for (const auto& e : fs::directory_iterator(m_root))
                if (e.path().filename().string().rfind(".zelk.update-", 0) == 0)
                    fs::remove_all(e.path());
            removed = WriteAll(gone, "");
        }
        return Ended(dialog.GetState());
    }, 60000));
    EXPECT_TRUE(removed);
    EXPECT_EQ(dialog.GetState(), CZelkUpdateDlg::State::InstallFailed);
    EXPECT_EQ(ReadAll(m_program + "/Zelk5"), script);
    EXPECT_EQ(dialog.StatusText(), "新版本启动失败，且无法恢复原版本，请重新安装客户端！");
    // The longest of the window's texts: it has to show whole.
    QDir().mkpath("screenshots");
    EXPECT_TRUE(dialog.grab().save("screenshots/UpdateDialog-not-restored.png"));
}

TEST_F(UpdateDialogStandInTest, ANewClientThatHandsOverToOneStartedMeanwhileKeepsTheNewVersion)
{
    // The user starts the client himself while the updater's is starting: his
    // takes the data root first, and the updater's hands over to it and ends,
    // as a second start does. The new version runs; nothing may be put back.
    const std::string handed = m_root + "/handed";
    // The new client ends once it has handed over, taking the sign with it.
    // The window ends as soon as the user's client holds the data root, which
    // can be before the script has looked again: the test waits for it.
    const std::string script = "#!/bin/sh\nwhile [ ! -e '" + handed + "' ]; do [ -d '" + m_root +
                               "' ] || exit 1; sleep 0.02; done\nrm -f '" + handed + "'\nexit 0\n";
    fs::create_directories(m_root + "/release");
    ASSERT_TRUE(WriteAll(m_root + "/release/Zelk5", script));
    fs::permissions(m_root + "/release/Zelk5", fs::perms::owner_all);
    ASSERT_TRUE(MakeUpdatePackage(m_root + "/release", "v5.0.0.2", Key("release.pem"), Package("handover.pkg")));
    fs::remove_all(m_root + "/release");
    ASSERT_TRUE(s_env->Control()->setUpdatePackage(53, Package("handover.pkg")));

    const std::string lockFile = Zelk::CClientLock::PathOf(m_program + "/Zelk Files");
    int usersClient = -1;
    {
        CZelkUpdateDlg dialog(Record(53, static_cast<int>(fs::file_size(Package("handover.pkg")))), m_coordinator,
                              Options());
        dialog.show();
        EXPECT_TRUE(WaitUntil([&] {
            if (usersClient < 0 && dialog.GetState() == CZelkUpdateDlg::State::Starting) {
                // This process stands for the client the user started.
                usersClient = ::open(lockFile.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
                EXPECT_EQ(::flock(usersClient, LOCK_EX | LOCK_NB), 0);
                EXPECT_TRUE(WriteAll(handed, ""));
            }
            return Ended(dialog.GetState());
        }, 60000));
        EXPECT_EQ(dialog.GetState(), CZelkUpdateDlg::State::Finished) << dialog.StatusText();
    }
    ASSERT_GE(usersClient, 0);
    EXPECT_TRUE(WaitUntil([&] { return !fs::exists(handed); }, 60000)) << "the new client did not end";
    ::close(usersClient);
    EXPECT_EQ(ReadAll(m_program + "/Zelk5"), script);
    EXPECT_EQ(ReadAll(m_program + "/Zelk Files/ZelkConfig.ini"), "[Config]\nZelkVersion=v5.0.0.2\n");
    std::set<std::string> beside;
    for (const auto& e : fs::directory_iterator(m_root))
        beside.insert(e.path().filename().string());
    EXPECT_EQ(beside, (std::set<std::string>{"zelk", "packages"}));
}

// The program's run with its boxes recorded and its window run to its end.
class TestApp : public Zelk::CZelkUpdateApp {
public:
    TestApp(const std::string& program, const ZelkIceLib::CoordinatorProxyPtr& coordinator,
            const CZelkUpdateDlg::Options& options)
        : m_program(program), m_coordinator(coordinator), m_options(options)
    {
    }
    std::vector<std::string> errors;
    CZelkUpdateDlg::State last = CZelkUpdateDlg::State::Waiting;
    std::string status;
    // Runs once the window shows, while the run holds its lock.
    std::function<void()> whileRunning;

protected:
    void ShowError(const std::string& text) override { errors.push_back(text); }
    bool RunDialog(CZelkUpdateDlg& dialog) override
    {
        dialog.show();
        if (whileRunning)
            whileRunning();
        using S = CZelkUpdateDlg::State;
        WaitUntil([&] {
            const S s = dialog.GetState();
            return s == S::CannotCreate || s == S::Failed || s == S::Refused || s == S::InstallFailed ||
                   s == S::Finished;
        }, 60000);
        last = dialog.GetState();
        status = dialog.StatusText();
        return last == S::Finished;
    }
    void StartLog(const std::string&) override {}
    std::string ProgramDir() const override { return m_program; }
    CZelkUpdateDlg::Options DialogOptions(const std::string&) const override { return m_options; }
    ZelkIceLib::CoordinatorProxyPtr Coordinator() const override { return m_coordinator; }

private:
    std::string m_program;
    ZelkIceLib::CoordinatorProxyPtr m_coordinator;
    CZelkUpdateDlg::Options m_options;
};

TEST_F(UpdateDialogStandInTest, TheProgramRefusesWithAMessageAndRemovesWhatFailedRunsLeft)
{
    fs::create_directories(m_root + "/release");
    ASSERT_TRUE(WriteAll(m_root + "/release/Zelk5", "new"));
    ASSERT_TRUE(MakeUpdatePackage(m_root + "/release", "v5.0.0.2", Key("other.pem"), Package("foreign.pkg")));
    fs::remove_all(m_root + "/release");
    ASSERT_TRUE(s_env->Control()->setUpdatePackage(71, Package("foreign.pkg")));
    const std::string update = m_program + "/Zelk Files/Update/";
    auto describe = [&](const std::string& path, const std::string& version) {
        Zelk::UpgradeDescription record = Record(71, static_cast<int>(fs::file_size(Package("foreign.pkg"))));
        record.version.version = version;
        const Ice::ByteSeq bytes = Zelk::UpdateRecordCodec::Encode(record);
        EXPECT_TRUE(WriteAll(path, std::string(bytes.begin(), bytes.end())));
        ::chmod(path.c_str(), 0600);
        return path;
    };
    struct Case {
        const char* name;
        std::string path;
        std::string error;      // the box, when there is one
        bool descriptionStays;
    };
    const Case cases[] = {
        {"nothing on the command line", "", "参数错误！", false},
        {"a description outside Update", describe(m_program + "/Zelk Files/a.dat", "v5.0.0.2"),
         "升级描述文件不在数据目录的Update文件夹中，已拒绝升级！", true},
        {"a version with ../", describe(update + "b.dat", "v5.0.0.2/../../../../zelk/Zelk5"),
         "升级描述文件中的版本号无效，已拒绝升级！", false},
        {"a package signed with another key", describe(update + "c.dat", "v5.0.0.2"), "", false},
    };
    // What failed runs left: a description and a package.
    ASSERT_TRUE(WriteAll(update + "0123.dat", "old"));
    ASSERT_TRUE(WriteAll(update + "zelkv5.0.0.1.pkg", "partial"));
    for (const Case& c : cases) {
        TestApp app(m_program, m_coordinator, Options());
        EXPECT_EQ(app.InitInstance(c.path), 1) << c.name;
        EXPECT_EQ(app.errors, c.error.empty() ? std::vector<std::string>{} : std::vector<std::string>{c.error})
            << c.name;
        if (!c.path.empty()) {
            EXPECT_EQ(fs::exists(c.path), c.descriptionStays) << c.name;
        }
        ExpectUntouched();
        if (c.error.empty()) {
            EXPECT_EQ(app.last, CZelkUpdateDlg::State::Refused);
            EXPECT_EQ(app.status, "更新包签名无效！");
            // The run took its own description and what failed runs left.
            std::set<std::string> left;
            for (const auto& e : fs::directory_iterator(update))
                left.insert(e.path().filename().string());
            EXPECT_EQ(left, std::set<std::string>{".ZelkUpdate.lock"});
        }
    }
}

// What stands where the updater's lock file belongs but is no file an
// updater can hold (a folder left by a copy or a restore gone wrong, a link,
// which the lock never follows) does not stop every update: it is kept aside
// with what it holds, and the lock made anew turns a second updater away.
TEST_F(UpdateDialogStandInTest, WhatStandsInTheLockFilesPlaceDoesNotStopTheUpdate)
{
    fs::create_directories(m_root + "/release");
    ASSERT_TRUE(WriteAll(m_root + "/release/Zelk5", "new"));
    ASSERT_TRUE(MakeUpdatePackage(m_root + "/release", "v5.0.0.2", Key("other.pem"), Package("foreign.pkg")));
    fs::remove_all(m_root + "/release");
    ASSERT_TRUE(s_env->Control()->setUpdatePackage(72, Package("foreign.pkg")));
    const std::string data = m_program + "/Zelk Files/";
    const std::string update = data + "Update/";
    const std::string lock = update + ".ZelkUpdate.lock";
    auto describe = [&](const std::string& name) {
        const Zelk::UpgradeDescription record = Record(72, static_cast<int>(fs::file_size(Package("foreign.pkg"))));
        const Ice::ByteSeq bytes = Zelk::UpdateRecordCodec::Encode(record);
        EXPECT_TRUE(WriteAll(update + name, std::string(bytes.begin(), bytes.end())));
        ::chmod((update + name).c_str(), 0600);
        return update + name;
    };
    struct Case {
        const char* name;
        std::function<void()> make;
        std::function<void(const fs::path&)> kept;
    };
    const Case cases[] = {
        {"a folder",
         [&] {
             fs::create_directories(lock);
             EXPECT_TRUE(WriteAll(lock + "/note.txt", "kept"));
         },
         [&](const fs::path& aside) { EXPECT_EQ(ReadAll(aside.string() + "/note.txt"), "kept"); }},
        {"a link to a file",
         [&] {
             EXPECT_TRUE(WriteAll(data + "target", "target"));
             fs::create_symlink(data + "target", lock);
         },
         [&](const fs::path& aside) {
             EXPECT_EQ(fs::read_symlink(aside), data + "target");
             EXPECT_EQ(ReadAll(data + "target"), "target");
         }},
        {"a link to nothing", [&] { fs::create_symlink(data + "nowhere", lock); },
         [&](const fs::path& aside) {
             EXPECT_EQ(fs::read_symlink(aside), data + "nowhere");
             EXPECT_FALSE(fs::exists(fs::symlink_status(data + "nowhere")));
         }},
    };
    for (const Case& c : cases) {
        c.make();
        TestApp first(m_program, m_coordinator, Options());
        TestApp second(m_program, m_coordinator, Options());
        // The first run has removed what earlier runs left: the second's
        // description comes while it runs.
        first.whileRunning = [&] {
            const std::string description = describe("second.dat");
            EXPECT_EQ(second.InitInstance(description), 1) << c.name;
            EXPECT_FALSE(fs::exists(description)) << c.name;
        };
        EXPECT_EQ(first.InitInstance(describe("first.dat")), 1) << c.name;
        EXPECT_EQ(first.errors, std::vector<std::string>{}) << c.name;
        EXPECT_EQ(first.last, CZelkUpdateDlg::State::Refused) << c.name;
        EXPECT_EQ(first.status, "更新包签名无效！") << c.name;
        EXPECT_EQ(second.errors, std::vector<std::string>{"升级程序已在运行！"}) << c.name;
        ExpectUntouched();

        EXPECT_TRUE(fs::is_regular_file(fs::symlink_status(lock))) << c.name;
        std::vector<fs::path> aside;
        for (const auto& e : fs::directory_iterator(update))
            if (e.path().filename().string().rfind(".ZelkUpdate.lock.damaged-", 0) == 0)
                aside.push_back(e.path());
        ASSERT_EQ(aside.size(), 1u) << c.name;
        c.kept(aside[0]);
        fs::remove_all(aside[0]);
        fs::remove(lock);
    }
}

TEST_F(UpdateDialogStandInTest, Screenshots)
{
    QDir().mkpath("screenshots");
    std::string noise(3 << 20, '\0');
    for (size_t i = 0; i < noise.size(); ++i)
        noise[i] = static_cast<char>(i * 131 + (i >> 9));
    ASSERT_TRUE(WriteAll(Package("big"), noise));
    ASSERT_TRUE(s_env->Control()->setUpdatePackage(61, Package("big")));
    {
        CZelkUpdateDlg dialog(Record(61, static_cast<int>(noise.size())), m_coordinator, Options());
        dialog.show();
        zelktest::Pump(5);
        EXPECT_TRUE(dialog.grab().save("screenshots/UpdateDialog-waiting.png"));
        ASSERT_TRUE(WaitUntil([&] { return dialog.Progress() >= 30 || Ended(dialog.GetState()); }, 60000));
        s_env->Control()->setAnswering(false);
        zelktest::Pump(5);
        EXPECT_EQ(dialog.GetState(), CZelkUpdateDlg::State::Downloading);
        EXPECT_TRUE(dialog.grab().save("screenshots/UpdateDialog-downloading.png"));
        s_env->Control()->setAnswering(true);
        ASSERT_TRUE(WaitUntil([&] { return Ended(dialog.GetState()); }, 60000));
        EXPECT_TRUE(dialog.grab().save("screenshots/UpdateDialog-refused.png"));
    }
}

} // namespace
