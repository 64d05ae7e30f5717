#include "StandInState.h"

#include <openssl/evp.h>

#include <cstdio>

namespace ZelkStandIn {

std::string Md5UpperHex(const std::string& text)
{
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int len = 0;
    EVP_Digest(text.data(), text.size(), digest, &len, EVP_md5(), nullptr);
    std::string hex;
    char buf[3];
    for (unsigned int i = 0; i < len; ++i) {
        std::snprintf(buf, sizeof buf, "%02X", digest[i]);
        hex += buf;
    }
    return hex;
}

StandInState::StandInState(const Ice::PropertiesPtr& props)
    : corp(props->getPropertyWithDefault("StandIn.RouterHost", "127.0.0.1"),
           props->getPropertyAsIntWithDefault("StandIn.RouterPort", 4064)),
      groups(corp)
{
    ca.reset(new DeviceCa(props->getProperty("StandIn.CaCert"), props->getProperty("StandIn.CaKey")));
    demoPasswordHash = Md5UpperHex(props->getPropertyWithDefault("StandIn.DemoPassword", "123456"));
    // The same pair as the client's settings, with the same defaults.
    passwordCipher =
        PasswordCipher::FromSettings(props->getProperty("StandIn.PasswordKey"), props->getProperty("StandIn.PasswordIV"));
}

std::string StandInState::PasswordHashOf(int userId) const
{
    auto it = passwordHashes.find(userId);
    return it == passwordHashes.end() ? demoPasswordHash : it->second;
}

void StandInState::Record(const std::string& operation, const Ice::Context& ctx, const std::string& detail)
{
    CallRecord rec;
    rec.operation = operation;
    rec.ctx = ctx;
    rec.detail = detail;
    std::lock_guard<std::mutex> lock(m_logMutex);
    m_received.push_back(rec);
}

CallRecordSeq StandInState::Received()
{
    std::lock_guard<std::mutex> lock(m_logMutex);
    return m_received;
}

void StandInState::ClearReceived()
{
    std::lock_guard<std::mutex> lock(m_logMutex);
    m_received.clear();
}

void StandInState::WaitWhileHeld()
{
    std::unique_lock<std::mutex> lock(m_gateMutex);
    m_gateCv.wait(lock, [this] { return m_answering || m_released; });
}

void StandInState::SetAnswering(bool on)
{
    std::lock_guard<std::mutex> lock(m_gateMutex);
    m_answering = on;
    m_gateCv.notify_all();
}

void StandInState::Release()
{
    std::lock_guard<std::mutex> lock(m_gateMutex);
    m_released = true;
    m_gateCv.notify_all();
}

Zelk::PresenceRecord StandInState::PresenceOf(int userId) const
{
    auto it = presence.find(userId);
    if (it != presence.end())
        return it->second;
    Zelk::PresenceRecord offline;
    offline.userID = userId;
    offline.pDeviceID = 0;
    offline.pPresence = Zelk::Offline;
    offline.mDeviceID = 0;
    offline.mPresence = Zelk::Offline;
    offline.mdeviceType = 1;
    offline.mosPlatform = 1;
    return offline;
}

bool StandInState::TicketValid(int userId, const Zelk::ByteSeq& ticket)
{
    std::lock_guard<std::mutex> lock(mutex);
    auto it = tickets.find(userId);
    return it != tickets.end() && !ticket.empty() &&
           it->second == std::string(ticket.begin(), ticket.end());
}

} // namespace ZelkStandIn
