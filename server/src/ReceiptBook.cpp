#include "ReceiptBook.h"

#include <ctime>

namespace ZelkStandIn {

ReceiptBook::ReceiptBook(Clock clock) : m_clock(std::move(clock)) {}

long long ReceiptBook::Now() const { return m_clock ? m_clock() : static_cast<long long>(std::time(nullptr)); }

bool ReceiptBook::AsksForReceipts(const std::string& msgFlag) { return msgFlag.size() >= 2 && msgFlag[1] == '1'; }

void ReceiptBook::Register(int msgId, int sender, const std::vector<int>& receivers)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    Entry& entry = m_messages[msgId];
    entry.sender = sender;
    const long long now = Now();
    for (int id : receivers) {
        if (id == sender)
            continue;
        Row row;
        row.userId = id;
        row.lastUpdate = now;
        entry.rows.emplace(id, row);
    }
}

std::vector<std::pair<int, int>> ReceiptBook::MarkRead(int reader, const std::vector<int>& msgIds)
{
    std::vector<std::pair<int, int>> changed;
    std::lock_guard<std::mutex> lock(m_mutex);
    const long long now = Now();
    for (int id : msgIds) {
        auto m = m_messages.find(id);
        if (m == m_messages.end())
            continue;
        auto r = m->second.rows.find(reader);
        if (r == m->second.rows.end() || r->second.pcReport == "1")
            continue;
        r->second.pcReport = "1";
        r->second.lastUpdate = now;
        changed.emplace_back(id, m->second.sender);
    }
    return changed;
}

ReceiptBook::Access ReceiptBook::Rows(int msgId, int caller, long long since, std::vector<Row>& out) const
{
    std::lock_guard<std::mutex> lock(m_mutex);
    auto m = m_messages.find(msgId);
    if (m == m_messages.end())
        return kUnknown;
    if (m->second.sender != caller)
        return kNotSender;
    // At or after: a read in the same second as the newest row the client
    // holds must not be lost; a row sent twice only replaces itself.
    for (const auto& r : m->second.rows)
        if (since == 0 || r.second.lastUpdate >= since)
            out.push_back(r.second);
    return kGranted;
}

int ReceiptBook::Receivers(int msgId) const
{
    std::lock_guard<std::mutex> lock(m_mutex);
    auto m = m_messages.find(msgId);
    return m == m_messages.end() ? 0 : static_cast<int>(m->second.rows.size());
}

} // namespace ZelkStandIn
