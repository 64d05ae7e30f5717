/*
 * Turns a composed message into compact JSON text and back, and converts its mentioned users to
 * the member form used for sending. Writer and reader share one layout: the text is a plain
 * member, and each map is an array of one-member objects whose member name is the map key. The
 * member names are repeated as literals in both directions, so a change to one must be made in the
 * other, or that part is silently lost on reading.
 */
#include "main/session_frame/send/MsgSendRecord.h"

#include "common/OutsideJson.h"
#include "common/StringHelper.h"

#include <json/json.h>

namespace Zelk {

namespace {

// Writes a map as an array of one-member objects.
template <class Map, class KeyText, class ValueJson>
Json::Value MapToArray(const Map& map, KeyText keyText, ValueJson valueJson)
{
    // Starts as an array rather than null, so an empty map is written as [] and not as null. For
    // example, {a: x, b: y} becomes [{"a": x}, {"b": y}].
    Json::Value array(Json::arrayValue);
    for (const auto& entry : map) {
        Json::Value element(Json::objectValue);
        element[keyText(entry.first)] = valueJson(entry.second);
        array.append(element);
    }
    return array;
}

// Calls visit(name, value) with the first member of each object of root[key].
template <class Visit>
void ForEachElement(const Json::Value& root, const char* key, Visit visit)
{
    const Json::Value& array = JsonMember(root, key);
    // A missing or mistyped list counts as empty, so the other parts of the record are still read.
    if (!array.isArray())
        return;
    for (const Json::Value& element : array) {
        // The object test must come first, because getMemberNames() accepts no strings or numbers,
        // and front() needs at least one name.
        if (!element.isObject() || element.empty())
            continue;
        const std::string name = element.getMemberNames().front();
        visit(name, element[name]);
    }
}

std::string TextOf(const Json::Value& value)
{
    std::string text;
    JsonToText(value, text);
    return text;
}

} // namespace

std::string SendParamToJson(const SendTxtPicParam& param)
{
    const auto same = [](const std::string& key) { return key; };
    const auto wide = [](const std::wstring& value) { return Json::Value(WideToUtf8(value)); };
    const auto text = [](const std::string& value) { return Json::Value(value); };
    Json::Value root(Json::objectValue);
    root["szText"] = WideToUtf8(param.szText);
    root["rEmojiList"] = MapToArray(param.rEmojiList, same, wide);
    root["rImageList"] = MapToArray(param.rImageList, same, wide);
    root["rAtUserList"] = MapToArray(param.rAtUserList, same, [](const AtUserInfo& user) {
        Json::Value value(Json::objectValue);
        value["UserName"] = WideToUtf8(user.UserName);
        value["ID"] = user.ID;
        value["UserType"] = user.UserType;
        return value;
    });
    // JSON member names are text, so the integer position is written in decimal: 12 becomes "12",
    // and JsonToSendParam turns it back into 12.
    root["rObjectList"] = MapToArray(param.rObjectList, [](int position) { return std::to_string(position); }, text);
    root["rSuccImageList"] = MapToArray(param.rSuccImageList, same, text);
    return WriteCompactJson(root);
}

SendTxtPicParam JsonToSendParam(const std::string& json)
{
    SendTxtPicParam param;
    Json::Value root;
    // Unreadable text gives an empty message rather than an error, so the caller can't tell it
    // from a stored empty one.
    if (!ParseJsonObject(json, root) || !root.isObject())
        return param;
    param.szText = Utf8ToWide(MemberText(root, "szText"));
    ForEachElement(root, "rEmojiList", [&](const std::string& key, const Json::Value& v) {
        param.rEmojiList[key] = Utf8ToWide(TextOf(v));
    });
    ForEachElement(root, "rImageList", [&](const std::string& key, const Json::Value& v) {
        param.rImageList[key] = Utf8ToWide(TextOf(v));
    });
    ForEachElement(root, "rAtUserList", [&](const std::string& key, const Json::Value& v) {
        AtUserInfo user;
        if (v.isObject()) {
            user.UserName = Utf8ToWide(MemberText(v, "UserName"));
            user.ID = MemberInt(v, "ID");
            user.UserType = MemberInt(v, "UserType");
        }
        // An entry whose value is no object still keeps its key, with a default AtUserInfo. If a
        // key comes twice, the later element wins.
        param.rAtUserList[key] = user;
    });
    ForEachElement(root, "rObjectList", [&](const std::string& key, const Json::Value& v) {
        param.rObjectList[StringToInt(key)] = TextOf(v);
    });
    ForEachElement(root, "rSuccImageList", [&](const std::string& key, const Json::Value& v) {
        param.rSuccImageList[key] = TextOf(v);
    });
    return param;
}

// Keeps the map keys and converts the names to UTF-8; UserType is not carried over.
std::map<std::string, AtMemberInfo> ToAtMembers(const std::map<std::string, AtUserInfo>& users)
{
    std::map<std::string, AtMemberInfo> members;
    for (const auto& user : users) {
        AtMemberInfo member;
        member.memberId = user.second.ID;
        member.name = WideToUtf8(user.second.UserName);
        members[user.first] = member;
    }
    return members;
}

} // namespace Zelk
