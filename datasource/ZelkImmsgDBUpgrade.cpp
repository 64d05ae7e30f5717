// Schema version of the message tables and the move of the older "chat_msg_"
// tables (Base64 columns, no search text) to the current "chat_msg2_" layout.
#include "ZelkImmsgDB.h"

#include "DataSourceHelpers.h"
#include "ZelkImmsgDBCodec.h"
#include "ZelkImmsgDBInternal.h"

#include <glog/logging.h>

#include <climits>
#include <vector>

namespace Quarn {

using immsg::StatementUse;
using immsg::Transaction;

namespace {

constexpr int32_t kCurrentMsgVersion = 20151209;
const char kOldPrefix[] = "chat_msg_";
constexpr size_t kOldPrefixLength = sizeof(kOldPrefix) - 1;
// Rows are rewritten in slices so that a long history is never held in memory whole.
constexpr int kRewriteSlice = 500;

} // namespace

int32_t CZelkImmsgDB::GetCurrentMsgVersion()
{
    return kCurrentMsgVersion;
}

bool CZelkImmsgDB::GetMsgVersion(int32_t* version)
{
    CCritSecLock lock(m_lock);
    // A fresh store has no version table yet: that is no error worth a log line.
    if (!IsExistTable("msg_version"))
        return false;
    CDBQuery q;
    if (!SelectSQL("SELECT version FROM msg_version;", q) || q.Eof())
        return false;
    if (version)
        *version = q.GetIntField(0);
    return true;
}

bool CZelkImmsgDB::SetMsgVersion(int32_t version)
{
    CCritSecLock lock(m_lock);
    if (!ExecuteSQL("CREATE TABLE IF NOT EXISTS [msg_version] (version INTEGER);"))
        return false;
    ExecuteSQL("delete from msg_version;");
    return ExecuteBound("REPLACE INTO [msg_version] (version) VALUES (?);",
                        [&](CppSQLite3Statement& st) { st.BindInt(1, version); });
}

bool CZelkImmsgDB::UpgradeMsgTables()
{
    CCritSecLock lock(m_lock);
    int32_t stored = 0;
    if (GetMsgVersion(&stored) && stored >= GetCurrentMsgVersion())
        return true;

    std::vector<std::string> oldTables;
    CDBQuery q;
    const bool listed = SelectSQL("SELECT name FROM sqlite_master WHERE type='table' ORDER BY NAME;", q);
    if (listed) {
        for (; !q.Eof(); q.NextRow()) {
            const std::string name = q.GetStringField(0);
            if (name.size() > kOldPrefixLength && name.compare(0, kOldPrefixLength, kOldPrefix) == 0)
                oldTables.push_back(name);
        }
    }
    q.Finalize();

    // Kept statements could name a table that is dropped and made again below.
    ForgetStatements();
    ForgetTables();

    bool allMoved = listed;
    for (const std::string& oldName : oldTables) {
        const std::string newName = "chat_msg2_" + oldName.substr(kOldPrefixLength);
        if (!MigrateOldTable(oldName, newName)) {
            // The old table stays as it was and is tried again next time.
            LOG(ERROR) << "[CZelkImmsgDB::UpgradeMsgTables]==> table kept in the old layout [table=" << oldName
                       << "]";
            allMoved = false;
        }
    }
    ForgetStatements();
    ForgetTables();

    // The version says every old table is gone; stored only when that is true.
    if (!allMoved)
        return false;
    return SetMsgVersion(GetCurrentMsgVersion());
}

bool CZelkImmsgDB::MigrateOldTable(const std::string& oldName, const std::string& newName)
{
    Transaction tx(*this, [this] { ForgetTables(); });
    if (!tx.Active())
        return false;
    try {
        if (!ForgetSearchIndex(newName) || !ExecuteSQL(("DROP TABLE IF EXISTS [" + newName + "];").c_str()) ||
            !ExecuteSQL(immsg::CreateMessageTableSql(newName).c_str()) ||
            !ExecuteSQL(("INSERT INTO [" + newName + "] SELECT *, '' FROM [" + oldName + "];").c_str()) ||
            !RewriteOldContents(newName) || !ExecuteSQL(("DROP TABLE IF EXISTS [" + oldName + "];").c_str()))
            return false;
        // The moved conversation is indexed with its new search texts, all
        // at once: the move is as long already.
        if (m_indexAvailable && !FillSearchIndex(newName))
            return false;
        ForgetStatements();
        return tx.Commit();
    } catch (const CppSQLite3Exception& e) {
        LogError("UpgradeMsgTables " + oldName, e);
    } catch (const std::exception& e) {
        LOG(ERROR) << "[CZelkImmsgDB::MigrateOldTable]==> " << e.what();
    }
    // Statements still bound to the half-made table must go before the rollback.
    ForgetStatements();
    return false;
}

bool CZelkImmsgDB::RewriteOldContents(const std::string& table)
{
    struct Row {
        int64_t rowid;
        std::string content;
        std::string notice;
        std::string mentions;
        std::string body;
    };
    int64_t last = INT64_MIN;
    for (;;) {
        std::vector<Row> rows;
        {
            CppSQLite3Statement* select =
                Prepare("SELECT rowid, content, server_notify_msg, msg_atMemberIdList FROM [" + table +
                        "] WHERE rowid > ? ORDER BY rowid LIMIT ?;");
            if (!select)
                return false;
            StatementUse use(select);
            select->BindInt64(1, last);
            select->BindInt(2, kRewriteSlice);
            CDBQuery q;
            if (!SelectStatement(*select, q))
                return false;
            for (; !q.Eof(); q.NextRow()) {
                Row row;
                row.rowid = q.GetInt64Field(0);
                row.content = Base64DecodeToString(q.GetStringField(1));
                row.notice = Base64DecodeToString(q.GetStringField(2));
                row.mentions = Base64DecodeToString(q.GetStringField(3));
                try {
                    row.body = GetTextFromContentJson(row.content.c_str());
                } catch (const std::exception&) {
                    // A content that is not ours to read keeps an empty search text.
                    row.body.clear();
                }
                rows.push_back(std::move(row));
            }
        }
        if (rows.empty())
            return true;
        for (const Row& row : rows) {
            // A text ends at its first zero byte, as the earlier store read it.
            if (!ExecuteBound("UPDATE [" + table +
                                  "] SET content = ?, server_notify_msg = ?, msg_atMemberIdList = ?, "
                                  "body_content = ? WHERE rowid = ?;",
                              [&](CppSQLite3Statement& st) {
                                  st.BindString(1, row.content.c_str());
                                  st.BindString(2, row.notice.c_str());
                                  st.BindString(3, row.mentions.c_str());
                                  st.BindString(4, row.body.c_str());
                                  st.BindInt64(5, row.rowid);
                              }))
                return false;
        }
        last = rows.back().rowid;
    }
}

} // namespace Quarn
