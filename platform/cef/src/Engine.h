#pragma once

// The seam between the browser layer and the web engine. The engine (Qt
// WebEngine, its GL context and its renderer processes) is a module of its
// own, loaded when the first page opens, so a client that shows no page yet
// starts without it. Both sides are built from this header; nothing but
// these classes and Qt's own types crosses it.

#include <functional>

#include <QJsonArray>
#include <QVariant>
#include <QObject>
#include <QString>
#include <QUrl>

class QWidget;

namespace cef::detail {

// One main-frame load as the engine reports it.
struct LoadEvent {
    enum class Status { Started, Stopped, Succeeded, Failed };
    Status status = Status::Started;
    QUrl url;
    // Succeeded: the HTTP status (0 for pages without one). Failed: the
    // network error number.
    int code = 0;
    QString errorText;
};

// How a renderer process ended.
enum class RendererEnd { Abnormal, Crashed, Killed };

// What a page tells its browser; always on the user-interface thread.
class PageEvents {
public:
    // The binding script of a new document asks for its context; the answer
    // is the JSON the script reads ("null" when the page gets none).
    virtual QString CreateContext(const QUrl& securityOrigin) = 0;
    virtual void OnPageCall(const QString& token, const QString& name, const QJsonArray& arguments) = 0;
    // False refuses the navigation.
    virtual bool OnNavigation(const QUrl& url, bool isMainFrame) = 0;
    virtual void OnLoad(const LoadEvent& load) = 0;
    virtual void OnNewWindow(const QUrl& url) = 0;
    // True keeps the message out of the engine's own output.
    virtual bool OnConsoleMessage(const QString& message, int line, const QString& source) = 0;
    // True refuses a drop into the page.
    virtual bool RefuseDrop() = 0;
    virtual void OnRendererEnded(RendererEnd how, int exitCode) = 0;

protected:
    ~PageEvents() = default;
};

// A view and its page. The page is a child of its view and goes with it.
class Page : public QObject {
public:
    using QObject::QObject;
    virtual QWidget* View() const = 0;
    virtual void Load(const QUrl& url) = 0;
    virtual QUrl Url() const = 0;
    virtual void RunScript(const QString& script) = 0;
    // Runs a script apart from the page's own scripts and hands its value to
    // done, on the user-interface thread.
    virtual void EvaluateScript(const QString& script, std::function<void(const QVariant&)> done) = 0;
    // From now on the page reports nothing and refuses every navigation.
    virtual void Detach() = 0;
};

class Engine {
public:
    virtual ~Engine() = default;
    // Makes what the pages share (the engine's own start); the first page
    // does it otherwise.
    virtual void Prepare() = 0;
    // A view that is a child of parent (none: a hidden top-level view) with
    // a page whose every document first runs the binding script keyed with
    // promptKey, then reports to events.
    virtual Page* CreatePage(QWidget* parent, PageEvents* events, const QString& promptKey) = 0;
    // Releases what the pages shared; every page must be gone.
    virtual void Shutdown() = 0;
};

// The module's one exported function.
inline constexpr char kEngineEntry[] = "ZelkBrowserEngine";
using EngineEntry = Engine* (*)();

} // namespace cef::detail
