/*
 * Carries calls both ways between a page and the program. Each script function is bound with a
 * Binding as its context, and its calls go through the dispatcher to Dispatch, which takes the
 * bridge and name for Deliver from that context. StopCalls ends this for good, while RunScript
 * needs no dispatcher.
 */
#include "cef/PageBridge.h"

#include <QString>

#include <glog/logging.h>

namespace DuiLib {

CPageBridge::CPageBridge(const std::vector<std::string>& names, std::shared_ptr<CBindJSClock> clock)
    : m_dispatcher(std::make_unique<CBindJS>(std::move(clock)))
{
    m_bindings.reserve(names.size());
    for (const std::string& name : names)
        m_bindings.push_back(Binding{this, name});
}

CPageBridge::~CPageBridge()
{
    StopCalls();
}

void CPageBridge::StopCalls()
{
    // Stops the worker before the bindings it points into go.
    m_dispatcher.reset();
}

void CPageBridge::BindFunctions(const std::shared_ptr<cef::V8Value>& object)
{
    if (!m_dispatcher)
        return;
    // The address of each binding is handed out as context, so m_bindings must not grow
    // afterwards. The bridge must already be owned by a shared_ptr here.
    for (Binding& binding : m_bindings)
        m_dispatcher->BindFunction(object, shared_from_this(), binding.name, &CPageBridge::Dispatch, &binding);
}

// Returns true even after StopCalls, when the call is dropped.
bool CPageBridge::Execute(const std::wstring& name, const cef::V8ValueList& arguments)
{
    if (m_dispatcher)
        m_dispatcher->PushCall(QString::fromStdWString(name).toStdString(), arguments);
    return true;
}

int CPageBridge::Dispatch(const std::vector<std::wstring>& args, void* context)
{
    auto* binding = static_cast<Binding*>(context);
    binding->bridge->Deliver(binding->name, args);
    return 0;
}

// True means only that the script was handed to a frame, not that it ran.
bool CPageBridge::RunScript(const std::shared_ptr<cef::Frame>& frame, const char* bridge, const char* name,
                            const std::string& script, bool log)
{
    if (!frame) {
        LOG(ERROR) << "CEF未加载完成时执行操作！";
        return false;
    }
    if (log)
        LOG(INFO) << "==" << bridge << "[" << name << " length=" << script.size() << "]";
    frame->ExecuteJavaScript(script, std::string(), 0);
    return true;
}

} // namespace DuiLib
