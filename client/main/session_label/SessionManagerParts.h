// The pieces of the session tab that the session manager drives but that are
// built on their own: the idle chat-window reaper, the pop-up tip manager and
// the session pane (recent list and session layout). The program installs
// their makers; without one the session manager logs and goes on without
// that piece.
#pragma once

#include "main/session_label/ISessionClear.h"

#include <ZelkDataSource/IZelkImmsgDB.h>

#include <functional>
#include <memory>
#include <utility>
#include <vector>

namespace DuiLib {
class CPaintManagerUI;
}

namespace Zelk {

// Closes chat windows left idle for longer than the limit, keeping at least
// the keep count open.
class ISessionReaper {
public:
    virtual ~ISessionReaper() = default;
    virtual void SetIdleLimit(int seconds) = 0;
    virtual void SetKeepCount(int count) = 0;
    virtual void Start() = 0;
    virtual void Stop() = 0;
    // The session is in use now.
    virtual void Touch(int sessionType, int key) = 0;
};

class ISessionTipManager {
public:
    virtual ~ISessionTipManager() = default;
    // Shows again the pop-up tips still pending from the last run.
    virtual void RestoreAppTips() = 0;
};

// The recent list and the chat windows as the reaper's owner sees them.
class ISessionPane {
public:
    virtual ~ISessionPane() = default;
    // The session's recent record and whether its node is the selected one;
    // false when the session has no node.
    virtual bool FindRecentSession(int key, int sessionType, Quarn::SESSION_INFO& record, bool& selected) = 0;
    // Closes the session's chat window locally (nothing goes to the server)
    // and, when asked, removes its node.
    virtual void CloseSessionLocally(int key, int sessionType, bool removeNode) = 0;
    // (session type, key) of the selected session and of every session whose
    // chat window has a transfer running or unsent input.
    virtual std::vector<std::pair<int, int>> SessionsInUse() = 0;
};

struct SessionManagerParts {
    std::function<std::unique_ptr<ISessionReaper>(ISessionClear* owner)> makeReaper;
    std::function<std::unique_ptr<ISessionTipManager>()> makeTipManager;
    std::function<std::unique_ptr<ISessionPane>(DuiLib::CPaintManagerUI* paintManager)> makePane;
};

} // namespace Zelk
