// The yardstick of chat_memory_bench: the least a Qt program does to hold
// the same web pages in one window, each in a view of its own and the last
// one shown (as chats on the tabs of the main window), with the web engine
// started as the client starts it (one renderer per site, the shared
// graphics context). Runs until it is ended.
//
//   web_engine_floor PAGE COUNT
#include <QApplication>
#include <QStackedWidget>
#include <QUrl>
#include <QWebEngineProfile>
#include <QWebEngineView>

#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>

int main(int argc, char** argv)
{
    if (argc < 3) {
        std::fprintf(stderr, "usage: %s PAGE COUNT\n", argv[0]);
        return 2;
    }
    QByteArray flags = qgetenv("QTWEBENGINE_CHROMIUM_FLAGS");
    if (!flags.contains("--process-per-site"))
        qputenv("QTWEBENGINE_CHROMIUM_FLAGS", flags.isEmpty() ? "--process-per-site" : flags + " --process-per-site");
    // As root the engine cannot run its sandbox; the client leaves it out
    // there, and so does the floor.
    if (::geteuid() == 0)
        qputenv("QTWEBENGINE_DISABLE_SANDBOX", "1");
    QCoreApplication::setAttribute(Qt::AA_ShareOpenGLContexts);
    QApplication app(argc, argv);
    const QUrl page = QUrl::fromLocalFile(QString::fromLocal8Bit(argv[1]));
    const int count = std::max(1, std::atoi(argv[2]));
    // Off the record, as the client's pages.
    QWebEngineProfile profile;
    QStackedWidget window;
    window.setWindowTitle(QStringLiteral("web engine floor"));
    for (int i = 0; i < count; ++i) {
        auto* view = new QWebEngineView(&window);
        view->setPage(new QWebEnginePage(&profile, view));
        view->load(page);
        window.addWidget(view);
        window.setCurrentWidget(view);
    }
    window.resize(1280, 800);
    window.show();
    const int code = app.exec();
    return code;
}
