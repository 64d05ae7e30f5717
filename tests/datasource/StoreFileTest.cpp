// Store files that do not read back, as a power loss or a disk error leaves
// them: every store of the library moves such a file aside at open, keeps the
// damaged copy and works on a new file; one that goes bad while in use says
// so once and is replaced at its next open.
#include "DataSourceTestSupport.h"

#include "DbBase.h"
#include "StoreSql.h"
#include "ZelkAppManagerDB.h"
#include "ZelkConfigDB.h"
#include "ZelkImmsgDB.h"
#include "ZelkLoginDB.h"
#include "ZelkMsgReportDB.h"
#include "ZelkRosterDB.h"

#include <StoreDamage.h>

#include <atomic>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <vector>

using namespace Quarn;
using Quarn::testing::LogCapture;
using Quarn::testing::ScopedProgramDir;
using zelktest::FileBytes;
using zelktest::InflictDamage;
using zelktest::OverwriteFile;
using zelktest::SetAsideCopies;
using zelktest::StoreDamage;

namespace fs = std::filesystem;

namespace {

// One store of the library driven the same way: opened on a file, a mark
// written and looked for.
struct StoreDriver {
    std::function<bool(const std::string&)> open;
    std::function<bool()> writeMark;
    std::function<bool()> holdsMark;
    IZelkStoreFile* file = nullptr;
    std::shared_ptr<void> store;
};

template <class Store> std::shared_ptr<Store> Make()
{
    return std::make_shared<Store>();
}

StoreDriver Login()
{
    auto s = Make<CZelkLoginDB>();
    return {[s](const std::string& p) { return s->OpenDB(p.c_str()); },
            [s] { return s->SetComputerId(L"mark"); }, [s] { return s->GetComputerId() == L"mark"; }, s.get(), s};
}

StoreDriver Config()
{
    auto s = std::make_shared<CZelkConfigDB>(nullptr);
    return {[s](const std::string& p) { return s->OpenDB(p.c_str()); }, [s] { return s->SetIntValue("mark", 7); },
            [s] {
                bool found = false;
                return s->GetIntValue("mark", found) == 7 && found;
            },
            s.get(), s};
}

StoreDriver Messages()
{
    auto s = Make<CZelkImmsgDB>();
    s->SetSearchIndexInBackground(false);
    return {[s](const std::string& p) {
                const int result = s->OpenDB(p.c_str());
                return result == 1 || result == 3;
            },
            [s] { return s->SetMsgVersion(42); },
            [s] {
                int32_t version = 0;
                return s->GetMsgVersion(&version) && version == 42;
            },
            s.get(), s};
}

StoreDriver Receipts()
{
    auto s = Make<CZelkMsgReportDB>();
    const MsgReportKey key{0, 10002};
    return {[s](const std::string& p) { return s->InitDB(p.c_str()); },
            [s, key] {
                SendedFlag flag;
                flag.msg_id = 5;
                flag.msg_sumnum = 3;
                return s->UpdateSendedMsgReportFlag(key, flag);
            },
            [s, key] {
                SendedFlag flag;
                flag.msg_id = 5;
                return s->GetSendedMsgReportFlag(key, flag) && flag.msg_sumnum == 3;
            },
            s.get(), s};
}

StoreDriver Roster()
{
    auto s = Make<ZelkRosterDB>();
    return {[s](const std::string& p) { return s->OpenDB(p.c_str()); },
            [s] { return s->SetDataVersion(3, 99); },
            [s] {
                int64_t stamp = 0;
                return s->GetDataVersion(3, stamp) && stamp == 99;
            },
            s.get(), s};
}

StoreDriver Apps()
{
    auto s = Make<ZelkAppManagerDB>();
    return {[s](const std::string& p) { return s->OpenDB(p.c_str()); },
            [s] { return s->SetDataVersion(1, 99); },
            [s] {
                int64_t stamp = 0;
                return s->GetDataVersion(1, stamp) && stamp == 99;
            },
            s.get(), s};
}

const struct StoreCase {
    const char* file;
    StoreDriver (*make)();
} kStores[] = {
    {"login.db", Login},         {"Config.db", Config}, {"immsgexe.db", Messages},
    {"immsgreport.db", Receipts}, {"imroster.db", Roster}, {"appmanager.db", Apps},
};

const StoreDamage kDamages[] = {StoreDamage::None, StoreDamage::TruncatedToHalf, StoreDamage::MiddleOverwritten,
                                 StoreDamage::HeaderOverwritten};

// The store's file with the mark and some 200 KiB of pages beside it, closed.
void WriteStoreFile(const StoreCase& c, const std::string& path)
{
    {
        StoreDriver store = c.make();
        ASSERT_TRUE(store.open(path));
        ASSERT_TRUE(store.writeMark());
    }
    CDBBase raw;
    ASSERT_TRUE(raw.Connect(path.c_str()));
    ASSERT_TRUE(raw.ExecuteSQL("CREATE TABLE filler(b BLOB);"
                               "WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < 200) "
                               "INSERT INTO filler SELECT randomblob(1000) FROM n;"));
}

} // namespace

TEST(StoreFileTest, EachStoreReplacesADamagedFileAndKeepsTheDamagedCopyAside)
{
    for (const StoreCase& c : kStores) {
        for (StoreDamage damage : kDamages) {
            SCOPED_TRACE(std::string(c.file) + ", " + zelktest::DamageName(damage));
            ScopedProgramDir dir;
            const std::string path = dir.file(c.file);
            ASSERT_NO_FATAL_FAILURE(WriteStoreFile(c, path));
            InflictDamage(damage, path);
            const std::string damaged = FileBytes(path);

            LogCapture log(google::GLOG_WARNING);
            StoreDriver store = c.make();
            ASSERT_TRUE(store.open(path));
            const std::string aside = store.file->TakeSetAsideFile();
            if (damage == StoreDamage::None) {
                EXPECT_EQ(aside, "");
                EXPECT_TRUE(store.holdsMark());
                EXPECT_TRUE(SetAsideCopies(path).empty());
                continue;
            }
            ASSERT_NE(aside, "");
            EXPECT_EQ(SetAsideCopies(path), std::vector<std::string>{aside});
            EXPECT_EQ(FileBytes(aside), damaged) << "the damaged copy is kept as it was found";
            EXPECT_EQ(store.file->TakeSetAsideFile(), "") << "told once";
            // A new store in its place, working.
            EXPECT_FALSE(store.holdsMark());
            EXPECT_TRUE(store.writeMark());
            EXPECT_TRUE(store.holdsMark());
            EXPECT_NE(log.Text().find("was moved aside to " + aside), std::string::npos) << log.Text();
        }
    }
}

TEST(StoreFileTest, AStoreThatGoesBadWhileInUseSaysSoOnceAndIsReplacedAtItsNextOpen)
{
    for (const StoreCase& c : kStores) {
        SCOPED_TRACE(c.file);
        ScopedProgramDir dir;
        const std::string path = dir.file(c.file);
        ASSERT_NO_FATAL_FAILURE(WriteStoreFile(c, path));
        StoreDriver store = c.make();
        ASSERT_TRUE(store.open(path));
        std::atomic<int> told{0};
        store.file->SetDamageHandler([&told] { ++told; });

        InflictDamage(StoreDamage::HeaderOverwritten, path);
        // Whatever the store does next fails and tells of the damage, once.
        EXPECT_FALSE(store.holdsMark());
        EXPECT_FALSE(store.writeMark());
        EXPECT_EQ(told.load(), 1);
        EXPECT_EQ(store.file->TakeSetAsideFile(), "");

        ASSERT_TRUE(store.open(path));
        const std::string aside = store.file->TakeSetAsideFile();
        EXPECT_EQ(SetAsideCopies(path), std::vector<std::string>{aside});
        EXPECT_TRUE(store.writeMark());
        EXPECT_TRUE(store.holdsMark());

        // The new file is watched the same way.
        InflictDamage(StoreDamage::HeaderOverwritten, path);
        EXPECT_FALSE(store.holdsMark());
        EXPECT_EQ(told.load(), 2);
        store.file->SetDamageHandler(nullptr);
    }
}

TEST(StoreFileTest, AnOpenThatFindsTheFileDamagedTellsWhoWatchesTheStore)
{
    ScopedProgramDir dir;
    const std::string path = dir.file("Config.db");
    ASSERT_NO_FATAL_FAILURE(WriteStoreFile(kStores[1], path));
    CDBBase db;
    ASSERT_TRUE(db.ConnectChecked(path.c_str()));
    std::atomic<int> told{0};
    db.SetDamageHandler([&told] { ++told; });
    InflictDamage(StoreDamage::HeaderOverwritten, path);
    // Another window opens the store again before anything read the damage.
    ASSERT_TRUE(db.ConnectChecked(path.c_str()));
    EXPECT_EQ(told.load(), 1);
    EXPECT_NE(db.TakeSetAsideFile(), "");
}

TEST(StoreFileTest, FailuresOtherThanDamageLeaveTheFileWhereItIs)
{
    ScopedProgramDir dir;
    // A folder that is not there: nothing to move aside, nothing made.
    CDBBase missing;
    EXPECT_FALSE(missing.ConnectChecked(dir.file("no/such/folder/login.db").c_str()));
    EXPECT_EQ(missing.TakeSetAsideFile(), "");
    EXPECT_FALSE(fs::exists(dir.file("no")));

    // A statement that is wrong is no damage of the file.
    CDBBase db;
    ASSERT_TRUE(db.ConnectChecked(dir.file("sound.db").c_str()));
    std::atomic<int> told{0};
    db.SetDamageHandler([&told] { ++told; });
    EXPECT_FALSE(db.ExecuteSQL("insert into missing values(1)"));
    EXPECT_FALSE(db.IsDamaged());
    EXPECT_EQ(told.load(), 0);
    ASSERT_TRUE(db.ConnectChecked(dir.file("sound.db").c_str()));
    EXPECT_EQ(db.TakeSetAsideFile(), "");
    EXPECT_TRUE(SetAsideCopies(dir.file("sound.db")).empty());
}

TEST(StoreFileTest, TheJournalGoesAsideWithItsFileAndNoEarlierCopyIsOverwritten)
{
    ScopedProgramDir dir;
    const std::string path = dir.file("immsgexe.db");
    ASSERT_NO_FATAL_FAILURE(WriteStoreFile(kStores[2], path));
    CDBBase db;
    ASSERT_TRUE(db.ConnectChecked(path.c_str()));
    InflictDamage(StoreDamage::HeaderOverwritten, path);
    EXPECT_FALSE(db.ExecuteSQL("create table t(a)"));
    ASSERT_TRUE(db.IsDamaged());
    // A journal its rollback could not use.
    std::ofstream(path + "-journal") << "the damaged file's journal";
    // Copies set aside earlier, under the names of the coming seconds.
    const auto now = static_cast<int64_t>(std::time(nullptr));
    for (int64_t t = now; t < now + 3; ++t)
        std::ofstream(CDBBase::SetAsideName(path, t)) << "earlier copy";

    ASSERT_TRUE(db.ConnectChecked(path.c_str()));
    const std::string aside = db.TakeSetAsideFile();
    ASSERT_NE(aside, "");
    EXPECT_EQ(FileBytes(aside + "-journal"), "the damaged file's journal");
    EXPECT_FALSE(fs::exists(path + "-journal"));
    for (int64_t t = now; t < now + 3; ++t)
        EXPECT_EQ(FileBytes(CDBBase::SetAsideName(path, t)), "earlier copy");
    EXPECT_EQ(SetAsideCopies(path).size(), 4u);
    EXPECT_TRUE(db.ExecuteSQL("create table t(a)"));
}

TEST(StoreFileTest, ASetAsideNameCarriesTheLocalDateAndTime)
{
    Quarn::testing::ScopedTimeZone zone("UTC0");
    EXPECT_EQ(CDBBase::SetAsideName("/data/db/immsgexe.db", 1736933412), "/data/db/immsgexe.db.damaged-20250115-093012");
}

namespace {

// A table of 400 rows whose pages three quarters into the file do not read
// back: a list of it starts and then meets the damage.
void WriteListWithDamagedPages(const std::string& path)
{
    {
        CDBBase db;
        ASSERT_TRUE(db.Connect(path.c_str()));
        ASSERT_TRUE(db.ExecuteSQL("CREATE TABLE t(b BLOB);"
                                  "WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < 400) "
                                  "INSERT INTO t SELECT randomblob(500) FROM n;"));
    }
    OverwriteFile(path, fs::file_size(path) * 3 / 4, 8192);
}

} // namespace

TEST(StoreFileTest, AListThatMeetsADamagedPageEndsThereInsteadOfThrowing)
{
    ScopedProgramDir dir;
    const std::string path = dir.file("list.db");
    ASSERT_NO_FATAL_FAILURE(WriteListWithDamagedPages(path));

    LogCapture log;
    CDBBase db;
    ASSERT_TRUE(db.Connect(path.c_str()));
    std::atomic<int> told{0};
    db.SetDamageHandler([&told] { ++told; });
    CDBQuery query;
    ASSERT_TRUE(db.SelectSQL("select b from t", query));
    int rows = 0;
    while (!query.Eof()) {
        ++rows;
        query.NextRow();
    }
    EXPECT_GT(rows, 0);
    EXPECT_LT(rows, 400);
    EXPECT_TRUE(db.IsDamaged());
    EXPECT_EQ(told.load(), 1);
    EXPECT_NE(log.Text().find("cmd:NextRow"), std::string::npos) << log.Text();
}

// The stores read their lists through kept statements: the damage met half
// way is the store's damage all the same, and the read says it failed
// instead of handing over the rows before it as the whole list.
TEST(StoreFileTest, AListReadThroughAKeptStatementThatMeetsADamagedPageFailsAndTellsOfTheDamage)
{
    ScopedProgramDir dir;
    const std::string path = dir.file("list.db");
    ASSERT_NO_FATAL_FAILURE(WriteListWithDamagedPages(path));

    LogCapture log;
    CDBBase db;
    ASSERT_TRUE(db.Connect(path.c_str()));
    std::atomic<int> told{0};
    db.SetDamageHandler([&told] { ++told; });
    CBoundStatement st(db, "select b from t");
    std::vector<int> rows;
    EXPECT_FALSE(CReadQuery(st, "list").AppendRows(rows, [](const CDBQuery&, int& row) { row = 1; }));
    EXPECT_GT(rows.size(), 0u);
    EXPECT_LT(rows.size(), 400u);
    EXPECT_TRUE(db.IsDamaged());
    EXPECT_EQ(told.load(), 1);
    EXPECT_NE(log.Text().find("cmd:NextRow"), std::string::npos) << log.Text();
}

// The reads at sign-in (the session list, the search index's builder) come
// before the main window watches the stores, and a large file is looked at
// only as far as its schema when it opens: damage met then is told to the
// watcher when the watch begins, once, instead of going unheard for the whole
// run and at every start. A file replaced at open is not told so: the sign-in
// reports it.
TEST(StoreFileTest, DamageMetBeforeTheStoreIsWatchedIsToldWhenTheWatchBegins)
{
    ScopedProgramDir dir;
    const std::string path = dir.file("list.db");
    ASSERT_NO_FATAL_FAILURE(WriteListWithDamagedPages(path));
    CDBBase db;
    ASSERT_TRUE(db.Connect(path.c_str()));
    {
        LogCapture log;
        CDBQuery query;
        ASSERT_TRUE(db.SelectSQL("select b from t", query));
        while (!query.Eof())
            query.NextRow();
    }
    ASSERT_TRUE(db.IsDamaged());

    std::atomic<int> told{0};
    db.SetDamageHandler([&told] { ++told; });
    EXPECT_EQ(told.load(), 1);
    db.SetDamageHandler(nullptr);
    db.SetDamageHandler([&told] { ++told; });
    EXPECT_EQ(told.load(), 1) << "told once";

    db.SetDamageHandler(nullptr);
    ASSERT_TRUE(db.ConnectChecked(path.c_str()));
    EXPECT_NE(db.TakeSetAsideFile(), "");
    db.SetDamageHandler([&told] { ++told; });
    EXPECT_EQ(told.load(), 1) << "the new file is sound";

    // Found damaged by an open while nobody watched.
    db.SetDamageHandler(nullptr);
    InflictDamage(StoreDamage::HeaderOverwritten, path);
    ASSERT_TRUE(db.ConnectChecked(path.c_str()));
    EXPECT_NE(db.TakeSetAsideFile(), "");
    db.SetDamageHandler([&told] { ++told; });
    EXPECT_EQ(told.load(), 1);
    db.SetDamageHandler(nullptr);
}
