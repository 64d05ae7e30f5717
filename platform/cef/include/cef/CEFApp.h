#pragma once

#include <cef/Browser.h>
#include <cef/Client.h>
#include <cef/V8Context.h>
#include <cef/V8Value.h>

#include <win/WinTypes.h>

#include <atomic>
#include <memory>
#include <mutex>
#include <set>
#include <string>

namespace DuiLib {

// Private messages of a window that hosts a browser control.
enum {
    UM_CEF_CREATED = 2024,  // posted: the browser exists (its first page is still loading)
    UM_CEF_LOAD_END = 2025, // posted: a load ended
    UM_CEF_POPUP = 2026,    // sent: lParam = the URL (UTF-8) a page wanted in a new window, valid during the send
};

// A window that hosts pages with a bridge: for every new document it makes a
// new bridge, binds the bridge's functions on the document's global object and
// returns the bridge (the caller keeps no reference; the page's functions do).
class IGetJSSession {
public:
    virtual ~IGetJSSession() = default;
    virtual std::shared_ptr<cef::V8Handler> GetJSSession(std::shared_ptr<cef::V8Value> global) = 0;
};

// The client of one browser: keeps the browser, the URL asked for before the
// browser existed and the page-loaded flag, and tells the hosting window what
// happened through private messages to notifyWindow.
class CCEFApp : public cef::Client,
                public cef::LifeSpanHandler,
                public cef::V8ContextHandler,
                public cef::DisplayHandler,
                public cef::LoadHandler,
                public cef::DragHandler,
                public cef::RequestHandler {
public:
    CCEFApp(win::HWND notifyWindow, IGetJSSession* bridgeFactory);
    ~CCEFApp() override;

    cef::LifeSpanHandler* GetLifeSpanHandler() override { return this; }
    cef::LoadHandler* GetLoadHandler() override { return this; }
    cef::DisplayHandler* GetDisplayHandler() override { return this; }
    cef::V8ContextHandler* GetV8ContextHandler() override { return this; }
    cef::DragHandler* GetDragHandler() override { return this; }
    cef::RequestHandler* GetRequestHandler() override { return this; }

    // Before the browser exists only the last URL is kept, and loaded once it
    // does. A page loaded with bridged false is shown but its documents get no
    // bridge (unless their page was loaded bridged as well).
    void LoadURL(const std::wstring& url, bool bridged = true);
    void SetRect(int left, int top, int width, int height);
    std::shared_ptr<cef::Browser> GetBrowser() const;
    int IsPageLoaded() const { return m_pageLoaded; }
    // The hosting window is gone: the page lives on until its view goes, but
    // its later documents ask nobody for a bridge (the window's object may
    // be gone as well).
    void WindowGone();

    bool OnBeforePopup(std::shared_ptr<cef::Browser> browser, std::shared_ptr<cef::Frame> frame,
                       const std::wstring& url) override;
    void OnAfterCreated(std::shared_ptr<cef::Browser> browser) override;
    void OnBeforeClose(std::shared_ptr<cef::Browser> browser) override;
    void OnLoadStart(std::shared_ptr<cef::Browser> browser, std::shared_ptr<cef::Frame> frame) override;
    void OnLoadEnd(std::shared_ptr<cef::Browser> browser, std::shared_ptr<cef::Frame> frame,
                   int httpStatusCode) override;
    bool OnLoadError(std::shared_ptr<cef::Browser> browser, std::shared_ptr<cef::Frame> frame, int errorCode,
                     const std::wstring& errorText, const std::wstring& failedUrl) override;
    void OnContextCreated(std::shared_ptr<cef::Browser> browser, std::shared_ptr<cef::Frame> frame,
                          std::shared_ptr<cef::V8Context> context) override;
    bool OnConsoleMessage(std::shared_ptr<cef::Browser> browser, const std::wstring& message,
                          const std::wstring& source, int line) override;
    bool OnDragStart(std::shared_ptr<cef::Browser> browser) override { return true; }
    bool OnDragEnter(std::shared_ptr<cef::Browser> browser) override { return true; }
    bool OnBeforeBrowse(std::shared_ptr<cef::Browser> browser, std::shared_ptr<cef::Frame> frame,
                        const std::wstring& url) override;
    void OnRenderProcessTerminated(std::shared_ptr<cef::Browser> browser, cef::TerminationStatus status,
                                   int exitCode) override;

private:
    bool IsOwnPage(const std::wstring& page) const;
    bool IsBridgedPage(const std::wstring& page) const;

    mutable std::mutex m_lock;
    std::shared_ptr<cef::Browser> m_browser;
    int m_left = 0;
    int m_top = 0;
    int m_right = 0;
    int m_bottom = 0;
    win::HWND m_notifyWindow;
    IGetJSSession* m_bridgeFactory;
    int m_created = 0;
    std::wstring m_pendingUrl;
    std::atomic<int> m_pageLoaded{0};
    // What the hosting window loaded itself (the origin of a network URL, the
    // file of a local page): only these may be shown, and only their
    // documents get the bridge.
    std::set<std::wstring> m_ownPages;
    // Of those, the ones whose documents get the bridge.
    std::set<std::wstring> m_bridgedPages;
};

} // namespace DuiLib
