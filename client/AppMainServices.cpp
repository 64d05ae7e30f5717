/*
 * Forwards the main window's service calls to the shared transfer, app catalogue and app-message
 * instances; the avatar notices are the one part owned here. Avatars start after the transfer
 * facade and stop before it, so they run only while it does.
 */
#include "AppMainServices.h"

#include "ZelkUITransfer.h"
#include "apps/ZelkAppManagerHelper.h"
#include "share/AppMessageEx/ZelkAppMessageHelper.h"

#include <glog/logging.h>

namespace Zelk {

void AppMainServices::StartTransfers()
{
    ZelkUITransfer::GetInstance()->Start();
    m_avatars.Start();
}

void AppMainServices::StopTransfers()
{
    m_avatars.Stop();
    ZelkUITransfer::GetInstance()->Stop();
}

void AppMainServices::StartAppCatalogue()
{
    // A failed start is logged and not reported to the caller.
    if (!ZelkAppManagerHelper::GetInstance()->Start())
        LOG(WARNING) << "[AppMainServices]==>the apps store or the logo worker did not start";
}

void AppMainServices::StopAppCatalogue() { ZelkAppManagerHelper::GetInstance()->Stop(); }

Quarn::IZelkStoreFile* AppMainServices::AppCatalogueStore() { return ZelkAppManagerHelper::GetInstance()->StoreFile(); }

void AppMainServices::ReqStateChangedUsers() { ZAMHelper::GetInstance()->ReqStateChangedUsers(); }

} // namespace Zelk
