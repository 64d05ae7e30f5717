/*
 * Parses JSON text with JsonCpp and reads typed values out of it. ParseJsonObject measures the
 * nesting, runs the reader into a local value, checks the range of the numbers and only then hands
 * the result over. The lookups answer a shared null value for a wrong kind or a missing entry, so
 * they can be nested freely, and the typed readers refuse that null and leave their output alone.
 */
#include "common/OutsideJson.h"

#include <cmath>
#include <limits>
#include <memory>

namespace Zelk {

namespace {

// 2^63: the first double outside the signed 64-bit range.
constexpr double kInt64Limit = 9223372036854775808.0;

// The deepest nesting of brackets outside strings and comments. The reader
// recurses once per level, so a text is measured before it gets there; the
// walk stops as soon as the limit is passed.
int NestingDepth(const std::string& text, int limit)
{
    int depth = 0;
    int deepest = 0;
    const size_t n = text.size();
    for (size_t i = 0; i < n; ++i) {
        const char c = text[i];
        if (c == '"') {
            // Brackets inside a string do not count; the character after a backslash is skipped so
            // that an escaped quote does not end the string.
            for (++i; i < n && text[i] != '"'; ++i) {
                if (text[i] == '\\')
                    ++i;
            }
        } else if (c == '/' && i + 1 < n && text[i + 1] == '/') {
            i = text.find('\n', i);
            if (i == std::string::npos)
                break;
        } else if (c == '/' && i + 1 < n && text[i + 1] == '*') {
            i = text.find("*/", i + 2);
            if (i == std::string::npos)
                break;
            ++i;
        } else if (c == '[' || c == '{') {
            // {"a":[1,[2]]} measures 3, while [[],[]] measures 2, as siblings do not add up.
            if (++depth > deepest) {
                deepest = depth;
                if (deepest > limit)
                    break;
            }
        } else if (c == ']' || c == '}') {
            --depth;
        }
    }
    return deepest;
}

bool NumbersInRange(const Json::Value& value)
{
    switch (value.type()) {
    case Json::uintValue:
        return value.asLargestUInt() <= static_cast<Json::LargestUInt>(std::numeric_limits<int64_t>::max());
    case Json::realValue: {
        const double d = value.asDouble();
        // The upper bound is exclusive: -2^63 fits a signed 64-bit integer, 2^63 does not.
        return std::isfinite(d) && d >= -kInt64Limit && d < kInt64Limit;
    }
    case Json::arrayValue:
    case Json::objectValue:
        // The recursion is bounded, because the text's depth was checked before parsing.
        for (const Json::Value& item : value) {
            if (!NumbersInRange(item))
                return false;
        }
        return true;
    default:
        return true;
    }
}

const Json::Value& Null()
{
    // One static object, so the reference handed out stays valid after the call.
    static const Json::Value none;
    return none;
}

} // namespace

bool ParseJsonObject(const std::string& text, Json::Value& value)
{
    value = Json::Value();
    if (NestingDepth(text, kMaxJsonDepth) > kMaxJsonDepth)
        return false;
    try {
        Json::CharReaderBuilder builder;
        builder["collectComments"] = false;
        // Beyond the measured depth: the reader's own limit only backs it up.
        builder["stackLimit"] = kMaxJsonDepth * 2;
        std::unique_ptr<Json::CharReader> reader(builder.newCharReader());
        // A local target, so that a failed parse leaves no half-filled tree in value.
        Json::Value parsed;
        std::string errors;
        // The reader's default settings accept other kinds than an object at the top level: [1]
        // succeeds, and JsonMember on it answers null.
        if (!reader->parse(text.data(), text.data() + text.size(), &parsed, &errors) || !NumbersInRange(parsed))
            return false;
        value.swap(parsed);
        return true;
    } catch (const std::exception&) {
        value = Json::Value();
        return false;
    }
}

const Json::Value& JsonMember(const Json::Value& object, const char* key)
{
    if (!object.isObject())
        return Null();
    // The result points into object and lives no longer than it does.
    const Json::Value* member = object.find(key, key + std::char_traits<char>::length(key));
    return member ? *member : Null();
}

const Json::Value& JsonElement(const Json::Value& array, unsigned index)
{
    if (!array.isArray() || index >= array.size())
        return Null();
    return array[index];
}

bool JsonToInt(const Json::Value& value, int& out)
{
    // isInt() holds only for a value that fits, doubles included.
    if (!value.isInt())
        return false;
    out = value.asInt();
    return true;
}

bool JsonToInt64(const Json::Value& value, int64_t& out)
{
    if (!value.isInt64())
        return false;
    out = value.asInt64();
    return true;
}

bool JsonToDouble(const Json::Value& value, double& out)
{
    if (!value.isNumeric() || !std::isfinite(value.asDouble()))
        return false;
    out = value.asDouble();
    return true;
}

bool JsonToBool(const Json::Value& value, bool& out)
{
    if (!value.isBool())
        return false;
    out = value.asBool();
    return true;
}

bool JsonToText(const Json::Value& value, std::string& out)
{
    if (!value.isString())
        return false;
    out = value.asString();
    return true;
}

int MemberInt(const Json::Value& object, const char* key, int fallback)
{
    // fallback is the function's own copy and doubles as the output: a string "0" read with
    // fallback -1 is refused, so -1 is returned.
    JsonToInt(JsonMember(object, key), fallback);
    return fallback;
}

int64_t MemberInt64(const Json::Value& object, const char* key, int64_t fallback)
{
    JsonToInt64(JsonMember(object, key), fallback);
    return fallback;
}

bool MemberBool(const Json::Value& object, const char* key, bool fallback)
{
    JsonToBool(JsonMember(object, key), fallback);
    return fallback;
}

std::string MemberText(const Json::Value& object, const char* key)
{
    std::string text;
    JsonToText(JsonMember(object, key), text);
    return text;
}

} // namespace Zelk
