// The inline page host of the launcher: a page thread with its own message
// loop that owns the host window (CWebWindow), and the page view the launcher
// places into the main window.
//
// Threads: the launcher calls CWebWindowHost on the user-interface thread,
// which also owns the page view (the web engine's rule). The page thread
// takes the launcher's navigations as posted messages and does the work of a
// page's new-window request: it reads the document's fragment links (waiting
// a bounded time for the user-interface thread to answer), picks the link to
// report and posts it to the main window, which opens it through the
// launcher. The thread is stopped by ending its loop and waiting for it;
// nothing ever kills it.
#pragma once

#include "main/work/XWebBrowser.h"

#include <win/MessageLoop.h>
#include <win/Sync.h>
#include <win/WinTypes.h>

#include <atomic>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

namespace DuiLib {

class CWebWindowHost;

// Messages of the host window.
enum : win::UINT {
    // lParam: an owned std::wstring, the address to show.
    UM_WEB_NAVIGATE = 1124,
    // lParam: an owned std::wstring, the address a page wanted in a new window.
    UM_WEB_NEW_WINDOW = 1125,
};

// The host window on the page thread.
class CWebWindow : public IXWebBrowserCallback {
public:
    CWebWindow(CWebWindowHost& host, win::HWND parent);
    ~CWebWindow() override;

    // Registers the window class "CWebWindow_<address>" and makes the window
    // on the calling thread; null when that failed.
    win::HWND Create();
    win::HWND GetHwnd() const { return m_hwnd; }

    void SetFragmentLookup(int flag) { m_fragmentLookup = flag; }

    // The page view's reports (user-interface thread): the new window is
    // cancelled at once and its address handed to the page thread.
    void OnNavigateComplete(const std::wstring& url) override;
    void OnNewWindow(bool& cancel, const std::wstring& contextUrl, const std::wstring& url) override;

    // The link reported for a new window at url: the first link whose part
    // before "#" is not empty, not longer than url and equal to url's end;
    // url itself when none is.
    static std::string MatchFragmentLink(const std::string& url, const std::vector<std::string>& links);

private:
    static win::LRESULT WndProc(win::HWND hwnd, win::UINT msg, win::WPARAM w, win::LPARAM l);
    win::LRESULT HandleMessage(win::UINT msg, win::WPARAM w, win::LPARAM l);
    // Page thread.
    void ReportNewWindow(const std::wstring& url);

    CWebWindowHost& m_host;
    win::HWND m_parent;
    std::atomic<win::HWND> m_hwnd{nullptr};
    std::atomic<int> m_fragmentLookup{0};
};

class CWebWindowHost {
public:
    static constexpr win::DWORD kReadyWaitMs = 3000;
    static constexpr unsigned kDocumentReadMs = 3000;

    // parent: the main window, which the page thread tells of new windows.
    // Starts the page thread.
    explicit CWebWindowHost(win::HWND parent);
    ~CWebWindowHost();
    CWebWindowHost(const CWebWindowHost&) = delete;
    CWebWindowHost& operator=(const CWebWindowHost&) = delete;

    // Stops a running page thread first, then starts one and waits for its
    // window at most kReadyWaitMs.
    void Start();
    // Ends the page thread's loop and waits for the thread; its waits are
    // bounded and end early on a stop.
    void Stop();

    // The host window on the page thread; null while there is none.
    win::HWND GetWindow() const;
    // The widget the launcher places: the page view at the host's size.
    QWidget* GetView() const;
    const std::shared_ptr<CXWebBrowser>& GetBrowser() const { return m_browser; }
    void EnableFragmentLookup(int flag);
    // Posts the address to the host window. While the page thread is still
    // making it, the latest address waits for it; while stopped, dropped.
    void Navigate(const std::wstring& url);

    // How long a new-window request waits for the document's links (tests).
    void SetDocumentReadTimeout(unsigned ms) { m_documentReadMs = ms; }

    // Page thread: shows the address in the page view.
    void NavigateView(const std::wstring& url);
    // Page thread: the document's fragment links; false when they could not
    // be read within the time-out or the host stops.
    bool ReadFragmentLinks(std::vector<std::string>& links);

private:
    // The page view reports on the user-interface thread while the host
    // window may be ending on the page thread: reports reach the window only
    // under the host's lock.
    class Relay : public IXWebBrowserCallback {
    public:
        explicit Relay(CWebWindowHost& host) : m_host(host) {}
        void OnNavigateComplete(const std::wstring& url) override;
        void OnNewWindow(bool& cancel, const std::wstring& contextUrl, const std::wstring& url) override;

    private:
        CWebWindowHost& m_host;
    };

    struct PendingRead {
        std::mutex mutex;
        std::condition_variable wake;
        bool done = false;
        bool ok = false;
        bool stopped = false;
        std::vector<std::string> links;
    };

    void ThreadMain(std::shared_ptr<win::Event> ready, std::shared_ptr<win::ModalLoop> loop);

    win::HWND m_parent;
    Relay m_relay{*this};
    std::shared_ptr<CXWebBrowser> m_browser;
    std::thread m_thread;
    std::shared_ptr<win::ModalLoop> m_loop;
    std::shared_ptr<win::Event> m_ready;
    mutable std::mutex m_lock;
    bool m_stopping = false;
    std::shared_ptr<PendingRead> m_pendingRead;
    CWebWindow* m_window = nullptr;
    std::optional<std::wstring> m_pendingNavigation; // asked before m_window was there
    int m_fragmentLookup = 0;
    std::atomic<unsigned> m_documentReadMs{kDocumentReadMs};
};

} // namespace DuiLib
