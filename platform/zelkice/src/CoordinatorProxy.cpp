/*
 * Runs Glacier2 router sessions and turns their events into signals. Connect builds a router proxy
 * and starts a session factory; its callback brings the outcome back on a helper thread, where the
 * coordinator updates its state under a mutex and emits the signal after releasing it. Session and
 * keep-alive events carry a generation number, so those of a closed or replaced session can be
 * told from current ones. Finished factories go to a reaper thread for destruction. Exit is final:
 * later connection attempts are refused.
 */
#include "ZelkIce/CoordinatorProxy.h"

#include "ZelkIce/Error2String.h"

#include <ZelkSlice/ZelkLogin.h>

#include <Glacier2/Router.h>
#include <IceUtil/Timer.h>
#include <glog/logging.h>

#include <cctype>
#include <condition_variable>
#include <cstdlib>
#include <deque>
#include <sstream>
#include <thread>

namespace ZelkIceLib {

namespace {

std::mutex g_caMutex;
std::string g_routerCaFile;

// Session factories join their helper threads when destroyed. That must never
// happen on one of those threads (a slot may well call Close or Connect from
// a signal), so finished factories are destroyed here, on a thread of its own.
class FactoryReaper
{
public:
    static FactoryReaper& Instance()
    {
        static FactoryReaper reaper;
        return reaper;
    }

    // The thread starts with the first factory: a client that never connects
    // (or has not yet) keeps one thread less.
    void Add(const Glacier2::SessionFactoryHelperPtr& factory)
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        if (!m_thread.joinable())
            m_thread = std::thread([this] { Run(); });
        m_queue.push_back(factory);
        m_cv.notify_all();
    }

    // Waits until every factory handed over so far is destroyed.
    void Drain()
    {
        std::unique_lock<std::mutex> lock(m_mutex);
        // An empty queue is not enough: Run takes a factory out before destroying it, and m_busy
        // covers that gap.
        m_cv.wait(lock, [this] { return m_queue.empty() && !m_busy; });
    }

private:
    FactoryReaper() = default;
    ~FactoryReaper()
    {
        {
            std::lock_guard<std::mutex> lock(m_mutex);
            m_stop = true;
            m_cv.notify_all();
        }
        if (m_thread.joinable())
            m_thread.join();
    }

    void Run()
    {
        std::unique_lock<std::mutex> lock(m_mutex);
        for (;;) {
            m_cv.wait(lock, [this] { return m_stop || !m_queue.empty(); });
            // Checks the queue rather than m_stop, so factories still queued at shutdown are
            // destroyed before the thread ends.
            if (m_queue.empty())
                return;
            Glacier2::SessionFactoryHelperPtr factory = m_queue.front();
            m_queue.pop_front();
            m_busy = true;
            // Destroying a factory joins its threads, and another factory's thread may be calling
            // Add meanwhile, so the lock must not be held here.
            lock.unlock();
            factory->destroy();
            // Drops this reference while m_busy is still set; otherwise Drain could return before
            // the reaper has let go of the factory.
            factory = 0;
            lock.lock();
            m_busy = false;
            m_cv.notify_all();
        }
    }

    std::mutex m_mutex;
    std::condition_variable m_cv;
    std::deque<Glacier2::SessionFactoryHelperPtr> m_queue;
    bool m_busy = false;
    bool m_stop = false;
    std::thread m_thread;
};

// Every session helper ends in exactly one of connectFailed and disconnected;
// only then is its factory done with its threads and handed to the reaper.
class SessionCallbackI : public Glacier2::SessionCallback
{
public:
    // The generation is fixed at creation, which lets the owner recognise events from a session it
    // has since closed or replaced.
    SessionCallbackI(const CoordinatorProxyPtr& owner, std::uint64_t generation)
        : m_owner(owner), m_generation(generation) {}

    void SetFactory(const Glacier2::SessionFactoryHelperPtr& factory)
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_factory = factory;
    }

    void createdCommunicator(const Glacier2::SessionHelperPtr&) override {}
    void connected(const Glacier2::SessionHelperPtr& helper) override { m_owner->OnConnected(m_generation, helper); }
    void disconnected(const Glacier2::SessionHelperPtr&) override
    {
        m_owner->OnDisconnected(m_generation);
        Finish();
    }
    void connectFailed(const Glacier2::SessionHelperPtr&, const Ice::Exception& ex) override
    {
        m_owner->OnConnectFailed(m_generation, ex);
        Finish();
    }

private:
    void Finish()
    {
        // Runs after the owner's handler, and thus after its slots have returned. The factory is
        // queued before OnFactoryRetired lowers the count, so when Exit sees the count reach zero,
        // its Drain covers this factory too.
        Glacier2::SessionFactoryHelperPtr factory;
        {
            std::lock_guard<std::mutex> lock(m_mutex);
            factory = m_factory;
            m_factory = 0; // breaks the factory -> callback -> factory cycle
        }
        if (factory)
            FactoryReaper::Instance().Add(factory);
        m_owner->OnFactoryRetired();
    }

    const CoordinatorProxyPtr m_owner;
    const std::uint64_t m_generation;
    std::mutex m_mutex;
    Glacier2::SessionFactoryHelperPtr m_factory;
};
typedef IceUtil::Handle<SessionCallbackI> SessionCallbackIPtr;

// Holds a plain pointer because the owner keeps a handle to the task; a handle back would form a
// cycle and keep both alive.
class KeepAliveTask : public IceUtil::TimerTask
{
public:
    explicit KeepAliveTask(CoordinatorProxy* owner) : m_owner(owner) {}
    void runTimerTask() override { m_owner->SendKeepAlive(); }

private:
    CoordinatorProxy* const m_owner; // the timer is cancelled before the owner goes
};

// Holds a handle to the coordinator, which therefore outlives a call still in flight. A failed
// call is passed on as code -1, so OnKeepAliveResult treats it like any other nonzero answer.
class KeepAliveAnswer : public IceUtil::Shared
{
public:
    KeepAliveAnswer(const CoordinatorProxyPtr& owner, std::uint64_t generation)
        : m_owner(owner), m_generation(generation) {}
    void answer(const Zelk::KeepAliveResponse& resp) { m_owner->OnKeepAliveResult(m_generation, resp.retCode, ""); }
    void failure(const Ice::Exception& ex)
    {
        std::ostringstream os;
        os << ex;
        m_owner->OnKeepAliveResult(m_generation, -1, os.str());
    }

private:
    const CoordinatorProxyPtr m_owner;
    const std::uint64_t m_generation;
};
typedef IceUtil::Handle<KeepAliveAnswer> KeepAliveAnswerPtr;

// Ice's log lines go to the program log.
class GlogLogger : public Ice::Logger
{
public:
    explicit GlogLogger(const std::string& prefix = std::string()) : m_prefix(prefix) {}
    void print(const std::string& message) override { LOG(INFO) << m_prefix << message; }
    void trace(const std::string& category, const std::string& message) override
    {
        LOG(INFO) << m_prefix << "[" << category << "] " << message;
    }
    void warning(const std::string& message) override { LOG(WARNING) << m_prefix << message; }
    void error(const std::string& message) override { LOG(ERROR) << m_prefix << message; }
    std::string getPrefix() override { return m_prefix; }
    Ice::LoggerPtr cloneWithPrefix(const std::string& prefix) override { return new GlogLogger(prefix); }

private:
    std::string m_prefix;
};

// Writes an identity as a quoted proxy-string token: category Glacier2 and name router give
// "Glacier2/router", and an empty category leaves out the slash. Quotes and backslashes are
// escaped so that they cannot end the token early.
std::string QuoteIdentity(const Ice::Identity& id)
{
    std::string text = id.category.empty() ? id.name : id.category + "/" + id.name;
    std::string out = "\"";
    for (char c : text) {
        if (c == '"' || c == '\\')
            out += '\\';
        out += c;
    }
    return out + "\"";
}

// Reasons of refused sessions begin with "<code>:"; anything else has no code.
bool ParseRefusal(const std::string& reason, int& code, std::string& text)
{
    size_t colon = reason.find(':');
    // At most nine digits are accepted, so the largest code, 999999999, still fits an int.
    // "201:unknown device" yields 201 and "unknown device"; ":text" and "busy" are rejected and
    // leave the outputs untouched.
    if (colon == std::string::npos || colon == 0 || colon > 9)
        return false;
    for (size_t i = 0; i < colon; ++i)
        if (reason[i] < '0' || reason[i] > '9')
            return false;
    code = std::atoi(reason.substr(0, colon).c_str());
    text = reason.substr(colon + 1);
    return true;
}

// Hosts come from what the user typed and from the server list; they are
// written into a proxy string, so anything beyond a name or an address is
// refused rather than quoted.
bool IsPlainHost(const std::string& host)
{
    // 253 characters is the longest DNS name. Colons are allowed below for IPv6 addresses, which
    // is why the host is written in quotes later.
    if (host.empty() || host.size() > 253)
        return false;
    for (char c : host)
        if (!std::isalnum(static_cast<unsigned char>(c)) && c != '.' && c != '-' && c != ':' && c != '_')
            return false;
    return true;
}

std::string Describe(const Ice::Exception& ex)
{
    std::ostringstream os;
    os << ex;
    return os.str();
}

} // namespace

CoordinatorProxy::CoordinatorProxy(const std::string& name) : m_name(name)
{
}

// After Exit the timer handle is already null; this covers a coordinator released without Exit.
CoordinatorProxy::~CoordinatorProxy()
{
    if (m_timer)
        m_timer->destroy();
}

// The reaper is made here so that it outlives the coordinators; the timer
// that beats the keep-alive is made when the first beat is scheduled.
bool CoordinatorProxy::Init()
{
    FactoryReaper::Instance();
    return true;
}

Ice::PropertiesPtr CoordinatorProxy::createProperties()
{
    return Ice::createProperties();
}

bool CoordinatorProxy::Connect(const Zelk::ZelkEndpointSeq& endpoints, const Ice::Identity& router,
                               const Ice::Context& context, const Ice::PropertiesPtr& properties)
{
    // One plain endpoint makes the whole connection count as not secure. An empty list would leave
    // this true, but StartSession refuses it. The empty user and password are passed on just when
    // the properties name no client certificate.
    bool secure = true;
    for (const Zelk::ZelkEndpoint& ep : endpoints)
        secure = secure && ep.secure;
    return StartSession(endpoints, router, "", "", secure, context, properties);
}

bool CoordinatorProxy::Connect(const std::string& host, int port, const Ice::Identity& router, const std::string& user,
                               const std::string& password, bool secure, const Ice::Context& context,
                               const Ice::PropertiesPtr& properties)
{
    Zelk::ZelkEndpoint ep;
    ep.host = host;
    ep.port = port;
    ep.secure = secure;
    return StartSession(Zelk::ZelkEndpointSeq(1, ep), router, user, password, secure, context, properties);
}

// Checks the addresses, completes a private copy of the properties, retires the previous session
// and starts the new one. True means that the attempt is under way; its outcome arrives through
// the signals. False means that no session was started, and no signal reports it.
bool CoordinatorProxy::StartSession(const Zelk::ZelkEndpointSeq& endpoints, const Ice::Identity& router,
                                    const std::string& user, const std::string& password, bool secure,
                                    const Ice::Context& context, const Ice::PropertiesPtr& properties)
{
    if (endpoints.empty() || router.name.empty()) {
        LOG(ERROR) << "[" << m_name << "]==>Connect: no router endpoint or identity";
        return false;
    }
    for (const Zelk::ZelkEndpoint& ep : endpoints) {
        if (!IsPlainHost(ep.host) || ep.port <= 0 || ep.port > 65535) {
            LOG(ERROR) << "[" << m_name << "]==>Connect: unusable router address";
            return false;
        }
    }

    Ice::InitializationData initData;
    // Cloned because the settings below are written into it; the caller's object stays unchanged
    // and can serve another connection.
    initData.properties = properties ? properties->clone() : createProperties();
    Ice::PropertiesPtr props = initData.properties;

    std::ostringstream routerProxy;
    routerProxy << QuoteIdentity(router);
    // Each endpoint is appended to the identity, so one proxy lists them all: identity
    // Glacier2/router with secure host h1 and port 443 gives "Glacier2/router":ssl -h "h1" -p 443.
    for (const Zelk::ZelkEndpoint& ep : endpoints)
        routerProxy << ":" << (ep.secure ? "ssl" : "tcp") << " -h \"" << ep.host << "\" -p " << ep.port;
    props->setProperty("Ice.Default.Router", routerProxy.str());
    // Turns off Ice's automatic retries, so a failed call surfaces at once.
    props->setProperty("Ice.RetryIntervals", "-1");

    // Nothing in the callers' properties verifies the router: the client must
    // not talk to a router it cannot authenticate.
    if (props->getProperty("IceSSL.VerifyPeer").empty())
        props->setProperty("IceSSL.VerifyPeer", "2");
    if (props->getProperty("IceSSL.CheckCertName").empty())
        props->setProperty("IceSSL.CheckCertName", "1");
    // The CA file is read at each connect: a change through SetRouterCaFile affects later
    // connections, not the running one.
    if (props->getProperty("IceSSL.CAs").empty()) {
        std::string ca = GetRouterCaFile();
        if (ca.empty())
            props->setProperty("IceSSL.UsePlatformCAs", "1");
        else
            props->setProperty("IceSSL.CAs", ca);
    }
    const bool byCertificate = !props->getProperty("IceSSL.CertFile").empty();

    Glacier2::SessionHelperPtr oldHelper;
    Glacier2::SessionFactoryHelperPtr factory;
    std::uint64_t generation;
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        if (m_exited)
            return false;
        // A new connection replaces the old one without reporting its end. A
        // helper that already ended (failed, lost, closed) is not touched again.
        if (m_state != Idle)
            oldHelper = m_helper;
        // Makes the callbacks of earlier sessions stale. If session 4 is replaced by 5, the end of
        // 4 matches neither m_generation nor the cleared m_closedGeneration, and so goes
        // unreported. Numbers start at 1, which leaves 0 free to mean that no closed session
        // awaits its report.
        generation = ++m_generation;
        m_closedGeneration = 0;
        m_context = context;
        m_state = Connecting;
        m_keepAliveOutstanding = false;
    }
    if (oldHelper)
        oldHelper->destroy();

    try {
        SessionCallbackIPtr callback = new SessionCallbackI(this, generation);
        factory = new Glacier2::SessionFactoryHelper(initData, callback);
        // Must come before connect: the callback may run on a helper thread at once, and Finish
        // would find no factory to hand over.
        callback->SetFactory(factory);
        {
            std::lock_guard<std::mutex> lock(m_mutex);
            // Counted before connecting, so that even an immediate failure lowers the count after
            // it was raised. Exit waits for this count.
            ++m_liveFactories;
        }
        factory->setProtocol(secure ? "ssl" : "tcp");
        factory->setUseCallbacks(true);
        factory->setConnectContext(context);
        Glacier2::SessionHelperPtr helper;
        try {
            helper = byCertificate ? factory->connect() : factory->connect(user, password);
        } catch (...) {
            // No helper, so no callback will ever retire this factory.
            callback->SetFactory(0);
            // Clearing the callback's handle above breaks the reference cycle by hand, since
            // Finish will not run. OnFactoryRetired then takes back the count raised before the
            // attempt.
            factory->destroy();
            OnFactoryRetired();
            throw;
        }
        std::lock_guard<std::mutex> lock(m_mutex);
        // Close, Exit or another Connect may have run since the lock was released. The new helper
        // then belongs to nobody and is destroyed instead of replacing a newer one.
        if (generation == m_generation)
            m_helper = helper;
        else
            helper->destroy();
    } catch (const Ice::Exception& ex) {
        LOG(ERROR) << "[" << m_name << "]==>Connect: " << ex;
        std::lock_guard<std::mutex> lock(m_mutex);
        // A newer attempt may already own the state; resetting it here would make that attempt
        // look idle.
        if (generation == m_generation)
            m_state = Idle;
        return false;
    }
    LOG(INFO) << "[" << m_name << "]==>Connect " << routerProxy.str()
              << (byCertificate ? " (certificate)" : " (password)");
    return true;
}

// Called on a helper thread once the router has accepted the session. Marks the session as up,
// arranges heartbeats and then tells the listeners.
void CoordinatorProxy::OnConnected(std::uint64_t generation, const Glacier2::SessionHelperPtr& helper)
{
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        if (generation != m_generation || m_exited) {
            // Closed or replaced while connecting.
            helper->destroy();
            return;
        }
        m_state = Connected;
        // This can run before StartSession has stored the helper, and slots of SignalSuccess may
        // ask for it through GetCacheSessionHelper.
        m_helper = helper;
    }
    // Glacier2 drops clients that stay silent for its ACM time-out.
    try {
        Glacier2::RouterPrx router = Glacier2::RouterPrx::uncheckedCast(helper->communicator()->getDefaultRouter());
        // This remote call also establishes the connection, so the cached one can be fetched on
        // the next line; before a first call there might be none.
        Ice::Int acm = router->getACMTimeout();
        Ice::ConnectionPtr connection = router->ice_getCachedConnection();
        // Heartbeats are sent even when the connection is idle, paced by the router's own
        // time-out. The unset middle argument leaves the rule for closing idle connections as it
        // was. If any of this fails, the session is still reported as up.
        if (acm > 0 && connection)
            connection->setACM(acm, IceUtil::None, Ice::HeartbeatAlways);
    } catch (const Ice::Exception& ex) {
        LOG(WARNING) << "[" << m_name << "]==>cannot set heartbeats: " << ex;
    }
    LOG(INFO) << "[" << m_name << "]==>session up";
    // Emitted without the lock: a slot may call Close or Connect, which take the same
    // non-recursive mutex.
    m_signals.SignalSuccess(this);
}

// Sorts a failed attempt into one signal. A stale attempt, closed or replaced meanwhile, is logged
// but neither changes the state nor reaches the listeners.
void CoordinatorProxy::OnConnectFailed(std::uint64_t generation, const Ice::Exception& ex)
{
    bool current = false;
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        current = generation == m_generation && !m_exited;
        if (current)
            m_state = Idle;
    }
    const auto* refusal = dynamic_cast<const Glacier2::CannotCreateSessionException*>(&ex);
    LOG(ERROR) << "[" << m_name << "]==>connect failed: " << ex << (refusal ? " " + refusal->reason : std::string());
    if (!current)
        return;

    int code = -1;
    std::string text;
    if (const auto* refused = dynamic_cast<const Glacier2::CannotCreateSessionException*>(&ex)) {
        // With a code, "203:x" asks for fresh corporation data, while "500:busy" becomes a server
        // error with code 500 and text "busy". Just the two special codes have signals of their
        // own.
        if (ParseRefusal(refused->reason, code, text)) {
            if (code == Zelk::SessionRefusedInvalidDevice) {
                m_signals.SignalInvalidDevice(this, Zelk::CZelkError(Zelk::CZelkError::FromServer, code, text));
                return;
            }
            if (code == Zelk::SessionRefusedCorpDataChanged) {
                m_signals.SignalUpdateCorpInfo(this);
                return;
            }
            m_signals.SignalError(this, Zelk::CZelkError(Zelk::CZelkError::FromServer, code, text));
            return;
        }
        // A refusal without a code: its reason is for the log (written
        // above), the user sees the system's text.
        m_signals.SignalError(this, Zelk::CZelkError(Zelk::CZelkError::FromServer, -1, Zelk::Error2String::Err2Str(-1)));
        return;
    }
    // This exception carries no code that is parsed here; its reason goes to the log and the
    // listeners get the generic server text.
    if (const auto* denied = dynamic_cast<const Glacier2::PermissionDeniedException*>(&ex)) {
        LOG(ERROR) << "[" << m_name << "]==>permission denied: " << denied->reason;
        m_signals.SignalError(this, Zelk::CZelkError(Zelk::CZelkError::FromServer, -1, Zelk::Error2String::Err2Str(-1)));
        return;
    }
    // The exception's own text (source file, line, English) went to the log
    // above; the user sees the system's text for a failed connection.
    m_signals.SignalError(this, Zelk::Error2String::Exception2Str(ex));
}

void CoordinatorProxy::OnDisconnected(std::uint64_t generation)
{
    bool report = false;
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        if (m_exited)
            return;
        // Separates three ends: a running session that was lost, one that Close dropped and wants
        // reported, and one that was replaced or closed silently. For a Close on generation 7,
        // m_closedGeneration is 7 and m_generation 8; the helper's event with 7 fails this test,
        // matches the next and is reported once.
        if (generation == m_generation && m_state == Connected) {
            m_state = Idle; // lost: the router or the network went away
            report = true;
        } else if (generation == m_closedGeneration) {
            m_closedGeneration = 0; // the end of a session that Close dropped
            report = true;
        }
    }
    LOG(INFO) << "[" << m_name << "]==>session down" << (report ? "" : " (not reported)");
    if (report)
        m_signals.SignalDisconnect(this);
}

void CoordinatorProxy::OnFactoryRetired()
{
    // The count is lowered under the mutex that Exit's wait uses, so the wake-up cannot be missed
    // between its check and its sleep.
    std::lock_guard<std::mutex> lock(m_mutex);
    --m_liveFactories;
    m_factoriesCv.notify_all();
}

void CoordinatorProxy::Close(bool reportEnd)
{
    Glacier2::SessionHelperPtr helper;
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        // Nothing is running, so a second Close is harmless and cannot cause a second report.
        if (m_state == Idle)
            return;
        // A session still connecting leaves no mark: its later failure or success arrives with an
        // old generation, and the listeners hear nothing of it.
        if (m_state == Connected && reportEnd)
            m_closedGeneration = m_generation;
        // From here on, events of the old session count as stale. The state is reset at once, so a
        // new Connect need not wait for the helper to finish.
        ++m_generation;
        m_state = Idle;
        helper = m_helper;
        m_keepAliveOutstanding = false;
    }
    LOG(INFO) << "[" << m_name << "]==>Close";
    // Asynchronous: the helper reports the end on its own thread.
    if (helper)
        helper->destroy();
}

// The order matters: stop the beats, end the session, wait for its callbacks, drain the reaper,
// then destroy the timer. Not for use in a slot of the session signals: that factory retires after
// the slot returns, so the wait would run its full length.
void CoordinatorProxy::Exit()
{
    StopKeppHeartAlive();
    Glacier2::SessionHelperPtr helper;
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        if (m_exited)
            return;
        // Never reset: it blocks later calls to Connect and StartKeepHeartAlive and silences
        // callbacks still on their way.
        m_exited = true;
        ++m_generation;
        if (m_state != Idle)
            helper = m_helper;
        m_state = Idle;
        m_helper = 0;
        m_cookie = 0;
    }
    if (helper)
        helper->destroy();
    {
        // Bounded: a router that never answers must not hang the exit.
        std::unique_lock<std::mutex> lock(m_mutex);
        // The wait releases the mutex, which OnFactoryRetired and the other callbacks need in
        // order to finish.
        if (!m_factoriesCv.wait_for(lock, std::chrono::seconds(20), [this] { return m_liveFactories == 0; }))
            LOG(ERROR) << "[" << m_name << "]==>Exit: session helpers still running";
    }
    // Runs after the wait because a factory is queued before its count is taken off; draining
    // earlier could miss one.
    FactoryReaper::Instance().Drain();
    IceUtil::TimerPtr timer;
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        // Taken out under the lock but destroyed outside it: destroying the timer joins its
        // thread, and a beat on that thread may be waiting for this mutex.
        timer = m_timer;
        m_timer = 0;
    }
    if (timer)
        timer->destroy();
}

void CoordinatorProxy::setCookie(const Ice::LocalObjectPtr& cookie)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    m_cookie = cookie;
}

Ice::LocalObjectPtr CoordinatorProxy::getCookie() const
{
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_cookie;
}

Ice::Context CoordinatorProxy::getConnectContext() const
{
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_context;
}

// Null before the first connection and after Exit. Close and a lost session leave the last helper
// in place, so a non-null result does not prove that a session is up.
Glacier2::SessionHelperPtr CoordinatorProxy::GetCacheSessionHelper() const
{
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_helper;
}

// Points into the coordinator itself, so a caller must keep the coordinator alive while using it.
SignalNotify* CoordinatorProxy::GetSingalObserver()
{
    return &m_signals;
}

// The time-out is read at each beat, but the period only when StartKeepHeartAlive schedules the
// task; a new period needs a restart.
void CoordinatorProxy::SetKeepAliveTiming(int periodMs, int timeoutMs)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    m_keepAlivePeriodMs = periodMs;
    m_keepAliveTimeoutMs = timeoutMs;
}

void CoordinatorProxy::StartKeepHeartAlive(int deviceRegId)
{
    // Called before taking the lock, which it takes itself. It cancels an earlier task, so two
    // never beat side by side, and makes answers to that task's calls stale.
    StopKeppHeartAlive();
    std::lock_guard<std::mutex> lock(m_mutex);
    if (m_exited)
        return;
    if (!m_timer)
        m_timer = new IceUtil::Timer;
    m_deviceRegId = deviceRegId;
    m_keepAliveOutstanding = false;
    m_keepAliveTask = new KeepAliveTask(this);
    // The first beat comes after one full period, not at once. With the default timing that is 60
    // seconds.
    m_timer->scheduleRepeated(m_keepAliveTask, IceUtil::Time::milliSeconds(m_keepAlivePeriodMs));
}

void CoordinatorProxy::StopKeppHeartAlive()
{
    std::lock_guard<std::mutex> lock(m_mutex);
    // Cancelling does not wait for a beat that has already begun. If that beat is still waiting
    // for the mutex, it finds no task afterwards and sends nothing. The timer itself stays for the
    // next start.
    if (m_timer && m_keepAliveTask)
        m_timer->cancel(m_keepAliveTask);
    m_keepAliveTask = 0;
    ++m_keepAliveGeneration; // answers still on their way are ignored
}

// Runs on the timer thread. Copies what the call needs under the lock and sends without it, so a
// slow connection does not block the coordinator's other methods.
void CoordinatorProxy::SendKeepAlive()
{
    Glacier2::SessionHelperPtr helper;
    Zelk::KeepAliveRequest req;
    int timeoutMs;
    std::uint64_t generation;
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        // One check at a time; a session that is not up has nothing to check.
        if (m_state != Connected || m_keepAliveOutstanding || !m_keepAliveTask)
            return;
        // Cleared when the result arrives. With a time-out longer than the period, beats in
        // between are skipped instead of piling up.
        m_keepAliveOutstanding = true;
        helper = m_helper;
        req.deviceRegId = m_deviceRegId;
        timeoutMs = m_keepAliveTimeoutMs;
        generation = m_keepAliveGeneration;
    }
    try {
        // The unchecked cast avoids a remote type check, and the asynchronous call returns without
        // waiting for the answer. The invocation time-out turns a missing answer into a call to
        // failure.
        Zelk::DeviceManagerPrx manager = Zelk::DeviceManagerPrx::uncheckedCast(
            helper->communicator()->stringToProxy("Zelk.DeviceManager.ID")->ice_invocationTimeout(timeoutMs));
        KeepAliveAnswerPtr answer = new KeepAliveAnswer(this, generation);
        manager->begin_keepAlive(req, Zelk::newCallback_DeviceManager_keepAlive(answer, &KeepAliveAnswer::answer,
                                                                                  &KeepAliveAnswer::failure));
    } catch (const Ice::Exception& ex) {
        // A call that cannot even be started takes the same path as one that fails later. The lock
        // is free here, as OnKeepAliveResult takes it.
        OnKeepAliveResult(generation, -1, Describe(ex));
    }
}

// Receives answers, failures and time-outs alike. Code 0 leaves the timer running for the next
// beat; any other code ends the keep-alive and emits one signal. The session itself is not closed
// here: its state remains for the owner to deal with.
void CoordinatorProxy::OnKeepAliveResult(std::uint64_t generation, int retCode, const std::string& failure)
{
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        // An answer to a call sent before a stop or restart carries an old number; accepting it
        // could end the newly started keep-alive.
        if (generation != m_keepAliveGeneration || m_exited)
            return;
        m_keepAliveOutstanding = false;
        if (retCode == 0)
            return;
        // One report per loss: the owner reconnects and starts it again.
        if (m_timer && m_keepAliveTask)
            m_timer->cancel(m_keepAliveTask);
        m_keepAliveTask = 0;
        ++m_keepAliveGeneration;
    }
    if (retCode == Zelk::SessionRefusedInvalidDevice) {
        LOG(ERROR) << "[" << m_name << "]==>keep-alive: invalid device";
        m_signals.SignalInvalidDevice(this, Zelk::CZelkError(Zelk::CZelkError::FromServer, retCode, "invalid device"));
        return;
    }
    LOG(ERROR) << "[" << m_name << "]==>keep-alive lost, retCode=" << retCode << " " << failure;
    m_signals.SignalPingTimout(this);
}

// The three accessors each create one coordinator on first use and return the same one afterwards.
// Creation is thread-safe because the variable is a function-local static. The name serves to tell
// their log lines apart.
CoordinatorProxyPtr GetSingleIndexCoordinatorPrx()
{
    static CoordinatorProxyPtr index = new CoordinatorProxy("index");
    return index;
}

CoordinatorProxyPtr GetSingleActiveCoordinatorPrx()
{
    static CoordinatorProxyPtr active = new CoordinatorProxy("active");
    return active;
}

CoordinatorProxyPtr GetSingleCommandCoordinatorPrx()
{
    static CoordinatorProxyPtr command = new CoordinatorProxy("command");
    return command;
}

void IniLogger()
{
    // StartSession sets no logger of its own, so its communicators fall back to this process-wide
    // one. They pick it up when created, so it has to be installed before connecting.
    Ice::setProcessLogger(new GlogLogger);
}

void SetRouterCaFile(const std::string& path)
{
    std::lock_guard<std::mutex> lock(g_caMutex);
    g_routerCaFile = path;
}

std::string GetRouterCaFile()
{
    std::lock_guard<std::mutex> lock(g_caMutex);
    // Returns a copy made under the lock, so a concurrent SetRouterCaFile cannot change the string
    // while the caller reads it.
    return g_routerCaFile;
}

} // namespace ZelkIceLib
