#include "base/LogFolders.h"

#include <glog/logging.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

namespace fs = std::filesystem;

namespace {

// A data root of its own, removed with the fixture; glog's flags as they were.
class LogFoldersTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        std::string pattern = (fs::temp_directory_path() / "logfolders.XXXXXX").string();
        ASSERT_NE(::mkdtemp(pattern.data()), nullptr);
        m_root = pattern;
        m_minLevel = FLAGS_minloglevel;
        m_toStderr = FLAGS_logtostderr;
        m_threshold = FLAGS_stderrthreshold;
        FLAGS_minloglevel = google::GLOG_INFO;
    }

    void TearDown() override
    {
        Zelk::RemoveLogFolders();
        FLAGS_minloglevel = m_minLevel;
        FLAGS_logtostderr = m_toStderr;
        FLAGS_stderrthreshold = m_threshold;
        std::error_code ignored;
        fs::remove_all(m_root, ignored);
    }

    std::vector<fs::path> Files(const std::string& folder, const std::string& prefix) const
    {
        std::vector<fs::path> files;
        for (const auto& entry : fs::directory_iterator(m_root + "/Log/" + folder))
            if (entry.path().filename().string().rfind(prefix, 0) == 0)
                files.push_back(entry.path());
        return files;
    }

    static std::string Read(const fs::path& path)
    {
        std::ifstream in(path, std::ios::binary);
        return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    }

    void Touch(const std::string& folder, const std::string& name, int daysAgo) const
    {
        const fs::path path = fs::path(m_root) / "Log" / folder / name;
        fs::create_directories(path.parent_path());
        std::ofstream(path) << "an earlier run\n";
        fs::last_write_time(path, fs::file_time_type::clock::now() - std::chrono::hours(24 * daysAgo));
    }

    std::string m_root;

private:
    int m_minLevel = 0;
    bool m_toStderr = false;
    int m_threshold = 0;
};

// Weeks of a signed-in client: a full file is closed and another begun, and of
// the program's files (earlier runs' first) only the newest few stay; other
// programs' logs in the shared folder are not touched.
TEST_F(LogFoldersTest, FullFilesRollOverAndOnlyTheNewestAreKept)
{
    for (int day = 1; day <= 4; ++day)
        Touch("Info", "logtest.2026010" + std::to_string(day) + "-080000.42.log", 10 - day);
    Touch("Info", "other.20260101-080000.42.log", 30);
    Touch("Info", "logtest.notes.txt", 30);

    Zelk::LogFolderLimits limits;
    limits.fileBytes = 2000;
    limits.keptFiles = 3;
    Zelk::InstallLogFolders(m_root, "logtest", limits);
    const std::string filler(100, 'x');
    for (int i = 0; i < 200; ++i)
        LOG(INFO) << "line " << i << " " << filler;
    LOG(WARNING) << "a warning line";
    Zelk::RemoveLogFolders();

    const std::vector<fs::path> info = Files("Info", "logtest.");
    ASSERT_EQ(info.size(), 4u); // three logs, and the file that is no log
    std::string kept;
    for (const fs::path& file : info) {
        if (file.extension() != ".log")
            continue;
        EXPECT_LE(fs::file_size(file), limits.fileBytes) << file;
        EXPECT_EQ(Read(file).find("an earlier run"), std::string::npos) << file;
        kept += Read(file);
    }
    EXPECT_NE(kept.find("line 199 "), std::string::npos);
    EXPECT_EQ(kept.find("line 150 "), std::string::npos);
    EXPECT_EQ(Files("Info", "other.").size(), 1u);

    // The folders that took a line each keep their one file.
    const std::vector<fs::path> warning = Files("Warning", "logtest.");
    ASSERT_EQ(warning.size(), 1u);
    EXPECT_NE(Read(warning.front()).find("a warning line"), std::string::npos);
}

// Daily starts of a client that writes little: each start begins a file per
// folder; the oldest runs' files go, the recent ones stay whole.
TEST_F(LogFoldersTest, EarlierRunsBeyondTheKeptNumberAreRemovedOldestFirst)
{
    for (int day = 1; day <= 5; ++day)
        Touch("Error", "logtest.2026010" + std::to_string(day) + "-080000.42.log", 10 - day);

    Zelk::LogFolderLimits limits;
    limits.keptFiles = 3;
    Zelk::InstallLogFolders(m_root, "logtest", limits);
    LOG(ERROR) << "an error line";
    Zelk::RemoveLogFolders();

    std::vector<std::string> names;
    for (const fs::path& file : Files("Error", "logtest."))
        names.push_back(file.filename().string());
    std::sort(names.begin(), names.end());
    ASSERT_EQ(names.size(), 3u);
    EXPECT_EQ(names[0], "logtest.20260104-080000.42.log");
    EXPECT_EQ(names[1], "logtest.20260105-080000.42.log");
    EXPECT_NE(Read(fs::path(m_root) / "Log" / "Error" / names[2]).find("an error line"), std::string::npos);
}

} // namespace
