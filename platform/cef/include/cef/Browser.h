#pragma once

#include <functional>
#include <memory>
#include <string>

class QWidget;

namespace cef {

class Client;
class Frame;

// Where a browser's view goes: a child of parent (none: a hidden top-level
// view) at the given rectangle.
struct WindowInfo {
    QWidget* parent = nullptr;
    int x = 0;
    int y = 0;
    int width = 0;
    int height = 0;
};

struct BrowserSettings {
};

// One page in a view. Made and used on the user-interface thread, except
// Frame::ExecuteJavaScript, which may be called from any thread.
class Browser : public std::enable_shared_from_this<Browser> {
public:
    // Creation completes later, from the event loop, with
    // LifeSpanHandler::OnAfterCreated; a non-empty url is loaded then. The
    // web engine's first page starts the engine in the background and waits
    // for it; a browser whose parent has gone by then is not made, and a
    // parent whose engine could not start shows so in place of the page.
    // False when no application object exists, client is null or the engine
    // could not start before.
    static bool CreateBrowser(const WindowInfo& windowInfo, std::shared_ptr<Client> client, const std::wstring& url,
                              const BrowserSettings& settings);

    ~Browser();
    Browser(const Browser&) = delete;
    Browser& operator=(const Browser&) = delete;

    std::shared_ptr<Frame> GetMainFrame() const;
    std::shared_ptr<Client> GetClient() const;
    int GetIdentifier() const { return m_id; }
    // The view widget; null once the browser has closed.
    QWidget* GetWindowHandle() const;
    bool IsClosed() const;
    // Destroys the view; LifeSpanHandler::OnBeforeClose runs first. Also
    // happens when the parent widget destroys the view.
    void CloseBrowser();

    struct Private;

private:
    friend class Frame;
    explicit Browser(int id);
    // With the engine started.
    static bool Make(const WindowInfo& windowInfo, std::shared_ptr<Client> client, const std::wstring& url);

    int m_id;
    std::unique_ptr<Private> d;
};

// The main frame of a browser. Holds the browser weakly: a frame kept by a
// hosting window does not keep a closed browser alive.
class Frame {
public:
    explicit Frame(std::weak_ptr<Browser> browser) : m_browser(std::move(browser)) {}

    // User-interface thread.
    void LoadURL(const std::wstring& url);
    std::wstring GetURL() const;
    bool IsMain() const { return true; }
    std::shared_ptr<Browser> GetBrowser() const { return m_browser.lock(); }

    // Any thread. The script (UTF-8) runs asynchronously in the page's main
    // world, in the order of the calls; nothing runs once the browser has
    // closed. Script URL and line are accepted for callers' sake; the
    // runtime does not report them.
    void ExecuteJavaScript(const std::string& code, const std::string& scriptUrl = std::string(), int startLine = 0);
    // Any thread. Runs the script in a world of its own (it sees the page's
    // documents, not the page's script globals) and hands the script's value,
    // written as JSON, to done on the user-interface thread. done gets false
    // when the browser is gone or closes before the script ran; it may not be
    // called at all when the page goes away while the script runs, so a
    // waiting caller bounds its wait.
    void EvaluateJavaScript(const std::string& code, std::function<void(bool ok, const std::string& json)> done);

private:
    std::weak_ptr<Browser> m_browser;
};

} // namespace cef
