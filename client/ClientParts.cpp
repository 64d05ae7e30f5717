/*
 * Installs a default-built set of main-frame parts and a session-manager factory that makes the
 * idle chat-window reaper for a given owner. RunClient calls it before it creates the main frame.
 */
#include "ClientParts.h"

#include "main/MainFrameParts.h"
#include "main/session_label/SessionHelper.h"
#include "main/session_label/SessionManager.h"

namespace Zelk {

void InstallClientParts()
{
    DuiLib::MainFrameParts frameParts;
    Zelk::SessionManagerParts sessionParts;

    // The idle chat-window reaper.
    sessionParts.makeReaper = [](Zelk::ISessionClear* owner) {
        return std::unique_ptr<Zelk::ISessionReaper>(new DuiLib::CSessionHelper(owner));
    };

    DuiLib::SetMainFrameParts(std::move(frameParts));
    DuiLib::CSessionManager::InstallParts(sessionParts);
}

} // namespace Zelk
