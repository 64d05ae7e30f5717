// The desktop pieces on a real X server: global hot keys (registration,
// conflicts, delivery of a pressed key) and the real tray icon in a tray
// host, which must appear and blink. Skipped with the reason where no X
// server can be had.
#include <win/HotKey.h>
#include <win/MessageWindow.h>
#include <win/Shell.h>

#include <QApplication>
#include <QTemporaryDir>

#include <gtest/gtest.h>

// Last: the X headers define macros that Qt and the test framework also use.
#include "XvfbSupport.h"

#include <X11/keysym.h>

#include <EventWait.h>
#include <dlfcn.h>

#include <fstream>
#include <sstream>

namespace {

std::vector<win::WPARAM> g_hotKeys;
win::LRESULT HotKeyProc(win::HWND h, win::UINT msg, win::WPARAM w, win::LPARAM l)
{
    if (msg == win::kHotKeyMessage)
        g_hotKeys.push_back(w);
    return win::DefWindowProc(h, msg, w, l);
}

// Presses keys as a keyboard would (the XTest extension, loaded at run time).
class FakeKeyboard {
public:
    FakeKeyboard() : m_lib(dlopen("libXtst.so.6", RTLD_NOW))
    {
        if (m_lib)
            m_fake = reinterpret_cast<Fake>(dlsym(m_lib, "XTestFakeKeyEvent"));
    }
    // The library stays loaded: it hooks the closing of every display it touched.
    bool Loaded() const { return m_fake != nullptr; }
    void Chord(Display* d, std::initializer_list<KeySym> keys)
    {
        for (KeySym k : keys)
            m_fake(d, XKeysymToKeycode(d, k), True, 0);
        for (auto it = std::rbegin(keys); it != std::rend(keys); ++it)
            m_fake(d, XKeysymToKeycode(d, *it), False, 0);
        XFlush(d);
    }

private:
    using Fake = int (*)(Display*, unsigned int, int, unsigned long);
    void* m_lib;
    Fake m_fake = nullptr;
};

} // namespace

TEST(HotKeyDesktopTest, WithoutAnXServerRegistrationFails)
{
    traytest::ScopedEnv noDisplay("DISPLAY", "");
    win::RegisterClass(L"HotKeyTestWindow", HotKeyProc);
    const win::HWND wnd = win::CreateWindowEx(L"HotKeyTestWindow", L"", nullptr, nullptr);
    EXPECT_FALSE(win::RegisterHotKey(wnd, 1124, win::MOD_CONTROL | win::MOD_SHIFT, 'Z'));
    win::DestroyWindow(wnd);
}

TEST(HotKeyDesktopTest, AKeyIsDeliveredAndAKeyHeldElsewhereIsRefused)
{
    traytest::XServer x;
    std::string why;
    if (!x.Start(why))
        GTEST_SKIP() << why;
    traytest::ScopedEnv display("DISPLAY", x.display);
    win::RegisterClass(L"HotKeyTestWindow", HotKeyProc);
    const win::HWND wnd = win::CreateWindowEx(L"HotKeyTestWindow", L"", nullptr, nullptr);

    // Another program holds Ctrl+Shift+X.
    const Window root = DefaultRootWindow(x.connection);
    const int x_key = XKeysymToKeycode(x.connection, XK_x);
    XGrabKey(x.connection, x_key, ControlMask | ShiftMask, root, False, GrabModeAsync, GrabModeAsync);
    XSync(x.connection, False);
    EXPECT_FALSE(win::RegisterHotKey(wnd, 1126, win::MOD_CONTROL | win::MOD_SHIFT, 'X'));
    XUngrabKey(x.connection, x_key, ControlMask | ShiftMask, root);
    XSync(x.connection, False);
    EXPECT_TRUE(win::RegisterHotKey(wnd, 1126, win::MOD_CONTROL | win::MOD_SHIFT, 'X'));
    EXPECT_TRUE(win::RegisterHotKey(wnd, 1124, win::MOD_CONTROL | win::MOD_SHIFT, 'Z'));
    // A key with no code here cannot be registered.
    EXPECT_FALSE(win::RegisterHotKey(wnd, 1125, win::MOD_CONTROL, 0xE8));

    FakeKeyboard keyboard;
    if (keyboard.Loaded()) {
        g_hotKeys.clear();
        keyboard.Chord(x.connection, {XK_Control_L, XK_Shift_L, XK_z});
        zelktest::WaitUntil([] { return !g_hotKeys.empty(); }, 30000, 20);
        EXPECT_EQ(g_hotKeys, std::vector<win::WPARAM>{1124});
    }
    EXPECT_TRUE(win::UnregisterHotKey(wnd, 1124));
    EXPECT_TRUE(win::UnregisterHotKey(wnd, 1126));
    EXPECT_FALSE(win::UnregisterHotKey(wnd, 1126));
    win::DestroyWindow(wnd);
}

TEST(TrayDesktopTest, TheRealIconAppearsInATrayHostAndBlinks)
{
    if (!win::FileExists(L"/usr/bin/trayer"))
        GTEST_SKIP() << "no tray host program (trayer)";
    traytest::XServer x;
    std::string why;
    if (!x.Start(why))
        GTEST_SKIP() << why;
    // The host's panel sits in the screen's bottom right corner: the icon
    // must turn up inside it.
    const int width = 120, height = 32;
    const int screenWidth = DisplayWidth(x.connection, DefaultScreen(x.connection));
    const int screenHeight = DisplayHeight(x.connection, DefaultScreen(x.connection));
    const std::string area = std::to_string(screenWidth - width) + " " + std::to_string(screenHeight - height) + " " +
                             std::to_string(width) + " " + std::to_string(height);
    win::Process host;
    {
        traytest::ScopedEnv display("DISPLAY", x.display);
        ASSERT_TRUE(host.Start("/usr/bin/trayer",
                               {"--edge", "bottom", "--align", "right", "--widthtype", "pixel", "--width",
                                std::to_string(width), "--height", std::to_string(height), "--SetDockType", "true"}));
    }
    // Copies of this test may run side by side.
    QTemporaryDir outDir;
    const std::string out = outDir.filePath("tray_probe_output.txt").toStdString();
    int code = -1;
    {
        traytest::ScopedEnv display("DISPLAY", x.display);
        traytest::ScopedEnv platform("QT_QPA_PLATFORM", "xcb");
        ASSERT_TRUE(
            win::StartProcess("/bin/sh", {"-c", "./tray_desktop_probe " + area + " > " + out + " 2>&1"}, true, &code));
    }
    host.Terminate(0);
    host.Wait(win::INFINITE);
    std::ifstream in(out);
    std::stringstream text;
    text << in.rdbuf();
    ASSERT_NE(code, 2) << "the tray host did not take the icon into its area " << area << ":\n" << text.str();
    EXPECT_EQ(code, 0) << text.str();
    EXPECT_NE(text.str().find("lit 133"), std::string::npos) << text.str();
    EXPECT_NE(text.str().find("dark 0"), std::string::npos) << text.str();
}
