#include "ControlI.h"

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
    if (it != m_state->devices.end())
        it->second.invalid = true;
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

void ControlI::shutdown(const Ice::Current& current)
{
    m_state->Release();
    current.adapter->getCommunicator()->shutdown();
}

} // namespace ZelkStandIn
