/*
 * Lets a test act as the user of a DuiLib window: it is created, shown and laid out, then made-up
 * Qt mouse and key events are sent straight to a widget. They go through QApplication::sendEvent,
 * so the widget's handlers have run when a helper returns, while anything they post waits for the
 * event loop.
 */
#include "DuiTestSupport.h"

#include <EventWait.h>

#include <QApplication>
#include <QKeyEvent>
#include <QMouseEvent>
#include <QWidget>

namespace duitest {

using namespace DuiLib;

// The custom tag of the test skin: a label with its own class name.
class CBadgeUI : public CLabelUI {
public:
    LPCTSTR GetClass() const override { return L"BadgeUI"; }
    void* GetInterface(const std::wstring& name) override
    {
        return name == L"Badge" ? this : CLabelUI::GetInterface(name);
    }
};

CControlUI* TestWindow::CreateControl(LPCTSTR cls)
{
    // Compared as a wstring, since == on the bare pointers would compare addresses; any other tag
    // gives null.
    if (std::wstring(cls) == L"Badge")
        return new CBadgeUI;
    return nullptr;
}

std::vector<Seen> TestWindow::Of(const std::wstring& type) const
{
    std::vector<Seen> out;
    for (const auto& s : log)
        if (s.type == type)
            out.push_back(s);
    return out;
}

HWND Open(TestWindow& w, const std::wstring& title)
{
    HWND h = w.Create(nullptr, title, 0, 0);
    if (!h)
        return nullptr;
    w.ShowWindow(true, true);
    Pump();
    // Center reads control positions, so they are laid out before the handle is returned.
    w.GetPaintManager().UpdateLayout();
    return h;
}

QPoint Center(CControlUI* c)
{
    const RECT& r = c->GetPos();
    return QPoint((r.left + r.right) / 2, (r.top + r.bottom) / 2);
}

static void SendMouse(QWidget* host, QEvent::Type type, QPoint p, Qt::MouseButton b)
{
    // A release reports no button as still held; a press or double click reports its own.
    QMouseEvent ev(type, QPointF(p), QPointF(host->mapToGlobal(p)), b,
                   type == QEvent::MouseButtonRelease ? Qt::NoButton : b, Qt::NoModifier);
    QApplication::sendEvent(host, &ev);
}

void Click(QWidget* host, QPoint p)
{
    SendMouse(host, QEvent::MouseButtonPress, p, Qt::LeftButton);
    SendMouse(host, QEvent::MouseButtonRelease, p, Qt::LeftButton);
}

void DoubleClick(QWidget* host, QPoint p)
{
    // The second press arrives as the double click itself: press, release, double click, release.
    Click(host, p);
    SendMouse(host, QEvent::MouseButtonDblClick, p, Qt::LeftButton);
    SendMouse(host, QEvent::MouseButtonRelease, p, Qt::LeftButton);
}

void RightClick(QWidget* host, QPoint p)
{
    SendMouse(host, QEvent::MouseButtonPress, p, Qt::RightButton);
    SendMouse(host, QEvent::MouseButtonRelease, p, Qt::RightButton);
}

void Key(QWidget* target, int key, const QString& text)
{
    QKeyEvent press(QEvent::KeyPress, key, Qt::NoModifier, text);
    QApplication::sendEvent(target, &press);
    QKeyEvent release(QEvent::KeyRelease, key, Qt::NoModifier, text);
    QApplication::sendEvent(target, &release);
}

std::wstring SkinsDir() { return ZELK_DUILIB_TEST_SKINS; }

} // namespace duitest
