/*
 * Takes SHA-1 and MD5 digests of generated files in a temporary folder and compares them with
 * known constants or with what Qt computes over the same bytes. Below 100 MiB the SHA-1 covers the
 * whole file; at 100 and 200 MiB it covers ten sampled pieces of 10 MiB. A successful SHA-1 is
 * appended to the caller's string, while a failure or a stop request must leave that string as it
 * was.
 */
#include <common/FileDigest.h>

#include <gtest/gtest.h>

#include <QCryptographicHash>
#include <QFile>
#include <QTemporaryDir>

#include <fcntl.h>
#include <unistd.h>

#include <cstdint>
#include <string>
#include <vector>

using namespace Zelk;

namespace {

constexpr int64_t kMiB = 1024 * 1024;

class FileDigestTest : public ::testing::Test {
protected:
    std::string Path(const char* name) const { return (m_dir.path() + "/" + name).toStdString(); }
    static std::wstring Wide(const std::string& path) { return QString::fromStdString(path).toStdWString(); }

    // The QFile closes when the helper returns, so the content is written out before a digest is
    // taken.
    static void Put(const std::string& path, const std::string& content)
    {
        QFile file(QString::fromStdString(path));
        ASSERT_TRUE(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
        file.write(content.data(), static_cast<qint64>(content.size()));
    }

    // A sparse file of the given size with a few distinct bytes at chosen places,
    // so that a piece read from a wrong offset changes the fingerprint.
    static void MakeSparse(const std::string& path, int64_t size, const std::vector<int64_t>& marks)
    {
        const int fd = ::open(path.c_str(), O_CREAT | O_TRUNC | O_WRONLY, 0644);
        ASSERT_GE(fd, 0);
        ASSERT_EQ(::ftruncate(fd, size), 0);
        unsigned char value = 1;
        for (int64_t at : marks) {
            // Callers may pass marks outside the file: a piece at 0 asks for -1, one that ends the
            // file asks for size. They are skipped without using up a value.
            if (at < 0 || at >= size)
                continue;
            ASSERT_EQ(::pwrite(fd, &value, 1, at), 1);
            // Wraps modulo 256: 1, 10, 73, then 514 becomes 2. Two marks written in succession
            // thus differ.
            value = static_cast<unsigned char>(value * 7 + 3);
        }
        ::close(fd);
    }

    // Feeds the pieces to one SHA-1 in the order given, so a byte in two overlapping pieces counts
    // twice. Upper-case hex matches CalcFileSha1; the MD5 functions give lower case.
    static std::string Expected(const std::string& path, const std::vector<std::pair<int64_t, int64_t>>& pieces)
    {
        QFile file(QString::fromStdString(path));
        EXPECT_TRUE(file.open(QIODevice::ReadOnly));
        QCryptographicHash hash(QCryptographicHash::Sha1);
        for (const auto& [offset, length] : pieces) {
            file.seek(offset);
            hash.addData(file.read(length));
        }
        return hash.result().toHex().toUpper().toStdString();
    }

    QTemporaryDir m_dir;
};

} // namespace

TEST_F(FileDigestTest, SmallFilesAreDigestedWholeAndAppended)
{
    // More than four times 65536 bytes, varied so that a lost, repeated or swapped block shows in
    // the digest.
    std::string random(300000, '\0');
    for (size_t i = 0; i < random.size(); ++i)
        random[i] = static_cast<char>((i * 2654435761u) >> 13);
    const struct {
        const char* name;
        std::string content;
        const char* sha1;
    } cases[] = {
        {"empty", "", "DA39A3EE5E6B4B0D3255BFEF95601890AFD80709"},
        {"abc", "abc", "A9993E364706816ABA3E25717850C26C9CD0D89D"},
        {"several blocks", random, nullptr},
    };
    for (const auto& c : cases) {
        Put(Path(c.name), c.content);
        const std::string expected = c.sha1 ? std::string(c.sha1)
                                            : QCryptographicHash::hash(QByteArray::fromStdString(c.content),
                                                                       QCryptographicHash::Sha1)
                                                  .toHex()
                                                  .toUpper()
                                                  .toStdString();
        std::string out = "prefix:";
        ASSERT_TRUE(CalcFileSha1(Wide(Path(c.name)), out)) << c.name;
        EXPECT_EQ(out, "prefix:" + expected) << c.name;
    }
}

TEST_F(FileDigestTest, UnreadableFilesFailAndLeaveTheOutputAlone)
{
    std::string out = "kept";
    EXPECT_FALSE(CalcFileSha1(Wide(Path("missing")), out));
    EXPECT_FALSE(CalcFileSha1(Wide(m_dir.path().toStdString()), out));
    if (::geteuid() != 0) { // root reads through permissions
        Put(Path("locked"), "secret");
        ::chmod(Path("locked").c_str(), 0);
        EXPECT_FALSE(CalcFileSha1(Wide(Path("locked")), out));
    }
    // One comparison is enough here, since text added by an earlier call would still be there.
    EXPECT_EQ(out, "kept");
}

TEST_F(FileDigestTest, AStopRequestEndsTheReadingBetweenBlocks)
{
    Put(Path("long"), std::string(5 * 65536 + 17, 'x'));
    std::string whole;
    ASSERT_TRUE(CalcFileSha1(Wide(Path("long")), whole));

    int asked = 0;
    std::string out = "kept";
    // The answer is no twice and yes the third time. With 5 * 65536 + 17 bytes in the file, blocks
    // are still unread then, and no digest of the part already read may come out.
    EXPECT_FALSE(CalcFileSha1(Wide(Path("long")), out, [&] { return ++asked > 2; }));
    EXPECT_EQ(asked, 3); // two blocks read, then no more
    EXPECT_EQ(out, "kept");

    std::string same;
    ASSERT_TRUE(CalcFileSha1(Wide(Path("long")), same, [] { return false; }));
    EXPECT_EQ(same, whole);
}

TEST_F(FileDigestTest, JustBelow100MiBIsDigestedWhole)
{
    // 104857599 bytes, one short of the smallest sampled size below. The mark at size - 1 catches
    // a lost last byte.
    const int64_t size = 100 * kMiB - 1;
    const std::string path = Path("below");
    MakeSparse(path, size, {0, 37 * kMiB + 5, 95 * kMiB, size - 1});
    std::string out;
    ASSERT_TRUE(CalcFileSha1(Wide(path), out));
    EXPECT_EQ(out, Expected(path, {{0, size}}));
}

TEST_F(FileDigestTest, LargeFilesAreFingerprintedFromTenSampledPieces)
{
    // Start offsets in MiB; both sizes give whole MiB for every ratio.
    const struct {
        int64_t sizeMiB;
        std::vector<int64_t> startsMiB;
    } cases[] = {
        {100, {0, 12, 23, 34, 45, 56, 67, 78, 89, 90}},
        {200, {0, 24, 46, 68, 90, 112, 134, 156, 178, 190}},
    };
    // Pieces start at 0, at 12, 23 and so on to 89 percent of the size, and 10 MiB before the end.
    // For 200 MiB that is 24, 46 up to 178, then 190. At 100 MiB the last two pieces, 89 to 99 and
    // 90 to 100, overlap, so 9 MiB are hashed twice.
    for (const auto& c : cases) {
        const int64_t size = c.sizeMiB * kMiB;
        std::vector<int64_t> marks;
        std::vector<std::pair<int64_t, int64_t>> pieces;
        for (int64_t start : c.startsMiB) {
            const int64_t at = start * kMiB;
            pieces.emplace_back(at, 10 * kMiB);
            // First and last byte of each piece and the bytes just outside it.
            for (int64_t m : {at - 1, at, at + 1, at + 10 * kMiB - 1, at + 10 * kMiB})
                marks.push_back(m);
        }
        const std::string path = Path(("large" + std::to_string(c.sizeMiB)).c_str());
        MakeSparse(path, size, marks);
        std::string out;
        ASSERT_TRUE(CalcFileSha1(Wide(path), out)) << c.sizeMiB;
        EXPECT_EQ(out, Expected(path, pieces)) << c.sizeMiB << " MiB";
        EXPECT_NE(out, Expected(path, {{0, size}})) << "not the whole-file digest";
        QFile::remove(QString::fromStdString(path));
    }
}

TEST_F(FileDigestTest, Md5TextsOfBytesAndFiles)
{
    EXPECT_EQ(StringMd5Hex(""), "d41d8cd98f00b204e9800998ecf8427e");
    EXPECT_EQ(StringMd5Hex("abc"), "900150983cd24fb0d6963f7d28e17f72");
    // The explicit length keeps the zero byte and the b; the bare literal would end after a.
    EXPECT_EQ(StringMd5Hex(std::string("a\0b", 3)), "70350f6027bce3713f6b76473084309b");

    Put(Path("empty"), "");
    Put(Path("picture"), "abc");
    // An empty string has a digest but an empty file has none, so callers can't tell an empty file
    // from a missing one.
    EXPECT_EQ(FileMd5Hex(Wide(Path("empty")).c_str()), "") << "an empty file has no text";
    EXPECT_EQ(FileMd5Hex(Wide(Path("missing")).c_str()), "");
    EXPECT_EQ(FileMd5Hex(Wide(Path("picture")).c_str()), "900150983cd24fb0d6963f7d28e17f72");
}
