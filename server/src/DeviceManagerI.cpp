#include "DeviceManagerI.h"

#include "Push.h"
#include "ServiceCommon.h"
#include "Sessions.h"

namespace ZelkStandIn {

Zelk::RegisterDeviceResponse DeviceManagerI::registerDevice(const Zelk::RegisterDeviceRequest& req, const Ice::Current& current)
{
    m_state->Record("DeviceManager.registerDevice", current.ctx,
                    "computerId=" + req.computerId + " corpId=" + std::to_string(req.corpId));
    m_state->WaitWhileHeld();
    Zelk::RegisterDeviceResponse resp;
    resp.deviceRegId = 0;
    if (!TextsWithin(kNameTextMax, {&req.computerId, &req.clientVersion, &req.osVersion}) ||
        !TextsWithin(kFreeTextMax, {&req.text1, &req.text2, &req.text3})) {
        resp.retCode = kTooLarge;
        return resp;
    }
    if (req.corpId != DemoCorp::kCorpId || req.computerId.empty()) {
        resp.retCode = kLoginRefused;
        return resp;
    }

    int id = 0;
    bool known = false;
    {
        std::lock_guard<std::mutex> lock(m_state->mutex);
        for (auto& entry : m_state->devices)
            if (entry.second.computerId == req.computerId) {
                id = entry.first;
                known = true;
            }
        if (!known) {
            // Reserved now, so a second registration of the same computer
            // arriving meanwhile gets the same id.
            Database::Transaction tx(m_state->db);
            id = m_state->accounts.NewDeviceId();
            m_state->devices[id].id = id;
            m_state->devices[id].computerId = req.computerId;
            m_state->SaveDevice(id);
            tx.Commit();
        }
    }
    // The key comes from the pool (made ahead by its own threads): never
    // under the lock.
    DeviceCredentials creds = m_state->ca->Issue(id);
    std::vector<KickedSession> ended;
    {
        std::lock_guard<std::mutex> lock(m_state->mutex);
        Device& device = m_state->devices[id];
        device.id = id;
        device.computerId = req.computerId;
        device.certificatePem = creds.certificatePem;
        device.invalid = false;
        // The new key's holder signs in himself: whoever was signed in on
        // the computer is not carried over to it (its id is no secret), and
        // the sessions the old key opened end without another push.
        device.userId = 0;
        for (auto& session : m_state->sessions) {
            if (session.second.deviceRegId != id)
                continue;
            session.second.userId = 0;
            session.second.callbacks.clear();
            ended.push_back(KickedSession{{}, session.second.control});
        }
        m_state->SaveDevice(id);
    }
    // No receivers: nothing is told, the sessions end at once.
    for (const KickedSession& session : ended)
        NotifyKickedOffAndEnd(session, 0);
    resp.retCode = known ? 202 : 0;
    resp.deviceRegId = id;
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
    // Who is logged in on a device is told only to that device.
    if (!m_state->CallerOwnsDevice(req.deviceRegId, current)) {
        resp.retCode = kNotAllowed;
        return resp;
    }
    std::lock_guard<std::mutex> lock(m_state->mutex);
    auto it = m_state->devices.find(req.deviceRegId);
    if (it == m_state->devices.end() || it->second.invalid) {
        resp.retCode = Zelk::SessionRefusedInvalidDevice;
        return resp;
    }
    resp.retCode = 0;
    resp.state = 1;
    resp.userID = it->second.userId;
    return resp;
}

Zelk::KeepAliveResponse DeviceManagerI::keepAlive(const Zelk::KeepAliveRequest& req, const Ice::Current& current)
{
    m_state->Record("DeviceManager.keepAlive", current.ctx, "deviceRegId=" + std::to_string(req.deviceRegId));
    m_state->WaitWhileHeld();
    Zelk::KeepAliveResponse resp;
    std::vector<Zelk::DeviceCallbackPrx> callbacks;
    if (!m_state->CallerOwnsDevice(req.deviceRegId, current)) {
        resp.retCode = kNotAllowed;
        return resp;
    }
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
                PushProxy(*m_state, prx)->begin_checkState(1);
            } catch (const Ice::Exception&) {
                // A servant whose session went away: nothing to acknowledge.
            }
        }
    }
    return resp;
}

} // namespace ZelkStandIn
