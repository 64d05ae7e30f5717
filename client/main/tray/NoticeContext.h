// What the tray icon, the tray message box and the session notices read of
// the signed-in account: its id, the roster and group stores, the settings
// of the user and the corporation, and the icon file of a session. The
// program reads the client's stores; tests give their own answers.
#pragma once

#include <ZelkDataSource/IZelkRoster.h>

#include <memory>
#include <string>

namespace DuiLib {

class INoticeContext {
public:
    virtual ~INoticeContext() = default;
    virtual int OwnUserId() = 0;
    virtual bool GetPerson(int userId, Quarn::PersonInfo& person) = 0;
    // The group or discussion's name and session id; false when the store
    // has no such group.
    virtual bool GetGroup(int groupId, std::string& name, int& sessionId) = 0;
    // The integer setting of the user, else of the corporation.
    virtual bool GetConfigInt(const std::string& name, int& value) = 0;
    virtual bool GetConfigString(const std::string& name, std::string& value) = 0;
    // The picture file of a session (a person's head picture, a group's
    // picture); empty when there is none yet.
    virtual std::wstring GetSessionIcon(int type, int key) = 0;
    // The own person's icon record; false when the store has none.
    virtual bool GetOwnPersonIcon(Quarn::PersonIcon& icon) = 0;
};

// The client's own stores (roster, groups, the account's settings).
std::shared_ptr<INoticeContext> MakeClientNoticeContext();

} // namespace DuiLib
