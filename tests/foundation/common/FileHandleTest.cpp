/*
 * Drives CFileHandle on real files: opening with flags, reading, writing, seeking and closing. The
 * flags decide whether a file is created, emptied, kept or refused. An open handle refuses a
 * second Open, and a closed one answers -1 or false to everything tested except Close. In the last
 * test two threads share one handle, and Close must end the writer's loop without a block reaching
 * the file opened next.
 */
#include <common/FileHandle.h>

#include <gtest/gtest.h>

#include <QString>
#include <QTemporaryDir>

#include <atomic>
#include <fstream>
#include <iterator>
#include <string>
#include <thread>

using Zelk::CFileHandle;

namespace {

class FileHandleTest : public ::testing::Test {
protected:
    std::string Path(const char* name) const { return (m_dir.path() + "/" + name).toStdString(); }
    static std::wstring Wide(const std::string& path) { return QString::fromStdString(path).toStdWString(); }

    static void Put(const std::string& path, const std::string& content)
    {
        std::ofstream(path, std::ios::binary) << content;
    }
    static std::string Get(const std::string& path)
    {
        std::ifstream in(path, std::ios::binary);
        return std::string(std::istreambuf_iterator<char>(in), {});
    }

    QTemporaryDir m_dir;
};

} // namespace

TEST_F(FileHandleTest, OpenFlagsDecideCreationAndContent)
{
    // 0x1A is 0x0A plus the bit 0x10: with that bit old content is gone after opening, without it
    // the content stays, and both create a missing file. kTruncate empties too but doesn't create.
    const struct {
        const char* name;
        int flags;
        bool existsBefore;
        bool opens;
        const char* contentAfter; // null: no file afterwards
    } cases[] = {
        {"read missing", CFileHandle::kRead, false, false, nullptr},
        {"read existing", CFileHandle::kRead, true, true, "old"},
        {"write missing, no create", CFileHandle::kWrite, false, false, nullptr},
        {"create and empty (new)", 0x1A, false, true, ""},
        {"create and empty (existing)", 0x1A, true, true, ""},
        {"create, keep content", 0x0A, true, true, "old"},
        {"create, keep content (new)", 0x0A, false, true, ""},
        {"truncate existing", CFileHandle::kWrite | CFileHandle::kTruncate, true, true, ""},
        {"truncate missing", CFileHandle::kWrite | CFileHandle::kTruncate, false, false, nullptr},
        // Emptying needs write access; a reader must never destroy the file.
        {"truncate read-only", CFileHandle::kRead | CFileHandle::kTruncate, true, false, "old"},
    };
    int n = 0;
    for (const auto& c : cases) {
        const std::string path = Path(("f" + std::to_string(n++)).c_str());
        if (c.existsBefore)
            Put(path, "old");
        CFileHandle file;
        EXPECT_EQ(file.Open(Wide(path), c.flags), c.opens) << c.name;
        file.Close();
        // Get gives empty text for a missing file as well, so existence needs its own test.
        std::ifstream probe(path);
        EXPECT_EQ(probe.good(), c.contentAfter != nullptr) << c.name;
        if (c.contentAfter) {
            EXPECT_EQ(Get(path), c.contentAfter) << c.name;
        }
    }
}

TEST_F(FileHandleTest, SecondOpenFailsAndKeepsTheFirstFile)
{
    Put(Path("a"), "first");
    Put(Path("b"), "second");
    CFileHandle file;
    ASSERT_TRUE(file.Open(Wide(Path("a")), CFileHandle::kRead));
    // The refused call must leave the handle on the first file at position 0: the read below gives
    // its five bytes, not the six of the second.
    EXPECT_FALSE(file.Open(Wide(Path("b")), CFileHandle::kRead));
    char buffer[16] = {};
    EXPECT_EQ(file.Read(buffer, sizeof buffer), 5);
    EXPECT_EQ(std::string(buffer), "first");
}

TEST_F(FileHandleTest, ClosedHandleRefusesEveryOperation)
{
    CFileHandle file;
    char buffer[4];
    int64_t value = 0;
    EXPECT_EQ(file.Read(buffer, 4), -1);
    EXPECT_EQ(file.Write("x", 1), -1);
    EXPECT_FALSE(file.Seek(0, CFileHandle::kBegin));
    EXPECT_FALSE(file.Tell(value));
    EXPECT_FALSE(file.GetSize(value));
    // Closing a handle that isn't open counts as success, so callers needn't ask first.
    EXPECT_TRUE(file.Close());
    EXPECT_FALSE(file.Open(Wide(m_dir.path().toStdString()), CFileHandle::kRead)) << "a folder is no file";
}

TEST_F(FileHandleTest, ReadsWritesAndMovesBeyond4GiB)
{
    const std::wstring path = Wide(Path("big"));
    CFileHandle file;
    // Neither kRead nor kWrite is named, yet this handle is both written and read below.
    ASSERT_TRUE(file.Open(path, CFileHandle::kCreate | CFileHandle::kEmpty));
    // 5368709123, past the 32-bit limit of 4294967295. The 5 is widened before the shift because 5
    // << 30 doesn't fit an int.
    const int64_t far = (int64_t(5) << 30) + 3; // sparse: nothing in between is stored
    ASSERT_TRUE(file.Seek(far, CFileHandle::kBegin));
    EXPECT_EQ(file.Write("tail", 4), 4);
    int64_t size = 0, at = 0;
    ASSERT_TRUE(file.GetSize(size));
    EXPECT_EQ(size, far + 4);
    ASSERT_TRUE(file.Seek(-4, CFileHandle::kEnd));
    ASSERT_TRUE(file.Tell(at));
    EXPECT_EQ(at, far);
    char buffer[8] = {};
    // Eight bytes are asked for and four are left: a short read returns the count it got. At the
    // end the count is 0, distinct from the -1 of a closed handle.
    EXPECT_EQ(file.Read(buffer, 8), 4);
    EXPECT_EQ(std::string(buffer), "tail");
    EXPECT_EQ(file.Read(buffer, 8), 0) << "end of file";
    ASSERT_TRUE(file.Seek(-2, CFileHandle::kCurrent));
    ASSERT_TRUE(file.Tell(at));
    EXPECT_EQ(at, far + 2);
    EXPECT_FALSE(file.Seek(-1, CFileHandle::kBegin));
}

TEST_F(FileHandleTest, AppendAddsAtTheEnd)
{
    Put(Path("log"), "one");
    CFileHandle file;
    ASSERT_TRUE(file.Open(Wide(Path("log")), CFileHandle::kAppend));
    // Moving to the start makes no difference: in append mode the write still lands behind the old
    // text.
    file.Seek(0, CFileHandle::kBegin);
    EXPECT_EQ(file.Write("two", 3), 3);
    file.Close();
    EXPECT_EQ(Get(Path("log")), "onetwo");
}

// One thread writes a download's blocks while another closes the handle (a
// cancel) and the process opens its next file, which gets the freed
// descriptor number: no block may land in that file.
TEST_F(FileHandleTest, AWriteRacingACloseNeverReachesTheNextFileOpened)
{
    const std::string block(4096, 'w');
    for (int round = 0; round < 100; ++round) {
        CFileHandle download;
        ASSERT_TRUE(
            download.Open(Wide(Path("download")), CFileHandle::kWrite | CFileHandle::kCreate | CFileHandle::kEmpty));
        std::atomic<bool> started{false};
        std::thread writer([&] {
            started = true;
            // Blocks as they come from the network, not back to back.
            while (download.Write(block.data(), static_cast<int>(block.size())) > 0)
                std::this_thread::yield();
        });
        while (!started)
            std::this_thread::yield();
        // Ends the writer's loop, since Write on a closed handle returns -1. If it went on
        // returning a positive count, join would wait forever.
        download.Close();
        // Opened at once, while the writer may still be inside a Write.
        CFileHandle next;
        ASSERT_TRUE(next.Open(Wide(Path("next")), CFileHandle::kWrite | CFileHandle::kCreate | CFileHandle::kEmpty));
        // The writer must have ended before the file is checked, or a late block would be missed,
        // and before download, which it uses by reference, is destroyed.
        writer.join();
        next.Close();
        ASSERT_EQ(Get(Path("next")), "") << "round " << round;
    }
}
