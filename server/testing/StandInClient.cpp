/*
 * Plays the client in tests: it registers a device, connects with that device's key and
 * certificate, signs a user in and records what comes back. SignInAs leads through SignIn to
 * RegisterTestDevice, which uses a short-lived session of its own, then to ConnectCommand and the
 * login call. RecordingCallback (server pushes) and SignalLog (connection signals) turn callbacks
 * into strings under a mutex and wake whoever waits. Their event lists are not emptied here, so a
 * wait also counts events that came before it began.
 */
#include "StandInClient.h"

#include "StandInState.h"

#include <openssl/evp.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <memory>
#include <vector>

namespace ZelkStandIn {

namespace {

// The data version the contexts claim the client holds. CommandContext takes staleBy off it, so 10
// sends 1699999990.
const long long kDemoDataTime = 1700000000;

// A failed open is reported as well, since the stream keeps its error state through the write.
bool WriteFile(const std::string& path, const Zelk::ByteSeq& bytes)
{
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
    return static_cast<bool>(out);
}

} // namespace

void RecordingCallback::notifyOp0(Ice::Int userId, Ice::Int type, bool, const Ice::Current&)
{
    Add("Op0:" + std::to_string(userId) + ":" + std::to_string(type));
}

void RecordingCallback::notifyUserState(Ice::Int userID, Ice::Int, Ice::Int, Ice::Int, Ice::Int presence,
                                        const Ice::Current&)
{
    Add("UserState:" + std::to_string(userID) + ":" + std::to_string(presence));
}

void RecordingCallback::notifyUserMsg(const Zelk::SessionMessage& msg, const Ice::Current&)
{
    {
        // This block must end before Add, which locks the same non-recursive mutex. Storing the
        // message first means that a waiter woken by Add finds it, and filling both lists under
        // one lock keeps their indexes matched.
        std::lock_guard<std::mutex> lock(m_mutex);
        m_messages.push_back(msg);
        m_arrivals.push_back(std::chrono::steady_clock::now());
    }
    Add("UserMsg:" + std::to_string(msg.msgID));
}

// Gives "ResTransfer:task:code:size:uri", for example "ResTransfer:7:0:1024:" followed by the uri.
// Tests have to match the whole string, because WaitFor here compares for equality.
void RecordingCallback::notifyResTransfer(const Zelk::ResTransResult& result, const Ice::Current&)
{
    Add("ResTransfer:" + std::to_string(result.taskId) + ":" + std::to_string(result.code) + ":" +
        std::to_string(result.size) + ":" + result.uri);
}

void RecordingCallback::notifyOp7(Ice::Int, Ice::Int sessionId, Ice::Int index, const Ice::Current&)
{
    Add("SessionRead:" + std::to_string(sessionId) + ":" + std::to_string(index));
}

// Looks at the stored messages, not the event strings, but relies on the notify in Add to wake it.
// Returns at once when enough have arrived already, and false when the time runs out first.
bool RecordingCallback::WaitForMessages(size_t count, int seconds)
{
    std::unique_lock<std::mutex> lock(m_mutex);
    return m_cv.wait_for(lock, std::chrono::seconds(seconds), [&] { return m_messages.size() >= count; });
}

// Returns a copy made under the lock, so a test can walk it while further callbacks append.
std::vector<std::string> RecordingCallback::Events()
{
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_events;
}

std::vector<std::chrono::steady_clock::time_point> RecordingCallback::Arrivals()
{
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_arrivals;
}

std::vector<Zelk::SessionMessage> RecordingCallback::Messages()
{
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_messages;
}

bool RecordingCallback::checkState(Ice::Int code, const Ice::Current&)
{
    Add("CheckState:" + std::to_string(code));
    return true;
}

void RecordingCallback::notifyOp10(const std::string& type, const std::string&, const Ice::Current&)
{
    Add("Notice:" + type);
}

// Wakes all waiters, since they may be waiting for different events or for a message count.
void RecordingCallback::Add(const std::string& event)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    m_events.push_back(event);
    m_cv.notify_all();
}

// Counts exact matches since the recorder was made. To wait for a second equal event, pass count
// 2; with 1 the first one satisfies the wait again.
bool RecordingCallback::WaitFor(const std::string& event, int seconds, size_t count)
{
    std::unique_lock<std::mutex> lock(m_mutex);
    return m_cv.wait_for(lock, std::chrono::seconds(seconds), [&] {
        return static_cast<size_t>(std::count(m_events.begin(), m_events.end(), event)) >= count;
    });
}

// Needs a connected coordinator, as both the servant and the setCallback call go through its
// session. The servant gets a fresh UUID as its identity, so several receivers don't collide. The
// unchecked casts save a round trip, but setCallback is a remote call and can throw an Ice
// exception, which the callers here catch.
RecordingCallbackPtr RegisterCallback(const ZelkIceLib::CoordinatorProxyPtr& coordinator)
{
    Glacier2::SessionHelperPtr helper = coordinator->GetCacheSessionHelper();
    RecordingCallbackPtr servant = new RecordingCallback;
    Zelk::DeviceCallbackPrx cb = Zelk::DeviceCallbackPrx::uncheckedCast(helper->addWithUUID(servant));
    Zelk::DeviceSessionPrx::uncheckedCast(helper->session())->setCallback(cb);
    return servant;
}

// Attach before calling Connect: the outcome arrives as a signal, and one raised earlier would not
// be in the log.
void SignalLog::Attach(const ZelkIceLib::CoordinatorProxyPtr& coordinator)
{
    ZelkIceLib::SignalNotify* s = coordinator->GetSingalObserver();
    s->SignalSuccess.connect(this, &SignalLog::OnSuccess);
    s->SignalError.connect(this, &SignalLog::OnError);
    s->SignalDisconnect.connect(this, &SignalLog::OnDisconnect);
    s->SignalPingTimout.connect(this, &SignalLog::OnPingTimout);
    s->SignalUpdateCorpInfo.connect(this, &SignalLog::OnUpdateCorpInfo);
    s->SignalInvalidDevice.connect(this, &SignalLog::OnInvalidDevice);
}

void SignalLog::Add(const std::string& event)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    m_events.push_back(event);
    m_cv.notify_all();
}

void SignalLog::OnError(const ZelkIceLib::CoordinatorProxyPtr&, const Zelk::CZelkError& e)
{
    {
        // The error is stored before its event is added, so a test that has waited for "Error:"
        // can read LastError. The lock is let go first because Add takes it again.
        std::lock_guard<std::mutex> lock(m_mutex);
        m_lastError = e;
    }
    Add("Error:" + std::to_string(e.code));
}

// Shares the last-error slot with OnError, so LastError gives whichever of the two came latest.
void SignalLog::OnInvalidDevice(const ZelkIceLib::CoordinatorProxyPtr&, const Zelk::CZelkError& e)
{
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_lastError = e;
    }
    Add("InvalidDevice:" + std::to_string(e.code));
}

// Matches by prefix, unlike RecordingCallback's wait: "Error:" accepts any code, and "Error:1"
// also accepts "Error:12".
bool SignalLog::WaitFor(const std::string& prefix, int seconds, size_t count)
{
    std::unique_lock<std::mutex> lock(m_mutex);
    return m_cv.wait_for(lock, std::chrono::seconds(seconds), [&] {
        size_t seen = 0;
        for (auto& e : m_events)
            if (e.rfind(prefix, 0) == 0)
                ++seen;
        return seen >= count;
    });
}

std::vector<std::string> SignalLog::Events()
{
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_events;
}

Zelk::CZelkError SignalLog::LastError()
{
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_lastError;
}

// A Glacier2 router goes by the name "router" with its instance name as the category, so this must
// follow the instance the environment started.
Ice::Identity RouterIdentity(const StandInEnvironment& env)
{
    Ice::Identity id;
    id.name = "router";
    id.category = env.InstanceName();
    return id;
}

// The base of the other contexts: ActiveContext overrides entries of this one, and CommandContext
// overrides entries of that. A key changed here changes in all three.
Ice::Context IndexContext()
{
    Ice::Context ctx;
    ctx["DeviceID"] = "";
    ctx["CorpUrlVersion"] = "";
    ctx["CorpConfigVersion"] = "";
    ctx["SesseionType"] = "index";
    ctx["CorpID"] = "";
    ctx["Signature"] = "";
    ctx["VerString"] = "v5.0.0.1";
    return ctx;
}

// The corporation number is the same one the registration and login requests carry as corpId.
Ice::Context ActiveContext()
{
    Ice::Context ctx = IndexContext();
    ctx["SesseionType"] = "active";
    ctx["CorpID"] = "1001";
    ctx["CorpUrlVersion"] = std::to_string(kDemoDataTime);
    ctx["CorpConfigVersion"] = std::to_string(kDemoDataTime);
    return ctx;
}

// AES-128-CBC with the cipher's default padding, written as upper-case hex. Key and IV are fixed,
// so equal input gives equal text. Padding always adds 1 to 16 bytes: 6 characters become one
// block and 32 hex digits, while 16 characters become two blocks and 64 digits.
std::string PasswordCipherText(const std::string& plain)
{
    static const unsigned char kKey[] = "qqqqqqqqqqqqqqqq";
    static const unsigned char kIv[] = {0x5A, 0x3C, 0x9E, 0x17, 0xB2, 0xD4, 0x6F, 0x08,
                                        0x81, 0xE7, 0xC3, 0xA5, 0x9D, 0x2B, 0x6F, 0x40};
    std::unique_ptr<EVP_CIPHER_CTX, decltype(&EVP_CIPHER_CTX_free)> ctx(EVP_CIPHER_CTX_new(), &EVP_CIPHER_CTX_free);
    // The spare 32 bytes hold the padding, which adds at most one block of 16.
    std::vector<unsigned char> out(plain.size() + 32);
    int len = 0, total = 0;
    EVP_EncryptInit_ex(ctx.get(), EVP_aes_128_cbc(), nullptr, kKey, kIv);
    EVP_EncryptUpdate(ctx.get(), out.data(), &len, reinterpret_cast<const unsigned char*>(plain.data()),
                      static_cast<int>(plain.size()));
    total = len;
    // Writes the last, padded block behind what the update produced. For a 6-byte text the update
    // yields 0 bytes and this call yields 16.
    EVP_EncryptFinal_ex(ctx.get(), out.data() + total, &len);
    total += len;
    static const char digits[] = "0123456789ABCDEF";
    std::string hex;
    for (int i = 0; i < total; ++i) {
        // High half of the byte first, then the low half: 0x5A becomes "5A".
        hex += digits[out[static_cast<size_t>(i)] >> 4];
        hex += digits[out[static_cast<size_t>(i)] & 15];
    }
    return hex;
}

// Needs a device filled in by RegisterTestDevice, since the signature is made with its private
// key. The signed text is the device number directly followed by the computer id: 42 and "pc" give
// "42pc".
Ice::Context CommandContext(const TestDevice& device, long long staleBy)
{
    Ice::Context ctx = ActiveContext();
    std::string id = std::to_string(device.deviceRegId);
    ctx["SesseionType"] = "command";
    ctx["DeviceID"] = id;
    ctx["Signature"] = SignForTest(device.keyPem, id + device.computerId);
    ctx["CorpInfoVersion"] = std::to_string(kDemoDataTime - staleBy);
    return ctx;
}

// IceSSL loads both files by path, so they must still exist when the connection is made.
Ice::PropertiesPtr DeviceProperties(const TestDevice& device)
{
    Ice::PropertiesPtr props = ZelkIceLib::CoordinatorProxy::createProperties();
    props->setProperty("IceSSL.CertFile", device.certFile);
    props->setProperty("IceSSL.KeyFile", device.keyFile);
    return props;
}

// Connects without a client certificate, because the device has none until the server answers. The
// file names are fixed, so each device needs a folder of its own or it overwrites another's key.
bool RegisterTestDevice(const StandInEnvironment& env, const std::string& dir, const std::string& computerId,
                        TestDevice& device, std::string& reason)
{
    ZelkIceLib::CoordinatorProxyPtr active = new ZelkIceLib::CoordinatorProxy("test-active");
    active->Init();
    SignalLog log;
    log.Attach(active);
    bool ok = false;
    if (!active->Connect(env.Host(), env.RouterPort(), RouterIdentity(env), "", "", true, ActiveContext(),
                         ZelkIceLib::CoordinatorProxy::createProperties())) {
        reason = "Connect refused to start";
    } else if (!log.WaitFor("Success") ) {
        reason = "no active session";
    } else {
        try {
            Zelk::RegisterDeviceRequest req;
            req.computerId = computerId;
            req.corpId = 1001;
            req.clientVersion = "v5.0.0.1";
            req.reserved1 = 0;
            req.reserved2 = 0;
            req.osVersion = "6.1";
            Zelk::RegisterDeviceResponse resp =
                ServiceProxy<Zelk::DeviceManagerPrx>(active, "Zelk.DeviceManager.ID")->registerDevice(req);
            // The answer is copied before it is judged, so a test can still read the code of a
            // refused registration.
            device.registerRetCode = resp.retCode;
            device.deviceRegId = resp.deviceRegId;
            device.computerId = computerId;
            device.keyPem.assign(resp.privateKey.begin(), resp.privateKey.end());
            device.keyFile = dir + "/priv.pem";
            device.certFile = dir + "/cacert.pem";
            // Code 202 counts as success beside 0. The files are written just for these two, as
            // the && stops at a refusal.
            ok = (resp.retCode == 0 || resp.retCode == 202) && WriteFile(device.keyFile, resp.privateKey) &&
                 WriteFile(device.certFile, resp.certificate);
            if (!ok)
                reason = "registerDevice answered " + std::to_string(resp.retCode);
        } catch (const Ice::Exception& ex) {
            reason = std::string("registerDevice failed: ") + ex.what();
        }
    }
    // Timeouts, refusals and Ice exceptions all come through here, since the branches above set a
    // reason instead of returning.
    active->Exit();
    return ok;
}

// Connect merely starts the attempt, and its outcome comes as a signal. The log must already be
// attached and hold no earlier "Success", or the wait would end on the old one.
bool ConnectCommand(const StandInEnvironment& env, const ZelkIceLib::CoordinatorProxyPtr& coordinator,
                    SignalLog& log, const TestDevice& device)
{
    Zelk::ZelkEndpoint ep;
    ep.host = env.Host();
    ep.port = env.RouterPort();
    ep.secure = true;
    if (!coordinator->Connect(Zelk::ZelkEndpointSeq(1, ep), RouterIdentity(env), CommandContext(device),
                              DeviceProperties(device)))
        return false;
    return log.WaitFor("Success");
}

// Each step needs the one before: registration yields the key, the key opens the command session,
// and the login goes over that session. On failure reason says which step stopped it.
bool SignedInUser::SignIn(const StandInEnvironment& env, const std::string& dir, const std::string& account,
                          const std::string& computerId, std::string& reason, bool withCallback,
                          const ZelkIceLib::CoordinatorProxyPtr& coordinator)
{
    if (!RegisterTestDevice(env, dir, computerId, m_device, reason))
        return false;
    // A coordinator passed in stays the caller's: it is not initialised here, and Exit closes its
    // connection without shutting it down.
    m_borrowed = coordinator.get() != nullptr;
    m_command = m_borrowed ? coordinator : new ZelkIceLib::CoordinatorProxy("command-" + account);
    if (!m_borrowed)
        m_command->Init();
    m_log.Attach(m_command);
    if (!ConnectCommand(env, m_command, m_log, m_device)) {
        reason = "no command session";
        return false;
    }
    try {
        Zelk::LoginRequest req;
        req.deviceRegId = m_device.deviceRegId;
        req.account = account;
        // The password every demo user has, as standin.sh was told it.
        const char* password = std::getenv("ZELK_STANDIN_PASSWORD");
        // An unset or empty variable falls back to the default. The request carries the upper-case
        // MD5 of the password, not the text.
        req.password = Md5UpperHex(password && *password ? password : "123456");
        req.corpId = 1001;
        req.reserved = 0;
        m_login = ServiceProxy<Zelk::UserManagerPrx>(m_command, "Zelk.UserManager.ID")->login(req);
        if (m_login.retCode != 0) {
            reason = "login answered " + std::to_string(m_login.retCode);
            return false;
        }
        if (withCallback)
            m_pushes = RegisterCallback(m_command);
    } catch (const Ice::Exception& ex) {
        reason = std::string("sign-in failed: ") + ex.what();
        return false;
    }
    return true;
}

// Opens a new command session for the same device without registering or logging in again, so the
// earlier login answer stays in place. The new coordinator is this object's own even if the first
// was borrowed. A push receiver is registered whether or not SignIn had one, and it replaces the
// earlier recorder.
bool SignedInUser::Reconnect(const StandInEnvironment& env, std::string& reason)
{
    Exit();
    m_borrowed = false;
    m_command = new ZelkIceLib::CoordinatorProxy("command-again");
    m_command->Init();
    SignalLog log; // this connection's own outcome, not the first one's
    log.Attach(m_command);
    if (!ConnectCommand(env, m_command, log, m_device)) {
        reason = "no command session";
        return false;
    }
    try {
        m_pushes = RegisterCallback(m_command);
    } catch (const Ice::Exception& ex) {
        reason = std::string("push receiver refused: ") + ex.what();
        return false;
    }
    return true;
}

void SignedInUser::Exit()
{
    if (m_command) {
        if (m_borrowed)
            m_command->Close();
        else
            m_command->Exit();
        // Clearing the pointer makes a second Exit do nothing.
        m_command = nullptr;
    }
}

// Folder and computer id both derive from the account, so two accounts never share key files, and
// signing in again presents the same computer id.
std::unique_ptr<SignedInUser> SignInAs(const StandInEnvironment& env, const std::string& account,
                                       std::string& reason)
{
    const std::string dir = env.Dir() + "/" + account;
    std::error_code ec;
    // An existing folder is no error. If it can't be made, writing the key file fails and the
    // sign-in returns false.
    std::filesystem::create_directories(dir, ec);
    auto user = std::make_unique<SignedInUser>();
    if (!user->SignIn(env, dir, account, "computer-of-" + account, reason))
        return nullptr;
    return user;
}

// Use it after a sign-in, as the sender and device numbers come from that user. The text is copied
// byte for byte without a terminator, and the send time is in whole seconds.
Zelk::SessionMessage TextMessage(const SignedInUser& from, int receiver, const std::string& text, int sessionType)
{
    Zelk::SessionMessage msg;
    msg.msgID = 0;
    msg.msgIndex = 0;
    msg.sessionID = 0;
    msg.senderDepartment = 0;
    msg.coloration = 0;
    msg.sender = from.UserId();
    msg.receiver = receiver;
    msg.deviceID = from.DeviceRegId();
    msg.sessionType = sessionType;
    msg.contentType = 4;
    msg.content.assign(text.begin(), text.end());
    msg.sendTime = std::time(nullptr);
    return msg;
}

} // namespace ZelkStandIn
