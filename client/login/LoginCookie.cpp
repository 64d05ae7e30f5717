/*
 * Keeps what a sign-in needs, partly in memory and partly in the login database. Server answers
 * are turned into bytes, stored through SaveKeyValueBytes under a key and the table that
 * ServerTable names, and parsed again by the Load methods, on which the lookups for routers, file
 * stores and settings are built. Since the table is the current server address, a change of server
 * switches to another set of values. The device number and the system configuration are also held
 * in memory with the table they came from, each under its own mutex. The data-source interfaces
 * may be null, and the methods then give a fallback or false.
 */
#include "login/LoginCookie.h"

#include "base/DataRootTag.h"
#include "base/SetAside.h"
#include "login/CorpCacheConvert.h"

#include "common/StringHelper.h"
#include "common/SystemHelper.h"

#include <ZelkDataSource/DataSourceLoader.h>
#include <win/Shell.h>

#include <glog/logging.h>

#include <sys/stat.h>
#include <sys/utsname.h>

#include <cctype>
#include <cstdio>

namespace Zelk {

namespace {

// Guards the handle itself, since one thread may replace it while another copies it.
std::mutex g_instanceMutex;
LoginUnitiesPtr g_instance;

const char kNoStoredVersion[] = "v0.0.0.0";
const char kDeviceRegIdKey[] = "DeviceRegId";
const char kCorpInfoKey[] = "CorpInfo";
const char kCorpUrlKey[] = "CorpUrl";
const char kSystemConfigKey[] = "SystemConfig";
const char kPrivateKeyFile[] = "priv.pem";
const char kCertificateFile[] = "cacert.pem";
const wchar_t kDefaultLogo[] = L"Res/login/image/login_log.png";

constexpr int kServerTypeRouter = 0;
constexpr int kServerTypeFileStore = 1;
constexpr int kServerProtocolSsl = 2;

// Compares without regard to case, byte by byte. The size check comes first so that b[i] stays in
// range, and the casts are needed because std::tolower is undefined for negative char values.
bool EqualsNoCase(const std::string& a, const std::string& b)
{
    if (a.size() != b.size())
        return false;
    for (size_t i = 0; i < a.size(); ++i)
        if (std::tolower(static_cast<unsigned char>(a[i])) != std::tolower(static_cast<unsigned char>(b[i])))
            return false;
    return true;
}

bool EnsureOwnerOnlyDir(const std::wstring& dir)
{
    // A file where the folder belongs would fail every registration to come.
    SetAsideNonFolder(WideToUtf8(dir), "[LoginUnities]");
    if (!win::CreateDirectories(dir))
        return false;
    // The mode is set on each call, not just when the folder is new, so a folder created earlier
    // with wider rights is narrowed to its owner.
    return ::chmod(WideToUtf8(dir).c_str(), 0700) == 0;
}

} // namespace

// ---- creation ----------------------------------------------------------------

LoginUnitiesPtr LoginUnities::GetInstance()
{
    // The lock covers both the test and the creation, so two first callers cannot build two
    // contexts. The constructor runs under it and therefore must not call GetInstance, because the
    // mutex is not recursive.
    std::lock_guard<std::mutex> lock(g_instanceMutex);
    if (!g_instance)
        g_instance = new LoginUnities();
    return g_instance;
}

// Handles taken earlier keep the former context alive through their reference count; only later
// GetInstance calls see the replacement.
void LoginUnities::SetInstanceForTesting(const LoginUnitiesPtr& instance)
{
    std::lock_guard<std::mutex> lock(g_instanceMutex);
    g_instance = instance;
}

// The cipher settings are loaded in the initializer list, so they are set even when the
// data-source library is missing and the body returns early with null interfaces.
LoginUnities::LoginUnities()
    : m_cipher(PasswordCipherSettings::Load(PasswordCipherSettings::DefaultSettingsFile()))
{
    const Quarn::ZQueryInterfaceFunc query = Quarn::LoadDataSource(WideToUtf8(GetExeDir(true)));
    if (!query) {
        LOG(ERROR) << "[LoginUnities]==>the data-source library cannot be loaded";
        return;
    }
    Quarn::QueryDataSource(query, Quarn::IID_IZelkLanguage, m_language);
    Quarn::QueryDataSource(query, Quarn::IID_IZelkShareData, m_shareData);
    Quarn::QueryDataSource(query, Quarn::IID_IZelkLoginDB, m_loginDB);
}

// The pointers are kept as given and the class declares no destructor to release them, so the
// caller must keep both objects alive for as long as this context is used.
LoginUnities::LoginUnities(Quarn::IZelkShareData* shareData, Quarn::IZelkLoginDB* loginDB,
                           const PasswordCipherSettings& cipher)
    : m_loginDB(loginDB), m_shareData(shareData), m_cipher(cipher)
{
}

// ---- values of the login -------------------------------------------------------

int LoginUnities::GetDeviceRegId()
{
    // Without a database the last number noted is the answer, which is 0 at the start.
    if (!m_loginDB)
        return m_deviceRegId;
    const std::string table = ServerTable();
    {
        // The inner block releases the mutex before the store is read, because NoteDeviceRegId
        // takes the same mutex again. Two threads may both miss here; each then reads the store
        // and notes its result.
        std::lock_guard<std::mutex> lock(m_deviceRegMutex);
        if (m_deviceRegRead && m_deviceRegTable == table)
            return m_deviceRegId;
    }
    NoteDeviceRegId(table, m_loginDB->LoadKeyValue(kDeviceRegIdKey, table.c_str()));
    return m_deviceRegId;
}

void LoginUnities::NoteDeviceRegId(const std::string& table, const std::string& stored)
{
    std::lock_guard<std::mutex> lock(m_deviceRegMutex);
    // A table without one keeps the last number known, as before.
    if (!stored.empty())
        m_deviceRegId = StringToInt(stored);
    // The table is marked as read even when it held no number, so GetDeviceRegId does not go back
    // to the store for each request. If 42 was noted for one server and the next has none, 42 is
    // still returned until another number is noted.
    m_deviceRegTable = table;
    m_deviceRegRead = true;
}

void LoginUnities::SetUserId(int userId)
{
    m_userId = userId;
    if (m_shareData)
        m_shareData->SetUserId(userId);
}

// ---- installation values ---------------------------------------------------------

std::string LoginUnities::GetClientVersion()
{
    const std::string stored = m_shareData ? WideToAnsi(m_shareData->GetClientVersion()) : std::string();
    // The settings file of an installation names its version (the updater
    // writes it); without one the settings answer v0.0.0.0, and the program
    // is the version it was built as.
    return stored.empty() || stored == kNoStoredVersion ? BuildVersion() : stored;
}

std::string LoginUnities::BuildVersion() { return ZELK_BUILD_VERSION; }

std::string LoginUnities::GetShowVersion()
{
    // The fallback has three steps: the show version, then the client version of the settings,
    // then the built version.
    const std::string show = m_shareData ? WideToAnsi(m_shareData->GetShowVersion()) : std::string();
    return show.empty() ? GetClientVersion() : show;
}

std::string LoginUnities::GetCurrentVersion()
{
    std::string current;
    {
        // The text is copied under the lock and the fallback runs outside it, so m_valuesMutex is
        // not held during a call into the data source.
        std::lock_guard<std::mutex> lock(m_valuesMutex);
        current = m_currentVersion;
    }
    return current.empty() ? GetClientVersion() : current;
}

int LoginUnities::CompareVersion(const std::string& a, const std::string& b)
{
    if (a.empty() || b.empty() || a == b)
        return 0;
    unsigned va[4] = {0, 0, 0, 0};
    unsigned vb[4] = {0, 0, 0, 0};
    // Reading stops at the first mismatch and leaves the rest at 0, so "v5.1" becomes 5, 1, 0, 0.
    // A text without the leading "v" reads as four zeros.
    std::sscanf(a.c_str(), "v%u.%u.%u.%u", &va[0], &va[1], &va[2], &va[3]);
    std::sscanf(b.c_str(), "v%u.%u.%u.%u", &vb[0], &vb[1], &vb[2], &vb[3]);
    for (int i = 0; i < 4; ++i) {
        if (vb[i] > va[i])
            return 1;
        if (vb[i] < va[i])
            return -1;
    }
    return 0;
}

int LoginUnities::GetUploadThreadNum() { return m_shareData ? m_shareData->GetUploadThreadNum() : 2; }
int LoginUnities::GetUploadHighThreadNum() { return m_shareData ? m_shareData->GetUploadHighThreadNum() : 2; }
int LoginUnities::GetDownloadThreadNum() { return m_shareData ? m_shareData->GetDownloadThreadNum() : 2; }
int LoginUnities::GetDownloadHighThreadNum() { return m_shareData ? m_shareData->GetDownloadHighThreadNum() : 2; }

std::string LoginUnities::GetDataRootPath()
{
    return m_shareData ? WideToAnsi(m_shareData->GetDataRootDir()) : std::string();
}

std::wstring LoginUnities::GetDataRootTag(const std::wstring& prefix)
{
    return DataRootTag(prefix, m_shareData ? m_shareData->GetDataRootDir() : std::wstring());
}

// ---- corporation cache -------------------------------------------------------------

bool LoginUnities::SaveCorpInfo(const GetCorpInfoNewResponse& response)
{
    // The corporation data is stored before the logo is handled, so false can also mean that the
    // data was saved and only the logo was not.
    std::string bytes;
    CorpInfoToPb(response, bytes);
    if (bytes.empty() || !SaveKeyValueBytes(kCorpInfoKey, bytes))
        return false;
    if (!m_loginDB)
        return false;
    if (response.corp.logo.empty())
        return m_loginDB->SetCurrentCorpLogo((GetExeDir(true) + kDefaultLogo).c_str());
    if (!m_shareData)
        return false;
    const std::wstring folder = m_shareData->GetDataRootDir() + L"/db/corp";
    if (!win::CreateDirectories(folder))
        return false;
    // A new GUID names each picture, so an earlier logo file is not overwritten.
    const std::wstring path = folder + L"/" + Utf8ToWide(CreateGuidString());
    const std::string logo = ByteSeqToString(response.corp.logo);
    // The file is written before its path is stored, so a failed write leaves the previous logo
    // path in place.
    if (!WriteFileData(false, path.c_str(), logo.size(), logo.data()))
        return false;
    return m_loginDB->SetCurrentCorpLogo(path.c_str());
}

bool LoginUnities::SaveCorpUrl(const GetCorpUrlResponse& response)
{
    std::string bytes;
    CorpUrlToPb(response, bytes);
    if (!SaveKeyValueBytes(kCorpUrlKey, bytes))
        return false;
    // The handler is copied under its mutex and called after the release. It can then take its
    // time, or call SetFileStoreNamedHandler itself, without blocking on that mutex.
    std::function<void()> fileStoreNamed;
    {
        std::lock_guard<std::mutex> lock(m_fileStoreNamedMutex);
        fileStoreNamed = m_fileStoreNamed;
    }
    // HasDfsServer reads the list back from the store, so this check has to follow the save. The
    // handler can run many times, once for each stored list that passes.
    if (fileStoreNamed && HasDfsServer())
        fileStoreNamed();
    return true;
}

void LoginUnities::SetFileStoreNamedHandler(std::function<void()> handler)
{
    std::lock_guard<std::mutex> lock(m_fileStoreNamedMutex);
    m_fileStoreNamed = std::move(handler);
}

bool LoginUnities::SaveSystemConfig(const GetSystemConfigResponse& response)
{
    std::string bytes;
    SystemConfigToPb(response, bytes);
    // The lock spans both the reset of the flag and the save. Otherwise a lookup between the two
    // could read the old bytes and mark them as current.
    std::lock_guard<std::mutex> lock(m_configMutex);
    // The next lookup reads what is stored now.
    m_systemConfigRead = false;
    return SaveKeyValueBytes(kSystemConfigKey, bytes);
}

bool LoginUnities::LoadCorpInfo(GetCorpInfoNewResponse& response)
{
    std::string bytes;
    return LoadKeyValueBytes(kCorpInfoKey, bytes) && PbToCorpInfo(bytes, response);
}

bool LoginUnities::LoadCorpUrl(GetCorpUrlResponse& response)
{
    std::string bytes;
    return LoadKeyValueBytes(kCorpUrlKey, bytes) && PbToCorpUrl(bytes, response);
}

bool LoginUnities::LoadSystemConfig(GetSystemConfigResponse& response)
{
    std::string bytes;
    return LoadKeyValueBytes(kSystemConfigKey, bytes) && PbToSystemConfig(bytes, response);
}

bool LoginUnities::LoadCorpCache(GetCorpInfoNewResponse& info, GetCorpUrlResponse& urls,
                                 GetSystemConfigResponse& config)
{
    // Loading stops at the first missing part, and the later outputs stay as the caller made them.
    // Callers that ignore the result work with whatever was filled up to then.
    return LoadCorpInfo(info) && LoadCorpUrl(urls) && LoadSystemConfig(config);
}

int LoginUnities::GetCorpId()
{
    GetCorpInfoNewResponse info;
    // The cached answer is loaded and parsed on each call; 0 means that none is cached.
    return LoadCorpInfo(info) ? info.corp.corpID : 0;
}

int LoginUnities::GetCorpAuthType()
{
    GetCorpInfoNewResponse info;
    return LoadCorpInfo(info) ? info.corp.authType : 0;
}

// ---- settings lookups ---------------------------------------------------------------

bool LoginUnities::FindConfig(const CorpConfigSeq& config, const std::string& name, std::string& value) const
{
    // The first entry with state 0 and a matching name wins, and later duplicates are not looked
    // at. Only the stored name is trimmed: an entry " Order " is found by "order", but not by "
    // order". The value is returned untrimmed.
    for (const CorpConfig& entry : config) {
        if (entry.configState == 0 && EqualsNoCase(TrimString(entry.configName), name)) {
            value = entry.configValue;
            return true;
        }
    }
    return false;
}

bool LoginUnities::GetSystemConfigValue(const std::string& name, std::string& value)
{
    std::lock_guard<std::mutex> lock(m_configMutex);
    // The stored configuration is read once for each server and again after
    // SaveSystemConfig, its only writer, stored another. Lists read
    // it for every build (the person order), which must not cost a read of
    // the store and a parse each time.
    const std::string table = ServerTable();
    // The absence of a configuration is remembered too: m_systemConfigStored stays false and the
    // store is not asked again until the server changes or SaveSystemConfig runs. LoadSystemConfig
    // is called with m_configMutex held, so it must not take that mutex.
    if (!m_systemConfigRead || m_systemConfigTable != table) {
        GetSystemConfigResponse loaded;
        m_systemConfigStored = LoadSystemConfig(loaded);
        m_systemConfig = m_systemConfigStored ? loaded.configList : CorpConfigSeq();
        m_systemConfigTable = table;
        m_systemConfigRead = true;
    }
    return m_systemConfigStored && FindConfig(m_systemConfig, name, value);
}

bool LoginUnities::GetUserConfigValue(const std::string& name, std::string& value)
{
    std::lock_guard<std::mutex> lock(m_configMutex);
    return FindConfig(m_userConfig, name, value);
}

bool LoginUnities::SetUserConfig(const CorpConfigSeq& config)
{
    std::lock_guard<std::mutex> lock(m_configMutex);
    // The new list replaces the former one as a whole; nothing is merged, and it is not written to
    // the store here.
    m_userConfig = config;
    return true;
}

namespace {

// Turns a found text into a flag: "2" gives true, while "0", "-1" and an empty text give false.
// The result tells whether the entry exists, not what it says, and a missing entry leaves value
// untouched.
bool AsBool(bool found, const std::string& text, bool& value)
{
    if (found)
        value = !text.empty() && StringToInt(text) > 0;
    return found;
}

bool AsInt(bool found, const std::string& text, int& value)
{
    // An entry with empty text counts as found and gives 0.
    if (found)
        value = text.empty() ? 0 : StringToInt(text);
    return found;
}

} // namespace

bool LoginUnities::GetSystemConfigBool(const std::string& name, bool& value)
{
    std::string text;
    return AsBool(GetSystemConfigValue(name, text), text, value);
}

bool LoginUnities::GetSystemConfigInt(const std::string& name, int& value)
{
    std::string text;
    return AsInt(GetSystemConfigValue(name, text), text, value);
}

bool LoginUnities::GetUserConfigBool(const std::string& name, bool& value)
{
    std::string text;
    return AsBool(GetUserConfigValue(name, text), text, value);
}

bool LoginUnities::GetUserConfigInt(const std::string& name, int& value)
{
    std::string text;
    return AsInt(GetUserConfigValue(name, text), text, value);
}

bool LoginUnities::GetConfigString(const std::string& name, std::string& value)
{
    return GetUserConfigValue(name, value) || GetSystemConfigValue(name, value);
}

// The user's entry hides the system's even when it says no: with "0" for the user and "1" in the
// system configuration the call returns true and value is false.
bool LoginUnities::GetConfigBool(const std::string& name, bool& value)
{
    return GetUserConfigBool(name, value) || GetSystemConfigBool(name, value);
}

bool LoginUnities::GetConfigInt(const std::string& name, int& value)
{
    return GetUserConfigInt(name, value) || GetSystemConfigInt(name, value);
}

// ---- stored login data ------------------------------------------------------------------

std::string LoginUnities::ServerTable()
{
    return m_shareData ? WideToAnsi(m_shareData->GetServerAddress()) : std::string();
}

bool LoginUnities::SaveKeyValue(const std::string& key, const std::string& value)
{
    // Saving needs both interfaces because the database folder comes from the shared settings;
    // loading needs just the database.
    if (!m_loginDB || !m_shareData)
        return false;
    return m_loginDB->SetKeyValue(key.c_str(), value, ServerTable().c_str(), m_shareData->GetCorpDbDir().c_str());
}

bool LoginUnities::SaveKeyValueBytes(const std::string& key, const std::string& bytes)
{
    // Empty bytes are refused because LoadKeyValueBytes takes an empty text to mean that nothing
    // is stored.
    return !bytes.empty() && SaveKeyValue(key, bytes);
}

bool LoginUnities::LoadKeyValueBytes(const std::string& key, std::string& bytes)
{
    if (!m_loginDB)
        return false;
    const std::string stored = m_loginDB->LoadKeyValue(key.c_str(), ServerTable().c_str());
    if (stored.empty())
        return false;
    // The stored bytes are appended, so callers must pass in an empty string to get just the
    // stored value.
    bytes += stored;
    return true;
}

bool LoginUnities::SaveDeviceRegistration(const RegisterDeviceResponse& response)
{
    if (!m_shareData || response.deviceRegId < 1 || response.privateKey.empty() || response.certificate.empty())
        return false;
    // The number is stored before the files are written, so a later failure can leave a number
    // without its key or certificate. LoadDeviceRegistration therefore checks that both files
    // exist.
    if (!SaveKeyValue(kDeviceRegIdKey, IntToString(response.deviceRegId)))
        return false;
    NoteDeviceRegId(ServerTable(), IntToString(response.deviceRegId));
    const std::wstring dir = m_shareData->GetCertsDir();
    if (!EnsureOwnerOnlyDir(dir))
        return false;
    // The device key and certificate let anyone act as this device.
    const std::wstring keyFile = dir + Utf8ToWide(kPrivateKeyFile);
    // The names are joined without a separator, so the certificate folder has to end with one.
    const std::wstring certFile = dir + Utf8ToWide(kCertificateFile);
    // Nor may a folder where a file belongs: both are written anew anyway.
    SetAsideNonFile(WideToUtf8(keyFile), true, "[LoginUnities]");
    SetAsideNonFile(WideToUtf8(certFile), true, "[LoginUnities]");
    // Both results are taken before they are combined, so the certificate is written even when the
    // key could not be.
    const bool key = WriteOwnerOnlyFile(keyFile.c_str(), response.privateKey.size(), response.privateKey.data());
    const bool cert =
        WriteOwnerOnlyFile(certFile.c_str(), response.certificate.size(), response.certificate.data());
    return key && cert;
}

bool LoginUnities::LoadDeviceRegistration(std::string& keyPath, std::string& certPath, std::string& regId)
{
    if (!m_loginDB || !m_shareData)
        return false;
    const std::string table = ServerTable();
    const std::string id = m_loginDB->LoadKeyValue(kDeviceRegIdKey, table.c_str());
    // Each sign-in reads it here: the requests after it carry what it read.
    NoteDeviceRegId(table, id);
    if (id.empty())
        return false;
    const std::wstring dir = m_shareData->GetCertsDir();
    const std::wstring key = dir + Utf8ToWide(kPrivateKeyFile);
    const std::wstring cert = dir + Utf8ToWide(kCertificateFile);
    if (!win::FileExists(key) || !win::FileExists(cert))
        return false;
    // The outputs are set only once everything was found. BeginReqLogin relies on this: it ignores
    // the result and treats an empty key path as a missing registration.
    regId = id;
    keyPath = WideToAnsi(key);
    certPath = WideToAnsi(cert);
    return true;
}

void LoginUnities::ClearSavedPassword()
{
    if (!m_loginDB)
        return;
    const std::wstring account = m_loginDB->GetCurrentAccount();
    if (account.empty())
        return;
    // The record handed over has just its account set, so it carries none of the values saved with
    // that account before.
    Quarn::AccountInfo info;
    info.account = account;
    m_loginDB->SaveAccount(info);
}

bool LoginUnities::ClearServerInfo()
{
    if (!m_loginDB)
        return false;
    // Both calls run before the results are joined, so a failure to clear the address does not
    // skip the logo.
    const bool ip = m_loginDB->SetCurrentServerIp(L"");
    const bool logo = m_loginDB->SetCurrentCorpLogo(L"");
    return ip && logo;
}

bool LoginUnities::DelUserData()
{
    LOG(WARNING) << "==>DelUserData:";
    bool done = true;
    const std::wstring root = m_shareData ? m_shareData->GetDataRootDir() : std::wstring();
    // Without a data root the path would name "/Account" at the top of the
    // file system: nothing of ours can be there.
    if (!root.empty()) {
        const std::wstring path = root + L"/Account";
        // A plain file of that name is removed as well, and when neither exists the call counts as
        // done.
        if (win::DirExists(path) || win::FileExists(path))
            done = win::RemoveRecursively(path);
    }
    LOG(WARNING) << "==>DelUserData: " << (done ? "true" : "false");
    return done;
}

// ---- server lists --------------------------------------------------------------------------

bool LoginUnities::CollectRouterServers(const GetCorpUrlResponse& urls, CorpUrlSeq& routers)
{
    // Matches are appended to routers, so entries already in it stay and count towards the result.
    for (const CorpUrl& url : urls.urlList)
        if (url.serverType == kServerTypeRouter)
            routers.push_back(url);
    return !routers.empty();
}

bool LoginUnities::LoadRouterEndpoints(ZelkEndpointSeq& endpoints, std::string& category)
{
    GetCorpInfoNewResponse info;
    GetCorpUrlResponse urls;
    GetSystemConfigResponse config;
    // The result is ignored on purpose: the system configuration is loaded last and is not needed
    // here. If the server list is missing, urls stays empty and CollectRouterServers gives false.
    LoadCorpCache(info, urls, config);
    CorpUrlSeq routers;
    return CollectRouterServers(urls, routers) && MakeRouterEndpoints(routers, endpoints, category);
}

bool LoginUnities::MakeRouterEndpoints(const CorpUrlSeq& routers, ZelkEndpointSeq& endpoints, std::string& category)
{
    for (const CorpUrl& url : routers) {
        category = url.instanceName;
        // Only routers that speak SSL become endpoints. The category is required as well, since
        // the connection methods build the router's identity from it.
        if (url.serverProtocol == kServerProtocolSsl) {
            ZelkEndpoint endpoint;
            endpoint.host = url.serverIP;
            endpoint.port = url.port;
            endpoint.secure = true;
            endpoints.push_back(endpoint);
        }
    }
    return !endpoints.empty() && !category.empty();
}

// The result serves as a flag and as a priority. Priorities 1 and 3 give 3, the last file store's,
// but a single file store with priority 0 makes the answer 0 whatever the others say.
int LoginUnities::HasDfsServer()
{
    GetCorpUrlResponse urls;
    if (!LoadCorpUrl(urls))
        return 0;
    int priority = 0;
    for (const CorpUrl& url : urls.urlList) {
        if (url.serverType != kServerTypeFileStore)
            continue;
        if (url.priority == 0)
            return 0;
        priority = url.priority;
    }
    return priority;
}

bool LoginUnities::GetDfsServerAddr(DfsServerList& list)
{
    GetCorpUrlResponse urls;
    if (!LoadCorpUrl(urls))
        return false;
    // The list is built in a local value, so the caller's list is untouched when the call returns
    // false.
    DfsServerList found;
    found.token = GetDfsToken();
    for (const CorpUrl& url : urls.urlList)
        if (url.serverType == kServerTypeFileStore)
            found.servers.push_back(DfsServer{url.serverIP, url.port});
    if (found.servers.empty())
        return false;
    list = found;
    return true;
}

// ---- device identity and login cryptography -------------------------------------------------

std::string LoginUnities::GetComputerId()
{
    if (!m_loginDB)
        return std::string();
    std::string id = WideToAnsi(m_loginDB->GetComputerId());
    if (id.empty()) {
        id = MakeComputerId();
        // A newly made id is returned only once it is stored. An unsaved GUID would differ at the
        // next call, so the caller gets an empty text instead, which BeginReqLogin refuses.
        if (!m_loginDB->SetComputerId(AnsiToWide(id).c_str())) {
            LOG(INFO) << "save cpmputer id fail!!!";
            return std::string();
        }
    }
    return id;
}

std::string LoginUnities::MakeComputerId()
{
    // The hash ties the id to the data root, so installations with different roots look up
    // separate ids. A new id has the form GUID, slash, hash.
    const std::string hash = DataRootHash(GetDataRootPath());
    std::string id;
    if (ReadDeviceIdFromRegistry(hash, id))
        return id;
    return CreateGuidString() + "/" + hash;
}

bool LoginUnities::SaveComputerId(const std::string& id)
{
    const size_t slash = id.find('/');
    // Takes up to 16 characters after the first slash, the place where MakeComputerId puts the
    // hash. An id without a slash gives an empty hash.
    const std::string hash = slash == std::string::npos ? std::string() : id.substr(slash + 1, 16);
    WriteDeviceIdToRegistry(hash, id); // a failure here only costs the id's survival
    return m_loginDB && m_loginDB->SetComputerId(AnsiToWide(id).c_str());
}

std::string LoginUnities::GetOSVersion()
{
    // The kernel's release stands in for the system version: "6.1.0-18-amd64"
    // gives "6.1".
    struct utsname names;
    if (::uname(&names) != 0)
        return std::string();
    unsigned major = 0, minor = 0;
    // Both numbers must be read, so a release that starts with a lone "6" gives an empty text.
    if (std::sscanf(names.release, "%u.%u", &major, &minor) != 2)
        return std::string();
    return std::to_string(major) + "." + std::to_string(minor);
}

std::string LoginUnities::EncryptPassword(const std::string& text, int mode)
{
    return EncryptPasswordText(text, mode, m_cipher);
}

} // namespace Zelk
