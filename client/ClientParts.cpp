#include "ClientParts.h"

#include "main/MainFrameParts.h"
#include "main/session_label/SessionManager.h"
#include "msgreport/MsgReport.h"

namespace Zelk {

void InstallClientParts()
{
    DuiLib::MainFrameParts frameParts;
    Zelk::SessionManagerParts sessionParts;

    // Read receipts: the worker listens to the pushes from the first sign-in on.
    Zelk::CMsgReport::GetInstance();

    DuiLib::SetMainFrameParts(std::move(frameParts));
    DuiLib::CSessionManager::InstallParts(sessionParts);
}

} // namespace Zelk
