#include "UserManagerI.h"

#include "MessageCommon.h"
#include "ServiceCommon.h"
#include "Pinyin.h"
#include "Push.h"
#include "Sessions.h"

#include <json/json.h>

#include <set>
#include <algorithm>
#include <sstream>

namespace ZelkStandIn {

namespace {
// A search answers at most this many persons, whatever the client asks.
const int kMaxSearchHits = 200;
// The notice that tells a client a person's picture changed: {"userId", "iconUrl"}.
const char kUserInfoChangedNotice[] = "USER_INFO_CHANGED";

// A request about a list of users: records and waits, then 0 when the ticket
// is the caller's and the list is not too long, else the refusal.
template <class Request>
int UserListCheck(const StandInStatePtr& state, const char* operation, const Request& req,
                  const Ice::Current& current)
{
    state->Record(operation, current.ctx, std::to_string(req.userIds.size()) + " users");
    state->WaitWhileHeld();
    if (!state->TicketValid(req.userId, req.deviceRegId, req.loginTicket, current))
        return kLoginRefused;
    return req.userIds.size() > kUserIdsMax ? kTooLarge : 0;
}

// About the size a person takes in an answer. Users fill in parts of their
// records themselves, so answers that list persons stop at a size, not only
// at a count; whoever is left out is left out as an unknown id is.
size_t AnswerSize(const Zelk::UserSummary& u, const Zelk::UserDetailInfo& d)
{
    return 96 + u.name.size() + u.name2.size() + u.ename.size() + u.loginName.size() + u.signature.size() +
           u.icon_url.size() + d.full_spell.size() + d.short_spell.size() + d.source.size() + d.source_id.size() +
           d.email.size() + d.phone.size() + d.telephone.size() + d.position.size() + d.short_no.size() +
           d.region.size();
}
const size_t kPersonsAnswerBytes = 512 * 1024;

// Adds the person when the answer has room for him; false when it has not.
template <class Response>
bool AddPerson(Response& resp, size_t& bytes, const Zelk::UserSummary& u, const Zelk::UserDetailInfo& d)
{
    const size_t size = AnswerSize(u, d);
    if (bytes + size > kPersonsAnswerBytes)
        return false;
    bytes += size;
    resp.users.push_back(u);
    resp.details.push_back(d);
    return true;
}
} // namespace

int UserManagerI::LoginRefusal(const Zelk::LoginRequest& req, const Ice::Current& current, int& index)
{
    auto dev = m_state->devices.find(req.deviceRegId);
    SessionEntry* session = m_state->CallerSession(current);
    // A device logs in only through its own command connection.
    if (dev == m_state->devices.end() || dev->second.invalid || !session || session->deviceRegId != req.deviceRegId)
        return Zelk::SessionRefusedInvalidDevice;
    index = m_state->corp.FindUserByLogin(req.account);
    if (req.corpId != DemoCorp::kCorpId)
        return kLoginRefused;
    // An unknown account gets the wrong-password answer, so the answer never
    // tells which accounts exist.
    if (index < 0)
        return kWrongPassword;
    auto refusal = m_state->loginRefusals.find(req.account);
    if (refusal != m_state->loginRefusals.end())
        return refusal->second;
    if (m_state->lockedAccounts.count(req.account) || m_state->lockout.Locked(req.account, m_state->Now()))
        return kAccountLocked;
    return 0;
}

Zelk::LoginResponse UserManagerI::login(const Zelk::LoginRequest& req, const Ice::Current& current)
{
    m_state->Record("UserManager.login", current.ctx,
                    "account=" + req.account + " deviceRegId=" + std::to_string(req.deviceRegId));
    m_state->WaitWhileHeld();
    Zelk::LoginResponse resp;
    resp.userId = 0;
    if (!TextsWithin(kNameTextMax, {&req.account, &req.password})) {
        resp.retCode = kTooLarge;
        return resp;
    }
    // A changed password is kept as a slow hash: it is checked without the
    // lock, and only for a sign-in that nothing else refuses (a locked
    // account's tries cost no hashing), its outcome used below.
    int userId = 0;
    {
        std::lock_guard<std::mutex> lock(m_state->mutex);
        int index = -1;
        if ((resp.retCode = LoginRefusal(req, current, index)) != 0)
            return resp;
        userId = m_state->corp.users[static_cast<size_t>(index)].pid;
    }
    const bool passwordRight = m_state->accounts.PasswordMatches(userId, req.password, m_state->demoPasswordHash);

    std::unique_lock<std::mutex> lock(m_state->mutex);
    int index = -1;
    if ((resp.retCode = LoginRefusal(req, current, index)) != 0)
        return resp;
    auto dev = m_state->devices.find(req.deviceRegId);
    SessionEntry* session = m_state->CallerSession(current);
    const auto now = m_state->Now();
    if (!passwordRight || m_state->corp.users[static_cast<size_t>(index)].pid != userId) {
        resp.retCode = m_state->lockout.Fail(req.account, now) ? kAccountLocked : kWrongPassword;
        return resp;
    }
    // A sign-in brings the user online to every signed-in device (and his
    // logout takes him off again): it counts against his send rate like a
    // presence change. Only the right password spends it, so nobody else
    // uses up a user's rate.
    if ((resp.retCode = CheckSendRate(*m_state, userId)) != 0)
        return resp;
    m_state->lockout.Succeed(req.account);
    const Zelk::UserSummary& user = m_state->corp.users[static_cast<size_t>(index)];
    // Whom this computer carried until now: a program that ended without a
    // logout leaves its user signed in on the device, and the device's next
    // connection takes that sign-in over. Another user's sign-in here ends it.
    std::set<int> former;
    for (int carried : {dev->second.userId, session->userId})
        if (carried != 0 && carried != user.pid)
            former.insert(carried);
    Database::Transaction tx(m_state->db); // the sign-in is written in one commit
    std::vector<KickedSession> kicked = SignOffElsewhere(*m_state, user.pid, req.deviceRegId);
    std::string ticket = RandomBytes(16);
    m_state->tickets[user.pid] = AccountBook::TicketDigest(ticket);
    m_state->accounts.SaveSignIn(user.pid, m_state->tickets[user.pid]);
    dev->second.userId = user.pid;
    m_state->SaveDevice(dev->first);
    tx.Commit();
    session->userId = user.pid;
    std::vector<int> wentOffline;
    for (int other : former)
        if (!m_state->SignedInElsewhere(other, std::string()) && m_state->GoOffline(other))
            wentOffline.push_back(other);
    const bool cameOnline = m_state->ComeOnline(user.pid, req.deviceRegId);
    resp.retCode = 0;
    resp.userId = user.pid;
    resp.loginTicket.assign(ticket.begin(), ticket.end());
    resp.loginDict["userName"] = user.name;
    resp.loginDict["loginName"] = user.loginName;
    resp.loginDict["departmentID"] = std::to_string(user.department_id);
    lock.unlock();
    for (const KickedSession& k : kicked)
        NotifyKickedOffAndEnd(k, resp.userId);
    for (int other : wentOffline)
        PushPresence(m_state, other, req.deviceRegId, Zelk::Offline);
    if (cameOnline)
        PushPresence(m_state, user.pid, req.deviceRegId, kPresenceOnline);
    return resp;
}

Zelk::LogoutResponse UserManagerI::logout(const Zelk::LogoutRequest& req, const Ice::Current& current)
{
    m_state->Record("UserManager.logout", current.ctx, "userId=" + std::to_string(req.userId));
    m_state->WaitWhileHeld();
    Zelk::LogoutResponse resp;
    if (!m_state->TicketValid(req.userId, req.deviceRegId, req.loginTicket, current)) {
        resp.retCode = kLoginRefused;
        return resp;
    }
    bool wentOffline = false;
    {
        std::lock_guard<std::mutex> lock(m_state->mutex);
        m_state->tickets.erase(req.userId);
        m_state->accounts.DropSignIn(req.userId);
        if (SessionEntry* session = m_state->CallerSession(current))
            session->userId = 0;
        auto dev = m_state->devices.find(req.deviceRegId);
        if (dev != m_state->devices.end() && dev->second.userId == req.userId) {
            dev->second.userId = 0;
            m_state->SaveDevice(dev->first);
        }
        wentOffline = m_state->GoOffline(req.userId);
    }
    m_state->SignedOut(req.userId);
    // The others hear of it now, not at their next question.
    if (wentOffline)
        PushPresence(m_state, req.userId, req.deviceRegId, Zelk::Offline);
    resp.retCode = 0;
    return resp;
}

namespace {
const char* const kFileStoreDomain = "ZELK_INNER_DOMAIN";
}

Zelk::GetSsoTokenResponse UserManagerI::getSsoToken(const Zelk::GetSsoTokenRequest& req, const Ice::Current& current)
{
    std::ostringstream detail;
    detail << "userId=" << req.userId << " flag=" << req.tokenFlag << " domains=";
    for (size_t i = 0; i < req.domains.size() && i < kDomainsMax; ++i)
        detail << req.domains[i].substr(0, kNameTextMax) << ";";
    m_state->Record("UserManager.getSsoToken", current.ctx, detail.str());
    m_state->WaitWhileHeld();
    Zelk::GetSsoTokenResponse resp;
    if (!m_state->TicketValid(req.userId, req.deviceRegId, req.loginTicket, current)) {
        resp.retCode = kLoginRefused;
        return resp;
    }
    if (req.domains.size() > kDomainsMax) {
        resp.retCode = kTooLarge;
        return resp;
    }
    for (auto& domain : req.domains)
        if (!TextsWithin(kNameTextMax, {&domain})) {
            resp.retCode = kTooLarge;
            return resp;
        }
    resp.retCode = 0;
    if (m_signOn && req.domains.size() == 1 && req.domains[0] == "*") {
        resp.tokenList = m_signOn->Issue(req.userId);
        return resp;
    }
    for (auto& domain : req.domains) {
        Zelk::SsoToken token;
        token.domain = domain;
        // The client's own domain opens the file store; the token is never
        // recorded or logged.
        if (domain == kFileStoreDomain && m_fileStore)
            token.value = "token=" + m_fileStore->tokens.Issue(req.userId);
        else
            token.value = "token=" + Hex(RandomBytes(16));
        token.tokenFlag = 0;
        token.tokenType = 0;
        resp.tokenList.push_back(token);
    }
    return resp;
}

Zelk::GetUserConfigResponse UserManagerI::getUserConfig(const Zelk::GetUserConfigRequest& req, const Ice::Current& current)
{
    m_state->Record("UserManager.getUserConfig", current.ctx, "userId=" + std::to_string(req.userId));
    m_state->WaitWhileHeld();
    Zelk::GetUserConfigResponse resp;
    if (!m_state->TicketValid(req.userId, req.deviceRegId, req.loginTicket, current)) {
        resp.retCode = kLoginRefused;
        return resp;
    }
    resp.retCode = 0;
    std::lock_guard<std::mutex> lock(m_state->mutex);
    resp.configList = m_state->corp.UserConfigOf(req.userId);
    return resp;
}

Zelk::ModifyPwdResponse UserManagerI::modifyPassword(const Zelk::ModifyPasswordRequest& req,
                                                     const Ice::Current& current)
{
    // Nothing of either password is recorded or logged.
    m_state->Record("UserManager.modifyPassword", current.ctx, "userId=" + std::to_string(req.userId));
    m_state->WaitWhileHeld();
    Zelk::ModifyPwdResponse resp;
    if (!m_state->TicketValid(req.userId, req.deviceRegId, req.loginTicket, current)) {
        resp.retCode = kLoginRefused;
        return resp;
    }
    std::string oldPassword, newPassword;
    if (!m_state->passwordCipher.Decrypt(req.oldPassword, oldPassword) ||
        !m_state->passwordCipher.Decrypt(req.newPassword, newPassword) || newPassword.empty()) {
        resp.retCode = kBadRequest;
        return resp;
    }
    // The old password is tried as a sign-in's is: wrong ones count towards
    // the account's lock, and a locked account is refused before any hashing.
    std::string account;
    {
        std::lock_guard<std::mutex> lock(m_state->mutex);
        const int index = m_state->corp.IndexOfUser(req.userId);
        if (index < 0) {
            resp.retCode = kLoginRefused;
            return resp;
        }
        account = m_state->corp.users[static_cast<size_t>(index)].loginName;
        if (m_state->lockedAccounts.count(account) || m_state->lockout.Locked(account, m_state->Now())) {
            resp.retCode = kAccountLocked;
            return resp;
        }
    }
    // Each try is checked with a slow hash, and a change makes another: it
    // counts against the user's send rate as a sign-in does, so a loop of
    // them cannot keep the server's threads hashing while others wait.
    if ((resp.retCode = CheckSendRate(*m_state, req.userId)) != 0)
        return resp;
    if (!m_state->accounts.PasswordMatches(req.userId, Md5UpperHex(oldPassword), m_state->demoPasswordHash)) {
        std::lock_guard<std::mutex> lock(m_state->mutex);
        resp.retCode = m_state->lockout.Fail(account, m_state->Now()) ? kAccountLocked : kWrongPassword;
        return resp;
    }
    {
        std::lock_guard<std::mutex> lock(m_state->mutex);
        m_state->lockout.Succeed(account);
    }
    m_state->accounts.SetPassword(req.userId, Md5UpperHex(newPassword));
    resp.retCode = 0;
    return resp;
}

Zelk::QueryUserInfoResponse UserManagerI::queryUserInfo(const Zelk::QueryUserInfoRequest& req, const Ice::Current& current)
{
    Zelk::QueryUserInfoResponse resp;
    if ((resp.retCode = UserListCheck(m_state, "UserManager.queryUserInfo", req, current)) != 0)
        return resp;
    std::lock_guard<std::mutex> lock(m_state->mutex);
    // Unknown ids are left out, and every user is answered once.
    std::set<int> answered;
    size_t bytes = 0;
    for (int id : req.userIds) {
        if (!answered.insert(id).second)
            continue;
        const int i = m_state->corp.IndexOfUser(id);
        if (i >= 0 && !AddPerson(resp, bytes, m_state->corp.users[static_cast<size_t>(i)],
                                 m_state->corp.userDetails[static_cast<size_t>(i)]))
            break;
    }
    return resp;
}

Zelk::SearchUserResponse UserManagerI::searchUser(const Zelk::SearchUserRequest& req, const Ice::Current& current)
{
    m_state->Record("UserManager.searchUser", current.ctx,
                    "userId=" + std::to_string(req.userId) + " count=" + std::to_string(req.count));
    m_state->WaitWhileHeld();
    Zelk::SearchUserResponse resp;
    if (!m_state->TicketValid(req.userId, req.deviceRegId, req.loginTicket, current)) {
        resp.retCode = kLoginRefused;
        return resp;
    }
    resp.retCode = 0;
    if (req.keyword.empty() || req.count <= 0)
        return resp;
    const size_t limit = static_cast<size_t>(std::min(req.count, kMaxSearchHits));
    const std::string keyword = LowerAscii(req.keyword);
    std::lock_guard<std::mutex> lock(m_state->mutex);
    const auto& users = m_state->corp.users;
    const auto& details = m_state->corp.userDetails;
    // Name, its pinyin initials, account, English name, either spelling or
    // mobile phone; letters in any case. Persons who left are not found.
    if (m_initials.size() > 2 * users.size() + 1024)
        m_initials.clear();
    const auto initialsOf = [this](const std::string& name) -> const std::string& {
        auto it = m_initials.find(name);
        if (it == m_initials.end())
            it = m_initials.emplace(name, PinyinInitials(name)).first;
        return it->second;
    };
    size_t bytes = 0;
    for (size_t i = 0; i < users.size() && resp.users.size() < limit; ++i) {
        if (users[i].user_state != 0)
            continue;
        // The search holds the lock every call waits for: the stored fields
        // are read in place, and each name's initials are made once.
        const std::string* fields[] = {&users[i].name,         &users[i].loginName,     &users[i].ename,
                                       &details[i].full_spell, &details[i].short_spell, &details[i].phone};
        const bool found = std::any_of(std::begin(fields), std::end(fields),
                                       [&](const std::string* field) { return HoldsIgnoringCase(*field, keyword); }) ||
                           HoldsIgnoringCase(initialsOf(users[i].name), keyword);
        if (found && !AddPerson(resp, bytes, users[i], details[i]))
            return resp;
    }
    return resp;
}

Zelk::UpdateUserInfoResponse UserManagerI::updateUserInfo(const Zelk::UpdateUserInfoRequest& req,
                                                          const Ice::Current& current)
{
    m_state->Record("UserManager.updateUserInfo", current.ctx,
                    "userId=" + std::to_string(req.userId) + " pid=" + std::to_string(req.user.pid));
    m_state->WaitWhileHeld();
    Zelk::UpdateUserInfoResponse resp;
    // A user changes only his own record.
    if (!m_state->TicketValid(req.userId, req.deviceRegId, req.loginTicket, current) || req.user.pid != req.userId ||
        req.detail.pid != req.userId) {
        resp.retCode = kLoginRefused;
        return resp;
    }
    // What others are shown of him: bounded, and text.
    if (!TextsWithin(kFreeTextMax, {&req.user.signature, &req.user.icon_url}) ||
        !TextsWithin(kNameTextMax, {&req.detail.email, &req.detail.phone, &req.detail.telephone, &req.detail.short_no})) {
        resp.retCode = kTooLarge;
        return resp;
    }
    for (const std::string* text : {&req.user.signature, &req.user.icon_url, &req.detail.email, &req.detail.phone,
                                    &req.detail.telephone, &req.detail.short_no}) {
        if (!IsUtf8(*text)) {
            resp.retCode = kBadRequest;
            return resp;
        }
    }
    // A new picture is pushed to everyone who may show it, and each of their
    // clients fetches it: a change counts against the user's send rate like
    // a message to all of them, and a refused one is neither kept nor pushed.
    if ((resp.retCode = CheckSendRate(*m_state, req.userId)) != 0)
        return resp;
    const long long stamp = m_state->roster.NextStamp();
    bool changedAvatar = false;
    resp.retCode = kLoginRefused;
    {
        std::lock_guard<std::mutex> lock(m_state->mutex);
        auto& users = m_state->corp.users;
        for (size_t i = 0; i < users.size(); ++i) {
            if (users[i].pid != req.userId)
                continue;
            const std::string previousIcon = users[i].icon_url;
            // What the profile window edits; name, login, department and state
            // are the corporation's.
            Zelk::UserSummary& u = users[i];
            Zelk::UserDetailInfo& d = m_state->corp.userDetails[i];
            u.signature = req.user.signature;
            u.icon_url = req.user.icon_url;
            u.s_last_update = stamp;
            d.email = req.detail.email;
            d.phone = req.detail.phone;
            d.telephone = req.detail.telephone;
            d.short_no = req.detail.short_no;
            d.sex = req.detail.sex;
            m_state->accounts.SaveProfile(u, d);
            resp.retCode = 0;
            changedAvatar = previousIcon != u.icon_url;
            break;
        }
    }
    if (resp.retCode != 0)
        return resp;
    if (changedAvatar)
        PushAvatarChanged(req.userId, req.user.icon_url);
    return resp;
}

void UserManagerI::PushAvatarChanged(int userId, const std::string& iconUrl)
{
    // Everyone who may show his picture hears of the new one: those who keep
    // him as a frequent contact or whom he keeps, those he has a chat with,
    // the members of his groups and discussions, and his own other devices.
    std::set<int> signedIn;
    {
        std::lock_guard<std::mutex> lock(m_state->mutex);
        for (const auto& session : m_state->sessions)
            if (session.second.userId != 0 && session.second.userId != userId)
                signedIn.insert(session.second.userId);
    }
    std::set<int> groupMates;
    for (const Zelk::GroupInfo& group : m_state->groups.GroupsOf(userId))
        for (int member : m_state->groups.MemberIds(group.gid))
            groupMates.insert(member);
    std::set<int> receivers{userId};
    for (int other : signedIn)
        if (m_state->roster.HasContact(other, RosterBook::kPerson, userId) ||
            m_state->roster.HasContact(userId, RosterBook::kPerson, other) ||
            groupMates.count(other) != 0 || m_state->messages.FindOneToOne(userId, other) != 0)
            receivers.insert(other);
    Json::Value notice(Json::objectValue);
    notice["userId"] = userId;
    notice["iconUrl"] = iconUrl;
    const std::string content = Json::writeString(Json::StreamWriterBuilder(), notice);
    for (int receiver : receivers)
        PushNotice(m_state, receiver, kUserInfoChangedNotice, content);
}

Zelk::GetUserStateResponse UserManagerI::getUserState(const Zelk::GetUserStateRequest& req, const Ice::Current& current)
{
    Zelk::GetUserStateResponse resp;
    if ((resp.retCode = UserListCheck(m_state, "UserManager.getUserState", req, current)) != 0)
        return resp;
    std::lock_guard<std::mutex> lock(m_state->mutex);
    for (int id : req.userIds)
        resp.states.push_back(m_state->PresenceOf(id));
    return resp;
}

Zelk::SetUserStateResponse UserManagerI::setUserState(const Zelk::SetUserStateRequest& req, const Ice::Current& current)
{
    m_state->Record("UserManager.setUserState", current.ctx,
                    "userID=" + std::to_string(req.state.userID) + " pPresence=" + std::to_string(req.state.pPresence));
    m_state->WaitWhileHeld();
    Zelk::SetUserStateResponse resp;
    // A user sets only his own state.
    if (!m_state->TicketValid(req.userId, req.deviceRegId, req.loginTicket, current) || req.state.userID != req.userId) {
        resp.retCode = kLoginRefused;
        return resp;
    }
    // Online, away, busy, offline: nothing else is pushed to the others.
    if (req.state.pPresence < 0 || req.state.pPresence > Zelk::Offline) {
        resp.retCode = kBadRequest;
        return resp;
    }
    // Each change is pushed to every signed-in device of the corporation:
    // it counts against the user's send rate like a message to all of them.
    if ((resp.retCode = CheckSendRate(*m_state, req.userId)) != 0)
        return resp;
    {
        std::lock_guard<std::mutex> lock(m_state->mutex);
        Zelk::PresenceRecord record = m_state->PresenceOf(req.userId);
        record.pDeviceID = req.deviceRegId;
        record.pPresence = req.state.pPresence;
        m_state->presence[req.userId] = record;
    }
    PushPresence(m_state, req.userId, req.deviceRegId, req.state.pPresence);
    resp.retCode = 0;
    return resp;
}

} // namespace ZelkStandIn
