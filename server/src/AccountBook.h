#pragma once

#include "DeviceCa.h"

#include <ZelkSlice/ZelkLogin.h>

#include <map>
#include <string>
#include <utility>
#include <vector>

namespace ZelkStandIn {

class Database;
class DemoCorp;

struct Device
{
    int id = 0;
    std::string computerId;
    std::string certificatePem;
    bool invalid = false;
    int userId = 0; // logged in on this device, 0 when none
};

// What the login path keeps across restarts: registered devices and who is
// signed in on them, the current login ticket of each user (as a digest),
// passwords users changed (as a salted slow hash), what users changed of
// their directory record, and device keys made ahead. The connection state
// keeps devices and tickets in memory too and writes each change through.
class AccountBook : public DeviceKeyStore
{
public:
    explicit AccountBook(Database& db) : m_db(db) {}

    std::map<int, Device> LoadDevices();
    void SaveDevice(const Device& device);
    int NewDeviceId();

    // The digest a ticket is kept and compared as.
    static std::string TicketDigest(const std::string& ticket);
    std::map<int, std::string> LoadTicketDigests();
    void SaveSignIn(int userId, const std::string& ticketDigest);
    void DropSignIn(int userId);

    // Whether digest (the upper- or lower-case MD5 hex the client sends)
    // signs the user in: his own password when he changed it, else the demo
    // password's digest.
    bool PasswordMatches(int userId, const std::string& digest, const std::string& demoDigest);
    void SetPassword(int userId, const std::string& digest);

    // The user's own fields of his directory record.
    void SaveProfile(const Zelk::UserSummary& user, const Zelk::UserDetailInfo& detail);
    void ApplyProfiles(DemoCorp& corp);

    std::vector<std::pair<long long, std::string>> LoadKeys() override;
    long long AddKey(const std::string& pem) override;
    void RemoveKey(long long id) override;

private:
    Database& m_db;
};

} // namespace ZelkStandIn
