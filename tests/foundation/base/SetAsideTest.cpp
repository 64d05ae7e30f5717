/*
 * Checks Zelk::SetAsideNonFolder against a place that holds nothing, a folder, a file or a
 * symbolic link. Each case builds the place under a temporary root, makes one call and compares
 * the result with what then lies in the root. All cases use the same path, so each must clear it
 * for the next.
 */
#include "base/SetAside.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <vector>

namespace fs = std::filesystem;

namespace {

class SetAsideTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        std::string pattern = (fs::temp_directory_path() / "setaside.XXXXXX").string();
        // mkdtemp writes the final name over the X characters, so pattern holds the real path
        // afterwards.
        ASSERT_NE(::mkdtemp(pattern.data()), nullptr);
        m_root = pattern;
    }
    void TearDown() override
    {
        std::error_code ignored;
        fs::remove_all(m_root, ignored);
    }

    // What was moved aside from name, by its dated name.
    std::vector<fs::path> Aside(const std::string& name) const
    {
        std::vector<fs::path> found;
        for (const auto& e : fs::directory_iterator(m_root))
            if (e.path().filename().string().rfind(name + ".damaged-", 0) == 0)
                found.push_back(e.path());
        return found;
    }

    std::string m_root;
};

// A folder's place: a folder, or a link to one, stays; anything else goes
// aside whole, so that the folder can be made.
TEST_F(SetAsideTest, WhatIsNoFolderLeavesAFoldersPlace)
{
    const std::string place = m_root + "/certs";
    const struct {
        const char* name;
        std::function<void()> make;
        bool movedAside;
    } cases[] = {
        {"nothing", [] {}, false},
        {"a folder", [&] { fs::create_directory(place); }, false},
        {"a link to a folder",
         [&] {
             fs::create_directory(m_root + "/real");
             fs::create_directory_symlink(m_root + "/real", place);
         },
         false},
        {"a file", [&] { std::ofstream(place) << "kept"; }, true},
        {"a link to a file",
         [&] {
             std::ofstream(m_root + "/real") << "kept";
             fs::create_symlink(m_root + "/real", place);
         },
         true},
        {"a link to nothing", [&] { fs::create_symlink(m_root + "/nowhere", place); }, true},
    };
    for (const auto& c : cases) {
        c.make();
        // The folder paths the callers hold end in a slash.
        EXPECT_EQ(Zelk::SetAsideNonFolder(place + "/", "[SetAsideTest]"), c.movedAside) << c.name;
        const std::vector<fs::path> aside = Aside("certs");
        // Must stop the test on a mismatch, because aside[0] is used below.
        ASSERT_EQ(aside.size(), c.movedAside ? 1u : 0u) << c.name;
        if (c.movedAside) {
            // symlink_status looks at the link itself. Plain exists would follow a link to nothing
            // and report the place as free even if the link were still there.
            EXPECT_FALSE(fs::exists(fs::symlink_status(place))) << c.name;
            fs::remove(aside[0]);
        }
        std::error_code ignored;
        // Removes a link without touching its target, so real, a folder or a file, is removed
        // separately.
        fs::remove(place, ignored);
        fs::remove_all(m_root + "/real", ignored);
    }
}

} // namespace
