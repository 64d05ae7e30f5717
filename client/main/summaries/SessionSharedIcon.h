// The icon every list draws for a session or a person: the user's downloaded
// head picture, its grey ("_gray", offline) or small ("_small") variant, or a
// default picture of the program folder. When a head picture is known but not
// on disk yet, or its file holds no picture, its download is asked for; when
// the user is not in the local roster the user's record is asked from the
// server. Both requests are made once per user while one is in flight, so
// repainting a list does not flood the server; the answers arrive later
// through the roster and transfer signals and the callers redraw.
#pragma once

#include <duilib/UIDefs.h>

#include <ZelkDataSource/IZelkRoster.h>

#include <cstdint>
#include <functional>
#include <map>
#include <string>
#include <utility>
#include <vector>

namespace Zelk {

constexpr int64_t kIconRequestLimitMs = 60000;

// Requests about one user at a time: a user is asked again only once the
// answer came (End) or the previous request is older than the limit.
class InFlightRequests {
public:
    // True when the request should go out now.
    bool Begin(int id, int64_t nowMs)
    {
        const auto it = m_since.find(id);
        if (it != m_since.end() && nowMs - it->second < kIconRequestLimitMs)
            return false;
        m_since[id] = nowMs;
        return true;
    }
    void End(int id) { m_since.erase(id); }
    void Clear() { m_since.clear(); }

private:
    std::map<int, int64_t> m_since;
};

// The head picture of a user, without variants (no request is made).
std::wstring GetUserHeadIconPath(int userId);
// small selects the "_small" variant of a user's head.
DuiLib::CDuiString GetSessionIcon(int sessionType, int id, bool small);
// state is the presence (3 offline, -1 the phone mark); isOwnPhone draws the
// user's own phone.
DuiLib::CDuiString GetSessionIconByState(int sessionType, int id, int state, bool small, bool isOwnPhone);
// GetSessionIcon(0, id, small) of each of these users, in their order, their
// icon records read together: a list that shows many persons at once.
std::vector<std::wstring> GetPersonSessionIcons(const std::vector<int>& userIds, bool small = false);
// The default picture of a person by the sex of the extended member record;
// kinds 0 (roster lists) and 1 (receipt lists), empty for any other kind.
DuiLib::CDuiString GetDefaultUserIcon(int kind, int id, int state);
// GetDefaultUserIcon(kind, id, state) of each of these users, in their
// order, their member records read together.
std::vector<std::wstring> GetDefaultUserIcons(int kind, const std::vector<int>& userIds, int state);
// A user's downloaded head or variant (kind 0 only); empty when there is
// none, the caller then draws GetDefaultUserIcon.
DuiLib::CDuiString GetUserIconWithState(int kind, int id, int state, bool small);

// What the icon choice reads and asks. The client's roster and group stores
// and requests by default; tests put in their own.
struct SessionIconSources {
    // The roster store's person-icon record; false when there is none.
    std::function<bool(int userId, Quarn::PersonIcon& icon)> getPersonIcon;
    // The records of many users, appended (those without one left out). Left
    // empty beside a getPersonIcon of the caller's, that one is asked for
    // each user.
    std::function<void(const std::vector<int>& userIds, std::vector<Quarn::PersonIcon>& icons)> getPersonIcons;
    // The sex of the extended group-member record; false when there is none.
    std::function<bool(int memberId, int& sex)> getMemberSex;
    // The sexes of many members as (member, sex), appended (those without a
    // record left out). Left empty beside a getMemberSex of the caller's,
    // that one is asked for each member.
    std::function<void(const std::vector<int>& memberIds, std::vector<std::pair<int, int>>& sexes)> getMemberSexes;
    // Ask the server for the user's record; false when it could not be asked.
    std::function<bool(int userId)> askUserInfo;
    // Ask for the download of the user's head picture.
    std::function<bool(int userId)> askHeadDownload;
    // A file at the path that holds a picture. One left empty or cut by a
    // crash counts as no file: the default picture shows and the head is
    // asked for again, or it would stay blank for as long as it is there.
    std::function<bool(const std::wstring& path)> holdsPicture;
    // The program folder, with a trailing '/'.
    std::function<std::wstring()> programDir;
    // Milliseconds of a steady clock: a request not answered within the
    // in-flight limit may be asked again.
    std::function<int64_t()> nowMs;
};
void SetSessionIconSources(SessionIconSources sources);
// The client's defaults (also forgets the requests in flight).
void ResetSessionIconSources();
// The user's record or head picture arrived (or failed): the next lookup may
// ask again.
void OnUserInfoAnswered(int userId);
void OnUserHeadDownloaded(int userId);

// Where a user's record is asked once it is decided to go out: the sender
// takes the ask (true) or leaves it to the caller (false); none asks on the
// caller's thread. A list that builds many rows at once on the
// user-interface thread installs one so that the requests go out from a
// worker. Which requests and how often stay the same.
void SetIconAskSender(std::function<bool(std::function<void()> ask)> sender);

} // namespace Zelk
