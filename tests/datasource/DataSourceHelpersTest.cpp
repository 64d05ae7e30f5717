/*
 * Checks the text, key and file helpers by round trips and by exact bytes. The Base64 cases centre
 * on the 41000-byte limit for encoding, the key cases on UTF-16 byte order, and the file cases on
 * what is left on disk after each write. File tests run in a temporary program folder.
 */
#include "DataSourceHelpers.h"
#include "DataSourceTestSupport.h"

#include <fstream>
#include <regex>

using namespace Quarn;
using Quarn::testing::ScopedProgramDir;

TEST(DataSourceHelpersTest, Base64StringHelpers)
{
    const struct {
        std::string bytes;
        std::string text;
    } cases[] = {{"abc", "YWJj"}, {"abcd", "YWJjZA=="}, {"abcde", "YWJjZGU="}, {"", ""}};
    for (const auto& c : cases) {
        EXPECT_EQ(Base64EncodeToString(c.bytes), c.text);
        const std::string back = Base64DecodeToString(c.text);
        EXPECT_EQ(back, c.bytes) << "reads back exactly, no trailing zero byte";
    }

    // Only the first 41000 bytes are encoded.
    std::string big(41001, 'x');
    // The byte at index 41000 is the first one past the limit; making it differ shows that it has
    // no influence on the result.
    big[41000] = 'y';
    EXPECT_EQ(Base64EncodeToString(big), Base64EncodeToString(big.substr(0, 41000)));
    // A cut that would fall inside a character keeps the whole characters before it.
    std::string wide(40999, 'x');
    // 40999 + 3 = 41002 passes the limit, so the first character is dropped whole instead of
    // leaving one stray byte of it.
    wide += "\xe4\xb8\xad\xe6\x96\x87"; // two three-byte characters across the limit
    EXPECT_EQ(Base64DecodeToString(Base64EncodeToString(wide)), std::string(40999, 'x'));
    std::string exact(40997, 'x');
    // Here 40997 + 3 = 41000 fits exactly, so the first character stays and the second goes.
    exact += "\xe4\xb8\xad\xe6\x96\x87";
    EXPECT_EQ(Base64DecodeToString(Base64EncodeToString(exact)), exact.substr(0, 41000));

    // Decoding is not bounded by a fixed scratch buffer any more.
    std::string text;
    // 30000 is a multiple of 3, so a chunk ends without padding and four of them joined are still
    // one valid Base64 text.
    const std::string chunk = Base64EncodeToString(std::string(30000, '\x7f'));
    for (int i = 0; i < 4; ++i)
        text += chunk;
    const std::string decoded = Base64DecodeToString(text);
    EXPECT_EQ(decoded, std::string(120000, '\x7f'));
}

TEST(DataSourceHelpersTest, DatabaseKeyBytesAreUtf16LittleEndian)
{
    EXPECT_EQ(WideToUtf16LeBytes(L"Az"), std::string("A\0z\0", 4));
    EXPECT_EQ(WideToUtf16LeBytes(L"\u4e2d"), std::string("\x2d\x4e", 2));
    // A character above U+FFFF becomes a surrogate pair: D83D DE00 is stored as 3D D8 00 DE, and
    // 3D is the equals sign.
    EXPECT_EQ(WideToUtf16LeBytes(L"A\U0001F600"), std::string("A\0=\xd8\0\xde", 6));
}

TEST(DataSourceHelpersTest, FilesAndIdentifiers)
{
    ScopedProgramDir dir;
    EXPECT_EQ(GetExeDir(false), dir.wpath());
    EXPECT_EQ(GetExeDir(true), dir.wpath() + L"/");

    const std::regex hex("[0-9a-f]{32}");
    const std::string a = CreateGuidString();
    EXPECT_TRUE(std::regex_match(a, hex)) << a;
    EXPECT_NE(a, CreateGuidString());

    const std::wstring file = dir.wpath() + L"/data.bin";
    std::string data(5000, '\0');
    for (size_t i = 0; i < data.size(); ++i)
        data[i] = static_cast<char>(i * 7);
    EXPECT_TRUE(WriteFileData(false, file.c_str(), data.size(), data.data()));
    EXPECT_EQ(ReadFileToString(file.c_str()), data);
    // With true as first argument an existing file is refused and keeps its content; with false it
    // is replaced, even by zero bytes.
    EXPECT_FALSE(WriteFileData(true, file.c_str(), 3, "new"));
    EXPECT_EQ(ReadFileToString(file.c_str()), data);
    EXPECT_TRUE(WriteFileData(false, file.c_str(), 0, ""));
    EXPECT_EQ(ReadFileToString(file.c_str()), "");
    EXPECT_EQ(ReadFileToString((dir.wpath() + L"/missing").c_str()), "");
    EXPECT_FALSE(WriteFileData(false, nullptr, 0, ""));
}
