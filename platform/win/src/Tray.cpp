/*
 * Puts the client's icon in the desktop's notification area and turns what happens there into
 * Windows mouse messages for one handler. Clicks come from Qt's activation signal; mouse moves
 * come from a hover watch that compares the icon's rectangle with the cursor. Both paths end in
 * Report. The cursor position is read from Qt on the user-interface thread and kept as one atomic
 * value for other threads.
 */
#include <win/Tray.h>

#include "TrayHover.h"

#include <QCursor>
#include <QGuiApplication>
#include <QIcon>
#include <QPixmap>
#include <QScreen>
#include <QSystemTrayIcon>

#include <glog/logging.h>

#include <QThread>

#include <atomic>
#include <cstdint>

namespace win {

namespace {

// The cursor as last read on the user-interface thread: other threads (the
// tray's hover tracker) read this copy, never the windowing system.
std::atomic<std::uint64_t> g_cursor{0};

std::uint64_t Pack(const QPoint& p)
{
    // Both coordinates share one 64-bit value, so a reader never pairs a new x with an old y.
    // Going through 32 unsigned bits stops a negative y from spilling its sign into x: (-1, 5)
    // becomes 0xFFFFFFFF00000005.
    return (static_cast<std::uint64_t>(static_cast<std::uint32_t>(p.x())) << 32) |
           static_cast<std::uint32_t>(p.y());
}

ScreenPoint Unpack(std::uint64_t v)
{
    return ScreenPoint{static_cast<int>(static_cast<std::uint32_t>(v >> 32)),
                       static_cast<int>(static_cast<std::uint32_t>(v))};
}

bool OnUiThread()
{
    const QCoreApplication* app = QCoreApplication::instance();
    return app && QThread::currentThread() == app->thread();
}

class SystemTrayEntry : public ITrayEntry {
public:
    SystemTrayEntry()
        : m_hover([this] { return Geometry(); }, [] { return GetCursorPos(); }, [this] { Report(kTrayMouseMove); })
    {
        QObject::connect(&m_icon, &QSystemTrayIcon::activated, [this](QSystemTrayIcon::ActivationReason reason) {
            switch (reason) {
            case QSystemTrayIcon::Trigger: Report(kTrayLButtonDown); break;
            case QSystemTrayIcon::DoubleClick: Report(kTrayLButtonDblClk); break;
            case QSystemTrayIcon::Context: Report(kTrayRButtonDown); break;
            default: break;
            }
        });
    }

    bool IsAvailable() const override { return QSystemTrayIcon::isSystemTrayAvailable(); }

    bool Show() override
    {
        if (!IsAvailable()) {
            // Show may be tried repeatedly on such a desktop; the warning is logged once per
            // entry.
            if (!m_toldUnavailable) {
                LOG(WARNING) << "The desktop has no notification area; the client runs without a tray icon.";
                m_toldUnavailable = true;
            }
            return false;
        }
        m_icon.show();
        m_hover.Start();
        return true;
    }

    void Hide() override
    {
        m_hover.Stop();
        m_icon.hide();
    }

    bool IsShown() const override { return IsAvailable() && m_icon.isVisible(); }

    void SetImage(const std::wstring& path) override
    {
        if (path.empty()) {
            // An entry keeps its place with a blank picture.
            QPixmap blank(16, 16);
            blank.fill(Qt::transparent);
            m_icon.setIcon(QIcon(blank));
            return;
        }
        m_icon.setIcon(QIcon(QString::fromStdWString(path)));
    }

    void SetTooltip(const std::wstring& text) override { m_icon.setToolTip(QString::fromStdWString(text)); }

    ScreenRect Geometry() const override
    {
        const QRect r = m_icon.geometry();
        if (r.isEmpty())
            return {};
        // Right and bottom lie one past the last pixel, unlike QRect::right(): left 100 and width
        // 24 give 124.
        return ScreenRect{r.left(), r.top(), r.left() + r.width(), r.top() + r.height()};
    }

    void SetMouseHandler(MouseHandler handler) override { m_handler = std::move(handler); }

private:
    void Report(UINT msg)
    {
        if (m_handler)
            m_handler(msg);
    }

    QSystemTrayIcon m_icon;
    MouseHandler m_handler;
    // Declared after the icon and the handler, hence destroyed before them: its callbacks use
    // both.
    detail::TrayHoverWatch m_hover;
    bool m_toldUnavailable = false;
};

} // namespace

std::unique_ptr<ITrayEntry> CreateTrayEntry() { return std::make_unique<SystemTrayEntry>(); }

ScreenPoint GetCursorPos()
{
    // Off the user-interface thread the answer is the position last read on it, or (0, 0) before
    // the first read.
    if (!OnUiThread())
        return Unpack(g_cursor);
    const QPoint p = QCursor::pos();
    g_cursor = Pack(p);
    return ScreenPoint{p.x(), p.y()};
}

ScreenRect GetScreenRect()
{
    const QScreen* screen = QGuiApplication::primaryScreen();
    if (!screen)
        return {};
    const QRect r = screen->geometry();
    return ScreenRect{r.left(), r.top(), r.left() + r.width(), r.top() + r.height()};
}

} // namespace win
