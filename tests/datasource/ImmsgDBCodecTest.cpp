/*
 * Feeds the message store's conversion functions fixed inputs without opening a database. They
 * cover mention lists as protobuf bytes, local date texts, recall events and searchable text taken
 * from JSON, and LIKE patterns. Malformed input must come back as an empty or negative result,
 * never as an exception.
 */
#include "ImmsgDBTestSupport.h"
#include "ZelkImmsgDBCodec.h"

#include <HostileJson.h>

using namespace Quarn;
using namespace Quarn::testing;

TEST(ImmsgDBCodecTest, MentionListsReadAsAnyProtobufWriterWroteThem)
{
    // Byte 08 is field 1 as a single varint and 0A is field 1 as a packed block. A varint holds
    // seven bits per byte, lowest first: A9 4E is 41 + 78 * 128 = 10025, and AC 02 is 44 + 2 * 128
    // = 300.
    const struct {
        const char* name;
        std::string bytes;
        std::vector<int32_t> expected;
    } cases[] = {
        {"unpacked", std::string("\x08\xA9\x4E\x08\xAC\x02", 6), {10025, 300}},
        {"packed", std::string("\x0A\x04\xA9\x4E\xAC\x02", 6), {10025, 300}},
        {"negative id", EncodeMentionList({-1}), {-1}},
        {"unknown field skipped", std::string("\x10\x05\x08\x07", 4), {7}},
        {"truncated varint", std::string("\x08\xA9\x4E\x08\xAC", 5), {}},
        {"length past the end", std::string("\x0A\x09\x01", 3), {}},
        {"field number zero", std::string("\x00\x01", 2), {}},
    };
    for (const auto& c : cases) {
        // The 42 already in the list shows that decoding appends. Damaged bytes add nothing, not
        // even the ids read before the damage, as in the truncated case.
        std::vector<int32_t> ids{42};
        DecodeMentionList(c.bytes, ids);
        std::vector<int32_t> expected{42};
        expected.insert(expected.end(), c.expected.begin(), c.expected.end());
        EXPECT_EQ(ids, expected) << c.name;
    }
    EXPECT_EQ(EncodeMentionList({}), "");
    // One tag byte plus ten varint bytes, since -1 is widened to 64 bits first.
    EXPECT_EQ(EncodeMentionList({-1}).size(), 11u); // int32 goes out sign-extended
}

TEST(ImmsgDBCodecTest, LocalDateTexts)
{
    ScopedTimeZone tz(kZoneWithDst);
    // In this zone summer is two hours and winter one hour ahead of UTC, so both valid texts are
    // midnight UTC. 1970-01-01 01:00:00 is second 0, a real date that is still reported as out of
    // range.
    const struct {
        const char* text;
        LocalTimeParse result;
        int64_t seconds;
    } cases[] = {
        {"2020-07-01 02:00:00", LocalTimeParse::Ok, 1593561600},
        {"2020-01-01 01:00:00", LocalTimeParse::Ok, 1577836800},
        {"2020-02-30 00:00:00", LocalTimeParse::Invalid, -1},
        {"2020-13-01 00:00:00", LocalTimeParse::Invalid, -1},
        {"2020-01-01 24:00:00", LocalTimeParse::Invalid, -1},
        {"0", LocalTimeParse::Invalid, -1},
        {"", LocalTimeParse::Invalid, -1},
        {"1500-01-01 00:00:00", LocalTimeParse::Invalid, -1},
        {"1970-01-01 01:00:00", LocalTimeParse::OutsideLocaltimeRange, -1},
        {"2128-06-11 09:53:20", LocalTimeParse::OutsideLocaltimeRange, -1},
    };
    for (const auto& c : cases) {
        int64_t seconds = 0;
        EXPECT_EQ(ParseLocalDateText(c.text, seconds), c.result) << c.text;
        EXPECT_EQ(seconds, c.seconds) << c.text;
    }
}

TEST(ImmsgDBCodecTest, RecallEventsAreReadFromPeerContentWithoutAnException)
{
    int32_t index = 0;
    bool byAdmin = false;
    EXPECT_TRUE(ParseRecallEvent(R"({"event":"CancelMessage","msgIdex":12,"byAdmin":1})", index, byAdmin));
    EXPECT_EQ(index, 12);
    EXPECT_TRUE(byAdmin);
    for (const auto& hostile : zelktest::HostileJsonTexts()) {
        // Starts as true so that the check below fails unless the call really returned false.
        bool recall = true;
        EXPECT_NO_THROW(recall = ParseRecallEvent(hostile.text, index, byAdmin)) << hostile.what;
        EXPECT_FALSE(recall) << hostile.what;
    }
    // An index that is no int of the range is none; a flag that is none is no administrator's.
    for (const auto& value : zelktest::HostileJsonValues()) {
        EXPECT_FALSE(ParseRecallEvent(
            zelktest::WithValue(R"({"event":"CancelMessage","msgIdex":$,"byAdmin":1})", value.text), index, byAdmin))
            << value.text;
        // A bad flag does not spoil the event: it is still a recall, just not an administrator's.
        // A bad index rejects it altogether.
        ASSERT_TRUE(ParseRecallEvent(
            zelktest::WithValue(R"({"event":"CancelMessage","msgIdex":5,"byAdmin":$})", value.text), index, byAdmin))
            << value.text;
        EXPECT_FALSE(byAdmin) << value.text;
    }
}

TEST(ImmsgDBCodecTest, ContentTextAndSearchPatterns)
{
    EXPECT_EQ(GetTextFromContentJson(
                  R"({"content":[{"type":0,"text":"hi"},{"type":1,"url":"a.png"},{"type":0,"text":"there"}]})"),
              "hi there ");
    EXPECT_EQ(GetTextFromContentJson("not json"), "");
    EXPECT_EQ(GetTextFromContentJson(R"({"content":"text"})"), "");
    // An item whose type is not a number is skipped alone; the items after it still count. Each
    // text taken is followed by one space.
    EXPECT_EQ(GetTextFromContentJson(R"({"content":[{"type":"zero","text":"x"},{"type":0,"text":"y"}]})"), "y ");
    for (const auto& hostile : zelktest::HostileJsonTexts()) {
        std::string text = "untouched";
        EXPECT_NO_THROW(text = GetTextFromContentJson(hostile.text)) << hostile.what;
        EXPECT_EQ(text, "") << hostile.what;
    }

    // The slash is the escape character, so the LIKE that uses the pattern must name it with
    // ESCAPE. A slash in the input is doubled for the same reason.
    EXPECT_EQ(MakeLikePattern("50%_off"), "%50/%/_off%");
    EXPECT_EQ(MakeLikePattern("a/b"), "%a//b%");
    EXPECT_EQ(MakeLikePattern(""), "%%");
    EXPECT_EQ(MsgIdxText(7.0004), "7.000");
    // Three decimals, rounded: 12.3456 becomes 12.346, so indexes closer together than that can
    // share one text.
    EXPECT_EQ(MsgIdxText(12.3456), "12.346");
}
