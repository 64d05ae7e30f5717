// The roster request helper. So far it carries what the answers of the user
// requests need of it: storing persons in the roster store and the signals
// through which those answers reach the windows.
#pragma once

#include <ZelkSlice/ZelkLogin.h>

#include <Ice/LocalObject.h>
#include <IceUtil/Handle.h>
#include <IceUtil/Shared.h>
#include <sigslot/sigslot.h>

#include <string>
#include <vector>

namespace Quarn {
class IZelkRoster;
}

namespace Zelk {

// The request cookie of the roster requests.
class RosterCookie : public Ice::LocalObject {
public:
    // The person id (profile update, own-user request) or department id.
    int id = 0;
    std::string text;
    std::vector<int> ids;
    // An operation tag chosen by the maker of the cookie.
    int type = 0;
    int count = 0;
    int start = 0;
    // The caller's value of a search, handed back with its answer.
    void* user = nullptr;
};
typedef IceUtil::Handle<RosterCookie> RosterCookiePtr;

class ZelkRoster;
typedef IceUtil::Handle<ZelkRoster> ZelkRosterPtr;

class ZelkRoster : public IceUtil::Shared {
public:
    static ZelkRosterPtr GetInstance();
    // For tests: the roster store to write (null: none).
    explicit ZelkRoster(Quarn::IZelkRoster* rosterDB) : m_rosterDB(rosterDB) {}
    static void SetInstanceForTesting(const ZelkRosterPtr& instance);

    // One person's details straight from the server, blocking this thread
    // until the answer; nothing is stored. Ice's exceptions reach the caller.
    bool QueryUserInfoSync(int userId, QueryUserInfoResponse& response);

    // Writes the persons of a search or query answer into the roster store.
    bool SavePersonList(const UserSummarySeq& persons, const UserDetailInfoSeq& details);

    // The answer's retCode of a password change, or -1 after a transport failure.
    sigslot::signal1<int> SignalModifyPassword;
    // Persons, answered (false after a transport failure), the caller's value.
    sigslot::signal3<const UserSummarySeq&, bool, void*> SignalSearchUser;
    sigslot::signal1<const RosterCookiePtr&> SignalUserInfo;
    sigslot::signal2<int, bool> SignalModifyUserInfo;
    sigslot::signal0<> SignalUserConfig;
    // A user's head picture changed (user id, changed).
    sigslot::signal2<int, bool> SignalUserIconChanged;

private:
    ZelkRoster();
    Quarn::IZelkRoster* m_rosterDB = nullptr;
};

} // namespace Zelk
