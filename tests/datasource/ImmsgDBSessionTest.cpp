/*
 * Tests the session table: opening and upgrading its file, saving records singly or as lists, and
 * reading them by key, by id or as a page. The tests start from the ordinary record that Session
 * builds, change the fields that matter, save it and compare what comes back; some also look at
 * the stored text with raw SQL. A row is identified by session type and a key worked out while
 * saving, so lookups ask for that key, which is not always the typeID. Later saves may not
 * overwrite everything: local settings already stored stay, and so does a last message newer than
 * a list.
 */
#include "ImmsgDBTestSupport.h"

#include <filesystem>

using namespace Quarn;
using namespace Quarn::testing;

namespace {

using ImmsgDBSessionTest = ImmsgDBTest;

// The session id follows from typeID, so typeID 42 is found again as 50042. The creator matters
// for type 0, where it can become the row's key.
SESSION_INFO Session(int type, int typeID, int64_t lastMsgTime = 1600000000)
{
    SESSION_INFO s;
    s.sessionID = 50000 + typeID;
    s.sessionType = type;
    s.typeID = typeID;
    s.typeName = "name " + std::to_string(typeID);
    s.creater = 20001;
    s.createrName = "Bob";
    s.activeTime = 1600000000;
    s.lastMsgTime = lastMsgTime;
    s.lastMessage = "hello";
    s.senderName = "Alice";
    return s;
}

// The session table as databases made before the later columns had it.
const char kOldSessionColumns[] =
    "[sessionID] INTEGER NOT NULL, [sessionType] INTEGER NOT NULL, [typeID] INTEGER NOT NULL, "
    "[typeName] NVARCHAR(256) NOT NULL, [creater] INTEGER NOT NULL, [createrName] NVARCHAR(256) NOT NULL, "
    "[maxMessageIndex] INTEGER NOT NULL, [userReadIndex] INTEGER NOT NULL, [activeTime] DATETIME NOT NULL, "
    "[setTopTime] DATETIME NOT NULL, [pMsgOffFlag] INTEGER NOT NULL, [mMsgOffFlag] INTEGER NOT NULL, "
    "[memberState] INTEGER NOT NULL, [contentType] INTEGER NOT NULL, [lastMessage] VARCHAR(1024) NOT NULL, "
    "[lastSender] INTEGER NOT NULL, [senderName] NVARCHAR(256) NOT NULL, [userConfig] NVARCHAR(256) NOT NULL, "
    "[localStatus] INTEGER NOT NULL, [key] INTEGER NOT NULL";

} // namespace

TEST_F(ImmsgDBSessionTest, OpenReportsNewUpgradedAndFailedFiles)
{
    // OpenDB answers 1 for a file that is new or already complete, 3 when it had to add columns,
    // and 2 when the file could not be opened.
    const struct {
        const char* name;
        std::string extraColumns; // after the twenty oldest; nullptr-like "-" means no table at all
        int expected;
        const char* columnThatMustExist;
    } cases[] = {
        {"complete", "-", 1, "atMemberList"},
        {"lacks lastMsgTime",
         ", [localUserConfig] NVARCHAR(256), [atState] INTEGER NOT NULL, [atMsgID] INTEGER NOT NULL, "
         "[atMemberList] NVARCHAR(256)",
         3, "lastMsgTime"},
        {"lacks the mention columns", ", [lastMsgTime] DATETIME NOT NULL, [localUserConfig] NVARCHAR(256)", 3,
         "atMemberList"},
        // An upgrade cut short (a crash, a full disk) after the first of them.
        {"lacks two mention columns",
         ", [lastMsgTime] DATETIME NOT NULL, [localUserConfig] NVARCHAR(256), [atState] INTEGER DEFAULT 0", 3,
         "atMemberList"},
        {"oldest", "", 3, "atMsgID"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string path = m_dir.file(std::string(c.name) + ".db");
        if (c.extraColumns != "-") {
            // Builds the old table through a separate connection whose scope ends before OpenDB is
            // called on the same path.
            CDBBase raw;
            ASSERT_TRUE(raw.Connect(path.c_str()));
            ASSERT_TRUE(raw.ExecuteSQL(("CREATE TABLE [tb_session_info] (" + std::string(kOldSessionColumns) +
                                        c.extraColumns + ", PRIMARY KEY (sessionType,key))")
                                           .c_str()));
        }
        EXPECT_EQ(m_db.OpenDB(path.c_str()), c.expected);
        EXPECT_TRUE(m_db.IsExistColumn("tb_session_info", c.columnThatMustExist));
        // The twenty oldest columns plus lastMsgTime, localUserConfig, atState, atMsgID and
        // atMemberList. The exact count also shows that a partly upgraded table gained just the
        // columns it lacked.
        EXPECT_EQ(ColumnCount("tb_session_info"), 25);
        // Opening the same file again finds it complete.
        EXPECT_EQ(m_db.OpenDB(path.c_str()), 1);
    }

    // The folder does not exist. After this failure the save below must be refused too, and not
    // end up in the file that was opened before.
    EXPECT_EQ(m_db.OpenDB(m_dir.file("no/such/folder/immsgexe.db").c_str()), 2);
    EXPECT_FALSE(m_db.SaveSession(1, Session(1, 300)));

    // A file that is not a database of ours (or has another key) is moved
    // aside; a new store takes its place.
    ASSERT_TRUE(WriteFileData(false, Utf8ToWide(m_dir.file("junk.db")).c_str(), 4096,
                              std::string(4096, 'x').data()));
    // Has to exist before OpenDB runs in order to catch what it logs about the file.
    LogCapture log;
    EXPECT_EQ(m_db.OpenDB(m_dir.file("junk.db").c_str()), 1);
    EXPECT_FALSE(log.Lines().empty());
    // Gives the path the unreadable file was moved to. Its size of 4096 bytes shows that the old
    // content was kept, while the open itself reports 1 as for a new file.
    const std::string aside = m_db.TakeSetAsideFile();
    EXPECT_EQ(std::filesystem::file_size(aside), 4096u) << aside;
    EXPECT_TRUE(m_db.SaveSession(1, Session(1, 300)));
}

TEST_F(ImmsgDBSessionTest, KeyIsWorkedOutFromTypeAndPeer)
{
    // Passed to SaveSession as the user's own id, which decides the key of a one-to-one session.
    const int ownId = 10025;
    const struct {
        // Types 4 and 6 have fixed keys whatever their typeID, and a group uses its typeID. For
        // type 0 the key is the other person: typeID 10025 is the own id, so creator 20001 is
        // taken, while typeID 20001 is used as it stands.
        int type, typeID, creater, key;
    } cases[] = {
        {4, 77, 0, 1213},          // broadcasts
        {6, 77, 0, 1214},          // SMS
        {1, 300, 0, 300},          // group
        {0, ownId, 20001, 20001},  // one-to-one named by the own id: the peer is the creator
        {0, 20001, ownId, 20001},  // one-to-one named by the peer
    };
    for (const auto& c : cases) {
        SESSION_INFO s = Session(c.type, c.typeID);
        s.creater = c.creater;
        ASSERT_TRUE(m_db.SaveSession(ownId, s));
        bool found = false;
        const SESSION_INFO read = m_db.GetSession(c.type, c.key, &found);
        EXPECT_TRUE(found) << c.type << "/" << c.typeID;
        // Checked straight after its own save, because the fifth case replaces the row that the
        // fourth one wrote.
        EXPECT_EQ(read.typeID, c.typeID);
    }
    // The last two name the same conversation and share its row.
    EXPECT_EQ(Count("tb_session_info"), 4);
}

TEST_F(ImmsgDBSessionTest, RecordRoundTripsAndKeepsItsStoredForms)
{
    // Times are stored as local date text, so the exact text expected below depends on this zone.
    ScopedTimeZone tz(kZoneWithoutDst);
    SESSION_INFO s = Session(1, 300);
    s.maxMessageIndex = 40;
    s.userReadIndex = 38;
    s.setTopTime = 1600000500;
    // A new record has 1 here, so a flag that was not stored or not read back would show.
    s.pMsgOffFlag = 0;
    s.mMsgOffFlag = 1;
    s.memberState = 1;
    s.contentType = 6;
    s.lastSender = 10025;
    s.userConfig = "D'x";
    s.localStatus = 2;
    s.atState = 1;
    s.atMsgID = 99;
    s.atMemberList = {10025, 300};
    s.localUserConfig = "{\"bneedmsgreport\":true}";
    // Quotes and a semicolon must be stored as plain text. If they ended the SQL string, the save
    // would fail or the table would be gone before the reads below.
    s.typeName = "It's \"ours\"; DROP TABLE tb_session_info; --";
    ASSERT_TRUE(m_db.SaveSession(1, s));

    // The last message is stored as Base64; this is "hello".
    EXPECT_EQ(Scalar("SELECT lastMessage FROM tb_session_info"), "aGVsbG8=");
    // The ids are joined by a single space and split again on reading.
    EXPECT_EQ(Scalar("SELECT atMemberList FROM tb_session_info"), "10025 300");
    // 1600000000 is 12:26:40 UTC on this day, so the test zone has no offset from UTC here.
    EXPECT_EQ(Scalar("SELECT activeTime FROM tb_session_info"), "2020-09-13 12:26:40");

    bool found = false;
    const SESSION_INFO r = m_db.GetSession(1, 300, &found);
    ASSERT_TRUE(found);
    EXPECT_EQ(r.sessionID, s.sessionID);
    EXPECT_EQ(r.typeName, s.typeName);
    EXPECT_EQ(r.creater, s.creater);
    EXPECT_EQ(r.createrName, s.createrName);
    EXPECT_EQ(r.maxMessageIndex, 40);
    EXPECT_EQ(r.userReadIndex, 38);
    EXPECT_EQ(r.activeTime, s.activeTime);
    EXPECT_EQ(r.setTopTime, s.setTopTime);
    EXPECT_EQ(r.lastMsgTime, s.lastMsgTime);
    EXPECT_EQ(r.pMsgOffFlag, 0);
    EXPECT_EQ(r.mMsgOffFlag, 1);
    EXPECT_EQ(r.memberState, 1);
    EXPECT_EQ(r.contentType, 6);
    // The summary comes back with the decoder's terminating zero byte.
    EXPECT_EQ(r.lastMessage, "hello");
    EXPECT_EQ(r.lastSender, 10025);
    EXPECT_EQ(r.senderName, "Alice");
    EXPECT_EQ(r.userConfig, "D'x");
    EXPECT_EQ(r.localStatus, 2);
    EXPECT_EQ(r.atState, 1);
    EXPECT_EQ(r.atMsgID, 99);
    EXPECT_EQ(r.atMemberList, (std::vector<int32_t>{10025, 300}));
    EXPECT_EQ(r.localUserConfig, s.localUserConfig);

    // A record without mentions stores the empty text and reads an empty list.
    SESSION_INFO plain = Session(2, 400);
    ASSERT_TRUE(m_db.SaveSession(1, plain));
    EXPECT_EQ(Scalar("SELECT atMemberList FROM tb_session_info WHERE key=400"), "");
    EXPECT_TRUE(m_db.GetSession(2, 400, &found).atMemberList.empty());
}

TEST_F(ImmsgDBSessionTest, TimesReadBackAsTheSameInstantAcrossDaylightSaving)
{
    ScopedTimeZone tz(kZoneWithDst);
    // One instant with daylight saving in force and one without. Each must be converted by the
    // rule of its own date; one setting for both would bring one of them back an hour out.
    const int64_t summer = 1593561600; // 2020-07-01 00:00 UTC
    const int64_t winter = 1577836800; // 2020-01-01 00:00 UTC
    // Larger than 4294967295, so a time squeezed into 32 unsigned bits would come back wrong.
    const int64_t past2106 = 5000000000;
    SESSION_INFO s = Session(1, 300);
    s.activeTime = summer;
    s.setTopTime = winter;
    s.lastMsgTime = past2106;
    ASSERT_TRUE(m_db.SaveSession(1, s));
    // Midnight UTC is stored as 02:00, the local summer time two hours ahead.
    EXPECT_EQ(Scalar("SELECT activeTime FROM tb_session_info"), "2020-07-01 02:00:00");
    bool found = false;
    const SESSION_INFO r = m_db.GetSession(1, 300, &found);
    EXPECT_EQ(r.activeTime, summer);
    EXPECT_EQ(r.setTopTime, winter);
    EXPECT_EQ(r.lastMsgTime, past2106);
}

TEST_F(ImmsgDBSessionTest, TimeZeroAndTheOldColumnDefault)
{
    ScopedTimeZone tz(kZoneWithoutDst);
    SESSION_INFO s = Session(1, 300);
    // Zero is a real instant, the start of 1970, and has to survive as 0.
    s.activeTime = 0;
    ASSERT_TRUE(m_db.SaveSession(1, s));
    bool found = false;
    EXPECT_EQ(m_db.GetSession(1, 300, &found).activeTime, 0);

    // Rows older than lastMsgTime hold the number 0 there, which is no date.
    ASSERT_TRUE(m_db.ExecuteSQL("UPDATE tb_session_info SET lastMsgTime = 0"));
    // Text that is not a date reads as -1, which keeps it apart from the valid time 0 above.
    EXPECT_EQ(m_db.GetSession(1, 300, &found).lastMsgTime, -1);
}

TEST_F(ImmsgDBSessionTest, StoredLocalSettingsSurviveLaterSaves)
{
    SESSION_INFO s = Session(1, 300);
    // No row exists yet, so this first save does store the setting the record carries.
    s.localUserConfig = "B";
    ASSERT_TRUE(m_db.SaveSession(1, s));
    std::string config;
    ASSERT_TRUE(m_db.GetLocalUserConfig(1, 300, config));
    EXPECT_EQ(config, "B");

    // Holds a quote and a closing bracket that would end an SQL value early if the text were
    // pasted into the statement.
    const std::string hostile = "{\"x\":\"it's'); DELETE FROM tb_session_info; --\"}";
    ASSERT_TRUE(m_db.SetLocalUserConfig(1, 300, hostile));
    // SaveSession now meets a stored setting and must leave it alone; only SetLocalUserConfig
    // replaced "B" above.
    s.localUserConfig = "C";
    ASSERT_TRUE(m_db.SaveSession(1, s));
    ASSERT_TRUE(m_db.GetLocalUserConfig(1, 300, config));
    EXPECT_EQ(config, hostile);
    // Nor does a list from the server.
    s.localUserConfig = "D";
    ASSERT_TRUE(m_db.SaveSessionListEx(1, {s}));
    ASSERT_TRUE(m_db.GetLocalUserConfig(1, 300, config));
    EXPECT_EQ(config, hostile);
    EXPECT_EQ(Count("tb_session_info"), 1);

    // No row: the write changes nothing and the read leaves the text alone.
    EXPECT_TRUE(m_db.SetLocalUserConfig(1, 999, "A"));
    // The write above reports success although it found no row, so its result does not tell
    // whether a session exists. The read's result does.
    config = "unchanged";
    EXPECT_FALSE(m_db.GetLocalUserConfig(1, 999, config));
    EXPECT_EQ(config, "unchanged");
    // A write that created the missing row would make this 2.
    EXPECT_EQ(Count("tb_session_info"), 1);
}

TEST_F(ImmsgDBSessionTest, ListSavesFailWhenAnyRecordFails)
{
    // An empty list counts as a failure for both calls, not as nothing to do.
    EXPECT_FALSE(m_db.SaveSessionList(1, {}));
    EXPECT_FALSE(m_db.SaveSessionListEx(1, {}));

    // A time before 1970 has no local date: its row cannot be written.
    SESSION_INFO bad = Session(1, 301);
    bad.activeTime = -5;
    // The bad record stands once before and once after a good one, to show that SaveSessionList
    // neither stops at a failure nor forgets an earlier one.
    const SessionInfoList badFirst = {bad, Session(1, 302)};
    const SessionInfoList badLast = {Session(1, 303), bad};

    EXPECT_FALSE(m_db.SaveSessionList(1, badFirst));
    EXPECT_FALSE(m_db.SaveSessionList(1, badLast));
    // Without a transaction the good records are kept.
    EXPECT_EQ(Count("tb_session_info"), 2);

    // Empties the table so that the next count shows only what SaveSessionListEx leaves behind.
    ASSERT_TRUE(m_db.ExecuteSQL("delete from tb_session_info"));
    // Session 303 comes first in the list and can be written, but the failure after it undoes the
    // whole list, so the table stays empty.
    EXPECT_FALSE(m_db.SaveSessionListEx(1, badLast));
    EXPECT_EQ(Count("tb_session_info"), 0);

    EXPECT_TRUE(m_db.SaveSessionList(1, {Session(1, 304), Session(1, 305)}));
    EXPECT_TRUE(m_db.SaveSessionListEx(1, {Session(1, 306), Session(1, 307)}));
    EXPECT_EQ(Count("tb_session_info"), 4);
}

// A list the server made before a message came (its answer and the message
// crossed) does not take the session back to its earlier last message; a
// newer record, or one of a session made anew, is the server's whole.
TEST_F(ImmsgDBSessionTest, ListSaveKeepsALastMessageNewerThanTheList)
{
    // The index comparison is strict: against a stored 3, a list at 2 loses and a list at 3 wins.
    // A different session id settles it for the list, even at index 1.
    struct Case {
        const char* name;
        int listIndex;      // the list's maxMessageIndex (stored: 3)
        // Zero leaves the listed record with the same session id as the stored one.
        int listSessionId;  // the stored record's session id is 50000 + typeID
        bool keepsStored;
        int storedRead;     // the list's userReadIndex is 2
        // When the stored message is kept, the higher read index wins: 1 and 2 give 2, 3 and 2
        // give 3. A message already read here does not become unread again.
        int expectedRead;
    } const cases[] = {
        {"the list is older", 2, 0, true, 1, 2},
        {"the list is older, its newer message read here", 2, 0, true, 3, 3},
        {"the list is as new", 3, 0, false, 1, 2},
        {"the list is newer", 4, 0, false, 1, 2},
        {"the session was made anew", 1, 777, false, 1, 2},
    };
    int typeID = 400;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Gives each case its own row, so that no case sees what an earlier one stored.
        ++typeID;
        SESSION_INFO stored = Session(1, typeID, 1600000300);
        stored.maxMessageIndex = 3;
        stored.userReadIndex = c.storedRead;
        stored.activeTime = 1600000300;
        // Text, sender, type and times all differ from the listed record's below, so a result
        // mixed from both records would be noticed.
        stored.lastMessage = "third";
        stored.lastSender = 7;
        stored.senderName = "Carol";
        stored.contentType = 4;
        ASSERT_TRUE(m_db.SaveSession(1, stored));

        SESSION_INFO listed = Session(1, typeID, 1600000200);
        // The row is still found by type and key, so a new session id replaces the old record and
        // does not add a second one.
        if (c.listSessionId)
            listed.sessionID = c.listSessionId;
        listed.maxMessageIndex = c.listIndex;
        listed.userReadIndex = 2;
        listed.activeTime = 1600000200;
        listed.typeName = "renamed";
        listed.lastMessage = "from the list";
        listed.lastSender = 8;
        listed.senderName = "Dave";
        listed.contentType = 1;
        ASSERT_TRUE(m_db.SaveSessionListEx(1, {listed}));

        bool found = false;
        const SESSION_INFO now = m_db.GetSession(1, typeID, &found);
        ASSERT_TRUE(found);
        // The last-message fields and activeTime must all come from the same record, the stored
        // one or the listed one.
        const SESSION_INFO& last = c.keepsStored ? stored : listed;
        EXPECT_EQ(now.maxMessageIndex, last.maxMessageIndex);
        EXPECT_EQ(now.lastMessage, last.lastMessage);
        EXPECT_EQ(now.lastSender, last.lastSender);
        EXPECT_EQ(now.senderName, last.senderName);
        EXPECT_EQ(now.contentType, last.contentType);
        EXPECT_EQ(now.lastMsgTime, last.lastMsgTime);
        EXPECT_EQ(now.activeTime, last.activeTime);
        EXPECT_EQ(now.userReadIndex, c.expectedRead);
        // The rest is the list's in every case.
        EXPECT_EQ(now.sessionID, listed.sessionID);
        EXPECT_EQ(now.typeName, "renamed");
    }
}

TEST_F(ImmsgDBSessionTest, ListComesPinnedThenMostRecentOrWhole)
{
    SessionInfoList all;
    for (int i = 0; i < 150; ++i) {
        SESSION_INFO s = Session(1, 1000 + i, 1600000000 + i);
        // These two are pinned, and session 20 later than session 10, so it comes first although
        // 129 sessions have newer messages.
        if (i == 10 || i == 20)
            s.setTopTime = 1600000000 + i;
        if (i == 0)
            s.atMemberList = {5, 6};
        all.push_back(s);
    }
    ASSERT_TRUE(m_db.SaveSessionListEx(1, all));

    const SessionInfoList page = m_db.GetSessionList(0, 100);
    ASSERT_EQ(page.size(), 100u);
    EXPECT_EQ(page[0].typeID, 1020);
    EXPECT_EQ(page[1].typeID, 1010);
    EXPECT_EQ(page[2].typeID, 1149);
    EXPECT_EQ(page[3].typeID, 1148);

    // The first argument is a number of rows to skip, not a page number: after 100 of 150 rows, 50
    // are left, ending with the oldest.
    const SessionInfoList next = m_db.GetSessionList(100, 100);
    ASSERT_EQ(next.size(), 50u);
    EXPECT_EQ(next.back().typeID, 1000);

    // A count of 0 asks for every row. This form does not put pinned sessions first: the entry
    // with the member list is session 0, the oldest.
    const SessionInfoList whole = m_db.GetSessionList(0, 0);
    ASSERT_EQ(whole.size(), 150u);
    EXPECT_EQ(whole[0].atMemberList, (std::vector<int32_t>{5, 6}));
    EXPECT_TRUE(whole[1].atMemberList.empty());

    m_db.ClearSessions();
    EXPECT_TRUE(m_db.GetSessionList(0, 0).empty());
}

TEST_F(ImmsgDBSessionTest, MissingSessionGivesANewRecordAndLeavesTheFlag)
{
    bool found = false;
    SESSION_INFO r = m_db.GetSession(1, 42, &found);
    EXPECT_FALSE(found);
    // The record returned for a missing session has both of these flags at 1, not 0, so callers
    // should go by found and not by the record's contents.
    EXPECT_EQ(r.pMsgOffFlag, 1);
    EXPECT_EQ(r.mMsgOffFlag, 1);
    EXPECT_EQ(r.sessionID, 0);
    EXPECT_TRUE(r.typeName.empty());

    ASSERT_TRUE(m_db.SaveSession(1, Session(1, 42)));
    // Reset before each lookup, so that a value left by an earlier call cannot pass for this one's
    // answer.
    found = false;
    r = m_db.GetSessionById(50042, &found);
    EXPECT_TRUE(found);
    EXPECT_EQ(r.typeID, 42);
    found = false;
    m_db.GetSessionById(1, &found);
    EXPECT_FALSE(found);
}
