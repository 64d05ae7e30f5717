/*
 * Runs a modal dialog over a dimmed owner by laying a translucent black window exactly over it.
 * ShowCover posts a message to the cover and enters the cover's modal loop, where HandleMessage
 * runs the dialog; the dialog's result closes the cover and becomes the return value. Meanwhile
 * OwnerWatch passes the owner's moves, hiding and destruction to OwnerChanged. Where windows are
 * not blended, the dialog runs alone.
 */
#include "main/CoverWnd.h"

#include <win/Compositor.h>

#include <QEvent>
#include <QPalette>
#include <QPointer>
#include <QWidget>

namespace DuiLib {

namespace {
constexpr UINT kRunDialogMessage = WM_USER + 1;
enum { kOwnerMoved, kOwnerShown, kOwnerHidden, kOwnerMinimised, kOwnerDestroyed };

std::function<bool()>& BlendCheck()
{
    static std::function<bool()> check;
    return check;
}
} // namespace

void CCoverWnd::SetBlendCheck(std::function<bool()> check) { BlendCheck() = std::move(check); }

// A child of the owner's widget, so it goes when the widget does; the QPointer tells the
// destructor whether there is still a filter to remove.
class CCoverWnd::OwnerWatch : public QObject {
public:
    OwnerWatch(CCoverWnd* cover, QWidget* owner) : QObject(owner), m_cover(cover), m_owner(owner)
    {
        owner->installEventFilter(this);
    }
    ~OwnerWatch() override
    {
        if (m_owner)
            m_owner->removeEventFilter(this);
    }
    bool eventFilter(QObject* watched, QEvent* event) override
    {
        if (watched != m_owner)
            return false;
        switch (event->type()) {
        case QEvent::Move:
        case QEvent::Resize:
            // Moves and resizes may also arrive while the owner is minimised, and must not bring
            // the cover back then.
            m_cover->OwnerChanged(m_owner->isMinimized() ? kOwnerMinimised : kOwnerMoved);
            break;
        case QEvent::WindowStateChange:
            m_cover->OwnerChanged(m_owner->isMinimized() ? kOwnerMinimised : kOwnerMoved);
            break;
        case QEvent::Show:
            m_cover->OwnerChanged(kOwnerShown);
            break;
        case QEvent::Hide:
            m_cover->OwnerChanged(kOwnerHidden);
            break;
        case QEvent::Destroy:
            m_cover->OwnerChanged(kOwnerDestroyed);
            break;
        default:
            break;
        }
        // False lets the owner handle the event as usual.
        return false;
    }

private:
    CCoverWnd* m_cover;
    QPointer<QWidget> m_owner;
};

CCoverWnd::CCoverWnd() = default;

CCoverWnd::~CCoverWnd() { delete m_watch.data(); }

void CCoverWnd::FitToOwner()
{
    RECT rc;
    if (m_owner && DuiLib::GetWindowRect(m_owner, &rc))
        MoveWindow(static_cast<int>(rc.left), static_cast<int>(rc.top), RectWidth(rc), RectHeight(rc));
}

UINT CCoverWnd::ShowCover(HWND owner, CWindowWnd* dialog)
{
    m_dialog = dialog;
    m_owner = owner;
    // A check that has been set replaces the desktop query.
    m_shading = BlendCheck() ? BlendCheck()() : win::DesktopBlendsWindows();
    if (!m_shading) {
        // The dialog alone, still closed when its owner goes.
        if (QWidget* ownerWidget = GetHostWidget(owner))
            m_watch = new OwnerWatch(this, ownerWidget);
        dialog->CenterWindow();
        const UINT result = dialog->ShowModal();
        m_dialog = nullptr;
        return result;
    }
    FitToOwner();
    if (QWidget* w = GetWidget()) {
        // Black at 50 of 255: the owner looks dimmed.
        w->setWindowOpacity(50.0 / 255.0);
        QPalette palette = w->palette();
        palette.setColor(QPalette::Window, Qt::black);
        w->setPalette(palette);
        w->setAutoFillBackground(true);
    }
    if (QWidget* ownerWidget = GetHostWidget(owner))
        m_watch = new OwnerWatch(this, ownerWidget);
    // Posted first, because ShowModal returns only once the cover has closed.
    PostMessage(kRunDialogMessage);
    return ShowModal();
}

LRESULT CCoverWnd::HandleMessage(UINT msg, WPARAM w, LPARAM l)
{
    if (msg == kRunDialogMessage && m_dialog) {
        // The cover takes no input while the dialog runs.
        if (QWidget* widget = GetWidget())
            widget->setEnabled(false);
        m_dialog->CenterWindow();
        const UINT result = m_dialog->ShowModal();
        // Cleared before Close, so OwnerChanged cannot reach a finished dialog.
        m_dialog = nullptr;
        Close(result);
        return 0;
    }
    return CWindowWnd::HandleMessage(msg, w, l);
}

void CCoverWnd::OwnerChanged(int what)
{
    // Without shading the cover has no place on screen; only closing the dialog with its owner
    // still matters.
    if (!m_shading && what != kOwnerDestroyed)
        return;
    switch (what) {
    case kOwnerMoved:
        FitToOwner();
        // A restored owner also arrives here, which brings back a cover hidden by minimising.
        ShowWindow(true, false);
        break;
    case kOwnerShown:
        ShowWindow(true, false);
        break;
    case kOwnerHidden:
    case kOwnerMinimised:
        ShowWindow(false, false);
        break;
    case kOwnerDestroyed:
        // Ends the dialog's ShowModal; with shading, HandleMessage then closes the cover too.
        if (m_dialog)
            m_dialog->Close(IDCANCEL);
        break;
    default:
        break;
    }
}

} // namespace DuiLib
