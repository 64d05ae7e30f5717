// JSON that comes from outside the program: message content and event data
// from peers, the server's JSON answers and settings, records read back from
// the stores and data other programs put on the clipboard. Every such text is
// parsed with ParseJsonObject and read with the readers below. Neither ever
// throws, whatever the text holds, so a hostile or broken text can only be
// refused, never end the handling of what follows it. Any thread.
//
//     Json::Value root;
//     if (!ParseJsonObject(text, root))
//         return;                                   // not readable
//     int count = 0;
//     JsonToInt(JsonMember(JsonMember(root, "data"), "count"), count);
//     const std::string name = MemberText(root, "name");
#pragma once

#include <json/json.h>

#include <cstdint>
#include <string>

namespace Zelk {

// The deepest nesting of arrays and objects a text may have.
constexpr int kMaxJsonDepth = 64;

// Parses a UTF-8 JSON text (comments allowed, not kept). False, with value
// null, for a text that is no JSON or is cut short, that nests deeper than
// kMaxJsonDepth, or that holds a number which is not finite or lies outside
// the signed 64-bit range. Any number of a parsed value therefore converts to
// a 64-bit integer or a double without loss of range.
bool ParseJsonObject(const std::string& text, Json::Value& value);

// Member key of an object; a null value when object is no object or has no
// such member.
const Json::Value& JsonMember(const Json::Value& object, const char* key);
// Element index of an array; a null value when array is no array or shorter.
const Json::Value& JsonElement(const Json::Value& array, unsigned index);

// Value readers. Each answers true and sets out when the value is of that kind
// and fits out exactly; otherwise false, out untouched. An integer is an
// integral number, or a double without fraction, within out's range: a number
// outside it is refused, never cut or wrapped.
bool JsonToInt(const Json::Value& value, int& out);
bool JsonToInt64(const Json::Value& value, int64_t& out);
bool JsonToDouble(const Json::Value& value, double& out);
bool JsonToBool(const Json::Value& value, bool& out);
// Strings only; a number is no text.
bool JsonToText(const Json::Value& value, std::string& out);

// Member readers: the member read as that kind, or fallback.
int MemberInt(const Json::Value& object, const char* key, int fallback = 0);
int64_t MemberInt64(const Json::Value& object, const char* key, int64_t fallback = 0);
bool MemberBool(const Json::Value& object, const char* key, bool fallback = false);
std::string MemberText(const Json::Value& object, const char* key);

} // namespace Zelk
