#pragma once

#include <ZelkStandIn/Control.h>

#include <string>
#include <vector>

namespace ZelkStandIn {

class Database;

// The stand-in's SMS gateway: no message leaves the machine. Every SMS the
// server accepted is written here as the gateway would have received it
// (sender, receivers' numbers, the content bytes as the client sent them),
// kept in the database, and read back by the control interface.
class SmsBook
{
public:
    explicit SmsBook(Database& db) : m_db(db) {}

    // Stores one accepted SMS; its id.
    int Add(const SentSms& sms);
    // Every stored SMS, oldest first.
    SentSmsSeq All() const;

private:
    Database& m_db;
};

} // namespace ZelkStandIn
