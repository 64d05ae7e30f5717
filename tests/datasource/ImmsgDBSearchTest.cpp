/*
 * Checks how the message store is read back: paging and counting by message index, and keyword
 * search with type, time and page limits. Messages are first written with SaveMessage; before the
 * first write a conversation has no table and reads of it fail. Most keyword cases go through
 * Bodies, which runs the search and the count on the same query and expects them to agree. Results
 * come newest first, so expected lists run opposite to the order in which SaveBodies wrote them.
 */
#include "ImmsgDBTestSupport.h"

using namespace Quarn;
using namespace Quarn::testing;

namespace {

// Both numbers are also part of the table name chat_msg2_0_10025, which KeywordsMatchLiterally
// updates with raw SQL, so they cannot change without that statement.
const ConversationKey kChat{0, 10025};

class ImmsgDBSearchTest : public ImmsgDBTest {
protected:
    // Sets no filter fields; FiltersByTypeAndTime fills those in itself. Page indexes count from
    // zero.
    SearchQuery Query(const std::string& keyword, int pageIndex = 0, int pageSize = 20)
    {
        SearchQuery q;
        q.k0 = kChat.k0;
        q.k1 = kChat.k1;
        q.keyword = keyword;
        q.pageIndex = pageIndex;
        q.pageSize = pageSize;
        return q;
    }

    // Uses EXPECT because gtest's ASSERT macros cannot be used in a function that returns a value.
    // The count is compared with one page of hits, so callers keep their results within the 20 of
    // a default page.
    std::vector<std::string> Bodies(const SearchQuery& query)
    {
        ChatMessageList hits;
        EXPECT_TRUE(m_db.SearchMessages(query, hits));
        std::vector<std::string> bodies;
        for (const ChatMessage& m : hits)
            bodies.push_back(std::string(m.content.begin(), m.content.end()));
        // Starts at an impossible value, so a count that was never written cannot match an empty
        // result.
        int count = -1;
        EXPECT_TRUE(m_db.CountSearchHits(query, &count));
        EXPECT_EQ(count, static_cast<int>(hits.size()));
        return bodies;
    }

    // Numbers the messages from 1 and spaces them one second apart, so the last body given is the
    // newest. A failed ASSERT here leaves only this helper; the calling test carries on.
    void SaveBodies(const std::vector<std::string>& bodies)
    {
        int n = 0;
        for (const std::string& b : bodies) {
            ++n;
            ChatMessage m = Message(n, b, 1600000000 + n);
            m.content.assign(b.begin(), b.end()); // the body doubles as the content to tell hits apart
            ASSERT_TRUE(m_db.SaveMessage(kChat, m));
        }
    }
};

} // namespace

TEST_F(ImmsgDBSearchTest, PagesBackFromAnyIndex)
{
    ChatMessageList out;
    EXPECT_FALSE(m_db.GetMessagesBefore(kChat, 10.0, 3, false, out)); // no table yet
    for (double idx : {8.0, 9.0, 10.0, 11.0})
        ASSERT_TRUE(m_db.SaveMessage(kChat, Message(idx)));

    // Running out of history is a success with an empty page, as for 8.0, while a count of 0 or an
    // index of 0 or less is refused.
    const struct {
        double idx;
        int count;
        bool inclusive;
        bool ok;
        std::vector<double> expected;
    } cases[] = {
        {10.0, 3, false, true, {9.0, 8.0}},
        {10.0, 3, true, true, {10.0, 9.0, 8.0}},
        {1e9, 2, false, true, {11.0, 10.0}},
        {8.0, 5, false, true, {}},
        {9.9996, 1, false, true, {9.0}}, // compared at three decimals: 10.000 is not before itself
        {10.0, 0, false, false, {}},
        {0.0, 3, false, false, {}},
        {-1.0, 3, true, false, {}},
    };
    for (const auto& c : cases) {
        ChatMessageList page;
        EXPECT_EQ(m_db.GetMessagesBefore(kChat, c.idx, c.count, c.inclusive, page), c.ok) << c.idx;
        EXPECT_EQ(Indexes(page), c.expected) << c.idx << (c.inclusive ? " inclusive" : "");
    }

    // Pages are appended to what the caller holds.
    ChatMessageList pages;
    ASSERT_TRUE(m_db.GetMessagesBefore(kChat, 1e9, 2, false, pages));
    // Continues from the oldest index held, 10.0. Because the bound is exclusive, 10.0 is not
    // fetched twice and 9.0 and 8.0 follow.
    ASSERT_TRUE(m_db.GetMessagesBefore(kChat, pages.back().msg_idx, 2, false, pages));
    EXPECT_EQ(Indexes(pages), (std::vector<double>{11.0, 10.0, 9.0, 8.0}));
}

TEST_F(ImmsgDBSearchTest, CountsMessagesUpToAnIndex)
{
    int count = -1;
    EXPECT_FALSE(m_db.CountMessagesUpTo(kChat, 9.0, &count));
    for (double idx : {8.0, 9.0, 10.0})
        ASSERT_TRUE(m_db.SaveMessage(kChat, Message(idx)));
    EXPECT_TRUE(m_db.CountMessagesUpTo(kChat, 9.0, &count));
    // The bound itself counts: 8.0 and 9.0 are in, 10.0 is not.
    EXPECT_EQ(count, 2);
}

TEST_F(ImmsgDBSearchTest, KeywordsMatchLiterally)
{
    // The bodies include decoys. If % and _ acted as wildcards, "50%_off" would also find
    // "50%Xoff" and "50 off", and "under_score" would find "underXscore". If the slash acted as an
    // escape sign, "a/b" would find "ab".
    SaveBodies({"50%_off today", "50%Xoff", "50 off", "a/b", "ab", "it's here", "under_score", "underXscore",
                "MiXeD case"});
    // The keyword made of quotes and OR finds nothing because it is searched for as text and does
    // not become part of the SQL. "mixed" finds "MiXeD case" because LIKE ignores the case of
    // ASCII letters.
    const struct {
        const char* keyword;
        std::vector<std::string> expected; // newest first
    } cases[] = {
        {"50%_off", {"50%_off today"}},
        {"%", {"50%Xoff", "50%_off today"}},
        {"_", {"under_score", "50%_off today"}},
        {"under_score", {"under_score"}},
        {"a/b", {"a/b"}},
        {"/", {"a/b"}},
        {"it's", {"it's here"}},
        {"' OR '1'='1", {}},
        {"mixed", {"MiXeD case"}},
    };
    for (const auto& c : cases)
        EXPECT_EQ(Bodies(Query(c.keyword)), c.expected) << c.keyword;

    // An empty keyword finds every message that has a search text.
    ASSERT_TRUE(m_db.ExecuteSQL("UPDATE chat_msg2_0_10025 SET body_content = NULL WHERE body_content = 'ab'"));
    // Nine bodies were saved and one lost its text. LIKE is not true for NULL, even with a pattern
    // that fits any text, so eight remain.
    EXPECT_EQ(Bodies(Query("")).size(), 8u);
}

TEST_F(ImmsgDBSearchTest, OverlongKeywordsAreCutNotRefused)
{
    // SQLite refuses a LIKE pattern past 50,000 bytes; the search uses the
    // keyword's head instead of failing.
    SaveBodies({std::string(2000, '%'), "short"});
    // The hit also limits how much of the keyword may be kept: a run of more than 2,000 percent
    // signs could not be found in this body.
    EXPECT_EQ(Bodies(Query(std::string(50000, '%'))), std::vector<std::string>{std::string(2000, '%')});
    const std::string chinese = "\xe4\xb8\xad"; // one three-byte character
    std::string many;
    // Stops at exactly 60,000 bytes, or 20,000 characters. A cut at some byte count can fall
    // inside a character; the search must still succeed, which Bodies checks, and simply find
    // nothing.
    while (many.size() < 60000)
        many += chinese;
    EXPECT_TRUE(Bodies(Query(many)).empty());
}

TEST_F(ImmsgDBSearchTest, FiltersByTypeAndTime)
{
    ScopedTimeZone tz(kZoneWithDst);
    const int64_t base = 1593561600; // summer, where a forced-off daylight saving would be an hour out
    double idx = 1;
    // Message i is sent i hours after base and has type i % 2, so an hour in the expected lists
    // also tells the type.
    for (int i = 0; i < 6; ++i) {
        ChatMessage m = Message(idx++, "word " + std::to_string(i), base + i * 3600);
        m.contentType = i % 2;
        ASSERT_TRUE(m_db.SaveMessage(kChat, m));
    }
    // Turns each hit's send time back into its hour after base, so the lists below read as message
    // numbers.
    auto hits = [&](uint8_t flags, int type, int64_t from, int64_t until) {
        SearchQuery q = Query("word");
        q.filterFlags = flags;
        q.contentType = type;
        q.startTime = from;
        q.endTime = until;
        std::vector<int64_t> times;
        ChatMessageList out;
        EXPECT_TRUE(m_db.SearchMessages(q, out));
        for (const ChatMessage& m : out)
            times.push_back((m.sendTime - base) / 3600);
        return times;
    };
    EXPECT_EQ(hits(kSearchByContentType, 1, 0, 0), (std::vector<int64_t>{5, 3, 1}));
    // Both time bounds are inclusive: hour 2 is kept here and hour 1 in the next check. The type 0
    // passed along has no effect without its flag, as hours 5 and 3 are of type 1.
    EXPECT_EQ(hits(kSearchFromTime, 0, base + 2 * 3600, 0), (std::vector<int64_t>{5, 4, 3, 2}));
    EXPECT_EQ(hits(kSearchUntilTime, 0, 0, base + 3600), (std::vector<int64_t>{1, 0}));
    // All filters must hold together: hours 1 to 4 are in range, and type 0 leaves 4 and 2.
    EXPECT_EQ(hits(kSearchByContentType | kSearchFromTime | kSearchUntilTime, 0, base + 3600, base + 4 * 3600),
              (std::vector<int64_t>{4, 2}));
    // Bits beyond the three filters are ignored.
    EXPECT_EQ(hits(0xF8, 0, 0, 0).size(), 6u);
}

TEST_F(ImmsgDBSearchTest, PagesAndRefusesBadPaging)
{
    std::vector<std::string> bodies;
    for (int i = 0; i < 45; ++i)
        bodies.push_back("m" + std::to_string(i));
    SaveBodies(bodies);

    ChatMessageList page;
    // Of 45 messages, pages 0 and 1 take m44 down to m5, which leaves m4 to m0 for page 2.
    ASSERT_TRUE(m_db.SearchMessages(Query("m", 2, 20), page));
    ASSERT_EQ(page.size(), 5u);
    EXPECT_EQ(Content(page[0]), "m4");
    EXPECT_EQ(Content(page[4]), "m0");
    ASSERT_TRUE(m_db.SearchMessages(Query("m", 0, 20), page)); // appended
    EXPECT_EQ(page.size(), 25u);

    // Still -1 after the three refused counts, which shows that a refusal does not write to the
    // output.
    int count = -1;
    for (const auto& [pageIndex, pageSize] : {std::pair{-1, 20}, std::pair{0, 0}, std::pair{0, -5}}) {
        ChatMessageList none;
        EXPECT_FALSE(m_db.SearchMessages(Query("m", pageIndex, pageSize), none));
        EXPECT_FALSE(m_db.CountSearchHits(Query("m", pageIndex, pageSize), &count));
        EXPECT_TRUE(none.empty());
    }
    EXPECT_EQ(count, -1);

    SearchQuery other = Query("m");
    // Nothing was ever saved for this conversation, so the search fails instead of succeeding with
    // no hits.
    other.k1 = 1;
    ChatMessageList none;
    EXPECT_FALSE(m_db.SearchMessages(other, none));
}

// With time as the only sort key, equal times could come in any order, and a message might show up
// on two pages or on none. The index breaks the tie.
TEST_F(ImmsgDBSearchTest, MessagesOfOneSecondPageInTheOrderOfTheirIndexes)
{
    // Stored out of order, all in the same second.
    for (double idx : {3.0, 1.0, 4.0, 2.0})
        ASSERT_TRUE(m_db.SaveMessage(kChat, Message(idx, "same second", 1600000000)));
    std::vector<double> pages;
    for (int page = 0; page < 2; ++page) {
        ChatMessageList found;
        ASSERT_TRUE(m_db.SearchMessages(Query("second", page, 2), found));
        for (double idx : Indexes(found))
            pages.push_back(idx);
    }
    EXPECT_EQ(pages, (std::vector<double>{4.0, 3.0, 2.0, 1.0}));
}

TEST_F(ImmsgDBSearchTest, CountsPerConversationSkipFailures)
{
    SaveBodies({"alpha", "alpha beta", "gamma"});
    ASSERT_TRUE(m_db.SaveMessage({1, 300}, Message(1, "alpha")));

    SearchQuery a = Query("alpha");
    SearchQuery missing = a;
    missing.k1 = 4242;
    SearchQuery group = a;
    group.k0 = 1;
    group.k1 = 300;
    // The entry already there must survive: results are appended, so the first query's count lands
    // at position 1. The conversation without a table gets no entry and does not make the call
    // fail, so results cannot be matched to queries by position.
    std::vector<ConversationHitCount> counts{{9, 9, 9}};
    EXPECT_TRUE(m_db.CountSearchHitsPerConversation({a, missing, group}, counts));
    ASSERT_EQ(counts.size(), 3u);
    EXPECT_EQ(counts[1].k0, 0);
    EXPECT_EQ(counts[1].k1, 10025);
    EXPECT_EQ(counts[1].count, 2);
    EXPECT_EQ(counts[2].k0, 1);
    EXPECT_EQ(counts[2].count, 1);
}
