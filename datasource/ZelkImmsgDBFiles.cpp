// Pictures, transfer and upload records, file records and send records of the
// chat message store.
#include "ZelkImmsgDB.h"

#include "DataSourceHelpers.h"
#include "ZelkImmsgDBCodec.h"
#include "ZelkImmsgDBInternal.h"

#include <algorithm>
#include <vector>

namespace Quarn {

using immsg::StatementUse;
using immsg::Transaction;

namespace {

const char kTransferTable[] = "tb_file_transfer_info";
const char kUploadTable[] = "tb_file_upload_info";

// Table names can't be bound as SQL parameters, so they are joined into the statement text. They
// come from a fixed prefix and a number here, while ids and file names are bound.
std::string PictureTableName(const char* prefix, int32_t table)
{
    return prefix + std::to_string(table);
}

std::string ImageAssociatedTableName(int32_t table)
{
    return PictureTableName("tb_image_assoctated_prefix_", table);
}

std::string ImageTempTableName(int32_t table)
{
    return PictureTableName("tb_image_temp_prefix_", table);
}

// A plain CREATE TABLE fails when the table exists, so SetImageFile tests for it first. The key
// column is the primary key, which is what lets a REPLACE overwrite the file name kept for an id.
// SQLite does not enforce the 256 in NVARCHAR(256).
std::string CreatePictureTableSql(const std::string& table, const char* keyColumn)
{
    return "CREATE TABLE [" + table + "] ( " + keyColumn +
           " NVARCHAR(256) PRIMARY KEY , filename NVARCHAR(256) NOT NULL)";
}

} // namespace

// Reads by position, so it fits only a SELECT whose list is kFileInfoColumns: 0 is szFileID, 10 is
// llSendTime. The two flags are written as 0 or 1, and any other nonzero value also reads as true.
void CZelkImmsgDB::ReadFileInfoRow(const CDBQuery& q, FileInfo& info)
{
    info.szFileID = q.GetStringField(0);
    info.szFullFileName = q.GetStringField(1);
    info.szMD5 = q.GetStringField(2);
    info.szToName = q.GetStringField(3);
    info.nFileIdx = q.GetIntField(4);
    info.nSessionType = q.GetIntField(5);
    info.nKey = q.GetIntField(6);
    info.llFileSize = q.GetInt64Field(7);
    info.bIsComplety = q.GetIntField(8) != 0;
    info.bIsUpload = q.GetIntField(9) != 0;
    info.llSendTime = ReadLocalTime(q.GetStringField(10));
}

namespace {

// The order is a contract with ReadFileInfoRow. SaveFileInfo spells out the same order in its own
// column list, where the column at read index n is bound as parameter n + 1, so a new column has
// to be added in all three places.
const char kFileInfoColumns[] = "szFileID, szFullFileName, szMD5, szToName, nFileIdx, nSessionType, nKey, "
                                "llFileSize, bIsComplety, bIsUpload, llSendTime";

} // namespace

// Session type 2 and key 15 give tb_fiel_info_prefix_2_15. A key of -1 is written as 4294967295,
// so no minus sign gets into the name, which several statements use without brackets.
std::string CZelkImmsgDB::FileInfoTableName(int32_t key, int32_t sessionType)
{
    // Written unsigned, as the tables have always been named; the type comes first.
    return "tb_fiel_info_prefix_" + std::to_string(static_cast<uint32_t>(sessionType)) + "_" +
           std::to_string(static_cast<uint32_t>(key));
}

// The cast keeps a minus sign out of the name, as the statements on this table use it unquoted: -1
// ends in 4294967295.
std::string CZelkImmsgDB::SendRecordTableName(int32_t table)
{
    return "tb_sendtxtPicparamtable__" + std::to_string(static_cast<uint32_t>(table));
}

bool CZelkImmsgDB::CreateImageAssociatedTable(int32_t table)
{
    CCritSecLock lock(m_lock);
    return ExecuteSQL(CreatePictureTableSql(ImageAssociatedTableName(table), "id").c_str());
}

bool CZelkImmsgDB::CreateImageTempTable(int32_t table)
{
    CCritSecLock lock(m_lock);
    return ExecuteSQL(CreatePictureTableSql(ImageTempTableName(table), "fileid").c_str());
}

// nFileIdx is the primary key and szFileID has no unique constraint, so one file id can stand in
// several rows. GetFileInfo, GetFileInfoList and DeleteFileInfo each have to deal with that.
bool CZelkImmsgDB::CreateFileInfoTable(int32_t key, int32_t sessionType)
{
    CCritSecLock lock(m_lock);
    return ExecuteSQL(("CREATE TABLE [" + FileInfoTableName(key, sessionType) +
                       "] ( nFileIdx INTEGER NOT NULL, szFileID NVARCHAR(256) NOT NULL, "
                       "szFullFileName NVARCHAR(256) NOT NULL, szMD5 NVARCHAR(256) NOT NULL, "
                       "szToName NVARCHAR(256) NOT NULL, nSessionType INTEGER NOT NULL, "
                       "nKey INTEGER NOT NULL, llFileSize INTEGER NOT NULL, bIsComplety INTEGER NOT NULL, "
                       "bIsUpload INTEGER NOT NULL, llSendTime DATETIME NOT NULL, PRIMARY KEY(nFileIdx))")
                          .c_str());
}

// Takes no lock itself; its callers hold m_lock, so the table test, the create and the write run
// as one step for other users of that lock. The result of the create is not looked at, because
// without the table the REPLACE fails and that is what gets reported.
bool CZelkImmsgDB::SetImageFile(const std::string& table, const char* createSql, const char* keyColumn,
                                const std::string& id, const std::string& fileName)
{
    if (!IsExistTable(table))
        ExecuteSQL(createSql);
    int changes = 0;
    const bool ran = ExecuteBound(
        "REPLACE INTO [" + table + "] (" + keyColumn + ", filename) VALUES (?, ?)",
        [&](CppSQLite3Statement& st) {
            st.BindString(1, id.c_str());
            st.BindString(2, fileName.c_str());
        },
        &changes);
    return ran && changes > 0;
}

// An empty result stands for a failed query, an unknown id and an empty stored name alike. The key
// column is the primary key, so the loop meets at most one row. As in SetImageFile, the caller
// holds m_lock.
std::string CZelkImmsgDB::GetImageFile(const std::string& table, const char* keyColumn, const std::string& id)
{
    // No table test: asking before anything was stored fails and is logged.
    std::string fileName;
    CppSQLite3Statement* stmt =
        Prepare("SELECT filename FROM " + table + " WHERE " + keyColumn + "=?");
    if (!stmt)
        return fileName;
    // Declared before the query so that it is destroyed after it: the query object goes first,
    // then the statement is reset. The other reads in this store keep the same order.
    StatementUse use(stmt);
    stmt->BindString(1, id.c_str());
    CDBQuery q;
    if (!SelectStatement(*stmt, q))
        return fileName;
    for (; !q.Eof(); q.NextRow())
        fileName = q.GetStringField(0);
    return fileName;
}

bool CZelkImmsgDB::SetImageAssociated(int32_t table, const std::string& imageId, const std::string& fileName)
{
    CCritSecLock lock(m_lock);
    const std::string name = ImageAssociatedTableName(table);
    return SetImageFile(name, CreatePictureTableSql(name, "id").c_str(), "id", imageId, fileName);
}

std::string CZelkImmsgDB::GetImageAssociated(int32_t table, const std::string& imageId)
{
    CCritSecLock lock(m_lock);
    return GetImageFile(ImageAssociatedTableName(table), "id", imageId);
}

bool CZelkImmsgDB::SetImageTemp(int32_t table, const std::string& fileId, const std::string& fileName)
{
    CCritSecLock lock(m_lock);
    const std::string name = ImageTempTableName(table);
    return SetImageFile(name, CreatePictureTableSql(name, "fileid").c_str(), "fileid", fileId, fileName);
}

std::string CZelkImmsgDB::GetImageTemp(int32_t table, const std::string& fileId)
{
    CCritSecLock lock(m_lock);
    return GetImageFile(ImageTempTableName(table), "fileid", fileId);
}

// The conflict that REPLACE resolves is on the UNIQUE msg_id, not on id: a second save for one
// message deletes the old row and inserts a new one. A null msgId is kept under the empty text,
// and GetFileTransferRecord looks it up the same way.
bool CZelkImmsgDB::SaveFileTransferRecord(const char* msgId, const wchar_t* fullFileName)
{
    CCritSecLock lock(m_lock);
    const std::string fileName = WideToUtf8(fullFileName ? fullFileName : L"");
    if (!IsExistTable(kTransferTable))
        ExecuteSQL("CREATE TABLE [tb_file_transfer_info] ( [id] INTEGER PRIMARY KEY, "
                   "[msg_id] NVARCHAR(256) NOT NULL UNIQUE, [full_file_name]  NVARCHAR(256) )");
    return ExecuteBound("REPLACE INTO [tb_file_transfer_info] ([msg_id], [full_file_name]) VALUES (?, ?)",
                        [&](CppSQLite3Statement& st) {
                            st.BindString(1, msgId ? msgId : "");
                            st.BindString(2, fileName.c_str());
                        });
}

// Found is cleared before the first early return, so an empty path with found false means that the
// table is missing or the query failed. With found true it means that there is no row for the
// message, or that the stored name is empty.
std::wstring CZelkImmsgDB::GetFileTransferRecord(const char* msgId, bool* found)
{
    CCritSecLock lock(m_lock);
    if (found)
        *found = false;
    if (!IsExistTable(kTransferTable))
        return std::wstring();
    CppSQLite3Statement* stmt =
        Prepare("select [full_file_name] from tb_file_transfer_info where [msg_id]=?");
    if (!stmt)
        return std::wstring();
    StatementUse use(stmt);
    stmt->BindString(1, msgId ? msgId : "");
    CDBQuery q;
    if (!SelectStatement(*stmt, q))
        return std::wstring();
    // The caller checks the file itself; found only says the record table answered.
    if (found)
        *found = true;
    return q.Eof() ? std::wstring() : Utf8ToWide(q.GetStringField(0));
}

// Drops the records that tie a path to messages outside owners and returns the ids of those
// messages. With rows m1, m2 and m3 for the path and owners holding m2, it deletes m1 and m3 and
// returns both. The path is compared as exact text, so another spelling or letter case of it does
// not match. It is all or nothing: on any failure the list comes back empty and the rows stay.
std::vector<std::string> CZelkImmsgDB::ReleaseFileTransferPath(const wchar_t* fullFileName,
                                                               const std::vector<std::string>& owners)
{
    CCritSecLock lock(m_lock);
    std::vector<std::string> released;
    if (!fullFileName || !*fullFileName || !IsExistTable(kTransferTable))
        return released;
    const std::string path = WideToUtf8(fullFileName);
    // Each return before the commit leaves the rollback to this object's destructor, so no path
    // out of the function keeps half of the deletes.
    Transaction tx(*this, [this] { ForgetTables(); });
    if (!tx.Active())
        return released;
    try {
        {
            // The ids are collected completely, and the inner scope resets the SELECT, before the
            // first delete. Deleting from a table while a SELECT is still stepping through it
            // leaves open which rows that SELECT goes on to return.
            CppSQLite3Statement* stmt = Prepare("select [msg_id] from tb_file_transfer_info where [full_file_name]=?");
            if (!stmt)
                return released;
            StatementUse use(stmt);
            stmt->BindString(1, path.c_str());
            CDBQuery q;
            if (!SelectStatement(*stmt, q))
                return released;
            for (; !q.Eof(); q.NextRow()) {
                std::string id = q.GetStringField(0);
                if (std::find(owners.begin(), owners.end(), id) == owners.end())
                    released.push_back(std::move(id));
            }
        }
        for (const std::string& id : released) {
            if (!ExecuteBound("delete from tb_file_transfer_info where [msg_id]=?",
                              [&](CppSQLite3Statement& st) { st.BindString(1, id.c_str()); })) {
                released.clear();
                return released;
            }
        }
        // When the commit fails the deletes are undone, so the list must not name records that are
        // still stored.
        if (!tx.Commit())
            released.clear();
    } catch (const CppSQLite3Exception& e) {
        LogError("ReleaseFileTransferPath", e);
        released.clear();
    }
    return released;
}

// A row is replaced when its nFileIdx is already in the table. Saving the same szFileID under
// another nFileIdx adds a second row instead. The table is chosen by the nKey and nSessionType
// inside info, so both must be set before the call.
bool CZelkImmsgDB::SaveFileInfo(const FileInfo& info)
{
    // CreateFileInfoTable below takes the same lock, and UpdateFileInfo calls this method with it
    // held, so m_lock has to let its owning thread enter again.
    CCritSecLock lock(m_lock);
    const std::string table = FileInfoTableName(info.nKey, info.nSessionType);
    if (!IsExistTable(table))
        CreateFileInfoTable(info.nKey, info.nSessionType);
    return ExecuteBound("REPLACE INTO " + table +
                            " (szFileID, szFullFileName, szMD5, szToName, nFileIdx, nSessionType, nKey, "
                            "llFileSize, bIsComplety, bIsUpload, llSendTime) VALUES (?, ?, ?, ?, ?, ?, ?, ?, ?, ?, "
                            "DATETIME(?, 'unixepoch', 'localtime'))",
                        [&](CppSQLite3Statement& st) {
                            st.BindString(1, info.szFileID.c_str());
                            st.BindString(2, info.szFullFileName.c_str());
                            st.BindString(3, info.szMD5.c_str());
                            st.BindString(4, info.szToName.c_str());
                            st.BindInt(5, info.nFileIdx);
                            st.BindInt(6, info.nSessionType);
                            st.BindInt(7, info.nKey);
                            st.BindInt64(8, info.llFileSize);
                            st.BindInt(9, info.bIsComplety ? 1 : 0);
                            st.BindInt(10, info.bIsUpload ? 1 : 0);
                            BindTime(st, 11, info.llSendTime);
                        });
}

// Reads the whole row, changes the one flag and writes the row back under its own nFileIdx, so the
// REPLACE hits the row that was read. When several rows share the file id, only the one with the
// lowest nFileIdx changes. The send time makes the trip from text to seconds and back to text.
bool CZelkImmsgDB::UpdateFileInfo(int32_t key, int32_t sessionType, std::string fileId, bool complete)
{
    CCritSecLock lock(m_lock);
    if (!IsExistTable(FileInfoTableName(key, sessionType)))
        return false;
    FileInfo info;
    if (!GetFileInfo(key, sessionType, fileId, info))
        return false;
    info.bIsComplety = complete;
    return SaveFileInfo(info);
}

// With all set, fileId is ignored and the table is emptied but kept. Otherwise every row with the
// file id goes, not only the one GetFileInfo would return. Creating a missing table first lets the
// delete succeed with nothing to remove, where UpdateFileInfo returns false.
bool CZelkImmsgDB::DeleteFileInfo(int32_t key, int32_t sessionType, std::string fileId, bool all)
{
    CCritSecLock lock(m_lock);
    const std::string table = FileInfoTableName(key, sessionType);
    if (!IsExistTable(table))
        CreateFileInfoTable(key, sessionType);
    if (all)
        return ExecuteBound("delete from " + table, [](CppSQLite3Statement&) {});
    return ExecuteBound("DELETE FROM " + table + " where szFileID = ?",
                        [&](CppSQLite3Statement& st) { st.BindString(1, fileId.c_str()); });
}

// Info is written only when a row was found. The ORDER BY makes the choice among rows with one
// file id repeatable: of nFileIdx 4 and 9 it takes 4.
bool CZelkImmsgDB::GetFileInfo(int32_t key, int32_t sessionType, std::string fileId, FileInfo& info)
{
    CCritSecLock lock(m_lock);
    // No table test: a session without records fails here, logged.
    CppSQLite3Statement* stmt = Prepare(std::string("SELECT ") + kFileInfoColumns + " FROM " +
                                        FileInfoTableName(key, sessionType) +
                                        " where szFileID = ? ORDER BY nFileIdx LIMIT 1");
    if (!stmt)
        return false;
    StatementUse use(stmt);
    stmt->BindString(1, fileId.c_str());
    CDBQuery q;
    if (!SelectStatement(*stmt, q) || q.Eof())
        return false;
    ReadFileInfoRow(q, info);
    return true;
}

// Gives one entry per szFileID, the first row the query returns for it. The query has no ORDER BY,
// so neither the order of the list nor the row kept for a repeated id is fixed by the SQL.
std::vector<FileInfo> CZelkImmsgDB::GetFileInfoList(int32_t key, int32_t sessionType)
{
    CCritSecLock lock(m_lock);
    std::vector<FileInfo> list;
    const std::string table = FileInfoTableName(key, sessionType);
    if (!IsExistTable(table))
        return list;
    CppSQLite3Statement* stmt = Prepare(std::string("SELECT ") + kFileInfoColumns + " FROM " + table);
    if (!stmt)
        return list;
    StatementUse use(stmt);
    CDBQuery q;
    if (!SelectStatement(*stmt, q))
        return list;
    for (; !q.Eof(); q.NextRow()) {
        FileInfo info;
        ReadFileInfoRow(q, info);
        // Compares with every entry kept so far, so the work grows with the square of the number
        // of different files. Rows with an empty szFileID count as the same file and give one
        // entry.
        bool seen = false;
        for (const FileInfo& other : list)
            seen = seen || other.szFileID == info.szFileID;
        if (!seen)
            list.push_back(std::move(info));
    }
    return list;
}

bool CZelkImmsgDB::CreateSendTxtPicParamTable(int32_t table)
{
    CCritSecLock lock(m_lock);
    return ExecuteSQL(("CREATE TABLE [" + SendRecordTableName(table) +
                       "] ( szMsgIdx VARCHAR(256) NOT NULL, txTxtPicJson TEXT NOT NULL, PRIMARY KEY(szMsgIdx))")
                          .c_str());
}

// The message key is the primary key, so a second save for it replaces the stored record. True
// needs both a statement that ran and a row that was written.
bool CZelkImmsgDB::SetSendTxtPicParam(const int32_t& table, const std::string& msgKey, const std::string& record)
{
    CCritSecLock lock(m_lock);
    const std::string name = SendRecordTableName(table);
    if (!IsExistTable(name))
        CreateSendTxtPicParamTable(table);
    int changes = 0;
    const bool ran = ExecuteBound(
        "REPLACE INTO " + name + " (szMsgIdx, txTxtPicJson) VALUES (?, ?)",
        [&](CppSQLite3Statement& st) {
            st.BindString(1, msgKey.c_str());
            st.BindString(2, record.c_str());
        },
        &changes);
    return ran && changes > 0;
}

// Creates a missing table so that the SELECT can be prepared. False means a failure or no rows; a
// caller can't tell which from the result.
bool CZelkImmsgDB::GetSendTxtPicParamList(const int32_t& table, std::map<std::string, std::string>& records)
{
    CCritSecLock lock(m_lock);
    const std::string name = SendRecordTableName(table);
    if (!IsExistTable(name))
        CreateSendTxtPicParamTable(table);
    CppSQLite3Statement* stmt = Prepare("Select szMsgIdx, txTxtPicJson from " + name);
    if (!stmt)
        return false;
    StatementUse use(stmt);
    CDBQuery q;
    if (!SelectStatement(*stmt, q))
        return false;
    bool any = false;
    for (; !q.Eof(); q.NextRow()) {
        // The map is added to, not cleared, and emplace leaves an entry that is already there as
        // it is. A key the caller brought along keeps its value even when the table holds another,
        // and the row still counts for the result.
        records.emplace(q.GetStringField(0), q.GetStringField(1));
        any = true;
    }
    return any;
}

bool CZelkImmsgDB::GetSendTxtPicParam(const int32_t& table, const std::string& msgKey, std::string& record)
{
    CCritSecLock lock(m_lock);
    const std::string name = SendRecordTableName(table);
    if (!IsExistTable(name))
        CreateSendTxtPicParamTable(table);
    CppSQLite3Statement* stmt = Prepare("Select txTxtPicJson from " + name + " where szMsgIdx=?");
    if (!stmt)
        return false;
    StatementUse use(stmt);
    stmt->BindString(1, msgKey.c_str());
    CDBQuery q;
    if (!SelectStatement(*stmt, q) || q.Eof())
        return false;
    record = q.GetStringField(0);
    return true;
}

// Does not ask for the number of changed rows, unlike SetSendTxtPicParam, so the result tells
// whether the statement ran and not whether a record was there.
bool CZelkImmsgDB::DeleteSendTxtPicParam(const int32_t& table, const std::string& msgKey)
{
    CCritSecLock lock(m_lock);
    const std::string name = SendRecordTableName(table);
    if (!IsExistTable(name))
        CreateSendTxtPicParamTable(table);
    return ExecuteBound("Delete from " + name + " where szMsgIdx=?",
                        [&](CppSQLite3Statement& st) { st.BindString(1, msgKey.c_str()); });
}

// The table has no primary key; the UNIQUE on msg_id is what makes REPLACE overwrite, so without
// it a repeated save would pile up rows for one message.
bool CZelkImmsgDB::SaveFileUploadRecord(const std::string& msgId, std::string fileUrl, std::string fullFileName)
{
    CCritSecLock lock(m_lock);
    if (!IsExistTable(kUploadTable))
        ExecuteSQL("CREATE TABLE [tb_file_upload_info] ( [msg_id] NVARCHAR(256) NOT NULL UNIQUE, "
                   "[file_url] NVARCHAR(256) NOT NULL , [full_file_name]  NVARCHAR(256) )");
    int changes = 0;
    const bool ran = ExecuteBound(
        "REPLACE INTO [tb_file_upload_info] ([msg_id], [file_url], [full_file_name]) VALUES (?, ?, ?)",
        [&](CppSQLite3Statement& st) {
            st.BindString(1, msgId.c_str());
            st.BindString(2, fileUrl.c_str());
            st.BindString(3, fullFileName.c_str());
        },
        &changes);
    return ran && changes > 0;
}

// Both outputs are written only on success; on false they keep what the caller had in them.
bool CZelkImmsgDB::GetFileUploadRecord(const std::string& msgId, std::string& fileUrl, std::string& fullFileName)
{
    CCritSecLock lock(m_lock);
    // No table test: asking before any upload was recorded fails and is logged.
    CppSQLite3Statement* stmt =
        Prepare("SELECT file_url, full_file_name FROM tb_file_upload_info where msg_id = ?");
    if (!stmt)
        return false;
    StatementUse use(stmt);
    stmt->BindString(1, msgId.c_str());
    CDBQuery q;
    if (!SelectStatement(*stmt, q) || q.Eof())
        return false;
    fileUrl = q.GetStringField(0);
    fullFileName = q.GetStringField(1);
    return true;
}

// ---- the conversations' file rows --------------------------------------------------------

namespace {

const char kChatFileVersionTable[] = "tb_chat_file_version";
// The numbered steps of the file tables' layout; the version table holds the
// last one done.
constexpr int32_t kChatFileKeyedByMessage = 1;
// A store whose version is below this runs the upgrade: 0 does, 1 returns at once. The rebuild
// loop runs for any lower version, so a further step needs its own number and its own test of the
// version already done.
constexpr int32_t kChatFileLayout = kChatFileKeyedByMessage;

// A row per file message: two files of one name in one conversation are two
// rows.
std::string CreateChatFileTableSql(const std::string& table)
{
    // The path is the primary key and the name is not, which lets equal names stand side by side.
    // The default for local_time applies only when an INSERT leaves the column out;
    // CURRENT_TIMESTAMP is UTC, hence the conversion to local time.
    return "CREATE TABLE [" + table +
           "] ([fid] VARCHAR(512), [name] VARCHAR(256), [path] VARCHAR(512) PRIMARY KEY, "
           "[ttype] INTEGER NOT NULL, [associated_type] INTEGER NOT NULL, [sstate] INTEGER DEFAULT 0, "
           "[local_time] DATETIME DEFAULT(datetime(CURRENT_TIMESTAMP,'localtime')));";
}

} // namespace

// Rebuilds each table by copying it into a new one, since SQLite can't change a primary key in
// place. The rebuilds and the version row share one transaction, so a failure in any table leaves
// all of them and the version as they were, and the next call starts again. With no such tables
// the loop does nothing and only the version is recorded.
bool CZelkImmsgDB::UpgradeChatFileTables()
{
    CCritSecLock lock(m_lock);
    int32_t done = 0;
    if (IsExistTable(kChatFileVersionTable)) {
        CDBQuery q;
        // Finished steps are added as rows, so the largest version is the current one. Without the
        // version table, done stays 0 and the upgrade runs.
        if (SelectSQL((std::string("SELECT max(version) FROM ") + kChatFileVersionTable).c_str(), q) && !q.Eof())
            done = q.GetIntField(0);
    }
    if (done >= kChatFileLayout)
        return true;

    std::vector<std::string> tables;
    {
        CDBQuery q;
        // An underscore matches any one character in LIKE, so both are escaped to be taken
        // literally. The version table starts with tb_ and is not matched. The names are gathered
        // before any change, so that no open query reads the schema while tables are dropped and
        // renamed.
        if (!SelectSQL("SELECT name FROM sqlite_master WHERE type='table' AND name LIKE 'chat\\_file\\_%' "
                       "ESCAPE '\\';",
                       q))
            return false;
        for (; !q.Eof(); q.NextRow())
            tables.push_back(q.GetStringField(0));
    }
    // What is remembered about statements and tables describes the old layout, so it is dropped
    // before the tables are swapped.
    ForgetStatements();
    ForgetTables();
    Transaction tx(*this, [this] { ForgetTables(); });
    if (!tx.Active())
        return false;
    try {
        // Rows were keyed by the file's name; a later write of the same
        // message replaced an earlier one, so the newest row of a message is
        // the one kept.
        for (const std::string& table : tables) {
            const std::string keyed = table + "__keyed";
            // The copy below names sstate, so an older table without the column gets it first; its
            // rows then read as 0.
            if (!IsExistColumn(table, "sstate") &&
                !ExecuteSQL(("ALTER TABLE [" + table + "] ADD [sstate] COLUMN INTEGER DEFAULT 0;").c_str()))
                return false;
            // Passing NULL explicitly keeps the column default out of the copy. Leaving local_time
            // out instead would stamp the old rows with the time of the upgrade.
            const std::string time = IsExistColumn(table, "local_time") ? "local_time" : "NULL";
            // The rowid order decides which duplicate survives: for rows 3 and 8 with one path, 3
            // is copied first and 8 replaces it. Rows without a path are left out, because SQLite
            // lets a text primary key hold any number of NULLs and a lookup by path never finds
            // them. The old table has to be dropped before the copy can take its name.
            if (!ExecuteSQL(("DROP TABLE IF EXISTS [" + keyed + "];").c_str()) ||
                !ExecuteSQL(CreateChatFileTableSql(keyed).c_str()) ||
                !ExecuteSQL(("INSERT OR REPLACE INTO [" + keyed +
                             "] (fid, name, path, ttype, associated_type, sstate, local_time) "
                             "SELECT fid, name, path, ttype, associated_type, sstate, " +
                             time + " FROM [" + table + "] WHERE path IS NOT NULL ORDER BY rowid;")
                                .c_str()) ||
                !ExecuteSQL(("DROP TABLE [" + table + "];").c_str()) ||
                !ExecuteSQL(("ALTER TABLE [" + keyed + "] RENAME TO [" + table + "];").c_str()))
                return false;
        }
        if (!ExecuteSQL((std::string("CREATE TABLE IF NOT EXISTS [") + kChatFileVersionTable +
                         "] (version INTEGER);")
                            .c_str()) ||
            !ExecuteBound(std::string("INSERT INTO [") + kChatFileVersionTable + "] (version) VALUES (?);",
                          [](CppSQLite3Statement& st) { st.BindInt(1, kChatFileKeyedByMessage); }))
            return false;
        ForgetStatements();
        return tx.Commit();
    } catch (const CppSQLite3Exception& e) {
        LogError("UpgradeChatFileTables", e);
    }
    // Reached only after an exception. The transaction is still open here and is rolled back by
    // its destructor as the function returns.
    ForgetStatements();
    return false;
}

// Takes no lock, so the caller must hold m_lock, which also covers m_tables. A table made here
// already has sstate and needs no column test; a table that was there before may lack it and gets
// it added.
bool CZelkImmsgDB::EnsureChatFileTable(const std::string& table)
{
    if (!HasTable(table)) {
        if (!ExecuteSQL(CreateChatFileTableSql(table).c_str()))
            return false;
        // Noted only after the create succeeded, so that a failed create is tried again at the
        // next call.
        m_tables.insert(table);
        return true;
    }
    if (IsExistColumn(table, "sstate"))
        return true;
    return ExecuteSQL(("ALTER TABLE [" + table + "] ADD [sstate] COLUMN INTEGER DEFAULT 0;").c_str());
}

// One row per path: a second save for the path replaces the first. The statement leaves local_time
// out, and REPLACE inserts a fresh row, so the column holds the local time of the last save, not
// of the first.
bool CZelkImmsgDB::SaveChatFile(const ChatFileKey& key, const ChatFile& file)
{
    CCritSecLock lock(m_lock);
    const std::string table = ChatFileTableName(key.k0, key.k1);
    if (!EnsureChatFileTable(table))
        return false;
    int changes = 0;
    const bool ran = ExecuteBound(
        "REPLACE INTO [" + table + "] (fid, name, path, ttype, associated_type, sstate) VALUES (?, ?, ?, ?, ?, ?);",
        [&](CppSQLite3Statement& st) {
            st.BindString(1, file.first.c_str());
            st.BindString(2, file.second.c_str());
            st.BindString(3, key.path.c_str());
            st.BindInt(4, file.ttype);
            st.BindInt(5, file.associated_type);
            st.BindInt(6, file.sstate);
        },
        &changes);
    return ran && changes > 0;
}

bool CZelkImmsgDB::GetChatFileByPath(const ChatFileKey& key, ChatFile& file)
{
    CCritSecLock lock(m_lock);
    const std::string table = ChatFileTableName(key.k0, key.k1);
    // HasTable is asked first so that a lookup never creates a table. For one that exists,
    // EnsureChatFileTable then only adds a missing sstate, which the SELECT below names and could
    // not be prepared without.
    if (!HasTable(table) || !EnsureChatFileTable(table))
        return false;
    CppSQLite3Statement* stmt =
        Prepare("SELECT name, path, ttype, associated_type, sstate FROM [" + table + "] WHERE path = ?");
    if (!stmt)
        return false;
    StatementUse use(stmt);
    stmt->BindString(1, key.path.c_str());
    CDBQuery q;
    if (!SelectStatement(*stmt, q) || q.Eof())
        return false;
    file.first = q.GetStringField(0);
    file.second = q.GetStringField(1);
    file.ttype = q.GetIntField(2);
    file.associated_type = q.GetIntField(3);
    file.sstate = q.GetIntField(4);
    return true;
}

} // namespace Quarn
