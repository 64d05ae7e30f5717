#pragma once

#include <cstddef>

namespace ZelkStandIn {

// Result codes of the message services beside those of ServiceCommon.h.
const int kNotMember = 610;       // the caller is not (or no longer) a member of the session or group
const int kNoBroadcastRight = 302; // the sender lacks the corporation's broadcast right
const int kNoSuchSession = 611;   // unknown session, peer or group, or a session id that does not fit the peer
// Over a size limit: content, notice text, flag or mention list of a message,
// or more ids than a request may carry (the code of any oversized request).
const int kMessageTooLarge = 3102;
const int kListTooLong = 3102;
// A message in another user's name (the code of any request for someone
// else than the caller).
const int kForeignSender = 3103;
// More messages than the user's send rate allows.
const int kSendingTooFast = 3104;
// A recall after the corporation's recall time.
const int kRecallTooLate = 3105;
// The content type of events between clients (a recall, a download report).
const int kEventContentType = 6;
// The content type of chat content (text, faces, pictures, replies): what an
// SMS keeps of its text is written that way.
const int kChatContentType = 4;

// Bounds. Every message the client lets a user write passes: 3,000
// characters of text, each at most 6 bytes in the content's JSON (a control
// character's \u escape), with up to five pictures, the mentions and the
// font well inside 32 KiB; the notice text repeats the text after the
// sender's and the group's names (at most 4 bytes a character). The notice
// is kept and pushed cut to 1 KiB: it is the line of a notification.
//
// An answer must stay below Ice's default 1 MB message limit on the router's
// connection: 25 messages (the client asks 20 at a time) of at most 32 KiB
// content plus 1 KiB notice text, or a page of 200 session records with at
// most 2000 bytes of last message each, leave room for the other fields.
const size_t kMaxContentBytes = 32 * 1024;
const size_t kMaxNotifyBytes = 16 * 1024;
const size_t kMaxStoredNotifyBytes = 1024;
const size_t kMaxFlagBytes = 16;
const size_t kMaxMentions = 200;
const int kMaxMessagePage = 25;
const int kMaxSessionPage = 200;
const size_t kMaxSessionIds = 100;
const size_t kMaxListedLastMessage = 2000;
const size_t kMaxBroadcastIds = 1000;
// A broadcast writes a copy into every receiver's inbox, all in one commit
// that every other user's sends wait for (to 50,000 people, about a second).
// Against its sender's send rate it counts as one message for each hundred
// receivers: a department's notice as one, one to a whole corporation of
// 50,000 as 500, more than the default burst of 200; it goes on a full
// bucket, and its sender sends nothing more until the rate has made up the
// rest.
const size_t kBroadcastReceiversPerMessage = 100;
const size_t kMaxUserConfigBytes = 256;

// Group texts: the client lets a bulletin have 1024 characters; names are
// short; the configuration is the client's own short text. Counted in
// characters (UTF-8), so no language gets less.
const size_t kMaxGroupNameChars = 128;
const size_t kMaxGroupTextChars = 1024; // bulletin, description
const size_t kMaxGroupConfigBytes = 1024;
// A group record is at most about 10 KB with these; so many fit one answer.
const size_t kMaxGroupInfoIds = 50;
// Lists that grow with what others did (a user's groups, those who joined and
// left a group) are answered in pages of at most this many bytes of records,
// oldest change first; the rest comes with the next request from the newest
// stamp.
const size_t kMaxListAnswerBytes = 512 * 1024;

// Session types as the client keys them.
const int kOneToOne = 0;
const int kGroupChat = 1;
const int kDiscussion = 2;
const int kBroadcast = 4;
const int kSms = 6;
// The fixed key the client files the broadcast session under; the server
// gives each user's broadcast session this typeID so both agree.
const int kBroadcastTypeId = 1213;
const int kSmsTypeId = 1214;

} // namespace ZelkStandIn
