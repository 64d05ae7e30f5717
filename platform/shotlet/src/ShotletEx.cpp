// The capture program: exit code 0 when a picture was put on the clipboard,
// 1 when the user cancelled.
#include <shotlet/CaptureOverlay.h>

#include <QApplication>

int main(int argc, char** argv)
{
    QApplication app(argc, argv);
    return shotlet::CaptureToClipboard() ? 0 : 1;
}
