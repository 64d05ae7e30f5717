#include "AppMainServices.h"

#include "ZelkUITransfer.h"
#include "login/LoginCookie.h"
#include "apps/ZelkAppManagerHelper.h"
#include "main/session_frame/input/FaceFrame.h"
#include "share/AppMessageEx/ZelkAppMessageHelper.h"

#include <Depotcore/Depotcore.h>
#include <cef/Runtime.h>
#include <glog/logging.h>

namespace Zelk {

void AppMainServices::PrepareTransfers()
{
    if (LoginUnities::GetInstance()->HasDfsServer())
        FDFSPrepare();
}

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
    if (!ZelkAppManagerHelper::GetInstance()->Start())
        LOG(WARNING) << "[AppMainServices]==>the apps store or the logo worker did not start";
}

void AppMainServices::StopAppCatalogue() { ZelkAppManagerHelper::GetInstance()->Stop(); }

void AppMainServices::CreateFaceFrame() { DuiLib::CreateFaceFrame(); }

void AppMainServices::DeleteFaceFrame() { DuiLib::DeleteFaceFrame(); }

Quarn::IZelkStoreFile* AppMainServices::AppCatalogueStore() { return ZelkAppManagerHelper::GetInstance()->StoreFile(); }

void AppMainServices::ReqStateChangedUsers() { ZAMHelper::GetInstance()->ReqStateChangedUsers(); }

void AppMainServices::StartWebEngine() { cef::StartInBackground(); }

} // namespace Zelk
