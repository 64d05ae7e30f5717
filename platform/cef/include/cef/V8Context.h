#pragma once

#include <memory>
#include <string>

#include <cef/V8Value.h>

namespace cef {

class Browser;
class Frame;

// One script context: a document shown in a browser's main frame. A new
// context (and a new global object) is made for every document, so every
// load and reload starts with nothing bound.
class V8Context {
public:
    V8Context(std::shared_ptr<Browser> browser, std::shared_ptr<Frame> frame, std::wstring origin);
    ~V8Context();
    V8Context(const V8Context&) = delete;
    V8Context& operator=(const V8Context&) = delete;

    std::shared_ptr<V8Value> GetGlobal() const { return m_global; }
    std::shared_ptr<Browser> GetBrowser() const { return m_browser.lock(); }
    std::shared_ptr<Frame> GetFrame() const { return m_frame; }
    // The document's security origin as OriginOf() spells it ("file://",
    // "https://host:443"); empty for documents without one (error pages).
    const std::wstring& GetOrigin() const { return m_origin; }

private:
    std::weak_ptr<Browser> m_browser;
    std::shared_ptr<Frame> m_frame;
    std::wstring m_origin;
    std::shared_ptr<V8Value> m_global;
};

} // namespace cef
