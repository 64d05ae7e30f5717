// The connections of the login path and the requests of the application
// context that its answers chain on.
#include "login/LoginCookie.h"

#include "login/LoginCrypto.h"
#include "login/ZelkDeviceManagerCallback.h"
#include "login/ZelkUserManagerCallback.h"
#include "login/ZelkVersionManagerCallback.h"
#include "ZelkRequestRoad.h"

#include "common/StringHelper.h"
#include "common/SystemHelper.h"

#include <Glacier2/SessionHelper.h>
#include <glog/logging.h>


namespace Zelk {

namespace {

// A Glacier2 router is addressed by the fixed name "router" with its instance name as the
// category, so a wrong category means that the router object is not found.
Ice::Identity RouterIdentity(const std::string& category)
{
    Ice::Identity id;
    id.name = "router";
    id.category = category;
    return id;
}

// Throws instead of returning null because the callers use the result at once to make a proxy.
// They call it inside the function given to IssueRequest, so the exception leaves that function
// before any request has begun. A null coordinator is handled the same way as one without a
// session.
Ice::CommunicatorPtr CommunicatorOf(const ZelkIceLib::CoordinatorProxyPtr& coordinator)
{
    Glacier2::SessionHelperPtr helper;
    if (coordinator)
        helper = coordinator->GetCacheSessionHelper();
    if (!helper)
        throw Ice::ConnectionLostException(__FILE__, __LINE__);
    return helper->communicator();
}

} // namespace

bool LoginUnities::ConnectIndexRouter(const ZelkIceLib::CoordinatorProxyPtr& coordinator, const std::string& host,
                                      int port, bool secure, const LoginLocalCookiePtr& cookie)
{
    Ice::Context context;
    // This connection identifies neither a device nor a corporation: apart from the session type
    // and the client version, the values are sent empty.
    context["DeviceID"] = "";
    context["CorpUrlVersion"] = "";
    context["CorpConfigVersion"] = "";
    // The key has this same spelling in all three connection methods, so it must not be changed in
    // one of them alone.
    context["SesseionType"] = "index";
    context["CorpID"] = "";
    context["Signature"] = "";
    context["VerString"] = GetClientVersion();
    Ice::PropertiesPtr properties = ZelkIceLib::CoordinatorProxy::createProperties();
    if (!properties)
        LOG(ERROR) << "properties is null";
    // The cookie is set before Connect so that it is already in place when the outcome of the
    // attempt arrives.
    coordinator->setCookie(cookie);
    // The category is fixed here, while the other two connection methods get theirs from the
    // caller.
    return coordinator->Connect(host, port, RouterIdentity("Glacier2-SSL"), "", "", secure, context, properties);
}

bool LoginUnities::ConnectActive(const ZelkIceLib::CoordinatorProxyPtr& coordinator, const ZelkEndpointSeq& endpoints,
                                 const std::string& category)
{
    GetCorpInfoNewResponse info;
    GetCorpUrlResponse urls;
    GetSystemConfigResponse config;
    // The result is ignored, so without a complete cache the context is filled from whatever parts
    // were loaded and from the initial values of the rest.
    LoadCorpCache(info, urls, config);
    Ice::Context context;
    context["DeviceID"] = "";
    // The versions sent are those of the cached server list and configuration themselves;
    // BeginReqLogin sends the ones named in the corporation data instead.
    context["CorpUrlVersion"] = Int64ToString(urls.corpUrlVersion);
    context["CorpConfigVersion"] = Int64ToString(config.corpConfigVersion);
    context["SesseionType"] = "active";
    context["CorpID"] = Int64ToString(info.corp.corpID);
    context["Signature"] = "";
    context["VerString"] = GetClientVersion();
    // Two ints select the constructor that sets type and data, so this cookie has type 2, data 1
    // and flag false.
    coordinator->setCookie(new LoginLocalCookie(2, 1));
    return coordinator->Connect(endpoints, RouterIdentity(category), context,
                                ZelkIceLib::CoordinatorProxy::createProperties());
}

bool LoginUnities::BeginReqLogin(const ZelkIceLib::CoordinatorProxyPtr& coordinator, const ZelkEndpointSeq& endpoints,
                                 const std::string& category, bool reconnect)
{
    const std::string computerId = GetComputerId();
    LOG(INFO) << "strComputerId:" << computerId;
    GetCorpInfoNewResponse info;
    GetCorpUrlResponse urls;
    GetSystemConfigResponse config;
    LoadCorpCache(info, urls, config);
    std::string keyPath, certPath, regId;
    // A failed load needs no check of its own, since it leaves keyPath empty and the test of the
    // key below then ends the attempt.
    LoadDeviceRegistration(keyPath, certPath, regId);

    // Without the device's key, its identifier or a signature the command
    // session would be refused anyway: say so now instead of waiting for it.
    const std::string key = keyPath.empty() ? std::string() : ReadFileToString(AnsiToWide(keyPath).c_str());
    if (key.empty() || computerId.empty()) {
        LOG(ERROR) << "[LoginUnities::BeginReqLogin]==>no device key or computer id, no connection";
        return false;
    }
    std::string signature;
    // The signed text is the registration number directly followed by the computer id, with no
    // separator: "42" and "abc/0f" are signed as "42abc/0f". The order and the joining are part of
    // what the signature covers, so changing either one changes the signature.
    if (SignLoginData(key, regId + computerId, signature) != kSignOk || signature.empty()) {
        LOG(ERROR) << "[LoginUnities::BeginReqLogin]==>the login signature cannot be made, no connection";
        return false;
    }
    std::string signatureHex;
    // The signature is raw bytes, while context values are Ice strings and travel as UTF-8, so it
    // is sent as hex digits.
    BytesToHex(signature, signatureHex);

    Ice::Context context;
    context["DeviceID"] = regId;
    // Both versions come from the corporation data here, so they can differ from those of the
    // cached list and configuration.
    context["CorpUrlVersion"] = Int64ToString(info.corp.corpUrlVersion);
    context["CorpConfigVersion"] = Int64ToString(info.corp.corpConfigVersion);
    context["SesseionType"] = "command";
    context["CorpID"] = Int64ToString(info.corp.corpID);
    context["Signature"] = signatureHex;
    context["VerString"] = GetClientVersion();
    context["CorpInfoVersion"] = Int64ToString(info.corp.lastUpdate);
    LOG(INFO) << "[LoginUnities::BeginReqLogin]==>Context(DeviceID:" << regId
              << ",CorpUrlVersion:" << context["CorpUrlVersion"] << ",CorpConfigVersion:" << context["CorpConfigVersion"]
              << ",CorpInfoVersion" << context["CorpInfoVersion"];

    // The cookie tells the two uses of this connection apart when its outcome arrives: type 5 with
    // data 2 for a reconnect, type 3 with data 1 otherwise.
    if (reconnect)
        coordinator->setCookie(new LoginLocalCookie(5, 2));
    else
        coordinator->setCookie(new LoginLocalCookie(3, 1));
    Ice::PropertiesPtr properties = ZelkIceLib::CoordinatorProxy::createProperties();
    // Of the three connection methods only this one presents the device's certificate and key. The
    // paths must be set before Connect, which is given these properties.
    properties->setProperty("IceSSL.CertFile", certPath);
    properties->setProperty("IceSSL.KeyFile", keyPath);
    return coordinator->Connect(endpoints, RouterIdentity(category), context, properties);
}

bool LoginUnities::ReqGetDeviceState(const ZelkIceLib::CoordinatorProxyPtr& coordinator, int deviceId)
{
    LOG(INFO) << "==>ReqGetDeviceState: [deviceID=" << deviceId << "]" << std::endl;
    return IssueRequest("[ReqGetDeviceState]==>", [&] {
        // uncheckedCast makes no remote call, so the thread is not held up before the asynchronous
        // request begins; checkedCast would wait for the server to confirm the type.
        DeviceManagerPrx manager =
            DeviceManagerPrx::uncheckedCast(CommunicatorOf(coordinator)->stringToProxy("Zelk.DeviceManager.ID"));
        GetDeviceStateRequest request;
        request.deviceRegId = deviceId;
        ZelkDeviceManagerCallbackPtr callback = new ZelkDeviceManagerCallback(Ice::getProcessLogger(), coordinator);
        manager->begin_getDeviceState(request, newCallback_DeviceManager_getDeviceState(
                                                   callback, &ZelkDeviceManagerCallback::getDeviceStateCB,
                                                   &ZelkDeviceManagerCallback::getDeviceStateFailureCB));
    });
}

void LoginUnities::GetLoginCredentials(std::string& account, std::string& password)
{
    account = m_shareData ? WideToUtf8(m_shareData->GetAccount()) : std::string();
    password = m_shareData ? WideToUtf8(m_shareData->GetPassword()) : std::string();
}

bool LoginUnities::reconnect(const ZelkIceLib::CoordinatorProxyPtr& coordinator)
{
    // Data 2 sets this cookie apart from the type 3, data 1 cookie of a first command connection.
    // No connection is opened here; the coordinator is passed on to ReqLogin.
    return ZelkUserManagerCallback::ReqLogin(coordinator, new LoginLocalCookie(3, 2), "[reconnect]==>");
}

bool LoginUnities::Logout()
{
    ZelkIceLib::CoordinatorProxyPtr command = ZelkIceLib::GetSingleCommandCoordinatorPrx();
    // The function captures by reference, including the local command handle, so it has to run
    // before Logout returns. The number, user and ticket are read when it runs, not when the
    // method is entered.
    return IssueRequest("[Logout]==>", [&] {
        UserManagerPrx manager =
            UserManagerPrx::uncheckedCast(CommunicatorOf(command)->stringToProxy("Zelk.UserManager.ID"));
        LogoutRequest request;
        request.deviceRegId = GetDeviceRegId();
        request.userId = GetUserId();
        request.loginTicket = GetLoginTicket();
        ZelkUserManagerCallbackPtr callback = new ZelkUserManagerCallback(Ice::getProcessLogger(), command);
        manager->begin_logout(request, newCallback_UserManager_logout(callback, &ZelkUserManagerCallback::logoutCB,
                                                                      &ZelkUserManagerCallback::failureCB));
    });
}

bool LoginUnities::CheckVersion(const ZelkIceLib::CoordinatorProxyPtr& coordinator, bool afterReconnect, bool flag)
{
    return IssueRequest("[CheckVersion]==>", [&] {
        VersionManagerPrx manager =
            VersionManagerPrx::uncheckedCast(CommunicatorOf(coordinator)->stringToProxy("Zelk.VersionManager.ID"));
        CheckVersionRequest request;
        // The number is 0 when no corporation data is cached, and the check is still sent.
        request.corpId = GetCorpId();
        request.reserved1 = 0;
        request.reserved2 = 0;
        request.clientVersion = GetClientVersion();
        request.userId = GetUserId();
        ZelkVersionManagerCallbackPtr callback = new ZelkVersionManagerCallback(Ice::getProcessLogger(), coordinator);
        // Because flag is a bool, the cookie is made by the (data, flag) constructor: with
        // afterReconnect and flag both true it has type 0, data 2 and flag true. If flag became an
        // int, the other constructor would be chosen and the 2 would land in type.
        manager->begin_checkVersion(request,
                                    newCallback_VersionManager_checkVersion(
                                        callback, &ZelkVersionManagerCallback::checkVersionCB,
                                        &ZelkVersionManagerCallback::checkVersionFailureCB),
                                    new LoginLocalCookie(afterReconnect ? 2 : 1, flag));
    });
}

bool LoginUnities::ReqGetDfsSsoToken(const ZelkIceLib::CoordinatorProxyPtr& coordinator,
                                     const LoginLocalCookiePtr& cookie)
{
    return IssueRequest("ReqGetDfsSsoToken:", [&] {
        // The request travels over the shared command connection, whatever coordinator was passed
        // in. That one is given only to the callback object.
        UserManagerPrx manager = UserManagerPrx::uncheckedCast(
            CommunicatorOf(ZelkIceLib::GetSingleCommandCoordinatorPrx())->stringToProxy("Zelk.UserManager.ID"));
        GetSsoTokenRequest request;
        request.deviceRegId = GetDeviceRegId();
        request.userId = GetUserId();
        request.loginTicket = GetLoginTicket();
        request.tokenFlag = 1;
        request.domains.push_back("ZELK_INNER_DOMAIN");
        ZelkUserManagerCallbackPtr callback = new ZelkUserManagerCallback(Ice::getProcessLogger(), coordinator);
        // The caller's cookie goes along with the request, and Ice hands it back to the callback
        // so that the answer can be matched to its purpose.
        manager->begin_getSsoToken(request,
                                   newCallback_UserManager_getSsoToken(callback, &ZelkUserManagerCallback::getSsoTokenCB,
                                                                       &ZelkUserManagerCallback::getSsoTokenFailureCB),
                                   cookie);
    });
}

bool LoginUnities::ReqUserConfig()
{
    ZelkIceLib::CoordinatorProxyPtr command = ZelkIceLib::GetSingleCommandCoordinatorPrx();
    // Unlike the other requests here, this one passes a second function, which takes the outcome
    // and logs the failure.
    return IssueRequest(
        "[ReqUserConfig]==>",
        [&] {
            UserManagerPrx manager =
                UserManagerPrx::uncheckedCast(CommunicatorOf(command)->stringToProxy("Zelk.UserManager.ID"));
            GetUserConfigRequest request;
            request.deviceRegId = GetDeviceRegId();
            request.userId = GetUserId();
            request.loginTicket = GetLoginTicket();
            // The version is 0 in each request, whatever configuration SetUserConfig was last
            // given.
            request.configVersion = 0;
            ZelkUserManagerCallbackPtr callback = new ZelkUserManagerCallback(Ice::getProcessLogger(), command);
            manager->begin_getUserConfig(
                request, newCallback_UserManager_getUserConfig(callback, &ZelkUserManagerCallback::getUserConfigCB,
                                                               &ZelkUserManagerCallback::failureCB));
        },
        [](const RequestOutcome&) { LOG(ERROR) << "[=====ReqUserConfig failed===]"; });
}

} // namespace Zelk
