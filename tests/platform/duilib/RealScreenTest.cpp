// The main window's "+" menu at the window's default place and the scrolled
// settings page, as real windows on a private X server with no window
// manager, compositor or tray: the test runs itself again on that display,
// which draws both with the program's own skins into screenshots/.
#include "DuiTestSupport.h"
#include "duilib/UIMenu.h"
#include "duilib/UIScreen.h"

#include <EventWait.h>
#include <PrivateXServer.h>

#include <gtest/gtest.h>

#include <QApplication>
#include <QDir>
#include <QScreen>
#include <QWidget>

#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>

using namespace DuiLib;
using namespace duitest;

namespace {

constexpr char kProbeOutEnv[] = "ZELK_REAL_SCREEN_OUT";

// A window of one of the program's skins. The program's own controls are
// stood in for by the library's nearest ones: only places and sizes count.
class SkinWindow : public WindowImplBase {
public:
    explicit SkinWindow(std::wstring skin) : m_skin(std::move(skin)) {}
    CControlUI* CreateControl(LPCTSTR cls) override
    {
        const std::wstring name = cls;
        if (name == L"TabLayoutEx")
            return new CTabLayoutUI;
        if (name == L"IconbtnControl" || name == L"StatusIcon" || name == L"OptionNum")
            return new CButtonUI;
        return new CContainerUI;
    }

protected:
    LPCTSTR GetWindowClassName() const override { return L"DuiRealScreen"; }
    std::wstring GetSkinFolder() override { return ZELK_PROGRAM_SKINS; }
    std::wstring GetSkinFile() override { return m_skin; }

private:
    std::wstring m_skin;
};

// Lets the X server map and draw what was shown.
void Settle()
{
    zelktest::ServeFor(400, 20);
}

bool Inside(const RECT& inner, const RECT& outer)
{
    return inner.left >= outer.left && inner.top >= outer.top && inner.right <= outer.right &&
           inner.bottom <= outer.bottom;
}

// Opens the window centred on the screen, drawn and laid out.
bool OpenCentred(SkinWindow& window, const wchar_t* title)
{
    if (!window.Create(nullptr, title, 0, 0))
        return false;
    window.CenterWindow();
    window.ShowWindow(true, true);
    Settle();
    window.GetPaintManager().UpdateLayout();
    return true;
}

void Shoot(const QString& dir, const char* name)
{
    EXPECT_TRUE(QGuiApplication::primaryScreen()->grabWindow(0).save(dir + QLatin1Char('/') + QLatin1String(name)))
        << name;
}

// On the private display: draws, checks and saves.
void DrawOnTheDisplay(const QString& dir)
{
    ASSERT_EQ(QGuiApplication::platformName(), QStringLiteral("xcb"));
    QDir().mkpath(dir);
    CPaintManagerUI::SetResourcePath(ZELK_PROGRAM_SKINS);
    RECT screen{};
    ASSERT_TRUE(GetPrimaryWorkArea(&screen));

    // The main window where it opens, and its "+" menu where the session
    // pane opens it: above the button, its left edge near the window's.
    SkinWindow main(L"main/xml/MainFrame.xml");
    ASSERT_TRUE(OpenCentred(main, L"主窗口"));
    CControlUI* add = main.FindControl(L"btn_session_addmenu");
    ASSERT_NE(add, nullptr);
    const RECT window = main.GetWindowRect();
    auto* menu = new CMenuWnd;
    menu->Init(nullptr, L"main/xml/BtnAddMenu.xml", POINT{window.left + 5, window.top + add->GetPos().top - 5},
               &main.GetPaintManager(), nullptr, eMenuAlignment_Left | eMenuAlignment_Bottom);
    ASSERT_NE(menu->GetHWND(), nullptr);
    menu->GetPaintManager().UpdateLayout();
    Settle();
    const RECT shown = menu->GetWindowRect();
    EXPECT_TRUE(Inside(shown, screen)) << shown.left << "," << shown.top << " " << shown.right << "," << shown.bottom;
    CMenuElementUI* discussion = menu->FindMenuItem(L"btnaddmenu_ontempchat");
    ASSERT_NE(discussion, nullptr);
    EXPECT_GE(shown.top + discussion->GetPos().top, screen.top);
    Shoot(dir, "AddMenu-default-place.png");
    SendMessage(menu->GetHWND(), WM_CLOSE, 0, 0);
    main.ShowWindow(false);
    Settle();

    // The settings page scrolled until the away time-out box is half out of
    // the page: nothing of it shows above the page's top.
    SkinWindow settings(L"setting/xml/systemsettingfrm.xml");
    ASSERT_TRUE(OpenCentred(settings, L"系统设置"));
    auto* page = dynamic_cast<CContainerUI*>(settings.FindControl(L"vlayout_setting"));
    auto* box = dynamic_cast<CEditUI*>(settings.FindControl(L"edit_leave_status_timeout"));
    ASSERT_NE(page, nullptr);
    ASSERT_NE(box, nullptr);
    const long pageTop = page->ContentRect().top;
    page->SetScrollPos(SIZE{0, box->GetPos().bottom - pageTop - 12});
    Settle();
    QWidget* native = box->GetNativeWidget();
    ASSERT_NE(native, nullptr);
    ASSERT_TRUE(native->isVisible());
    const QRect drawn = native->mask().isEmpty() ? native->rect() : native->mask().boundingRect();
    EXPECT_GE(native->geometry().top() + drawn.top(), pageTop);
    Shoot(dir, "Settings-scrolled.png");
    page->SetScrollPos(SIZE{0, page->GetScrollRange().cy});
    Settle();
    EXPECT_FALSE(native->isVisible());
    Shoot(dir, "Settings-scrolled-end.png");
    settings.Close(1);
    Settle();

    // The history window's caption: title, icon and window buttons each in
    // their own place inside it.
    SkinWindow history(L"message_manager/xml/message_manager_frame.xml");
    ASSERT_TRUE(OpenCentred(history, L"消息管理器"));
    Shoot(dir, "History-caption.png");
    history.Close(1);
    Settle();
}

} // namespace

TEST(DuiRealScreen, TheAddMenuAndTheScrolledSettingsPageOnAPrivateXServer)
{
    if (const char* out = std::getenv(kProbeOutEnv)) {
        DrawOnTheDisplay(QString::fromUtf8(out));
        return;
    }
    if (!zelktest::PrivateXServer::Available())
        GTEST_SKIP() << "no Xvfb";
    zelktest::PrivateXServer x;
    std::string why;
    ASSERT_TRUE(x.Start(why, "1280x800x24")) << why;
    const std::string out = QDir::current().absoluteFilePath(QStringLiteral("screenshots")).toStdString();
    const pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        setenv("DISPLAY", x.Display().c_str(), 1);
        setenv("QT_QPA_PLATFORM", "xcb", 1);
        setenv(kProbeOutEnv, out.c_str(), 1);
        execl("/proc/self/exe", "duilib_test", "--gtest_filter=DuiRealScreen.*", static_cast<char*>(nullptr));
        _exit(127);
    }
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0) << "the drawing on " << x.Display() << " failed (its output is above)";
    for (const char* name : {"AddMenu-default-place.png", "Settings-scrolled.png"})
        EXPECT_EQ(access((out + "/" + name).c_str(), R_OK), 0) << name;
}
