#pragma once

#include "DemoCorp.h"
#include "DeviceCa.h"
#include "GroupBook.h"
#include "PasswordCipher.h"
#include "MessageStore.h"
#include "ReceiptBook.h"
#include "LoginLockout.h"
#include "RosterBook.h"
#include "UpdatePackages.h"

#include <ZelkStandIn/Control.h>
#include <ZelkSlice/ZelkLogin.h>

#include <Glacier2/Session.h>
#include <Ice/Ice.h>

#include <chrono>
#include <condition_variable>
#include <deque>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <vector>

namespace ZelkStandIn {

struct Device
{
    int id = 0;
    std::string computerId;
    std::string certificatePem;
    bool invalid = false;
    int userId = 0; // logged in on this device, 0 when none
};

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
};

// Everything the servants share. One lock; nothing slow runs under it.
class StandInState
{
public:
    StandInState(const Ice::PropertiesPtr& props);

    DemoCorp corp;
    std::unique_ptr<DeviceCa> ca;
    std::string demoPasswordHash; // upper-case MD5 hex, what the client sends
    // Passwords users changed (upper-case MD5 hex), under the lock; the others
    // keep the demo password.
    std::map<int, std::string> passwordHashes;
    PasswordCipher passwordCipher; // StandIn.PasswordKey / StandIn.PasswordIV
    // The password hash the user signs in with now. Call with the lock held.
    std::string PasswordHashOf(int userId) const;

    std::mutex mutex;
    std::map<int, Device> devices;
    int nextDeviceId = 100;
    std::map<std::string, SessionEntry> sessions; // by identity text
    std::map<std::string, std::string> sessionByConnection; // connection -> identity text
    std::map<int, std::string> tickets;           // userId -> login ticket bytes
    std::map<int, Zelk::PresenceRecord> presence; // users whose state is known
    Zelk::ClientVersionInfo offeredVersion;
    std::set<std::string> lockedAccounts; // login names
    std::map<std::string, int> loginRefusals; // login name -> result code
    std::map<int, int> pushesToDrop;          // userId -> how many of his next pushes to drop

    // Both keep their own locks: never call them with `mutex` held.
    GroupBook groups;
    MessageStore messages;
    ReceiptBook receipts;                     // read receipts of messages that ask for them
    LoginLockout lockout;                     // wrong passwords in a row
    RosterBook roster;
    UpdatePackages packages;                  // what downloadPackage serves

    void Record(const std::string& operation, const Ice::Context& ctx, const std::string& detail);
    CallRecordSeq Received();
    void ClearReceived();

    // Blocks the calling dispatch while answering is off.
    void WaitWhileHeld();
    void SetAnswering(bool on);
    void Release(); // at shutdown: never leave a dispatch waiting

    // The presence of a user; nobody known is offline everywhere. Call with
    // the lock held.
    Zelk::PresenceRecord PresenceOf(int userId) const;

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

private:
    // The caller's session when this user logged in on it with this ticket.
    SessionEntry* SignedInCaller(int userId, const Zelk::ByteSeq& ticket, const Ice::Current& current);

    std::mutex m_logMutex;
    std::deque<CallRecord> m_received;
    size_t m_receivedBytes = 0;
    size_t m_receivedMax;
    size_t m_receivedBytesMax;
    std::mutex m_clockMutex;
    std::chrono::steady_clock::duration m_clockOffset{0};
    std::mutex m_gateMutex;
    std::condition_variable m_gateCv;
    bool m_answering = true;
    bool m_released = false;
};

typedef std::shared_ptr<StandInState> StandInStatePtr;

std::string Md5UpperHex(const std::string& text);

} // namespace ZelkStandIn
