/*
 * Runs the database wrapper against real files: each test connects to its own fresh base.db and
 * checks return values, the last error code and the captured log together. The wrapper reports
 * failures by returning false and logging the statement text, while the query readers throw
 * CppSQLite3Exception. Transactions, waiting for locks and the schema probes are tested through
 * the same connection, in some cases with a second one beside it.
 */
#include "DataSourceTestSupport.h"
#include "DbBase.h"

#include <chrono>
#include <future>
#include <thread>

using namespace Quarn;
using Quarn::testing::LogCapture;
using Quarn::testing::ScopedProgramDir;

namespace {

// The folder is declared before the database, so the database object is destroyed first and the
// folder is removed after it.
class DbBaseTest : public ::testing::Test {
protected:
    void SetUp() override { ASSERT_TRUE(m_db.Connect(m_dir.file("base.db").c_str())); }

    // The table name is pasted into the SQL text, so pass only fixed names from the tests.
    int Count(const char* table)
    {
        CDBQuery q;
        const std::string sql = std::string("select count(*) from ") + table;
        EXPECT_TRUE(m_db.SelectSQL(sql.c_str(), q));
        return q.GetIntField(0);
    }

    ScopedProgramDir m_dir;
    CDBBase m_db;
};

} // namespace

TEST_F(DbBaseTest, RefusesNullTextsAndClosedDatabasesSilently)
{
    LogCapture log;
    CDBQuery q;
    CppSQLite3Statement stmt;
    EXPECT_FALSE(m_db.ExecuteSQL(nullptr));
    EXPECT_FALSE(m_db.SelectSQL(nullptr, q));
    EXPECT_FALSE(m_db.CompileStatement(nullptr, stmt));
    EXPECT_FALSE(m_db.Connect(nullptr));
    // After Close the same object stays usable for calls, but each one just returns false and
    // writes no log record.
    EXPECT_TRUE(m_db.Close());
    EXPECT_FALSE(m_db.IsConnected());
    EXPECT_FALSE(m_db.ExecuteSQL("create table t(a)"));
    EXPECT_FALSE(m_db.SelectSQL("select 1", q));
    EXPECT_TRUE(log.Lines().empty()) << log.Text();
}

TEST_F(DbBaseTest, FailingStatementIsLoggedWithItsTextAndCode)
{
    LogCapture log;
    EXPECT_FALSE(m_db.ExecuteSQL("insert into missing values(1)"));
    // 1 is SQLITE_ERROR, the general code SQLite gives for an unknown table.
    EXPECT_EQ(m_db.GetLastErrorCode(), 1);
    ASSERT_EQ(log.Lines().size(), 1u);
    EXPECT_EQ(log.Lines()[0],
              "sqlite error, cmd:insert into missing values(1), msg:SQLITE_ERROR[1]: no such table: "
              "missing");

    // A statement that does not compile says why, too.
    LogCapture compileLog;
    CppSQLite3Statement stmt;
    EXPECT_FALSE(m_db.CompileStatement("select * from missing where id = ?", stmt));
    EXPECT_NE(compileLog.Text().find("msg:SQLITE_ERROR[1]: no such table: missing"), std::string::npos)
        << compileLog.Text();
}

TEST_F(DbBaseTest, BoundValuesNeverReachTheLog)
{
    ASSERT_TRUE(m_db.ExecuteSQL("create table t(id integer primary key, secret text)"));
    CppSQLite3Statement stmt;
    ASSERT_TRUE(m_db.CompileStatement("insert into t values(?, ?)", stmt));
    // SQLite numbers parameters from 1, not 0.
    stmt.BindInt(1, 1);
    stmt.BindString(2, std::string("hunter2"));
    EXPECT_EQ(m_db.ExecuteStatement(stmt), 1);

    LogCapture log;
    // The same key 1 again breaks the primary key: the call reports 0 changed rows and code 19,
    // SQLITE_CONSTRAINT. The log must show the statement with its question marks in place of the
    // bound text.
    stmt.BindInt(1, 1);
    stmt.BindString(2, std::string("hunter2"));
    EXPECT_EQ(m_db.ExecuteStatement(stmt), 0);
    EXPECT_EQ(m_db.GetLastErrorCode(), 19);
    const std::string text = log.Text();
    EXPECT_NE(text.find("insert into t values(?, ?)"), std::string::npos) << text;
    EXPECT_EQ(text.find("hunter2"), std::string::npos) << text;
}

TEST_F(DbBaseTest, TransactionsCommitAndRollBack)
{
    ASSERT_TRUE(m_db.ExecuteSQL("create table t(a)"));
    // No transaction is open yet, so there is nothing to commit; likewise a second Begin inside an
    // open one is refused, as SQLite does not nest them.
    EXPECT_FALSE(m_db.Commit());
    EXPECT_TRUE(m_db.Begin());
    EXPECT_FALSE(m_db.Begin());
    ASSERT_TRUE(m_db.ExecuteSQL("insert into t values(1)"));
    EXPECT_TRUE(m_db.Commit());
    EXPECT_EQ(Count("t"), 1);

    EXPECT_TRUE(m_db.Begin());
    ASSERT_TRUE(m_db.ExecuteSQL("insert into t values(2)"));
    EXPECT_TRUE(m_db.Rollback());
    EXPECT_EQ(Count("t"), 1);

    // The commit flag of ExecuteSQL commits the open transaction.
    EXPECT_TRUE(m_db.Begin());
    // The following Begin can only succeed if the flag really ended the transaction. The Rollback
    // after it then has nothing to undo, so rows 1 and 3 remain and the count is 2.
    ASSERT_TRUE(m_db.ExecuteSQL("insert into t values(3)", true));
    EXPECT_TRUE(m_db.Begin());
    EXPECT_TRUE(m_db.Rollback());
    EXPECT_EQ(Count("t"), 2);

    LogCapture log;
    EXPECT_FALSE(m_db.Rollback());
    EXPECT_NE(log.Text().find("sqlite error, cmd:Rollback, msg:SQLITE_ERROR[1]"), std::string::npos)
        << log.Text();
}

// A full disk inside a transaction may make SQLite roll the whole transaction
// back itself (the page limit stands in for the disk here); the COMMIT or
// ROLLBACK that follows fails. Once there is room again the connection opens,
// writes and commits transactions as before.
TEST_F(DbBaseTest, ATransactionSQLiteEndedOnAFullDiskLeavesTheNextOnesWorking)
{
    ASSERT_TRUE(m_db.ExecuteSQL("create table t(a)"));
    for (const bool commitAfterFailure : {false, true}) {
        SCOPED_TRACE(commitAfterFailure ? "commit after the failure" : "rollback after the failure");
        CDBQuery pages;
        ASSERT_TRUE(m_db.SelectSQL("pragma page_count", pages));
        // Capping the file at its present page count means that it cannot grow at all. The count
        // is read anew in each round because the file may have grown in the one before.
        const std::string full = "pragma max_page_count = " + std::to_string(pages.GetIntField(0));
        // Ends the read before the writes begin, so that no open statement takes part in the
        // transaction.
        pages.Finalize();
        ASSERT_TRUE(m_db.ExecuteSQL(full.c_str()));

        ASSERT_TRUE(m_db.Begin());
        // 100000 bytes need many new pages, so the insert cannot fit under the cap.
        EXPECT_FALSE(m_db.ExecuteSQL("insert into t values(randomblob(100000))"));
        // The low byte holds the primary result code; masking keeps the check true if an extended
        // code is reported.
        EXPECT_EQ(m_db.GetLastErrorCode() & 0xff, SQLITE_FULL);
        EXPECT_FALSE(commitAfterFailure ? m_db.Commit() : m_db.Rollback());
        // The flag must follow SQLite's real state: if it still said open after the failed call,
        // the next Begin would be refused.
        EXPECT_FALSE(m_db.InTransaction());

        ASSERT_TRUE(m_db.ExecuteSQL("pragma max_page_count = 1000000"));
        ASSERT_TRUE(m_db.Begin());
        ASSERT_TRUE(m_db.ExecuteSQL("insert into t values(1)"));
        EXPECT_TRUE(m_db.Commit());
        EXPECT_FALSE(m_db.InTransaction());
    }
    // One small row per round was committed; neither of the large inserts left a row.
    EXPECT_EQ(Count("t"), 2);
}

// Another connection (another window's, another program's) writing its
// transaction out holds the whole file for a moment: opening the file waits
// for it as any statement does, instead of failing the store's open at once.
TEST_F(DbBaseTest, AnOpenWaitsForAnotherConnectionWritingTheFile)
{
    ASSERT_TRUE(m_db.ExecuteSQL("create table t(a)"));
    // Exclusive mode keeps even readers out, so the other connection cannot look at the file until
    // the commit.
    ASSERT_TRUE(m_db.ExecuteSQL("begin exclusive; insert into t values(1)"));
    // The commit has to come from another thread, because this one is blocked inside
    // ConnectChecked meanwhile.
    auto release = std::async(std::launch::async, [this] {
        std::this_thread::sleep_for(std::chrono::milliseconds(200));
        return m_db.ExecuteSQL("commit");
    });
    CDBBase other;
    EXPECT_TRUE(other.ConnectChecked(m_dir.file("base.db").c_str()));
    // Waits for the commit and shows that it succeeded, so the count of 1 below is certain to
    // include the row.
    EXPECT_TRUE(release.get());
    // An empty name means that the locked file was not mistaken for a bad one and moved away.
    EXPECT_EQ(other.TakeSetAsideFile(), "");
    CDBQuery q;
    ASSERT_TRUE(other.SelectSQL("select count(*) from t", q));
    EXPECT_EQ(q.GetIntField(0), 1);
}

TEST_F(DbBaseTest, SchemaProbes)
{
    // The spacing is deliberate. The probe finds a column only when its name is set off by blanks,
    // tabs or brackets: glued follows a comma directly, first follows the parenthesis, and both
    // count as absent. A false answer therefore does not prove that the column is missing.
    ASSERT_TRUE(m_db.ExecuteSQL("CREATE TABLE [t] ([keyid] INTEGER, spaced TEXT ,\ttabs\tINT,"
                                "\ttabspace INT,glued TEXT,last)"));
    ASSERT_TRUE(m_db.ExecuteSQL("CREATE TABLE u (first INT, other INT)"));
    ASSERT_TRUE(m_db.ExecuteSQL("CREATE INDEX idx_u ON u(other)"));

    const struct {
        const char* table;
        const char* column;
        bool present;
    } columns[] = {
        {"t", "keyid", true},   {"t", "spaced", true}, {"t", "tabs", true},
        {"t", "tabspace", true}, {"t", "glued", false}, {"t", "last", false},
        {"u", "first", false},  {"missing", "keyid", false},
    };
    for (const auto& c : columns)
        EXPECT_EQ(m_db.IsExistColumn(c.table, c.column), c.present) << c.table << "." << c.column;

    EXPECT_TRUE(m_db.IsExistTable("t"));
    EXPECT_FALSE(m_db.IsExistTable("idx_u"));
    EXPECT_TRUE(m_db.IsExistIndex("idx_u"));
    EXPECT_FALSE(m_db.IsExistIndex("u"));
    // Names are data: quotes cannot widen the probe.
    EXPECT_FALSE(m_db.IsExistTable("x' or '1'='1"));
    EXPECT_FALSE(m_db.IsExistColumn("x' or '1'='1", "keyid"));

    EXPECT_TRUE(m_db.IsTableEmpty("u"));
    ASSERT_TRUE(m_db.ExecuteSQL("insert into u values(1, 2)"));
    EXPECT_FALSE(m_db.IsTableEmpty("u"));
    // A table that cannot be read counts as empty, so true does not prove that the table exists.
    EXPECT_TRUE(m_db.IsTableEmpty("missing"));
    EXPECT_TRUE(m_db.IsTableEmpty("u; drop table u"));
    // The table is still there, so the second statement hidden in the name above was not run.
    EXPECT_TRUE(m_db.IsExistTable("u"));
}

TEST_F(DbBaseTest, QueryReaders)
{
    ASSERT_TRUE(m_db.ExecuteSQL("create table t(big integer, flag integer, name text);"
                                "insert into t values(5000000000, null, 'x')"));
    CDBQuery q;
    ASSERT_TRUE(m_db.SelectSQL("select * from t", q));
    ASSERT_FALSE(q.Eof());
    EXPECT_EQ(q.GetInt64Field("big"), 5000000000LL);
    // The column is null, so the answer is whatever default the caller passes.
    EXPECT_TRUE(q.GetBoolField("flag", 1));
    EXPECT_FALSE(q.GetBoolField("flag", 0));
    EXPECT_EQ(q.GetStringField("name"), "x");
    EXPECT_EQ(q.GetStringField("flag", "dflt"), "dflt");
    // Column names are matched with their case here, unlike in SQL itself, and an unknown one
    // throws instead of giving a default.
    EXPECT_THROW(q.GetIntField("Name"), CppSQLite3Exception);

    // A query that was never filled has no statement behind it, so even Eof throws.
    CDBQuery never;
    try {
        never.Eof();
        FAIL();
    } catch (const CppSQLite3Exception& e) {
        EXPECT_STREQ(e.errorMessage(), "CPPSQLITE_ERROR[1000]: Null Virtual Machine pointer");
    }
}

TEST_F(DbBaseTest, FailedConnectIsLogged)
{
    LogCapture log;
    CDBBase other;
    // SQLite creates a missing file but not missing folders, so the open fails with code 14,
    // SQLITE_CANTOPEN.
    EXPECT_FALSE(other.Connect((m_dir.path() + "/no/such/folder/x.db").c_str()));
    EXPECT_FALSE(other.IsConnected());
    EXPECT_NE(log.Text().find("sqlite error, cmd:Connect, msg:"), std::string::npos);
    EXPECT_EQ(other.GetLastErrorCode(), 14);
}
