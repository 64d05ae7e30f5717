// The page view of inline work apps: one browser of our web layer, sized to
// a container widget that the launcher places into the main window. It
// carries no bridge (the page reaches no native code), opens no window of
// its own, and shows only web addresses and the local pages its owner asked
// for. The view belongs to the user-interface thread, as the web engine
// requires; Navigate and ReadFragmentLinks may be called from any thread.
#pragma once

#include <cef/Browser.h>
#include <cef/Client.h>

#include <QPointer>
#include <QWidget>

#include <functional>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <vector>

// What the page view reports to its owner, on the user-interface thread.
class IXWebBrowserCallback {
public:
    virtual ~IXWebBrowserCallback() = default;
    virtual void OnNavigateComplete(const std::wstring& url) = 0;
    // A link or script of the page asked for a new window. cancel comes in
    // true; no window ever opens here, whatever the owner leaves in it.
    virtual void OnNewWindow(bool& cancel, const std::wstring& contextUrl, const std::wstring& url) = 0;
};

class CXWebBrowser : public cef::Client,
                     public cef::LifeSpanHandler,
                     public cef::LoadHandler,
                     public cef::RequestHandler,
                     public std::enable_shared_from_this<CXWebBrowser> {
public:
    // User-interface thread. The container is made at once; the browser in
    // it follows from the event loop.
    static std::shared_ptr<CXWebBrowser> Create(IXWebBrowserCallback* callback);
    ~CXWebBrowser() override;

    // The widget to place; it keeps the view at its own size. Null once the
    // browser was closed.
    QWidget* GetContainer() const;
    // The page's main frame; null before the browser exists and once closed.
    std::shared_ptr<cef::Frame> GetMainFrame() const;
    // Closes the browser and deletes the container (user-interface thread).
    void Close();

    // Any thread. 0 for an empty address. A local page (a path or a file
    // address) asked for here may be shown; the page itself can reach none.
    int Navigate(const std::wstring& url);

    // Any thread. The addresses of the anchors that carry a "#" part, in
    // document order, those of the main document first, then those of every
    // embedded document the page may read, depth first. done runs on the
    // user-interface thread with false when the document could not be read;
    // it may not run at all when the page goes away meanwhile.
    using LinksCallback = std::function<void(bool ok, const std::vector<std::string>& links)>;
    void ReadFragmentLinks(LinksCallback done);

    cef::LifeSpanHandler* GetLifeSpanHandler() override { return this; }
    cef::LoadHandler* GetLoadHandler() override { return this; }
    cef::RequestHandler* GetRequestHandler() override { return this; }

    bool OnBeforePopup(std::shared_ptr<cef::Browser> browser, std::shared_ptr<cef::Frame> frame,
                       const std::wstring& url) override;
    void OnAfterCreated(std::shared_ptr<cef::Browser> browser) override;
    void OnBeforeClose(std::shared_ptr<cef::Browser> browser) override;
    void OnLoadEnd(std::shared_ptr<cef::Browser> browser, std::shared_ptr<cef::Frame> frame,
                   int httpStatusCode) override;
    bool OnBeforeBrowse(std::shared_ptr<cef::Browser> browser, std::shared_ptr<cef::Frame> frame,
                        const std::wstring& url) override;

private:
    explicit CXWebBrowser(IXWebBrowserCallback* callback);
    void LoadOnUi(const std::wstring& url);

    mutable std::mutex m_lock;
    IXWebBrowserCallback* m_callback;
    std::shared_ptr<cef::Browser> m_browser;
    std::wstring m_pendingUrl;
    // Local pages the owner navigated to.
    std::set<std::wstring> m_localPages;
    // The main window may take it down with itself.
    QPointer<QWidget> m_container;
};
