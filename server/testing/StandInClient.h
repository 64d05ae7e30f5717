#pragma once

#include "StandInEnvironment.h"

#include <ZelkIce/CoordinatorProxy.h>
#include <ZelkSlice/ZelkLogin.h>

#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

namespace ZelkStandIn {

// How long the waits below wait unless told: only a failing test waits that
// long, and a loaded machine (stand-ins, routers and clients of other tests
// beside this one) can take many seconds for a push.
constexpr int kWaitSeconds = 90;

// Records a coordinator's signals as texts ("Success", "Error:-1",
// "InvalidDevice:201", ...) so a test can wait for one with a bounded wait.
class SignalLog : public sigslot::has_slots<>
{
public:
    // Disconnected before the members go: a coordinator signals on its own
    // threads (a session's end comes after its Close), and the base would
    // disconnect only once the events were destroyed.
    ~SignalLog() override { disconnect_all(); }

    void Attach(const ZelkIceLib::CoordinatorProxyPtr& coordinator);

    // Waits until count events beginning with prefix have arrived (counting
    // from the start), at most seconds long.
    bool WaitFor(const std::string& prefix, int seconds = kWaitSeconds, size_t count = 1);
    std::vector<std::string> Events();
    Zelk::CZelkError LastError();

private:
    void Add(const std::string& event);
    void OnSuccess(const ZelkIceLib::CoordinatorProxyPtr&) { Add("Success"); }
    void OnError(const ZelkIceLib::CoordinatorProxyPtr&, const Zelk::CZelkError& e);
    void OnDisconnect(const ZelkIceLib::CoordinatorProxyPtr&) { Add("Disconnect"); }
    void OnPingTimout(const ZelkIceLib::CoordinatorProxyPtr&) { Add("PingTimout"); }
    void OnUpdateCorpInfo(const ZelkIceLib::CoordinatorProxyPtr&) { Add("UpdateCorpInfo"); }
    void OnInvalidDevice(const ZelkIceLib::CoordinatorProxyPtr&, const Zelk::CZelkError& e);

    std::mutex m_mutex;
    std::condition_variable m_cv;
    std::vector<std::string> m_events;
    Zelk::CZelkError m_lastError;
};

// A push servant that records what arrives ("UserMsg:<msgID>",
// "CheckState:<code>", "UserState:<userID>:<presence>", "Notice:<type>",
// "SessionRead:<sessionId>:<index>", "Op0:<userId>:<type>",
// "ResTransfer:<taskId>:<code>:<size>:<uri>") and keeps the pushed messages.
class RecordingCallback : public Zelk::DeviceCallback
{
public:
    void notifyOp0(Ice::Int userId, Ice::Int type, bool, const Ice::Current&) override;
    void notifyUserState(Ice::Int userID, Ice::Int, Ice::Int, Ice::Int, Ice::Int presence, const Ice::Current&) override;
    void notifyOp2(Ice::Int, const Ice::Current&) override {}
    void notifyOp3(Ice::Int, const Ice::Current&) override {}
    void notifyResTransfer(const Zelk::ResTransResult& result, const Ice::Current&) override;
    void notifyUserMsg(const Zelk::SessionMessage& msg, const Ice::Current&) override;
    void notifyOp6(Ice::Int, const Zelk::AppMessage&, const Ice::Current&) override {}
    void notifyOp7(Ice::Int, Ice::Int sessionId, Ice::Int index, const Ice::Current&) override;
    void notifyMsgState(Ice::Int, Ice::Int, Ice::Int, Ice::Int, const Ice::Current&) override {}
    bool checkState(Ice::Int code, const Ice::Current&) override;
    void notifyOp10(const std::string& type, const std::string&, const Ice::Current&) override;

    // Waits until the event has arrived count times (counting from the start).
    bool WaitFor(const std::string& event, int seconds = kWaitSeconds, size_t count = 1);
    // Waits until at least count messages have arrived.
    bool WaitForMessages(size_t count, int seconds = kWaitSeconds);
    std::vector<std::string> Events();
    std::vector<Zelk::SessionMessage> Messages();
    // When each pushed message arrived, in the order of Messages().
    std::vector<std::chrono::steady_clock::time_point> Arrivals();

private:
    void Add(const std::string& event);

    std::mutex m_mutex;
    std::condition_variable m_cv;
    std::vector<std::string> m_events;
    std::vector<Zelk::SessionMessage> m_messages;
    std::vector<std::chrono::steady_clock::time_point> m_arrivals;
};
typedef IceUtil::Handle<RecordingCallback> RecordingCallbackPtr;

// Adds a RecordingCallback to the coordinator's session and registers it
// with setCallback.
RecordingCallbackPtr RegisterCallback(const ZelkIceLib::CoordinatorProxyPtr& coordinator);

// A device registered with the stand-in: its id and the key and certificate
// files, as the client keeps them.
struct TestDevice
{
    int deviceRegId = 0;
    int registerRetCode = -1;
    std::string computerId;
    std::string keyPem;
    std::string keyFile;
    std::string certFile;
};

Ice::Identity RouterIdentity(const StandInEnvironment& env);
Ice::Context IndexContext();
Ice::Context ActiveContext();
// The command context, with the corporation data versions of the demo corp
// (minus staleBy on lastUpdate, to provoke a refusal).
Ice::Context CommandContext(const TestDevice& device, long long staleBy = 0);
Ice::PropertiesPtr DeviceProperties(const TestDevice& device);
// A password in the cipher form the client sends a changed one in (the
// pair the client ships with, which this server keeps).
std::string PasswordCipherText(const std::string& plain);

// Opens an active session, calls registerDevice and writes priv.pem and
// cacert.pem into dir. Returns false (with a reason) on any failure.
bool RegisterTestDevice(const StandInEnvironment& env, const std::string& dir, const std::string& computerId,
                        TestDevice& device, std::string& reason);

// Connects a coordinator's command session for the device and waits for the
// outcome; true on SignalSuccess.
bool ConnectCommand(const StandInEnvironment& env, const ZelkIceLib::CoordinatorProxyPtr& coordinator,
                    SignalLog& log, const TestDevice& device);

// A demo user signed in through the router on a device of his own, the way
// the client does it: register the device, open the command session, log in
// and (optionally) register a push receiver.
class SignedInUser
{
public:
    SignedInUser() = default;
    ~SignedInUser() { Exit(); }
    SignedInUser(const SignedInUser&) = delete;
    SignedInUser& operator=(const SignedInUser&) = delete;

    // dir holds the device's key files; computerId tells devices apart (a
    // second device of the same user needs another one).
    // With a coordinator given, signs in on it (the process's own command
    // coordinator of a client under test) and only closes it at the end.
    bool SignIn(const StandInEnvironment& env, const std::string& dir, const std::string& account,
                const std::string& computerId, std::string& reason, bool withCallback = true,
                const ZelkIceLib::CoordinatorProxyPtr& coordinator = nullptr);
    // A new command connection of the same device (after the stand-in
    // restarted, say), without a new login: the sign-in and its ticket carry
    // over. Registers a new push receiver.
    bool Reconnect(const StandInEnvironment& env, std::string& reason);
    void Exit();

    const TestDevice& Device() const { return m_device; }

    int UserId() const { return m_login.userId; }
    int DeviceRegId() const { return m_device.deviceRegId; }
    const Zelk::ByteSeq& Ticket() const { return m_login.loginTicket; }
    const ZelkIceLib::CoordinatorProxyPtr& Command() const { return m_command; }
    const RecordingCallbackPtr& Pushes() const { return m_pushes; }

    // A request struct with the header of this user's login filled in.
    template <class Request>
    Request Header() const
    {
        Request req;
        req.deviceRegId = m_device.deviceRegId;
        req.userId = m_login.userId;
        req.loginTicket = m_login.loginTicket;
        return req;
    }

private:
    TestDevice m_device;
    Zelk::LoginResponse m_login;
    ZelkIceLib::CoordinatorProxyPtr m_command;
    bool m_borrowed = false;
    SignalLog m_log;
    RecordingCallbackPtr m_pushes;
};

// A demo user signed in on a device of his own ("computer-of-<account>",
// its key files in a folder named after the account in the stand-in's
// folder), with a push receiver; null, with the reason, on failure.
std::unique_ptr<SignedInUser> SignInAs(const StandInEnvironment& env, const std::string& account,
                                       std::string& reason);

// A text message from a signed-in user as a client sends it: the server fills
// in its id, index, session and time.
Zelk::SessionMessage TextMessage(const SignedInUser& from, int receiver, const std::string& text,
                                 int sessionType = 0);

template <class Prx>
Prx ServiceProxy(const ZelkIceLib::CoordinatorProxyPtr& coordinator, const std::string& identity)
{
    return Prx::uncheckedCast(coordinator->GetCacheSessionHelper()->communicator()->stringToProxy(identity));
}

} // namespace ZelkStandIn
