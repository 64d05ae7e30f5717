// Sessions are named by (session type, key). The fixed keys of the
// pseudo-sessions, the rule that turns a session record into its key, and the
// record's derived values.
#pragma once

#include <ZelkDataSource/IZelkImmsgDB.h>

#include <string>
#include <utility>

namespace Zelk {

enum SessionType {
    kSessionP2P = 0,
    kSessionGroup = 1,
    kSessionDiscuss = 2,
    kSessionBroadcast = 4,
    kSessionTodo = 5,
    kSessionSms = 6,
};

constexpr int kBroadcastSessionKey = 1213;
constexpr int kSmsSessionKey = 1214;
constexpr int kTodoSessionKey = 1215;
// The type with which the main window's messages open the own-device session.
constexpr int kOwnDeviceOpenType = 256;

// The key rule; a one-to-one record may name the user as typeID or as
// creater, and the key is always the other party.
int GetSessionKey(const Quarn::SESSION_INFO& record, int ownUserId);

// The one-to-one session with the user's own other device.
bool IsOwnDeviceSession(const Quarn::SESSION_INFO& record);
// userConfig beginning with "D".
bool IsDeletedSession(const Quarn::SESSION_INFO& record);
bool IsPinnedSession(const Quarn::SESSION_INFO& record);
bool IsServerKnownSession(const Quarn::SESSION_INFO& record);
// Messages not yet read; none for a member who left.
int GetUnreadCount(const Quarn::SESSION_INFO& record);

// The messages a chat window's newest page holds when it is (re)loaded up to
// the session's newest index: a full page, or all there are. A reload
// replaces what the page shows, so it never asks for fewer.
constexpr int kNewestPageCount = 20;
inline int NewestPageCount(double newestIndex, int atLeast = 0)
{
    const int page = newestIndex > kNewestPageCount ? kNewestPageCount : static_cast<int>(newestIndex);
    return page > atLeast ? page : atLeast;
}

// One local message of a session.
struct _tagChatKey {
    int nSessionType = 0;
    int nKey = 0;
    std::string strMsgID;

    _tagChatKey& Assign(const std::pair<int, int>& session, const std::string& msgId);
};

} // namespace Zelk
