#pragma once

#include <ZelkSlice/ZelkTypes.h>

#include <string>
#include <vector>

namespace ZelkStandIn {

// The demo corporation's work apps, the same on every start: two categories,
// a few apps (one retired, one with to-do items) and the system app that
// answers the client's own app messages.
struct AppCatalogue
{
    static constexpr int kSystemAppId = 153;
    static constexpr int kTodoAppId = 201;
    static constexpr int kRetiredAppId = 205;
    // The video-meeting app; its invitations come from its service.
    static constexpr int kMeetingAppId = 206;
    static constexpr int kMeetingServiceId = 9001;

    // baseUrl: where the stand-in's app files are served ("http://127.0.0.1:port").
    // The rows are stamped from stamp on (milliseconds); the server stamps
    // them with its start, so a client that kept an earlier run's catalogue
    // (whose addresses named another port) fetches it again.
    explicit AppCatalogue(const std::string& baseUrl, long long stamp = kCatalogueStamp);

    static const long long kCatalogueStamp = 1700000000000LL;

    std::string baseUrl;
    Zelk::AppCategorySeq categories;
    Zelk::AppVersionSeq versions;
    Zelk::AppInfoSeq apps;

    const Zelk::AppInfo* Find(int appId) const;
    // The address of an app's entry page.
    std::string EntryUrl(const std::string& appCode) const { return baseUrl + "/apps/" + appCode + "/"; }
    // The to-do and unread counts an app shows on its badge.
    void BadgeOf(int appId, int& todo, int& toread) const;
    // The logo of every demo app: a small PNG picture.
    static const std::vector<unsigned char>& Logo();
};

} // namespace ZelkStandIn
