// The keyword search index: what the tokenizer makes of texts and keywords,
// that searches through the index give exactly LIKE's rows (hostile keywords
// included), that every write keeps the index exact, and that a store written
// without the index, or with the earlier index of one table per
// conversation, is indexed after it opens while its searches keep working;
// that messages stored one by one are gathered before they are indexed.
#include "BigramTokenizer.h"
#include "DataSourceHelpers.h"
#include "ImmsgDBTestSupport.h"
#include "LogCapture.h"
#include "ZelkImmsgDBInternal.h"

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <map>
#include <mutex>
#include <thread>

using namespace Quarn;
using namespace Quarn::testing;

namespace {

const ConversationKey kChat{0, 10025};
const ConversationKey kGroup{1, 300};

// Texts meant to trip a search: case, the LIKE and query syntax characters,
// characters outside the BMP, and overlapping repeats.
const std::vector<std::string> kBodies = {
    "下午三点评审，带上电脑",
    "评审改到明天",
    "Hello World",
    "hello world again",
    "HELLO",
    "50% off_sale",
    "100%_done",
    "path/to/file",
    "say \"hi\" to ^bob^",
    "emoji 😀😁 party",
    "😀",
    "mixed中文English混合",
    "it's a 'quote'",
    "",
    "tab\there",
    "aaaa",
    "下",
};

const std::vector<std::string> kKeywords = {
    "评审", "三点评", "下", "hello", "HELLO", "lo w", "o", "%", "50%", "_", "off_s", "/", "h/to", "\"hi\"",
    "^bob", "say \"", "😀", "😀😁", "中文E", "文english混", "'quote'", "aaa", "aa", "zz", "评审改到明天下午", "",
    " ", "\t", "t\th",
    // Keywords of Latin words: inside one word, glued words no text holds,
    // phrases of whole words and words cut at either end.
    "worldhello", "helloq", "hello world again", "o world a", "World Again", "d ag", "ld again x", " world ",
    "Hello World", "say \"hi", "to ^bob^", "s/to/fi", "party",
};

std::vector<std::string> Ids(const ChatMessageList& list)
{
    std::vector<std::string> ids;
    for (const ChatMessage& m : list)
        ids.push_back(m.msg_gid);
    return ids;
}

class ImmsgDBSearchIndexTest : public ImmsgDBTest {
protected:
    // Messages with the bodies above; every third pair shares its send time,
    // so that the order of equal times counts too.
    void SaveBodies(const ConversationKey& key, const std::vector<std::string>& bodies, int first = 1)
    {
        for (size_t i = 0; i < bodies.size(); ++i) {
            const int n = first + static_cast<int>(i);
            ChatMessage m = Message(n, bodies[i], 1600000000 + (n / 3) * 60);
            m.msg_gid = "m" + std::to_string(n);
            m.contentType = n % 5 == 0 ? 1 : (n % 2 ? 4 : 6);
            ASSERT_TRUE(m_db.SaveMessage(key, m));
        }
    }

    // count notes in one list; every hundredth holds "评审" and "hundred".
    bool SaveNotes(int count)
    {
        ChatMessageList list;
        for (int i = 1; i <= count; ++i)
            list.push_back(
                Message(i, "note " + std::to_string(i) + (i % 100 == 0 ? " 评审 hundred" : ""), 1600000000 + i));
        return m_db.SaveMessageList(kChat, list);
    }

    // Rows the index does not hold: pending, or stored past their
    // conversation's mark.
    int NotIndexed()
    {
        int count = std::stoi(Scalar("SELECT count(*) FROM msg_search_pending"));
        CDBQuery q;
        EXPECT_TRUE(m_db.SelectSQL("SELECT id, tbl, high_rowid FROM msg_search_conv", q));
        std::vector<std::string> past;
        for (; !q.Eof(); q.NextRow()) {
            const std::string table = q.GetStringField(1);
            if (m_db.IsExistTable(table.c_str()))
                past.push_back("SELECT count(*) FROM [" + table + "] WHERE rowid > " + q.GetStringField(2) +
                               " AND (" + q.GetStringField(0) + " << 40) + rowid NOT IN (SELECT docid FROM "
                               "msg_search_pending UNION ALL SELECT docid FROM msg_search_doc)");
        }
        q.Finalize();
        for (const std::string& sql : past)
            count += std::stoi(Scalar(sql));
        return count;
    }

    // A conversation table as stores before the index had it.
    void CreateUnindexed(const ConversationKey& key)
    {
        ASSERT_TRUE(m_db.ExecuteSQL(
            immsg::CreateMessageTableSql(CZelkImmsgDB::MessageTableName(key.k0, key.k1)).c_str()));
    }

    static SearchQuery Query(const ConversationKey& key, const std::string& keyword, int page = 0, int size = 100)
    {
        SearchQuery q;
        q.k0 = key.k0;
        q.k1 = key.k1;
        q.keyword = keyword;
        q.pageIndex = page;
        q.pageSize = size;
        return q;
    }

    // Every search the history window makes for keyword, as ids and counts.
    std::vector<std::string> Results(const ConversationKey& key, const std::string& keyword)
    {
        std::vector<std::string> out;
        std::vector<SearchQuery> queries;
        SearchQuery filtered = Query(key, keyword, 0, 4);
        filtered.contentType = 4;
        filtered.startTime = 1600000060;
        filtered.endTime = 1600000240;
        filtered.filterFlags = kSearchByContentType | kSearchFromTime | kSearchUntilTime;
        queries.push_back(filtered);
        for (int page = 0; page < 4; ++page)
            queries.push_back(Query(key, keyword, page, 3));
        queries.push_back(Query(key, keyword));
        for (const SearchQuery& q : queries) {
            ChatMessageList hits;
            EXPECT_TRUE(m_db.SearchMessages(q, hits)) << keyword;
            int32_t count = -1;
            EXPECT_TRUE(m_db.CountSearchHits(q, &count)) << keyword;
            for (const std::string& id : Ids(hits))
                out.push_back(id);
            out.push_back("page of " + std::to_string(count));
        }
        return out;
    }

    std::map<std::string, std::vector<std::string>> AllResults(const ConversationKey& key)
    {
        std::map<std::string, std::vector<std::string>> all;
        for (const std::string& keyword : kKeywords)
            all[keyword] = Results(key, keyword);
        return all;
    }

    // Every row is pending (to be indexed), past its conversation's mark
    // (stored since it was last indexed), or has its document, with the
    // row's text and filter columns, found through the index by its own
    // text; no document outlives its row or lies past the mark.
    void ExpectEveryRowIndexed(const ConversationKey& key)
    {
        const std::string table = CZelkImmsgDB::MessageTableName(key.k0, key.k1);
        const std::string id = Scalar("SELECT id FROM msg_search_conv WHERE tbl = '" + table + "'");
        ASSERT_NE(id, "<none>") << table;
        const std::string base = std::to_string(std::stoll(id) << 40);
        const std::string range = " BETWEEN " + base + " AND " + base + " + (1 << 40) - 1";
        EXPECT_EQ(Scalar("SELECT count(*) FROM msg_search_doc AS d WHERE docid" + range +
                         " AND NOT EXISTS (SELECT 1 FROM [" + table + "] WHERE rowid = d.docid - " + base + ")"),
                  "0");
        const std::string mark = "(SELECT high_rowid FROM msg_search_conv WHERE id = " + id + ")";
        EXPECT_EQ(Scalar("SELECT count(*) FROM msg_search_doc WHERE docid" + range + " AND docid - " + base + " > " +
                         mark),
                  "0");
        CDBQuery rows;
        ASSERT_TRUE(m_db.SelectSQL(("SELECT m.rowid, m.body_content, CASE WHEN m.content_type = 4 THEN d.rich IS "
                                    "m.body_content AND d.other IS NULL ELSE d.other IS m.body_content AND d.rich IS "
                                    "NULL END AND d.content_type = m.content_type AND d.send_time = m.send_time, "
                                    "p.docid IS NOT NULL OR m.rowid > " + mark + " FROM [" +
                                    table + "] AS m LEFT JOIN msg_search_doc AS d ON d.docid = " + base +
                                    " + m.rowid LEFT JOIN msg_search_pending AS p ON p.docid = " + base + " + m.rowid")
                                       .c_str(),
                                   rows));
        BigramQueryScope queries;
        // The documents up to this one are in the index of words as well.
        const int64_t wordsDone = std::stoll(Scalar("SELECT done_docid FROM msg_search_words_state"));
        for (; !rows.Eof(); rows.NextRow()) {
            if (rows.GetIntField(3) == 1)
                continue;
            EXPECT_EQ(rows.GetIntField(2), 1) << rows.GetStringField(1);
            const std::vector<std::string> words = TextWords(rows.GetStringField(1));
            const int64_t docid = std::stoll(base) + rows.GetInt64Field(0);
            if (!words.empty() && docid <= wordsDone) {
                std::string phrase;
                for (const std::string& word : words) {
                    phrase += (phrase.empty() ? "\"" : " ") + word;
                    // Numbers are left out of the list.
                    const bool number = word.find_first_not_of("0123456789") == std::string::npos;
                    EXPECT_EQ(Scalar("SELECT count(*) FROM msg_search_word_list WHERE word = '" + word + "'"),
                              number ? "0" : "1")
                        << word;
                }
                EXPECT_EQ(Scalar("SELECT count(*) FROM msg_search_words WHERE msg_search_words MATCH '" + phrase +
                                 "\"' AND docid = " + std::to_string(docid)),
                          "1")
                    << rows.GetStringField(1);
            }
            const std::string match = BigramMatchExpression(rows.GetStringField(1));
            if (match.empty())
                continue;
            CppSQLite3Statement st;
            ASSERT_TRUE(m_db.CompileStatement("SELECT count(*) FROM msg_search WHERE msg_search MATCH ? AND docid = ?",
                                              st));
            st.BindString(1, match);
            st.BindInt64(2, std::stoll(base) + rows.GetInt64Field(0));
            CDBQuery found;
            ASSERT_TRUE(m_db.SelectStatement(st, found));
            EXPECT_EQ(found.GetIntField(0), 1) << rows.GetStringField(1);
        }
    }
};

} // namespace

TEST(BigramTokenizerTest, TextsBecomeOverlappingPairsAsLikeReadsThem)
{
    const struct {
        std::string text;
        std::vector<std::string> terms;
    } cases[] = {
        {"中文消息", {"中文", "文消", "消息"}},
        {"ab", {"ab"}},
        {"A", {}},
        {"", {}},
        {"AbC", {"ab", "bc"}}, // LIKE ignores the case of ASCII letters only
        {"ÄÖ", {"ÄÖ"}},
        {"😀😁x", {"😀😁", "😁x"}},
        {"a b", {"a ", " b"}},
        // A stray continuation byte is a character; a truncated sequence
        // reads as one character up to the next lead byte.
        {"a\x80" "b", {"a\xC2\x80", "\xC2\x80" "b"}},
        {"\xE4\xB8" "a", {"\xC4\xB8" "a"}},
    };
    for (const auto& c : cases)
        EXPECT_EQ(BigramTerms(c.text), c.terms) << c.text;
}

TEST(BigramTokenizerTest, KeywordsBecomePhrasesOnlyWhereTheyNarrowTheSearch)
{
    const struct {
        std::string keyword;
        std::string match;
    } cases[] = {
        {"", ""},
        {"中", ""},
        {"😀", ""},
        {"中文", "\"中文\""},
        {"Hello", "\"Hello\""},
        // The query syntax's own characters cut the keyword into phrases.
        {"ab\"cd", "\"ab\" \"cd\""},
        {"a\"b", ""},
        {"x^yz", "\"yz\""},
        {"ab*c", "\"ab\""},
        {"ab\"cde", "\"cde\" \"ab\""}, // longest first
        {"a\x80" "bc", ""},              // not UTF-8
        {std::string("ab\0cde", 6), "\"cde\" \"ab\""}, // a zero byte would end the query text
        {std::string("\0", 1), ""},
    };
    for (const auto& c : cases)
        EXPECT_EQ(BigramMatchExpression(c.keyword), c.match) << c.keyword;

    // Only a query of the whole keyword as one phrase finds exactly what
    // LIKE finds; the others only narrow the search.
    const struct {
        std::string keyword;
        bool exact;
    } exactness[] = {
        {"中文", true},   {"a OR b", true}, {"  ", true},  {"-ab", true},  {"x", false},
        {"ab*c", false}, {"ab\"cd", false}, {"^ab", false}, {std::string(33, 'k'), false},
        {std::string(32, 'k'), true},       {std::string("ab\0", 3), false},
    };
    for (const auto& c : exactness) {
        bool exact = !c.exact;
        BigramMatchExpression(c.keyword, &exact);
        EXPECT_EQ(exact, c.exact) << c.keyword;
    }

    // An index with last-character terms answers one character exactly by
    // the prefix query of its terms; longer keywords are as without them.
    const struct {
        std::string keyword;
        std::string match;
        bool exact;
    } lastChar[] = {
        {"中", "\"中*\"", true}, {"x", "\"x*\"", true},     {"X", "\"X*\"", true},  {"😀", "\"😀*\"", true},
        {"^", "\"^*\"", true},   {"\"", "", false},          {"*", "", false},       {"\x80", "", false},
        {"", "", false},         {"中文", "\"中文\"", true}, {"a*", "", false},
        {"\xC2\x80", "", false}, {"\xC2\x80" "ab", "", false},
    };
    for (const auto& c : lastChar) {
        bool exact = !c.exact;
        EXPECT_EQ(BigramMatchExpression(c.keyword, &exact, true), c.match) << c.keyword;
        EXPECT_EQ(exact, c.exact) << c.keyword;
    }

    // Long keywords keep the first 32 characters of at most 8 pieces.
    const std::string longText(100, 'k');
    EXPECT_EQ(BigramMatchExpression(longText), "\"" + std::string(32, 'k') + "\"");
    std::string many;
    for (int i = 0; i < 12; ++i)
        many += "ab\"";
    std::string expected;
    for (int i = 0; i < 8; ++i)
        expected += std::string(i ? " " : "") + "\"ab\"";
    EXPECT_EQ(BigramMatchExpression(many), expected);
}

TEST(BigramTokenizerTest, TheWordsOfTextsAndKeywords)
{
    const struct {
        std::string text;
        std::vector<std::string> words;
    } texts[] = {
        {"Hello, World!", {"hello", "world"}},
        {"mixed中文English混合", {"mixed", "english"}},
        {"a1b2 c_d", {"a1b2", "c", "d"}},
        {"ÄÖ 中文", {}},
        {"", {}},
        // Malformed bytes part words as the characters LIKE reads them as.
        {"ab\x80" "cd\xE4" "ef", {"ab", "cd", "ef"}},
    };
    for (const auto& c : texts)
        EXPECT_EQ(TextWords(c.text), c.words) << c.text;

    using Kind = WordQuery::Kind;
    const struct {
        std::string keyword;
        Kind kind;
        std::string query; // the word, or the phrase
        std::string wholeWords;
    } keywords[] = {
        {"HelloQ", Kind::Inside, "helloq", ""},
        {"x", Kind::Inside, "x", ""},
        {"hello world again", Kind::Phrase, "\"world again*\"", "\"world\""},
        {"o world a", Kind::Phrase, "\"world\"", "\"world\""},
        {" world ", Kind::Phrase, "\"world\"", "\"world\""},
        {"文english混", Kind::Phrase, "\"english\"", "\"english\""},
        {"a b c d", Kind::Phrase, "\"b c\"", "\"b c\""},
        {"x, y, zzz", Kind::Phrase, "\"y zzz*\"", "\"y\""},
        {"w w w www", Kind::Phrase, "\"w w www*\"", "\"w w\""},
        // No whole word: nothing the index of words can narrow by.
        {"hello world", Kind::None, "", ""},
        {"lo w", Kind::None, "", ""},
        {" world", Kind::None, "", ""},
        {"中文", Kind::None, "", ""},
        {"", Kind::None, "", ""},
        {"a\x80 b c", Kind::None, "", ""},        // not UTF-8
        {"\xC2\x80 ab c", Kind::None, "", ""},    // LIKE finds U+0080 inside other characters
        {"\"ab\" cd\"", Kind::Phrase, "\"ab cd\"", "\"ab cd\""}, // only words reach the query
    };
    for (const auto& c : keywords) {
        const WordQuery q = PlanWordQuery(c.keyword);
        EXPECT_EQ(q.kind, c.kind) << c.keyword;
        EXPECT_EQ(q.kind == Kind::Inside ? q.word : q.phrase, c.query) << c.keyword;
        EXPECT_EQ(q.wholeWords, c.wholeWords) << c.keyword;
    }
}

TEST_F(ImmsgDBSearchIndexTest, SearchesThroughTheIndexGiveLikesRows)
{
    // The same store searched before its index exists (LIKE alone) and after.
    m_db.SetSearchIndexInBackground(false);
    CreateUnindexed(kChat);
    SaveBodies(kChat, kBodies);
    ASSERT_EQ(m_db.OpenDB(m_dir.file("immsgexe.db").c_str()), 1);
    ASSERT_FALSE(m_db.HasSearchIndex(kChat.k0, kChat.k1));
    const auto byLike = AllResults(kChat);
    const struct {
        const char* keyword;
        const char* count;
    } counts[] = {{"评审", "page of 2"}, {"hello", "page of 3"}, {"%", "page of 2"}, {"_", "page of 2"},
                  {"", "page of 17"}, {"zz", "page of 0"}};
    for (const auto& h : counts)
        EXPECT_EQ(byLike.at(h.keyword).back(), h.count) << h.keyword;

    ASSERT_TRUE(m_db.BuildSearchIndex());
    ASSERT_TRUE(m_db.HasSearchIndex(kChat.k0, kChat.k1));
    ExpectEveryRowIndexed(kChat);
    const auto byIndex = AllResults(kChat);
    for (const std::string& keyword : kKeywords)
        EXPECT_EQ(byIndex.at(keyword), byLike.at(keyword)) << "[" << keyword << "]";

    // The index is what the search reads: a message stored past it is not
    // found by a keyword it narrows (one character included), still found by
    // one it cannot.
    SaveBodies(kChat, {"评审\"不进索引"}, 100);
    ASSERT_TRUE(m_db.ExecuteSQL("DELETE FROM msg_search_pending; UPDATE msg_search_conv SET high_rowid = 1000, "
                                "done_rowid = 1000;"));
    const struct {
        std::string keyword;
        std::vector<std::string> ids;
    } pastTheIndex[] = {
        {"评审", {"m1", "m2"}},
        {"审", {"m1", "m2"}},
        {"审\"", {"m100"}},
    };
    for (const auto& c : pastTheIndex) {
        ChatMessageList hits;
        ASSERT_TRUE(m_db.SearchMessages(Query(kChat, c.keyword), hits));
        std::vector<std::string> ids = Ids(hits);
        std::sort(ids.begin(), ids.end());
        EXPECT_EQ(ids, c.ids) << c.keyword;
    }
}

TEST_F(ImmsgDBSearchIndexTest, OneCharacterKeywordsFindWhatLikeFinds)
{
    // The character at the start, the end, alone, in the middle, next to the
    // query syntax's own characters; Chinese, Latin in both cases, outside
    // the BMP, and in malformed text.
    const std::vector<std::string> bodies = {
        "评", "评审", "审评", "下午评审会", "x", "X", "ax", "xa", "bxb", "a*", "*a", "a*b", "**", "中文*",
        "*中文", "😀x", "x😀", "\xE4\xB8" "a", "b\x80", "ÄÖ", "äö", "", "x\"", "^x", "评\"审",
    };
    const std::vector<std::string> keywords = {"评", "审", "会", "x", "X", "a", "b", "*", "文", "中", "😀",
                                               "Ä", "ä", "ö", "\"", "^", "\x80", "\xC2\x80", "\xC2\x80" "x", "z"};
    m_db.SetSearchIndexInBackground(false);
    CreateUnindexed(kChat);
    SaveBodies(kChat, bodies);
    ASSERT_EQ(m_db.OpenDB(m_dir.file("immsgexe.db").c_str()), 1);
    ASSERT_FALSE(m_db.HasSearchIndex(kChat.k0, kChat.k1));
    std::map<std::string, std::vector<std::string>> byLike;
    for (const std::string& keyword : keywords)
        byLike[keyword] = Results(kChat, keyword);
    EXPECT_EQ(byLike.at("x").back(), "page of 9");
    EXPECT_EQ(byLike.at("评").back(), "page of 5");

    ASSERT_TRUE(m_db.BuildSearchIndex());
    ASSERT_TRUE(m_db.HasSearchIndex(kChat.k0, kChat.k1));
    ExpectEveryRowIndexed(kChat);
    for (const std::string& keyword : keywords)
        EXPECT_EQ(Results(kChat, keyword), byLike.at(keyword)) << "[" << keyword << "]";

    // Counted over several conversations at once, as the history window asks.
    CreateUnindexed(kGroup);
    SaveBodies(kGroup, bodies);
    ASSERT_TRUE(m_db.BuildSearchIndex());
    for (const std::string& keyword : keywords) {
        std::vector<SearchQuery> queries = {Query(kChat, keyword), Query(kGroup, keyword)};
        std::vector<ConversationHitCount> counts;
        ASSERT_TRUE(m_db.CountSearchHitsPerConversation(queries, counts));
        ASSERT_EQ(counts.size(), 2u) << keyword;
        for (const ConversationHitCount& c : counts)
            EXPECT_EQ("page of " + std::to_string(c.count), byLike.at(keyword).back()) << keyword;
    }
}

TEST_F(ImmsgDBSearchIndexTest, AnIndexOfPairsOnlyLeavesOneCharacterKeywordsToLike)
{
    // An index made before texts had their last-character term: its prefix
    // query would miss a character that ends a text.
    m_db.SetSearchIndexInBackground(false);
    ASSERT_TRUE(m_db.ExecuteSQL("DROP TABLE msg_search; CREATE VIRTUAL TABLE msg_search USING "
                                "fts4(content=\"msg_search_doc\", rich, other, tokenize=zelk_bigram, matchinfo=fts3);"));
    ASSERT_EQ(m_db.OpenDB(m_dir.file("immsgexe.db").c_str()), 1);
    SaveBodies(kChat, {"ax", "xa", "x", "评", "评审", "b"});
    ASSERT_TRUE(m_db.BuildSearchIndex());
    ASSERT_TRUE(m_db.HasSearchIndex(kChat.k0, kChat.k1));
    const struct {
        std::string keyword;
        int32_t count;
    } cases[] = {{"x", 3}, {"X", 3}, {"评", 2}, {"ax", 1}, {"评审", 1}};
    for (const auto& c : cases) {
        int32_t count = -1;
        ASSERT_TRUE(m_db.CountSearchHits(Query(kChat, c.keyword), &count)) << c.keyword;
        EXPECT_EQ(count, c.count) << c.keyword;
    }
}

TEST_F(ImmsgDBSearchIndexTest, MessagesStoredPastTheMarkAreFoundByLikeUntilIndexed)
{
    // A message stored at the end of its table leaves no pending line: the
    // rows past the mark are searched by LIKE and indexed by the builder;
    // edits and deletes before that, and a rowid freed below the mark and
    // taken again, leave the searches exact.
    m_db.SetSearchIndexInBackground(false);
    ASSERT_EQ(m_db.OpenDB(m_dir.file("immsgexe.db").c_str()), 1);
    SaveBodies(kChat, kBodies);
    const std::string table = CZelkImmsgDB::MessageTableName(kChat.k0, kChat.k1);
    const auto mark = [&] { return Scalar("SELECT high_rowid FROM msg_search_conv WHERE tbl = '" + table + "'"); };
    EXPECT_EQ(Scalar("SELECT count(*) FROM msg_search_pending"), "0");
    EXPECT_EQ(mark(), "0");
    ChatMessage changed = Message(3, "past the mark, edited needle", 1600000000);
    changed.msg_gid = "m3";
    changed.contentType = 4;
    ASSERT_TRUE(m_db.UpdateMessage(kChat, 3.0, changed));
    ASSERT_TRUE(m_db.DeleteMessage(kChat, 4.0));
    // Nothing is indexed yet: the searches are LIKE's.
    EXPECT_EQ(Scalar("SELECT count(*) FROM msg_search_doc"), "0");
    const auto edited = AllResults(kChat);
    int32_t count = -1;
    ASSERT_TRUE(m_db.CountSearchHits(Query(kChat, "needle"), &count));
    EXPECT_EQ(count, 1);
    // The edited row pending past the mark: the mark goes over it and the
    // rows below it, so that no document lies past it.
    ASSERT_TRUE(m_db.BuildSearchIndex());
    ExpectEveryRowIndexed(kChat);
    EXPECT_EQ(NotIndexed(), 0);
    EXPECT_EQ(AllResults(kChat), edited);
    ASSERT_TRUE(m_db.CountSearchHits(Query(kChat, "needle"), &count));
    EXPECT_EQ(count, 1);

    // The last rows deleted: their rowids, below the mark, are taken by the
    // next messages, which are made pending as they are stored.
    const std::string last = mark();
    ASSERT_TRUE(m_db.DeleteMessage(kChat, static_cast<double>(kBodies.size())));
    ASSERT_TRUE(m_db.DeleteMessage(kChat, static_cast<double>(kBodies.size() - 1)));
    SaveBodies(kChat, {"taken again needle", "and again"}, 100);
    EXPECT_EQ(mark(), last);
    EXPECT_EQ(Scalar("SELECT count(*) FROM msg_search_pending"), "2");
    ASSERT_TRUE(m_db.CountSearchHits(Query(kChat, "needle"), &count));
    EXPECT_EQ(count, 2);
    SaveBodies(kChat, {"past it needle"}, 102);
    EXPECT_EQ(Scalar("SELECT count(*) FROM msg_search_pending"), "2");
    ASSERT_TRUE(m_db.CountSearchHits(Query(kChat, "needle"), &count));
    EXPECT_EQ(count, 3);
    const auto stored = AllResults(kChat);
    ASSERT_TRUE(m_db.BuildSearchIndex());
    ExpectEveryRowIndexed(kChat);
    EXPECT_EQ(NotIndexed(), 0);
    EXPECT_EQ(AllResults(kChat), stored);
    ASSERT_TRUE(m_db.CountSearchHits(Query(kChat, "needle"), &count));
    EXPECT_EQ(count, 3);

    // Stored before the store opened again: the open finds them.
    SaveBodies(kChat, {"before the close needle"}, 103);
    ASSERT_TRUE(m_db.CloseDB());
    ASSERT_EQ(m_db.OpenDB(m_dir.file("immsgexe.db").c_str()), 1);
    ASSERT_TRUE(m_db.CountSearchHits(Query(kChat, "needle"), &count));
    EXPECT_EQ(count, 4);
    EXPECT_TRUE(m_db.SearchIndexDue());
    ASSERT_TRUE(m_db.BuildSearchIndex());
    ExpectEveryRowIndexed(kChat);
    EXPECT_EQ(NotIndexed(), 0);
    ASSERT_TRUE(m_db.CountSearchHits(Query(kChat, "needle"), &count));
    EXPECT_EQ(count, 4);
}

// A slice whose budget a conversation with rowid gaps spends before it is
// full takes another conversation's edit past its mark: that conversation's
// rows below the edit go pending too and must be indexed with the slice,
// stored before this open or in it.
TEST_F(ImmsgDBSearchIndexTest, RowsMadePendingBelowAnEditInTheSliceAreIndexedWithIt)
{
    m_db.SetSearchIndexInBackground(false);
    ASSERT_EQ(m_db.OpenDB(m_dir.file("immsgexe.db").c_str()), 1);
    const std::string chat = CZelkImmsgDB::MessageTableName(kChat.k0, kChat.k1);
    const auto gappedBacklog = [&](int first) {
        ChatMessageList list;
        for (int i = first; i < first + 4500; ++i)
            list.push_back(Message(i, "backlog " + std::to_string(i), 1600000000 + i));
        ASSERT_TRUE(m_db.SaveMessageList(kChat, list));
        ASSERT_TRUE(m_db.ExecuteSQL(("DELETE FROM [" + chat + "] WHERE msg_idx >= " + std::to_string(first + 1000) +
                                     " AND msg_idx < " + std::to_string(first + 2000) + ";")
                                        .c_str()));
    };
    const auto editTheFourth = [&](int first) {
        SaveBodies(kGroup, {"one", "two", "three", "four", "five"}, first);
        ChatMessage edited = Message(first + 3, "edited needle", 1600000000);
        edited.msg_gid = "m" + std::to_string(first + 3);
        ASSERT_TRUE(m_db.UpdateMessage(kGroup, first + 3, edited));
    };
    struct Case {
        const char* what;
        bool reopen;
    } cases[] = {{"stored before the store opened again", true}, {"stored since it opened", false}};
    int first = 1;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        gappedBacklog(first);
        if (c.reopen)
            editTheFourth(first);
        ASSERT_TRUE(m_db.CloseDB());
        ASSERT_EQ(m_db.OpenDB(m_dir.file("immsgexe.db").c_str()), 1);
        if (!c.reopen)
            editTheFourth(first);
        ASSERT_TRUE(m_db.BuildSearchIndex());
        ExpectEveryRowIndexed(kGroup);
        EXPECT_EQ(NotIndexed(), 0);
        first += 10000;
    }
}

TEST_F(ImmsgDBSearchIndexTest, AStoreThatMadeEveryMessagePendingGetsItsMarksOnce)
{
    // A store of the schema before the marks: every message stored got its
    // pending line, and a conversation's high_rowid is where its move ended
    // (0 for one made with the index). Opened, each mark goes to the
    // conversation's last row, once; its pending rows stay pending.
    m_db.SetSearchIndexInBackground(false);
    ASSERT_EQ(m_db.OpenDB(m_dir.file("immsgexe.db").c_str()), 1);
    SaveBodies(kChat, kBodies);
    SaveBodies(kGroup, {"the needle", "hay"});
    ASSERT_TRUE(m_db.BuildSearchIndex());
    SaveBodies(kGroup, {"needle pending", "hay pending"}, 3);
    const auto before = AllResults(kGroup);
    const std::string group = CZelkImmsgDB::MessageTableName(kGroup.k0, kGroup.k1);
    ASSERT_TRUE(m_db.CloseDB());
    CZelkImmsgDB old;
    old.SetSearchIndexInBackground(false);
    ASSERT_EQ(old.OpenDB(m_dir.file("immsgexe.db").c_str()), 1);
    ASSERT_TRUE(old.ExecuteSQL(("INSERT INTO msg_search_pending (docid) SELECT (c.id << 40) + m.rowid FROM "
                                "msg_search_conv AS c, [" + group + "] AS m WHERE c.tbl = '" + group +
                                "' AND m.rowid > 2; UPDATE msg_search_conv SET high_rowid = 0, done_rowid = 0; "
                                "UPDATE msg_search_version SET version = 2;")
                                   .c_str()));
    ASSERT_TRUE(old.CloseDB());

    zelktest::LogCapture log(google::GLOG_INFO, google::GLOG_INFO);
    ASSERT_EQ(m_db.OpenDB(m_dir.file("immsgexe.db").c_str()), 1);
    EXPECT_NE(log.Text().find("search index: marks of 2 conversations set"), std::string::npos) << log.Text();
    EXPECT_EQ(Scalar("SELECT version FROM msg_search_version"), "3");
    EXPECT_EQ(Scalar("SELECT group_concat(high_rowid || '/' || done_rowid, ' ') FROM (SELECT * FROM "
                     "msg_search_conv ORDER BY id)"),
              std::to_string(kBodies.size()) + "/" + std::to_string(kBodies.size()) + " 4/4");
    EXPECT_EQ(Scalar("SELECT count(*) FROM msg_search_pending"), "2");
    // Exact before the builder runs and after.
    EXPECT_EQ(AllResults(kGroup), before);
    int32_t count = -1;
    ASSERT_TRUE(m_db.CountSearchHits(Query(kGroup, "needle"), &count));
    EXPECT_EQ(count, 2);
    ASSERT_TRUE(m_db.BuildSearchIndex());
    ExpectEveryRowIndexed(kChat);
    ExpectEveryRowIndexed(kGroup);
    EXPECT_EQ(AllResults(kGroup), before);

    log.Clear();
    ASSERT_TRUE(m_db.CloseDB());
    ASSERT_EQ(m_db.OpenDB(m_dir.file("immsgexe.db").c_str()), 1);
    EXPECT_EQ(log.Text().find("marks of"), std::string::npos) << log.Text();
}

TEST_F(ImmsgDBSearchIndexTest, EveryWriteKeepsTheIndexInItsTransaction)
{
    // The builder runs when the test says so: every write below meets rows
    // already in the full-text index, and every search is made with the
    // written rows pending and again once they are indexed.
    m_db.SetSearchIndexInBackground(false);
    ASSERT_EQ(m_db.OpenDB(m_dir.file("immsgexe.db").c_str()), 1);
    // A new conversation is indexed from its first message.
    SaveBodies(kChat, {"first text", "second text"});
    ASSERT_TRUE(m_db.HasSearchIndex(kChat.k0, kChat.k1));
    auto found = [&](const std::string& keyword) {
        ChatMessageList pending;
        int32_t pendingCount = -1;
        EXPECT_TRUE(m_db.SearchMessages(Query(kChat, keyword), pending));
        EXPECT_TRUE(m_db.CountSearchHits(Query(kChat, keyword), &pendingCount));
        EXPECT_TRUE(m_db.BuildSearchIndex());
        EXPECT_EQ(NotIndexed(), 0);
        ChatMessageList indexed;
        int32_t indexedCount = -1;
        EXPECT_TRUE(m_db.SearchMessages(Query(kChat, keyword), indexed));
        EXPECT_TRUE(m_db.CountSearchHits(Query(kChat, keyword), &indexedCount));
        EXPECT_EQ(Ids(pending), Ids(indexed)) << keyword;
        EXPECT_EQ(pendingCount, static_cast<int32_t>(indexed.size())) << keyword;
        EXPECT_EQ(indexedCount, static_cast<int32_t>(indexed.size())) << keyword;
        return Ids(indexed);
    };
    EXPECT_EQ(found("text").size(), 2u);

    // Update: the old text is gone from the index, the new one found.
    ChatMessage changed = Message(1, "changed words", 1600000000);
    changed.msg_gid = "m1";
    ASSERT_TRUE(m_db.UpdateMessage(kChat, 1.0, changed));
    EXPECT_EQ(found("first"), std::vector<std::string>{});
    EXPECT_EQ(found("changed"), std::vector<std::string>{"m1"});

    // Only the content type and send time change: the filters see the new
    // ones, before and after the row is indexed again.
    ChatMessage retyped = changed;
    retyped.contentType = 6;
    retyped.sendTime = 1700000000;
    ASSERT_TRUE(m_db.UpdateMessage(kChat, 1.0, retyped));
    for (const bool build : {false, true}) {
        if (build) {
            ASSERT_TRUE(m_db.BuildSearchIndex());
        }
        for (const int type : {1, 6}) {
            SearchQuery q = Query(kChat, "changed");
            q.contentType = type;
            q.startTime = 1690000000;
            q.filterFlags = kSearchByContentType | kSearchFromTime;
            int32_t count = -1;
            ASSERT_TRUE(m_db.CountSearchHits(q, &count));
            EXPECT_EQ(count, type == 6 ? 1 : 0) << build << " " << type;
            std::vector<ConversationHitCount> counts;
            ASSERT_TRUE(m_db.CountSearchHitsPerConversation({q, Query(kGroup, "x")}, counts));
            ASSERT_FALSE(counts.empty());
            EXPECT_EQ(counts[0].count, count) << build << " " << type;
        }
    }
    ExpectEveryRowIndexed(kChat);

    // A row replaced for its index (REPLACE INTO): its old text finds nothing.
    ChatMessage replaced = Message(2, "replacement", 1600000000);
    replaced.msg_gid = "m2b";
    ASSERT_TRUE(m_db.SaveMessage(kChat, replaced));
    EXPECT_EQ(found("second"), std::vector<std::string>{});
    EXPECT_EQ(found("replace"), std::vector<std::string>{"m2b"});
    ExpectEveryRowIndexed(kChat);

    // Deletes by index and by id; a later row that gets a deleted row's
    // rowid is found by its own text, not by the deleted one's.
    ASSERT_TRUE(m_db.DeleteMessage(kChat, 1.0));
    ASSERT_TRUE(m_db.DeleteMessageByGid(kChat.k0, kChat.k1, "m2b"));
    EXPECT_EQ(found("replace"), std::vector<std::string>{});
    SaveBodies(kChat, {"reused rowid"}, 9);
    EXPECT_EQ(found("replace"), std::vector<std::string>{});
    EXPECT_EQ(found("reused"), std::vector<std::string>{"m9"});
    ExpectEveryRowIndexed(kChat);

    // A list whose last message cannot be stored leaves neither rows nor
    // index entries; the first write of a conversation in it makes no index
    // that outlives the rollback.
    ChatMessageList list{Message(5, "batch one"), Message(6, "batch two"), Message(7, "batch three")};
    list[2].sendTime = -5; // no date: its write fails
    EXPECT_FALSE(m_db.SaveMessageList(kChat, list));
    EXPECT_FALSE(m_db.SaveMessageList(kGroup, list));
    EXPECT_EQ(found("batch"), std::vector<std::string>{});
    ExpectEveryRowIndexed(kChat);
    EXPECT_EQ(Scalar("SELECT count(*) FROM msg_search_conv WHERE tbl = 'chat_msg2_1_300'"), "0");
    list.pop_back();
    ASSERT_TRUE(m_db.SaveMessageList(kGroup, list));
    EXPECT_TRUE(m_db.HasSearchIndex(kGroup.k0, kGroup.k1));
    ExpectEveryRowIndexed(kGroup);

    // A recall event marks the recalled message: its flag changes, the
    // index stays as it was.
    ChatMessage recall = Message(8, "");
    recall.contentType = 6;
    const std::string event = R"({"event":"CancelMessage","msgIdex":5})";
    recall.content.assign(event.begin(), event.end());
    ConversationMessageMap map;
    map[kGroup].push_back(recall);
    ASSERT_TRUE(m_db.SaveMessageMap(map));
    EXPECT_EQ(Scalar("SELECT msg_flag FROM chat_msg2_1_300 WHERE msg_idx = 5"), "C");
    ExpectEveryRowIndexed(kGroup);
}

TEST_F(ImmsgDBSearchIndexTest, ListsReplaceTheMessagesTheyHoldAlreadyAndTheIndexFollows)
{
    // A list stores new messages by insert and replaces those whose msg_idx
    // is stored (also one earlier in the same list): the replaced rows' old
    // texts find nothing, indexed or pending, and the rows are those a
    // REPLACE of every message would leave. Rows of one list land below
    // the conversation's mark (a rowid a delete freed) and past it.
    m_db.SetSearchIndexInBackground(false);
    ASSERT_EQ(m_db.OpenDB(m_dir.file("immsgexe.db").c_str()), 1);
    const auto message = [](double idx, const std::string& gid, const std::string& body) {
        ChatMessage m = Message(idx, body);
        m.msg_gid = gid;
        return m;
    };
    const struct {
        const char* writer;
        ConversationKey key;
        std::function<bool(const ConversationKey&, const ChatMessageList&)> save;
    } writers[] = {
        {"list", kChat, [&](const ConversationKey& key, const ChatMessageList& list) {
             return m_db.SaveMessageList(key, list);
         }},
        {"map", kGroup, [&](const ConversationKey& key, const ChatMessageList& list) {
             ConversationMessageMap map;
             map[key] = list;
             return m_db.SaveMessageMap(map);
         }},
    };
    for (const auto& w : writers) {
        const std::string table = CZelkImmsgDB::MessageTableName(w.key.k0, w.key.k1);
        ASSERT_TRUE(w.save(w.key, {message(1, "a1", "alpha one"), message(2, "b2", "beta two"),
                                   message(3, "c3", "chi three")}))
            << w.writer;
        ASSERT_TRUE(m_db.BuildSearchIndex());
        ASSERT_TRUE(m_db.DeleteMessage(w.key, 3.0));
        ASSERT_TRUE(w.save(w.key, {message(2, "g2", "gamma two"), message(4, "d4", "delta four"),
                                   message(4, "e4", "epsilon four")}))
            << w.writer;
        EXPECT_EQ(Scalar("SELECT group_concat(msg_gid || ':' || body_content, ' | ') FROM (SELECT * FROM [" + table +
                         "] ORDER BY msg_idx)"),
                  "a1:alpha one | g2:gamma two | e4:epsilon four")
            << w.writer;
        // g2 took the rowid the delete freed, at the mark.
        EXPECT_EQ(Scalar("SELECT rowid FROM [" + table + "] WHERE msg_gid = 'g2'"), "3") << w.writer;
        EXPECT_EQ(Scalar("SELECT high_rowid FROM msg_search_conv WHERE tbl = '" + table + "'"), "3") << w.writer;
        const struct {
            const char* keyword;
            std::vector<std::string> ids;
        } cases[] = {
            {"beta", {}},       {"chi", {}},         {"delta", {}},       {"gamma", {"g2"}},
            {"epsilon", {"e4"}}, {"two", {"g2"}},    {"four", {"e4"}},    {"one", {"a1"}},
        };
        for (const bool build : {false, true}) {
            if (build) {
                ASSERT_TRUE(m_db.BuildSearchIndex());
                EXPECT_EQ(NotIndexed(), 0);
            }
            for (const auto& c : cases) {
                ChatMessageList hits;
                int32_t count = -1;
                EXPECT_TRUE(m_db.SearchMessages(Query(w.key, c.keyword), hits));
                EXPECT_TRUE(m_db.CountSearchHits(Query(w.key, c.keyword), &count));
                EXPECT_EQ(Ids(hits), c.ids) << w.writer << " " << c.keyword << " " << build;
                EXPECT_EQ(count, static_cast<int32_t>(c.ids.size())) << w.writer << " " << c.keyword << " " << build;
            }
        }
        ExpectEveryRowIndexed(w.key);
    }
}

TEST_F(ImmsgDBSearchIndexTest, AStoreWithoutTheIndexIsIndexedInSlicesWhileWritesGoOn)
{
    // No builder thread: the statements below share the connection.
    m_db.SetSearchIndexInBackground(false);
    ASSERT_EQ(m_db.OpenDB(m_dir.file("immsgexe.db").c_str()), 1);
    CreateUnindexed(kChat);
    // More rows than one slice builds.
    std::vector<std::string> bodies;
    for (int i = 0; i < 2500; ++i)
        bodies.push_back(i % 500 == 7 ? "needle " + std::to_string(i) : "hay " + std::to_string(i));
    ASSERT_TRUE(m_db.ExecuteSQL("BEGIN"));
    SaveBodies(kChat, bodies);
    ASSERT_TRUE(m_db.ExecuteSQL("COMMIT"));
    ASSERT_EQ(m_db.OpenDB(m_dir.file("immsgexe.db").c_str()), 1);
    auto found = [&](const std::string& keyword) {
        int32_t count = -1;
        EXPECT_TRUE(m_db.CountSearchHits(Query(kChat, keyword), &count));
        return count;
    };
    EXPECT_EQ(found("needle"), 5);

    // First step: the index and its triggers exist, empty, not used yet.
    ASSERT_EQ(m_db.BuildSearchIndexSlice(), 1);
    EXPECT_FALSE(m_db.HasSearchIndex(kChat.k0, kChat.k1));
    // Writes to rows the build has not reached yet, and a new row.
    ChatMessage changed = Message(2400, "needle moved here", 1600000000);
    changed.msg_gid = "m2400";
    ASSERT_TRUE(m_db.UpdateMessage(kChat, 2400.0, changed));
    ASSERT_TRUE(m_db.DeleteMessage(kChat, 2008.0)); // "needle 2007"
    SaveBodies(kChat, {"needle after"}, 2600);
    EXPECT_EQ(found("needle"), 6);

    ASSERT_EQ(m_db.BuildSearchIndexSlice(), 1); // rows up to 2000
    EXPECT_FALSE(m_db.HasSearchIndex(kChat.k0, kChat.k1));
    EXPECT_EQ(found("needle"), 6);
    ASSERT_EQ(m_db.BuildSearchIndexSlice(), 1); // the rest
    ASSERT_TRUE(m_db.HasSearchIndex(kChat.k0, kChat.k1));
    EXPECT_EQ(found("needle"), 6); // pending rows, read by LIKE
    ExpectEveryRowIndexed(kChat);
    ASSERT_TRUE(m_db.BuildSearchIndex()); // into the full-text index
    EXPECT_EQ(m_db.BuildSearchIndexSlice(), 0);
    EXPECT_EQ(NotIndexed(), 0);
    EXPECT_EQ(found("needle"), 6);
    ExpectEveryRowIndexed(kChat);
}

// A conversation whose move fails on every try (its table cannot be read)
// is left to the next open: the builder goes on, it does not try again at
// once for ever. Its rows are searched by LIKE meanwhile.
TEST_F(ImmsgDBSearchIndexTest, AMoveThatKeepsFailingIsLeftToTheNextOpen)
{
    m_db.SetSearchIndexInBackground(false);
    ASSERT_EQ(m_db.OpenDB(m_dir.file("immsgexe.db").c_str()), 1);
    CreateUnindexed(kChat);
    ASSERT_TRUE(m_db.ExecuteSQL("BEGIN"));
    SaveBodies(kChat, {"needle", "hay"});
    ASSERT_TRUE(m_db.ExecuteSQL("COMMIT"));
    ASSERT_EQ(m_db.OpenDB(m_dir.file("immsgexe.db").c_str()), 1);
    ASSERT_EQ(m_db.BuildSearchIndexSlice(), 1); // the triggers
    const std::string table = CZelkImmsgDB::MessageTableName(kChat.k0, kChat.k1);
    ASSERT_TRUE(m_db.ExecuteSQL(("ALTER TABLE [" + table + "] RENAME TO [unreadable]").c_str()));
    EXPECT_EQ(m_db.BuildSearchIndexSlice(), -1);
    EXPECT_EQ(m_db.BuildSearchIndexSlice(), 0);
    EXPECT_FALSE(m_db.HasSearchIndex(kChat.k0, kChat.k1));
}

TEST_F(ImmsgDBSearchIndexTest, OpeningAnOldStoreBuildsTheIndexInTheBackgroundAndLogsProgress)
{
    for (int k = 1; k <= 20; ++k) {
        const ConversationKey key{0, k};
        CreateUnindexed(key);
        SaveBodies(key, {"old message " + std::to_string(k), "评审 " + std::to_string(k)});
    }
    ASSERT_TRUE(m_db.CloseDB());

    zelktest::LogCapture log(google::GLOG_INFO, google::GLOG_INFO);
    ASSERT_EQ(m_db.OpenDB(m_dir.file("immsgexe.db").c_str()), 1);
    // Searches work at once, with or without the index.
    int32_t count = -1;
    ASSERT_TRUE(m_db.CountSearchHits(Query({0, 7}, "评审"), &count));
    EXPECT_EQ(count, 1);

    ASSERT_TRUE(m_db.WaitSearchIndexBuilt(60000));
    for (int k = 1; k <= 20; ++k)
        EXPECT_TRUE(m_db.HasSearchIndex(0, k)) << k;
    ChatMessageList hits;
    ASSERT_TRUE(m_db.SearchMessages(Query({0, 7}, "ld mes"), hits));
    EXPECT_EQ(Ids(hits), std::vector<std::string>{"m1"});
    const std::string text = log.Text();
    EXPECT_NE(text.find("building in the background for 20 conversations"), std::string::npos) << text;
    EXPECT_NE(text.find("10 of 20 conversations indexed"), std::string::npos) << text;
    EXPECT_NE(text.find("20 of 20 conversations indexed"), std::string::npos) << text;

    // Once built, the next opening has nothing to build.
    log.Clear();
    ASSERT_EQ(m_db.OpenDB(m_dir.file("immsgexe.db").c_str()), 1);
    EXPECT_EQ(log.Text().find("building in the background"), std::string::npos);
}

TEST_F(ImmsgDBSearchIndexTest, MovingAnOldLayoutTableIndexesIt)
{
    // A table of the oldest layout: Base64 columns, no search text column.
    ASSERT_TRUE(m_db.ExecuteSQL(
        "CREATE TABLE [chat_msg_0_5] ([msg_gid] VARCHAR(512) NOT NULL, [msg_id] INTEGER NOT NULL, [msg_idx] REAL "
        "PRIMARY KEY, [server_idx] INTEGER NOT NULL, [sender] INTEGER NOT NULL, [sender_name] NVARCHAR(256) NOT "
        "NULL, [receiver] INTEGER NOT NULL, [send_time] DATETIME NOT NULL, [msg_type] INTEGER NOT NULL, "
        "[content_type] INTEGER NOT NULL, [content] VARCHAR(4096) NOT NULL, [server_notify_msg] VARCHAR(4096), "
        "[server_session_type] INTEGER NOT NULL, [server_session_id] INTEGER NOT NULL, [read_status] INTEGER NOT "
        "NULL, [msg_status] INTEGER NOT NULL, [msg_flag] VARCHAR(128) NOT NULL, [coloration] INTEGER NOT NULL, "
        "[sender_department] INTEGER NOT NULL, [msg_atState] INTEGER NOT NULL, [msg_atMemberIdList] "
        "VARCHAR(8096), [device_id] INTEGER NOT NULL);"));
    const std::string content = Base64EncodeToString(R"({"content":[{"type":0,"text":"会议纪要"}]})");
    ASSERT_TRUE(m_db.ExecuteSQL(("INSERT INTO [chat_msg_0_5] VALUES ('g', 1, 1.0, 1, 10025, 'Alice', 20001, "
                                 "'2020-09-13 12:26:40', 1, 4, '" +
                                 content + "', '', 0, 0, 0, 0, '0', 0, 0, 0, '', 3)")
                                    .c_str()));
    ASSERT_TRUE(m_db.UpgradeMsgTables());
    ASSERT_TRUE(m_db.HasSearchIndex(0, 5));
    ChatMessageList hits;
    ASSERT_TRUE(m_db.SearchMessages(Query({0, 5}, "纪要"), hits));
    EXPECT_EQ(Ids(hits), std::vector<std::string>{"g"});
    ExpectEveryRowIndexed({0, 5});
}

namespace {

// The texts found by keyword, worked out without the store: the keyword up
// to a zero byte, ASCII letters without regard to case, anywhere in the text.
std::vector<std::string> Containing(const std::vector<std::string>& bodies, std::string keyword)
{
    const auto lower = [](std::string text) {
        for (char& c : text) {
            if (c >= 'A' && c <= 'Z')
                c = static_cast<char>(c - 'A' + 'a');
        }
        return text;
    };
    keyword = lower(keyword.substr(0, keyword.find('\0')));
    std::vector<std::string> ids;
    for (size_t i = 0; i < bodies.size(); ++i) {
        if (lower(bodies[i]).find(keyword) != std::string::npos)
            ids.push_back("m" + std::to_string(i + 1));
    }
    std::sort(ids.begin(), ids.end());
    return ids;
}

} // namespace

TEST_F(ImmsgDBSearchIndexTest, HostileKeywordsFindWhatTheTextsHold)
{
    const std::vector<std::string> bodies = {
        "a OR b",          "NEAR/2 x near",   "ab*cd",           "-ab- minus",       "(x) AND (y)",
        "body:ab",         "x^y",             "say \"hi\" now",  "it's mine",        "   three spaces",
        "ab cd",           "AB",              "NOT this",        "50% off_x",        "中文 OR 英文",
        "the quick brown fox jumps over the lazy dog again and again", "",
    };
    const std::vector<std::string> keywords = {
        std::string("ab\0cd", 5), std::string("\0", 1), std::string("\0ab", 3), std::string("a\0", 2),
        "\"", "\"\"", "a\"b", "\"hi\"", "'", "it's", "OR", "a OR b", " OR ", "NEAR", "NEAR/2", "near x", "*", "ab*",
        "ab*c", "-", "-ab", "(", "(x)", ") AND (", "^", "x^y", "^x", ":", "body:ab", "AND", "NOT", " ", "   ", "%",
        "_", "off_", "中文 OR", "quick brown fox jumps over the lazy dog again", std::string(3000, 'a'),
        std::string(3000, ' '), "",
    };
    m_db.SetSearchIndexInBackground(false);
    ASSERT_EQ(m_db.OpenDB(m_dir.file("immsgexe.db").c_str()), 1);
    for (const ConversationKey& key : {kChat, kGroup}) {
        for (size_t i = 0; i < bodies.size(); ++i) {
            ChatMessage m = Message(static_cast<double>(i + 1), bodies[i], 1600000000 + static_cast<int64_t>(i));
            m.msg_gid = "m" + std::to_string(i + 1);
            m.contentType = i % 3 ? 4 : 1;
            ASSERT_TRUE(m_db.SaveMessage(key, m));
        }
    }
    // Every keyword: one page and its count, also with a filter, and the
    // counts of both conversations at once; first with the messages
    // pending, then with them in the full-text index.
    auto check = [&](const char* state) {
        for (const std::string& keyword : keywords) {
            const std::vector<std::string> expected = Containing(bodies, keyword);
            ChatMessageList hits;
            ASSERT_TRUE(m_db.SearchMessages(Query(kChat, keyword), hits)) << state << " [" << keyword << "]";
            std::vector<std::string> ids = Ids(hits);
            std::sort(ids.begin(), ids.end());
            EXPECT_EQ(ids, expected) << state << " [" << keyword << "]";

            SearchQuery filtered = Query(kChat, keyword);
            filtered.contentType = 4;
            filtered.filterFlags = kSearchByContentType;
            int32_t filteredCount = -1;
            ASSERT_TRUE(m_db.CountSearchHits(filtered, &filteredCount)) << state << " [" << keyword << "]";
            const auto typed = std::count_if(expected.begin(), expected.end(),
                                             [](const std::string& id) { return std::stoi(id.substr(1)) % 3 != 1; });
            EXPECT_EQ(filteredCount, typed) << state << " [" << keyword << "]";

            std::vector<ConversationHitCount> counts;
            ASSERT_TRUE(
                m_db.CountSearchHitsPerConversation({Query(kChat, keyword), Query(kGroup, keyword)}, counts));
            ASSERT_EQ(counts.size(), 2u) << state << " [" << keyword << "]";
            EXPECT_EQ(counts[0].count, static_cast<int32_t>(expected.size())) << state << " [" << keyword << "]";
            EXPECT_EQ(counts[1].count, static_cast<int32_t>(expected.size())) << state << " [" << keyword << "]";
        }
    };
    check("pending");
    ASSERT_TRUE(m_db.BuildSearchIndex());
    ASSERT_EQ(NotIndexed(), 0);
    check("indexed");
}

TEST_F(ImmsgDBSearchIndexTest, CountsOfManyConversationsAreThoseOfEachOne)
{
    // Indexed conversations counted together, one that is not indexed yet
    // (searched by LIKE: the reference), and requests that fail; with every
    // kind of filter, from one all of a conversation's messages pass to one
    // that only some pass.
    m_db.SetSearchIndexInBackground(false);
    ASSERT_EQ(m_db.OpenDB(m_dir.file("immsgexe.db").c_str()), 1);
    const ConversationKey other{0, 5};
    for (const ConversationKey& key : {kChat, kGroup, other})
        SaveBodies(key, kBodies);
    ASSERT_TRUE(m_db.BuildSearchIndex());
    const ConversationKey unindexed{2, 77};
    CreateUnindexed(unindexed);
    SaveBodies(unindexed, kBodies);
    ASSERT_EQ(m_db.OpenDB(m_dir.file("immsgexe.db").c_str()), 1);
    ASSERT_TRUE(m_db.HasSearchIndex(kChat.k0, kChat.k1));
    ASSERT_FALSE(m_db.HasSearchIndex(unindexed.k0, unindexed.k1));
    // One message of an indexed conversation still pending.
    SaveBodies(kGroup, {"hello pending"}, 60);

    // Texts are stored with types 4 and 6 alternating (every fifth 1), a
    // minute apart.
    const struct {
        uint8_t flags;
        int32_t type;
        int64_t from;
        int64_t until;
    } filters[] = {
        {0, 0, 0, 0},
        {kSearchByContentType, 4, 0, 0},
        {kSearchByContentType, 6, 0, 0},
        {kSearchByContentType, 1, 0, 0},
        {kSearchFromTime, 0, 1600000120, 0},
        {kSearchUntilTime, 0, 0, 1600000120},
        {kSearchFromTime | kSearchUntilTime, 0, 1500000000, 1700000000},
        {kSearchByContentType | kSearchFromTime | kSearchUntilTime, 4, 1500000000, 1700000000},
        {kSearchByContentType | kSearchFromTime | kSearchUntilTime, 6, 1500000000, 1600000180},
        {kSearchFromTime, 0, 1700000000, 0},
    };
    for (const auto& filter : filters) {
        for (const std::string& keyword : kKeywords) {
            std::vector<SearchQuery> queries;
            for (const ConversationKey& key : {kChat, unindexed, kGroup, other, ConversationKey{0, 404}}) {
                SearchQuery q = Query(key, keyword);
                q.filterFlags = filter.flags;
                q.contentType = filter.type;
                q.startTime = filter.from;
                q.endTime = filter.until;
                queries.push_back(q);
            }
            queries.push_back(Query(kChat, keyword, -1));
            std::vector<ConversationHitCount> expected;
            for (const SearchQuery& q : queries) {
                int32_t n = 0;
                if (m_db.CountSearchHits(q, &n))
                    expected.push_back({q.k0, q.k1, n});
            }
            const std::string what = "[" + keyword + "] flags " + std::to_string(filter.flags);
            ASSERT_EQ(expected.size(), 4u) << what;
            std::vector<ConversationHitCount> counts;
            ASSERT_TRUE(m_db.CountSearchHitsPerConversation(queries, counts));
            ASSERT_EQ(counts.size(), expected.size()) << what;
            for (size_t i = 0; i < counts.size(); ++i) {
                EXPECT_EQ(counts[i].k0, expected[i].k0) << what << " " << i;
                EXPECT_EQ(counts[i].k1, expected[i].k1) << what << " " << i;
                EXPECT_EQ(counts[i].count, expected[i].count) << what << " " << i;
            }
            // The same texts as the unindexed conversation: LIKE's counts.
            EXPECT_EQ(counts[0].count, counts[1].count) << what;
            EXPECT_EQ(counts[3].count, counts[1].count) << what;
        }
    }
}

TEST_F(ImmsgDBSearchIndexTest, OneSliceIndexesTheWritesOfManyConversationsTogether)
{
    // New, changed and removed messages of several conversations, and one
    // conversation whose table went without its index, are indexed by one
    // slice: each full-text index gets them as one segment, every search
    // still gives LIKE's rows, and the gone conversation's pending text
    // stays out of the index.
    m_db.SetSearchIndexInBackground(false);
    ASSERT_EQ(m_db.OpenDB(m_dir.file("immsgexe.db").c_str()), 1);
    const ConversationKey other{0, 5};
    const ConversationKey gone{2, 9};
    for (const ConversationKey& key : {kChat, kGroup, other, gone})
        SaveBodies(key, kBodies);
    ASSERT_TRUE(m_db.BuildSearchIndex());
    std::map<ConversationKey, std::map<std::string, std::vector<std::string>>> indexed;
    for (const ConversationKey& key : {kChat, kGroup, other})
        indexed[key] = AllResults(key);

    const auto table = [](const ConversationKey& key) { return CZelkImmsgDB::MessageTableName(key.k0, key.k1); };
    SaveBodies(kChat, {"hello slice", "评审切片"}, 40);
    SaveBodies(other, {"world slice"}, 40);
    ASSERT_TRUE(m_db.ExecuteSQL(("UPDATE [" + table(kGroup) + "] SET body_content = 'changed hello' WHERE "
                                 "msg_gid = 'm3'; DELETE FROM [" + table(kGroup) + "] WHERE msg_gid = 'm1';")
                                    .c_str()));
    ASSERT_TRUE(m_db.ExecuteSQL(("UPDATE [" + table(gone) + "] SET body_content = 'zqxj' WHERE msg_gid = 'm3'; "
                                 "DROP TABLE [" + table(gone) + "];")
                                    .c_str()));
    // As after another connection's drop: the store opens without knowing it.
    ASSERT_EQ(m_db.OpenDB(m_dir.file("immsgexe.db").c_str()), 1);
    const auto pending = [&](const ConversationKey& key) {
        std::map<std::string, std::vector<std::string>> all = AllResults(key);
        EXPECT_NE(NotIndexed(), 0);
        return all;
    };
    const auto byLike = std::map<ConversationKey, std::map<std::string, std::vector<std::string>>>{
        {kChat, pending(kChat)}, {kGroup, pending(kGroup)}, {other, pending(other)}};
    const std::string segments = Scalar("SELECT count(*) FROM msg_search_segdir");
    const std::string wordSegments = Scalar("SELECT count(*) FROM msg_search_words_segdir");

    ASSERT_EQ(m_db.BuildSearchIndexSlice(), 1);
    EXPECT_EQ(NotIndexed(), 0);
    EXPECT_EQ(Scalar("SELECT count(*) FROM msg_search_segdir"), std::to_string(std::stoi(segments) + 1));
    EXPECT_EQ(Scalar("SELECT count(*) FROM msg_search_words_segdir"), std::to_string(std::stoi(wordSegments) + 1));
    EXPECT_EQ(Scalar("SELECT count(*) FROM msg_search WHERE msg_search MATCH '\"zqxj\"'"), "0");
    EXPECT_EQ(Scalar("SELECT count(*) FROM msg_search_words WHERE msg_search_words MATCH 'zqxj'"), "0");
    for (const ConversationKey& key : {kChat, kGroup, other}) {
        ExpectEveryRowIndexed(key);
        const auto all = AllResults(key);
        for (const std::string& keyword : kKeywords)
            EXPECT_EQ(all.at(keyword), byLike.at(key).at(keyword)) << key.k1 << " [" << keyword << "]";
    }
    EXPECT_NE(byLike.at(kChat).at("hello"), indexed.at(kChat).at("hello"));
    EXPECT_NE(byLike.at(kGroup).at("评审"), indexed.at(kGroup).at("评审"));
    EXPECT_EQ(byLike.at(other).at("hello"), indexed.at(other).at("hello"));
}

TEST_F(ImmsgDBSearchIndexTest, AConversationsBoundsHoldTheTypesAndTimesOfItsDocuments)
{
    // Each slice widens the bounds the per-conversation counts skip
    // conversations by: the first one sets them, later ones widen them at
    // either end or leave them. A slice holds the documents of two
    // conversations of other types and times: each one's bounds come from
    // its own documents alone.
    m_db.SetSearchIndexInBackground(false);
    ASSERT_EQ(m_db.OpenDB(m_dir.file("immsgexe.db").c_str()), 1);
    const ConversationKey conversations[] = {kChat, kGroup};
    const auto tableOf = [](const ConversationKey& key) { return CZelkImmsgDB::MessageTableName(key.k0, key.k1); };
    const auto bounds = [&](const ConversationKey& key) {
        return Scalar("SELECT min_type || ' ' || max_type || ' ' || min_time || ' ' || max_time FROM "
                      "msg_search_conv WHERE tbl = '" + tableOf(key) + "'");
    };
    const auto expected = [&](const ConversationKey& key) {
        return Scalar("SELECT min(content_type) || ' ' || max(content_type) || ' ' || min(send_time) || ' ' || "
                      "max(send_time) FROM [" + tableOf(key) + "]");
    };
    const struct {
        int type;
        int64_t time;
    } batches[][2] = {
        {{4, 1600000600}, {6, 1600000660}},
        {{4, 1600000630}, {6, 1600000640}}, // inside: nothing changes
        {{1, 1600000000}, {4, 1600000620}}, // the lower ends
        {{9, 1600000700}, {6, 1600000900}}, // the upper ends
    };
    int n = 0;
    for (const auto& batch : batches) {
        for (size_t c = 0; c < 2; ++c) {
            for (const auto& message : batch) {
                ++n;
                // The second conversation's types one lower, its times a day later.
                ChatMessage m = Message(n, "bounds " + std::to_string(n),
                                        message.time + static_cast<int64_t>(c) * 86400);
                m.msg_gid = "b" + std::to_string(n);
                m.contentType = message.type - static_cast<int>(c);
                ASSERT_TRUE(m_db.SaveMessage(conversations[c], m));
            }
        }
        ASSERT_TRUE(m_db.BuildSearchIndex());
        for (const ConversationKey& key : conversations)
            EXPECT_EQ(bounds(key), expected(key)) << "after message " << n << " in " << tableOf(key);
    }
    EXPECT_EQ(bounds(kChat), "1 9 " + Scalar("SELECT min(send_time) FROM [" + tableOf(kChat) + "]") + " " +
                                 Scalar("SELECT max(send_time) FROM [" + tableOf(kChat) + "]"));
    EXPECT_EQ(bounds(kGroup), "0 8 " + Scalar("SELECT min(send_time) FROM [" + tableOf(kGroup) + "]") + " " +
                                  Scalar("SELECT max(send_time) FROM [" + tableOf(kGroup) + "]"));
    for (const ConversationKey& key : conversations)
        ExpectEveryRowIndexed(key);
}

TEST_F(ImmsgDBSearchIndexTest, AStoreWithOneIndexPerConversationMovesToTheOneIndex)
{
    // A conversation as the earlier index left it: its own full-text table,
    // its two triggers and its line in the earlier state table.
    CreateUnindexed(kChat);
    SaveBodies(kChat, kBodies);
    const std::string table = CZelkImmsgDB::MessageTableName(kChat.k0, kChat.k1);
    const std::string old = "msg_fts_0_10025";
    const std::string insert = "INSERT INTO [" + old + "] (docid, body) VALUES (new.rowid, new.body_content);";
    ASSERT_TRUE(m_db.ExecuteSQL(
        ("CREATE VIRTUAL TABLE [" + old + "] USING fts4(content=\"\", body, tokenize=zelk_bigram, matchinfo=fts3);"
         "INSERT INTO [" + old + "] (docid, body) SELECT rowid, body_content FROM [" + table + "];"
         "CREATE TRIGGER [" + old + "_ai] AFTER INSERT ON [" + table + "] BEGIN " + insert + " END;"
         "CREATE TRIGGER [" + old + "_au] AFTER UPDATE OF body_content ON [" + table + "] BEGIN " + insert + " END;"
         "CREATE TABLE [msg_fts_state] ([tbl] TEXT PRIMARY KEY, [done_rowid] INTEGER NOT NULL, [high_rowid] INTEGER "
         "NOT NULL, [ready] INTEGER NOT NULL);"
         "INSERT INTO [msg_fts_state] VALUES ('" + table + "', 17, 17, 1);")
            .c_str()));
    m_db.SetSearchIndexInBackground(false);
    ASSERT_EQ(m_db.OpenDB(m_dir.file("immsgexe.db").c_str()), 1);
    // Until it has moved the conversation is searched by LIKE, and writes
    // still go through the earlier triggers.
    ASSERT_FALSE(m_db.HasSearchIndex(kChat.k0, kChat.k1));
    const auto before = AllResults(kChat);
    SaveBodies(kChat, {"评审 written meanwhile"}, 40);

    ASSERT_TRUE(m_db.BuildSearchIndex());
    ASSERT_TRUE(m_db.HasSearchIndex(kChat.k0, kChat.k1));
    EXPECT_FALSE(HasTable(old));
    EXPECT_FALSE(HasTable("msg_fts_state"));
    EXPECT_EQ(Scalar("SELECT count(*) FROM sqlite_master WHERE type = 'trigger' AND name LIKE 'msg_fts%'"), "0");
    ExpectEveryRowIndexed(kChat);
    int32_t count = -1;
    ASSERT_TRUE(m_db.CountSearchHits(Query(kChat, "评审"), &count));
    EXPECT_EQ(count, 3);
    ASSERT_TRUE(m_db.ExecuteSQL("DELETE FROM chat_msg2_0_10025 WHERE msg_gid = 'm40'"));
    EXPECT_EQ(AllResults(kChat), before);
}

TEST_F(ImmsgDBSearchIndexTest, TheBuilderIndexesWhatIsStoredWhileTheStoreIsOpen)
{
    // The fixture's store runs the builder on its own thread.
    SaveBodies(kChat, {"written first"});
    ASSERT_TRUE(m_db.WaitSearchIndexBuilt(60000));
    EXPECT_EQ(NotIndexed(), 0);
    SaveBodies(kGroup, {"written later", "and later"});
    ASSERT_TRUE(m_db.WaitSearchIndexBuilt(60000));
    EXPECT_EQ(NotIndexed(), 0);
    EXPECT_EQ(Scalar("SELECT count(*) FROM msg_search WHERE msg_search MATCH '\"later\"'"), "2");
    ExpectEveryRowIndexed(kGroup);
}

namespace {

// What the schema before the index of words made: each conversation's
// triggers, no words.
void MakePreviousSearchSchema(CZelkImmsgDB& db)
{
    std::vector<std::pair<std::string, int64_t>> tables;
    {
        CDBQuery q;
        ASSERT_TRUE(db.SelectSQL("SELECT tbl, id FROM msg_search_conv", q));
        for (; !q.Eof(); q.NextRow())
            tables.emplace_back(q.GetStringField(0), q.GetInt64Field(1));
    }
    for (const auto& [table, id] : tables) {
        const std::string t = "[" + table + "]";
        const std::string doc = "(" + std::to_string(id << 40) + " + old.rowid)";
        const std::string unindex = "DELETE FROM [msg_search] WHERE docid = " + doc +
                                    " AND NOT EXISTS (SELECT 1 FROM [msg_search_pending] WHERE docid = " + doc + ");";
        ASSERT_TRUE(db.ExecuteSQL(
            ("DROP TRIGGER [" + table + "_search_ad]; DROP TRIGGER [" + table + "_search_au];" +
             "CREATE TRIGGER [" + table + "_search_ad] AFTER DELETE ON " + t + " BEGIN " + unindex +
             " DELETE FROM [msg_search_pending] WHERE docid = " + doc + "; DELETE FROM [msg_search_doc] WHERE docid = " +
             doc + "; END;" + "CREATE TRIGGER [" + table + "_search_au] AFTER UPDATE OF body_content, content_type, "
             "send_time ON " + t + " WHEN old.body_content IS NOT new.body_content OR old.content_type IS NOT "
             "new.content_type OR old.send_time IS NOT new.send_time BEGIN " + unindex +
             " INSERT OR IGNORE INTO [msg_search_pending] (docid) VALUES " + doc + "; END;")
                .c_str()));
    }
    ASSERT_TRUE(db.ExecuteSQL("DROP TABLE msg_search_words; DROP TABLE msg_search_word_list; "
                              "DROP TABLE msg_search_words_state; DROP TABLE msg_search_version; "
                              "DROP TRIGGER msg_search_words_behind; DROP TABLE msg_search_words_writer;"));
}

} // namespace

TEST_F(ImmsgDBSearchIndexTest, AStoreOfThePreviousSchemaGetsItsWordsInSlicesWhileWritesGoOn)
{
    m_db.SetSearchIndexInBackground(false);
    ASSERT_EQ(m_db.OpenDB(m_dir.file("immsgexe.db").c_str()), 1);
    SaveBodies(kChat, kBodies);
    // More documents than one slice takes.
    std::vector<std::string> bodies;
    for (int i = 0; i < 4500; ++i)
        bodies.push_back(i % 500 == 7 ? "needle " + std::to_string(i) + " here" : "hay " + std::to_string(i));
    ASSERT_TRUE(m_db.ExecuteSQL("BEGIN"));
    SaveBodies(kGroup, bodies);
    ASSERT_TRUE(m_db.ExecuteSQL("COMMIT"));
    ASSERT_TRUE(m_db.BuildSearchIndex());
    const auto before = AllResults(kChat);
    MakePreviousSearchSchema(m_db);

    zelktest::LogCapture log(google::GLOG_INFO, google::GLOG_INFO);
    ASSERT_EQ(m_db.OpenDB(m_dir.file("immsgexe.db").c_str()), 1);
    EXPECT_NE(log.Text().find("search index: schema 1 upgraded to 2"), std::string::npos) << log.Text();
    // The marks came with it (schema 3).
    EXPECT_EQ(Scalar("SELECT version FROM msg_search_version"), "3");
    EXPECT_EQ(Scalar("SELECT done_docid FROM msg_search_words_state"), "-1");
    // The group's counts against LIKE on its own table.
    const std::string group = CZelkImmsgDB::MessageTableName(kGroup.k0, kGroup.k1);
    const auto groupCountsAreLikes = [&](const char* step) {
        for (const std::string keyword : {"needle", "le 2507 he", "hay 12", "dle 7 here", "needleq", "y 4499"}) {
            int32_t count = -1;
            EXPECT_TRUE(m_db.CountSearchHits(Query(kGroup, keyword), &count));
            EXPECT_EQ(std::to_string(count), Scalar("SELECT count(*) FROM " + group + " WHERE body_content LIKE '%" +
                                                    keyword + "%'"))
                << step << ": " << keyword;
        }
    };
    EXPECT_EQ(AllResults(kChat), before);
    groupCountsAreLikes("upgraded");

    // First the triggers, then the documents, a slice at a time.
    ASSERT_EQ(m_db.BuildSearchIndexSlice(), 1);
    EXPECT_EQ(Scalar("SELECT count(*) FROM sqlite_master WHERE type = 'trigger' AND instr(sql, 'msg_search_words') = 0"),
              "0");
    EXPECT_EQ(Scalar("SELECT count(*) FROM msg_search_words_state WHERE triggers_done = 1"), "1");
    ASSERT_EQ(m_db.BuildSearchIndexSlice(), 1);
    const int64_t done = std::stoll(Scalar("SELECT done_docid FROM msg_search_words_state"));
    const int64_t groupBase = std::stoll(Scalar("SELECT id FROM msg_search_conv WHERE tbl = '" + group + "'")) << 40;
    ASSERT_GT(done, groupBase + 100);
    ASSERT_LT(done, groupBase + 4400);
    groupCountsAreLikes("one slice");

    // Writes on both sides of the slice's end.
    for (const int n : {101, 4401}) {
        ChatMessage changed = Message(n, "needle moved " + std::to_string(n), 1600000000);
        changed.msg_gid = "m" + std::to_string(n);
        ASSERT_TRUE(m_db.UpdateMessage(kGroup, n, changed));
    }
    ASSERT_TRUE(m_db.DeleteMessage(kGroup, 8.0));    // "needle 7 here"
    ASSERT_TRUE(m_db.DeleteMessage(kGroup, 4008.0)); // "needle 4007 here"
    SaveBodies(kGroup, {"needle after it all"}, 5000);
    groupCountsAreLikes("written");

    // The build goes on where it was after the store opens again.
    ASSERT_EQ(m_db.OpenDB(m_dir.file("immsgexe.db").c_str()), 1);
    EXPECT_EQ(std::stoll(Scalar("SELECT done_docid FROM msg_search_words_state")), done);
    log.Clear();
    ASSERT_TRUE(m_db.BuildSearchIndex());
    EXPECT_NE(log.Text().find("search index: words indexed"), std::string::npos) << log.Text();
    EXPECT_EQ(Scalar("SELECT done_docid = 9223372036854775807 FROM msg_search_words_state"), "1");
    ExpectEveryRowIndexed(kChat);
    ExpectEveryRowIndexed(kGroup);
    EXPECT_EQ(AllResults(kChat), before);
    groupCountsAreLikes("built");

    // Opened again, nothing is upgraded or built twice.
    log.Clear();
    ASSERT_EQ(m_db.OpenDB(m_dir.file("immsgexe.db").c_str()), 1);
    EXPECT_EQ(m_db.BuildSearchIndexSlice(), 0);
    EXPECT_EQ(log.Text().find("upgraded"), std::string::npos) << log.Text();
}

TEST_F(ImmsgDBSearchIndexTest, AFailedUpgradeKeepsTheIndexOfPairsAndIsTriedAgainAtTheNextOpen)
{
    m_db.SetSearchIndexInBackground(false);
    ASSERT_EQ(m_db.OpenDB(m_dir.file("immsgexe.db").c_str()), 1);
    SaveBodies(kChat, kBodies);
    ASSERT_TRUE(m_db.BuildSearchIndex());
    const auto before = AllResults(kChat);
    CZelkImmsgDB other;
    other.SetSearchIndexInBackground(false);
    ASSERT_EQ(other.OpenDB(m_dir.file("immsgexe.db").c_str()), 1);
    MakePreviousSearchSchema(m_db);

    // Another connection writes while the store opens: the upgrade cannot
    // take the lock.
    ASSERT_TRUE(other.Begin());
    ASSERT_TRUE(other.ExecuteSQL("UPDATE msg_search_conv SET ready = ready;"));
    m_db.SetBusyTimeout(20);
    zelktest::LogCapture log(google::GLOG_INFO, google::GLOG_ERROR);
    ASSERT_EQ(m_db.OpenDB(m_dir.file("immsgexe.db").c_str()), 1);
    EXPECT_NE(log.Text().find("search index: schema not upgraded"), std::string::npos) << log.Text();
    ASSERT_TRUE(other.Rollback());
    EXPECT_FALSE(m_db.IsExistTable("msg_search_words_state"));
    EXPECT_TRUE(m_db.HasSearchIndex(kChat.k0, kChat.k1));
    EXPECT_EQ(AllResults(kChat), before);

    // Writes go on with triggers of the store's schema, new conversations'
    // included, and the index of pairs takes them.
    SaveBodies(kGroup, {"needle one", "hay", "needle two"});
    ASSERT_TRUE(m_db.DeleteMessage(kGroup, 2.0));
    ChatMessage changed = Message(1, "needle moved", 1600000000);
    changed.msg_gid = "m1";
    ASSERT_TRUE(m_db.UpdateMessage(kGroup, 1, changed));
    ASSERT_TRUE(m_db.BuildSearchIndex());
    EXPECT_TRUE(m_db.HasSearchIndex(kGroup.k0, kGroup.k1));
    EXPECT_EQ(Scalar("SELECT count(*) FROM sqlite_master WHERE type = 'trigger' AND instr(sql, 'msg_search_words') > 0"),
              "0");
    EXPECT_EQ(NotIndexed(), 0);
    {
        BigramQueryScope queries;
        EXPECT_EQ(Scalar("SELECT count(*) FROM msg_search WHERE msg_search MATCH '" +
                         BigramMatchExpression("needle") + "'"),
                  "2");
    }
    int32_t count = -1;
    EXPECT_TRUE(m_db.CountSearchHits(Query(kGroup, "needle"), &count));
    EXPECT_EQ(count, 2);
    const auto written = AllResults(kChat);

    // The next open upgrades it and the index of words is built.
    m_db.SetBusyTimeout(60000);
    log.Clear();
    ASSERT_EQ(m_db.OpenDB(m_dir.file("immsgexe.db").c_str()), 1);
    EXPECT_NE(log.Text().find("search index: schema 1 upgraded to 2"), std::string::npos) << log.Text();
    ASSERT_TRUE(m_db.BuildSearchIndex());
    EXPECT_EQ(Scalar("SELECT done_docid = 9223372036854775807 FROM msg_search_words_state"), "1");
    ExpectEveryRowIndexed(kChat);
    ExpectEveryRowIndexed(kGroup);
    EXPECT_EQ(AllResults(kChat), written);
    EXPECT_TRUE(m_db.CountSearchHits(Query(kGroup, "needle"), &count));
    EXPECT_EQ(count, 2);
}

TEST_F(ImmsgDBSearchIndexTest, WordsAnOlderBuildLeftOutAreIndexedAtTheNextOpen)
{
    m_db.SetSearchIndexInBackground(false);
    ASSERT_EQ(m_db.OpenDB(m_dir.file("immsgexe.db").c_str()), 1);
    SaveBodies(kChat, kBodies);
    SaveBodies(kGroup, {"the needle newer", "hay"});
    ASSERT_TRUE(m_db.BuildSearchIndex());
    const auto before = AllResults(kChat);
    const std::string group = CZelkImmsgDB::MessageTableName(kGroup.k0, kGroup.k1);
    const std::string id = Scalar("SELECT id FROM msg_search_conv WHERE tbl = '" + group + "'");

    // A build that knows only the index of pairs indexes a message the way
    // it did: its document, its pairs, its conversation's bounds.
    // The message is stored past the mark: the older build makes it pending
    // as it stores it, and its document lies past the mark.
    SaveBodies(kGroup, {"the needle older"}, 3);
    ASSERT_EQ(Scalar("SELECT count(*) FROM msg_search_pending"), "0");
    ASSERT_TRUE(m_db.ExecuteSQL(("INSERT INTO msg_search_pending (docid) SELECT (" + id + " << 40) + max(rowid) FROM [" +
                                 group + "];")
                                    .c_str()));
    const std::string range = " WHERE docid BETWEEN (" + id + " << 40) AND ((" + id + " + 1) << 40) - 1";
    ASSERT_TRUE(m_db.ExecuteSQL(("INSERT OR REPLACE INTO msg_search_doc (docid, content_type, send_time, rich, other) "
                                 "SELECT p.docid, m.content_type, m.send_time, CASE WHEN m.content_type = 4 THEN "
                                 "m.body_content END, CASE WHEN m.content_type = 4 THEN NULL ELSE m.body_content END "
                                 "FROM "
                                 "msg_search_pending AS p JOIN [" + group + "] AS m ON m.rowid = p.docid - (" + id +
                                 " << 40);"
                                 "INSERT INTO msg_search (docid, rich, other) SELECT d.docid, d.rich, d.other FROM "
                                 "msg_search_pending AS p JOIN msg_search_doc AS d ON d.docid = p.docid;"
                                 "UPDATE msg_search_conv SET min_type = (SELECT min(content_type) FROM msg_search_doc" +
                                 range + ") WHERE id = " + id + ";"
                                 "DELETE FROM msg_search_pending;")
                                    .c_str()));
    const auto hits = [&](const std::string& keyword) {
        int32_t count = -1;
        EXPECT_TRUE(m_db.CountSearchHits(Query(kGroup, keyword), &count));
        return count;
    };
    const std::vector<std::string> keywords = {"e needle old", "e needle new", "needle", "olde"};

    zelktest::LogCapture log(google::GLOG_INFO, google::GLOG_INFO);
    ASSERT_EQ(m_db.OpenDB(m_dir.file("immsgexe.db").c_str()), 1);
    EXPECT_NE(log.Text().find("search index: an older build wrote, words indexed anew"), std::string::npos)
        << log.Text();
    // Its document is indexed: the mark goes over it at once, and the
    // counts stay exact before the builder runs.
    EXPECT_NE(log.Text().find("search index: marks of 1 conversations raised over an older build's documents"),
              std::string::npos)
        << log.Text();
    EXPECT_EQ(hits("needle"), 2);
    ASSERT_TRUE(m_db.BuildSearchIndex());
    EXPECT_EQ(Scalar("SELECT done_docid = 9223372036854775807 FROM msg_search_words_state"), "1");
    ExpectEveryRowIndexed(kChat);
    ExpectEveryRowIndexed(kGroup);
    EXPECT_EQ(AllResults(kChat), before);
    for (const std::string& keyword : keywords)
        EXPECT_EQ(std::to_string(hits(keyword)), Scalar("SELECT count(*) FROM " + group +
                                                         " WHERE body_content LIKE '%" + keyword + "%'"))
            << keyword;

    // This build's own slices leave nothing to catch up.
    SaveBodies(kGroup, {"the needle newest"}, 4);
    ASSERT_TRUE(m_db.BuildSearchIndex());
    log.Clear();
    ASSERT_EQ(m_db.OpenDB(m_dir.file("immsgexe.db").c_str()), 1);
    EXPECT_EQ(log.Text().find("older build"), std::string::npos) << log.Text();
    EXPECT_EQ(m_db.BuildSearchIndexSlice(), 0);
    EXPECT_EQ(hits("e needle newe"), 2);
}

TEST_F(ImmsgDBSearchIndexTest, AStoreOfThePreviousSchemaGetsItsWordsInTheBackground)
{
    SaveBodies(kChat, kBodies);
    ASSERT_TRUE(m_db.WaitSearchIndexBuilt(60000));
    const auto before = AllResults(kChat);
    MakePreviousSearchSchema(m_db);
    ASSERT_TRUE(m_db.CloseDB());

    zelktest::LogCapture log(google::GLOG_INFO, google::GLOG_INFO);
    ASSERT_EQ(m_db.OpenDB(m_dir.file("immsgexe.db").c_str()), 1);
    EXPECT_EQ(AllResults(kChat), before);
    ASSERT_TRUE(m_db.WaitSearchIndexBuilt(60000));
    EXPECT_NE(log.Text().find("search index: words indexed"), std::string::npos) << log.Text();
    EXPECT_EQ(AllResults(kChat), before);
    ExpectEveryRowIndexed(kChat);
}

namespace {

// The clock of the builder's gathering, moved on by the test. It counts the
// reads of other threads made since it last moved: the builder reads it at
// every step, so a second read after a move comes after the step the move
// made due.
class GatheringClock {
public:
    std::chrono::steady_clock::time_point Now()
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        if (std::this_thread::get_id() != m_test) {
            ++m_reads;
            m_read.notify_all();
        }
        return m_now;
    }
    void Advance(std::chrono::steady_clock::duration by)
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_now += by;
        m_reads = 0;
    }
    // True once the builder read the clock reads times since it moved.
    bool WaitReads(int reads)
    {
        std::unique_lock<std::mutex> lock(m_mutex);
        return m_read.wait_for(lock, std::chrono::seconds(60), [&] { return m_reads >= reads; });
    }

private:
    std::mutex m_mutex;
    std::condition_variable m_read;
    std::chrono::steady_clock::time_point m_now{std::chrono::hours(1)};
    int m_reads = 0;
    const std::thread::id m_test = std::this_thread::get_id();
};

constexpr std::chrono::hours kGatherDelay{1};

class ImmsgDBGatheringTest : public ImmsgDBSearchIndexTest {
protected:
    void TearDown() override { m_db.CloseDB(); }

    // Gathers up to count messages for an hour of the test's clock.
    void Gather(size_t count)
    {
        CZelkImmsgDB::SearchIndexGathering gathering;
        gathering.delay = kGatherDelay;
        gathering.count = count;
        gathering.clock = [this] { return m_clock.Now(); };
        m_db.SetSearchIndexGathering(gathering);
    }

    // The bodies stored one by one to a builder that has done all else and
    // gathers them (it has looked at its clock once since).
    void GatherBodies()
    {
        Gather(1000);
        ASSERT_TRUE(m_db.WaitSearchIndexBuilt(60000));
        SaveBodies(kChat, kBodies);
        ASSERT_TRUE(m_clock.WaitReads(1));
    }

    int Pending() { return NotIndexed(); }

    GatheringClock m_clock;
};

} // namespace

TEST_F(ImmsgDBGatheringTest, MessagesStoredOneByOneAreDueAtTheCountOrAfterTheDelay)
{
    // The builder's own test, without the builder.
    m_db.SetSearchIndexInBackground(false);
    ASSERT_EQ(m_db.OpenDB(m_dir.file("immsgexe.db").c_str()), 1);
    Gather(3);
    SaveBodies(kChat, {"first one", "second one"});
    EXPECT_FALSE(m_db.SearchIndexDue());
    m_clock.Advance(kGatherDelay - std::chrono::seconds(1));
    EXPECT_FALSE(m_db.SearchIndexDue());
    m_clock.Advance(std::chrono::seconds(1));
    EXPECT_TRUE(m_db.SearchIndexDue());
    ASSERT_TRUE(m_db.BuildSearchIndex());
    EXPECT_EQ(Pending(), 0);

    // The delay runs from the first message gathered after the last indexing.
    SaveBodies(kChat, {"third one", "fourth one"}, 3);
    m_clock.Advance(kGatherDelay / 2);
    EXPECT_FALSE(m_db.SearchIndexDue());
    SaveBodies(kChat, {"fifth one"}, 5);
    EXPECT_TRUE(m_db.SearchIndexDue());
    EXPECT_EQ(Pending(), 3);
    ASSERT_TRUE(m_db.BuildSearchIndex());
    ExpectEveryRowIndexed(kChat);

    // Edits count as messages do; a list counts each of its messages.
    for (const double idx : {1.0, 2.0}) {
        ChatMessage changed = Message(idx, "edited one", 1600000000);
        changed.msg_gid = "m" + std::to_string(static_cast<int>(idx));
        ASSERT_TRUE(m_db.UpdateMessage(kChat, idx, changed));
        EXPECT_FALSE(m_db.SearchIndexDue()) << idx;
    }
    SaveBodies(kChat, {"sixth one"}, 6);
    EXPECT_TRUE(m_db.SearchIndexDue());
    ASSERT_TRUE(m_db.BuildSearchIndex());
    ChatMessageList list{Message(7, "seventh one"), Message(8, "eighth one")};
    list[0].msg_gid = "m7";
    list[1].msg_gid = "m8";
    ASSERT_TRUE(m_db.SaveMessageList(kChat, list));
    EXPECT_FALSE(m_db.SearchIndexDue());
    list = {Message(9, "ninth one")};
    list[0].msg_gid = "m9";
    ASSERT_TRUE(m_db.SaveMessageList(kChat, list));
    EXPECT_TRUE(m_db.SearchIndexDue());
    // Edited rows deleted before they were indexed again are not waited
    // for: three writes, one message left to index, due once the delay has
    // passed.
    ASSERT_TRUE(m_db.BuildSearchIndex());
    for (const double idx : {1.0, 2.0}) {
        ChatMessage changed = Message(idx, "edited again", 1600000000);
        changed.msg_gid = "m" + std::to_string(static_cast<int>(idx));
        ASSERT_TRUE(m_db.UpdateMessage(kChat, idx, changed));
        ASSERT_TRUE(m_db.DeleteMessage(kChat, idx));
    }
    SaveBodies(kChat, {"tenth one"}, 10);
    EXPECT_EQ(Pending(), 1);
    EXPECT_FALSE(m_db.SearchIndexDue());
    m_clock.Advance(kGatherDelay);
    EXPECT_TRUE(m_db.SearchIndexDue());
    ASSERT_TRUE(m_db.BuildSearchIndex());
    ExpectEveryRowIndexed(kChat);
    // New messages past the mark count as stored, also when deleted before
    // they are indexed (they are not read to be counted).
    SaveBodies(kChat, {"eleventh one", "twelfth one", "thirteenth one"}, 11);
    ASSERT_TRUE(m_db.DeleteMessage(kChat, 11.0));
    ASSERT_TRUE(m_db.DeleteMessage(kChat, 12.0));
    EXPECT_EQ(Pending(), 1);
    EXPECT_TRUE(m_db.SearchIndexDue());
    ASSERT_TRUE(m_db.BuildSearchIndex());
    ExpectEveryRowIndexed(kChat);
}

TEST_F(ImmsgDBGatheringTest, TheBuilderIndexesGatheredMessagesAfterTheDelayAndSearchesFindThemMeanwhile)
{
    ASSERT_NO_FATAL_FAILURE(GatherBodies());
    // Searches find the gathered messages by LIKE.
    const auto pending = AllResults(kChat);
    EXPECT_EQ(Pending(), static_cast<int>(kBodies.size()));
    EXPECT_EQ(Scalar("SELECT count(*) FROM msg_search_doc"), "0");

    m_clock.Advance(kGatherDelay);
    m_db.SearchIndexClockMoved();
    ASSERT_TRUE(m_clock.WaitReads(2));
    EXPECT_EQ(Pending(), 0);
    ExpectEveryRowIndexed(kChat);
    EXPECT_EQ(AllResults(kChat), pending);
}

TEST_F(ImmsgDBGatheringTest, WhatIsGatheredWhenTheStoreClosesIsIndexedWhenItOpens)
{
    ASSERT_NO_FATAL_FAILURE(GatherBodies());
    const auto before = AllResults(kChat);
    ASSERT_TRUE(m_db.CloseDB());

    m_db.SetSearchIndexInBackground(false);
    ASSERT_EQ(m_db.OpenDB(m_dir.file("immsgexe.db").c_str()), 1);
    EXPECT_EQ(Pending(), static_cast<int>(kBodies.size()));
    EXPECT_EQ(AllResults(kChat), before);
    // Pending since before the store opened: due at once.
    EXPECT_TRUE(m_db.SearchIndexDue());
    ASSERT_TRUE(m_db.CloseDB());

    // The builder indexes them at its first step, on a clock that stands.
    m_clock.Advance(std::chrono::seconds(0));
    m_db.SetSearchIndexInBackground(true);
    ASSERT_EQ(m_db.OpenDB(m_dir.file("immsgexe.db").c_str()), 1);
    ASSERT_TRUE(m_clock.WaitReads(2));
    EXPECT_EQ(Pending(), 0);
    ExpectEveryRowIndexed(kChat);
    EXPECT_EQ(AllResults(kChat), before);
}

TEST_F(ImmsgDBSearchIndexTest, ARunOfFullSlicesLeavesNoSegmentsOnTheLowestLevel)
{
    // Two full slices and a short one: their segments are merged a level
    // up, where the small commits after them leave them alone.
    m_db.SetSearchIndexInBackground(false);
    ASSERT_EQ(m_db.OpenDB(m_dir.file("immsgexe.db").c_str()), 1);
    ASSERT_TRUE(SaveNotes(9000));
    ASSERT_TRUE(m_db.BuildSearchIndex());
    for (const std::string table : {"msg_search", "msg_search_words"}) {
        EXPECT_EQ(Scalar("SELECT count(*) FROM " + table + "_segdir WHERE level = 0"), "0") << table;
        EXPECT_NE(Scalar("SELECT count(*) FROM " + table + "_segdir"), "0") << table;
    }
    EXPECT_EQ(Scalar("SELECT count(*) FROM msg_search_words WHERE msg_search_words MATCH 'hundred'"), "90");
    int32_t hits = -1;
    ASSERT_TRUE(m_db.CountSearchHits(Query(kChat, "评审"), &hits));
    EXPECT_EQ(hits, 90);

    // A small commit after them is a segment of its own on the lowest level.
    SaveBodies(kChat, {"one more 评审"}, 9001);
    ASSERT_TRUE(m_db.BuildSearchIndex());
    EXPECT_EQ(Scalar("SELECT count(*) FROM msg_search_segdir WHERE level = 0"), "1");
    ASSERT_TRUE(m_db.CountSearchHits(Query(kChat, "评审"), &hits));
    EXPECT_EQ(hits, 91);
}

TEST_F(ImmsgDBSearchIndexTest, SmallCommitsAfterARunOfFullSlicesLeaveItsSegmentsAloneAndEditsOfItStillCount)
{
    // The run's segments go above the two lowest levels, where the small
    // commits after it are merged among themselves; an edit or delete of
    // one of the run's messages, indexed in a newer segment, still
    // outweighs what the run's segments hold of it.
    m_db.SetSearchIndexInBackground(false);
    ASSERT_EQ(m_db.OpenDB(m_dir.file("immsgexe.db").c_str()), 1);
    ASSERT_TRUE(SaveNotes(9000));
    ASSERT_TRUE(m_db.BuildSearchIndex());
    const auto segments = [&](const std::string& table, const std::string& where) {
        return Scalar("SELECT ifnull(group_concat(level || '.' || idx || ':' || start_block || '-' || "
                      "leaves_end_block, ' '), '') FROM (SELECT * FROM " + table + "_segdir WHERE " + where +
                      " ORDER BY level, idx)");
    };
    std::map<std::string, std::string> run;
    for (const std::string table : {"msg_search", "msg_search_words"}) {
        EXPECT_EQ(segments(table, "level < 2"), "") << table;
        run[table] = segments(table, "level >= 2");
        EXPECT_NE(run[table], "") << table;
    }
    for (int i = 9001; i <= 9026; ++i) {
        SaveBodies(kChat, {"one more 评审 hundred"}, i);
        ASSERT_TRUE(m_db.BuildSearchIndex());
    }
    for (const std::string table : {"msg_search", "msg_search_words"}) {
        EXPECT_EQ(segments(table, "level >= 2"), run[table]) << table;
        EXPECT_EQ(Scalar("SELECT count(*) FROM " + table + "_segdir WHERE level = 1"), "2") << table;
    }

    ChatMessage edited = Message(100, "note 100 edited", 1600000100);
    edited.msg_gid = Scalar("SELECT msg_gid FROM [" + CZelkImmsgDB::MessageTableName(kChat.k0, kChat.k1) +
                            "] WHERE msg_idx = 100");
    ASSERT_TRUE(m_db.UpdateMessage(kChat, 100.0, edited));
    ASSERT_TRUE(m_db.DeleteMessage(kChat, 200.0));
    ASSERT_TRUE(m_db.BuildSearchIndex());
    ASSERT_EQ(NotIndexed(), 0);
    int32_t hits = -1;
    ASSERT_TRUE(m_db.CountSearchHits(Query(kChat, "评审"), &hits));
    EXPECT_EQ(hits, 90 - 2 + 26);
    ChatMessageList found;
    ASSERT_TRUE(m_db.SearchMessages(Query(kChat, "hundred", 0, 200), found));
    EXPECT_EQ(static_cast<int>(found.size()), 90 - 2 + 26);
    ChatMessageList edits;
    ASSERT_TRUE(m_db.SearchMessages(Query(kChat, "edited", 0, 200), edits));
    EXPECT_EQ(Ids(edits), std::vector<std::string>{edited.msg_gid});
}

TEST_F(ImmsgDBSearchIndexTest, SegmentsAreMergedStepByStepWhileSearchesStayExact)
{
    // The builder merges the full-text indexes' segments a few pages per
    // step, each step under the store's lock of its own: a merge of large
    // segments never holds the lock whole, searches between the steps are
    // exact, and a level never fills up so that a slice merges it at once.
    m_db.SetSearchIndexInBackground(false);
    ASSERT_EQ(m_db.OpenDB(m_dir.file("immsgexe.db").c_str()), 1);
    ASSERT_TRUE(SaveNotes(9000));
    const auto fullest = [&](const std::string& table) {
        return std::stoi(Scalar("SELECT ifnull(max(n), 0) FROM (SELECT count(*) AS n FROM " + table +
                                "_segdir GROUP BY level)"));
    };
    const auto expectHits = [&](int expected) {
        int32_t hits = -1;
        ASSERT_TRUE(m_db.CountSearchHits(Query(kChat, "评审"), &hits));
        EXPECT_EQ(hits, expected);
        ChatMessageList found;
        ASSERT_TRUE(m_db.SearchMessages(Query(kChat, "hundred", 0, 200), found));
        EXPECT_EQ(static_cast<int>(found.size()), expected);
    };
    while (NotIndexed() != 0)
        ASSERT_EQ(m_db.BuildSearchIndexSlice(), 1);
    const int lowest = std::stoi(Scalar("SELECT count(*) FROM msg_search_segdir WHERE level = 0"));
    ASSERT_GE(lowest, 2);
    int merges = 0;
    for (int step = m_db.BuildSearchIndexSlice(); step != 0; step = m_db.BuildSearchIndexSlice()) {
        ASSERT_EQ(step, 1);
        ASSERT_LT(++merges, 10000);
        expectHits(90);
    }
    // More steps than one per segment: each merged a part of them.
    EXPECT_GT(merges, lowest);
    for (const std::string table : {"msg_search", "msg_search_words"})
        EXPECT_EQ(Scalar("SELECT count(*) FROM " + table + "_segdir WHERE level = 0"), "0") << table;

    // Messages indexed one pass each: every pass adds a segment, and the
    // builder merges a level before it holds 16 (where the index would).
    for (int i = 9001; i <= 9040; ++i) {
        SaveBodies(kChat, {"one more 评审 hundred"}, i);
        ASSERT_TRUE(m_db.BuildSearchIndex());
        for (const std::string table : {"msg_search", "msg_search_words"})
            ASSERT_LT(fullest(table), 13) << table << " " << i;
    }
    expectHits(130);
}

TEST_F(ImmsgDBSearchIndexTest, SegmentsWhoseDocumentsAreAllDeletedLeaveAnEmptyIndex)
{
    // Six messages indexed one by one, then each stored again (a chat's
    // history coming again from the server): every document the index holds
    // is deleted, a segment each, before the messages stored again are
    // indexed. The builder's next step merges segments that cancel out: the
    // full-text library's step merge writes nothing then and never returns.
    m_db.SetSearchIndexInBackground(false);
    ASSERT_EQ(m_db.OpenDB(m_dir.file("immsgexe.db").c_str()), 1);
    std::vector<std::string> bodies;
    for (int i = 1; i <= 6; ++i) {
        bodies.push_back("message number " + std::to_string(i) + " 评审");
        SaveBodies(kChat, {bodies.back()}, i);
        ASSERT_TRUE(m_db.BuildSearchIndex());
    }
    SaveBodies(kChat, bodies);
    for (const std::string table : {"msg_search", "msg_search_words"})
        ASSERT_EQ(Scalar("SELECT count(*) FROM " + table + "_segdir WHERE level = 0"), "12") << table;

    for (const std::string table : {"msg_search", "msg_search_words"}) {
        ASSERT_EQ(m_db.BuildSearchIndexSlice(), 1) << table;
        EXPECT_EQ(Scalar("SELECT count(*) FROM " + table + "_segdir"), "0") << table;
    }
    ASSERT_TRUE(m_db.BuildSearchIndex());
    ASSERT_EQ(NotIndexed(), 0);
    ExpectEveryRowIndexed(kChat);
    int32_t hits = -1;
    ASSERT_TRUE(m_db.CountSearchHits(Query(kChat, "评审"), &hits));
    EXPECT_EQ(hits, 6);
    ChatMessageList found;
    ASSERT_TRUE(m_db.SearchMessages(Query(kChat, "number", 0, 20), found));
    EXPECT_EQ(found.size(), 6u);
}

TEST_F(ImmsgDBSearchIndexTest, AMergeStepPastItsLimitIsStoppedAndSearchesStayExact)
{
    // The oldest level's segments cancel out while a newer one holds a
    // document: the index is not empty, and the step merge of that level
    // goes round without end. The step is stopped at its limit, and no
    // merge is tried again until the store opens again.
    m_db.SetSearchIndexInBackground(false);
    m_db.SetSearchMergeStepLimit(std::chrono::milliseconds(50));
    ASSERT_EQ(m_db.OpenDB(m_dir.file("immsgexe.db").c_str()), 1);
    SaveBodies(kChat, {"kept 评审"}, 1);
    ASSERT_TRUE(m_db.BuildSearchIndex());
    for (int i = 2; i <= 7; ++i) {
        SaveBodies(kChat, {"gone " + std::to_string(i) + " 评审"}, i);
        ASSERT_TRUE(m_db.BuildSearchIndex());
    }
    for (int i = 2; i <= 7; ++i)
        ASSERT_TRUE(m_db.DeleteMessage(kChat, i));
    // All but the first segment a level up, as the oldest level.
    for (const std::string table : {"msg_search", "msg_search_words"}) {
        ASSERT_EQ(Scalar("SELECT count(*) FROM " + table + "_segdir WHERE level = 0"), "13") << table;
        ASSERT_TRUE(m_db.ExecuteSQL(
            ("UPDATE " + table + "_segdir SET level = 1, idx = idx - 1 WHERE level = 0 AND idx > 0;").c_str()));
    }

    const auto started = std::chrono::steady_clock::now();
    EXPECT_EQ(m_db.BuildSearchIndexSlice(), -1);
    EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(20));
    EXPECT_EQ(m_db.BuildSearchIndexSlice(), 0);
    int32_t hits = -1;
    ASSERT_TRUE(m_db.CountSearchHits(Query(kChat, "评审"), &hits));
    EXPECT_EQ(hits, 1);
    ChatMessageList found;
    ASSERT_TRUE(m_db.SearchMessages(Query(kChat, "gone", 0, 20), found));
    EXPECT_TRUE(found.empty());

    // The next write is stored and indexed as ever, without a merge: its
    // segment is one more (the index itself moves the small segments above
    // it down beside it).
    SaveBodies(kChat, {"later 评审"}, 8);
    const auto segments = [&] { return std::stoi(Scalar("SELECT count(*) FROM msg_search_segdir")); };
    const int before = segments();
    EXPECT_TRUE(m_db.BuildSearchIndex());
    ASSERT_EQ(NotIndexed(), 0);
    EXPECT_EQ(segments(), before + 1);
    ASSERT_TRUE(m_db.CountSearchHits(Query(kChat, "评审"), &hits));
    EXPECT_EQ(hits, 2);

    // Opened again, the store merges once more, as far as it goes before a
    // step is stopped again, and then leaves the segments be.
    ASSERT_EQ(m_db.OpenDB(m_dir.file("immsgexe.db").c_str()), 1);
    m_db.BuildSearchIndex();
    EXPECT_EQ(m_db.BuildSearchIndexSlice(), 0);
    ASSERT_TRUE(m_db.CountSearchHits(Query(kChat, "评审"), &hits));
    EXPECT_EQ(hits, 2);
}
