// Replacing the program folder: the switch carries the user's data folder and
// settings over and records the version; a rollback puts back exactly what
// was there; what an interrupted run left beside the folder is cleared
// without losing the data folder.
#include "ProgramFolderSwitch.h"
#include "UpdateTestSupport.h"

#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <fcntl.h>
#include <stdio.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cerrno>
#include <filesystem>
#include <functional>
#include <set>

namespace fs = std::filesystem;
using namespace ZelkTest;
using Zelk::CProgramFolderSwitch;

// Renames as a failing file system answers them: while a test sets a fault,
// a rename it answers with an error number fails with that error; every other
// rename (and every one outside such a test) goes to the kernel unchanged.
namespace {
std::function<int(const std::string& to, unsigned flags)> g_renameFault;

struct ScopedRenameFault {
    explicit ScopedRenameFault(std::function<int(const std::string&, unsigned)> fault)
    {
        g_renameFault = std::move(fault);
    }
    ~ScopedRenameFault() { g_renameFault = nullptr; }
};

int Rename(int fromDir, const char* from, int toDir, const char* to, unsigned flags)
{
    if (g_renameFault && from && to) {
        if (const int error = g_renameFault(to, flags)) {
            errno = error;
            return -1;
        }
    }
    return static_cast<int>(::syscall(SYS_renameat2, fromDir, from, toDir, to, flags));
}
} // namespace

extern "C" int rename(const char* from, const char* to) noexcept
{
    return Rename(AT_FDCWD, from, AT_FDCWD, to, 0);
}

extern "C" int renameat2(int fromDir, const char* from, int toDir, const char* to, unsigned flags) noexcept
{
    return Rename(fromDir, from, toDir, to, flags);
}

namespace {

const char kSettings[] = "; installed\n[Config]\nZelkVersion=v5.0.0.1\n[Update]\nPublicKey=KEY\n";

class ProgramFolderSwitchTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(m_dir.isValid());
        m_parent = m_dir.path().toStdString();
        m_program = m_parent + "/zelk";
        fs::create_directories(m_program + "/Zelk Files/db");
        ASSERT_TRUE(WriteAll(m_program + "/Zelk5", "old"));
        ASSERT_TRUE(WriteAll(m_program + "/Zelk Files/ZelkConfig.ini", kSettings));
        ASSERT_TRUE(WriteAll(m_program + "/Zelk Files/db/login.db", "data"));
        ::chmod(m_program.c_str(), 0751);
    }

    std::set<std::string> Beside() const
    {
        std::set<std::string> names;
        for (const auto& e : fs::directory_iterator(m_parent))
            names.insert(e.path().filename().string());
        return names;
    }

    // Prepared and filled with a new program, not switched yet.
    void PrepareNew(CProgramFolderSwitch& folder)
    {
        std::string error;
        ASSERT_TRUE(folder.Prepare(&error)) << error;
        EXPECT_EQ(fs::path(folder.NewFolder()).parent_path(), fs::path(m_parent));
        EXPECT_EQ(fs::path(folder.NewFolder()).filename().string().compare(0, 13, ".zelk.update-"), 0);
        ASSERT_TRUE(WriteAll(folder.NewFolder() + "/Zelk5", "new"));
    }

    QTemporaryDir m_dir;
    std::string m_parent, m_program;
};

TEST_F(ProgramFolderSwitchTest, TheNewProgramTakesOverTheDataFolderAndTheOldGoesAfterTheCommit)
{
    CProgramFolderSwitch folder(m_program + "/");
    PrepareNew(folder);
    std::string error;
    ASSERT_TRUE(folder.Switch("v5.0.0.2", &error)) << error;
    EXPECT_EQ(ReadAll(m_program + "/Zelk5"), "new");
    EXPECT_EQ(ReadAll(m_program + "/Zelk Files/db/login.db"), "data");
    EXPECT_EQ(ReadAll(m_program + "/Zelk Files/ZelkConfig.ini"),
              "; installed\n[Config]\nZelkVersion=v5.0.0.2\n[Update]\nPublicKey=KEY\n");
    EXPECT_EQ(fs::status(m_program).permissions() & fs::perms::all, static_cast<fs::perms>(0751));
    // The old program waits beside until the new one has started.
    EXPECT_EQ(ReadAll(folder.NewFolder() + "/Zelk5"), "old");
    EXPECT_FALSE(fs::exists(folder.NewFolder() + "/Zelk Files"));
    folder.Commit();
    EXPECT_EQ(Beside(), std::set<std::string>{"zelk"});
}

TEST_F(ProgramFolderSwitchTest, ARollbackPutsBackWhatWasThere)
{
    {
        CProgramFolderSwitch folder(m_program);
        PrepareNew(folder);
        ASSERT_TRUE(folder.Switch("v5.0.0.2", nullptr));
        std::string error;
        ASSERT_TRUE(folder.Rollback(&error)) << error;
    }
    EXPECT_EQ(ReadAll(m_program + "/Zelk5"), "old");
    EXPECT_EQ(ReadAll(m_program + "/Zelk Files/ZelkConfig.ini"), kSettings);
    EXPECT_EQ(ReadAll(m_program + "/Zelk Files/db/login.db"), "data");
    EXPECT_EQ(Beside(), std::set<std::string>{"zelk"});
}

TEST_F(ProgramFolderSwitchTest, ASwitchThatCannotBeDoneChangesNothing)
{
    {
        CProgramFolderSwitch folder(m_program);
        PrepareNew(folder);
        // A package that brings a data folder of its own.
        fs::create_directories(folder.NewFolder() + "/Zelk Files/db");
        ASSERT_TRUE(WriteAll(folder.NewFolder() + "/Zelk Files/db/login.db", "theirs"));
        std::string error;
        EXPECT_FALSE(folder.Switch("v5.0.0.2", &error));
        EXPECT_FALSE(error.empty());
    }
    EXPECT_EQ(ReadAll(m_program + "/Zelk5"), "old");
    EXPECT_EQ(ReadAll(m_program + "/Zelk Files/ZelkConfig.ini"), kSettings);
    EXPECT_EQ(ReadAll(m_program + "/Zelk Files/db/login.db"), "data");
    // The unswitched new folder goes with its switch.
    EXPECT_EQ(Beside(), std::set<std::string>{"zelk"});
}

// The user's data folder is never removed, whichever step of the switch or of
// its roll-back the file system refuses: it stays where it is, and the next
// run's clearing brings it home.
TEST_F(ProgramFolderSwitchTest, TheDataFolderOutlivesEveryFailedStep)
{
    const std::string home = m_program + "/Zelk Files";
    struct Case {
        const char* name;
        bool rollback;      // switched, then rolled back
        bool exchangeFails; // a file system that cannot exchange two folders
        bool homeFails;     // the data folder cannot move into the program folder
    };
    const Case cases[] = {
        {"the switch cannot exchange the folders", false, true, false},
        {"the switch cannot exchange them, nor move the data folder back", false, true, true},
        {"the roll-back cannot exchange the folders", true, true, false},
        {"the roll-back cannot move the data folder back", true, false, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        for (const auto& e : fs::directory_iterator(m_parent))
            fs::remove_all(e.path());
        SetUp();
        {
            CProgramFolderSwitch folder(m_program);
            PrepareNew(folder);
            auto fault = [&](const std::string& to, unsigned flags) {
                if (c.exchangeFails && (flags & RENAME_EXCHANGE))
                    return EINVAL;
                return c.homeFails && to == home ? EIO : 0;
            };
            std::string error;
            if (c.rollback) {
                ASSERT_TRUE(folder.Switch("v5.0.0.2", &error)) << error;
                ScopedRenameFault failing(fault);
                EXPECT_FALSE(folder.Rollback(&error));
            } else {
                ScopedRenameFault failing(fault);
                EXPECT_FALSE(folder.Switch("v5.0.0.2", &error));
            }
            EXPECT_FALSE(error.empty());
        }
        // The next run, on a file system that works again.
        CProgramFolderSwitch::RemoveLeftovers(m_program);
        EXPECT_EQ(ReadAll(home + "/db/login.db"), "data");
        EXPECT_EQ(Beside(), std::set<std::string>{"zelk"});
    }
}

TEST_F(ProgramFolderSwitchTest, LeftoversGoButTheDataFolderComesHome)
{
    // A run that ended between moving the data folder and the exchange.
    fs::create_directories(m_parent + "/.zelk.update-aaaaaa");
    fs::rename(m_program + "/Zelk Files", m_parent + "/.zelk.update-aaaaaa/Zelk Files");
    // One that ended after the exchange: the old program alone.
    fs::create_directories(m_parent + "/.zelk.update-cccccc");
    ASSERT_TRUE(WriteAll(m_parent + "/.zelk.update-cccccc/Zelk5", "older"));
    // Names that are not the updater's, and a data folder that cannot go home.
    fs::create_directories(m_parent + "/.zelk.update-notes");
    fs::create_directories(m_parent + "/.other.update-dddddd");

    CProgramFolderSwitch::RemoveLeftovers(m_program);
    EXPECT_EQ(ReadAll(m_program + "/Zelk Files/db/login.db"), "data");
    EXPECT_EQ(Beside(), (std::set<std::string>{"zelk", ".zelk.update-notes", ".other.update-dddddd"}));

    fs::create_directories(m_parent + "/.zelk.update-eeeeee/Zelk Files");
    CProgramFolderSwitch::RemoveLeftovers(m_program);
    EXPECT_TRUE(fs::exists(m_parent + "/.zelk.update-eeeeee/Zelk Files"));
}

// A data folder kept on another disk stands in the program folder as a link:
// the link goes with the program like the folder would, so the new program
// finds the user's settings and data through it. Followed, the new program
// got an empty data folder of its own, the link went with the old program,
// and the new client started without the user's settings.
TEST_F(ProgramFolderSwitchTest, ADataFolderBehindALinkGoesWithTheProgram)
{
    const std::string home = m_program + "/Zelk Files";
    enum class End { kCommit, kRollback, kInterrupted };
    const struct {
        const char* name;
        End end;
        const char* version; // the settings' afterwards
    } cases[] = {
        {"the new client started", End::kCommit, "v5.0.0.2"},
        {"the new client did not start", End::kRollback, "v5.0.0.1"},
        {"the run ended between moving the link and the exchange", End::kInterrupted, "v5.0.0.1"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        for (const auto& e : fs::directory_iterator(m_parent))
            fs::remove_all(e.path());
        SetUp();
        QTemporaryDir disk;
        ASSERT_TRUE(disk.isValid());
        const std::string data = disk.path().toStdString() + "/Zelk Files";
        fs::rename(home, data);
        fs::create_directory_symlink(data, home);
        if (c.end == End::kInterrupted) {
            fs::create_directories(m_parent + "/.zelk.update-aaaaaa");
            fs::rename(home, m_parent + "/.zelk.update-aaaaaa/Zelk Files");
        } else {
            CProgramFolderSwitch folder(m_program);
            PrepareNew(folder);
            std::string error;
            ASSERT_TRUE(folder.Switch("v5.0.0.2", &error)) << error;
            if (c.end == End::kCommit)
                folder.Commit();
            else
                ASSERT_TRUE(folder.Rollback(&error)) << error;
        }
        CProgramFolderSwitch::RemoveLeftovers(m_program);
        EXPECT_EQ(ReadAll(m_program + "/Zelk5"), c.end == End::kCommit ? "new" : "old");
        ASSERT_TRUE(fs::is_symlink(home));
        EXPECT_EQ(fs::read_symlink(home).string(), data);
        EXPECT_EQ(ReadAll(data + "/ZelkConfig.ini"),
                  std::string("; installed\n[Config]\nZelkVersion=") + c.version + "\n[Update]\nPublicKey=KEY\n");
        EXPECT_EQ(ReadAll(data + "/db/login.db"), "data");
        EXPECT_EQ(Beside(), std::set<std::string>{"zelk"});
    }
}

// Clients with data roots of their own run from one program folder, so two
// updaters may run on it at once. The later one's start clears what earlier
// runs left beside the folder; a switch still under way is not such a thing,
// and the later one does not switch the folder under it.
TEST_F(ProgramFolderSwitchTest, ASecondUpdaterLeavesASwitchUnderWayAlone)
{
    struct Case {
        const char* name;
        bool switched; // the first run waits for its new client; else it unpacks
    };
    const Case cases[] = {
        {"while the new program is being unpacked", false},
        {"while the new client is being waited for", true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        for (const auto& e : fs::directory_iterator(m_parent))
            fs::remove_all(e.path());
        SetUp();
        CProgramFolderSwitch first(m_program);
        PrepareNew(first);
        std::string error;
        if (c.switched) {
            ASSERT_TRUE(first.Switch("v5.0.0.2", &error)) << error;
        }

        // The second updater's start, and its own try to install.
        CProgramFolderSwitch::RemoveLeftovers(m_program);
        {
            CProgramFolderSwitch second(m_program);
            EXPECT_FALSE(second.Prepare(&error));
        }

        if (c.switched) {
            // Its new client did not start: the old program comes back.
            EXPECT_TRUE(first.Rollback(&error)) << error;
            EXPECT_EQ(ReadAll(m_program + "/Zelk5"), "old");
            EXPECT_EQ(ReadAll(m_program + "/Zelk Files/ZelkConfig.ini"), kSettings);
        } else {
            ASSERT_TRUE(WriteAll(first.NewFolder() + "/Zelk.pak", "unpacked"));
            ASSERT_TRUE(first.Switch("v5.0.0.2", &error)) << error;
            EXPECT_EQ(ReadAll(m_program + "/Zelk5"), "new");
            EXPECT_EQ(ReadAll(m_program + "/Zelk.pak"), "unpacked");
            first.Commit();
        }
        EXPECT_EQ(ReadAll(m_program + "/Zelk Files/db/login.db"), "data");
        EXPECT_EQ(Beside(), std::set<std::string>{"zelk"});
    }
}

} // namespace
