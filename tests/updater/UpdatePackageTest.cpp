// Client packages: what the updater accepts and what it unpacks. Packages are
// made by the release script with keys made here; hostile payloads are
// written with libarchive and signed like good ones, since a signed package
// is still unpacked as if it could be wrong.
#include "UpdatePackage.h"
#include "UpdateTestSupport.h"

#include <QDir>
#include <QTemporaryDir>

#include <archive.h>
#include <archive_entry.h>
#include <gtest/gtest.h>

#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <csignal>
#include <random>

#include <filesystem>
#include <fstream>

namespace fs = std::filesystem;
using namespace ZelkTest;
using Zelk::CUpdatePackage;

namespace {

struct Entry {
    std::string name;
    std::string content; // the link target for a link
    bool link = false;
};

// A gzip tar of the entries, as a hostile release could pack it.
bool WritePayload(const std::string& path, const std::vector<Entry>& entries)
{
    archive* a = archive_write_new();
    archive_write_add_filter_gzip(a);
    archive_write_set_format_pax_restricted(a);
    bool ok = archive_write_open_filename(a, path.c_str()) == ARCHIVE_OK;
    for (const Entry& e : entries) {
        archive_entry* entry = archive_entry_new();
        archive_entry_set_pathname(entry, e.name.c_str());
        archive_entry_set_perm(entry, 0644);
        if (e.link) {
            archive_entry_set_filetype(entry, AE_IFLNK);
            archive_entry_set_symlink(entry, e.content.c_str());
        } else {
            archive_entry_set_filetype(entry, AE_IFREG);
            archive_entry_set_size(entry, static_cast<la_int64_t>(e.content.size()));
        }
        ok = ok && archive_write_header(a, entry) == ARCHIVE_OK;
        if (!e.link)
            ok = ok && archive_write_data(a, e.content.data(), e.content.size()) == static_cast<la_ssize_t>(e.content.size());
        archive_entry_free(entry);
    }
    ok = archive_write_close(a) == ARCHIVE_OK && ok;
    archive_write_free(a);
    return ok;
}

class UpdatePackageTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(m_dir.isValid());
        m_root = m_dir.path().toStdString();
        m_key = MakeUpdateKey(Path("release.pem"));
        m_otherKey = MakeUpdateKey(Path("other.pem"));
        ASSERT_FALSE(m_key.empty());
        ASSERT_FALSE(m_otherKey.empty());
        // A small program folder: a program, a library and a link to it, and
        // the user's data folder the package must leave out.
        fs::create_directories(Path("program/lib"));
        fs::create_directories(Path("program/Zelk Files/db"));
        ASSERT_TRUE(WriteAll(Path("program/Zelk5"), "#!/bin/sh\nexit 0\n"));
        fs::permissions(Path("program/Zelk5"), fs::perms::owner_all);
        ASSERT_TRUE(WriteAll(Path("program/lib/libzelk.so.1"), std::string(20000, 'L')));
        fs::create_symlink("libzelk.so.1", Path("program/lib/libzelk.so"));
        ASSERT_TRUE(WriteAll(Path("program/Zelk Files/ZelkConfig.ini"), "[Config]\nZelkVersion=v5.0.0.1\n"));
        fs::create_directories(Path("scratch"));
    }

    std::string Path(const std::string& name) const { return m_root + "/" + name; }

    CUpdatePackage::Verdict Verify(CUpdatePackage& package, const std::string& file, const std::string& version,
                                   const std::string& key)
    {
        return package.Verify(Path(file), version, key, Path("scratch"));
    }

    QTemporaryDir m_dir;
    std::string m_root, m_key, m_otherKey;
};

TEST_F(UpdatePackageTest, OnlyAPackageSignedWithTheKeyForTheOfferedVersionIsGood)
{
    ASSERT_TRUE(MakeUpdatePackage(Path("program"), "v5.0.0.2", Path("release.pem"), Path("good.pkg")));
    ASSERT_TRUE(MakeUpdatePackage(Path("program"), "v5.0.0.2", Path("other.pem"), Path("foreign.pkg")));
    ASSERT_TRUE(MakeUpdatePackage(Path("program"), "v5.0.0.1", Path("release.pem"), Path("older.pkg")));
    const std::string good = ReadAll(Path("good.pkg"));
    // One byte of the compressed payload changed (its data follows its
    // 512-byte member header), then one of the manifest.
    std::string payload = good;
    const size_t header = payload.find("payload.tar.gz");
    ASSERT_NE(header, std::string::npos);
    payload[header + 512 + 40] ^= 0x01;
    ASSERT_TRUE(WriteAll(Path("payload-changed.pkg"), payload));
    std::string manifest = good;
    const size_t v = manifest.find("v5.0.0.2");
    manifest[v + 7] = '9';
    ASSERT_TRUE(WriteAll(Path("manifest-changed.pkg"), manifest));
    // Cut inside the payload: half the file may end in the archive's padding.
    ASSERT_TRUE(WriteAll(Path("cut.pkg"), good.substr(0, header + 512 + 64)));
    ASSERT_TRUE(WriteAll(Path("noise.pkg"), std::string(8193, 'x')));
    ASSERT_TRUE(WriteAll(Path("empty.pkg"), ""));

    struct Case {
        const char* file;
        std::string key;
        CUpdatePackage::Verdict verdict;
    };
    const Case cases[] = {
        {"good.pkg", m_key, CUpdatePackage::kGood},
        {"foreign.pkg", m_key, CUpdatePackage::kBadSignature},
        {"good.pkg", m_otherKey, CUpdatePackage::kBadSignature},
        {"older.pkg", m_key, CUpdatePackage::kOtherVersion},
        {"payload-changed.pkg", m_key, CUpdatePackage::kBadDigest},
        {"manifest-changed.pkg", m_key, CUpdatePackage::kBadSignature},
        {"cut.pkg", m_key, CUpdatePackage::kNotAPackage},
        {"noise.pkg", m_key, CUpdatePackage::kNotAPackage},
        {"empty.pkg", m_key, CUpdatePackage::kNotAPackage},
        {"missing.pkg", m_key, CUpdatePackage::kNotAPackage},
        // The setting must hold an Ed25519 key in base 64.
        {"good.pkg", "not base 64!", CUpdatePackage::kNoKey},
        {"good.pkg", "", CUpdatePackage::kNoKey},
        {"good.pkg", QByteArray("MCowBQYDK2VwAyEA").toStdString(), CUpdatePackage::kNoKey},
        // The built-in release key did not sign what a test makes.
        {"good.pkg", CUpdatePackage::kDefaultPublicKey, CUpdatePackage::kBadSignature},
    };
    for (const Case& c : cases) {
        CUpdatePackage package;
        EXPECT_EQ(Verify(package, c.file, "v5.0.0.2", c.key), c.verdict) << c.file << " " << c.key;
        // Nothing is ever unpacked from a package that is not good.
        if (c.verdict != CUpdatePackage::kGood) {
            fs::create_directories(Path("target"));
            EXPECT_FALSE(package.Unpack(Path("target"), nullptr)) << c.file;
            EXPECT_TRUE(fs::is_empty(Path("target"))) << c.file;
        }
    }
    // The payload is held in a file without a name: nothing stays behind.
    EXPECT_TRUE(fs::is_empty(Path("scratch")));
}

// The payload is written aside while it is checked. Where that cannot be
// done (a full disk) the package is not taken for a bad one: every run
// said 更新包格式错误！ about a package the server had right.
TEST_F(UpdatePackageTest, APayloadThatCannotBeWrittenAsideIsNoBadPackage)
{
    // A payload that does not shrink when packed.
    fs::create_directories(Path("big"));
    std::mt19937 random(7);
    std::string noise(256 * 1024, '\0');
    for (char& c : noise)
        c = static_cast<char>(random());
    ASSERT_TRUE(WriteAll(Path("big/Zelk5"), noise));
    ASSERT_TRUE(MakeUpdatePackage(Path("big"), "v5.0.0.2", Path("release.pem"), Path("big.pkg")));

    const struct {
        const char* what;
        const char* scratch;
        rlim_t fileSizeLimit; // RLIM_INFINITY: as the process has it
    } cases[] = {
        {"no folder to write it in", "no-such-folder", RLIM_INFINITY},
        {"writes stop part of the way (a full disk)", "scratch", 64 * 1024},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        rlimit before{};
        ASSERT_EQ(::getrlimit(RLIMIT_FSIZE, &before), 0);
        rlimit limited = before;
        if (c.fileSizeLimit != RLIM_INFINITY)
            limited.rlim_cur = c.fileSizeLimit;
        // Past the limit a write fails instead of ending the process.
        const auto signal = std::signal(SIGXFSZ, SIG_IGN);
        ASSERT_EQ(::setrlimit(RLIMIT_FSIZE, &limited), 0);
        CUpdatePackage package;
        const CUpdatePackage::Verdict verdict = package.Verify(Path("big.pkg"), "v5.0.0.2", m_key, Path(c.scratch));
        ::setrlimit(RLIMIT_FSIZE, &before);
        std::signal(SIGXFSZ, signal);
        EXPECT_EQ(verdict, CUpdatePackage::kCannotStore);
        EXPECT_EQ(CUpdatePackage::Message(verdict), "无法写入更新包，请检查磁盘空间！");
        fs::create_directories(Path("target"));
        EXPECT_FALSE(package.Unpack(Path("target"), nullptr));
        EXPECT_TRUE(fs::is_empty(Path("target")));
    }
    // With room, the same package is good.
    CUpdatePackage package;
    EXPECT_EQ(Verify(package, "big.pkg", "v5.0.0.2", m_key), CUpdatePackage::kGood);
    EXPECT_TRUE(fs::is_empty(Path("scratch")));
}

TEST_F(UpdatePackageTest, AGoodPackageUnpacksTheProgramFolderWithoutTheUsersData)
{
    ASSERT_TRUE(MakeUpdatePackage(Path("program"), "v5.0.0.2", Path("release.pem"), Path("good.pkg")));
    CUpdatePackage package;
    ASSERT_EQ(Verify(package, "good.pkg", "v5.0.0.2", m_key), CUpdatePackage::kGood);
    fs::create_directories(Path("new"));
    std::string error;
    ASSERT_TRUE(package.Unpack(Path("new"), &error)) << error;
    EXPECT_EQ(ReadAll(Path("new/Zelk5")), "#!/bin/sh\nexit 0\n");
    EXPECT_EQ(::access(Path("new/Zelk5").c_str(), X_OK), 0);
    EXPECT_EQ(fs::read_symlink(Path("new/lib/libzelk.so")), "libzelk.so.1");
    EXPECT_EQ(ReadAll(Path("new/lib/libzelk.so")).size(), 20000u);
    EXPECT_FALSE(fs::exists(Path("new/Zelk Files")));
}

TEST_F(UpdatePackageTest, AnEntryThatWouldLandOutsideTheTargetStopsTheUnpacking)
{
    fs::create_directories(Path("outside"));
    const std::vector<std::vector<Entry>> payloads = {
        {{"ok", "1"}, {"../evil", "x"}},
        {{"a/../../evil", "x"}},
        {{"/" + Path("outside/evil"), "x"}},
        // A link out, then a file written through it.
        {{"out", Path("outside"), true}, {"out/evil", "x"}},
    };
    int n = 0;
    for (const auto& entries : payloads) {
        const std::string name = "hostile" + std::to_string(++n);
        ASSERT_TRUE(WritePayload(Path(name + ".tar.gz"), entries));
        ASSERT_TRUE(MakeUpdatePackage(Path(name + ".tar.gz"), "v5.0.0.2", Path("release.pem"), Path(name + ".pkg")));
        CUpdatePackage package;
        ASSERT_EQ(Verify(package, name + ".pkg", "v5.0.0.2", m_key), CUpdatePackage::kGood) << name;
        const std::string target = Path(name + "/new");
        fs::create_directories(target);
        EXPECT_FALSE(package.Unpack(target, nullptr)) << name;
        EXPECT_FALSE(fs::exists(Path(name + "/evil"))) << name;
        EXPECT_TRUE(fs::is_empty(Path("outside"))) << name;
    }
}

} // namespace
