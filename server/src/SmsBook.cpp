/*
 * Keeps accepted SMS in two tables: one row for the message and one row per receiver number, tied
 * to it by the message id. Add writes both inside one transaction, and All reads them back in two
 * passes, messages first and then the numbers of each.
 */
#include "SmsBook.h"

#include "Database.h"

namespace ZelkStandIn {

int SmsBook::Add(const SentSms& sms)
{
    Database::Transaction tx(m_db);
    const int id = static_cast<int>(m_db.NextId("sms"));
    m_db.Exec("INSERT INTO sms_gateway (id, sender_id, sender_name, receiver_text, send_time, content) "
              "VALUES (?1, ?2, ?3, ?4, ?5, ?6)",
              id, sms.senderId, sms.senderName, sms.receiverText, static_cast<long long>(sms.sendTime), sms.content);
    // The position in the list is stored because All sorts by it: numbers A, B, C get seq 0, 1, 2
    // and come back in that order.
    int seq = 0;
    for (const std::string& number : sms.phoneNumbers)
        m_db.Exec("INSERT INTO sms_gateway_to (sms_id, seq, phone) VALUES (?1, ?2, ?3)", id, seq++, number);
    tx.Commit();
    return id;
}

SentSmsSeq SmsBook::All() const
{
    SentSmsSeq out;
    Database::Transaction tx(m_db);
    Database::Statement st = m_db.Query(
        "SELECT id, sender_id, sender_name, receiver_text, send_time, content FROM sms_gateway ORDER BY id");
    while (st.Step()) {
        SentSms sms;
        sms.id = st.Int(0);
        sms.senderId = st.Int(1);
        sms.senderName = st.Text(2);
        sms.receiverText = st.Text(3);
        sms.sendTime = st.Int64(4);
        // Read as a blob, since the content is the client's raw bytes and need not be valid text.
        const std::vector<unsigned char> content = st.Blob(5);
        sms.content.assign(content.begin(), content.end());
        out.push_back(sms);
    }
    for (SentSms& sms : out) {
        Database::Statement to = m_db.Query("SELECT phone FROM sms_gateway_to WHERE sms_id = ?1 ORDER BY seq", sms.id);
        while (to.Step())
            sms.phoneNumbers.push_back(to.Text(0));
    }
    return out;
}

} // namespace ZelkStandIn
