/*
 * Declares the Ice servants for the login-time interfaces, plus a catch-all for interfaces without
 * a servant. Each servant holds a handle to the same StandInState and nothing else that changes
 * between calls, so what one call stores, such as a device or a ticket, is visible to the others.
 * Ice may dispatch calls on several threads, so the methods rely on the mutex in that state and
 * not on members of their own.
 */
#pragma once

#include "StandInState.h"

#include <ZelkSlice/ZelkLogin.h>

namespace ZelkStandIn {

// Result code of operations the stand-in does not serve yet.
const int kNotImplementedCode = 3100;
// Builds the exception without throwing it: typed servants throw the result, while NotImplementedI
// writes it into its output stream.
Zelk::ZelkException NotImplemented(const std::string& operation);

// Needs no ticket or device, because a client asks for this data before it has signed in; the
// anonymous "index" session is allowed to reach it.
class SystemRouterI : public Zelk::SystemRouter
{
public:
    explicit SystemRouterI(const StandInStatePtr& state) : m_state(state) {}
    Zelk::GetCorpInfoNewResponse getCorpInfoNew(const Zelk::GetCorpInfoNewRequest&, const Ice::Current&) override;
    Zelk::GetCorpUrlResponse getCorpUrlNew(const Zelk::GetCorpUrlRequest&, const Ice::Current&) override;
    Zelk::GetSystemConfigResponse getSystemConfig(const Zelk::GetSystemConfigRequest&, const Ice::Current&) override;

private:
    StandInStatePtr m_state;
};

// Open to the anonymous "active" session, since a computer has no certificate until registerDevice
// has issued one.
class DeviceManagerI : public Zelk::DeviceManager
{
public:
    explicit DeviceManagerI(const StandInStatePtr& state) : m_state(state) {}
    Zelk::RegisterDeviceResponse registerDevice(const Zelk::RegisterDeviceRequest&, const Ice::Current&) override;
    Zelk::GetDeviceStateResponse getDeviceState(const Zelk::GetDeviceStateRequest&, const Ice::Current&) override;
    Zelk::KeepAliveResponse keepAlive(const Zelk::KeepAliveRequest&, const Ice::Current&) override;

private:
    StandInStatePtr m_state;
};

// login needs a registered, valid device; the other implemented operations need the ticket login
// returned, together with the user id it was issued for.
class UserManagerI : public Zelk::UserManager
{
public:
    explicit UserManagerI(const StandInStatePtr& state) : m_state(state) {}
    Zelk::LoginResponse login(const Zelk::LoginRequest&, const Ice::Current&) override;
    Zelk::LogoutResponse logout(const Zelk::LogoutRequest&, const Ice::Current&) override;
    Zelk::GetSsoTokenResponse getSsoToken(const Zelk::GetSsoTokenRequest&, const Ice::Current&) override;
    Zelk::GetUserConfigResponse getUserConfig(const Zelk::GetUserConfigRequest&, const Ice::Current&) override;
    Zelk::ModifyPwdResponse modifyPassword(const Zelk::ModifyPasswordRequest&, const Ice::Current&) override;
    Zelk::QueryUserInfoResponse queryUserInfo(const Zelk::QueryUserInfoRequest&, const Ice::Current&) override;
    Zelk::SearchUserResponse searchUser(const Zelk::SearchUserRequest&, const Ice::Current&) override;
    Zelk::UpdateUserInfoResponse updateUserInfo(const Zelk::UpdateUserInfoRequest&, const Ice::Current&) override;
    Zelk::GetUserStateResponse getUserState(const Zelk::GetUserStateRequest&, const Ice::Current&) override;
    Zelk::SetUserStateResponse setUserState(const Zelk::SetUserStateRequest&, const Ice::Current&) override;

private:
    StandInStatePtr m_state;
};

// Offers whatever version the state currently holds; nothing is computed from the client's own
// version beyond checking whether it is the same.
class VersionManagerI : public Zelk::VersionManager
{
public:
    explicit VersionManagerI(const StandInStatePtr& state) : m_state(state) {}
    Zelk::CheckVersionResponse checkVersion(const Zelk::CheckVersionRequest&, const Ice::Current&) override;
    Zelk::DownloadPackageResponse downloadPackage(const Zelk::DownloadPackageRequest&, const Ice::Current&) override;

private:
    StandInStatePtr m_state;
};

// The numbers are worked out from the device table on each call, so there is no separate counter
// to keep in step with login and logout.
class SystemStatI : public Zelk::SystemStat
{
public:
    explicit SystemStatI(const StandInStatePtr& state) : m_state(state) {}
    Zelk::GetOnlineUserResponse getOnlineUser(const Zelk::GetOnlineUserRequest&, const Ice::Current&) override;

private:
    StandInStatePtr m_state;
};

// Serves every operation of the interfaces that have no servant yet with
// ZelkException(3100, "not implemented: <operation>").
class NotImplementedI : public Ice::Blobject
{
public:
    // interfaceName is used only as the prefix of the reported operation: "Foo" and a call to bar
    // give "Foo.bar" in the record and in the exception text.
    NotImplementedI(const StandInStatePtr& state, const std::string& interfaceName)
        : m_state(state), m_interface(interfaceName) {}
    // Arguments arrive as undecoded bytes and are ignored, which is what lets one class stand in
    // for any interface.
    bool ice_invoke(const std::vector<Ice::Byte>& inParams, std::vector<Ice::Byte>& outParams,
                    const Ice::Current& current) override;

private:
    StandInStatePtr m_state;
    std::string m_interface;
};

} // namespace ZelkStandIn
