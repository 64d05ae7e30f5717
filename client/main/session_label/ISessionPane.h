// The recent list and the chat windows as the reaper's owner sees them.
#pragma once

#include <ZelkDataSource/IZelkImmsgDB.h>

#include <utility>
#include <vector>

namespace Zelk {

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

} // namespace Zelk
