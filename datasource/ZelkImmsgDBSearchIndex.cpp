// The keyword search index of the chat message store: one index for every
// conversation.
//
// "msg_search_conv" numbers the conversation tables ("chat_msg2_T_K") and
// tells how far each one's messages have documents. Every message has a row
// in "msg_search_doc" under its document id, the conversation's number times
// 2^40 plus the message row's rowid, with the columns the search filters on
// (content type, send time) and its search text; "msg_search" is the
// full-text index over those texts, with the bigram tokenizer. A
// conversation's messages are thus one range of document ids: the index
// answers "which conversations hold the keyword, how many times" and "which
// rows of this conversation" alone, without reading a message row.
//
// A new or changed text is not indexed at once. A ready conversation's
// high_rowid is its mark: every row up to it has its document or is pending
// in "msg_search_pending", and no document lies past it. A message stored
// past the mark (the usual new one, at the end of its table) is written
// alone; the store remembers which rows it stored so (and an open finds the
// tables with rows past their marks), and the builder makes them pending
// and raises the mark in the transaction that indexes them. A row stored
// below the mark (its rowid freed by a delete) gets its pending line with
// the write; triggers on each conversation table handle every delete, also
// the one a REPLACE makes, as the connection runs with recursive triggers,
// and every change of a row's search text, content type or send time.
// Searches read pending rows and rows past the mark by LIKE. So storing a
// message writes nothing more than the message, and the index plus the
// pending rows plus the rows past the mark always name exactly the rows
// LIKE would find. (An insert trigger would make SQLite keep a statement
// journal for every message stored in a transaction: twice the cost.)
//
// A conversation stored before this index (no index, or one full-text table
// of its own, "msg_fts_T_K") is moved by the same thread after the store
// opens: the triggers come first, then the rows up to high_rowid are made
// pending in slices (done up to done_rowid); only once ready is 1 do
// searches use the index, until then the conversation is searched by LIKE.
//
// Pairs of characters make poor terms for Latin text: a keyword of frequent
// words reads the long lists of all its pairs, even when no text holds it.
// A second full-text index over the same documents, "msg_search_words",
// holds their words (runs of ASCII letters and digits), and
// "msg_search_word_list" every word it was ever given: a keyword inside
// one word that no listed word holds is in no text, and a keyword of
// several words is the phrase of its whole words. Documents enter it with
// the pairs' index, those up to done_docid of "msg_search_words_state";
// a store whose pairs' index came before it (schema version 1 in
// "msg_search_version") gets its triggers anew and then its documents in
// slices by the same thread, and only once done_docid is the largest id do
// searches use it.
#include "ZelkImmsgDB.h"

#include "BigramTokenizer.h"
#include "ZelkImmsgDBCodec.h"
#include "ZelkImmsgDBInternal.h"

#include <glog/logging.h>
#include <sqlcipher/sqlite3.h>

#include <algorithm>
#include <chrono>
#include <climits>
#include <cstdint>
#include <unordered_map>
#include <unordered_set>

namespace Quarn {

using immsg::StatementUse;
using immsg::Transaction;

namespace {

constexpr int kDocIdShift = 40;
// The search index's own schema: 1 character pairs, 2 words beside them.
constexpr int kSearchSchemaVersion = 2;
// The schema whose conversations' high_rowid is the mark of every ready
// one: rows past it have no line in msg_search_pending as they are stored.
constexpr int kMarksSchemaVersion = 3;
// done_docid of an index of words that holds every document.
constexpr int64_t kWordsComplete = INT64_MAX;
// Conversations whose triggers are made anew per step of the upgrade.
constexpr int kTriggerSlice = 100;
const char kCreateWordTables[] =
    "CREATE TABLE IF NOT EXISTS [msg_search_word_list] ([word] TEXT PRIMARY KEY) WITHOUT ROWID;"
    "CREATE TABLE IF NOT EXISTS [msg_search_words_state] ([id] INTEGER PRIMARY KEY CHECK (id = 0), "
    "[triggers_done] INTEGER NOT NULL, [done_docid] INTEGER NOT NULL);";
// A build before the index of words indexes pending documents without their
// words. Every slice of pending documents widens its conversations' bounds,
// and this build marks its own slices as writing: a slice that is not
// marked leaves "behind" set, and the next open of this build indexes the
// words anew.
const char kCreateWordsWriter[] =
    "CREATE TABLE IF NOT EXISTS [msg_search_words_writer] ([id] INTEGER PRIMARY KEY CHECK (id = 0), "
    "[writing] INTEGER NOT NULL, [behind] INTEGER NOT NULL);"
    "INSERT OR IGNORE INTO [msg_search_words_writer] (id, writing, behind) VALUES (0, 0, 0);"
    "CREATE TRIGGER IF NOT EXISTS [msg_search_words_behind] AFTER UPDATE OF min_type ON [msg_search_conv] "
    "WHEN (SELECT writing FROM [msg_search_words_writer]) = 0 BEGIN "
    "UPDATE [msg_search_words_writer] SET behind = 1 WHERE behind = 0; END;";
// A document the index of words holds, unless it is pending.
const char kWordsCover[] = "(SELECT done_docid FROM [msg_search_words_state])";
// Words kept in memory as known to be listed, at most.
constexpr size_t kMaxKnownWords = 100000;
// Words added to the word list per statement.
constexpr size_t kWordsPerInsert = 100;

// Numbers (runs of digits alone) are no words of the word list: they are
// countless (times, amounts, ids) and a keyword of digits alone is left to
// the index of pairs. Any other word the list holds.
bool IsNumberWord(const std::string& word)
{
    return std::all_of(word.begin(), word.end(), [](char c) { return c >= '0' && c <= '9'; });
}
const char kCreateIndexTables[] =
    // The bounds of the content types and send times of every document
    // written for a conversation (they only widen: a removed document
    // leaves them as they are).
    "CREATE TABLE IF NOT EXISTS [msg_search_conv] ([id] INTEGER PRIMARY KEY, [tbl] TEXT NOT NULL UNIQUE, "
    "[done_rowid] INTEGER NOT NULL, [high_rowid] INTEGER NOT NULL, [ready] INTEGER NOT NULL, [min_type], "
    "[max_type], [min_time], [max_time]);"
    // The search text in one of two columns: rich content messages (the
    // history's keyword search looks only at these) and all others.
    // send_time without a type: values stay as the message table holds them.
    "CREATE TABLE IF NOT EXISTS [msg_search_doc] ([docid] INTEGER PRIMARY KEY, [content_type] INTEGER, "
    "[send_time], [rich] TEXT, [other] TEXT);"
    "CREATE TABLE IF NOT EXISTS [msg_search_pending] ([docid] INTEGER PRIMARY KEY);";
// Rows made pending, and pending rows indexed, per step of the background
// build: the store's lock is held for one step at a time.
constexpr int kBuildSlice = 2000;
constexpr int kIndexSlice = 4000;
// A level of a full-text index with this many segments is merged a level
// up by the builder, kMergePages pages of the merge per step; the index
// itself would merge it, all at once, at 16.
constexpr int kMergeAt = 12;
constexpr int kMergePages = 128;

// Stops the statement running on a connection once a deadline has passed:
// SQLite asks the progress handler every few virtual machine steps, also
// of the statements a full-text index runs for its own commands, and ends
// the statement as interrupted when it answers non-zero.
class StatementDeadline {
public:
    StatementDeadline(sqlite3* db, std::chrono::milliseconds limit)
        : m_db(db), m_deadline(std::chrono::steady_clock::now() + limit)
    {
        sqlite3_progress_handler(m_db, kStepsPerCheck, &StatementDeadline::Check, this);
    }
    ~StatementDeadline() { sqlite3_progress_handler(m_db, 0, nullptr, nullptr); }
    StatementDeadline(const StatementDeadline&) = delete;
    StatementDeadline& operator=(const StatementDeadline&) = delete;

    bool Passed() const { return m_passed; }

private:
    static constexpr int kStepsPerCheck = 1000;
    static int Check(void* self)
    {
        auto* deadline = static_cast<StatementDeadline*>(self);
        if (std::chrono::steady_clock::now() >= deadline->m_deadline)
            deadline->m_passed = true;
        return deadline->m_passed ? 1 : 0;
    }
    sqlite3* m_db;
    std::chrono::steady_clock::time_point m_deadline;
    bool m_passed = false;
};

std::string CreateWordsIndexDdl()
{
    return "CREATE VIRTUAL TABLE IF NOT EXISTS [msg_search_words] USING fts4(content=\"msg_search_doc\", rich, other, "
           "tokenize=" +
           std::string(kBigramTokenizerName) + " " + kBigramWordsArgument + ", matchinfo=fts3);";
}

std::string Quoted(const std::string& name)
{
    return "[" + name + "]";
}

// The triggers that keep the documents of one conversation table; words:
// the store has the index of words (its schema is upgraded).
std::string TriggerDdl(const std::string& table, int64_t conversation, bool words)
{
    const std::string t = Quoted(table);
    const std::string base = std::to_string(conversation << kDocIdShift);
    const std::string doc = "(" + base + " + old.rowid)";
    // The index holds a document unless it is pending; it reads the text it
    // removes from the document, so that goes first.
    const std::string notPending = " AND NOT EXISTS (SELECT 1 FROM [msg_search_pending] WHERE docid = " + doc + ")";
    std::string unindex = "DELETE FROM [msg_search] WHERE docid = " + doc + notPending + ";";
    if (words)
        unindex += " DELETE FROM [msg_search_words] WHERE docid = " + doc + notPending + " AND " + doc +
                   " <= " + kWordsCover + ";";
    const std::string pend = "INSERT OR IGNORE INTO [msg_search_pending] (docid) VALUES ";
    return "CREATE TRIGGER " + Quoted(table + "_search_ad") + " AFTER DELETE ON " + t + " BEGIN " + unindex +
           " DELETE FROM [msg_search_pending] WHERE docid = " + doc + "; DELETE FROM [msg_search_doc] WHERE docid = " +
           doc + "; END;" +
           // A changed row is indexed again, its document written whole.
           "CREATE TRIGGER " + Quoted(table + "_search_au") + " AFTER UPDATE OF body_content, content_type, "
           "send_time ON " + t + " WHEN old.body_content IS NOT new.body_content OR old.content_type IS NOT "
           "new.content_type OR old.send_time IS NOT new.send_time BEGIN " + unindex + " " + pend + doc + "; END;";
}

// Widens the bounds of every conversation with pending documents in ?1 ...
// ?2 by those documents, read in one pass per conversation: its four bounds
// are set together from one aggregate of its part of the range.
const std::string& WidenBoundsSql()
{
    static const std::string sql = [] {
        const struct {
            const char* bound;
            const char* fn;
            const char* column;
        } bounds[] = {{"min_type", "min", "content_type"},
                      {"max_type", "max", "content_type"},
                      {"min_time", "min", "send_time"},
                      {"max_time", "max", "send_time"}};
        std::string columns;
        std::string values;
        for (const auto& b : bounds) {
            const std::string old = std::string("[msg_search_conv].") + b.bound;
            const std::string v = std::string(b.fn) + "(d." + b.column + ")";
            if (!columns.empty()) {
                columns += ", ";
                values += ", ";
            }
            columns += b.bound;
            // min and max of two values are NULL when one is: either stands
            // in for a missing other.
            values += std::string(b.fn) + "(ifnull(" + old + ", " + v + "), ifnull(" + v + ", " + old + "))";
        }
        const std::string shift = std::to_string(kDocIdShift);
        const std::string id = "[msg_search_conv].id";
        return "UPDATE [msg_search_conv] SET (" + columns + ") = (SELECT " + values +
               " FROM [msg_search_pending] AS p CROSS JOIN [msg_search_doc] AS d ON d.docid = p.docid WHERE "
               "p.docid BETWEEN max(?1, " + id + " << " + shift + ") AND min(?2, ((" + id + " + 1) << " + shift +
               ") - 1)) WHERE " + id + " IN (SELECT DISTINCT docid >> " + shift +
               " FROM [msg_search_pending] WHERE docid BETWEEN ?1 AND ?2);";
    }();
    return sql;
}

std::string DropTriggersDdl(const std::string& table)
{
    std::string ddl;
    for (const char* suffix : {"_search_ad", "_search_au"})
        ddl += "DROP TRIGGER IF EXISTS " + Quoted(table + suffix) + ";";
    return ddl;
}

// What an index of the earlier kind (one full-text table per conversation)
// left of table.
std::string DropOldIndexDdl(const std::string& table)
{
    const std::string prefix = "chat_msg2_";
    if (table.compare(0, prefix.size(), prefix) != 0)
        return std::string();
    const std::string index = "msg_fts_" + table.substr(prefix.size());
    return "DROP TRIGGER IF EXISTS " + Quoted(index + "_ai") + ";DROP TRIGGER IF EXISTS " + Quoted(index + "_au") +
           ";DROP TABLE IF EXISTS " + Quoted(index) + ";";
}

} // namespace

int64_t CZelkImmsgDB::FirstDocId(int64_t conversation)
{
    return conversation << kDocIdShift;
}

int64_t CZelkImmsgDB::LastDocId(int64_t conversation)
{
    return ((conversation + 1) << kDocIdShift) - 1;
}

void CZelkImmsgDB::OpenSearchIndex()
{
    m_indexAvailable = false;
    m_indexLastChar = false;
    m_wordsReady = false;
    m_wordsBroken = false;
    m_wordsSchema = false;
    m_wordsWriter = false;
    m_knownWords.clear();
    m_indexedTables.clear();
    m_searchIds.clear();
    m_searchTables.clear();
    m_indexPending.clear();
    m_indexTotal = 0;
    m_pastMark.clear();
    m_pastMarkRows = 0;
    m_marks = false;
    m_pendingBroken = false;
    m_bulkIndexed = false;
    m_mergeBroken = false;
    m_mergeStopped = false;
    // What is pending now was stored before: it is due.
    m_gatherSince.reset();
    if (!RegisterBigramTokenizer(Handle()) || !immsg::RegisterHitsPerConversation(Handle())) {
        LOG(ERROR) << "[CZelkImmsgDB]==>search index unavailable: keyword searches read every message";
        return;
    }
    // The delete of a row that REPLACE makes room with runs the triggers.
    const bool made = !IsExistTable("msg_search");
    if (!ExecuteSQL("PRAGMA recursive_triggers = 1;") || !ExecuteSQL(kCreateIndexTables) ||
        !ExecuteSQL(("CREATE VIRTUAL TABLE IF NOT EXISTS [msg_search] USING fts4(content=\"msg_search_doc\", rich, other, "
                     "tokenize=" +
                     std::string(kBigramTokenizerName) + " " + kBigramLastCharArgument + ", matchinfo=fts3);")
                        .c_str()))
        return;
    // A store whose upgrade fails now (another connection writing, a full
    // disk) keeps its index of pairs, with the triggers of its schema, and
    // is upgraded at a later open.
    m_wordsSchema = UpgradeSearchSchema(made);
    // Until its marks are upgraded (at a later open, when this one fails)
    // the store keeps a line for every message stored, and searches look
    // at the pending rows alone.
    m_marks = UpgradeMarks();
    if (!m_marks)
        LOG(ERROR) << "[CZelkImmsgDB]==>search index: marks not upgraded";
    m_indexAvailable = true;
    if (m_wordsSchema && !CatchUpWords()) {
        // Searches keep to the index of pairs until the store opens again.
        LOG(ERROR) << "[CZelkImmsgDB]==>search index: words not checked";
        m_wordsBroken = true;
    }
    if (m_wordsSchema) {
        CDBQuery q;
        m_wordsReady = SelectSQL("SELECT done_docid FROM [msg_search_words_state];", q) && !q.Eof() &&
                       q.GetInt64Field(0) == kWordsComplete;
    }
    // An index made before texts got their last-character term keeps its
    // tokenizer; it answers keywords of two characters or more.
    {
        CDBQuery q;
        if (SelectSQL("SELECT sql FROM sqlite_master WHERE type = 'table' AND name = 'msg_search';", q) && !q.Eof())
            m_indexLastChar = std::string(q.GetStringField(0)).find(std::string(kBigramTokenizerName) + " " +
                                                                     kBigramLastCharArgument) != std::string::npos;
    }

    CDBQuery q;
    if (!SelectSQL("SELECT name FROM sqlite_master WHERE type = 'table' AND substr(name, 1, 10) = 'chat_msg2_' "
                   "AND name NOT IN (SELECT tbl FROM msg_search_conv WHERE ready = 1) ORDER BY name;",
                   q))
        return;
    for (; !q.Eof(); q.NextRow())
        m_indexPending.push_back(q.GetStringField(0));
    m_indexTotal = m_indexPending.size();
    q.Finalize();
    // The conversations with rows stored past their marks before this open.
    // A build before the marks may have indexed some of them (it makes
    // every row it stores pending): the marks go over their documents at
    // once, so that no document lies past a mark.
    std::vector<std::pair<int64_t, int64_t>> documentsPast;
    if (m_marks) {
        std::vector<std::pair<int64_t, int64_t>> marks;
        std::vector<std::string> tables;
        CDBQuery c;
        if (SelectSQL("SELECT id, high_rowid, tbl FROM [msg_search_conv];", c)) {
            for (; !c.Eof(); c.NextRow()) {
                marks.emplace_back(c.GetInt64Field(0), c.GetInt64Field(1));
                tables.push_back(c.GetStringField(2));
            }
        }
        c.Finalize();
        for (size_t i = 0; i < marks.size(); ++i) {
            if (!HasTable(tables[i]))
                continue;
            CDBQuery last;
            // Unread, the conversation is taken as having some.
            if (!SelectSQL(("SELECT ifnull(max(rowid), 0) FROM " + Quoted(tables[i]) + ";").c_str(), last) ||
                last.Eof() || last.GetInt64Field(0) > marks[i].second) {
                m_pastMark[marks[i].first].unknown = true;
                ++m_pastMarkRows;
                CDBQuery d;
                if (SelectSQL(("SELECT max(docid) FROM [msg_search_doc] WHERE docid BETWEEN " +
                               std::to_string(FirstDocId(marks[i].first) + marks[i].second + 1) + " AND " +
                               std::to_string(LastDocId(marks[i].first)) + ";")
                                  .c_str(),
                              d) &&
                    !d.Eof() && !d.FieldIsNull(0))
                    documentsPast.emplace_back(marks[i].first, d.GetInt64Field(0) - FirstDocId(marks[i].first));
            }
        }
    }
    if (!documentsPast.empty()) {
        Transaction tx(*this, [this] { ForgetTables(); });
        bool ok = tx.Active();
        for (const auto& c : documentsPast)
            ok = ok && RaiseMark(c.first, c.second, INT64_MAX);
        if (!ok || !tx.Commit()) {
            // Searched by LIKE alone until the store opens again.
            LOG(ERROR) << "[CZelkImmsgDB]==>search index: marks not raised over an older build's documents";
            m_indexAvailable = false;
            return;
        }
        LOG(INFO) << "[CZelkImmsgDB]==>search index: marks of " << documentsPast.size()
                  << " conversations raised over an older build's documents";
    }
    if (m_indexPending.empty())
        DropOldIndexState();
}

bool CZelkImmsgDB::UpgradeSearchSchema(bool made)
{
    // Its tables come with one committed upgrade: they are the schema, also
    // when the version cannot be read.
    if (!made && IsExistTable("msg_search_words_state"))
        return true;
    int version = made ? kSearchSchemaVersion : 1;
    if (!made && IsExistTable("msg_search_version")) {
        CDBQuery q;
        if (!SelectSQL("SELECT version FROM [msg_search_version];", q))
            return false;
        if (!q.Eof())
            version = q.GetIntField(0);
    }
    if (version >= kSearchSchemaVersion && IsExistTable("msg_search_words_state"))
        return true;
    Transaction tx(*this, [this] { ForgetTables(); });
    // Version 2: the index of words. Made with the store it is complete
    // (empty); added to an earlier one it is built after the triggers.
    const bool ok =
        tx.Active() && ExecuteSQL(kCreateWordTables) &&
        ExecuteSQL(CreateWordsIndexDdl().c_str()) &&
        ExecuteBound("INSERT OR IGNORE INTO [msg_search_words_state] (id, triggers_done, done_docid) VALUES (0, ?, ?);",
                     [&](CppSQLite3Statement& st) {
                         st.BindInt(1, made ? 1 : 0);
                         st.BindInt64(2, made ? kWordsComplete : -1);
                     }) &&
        ExecuteSQL("CREATE TABLE IF NOT EXISTS [msg_search_version] ([version] INTEGER NOT NULL);"
                   "DELETE FROM [msg_search_version];") &&
        ExecuteBound("INSERT INTO [msg_search_version] (version) VALUES (?);",
                     [&](CppSQLite3Statement& st) { st.BindInt(1, kSearchSchemaVersion); }) &&
        tx.Commit();
    if (!ok)
        LOG(ERROR) << "[CZelkImmsgDB]==>search index: schema not upgraded";
    else if (!made)
        LOG(INFO) << "[CZelkImmsgDB]==>search index: schema " << version << " upgraded to " << kSearchSchemaVersion;
    return ok;
}

bool CZelkImmsgDB::UpgradeMarks()
{
    int version = 1;
    if (IsExistTable("msg_search_version")) {
        CDBQuery q;
        if (!SelectSQL("SELECT version FROM [msg_search_version];", q))
            return false;
        if (!q.Eof())
            version = q.GetIntField(0);
    }
    if (version >= kMarksSchemaVersion)
        return true;
    // Every row of the store was made pending as it was stored, or by the
    // move of its conversation up to high_rowid: each mark goes to its
    // conversation's last row (a move still under way takes those rows on
    // as well).
    std::vector<std::pair<int64_t, std::string>> conversations;
    {
        CDBQuery q;
        if (!SelectSQL("SELECT id, tbl FROM [msg_search_conv];", q))
            return false;
        for (; !q.Eof(); q.NextRow())
            conversations.emplace_back(q.GetInt64Field(0), q.GetStringField(1));
    }
    Transaction tx(*this, [this] { ForgetTables(); });
    if (!tx.Active())
        return false;
    for (const auto& c : conversations) {
        if (!IsExistTable(c.second.c_str()))
            continue;
        CDBQuery q;
        if (!SelectSQL(("SELECT ifnull(max(rowid), 0) FROM " + Quoted(c.second) + ";").c_str(), q) || q.Eof())
            return false;
        const int64_t last = q.GetInt64Field(0);
        q.Finalize();
        if (!ExecuteBound("UPDATE [msg_search_conv] SET high_rowid = max(high_rowid, ?1), done_rowid = CASE WHEN "
                          "ready = 1 THEN max(high_rowid, ?1) ELSE done_rowid END WHERE id = ?2;",
                          [&](CppSQLite3Statement& st) {
                              st.BindInt64(1, last);
                              st.BindInt64(2, c.first);
                          }))
            return false;
    }
    if (!ExecuteSQL("CREATE TABLE IF NOT EXISTS [msg_search_version] ([version] INTEGER NOT NULL);"
                    "DELETE FROM [msg_search_version];") ||
        !ExecuteBound("INSERT INTO [msg_search_version] (version) VALUES (?);",
                      [&](CppSQLite3Statement& st) { st.BindInt(1, kMarksSchemaVersion); }) ||
        !tx.Commit())
        return false;
    if (!conversations.empty())
        LOG(INFO) << "[CZelkImmsgDB]==>search index: marks of " << conversations.size() << " conversations set";
    return true;
}

bool CZelkImmsgDB::RaiseMark(int64_t conversation, int64_t upTo, int64_t budget, int64_t* taken, int64_t* mark)
{
    if (taken)
        *taken = 0;
    const auto past = m_pastMark.find(conversation);
    if (past == m_pastMark.end())
        return true;
    PastMark& rows = past->second;
    const std::string table = SearchTableOf(conversation);
    if (table.empty() || !HasTable(table)) {
        rows = PastMark();
        return true;
    }
    int64_t id = 0;
    int64_t high = 0;
    bool ready = false;
    bool found = false;
    if (!ReadIndexState(table, id, high, nullptr, &ready, &found))
        return false;
    if (!found) {
        rows = PastMark();
        return true;
    }
    int64_t last = high;
    if (rows.unknown) {
        // The table's rows past the mark, budget of them.
        if (!SliceEnd(table, "rowid", high, upTo, static_cast<int>(std::min<int64_t>(budget, INT_MAX)), last))
            return false;
        int64_t next = last;
        if (!SliceEnd(table, "rowid", last, INT64_MAX, 1, next))
            return false;
        rows.unknown = next > last;
        // A conversation still being moved takes them with the rest of its
        // move.
        if (last > high && ready && !IndexSearchRows(table, conversation, high, last))
            return false;
        if (taken)
            *taken = last - high;
    } else {
        // This open's own rows, range by range: the rowids, not the rows
        // (one may be gone, and its line then leaves with the slice).
        int64_t left = budget;
        const int64_t base = FirstDocId(conversation);
        while (!rows.rows.empty() && left > 0 && rows.rows.front().first <= upTo) {
            auto& range = rows.rows.front();
            const int64_t from = std::max(range.first, high + 1);
            // The budget may be unbounded (INT64_MAX): from + left would
            // overflow.
            const int64_t end = std::min(range.second, upTo);
            const int64_t to = end - from < left ? end : from + left - 1;
            if (from <= to) {
                if (ready &&
                    !ExecuteBound("WITH RECURSIVE r(x) AS (SELECT ?1 UNION ALL SELECT x + 1 FROM r WHERE x < ?2) "
                                  "INSERT OR IGNORE INTO [msg_search_pending] (docid) SELECT x FROM r;",
                                  [&](CppSQLite3Statement& st) {
                                      st.BindInt64(1, base + from);
                                      st.BindInt64(2, base + to);
                                  }))
                    return false;
                left -= to - from + 1;
                last = std::max(last, to);
            }
            if (to >= range.second || range.second <= high)
                rows.rows.erase(rows.rows.begin());
            else
                range.first = std::max(to, high) + 1;
        }
        if (taken)
            *taken = budget - left;
    }
    // A row pending past the mark is one of them: the mark goes over it in
    // any case, so that no document lies past it.
    if (upTo != INT64_MAX)
        last = std::max(last, upTo);
    if (mark)
        *mark = std::max(last, high);
    return last <= high ||
           ExecuteBound("UPDATE [msg_search_conv] SET high_rowid = ?1, done_rowid = CASE WHEN ready = 1 THEN ?1 "
                        "ELSE done_rowid END WHERE id = ?2;",
                        [&](CppSQLite3Statement& st) {
                            st.BindInt64(1, last);
                            st.BindInt64(2, conversation);
                        });
}

bool CZelkImmsgDB::CatchUpWords()
{
    if (!IsExistTable("msg_search_words_writer")) {
        m_wordsWriter = ExecuteSQL(kCreateWordsWriter);
        return m_wordsWriter;
    }
    m_wordsWriter = true;
    {
        CDBQuery q;
        if (!SelectSQL("SELECT behind FROM [msg_search_words_writer];", q))
            return false;
        if (q.Eof() || q.GetIntField(0) == 0)
            return true;
    }
    // The index of words is built again from nothing, and its triggers
    // again for the conversations an older build made.
    Transaction tx(*this, [this] { ForgetTables(); });
    // Its documents stay: dropped, the index leaves them as they are.
    ForgetStatements();
    const bool ok = tx.Active() && ExecuteSQL("DROP TABLE [msg_search_words];") &&
                    ExecuteSQL(CreateWordsIndexDdl().c_str()) &&
                    ExecuteSQL("UPDATE [msg_search_words_state] SET triggers_done = 0, done_docid = -1;"
                               "UPDATE [msg_search_words_writer] SET behind = 0;") &&
                    tx.Commit();
    if (ok)
        LOG(INFO) << "[CZelkImmsgDB]==>search index: an older build wrote, words indexed anew";
    return ok;
}

bool CZelkImmsgDB::ListWords(const std::unordered_set<std::string>& words, std::vector<std::string>& listed)
{
    const size_t first = listed.size();
    for (const std::string& word : words) {
        if (!m_knownWords.count(word) && !IsNumberWord(word))
            listed.push_back(word);
    }
    // kWordsPerInsert words a statement; the last one's places left over
    // repeat its first word, which the list takes once.
    static const std::string sql = [] {
        std::string text = "INSERT OR IGNORE INTO [msg_search_word_list] (word) VALUES (?)";
        for (size_t i = 1; i < kWordsPerInsert; ++i)
            text += ",(?)";
        return text + ";";
    }();
    for (size_t at = first; at < listed.size(); at += kWordsPerInsert) {
        if (!ExecuteBound(sql, [&](CppSQLite3Statement& st) {
                for (size_t i = 0; i < kWordsPerInsert; ++i) {
                    const size_t n = at + i < listed.size() ? at + i : at;
                    st.BindString(static_cast<int>(i + 1), listed[n]);
                }
            }))
            return false;
    }
    return true;
}

void CZelkImmsgDB::KeepKnownWords(std::vector<std::string>& listed)
{
    // Only words of a committed transaction: the list never loses a word.
    // A full memory starts over, so that words in use now come back to it
    // (listing a word again costs a place in the next batch, nothing more).
    for (std::string& word : listed) {
        if (m_knownWords.size() >= kMaxKnownWords)
            m_knownWords.clear();
        m_knownWords.insert(std::move(word));
    }
    listed.clear();
}

int CZelkImmsgDB::BuildWordsSlice()
{
    int64_t done = kWordsComplete;
    bool triggersDone = true;
    {
        CDBQuery q;
        if (!SelectSQL("SELECT triggers_done, done_docid FROM [msg_search_words_state];", q))
            return -1;
        if (!q.Eof()) {
            triggersDone = q.GetIntField(0) == 1;
            done = q.GetInt64Field(1);
        }
    }
    if (done == kWordsComplete) {
        m_wordsReady = true;
        return 0;
    }
    Transaction tx(*this, [this] { ForgetTables(); });
    if (!tx.Active())
        return -1;
    if (!triggersDone) {
        // Triggers of the earlier schema leave the index of words alone:
        // they go before it holds a document.
        std::vector<std::pair<std::string, int64_t>> tables;
        {
            CDBQuery q;
            if (!SelectSQL(("SELECT c.tbl, c.id FROM [msg_search_conv] AS c WHERE EXISTS (SELECT 1 FROM sqlite_master "
                            "AS m WHERE m.type = 'trigger' AND m.name = c.tbl || '_search_ad' AND instr(m.sql, "
                            "'msg_search_words') = 0) LIMIT " +
                            std::to_string(kTriggerSlice) + ";")
                               .c_str(),
                           q))
                return -1;
            for (; !q.Eof(); q.NextRow())
                tables.emplace_back(q.GetStringField(0), q.GetInt64Field(1));
        }
        // Kept statements name the tables whose triggers change.
        ForgetStatements();
        for (const auto& table : tables) {
            if (!ExecuteSQL((DropTriggersDdl(table.first) + TriggerDdl(table.first, table.second, true)).c_str()))
                return -1;
        }
        // A short slice was the last one: conversations made from now on
        // get the new triggers.
        if (tables.size() < static_cast<size_t>(kTriggerSlice) &&
            !ExecuteSQL("UPDATE [msg_search_words_state] SET triggers_done = 1;"))
            return -1;
        return tx.Commit() ? 1 : -1;
    }
    // The next slice of documents the pairs' index holds.
    int64_t last = done;
    if (!SliceEnd("msg_search_doc", "docid", done, kWordsComplete - 1, kIndexSlice, last))
        return -1;
    if (last == done) {
        if (!ExecuteBound("UPDATE [msg_search_words_state] SET done_docid = ?;",
                          [&](CppSQLite3Statement& st) { st.BindInt64(1, kWordsComplete); }) ||
            !tx.Commit())
            return -1;
        m_wordsReady = true;
        // Its full slices' segments are settled as a bulk's are.
        m_bulkIndexed = true;
        LOG(INFO) << "[CZelkImmsgDB]==>search index: words indexed";
        return 1;
    }
    const auto range = [&](CppSQLite3Statement& st) {
        st.BindInt64(1, done + 1);
        st.BindInt64(2, last);
    };
    const std::string notPending = " AND NOT EXISTS (SELECT 1 FROM [msg_search_pending] AS p WHERE p.docid = d.docid)";
    std::vector<std::string> listed;
    std::unordered_set<std::string> words;
    bool indexed = false;
    {
        WordCollector collect(words);
        indexed = ExecuteBound("INSERT INTO [msg_search_words] (docid, rich, other) SELECT d.docid, d.rich, d.other "
                               "FROM [msg_search_doc] AS d WHERE d.docid BETWEEN ? AND ?" +
                                   notPending + " ORDER BY d.docid;",
                               range);
    }
    if (!indexed || !ListWords(words, listed) ||
        !ExecuteBound("UPDATE [msg_search_words_state] SET done_docid = ?;",
                      [&](CppSQLite3Statement& st) { st.BindInt64(1, last); }) ||
        !tx.Commit())
        return -1;
    KeepKnownWords(listed);
    return 1;
}

bool CZelkImmsgDB::SearchWordListHolds(const std::string& part)
{
    // Numbers are not listed.
    if (IsNumberWord(part))
        return true;
    // A word that starts with part is found through the list's key; only
    // when none does is every word read.
    CppSQLite3Statement* stmt =
        Prepare("SELECT EXISTS (SELECT 1 FROM [msg_search_word_list] WHERE word >= ?1 AND word < ?1 || '{') OR "
                "EXISTS (SELECT 1 FROM [msg_search_word_list] WHERE instr(word, ?1) > 1);");
    if (!stmt)
        return true;
    StatementUse use(stmt);
    stmt->BindString(1, part);
    CDBQuery q;
    // Unread, the list holds it: the search then reads the index of pairs.
    return !SelectStatement(*stmt, q) || q.Eof() || q.GetIntField(0) != 0;
}

void CZelkImmsgDB::DropOldIndexState()
{
    // Every conversation has moved to the one index: the earlier kind's
    // bookkeeping goes.
    if (IsExistTable("msg_fts_state"))
        ExecuteSQL("DROP TABLE IF EXISTS [msg_fts_state];");
}

bool CZelkImmsgDB::CreateSearchIndex(const std::string& table, bool fresh)
{
    if (!ExecuteSQL("SAVEPOINT search_index;"))
        return false;
    int64_t conversation = -1;
    int64_t high = 0;
    // A table made just now has nothing of an earlier index.
    bool ok = fresh || ExecuteSQL((DropOldIndexDdl(table) + DropTriggersDdl(table)).c_str());
    if (ok && !fresh) {
        CDBQuery q;
        ok = SelectSQL(("SELECT ifnull(max(rowid), 0) FROM " + Quoted(table) + ";").c_str(), q) && !q.Eof();
        if (ok)
            high = q.GetInt64Field(0);
    }
    // A conversation keeps its number; what an earlier index of it left is
    // removed first.
    ok = ok && (fresh || DropSearchDocuments(table)) &&
         ExecuteBound("INSERT OR IGNORE INTO [msg_search_conv] (tbl, done_rowid, high_rowid, ready) "
                      "VALUES (?, 0, 0, 0);",
                      [&](CppSQLite3Statement& st) { st.BindString(1, table); });
    if (ok) {
        int64_t stored = 0;
        bool found = false;
        ok = ReadIndexState(table, conversation, stored, nullptr, nullptr, &found) && found;
    }
    ok = ok && conversation >= 0 && FirstDocId(conversation) >= 0 &&
         ExecuteSQL(TriggerDdl(table, conversation, m_wordsSchema).c_str()) &&
         ExecuteBound("UPDATE [msg_search_conv] SET done_rowid = 0, high_rowid = ?, ready = ? WHERE id = ?;",
                      [&](CppSQLite3Statement& st) {
                          st.BindInt64(1, high);
                          st.BindInt(2, high == 0 ? 1 : 0);
                          st.BindInt64(3, conversation);
                      });
    if (ok && !fresh && IsExistTable("msg_fts_state"))
        ok = ExecuteBound("DELETE FROM [msg_fts_state] WHERE tbl = ?;",
                          [&](CppSQLite3Statement& st) { st.BindString(1, table); });
    if (!ok) {
        // The conversation stays as it was: searched by LIKE alone.
        ExecuteSQL("ROLLBACK TO search_index;");
        ExecuteSQL("RELEASE search_index;");
        LOG(ERROR) << "[CZelkImmsgDB]==>search index not made [table=" << table << "]";
        return false;
    }
    if (!ExecuteSQL("RELEASE search_index;"))
        return false;
    m_searchIds[table] = conversation;
    if (high == 0)
        m_indexedTables[table] = conversation;
    return true;
}

bool CZelkImmsgDB::SearchIdOf(const std::string& table, int64_t& conversation)
{
    conversation = -1;
    if (!m_indexAvailable)
        return true;
    const auto known = m_searchIds.find(table);
    if (known != m_searchIds.end()) {
        conversation = known->second;
        return true;
    }
    int64_t high = 0;
    bool found = false;
    if (!ReadIndexState(table, conversation, high, nullptr, nullptr, &found))
        return false;
    // The triggers came with the line: one without them is being moved.
    if (!found || !HasTrigger(table + "_search_ad"))
        conversation = -1;
    m_searchIds[table] = conversation;
    return true;
}

bool CZelkImmsgDB::DropSearchDocuments(const std::string& table)
{
    int64_t conversation = -1;
    int64_t high = 0;
    bool found = false;
    if (!ReadIndexState(table, conversation, high, nullptr, nullptr, &found))
        return false;
    if (!found)
        return true;
    m_indexedTables.erase(table);
    m_searchIds.erase(table);
    const auto range = [&](CppSQLite3Statement& st) {
        st.BindInt64(1, FirstDocId(conversation));
        st.BindInt64(2, LastDocId(conversation));
    };
    // The index first: it reads the texts it removes from the documents.
    return ExecuteBound("DELETE FROM [msg_search] WHERE docid BETWEEN ?1 AND ?2 AND docid NOT IN (SELECT docid "
                        "FROM [msg_search_pending] WHERE docid BETWEEN ?1 AND ?2);",
                        range) &&
           (!m_wordsSchema ||
            ExecuteBound(std::string("DELETE FROM [msg_search_words] WHERE docid BETWEEN ?1 AND ?2 AND docid NOT IN "
                                    "(SELECT docid FROM [msg_search_pending] WHERE docid BETWEEN ?1 AND ?2) AND "
                                    "docid <= ") +
                            kWordsCover + ";",
                        range)) &&
           ExecuteBound("DELETE FROM [msg_search_pending] WHERE docid BETWEEN ? AND ?;", range) &&
           ExecuteBound("DELETE FROM [msg_search_doc] WHERE docid BETWEEN ? AND ?;", range) &&
           ExecuteBound("UPDATE [msg_search_conv] SET ready = 0 WHERE id = ?;",
                        [&](CppSQLite3Statement& st) { st.BindInt64(1, conversation); });
}

bool CZelkImmsgDB::ForgetSearchIndex(const std::string& table)
{
    if (!m_indexAvailable)
        return true;
    m_searchIds.erase(table);
    return ExecuteSQL(DropTriggersDdl(table).c_str()) && DropSearchDocuments(table);
}

bool CZelkImmsgDB::IndexSearchRows(const std::string& table, int64_t conversation, int64_t after, int64_t upTo)
{
    // Rows that already have a document or are pending (stored after the
    // build began) are left as they are.
    const std::string base = std::to_string(FirstDocId(conversation));
    return ExecuteBound("INSERT OR IGNORE INTO [msg_search_pending] (docid) SELECT " + base + " + m.rowid FROM " +
                            Quoted(table) + " AS m WHERE m.rowid > ? AND m.rowid <= ? AND NOT EXISTS (SELECT 1 FROM "
                            "[msg_search_doc] AS d WHERE d.docid = " + base + " + m.rowid);",
                        [&](CppSQLite3Statement& st) {
                            st.BindInt64(1, after);
                            st.BindInt64(2, upTo);
                        });
}

bool CZelkImmsgDB::SliceEnd(const std::string& table, const char* key, int64_t after, int64_t upTo, int count,
                            int64_t& last)
{
    const std::string k = key;
    CppSQLite3Statement* stmt = Prepare("SELECT max(" + k + ") FROM (SELECT " + k + " FROM " + Quoted(table) +
                                        " WHERE " + k + " > ? AND " + k + " <= ? ORDER BY " + k + " LIMIT ?);");
    if (!stmt)
        return false;
    StatementUse use(stmt);
    stmt->BindInt64(1, after);
    stmt->BindInt64(2, upTo);
    stmt->BindInt(3, count);
    CDBQuery q;
    if (!SelectStatement(*stmt, q))
        return false;
    if (!q.Eof() && !q.FieldIsNull(0))
        last = q.GetInt64Field(0);
    return true;
}

std::string CZelkImmsgDB::SearchTableOf(int64_t conversation)
{
    // A conversation's number names its table for good; kept like the
    // other way round, forgotten with it.
    const auto known = m_searchTables.find(conversation);
    if (known != m_searchTables.end())
        return known->second;
    CppSQLite3Statement* stmt = Prepare("SELECT tbl FROM [msg_search_conv] WHERE id = ?;");
    if (!stmt)
        return std::string();
    StatementUse use(stmt);
    stmt->BindInt64(1, conversation);
    CDBQuery q;
    if (!SelectStatement(*stmt, q) || q.Eof())
        return std::string();
    std::string table = q.GetStringField(0);
    m_searchTables[conversation] = table;
    return table;
}

int CZelkImmsgDB::IndexPendingDocuments()
{
    if (m_pastMark.empty()) {
        CDBQuery q;
        if (!SelectSQL("SELECT EXISTS (SELECT 1 FROM [msg_search_pending]);", q))
            return -1;
        if (q.Eof() || q.GetIntField(0) == 0) {
            m_gatherSince.reset();
            m_pastMarkRows = 0;
            return 0;
        }
    }
    Transaction tx(*this, [this] { ForgetTables(); });
    if (!tx.Active())
        return -1;
    // The rows past the marks are made pending first, conversation by
    // conversation in the order of their numbers, until the slice is full;
    // they are indexed with it, their lines never written to the file. What
    // is known of them is put back when the transaction fails.
    const std::map<int64_t, PastMark> before = m_pastMark;
    // The marks the rows past them were raised to here: a run of pending
    // documents below its conversation's mark need not read it again.
    std::unordered_map<int64_t, int64_t> raised;
    bool done = false;
    struct Restore {
        std::map<int64_t, PastMark>& marks;
        const std::map<int64_t, PastMark>& before;
        const bool& done;
        ~Restore()
        {
            if (!done)
                marks = before;
        }
    } restore{m_pastMark, before, done};
    {
        int64_t left = kIndexSlice;
        for (auto& c : m_pastMark) {
            if (left <= 0)
                break;
            int64_t taken = 0;
            int64_t mark = -1;
            if (!RaiseMark(c.first, INT64_MAX, left, &taken, &mark))
                return -1;
            if (mark >= 0)
                raised[c.first] = mark;
            left -= taken;
        }
    }
    // The slice: the first kIndexSlice pending documents, from first to
    // after, as runs of one conversation each.
    struct Run {
        int64_t conversation;
        int64_t from;
        int64_t last;
    };
    std::vector<Run> runs;
    int64_t count = 0;
    const auto readRuns = [&] {
        runs.clear();
        count = 0;
        CppSQLite3Statement* stmt =
            Prepare("SELECT docid >> " + std::to_string(kDocIdShift) + ", min(docid), max(docid), count(*) FROM "
                    "(SELECT docid FROM [msg_search_pending] ORDER BY docid LIMIT ?) GROUP BY 1 ORDER BY 1;");
        if (!stmt)
            return false;
        StatementUse use(stmt);
        stmt->BindInt(1, kIndexSlice);
        CDBQuery q;
        if (!SelectStatement(*stmt, q))
            return false;
        for (; !q.Eof(); q.NextRow()) {
            runs.push_back(Run{q.GetInt64Field(0), q.GetInt64Field(1), q.GetInt64Field(2)});
            count += q.GetInt64Field(3);
        }
        return true;
    };
    if (!readRuns())
        return -1;
    const auto settled = [&] {
        done = true;
        for (auto c = m_pastMark.begin(); c != m_pastMark.end();) {
            if (c->second.rows.empty() && !c->second.unknown)
                c = m_pastMark.erase(c);
            else
                ++c;
        }
        if (m_pastMark.empty())
            m_pastMarkRows = 0;
    };
    if (runs.empty()) {
        // Rows past the marks that were all deleted.
        if (!tx.Commit())
            return -1;
        const bool any = !before.empty();
        settled();
        return any ? 1 : 0;
    }
    // No document lies past its conversation's mark (a row past it is
    // pending after an edit): the rows below the document go pending too.
    bool madePending = false;
    for (const Run& run : runs) {
        const int64_t upTo = run.last - FirstDocId(run.conversation);
        const auto known = raised.find(run.conversation);
        if (known != raised.end() && upTo <= known->second)
            continue;
        int64_t taken = 0;
        if (!RaiseMark(run.conversation, upTo, INT64_MAX, &taken))
            return -1;
        madePending = madePending || taken > 0;
    }
    // The rows made pending below a document belong to this slice (its
    // pending lines all go with it): the slice is read again. It holds no
    // document past its conversation's mark, raised above for every run.
    if (madePending && !readRuns())
        return -1;
    const int64_t first = runs.front().from;
    const int64_t after = runs.back().last;
    std::vector<std::string> listed;
    // The words of the texts indexed in this transaction, listed at its end.
    std::unordered_set<std::string> words;
    if (m_wordsWriter && !ExecuteSQL("UPDATE [msg_search_words_writer] SET writing = 1;"))
        return -1;
    // Conversation by conversation, in the order of the document ids: the
    // documents are written first, the full-text indexes take them last.
    const std::string rich = std::to_string(immsg::kRichContentType);
    for (const Run& run : runs) {
        const auto range = [&](CppSQLite3Statement& st) {
            st.BindInt64(1, run.from);
            st.BindInt64(2, run.last);
        };
        const std::string table = SearchTableOf(run.conversation);
        const std::string base = std::to_string(FirstDocId(run.conversation));
        if (table.empty() || !HasTable(table)) {
            // Nothing left to index: the conversation is gone.
            if (!ExecuteBound("DELETE FROM [msg_search_pending] WHERE docid BETWEEN ? AND ?;", range))
                return -1;
        } else if (!ExecuteBound("INSERT OR REPLACE INTO [msg_search_doc] (docid, content_type, send_time, rich, "
                                 "other) SELECT p.docid, m.content_type, m.send_time, CASE WHEN m.content_type = " +
                                     rich + " THEN m.body_content END, CASE WHEN m.content_type = " + rich +
                                     " THEN NULL ELSE m.body_content END FROM [msg_search_pending] AS p CROSS JOIN " +
                                     Quoted(table) + " AS m ON m.rowid = p.docid - " + base +
                                     " WHERE p.docid BETWEEN ? AND ?;",
                                 range)) {
            return -1;
        }
    }
    // The bounds of every conversation of the slice at once, by the
    // documents just written.
    if (!ExecuteBound(WidenBoundsSql(), [&](CppSQLite3Statement& st) {
            st.BindInt64(1, first);
            st.BindInt64(2, after);
        }))
        return -1;
    if (count >= kIndexSlice)
        m_bulkIndexed = true;
    // A full-text table writes the terms it holds in memory as a segment of
    // its own at every later statement of the transaction that opens a
    // statement journal: each index takes the whole slice in one statement,
    // so that it writes one segment per slice, not one per conversation.
    // Pending documents are not in the indexes: they go in with the texts
    // just written.
    const auto slice = [&](CppSQLite3Statement& st) {
        st.BindInt64(1, first);
        st.BindInt64(2, after);
    };
    if (!ExecuteBound("INSERT INTO [msg_search] (docid, rich, other) SELECT d.docid, d.rich, d.other FROM "
                      "[msg_search_pending] AS p CROSS JOIN [msg_search_doc] AS d ON d.docid = p.docid "
                      "WHERE p.docid BETWEEN ? AND ? ORDER BY p.docid;",
                      slice) ||
        // The index of words takes those its build has passed.
        (m_wordsSchema && !IndexWords(slice, words)) ||
        !ExecuteBound("DELETE FROM [msg_search_pending] WHERE docid BETWEEN ? AND ?;", slice))
        return -1;
    if (!ListWords(words, listed) ||
        (m_wordsWriter && !ExecuteSQL("UPDATE [msg_search_words_writer] SET writing = 0;")))
        return -1;
    if (!tx.Commit()) {
        LOG(ERROR) << "[CZelkImmsgDB]==>search index: pending messages not indexed";
        return -1;
    }
    KeepKnownWords(listed);
    settled();
    m_pastMarkRows -= std::min<size_t>(m_pastMarkRows, static_cast<size_t>(count));
    // Whatever this slice left pending is due: a full slice leaves no few.
    m_gatherSince.reset();
    return 1;
}

int CZelkImmsgDB::MergeSegmentsStep()
{
    // A full-text index merges the segments of a level into one a level up
    // once it has 16 of them, all at once and inside the transaction that
    // adds the 16th: a merge of the upper levels, whose segments hold most
    // of the index, would keep the store's lock for seconds. Levels are kept
    // below that count here instead, kMergePages pages per step, each step
    // a transaction of its own under a lock of its own: a level of
    // kMergeAt segments (a slice adds a few on the lowest) and a merge begun
    // are carried on first. After a run of full slices, once nothing is
    // pending, the large segments they left on the lowest level go a level
    // up too, and then every segment goes above the levels of the small
    // commits after them (RaiseSegmentLevels), so that those are not merged
    // with them again and again.
    if (m_mergeBroken || m_mergeStopped)
        return 0;
    bool settle = false;
    if (m_bulkIndexed) {
        CDBQuery q;
        if (!SelectSQL("SELECT NOT EXISTS (SELECT 1 FROM [msg_search_pending]);", q)) {
            m_mergeBroken = true;
            return -1;
        }
        settle = !q.Eof() && q.GetIntField(0) == 1 && m_pastMark.empty();
    }
    for (const char* name : {"msg_search", "msg_search_words"}) {
        const std::string table = name;
        if (table != "msg_search" && !m_wordsSchema)
            continue;
        // A merge begun leaves its place in the table's hint (row 1 of
        // its statistics); the state of the segments and the hint tell
        // whether a merge step wrote anything.
        const bool hasStat = IsExistTable(table + "_stat");
        const std::string hint =
            hasStat ? "ifnull((SELECT hex(value) FROM [" + table + "_stat] WHERE id = 1), '')" : std::string("''");
        const std::string stateSql = "SELECT count(*) || ' ' || total(leaves_end_block) || ' ' || "
                                     "total(length(root)) || ' ' || " + hint + " FROM [" + table + "_segdir];";
        const auto state = [&](std::string& out) {
            CDBQuery q;
            if (!SelectSQL(stateSql.c_str(), q) || q.Eof())
                return false;
            out = q.GetStringField(0);
            return true;
        };
        // One command of the index, a merge step at most m_mergeStepLimit
        // long; it must change the segments or the hint.
        const auto command = [&](const std::string& what) {
            const std::string sql = "INSERT INTO [" + table + "] ([" + table + "]) VALUES ('" + what + "');";
            std::string before;
            std::string after;
            if (!state(before))
                return false;
            bool ran = false;
            bool stopped = false;
            {
                StatementDeadline deadline(Handle(), m_mergeStepLimit);
                ran = ExecuteSQL(sql.c_str());
                stopped = deadline.Passed();
            }
            if (stopped) {
                // It would run as long after every write: the index merges
                // its segments itself as they are written until the store
                // opens again.
                LOG(WARNING) << "[CZelkImmsgDB]==>search index: a merge step ran past "
                             << m_mergeStepLimit.count() << " ms and was stopped [table=" << table << "]";
                m_mergeStopped = true;
                return false;
            }
            // A merge that writes nothing would be asked for again forever:
            // the segments stay as they are until the next write.
            return ran && state(after) && after != before;
        };
        // Every document of the index deleted (a conversation's messages
        // stored again, its history removed): its segments only cancel one
        // another out. Merged into a top level of their own they would
        // leave nothing, and the full-text library's merge step then goes
        // round for ever without writing, holding the store's lock; merged
        // all at once they leave an empty index. The index's totals begin
        // with its number of documents.
        const std::string cancelled =
            hasStat ? "(SELECT count(*) FROM [" + table + "_segdir]) >= 2 AND ifnull((SELECT substr(value, 1, 1) = "
                      "x'00' FROM [" + table + "_stat] WHERE id = 0), 0)"
                    : std::string("0");
        const std::string sql = "SELECT ifnull((SELECT max(n) FROM (SELECT count(*) AS n FROM [" + table +
                                "_segdir] GROUP BY level)), 0), (SELECT count(*) FROM [" + table +
                                "_segdir] WHERE level = 0), length(" + hint + "), " + cancelled + ";";
        int64_t fullest = 0;
        int64_t lowest = 0;
        bool begun = false;
        bool empty = false;
        {
            CDBQuery q;
            if (!SelectSQL(sql.c_str(), q) || q.Eof()) {
                m_mergeBroken = true;
                return -1;
            }
            fullest = q.GetInt64Field(0);
            lowest = q.GetInt64Field(1);
            begun = q.GetInt64Field(2) > 0;
            empty = q.GetIntField(3) == 1;
        }
        if (empty) {
            if (!command("optimize")) {
                LOG(WARNING) << "[CZelkImmsgDB]==>search index: segments without documents not merged [table=" << table
                             << "]";
                m_mergeBroken = true;
                return -1;
            }
            return 1;
        }
        int64_t segments = 0;
        if (begun || fullest >= kMergeAt)
            segments = kMergeAt;
        else if (settle && lowest >= 2)
            segments = lowest;
        if (segments == 0)
            continue;
        if (!command("merge=" + std::to_string(kMergePages) + "," + std::to_string(segments))) {
            LOG(WARNING) << "[CZelkImmsgDB]==>search index: segments not merged [table=" << table << "]";
            m_mergeBroken = true;
            return -1;
        }
        return 1;
    }
    if (!settle)
        return 0;
    m_bulkIndexed = false;
    const int raised = RaiseSegmentLevels();
    if (raised < 0)
        m_mergeBroken = true;
    return raised;
}

int CZelkImmsgDB::RaiseSegmentLevels()
{
    // A full-text index merges a level's segments whatever their sizes: the
    // large segments a run of full slices leaves on the two lowest levels
    // would be merged again with the small segments of the commits after
    // them (a level of twelve of those on top of a level of large ones
    // rewrites them all). Once the run is merged, its segments go up to
    // where those commits' segments reach only after a hundred and more of
    // them. Every segment of an index goes up by the same number of levels:
    // their order, which tells which segment's entry of a document counts,
    // stays as it was. Not while a merge is begun (its hint names its
    // level), and not near the index's last level.
    constexpr int64_t kSmallLevels = 2;
    constexpr int64_t kHighestLevel = 1000;
    std::vector<std::pair<std::string, int64_t>> shifts;
    for (const char* name : {"msg_search", "msg_search_words"}) {
        const std::string table = name;
        if (table != "msg_search" && !m_wordsSchema)
            continue;
        const std::string hint = IsExistTable(table + "_stat")
                                     ? "(SELECT length(value) FROM [" + table + "_stat] WHERE id = 1)"
                                     : std::string("NULL");
        CDBQuery q;
        if (!SelectSQL(("SELECT min(level), max(level), ifnull(" + hint + ", 0) FROM [" + table + "_segdir];").c_str(),
                       q) ||
            q.Eof())
            return -1;
        if (q.FieldIsNull(0) || q.GetInt64Field(2) > 0)
            continue;
        const int64_t lowest = q.GetInt64Field(0);
        const int64_t highest = q.GetInt64Field(1);
        if (lowest < kSmallLevels && highest + kSmallLevels - lowest < kHighestLevel)
            shifts.emplace_back(table, kSmallLevels - lowest);
    }
    if (shifts.empty())
        return 0;
    Transaction tx(*this, [this] { ForgetTables(); });
    if (!tx.Active())
        return -1;
    for (const auto& shift : shifts) {
        // Through negative levels: a level and index pair is unique, and
        // rows are updated in no given order.
        const std::string segdir = Quoted(shift.first + "_segdir");
        if (!ExecuteBound("UPDATE " + segdir + " SET level = -1 - (level + ?) WHERE level >= 0;",
                          [&](CppSQLite3Statement& st) { st.BindInt64(1, shift.second); }) ||
            !ExecuteSQL(("UPDATE " + segdir + " SET level = -1 - level WHERE level < 0;").c_str()))
            return -1;
    }
    if (!tx.Commit()) {
        LOG(WARNING) << "[CZelkImmsgDB]==>search index: segments not raised";
        return -1;
    }
    return 1;
}

bool CZelkImmsgDB::IndexWords(const std::function<void(CppSQLite3Statement&)>& range,
                              std::unordered_set<std::string>& words)
{
    WordCollector collect(words);
    return ExecuteBound(std::string("INSERT INTO [msg_search_words] (docid, rich, other) SELECT d.docid, d.rich, "
                                    "d.other FROM [msg_search_pending] AS p CROSS JOIN [msg_search_doc] AS d ON "
                                    "d.docid = p.docid WHERE p.docid BETWEEN ? AND ? AND p.docid <= ") +
                            kWordsCover + " ORDER BY p.docid;",
                        range);
}

bool CZelkImmsgDB::FillSearchIndex(const std::string& table)
{
    if (!CreateSearchIndex(table))
        return false;
    int64_t conversation = 0;
    int64_t high = 0;
    if (!ReadIndexState(table, conversation, high))
        return false;
    if (!IndexSearchRows(table, conversation, 0, high) ||
        !ExecuteBound("UPDATE [msg_search_conv] SET done_rowid = high_rowid, ready = 1 WHERE id = ?;",
                      [&](CppSQLite3Statement& st) { st.BindInt64(1, conversation); }))
        return false;
    m_indexedTables[table] = conversation;
    // Its rows are pending, uncounted.
    NotifyIndexWork(SIZE_MAX);
    return true;
}

bool CZelkImmsgDB::ReadIndexState(const std::string& table, int64_t& conversation, int64_t& high, int64_t* done,
                                  bool* ready, bool* found)
{
    if (found)
        *found = false;
    CppSQLite3Statement* stmt =
        Prepare("SELECT id, done_rowid, high_rowid, ready FROM [msg_search_conv] WHERE tbl = ?;");
    if (!stmt)
        return false;
    StatementUse use(stmt);
    stmt->BindString(1, table);
    CDBQuery q;
    if (!SelectStatement(*stmt, q))
        return false;
    if (q.Eof())
        return found != nullptr;
    if (found)
        *found = true;
    conversation = q.GetInt64Field(0);
    if (done)
        *done = q.GetInt64Field(1);
    high = q.GetInt64Field(2);
    if (ready)
        *ready = q.GetIntField(3) == 1;
    return true;
}

int64_t CZelkImmsgDB::SearchConversation(const std::string& table)
{
    if (!m_indexAvailable)
        return -1;
    const auto known = m_indexedTables.find(table);
    if (known != m_indexedTables.end())
        return known->second;
    int64_t conversation = -1;
    int64_t high = 0;
    bool ready = false;
    bool found = false;
    if (!ReadIndexState(table, conversation, high, nullptr, &ready, &found) || !found || !ready)
        return -1;
    m_indexedTables[table] = conversation;
    return conversation;
}

bool CZelkImmsgDB::HasSearchIndex(int32_t k0, int32_t k1)
{
    CCritSecLock lock(m_lock);
    return SearchConversation(MessageTableName(k0, k1)) >= 0;
}

int CZelkImmsgDB::BuildSearchIndexSlice()
{
    CCritSecLock lock(m_lock);
    if (!m_indexAvailable || !IsConnected())
        return 0;
    while (!m_indexPending.empty()) {
        const std::string table = m_indexPending.front();
        int64_t conversation = 0;
        int64_t done = 0;
        int64_t high = 0;
        bool ready = false;
        bool found = false;
        // A step that fails leaves the conversation to the next open, as a
        // failed slice does: tried again at once, a lasting error (a bad
        // sector) would keep the thread busy and the log growing.
        if (!ReadIndexState(table, conversation, high, &done, &ready, &found)) {
            m_indexPending.pop_front();
            return -1;
        }
        if (!found || (!ready && !HasTrigger(table + "_search_ad"))) {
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
            m_indexedTables[table] = conversation;
            m_indexPending.pop_front();
            const size_t built = m_indexTotal - m_indexPending.size();
            // Progress in tenths.
            if (m_indexTotal > 0 && built * 10 / m_indexTotal != (built - 1) * 10 / m_indexTotal)
                LOG(INFO) << "[CZelkImmsgDB]==>search index: " << built << " of " << m_indexTotal
                          << " conversations indexed";
            if (m_indexPending.empty())
                DropOldIndexState();
            continue;
        }

        // The slice: the next kBuildSlice rows up to high.
        int64_t last = high;
        if (!SliceEnd(table, "rowid", done, high, kBuildSlice, last)) {
            LOG(ERROR) << "[CZelkImmsgDB]==>search index not built [table=" << table << "]";
            m_indexPending.pop_front();
            return -1;
        }
        Transaction tx(*this, [this] { ForgetTables(); });
        const bool ok = tx.Active() && IndexSearchRows(table, conversation, done, last) &&
                        ExecuteBound("UPDATE [msg_search_conv] SET done_rowid = ?, ready = ? WHERE id = ?;",
                                     [&](CppSQLite3Statement& st) {
                                         st.BindInt64(1, last);
                                         st.BindInt(2, last >= high ? 1 : 0);
                                         st.BindInt64(3, conversation);
                                     }) &&
                        tx.Commit();
        if (!ok) {
            LOG(ERROR) << "[CZelkImmsgDB]==>search index not built [table=" << table << "]";
            m_indexPending.pop_front();
            return -1;
        }
        return 1;
    }
    // Merges go first: a slice indexed next adds to a level kept below the
    // count that merges it at once.
    const int merged = MergeSegmentsStep();
    if (merged != 0)
        return merged;
    if (m_pendingBroken)
        return 0;
    const int step = IndexPendingDocuments();
    // A failed slice is not tried again before the next write; its rows are
    // found by LIKE meanwhile.
    m_pendingBroken = step < 0;
    if (step != 0 || m_wordsReady || m_wordsBroken || !m_wordsSchema)
        return step;
    const int words = BuildWordsSlice();
    if (words < 0) {
        // Searches keep to the index of pairs until the store opens again.
        LOG(ERROR) << "[CZelkImmsgDB]==>search index: words not indexed";
        m_wordsBroken = true;
    }
    return words;
}

bool CZelkImmsgDB::HasTrigger(const std::string& name)
{
    CppSQLite3Statement* stmt = Prepare("SELECT count(*) FROM sqlite_master WHERE type = 'trigger' AND name = ?;");
    if (!stmt)
        return false;
    StatementUse use(stmt);
    stmt->BindString(1, name);
    CDBQuery q;
    return SelectStatement(*stmt, q) && !q.Eof() && q.GetIntField(0) > 0;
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
    if (!m_indexInBackground || !m_indexAvailable)
        return;
    if (!m_indexPending.empty())
        LOG(INFO) << "[CZelkImmsgDB]==>search index: building in the background for " << m_indexPending.size()
                  << " conversations";
    const bool moving = !m_indexPending.empty();
    auto builder = std::make_shared<IndexBuilder>();
    builder->work = true;
    {
        std::lock_guard<std::mutex> guard(m_builderLock);
        m_builder = builder;
    }
    builder->thread = std::thread([this, builder, moving] {
        const auto started = std::chrono::steady_clock::now();
        bool logged = !moving;
        for (;;) {
            std::chrono::steady_clock::duration wait{};
            while (!builder->stop) {
                bool now = false;
                {
                    std::lock_guard<std::mutex> lock(builder->mutex);
                    now = builder->now;
                }
                if (BackgroundIndexStep(now, wait) == 0)
                    break;
                std::this_thread::yield();
            }
            if (!logged && !builder->stop) {
                logged = true;
                const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(
                    std::chrono::steady_clock::now() - started);
                LOG(INFO) << "[CZelkImmsgDB]==>search index: built in " << ms.count() << " ms";
            }
            std::unique_lock<std::mutex> lock(builder->mutex);
            // New work that came while this pass ran starts the next one.
            if (builder->stop)
                break;
            if (builder->work) {
                builder->work = false;
                continue;
            }
            if (wait.count() > 0) {
                // Gathering: the next write, the delay's end, a waiter or a
                // clock that moved on starts the next pass.
                if (!builder->now)
                    builder->changed.wait_for(lock, wait,
                                              [&] { return builder->stop || builder->work || builder->now; });
                if (builder->stop)
                    break;
                builder->work = false;
                continue;
            }
            builder->now = false;
            builder->idle = true;
            builder->changed.notify_all();
            builder->changed.wait(lock, [&] { return builder->stop || builder->work; });
            if (builder->stop)
                break;
            builder->work = false;
            builder->idle = false;
        }
        std::lock_guard<std::mutex> lock(builder->mutex);
        builder->idle = true;
        builder->changed.notify_all();
    });
}

void CZelkImmsgDB::NotifyIndexWork(size_t rows)
{
    // Under the store's lock: a slice or merge that failed is tried again
    // after the next write.
    m_pendingBroken = false;
    m_mergeBroken = false;
    if (!m_gatherSince) {
        m_gatherSince = GatheringNow();
        m_gathered = 0;
    }
    m_gathered = rows > SIZE_MAX - m_gathered ? SIZE_MAX : m_gathered + rows;
    WakeIndexBuilder();
}

void CZelkImmsgDB::StopSearchIndexBuild()
{
    std::shared_ptr<IndexBuilder> builder;
    {
        std::lock_guard<std::mutex> guard(m_builderLock);
        builder = std::move(m_builder);
    }
    if (!builder)
        return;
    {
        std::lock_guard<std::mutex> lock(builder->mutex);
        builder->stop = true;
        builder->changed.notify_all();
    }
    if (builder->thread.joinable())
        builder->thread.join();
}

bool CZelkImmsgDB::WaitSearchIndexBuilt(int ms)
{
    std::shared_ptr<IndexBuilder> builder;
    {
        std::lock_guard<std::mutex> guard(m_builderLock);
        builder = m_builder;
    }
    if (!builder)
        return true;
    std::unique_lock<std::mutex> lock(builder->mutex);
    if (!builder->idle) {
        builder->now = true;
        builder->changed.notify_all();
    }
    return builder->changed.wait_for(lock, std::chrono::milliseconds(ms),
                                     [&] { return builder->idle && !builder->work; });
}

void CZelkImmsgDB::SetSearchIndexGathering(const SearchIndexGathering& gathering)
{
    {
        CCritSecLock lock(m_lock);
        m_gathering = gathering;
    }
    SearchIndexClockMoved();
}

void CZelkImmsgDB::SearchIndexClockMoved() { WakeIndexBuilder(); }

void CZelkImmsgDB::WakeIndexBuilder()
{
    std::shared_ptr<IndexBuilder> builder;
    {
        std::lock_guard<std::mutex> guard(m_builderLock);
        builder = m_builder;
    }
    if (!builder)
        return;
    std::lock_guard<std::mutex> lock(builder->mutex);
    builder->work = true;
    builder->idle = false;
    builder->changed.notify_all();
}

std::chrono::steady_clock::time_point CZelkImmsgDB::GatheringNow() const
{
    return m_gathering.clock ? m_gathering.clock() : std::chrono::steady_clock::now();
}

std::chrono::steady_clock::duration CZelkImmsgDB::SearchIndexWait()
{
    using Duration = std::chrono::steady_clock::duration;
    const auto now = GatheringNow();
    // Conversations to move and the words to build go on at once; so does
    // what was pending before anything was gathered.
    if (!m_gatherSince || !m_indexAvailable || !IsConnected() || !m_indexPending.empty() || m_pendingBroken ||
        (m_wordsSchema && !m_wordsReady && !m_wordsBroken))
        return Duration::zero();
    const auto end = *m_gatherSince + m_gathering.delay;
    if (now >= end)
        return Duration::zero();
    // Fewer rows written since the gathering began than it waits for: fewer
    // are pending (each write pends a row at most), and the pending rows
    // need not be counted. The builder asks after every write.
    if (m_gathered < m_gathering.count)
        return end - now;
    // Rows past the marks count as stored (a few of them may be gone).
    if (m_pastMarkRows >= m_gathering.count)
        return Duration::zero();
    CppSQLite3Statement* stmt = Prepare("SELECT count(*) FROM (SELECT 1 FROM [msg_search_pending] LIMIT ?);");
    if (!stmt)
        return Duration::zero();
    StatementUse use(stmt);
    stmt->BindInt64(1, static_cast<int64_t>(m_gathering.count - m_pastMarkRows));
    CDBQuery q;
    if (!SelectStatement(*stmt, q) || q.Eof() ||
        static_cast<size_t>(q.GetInt64Field(0)) + m_pastMarkRows >= m_gathering.count)
        return Duration::zero();
    return end - now;
}

bool CZelkImmsgDB::SearchIndexDue()
{
    CCritSecLock lock(m_lock);
    return SearchIndexWait() == std::chrono::steady_clock::duration::zero();
}

int CZelkImmsgDB::BackgroundIndexStep(bool now, std::chrono::steady_clock::duration& wait)
{
    CCritSecLock lock(m_lock);
    wait = std::chrono::steady_clock::duration::zero();
    if (!now) {
        wait = SearchIndexWait();
        if (wait.count() > 0)
            return 0;
    }
    return BuildSearchIndexSlice();
}

} // namespace Quarn
