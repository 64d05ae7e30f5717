#include <cef/Runtime.h>

#include "BrowserPage.h"

#include <QCoreApplication>
#include <QUrl>

#include <algorithm>
#include <vector>

namespace cef {

namespace {

bool g_initialized = false;
std::vector<std::shared_ptr<Browser>> g_browsers;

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

} // namespace detail

bool Initialize(const Settings&)
{
    if (g_initialized)
        return true;
    if (!QCoreApplication::instance())
        return false;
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
