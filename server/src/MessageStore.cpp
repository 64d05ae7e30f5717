/*
 * Keeps chat sessions, their numbered messages and the users' own state of a session in SQL
 * tables, and builds from them the records and pages that clients read. A session row has to exist
 * before Append can number a message in it; Append then moves the session's last index, time and
 * activity number, on which Page, MarkRead and List depend. A user's row is made on demand, so the
 * readers supply defaults where it is missing. Message arrivals and changes of user state draw
 * from one "activity" counter, which lets List tell changes within the same second apart. The
 * public methods work inside transactions, which nest where one method calls another.
 */
#include "MessageStore.h"

#include "Database.h"
#include "MessageLimits.h"

#include <json/json.h>

#include <algorithm>
#include <memory>
#include <cstdlib>
#include <ctime>

namespace ZelkStandIn {

namespace {

typedef Database::Transaction Transaction;

// ReadMessage takes these columns by position, so a column added, removed or moved here must
// change there too.
const char kMessageColumns[] =
    "msg_id, msg_type, device_id, sender, sender_text, sender_text2, sender_text3, sender_department, receiver, "
    "send_time, content_type, content, notify_msg, session_type, session_id, msg_index, msg_flag, coloration, "
    "at_state, at_members";

// The ids 3 and 5 become "3,5"; an empty list becomes an empty text, which SplitIds turns back
// into an empty list.
std::string JoinIds(const Zelk::IntSeq& ids)
{
    std::string out;
    for (int id : ids)
        out += (out.empty() ? "" : ",") + std::to_string(id);
    return out;
}

// Reads up to the first place where no number starts: "3,5" gives 3 and 5, while "3,,5" gives only
// 3.
Zelk::IntSeq SplitIds(const std::string& text)
{
    Zelk::IntSeq out;
    const char* p = text.c_str();
    while (*p) {
        char* end = nullptr;
        long id = std::strtol(p, &end, 10);
        // Without this stop, a text such as "x" would never move p forward and the loop would not
        // end.
        if (end == p)
            break;
        out.push_back(static_cast<int>(id));
        p = *end == ',' ? end + 1 : end;
    }
    return out;
}

// A row selected with kMessageColumns.
Zelk::SessionMessage ReadMessage(const Database::Statement& st)
{
    Zelk::SessionMessage m;
    m.msgID = st.Int(0);
    m.msgType = st.Int(1);
    m.deviceID = st.Int(2);
    m.sender = st.Int(3);
    m.senderText = st.Text(4);
    m.senderText2 = st.Text(5);
    m.senderText3 = st.Text(6);
    m.senderDepartment = st.Int(7);
    m.receiver = st.Int(8);
    m.sendTime = st.Int64(9);
    m.contentType = st.Int(10);
    m.content = st.Blob(11);
    m.notifyMsg = st.Text(12);
    m.sessionType = st.Int(13);
    m.sessionID = st.Int(14);
    m.msgIndex = st.Int(15);
    m.msgFlag = st.Text(16);
    m.coloration = st.Int(17);
    m.atState = st.Int(18);
    m.atMemberIdList = SplitIds(st.Text(19));
    return m;
}

// Takes the statement by value and steps it to its end. The order is that of the caller's query;
// no rows give an empty sequence.
Zelk::SessionMessageSeq ReadMessages(Database::Statement st)
{
    Zelk::SessionMessageSeq out;
    while (st.Step())
        out.push_back(ReadMessage(st));
    return out;
}

// Gives the user his own row of the session, when he has none yet.
void EnsureUser(Database& db, int sessionId, int userId)
{
    // An existing row keeps its read index and settings. Writers call this before their UPDATE,
    // which would match nothing for a user without a row.
    db.Exec("INSERT OR IGNORE INTO session_users (session_id, user_id) VALUES (?1, ?2)", sessionId, userId);
}

// The user has read up to index; a mention is read once the message that
// carried it is.
void SetReadIndex(Database& db, int sessionId, int userId, int index)
{
    // Stores index without comparing it to the old one, so a caller must not pass a lower value:
    // MarkRead takes the maximum first, Append passes the newest index. With a mention at index 7,
    // reading up to 6 leaves at_read alone and reading up to 7 sets it.
    db.Exec("UPDATE session_users SET read_index = ?3, at_read = CASE WHEN at_msg_id <> 0 AND at_msg_index <= ?3 "
            "THEN 1 ELSE at_read END WHERE session_id = ?1 AND user_id = ?2",
            sessionId, userId, index);
}

bool SessionExists(Database& db, int sessionId)
{
    return db.Scalar(0, "SELECT 1 FROM chat_sessions WHERE id = ?1", sessionId) != 0;
}

} // namespace

MessageStore::MessageStore(Database& db, Clock clock) : m_db(db), m_clock(std::move(clock))
{
}

long long MessageStore::Now() const
{
    // Seconds since the epoch when no clock was given; a given clock has to use the same unit as
    // the stored times.
    return m_clock ? m_clock() : static_cast<long long>(std::time(nullptr));
}

int MessageStore::ReserveSessionId()
{
    // Draws from the counter that numbers the other sessions, but writes no session row. Until
    // EnsureGroupSession stores one under this id, Append throws for it and the setters return
    // false.
    Transaction tx(m_db);
    const int id = static_cast<int>(m_db.NextId("session"));
    tx.Commit();
    return id;
}

int MessageStore::OneToOneSession(int a, const std::string& aName, int b, const std::string& bName)
{
    Transaction tx(m_db);
    // Search and insert share one transaction, so the pair gets a single session. The row
    // describes the session from the side of the first caller: a is its creater and b its type_id,
    // and a later call with the two swapped finds the same row unchanged.
    int id = FindOneToOne(a, b);
    if (id == 0) {
        id = static_cast<int>(m_db.NextId("session"));
        m_db.Exec("INSERT INTO chat_sessions (id, kind, type, type_id, type_name, creater, creater_name, side_a, "
                  "side_b) VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8, ?9)",
                  id, static_cast<int>(kOneToOneKind), kOneToOne, b, bName, a, aName, std::min(a, b), std::max(a, b));
    }
    tx.Commit();
    return id;
}

int MessageStore::FindOneToOne(int a, int b) const
{
    Transaction tx(m_db);
    // The pair is stored smaller id first, so (9, 4) and (4, 9) both look for side_a 4 and side_b
    // 9. The kind numbers written out in the SQL of this class have to match the Kind values that
    // the inserts store.
    const int id = static_cast<int>(m_db.Scalar(0, "SELECT id FROM chat_sessions WHERE kind = 1 AND side_a = ?1 AND "
                                                   "side_b = ?2",
                                                std::min(a, b), std::max(a, b)));
    tx.Commit();
    return id;
}

int MessageStore::BroadcastSession(int userId, const std::string& name)
{
    Transaction tx(m_db);
    // The owner stands in side_a, which makes this one session per user; it is created on first
    // use and found again afterwards.
    int id = static_cast<int>(m_db.Scalar(0, "SELECT id FROM chat_sessions WHERE kind = 3 AND side_a = ?1", userId));
    if (id == 0) {
        id = static_cast<int>(m_db.NextId("session"));
        m_db.Exec("INSERT INTO chat_sessions (id, kind, type, type_id, type_name, creater, creater_name, side_a) "
                  "VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8)",
                  id, static_cast<int>(kBroadcastKind), kBroadcast, kBroadcastTypeId, std::string("广播消息"), userId,
                  name, userId);
    }
    tx.Commit();
    return id;
}

int MessageStore::SmsSession(int userId, const std::string& name)
{
    Transaction tx(m_db);
    // Works like BroadcastSession with its own kind, so a user's two sessions of these kinds stay
    // apart although side_a is the same.
    int id = static_cast<int>(m_db.Scalar(0, "SELECT id FROM chat_sessions WHERE kind = 4 AND side_a = ?1", userId));
    if (id == 0) {
        id = static_cast<int>(m_db.NextId("session"));
        m_db.Exec("INSERT INTO chat_sessions (id, kind, type, type_id, type_name, creater, creater_name, side_a) "
                  "VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8)",
                  id, static_cast<int>(kSmsKind), kSms, kSmsTypeId, std::string("手机短信"), userId, name, userId);
    }
    tx.Commit();
    return id;
}

void MessageStore::EnsureGroupSession(int sessionId, int gid, int sessionType, int creater,
                                      const std::string& createrName, const std::string& name)
{
    Transaction tx(m_db);
    // A repeated call for the same id changes nothing: type_name and creater stay as first given,
    // even when the arguments differ.
    m_db.Exec("INSERT OR IGNORE INTO chat_sessions (id, kind, type, type_id, type_name, creater, creater_name, gid) "
              "VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8)",
              sessionId, static_cast<int>(kGroupKind), sessionType, gid, name, creater, createrName, gid);
    tx.Commit();
}

MessageStore::Kind MessageStore::KindOf(int sessionId, int* gid) const
{
    Transaction tx(m_db);
    Database::Statement st = m_db.Query("SELECT kind, gid FROM chat_sessions WHERE id = ?1", sessionId);
    // An unknown session gives kNone and leaves *gid as the caller set it. gid may be null when
    // only the kind is wanted.
    Kind kind = kNone;
    if (st.Step()) {
        kind = static_cast<Kind>(st.Int(0));
        if (gid)
            *gid = st.Int(1);
    }
    tx.Commit();
    return kind;
}

bool MessageStore::IsSide(int sessionId, int userId) const
{
    Transaction tx(m_db);
    // Group sessions give false for everybody, since their members are not kept in the side
    // columns. side_b counts only in a one-to-one session.
    const bool side = m_db.Scalar(0, "SELECT 1 FROM chat_sessions WHERE id = ?1 AND kind IN (1, 3, 4) AND "
                                     "(side_a = ?2 OR (kind = 1 AND side_b = ?2))",
                                  sessionId, userId) != 0;
    tx.Commit();
    return side;
}

int MessageStore::NewMessageId()
{
    // Same counter as in Append, so a message can be given its id beforehand: Append keeps an
    // msgID other than 0.
    Transaction tx(m_db);
    const int id = static_cast<int>(m_db.NextId("message"));
    tx.Commit();
    return id;
}

Zelk::SessionMessage MessageStore::Append(int sessionId, Zelk::SessionMessage msg)
{
    // One time value serves the message, the session and the user rows brought back below, so List
    // sees them all at the same second.
    const long long now = Now();
    Transaction tx(m_db);
    Kind kind = kNone;
    bool senderIsSide = false;
    {
        Database::Statement session =
            m_db.Query("SELECT kind, type, last_index, side_a, side_b FROM chat_sessions WHERE id = ?1", sessionId);
        // Throwing here leaves before any write, so no message or index is used up.
        if (!session.Step())
            throw std::logic_error("message for an unknown session " + std::to_string(sessionId));
        kind = static_cast<Kind>(session.Int(0));
        senderIsSide = session.Int(3) == msg.sender || (kind == kOneToOneKind && session.Int(4) == msg.sender);
        msg.sessionType = session.Int(1);
        // With last_index 4 the message becomes number 5. The read here and the UPDATE of
        // last_index below lie in one transaction; split apart, two messages could get the same
        // index.
        msg.msgIndex = session.Int(2) + 1;
    }
    msg.sessionID = sessionId;
    msg.sendTime = now;
    if (msg.msgID == 0)
        msg.msgID = static_cast<int>(m_db.NextId("message"));
    const long long seq = m_db.NextId("activity");

    m_db.Exec("INSERT INTO messages (session_id, msg_index, msg_id, msg_type, device_id, sender, sender_text, "
              "sender_text2, sender_text3, sender_department, receiver, send_time, content_type, content, notify_msg, "
              "session_type, msg_flag, coloration, at_state, at_members) VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8, ?9, "
              "?10, ?11, ?12, ?13, ?14, ?15, ?16, ?17, ?18, ?19, ?20)",
              sessionId, msg.msgIndex, msg.msgID, msg.msgType, msg.deviceID, msg.sender, msg.senderText,
              msg.senderText2, msg.senderText3, msg.senderDepartment, msg.receiver, msg.sendTime, msg.contentType,
              msg.content, msg.notifyMsg, msg.sessionType, msg.msgFlag, msg.coloration, msg.atState,
              JoinIds(msg.atMemberIdList));
    m_db.Exec("UPDATE chat_sessions SET last_index = ?2, last_msg_time = ?3, last_seq = ?4 WHERE id = ?1", sessionId,
              msg.msgIndex, now, seq);
    // A session a user had deleted comes back with its next message.
    m_db.Exec("UPDATE session_users SET config = '', change_time = ?2, change_seq = ?3 WHERE session_id = ?1 AND "
              "substr(config, 1, 1) = 'D'",
              sessionId, now, seq);
    // In a broadcast inbox the sender is someone else: only the owner's own
    // broadcasts count as read.
    if (kind != kBroadcastKind || senderIsSide) {
        // Sending counts as having read everything before: a sender who had read up to 3 and posts
        // message 8 stands at 8, and an open mention of him is closed with it.
        EnsureUser(m_db, sessionId, msg.sender);
        SetReadIndex(m_db, sessionId, msg.sender, msg.msgIndex);
    }
    // The listed members are marked as mentioned only when atState is 0; with another value the
    // list is stored with the message but touches no user row.
    if (msg.atState == 0) {
        for (int id : msg.atMemberIdList) {
            if (id == msg.sender)
                continue;
            // A row holds one mention, so a newer one replaces an older one that is still unread.
            // The sender was passed over above and cannot mention himself.
            EnsureUser(m_db, sessionId, id);
            m_db.Exec("UPDATE session_users SET at_msg_id = ?3, at_msg_index = ?4, at_read = 0 WHERE session_id = ?1 "
                      "AND user_id = ?2",
                      sessionId, id, msg.msgID, msg.msgIndex);
        }
    }
    tx.Commit();
    return msg;
}

void MessageStore::SkipUnread(int sessionId, int msgIndex, const std::vector<int>& readers)
{
    // Keeps the unread count level when a message should not add to it. A reader at 5 of 7 has 2
    // unread; after message 8 he moves to 6 of 8, still 2. The limit below msgIndex keeps him from
    // passing the message itself, as when he has already read it.
    Transaction tx(m_db);
    for (int reader : readers) {
        EnsureUser(m_db, sessionId, reader);
        // Mentions stay as they are: nothing was read.
        m_db.Exec("UPDATE session_users SET read_index = read_index + 1 WHERE session_id = ?1 AND user_id = ?2 AND "
                  "read_index < ?3",
                  sessionId, reader, msgIndex);
    }
    tx.Commit();
}

bool MessageStore::MarkRead(int sessionId, int userId, int index, int& readIndex, int* previous)
{
    Transaction tx(m_db);
    // The fallback of -1 tells a missing session from one whose last index is 0. MarkRead then
    // returns false before it has written anything.
    const int newest = static_cast<int>(m_db.Scalar(-1, "SELECT last_index FROM chat_sessions WHERE id = ?1", sessionId));
    if (newest < 0)
        return false;
    EnsureUser(m_db, sessionId, userId);
    const int before =
        static_cast<int>(m_db.Scalar(0, "SELECT read_index FROM session_users WHERE session_id = ?1 AND user_id = ?2",
                                     sessionId, userId));
    if (previous)
        *previous = before;
    // The index never moves back and never passes the newest message: from 5 with newest 8, a
    // request for 20 gives 8 and a request for 3 stays at 5.
    readIndex = std::max(before, std::min(index, newest));
    SetReadIndex(m_db, sessionId, userId, readIndex);
    tx.Commit();
    return true;
}

// update must take the session as ?1, the user as ?2 and the value as ?3. The change is then
// stamped with a time and an activity number in the same transaction, so that List brings the
// session to this user again even without a new message.
bool MessageStore::ChangeUserState(int sessionId, int userId, const char* update, long long value)
{
    const long long now = Now();
    Transaction tx(m_db);
    if (!SessionExists(m_db, sessionId))
        return false;
    EnsureUser(m_db, sessionId, userId);
    m_db.Exec(update, sessionId, userId, value);
    m_db.Exec("UPDATE session_users SET change_time = ?3, change_seq = ?4 WHERE session_id = ?1 AND user_id = ?2",
              sessionId, userId, now, m_db.NextId("activity"));
    tx.Commit();
    return true;
}

bool MessageStore::SetUserConfig(int sessionId, int userId, const std::string& config)
{
    // Follows the steps of ChangeUserState, which carries only numbers, for a text value. A config
    // starting with 'D' lasts until the next message: Append then clears it.
    const long long now = Now();
    Transaction tx(m_db);
    if (!SessionExists(m_db, sessionId))
        return false;
    EnsureUser(m_db, sessionId, userId);
    m_db.Exec("UPDATE session_users SET config = ?3, change_time = ?4, change_seq = ?5 WHERE session_id = ?1 AND "
              "user_id = ?2",
              sessionId, userId, config, now, m_db.NextId("activity"));
    tx.Commit();
    return true;
}

bool MessageStore::SetTopTime(int sessionId, int userId, long long topTime)
{
    return ChangeUserState(sessionId, userId,
                           "UPDATE session_users SET top_time = ?3 WHERE session_id = ?1 AND user_id = ?2", topTime);
}

bool MessageStore::SetMessageOff(int sessionId, int userId, bool off)
{
    // Stored as 1 for off; FillRecord hands it out inverted, as pMsgOffFlag 0.
    return ChangeUserState(sessionId, userId,
                           "UPDATE session_users SET msg_off = ?3 WHERE session_id = ?1 AND user_id = ?2",
                           off ? 1 : 0);
}

bool MessageStore::SetLastMessageTime(int sessionId, long long time)
{
    Transaction tx(m_db);
    if (!SessionExists(m_db, sessionId))
        return false;
    // A new activity number makes List deliver the session again even when its new time falls in a
    // second the client has already paged through.
    const long long seq = m_db.NextId("activity");
    m_db.Exec("UPDATE chat_sessions SET last_msg_time = ?2, last_seq = ?3 WHERE id = ?1", sessionId, time, seq);
    // List takes the later of message time and change time, so a newer change_time would hide an
    // earlier time set here. Setting 100 lowers a change_time of 250 to 100, while one of 40
    // stays.
    m_db.Exec("UPDATE session_users SET change_time = min(change_time, ?2) WHERE session_id = ?1", sessionId, time);
    tx.Commit();
    return true;
}

void MessageStore::Touch(int sessionId, int userId)
{
    // Renews the session's place in one user's list without changing a setting; the other users'
    // rows keep their times. For an unknown session nothing is written.
    const long long now = Now();
    Transaction tx(m_db);
    if (SessionExists(m_db, sessionId)) {
        EnsureUser(m_db, sessionId, userId);
        m_db.Exec("UPDATE session_users SET change_time = ?3, change_seq = ?4 WHERE session_id = ?1 AND user_id = ?2",
                  sessionId, userId, now, m_db.NextId("activity"));
    }
    tx.Commit();
}

bool MessageStore::Page(int sessionId, int upTo, int count, Zelk::SessionMessageSeq& out) const
{
    Transaction tx(m_db);
    const int newest = static_cast<int>(m_db.Scalar(-1, "SELECT last_index FROM chat_sessions WHERE id = ?1", sessionId));
    if (newest < 0)
        return false;
    out.clear();
    const int last = std::min(upTo, newest);
    // upTo 50 with newest 30 and count 10 gives messages 21 to 30; upTo 5 with count 10 gives 1 to
    // 5. A count or upTo below 1 is no error: the page is empty and the result true. False means
    // an unknown session, and out is then left untouched.
    if (count > 0 && last >= 1) {
        const int first = std::max(1, last - count + 1);
        out = ReadMessages(m_db.Query((std::string("SELECT ") + kMessageColumns +
                                       " FROM messages WHERE session_id = ?1 AND msg_index BETWEEN ?2 AND ?3 "
                                       "ORDER BY msg_index")
                                          .c_str(),
                                      sessionId, first, last));
    }
    tx.Commit();
    return true;
}

// The whole history without a limit, oldest first. An unknown session gives an empty sequence, the
// same as one without messages.
Zelk::SessionMessageSeq MessageStore::Messages(int sessionId) const
{
    Transaction tx(m_db);
    Zelk::SessionMessageSeq out = ReadMessages(m_db.Query(
        (std::string("SELECT ") + kMessageColumns + " FROM messages WHERE session_id = ?1 ORDER BY msg_index").c_str(),
        sessionId));
    tx.Commit();
    return out;
}

bool MessageStore::Find(int sessionId, int msgIndex, Zelk::SessionMessage& out) const
{
    Transaction tx(m_db);
    Zelk::SessionMessageSeq found = ReadMessages(m_db.Query(
        (std::string("SELECT ") + kMessageColumns + " FROM messages WHERE session_id = ?1 AND msg_index = ?2").c_str(),
        sessionId, msgIndex));
    tx.Commit();
    // out is written only on success, so a caller's old value survives a false result.
    if (found.empty())
        return false;
    out = found.front();
    return true;
}

bool MessageStore::MarkWithdrawn(int sessionId, int msgIndex, char mark)
{
    // Find opens its own transaction inside this one, so the flag is read and rewritten as one
    // step and no other change of it is lost in between.
    Transaction tx(m_db);
    Zelk::SessionMessage msg;
    if (!Find(sessionId, msgIndex, msg))
        return false;
    // Only the first character carries the mark: with mark 'X', an empty flag becomes "X" and
    // "0ab" becomes "Xab". The message's content and index stay, so the numbering keeps no gap.
    std::string flag = msg.msgFlag.empty() ? std::string(1, mark) : msg.msgFlag;
    flag[0] = mark;
    m_db.Exec("UPDATE messages SET msg_flag = ?3 WHERE session_id = ?1 AND msg_index = ?2", sessionId, msgIndex,
              flag);
    tx.Commit();
    return true;
}

void MessageStore::FillRecord(int sessionId, int viewer, Standing standing, Zelk::SessionRecord& r) const
{
    // The LEFT JOIN returns the session even when the viewer has no row in it; column 7 tells the
    // two cases apart and the IFNULL values stand in. The callers hold the transaction, so the
    // record agrees with what they read before.
    Database::Statement s = m_db.Query(
        "SELECT s.type, s.type_id, s.type_name, s.creater, s.creater_name, s.last_index, s.last_msg_time, "
        "u.session_id IS NOT NULL, IFNULL(u.read_index, 0), IFNULL(u.config, ''), IFNULL(u.change_time, 0), "
        "IFNULL(u.at_read, 1), IFNULL(u.at_msg_id, 0), IFNULL(u.top_time, 0), IFNULL(u.msg_off, 0) "
        "FROM chat_sessions s LEFT JOIN session_users u ON u.session_id = s.id AND u.user_id = ?2 WHERE s.id = ?1",
        sessionId, viewer);
    r = Zelk::SessionRecord();
    // Until a last message is found below, the record carries none.
    r.contentType = -1;
    r.lastSender = -1;
    if (!s.Step())
        return;
    r.sessionID = sessionId;
    r.sessionType = s.Int(0);
    r.typeID = s.Int(1);
    r.pMsgOffFlag = 1;
    r.mMsgOffFlag = 1;
    r.atReadFlag = 1;
    long long lastMsgTime = s.Int64(6);
    // The same rule by which List computes a member's time, so the record shows the time it was
    // sorted by.
    r.activeTime = std::max(lastMsgTime, s.Int64(10));
    int shownIndex = s.Int(5);
    if (standing != kMember) {
        // Someone outside the session learns that he is outside. A former
        // member (his own row in the session) keeps what he saw up to the
        // event that took him out (removed, left, dissolved): its name and
        // that event as its last message; nothing that came after. A row of
        // somebody who never belonged to the group counts for nothing.
        r.memberState = 1;
        long long leftTime = 0;
        // For anybody but a member with no event that took him out, the index stays 0 and the
        // record ends after the ids, the flags and activeTime, without name or message.
        shownIndex = standing == kFormerMember && s.Int(7) ? LeftIndex(sessionId, viewer, leftTime) : 0;
        if (shownIndex == 0)
            return;
        lastMsgTime = leftTime;
        // Later traffic in the group must not show through the time. With a last message at 900, a
        // leaving event at 500 and an own change at 300, the 900 computed above becomes 500.
        r.activeTime = std::min<long long>(r.activeTime, std::max<long long>(leftTime, s.Int64(10)));
    }
    r.typeName = s.Text(2);
    r.creater = s.Int(3);
    r.createrName = s.Text(4);
    r.maxMessageIndex = shownIndex;
    r.lastMsgTime = lastMsgTime;
    if (s.Int(7)) {
        // A former member may have read past the event shown to him: read index 12 with shown
        // index 9 gives 9, so read never exceeds maxMessageIndex.
        r.userReadIndex = std::min(s.Int(8), shownIndex);
        r.userConfig = s.Text(9);
        r.atReadFlag = s.Int(11);
        r.atMsgID = s.Int(12);
        r.setTopTime = s.Int64(13);
        r.pMsgOffFlag = s.Int(14) ? 0 : 1;
    }
    if (r.maxMessageIndex > 0) {
        // The size is tested in the query itself; a message of exactly kMaxListedLastMessage bytes
        // is still listed. Content type and sender are filled in even when the content is left
        // out.
        Database::Statement last =
            m_db.Query("SELECT content_type, sender, sender_text, length(content) <= ?3, content FROM messages "
                       "WHERE session_id = ?1 AND msg_index = ?2",
                       sessionId, r.maxMessageIndex, static_cast<int>(kMaxListedLastMessage));
        if (last.Step()) {
            r.contentType = last.Int(0);
            r.lastSender = last.Int(1);
            r.senderName = last.Text(2);
            // A long last message would push a full page over the message
            // limit; the list then shows no summary for that session.
            if (last.Int(3))
                r.lastMessage = last.Blob(4);
        }
    }
}

int MessageStore::LeftIndex(int sessionId, int viewer, long long& sendTime) const
{
    // Oldest first: the first event that took him out after he last joined.
    // Any member can post an event, so a later one never moves the index up.
    // The events read for him before are not read again: a former member's
    // lists cost the events that came since, not the group's whole history
    // (which its members lengthen as long as they like).
    const std::pair<int, int> key(sessionId, viewer);
    // Works on a copy, so the mutex is not held while the database is read and the events are
    // parsed.
    LeftScan scan;
    {
        std::lock_guard<std::mutex> lock(m_leftMutex);
        auto it = m_leftScans.find(key);
        if (it != m_leftScans.end())
            scan = it->second;
    }
    Database::Statement events = m_db.Query(
        "SELECT msg_index, sender, content, send_time FROM messages WHERE session_id = ?1 AND content_type = ?2 "
        "AND msg_index > ?3 ORDER BY msg_index",
        sessionId, kEventContentType, scan.scannedTo);
    Json::CharReaderBuilder builder;
    std::unique_ptr<Json::CharReader> reader(builder.newCharReader());
    // True when the event's data.members holds an object whose integer id is the viewer; data of
    // another shape counts as not naming him.
    auto names = [viewer](const Json::Value& root) {
        const Json::Value& data = root["data"];
        if (!data.isObject() || !data["members"].isArray())
            return false;
        for (const Json::Value& m : data["members"])
            if (m.isObject() && m["id"].isInt() && m["id"].asInt() == viewer)
                return true;
        return false;
    };
    while (events.Step()) {
        // Advanced before the event is judged, so that unreadable events are also passed for good
        // and not parsed again on the next call.
        scan.scannedTo = events.Int(0);
        const std::vector<unsigned char> bytes = events.Blob(2);
        Json::Value root;
        const char* begin = reinterpret_cast<const char*>(bytes.data());
        // The empty check comes first because an empty vector may have no data pointer to give the
        // parser. A content that is not an object with a text "event" is skipped.
        if (bytes.empty() || !reader->parse(begin, begin + bytes.size(), &root, nullptr) || !root.isObject() ||
            !root["event"].isString())
            continue;
        const std::string event = root["event"].asString();
        // Joining wipes an earlier leaving, and after that the first matching event wins. Added at
        // 3, removed at 10, group dissolved at 20: the result is 10. Added again at 15, it is 20.
        // A UserQuit counts only when the viewer himself sent it.
        if ((event == "AddMember" || event == "CreateGroup") && names(root)) {
            scan.left = 0;
            scan.time = 0;
        } else if (scan.left == 0 && (event == "DelGroup" || (event == "UserQuit" && events.Int(1) == viewer) ||
                                      (event == "DelMember" && names(root)))) {
            scan.left = events.Int(0);
            scan.time = events.Int64(3);
        }
    }
    // Kept once what was read is committed: events of a change that is
    // rolled back are read again (their indexes are given anew).
    m_db.AfterCommit([this, key, scan] {
        std::lock_guard<std::mutex> lock(m_leftMutex);
        // A full cache is emptied as a whole, which costs only a new scan from the start for those
        // asked about later. Replacing an entry that is already there does not grow the map and so
        // clears nothing.
        if (m_leftScans.size() >= kMaxLeftScans && m_leftScans.count(key) == 0)
            m_leftScans.clear();
        m_leftScans[key] = scan;
    });
    // sendTime is written only when a leaving event stands; with the result 0 the caller's value
    // is unchanged.
    if (scan.left != 0)
        sendTime = scan.time;
    return scan.left;
}

bool MessageStore::Record(int sessionId, int viewer, Standing standing, Zelk::SessionRecord& out) const
{
    Transaction tx(m_db);
    if (!SessionExists(m_db, sessionId))
        return false;
    // standing is taken from the caller as it is; the store does not check here whether the viewer
    // belongs to the group.
    FillRecord(sessionId, viewer, standing, out);
    tx.Commit();
    return true;
}

Zelk::SessionRecordSeq MessageStore::List(int viewer, const std::set<int>& groupSessions,
                                          const std::set<int>& leftSessions, long long lastTime, int count,
                                          SessionListCursor* cursor) const
{
    struct Candidate
    {
        long long time;
        int id;
        long long seq;
        Standing standing;
    };
    Transaction tx(m_db);
    std::vector<Candidate> candidates;
    std::set<int> seen;
    // An id counts as seen even when its time rules it out, so the group loop below does not look
    // it up again. Sessions with time 0 never appear, and one at exactly lastTime does, because
    // the next page starts from the newest second of the last.
    auto consider = [&](int id, long long time, long long seq, Standing standing) {
        if (!seen.insert(id).second)
            return;
        if (time > 0 && time >= lastTime)
            candidates.push_back({time, id, seq, standing});
    };
    // His one-to-one sessions, inbox and SMS record, and the group sessions he has used
    // (those of groups he has left come marked).
    {
        // The first half finds sessions by their sides and needs no user row; the second finds
        // group sessions through the user's row.
        Database::Statement own = m_db.Query(
            "SELECT s.id, max(s.last_msg_time, IFNULL(u.change_time, 0)), max(s.last_seq, IFNULL(u.change_seq, 0)), "
            "s.kind FROM chat_sessions s LEFT JOIN session_users u ON u.session_id = s.id AND u.user_id = ?1 "
            "WHERE (s.kind IN (1, 3, 4) AND s.side_a = ?1) OR (s.kind = 1 AND s.side_b = ?1) "
            "UNION ALL "
            "SELECT s.id, max(s.last_msg_time, u.change_time), max(s.last_seq, u.change_seq), s.kind "
            "FROM session_users u JOIN chat_sessions s ON s.id = u.session_id WHERE u.user_id = ?1 AND s.kind = 2",
            viewer);
        while (own.Step()) {
            const int id = own.Int(0);
            // A group session that is in neither set is dropped, although the user still has a row
            // in it.
            if (own.Int(3) != kGroupKind || groupSessions.count(id) != 0)
                consider(id, own.Int64(1), own.Int64(2), kMember);
            else if (leftSessions.count(id) != 0)
                consider(id, own.Int64(1), own.Int64(2), kFormerMember);
        }
    }
    // Groups the viewer belongs to but has no row in: there is no change time of his own, so the
    // session's values stand alone.
    for (int id : groupSessions) {
        if (seen.count(id))
            continue;
        Database::Statement group =
            m_db.Query("SELECT last_msg_time, last_seq FROM chat_sessions WHERE id = ?1 AND kind = 2", id);
        if (group.Step())
            consider(id, group.Int64(0), group.Int64(1), kMember);
    }
    // Oldest first with the id breaking ties. The cursor test below relies on this order, since
    // within one second "already delivered" means an id up to the cursor's.
    std::sort(candidates.begin(), candidates.end(), [](const Candidate& a, const Candidate& b) {
        return a.time != b.time ? a.time < b.time : a.id < b.id;
    });
    // The client asks for the next page from the newest time of a full page.
    // Sessions of that second that the page before delivered, unchanged since,
    // are passed over; the rest of that second follows, however many.
    if (cursor && cursor->time >= 0 && cursor->time == lastTime) {
        const SessionListCursor from = *cursor;
        // With a cursor at time 500, session 7 and seq 40, session 5 at 500 with seq 38 is passed
        // over. With seq 41 it has changed since and is sent again, and session 9 at 500 stays
        // because the page had not reached it.
        candidates.erase(std::remove_if(candidates.begin(), candidates.end(),
                                        [&from](const Candidate& c) {
                                            return c.time == from.time && c.id <= from.sessionId &&
                                                   c.seq <= from.seq;
                                        }),
                         candidates.end());
    }
    const size_t limit = static_cast<size_t>(std::max(0, count));
    // Cuts off the newest ones, so the next page can go on from the last time kept here. A
    // negative count was turned into 0 and gives an empty page.
    if (candidates.size() > limit)
        candidates.resize(limit);
    if (cursor) {
        *cursor = SessionListCursor();
        // Only a full page leaves a cursor; a shorter one ends the list and resets it.
        if (limit > 0 && candidates.size() == limit) {
            cursor->time = candidates.back().time;
            cursor->sessionId = candidates.back().id;
            // Read in the same transaction as the candidates, so a change made after this page
            // draws a higher number and is not mistaken for delivered.
            cursor->seq = m_db.CurrentId("activity");
        }
    }
    // Records are built only after the cut, so the costly part, with its scan for leaving events,
    // is paid just for the sessions on this page.
    Zelk::SessionRecordSeq out(candidates.size());
    for (size_t i = 0; i < candidates.size(); ++i)
        FillRecord(candidates[i].id, viewer, candidates[i].standing, out[i]);
    tx.Commit();
    return out;
}

} // namespace ZelkStandIn
