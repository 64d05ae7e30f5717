// The server's message store: indexes, pages, read marks and session lists.
#include "MessageLimits.h"
#include "MessageStore.h"
#include "TestDatabase.h"

#include <gtest/gtest.h>

#include <map>
#include <set>
#include <string>
#include <thread>
#include <vector>

using namespace ZelkStandIn;

namespace {

// The ids must stay distinct, and ids counted up from kCarol are in use too: the list test takes
// kCarol to kCarol + 4 as peers, and kCarol + 50 stands for somebody outside the group.
const int kAlice = 10001;
const int kBob = 10002;
const int kCarol = 10003;

// GoogleTest builds a new fixture object for each TEST_F, so every test begins with the clock back
// at 5000 and its own TestDatabase. Nothing a test stores or sets on the clock carries over to the
// next.
class MessageStoreTest : public ::testing::Test
{
protected:
    // The store gets its time through this lambda, which reads m_now at the moment of the call.
    // Assigning m_now is therefore enough to move the time of whatever the store does next.
    MessageStoreTest() : m_store(m_data.db, [this] { return m_now; }) {}

    // Goes through Append like any other message and hands back the stored copy. The caller reads
    // the index, id and time from that copy, since the message built here has none of them.
    Zelk::SessionMessage Send(int sessionId, int sender, const std::string& text = "hello")
    {
        Zelk::SessionMessage msg;
        msg.msgID = 0;
        msg.sender = sender;
        msg.content.assign(text.begin(), text.end());
        return m_store.Append(sessionId, msg);
    }

    std::vector<int> Indexes(const Zelk::SessionMessageSeq& page)
    {
        std::vector<int> out;
        for (auto& m : page)
            out.push_back(m.msgIndex);
        return out;
    }

    std::vector<int> Ids(const Zelk::SessionRecordSeq& list)
    {
        std::vector<int> out;
        for (auto& r : list)
            out.push_back(r.sessionID);
        return out;
    }

    // The order of these members matters: they are built top to bottom and destroyed bottom to
    // top. The store is built on m_data.db, so m_data has to come before it and outlive it.
    long long m_now = 5000;
    TestDatabase m_data;
    MessageStore m_store;
};

TEST_F(MessageStoreTest, AppendNumbersEachSessionFromOneAndStampsTheTime)
{
    int ab = m_store.OneToOneSession(kAlice, "A", kBob, "B");
    EXPECT_EQ(m_store.OneToOneSession(kBob, "B", kAlice, "A"), ab) << "one session per pair, whoever starts";
    int ac = m_store.OneToOneSession(kAlice, "A", kCarol, "C");
    ASSERT_NE(ab, ac);

    // Indexes count within a session while message ids rise across sessions. The three sends get
    // indexes 1, 2 and 1, but the third id is still the largest.
    Zelk::SessionMessage first = Send(ab, kAlice);
    m_now = 5007;
    Zelk::SessionMessage second = Send(ab, kBob);
    Zelk::SessionMessage other = Send(ac, kAlice);
    EXPECT_EQ(first.msgIndex, 1);
    EXPECT_EQ(second.msgIndex, 2);
    EXPECT_EQ(other.msgIndex, 1);
    EXPECT_EQ(first.sendTime, 5000);
    EXPECT_EQ(second.sendTime, 5007);
    EXPECT_EQ(first.sessionID, ab);
    EXPECT_EQ(first.sessionType, kOneToOne);
    EXPECT_LT(first.msgID, second.msgID);
    EXPECT_LT(second.msgID, other.msgID);
    EXPECT_EQ(m_store.Messages(ab).size(), 2u);
}

TEST_F(MessageStoreTest, ConcurrentSendsGetDistinctContiguousIndexes)
{
    // The session is made before the threads start, so all of them append to one and the same
    // numbering.
    int ab = m_store.OneToOneSession(kAlice, "A", kBob, "B");
    const int perThread = 500;
    std::vector<std::thread> senders;
    // Each user sends from two threads at once, so appends compete both between senders and within
    // one sender. The threads do not write m_now, which the store's clock reads.
    for (int sender : {kAlice, kBob, kAlice, kBob})
        senders.emplace_back([this, ab, sender] {
            for (int i = 0; i < perThread; ++i)
                Send(ab, sender);
        });
    // All threads must be joined before the history is read, and a std::thread destroyed while
    // still joinable would end the program.
    for (auto& t : senders)
        t.join();
    Zelk::SessionMessageSeq all = m_store.Messages(ab);
    ASSERT_EQ(all.size(), 4u * perThread);
    std::set<int> ids;
    // Position i has to hold index i + 1, from 1 at the front to 2000 at the end. That rules out
    // gaps, duplicates and a wrong order in one check.
    for (size_t i = 0; i < all.size(); ++i) {
        EXPECT_EQ(all[i].msgIndex, static_cast<int>(i) + 1);
        ids.insert(all[i].msgID);
    }
    EXPECT_EQ(ids.size(), all.size());
}

TEST_F(MessageStoreTest, PageReturnsTheNewestMessagesUpToTheIndex)
{
    int ab = m_store.OneToOneSession(kAlice, "A", kBob, "B");
    for (int i = 0; i < 10; ++i)
        Send(ab, kAlice);
    struct Case
    {
        int upTo;
        int count;
        std::vector<int> indexes;
    };
    // A page covers upTo - count + 1 to upTo, cut to what exists: 10 and 3 give 8 to 10, while 2
    // and 5 would begin at -2 and so begin at 1. A count of zero or less gives an empty page, not
    // a failure.
    const Case cases[] = {
        {10, 3, {8, 9, 10}},
        {5, 3, {3, 4, 5}},
        {2, 5, {1, 2}},        // history begins at 1
        {99, 2, {9, 10}},      // beyond the newest: from the newest
        {0, 5, {}},
        {5, 0, {}},
        {5, -4, {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE("upTo " + std::to_string(c.upTo) + " count " + std::to_string(c.count));
        Zelk::SessionMessageSeq page;
        ASSERT_TRUE(m_store.Page(ab, c.upTo, c.count, page));
        EXPECT_EQ(Indexes(page), c.indexes);
    }
    Zelk::SessionMessageSeq page;
    // False is kept for a session that does not exist. An empty page of a known session returns
    // true, as the last three cases show.
    EXPECT_FALSE(m_store.Page(ab + 1000, 5, 5, page));
}

TEST_F(MessageStoreTest, ReadMarksOnlyMoveForwardAndStopAtTheNewest)
{
    int ab = m_store.OneToOneSession(kAlice, "A", kBob, "B");
    for (int i = 0; i < 5; ++i)
        Send(ab, kAlice);
    Zelk::SessionRecord rec;
    ASSERT_TRUE(m_store.Record(ab, kAlice, MessageStore::kMember, rec));
    EXPECT_EQ(rec.userReadIndex, 5) << "what he sent himself counts as read";
    ASSERT_TRUE(m_store.Record(ab, kBob, MessageStore::kMember, rec));
    EXPECT_EQ(rec.maxMessageIndex, 5);
    EXPECT_EQ(rec.userReadIndex, 0);

    // previous starts at -1 so that the 0 expected below must have been written by MarkRead.
    int readIndex = 0, previous = -1;
    // The new mark is the larger of the old one and the asked one, the latter cut to the newest
    // index. With five messages, asking for 3, 2 and 50 gives 3, 3 and 5.
    ASSERT_TRUE(m_store.MarkRead(ab, kBob, 3, readIndex, &previous));
    EXPECT_EQ(previous, 0);
    EXPECT_EQ(readIndex, 3);
    ASSERT_TRUE(m_store.MarkRead(ab, kBob, 2, readIndex));
    EXPECT_EQ(readIndex, 3);
    ASSERT_TRUE(m_store.MarkRead(ab, kBob, 50, readIndex));
    EXPECT_EQ(readIndex, 5);
    EXPECT_FALSE(m_store.MarkRead(ab + 1000, kBob, 1, readIndex));
}

// The event of a recall takes an index but brings nothing to read: whatever
// each reader had unread stays, whether he has a row yet or not.
TEST_F(MessageStoreTest, ARecallsEventLeavesEveryReadersUnreadCountAsItWas)
{
    m_store.EnsureGroupSession(7001, 5001, kGroupChat, kCarol, "C", "Group");
    Send(7001, kCarol);
    Send(7001, kAlice);
    int readIndex = 0;
    ASSERT_TRUE(m_store.MarkRead(7001, kBob, 1, readIndex));
    const int kDave = 10004; // never read, no row of his own
    const Zelk::SessionMessage event = Send(7001, kCarol, "{\"event\":\"CancelMessage\"}");
    // The event's index is known only once Append has returned, so the unread counts are put right
    // in a second step, for the readers named here.
    m_store.SkipUnread(7001, event.msgIndex, {kAlice, kBob, kCarol, kDave});
    // The event has index 3. Bob had read 1 of 2, so his mark must move to 2 to keep 1 unread;
    // Dave had read nothing, so his must become 1 to keep 2. Carol sent the event herself, which
    // counts as read up to 3.
    const struct
    {
        int reader;
        int unread;
    } cases[] = {{kAlice, 0}, {kBob, 1}, {kCarol, 0}, {kDave, 2}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.reader);
        Zelk::SessionRecord rec;
        ASSERT_TRUE(m_store.Record(7001, c.reader, MessageStore::kMember, rec));
        EXPECT_EQ(rec.maxMessageIndex, event.msgIndex);
        EXPECT_EQ(rec.maxMessageIndex - rec.userReadIndex, c.unread);
    }
}

TEST_F(MessageStoreTest, RecordCarriesTheLastMessageAndMentions)
{
    m_store.EnsureGroupSession(7001, 5001, kGroupChat, kCarol, "C", "Group");
    {
        // No message yet: no last message and no sender, whose name the
        // recent list would otherwise put before an empty summary.
        Zelk::SessionRecord none;
        ASSERT_TRUE(m_store.Record(7001, kBob, MessageStore::kMember, none));
        EXPECT_EQ(none.maxMessageIndex, 0);
        EXPECT_EQ(none.contentType, -1);
        EXPECT_EQ(none.lastSender, -1);
    }
    // Built by hand because Send sets neither the sender's name, the mention list nor the content
    // type that the record has to carry.
    Zelk::SessionMessage mention;
    mention.msgID = 0;
    mention.sender = kAlice;
    mention.senderText = "A";
    mention.atState = 0;
    mention.atMemberIdList = {kBob};
    mention.content = {'h', 'i'};
    mention.contentType = 4;
    Zelk::SessionMessage stored = m_store.Append(7001, mention);

    Zelk::SessionRecord rec;
    ASSERT_TRUE(m_store.Record(7001, kBob, MessageStore::kMember, rec));
    EXPECT_EQ(rec.typeID, 5001);
    EXPECT_EQ(rec.typeName, "Group");
    EXPECT_EQ(rec.lastSender, kAlice);
    EXPECT_EQ(rec.senderName, "A");
    EXPECT_EQ(rec.contentType, 4);
    EXPECT_EQ(rec.lastMessage, mention.content);
    EXPECT_EQ(rec.atReadFlag, 0);
    EXPECT_EQ(rec.atMsgID, stored.msgID);
    int readIndex = 0;
    // The mention is at this index, so moving Bob's mark onto it is what turns atReadFlag from 0
    // to 1.
    m_store.MarkRead(7001, kBob, stored.msgIndex, readIndex);
    ASSERT_TRUE(m_store.Record(7001, kBob, MessageStore::kMember, rec));
    EXPECT_EQ(rec.atReadFlag, 1);

    // A long last message would push a full list page over the size limit.
    Send(7001, kAlice, std::string(kMaxListedLastMessage + 1, 'x'));
    // One byte over the limit drops the content from the record but not the message: the newest
    // index still goes up to 2.
    ASSERT_TRUE(m_store.Record(7001, kBob, MessageStore::kMember, rec));
    EXPECT_TRUE(rec.lastMessage.empty());
    EXPECT_EQ(rec.maxMessageIndex, 2);

    // Outside the group one learns nothing but that.
    ASSERT_TRUE(m_store.Record(7001, kCarol + 50, MessageStore::kOutsider, rec));
    // An outsider's record is still a successful answer. rec is reused and held index 2 from the
    // call before, so the 0 below also shows that Record overwrites what it finds.
    EXPECT_EQ(rec.memberState, 1);
    EXPECT_EQ(rec.maxMessageIndex, 0);
    EXPECT_TRUE(rec.typeName.empty());
    EXPECT_TRUE(rec.lastMessage.empty());
}

TEST_F(MessageStoreTest, SessionListPagesGoOnAfterTheLastSessionOfThePageBefore)
{
    // Five sessions of Alice: activity at 100, 200, 200, 200, 300.
    std::vector<int> ids;
    const long long times[] = {100, 200, 200, 200, 300};
    for (int i = 0; i < 5; ++i) {
        int peer = kCarol + i;
        // The session is made before the clock is set, the first one at 5000. It is still listed
        // at 100, so the list goes by the time of the message, not of the creation.
        int id = m_store.OneToOneSession(kAlice, "A", peer, "P");
        m_now = times[i];
        Send(id, peer);
        ids.push_back(id);
    }
    EXPECT_EQ(Ids(m_store.List(kAlice, {}, {}, 0, 10)), ids);
    // The asked time is a lower bound that includes its own second: 201 leaves only the session at
    // 300, while 200 further down brings the three at 200 as well.
    EXPECT_EQ(Ids(m_store.List(kAlice, {}, {}, 201, 10)), std::vector<int>{ids[4]});
    EXPECT_TRUE(m_store.List(kBob, {}, {}, 0, 10).empty());

    // The next page, asked from the newest time of a full page, goes on
    // after that page's last session, within the same second.
    SessionListCursor cursor;
    // List writes into the cursor where a full page ended, here at ids[2] and time 200. The caller
    // keeps it and passes it to the next call, as the time alone would bring ids[1] and ids[2]
    // again.
    Zelk::SessionRecordSeq page = m_store.List(kAlice, {}, {}, 0, 3, &cursor);
    ASSERT_EQ(Ids(page), (std::vector<int>{ids[0], ids[1], ids[2]}));
    EXPECT_EQ(Ids(m_store.List(kAlice, {}, {}, page.back().activeTime, 3, &cursor)), (std::vector<int>{ids[3], ids[4]}));
    EXPECT_EQ(cursor.time, -1) << "a page that is not full ends the paging";
    // Without that connection's cursor the asked second comes whole.
    EXPECT_EQ(Ids(m_store.List(kAlice, {}, {}, 200, 10)), (std::vector<int>{ids[1], ids[2], ids[3], ids[4]}));

    // A session the first page delivered that changes again within the same
    // second is not missed.
    page = m_store.List(kAlice, {}, {}, 0, 3, &cursor);
    m_now = 200;
    Send(ids[1], kCarol + 1);
    // ids[1] comes a second time because it changed after its delivery. ids[2], delivered and
    // unchanged, stays out.
    EXPECT_EQ(Ids(m_store.List(kAlice, {}, {}, 200, 3, &cursor)), (std::vector<int>{ids[1], ids[3], ids[4]}));
}

TEST_F(MessageStoreTest, AThousandSessionsOfOneSecondAreEachListedOnce)
{
    const int sessions = 1000;
    // With one time for all sessions lastTime stays at 777 after the first page, so only the
    // cursor can carry the paging forward.
    m_now = 777;
    for (int i = 0; i < sessions; ++i)
        Send(m_store.OneToOneSession(kAlice, "A", 900000 + i, "P"), 900000 + i);
    // As the client pages: from the newest time of each full page.
    std::map<int, int> listed;
    SessionListCursor cursor;
    long long lastTime = 0;
    // The bound turns paging that does not advance into a failed count instead of an endless loop.
    // Twenty pages hold the thousand sessions only while kMaxSessionPage is at least 50.
    for (int pages = 0; pages < 20; ++pages) {
        Zelk::SessionRecordSeq page = m_store.List(kAlice, {}, {}, lastTime, kMaxSessionPage, &cursor);
        for (auto& r : page)
            ++listed[r.sessionID];
        if (page.size() < static_cast<size_t>(kMaxSessionPage))
            break;
        lastTime = page.back().activeTime;
    }
    // The number of entries shows that no session was missed, and the count of 1 in each that none
    // came twice.
    EXPECT_EQ(listed.size(), static_cast<size_t>(sessions));
    for (auto& entry : listed)
        EXPECT_EQ(entry.second, 1) << "session " << entry.first;
}

TEST_F(MessageStoreTest, DeletedSessionIsListedAsDeletedAndComesBackWithTheNextMessage)
{
    int ab = m_store.OneToOneSession(kAlice, "A", kBob, "B");
    Send(ab, kAlice);
    m_now = 6000;
    // Setting the configuration counts as activity for Bob: his time becomes 6000, so a list from
    // 5500 brings the session although its last message is from 5000.
    ASSERT_TRUE(m_store.SetUserConfig(ab, kBob, "D"));
    Zelk::SessionRecordSeq list = m_store.List(kBob, {}, {}, 5500, 10);
    ASSERT_EQ(list.size(), 1u);
    EXPECT_EQ(list[0].userConfig, "D");
    EXPECT_EQ(list[0].activeTime, 6000);
    ASSERT_TRUE(m_store.Record(ab, kAlice, MessageStore::kMember, list[0]));
    EXPECT_EQ(list[0].userConfig, "") << "deleting is Bob's own business";

    m_now = 7000;
    Send(ab, kAlice);
    list = m_store.List(kBob, {}, {}, 6500, 10);
    ASSERT_EQ(list.size(), 1u);
    EXPECT_EQ(list[0].userConfig, "");
}

TEST_F(MessageStoreTest, GroupSessionsAreListedForMembersAndMarkedForThoseWhoLeft)
{
    m_store.EnsureGroupSession(7001, 5001, kGroupChat, kCarol, "C", "Group");
    Send(7001, kAlice);
    Send(7001, kBob);
    // The caller tells the store about membership: the second argument holds the groups the user
    // is in, the third those he was in. Carol is listed here without having written a message.
    EXPECT_EQ(Ids(m_store.List(kCarol, {7001}, {}, 0, 10)), std::vector<int>{7001});
    EXPECT_TRUE(m_store.List(kCarol, {}, {}, 0, 10).empty()) << "never in it, never used it";
    // Bob wrote in it and is no member any more.
    Zelk::SessionRecordSeq left = m_store.List(kBob, {}, {7001}, 0, 10);
    ASSERT_EQ(left.size(), 1u);
    EXPECT_EQ(left[0].memberState, 1);
    // A row of his own does not make somebody who was never in the group a
    // former member: the session is not his to list.
    m_store.SetUserConfig(7001, kCarol, "");
    EXPECT_TRUE(m_store.List(kCarol, {}, {}, 0, 10).empty());
    EXPECT_EQ(m_store.KindOf(7001), MessageStore::kGroupKind);
    EXPECT_FALSE(m_store.IsSide(7001, kBob)) << "group membership is the group book's";
}

// A former member's record shows the event that took him out. The members
// lengthen the group's history as long as they like: his lists read each
// event once, not the whole history at every list.
TEST_F(MessageStoreTest, AFormerMembersRecordReadsEachEventOnce)
{
    m_store.EnsureGroupSession(7001, 5001, kGroupChat, kCarol, "C", "Group");
    // Differs from Send in the content type, which marks the message as an event. The JSON text
    // says what happened and, where needed, to whom.
    auto event = [&](int sender, const std::string& json) {
        Zelk::SessionMessage msg;
        msg.msgID = 0;
        msg.sender = sender;
        msg.contentType = kEventContentType;
        msg.content.assign(json.begin(), json.end());
        return m_store.Append(7001, msg);
    };
    const std::string bob = "{\"members\":[{\"id\":" + std::to_string(kBob) + "}]}";
    // Uses EXPECT_TRUE because the ASSERT macros return without a value, which a lambda returning
    // a record does not allow.
    auto record = [&] {
        Zelk::SessionRecord r;
        EXPECT_TRUE(m_store.Record(7001, kBob, MessageStore::kFormerMember, r));
        return r;
    };
    event(kCarol, "{\"event\":\"CreateGroup\",\"data\":" + bob + "}");
    Send(7001, kBob);
    m_now = 5100;
    const int removed = event(kCarol, "{\"event\":\"DelMember\",\"data\":" + bob + "}").msgIndex;
    for (int i = 0; i < 500; ++i)
        event(kCarol, "{\"event\":\"ModifyGroupName\",\"data\":\"name\"}");

    // The creation has index 1, Bob's message 2 and his removal 3. The 500 renames after it take
    // the group to 503, but his record stays at 3.
    EXPECT_EQ(record().maxMessageIndex, removed);
    // The first record() may read through the history, so the counter is taken after it. Reading
    // the 500 renames again would go far beyond the 50 rows allowed for the second.
    const long long before = m_data.db.RowsRead();
    const Zelk::SessionRecord again = record();
    EXPECT_EQ(again.maxMessageIndex, removed);
    EXPECT_EQ(again.lastMsgTime, 5100);
    EXPECT_LT(m_data.db.RowsRead() - before, 50) << "the group's history read again";

    // Back in the group and out again: the new event is found.
    event(kCarol, "{\"event\":\"AddMember\",\"data\":" + bob + "}");
    m_now = 5200;
    // A quit lists no members: the one who left is the sender, so Bob has to send it. It gets
    // index 505, and the rename after it must not move his record.
    const int quit = event(kBob, "{\"event\":\"UserQuit\",\"data\":{}}").msgIndex;
    event(kCarol, "{\"event\":\"ModifyGroupName\",\"data\":\"later\"}");
    const Zelk::SessionRecord later = record();
    EXPECT_EQ(later.maxMessageIndex, quit);
    EXPECT_EQ(later.lastMsgTime, 5200);
}

} // namespace

TEST(MessageStoreFileTest, HistoryReadMarksAndNumberingOutliveTheServer)
{
    // Declared before the databases, so it is destroyed after them, when the file in it is no
    // longer open.
    TempFolder folder;
    const std::string path = folder.Path() + "/standin.db";
    long long now = 9000;
    auto send = [&now](MessageStore& store, int session, int sender) {
        Zelk::SessionMessage msg;
        msg.msgID = 0;
        msg.sender = sender;
        msg.content = {'x'};
        return store.Append(session, msg);
    };
    int ab = 0;
    Zelk::SessionMessage last;
    {
        // The inner scope destroys the first store and database before the same path is opened
        // again. What the second store knows must therefore come from the file; only ab and last
        // are carried over to compare with.
        Database db(path, StandInSchema());
        MessageStore store(db, [&now] { return now; });
        ab = store.OneToOneSession(kAlice, "A", kBob, "B");
        for (int i = 0; i < 3; ++i)
            last = send(store, ab, kAlice);
        int readIndex = 0;
        store.MarkRead(ab, kBob, 2, readIndex);
        store.SetTopTime(ab, kBob, 8888);
    }
    Database db(path, StandInSchema());
    MessageStore store(db, [&now] { return now; });
    // Asked with the pair the other way round from its creation, so the lookup after a restart
    // does not depend on who started the session.
    EXPECT_EQ(store.FindOneToOne(kBob, kAlice), ab);
    Zelk::SessionMessageSeq kept = store.Messages(ab);
    ASSERT_EQ(kept.size(), 3u);
    EXPECT_EQ(kept.back().msgID, last.msgID);
    EXPECT_EQ(kept.back().content, last.content);
    Zelk::SessionRecord rec;
    ASSERT_TRUE(store.Record(ab, kBob, MessageStore::kMember, rec));
    EXPECT_EQ(rec.userReadIndex, 2);
    EXPECT_EQ(rec.setTopTime, 8888);
    // Numbering goes on where it stopped: no index, message or session id
    // is handed out twice.
    Zelk::SessionMessage next = send(store, ab, kBob);
    EXPECT_EQ(next.msgIndex, 4);
    EXPECT_GT(next.msgID, last.msgID);
    EXPECT_GT(store.OneToOneSession(kAlice, "A", kCarol, "C"), ab);
}
