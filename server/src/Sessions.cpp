#include "Sessions.h"

#include "MessageCommon.h"
#include "MessageLimits.h"
#include "Push.h"
#include "ServiceCommon.h"

#include <algorithm>
#include <atomic>
#include <cstdlib>

namespace ZelkStandIn {

namespace {

std::string ContextValue(const Ice::Context& ctx, const std::string& key)
{
    Ice::Context::const_iterator it = ctx.find(key);
    return it == ctx.end() ? std::string() : it->second;
}

// Versions are decimal signed 64-bit texts; anything else counts as "none".
long long ParseVersion(const std::string& text)
{
    if (text.empty())
        return -1;
    char* end = nullptr;
    long long v = std::strtoll(text.c_str(), &end, 10);
    return (end && *end == '\0') ? v : -1;
}

Glacier2::CannotCreateSessionException Refuse(int code, const std::string& text)
{
    return Glacier2::CannotCreateSessionException(RefusalReason(code, text));
}

bool SameEndpoints(const Ice::ObjectPrx& a, const Ice::ObjectPrx& b)
{
    if (!a || !b)
        return false;
    Ice::EndpointSeq ea = a->ice_getEndpoints();
    Ice::EndpointSeq eb = b->ice_getEndpoints();
    if (ea.empty() || ea.size() != eb.size())
        return false;
    for (size_t i = 0; i < ea.size(); ++i)
        if (ea[i]->toString() != eb[i]->toString())
            return false;
    return true;
}

// One push receiver per session is what the client registers; a few leave
// room for a test's second one.
const size_t kCallbacksPerSessionMax = 4;
// A device has one command session, and for a while after a lost connection
// the one the router has not ended yet; a few leave room for reconnections.
// Past them a new session ends the device's oldest, so that no device holds
// sessions (and receivers of everybody's pushes) without bound.
const size_t kCommandSessionsPerDevice = 4;

// Lengths of the command session's context entries; anything longer is
// refused before any parsing or cryptography.
const size_t kDeviceIdTextMax = 16;
const size_t kVersionTextMax = 32;
const size_t kSignatureHexMax = 1024; // a 4096-bit key

// Ends the session once every push of the notice has been answered or has
// failed, so the notice is not cut off by the end of the connection.
class KickOff : public IceUtil::Shared
{
public:
    KickOff(size_t pending, const Glacier2::SessionControlPrx& control) : m_pending(pending), m_control(control) {}

    void Pushed(const Ice::AsyncResultPtr& result)
    {
        try {
            Zelk::DeviceCallbackPrx::uncheckedCast(result->getProxy())->end_notifyOp0(result);
        } catch (const Ice::Exception&) {
            // A receiver that is gone is not told.
        }
        if (--m_pending == 0)
            End();
    }

    void End()
    {
        if (!m_control)
            return;
        try {
            m_control->begin_destroy();
        } catch (const Ice::Exception&) {
        }
    }

private:
    std::atomic<size_t> m_pending;
    Glacier2::SessionControlPrx m_control;
};
typedef IceUtil::Handle<KickOff> KickOffPtr;

} // namespace

std::vector<KickedSession> SignOffElsewhere(StandInState& state, int userId, int keepDevice)
{
    std::vector<KickedSession> kicked;
    for (auto& s : state.sessions) {
        if (s.second.userId != userId || s.second.deviceRegId == keepDevice)
            continue;
        s.second.userId = 0;
        KickedSession k;
        k.callbacks = s.second.callbacks;
        k.control = s.second.control;
        kicked.push_back(k);
    }
    // Devices without a live connection no longer count as logged in either:
    // their reconnect finds the user gone.
    for (auto& d : state.devices) {
        if (d.first != keepDevice && d.second.userId == userId) {
            d.second.userId = 0;
            state.SaveDevice(d.first);
        }
    }
    return kicked;
}

void NotifyKickedOffAndEnd(const KickedSession& session, int userId)
{
    KickOffPtr kick = new KickOff(session.callbacks.size(), session.control);
    if (session.callbacks.empty()) {
        kick->End();
        return;
    }
    for (const Zelk::DeviceCallbackPrx& cb : session.callbacks) {
        try {
            // A receiver that does not answer must not keep the session alive.
            Zelk::DeviceCallbackPrx::uncheckedCast(cb->ice_invocationTimeout(5000))
                ->begin_notifyOp0(userId, 3, true, Ice::newCallback(kick, &KickOff::Pushed));
        } catch (const Ice::Exception&) {
            kick->End();
        }
    }
}

std::string RefusalReason(int code, const std::string& text)
{
    return std::to_string(code) + ":" + text;
}

Glacier2::SessionPrx AddSession(const StandInStatePtr& state, const Ice::Current& current, const std::string& kind,
                                int deviceRegId, const Glacier2::SessionControlPrx& control,
                                const std::string& connection, const std::string& certificate)
{
    Ice::Identity id;
    id.category = "session";
    id.name = Ice::generateUUID();
    std::string key = Ice::identityToString(id);

    // Every session reaches its own session object and the services of its
    // kind, nothing else (not the session managers, verifiers, locator or
    // control object): the index and active sessions are anonymous and get
    // only what the client needs before it is known (corporation data;
    // registration), the command session the services.
    Ice::IdentitySeq allowed;
    allowed.push_back(id);
    if (kind == "index")
        allowed.push_back(Ice::stringToIdentity("Zelk.SystemRouter.ID"));
    else if (kind == "active")
        allowed.push_back(Ice::stringToIdentity("Zelk.DeviceManager.ID"));
    else
        for (const char* service : kServiceIdentities)
            allowed.push_back(Ice::stringToIdentity(service));
    if (!control)
        throw Refuse(kBadRequest, "the router gave no session control");
    control->identities()->add(allowed);
    int cameOnline = 0; // the user whose sign-in this session carries over, when it brings him online
    std::vector<Glacier2::SessionControlPrx> ended; // the device's oldest sessions, past its share
    {
        std::lock_guard<std::mutex> lock(state->mutex);
        if (kind == "command") {
            // A connection that brings its device's user online again is
            // pushed to every signed-in device, as a sign-in is: it counts
            // against his send rate, and past it the connection is refused
            // (the client tries again later) before anything changes.
            auto device = state->devices.find(deviceRegId);
            const int carried = device != state->devices.end() && !device->second.invalid ? device->second.userId : 0;
            if (carried != 0 && state->presence.count(carried) == 0 && CheckSendRate(*state, carried) != 0)
                throw Refuse(kSendingTooFast, "signed in again too often");
            std::vector<std::pair<unsigned long long, std::string>> held;
            for (const auto& s : state->sessions)
                if (s.second.kind == "command" && s.second.deviceRegId == deviceRegId)
                    held.emplace_back(s.second.serial, s.first);
            std::sort(held.begin(), held.end());
            for (size_t i = 0; i + kCommandSessionsPerDevice <= held.size(); ++i) {
                ended.push_back(state->sessions[held[i].second].control);
                try {
                    current.adapter->remove(Ice::stringToIdentity(held[i].second));
                } catch (const Ice::NotRegisteredException&) {
                }
                state->EraseSession(held[i].second);
            }
        }
        SessionEntry& entry = state->sessions[key];
        entry.identity = id;
        entry.kind = kind;
        entry.deviceRegId = deviceRegId;
        entry.control = control;
        entry.connection = connection;
        entry.certificate = certificate;
        entry.serial = state->nextSessionSerial++;
        // A device the user is still signed in on (its session was lost, not
        // ended) carries the sign-in over to its new command session: the
        // certificate and signature proved the device, and the ticket is
        // still checked with every request.
        if (kind == "command") {
            auto device = state->devices.find(deviceRegId);
            if (device != state->devices.end() && !device->second.invalid)
                entry.userId = device->second.userId;
            // Online again as after a sign-in, unless he still is (his old
            // session's end not noticed yet): then his chosen state stays.
            if (entry.userId != 0 && state->presence.count(entry.userId) == 0 &&
                state->ComeOnline(entry.userId, deviceRegId))
                cameOnline = entry.userId;
        }
        if (!connection.empty()) {
            // A connection whose session ended without our hearing of it
            // carries the new one from now on.
            auto stale = state->sessionByConnection.find(connection);
            if (stale != state->sessionByConnection.end()) {
                try {
                    current.adapter->remove(Ice::stringToIdentity(stale->second));
                } catch (const Ice::NotRegisteredException&) {
                }
                state->sessions.erase(stale->second);
            }
            state->sessionByConnection[connection] = key;
        }
    }
    for (const Glacier2::SessionControlPrx& old : ended) {
        try {
            old->begin_destroy();
        } catch (const Ice::Exception&) {
        }
    }
    Glacier2::SessionPrx session =
        Glacier2::SessionPrx::uncheckedCast(current.adapter->add(new DeviceSessionI(state, key), id));
    if (cameOnline != 0)
        PushPresence(state, cameOnline, deviceRegId, kPresenceOnline);
    return session;
}

void DeviceSessionI::setCallback(const Zelk::DeviceCallbackPrx& cb, const Ice::Current& current)
{
    m_state->Record("DeviceSession.setCallback", current.ctx, cb ? current.adapter->getCommunicator()->proxyToString(cb) : "null");
    m_state->WaitWhileHeld();
    if (!cb)
        throw Zelk::ZelkException(kBadRequest, "setCallback without a callback proxy");
    std::lock_guard<std::mutex> lock(m_state->mutex);
    auto it = m_state->sessions.find(m_key);
    if (it == m_state->sessions.end())
        throw Ice::ObjectNotExistException(__FILE__, __LINE__);
    SessionEntry& session = it->second;
    // Pushes go to devices only: an anonymous session has nobody to tell.
    if (session.kind != "command")
        throw Zelk::ZelkException(kNotAllowed, "push receivers belong to a device's command session");
    // The receiver must be the caller's own object behind the router: the
    // router's server endpoints (those of the session control) and a
    // category no other session uses. The server never dials an address a
    // client names.
    const Ice::Identity& target = cb->ice_getIdentity();
    if (!SameEndpoints(cb, session.control) || target.category.empty() || !cb->ice_getAdapterId().empty())
        throw Zelk::ZelkException(kNotAllowed, "a push receiver must be an object behind the router");
    for (auto& other : m_state->sessions) {
        if (other.first == m_key)
            continue;
        for (auto& registered : other.second.callbacks)
            if (registered->ice_getIdentity().category == target.category)
                throw Zelk::ZelkException(kNotAllowed, "a push receiver of another connection");
    }
    for (auto& registered : session.callbacks)
        if (registered->ice_getIdentity() == target)
            return; // registered again (the client does so when its PC shows offline)
    if (session.callbacks.size() >= kCallbacksPerSessionMax)
        session.callbacks.erase(session.callbacks.begin());
    session.callbacks.push_back(cb->ice_twoway());
}

void DeviceSessionI::destroy(const Ice::Current& current)
{
    m_state->Record("DeviceSession.destroy", current.ctx, m_key);
    // The router ends a session when its client ends it, when the connection
    // is lost (a crash, a network failure: within the router's session
    // time-out) and when the server asks it to. A user whose last signed-in
    // session ended is offline, whether he comes back or not.
    int wentOffline = 0;
    int deviceRegId = 0;
    {
        std::lock_guard<std::mutex> lock(m_state->mutex);
        auto it = m_state->sessions.find(m_key);
        if (it != m_state->sessions.end() && it->second.kind == "command" && it->second.userId != 0 &&
            !m_state->SignedInElsewhere(it->second.userId, m_key) && m_state->GoOffline(it->second.userId)) {
            wentOffline = it->second.userId;
            deviceRegId = it->second.deviceRegId;
        }
        m_state->EraseSession(m_key);
    }
    try {
        current.adapter->remove(current.id);
    } catch (const Ice::NotRegisteredException&) {
    }
    if (wentOffline != 0)
        PushPresence(m_state, wentOffline, deviceRegId, Zelk::Offline);
}

void DeviceSessionI::ice_ping(const Ice::Current&) const
{
    m_state->WaitWhileHeld();
}

bool PasswordVerifierI::checkPermissions(const std::string& userId, const std::string& password, std::string& reason,
                                         const Ice::Current& current) const
{
    m_state->Record("PermissionsVerifier.checkPermissions", current.ctx, "userId=" + userId);
    if (!userId.empty() || !password.empty()) {
        reason = "only anonymous sessions use the password path";
        return false;
    }
    return true;
}

bool CertificateVerifierI::authorize(const Glacier2::SSLInfo& info, std::string& reason, const Ice::Current& current) const
{
    m_state->Record("SSLPermissionsVerifier.authorize", current.ctx, info.certs.empty() ? "no certificate" : "certificate");
    // The router only asks for a certificate; without one, or with one we
    // did not sign, there is no device to speak of.
    if (info.certs.empty() || !m_state->ca->IsIssuedByUs(info.certs.front())) {
        reason = "a device certificate of this server is required";
        return false;
    }
    return true;
}

Glacier2::SessionPrx PasswordSessionManagerI::create(const std::string& userId, const Glacier2::SessionControlPrx& control,
                                                     const Ice::Current& current)
{
    std::string kind = ContextValue(current.ctx, "SesseionType");
    m_state->Record("SessionManager.create", current.ctx, "userId=" + userId + " kind=" + kind);
    m_state->WaitWhileHeld();
    if (kind != "index" && kind != "active")
        throw Refuse(kBadRequest, "session type needs another path");
    return AddSession(m_state, current, kind, 0, control, std::string(), std::string());
}

Glacier2::SessionPrx CertificateSessionManagerI::create(const Glacier2::SSLInfo& info, const Glacier2::SessionControlPrx& control,
                                                        const Ice::Current& current)
{
    std::string kind = ContextValue(current.ctx, "SesseionType");
    std::string deviceText = ContextValue(current.ctx, "DeviceID");
    m_state->Record("SSLSessionManager.create", current.ctx, "kind=" + kind + " DeviceID=" + deviceText);
    m_state->WaitWhileHeld();
    if (kind != "command")
        throw Refuse(kBadRequest, "session type needs another path");
    const std::string signature = ContextValue(current.ctx, "Signature");
    if (deviceText.size() > kDeviceIdTextMax || signature.size() > kSignatureHexMax ||
        ContextValue(current.ctx, "CorpInfoVersion").size() > kVersionTextMax ||
        ContextValue(current.ctx, "CorpUrlVersion").size() > kVersionTextMax ||
        ContextValue(current.ctx, "CorpConfigVersion").size() > kVersionTextMax)
        throw Refuse(Zelk::SessionRefusedInvalidDevice, "context entry too long");

    int deviceRegId = std::atoi(deviceText.c_str());
    Device device;
    Zelk::CorpInfo corp;
    {
        std::lock_guard<std::mutex> lock(m_state->mutex);
        auto it = m_state->devices.find(deviceRegId);
        if (it == m_state->devices.end() || it->second.invalid || std::to_string(deviceRegId) != deviceText)
            throw Refuse(Zelk::SessionRefusedInvalidDevice, "unknown device");
        device = it->second;
        corp = m_state->corp.corpInfo;
    }
    // The certificate must be the one issued to this device, and the login
    // signature must be made with its key over id + computer identifier.
    if (info.certs.empty() || !DeviceCa::SameCertificate(info.certs.front(), device.certificatePem))
        throw Refuse(Zelk::SessionRefusedInvalidDevice, "certificate of another device");
    if (!DeviceCa::VerifyLoginSignature(device.certificatePem, deviceText + device.computerId, signature))
        throw Refuse(Zelk::SessionRefusedInvalidDevice, "bad signature");

    if (ParseVersion(ContextValue(current.ctx, "CorpInfoVersion")) < corp.lastUpdate ||
        ParseVersion(ContextValue(current.ctx, "CorpUrlVersion")) < corp.corpUrlVersion ||
        ParseVersion(ContextValue(current.ctx, "CorpConfigVersion")) < corp.corpConfigVersion)
        throw Refuse(Zelk::SessionRefusedCorpDataChanged, "corporation data changed");

    return AddSession(m_state, current, kind, deviceRegId, control,
                      info.remoteHost + ":" + std::to_string(info.remotePort), info.certs.front());
}

} // namespace ZelkStandIn
