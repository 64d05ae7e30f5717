// The one parser of outside JSON and its readers: hostile texts are refused
// without an exception, numbers are never converted out of range.
#include "common/OutsideJson.h"

#include <HostileJson.h>

#include <gtest/gtest.h>

#include <limits>

using namespace Zelk;
using zelktest::HostileJsonTexts;
using zelktest::Nested;

namespace {

std::string Repeated(const std::string& part, int times)
{
    std::string out;
    for (int i = 0; i < times; ++i)
        out += part;
    return out;
}

// Depth 2 gives {"a":{"a":1}}. The closing braces can follow in one run because no object has a
// second member.
std::string NestedObjects(int depth)
{
    return Repeated("{\"a\":", depth) + "1" + std::string(static_cast<size_t>(depth), '}');
}

} // namespace

TEST(OutsideJson, HostileTextsAreRefusedWithoutAnException)
{
    for (const auto& hostile : HostileJsonTexts()) {
        // Starts as an object, so null afterwards shows that the parser cleared it on failure.
        Json::Value value(Json::objectValue);
        // Starts as true, so a call that throws also fails the check after it.
        bool parsed = true;
        EXPECT_NO_THROW(parsed = ParseJsonObject(hostile.text, value)) << hostile.what;
        EXPECT_FALSE(parsed) << hostile.what;
        EXPECT_TRUE(value.isNull()) << hostile.what;
    }
}

TEST(OutsideJson, WhatParsesAndWhatNot)
{
    // Arrays and objects share one limit, and kMaxJsonDepth itself still passes. In the string row
    // the escaped quote doesn't end the string, so the two brackets after it don't nest either. In
    // the flat row 500 siblings come before nesting that reaches 101 levels.
    const struct {
        const char* what;
        std::string text;
        bool parses;
    } cases[] = {
        {"nesting at the limit", Nested('[', ']', kMaxJsonDepth), true},
        {"nesting one beyond", Nested('[', ']', kMaxJsonDepth + 1), false},
        {"objects at the limit", NestedObjects(kMaxJsonDepth), true},
        {"objects one beyond", NestedObjects(kMaxJsonDepth + 1), false},
        {"brackets inside strings do not nest", "[\"" + std::string(500, '[') + "\\\"[[\"]", true},
        {"brackets inside comments do not nest", "/* " + std::string(500, '{') + " */ [1] // [[[", true},
        {"deep after a long flat part", "[" + Repeated("1,", 500) + Nested('[', ']', 100) + "]", false},
        {"largest 64-bit integer", "[9223372036854775807, -9223372036854775808]", true},
        {"one beyond", "[9223372036854775808]", false},
        {"double just inside", "[9.2e18, -9.2e18, 1.5, -0.0]", true},
        {"double at 2^63", "[9223372036854775808.0]", false},
        {"exponent overflow", "[1e400]", false},
        {"negative exponent overflow", "[-1e400]", false},
        {"underflow is zero", "[1e-400]", true},
        {"bare number root", "42", true},
        {"unterminated string", "[\"abc", false},
        {"single quotes", "['a']", false},
        {"UTF-8 text", "{\"text\":\"中文 😀\"}", true},
    };
    // Whole numbers may run from INT64_MIN to INT64_MAX. A double of 9.2e18 passes, but
    // 9223372036854775808.0 is 2^63, one above the largest integer, and is refused. Despite the
    // function's name the root needn't be an object: 42 parses.
    for (const auto& c : cases) {
        Json::Value value;
        EXPECT_EQ(ParseJsonObject(c.text, value), c.parses) << c.what;
    }
}

TEST(OutsideJson, ReadersRefuseWhatDoesNotFit)
{
    Json::Value root;
    ASSERT_TRUE(ParseJsonObject(R"({"int":7,"negative":-7,"intMax":2147483647,"beyondInt":2147483648,
        "int64Max":9223372036854775807,"whole":3.0,"fraction":2.5,"big":1e18,"text":"12","bool":true,
        "null":null,"array":[1],"object":{"a":1}})",
                                root));
    // A number must be whole and in range, and neither text nor bool is converted. 3.0 counts as
    // 3, while 2.5 is refused rather than cut to 2. 2147483648 is one above the int limit, so only
    // the 64-bit reader takes it. After a refusal the variable keeps its -1.
    const struct {
        const char* key;
        bool isInt;
        int asInt;
        bool isInt64;
        int64_t asInt64;
    } ints[] = {
        {"int", true, 7, true, 7},
        {"negative", true, -7, true, -7},
        {"intMax", true, std::numeric_limits<int>::max(), true, std::numeric_limits<int>::max()},
        {"beyondInt", false, -1, true, 2147483648LL},
        {"int64Max", false, -1, true, std::numeric_limits<int64_t>::max()},
        {"whole", true, 3, true, 3},
        {"fraction", false, -1, false, -1},
        {"big", false, -1, true, 1000000000000000000LL},
        {"text", false, -1, false, -1},
        {"bool", false, -1, false, -1},
        {"null", false, -1, false, -1},
        {"array", false, -1, false, -1},
        {"object", false, -1, false, -1},
        {"missing", false, -1, false, -1},
    };
    for (const auto& c : ints) {
        // Reset for each row, so a number from the row before can't pass for the answer.
        int i = -1;
        int64_t i64 = -1;
        EXPECT_EQ(JsonToInt(JsonMember(root, c.key), i), c.isInt) << c.key;
        EXPECT_EQ(i, c.asInt) << c.key;
        EXPECT_EQ(JsonToInt64(JsonMember(root, c.key), i64), c.isInt64) << c.key;
        EXPECT_EQ(i64, c.asInt64) << c.key;
    }

    std::string text = "untouched";
    EXPECT_TRUE(JsonToText(JsonMember(root, "text"), text));
    EXPECT_EQ(text, "12");
    for (const char* key : {"int", "bool", "null", "array", "object", "missing"}) {
        text = "untouched";
        EXPECT_FALSE(JsonToText(JsonMember(root, key), text)) << key;
        EXPECT_EQ(text, "untouched") << key;
    }
    double d = 0;
    EXPECT_TRUE(JsonToDouble(JsonMember(root, "fraction"), d));
    EXPECT_EQ(d, 2.5);
    EXPECT_FALSE(JsonToDouble(JsonMember(root, "bool"), d));
    bool b = false;
    EXPECT_TRUE(JsonToBool(JsonMember(root, "bool"), b));
    EXPECT_TRUE(b);
    EXPECT_FALSE(JsonToBool(JsonMember(root, "int"), b));

    // The member readers give the fallback for anything that does not fit.
    EXPECT_EQ(MemberInt(root, "beyondInt", 5), 5);
    // 2.5 isn't cut to 2; the fallback comes back.
    EXPECT_EQ(MemberInt64(root, "fraction", 5), 5);
    EXPECT_EQ(MemberText(root, "int"), "");
    EXPECT_TRUE(MemberBool(root, "text", true));
}

TEST(OutsideJson, MembersAndElementsOfAnyValue)
{
    Json::Value root;
    ASSERT_TRUE(ParseJsonObject(R"({"list":[{"a":1}],"text":"x"})", root));
    // Asking a value of another kind for a member or an element gives null;
    // the library itself would throw.
    for (const char* key : {"list", "text", "missing"}) {
        // One reader's result goes straight into the next, so a chain of lookups needs no check in
        // between: a wrong kind or a missing key comes out as null.
        EXPECT_TRUE(JsonMember(JsonMember(root, key), "a").isNull()) << key;
        // The list has one element, so index 3 lies past its end.
        EXPECT_TRUE(JsonElement(JsonMember(root, key), 3).isNull()) << key;
    }
    EXPECT_EQ(MemberInt(JsonElement(JsonMember(root, "list"), 0), "a"), 1);
    // An object has members but no numbered elements.
    EXPECT_TRUE(JsonElement(root, 0).isNull());
}
