#pragma once

#include "AccountBook.h"
#include "Database.h"
#include "DemoCorp.h"
#include "DeviceCa.h"
#include "GroupBook.h"
#include "PasswordCipher.h"
#include "QrBinding.h"
#include "SmsBook.h"
#include "MessageStore.h"
#include "OrgBook.h"
#include "ReceiptBook.h"
#include "LoginLockout.h"
#include "RosterBook.h"
#include "SendRate.h"
#include "UpdatePackages.h"

#include <ZelkStandIn/Control.h>
#include <ZelkSlice/ZelkLogin.h>

#include <Glacier2/Session.h>
#include <Ice/Ice.h>
#include <IceUtil/Timer.h>

#include <chrono>
#include <condition_variable>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <vector>

namespace ZelkStandIn {

struct SessionEntry
{
    Ice::Identity identity;
    std::string kind; // "index", "active" or "command"
    int deviceRegId = 0;
    Glacier2::SessionControlPrx control;
    std::vector<Zelk::DeviceCallbackPrx> callbacks;
    // Command sessions only: the client's connection to the router
    // ("address:port") and the device certificate it presented, as the
    // router reports them with every request it forwards.
    std::string connection;
    std::string certificate;
    int userId = 0; // logged in through this session, 0 before login
    // Where this connection's last full session list page ended.
    SessionListCursor listCursor;
    unsigned long long serial = 0; // the order sessions were made in
};

// A PC's presence: online, away, busy (1, 2) or Zelk::Offline.
const int kPresenceOnline = 0;

// Everything the servants share. What must survive a restart is in the
// database (`db`, through the books); the connections, presence and the
// gates of the tests are in memory.
//
// Locks, in the order they may be taken: `mutex` (connections, devices,
// tickets, presence, the directory), then the database (a transaction), then
// the books' and the clock's own small locks. Inside a transaction nothing
// takes `mutex`: directory lookups and ticket checks come first, and pushes
// leave after the commit. Nothing slow runs under `mutex`.
class StandInState
{
public:
    explicit StandInState(const Ice::PropertiesPtr& props);
    ~StandInState();

    Database db;
    AccountBook accounts;
    DemoCorp corp;
    std::unique_ptr<DeviceCa> ca;
    std::string demoPasswordHash; // upper-case MD5 hex, what the client sends
    PasswordCipher passwordCipher; // StandIn.PasswordKey / StandIn.PasswordIV

    std::mutex mutex;
    std::map<int, Device> devices;                // loaded from and written through to `accounts`
    std::map<std::string, SessionEntry> sessions; // by identity text
    unsigned long long nextSessionSerial = 0;
    std::map<std::string, std::string> sessionByConnection; // connection -> identity text
    std::map<int, std::string> tickets;           // userId -> digest of the login ticket
    std::map<int, Zelk::PresenceRecord> presence; // users whose state is known
    Zelk::ClientVersionInfo offeredVersion;
    std::set<std::string> lockedAccounts; // login names
    std::map<std::string, int> loginRefusals; // login name -> result code
    std::map<int, int> pushesToDrop;          // userId -> how many of his next pushes to drop
    // Writes the device's record as it stands in `devices`. Call with the
    // lock held.
    void SaveDevice(int deviceRegId);

    // Each keeps its own lock (the database's): never call them with `mutex` held.
    GroupBook groups;
    MessageStore messages;
    ReceiptBook receipts;                     // read receipts of messages that ask for them
    LoginLockout lockout;                     // wrong passwords in a row
    RosterBook roster;
    OrgBook organisation;                     // the administrator's directory changes; with `mutex` held
    SendRate sendRate;                        // messages per user and second
    UpdatePackages packages;                  // what downloadPackage serves
    SmsBook sms;                              // the fake SMS gateway's record
    QrBinding qrBinding;                      // QR tokens (StandIn.QrTokenSeconds, 120) and bound devices
    int smsMaxReceivers;                      // StandIn.SmsMaxReceivers, 50: receivers of one SMS

    // Per-user caps that keep every list answer bounded.
    int maxGroupsPerUser;   // StandIn.MaxGroupsPerUser, 1000
    int maxContactsPerUser; // StandIn.MaxContactsPerUser, 2000

    // Pushes a receiver failed to take are tried again this often, this far apart.
    int pushRetries;                           // StandIn.PushRetries, 3
    std::chrono::milliseconds pushRetryDelay;  // StandIn.PushRetryMs, 2000
    // A push its receiver has not answered in this time has failed: a hung
    // client never holds the server's pushes (and their messages) for good.
    std::chrono::milliseconds pushTimeout;     // StandIn.PushTimeoutMs, 30000
    // Runs what after pushRetryDelay on the server's timer thread; false once
    // the server is stopping.
    bool Later(std::function<void()> what);

    // What a user holds until he signs out (his transfers) is let go by
    // these, each called with his id after his logout; call neither with
    // `mutex` held.
    void OnSignOut(std::function<void(int userId)> what);
    void SignedOut(int userId);

    void Record(const std::string& operation, const Ice::Context& ctx, const std::string& detail);
    CallRecordSeq Received();
    void ClearReceived();

    // Blocks the calling dispatch while answering is off.
    void WaitWhileHeld();
    // Whether answering is off now (a test holds the server).
    bool Held();
    void SetAnswering(bool on);
    void Release(); // at shutdown: never leave a dispatch waiting, stop the timer

    // The presence of a user; nobody known is offline everywhere. Call with
    // the lock held.
    Zelk::PresenceRecord PresenceOf(int userId) const;
    // A user's PC is online from his sign-in, or from the first command
    // session that carries his sign-in over (after a lost connection or a
    // restart of the server), until he logs out or the last command session
    // he is signed in through ends. Each returns true when what the others
    // are shown of his PC changed. Call with the lock held.
    bool ComeOnline(int userId, int deviceRegId);
    bool GoOffline(int userId);
    // Whether a command session other than the one named still carries the
    // user's sign-in. Call with the lock held.
    bool SignedInElsewhere(int userId, const std::string& exceptSession) const;

    // The one check of every logged-in request: the caller's connection
    // carries a command session on which this user logged in, and the ticket
    // is the user's current one. The second form also requires the device
    // number of the request to be the session's own device.
    bool TicketValid(int userId, const Zelk::ByteSeq& ticket, const Ice::Current& current);
    bool TicketValid(int userId, int deviceRegId, const Zelk::ByteSeq& ticket, const Ice::Current& current);

    // The command session the request came through, or null (anonymous
    // sessions, unknown connections, a certificate that does not match).
    // Call with the lock held.
    SessionEntry* CallerSession(const Ice::Current& current);
    // True when the request came through a command session of this device.
    bool CallerOwnsDevice(int deviceRegId, const Ice::Current& current);

    // Removes a session and its connection index. Call with the lock held.
    void EraseSession(const std::string& key);

    // The server's clock for time-outs (lock-outs); tests move it on.
    std::chrono::steady_clock::time_point Now();
    void AdvanceClock(std::chrono::seconds by);
    // Wall-clock seconds since 1970 on the same moved-on clock (the age of
    // a message that may still be recalled).
    long long WallSeconds();

private:
    // The caller's session when this user logged in on it with this ticket.
    SessionEntry* SignedInCaller(int userId, const Zelk::ByteSeq& ticket, const Ice::Current& current);

    std::mutex m_signOutMutex;
    std::vector<std::function<void(int)>> m_signOut;
    std::mutex m_logMutex;
    std::deque<CallRecord> m_received;
    size_t m_receivedBytes = 0;
    size_t m_receivedMax;
    size_t m_receivedBytesMax;
    std::mutex m_clockMutex;
    std::chrono::steady_clock::duration m_clockOffset{0};
    std::mutex m_timerMutex;
    IceUtil::TimerPtr m_timer;
    std::mutex m_gateMutex;
    std::condition_variable m_gateCv;
    bool m_answering = true;
    bool m_released = false;
};

typedef std::shared_ptr<StandInState> StandInStatePtr;

std::string Md5UpperHex(const std::string& text);

} // namespace ZelkStandIn
