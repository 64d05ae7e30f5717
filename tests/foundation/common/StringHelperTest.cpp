/*
 * Pins down text helpers: conversions between wide text, UTF-8 and GBK, replacing, trimming,
 * formatting, numbers, URL coding, Base64, pinyin initials and the text inside message JSON.
 * Tables of input and expected output cover ordinary text and, above all, broken or extreme input.
 * Text decoders put U+FFFD for bad parts, number readers stop at the limits of their type, and
 * unusable JSON gives empty text, whereas UrlDecode can throw.
 */
#include <common/StringHelper.h>

#include <HostileJson.h>

#include <gtest/gtest.h>
#include <json/json.h>

#include <climits>
#include <cstring>
#include <functional>
#include <stdexcept>
#include <vector>

using namespace Zelk;
using namespace std::string_literals;

namespace {

// The cases callers rely on, one row each.
TEST(StringHelper, KnownEdgeCases)
{
    // Each row wraps its call in a function returning narrow text, so helpers with different
    // result types fit one table and run only when the loop reaches them.
    struct Case {
        const char* what;
        std::function<std::string()> actual;
        std::string expected;
    };
    // Replacing goes on behind the inserted text, so aaa with a to aa gives six letters and ends.
    // Matches are taken from the left: in aaa the first pair becomes b and one a is left.
    // UrlEncode and UrlDecode aren't inverses: a blank becomes +, but decoding keeps +.
    const std::vector<Case> cases = {
        {"WideToUtf8 of empty", [] { return WideToUtf8(L""); }, ""},
        {"Utf8ToWide stops at NUL", [] { return WideToUtf8(Utf8ToWide("ab\0cd"s)); }, "ab"},
        {"replacement containing the search text ends",
         [] { std::string t = "aaa"; return ReplaceAllNarrow(t, "a", "aa"); }, "aaaaaa"},
        {"occurrences do not overlap", [] { std::string t = "aaa"; return ReplaceAllNarrow(t, "aa", "b"); }, "ba"},
        {"trim of blanks and tabs", [] { return WideToUtf8(TrimWString(L" \t \t ")); }, ""},
        {"CountAsciiChars skips blank and tilde", [] { return IntToString(CountAsciiChars(L"a b~")); }, "2"},
        {"StringToInt of empty", [] { return IntToString(StringToInt("")); }, "0"},
        {"StringToInt of ' 42x'", [] { return IntToString(StringToInt(" 42x")); }, "42"},
        {"UrlDecode keeps '+'", [] { return UrlDecode("a%20b+c"); }, "a b+c"},
        {"UrlEncode", [] { return UrlEncode("a b-c"); }, "a+b%2Dc"},
        {"pinyin of the first level-1 character", [] { return GetPinyinInitials("啊"); }, "a"},
        {"pinyin of the first level-2 character", [] { return GetPinyinInitials("亍"); }, "C"},
        {"pinyin keeps ASCII", [] { return GetPinyinInitials("x1"); }, "x1"},
        {"message text items",
         [] {
             // Each item of type 0 adds its text and a blank, even the last one; the type 2 item
             // adds nothing.
             return GetMsgContentText(R"({"content":[{"type":0,"text":"hi"},{"type":2,"path":"a.png"},)"
                                      R"({"type":0,"text":"there"}]})");
         },
         "hi there "},
    };
    for (const auto& c : cases)
        EXPECT_EQ(c.actual(), c.expected) << c.what;

    EXPECT_THROW(UrlDecode("%zz"), std::runtime_error);
}

TEST(StringHelper, Utf8RoundTrips)
{
    // The last sample holds edges of the encoding: U+007F ends the one-byte range, U+0080 starts
    // the two-byte range and U+FFFF ends the three-byte range.
    for (const std::string text : {"", "plain", "中文 and ascii", "𝄞 😀", "\x7F\xC2\x80\xEF\xBF\xBF"}) {
        const std::wstring wide = Utf8ToWide(text);
        EXPECT_EQ(WideToUtf8(wide), text);
        EXPECT_EQ(WideCStrToUtf8(wide.c_str()), text);
        EXPECT_EQ(Utf8CStrToWide(text.c_str()), wide);
        EXPECT_EQ(AnsiToUtf8(text.c_str()), text);
        EXPECT_EQ(Utf8ToAnsi(text.c_str()), text);
        EXPECT_EQ(AnsiToWide(WideToAnsi(wide)), wide);
    }
    EXPECT_EQ(Utf8ToWide("中"), L"\u4E2D");
    // With a 32-bit wchar_t this character takes one element, not a surrogate pair.
    EXPECT_EQ(Utf8ToWide("😀"), std::wstring(1, static_cast<wchar_t>(0x1F600)));
}

TEST(StringHelper, InvalidUtf8BecomesReplacementCharacters)
{
    // A sequence that starts well and breaks off gives one mark, like E4 B8 before z. A byte that
    // can't continue the sequence gets its own: after ED at most 9F may follow, so ED A0 80 gives
    // three marks, and after F4 at most 8F, so F4 90 80 80 gives four.
    const wchar_t r = 0xFFFD;
    struct Case {
        std::string input;
        std::wstring expected;
    } cases[] = {
        {"\xFF", {r}},
        {"a\x80z", {L'a', r, L'z'}},
        {"\xC3", {r}},                        // cut off at the end
        {"\xE4\xB8z", {r, L'z'}},             // one mark for the whole broken sequence
        {"\xC0\xAF", {r, r}},                 // overlong
        {"\xED\xA0\x80", {r, r, r}},          // encoded surrogate
        {"\xF4\x90\x80\x80", {r, r, r, r}},   // above U+10FFFF
        {"\xF0\x9F\x98", {r}},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(Utf8ToWide(c.input), c.expected) << testing::PrintToString(c.input);
        EXPECT_EQ(AnsiToUtf8(c.input.c_str()), WideToUtf8(c.expected));
    }
}

TEST(StringHelper, InvalidWideTextBecomesReplacementCharacters)
{
    // U+FFFD in UTF-8. The pair at the end works out in hex as 10000 + 3D * 400 + 200 = 1F600.
    const std::string r = "\xEF\xBF\xBD";
    EXPECT_EQ(WideToUtf8(std::wstring{L'a', static_cast<wchar_t>(0xD800), L'b'}), "a" + r + "b");
    EXPECT_EQ(WideToUtf8(std::wstring{static_cast<wchar_t>(0xDC00)}), r);
    EXPECT_EQ(WideToUtf8(std::wstring{static_cast<wchar_t>(0x110000)}), r);
    // A surrogate pair left over from UTF-16 still names its character.
    EXPECT_EQ(WideToUtf8(std::wstring{static_cast<wchar_t>(0xD83D), static_cast<wchar_t>(0xDE00)}), "😀");
}

TEST(StringHelper, CStringFormsAndCopies)
{
    EXPECT_EQ(Utf8CStrToWide(nullptr), L"");
    EXPECT_EQ(WideCStrToUtf8(nullptr), "");
    EXPECT_EQ(WideCStrToAnsi(L"名"), "名");
    EXPECT_EQ(WideCStrToWide(L"abc"), L"abc");
    EXPECT_EQ(AnsiToWideCopy("名字"), L"名字");
    EXPECT_EQ(WStringCopy(std::wstring(L"ab\0cd", 5)), L"ab");
    EXPECT_EQ(WStringCopyByValue(L"xyz"), L"xyz");
}

TEST(StringHelper, GbkRoundTripsAndSubstitutes)
{
    EXPECT_EQ(WideToGbk(L"啊"), "\xB0\xA1");
    // The trail byte 40 is also the ASCII @, so a byte search for ASCII in GBK text can hit half a
    // character.
    EXPECT_EQ(WideToGbk(L"丂"), "\x81\x40"); // GBK beyond GB2312
    const std::wstring mixed = L"abc 中文，。丂";
    EXPECT_EQ(GbkToWide(WideToGbk(mixed)), mixed);

    // No GBK form: '?' like the system's default character.
    EXPECT_EQ(WideToGbk(L"a\U0001F600b"), "a?b");

    const std::wstring r(1, static_cast<wchar_t>(0xFFFD));
    // FF can't start a GBK character and gives one mark, as does a lead byte at the end. The split
    // literal below keeps b from being read as a hex digit.
    EXPECT_EQ(GbkToWide("\xB0\xA1\xFF"), L"啊" + r);
    EXPECT_EQ(GbkToWide("a\xFF" "b"), L"a" + r + L"b");
    EXPECT_EQ(GbkToWide("a\xB0"), L"a" + r);
}

TEST(StringHelper, ReplaceFunctionsChangeTheTextAndReturnIt)
{
    std::wstring wide = L"a-b-c";
    EXPECT_EQ(ReplaceAllWide(wide, L"-", L"--"), L"a--b--c");
    EXPECT_EQ(wide, L"a--b--c");
    // This form changes the caller's text as well, as the next check shows.
    EXPECT_EQ(ReplaceAllCopy(wide, L"--", L""), L"abc");
    EXPECT_EQ(wide, L"abc");

    std::string narrow = "x.y.z";
    ReplaceAllInPlace(narrow, ".", "::");
    EXPECT_EQ(narrow, "x::y::z");
    // An empty search text has no occurrence to replace, so nothing changes.
    ReplaceAllInPlace(narrow, "", "!");
    EXPECT_EQ(narrow, "x::y::z");
    EXPECT_EQ(ReplaceAllNarrow(narrow, "q", "r"), "x::y::z");
}

TEST(StringHelper, FormatWStringUsesWideStrings)
{
    // %s takes a wide string here, while standard wprintf expects a narrow one; %S and %hs take
    // narrow strings. The argument's type must match.
    EXPECT_EQ(FormatWString(L"%s=%d", L"名字", 42), L"名字=42");
    EXPECT_EQ(FormatWString(L"[%c][%5s][%-3d]", L'中', L"ab", 7), L"[中][   ab][7  ]");
    EXPECT_EQ(FormatWString(L"%S/%hs", "narrow", "too"), L"narrow/too");
    EXPECT_EQ(FormatWString(L"%I64d %I64u %lld", INT64_MIN, UINT64_MAX, 5LL),
              L"-9223372036854775808 18446744073709551615 5");
    EXPECT_EQ(FormatWString(L"100%% %.2f", 1.5), L"100% 1.50");

    const std::wstring longText(5000, L'x');
    EXPECT_EQ(FormatWString(L"<%s>", longText.c_str()), L"<" + longText + L">");
    EXPECT_EQ(FormatWString(nullptr), L"");
}

TEST(StringHelper, Trim)
{
    EXPECT_EQ(TrimWString(L"\u3000 \t名字\r\n\u00A0"), L"名字");
    EXPECT_EQ(TrimWString(L"a b"), L"a b");
    EXPECT_EQ(TrimWString(L""), L"");
    EXPECT_EQ(TrimString(" \t\v\f\r\nab c\n"), "ab c");
    EXPECT_EQ(TrimString("\n\n"), "");
    // Only ASCII white space counts in narrow text.
    EXPECT_EQ(TrimString("\xE3\x80\x80x"), "\xE3\x80\x80x");
}

TEST(StringHelper, CountAsciiChars)
{
    // ! and } are counted, being 21 and 7D in hex; blank, ~ and DEL lie just outside.
    EXPECT_EQ(CountAsciiChars(L"!}~ \x7F"), 2);
    EXPECT_EQ(CountAsciiChars(L"中文ab"), 2);
}

TEST(StringHelper, Numbers)
{
    // Leading white space and a sign are accepted, reading stops at the first other character that
    // isn't a digit, and no digits give 0. Values out of range stop at the limit: 99999999999
    // gives INT32_MAX in 32 bits but itself in 64.
    struct {
        const char* text;
        int32_t value32;
        int64_t value64;
    } cases[] = {
        {"-17", -17, -17},
        {"+5", 5, 5},
        {"  \t-0", 0, 0},
        {"abc", 0, 0},
        {"-", 0, 0},
        {"12 34", 12, 12},
        {"99999999999", INT32_MAX, 99999999999LL},
        {"-99999999999", INT32_MIN, -99999999999LL},
        {"-2147483648", INT32_MIN, -2147483648LL},
        {"9223372036854775807", INT32_MAX, INT64_MAX},
        {"-9223372036854775808", INT32_MIN, INT64_MIN},
        {"99999999999999999999", INT32_MAX, INT64_MAX},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(StringToInt(c.text), c.value32) << c.text;
        EXPECT_EQ(StringToInt64(c.text), c.value64) << c.text;
    }
    EXPECT_EQ(IntToString(INT32_MIN), "-2147483648");
    EXPECT_EQ(Int64ToString(INT64_MIN), "-9223372036854775808");
    EXPECT_EQ(Int64ToString(1234567890123LL), "1234567890123");
}

TEST(StringHelper, UrlDecode)
{
    EXPECT_EQ(UrlDecode("%41%62c"), "Abc");
    EXPECT_EQ(UrlDecode("%e4%b8%ad"), "中");
    // A percent sign at the very end gives a zero byte, while one followed by two characters that
    // aren't hex digits throws, as shown below.
    EXPECT_EQ(UrlDecode("a%"), "a\0"s);
    EXPECT_EQ(UrlDecode("%4"), "\x04");
    EXPECT_EQ(UrlDecode("%4g"), "\x04"); // digits as far as they go
    try {
        UrlDecode("ok%zz");
        FAIL() << "no exception";
    } catch (const std::runtime_error& e) {
        EXPECT_STREQ(e.what(), "stream decode failure");
    }
}

TEST(StringHelper, UrlEncode)
{
    EXPECT_EQ(UrlEncode("中"), "%E4%B8%AD");
    // Dot, underscore and tilde are encoded too, and a tab becomes + just like a blank.
    EXPECT_EQ(UrlEncode("._~\t"), "%2E%5F%7E+");
    EXPECT_EQ(UrlEncode("Az09"), "Az09");
    EXPECT_EQ(UrlEncode("a=b&c"), "a%3Db%26c");
    EXPECT_EQ(UrlEncode(""), "");
}

TEST(StringHelper, UrlEscapeDbcs)
{
    EXPECT_EQ(UrlEscapeDbcs(L"file:///home/u/a b.png"), L"file:///home/u/a b.png");
    // The escapes are the character's GBK bytes B0 A1, not its UTF-8 bytes.
    EXPECT_EQ(UrlEscapeDbcs(L"file:///home/啊/x.png"), L"file:///home/%B0%A1/x.png");
    // A trail byte below 0x80 stays a plain character.
    EXPECT_EQ(UrlEscapeDbcs(L"丂"), L"%81@");
}

TEST(Base64, DecodesGroupsAndSkipsLineBreaks)
{
    unsigned char out[16];
    // The result counts the decoded bytes plus a zero byte behind them, so empty text gives 1. In
    // Q!== the Q stands for 16 and ! for 0, which makes the byte 16 * 4 = 64, the character @.
    struct {
        const char* text;
        std::string bytes;
    } cases[] = {
        {"QQ==", "A"},
        {"QUI=", "AB"},
        {"QUJD", "ABC"},
        {"QUJD\r\nREVG\n", "ABCDEF"},
        {"AP8A", "\x00\xFF\x00"s},
        {"Q!==", "@"}, // outside the alphabet reads as 'A'
        {"QUI", "AB"}, // a short last group reads as padding
        {"", ""},
    };
    for (const auto& c : cases) {
        // Filled with a nonzero value, so the closing zero must come from the decoder.
        std::memset(out, 0x5A, sizeof out);
        const size_t length = std::strlen(c.text);
        // A null destination asks for the needed size only.
        EXPECT_EQ(Base64Decode(nullptr, 0, c.text, length), c.bytes.size() + 1) << c.text;
        ASSERT_EQ(Base64Decode(out, sizeof out, c.text, length), c.bytes.size() + 1) << c.text;
        EXPECT_EQ(std::string(reinterpret_cast<char*>(out), c.bytes.size()), c.bytes) << c.text;
        EXPECT_EQ(out[c.bytes.size()], 0) << c.text;
    }
}

TEST(Base64, RefusesInputTooLongForTheDestination)
{
    // The usual fixed destination is 65535 bytes; 87384 characters decode to
    // 65538 bytes.
    constexpr size_t kDestination = 65535;
    const std::string text(87384, 'Q');
    std::vector<unsigned char> memory(kDestination + 64, 0x5A);
    // A refusal returns 0 and writes nothing, not even the part that would fit; the loop also
    // covers the 64 bytes behind the stated size.
    EXPECT_EQ(Base64Decode(memory.data(), kDestination, text.data(), text.size()), 0u);
    for (const unsigned char byte : memory)
        ASSERT_EQ(byte, 0x5A);

    // Exactly full: the bytes and the zero byte.
    unsigned char three[3] = {1, 1, 1};
    EXPECT_EQ(Base64Decode(three, 2, "QUI=", 4), 0u);
    EXPECT_EQ(three[0], 1);
    EXPECT_EQ(Base64Decode(three, 3, "QUI=", 4), 3u);
    EXPECT_EQ(std::string(reinterpret_cast<char*>(three), 3), "AB\0"s);
}

TEST(Pinyin, InitialsOfBothLevels)
{
    // GB2312 orders level 1 by pinyin, so ranges of codes decide the initial: 1636 is still a,
    // 1637 already b. Level 2 is ordered by radical, where neighbours have unrelated initials. The
    // case of the letter tells the levels apart.
    struct {
        const char* text;
        const char* initials;
    } cases[] = {
        // level 1: lower case, boundaries of the code table
        {"啊", "a"},
        {"澳", "a"}, // 1636, last before 'b'
        {"芭", "b"}, // 1637
        {"座", "z"}, // 5589, last level-1 character
        {"中国", "zg"},
        {"王小明", "wxm"},
        // level 2: upper case
        {"亍", "C"},
        {"齄", "Z"}, // last level-2 character
        {"丨", "["},
        {"乜", "N"},
        {"亓", "Q"},
        {"圳", "Z"},
        {"婷", "T"},
        {"琪", "Q"},
        {"璐", "L"},
        {"曦", "X"},
        {"昊", "H"},
        {"氵", "S"},
        // everything else is kept
        {"张 Tom-2", "z Tom-2"},
        {"，", "，"},  // GB2312 punctuation
        {"丂", "丂"}, // GBK beyond GB2312
        {"é😀", "é😀"},
        {"a\xFF" "b", "a\xFF" "b"},
        {"", ""},
    };
    // The second time each character's initial is the one remembered.
    for (int pass = 0; pass < 2; ++pass)
        for (const auto& c : cases)
            EXPECT_EQ(GetPinyinInitials(c.text), c.initials) << c.text << " pass " << pass;
    EXPECT_EQ(GetPinyinInitials(nullptr), "");
}

TEST(MsgContent, TextItems)
{
    EXPECT_EQ(GetMsgContentText("not json"), "");
    EXPECT_EQ(GetMsgContentText("[1,2]"), "");
    EXPECT_EQ(GetMsgContentText(R"({"font":{}})"), "");
    EXPECT_EQ(GetMsgContentText(R"({"content":[]})"), "");
    // content may also be an object, whose members are then read like the items of a list.
    EXPECT_EQ(GetMsgContentText(R"({"content":{"a":{"type":0,"text":"x"},"b":{"type":1,"text":"y"}}})"), "x ");
    EXPECT_EQ(GetMsgContentText(R"({"content":[{"type":0,"text":"中文"},5]})"), "中文 ");
    // Items a peer put there of any other kind are passed over; nothing throws.
    EXPECT_EQ(GetMsgContentText(R"({"content":[{"type":0,"text":"a"},{"type":"0","text":"b"},{"type":0,"text":{}},)"
                                R"({"type":99999999999,"text":"c"},{"type":[0],"text":"d"},{"type":0,"text":"e"}]})"),
              "a e ");
    for (const auto& hostile : zelktest::HostileJsonTexts()) {
        // Starts as other text, so the empty result must come from the call.
        std::string text = "untouched";
        EXPECT_NO_THROW(text = GetMsgContentText(hostile.text)) << hostile.what;
        EXPECT_EQ(text, "") << hostile.what;
    }
}

} // namespace
