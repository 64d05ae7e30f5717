/*
 * Tests a capture call that blocks until its overlay window is done. Each test first arms a timer,
 * then makes the call; once events are processed inside it, the timer finds the visible overlay
 * and plays mouse, key or close events on it. The call's result and the clipboard are checked
 * afterwards, so arming must come first.
 */
#include <shotlet/CaptureOverlay.h>

#include <gtest/gtest.h>

#include <QApplication>
#include <QClipboard>
#include <QImage>
#include <QTest>
#include <QTimer>

#include <functional>

namespace {

// Plays the user's part once the capture window is up.
void WhenOverlayShows(std::function<void(QWidget*)> act)
{
    auto* timer = new QTimer;
    QObject::connect(timer, &QTimer::timeout, [timer, act] {
        for (QWidget* widget : QApplication::topLevelWidgets()) {
            if (widget->objectName() == shotlet::CaptureOverlay::kObjectName && widget->isVisible()) {
                // Stopped before acting, so that events processed during the act cannot play it
                // twice. deleteLater is needed because the timer is still emitting.
                timer->stop();
                timer->deleteLater();
                act(widget);
                return;
            }
        }
    });
    timer->start(1);
}

} // namespace

TEST(CaptureOverlayTest, EscapeCancelsWithoutTouchingTheClipboard)
{
    QApplication::clipboard()->setText("before");
    WhenOverlayShows([](QWidget* overlay) {
        // A click without a drag takes nothing and keeps the tool open.
        QTest::mouseClick(overlay, Qt::LeftButton, {}, QPoint(5, 5));
        EXPECT_TRUE(overlay->isVisible());
        QTest::keyClick(overlay, Qt::Key_Escape);
    });
    EXPECT_FALSE(shotlet::CaptureToClipboard());
    EXPECT_EQ(QApplication::clipboard()->text(), "before");
}

TEST(CaptureOverlayTest, DraggedRectangleGoesToTheClipboard)
{
    QApplication::clipboard()->clear();
    WhenOverlayShows([](QWidget* overlay) {
        // Dragged up and to the left: the rectangle is the same.
        QTest::mousePress(overlay, Qt::LeftButton, {}, QPoint(70, 50));
        QTest::mouseMove(overlay, QPoint(40, 30));
        QTest::mouseRelease(overlay, Qt::LeftButton, {}, QPoint(20, 20));
    });
    ASSERT_TRUE(shotlet::CaptureToClipboard());
    const QImage picture = QApplication::clipboard()->image();
    const qreal ratio = QGuiApplication::primaryScreen()->devicePixelRatio();
    // From (70, 50) to (20, 20) is 50 by 30 in window units; a ratio of 2 makes the picture 100 by
    // 60.
    EXPECT_EQ(picture.size(), QSize(50, 30) * ratio);
}

TEST(CaptureOverlayTest, ClosingTheWindowCancels)
{
    WhenOverlayShows([](QWidget* overlay) { overlay->close(); });
    EXPECT_FALSE(shotlet::CaptureToClipboard());
}
