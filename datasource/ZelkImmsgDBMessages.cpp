// Messages, chat files, paging and search of the chat message store.
#include "ZelkImmsgDB.h"

#include "BigramTokenizer.h"
#include "ZelkImmsgDBCodec.h"
#include "ZelkImmsgDBInternal.h"

#include <glog/logging.h>
#include <sqlcipher/sqlite3.h>

#include <algorithm>
#include <climits>
#include <cstring>
#include <memory>
#include <new>
#include <optional>
#include <sstream>

namespace Quarn {

using immsg::StatementUse;
using immsg::Transaction;

namespace immsg {

const char* const kMessageColumns =
    "msg_gid, msg_id, msg_idx, server_idx, sender, sender_name, receiver, send_time, msg_type, "
    "content_type, content, server_notify_msg, server_session_type, server_session_id, read_status, "
    "msg_status, msg_flag, coloration, sender_department, msg_atState, msg_atMemberIdList, device_id";

const char* const kHitsPerConversation = "zelk_hits_per_conversation";

namespace {

// The runs of equal values in the order they come (a full-text index gives
// its documents in the order of their ids, so one run per conversation).
struct HitRun {
    int64_t value;
    int64_t count;
};
using HitRuns = std::vector<HitRun>;

void HitsStep(sqlite3_context* context, int, sqlite3_value** values)
{
    auto** runs = static_cast<HitRuns**>(sqlite3_aggregate_context(context, sizeof(HitRuns*)));
    if (!runs) {
        sqlite3_result_error_nomem(context);
        return;
    }
    if (!*runs)
        *runs = new (std::nothrow) HitRuns();
    if (!*runs) {
        sqlite3_result_error_nomem(context);
        return;
    }
    const int64_t value = sqlite3_value_int64(values[0]);
    if (!(*runs)->empty() && (*runs)->back().value == value) {
        ++(*runs)->back().count;
        return;
    }
    // No exception may leave into SQLite.
    try {
        (*runs)->push_back(HitRun{value, 1});
    } catch (const std::bad_alloc&) {
        sqlite3_result_error_nomem(context);
    }
}

void HitsFinal(sqlite3_context* context)
{
    // Called once whenever a step was, also when the statement ends early.
    auto** runs = static_cast<HitRuns**>(sqlite3_aggregate_context(context, 0));
    if (!runs || !*runs) {
        sqlite3_result_zeroblob(context, 0);
        return;
    }
    std::unique_ptr<HitRuns> owned(*runs);
    *runs = nullptr;
    const size_t bytes = owned->size() * sizeof(HitRuns::value_type);
    if (bytes > static_cast<size_t>(INT_MAX)) {
        sqlite3_result_error_toobig(context);
        return;
    }
    sqlite3_result_blob(context, owned->data(), static_cast<int>(bytes), SQLITE_TRANSIENT);
}

} // namespace

bool RegisterHitsPerConversation(sqlite3* db)
{
    return db && sqlite3_create_function_v2(db, kHitsPerConversation, 1, SQLITE_UTF8 | SQLITE_DETERMINISTIC, nullptr,
                                            nullptr, HitsStep, HitsFinal, nullptr) == SQLITE_OK;
}

void ReadHitsPerConversation(const unsigned char* blob, int length, std::unordered_map<int64_t, int32_t>& counts)
{
    HitRuns runs(static_cast<size_t>(std::max(length, 0)) / sizeof(HitRuns::value_type));
    if (!runs.empty())
        std::memcpy(runs.data(), blob, runs.size() * sizeof(HitRuns::value_type));
    for (const auto& run : runs)
        counts[run.value] += static_cast<int32_t>(run.count);
}

std::string CreateMessageTableSql(const std::string& table)
{
    return "CREATE TABLE [" + table +
           "] ([msg_gid] VARCHAR(512) NOT NULL, [msg_id] INTEGER NOT NULL, [msg_idx] REAL PRIMARY KEY, "
           "[server_idx] INTEGER NOT NULL, [sender] INTEGER NOT NULL, [sender_name] NVARCHAR(256) NOT NULL, "
           "[receiver] INTEGER NOT NULL, [send_time] DATETIME NOT NULL, [msg_type] INTEGER NOT NULL, "
           "[content_type] INTEGER NOT NULL, [content] VARCHAR(4096) NOT NULL, "
           "[server_notify_msg] VARCHAR(4096), [server_session_type] INTEGER NOT NULL, "
           "[server_session_id] INTEGER NOT NULL, [read_status] INTEGER NOT NULL, "
           "[msg_status] INTEGER NOT NULL, [msg_flag] VARCHAR(128) NOT NULL, "
           "[coloration] INTEGER NOT NULL, [sender_department] INTEGER NOT NULL, "
           "[msg_atState] INTEGER NOT NULL, [msg_atMemberIdList] VARCHAR(8096), "
           "[device_id] INTEGER NOT NULL, [body_content] VARCHAR(4096));";
}

std::string CreateServerIndexSql(const std::string& table)
{
    return "CREATE INDEX IF NOT EXISTS [" + table + "_server_idx] ON [" + table + "] (server_idx);";
}

} // namespace immsg

namespace {

std::string TableName(const char* prefix, int32_t a, int32_t b)
{
    std::ostringstream name;
    name << prefix << a << '_' << b;
    return name.str();
}

// The statement that stores a message: verb is "INSERT OR IGNORE" (a new
// message) or "REPLACE" (one whose msg_idx is stored already).
std::string InsertMessageSql(const std::string& table, const char* verb)
{
    return std::string(verb) + " INTO [" + table +
           "] (msg_gid, msg_id, msg_idx, server_idx, sender, sender_name, receiver, send_time, msg_type, "
           "content_type, content, server_notify_msg, server_session_type, server_session_id, read_status, "
           "msg_status, msg_flag, coloration, sender_department, msg_atState, msg_atMemberIdList, device_id, "
           "body_content) VALUES (?, ?, ?, ?, ?, ?, ?, DATETIME(?, 'unixepoch', 'localtime'), ?, ?, ?, ?, "
           "?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?);";
}

std::string ContentText(const ChatMessage& m)
{
    return std::string(m.content.begin(), m.content.end());
}

// The columns a stored message and its update share, bound to 1 ... 19 in
// this order. Texts are bound up to their first zero byte, as they have
// always been stored: a decoded text carries one at its end.
void BindMessageColumns(CppSQLite3Statement& st, const ChatMessage& m)
{
    const std::string content = ContentText(m);
    st.BindString(1, m.msg_gid.c_str());
    st.BindInt(2, m.msgID);
    st.BindString(3, MsgIdxText(m.msg_idx));
    st.BindInt(4, m.msgIndex);
    st.BindInt(5, m.sender);
    st.BindString(6, m.senderText.c_str());
    st.BindInt(7, m.receiver);
    BindTime(st, 8, m.sendTime);
    st.BindInt(9, m.msgType);
    st.BindInt(10, m.contentType);
    st.BindString(11, content.c_str());
    st.BindString(12, m.notifyMsg.c_str());
    st.BindInt(13, m.sessionType);
    st.BindInt(14, m.sessionID);
    st.BindInt(15, m.read_status);
    st.BindInt(16, m.msg_status);
    st.BindString(17, m.msgFlag.c_str());
    st.BindInt(18, m.coloration);
    st.BindInt(19, m.senderDepartment);
}

} // namespace

void CZelkImmsgDB::ReadMessageRow(const CDBQuery& q, ChatMessage& m)
{
    m.msg_gid = q.GetStringField(0);
    m.msgID = q.GetIntField(1);
    m.msg_idx = q.GetFloatField(2);
    m.msgIndex = q.GetIntField(3);
    m.sender = q.GetIntField(4);
    m.senderText = q.GetStringField(5);
    m.receiver = q.GetIntField(6);
    m.sendTime = ReadLocalTime(q.GetStringField(7));
    m.msgType = q.GetIntField(8);
    m.contentType = q.GetIntField(9);
    const std::string content = q.GetStringField(10);
    m.content.insert(m.content.end(), content.begin(), content.end());
    m.notifyMsg = q.GetStringField(11);
    m.sessionType = q.GetIntField(12);
    m.sessionID = q.GetIntField(13);
    m.read_status = q.GetIntField(14);
    m.msg_status = q.GetIntField(15);
    m.msgFlag = q.GetStringField(16);
    m.coloration = q.GetIntField(17);
    m.senderDepartment = q.GetIntField(18);
    m.atState = q.GetIntField(19);
    const std::string mentions = q.GetStringField(20);
    if (!mentions.empty())
        DecodeMentionList(mentions, m.atMemberIdList);
    m.deviceID = q.GetIntField(21);
}

std::string CZelkImmsgDB::MessageTableName(int32_t k0, int32_t k1)
{
    return TableName("chat_msg2_", k0, k1);
}

std::string CZelkImmsgDB::ChatFileTableName(int32_t k0, int32_t k1)
{
    return TableName("chat_file_", k0, k1);
}

bool CZelkImmsgDB::EnsureMessageTable(const std::string& table)
{
    if (HasTable(table))
        return true;
    if (!ExecuteSQL(immsg::CreateMessageTableSql(table).c_str()))
        return false;
    m_tables.insert(table);
    EnsureServerIndex(table);
    // A new conversation is indexed from its first message on; without an
    // index it is still stored, and searched by LIKE.
    if (m_indexAvailable)
        CreateSearchIndex(table, true);
    return true;
}

void CZelkImmsgDB::EnsureServerIndex(const std::string& table)
{
    if (!m_serverIndexed.insert(table).second)
        return;
    if (!ExecuteSQL(immsg::CreateServerIndexSql(table).c_str()))
        LOG(WARNING) << "[CZelkImmsgDB]==> no server-index index for " << table << ": its lookups read the table";
}

bool CZelkImmsgDB::InsertMessage(const std::string& table, const ChatMessage& m, std::optional<int64_t>& mark)
{
    int64_t conversation = -1;
    if (!SearchIdOf(table, conversation))
        return false;
    // A message with a msg_idx not stored yet (the usual one) is inserted
    // alone: a REPLACE would fire the search index's delete trigger for a
    // conflict, and SQLite then keeps a statement journal for every row it
    // stores, conflict or not. Only a message already stored is replaced.
    // The insert ignores a failed constraint: the REPLACE then stores the
    // row or fails as it always did.
    const std::string mentions = EncodeMentionList(m.atMemberIdList);
    bool stored = false;
    for (const char* verb : {"INSERT OR IGNORE", "REPLACE"}) {
        CppSQLite3Statement* st = Prepare(InsertMessageSql(table, verb));
        if (!st)
            return false;
        StatementUse use(st);
        BindMessageColumns(*st, m);
        st->BindInt(20, m.atState);
        st->BindString(21, mentions.c_str());
        st->BindInt(22, m.deviceID);
        st->BindString(23, m.body_content.c_str());
        try {
            stored = st->Exec() > 0;
        } catch (const CppSQLite3Exception& e) {
            LogError("ExecuteStatement: " + st->Sql(), e);
            return false;
        }
        if (stored)
            break;
    }
    if (!stored)
        return false;
    if (conversation < 0)
        return true;
    // A row past its conversation's mark (the usual new one, at the end of
    // its table) needs no line: the builder and the searches take every row
    // past the mark. Only a row stored below it (its rowid freed by a
    // delete) is made pending. The mark is read once per write: only the
    // builder raises it, and it waits for the store's lock.
    // (Until its marks are upgraded the store makes every row pending.)
    const int64_t row = sqlite3_last_insert_rowid(Handle());
    if (m_marks && !mark) {
        CppSQLite3Statement* stmt = Prepare("SELECT high_rowid FROM [msg_search_conv] WHERE id = ?;");
        if (!stmt)
            return false;
        StatementUse use(stmt);
        stmt->BindInt64(1, conversation);
        CDBQuery q;
        if (!SelectStatement(*stmt, q))
            return false;
        // Without its line every row counts as past the mark.
        mark = q.Eof() || q.FieldIsNull(0) ? -1 : q.GetInt64Field(0);
    }
    if (!m_marks || row <= *mark) {
        return ExecuteBound("INSERT OR IGNORE INTO [msg_search_pending] (docid) VALUES (?);",
                            [&](CppSQLite3Statement& pending) { pending.BindInt64(1, FirstDocId(conversation) + row); });
    }
    auto& rows = m_pastMark[conversation].rows;
    if (!rows.empty() && rows.back().second + 1 == row)
        rows.back().second = row;
    else
        rows.emplace_back(row, row);
    ++m_pastMarkRows;
    return true;
}

bool CZelkImmsgDB::SaveMessage(const ConversationKey& key, const ChatMessage& message)
{
    CCritSecLock lock(m_lock);
    // The message and its line for the search index together; the caller
    // may have a transaction open.
    immsg::Savepoint write(*this, [this] { ForgetTables(); });
    if (!write.Active())
        return false;
    const std::string table = MessageTableName(key.k0, key.k1);
    if (!EnsureMessageTable(table))
        return false;
    std::optional<int64_t> mark;
    if (!InsertMessage(table, message, mark) || !write.Release())
        return false;
    NotifyIndexWork(1);
    return true;
}

bool CZelkImmsgDB::SaveMessageList(const ConversationKey& key, const ChatMessageList& messages)
{
    CCritSecLock lock(m_lock);
    Transaction tx(*this, [this] { ForgetTables(); });
    if (!tx.Active())
        return false;
    const std::string table = MessageTableName(key.k0, key.k1);
    if (!EnsureMessageTable(table))
        return false;
    std::optional<int64_t> mark;
    for (const ChatMessage& m : messages) {
        if (!InsertMessage(table, m, mark))
            return false;
    }
    if (!tx.Commit())
        return false;
    NotifyIndexWork(messages.size());
    return true;
}

bool CZelkImmsgDB::SaveMessageMap(const ConversationMessageMap& messages)
{
    CCritSecLock lock(m_lock);
    Transaction tx(*this, [this] { ForgetTables(); });
    if (!tx.Active())
        return false;
    bool ok = true;
    for (auto it = messages.begin(); ok && it != messages.end(); ++it) {
        const std::string table = MessageTableName(it->first.k0, it->first.k1);
        if (!EnsureMessageTable(table)) {
            ok = false;
            break;
        }
        std::optional<int64_t> mark;
        for (const ChatMessage& m : it->second) {
            if (!InsertMessage(table, m, mark)) {
                ok = false;
                break;
            }
            MarkRecalled(table, m);
        }
    }
    if (!ok || !tx.Commit())
        return false;
    size_t written = 0;
    for (const auto& conversation : messages)
        written += conversation.second.size();
    NotifyIndexWork(written);
    return true;
}

bool CZelkImmsgDB::MarkRecalled(const std::string& table, const ChatMessage& message)
{
    if (message.contentType != 6)
        return true;
    int32_t serverIdx = 0;
    bool byAdmin = false;
    if (!ParseRecallEvent(ContentText(message), serverIdx, byAdmin))
        return true;

    std::string flag;
    double msgIdx = 0;
    EnsureServerIndex(table);
    {
        CppSQLite3Statement* stmt =
            Prepare("SELECT msg_flag, msg_idx FROM [" + table + "] WHERE server_idx = ?");
        if (!stmt)
            return false;
        StatementUse use(stmt);
        stmt->BindInt(1, serverIdx);
        CDBQuery q;
        if (!SelectStatement(*stmt, q) || q.Eof())
            return false;
        flag = q.GetStringField(0);
        msgIdx = q.GetFloatField(1);
    }
    const char mark = byAdmin ? 'D' : 'C';
    if (flag.empty())
        flag.assign(1, mark);
    else
        flag[0] = mark;
    return ExecuteBound("UPDATE [" + table + "] SET msg_flag = ? WHERE msg_idx = ?;",
                        [&](CppSQLite3Statement& st) {
                            st.BindString(1, flag.c_str());
                            st.BindDouble(2, msgIdx);
                        });
}

bool CZelkImmsgDB::UpdateMessage(const ConversationKey& key, const double& msgIdx, const ChatMessage& m)
{
    CCritSecLock lock(m_lock);
    const std::string table = MessageTableName(key.k0, key.k1);
    if (!HasTable(table))
        return false;
    // The mention state and list stay as first stored.
    const std::string sql =
        "UPDATE [" + table +
        "] SET msg_gid = ?, msg_id = ?, msg_idx = ?, server_idx = ?, sender = ?, sender_name = ?, "
        "receiver = ?, send_time = DATETIME(?, 'unixepoch', 'localtime'), msg_type = ?, content_type = ?, "
        "content = ?, server_notify_msg = ?, server_session_type = ?, server_session_id = ?, "
        "read_status = ?, msg_status = ?, msg_flag = ?, coloration = ?, sender_department = ?, "
        "device_id = ?, body_content = ? WHERE msg_idx = ?;";
    int changes = 0;
    const bool ran = ExecuteBound(
        sql,
        [&](CppSQLite3Statement& st) {
            BindMessageColumns(st, m);
            st.BindInt(20, m.deviceID);
            st.BindString(21, m.body_content.c_str());
            st.BindString(22, MsgIdxText(msgIdx));
        },
        &changes);
    if (!ran || changes <= 0)
        return false;
    NotifyIndexWork(1);
    return true;
}

bool CZelkImmsgDB::DeleteMessageByGid(int32_t k0, int32_t k1, const std::string& msgGid)
{
    const std::string table = MessageTableName(k0, k1);
    CCritSecLock lock(m_lock);
    // No table test: a conversation without a table fails here, logged.
    return ExecuteBound("DELETE FROM [" + table + "] WHERE msg_gid = ?",
                        [&](CppSQLite3Statement& st) { st.BindString(1, msgGid.c_str()); });
}

bool CZelkImmsgDB::ReadMessages(CppSQLite3Statement& stmt, ChatMessageList& messages, size_t limit)
{
    CDBQuery q;
    if (!SelectStatement(stmt, q))
        return false;
    for (size_t n = 0; !q.Eof() && n < limit; q.NextRow(), ++n) {
        messages.emplace_back();
        ReadMessageRow(q, messages.back());
    }
    return true;
}

template <class Bind>
bool CZelkImmsgDB::ReadMessageWhere(const std::string& table, const char* column, Bind bind, ChatMessage& message)
{
    CppSQLite3Statement* stmt =
        Prepare(std::string("SELECT ") + immsg::kMessageColumns + " FROM " + table + " WHERE " + column + " = ?");
    if (!stmt)
        return false;
    StatementUse use(stmt);
    bind(*stmt);
    CDBQuery q;
    if (!SelectStatement(*stmt, q) || q.Eof())
        return false;
    ReadMessageRow(q, message);
    return true;
}

bool CZelkImmsgDB::GetMessageByIdx(const ConversationKey& key, const double& msgIdx, ChatMessage& message)
{
    CCritSecLock lock(m_lock);
    const std::string table = MessageTableName(key.k0, key.k1);
    if (msgIdx <= 0 || !HasTable(table))
        return false;
    return ReadMessageWhere(
        table, "msg_idx", [&](CppSQLite3Statement& st) { st.BindString(1, MsgIdxText(msgIdx)); }, message);
}

bool CZelkImmsgDB::GetMessageByServerIdx(const ConversationKey& key, const int32_t& serverIdx,
                                         ChatMessage& message)
{
    CCritSecLock lock(m_lock);
    const std::string table = MessageTableName(key.k0, key.k1);
    if (serverIdx <= 0 || !HasTable(table))
        return false;
    EnsureServerIndex(table);
    return ReadMessageWhere(
        table, "server_idx", [&](CppSQLite3Statement& st) { st.BindInt(1, serverIdx); }, message);
}

bool CZelkImmsgDB::DeleteMessage(const ConversationKey& key, const double& msgIdx)
{
    CCritSecLock lock(m_lock);
    const std::string table = MessageTableName(key.k0, key.k1);
    if (!HasTable(table))
        return false;
    return ExecuteBound("DELETE FROM [" + table + "] WHERE msg_idx = ?",
                        [&](CppSQLite3Statement& st) { st.BindString(1, MsgIdxText(msgIdx)); });
}

double CZelkImmsgDB::GetLastMsgIdx(const ConversationKey& key)
{
    CCritSecLock lock(m_lock);
    const std::string table = MessageTableName(key.k0, key.k1);
    if (!HasTable(table))
        return 0;
    CppSQLite3Statement* stmt = Prepare("SELECT msg_idx FROM [" + table + "] ORDER BY msg_idx DESC LIMIT 1");
    if (!stmt)
        return 0;
    StatementUse use(stmt);
    CDBQuery q;
    if (!SelectStatement(*stmt, q) || q.Eof())
        return 0;
    return q.GetFloatField(0);
}

bool CZelkImmsgDB::GetMessagesBefore(const ConversationKey& key, const double& msgIdx, const int32_t& count,
                                     const bool& inclusive, ChatMessageList& messages)
{
    CCritSecLock lock(m_lock);
    const std::string table = MessageTableName(key.k0, key.k1);
    if (count <= 0 || msgIdx <= 0 || !HasTable(table))
        return false;
    CppSQLite3Statement* stmt = Prepare(std::string("SELECT ") + immsg::kMessageColumns + " FROM " + table +
                                        (inclusive ? " WHERE msg_idx <= ?" : " WHERE msg_idx < ?") +
                                        " ORDER BY msg_idx DESC LIMIT ?");
    if (!stmt)
        return false;
    StatementUse use(stmt);
    stmt->BindString(1, MsgIdxText(msgIdx));
    stmt->BindInt(2, count);
    return ReadMessages(*stmt, messages, static_cast<size_t>(count));
}

bool CZelkImmsgDB::CountMessagesUpTo(const ConversationKey& key, const double& msgIdx, int32_t* count)
{
    CCritSecLock lock(m_lock);
    const std::string table = MessageTableName(key.k0, key.k1);
    // No table test: a missing table fails here, logged.
    CppSQLite3Statement* stmt = Prepare("SELECT count(*) FROM " + table + " WHERE msg_idx <= ?");
    if (!stmt)
        return false;
    StatementUse use(stmt);
    stmt->BindString(1, MsgIdxText(msgIdx));
    CDBQuery q;
    if (!SelectStatement(*stmt, q))
        return false;
    if (!q.Eof() && count)
        *count = q.GetIntField(0);
    return true;
}

struct CZelkImmsgDB::SearchPlan {
    // The conversation's number in the index, -1 to search its table by LIKE.
    int64_t conversation = -1;
    std::string like;
    // The index's query; empty where it cannot narrow the search (then the
    // index's documents are read with LIKE).
    std::string match;
    // The index's query alone finds exactly the texts LIKE finds.
    bool exact = false;
    // The index's query for the documents of one conversation; finds what
    // match finds, and may find more.
    std::string conversationMatch;
    // The full-text index the query is for: of pairs, or of words.
    std::string index = "msg_search";
    // No indexed text holds the keyword: only pending rows can.
    bool none = false;
    // The time bounds as the stored local time texts (NULL: no such time).
    bool hasFrom = false;
    bool hasUntil = false;
    std::string from;
    std::string until;
};

CZelkImmsgDB::SearchPlan CZelkImmsgDB::PlanSearch(const SearchQuery& query)
{
    SearchPlan plan;
    const std::string keyword = MessageSearchKeyword(query.keyword);
    plan.like = MakeLikePattern(keyword);
    plan.match = BigramMatchExpression(keyword, &plan.exact, m_indexLastChar);
    if (m_wordsReady) {
        // Latin keywords by their words: a word's part that no word holds
        // is nowhere, and words are rarer than the pairs they are made of.
        const WordQuery words = PlanWordQuery(keyword);
        if (words.kind == WordQuery::Kind::Inside) {
            plan.none = !SearchWordListHolds(words.word);
        } else if (words.kind == WordQuery::Kind::Phrase) {
            plan.index = "msg_search_words";
            plan.match = words.phrase;
            plan.conversationMatch = words.wholeWords;
            plan.exact = false;
        }
    }
    if (plan.conversationMatch.empty())
        plan.conversationMatch = plan.match;
    const auto localText = [&](int64_t seconds, bool& has, std::string& text) {
        CppSQLite3Statement* stmt = Prepare("SELECT DATETIME(?, 'unixepoch', 'localtime');");
        if (!stmt)
            return;
        StatementUse use(stmt);
        stmt->BindInt64(1, seconds);
        CDBQuery q;
        if (SelectStatement(*stmt, q) && !q.Eof() && !q.FieldIsNull(0)) {
            has = true;
            text = q.GetStringField(0);
        }
    };
    if (query.filterFlags & kSearchFromTime)
        localText(query.startTime, plan.hasFrom, plan.from);
    if (query.filterFlags & kSearchUntilTime)
        localText(query.endTime, plan.hasUntil, plan.until);
    return plan;
}

namespace {

// The filter's conditions on the columns of `prefix`, each after "and ".
std::string FilterSql(const SearchQuery& query, const std::string& prefix)
{
    std::string where;
    if (query.filterFlags & kSearchByContentType)
        where += "and " + prefix + "content_type = ? ";
    if (query.filterFlags & kSearchFromTime)
        where += "and " + prefix + "send_time >= ? ";
    if (query.filterFlags & kSearchUntilTime)
        where += "and " + prefix + "send_time <= ? ";
    return where;
}

void BindText(CppSQLite3Statement& stmt, int param, bool has, const std::string& text)
{
    if (has)
        stmt.BindString(param, text);
    else
        stmt.BindNull(param);
}

} // namespace

std::string CZelkImmsgDB::PastMarkRows(const std::string& table, const char* firstDocId) const
{
    if (!m_marks)
        return std::string();
    return " UNION ALL SELECT rowid FROM " + table + " WHERE rowid > (SELECT high_rowid FROM [msg_search_conv] "
           "WHERE id = " + firstDocId + " >> 40)";
}

std::string CZelkImmsgDB::BuildSearchSql(const char* head, const std::string& table, const SearchQuery& query,
                                         const SearchPlan& plan, const char* tail) const
{
    // The index only narrows the rows that the filters and LIKE then decide on.
    std::string sql = std::string(head) + " FROM " + table + " WHERE ";
    // Rows not indexed: the pending ones and those past the mark.
    if (plan.conversation >= 0 && plan.none)
        sql += "rowid IN (SELECT docid - ?1 FROM [msg_search_pending] WHERE docid BETWEEN ?2 AND ?3" +
               PastMarkRows(table, "?2") + ") and ";
    else if (plan.conversation >= 0 && !plan.match.empty())
        sql += "rowid IN (SELECT docid - ?1 FROM [" + plan.index + "] WHERE [" + plan.index +
               "] MATCH ?2 AND docid BETWEEN ?3 AND ?4 UNION ALL SELECT docid - ?1 FROM [msg_search_pending] WHERE "
               "docid BETWEEN ?3 AND ?4" + PastMarkRows(table, "?3") + ") and ";
    sql += "body_content like ? ESCAPE '/' " + FilterSql(query, "");
    sql += tail;
    return sql;
}

void CZelkImmsgDB::BindSearch(CppSQLite3Statement& stmt, const SearchQuery& query, const SearchPlan& plan,
                              int& param) const
{
    if (plan.conversation >= 0 && plan.none) {
        stmt.BindInt64(param++, FirstDocId(plan.conversation));
        stmt.BindInt64(param++, FirstDocId(plan.conversation));
        stmt.BindInt64(param++, LastDocId(plan.conversation));
    } else if (plan.conversation >= 0 && !plan.match.empty()) {
        stmt.BindInt64(param++, FirstDocId(plan.conversation));
        stmt.BindString(param++, plan.conversationMatch);
        stmt.BindInt64(param++, FirstDocId(plan.conversation));
        stmt.BindInt64(param++, LastDocId(plan.conversation));
    }
    stmt.BindString(param++, plan.like);
    BindFilters(stmt, query, plan, param);
}

void CZelkImmsgDB::BindFilters(CppSQLite3Statement& stmt, const SearchQuery& query, const SearchPlan& plan,
                               int& param) const
{
    if (query.filterFlags & kSearchByContentType)
        stmt.BindInt(param++, query.contentType);
    if (query.filterFlags & kSearchFromTime)
        BindText(stmt, param++, plan.hasFrom, plan.from);
    if (query.filterFlags & kSearchUntilTime)
        BindText(stmt, param++, plan.hasUntil, plan.until);
}

void CZelkImmsgDB::BindCountParameters(CppSQLite3Statement& stmt, const std::string& sql, const SearchQuery& query,
                                       const SearchPlan& plan, int64_t conversation) const
{
    const auto uses = [&](const char* param) { return sql.find(param) != std::string::npos; };
    if (uses("?1"))
        stmt.BindString(1, conversation >= 0 ? plan.conversationMatch : plan.match);
    if (uses("?2"))
        stmt.BindString(2, plan.like);
    if (uses("?3"))
        stmt.BindInt64(3, FirstDocId(conversation));
    if (uses("?4"))
        stmt.BindInt64(4, LastDocId(conversation));
    if (uses("?5"))
        stmt.BindInt(5, query.contentType);
    if (uses("?6"))
        BindText(stmt, 6, plan.hasFrom, plan.from);
    if (uses("?7"))
        BindText(stmt, 7, plan.hasUntil, plan.until);
}

bool CZelkImmsgDB::PendingConversations(int64_t conversation, std::vector<int64_t>& conversations)
{
    CppSQLite3Statement* stmt =
        Prepare("SELECT DISTINCT docid >> 40 FROM [msg_search_pending] WHERE docid BETWEEN ? AND ?;");
    if (!stmt)
        return false;
    StatementUse use(stmt);
    stmt->BindInt64(1, conversation >= 0 ? FirstDocId(conversation) : 0);
    stmt->BindInt64(2, conversation >= 0 ? LastDocId(conversation) : INT64_MAX);
    CDBQuery q;
    if (!SelectStatement(*stmt, q))
        return false;
    for (; !q.Eof(); q.NextRow())
        conversations.push_back(q.GetInt64Field(0));
    // And those that may have rows past their mark.
    for (const auto& c : m_pastMark) {
        if (conversation < 0 || c.first == conversation)
            conversations.push_back(c.first);
    }
    std::sort(conversations.begin(), conversations.end());
    conversations.erase(std::unique(conversations.begin(), conversations.end()), conversations.end());
    return true;
}

bool CZelkImmsgDB::CountIndexedHits(const SearchQuery& query, const SearchPlan& plan, int64_t conversation,
                                    std::unordered_map<int64_t, int32_t>& counts)
{
    // Parameters by number: ?1 the index's query, ?2 the LIKE pattern, ?3 and
    // ?4 the documents of one conversation, ?5 the content type, ?6 and ?7
    // the time bounds.
    BigramQueryScope queries;
    // The conversations with rows not indexed yet.
    std::vector<int64_t> pending;
    if (!PendingConversations(conversation, pending))
        return false;
    const bool byType = (query.filterFlags & kSearchByContentType) != 0;
    const bool fromTime = (query.filterFlags & kSearchFromTime) != 0;
    const bool untilTime = (query.filterFlags & kSearchUntilTime) != 0;
    std::string documentFilter;
    // Rich content has a column of its own: its type needs no test.
    const bool rich = byType && query.contentType == immsg::kRichContentType;
    if (byType && !rich)
        documentFilter += "and d.content_type = ?5 ";
    if (fromTime)
        documentFilter += "and d.send_time >= ?6 ";
    if (untilTime)
        documentFilter += "and d.send_time <= ?7 ";
    const std::string column = rich ? "s.rich" : (byType ? "s.other" : "s.[" + plan.index + "]");
    const std::string range = conversation >= 0 ? "and s.docid BETWEEN ?3 AND ?4 " : "";
    // Statements without a count give their hits' counts in one blob: SQL's
    // grouping would sort the ids again, which come in order.
    const std::string hits = std::string("SELECT ") + immsg::kHitsPerConversation;
    const std::string fromIndex = hits + "(s.docid >> 40) FROM [" + plan.index + "] AS s ";
    const std::string withDocuments = "SELECT s.docid >> 40, count(*) FROM [" + plan.index +
                                      "] AS s CROSS JOIN [msg_search_doc] AS d ON d.docid = s.docid ";
    const std::string match = "WHERE " + column + " MATCH ?1 " + range;

    std::vector<std::string> statements;
    if (plan.none) {
        // Only the pending rows below.
    } else if (plan.match.empty()) {
        // Nothing for the index to narrow with: the documents are read by
        // LIKE (they are much smaller than the messages).
        // A pending row's document may be missing or old: it is read below.
        const std::string range = conversation >= 0 ? "and d.docid BETWEEN ?3 AND ?4 " : "";
        std::string sql = hits + "(d.docid >> 40) FROM [msg_search_doc] AS d WHERE " +
                          (rich ? "d.rich" : "ifnull(d.rich, d.other)") + " like ?2 ESCAPE '/' " + range +
                          documentFilter;
        if (!pending.empty())
            sql += "and NOT EXISTS (SELECT 1 FROM [msg_search_pending] AS p WHERE p.docid = d.docid) ";
        statements.push_back(sql);
    } else if (!plan.exact) {
        statements.push_back(withDocuments + match + "and ifnull(d.rich, d.other) like ?2 ESCAPE '/' " +
                             documentFilter);
    } else if (documentFilter.empty()) {
        statements.push_back(fromIndex + match);
    } else {
        // Conversations all of whose documents pass the filters are counted
        // from the index alone; only the others read the documents.
        std::string passing = "1";
        if (byType && !rich)
            passing += " AND min_type = ?5 AND max_type = ?5";
        if (fromTime)
            passing += " AND min_time >= ?6";
        if (untilTime)
            passing += " AND max_time <= ?7";
        const std::string passingSet = "(SELECT id FROM [msg_search_conv] WHERE " + passing + ") ";
        // Each statement reads the keyword's whole list of documents: when
        // every conversation passes, one without any test suffices.
        const std::string needed = "SELECT EXISTS (SELECT 1 FROM [msg_search_conv] WHERE " +
                                   std::string(conversation >= 0 ? "id = ?3 >> 40 AND " : "") + "id NOT IN " +
                                   passingSet + ") ";
        CppSQLite3Statement* stmt = Prepare(needed + ";");
        if (!stmt)
            return false;
        StatementUse use(stmt);
        BindCountParameters(*stmt, needed, query, plan, conversation);
        CDBQuery q;
        if (!SelectStatement(*stmt, q))
            return false;
        if (!q.Eof() && q.GetIntField(0) == 0) {
            statements.push_back(fromIndex + match);
        } else {
            statements.push_back(fromIndex + match + "and (s.docid >> 40) IN " + passingSet);
            statements.push_back(withDocuments + match + "and (s.docid >> 40) NOT IN " + passingSet +
                                 documentFilter);
        }
    }
    for (const std::string& sql : statements) {
        const bool grouped = sql.find("count(*)") != std::string::npos;
        CppSQLite3Statement* stmt = Prepare(sql + (grouped ? "GROUP BY 1;" : ";"));
        if (!stmt)
            return false;
        StatementUse use(stmt);
        BindCountParameters(*stmt, sql, query, plan, conversation);
        CDBQuery q;
        if (!SelectStatement(*stmt, q))
            return false;
        if (grouped) {
            for (; !q.Eof(); q.NextRow())
                counts[q.GetInt64Field(0)] += q.GetIntField(1);
            continue;
        }
        if (q.Eof())
            return false;
        int length = 0;
        const unsigned char* blob = q.GetBlobField(0, length);
        immsg::ReadHitsPerConversation(blob, length, counts);
    }

    // Rows not indexed yet: by LIKE on the rows themselves, conversation by
    // conversation (few have any).
    for (const int64_t c : pending) {
        const std::string table = SearchTableOf(c);
        if (table.empty() || !HasTable(table))
            continue;
        CppSQLite3Statement* stmt = Prepare("SELECT count(*) FROM " + table +
                                            " WHERE rowid IN (SELECT docid - ?1 FROM [msg_search_pending] WHERE docid "
                                            "BETWEEN ?1 AND ?2" + PastMarkRows(table, "?1") +
                                            ") and body_content like ?3 ESCAPE '/' " +
                                            FilterSql(query, ""));
        if (!stmt)
            return false;
        StatementUse use(stmt);
        stmt->BindInt64(1, FirstDocId(c));
        stmt->BindInt64(2, LastDocId(c));
        stmt->BindString(3, plan.like);
        int param = 4;
        BindFilters(*stmt, query, plan, param);
        CDBQuery q;
        if (!SelectStatement(*stmt, q))
            return false;
        if (!q.Eof())
            counts[c] += q.GetIntField(0);
    }
    return true;
}

bool CZelkImmsgDB::SearchMessages(const SearchQuery& query, ChatMessageList& messages)
{
    if (query.pageIndex < 0 || query.pageSize <= 0)
        return false;
    CCritSecLock lock(m_lock);
    const std::string table = MessageTableName(query.k0, query.k1);
    if (!HasTable(table))
        return false;
    BigramQueryScope queries;
    SearchPlan plan = PlanSearch(query);
    plan.conversation = SearchConversation(table);
    // Messages of the same second keep the order of their indexes, so that
    // pages neither repeat nor skip one and a page shows them as they came.
    CppSQLite3Statement* stmt =
        Prepare(BuildSearchSql((std::string("SELECT ") + immsg::kMessageColumns).c_str(), table, query, plan,
                               " order by send_time desc, msg_idx desc limit ? offset ?"));
    if (!stmt)
        return false;
    StatementUse use(stmt);
    int param = 1;
    BindSearch(*stmt, query, plan, param);
    stmt->BindInt(param++, query.pageSize);
    stmt->BindInt64(param++, static_cast<int64_t>(query.pageSize) * query.pageIndex);
    return ReadMessages(*stmt, messages, static_cast<size_t>(query.pageSize));
}

bool CZelkImmsgDB::CountSearchHitsLocked(const SearchQuery& query, int32_t* count)
{
    const std::string table = MessageTableName(query.k0, query.k1);
    if (!HasTable(table))
        return false;
    BigramQueryScope queries;
    SearchPlan plan = PlanSearch(query);
    plan.conversation = SearchConversation(table);
    if (plan.conversation >= 0) {
        std::unordered_map<int64_t, int32_t> counts;
        if (!CountIndexedHits(query, plan, plan.conversation, counts))
            return false;
        if (count)
            *count = counts[plan.conversation];
        return true;
    }
    CppSQLite3Statement* stmt = Prepare(BuildSearchSql("SELECT count(*)", table, query, plan, ""));
    if (!stmt)
        return false;
    StatementUse use(stmt);
    int param = 1;
    BindSearch(*stmt, query, plan, param);
    CDBQuery q;
    if (!SelectStatement(*stmt, q) || q.Eof())
        return false;
    if (count)
        *count = q.GetIntField(0);
    return true;
}

bool CZelkImmsgDB::CountSearchHits(const SearchQuery& query, int32_t* count)
{
    // The paging values are checked although a count does not page: callers
    // count with the request they are about to search with.
    if (query.pageIndex < 0 || query.pageSize <= 0)
        return false;
    CCritSecLock lock(m_lock);
    return CountSearchHitsLocked(query, count);
}

namespace {

// Requests with the same key are answered by one count over every
// conversation.
std::string BatchKey(const SearchQuery& q)
{
    const int flags = q.filterFlags & (kSearchByContentType | kSearchFromTime | kSearchUntilTime);
    std::string key = std::to_string(flags);
    key += ' ' + std::to_string(flags & kSearchByContentType ? q.contentType : 0);
    key += ' ' + std::to_string(flags & kSearchFromTime ? q.startTime : 0);
    key += ' ' + std::to_string(flags & kSearchUntilTime ? q.endTime : 0);
    return key + ' ' + MessageSearchKeyword(q.keyword);
}

} // namespace

bool CZelkImmsgDB::CountSearchHitsPerConversation(const std::vector<SearchQuery>& queries,
                                                  std::vector<ConversationHitCount>& counts)
{
    // Requests of indexed conversations that share keyword and filters are
    // counted together in one query; a count that fails is left out.
    std::vector<int64_t> conversations(queries.size(), -1);
    std::unordered_map<std::string, int> batchSizes;
    for (size_t i = 0; i < queries.size(); ++i) {
        const SearchQuery& q = queries[i];
        if (q.pageIndex < 0 || q.pageSize <= 0)
            continue;
        CCritSecLock lock(m_lock);
        const std::string table = MessageTableName(q.k0, q.k1);
        if (HasTable(table))
            conversations[i] = SearchConversation(table);
        if (conversations[i] >= 0)
            ++batchSizes[BatchKey(q)];
    }
    struct Batch {
        bool ok = false;
        std::unordered_map<int64_t, int32_t> counts;
    };
    std::unordered_map<std::string, Batch> batches;
    for (size_t i = 0; i < queries.size(); ++i) {
        const SearchQuery& q = queries[i];
        int32_t n = 0;
        if (conversations[i] < 0 || batchSizes[BatchKey(q)] < 2) {
            if (CountSearchHits(q, &n))
                counts.push_back({q.k0, q.k1, n});
            continue;
        }
        const std::string key = BatchKey(q);
        auto found = batches.find(key);
        if (found == batches.end()) {
            CCritSecLock lock(m_lock);
            Batch batch;
            batch.ok = CountIndexedHits(q, PlanSearch(q), -1, batch.counts);
            found = batches.emplace(key, std::move(batch)).first;
        }
        if (!found->second.ok)
            continue;
        const auto hit = found->second.counts.find(conversations[i]);
        counts.push_back({q.k0, q.k1, hit == found->second.counts.end() ? 0 : hit->second});
    }
    return true;
}

} // namespace Quarn
