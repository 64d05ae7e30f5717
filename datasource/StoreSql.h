// What the account stores share on top of CDBBase: statements whose values are
// always bound (never formatted into the text), and the decimal text in which
// the server's 64-bit time stamps are kept.
#pragma once

#include "DataSourceHelpers.h"
#include "DbBase.h"

#include <cstdint>
#include <cstdlib>
#include <memory>
#include <string>
#include <type_traits>
#include <unordered_map>

namespace Quarn {

inline std::string Int64ToString(int64_t value)
{
    return std::to_string(value);
}

// An empty or non-numeric text reads as 0.
inline int64_t StringToInt64(const std::string& text)
{
    if (text.empty())
        return 0;
    const long long value = std::strtoll(text.c_str(), nullptr, 10);
    return static_cast<int64_t>(value);
}

// Escapes a keyword for "LIKE ... ESCAPE '/'" so that '%', '_' and the escape
// character itself match literally, then makes it a "contains" pattern. An
// overlong keyword is cut (SearchKeyword).
inline std::string LikeContainsPattern(const std::string& keyword)
{
    std::string out = "%";
    for (char c : SearchKeyword(keyword)) {
        if (c == '/' || c == '%' || c == '_' || c == '[' || c == '^')
            out += '/';
        out += c;
    }
    out += '%';
    return out;
}

// Integers bound to as many parameters, one after the other (the list of an
// "IN (?, ?, ...)"); the values must outlive the binding call.
struct BoundInts {
    const int* values = nullptr;
    size_t count = 0;
};

// One compiled statement of a store. A list write compiles it once and runs it
// for every element; each run binds all of its values again, in order, to the
// parameters 1, 2, ...
class CBoundStatement {
public:
    CBoundStatement(CDBBase& db, const char* sql)
        : m_db(db)
    {
        m_ok = db.CompileStatement(sql, m_stmt);
    }
    CBoundStatement(const CBoundStatement&) = delete;
    CBoundStatement& operator=(const CBoundStatement&) = delete;

    bool IsValid() const { return m_ok; }
    CDBBase& Db() const { return m_db; }

    // Rows changed, or -1 when it could not be bound or run (logged by CDBBase).
    template <class... Args> int Run(const Args&... args)
    {
        if (!m_ok)
            return -1;
        try {
            BindAll(1, args...);
            return m_stmt.Exec();
        } catch (const CppSQLite3Exception& e) {
            m_db.LogError(m_stmt.Sql(), e);
            return -1;
        }
    }

    // The query borrows the statement: it must not outlive it, and the next
    // Select or Run ends it.
    template <class... Args> bool Select(CDBQuery& query, const Args&... args)
    {
        if (!m_ok)
            return false;
        try {
            ResetQuietly();
            BindAll(1, args...);
            query = m_stmt.ExecQuery();
            // A row that fails to read further on is the store's failure too.
            query.m_owner = &m_db;
            return true;
        } catch (const CppSQLite3Exception& e) {
            m_db.LogError(m_stmt.Sql(), e);
            return false;
        }
    }

    // Ends a query left half-way, so that a kept statement holds no read
    // lock; an error it reports was already handled.
    void ResetQuietly()
    {
        try {
            m_stmt.Reset();
        } catch (const CppSQLite3Exception&) {
        }
    }

private:
    void BindAll(int) { }

    template <class T, class... Rest> void BindAll(int index, const T& value, const Rest&... rest)
    {
        BindOne(index, value);
        BindAll(index + 1, rest...);
    }

    template <class... Rest> void BindAll(int index, const BoundInts& list, const Rest&... rest)
    {
        for (size_t i = 0; i < list.count; ++i)
            m_stmt.BindInt(index + static_cast<int>(i), list.values[i]);
        BindAll(index + static_cast<int>(list.count), rest...);
    }

    void BindOne(int index, const std::string& value) { m_stmt.BindString(index, value); }
    void BindOne(int index, const char* value) { m_stmt.BindString(index, value ? value : ""); }
    void BindOne(int index, bool value) { m_stmt.BindInt(index, value ? 1 : 0); }

    template <class T, class = std::enable_if_t<std::is_integral_v<T> && !std::is_same_v<T, bool>>>
    void BindOne(int index, T value)
    {
        if constexpr (sizeof(T) <= sizeof(int) && std::is_signed_v<T>)
            m_stmt.BindInt(index, static_cast<int>(value));
        else
            m_stmt.BindInt64(index, static_cast<int64_t>(value));
    }

    CDBBase& m_db;
    CppSQLite3Statement m_stmt;
    bool m_ok = false;
};

// Stepping through a result can still fail; such a failure is logged and
// becomes a false result instead of leaving the store as an exception.
template <class Fn> bool ReadGuarded(CDBBase& db, const char* what, Fn fn)
{
    try {
        return fn();
    } catch (const CppSQLite3Exception& e) {
        db.LogError(what, e);
        return false;
    }
}

// One read through a statement: it is selected with its values when this is
// made, and its result is stepped through once by Rows, FirstRow or Any.
// `what` names the read in the log; a failure to run or to step gives false.
// Made and used within one expression, next to the statement (or lease) it
// borrows, so that the result ends before the statement is reset.
class CReadQuery {
public:
    template <class... Args>
    CReadQuery(CBoundStatement& st, const char* what, const Args&... args)
        : m_db(st.Db())
        , m_what(what)
    {
        m_ok = st.Select(m_query, args...);
    }
    CReadQuery(const CReadQuery&) = delete;
    CReadQuery& operator=(const CReadQuery&) = delete;

    // read(query) steps through the result and gives the answer; a result
    // cut short by a row that failed to read gives false.
    template <class Fn> bool Rows(Fn read)
    {
        return m_ok && ReadGuarded(m_db, m_what, [&] { return read(m_query); }) && !m_query.Failed();
    }

    // read(query) takes the first row; false when there is none.
    template <class Fn> bool FirstRow(Fn read)
    {
        return Rows([&](CDBQuery& q) {
            if (q.Eof())
                return false;
            read(static_cast<const CDBQuery&>(q));
            return true;
        });
    }

    bool Any()
    {
        return Rows([](CDBQuery& q) { return !q.Eof(); });
    }

    // Every row, read by read(query, item) into a fresh item, appended to list.
    template <class List, class Fn> bool AppendRows(List& list, Fn read)
    {
        return Rows([&](CDBQuery& q) {
            for (; !q.Eof(); q.NextRow()) {
                typename List::value_type item{};
                read(static_cast<const CDBQuery&>(q), item);
                list.push_back(item);
            }
            return true;
        });
    }

private:
    CDBBase& m_db;
    const char* m_what;
    CDBQuery m_query;
    bool m_ok = false;
};

// A store's compiled statements, kept for the life of its connection so that
// hot operations do not compile their text again on every call. A lease ends
// the statement's query when it goes out of scope; a statement already leased
// (an operation that calls itself while iterating) is compiled afresh.
class CStatementCache {
public:
    explicit CStatementCache(CDBBase& db)
        : m_db(db)
    {
    }
    CStatementCache(const CStatementCache&) = delete;
    CStatementCache& operator=(const CStatementCache&) = delete;

    class Lease {
    public:
        Lease(CBoundStatement* kept, bool* inUse, std::unique_ptr<CBoundStatement> own)
            : m_own(std::move(own))
            , m_stmt(m_own ? m_own.get() : kept)
            , m_inUse(m_own ? nullptr : inUse)
        {
            if (m_inUse)
                *m_inUse = true;
        }
        Lease(const Lease&) = delete;
        Lease& operator=(const Lease&) = delete;
        ~Lease()
        {
            m_stmt->ResetQuietly();
            if (m_inUse)
                *m_inUse = false;
        }
        CBoundStatement* operator->() const { return m_stmt; }
        CBoundStatement& operator*() const { return *m_stmt; }

    private:
        std::unique_ptr<CBoundStatement> m_own;
        CBoundStatement* m_stmt;
        bool* m_inUse;
    };

    Lease Get(const char* sql)
    {
        Entry& entry = m_entries[sql];
        if (entry.stmt && !entry.inUse)
            return Lease(entry.stmt.get(), &entry.inUse, nullptr);
        auto fresh = std::make_unique<CBoundStatement>(m_db, sql);
        // Only a statement that compiled is kept: one refused while the
        // store was closed must not outlive the next opening.
        if (!entry.stmt && fresh->IsValid()) {
            entry.stmt = std::move(fresh);
            return Lease(entry.stmt.get(), &entry.inUse, nullptr);
        }
        return Lease(nullptr, nullptr, std::move(fresh));
    }

    // Before the connection closes: SQLite keeps a connection with live
    // statements open.
    void Clear() { m_entries.clear(); }

private:
    struct Entry {
        std::unique_ptr<CBoundStatement> stmt;
        bool inUse = false;
    };
    CDBBase& m_db;
    std::unordered_map<std::string, Entry> m_entries;
};

// A list from the server costs one commit: write(element) runs for each
// element inside one transaction; an empty list or the first failure rolls
// everything back and gives false.
template <class List, class Write> bool WriteInTransaction(CDBBase& db, const List& list, Write write)
{
    db.Begin();
    if (list.empty()) {
        db.Rollback();
        return false;
    }
    for (const auto& item : list) {
        if (!write(item)) {
            db.Rollback();
            return false;
        }
    }
    return db.Commit();
}

} // namespace Quarn
