// Our screen-capture tool: the primary screen is frozen into a full-screen
// window, the user drags a rectangle, and that part of the picture goes to the
// clipboard. Escape (or closing the window) cancels.
#pragma once

#include <functional>

#include <QPixmap>
#include <QPoint>
#include <QRect>
#include <QWidget>

namespace shotlet {

class CaptureOverlay : public QWidget {
public:
    // done(true) after a picture went to the clipboard, done(false) when cancelled.
    CaptureOverlay(const QPixmap& screen, const QRect& geometry, std::function<void(bool)> done);

    static constexpr const char* kObjectName = "ShotletOverlay";

protected:
    void paintEvent(QPaintEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;
    void closeEvent(QCloseEvent* event) override;

private:
    QRect Selection() const;
    void Finish(bool taken);

    QPixmap m_screen;
    std::function<void(bool)> m_done;
    QPoint m_anchor;
    QPoint m_current;
    bool m_dragging = false;
    bool m_finished = false;
};

// Runs one capture on the calling (user-interface) thread in a nested loop.
// Needs a QApplication. True when a picture was put on the clipboard.
bool CaptureToClipboard();

} // namespace shotlet
