/*
 * Exercises a SQLite wrapper running on SQLCipher, together with its key derivation and its SQL,
 * base64 and binary encoding helpers. The database tests share a fixture that opens t.db through
 * the wrapper. Those concerned with keys then read files back over a raw connection with an
 * explicit key, so the format on disk is checked apart from the wrapper. Keys prepared ahead are
 * kept outside the connection objects, so preparation has to come before the open that is to use
 * it. The helper tests need no database and compare against OpenSSL, fixed text or a round trip.
 */
#include "CppSQLite3.h"
#include "DatabaseKey.h"
#include "DataSourceTestSupport.h"

#include <openssl/evp.h>
#include <sqlcipher/sqlite3.h>

#include <fstream>
#include <string>

using namespace Quarn;
using Quarn::testing::ScopedProgramDir;

namespace {

using Quarn::testing::LegacyKeyBytes;

// Returns the SQLite result code, not the row count, which goes to the optional count pointer. A
// null key means the file is read without one. The query is fixed, so the file under test must
// hold a table named t.
int RawCount(const std::string& file, const std::string* key, int* count = nullptr)
{
    return Quarn::testing::RawScalar(file, key, "select count(*) from t", count);
}

class CppSQLite3Test : public ::testing::Test {
protected:
    void SetUp() override { m_db.Open(m_dir.file("t.db").c_str()); }

    // Members are destroyed in reverse order, so m_db goes before m_dir. Swapping the two
    // declarations would tear down the directory object while the connection object still exists.
    ScopedProgramDir m_dir;
    CppSQLite3DB m_db;
};

} // namespace

TEST_F(CppSQLite3Test, WrittenDatabaseNeedsTheKey)
{
    m_db.Exec("create table t(a integer); insert into t values(1); insert into t values(2);");
    m_db.Close();

    EXPECT_EQ(RawCount(m_dir.file("t.db"), nullptr), SQLITE_NOTADB);
    // The bytes contain zeros, so the length 20 must be given or the string would stop after the
    // Q. The literal is split before 7 and 2 because \07 and \02 would otherwise be read as single
    // octal escapes.
    const std::string wrong("Q\0x\0" "7\0h\0T\0a\0" "2\0L\0m\0X\0", 20);
    EXPECT_EQ(RawCount(m_dir.file("t.db"), &wrong), SQLITE_NOTADB);
    int count = 0;
    EXPECT_EQ(RawCount(m_dir.file("t.db"), &LegacyKeyBytes(), &count), SQLITE_OK);
    EXPECT_EQ(count, 2);
}

TEST_F(CppSQLite3Test, KeyComesFromTheInstallationSettings)
{
    m_db.Close();
    std::filesystem::create_directories(m_dir.file("Zelk Files"));
    // The temporary stream is destroyed at the end of this statement, which flushes and closes the
    // file before Open needs the setting. The fixture has already opened t.db by now, so the test
    // also shows that a later open picks up a changed setting.
    std::ofstream(m_dir.file("Zelk Files/ZelkConfig.ini")) << "[Config]\nDatabaseKey=OtherKey99\n";

    CppSQLite3DB db;
    db.Open(m_dir.file("other.db").c_str());
    db.Exec("create table t(a integer); insert into t values(7);");
    db.Close();

    EXPECT_EQ(RawCount(m_dir.file("other.db"), &LegacyKeyBytes()), SQLITE_NOTADB);
    // The setting has 10 characters, which take 20 bytes as two-byte units, but the key is only
    // the first 10 of those bytes. Hence "OtherKey99" yields the five characters of "Other", each
    // followed by a zero byte. Changing this length would make existing files unreadable.
    const std::string key("O\0t\0h\0e\0r\0", 10);
    int count = 0;
    EXPECT_EQ(RawCount(m_dir.file("other.db"), &key, &count), SQLITE_OK);
    EXPECT_EQ(count, 1);
}

// The library derives the codec's key itself: a file written by the codec
// keyed with the text opens, and two new files get salts of their own.
TEST_F(CppSQLite3Test, FilesKeyedWithTheTextOpenAndNewFilesGetTheirOwnSalt)
{
    const std::string file = m_dir.file("by-codec.db");
    sqlite3* raw = nullptr;
    ASSERT_EQ(sqlite3_open(file.c_str(), &raw), SQLITE_OK);
    // The key has to be set before the first statement touches the file. SQLCipher does not test
    // it here; a wrong key only shows when a page is read.
    sqlite3_key(raw, LegacyKeyBytes().data(), static_cast<int>(LegacyKeyBytes().size()));
    EXPECT_EQ(sqlite3_exec(raw, "create table t(a integer); insert into t values(5);", nullptr, nullptr, nullptr),
              SQLITE_OK);
    sqlite3_close(raw);
    for (int pass = 0; pass < 2; ++pass) { // the second open takes the kept key
        CppSQLite3DB db;
        db.Open(file.c_str());
        EXPECT_EQ(db.ExecScalar("select a from t"), 5) << pass;
    }

    // SQLite writes nothing to a new file until something is stored, so both databases need a
    // table before their salts can be compared. Without it saltOf would return sixteen zeros for
    // both.
    m_db.Exec("create table t(a integer);");
    CppSQLite3DB other;
    other.Open(m_dir.file("other.db").c_str());
    other.Exec("create table t(a integer);");
    // SQLCipher keeps the salt in the first 16 bytes of the file, where a plain database has its
    // header text. If the file is missing or shorter, the unread part of the result stays zero.
    auto saltOf = [](const std::string& path) {
        std::string salt(16, '\0');
        std::ifstream(path, std::ios::binary).read(&salt[0], 16);
        return salt;
    };
    EXPECT_NE(saltOf(m_dir.file("t.db")), saltOf(m_dir.file("other.db")));
    // The table is empty, so only the result code matters: SQLITE_OK means the key fitted the
    // file.
    EXPECT_EQ(RawCount(m_dir.file("other.db"), &LegacyKeyBytes()), SQLITE_OK);
}

// Keys derived ahead on threads serve the opening: a file the codec wrote
// opens with its own salt, new files are made with the salts chosen for them
// (each its own, each given out once) and read back with the codec's key.
TEST_F(CppSQLite3Test, KeysPreparedAheadOpenOldAndNewFiles)
{
    const std::string old = m_dir.file("old.db");
    sqlite3* raw = nullptr;
    ASSERT_EQ(sqlite3_open(old.c_str(), &raw), SQLITE_OK);
    sqlite3_key(raw, LegacyKeyBytes().data(), static_cast<int>(LegacyKeyBytes().size()));
    ASSERT_EQ(sqlite3_exec(raw, "create table t(a integer); insert into t values(3);", nullptr, nullptr, nullptr),
              SQLITE_OK);
    sqlite3_close(raw);
    const std::string fresh = m_dir.file("fresh.db");
    const std::string another = m_dir.file("another.db");
    // Only old exists at this point, so its salt can come from the file, while the other two need
    // new ones. The list names fresh twice, and the checks below require that a repeated path
    // still leaves fresh and another with different salts.
    PrepareDatabaseKeys({old, fresh, another, fresh});

    auto saltOf = [](const std::string& path) {
        std::string salt(16, '\0');
        std::ifstream(path, std::ios::binary).read(&salt[0], 16);
        return salt;
    };
    for (const std::string& file : {fresh, another}) {
        CppSQLite3DB db;
        db.Open(file.c_str());
        db.Exec("create table t(a integer); insert into t values(3);");
    }
    EXPECT_NE(saltOf(fresh), saltOf(another));
    for (const std::string& file : {old, fresh, another}) {
        CppSQLite3DB db;
        db.Open(file.c_str());
        EXPECT_EQ(db.ExecScalar("select a from t"), 3) << file;
        int count = 0;
        // Reading with the key text makes SQLCipher derive the key from the salt stored in the
        // file. This fails if the wrapper wrote a salt that does not belong to the key it used.
        EXPECT_EQ(RawCount(file, &LegacyKeyBytes(), &count), SQLITE_OK) << file;
        EXPECT_EQ(count, 1) << file;
    }

    // A chosen salt is given out once: a file made again at the same path
    // gets a salt of its own.
    const std::string first = saltOf(fresh);
    // The old salt is read before this line because the file is about to go. The connections to it
    // ended with their loop bodies, so nothing holds the file open when it is removed.
    std::filesystem::remove(fresh);
    CppSQLite3DB again;
    again.Open(fresh.c_str());
    again.Exec("create table t(a integer);");
    EXPECT_NE(saltOf(fresh), first);
}

// Keys derived ahead for files whose paths are not known yet (the stores of
// an account the server has not named): each spare salt goes to one new file
// only, files prepared by path take them too, and every file so made reads
// back with the codec's key. Topping up adds only what is missing.
TEST_F(CppSQLite3Test, SpareKeysGoOnceEachToNewFiles)
{
    PrepareSpareDatabaseKeys(3);
    const size_t ready = SpareDatabaseKeyCount();
    // The pool may already hold more than three keys, so the test works from the count it finds.
    // This must stop the test on failure, because the later ready - 2 and ready - 3 are unsigned
    // and would wrap round to huge values.
    ASSERT_GE(ready, 3u);
    PrepareSpareDatabaseKeys(3);
    EXPECT_EQ(SpareDatabaseKeyCount(), ready) << "topped up, not added to";

    const std::string first = m_dir.file("first.db");
    const std::string second = m_dir.file("second.db");
    const std::string byPath = m_dir.file("bypath.db");
    for (const std::string& file : {first, second}) {
        CppSQLite3DB db;
        db.Open(file.c_str());
        db.Exec("create table t(a integer); insert into t values(3);");
    }
    // Creating a file at an unprepared path uses up one spare key. Starting from 3, the two files
    // leave 1.
    EXPECT_EQ(SpareDatabaseKeyCount(), ready - 2);
    // The spare is taken when the path is prepared, not when the file is opened, so the count
    // drops before bypath.db exists: from 3 at the start it is now 0.
    PrepareDatabaseKeys({byPath});
    EXPECT_EQ(SpareDatabaseKeyCount(), ready - 3);
    {
        CppSQLite3DB db;
        db.Open(byPath.c_str());
        db.Exec("create table t(a integer); insert into t values(3);");
    }

    auto saltOf = [](const std::string& path) {
        std::string salt(16, '\0');
        std::ifstream(path, std::ios::binary).read(&salt[0], 16);
        return salt;
    };
    EXPECT_NE(saltOf(first), saltOf(second));
    EXPECT_NE(saltOf(first), saltOf(byPath));
    EXPECT_NE(saltOf(second), saltOf(byPath));
    for (const std::string& file : {first, second, byPath}) {
        int count = 0;
        EXPECT_EQ(RawCount(file, &LegacyKeyBytes(), &count), SQLITE_OK) << file;
        EXPECT_EQ(count, 1) << file;
    }
}

TEST(DatabaseKeyTest, DerivationMatchesOpenSsl)
{
    // SHA-1 gives 20 bytes at a time, so the lengths cover different numbers of output blocks: 20
    // needs one, 32 needs two with the second cut to 12 bytes, 41 needs three with one byte from
    // the last, and 64 needs four. The rows also cover an empty secret, an empty salt and a single
    // round.
    const struct {
        std::string secret;
        std::string salt;
        int rounds;
        size_t length;
    } cases[] = {
        {LegacyKeyBytes(), "0123456789abcdef", 64000, 32}, // what every store takes
        {"", "salt", 1, 20},
        {"password", "salt", 2, 20},
        {std::string(64, 'k'), std::string(16, '\0'), 3, 32}, // a whole block
        {std::string(65, 'k'), "s", 3, 41},                    // longer than a block: hashed first
        {"p", "", 1000, 64},
    };
    for (const auto& c : cases) {
        std::string expected(c.length, '\0');
        // OpenSSL returns 1 on success. On failure the expected value would be meaningless, so the
        // test stops here.
        ASSERT_EQ(PKCS5_PBKDF2_HMAC_SHA1(c.secret.data(), static_cast<int>(c.secret.size()),
                                         reinterpret_cast<const unsigned char*>(c.salt.data()),
                                         static_cast<int>(c.salt.size()), c.rounds, static_cast<int>(c.length),
                                         reinterpret_cast<unsigned char*>(&expected[0])),
                  1);
        EXPECT_EQ(Pbkdf2HmacSha1(c.secret, c.salt, c.rounds, c.length), expected)
            << c.secret.size() << " bytes, " << c.rounds << " rounds";
    }
}

TEST_F(CppSQLite3Test, OpenAppliesTheSettingsBatch)
{
    // Cache size, synchronous and temp_store belong to the connection and are not stored in the
    // file, so they must be read through m_db itself; a second raw connection would report its own
    // values.
    const struct {
        const char* pragma;
        int expected;
    } cases[] = {
        {"PRAGMA auto_vacuum", 0},   {"PRAGMA cache_size", 8000}, {"PRAGMA synchronous", 0},
        {"PRAGMA temp_store", 2},    {"PRAGMA count_changes", 0},
    };
    for (const auto& c : cases)
        EXPECT_EQ(m_db.ExecScalar(c.pragma), c.expected) << c.pragma;
    // case_sensitive_like = 0 cannot be read back; its effect can.
    EXPECT_EQ(m_db.ExecScalar("select 'ABC' like 'abc'"), 1);
}

TEST_F(CppSQLite3Test, ErrorsCarryCodeNameAndDetail)
{
    // Runs the action and turns its exception into a pair that can be compared. The message is
    // copied into a std::string because the exception is gone once the handler ends. If nothing is
    // thrown, the pair holds 0 and "no exception", so the comparisons fail with a readable text;
    // other exception types pass through and fail the test.
    const auto messageOf = [](auto&& action) -> std::pair<int, std::string> {
        try {
            action();
        } catch (const CppSQLite3Exception& e) {
            return {e.errorCode(), e.errorMessage()};
        }
        return {0, "no exception"};
    };
    m_db.Exec("create table t(id integer, Name text); insert into t values(1, 'a');");

    auto r = messageOf([&] { m_db.Compile("selec nonsense"); });
    EXPECT_EQ(r.first, 1);
    EXPECT_EQ(r.second, "SQLITE_ERROR[1]: near \"selec\": syntax error");

    // The column was declared as Name, so this lookup fails on case alone. SQL ignores the case of
    // column names, but the wrapper's lookup by name does not.
    r = messageOf([&] { m_db.ExecQuery("select * from t").GetIntField("name"); });
    EXPECT_EQ(r.first, CPPSQLITE_ERROR);
    EXPECT_EQ(r.second, "CPPSQLITE_ERROR[1000]: Invalid field name requested");

    // Field indexes start at 0, so with two columns 2 is the first invalid one.
    r = messageOf([&] { m_db.ExecQuery("select * from t").GetIntField(2); });
    EXPECT_EQ(r.second, "CPPSQLITE_ERROR[1000]: Invalid field index requested");

    r = messageOf([&] { m_db.Exec("insert into missing values(1)"); });
    EXPECT_EQ(r.second, "SQLITE_ERROR[1]: no such table: missing");

    // A query without a row is an error, not a zero, so a caller can tell a missing value from a
    // real 0.
    r = messageOf([&] { m_db.ExecScalar("select 1 where 0"); });
    EXPECT_EQ(r.second, "CPPSQLITE_ERROR[1000]: Invalid scalar query");

    // Code 26 is SQLITE_NOTADB, but the message has no name for it, so the number in brackets is
    // what identifies the error.
    EXPECT_STREQ(CppSQLite3Exception(26, "x").errorMessage(), "UNKNOWN_ERROR[26]: x");
    // A null detail is accepted and leaves the text after the colon empty.
    EXPECT_STREQ(CppSQLite3Exception(SQLITE_DONE, nullptr).errorMessage(), "SQLITE_DONE[101]: ");

    CppSQLite3DB closed;
    r = messageOf([&] { closed.Exec("select 1"); });
    EXPECT_EQ(r.second, "CPPSQLITE_ERROR[1000]: Database not open");

    CppSQLite3Query empty;
    r = messageOf([&] { empty.Eof(); });
    EXPECT_EQ(r.second, "CPPSQLITE_ERROR[1000]: Null Virtual Machine pointer");
}

TEST_F(CppSQLite3Test, QueryReadsColumnsByNameAndGivesDefaultsForNull)
{
    m_db.Exec("create table t(id integer, last_update integer, name text, v real);"
              "insert into t values(1, 10, null, null); insert into t values(2, 30, 'b', 2.5);");

    // The column has no alias, so SQLite names it after the expression as written. The lookup has
    // to repeat that spelling exactly, capitals included.
    CppSQLite3Query max = m_db.ExecQuery("select MAX(last_update) from t");
    EXPECT_EQ(max.GetIntField("MAX(last_update)"), 30);

    // The query already stands on its first row when it is returned, so fields are read before any
    // NextRow. Calling NextRow first would skip the row with id 1.
    CppSQLite3Query q = m_db.ExecQuery("select * from t order by id");
    ASSERT_FALSE(q.Eof());
    EXPECT_TRUE(q.FieldIsNull("name"));
    EXPECT_STREQ(q.GetStringField("name", "dflt"), "dflt");
    EXPECT_EQ(q.GetIntField("name", 7), 7);
    EXPECT_EQ(q.GetInt64Field("name", 8), 8);
    EXPECT_DOUBLE_EQ(q.GetFloatField("v", 1.5), 1.5);
    q.NextRow();
    ASSERT_FALSE(q.Eof());
    EXPECT_STREQ(q.GetStringField("name"), "b");
    EXPECT_DOUBLE_EQ(q.GetFloatField("v"), 2.5);
    q.NextRow();
    EXPECT_TRUE(q.Eof());
}

TEST_F(CppSQLite3Test, StatementIsResetAfterExecAndOwnsItsQueries)
{
    m_db.Exec("create table t(id integer, name text)");
    CppSQLite3Statement ins = m_db.Compile("insert into t values(?, ?)");
    ins.BindInt(1, 1);
    // The explicit length of 3 keeps the zero byte and the b; the literal alone would give just
    // "a".
    ins.BindString(2, std::string("a\0b", 3));
    EXPECT_EQ(ins.Exec(), 1);
    // SQLite refuses new bindings on a statement that has been stepped and not reset, so this
    // works only because Exec resets the statement after running it.
    ins.BindInt(1, 2);
    ins.BindString(2, "plain");
    EXPECT_EQ(ins.Exec(), 1);
    EXPECT_EQ(m_db.ExecScalar("select count(*) from t"), 2);
    // SQLite's length() on text stops at the first zero byte and would give 1 here. The cast to
    // blob counts the stored bytes, which shows that all 3 arrived.
    EXPECT_EQ(m_db.ExecScalar("select length(cast(name as blob)) from t where id = 1"), 3);

    CppSQLite3Statement sel = m_db.Compile("select name from t where id = ?");
    sel.BindInt(1, 1);
    {
        CppSQLite3Query q = sel.ExecQuery();
        ASSERT_FALSE(q.Eof());
        // GetStringValue is used because its result carries its own length; a plain C string
        // comparison would end at the zero byte and miss the b.
        EXPECT_EQ(q.GetStringValue(0, ""), std::string("a\0b", 3));
        q.Finalize(); // must leave the statement alone
    }
    // The statement survived the query's finalisation and destruction.
    sel.Reset();
    sel.BindInt(1, 2);
    CppSQLite3Query again = sel.ExecQuery();
    ASSERT_FALSE(again.Eof());
    EXPECT_STREQ(again.GetStringField(0), "plain");
}

TEST_F(CppSQLite3Test, FailingStatementStepThrowsAndStaysUsable)
{
    m_db.Exec("create table t(id integer primary key)");
    CppSQLite3Statement ins = m_db.Compile("insert into t values(?)");
    ins.BindInt(1, 1);
    ins.Exec();
    try {
        // Resetting a statement keeps its bindings, so this run inserts id 1 again and breaks the
        // primary key.
        ins.Exec();
        FAIL() << "duplicate key accepted";
    } catch (const CppSQLite3Exception& e) {
        // The exception carries the primary result code. An extended code for the same failure
        // would not equal SQLITE_CONSTRAINT.
        EXPECT_EQ(e.errorCode(), SQLITE_CONSTRAINT);
    }
    // Binding again succeeds only if Exec resets the statement on its failure path as well as
    // after success.
    ins.BindInt(1, 2);
    EXPECT_EQ(ins.Exec(), 1);
}

TEST_F(CppSQLite3Test, TableSnapshot)
{
    m_db.Exec("create table t(id integer, name text); insert into t values(1, 'a');"
              "insert into t values(2, null);");
    CppSQLite3Table table = m_db.GetTable("select id, name from t order by id");
    EXPECT_EQ(table.NumRows(), 2);
    EXPECT_EQ(table.NumFields(), 2);
    // Rows count from 0, so 1 selects the second row, and with two rows SetRow(2) below is already
    // out of range.
    table.SetRow(1);
    EXPECT_EQ(table.GetIntField("id"), 2);
    EXPECT_TRUE(table.FieldIsNull("name"));
    EXPECT_STREQ(table.GetStringField("name", "none"), "none");
    EXPECT_THROW(table.SetRow(2), CppSQLite3Exception);
    CppSQLite3Table none = m_db.GetTable("select id from t where 0");
    EXPECT_EQ(none.NumRows(), 0);
    // An empty result has no current row, so reading a field throws even though the select names a
    // column.
    EXPECT_THROW(none.GetIntField(0), CppSQLite3Exception);
    CppSQLite3Table moved = std::move(table);
    // After the move the source holds no result and refuses even to count its rows, so it cannot
    // be mistaken for an empty table.
    EXPECT_THROW(table.NumRows(), CppSQLite3Exception);
    EXPECT_EQ(moved.NumRows(), 2);
}

TEST_F(CppSQLite3Test, TableExistsTakesNamesAsData)
{
    m_db.Exec("create table t(a)");
    EXPECT_TRUE(m_db.TableExists("t"));
    // Pasted into a condition as name='...', this text would become name='x' or '1'='1' and match
    // whatever tables exist. The false result shows that it is compared as one whole name.
    EXPECT_FALSE(m_db.TableExists("x' or '1'='1"));
    EXPECT_FALSE(m_db.TableExists("missing"));
}

TEST(SqlBufferTest, QuotesWithSqliteConversions)
{
    SqlBuffer sql;
    // The %q conversion doubles single quotes but does not add the outer ones, so the format has
    // to supply them.
    EXPECT_STREQ(sql.Format("v='%q' n=%d", "it's", 5), "v='it''s' n=5");
    sql.Clear();
    // A cleared buffer converts to a null pointer, not to an empty string, so it needs another
    // Format before its text is used.
    EXPECT_EQ(static_cast<const char*>(sql), nullptr);
}

TEST(Base64CodecTest, EncodesAndDecodes)
{
    const struct {
        std::string bytes;
        std::string text;
    } cases[] = {
        {"", ""},
        {"f", "Zg=="},
        {"fo", "Zm8="},
        {"foo", "Zm9v"},
        {"foob", "Zm9vYg=="},
        {std::string("\0\xff\x10", 3), "AP8Q"},
    };
    for (const auto& c : cases) {
        std::string text;
        EXPECT_EQ(Base64Encode(reinterpret_cast<const unsigned char*>(c.bytes.data()),
                               c.bytes.size(), text),
                  static_cast<int>(c.text.size()));
        EXPECT_EQ(text, c.text);
        std::string bytes;
        // The decoder adds a zero byte after the data and counts it in its result. For "Zm8=" it
        // returns 3: two bytes of "fo" and the terminator. Callers that need the real size must
        // take one off.
        EXPECT_EQ(Base64Decode(c.text.data(), c.text.size(), &bytes),
                  static_cast<int>(c.bytes.size()) + 1);
        EXPECT_EQ(bytes, c.bytes + std::string(1, '\0'));
    }
    std::string bytes;
    // Line breaks are skipped between groups: the 10 characters are 4 of base64, 2 of line break
    // and 4 more of base64. They give the 4 bytes of "foob" plus the terminator, hence 5.
    EXPECT_EQ(Base64Decode("Zm9v\r\nYg==", 10, &bytes), 5);
    EXPECT_EQ(bytes, std::string("foob\0", 5));
    EXPECT_EQ(Base64Decode("Zg==", 4, nullptr), 2); // counting only
}

TEST(Base64CodecTest, BreaksVeryLongLines)
{
    // 17502 groups of three bytes make 70008 characters. The break comes after 17501 groups, which
    // is 17501 * 4 = 70004 characters, so one group is left for the second line and the break is
    // really exercised.
    const std::string data(17502 * 3, 'a');
    std::string text;
    Base64Encode(reinterpret_cast<const unsigned char*>(data.data()), data.size(), text);
    EXPECT_EQ(text.find("\r\n"), 70004u);
    std::string back;
    Base64Decode(text.data(), text.size(), &back);
    EXPECT_EQ(back, data + std::string(1, '\0'));
}

TEST(BinaryEncodingTest, RoundTripsEveryByteValue)
{
    CppSQLite3Binary empty;
    empty.SetBinary(nullptr, 0);
    // Even empty input encodes to something: the single character x, so the encoded form of no
    // data is not an empty string.
    EXPECT_STREQ(reinterpret_cast<const char*>(empty.GetEncoded()), "x");

    std::string all;
    for (int i = 0; i < 256; ++i)
        all.push_back(static_cast<char>(i));
    CppSQLite3Binary enc;
    enc.SetBinary(reinterpret_cast<const unsigned char*>(all.data()), static_cast<int>(all.size()));
    // Building the string from a bare pointer stops at the first zero byte, so the size check
    // below also proves that the encoding left no zero in the text. The missing single quote lets
    // the text stand inside a quoted SQL literal.
    const std::string text(reinterpret_cast<const char*>(enc.GetEncoded()));
    EXPECT_EQ(text.find('\''), std::string::npos);
    // 256 values, three of which are escaped into two bytes, plus the offset byte.
    EXPECT_EQ(text.size(), 1u + 256u + 3u);

    CppSQLite3Binary dec;
    dec.SetEncoded(reinterpret_cast<const unsigned char*>(text.c_str()));
    const unsigned char* bytes = dec.GetBinary();
    ASSERT_EQ(dec.GetBinaryLength(), 256);
    // The first decoded byte is 0, so the length must be passed; without it the string would be
    // empty.
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(bytes), 256), all);

    CppSQLite3Binary bad;
    // After the leading offset byte comes the pair 01 07, which the decoder does not accept as an
    // escape. SetEncoded takes the text without complaint, and the error appears only when
    // GetBinary decodes it.
    bad.SetEncoded(reinterpret_cast<const unsigned char*>("\x05\x01\x07"));
    EXPECT_THROW(bad.GetBinary(), CppSQLite3Exception);
}

TEST_F(CppSQLite3Test, FailedOpenLeavesNoConnection)
{
    CppSQLite3DB db;
    // SQLite creates a missing file but not a missing folder, so this open fails. It can hand back
    // a handle even then, which is why IsOpen is checked separately after the exception.
    EXPECT_THROW(db.Open(m_dir.file("missing-folder/x.db").c_str()), CppSQLite3Exception);
    EXPECT_FALSE(db.IsOpen());
    // The object stays usable: a later open of a good path works.
    db.Open(m_dir.file("good.db").c_str());
    EXPECT_TRUE(db.IsOpen());
}
