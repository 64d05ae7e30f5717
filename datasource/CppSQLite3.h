// Thin object layer over the SQLCipher C interface: every local database of the
// library is opened, keyed and queried through these classes.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

struct sqlite3;
struct sqlite3_stmt;

namespace Quarn {

// Code used for errors the layer detects itself (not an SQLite result code).
constexpr int CPPSQLITE_ERROR = 1000;

class CppSQLite3Exception {
public:
    CppSQLite3Exception(int errorCode, const char* detail);
    virtual ~CppSQLite3Exception() = default;

    int errorCode() const { return m_nErrCode; }
    // "<code name>[<code>]: <detail>"
    const char* errorMessage() const { return m_strErrMess.c_str(); }

    static const char* errorCodeAsString(int errorCode);

private:
    int m_nErrCode;
    std::string m_strErrMess;
};

class CppSQLite3Query {
public:
    CppSQLite3Query();
    CppSQLite3Query(sqlite3* db, sqlite3_stmt* vm, bool eof, bool ownVM);
    CppSQLite3Query(CppSQLite3Query&& other) noexcept;
    CppSQLite3Query& operator=(CppSQLite3Query&& other) noexcept;
    CppSQLite3Query(const CppSQLite3Query&) = delete;
    CppSQLite3Query& operator=(const CppSQLite3Query&) = delete;
    virtual ~CppSQLite3Query();

    int NumFields() const;
    int FieldIndex(const char* field) const;
    int FieldDataType(int col) const;

    const char* FieldValue(int field) const;
    const char* FieldValue(const char* field) const;

    int GetIntField(int field, int nullValue = 0) const;
    int GetIntField(const char* field, int nullValue = 0) const;
    int64_t GetInt64Field(int field, int64_t nullValue = 0) const;
    int64_t GetInt64Field(const char* field, int64_t nullValue = 0) const;
    double GetFloatField(int field, double nullValue = 0.0) const;
    double GetFloatField(const char* field, double nullValue = 0.0) const;
    // Valid until the next step of the query.
    const char* GetStringField(int field, const char* nullValue = "") const;
    const char* GetStringField(const char* field, const char* nullValue = "") const;
    // A copy taken with the value's length, so a zero byte inside is kept.
    std::string GetStringValue(int field, std::string nullValue) const;
    const unsigned char* GetBlobField(int field, int& len) const;
    const unsigned char* GetBlobField(const char* field, int& len) const;
    bool FieldIsNull(int field) const;
    bool FieldIsNull(const char* field) const;

    bool Eof() const;
    void NextRow();
    void Finalize();

private:
    void CheckVM() const;
    void CheckField(int field) const;
    void ReleaseQuietly() noexcept;

    sqlite3* m_pDB = nullptr;
    sqlite3_stmt* m_pVM = nullptr;
    bool m_bEof = true;
    int m_nCols = 0;
    bool m_bOwnVM = false;
};

class CppSQLite3Table {
public:
    CppSQLite3Table();
    CppSQLite3Table(char** results, int rows, int cols);
    CppSQLite3Table(CppSQLite3Table&& other) noexcept;
    CppSQLite3Table& operator=(CppSQLite3Table&& other) noexcept;
    CppSQLite3Table(const CppSQLite3Table&) = delete;
    CppSQLite3Table& operator=(const CppSQLite3Table&) = delete;
    virtual ~CppSQLite3Table();

    int NumFields() const;
    int NumRows() const;
    const char* FieldValue(int field) const;
    const char* FieldValue(const char* field) const;
    int GetIntField(int field, int nullValue = 0) const;
    int GetIntField(const char* field, int nullValue = 0) const;
    double GetFloatField(int field, double nullValue = 0.0) const;
    double GetFloatField(const char* field, double nullValue = 0.0) const;
    const char* GetStringField(int field, const char* nullValue = "") const;
    const char* GetStringField(const char* field, const char* nullValue = "") const;
    bool FieldIsNull(int field) const;
    bool FieldIsNull(const char* field) const;
    void SetRow(int row);
    void Finalize();

private:
    void CheckResults() const;
    int IndexOf(const char* field) const;
    const char* Cell(int field) const;

    int m_nCurrentRow = 0;
    int m_nCols = 0;
    int m_nRows = 0;
    char** m_paszResults = nullptr;
};

class CppSQLite3Statement {
public:
    CppSQLite3Statement();
    CppSQLite3Statement(sqlite3* db, sqlite3_stmt* vm);
    CppSQLite3Statement(CppSQLite3Statement&& other) noexcept;
    CppSQLite3Statement& operator=(CppSQLite3Statement&& other) noexcept;
    CppSQLite3Statement(const CppSQLite3Statement&) = delete;
    CppSQLite3Statement& operator=(const CppSQLite3Statement&) = delete;
    virtual ~CppSQLite3Statement();

    int Exec();
    // The statement keeps ownership: it must outlive the query.
    CppSQLite3Query ExecQuery();

    // Binds up to the terminating zero.
    void BindString(int param, const char* value);
    // Binds exactly value.size() bytes, so a text holding a zero byte is kept whole.
    void BindString(int param, const std::string& value);
    void BindInt(int param, int value);
    void BindInt64(int param, int64_t value);
    void BindDouble(int param, double value);
    void BindNull(int param);

    void Reset();
    void Finalize();

    // The statement's text with its placeholders (never the bound values).
    std::string Sql() const;
    bool IsValid() const { return m_pVM != nullptr; }

private:
    void CheckDB() const;
    void CheckVM() const;

    sqlite3* m_pDB = nullptr;
    sqlite3_stmt* m_pVM = nullptr;
};

class CppSQLite3DB {
public:
    CppSQLite3DB();
    CppSQLite3DB(const CppSQLite3DB&) = delete;
    CppSQLite3DB& operator=(const CppSQLite3DB&) = delete;
    virtual ~CppSQLite3DB();

    void Open(const char* file);
    void Close();
    bool IsOpen() const { return m_pDB != nullptr; }
    // The connection itself, for what the wrapper does not offer (extensions
    // registered per connection); null while closed.
    sqlite3* Handle() const { return m_pDB; }

    int Exec(const char* sql);
    CppSQLite3Query ExecQuery(const char* sql);
    int ExecScalar(const char* sql);
    bool TableExists(const char* table);
    CppSQLite3Table GetTable(const char* sql);
    CppSQLite3Statement Compile(const char* sql);

    void SetBusyTimeout(int millis);

private:
    void CheckDB() const;
    sqlite3_stmt* CompileRaw(const char* sql);

    sqlite3* m_pDB = nullptr;
    int m_nBusyTimeoutMs = 60000;
};

// SQL text built with SQLite's own formatter, so %q and %Q quote as SQLite does.
// Only for constant statements and numbers: outside text is bound, never formatted.
class SqlBuffer {
public:
    SqlBuffer() = default;
    SqlBuffer(const SqlBuffer&) = delete;
    SqlBuffer& operator=(const SqlBuffer&) = delete;
    ~SqlBuffer();

    // Not marked as printf-like: %q, %Q and %w are SQLite's own conversions.
    const char* Format(const char* format, ...);
    void Clear();
    operator const char*() const { return m_pBuf; }

private:
    char* m_pBuf = nullptr;
};

// Byte strings kept in text columns: an offset encoding whose text holds neither
// a zero byte nor an apostrophe.
class CppSQLite3Binary {
public:
    void SetBinary(const unsigned char* data, int len);
    void SetEncoded(const unsigned char* text);
    const unsigned char* GetEncoded();
    const unsigned char* GetBinary();
    int GetBinaryLength();

private:
    std::vector<unsigned char> m_buf;
    int m_nBinaryLen = 0;
    int m_nEncodedLen = 0;
    bool m_bEncoded = false;
};

// Base64 with the standard alphabet and "=" padding. The output grows as needed.
// Returns the number of characters written (a CR LF pair follows every line
// that passes 70000 characters).
int Base64Encode(const unsigned char* data, size_t len, std::string& out);
// Appends the decoded bytes and one terminating zero byte; returns the number of
// bytes decoded plus one. CR and LF are skipped; characters outside the alphabet
// count as 0.
int Base64Decode(const char* text, size_t len, std::string* out);

} // namespace Quarn
