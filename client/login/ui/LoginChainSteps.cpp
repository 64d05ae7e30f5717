/*
 * Carries out each login step by forwarding it to the object that owns the work: the application
 * context for connections, the callback classes for requests, the presence manager for the push
 * servant and the roster for user data and passwords. The class keeps no state of its own.
 * Requests are tagged with a cookie of type and data, by which CLoginFrame later recognises which
 * stage of the login an answer belongs to.
 */
#include "login/LoginChainSteps.h"

#include "ZelkUIRoster.h"
#include "common/StringHelper.h"
#include "login/LoginCookie.h"
#include "login/UserPresenceManager.h"
#include "login/ZelkDeviceManagerCallback.h"
#include "login/ZelkSystemRouterCallback.h"
#include "login/ZelkUserManagerCallback.h"

#include <glog/logging.h>

namespace Zelk {

using ZelkIceLib::CoordinatorProxyPtr;

// The cookie travels with the connection attempt; CLoginFrame passes type 1 for a new run and type
// 4 for a renewed fetch of the corporation data.
bool LoginChainSteps::ConnectIndexRouter(const std::string& host, int port, bool secure, int cookieType,
                                         int cookieData)
{
    return LoginUnities::GetInstance()->ConnectIndexRouter(ZelkIceLib::GetSingleIndexCoordinatorPrx(), host, port,
                                                            secure, new LoginLocalCookie(cookieType, cookieData));
}

bool LoginChainSteps::BeginReqLogin(const ZelkEndpointSeq& endpoints, const std::string& category)
{
    // The last argument, false, marks this as a login and not a reconnect.
    return LoginUnities::GetInstance()->BeginReqLogin(ZelkIceLib::GetSingleCommandCoordinatorPrx(), endpoints,
                                                       category, false);
}

void LoginChainSteps::ReqCorpInfo(const CoordinatorProxyPtr& coordinator, int cookieType)
{
    // The type is handed on unchanged so that the answer can be told apart: a type 4 connection
    // gives a request cookie of (4, 1).
    ZelkSystemRouterCallback::ReqGetCorpInfo(coordinator, new LoginLocalCookie(cookieType, 1));
}

void LoginChainSteps::ReqRegisterDevice(const CoordinatorProxyPtr& coordinator)
{
    ZelkDeviceManagerCallback::ReqRegisterDevice(coordinator);
}

// The coordinator is not used; the presence manager is given just the window that receives the
// results.
bool LoginChainSteps::SetCallback(const CoordinatorProxyPtr&, win::HWND window)
{
    return UserPresenceManager::GetInstance()->SetCallback(window, false);
}

void LoginChainSteps::ReqLogin(const CoordinatorProxyPtr& coordinator, const std::string&, const std::string&)
{
    // The answer handler sends the shared settings' account and password,
    // which the window stored just before.
    ZelkUserManagerCallback::ReqLogin(coordinator, new LoginLocalCookie(3, 1), "[CLoginFrame]==>");
}

// Blocks until the roster answers. On a failed query, an empty user list or an Ice exception it
// returns false and leaves loginName as the caller set it.
bool LoginChainSteps::QueryLoginName(int userId, std::wstring& loginName)
{
    try {
        QueryUserInfoResponse response;
        if (!ZelkRoster::GetInstance()->QueryUserInfoSync(userId, response) || response.users.empty())
            return false;
        loginName = Utf8ToWide(response.users[0].loginName);
        return true;
    } catch (const Ice::Exception& e) {
        LOG(ERROR) << "[CLoginFrame]==>" << e.what();
        return false;
    }
}

sigslot::signal1<const CoordinatorProxyPtr>* LoginChainSteps::LoginFinishedSignal()
{
    // Points into the presence manager's own signals, so the caller must not delete it.
    return &UserPresenceManager::GetInstance()->GetSignals().SignalLoginFinished;
}

bool LoginChainSteps::ConnectCommand() { return UserDeviceManager::GetInstance()->ConnectCommand(); }

bool LoginChainSteps::ReqGetDeviceState(const CoordinatorProxyPtr& coordinator)
{
    // One handle serves both calls, so the registration id and the request come from the same
    // context.
    LoginUnitiesPtr context = LoginUnities::GetInstance();
    return context->ReqGetDeviceState(coordinator, context->GetDeviceRegId());
}

bool LoginChainSteps::Reconnect(const CoordinatorProxyPtr& coordinator)
{
    return LoginUnities::GetInstance()->reconnect(coordinator);
}

void LoginChainSteps::Logout() { LoginUnities::GetInstance()->Logout(); }

bool LoginChainSteps::ReqModifyPassword(const std::wstring& oldPassword, const std::wstring& newPassword)
{
    return ZelkRoster::GetInstance()->ReqModifyPassword(oldPassword, newPassword);
}

sigslot::signal1<int>& LoginChainSteps::SignalModifyPassword() { return ZelkRoster::GetInstance()->SignalModifyPassword; }

} // namespace Zelk
