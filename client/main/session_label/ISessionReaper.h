// The idle chat-window reaper as the session manager drives it.
#pragma once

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
    // The session's chat window was made (active from now on), respectively
    // closed.
    virtual void Track(int sessionType, int key) = 0;
    virtual void Forget(int sessionType, int key) = 0;
};

} // namespace Zelk
