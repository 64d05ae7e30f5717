// The yardstick of startup_bench: the least a Qt program does to show a
// window. Runs until it is ended.
#include <QApplication>
#include <QWidget>

int main(int argc, char** argv)
{
    QApplication app(argc, argv);
    QWidget window;
    window.setWindowTitle(QStringLiteral("plain Qt window"));
    window.resize(400, 300);
    window.show();
    return app.exec();
}
