/*
 * Stores an account's app data in six SQLite tables: categories, versions, app records, data
 * versions, tips and alert values. OpenDB has to come first, since it connects the file and
 * creates the tables that are missing. After that a call takes m_lock, compiles a CBoundStatement
 * on m_db and either changes rows through Run or steps through a result with a CReadQuery;
 * DeleteAppList is the exception and writes its ids into the text. Saving a record replaces the
 * row with the same key. 64-bit stamps and versions are converted to decimal text on the way in
 * and back to numbers on the way out.
 */
#include "ZelkAppManagerDB.h"

#include "DataSourceHelpers.h"
#include "StoreSql.h"

namespace Quarn {

namespace {

// Existing files spell the category priority "poritity"; the name stays.
const struct {
    // OpenDB looks the table up by this name and runs the statement beside it just when the table
    // is missing. A column changed here therefore does not reach files that already have the
    // table.
    const char* name;
    const char* create;
} kTables[] = {
    {"appcategory",
        "CREATE TABLE [appcategory] ([category_id] INTEGER PRIMARY KEY, [category_name] NVARCHAR(256) NOT NULL, "
        "[poritity] INTEGER NOT NULL, [s_last_update] NVARCHAR(128))"},
    {"appversion",
        "CREATE TABLE [appversion] ([app_id] INTEGER PRIMARY KEY, [app_state] INTEGER NOT NULL, "
        "[s_last_update] NVARCHAR(128), [logo_version] NVARCHAR(128), [package_version] NVARCHAR(128))"},
    {"appinfo",
        "CREATE TABLE [appinfo] ([app_id] INTEGER PRIMARY KEY, [app_code] NVARCHAR(256), [app_name] NVARCHAR(256), "
        "[app_type] INTEGER NOT NULL, [sub_type] NVARCHAR(256), [app_desc] NVARCHAR(256), [priority] INTEGER NOT NULL, "
        "[app_category] INTEGER NOT NULL, [app_usetype] INTEGER NOT NULL, [enter_url] VARCHAR(4096) NOT NULL, "
        "[s_last_update] NVARCHAR(128))"},
    {"data_version",
        "CREATE TABLE [data_version] ([type] INTEGER PRIMARY KEY NOT NULL, [timestamp] NVARCHAR(128) NOT NULL)"},
    {"app_tip",
        "CREATE TABLE [app_tip] ([app_type] INTEGER NOT NULL, [app_id] INTEGER NOT NULL, [msg_count] INTEGER NOT NULL, "
        "[last_msg_url] NVARCHAR(256), [last_msg_title] NVARCHAR(256), [last_msg_content] NVARCHAR(256), "
        "PRIMARY KEY ([app_type], [app_id]))"},
    {"app_alert",
        "CREATE TABLE [app_alert] ([app_id] INTEGER PRIMARY KEY, [alert_receive] INTEGER NOT NULL, "
        "[alert_acquire] INTEGER NOT NULL)"},
};

// Serves both as the statement text and as the name under which a failed read is logged.
const char kSelectAppAlert[] = "SELECT * FROM [app_alert] where app_id = ?";

// Fills the stored fields only; the two texts the store does not keep stay
// as the caller's record had them.
void ReadAppInfo(const CDBQuery& q, Zelk::AppInfo& app)
{
    // Columns are fetched by name, so the order in which an existing file holds them does not
    // matter to the SELECT * statements.
    app.app_id = q.GetIntField("app_id");
    app.app_code = q.GetStringField("app_code");
    app.app_name = q.GetStringField("app_name");
    app.app_type = q.GetIntField("app_type");
    app.sub_type = q.GetStringField("sub_type");
    app.app_desc = q.GetStringField("app_desc");
    app.priority = q.GetIntField("priority");
    app.app_category = q.GetIntField("app_category");
    app.app_usetype = q.GetIntField("app_usetype");
    app.enter_url = q.GetStringField("enter_url");
    app.s_last_update = StringToInt64(q.GetStringField("s_last_update"));
}

} // namespace

// The connection check lets this follow an earlier CloseDB.
ZelkAppManagerDB::~ZelkAppManagerDB()
{
    CCritSecLock lock(m_lock);
    if (m_db.IsConnected())
        m_db.Close();
}

// May be called again on an open store: a sound connection is kept and path is then ignored, even
// a null one, while a damaged connection is made anew.
bool ZelkAppManagerDB::OpenDB(const char* path)
{
    CCritSecLock lock(m_lock);
    if (!m_db.IsConnected() || m_db.IsDamaged()) {
        // The path arrives in the ANSI code page, and SQLite takes file names in UTF-8.
        if (!path || !m_db.ConnectChecked(AnsiToUtf8(path).c_str()))
            return false;
    }
    bool ok = true;
    for (const auto& table : kTables) {
        // A table that cannot be created turns the result false, but the remaining ones are still
        // tried and the connection stays open.
        if (!m_db.IsExistTable(table.name) && !m_db.ExecuteSQL(table.create))
            ok = false;
    }
    return ok;
}

// Closing a store that is not open counts as success. Statements here live only within one call,
// so under the lock none is left to hold the connection.
bool ZelkAppManagerDB::CloseDB()
{
    CCritSecLock lock(m_lock);
    if (m_db.IsConnected())
        m_db.Close();
    return true;
}

// REPLACE drops the row with the same category_id and inserts the new one, so one call both adds
// and updates.
bool ZelkAppManagerDB::SaveAppCategory(const Zelk::AppCategory& c)
{
    // Declared before the statement so that it goes last: locals are destroyed in reverse order,
    // and the statement is finalized while the lock is still held.
    CCritSecLock lock(m_lock);
    CBoundStatement st(m_db,
        "REPLACE INTO [appcategory] ([category_id], [category_name], [poritity], "
        "[s_last_update]) VALUES (?, ?, ?, ?)");
    // Run gives the rows changed, or -1 on failure, so a written row shows as more than 0.
    return st.Run(c.category_id, c.category_name, c.poritity, Int64ToString(c.s_last_update)) > 0;
}

// Appends to list without clearing it, highest poritity first. An empty table gives true; a step
// that fails midway gives false, with the rows read before it left in the list.
bool ZelkAppManagerDB::GetAppCategoryList(Zelk::AppCategorySeq& list)
{
    static const char sql[] = "SELECT * FROM [appcategory] ORDER BY [poritity] DESC";
    CCritSecLock lock(m_lock);
    CBoundStatement st(m_db, sql);
    return CReadQuery(st, sql).AppendRows(list, [](const CDBQuery& q, Zelk::AppCategory& c) {
        c.category_id = q.GetIntField("category_id");
        c.category_name = q.GetStringField("category_name");
        c.poritity = q.GetIntField("poritity");
        c.s_last_update = StringToInt64(q.GetStringField("s_last_update"));
    });
}

// False means either that there is no such row or that the read failed.
bool ZelkAppManagerDB::IsAppCategoryExist(int categoryId)
{
    static const char sql[] = "select 1 from [appcategory] where [category_id] = ?";
    CCritSecLock lock(m_lock);
    CBoundStatement st(m_db, sql);
    return CReadQuery(st, sql, categoryId).Any();
}

bool ZelkAppManagerDB::SaveAppVersion(const Zelk::AppVersion& v)
{
    CCritSecLock lock(m_lock);
    CBoundStatement st(m_db,
        "REPLACE INTO [appversion] ([app_id], [app_state], [s_last_update], [logo_version], "
        "[package_version]) VALUES (?, ?, ?, ?, ?)");
    return st.Run(v.app_id, v.app_state, Int64ToString(v.s_last_update), Int64ToString(v.logo_version),
               Int64ToString(v.package_version)) > 0;
}

bool ZelkAppManagerDB::DeleteAppList(const std::vector<int>& appIds)
{
    // Nothing to delete is success, and the file is not touched.
    if (appIds.empty())
        return true;
    // Only integers go into the text, and a list of any length stays one
    // statement (bound parameters are limited in number).
    std::string sql = "DELETE FROM [appinfo] WHERE app_id = 0 ";
    // Starting from a complete condition lets each id be added with the same " or" in front. Ids 5
    // and 7 end up as "app_id = 0  or app_id = 5 or app_id = 7;", so a row with id 0 matches as
    // well.
    for (int id : appIds)
        sql += " or app_id = " + std::to_string(id);
    sql += ";";
    // Building the text needs no shared state, so the lock is held for the delete alone.
    CCritSecLock lock(m_lock);
    return m_db.ExecuteSQL(sql.c_str());
}

bool ZelkAppManagerDB::GetAppVersionList(Zelk::AppVersionSeq& list)
{
    static const char sql[] = "SELECT * FROM [appversion] WHERE app_state = ? ORDER BY app_id ASC";
    CCritSecLock lock(m_lock);
    CBoundStatement st(m_db, sql);
    // Binds 0 to app_state: versions saved with another state are left out of the list.
    return CReadQuery(st, sql, 0).AppendRows(list, [](const CDBQuery& q, Zelk::AppVersion& v) {
        v.app_id = q.GetIntField("app_id");
        v.app_state = q.GetIntField("app_state");
        v.s_last_update = StringToInt64(q.GetStringField("s_last_update"));
        v.logo_version = StringToInt64(q.GetStringField("logo_version"));
        v.package_version = StringToInt64(q.GetStringField("package_version"));
    });
}

bool ZelkAppManagerDB::SaveAppInfo(const Zelk::AppInfo& a)
{
    CCritSecLock lock(m_lock);
    // Values are bound by position. A new column needs its placeholder, its argument at the same
    // place in Run, and a line in ReadAppInfo.
    CBoundStatement st(m_db,
        "REPLACE INTO [appinfo] ([app_id], [app_code], [app_name], [app_type], [sub_type], "
        "[app_desc], [priority], [app_category], [app_usetype], [enter_url], [s_last_update]) "
        "VALUES (?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?)");
    return st.Run(a.app_id, a.app_code, a.app_name, a.app_type, a.sub_type, a.app_desc, a.priority, a.app_category,
               a.app_usetype, a.enter_url, Int64ToString(a.s_last_update)) > 0;
}

// With no matching row the result is false and app keeps what it held.
bool ZelkAppManagerDB::GetAppInfoByCode(const std::string& appCode, Zelk::AppInfo& app)
{
    static const char sql[] = "SELECT * FROM [appinfo] WHERE app_code = ?";
    CCritSecLock lock(m_lock);
    CBoundStatement st(m_db, sql);
    return CReadQuery(st, sql, appCode).Rows([&](CDBQuery& q) {
        if (q.Eof())
            return false;
        // app_code is not declared unique, so several rows can match; each overwrites app and the
        // last one read stays.
        for (; !q.Eof(); q.NextRow())
            ReadAppInfo(q, app);
        return true;
    });
}

bool ZelkAppManagerDB::ReadAppInfoList(const char* sql, Zelk::AppInfoSeq& list, int value, const std::string* text)
{
    CBoundStatement st(m_db, sql);
    // The number of bound values is fixed at compile time, so the one- and two-placeholder
    // statements need separate calls.
    return text ? CReadQuery(st, sql, value, *text).AppendRows(list, ReadAppInfo)
                : CReadQuery(st, sql, value).AppendRows(list, ReadAppInfo);
}

bool ZelkAppManagerDB::GetAppInfoListByType(int appType, const std::string& subType, Zelk::AppInfoSeq& list)
{
    CCritSecLock lock(m_lock);
    // An empty subType drops that condition and lists the whole type, whatever sub_type its rows
    // have.
    if (subType.empty())
        return ReadAppInfoList("SELECT * FROM [appinfo] WHERE app_type = ?", list, appType, nullptr);
    return ReadAppInfoList("SELECT * FROM [appinfo] WHERE app_type = ? AND sub_type = ?", list, appType, &subType);
}

bool ZelkAppManagerDB::GetAppInfoListByCategory(int categoryId, Zelk::AppInfoSeq& list)
{
    CCritSecLock lock(m_lock);
    // app_id settles ties: apps 9 and 3 with equal priority come out as 3, then 9.
    return ReadAppInfoList(
        "SELECT * FROM [appinfo] WHERE app_category = ? ORDER BY priority DESC, app_id ASC", list, categoryId, nullptr);
}

// app_id is the primary key, so there is one row at most; without one, app is left alone and the
// result is false.
bool ZelkAppManagerDB::GetAppInfo(int appId, Zelk::AppInfo& app)
{
    static const char sql[] = "SELECT * FROM [appinfo] WHERE app_id = ?";
    CCritSecLock lock(m_lock);
    CBoundStatement st(m_db, sql);
    return CReadQuery(st, sql, appId).FirstRow([&](const CDBQuery& q) {
        ReadAppInfo(q, app);
    });
}

// Holds one stamp per type; a later call for the same type overwrites it.
bool ZelkAppManagerDB::SetDataVersion(int type, int64_t time)
{
    CCritSecLock lock(m_lock);
    CBoundStatement st(m_db, "REPLACE INTO [data_version] ([type], [timestamp]) VALUES (?, ?)");
    return st.Run(type, Int64ToString(time)) > 0;
}

// time is written only when a row exists, so a caller can tell "never set" (false) from a stored 0
// (true).
bool ZelkAppManagerDB::GetDataVersion(int type, int64_t& time)
{
    static const char sql[] = "SELECT [timestamp] FROM [data_version] WHERE [type] = ?";
    CCritSecLock lock(m_lock);
    CBoundStatement st(m_db, sql);
    return CReadQuery(st, sql, type).FirstRow([&](const CDBQuery& q) {
        time = StringToInt64(q.GetStringField("timestamp"));
    });
}

// The key is the pair of app_type and app_id, so the same app_id can have one tip under each type.
bool ZelkAppManagerDB::SaveAppTip(const AppTip& t)
{
    CCritSecLock lock(m_lock);
    CBoundStatement st(m_db,
        "REPLACE INTO [app_tip] ([app_type], [app_id], [msg_count], [last_msg_url], "
        "[last_msg_title], [last_msg_content]) VALUES (?, ?, ?, ?, ?, ?)");
    return st.Run(t.app_type, t.app_id, t.msg_count, t.last_msg_url, t.last_msg_title, t.last_msg_content) > 0;
}

bool ZelkAppManagerDB::DeleteAppTip(int appType, int appId)
{
    CCritSecLock lock(m_lock);
    CBoundStatement st(m_db, "DELETE FROM [app_tip] WHERE app_type = ? and app_id = ?");
    // Zero rows deleted still counts as success; only the -1 of a failed run gives false.
    return st.Run(appType, appId) >= 0;
}

bool ZelkAppManagerDB::GetAppTipList(std::vector<AppTip>& list)
{
    static const char sql[] = "SELECT * FROM [app_tip]";
    CCritSecLock lock(m_lock);
    CBoundStatement st(m_db, sql);
    return CReadQuery(st, sql).Rows([&](CDBQuery& q) {
        for (; !q.Eof(); q.NextRow()) {
            AppTip t;
            t.app_type = q.GetIntField("app_type");
            t.app_id = q.GetIntField("app_id");
            t.msg_count = q.GetIntField("msg_count");
            t.last_msg_url = q.GetStringField("last_msg_url");
            t.last_msg_title = q.GetStringField("last_msg_title");
            t.last_msg_content = q.GetStringField("last_msg_content");
            list.push_back(t);
        }
        return true;
    });
}

// A negative argument keeps the stored value. With 1 and 0 stored, the arguments -1 and 1 write 1
// and 1; with no row yet, they write 0 and 1.
bool ZelkAppManagerDB::SetAppAlert(int appId, int alertReceive, int alertAcquire)
{
    CCritSecLock lock(m_lock);
    int storedReceive = 0;
    int storedAcquire = 0;
    // The old values must be read before the REPLACE, which rewrites the whole row. A failed read
    // stops here, or the zeros above would be saved as if they had been stored. The call takes
    // m_lock a second time on this thread.
    if (!GetAppAlert(appId, storedReceive, storedAcquire))
        return false;
    CBoundStatement st(m_db, "REPLACE INTO [app_alert] ([app_id], [alert_receive], [alert_acquire]) VALUES (?, ?, ?)");
    return st.Run(appId, alertReceive < 0 ? storedReceive : alertReceive,
               alertAcquire < 0 ? storedAcquire : alertAcquire) > 0;
}

bool ZelkAppManagerDB::GetAppAlert(int appId, int& alertReceive, int& alertAcquire)
{
    CCritSecLock lock(m_lock);
    CBoundStatement st(m_db, kSelectAppAlert);
    return CReadQuery(st, kSelectAppAlert, appId).Rows([&](CDBQuery& q) {
        // An app without a row reads as 0 and 0 with a true result, which SetAppAlert relies on to
        // create the first row. When the select itself fails this is not reached and the outputs
        // stay unchanged.
        alertReceive = 0;
        alertAcquire = 0;
        if (!q.Eof()) {
            alertReceive = q.GetIntField("alert_receive");
            alertAcquire = q.GetIntField("alert_acquire");
        }
        return true;
    });
}

} // namespace Quarn
