// The stand-in's database: numbered schema steps, nested transactions that
// commit once, work that waits for the commit, one server per file, a full
// disk; the directory's changes, badge counts, demo contacts and the file
// store's reservations kept in it.
#include "AppBadges.h"
#include "Database.h"
#include "DemoCorp.h"
#include "FileStore.h"
#include "GroupBook.h"
#include "OrgBook.h"
#include "RosterBook.h"
#include "TestDatabase.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <ctime>
#include <memory>
#include <set>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

using namespace ZelkStandIn;

namespace {

typedef Database::Transaction Transaction;

const SchemaStep kNotes{1, "CREATE TABLE notes (id INTEGER PRIMARY KEY, text TEXT NOT NULL);"};
const SchemaStep kTags{2, "CREATE TABLE tags (note INTEGER NOT NULL, tag TEXT NOT NULL);"
                          "INSERT INTO tags (note, tag) SELECT id, 'old' FROM notes;"};

long long Count(Database& db, const char* table)
{
    Transaction tx(db);
    return db.Scalar(-1, (std::string("SELECT count(*) FROM ") + table).c_str());
}

bool HasTable(Database& db, const std::string& table)
{
    Transaction tx(db);
    return db.Scalar(0, "SELECT 1 FROM sqlite_master WHERE type = 'table' AND name = ?1", table) != 0;
}

void AddNote(Database& db, const std::string& text)
{
    Transaction tx(db);
    db.Exec("INSERT INTO notes (text) VALUES (?1)", text);
    tx.Commit();
}

TEST(DatabaseTest, SchemaStepsRunOnceEachInOrderFromTheFilesVersion)
{
    TempFolder folder;
    const std::string path = folder.Path() + "/test.db";
    {
        // A file of the first layout, with data in it.
        Database db(path, {kNotes});
        EXPECT_EQ(db.Version(), 1);
        AddNote(db, "kept");
    }
    {
        Database db(path, {kNotes, kTags});
        EXPECT_EQ(db.Version(), 2);
        EXPECT_EQ(Count(db, "notes"), 1) << "the first step did not run again";
        EXPECT_EQ(Count(db, "tags"), 1) << "the new step saw the old data";
    }
    // A server that knows fewer steps than the file took does not touch it.
    EXPECT_THROW(Database(path, {kNotes}), DatabaseError);
    // Steps are numbered 1, 2, ... without gaps.
    EXPECT_THROW(Database(folder.Path() + "/other.db", {kNotes, {3, "SELECT 1;"}}), DatabaseError);
}

TEST(DatabaseTest, AFailingStepLeavesTheFileAtTheStepBefore)
{
    TempFolder folder;
    const std::string path = folder.Path() + "/test.db";
    const SchemaStep broken{2, "CREATE TABLE tags (note INTEGER); INSERT INTO no_such_table VALUES (1);"};
    EXPECT_THROW(Database(path, {kNotes, broken}), DatabaseError);
    Database db(path, {kNotes});
    EXPECT_EQ(db.Version(), 1);
    EXPECT_FALSE(HasTable(db, "tags")) << "the failed step's own changes are gone";
}

TEST(DatabaseTest, NestedTransactionsCommitOnceAtTheOutermost)
{
    TempFolder folder;
    Database db(folder.Path() + "/notes.db", {kNotes});
    int ran = 0;
    struct Case
    {
        const char* name;
        void (*body)(Database&, int& ran);
        long long notes; // afterwards
        int ran;         // after-commit work done
    };
    const Case cases[] = {
        {"inner commits, outer commits",
         [](Database& d, int& r) {
             Transaction outer(d);
             AddNote(d, "a");
             d.AfterCommit([&r] { ++r; });
             EXPECT_EQ(r, 0) << "not before the outermost commit";
             outer.Commit();
         },
         1, 1},
        {"outer refuses after an inner change",
         [](Database& d, int& r) {
             Transaction outer(d);
             AddNote(d, "b");
             d.AfterCommit([&r] { ++r; });
         },
         1, 1},
        {"an inner scope left without commit and without error",
         [](Database& d, int&) {
             Transaction outer(d);
             {
                 Transaction inner(d); // a read that found nothing, say
             }
             AddNote(d, "c");
             outer.Commit();
         },
         2, 1},
        {"an inner scope left by an exception spoils the whole",
         [](Database& d, int& r) {
             Transaction outer(d);
             AddNote(d, "d");
             d.AfterCommit([&r] { ++r; });
             try {
                 Transaction inner(d);
                 d.Exec("INSERT INTO notes (text) VALUES (?1)", std::string("e"));
                 throw std::runtime_error("half done");
             } catch (const std::runtime_error&) {
             }
             outer.Commit();
         },
         2, 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        c.body(db, ran);
        EXPECT_EQ(Count(db, "notes"), c.notes);
        EXPECT_EQ(ran, c.ran);
        EXPECT_FALSE(db.HeldByThisThread());
    }
    // Outside any transaction the work runs at once.
    db.AfterCommit([&ran] { ++ran; });
    EXPECT_EQ(ran, 2);
}

TEST(DatabaseTest, CountersGoOnAcrossReopening)
{
    TempFolder folder;
    const std::string path = folder.Path() + "/standin.db";
    long long first = 0;
    {
        Database db(path, StandInSchema());
        Transaction tx(db);
        first = db.NextId("message");
        EXPECT_EQ(db.NextId("message"), first + 1);
        tx.Commit();
        // An id of a change that was rolled back was never handed out.
        Transaction undone(db);
        EXPECT_EQ(db.NextId("message"), first + 2);
    }
    Database db(path, StandInSchema());
    Transaction tx(db);
    EXPECT_EQ(db.NextId("message"), first + 2);
    EXPECT_THROW(db.NextId("no such counter"), DatabaseError);
}

TEST(DatabaseTest, OneServerPerFile)
{
    TestDatabase running;
    // A second server started on the same data folder fails at once.
    EXPECT_THROW(Database(running.folder.Path() + "/standin.db", StandInSchema()), DatabaseError);
    EXPECT_EQ(running.db.Version(), static_cast<int>(StandInSchema().size()));
}

TEST(DatabaseTest, AFullDiskRefusesTheChangeAndKeepsWhatWasStored)
{
    TestDatabase t;
    Database& db = t.db;
    {
        Transaction tx(db);
        db.Exec("CREATE TABLE notes (id INTEGER PRIMARY KEY, text TEXT NOT NULL)");
        tx.Commit();
    }
    const std::string page(8192, 'n');
    {
        Transaction tx(db);
        db.Exec("INSERT INTO notes (text) VALUES (?1)", page);
        tx.Commit();
    }
    db.HoldSize(true);
    bool full = false;
    try {
        Transaction tx(db);
        db.Exec("INSERT INTO notes (text) VALUES (?1)", page);
        tx.Commit();
    } catch (const DatabaseError& ex) {
        full = ex.Full();
    }
    EXPECT_TRUE(full);
    EXPECT_EQ(Count(db, "notes"), 1);
    db.HoldSize(false);
    {
        Transaction tx(db);
        db.Exec("INSERT INTO notes (text) VALUES (?1)", page);
        tx.Commit();
    }
    EXPECT_EQ(Count(db, "notes"), 2);
    // Any other refusal is not a full disk.
    try {
        Transaction tx(db);
        db.Exec("INSERT INTO no_such_table VALUES (1)");
        ADD_FAILURE() << "no refusal";
    } catch (const DatabaseError& ex) {
        EXPECT_FALSE(ex.Full()) << ex.what();
    }
}

TEST(DatabaseTest, ReservationsRunOutAfterTheirLifetimeThoseOfAnOlderLayoutToo)
{
    TempFolder folder;
    const std::string path = folder.Path() + "/standin.db";
    const int owner = 10046;
    // Sizes in whole blocks, as the quota counts them.
    const long long block = 4096;
    {
        // The layout before reservations had an age: one stored file, one
        // unfinished.
        std::vector<SchemaStep> before = StandInSchema();
        before.resize(5);
        Database db(path, before);
        Transaction tx(db);
        db.Exec("INSERT INTO stored_files (file_id, storage, owner, declared_size, stored, size) "
                "VALUES ('stored', 0, ?1, ?2, 1, ?2)",
                owner, block);
        db.Exec("INSERT INTO stored_files (file_id, storage, owner, declared_size) VALUES ('unfinished', 0, ?1, ?2)",
                owner, 2 * block);
        tx.Commit();
    }
    Database db(path, StandInSchema());
    long long now = static_cast<long long>(std::time(nullptr));
    const long long lifetime = 100;
    TrackerBook book(db, [&now] { return now; }, lifetime);
    // The unfinished file of the older layout gets a whole lifetime from the
    // upgrade.
    EXPECT_EQ(book.UsedBy(owner), 3 * block);
    const std::string tracker = book.Reserve(owner, 0, 4 * block, 0);
    const std::string server = book.Reserve(owner, 0, 8 * block, 0, true);
    ASSERT_FALSE(tracker.empty());
    ASSERT_FALSE(server.empty());
    EXPECT_EQ(book.UsedBy(owner), 15 * block);
    // The quota counts every reservation while it lasts.
    EXPECT_TRUE(book.Reserve(owner, 0, block, 15 * block).empty());
    EXPECT_TRUE(book.ExpiredReservations(10).empty());

    now += lifetime;
    StoredFile file;
    ASSERT_TRUE(book.Find(tracker, file));
    EXPECT_TRUE(book.Expired(file));
    ASSERT_TRUE(book.Find(server, file));
    EXPECT_FALSE(book.Expired(file));
    ASSERT_TRUE(book.Find("stored", file));
    EXPECT_FALSE(book.Expired(file));
    // Only what the server fills itself and the stored file still count.
    EXPECT_EQ(book.UsedBy(owner), 9 * block);
    std::vector<std::string> expired;
    for (const StoredFile& f : book.ExpiredReservations(10))
        expired.push_back(f.fileId);
    std::sort(expired.begin(), expired.end());
    EXPECT_EQ(expired, (std::vector<std::string>{tracker, "unfinished"}));
    EXPECT_EQ(book.Reserve(owner, 0, 6 * block, 15 * block).size(), 32u);

    // A start gives up what the server was filling when it stopped.
    book.ExpireServerReservations();
    ASSERT_TRUE(book.Find(server, file));
    EXPECT_TRUE(book.Expired(file));
    EXPECT_EQ(book.ExpiredReservations(10).size(), 3u);
    for (const StoredFile& f : book.ExpiredReservations(10))
        book.Drop(f.fileId);
    EXPECT_TRUE(book.ExpiredReservations(10).empty());
    EXPECT_FALSE(book.Find("unfinished", file));
    // A stored file is never dropped.
    book.Drop("stored");
    EXPECT_TRUE(book.Find("stored", file));
    EXPECT_EQ(book.UsedBy(owner), 7 * block);
}

// Groups are numbered from 6001 and persons from 10001: after some thousand
// groups the numbers meet, and a user keeps the person and the group of one
// number as two contacts, each added, removed and listed on its own. Rows of
// the older layout are kept.
TEST(DatabaseTest, APersonAndAGroupOfOneNumberAreTwoContacts)
{
    TempFolder folder;
    const std::string path = folder.Path() + "/standin.db";
    const int user = 10046;
    const int number = 10047;
    auto contact = [](int type, long long stamp) {
        Zelk::Contact c = Zelk::Contact();
        c.contact_id = number;
        c.type = type;
        c.s_last_update = stamp;
        return c;
    };
    {
        std::vector<SchemaStep> before = StandInSchema();
        before.resize(6);
        Database db(path, before);
        RosterBook(db).PutContact(user, contact(RosterBook::kPerson, 1900000001));
    }
    Database db(path, StandInSchema());
    RosterBook roster(db);
    roster.PutContact(user, contact(RosterBook::kGroup, 1900000002));
    auto listed = [&] {
        std::vector<std::pair<int, int>> rows; // type, state
        for (const Zelk::Contact& c : roster.ContactsAfter(user, 0))
            if (c.contact_id == number)
                rows.emplace_back(c.type, c.state);
        return rows;
    };
    typedef std::vector<std::pair<int, int>> Rows;
    EXPECT_EQ(listed(), (Rows{{RosterBook::kPerson, 0}, {RosterBook::kGroup, 0}}));
    EXPECT_EQ(roster.CountContacts(user), 2);

    // Removing the group leaves the person.
    EXPECT_TRUE(roster.RemoveContact(user, RosterBook::kGroup, number, 1900000003));
    EXPECT_FALSE(roster.RemoveContact(user, RosterBook::kGroup, number, 1900000004));
    EXPECT_TRUE(roster.KeepsContact(user, RosterBook::kPerson, number));
    EXPECT_FALSE(roster.KeepsContact(user, RosterBook::kGroup, number));
    EXPECT_TRUE(roster.HasContact(user, RosterBook::kGroup, number));
    EXPECT_EQ(listed(), (Rows{{RosterBook::kPerson, 0}, {RosterBook::kGroup, 1}}));
    // Forgetting removed rows forgets the group's only.
    roster.ForgetRemovedContacts(user, 0);
    EXPECT_EQ(listed(), (Rows{{RosterBook::kPerson, 0}}));
    EXPECT_FALSE(roster.HasContact(user, RosterBook::kGroup, number));
    EXPECT_TRUE(roster.HasContact(user, RosterBook::kPerson, number));
}

// Every session list and group list of a user asks which groups took him
// out: finding them reads his own rows, not those of everybody who ever
// left a group or saw one dissolved.
TEST(DatabaseTest, AUsersFormerGroupsAreFoundByHisOwnRows)
{
    TestDatabase t;
    DemoCorp corp("127.0.0.1", 4064);
    GroupBook groups(t.db, corp);
    RosterBook roster(t.db);
    const int user = 10046;
    const int others = 3000;
    const int firstSession = 90000;
    {
        Transaction tx(t.db);
        for (int i = 0; i <= others; ++i) {
            Zelk::GroupInfo g = Zelk::GroupInfo();
            g.gid = groups.NewGroupId();
            g.session_id = firstSession + i;
            g.state = kGroupDissolved;
            g.s_last_update = 1900000000 + i;
            groups.Put(g);
            Zelk::GroupMember m = Zelk::GroupMember();
            m.member_id = i == others ? user : 20001 + i % 1000;
            m.state = 1;
            m.s_last_update = g.s_last_update;
            roster.RecordLeft(g.gid, m);
        }
        tx.Commit();
    }
    const long long before = t.db.FullScanSteps();
    EXPECT_EQ(groups.SessionsLeftBy(user), std::set<int>{firstSession + others});
    const std::vector<Zelk::GroupInfo> dissolved = groups.DissolvedWith(user);
    ASSERT_EQ(dissolved.size(), 1u);
    EXPECT_EQ(dissolved[0].session_id, firstSession + others);
    EXPECT_LT(t.db.FullScanSteps() - before, 100) << "rows of other users read";
}

TEST(DatabaseTest, TheDirectorysChangesBadgesAndContactsOutliveReopening)
{
    TempFolder folder;
    const std::string path = folder.Path() + "/standin.db";
    auto catalogue = std::make_shared<const AppCatalogue>("http://127.0.0.1:1");
    const int user = DemoCorp::kFirstUserId + 20;
    const int mover = DemoCorp::kFirstUserId + 17;
    DemoCorp changed("127.0.0.1", 4064);
    int removedContact = 0;
    {
        Database db(path, StandInSchema());
        OrgBook org(db);
        Zelk::DepartmentSummary lab = Zelk::DepartmentSummary();
        lab.did = 60;
        lab.parent_id = 2;
        lab.name = "lab";
        lab.s_last_update = 1900000001;
        ASSERT_TRUE(org.PutDepartment(changed, lab));
        Zelk::DepartmentSummary orphan = lab;
        orphan.did = 61;
        orphan.parent_id = 999;
        orphan.s_last_update = 1900000002;
        EXPECT_FALSE(org.PutDepartment(changed, orphan));
        Zelk::DepartmentMember moved = Zelk::DepartmentMember();
        moved.did = 60;
        moved.member_id = mover;
        moved.is_default = true;
        moved.s_last_update = 1900000003;
        ASSERT_TRUE(org.PutMembership(changed, moved));

        AppBadges badges(catalogue, db);
        badges.SetTodo(user, 201, 7);
        EXPECT_EQ(badges.AddTodo(user, 201), 8);

        RosterBook roster(db);
        roster.SeedContacts(changed.DemoContacts());
        const std::vector<Zelk::Contact> demo = roster.ContactsAfter(user, 0);
        ASSERT_FALSE(demo.empty());
        removedContact = demo[0].contact_id;
        ASSERT_TRUE(roster.RemoveContact(user, demo[0].type, removedContact, 1900000004));
    }
    Database db(path, StandInSchema());
    // The directory is generated again and the kept changes applied to it,
    // the refused one not.
    DemoCorp fresh("127.0.0.1", 4064);
    OrgBook(db).Apply(fresh);
    EXPECT_LT(fresh.IndexOfDepartment(61), 0);
    ASSERT_EQ(fresh.departments.size(), changed.departments.size());
    const int lab = fresh.IndexOfDepartment(60);
    ASSERT_GE(lab, 0);
    EXPECT_EQ(fresh.departments[static_cast<size_t>(lab)].s_last_update,
              changed.departments[static_cast<size_t>(changed.IndexOfDepartment(60))].s_last_update);
    EXPECT_EQ(fresh.users[static_cast<size_t>(fresh.IndexOfUser(mover))].department_id, 60);
    ASSERT_EQ(fresh.MembersOf(60).size(), 1u);
    EXPECT_EQ(fresh.MembersOf(60)[0]->member_id, mover);

    int todo = 0;
    int toread = 0;
    AppBadges(catalogue, db).Get(user, 201, todo, toread);
    EXPECT_EQ(todo, 8);

    // The demo contacts are put into a new file only: a contact the user
    // removed does not come back at the next start.
    RosterBook roster(db);
    roster.SeedContacts(fresh.DemoContacts());
    for (const Zelk::Contact& c : roster.ContactsAfter(user, 0)) {
        if (c.contact_id == removedContact) {
            EXPECT_EQ(c.state, 1);
        }
    }
}

} // namespace
