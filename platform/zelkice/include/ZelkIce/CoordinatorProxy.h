#pragma once

#include <ZelkIce/ZelkError.h>
#include <ZelkSlice/ZelkTypes.h>

#include <Glacier2/SessionHelper.h>
#include <Ice/Ice.h>
#include <sigslot/sigslot.h>

#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>

namespace ZelkIceLib {

class CoordinatorProxy;
typedef IceUtil::Handle<CoordinatorProxy> CoordinatorProxyPtr;

// The events of one coordinator. Every signal passes the coordinator first.
// Signals are emitted on Ice and helper threads, never on the UI thread: a
// slot that touches a window must hand its work over itself.
class SignalNotify
{
public:
    sigslot::signal1<const CoordinatorProxyPtr&> SignalSuccess;
    sigslot::signal2<const CoordinatorProxyPtr&, const Zelk::CZelkError&> SignalError;
    sigslot::signal1<const CoordinatorProxyPtr&> SignalDisconnect;
    sigslot::signal1<const CoordinatorProxyPtr&> SignalHandle;
    sigslot::signal1<const CoordinatorProxyPtr&> SignalPingTimout;
    sigslot::signal1<const CoordinatorProxyPtr&> SignalUpdateCorpInfo;
    sigslot::signal2<const CoordinatorProxyPtr&, const Zelk::CZelkError&> SignalInvalidDevice;
    sigslot::signal1<const CoordinatorProxyPtr&> SignalSetCallback;
    sigslot::signal2<const CoordinatorProxyPtr&, bool> SignalDeviceState;
};

// One Glacier2 connection (index, active or command) and its session.
//
// A connection whose properties name a client certificate ("IceSSL.CertFile")
// creates its session from the secure connection (certificate path); any
// other uses the user/password path. The router's certificate is always
// verified: against the CA file set with SetRouterCaFile, or against the
// system's CAs when none is set, and its name must match the host.
//
// How the server's verdicts reach the signals:
//  - a refused session whose reason begins "201:" -> SignalInvalidDevice;
//  - a refused session whose reason begins "203:" -> SignalUpdateCorpInfo
//    (the session context carried outdated corporation data versions);
//  - the own keep-alive (StartKeepHeartAlive) answered with 201 ->
//    SignalInvalidDevice; not answered in time or failed -> SignalPingTimout.
class CoordinatorProxy : public IceUtil::Shared
{
public:
    explicit CoordinatorProxy(const std::string& name);
    ~CoordinatorProxy() override;

    bool Init();

    bool Connect(const Zelk::ZelkEndpointSeq& endpoints, const Ice::Identity& router, const Ice::Context& context,
                 const Ice::PropertiesPtr& properties);
    bool Connect(const std::string& host, int port, const Ice::Identity& router, const std::string& user,
                 const std::string& password, bool secure, const Ice::Context& context,
                 const Ice::PropertiesPtr& properties);

    // Drops the connection; SignalDisconnect follows when a session was up,
    // unless reportEnd is false (the owner closing on purpose, who must not
    // take its own closing for a second loss).
    void Close(bool reportEnd = true);
    // Final shutdown: closes, waits for the helper threads, emits nothing more.
    void Exit();

    void setCookie(const Ice::LocalObjectPtr& cookie);
    Ice::LocalObjectPtr getCookie() const;

    static Ice::PropertiesPtr createProperties();
    Ice::Context getConnectContext() const;
    Glacier2::SessionHelperPtr GetCacheSessionHelper() const;

    void StartKeepHeartAlive(int deviceRegId);
    void StopKeppHeartAlive();

    SignalNotify* GetSingalObserver();

    // Period and reply time-out of the own keep-alive, in milliseconds.
    void SetKeepAliveTiming(int periodMs, int timeoutMs);
    const std::string& Name() const { return m_name; }

    // Internal: events of the session helper and the keep-alive.
    void OnConnected(std::uint64_t generation, const Glacier2::SessionHelperPtr& helper);
    void OnConnectFailed(std::uint64_t generation, const Ice::Exception& ex);
    void OnDisconnected(std::uint64_t generation);
    void OnKeepAliveResult(std::uint64_t generation, int retCode, const std::string& failure);
    void SendKeepAlive();
    void OnFactoryRetired();

private:
    enum State { Idle, Connecting, Connected };

    bool StartSession(const Zelk::ZelkEndpointSeq& endpoints, const Ice::Identity& router, const std::string& user,
                      const std::string& password, bool secure, const Ice::Context& context,
                      const Ice::PropertiesPtr& properties);

    const std::string m_name;
    SignalNotify m_signals;

    mutable std::mutex m_mutex;
    State m_state = Idle;
    bool m_exited = false;
    std::uint64_t m_generation = 0;
    std::uint64_t m_closedGeneration = 0; // a closed session whose end is still to be reported
    int m_liveFactories = 0;
    std::condition_variable m_factoriesCv;
    Glacier2::SessionHelperPtr m_helper;
    Ice::LocalObjectPtr m_cookie;
    Ice::Context m_context;

    IceUtil::TimerPtr m_timer;
    IceUtil::TimerTaskPtr m_keepAliveTask;
    int m_deviceRegId = 0;
    int m_keepAlivePeriodMs = 60000;
    int m_keepAliveTimeoutMs = 30000;
    bool m_keepAliveOutstanding = false;
    std::uint64_t m_keepAliveGeneration = 0;
};

CoordinatorProxyPtr GetSingleIndexCoordinatorPrx();
CoordinatorProxyPtr GetSingleActiveCoordinatorPrx();
CoordinatorProxyPtr GetSingleCommandCoordinatorPrx();

// Sends Ice's own log lines (of every coordinator) to the program log.
void IniLogger();

// The CA that signs the router's certificate (a PEM file). Empty: the
// system's trusted CAs.
void SetRouterCaFile(const std::string& path);
std::string GetRouterCaFile();

} // namespace ZelkIceLib
