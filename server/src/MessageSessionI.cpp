/*
 * Serves what a user does with his message sessions: reading messages and session records,
 * recalling a message and changing his own settings. Every operation logs the call, waits while
 * the state is held and checks the ticket before it touches a session; SessionAccess or the group
 * lists then decide what the caller may reach. The two recalls share Withdraw and the four
 * switches share ChangeOwnSetting, so their checks are in one place. Where directory data is
 * needed, it is read before a database transaction opens, because the connection lock comes before
 * the database's.
 */
#include "MessageSessionI.h"

#include "GroupRouting.h"
#include "MessageCommon.h"
#include "MessageLimits.h"
#include "Push.h"
#include "ServiceCommon.h"

#include <json/json.h>

#include <cstdlib>

#include <set>

namespace ZelkStandIn {

namespace {

std::string Header(int userId, int sessionId)
{
    return "userId=" + std::to_string(userId) + " sessionID=" + std::to_string(sessionId);
}

} // namespace

// Works on finished records, since it reads sessionType, memberState and maxMessageIndex from
// them. A record with memberState 1 and maxMessageIndex 0 keeps the typeName it came with, so
// someone with nothing to see in a group is not given its current name.
void MessageSessionI::NameGroups(Zelk::SessionRecordSeq& records)
{
    // Members, and former members (their record shows up to the event that
    // took them out), see the group's name as it stands.
    for (auto& r : records) {
        Zelk::GroupInfo group;
        if ((r.sessionType == kGroupChat || r.sessionType == kDiscussion) &&
            (r.memberState == 0 || r.maxMessageIndex > 0) && m_state->groups.FindBySession(r.sessionID, group))
            r.typeName = group.gname;
    }
}

Zelk::SetSessionConfigResponse MessageSessionI::setSessionConfig(const Zelk::SetSessionConfigRequest& req,
                                                                 const Ice::Current& current)
{
    m_state->Record("MessageSession.setSessionConfig", current.ctx,
                    Header(req.userId, req.sessionID) + " configType=" + std::to_string(req.configType) +
                        " configValue=" + std::to_string(req.configValue));
    m_state->WaitWhileHeld();
    Zelk::SetSessionConfigResponse resp;
    if (!m_state->TicketValid(req.userId, req.deviceRegId, req.loginTicket, current)) {
        resp.retCode = kLoginRefused;
        return resp;
    }
    if (req.config.size() > kMaxUserConfigBytes) {
        resp.retCode = kMessageTooLarge;
        return resp;
    }
    if (!IsUtf8(req.config)) {
        resp.retCode = kBadRequest;
        return resp;
    }
    // The access check and the write share one transaction, so the membership that was checked is
    // the one the write relies on. The size and text checks above need no database and are done
    // before it opens.
    Database::Transaction tx(m_state->db);
    // Someone who has left a group (or was in it when it was dissolved) may
    // still delete its session from his list; nobody else reaches it.
    int access = SessionAccess(*m_state, req.sessionID, req.userId);
    int gid = 0;
    // The order of the tests matters: KindOf fills gid, which WasMember then uses. Only kNotMember
    // is lifted here; kNoSuchSession stays a refusal.
    if (access == kNotMember && m_state->messages.KindOf(req.sessionID, &gid) == MessageStore::kGroupKind &&
        m_state->groups.WasMember(gid, req.userId))
        access = 0;
    resp.retCode = access;
    if (access == 0)
        m_state->messages.SetUserConfig(req.sessionID, req.userId, req.config);
    tx.Commit();
    return resp;
}

Zelk::GetSessionMessageResponse MessageSessionI::getSessionMessage(const Zelk::GetSessionMessageRequest& req,
                                                                   const Ice::Current& current)
{
    m_state->Record("MessageSession.getSessionMessage", current.ctx,
                    Header(req.userId, req.sessionID) + " msgIdx=" + std::to_string(req.msgIdx) +
                        " count=" + std::to_string(req.count));
    m_state->WaitWhileHeld();
    Zelk::GetSessionMessageResponse resp;
    if (!m_state->TicketValid(req.userId, req.deviceRegId, req.loginTicket, current)) {
        resp.retCode = kLoginRefused;
        return resp;
    }
    // The assignment inside the test also sets the success code, as SessionAccess returns 0 when
    // the user may read.
    if ((resp.retCode = SessionAccess(*m_state, req.sessionID, req.userId)) != 0)
        return resp;
    // A request for 20 messages passes as 20, one for 100 is cut to 25.
    m_state->messages.Page(req.sessionID, req.msgIdx, std::min(req.count, kMaxMessagePage), resp.msgList);
    return resp;
}

Zelk::GetSessionListResponse MessageSessionI::getSessionList(const Zelk::GetSessionListRequest& req,
                                                             const Ice::Current& current)
{
    m_state->Record("MessageSession.getSessionList", current.ctx,
                    "userId=" + std::to_string(req.userId) + " lastTime=" + std::to_string(req.lastTime) +
                        " count=" + std::to_string(req.count));
    m_state->WaitWhileHeld();
    Zelk::GetSessionListResponse resp;
    if (!m_state->TicketValid(req.userId, req.deviceRegId, req.loginTicket, current)) {
        resp.retCode = kLoginRefused;
        return resp;
    }
    resp.retCode = 0;
    // The page goes on where this connection's last full page ended.
    SessionListCursor cursor;
    {
        // The cursor is copied out here and written back below under a second lock, so the
        // connection lock is free while the list is read. The session entry is looked up anew each
        // time because a pointer to it must not be used once the lock is released. Without an
        // entry the list starts from a default cursor.
        std::lock_guard<std::mutex> lock(m_state->mutex);
        if (SessionEntry* session = m_state->CallerSession(current))
            cursor = session->listCursor;
    }
    // Current membership is kept by the groups, not by the message store, so List has to be told
    // which group sessions the user is in and, separately, which he has left.
    std::set<int> groupSessions;
    for (const Zelk::GroupInfo& g : m_state->groups.GroupsOf(req.userId))
        groupSessions.insert(g.session_id);
    // A count of -5 or 0 gives 0, 50 stays 50 and 500 becomes 200.
    int count = req.count <= 0 ? 0 : std::min(req.count, kMaxSessionPage);
    resp.sessionList = m_state->messages.List(req.userId, groupSessions, m_state->groups.SessionsLeftBy(req.userId),
                                              req.lastTime, count, &cursor);
    {
        std::lock_guard<std::mutex> lock(m_state->mutex);
        if (SessionEntry* session = m_state->CallerSession(current))
            session->listCursor = cursor;
    }
    NameGroups(resp.sessionList);
    return resp;
}

Zelk::GetSessionInfoResponse MessageSessionI::getSessionInfo(const Zelk::GetSessionInfoRequest& req,
                                                             const Ice::Current& current)
{
    m_state->Record("MessageSession.getSessionInfo", current.ctx,
                    "userId=" + std::to_string(req.userId) + " sessions=" + std::to_string(req.sessionIDs.size()));
    m_state->WaitWhileHeld();
    Zelk::GetSessionInfoResponse resp;
    if (!m_state->TicketValid(req.userId, req.deviceRegId, req.loginTicket, current)) {
        resp.retCode = kLoginRefused;
        return resp;
    }
    if (req.sessionIDs.size() > kMaxSessionIds) {
        resp.retCode = kListTooLong;
        return resp;
    }
    resp.retCode = 0;
    // Each session once, however often it is named: a former member's record
    // reads the group's events.
    std::set<int> asked;
    // An id that is unknown, or that the caller may learn nothing about, is passed over without an
    // error, so the answer can hold fewer records than the request has ids.
    for (int id : req.sessionIDs) {
        if (!asked.insert(id).second)
            continue;
        int access = SessionAccess(*m_state, id, req.userId);
        // Other people's one-to-one sessions are left out; of a group he is
        // not in, the caller learns only that (memberState 1), and a former
        // member what he saw until he was taken out.
        int gid = 0;
        // Asked after SessionAccess on purpose: that call creates the session of a group nobody
        // has written to yet, and before it KindOf would answer kNone for such a group.
        bool group = m_state->messages.KindOf(id, &gid) == MessageStore::kGroupKind;
        if (access != 0 && !(access == kNotMember && group))
            continue;
        // WasMember is reached only when access was refused, and by then the test above has made
        // sure that the session is a group's and gid is filled in.
        const MessageStore::Standing standing = access == 0 ? MessageStore::kMember
                                                : m_state->groups.WasMember(gid, req.userId)
                                                    ? MessageStore::kFormerMember
                                                    : MessageStore::kOutsider;
        Zelk::SessionRecord record;
        if (m_state->messages.Record(id, req.userId, standing, record))
            resp.sessionList.push_back(record);
    }
    NameGroups(resp.sessionList);
    return resp;
}

Zelk::CancelMessageResponse MessageSessionI::cancelMessage(const Zelk::CancelMessageRequest& req,
                                                           const Ice::Current& current)
{
    Zelk::CancelMessageResponse resp;
    resp.retCode = Withdraw("MessageSession.cancelMessage", req.deviceRegId, req.userId, req.loginTicket,
                            req.sessionID, req.msgID, req.msgIdx, false, current);
    return resp;
}

Zelk::CancelMessageByAdminResponse MessageSessionI::cancelMessageByAdmin(const Zelk::CancelMessageByAdminRequest& req,
                                                                         const Ice::Current& current)
{
    Zelk::CancelMessageByAdminResponse resp;
    resp.retCode = Withdraw("MessageSession.cancelMessageByAdmin", req.deviceRegId, req.userId, req.loginTicket,
                            req.sessionID, req.msgID, req.msgIdx, true, current);
    return resp;
}

// The recall time in seconds, read from the corporation's configuration at each call. A missing
// entry, or a text that does not begin with a number, gives 0, which Withdraw takes as no limit.
// It locks the state's mutex, so call it before a transaction opens.
int MessageSessionI::RecallSeconds()
{
    std::lock_guard<std::mutex> lock(m_state->mutex);
    for (const Zelk::CorpConfig& c : m_state->corp.corpConfig)
        if (c.configName == "zelk_config_message_cancel_expire")
            return std::atoi(c.configValue.c_str());
    return 0;
}

// Carries out both kinds of recall and returns the result code, 0 on success. It finds the
// message, checks the right to withdraw it, marks it, then stores and pushes an event that tells
// the session's clients. The send rate is charged after the other refusals, so a recall turned
// down for another reason uses none of it.
int MessageSessionI::Withdraw(const char* operation, int deviceRegId, int userId, const Ice::ByteSeq& ticket,
                              int sessionId, int msgId, int msgIdx, bool byAdmin, const Ice::Current& current)
{
    m_state->Record(operation, current.ctx,
                    Header(userId, sessionId) + " msgID=" + std::to_string(msgId) +
                        " msgIdx=" + std::to_string(msgIdx));
    m_state->WaitWhileHeld();
    if (!m_state->TicketValid(userId, deviceRegId, ticket, current))
        return kLoginRefused;
    Zelk::UserSummary me;
    // This lookup and RecallSeconds must stay above the transaction: FindUser throws when the
    // thread already holds the database.
    if (!FindUser(*m_state, userId, me))
        return kNoSuchSession;
    const int limit = byAdmin ? 0 : RecallSeconds();
    // The mark on the message and the event that announces it are written in this one transaction.
    // Each refusal below returns without reaching Commit.
    Database::Transaction tx(m_state->db);
    int gid = 0;
    const MessageStore::Kind kind = m_state->messages.KindOf(sessionId, &gid);
    // Only one-to-one and group messages can be recalled; another existing kind, such as a
    // broadcast inbox, gives kNotAllowed.
    if (kind != MessageStore::kOneToOneKind && kind != MessageStore::kGroupKind)
        return kind == MessageStore::kNone ? kNoSuchSession : kNotAllowed;
    if (int access = SessionAccess(*m_state, sessionId, userId))
        return access;
    // Named by both its id and its index, so a stale index cannot hit
    // another message.
    Zelk::SessionMessage target;
    if (!m_state->messages.Find(sessionId, msgIdx, target) || target.msgID != msgId)
        return kNoSuchSession;
    // A second recall of the same message ends here, so no second event is stored or pushed. The
    // emptiness test must come first, as the flag's first letter is read after it.
    if (!target.msgFlag.empty() && (target.msgFlag[0] == 'C' || target.msgFlag[0] == 'D' || target.msgFlag[0] == 'E'))
        return kNothingChanged;
    Zelk::GroupInfo group;
    if (byAdmin) {
        // The group's own list of owner and managers decides, never the
        // client's view of it.
        bool manager = false;
        // Find also fills group, which DeliverToGroup needs below; the branch for a sender's own
        // recall fills it with its own Find. In a one-to-one session manager stays false, so a
        // recall by an admin is refused there.
        if (kind == MessageStore::kGroupKind && m_state->groups.Find(gid, group))
            for (const Zelk::GroupMember& m : m_state->groups.Members(gid))
                manager = manager || (m.member_id == userId && (m.role == 0 || m.role == 2));
        if (!manager)
            return kNoGroupRight;
    } else {
        if (target.sender != userId)
            return kForeignSender;
        // With a limit of 120, a message 120 seconds old can still be recalled and one of 121
        // seconds cannot. Managers are not held to the limit.
        if (limit > 0 && m_state->WallSeconds() - target.sendTime > limit)
            return kRecallTooLate;
        if (kind == MessageStore::kGroupKind && !m_state->groups.Find(gid, group))
            return kNoSuchSession;
    }
    // The recall's event below is a message of the session, stored and pushed
    // to all its members: it counts against the caller's send rate like one.
    if (int code = CheckSendRate(*m_state, userId))
        return code;
    // CheckRecall later reads this letter when a client repeats the event: 'C' backs a repeat by
    // the sender, 'D' one that says byAdmin.
    m_state->messages.MarkWithdrawn(sessionId, msgIdx, byAdmin ? 'D' : 'C');

    // The event every client of the session marks the message by; it is
    // stored like any message, so devices that sign in later learn it too.
    Json::Value event;
    // The keys and value types must match what CheckRecall reads, down to the spelling "msgIdex".
    // It takes byAdmin only as an integer, so a JSON true would count as a sender's own recall.
    event["event"] = "CancelMessage";
    event["msgID"] = msgId;
    event["msgIdex"] = msgIdx;
    event["byAdmin"] = byAdmin ? 1 : 0;
    Json::StreamWriterBuilder writer;
    // Empty indentation makes the writer put the whole event on one line.
    writer["indentation"] = "";
    const std::string text = Json::writeString(writer, event);
    Zelk::SessionMessage msg;
    msg.msgID = 0;
    msg.msgType = 0;
    msg.contentType = kEventContentType;
    msg.content.assign(text.begin(), text.end());
    msg.receiver = kind == MessageStore::kGroupKind ? gid : target.receiver;
    // Fills in the sender, which the delivery below compares with each recipient to leave out the
    // asking device. It also sets the message's id and index to 0.
    StampSender(me, deviceRegId, msg);
    // The asking device knows from the answer.
    if (kind == MessageStore::kGroupKind) {
        // Stores the event, keeps it out of the members' unread messages and pushes it; the other
        // branch does these steps itself for two people.
        DeliverToGroup(m_state, group, deviceRegId, msg);
    } else {
        // If user 7 recalls a message he sent to 9, peer is 9: the event is kept out of 9's unread
        // messages and goes to 7's other devices and to 9. In a chat with himself peer equals
        // userId, and the tests below keep him from being pushed the event twice.
        const int peer = target.sender == userId ? target.receiver : target.sender;
        const Zelk::SessionMessage stored = m_state->messages.Append(sessionId, msg);
        if (peer != userId)
            m_state->messages.SkipUnread(sessionId, stored.msgIndex, {peer});
        PushUserMsg(m_state, userId, deviceRegId, stored);
        if (peer != userId)
            PushUserMsg(m_state, peer, 0, stored);
    }
    tx.Commit();
    return 0;
}

// Runs the checks common to the settings a user makes for himself, then calls change inside the
// transaction. The callback is used only before this method returns, so callers may capture their
// locals by reference.
int MessageSessionI::ChangeOwnSetting(const char* operation, int deviceRegId, int userId,
                                      const Ice::ByteSeq& ticket, int sessionId, const Ice::Current& current,
                                      const std::function<bool()>& change)
{
    m_state->Record(operation, current.ctx, Header(userId, sessionId));
    m_state->WaitWhileHeld();
    if (!m_state->TicketValid(userId, deviceRegId, ticket, current))
        return kLoginRefused;
    Database::Transaction tx(m_state->db);
    // Only a session the caller is in (or the one-to-one side of) is his to set.
    if (int access = SessionAccess(*m_state, sessionId, userId))
        return access;
    // A false from change means there was nothing to set and is reported as kNoSuchSession.
    const int code = change() ? 0 : kNoSuchSession;
    tx.Commit();
    return code;
}

Zelk::SetTopSessionResponse MessageSessionI::setTopSession(const Zelk::SetTopSessionRequest& req,
                                                           const Ice::Current& current)
{
    Zelk::SetTopSessionResponse resp;
    resp.setTopTime = 0;
    // Taken once, so that the time stored and the time returned to the client are the same. After
    // a refusal setTopTime stays 0.
    const long long now = m_state->messages.CurrentTime();
    resp.retCode = ChangeOwnSetting("MessageSession.setTopSession", req.deviceRegId, req.userId, req.loginTicket,
                                    req.sessionID, current,
                                    [&] { return m_state->messages.SetTopTime(req.sessionID, req.userId, now); });
    if (resp.retCode == 0)
        resp.setTopTime = now;
    return resp;
}

// The same write as setTopSession with the time 0, which therefore stands for a session that is
// not on top.
Zelk::CancelTopSessionResponse MessageSessionI::cancelTopSession(const Zelk::CancelTopSessionRequest& req,
                                                                 const Ice::Current& current)
{
    Zelk::CancelTopSessionResponse resp;
    resp.retCode = ChangeOwnSetting("MessageSession.cancelTopSession", req.deviceRegId, req.userId, req.loginTicket,
                                    req.sessionID, current,
                                    [&] { return m_state->messages.SetTopTime(req.sessionID, req.userId, 0); });
    return resp;
}

// Stores the wanted state instead of flipping the old one, so a repeated request leaves the
// session as it is.
Zelk::SwitchMessageOffResponse MessageSessionI::switchMessageOff(const Zelk::SwitchMessageOffRequest& req,
                                                                 const Ice::Current& current)
{
    Zelk::SwitchMessageOffResponse resp;
    resp.retCode = ChangeOwnSetting("MessageSession.switchMessageOff", req.deviceRegId, req.userId, req.loginTicket,
                                    req.sessionID, current,
                                    [&] { return m_state->messages.SetMessageOff(req.sessionID, req.userId, true); });
    return resp;
}

// The stored flag says that messages are off, so switching them on writes false.
Zelk::SwitchMessageOnResponse MessageSessionI::switchMessageOn(const Zelk::SwitchMessageOnRequest& req,
                                                               const Ice::Current& current)
{
    Zelk::SwitchMessageOnResponse resp;
    resp.retCode = ChangeOwnSetting("MessageSession.switchMessageOn", req.deviceRegId, req.userId, req.loginTicket,
                                    req.sessionID, current,
                                    [&] { return m_state->messages.SetMessageOff(req.sessionID, req.userId, false); });
    return resp;
}

} // namespace ZelkStandIn
