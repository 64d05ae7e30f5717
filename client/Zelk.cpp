#include <QApplication>
#include <QTimer>
#include <glog/logging.h>

#include <cstring>

// Start-up of the client. "--exit-after-start" ends the event loop as soon
// as it runs (used by the smoke test of the build).
int main(int argc, char** argv)
{
    google::InitGoogleLogging(argv[0]);
    QApplication app(argc, argv);
    for (int i = 1; i < argc; ++i) {
        if (std::strcmp(argv[i], "--exit-after-start") == 0)
            QTimer::singleShot(0, &app, [] { QCoreApplication::exit(0); });
    }
    return app.exec();
}
