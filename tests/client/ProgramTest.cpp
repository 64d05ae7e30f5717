// The program itself, copied into a program folder of its own so that its
// data root is the test's: one client per data root, an orderly end on
// SIGTERM, and its log folders. And how it is put together: the program up to
// its login window needs no connection library, and the client it loads
// takes the layers they share from the program's library, never a copy.
#include <EventWait.h>

#include <win/Shell.h>

#include <QCoreApplication>
#include <QProcess>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <fcntl.h>
#include <signal.h>
#include <sys/file.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <set>
#include <sstream>
#include <vector>
#include <fstream>
#include <thread>

namespace fs = std::filesystem;

namespace {

std::string Logs(const fs::path& dir)
{
    std::string text;
    if (!fs::exists(dir))
        return text;
    for (const auto& e : fs::directory_iterator(dir)) {
        std::ifstream in(e.path());
        text += std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    }
    return text;
}

std::string Maps(pid_t pid)
{
    std::ifstream in("/proc/" + std::to_string(pid) + "/maps");
    return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

bool LockHeld(const std::string& path)
{
    const int fd = ::open(path.c_str(), O_RDWR | O_CLOEXEC);
    if (fd < 0)
        return false;
    const bool held = ::flock(fd, LOCK_EX | LOCK_NB) != 0;
    ::close(fd);
    return held;
}

// What a tool prints on its standard output.
std::string Output(const QString& tool, const QStringList& args)
{
    QProcess process;
    process.start(tool, args);
    if (!process.waitForFinished(60000))
        return std::string();
    return process.readAllStandardOutput().toStdString();
}

// The symbols a library defines itself (code and data, not the weak copies
// of inline functions every library may carry), from its dynamic table.
std::set<std::string> StrongSymbols(const fs::path& library)
{
    std::set<std::string> symbols;
    std::istringstream lines(Output("nm", {"-D", "--defined-only", QString::fromStdString(library.string())}));
    std::string address, type, name;
    while (lines >> address >> type >> name) {
        if (type == "T" || type == "D" || type == "B" || type == "R")
            symbols.insert(name);
    }
    // The linker's own markers.
    for (const char* marker : {"_edata", "_end", "__bss_start", "_init", "_fini"})
        symbols.erase(marker);
    return symbols;
}

// The program copied into a folder of its own (its bin/) below dir.
fs::path CopyProgram(const QTemporaryDir& dir)
{
    const fs::path program = fs::path(dir.path().toStdString()) / "bin";
    fs::create_directories(program);
    const fs::path built = QCoreApplication::applicationDirPath().toStdString();
    for (const char* file : {"Zelk5", "libZelkUi.so", "libZelkClient.so", "libZelkDataSource.so"})
        fs::copy_file(built / file, program / file);
    fs::copy(built / "Res", program / "Res", fs::copy_options::recursive);
    fs::copy(built / "cofxml", program / "cofxml", fs::copy_options::recursive);
    return program;
}

} // namespace

TEST(ProgramTest, TheLoginWindowNeedsNoConnectionLibraryAndTheClientNoSecondCopyOfTheSharedLayers)
{
    const fs::path built = QCoreApplication::applicationDirPath().toStdString();
    const std::string needed = Output("ldd", {QString::fromStdString((built / "Zelk5").string())});
    ASSERT_NE(needed.find("libZelkUi.so"), std::string::npos) << needed;
    for (const char* library : {"libIce", "libGlacier2", "libprotobuf", "libcrypto", "libsqlcipher", "libDepotcore",
                                "libZelkDataSource", "libZelkClient", "libQt6WebEngine"})
        EXPECT_EQ(needed.find(library), std::string::npos) << library;
    // Nor the JSON library: the messages' JSON is the client's, which brings it.
    EXPECT_EQ(needed.find("libjsoncpp"), std::string::npos);
    EXPECT_NE(Output("ldd", {QString::fromStdString((built / "libZelkClient.so").string())}).find("libjsoncpp"),
              std::string::npos);

    const std::set<std::string> shared = StrongSymbols(built / "libZelkUi.so");
    const std::set<std::string> client = StrongSymbols(built / "libZelkClient.so");
    ASSERT_GT(shared.size(), 100u);
    EXPECT_TRUE(client.count("ZelkClientRun"));
    EXPECT_TRUE(client.count("ZelkClientOpenLoginStore"));
    std::vector<std::string> twice;
    for (const std::string& symbol : client)
        if (shared.count(symbol))
            twice.push_back(symbol);
    EXPECT_TRUE(twice.empty()) << twice.size() << " symbols in both, the first " << twice.front();
}

TEST(ProgramTest, ASecondStartActivatesTheFirstAndEndsAndTheFirstEndsInOrderOnSigterm)
{
    QTemporaryDir dir;
    // A build folder of its own: the program in its bin/.
    const fs::path program = CopyProgram(dir);
    const fs::path root = program / "Zelk Files";
    setenv("QT_QPA_PLATFORM", "offscreen", 1);

    win::Process first;
    ASSERT_TRUE(first.Start((program / "Zelk5").string(), {}));
    ASSERT_TRUE(zelktest::WaitUntil([&] { return LockHeld((root / ".Zelk5.lock").string()); }, 90000, 10));
    // The client's run logs it once it is loaded behind the login window.
    EXPECT_TRUE(zelktest::WaitUntil(
        [&] { return Logs(root / "Log/Info").find("当前版本号:") != std::string::npos; }, 90000, 10));
    // The web engine waits for the first page; the login shows none.
    EXPECT_EQ(Maps(first.Pid()).find("libQt6WebEngineCore"), std::string::npos);

    win::Process second;
    ASSERT_TRUE(second.Start((program / "Zelk5").string(), {}));
    ASSERT_TRUE(second.Wait(90000));
    EXPECT_EQ(second.ExitCode(), 0);
    EXPECT_TRUE(zelktest::WaitUntil(
        [&] { return Logs(root / "Log/Info").find("activating the window") != std::string::npos; }, 90000, 10));
    EXPECT_FALSE(first.Wait(0));

    // The run script asks first: the running client comes forward and no
    // package step, build or stand-in follows (a build would fail here: the
    // tools it calls are stand-ins that only refuse).
    const fs::path tools = program / "no-tools";
    fs::create_directories(tools);
    for (const char* tool : {"cmake", "apt-get", "sudo"}) {
        std::ofstream(tools / tool) << "#!/bin/sh\necho \"$0 must not run\" >&2\nexit 1\n";
        fs::permissions(tools / tool, fs::perms::owner_all);
    }
    win::Process script;
    ASSERT_TRUE(script.Start("/usr/bin/env",
                             {"ZELK_BUILD_DIR=" + program.parent_path().string(), "PATH=" + tools.string() + ":/usr/bin:/bin",
                              "bash", std::string(ZELK_SOURCE_DIR) + "/tools/run-client.sh"}));
    ASSERT_TRUE(script.Wait(20000));
    EXPECT_EQ(script.ExitCode(), 0);
    EXPECT_FALSE(fs::exists(program.parent_path() / "CMakeCache.txt"));
    EXPECT_FALSE(first.Wait(0));

    ::kill(first.Pid(), SIGTERM);
    ASSERT_TRUE(first.Wait(90000));
    EXPECT_EQ(first.ExitCode(), 0);
    EXPECT_FALSE(fs::exists(root / "Dump"));
    // Each folder keeps its own severity.
    EXPECT_EQ(Logs(root / "Log/Info").find("\nW"), std::string::npos);

    // Asked with nobody running, it starts nothing and says so.
    win::Process asked;
    setenv("ZELK_RAISE_ONLY", "1", 1);
    ASSERT_TRUE(asked.Start((program / "Zelk5").string(), {}));
    unsetenv("ZELK_RAISE_ONLY");
    ASSERT_TRUE(asked.Wait(10000));
    EXPECT_EQ(asked.ExitCode(), 3);
    EXPECT_FALSE(LockHeld((root / ".Zelk5.lock").string()));
}

// A second account on one computer: a start with a data root of its own
// (ZELK_FILES_DIR for this program folder) takes its own lock and log beside
// the first client instead of raising it.
TEST(ProgramTest, TwoClientsWithDataRootsOfTheirOwnRunSideBySideFromOneProgramFolder)
{
    QTemporaryDir dir;
    const fs::path program = CopyProgram(dir);
    const fs::path roots[] = {fs::path(dir.path().toStdString()) / "first" / "Zelk Files",
                              fs::path(dir.path().toStdString()) / "second" / "Zelk Files"};
    setenv("QT_QPA_PLATFORM", "offscreen", 1);
    auto start = [&](win::Process& process, const fs::path& root) {
        return process.Start("/usr/bin/env", {"ZELK_FILES_DIR=" + root.string(), "ZELK_FILES_DIR_FOR=" + program.string(),
                                              (program / "Zelk5").string()});
    };

    win::Process clients[2];
    // A failing check leaves no client behind.
    struct EndClients {
        win::Process (&clients)[2];
        ~EndClients()
        {
            for (win::Process& client : clients)
                if (client.Pid() > 0 && !client.Wait(0)) {
                    ::kill(client.Pid(), SIGTERM);
                    if (!client.Wait(30000))
                        client.Terminate(1);
                }
        }
    } end{clients};
    for (int i = 0; i < 2; ++i) {
        ASSERT_TRUE(start(clients[i], roots[i]));
        ASSERT_TRUE(zelktest::WaitUntil([&] { return LockHeld((roots[i] / ".Zelk5.lock").string()); }, 90000, 10));
        EXPECT_TRUE(zelktest::WaitUntil(
            [&] { return Logs(roots[i] / "Log/Info").find("当前版本号:") != std::string::npos; }, 90000, 10));
    }
    EXPECT_FALSE(clients[0].Wait(0));
    EXPECT_FALSE(clients[1].Wait(0));
    // Nothing of theirs in the program folder's own files.
    EXPECT_FALSE(fs::exists(program / "Zelk Files" / ".Zelk5.lock"));
    EXPECT_FALSE(fs::exists(program / "Zelk Files" / "Log"));

    // A start on the first one's data root still only brings that one forward.
    win::Process again;
    ASSERT_TRUE(start(again, roots[0]));
    ASSERT_TRUE(again.Wait(90000));
    EXPECT_EQ(again.ExitCode(), 0);
    EXPECT_TRUE(zelktest::WaitUntil(
        [&] { return Logs(roots[0] / "Log/Info").find("activating the window") != std::string::npos; }, 90000, 10));
    EXPECT_EQ(Logs(roots[1] / "Log/Info").find("activating the window"), std::string::npos);

    for (win::Process& client : clients) {
        ::kill(client.Pid(), SIGTERM);
        ASSERT_TRUE(client.Wait(90000));
        EXPECT_EQ(client.ExitCode(), 0);
    }
}
