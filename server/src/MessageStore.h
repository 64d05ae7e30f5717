#pragma once

#include <ZelkSlice/ZelkTypes.h>

#include <functional>
#include <map>
#include <mutex>
#include <set>
#include <string>
#include <vector>

namespace ZelkStandIn {

class Database;

// Where a session list page ended: the next page asked from its newest time
// goes on after that session, so no session of a busy second is left out or
// sent twice. Kept by the connection that asked (pages of other connections
// do not disturb it); a fresh cursor lists the asked second whole.
struct SessionListCursor
{
    long long time = -1; // the activity time of the page's last session; -1: none
    int sessionId = 0;
    long long seq = 0;   // the server's change count when the page was made
};

// The server's chat sessions and their messages, kept in the database. It
// assigns message ids, indexes (1, 2, ... per session) and times, and keeps
// each user's read index and session setting. Who may see a group session is
// the group book's business: callers pass it in. Thread-safe; each call is
// one transaction, or part of the caller's.
class MessageStore
{
public:
    typedef std::function<long long()> Clock; // seconds since 1970

    enum Kind { kNone, kOneToOneKind, kGroupKind, kBroadcastKind, kSmsKind };
    // Where a viewer stands to a session: in it, taken out of its group
    // (removed, left, dissolved: the group book knows), or never in it.
    enum Standing { kMember, kFormerMember, kOutsider };

    explicit MessageStore(Database& db, Clock clock = Clock());

    // The one-to-one session of two users (a user and himself: his own-device
    // session); made on first use with a as its creater.
    int OneToOneSession(int a, const std::string& aName, int b, const std::string& bName);
    int FindOneToOne(int a, int b) const; // 0 when there is none
    // Each user's inbox of broadcasts, made on first use.
    int BroadcastSession(int userId, const std::string& name);
    // Each user's record of the SMS he sent, made on first use.
    int SmsSession(int userId, const std::string& name);
    // A fresh session id, for a group made at run time.
    int ReserveSessionId();
    // A group's session under the id the group record names.
    void EnsureGroupSession(int sessionId, int gid, int sessionType, int creater, const std::string& createrName,
                            const std::string& name);

    Kind KindOf(int sessionId, int* gid = nullptr) const;
    // One of the two users of a one-to-one session, or the owner of a
    // broadcast inbox.
    bool IsSide(int sessionId, int userId) const;

    int NewMessageId();
    // Stores msg as the session's next message: sets sessionID, sessionType,
    // msgIndex and sendTime, and msgID when it is 0. The sender has read it;
    // a session a user had deleted comes back for him. Returns the message
    // as stored.
    Zelk::SessionMessage Append(int sessionId, Zelk::SessionMessage msg);

    // The message at msgIndex brings nothing to read (the event of a
    // recall): each reader keeps the unread count he had before it, as his
    // client counts when the event is pushed to it, so a device that signs in
    // later counts the same. His read index moves on by one.
    void SkipUnread(int sessionId, int msgIndex, const std::vector<int>& readers);

    // Moves the user's read index forward to index (bounded by the newest
    // message); readIndex is the index afterwards, previous (when given) the
    // one before. False for an unknown session.
    bool MarkRead(int sessionId, int userId, int index, int& readIndex, int* previous = nullptr);
    bool SetUserConfig(int sessionId, int userId, const std::string& config);
    // The user's pin (0: not pinned) and reminder switch (1 on, 0 off) of a
    // session; both show in his next session list. False for an unknown session.
    bool SetTopTime(int sessionId, int userId, long long topTime);
    bool SetMessageOff(int sessionId, int userId, bool off);
    // The server's clock as the store reads it (seconds since 1970).
    long long CurrentTime() const { return Now(); }
    // Sets the session's last activity to a given time (seeded test data).
    bool SetLastMessageTime(int sessionId, long long time);
    // Makes the session show up in the user's next session list (a change of
    // membership, say).
    void Touch(int sessionId, int userId);

    // Up to count messages with an index of at most upTo, oldest first.
    bool Page(int sessionId, int upTo, int count, Zelk::SessionMessageSeq& out) const;
    Zelk::SessionMessageSeq Messages(int sessionId) const;
    // The session's message at index; false when there is none.
    bool Find(int sessionId, int msgIndex, Zelk::SessionMessage& out) const;
    // Marks a message withdrawn: the first letter of its flag becomes mark
    // ('C' by its sender, 'D' by a manager; an empty flag becomes the letter),
    // which every later load shows as the notice in its place. False when
    // there is no such message.
    bool MarkWithdrawn(int sessionId, int msgIndex, char mark);

    // The session as the viewer sees it; a viewer who is no member gets
    // memberState 1 and, unless he is a former member who used the session,
    // only the session's identity.
    bool Record(int sessionId, int viewer, Standing standing, Zelk::SessionRecord& out) const;
    // The viewer's sessions whose activity time is at least lastTime, ordered
    // by activity time and session id, at most count. groupSessions: the
    // sessions of the groups he belongs to now; leftSessions: those of the
    // groups he was taken out of. Group sessions he had used and left come
    // with memberState 1; no other group session is listed. With a cursor
    // whose time is lastTime, the sessions the page before delivered (and
    // that did not change since) are passed over; the cursor then marks where
    // this page ended, or is cleared when it is not full.
    Zelk::SessionRecordSeq List(int viewer, const std::set<int>& groupSessions, const std::set<int>& leftSessions,
                                long long lastTime, int count, SessionListCursor* cursor = nullptr) const;

private:
    long long Now() const;
    // Changes the user's own state of a session and moves his activity on.
    bool ChangeUserState(int sessionId, int userId, const char* update, long long value);
    void FillRecord(int sessionId, int viewer, Standing standing, Zelk::SessionRecord& out) const;
    // The index of the group event that took a former member out of the
    // session (his removal, his leaving, the group dissolved), and its time;
    // 0 when there is none.
    int LeftIndex(int sessionId, int viewer, long long& sendTime) const;

    Database& m_db;
    Clock m_clock;
    // How far LeftIndex has read a session's events for a former member, and
    // what it found: stored events never change, so the next list goes on
    // from there instead of reading the group's whole history again.
    struct LeftScan
    {
        int scannedTo = 0;
        int left = 0;
        long long time = 0;
    };
    static constexpr size_t kMaxLeftScans = 100000; // forgotten all at once past it
    mutable std::mutex m_leftMutex;
    mutable std::map<std::pair<int, int>, LeftScan> m_leftScans; // by session and viewer
};

} // namespace ZelkStandIn
