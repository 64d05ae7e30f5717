#include <cef/CEFApp.h>
#include <cef/V8Context.h>

#include <gtest/gtest.h>

// A window's browser shows only what the window loaded itself: for a local
// page that is the file, not every local file (they all share one origin).
namespace {

class CountingFactory : public DuiLib::IGetJSSession {
public:
    std::shared_ptr<cef::V8Handler> GetJSSession(std::shared_ptr<cef::V8Value>) override
    {
        ++bridges;
        return nullptr;
    }
    int bridges = 0;
};

} // namespace

TEST(OwnPageTest, NavigationStaysOnTheLoadedPage)
{
    CountingFactory factory;
    DuiLib::CCEFApp app(nullptr, &factory);
    // The chat window loads the program folder's page by its path; the
    // engine reports it back as an escaped file URL.
    app.LoadURL(L"/opt/zelk 5/程序/html/index.html");
    app.LoadURL(L"https://meet.example.com/room");

    const std::vector<std::pair<std::wstring, bool>> cases = {
        {L"file:///opt/zelk%205/%E7%A8%8B%E5%BA%8F/html/index.html", true},
        {L"file:///opt/zelk 5/程序/html/index.html?reload=1#bottom", true},
        {L"file:///opt/zelk%205/%E7%A8%8B%E5%BA%8F/html/other.html", false},
        {L"file:///home/user/Downloads/received.html", false},
        {L"file:///opt/zelk%205/%E7%A8%8B%E5%BA%8F/html/", false},
        {L"https://meet.example.com:443/other", true},
        {L"http://meet.example.com/room", false},
        {L"javascript:alert(1)", false},
        {L"data:text/html,<script>alert(1)</script>", false},
        {L"about:blank", false},
        {L"", false},
    };
    for (const auto& c : cases) {
        const bool refused = app.OnBeforeBrowse(nullptr, nullptr, c.first);
        EXPECT_EQ(refused, !c.second) << std::string(c.first.begin(), c.first.end());
    }
}

TEST(OwnPageTest, OnlyDocumentsOfTheLoadedPageGetTheBridge)
{
    CountingFactory factory;
    DuiLib::CCEFApp app(nullptr, &factory);
    app.LoadURL(L"https://meet.example.com/room");

    app.OnContextCreated(nullptr, nullptr, std::make_shared<cef::V8Context>(nullptr, nullptr, L"https://meet.example.com:443"));
    EXPECT_EQ(factory.bridges, 1);
    app.OnContextCreated(nullptr, nullptr, std::make_shared<cef::V8Context>(nullptr, nullptr, L"https://evil.example.com:443"));
    app.OnContextCreated(nullptr, nullptr, std::make_shared<cef::V8Context>(nullptr, nullptr, L""));
    // A local document whose file is unknown is not the window's page.
    app.OnContextCreated(nullptr, nullptr, std::make_shared<cef::V8Context>(nullptr, nullptr, L"file://"));
    EXPECT_EQ(factory.bridges, 1);
}
