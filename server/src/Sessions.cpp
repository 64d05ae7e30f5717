#include "Sessions.h"

#include "ServiceCommon.h"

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

} // namespace

std::string RefusalReason(int code, const std::string& text)
{
    return std::to_string(code) + ":" + text;
}

Glacier2::SessionPrx AddSession(const StandInStatePtr& state, const Ice::Current& current, const std::string& kind,
                                int deviceRegId, const Glacier2::SessionControlPrx& control)
{
    Ice::Identity id;
    id.category = "session";
    id.name = Ice::generateUUID();
    std::string key = Ice::identityToString(id);

    // The index and active sessions are anonymous: they reach only what the
    // client needs before it is known (corporation data; registration).
    if (control && kind != "command") {
        Ice::IdentitySeq allowed;
        allowed.push_back(id);
        allowed.push_back(Ice::stringToIdentity(kind == "index" ? "Zelk.SystemRouter.ID" : "Zelk.DeviceManager.ID"));
        control->identities()->add(allowed);
    }
    {
        std::lock_guard<std::mutex> lock(state->mutex);
        SessionEntry& entry = state->sessions[key];
        entry.identity = id;
        entry.kind = kind;
        entry.deviceRegId = deviceRegId;
        entry.control = control;
    }
    return Glacier2::SessionPrx::uncheckedCast(current.adapter->add(new DeviceSessionI(state, key), id));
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
    it->second.callbacks.push_back(cb);
}

void DeviceSessionI::destroy(const Ice::Current& current)
{
    m_state->Record("DeviceSession.destroy", current.ctx, m_key);
    {
        std::lock_guard<std::mutex> lock(m_state->mutex);
        m_state->sessions.erase(m_key);
    }
    try {
        current.adapter->remove(current.id);
    } catch (const Ice::NotRegisteredException&) {
    }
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
        throw Refuse(kBadRequest, "session type '" + kind + "' needs another path");
    return AddSession(m_state, current, kind, 0, control);
}

Glacier2::SessionPrx CertificateSessionManagerI::create(const Glacier2::SSLInfo& info, const Glacier2::SessionControlPrx& control,
                                                        const Ice::Current& current)
{
    std::string kind = ContextValue(current.ctx, "SesseionType");
    std::string deviceText = ContextValue(current.ctx, "DeviceID");
    m_state->Record("SSLSessionManager.create", current.ctx, "kind=" + kind + " DeviceID=" + deviceText);
    m_state->WaitWhileHeld();
    if (kind != "command")
        throw Refuse(kBadRequest, "session type '" + kind + "' needs another path");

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
    if (!DeviceCa::VerifyLoginSignature(device.certificatePem, deviceText + device.computerId,
                                        ContextValue(current.ctx, "Signature")))
        throw Refuse(Zelk::SessionRefusedInvalidDevice, "bad signature");

    if (ParseVersion(ContextValue(current.ctx, "CorpInfoVersion")) < corp.lastUpdate ||
        ParseVersion(ContextValue(current.ctx, "CorpUrlVersion")) < corp.corpUrlVersion ||
        ParseVersion(ContextValue(current.ctx, "CorpConfigVersion")) < corp.corpConfigVersion)
        throw Refuse(Zelk::SessionRefusedCorpDataChanged, "corporation data changed");

    return AddSession(m_state, current, kind, deviceRegId, control);
}

} // namespace ZelkStandIn
