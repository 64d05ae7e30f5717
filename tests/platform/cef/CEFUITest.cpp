#include "HostWindow.h"
#include "TestSupport.h"

#include <cef/Runtime.h>

#include <gtest/gtest.h>

#include <QLabel>
#include <QWebEnginePage>
#include <QWebEngineView>

#include <signal.h>

using namespace DuiLib;
using namespace cefui_test;

namespace {

class CEFUITest : public ::testing::Test {
protected:
    static void TearDownTestSuite() { cef::Shutdown(); }

    void SetUp() override
    {
        ASSERT_TRUE(host.Create(nullptr, L"host", 0, 0));
        host.ShowWindow(true, true);
        host.GetPaintManager().UpdateLayout();
        ASSERT_TRUE(host.browser);
        ASSERT_TRUE(WaitFor([&] { return host.loadEnds >= 1; }));
        cef1 = FindWindow(L"CEF1", L"");
        ASSERT_TRUE(cef1);
    }

    void TearDown() override
    {
        if (IsWindow(host.GetHWND()))
            win::DestroyWindow(host.GetHWND());
        QApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    }

    QWidget* View() { return host.browser->GetBrowser()->GetBrowser()->GetWindowHandle(); }

    HostWindow host;
    HWND cef1 = nullptr;
};

} // namespace

TEST_F(CEFUITest, ThePageAskedForAtInitialisationLoadsOnceTheBrowserExists)
{
    EXPECT_EQ(host.created, 1);
    EXPECT_EQ(host.contexts, 1);
    EXPECT_EQ(host.browser->IsPageLoaded(), 1);
    ASSERT_TRUE(host.browser->GetBrowser());
    EXPECT_EQ(host.browser->GetBrowser()->GetURL(), BridgePage());
    EXPECT_EQ(static_cast<CCEFUI*>(host.browser->GetInterface(L"CEF")), host.browser);
    EXPECT_EQ(std::wstring(host.browser->GetClass()), L"CEFUI");
}

TEST_F(CEFUITest, TheWindowFollowsTheControlAndTheBrowserFillsTheWindow)
{
    EXPECT_EQ(Geometry(cef1), ToQRect(host.browser->GetPos()));
    ASSERT_TRUE(WaitFor([&] { return View()->geometry() == QRect(QPoint(0, 0), Geometry(cef1).size()); }));

    host.ResizeClient(500, 420);
    host.GetPaintManager().UpdateLayout();
    EXPECT_EQ(ToQRect(host.browser->GetPos()), QRect(0, 20, 500, 400));
    EXPECT_EQ(Geometry(cef1), QRect(0, 20, 500, 400));
    ASSERT_TRUE(WaitFor([&] { return View()->geometry() == QRect(0, 0, 500, 400); }));
}

// A report of an earlier size that comes after a later one (on X, a hidden
// window placed at its minimum and then at its place, as a conversation opened
// right after sign-in is) leaves the page filling the window's present size.
TEST_F(CEFUITest, ALateReportOfAnEarlierSizeLeavesThePageFillingTheWindow)
{
    host.ResizeClient(500, 420);
    host.GetPaintManager().UpdateLayout();
    ASSERT_TRUE(WaitFor([&] { return View()->geometry() == QRect(0, 0, 500, 400); }));

    win::SendMessage(cef1, WM_SIZE, 0, static_cast<LPARAM>((149 << 16) | 420));
    zelktest::Pump();
    EXPECT_EQ(Geometry(cef1), QRect(0, 20, 500, 400));
    EXPECT_EQ(View()->geometry(), QRect(0, 0, 500, 400));
}

// A resize queues a second fit of the page for after the events under way;
// a window that goes before that fit runs (its host closed in the same turn)
// leaves nothing behind that would reach it.
TEST_F(CEFUITest, AWindowThatGoesRightAfterAResizeIsNotFittedAfterwards)
{
    host.ResizeClient(500, 420);
    host.GetPaintManager().UpdateLayout();
    ASSERT_EQ(Geometry(cef1), QRect(0, 20, 500, 400));
    win::DestroyWindow(host.GetHWND());
    EXPECT_FALSE(IsWindow(cef1));
    zelktest::Pump();
}

// The page outlives its window a little: the view goes with the window's
// widget, later. A document made in between must not ask the host for a
// bridge: the host object may be gone already (a meeting window replaced).
TEST_F(CEFUITest, ADocumentMadeAfterTheWindowWentAsksItsHostForNoBridge)
{
    ASSERT_EQ(host.contexts, 1);
    auto frame = host.browser->GetBrowser();
    frame->ExecuteJavaScript("document.documentElement.setAttribute('data-before', '1');");
    win::DestroyWindow(host.GetHWND());
    frame->ExecuteJavaScript("location.reload();");
    ASSERT_TRUE(WaitFor([&] {
        auto answer = std::make_shared<std::pair<bool, std::string>>(false, std::string());
        frame->EvaluateJavaScript("document.documentElement.getAttribute('data-before') === null && "
                                  "document.readyState === 'complete'",
                                  [answer](bool, const std::string& json) { *answer = {true, json}; });
        WaitFor([&] { return answer->first; });
        return answer->second == "true";
    }));
    EXPECT_EQ(host.contexts, 1);
}

TEST_F(CEFUITest, HidingTheControlHidesItsWindowAndShowingShowsIt)
{
    auto* page = host.FindControl<CContainerUI>(L"page");
    ASSERT_TRUE(page);
    ASSERT_TRUE(IsWindowVisible(cef1));
    page->SetVisible(false);
    EXPECT_FALSE(IsWindowVisible(cef1));
    EXPECT_FALSE(View()->isVisible());
    page->SetVisible(true);
    EXPECT_TRUE(IsWindowVisible(cef1));
    EXPECT_TRUE(View()->isVisible());
}

namespace {

// The page on a tab that is not shown yet, as the history window has it.
class TabbedHostWindow : public HostWindow {
protected:
    std::wstring GetSkinFile() override { return L"cef_tabbed.xml"; }
};

} // namespace

TEST(CEFUITabTest, APageOnAHiddenTabStaysHiddenUntilItsTabShowsAndThenFillsIt)
{
    TabbedHostWindow host;
    ASSERT_TRUE(host.Create(nullptr, L"host", 0, 0));
    host.ShowWindow(true, true);
    host.GetPaintManager().UpdateLayout();
    QApplication::processEvents();
    ASSERT_TRUE(host.browser);
    const HWND cef1 = FindWindow(L"CEF1", L"");
    ASSERT_TRUE(cef1);
    // Nothing of it lies over the window's bar while another tab shows.
    EXPECT_FALSE(IsWindowVisible(cef1));
    auto* pages = host.FindControl<CTabLayoutUI>(L"pages");
    ASSERT_TRUE(pages);
    pages->SelectItem(1);
    host.GetPaintManager().UpdateLayout();
    EXPECT_TRUE(IsWindowVisible(cef1));
    EXPECT_EQ(Geometry(cef1), QRect(0, 40, 400, 260));
    win::DestroyWindow(host.GetHWND());
    QApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
}

TEST_F(CEFUITest, RemovingTheControlClosesItsWindowAndBrowser)
{
    auto frame = host.browser->GetBrowser();
    auto* page = host.FindControl<CContainerUI>(L"page");
    ASSERT_TRUE(page->Remove(host.browser));
    host.browser = nullptr;
    ASSERT_TRUE(WaitFor([&] { return !IsWindow(cef1); }));
    ASSERT_TRUE(WaitFor([&] { return frame->GetURL().empty(); }));
    EXPECT_FALSE(frame->GetBrowser() && !frame->GetBrowser()->IsClosed());
}

TEST_F(CEFUITest, ARendererThatDiesIsReportedInPlaceOfThePageAndPagesStillOpen)
{
    zelk_test::ErrorLogCapture logs;
    auto* view = qobject_cast<QWebEngineView*>(View());
    ASSERT_TRUE(view);
    ASSERT_TRUE(WaitFor([&] { return view->page()->renderProcessPid() > 0; }));
    ASSERT_EQ(::kill(static_cast<pid_t>(view->page()->renderProcessPid()), SIGKILL), 0);

    ASSERT_TRUE(WaitFor([&] { return logs.Text().find("the page's renderer process") != std::string::npos; }))
        << logs.Text();
    auto* notice = View()->findChild<QLabel*>();
    ASSERT_TRUE(notice);
    EXPECT_TRUE(notice->isVisible());
    EXPECT_EQ(notice->geometry(), View()->rect());
    EXPECT_TRUE(notice->text().contains(QStringLiteral("网页组件出错")));
    QDir().mkpath(QStringLiteral("screenshots"));
    EXPECT_TRUE(host.GetWidget()->grab().save(QStringLiteral("screenshots/PageRendererEnded.png")));

    // The window stays, and the next page gets a renderer of its own.
    EXPECT_TRUE(IsWindow(host.GetHWND()));
    HostWindow next;
    ASSERT_TRUE(next.Create(nullptr, L"next", 0, 0));
    next.ShowWindow(true, true);
    next.GetPaintManager().UpdateLayout();
    EXPECT_TRUE(WaitFor([&] { return next.loadEnds >= 1 && next.contexts >= 1; }));
    win::DestroyWindow(next.GetHWND());
}
