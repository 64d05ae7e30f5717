#pragma once

#include "AppCatalogue.h"
#include "AppSignOn.h"
#include "StandInState.h"

#include <Ice/Properties.h>

#include <functional>
#include <memory>
#include <string>
#include <utility>
#include <vector>

namespace ZelkStandIn {

// One answer of the apps' web server, whatever server sends it.
struct HttpReply {
    int status = 404;
    std::string contentType = "text/plain; charset=utf-8";
    std::string body = "not found\n";
    std::vector<std::pair<std::string, std::string>> headers;
};

// What the demo apps serve besides their logos: their pages (static files of
// the stand-in's data; the meeting pages are the client's resources/meeting),
// the sign-on address that takes a token and opens an app session, and the
// session's user for the pages to show.
//
//   /sso/login?cookie=TOKEN&url=ADDRESS  redeems the token, sets the session
//                                        cookie, redirects to ADDRESS (only
//                                        an address of these apps)
//   /sso/whoami                          the session's user as JSON, or 401
//   /apps/<code>/                        the app's page (catalogue apps and
//                                        the phone meeting)
//   /assets/apps/<file>, /assets/meeting/<file>   the pages' shared files
class AppPages
{
public:
    // The phone meeting is no catalogue app: the corporation setting names it.
    static constexpr const char* kPhoneMeetingCode = "phone_meeting";
    static constexpr const char* kSessionCookie = "zelk_app_session";

    AppPages(std::shared_ptr<const AppCatalogue> catalogue, std::shared_ptr<AppSignOn> signOn,
             std::function<std::pair<std::string, std::string>(int userId)> loginAndName, std::string appPagesDir,
             std::string meetingPagesDir);

    // A GET of path (without its query) with the request's Cookie header;
    // false for a path that is none of these.
    bool Answer(const std::string& path, const std::string& query, const std::string& cookies, HttpReply& reply) const;
    // The app's own logo (logo.png beside its page); false when it has none.
    bool LogoOf(int appId, std::vector<unsigned char>& png) const;

private:
    void SignOn(const std::string& query, HttpReply& reply) const;
    void WhoAmI(const std::string& cookies, HttpReply& reply) const;
    void File(const std::string& dir, const std::string& name, HttpReply& reply) const;

    std::shared_ptr<const AppCatalogue> m_catalogue;
    std::shared_ptr<AppSignOn> m_signOn;
    std::function<std::pair<std::string, std::string>(int)> m_loginAndName;
    std::string m_appDir;
    std::string m_meetingDir;
};

// The pages of the server: their folders from the properties
// StandIn.AppPages and StandIn.MeetingPages, the users from the demo
// corporation. Also tells the corporation's settings where its phone meeting
// is ("zelk_sysconfig_tel_meeting_url").
std::shared_ptr<const AppPages> MakeAppPages(const std::shared_ptr<StandInState>& state,
                                             std::shared_ptr<const AppCatalogue> catalogue,
                                             std::shared_ptr<AppSignOn> signOn, const Ice::PropertiesPtr& props);

// The value of one query parameter, percent escapes and '+' decoded; empty
// when absent.
std::string QueryValue(const std::string& query, const std::string& name);

} // namespace ZelkStandIn
