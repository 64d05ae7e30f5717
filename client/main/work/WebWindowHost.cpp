/*
 * Runs a window on a page thread beside the browser view and passes addresses between them.
 * Navigate posts an address to that window, which hands it back to the view through NavigateView.
 * A page's new-window request takes the other way: Relay cancels it, CWebWindow posts it to the
 * page thread, and ReportNewWindow may swap it for a link of the document before telling the main
 * window. m_lock guards the window pointer, the stop flag and the pending work that the two
 * threads share.
 */
#include "main/work/WebWindowHost.h"

#include "common/StringHelper.h"
#include "main/MainFrameMessages.h"
#include "main/work/SignOnUrl.h"

#include <win/MessageWindow.h>

#include <glog/logging.h>

#include <chrono>
#include <cstdint>

namespace DuiLib {

// ---- the host window (page thread) ----------------------------------------------------------

CWebWindow::CWebWindow(CWebWindowHost& host, win::HWND parent) : m_host(host), m_parent(parent) {}

CWebWindow::~CWebWindow()
{
    const win::HWND hwnd = m_hwnd.exchange(nullptr);
    if (hwnd && win::IsWindow(hwnd))
        win::DestroyWindow(hwnd);
}

win::HWND CWebWindow::Create()
{
    // One class per window, named after the object, as each host window has
    // its own procedure data.
    const std::wstring className = L"CWebWindow_" + std::to_wstring(reinterpret_cast<std::uintptr_t>(this));
    win::RegisterClass(className, &CWebWindow::WndProc);
    m_hwnd = win::CreateWindowEx(className, std::wstring(), nullptr, this);
    return m_hwnd;
}

win::LRESULT CWebWindow::WndProc(win::HWND hwnd, win::UINT msg, win::WPARAM w, win::LPARAM l)
{
    // The object travels as the creation parameter and is stored here, so that later messages find
    // it; messages before this one go to the default procedure.
    if (msg == win::WM_NCCREATE) {
        const auto* create = reinterpret_cast<const win::CREATESTRUCTW*>(l);
        win::SetWindowUserData(hwnd, reinterpret_cast<intptr_t>(create->lpCreateParams));
    }
    auto* self = reinterpret_cast<CWebWindow*>(win::GetWindowUserData(hwnd));
    // self was read before the clearing, so the object still gets this last message, and nothing
    // after it reaches the object.
    if (msg == win::WM_NCDESTROY)
        win::SetWindowUserData(hwnd, 0);
    if (self)
        return self->HandleMessage(msg, w, l);
    return win::DefWindowProc(hwnd, msg, w, l);
}

win::LRESULT CWebWindow::HandleMessage(win::UINT msg, win::WPARAM w, win::LPARAM l)
{
    switch (msg) {
    case UM_WEB_NAVIGATE: {
        // The message owns its string; taking it into a unique_ptr frees it on every way out.
        std::unique_ptr<std::wstring> url(reinterpret_cast<std::wstring*>(l));
        if (url)
            m_host.NavigateView(*url);
        return 0;
    }
    case UM_WEB_NEW_WINDOW: {
        std::unique_ptr<std::wstring> url(reinterpret_cast<std::wstring*>(l));
        if (url)
            ReportNewWindow(*url);
        return 0;
    }
    default:
        return win::DefWindowProc(m_hwnd, msg, w, l);
    }
}

void CWebWindow::OnNavigateComplete(const std::wstring&) {}

void CWebWindow::OnNewWindow(bool& cancel, const std::wstring&, const std::wstring& url)
{
    // The page opens no window of its own; what it wanted goes to the main
    // window once the page thread had a look at the document.
    cancel = true;
    const win::HWND hwnd = m_hwnd;
    if (!hwnd || !win::PostOwned(hwnd, UM_WEB_NEW_WINDOW, 0, std::make_unique<std::wstring>(url)))
        LOG(WARNING) << "[CWebWindow]==>OnNewWindow: the host window is gone; the new window is dropped";
}

std::string CWebWindow::MatchFragmentLink(const std::string& url, const std::vector<std::string>& links)
{
    for (const std::string& link : links) {
        const std::string head = link.substr(0, link.find('#'));
        if (head.empty() || head.size() > url.size())
            continue;
        if (url.compare(url.size() - head.size(), head.size(), head) == 0)
            return link;
    }
    return url;
}

void CWebWindow::ReportNewWindow(const std::wstring& url)
{
    std::wstring reported = url;
    if (m_fragmentLookup) {
        std::vector<std::string> links;
        if (m_host.ReadFragmentLinks(links)) {
            reported = Zelk::Utf8ToWide(MatchFragmentLink(Zelk::WideToUtf8(url), links));
        } else {
            // The request was cancelled already; the address goes on as the
            // page gave it rather than being lost.
            LOG(WARNING) << "[CWebWindow]==>OnNewWindow: the document could not be read; reported unchanged [url="
                         << Zelk::AddressForLog(url) << "]";
        }
    }
    if (!win::IsWindow(m_parent) || !PostOpenAppById(m_parent, 0, reported))
        LOG(WARNING) << "[CWebWindow]==>OnNewWindow: the main window is gone";
}

// ---- the host (user-interface thread) -------------------------------------------------------

void CWebWindowHost::Relay::OnNavigateComplete(const std::wstring& url)
{
    // Held during the whole call: ThreadMain needs the same lock to clear m_window before it
    // destroys the window, so the window cannot go away in the middle of a report.
    std::lock_guard<std::mutex> lock(m_host.m_lock);
    if (m_host.m_window)
        m_host.m_window->OnNavigateComplete(url);
}

void CWebWindowHost::Relay::OnNewWindow(bool& cancel, const std::wstring& contextUrl, const std::wstring& url)
{
    // Set before the window is looked up, so the page opens nothing even when the report is
    // dropped.
    cancel = true;
    std::lock_guard<std::mutex> lock(m_host.m_lock);
    if (m_host.m_window)
        m_host.m_window->OnNewWindow(cancel, contextUrl, url);
    else
        LOG(WARNING) << "[CWebWindowHost]==>a new window while the page thread has no window; dropped";
}

CWebWindowHost::CWebWindowHost(win::HWND parent) : m_parent(parent)
{
    // The browser exists before the page thread starts, and the destructor stops that thread
    // before closing it. This is why the page thread can read m_browser without the lock.
    m_browser = CXWebBrowser::Create(&m_relay);
    Start();
}

CWebWindowHost::~CWebWindowHost()
{
    Stop();
    if (m_browser)
        m_browser->Close();
}

void CWebWindowHost::Start()
{
    Stop();
    {
        // The flag is cleared only after Stop has joined the old thread, which must still see it
        // set to give up its reads.
        std::lock_guard<std::mutex> lock(m_lock);
        m_stopping = false;
    }
    m_ready = std::make_shared<win::Event>();
    m_loop = std::make_shared<win::ModalLoop>();
    // The thread gets its own shares of the event and the loop, so Stop may drop the members while
    // the thread still uses them.
    m_thread = std::thread(&CWebWindowHost::ThreadMain, this, m_ready, m_loop);
    if (!m_ready->Wait(kReadyWaitMs))
        LOG(WARNING) << "[CWebWindowHost]==>Start: the page thread is not ready yet; navigations wait for it";
}

void CWebWindowHost::Stop()
{
    m_ready.reset();
    std::shared_ptr<PendingRead> read;
    {
        // Setting the flag and taking the pending read under one lock leaves no gap: a read is
        // either registered already and woken below, or it finds the flag set and does not begin.
        std::lock_guard<std::mutex> lock(m_lock);
        m_stopping = true;
        m_pendingNavigation.reset();
        read = m_pendingRead;
    }
    // The page thread may be waiting for an answer that the user-interface thread gives. That
    // thread is about to block in the join, so without this wake-up the join would last until the
    // read timed out.
    if (read) {
        {
            std::lock_guard<std::mutex> lock(read->mutex);
            read->stopped = true;
        }
        read->wake.notify_all();
    }
    if (m_loop)
        m_loop->End(0);
    if (m_thread.joinable())
        m_thread.join();
    m_loop.reset();
}

void CWebWindowHost::ThreadMain(std::shared_ptr<win::Event> ready, std::shared_ptr<win::ModalLoop> loop)
{
    auto window = std::make_unique<CWebWindow>(*this, m_parent);
    if (!window->Create())
        LOG(ERROR) << "[CWebWindowHost]==>the host window could not be made";
    {
        std::lock_guard<std::mutex> lock(m_lock);
        // The flag is copied in the same locked step that publishes the window, so a call to
        // EnableFragmentLookup made before the window existed is not lost.
        window->SetFragmentLookup(m_fragmentLookup);
        m_window = window.get();
        // Under the lock: a navigation asked from now on is posted after it.
        if (m_pendingNavigation && window->GetHwnd())
            win::PostOwned(window->GetHwnd(), UM_WEB_NAVIGATE, 0, std::make_unique<std::wstring>(*m_pendingNavigation));
        m_pendingNavigation.reset();
    }
    // Set even when the window could not be made, so that Start does not sit out its full wait.
    ready->Set();
    loop->Run();
    {
        // The pointer goes first, so that no caller can pick up a window that is being destroyed.
        // The window is then destroyed here because a window must be destroyed on the thread that
        // made it.
        std::lock_guard<std::mutex> lock(m_lock);
        m_window = nullptr;
    }
    window.reset();
}

win::HWND CWebWindowHost::GetWindow() const
{
    std::lock_guard<std::mutex> lock(m_lock);
    return m_window ? m_window->GetHwnd() : nullptr;
}

QWidget* CWebWindowHost::GetView() const
{
    return m_browser ? m_browser->GetContainer() : nullptr;
}

void CWebWindowHost::EnableFragmentLookup(int flag)
{
    std::lock_guard<std::mutex> lock(m_lock);
    m_fragmentLookup = flag;
    if (m_window)
        m_window->SetFragmentLookup(flag);
}

void CWebWindowHost::Navigate(const std::wstring& url)
{
    std::lock_guard<std::mutex> lock(m_lock);
    // Until the window is published, a second address replaces the first, and ThreadMain posts the
    // one left. After a stop nothing would fetch it, so it is not kept.
    if (!m_window) {
        // A loaded machine may take longer to make the window than Start
        // waits for it.
        if (!m_stopping && m_thread.joinable())
            m_pendingNavigation = url;
        return;
    }
    const win::HWND hwnd = m_window->GetHwnd();
    if (hwnd && win::IsWindow(hwnd))
        win::PostOwned(hwnd, UM_WEB_NAVIGATE, 0, std::make_unique<std::wstring>(url));
}

void CWebWindowHost::NavigateView(const std::wstring& url)
{
    if (m_browser)
        m_browser->Navigate(url);
}

bool CWebWindowHost::ReadFragmentLinks(std::vector<std::string>& links)
{
    if (!m_browser)
        return false;
    // The answer may come after this wait gave up, or after the host is gone:
    // it goes into a record of its own.
    auto read = std::make_shared<PendingRead>();
    {
        std::lock_guard<std::mutex> lock(m_lock);
        if (m_stopping)
            return false;
        m_pendingRead = read;
    }
    // The callback holds a share of the record and touches nothing of the host, so a late answer
    // only fills a record nobody reads.
    m_browser->ReadFragmentLinks([read](bool ok, const std::vector<std::string>& found) {
        {
            std::lock_guard<std::mutex> lock(read->mutex);
            read->done = true;
            read->ok = ok;
            read->links = found;
        }
        read->wake.notify_all();
    });
    bool ok = false;
    {
        std::unique_lock<std::mutex> lock(read->mutex);
        // Ends on an answer, a stop or the time-out, by default 3000 ms. The predicate also covers
        // an answer given before the wait began and wake-ups without cause. After a stop or
        // time-out without an answer, done is still false, and links stays as the caller passed
        // it.
        read->wake.wait_for(lock, std::chrono::milliseconds(m_documentReadMs.load()),
                            [&] { return read->done || read->stopped; });
        ok = read->done && read->ok;
        if (ok)
            links = read->links;
    }
    // Taken only after the record's own mutex is released. Stop keeps the two locks apart as well,
    // so the threads cannot block each other by taking them in opposite order.
    std::lock_guard<std::mutex> lock(m_lock);
    m_pendingRead.reset();
    return ok;
}

} // namespace DuiLib
