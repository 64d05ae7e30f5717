// The pieces of the session tab that the session manager drives but that are
// built on their own: the idle chat-window reaper, the pop-up tip manager and
// the session pane (recent list and session layout). The program installs
// their makers; without one the session manager logs and goes on without
// that piece.
#pragma once

#include "main/session_label/ISessionClear.h"
#include "main/session_label/ISessionOps.h"
#include "main/session_label/ISessionPane.h"
#include "main/session_label/ISessionReaper.h"
#include "main/session_label/ISessionRouting.h"
#include "main/session_label/ISessionTipManager.h"

#include <functional>
#include <memory>

namespace DuiLib {
class CPaintManagerUI;
}

namespace Zelk {

struct SessionManagerParts {
    std::function<std::unique_ptr<ISessionReaper>(ISessionClear* owner)> makeReaper;
    std::function<std::unique_ptr<ISessionTipManager>()> makeTipManager;
    std::function<std::unique_ptr<ISessionPane>(DuiLib::CPaintManagerUI* paintManager)> makePane;
    // The windows message routing drives; without it messages are still
    // stored and sent, and nothing is shown.
    std::function<std::unique_ptr<ISessionRoutingView>(DuiLib::CPaintManagerUI* paintManager)> makeRoutingView;
    // The history side of the chat windows and the recent list's own
    // operations (pin, delete, selection); without it the session
    // operations still reach the server and the store.
    std::function<std::unique_ptr<ISessionOpsView>(DuiLib::CPaintManagerUI* paintManager)> makeOpsView;
};

} // namespace Zelk
