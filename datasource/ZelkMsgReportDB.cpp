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
    return "tb_msg_report_" + std::to_string(key.k0) + "_" + std::to_string(key.k1);
}

std::string FlagTable(MsgReportKey key)
{
    return "tb_msg_sendedreportflag_" + std::to_string(key.k0) + "_" + std::to_string(key.k1);
}

void ReadFlagRow(const CDBQuery& q, SendedFlag& flag)
{
    flag.msg_sendedflag = q.GetIntField("msg_sendedflag") != 0;
    flag.msg_isender = q.GetIntField("msg_isender") != 0;
    flag.msg_isneedreport = q.GetIntField("msg_isneedreport") != 0;
    flag.msg_sumnum = q.GetIntField("msg_sumnum");
    flag.msg_unreadnum = q.GetIntField("msg_unreadnum");
}

} // namespace

int64_t CZelkMsgReportDB::LocalTimeTextToTime(const std::string& text)
{
    std::tm tm{};
    if (text.empty() ||
        std::sscanf(text.c_str(), "%d-%d-%d %d:%d:%d", &tm.tm_year, &tm.tm_mon, &tm.tm_mday, &tm.tm_hour, &tm.tm_min,
            &tm.tm_sec) != 6)
        return 0;
    tm.tm_year -= 1900;
    tm.tm_mon -= 1;
    tm.tm_isdst = 0;
    const std::time_t t = std::mktime(&tm);
    if (t == static_cast<std::time_t>(-1))
        return 0;
    return static_cast<int64_t>(static_cast<uint32_t>(static_cast<uint64_t>(t) & 0xFFFFFFFFu));
}

bool CZelkMsgReportDB::InitDB(const char* path)
{
    CCritSecLock lock(m_lock);
    // A second InitDB must not leave the first connection open and unreachable.
    if (m_db.IsConnected())
        m_db.Close();
    const std::string file = path ? path : "";
    if (!m_db.Connect(file.c_str())) {
        LOG(ERROR) << "==>MsgReportDB::InitDB Connect"
                   << "[DBName" << file << "]"
                   << "[errorCode=" << m_db.GetLastErrorCode() << "]";
        return false;
    }
    m_strPath = file;
    return true;
}

bool CZelkMsgReportDB::CloseDB()
{
    // Under the lock: the receipt worker may be in the middle of a write when
    // the main window closes the store.
    CCritSecLock lock(m_lock);
    if (!m_db.IsConnected())
        return false;
    return m_db.Close();
}

bool CZelkMsgReportDB::IsOpen()
{
    return m_db.IsConnected();
}

bool CZelkMsgReportDB::CreateMsgReportTb(const std::string& table)
{
    if (m_db.IsExistTable(table))
        return true;
    const std::string sql = "CREATE TABLE [" + table +
        "] ([msg_id] INTEGER NOT NULL, [msg_State] INTEGER, [user_id] INTEGER NOT NULL, "
        "[user_name] NVARCHAR(256), [user_nameen] NVARCHAR(256), [user_nametc] NVARCHAR(256), "
        "[department_id] INTEGER, [mobile_report] NVARCHAR(256), [pc_report] NVARCHAR(256), "
        "[lastupdate_time] DATETIME, PRIMARY KEY (msg_id,user_id))";
    if (m_db.ExecuteSQL(sql.c_str()))
        return true;
    LOG(ERROR) << "==>MsgReportDB::CreateMsgReportTb"
               << "[errorCode=" << m_db.GetLastErrorCode() << "]";
    return false;
}

bool CZelkMsgReportDB::CreateSendedMsgReportTb(const std::string& table)
{
    if (m_db.IsExistTable(table))
        return true;
    const std::string sql = "CREATE TABLE [" + table +
        "] ([msg_id] INTEGER NOT NULL UNIQUE, [msg_sendedflag] INTEGER, [msg_isender] INTEGER, "
        "[msg_isneedreport] INTEGER, [msg_sumnum] INTEGER, [msg_unreadnum] INTEGER )";
    if (m_db.ExecuteSQL(sql.c_str()))
        return true;
    LOG(ERROR) << "==>MsgReportDB::CreateSendedMsgReportTb"
               << "[errorCode=" << m_db.GetLastErrorCode() << "]";
    return false;
}

bool CZelkMsgReportDB::UpdateMsgReportList(MsgReportKey key, const MsgReportList& list)
{
    CCritSecLock lock(m_lock);
    if (!IsOpen()) {
        LOG(ERROR) << "==>UpdateMsgReportList db not Open!";
        return false;
    }
    const std::string table = ReportTable(key);
    if (!CreateMsgReportTb(table))
        return false;
    if (list.rows.empty())
        return true;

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
    // One commit for the whole list; rows written before a failing one are
    // still committed, as they would be without the transaction.
    m_db.Begin();
    bool ok = true;
    for (const MsgReportRow& row : list.rows) {
        if (st.Run(list.msg_id, list.msg_State, row.user_id, row.user_name, row.user_nameen, row.user_nametc,
                row.department_id, row.mobile_report, row.pc_report, row.lastupdate_time) <= 0) {
            LOG(ERROR) << "==>MsgReportDB::UpdateMsgReportList ExecuteStatement"
                       << "[errorCode=" << m_db.GetLastErrorCode() << "]";
            ok = false;
            break;
        }
    }
    return m_db.Commit() && ok;
}

bool CZelkMsgReportDB::GetMsgReportList(MsgReportKey key, MsgReportList& list)
{
    CCritSecLock lock(m_lock);
    if (!IsOpen()) {
        LOG(ERROR) << "==>GetMsgReportList db not Open!";
        return false;
    }
    const std::string table = ReportTable(key);
    if (!m_db.IsExistTable(table)) {
        LOG(WARNING) << "==>GetMsgReportList"
                     << "[tb=" << table << "]"
                     << "!IsExistsTable";
        return false;
    }
    const std::string sql = "SELECT * FROM [" + table + "] where msg_id = ? ";
    CBoundStatement st(m_db, sql.c_str());
    CDBQuery q;
    if (!st.Select(q, list.msg_id)) {
        LOG(ERROR) << "==>GetMsgReportList SelectSql fail!"
                   << "[errorCode=" << m_db.GetLastErrorCode() << "]";
        return false;
    }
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
    if (!IsOpen()) {
        LOG(ERROR) << "==>GetMaxLastUpdatetime db not Open!";
        return false;
    }
    const std::string table = ReportTable(key);
    if (!m_db.IsExistTable(table)) {
        LOG(WARNING) << "==>GetMsgReportList"
                     << "[tb=" << table << "]"
                     << "!IsExistsTable";
        return false;
    }
    const std::string sql = "SELECT MAX(lastupdate_time) FROM [" + table + "] where msg_id = ?";
    CBoundStatement st(m_db, sql.c_str());
    CDBQuery q;
    if (!st.Select(q, msgId)) {
        LOG(ERROR) << "==>GetMsgReportList SelectSql fail!"
                   << "[errorCode=" << m_db.GetLastErrorCode() << "]";
        return false;
    }
    const std::string newest = q.Eof() ? std::string() : q.GetStringField("MAX(lastupdate_time)");
    time = newest.empty() ? 0 : LocalTimeTextToTime(newest);
    return true;
}

bool CZelkMsgReportDB::WriteFlags(const std::string& table, const std::vector<SendedFlag>& flags)
{
    const std::string sql = "REPLACE INTO [" + table +
        "] ([msg_id], [msg_sendedflag], [msg_isender], [msg_isneedreport], [msg_sumnum], "
        "[msg_unreadnum]) VALUES (?, ?, ?, ?, ?, ?)";
    CBoundStatement st(m_db, sql.c_str());
    m_db.Begin();
    bool ok = true;
    for (const SendedFlag& f : flags) {
        if (st.Run(f.msg_id, f.msg_sendedflag, f.msg_isender, f.msg_isneedreport, f.msg_sumnum, f.msg_unreadnum) <= 0) {
            LOG(ERROR) << "==>MsgReportDB::UpdateSendedMsgReportFlag"
                       << "[errorCode=" << m_db.GetLastErrorCode() << "]";
            ok = false;
            break;
        }
    }
    // Flags written before a failing one stay written.
    return m_db.Commit() && ok;
}

bool CZelkMsgReportDB::UpdateSendedMsgReportFlag(MsgReportKey key, const SendedFlag& flag)
{
    CCritSecLock lock(m_lock);
    if (!IsOpen()) {
        LOG(ERROR) << "==>UpdateSendedMsgReportFlag db not Open!";
        return false;
    }
    const std::string table = FlagTable(key);
    return CreateSendedMsgReportTb(table) && WriteFlags(table, {flag});
}

bool CZelkMsgReportDB::UpdateSendedMsgReportFlagList(MsgReportKey key, const std::vector<SendedFlag>& flags)
{
    CCritSecLock lock(m_lock);
    if (!IsOpen()) {
        LOG(ERROR) << "==>UpdateSendedMsgReportFlag db not Open!";
        return false;
    }
    const std::string table = FlagTable(key);
    if (!CreateSendedMsgReportTb(table))
        return false;
    return flags.empty() || WriteFlags(table, flags);
}

bool CZelkMsgReportDB::GetSendedMsgReportFlag(MsgReportKey key, SendedFlag& flag)
{
    CCritSecLock lock(m_lock);
    if (!IsOpen()) {
        LOG(ERROR) << "==>GetSendedMsgReportFlag db not Open!";
        return false;
    }
    const std::string table = FlagTable(key);
    if (!m_db.IsExistTable(table)) {
        LOG(WARNING) << "==>GetSendedMsgReportFlag"
                     << "[tb=" << table << "]"
                     << "!IsExistsTable";
        return false;
    }
    const std::string sql = "SELECT * FROM [" + table + "] where msg_id = ? ";
    CBoundStatement st(m_db, sql.c_str());
    CDBQuery q;
    if (!st.Select(q, flag.msg_id)) {
        LOG(ERROR) << "==>GetSendedMsgReportFlag SelectSql!"
                   << "[errorCode=" << m_db.GetLastErrorCode() << "]";
        return false;
    }
    if (q.Eof())
        return false;
    ReadFlagRow(q, flag);
    return true;
}

bool CZelkMsgReportDB::GetSendedMsgReportFlagList(MsgReportKey key, std::vector<SendedFlag>& flags)
{
    CCritSecLock lock(m_lock);
    if (!IsOpen()) {
        LOG(ERROR) << "==>GetSendedMsgReportFlag db not Open!";
        return false;
    }
    const std::string table = FlagTable(key);
    if (!m_db.IsExistTable(table)) {
        LOG(WARNING) << "==>GetSendedMsgReportFlag"
                     << "[tb=" << table << "]"
                     << "!IsExistsTable";
        return false;
    }
    const std::string sql = "SELECT * FROM [" + table + "] where msg_id = ? ";
    CBoundStatement st(m_db, sql.c_str());
    for (SendedFlag& flag : flags) {
        CDBQuery q;
        if (!st.Select(q, flag.msg_id)) {
            LOG(ERROR) << "==>GetSendedMsgReportFlag SelectSql!"
                       << "[errorCode=" << m_db.GetLastErrorCode() << "]";
            return false;
        }
        if (q.Eof()) {
            flag.msg_sendedflag = flag.msg_isender = flag.msg_isneedreport = false;
            flag.msg_sumnum = flag.msg_unreadnum = 0;
        } else {
            ReadFlagRow(q, flag);
        }
    }
    return true;
}

int32_t CZelkMsgReportDB::GetMsgReportUnreadCount(MsgReportKey key, int32_t msgId)
{
    CCritSecLock lock(m_lock);
    if (!IsOpen()) {
        LOG(ERROR) << "==>GetMsgReportList db not Open!";
        return 0;
    }
    const std::string table = ReportTable(key);
    if (!m_db.IsExistTable(table)) {
        LOG(WARNING) << "==>GetMsgReportList"
                     << "[tb=" << table << "]"
                     << "!IsExistsTable";
        return 0;
    }
    // The report columns hold text, so 1 compares as the text "1"; a NULL
    // report compares as unknown and is not counted.
    const std::string sql =
        "SELECT COUNT(*) FROM [" + table + "] WHERE msg_id = ? AND mobile_report <> 1 AND pc_report <> 1";
    CBoundStatement st(m_db, sql.c_str());
    CDBQuery q;
    if (!st.Select(q, msgId)) {
        LOG(ERROR) << "==>GetMsgReportList SelectSql fail!"
                   << "[errorCode=" << m_db.GetLastErrorCode() << "]";
        return 0;
    }
    return q.Eof() ? 0 : q.GetIntField("COUNT(*)");
}

} // namespace Quarn
