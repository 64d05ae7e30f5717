/*
 * Tests the reading and writing of ini files at three levels: the Profile functions on a path,
 * CIniFile, which holds a file name, and CZelkIni, which keeps its settings in conf/config.ini
 * under the program folder. Each test works in a folder of its own and checks returned values, the
 * text left on disk, or both. Two CZelkIni objects are expected to see each other's changes
 * through the file.
 */
#include "DataSourceTestSupport.h"
#include "IniFile.h"
#include "ZelkIni.h"

#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <sstream>
#include <thread>
#include <vector>

using namespace Quarn;
using Quarn::testing::ScopedProgramDir;

namespace {

void WriteText(const std::string& path, const std::string& text)
{
    std::ofstream(path, std::ios::binary) << text;
}

std::string ReadText(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

// Runs body as a user whom a file without rights keeps out. Root reads through
// any rights, so as root body runs in a child that has given its rights up
// (the folder must let that user in). Gives body's result.
bool AsUserWithoutRights(const std::function<bool()>& body)
{
    if (::geteuid() != 0)
        return body();
    const pid_t child = ::fork();
    // The child tells its result by exit code: 1 for true, 0 for false, 2 when the rights could
    // not be given up. A failed EXPECT inside body would stay in the child, so body has to return
    // what it found.
    if (child == 0) {
        const uid_t nobody = 65534;
        // The group goes first, because after setuid the process may no longer change it.
        if (::setgid(nobody) != 0 || ::setuid(nobody) != 0)
            ::_exit(2);
        ::_exit(body() ? 1 : 0);
    }
    int status = 0;
    EXPECT_EQ(::waitpid(child, &status, 0), child);
    // A child that crashed or kept its rights also gives false, which a caller expecting false
    // would take for a pass; these checks make the test fail instead.
    EXPECT_TRUE(WIFEXITED(status));
    EXPECT_NE(WEXITSTATUS(status), 2) << "could not give up the rights";
    return WIFEXITED(status) && WEXITSTATUS(status) == 1;
}

} // namespace

TEST(IniFileTest, ReadsWithPrivateProfileRules)
{
    ScopedProgramDir dir;
    const std::string path = dir.file("a.ini");
    WriteText(path, "; comment\r\n"
                    "[Config]\r\n"
                    "  Spaced  =  value with blanks  \r\n"
                    "Quoted=\"  kept  \"\r\n"
                    "Single='x'\r\n"
                    "Number=12\r\n"
                    "Negative=-5\r\n"
                    "Hex=0x10\r\n"
                    "Prefix=7abc\r\n"
                    "Word=abc\r\n"
                    "Empty=\r\n"
                    "Long=" + std::string(300, 'L') + "\r\n"
                    "[ other ]\r\n"
                    "Number=99\r\n");
    const std::wstring file = Utf8ToWide(path);

    // Section and key names match in any case, and blanks around them and around values are
    // dropped, but quotes keep the blanks inside. An empty value does not fall back to the
    // default, and the 300 letters of Long are cut to 259.
    const struct {
        const wchar_t* section;
        const wchar_t* key;
        std::wstring expected;
    } texts[] = {
        {L"Config", L"spaced", L"value with blanks"},
        {L"CONFIG", L"Quoted", L"  kept  "},
        {L"Config", L"Single", L"x"},
        {L"Config", L"Empty", L""},
        {L"Config", L"Missing", L"dflt"},
        {L"Nowhere", L"Number", L"dflt"},
        {L"Other", L"Number", L"99"},
        {L"Config", L"Long", std::wstring(259, L'L')},
    };
    for (const auto& t : texts)
        EXPECT_EQ(ProfileReadString(t.section, t.key, L"dflt", file), t.expected) << t.key;

    // Digits are read up to the first character that does not fit, so 7abc gives 7 and abc gives
    // 0. The default 33 is used for a missing key and also for an empty value, unlike in the
    // string read.
    const struct {
        const wchar_t* key;
        int expected;
    } numbers[] = {{L"Number", 12}, {L"Negative", -5}, {L"Hex", 16}, {L"Prefix", 7},
                   {L"Word", 0},    {L"Empty", 33},    {L"Missing", 33}};
    for (const auto& n : numbers)
        EXPECT_EQ(ProfileReadInt(L"Config", n.key, 33, file), n.expected) << n.key;

    EXPECT_EQ(ProfileReadString(L"Config", L"Number", L"d ", Utf8ToWide(dir.file("none.ini"))),
              L"d");
}

TEST(IniFileTest, WritesInPlaceAndKeepsTheRestOfTheFile)
{
    ScopedProgramDir dir;
    const std::string path = dir.file("w.ini");
    const std::wstring file = Utf8ToWide(path);
    WriteText(path, "; keep me\n[Config]\nLangSet=1\nVersion=5\n\n[Test]\nMeetURL=http://a\n");

    // A replaced line takes the caller's spelling of the key, so LangSet becomes langset. A new
    // key goes before the blank line that ends its section, a new section goes to the end, and a
    // null value removes the key but not its header.
    EXPECT_TRUE(ProfileWriteString(L"config", L"langset", L"2", file));
    EXPECT_TRUE(ProfileWriteString(L"Config", L"Added", L"yes", file));
    EXPECT_TRUE(ProfileWriteString(L"New", L"k", L"v", file));
    EXPECT_TRUE(ProfileWriteString(L"Test", L"MeetURL", nullptr, file));
    EXPECT_EQ(ReadText(path), "; keep me\n[Config]\nlangset=2\nVersion=5\nAdded=yes\n\n[Test]\n"
                              "[New]\nk=v\n");

    EXPECT_TRUE(ProfileWriteString(L"Config", nullptr, nullptr, file));
    EXPECT_EQ(ReadText(path), "; keep me\n[Test]\n[New]\nk=v\n");

    const std::wstring fresh = Utf8ToWide(dir.file("fresh.ini"));
    EXPECT_TRUE(ProfileWriteString(L"S", L"K", L"v", fresh));
    EXPECT_EQ(ProfileReadString(L"S", L"K", L"", fresh), L"v");
    // A missing file is made, a missing folder is not.
    EXPECT_FALSE(ProfileWriteString(L"S", L"K", L"v", Utf8ToWide(dir.file("no/dir/x.ini"))));

    CIniFile ini;
    ini.SetFileName(fresh.c_str());
    ini.SetFileName(nullptr);
    EXPECT_EQ(ini.FileName(), fresh);
    EXPECT_FALSE(ini.WriteString(nullptr, L"K", L"v"));
    EXPECT_FALSE(ini.WriteInt(L"S", nullptr, 1));
    EXPECT_EQ(ini.ReadInt(nullptr, L"K"), 0);
    EXPECT_TRUE(ini.WriteInt(L"S", L"N", -42));
    EXPECT_EQ(ini.ReadInt(L"S", L"N"), -42);
    EXPECT_STREQ(ini.ReadString(L"S", L"K"), L"v");
}

TEST(IniFileTest, WritersOnSeveralThreadsKeepEveryKey)
{
    // All 100 keys go into one section of one file, so a writer that worked from an outdated copy
    // would drop keys of the others.
    ScopedProgramDir dir;
    const std::wstring file = Utf8ToWide(dir.file("t.ini"));
    std::vector<std::thread> threads;
    for (int t = 0; t < 4; ++t) {
        // t is captured by value because the loop changes it while the threads run; file can be
        // captured by reference because the threads are joined before it goes.
        threads.emplace_back([&, t] {
            for (int i = 0; i < 25; ++i) {
                const std::wstring key = L"k" + std::to_wstring(t) + L"_" + std::to_wstring(i);
                ProfileWriteString(L"S", key.c_str(), L"v", file);
            }
        });
    }
    for (auto& th : threads)
        th.join();
    for (int t = 0; t < 4; ++t) {
        for (int i = 0; i < 25; ++i) {
            const std::wstring key = L"k" + std::to_wstring(t) + L"_" + std::to_wstring(i);
            EXPECT_EQ(ProfileReadString(L"S", key.c_str(), L"", file), L"v");
        }
    }
}

// What stands at the file's path but cannot be read is no empty file: a write
// from nothing would replace the user's other keys with one, and say it did.
TEST(IniFileTest, AFileThatCannotBeReadIsNotWrittenOver)
{
    const std::string kept = "; mine\n[Config]\nVersion=5.0.1\nLangSet=1\n[Test]\nMeetURL=https://m\n";
    ScopedProgramDir dir;
    // The user without rights may enter and write this folder, so the refusal comes from the
    // file's own rights.
    ASSERT_EQ(::chmod(dir.path().c_str(), 0777), 0);
    const std::string path = dir.file("config.ini");
    const std::wstring file = Utf8ToWide(path);

    WriteText(path, kept);
    // 0222 allows writing but not reading, the case in which a blind write would go through and
    // lose the other keys.
    ASSERT_EQ(::chmod(path.c_str(), 0222), 0);
    EXPECT_FALSE(AsUserWithoutRights([&] { return ProfileWriteString(L"Config", L"LangSet", L"2", file); }));
    EXPECT_TRUE(AsUserWithoutRights([&] {
        return ProfileReadInt(L"Config", L"LangSet", 7, file) == 7 &&
               ProfileReadString(L"Config", L"Version", L"none", file) == L"none";
    }));
    ASSERT_EQ(::chmod(path.c_str(), 0644), 0);
    EXPECT_EQ(ReadText(path), kept);

    std::filesystem::remove(path);
    std::filesystem::create_directories(path + "/inside");
    CIniFile ini;
    ini.SetFileName(file.c_str());
    EXPECT_FALSE(ini.WriteInt(L"Config", L"LangSet", 2));
    EXPECT_EQ(ini.ReadInt(L"Config", L"LangSet"), 0);
    EXPECT_TRUE(std::filesystem::is_directory(path + "/inside"));
}

TEST(ZelkIniTest, LanguageVersionAndMeetingAddress)
{
    ScopedProgramDir dir;
    auto* ini = new CZelkIni();
    ini->AddRef();
    // A stale value shows that GetMeetURL clears its output when the key is missing.
    std::wstring url = L"stale";
    EXPECT_EQ(ini->GetLangSet(), 0);
    EXPECT_EQ(ini->GetVersion(), L"");
    EXPECT_TRUE(ini->GetMeetURL(url));
    EXPECT_EQ(url, L"");
    // Reading alone makes neither the folder nor the file; the first write makes both.
    EXPECT_FALSE(std::filesystem::exists(dir.file("conf")));

    ini->SetLangSet(2);
    EXPECT_EQ(ReadText(dir.file("conf/config.ini")), "[Config]\nLangSet=2\n");

    auto* other = new CZelkIni();
    other->AddRef();
    other->SetMeetURL(L"https://meet.example/\u4f1a");
    EXPECT_TRUE(ini->GetMeetURL(url));
    EXPECT_EQ(url, L"https://meet.example/\u4f1a");
    ini->SetMeetURL(nullptr);
    EXPECT_TRUE(other->GetMeetURL(url));
    EXPECT_EQ(url, L"");
    EXPECT_EQ(ReadText(dir.file("conf/config.ini")), "[Config]\nLangSet=2\n[Test]\n");

    // The file is changed behind both objects, and the next read sees it. A LangSet that is no
    // number reads as 0.
    WriteText(dir.file("conf/config.ini"), "[Config]\nLangSet=chinese\nVersion=5.0.1\n");
    EXPECT_EQ(other->GetLangSet(), 0);
    EXPECT_EQ(other->GetVersion(), L"5.0.1");
    EXPECT_EQ(other->Release(), 0);
    EXPECT_EQ(ini->Release(), 0);
}
