// The keyword search index of the chat message store.
//
// Each conversation table "chat_msg2_T_K" may have a full-text table
// "msg_fts_T_K" over its search text (body_content), with the bigram
// tokenizer, whose document ids are the message rows' rowids. The index
// keeps no text of its own and is only ever added to: triggers index every
// inserted row and every new search text of a row in the same transaction
// as the write. What a deleted or rewritten row leaves behind (its old pairs,
// also for a later row that gets its rowid) only makes the index name a row
// that LIKE then turns down; a row's current text is always indexed, so the
// index never misses a row LIKE would find.
//
// "msg_fts_state" tells for each conversation how far its index is built:
// a table indexed when the store was already in use is filled in slices
// (rowids up to high_rowid, done up to done_rowid) by a background thread,
// while the triggers already keep every later change; only once ready is 1
// do searches use it. Stores written before the index open unchanged and
// are searched by LIKE until their conversations are indexed.
#include "ZelkImmsgDB.h"

#include "BigramTokenizer.h"
#include "DataSourceHelpers.h"
#include "ZelkImmsgDBInternal.h"

#include <glog/logging.h>

#include <chrono>
#include <cstring>

namespace Quarn {

using immsg::StatementUse;
using immsg::Transaction;

namespace {

const char kMessagePrefix[] = "chat_msg2_";
const char kIndexPrefix[] = "msg_fts_";
const char kCreateStateTable[] =
    "CREATE TABLE IF NOT EXISTS [msg_fts_state] ([tbl] TEXT PRIMARY KEY, [done_rowid] INTEGER NOT NULL, "
    "[high_rowid] INTEGER NOT NULL, [ready] INTEGER NOT NULL);";
// Rows indexed per step of a background build: the store's lock is held for
// one step at a time.
constexpr int kBuildSlice = 2000;

std::string IndexDdl(const std::string& table, const std::string& index)
{
    const std::string t = "[" + table + "]";
    const std::string f = "[" + index + "]";
    const std::string insert = "INSERT INTO " + f + " (docid, body) VALUES (new.rowid, new.body_content);";
    return "DROP TRIGGER IF EXISTS [" + index + "_ai];DROP TRIGGER IF EXISTS [" + index + "_au];" +
           "DROP TABLE IF EXISTS " + f + ";" +
           // Contentless (the text stays in the message table only) and without
           // per-document sizes: the least to write with every message.
           "CREATE VIRTUAL TABLE " + f + " USING fts4(content=\"\", body, tokenize=" + kBigramTokenizerName +
           ", matchinfo=fts3);" +
           "CREATE TRIGGER [" + index + "_ai] AFTER INSERT ON " + t + " BEGIN " + insert + " END;" +
           "CREATE TRIGGER [" + index + "_au] AFTER UPDATE OF body_content ON " + t + " BEGIN " + insert + " END;";
}

} // namespace

std::string CZelkImmsgDB::SearchIndexName(const std::string& messageTable)
{
    const size_t prefix = std::strlen(kMessagePrefix);
    if (messageTable.compare(0, prefix, kMessagePrefix) != 0)
        return std::string();
    return kIndexPrefix + messageTable.substr(prefix);
}

void CZelkImmsgDB::OpenSearchIndex()
{
    m_indexAvailable = false;
    m_indexedTables.clear();
    m_indexPending.clear();
    m_indexTotal = 0;
    if (!RegisterBigramTokenizer(Handle())) {
        LOG(ERROR) << "[CZelkImmsgDB]==>search index unavailable: keyword searches read every message";
        return;
    }
    if (!ExecuteSQL(kCreateStateTable))
        return;
    m_indexAvailable = true;

    CDBQuery q;
    if (!SelectSQL("SELECT name FROM sqlite_master WHERE type = 'table' AND substr(name, 1, 10) = 'chat_msg2_' "
                   "AND name NOT IN (SELECT tbl FROM msg_fts_state WHERE ready = 1) ORDER BY name;",
                   q))
        return;
    for (; !q.Eof(); q.NextRow())
        m_indexPending.push_back(q.GetStringField(0));
    m_indexTotal = m_indexPending.size();
}

bool CZelkImmsgDB::CreateSearchIndex(const std::string& table)
{
    const std::string index = SearchIndexName(table);
    if (index.empty() || !ExecuteSQL("SAVEPOINT search_index;"))
        return false;
    bool ok = ExecuteSQL(IndexDdl(table, index).c_str());
    int64_t high = 0;
    if (ok) {
        CDBQuery q;
        ok = SelectSQL(("SELECT ifnull(max(rowid), 0) FROM [" + table + "];").c_str(), q) && !q.Eof();
        if (ok)
            high = q.GetInt64Field(0);
    }
    ok = ok && ExecuteBound("REPLACE INTO [msg_fts_state] (tbl, done_rowid, high_rowid, ready) VALUES (?, 0, ?, ?);",
                            [&](CppSQLite3Statement& st) {
                                st.BindString(1, table);
                                st.BindInt64(2, high);
                                st.BindInt(3, high == 0 ? 1 : 0);
                            });
    if (!ok) {
        // The conversation stays as it was: searched by LIKE alone.
        ExecuteSQL("ROLLBACK TO search_index;");
        ExecuteSQL("RELEASE search_index;");
        LOG(ERROR) << "[CZelkImmsgDB]==>search index not made [table=" << table << "]";
        return false;
    }
    if (!ExecuteSQL("RELEASE search_index;"))
        return false;
    if (high == 0)
        m_indexedTables.insert(table);
    return true;
}

bool CZelkImmsgDB::FillSearchIndex(const std::string& table)
{
    if (!CreateSearchIndex(table))
        return false;
    return ExecuteSQL(("INSERT INTO [" + SearchIndexName(table) + "] (docid, body) SELECT rowid, "
                       "body_content FROM [" + table + "];")
                          .c_str()) &&
           ExecuteBound("UPDATE [msg_fts_state] SET done_rowid = high_rowid, ready = 1 WHERE tbl = ?;",
                        [&](CppSQLite3Statement& st) { st.BindString(1, table); });
}

bool CZelkImmsgDB::IsSearchIndexReady(const std::string& table)
{
    if (!m_indexAvailable)
        return false;
    if (m_indexedTables.count(table))
        return true;
    CppSQLite3Statement* stmt = Prepare("SELECT ready FROM [msg_fts_state] WHERE tbl = ?;");
    if (!stmt)
        return false;
    StatementUse use(stmt);
    stmt->BindString(1, table);
    CDBQuery q;
    if (!SelectStatement(*stmt, q) || q.Eof() || q.GetIntField(0) != 1)
        return false;
    m_indexedTables.insert(table);
    return true;
}

std::string CZelkImmsgDB::SearchMatch(const std::string& table, const std::string& keyword)
{
    // LIKE gets the same cut (MakeLikePattern).
    const std::string match = BigramMatchExpression(Utf8Head(keyword, kMaxSearchKeywordBytes));
    if (match.empty() || !IsSearchIndexReady(table))
        return std::string();
    return match;
}

bool CZelkImmsgDB::HasSearchIndex(int32_t k0, int32_t k1)
{
    CCritSecLock lock(m_lock);
    return IsSearchIndexReady(MessageTableName(k0, k1));
}

int CZelkImmsgDB::BuildSearchIndexSlice()
{
    CCritSecLock lock(m_lock);
    if (!m_indexAvailable || !IsConnected())
        return 0;
    while (!m_indexPending.empty()) {
        const std::string table = m_indexPending.front();
        const std::string index = SearchIndexName(table);
        bool hasState = false;
        bool ready = false;
        int64_t done = 0;
        int64_t high = 0;
        {
            CppSQLite3Statement* stmt =
                Prepare("SELECT done_rowid, high_rowid, ready FROM [msg_fts_state] WHERE tbl = ?;");
            if (!stmt)
                return -1;
            StatementUse use(stmt);
            stmt->BindString(1, table);
            CDBQuery q;
            if (!SelectStatement(*stmt, q))
                return -1;
            if (!q.Eof()) {
                hasState = true;
                done = q.GetInt64Field(0);
                high = q.GetInt64Field(1);
                ready = q.GetIntField(2) == 1;
            }
        }
        if (!hasState) {
            if (!HasTable(table)) {
                m_indexPending.pop_front();
                continue;
            }
            if (!CreateSearchIndex(table)) {
                m_indexPending.pop_front();
                return -1;
            }
            return 1;
        }
        if (ready) {
            m_indexedTables.insert(table);
            m_indexPending.pop_front();
            const size_t built = m_indexTotal - m_indexPending.size();
            // Progress in tenths.
            if (m_indexTotal > 0 && built * 10 / m_indexTotal != (built - 1) * 10 / m_indexTotal)
                LOG(INFO) << "[CZelkImmsgDB]==>search index: " << built << " of " << m_indexTotal
                          << " conversations indexed";
            continue;
        }

        // The slice: the next kBuildSlice rows up to high.
        int64_t last = high;
        {
            CppSQLite3Statement* stmt =
                Prepare("SELECT max(rowid) FROM (SELECT rowid FROM [" + table +
                        "] WHERE rowid > ? AND rowid <= ? ORDER BY rowid LIMIT ?);");
            if (!stmt)
                return -1;
            StatementUse use(stmt);
            stmt->BindInt64(1, done);
            stmt->BindInt64(2, high);
            stmt->BindInt(3, kBuildSlice);
            CDBQuery q;
            if (!SelectStatement(*stmt, q))
                return -1;
            if (!q.Eof() && !q.FieldIsNull(0))
                last = q.GetInt64Field(0);
        }
        Transaction tx(*this, [this] { ForgetTables(); });
        const bool ok =
            tx.Active() &&
            ExecuteBound("INSERT INTO [" + index + "] (docid, body) SELECT rowid, body_content FROM [" +
                             table + "] WHERE rowid > ? AND rowid <= ?;",
                         [&](CppSQLite3Statement& st) {
                             st.BindInt64(1, done);
                             st.BindInt64(2, last);
                         }) &&
            ExecuteBound("UPDATE [msg_fts_state] SET done_rowid = ?, ready = ? WHERE tbl = ?;",
                         [&](CppSQLite3Statement& st) {
                             st.BindInt64(1, last);
                             st.BindInt(2, last >= high ? 1 : 0);
                             st.BindString(3, table);
                         }) &&
            tx.Commit();
        if (!ok) {
            LOG(ERROR) << "[CZelkImmsgDB]==>search index not built [table=" << table << "]";
            m_indexPending.pop_front();
            return -1;
        }
        return 1;
    }
    return 0;
}

bool CZelkImmsgDB::BuildSearchIndex()
{
    bool ok = true;
    for (;;) {
        const int step = BuildSearchIndexSlice();
        if (step == 0)
            return ok;
        if (step < 0)
            ok = false;
    }
}

void CZelkImmsgDB::StartSearchIndexBuild()
{
    if (!m_indexInBackground || m_indexPending.empty())
        return;
    LOG(INFO) << "[CZelkImmsgDB]==>search index: building in the background for " << m_indexPending.size()
              << " conversations";
    std::lock_guard<std::mutex> guard(m_builderLock);
    m_builder = std::make_unique<IndexBuilder>();
    IndexBuilder* builder = m_builder.get();
    builder->thread = std::thread([this, builder] {
        const auto started = std::chrono::steady_clock::now();
        bool complete = false;
        while (!builder->stop) {
            if (BuildSearchIndexSlice() == 0) {
                complete = true;
                break;
            }
            std::this_thread::yield();
        }
        if (complete) {
            const auto ms =
                std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - started);
            LOG(INFO) << "[CZelkImmsgDB]==>search index: built in " << ms.count() << " ms";
        }
        {
            std::lock_guard<std::mutex> lock(builder->mutex);
            builder->done = true;
        }
        builder->ended.notify_all();
    });
}

void CZelkImmsgDB::StopSearchIndexBuild()
{
    std::unique_ptr<IndexBuilder> builder;
    {
        std::lock_guard<std::mutex> guard(m_builderLock);
        builder = std::move(m_builder);
    }
    if (!builder)
        return;
    builder->stop = true;
    if (builder->thread.joinable())
        builder->thread.join();
}

bool CZelkImmsgDB::WaitSearchIndexBuilt(int ms)
{
    std::lock_guard<std::mutex> guard(m_builderLock);
    IndexBuilder* builder = m_builder.get();
    if (!builder)
        return true;
    std::unique_lock<std::mutex> lock(builder->mutex);
    return builder->ended.wait_for(lock, std::chrono::milliseconds(ms), [builder] { return builder->done; });
}

} // namespace Quarn
