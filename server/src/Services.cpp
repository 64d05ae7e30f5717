/*
 * Servants that answer a client's Ice calls for corporation data, device registration, sign-in,
 * version checks and online counts, all out of one shared state object. An implemented operation
 * records the call, waits while the state is held, and then fills a response, with the state mutex
 * covering its own reads and writes of shared data. Refusals travel in retCode; exceptions are
 * kept for operations that are not implemented. The calls build on each other: registerDevice
 * hands out the device id that login requires, and login issues the ticket that logout,
 * getSsoToken and getUserConfig check.
 */
#include "Services.h"

#include <openssl/rand.h>

#include <sstream>

namespace ZelkStandIn {

namespace {

// Returns n raw bytes, which may include zeros, so the result must be handled by its size and not
// as a C string. Callers that need text pass it through Hex.
std::string RandomBytes(size_t n)
{
    std::string out(n, '\0');
    RAND_bytes(reinterpret_cast<unsigned char*>(&out[0]), static_cast<int>(n));
    return out;
}

std::string Hex(const std::string& bytes)
{
    static const char digits[] = "0123456789abcdef";
    std::string out;
    // The loop variable is unsigned on purpose: where char is signed, a byte above 0x7f would give
    // a negative index into digits. Byte 0xa7 yields "a7", high half first.
    for (unsigned char c : bytes) {
        out += digits[c >> 4];
        out += digits[c & 15];
    }
    return out;
}

// Letter case is ignored but length is not: "AB12" equals "ab12", while "ab1" does not. The casts
// are needed because toupper is undefined for negative values other than EOF.
bool EqualsNoCase(const std::string& a, const std::string& b)
{
    if (a.size() != b.size())
        return false;
    for (size_t i = 0; i < a.size(); ++i)
        if (std::toupper(static_cast<unsigned char>(a[i])) != std::toupper(static_cast<unsigned char>(b[i])))
            return false;
    return true;
}

// Shared by several refusals: a foreign corporation id, an unusable computer id, an unknown
// account and a ticket that does not hold. The code alone does not tell the caller which one
// applied.
const int kLoginRefused = 101;
const int kWrongPassword = 102;
const int kNothingChanged = 106;

} // namespace

Zelk::ZelkException NotImplemented(const std::string& operation)
{
    return Zelk::ZelkException(kNotImplementedCode, "not implemented: " + operation);
}

// ---- SystemRouter ---------------------------------------------------------

Zelk::GetCorpInfoNewResponse SystemRouterI::getCorpInfoNew(const Zelk::GetCorpInfoNewRequest& req, const Ice::Current& current)
{
    m_state->Record("SystemRouter.getCorpInfoNew", current.ctx, req.text);
    // The wait comes before the lock in every method here, so a call that is being held does not
    // itself keep the state mutex.
    m_state->WaitWhileHeld();
    Zelk::GetCorpInfoNewResponse resp;
    resp.retCode = 0;
    std::lock_guard<std::mutex> lock(m_state->mutex);
    resp.corp = m_state->corp.corpInfo;
    return resp;
}

Zelk::GetCorpUrlResponse SystemRouterI::getCorpUrlNew(const Zelk::GetCorpUrlRequest& req, const Ice::Current& current)
{
    m_state->Record("SystemRouter.getCorpUrlNew", current.ctx, "corpID=" + std::to_string(req.corpID));
    m_state->WaitWhileHeld();
    Zelk::GetCorpUrlResponse resp;
    std::lock_guard<std::mutex> lock(m_state->mutex);
    if (req.corpID != DemoCorp::kCorpId) {
        resp.retCode = kLoginRefused;
        return resp;
    }
    resp.retCode = 0;
    // Version and list are read under one lock so that they belong together.
    // CertificateSessionManagerI::create later refuses a command session whose CorpUrlVersion is
    // lower than this number, which sends the client back for fresh data.
    resp.corpUrlVersion = m_state->corp.corpInfo.corpUrlVersion;
    resp.urlList = m_state->corp.corpUrls;
    return resp;
}

Zelk::GetSystemConfigResponse SystemRouterI::getSystemConfig(const Zelk::GetSystemConfigRequest& req, const Ice::Current& current)
{
    m_state->Record("SystemRouter.getSystemConfig", current.ctx, "corpID=" + std::to_string(req.corpID));
    m_state->WaitWhileHeld();
    Zelk::GetSystemConfigResponse resp;
    std::lock_guard<std::mutex> lock(m_state->mutex);
    if (req.corpID != DemoCorp::kCorpId) {
        resp.retCode = kLoginRefused;
        return resp;
    }
    resp.retCode = 0;
    // Paired with the list in the same way; the session check compares it with the
    // CorpConfigVersion context entry.
    resp.corpConfigVersion = m_state->corp.corpInfo.corpConfigVersion;
    resp.configList = m_state->corp.corpConfig;
    return resp;
}

// ---- DeviceManager --------------------------------------------------------

Zelk::RegisterDeviceResponse DeviceManagerI::registerDevice(const Zelk::RegisterDeviceRequest& req, const Ice::Current& current)
{
    m_state->Record("DeviceManager.registerDevice", current.ctx,
                    "computerId=" + req.computerId + " corpId=" + std::to_string(req.corpId));
    m_state->WaitWhileHeld();
    Zelk::RegisterDeviceResponse resp;
    // Set before the checks so that a refusal also carries a defined id.
    resp.deviceRegId = 0;
    // The computer id is what a device is recognised by, so an empty one is refused; 128 bytes
    // still pass, 129 do not.
    if (req.corpId != DemoCorp::kCorpId || req.computerId.empty() || req.computerId.size() > 128) {
        resp.retCode = kLoginRefused;
        return resp;
    }

    int id = 0;
    bool known = false;
    {
        std::lock_guard<std::mutex> lock(m_state->mutex);
        // The map is keyed by device id, so finding a computer takes a full scan. A computer that
        // registers again keeps its number: if it first got id 5 with retCode 0, it gets id 5
        // again with retCode 202.
        for (auto& entry : m_state->devices)
            if (entry.second.computerId == req.computerId) {
                id = entry.first;
                known = true;
            }
        if (!known)
            id = m_state->nextDeviceId++;
    }
    // Key generation takes a moment: never under the lock.
    DeviceCredentials creds = m_state->ca->Issue(id);
    {
        std::lock_guard<std::mutex> lock(m_state->mutex);
        // Creates the entry of a new device or updates a known one. For a known device the new
        // certificate replaces the stored one, and since command sessions are compared with the
        // stored one, the earlier certificate no longer opens them. userId is left as it was.
        Device& device = m_state->devices[id];
        device.id = id;
        device.computerId = req.computerId;
        device.certificatePem = creds.certificatePem;
        // Registering again also brings back a device that had been marked invalid.
        device.invalid = false;
    }
    resp.retCode = known ? 202 : 0;
    resp.deviceRegId = id;
    // The private key goes out in the response, while the device entry above keeps just the
    // certificate.
    resp.privateKey.assign(creds.privateKeyPem.begin(), creds.privateKeyPem.end());
    resp.certificate.assign(creds.certificatePem.begin(), creds.certificatePem.end());
    return resp;
}

Zelk::GetDeviceStateResponse DeviceManagerI::getDeviceState(const Zelk::GetDeviceStateRequest& req, const Ice::Current& current)
{
    m_state->Record("DeviceManager.getDeviceState", current.ctx, "deviceRegId=" + std::to_string(req.deviceRegId));
    m_state->WaitWhileHeld();
    Zelk::GetDeviceStateResponse resp;
    resp.state = 0;
    resp.userID = 0;
    std::lock_guard<std::mutex> lock(m_state->mutex);
    auto it = m_state->devices.find(req.deviceRegId);
    // A device marked invalid is answered exactly like an unknown one, with state and userID still
    // 0.
    if (it == m_state->devices.end() || it->second.invalid) {
        resp.retCode = Zelk::SessionRefusedInvalidDevice;
        return resp;
    }
    resp.retCode = 0;
    resp.state = 1;
    // Is 0 when nobody is signed in on the device, as after logout.
    resp.userID = it->second.userId;
    return resp;
}

Zelk::KeepAliveResponse DeviceManagerI::keepAlive(const Zelk::KeepAliveRequest& req, const Ice::Current& current)
{
    m_state->Record("DeviceManager.keepAlive", current.ctx, "deviceRegId=" + std::to_string(req.deviceRegId));
    m_state->WaitWhileHeld();
    Zelk::KeepAliveResponse resp;
    // Proxies are copied under the lock and called after it is released, so that no remote call is
    // started while the state mutex is held.
    std::vector<Zelk::DeviceCallbackPrx> callbacks;
    {
        std::lock_guard<std::mutex> lock(m_state->mutex);
        auto it = m_state->devices.find(req.deviceRegId);
        if (it == m_state->devices.end() || it->second.invalid) {
            resp.retCode = Zelk::SessionRefusedInvalidDevice;
            return resp;
        }
        for (auto& s : m_state->sessions)
            if (s.second.deviceRegId == req.deviceRegId)
                callbacks.insert(callbacks.end(), s.second.callbacks.begin(), s.second.callbacks.end());
    }
    resp.retCode = 0;
    // The client asks for a check through its push servant as well.
    Ice::Context::const_iterator cb = current.ctx.find("callback");
    if (cb != current.ctx.end() && cb->second == "1") {
        for (auto& prx : callbacks) {
            try {
                // The begin_ form does not wait for the client's answer, and the result is not
                // collected, so keepAlive returns without knowing whether the check arrived. The
                // catch covers just what is thrown while starting the call.
                prx->begin_checkState(1);
            } catch (const Ice::Exception&) {
                // A servant whose session went away: nothing to acknowledge.
            }
        }
    }
    return resp;
}

// ---- UserManager ----------------------------------------------------------

Zelk::LoginResponse UserManagerI::login(const Zelk::LoginRequest& req, const Ice::Current& current)
{
    m_state->Record("UserManager.login", current.ctx,
                    "account=" + req.account + " deviceRegId=" + std::to_string(req.deviceRegId));
    m_state->WaitWhileHeld();
    Zelk::LoginResponse resp;
    resp.userId = 0;
    std::lock_guard<std::mutex> lock(m_state->mutex);
    auto dev = m_state->devices.find(req.deviceRegId);
    if (dev == m_state->devices.end() || dev->second.invalid) {
        resp.retCode = Zelk::SessionRefusedInvalidDevice;
        return resp;
    }
    // A negative index means no such account; it must be ruled out before the cast to size_t
    // below.
    int index = m_state->corp.FindUserByLogin(req.account);
    if (req.corpId != DemoCorp::kCorpId || index < 0) {
        resp.retCode = kLoginRefused;
        return resp;
    }
    // The request is compared with the one hash the state holds for all accounts, whatever the
    // case of its letters.
    if (!EqualsNoCase(req.password, m_state->demoPasswordHash)) {
        resp.retCode = kWrongPassword;
        return resp;
    }
    const Zelk::UserSummary& user = m_state->corp.users[static_cast<size_t>(index)];
    std::string ticket = RandomBytes(16);
    // There is one ticket per user, so a new sign-in overwrites the ticket of an earlier one, even
    // from another device.
    m_state->tickets[user.pid] = ticket;
    // Ties the user to the device: getDeviceState reports this value, getOnlineUser counts it, and
    // AddSession carries it over to a new command session.
    dev->second.userId = user.pid;
    resp.retCode = 0;
    resp.userId = user.pid;
    resp.loginTicket.assign(ticket.begin(), ticket.end());
    resp.loginDict["userName"] = user.name;
    resp.loginDict["loginName"] = user.loginName;
    resp.loginDict["departmentID"] = std::to_string(user.department_id);
    return resp;
}

Zelk::LogoutResponse UserManagerI::logout(const Zelk::LogoutRequest& req, const Ice::Current& current)
{
    m_state->Record("UserManager.logout", current.ctx, "userId=" + std::to_string(req.userId));
    m_state->WaitWhileHeld();
    Zelk::LogoutResponse resp;
    // The ticket check runs before this method takes the mutex, as in getSsoToken and
    // getUserConfig. A std::mutex must not be locked twice by one thread, so look at TicketValid
    // before moving the call under the lock.
    if (!m_state->TicketValid(req.userId, req.loginTicket)) {
        resp.retCode = kLoginRefused;
        return resp;
    }
    std::lock_guard<std::mutex> lock(m_state->mutex);
    m_state->tickets.erase(req.userId);
    auto dev = m_state->devices.find(req.deviceRegId);
    // The device is released only if it still belongs to this user; someone else may have signed
    // in on it since. An unknown device is no error, and the ticket is gone either way.
    if (dev != m_state->devices.end() && dev->second.userId == req.userId)
        dev->second.userId = 0;
    resp.retCode = 0;
    return resp;
}

Zelk::GetSsoTokenResponse UserManagerI::getSsoToken(const Zelk::GetSsoTokenRequest& req, const Ice::Current& current)
{
    std::ostringstream detail;
    detail << "userId=" << req.userId << " flag=" << req.tokenFlag << " domains=";
    for (auto& d : req.domains)
        detail << d << ";";
    m_state->Record("UserManager.getSsoToken", current.ctx, detail.str());
    m_state->WaitWhileHeld();
    Zelk::GetSsoTokenResponse resp;
    if (!m_state->TicketValid(req.userId, req.loginTicket)) {
        resp.retCode = kLoginRefused;
        return resp;
    }
    resp.retCode = 0;
    // One token per requested domain, in request order; a repeated domain gets a second token of
    // its own, and an empty list gives an empty answer with retCode 0.
    for (auto& domain : req.domains) {
        Zelk::SsoToken token;
        token.domain = domain;
        // 16 bytes become 32 hexadecimal digits, so the value is 38 characters long with its
        // prefix.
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
    if (!m_state->TicketValid(req.userId, req.loginTicket)) {
        resp.retCode = kLoginRefused;
        return resp;
    }
    resp.retCode = 0;
    std::lock_guard<std::mutex> lock(m_state->mutex);
    // The same list goes to every user; userId matters for the ticket check alone.
    resp.configList = m_state->corp.userConfig;
    return resp;
}

// This and the five methods after it throw before touching the state, so they neither record the
// call nor wait.
Zelk::ModifyPwdResponse UserManagerI::modifyPassword(const Zelk::ModifyPasswordRequest&, const Ice::Current&)
{
    throw NotImplemented("UserManager.modifyPassword");
}

Zelk::QueryUserInfoResponse UserManagerI::queryUserInfo(const Zelk::QueryUserInfoRequest&, const Ice::Current&)
{
    throw NotImplemented("UserManager.queryUserInfo");
}

Zelk::SearchUserResponse UserManagerI::searchUser(const Zelk::SearchUserRequest&, const Ice::Current&)
{
    throw NotImplemented("UserManager.searchUser");
}

Zelk::UpdateUserInfoResponse UserManagerI::updateUserInfo(const Zelk::UpdateUserInfoRequest&, const Ice::Current&)
{
    throw NotImplemented("UserManager.updateUserInfo");
}

Zelk::GetUserStateResponse UserManagerI::getUserState(const Zelk::GetUserStateRequest&, const Ice::Current&)
{
    throw NotImplemented("UserManager.getUserState");
}

Zelk::SetUserStateResponse UserManagerI::setUserState(const Zelk::SetUserStateRequest&, const Ice::Current&)
{
    throw NotImplemented("UserManager.setUserState");
}

// ---- VersionManager, SystemStat --------------------------------------------

Zelk::CheckVersionResponse VersionManagerI::checkVersion(const Zelk::CheckVersionRequest& req, const Ice::Current& current)
{
    m_state->Record("VersionManager.checkVersion", current.ctx, "clientVersion=" + req.clientVersion);
    m_state->WaitWhileHeld();
    Zelk::CheckVersionResponse resp;
    std::lock_guard<std::mutex> lock(m_state->mutex);
    // An empty offered version means there is nothing to offer. Versions are compared for
    // equality, not order: a client at "3.0" is still offered "2.0".
    if (m_state->offeredVersion.version.empty() || m_state->offeredVersion.version == req.clientVersion) {
        resp.retCode = kNothingChanged;
        resp.versionInfo.packageId = 0;
        resp.versionInfo.packageSize = 0;
        return resp;
    }
    resp.retCode = 0;
    resp.versionInfo = m_state->offeredVersion;
    return resp;
}

Zelk::DownloadPackageResponse VersionManagerI::downloadPackage(const Zelk::DownloadPackageRequest&, const Ice::Current&)
{
    throw NotImplemented("VersionManager.downloadPackage");
}

Zelk::GetOnlineUserResponse SystemStatI::getOnlineUser(const Zelk::GetOnlineUserRequest& req, const Ice::Current& current)
{
    m_state->Record("SystemStat.getOnlineUser", current.ctx, "corpId=" + std::to_string(req.corpId));
    m_state->WaitWhileHeld();
    Zelk::GetOnlineUserResponse resp;
    resp.retCode = 0;
    resp.mobileCount = 0;
    resp.pcCount = 0;
    std::lock_guard<std::mutex> lock(m_state->mutex);
    // Counts devices, not people: a user signed in on two devices adds two. All go to pcCount, and
    // mobileCount stays 0.
    for (auto& d : m_state->devices)
        if (d.second.userId != 0)
            ++resp.pcCount;
    return resp;
}

// ---- everything else -------------------------------------------------------

bool NotImplementedI::ice_invoke(const std::vector<Ice::Byte>&, std::vector<Ice::Byte>& outParams,
                                 const Ice::Current& current)
{
    Ice::OutputStream out(current.adapter->getCommunicator());
    // Ice expects the results of a Blobject as a complete encapsulation, even when empty, so each
    // path below closes it before finished() copies the bytes out.
    out.startEncapsulation(current.encoding, Ice::DefaultFormat);
    // The object itself exists: answer Ice's own operations normally.
    if (current.operation == "ice_ping" || current.operation == "ice_isA") {
        // ice_isA says yes to whatever type is asked for, so a client's checkedCast succeeds;
        // ice_ping has no result and leaves the encapsulation empty.
        if (current.operation == "ice_isA")
            out.write(true);
        out.endEncapsulation();
        out.finished(outParams);
        return true;
    }
    std::string op = m_interface + "." + current.operation;
    m_state->Record(op, current.ctx, "not implemented");
    out.writeException(NotImplemented(op));
    out.endEncapsulation();
    out.finished(outParams);
    // False tells Ice that outParams holds a user exception; with true the client would try to
    // read the same bytes as a normal result.
    return false;
}

} // namespace ZelkStandIn
