/*
 * Checks the common library's time conversion, argument splitting, random texts, file access and
 * settings writing against fixed expected results. The time tests pin the process-wide time zone
 * through a TimeZone object, so their numbers hold on machines set to another zone. The file tests
 * share a fixture with a fresh temporary folder for each test; they write through the helpers,
 * then read back the content, size or mode, so both the return value and what is left on disk are
 * checked.
 */
#include <common/StringHelper.h>
#include <common/SystemHelper.h>

#include <FullDisk.h>

#include <QDir>
#include <QTemporaryDir>

#include <sys/stat.h>
#include <unistd.h>
#include <gtest/gtest.h>

#include <cstdlib>
#include <ctime>
#include <optional>
#include <set>
#include <string>
#include <vector>

using namespace Zelk;

namespace {

// Runs a test in a fixed time zone and puts the old one back afterwards.
class TimeZone {
public:
    explicit TimeZone(const char* tz)
    {
        // Copied before setenv runs, because the pointer from getenv may lead into storage that
        // setenv changes. The tzset call then makes the C library take up the new zone at once.
        if (const char* old = std::getenv("TZ"))
            m_old = old;
        ::setenv("TZ", tz, 1);
        ::tzset();
    }
    ~TimeZone()
    {
        // A variable that was not set has to be removed again: an empty TZ would mean UTC and not
        // the system's own zone.
        if (m_old)
            ::setenv("TZ", m_old->c_str(), 1);
        else
            ::unsetenv("TZ");
        ::tzset();
    }

private:
    std::optional<std::string> m_old;
};

SYSTEMTIME Date(uint16_t y, uint16_t mo, uint16_t d, uint16_t h, uint16_t mi, uint16_t s)
{
    SYSTEMTIME t;
    t.wYear = y;
    t.wMonth = mo;
    t.wDay = d;
    t.wHour = h;
    t.wMinute = mi;
    t.wSecond = s;
    return t;
}

// Compares just the six fields that Date sets; wDayOfWeek and wMilliseconds are checked on their
// own where they matter.
void ExpectSameDateTime(const SYSTEMTIME& a, const SYSTEMTIME& b)
{
    EXPECT_EQ(a.wYear, b.wYear);
    EXPECT_EQ(a.wMonth, b.wMonth);
    EXPECT_EQ(a.wDay, b.wDay);
    EXPECT_EQ(a.wHour, b.wHour);
    EXPECT_EQ(a.wMinute, b.wMinute);
    EXPECT_EQ(a.wSecond, b.wSecond);
}

TEST(Time64, LocalRecordsAndBack)
{
    // POSIX zone strings count westward, so CST-8 is eight hours ahead of UTC and 08:00 local time
    // on 1 January 1970 is second 0.
    TimeZone tz("CST-8");
    EXPECT_EQ(SystemTimeToTime64(Date(1970, 1, 1, 8, 0, 0)), 0);

    SYSTEMTIME leapDay = Date(2024, 2, 29, 12, 30, 45);
    leapDay.wMilliseconds = 999; // ignored
    // 12:30:45 at UTC+8 is 04:30:45 UTC: 1709164800 for the start of that day plus 16245 seconds.
    EXPECT_EQ(SystemTimeToTime64(leapDay), 1709181045);

    const SYSTEMTIME back = Time64ToSystemTime(1709181045);
    ExpectSameDateTime(back, leapDay);
    EXPECT_EQ(back.wDayOfWeek, 4); // a Thursday
    EXPECT_EQ(back.wMilliseconds, 0);

    EXPECT_EQ(NormalizeTime64(1709181045), 1709181045);
}

TEST(Time64, OutOfRangeValues)
{
    TimeZone tz("CST-8");
    EXPECT_EQ(SystemTimeToTime64(SYSTEMTIME{}), -1);
    EXPECT_EQ(SystemTimeToTime64(Date(1969, 6, 1, 0, 0, 0)), -1);
    EXPECT_EQ(SystemTimeToTime64(Date(3001, 1, 2, 0, 0, 0)), -1);

    // Negative times and one far past the year 3000 give an all-zero record, and NormalizeTime64
    // turns them into 0. The sum checks seven fields at once; wMilliseconds is not among them.
    for (const int64_t value : {int64_t(-1), int64_t(-86400), int64_t(40000000000LL)}) {
        const SYSTEMTIME zero = Time64ToSystemTime(value);
        EXPECT_EQ(zero.wYear + zero.wMonth + zero.wDayOfWeek + zero.wDay + zero.wHour + zero.wMinute + zero.wSecond, 0)
            << value;
        EXPECT_EQ(NormalizeTime64(value), 0) << value;
    }
}

TEST(Time64, DaylightSavingIsTakenAsOff)
{
    TimeZone tz("EST5EDT,M3.2.0,M11.1.0");
    // Winter dates convert both ways unchanged.
    const SYSTEMTIME winter = Date(2024, 1, 15, 12, 0, 0);
    EXPECT_EQ(SystemTimeToTime64(winter), 1705338000);
    ExpectSameDateTime(Time64ToSystemTime(1705338000), winter);

    // A summer record is read as standard time: one hour later than the
    // clock on the wall showed, which is what stored values hold.
    EXPECT_EQ(SystemTimeToTime64(Date(2024, 7, 1, 12, 0, 0)), 1719853200);
    // 1719853200 is 17:00 UTC, which is noon at UTC-5 but 13:00 on the summer clock, so a summer
    // record comes back one hour later than it went in.
    ExpectSameDateTime(Time64ToSystemTime(1719853200), Date(2024, 7, 1, 13, 0, 0));
}

TEST(SystemHelper, SplitArguments)
{
    using Args = std::vector<std::wstring>;
    // Blanks part arguments only outside quotes, and a quote may open or close in the middle of an
    // argument. A doubled quote inside quotes stands for one quote. A pair of quotes with nothing
    // between them is an empty argument, while blank text has no arguments.
    struct {
        const wchar_t* text;
        Args args;
    } cases[] = {
        {L"", {}},
        {L"  \t ", {}},
        {L"/kickoff", {L"/kickoff"}},
        {L" a  b\tc ", {L"a", L"b", L"c"}},
        {L"\"/home/u/My Data/Update/x.dat\" -q", {L"/home/u/My Data/Update/x.dat", L"-q"}},
        {L"-installpath \"C:\\Program Files\\Zelk\"", {L"-installpath", L"C:\\Program Files\\Zelk"}},
        {L"a\"b c\"d", {L"ab cd"}},
        {L"\"\"", {L""}},
        {L"\"say \"\"hi\"\"\"", {L"say \"hi\""}},
        {L"a\\\\b", {L"a\\\\b"}},         // backslashes not before a quote stay
        {L"a\\\"b", {L"a\"b"}},             // odd count: literal quote
        {L"\"a\\\\\" b", {L"a\\", L"b"}}, // even count: quote ends the group
        {L"\"open end", {L"open end"}},
    };
    for (const auto& c : cases)
        EXPECT_EQ(SplitArguments(c.text), c.args) << WideToUtf8(c.text);
    EXPECT_TRUE(SplitArguments(nullptr).empty());
}

TEST(SystemHelper, GuidTexts)
{
    std::set<std::string> seen;
    for (int i = 0; i < 200; ++i) {
        const std::string guid = CreateGuidString();
        ASSERT_EQ(guid.size(), 32u);
        EXPECT_EQ(guid.find_first_not_of("0123456789abcdef"), std::string::npos) << guid;
        seen.insert(guid);
    }
    // A set drops repeats, so 200 entries mean that no two of the texts were equal.
    EXPECT_EQ(seen.size(), 200u);
}

TEST(SystemHelper, RandomDigits)
{
    for (int i = 0; i < 20; ++i) {
        const int32_t value = MakeRandomDigits();
        EXPECT_GE(value, 0);
        EXPECT_LE(value, 999999999);
    }
}

class FileHelpers : public testing::Test {
protected:
    void SetUp() override { ASSERT_TRUE(m_dir.isValid()); }

    std::wstring PathTo(const char* name) const
    {
        return Utf8ToWide(m_dir.path().toStdString() + "/" + name);
    }

    // gtest builds a new fixture for each test, and this member removes the folder with its
    // content when that fixture goes.
    QTemporaryDir m_dir;
};

TEST_F(FileHelpers, WriteThenReadWholeFiles)
{
    std::string content(5000, '\0');
    // 7 and 256 share no factor, so every byte value turns up within 256 bytes, zero and line
    // breaks included. A helper that stopped at a zero or converted line ends would fail the
    // comparison.
    for (size_t i = 0; i < content.size(); ++i)
        content[i] = static_cast<char>(i * 7 % 256);
    const std::wstring path = PathTo("数据 1.bin");

    ASSERT_TRUE(WriteFileData(false, path.c_str(), content.size(), content.data()));
    EXPECT_EQ(ReadFileToString(path.c_str()), content);
    EXPECT_EQ(GetFileSizeByPath(path.c_str()), 5000u);

    // Rewriting replaces the whole content, also with a shorter one.
    ASSERT_TRUE(WriteFileData(false, path.c_str(), 3, "abc"));
    EXPECT_EQ(ReadFileToString(path.c_str()), "abc");

    // Fail-if-exists leaves the file alone.
    EXPECT_FALSE(WriteFileData(true, path.c_str(), 4, "zzzz"));
    EXPECT_EQ(ReadFileToString(path.c_str()), "abc");

    const std::wstring fresh = PathTo("fresh");
    EXPECT_TRUE(WriteFileData(true, fresh.c_str(), 0, nullptr));
    EXPECT_EQ(GetFileSizeByPath(fresh.c_str()), 0u);
    EXPECT_EQ(ReadFileToString(fresh.c_str()), "");
}

TEST_F(FileHelpers, CreateEmptyFileTruncates)
{
    const std::wstring path = PathTo("log.txt");
    ASSERT_TRUE(WriteFileData(false, path.c_str(), 5, "12345"));
    EXPECT_TRUE(CreateEmptyFile(path.c_str()));
    EXPECT_EQ(GetFileSizeByPath(path.c_str()), 0u);
    EXPECT_TRUE(CreateEmptyFile(PathTo("new.txt").c_str()));
}

TEST_F(FileHelpers, Failures)
{
    const std::wstring missingFolder = PathTo("no/such/file");
    const std::wstring folder = Utf8ToWide(m_dir.path().toStdString());
    EXPECT_FALSE(WriteFileData(false, nullptr, 1, "x"));
    EXPECT_FALSE(WriteFileData(false, missingFolder.c_str(), 1, "x"));
    EXPECT_FALSE(CreateEmptyFile(nullptr));
    EXPECT_FALSE(CreateEmptyFile(missingFolder.c_str()));
    EXPECT_EQ(ReadFileToString(nullptr), "");
    EXPECT_EQ(ReadFileToString(missingFolder.c_str()), "");
    EXPECT_EQ(ReadFileToString(folder.c_str()), "");
    // A size of 0 stands for a null path, a missing file and a folder as well as for an empty
    // file, so callers cannot tell these apart by the size.
    EXPECT_EQ(GetFileSizeByPath(nullptr), 0u);
    EXPECT_EQ(GetFileSizeByPath(missingFolder.c_str()), 0u);
    EXPECT_EQ(GetFileSizeByPath(folder.c_str()), 0u);
}

TEST_F(FileHelpers, SizeOfFirstWildcardMatch)
{
    // The brackets are ordinary characters of the name. Read as a glob set, a[1].dat would mean
    // a1.dat and find nothing; * and ? still have to work beside them.
    ASSERT_TRUE(WriteFileData(false, PathTo("a[1].dat").c_str(), 7, "1234567"));
    EXPECT_EQ(GetFileSizeByPath(PathTo("a[1].dat").c_str()), 7u);
    EXPECT_EQ(GetFileSizeByPath(PathTo("*.dat").c_str()), 7u);
    EXPECT_EQ(GetFileSizeByPath(PathTo("a[?].dat").c_str()), 7u);
    EXPECT_EQ(GetFileSizeByPath(PathTo("*.none").c_str()), 0u);
}

TEST_F(FileHelpers, SettingsValuesAreWrittenInPlace)
{
    const std::string file = "; installed settings\n[Config]\nZelkVersion = v5.0.0.1\nPathType=1\n\n[Other]\nKey=x\n";
    struct Case {
        const char* name;
        std::string before;
        const char *section, *key, *value;
        std::string after;
    };
    // The asked-for config and zelkversion find [Config] and ZelkVersion, so names match whatever
    // their case. The rewritten line keeps the file's spelling but loses the blanks around the
    // equals sign.
    const Case cases[] = {
        {"a key is rewritten on its line, in the file's spelling", file, "config", "zelkversion", "v5.0.0.2",
         "; installed settings\n[Config]\nZelkVersion=v5.0.0.2\nPathType=1\n\n[Other]\nKey=x\n"},
        {"a new key ends its section", file, "Config", "UserPath", "/d",
         "; installed settings\n[Config]\nZelkVersion = v5.0.0.1\nPathType=1\nUserPath=/d\n\n[Other]\nKey=x\n"},
        {"a new section ends the file", file, "Update", "PublicKey", "MCow=",
         file + "[Update]\nPublicKey=MCow=\n"},
        {"a missing file is made", "", "Config", "ZelkVersion", "v1.0.0.0", "[Config]\nZelkVersion=v1.0.0.0\n"},
        {"a commented key is no key", "[Config]\n;ZelkVersion=v0\n", "Config", "ZelkVersion", "v1",
         "[Config]\n;ZelkVersion=v0\nZelkVersion=v1\n"},
    };
    for (const Case& c : cases) {
        // The cases share one path, so the file of the previous one has to go first; otherwise the
        // case of the missing file would find one.
        const std::wstring path = PathTo("ZelkConfig.ini");
        ::unlink(WideToUtf8(path).c_str());
        if (!c.before.empty()) {
            ASSERT_TRUE(WriteFileData(false, path.c_str(), c.before.size(), c.before.data()));
        }
        ASSERT_TRUE(WriteIniValue(path, c.section, c.key, c.value)) << c.name;
        EXPECT_EQ(ReadFileToString(path.c_str()), c.after) << c.name;
        std::string read;
        EXPECT_TRUE(ReadIniValue(path, c.section, c.key, read)) << c.name;
        EXPECT_EQ(read, c.value) << c.name;
    }
    EXPECT_FALSE(WriteIniValue(PathTo("no/such/ZelkConfig.ini"), "Config", "K", "v"));
}

TEST_F(FileHelpers, SettingsValueThatCannotBeWrittenLeavesTheFileWhole)
{
    const std::string before = "[Config]\nZelkVersion=v5.0.0.1\nPathType=1\n";
    const std::wstring path = PathTo("ZelkConfig.ini");
    ASSERT_TRUE(WriteFileData(false, path.c_str(), before.size(), before.data()));
    {
        // The new content is longer than the old, whose size is the number given to FullDisk. The
        // block ends that object before the file is read back.
        zelktest::FullDisk full(before.size());
        EXPECT_FALSE(WriteIniValue(path, "Config", "ZelkVersion", "v5.0.0.2-with-a-much-longer-name"));
    }
    EXPECT_EQ(ReadFileToString(path.c_str()), before);
    EXPECT_EQ(QDir(m_dir.path()).entryList(QDir::Files), QStringList{"ZelkConfig.ini"}) << "nothing is left beside it";
}

TEST_F(FileHelpers, SettingsFileClosedToOthersStaysClosed)
{
    // The settings may hold the store's key: a file its owner made his own
    // keeps that mode through every change.
    const std::wstring path = PathTo("ZelkConfig.ini");
    const std::string before = "[Config]\nPathType=1\n";
    ASSERT_TRUE(WriteFileData(false, path.c_str(), before.size(), before.data()));
    const std::string name = WideToUtf8(path);
    ASSERT_EQ(::chmod(name.c_str(), 0600), 0);
    ASSERT_TRUE(WriteIniValue(path, "Config", "PathType", "2"));
    struct stat st {};
    ASSERT_EQ(::stat(name.c_str(), &st), 0);
    // The mask keeps the permission, set-id and sticky bits and drops the file type that st_mode
    // also holds.
    EXPECT_EQ(st.st_mode & 07777, 0600u);
}

} // namespace
