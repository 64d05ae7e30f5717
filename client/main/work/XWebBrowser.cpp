/*
 * Hosts one browser view inside a plain container widget and decides where it may go. Create asks
 * for the browser, which arrives later through OnAfterCreated; an address wanted before then waits
 * in m_pendingUrl. Navigate hops to the user-interface thread, where LoadOnUi records local pages
 * ahead of the load, and OnBeforeBrowse checks navigations against that record. m_lock guards the
 * browser, the callback, the pending address and the local pages, and is released before loading,
 * closing or calling the owner.
 */
#include "main/work/XWebBrowser.h"

#include "common/OutsideJson.h"
#include "common/StringHelper.h"

#include <win/MessageWindow.h>

#include <glog/logging.h>

#include <QUrl>
#include <QVBoxLayout>

namespace {

// The anchors with a "#" part of a document and of the documents embedded in
// it that it may read (same origin), depth first after its own links.
const char kFragmentLinksScript[] = R"JS((function () {
  var out = [];
  function walk(doc) {
    var links = doc.links;
    for (var i = 0; i < links.length; i++) {
      var a = links[i];
      if (a.tagName === 'A' && String(a.href).indexOf('#') >= 0)
        out.push(String(a.href));
    }
    var frames = doc.querySelectorAll('iframe, frame');
    for (var j = 0; j < frames.length; j++) {
      var inner = null;
      try { inner = frames[j].contentDocument; } catch (e) { inner = null; }
      if (inner)
        walk(inner);
    }
  }
  walk(document);
  return out;
})())JS";

// The blank page must match as a whole: "about:blank" passes, "about:blank#x" does not.
bool IsWebOrBlank(const QUrl& url)
{
    const QString scheme = url.scheme().toLower();
    return scheme == QLatin1String("http") || scheme == QLatin1String("https") ||
           url.toString() == QLatin1String("about:blank");
}

// The file a local address names, or empty for any other address.
std::wstring LocalPageOf(const std::wstring& url)
{
    const QString text = QString::fromStdWString(url);
    const QUrl parsed = !url.empty() && url[0] == L'/' ? QUrl::fromLocalFile(text) : QUrl(text);
    if (!parsed.isLocalFile())
        return std::wstring();
    return parsed.toLocalFile().toStdWString();
}

} // namespace

std::shared_ptr<CXWebBrowser> CXWebBrowser::Create(IXWebBrowserCallback* callback)
{
    // The constructor is private, so make_shared cannot reach it. The object must be owned by a
    // shared_ptr from the start, since Navigate calls shared_from_this.
    std::shared_ptr<CXWebBrowser> made(new CXWebBrowser(callback));
    auto* container = new QWidget;
    auto* layout = new QVBoxLayout(container);
    layout->setContentsMargins(0, 0, 0, 0);
    made->m_container = container;
    cef::WindowInfo info;
    info.parent = container;
    // A failure is only logged: the caller still gets an object with a container, but GetMainFrame
    // stays null and ReadFragmentLinks answers false.
    if (!cef::Browser::CreateBrowser(info, made, std::wstring(), cef::BrowserSettings()))
        LOG(ERROR) << "[CXWebBrowser]==>the page view could not be made";
    return made;
}

CXWebBrowser::CXWebBrowser(IXWebBrowserCallback* callback) : m_callback(callback) {}

CXWebBrowser::~CXWebBrowser()
{
    // The QPointer reads null when the widget is already gone, through Close or with its parent,
    // and deleting null does nothing.
    delete m_container.data();
}

QWidget* CXWebBrowser::GetContainer() const
{
    return m_container.data();
}

std::shared_ptr<cef::Frame> CXWebBrowser::GetMainFrame() const
{
    std::lock_guard<std::mutex> lock(m_lock);
    return m_browser ? m_browser->GetMainFrame() : nullptr;
}

void CXWebBrowser::Close()
{
    // The browser is moved out under the lock but closed outside it: OnBeforeClose takes the same
    // non-recursive mutex and would deadlock if closing reported back on this thread. Clearing
    // m_callback keeps later events from the owner. A second Close finds both pointers null and
    // does nothing.
    std::shared_ptr<cef::Browser> browser;
    {
        std::lock_guard<std::mutex> lock(m_lock);
        browser = std::move(m_browser);
        m_callback = nullptr;
    }
    if (browser)
        browser->CloseBrowser();
    delete m_container.data();
}

int CXWebBrowser::Navigate(const std::wstring& url)
{
    if (url.empty())
        return 0;
    // The queued task holds only a weak reference, so it does not keep the view alive; if the view
    // is gone by then, the address is dropped. The 1 returned means queued, not loaded.
    std::weak_ptr<CXWebBrowser> weak = shared_from_this();
    win::PostToUi([weak, url] {
        if (auto self = weak.lock())
            self->LoadOnUi(url);
    });
    return 1;
}

void CXWebBrowser::LoadOnUi(const std::wstring& url)
{
    std::shared_ptr<cef::Browser> browser;
    {
        std::lock_guard<std::mutex> lock(m_lock);
        // Recorded before any load starts, because OnBeforeBrowse would refuse a local page that
        // is not yet in the set.
        const std::wstring local = LocalPageOf(url);
        if (!local.empty())
            m_localPages.insert(local);
        if (!m_browser) {
            // Only one address waits: after A and then B, just B is loaded once the browser
            // exists, though both stay allowed if local.
            m_pendingUrl = url;
            return;
        }
        browser = m_browser;
    }
    browser->GetMainFrame()->LoadURL(url);
}

void CXWebBrowser::ReadFragmentLinks(LinksCallback done)
{
    std::shared_ptr<cef::Browser> browser;
    {
        std::lock_guard<std::mutex> lock(m_lock);
        browser = m_browser;
    }
    if (!browser) {
        // Posted rather than called directly, since the caller may be on another thread and done
        // belongs to the user-interface thread.
        win::PostToUi([done] { done(false, std::vector<std::string>()); });
        return;
    }
    browser->GetMainFrame()->EvaluateJavaScript(kFragmentLinksScript, [done](bool ok, const std::string& json) {
        // The links are the page's: read as outside JSON.
        std::vector<std::string> links;
        Json::Value value;
        if (!ok || !Zelk::ParseJsonObject(json, value) || !value.isArray()) {
            done(false, links);
            return;
        }
        // An entry that JsonToText refuses is skipped without failing the whole read.
        for (const Json::Value& link : value) {
            std::string text;
            if (Zelk::JsonToText(link, text))
                links.push_back(text);
        }
        done(true, links);
    });
}

bool CXWebBrowser::OnBeforePopup(std::shared_ptr<cef::Browser>, std::shared_ptr<cef::Frame> frame,
                                 const std::wstring& url)
{
    IXWebBrowserCallback* callback = nullptr;
    {
        std::lock_guard<std::mutex> lock(m_lock);
        callback = m_callback;
    }
    // The owner may change cancel, but it is not read afterwards; the popup is refused by
    // returning true.
    bool cancel = true;
    if (callback)
        callback->OnNewWindow(cancel, frame ? frame->GetURL() : std::wstring(), url);
    return true;
}

void CXWebBrowser::OnAfterCreated(std::shared_ptr<cef::Browser> browser)
{
    std::wstring pending;
    {
        std::lock_guard<std::mutex> lock(m_lock);
        // The first browser stays; a later one is neither stored nor placed.
        if (m_browser)
            return;
        m_browser = browser;
        // Storing the browser and taking the pending address under one lock means LoadOnUi either
        // leaves its address before this point or finds the browser. The swap also empties the
        // member, so the address loads once.
        pending.swap(m_pendingUrl);
    }
    if (QWidget* view = browser->GetWindowHandle()) {
        if (m_container && m_container->layout())
            m_container->layout()->addWidget(view);
    }
    if (!pending.empty())
        browser->GetMainFrame()->LoadURL(pending);
}

void CXWebBrowser::OnBeforeClose(std::shared_ptr<cef::Browser> browser)
{
    std::lock_guard<std::mutex> lock(m_lock);
    // Another browser's closing must not drop the one held here.
    if (m_browser && browser && m_browser->GetIdentifier() == browser->GetIdentifier())
        m_browser.reset();
}

void CXWebBrowser::OnLoadEnd(std::shared_ptr<cef::Browser>, std::shared_ptr<cef::Frame> frame, int)
{
    IXWebBrowserCallback* callback = nullptr;
    {
        // The pointer is copied so that the owner is called without the lock and may call back
        // into this object.
        std::lock_guard<std::mutex> lock(m_lock);
        callback = m_callback;
    }
    if (callback)
        callback->OnNavigateComplete(frame ? frame->GetURL() : std::wstring());
}

bool CXWebBrowser::OnBeforeBrowse(std::shared_ptr<cef::Browser>, std::shared_ptr<cef::Frame>, const std::wstring& url)
{
    const QUrl parsed(QString::fromStdWString(url));
    if (IsWebOrBlank(parsed))
        return false;
    {
        std::lock_guard<std::mutex> lock(m_lock);
        const std::wstring local = LocalPageOf(url);
        if (!local.empty() && m_localPages.count(local))
            return false;
    }
    // Only the scheme is logged, which keeps the address itself out of the log.
    LOG(WARNING) << "[CXWebBrowser]==>navigation refused: not a web address [scheme="
                 << parsed.scheme().toStdString() << "]";
    return true;
}
