#include "CrashHandler.h"

#include <ScopedEnv.h>

#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <csignal>
#include <cstring>
#include <cstdlib>
#include <exception>
#include <filesystem>
#include <fstream>
#include <functional>
#include <new>
#include <thread>
#include <utility>

namespace fs = std::filesystem;

namespace {

// A program folder of its own whose settings put the data root in the
// temporary folder.
class CrashHandlerTest : public ::testing::Test {
protected:
    CrashHandlerTest()
    {
        // The child is a fork of this process: it sees the same temporary folder.
        GTEST_FLAG_SET(death_test_style, "fast");
        m_program = m_dir.path().toStdString() + "/program/";
        m_root = m_dir.path().toStdString() + "/data root";
        fs::create_directories(m_program + "Zelk Files");
        std::ofstream(m_program + "Zelk Files/ZelkConfig.ini") << "[Config]\nPathType=1\nUserPath=" << m_root << "\n";
    }

    std::vector<std::string> Dumps() const
    {
        std::vector<std::string> out;
        if (fs::exists(m_root + "/Dump"))
            for (const auto& e : fs::directory_iterator(m_root + "/Dump"))
                out.push_back(e.path().string());
        return out;
    }

    QTemporaryDir m_dir;
    std::string m_program, m_root;
};

// A real invalid access; the sanitizer build's null check would otherwise
// report it and end the process before the fault reaches the handler.
__attribute__((no_sanitize("undefined"))) void WriteThroughNull(int value)
{
    volatile int* p = nullptr;
    *p = value;
}

// An allocation the system cannot give. The address sanitizer's operator new
// reports a failed allocation and ends the process itself, never calling the
// new handler, so there the handler the program installed is called as the
// failed allocation would.
void FailAllocation()
{
#if defined(__SANITIZE_ADDRESS__)
    std::get_new_handler()();
#else
    // Kept in a volatile so the allocation cannot be optimised away.
    void* volatile block = ::operator new(static_cast<size_t>(1) << 62);
    (void)block;
#endif
}

struct Crash {
    const char* name;
    std::function<void()> fault;
    const char* reason;
};

} // namespace

TEST_F(CrashHandlerTest, EveryKindOfCrashWritesADumpAndExitsWithOne)
{
    const Crash crashes[] = {
        {"invalid memory access", [] { WriteThroughNull(1); }, "SIGSEGV"},
        {"abort", [] { std::abort(); }, "SIGABRT"},
        {"arithmetic fault", [] { std::raise(SIGFPE); }, "SIGFPE"},
        {"uncaught exception", [] { std::terminate(); }, "std::terminate"},
        {"allocation failure", FailAllocation, "allocation failure"},
    };
    // The program has its backtraces prepared on a thread of its start: a
    // crash may come before or while that runs.
    const std::pair<const char*, CCrashHandler::Backtraces> preparations[] = {
        {"backtraces prepared by the handler", CCrashHandler::Backtraces::kPrepareNow},
        {"backtraces prepared on a thread", CCrashHandler::Backtraces::kPreparedElsewhere},
    };
    for (const auto& preparation : preparations) {
        for (const Crash& crash : crashes) {
            SCOPED_TRACE(std::string(crash.name) + ", " + preparation.first);
            fs::remove_all(m_root + "/Dump");
            EXPECT_EXIT(
                {
                    CCrashHandler handler(m_program, preparation.second);
                    handler.SetProcessHandlers();
                    handler.SetThreadHandlers();
                    std::thread preparing;
                    if (preparation.second == CCrashHandler::Backtraces::kPreparedElsewhere)
                        preparing = std::thread(CCrashHandler::PrepareBacktraces);
                    crash.fault();
                },
                ::testing::ExitedWithCode(1), "");
            const auto dumps = Dumps();
            ASSERT_EQ(dumps.size(), 1u);
            std::ifstream in(dumps[0]);
            const std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
            EXPECT_NE(text.find(crash.reason), std::string::npos) << text;
            // The header, then the failing thread's frames.
            const size_t frames = text.find("backtrace:\n");
            ASSERT_NE(frames, std::string::npos) << text;
            EXPECT_GT(text.size(), frames + std::strlen("backtrace:\n") + 8) << text;
        }
    }
}

TEST_F(CrashHandlerTest, ACrashOnAnotherThreadAlsoDumps)
{
    EXPECT_EXIT(
        {
            CCrashHandler handler(m_program);
            handler.SetProcessHandlers();
            handler.SetThreadHandlers();
            std::thread([] { WriteThroughNull(2); }).join();
        },
        ::testing::ExitedWithCode(1), "");
    EXPECT_EQ(Dumps().size(), 1u);
}

TEST_F(CrashHandlerTest, DumpNamesCarryMinuteAndMillisecondsButNotSeconds)
{
    EXPECT_EQ(CCrashHandler::DumpFileName(2026, 3, 7, 9, 5, 42), "202603070905042.dmp");
    EXPECT_EQ(CCrashHandler::DumpFileName(2026, 12, 31, 23, 59, 999), "202612312359999.dmp");
}

TEST_F(CrashHandlerTest, DataRootFollowsTheInstallationSettings)
{
    EXPECT_EQ(CCrashHandler::FindDataRoot(m_program), m_root);

    std::ofstream(m_program + "Zelk Files/ZelkConfig.ini") << "[Config]\nPathType=2\nUserPath2=Zelk Data\n";
    const char* oldHome = std::getenv("HOME");
    const std::string saved = oldHome ? oldHome : "";
    setenv("HOME", m_dir.path().toStdString().c_str(), 1);
    EXPECT_EQ(CCrashHandler::FindDataRoot(m_program), m_dir.path().toStdString() + "/Documents/Zelk Data");
    setenv("HOME", saved.c_str(), 1);

    fs::remove(m_program + "Zelk Files/ZelkConfig.ini");
    EXPECT_EQ(CCrashHandler::FindDataRoot(m_program), m_program + "Zelk Files");
}

// A second client on the same program folder with its own files folder: its
// dumps (and the lock and log that take the same root) are its own.
TEST_F(CrashHandlerTest, DataRootFollowsTheFilesFolderNamedForThisProgramFolder)
{
    const std::string own = m_dir.path().toStdString() + "/second/Zelk Files";
    zelktest::ScopedEnv folder("ZELK_FILES_DIR", own);
    {
        zelktest::ScopedEnv forProgram("ZELK_FILES_DIR_FOR", m_program);
        EXPECT_EQ(CCrashHandler::FindDataRoot(m_program), own);
        fs::create_directories(own);
        std::ofstream(own + "/ZelkConfig.ini") << "[Config]\nPathType=1\nUserPath=" << own << "/data\n";
        EXPECT_EQ(CCrashHandler::FindDataRoot(m_program), own + "/data");
    }
    zelktest::ScopedEnv otherProgram("ZELK_FILES_DIR_FOR", m_dir.path().toStdString() + "/other program/");
    EXPECT_EQ(CCrashHandler::FindDataRoot(m_program), m_root);
}
