/*
 * Opens the database, loads devices and tickets from it, and answers who a request comes from, who
 * is online and what time it is. A logged-in request is traced from the router's connection
 * context to a session key, then to the session, and last to the stored digest of the user's
 * ticket. Sessions and presence sit under the public mutex, which some methods take themselves and
 * others expect to be held; the request log, test gate, sign-out hooks, timer and clock have locks
 * of their own.
 */
#include "StandInState.h"

#include "Schema.h"

#include <openssl/evp.h>

#include <algorithm>
#include <cstdio>
#include <ctime>

namespace ZelkStandIn {

std::string Md5UpperHex(const std::string& text)
{
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int len = 0;
    EVP_Digest(text.data(), text.size(), digest, &len, EVP_md5(), nullptr);
    std::string hex;
    char buf[3];
    for (unsigned int i = 0; i < len; ++i) {
        // Two digits per byte keep the leading zero, so byte 10 gives "0A" and the 16-byte digest
        // gives 32 characters. The buffer holds both digits and the terminator.
        std::snprintf(buf, sizeof buf, "%02X", digest[i]);
        hex += buf;
    }
    return hex;
}

namespace {

// What the record of received requests keeps of one request: enough for the
// tests to recognise it, never what a caller chooses to send in bulk.
const size_t kRecordedTextMax = 1024;
const size_t kRecordedContextKeysMax = 32;

// Counts bytes, not characters: 1024 bytes pass unchanged, while 1025 become the first 1024 plus
// three dots, 1027 in total.
std::string Clip(const std::string& text)
{
    return text.size() <= kRecordedTextMax ? text : text.substr(0, kRecordedTextMax) + "...";
}

// Record adds this figure when a request goes in and subtracts it when the request is dropped, so
// both must be computed alike or the running total drifts.
size_t SizeOf(const CallRecord& rec)
{
    size_t n = rec.operation.size() + rec.detail.size();
    for (auto& kv : rec.ctx)
        n += kv.first.size() + kv.second.size();
    return n;
}

// A missing key reads as an empty string, so callers that compare the result must rule out empty
// values themselves.
std::string ContextValue(const Ice::Context& ctx, const char* key)
{
    auto it = ctx.find(key);
    return it == ctx.end() ? std::string() : it->second;
}

// Without a data directory the database lives in memory and ends with the process.
std::string DatabasePath(const Ice::PropertiesPtr& props)
{
    const std::string dir = props->getProperty("StandIn.DataDir");
    return dir.empty() ? ":memory:" : dir + "/standin.db";
}

} // namespace

// Members are built in the order the header declares them, not the order written here: db must
// stay ahead of the books that take it, and corp ahead of groups.
StandInState::StandInState(const Ice::PropertiesPtr& props)
    : db(DatabasePath(props), StandInSchema()),
      accounts(db),
      corp(props->getPropertyWithDefault("StandIn.RouterHost", "127.0.0.1"),
           props->getPropertyAsIntWithDefault("StandIn.RouterPort", 4064),
           DemoCorp::Size{props->getPropertyAsIntWithDefault("StandIn.CorpPeople", 0),
                          props->getPropertyAsIntWithDefault("StandIn.CorpDepartments", 0)}),
      groups(db, corp),
      messages(db),
      receipts(db),
      lockout(props->getPropertyAsIntWithDefault("StandIn.LockAfterFailures", 5),
              std::chrono::seconds(props->getPropertyAsIntWithDefault("StandIn.LockSeconds", 600))),
      roster(db),
      organisation(db),
      sendRate(props->getPropertyAsIntWithDefault("StandIn.SendRate", 20),
               props->getPropertyAsIntWithDefault("StandIn.SendBurst", 200)),
      sms(db),
      qrBinding(db, std::chrono::seconds(props->getPropertyAsIntWithDefault("StandIn.QrTokenSeconds", 120))),
      smsMaxReceivers(props->getPropertyAsIntWithDefault("StandIn.SmsMaxReceivers", 50)),
      maxGroupsPerUser(props->getPropertyAsIntWithDefault("StandIn.MaxGroupsPerUser", 1000)),
      maxContactsPerUser(props->getPropertyAsIntWithDefault("StandIn.MaxContactsPerUser", 2000)),
      pushRetries(props->getPropertyAsIntWithDefault("StandIn.PushRetries", 3)),
      pushRetryDelay(props->getPropertyAsIntWithDefault("StandIn.PushRetryMs", 2000)),
      pushTimeout(std::max(1, props->getPropertyAsIntWithDefault("StandIn.PushTimeoutMs", 30000))),
      m_receivedMax(static_cast<size_t>(props->getPropertyAsIntWithDefault("StandIn.ReceivedMax", 5000))),
      m_receivedBytesMax(static_cast<size_t>(props->getPropertyAsIntWithDefault("StandIn.ReceivedBytesMax", 512 * 1024)))
{
    ca.reset(new DeviceCa(props->getProperty("StandIn.CaCert"), props->getProperty("StandIn.CaKey")));
    demoPasswordHash = Md5UpperHex(props->getPropertyWithDefault("StandIn.DemoPassword", "123456"));
    // The same pair as the client's settings, with the same defaults.
    passwordCipher =
        PasswordCipher::FromSettings(props->getProperty("StandIn.PasswordKey"), props->getProperty("StandIn.PasswordIV"));
    m_timer = new IceUtil::Timer;
    devices = accounts.LoadDevices();
    tickets = accounts.LoadTicketDigests();
    // The stored profile and organisation changes go onto the directory before the contacts are
    // taken from it.
    accounts.ApplyProfiles(corp);
    organisation.Apply(corp);
    roster.SeedContacts(corp.DemoContacts());
}

// Release may have run before; a second call finds the timer gone and does no harm.
StandInState::~StandInState()
{
    Release();
}

void StandInState::SaveDevice(int deviceRegId)
{
    auto it = devices.find(deviceRegId);
    if (it != devices.end())
        accounts.SaveDevice(it->second);
}

void StandInState::Record(const std::string& operation, const Ice::Context& ctx, const std::string& detail)
{
    CallRecord rec;
    rec.operation = operation;
    rec.detail = Clip(detail);
    // The router's own entries ("_con.*") describe the connection, not the
    // request; the record keeps what the client sent.
    for (auto& kv : ctx) {
        // Counts kept entries, so the router's skipped ones do not use up the 32 places. Long keys
        // that agree in their first 1024 bytes end up as one entry.
        if (rec.ctx.size() >= kRecordedContextKeysMax)
            break;
        if (kv.first.compare(0, 5, "_con.") != 0)
            rec.ctx[Clip(kv.first)] = Clip(kv.second);
    }
    // Measured before the move below, which may leave the record's strings empty.
    size_t size = SizeOf(rec);
    std::lock_guard<std::mutex> lock(m_logMutex);
    m_received.push_back(std::move(rec));
    m_receivedBytes += size;
    // Drops from the oldest end until both limits hold: with a limit of 5000 records, the 5001st
    // pushes out the first. A record larger than the byte limit empties the log, itself included.
    while (!m_received.empty() && (m_received.size() > m_receivedMax || m_receivedBytes > m_receivedBytesMax)) {
        m_receivedBytes -= SizeOf(m_received.front());
        m_received.pop_front();
    }
}

CallRecordSeq StandInState::Received()
{
    std::lock_guard<std::mutex> lock(m_logMutex);
    return CallRecordSeq(m_received.begin(), m_received.end());
}

void StandInState::ClearReceived()
{
    std::lock_guard<std::mutex> lock(m_logMutex);
    m_received.clear();
    m_receivedBytes = 0;
}

void StandInState::WaitWhileHeld()
{
    std::unique_lock<std::mutex> lock(m_gateMutex);
    // The condition is checked again after each wake-up, and a released gate lets callers through
    // whatever the answering switch says.
    m_gateCv.wait(lock, [this] { return m_answering || m_released; });
}

bool StandInState::Held()
{
    std::lock_guard<std::mutex> lock(m_gateMutex);
    return !m_answering && !m_released;
}

void StandInState::SetAnswering(bool on)
{
    std::lock_guard<std::mutex> lock(m_gateMutex);
    m_answering = on;
    m_gateCv.notify_all();
}

void StandInState::Release()
{
    {
        std::lock_guard<std::mutex> lock(m_gateMutex);
        m_released = true;
        m_gateCv.notify_all();
    }
    IceUtil::TimerPtr timer;
    {
        // The timer is taken out under the lock but destroyed after it is let go: destroy waits
        // for a running task, and a task that calls Later needs this same lock, so holding it
        // would deadlock.
        std::lock_guard<std::mutex> lock(m_timerMutex);
        timer.swap(m_timer);
    }
    if (timer)
        timer->destroy(); // waits for a task that runs now
}

namespace {

// Lets the timer run a plain function object, which the task owns until the timer lets go of it.
class Task : public IceUtil::TimerTask
{
public:
    explicit Task(std::function<void()> what) : m_what(std::move(what)) {}
    void runTimerTask() override { m_what(); }

private:
    std::function<void()> m_what;
};

} // namespace

void StandInState::OnSignOut(std::function<void(int)> what)
{
    std::lock_guard<std::mutex> lock(m_signOutMutex);
    m_signOut.push_back(std::move(what));
}

void StandInState::SignedOut(int userId)
{
    std::vector<std::function<void(int)>> hooks;
    {
        std::lock_guard<std::mutex> lock(m_signOutMutex);
        // The hooks run from a copy, outside the lock, so a hook may itself call OnSignOut; one
        // added that way is first called at the next sign-out.
        hooks = m_signOut;
    }
    for (const auto& hook : hooks)
        hook(userId);
}

bool StandInState::Later(std::function<void()> what)
{
    // Held through the scheduling, so that Release cannot destroy the timer between the check and
    // its use.
    std::lock_guard<std::mutex> lock(m_timerMutex);
    if (!m_timer)
        return false;
    m_timer->schedule(new Task(std::move(what)),
                      IceUtil::Time::milliSeconds(static_cast<IceUtil::Int64>(pushRetryDelay.count())));
    return true;
}

// Builds the offline answer without storing it, so asking about a user adds nothing to the
// presence map.
Zelk::PresenceRecord StandInState::PresenceOf(int userId) const
{
    auto it = presence.find(userId);
    if (it != presence.end())
        return it->second;
    Zelk::PresenceRecord offline;
    offline.userID = userId;
    offline.pDeviceID = 0;
    offline.pPresence = Zelk::Offline;
    offline.mDeviceID = 0;
    offline.mPresence = Zelk::Offline;
    offline.mdeviceType = 1;
    offline.mosPlatform = 1;
    return offline;
}

bool StandInState::ComeOnline(int userId, int deviceRegId)
{
    // Starting from the existing record keeps the user's mobile fields. If he is away on device 7,
    // signing in there returns true, a repeat returns false, and a sign-in on device 9 returns
    // true again.
    Zelk::PresenceRecord record = PresenceOf(userId);
    const bool changed = record.pPresence != kPresenceOnline || record.pDeviceID != deviceRegId;
    record.pDeviceID = deviceRegId;
    record.pPresence = kPresenceOnline;
    presence[userId] = record;
    return changed;
}

bool StandInState::GoOffline(int userId)
{
    auto it = presence.find(userId);
    if (it == presence.end())
        return false;
    const bool changed = it->second.pPresence != Zelk::Offline;
    // The whole record goes, mobile fields included, so PresenceOf then reports the user offline
    // everywhere.
    presence.erase(it);
    return changed;
}

bool StandInState::SignedInElsewhere(int userId, const std::string& exceptSession) const
{
    for (const auto& s : sessions)
        if (s.first != exceptSession && s.second.kind == "command" && s.second.userId == userId)
            return true;
    return false;
}

// The result points into the sessions map: use it only while the lock is held and the session has
// not been erased.
SessionEntry* StandInState::CallerSession(const Ice::Current& current)
{
    // The router adds these to every request it forwards
    // (Glacier2.AddConnectionContext). The certificate must be the one the
    // session was opened with, so naming another connection's address and
    // port is not enough to speak for it.
    std::string connection =
        ContextValue(current.ctx, "_con.remoteAddress") + ":" + ContextValue(current.ctx, "_con.remotePort");
    auto byConnection = sessionByConnection.find(connection);
    if (byConnection == sessionByConnection.end())
        return nullptr;
    auto it = sessions.find(byConnection->second);
    // A session without a certificate is refused outright, because a request lacking the peer
    // certificate reads as empty too and the two would match.
    if (it == sessions.end() || it->second.kind != "command" || it->second.certificate.empty() ||
        it->second.certificate != ContextValue(current.ctx, "_con.peerCert"))
        return nullptr;
    return &it->second;
}

bool StandInState::CallerOwnsDevice(int deviceRegId, const Ice::Current& current)
{
    // Takes the lock that CallerSession needs; the mutex is not recursive, so a caller already
    // holding it must not come through here.
    std::lock_guard<std::mutex> lock(mutex);
    SessionEntry* session = CallerSession(current);
    return session && session->deviceRegId == deviceRegId;
}

// Needs the lock held, which both TicketValid forms see to. The ticket is hashed and compared with
// the stored digest, as the plain ticket is not kept in the map.
SessionEntry* StandInState::SignedInCaller(int userId, const Zelk::ByteSeq& ticket, const Ice::Current& current)
{
    SessionEntry* session = CallerSession(current);
    auto it = tickets.find(userId);
    if (!session || session->userId != userId || it == tickets.end() || ticket.empty() ||
        it->second != AccountBook::TicketDigest(std::string(ticket.begin(), ticket.end())))
        return nullptr;
    return session;
}

bool StandInState::TicketValid(int userId, const Zelk::ByteSeq& ticket, const Ice::Current& current)
{
    std::lock_guard<std::mutex> lock(mutex);
    return SignedInCaller(userId, ticket, current) != nullptr;
}

bool StandInState::TicketValid(int userId, int deviceRegId, const Zelk::ByteSeq& ticket, const Ice::Current& current)
{
    std::lock_guard<std::mutex> lock(mutex);
    SessionEntry* session = SignedInCaller(userId, ticket, current);
    return session && session->deviceRegId == deviceRegId;
}

void StandInState::EraseSession(const std::string& key)
{
    auto it = sessions.find(key);
    if (it == sessions.end())
        return;
    auto byConnection = sessionByConnection.find(it->second.connection);
    // The index entry goes only if it still names this session. When a newer session has taken
    // over the same address and port, erasing the older one must leave the newer one reachable.
    if (byConnection != sessionByConnection.end() && byConnection->second == key)
        sessionByConnection.erase(byConnection);
    sessions.erase(it);
}

// Built on the steady clock, so changes to the system time do not stretch or cut short a time-out.
std::chrono::steady_clock::time_point StandInState::Now()
{
    std::lock_guard<std::mutex> lock(m_clockMutex);
    return std::chrono::steady_clock::now() + m_clockOffset;
}

long long StandInState::WallSeconds()
{
    std::lock_guard<std::mutex> lock(m_clockMutex);
    return static_cast<long long>(std::time(nullptr)) +
           std::chrono::duration_cast<std::chrono::seconds>(m_clockOffset).count();
}

void StandInState::AdvanceClock(std::chrono::seconds by)
{
    std::lock_guard<std::mutex> lock(m_clockMutex);
    // Steps add up: advancing by 60 and then 30 seconds puts both Now and WallSeconds 90 seconds
    // ahead.
    m_clockOffset += by;
}

} // namespace ZelkStandIn
