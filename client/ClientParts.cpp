#include "ClientParts.h"

#include "AppMainServices.h"
#include "TipWnd/TipManager.h"

#include "main/MainFrameParts.h"
#include "main/session_label/SessionManager.h"

namespace Zelk {

void InstallClientParts()
{
    DuiLib::MainFrameParts frameParts;
    Zelk::SessionManagerParts sessionParts;

    // Pop-up tips of broadcasts and work-app messages; they read the apps
    // store that the app catalogue opens after sign-in.
    sessionParts.makeTipManager = [] { return std::make_unique<DuiLib::CTipManager>(); };
    frameParts.services = std::make_shared<Zelk::AppMainServices>();

    DuiLib::SetMainFrameParts(std::move(frameParts));
    DuiLib::CSessionManager::InstallParts(sessionParts);
}

} // namespace Zelk
