#include "Database.h"

#include <sqlcipher/sqlite3.h>

#include <exception>
#include <iostream>

namespace ZelkStandIn {

Database::Database(const std::string& path, const std::vector<SchemaStep>& steps)
{
    int rc = sqlite3_open_v2(path.c_str(), &m_db, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_NOMUTEX,
                             nullptr);
    if (rc != SQLITE_OK) {
        std::string error = m_db ? sqlite3_errmsg(m_db) : "out of memory";
        sqlite3_close(m_db);
        m_db = nullptr;
        throw DatabaseError("cannot open " + path + ": " + error);
    }
    try {
        // The file belongs to this server alone (a second one on the same
        // folder fails here); an answered commit survives the process being
        // killed, which is what the write-ahead log gives without waiting for
        // the disk on every commit.
        ExecScript("PRAGMA locking_mode = EXCLUSIVE;"
                   "PRAGMA journal_mode = WAL;"
                   "PRAGMA synchronous = NORMAL;"
                   "PRAGMA foreign_keys = ON;");
        // Only the checkpoints that move the log into the file wait for the
        // disk; a longer log makes them rarer (at most about 40 MB).
        ExecScript("PRAGMA wal_autocheckpoint = 10000;");
        // Taking the lock now makes a second server on the same file fail at
        // start, not at its first write.
        ExecScript("BEGIN IMMEDIATE; COMMIT;");
        RunSteps(steps);
    } catch (...) {
        Close();
        throw;
    }
}

Database::~Database()
{
    Close();
}

void Database::Close()
{
    for (auto& entry : m_cache)
        sqlite3_finalize(entry.second.stmt);
    m_cache.clear();
    sqlite3_close(m_db);
    m_db = nullptr;
}

bool DatabaseError::Full() const
{
    return code == SQLITE_FULL;
}

void Database::Check(int rc, const char* what)
{
    if (rc != SQLITE_OK && rc != SQLITE_ROW && rc != SQLITE_DONE)
        throw DatabaseError(std::string(what) + ": " + sqlite3_errmsg(m_db), sqlite3_errcode(m_db) & 0xff);
}

void Database::ExecScript(const char* sql)
{
    char* error = nullptr;
    const int rc = sqlite3_exec(m_db, sql, nullptr, nullptr, &error);
    if (rc != SQLITE_OK) {
        std::string text = error ? error : "unknown error";
        sqlite3_free(error);
        throw DatabaseError(text, rc & 0xff);
    }
}

int Database::Version()
{
    Transaction tx(*this);
    int version = static_cast<int>(Scalar(0, "PRAGMA user_version"));
    tx.Commit();
    return version;
}

void Database::RunSteps(const std::vector<SchemaStep>& steps)
{
    for (size_t i = 0; i < steps.size(); ++i)
        if (steps[i].version != static_cast<int>(i) + 1)
            throw DatabaseError("schema steps must be numbered 1, 2, ... in order");
    const int have = Version();
    if (have > static_cast<int>(steps.size()))
        throw DatabaseError("the database is newer (schema " + std::to_string(have) + ") than this server (" +
                            std::to_string(steps.size()) + ")");
    for (const SchemaStep& step : steps) {
        if (step.version <= have)
            continue;
        Transaction tx(*this);
        ExecScript(step.sql);
        // The version moves with the step's own changes, in one commit.
        ExecScript(("PRAGMA user_version = " + std::to_string(step.version)).c_str());
        tx.Commit();
    }
}

// ---- transactions -------------------------------------------------------------------------

Database::Transaction::Transaction(Database& db) : m_db(db), m_uncaught(std::uncaught_exceptions())
{
    m_db.Begin();
}

Database::Transaction::~Transaction()
{
    if (!m_done) {
        try {
            m_db.End(false, std::uncaught_exceptions() > m_uncaught);
        } catch (const std::exception& ex) {
            std::cerr << "database: rollback failed: " << ex.what() << std::endl;
        }
    }
}

void Database::Transaction::Commit()
{
    if (m_done)
        return;
    m_done = true;
    m_db.End(true, false);
}

void Database::Begin()
{
    m_mutex.lock();
    if (m_depth == 0) {
        try {
            ExecScript("BEGIN IMMEDIATE");
        } catch (...) {
            m_mutex.unlock();
            throw;
        }
        m_failed = false;
        m_countersAtBegin = m_counters;
        m_owner = std::this_thread::get_id();
    }
    ++m_depth;
}

void Database::End(bool commit, bool spoil)
{
    if (!commit && (spoil || m_depth == 1))
        m_failed = true;
    if (--m_depth > 0) {
        m_mutex.unlock();
        return;
    }
    std::vector<std::function<void()>> after;
    after.swap(m_afterCommit);
    std::string error;
    int code = 0;
    if (m_failed) {
        char* text = nullptr;
        sqlite3_exec(m_db, "ROLLBACK", nullptr, nullptr, &text);
        sqlite3_free(text);
        after.clear();
        m_counters.swap(m_countersAtBegin);
    } else if ((code = sqlite3_exec(m_db, "COMMIT", nullptr, nullptr, nullptr)) != SQLITE_OK) {
        error = sqlite3_errmsg(m_db);
        sqlite3_exec(m_db, "ROLLBACK", nullptr, nullptr, nullptr);
        after.clear();
        m_counters.swap(m_countersAtBegin);
    }
    m_owner = std::thread::id();
    m_mutex.unlock();
    if (!error.empty())
        throw DatabaseError("commit failed: " + error, code & 0xff);
    for (auto& what : after)
        what();
}

bool Database::HeldByThisThread() const
{
    return m_owner.load() == std::this_thread::get_id();
}

void Database::HoldSize(bool hold)
{
    Transaction tx(*this);
    if (hold) {
        if (m_freeMaxPages == 0)
            m_freeMaxPages = Scalar(0, "PRAGMA max_page_count");
        // A count below the file's size is raised to its size.
        Scalar(0, "PRAGMA max_page_count = 1");
    } else if (m_freeMaxPages > 0) {
        // A pragma takes no bound value; the number is the library's own.
        Scalar(0, ("PRAGMA max_page_count = " + std::to_string(m_freeMaxPages)).c_str());
    }
    tx.Commit();
}

void Database::AfterCommit(std::function<void()> what)
{
    if (!HeldByThisThread()) {
        what();
        return;
    }
    m_afterCommit.push_back(std::move(what));
}

// ---- statements ---------------------------------------------------------------------------

Database::Statement Database::Prepare(const char* sql)
{
    if (!HeldByThisThread())
        throw std::logic_error(std::string("database used outside a transaction: ") + sql);
    Cached& cached = m_cache[sql];
    if (cached.stmt && !cached.busy) {
        cached.busy = true;
        return Statement(*this, cached.stmt, true);
    }
    sqlite3_stmt* stmt = nullptr;
    Check(sqlite3_prepare_v2(m_db, sql, -1, &stmt, nullptr), sql);
    if (!cached.stmt) {
        cached.stmt = stmt;
        cached.busy = true;
        return Statement(*this, stmt, true);
    }
    // The cached one is being stepped further up this thread's stack.
    return Statement(*this, stmt, false);
}

void Database::Release(sqlite3_stmt* stmt, bool cached)
{
    m_fullScanSteps += sqlite3_stmt_status(stmt, SQLITE_STMTSTATUS_FULLSCAN_STEP, 1);
    sqlite3_reset(stmt);
    sqlite3_clear_bindings(stmt);
    if (!cached) {
        sqlite3_finalize(stmt);
        return;
    }
    m_cache[sqlite3_sql(stmt)].busy = false;
}

int Database::Changes()
{
    return sqlite3_changes(m_db);
}

long long Database::NextId(const char* counter)
{
    // Kept in memory as well (this process alone writes the file), and put
    // back when the transaction rolls back.
    const long long next = CurrentId(counter) + 1;
    Exec("UPDATE counters SET value = ?2 WHERE name = ?1", std::string(counter), next);
    if (Changes() != 1)
        throw DatabaseError(std::string("no counter ") + counter);
    m_counters[counter] = next;
    return next;
}

long long Database::CurrentId(const char* counter)
{
    auto it = m_counters.find(counter);
    if (it != m_counters.end())
        return it->second;
    const long long value = Scalar(0, "SELECT value FROM counters WHERE name = ?1", std::string(counter));
    m_counters[counter] = value;
    return value;
}

Database::Statement::Statement(Database& db, sqlite3_stmt* stmt, bool cached)
    : m_db(&db), m_stmt(stmt), m_cached(cached)
{
}

Database::Statement::Statement(Statement&& other) noexcept
    : m_db(other.m_db), m_stmt(other.m_stmt), m_cached(other.m_cached)
{
    other.m_stmt = nullptr;
}

Database::Statement::~Statement()
{
    if (m_stmt)
        m_db->Release(m_stmt, m_cached);
}

Database::Statement& Database::Statement::Bind(int index, int value)
{
    m_db->Check(sqlite3_bind_int(m_stmt, index, value), "bind");
    return *this;
}

Database::Statement& Database::Statement::Bind(int index, long value)
{
    return Bind(index, static_cast<long long>(value));
}

Database::Statement& Database::Statement::Bind(int index, long long value)
{
    m_db->Check(sqlite3_bind_int64(m_stmt, index, value), "bind");
    return *this;
}

Database::Statement& Database::Statement::Bind(int index, const std::string& value)
{
    m_db->Check(sqlite3_bind_text(m_stmt, index, value.data(), static_cast<int>(value.size()), SQLITE_TRANSIENT),
                "bind");
    return *this;
}

Database::Statement& Database::Statement::Bind(int index, const std::vector<unsigned char>& blob)
{
    // An empty blob is stored as one, not as NULL.
    static const unsigned char kNothing = 0;
    m_db->Check(sqlite3_bind_blob(m_stmt, index, blob.empty() ? &kNothing : blob.data(),
                                  static_cast<int>(blob.size()), SQLITE_TRANSIENT),
                "bind");
    return *this;
}

bool Database::Statement::Step()
{
    int rc = sqlite3_step(m_stmt);
    if (rc == SQLITE_ROW) {
        ++m_db->m_rowsRead;
        return true;
    }
    if (rc == SQLITE_DONE)
        return false;
    m_db->Check(rc, sqlite3_sql(m_stmt));
    return false;
}

void Database::Statement::Run()
{
    while (Step()) {
    }
}

int Database::Statement::Int(int column) const
{
    return sqlite3_column_int(m_stmt, column);
}

long long Database::Statement::Int64(int column) const
{
    return sqlite3_column_int64(m_stmt, column);
}

std::string Database::Statement::Text(int column) const
{
    const unsigned char* text = sqlite3_column_text(m_stmt, column);
    return text ? std::string(reinterpret_cast<const char*>(text),
                              static_cast<size_t>(sqlite3_column_bytes(m_stmt, column)))
                : std::string();
}

std::vector<unsigned char> Database::Statement::Blob(int column) const
{
    const auto* data = static_cast<const unsigned char*>(sqlite3_column_blob(m_stmt, column));
    const int size = sqlite3_column_bytes(m_stmt, column);
    return data ? std::vector<unsigned char>(data, data + size) : std::vector<unsigned char>();
}

} // namespace ZelkStandIn
