/*
 * Keeps login settings, the account list and key/value entries behind one CDBBase connection and
 * offers them through IZelkLoginDB. Questions about a damaged store, meaning the set-aside file
 * and the damage handler, go straight on to that connection. The object's state is the connection,
 * the path and the result of opening, with one lock beside them because several threads call in.
 */
#pragma once

#include "CritSec.h"
#include "DbBase.h"

#include <ZelkDataSource/IZelkLoginDB.h>

#include <functional>

namespace Quarn {

class CZelkLoginDB : public IZelkLoginDB {
public:
    CZelkLoginDB() = default;
    ~CZelkLoginDB() override;

    bool OpenDB(const char* path) override;
    std::string TakeSetAsideFile() override { return m_db.TakeSetAsideFile(); }
    // The handler is moved on to the connection, so this class holds no copy of it.
    void SetDamageHandler(std::function<void()> handler) override { m_db.SetDamageHandler(std::move(handler)); }
    bool SetCurrentAccount(const wchar_t* account) override;
    std::wstring GetCurrentAccount() override;
    bool SetCurrentServerIp(const wchar_t* address) override;
    std::wstring GetCurrentServerIp() override;
    bool SetCurrentServerPort(int port) override;
    int GetCurrentServerPort() override;
    bool SetCurrentCorpLogo(const wchar_t* path) override;
    std::wstring GetCurrentCorpLogo() override;
    bool SetComputerId(const wchar_t* id) override;
    std::wstring GetComputerId() override;
    void GetAccountList(AccountList& accounts) override;
    bool SaveAccountList(const AccountList& accounts) override;
    bool SaveAccount(const AccountInfo& info) override;
    bool DeleteAccount(const wchar_t* account) override;
    bool SetKeyValue(const char* key, const std::string& value, const char* table,
                     const wchar_t* folder) override;
    std::string LoadKeyValue(const char* key, const char* table) override;
    std::string GetKeyValuePath(const char* key, const char* table) override;

private:
    // Values go in as wide text, but ReadLoginInfo hands them back as narrow text, so a getter
    // that returns std::wstring has to convert.
    bool SetLoginInfo(const char* key, const wchar_t* value);
    bool ReadLoginInfo(const char* key, std::string& value);
    bool ReadKeyValuePath(const char* key, const char* table, std::string& path);

    // Creates or upgrades the tables; under the lock.
    bool Upgrade();

    // Used from the user-interface thread and from answer threads alike.
    CCritSec m_lock;
    CDBBase m_db;
    // The file the store is open on and what opening it gave.
    std::string m_path;
    // Starts false, so a store on which OpenDB was not called counts as not opened.
    bool m_opened = false;
};

} // namespace Quarn
