// What the session tab asks of the session manager that owns it.
#pragma once

#include <ZelkDataSource/IZelkImmsgDB.h>

namespace Quarn {
class IZelkConfigDB;
}

namespace Zelk {

class ISessionTabOwner {
public:
    // Marks the session read; returns how many newer messages its chat
    // window has not shown (0 when unknown).
    virtual int MarkRecentRead(int type, int key) = 0;
    // Asks the server for the session's current record (context 1: opened).
    virtual void AskSessionInfo(int sessionID, int context) = 0;
    // The session is in use (the idle-window reaper's clock).
    virtual void TouchSession(int type, int key) = 0;
    virtual Quarn::IZelkImmsgDB* GetImmsgStore() = 0;
    virtual Quarn::IZelkConfigDB* GetConfigStore() = 0;

protected:
    ~ISessionTabOwner() = default;
};

} // namespace Zelk

