/*
 * Keeps login accounts, the current login settings and per-server key/value entries in one SQLite
 * database. OpenDB comes first, because it connects and has Upgrade create or complete the account
 * and login_info tables that the other methods query. Settings go through SetLoginInfo and
 * ReadLoginInfo as text under fixed keys, except that the port has its own statements. A key/value
 * entry is split: the value lies in a file of its own and the server's table holds only the path.
 * Public methods reach the database under m_lock, while Upgrade and ReadKeyValuePath rely on their
 * caller holding it.
 */
#include "ZelkLoginDB.h"

#include "DataSourceHelpers.h"

#include <common/SystemHelper.h>

#include <cctype>
#include <vector>

namespace Quarn {

namespace {

const char kCreateAccount[] =
    "CREATE TABLE [account] ([account] NVARCHAR(256) PRIMARY KEY, "
    "[password] NVARCHAR(256) NOT NULL, [isrememberpwd] INTEGER DEFAULT 0, "
    "[isautologin] INTEGER DEFAULT 0, [phonenumber] NVARCHAR(20) DEFAULT '', "
    "[loginflag] INTEGER DEFAULT 0, [email] NVARCHAR(32) DEFAULT '', "
    "[reserve] NVARCHAR(32) DEFAULT '')";

const char kCreateLoginInfo[] =
    "CREATE TABLE [login_info] ([keyid] INTEGER PRIMARY KEY AUTOINCREMENT, "
    "[key] NVARCHAR(256) NOT NULL UNIQUE, [value] NVARCHAR(256))";

// A server's key/value table: "kv_" and the address's bytes in lower-case
// hexadecimal. SQLite compares table names without regard to case, so the
// address itself would let "Login_Info" write into the store's own table and
// two spellings of one name share a table.
std::string KeyValueTableName(const std::string& address)
{
    static const char kHex[] = "0123456789abcdef";
    std::string name = "kv_";
    // The bytes are taken as unsigned, since a negative char would index outside kHex. For example
    // "a.b" is 61, 2e, 62 and gives "kv_612e62"; two digits for each byte keep different addresses
    // in different tables.
    for (unsigned char c : address) {
        name += kHex[c >> 4];
        name += kHex[c & 0x0f];
    }
    return name;
}

bool IsStoreOwnName(const std::string& name)
{
    std::string lower;
    for (char c : name)
        lower += static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    // rfind with position 0 is a prefix test. "Login_Info" is caught after lowering, and so is any
    // name starting with "kv_", which could otherwise be read as another server's table.
    return lower == "account" || lower == "login_info" || lower.rfind("sqlite_", 0) == 0 || lower.rfind("kv_", 0) == 0;
}

} // namespace

CZelkLoginDB::~CZelkLoginDB()
{
    CCritSecLock lock(m_lock);
    m_db.Close();
}

// Connects to the store and brings its tables up to date; a repeated call for the same path
// returns at once while the connection is still good. The path comes in the ANSI code page and is
// compared in that form, but SQLite expects file names in UTF-8.
bool CZelkLoginDB::OpenDB(const char* path)
{
    CCritSecLock lock(m_lock);
    if (!path)
        return false;
    // The client opens the store beside its own start (the key derivation
    // takes a while); the login window's open of the same file finds it so.
    if (m_opened && m_db.IsConnected() && !m_db.IsDamaged() && m_path == path)
        return true;
    // A second open must not leave the first connection behind.
    m_path.clear();
    // Cleared before connecting, so a failed attempt is not taken for an open store by the next
    // call.
    m_opened = false;
    if (!m_db.ConnectChecked(AnsiToUtf8(path).c_str()))
        return false;
    m_path = path;
    // Holds the result of the upgrade, not just of the connection: after a failed upgrade the next
    // call connects again and repeats it.
    m_opened = Upgrade();
    return m_opened;
}

bool CZelkLoginDB::Upgrade()
{
    // Tables of older versions; these texts are what those databases have
    // always been upgraded with. Each column is looked for by itself: an
    // upgrade cut short after some of them (a crash, a full disk) is finished
    // at the next open instead of leaving the accounts unreadable.
    static const struct {
        const char* column;
        const char* add;
    } kAdded[] = {
        {"phonenumber", "ALTER TABLE [account] ADD [phonenumber] COLUMN NVARCHAR(20) DEFAULT ''"},
        {"loginflag", "ALTER TABLE [account] ADD [loginflag] COLUMN INTEGER DEFAULT 0"},
        {"email", "ALTER TABLE [account] ADD [email] COLUMN NVARCHAR(32) DEFAULT ''"},
        {"reserve", "ALTER TABLE [account] ADD [reserve] COLUMN NVARCHAR(32) DEFAULT ''"},
    };
    bool result = true;
    if (m_db.IsExistTable("account")) {
        for (const auto& added : kAdded) {
            // The statement stands left of && so that it runs even after an earlier one failed;
            // the other way round, one failure would skip the remaining columns.
            if (!m_db.IsExistColumn("account", added.column))
                result = m_db.ExecuteSQL(added.add) && result;
        }
    } else {
        result = m_db.ExecuteSQL(kCreateAccount);
    }
    // Looked for separately, because a store may have accounts but not yet this table.
    if (!m_db.IsExistTable("login_info"))
        result = m_db.ExecuteSQL(kCreateLoginInfo) && result;
    return result;
}

// Stores one setting; the UNIQUE key column makes REPLACE overwrite the earlier row instead of
// adding a second. A null value is refused, while an empty text is stored as such. The key must
// not be null, since a std::string is built from it.
bool CZelkLoginDB::SetLoginInfo(const char* key, const wchar_t* value)
{
    CCritSecLock lock(m_lock);
    if (!value)
        return false;
    const std::string text = WideToUtf8(value);
    return m_db.ExecuteBound("REPLACE INTO login_info ([key], [value]) VALUES (?, ?)",
                             [&](CppSQLite3Statement& s) {
                                 s.BindString(1, std::string(key));
                                 s.BindString(2, text);
                             });
}

// False covers both a failed query and a key never stored, and leaves the output untouched. The
// getters turn either case into an empty string, so their callers cannot tell it from a stored
// empty text.
bool CZelkLoginDB::ReadLoginInfo(const char* key, std::string& value)
{
    CCritSecLock lock(m_lock);
    // Declared before the query so that it is destroyed after it: the query reads its rows from
    // this statement.
    CppSQLite3Statement stmt;
    CDBQuery query;
    if (!m_db.SelectBound("select value from login_info where key = ?",
                          [&](CppSQLite3Statement& s) { s.BindString(1, std::string(key)); }, stmt,
                          query) ||
        query.Eof())
        return false;
    value = query.GetStringField(0);
    return true;
}

bool CZelkLoginDB::SetCurrentAccount(const wchar_t* account)
{
    return SetLoginInfo("currentaccount", account);
}

std::wstring CZelkLoginDB::GetCurrentAccount()
{
    std::string value;
    return ReadLoginInfo("currentaccount", value) ? Utf8ToWide(value) : std::wstring();
}

bool CZelkLoginDB::SetCurrentServerIp(const wchar_t* address)
{
    return SetLoginInfo("currentserverip", address);
}

std::wstring CZelkLoginDB::GetCurrentServerIp()
{
    std::string value;
    return ReadLoginInfo("currentserverip", value) ? Utf8ToWide(value) : std::wstring();
}

bool CZelkLoginDB::SetCurrentServerPort(int port)
{
    CCritSecLock lock(m_lock);
    return m_db.ExecuteBound(
        "REPLACE INTO login_info ([key], [value]) VALUES ('currentserverport', ?)",
        [&](CppSQLite3Statement& s) { s.BindInt(1, port); });
}

// Gives -1 when no port was stored or the query failed.
int CZelkLoginDB::GetCurrentServerPort()
{
    CCritSecLock lock(m_lock);
    CppSQLite3Statement stmt;
    CDBQuery query;
    if (!m_db.SelectBound("select value from login_info where key = 'currentserverport'", nullptr,
                          stmt, query) ||
        query.Eof())
        return -1;
    return query.GetIntField(0);
}

bool CZelkLoginDB::SetCurrentCorpLogo(const wchar_t* path)
{
    return SetLoginInfo("currentcorplogo", path);
}

std::wstring CZelkLoginDB::GetCurrentCorpLogo()
{
    std::string value;
    return ReadLoginInfo("currentcorplogo", value) ? Utf8ToWide(value) : std::wstring();
}

bool CZelkLoginDB::SetComputerId(const wchar_t* id)
{
    return SetLoginInfo("computerid", id);
}

std::wstring CZelkLoginDB::GetComputerId()
{
    std::string value;
    return ReadLoginInfo("computerid", value) ? Utf8ToWide(value) : std::wstring();
}

// Adds the stored accounts to the caller's list, which is not emptied first; after a failed query
// it is left as it was.
void CZelkLoginDB::GetAccountList(AccountList& accounts)
{
    CCritSecLock lock(m_lock);
    CDBQuery query;
    if (!m_db.SelectSQL("select account,password,isrememberpwd,isautologin, phonenumber, "
                        "loginflag from account",
                        query))
        return;
    while (!query.Eof()) {
        AccountInfo info;
        info.account = Utf8ToWide(query.GetStringField("account"));
        info.password = Utf8ToWide(query.GetStringField("password"));
        // Flags are stored as integers, and any positive number counts as set.
        info.isrememberpwd = query.GetIntField("isrememberpwd") > 0;
        info.isautologin = query.GetIntField("isautologin") > 0;
        info.phonenumber = Utf8ToWide(query.GetStringField("phonenumber"));
        info.loginflag = query.GetIntField("loginflag", 0);
        accounts.emplace(info.account, info);
        query.NextRow();
    }
}

bool CZelkLoginDB::SaveAccountList(const AccountList& accounts)
{
    // Held for the whole list so that no other thread's call comes between two accounts.
    // SaveAccount takes the same lock again, so it has to be re-entrant.
    CCritSecLock lock(m_lock);
    bool result = true;
    for (const auto& entry : accounts)
        result = SaveAccount(entry.second);
    return result;
}

bool CZelkLoginDB::SaveAccount(const AccountInfo& info)
{
    CCritSecLock lock(m_lock);
    // The account name is the primary key; an empty one would make a row that DeleteAccount
    // refuses to remove.
    if (info.account.empty())
        return false;
    return m_db.ExecuteBound(
        "REPLACE INTO account ([account], [password], [isrememberpwd], [isautologin], "
        "[phonenumber], [loginflag]) VALUES (?, ?, ?, ?, ?, ?)",
        [&](CppSQLite3Statement& s) {
            s.BindString(1, WideToUtf8(info.account));
            s.BindString(2, WideToUtf8(info.password));
            s.BindInt(3, info.isrememberpwd ? 1 : 0);
            s.BindInt(4, info.isautologin ? 1 : 0);
            s.BindString(5, WideToUtf8(info.phonenumber));
            s.BindInt(6, info.loginflag);
        });
}

bool CZelkLoginDB::DeleteAccount(const wchar_t* account)
{
    CCritSecLock lock(m_lock);
    if (!account || !*account)
        return false;
    return m_db.ExecuteBound("DELETE FROM [account] where account = ?",
                             [&](CppSQLite3Statement& s) { s.BindString(1, WideToUtf8(account)); });
}

// Writes the value to a new file with a GUID as its name and records the path under the key,
// creating the server's table on first use. The folder is joined to the name as it stands, so it
// must end with a separator: "conf/" gives "conf/<guid>", "conf" gives "conf<guid>".
bool CZelkLoginDB::SetKeyValue(const char* key, const std::string& value, const char* table,
                               const wchar_t* folder)
{
    CCritSecLock lock(m_lock);
    // Nothing is stored without a table: reporting success here would lose the value.
    if (!key || !table || !*table || !folder)
        return false;
    const std::string tableName = KeyValueTableName(table);
    const std::string name = QuoteIdentifier(tableName);
    if (!m_db.IsExistTable(tableName)) {
        const std::string create = "CREATE TABLE " + name +
                                   " ([id] INTEGER PRIMARY KEY, [key] NVARCHAR(256) NOT NULL "
                                   "UNIQUE, [value] NVARCHAR(8000))";
        m_db.ExecuteSQL(create.c_str()); // a failure shows in the REPLACE below
    }

    // Values include the corporation's server list with its access passwords:
    // only the owner may read them, like the device key.
    const std::wstring path = std::wstring(folder) + Utf8ToWide(CreateGuidString());
    // The file comes before the row: if writing fails, the table still names the earlier file and
    // that value stays readable.
    if (!Zelk::WriteOwnerOnlyFile(path.c_str(), value.size(), value.data()))
        return false;

    const std::string sql = "REPLACE INTO " + name + " ([key], [value]) VALUES (?, ?)";
    return m_db.ExecuteBound(sql.c_str(), [&](CppSQLite3Statement& s) {
        // Must be converted just as ReadKeyValuePath converts it, or a key with non-ASCII
        // characters would not be found again.
        s.BindString(1, AnsiToUtf8(key));
        s.BindString(2, WideToUtf8(path));
    });
}

// Looks up the file path stored for a key; the caller holds m_lock. False means a missing
// argument, no table for this server or a failed query. True with an empty path means the tables
// were searched and none has the key.
bool CZelkLoginDB::ReadKeyValuePath(const char* key, const char* table, std::string& path)
{
    if (!key || !table || !*table)
        return false;
    // Earlier versions named the table after the address itself; such a table
    // (exactly that name, never one of the store's own) still answers for the
    // keys not written since.
    std::vector<std::string> tables;
    // The hexadecimal table goes in first and the search stops at the first hit, so a value
    // written in the current layout wins over one in the older table.
    const std::string tableName = KeyValueTableName(table);
    if (m_db.IsExistTable(tableName))
        tables.push_back(tableName);
    if (!IsStoreOwnName(table) && m_db.IsExistTable(table))
        tables.push_back(table);
    if (tables.empty())
        return false;
    for (const std::string& name : tables) {
        const std::string sql = "select [value] from " + QuoteIdentifier(name) + " where [key]=?";
        CppSQLite3Statement stmt;
        CDBQuery query;
        if (!m_db.SelectBound(sql.c_str(), [&](CppSQLite3Statement& s) { s.BindString(1, AnsiToUtf8(key)); }, stmt,
                              query))
            return false;
        if (!query.Eof()) {
            path = query.GetStringField(0);
            return true;
        }
    }
    // Clears whatever the caller had in the string, as an empty path is the sign for "not found".
    path.clear();
    return true;
}

// Returns the contents of the value's file. An unknown key, a failed lookup and a file that has
// since disappeared all give an empty string, the same as a stored empty value.
std::string CZelkLoginDB::LoadKeyValue(const char* key, const char* table)
{
    CCritSecLock lock(m_lock);
    std::string path;
    if (!ReadKeyValuePath(key, table, path) || path.empty())
        return {};
    const std::wstring file = Utf8ToWide(path);
    if (!PathExists(file))
        return {};
    return ReadFileToString(file.c_str());
}

// Gives the recorded path without checking that the file still exists, converted back to the ANSI
// code page.
std::string CZelkLoginDB::GetKeyValuePath(const char* key, const char* table)
{
    CCritSecLock lock(m_lock);
    std::string path;
    if (!ReadKeyValuePath(key, table, path))
        return {};
    return Utf8ToAnsi(path);
}

} // namespace Quarn
