// What the idle chat-window reaper asks of its owner.
#pragma once

namespace Zelk {

class ISessionClear {
public:
    // Closes the session's chat window unless it is the selected one.
    virtual void ClearSession(int key, int sessionType) = 0;
    // Marks the sessions still in use before a sweep.
    virtual void RefreshSessionActivity() = 0;

protected:
    virtual ~ISessionClear() = default;
};

} // namespace Zelk
