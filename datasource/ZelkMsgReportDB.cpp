/*
 * Stores the receipt rows of messages and the summary flags of sent ones in SQLite tables whose
 * names are built from the conversation key. An operation takes the lock, checks that the store is
 * open, finds or creates its table, then binds values to a compiled statement and runs it. Writers
 * create a missing table, while readers answer false or a count of 0. Times go in as local-time
 * text and come back through LocalTimeTextToTime, so both sides must keep the same text format.
 * InitDB has to succeed before the other operations can give data.
 */
#include "ZelkMsgReportDB.h"

#include "StoreSql.h"

#include <glog/logging.h>

#include <cstdio>
#include <ctime>

namespace Quarn {

namespace {

// Only the two integers of the key go into a table name.
std::string ReportTable(MsgReportKey key)
{
    // SQLite cannot bind a table name as a parameter, so the name is put together as text. Key (3,
    // 1024) gives tb_msg_report_3_1024.
    return "tb_msg_report_" + std::to_string(key.k0) + "_" + std::to_string(key.k1);
}

std::string FlagTable(MsgReportKey key)
{
    return "tb_msg_sendedreportflag_" + std::to_string(key.k0) + "_" + std::to_string(key.k1);
}

// The key over msg_id and user_id gives one row per user and message, which is what lets REPLACE
// overwrite an earlier receipt. msg_State belongs to the message but is repeated on each of its
// rows.
const char kReportColumns[] =
    " ([msg_id] INTEGER NOT NULL, [msg_State] INTEGER, [user_id] INTEGER NOT NULL, "
    "[user_name] NVARCHAR(256), [user_nameen] NVARCHAR(256), [user_nametc] NVARCHAR(256), "
    "[department_id] INTEGER, [mobile_report] NVARCHAR(256), [pc_report] NVARCHAR(256), "
    "[lastupdate_time] DATETIME, PRIMARY KEY (msg_id,user_id))";
// UNIQUE on msg_id does the work of a primary key: without it REPLACE would add a second row for
// the same message.
const char kFlagColumns[] =
    " ([msg_id] INTEGER NOT NULL UNIQUE, [msg_sendedflag] INTEGER, [msg_isender] INTEGER, "
    "[msg_isneedreport] INTEGER, [msg_sumnum] INTEGER, [msg_unreadnum] INTEGER )";

template <class... Args>
bool SelectLogged(CDBBase& db, CBoundStatement& st, CDBQuery& q, const char* failure, const Args&... args)
{
    if (st.Select(q, args...))
        return true;
    LOG(ERROR) << failure << "[errorCode=" << db.GetLastErrorCode() << "]";
    return false;
}

// One commit for the whole list: rows written before a failing one stay
// written, as they would without the transaction.
template <class List, class Write> bool WriteCommitted(CDBBase& db, const List& rows, const char* failure, Write write)
{
    db.Begin();
    bool ok = true;
    // With five rows and a failure at the third, rows one and two are committed, rows four and
    // five are not tried, and the result is false.
    for (const auto& row : rows) {
        if (write(row) <= 0) {
            LOG(ERROR) << failure << "[errorCode=" << db.GetLastErrorCode() << "]";
            ok = false;
            break;
        }
    }
    // Commit stands on the left so that it runs even when a row failed; the other way round the
    // transaction would stay open.
    return db.Commit() && ok;
}

// Leaves msg_id alone, because the caller set it to select the row.
void ReadFlagRow(const CDBQuery& q, SendedFlag& flag)
{
    flag.msg_sendedflag = q.GetIntField("msg_sendedflag") != 0;
    flag.msg_isender = q.GetIntField("msg_isender") != 0;
    flag.msg_isneedreport = q.GetIntField("msg_isneedreport") != 0;
    flag.msg_sumnum = q.GetIntField("msg_sumnum");
    flag.msg_unreadnum = q.GetIntField("msg_unreadnum");
}

} // namespace

// Reverses the DATETIME(?, 'unixepoch', 'localtime') with which UpdateMsgReportList stores a time.
// Text that does not yield all six numbers gives 0.
int64_t CZelkMsgReportDB::LocalTimeTextToTime(const std::string& text)
{
    std::tm tm{};
    if (text.empty() ||
        std::sscanf(text.c_str(), "%d-%d-%d %d:%d:%d", &tm.tm_year, &tm.tm_mon, &tm.tm_mday, &tm.tm_hour, &tm.tm_min,
            &tm.tm_sec) != 6)
        return 0;
    // struct tm counts years from 1900 and months from 0: 2024-05-01 becomes tm_year 124 and
    // tm_mon 4.
    tm.tm_year -= 1900;
    tm.tm_mon -= 1;
    // SQLite wrote the text with summer time applied where the zone has it:
    // let mktime find out whether it was in force, so the text reads back as
    // the instant that was written.
    tm.tm_isdst = -1;
    const std::time_t t = std::mktime(&tm);
    if (t == static_cast<std::time_t>(-1))
        return 0;
    // The low 32 bits are read as unsigned, so the result is not negative: an instant of -3600
    // comes back as 4294963696.
    return static_cast<int64_t>(static_cast<uint32_t>(static_cast<uint64_t>(t) & 0xFFFFFFFFu));
}

bool CZelkMsgReportDB::InitDB(const char* path)
{
    CCritSecLock lock(m_lock);
    // A second InitDB must not leave the first connection open and unreachable.
    const std::string file = path ? path : "";
    if (!m_db.ConnectChecked(file.c_str())) {
        LOG(ERROR) << "==>MsgReportDB::InitDB Connect"
                   << "[DBName" << file << "]"
                   << "[errorCode=" << m_db.GetLastErrorCode() << "]";
        return false;
    }
    return true;
}

bool CZelkMsgReportDB::CloseDB()
{
    // Under the lock: the receipt worker may be in the middle of a write when
    // the main window closes the store.
    CCritSecLock lock(m_lock);
    // A store that is not connected answers false, so a second CloseDB in a row returns false
    // without touching the connection.
    if (!m_db.IsConnected())
        return false;
    return m_db.Close();
}

bool CZelkMsgReportDB::IsOpen()
{
    return m_db.IsConnected();
}

bool CZelkMsgReportDB::IsOpenLogged(const char* who)
{
    if (IsOpen())
        return true;
    LOG(ERROR) << "==>" << who << " db not Open!";
    return false;
}

// Readers do not create tables: a conversation that nothing was written for yet ends here, with a
// warning and not an error.
bool CZelkMsgReportDB::HasTableLogged(const char* who, const std::string& table)
{
    if (m_db.IsExistTable(table))
        return true;
    LOG(WARNING) << "==>" << who << "[tb=" << table << "]"
                 << "!IsExistsTable";
    return false;
}

bool CZelkMsgReportDB::CreateTable(const char* who, const std::string& table, const char* columns)
{
    if (m_db.IsExistTable(table))
        return true;
    // The brackets keep the name one identifier, and the text in columns has to bring its own
    // parentheses.
    const std::string sql = "CREATE TABLE [" + table + "]" + columns;
    if (m_db.ExecuteSQL(sql.c_str()))
        return true;
    LOG(ERROR) << "==>MsgReportDB::" << who << "[errorCode=" << m_db.GetLastErrorCode() << "]";
    return false;
}

bool CZelkMsgReportDB::UpdateMsgReportList(MsgReportKey key, const MsgReportList& list)
{
    CCritSecLock lock(m_lock);
    if (!IsOpenLogged("UpdateMsgReportList"))
        return false;
    const std::string table = ReportTable(key);
    // The table is made before the check for an empty list, so even an empty list leaves a table
    // that later reads can find.
    if (!CreateTable("CreateMsgReportTb", table, kReportColumns))
        return false;
    if (list.rows.empty())
        return true;

    // The placeholders are filled by position from the Run call below, so columns and arguments
    // must change together. SQLite turns the Unix seconds into local-time text such as 2024-05-01
    // 08:00:00.
    const std::string sql = "REPLACE INTO [" + table +
        "] ([msg_id], [msg_State], [user_id], [user_name], [user_nameen], [user_nametc], "
        "[department_id], [mobile_report], [pc_report], [lastupdate_time]) "
        "VALUES (?, ?, ?, ?, ?, ?, ?, ?, ?, DATETIME(?, 'unixepoch', 'localtime'))";
    CBoundStatement st(m_db, sql.c_str());
    if (!st.IsValid()) {
        LOG(ERROR) << "==>MsgReportDB::UpdateMsgReportList CompileStatement"
                   << "[errorCode=" << m_db.GetLastErrorCode() << "]";
        return false;
    }
    return WriteCommitted(
        m_db, list.rows, "==>MsgReportDB::UpdateMsgReportList ExecuteStatement", [&](const MsgReportRow& row) {
            return st.Run(list.msg_id, list.msg_State, row.user_id, row.user_name, row.user_nameen, row.user_nametc,
                row.department_id, row.mobile_report, row.pc_report, row.lastupdate_time);
        });
}

bool CZelkMsgReportDB::GetMsgReportList(MsgReportKey key, MsgReportList& list)
{
    CCritSecLock lock(m_lock);
    if (!IsOpenLogged("GetMsgReportList"))
        return false;
    const std::string table = ReportTable(key);
    if (!HasTableLogged("GetMsgReportList", table))
        return false;
    const std::string sql = "SELECT * FROM [" + table + "] where msg_id = ? ";
    CBoundStatement st(m_db, sql.c_str());
    CDBQuery q;
    if (!SelectLogged(m_db, st, q, "==>GetMsgReportList SelectSql fail!", list.msg_id))
        return false;
    bool any = false;
    for (; !q.Eof(); q.NextRow()) {
        MsgReportRow row;
        row.user_id = q.GetIntField("user_id");
        row.user_name = q.GetStringField("user_name");
        row.user_nameen = q.GetStringField("user_nameen");
        row.user_nametc = q.GetStringField("user_nametc");
        row.pc_report = q.GetStringField("pc_report");
        row.mobile_report = q.GetStringField("mobile_report");
        row.department_id = q.GetIntField("department_id");
        row.lastupdate_time = LocalTimeTextToTime(q.GetStringField("lastupdate_time"));
        // The rows of a message repeat its state, so the value of the first one is enough.
        if (!any)
            list.msg_State = q.GetIntField("msg_State");
        list.rows.push_back(row);
        any = true;
    }
    return any;
}

bool CZelkMsgReportDB::GetMaxLastUpdatetime(MsgReportKey key, const int32_t& msgId, int64_t& time)
{
    CCritSecLock lock(m_lock);
    if (!IsOpenLogged("GetMaxLastUpdatetime"))
        return false;
    const std::string table = ReportTable(key);
    if (!HasTableLogged("GetMsgReportList", table))
        return false;
    // The stored text runs from year down to second at fixed width, so its alphabetical maximum is
    // also the latest time.
    const std::string sql = "SELECT MAX(lastupdate_time) FROM [" + table + "] where msg_id = ?";
    CBoundStatement st(m_db, sql.c_str());
    CDBQuery q;
    if (!SelectLogged(m_db, st, q, "==>GetMsgReportList SelectSql fail!", msgId))
        return false;
    // An aggregate without GROUP BY yields one row even when nothing matches, with NULL in it;
    // that ends as time 0 and a true result. The column has no alias and is looked up under the
    // text of its expression, so both spellings must match.
    const std::string newest = q.Eof() ? std::string() : q.GetStringField("MAX(lastupdate_time)");
    time = newest.empty() ? 0 : LocalTimeTextToTime(newest);
    return true;
}

// Expects the lock to be held and the table to exist; both callers see to that.
bool CZelkMsgReportDB::WriteFlags(const std::string& table, const std::vector<SendedFlag>& flags)
{
    const std::string sql = "REPLACE INTO [" + table +
        "] ([msg_id], [msg_sendedflag], [msg_isender], [msg_isneedreport], [msg_sumnum], "
        "[msg_unreadnum]) VALUES (?, ?, ?, ?, ?, ?)";
    CBoundStatement st(m_db, sql.c_str());
    return WriteCommitted(m_db, flags, "==>MsgReportDB::UpdateSendedMsgReportFlag", [&](const SendedFlag& f) {
        return st.Run(f.msg_id, f.msg_sendedflag, f.msg_isender, f.msg_isneedreport, f.msg_sumnum, f.msg_unreadnum);
    });
}

bool CZelkMsgReportDB::UpdateSendedMsgReportFlag(MsgReportKey key, const SendedFlag& flag)
{
    CCritSecLock lock(m_lock);
    if (!IsOpenLogged("UpdateSendedMsgReportFlag"))
        return false;
    const std::string table = FlagTable(key);
    return CreateTable("CreateSendedMsgReportTb", table, kFlagColumns) && WriteFlags(table, {flag});
}

bool CZelkMsgReportDB::UpdateSendedMsgReportFlagList(MsgReportKey key, const std::vector<SendedFlag>& flags)
{
    CCritSecLock lock(m_lock);
    if (!IsOpenLogged("UpdateSendedMsgReportFlag"))
        return false;
    const std::string table = FlagTable(key);
    if (!CreateTable("CreateSendedMsgReportTb", table, kFlagColumns))
        return false;
    // An empty list counts as done once the table exists, and no transaction is started.
    return flags.empty() || WriteFlags(table, flags);
}

// flag.msg_id is the input. Without a row for it the result is false and the flag keeps the values
// it came with.
bool CZelkMsgReportDB::GetSendedMsgReportFlag(MsgReportKey key, SendedFlag& flag)
{
    CCritSecLock lock(m_lock);
    if (!IsOpenLogged("GetSendedMsgReportFlag"))
        return false;
    const std::string table = FlagTable(key);
    if (!HasTableLogged("GetSendedMsgReportFlag", table))
        return false;
    const std::string sql = "SELECT * FROM [" + table + "] where msg_id = ? ";
    CBoundStatement st(m_db, sql.c_str());
    CDBQuery q;
    if (!SelectLogged(m_db, st, q, "==>GetSendedMsgReportFlag SelectSql!", flag.msg_id))
        return false;
    if (q.Eof())
        return false;
    ReadFlagRow(q, flag);
    return true;
}

bool CZelkMsgReportDB::GetSendedMsgReportFlagList(MsgReportKey key, std::vector<SendedFlag>& flags)
{
    CCritSecLock lock(m_lock);
    if (!IsOpenLogged("GetSendedMsgReportFlag"))
        return false;
    const std::string table = FlagTable(key);
    if (!HasTableLogged("GetSendedMsgReportFlag", table))
        return false;
    const std::string sql = "SELECT * FROM [" + table + "] where msg_id = ? ";
    CBoundStatement st(m_db, sql.c_str());
    // One compiled statement serves the whole list, and q lives for one pass, so a result ends
    // before the next msg_id is bound. A failing select ends the call: flags already handled keep
    // their new values, later ones their old.
    for (SendedFlag& flag : flags) {
        CDBQuery q;
        if (!SelectLogged(m_db, st, q, "==>GetSendedMsgReportFlag SelectSql!", flag.msg_id))
            return false;
        // Unlike in GetSendedMsgReportFlag, a message without a row is no failure. Its fields are
        // reset so that the caller's old values do not pass for stored ones.
        if (q.Eof()) {
            flag.msg_sendedflag = flag.msg_isender = flag.msg_isneedreport = false;
            flag.msg_sumnum = flag.msg_unreadnum = 0;
        } else {
            ReadFlagRow(q, flag);
        }
    }
    return true;
}

// A result of 0 also stands for a store that is not open, a missing table or a failed select; the
// log tells them apart.
int32_t CZelkMsgReportDB::GetMsgReportUnreadCount(MsgReportKey key, int32_t msgId)
{
    CCritSecLock lock(m_lock);
    if (!IsOpenLogged("GetMsgReportList"))
        return 0;
    const std::string table = ReportTable(key);
    if (!HasTableLogged("GetMsgReportList", table))
        return 0;
    // The report columns hold text, so 1 compares as the text "1"; a NULL
    // report compares as unknown and is not counted.
    const std::string sql =
        "SELECT COUNT(*) FROM [" + table + "] WHERE msg_id = ? AND mobile_report <> 1 AND pc_report <> 1";
    CBoundStatement st(m_db, sql.c_str());
    CDBQuery q;
    if (!SelectLogged(m_db, st, q, "==>GetMsgReportList SelectSql fail!", msgId))
        return 0;
    // With mobile and pc reports of (0, 0), (1, 0) and (0, 1) for one message the count is 1: a 1
    // in either column takes the user out.
    return q.Eof() ? 0 : q.GetIntField("COUNT(*)");
}

} // namespace Quarn
