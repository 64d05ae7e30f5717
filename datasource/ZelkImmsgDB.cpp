#include "ZelkImmsgDB.h"

#include "DataSourceHelpers.h"
#include "ZelkImmsgDBCodec.h"
#include "ZelkImmsgDBInternal.h"

#include <glog/logging.h>

#include <algorithm>

namespace Quarn {

using immsg::StatementUse;
using immsg::Transaction;

namespace {

// Statements are kept per table; an account with many conversations would
// otherwise keep thousands of them prepared. A keyword search over every
// conversation prepares one per conversation, and should find them kept the
// next time.
constexpr size_t kMaxKeptStatements = 2048;

const char kSessionTable[] = "tb_session_info";

const char kCreateSessionTable[] =
    "CREATE TABLE [tb_session_info] ( [sessionID] INTEGER NOT NULL, [sessionType] INTEGER NOT NULL, "
    "[typeID] INTEGER NOT NULL, [typeName] NVARCHAR(256) NOT NULL, [creater] INTEGER NOT NULL, "
    "[createrName] NVARCHAR(256) NOT NULL, [maxMessageIndex] INTEGER NOT NULL, "
    "[userReadIndex] INTEGER NOT NULL, [activeTime]  DATETIME NOT NULL, "
    "[setTopTime] DATETIME NOT NULL, [pMsgOffFlag] INTEGER NOT NULL, [mMsgOffFlag] INTEGER NOT NULL, "
    "[memberState] INTEGER NOT NULL, [contentType] INTEGER NOT NULL, "
    "[lastMessage] VARCHAR(1024) NOT NULL, [lastSender] INTEGER NOT NULL, "
    "[senderName] NVARCHAR(256) NOT NULL, [userConfig] NVARCHAR(256) NOT NULL, "
    "[localStatus] INTEGER NOT NULL, [key] INTEGER NOT NULL, [lastMsgTime]  DATETIME NOT NULL, "
    "[localUserConfig] NVARCHAR(256) , [atState] INTEGER NOT NULL, [atMsgID] INTEGER NOT NULL, "
    "[atMemberList] NVARCHAR(256) , PRIMARY KEY (sessionType,key))";

const char kSaveSession[] =
    "REPLACE INTO [tb_session_info] (sessionID, sessionType, typeID, typeName, creater, "
    "createrName, maxMessageIndex, userReadIndex, activeTime, setTopTime, pMsgOffFlag, "
    "mMsgOffFlag, memberState, contentType, lastMessage, lastSender, senderName, userConfig, "
    "localStatus, key, lastMsgTime, localUserConfig, atState, atMsgID, atMemberList) "
    "VALUES (?, ?, ?, ?, ?, ?, ?, ?, DATETIME(?, 'unixepoch', 'localtime'), "
    "DATETIME(?, 'unixepoch', 'localtime'), ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, "
    "DATETIME(?, 'unixepoch', 'localtime'), ?, ?, ?, ?);";

const char kSessionColumns[] =
    "sessionID, sessionType, typeID, typeName, creater, createrName, maxMessageIndex, "
    "userReadIndex, activeTime, setTopTime, pMsgOffFlag, mMsgOffFlag, memberState, contentType, "
    "lastMessage, lastSender, senderName, userConfig, localStatus, lastMsgTime, localUserConfig, "
    "atState, atMsgID, atMemberList";

const char kSelectLocalUserConfig[] =
    "SELECT localUserConfig FROM tb_session_info where sessionType=? AND key=?";

int32_t SessionKey(int32_t ownUserId, const SESSION_INFO& s)
{
    if (s.sessionType == 4)
        return 1213;
    if (s.sessionType == 6)
        return 1214;
    // A one-to-one session the server names by the own user: the peer is the creator.
    if (s.sessionType == 0 && s.typeID == ownUserId)
        return s.creater;
    return s.typeID;
}

} // namespace

void CZelkImmsgDB::ReadSessionRow(const CDBQuery& q, SESSION_INFO& s)
{
    s.sessionID = q.GetIntField(0);
    s.sessionType = q.GetIntField(1);
    s.typeID = q.GetIntField(2);
    s.typeName = q.GetStringField(3);
    s.creater = q.GetIntField(4);
    s.createrName = q.GetStringField(5);
    s.maxMessageIndex = q.GetIntField(6);
    s.userReadIndex = q.GetIntField(7);
    s.activeTime = ReadLocalTime(q.GetStringField(8));
    s.setTopTime = ReadLocalTime(q.GetStringField(9));
    s.pMsgOffFlag = q.GetIntField(10);
    s.mMsgOffFlag = q.GetIntField(11);
    s.memberState = q.GetIntField(12);
    s.contentType = q.GetIntField(13);
    s.lastMessage = Base64DecodeToString(q.GetStringField(14));
    s.lastSender = q.GetIntField(15);
    s.senderName = q.GetStringField(16);
    s.userConfig = q.GetStringField(17);
    s.localStatus = q.GetIntField(18);
    s.lastMsgTime = ReadLocalTime(q.GetStringField(19));
    s.localUserConfig = q.GetStringField(20);
    s.atState = q.GetIntField(21);
    s.atMsgID = q.GetIntField(22);
    s.atMemberList = SplitIdList(q.GetStringField(23));
}

CZelkImmsgDB::CZelkImmsgDB() = default;

CZelkImmsgDB::~CZelkImmsgDB()
{
    CloseDB();
}

CppSQLite3Statement* CZelkImmsgDB::Prepare(const std::string& sql)
{
    auto it = m_statements.find(sql);
    if (it != m_statements.end())
        return it->second.get();
    if (m_statements.size() >= kMaxKeptStatements)
        ForgetStatements();
    auto stmt = std::make_unique<CppSQLite3Statement>();
    if (!CompileStatement(sql.c_str(), *stmt))
        return nullptr;
    CppSQLite3Statement* raw = stmt.get();
    m_statements.emplace(sql, std::move(stmt));
    return raw;
}

void CZelkImmsgDB::ForgetStatements()
{
    m_localToUtc.reset();
    for (auto& entry : m_statements) {
        try {
            entry.second->Finalize();
        } catch (const CppSQLite3Exception&) {
        }
    }
    m_statements.clear();
}

int64_t CZelkImmsgDB::ReadLocalTime(const std::string& text)
{
    int64_t seconds = -1;
    if (ParseLocalDateText(text, seconds) != LocalTimeParse::OutsideLocaltimeRange)
        return seconds;
    // The inverse of SQLite's own 'localtime' rule for these years.
    if (!m_localToUtc) {
        auto stmt = std::make_unique<CppSQLite3Statement>();
        if (!CompileStatement("SELECT strftime('%s', ?, 'utc')", *stmt))
            return -1;
        m_localToUtc = std::move(stmt);
    }
    StatementUse use(m_localToUtc.get());
    m_localToUtc->BindString(1, text);
    CDBQuery q;
    if (!SelectStatement(*m_localToUtc, q) || q.Eof() || q.FieldIsNull(0))
        return -1;
    return q.GetInt64Field(0);
}

bool CZelkImmsgDB::HasTable(const std::string& table)
{
    if (m_tables.count(table))
        return true;
    if (!IsExistTable(table))
        return false;
    m_tables.insert(table);
    return true;
}

void CZelkImmsgDB::ForgetTables()
{
    m_tables.clear();
    m_serverIndexed.clear();
    m_indexedTables.clear();
    m_searchIds.clear();
    m_searchTables.clear();
}

bool CZelkImmsgDB::ExecuteBound(const std::string& sql,
                                const std::function<void(CppSQLite3Statement&)>& bind, int* changes)
{
    CppSQLite3Statement* stmt = Prepare(sql);
    if (!stmt)
        return false;
    StatementUse use(stmt);
    bind(*stmt);
    // Not ExecuteStatement: its 0 does not tell a failure from a statement that
    // matched no row, and a delete of nothing still succeeds.
    try {
        const int n = stmt->Exec();
        if (changes)
            *changes = n;
        return true;
    } catch (const CppSQLite3Exception& e) {
        LogError("ExecuteStatement: " + stmt->Sql(), e);
        return false;
    }
}

int CZelkImmsgDB::OpenDB(const char* path)
{
    // The builder takes the lock slice by slice: it is stopped outside it.
    StopSearchIndexBuild();
    CCritSecLock lock(m_lock);
    // The statements belong to the connection that goes.
    ForgetStatements();
    ForgetTables();
    if (!path || !ConnectChecked(path))
        return 2;
    m_path = path;
    // The last pages of every conversation's table and of its documents
    // for the search index are written together: at the connection's
    // first size (8,000 pages) the builder's pages pushed the tables'
    // out of memory between two messages of a conversation.
    if (!ExecuteSQL("PRAGMA cache_size = 20000;"))
        LOG(WARNING) << "[CZelkImmsgDB::OpenDB]==> page cache left at its first size";
    const int result = InitSessionTable();
    if (result != 2 && !UpgradeChatFileTables())
        LOG(ERROR) << "[CZelkImmsgDB::OpenDB]==> the file tables keep their old layout";
    if (result != 2) {
        OpenSearchIndex();
        StartSearchIndexBuild();
    }
    return result;
}

bool CZelkImmsgDB::CloseDB()
{
    StopSearchIndexBuild();
    CCritSecLock lock(m_lock);
    ForgetStatements();
    ForgetTables();
    if (IsConnected())
        Close();
    return true;
}

int CZelkImmsgDB::InitSessionTable()
{
    CCritSecLock lock(m_lock);
    if (!IsExistTable(kSessionTable))
        return ExecuteSQL(kCreateSessionTable) ? 1 : 2;

    int result = 1;
    if (!IsExistColumn(kSessionTable, "lastMsgTime"))
        result = ExecuteSQL("ALTER TABLE [tb_session_info] ADD [lastMsgTime] COLUMN INTEGER DEFAULT 0;") ? 3 : 2;
    if (!IsExistColumn(kSessionTable, "localUserConfig"))
        result = ExecuteSQL("ALTER TABLE [tb_session_info] ADD [localUserConfig] COLUMN NVARCHAR(256) DEFAULT ''")
                     ? 3
                     : 2;
    // The three mention columns arrived together and are added together, up
    // to the first that fails. Each is looked for by itself: an upgrade cut
    // short between them (a crash, a full disk) is finished at the next open,
    // instead of leaving a table whose sessions can never be read.
    static const struct {
        const char* column;
        const char* add;
    } kMentionColumns[] = {
        {"atState", "ALTER TABLE [tb_session_info] ADD [atState] COLUMN INTEGER DEFAULT 0;"},
        {"atMsgID", "ALTER TABLE [tb_session_info] ADD [atMsgID] COLUMN INTEGER DEFAULT 0;"},
        {"atMemberList", "ALTER TABLE [tb_session_info] ADD [atMemberList] COLUMN NVARCHAR(256) DEFAULT '';"},
    };
    bool mentionsAdded = false;
    for (const auto& mention : kMentionColumns) {
        if (IsExistColumn(kSessionTable, mention.column))
            continue;
        if (!ExecuteSQL(mention.add))
            return 2;
        mentionsAdded = true;
    }
    return mentionsAdded ? 3 : result;
}

bool CZelkImmsgDB::SaveSessionRow(int32_t ownUserId, const SESSION_INFO& s)
{
    const int32_t key = SessionKey(ownUserId, s);

    // A stored local setting outlives every save; only SetLocalUserConfig changes it.
    std::string localUserConfig = s.localUserConfig;
    if (CppSQLite3Statement* stmt = Prepare(kSelectLocalUserConfig)) {
        StatementUse use(stmt);
        stmt->BindInt(1, s.sessionType);
        stmt->BindInt(2, key);
        CDBQuery q;
        if (SelectStatement(*stmt, q) && !q.Eof())
            localUserConfig = q.GetStringField(0);
    }
    return WriteSessionRow(ownUserId, s, localUserConfig);
}

bool CZelkImmsgDB::WriteSessionRow(int32_t ownUserId, const SESSION_INFO& s, const std::string& localUserConfig)
{
    const int32_t key = SessionKey(ownUserId, s);
    return ExecuteBound(kSaveSession, [&](CppSQLite3Statement& st) {
        st.BindInt(1, s.sessionID);
        st.BindInt(2, s.sessionType);
        st.BindInt(3, s.typeID);
        st.BindString(4, s.typeName.c_str());
        st.BindInt(5, s.creater);
        st.BindString(6, s.createrName.c_str());
        st.BindInt(7, s.maxMessageIndex);
        st.BindInt(8, s.userReadIndex);
        BindTime(st, 9, s.activeTime);
        BindTime(st, 10, s.setTopTime);
        st.BindInt(11, s.pMsgOffFlag);
        st.BindInt(12, s.mMsgOffFlag);
        st.BindInt(13, s.memberState);
        st.BindInt(14, s.contentType);
        st.BindString(15, Base64EncodeToString(s.lastMessage));
        st.BindInt(16, s.lastSender);
        st.BindString(17, s.senderName.c_str());
        st.BindString(18, s.userConfig.c_str());
        st.BindInt(19, s.localStatus);
        st.BindInt(20, key);
        BindTime(st, 21, s.lastMsgTime);
        st.BindString(22, localUserConfig.c_str());
        st.BindInt(23, s.atState);
        st.BindInt(24, s.atMsgID);
        st.BindString(25, JoinIdList(s.atMemberList));
    });
}

bool CZelkImmsgDB::SaveSession(int32_t ownUserId, const SESSION_INFO& session)
{
    CCritSecLock lock(m_lock);
    return SaveSessionRow(ownUserId, session);
}

bool CZelkImmsgDB::SaveSessionList(int32_t ownUserId, const SessionInfoList& sessions)
{
    CCritSecLock lock(m_lock);
    // Every record is tried; the call succeeds only when all of them were saved.
    bool ok = !sessions.empty();
    for (const SESSION_INFO& s : sessions) {
        if (!SaveSessionRow(ownUserId, s))
            ok = false;
    }
    return ok;
}

bool CZelkImmsgDB::SaveSessionListEx(int32_t ownUserId, const SessionInfoList& sessions)
{
    CCritSecLock lock(m_lock);
    Transaction tx(*this, [this] { ForgetTables(); });
    if (!tx.Active() || sessions.empty())
        return false;
    for (const SESSION_INFO& s : sessions) {
        // The server made its list before it answered: a message stored
        // meanwhile (its answer and the message crossed on the way) is newer
        // than the list's record. The session's last message and its index,
        // and how far it was read, do not go back; the rest is the server's.
        // The stored row is read once, for its local setting too.
        SESSION_INFO row = s;
        bool found = false;
        const SESSION_INFO stored = GetSession(s.sessionType, SessionKey(ownUserId, s), &found);
        if (found)
            row.localUserConfig = stored.localUserConfig;
        if (found && stored.sessionID == s.sessionID && stored.maxMessageIndex > s.maxMessageIndex) {
            row.maxMessageIndex = stored.maxMessageIndex;
            // Read here meanwhile too: the newer message stays read.
            row.userReadIndex = std::max(stored.userReadIndex, s.userReadIndex);
            row.contentType = stored.contentType;
            row.lastMessage = stored.lastMessage;
            row.lastSender = stored.lastSender;
            row.senderName = stored.senderName;
            row.lastMsgTime = stored.lastMsgTime;
            row.atState = stored.atState;
            row.atMsgID = stored.atMsgID;
            row.atMemberList = stored.atMemberList;
            row.activeTime = std::max(stored.activeTime, s.activeTime);
        }
        if (!WriteSessionRow(ownUserId, row, row.localUserConfig))
            return false;
    }
    return tx.Commit();
}

SESSION_INFO CZelkImmsgDB::GetSession(int32_t sessionType, int32_t key, bool* found)
{
    CCritSecLock lock(m_lock);
    SESSION_INFO s;
    CppSQLite3Statement* stmt =
        Prepare(std::string("SELECT ") + kSessionColumns + " FROM tb_session_info where sessionType=? and key=?");
    if (!stmt)
        return s;
    StatementUse use(stmt);
    stmt->BindInt(1, sessionType);
    stmt->BindInt(2, key);
    CDBQuery q;
    if (!SelectStatement(*stmt, q))
        return s;
    for (; !q.Eof(); q.NextRow()) {
        ReadSessionRow(q, s);
        if (found)
            *found = true;
    }
    return s;
}

SESSION_INFO CZelkImmsgDB::GetSessionById(int32_t sessionId, bool* found)
{
    CCritSecLock lock(m_lock);
    SESSION_INFO s;
    CppSQLite3Statement* stmt =
        Prepare(std::string("SELECT ") + kSessionColumns + " FROM tb_session_info where sessionID=?");
    if (!stmt)
        return s;
    StatementUse use(stmt);
    stmt->BindInt(1, sessionId);
    CDBQuery q;
    if (!SelectStatement(*stmt, q))
        return s;
    // sessionID is not a key: the last of several rows wins.
    for (; !q.Eof(); q.NextRow()) {
        s = SESSION_INFO();
        ReadSessionRow(q, s);
        if (found)
            *found = true;
    }
    return s;
}

void CZelkImmsgDB::ClearSessions()
{
    CCritSecLock lock(m_lock);
    ExecuteSQL("delete from tb_session_info");
}

SessionInfoList CZelkImmsgDB::GetSessionList(int32_t offset, int32_t count)
{
    CCritSecLock lock(m_lock);
    SessionInfoList list;
    const std::string columns = std::string("SELECT ") + kSessionColumns + " FROM tb_session_info";
    CppSQLite3Statement* stmt =
        Prepare(count > 0 ? columns + " order by setTopTime desc, lastMsgTime desc limit ?, ?;" : columns);
    if (!stmt)
        return list;
    StatementUse use(stmt);
    if (count > 0) {
        stmt->BindInt(1, offset);
        stmt->BindInt(2, count);
    }
    CDBQuery q;
    if (!SelectStatement(*stmt, q))
        return list;
    for (; !q.Eof(); q.NextRow()) {
        list.emplace_back();
        ReadSessionRow(q, list.back());
    }
    return list;
}

bool CZelkImmsgDB::GetLocalUserConfig(int32_t sessionType, int32_t key, std::string& config)
{
    CCritSecLock lock(m_lock);
    CppSQLite3Statement* stmt = Prepare(kSelectLocalUserConfig);
    if (!stmt)
        return false;
    StatementUse use(stmt);
    stmt->BindInt(1, sessionType);
    stmt->BindInt(2, key);
    CDBQuery q;
    if (!SelectStatement(*stmt, q) || q.Eof())
        return false;
    config = q.GetStringField(0);
    return true;
}

bool CZelkImmsgDB::SetLocalUserConfig(int32_t sessionType, int32_t key, const std::string& config)
{
    CCritSecLock lock(m_lock);
    return ExecuteBound("UPDATE tb_session_info SET localUserConfig=? where sessionType=? AND key=?",
                        [&](CppSQLite3Statement& st) {
                            st.BindString(1, config.c_str());
                            st.BindInt(2, sessionType);
                            st.BindInt(3, key);
                        });
}

} // namespace Quarn
