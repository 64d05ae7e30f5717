/*
 * Registers system-wide hot keys by grabbing them on the root window of a private X connection,
 * and posts kHotKeyMessage to the registering window when one is pressed. Registering opens the
 * connection on demand, and it is closed again once no grab is left. A socket notifier feeds key
 * events into the Qt loop of the thread that opened it, so all calls belong on that one thread.
 */
#include <win/HotKey.h>

#include <win/MessageWindow.h>

#include <QGuiApplication>
#include <QSocketNotifier>

#include <X11/Xlib.h>
#include <X11/keysym.h>

#include <glog/logging.h>

#include <cstdlib>
#include <map>
#include <memory>
#include <utility>

namespace win {

namespace {

// The X keysym of a Windows virtual-key code; 0 for a key without one here.
KeySym KeySymOf(UINT vk)
{
    // Letters map to the lower-case keysyms: 'C' is 'A' + 2 and gives XK_a + 2, which is XK_c.
    if (vk >= 'A' && vk <= 'Z')
        return XK_a + (vk - 'A');
    if (vk >= '0' && vk <= '9')
        return XK_0 + (vk - '0');
    // 0x70 to 0x7B are F1 to F12; 0x74 gives XK_F1 + 4, which is F5.
    if (vk >= 0x70 && vk <= 0x7B)
        return XK_F1 + (vk - 0x70);
    switch (vk) {
    case 0x20: return XK_space;
    case 0x0D: return XK_Return;
    case 0x1B: return XK_Escape;
    case 0x09: return XK_Tab;
    default: return 0;
    }
}

unsigned int XModsOf(UINT modifiers)
{
    unsigned int mods = 0;
    if (modifiers & MOD_SHIFT)
        mods |= ShiftMask;
    if (modifiers & MOD_CONTROL)
        mods |= ControlMask;
    if (modifiers & MOD_ALT)
        mods |= Mod1Mask;
    if (modifiers & MOD_WIN)
        mods |= Mod4Mask;
    return mods;
}

// Caps Lock and Num Lock must not stop a key: each key is grabbed with every
// combination of the two.
const unsigned int kLockCombos[] = {0, LockMask, Mod2Mask, LockMask | Mod2Mask};

int g_grabError = 0;
// Replaces Xlib's default handler during a grab, since that one would end the program on the
// expected BadAccess.
int RecordError(Display*, XErrorEvent* e)
{
    g_grabError = e->error_code;
    return 0;
}

// Holds the keycode and not the keysym, because key events and XUngrabKey work with keycodes. The
// modifiers are kept without the lock bits.
struct Grab {
    HWND hwnd;
    int id;
    int keycode;
    unsigned int mods;
};

// Our own connection to the X server, read on the user-interface thread;
// open while any key is registered.
class HotKeyConnection {
public:
    static HotKeyConnection& Get()
    {
        static HotKeyConnection connection;
        return connection;
    }

    bool Register(HWND hwnd, int id, UINT modifiers, UINT vk)
    {
        // Registering the same window and id again replaces the old key. The old one is released
        // first and stays released if the new grab fails.
        Unregister(hwnd, id);
        const KeySym sym = KeySymOf(vk);
        if (sym == 0 || !Open())
            return false;
        const int keycode = XKeysymToKeycode(m_display, sym);
        // The keysym is on no key of the current keyboard. The connection may have been opened
        // just for this call, so it is given back.
        if (keycode == 0) {
            CloseWhenUnused();
            return false;
        }
        const unsigned int mods = XModsOf(modifiers);
        if (!GrabAll(keycode, mods)) {
            CloseWhenUnused();
            return false;
        }
        m_grabs[{hwnd, id}] = Grab{hwnd, id, keycode, mods};
        return true;
    }

    bool Unregister(HWND hwnd, int id)
    {
        auto it = m_grabs.find({hwnd, id});
        if (it == m_grabs.end())
            return false;
        // Mirrors GrabAll: Ctrl+C was grabbed four times, so four releases are needed.
        for (unsigned int lock : kLockCombos)
            XUngrabKey(m_display, it->second.keycode, it->second.mods | lock, DefaultRootWindow(m_display));
        XSync(m_display, False);
        m_grabs.erase(it);
        CloseWhenUnused();
        return true;
    }

private:
    bool Open()
    {
        if (m_display)
            return true;
        // Under Wayland the X server (if any) sees none of the user's keys.
        if (QGuiApplication::platformName() == QLatin1String("wayland"))
            return false;
        const char* name = std::getenv("DISPLAY");
        if (!name || !*name)
            return false;
        m_display = XOpenDisplay(name);
        if (!m_display)
            return false;
        m_notifier = std::make_unique<QSocketNotifier>(ConnectionNumber(m_display), QSocketNotifier::Read);
        QObject::connect(m_notifier.get(), &QSocketNotifier::activated, [this] { ReadEvents(); });
        return true;
    }

    void CloseWhenUnused()
    {
        if (!m_display || !m_grabs.empty())
            return;
        // The notifier watches the connection's descriptor and must go before that is closed.
        m_notifier.reset();
        XCloseDisplay(m_display);
        m_display = nullptr;
    }

    // Grabbing a key another client holds fails with BadAccess, which the
    // server reports asynchronously: sync and look.
    bool GrabAll(int keycode, unsigned int mods)
    {
        // Errors of earlier requests are flushed out to the previous handler first, so that they
        // are not taken for a failed grab.
        XSync(m_display, False);
        g_grabError = 0;
        XErrorHandler previous = XSetErrorHandler(RecordError);
        const Window root = DefaultRootWindow(m_display);
        for (unsigned int lock : kLockCombos)
            XGrabKey(m_display, keycode, mods | lock, root, False, GrabModeAsync, GrabModeAsync);
        XSync(m_display, False);
        const bool failed = g_grabError != 0;
        // A key is grabbed in all lock states or in none: one refused combination releases the
        // others too.
        if (failed) {
            for (unsigned int lock : kLockCombos)
                XUngrabKey(m_display, keycode, mods | lock, root);
            XSync(m_display, False);
        }
        XSetErrorHandler(previous);
        return !failed;
    }

    void ReadEvents()
    {
        // Xlib may have read several events from the socket at once, and the notifier does not
        // fire again for those, so the queue is drained here.
        while (m_display && XPending(m_display) > 0) {
            XEvent event;
            XNextEvent(m_display, &event);
            if (event.type != KeyPress)
                continue;
            // Lock bits are removed before comparing: Ctrl with Num Lock arrives as ControlMask |
            // Mod2Mask and matches a grab stored as ControlMask.
            const unsigned int mods = event.xkey.state & ~(LockMask | Mod2Mask);
            for (const auto& entry : m_grabs) {
                const Grab& g = entry.second;
                if (g.keycode == static_cast<int>(event.xkey.keycode) && g.mods == mods)
                    PostMessage(g.hwnd, kHotKeyMessage, static_cast<WPARAM>(g.id), 0);
            }
        }
    }

    Display* m_display = nullptr;
    std::unique_ptr<QSocketNotifier> m_notifier;
    std::map<std::pair<HWND, int>, Grab> m_grabs;
};

} // namespace

bool RegisterHotKey(HWND hwnd, int id, UINT modifiers, UINT vk)
{
    return HotKeyConnection::Get().Register(hwnd, id, modifiers, vk);
}

bool UnregisterHotKey(HWND hwnd, int id) { return HotKeyConnection::Get().Unregister(hwnd, id); }

} // namespace win
