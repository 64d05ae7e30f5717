#include "DbBase.h"

#include <glog/logging.h>

namespace Quarn {

// --- CDBQuery ----------------------------------------------------------------

CDBQuery::CDBQuery(CppSQLite3Query&& query) : m_query(std::move(query)) {}

CDBQuery& CDBQuery::operator=(CppSQLite3Query&& query)
{
    m_query = std::move(query);
    return *this;
}

CDBQuery& CDBQuery::operator=(CDBQuery&& other)
{
    if (this != &other)
        m_query = std::move(other.m_query);
    return *this;
}

bool CDBQuery::Eof() const
{
    return m_query.Eof();
}

void CDBQuery::NextRow()
{
    m_query.NextRow();
}

void CDBQuery::Finalize()
{
    m_query.Finalize();
}

int CDBQuery::NumFields() const
{
    return m_query.NumFields();
}

int CDBQuery::GetIntField(int field, int nullValue) const
{
    return m_query.GetIntField(field, nullValue);
}

int CDBQuery::GetIntField(const char* field, int nullValue) const
{
    return m_query.GetIntField(field, nullValue);
}

int64_t CDBQuery::GetInt64Field(int field, int64_t nullValue) const
{
    return m_query.GetInt64Field(field, nullValue);
}

int64_t CDBQuery::GetInt64Field(const char* field, int64_t nullValue) const
{
    return m_query.GetInt64Field(field, nullValue);
}

bool CDBQuery::GetBoolField(int field, int nullValue) const
{
    return m_query.GetIntField(field, nullValue) > 0;
}

bool CDBQuery::GetBoolField(const char* field, int nullValue) const
{
    return m_query.GetIntField(field, nullValue) > 0;
}

double CDBQuery::GetFloatField(int field, double nullValue) const
{
    return m_query.GetFloatField(field, nullValue);
}

double CDBQuery::GetFloatField(const char* field, double nullValue) const
{
    return m_query.GetFloatField(field, nullValue);
}

std::string CDBQuery::GetStringField(int field, std::string nullValue) const
{
    return m_query.GetStringValue(field, std::move(nullValue));
}

std::string CDBQuery::GetStringField(const char* field, std::string nullValue) const
{
    return GetStringField(m_query.FieldIndex(field), std::move(nullValue));
}

const unsigned char* CDBQuery::GetBlobField(int field, int& len) const
{
    return m_query.GetBlobField(field, len);
}

const unsigned char* CDBQuery::GetBlobField(const char* field, int& len) const
{
    return m_query.GetBlobField(field, len);
}

bool CDBQuery::FieldIsNull(int field) const
{
    return m_query.FieldIsNull(field);
}

bool CDBQuery::FieldIsNull(const char* field) const
{
    return m_query.FieldIsNull(field);
}

// --- CDBBase -----------------------------------------------------------------

CDBBase::CDBBase()
{
    m_db.SetBusyTimeout(60000);
}

CDBBase::~CDBBase()
{
    if (m_bConnected)
        m_db.Close();
}

void CDBBase::LogError(const std::string& command, const CppSQLite3Exception& e)
{
    LOG(ERROR) << "sqlite error, cmd:" << command << ", msg:" << e.errorMessage();
    m_nLastErrorCode = e.errorCode();
}

template <class Fn> bool CDBBase::Guarded(const char* what, Fn fn)
{
    try {
        fn();
        return true;
    } catch (const CppSQLite3Exception& e) {
        LogError(what, e);
        return false;
    }
}

bool CDBBase::Connect(const char* file)
{
    if (!file)
        return false;
    return Guarded("Connect", [&] {
        m_db.Open(file);
        m_bConnected = true;
    });
}

bool CDBBase::Close()
{
    if (m_bConnected || m_db.IsOpen())
        m_db.Close();
    m_bConnected = false;
    return true;
}

bool CDBBase::ExecuteSQL(const char* sql, bool commit)
{
    if (!sql || !m_bConnected)
        return false;
    return Guarded(sql, [&] {
        m_db.Exec(sql);
        if (commit)
            Commit();
    });
}

bool CDBBase::CompileStatement(const char* sql, CppSQLite3Statement& stmt)
{
    if (!sql || !m_bConnected)
        return false;
    return Guarded(sql, [&] { stmt = m_db.Compile(sql); });
}

int CDBBase::ExecuteStatement(CppSQLite3Statement& stmt)
{
    try {
        return stmt.Exec();
    } catch (const CppSQLite3Exception& e) {
        // The text with its placeholders: bound values may be secrets.
        LogError("ExecuteStatement: " + stmt.Sql(), e);
        return 0;
    }
}

bool CDBBase::SelectStatement(CppSQLite3Statement& stmt, CDBQuery& query)
{
    try {
        query = stmt.ExecQuery();
        return true;
    } catch (const CppSQLite3Exception& e) {
        LogError("SelectStatement: " + stmt.Sql(), e);
        return false;
    }
}

bool CDBBase::SelectSQL(const char* sql, CDBQuery& query)
{
    if (!sql || !m_bConnected)
        return false;
    return Guarded(sql, [&] { query = m_db.ExecQuery(sql); });
}

bool CDBBase::ExecuteBound(const char* sql, const Binder& bind)
{
    CppSQLite3Statement stmt;
    return CompileStatement(sql, stmt) && Guarded(sql, [&] {
        if (bind)
            bind(stmt);
        stmt.Exec();
    });
}

bool CDBBase::SelectBound(const char* sql, const Binder& bind, CppSQLite3Statement& stmt,
                          CDBQuery& query)
{
    return CompileStatement(sql, stmt) && Guarded(sql, [&] {
        if (bind)
            bind(stmt);
        query = stmt.ExecQuery();
    });
}

bool CDBBase::Begin()
{
    CCritSecLock lock(m_lock);
    if (m_bInTransaction)
        return false;
    return Guarded("Begin", [&] {
        m_db.Exec("BEGIN IMMEDIATE;");
        m_bInTransaction = true;
    });
}

bool CDBBase::Commit()
{
    CCritSecLock lock(m_lock);
    if (!m_bInTransaction)
        return false;
    return Guarded("Commit", [&] {
        m_db.Exec("COMMIT;");
        m_bInTransaction = false;
    });
}

bool CDBBase::Rollback()
{
    CCritSecLock lock(m_lock);
    return Guarded("Rollback", [&] {
        m_db.Exec("ROLLBACK;");
        m_bInTransaction = false;
    });
}

bool CDBBase::SelectSchema(const char* sql, const std::string& name, CppSQLite3Statement& stmt, CDBQuery& query)
{
    return CompileStatement(sql, stmt) && Guarded(sql, [&] { stmt.BindString(1, name); }) &&
        SelectStatement(stmt, query);
}

bool CDBBase::SchemaHasRow(const char* sql, const std::string& name)
{
    CppSQLite3Statement stmt;
    CDBQuery query;
    return SelectSchema(sql, name, stmt, query) && !query.Eof();
}

bool CDBBase::IsExistTable(std::string table)
{
    return SchemaHasRow("select 1 from sqlite_master where type = 'table' and tbl_name = ?", table);
}

bool CDBBase::IsExistIndex(std::string index)
{
    return SchemaHasRow("select 1 from sqlite_master where type = 'index' and name = ?", index);
}

bool CDBBase::IsExistColumn(std::string table, std::string column)
{
    const char sql[] = "select sql from sqlite_master where type = 'table' and tbl_name = ?";
    CppSQLite3Statement stmt;
    CDBQuery query;
    if (!SelectSchema(sql, table, stmt, query) || query.Eof())
        return false;
    const std::string create = query.GetStringField(0);
    // A textual test of the stored CREATE statement, as the stores have always
    // probed before adding a column.
    for (const std::string& pattern :
         {"[" + column + "]", " " + column + " ", "\t" + column + " ", "\t" + column + "\t"}) {
        if (create.find(pattern) != std::string::npos)
            return true;
    }
    return false;
}

bool CDBBase::IsTableEmpty(std::string table)
{
    const std::string sql = "select count(*) as icount from " + QuoteIdentifier(table);
    CDBQuery query;
    if (!SelectSQL(sql.c_str(), query) || query.Eof() || query.FieldIsNull(0))
        return true;
    return query.GetIntField(0) == 0;
}

std::string QuoteIdentifier(const std::string& name)
{
    std::string out = "\"";
    for (char c : name) {
        if (c == '"')
            out += "\"\"";
        else
            out += c;
    }
    out += '"';
    return out;
}

} // namespace Quarn
