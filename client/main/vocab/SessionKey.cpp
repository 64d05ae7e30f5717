/*
 * Derives from a session record the key that names its session, along with its state and unread
 * count. The functions read only the record passed in, and Assign fills a message key from a
 * (type, key) pair.
 */
#include "main/session_label/SessionKey.h"

namespace Zelk {

int GetSessionKey(const Quarn::SESSION_INFO& record, int ownUserId)
{
    switch (record.sessionType) {
    case kSessionBroadcast:
        return kBroadcastSessionKey;
    case kSessionSms:
        return kSmsSessionKey;
    case kSessionP2P:
        // For user 7, a record with typeID 7 and creater 9 and one with typeID 9 and creater 7
        // both give 9.
        return record.typeID == ownUserId ? record.creater : record.typeID;
    default:
        return record.typeID;
    }
}

bool IsOwnDeviceSession(const Quarn::SESSION_INFO& record)
{
    return record.sessionType == kSessionP2P && record.typeID == record.creater;
}

bool IsDeletedSession(const Quarn::SESSION_INFO& record)
{
    return !record.userConfig.empty() && record.userConfig[0] == 'D';
}

bool IsPinnedSession(const Quarn::SESSION_INFO& record)
{
    return record.setTopTime != 0;
}

bool IsServerKnownSession(const Quarn::SESSION_INFO& record)
{
    return record.sessionID != 0;
}

int GetUnreadCount(const Quarn::SESSION_INFO& record)
{
    if (record.memberState == 1)
        return 0;
    // A read mark from another device may run ahead of the newest index we hold.
    const int unread = record.maxMessageIndex - record.userReadIndex;
    // Newest index 10 with read index 12 gives -2, reported as 0.
    return unread > 0 ? unread : 0;
}

_tagChatKey& _tagChatKey::Assign(const std::pair<int, int>& session, const std::string& msgId)
{
    nSessionType = session.first;
    nKey = session.second;
    strMsgID = msgId;
    return *this;
}

} // namespace Zelk
