#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

struct sqlite3;
struct sqlite3_stmt;

namespace ZelkStandIn {

struct DatabaseError : std::runtime_error
{
    explicit DatabaseError(const std::string& what, int code = 0) : std::runtime_error(what), code(code) {}
    // The SQLite result code (primary), 0 when SQLite gave none.
    int code;
    // The file cannot grow: its disk is full (or the size it may take is reached).
    bool Full() const;
};

// One numbered step of the schema: the SQL that takes a database from
// version - 1 to version. Steps run in order, each in its own transaction,
// and the database remembers the last one it took (PRAGMA user_version).
struct SchemaStep
{
    int version;
    const char* sql;
};

// The stand-in's state on disk: one SQLite file (write-ahead log, exclusive
// to this process). Every access runs inside a Transaction, which holds the
// database's lock for its thread; transactions nest, and only the outermost
// commits, so a request that opens one makes all its changes in one commit.
// Statements are prepared once and kept; every value is bound.
//
// Lock order of the server: the state's connection lock before the
// database, the directory's lock after it. Code inside a transaction never
// waits for the network; what must reach a client afterwards goes through
// AfterCommit.
class Database
{
public:
    // path: the file (made when missing) or ":memory:". Runs the schema steps
    // the file has not taken yet; a file newer than the steps is refused.
    explicit Database(const std::string& path, const std::vector<SchemaStep>& steps);
    ~Database();
    Database(const Database&) = delete;
    Database& operator=(const Database&) = delete;

    // The schema version the file has now.
    int Version();

    class Statement;

    class Transaction
    {
    public:
        explicit Transaction(Database& db);
        // The outermost rolls back unless committed; an inner one that is left
        // by an exception spoils the whole, one left without Commit otherwise
        // (a refusal before any change) leaves the outer one as it is.
        ~Transaction();
        Transaction(const Transaction&) = delete;
        Transaction& operator=(const Transaction&) = delete;

        void Commit();

    private:
        Database& m_db;
        bool m_done = false;
        int m_uncaught;
    };

    // A prepared statement of the cache, reset and unbound when it goes.
    class Statement
    {
    public:
        Statement(Statement&& other) noexcept;
        ~Statement();
        Statement(const Statement&) = delete;
        Statement& operator=(const Statement&) = delete;

        Statement& Bind(int index, int value);
        Statement& Bind(int index, long value);
        Statement& Bind(int index, long long value);
        Statement& Bind(int index, const std::string& value);
        Statement& Bind(int index, const std::vector<unsigned char>& blob);

        // Steps once: true while there is a row.
        bool Step();
        void Run(); // steps to the end

        int Int(int column) const;
        long long Int64(int column) const;
        std::string Text(int column) const;
        std::vector<unsigned char> Blob(int column) const;

    private:
        friend class Database;
        Statement(Database& db, sqlite3_stmt* stmt, bool cached);

        Database* m_db;
        sqlite3_stmt* m_stmt;
        bool m_cached;
    };

    // A statement with its values bound in order. Needs an open transaction
    // on this thread.
    template <class... Args>
    Statement Query(const char* sql, const Args&... args)
    {
        Statement st = Prepare(sql);
        int index = 0;
        (void)std::initializer_list<int>{(st.Bind(++index, args), 0)...};
        return st;
    }
    template <class... Args>
    void Exec(const char* sql, const Args&... args)
    {
        Query(sql, args...).Run();
    }
    // The first column of the first row, or fallback when there is none.
    template <class... Args>
    long long Scalar(long long fallback, const char* sql, const Args&... args)
    {
        Statement st = Query(sql, args...);
        return st.Step() ? st.Int64(0) : fallback;
    }
    // Rows changed by the last statement.
    int Changes();

    // The next value of a named counter (ids, stamps); counters are made by
    // the schema steps. Needs an open transaction.
    long long NextId(const char* counter);
    long long CurrentId(const char* counter);

    // Runs what after the outermost transaction of this thread commits (and
    // never when it rolls back); at once when none is open.
    void AfterCommit(std::function<void()> what);

    // Whether this thread holds the database (inside a transaction).
    bool HeldByThisThread() const;

    // Tests: while held, the file takes no new pages, as on a full disk.
    void HoldSize(bool hold);
    // Rows read so far by full scans of a table, all statements together:
    // tests check with it that a request's work does not grow with other
    // users' rows.
    long long FullScanSteps() const { return m_fullScanSteps; }
    // Rows the statements have answered so far, all together.
    long long RowsRead() const { return m_rowsRead; }

private:
    Statement Prepare(const char* sql);
    void Release(sqlite3_stmt* stmt, bool cached);
    void Begin();
    void End(bool commit, bool spoil);
    void Check(int rc, const char* what);
    void RunSteps(const std::vector<SchemaStep>& steps);
    void Close();
    void ExecScript(const char* sql);

    sqlite3* m_db = nullptr;
    std::recursive_mutex m_mutex;
    std::atomic<std::thread::id> m_owner{};
    std::atomic<long long> m_fullScanSteps{0};
    std::atomic<long long> m_rowsRead{0};
    int m_depth = 0;
    bool m_failed = false;
    std::vector<std::function<void()>> m_afterCommit;
    std::map<std::string, long long> m_counters, m_countersAtBegin;
    struct Cached
    {
        sqlite3_stmt* stmt = nullptr;
        bool busy = false;
    };
    std::map<std::string, Cached> m_cache;
    long long m_freeMaxPages = 0; // the page limit before HoldSize
};

} // namespace ZelkStandIn
