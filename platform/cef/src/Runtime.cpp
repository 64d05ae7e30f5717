#include <cef/Runtime.h>

#include "BrowserPage.h"

#include <QByteArray>
#include <QCoreApplication>
#include <QPointer>
#include <QUrl>
#include <QWebEngineProfile>

#include <algorithm>
#include <vector>

namespace cef {

namespace {

bool g_initialized = false;
std::vector<std::shared_ptr<Browser>> g_browsers;
QPointer<QWebEngineProfile> g_profile;

} // namespace

namespace detail {

void RegisterBrowser(std::shared_ptr<Browser> browser)
{
    g_browsers.push_back(std::move(browser));
}

void UnregisterBrowser(const Browser* browser)
{
    // The caller still holds a reference: the browser is not destroyed here.
    g_browsers.erase(std::remove_if(g_browsers.begin(), g_browsers.end(),
                                    [browser](const std::shared_ptr<Browser>& b) { return b.get() == browser; }),
                     g_browsers.end());
}

QWebEngineProfile* Profile()
{
    // Off the record: cache and cookies live in memory for the run, as the
    // runtime's default settings keep them, and nothing is written to disk.
    if (!g_profile)
        g_profile = new QWebEngineProfile(QCoreApplication::instance());
    return g_profile;
}

} // namespace detail

bool Initialize(const Settings&)
{
    if (g_initialized)
        return true;
    if (!QCoreApplication::instance())
        return false;
    // One renderer process per site instead of one per page: every chat
    // window shows the same local page, and a renderer each costs tens of
    // megabytes. Read by the engine when it starts, i.e. with the first page.
    QByteArray flags = qgetenv("QTWEBENGINE_CHROMIUM_FLAGS");
    if (!flags.contains("--process-per-site") && !flags.contains("--single-process")) {
        flags += flags.isEmpty() ? "--process-per-site" : " --process-per-site";
        qputenv("QTWEBENGINE_CHROMIUM_FLAGS", flags);
    }
    g_initialized = true;
    return true;
}

void Shutdown()
{
    auto browsers = g_browsers;
    for (const auto& browser : browsers)
        browser->CloseBrowser();
    browsers.clear();
    if (QCoreApplication::instance())
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    // Only once its pages are gone: the engine warns about (and may crash on)
    // a profile that goes first.
    delete g_profile.data();
    g_initialized = false;
}

bool IsInitialized()
{
    return g_initialized;
}

std::wstring OriginOf(const std::wstring& url)
{
    const QUrl parsed(QString::fromStdWString(url));
    const QString scheme = parsed.scheme().toLower();
    if (scheme == QLatin1String("file"))
        return L"file://";
    if (scheme.isEmpty() || parsed.host().isEmpty())
        return std::wstring();
    int port = parsed.port();
    if (port < 0) {
        if (scheme == QLatin1String("http") || scheme == QLatin1String("ws"))
            port = 80;
        else if (scheme == QLatin1String("https") || scheme == QLatin1String("wss"))
            port = 443;
    }
    QString origin = scheme + QLatin1String("://") + parsed.host().toLower();
    if (port >= 0)
        origin += QLatin1Char(':') + QString::number(port);
    return origin.toStdWString();
}

} // namespace cef
