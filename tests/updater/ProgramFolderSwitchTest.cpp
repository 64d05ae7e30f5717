// Replacing the program folder: the switch carries the user's data folder and
// settings over and records the version; a rollback puts back exactly what
// was there; what an interrupted run left beside the folder is cleared
// without losing the data folder.
#include "ProgramFolderSwitch.h"
#include "UpdateTestSupport.h"

#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <filesystem>
#include <set>

namespace fs = std::filesystem;
using namespace ZelkTest;
using Zelk::CProgramFolderSwitch;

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

} // namespace
