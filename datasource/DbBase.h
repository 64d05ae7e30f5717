// The database object every store holds: one keyed connection whose SQLite
// failures become a logged error and a false (or zero) result.
#pragma once

#include "CppSQLite3.h"
#include "CritSec.h"

#include <atomic>
#include <cstdint>
#include <functional>
#include <mutex>
#include <string>

namespace Quarn {

class CBoundStatement;
class CDBBase;

class CDBQuery {
public:
    CDBQuery() = default;
    explicit CDBQuery(CppSQLite3Query&& query);
    CDBQuery& operator=(CppSQLite3Query&& query);
    CDBQuery& operator=(CDBQuery&& other);
    CDBQuery(const CDBQuery&) = delete;
    CDBQuery& operator=(const CDBQuery&) = delete;
    virtual ~CDBQuery() = default;

    bool Eof() const;
    // A step failed: Eof() holds, but the rows did not all come.
    bool Failed() const { return m_failed; }
    void NextRow();
    void Finalize();
    int NumFields() const;

    int GetIntField(int field, int nullValue = 0) const;
    int GetIntField(const char* field, int nullValue = 0) const;
    int64_t GetInt64Field(int field, int64_t nullValue = 0) const;
    int64_t GetInt64Field(const char* field, int64_t nullValue = 0) const;
    bool GetBoolField(int field, int nullValue = 0) const;
    bool GetBoolField(const char* field, int nullValue = 0) const;
    double GetFloatField(int field, double nullValue = 0.0) const;
    double GetFloatField(const char* field, double nullValue = 0.0) const;
    std::string GetStringField(int field, std::string nullValue = std::string()) const;
    std::string GetStringField(const char* field, std::string nullValue = std::string()) const;
    const unsigned char* GetBlobField(int field, int& len) const;
    const unsigned char* GetBlobField(const char* field, int& len) const;
    bool FieldIsNull(int field) const;
    bool FieldIsNull(const char* field) const;

private:
    friend class CDBBase;
    friend class CBoundStatement;

    CppSQLite3Query m_query;
    // The store whose query this is: a step that fails is its failure.
    CDBBase* m_owner = nullptr;
    // A step failed: the rows end there, as at the end of the result.
    bool m_failed = false;
};

class CDBBase {
public:
    CDBBase();
    CDBBase(const CDBBase&) = delete;
    CDBBase& operator=(const CDBBase&) = delete;
    ~CDBBase();

    bool Connect(const char* file);
    // Connect after a look at the file. A file whose pages do not read back
    // (cut short, overwritten, or not written with our key) is moved aside
    // under a dated name (SetAsideName), with its journal, and a new file is
    // made in its place; TakeSetAsideFile tells where it went. So is the file
    // this connection found damaged while in use (IsDamaged), without another
    // look. Any other failure (a folder that cannot be written, a full disk,
    // a locked file) leaves the file where it is and gives false.
    bool ConnectChecked(const char* file);
    bool Close();
    bool IsConnected() const { return m_bConnected; }
    bool InTransaction() const { return m_bInTransaction; }
    sqlite3* Handle() const { return m_db.Handle(); }

    bool ExecuteSQL(const char* sql, bool commit = false);
    bool CompileStatement(const char* sql, CppSQLite3Statement& stmt);
    int ExecuteStatement(CppSQLite3Statement& stmt);
    bool SelectStatement(CppSQLite3Statement& stmt, CDBQuery& query);
    bool SelectSQL(const char* sql, CDBQuery& query);

    // Compiles sql, lets bind set its parameters and runs it once. Every value
    // reaches SQLite as a bound parameter; a failure is logged with the
    // statement's placeholders only.
    using Binder = std::function<void(CppSQLite3Statement&)>;
    bool ExecuteBound(const char* sql, const Binder& bind);
    // As above for a query; the statement must outlive the cursor.
    bool SelectBound(const char* sql, const Binder& bind, CppSQLite3Statement& stmt,
                     CDBQuery& query);

    // How long a statement waits for another connection's lock.
    void SetBusyTimeout(int ms);
    bool Begin();
    bool Commit();
    bool Rollback();

    // Names are bound or quoted as identifiers, never pasted into the text.
    bool IsExistTable(std::string table);
    bool IsExistIndex(std::string index);
    bool IsExistColumn(std::string table, std::string column);
    bool IsTableEmpty(std::string table);

    int GetLastErrorCode() const { return m_nLastErrorCode; }

    void LogError(const std::string& command, const CppSQLite3Exception& e);

    // Where ConnectChecked moved a damaged file since the last call; empty
    // when it moved none.
    std::string TakeSetAsideFile();
    // An SQLite failure of the open connection said its file is damaged, or
    // an open found the file damaged and moved it aside (not the open that
    // replaces a file found damaged in use). The handler runs once per
    // connection, on the thread that met the damage, inside the store's
    // operation: it may only hand the news on. Damage met in use while no
    // handler was set is told to the next one set, on the setter's thread.
    // Null removes it.
    bool IsDamaged() const { return m_damaged; }
    void SetDamageHandler(std::function<void()> handler);

    // Results that say a file is damaged or not ours to read, not that the
    // disk or the folder failed.
    static bool IsDamageCode(int code);
    // file + ".damaged-" + local time as YYYYMMDD-HHMMSS.
    static std::string SetAsideName(const std::string& file, int64_t localTime);

private:
    // Runs fn; SQLite's failure in it is logged under `what` and gives false.
    template <class Fn> bool Guarded(const char* what, Fn fn);
    // A schema query with `name` bound to ?1; the statement outlives the cursor.
    bool SelectSchema(const char* sql, const std::string& name, CppSQLite3Statement& stmt, CDBQuery& query);
    bool SchemaHasRow(const char* sql, const std::string& name);
    // Reads the schema and, for a file of moderate size, every page.
    bool LooksSound(const std::string& file);
    // Clears the transaction flag when SQLite has no transaction open.
    void NoteTransactionEnded();
    bool SetAside(const std::string& file);
    void TellDamage();

    CppSQLite3DB m_db;
    bool m_bConnected = false;
    std::string m_file;
    std::atomic<bool> m_damaged{false};
    bool m_checking = false;
    std::mutex m_damageMutex;
    std::function<void()> m_damageHandler;
    // Damage met in use while no handler was set, not told yet.
    bool m_damageUntold = false;
    std::string m_setAside;
    CCritSec m_lock;
    bool m_bInTransaction = false;
    int m_nLastErrorCode = 0;
};

// An SQL identifier in double quotes with quotes doubled: a table named after a
// server address can then hold any character without changing the statement.
std::string QuoteIdentifier(const std::string& name);

} // namespace Quarn
