#include "MessageStore.h"

#include "MessageLimits.h"

#include <algorithm>
#include <ctime>

namespace ZelkStandIn {

MessageStore::MessageStore(Clock clock) : m_clock(clock)
{
}

long long MessageStore::Now() const
{
    return m_clock ? m_clock() : static_cast<long long>(std::time(nullptr));
}

const MessageStore::Session* MessageStore::FindLocked(int sessionId) const
{
    auto it = m_sessions.find(sessionId);
    return it == m_sessions.end() ? nullptr : &it->second;
}

MessageStore::Session& MessageStore::NewSessionLocked(Kind kind)
{
    int id = ++m_nextSessionId;
    Session& s = m_sessions[id];
    s.id = id;
    s.kind = kind;
    return s;
}

int MessageStore::ReserveSessionId()
{
    std::lock_guard<std::mutex> lock(m_mutex);
    return ++m_nextSessionId;
}

int MessageStore::OneToOneSession(int a, const std::string& aName, int b, const std::string& bName)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    auto key = std::make_pair(std::min(a, b), std::max(a, b));
    auto it = m_pairs.find(key);
    if (it != m_pairs.end())
        return it->second;
    Session& s = NewSessionLocked(kOneToOneKind);
    s.type = kOneToOne;
    s.creater = a;
    s.createrName = aName;
    s.typeId = b;
    s.typeName = bName;
    s.sides = {a, b};
    m_pairs[key] = s.id;
    m_sessionsOfUser[a].insert(s.id);
    m_sessionsOfUser[b].insert(s.id);
    return s.id;
}

int MessageStore::FindOneToOne(int a, int b) const
{
    std::lock_guard<std::mutex> lock(m_mutex);
    auto it = m_pairs.find(std::make_pair(std::min(a, b), std::max(a, b)));
    return it == m_pairs.end() ? 0 : it->second;
}

int MessageStore::BroadcastSession(int userId, const std::string& name)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    auto it = m_broadcastOf.find(userId);
    if (it != m_broadcastOf.end())
        return it->second;
    Session& s = NewSessionLocked(kBroadcastKind);
    s.type = kBroadcast;
    s.typeId = kBroadcastTypeId;
    s.typeName = "广播消息";
    s.creater = userId;
    s.createrName = name;
    s.sides = {userId};
    m_broadcastOf[userId] = s.id;
    m_sessionsOfUser[userId].insert(s.id);
    return s.id;
}

void MessageStore::EnsureGroupSession(int sessionId, int gid, int sessionType, int creater,
                                      const std::string& createrName, const std::string& name)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    Session& s = m_sessions[sessionId];
    if (s.kind != kNone)
        return;
    s.id = sessionId;
    s.kind = kGroupKind;
    s.type = sessionType;
    s.typeId = gid;
    s.typeName = name;
    s.creater = creater;
    s.createrName = createrName;
    s.gid = gid;
}

MessageStore::Kind MessageStore::KindOf(int sessionId, int* gid) const
{
    std::lock_guard<std::mutex> lock(m_mutex);
    const Session* s = FindLocked(sessionId);
    if (!s)
        return kNone;
    if (gid)
        *gid = s->gid;
    return s->kind;
}

bool MessageStore::IsSide(int sessionId, int userId) const
{
    std::lock_guard<std::mutex> lock(m_mutex);
    const Session* s = FindLocked(sessionId);
    return s && s->sides.count(userId);
}

int MessageStore::NewMessageId()
{
    std::lock_guard<std::mutex> lock(m_mutex);
    return ++m_nextMessageId;
}

Zelk::SessionMessage MessageStore::Append(int sessionId, Zelk::SessionMessage msg)
{
    long long now = Now();
    std::lock_guard<std::mutex> lock(m_mutex);
    Session& s = m_sessions[sessionId];
    msg.sessionID = sessionId;
    msg.sessionType = s.type;
    msg.msgIndex = static_cast<int>(s.messages.size()) + 1;
    msg.sendTime = now;
    if (msg.msgID == 0)
        msg.msgID = ++m_nextMessageId;
    s.messages.push_back(msg);
    s.lastMsgTime = now;

    for (auto& u : s.users) {
        if (!u.second.config.empty() && u.second.config[0] == 'D') {
            u.second.config.clear();
            u.second.changeTime = now;
        }
    }
    // In a broadcast inbox the sender is someone else: only the owner's own
    // broadcasts count as read.
    if (s.kind != kBroadcastKind || s.sides.count(msg.sender)) {
        UserState& sender = s.users[msg.sender];
        sender.readIndex = msg.msgIndex;
        SettleMention(s, sender);
    }
    if (msg.atState == 0) {
        for (int id : msg.atMemberIdList) {
            if (id == msg.sender)
                continue;
            UserState& mentioned = s.users[id];
            mentioned.atMsgID = msg.msgID;
            mentioned.atRead = false;
        }
    }
    return msg;
}

void MessageStore::SettleMention(const Session& s, UserState& u)
{
    // The mention is read once the message that carried it is.
    if (u.atRead || u.atMsgID == 0)
        return;
    for (auto& m : s.messages)
        if (m.msgID == u.atMsgID && m.msgIndex <= u.readIndex)
            u.atRead = true;
}

bool MessageStore::MarkRead(int sessionId, int userId, int index, int& readIndex, int* previous)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    auto it = m_sessions.find(sessionId);
    if (it == m_sessions.end())
        return false;
    Session& s = it->second;
    UserState& u = s.users[userId];
    int newest = static_cast<int>(s.messages.size());
    if (previous)
        *previous = u.readIndex;
    u.readIndex = std::max(u.readIndex, std::min(index, newest));
    SettleMention(s, u);
    readIndex = u.readIndex;
    return true;
}

bool MessageStore::ChangeUserState(int sessionId, int userId, const std::function<void(UserState&)>& change)
{
    long long now = Now();
    std::lock_guard<std::mutex> lock(m_mutex);
    auto it = m_sessions.find(sessionId);
    if (it == m_sessions.end())
        return false;
    UserState& u = it->second.users[userId];
    change(u);
    u.changeTime = now;
    return true;
}

bool MessageStore::SetUserConfig(int sessionId, int userId, const std::string& config)
{
    return ChangeUserState(sessionId, userId, [&config](UserState& u) { u.config = config; });
}

bool MessageStore::SetTopTime(int sessionId, int userId, long long topTime)
{
    return ChangeUserState(sessionId, userId, [topTime](UserState& u) { u.topTime = topTime; });
}

bool MessageStore::SetMessageOff(int sessionId, int userId, bool off)
{
    return ChangeUserState(sessionId, userId, [off](UserState& u) { u.msgOff = off; });
}

bool MessageStore::SetLastMessageTime(int sessionId, long long time)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    auto it = m_sessions.find(sessionId);
    if (it == m_sessions.end())
        return false;
    it->second.lastMsgTime = time;
    for (auto& u : it->second.users)
        u.second.changeTime = std::min(u.second.changeTime, time);
    return true;
}

void MessageStore::Touch(int sessionId, int userId)
{
    long long now = Now();
    std::lock_guard<std::mutex> lock(m_mutex);
    auto it = m_sessions.find(sessionId);
    if (it != m_sessions.end())
        it->second.users[userId].changeTime = now;
}

bool MessageStore::Page(int sessionId, int upTo, int count, Zelk::SessionMessageSeq& out) const
{
    std::lock_guard<std::mutex> lock(m_mutex);
    const Session* s = FindLocked(sessionId);
    if (!s)
        return false;
    out.clear();
    int newest = static_cast<int>(s->messages.size());
    int last = std::min(upTo, newest);
    if (count <= 0 || last < 1)
        return true;
    int first = std::max(1, last - count + 1);
    out.assign(s->messages.begin() + (first - 1), s->messages.begin() + last);
    return true;
}

Zelk::SessionMessageSeq MessageStore::Messages(int sessionId) const
{
    std::lock_guard<std::mutex> lock(m_mutex);
    const Session* s = FindLocked(sessionId);
    return s ? s->messages : Zelk::SessionMessageSeq();
}

long long MessageStore::ActiveTime(const Session& s, int viewer) const
{
    auto u = s.users.find(viewer);
    return std::max(s.lastMsgTime, u == s.users.end() ? 0LL : u->second.changeTime);
}

void MessageStore::FillRecord(const Session& s, int viewer, bool member, Zelk::SessionRecord& r) const
{
    r = Zelk::SessionRecord();
    r.sessionID = s.id;
    r.sessionType = s.type;
    r.typeID = s.typeId;
    r.pMsgOffFlag = 1;
    r.mMsgOffFlag = 1;
    r.atReadFlag = 1;
    r.activeTime = ActiveTime(s, viewer);
    if (!member) {
        // Someone outside the session learns that he is outside, nothing more.
        r.memberState = 1;
        return;
    }
    r.typeName = s.typeName;
    r.creater = s.creater;
    r.createrName = s.createrName;
    r.maxMessageIndex = static_cast<int>(s.messages.size());
    r.lastMsgTime = s.lastMsgTime;
    auto u = s.users.find(viewer);
    if (u != s.users.end()) {
        r.userReadIndex = u->second.readIndex;
        r.userConfig = u->second.config;
        r.atReadFlag = u->second.atRead ? 1 : 0;
        r.atMsgID = u->second.atMsgID;
        r.setTopTime = u->second.topTime;
        r.pMsgOffFlag = u->second.msgOff ? 0 : 1;
    }
    if (!s.messages.empty()) {
        const Zelk::SessionMessage& last = s.messages.back();
        r.contentType = last.contentType;
        r.lastSender = last.sender;
        r.senderName = last.senderText;
        // A long last message would push a full page over the message
        // limit; the list then shows no summary for that session.
        if (last.content.size() <= kMaxListedLastMessage)
            r.lastMessage = last.content;
    }
}

bool MessageStore::Record(int sessionId, int viewer, bool member, Zelk::SessionRecord& out) const
{
    std::lock_guard<std::mutex> lock(m_mutex);
    const Session* s = FindLocked(sessionId);
    if (!s)
        return false;
    FillRecord(*s, viewer, member, out);
    return true;
}

Zelk::SessionRecordSeq MessageStore::List(int viewer, const std::set<int>& groupSessions, long long lastTime,
                                          int count) const
{
    std::lock_guard<std::mutex> lock(m_mutex);
    struct Candidate
    {
        long long time;
        int id;
        bool member;
    };
    std::vector<Candidate> candidates;
    auto consider = [&](const Session& s, bool member) {
        long long t = ActiveTime(s, viewer);
        if (t > 0 && t >= lastTime)
            candidates.push_back({t, s.id, member});
    };
    auto own = m_sessionsOfUser.find(viewer);
    if (own != m_sessionsOfUser.end())
        for (int id : own->second)
            consider(m_sessions.at(id), true);
    for (auto& entry : m_sessions) {
        const Session& s = entry.second;
        if (s.kind != kGroupKind)
            continue;
        if (groupSessions.count(s.id))
            consider(s, true);
        else if (s.users.count(viewer))
            consider(s, false); // he used it and has left
    }
    std::sort(candidates.begin(), candidates.end(), [](const Candidate& a, const Candidate& b) {
        return a.time != b.time ? a.time < b.time : a.id < b.id;
    });
    // The client asks for the next page from the newest time of a full page.
    // So a page never ends inside a second: it takes the rest of that second
    // along (within a bound), and a page that would hold nothing but the
    // asked second passes over it, as the page before delivered it whole.
    size_t limit = static_cast<size_t>(std::max(0, count));
    if (limit == 0)
        return Zelk::SessionRecordSeq();
    if (candidates.size() > limit && candidates[limit - 1].time == lastTime)
        candidates.erase(std::remove_if(candidates.begin(), candidates.end(),
                                        [lastTime](const Candidate& c) { return c.time == lastTime; }),
                         candidates.end());
    size_t take = std::min(limit, candidates.size());
    while (take < candidates.size() && take < limit + kSessionPageTieAllowance &&
           candidates[take].time == candidates[take - 1].time)
        ++take;
    candidates.resize(take);
    Zelk::SessionRecordSeq out(candidates.size());
    for (size_t i = 0; i < candidates.size(); ++i)
        FillRecord(m_sessions.at(candidates[i].id), viewer, candidates[i].member, out[i]);
    return out;
}

} // namespace ZelkStandIn
