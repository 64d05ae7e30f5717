/*
 * Serves the demo apps' pages and shared files and handles their sign-on, writing into an
 * HttpReply that starts out as a 404. Answer picks the handler by path: SignOn trades a token for
 * a session cookie, WhoAmI turns that cookie back into a user, and File reads from the two
 * folders. File leaves the reply alone when it cannot serve a name, so the 404 stands.
 * MakeAppPages ties this to the server's state, and LogoOf uses the same file reading for the app
 * manager.
 */
#include "AppPages.h"

#include "ServiceCommon.h"

#include <json/writer.h>

#include <cctype>
#include <fstream>
#include <sstream>

namespace ZelkStandIn {

namespace {

// 1048576 bytes; a file of exactly this size is still served.
const size_t kFileMax = 1 << 20;

// "a%20b+c" becomes "a b c". A '%' without two hex digits after it is kept as it stands, so a
// broken escape does not fail the request.
std::string Decode(const std::string& text)
{
    std::string out;
    for (size_t i = 0; i < text.size(); ++i) {
        std::string byte;
        if (text[i] == '+') {
            out += ' ';
        } else if (text[i] == '%' && i + 2 < text.size() && FromHex(text.substr(i + 1, 2), byte)) {
            out += byte;
            i += 2;
        } else {
            out += text[i];
        }
    }
    return out;
}

// A file name of the pages: letters, digits, '.', '_' and '-', not starting
// with '.', so no request reaches outside its folder.
bool SafeName(const std::string& name)
{
    if (name.empty() || name[0] == '.' || name.size() > 64)
        return false;
    // The character is taken as unsigned because isalnum is undefined for negative values, which
    // bytes above 127 can be in a plain char.
    for (unsigned char c : name) {
        if (!std::isalnum(c) && c != '.' && c != '_' && c != '-')
            return false;
    }
    return true;
}

// Goes by the text after the last dot and minds case: "a.min.js" is a script, "A.PNG" is plain
// bytes.
std::string TypeOf(const std::string& name)
{
    const size_t dot = name.rfind('.');
    const std::string ext = dot == std::string::npos ? std::string() : name.substr(dot + 1);
    if (ext == "html")
        return "text/html; charset=utf-8";
    if (ext == "js")
        return "text/javascript; charset=utf-8";
    if (ext == "css")
        return "text/css; charset=utf-8";
    if (ext == "png")
        return "image/png";
    return "application/octet-stream";
}

std::string CookieValue(const std::string& cookies, const std::string& name)
{
    std::istringstream in(cookies);
    std::string part;
    while (std::getline(in, part, ';')) {
        const size_t start = part.find_first_not_of(' ');
        if (start == std::string::npos)
            continue;
        part = part.substr(start);
        // The '=' is part of the comparison, so a cookie whose name merely begins with the wanted
        // one does not match.
        if (part.compare(0, name.size() + 1, name + "=") == 0)
            return part.substr(name.size() + 1);
    }
    return std::string();
}

std::string JsonText(const Json::Value& value)
{
    Json::StreamWriterBuilder builder;
    builder["indentation"] = "";
    builder["emitUTF8"] = true;
    return Json::writeString(builder, value);
}

// The text goes into the markup unescaped, so callers must pass fixed text and no part of a
// request.
void Page(HttpReply& reply, int status, const std::string& text)
{
    reply.status = status;
    reply.contentType = "text/html; charset=utf-8";
    reply.body = "<!DOCTYPE html><html><head><meta charset=\"utf-8\"><title>" + text + "</title></head><body><p>" +
                 text + "</p></body></html>\n";
}

} // namespace

// Appends a row to the corporation's settings on each call, so it belongs in the server's start,
// once per state.
std::shared_ptr<const AppPages> MakeAppPages(const std::shared_ptr<StandInState>& state,
                                             std::shared_ptr<const AppCatalogue> catalogue,
                                             std::shared_ptr<AppSignOn> signOn, const Ice::PropertiesPtr& props)
{
    {
        // Has to come before the catalogue is moved into the pages at the end, after which the
        // pointer here is empty.
        Zelk::CorpConfig meeting{};
        meeting.configName = "zelk_sysconfig_tel_meeting_url";
        meeting.configValue = catalogue->EntryUrl(AppPages::kPhoneMeetingCode);
        meeting.configState = 0;
        std::lock_guard<std::mutex> lock(state->mutex);
        // Takes the settings' current version as its stamp, read under the same lock as the append
        // so the two belong together.
        meeting.lastUpdate = state->corp.corpInfo.corpConfigVersion;
        state->corp.corpConfig.push_back(meeting);
    }
    // The callback holds the state weakly, so the pages do not keep it alive; once it is gone both
    // names come back empty.
    std::weak_ptr<StandInState> weak = state;
    auto loginAndName = [weak](int userId) {
        std::pair<std::string, std::string> found;
        const std::shared_ptr<StandInState> current = weak.lock();
        if (!current)
            return found;
        // The callback locks the state's mutex itself, so it must not be called with that mutex
        // held. The names are copied out before it is released.
        std::lock_guard<std::mutex> lock(current->mutex);
        for (const Zelk::UserSummary& user : current->corp.users) {
            if (user.pid == userId) {
                found = {user.loginName, user.name};
                break;
            }
        }
        return found;
    };
    return std::make_shared<const AppPages>(std::move(catalogue), std::move(signOn), loginAndName,
                                            props->getProperty("StandIn.AppPages"),
                                            props->getProperty("StandIn.MeetingPages"));
}

// Splits at '&' and the first '=' before decoding, so an escaped %26 or %3D stays inside its
// value. The first match wins: "a=1&a=2" gives "1" for a. A name without '=' gives the same empty
// text as an absent one.
std::string QueryValue(const std::string& query, const std::string& name)
{
    std::istringstream in(query);
    std::string part;
    while (std::getline(in, part, '&')) {
        const size_t eq = part.find('=');
        if (Decode(part.substr(0, eq)) == name)
            return eq == std::string::npos ? std::string() : Decode(part.substr(eq + 1));
    }
    return std::string();
}

AppPages::AppPages(std::shared_ptr<const AppCatalogue> catalogue, std::shared_ptr<AppSignOn> signOn,
                   std::function<std::pair<std::string, std::string>(int)> loginAndName, std::string appPagesDir,
                   std::string meetingPagesDir)
    : m_catalogue(std::move(catalogue)), m_signOn(std::move(signOn)), m_loginAndName(std::move(loginAndName)),
      m_appDir(std::move(appPagesDir)), m_meetingDir(std::move(meetingPagesDir))
{
}

// True means the path belongs to these pages, not that something was found: a missing file still
// returns true, with the reply's 404.
bool AppPages::Answer(const std::string& path, const std::string& query, const std::string& cookies,
                      HttpReply& reply) const
{
    if (path == "/sso/login") {
        SignOn(query, reply);
        return true;
    }
    if (path == "/sso/whoami") {
        WhoAmI(cookies, reply);
        return true;
    }
    const std::string assets = "/assets/";
    if (path.compare(0, assets.size(), assets) == 0) {
        const std::string rest = path.substr(assets.size());
        const size_t slash = rest.find('/');
        const std::string group = rest.substr(0, slash);
        const std::string name = slash == std::string::npos ? std::string() : rest.substr(slash + 1);
        // A group other than these two leaves the 404 in place.
        if (group == "apps")
            File(m_appDir + "/common", name, reply);
        else if (group == "meeting")
            File(m_meetingDir, name, reply);
        return true;
    }
    const std::string apps = "/apps/";
    if (path.compare(0, apps.size(), apps) != 0)
        return false;
    // "/apps/phone_meeting/a.js" splits into the code "phone_meeting" and the name "a.js". With
    // nothing after the code, with or without a slash, the name becomes index.html.
    const std::string rest = path.substr(apps.size());
    const size_t slash = rest.find('/');
    const std::string code = rest.substr(0, slash);
    std::string name = slash == std::string::npos ? std::string() : rest.substr(slash + 1);
    if (name.empty())
        name = "index.html";
    // Both meetings are one page, which tells them apart by its address.
    if (code == kPhoneMeetingCode) {
        File(m_meetingDir, name == "index.html" ? "meeting.html" : name, reply);
        return true;
    }
    // The code from the request becomes a folder name only after it equals a catalogue app's code;
    // unlike the file name it is not checked by SafeName.
    for (const Zelk::AppInfo& app : m_catalogue->apps) {
        if (app.app_code != code)
            continue;
        if (code == "video_meeting_pc")
            File(m_meetingDir, name == "index.html" ? "meeting.html" : name, reply);
        else
            File(m_appDir + "/" + code, name, reply);
        return true;
    }
    return false;
}

bool AppPages::LogoOf(int appId, std::vector<unsigned char>& png) const
{
    const Zelk::AppInfo* app = m_catalogue->Find(appId);
    // The folder is tested here because the path built below is not empty even when m_appDir is,
    // so File's own test would not stop it. The code is checked since it becomes part of that
    // path.
    if (!app || m_appDir.empty() || !SafeName(app->app_code))
        return false;
    HttpReply file;
    File(m_appDir + "/" + app->app_code, "logo.png", file);
    // The status starts at 404 and File sets 200 only when it has read the file.
    if (file.status != 200)
        return false;
    png.assign(file.body.begin(), file.body.end());
    return true;
}

void AppPages::SignOn(const std::string& query, HttpReply& reply) const
{
    const std::string target = QueryValue(query, "url");
    // Only the apps' own pages: the sign-on address is no open redirect.
    const std::string ours = m_signOn->BaseUrl() + "/apps/";
    // Checked before the token is redeemed, so a refused address does not spend it. The slash
    // ending the prefix keeps out longer names that merely begin alike. Line breaks are refused
    // because the decoded address goes into a header as it is.
    if (target.compare(0, ours.size(), ours) != 0 || target.find_first_of("\r\n") != std::string::npos) {
        Page(reply, 400, "登录地址无效");
        return;
    }
    // Redeeming removes the token, so loading the same address again ends in the 403.
    const int userId = m_signOn->Redeem(QueryValue(query, "cookie"));
    if (userId == 0) {
        Page(reply, 403, "单点登录失败：令牌无效或已过期");
        return;
    }
    reply.status = 302;
    reply.contentType = "text/plain; charset=utf-8";
    reply.body = "signed on\n";
    reply.headers.emplace_back("Location", target);
    // HttpOnly hides the cookie from the pages' scripts, which is why they ask /sso/whoami for the
    // user. With no lifetime given, the browser drops it when its session ends.
    reply.headers.emplace_back("Set-Cookie", std::string(kSessionCookie) + "=" + m_signOn->OpenSession(userId) +
                                                 "; Path=/; HttpOnly; SameSite=Lax");
}

void AppPages::WhoAmI(const std::string& cookies, HttpReply& reply) const
{
    const int userId = m_signOn->SessionUser(CookieValue(cookies, kSessionCookie));
    reply.contentType = "application/json; charset=utf-8";
    // Set before the branch, so neither a 401 nor a user's name is kept in a cache and shown after
    // the session changes.
    reply.headers.emplace_back("Cache-Control", "no-store");
    Json::Value body(Json::objectValue);
    if (userId == 0) {
        reply.status = 401;
        body["error"] = "not signed on";
        reply.body = JsonText(body);
        return;
    }
    // A user no longer found gives two empty names, still with status 200.
    const std::pair<std::string, std::string> user = m_loginAndName(userId);
    reply.status = 200;
    body["userId"] = userId;
    body["loginName"] = user.first;
    body["name"] = user.second;
    reply.body = JsonText(body);
}

// Each early return leaves the reply untouched, so a bad name, a missing file and an oversized one
// look the same to the client.
void AppPages::File(const std::string& dir, const std::string& name, HttpReply& reply) const
{
    if (dir.empty() || !SafeName(name))
        return;
    std::ifstream in(dir + "/" + name, std::ios::binary);
    if (!in)
        return;
    // The extra parentheses keep this from being read as a function declaration.
    std::string body((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    if (body.size() > kFileMax)
        return;
    reply.status = 200;
    reply.contentType = TypeOf(name);
    reply.body = std::move(body);
}

} // namespace ZelkStandIn
