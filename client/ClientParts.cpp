#include "ClientParts.h"

#include "TipWnd/TipManager.h"

#include "main/MainFrameParts.h"
#include "main/session_label/SessionManager.h"

namespace Zelk {

void InstallClientParts()
{
    DuiLib::MainFrameParts frameParts;
    Zelk::SessionManagerParts sessionParts;

    // Pop-up tips of broadcasts and work-app messages.
    sessionParts.makeTipManager = [] { return std::make_unique<DuiLib::CTipManager>(); };

    DuiLib::SetMainFrameParts(std::move(frameParts));
    DuiLib::CSessionManager::InstallParts(sessionParts);
}

} // namespace Zelk
