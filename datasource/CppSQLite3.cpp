/*
 * Opens a keyed SQLite connection, runs SQL on it and reads the results, turning SQLite's error
 * codes into thrown exceptions. CppSQLite3DB compiles text into a statement, which is bound, run
 * and reset for the next run, or straight into a query that walks rows. A query made by the
 * connection finalises its own handle, while one made by a statement only borrows the statement's.
 * Queries and statements keep a bare pointer to the connection, so they must be gone before it
 * closes; a table is a finished copy of its results. The rest stands apart from the connection:
 * SQL formatting, a byte encoding without zeros or quotes, and Base64.
 */
#include "CppSQLite3.h"

#include "DatabaseKey.h"

#include <sqlcipher/sqlite3.h>

#include <array>
#include <cstdarg>
#include <cstdlib>
#include <cstring>

namespace Quarn {

namespace {

const char kNullVM[] = "Null Virtual Machine pointer";
const char kNotOpen[] = "Database not open";
const char kBadIndex[] = "Invalid field index requested";
const char kBadName[] = "Invalid field name requested";

// Being noreturn lets functions with a result, such as FieldIndex, end in this call without a
// return. The detail may be text that SQLite owns, because the exception copies it while it is
// built.
[[noreturn]] void Throw(int code, const char* detail)
{
    throw CppSQLite3Exception(code, detail);
}

} // namespace

// --- CppSQLite3Exception -----------------------------------------------------

CppSQLite3Exception::CppSQLite3Exception(int errorCode, const char* detail)
    : m_nErrCode(errorCode)
{
    // Code 5 with the detail "database is locked" becomes "SQLITE_BUSY[5]: database is locked".
    // When SQLite has no memory for the text, it returns null and the message stays unset, while
    // the code is still kept.
    char* text = sqlite3_mprintf("%s[%d]: %s", errorCodeAsString(errorCode), errorCode,
                                 detail ? detail : "");
    if (text) {
        m_strErrMess = text;
        sqlite3_free(text);
    }
}

const char* CppSQLite3Exception::errorCodeAsString(int errorCode)
{
    // The place in this table is the error code itself, so the order must follow SQLite's
    // numbering from 0 (SQLITE_OK) to 25 (SQLITE_RANGE). The bounds test below has to change along
    // with the table.
    static const char* const kNames[] = {
        "SQLITE_OK",       "SQLITE_ERROR",    "SQLITE_INTERNAL", "SQLITE_PERM",
        "SQLITE_ABORT",    "SQLITE_BUSY",     "SQLITE_LOCKED",   "SQLITE_NOMEM",
        "SQLITE_READONLY", "SQLITE_INTERRUPT", "SQLITE_IOERR",   "SQLITE_CORRUPT",
        "SQLITE_NOTFOUND", "SQLITE_FULL",     "SQLITE_CANTOPEN", "SQLITE_PROTOCOL",
        "SQLITE_EMPTY",    "SQLITE_SCHEMA",   "SQLITE_TOOBIG",   "SQLITE_CONSTRAINT",
        "SQLITE_MISMATCH", "SQLITE_MISUSE",   "SQLITE_NOLFS",    "SQLITE_AUTH",
        "SQLITE_FORMAT",   "SQLITE_RANGE"};
    if (errorCode >= 0 && errorCode <= 25)
        return kNames[errorCode];
    // Rows and completion are numbered far above the table, so they are matched one by one. A code
    // that is in neither place gives UNKNOWN_ERROR.
    switch (errorCode) {
    case SQLITE_ROW: return "SQLITE_ROW";
    case SQLITE_DONE: return "SQLITE_DONE";
    case CPPSQLITE_ERROR: return "CPPSQLITE_ERROR";
    default: return "UNKNOWN_ERROR";
    }
}

// --- CppSQLite3Query ---------------------------------------------------------

CppSQLite3Query::CppSQLite3Query() = default;

// The statement has already been stepped once by the caller: eof tells whether that step found the
// end, and if it did not, the first row is ready to read. ownVM decides who finalises vm.
CppSQLite3Query::CppSQLite3Query(sqlite3* db, sqlite3_stmt* vm, bool eof, bool ownVM)
    : m_pDB(db), m_pVM(vm), m_bEof(eof), m_nCols(sqlite3_column_count(vm)), m_bOwnVM(ownVM)
{
}

CppSQLite3Query::CppSQLite3Query(CppSQLite3Query&& other) noexcept
    : m_pDB(other.m_pDB), m_pVM(other.m_pVM), m_bEof(other.m_bEof), m_nCols(other.m_nCols),
      m_bOwnVM(other.m_bOwnVM)
{
    // Clearing the source's handle keeps its destructor from finalising the statement that has
    // just moved here. The source then throws on use.
    other.m_pVM = nullptr;
}

CppSQLite3Query& CppSQLite3Query::operator=(CppSQLite3Query&& other) noexcept
{
    if (this != &other) {
        // The statement held so far has to be released before its handle is overwritten, or
        // nothing could finalise it any more.
        ReleaseQuietly();
        m_pDB = other.m_pDB;
        m_pVM = other.m_pVM;
        m_bEof = other.m_bEof;
        m_nCols = other.m_nCols;
        m_bOwnVM = other.m_bOwnVM;
        other.m_pVM = nullptr;
    }
    return *this;
}

CppSQLite3Query::~CppSQLite3Query()
{
    ReleaseQuietly();
}

// Serves the destructor and the move assignment, neither of which may throw, so the result of
// finalising is dropped. Finalize is the variant that reports it. A borrowed handle is only
// forgotten.
void CppSQLite3Query::ReleaseQuietly() noexcept
{
    if (m_pVM && m_bOwnVM)
        sqlite3_finalize(m_pVM);
    m_pVM = nullptr;
}

void CppSQLite3Query::CheckVM() const
{
    if (!m_pVM)
        Throw(CPPSQLITE_ERROR, kNullVM);
}

// Valid fields run from 0 to m_nCols - 1. The handle is tested first, so a released query reports
// the null handle and not a bad index.
void CppSQLite3Query::CheckField(int field) const
{
    CheckVM();
    if (field < 0 || field > m_nCols - 1)
        Throw(CPPSQLITE_ERROR, kBadIndex);
}

int CppSQLite3Query::NumFields() const
{
    CheckVM();
    return m_nCols;
}

// Compares names exactly, case included, and returns the first match when two columns share a
// name. A null name is treated like an unknown one and throws. The search runs on each call, so a
// loop over many rows does less work with the index.
int CppSQLite3Query::FieldIndex(const char* field) const
{
    CheckVM();
    if (field) {
        for (int i = 0; i < m_nCols; ++i) {
            const char* name = sqlite3_column_name(m_pVM, i);
            if (name && std::strcmp(name, field) == 0)
                return i;
        }
    }
    Throw(CPPSQLITE_ERROR, kBadName);
}

// The getters ask for the type before they read the value, since SQLite leaves the type undefined
// once a read has converted the value.
int CppSQLite3Query::FieldDataType(int col) const
{
    CheckField(col);
    return sqlite3_column_type(m_pVM, col);
}

// An SQL NULL comes back as a null pointer. The text belongs to SQLite and lasts only until the
// next step, reset or finalise, or until the same column is read in another form.
const char* CppSQLite3Query::FieldValue(int field) const
{
    CheckField(field);
    return reinterpret_cast<const char*>(sqlite3_column_text(m_pVM, field));
}

const char* CppSQLite3Query::FieldValue(const char* field) const
{
    return FieldValue(FieldIndex(field));
}

int CppSQLite3Query::GetIntField(int field, int nullValue) const
{
    if (FieldDataType(field) == SQLITE_NULL)
        return nullValue;
    return sqlite3_column_int(m_pVM, field);
}

int CppSQLite3Query::GetIntField(const char* field, int nullValue) const
{
    return GetIntField(FieldIndex(field), nullValue);
}

int64_t CppSQLite3Query::GetInt64Field(int field, int64_t nullValue) const
{
    if (FieldDataType(field) == SQLITE_NULL)
        return nullValue;
    return sqlite3_column_int64(m_pVM, field);
}

int64_t CppSQLite3Query::GetInt64Field(const char* field, int64_t nullValue) const
{
    return GetInt64Field(FieldIndex(field), nullValue);
}

double CppSQLite3Query::GetFloatField(int field, double nullValue) const
{
    if (FieldDataType(field) == SQLITE_NULL)
        return nullValue;
    return sqlite3_column_double(m_pVM, field);
}

double CppSQLite3Query::GetFloatField(const char* field, double nullValue) const
{
    return GetFloatField(FieldIndex(field), nullValue);
}

const char* CppSQLite3Query::GetStringField(int field, const char* nullValue) const
{
    if (FieldDataType(field) == SQLITE_NULL)
        return nullValue;
    return reinterpret_cast<const char*>(sqlite3_column_text(m_pVM, field));
}

const char* CppSQLite3Query::GetStringField(const char* field, const char* nullValue) const
{
    return GetStringField(FieldIndex(field), nullValue);
}

std::string CppSQLite3Query::GetStringValue(int field, std::string nullValue) const
{
    if (FieldDataType(field) == SQLITE_NULL)
        return nullValue;
    // The text is fetched before its length, so that the length is that of the UTF-8 form just
    // made. Building the string from both keeps zero bytes inside the text, which the pointer
    // getters cannot convey.
    const auto* text = reinterpret_cast<const char*>(sqlite3_column_text(m_pVM, field));
    const int len = sqlite3_column_bytes(m_pVM, field);
    return text ? std::string(text, static_cast<size_t>(len)) : std::string();
}

const unsigned char* CppSQLite3Query::GetBlobField(int field, int& len) const
{
    CheckField(field);
    // SQLite gives a null pointer for a blob of zero length as well as for NULL, so the two look
    // alike here, each with len 0. FieldIsNull tells them apart.
    const auto* blob = static_cast<const unsigned char*>(sqlite3_column_blob(m_pVM, field));
    len = sqlite3_column_bytes(m_pVM, field);
    return blob;
}

const unsigned char* CppSQLite3Query::GetBlobField(const char* field, int& len) const
{
    return GetBlobField(FieldIndex(field), len);
}

bool CppSQLite3Query::FieldIsNull(int field) const
{
    return FieldDataType(field) == SQLITE_NULL;
}

bool CppSQLite3Query::FieldIsNull(const char* field) const
{
    return FieldIsNull(FieldIndex(field));
}

bool CppSQLite3Query::Eof() const
{
    CheckVM();
    return m_bEof;
}

// Call it only while Eof is false, because SQLite may start a finished statement afresh when it is
// stepped again. The usual loop reads the current row first and then calls this, as the first row
// was fetched when the query was made.
void CppSQLite3Query::NextRow()
{
    CheckVM();
    int rc = sqlite3_step(m_pVM);
    if (rc == SQLITE_DONE) {
        m_bEof = true;
    } else if (rc == SQLITE_ROW) {
        // the current row is valid
    } else {
        // A statement owned by a CppSQLite3Statement is only reset here: the
        // statement finalises it, so it is never finalised twice.
        int code = m_bOwnVM ? sqlite3_finalize(m_pVM) : sqlite3_reset(m_pVM);
        // The handle is dropped in both cases, so the destructor does not finalise it again, and
        // later calls on this query throw for the null handle, Eof included.
        m_pVM = nullptr;
        m_bEof = true;
        Throw(code, sqlite3_errmsg(m_pDB));
    }
}

// Does nothing for a borrowed handle: the statement stays as it is until its owner resets or
// finalises it. The handle is cleared before the throw, so the destructor finds nothing left to
// free.
void CppSQLite3Query::Finalize()
{
    if (m_pVM && m_bOwnVM) {
        int rc = sqlite3_finalize(m_pVM);
        m_pVM = nullptr;
        if (rc != SQLITE_OK)
            Throw(rc, sqlite3_errmsg(m_pDB));
    }
}

// --- CppSQLite3Table ---------------------------------------------------------

CppSQLite3Table::CppSQLite3Table() = default;

// Takes over the array from sqlite3_get_table, which only sqlite3_free_table may free. rows does
// not count the row of column names, so the array holds (rows + 1) * cols cells.
CppSQLite3Table::CppSQLite3Table(char** results, int rows, int cols)
    : m_nCols(cols), m_nRows(rows), m_paszResults(results)
{
}

CppSQLite3Table::CppSQLite3Table(CppSQLite3Table&& other) noexcept
    : m_nCurrentRow(other.m_nCurrentRow), m_nCols(other.m_nCols), m_nRows(other.m_nRows),
      m_paszResults(other.m_paszResults)
{
    other.m_paszResults = nullptr;
}

CppSQLite3Table& CppSQLite3Table::operator=(CppSQLite3Table&& other) noexcept
{
    if (this != &other) {
        Finalize();
        m_nCurrentRow = other.m_nCurrentRow;
        m_nCols = other.m_nCols;
        m_nRows = other.m_nRows;
        m_paszResults = other.m_paszResults;
        other.m_paszResults = nullptr;
    }
    return *this;
}

CppSQLite3Table::~CppSQLite3Table()
{
    Finalize();
}

void CppSQLite3Table::Finalize()
{
    if (m_paszResults) {
        sqlite3_free_table(m_paszResults);
        m_paszResults = nullptr;
    }
}

void CppSQLite3Table::CheckResults() const
{
    if (!m_paszResults)
        Throw(CPPSQLITE_ERROR, "Null Results pointer");
}

int CppSQLite3Table::NumFields() const
{
    CheckResults();
    return m_nCols;
}

int CppSQLite3Table::NumRows() const
{
    CheckResults();
    return m_nRows;
}

int CppSQLite3Table::IndexOf(const char* field) const
{
    CheckResults();
    if (field) {
        for (int i = 0; i < m_nCols; ++i) {
            // The first m_nCols cells are the column names, which is why the column number indexes
            // the array directly.
            if (std::strcmp(field, m_paszResults[i]) == 0)
                return i;
        }
    }
    Throw(CPPSQLITE_ERROR, kBadName);
}

// Returns null for an SQL NULL. With 3 columns, current row 1 and field 2, the cell is (1 + 1) * 3
// + 2 = 8: cells 0 to 2 are names, 3 to 5 row 0 and 6 to 8 row 1.
const char* CppSQLite3Table::Cell(int field) const
{
    CheckResults();
    if (field < 0 || field > m_nCols - 1)
        Throw(CPPSQLITE_ERROR, kBadIndex);
    // An empty result has no current row to read.
    if (m_nRows == 0)
        Throw(CPPSQLITE_ERROR, "Invalid row index requested");
    // Row 0 of the result array holds the column names.
    return m_paszResults[(m_nCurrentRow + 1) * m_nCols + field];
}

const char* CppSQLite3Table::FieldValue(int field) const
{
    return Cell(field);
}

const char* CppSQLite3Table::FieldValue(const char* field) const
{
    return Cell(IndexOf(field));
}

int CppSQLite3Table::GetIntField(int field, int nullValue) const
{
    // The table holds values as text, so numbers are parsed here. Text that does not start with a
    // number gives 0, while nullValue stands only for an SQL NULL.
    const char* v = Cell(field);
    return v ? std::atoi(v) : nullValue;
}

int CppSQLite3Table::GetIntField(const char* field, int nullValue) const
{
    return GetIntField(IndexOf(field), nullValue);
}

double CppSQLite3Table::GetFloatField(int field, double nullValue) const
{
    const char* v = Cell(field);
    return v ? std::atof(v) : nullValue;
}

double CppSQLite3Table::GetFloatField(const char* field, double nullValue) const
{
    return GetFloatField(IndexOf(field), nullValue);
}

const char* CppSQLite3Table::GetStringField(int field, const char* nullValue) const
{
    const char* v = Cell(field);
    return v ? v : nullValue;
}

const char* CppSQLite3Table::GetStringField(const char* field, const char* nullValue) const
{
    return GetStringField(IndexOf(field), nullValue);
}

bool CppSQLite3Table::FieldIsNull(int field) const
{
    return Cell(field) == nullptr;
}

bool CppSQLite3Table::FieldIsNull(const char* field) const
{
    return FieldIsNull(IndexOf(field));
}

// An empty table accepts no row at all, since even row 0 is above m_nRows - 1 = -1.
void CppSQLite3Table::SetRow(int row)
{
    CheckResults();
    if (row < 0 || row > m_nRows - 1)
        Throw(CPPSQLITE_ERROR, "Invalid row index requested");
    m_nCurrentRow = row;
}

// --- CppSQLite3Statement -----------------------------------------------------

CppSQLite3Statement::CppSQLite3Statement() = default;

CppSQLite3Statement::CppSQLite3Statement(sqlite3* db, sqlite3_stmt* vm) : m_pDB(db), m_pVM(vm)
{
}

CppSQLite3Statement::CppSQLite3Statement(CppSQLite3Statement&& other) noexcept
    : m_pDB(other.m_pDB), m_pVM(other.m_pVM)
{
    other.m_pVM = nullptr;
}

CppSQLite3Statement& CppSQLite3Statement::operator=(CppSQLite3Statement&& other) noexcept
{
    if (this != &other) {
        if (m_pVM)
            sqlite3_finalize(m_pVM);
        m_pDB = other.m_pDB;
        m_pVM = other.m_pVM;
        other.m_pVM = nullptr;
    }
    return *this;
}

CppSQLite3Statement::~CppSQLite3Statement()
{
    if (m_pVM)
        sqlite3_finalize(m_pVM);
}

void CppSQLite3Statement::CheckDB() const
{
    if (!m_pDB)
        Throw(CPPSQLITE_ERROR, kNotOpen);
}

void CppSQLite3Statement::CheckVM() const
{
    if (!m_pVM)
        Throw(CPPSQLITE_ERROR, kNullVM);
}

// Runs a statement that returns no rows and gives the number of rows changed. SQLite keeps that
// number from the last insert, update or delete, so a statement of another kind reports an older
// count.
int CppSQLite3Statement::Exec()
{
    CheckDB();
    CheckVM();
    int rc = sqlite3_step(m_pVM);
    if (rc == SQLITE_DONE) {
        int changes = sqlite3_changes(m_pDB);
        // Resetting at once makes the statement ready for new bindings and another run. The values
        // bound so far stay in place.
        rc = sqlite3_reset(m_pVM);
        if (rc != SQLITE_OK)
            Throw(rc, sqlite3_errmsg(m_pDB));
        return changes;
    }
    rc = sqlite3_reset(m_pVM);
    Throw(rc, sqlite3_errmsg(m_pDB));
}

// Fetches the first row before returning. The query borrows this statement's handle, so the
// statement must outlive it, and Reset has to come before the next binding, which SQLite refuses
// on a statement that has been stepped.
CppSQLite3Query CppSQLite3Statement::ExecQuery()
{
    CheckDB();
    CheckVM();
    int rc = sqlite3_step(m_pVM);
    if (rc == SQLITE_DONE)
        return CppSQLite3Query(m_pDB, m_pVM, true, false);
    if (rc == SQLITE_ROW)
        return CppSQLite3Query(m_pDB, m_pVM, false, false);
    rc = sqlite3_reset(m_pVM);
    Throw(rc, sqlite3_errmsg(m_pDB));
}

// Parameters are counted from 1. The value is read up to its first zero byte, and a null pointer
// binds SQL NULL. SQLITE_TRANSIENT makes SQLite copy the text, so the caller's buffer may go right
// after.
void CppSQLite3Statement::BindString(int param, const char* value)
{
    CheckVM();
    int rc = sqlite3_bind_text(m_pVM, param, value, -1, SQLITE_TRANSIENT);
    if (rc != SQLITE_OK)
        Throw(rc, "Error binding string param");
}

// The length is passed along, so zero bytes inside the value are kept, and an empty string is
// bound as empty text, not as NULL.
void CppSQLite3Statement::BindString(int param, const std::string& value)
{
    CheckVM();
    int rc = sqlite3_bind_text(m_pVM, param, value.data(), static_cast<int>(value.size()),
                               SQLITE_TRANSIENT);
    if (rc != SQLITE_OK)
        Throw(rc, "Error binding string param");
}

void CppSQLite3Statement::BindInt(int param, int value)
{
    CheckVM();
    int rc = sqlite3_bind_int(m_pVM, param, value);
    if (rc != SQLITE_OK)
        Throw(rc, "Error binding int param");
}

void CppSQLite3Statement::BindInt64(int param, int64_t value)
{
    CheckVM();
    int rc = sqlite3_bind_int64(m_pVM, param, value);
    if (rc != SQLITE_OK)
        Throw(rc, "Error binding int param");
}

void CppSQLite3Statement::BindDouble(int param, double value)
{
    CheckVM();
    int rc = sqlite3_bind_double(m_pVM, param, value);
    if (rc != SQLITE_OK)
        Throw(rc, "Error binding double param");
}

void CppSQLite3Statement::BindNull(int param)
{
    CheckVM();
    int rc = sqlite3_bind_null(m_pVM, param);
    if (rc != SQLITE_OK)
        Throw(rc, "Error binding NULL param");
}

// SQLite's reset repeats the error of the last failed step, so this can throw for a failure that
// happened earlier, even though the statement is reset all the same.
void CppSQLite3Statement::Reset()
{
    if (m_pVM) {
        int rc = sqlite3_reset(m_pVM);
        if (rc != SQLITE_OK)
            Throw(rc, sqlite3_errmsg(m_pDB));
    }
}

void CppSQLite3Statement::Finalize()
{
    if (m_pVM) {
        int rc = sqlite3_finalize(m_pVM);
        m_pVM = nullptr;
        if (rc != SQLITE_OK)
            Throw(rc, sqlite3_errmsg(m_pDB));
    }
}

std::string CppSQLite3Statement::Sql() const
{
    const char* sql = m_pVM ? sqlite3_sql(m_pVM) : nullptr;
    return sql ? sql : std::string();
}

// --- CppSQLite3DB ------------------------------------------------------------

CppSQLite3DB::CppSQLite3DB() = default;

CppSQLite3DB::~CppSQLite3DB()
{
    Close();
}

void CppSQLite3DB::CheckDB() const
{
    if (!m_pDB)
        Throw(CPPSQLITE_ERROR, kNotOpen);
}

void CppSQLite3DB::Open(const char* file)
{
    // SQLite hands out a connection even when opening fails; a failed open
    // must not leave it behind.
    auto fail = [this](int rc) {
        // The message is copied first, because its text belongs to the connection that Close is
        // about to free.
        const std::string message = m_pDB ? sqlite3_errmsg(m_pDB) : std::string();
        Close();
        Throw(rc, message.empty() ? nullptr : message.c_str());
    };

    int rc = sqlite3_open(file, &m_pDB);
    if (rc != SQLITE_OK)
        fail(rc);
    // The settings below read the file's schema: another connection writing
    // the file out is waited for here as in every later statement.
    SetBusyTimeout(m_nBusyTimeoutMs);

    // The key is derived from the path as SQLite resolved it, not from the argument. A connection
    // without a file may have no path, hence the test for null.
    const char* path = sqlite3_db_filename(m_pDB, "main");
    const std::string key = DatabaseKeySpec(path ? path : "");
    // The key has to be set before anything reads the file. SQLCipher does not test it here: a key
    // that does not fit shows up only when a later statement reads a page.
    rc = sqlite3_key(m_pDB, key.data(), static_cast<int>(key.size()));
    if (rc != SQLITE_OK)
        fail(rc);

    // Most of these settings belong to the connection and not to the file, so each opening sets
    // them again. LIKE stays blind to ASCII case, which the search index relies on when it folds
    // letters. With synchronous off, SQLite does not wait for the disk, so a power cut can damage
    // the database.
    rc = sqlite3_exec(m_pDB,
                      "PRAGMA auto_vacuum = 0;    PRAGMA cache_size  = 8000;    "
                      "PRAGMA case_sensitive_like = 0;    PRAGMA count_changes = 0;    "
                      "PRAGMA synchronous = OFF;    PRAGMA temp_store = MEMORY;",
                      nullptr, nullptr, nullptr);
    if (rc != SQLITE_OK)
        fail(rc);
}

// Finalise the queries and statements first: sqlite3_close refuses a connection that still has
// any, and the pointer is forgotten either way.
void CppSQLite3DB::Close()
{
    if (m_pDB) {
        sqlite3_close(m_pDB);
        m_pDB = nullptr;
    }
}

// Runs every statement in the text, one after another, up to the first that fails. The result
// counts only the last change made, not the sum.
int CppSQLite3DB::Exec(const char* sql)
{
    CheckDB();
    char* err = nullptr;
    int rc = sqlite3_exec(m_pDB, sql, nullptr, nullptr, &err);
    if (rc != SQLITE_OK) {
        // The exception copies the message before it is freed; a null message is accepted as well.
        CppSQLite3Exception e(rc, err);
        sqlite3_free(err);
        throw e;
    }
    return sqlite3_changes(m_pDB);
}

// Only the first statement in the text is compiled and the rest is ignored. Blank text is no error
// to SQLite but gives a null handle: ExecQuery tests for it, while a statement from Compile throws
// once it is bound or run.
sqlite3_stmt* CppSQLite3DB::CompileRaw(const char* sql)
{
    CheckDB();
    sqlite3_stmt* vm = nullptr;
    int rc = sqlite3_prepare_v2(m_pDB, sql, -1, &vm, nullptr);
    // SQLite's own words ("no such table: x") are what a log reader needs.
    if (rc != SQLITE_OK)
        Throw(rc, sqlite3_errmsg(m_pDB));
    return vm;
}

CppSQLite3Statement CppSQLite3DB::Compile(const char* sql)
{
    return CppSQLite3Statement(m_pDB, CompileRaw(sql));
}

CppSQLite3Query CppSQLite3DB::ExecQuery(const char* sql)
{
    sqlite3_stmt* vm = CompileRaw(sql);
    if (!vm) // blank text or only a comment
        Throw(CPPSQLITE_ERROR, kNullVM);
    int rc = sqlite3_step(vm);
    if (rc == SQLITE_DONE)
        return CppSQLite3Query(m_pDB, vm, true, true);
    if (rc == SQLITE_ROW)
        return CppSQLite3Query(m_pDB, vm, false, true);
    rc = sqlite3_finalize(vm);
    Throw(rc, sqlite3_errmsg(m_pDB));
}

// Reads the first column of the first row as an int. No row at all throws, but NULL gives 0. The
// query finalises itself on return and also when an exception leaves.
int CppSQLite3DB::ExecScalar(const char* sql)
{
    CppSQLite3Query q = ExecQuery(sql);
    if (q.Eof() || q.NumFields() < 1)
        Throw(CPPSQLITE_ERROR, "Invalid scalar query");
    const char* v = q.FieldValue(0);
    return v ? std::atoi(v) : 0;
}

bool CppSQLite3DB::TableExists(const char* table)
{
    CheckDB();
    CppSQLite3Statement stmt =
        Compile("select count(*) from sqlite_master where type='table' and name=?");
    stmt.BindString(1, table ? std::string(table) : std::string());
    // The query is declared after the statement whose handle it borrows, so it is destroyed first.
    CppSQLite3Query q = stmt.ExecQuery();
    return !q.Eof() && q.GetIntField(0) > 0;
}

CppSQLite3Table CppSQLite3DB::GetTable(const char* sql)
{
    CheckDB();
    char* err = nullptr;
    char** results = nullptr;
    int rows = 0;
    int cols = 0;
    int rc = sqlite3_get_table(m_pDB, sql, &results, &rows, &cols, &err);
    if (rc != SQLITE_OK) {
        CppSQLite3Exception e(rc, err);
        sqlite3_free(err);
        throw e;
    }
    return CppSQLite3Table(results, rows, cols);
}

// The value is kept even while no connection is open, and Open applies it to the new one.
void CppSQLite3DB::SetBusyTimeout(int millis)
{
    m_nBusyTimeoutMs = millis;
    if (m_pDB)
        sqlite3_busy_timeout(m_pDB, m_nBusyTimeoutMs);
}

// --- SqlBuffer ---------------------------------------------------------------

SqlBuffer::~SqlBuffer()
{
    Clear();
}

void SqlBuffer::Clear()
{
    if (m_pBuf) {
        sqlite3_free(m_pBuf);
        m_pBuf = nullptr;
    }
}

// Uses SQLite's own formatting, so %q and %Q double the quotes in a value. The result belongs to
// this buffer and lasts until the next Format or Clear. As the old text is freed first, it must
// not be passed as an argument. Null means that memory ran out.
const char* SqlBuffer::Format(const char* format, ...)
{
    Clear();
    va_list va;
    va_start(va, format);
    m_pBuf = sqlite3_vmprintf(format, va);
    va_end(va);
    return m_pBuf;
}

// --- CppSQLite3Binary --------------------------------------------------------

void CppSQLite3Binary::SetBinary(const unsigned char* data, int len)
{
    if (len < 0)
        len = 0;
    // The product is formed in size_t before the division: 1000 bytes give 257000 / 254 = 1011,
    // plus 3 is 1014. The spare bytes are zero, so the data is followed by a zero, and even with
    // len 0 the buffer is not empty.
    const size_t capacity = static_cast<size_t>(len) * 257 / 254 + 3;
    try {
        m_buf.assign(capacity, 0);
    } catch (const std::bad_alloc&) {
        Throw(CPPSQLITE_ERROR, "Cannot allocate memory");
    }
    if (len > 0)
        std::memcpy(m_buf.data(), data, static_cast<size_t>(len));
    m_nBinaryLen = len;
    m_bEncoded = false;
}

// The text must not be null and must end in a zero byte, which is copied too but not counted in
// the length. Its escapes are checked only when GetBinary decodes it.
void CppSQLite3Binary::SetEncoded(const unsigned char* text)
{
    const size_t len = std::strlen(reinterpret_cast<const char*>(text));
    try {
        m_buf.assign(text, text + len + 1);
    } catch (const std::bad_alloc&) {
        Throw(CPPSQLITE_ERROR, "Cannot allocate memory");
    }
    m_nEncodedLen = static_cast<int>(len);
    m_bEncoded = true;
}

// Turns the buffer into text without zero bytes or single quotes. An offset e is subtracted from
// each byte, and results of 0, 1 or a quote are written as 1 followed by 1, 2 or 3. The text
// starts with e for the decoder. The one buffer holds either form, so pointers returned before the
// change are no longer valid.
const unsigned char* CppSQLite3Binary::GetEncoded()
{
    if (!m_bEncoded) {
        std::vector<unsigned char> out;
        if (m_nBinaryLen == 0) {
            // No data becomes a lone 'x': it takes the place of the offset, and GetBinary finds no
            // bytes after it.
            out = {'x', 0};
        } else {
            const unsigned char* in = m_buf.data();
            std::array<int, 256> cnt{};
            for (int i = 0; i < m_nBinaryLen; ++i)
                ++cnt[in[i]];
            int e = 0;
            // Higher than any sum the loop can reach, so the first offset tried is accepted and e
            // never stays 0, which would end the text at its start. The quote is passed over
            // because e itself is written to the text.
            int best = m_nBinaryLen * 3 + 1;
            for (int i = 1; i < 256; ++i) {
                if (i == '\'')
                    continue;
                // Counts the bytes that offset i would force into escapes: those equal to i, i + 1
                // and i plus the quote. For the bytes 1 and 2, offset 1 costs 2, offset 2 costs 1
                // and offset 3 costs 0, so 3 is taken and the output is 3, 254, 255.
                const int sum = cnt[i] + cnt[(i + 1) & 0xff] + cnt[(i + '\'') & 0xff];
                if (sum < best) {
                    best = sum;
                    e = i;
                    if (sum == 0)
                        break;
                }
            }
            // The worst case is two bytes for each input byte, plus the offset and the final zero.
            out.reserve(static_cast<size_t>(m_nBinaryLen) * 2 + 2);
            out.push_back(static_cast<unsigned char>(e));
            for (int i = 0; i < m_nBinaryLen; ++i) {
                const unsigned char c = static_cast<unsigned char>((in[i] - e) & 0xff);
                if (c == 0) {
                    out.push_back(1);
                    out.push_back(1);
                } else if (c == 1) {
                    out.push_back(1);
                    out.push_back(2);
                } else if (c == '\'') {
                    out.push_back(1);
                    out.push_back(3);
                } else {
                    out.push_back(c);
                }
            }
            out.push_back(0);
        }
        m_nEncodedLen = static_cast<int>(out.size()) - 1;
        // The swap comes last because in points into m_buf throughout the loop.
        m_buf.swap(out);
        m_bEncoded = true;
    }
    return m_buf.data();
}

// Reverses GetEncoded: with offset 3, the pair 1, 3 stands for the quote (39) and gives 39 + 3 =
// 42, and 254 gives 257 & 0xff = 1. A pair cut short or an unknown second byte throws, with the
// buffer still in its encoded form.
const unsigned char* CppSQLite3Binary::GetBinary()
{
    if (m_bEncoded) {
        const unsigned char* in = m_buf.data();
        std::vector<unsigned char> out;
        if (m_nEncodedLen > 0) {
            const int e = in[0];
            out.reserve(static_cast<size_t>(m_nEncodedLen));
            for (int i = 1; i < m_nEncodedLen; ++i) {
                int c = in[i];
                if (c == 1) {
                    if (i + 1 >= m_nEncodedLen)
                        Throw(CPPSQLITE_ERROR, "Cannot decode binary");
                    c = in[++i];
                    if (c == 1)
                        c = 0;
                    else if (c == 2)
                        c = 1;
                    else if (c == 3)
                        c = '\'';
                    else
                        Throw(CPPSQLITE_ERROR, "Cannot decode binary");
                }
                out.push_back(static_cast<unsigned char>((c + e) & 0xff));
            }
        }
        m_nBinaryLen = static_cast<int>(out.size());
        // This zero ends the data for readers of plain text and is not part of m_nBinaryLen.
        out.push_back(0);
        m_buf.swap(out);
        m_bEncoded = false;
    }
    return m_buf.data();
}

// The length of encoded text is known only after decoding, so this may convert the buffer, which
// ends the life of a pointer from GetEncoded.
int CppSQLite3Binary::GetBinaryLength()
{
    GetBinary();
    return m_nBinaryLen;
}

// --- Base64 ------------------------------------------------------------------

namespace {

const char kAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";

// Gives the character's place in kAlphabet. Any other character counts as 0, the same as 'A', and
// so does '='; the decoder therefore has to look for padding before it calls this.
int DecodeChar(unsigned char c)
{
    if (c >= 'A' && c <= 'Z')
        return c - 'A';
    if (c >= 'a' && c <= 'z')
        return c - 'a' + 26;
    if (c >= '0' && c <= '9')
        return c - '0' + 52;
    if (c == '+')
        return 62;
    if (c == '/')
        return 63;
    return 0;
}

} // namespace

// Appends to out without clearing it and returns the number of characters added, line breaks
// included. Three bytes become four characters of 6 bits each: "Man" gives "TWFu".
int Base64Encode(const unsigned char* data, size_t len, std::string& out)
{
    const size_t start = out.size();
    // A line breaks after 70004 characters, which is 17501 groups or 52503 bytes. Dividing by the
    // smaller 52000 therefore never reserves too little for the breaks.
    out.reserve(start + (len + 2) / 3 * 4 + len / 52000 * 2 + 1);
    size_t lineLen = 0;
    size_t i = 0;
    // Written as i + 3 <= len because len - 3 would wrap round to a huge value for fewer than
    // three bytes.
    for (; i + 3 <= len; i += 3) {
        const unsigned v = (unsigned(data[i]) << 16) | (unsigned(data[i + 1]) << 8) | data[i + 2];
        out.push_back(kAlphabet[(v >> 18) & 0x3f]);
        out.push_back(kAlphabet[(v >> 12) & 0x3f]);
        out.push_back(kAlphabet[(v >> 6) & 0x3f]);
        out.push_back(kAlphabet[v & 0x3f]);
        lineLen += 4;
        if (lineLen > 70000) {
            out.append("\r\n");
            lineLen = 0;
        }
    }
    // One byte left over fills two characters and two '=', so "M" gives "TQ=="; two fill three
    // characters and one '=', so "Ma" gives "TWE=".
    const size_t rest = len - i;
    if (rest == 1) {
        const unsigned v = unsigned(data[i]) << 16;
        out.push_back(kAlphabet[(v >> 18) & 0x3f]);
        out.push_back(kAlphabet[(v >> 12) & 0x3f]);
        out.append("==");
    } else if (rest == 2) {
        const unsigned v = (unsigned(data[i]) << 16) | (unsigned(data[i + 1]) << 8);
        out.push_back(kAlphabet[(v >> 18) & 0x3f]);
        out.push_back(kAlphabet[(v >> 12) & 0x3f]);
        out.push_back(kAlphabet[(v >> 6) & 0x3f]);
        out.push_back('=');
    }
    return static_cast<int>(out.size() - start);
}

// Appends the decoded bytes and a closing zero to out, and returns their number with that zero
// counted, so empty text gives 1. With a null out it only measures.
int Base64Decode(const char* text, size_t len, std::string* out)
{
    size_t count = 0;
    auto emit = [&](unsigned char b) {
        if (out)
            out->push_back(static_cast<char>(b));
        ++count;
    };
    size_t pos = 0;
    // Collects up to four characters of a group, skipping line breaks; a short
    // final group simply has fewer characters.
    while (pos < len) {
        char group[4];
        int n = 0;
        while (n < 4 && pos < len) {
            const char c = text[pos++];
            if (c == '\r' || c == '\n')
                continue;
            group[n++] = c;
        }
        // A single character carries 6 bits, too few for a byte, so it is dropped.
        if (n < 2)
            break;
        const int a = DecodeChar(static_cast<unsigned char>(group[0]));
        const int b = DecodeChar(static_cast<unsigned char>(group[1]));
        // For "TWE=" the values are 19, 22 and 4: the first byte is 76 | 1 = 77 ('M') and the
        // second 96 | 1 = 97 ('a'). The '=' then ends the group.
        emit(static_cast<unsigned char>((a << 2) | (b >> 4)));
        // Padding ends only this group, so Base64 pieces that were padded separately and then
        // joined are decoded to the end.
        if (n < 3 || group[2] == '=')
            continue;
        const int c = DecodeChar(static_cast<unsigned char>(group[2]));
        emit(static_cast<unsigned char>(((b & 0x0f) << 4) | (c >> 2)));
        if (n < 4 || group[3] == '=')
            continue;
        const int d = DecodeChar(static_cast<unsigned char>(group[3]));
        emit(static_cast<unsigned char>(((c & 0x03) << 6) | d));
    }
    // The zero becomes part of the string's size, so a caller who wants only the data has to leave
    // off the last character.
    if (out)
        out->push_back('\0');
    return static_cast<int>(count + 1);
}

} // namespace Quarn
