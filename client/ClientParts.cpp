#include "ClientParts.h"

#include "main/MainFrameParts.h"
#include "main/session_label/SessionManager.h"

namespace Zelk {

void InstallClientParts()
{
    DuiLib::MainFrameParts frameParts;
    Zelk::SessionManagerParts sessionParts;

    DuiLib::SetMainFrameParts(std::move(frameParts));
    DuiLib::CSessionManager::InstallParts(sessionParts);
}

} // namespace Zelk
