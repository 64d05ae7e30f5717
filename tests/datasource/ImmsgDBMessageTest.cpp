/*
 * Stores chat messages through the store's public calls and reads them back, checking the rows
 * themselves with Count and Scalar. The tests cover the whole life of a message: saving, finding
 * it by local or server index, updating after sending, recalling and deleting, alone or in lists
 * and maps that succeed or fail as one. Others cover default values, file rows, lookup cost and
 * use from several threads. Every conversation has a table of its own, named from its key, which
 * is why some checks ask about a conversation that was never written.
 */
#include "ImmsgDBTestSupport.h"
#include "ZelkImmsgDBInternal.h"

#include <sqlcipher/sqlite3.h>

#include <cstring>
#include <new>
#include <thread>
#include <utility>
#include <vector>

using namespace Quarn;
using namespace Quarn::testing;

namespace {

using ImmsgDBMessageTest = ImmsgDBTest;

// These keys give the tables chat_msg2_0_10025 and chat_msg2_1_300, which the tests below also
// name as plain text in their SQL. Changing a number here means changing those strings as well.
const ConversationKey kChat{0, 10025};
const ConversationKey kGroup{1, 300};

} // namespace

TEST_F(ImmsgDBMessageTest, SavedMessageReadsBackWhole)
{
    // send_time is stored as local date text, so the zone has to be fixed for the literal expected
    // below to hold on every machine.
    ScopedTimeZone tz(kZoneWithoutDst);
    ChatMessage m = Message(5.0, "hi there");
    m.deviceID = 3;
    m.senderDepartment = 77;
    m.notifyMsg = "notice";
    m.sessionType = 1;
    m.sessionID = 52301;
    m.coloration = 4;
    m.atState = 1;
    m.atMemberIdList = {10025, 300};
    m.read_status = 1;
    m.msg_status = 2;
    ASSERT_TRUE(m_db.SaveMessage(kGroup, m));
    EXPECT_TRUE(HasTable("chat_msg2_1_300"));
    EXPECT_EQ(Scalar("SELECT send_time FROM chat_msg2_1_300"), "2020-09-13 12:26:40");
    // Checks the stored bytes of the list {10025, 300}, not just the round trip: an encoding
    // changed on both the writing and the reading side would pass the latter and still not match
    // rows already stored.
    EXPECT_EQ(Scalar("SELECT hex(msg_atMemberIdList) FROM chat_msg2_1_300"), "08A94E08AC02");
    EXPECT_EQ(Scalar("SELECT body_content FROM chat_msg2_1_300"), "hi there");

    ChatMessage r;
    ASSERT_TRUE(m_db.GetMessageByIdx(kGroup, 5.0, r));
    EXPECT_EQ(r.msg_gid, m.msg_gid);
    EXPECT_EQ(r.msgID, m.msgID);
    EXPECT_EQ(r.msg_idx, 5.0);
    EXPECT_EQ(r.msgIndex, m.msgIndex);
    EXPECT_EQ(r.sender, m.sender);
    EXPECT_EQ(r.senderText, m.senderText);
    EXPECT_EQ(r.receiver, m.receiver);
    EXPECT_EQ(r.sendTime, m.sendTime);
    EXPECT_EQ(r.msgType, m.msgType);
    EXPECT_EQ(r.contentType, m.contentType);
    EXPECT_EQ(r.content, m.content);
    EXPECT_EQ(r.notifyMsg, "notice");
    EXPECT_EQ(r.sessionType, 1);
    EXPECT_EQ(r.sessionID, 52301);
    EXPECT_EQ(r.read_status, 1);
    EXPECT_EQ(r.msg_status, 2);
    EXPECT_EQ(r.msgFlag, m.msgFlag);
    EXPECT_EQ(r.coloration, 4);
    EXPECT_EQ(r.senderDepartment, 77);
    EXPECT_EQ(r.atState, 1);
    EXPECT_EQ(r.atMemberIdList, (std::vector<int32_t>{10025, 300}));
    EXPECT_EQ(r.deviceID, 3);
    EXPECT_TRUE(r.body_content.empty()); // kept for searching only

    // The same row is reachable by its server index. An index no row has, index 0, and a
    // conversation without a table all give false.
    ChatMessage byServer;
    ASSERT_TRUE(m_db.GetMessageByServerIdx(kGroup, 5, byServer));
    EXPECT_EQ(byServer.msg_gid, m.msg_gid);
    EXPECT_FALSE(m_db.GetMessageByServerIdx(kGroup, 6, byServer));
    EXPECT_FALSE(m_db.GetMessageByServerIdx(kGroup, 0, byServer));
    EXPECT_FALSE(m_db.GetMessageByServerIdx(kChat, 5, byServer));
}

TEST(ImmsgDBMessage, ANewMessageStartsWithEveryNumberAtZero)
{
    // Made over memory full of other bytes: what a message made on the
    // stack may find there.
    alignas(ChatMessage) unsigned char memory[sizeof(ChatMessage)];
    std::memset(memory, 0xA5, sizeof memory);
    // No parentheses after the type on purpose: ChatMessage() could zero the memory first and so
    // hide a member that lacks an initializer. Written this way, such a member keeps the 0xA5
    // bytes and fails the check.
    ChatMessage* m = new (memory) ChatMessage;
    // Paired with names so that a failure tells which member it was. Widening to int64_t lets
    // members of different integer types share one loop. A number added to ChatMessage has to be
    // added here to be covered.
    const std::vector<std::pair<const char*, int64_t>> numbers = {
        {"msgID", m->msgID},         {"deviceID", m->deviceID},     {"sender", m->sender},
        {"senderDepartment", m->senderDepartment}, {"receiver", m->receiver},
        {"sendTime", m->sendTime},   {"sessionID", m->sessionID},   {"msgIndex", m->msgIndex},
        {"coloration", m->coloration}, {"msgType", m->msgType},     {"contentType", m->contentType},
        {"sessionType", m->sessionType}, {"read_status", m->read_status}, {"msg_status", m->msg_status},
    };
    for (const auto& number : numbers)
        EXPECT_EQ(number.second, 0) << number.first;
    // The exception among the whole numbers: atState starts at 1.
    EXPECT_EQ(m->atState, 1);
    EXPECT_EQ(m->msg_idx, 0.0);
    // An object made by placement new is not destroyed by its buffer, so the destructor is called
    // by hand to release what its strings and vectors own.
    m->~ChatMessage();
}

TEST_F(ImmsgDBMessageTest, SendTimesKeepSixtyFourBitsAndDaylightSaving)
{
    ScopedTimeZone tz(kZoneWithDst);
    // 5000000000 does not fit in 32 bits; cut down to them it would come back as 705032704. The
    // summer and winter values catch a conversion to local text and back that is an hour off in
    // one half of the year.
    const int64_t times[] = {0, 1593561600 /* summer */, 1577836800 /* winter */, 5000000000 /* past 2106 */};
    double idx = 1;
    for (int64_t t : times) {
        ASSERT_TRUE(m_db.SaveMessage(kChat, Message(idx, "x", t)));
        ChatMessage r;
        ASSERT_TRUE(m_db.GetMessageByIdx(kChat, idx, r));
        EXPECT_EQ(r.sendTime, t);
        idx += 1;
    }
    // A time before 1970 has no local date text and is refused.
    EXPECT_FALSE(m_db.SaveMessage(kChat, Message(idx, "x", -1)));
}

TEST_F(ImmsgDBMessageTest, LocalIndexIsKeptToThreeDecimals)
{
    ASSERT_TRUE(m_db.SaveMessage(kChat, Message(7.0004, "first")));
    // Both indexes round to 7.000, so the second save replaces the first: one row, read back as
    // exactly 7.0 and carrying the second message's msg_gid.
    ASSERT_TRUE(m_db.SaveMessage(kChat, Message(7.0001, "second")));
    EXPECT_EQ(Count("chat_msg2_0_10025"), 1);
    ChatMessage r;
    ASSERT_TRUE(m_db.GetMessageByIdx(kChat, 7.0, r));
    EXPECT_EQ(r.msg_idx, 7.0);
    EXPECT_EQ(r.msg_gid, Message(7.0001).msg_gid);

    ASSERT_TRUE(m_db.SaveMessage(kChat, Message(12.346)));
    ChatMessage near;
    // The index asked for is rounded like the stored one: 12.3456 becomes 12.346 and finds the
    // row.
    EXPECT_TRUE(m_db.GetMessageByIdx(kChat, 12.3456, near));
    ChatMessage none;
    EXPECT_FALSE(m_db.GetMessageByIdx(kChat, 0, none));
    EXPECT_FALSE(m_db.GetMessageByIdx(kChat, -1, none));
    EXPECT_FALSE(m_db.GetMessageByIdx(kGroup, 7.0, none));
}

TEST_F(ImmsgDBMessageTest, PeerTextsAreStoredLiterally)
{
    const std::string hostile[] = {
        "it's",
        "x'); DROP TABLE chat_msg2_0_10025; --",
        "%s%q%d",
        "\"quoted\" [bracket]",
    };
    double idx = 1;
    for (const std::string& text : hostile) {
        SCOPED_TRACE(text);
        ChatMessage m = Message(idx, text);
        // std::to_string writes a double with six decimals, so the second text gets the ending
        // 2.000000. The delete further down builds its gid from that same ending.
        m.msg_gid = text + std::to_string(idx);
        m.msgFlag = text;
        m.senderText = text;
        m.notifyMsg = text;
        ASSERT_TRUE(m_db.SaveMessage(kChat, m));
        ChatMessage r;
        ASSERT_TRUE(m_db.GetMessageByIdx(kChat, idx, r));
        EXPECT_EQ(r.msg_gid, m.msg_gid);
        EXPECT_EQ(r.msgFlag, text);
        EXPECT_EQ(r.senderText, text);
        EXPECT_EQ(r.notifyMsg, text);
        idx += 1;
    }
    // All four rows are there, so the text holding DROP TABLE was stored and not run.
    EXPECT_EQ(Count("chat_msg2_0_10025"), 4);

    EXPECT_TRUE(m_db.DeleteMessageByGid(0, 10025, hostile[1] + "2.000000"));
    EXPECT_EQ(Count("chat_msg2_0_10025"), 3);
    // A gid that would match everything when pasted into the statement.
    EXPECT_TRUE(m_db.DeleteMessageByGid(0, 10025, "' OR '1'='1"));
    EXPECT_EQ(Count("chat_msg2_0_10025"), 3);
}

TEST_F(ImmsgDBMessageTest, UpdateAfterSendSetsServerIndexAndTime)
{
    ChatMessage m = Message(3.001, "pending", 1600000000);
    // Stands for a message not yet acknowledged: the server index is still 0 and only the local
    // index 3.001 identifies the row.
    m.msgIndex = 0;
    m.atMemberIdList = {1, 2};
    m.atState = 1;
    ASSERT_TRUE(m_db.SaveMessage(kChat, m));

    ChatMessage sent = m;
    sent.msgIndex = 88;
    sent.sendTime = 1600000123;
    sent.msg_status = 1;
    sent.msgFlag = "o'k";
    sent.atMemberIdList = {9};
    sent.atState = 0;
    // The index argument says which row to change; the message supplies the new values. Here both
    // name 3.001, so the row stays where it is.
    ASSERT_TRUE(m_db.UpdateMessage(kChat, 3.001, sent));

    ChatMessage r;
    ASSERT_TRUE(m_db.GetMessageByServerIdx(kChat, 88, r));
    EXPECT_EQ(r.sendTime, 1600000123);
    EXPECT_EQ(r.msg_status, 1);
    EXPECT_EQ(r.msgFlag, "o'k");
    // The mentions stay as first stored.
    EXPECT_EQ(r.atMemberIdList, (std::vector<int32_t>{1, 2}));
    EXPECT_EQ(r.atState, 1);

    // Moving to a new local index, and refusing one that is taken.
    ASSERT_TRUE(m_db.SaveMessage(kChat, Message(9.0)));
    ChatMessage moved = sent;
    moved.msg_idx = 4.0;
    EXPECT_TRUE(m_db.UpdateMessage(kChat, 3.001, moved));
    ChatMessage at4;
    EXPECT_TRUE(m_db.GetMessageByIdx(kChat, 4.0, at4));
    // Index 9.0 belongs to another message. Unlike a save, which would replace that row, the
    // update refuses.
    moved.msg_idx = 9.0;
    EXPECT_FALSE(m_db.UpdateMessage(kChat, 4.0, moved));

    EXPECT_FALSE(m_db.UpdateMessage(kChat, 100.0, moved)); // no such row
    EXPECT_FALSE(m_db.UpdateMessage(kGroup, 4.0, moved));  // no table
}

TEST_F(ImmsgDBMessageTest, DeletesAndTheLastIndex)
{
    // Without a table the last index is 0.0 and deletes fail. Once the table exists, deleting
    // something that is not there succeeds, as the calls further down show.
    EXPECT_EQ(m_db.GetLastMsgIdx(kChat), 0.0);
    EXPECT_FALSE(m_db.DeleteMessage(kChat, 1.0));
    EXPECT_FALSE(m_db.DeleteMessageByGid(kChat.k0, kChat.k1, "g"));

    // Saved out of order, so the last index has to be the highest one, 3.0, and not that of the
    // latest insert, 2.0.
    for (double idx : {1.0, 3.0, 2.0})
        ASSERT_TRUE(m_db.SaveMessage(kChat, Message(idx)));
    EXPECT_EQ(m_db.GetLastMsgIdx(kChat), 3.0);
    EXPECT_TRUE(m_db.DeleteMessage(kChat, 3.0));
    EXPECT_TRUE(m_db.DeleteMessage(kChat, 3.0)); // nothing left to delete is no failure
    EXPECT_EQ(m_db.GetLastMsgIdx(kChat), 2.0);
    EXPECT_TRUE(m_db.DeleteMessageByGid(kChat.k0, kChat.k1, Message(2.0).msg_gid));
    EXPECT_TRUE(m_db.DeleteMessageByGid(kChat.k0, kChat.k1, "unknown"));
    EXPECT_EQ(m_db.GetLastMsgIdx(kChat), 1.0);
}

TEST_F(ImmsgDBMessageTest, ListAndMapSavesAreAllOrNothing)
{
    // An empty list stores nothing but still makes the conversation's table.
    EXPECT_TRUE(m_db.SaveMessageList(kGroup, {}));
    EXPECT_TRUE(HasTable("chat_msg2_1_300"));

    ASSERT_TRUE(m_db.SaveMessageList(kChat, {Message(1), Message(2)}));
    EXPECT_EQ(Count("chat_msg2_0_10025"), 2);
    // The second message has a time that cannot be stored. The first one, valid by itself, must go
    // with it, so the count stays at 2.
    EXPECT_FALSE(m_db.SaveMessageList(kChat, {Message(3), Message(4, "x", -1)}));
    EXPECT_EQ(Count("chat_msg2_0_10025"), 2);

    const ConversationKey fresh{2, 777};
    ConversationMessageMap map;
    map[kChat] = {Message(5)};
    // The failure sits in one conversation only. The valid message for kChat must be undone too,
    // and so must the table made for the new conversation.
    map[fresh] = {Message(1), Message(2, "x", -1)};
    EXPECT_FALSE(m_db.SaveMessageMap(map));
    EXPECT_EQ(Count("chat_msg2_0_10025"), 2);
    EXPECT_FALSE(HasTable("chat_msg2_2_777"));

    // The rolled-back table is made again by the next save.
    map[fresh] = {Message(1)};
    EXPECT_TRUE(m_db.SaveMessageMap(map));
    // The map still holds Message(5) for kChat from the failed try, so this save brings the count
    // from 2 to 3.
    EXPECT_EQ(Count("chat_msg2_0_10025"), 3);
    EXPECT_EQ(Count("chat_msg2_2_777"), 1);
    EXPECT_TRUE(m_db.SaveMessageMap({}));
}

// The disk full while a list is stored (the page limit stands in for it):
// that list fails whole, and once there is room again the next lists are
// stored, as the messages of later syncs must be.
TEST_F(ImmsgDBMessageTest, ListsAreStoredAgainOnceAFullDiskHasRoom)
{
    ASSERT_TRUE(m_db.SaveMessageList(kChat, {Message(1), Message(2)}));
    // Sets the limit to the pages in use now, so the file cannot grow. The 100000-character
    // message below needs new pages and runs into it.
    const std::string full = "PRAGMA max_page_count = " + Scalar("PRAGMA page_count");
    ASSERT_TRUE(m_db.ExecuteSQL(full.c_str()));
    EXPECT_FALSE(m_db.SaveMessageList(kChat, {Message(3), Message(4, std::string(100000, 'x'))}));
    // A transaction left open by the failed save would make the next one unable to begin its own.
    // SQLite may roll back by itself when the disk is full, so both outcomes have to end here.
    EXPECT_FALSE(m_db.InTransaction());

    ASSERT_TRUE(m_db.ExecuteSQL("PRAGMA max_page_count = 1000000"));
    EXPECT_TRUE(m_db.SaveMessageList(kChat, {Message(5), Message(6)}));
    ConversationMessageMap map;
    map[kGroup] = {Message(1)};
    EXPECT_TRUE(m_db.SaveMessageMap(map));
    // Messages 1, 2, 5 and 6; nothing of the failed list, 3 and 4, was kept.
    EXPECT_EQ(Count("chat_msg2_0_10025"), 4);
    EXPECT_EQ(Count("chat_msg2_1_300"), 1);
}

TEST_F(ImmsgDBMessageTest, RecallEventsMarkTheRecalledMessageWhenSavedTogether)
{
    // Makes a recall event: content type 6 with the JSON as the message's content bytes. idx is
    // the event's own local index; the recalled message is named by msgIdex inside the JSON.
    auto recall = [](double idx, const std::string& content) {
        ChatMessage m = Message(idx);
        m.contentType = 6;
        m.content.assign(content.begin(), content.end());
        return m;
    };
    // A recall overwrites the first character of the target's flag and keeps the rest: "0x"
    // becomes "Cx" when byAdmin is 0, and D takes that place when it is 1. Another event, a
    // missing index, an index given as text or content that is not a JSON object leaves the flag
    // as it was.
    const struct {
        const char* name;
        std::string flagBefore;
        std::string content;
        std::string flagAfter;
    } cases[] = {
        {"by admin", "", R"({"event":"CancelMessage","msgIdex":55,"byAdmin":1})", "D"},
        {"by sender", "0x", R"({"event":"CancelMessage","msgIdex":55,"byAdmin":0})", "Cx"},
        {"other event", "0", R"({"event":"GroupRename","msgIdex":55})", "0"},
        {"no index", "0", R"({"event":"CancelMessage"})", "0"},
        {"index as text", "0", R"({"event":"CancelMessage","msgIdex":"55"})", "0"},
        {"not JSON", "0", "{not json", "0"},
        {"array root", "0", "[1,2]", "0"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        ASSERT_TRUE(m_db.ExecuteSQL("DROP TABLE IF EXISTS chat_msg2_0_10025"));
        // The table was dropped by plain SQL and not through the store, so the store is closed and
        // opened again before it saves to that conversation.
        ASSERT_TRUE(m_db.CloseDB());
        ASSERT_EQ(m_db.OpenDB(m_dir.file("immsgexe.db").c_str()), 1);
        ChatMessage target = Message(1);
        target.msgIndex = 55;
        target.msgFlag = c.flagBefore;
        ASSERT_TRUE(m_db.SaveMessage(kChat, target));

        ConversationMessageMap map;
        map[kChat] = {recall(2, c.content)};
        // Content that cannot be read as a recall is no error: the event is still stored like any
        // other message, and the save succeeds.
        EXPECT_TRUE(m_db.SaveMessageMap(map));
        ChatMessage r;
        ASSERT_TRUE(m_db.GetMessageByServerIdx(kChat, 55, r));
        EXPECT_EQ(r.msgFlag, c.flagAfter);
    }

    // Saved one by one, a recall event marks nothing.
    ChatMessage target = Message(10);
    // Another server index than in the cases above, so that the lookup below can only find this
    // message.
    target.msgIndex = 66;
    ASSERT_TRUE(m_db.SaveMessage(kChat, target));
    ASSERT_TRUE(m_db.SaveMessage(kChat, recall(11, R"({"event":"CancelMessage","msgIdex":66,"byAdmin":1})")));
    ChatMessage r;
    ASSERT_TRUE(m_db.GetMessageByServerIdx(kChat, 66, r));
    EXPECT_EQ(r.msgFlag, "0");
}

TEST_F(ImmsgDBMessageTest, FindingAMessageByItsServerIndexDoesNotReadTheWholeConversation)
{
    // Every recall a peer sends looks its message up by server index on the
    // user-interface thread, several times: the lookup costs the same in a
    // conversation of years as in a new one, also in a table an older store
    // made.
    ASSERT_TRUE(m_db.CloseDB());
    // Without the builder thread, which would share the connection, the step counter below counts
    // the lookup's work alone.
    m_db.SetSearchIndexInBackground(false);
    ASSERT_EQ(m_db.OpenDB(m_dir.file("immsgexe.db").c_str()), 1);
    // Stores messages numbered from first to last in one list. The lookups below rely on
    // Message(i) having server index i.
    const auto fill = [this](const ConversationKey& key, int from, int to) {
        ChatMessageList messages;
        for (int i = from; i <= to; ++i)
            messages.push_back(Message(i));
        ASSERT_TRUE(m_db.SaveMessageList(key, messages));
    };
    // The virtual machine's steps one lookup takes.
    const auto steps = [this](const ConversationKey& key, int32_t serverIdx, bool found) {
        int64_t count = 0;
        // With an interval of 1, SQLite calls the handler for every virtual machine instruction.
        // The callback returns 0 because any other value would interrupt the statement.
        sqlite3_progress_handler(
            m_db.Handle(), 1,
            [](void* counter) {
                ++*static_cast<int64_t*>(counter);
                return 0;
            },
            &count);
        ChatMessage m;
        EXPECT_EQ(m_db.GetMessageByServerIdx(key, serverIdx, m), found) << serverIdx;
        // Removed before the lambda returns: the handler holds the address of count, which ends
        // with this call.
        sqlite3_progress_handler(m_db.Handle(), 0, nullptr, nullptr);
        return count;
    };
    const struct {
        const char* name;
        ConversationKey key;
        bool olderTable;
    } cases[] = {
        {"made by the store", kGroup, false},
        {"made by an older store", kChat, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Makes the table directly with the plain table statement before any message is saved, so
        // the store meets a table that it did not set up itself.
        if (c.olderTable) {
            ASSERT_TRUE(m_db.ExecuteSQL(
                immsg::CreateMessageTableSql(CZelkImmsgDB::MessageTableName(c.key.k0, c.key.k1)).c_str()));
        }
        fill(c.key, 1, 200);
        ASSERT_TRUE(m_db.CloseDB());
        ASSERT_EQ(m_db.OpenDB(m_dir.file("immsgexe.db").c_str()), 1);
        // A recall names a recent message, at the end of its table, or
        // one that is not stored.
        steps(c.key, 200, true);
        // The same lookup ran just before with its count discarded, so work done only once after
        // opening does not inflate this figure.
        const int64_t shortFound = steps(c.key, 200, true);
        const int64_t shortMissing = steps(c.key, 100000, false);

        fill(c.key, 201, 20000);
        const int64_t longFound = steps(c.key, 20000, true);
        const int64_t longMissing = steps(c.key, 100000, false);
        // The table has grown from 200 to 20000 rows. Reading through it would take about 100
        // times the steps; a factor of 3 leaves room for the deeper tree an index lookup walks.
        EXPECT_LT(longFound, 3 * shortFound);
        EXPECT_LT(longMissing, 3 * shortMissing);
    }
}

TEST_F(ImmsgDBMessageTest, ChatFilesAreFoundByTheirPath)
{
    ChatFileKey key;
    key.k0 = 0;
    key.k1 = 10025;
    key.path = "g-77";
    ChatFile file;
    // On saving, first is the file name and second the local path. On reading, first is the path
    // and second the message's identifier, as the checks below show, so an object read back cannot
    // simply be saved again.
    file.first = "a.txt";
    file.second = "D:/files/a.txt";
    file.ttype = 2;
    file.associated_type = 1;
    file.sstate = 3;
    ChatFile out;
    // Nothing has been saved for this conversation, so the lookup fails instead of reporting an
    // empty file.
    EXPECT_FALSE(m_db.GetChatFileByPath(key, out));
    ASSERT_TRUE(m_db.SaveChatFile(key, file));
    ASSERT_TRUE(m_db.GetChatFileByPath(key, out));
    EXPECT_EQ(out.first, "D:/files/a.txt");
    EXPECT_EQ(out.second, "g-77");
    EXPECT_EQ(out.ttype, 2);
    EXPECT_EQ(out.associated_type, 1);
    EXPECT_EQ(out.sstate, 3);

    ChatFileKey hostile = key;
    hostile.path = "' OR '1'='1";
    EXPECT_FALSE(m_db.GetChatFileByPath(hostile, out));
    ASSERT_TRUE(m_db.SaveChatFile(hostile, file)); // same name, another message: a row of its own
    EXPECT_EQ(Count("chat_file_0_10025"), 2);
    EXPECT_TRUE(m_db.GetChatFileByPath(hostile, out));

    // A table from before the state column gets it on first read.
    ASSERT_TRUE(m_db.ExecuteSQL("CREATE TABLE [chat_file_1_5] ([fid] VARCHAR(512) PRIMARY KEY, [name] "
                                "VARCHAR(256), [path] VARCHAR(512), [ttype] INTEGER NOT NULL, "
                                "[associated_type] INTEGER NOT NULL, [local_time] DATETIME)"));
    ASSERT_TRUE(m_db.ExecuteSQL("INSERT INTO chat_file_1_5 (fid, name, path, ttype, associated_type) "
                                "VALUES ('f', 'n', 'p', 1, 1)"));
    ChatFileKey old;
    old.k0 = 1;
    old.k1 = 5;
    old.path = "p";
    ChatFile fromOld;
    // Set to a value the row does not have, so that the 0 below shows the read filled it in for a
    // row older than the column.
    fromOld.sstate = 9;
    ASSERT_TRUE(m_db.GetChatFileByPath(old, fromOld));
    EXPECT_EQ(fromOld.sstate, 0);
    EXPECT_TRUE(m_db.IsExistColumn("chat_file_1_5", "sstate"));
}

TEST_F(ImmsgDBMessageTest, ThreadsShareTheStore)
{
    // The client saves from its user-interface thread and several Ice threads.
    std::vector<std::thread> threads;
    // All threads write to the same three conversations, so they also meet while a conversation's
    // table is first being made.
    for (int t = 0; t < 4; ++t) {
        threads.emplace_back([this, t] {
            for (int i = 0; i < 50; ++i) {
                const ConversationKey key{0, 100 + (i % 3)};
                // Thread t uses the indexes from t * 1000 + 1 to t * 1000 + 50. No two saves share
                // one, so none replaces another and the total is 4 * 50 = 200.
                EXPECT_TRUE(m_db.SaveMessage(key, Message(t * 1000 + i + 1)));
                ChatMessageList page;
                // 1e9 lies above every index used here, so the read always has rows to return
                // while other threads are writing.
                EXPECT_TRUE(m_db.GetMessagesBefore(key, 1e9, 5, false, page));
            }
        });
    }
    for (auto& th : threads)
        th.join();
    // Read only after all threads have been joined; a save lost or refused under contention would
    // show as a total below 200.
    EXPECT_EQ(Count("chat_msg2_0_100") + Count("chat_msg2_0_101") + Count("chat_msg2_0_102"), 200);
}
