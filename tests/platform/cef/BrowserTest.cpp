/*
 * Runs the browser wrapper against real local pages and checks both directions between page and
 * host. A page call enters TestBridge::Execute, is recorded raw in the factory and pushed to the
 * dispatcher; once the manual clock has run through the idle period, Dispatch stores it again with
 * the arguments the dispatcher kept. Creation, load ends and pop-ups reach the host window as
 * private messages, which HostProc collects in notices. The engine works asynchronously, so tests
 * wait for a report, notice or log line before they check. The engine itself is started once for
 * the whole suite.
 */
#include "HostWindow.h"
#include "TestSupport.h"

#include <cef/BindJS.h>
#include <cef/Browser.h>
#include <cef/CEFApp.h>
#include <cef/Runtime.h>

#include <win/MessageWindow.h>

#include <gtest/gtest.h>

#include <QApplication>
#include <QDialog>
#include <QTimer>
#include <QDir>
#include <QDragEnterEvent>
#include <QMimeData>
#include <QUrl>
#include <QWebEnginePage>
#include <QWebEngineView>
#include <QWidget>

#include <functional>
#include <mutex>
#include <thread>

using namespace DuiLib;
using zelk_test::ErrorLogCapture;
using zelk_test::ManualBindJSClock;
using cefui_test::WaitFor;

namespace {

// The query tells page loads apart: the page reports its own query back, so ?second in a report
// names the load it came from. The URL is fully encoded, so it can be compared with the one the
// frame returns.
std::wstring PageUrl(const QString& file, const QString& query = QString())
{
    QUrl url = QUrl::fromLocalFile(QDir(QStringLiteral(ZELK_CEF_TEST_PAGES)).absoluteFilePath(file));
    if (!query.isEmpty())
        url.setQuery(query);
    return url.toString(QUrl::FullyEncoded).toStdWString();
}

std::string Utf8(const std::wstring& text)
{
    return QString::fromStdWString(text).toStdString();
}

// A page call as the bridge's Execute saw it.
struct RawCall {
    std::wstring name;
    // types and strings run in step, one entry per argument; strings holds an empty text where the
    // argument was no string.
    std::vector<cef::V8Value::Type> types;
    std::vector<std::wstring> strings;
};

struct Dispatched {
    std::string name;
    std::vector<std::wstring> args;
};

class TestFactory;

// A page bridge as the hosting windows make them: a V8 handler that owns a
// dispatcher and binds its functions on the document's global object.
class TestBridge : public cef::V8Handler, public std::enable_shared_from_this<TestBridge> {
public:
    TestBridge(TestFactory* factory, std::shared_ptr<ManualBindJSClock> clock);
    // May be called only once a shared_ptr owns the bridge, because shared_from_this throws
    // without one. Binding can therefore not move into the constructor.
    void BindFunctions(const std::shared_ptr<cef::V8Value>& global);
    bool Execute(const std::wstring& name, const cef::V8ValueList& arguments) override;

private:
    // A callback gets nothing but the arguments and a context, so each function has a Binding as
    // its context to carry its name and the factory.
    struct Binding {
        TestFactory* factory;
        const char* name;
    };
    static int Dispatch(const std::vector<std::wstring>& args, void* context);

    TestFactory* m_factory;
    CBindJS m_dispatcher;
    Binding m_bindings[4];
};

class TestFactory : public IGetJSSession {
public:
    explicit TestFactory(std::shared_ptr<ManualBindJSClock> clock) : clock(std::move(clock)) {}

    std::shared_ptr<cef::V8Handler> GetJSSession(std::shared_ptr<cef::V8Value> global) override
    {
        ++contexts;
        // -1 stands for a document created while the test had not set app; otherwise this is the
        // page-loaded flag as it read when the document came up.
        loadedFlagAtContext.push_back(app ? app->IsPageLoaded() : -1);
        auto bridge = std::make_shared<TestBridge>(this, clock);
        bridge->BindFunctions(global);
        return bridge;
    }

    // Reports ("report" calls) of the page, as texts, in arrival order.
    std::vector<std::vector<std::wstring>> Reports(const std::wstring& kind) const
    {
        // The first string of a report call is its kind and the rest its content: report('echo',
        // 'x') gives {x} under echo. Arguments that are not strings show up as empty texts.
        std::vector<std::vector<std::wstring>> out;
        for (const auto& call : raw) {
            if (call.name == L"report" && !call.strings.empty() && call.strings[0] == kind)
                out.emplace_back(call.strings.begin() + 1, call.strings.end());
        }
        return out;
    }

    std::vector<Dispatched> TakeDispatched()
    {
        std::lock_guard<std::mutex> lock(mutex);
        // The move leaves the member empty, so each call returns just what was dispatched since
        // the last one.
        return std::move(dispatched);
    }

    std::shared_ptr<ManualBindJSClock> clock;
    // Not owned. Tests set it once Create has made the app and clear it before a new one is made.
    CCEFApp* app = nullptr;
    int contexts = 0;
    std::vector<int> loadedFlagAtContext;
    std::vector<RawCall> raw;
    // Guards dispatched alone, which the dispatcher's worker thread fills while the test empties
    // it.
    std::mutex mutex;
    std::vector<Dispatched> dispatched;
};

TestBridge::TestBridge(TestFactory* factory, std::shared_ptr<ManualBindJSClock> clock)
    : m_factory(factory), m_dispatcher(std::move(clock)),
      m_bindings{{factory, "report"}, {factory, "typed"}, {factory, "b_fn"}, {factory, "a_fn"}}
{
}

void TestBridge::BindFunctions(const std::shared_ptr<cef::V8Value>& global)
{
    // The dispatcher is given the address of each array element, so the array has to stay in place
    // as long as calls can come.
    for (auto& binding : m_bindings)
        m_dispatcher.BindFunction(global, shared_from_this(), binding.name, Dispatch, &binding);
}

bool TestBridge::Execute(const std::wstring& name, const cef::V8ValueList& arguments)
{
    RawCall call{name, {}, {}};
    for (const auto& value : arguments) {
        call.types.push_back(value->GetType());
        call.strings.push_back(value->IsString() ? value->GetStringValue() : std::wstring());
    }
    // Recorded before PushCall, so raw also holds the arguments that the dispatcher leaves out and
    // the calls that it merges.
    m_factory->raw.push_back(call);
    m_dispatcher.PushCall(Utf8(name), arguments);
    return true;
}

int TestBridge::Dispatch(const std::vector<std::wstring>& args, void* context)
{
    auto* binding = static_cast<Binding*>(context);
    std::lock_guard<std::mutex> lock(binding->factory->mutex);
    binding->factory->dispatched.push_back({binding->name, args});
    return 0;
}

struct Notice {
    unsigned message;
    std::string url;
};

// The hosting window: records the private messages it gets.
win::LRESULT HostProc(win::HWND hwnd, win::UINT msg, win::WPARAM wParam, win::LPARAM lParam)
{
    // Null until SetUp has stored the pointer, as for messages sent while the window is being
    // made.
    auto* notices = reinterpret_cast<std::vector<Notice>*>(win::GetWindowUserData(hwnd));
    if (notices && (msg == UM_CEF_CREATED || msg == UM_CEF_LOAD_END))
        notices->push_back({msg, std::string()});
    if (notices && msg == UM_CEF_POPUP)
        notices->push_back({msg, reinterpret_cast<const char*>(lParam)});
    return win::DefWindowProc(hwnd, msg, wParam, lParam);
}

class CefBrowserTest : public ::testing::Test {
protected:
    static void SetUpTestSuite()
    {
        cef::Settings settings;
        settings.multi_threaded_message_loop = true;
        ASSERT_TRUE(cef::Initialize(settings));
    }

    static void TearDownTestSuite() { cef::Shutdown(); }

    void SetUp() override
    {
        win::RegisterClass(L"CefBrowserTestHost", HostProc);
        host = win::CreateWindowEx(L"CefBrowserTestHost", L"", nullptr, nullptr);
        ASSERT_TRUE(host);
        // The window writes into notices through this pointer, so it has to be destroyed before
        // the fixture goes.
        win::SetWindowUserData(host, reinterpret_cast<intptr_t>(&notices));
    }

    void TearDown() override
    {
        // The host window goes first, so closing the browser can add no more notices. Objects
        // released with deleteLater die only when their deletion event is delivered, and no event
        // loop runs at this point, so the last line delivers those events by hand; otherwise the
        // old widgets would live on into the next test.
        win::DestroyWindow(host);
        if (app) {
            if (auto browser = app->GetBrowser())
                browser->CloseBrowser();
        }
        app.reset();
        QApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    }

    // What the control's window does when it asks for its browser.
    void Create(IGetJSSession* bridgeFactory, QWidget* parent = nullptr)
    {
        // Replaces app, so a test that needs several browsers must keep the earlier pointers
        // itself. CreateBrowser only asks for the browser: GetBrowser stays empty until events
        // have been handled.
        app = std::make_shared<CCEFApp>(host, bridgeFactory);
        cef::WindowInfo info;
        info.parent = parent;
        ASSERT_TRUE(cef::Browser::CreateBrowser(info, app, L"", cef::BrowserSettings()));
    }

    int Count(unsigned message) const
    {
        int n = 0;
        for (const auto& notice : notices)
            n += notice.message == message;
        return n;
    }

    bool WaitForLoadEnds(int n)
    {
        // Counts the load ends since the test began and not from this call on: after one load,
        // waiting for the next takes n = 2.
        return WaitFor([&] { return Count(UM_CEF_LOAD_END) >= n; });
    }

    // Creates a browser with a bridge and waits until its page has called in.
    void OpenBridgePage(const QString& query)
    {
        factory.app = nullptr;
        Create(&factory);
        factory.app = app.get();
        app->LoadURL(PageUrl(QStringLiteral("bridge.html"), query));
        // Waits for the page's own first report and not just for the load end, so the bridge is
        // known to work when a test begins.
        ASSERT_TRUE(WaitFor([&] { return !factory.Reports(L"loaded").empty(); }));
        // Let the dispatcher hand over the page's first call, so tests start clean.
        ASSERT_TRUE(factory.clock->RunIdlePeriod(CBindJS::kIdleMs));
        factory.TakeDispatched();
    }

    std::shared_ptr<cef::Frame> Frame() { return app->GetBrowser()->GetMainFrame(); }

    TestFactory factory{std::make_shared<ManualBindJSClock>()};
    std::shared_ptr<CCEFApp> app;
    win::HWND host = nullptr;
    std::vector<Notice> notices;
};

} // namespace

TEST_F(CefBrowserTest, UrlAskedForBeforeCreationWaitsAndThePageLoadedFlagFollowsLoads)
{
    factory.app = nullptr;
    Create(&factory);
    factory.app = app.get();
    // No browser exists yet, so the app has to keep the rectangle and the URL and apply them on
    // creation. The second URL replaces the first, which never loads: one document comes up, and
    // it reports ?second.
    app->SetRect(3, 4, 320, 200);
    app->LoadURL(PageUrl(QStringLiteral("bridge.html"), QStringLiteral("first")));
    app->LoadURL(PageUrl(QStringLiteral("bridge.html"), QStringLiteral("second")));
    EXPECT_FALSE(app->GetBrowser());
    EXPECT_EQ(app->IsPageLoaded(), 0);

    ASSERT_TRUE(WaitForLoadEnds(1));
    ASSERT_GE(notices.size(), 2u);
    EXPECT_EQ(notices[0].message, static_cast<unsigned>(UM_CEF_CREATED));
    EXPECT_EQ(Count(UM_CEF_CREATED), 1);
    EXPECT_EQ(app->IsPageLoaded(), 1);
    EXPECT_EQ(factory.contexts, 1);
    ASSERT_TRUE(WaitFor([&] { return !factory.Reports(L"loaded").empty(); }));
    EXPECT_EQ(factory.Reports(L"loaded"), (std::vector<std::vector<std::wstring>>{{L"?second"}}));
    EXPECT_EQ(Frame()->GetURL(), PageUrl(QStringLiteral("bridge.html"), QStringLiteral("second")));
    EXPECT_EQ(app->GetBrowser()->GetWindowHandle()->geometry(), QRect(3, 4, 320, 200));

    // A new URL clears the flag at once; its load end sets it again.
    app->LoadURL(PageUrl(QStringLiteral("bridge.html"), QStringLiteral("third")));
    EXPECT_EQ(app->IsPageLoaded(), 0);
    ASSERT_TRUE(WaitForLoadEnds(2));
    EXPECT_EQ(app->IsPageLoaded(), 1);

    // A load the page starts itself clears it too: the new document is
    // created while the flag reads 0.
    Frame()->ExecuteJavaScript("location.reload();");
    ASSERT_TRUE(WaitForLoadEnds(3));
    EXPECT_EQ(app->IsPageLoaded(), 1);
    EXPECT_EQ(factory.loadedFlagAtContext, (std::vector<int>{0, 0, 0}));
    EXPECT_EQ(factory.contexts, 3);

    app->SetRect(10, 20, 100, 50);
    EXPECT_EQ(app->GetBrowser()->GetWindowHandle()->geometry(), QRect(10, 20, 100, 50));
}

TEST_F(CefBrowserTest, PageCallsReachTheDispatcherWithTheirTypesInArrivalOrder)
{
    OpenBridgePage(QStringLiteral("calls"));
    const size_t before = factory.raw.size();
    ErrorLogCapture logs;
    // b_fn is called before a_fn, so an order sorted by name would show. cef_bind.typed leads to
    // the same handler as the plain global typed.
    Frame()->ExecuteJavaScript(
        "typed('first');"
        "b_fn('b');"
        "cef_bind.typed('s', 1, -7, 2.5, true, false, undefined, null, -0, 2147483648, {}, [], function () {},"
        "               new Date());"
        "a_fn('a');");
    ASSERT_TRUE(WaitFor([&] { return factory.raw.size() >= before + 4; }));

    using T = cef::V8Value::Type;
    const RawCall& typed = factory.raw[before + 2];
    EXPECT_EQ(typed.name, L"typed");
    // A number arrives as Int only when an int can hold it exactly: -0 has a sign that an int
    // cannot keep and 2147483648 is one past the largest int, so both are Double like 2.5.
    EXPECT_EQ(typed.types, (std::vector<T>{T::String, T::Int, T::Int, T::Double, T::Bool, T::Bool, T::Undefined,
                                            T::Null, T::Double, T::Double, T::Object, T::Array, T::Function,
                                            T::Date}));

    const std::string unknown = "发现未知的参数类型。函数名称：typed";
    const std::string undefinedArg = "JS对象未定义。函数名称：typed";
    // Nine of the fourteen arguments are refused, in the order they were passed; the other five
    // are the texts handed on below.
    EXPECT_EQ(logs.Lines(), (std::vector<std::string>{unknown, undefinedArg, unknown, unknown, unknown, unknown,
                                                      unknown, unknown, unknown}));

    // Nothing moves before the dispatcher's idle pause has run out.
    EXPECT_TRUE(factory.TakeDispatched().empty());
    ASSERT_TRUE(factory.clock->RunIdlePeriod(CBindJS::kIdleMs));
    auto dispatched = factory.TakeDispatched();
    ASSERT_EQ(dispatched.size(), 4u);
    EXPECT_EQ(dispatched[0].name, "typed");
    EXPECT_EQ(dispatched[0].args, std::vector<std::wstring>{L"first"});
    EXPECT_EQ(dispatched[1].name, "b_fn");
    EXPECT_EQ(dispatched[2].name, "typed");
    EXPECT_EQ(dispatched[2].args, (std::vector<std::wstring>{L"s", L"1", L"-7", L"true", L"false"}));
    EXPECT_EQ(dispatched[3].name, "a_fn");
}

TEST_F(CefBrowserTest, APopUpReachesTheHostAsUtf8AndOpensNothing)
{
    // Counts the popupState() requests sent. The next one goes out only when there are as many
    // answers as requests, so the polling inside the wait does not flood the page with scripts.
    int askedState = 0;
    OpenBridgePage(QStringLiteral("popup"));
    Frame()->ExecuteJavaScript(FormatJSCall("tryPopup('%s');", EscapeJSString("http://example.test/路径?q=a b").c_str()));
    ASSERT_TRUE(WaitFor([&] { return !factory.Reports(L"popup").empty(); }));
    ASSERT_EQ(Count(UM_CEF_POPUP), 1);
    // The page may hold a window object for a moment; it never shows and closes.
    ASSERT_TRUE(WaitFor([&] {
        const auto states = factory.Reports(L"popupClosed");
        if (!states.empty() && states.back() == std::vector<std::wstring>{L"true"})
            return true;
        if (states.size() == static_cast<size_t>(askedState)) {
            Frame()->ExecuteJavaScript("popupState();");
            ++askedState;
        }
        return false;
    }));
    EXPECT_EQ(QApplication::topLevelWidgets().size(), 1);
    for (const auto& notice : notices) {
        if (notice.message == UM_CEF_POPUP) {
            // The host gets the percent-encoded form: the two Chinese characters take three UTF-8
            // bytes each, and the blank becomes %20.
            EXPECT_EQ(notice.url, "http://example.test/%E8%B7%AF%E5%BE%84?q=a%20b");
        }
    }
}

TEST_F(CefBrowserTest, TextPutIntoPageScriptArrivesAsDataNotCode)
{
    OpenBridgePage(QStringLiteral("script"));
    // The texts hold quotes, backslashes, line breaks, script tags and broken UTF-8. One that got
    // out of its literal would run report('pwned') or break the call, and its echo would be absent
    // or wrong.
    const std::vector<std::string> hostile = {
        "'); report('pwned'); ('",
        "\"); report('pwned'); (\"",
        "\\'); report('pwned'); //",
        "line\nfeed\rreturn\xE2\x80\xA8" "line\xE2\x80\xA9" "paragraph",
        "</script><script>report('pwned')</script>",
        "中文 \xF0\x9F\x98\x8A \\n \\u0027",
        // Broken UTF-8 right before a quote must not swallow its escape.
        "\xE2\x80'); report('pwned'); ('",
        "\xC3'); report('pwned'); ('",
    };
    for (const auto& text : hostile)
        Frame()->ExecuteJavaScript(FormatJSCall("echo('%s');", EscapeJSString(text).c_str()));
    // Double-quoted literals and other threads work the same way.
    std::thread other([frame = Frame(), text = hostile[1]] {
        // The lambda holds its own copies of the frame and the text. It starts after the loop has
        // sent its scripts, so its echo has to be the last one.
        frame->ExecuteJavaScript(FormatJSCall("echo(\"%s\");", EscapeJSString(text).c_str()));
    });
    other.join();

    ASSERT_TRUE(WaitFor([&] { return factory.Reports(L"echo").size() >= hostile.size() + 1; }));
    const auto echoes = factory.Reports(L"echo");
    for (size_t i = 0; i < hostile.size(); ++i) {
        ASSERT_EQ(echoes[i].size(), 1u);
        // The expected text is decoded by Qt, which puts replacement characters in place of broken
        // bytes; the page must have received the same ones.
        EXPECT_EQ(echoes[i][0], QString::fromUtf8(hostile[i].c_str()).toStdWString()) << "case " << i;
    }
    EXPECT_EQ(echoes.back(), std::vector<std::wstring>{QString::fromUtf8(hostile[1].c_str()).toStdWString()});
    EXPECT_TRUE(factory.Reports(L"pwned").empty());
}

TEST_F(CefBrowserTest, WithoutABridgeFactoryThePageGetsCefBindOnlyAndConsoleRulesHold)
{
    ErrorLogCapture logs;
    Create(nullptr);
    const std::wstring url = PageUrl(QStringLiteral("bridge.html"), QStringLiteral("plain"));
    app->LoadURL(url);
    ASSERT_TRUE(WaitForLoadEnds(1));

    // Looks for a log line by its end, because the line number before the message is not known to
    // the test. An empty result means that no such line has been logged yet.
    auto find = [&](const std::string& suffix) {
        for (const auto& line : logs.Lines()) {
            if (line.size() >= suffix.size() && line.compare(line.size() - suffix.size(), suffix.size(), suffix) == 0)
                return line;
        }
        return std::string();
    };
    ASSERT_TRUE(WaitFor([&] { return !find("Msg = bindings object true undefined ?plain").empty(); }));
    const std::string line = find("Msg = bindings object true undefined ?plain");
    EXPECT_EQ(line.rfind("OnConsoleMessage: File = " + Utf8(url) + " Line = ", 0), 0u) << line;

    // Script run by native code has no source; empty messages say nothing.
    Frame()->ExecuteJavaScript("console.log('no source'); logLines('', 'page marker');");
    // The marker is logged last, so once it shows up the two messages before it have been dealt
    // with.
    ASSERT_TRUE(WaitFor([&] { return !find("Msg = page marker").empty(); }));
    for (const auto& logged : logs.Lines()) {
        EXPECT_EQ(logged.find("no source"), std::string::npos) << logged;
        // "Msg = " with its blanks is six characters long, so a line ending in it would have
        // carried an empty message.
        EXPECT_NE(logged.substr(logged.size() >= 6 ? logged.size() - 6 : 0), "Msg = ") << logged;
    }
}

TEST_F(CefBrowserTest, ALoadErrorIsLoggedAndItsErrorPageGetsNoBridge)
{
    ErrorLogCapture logs;
    Create(&factory);
    const std::wstring missing = PageUrl(QStringLiteral("missing.html"));
    app->LoadURL(missing);
    // A failed load still sends a load end, so a host that waits for one is not left hanging.
    ASSERT_TRUE(WaitForLoadEnds(1));
    const auto lines = logs.Lines();
    EXPECT_NE(std::find(lines.begin(), lines.end(), "OnLoadError: URL = " + Utf8(missing) + " ERROR_CODE = -6"),
              lines.end());
    EXPECT_EQ(factory.contexts, 0);
}

TEST_F(CefBrowserTest, PagesMayNavigateWithinTheirOriginOnly)
{
    OpenBridgePage(QStringLiteral("start"));
    ErrorLogCapture warnings(google::GLOG_WARNING);
    Frame()->ExecuteJavaScript("location.href = 'http://127.0.0.1:9/elsewhere.html';");
    // The page itself stays as it was after a refusal, so the warning is the signal to wait for.
    ASSERT_TRUE(WaitFor([&] {
        for (const auto& line : warnings.Lines()) {
            if (line.find("elsewhere.html") != std::string::npos)
                return true;
        }
        return false;
    }));
    Frame()->ExecuteJavaScript("echo(location.search);");
    ASSERT_TRUE(WaitFor([&] { return !factory.Reports(L"echo").empty(); }));
    EXPECT_EQ(factory.Reports(L"echo")[0], std::vector<std::wstring>{L"?start"});
    EXPECT_EQ(app->IsPageLoaded(), 1);
    EXPECT_EQ(factory.contexts, 1);

    const std::string sameOrigin = Utf8(PageUrl(QStringLiteral("bridge.html"), QStringLiteral("moved")));
    Frame()->ExecuteJavaScript(FormatJSCall("location.href = '%s';", EscapeJSString(sameOrigin).c_str()));
    ASSERT_TRUE(WaitFor([&] { return factory.Reports(L"loaded").size() >= 2; }));
    EXPECT_EQ(factory.Reports(L"loaded")[1], std::vector<std::wstring>{L"?moved"});
}

TEST_F(CefBrowserTest, DragsOutOfAndIntoThePageAreRefused)
{
    OpenBridgePage(QStringLiteral("drag"));
    Frame()->ExecuteJavaScript("tryDragStart();");
    ASSERT_TRUE(WaitFor([&] { return !factory.Reports(L"dragstart").empty(); }));
    EXPECT_EQ(factory.Reports(L"dragstart")[0], std::vector<std::wstring>{L"refused"});

    // Drops land on the view or on the widgets it makes inside itself.
    QWidget* view = app->GetBrowser()->GetWindowHandle();
    // Qt sends a drag to the widget under the pointer, so a refusal by the view alone would leave
    // its children open. findChildren goes down through all levels and finds those too.
    QList<QWidget*> targets = view->findChildren<QWidget*>();
    targets.prepend(view);
    QMimeData mime;
    mime.setUrls({QUrl::fromLocalFile(QStringLiteral("/tmp/dropped.txt"))});
    for (QWidget* target : targets) {
        QDragEnterEvent enter(QPoint(5, 5), Qt::CopyAction, &mime, Qt::LeftButton, Qt::NoModifier);
        QApplication::sendEvent(target, &enter);
        EXPECT_FALSE(enter.isAccepted()) << target->metaObject()->className();
    }
}

TEST_F(CefBrowserTest, TheBrowserGoesWithItsParentWindowAndScriptsAfterwardsDoNothing)
{
    auto parent = std::make_unique<QWidget>();
    Create(&factory, parent.get());
    factory.app = app.get();
    app->LoadURL(PageUrl(QStringLiteral("bridge.html"), QStringLiteral("parent")));
    ASSERT_TRUE(WaitForLoadEnds(1));
    // This pointer outlives the browser. Its calls must then do nothing, and its URL reads empty.
    auto frame = Frame();
    EXPECT_EQ(app->GetBrowser()->GetWindowHandle()->parentWidget(), parent.get());

    // Deleting a QWidget deletes its children, the browser's view among them, with no call to
    // CloseBrowser.
    parent.reset();
    EXPECT_FALSE(app->GetBrowser());
    frame->ExecuteJavaScript("report('after close');");
    QApplication::processEvents();
    EXPECT_TRUE(factory.Reports(L"after close").empty());
    EXPECT_EQ(frame->GetURL(), L"");
}

TEST_F(CefBrowserTest, ChannelCallsWithoutTheDocumentsTokenReachNothing)
{
    OpenBridgePage(QStringLiteral("forge"));
    const size_t before = factory.raw.size();
    // Page script that speaks the channel itself, as any script in the view could.
    Frame()->ExecuteJavaScript(R"JS(
        var s = document.createElement('script');
        s.src = 'qrc:///qtwebchannel/qwebchannel.js';
        s.onload = function () {
            new QWebChannel(qt.webChannelTransport, function (channel) {
                var native = channel.objects.zelkNative;
                native.pageCall('', 'report', [['s', 'forged']]);
                native.pageCall('0', 'report', [['s', 'forged']]);
                // Native code takes channel messages in order: this one comes after them.
                report('sent');
            });
        };
        s.onerror = function () { report('sent', 'no channel library'); };
        document.head.appendChild(s);
    )JS");
    ASSERT_TRUE(WaitFor([&] { return !factory.Reports(L"sent").empty(); }));
    // The fallback in onerror sends a second text along with sent. An empty rest therefore shows
    // that the channel library did load and that the two calls with wrong tokens were made.
    EXPECT_TRUE(factory.Reports(L"sent")[0].empty());
    EXPECT_TRUE(factory.Reports(L"forged").empty());
    EXPECT_EQ(factory.raw.size(), before + 1);
}

TEST_F(CefBrowserTest, PagesOfOneSiteShareOneRendererProcess)
{
    // Every chat window shows the same local page: one renderer serves them.
    std::vector<std::shared_ptr<CCEFApp>> apps;
    std::vector<QWebEngineView*> views;
    for (int i = 0; i < 3; ++i) {
        // Create overwrites app and TearDown closes just the last browser, so the others are kept
        // in apps and closed at the end.
        Create(nullptr);
        app->LoadURL(PageUrl(QStringLiteral("bridge.html"), QStringLiteral("n=%1").arg(i)));
        apps.push_back(app);
    }
    ASSERT_TRUE(WaitForLoadEnds(3));
    std::vector<qint64> pids;
    for (const auto& each : apps) {
        auto* view = qobject_cast<QWebEngineView*>(each->GetBrowser()->GetWindowHandle());
        ASSERT_NE(view, nullptr);
        ASSERT_TRUE(WaitFor([&] { return view->page()->renderProcessPid() > 0; }));
        pids.push_back(view->page()->renderProcessPid());
    }
    // The list is compared with three copies of the first id, so a single page in another process
    // fails the test.
    EXPECT_EQ(pids, std::vector<qint64>(3, pids[0]));
    for (const auto& each : apps) {
        if (each != app)
            each->GetBrowser()->CloseBrowser();
    }
}

TEST_F(CefBrowserTest, ScriptValuesComeBackAsJsonFromAWorldOfTheirOwn)
{
    OpenBridgePage(QStringLiteral("values"));
    struct Answer {
        bool done = false;
        bool ok = false;
        std::string json;
    };
    auto evaluate = [this](const std::string& script) {
        // Shared with the callback, which may still come after the wait has given up; a plain
        // local Answer would be gone by then.
        auto answer = std::make_shared<Answer>();
        Frame()->EvaluateJavaScript(script, [answer](bool ok, const std::string& json) {
            answer->done = true;
            answer->ok = ok;
            answer->json = json;
        });
        EXPECT_TRUE(WaitFor([&] { return answer->done; }));
        return *answer;
    };
    Answer answer = evaluate("[1, 'a\"b', document.title, null]");
    EXPECT_TRUE(answer.ok);
    // document.title can be read although the page's own globals cannot: the two worlds share the
    // document but not their script variables.
    EXPECT_EQ(answer.json, "[1,\"a\\\"b\",\"bridge test page\",null]");
    // The page's own script globals are not the evaluating world's.
    answer = evaluate("typeof echo");
    EXPECT_EQ(answer.json, "\"undefined\"");

    auto browser = app->GetBrowser();
    browser->CloseBrowser();
    auto late = std::make_shared<Answer>();
    // A closed browser must still answer, with ok false; otherwise a caller waiting for the result
    // would never hear back.
    browser->GetMainFrame()->EvaluateJavaScript("1", [late](bool ok, const std::string&) {
        late->done = true;
        late->ok = ok;
    });
    ASSERT_TRUE(WaitFor([&] { return late->done; }));
    EXPECT_FALSE(late->ok);
}

TEST_F(CefBrowserTest, APageLoadedWithoutTheBridgeIsShownButGetsNone)
{
    Create(&factory);
    // The false holds for this load alone: the next LoadURL goes without it, and contexts rises
    // from 0 to 1.
    app->LoadURL(PageUrl(QStringLiteral("bridge.html"), QStringLiteral("plain")), false);
    ASSERT_TRUE(WaitForLoadEnds(1));
    EXPECT_EQ(factory.contexts, 0);
    EXPECT_EQ(Count(UM_CEF_POPUP), 0);
    app->LoadURL(PageUrl(QStringLiteral("bridge.html"), QStringLiteral("bridged")));
    ASSERT_TRUE(WaitFor([&] { return !factory.Reports(L"loaded").empty(); }));
    EXPECT_EQ(factory.contexts, 1);
}

TEST_F(CefBrowserTest, LoadErrorsAndRefusedNavigationsLogNoQuery)
{
    ErrorLogCapture warnings(google::GLOG_WARNING);
    auto logged = [&](const std::string& text) {
        for (const auto& line : warnings.Lines()) {
            if (line.find(text) != std::string::npos)
                return true;
        }
        return false;
    };
    OpenBridgePage(QStringLiteral("start"));
    // The failed load first: a load asked for while the engine still winds
    // down a refused navigation may be cut short by it.
    const std::wstring missing = PageUrl(QStringLiteral("missing.html"));
    app->LoadURL(missing + L"?cookie=SECRET1");
    ASSERT_TRUE(WaitFor([&] { return logged("OnLoadError: URL = " + Utf8(missing) + " ERROR_CODE = -6"); }));
    // OpenBridgePage has already caused a loaded report, so the wait below is for a rise above
    // this count and not for a first report.
    const size_t loads = factory.Reports(L"loaded").size();
    app->LoadURL(PageUrl(QStringLiteral("bridge.html"), QStringLiteral("start")));
    ASSERT_TRUE(WaitFor([&] { return factory.Reports(L"loaded").size() > loads; }));
    Frame()->ExecuteJavaScript("location.href = 'http://127.0.0.1:9/elsewhere.html?cookie=SECRET2#x';");
    // The closing bracket right after the file name shows that the query and the fragment were cut
    // off before logging.
    ASSERT_TRUE(WaitFor([&] { return logged("elsewhere.html]"); }));
    EXPECT_FALSE(logged("SECRET"));
}

TEST_F(CefBrowserTest, PagesOpenedAfterOthersClosedPutUpNoDialogAndGetTheirBridge)
{
    // Chat windows come and go all day; the pages that come later share the
    // renderer the gone ones used. None of them may put up a dialog of its
    // own (a modal one would hold the whole program), and each gets its
    // bridge.
    int dialogs = 0;
    QTimer watch;
    // A modal dialog runs its own event loop and would hold up the test. The timer still fires
    // inside that loop, counts the dialog and dismisses it, so the test can go on and report the
    // number.
    QObject::connect(&watch, &QTimer::timeout, [&] {
        if (auto* dialog = qobject_cast<QDialog*>(QApplication::activeModalWidget())) {
            ++dialogs;
            dialog->reject();
        }
    });
    watch.start(20);
    QWidget window;
    std::shared_ptr<CCEFApp> kept;
    for (int round = 0; round < 6; ++round) {
        std::vector<std::shared_ptr<CCEFApp>> apps;
        for (int i = 0; i < 3; ++i) {
            factory.app = nullptr;
            Create(&factory, &window);
            factory.app = app.get();
            const int before = factory.contexts;
            app->LoadURL(PageUrl(QStringLiteral("bridge.html"), QStringLiteral("r=%1&i=%2").arg(round).arg(i)));
            // Load ends add up over the whole test: page 1 of round 2 waits for the eighth, 2 * 3
            // + 1 + 1.
            ASSERT_TRUE(WaitForLoadEnds(round * 3 + i + 1));
            EXPECT_TRUE(WaitFor([&] { return factory.contexts > before; })) << round << " " << i;
            apps.push_back(app);
        }
        // One stays open, as the selected chat does.
        if (!kept) {
            // Only the first round leaves a page open, so that round closes two browsers and each
            // later one three, while the kept one stays throughout.
            kept = apps.back();
            apps.pop_back();
        }
        for (const auto& each : apps)
            each->GetBrowser()->CloseBrowser();
        // The closed views go, as the program's loop lets them.
        QApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    }
    EXPECT_EQ(dialogs, 0);
    // TearDown knows only the app made last, so this browser has to be closed here.
    kept->GetBrowser()->CloseBrowser();
}
