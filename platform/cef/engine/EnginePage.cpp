/*
 * Builds one browser page out of a view, a web page, a channel and a drop guard, and turns what
 * the engine signals into calls on the page's PageEvents. Reports first pass through EventsOf, so
 * a detached or destroyed EnginePage hears nothing more. Native calls start with the injected
 * script's prompt: javaScriptPrompt answers it with what CreateContext returns, and later calls
 * from the document arrive in pageCall with the token from that reply. The key must be known and
 * the script and channel in place before a document loads, which the EnginePage constructor sees
 * to.
 */
#include "EnginePage.h"

#include "BindingScript.h"

#include <QChildEvent>
#include <QEvent>
#include <QWebChannel>
#include <QWebEngineLoadingInfo>
#include <QWebEngineNewWindowRequest>
#include <QWebEngineScript>
#include <QWebEngineScriptCollection>
#include <QWebEngineView>

#include <set>

namespace cef::detail {

PageEvents* EventsOf(const QPointer<EnginePage>& page)
{
    // Null in two cases: the QPointer has cleared itself because the object is gone, or Detach has
    // reset the events pointer.
    return page ? page->Events() : nullptr;
}

namespace {

// The bridge keys of every page made in this program (user-interface
// thread): a key stays known after its page went, so that a gone page's
// script, which the renderer may still run, is told from a page's own
// prompt. One short text per page opened.
std::set<QString>& BridgePromptKeys()
{
    static std::set<QString> keys;
    return keys;
}

bool IsBridgePromptKey(const QString& text)
{
    return BridgePromptKeys().count(text) != 0;
}

} // namespace

WebPage::WebPage(EnginePage* owner, QWebEngineProfile* profile, QObject* parent)
    : QWebEnginePage(profile, parent), m_owner(owner)
{
    connect(this, &QWebEnginePage::loadingChanged, this, [this](const QWebEngineLoadingInfo& info) {
        PageEvents* events = EventsOf(m_owner);
        if (!events)
            return;
        LoadEvent load;
        load.url = info.url();
        switch (info.status()) {
        case QWebEngineLoadingInfo::LoadStartedStatus:
            load.status = LoadEvent::Status::Started;
            break;
        case QWebEngineLoadingInfo::LoadStoppedStatus:
            load.status = LoadEvent::Status::Stopped;
            break;
        case QWebEngineLoadingInfo::LoadSucceededStatus:
            load.status = LoadEvent::Status::Succeeded;
            // Only an HTTP status is passed on; a code from another domain would be mistaken for
            // one, so it becomes 0.
            load.code = info.errorDomain() == QWebEngineLoadingInfo::HttpStatusCodeDomain ? info.errorCode() : 0;
            break;
        case QWebEngineLoadingInfo::LoadFailedStatus:
            load.status = LoadEvent::Status::Failed;
            // Unlike above, the code is taken whatever its domain, with the engine's text beside
            // it.
            load.code = info.errorCode();
            load.errorText = info.errorString();
            break;
        }
        events->OnLoad(load);
    });
    connect(this, &QWebEnginePage::newWindowRequested, this, [this](QWebEngineNewWindowRequest& request) {
        // The request is only read and not given a page to open in, so the browser decides what
        // becomes of the address.
        if (PageEvents* events = EventsOf(m_owner))
            events->OnNewWindow(request.requestedUrl());
    });
    connect(this, &QWebEnginePage::renderProcessTerminated, this,
            [this](RenderProcessTerminationStatus status, int exitCode) {
                PageEvents* events = EventsOf(m_owner);
                // A normal end of the renderer is not reported.
                if (!events || status == NormalTerminationStatus)
                    return;
                events->OnRendererEnded(status == CrashedTerminationStatus  ? RendererEnd::Crashed
                                        : status == KilledTerminationStatus ? RendererEnd::Killed
                                                                            : RendererEnd::Abnormal,
                                        exitCode);
            });
}

bool WebPage::javaScriptPrompt(const QUrl& securityOrigin, const QString& msg, const QString& defaultValue,
                               QString* result)
{
    PageEvents* events = EventsOf(m_owner);
    // Must come before the set lookup, since this page's own key is in the set too. Once detached,
    // events is null and the own key falls through to the refusal below. There prompt() gives the
    // script null, JSON.parse turns that into null, and the forwarder returns without defining
    // anything.
    if (events && msg == m_owner->PromptKey()) {
        *result = events->CreateContext(securityOrigin);
        return true;
    }
    // The renderer keeps the bridge scripts of pages that are gone and runs
    // them in later pages it serves: such a script asks with its gone page's
    // key. It gets no bridge, and never the engine's own prompt dialog,
    // which is modal in front of everything.
    if (IsBridgePromptKey(msg))
        return false;
    return QWebEnginePage::javaScriptPrompt(securityOrigin, msg, defaultValue, result);
}

void WebPage::javaScriptConsoleMessage(JavaScriptConsoleMessageLevel level, const QString& message, int lineNumber,
                                       const QString& sourceID)
{
    PageEvents* events = EventsOf(m_owner);
    // True from the browser means it has dealt with the message; otherwise the engine's default
    // handling follows.
    if (events && events->OnConsoleMessage(message, lineNumber, sourceID))
        return;
    QWebEnginePage::javaScriptConsoleMessage(level, message, lineNumber, sourceID);
}

bool WebPage::acceptNavigationRequest(const QUrl& url, NavigationType, bool isMainFrame)
{
    PageEvents* events = EventsOf(m_owner);
    // Without a browser to ask, all navigation is refused.
    return events ? events->OnNavigation(url, isMainFrame) : false;
}

QWebEnginePage* WebPage::createWindow(WebWindowType)
{
    // newWindowRequested tells the browser; no window ever opens.
    return nullptr;
}

void PageChannelObject::pageCall(const QString& token, const QString& name, const QJsonArray& arguments)
{
    if (PageEvents* events = EventsOf(m_owner))
        events->OnPageCall(token, name, arguments);
}

void DropGuard::Watch(QObject* object)
{
    // Installing the same filter again on an object only moves it to the front, so a widget
    // reached twice is still filtered once.
    object->installEventFilter(this);
    for (QObject* child : object->children()) {
        if (child->isWidgetType())
            Watch(child);
    }
}

bool DropGuard::eventFilter(QObject* watched, QEvent* event)
{
    switch (event->type()) {
    case QEvent::ChildAdded: {
        auto* child = static_cast<QChildEvent*>(event)->child();
        // The child may still be under construction here; isWidgetType can already be relied on,
        // its concrete class cannot. Watch also takes in widgets the child brings along.
        if (child && child->isWidgetType())
            Watch(child);
        break;
    }
    case QEvent::DragEnter:
        if (PageEvents* events = EventsOf(m_owner); events && events->RefuseDrop()) {
            // Returning true keeps the event from the widget, which could otherwise accept the
            // drag; with the enter refused, no drop follows there.
            event->ignore();
            return true;
        }
        break;
    default:
        break;
    }
    return QObject::eventFilter(watched, event);
}

EnginePage::EnginePage(QWidget* parent, QWebEngineProfile* profile, PageEvents* events, const QString& promptKey)
    : m_events(events), m_promptKey(promptKey)
{
    auto* view = new QWebEngineView(parent);
    // The view owns this object, the web page and, through them, the channel and the guard, so
    // deleting the view ends them all.
    setParent(view);
    m_view = view;
    m_page = new WebPage(this, profile, view);

    QWebEngineScript binding;
    binding.setName(QStringLiteral("zelk-binding"));
    binding.setInjectionPoint(QWebEngineScript::DocumentCreation);
    // The main world is the one the page's own scripts run in, so they see the functions the
    // forwarder puts on window.
    binding.setWorldId(QWebEngineScript::MainWorld);
    binding.setRunsOnSubFrames(false);
    binding.setSourceCode(BuildBindingScript(promptKey));
    BridgePromptKeys().insert(promptKey);
    m_page->scripts().insert(binding);

    auto* channel = new QWebChannel(m_page);
    // The name has to equal the one BuildBindingScript writes into the script, which looks the
    // object up by it.
    channel->registerObject(QString::fromLatin1(kChannelObjectName), new PageChannelObject(this, channel));
    m_page->setWebChannel(channel);
    view->setPage(m_page);

    auto* dropGuard = new DropGuard(this, this);
    // Called after setPage so that inner widgets already made are covered; later ones come through
    // ChildAdded.
    dropGuard->Watch(view);
}

QWidget* EnginePage::View() const
{
    return m_view.data();
}

void EnginePage::Load(const QUrl& url)
{
    m_page->load(url);
}

QUrl EnginePage::Url() const
{
    return m_page->url();
}

void EnginePage::RunScript(const QString& script)
{
    m_page->runJavaScript(script);
}

void EnginePage::EvaluateScript(const QString& script, std::function<void(const QVariant&)> done)
{
    // This world has its own global object but shares the document: the script can read the DOM,
    // but sees neither the page's variables nor the forwarders, and the page cannot alter its
    // built-ins. RunScript above uses the main world instead.
    m_page->runJavaScript(script, QWebEngineScript::ApplicationWorld,
                          [done = std::move(done)](const QVariant& value) {
                              if (done)
                                  done(value);
                          });
}

} // namespace cef::detail
