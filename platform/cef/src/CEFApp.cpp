/*
 * Serves as the client of one hosted browser: it stores what the host asks for until the browser
 * exists, passes browser events to the host window as messages, and decides which pages may be
 * shown and which get the bridge. LoadURL records the page it is asked for, and OnBeforeBrowse and
 * OnContextCreated later test navigations and documents against those records. The state they
 * share is guarded by m_lock, which is not recursive, so calls into the browser, the bridge
 * factory or the window are made after it is released.
 */
#include <cef/CEFApp.h>
#include <cef/Runtime.h>

#include <win/MessageWindow.h>

#include <glog/logging.h>

#include <QString>
#include <QUrl>
#include <QWidget>

namespace DuiLib {

namespace {

std::string ToUtf8(const std::wstring& text)
{
    return QString::fromStdWString(text).toStdString();
}

// What a page may be shown and bridged by: the origin of a network URL, the
// file itself for a local page. Every local file shares the origin
// "file://", so a received file opened by a link must not count as the
// window's page. Local paths are loaded as file URLs; a path and its file
// URL, with or without escapes, query or fragment, name the same page.
std::wstring PageOfLoad(const std::wstring& url)
{
    const QString text = QString::fromStdWString(url);
    const QUrl parsed = !url.empty() && url[0] == L'/' ? QUrl::fromLocalFile(text) : QUrl(text);
    if (parsed.scheme().compare(QLatin1String("file"), Qt::CaseInsensitive) != 0)
        return cef::OriginOf(url);
    const QString path = parsed.path(QUrl::FullyDecoded);
    // An empty result stands for no page; IsOwnPage and IsBridgedPage refuse it.
    if (path.isEmpty())
        return std::wstring();
    return L"file://" + path.toStdWString();
}

} // namespace

CCEFApp::CCEFApp(win::HWND notifyWindow, IGetJSSession* bridgeFactory)
    : m_notifyWindow(notifyWindow), m_bridgeFactory(bridgeFactory)
{
}

CCEFApp::~CCEFApp()
{
    if (m_browser)
        m_browser->CloseBrowser();
}

void CCEFApp::LoadURL(const std::wstring& url, bool bridged)
{
    std::shared_ptr<cef::Browser> browser;
    {
        std::lock_guard<std::mutex> lock(m_lock);
        m_pageLoaded = 0;
        const std::wstring page = PageOfLoad(url);
        if (!page.empty()) {
            // Recorded before the load starts, because OnBeforeBrowse refuses an address that is
            // not in this set. Earlier pages stay in it, so returning to them is allowed.
            m_ownPages.insert(page);
            if (bridged)
                m_bridgedPages.insert(page);
        }
        if (!m_browser) {
            // Only the latest address waits: of two loads asked for before the browser exists, the
            // second is loaded, though both pages are recorded.
            m_pendingUrl = url;
            return;
        }
        browser = m_browser;
    }
    // Called without the lock, since loading can lead to OnBeforeBrowse, which takes it.
    browser->GetMainFrame()->LoadURL(url);
}

void CCEFApp::SetRect(int left, int top, int width, int height)
{
    std::shared_ptr<cef::Browser> browser;
    {
        std::lock_guard<std::mutex> lock(m_lock);
        // Kept as edges and turned back into a size in OnAfterCreated: left 10 and width 300 store
        // right 310, and 310 - 10 gives 300 again. Before the browser exists this is all that
        // happens.
        m_left = left;
        m_top = top;
        m_right = left + width;
        m_bottom = top + height;
        browser = m_browser;
    }
    if (browser) {
        if (QWidget* view = browser->GetWindowHandle())
            view->setGeometry(left, top, width, height);
    }
}

std::shared_ptr<cef::Browser> CCEFApp::GetBrowser() const
{
    std::lock_guard<std::mutex> lock(m_lock);
    return m_browser;
}

void CCEFApp::WindowGone()
{
    std::lock_guard<std::mutex> lock(m_lock);
    // Contexts created from now on find no factory and get no bridge.
    m_bridgeFactory = nullptr;
}

bool CCEFApp::OnBeforePopup(std::shared_ptr<cef::Browser>, std::shared_ptr<cef::Frame>, const std::wstring& url)
{
    const std::string target = ToUtf8(url);
    // Sent, not posted, because the message carries a pointer to a local string. The receiver must
    // copy the text if it needs it after handling the message.
    win::SendMessage(m_notifyWindow, UM_CEF_POPUP, 0, reinterpret_cast<win::LPARAM>(target.c_str()));
    return true;
}

void CCEFApp::OnAfterCreated(std::shared_ptr<cef::Browser> browser)
{
    std::wstring pending;
    int left, top, right, bottom;
    {
        std::lock_guard<std::mutex> lock(m_lock);
        // The first browser is kept; a further one reported here is ignored.
        if (m_browser)
            return;
        m_pageLoaded = 0;
        m_browser = browser;
        m_created = 1;
        // Taken under the same lock that publishes m_browser, so a LoadURL on another thread
        // either leaves its address here in time or finds the browser; none is lost in between.
        pending.swap(m_pendingUrl);
        left = m_left;
        top = m_top;
        right = m_right;
        bottom = m_bottom;
    }
    if (!pending.empty())
        browser->GetMainFrame()->LoadURL(pending);
    SetRect(left, top, right - left, bottom - top);
    // Posted after the browser is stored and placed, so the window can use GetBrowser when the
    // message arrives.
    win::PostMessage(m_notifyWindow, UM_CEF_CREATED, 0, 0);
}

void CCEFApp::OnBeforeClose(std::shared_ptr<cef::Browser> browser)
{
    std::lock_guard<std::mutex> lock(m_lock);
    // Compared by identifier, so that the closing of a browser ignored by OnAfterCreated does not
    // clear the one in use. The argument still holds the browser, so the reset does not destroy it
    // under the lock.
    if (m_browser && browser && m_browser->GetIdentifier() == browser->GetIdentifier())
        m_browser.reset();
}

void CCEFApp::OnLoadStart(std::shared_ptr<cef::Browser>, std::shared_ptr<cef::Frame>)
{
    std::lock_guard<std::mutex> lock(m_lock);
    m_pageLoaded = 0;
}

void CCEFApp::OnLoadEnd(std::shared_ptr<cef::Browser>, std::shared_ptr<cef::Frame>, int)
{
    {
        std::lock_guard<std::mutex> lock(m_lock);
        // Says that loading has finished, not that it succeeded: Browser also reports an end after
        // a failed load.
        m_pageLoaded = 1;
    }
    win::PostMessage(m_notifyWindow, UM_CEF_LOAD_END, 0, 0);
}

bool CCEFApp::OnLoadError(std::shared_ptr<cef::Browser>, std::shared_ptr<cef::Frame>, int errorCode,
                          const std::wstring& errorText, const std::wstring& failedUrl)
{
    // A sign-on address carries its token in the query: the log keeps what
    // comes before it.
    if (!failedUrl.empty() && !errorText.empty())
        LOG(ERROR) << "OnLoadError:" << " URL = " << ToUtf8(failedUrl.substr(0, failedUrl.find_first_of(L"?#")))
                   << " ERROR_CODE = " << errorCode;
    return false;
}

void CCEFApp::OnContextCreated(std::shared_ptr<cef::Browser>, std::shared_ptr<cef::Frame> frame,
                               std::shared_ptr<cef::V8Context> context)
{
    auto global = context->GetGlobal();
    // The global is made a property of itself, for every document, bridged or not.
    // Browser::Private::CreateContext recognises this self-reference and reports it as such.
    global->SetValue(L"cef_bind", global);
    // Error pages, documents the window never loaded and pages it loaded
    // without one get no bridge. A local document is known by its file,
    // which its origin does not tell.
    IGetJSSession* factory = nullptr;
    {
        std::lock_guard<std::mutex> lock(m_lock);
        // Copied under the lock because WindowGone may clear the member; the lock is released
        // before IsBridgedPage takes it again.
        factory = m_bridgeFactory;
    }
    if (!factory)
        return;
    const std::wstring origin = context->GetOrigin();
    // A network origin is what PageOfLoad recorded, so it is looked up directly. For a local
    // document the frame's address supplies the file, and without a frame there is no bridge.
    const bool bridged =
        origin == L"file://" ? frame && IsBridgedPage(PageOfLoad(frame->GetURL())) : IsBridgedPage(origin);
    if (bridged)
        factory->GetJSSession(global);
}

bool CCEFApp::OnConsoleMessage(std::shared_ptr<cef::Browser>, const std::wstring& message,
                               const std::wstring& source, int line)
{
    if (!message.empty() && !source.empty()) {
        LOG(ERROR) << "OnConsoleMessage:" << " File = " << ToUtf8(source) << " Line = " << line
                   << " Msg = " << ToUtf8(message);
    }
    // The answer is the same for messages that lack text or source and were not logged.
    return true;
}

bool CCEFApp::OnBeforeBrowse(std::shared_ptr<cef::Browser>, std::shared_ptr<cef::Frame>, const std::wstring& url)
{
    // False lets the navigation go on. A network page admits its whole origin, so other paths
    // there pass, while a local page admits only that one file.
    if (IsOwnPage(PageOfLoad(url)))
        return false;
    LOG(WARNING) << "[CCEFApp::OnBeforeBrowse]==>navigation away from the window's page refused [url="
                 << ToUtf8(url.substr(0, url.find_first_of(L"?#"))) << "]";
    return true;
}

void CCEFApp::OnRenderProcessTerminated(std::shared_ptr<cef::Browser>, cef::TerminationStatus status, int exitCode)
{
    const char* how = status == cef::TerminationStatus::ProcessCrashed     ? "crashed"
                      : status == cef::TerminationStatus::ProcessWasKilled ? "was killed"
                                                                           : "ended abnormally";
    // The host window gets no message about this; the notice in place of the page is put up by
    // Browser::Private::OnRendererEnded.
    LOG(ERROR) << "[CCEFApp::OnRenderProcessTerminated]==>the page's renderer process " << how
               << " [exit code=" << exitCode << "]; the page cannot be shown";
}

bool CCEFApp::IsOwnPage(const std::wstring& page) const
{
    // Takes the lock itself, so callers must not hold it.
    std::lock_guard<std::mutex> lock(m_lock);
    return !page.empty() && m_ownPages.count(page) > 0;
}

bool CCEFApp::IsBridgedPage(const std::wstring& page) const
{
    std::lock_guard<std::mutex> lock(m_lock);
    return !page.empty() && m_bridgedPages.count(page) > 0;
}

} // namespace DuiLib
