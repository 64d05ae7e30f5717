#pragma once

#include "DemoCorp.h"
#include "DeviceCa.h"
#include "GroupBook.h"
#include "PasswordCipher.h"
#include "MessageStore.h"
#include "RosterBook.h"

#include <ZelkStandIn/Control.h>
#include <ZelkSlice/ZelkLogin.h>

#include <Glacier2/Session.h>
#include <Ice/Ice.h>

#include <condition_variable>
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
    std::map<int, std::string> tickets;           // userId -> login ticket bytes
    std::map<int, Zelk::PresenceRecord> presence; // users whose state is known
    Zelk::ClientVersionInfo offeredVersion;
    std::set<std::string> lockedAccounts; // login names
    std::map<std::string, int> loginRefusals; // login name -> result code
    std::map<int, int> pushesToDrop;          // userId -> how many of his next pushes to drop

    // Both keep their own locks: never call them with `mutex` held.
    GroupBook groups;
    MessageStore messages;
    RosterBook roster;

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

    // Checks the request header of a logged-in request.
    bool TicketValid(int userId, const Zelk::ByteSeq& ticket);

private:
    std::mutex m_logMutex;
    CallRecordSeq m_received;
    std::mutex m_gateMutex;
    std::condition_variable m_gateCv;
    bool m_answering = true;
    bool m_released = false;
};

typedef std::shared_ptr<StandInState> StandInStatePtr;

std::string Md5UpperHex(const std::string& text);

} // namespace ZelkStandIn
