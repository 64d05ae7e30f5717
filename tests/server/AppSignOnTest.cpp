// The demo apps' single sign-on and pages: a token opens one app session
// once and only within its lifetime, the sign-on address sends nobody
// elsewhere, and page requests stay inside their folders.
#include "AppPages.h"
#include "AppSignOn.h"

#include <QDir>
#include <QFileInfo>
#include <QFile>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <cctype>
#include <cstdio>
#include <string>
#include <vector>

using namespace ZelkStandIn;

namespace {

// Drives the sign-on object and the page handler together in one process, with no network: a test
// calls the handler with a path, a query and cookies and reads the reply. Tokens come straight
// from the sign-on object and are spent through the sign-on address, which works because the
// fixture gives both sides the same object. Time is a fixture field that moves only when a test
// adds to it. The last test checks query decoding by itself, without the fixture.
const char kBase[] = "http://127.0.0.1:8123";

class AppSignOnTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        // The clock reads m_now through this, so adding to m_now ages tokens at once, without
        // sleeping.
        m_signOn->SetClock([this] { return m_now; });
        Write("apps/todo/index.html", "<p>todo</p>");
        Write("apps/common/app.js", "// shared");
        Write("meeting/meeting.html", "<p>meeting</p>");
        Write("meeting/meeting.js", "// meeting");
        // Lies one level above both served folders, so the "../../secret.txt" requests name a file
        // that exists: their 404 is a refusal, not a missing file.
        Write("secret.txt", "secret");
        m_pages = std::make_unique<AppPages>(
            m_catalogue, m_signOn,
            [](int userId) {
                // Login name is the same for any id; only 10001 gets a real display name, whose
                // UTF-8 bytes the whoami test compares.
                return std::make_pair(std::string("user001"), std::string(userId == 10001 ? "张三" : "?"));
            },
            Path("apps"), Path("meeting"));
    }

    void Write(const QString& name, const QByteArray& text)
    {
        const QString path = m_dir.filePath(name);
        // Opening a QFile for writing does not create missing folders, so they are made first.
        QDir().mkpath(QFileInfo(path).path());
        QFile file(path);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        file.write(text);
    }
    std::string Path(const char* name) const { return m_dir.filePath(name).toStdString(); }

    HttpReply Get(const std::string& target, const std::string& cookies = std::string())
    {
        const size_t mark = target.find('?');
        HttpReply reply;
        // Without '?', mark is npos and mark + 1 wraps to 0, which would pass the whole path as
        // the query; hence the explicit empty string. The result is kept in m_handled because a
        // refused page and a path left to the caller differ only there.
        m_handled = m_pages->Answer(target.substr(0, mark), mark == std::string::npos ? "" : target.substr(mark + 1),
                                    cookies, reply);
        return reply;
    }

    // Gives the first header whose name matches exactly, case included, or an empty string if
    // there is none.
    static std::string Header(const HttpReply& reply, const std::string& name)
    {
        for (const auto& header : reply.headers) {
            if (header.first == name)
                return header.second;
        }
        return std::string();
    }

    // Escapes each byte of the address that is not a letter or digit, so "/" becomes "%2F" and a
    // line break reaches the handler intact. The token is inserted unescaped.
    std::string SignOnTarget(const std::string& token, const std::string& url = std::string(kBase) + "/apps/todo/")
    {
        std::string encoded;
        for (char c : url) {
            if (std::isalnum(static_cast<unsigned char>(c)))
                encoded += c;
            else {
                // Room for '%', two hex digits and the closing zero. The cast below keeps a byte
                // above 127 from being widened to a negative number with more digits.
                char hex[4];
                std::snprintf(hex, sizeof hex, "%%%02X", static_cast<unsigned char>(c));
                encoded += hex;
            }
        }
        return "/sso/login?cookie=" + token + "&url=" + encoded;
    }

    QTemporaryDir m_dir;
    AppSignOn::Clock::time_point m_now = AppSignOn::Clock::now();
    std::shared_ptr<const AppCatalogue> m_catalogue = std::make_shared<AppCatalogue>(kBase);
    std::shared_ptr<AppSignOn> m_signOn = std::make_shared<AppSignOn>(kBase);
    std::unique_ptr<AppPages> m_pages;
    bool m_handled = false;
};

TEST_F(AppSignOnTest, ATokenIsForTheAppsHostAndOpensOneSessionOnce)
{
    const Zelk::SsoTokenSeq tokens = m_signOn->Issue(10001);
    ASSERT_EQ(tokens.size(), 1u);
    EXPECT_EQ(tokens[0].domain, "127.0.0.1");
    EXPECT_EQ(tokens[0].url, std::string(kBase) + "/sso/login");
    EXPECT_EQ(tokens[0].value.size(), 32u);

    HttpReply reply = Get(SignOnTarget(tokens[0].value));
    ASSERT_EQ(reply.status, 302);
    EXPECT_EQ(Header(reply, "Location"), std::string(kBase) + "/apps/todo/");
    const std::string cookie = Header(reply, "Set-Cookie");
    ASSERT_EQ(cookie.rfind("zelk_app_session=", 0), 0u) << cookie;
    EXPECT_NE(cookie.find("HttpOnly"), std::string::npos);
    // Drops the attributes after the first ';', leaving the name=value pair a browser would send
    // back.
    const std::string session = cookie.substr(0, cookie.find(';'));

    reply = Get("/sso/whoami", "theme=dark; " + session);
    EXPECT_EQ(reply.status, 200);
    EXPECT_EQ(reply.body, "{\"loginName\":\"user001\",\"name\":\"张三\",\"userId\":10001}");
    EXPECT_EQ(Get("/sso/whoami").status, 401);
    EXPECT_EQ(Get("/sso/whoami", "zelk_app_session=forged").status, 401);

    // Used up.
    EXPECT_EQ(Get(SignOnTarget(tokens[0].value)).status, 403);
}

TEST_F(AppSignOnTest, ExpiredUnknownOrMisdirectedSignOnsAreRefused)
{
    const std::string stale = m_signOn->Issue(10001)[0].value;
    // One second past the lifetime.
    m_now += std::chrono::seconds(AppSignOn::kTokenSeconds + 1);
    EXPECT_EQ(Get(SignOnTarget(stale)).status, 403);
    EXPECT_EQ(Get(SignOnTarget("00112233445566778899aabbccddeeff")).status, 403);
    EXPECT_EQ(Get(SignOnTarget("")).status, 403);

    // The sign-on address sends only to these apps' pages, and keeps the
    // token when it does not.
    const std::string token = m_signOn->Issue(10001)[0].value;
    // In order: a foreign host, the right host outside the app pages, a host that merely begins
    // with the base address, and a line break that would start a new header line. The third passes
    // a plain prefix comparison with kBase.
    for (const std::string& elsewhere :
         {std::string("https://evil.test/"), std::string(kBase) + "/sso/whoami",
          std::string("http://127.0.0.1:8123.evil.test/apps/"), std::string(kBase) + "/apps/todo/\r\nX: y"}) {
        EXPECT_EQ(Get(SignOnTarget(token, elsewhere)).status, 400) << elsewhere;
    }
    // The same token still works after four refusals, so the address has to be checked before the
    // token is spent.
    EXPECT_EQ(Get(SignOnTarget(token)).status, 302);
}

TEST_F(AppSignOnTest, OneUsersTokensAndSessionsNeverEndAnothers)
{
    // Another user's tokens and app sessions, taken before and kept open.
    std::vector<std::string> tokens;
    for (int i = 0; i < 8; ++i)
        tokens.push_back(m_signOn->Issue(10002)[0].value);
    std::vector<std::string> sessions;
    for (int i = 0; i < 8; ++i)
        sessions.push_back(m_signOn->OpenSession(10002));

    // One user asks for tokens and signs on far more often than anybody
    // does, all within a token's lifetime.
    for (int i = 0; i < 30000; ++i) {
        // The clock stands still here, so nothing expires: a token or session that vanishes was
        // pushed out by number. Odd rounds leave 15000 tokens unspent, even rounds open 15000
        // sessions.
        const std::string flood = m_signOn->Issue(10001)[0].value;
        if (i % 2 == 0)
            m_signOn->OpenSession(m_signOn->Redeem(flood));
    }

    for (const std::string& session : sessions)
        EXPECT_EQ(m_signOn->SessionUser(session), 10002);
    for (const std::string& token : tokens)
        EXPECT_EQ(m_signOn->Redeem(token), 10002);
    // His own newest still opens a session.
    EXPECT_EQ(m_signOn->Redeem(m_signOn->Issue(10001)[0].value), 10001);
}

TEST_F(AppSignOnTest, PagesAreServedFromTheirFoldersOnly)
{
    struct Case {
        const char* target;
        int status;
        // Null where only the status matters.
        const char* body;
    } const cases[] = {
        {"/apps/todo/", 200, "<p>todo</p>"},
        {"/apps/todo/index.html", 200, "<p>todo</p>"},
        {"/apps/video_meeting_pc/", 200, "<p>meeting</p>"},
        {"/apps/phone_meeting/", 200, "<p>meeting</p>"},
        {"/assets/apps/app.js", 200, "// shared"},
        {"/assets/meeting/meeting.js", 200, "// meeting"},
        {"/apps/todo/../../secret.txt", 404, nullptr},
        {"/apps/todo/..", 404, nullptr},
        {"/assets/apps/../../secret.txt", 404, nullptr},
        {"/assets/meeting/.hidden", 404, nullptr},
        {"/apps/calendar/", 404, nullptr}, // a catalogue app without a page here
        {"/assets/other/app.js", 404, nullptr},
    };
    for (const Case& c : cases) {
        const HttpReply reply = Get(c.target);
        // A 404 within the apps' paths still counts as handled; the unknown app further down does
        // not.
        EXPECT_TRUE(m_handled) << c.target;
        EXPECT_EQ(reply.status, c.status) << c.target;
        if (c.body) {
            EXPECT_EQ(reply.body, c.body) << c.target;
        }
    }
    EXPECT_EQ(Get("/apps/todo/").contentType, "text/html; charset=utf-8");
    // Not the apps' paths at all: left to the caller.
    Get("/apps/nosuchapp/");
    EXPECT_FALSE(m_handled);
    Get("/logo/201.png");
    EXPECT_FALSE(m_handled);
}

TEST(AppQueryTest, ParametersAreDecoded)
{
    // Splitting comes before decoding, and '+' turns into a space before "%2B" turns into '+'; the
    // other order would give "a b c".
    EXPECT_EQ(QueryValue("cookie=a+b%2Bc&url=http%3A%2F%2Fx", "cookie"), "a b+c");
    EXPECT_EQ(QueryValue("cookie=a&url=http%3A%2F%2Fx", "url"), "http://x");
    EXPECT_EQ(QueryValue("a=1&b", "b"), "");
    // A broken escape is kept as written.
    EXPECT_EQ(QueryValue("a=%zz", "a"), "%zz");
    EXPECT_EQ(QueryValue("", "a"), "");
}

} // namespace
