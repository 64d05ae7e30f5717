/*
 * Tests the move of chat message tables from an older layout to the current one, run through
 * UpgradeMsgTables on a store that the base fixture opens anew for each test. The tests plant
 * chat_msg_ tables with raw SQL, run the upgrade, and check the chat_msg2_ tables both through the
 * store's readers and through plain queries. The stored version ties the runs together: a
 * successful upgrade writes it, and it decides whether a later run looks for old tables at all.
 */
#include "ImmsgDBTestSupport.h"
#include "ZelkImmsgDBCodec.h"

using namespace Quarn;
using namespace Quarn::testing;

namespace {

class ImmsgDBUpgradeTest : public ImmsgDBTest {
protected:
    // A message table as databases before the search text had them: 22
    // columns, and content, notice and mentions kept as Base64 text.
    void CreateOldTable(const std::string& name, bool dropLastColumn = false)
    {
        // The column order matters, because InsertOldRow gives its values by position and names no
        // columns.
        std::string sql = "CREATE TABLE [" + name +
                          "] ([msg_gid] VARCHAR(512) NOT NULL, [msg_id] INTEGER NOT NULL, [msg_idx] REAL PRIMARY "
                          "KEY, [server_idx] INTEGER NOT NULL, [sender] INTEGER NOT NULL, [sender_name] "
                          "NVARCHAR(256) NOT NULL, [receiver] INTEGER NOT NULL, [send_time] DATETIME NOT NULL, "
                          "[msg_type] INTEGER NOT NULL, [content_type] INTEGER NOT NULL, [content] VARCHAR(4096) "
                          "NOT NULL, [server_notify_msg] VARCHAR(4096), [server_session_type] INTEGER NOT NULL, "
                          "[server_session_id] INTEGER NOT NULL, [read_status] INTEGER NOT NULL, [msg_status] "
                          "INTEGER NOT NULL, [msg_flag] VARCHAR(128) NOT NULL, [coloration] INTEGER NOT NULL, "
                          "[sender_department] INTEGER NOT NULL, [msg_atState] INTEGER NOT NULL, "
                          "[msg_atMemberIdList] VARCHAR(8096)";
        if (!dropLastColumn)
            sql += ", [device_id] INTEGER NOT NULL";
        ASSERT_TRUE(m_db.ExecuteSQL((sql + ");").c_str()));
    }

    // withDevice has to match the way the table was made: with the wrong number of values SQLite
    // refuses to compile the statement.
    void InsertOldRow(const std::string& table, double idx, const std::string& content,
                      const std::vector<int32_t>& mentions = {}, bool withDevice = true)
    {
        CppSQLite3Statement st;
        ASSERT_TRUE(m_db.CompileStatement(
            ("INSERT INTO [" + table + "] VALUES ('g', 1, ?, 7, 10025, 'Alice', 20001, '2020-09-13 12:26:40', 1, 1, "
                                       "?, ?, 0, 0, 0, 0, '0', 0, 0, 0, ?" +
             std::string(withDevice ? ", 3)" : ")"))
                .c_str(),
            st));
        // Parameters count from 1 in the order of the question marks: msg_idx, content,
        // server_notify_msg and msg_atMemberIdList.
        st.BindDouble(1, idx);
        st.BindString(2, Base64EncodeToString(content));
        st.BindString(3, Base64EncodeToString("notice"));
        st.BindString(4, Base64EncodeToString(EncodeMentionList(mentions)));
        ASSERT_EQ(m_db.ExecuteStatement(st), 1);
    }

    // Gives -1 when no version can be read, so a test can tell a missing version from a stored
    // one.
    int32_t Version()
    {
        int32_t v = -1;
        return m_db.GetMsgVersion(&v) ? v : -1;
    }
};

// Two text parts with a part of type 1 between them. The search text expected from it is "hello
// there ": each text is followed by a blank, and the url adds nothing.
const char kTextContent[] = R"({"content":[{"type":0,"text":"hello"},{"type":1,"url":"p.png"},{"type":0,"text":"there"}]})";

} // namespace

TEST_F(ImmsgDBUpgradeTest, VersionIsOneRow)
{
    int32_t v = 0;
    {
        LogCapture errors;
        EXPECT_FALSE(m_db.GetMsgVersion(&v));
        EXPECT_TRUE(errors.Lines().empty()) << "a fresh store has no version table: " << errors.Text();
    }
    EXPECT_EQ(m_db.GetCurrentMsgVersion(), 20151209);
    // Setting the version twice shows that the second call replaces the row instead of adding
    // another.
    ASSERT_TRUE(m_db.SetMsgVersion(20151209));
    ASSERT_TRUE(m_db.SetMsgVersion(20151209));
    EXPECT_TRUE(m_db.GetMsgVersion(&v));
    EXPECT_EQ(v, 20151209);
    EXPECT_EQ(Count("msg_version"), 1);
}

TEST_F(ImmsgDBUpgradeTest, OldTablesMoveToTheCurrentLayout)
{
    // Old tables keep the send time as text without a zone. With the zone pinned to UTC,
    // '2020-09-13 12:26:40' has to come back as 1600000000; another zone would shift it by its
    // offset.
    ScopedTimeZone tz(kZoneWithoutDst);
    CreateOldTable("chat_msg_0_5");
    InsertOldRow("chat_msg_0_5", 1.0, kTextContent, {10025, 300});
    InsertOldRow("chat_msg_0_5", 2.5, R"({"content":[{"type":0,"text":"second"}]})");
    ASSERT_TRUE(m_db.ExecuteSQL("CREATE TABLE [chat_msg_] (x)")); // the bare prefix is nobody's table

    ASSERT_TRUE(m_db.UpgradeMsgTables());
    EXPECT_FALSE(HasTable("chat_msg_0_5"));
    EXPECT_TRUE(HasTable("chat_msg_"));
    EXPECT_EQ(Version(), 20151209);
    EXPECT_EQ(Count("chat_msg2_0_5"), 2);

    const ConversationKey key{0, 5};
    ChatMessage m;
    ASSERT_TRUE(m_db.GetMessageByIdx(key, 1.0, m));
    EXPECT_EQ(Content(m), kTextContent);
    EXPECT_EQ(m.notifyMsg, "notice");
    EXPECT_EQ(m.atMemberIdList, (std::vector<int32_t>{10025, 300}));
    EXPECT_EQ(m.sendTime, 1600000000);
    EXPECT_EQ(m.deviceID, 3);
    EXPECT_EQ(Scalar("SELECT body_content FROM chat_msg2_0_5 WHERE msg_idx = 1"), "hello there ");

    SearchQuery q;
    q.k0 = 0;
    q.k1 = 5;
    q.pageSize = 10;
    q.keyword = "second";
    int hits = 0;
    // The hit shows that moved rows can be found by the search, not just read by index.
    EXPECT_TRUE(m_db.CountSearchHits(q, &hits));
    EXPECT_EQ(hits, 1);

    // The store keeps working on the moved table, and a second run is a no-op.
    ASSERT_TRUE(m_db.SaveMessage(key, Message(3.0)));
    EXPECT_TRUE(m_db.UpgradeMsgTables());
    EXPECT_EQ(Count("chat_msg2_0_5"), 3);
}

TEST_F(ImmsgDBUpgradeTest, NothingToDoOnNewOrCurrentDatabases)
{
    EXPECT_TRUE(m_db.UpgradeMsgTables());
    EXPECT_EQ(Version(), 20151209);

    // Once current, older tables are no longer looked at.
    CreateOldTable("chat_msg_0_6");
    InsertOldRow("chat_msg_0_6", 1.0, kTextContent);
    EXPECT_TRUE(m_db.UpgradeMsgTables());
    EXPECT_TRUE(HasTable("chat_msg_0_6"));
    EXPECT_FALSE(HasTable("chat_msg2_0_6"));

    ASSERT_TRUE(m_db.SetMsgVersion(20990101));
    EXPECT_TRUE(m_db.UpgradeMsgTables());
    // A version above the current one is not lowered.
    EXPECT_EQ(Version(), 20990101);
}

TEST_F(ImmsgDBUpgradeTest, AFailedTableKeepsItsHistoryAndTheVersionWaits)
{
    CreateOldTable("chat_msg_0_5");
    InsertOldRow("chat_msg_0_5", 1.0, kTextContent);
    // One column short: its rows cannot fill the current layout.
    CreateOldTable("chat_msg_1_9", true);
    InsertOldRow("chat_msg_1_9", 1.0, kTextContent, {}, false);
    InsertOldRow("chat_msg_1_9", 2.0, kTextContent, {}, false);
    // A half-made copy from an earlier attempt is replaced.
    ASSERT_TRUE(m_db.ExecuteSQL("CREATE TABLE chat_msg2_1_9 (junk)"));

    LogCapture log;
    EXPECT_FALSE(m_db.UpgradeMsgTables());
    EXPECT_FALSE(log.Lines().empty());
    // The version stays unwritten after a partial failure, because a current version would stop
    // the next run from looking at the table left behind.
    EXPECT_EQ(Version(), -1);
    EXPECT_FALSE(HasTable("chat_msg_0_5"));
    EXPECT_EQ(Count("chat_msg2_0_5"), 1);
    EXPECT_EQ(Count("chat_msg_1_9"), 2);
    EXPECT_EQ(Scalar("SELECT content FROM chat_msg_1_9 WHERE msg_idx = 1"), Base64EncodeToString(kTextContent));

    // No transaction was left open: the store's own transactions still work.
    EXPECT_TRUE(m_db.SaveMessageList({0, 5}, {Message(2.0)}));
    EXPECT_TRUE(m_db.SaveSessionListEx(1, {SESSION_INFO()}));

    // Once the table is mended by hand the next run finishes the job.
    ASSERT_TRUE(m_db.ExecuteSQL("ALTER TABLE chat_msg_1_9 ADD device_id INTEGER NOT NULL DEFAULT 0"));
    // ALTER TABLE adds its column at the end, where device_id belongs, so the table has its 22
    // columns again.
    EXPECT_TRUE(m_db.UpgradeMsgTables());
    EXPECT_EQ(Count("chat_msg2_1_9"), 2);
    EXPECT_EQ(Version(), 20151209);
}

TEST_F(ImmsgDBUpgradeTest, MalformedContentKeepsItsRowWithoutSearchText)
{
    CreateOldTable("chat_msg_0_5");
    const std::string badType = R"({"content":[{"type":"zero","text":"x"}]})";
    InsertOldRow("chat_msg_0_5", 1.0, badType);
    InsertOldRow("chat_msg_0_5", 2.0, "not json at all");
    InsertOldRow("chat_msg_0_5", 3.0, kTextContent);

    // Content that cannot be parsed does not count as a failed table, so the upgrade reports
    // success.
    EXPECT_TRUE(m_db.UpgradeMsgTables());
    EXPECT_EQ(Count("chat_msg2_0_5"), 3);
    ChatMessage m;
    ASSERT_TRUE(m_db.GetMessageByIdx({0, 5}, 1.0, m));
    EXPECT_EQ(Content(m), badType);
    EXPECT_EQ(Scalar("SELECT body_content FROM chat_msg2_0_5 WHERE msg_idx = 1"), "");
    EXPECT_EQ(Scalar("SELECT body_content FROM chat_msg2_0_5 WHERE msg_idx = 3"), "hello there ");
    EXPECT_TRUE(m_db.SaveMessageList({0, 5}, {Message(4.0)}));
}
