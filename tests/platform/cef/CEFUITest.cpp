#include <cef/CEFUI.h>
#include <cef/Runtime.h>

#include <duilib/UIlib.h>

#include <gtest/gtest.h>

#include <QApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QUrl>
#include <QWidget>

#include <functional>

using namespace DuiLib;

namespace {

bool WaitFor(const std::function<bool()>& done)
{
    QElapsedTimer timer;
    timer.start();
    while (!done()) {
        if (timer.elapsed() > 20000)
            return false;
        QApplication::processEvents(QEventLoop::AllEvents, 10);
    }
    return true;
}

std::wstring BridgePage()
{
    return QUrl::fromLocalFile(QDir(QStringLiteral(ZELK_CEF_TEST_PAGES)).absoluteFilePath(QStringLiteral("bridge.html")))
        .toString(QUrl::FullyEncoded)
        .toStdWString();
}

// A window hosting a page the way the chat and history windows do: the skin
// tag "CEF" makes the control, the page is asked for at window initialisation.
class HostWindow : public WindowImplBase, public IGetJSSession {
public:
    std::shared_ptr<cef::V8Handler> GetJSSession(std::shared_ptr<cef::V8Value>) override
    {
        ++contexts;
        return nullptr;
    }

    CControlUI* CreateControl(LPCTSTR cls) override
    {
        return std::wstring(cls) == L"CEF" ? new CCEFUI(this) : nullptr;
    }

    void InitWindow() override
    {
        browser = FindControl<CCEFUI>(L"ie_msg");
        if (browser)
            browser->LoadURL(BridgePage());
    }

    LRESULT HandleCustomMessage(UINT msg, WPARAM w, LPARAM l, bool& handled) override
    {
        if (msg == UM_CEF_CREATED)
            ++created;
        else if (msg == UM_CEF_LOAD_END)
            ++loadEnds;
        return WindowImplBase::HandleCustomMessage(msg, w, l, handled);
    }

    CCEFUI* browser = nullptr;
    int contexts = 0;
    int created = 0;
    int loadEnds = 0;

protected:
    LPCTSTR GetWindowClassName() const override { return L"CefHostTest"; }
    std::wstring GetSkinFolder() override { return QStringLiteral(ZELK_CEF_TEST_SKINS).toStdWString(); }
    std::wstring GetSkinFile() override { return L"cef_host.xml"; }
};

QRect Geometry(HWND hwnd)
{
    QWidget* widget = GetHostWidget(hwnd);
    return widget ? widget->geometry() : QRect();
}

QRect ToQRect(const RECT& rc)
{
    return QRect(rc.left, rc.top, rc.right - rc.left, rc.bottom - rc.top);
}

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
