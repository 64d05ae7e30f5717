#include "login/LoginCookie.h"

#include "CorpCacheTestData.h"
#include "LoginTestSupport.h"
#include "ZelkLoginDB.h"
#include "ZelkShareData.h"

#include "common/SystemHelper.h"

#include <LogCapture.h>

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <atomic>
#include <filesystem>
#include <fstream>
#include <regex>
#include <thread>
#include <vector>

using namespace Zelk;
using namespace ZelkTest;
namespace fs = std::filesystem;

namespace {

// The real shared-paths object and login store on a private data root.
class LoginUnitiesTest : public ::testing::Test {
protected:
    LoginUnitiesTest()
    {
        EXPECT_TRUE(m_login.OpenDB(Quarn::WideToUtf8(m_share.GetLoginDbPath()).c_str()));
        m_ctx = new LoginUnities(&m_share, &m_login, PasswordCipherSettings::Defaults());
        UseServer(L"10.1.1.1");
    }

    void UseServer(const std::wstring& server) { m_share.SetLoginInfo(L"alice", L"pw", server.c_str(), 5100); }

    // Saves the three sample records and loads them back.
    void SaveSampleCache()
    {
        ASSERT_TRUE(m_ctx->SaveCorpInfo(SampleCorpInfo()));
        ASSERT_TRUE(m_ctx->SaveCorpUrl(SampleCorpUrl()));
        ASSERT_TRUE(m_ctx->SaveSystemConfig(SampleSystemConfig()));
        GetCorpInfoNewResponse info;
        GetCorpUrlResponse urls;
        GetSystemConfigResponse config;
        ASSERT_TRUE(m_ctx->LoadCorpCache(info, urls, config));
    }

    std::string CorpFolder() const { return m_root.dataRoot() + "/db/corp"; }
    size_t FilesIn(const std::string& dir) const
    {
        size_t n = 0;
        if (!fs::exists(dir))
            return 0;
        for (auto it = fs::directory_iterator(dir); it != fs::directory_iterator(); ++it)
            ++n;
        return n;
    }

    ScopedDataRoot m_root;
    Quarn::CZelkShareData m_share;
    Quarn::CZelkLoginDB m_login;
    LoginUnitiesPtr m_ctx;
};

int Mode(const std::string& path)
{
    struct stat st;
    return ::stat(path.c_str(), &st) == 0 ? static_cast<int>(st.st_mode & 0777) : -1;
}

Zelk::RegisterDeviceResponse Registration(int id)
{
    Zelk::RegisterDeviceResponse r;
    r.retCode = 0;
    r.deviceRegId = id;
    const std::string key = "-----BEGIN PRIVATE KEY-----\nkey\n-----END PRIVATE KEY-----\n";
    const std::string cert = "-----BEGIN CERTIFICATE-----\ncert\n-----END CERTIFICATE-----\n";
    r.privateKey.assign(key.begin(), key.end());
    r.certificate.assign(cert.begin(), cert.end());
    return r;
}

} // namespace

// ---- corporation cache ------------------------------------------------------

TEST_F(LoginUnitiesTest, CacheRoundTripsPerServerAddress)
{
    GetCorpInfoNewResponse info;
    GetCorpUrlResponse urls;
    GetSystemConfigResponse config;
    EXPECT_FALSE(m_ctx->LoadCorpCache(info, urls, config));
    EXPECT_EQ(m_ctx->GetCorpId(), 0);
    EXPECT_EQ(m_ctx->GetCorpAuthType(), 0);

    ASSERT_TRUE(m_ctx->SaveCorpInfo(SampleCorpInfo()));
    ASSERT_TRUE(m_ctx->SaveCorpUrl(SampleCorpUrl()));
    ASSERT_TRUE(m_ctx->SaveSystemConfig(SampleSystemConfig()));
    ASSERT_TRUE(m_ctx->LoadCorpCache(info, urls, config));
    EXPECT_EQ(info.corp.corpName, SampleCorpInfo().corp.corpName);
    EXPECT_EQ(info.corp.logo, SampleCorpInfo().corp.logo);
    EXPECT_EQ(info.corp.lastUpdate, SampleCorpInfo().corp.lastUpdate);
    EXPECT_EQ(urls.urlList, SampleCorpUrl().urlList);
    EXPECT_EQ(config.configList, SampleSystemConfig().configList);
    EXPECT_EQ(m_ctx->GetCorpId(), 1001);
    EXPECT_EQ(m_ctx->GetCorpAuthType(), 1);

    // Another server has nothing until a login there saves its own records.
    UseServer(L"im.other.example");
    GetCorpInfoNewResponse otherInfo;
    GetCorpUrlResponse otherUrls;
    GetSystemConfigResponse otherConfig;
    EXPECT_FALSE(m_ctx->LoadCorpInfo(otherInfo));
    EXPECT_FALSE(m_ctx->LoadCorpUrl(otherUrls));
    EXPECT_FALSE(m_ctx->LoadSystemConfig(otherConfig));
    GetCorpInfoNewResponse changed = SampleCorpInfo();
    changed.corp.corpID = 2002;
    ASSERT_TRUE(m_ctx->SaveCorpInfo(changed));
    EXPECT_EQ(m_ctx->GetCorpId(), 2002);

    UseServer(L"10.1.1.1");
    EXPECT_EQ(m_ctx->GetCorpId(), 1001);
}

TEST_F(LoginUnitiesTest, CacheFilesAreOwnerOnlyAndItsSecretsStayOutOfTheLog)
{
    zelktest::LogCapture log(google::GLOG_INFO);
    ASSERT_NO_FATAL_FAILURE(SaveSampleCache());
    ZelkEndpointSeq endpoints;
    std::string category;
    m_ctx->LoadRouterEndpoints(endpoints, category);

    for (const char* key : {"CorpInfo", "CorpUrl", "SystemConfig"}) {
        const std::string file = m_login.GetKeyValuePath(key, "10.1.1.1");
        ASSERT_FALSE(file.empty()) << key;
        EXPECT_EQ(Mode(file), 0600) << key;
    }
    for (const auto& url : SampleCorpUrl().urlList)
        EXPECT_EQ(log.Text().find(url.accessPwd), std::string::npos) << log.Text();
}

TEST_F(LoginUnitiesTest, EmptyServerAddressStoresAndLoadsNothing)
{
    UseServer(L"");
    bool told = false;
    m_ctx->SetFileStoreNamedHandler([&told] { told = true; });
    EXPECT_FALSE(m_ctx->SaveCorpUrl(SampleCorpUrl()));
    EXPECT_FALSE(told) << "a list not stored names no file store";
    EXPECT_FALSE(m_ctx->SaveSystemConfig(SampleSystemConfig()));
    EXPECT_FALSE(m_ctx->SaveCorpInfo(SampleCorpInfo()));
    GetCorpUrlResponse urls;
    EXPECT_FALSE(m_ctx->LoadCorpUrl(urls));
    std::string value = "kept";
    EXPECT_FALSE(m_ctx->GetSystemConfigValue("zelk_config_user_lock_time", value));
    EXPECT_EQ(value, "kept");
    EXPECT_EQ(m_ctx->GetDeviceRegId(), 0);
}

TEST_F(LoginUnitiesTest, IncompleteCacheIsDetected)
{
    ASSERT_NO_FATAL_FAILURE(SaveSampleCache());
    GetCorpInfoNewResponse info;
    GetCorpUrlResponse urls;
    GetSystemConfigResponse config;

    // A record file cut short.
    const std::string configFile = m_login.GetKeyValuePath("SystemConfig", "10.1.1.1");
    ASSERT_FALSE(configFile.empty());
    fs::resize_file(configFile, fs::file_size(configFile) - 4);
    EXPECT_FALSE(m_ctx->LoadSystemConfig(config));
    EXPECT_FALSE(m_ctx->LoadCorpCache(info, urls, config));

    // A record file that is gone.
    ASSERT_TRUE(m_ctx->SaveSystemConfig(SampleSystemConfig()));
    fs::remove(m_login.GetKeyValuePath("CorpUrl", "10.1.1.1"));
    EXPECT_FALSE(m_ctx->LoadCorpUrl(urls));
    EXPECT_FALSE(m_ctx->LoadCorpCache(info, urls, config));
    EXPECT_EQ(m_ctx->HasDfsServer(), 0);
}

TEST_F(LoginUnitiesTest, CorporationLogoFileOrBuiltInPicture)
{
    GetCorpInfoNewResponse noLogo = SampleCorpInfo();
    noLogo.corp.logo.clear();
    const size_t before = FilesIn(CorpFolder());
    ASSERT_TRUE(m_ctx->SaveCorpInfo(noLogo));
    EXPECT_EQ(m_login.GetCurrentCorpLogo(), GetExeDir(true) + L"Res/login/image/login_log.png");
    // Only the record's own file was added.
    EXPECT_EQ(FilesIn(CorpFolder()), before + 1);

    ASSERT_TRUE(m_ctx->SaveCorpInfo(SampleCorpInfo()));
    const std::string logo = Quarn::WideToUtf8(m_login.GetCurrentCorpLogo());
    EXPECT_EQ(fs::path(logo).parent_path(), fs::path(CorpFolder()));
    EXPECT_EQ(fs::path(logo).filename().string().size(), 32u);
    std::ifstream in(logo, std::ios::binary);
    const std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    const ByteSeq expected = SampleCorpInfo().corp.logo;
    EXPECT_EQ(bytes, std::string(expected.begin(), expected.end()));
}

// ---- settings lookups ---------------------------------------------------------

TEST_F(LoginUnitiesTest, SettingsLookups)
{
    GetSystemConfigResponse corp;
    corp.retCode = 0;
    corp.corpConfigVersion = 1;
    corp.configList = {
        Config(" zelk_config_find_pwd_url ", "https://corp.example/pwd", 0),
        Config("zelk_perm_send_file", "1", 2), // withdrawn
        Config("zelk_perm_send_file", "0", 0),
        Config("zelk_config_open_find_pwd", "true", 0),
        Config("zelk_sysconfig_level", "2", 0),
        Config("zelk_sysconfig_empty", "", 0),
        Config("zelk_config_user_lock_time", " 15min", 0),
        Config("zelk_config_shared", "corp", 0),
    };
    ASSERT_TRUE(m_ctx->SaveSystemConfig(corp));
    ASSERT_TRUE(m_ctx->SetUserConfig({Config("zelk_config_shared", "user", 0), Config("zelk_perm_user", "-1", 0)}));

    const struct {
        std::string name;
        bool found;
        std::string text;
        bool flag;
        int number;
    } corpCases[] = {
        {"ZELK_CONFIG_FIND_PWD_URL", true, "https://corp.example/pwd", false, 0},
        // The asked name is not trimmed.
        {" zelk_config_find_pwd_url", false, "", false, 0},
        {"zelk_perm_send_file", true, "0", false, 0},
        {"zelk_config_open_find_pwd", true, "true", false, 0},
        {"zelk_sysconfig_level", true, "2", true, 2},
        {"zelk_sysconfig_empty", true, "", false, 0},
        {"zelk_config_user_lock_time", true, " 15min", true, 15},
        {"zelk_config_missing", false, "", false, 0},
    };
    for (const auto& c : corpCases) {
        std::string text = "preset";
        bool flag = true;
        int number = -99;
        EXPECT_EQ(m_ctx->GetSystemConfigValue(c.name, text), c.found) << c.name;
        EXPECT_EQ(m_ctx->GetSystemConfigBool(c.name, flag), c.found) << c.name;
        EXPECT_EQ(m_ctx->GetSystemConfigInt(c.name, number), c.found) << c.name;
        EXPECT_EQ(text, c.found ? c.text : "preset") << c.name;
        EXPECT_EQ(flag, c.found ? c.flag : true) << c.name;
        EXPECT_EQ(number, c.found ? c.number : -99) << c.name;
    }

    // The user's entry wins over the corporation's; each side alone is found.
    std::string text;
    int number = 0;
    bool flag = true;
    EXPECT_TRUE(m_ctx->GetConfigString("zelk_config_shared", text));
    EXPECT_EQ(text, "user");
    EXPECT_TRUE(m_ctx->GetSystemConfigValue("zelk_config_shared", text));
    EXPECT_EQ(text, "corp");
    EXPECT_TRUE(m_ctx->GetConfigInt("zelk_sysconfig_level", number));
    EXPECT_EQ(number, 2);
    EXPECT_TRUE(m_ctx->GetConfigBool("zelk_perm_user", flag));
    EXPECT_FALSE(flag);
    EXPECT_FALSE(m_ctx->GetUserConfigValue("zelk_sysconfig_level", text));
    EXPECT_FALSE(m_ctx->GetConfigString("zelk_config_missing", text));
}

// The lookups keep the stored configuration between reads: each one sees
// what the last save stored, and the configuration of the server in use.
TEST_F(LoginUnitiesTest, SettingsLookupsFollowSavesAndTheServer)
{
    auto configWith = [](const std::string& order) {
        GetSystemConfigResponse config;
        config.configList = {Config("zelk_perm_person_order", order, 0)};
        return config;
    };
    int order = 0;
    EXPECT_FALSE(m_ctx->GetSystemConfigInt("zelk_perm_person_order", order));
    ASSERT_TRUE(m_ctx->SaveSystemConfig(configWith("2")));
    EXPECT_TRUE(m_ctx->GetSystemConfigInt("zelk_perm_person_order", order));
    EXPECT_EQ(order, 2);
    ASSERT_TRUE(m_ctx->SaveSystemConfig(configWith("4")));
    EXPECT_TRUE(m_ctx->GetSystemConfigInt("zelk_perm_person_order", order));
    EXPECT_EQ(order, 4);

    // A save that fails (no server) leaves the stored one in use.
    UseServer(L"");
    EXPECT_FALSE(m_ctx->SaveSystemConfig(configWith("5")));
    UseServer(L"10.1.1.1");
    EXPECT_TRUE(m_ctx->GetSystemConfigInt("zelk_perm_person_order", order));
    EXPECT_EQ(order, 4);

    UseServer(L"im.other.example");
    order = 0;
    EXPECT_FALSE(m_ctx->GetSystemConfigInt("zelk_perm_person_order", order));
    ASSERT_TRUE(m_ctx->SaveSystemConfig(configWith("3")));
    EXPECT_TRUE(m_ctx->GetSystemConfigInt("zelk_perm_person_order", order));
    EXPECT_EQ(order, 3);
    UseServer(L"10.1.1.1");
    EXPECT_TRUE(m_ctx->GetSystemConfigInt("zelk_perm_person_order", order));
    EXPECT_EQ(order, 4);
}

TEST(LoginUnitiesVersion, CompareVersion)
{
    const struct {
        const char* a;
        const char* b;
        int expected;
    } cases[] = {
        {"", "v5.0.0.1", 0},
        {"v5.0.0.1", "", 0},
        {"v5.0.0.1", "v5.0.0.1", 0},
        {"v5.0.0.1", "v5.0.0.2", 1},
        {"v5.0.1.0", "v5.0.0.9", -1},
        {"v5.1", "v5.1.0.0", 0},
        {"v10.0.0.0", "v9.9.9.9", -1},
        {"5.0.0.1", "6.0.0.0", 0},
        {"5.0.0.1", "v0.0.0.1", 1},
        {"v0.0.0.1", "x", -1},
    };
    for (const auto& c : cases)
        EXPECT_EQ(LoginUnities::CompareVersion(c.a, c.b), c.expected) << c.a << " vs " << c.b;
}

// A login answer (or the reconnection's second one) replaces the ticket and
// the file-store token on an Ice thread while the presence refresh and the
// update launch read them on the user-interface thread: every read must see
// one whole value, never a half-replaced one.
TEST(LoginUnitiesValues, TicketAndTokenReadWhileAnAnswerReplacesThem)
{
    LoginUnitiesPtr ctx = new LoginUnities(nullptr, nullptr, PasswordCipherSettings::Defaults());
    const ByteSeq shortTicket(3, 0x11);
    const ByteSeq longTicket(4096, 0x22);
    const std::string shortToken = "t1";
    const std::string longToken(2048, 'x');
    ctx->SetLoginTicket(shortTicket);
    ctx->SetDfsToken(shortToken);

    std::atomic<bool> stop{false};
    std::thread answers([&] {
        for (int i = 0; !stop; ++i) {
            ctx->SetLoginTicket(i % 2 ? longTicket : shortTicket);
            ctx->SetDfsToken(i % 2 ? longToken : shortToken);
            ctx->SetUserId(i);
        }
    });
    int torn = 0;
    for (int i = 0; i < 200000; ++i) {
        const ByteSeq ticket = ctx->GetLoginTicket();
        const std::string token = ctx->GetDfsToken();
        if (ticket != shortTicket && ticket != longTicket)
            ++torn;
        if (token != shortToken && token != longToken)
            ++torn;
    }
    stop = true;
    answers.join();
    EXPECT_EQ(torn, 0);
}

// ---- server lists --------------------------------------------------------------

TEST(LoginUnitiesServers, RouterEndpointsFromTheServerList)
{
    CorpUrlSeq routers;
    EXPECT_TRUE(LoginUnities::CollectRouterServers(SampleCorpUrl(), routers));
    ASSERT_EQ(routers.size(), 2u);
    EXPECT_EQ(routers[0].serverID, 1);
    EXPECT_EQ(routers[1].serverID, 3);

    routers.push_back(Url(4, 0, 0, 1, "Glacier2-Last", "10.0.0.4", 5102));
    ZelkEndpointSeq endpoints;
    std::string category;
    ASSERT_TRUE(LoginUnities::MakeRouterEndpoints(routers, endpoints, category));
    EXPECT_EQ(category, "Glacier2-Last");
    ASSERT_EQ(endpoints.size(), 2u);
    EXPECT_EQ(endpoints[0].host, "10.0.0.1");
    EXPECT_EQ(endpoints[0].port, 5100);
    EXPECT_TRUE(endpoints[0].secure);
    EXPECT_EQ(endpoints[1].host, "10.0.0.3");

    // A category alone is not enough.
    CorpUrlSeq plain{Url(5, 0, 0, 1, "Glacier2-SSL", "10.0.0.5", 5100)};
    endpoints.clear();
    category.clear();
    EXPECT_FALSE(LoginUnities::MakeRouterEndpoints(plain, endpoints, category));
    EXPECT_EQ(category, "Glacier2-SSL");

    GetCorpUrlResponse none;
    routers.clear();
    EXPECT_FALSE(LoginUnities::CollectRouterServers(none, routers));
}

TEST_F(LoginUnitiesTest, FileStoreServers)
{
    const struct {
        const char* name;
        std::vector<int> priorities; // one file-store server each
        int expected;
    } cases[] = {
        {"none", {}, 0},
        {"one in use", {3}, 3},
        {"last one's priority", {3, 5}, 5},
        {"one of several not in use", {3, 0, 5}, 0},
    };
    // The transfer library is asked for each time a list naming a file
    // store in use is stored.
    int told = 0;
    m_ctx->SetFileStoreNamedHandler([&told] { ++told; });
    for (const auto& c : cases) {
        GetCorpUrlResponse urls = SampleCorpUrl();
        urls.urlList.erase(urls.urlList.begin() + 1); // the sample's own file store
        for (size_t i = 0; i < c.priorities.size(); ++i)
            urls.urlList.push_back(Url(10 + static_cast<int>(i), 1, c.priorities[i], 0, "dfs",
                                       "10.9.0." + std::to_string(i), 22122));
        told = 0;
        ASSERT_TRUE(m_ctx->SaveCorpUrl(urls));
        EXPECT_EQ(m_ctx->HasDfsServer(), c.expected) << c.name;
        EXPECT_EQ(told, c.expected != 0 ? 1 : 0) << c.name;
        DfsServerList list;
        EXPECT_EQ(m_ctx->GetDfsServerAddr(list), !c.priorities.empty()) << c.name;
        EXPECT_EQ(list.servers.size(), c.priorities.size()) << c.name;
    }
    m_ctx->SetDfsToken("tok");
    DfsServerList list;
    ASSERT_TRUE(m_ctx->GetDfsServerAddr(list));
    EXPECT_EQ(list.token, "tok");
    EXPECT_EQ(list.servers[0].host, "10.9.0.0");
    EXPECT_EQ(list.servers[0].port, 22122);
}

// ---- stored login data -----------------------------------------------------------

TEST_F(LoginUnitiesTest, DeviceRegistrationSaveAndLoad)
{
    std::string key, cert, id;
    EXPECT_EQ(m_ctx->GetDeviceRegId(), 0);
    EXPECT_FALSE(m_ctx->LoadDeviceRegistration(key, cert, id));

    Zelk::RegisterDeviceResponse noKey = Registration(17);
    noKey.privateKey.clear();
    Zelk::RegisterDeviceResponse noCert = Registration(17);
    noCert.certificate.clear();
    EXPECT_FALSE(m_ctx->SaveDeviceRegistration(Registration(0)));
    EXPECT_FALSE(m_ctx->SaveDeviceRegistration(noKey));
    EXPECT_FALSE(m_ctx->SaveDeviceRegistration(noCert));
    EXPECT_EQ(m_ctx->GetDeviceRegId(), 0);

    // An older, readable key file gets the owner-only rights too.
    const std::string certs = m_root.dataRoot() + "/db/certs";
    fs::create_directories(certs);
    std::ofstream(certs + "/priv.pem") << "old";
    ::chmod((certs + "/priv.pem").c_str(), 0644);
    ::chmod(certs.c_str(), 0755);

    ASSERT_TRUE(m_ctx->SaveDeviceRegistration(Registration(17)));
    EXPECT_EQ(m_ctx->GetDeviceRegId(), 17);
    ASSERT_TRUE(m_ctx->LoadDeviceRegistration(key, cert, id));
    EXPECT_EQ(id, "17");
    EXPECT_EQ(key, certs + "/priv.pem");
    EXPECT_EQ(cert, certs + "/cacert.pem");
    EXPECT_EQ(Mode(key), 0600);
    EXPECT_EQ(Mode(cert), 0600);
    EXPECT_EQ(Mode(certs), 0700);
    std::ifstream in(key);
    std::string first;
    std::getline(in, first);
    EXPECT_EQ(first, "-----BEGIN PRIVATE KEY-----");

    // The registration belongs to the server it was made with.
    UseServer(L"im.other.example");
    EXPECT_FALSE(m_ctx->LoadDeviceRegistration(key, cert, id));
    UseServer(L"10.1.1.1");

    fs::remove(cert);
    EXPECT_FALSE(m_ctx->LoadDeviceRegistration(key, cert, id));
}

// Every sign-in from the login window writes the registration anew: what
// stands in the place of the certificate folder or of one of its files must
// not fail it, and so the sign-in, for good.
TEST_F(LoginUnitiesTest, DeviceRegistrationMovesAsideWhatStandsInItsPlace)
{
    const std::string certs = m_root.dataRoot() + "/db/certs";
    const struct {
        const char* name;
        std::string place;
        bool folder; // a folder (with a file in it) stands there, else a file
    } cases[] = {
        {"key file", certs + "/priv.pem", true},
        {"certificate file", certs + "/cacert.pem", true},
        {"certificate folder", certs, false},
    };
    for (const auto& c : cases) {
        fs::remove_all(certs);
        fs::create_directories(fs::path(c.place).parent_path());
        if (c.folder) {
            fs::create_directories(c.place);
            std::ofstream(c.place + "/kept") << "kept";
        } else {
            std::ofstream(c.place) << "kept";
        }

        ASSERT_TRUE(m_ctx->SaveDeviceRegistration(Registration(17))) << c.name;
        std::string key, cert, id;
        ASSERT_TRUE(m_ctx->LoadDeviceRegistration(key, cert, id)) << c.name;
        EXPECT_EQ(Mode(certs), 0700) << c.name;
        std::ifstream in(cert);
        std::string first;
        std::getline(in, first);
        EXPECT_EQ(first, "-----BEGIN CERTIFICATE-----") << c.name;

        std::vector<std::string> aside;
        for (const auto& e : fs::directory_iterator(fs::path(c.place).parent_path()))
            if (e.path().string().rfind(c.place + ".damaged-", 0) == 0)
                aside.push_back(e.path().string());
        ASSERT_EQ(aside.size(), 1u) << c.name;
        std::ifstream kept(c.folder ? aside[0] + "/kept" : aside[0]);
        std::string text;
        std::getline(kept, text);
        EXPECT_EQ(text, "kept") << c.name;
        fs::remove_all(aside[0]);
    }
}

TEST_F(LoginUnitiesTest, DeviceRegIdIsReadOncePerServerAndSignIn)
{
    ASSERT_TRUE(m_ctx->SaveDeviceRegistration(Registration(17)));
    EXPECT_EQ(m_ctx->GetDeviceRegId(), 17);
    // Every request carries the number: the store is not read for each one.
    // A value written behind the context's back is seen at the next sign-in,
    // which reads the registration.
    ASSERT_TRUE(m_login.SetKeyValue("DeviceRegId", "23", "10.1.1.1", m_share.GetCorpDbDir().c_str()));
    EXPECT_EQ(m_ctx->GetDeviceRegId(), 17);
    std::string key, cert, id;
    ASSERT_TRUE(m_ctx->LoadDeviceRegistration(key, cert, id));
    EXPECT_EQ(id, "23");
    EXPECT_EQ(m_ctx->GetDeviceRegId(), 23);

    // Another server's table is read on its own; one without a registration
    // keeps the last number known.
    ASSERT_TRUE(m_login.SetKeyValue("DeviceRegId", "41", "im.other.example", m_share.GetCorpDbDir().c_str()));
    UseServer(L"im.other.example");
    EXPECT_EQ(m_ctx->GetDeviceRegId(), 41);
    UseServer(L"10.1.1.1");
    EXPECT_EQ(m_ctx->GetDeviceRegId(), 23);
    UseServer(L"im.third.example");
    EXPECT_EQ(m_ctx->GetDeviceRegId(), 23);
}

TEST_F(LoginUnitiesTest, ComputerIdSurvivesALostLoginStore)
{
    const std::string id = m_ctx->GetComputerId();
    ASSERT_EQ(id.size(), 49u);
    EXPECT_EQ(m_ctx->GetComputerId(), id);
    EXPECT_EQ(Quarn::WideToUtf8(m_login.GetComputerId()), id);

    // Registration keeps it beside the data folder as well.
    ASSERT_TRUE(m_ctx->SaveComputerId(id));
    Quarn::CZelkLoginDB fresh;
    ASSERT_TRUE(fresh.OpenDB((m_root.path() + "/fresh-login.db").c_str()));
    LoginUnitiesPtr again = new LoginUnities(&m_share, &fresh, PasswordCipherSettings::Defaults());
    EXPECT_EQ(again->MakeComputerId(), id);
}

TEST_F(LoginUnitiesTest, ClearingLoginData)
{
    Quarn::AccountInfo info;
    info.account = L"alice";
    info.password = L"ENCRYPTED";
    info.isrememberpwd = true;
    info.isautologin = true;
    info.phonenumber = L"13800000000";
    info.loginflag = 1;
    ASSERT_TRUE(m_login.SaveAccount(info));
    ASSERT_TRUE(m_login.SetCurrentAccount(L"alice"));
    ASSERT_TRUE(m_login.SetCurrentServerIp(L"10.1.1.1"));
    ASSERT_TRUE(m_login.SetCurrentCorpLogo(L"/x/logo"));

    m_ctx->ClearSavedPassword();
    Quarn::AccountList accounts;
    m_login.GetAccountList(accounts);
    ASSERT_EQ(accounts.count(L"alice"), 1u);
    EXPECT_EQ(accounts[L"alice"].password, L"");
    EXPECT_FALSE(accounts[L"alice"].isrememberpwd);
    EXPECT_FALSE(accounts[L"alice"].isautologin);
    EXPECT_EQ(accounts[L"alice"].loginflag, 0);

    EXPECT_TRUE(m_ctx->ClearServerInfo());
    EXPECT_EQ(m_login.GetCurrentServerIp(), L"");
    EXPECT_EQ(m_login.GetCurrentCorpLogo(), L"");

    // No Account folder: nothing to do, which is success.
    const std::string accountRoot = m_root.dataRoot() + "/Account";
    fs::remove_all(accountRoot);
    EXPECT_TRUE(m_ctx->DelUserData());
    fs::create_directories(accountRoot + "/alice@10.1.1.1/db");
    std::ofstream(accountRoot + "/alice@10.1.1.1/db/immsgexe.db") << "x";
    EXPECT_TRUE(m_ctx->DelUserData());
    EXPECT_FALSE(fs::exists(accountRoot));
    EXPECT_TRUE(fs::exists(m_root.dataRoot() + "/db"));
}

TEST_F(LoginUnitiesTest, DataRootTagAndVersions)
{
    const std::wstring tag = m_ctx->GetDataRootTag(L"Main");
    EXPECT_EQ(tag.substr(0, 4), L"Main");
    EXPECT_EQ(tag.find_first_of(L" /\\:"), std::wstring::npos);
    EXPECT_EQ(tag.size(), 4 + m_root.dataRoot().size());

    // Without a version in the installation's settings the program is the
    // version it was built as, not v0.0.0.0.
    EXPECT_TRUE(std::regex_match(LoginUnities::BuildVersion(), std::regex("v[0-9]+\\.[0-9]+\\.[0-9]+\\.[0-9]+")))
        << LoginUnities::BuildVersion();
    EXPECT_NE(LoginUnities::BuildVersion(), "v0.0.0.0");
    EXPECT_EQ(m_ctx->GetClientVersion(), LoginUnities::BuildVersion());
    EXPECT_EQ(m_ctx->GetShowVersion(), LoginUnities::BuildVersion());
    EXPECT_EQ(m_ctx->GetCurrentVersion(), LoginUnities::BuildVersion());
    m_ctx->SetCurrentVersion("v5.0.0.3");
    EXPECT_EQ(m_ctx->GetCurrentVersion(), "v5.0.0.3");
    m_ctx->SetUserId(99);
    EXPECT_EQ(m_share.GetUserId(), 99);
    EXPECT_TRUE(std::regex_match(m_ctx->GetOSVersion(), std::regex("[0-9]+\\.[0-9]+"))) << m_ctx->GetOSVersion();
}
