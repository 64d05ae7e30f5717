/*
 * Checks the folder layout, the settings and the login state that CZelkShareData reports, with the
 * files placed under the fixture's own m_dir. A test first prepares the input, as ZelkConfig.ini,
 * environment variables or login values, and then compares what the getters return with paths
 * built from that same folder. Several getters also create folders, so the order of calls matters:
 * a folder that exists can change which account folder the next call picks. For this reason many
 * tests look at the disk as well as at the returned string.
 */
#include "DataSourceTestSupport.h"
#include "DatabaseKey.h"
#include "ZelkShareData.h"

#include <ScopedEnv.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>

using namespace Quarn;
using Quarn::testing::ScopedProgramDir;
using zelktest::ScopedEnv;

namespace fs = std::filesystem;

namespace {

// GoogleTest builds a new fixture object for each test, so login values and settings set in one
// test do not reach the next.
class ZelkShareDataTest : public ::testing::Test {
protected:
    // Replaces the whole settings file, since an ofstream opened this way truncates. Keys from an
    // earlier call are gone, which lets a loop over cases start each one from its own settings
    // alone.
    void WriteSettings(const std::string& text)
    {
        // An ofstream creates no folders. Without this the open would fail silently and the test
        // would see the default values.
        fs::create_directories(m_dir.file("Zelk Files"));
        // The temporary stream closes at the end of this statement, so the text is in the file
        // before a getter reads it.
        std::ofstream(m_dir.file("Zelk Files/ZelkConfig.ini")) << "[Config]\n" << text;
    }
    std::wstring W(const std::string& s) { return Utf8ToWide(s); }

    // Declared before m_share, so it is constructed first and destroyed last: the share object
    // does not outlive its program folder.
    ScopedProgramDir m_dir;
    CZelkShareData m_share;
};

} // namespace

TEST_F(ZelkShareDataTest, DefaultsWithoutSettingsFile)
{
    const std::wstring root = W(m_dir.file("Zelk Files"));
    // The folder must be absent here, or the later check would not prove that GetDataRootDir
    // created it.
    EXPECT_FALSE(fs::exists(m_dir.file("Zelk Files")));
    EXPECT_EQ(m_share.GetDataRootDir(), root);
    EXPECT_TRUE(fs::is_directory(m_dir.file("Zelk Files")));

    // With no file to read, these are the built-in fallbacks. The port is kept as text, the
    // timeouts and counts as numbers.
    EXPECT_EQ(m_share.GetClientVersion(), L"v0.0.0.0");
    EXPECT_EQ(m_share.GetShowVersion(), L"");
    EXPECT_EQ(m_share.GetDefaultHost(), L"");
    EXPECT_EQ(m_share.GetDefaultPort(), L"5100");
    EXPECT_EQ(m_share.GetSessionWndTimeout(), 600);
    EXPECT_EQ(m_share.GetMinSessionWndNum(), 5);
    EXPECT_EQ(m_share.GetUploadThreadNum(), 2);
    EXPECT_EQ(m_share.GetUploadHighThreadNum(), 2);
    EXPECT_EQ(m_share.GetDownloadThreadNum(), 2);
    EXPECT_EQ(m_share.GetDownloadHighThreadNum(), 2);

    EXPECT_EQ(m_share.GetLoginDbPath(), root + L"/db/login.db");
    EXPECT_EQ(m_share.GetConfigDbPath(), root + L"/db/Config.db");
    EXPECT_EQ(m_share.GetCorpDbDir(), root + L"/db/corp/");
    EXPECT_EQ(m_share.GetCertsDir(), root + L"/db/certs/");
    EXPECT_EQ(m_share.GetFaceImageDir(), root + L"/Html/images/face/");
    // Nothing in the test made this folder itself; it appears as a side effect of the getters
    // called above.
    EXPECT_TRUE(fs::is_directory(m_dir.file("Zelk Files/db/certs")));
}

TEST_F(ZelkShareDataTest, SettingsFileValues)
{
    // Mixes usable values with ones that must be rejected. The keys SessinWndTimeout and
    // MinSessinWndNum are looked up in exactly this spelling, so changing it would bring back 600
    // and 5.
    WriteSettings("ZelkVersion=v5.1.0.2\nZelkShowVersion=5.1\nDefaultHost=im.example\n"
                  "DefaultPort=6100\nSessinWndTimeout=30\nMinSessinWndNum=-3\n"
                  "UploadThreadNum=0\nDownloadThreadNum=abc\nDownloadHighThreadNum=4\n");
    EXPECT_EQ(m_share.GetClientVersion(), L"v5.1.0.2");
    EXPECT_EQ(m_share.GetShowVersion(), L"5.1");
    EXPECT_EQ(m_share.GetDefaultHost(), L"im.example");
    EXPECT_EQ(m_share.GetDefaultPort(), L"6100");
    EXPECT_EQ(m_share.GetSessionWndTimeout(), 30);
    // A negative number is passed through as it stands; this setting has no lower limit, unlike
    // the thread counts.
    EXPECT_EQ(m_share.GetMinSessionWndNum(), -3);
    // Zero upload threads falls back to the default of 2, and so does the download count "abc",
    // which is no number.
    EXPECT_EQ(m_share.GetUploadThreadNum(), 2);
    EXPECT_EQ(m_share.GetDownloadThreadNum(), 2);
    EXPECT_EQ(m_share.GetDownloadHighThreadNum(), 4);
}

TEST_F(ZelkShareDataTest, DataRootForEachPathType)
{
    // The documents folder of a home of our own: nothing lands in the real one.
    ScopedEnv home("HOME", m_dir.file("home"));
    // The XDG user folders are configured below XDG_CONFIG_HOME. Left at its outer value, it could
    // name another documents folder than home/Documents.
    ScopedEnv config("XDG_CONFIG_HOME", m_dir.file("home/.config"));
    const std::string docs = m_dir.file("home/Documents");

    // Type 2 joins the documents folder with UserPath2, or with "Zelk Files" when that key is
    // missing. Types 1 and 3 take UserPath as the whole root and ignore UserPath2; the slash
    // ending "ImData/" is dropped. Type 0 stays in the program folder.
    const struct {
        std::string settings;
        std::string root;
    } cases[] = {
        {"PathType=2\n", docs + "/Zelk Files"},
        {"PathType=2\nUserPath2=Mine\n", docs + "/Mine"},
        {"PathType=1\nUserPath=" + m_dir.file("ImData/") + "\n", m_dir.file("ImData")},
        {"PathType=3\nUserPath=" + m_dir.file("Three") + "\nUserPath2=Ignored\n",
         m_dir.file("Three")},
        {"PathType=0\n", m_dir.file("Zelk Files")},
    };
    for (const auto& c : cases) {
        // The same m_share serves all the cases, so the root has to follow the file on each call;
        // a root remembered from the first case would fail the second.
        WriteSettings(c.settings);
        EXPECT_EQ(m_share.GetDataRootDir(), W(c.root)) << c.settings;
        EXPECT_TRUE(fs::is_directory(c.root)) << c.settings;
    }
}

// The programs of one folder can be given a "Zelk Files" folder elsewhere (the
// tests give each program its own); a program in another folder keeps its own.
TEST_F(ZelkShareDataTest, FilesFolderGivenForTheProgramFolderOnly)
{
    WriteSettings("");
    const std::string elsewhere = m_dir.file("elsewhere/Zelk Files");
    fs::create_directories(elsewhere);
    std::ofstream(elsewhere + "/ZelkConfig.ini") << "[Config]\nZelkVersion=v5.0.0.9\n";
    // A trailing slash does not make it a different program folder. Another folder, or an empty
    // value, leaves the given folder unused.
    const struct {
        std::string forProgram;
        std::string root;
    } cases[] = {
        {m_dir.path(), elsewhere},
        {m_dir.path() + "/", elsewhere},
        {m_dir.file("other"), m_dir.file("Zelk Files")},
        {"", m_dir.file("Zelk Files")},
    };
    for (const auto& c : cases) {
        ScopedEnv folder("ZELK_FILES_DIR", elsewhere);
        ScopedEnv forProgram("ZELK_FILES_DIR_FOR", c.forProgram);
        EXPECT_EQ(m_share.GetDataRootDir(), W(c.root)) << c.forProgram;
        EXPECT_EQ(m_share.GetClientVersion(), c.root == elsewhere ? L"v5.0.0.9" : L"v0.0.0.0") << c.forProgram;
    }
}

TEST_F(ZelkShareDataTest, AccountAndServerNamesStayOneFolderBelowAccount)
{
    const std::wstring accounts = W(m_dir.file("Zelk Files/Account/"));
    // Slashes, backslashes and percent signs become %2F, %5C and %25, and the server follows after
    // an at sign unless it is empty. Dots are escaped only when they would be the entire folder
    // name: ".." alone gives "%2E%2E", while "..@srv" is an ordinary name and stays.
    const struct {
        const wchar_t* account;
        const wchar_t* server;
        const wchar_t* folder;
    } cases[] = {
        {L"alice", L"im.example", L"alice@im.example"},
        {L"..", L"", L"%2E%2E"},
        {L".", L"", L"%2E"},
        {L"..", L"srv", L"..@srv"},
        {L"../../etc", L"", L"..%2F..%2Fetc"},
        {L"alice", L"../../..", L"alice@..%2F..%2F.."},
        {L"a\\b", L"x/y", L"a%5Cb@x%2Fy"},
        // '%' itself is escaped, so "a%2Fb" and "a/b" keep separate folders.
        {L"a%2Fb", L"", L"a%252Fb"},
        {L"张三", L"服务器", L"张三@服务器"},
    };
    const fs::path root = fs::path(m_dir.file("Zelk Files/Account")).lexically_normal();
    for (const auto& c : cases) {
        // GetAccountDirFor takes only the account; the server part comes from the login info,
        // which therefore has to be set first.
        m_share.SetLoginInfo(c.account, L"pw", c.server, 5100);
        const std::wstring dir = m_share.GetAccountDirFor(c.account);
        EXPECT_EQ(dir, accounts + c.folder + L"/") << WideToUtf8(c.account) << " @ " << WideToUtf8(c.server);
        // Normalising resolves any ".." left in the path by text alone, so a name that climbed out
        // of Account would show here.
        const fs::path made = fs::path(WideToUtf8(dir)).lexically_normal();
        // The path ends in a slash, so the first parent_path only removes that slash and the
        // second removes the account's folder, which must leave Account itself.
        EXPECT_EQ(made.parent_path().parent_path(), root) << made;
    }
}

TEST_F(ZelkShareDataTest, OverlongAccountNamesGetAStableShortFolder)
{
    // 100 three-byte characters: 300 bytes, past the 255 a folder name may hold.
    const std::wstring longName(100, L'\u4e2d');
    // Shares its first 99 characters with longName and is also too long, at 298 bytes. A folder
    // name made by cutting alone would be the same for both.
    const std::wstring otherLong = longName.substr(0, 99) + L"x";
    m_share.SetLoginInfo(longName.c_str(), L"pw", L"srv", 5100);
    const std::wstring dir = m_share.GetAccountDirFor(longName.c_str());
    EXPECT_EQ(m_share.GetAccountDirFor(longName.c_str()), dir) << "the same folder on every call";
    // parent_path takes off the closing slash, so filename yields the account's folder. Its size
    // counts UTF-8 bytes, the unit of the 255 limit.
    const std::string folder = fs::path(WideToUtf8(dir)).parent_path().filename().string();
    EXPECT_LE(folder.size(), 255u);
    // These three bytes are U+4E2D in UTF-8; rfind from position 0 tests only whether the name
    // starts with them.
    EXPECT_EQ(folder.rfind("\xe4\xb8\xad", 0), 0u) << "keeps the name's head";
    EXPECT_NE(m_share.GetAccountDirFor(otherLong.c_str()), dir);

    // The folder can be made, so the account's files land there and not in a
    // folder named after the user id.
    m_share.SetUserId(77);
    // True only when something new was created, so this also shows that GetAccountDirFor had
    // merely computed the path.
    EXPECT_TRUE(fs::create_directories(WideToUtf8(dir)));
    EXPECT_EQ(m_share.GetCurrentAccountDir(), dir);
    EXPECT_EQ(m_share.GetDbDir(), dir + L"db/");
}

TEST_F(ZelkShareDataTest, AccountFolders)
{
    const std::wstring accounts = W(m_dir.file("Zelk Files/Account/"));
    EXPECT_EQ(m_share.GetAccountRootDir(), accounts);

    // No server kept: no at sign; no folder for the account: the user id names it.
    m_share.SetLoginInfo(L"alice", L"pw", L"", 5100);
    EXPECT_EQ(m_share.GetAccountDirFor(L"alice"), accounts + L"alice/");
    // No user id has been set yet, so it is still 0.
    EXPECT_EQ(m_share.GetCurrentAccountDir(), accounts + L"0/");

    m_share.SetLoginInfo(L"alice", L"pw", L"10.0.0.1", 5100);
    m_share.SetUserId(77);
    EXPECT_EQ(m_share.GetCurrentAccountDir(), accounts + L"77@10.0.0.1/");
    EXPECT_EQ(m_share.GetDbDir(), accounts + L"77@10.0.0.1/db/");
    // GetDbDir created this folder along with the account folder above it.
    EXPECT_TRUE(fs::is_directory(m_dir.file("Zelk Files/Account/77@10.0.0.1/db")));

    fs::create_directories(m_dir.file("Zelk Files/Account/alice@10.0.0.1"));
    const std::wstring alice = accounts + L"alice@10.0.0.1/";
    EXPECT_EQ(m_share.GetCurrentAccountDir(), alice);

    const struct {
        std::wstring (CZelkShareData::*get)();
        std::wstring expected;
    } paths[] = {
        {&CZelkShareData::GetImageCacheDir, alice + L"image_cache/"},
        {&CZelkShareData::GetAppLogDir, alice + L"app_log/"},
        {&CZelkShareData::GetSoundCacheDir, alice + L"sound_cache/"},
        {&CZelkShareData::GetFileCacheDir, alice + L"file_cache/"},
        {&CZelkShareData::GetOtherCacheDir, alice + L"other_cache/"},
        {&CZelkShareData::GetDbDir, alice + L"db/"},
        {&CZelkShareData::GetImmsgDbPath, alice + L"db/immsgexe.db"},
        {&CZelkShareData::GetMsgReportDbPath, alice + L"db/immsgreport.db"},
        {&CZelkShareData::GetRosterDbPath, alice + L"db/imroster.db"},
        {&CZelkShareData::GetAppManagerDbPath, alice + L"db/appmanager.db"},
        {&CZelkShareData::GetDepartGidDbPath, alice + L"db/imdepartgid.db"},
    };
    for (const auto& p : paths) {
        const std::wstring got = (m_share.*p.get)();
        EXPECT_EQ(got, p.expected);
        // Cuts at the last slash, which suits both kinds of path: ".../db/imroster.db" gives
        // ".../db", and ".../app_log/" gives ".../app_log".
        const std::wstring folder = got.substr(0, got.rfind(L'/'));
        EXPECT_TRUE(fs::is_directory(WideToUtf8(folder))) << WideToUtf8(folder);
    }
}

TEST_F(ZelkShareDataTest, OlderUserIconFolderIsMoved)
{
    m_share.SetLoginInfo(L"bob", L"pw", L"srv", 1);
    const std::string account = m_dir.file("Zelk Files/Account/bob@srv");
    fs::create_directories(account + "/user_icon");
    std::ofstream(account + "/user_icon/1.png") << "png";

    // This call does the move, so it has to come before the two checks of the disk.
    EXPECT_EQ(m_share.GetUserIconCacheDir(), W(account + "/user_icon_cache/"));
    EXPECT_TRUE(fs::exists(account + "/user_icon_cache/1.png"));
    EXPECT_FALSE(fs::exists(account + "/user_icon"));

    // Changes the account alone; the server "srv" from the login info stays, hence carol@srv.
    m_share.SetAccount(L"carol");
    // Without this folder the path would be named after the user id. With no older user_icon
    // inside, the getter just makes an empty user_icon_cache.
    fs::create_directories(m_dir.file("Zelk Files/Account/carol@srv"));
    EXPECT_EQ(m_share.GetUserIconCacheDir(), W(m_dir.file("Zelk Files/Account/carol@srv/user_icon_cache/")));
    EXPECT_TRUE(fs::is_directory(m_dir.file("Zelk Files/Account/carol@srv/user_icon_cache")));
}

TEST_F(ZelkShareDataTest, LoginValues)
{
    EXPECT_FALSE(m_share.GetLoginFlag());
    // The quote and the non-ASCII character must come back unescaped and unchanged.
    m_share.SetLoginInfo(L"alice", L"p'w\u5bc6", L"srv", 5100);
    m_share.SetLoginFlag(true);
    m_share.SetAccount(L"bob");
    EXPECT_EQ(m_share.GetAccount(), L"bob");
    EXPECT_EQ(m_share.GetCurrentAccount(), L"bob");
    EXPECT_EQ(m_share.GetPassword(), L"p'w\u5bc6");
    EXPECT_EQ(m_share.GetServerAddress(), L"srv");
    EXPECT_EQ(m_share.GetServerPort(), 5100);
    EXPECT_TRUE(m_share.GetLoginFlag());

    const struct {
        void (CZelkShareData::*set)(const wchar_t*);
        std::wstring (CZelkShareData::*get)();
    } spare[] = {
        {&CZelkShareData::SetExtraString1, &CZelkShareData::GetExtraString1},
        {&CZelkShareData::SetExtraString2, &CZelkShareData::GetExtraString2},
        {&CZelkShareData::SetExtraString3, &CZelkShareData::GetExtraString3},
        {&CZelkShareData::SetExtraString4, &CZelkShareData::GetExtraString4},
        {&CZelkShareData::SetExtraString5, &CZelkShareData::GetExtraString5},
        {&CZelkShareData::SetExtraString6, &CZelkShareData::GetExtraString6},
        {&CZelkShareData::SetExtraString7, &CZelkShareData::GetExtraString7},
        {&CZelkShareData::SetExtraString8, &CZelkShareData::GetExtraString8},
    };
    // All eight are written, "0" to "7", before any is read. Two setters sharing one field would
    // pass if each value were read back at once, but fail here.
    int n = 0;
    for (const auto& s : spare)
        (m_share.*s.set)(std::to_wstring(n++).c_str());
    n = 0;
    for (const auto& s : spare)
        EXPECT_EQ((m_share.*s.get)(), std::to_wstring(n++));
    m_share.SetExtraInt1(-9);
    EXPECT_EQ(m_share.GetExtraInt1(), -9);
}

// The stores' keys are prepared when the login starts, before the server has
// said who signs in: that must leave no folder for an account nobody knows.
TEST_F(ZelkShareDataTest, StoreKeysPreparedBeforeTheSignInMakeNoAccountFolder)
{
    const fs::path accounts = m_dir.file("Zelk Files/Account");
    m_share.SetLoginInfo(L"alice", L"pw", L"10.0.0.1", 5100);
    m_share.PrepareStoreKeys();
    // The user id is still 0, so a folder made too early would carry this name.
    EXPECT_FALSE(fs::exists(accounts / "0@10.0.0.1")) << "no folder for a user id not known yet";
    EXPECT_FALSE(fs::exists(accounts / "alice@10.0.0.1"));
    // The keys of his four stores are derived meanwhile all the same.
    EXPECT_GE(Quarn::SpareDatabaseKeyCount(), 4u);

    // Once the sign-in named the user, his stores' folder is made as before.
    m_share.SetUserId(77);
    m_share.PrepareStoreKeys();
    EXPECT_TRUE(fs::is_directory(accounts / "77@10.0.0.1" / "db"));
}
