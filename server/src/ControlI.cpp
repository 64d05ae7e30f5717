#include "ControlI.h"

#include "MessageCommon.h"
#include "Push.h"

namespace ZelkStandIn {

CallRecordSeq ControlI::received(const Ice::Current&)
{
    return m_state->Received();
}

void ControlI::clearReceived(const Ice::Current&)
{
    m_state->ClearReceived();
}

void ControlI::setAnswering(bool on, const Ice::Current&)
{
    m_state->SetAnswering(on);
}

Ice::Int ControlI::dropSessions(const Ice::Current&)
{
    std::vector<Glacier2::SessionControlPrx> controls;
    {
        std::lock_guard<std::mutex> lock(m_state->mutex);
        for (auto& s : m_state->sessions)
            if (s.second.control)
                controls.push_back(s.second.control);
    }
    for (auto& c : controls) {
        try {
            c->destroy();
        } catch (const Ice::Exception&) {
            // Already gone on the router's side.
        }
    }
    return static_cast<Ice::Int>(controls.size());
}

Ice::Int ControlI::dropUserSessions(Ice::Int userId, bool signOff, const Ice::Current&)
{
    std::vector<Glacier2::SessionControlPrx> controls;
    {
        std::lock_guard<std::mutex> lock(m_state->mutex);
        for (auto& s : m_state->sessions)
            if (s.second.userId == userId && s.second.control)
                controls.push_back(s.second.control);
        if (signOff) {
            for (auto& d : m_state->devices) {
                if (d.second.userId == userId) {
                    d.second.userId = 0;
                    m_state->SaveDevice(d.first);
                }
            }
        }
    }
    for (auto& c : controls) {
        try {
            c->destroy();
        } catch (const Ice::Exception&) {
            // Already gone on the router's side.
        }
    }
    return static_cast<Ice::Int>(controls.size());
}

CallbackSeq ControlI::callbacks(Ice::Int deviceRegId, const Ice::Current&)
{
    CallbackSeq out;
    std::lock_guard<std::mutex> lock(m_state->mutex);
    for (auto& s : m_state->sessions)
        if (deviceRegId == 0 || s.second.deviceRegId == deviceRegId)
            out.insert(out.end(), s.second.callbacks.begin(), s.second.callbacks.end());
    return out;
}

void ControlI::invalidateDevice(Ice::Int deviceRegId, const Ice::Current&)
{
    std::lock_guard<std::mutex> lock(m_state->mutex);
    auto it = m_state->devices.find(deviceRegId);
    if (it != m_state->devices.end()) {
        it->second.invalid = true;
        m_state->SaveDevice(deviceRegId);
    }
}

Ice::Long ControlI::bumpCorpData(const Ice::Current&)
{
    std::lock_guard<std::mutex> lock(m_state->mutex);
    Zelk::CorpInfo& info = m_state->corp.corpInfo;
    info.lastUpdate += 1;
    return info.lastUpdate;
}

void ControlI::setOfferedVersion(const Zelk::ClientVersionInfo& info, const Ice::Current&)
{
    std::lock_guard<std::mutex> lock(m_state->mutex);
    m_state->offeredVersion = info;
}

bool ControlI::setUpdatePackage(Ice::Int packageId, const std::string& path, const Ice::Current&)
{
    return m_state->packages.Load(packageId, path);
}

void ControlI::lockAccount(const std::string& loginName, bool locked, const Ice::Current&)
{
    std::lock_guard<std::mutex> lock(m_state->mutex);
    if (locked)
        m_state->lockedAccounts.insert(loginName);
    else
        m_state->lockedAccounts.erase(loginName);
}

void ControlI::setLoginRefusal(const std::string& loginName, Ice::Int retCode, const Ice::Current&)
{
    std::lock_guard<std::mutex> lock(m_state->mutex);
    if (retCode == 0)
        m_state->loginRefusals.erase(loginName);
    else
        m_state->loginRefusals[loginName] = retCode;
}

std::vector<Zelk::DeviceCallbackPrx> ControlI::CallbacksOf(int deviceRegId)
{
    std::vector<Zelk::DeviceCallbackPrx> out;
    std::lock_guard<std::mutex> lock(m_state->mutex);
    for (auto& s : m_state->sessions)
        if (deviceRegId == 0 || s.second.deviceRegId == deviceRegId)
            out.insert(out.end(), s.second.callbacks.begin(), s.second.callbacks.end());
    return out;
}

namespace {

// Calls push on every servant, outside the state's lock; a servant whose
// session has gone does not count.
template <class Push>
Ice::Int PushToAll(const std::vector<Zelk::DeviceCallbackPrx>& callbacks, Push push)
{
    Ice::Int reached = 0;
    for (auto& cb : callbacks) {
        try {
            if (push(cb))
                ++reached;
        } catch (const Ice::Exception&) {
        }
    }
    return reached;
}

} // namespace

Ice::Int ControlI::pushUserMsg(Ice::Int deviceRegId, const Zelk::SessionMessage& msg, const Ice::Current&)
{
    return PushToAll(CallbacksOf(deviceRegId), [&](const Zelk::DeviceCallbackPrx& cb) {
        cb->notifyUserMsg(msg);
        return true;
    });
}

Ice::Int ControlI::pushUserState(Ice::Int deviceRegId, Ice::Int userID, Ice::Int deviceID, Ice::Int deviceType,
                                 Ice::Int os, Ice::Int presence, const Ice::Current&)
{
    return PushToAll(CallbacksOf(deviceRegId), [&](const Zelk::DeviceCallbackPrx& cb) {
        cb->notifyUserState(userID, deviceID, deviceType, os, presence);
        return true;
    });
}

Ice::Int ControlI::pushKickedOff(Ice::Int deviceRegId, Ice::Int userId, const Ice::Current&)
{
    return PushToAll(CallbacksOf(deviceRegId), [&](const Zelk::DeviceCallbackPrx& cb) {
        cb->notifyOp0(userId, 3, true);
        return true;
    });
}

Ice::Int ControlI::pushCheckState(Ice::Int deviceRegId, Ice::Int checkCode, const Ice::Current&)
{
    return PushToAll(CallbacksOf(deviceRegId),
                     [&](const Zelk::DeviceCallbackPrx& cb) { return cb->checkState(checkCode); });
}

void ControlI::dropPushes(Ice::Int userId, Ice::Int count, const Ice::Current&)
{
    DropNextPushes(*m_state, userId, count);
}

Ice::Int ControlI::pushToUser(Ice::Int userId, const Zelk::SessionMessage& msg, const Ice::Current&)
{
    return PushUserMsg(m_state, userId, 0, msg);
}

Ice::Int ControlI::storeOneToOne(Ice::Int sender, Ice::Int receiver, const Zelk::SessionMessage& msg,
                                 const Ice::Current&)
{
    Zelk::UserSummary from, to;
    if (!FindUser(*m_state, sender, from) || !FindUser(*m_state, receiver, to))
        return 0;
    Database::Transaction tx(m_state->db);
    const int sessionId = m_state->messages.OneToOneSession(from.pid, from.name, to.pid, to.name);
    Zelk::SessionMessage record = msg;
    StampSender(from, 0, record);
    record.sessionID = sessionId;
    record.receiver = to.pid;
    const Zelk::SessionMessage stored = m_state->messages.Append(sessionId, record);
    PushUserMsg(m_state, to.pid, 0, stored);
    if (to.pid != from.pid)
        PushUserMsg(m_state, from.pid, 0, stored);
    tx.Commit();
    return stored.msgIndex;
}

Ice::Int ControlI::pushAppNotice(Ice::Int userId, Ice::Int appId, const std::string& title, const std::string& text,
                                 const Ice::Current&)
{
    return m_notices ? m_notices->Push(userId, appId, title, text) : AppNotices::kRefused;
}

Ice::Int ControlI::pushAppBadge(Ice::Int userId, Ice::Int appId, Ice::Int count, const Ice::Current&)
{
    return m_notices ? m_notices->PushBadge(userId, appId, count) : AppNotices::kRefused;
}

Zelk::SessionMessageSeq ControlI::storedMessages(Ice::Int sessionID, const Ice::Current&)
{
    return m_state->messages.Messages(sessionID);
}

Ice::Int ControlI::oneToOneSession(Ice::Int userA, Ice::Int userB, const Ice::Current&)
{
    return m_state->messages.FindOneToOne(userA, userB);
}

Ice::Int ControlI::seedSessions(Ice::Int userId, Ice::Int count, Ice::Long firstTime, const Ice::Current&)
{
    return Seed(userId, count, firstTime, 1);
}

Ice::Int ControlI::seedSessionsAt(Ice::Int userId, Ice::Int count, Ice::Long time, const Ice::Current&)
{
    return Seed(userId, count, time, 0);
}

int ControlI::Seed(int userId, int count, long long firstTime, int step)
{
    const std::string name = UserName(*m_state, userId);
    int first = 0;
    Database::Transaction tx(m_state->db);
    for (int i = 0; i < count; ++i) {
        const int peer = 900000 + i;
        const int session = m_state->messages.OneToOneSession(peer, "peer" + std::to_string(i), userId, name);
        Zelk::SessionMessage msg = Zelk::SessionMessage();
        msg.sender = peer;
        msg.receiver = userId;
        msg.contentType = 4;
        m_state->messages.Append(session, msg);
        m_state->messages.SetLastMessageTime(session, firstTime + static_cast<long long>(i) * step);
        if (i == 0)
            first = session;
    }
    tx.Commit();
    return first;
}

Ice::Int ControlI::readyDeviceKeys(const Ice::Current&)
{
    return static_cast<Ice::Int>(m_state->ca->ReadyKeys());
}

Ice::Long ControlI::putDepartment(const Zelk::DepartmentSummary& department, const Ice::Current&)
{
    std::lock_guard<std::mutex> lock(m_state->mutex);
    Database::Transaction tx(m_state->db);
    Zelk::DepartmentSummary changed = department;
    changed.s_last_update = m_state->roster.NextStamp();
    if (!m_state->organisation.PutDepartment(m_state->corp, changed))
        return -1;
    tx.Commit();
    return changed.s_last_update;
}

Ice::Long ControlI::putDepartmentMember(const Zelk::DepartmentMember& member, const Ice::Current&)
{
    std::lock_guard<std::mutex> lock(m_state->mutex);
    Database::Transaction tx(m_state->db);
    Zelk::DepartmentMember changed = member;
    changed.s_last_update = m_state->roster.NextStamp();
    if (!m_state->organisation.PutMembership(m_state->corp, changed))
        return -1;
    tx.Commit();
    return changed.s_last_update;
}

Ice::Long ControlI::putContact(Ice::Int userId, const Zelk::Contact& contact, const Ice::Current&)
{
    {
        std::lock_guard<std::mutex> lock(m_state->mutex);
        if (m_state->corp.IndexOfUser(userId) < 0)
            return -1;
    }
    Database::Transaction tx(m_state->db);
    Zelk::Contact changed = contact;
    changed.s_last_update = m_state->roster.NextStamp();
    m_state->roster.PutContact(userId, changed);
    tx.Commit();
    return changed.s_last_update;
}

void ControlI::advanceClock(Ice::Int seconds, const Ice::Current&)
{
    m_state->AdvanceClock(std::chrono::seconds(seconds));
}

Ice::Int ControlI::sessionCount(const Ice::Current&)
{
    std::lock_guard<std::mutex> lock(m_state->mutex);
    return static_cast<Ice::Int>(m_state->sessions.size());
}

void ControlI::holdDatabaseSize(bool hold, const Ice::Current&)
{
    m_state->db.HoldSize(hold);
}

bool ControlI::waitMeasured(const std::string& fileId, Ice::Int ms, const Ice::Current&)
{
    return m_files && m_files->Enabled() && ms >= 0 && m_files->WaitHashed(fileId, std::chrono::milliseconds(ms));
}

SentSmsSeq ControlI::sentSms(const Ice::Current&)
{
    return m_state->sms.All();
}

Ice::Int ControlI::scanBindQr(const std::string& payload, const std::string& deviceName, const Ice::Current&)
{
    return m_state->qrBinding.Scan(payload, deviceName, m_state->Now());
}

Zelk::StringSeq ControlI::boundDevices(Ice::Int userId, const Ice::Current&)
{
    return m_state->qrBinding.BoundDevices(userId);
}

void ControlI::shutdown(const Ice::Current& current)
{
    m_state->Release();
    current.adapter->getCommunicator()->shutdown();
}

} // namespace ZelkStandIn
