#include "UserManagerI.h"

#include "ServiceCommon.h"
#include "Sessions.h"

#include <set>
#include <sstream>

namespace ZelkStandIn {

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
    std::unique_lock<std::mutex> lock(m_state->mutex);
    auto dev = m_state->devices.find(req.deviceRegId);
    SessionEntry* session = m_state->CallerSession(current);
    // A device logs in only through its own command connection.
    if (dev == m_state->devices.end() || dev->second.invalid || !session || session->deviceRegId != req.deviceRegId) {
        resp.retCode = Zelk::SessionRefusedInvalidDevice;
        return resp;
    }
    int index = m_state->corp.FindUserByLogin(req.account);
    if (req.corpId != DemoCorp::kCorpId) {
        resp.retCode = kLoginRefused;
        return resp;
    }
    // An unknown account gets the wrong-password answer, so the answer never
    // tells which accounts exist.
    if (index < 0) {
        resp.retCode = kWrongPassword;
        return resp;
    }
    auto refusal = m_state->loginRefusals.find(req.account);
    if (refusal != m_state->loginRefusals.end()) {
        resp.retCode = refusal->second;
        return resp;
    }
    const auto now = m_state->Now();
    if (m_state->lockedAccounts.count(req.account) || m_state->lockout.Locked(req.account, now)) {
        resp.retCode = kAccountLocked;
        return resp;
    }
    if (!EqualsNoCase(req.password, m_state->demoPasswordHash)) {
        resp.retCode = m_state->lockout.Fail(req.account, now) ? kAccountLocked : kWrongPassword;
        return resp;
    }
    m_state->lockout.Succeed(req.account);
    const Zelk::UserSummary& user = m_state->corp.users[static_cast<size_t>(index)];
    std::vector<KickedSession> kicked = SignOffElsewhere(*m_state, user.pid, req.deviceRegId);
    std::string ticket = RandomBytes(16);
    m_state->tickets[user.pid] = ticket;
    dev->second.userId = user.pid;
    session->userId = user.pid;
    Zelk::PresenceRecord online = m_state->PresenceOf(user.pid);
    online.pDeviceID = req.deviceRegId;
    online.pPresence = 0;
    m_state->presence[user.pid] = online;
    resp.retCode = 0;
    resp.userId = user.pid;
    resp.loginTicket.assign(ticket.begin(), ticket.end());
    resp.loginDict["userName"] = user.name;
    resp.loginDict["loginName"] = user.loginName;
    resp.loginDict["departmentID"] = std::to_string(user.department_id);
    lock.unlock();
    for (const KickedSession& k : kicked)
        NotifyKickedOffAndEnd(k, resp.userId);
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
    std::lock_guard<std::mutex> lock(m_state->mutex);
    m_state->tickets.erase(req.userId);
    if (SessionEntry* session = m_state->CallerSession(current))
        session->userId = 0;
    auto dev = m_state->devices.find(req.deviceRegId);
    if (dev != m_state->devices.end() && dev->second.userId == req.userId)
        dev->second.userId = 0;
    m_state->presence.erase(req.userId);
    resp.retCode = 0;
    return resp;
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
    for (auto& domain : req.domains) {
        Zelk::SsoToken token;
        token.domain = domain;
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
    resp.configList = m_state->corp.userConfig;
    return resp;
}

Zelk::ModifyPwdResponse UserManagerI::modifyPassword(const Zelk::ModifyPasswordRequest&, const Ice::Current&)
{
    throw NotImplemented("UserManager.modifyPassword");
}

Zelk::QueryUserInfoResponse UserManagerI::queryUserInfo(const Zelk::QueryUserInfoRequest& req, const Ice::Current& current)
{
    m_state->Record("UserManager.queryUserInfo", current.ctx, std::to_string(req.userIds.size()) + " users");
    m_state->WaitWhileHeld();
    Zelk::QueryUserInfoResponse resp;
    if (!m_state->TicketValid(req.userId, req.deviceRegId, req.loginTicket, current)) {
        resp.retCode = kLoginRefused;
        return resp;
    }
    if (req.userIds.size() > kUserIdsMax) {
        resp.retCode = kTooLarge;
        return resp;
    }
    resp.retCode = 0;
    std::lock_guard<std::mutex> lock(m_state->mutex);
    // Unknown ids are left out, and every user is answered once.
    std::set<int> answered;
    for (int id : req.userIds) {
        if (!answered.insert(id).second)
            continue;
        for (size_t i = 0; i < m_state->corp.users.size(); ++i) {
            if (m_state->corp.users[i].pid == id) {
                resp.users.push_back(m_state->corp.users[i]);
                resp.details.push_back(m_state->corp.userDetails[i]);
            }
        }
    }
    return resp;
}

Zelk::SearchUserResponse UserManagerI::searchUser(const Zelk::SearchUserRequest&, const Ice::Current&)
{
    throw NotImplemented("UserManager.searchUser");
}

Zelk::UpdateUserInfoResponse UserManagerI::updateUserInfo(const Zelk::UpdateUserInfoRequest&, const Ice::Current&)
{
    throw NotImplemented("UserManager.updateUserInfo");
}

Zelk::GetUserStateResponse UserManagerI::getUserState(const Zelk::GetUserStateRequest& req, const Ice::Current& current)
{
    m_state->Record("UserManager.getUserState", current.ctx, std::to_string(req.userIds.size()) + " users");
    m_state->WaitWhileHeld();
    Zelk::GetUserStateResponse resp;
    if (!m_state->TicketValid(req.userId, req.deviceRegId, req.loginTicket, current)) {
        resp.retCode = kLoginRefused;
        return resp;
    }
    if (req.userIds.size() > kUserIdsMax) {
        resp.retCode = kTooLarge;
        return resp;
    }
    resp.retCode = 0;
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
    std::vector<Zelk::DeviceCallbackPrx> others;
    {
        std::lock_guard<std::mutex> lock(m_state->mutex);
        Zelk::PresenceRecord record = m_state->PresenceOf(req.userId);
        record.pDeviceID = req.deviceRegId;
        record.pPresence = req.state.pPresence;
        m_state->presence[req.userId] = record;
        // Only signed-in devices hear of others' presence.
        for (auto& s : m_state->sessions)
            if (s.second.deviceRegId != req.deviceRegId && s.second.userId != 0)
                others.insert(others.end(), s.second.callbacks.begin(), s.second.callbacks.end());
    }
    for (auto& cb : others) {
        try {
            cb->begin_notifyUserState(req.userId, req.deviceRegId, 0, 0, req.state.pPresence);
        } catch (const Ice::Exception&) {
            // A push servant whose session just ended.
        }
    }
    resp.retCode = 0;
    return resp;
}

} // namespace ZelkStandIn
