#pragma once

#include "../src/Engine.h"

#include <QJsonArray>
#include <QPointer>
#include <QWebEnginePage>

class QWebEngineProfile;
class QWebEngineView;

namespace cef::detail {

class EnginePage;

// The browser a page reports to; null once the page is detached or going.
PageEvents* EventsOf(const QPointer<EnginePage>& page);

// The engine's page, reporting to the EnginePage that owns it.
class WebPage : public QWebEnginePage {
    Q_OBJECT
public:
    WebPage(EnginePage* owner, QWebEngineProfile* profile, QObject* parent);

protected:
    bool javaScriptPrompt(const QUrl& securityOrigin, const QString& msg, const QString& defaultValue,
                          QString* result) override;
    void javaScriptConsoleMessage(JavaScriptConsoleMessageLevel level, const QString& message, int lineNumber,
                                  const QString& sourceID) override;
    bool acceptNavigationRequest(const QUrl& url, NavigationType type, bool isMainFrame) override;
    QWebEnginePage* createWindow(WebWindowType type) override;

private:
    QPointer<EnginePage> m_owner;
};

// Registered on the page's channel; the page's forwarders call it.
class PageChannelObject : public QObject {
    Q_OBJECT
public:
    PageChannelObject(EnginePage* owner, QObject* parent) : QObject(parent), m_owner(owner) {}

    Q_INVOKABLE void pageCall(const QString& token, const QString& name, const QJsonArray& arguments);

private:
    QPointer<EnginePage> m_owner;
};

// Drops arrive at the view's inner widgets, which the view makes on its own
// schedule; the guard follows them as they are added.
class DropGuard : public QObject {
    Q_OBJECT
public:
    DropGuard(EnginePage* owner, QObject* parent) : QObject(parent), m_owner(owner) {}
    void Watch(QObject* object);

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    QPointer<EnginePage> m_owner;
};

// A view with its page, its channel and its drop guard; a child of the view.
// The view deletes its children in no order this code controls: whatever
// reports to the browser holds the EnginePage weakly.
class EnginePage : public Page {
public:
    EnginePage(QWidget* parent, QWebEngineProfile* profile, PageEvents* events, const QString& promptKey);

    QWidget* View() const override;
    void Load(const QUrl& url) override;
    QUrl Url() const override;
    void RunScript(const QString& script) override;
    void EvaluateScript(const QString& script, std::function<void(const QVariant&)> done) override;
    void Detach() override { m_events = nullptr; }

    // Null once detached.
    PageEvents* Events() const { return m_events; }
    const QString& PromptKey() const { return m_promptKey; }

private:
    PageEvents* m_events;
    QString m_promptKey;
    QPointer<QWebEngineView> m_view;
    WebPage* m_page = nullptr;
};

} // namespace cef::detail
