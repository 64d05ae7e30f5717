#pragma once

#include <cef/Browser.h>
#include <cef/Client.h>
#include <cef/V8Context.h>

#include <QJsonArray>
#include <QPointer>
#include <QUrl>
#include <QWebEnginePage>

class QWebChannel;
class QWebEngineProfile;
class QWebEngineView;
class QWebEngineLoadingInfo;
class QWebEngineNewWindowRequest;

namespace cef {

namespace detail {
class BrowserPage;
class PageChannelObject;
class DropGuard;
} // namespace detail

struct Browser::Private {
    std::weak_ptr<Browser> self;
    std::shared_ptr<Client> client;
    std::shared_ptr<Frame> frame;
    QPointer<QWebEngineView> view;
    QPointer<detail::BrowserPage> page;
    detail::DropGuard* dropGuard = nullptr;
    bool closed = false;

    // Only the binding script knows this key; page scripts that prompt get
    // the runtime's usual prompt.
    QString promptKey;
    // The current document's context and the token its forwarders send.
    std::shared_ptr<V8Context> context;
    QString contextToken;
    // A refused navigation still reports a start and a stop; neither reaches
    // the client.
    QUrl refusedUrl;

    QString CreateContext(const QUrl& securityOrigin);
    void OnPageCall(const QString& token, const QString& name, const QJsonArray& arguments);
    bool OnNavigation(const QUrl& url, bool isMainFrame);
    void OnLoadingChanged(const QWebEngineLoadingInfo& info);
    void OnNewWindow(QWebEngineNewWindowRequest& request);
    bool OnConsoleMessage(const QString& message, int line, const QString& source);
    bool RefuseDrop();
    void OnViewDestroyed();
};

namespace detail {

class BrowserPage : public QWebEnginePage {
    Q_OBJECT
public:
    BrowserPage(Browser::Private* d, QWebEngineProfile* profile, QObject* parent);
    void Detach() { m_d = nullptr; }

protected:
    bool javaScriptPrompt(const QUrl& securityOrigin, const QString& msg, const QString& defaultValue,
                          QString* result) override;
    void javaScriptConsoleMessage(JavaScriptConsoleMessageLevel level, const QString& message, int lineNumber,
                                  const QString& sourceID) override;
    bool acceptNavigationRequest(const QUrl& url, NavigationType type, bool isMainFrame) override;
    QWebEnginePage* createWindow(WebWindowType type) override;

private:
    Browser::Private* m_d;
};

// Registered on the page's channel; page forwarders call it.
class PageChannelObject : public QObject {
    Q_OBJECT
public:
    PageChannelObject(Browser::Private* d, QObject* parent) : QObject(parent), m_d(d) {}
    void Detach() { m_d = nullptr; }

    Q_INVOKABLE void pageCall(const QString& token, const QString& name, const QJsonArray& arguments);

private:
    Browser::Private* m_d;
};

// Drops arrive at the view's inner widgets, which the view makes on its own
// schedule; the guard follows them as they are added.
class DropGuard : public QObject {
    Q_OBJECT
public:
    DropGuard(Browser::Private* d, QObject* parent) : QObject(parent), m_d(d) {}
    void Detach() { m_d = nullptr; }
    void Watch(QObject* object);

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    Browser::Private* m_d;
};

V8ValueList DecodeArguments(const QJsonArray& arguments);

// The runtime keeps every open browser alive until it closes.
void RegisterBrowser(std::shared_ptr<Browser> browser);
void UnregisterBrowser(const Browser* browser);
// The profile every page of the runtime uses.
QWebEngineProfile* Profile();

} // namespace detail
} // namespace cef
