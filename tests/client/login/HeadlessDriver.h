// Plays the login and main windows' part of the login chain without windows:
// reacts to the coordinators' signals the way their handlers do.
#pragma once

#include "login/KeepHeart.h"
#include "login/LoginCookie.h"
#include "login/UserPresenceManager.h"
#include "login/ZelkDeviceManagerCallback.h"
#include "login/ZelkSystemRouterCallback.h"
#include "login/ZelkUserManagerCallback.h"

#include "ChainTestSupport.h"

#include "DataSourceHelpers.h"

#include <ZelkDataSource/IZelkShareData.h>
#include <ZelkIce/CoordinatorProxy.h>
#include <win/Clock.h>
#include <win/MessageWindow.h>

#include <algorithm>
#include <mutex>
#include <string>
#include <vector>

namespace ZelkTest {

inline ZelkIceLib::CoordinatorProxyPtr Index() { return ZelkIceLib::GetSingleIndexCoordinatorPrx(); }
inline ZelkIceLib::CoordinatorProxyPtr Active() { return ZelkIceLib::GetSingleActiveCoordinatorPrx(); }
inline ZelkIceLib::CoordinatorProxyPtr Command() { return ZelkIceLib::GetSingleCommandCoordinatorPrx(); }

// Gives -1 when the coordinator holds no login cookie; no handler below has a branch for that
// value, so such a signal is recorded without starting a next step.
inline int CookieType(const ZelkIceLib::CoordinatorProxyPtr& c)
{
    Zelk::LoginLocalCookiePtr cookie = Zelk::LoginLocalCookiePtr::dynamicCast(c->getCookie());
    return cookie ? cookie->type : -1;
}

using namespace Zelk;
using ZelkIceLib::CoordinatorProxyPtr;

// Plays the login window (cookie types 1 to 4) and, after the login, the
// main window's reconnection (type 5), as their signal handlers do.
class HeadlessDriver : public sigslot::has_slots<> {
public:
    HeadlessDriver(const std::string& host, int port, Quarn::IZelkShareData* share)
        : m_host(host), m_port(port), m_share(share)
    {
        // All three connections share these four slots; the coordinator passed with the signal
        // tells them apart, and its name goes into the event text.
        for (const CoordinatorProxyPtr& c : {Index(), Active(), Command()}) {
            ZelkIceLib::SignalNotify* s = c->GetSingalObserver();
            s->SignalSuccess.connect(this, &HeadlessDriver::OnSuccess);
            s->SignalError.connect(this, &HeadlessDriver::OnError);
            s->SignalDisconnect.connect(this, &HeadlessDriver::OnDisconnect);
            s->SignalHandle.connect(this, &HeadlessDriver::OnHandle);
        }
        // These four signals are taken from the command connection only.
        Command()->GetSingalObserver()->SignalSetCallback.connect(this, &HeadlessDriver::OnSetCallback);
        Command()->GetSingalObserver()->SignalInvalidDevice.connect(this, &HeadlessDriver::OnInvalidDevice);
        Command()->GetSingalObserver()->SignalUpdateCorpInfo.connect(this, &HeadlessDriver::OnUpdateCorpInfo);
        Command()->GetSingalObserver()->SignalDeviceState.connect(this, &HeadlessDriver::OnDeviceState);
    }
    // Signals come on Ice threads: leave them before the members a slot
    // writes are gone (the base leaves them only after).
    ~HeadlessDriver() override { disconnect_all(); }

    // The login button.
    bool Login(const std::string& account, const std::string& password)
    {
        m_account = account;
        m_password = password;
        // Allows the type 2 branch of OnHandle to go on to the command login. Nothing in this
        // class sets it back.
        m_pending = true;
        LoginUnitiesPtr context = LoginUnities::GetInstance();
        Share().SetLoginInfo(L"", L"", Quarn::Utf8ToWide(m_host).c_str(), m_port);
        // The flag stays false until LoginCommand has stored the account and the encrypted
        // password.
        Share().SetLoginFlag(false);
        // Type 1 makes OnSuccess ask for the corporation info next. The return value covers only
        // this call; how the login goes on is seen in the events.
        return context->ConnectIndexRouter(Index(), m_host, m_port, true, new LoginLocalCookie(1, 1));
    }

    // What the login window does once the device is registered.
    bool LoginCommand()
    {
        LoginUnitiesPtr context = LoginUnities::GetInstance();
        GetCorpInfoNewResponse info;
        GetCorpUrlResponse urls;
        GetSystemConfigResponse config;
        // The router addresses come from the cached records: the URL list is narrowed to router
        // servers, which then become the endpoints and the category for the connection.
        context->LoadCorpCache(info, urls, config);
        CorpUrlSeq routers;
        ZelkEndpointSeq endpoints;
        std::string category;
        LoginUnities::CollectRouterServers(urls, routers);
        LoginUnities::MakeRouterEndpoints(routers, endpoints, category);
        const std::string toSend = context->EncryptPassword(m_password, context->GetCorpAuthType());
        // Stored before the login request begins, because the following steps run from signals and
        // may come on other threads.
        Share().SetLoginInfo(Quarn::Utf8ToWide(m_account).c_str(), Quarn::Utf8ToWide(toSend).c_str(),
                             Quarn::Utf8ToWide(m_host).c_str(), m_port);
        Share().SetLoginFlag(true);
        const bool started = context->BeginReqLogin(Command(), endpoints, category, false);
        // A login that could not begin is recorded as an event too, so a waiting test can see it.
        if (!started)
            Add("InternalError");
        return started;
    }

    // Returns a copy made under the lock, so callers can go through it while Ice threads add more.
    std::vector<std::string> Events()
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        return m_events;
    }
    bool Has(const std::string& e)
    {
        auto events = Events();
        return std::find(events.begin(), events.end(), e) != events.end();
    }
    // An event recorded earlier satisfies this at once; call Clear first to wait for a new
    // occurrence.
    bool WaitFor(const std::string& e)
    {
        return WaitUntil([&] { return Has(e); });
    }
    // For events whose ending is not known beforehand: "InvalidDevice:" matches
    // "InvalidDevice:201" as well as any other code.
    bool WaitForPrefix(const std::string& prefix)
    {
        return WaitUntil([&] {
            for (const std::string& e : Events())
                if (e.compare(0, prefix.size(), prefix) == 0)
                    return true;
            return false;
        });
    }
    // Empties the events only; the last error stays.
    void Clear()
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_events.clear();
    }
    Zelk::CZelkError LastError()
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        return m_lastError;
    }
    // After the login: a lost command connection is reconnected.
    bool reconnectOnLoss = false;

private:
    Quarn::IZelkShareData& Share() { return *m_share; }

    // Takes the mutex itself, and std::mutex is not recursive, so it must not be called with the
    // lock held.
    void Add(const std::string& e)
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_events.push_back(e);
    }
    static std::string Name(const CoordinatorProxyPtr& c) { return c->Name(); }

    // Records the event, then takes the step that the cookie type calls for. Types 1 and 4 both
    // fetch the corporation info and pass their own type on, so OnHandle can later tell a first
    // login from a refresh.
    void OnSuccess(const CoordinatorProxyPtr& c)
    {
        const int type = CookieType(c);
        Add(Name(c) + ":Success:" + std::to_string(type));
        if (type == 1 || type == 4)
            ZelkSystemRouterCallback::ReqGetCorpInfo(c, new LoginLocalCookie(type, 1));
        else if (type == 2)
            ZelkDeviceManagerCallback::ReqRegisterDevice(c);
        else if (type == 3)
            UserPresenceManager::GetInstance()->SetCallback(nullptr, false);
        else if (type == 5)
            LoginUnities::GetInstance()->ReqGetDeviceState(c, LoginUnities::GetInstance()->GetDeviceRegId());
    }
    // Second half of the type 5 path: only a device reported as good gets its callback set;
    // otherwise the chain stops at the recorded event.
    void OnDeviceState(const CoordinatorProxyPtr&, bool ok)
    {
        Add(std::string("DeviceState:") + (ok ? "1" : "0"));
        if (ok)
            UserPresenceManager::GetInstance()->SetCallback(nullptr, false);
    }
    void OnSetCallback(const CoordinatorProxyPtr& c)
    {
        Add("SetCallback");
        // A reconnection continues the existing login, while any other connection sends a full
        // login request whose type 3 cookie leads OnSuccess to set the callback.
        if (CookieType(c) == 5)
            LoginUnities::GetInstance()->reconnect(c);
        else
            ZelkUserManagerCallback::ReqLogin(c, new LoginLocalCookie(3, 1), "[CLoginFrame]==>");
    }
    void OnHandle(const CoordinatorProxyPtr& c)
    {
        const int type = CookieType(c);
        Add(Name(c) + ":Handle:" + std::to_string(type));
        // Type 4 always logs in again with the refreshed records; type 2 does so only if Login was
        // called, so a registration on its own ends here.
        if (type == 4) {
            c->Close();
            LoginCommand();
        } else if (type == 2) {
            c->Close();
            if (m_pending)
                LoginCommand();
        }
    }
    void OnError(const CoordinatorProxyPtr& c, const Zelk::CZelkError& e)
    {
        c->Close();
        {
            // The error is stored before its event is added, so a test woken by the event finds it
            // in LastError. The inner scope releases the mutex that Add is about to take.
            std::lock_guard<std::mutex> lock(m_mutex);
            m_lastError = e;
        }
        Add(Name(c) + ":Error:" + std::to_string(e.code));
    }
    void OnDisconnect(const CoordinatorProxyPtr& c)
    {
        Add(Name(c) + ":Disconnect");
        // As the main window does: the reconnection waits 5000 ms, so what
        // the lost session still had in flight has settled first.
        if (reconnectOnLoss && c.get() == Command().get())
            win::Schedule(5000, [] { win::PostToUi([] { UserDeviceManager::GetInstance()->ConnectCommand(); }); });
    }
    void OnInvalidDevice(const CoordinatorProxyPtr&, const Zelk::CZelkError& e)
    {
        Add("InvalidDevice:" + std::to_string(e.code));
        LoginUnities::GetInstance()->ClearServerInfo();
    }
    // Goes back to the index router with type 4: OnSuccess fetches the corporation info, and
    // OnHandle then closes the connection and starts the command login anew.
    void OnUpdateCorpInfo(const CoordinatorProxyPtr&)
    {
        Add("UpdateCorpInfo");
        LoginUnities::GetInstance()->ConnectIndexRouter(Index(), m_host, m_port, true, new LoginLocalCookie(4, 1));
    }

    std::string m_host;
    int m_port;
    // Not owned: it is used by every login step, so it must outlive the driver.
    Quarn::IZelkShareData* m_share;
    std::string m_account;
    std::string m_password;
    bool m_pending = false;
    // Guards m_events and m_lastError, which are written on signal threads and read by the test.
    std::mutex m_mutex;
    std::vector<std::string> m_events;
    Zelk::CZelkError m_lastError;
};


} // namespace ZelkTest
