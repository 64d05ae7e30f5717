#pragma once

#include <memory>
#include <string>

namespace cef {

class Browser;
class Frame;
class V8Context;

// Events of one browser; all of them arrive on the user-interface thread.

class LifeSpanHandler {
public:
    virtual ~LifeSpanHandler() = default;
    // A page asked for a new window. Pop-ups never open in this runtime; the
    // result (true = refused) is kept for the handler's own bookkeeping.
    virtual bool OnBeforePopup(std::shared_ptr<Browser> browser, std::shared_ptr<Frame> frame, const std::wstring& url) { return false; }
    virtual void OnAfterCreated(std::shared_ptr<Browser> browser) {}
    virtual void OnBeforeClose(std::shared_ptr<Browser> browser) {}
};

class LoadHandler {
public:
    virtual ~LoadHandler() = default;
    // Loads of the main frame; loads that were refused or abandoned report neither.
    virtual void OnLoadStart(std::shared_ptr<Browser> browser, std::shared_ptr<Frame> frame) {}
    virtual void OnLoadEnd(std::shared_ptr<Browser> browser, std::shared_ptr<Frame> frame, int httpStatusCode) {}
    // errorCode is the network error number (negative); an error page follows
    // and ends with OnLoadEnd. The result is not used: the runtime's error page stays.
    virtual bool OnLoadError(std::shared_ptr<Browser> browser, std::shared_ptr<Frame> frame, int errorCode,
                             const std::wstring& errorText, const std::wstring& failedUrl)
    {
        return false;
    }
};

class DisplayHandler {
public:
    virtual ~DisplayHandler() = default;
    // True keeps the message out of the runtime's own output.
    virtual bool OnConsoleMessage(std::shared_ptr<Browser> browser, const std::wstring& message,
                                  const std::wstring& source, int line)
    {
        return false;
    }
};

class V8ContextHandler {
public:
    virtual ~V8ContextHandler() = default;
    // Runs before any script of the document. What is set on the global object
    // here is what the page finds; functions bound later are not seen by it.
    virtual void OnContextCreated(std::shared_ptr<Browser> browser, std::shared_ptr<Frame> frame,
                                  std::shared_ptr<V8Context> context) {}
};

class DragHandler {
public:
    virtual ~DragHandler() = default;
    // True refuses dragging out of the page. The page starts its drags itself,
    // so this is asked once per document, when its context is created.
    virtual bool OnDragStart(std::shared_ptr<Browser> browser) { return false; }
    // True refuses dropping into the page; asked for every drag that enters it.
    virtual bool OnDragEnter(std::shared_ptr<Browser> browser) { return false; }
};

// How a page's renderer process ended before its browser closed.
enum class TerminationStatus { AbnormalTermination, ProcessWasKilled, ProcessCrashed };

class RequestHandler {
public:
    virtual ~RequestHandler() = default;
    // A navigation of the main frame is about to start; true cancels it.
    virtual bool OnBeforeBrowse(std::shared_ptr<Browser> browser, std::shared_ptr<Frame> frame, const std::wstring& url)
    {
        return false;
    }
    // The page's renderer is gone; the browser shows a notice in its place
    // and stays open until closed as usual.
    virtual void OnRenderProcessTerminated(std::shared_ptr<Browser> browser, TerminationStatus status, int exitCode) {}
};

// The owner of a browser answers which events it wants; null means none.
class Client {
public:
    virtual ~Client() = default;
    virtual LifeSpanHandler* GetLifeSpanHandler() { return nullptr; }
    virtual LoadHandler* GetLoadHandler() { return nullptr; }
    virtual DisplayHandler* GetDisplayHandler() { return nullptr; }
    virtual V8ContextHandler* GetV8ContextHandler() { return nullptr; }
    virtual DragHandler* GetDragHandler() { return nullptr; }
    virtual RequestHandler* GetRequestHandler() { return nullptr; }
};

} // namespace cef
