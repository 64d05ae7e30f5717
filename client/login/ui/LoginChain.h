// The steps of the login chain that the login windows start: connections and
// the login-path requests whose answers come back as coordinator signals.
//
// The windows reach them through this interface so that they do not care
// whether a step is a direct Ice call or goes through a helper; the program
// installs the implementation over the application context and the request
// helpers, tests install their own.
#pragma once

#include <ZelkIce/CoordinatorProxy.h>
#include <ZelkSlice/ZelkTypes.h>
#include <win/WinTypes.h>
#include <sigslot/sigslot.h>

#include <memory>
#include <string>

namespace Zelk {

class ILoginChain {
public:
    virtual ~ILoginChain() = default;

    // Opens the index connection with cookie (type, data); false when the
    // attempt cannot start.
    virtual bool ConnectIndexRouter(const std::string& host, int port, bool secure, int cookieType,
                                    int cookieData) = 0;
    // Opens the command connection for a login (not a reconnect).
    virtual bool BeginReqLogin(const ZelkEndpointSeq& endpoints, const std::string& category) = 0;
    // getCorpInfoNew on the index connection, request cookie (type, 1).
    virtual void ReqCorpInfo(const ZelkIceLib::CoordinatorProxyPtr& coordinator, int cookieType) = 0;
    // registerDevice on the active connection with a new computer identifier.
    virtual void ReqRegisterDevice(const ZelkIceLib::CoordinatorProxyPtr& coordinator) = 0;
    // Registers the push servant on the command session; its results go to
    // window. False when the request could not be sent (no answer follows).
    virtual bool SetCallback(const ZelkIceLib::CoordinatorProxyPtr& coordinator, win::HWND window) = 0;
    // login on the command connection, request cookie (3, 1); UTF-8 texts.
    virtual void ReqLogin(const ZelkIceLib::CoordinatorProxyPtr& coordinator, const std::string& account,
                          const std::string& password) = 0;
    // Asks the server for one person; his login name when it answered.
    virtual bool QueryLoginName(int userId, std::wstring& loginName) = 0;
    // The presence manager's "login finished" signal; null when there is none.
    virtual sigslot::signal1<const ZelkIceLib::CoordinatorProxyPtr>* LoginFinishedSignal() = 0;

    // After login (main window): a new command connection after a loss, the
    // device check on it, the login again once the push servant is back, and
    // the logout at exit.
    virtual bool ConnectCommand() = 0;
    // False when the device check could not be sent (no answer follows).
    virtual bool ReqGetDeviceState(const ZelkIceLib::CoordinatorProxyPtr& coordinator) = 0;
    // False when the login could not be sent (no answer follows).
    virtual bool Reconnect(const ZelkIceLib::CoordinatorProxyPtr& coordinator) = 0;
    virtual void Logout() = 0;
};

// The password change request of the logged-in user.
class IPasswordChanger {
public:
    virtual ~IPasswordChanger() = default;
    // False when the request was not sent.
    virtual bool ReqModifyPassword(const std::wstring& oldPassword, const std::wstring& newPassword) = 0;
    // The answer's code (0 changed, 310 wrong old password, -1 transport
    // failure), emitted on the thread that delivers the answer.
    virtual sigslot::signal1<int>& SignalModifyPassword() = 0;
};

// The process-wide implementations (never null: without an installed one,
// every step reports that it cannot start).
ILoginChain& GetLoginChain();
void SetLoginChain(std::shared_ptr<ILoginChain> chain);
IPasswordChanger& GetPasswordChanger();
void SetPasswordChanger(std::shared_ptr<IPasswordChanger> changer);

} // namespace Zelk
