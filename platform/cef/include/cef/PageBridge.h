// The skeleton every page bridge shares: the handler of one page document's
// functions. It owns the dispatcher that takes the page's calls to native
// code, binds each page function on the document's global object and hands
// every call to Deliver on the dispatcher's thread, one at a time, in the
// order the page made them. One bridge per document, kept alive by the
// functions bound on the page.
#pragma once

#include <cef/BindJS.h>
#include <cef/Browser.h>
#include <cef/V8Value.h>

#include <memory>
#include <string>
#include <vector>

namespace DuiLib {

class CPageBridge : public cef::V8Handler, public std::enable_shared_from_this<CPageBridge> {
public:
    ~CPageBridge() override;
    CPageBridge(const CPageBridge&) = delete;
    CPageBridge& operator=(const CPageBridge&) = delete;

    bool Execute(const std::wstring& name, const cef::V8ValueList& arguments) override;
    // Puts every page function on object (the document's global object).
    void BindFunctions(const std::shared_ptr<cef::V8Value>& object);

    // Runs script in frame. With no frame (the page not loaded yet) nothing
    // runs, an error is logged and the answer is false. A script is logged
    // as "==<bridge>[<name> length=<bytes>]" when log holds, never its text:
    // scripts carry message text.
    static bool RunScript(const std::shared_ptr<cef::Frame>& frame, const char* bridge, const char* name,
                          const std::string& script, bool log = true);

protected:
    // names: the page functions, in the order they are bound.
    CPageBridge(const std::vector<std::string>& names, std::shared_ptr<CBindJSClock> clock);

    // One call of page function name, on the dispatcher's thread.
    virtual void Deliver(const std::string& name, const std::vector<std::wstring>& args) = 0;

    // Stops the dispatcher, so that no Deliver starts after it. A bridge's
    // destructor calls it first, while what Deliver uses still exists.
    void StopCalls();

private:
    struct Binding {
        CPageBridge* bridge;
        std::string name;
    };
    static int Dispatch(const std::vector<std::wstring>& args, void* context);

    // Fixed before anything is bound: the dispatcher keeps pointers to the entries.
    std::vector<Binding> m_bindings;
    std::unique_ptr<CBindJS> m_dispatcher;
};

} // namespace DuiLib
