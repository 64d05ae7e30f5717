/*
 * Holds the process-wide login chain and password changer that the windows fetch through two
 * getters. Until a setter installs an implementation, or after one installs null, the getters hand
 * out one shared fallback object that logs the step's name and answers false, so a caller always
 * gets a usable reference. One mutex guards both installed pointers, but only while a pointer is
 * read or replaced, not while a step runs.
 */
#include "login/LoginChain.h"

#include <glog/logging.h>

#include <mutex>

namespace Zelk {

namespace {

// Stands in until the program installs the real steps: nothing starts, so
// the windows report "cannot start" instead of waiting for ever.
class UnavailableChain : public ILoginChain, public IPasswordChanger {
public:
    bool ConnectIndexRouter(const std::string&, int, bool, int, int) override { return Refuse("ConnectIndexRouter"); }
    bool BeginReqLogin(const ZelkEndpointSeq&, const std::string&) override { return Refuse("BeginReqLogin"); }
    void ReqCorpInfo(const ZelkIceLib::CoordinatorProxyPtr&, int) override { Refuse("ReqCorpInfo"); }
    void ReqRegisterDevice(const ZelkIceLib::CoordinatorProxyPtr&) override { Refuse("ReqRegisterDevice"); }
    bool SetCallback(const ZelkIceLib::CoordinatorProxyPtr&, win::HWND) override { return Refuse("SetCallback"); }
    void ReqLogin(const ZelkIceLib::CoordinatorProxyPtr&, const std::string&, const std::string&) override
    {
        Refuse("ReqLogin");
    }
    bool QueryLoginName(int, std::wstring&) override { return Refuse("QueryLoginName"); }
    // Null is an allowed answer here: CLoginFrame::ConnectSignals checks for it before connecting.
    sigslot::signal1<const ZelkIceLib::CoordinatorProxyPtr>* LoginFinishedSignal() override { return nullptr; }
    bool ConnectCommand() override { return Refuse("ConnectCommand"); }
    bool ReqGetDeviceState(const ZelkIceLib::CoordinatorProxyPtr&) override { return Refuse("ReqGetDeviceState"); }
    bool Reconnect(const ZelkIceLib::CoordinatorProxyPtr&) override { return Refuse("Reconnect"); }
    void Logout() override { Refuse("Logout"); }
    bool ReqModifyPassword(const std::wstring&, const std::wstring&) override { return Refuse("ReqModifyPassword"); }
    sigslot::signal1<int>& SignalModifyPassword() override { return m_modifyPassword; }

private:
    // Returns false so that a bool step can return the call directly; void steps drop the result
    // and leave only the log line.
    static bool Refuse(const char* step)
    {
        LOG(ERROR) << "[LoginChain]==>" << step << ": no login chain installed";
        return false;
    }
    // A real signal, because the interface returns a reference and a window must have something to
    // connect to even though this class emits nothing on it.
    sigslot::signal1<int> m_modifyPassword;
};

std::mutex g_mutex;
std::shared_ptr<ILoginChain> g_chain;
std::shared_ptr<IPasswordChanger> g_changer;

// A function-local static is built on first use, and the same object serves both interfaces.
UnavailableChain& Unavailable()
{
    static UnavailableChain chain;
    return chain;
}

} // namespace

ILoginChain& GetLoginChain()
{
    std::lock_guard<std::mutex> lock(g_mutex);
    // The lock ends with the return and the reference owns nothing, so an implementation must not
    // be replaced while a caller still uses it.
    return g_chain ? *g_chain : Unavailable();
}

void SetLoginChain(std::shared_ptr<ILoginChain> chain)
{
    std::lock_guard<std::mutex> lock(g_mutex);
    // The previous implementation may be destroyed here with the mutex held, so its destructor
    // must not call these getters or setters.
    g_chain = std::move(chain);
}

IPasswordChanger& GetPasswordChanger()
{
    std::lock_guard<std::mutex> lock(g_mutex);
    return g_changer ? *g_changer : Unavailable();
}

void SetPasswordChanger(std::shared_ptr<IPasswordChanger> changer)
{
    std::lock_guard<std::mutex> lock(g_mutex);
    g_changer = std::move(changer);
}

} // namespace Zelk
