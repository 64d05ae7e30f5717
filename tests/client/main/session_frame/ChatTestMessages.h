// Messages of a group conversation as the chat page tests insert them.
#pragma once

#include "login/DeviceSessionSignals.h"

#include <json/json.h>

#include <string>

namespace chattest {

// A message of session type 1 whose id and time follow its index.
inline Zelk::_tagUserMsg Message(double index, int sender, const std::string& name, int type,
                                 const Json::Value& content)
{
    Zelk::_tagUserMsg msg;
    msg.szMsgId = "msg-" + std::to_string(static_cast<long long>(index * 1000));
    msg.nSessionType = 1;
    msg.nMsgType = type;
    msg.dMsgIdx = index;
    msg.nSenderId = sender;
    msg.szSenderName = name;
    msg.llSendTime = 1765600000 + static_cast<int64_t>(index) * 30;
    msg.szContent = Json::FastWriter().write(content);
    return msg;
}

// Rich content of one text item.
inline Json::Value RichText(const std::string& text)
{
    Json::Value root;
    Json::Value item;
    item["type"] = 0;
    item["text"] = text;
    root["content"].append(item);
    return root;
}

} // namespace chattest
