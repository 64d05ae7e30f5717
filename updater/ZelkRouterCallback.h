// The answer object of one downloadPackage request. It knows the dialog only
// through the dialog's liveness token: an answer that arrives after the
// dialog has gone is dropped. Its handlers run on Ice threads and hand the
// answer to the user-interface thread.
#pragma once

#include <ZelkIce/CoordinatorProxy.h>
#include <ZelkSlice/ZelkLogin.h>

#include <memory>

namespace Zelk {

class CZelkUpdateDlg;

class ZelkRouterCallback : public IceUtil::Shared {
public:
    ZelkRouterCallback(const ZelkIceLib::CoordinatorProxyPtr& coordinator, CZelkUpdateDlg* dialog,
                       std::weak_ptr<bool> alive)
        : m_coordinator(coordinator), m_dialog(dialog), m_alive(std::move(alive))
    {
    }

    void downloadPackageCB(const DownloadPackageResponse& response);
    void downloadPackageFailureCB(const Ice::Exception& ex);

private:
    ZelkIceLib::CoordinatorProxyPtr m_coordinator;
    CZelkUpdateDlg* m_dialog;
    std::weak_ptr<bool> m_alive;
};
typedef IceUtil::Handle<ZelkRouterCallback> ZelkRouterCallbackPtr;

} // namespace Zelk
