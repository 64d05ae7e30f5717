/*
 * Checks the functions that derive facts from one session record: the key it is listed under,
 * whether it is the user's own device, deleted, pinned or known to the server, and how many
 * messages are unread. The last test fills a chat key from a session pair and a message id.
 * Records come from one helper in memory, so no store, window or signal takes part.
 */
#include "main/session_label/SessionKey.h"

#include <gtest/gtest.h>

using namespace Zelk;

namespace {

Quarn::SESSION_INFO Record(int type, int typeID, int creater, const std::string& userConfig = std::string())
{
    Quarn::SESSION_INFO r;
    r.sessionType = type;
    r.typeID = typeID;
    r.creater = creater;
    r.userConfig = userConfig;
    return r;
}

TEST(SessionKey, KeyRule)
{
    const int own = 7;
    const struct {
        int type, typeID, creater, key;
    } cases[] = {
        {kSessionP2P, own, 42, 42},   // the user named as typeID: the key is the other party
        {kSessionP2P, 42, own, 42},   // the same session sent the other way round
        {kSessionP2P, own, own, own}, // own device
        {kSessionGroup, 300, own, 300},
        {kSessionDiscuss, 301, 9, 301},
        {kSessionBroadcast, 5, own, kBroadcastSessionKey},
        {kSessionSms, 0, own, kSmsSessionKey},
    };
    for (const auto& c : cases)
        EXPECT_EQ(GetSessionKey(Record(c.type, c.typeID, c.creater), own), c.key)
            << c.type << "/" << c.typeID << "/" << c.creater;
}

TEST(SessionKey, DerivedValues)
{
    EXPECT_TRUE(IsOwnDeviceSession(Record(kSessionP2P, 42, 42)));
    EXPECT_FALSE(IsOwnDeviceSession(Record(kSessionP2P, 42, 7)));
    EXPECT_FALSE(IsOwnDeviceSession(Record(kSessionGroup, 42, 42)));

    // The mark is a leading D in userConfig. Text after it is ignored, and a D further in, as in
    // "xD", does not count.
    EXPECT_TRUE(IsDeletedSession(Record(0, 1, 2, "D")));
    EXPECT_TRUE(IsDeletedSession(Record(0, 1, 2, "D;more")));
    EXPECT_FALSE(IsDeletedSession(Record(0, 1, 2, "")));
    EXPECT_FALSE(IsDeletedSession(Record(0, 1, 2, "xD")));

    Quarn::SESSION_INFO r = Record(kSessionGroup, 1, 2);
    // Record sets neither sessionID nor setTopTime, so these two checks rely on the values a new
    // SESSION_INFO starts with.
    EXPECT_FALSE(IsServerKnownSession(r));
    EXPECT_FALSE(IsPinnedSession(r));
    r.sessionID = 12;
    r.setTopTime = 1700000000;
    EXPECT_TRUE(IsServerKnownSession(r));
    EXPECT_TRUE(IsPinnedSession(r));

    r.maxMessageIndex = 30;
    r.userReadIndex = 25;
    EXPECT_EQ(GetUnreadCount(r), 5);
    r.memberState = 1; // left the group: nothing counts
    EXPECT_EQ(GetUnreadCount(r), 0);
    r.memberState = 0;
    r.userReadIndex = 31; // read elsewhere beyond what we hold
    // The difference is cut at zero: 30 - 31 gives 0 here, not -1.
    EXPECT_EQ(GetUnreadCount(r), 0);
}

TEST(SessionKey, ChatKeyAssign)
{
    _tagChatKey key;
    key.Assign({kSessionGroup, 300}, "0123456789abcdef0123456789abcdef");
    EXPECT_EQ(key.nSessionType, kSessionGroup);
    EXPECT_EQ(key.nKey, 300);
    EXPECT_EQ(key.strMsgID, "0123456789abcdef0123456789abcdef");
}

} // namespace
