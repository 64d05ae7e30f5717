/*
 * Keeps receipts in two tables, one row per message for its sender and one per message and
 * receiver. Register creates the rows, MarkRead flips a receiver's row and tells whose message it
 * was, and Rows hands them out after comparing the caller with the stored sender. The methods that
 * touch the database each open their own transaction; the time comes from the given clock, or from
 * the system when there is none.
 */
#include "ReceiptBook.h"

#include "Database.h"

#include <algorithm>
#include <ctime>

namespace ZelkStandIn {

typedef Database::Transaction Transaction;

ReceiptBook::ReceiptBook(Database& db, Clock clock) : m_db(db), m_clock(std::move(clock)) {}

long long ReceiptBook::Now() const { return m_clock ? m_clock() : static_cast<long long>(std::time(nullptr)); }

bool ReceiptBook::AsksForReceipts(const std::string& msgFlag) { return msgFlag.size() >= 2 && msgFlag[1] == '1'; }

void ReceiptBook::Register(int msgId, int sender, const std::vector<int>& receivers)
{
    const long long now = Now();
    Transaction tx(m_db);
    // Update first, insert when no row was there: registering a message again replaces its sender.
    m_db.Exec("UPDATE receipt_senders SET sender = ?2 WHERE msg_id = ?1", msgId, sender);
    if (m_db.Changes() == 0)
        m_db.Exec("INSERT INTO receipt_senders (msg_id, sender) VALUES (?1, ?2)", msgId, sender);
    for (int id : receivers)
        if (id != sender)
            m_db.Exec("INSERT OR IGNORE INTO receipts (msg_id, user_id, last_update) VALUES (?1, ?2, ?3)", msgId, id,
                      now);
    tx.Commit();
}

std::vector<std::pair<int, int>> ReceiptBook::MarkRead(int reader, const std::vector<int>& msgIds)
{
    std::vector<std::pair<int, int>> changed;
    const long long now = Now();
    Transaction tx(m_db);
    for (int id : msgIds) {
        // The last condition lets just the first read count: a repeat, or an id twice in the list,
        // changes no row, so nothing is reported and last_update keeps the first time.
        m_db.Exec("UPDATE receipts SET pc_report = '1', last_update = ?3 WHERE msg_id = ?1 AND user_id = ?2 AND "
                  "pc_report <> '1'",
                  id, reader, now);
        if (m_db.Changes() > 0)
            changed.emplace_back(id, static_cast<int>(m_db.Scalar(0, "SELECT sender FROM receipt_senders WHERE "
                                                                     "msg_id = ?1",
                                                                  id)));
    }
    tx.Commit();
    return changed;
}

ReceiptBook::Access ReceiptBook::Rows(int msgId, int caller, long long since, std::vector<Row>& out,
                                      size_t limit) const
{
    Transaction tx(m_db);
    Database::Statement sender = m_db.Query("SELECT sender FROM receipt_senders WHERE msg_id = ?1", msgId);
    if (!sender.Step())
        return kUnknown;
    if (sender.Int(0) != caller)
        return kNotSender;
    // At or after: a read in the same second as the newest row the client
    // holds must not be lost; a row sent twice only replaces itself.
    Database::Statement rows = m_db.Query(
        "SELECT user_id, mobile_report, pc_report, last_update FROM receipts WHERE msg_id = ?1 AND (?2 = 0 OR "
        "last_update >= ?2) ORDER BY last_update DESC, pc_report DESC, user_id LIMIT ?3",
        msgId, since, limit == 0 ? -1LL : static_cast<long long>(limit));
    // The caller's vector may already hold rows; those stay in front and are not sorted.
    const size_t first = out.size();
    while (rows.Step()) {
        Row row;
        row.userId = rows.Int(0);
        row.mobileReport = rows.Text(1);
        row.pcReport = rows.Text(2);
        row.lastUpdate = rows.Int64(3);
        out.push_back(row);
    }
    tx.Commit();
    // The query puts the newest changes first so that its limit cuts the oldest. With a limit of
    // 2, receivers 5, 3 and 9 changed at 30, 20 and 10 leave 5 and 3, returned as 3, 5.
    std::sort(out.begin() + static_cast<std::ptrdiff_t>(first), out.end(),
              [](const Row& a, const Row& b) { return a.userId < b.userId; });
    return kGranted;
}

int ReceiptBook::Receivers(int msgId) const
{
    Transaction tx(m_db);
    const int count = static_cast<int>(m_db.Scalar(0, "SELECT count(*) FROM receipts WHERE msg_id = ?1", msgId));
    tx.Commit();
    return count;
}

} // namespace ZelkStandIn
