/*
 * Wraps an engine page and its view in a browser object and turns the page's events into calls on
 * the client's handlers. Creation waits for the engine's start when it has to, registers the
 * browser, and reports to the client later from the event loop. Each new document gets a context
 * and a fresh token, and calls from the page must carry that token to reach a bound function. A
 * browser can end through CloseBrowser, through the loss of its view or through its destructor;
 * whichever comes first sets the closed flag, and the others then do nothing. Handlers may close
 * the browser from inside a callback, so code that goes on after one checks its state again.
 */
#include <cef/Browser.h>
#include <cef/Runtime.h>

#include "BrowserPrivate.h"
#include "PageNotice.h"

#include <QCoreApplication>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QJsonValue>
#include <QRandomGenerator>
#include <QTimer>

namespace cef {

namespace {

int g_nextBrowserId = 1;

QString RandomToken()
{
    // The two numbers are joined as unpadded hex, so the length varies up to 32 digits: 0x1f and
    // 0xa give "1fa". Compare tokens only as whole strings.
    quint64 words[2];
    QRandomGenerator::system()->fillRange(words);
    return QString::number(words[0], 16) + QString::number(words[1], 16);
}

QUrl UrlFromText(const std::wstring& text)
{
    const QString url = QString::fromStdWString(text);
    // A plain path such as "/srv/a.html" has no scheme, and QUrl alone would read it as a relative
    // URL; it has to become a file URL to be loadable.
    if (url.startsWith(QLatin1Char('/')))
        return QUrl::fromLocalFile(url);
    return QUrl(url);
}

} // namespace

Browser::Browser(int id) : m_id(id), d(std::make_unique<Private>()) {}

Browser::~Browser()
{
    // Normally closed already: the runtime holds every open browser.
    if (!d->closed) {
        // Set before anything is released, so that whatever the steps below trigger finds the
        // browser closed.
        d->closed = true;
        d->context.reset();
        // The page must stop reporting before the view is deleted, because its events go to the
        // Private object that is about to be destroyed.
        d->DetachPage();
        delete d->view.data();
    }
}

// True means the request was accepted, not that a browser exists: on the deferred path the engine
// may still fail to load or the parent may go. The client learns of success through
// OnAfterCreated.
bool Browser::CreateBrowser(const WindowInfo& windowInfo, std::shared_ptr<Client> client, const std::wstring& url,
                            const BrowserSettings&)
{
    if (!QCoreApplication::instance() || !client)
        return false;
    if (!IsInitialized()) {
        // A start that ended without an engine will not bring one later.
        if (detail::EngineStartEnded() && !detail::LoadedEngine())
            return false;
        // The engine starts in the background; the browser follows once it
        // has, unless its window has gone meanwhile.
        QPointer<QWidget> parent = windowInfo.parent;
        // Remembered apart from the QPointer, which is null both for a window that was never given
        // and for one destroyed during the wait. Only the second case cancels the creation.
        const bool hasParent = windowInfo.parent != nullptr;
        detail::WhenEngineStarted([windowInfo, parent, hasParent, client, url] {
            if (hasParent && !parent)
                return;
            // The caller was already told true, so a failed start can only be shown in the parent
            // window; without a parent it passes silently, and the client gets no call.
            if (!detail::LoadedEngine()) {
                if (parent)
                    detail::ShowPageNotice(parent, detail::PageNotice::EngineUnavailable);
                return;
            }
            Make(windowInfo, client, url);
        });
        return true;
    }
    return Make(windowInfo, client, url);
}

bool Browser::Make(const WindowInfo& windowInfo, std::shared_ptr<Client> client, const std::wstring& url)
{
    detail::Engine* engine = detail::LoadedEngine();
    if (!engine)
        return false;

    std::shared_ptr<Browser> browser(new Browser(g_nextBrowserId++));
    Private* d = browser->d.get();
    // The page's events lock this pointer to reach the browser, so it is set, along with the
    // client and frame, before the page that raises them is created.
    d->self = browser;
    d->client = std::move(client);
    d->frame = std::make_shared<Frame>(browser);
    d->promptKey = RandomToken();

    detail::Page* page = engine->CreatePage(windowInfo.parent, d, d->promptKey);
    QWidget* view = page->View();
    view->setGeometry(windowInfo.x, windowInfo.y, windowInfo.width, windowInfo.height);
    d->view = view;
    d->page = page;

    // Both callbacks below hold the browser weakly. A strong pointer in the view's connection
    // would keep the browser alive for as long as its view exists.
    std::weak_ptr<Browser> weak = browser;
    QObject::connect(view, &QObject::destroyed, [weak] {
        if (auto alive = weak.lock())
            alive->d->OnViewDestroyed();
    });
    if (windowInfo.parent)
        view->show();

    // The local pointer ends with this method and the other references made here are weak, so this
    // registration is what keeps the browser alive after the return.
    detail::RegisterBrowser(browser);

    // Creation is reported from the event loop, as the owner expects of an
    // asynchronous runtime: whatever it asks for in between waits for it.
    QTimer::singleShot(0, view, [weak, url] {
        auto created = weak.lock();
        if (!created || created->IsClosed())
            return;
        // The given address is loaded before OnAfterCreated, so a load the client starts from that
        // callback comes second and replaces it.
        if (!url.empty())
            created->d->frame->LoadURL(url);
        if (auto* handler = created->d->client->GetLifeSpanHandler())
            handler->OnAfterCreated(created);
    });
    return true;
}

std::shared_ptr<Frame> Browser::GetMainFrame() const
{
    return d->frame;
}

std::shared_ptr<Client> Browser::GetClient() const
{
    return d->client;
}

QWidget* Browser::GetWindowHandle() const
{
    // The view can also be gone by itself when its parent was destroyed; the QPointer then yields
    // null as well.
    return d->closed ? nullptr : d->view.data();
}

bool Browser::IsClosed() const
{
    return d->closed;
}

void Browser::CloseBrowser()
{
    if (d->closed)
        return;
    // Holds the browser until the method returns, since the handler or UnregisterBrowser may drop
    // the last other reference.
    auto self = shared_from_this();
    // Set before the handler runs: a handler that calls CloseBrowser again returns at once, and
    // GetWindowHandle already gives null inside OnBeforeClose.
    d->closed = true;
    if (auto* handler = d->client->GetLifeSpanHandler())
        handler->OnBeforeClose(self);
    d->context.reset();
    d->DetachPage();
    if (QWidget* view = d->view.data()) {
        // Later: closing may be asked from inside one of the page's own signals.
        view->hide();
        // Taken out of the host's widget tree now, because the deletion itself waits for the event
        // loop.
        view->setParent(nullptr);
        view->deleteLater();
    }
    detail::UnregisterBrowser(this);
}

void Browser::Private::DetachPage()
{
    if (page)
        page->Detach();
}

// Handles a view destroyed from outside, for example along with its parent window. When
// CloseBrowser came first, closed is already set and the client is not told a second time.
void Browser::Private::OnViewDestroyed()
{
    if (closed)
        return;
    auto browser = self.lock();
    closed = true;
    DetachPage();
    if (auto* handler = client->GetLifeSpanHandler())
        handler->OnBeforeClose(browser);
    context.reset();
    detail::UnregisterBrowser(browser.get());
}

// Returns the JSON text that tells the page which functions to bind, or the text "null" when there
// is nothing to bind to.
QString Browser::Private::CreateContext(const QUrl& securityOrigin)
{
    auto browser = self.lock();
    if (!browser || closed)
        return QStringLiteral("null");

    // A new document: the previous one's bindings, and the bridges they hold, go.
    context.reset();
    // Replacing the token cuts off calls still on their way from the previous document, even where
    // the new context has a function of the same name.
    contextToken = RandomToken();
    auto created = std::make_shared<V8Context>(browser, frame, OriginOf(securityOrigin.toString().toStdWString()));
    // Stored before the handlers run, so that the comparison after them can tell whether this
    // context is still the current one.
    context = created;
    if (auto* handler = client->GetV8ContextHandler())
        handler->OnContextCreated(browser, frame, created);
    bool noDragStart = false;
    if (auto* handler = client->GetDragHandler())
        noDragStart = handler->OnDragStart(browser);
    // A handler may have closed the browser or caused another context to be made. This reply would
    // then describe bindings that no longer apply.
    if (context != created)
        return QStringLiteral("null");

    QJsonArray props;
    auto global = created->GetGlobal();
    for (const auto& property : global->GetProperties()) {
        QString kind;
        // A global may hold itself as a property, as CCEFApp does with "cef_bind". It is sent as
        // ["cef_bind","global"], a function f as ["f","function"], and properties of other kinds
        // are left out.
        if (property.second == global)
            kind = QStringLiteral("global");
        else if (property.second->IsFunction())
            kind = QStringLiteral("function");
        else
            continue;
        props.append(QJsonArray{QString::fromStdWString(property.first), kind});
    }
    QJsonObject reply{{QStringLiteral("token"), contextToken},
                      {QStringLiteral("props"), props},
                      {QStringLiteral("noDragStart"), noDragStart}};
    return QString::fromUtf8(QJsonDocument(reply).toJson(QJsonDocument::Compact));
}

void Browser::Private::OnPageCall(const QString& token, const QString& name, const QJsonArray& arguments)
{
    // Calls of an earlier document, or from anything that does not hold the
    // current document's token, find nothing to call.
    if (closed || !context || token != contextToken)
        return;
    // Execute may close the browser or start a new document, and both reset the member. This copy
    // keeps the context alive until the call returns.
    auto current = context;
    auto function = current->GetGlobal()->GetValue(name.toStdWString());
    if (!function || !function->IsFunction())
        return;
    auto handler = function->GetFunctionHandler();
    if (handler)
        handler->Execute(function->GetFunctionName(), detail::DecodeArguments(arguments));
}

// Returning true lets the navigation go on. Sub-frames pass without the client being asked, and so
// does the main frame when there is no request handler.
bool Browser::Private::OnNavigation(const QUrl& url, bool isMainFrame)
{
    if (closed)
        return false;
    if (!isMainFrame)
        return true;
    if (auto* handler = client->GetRequestHandler()) {
        if (handler->OnBeforeBrowse(self.lock(), frame, url.toString(QUrl::FullyEncoded).toStdWString())) {
            // Kept so that OnLoad can recognise the start and stop of this refused navigation and
            // hold them back.
            refusedUrl = url;
            return false;
        }
    }
    // The same address is now accepted; a leftover refusal would make OnLoad swallow its start.
    if (url == refusedUrl)
        refusedUrl.clear();
    return true;
}

void Browser::Private::OnLoad(const detail::LoadEvent& load)
{
    using Status = detail::LoadEvent::Status;
    auto browser = self.lock();
    auto* handler = client->GetLoadHandler();
    if (!browser || closed || !handler)
        return;
    switch (load.status) {
    case Status::Started:
        // The emptiness check matters because, with nothing refused, refusedUrl would equal an
        // empty load address and hide a real start.
        if (!refusedUrl.isEmpty() && load.url == refusedUrl)
            return;
        handler->OnLoadStart(browser, frame);
        break;
    case Status::Stopped:
        // Refused or replaced by a newer load: the page did not change.
        if (load.url == refusedUrl)
            refusedUrl.clear();
        break;
    case Status::Succeeded:
        handler->OnLoadEnd(browser, frame, load.code);
        break;
    case Status::Failed:
        // A failure is reported as an error and then as an end with code 0, so a client that waits
        // for OnLoadEnd is released either way. The error handler may close the browser, hence the
        // check between the two.
        handler->OnLoadError(browser, frame, load.code, load.errorText.toStdWString(),
                             load.url.toString(QUrl::FullyEncoded).toStdWString());
        if (!closed)
            handler->OnLoadEnd(browser, frame, 0);
        break;
    }
}

void Browser::Private::OnNewWindow(const QUrl& url)
{
    auto browser = self.lock();
    if (!browser || closed)
        return;
    // The address is only handed to the client; no window is opened here, and the handler's answer
    // is not used.
    if (auto* handler = client->GetLifeSpanHandler())
        handler->OnBeforePopup(browser, frame, url.toString(QUrl::FullyEncoded).toStdWString());
}

bool Browser::Private::OnConsoleMessage(const QString& message, int line, const QString& source)
{
    auto browser = self.lock();
    if (!browser || closed)
        return false;
    if (auto* handler = client->GetDisplayHandler())
        return handler->OnConsoleMessage(browser, message.toStdWString(), source.toStdWString(), line);
    return false;
}

bool Browser::Private::RefuseDrop()
{
    auto browser = self.lock();
    if (!browser || closed)
        return false;
    if (auto* handler = client->GetDragHandler())
        return handler->OnDragEnter(browser);
    return false;
}

void Browser::Private::OnRendererEnded(detail::RendererEnd how, int exitCode)
{
    auto browser = self.lock();
    if (!browser || closed)
        return;
    if (auto* handler = client->GetRequestHandler()) {
        const auto status = how == detail::RendererEnd::Crashed  ? TerminationStatus::ProcessCrashed
                            : how == detail::RendererEnd::Killed ? TerminationStatus::ProcessWasKilled
                                                                 : TerminationStatus::AbnormalTermination;
        // The client hears of it first and may close the browser in response; the notice below is
        // shown only if the browser and its view remain.
        handler->OnRenderProcessTerminated(browser, status, exitCode);
    }
    // The page is gone for good; the window and the rest of the client go on.
    if (!closed && view)
        detail::ShowPageNotice(view, detail::PageNotice::RendererEnded);
}

void Frame::LoadURL(const std::wstring& url)
{
    // The browser owns its frame, so the frame refers back weakly to avoid a cycle. A frame kept
    // after its browser has closed ignores loads.
    auto browser = m_browser.lock();
    if (!browser || browser->IsClosed() || !browser->d->page)
        return;
    browser->d->page->Load(UrlFromText(url));
}

std::wstring Frame::GetURL() const
{
    auto browser = m_browser.lock();
    if (!browser || browser->IsClosed() || !browser->d->page)
        return std::wstring();
    return browser->d->page->Url().toString(QUrl::FullyEncoded).toStdWString();
}

void Frame::ExecuteJavaScript(const std::string& code, const std::string&, int)
{
    QCoreApplication* app = QCoreApplication::instance();
    if (!app)
        return;
    // Always queued, also on the user-interface thread: scripts then run in
    // the order they were asked for, whichever threads asked.
    QMetaObject::invokeMethod(
        app,
        [weak = m_browser, script = QString::fromUtf8(code.data(), static_cast<qsizetype>(code.size()))] {
            // Checked when the script's turn comes, not when it was queued: the browser may have
            // closed in between, and the script is then dropped.
            auto browser = weak.lock();
            if (browser && !browser->IsClosed() && browser->d->page)
                browser->d->page->RunScript(script);
        },
        Qt::QueuedConnection);
}

// The result comes later from the event loop, except without an application object, where done is
// called with false before this method returns. An empty done is accepted and the script still
// runs.
void Frame::EvaluateJavaScript(const std::string& code, std::function<void(bool, const std::string&)> done)
{
    QCoreApplication* app = QCoreApplication::instance();
    if (!app) {
        if (done)
            done(false, std::string());
        return;
    }
    QMetaObject::invokeMethod(
        app,
        [weak = m_browser, script = QString::fromUtf8(code.data(), static_cast<qsizetype>(code.size())),
         done = std::move(done)] {
            auto browser = weak.lock();
            if (!browser || browser->IsClosed() || !browser->d->page) {
                if (done)
                    done(false, std::string());
                return;
            }
            browser->d->page->EvaluateScript(script, [done](const QVariant& value) {
                if (!done)
                    return;
                const QJsonValue json = QJsonValue::fromVariant(value);
                // QJsonDocument holds only an array or an object, so a bare value needs a wrapper
                // to be written out.
                QJsonArray wrapped{json};
                // The value alone, without the array around it.
                QByteArray text = QJsonDocument(wrapped).toJson(QJsonDocument::Compact);
                // Cuts the two brackets: "[42]" has 4 characters, and the 2 from index 1 are "42".
                // A string keeps its quotes, and an empty result reads "null".
                text = text.mid(1, text.size() - 2);
                done(true, text.toStdString());
            });
        },
        Qt::QueuedConnection);
}

} // namespace cef
