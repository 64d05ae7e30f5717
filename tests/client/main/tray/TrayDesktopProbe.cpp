// Run by tray_desktop_test on an X display with a tray host: shows the real
// tray icon, hands it a session with an unread message (as a new message
// does) and records the icon's pixels on the screen over a few blink ticks.
// Prints "available", "lit" and "dark" lines; exit code 0 when the icon
// appeared and its lit and dark pictures differ on the screen, 2 when the
// tray host did not take the icon into its area (given as "left top width
// height" on the command line).
#include "main/tray/TrayIcon.h"
#include "main/tray/TrayMsgbox.h"

#include <win/MessageWindow.h>

#include <EventWait.h>

#include <QApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QImage>
#include <QPixmap>
#include <QScreen>

#include <cstdio>
#include <cstdlib>
#include <functional>

namespace {

class Context : public DuiLib::INoticeContext {
public:
    int OwnUserId() override { return 1; }
    bool GetPerson(int id, Quarn::PersonInfo& p) override
    {
        p.pid = id;
        p.name = id == 1 ? "托盘测试" : "李四";
        return true;
    }
    bool GetGroup(int, std::string&, int&) override { return false; }
    bool GetConfigInt(const std::string&, int&) override { return false; }
    bool GetConfigString(const std::string&, std::string&) override { return false; }
    std::wstring GetSessionIcon(int, int) override { return std::wstring(); }
    bool GetOwnPersonIcon(Quarn::PersonIcon&) override { return false; }
};

QImage Grab(const win::ScreenRect& r)
{
    QScreen* screen = QApplication::primaryScreen();
    return screen->grabWindow(0, r.left, r.top, r.right - r.left, r.bottom - r.top).toImage();
}

bool Uniform(const QImage& image)
{
    for (int y = 0; y < image.height(); ++y) {
        for (int x = 0; x < image.width(); ++x) {
            if (image.pixel(x, y) != image.pixel(0, 0))
                return false;
        }
    }
    return true;
}

// The host and the icon paint on their own time, later the busier the
// machine: grabs until the area shows what done() wants, at most 30 s.
QImage GrabWhen(const win::ScreenRect& r, const std::function<bool(const QImage&)>& done)
{
    QElapsedTimer t;
    t.start();
    QImage shot = Grab(r);
    while (!done(shot) && t.elapsed() < 30000) {
        zelktest::ServeFor(50);
        shot = Grab(r);
    }
    return shot;
}

bool Inside(const win::ScreenRect& r, const win::ScreenRect& area)
{
    return !r.IsEmpty() && r.left >= area.left && r.top >= area.top && r.right <= area.right &&
           r.bottom <= area.bottom;
}

} // namespace

int main(int argc, char** argv)
{
    QApplication app(argc, argv);
    if (argc != 5) {
        std::printf("usage: tray_desktop_probe left top width height (the tray host's area)\n");
        return 3;
    }
    const int left = std::atoi(argv[1]), top = std::atoi(argv[2]);
    const win::ScreenRect host{left, top, left + std::atoi(argv[3]), top + std::atoi(argv[4])};
    win::RegisterClass(L"TrayProbeOwner", win::DefWindowProc);
    const win::HWND owner = win::CreateWindowEx(L"TrayProbeOwner", L"", nullptr, nullptr);
    auto context = std::make_shared<Context>();
    DuiLib::CTrayIcon icon(nullptr, context);
    icon.Init(owner);
    DuiLib::CMsgTrayPos* pos = icon.GetTrayPos();
    // Until the host has taken the icon, the entry reports the icon's own
    // window where it was made (the screen's corner), not its place in the
    // host: wait for the place inside the host's area.
    QElapsedTimer waited;
    waited.start();
    while (!Inside(pos->Entry().Geometry(), host) && waited.elapsed() < 60000) {
        zelktest::ServeFor(50);
        if (pos->Entry().IsAvailable() && !pos->Entry().IsShown())
            icon.Init(owner); // the host came up after the icon
    }
    const win::ScreenRect at = pos->Entry().Geometry();
    if (!Inside(at, host)) {
        std::printf("not in the tray host: %d,%d %dx%d\n", at.left, at.top, at.right - at.left, at.bottom - at.top);
        return 2;
    }
    const QImage first = GrabWhen(at, [](const QImage& shot) { return !Uniform(shot); });
    std::printf("available %d,%d %dx%d\n", at.left, at.top, at.right - at.left, at.bottom - at.top);
    icon.SetStatusIcon(0);
    icon.UpdateTraySession(0, 7, 100, 0, L"李四", L"你好", 1, false);
    QDir().mkpath("screenshots");
    const win::ScreenRect where = pos->Entry().Geometry();
    // The online picture replaces the first one before the blinking starts.
    QImage previous = GrabWhen(where, [&](const QImage& now) { return now != first; });
    QImage lit, dark;
    for (int tick = 0; tick < 4; ++tick) {
        icon.OnTimer(DuiLib::CTrayIcon::kFlashTimer);
        const QImage shot = GrabWhen(where, [&](const QImage& now) { return now != previous; });
        previous = shot;
        const bool isLit = pos->GetIconId() != 0;
        std::printf("%s %d\n", isLit ? "lit" : "dark", pos->GetIconId());
        (isLit ? lit : dark) = shot;
        shot.save(QString("screenshots/TrayIcon-tick%1.png").arg(tick));
        if (isLit) // the desktop with the lit icon in the host
            QApplication::primaryScreen()->grabWindow(0).save("screenshots/TrayDesktop.png");
    }
    std::fflush(stdout);
    return !lit.isNull() && !dark.isNull() && lit != dark ? 0 : 1;
}
