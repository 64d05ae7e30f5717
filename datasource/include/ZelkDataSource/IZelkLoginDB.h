// Remembered accounts, the values of the last login and file-backed key/value
// tables (one per server address) in "login.db".
#pragma once

#include <ZelkDataSource/IZelkStoreFile.h>

#include <cstdint>
#include <map>
#include <string>

namespace Quarn {

struct AccountInfo {
    std::wstring account;
    std::wstring password; // kept exactly as handed in
    bool isrememberpwd = false;
    bool isautologin = false;
    std::wstring phonenumber;
    int32_t loginflag = 0;
};

using AccountList = std::map<std::wstring, AccountInfo>;

class IZelkLoginDB : public IZelkStoreFile {
public:
    virtual ~IZelkLoginDB() = default;

    virtual bool OpenDB(const char* path) = 0;
    virtual bool SetCurrentAccount(const wchar_t* account) = 0;
    virtual std::wstring GetCurrentAccount() = 0;
    virtual bool SetCurrentServerIp(const wchar_t* address) = 0;
    virtual std::wstring GetCurrentServerIp() = 0;
    virtual bool SetCurrentServerPort(int port) = 0;
    virtual int GetCurrentServerPort() = 0;
    virtual bool SetCurrentCorpLogo(const wchar_t* path) = 0;
    virtual std::wstring GetCurrentCorpLogo() = 0;
    virtual bool SetComputerId(const wchar_t* id) = 0;
    virtual std::wstring GetComputerId() = 0;
    // Adds every remembered account; entries the map already holds stay.
    virtual void GetAccountList(AccountList& accounts) = 0;
    virtual bool SaveAccountList(const AccountList& accounts) = 0;
    virtual bool SaveAccount(const AccountInfo& info) = 0;
    virtual bool DeleteAccount(const wchar_t* account) = 0;
    // The value goes into a new file in folder (ending in '/'); the table keeps
    // the file's path under the key.
    virtual bool SetKeyValue(const char* key, const std::string& value, const char* table,
                             const wchar_t* folder) = 0;
    virtual std::string LoadKeyValue(const char* key, const char* table) = 0;
    virtual std::string GetKeyValuePath(const char* key, const char* table) = 0;
};

} // namespace Quarn
