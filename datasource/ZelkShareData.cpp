/*
 * Works out where the client keeps its files, reads its settings and holds the sign-in values in
 * memory. Paths are built in layers: the settings give the data root, the account and server name
 * give a folder below it, and caches and databases lie inside that folder. Many path getters
 * create the folder they return, so asking for a path can change the disk. The in-memory values
 * are copied in and out under one mutex. Account paths are worked out anew on each call, so the
 * sign-in values must be set before those paths are used.
 */
#include "ZelkShareData.h"

#include "DataSourceHelpers.h"
#include "DatabaseKey.h"
#include "IniFile.h"

#include <cstdint>
#include <cwchar>
#include <iterator>
#include <string>
#include <vector>

namespace Quarn {

namespace {

const wchar_t kConfig[] = L"Config";

// Returns the path unchanged, even if the folder could not be made, so that callers can append a
// file name directly.
std::wstring Ensured(const std::wstring& dir)
{
    if (!DirExists(dir))
        CreateDirectories(dir); // a failure shows when the folder is used
    return dir;
}

} // namespace

// GetDataRootDir reads this file to find the data root, so its path must not be built from the
// data root.
std::wstring CZelkShareData::SettingsFile() const
{
    return InstallSettingsFile();
}

// The file is read with 0 as its default, so a missing key and a stored 0 both give the fallback:
// UploadThreadNum=0 yields 2. Other values are returned as read.
int CZelkShareData::ReadSettingNumber(const wchar_t* key, int fallback) const
{
    const int value = ProfileReadInt(kConfig, key, 0, SettingsFile());
    return value == 0 ? fallback : value;
}

// PathType 2 puts the data in a subfolder of the documents folder; any other value, or none, uses
// UserPath, which defaults to the install folder. With PathType=2 and no UserPath2 the root is
// "Zelk Files" below the documents folder.
std::wstring CZelkShareData::GetDataRootDir()
{
    const std::wstring installDir = InstallFilesDir();
    const std::wstring settings = SettingsFile();
    std::wstring root;
    if (ProfileReadInt(kConfig, L"PathType", 1, settings) == 2) {
        const std::wstring sub = ProfileReadString(kConfig, L"UserPath2", L"Zelk Files", settings);
        root = GetDocumentsDir() + L"/" + sub;
    } else {
        root = ProfileReadString(kConfig, L"UserPath", installDir.c_str(), settings);
    }
    if (!DirExists(root))
        CreateDirectories(root);
    // Callers append parts that begin with '/', so trailing slashes are dropped: "/data//" becomes
    // "/data". The size test keeps a root of "/" from becoming empty.
    while (root.size() > 1 && root.back() == L'/')
        root.pop_back();
    return root;
}

std::wstring CZelkShareData::GetAccountRootDir()
{
    return GetDataRootDir() + L"/Account/";
}

// Account and server names come from the user and the server list: as one
// folder name they must stay one folder below "Account". Separators and '%'
// are written as %XX (so two different names never share a folder), and a
// name made only of dots has its dots written so as well.
std::wstring AccountFolderName(const std::wstring& name)
{
    std::wstring out;
    for (wchar_t c : name) {
        // The percent sign has to be escaped too. Otherwise "a/b" and "a%2Fb" would both end as
        // "a%2Fb"; now the second becomes "a%252Fb".
        if (c == L'/')
            out += L"%2F";
        else if (c == L'\\')
            out += L"%5C";
        else if (c == L'%')
            out += L"%25";
        else
            out += c;
    }
    // These two names would point at the folder itself or its parent. ".." becomes "%2E%2E", while
    // "..." has no special meaning in a path and passes unchanged.
    if (out == L"." || out == L"..") {
        std::wstring dots;
        for (size_t i = 0; i < out.size(); ++i)
            dots += L"%2E";
        out = dots;
    }
    // A folder name holds at most 255 bytes. A longer one keeps the head that
    // fits and ends with a hash of the whole name, so it stays the same folder
    // on every run and two long names that share a head still differ.
    constexpr size_t kMaxFolderBytes = 255;
    // The limit counts bytes, not characters, so the length is taken from the UTF-8 form after
    // escaping.
    const std::string utf8 = WideToUtf8(out);
    if (utf8.size() <= kMaxFolderBytes)
        return out;
    // Fixed constants over the UTF-8 bytes give the same value on every run, which std::hash does
    // not promise. Changing them would send long names to new folders.
    uint64_t hash = 0xcbf29ce484222325ull; // FNV-1a
    for (unsigned char c : utf8) {
        hash ^= c;
        hash *= 0x100000001b3ull;
    }
    // Room for '~', 16 hex digits and the terminator, 18 characters in all.
    wchar_t tail[20];
    std::swprintf(tail, 20, L"~%016llx", static_cast<unsigned long long>(hash));
    // The tail takes 17 bytes, so the head may use up to 238 and the whole name stays within 255.
    const std::string head = Utf8Head(utf8, kMaxFolderBytes - 17);
    return Utf8ToWide(head) + tail;
}

// Only builds the path and creates nothing. Name and server are joined before escaping, so they
// form one folder: "anna" with server "host" gives "Account/anna@host/". A null name counts as
// empty.
std::wstring CZelkShareData::GetAccountDirFor(const wchar_t* name)
{
    std::wstring folder = name ? name : L"";
    const std::wstring server = GetServerAddress();
    if (!server.empty())
        folder += L"@" + server;
    return GetAccountRootDir() + AccountFolderName(folder) + L"/";
}

std::wstring CZelkShareData::GetCurrentAccount()
{
    return GetAccount();
}

// A folder named after the account wins if it exists; otherwise the folder is named after the user
// id, whether it exists or not. User 42 on server "host" then gets "42@host".
std::wstring CZelkShareData::GetCurrentAccountDir()
{
    const std::wstring byAccount = GetAccountDirFor(GetCurrentAccount().c_str());
    if (DirExists(byAccount))
        return byAccount;
    return GetAccountDirFor(Utf8ToWide(IntToString(GetUserId())).c_str());
}

// The name must end with '/', because callers append file names to the result.
std::wstring CZelkShareData::AccountSubDir(const wchar_t* name)
{
    return Ensured(GetCurrentAccountDir() + name);
}

std::wstring CZelkShareData::GetImageCacheDir() { return AccountSubDir(L"image_cache/"); }
std::wstring CZelkShareData::GetAppLogDir() { return AccountSubDir(L"app_log/"); }
std::wstring CZelkShareData::GetSoundCacheDir() { return AccountSubDir(L"sound_cache/"); }
std::wstring CZelkShareData::GetFileCacheDir() { return AccountSubDir(L"file_cache/"); }
std::wstring CZelkShareData::GetOtherCacheDir() { return AccountSubDir(L"other_cache/"); }
std::wstring CZelkShareData::GetDbDir() { return AccountSubDir(L"db/"); }

std::wstring CZelkShareData::GetUserIconCacheDir()
{
    const std::wstring account = GetCurrentAccountDir();
    const std::wstring cache = account + L"user_icon_cache/";
    // The old folder is moved only while the new one is missing, so an existing cache is not
    // touched. When the move fails, for instance because there is no old folder, an empty cache is
    // created.
    if (!DirExists(cache)) {
        // Folders of earlier versions keep their pictures.
        if (!MoveFilePath(account + L"user_icon", account + L"user_icon_cache"))
            CreateDirectories(cache);
    }
    return cache;
}

// This folder and the next two lie below the data root rather than an account folder, so they are
// shared by all accounts.
std::wstring CZelkShareData::GetCorpDbDir() { return Ensured(GetDataRootDir() + L"/db/corp/"); }
std::wstring CZelkShareData::GetCertsDir() { return Ensured(GetDataRootDir() + L"/db/certs/"); }
std::wstring CZelkShareData::GetFaceImageDir()
{
    return Ensured(GetDataRootDir() + L"/Html/images/face/");
}

std::wstring CZelkShareData::GetClientVersion()
{
    const std::wstring v = ProfileReadString(kConfig, L"ZelkVersion", L"", SettingsFile());
    return v.empty() ? L"v0.0.0.0" : v;
}

std::wstring CZelkShareData::GetShowVersion()
{
    return ProfileReadString(kConfig, L"ZelkShowVersion", L"", SettingsFile());
}

// The key must stay spelled as it is: with another spelling a value stored under it would no
// longer be found and 600 would apply.
int CZelkShareData::GetSessionWndTimeout() { return ReadSettingNumber(L"SessinWndTimeout", 600); }
int CZelkShareData::GetMinSessionWndNum() { return ReadSettingNumber(L"MinSessinWndNum", 5); }
int CZelkShareData::GetUploadThreadNum() { return ReadSettingNumber(L"UploadThreadNum", 2); }
int CZelkShareData::GetUploadHighThreadNum() { return ReadSettingNumber(L"UploadHighThreadNum", 2); }
int CZelkShareData::GetDownloadThreadNum() { return ReadSettingNumber(L"DownloadThreadNum", 2); }
int CZelkShareData::GetDownloadHighThreadNum()
{
    return ReadSettingNumber(L"DownloadHighThreadNum", 2);
}

std::wstring CZelkShareData::GetDefaultHost()
{
    return ProfileReadString(kConfig, L"DefaultHost", L"", SettingsFile());
}

std::wstring CZelkShareData::GetDefaultPort()
{
    const std::wstring v = ProfileReadString(kConfig, L"DefaultPort", L"", SettingsFile());
    return v.empty() ? L"5100" : v;
}

std::wstring CZelkShareData::SharedDbFile(const wchar_t* file)
{
    return Ensured(GetDataRootDir() + L"/db/") + file;
}

// Goes through GetDbDir, so it creates the account's db folder, and the result depends on who is
// signed in.
std::wstring CZelkShareData::AccountDbFile(const wchar_t* file)
{
    return GetDbDir() + file;
}

std::wstring CZelkShareData::GetLoginDbPath() { return SharedDbFile(L"login.db"); }
std::wstring CZelkShareData::GetConfigDbPath() { return SharedDbFile(L"Config.db"); }
std::wstring CZelkShareData::GetImmsgDbPath() { return AccountDbFile(L"immsgexe.db"); }
std::wstring CZelkShareData::GetMsgReportDbPath() { return AccountDbFile(L"immsgreport.db"); }
std::wstring CZelkShareData::GetRosterDbPath() { return AccountDbFile(L"imroster.db"); }
std::wstring CZelkShareData::GetAppManagerDbPath() { return AccountDbFile(L"appmanager.db"); }
std::wstring CZelkShareData::GetDepartGidDbPath() { return AccountDbFile(L"imdepartgid.db"); }

// Takes m_mutex itself, and std::mutex is not recursive, so it must not be called with the lock
// held. A null text clears the field.
void CZelkShareData::SetText(std::wstring& member, const wchar_t* text)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    member = text ? text : L"";
}

// The field comes in by reference so that it is copied under the lock; passed by value, it would
// be copied before the lock is taken.
std::wstring CZelkShareData::GetText(const std::wstring& member)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    return member;
}

bool CZelkShareData::GetLoginFlag()
{
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_bLoginFlag;
}

void CZelkShareData::SetLoginFlag(bool flag)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    m_bLoginFlag = flag;
}

// Stores all four values under one lock, so no getter can run halfway through the change. The
// login flag and the user id are not touched and have their own setters.
void CZelkShareData::SetLoginInfo(const wchar_t* account, const wchar_t* password,
                                  const wchar_t* serverAddress, int serverPort)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    m_strAccount = account ? account : L"";
    m_strPassword = password ? password : L"";
    m_strServerAddress = serverAddress ? serverAddress : L"";
    m_nServerPort = serverPort;
}

std::wstring CZelkShareData::GetAccount() { return GetText(m_strAccount); }
void CZelkShareData::SetAccount(const wchar_t* account) { SetText(m_strAccount, account); }
std::wstring CZelkShareData::GetPassword() { return GetText(m_strPassword); }
std::wstring CZelkShareData::GetServerAddress() { return GetText(m_strServerAddress); }

int CZelkShareData::GetServerPort()
{
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_nServerPort;
}

void CZelkShareData::SetExtraString1(const wchar_t* text) { SetText(m_strExtra1, text); }
std::wstring CZelkShareData::GetExtraString1() { return GetText(m_strExtra1); }
void CZelkShareData::SetExtraString2(const wchar_t* text) { SetText(m_strExtra2, text); }
std::wstring CZelkShareData::GetExtraString2() { return GetText(m_strExtra2); }
void CZelkShareData::SetExtraString3(const wchar_t* text) { SetText(m_strExtra3, text); }
std::wstring CZelkShareData::GetExtraString3() { return GetText(m_strExtra3); }

void CZelkShareData::SetUserId(int userId)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    m_nUserId = userId;
}

int CZelkShareData::GetUserId()
{
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_nUserId;
}

void CZelkShareData::SetExtraString4(const wchar_t* text) { SetText(m_strExtra4, text); }
std::wstring CZelkShareData::GetExtraString4() { return GetText(m_strExtra4); }

void CZelkShareData::SetExtraInt1(int value)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    m_nExtraInt1 = value;
}

int CZelkShareData::GetExtraInt1()
{
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_nExtraInt1;
}

void CZelkShareData::SetExtraString5(const wchar_t* text) { SetText(m_strExtra5, text); }
std::wstring CZelkShareData::GetExtraString5() { return GetText(m_strExtra5); }
void CZelkShareData::SetExtraString6(const wchar_t* text) { SetText(m_strExtra6, text); }
std::wstring CZelkShareData::GetExtraString6() { return GetText(m_strExtra6); }
void CZelkShareData::SetExtraString7(const wchar_t* text) { SetText(m_strExtra7, text); }
std::wstring CZelkShareData::GetExtraString7() { return GetText(m_strExtra7); }
void CZelkShareData::SetExtraString8(const wchar_t* text) { SetText(m_strExtra8, text); }
std::wstring CZelkShareData::GetExtraString8() { return GetText(m_strExtra8); }

// Gathers the database paths whose keys should be ready before the stores are opened. The shared
// config store is always included, the account's stores only when their folder can be determined.
void CZelkShareData::PrepareStoreKeys()
{
    using StorePath = std::wstring (CZelkShareData::*)();
    static const StorePath kAccountStores[] = {
        &CZelkShareData::GetImmsgDbPath, &CZelkShareData::GetMsgReportDbPath, &CZelkShareData::GetRosterDbPath,
        &CZelkShareData::GetAppManagerDbPath};
    std::vector<std::string> paths{WideToUtf8(GetConfigDbPath())};
    // Before the sign-in has told who the user is, only an account that has
    // its folder already: the paths would make one. The stores of an account
    // not known yet are new files: their keys are derived with spare salts,
    // which the files take when they are made.
    const bool known = GetUserId() != 0 || DirExists(GetCurrentAccountDir());
    if (known) {
        // Calling each getter also creates the account's db folder, which is why the loop runs
        // only for a known account.
        for (const auto path : kAccountStores)
            paths.push_back(WideToUtf8((this->*path)()));
    }
    PrepareDatabaseKeys(paths);
    // One spare is requested per entry of kAccountStores, four at present, so the number follows
    // when a store is added to the table.
    if (!known)
        PrepareSpareDatabaseKeys(std::size(kAccountStores));
}

} // namespace Quarn
