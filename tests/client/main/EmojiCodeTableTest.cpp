/*
 * Checks the emoji table in both directions: finding emoji in UTF-16 text, and turning a table
 * index into its text and back. Positions and lengths count UTF-16 units, so an emoji outside the
 * basic plane takes two. Hits turns a search result into one string that the cases can compare.
 */
#include "main/EmojiCodeTable.h"

#include <gtest/gtest.h>

#include <set>

using Zelk::EmojiCodeTable;
using Zelk::EmojiHit;

namespace {

std::string Hits(const std::u16string& text)
{
    std::vector<EmojiHit> hits;
    // The return value must be the text's length in units, whether or not anything was found.
    EXPECT_EQ(EmojiCodeTable::FindEmojis(text, hits), static_cast<int>(text.size()));
    std::string out;
    for (const EmojiHit& h : hits)
        out += std::to_string(h.position) + "/" + std::to_string(h.length) + "/" + std::to_string(h.index) + " ";
    return out;
}

TEST(EmojiCodeTableTest, FindsTheTableEmojiInTextOrder)
{
    // Hits read position/length/index. In the row with several, x is unit 0, the first emoji unit
    // 1, y unit 2, the pair units 3 and 4, and the last emoji unit 5.
    struct Case {
        const char* name;
        std::u16string text;
        std::string hits;
    } cases[] = {
        {"basic-plane emoji is one unit", u"\u263A", "0/1/30 "},
        {"pair after text sits at its high half", u"ab\U0001F60A", "2/2/0 "},
        {"two high halves: decoded from the second", u"\xD83D\xD83D\xDE0A", "1/2/0 "},
        {"outside the table (high half D83E)", u"\U0001F914", ""},
        {"several in a row with text between", u"x\u26BDy\U0001F3E6\u2708", "1/1/96 3/2/99 5/1/87 "},
        {"no emoji", u"plain text", ""},
        {"empty", u"", ""},
    };
    for (const Case& c : cases)
        EXPECT_EQ(Hits(c.text), c.hits) << c.name;
}

TEST(EmojiCodeTableTest, TextAndIndexAreInverse)
{
    std::set<std::u16string> texts;
    int single = 0;
    for (int i = 0; i < EmojiCodeTable::kCount; ++i) {
        const std::u16string text = EmojiCodeTable::GetEmojiText(i);
        ASSERT_TRUE(text.size() == 1 || text.size() == 2) << i;
        single += text.size() == 1;
        texts.insert(text);
        std::vector<EmojiHit> hits;
        EmojiCodeTable::FindEmojis(text, hits);
        ASSERT_EQ(hits.size(), 1u) << i;
        EXPECT_EQ(hits[0].index, i);
    }
    // A set drops duplicates, so 100 entries mean 100 different texts; 8 of them are one unit long
    // and 92 are pairs.
    EXPECT_EQ(texts.size(), 100u);
    EXPECT_EQ(single, 8);
    EXPECT_EQ(EmojiCodeTable::GetEmojiText(100), u"");
    EXPECT_EQ(EmojiCodeTable::GetEmojiText(-1), u"");
    EXPECT_EQ(EmojiCodeTable::IndexOf(0x1F914), -1);
}

} // namespace
