#pragma once

#include "StandInState.h"

#include <Glacier2/PermissionsVerifier.h>
#include <Glacier2/Session.h>

namespace ZelkStandIn {

// The Glacier2 session object of every connection (index, active, command).
class DeviceSessionI : public Zelk::DeviceSession
{
public:
    DeviceSessionI(const StandInStatePtr& state, const std::string& key) : m_state(state), m_key(key) {}
    void setCallback(const Zelk::DeviceCallbackPrx& cb, const Ice::Current& current) override;
    void destroy(const Ice::Current& current) override;
    void ice_ping(const Ice::Current& current) const override;

private:
    StandInStatePtr m_state;
    std::string m_key;
};

// Password path: index and active connections, which carry no certificate and
// log in with an empty user and password.
class PasswordVerifierI : public Glacier2::PermissionsVerifier
{
public:
    explicit PasswordVerifierI(const StandInStatePtr& state) : m_state(state) {}
    bool checkPermissions(const std::string& userId, const std::string& password, std::string& reason,
                          const Ice::Current& current) const override;

private:
    StandInStatePtr m_state;
};

// Certificate path: the command connection, authenticated by the device
// certificate that registerDevice handed out.
class CertificateVerifierI : public Glacier2::SSLPermissionsVerifier
{
public:
    explicit CertificateVerifierI(const StandInStatePtr& state) : m_state(state) {}
    bool authorize(const Glacier2::SSLInfo& info, std::string& reason, const Ice::Current& current) const override;

private:
    StandInStatePtr m_state;
};

class PasswordSessionManagerI : public Glacier2::SessionManager
{
public:
    explicit PasswordSessionManagerI(const StandInStatePtr& state) : m_state(state) {}
    Glacier2::SessionPrx create(const std::string& userId, const Glacier2::SessionControlPrx& control,
                                const Ice::Current& current) override;

private:
    StandInStatePtr m_state;
};

class CertificateSessionManagerI : public Glacier2::SSLSessionManager
{
public:
    explicit CertificateSessionManagerI(const StandInStatePtr& state) : m_state(state) {}
    Glacier2::SessionPrx create(const Glacier2::SSLInfo& info, const Glacier2::SessionControlPrx& control,
                                const Ice::Current& current) override;

private:
    StandInStatePtr m_state;
};

// Adds a session object for a connection of the given kind. Command sessions
// name their connection to the router and the certificate it presented.
Glacier2::SessionPrx AddSession(const StandInStatePtr& state, const Ice::Current& current, const std::string& kind,
                                int deviceRegId, const Glacier2::SessionControlPrx& control,
                                const std::string& connection, const std::string& certificate);

// A session whose user logged in on another device: what it is told and how
// it is ended.
struct KickedSession
{
    std::vector<Zelk::DeviceCallbackPrx> callbacks;
    Glacier2::SessionControlPrx control;
};

// Signs the user off every device but keepDevice: their sessions forget the
// user and are returned to be told and ended. Call with the lock held.
std::vector<KickedSession> SignOffElsewhere(StandInState& state, int userId, int keepDevice);

// Pushes the kicked-off notice to the session's receivers and then ends the
// session on the router (at once when it has none). Call without the lock;
// returns at once.
void NotifyKickedOffAndEnd(const KickedSession& session, int userId);

// The reason text of a refused session: "<code>:<text>".
std::string RefusalReason(int code, const std::string& text);

} // namespace ZelkStandIn
