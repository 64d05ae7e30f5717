/*
 * Gives a script context its own global object, created with it and emptied with it.
 */
#include <cef/V8Context.h>

namespace cef {

V8Context::V8Context(std::shared_ptr<Browser> browser, std::shared_ptr<Frame> frame, std::wstring origin)
    : m_browser(browser), m_frame(std::move(frame)), m_origin(std::move(origin)), m_global(V8Value::CreateObject())
{
}

V8Context::~V8Context()
{
    // Others may still share the global, so its properties are dropped explicitly.
    m_global->ClearProperties();
}

} // namespace cef
