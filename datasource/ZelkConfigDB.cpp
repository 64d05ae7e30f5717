/*
 * Keeps the settings of a store as text under string keys in tb_system_config, and two lists of
 * reply messages in tables of equal layout. Typed setters turn their value into text for SetText;
 * typed getters parse what GetStringValue finds and fall back to a default, which for the folders
 * comes from m_pShareData. The public reply methods only choose a table name for the shared
 * helpers that do the work. OpenDB has to run first to connect the file and create the tables.
 * Methods hold m_lock while calling others that take it again, so the lock must be re-entrant.
 */
#include "ZelkConfigDB.h"

#include "DataSourceFactory.h"
#include "DataSourceHelpers.h"

#include <ZelkDataSource/DataSourceLoader.h>

#include <cstdlib>

namespace Quarn {

namespace {

const char kFasterTable[] = "faster_reply_message_table";
const char kAutoTable[] = "auto_reply_message_table";

// UNIQUE on [key] is what makes the REPLACE in SetText overwrite a setting instead of adding a
// second row for it. The new row also gets a new keyid, so keyid does not identify a setting.
const char kCreateSystemConfig[] =
    "CREATE TABLE [tb_system_config] ([keyid] INTEGER PRIMARY KEY AUTOINCREMENT, "
    "[key] NVARCHAR(256) NOT NULL UNIQUE, [value] NVARCHAR(256))";

// key_index is supplied by the caller and identifies a reply within its own table, so both lists
// can use the same numbers.
std::string CreateReplyTable(const char* table)
{
    return std::string("CREATE TABLE [") + table +
           "] ([key_index] INTEGER PRIMARY KEY NOT NULL UNIQUE, [msg_value] NVARCHAR(256), "
           "[selected] INTEGER)";
}

// The store reaches the shared settings through the export of the library file
// in the program folder. Where that file is not there (a program that linked
// the classes directly), the library's own factory gives the same object.
IZelkShareData* BindShareData()
{
    IZelkShareData* share = nullptr;
    QueryDataSource(LoadDataSource(WideToUtf8(GetExeDir(true))), IID_IZelkShareData, share);
    // Still null when the library file could not supply the object. If the factory fails too, null
    // is returned, and the folder getters check for that.
    if (!share) {
        void* object = nullptr;
        if (CDataSourceFactory::Instance().QueryInterface(&IID_IZelkShareData, &object) == ZQ_S_OK)
            share = static_cast<IZelkShareData*>(object);
    }
    return share;
}

} // namespace

CZelkConfigDB::CZelkConfigDB() : m_pShareData(BindShareData()) {}

// Takes the settings object from the caller instead of looking it up; null is accepted and leaves
// the folder getters without their fallback.
CZelkConfigDB::CZelkConfigDB(IZelkShareData* shareData) : m_pShareData(shareData) {}

CZelkConfigDB::~CZelkConfigDB()
{
    CCritSecLock lock(m_lock);
    m_db.Close();
}

// Unlike the apps store, connects on each call, passes path on without converting it, and stops at
// the first table that cannot be created. The connection is not closed in that case.
bool CZelkConfigDB::OpenDB(const char* path)
{
    CCritSecLock lock(m_lock);
    if (!path || !m_db.ConnectChecked(path))
        return false;
    if (!m_db.IsExistTable("tb_system_config") && !m_db.ExecuteSQL(kCreateSystemConfig))
        return false;
    for (const char* table : {kFasterTable, kAutoTable}) {
        if (!m_db.IsExistTable(table) && !m_db.ExecuteSQL(CreateReplyTable(table).c_str()))
            return false;
    }
    return true;
}

bool CZelkConfigDB::CloseDB()
{
    CCritSecLock lock(m_lock);
    return m_db.Close();
}

// --- general values ----------------------------------------------------------

bool CZelkConfigDB::SetText(const char* key, const std::string& value)
{
    CCritSecLock lock(m_lock);
    // Has to come before the binding, since a std::string cannot be built from a null pointer.
    if (!key)
        return false;
    return m_db.ExecuteBound("REPLACE INTO tb_system_config ([key], [value]) VALUES (?, ?)",
                             [&](CppSQLite3Statement& s) {
                                 s.BindString(1, std::string(key));
                                 s.BindString(2, value);
                             });
}

// found tells a setting stored as empty text from a missing one, as both return an empty string.
// It is also false when the key is null or the read fails.
std::string CZelkConfigDB::GetStringValue(const char* key, bool& found)
{
    CCritSecLock lock(m_lock);
    found = false;
    if (!key)
        return {};
    // The query steps through the statement's result, so the statement is declared first and
    // destroyed last.
    CppSQLite3Statement stmt;
    CDBQuery query;
    if (!m_db.SelectBound("select value from tb_system_config where key = ?",
                          [&](CppSQLite3Statement& s) { s.BindString(1, std::string(key)); }, stmt,
                          query) ||
        query.Eof())
        return {};
    found = true;
    return query.GetStringField(0);
}

bool CZelkConfigDB::SetIntValue(const char* key, int value)
{
    return SetText(key, std::to_string(value));
}

// Gives -1 when the key is missing, so a stored -1 can be told apart only by found. Text that is
// not a number reads as 0.
int CZelkConfigDB::GetIntValue(const char* key, bool& found)
{
    const std::string text = GetStringValue(key, found);
    return found ? std::atoi(text.c_str()) : -1;
}

bool CZelkConfigDB::SetBoolValue(const char* key, bool value)
{
    return SetText(key, value ? "1" : "0");
}

// Any number other than 0 is true. A word such as "true" parses as 0 and so reads as false.
bool CZelkConfigDB::GetBoolValue(const char* key, bool& found)
{
    const int value = GetIntValue(key, found);
    return found && value != 0;
}

// Null is stored as empty text, which TextOrDefault treats like a missing key; this is how a text
// setting goes back to its default.
bool CZelkConfigDB::SetStringValue(const char* key, const char* value)
{
    return SetText(key, value ? std::string(value) : std::string());
}

// Tests the text and not found, so that an empty stored value gives the fallback too.
std::string CZelkConfigDB::TextOrDefault(const char* key, const std::string& fallback)
{
    bool found = false;
    const std::string text = GetStringValue(key, found);
    return text.empty() ? fallback : text;
}

// --- hot keys ----------------------------------------------------------------

bool CZelkConfigDB::GetHotKey(const char* codeKey, const char* modKey, uint16_t defaultCode,
                              uint16_t defaultModifiers, uint16_t& keyCode, uint16_t& modifiers)
{
    // Held across both reads, so that no other thread's SetHotKey can change the pair between
    // them.
    CCritSecLock lock(m_lock);
    bool codeFound = false;
    bool modFound = false;
    const int code = GetIntValue(codeKey, codeFound);
    const int mods = GetIntValue(modKey, modFound);
    // The pair is taken whole or not at all. With code 70 and modifiers 0 stored and defaults of
    // 90 and 3, the result is 90 and 3, not 70 and 3.
    if (codeFound && modFound && code != 0 && mods != 0) {
        keyCode = static_cast<uint16_t>(code);
        modifiers = static_cast<uint16_t>(mods);
    } else {
        keyCode = defaultCode;
        modifiers = defaultModifiers;
    }
    return true;
}

// getter must be the one that reads the same two keys, because its defaults take part in the
// comparison.
bool CZelkConfigDB::SetHotKey(const char* codeKey, const char* modKey, uint16_t keyCode,
                              uint16_t modifiers,
                              bool (CZelkConfigDB::*getter)(uint16_t&, uint16_t&))
{
    CCritSecLock lock(m_lock);
    uint16_t currentCode = 0;
    uint16_t currentModifiers = 0;
    (this->*getter)(currentCode, currentModifiers);
    // Compares with the key in effect, stored or default. On a new file, setting the main window
    // key to 90 and 3 gives false and writes nothing.
    if (currentCode == keyCode && currentModifiers == modifiers)
        return false; // unchanged: the caller need not register the key again
    SetIntValue(codeKey, keyCode);
    SetIntValue(modKey, modifiers);
    return true;
}

bool CZelkConfigDB::GetShowMainWndHotKey(uint16_t& keyCode, uint16_t& modifiers)
{
    // The two key names must stay the same as in the matching setter, or a saved hot key would
    // never be read back.
    return GetHotKey("iShowMainWndKeyCode", "iShowMainWndModifiers", 90, 3, keyCode, modifiers);
}

bool CZelkConfigDB::GetScreenShotsHotKey(uint16_t& keyCode, uint16_t& modifiers)
{
    return GetHotKey("iScreenShotsKeyCode", "iScreenShotsModifiers", 88, 3, keyCode, modifiers);
}

bool CZelkConfigDB::GetGetMsgHotKey(uint16_t& keyCode, uint16_t& modifiers)
{
    return GetHotKey("iGetMsgKeyCode", "iGetMsgModifiers", 65, 4, keyCode, modifiers);
}

bool CZelkConfigDB::SetShowMainWndHotKey(uint16_t keyCode, uint16_t modifiers)
{
    return SetHotKey("iShowMainWndKeyCode", "iShowMainWndModifiers", keyCode, modifiers,
                     &CZelkConfigDB::GetShowMainWndHotKey);
}

bool CZelkConfigDB::SetScreenShotsHotKey(uint16_t keyCode, uint16_t modifiers)
{
    return SetHotKey("iScreenShotsKeyCode", "iScreenShotsModifiers", keyCode, modifiers,
                     &CZelkConfigDB::GetScreenShotsHotKey);
}

bool CZelkConfigDB::SetGetMsgHotKey(uint16_t keyCode, uint16_t modifiers)
{
    return SetHotKey("iGetMsgKeyCode", "iGetMsgModifiers", keyCode, modifiers,
                     &CZelkConfigDB::GetGetMsgHotKey);
}

// --- folders, font and sounds ------------------------------------------------

std::string CZelkConfigDB::GetUserDataFilePath()
{
    const std::string text = TextOrDefault("strUserDataFile", std::string());
    // A stored folder wins; without one and without share data the result is empty.
    if (!text.empty() || !m_pShareData)
        return text;
    return WideToUtf8(m_pShareData->GetDataRootDir());
}

std::string CZelkConfigDB::GetReceiveFilePath()
{
    // The key keeps this spelling because SetReceiveFilePath writes it; changing it would lose the
    // folders already saved.
    std::string path = TextOrDefault("strReciveFile", std::string());
    if (path.empty() && m_pShareData)
        path = WideToUtf8(m_pShareData->GetFileCacheDir());
    // Without any folder there is nothing to complete or create ("/" would
    // name the file-system root).
    if (path.empty())
        return path;
    // back() needs a non-empty string, which the return above ensures. "D:/files" becomes
    // "D:/files/", so callers can append a file name directly.
    if (path.back() != '/')
        path.push_back('/');
    const std::wstring folder = Utf8ToWide(path);
    // Reading the setting creates the folder when it is missing. The path is returned whether or
    // not that worked, and a fallback folder is not written to the store.
    if (!DirExists(folder))
        CreateDirectories(folder);
    return path;
}

bool CZelkConfigDB::SetReceiveFilePath(const char* path)
{
    return SetStringValue("strReciveFile", path);
}

// Gives the folder as it is stored: no slash is added and nothing is created, unlike
// GetReceiveFilePath.
std::string CZelkConfigDB::GetCacheFilePath()
{
    const std::string text = TextOrDefault("strCacheFile", std::string());
    if (!text.empty() || !m_pShareData)
        return text;
    return WideToUtf8(m_pShareData->GetOtherCacheDir());
}

bool CZelkConfigDB::SetFontName(const char* name)
{
    return SetStringValue("FontName", name);
}

void CZelkConfigDB::SetFontSize(int size)
{
    SetIntValue("FontSize", size);
}

void CZelkConfigDB::SetFontColor(long color)
{
    // A long, so it goes through SetText and not SetIntValue; GetFontColor reads it back with
    // atol.
    SetText("FontColor", std::to_string(color));
}

void CZelkConfigDB::SetFontBold(bool bold)
{
    SetBoolValue("FontBold", bold);
}

void CZelkConfigDB::SetFontItalic(bool italic)
{
    SetBoolValue("FontItalic", italic);
}

void CZelkConfigDB::SetFontUnderLine(bool underline)
{
    SetBoolValue("FontUnderLine", underline);
}

std::string CZelkConfigDB::GetFontName()
{
    // Spelled as UTF-8 bytes, so the name does not depend on the encoding of this source file. An
    // empty stored name gives it as well.
    return TextOrDefault("FontName", "\xe5\xae\x8b\xe4\xbd\x93"); // 宋体
}

int CZelkConfigDB::GetFontSize()
{
    bool found = false;
    const int size = GetIntValue("FontSize", found);
    // The default applies only to a missing key; a stored 0, or text that is not a number, comes
    // back as 0.
    return found ? size : 14;
}

long CZelkConfigDB::GetFontColor()
{
    bool found = false;
    const std::string text = GetStringValue("FontColor", found);
    // A missing key also gives empty text, so this one test covers both cases and found is not
    // needed.
    return text.empty() ? 0 : std::atol(text.c_str());
}

bool CZelkConfigDB::GetFontBold()
{
    bool found = false;
    // found can be ignored because GetBoolValue already gives false for a missing key, which is
    // the default here; italic and underline work the same way.
    return GetBoolValue("FontBold", found);
}

bool CZelkConfigDB::GetFontItalic()
{
    bool found = false;
    return GetBoolValue("FontItalic", found);
}

bool CZelkConfigDB::GetFontUnderLine()
{
    bool found = false;
    return GetBoolValue("FontUnderLine", found);
}

// The default is a file below the program folder. The name is appended without a slash, so
// GetExeDir(true) has to end in one. Whether the file exists is not checked, here or in the two
// getters below.
std::string CZelkConfigDB::GetLoginVoicePath()
{
    // A key of its own: the user data folder's key would hand out a folder as
    // a sound file.
    return TextOrDefault("strLoginVoicePath",
                         WideToUtf8(GetExeDir(true)) + "sound/userlogin.wav");
}

std::string CZelkConfigDB::GetSystemVoicePath()
{
    return TextOrDefault("strSystemVoicePath", WideToUtf8(GetExeDir(true)) + "sound/msg.wav");
}

std::string CZelkConfigDB::GetOnlineVoicePath()
{
    return TextOrDefault("strOnlineVoicePath",
                         WideToUtf8(GetExeDir(true)) + "sound/CallBack.wav");
}

bool CZelkConfigDB::GetEnterCtrl()
{
    bool found = false;
    const bool value = GetBoolValue("bIsEnterCtrl", found);
    // The default is true, while GetBoolValue gives false for a missing key, so found has to
    // decide.
    return found ? value : true;
}

// --- reply lists -------------------------------------------------------------
// The table names are the store's own constants; only values are bound.

bool CZelkConfigDB::AddReply(const char* table, const ReplyMessage& reply)
{
    CCritSecLock lock(m_lock);
    // A reply with the same key_index is replaced whole. Adding one as selected does not clear the
    // mark on other rows; SelectReply does that.
    const std::string sql = std::string("REPLACE INTO [") + table +
                            "] ([key_index], [msg_value], [selected]) VALUES (?, ?, ?)";
    return m_db.ExecuteBound(sql.c_str(), [&](CppSQLite3Statement& s) {
        s.BindInt(1, reply.key_index);
        s.BindString(2, reply.msg_value);
        s.BindInt(3, reply.selected ? 1 : 0);
    });
}

// Empty text can mean no such reply, a failed read or a reply whose text is empty; the caller
// cannot tell which.
std::string CZelkConfigDB::GetReply(const char* table, int keyIndex)
{
    CCritSecLock lock(m_lock);
    const std::string sql =
        std::string("select [msg_value] from [") + table + "] where [key_index] = ?;";
    CppSQLite3Statement stmt;
    CDBQuery query;
    if (!m_db.SelectBound(sql.c_str(), [&](CppSQLite3Statement& s) { s.BindInt(1, keyIndex); },
                          stmt, query) ||
        query.Eof())
        return {};
    return query.GetStringField(0);
}

std::string CZelkConfigDB::GetSelectedReply(const char* table, bool enabled)
{
    // A feature that is switched off gives empty text without a read, whatever is marked in the
    // table.
    if (!enabled)
        return {};
    CCritSecLock lock(m_lock);
    const std::string sql =
        std::string("select [msg_value] from [") + table + "] where [selected] = 1;";
    CDBQuery query;
    if (!m_db.SelectSQL(sql.c_str(), query) || query.Eof())
        return {};
    // Takes the first marked row; the statement sets no order, so the choice is defined only while
    // a single row is marked.
    return query.GetStringField(0);
}

// Appends to replies without clearing it. The statement asks for no order, so callers should not
// rely on one.
bool CZelkConfigDB::GetReplyList(const char* table, ReplyMessageList& replies)
{
    CCritSecLock lock(m_lock);
    const std::string sql = std::string("select * from [") + table + "];";
    CDBQuery query;
    if (!m_db.SelectSQL(sql.c_str(), query))
        return false;
    while (!query.Eof()) {
        ReplyMessage reply;
        reply.key_index = query.GetIntField("key_index", 0);
        reply.msg_value = query.GetStringField("msg_value");
        // A NULL or 0 in the column reads as not selected.
        reply.selected = query.GetIntField("selected") > 0;
        replies.push_back(std::move(reply));
        query.NextRow();
    }
    return true;
}

bool CZelkConfigDB::DeleteReply(const char* table, int keyIndex)
{
    CCritSecLock lock(m_lock);
    const std::string sql = std::string("delete from [") + table + "] where [key_index] = ?;";
    return m_db.ExecuteBound(sql.c_str(),
                             [&](CppSQLite3Statement& s) { s.BindInt(1, keyIndex); });
}

// Makes one reply the only marked one. It cannot unmark: with select false it returns false and
// changes nothing.
bool CZelkConfigDB::SelectReply(const char* table, int keyIndex, bool select)
{
    if (!select)
        return false;
    CCritSecLock lock(m_lock);
    // Checked before Begin, so that no transaction is attempted on a closed store.
    if (!m_db.IsConnected())
        return false;
    // One transaction: a choice that cannot be written whole (a full disk)
    // keeps the one before instead of leaving none chosen.
    m_db.Begin();
    // Has to run before the second update, or it would wipe the new mark. With reply 1 marked and
    // 2 chosen, both go to 0 and then 2 goes to 1.
    const std::string clear = std::string("update [") + table + "] set [selected] = 0;";
    const std::string sql =
        std::string("update [") + table + "] set [selected] = 1 where [key_index] = ?;";
    if (!m_db.ExecuteSQL(clear.c_str()) ||
        !m_db.ExecuteBound(sql.c_str(), [&](CppSQLite3Statement& s) { s.BindInt(1, keyIndex); })) {
        m_db.Rollback();
        return false;
    }
    return m_db.Commit();
}

// Changes the text alone; the mark stays, and an unknown key_index adds no row, unlike AddReply.
bool CZelkConfigDB::EditReply(const char* table, int keyIndex, const char* text)
{
    CCritSecLock lock(m_lock);
    const std::string sql =
        std::string("update [") + table + "] set [msg_value] = ? where [key_index] = ?;";
    return m_db.ExecuteBound(sql.c_str(), [&](CppSQLite3Statement& s) {
        // Parameters count in the order of the question marks, so the text is 1 and the key 2. A
        // null text is stored as empty.
        s.BindString(1, text ? std::string(text) : std::string());
        s.BindInt(2, keyIndex);
    });
}

// count(*) yields one row even for an empty table, so having no row means a failed read; both
// cases give 0.
int CZelkConfigDB::GetReplyCount(const char* table)
{
    CCritSecLock lock(m_lock);
    const std::string sql = std::string("select count(*) from [") + table + "];";
    CDBQuery query;
    if (!m_db.SelectSQL(sql.c_str(), query) || query.Eof())
        return 0;
    return query.GetIntField(0);
}

// From here on the public methods only name the table. The name goes into the SQL text unbound, so
// it has to remain one of the two constants and never come from a caller.
bool CZelkConfigDB::AddFasterReplyMessage(const ReplyMessage& reply)
{
    return AddReply(kFasterTable, reply);
}
std::string CZelkConfigDB::GetFasterReplyMessage(int keyIndex)
{
    return GetReply(kFasterTable, keyIndex);
}
std::string CZelkConfigDB::GetSelectedFasterReplyMessage(bool enabled)
{
    return GetSelectedReply(kFasterTable, enabled);
}
bool CZelkConfigDB::GetFasterReplyMessageList(ReplyMessageList& replies)
{
    return GetReplyList(kFasterTable, replies);
}
bool CZelkConfigDB::DeleteFasterReplyMessage(int keyIndex)
{
    return DeleteReply(kFasterTable, keyIndex);
}
bool CZelkConfigDB::SelectFasterReplyMessage(int keyIndex, bool select)
{
    return SelectReply(kFasterTable, keyIndex, select);
}
bool CZelkConfigDB::EditFasterReplyMessage(int keyIndex, const char* text)
{
    return EditReply(kFasterTable, keyIndex, text);
}
int CZelkConfigDB::GetFasterReplyMessageCount()
{
    return GetReplyCount(kFasterTable);
}

// The same helpers on the second table: choosing or deleting a reply here leaves the first list as
// it is.
bool CZelkConfigDB::AddAutoReplyMessage(const ReplyMessage& reply)
{
    return AddReply(kAutoTable, reply);
}
std::string CZelkConfigDB::GetSelectedAutoReplyMessage(bool enabled)
{
    return GetSelectedReply(kAutoTable, enabled);
}
std::string CZelkConfigDB::GetAutoReplyMessage(int keyIndex)
{
    return GetReply(kAutoTable, keyIndex);
}
bool CZelkConfigDB::GetAutoReplyMessageList(ReplyMessageList& replies)
{
    return GetReplyList(kAutoTable, replies);
}
bool CZelkConfigDB::DeleteAutoReplyMessage(int keyIndex)
{
    return DeleteReply(kAutoTable, keyIndex);
}
bool CZelkConfigDB::SelectAutoReplyMessage(int keyIndex, bool select)
{
    return SelectReply(kAutoTable, keyIndex, select);
}
bool CZelkConfigDB::EditAutoReplyMessage(int keyIndex, const char* text)
{
    return EditReply(kAutoTable, keyIndex, text);
}
int CZelkConfigDB::GetAutoReplyMessageCount()
{
    return GetReplyCount(kAutoTable);
}

} // namespace Quarn
