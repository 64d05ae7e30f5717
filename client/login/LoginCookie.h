// The client's application context: the data-source interfaces the login path
// needs, what the login produced (device registration, user, ticket, tokens),
// the corporation cache, the settings lookups, the device identity and the
// login cryptography.
#pragma once

#include "login/LoginCrypto.h"

#include <ZelkDataSource/IZelkLoginDB.h>
#include <ZelkDataSource/IZelkShareData.h>
#include <ZelkIce/CoordinatorProxy.h>
#include <ZelkSlice/ZelkLogin.h>

#include <Ice/LocalObject.h>
#include <IceUtil/Handle.h>
#include <IceUtil/Shared.h>

#include <atomic>
#include <functional>
#include <mutex>
#include <string>
#include <vector>

namespace Quarn {
class IZelkLanguage;
}

namespace Zelk {

// The cookie of the login-path steps, kept by a coordinator as its connection
// cookie and carried by the login-path requests.
class LoginLocalCookie : public Ice::LocalObject {
public:
    LoginLocalCookie(int type, int data) : type(type), data(data), flag(false) {}
    LoginLocalCookie(int data, bool flag) : type(0), data(data), flag(flag) {}

    int type;
    int data;
    bool flag;
};
typedef IceUtil::Handle<LoginLocalCookie> LoginLocalCookiePtr;

struct DfsServer {
    std::string host;
    int port = 0;
};

struct DfsServerList {
    std::string token;
    std::vector<DfsServer> servers;
};

class LoginUnities;
typedef IceUtil::Handle<LoginUnities> LoginUnitiesPtr;

class LoginUnities : public IceUtil::Shared {
public:
    // The process-wide context, created on first use (any thread).
    static LoginUnitiesPtr GetInstance();
    // Replaces the process-wide context; for tests that run on their own
    // interfaces. Null makes the next GetInstance create the usual one.
    static void SetInstanceForTesting(const LoginUnitiesPtr& instance);

    // Binds the data-source library from the program folder; interfaces it
    // cannot give stay null.
    LoginUnities();
    // Runs on the given interfaces (either may be null) and cipher pair.
    LoginUnities(Quarn::IZelkShareData* shareData, Quarn::IZelkLoginDB* loginDB,
                 const PasswordCipherSettings& cipher);

    // ---- values of the login ------------------------------------------------
    int GetDeviceRegId();
    int GetUserId() const { return m_userId; }
    void SetUserId(int userId);
    // Answers set these on Ice threads while windows and timers read them on
    // the user-interface thread: each is copied in and out under m_valuesMutex.
    ByteSeq GetLoginTicket() const { std::lock_guard<std::mutex> lock(m_valuesMutex); return m_loginTicket; }
    void SetLoginTicket(const ByteSeq& ticket) { std::lock_guard<std::mutex> lock(m_valuesMutex); m_loginTicket = ticket; }
    void SetLoginDictionary(const StringMap& dictionary)
    {
        std::lock_guard<std::mutex> lock(m_valuesMutex);
        m_loginDictionary = dictionary;
    }
    std::string GetDfsToken() const { std::lock_guard<std::mutex> lock(m_valuesMutex); return m_dfsToken; }
    void SetDfsToken(const std::string& token) { std::lock_guard<std::mutex> lock(m_valuesMutex); m_dfsToken = token; }
    void SetLoginAccount(const std::string& account)
    {
        std::lock_guard<std::mutex> lock(m_valuesMutex);
        m_loginAccount = account;
    }
    std::string GetLoginAccount() const { std::lock_guard<std::mutex> lock(m_valuesMutex); return m_loginAccount; }
    void SetExitMode(int mode) { m_exitMode = mode; }
    int GetExitMode() const { return m_exitMode; }

    // ---- installation values --------------------------------------------------
    std::string GetClientVersion();
    // The version the program was built as ("v5.0.0.0").
    static std::string BuildVersion();
    std::string GetShowVersion();
    std::string GetCurrentVersion();
    void SetCurrentVersion(const std::string& version)
    {
        std::lock_guard<std::mutex> lock(m_valuesMutex);
        m_currentVersion = version;
    }
    // 0 when either text is empty or both are equal; 1 when b is newer, -1
    // when a is newer. Each reads as "v%u.%u.%u.%u", missing numbers 0.
    static int CompareVersion(const std::string& a, const std::string& b);
    int GetUploadThreadNum();
    int GetUploadHighThreadNum();
    int GetDownloadThreadNum();
    int GetDownloadHighThreadNum();
    std::string GetDataRootPath();
    // prefix + the data root with every blank, separator and colon made "0":
    // a name for window classes and the instance lock.
    std::wstring GetDataRootTag(const std::wstring& prefix);

    // ---- corporation cache -----------------------------------------------------
    bool SaveCorpInfo(const GetCorpInfoNewResponse& response);
    bool SaveCorpUrl(const GetCorpUrlResponse& response);
    bool SaveSystemConfig(const GetSystemConfigResponse& response);
    bool LoadCorpInfo(GetCorpInfoNewResponse& response);
    bool LoadCorpUrl(GetCorpUrlResponse& response);
    bool LoadSystemConfig(GetSystemConfigResponse& response);
    bool LoadCorpCache(GetCorpInfoNewResponse& info, GetCorpUrlResponse& urls, GetSystemConfigResponse& config);
    bool GetCorpInfo(GetCorpInfoNewResponse& response) { return LoadCorpInfo(response); }
    bool GetCorpUrl(GetCorpUrlResponse& response) { return LoadCorpUrl(response); }
    bool GetSystemConfig(GetSystemConfigResponse& response) { return LoadSystemConfig(response); }
    int GetCorpId();
    int GetCorpAuthType();

    // ---- settings lookups (output untouched when not found) ------------------
    bool GetSystemConfigValue(const std::string& name, std::string& value);
    bool GetSystemConfigBool(const std::string& name, bool& value);
    bool GetSystemConfigInt(const std::string& name, int& value);
    bool GetUserConfigValue(const std::string& name, std::string& value);
    bool GetUserConfigBool(const std::string& name, bool& value);
    bool GetUserConfigInt(const std::string& name, int& value);
    bool GetConfigString(const std::string& name, std::string& value);
    bool GetConfigBool(const std::string& name, bool& value);
    bool GetConfigInt(const std::string& name, int& value);
    bool SetUserConfig(const CorpConfigSeq& config);

    // ---- stored login data ---------------------------------------------------
    bool SaveKeyValue(const std::string& key, const std::string& value);
    bool SaveKeyValueBytes(const std::string& key, const std::string& bytes);
    bool LoadKeyValueBytes(const std::string& key, std::string& bytes);
    bool SaveDeviceRegistration(const RegisterDeviceResponse& response);
    bool LoadDeviceRegistration(std::string& keyPath, std::string& certPath, std::string& regId);
    void ClearSavedPassword();
    bool ClearServerInfo();
    bool DelUserData();

    // ---- server lists ----------------------------------------------------------
    static bool CollectRouterServers(const GetCorpUrlResponse& urls, CorpUrlSeq& routers);
    static bool MakeRouterEndpoints(const CorpUrlSeq& routers, ZelkEndpointSeq& endpoints, std::string& category);
    // The router endpoints and category of the cached server list.
    bool LoadRouterEndpoints(ZelkEndpointSeq& endpoints, std::string& category);
    int HasDfsServer();
    bool GetDfsServerAddr(DfsServerList& list);
    // Told on the answering thread each time the server list is stored and
    // names a file store (the login window's first look at the server, each
    // sign-in's early answers): the transfer library is loaded then, while
    // the sign-in goes on, not while the main window is built after it.
    void SetFileStoreNamedHandler(std::function<void()> handler);

    // ---- device identity and login cryptography --------------------------------
    std::string GetComputerId();
    std::string MakeComputerId();
    bool SaveComputerId(const std::string& id);
    std::string GetOSVersion();
    std::string EncryptPassword(const std::string& text, int mode);

    // ---- connections and the requests of the login path -----------------------
    // Each returns whether the attempt or request was started; the outcome
    // arrives as a signal of the coordinator. (LoginCookieSequence.cpp)
    bool ConnectIndexRouter(const ZelkIceLib::CoordinatorProxyPtr& coordinator, const std::string& host, int port,
                            bool secure, const LoginLocalCookiePtr& cookie);
    bool ConnectActive(const ZelkIceLib::CoordinatorProxyPtr& coordinator, const ZelkEndpointSeq& endpoints,
                       const std::string& category);
    // False, without a connection attempt, when the device key, the computer
    // identifier or the signature is missing.
    bool BeginReqLogin(const ZelkIceLib::CoordinatorProxyPtr& coordinator, const ZelkEndpointSeq& endpoints,
                       const std::string& category, bool reconnect);
    bool ReqGetDeviceState(const ZelkIceLib::CoordinatorProxyPtr& coordinator, int deviceId);
    bool reconnect(const ZelkIceLib::CoordinatorProxyPtr& coordinator);
    bool Logout();
    bool CheckVersion(const ZelkIceLib::CoordinatorProxyPtr& coordinator, bool afterReconnect, bool flag);
    bool ReqGetDfsSsoToken(const ZelkIceLib::CoordinatorProxyPtr& coordinator, const LoginLocalCookiePtr& cookie);
    bool ReqUserConfig();
    // The account and the password to send, as the login window stored them
    // in the shared settings, in UTF-8.
    void GetLoginCredentials(std::string& account, std::string& password);

private:
    bool FindConfig(const CorpConfigSeq& config, const std::string& name, std::string& value) const;
    std::string ServerTable();

    // Noted for the server table it was read from (every request carries it;
    // it changes only when the device registers or signs in somewhere else).
    void NoteDeviceRegId(const std::string& table, const std::string& stored);

    std::atomic<Ice::Int> m_deviceRegId{0};
    std::mutex m_deviceRegMutex;
    bool m_deviceRegRead = false;
    std::string m_deviceRegTable;
    std::atomic<Ice::Int> m_userId{0};
    mutable std::mutex m_valuesMutex;
    ByteSeq m_loginTicket;
    StringMap m_loginDictionary;
    std::string m_dfsToken;
    std::string m_loginAccount;
    std::atomic<int> m_exitMode{0};
    std::string m_currentVersion;
    // The stored system configuration of m_systemConfigTable's server, once
    // read (m_systemConfigRead); m_systemConfigStored false: none stored.
    CorpConfigSeq m_systemConfig;
    std::string m_systemConfigTable;
    bool m_systemConfigRead = false;
    bool m_systemConfigStored = false;
    CorpConfigSeq m_userConfig;
    std::mutex m_configMutex;
    std::mutex m_fileStoreNamedMutex;
    std::function<void()> m_fileStoreNamed;
    Quarn::IZelkLoginDB* m_loginDB = nullptr;
    Quarn::IZelkShareData* m_shareData = nullptr;
    Quarn::IZelkLanguage* m_language = nullptr;
    PasswordCipherSettings m_cipher;
};

} // namespace Zelk
