#include "DbBase.h"

#include <common/SetAsideName.h>

#include <glog/logging.h>
#include <sqlcipher/sqlite3.h>

#include <cstdio>
#include <ctime>
#include <filesystem>

namespace Quarn {

// --- CDBQuery ----------------------------------------------------------------

CDBQuery::CDBQuery(CppSQLite3Query&& query) : m_query(std::move(query)) {}

CDBQuery& CDBQuery::operator=(CppSQLite3Query&& query)
{
    m_query = std::move(query);
    m_failed = false;
    return *this;
}

CDBQuery& CDBQuery::operator=(CDBQuery&& other)
{
    if (this != &other) {
        m_query = std::move(other.m_query);
        m_owner = other.m_owner;
        m_failed = other.m_failed;
    }
    return *this;
}

bool CDBQuery::Eof() const
{
    return m_failed || m_query.Eof();
}

void CDBQuery::NextRow()
{
    // A page that fails to read half way through a list ends the list; the
    // store hears of it like any failed statement.
    try {
        m_query.NextRow();
    } catch (const CppSQLite3Exception& e) {
        m_failed = true;
        if (m_owner)
            m_owner->LogError("NextRow", e);
    }
}

void CDBQuery::Finalize()
{
    m_query.Finalize();
}

int CDBQuery::NumFields() const
{
    return m_query.NumFields();
}

int CDBQuery::GetIntField(int field, int nullValue) const
{
    return m_query.GetIntField(field, nullValue);
}

int CDBQuery::GetIntField(const char* field, int nullValue) const
{
    return m_query.GetIntField(field, nullValue);
}

int64_t CDBQuery::GetInt64Field(int field, int64_t nullValue) const
{
    return m_query.GetInt64Field(field, nullValue);
}

int64_t CDBQuery::GetInt64Field(const char* field, int64_t nullValue) const
{
    return m_query.GetInt64Field(field, nullValue);
}

bool CDBQuery::GetBoolField(int field, int nullValue) const
{
    return m_query.GetIntField(field, nullValue) > 0;
}

bool CDBQuery::GetBoolField(const char* field, int nullValue) const
{
    return m_query.GetIntField(field, nullValue) > 0;
}

double CDBQuery::GetFloatField(int field, double nullValue) const
{
    return m_query.GetFloatField(field, nullValue);
}

double CDBQuery::GetFloatField(const char* field, double nullValue) const
{
    return m_query.GetFloatField(field, nullValue);
}

std::string CDBQuery::GetStringField(int field, std::string nullValue) const
{
    return m_query.GetStringValue(field, std::move(nullValue));
}

std::string CDBQuery::GetStringField(const char* field, std::string nullValue) const
{
    return GetStringField(m_query.FieldIndex(field), std::move(nullValue));
}

const unsigned char* CDBQuery::GetBlobField(int field, int& len) const
{
    return m_query.GetBlobField(field, len);
}

const unsigned char* CDBQuery::GetBlobField(const char* field, int& len) const
{
    return m_query.GetBlobField(field, len);
}

bool CDBQuery::FieldIsNull(int field) const
{
    return m_query.FieldIsNull(field);
}

bool CDBQuery::FieldIsNull(const char* field) const
{
    return m_query.FieldIsNull(field);
}

// --- CDBBase -----------------------------------------------------------------

CDBBase::CDBBase()
{
    m_db.SetBusyTimeout(60000);
}

CDBBase::~CDBBase()
{
    if (m_bConnected)
        m_db.Close();
}

void CDBBase::LogError(const std::string& command, const CppSQLite3Exception& e)
{
    LOG(ERROR) << "sqlite error, cmd:" << command << ", msg:" << e.errorMessage();
    m_nLastErrorCode = e.errorCode();
    // The look at open deals with what it finds itself.
    if (m_checking || !m_bConnected || !IsDamageCode(e.errorCode()) || m_damaged.exchange(true))
        return;
    LOG(ERROR) << "the store file " << m_file << " is damaged: it is moved aside when the store opens it again";
    {
        // Nobody watches yet (the reads at sign-in come first): the watcher
        // hears of it when the watch begins.
        std::lock_guard<std::mutex> lock(m_damageMutex);
        if (!m_damageHandler) {
            m_damageUntold = true;
            return;
        }
    }
    TellDamage();
}

void CDBBase::TellDamage()
{
    std::function<void()> handler;
    {
        std::lock_guard<std::mutex> lock(m_damageMutex);
        handler = m_damageHandler;
    }
    if (handler)
        handler();
}

void CDBBase::SetDamageHandler(std::function<void()> handler)
{
    std::function<void()> late;
    {
        std::lock_guard<std::mutex> lock(m_damageMutex);
        m_damageHandler = std::move(handler);
        if (m_damageUntold && m_damageHandler) {
            m_damageUntold = false;
            late = m_damageHandler;
        }
    }
    if (late)
        late();
}

std::string CDBBase::TakeSetAsideFile()
{
    std::lock_guard<std::mutex> lock(m_damageMutex);
    std::string file;
    file.swap(m_setAside);
    return file;
}

bool CDBBase::IsDamageCode(int code)
{
    if (code == CPPSQLITE_ERROR)
        return false;
    const int primary = code & 0xff;
    return primary == SQLITE_CORRUPT || primary == SQLITE_NOTADB;
}

std::string CDBBase::SetAsideName(const std::string& file, int64_t localTime)
{
    return Zelk::SetAsideName(file, localTime);
}

template <class Fn> bool CDBBase::Guarded(const char* what, Fn fn)
{
    try {
        fn();
        return true;
    } catch (const CppSQLite3Exception& e) {
        LogError(what, e);
        return false;
    }
}

bool CDBBase::Connect(const char* file)
{
    if (!file)
        return false;
    m_file = file;
    m_damaged = false;
    {
        std::lock_guard<std::mutex> lock(m_damageMutex);
        m_damageUntold = false;
    }
    return Guarded("Connect", [&] {
        m_db.Open(file);
        m_bConnected = true;
    });
}

namespace {

// A whole-file check reads and decrypts every page, some 8 ms of processor
// time a MiB: up to a quarter of a second at sign-in. Larger files (a message
// store of years) are read at open only as far as their schema, and damage
// deeper in is met when its pages are read.
constexpr std::uintmax_t kWholeCheckBytes = 32u << 20;

} // namespace

bool CDBBase::ConnectChecked(const char* file)
{
    if (!file) {
        Close();
        return false;
    }
    const std::string path = file;
    const bool knownDamaged = m_damaged && m_file == path;
    Close();
    if (!knownDamaged) {
        if (Connect(file)) {
            m_checking = true;
            const bool sound = LooksSound(path);
            m_checking = false;
            if (sound || !IsDamageCode(m_nLastErrorCode))
                return true;
            Close();
        } else if (!IsDamageCode(m_nLastErrorCode)) {
            return false;
        }
    }
    if (!SetAside(path))
        return false;
    const bool connected = Connect(file);
    // Found by the look at a later open (another window opening the store
    // again): whoever watches the store hears of it as of damage met in use.
    if (!knownDamaged)
        TellDamage();
    return connected;
}

bool CDBBase::LooksSound(const std::string& file)
{
    // The schema first: a header that does not decrypt with our key, or a
    // file shorter than its header says, fails here.
    {
        CDBQuery query;
        if (!SelectSQL("SELECT count(*) FROM sqlite_master", query))
            return false;
    }
    std::error_code ec;
    const std::uintmax_t size = std::filesystem::file_size(file, ec);
    if (ec || size > kWholeCheckBytes)
        return true;
    CDBQuery query;
    if (!SelectSQL("PRAGMA quick_check", query))
        return false;
    if (!query.Eof() && query.GetStringField(0) == "ok")
        return true;
    // Damage found by the check itself comes as lines of text, not as a code.
    LOG(ERROR) << "the store file " << file << " failed its check: "
               << (query.Eof() ? std::string() : query.GetStringField(0));
    m_nLastErrorCode = SQLITE_CORRUPT;
    return false;
}

bool CDBBase::SetAside(const std::string& file)
{
    namespace fs = std::filesystem;
    const std::string base = SetAsideName(file, static_cast<int64_t>(std::time(nullptr)));
    std::string aside = base;
    std::error_code ec;
    for (int n = 2; fs::exists(aside, ec) || fs::exists(aside + "-journal", ec); ++n)
        aside = base + "-" + std::to_string(n);
    // The journal goes with its file: left behind, SQLite would play the old
    // file's pages into the new one.
    const std::string journal = file + "-journal";
    if (fs::exists(journal, ec) && ::rename(journal.c_str(), (aside + "-journal").c_str()) != 0) {
        LOG(ERROR) << "the damaged store file's journal " << journal << " could not be moved aside";
        return false;
    }
    if (fs::exists(file, ec) && ::rename(file.c_str(), aside.c_str()) != 0) {
        LOG(ERROR) << "the damaged store file " << file << " could not be moved aside";
        return false;
    }
    LOG(WARNING) << "the damaged store file " << file << " was moved aside to " << aside
                 << "; a new one takes its place";
    std::lock_guard<std::mutex> lock(m_damageMutex);
    m_setAside = aside;
    return true;
}

bool CDBBase::Close()
{
    if (m_bConnected || m_db.IsOpen())
        m_db.Close();
    m_bConnected = false;
    return true;
}

bool CDBBase::ExecuteSQL(const char* sql, bool commit)
{
    if (!sql || !m_bConnected)
        return false;
    return Guarded(sql, [&] {
        m_db.Exec(sql);
        if (commit)
            Commit();
    });
}

bool CDBBase::CompileStatement(const char* sql, CppSQLite3Statement& stmt)
{
    if (!sql || !m_bConnected)
        return false;
    return Guarded(sql, [&] { stmt = m_db.Compile(sql); });
}

int CDBBase::ExecuteStatement(CppSQLite3Statement& stmt)
{
    try {
        return stmt.Exec();
    } catch (const CppSQLite3Exception& e) {
        // The text with its placeholders: bound values may be secrets.
        LogError("ExecuteStatement: " + stmt.Sql(), e);
        return 0;
    }
}

bool CDBBase::SelectStatement(CppSQLite3Statement& stmt, CDBQuery& query)
{
    try {
        query = stmt.ExecQuery();
        query.m_owner = this;
        return true;
    } catch (const CppSQLite3Exception& e) {
        LogError("SelectStatement: " + stmt.Sql(), e);
        return false;
    }
}

bool CDBBase::SelectSQL(const char* sql, CDBQuery& query)
{
    if (!sql || !m_bConnected)
        return false;
    return Guarded(sql, [&] {
        query = m_db.ExecQuery(sql);
        query.m_owner = this;
    });
}

bool CDBBase::ExecuteBound(const char* sql, const Binder& bind)
{
    CppSQLite3Statement stmt;
    return CompileStatement(sql, stmt) && Guarded(sql, [&] {
        if (bind)
            bind(stmt);
        stmt.Exec();
    });
}

bool CDBBase::SelectBound(const char* sql, const Binder& bind, CppSQLite3Statement& stmt,
                          CDBQuery& query)
{
    return CompileStatement(sql, stmt) && Guarded(sql, [&] {
        if (bind)
            bind(stmt);
        query = stmt.ExecQuery();
        query.m_owner = this;
    });
}

void CDBBase::SetBusyTimeout(int ms)
{
    CCritSecLock lock(m_lock);
    m_db.SetBusyTimeout(ms);
}

bool CDBBase::Begin()
{
    CCritSecLock lock(m_lock);
    NoteTransactionEnded();
    if (m_bInTransaction)
        return false;
    return Guarded("Begin", [&] {
        m_db.Exec("BEGIN IMMEDIATE;");
        m_bInTransaction = true;
    });
}

bool CDBBase::Commit()
{
    CCritSecLock lock(m_lock);
    if (!m_bInTransaction)
        return false;
    const bool committed = Guarded("Commit", [&] {
        m_db.Exec("COMMIT;");
        m_bInTransaction = false;
    });
    NoteTransactionEnded();
    return committed;
}

bool CDBBase::Rollback()
{
    CCritSecLock lock(m_lock);
    const bool rolledBack = Guarded("Rollback", [&] {
        m_db.Exec("ROLLBACK;");
        m_bInTransaction = false;
    });
    NoteTransactionEnded();
    return rolledBack;
}

void CDBBase::NoteTransactionEnded()
{
    // A full disk, an I/O error or a lack of memory inside a transaction may
    // make SQLite roll the whole transaction back itself; a COMMIT or ROLLBACK
    // after it then fails. The connection is out of its transaction all the
    // same, and the next Begin must open a new one.
    if (m_bInTransaction && m_db.IsOpen() && sqlite3_get_autocommit(m_db.Handle()) != 0)
        m_bInTransaction = false;
}

bool CDBBase::SelectSchema(const char* sql, const std::string& name, CppSQLite3Statement& stmt, CDBQuery& query)
{
    return CompileStatement(sql, stmt) && Guarded(sql, [&] { stmt.BindString(1, name); }) &&
        SelectStatement(stmt, query);
}

bool CDBBase::SchemaHasRow(const char* sql, const std::string& name)
{
    CppSQLite3Statement stmt;
    CDBQuery query;
    return SelectSchema(sql, name, stmt, query) && !query.Eof();
}

bool CDBBase::IsExistTable(std::string table)
{
    return SchemaHasRow("select 1 from sqlite_master where type = 'table' and tbl_name = ?", table);
}

bool CDBBase::IsExistIndex(std::string index)
{
    return SchemaHasRow("select 1 from sqlite_master where type = 'index' and name = ?", index);
}

bool CDBBase::IsExistColumn(std::string table, std::string column)
{
    const char sql[] = "select sql from sqlite_master where type = 'table' and tbl_name = ?";
    CppSQLite3Statement stmt;
    CDBQuery query;
    if (!SelectSchema(sql, table, stmt, query) || query.Eof())
        return false;
    const std::string create = query.GetStringField(0);
    // A textual test of the stored CREATE statement, as the stores have always
    // probed before adding a column.
    for (const std::string& pattern :
         {"[" + column + "]", " " + column + " ", "\t" + column + " ", "\t" + column + "\t"}) {
        if (create.find(pattern) != std::string::npos)
            return true;
    }
    return false;
}

bool CDBBase::IsTableEmpty(std::string table)
{
    const std::string sql = "select count(*) as icount from " + QuoteIdentifier(table);
    CDBQuery query;
    if (!SelectSQL(sql.c_str(), query) || query.Eof() || query.FieldIsNull(0))
        return true;
    return query.GetIntField(0) == 0;
}

std::string QuoteIdentifier(const std::string& name)
{
    std::string out = "\"";
    for (char c : name) {
        if (c == '"')
            out += "\"\"";
        else
            out += c;
    }
    out += '"';
    return out;
}

} // namespace Quarn
