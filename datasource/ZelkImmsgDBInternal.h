// Pieces shared by the source files of the chat message store.
#pragma once

#include "DbBase.h"
#include "ZelkImmsgDB.h"

#include <atomic>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <unordered_map>

#include <ZelkDataSource/IZelkImmsgDB.h>

namespace Quarn::immsg {

// Resets a kept statement when its use ends, so that it holds no read lock and
// can be bound again; a failure there was already reported by the step.
class StatementUse {
public:
    explicit StatementUse(CppSQLite3Statement* stmt) : m_stmt(stmt) {}
    StatementUse(const StatementUse&) = delete;
    StatementUse& operator=(const StatementUse&) = delete;
    ~StatementUse()
    {
        if (!m_stmt)
            return;
        try {
            m_stmt->Reset();
        } catch (const CppSQLite3Exception&) {
        }
    }

private:
    CppSQLite3Statement* m_stmt;
};

// Rolls back unless committed, also when an exception leaves the scope. A
// rollback also undoes tables created inside, so what the store remembers of
// its schema is dropped with it (forget).
class Transaction {
public:
    Transaction(CDBBase& db, std::function<void()> forget)
        : m_db(db), m_forget(std::move(forget)), m_active(db.Begin())
    {
    }
    Transaction(const Transaction&) = delete;
    Transaction& operator=(const Transaction&) = delete;
    ~Transaction() { Rollback(); }

    bool Active() const { return m_active; }
    bool Commit()
    {
        if (!m_active)
            return false;
        m_active = false;
        if (m_db.Commit())
            return true;
        m_db.Rollback();
        m_forget();
        return false;
    }
    void Rollback()
    {
        if (!m_active)
            return;
        m_db.Rollback();
        m_forget();
        m_active = false;
    }

private:
    CDBBase& m_db;
    std::function<void()> m_forget;
    bool m_active;
};

// A savepoint: a transaction of its own, or a part of the caller's; rolled
// back unless released, also when an exception leaves the scope.
class Savepoint {
public:
    Savepoint(CDBBase& db, std::function<void()> forget)
        : m_db(db), m_forget(std::move(forget)), m_active(db.ExecuteSQL("SAVEPOINT store_write;"))
    {
    }
    Savepoint(const Savepoint&) = delete;
    Savepoint& operator=(const Savepoint&) = delete;
    ~Savepoint()
    {
        if (!m_active)
            return;
        m_db.ExecuteSQL("ROLLBACK TO store_write;");
        m_db.ExecuteSQL("RELEASE store_write;");
        m_forget();
    }

    bool Active() const { return m_active; }
    bool Release()
    {
        if (!m_active)
            return false;
        m_active = !m_db.ExecuteSQL("RELEASE store_write;");
        return !m_active;
    }

private:
    CDBBase& m_db;
    std::function<void()> m_forget;
    bool m_active;
};

// The content type of rich content messages (text with pictures), the ones
// the history's keyword search looks at.
constexpr int32_t kRichContentType = 4;

// The columns a message row is read from, in the order ReadMessageRow expects.
extern const char* const kMessageColumns;

// The current layout of a conversation's message table.
std::string CreateMessageTableSql(const std::string& table);

// The index of a conversation's messages by server index, which every table
// the store makes gets with it (tables of older stores the first time they
// are asked).
std::string CreateServerIndexSql(const std::string& table);

// The aggregate SQL function kHitsPerConversation(conversation) counts the
// rows of each value it is given and returns the counts as one blob, read
// back with ReadHitsPerConversation: a search over every conversation counts
// its hits without a result row for each (hundreds of thousands for a
// frequent keyword).
extern const char* const kHitsPerConversation;
bool RegisterHitsPerConversation(sqlite3* db);
void ReadHitsPerConversation(const unsigned char* blob, int length, std::unordered_map<int64_t, int32_t>& counts);

} // namespace Quarn::immsg

namespace Quarn {

// The thread that indexes pending messages and the conversations stored
// without the search index; it sleeps while there is nothing to do.
struct CZelkImmsgDB::IndexBuilder {
    std::thread thread;
    std::atomic<bool> stop{false};
    std::mutex mutex;
    std::condition_variable changed;
    bool work = false; // under mutex: something was stored since the last pass began
    bool idle = false; // under mutex: the last pass found nothing left
    bool now = false;  // under mutex: a waiter wants what is gathered indexed without waiting
};

} // namespace Quarn
