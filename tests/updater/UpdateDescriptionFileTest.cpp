// Which description files the updater takes: the client's own, from the Update
// folder of the data root it names, readable by its owner only, for the
// updater's own program folder and a version that can name a file.
#include "UpdateDescriptionFile.h"

#include <ZelkSlice/UpdateRecordCodec.h>

#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <functional>

namespace fs = std::filesystem;
using Zelk::CUpdateDescriptionFile;

namespace {

// Builds a program folder with its data root inside a temporary directory, writes description
// files there and checks what Open answers. Record gives a description that is accepted as it
// stands, and Write stores it with a chosen mode, so each refused case departs from a good file in
// its place, mode, type or content. Open's result and the file's fate are checked together. The
// version test at the end needs no files and checks the text rule alone.
class UpdateDescriptionFileTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(m_dir.isValid());
        // The space and the non-ASCII letters make each test also run through a path that plain
        // ASCII handling would break.
        m_program = m_dir.path().toStdString() + "/程序 folder";
        m_dataRoot = m_program + "/Zelk Files";
        fs::create_directories(m_dataRoot + "/Update");
        // The second root has an Update folder of its own, so a file there is refused for
        // belonging to another root, not for lacking the folder name.
        fs::create_directories(m_dir.path().toStdString() + "/other/Update");
    }

    Zelk::UpgradeDescription Record() const
    {
        Zelk::UpgradeDescription record;
        record.version.packageId = 3;
        record.version.version = "v5.0.0.2";
        record.routerIdentity.name = "router";
        record.routerIdentity.category = "Glacier2-SSL";
        record.host = "127.0.0.1";
        record.port = 4064;
        record.context["Signature"] = "secret";
        record.certFile = m_dataRoot + "/db/certs/cacert.pem";
        record.keyFile = m_dataRoot + "/db/certs/priv.pem";
        record.dataRoot = m_dataRoot;
        record.installPath = m_program;
        return record;
    }

    // The stream is a temporary that closes at the end of its statement, so the bytes are on file
    // before the mode is set. chmod gives the exact mode whatever the umask, which the
    // group-readable case with 0640 depends on.
    std::string Write(const std::string& path, const Ice::ByteSeq& bytes, mode_t mode = 0600) const
    {
        std::ofstream(path, std::ios::binary).write(reinterpret_cast<const char*>(bytes.data()),
                                                    static_cast<std::streamsize>(bytes.size()));
        ::chmod(path.c_str(), mode);
        return path;
    }
    std::string Write(const std::string& path, const Zelk::UpgradeDescription& record, mode_t mode = 0600) const
    {
        return Write(path, Zelk::UpdateRecordCodec::Encode(record), mode);
    }
    std::string InUpdate(const std::string& name) const { return m_dataRoot + "/Update/" + name; }

    QTemporaryDir m_dir;
    std::string m_program, m_dataRoot;
};

TEST_F(UpdateDescriptionFileTest, TheClientsDescriptionIsReadAndDeletedWithItsSecrets)
{
    const Zelk::UpgradeDescription record = Record();
    const std::string path = Write(InUpdate("0123456789abcdef0123456789abcdef.dat"), record);
    CUpdateDescriptionFile file;
    // The folder is passed with a trailing slash while the record's installPath has none; the two
    // must still count as the same folder.
    ASSERT_EQ(file.Open(path, m_program + "/"), CUpdateDescriptionFile::kOpened);
    // Comparing the encoded bytes covers each field the codec writes, without naming them one by
    // one.
    EXPECT_EQ(Zelk::UpdateRecordCodec::Encode(file.Record()), Zelk::UpdateRecordCodec::Encode(record));
    file.Delete();
    EXPECT_FALSE(fs::exists(path));
    // Delete also empties the record in memory, so whatever needs the context or the key path must
    // copy it before this call.
    EXPECT_TRUE(file.Record().context.empty());
    EXPECT_TRUE(file.Record().keyFile.empty());
}

TEST_F(UpdateDescriptionFileTest, OtherFilesAreRefusedAndOnlyTheClientsOwnAreDeleted)
{
    const std::string other = m_dir.path().toStdString() + "/other";
    struct Case {
        const char* name;
        std::function<std::string()> make; // gives the path
        CUpdateDescriptionFile::Result result;
        // Whether the path is gone after Open alone, as this test never calls Delete. It is true
        // for files that passed the checks of place, type and mode but whose content was refused.
        bool deleted;
    };
    const Case cases[] = {
        {"no path", [] { return std::string(); }, CUpdateDescriptionFile::kNoPath, false},
        {"no file", [&] { return InUpdate("none.dat"); }, CUpdateDescriptionFile::kMissing, false},
        {"in the data root itself", [&] { return Write(m_dataRoot + "/a.dat", Record()); },
         CUpdateDescriptionFile::kNotInUpdateFolder, false},
        {"no .dat name", [&] { return Write(InUpdate("a.txt"), Record()); },
         CUpdateDescriptionFile::kNotInUpdateFolder, false},
        {"another data root's Update folder", [&] { return Write(other + "/Update/a.dat", Record()); },
         CUpdateDescriptionFile::kNotInUpdateFolder, false},
        {"readable by the group", [&] { return Write(InUpdate("a.dat"), Record(), 0640); },
         CUpdateDescriptionFile::kUnsafe, false},
        {"a link to a description",
         [&] {
             // The target is a good description with mode 0600, so the link itself is the one
             // reason left to refuse it.
             Write(other + "/real.dat", Record());
             fs::create_symlink(other + "/real.dat", InUpdate("link.dat"));
             return InUpdate("link.dat");
         },
         CUpdateDescriptionFile::kUnsafe, false},
        {"a folder", [&] { fs::create_directory(InUpdate("dir.dat")); return InUpdate("dir.dat"); },
         CUpdateDescriptionFile::kUnsafe, false},
        {"bytes that hold no record", [&] { return Write(InUpdate("cut.dat"), Ice::ByteSeq{7, 0, 0}); },
         CUpdateDescriptionFile::kUndecodable, true},
        {"another program folder",
         [&] {
             Zelk::UpgradeDescription r = Record();
             r.installPath = other;
             return Write(InUpdate("a.dat"), r);
         },
         CUpdateDescriptionFile::kOtherProgram, true},
        {"a version that climbs out of the folder",
         [&] {
             Zelk::UpgradeDescription r = Record();
             // The text starts with a valid version, so a check of the beginning alone would let
             // it through.
             r.version.version = "v1.0.0.0/../../../x";
             return Write(InUpdate("a.dat"), r);
         },
         CUpdateDescriptionFile::kBadVersion, true},
    };
    for (const Case& c : cases) {
        // The file is made here and not while the table is built, so several cases can use the
        // name a.dat in turn.
        const std::string path = c.make();
        CUpdateDescriptionFile file;
        EXPECT_EQ(file.Open(path, m_program), c.result) << c.name;
        EXPECT_FALSE(CUpdateDescriptionFile::Message(c.result).empty()) << c.name;
        // With no path or no file there was nothing to delete, and the absent file would read as a
        // deletion.
        if (!path.empty() && c.result != CUpdateDescriptionFile::kMissing) {
            // symlink_status looks at the link itself, so a removed link is noticed even while its
            // target remains.
            EXPECT_EQ(!fs::exists(fs::symlink_status(path)), c.deleted) << c.name;
        }
        std::error_code ignored;
        // Clears the name for the next case. It removes a folder as well as a file, takes a link
        // without its target, and the error code keeps the empty path from throwing.
        fs::remove_all(path, ignored);
    }
}

// Each number must fit 32 bits: 4294967295 passes and 4294967296 does not. The length is bounded
// too, since 00000000001 has the value 1 but is refused for its eleven digits. Signs, spaces, a
// capital V and anything after the fourth number are refused as well.
TEST(UpdateVersionText, OnlyFourNumbersAfterAV)
{
    struct Case {
        const char* text;
        bool valid;
    };
    const Case cases[] = {
        {"v5.0.0.2", true},
        {"v4294967295.0.10.99", true},
        {"v4294967296.0.0.0", false},
        {"v1.2.3", false},
        {"v1.2.3.4.5", false},
        {"v1.2.3.4x", false},
        {"v1.2.3.", false},
        {"v1..2.3", false},
        {"V1.2.3.4", false},
        {" v1.2.3.4", false},
        {"v+1.2.3.4", false},
        {"v-1.2.3.4", false},
        {"v1.2.3.4/../../x", false},
        {"../v1.2.3.4", false},
        {"v00000000001.2.3.4", false},
        {"", false},
    };
    for (const Case& c : cases)
        EXPECT_EQ(CUpdateDescriptionFile::IsVersionText(c.text), c.valid) << c.text;
}

} // namespace
