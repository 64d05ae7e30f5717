// GetMsgContentText (StringHelper.h) in a file of its own: the program's
// own library (libZelkUi.so) takes the string helpers, and with this one it
// would need the JSON library loaded before the login window.
#include "StringHelper.h"

#include "common/OutsideJson.h"

#include <json/json.h>

namespace Zelk {

std::string GetMsgContentText(const std::string& contentJson)
{
    Json::Value root;
    std::string text;
    if (!ParseJsonObject(contentJson, root))
        return text;
    for (const Json::Value& item : JsonMember(root, "content")) {
        std::string piece;
        if (MemberInt(item, "type", -1) == 0 && JsonToText(JsonMember(item, "text"), piece)) {
            text += piece;
            text += ' ';
        }
    }
    return text;
}

} // namespace Zelk
