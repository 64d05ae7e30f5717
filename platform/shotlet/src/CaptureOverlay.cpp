/*
 * Shows a frozen picture of the primary screen and copies the dragged part to the clipboard.
 * CaptureToClipboard grabs the screen, shows the overlay and waits in a nested event loop. The
 * mouse handlers keep an anchor and a current point, from which Selection derives the rectangle
 * for both painting and copying. A finished drag, Escape and closing all lead to Finish, whose
 * callback stores the result and quits the loop.
 */
#include <shotlet/CaptureOverlay.h>

#include <QApplication>
#include <QClipboard>
#include <QEventLoop>
#include <QKeyEvent>
#include <QMouseEvent>
#include <QPainter>
#include <QPointer>
#include <QScreen>

namespace shotlet {

namespace {

// A drag shorter than this in either direction is taken as a stray click.
constexpr int kMinimumSide = 2;

} // namespace

CaptureOverlay::CaptureOverlay(const QPixmap& screen, const QRect& geometry, std::function<void(bool)> done)
    : QWidget(nullptr, Qt::FramelessWindowHint | Qt::WindowStaysOnTopHint | Qt::Tool)
    , m_screen(screen)
    , m_done(std::move(done))
{
    setObjectName(kObjectName);
    // CaptureToClipboard keeps the overlay as a local variable, so Qt must not delete it on close.
    setAttribute(Qt::WA_DeleteOnClose, false);
    setCursor(Qt::CrossCursor);
    setMouseTracking(true);
    setGeometry(geometry);
}

QRect CaptureOverlay::Selection() const
{
    // The pixels between the two points; the point where the drag ends is
    // not part of it.
    const QPoint topLeft(qMin(m_anchor.x(), m_current.x()), qMin(m_anchor.y(), m_current.y()));
    // Works for a drag in any direction: from (30,25) to (10,10) gives the corner (10,10) and the
    // size 20x15. Parts outside the window are cut off below.
    const QSize size(qAbs(m_current.x() - m_anchor.x()), qAbs(m_current.y() - m_anchor.y()));
    return QRect(topLeft, size).intersected(rect());
}

void CaptureOverlay::paintEvent(QPaintEvent*)
{
    QPainter painter(this);
    painter.drawPixmap(rect(), m_screen);
    painter.fillRect(rect(), QColor(0, 0, 0, 110));
    if (!m_dragging)
        return;
    const QRect selection = Selection();
    const qreal ratio = m_screen.devicePixelRatio();
    // Widget coordinates are logical, while the source rectangle counts the pixmap's device
    // pixels. At ratio 2, a 20x15 selection at (10,10) reads 40x30 pixels from (20,20).
    const QRect source(selection.topLeft() * ratio, selection.size() * ratio);
    painter.drawPixmap(selection, m_screen, source);
    painter.setPen(QPen(QColor(30, 140, 255), 1));
    // A one-pixel outline reaches one pixel past the rectangle's width and height, so both are
    // reduced to keep it inside the selection.
    painter.drawRect(selection.adjusted(0, 0, -1, -1));
}

void CaptureOverlay::mousePressEvent(QMouseEvent* event)
{
    if (event->button() != Qt::LeftButton)
        return;
    m_dragging = true;
    m_anchor = m_current = event->position().toPoint();
    update();
}

void CaptureOverlay::mouseMoveEvent(QMouseEvent* event)
{
    if (!m_dragging)
        return;
    m_current = event->position().toPoint();
    update();
}

void CaptureOverlay::mouseReleaseEvent(QMouseEvent* event)
{
    if (event->button() != Qt::LeftButton || !m_dragging)
        return;
    m_current = event->position().toPoint();
    m_dragging = false;
    const QRect selection = Selection();
    // The overlay stays open after a stray click, and the repaint removes the highlighted part.
    if (selection.width() < kMinimumSide || selection.height() < kMinimumSide) {
        update();
        return;
    }
    const qreal ratio = m_screen.devicePixelRatio();
    const QRect source(selection.topLeft() * ratio, selection.size() * ratio);
    QApplication::clipboard()->setImage(m_screen.copy(source).toImage());
    Finish(true);
}

void CaptureOverlay::keyPressEvent(QKeyEvent* event)
{
    if (event->key() == Qt::Key_Escape) {
        Finish(false);
        return;
    }
    QWidget::keyPressEvent(event);
}

void CaptureOverlay::closeEvent(QCloseEvent* event)
{
    Finish(false);
    QWidget::closeEvent(event);
}

void CaptureOverlay::Finish(bool taken)
{
    // Only the first outcome counts: a close event arriving after a successful capture must not
    // report a cancel.
    if (m_finished)
        return;
    m_finished = true;
    hide();
    if (m_done)
        m_done(taken);
}

bool CaptureToClipboard()
{
    if (!qobject_cast<QApplication*>(QCoreApplication::instance()))
        return false;
    QScreen* screen = QGuiApplication::primaryScreen();
    if (!screen)
        return false;
    const QRect geometry = screen->geometry();
    QPixmap shot = screen->grabWindow(0);
    if (shot.isNull()) {
        // Platforms without a readable frame buffer still get a working tool.
        shot = QPixmap(geometry.size() * screen->devicePixelRatio());
        // The pixmap is sized in device pixels, so it needs the ratio for the source rectangles to
        // match.
        shot.setDevicePixelRatio(screen->devicePixelRatio());
        shot.fill(Qt::black);
    }

    QEventLoop loop;
    bool taken = false;
    CaptureOverlay overlay(shot, geometry, [&](bool result) {
        taken = result;
        loop.quit();
    });
    overlay.show();
    overlay.raise();
    overlay.activateWindow();
    overlay.setFocus(Qt::ActiveWindowFocusReason);
    // Sends key presses to the overlay even if it was not given the focus, so that Escape works.
    overlay.grabKeyboard();
    loop.exec();
    overlay.releaseKeyboard();
    return taken;
}

} // namespace shotlet
