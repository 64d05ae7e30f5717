/*
 * Runs CZelkLoginDB against a real encrypted SQLite file in a scratch program directory. The
 * fixture opens m_store on login.db before each test, and tests that must see the result from
 * outside open a second connection to the same file. Accounts and last-login values are rows in
 * the store's own tables. Key values go another way: SetKeyValue writes the value to a new file in
 * the given folder and records its path in a table chosen by server address, and LoadKeyValue
 * follows that path back.
 */
#include "DataSourceTestSupport.h"
#include "ZelkLoginDB.h"

#include <filesystem>
#include <fstream>
#include <iterator>
#include <thread>

using namespace Quarn;
using Quarn::testing::LegacyKeyBytes;
using Quarn::testing::LogCapture;
using Quarn::testing::RawScalar;
using Quarn::testing::ScopedProgramDir;

namespace fs = std::filesystem;

namespace {

// Texts that would change a statement if they were pasted into it.
const char* const kHostile[] = {
    "it's",
    "x'); DROP TABLE account; --",
    "[a]] ; DELETE FROM login_info; --",
    "\"quoted\" -- comment",
};

class ZelkLoginDBTest : public ::testing::Test {
protected:
    // A fatal failure in SetUp keeps the test body from running, so the tests may take an open
    // store for granted.
    void SetUp() override { ASSERT_TRUE(m_store.OpenDB(DbFile().c_str())); }

    std::string DbFile() const { return m_dir.file("login.db"); }
    // The trailing slash matters because the file name is appended directly. The folder is not
    // created here; tests that store key values create corp first.
    std::wstring Folder() const { return m_dir.wpath() + L"/corp/"; }

    // Leaves the flags and the phone number at AccountInfo's defaults. RememberedAccounts relies
    // on this when it saves an account again and expects them to be cleared.
    AccountInfo Account(const std::wstring& name, const std::wstring& password)
    {
        AccountInfo info;
        info.account = name;
        info.password = password;
        return info;
    }

    // Counts through its own connection, so it sees what is really in the file. SQLite lists its
    // sequence table in sqlite_master too, which makes 3 the number without any key value table.
    int TableCount()
    {
        CDBBase db;
        EXPECT_TRUE(db.Connect(DbFile().c_str()));
        CDBQuery q;
        EXPECT_TRUE(db.SelectSQL("select count(*) from sqlite_master where type='table'", q));
        return q.GetIntField(0);
    }

    // Members are destroyed in reverse order, so the store goes before the directory that holds
    // its file.
    ScopedProgramDir m_dir;
    CZelkLoginDB m_store;
};

} // namespace

TEST_F(ZelkLoginDBTest, FreshDatabase)
{
    CDBBase db;
    ASSERT_TRUE(db.Connect(DbFile().c_str()));
    EXPECT_TRUE(db.IsExistTable("account"));
    EXPECT_TRUE(db.IsExistTable("login_info"));

    // An unset port reads as -1, while the unset texts below read as empty.
    EXPECT_EQ(m_store.GetCurrentServerPort(), -1);
    EXPECT_EQ(m_store.GetCurrentAccount(), L"");
    EXPECT_EQ(m_store.GetCurrentServerIp(), L"");
    EXPECT_EQ(m_store.GetCurrentCorpLogo(), L"");
    EXPECT_EQ(m_store.GetComputerId(), L"");
    AccountList list;
    m_store.GetAccountList(list);
    EXPECT_TRUE(list.empty());
    // Opening again keeps what is there.
    EXPECT_TRUE(m_store.SetComputerId(L"abc/123"));
    EXPECT_TRUE(m_store.OpenDB(DbFile().c_str()));
    EXPECT_EQ(m_store.GetComputerId(), L"abc/123");
}

TEST_F(ZelkLoginDBTest, WrittenFileNeedsTheKey)
{
    ASSERT_TRUE(m_store.SaveAccount(Account(L"alice", L"pw")));
    const char sql[] = "select count(*) from account";
    // Without the key SQLite does not recognise the file as a database. The same query with the
    // key finds one row, which shows that the file was really written and not merely damaged.
    EXPECT_EQ(RawScalar(DbFile(), nullptr, sql), SQLITE_NOTADB);
    int count = 0;
    EXPECT_EQ(RawScalar(DbFile(), &LegacyKeyBytes(), sql, &count), SQLITE_OK);
    EXPECT_EQ(count, 1);
}

// The four columns come one statement each: an upgrade that a crash or a full
// disk cut short after some of them is finished at the next open.
TEST_F(ZelkLoginDBTest, OlderAccountTableGetsItsNewColumns)
{
    const char* const kAdded[] = {
        "ALTER TABLE [account] ADD [phonenumber] COLUMN NVARCHAR(20) DEFAULT ''",
        "ALTER TABLE [account] ADD [loginflag] COLUMN INTEGER DEFAULT 0",
        "ALTER TABLE [account] ADD [email] COLUMN NVARCHAR(32) DEFAULT ''",
    };
    // Runs with 0, 1, 2 and 3 columns already present; the last pass leaves only reserve to be
    // added. Each pass has its own file, so no upgrade profits from an earlier one.
    for (size_t done = 0; done <= std::size(kAdded); ++done) {
        SCOPED_TRACE(std::to_string(done) + " columns added before");
        const std::string old = m_dir.file("old" + std::to_string(done) + ".db");
        {
            // The block ends this connection object's life before the store opens the same file
            // for the upgrade.
            CDBBase db;
            ASSERT_TRUE(db.Connect(old.c_str()));
            ASSERT_TRUE(db.ExecuteSQL(
                "CREATE TABLE [account] ([account] NVARCHAR(256) PRIMARY KEY, [password] "
                "NVARCHAR(256) NOT NULL, [isrememberpwd] INTEGER DEFAULT 0, [isautologin] INTEGER "
                "DEFAULT 0);"
                "INSERT INTO account VALUES ('old', 'secret', 1, 0);"));
            for (size_t i = 0; i < done; ++i)
                ASSERT_TRUE(db.ExecuteSQL(kAdded[i]));
        }
        CZelkLoginDB store;
        ASSERT_TRUE(store.OpenDB(old.c_str()));
        AccountList list;
        store.GetAccountList(list);
        // Must come before the uses of list[], which would insert a blank entry for a missing
        // account and let the checks for an empty number and a zero flag pass.
        ASSERT_EQ(list.count(L"old"), 1u);
        EXPECT_EQ(list[L"old"].phonenumber, L"");
        EXPECT_EQ(list[L"old"].loginflag, 0);
        EXPECT_TRUE(list[L"old"].isrememberpwd);

        CDBBase db;
        ASSERT_TRUE(db.Connect(old.c_str()));
        for (const char* column : {"phonenumber", "loginflag", "email", "reserve"})
            EXPECT_TRUE(db.IsExistColumn("account", column)) << column;
        EXPECT_TRUE(store.SaveAccount(Account(L"new", L"pw")));
        // The old file had only the account table, so storing a port also shows that opening
        // created the table for last-login values.
        EXPECT_TRUE(store.SetCurrentServerPort(5100));
        EXPECT_EQ(store.GetCurrentServerPort(), 5100);
    }
}

TEST_F(ZelkLoginDBTest, RememberedAccounts)
{
    // The password holds a quote and a non-ASCII character, to show that both come back unchanged.
    AccountInfo alice = Account(L"alice", L"p'w\u5bc6");
    alice.isrememberpwd = true;
    alice.isautologin = true;
    alice.phonenumber = L"13800000000";
    alice.loginflag = 2;
    EXPECT_TRUE(m_store.SaveAccount(alice));
    EXPECT_FALSE(m_store.SaveAccount(Account(L"", L"pw")));

    AccountList list;
    // GetAccountList adds to the caller's map and leaves an entry that is already there alone.
    // This is why the list is cleared before each later read.
    list[L"alice"] = Account(L"alice", L"kept by the caller");
    m_store.GetAccountList(list);
    EXPECT_EQ(list[L"alice"].password, L"kept by the caller");

    list.clear();
    m_store.GetAccountList(list);
    ASSERT_EQ(list.size(), 1u);
    const AccountInfo& got = list[L"alice"];
    EXPECT_EQ(got.password, L"p'w\u5bc6");
    EXPECT_TRUE(got.isrememberpwd);
    EXPECT_TRUE(got.isautologin);
    EXPECT_EQ(got.phonenumber, L"13800000000");
    EXPECT_EQ(got.loginflag, 2);

    // Saving again replaces the whole row.
    EXPECT_TRUE(m_store.SaveAccount(Account(L"alice", L"new")));
    list.clear();
    m_store.GetAccountList(list);
    EXPECT_EQ(list[L"alice"].password, L"new");
    // The second save carried no flag or number, so the earlier values must be gone and not merged
    // into the new row.
    EXPECT_FALSE(list[L"alice"].isautologin);
    EXPECT_EQ(list[L"alice"].phonenumber, L"");

    AccountList many;
    for (const char* hostile : kHostile) {
        const std::wstring name = Utf8ToWide(hostile);
        many[name] = Account(name, name);
    }
    EXPECT_TRUE(m_store.SaveAccountList(many));
    // An empty list succeeds and removes nothing: alice and the four hostile names, five accounts,
    // are expected below.
    EXPECT_TRUE(m_store.SaveAccountList(AccountList()));
    list.clear();
    m_store.GetAccountList(list);
    EXPECT_EQ(list.size(), 1u + std::size(kHostile));
    for (const auto& entry : many)
        EXPECT_EQ(list[entry.first].password, entry.first);

    EXPECT_FALSE(m_store.DeleteAccount(L""));
    EXPECT_TRUE(m_store.DeleteAccount(Utf8ToWide(kHostile[1]).c_str()));
    // Deleting an unknown name counts as success, unlike the empty name, which is refused. Of five
    // accounts one is really deleted, so four remain.
    EXPECT_TRUE(m_store.DeleteAccount(L"nobody"));
    list.clear();
    m_store.GetAccountList(list);
    EXPECT_EQ(list.size(), std::size(kHostile));
    EXPECT_EQ(list.count(Utf8ToWide(kHostile[1])), 0u);
}

TEST_F(ZelkLoginDBTest, LastLoginValues)
{
    // Setter and getter are paired through member pointers, so the four text values go through the
    // same checks.
    const struct {
        bool (CZelkLoginDB::*set)(const wchar_t*);
        std::wstring (CZelkLoginDB::*get)();
    } values[] = {
        {&CZelkLoginDB::SetCurrentAccount, &CZelkLoginDB::GetCurrentAccount},
        {&CZelkLoginDB::SetCurrentServerIp, &CZelkLoginDB::GetCurrentServerIp},
        {&CZelkLoginDB::SetCurrentCorpLogo, &CZelkLoginDB::GetCurrentCorpLogo},
        {&CZelkLoginDB::SetComputerId, &CZelkLoginDB::GetComputerId},
    };
    for (const char* hostile : kHostile) {
        // The added character makes the text non-ASCII, so the conversion to and from the
        // database's encoding is checked together with the quoting.
        const std::wstring text = Utf8ToWide(hostile) + L"\u4f01";
        for (const auto& v : values) {
            EXPECT_TRUE((m_store.*v.set)(text.c_str()));
            EXPECT_EQ((m_store.*v.get)(), text);
        }
    }
    EXPECT_FALSE(m_store.SetCurrentAccount(nullptr));
    EXPECT_TRUE(m_store.SetCurrentServerPort(6100));
    EXPECT_EQ(m_store.GetCurrentServerPort(), 6100);
    EXPECT_EQ(TableCount(), 3); // account, login_info and SQLite's sequence table
}

TEST_F(ZelkLoginDBTest, KeyValueFiles)
{
    fs::create_directories(m_dir.file("corp"));
    // The length is given because the text contains a zero byte: 8 characters, the zero and 6 more
    // make 15. Without it the string would end at "CorpInfo", and a cut-off value would go
    // unnoticed.
    const std::string first("CorpInfo\0record", 15);
    ASSERT_TRUE(m_store.SetKeyValue("CorpInfo", first, "10.0.0.1", Folder().c_str()));
    const std::string firstPath = m_store.GetKeyValuePath("CorpInfo", "10.0.0.1");
    EXPECT_EQ(firstPath.rfind(m_dir.path() + "/corp/", 0), 0u) << firstPath;
    // "/corp/" has 6 characters and the generated file name has 32.
    EXPECT_EQ(firstPath.size(), m_dir.path().size() + 6 + 32);
    EXPECT_EQ(m_store.LoadKeyValue("CorpInfo", "10.0.0.1"), first);

    // Storing again writes a new file; the earlier one stays on disk.
    ASSERT_TRUE(m_store.SetKeyValue("CorpInfo", "second", "10.0.0.1", Folder().c_str()));
    EXPECT_EQ(m_store.LoadKeyValue("CorpInfo", "10.0.0.1"), "second");
    EXPECT_NE(m_store.GetKeyValuePath("CorpInfo", "10.0.0.1"), firstPath);
    EXPECT_TRUE(fs::exists(firstPath));

    // Separate tables keep separate values under one key.
    ASSERT_TRUE(m_store.SetKeyValue("CorpInfo", "other server", "im.example", Folder().c_str()));
    EXPECT_EQ(m_store.LoadKeyValue("CorpInfo", "10.0.0.1"), "second");
    EXPECT_EQ(m_store.LoadKeyValue("CorpInfo", "im.example"), "other server");

    ASSERT_TRUE(m_store.SetKeyValue("Empty", "", "10.0.0.1", Folder().c_str()));
    EXPECT_EQ(m_store.LoadKeyValue("Empty", "10.0.0.1"), "");
    // An empty value loads as the same text as a missing one; only the recorded path shows that it
    // was stored.
    EXPECT_FALSE(m_store.GetKeyValuePath("Empty", "10.0.0.1").empty());

    // A file removed by hand reads as empty while its path is still recorded.
    const std::string path = m_store.GetKeyValuePath("CorpInfo", "im.example");
    fs::remove(path);
    EXPECT_EQ(m_store.LoadKeyValue("CorpInfo", "im.example"), "");
    EXPECT_EQ(m_store.GetKeyValuePath("CorpInfo", "im.example"), path);

    // A missing key, and below it a missing table, read as empty and are not reported in any other
    // way.
    EXPECT_EQ(m_store.LoadKeyValue("Missing", "10.0.0.1"), "");
    EXPECT_EQ(m_store.LoadKeyValue("CorpInfo", "no.such.table"), "");
    EXPECT_EQ(m_store.GetKeyValuePath("CorpInfo", "no.such.table"), "");
}

TEST_F(ZelkLoginDBTest, ServerAddressesNeverShareATableWithEachOtherOrTheStore)
{
    fs::create_directories(m_dir.file("corp"));
    ASSERT_TRUE(m_store.SaveAccount(Account(L"alice", L"pw")));
    ASSERT_TRUE(m_store.SetCurrentServerIp(L"10.0.0.1"));
    // SQLite matches table names without regard to case.
    const char* const addresses[] = {"login_info", "Login_Info", "ACCOUNT", "account", "sqlite_master",
                                     "Example.COM", "example.com", "kv_"};
    // Each value is the address itself, so a value read from the wrong table names the address it
    // came from.
    for (const char* address : addresses) {
        ASSERT_TRUE(m_store.SetKeyValue("CorpInfo", address, address, Folder().c_str())) << address;
        ASSERT_TRUE(m_store.SetKeyValue("currentserverip", address, address, Folder().c_str())) << address;
    }
    // Reads only after all the writes. If two addresses shared a table, as Example.COM and
    // example.com could, the later write would have replaced the earlier value.
    for (const char* address : addresses) {
        EXPECT_EQ(m_store.LoadKeyValue("CorpInfo", address), address);
        EXPECT_EQ(m_store.LoadKeyValue("currentserverip", address), address);
    }
    // The key currentserverip was written above for login_info as an address as well; the store's
    // own server address must not have changed.
    EXPECT_EQ(m_store.GetCurrentServerIp(), L"10.0.0.1");
    AccountList list;
    m_store.GetAccountList(list);
    ASSERT_EQ(list.size(), 1u);
    EXPECT_EQ(list.begin()->second.password, L"pw");
}

TEST_F(ZelkLoginDBTest, TablesNamedAfterTheAddressByEarlierVersionsAreStillRead)
{
    fs::create_directories(m_dir.file("corp"));
    const std::string oldFile = m_dir.file("corp/old");
    {
        std::ofstream(oldFile) << "old record";
        CDBBase db;
        // The store is already open when this table appears, so an old table has to be looked for
        // at the time of the read.
        ASSERT_TRUE(db.Connect(DbFile().c_str()));
        ASSERT_TRUE(db.ExecuteSQL("CREATE TABLE \"10.0.0.9\" ([id] INTEGER PRIMARY KEY, [key] NVARCHAR(256) NOT NULL "
                                  "UNIQUE, [value] NVARCHAR(8000))"));
        ASSERT_TRUE(db.ExecuteSQL(("INSERT INTO \"10.0.0.9\" ([key], [value]) VALUES ('CorpInfo', '" + oldFile +
                                   "'), ('CorpUrl', '" + oldFile + "')")
                                      .c_str()));
    }
    EXPECT_EQ(m_store.LoadKeyValue("CorpInfo", "10.0.0.9"), "old record");
    // The new value takes precedence for CorpInfo alone. CorpUrl has not been written again, so it
    // is still found in the old table.
    ASSERT_TRUE(m_store.SetKeyValue("CorpInfo", "new record", "10.0.0.9", Folder().c_str()));
    EXPECT_EQ(m_store.LoadKeyValue("CorpInfo", "10.0.0.9"), "new record");
    EXPECT_EQ(m_store.LoadKeyValue("CorpUrl", "10.0.0.9"), "old record") << "a key not written since";
    EXPECT_EQ(m_store.GetKeyValuePath("CorpUrl", "10.0.0.9"), oldFile);
    // An address with neither a new nor an old table reads as empty.
    EXPECT_EQ(m_store.LoadKeyValue("CorpInfo", "10.0.0.10"), "");
}

TEST_F(ZelkLoginDBTest, KeyValueRefusals)
{
    fs::create_directories(m_dir.file("corp"));
    // No table, no storage: the caller must not believe the value was kept.
    EXPECT_FALSE(m_store.SetKeyValue("DeviceRegId", "x", "", Folder().c_str()));
    EXPECT_EQ(m_store.LoadKeyValue("DeviceRegId", ""), "");
    EXPECT_EQ(m_store.GetKeyValuePath("DeviceRegId", ""), "");
    // A folder the file system refuses leaves the previous value in force.
    ASSERT_TRUE(m_store.SetKeyValue("DeviceRegId", "old", "srv", Folder().c_str()));
    EXPECT_FALSE(m_store.SetKeyValue("DeviceRegId", "new", "srv",
                                     (m_dir.wpath() + L"/missing/").c_str()));
    // The new file could not be written, so its path must not have been recorded; otherwise the
    // old value would be lost as well.
    EXPECT_EQ(m_store.LoadKeyValue("DeviceRegId", "srv"), "old");
}

TEST_F(ZelkLoginDBTest, HostileServerAddressesKeysAndFoldersChangeNothingElse)
{
    // The folder becomes part of the stored path, so its quote, brackets and dashes reach the
    // database along with the hostile addresses and keys.
    const std::wstring quoted = m_dir.wpath() + L"/o'brien [x] -- y/";
    fs::create_directories(WideToUtf8(quoted));
    ASSERT_TRUE(m_store.SaveAccount(Account(L"alice", L"pw")));
    ASSERT_TRUE(m_store.SetCurrentServerPort(5100));

    for (const char* table : kHostile) {
        for (const char* key : kHostile) {
            // Table and key together make each of the 16 values unique, so a mix-up in either
            // shows when they are read back.
            const std::string value = std::string(table) + "|" + key;
            ASSERT_TRUE(m_store.SetKeyValue(key, value, table, quoted.c_str())) << table << key;
        }
    }
    for (const char* table : kHostile) {
        for (const char* key : kHostile) {
            EXPECT_EQ(m_store.LoadKeyValue(key, table), std::string(table) + "|" + key);
            EXPECT_EQ(m_store.GetKeyValuePath(key, table).rfind(WideToUtf8(quoted), 0), 0u);
        }
    }
    AccountList list;
    m_store.GetAccountList(list);
    EXPECT_EQ(list.size(), 1u);
    EXPECT_EQ(m_store.GetCurrentServerPort(), 5100);
    // The four addresses add one table each, however many keys they hold: 3 + 4 = 7. A smaller
    // number would mean that a DROP inside one of the texts had been run.
    EXPECT_EQ(TableCount(), 3 + static_cast<int>(std::size(kHostile)));
}

TEST_F(ZelkLoginDBTest, FailedSaveDoesNotLogThePassword)
{
    {
        CDBBase db;
        ASSERT_TRUE(db.Connect(DbFile().c_str()));
        // REPLACE also fires insert triggers, so from here on each attempt to save an account
        // fails inside SQLite.
        ASSERT_TRUE(db.ExecuteSQL("CREATE TRIGGER refuse BEFORE INSERT ON account "
                                  "BEGIN SELECT RAISE(ABORT, 'refused'); END"));
    }
    LogCapture log;
    EXPECT_FALSE(m_store.SaveAccount(Account(L"alice", L"hunter2-secret")));
    const std::string text = log.Text();
    // The failed statement has to be in the log; without this check, an empty log would satisfy
    // the one for the password.
    EXPECT_NE(text.find("sqlite error, cmd:REPLACE INTO account"), std::string::npos) << text;
    EXPECT_EQ(text.find("hunter2-secret"), std::string::npos) << text;
}

TEST_F(ZelkLoginDBTest, NotOpenedStoreFailsQuietly)
{
    // This store is never opened successfully: setters return false and getters give the same
    // defaults as a fresh database.
    CZelkLoginDB closed;
    EXPECT_FALSE(closed.SetCurrentServerPort(1));
    EXPECT_EQ(closed.GetCurrentServerPort(), -1);
    EXPECT_FALSE(closed.SaveAccount(Account(L"a", L"b")));
    EXPECT_EQ(closed.GetCurrentAccount(), L"");
    AccountList list;
    closed.GetAccountList(list);
    EXPECT_TRUE(list.empty());
    EXPECT_FALSE(closed.OpenDB(nullptr));
    // The missing folders are not created, so the open fails.
    EXPECT_FALSE(closed.OpenDB(m_dir.file("no/such/dir/login.db").c_str()));
}

TEST_F(ZelkLoginDBTest, ServesSeveralThreadsAtOnce)
{
    fs::create_directories(m_dir.file("corp"));
    std::vector<std::thread> threads;
    // Four threads save 40 accounts each, from u0_0 to u3_39. The names do not overlap, so all 160
    // must be there at the end.
    for (int t = 0; t < 4; ++t) {
        // t is captured by value because the loop changes it while the thread runs. The store is
        // shared without a lock on this side.
        threads.emplace_back([this, t] {
            for (int i = 0; i < 40; ++i) {
                const std::wstring name = L"u" + std::to_wstring(t) + L"_" + std::to_wstring(i);
                EXPECT_TRUE(m_store.SaveAccount(Account(name, L"pw")));
                EXPECT_TRUE(m_store.SetKeyValue(WideToUtf8(name).c_str(), "v", "srv",
                                                Folder().c_str()));
                AccountList list;
                // Reads the whole list while other threads write. Its size depends on timing, so
                // it is not checked here.
                m_store.GetAccountList(list);
                EXPECT_EQ(m_store.LoadKeyValue(WideToUtf8(name).c_str(), "srv"), "v");
            }
        });
    }
    // The threads use the fixture through this, so they must finish before the final count and
    // before the fixture is destroyed.
    for (auto& th : threads)
        th.join();
    AccountList list;
    m_store.GetAccountList(list);
    EXPECT_EQ(list.size(), 160u);
}
