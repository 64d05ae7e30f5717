#pragma once

#include <cstddef>
#include <functional>
#include <string>
#include <utility>
#include <vector>

namespace ZelkStandIn {

class Database;

// Read receipts of the messages that asked for them: per message its sender
// and one row per receiver, kept in the database. Only the sender may read a
// message's rows, and only a receiver may mark it read. Thread-safe.
class ReceiptBook
{
public:
    typedef std::function<long long()> Clock; // seconds since 1970

    struct Row
    {
        int userId = 0;
        std::string mobileReport = "0";
        std::string pcReport = "0";
        long long lastUpdate = 0;
    };

    enum Access { kUnknown, kNotSender, kGranted };

    explicit ReceiptBook(Database& db, Clock clock = Clock());

    // A message whose flag asks for receipts ("A1": second character '1').
    static bool AsksForReceipts(const std::string& msgFlag);

    // The sender is never a receiver of his own message.
    void Register(int msgId, int sender, const std::vector<int>& receivers);
    // Marks the messages read by the reader on his computer; returns the
    // (message, sender) pairs that changed. Ids of messages he did not
    // receive, or that ask for no receipts, are passed over.
    std::vector<std::pair<int, int>> MarkRead(int reader, const std::vector<int>& msgIds);
    // The rows changed at or after since (0: every row), receivers in order;
    // of more than limit (0: no limit) the newest changes, reads before
    // unread rows of the same time.
    Access Rows(int msgId, int caller, long long since, std::vector<Row>& out, size_t limit = 0) const;
    // The number of receivers of a registered message, 0 otherwise.
    int Receivers(int msgId) const;

private:
    long long Now() const;

    Database& m_db;
    Clock m_clock;
};

} // namespace ZelkStandIn
