#pragma once

#include <cef/Browser.h>
#include <cef/Client.h>
#include <cef/V8Context.h>

#include "Engine.h"

#include <QPointer>

#include <functional>
#include <QUrl>
#include <QWidget>

namespace cef {

struct Browser::Private : detail::PageEvents {
    std::weak_ptr<Browser> self;
    std::shared_ptr<Client> client;
    std::shared_ptr<Frame> frame;
    QPointer<QWidget> view;
    QPointer<detail::Page> page;
    bool closed = false;

    // Only the binding script knows this key; page scripts that prompt get
    // the engine's usual prompt.
    QString promptKey;
    // The current document's context and the token its forwarders send.
    std::shared_ptr<V8Context> context;
    QString contextToken;
    // A refused navigation still reports a start and a stop; neither reaches
    // the client.
    QUrl refusedUrl;

    QString CreateContext(const QUrl& securityOrigin) override;
    void OnPageCall(const QString& token, const QString& name, const QJsonArray& arguments) override;
    bool OnNavigation(const QUrl& url, bool isMainFrame) override;
    void OnLoad(const detail::LoadEvent& load) override;
    void OnNewWindow(const QUrl& url) override;
    bool OnConsoleMessage(const QString& message, int line, const QString& source) override;
    bool RefuseDrop() override;
    void OnRendererEnded(detail::RendererEnd how, int exitCode) override;

    void OnViewDestroyed();
    // No more events from the page.
    void DetachPage();
};

namespace detail {

V8ValueList DecodeArguments(const QJsonArray& arguments);

// The runtime keeps every open browser alive until it closes.
void RegisterBrowser(std::shared_ptr<Browser> browser);
void UnregisterBrowser(const Browser* browser);
// The engine module, loaded on first use; null when it cannot be loaded
// (said once in the error log).
Engine* LoadedEngine();
// The engine's start has ended, with or without an engine.
bool EngineStartEnded();
// Runs done on the user-interface thread from the event loop once the
// engine's start has ended (LoadedEngine then tells how), starting it in the
// background when it has not begun. Waiting work runs one at a time.
void WhenEngineStarted(std::function<void()> done);

} // namespace detail
} // namespace cef
