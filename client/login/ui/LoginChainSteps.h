// The login steps over the application context, the answer handlers of the
// login path, the presence manager and the roster helper: what the program
// installs for its windows.
#pragma once

#include "login/LoginChain.h"

namespace Zelk {

class LoginChainSteps : public ILoginChain, public IPasswordChanger {
public:
    bool ConnectIndexRouter(const std::string& host, int port, bool secure, int cookieType, int cookieData) override;
    bool BeginReqLogin(const ZelkEndpointSeq& endpoints, const std::string& category) override;
    void ReqCorpInfo(const ZelkIceLib::CoordinatorProxyPtr& coordinator, int cookieType) override;
    void ReqRegisterDevice(const ZelkIceLib::CoordinatorProxyPtr& coordinator) override;
    bool SetCallback(const ZelkIceLib::CoordinatorProxyPtr& coordinator, win::HWND window) override;
    void ReqLogin(const ZelkIceLib::CoordinatorProxyPtr& coordinator, const std::string& account,
                  const std::string& password) override;
    bool QueryLoginName(int userId, std::wstring& loginName) override;
    sigslot::signal1<const ZelkIceLib::CoordinatorProxyPtr>* LoginFinishedSignal() override;
    bool ConnectCommand() override;
    bool ReqGetDeviceState(const ZelkIceLib::CoordinatorProxyPtr& coordinator) override;
    bool Reconnect(const ZelkIceLib::CoordinatorProxyPtr& coordinator) override;
    void Logout() override;

    bool ReqModifyPassword(const std::wstring& oldPassword, const std::wstring& newPassword) override;
    sigslot::signal1<int>& SignalModifyPassword() override;
};

} // namespace Zelk
