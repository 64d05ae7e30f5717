// One-line texts of chat messages: the summary the recent list shows, the
// notice of a group event or recall, the member a message replies to, and the
// notification text an outgoing message carries. Texts come in as UTF-8 JSON
// (read through common/OutsideJson.h) and go out wide; nothing here throws.
#pragma once

#include "common/OutsideJson.h"
#include "login/DeviceSessionSignals.h"

#include <json/json.h>

#include <string>

namespace Zelk {

// Message types read here.
enum SummaryMsgType {
    kMsgTypeVoice = 2,
    kMsgTypeFile = 3,
    kMsgTypeRich = 4,
    kMsgTypeEvent = 6,
    kMsgTypeLink = 10,
    kMsgTypeRedPacket = 11,
};

// What the summary and the chat page show for a message whose content cannot
// be read: JSON that does not parse (cut short, nested too deep, numbers out
// of range), or an event whose data holds a member of the wrong kind.
extern const wchar_t* const kUnreadableMsgText;

// senderName is UTF-8; sessionType 1 is a group, any other a discussion.
// Rich and event content that cannot be read gives kUnreadableMsgText.
std::wstring GetMsgSummaryText(const std::string& content, int sessionType, int msgType, int senderId,
                               const std::string& senderName);
std::wstring GetEventMsgText(const std::string& content, int sessionType, int msgType, int senderId,
                             const std::string& senderName);

// The member a rich message replies to. Callers start id at -1: content that
// cannot be read answers true and leaves id alone, so it never counts as a
// mention of the user.
bool GetAtMemberId(const std::string& content, int msgType, int& id);

// The receiver's notification text of an outgoing message (UTF-8); always true.
bool BuildSendNotifyText(const _tagUserMsg& record, std::string& text);

// A pushed recall: the stored message of the session with that server index
// is marked recalled by its sender ('C') or deleted by an administrator ('D')
// in the first letter of its flag, unless it is marked already ('C', 'D', or
// 'E' for a deletion made from this client). Failures are only logged.
void SetCancelMessageStatus(int key, int sessionType, int serverIndex, int byAdmin);

} // namespace Zelk
