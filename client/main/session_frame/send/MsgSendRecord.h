// The send record of a composed message: what was composed (text, faces,
// pictures, mentions and their places) and the uri of each picture once it is
// up, kept as JSON in the store until its message is through.
#pragma once

#include "ZelkUIChatMsg.h"
#include "login/DeviceSessionSignals.h"
#include "main/session_frame/content/MsgContent.h"

#include <map>
#include <string>

namespace Zelk {

// Every map is an array of one-member objects.
std::string SendParamToJson(const SendTxtPicParam& param);
// Tolerates missing or wrongly typed members.
SendTxtPicParam JsonToSendParam(const std::string& json);

// The @-mentions as the send signal carries them.
std::map<std::string, AtMemberInfo> ToAtMembers(const std::map<std::string, AtUserInfo>& users);

} // namespace Zelk
