/*
 * Takes an SMS request through login, right, size and content checks, gathers its receivers, then
 * writes it twice: to the gateway's book and as a message in the sender's SMS session. A check
 * that fails ends the call with a retCode before either write. The state's mutex is held here just
 * for short looks at the directory data, while both writes share one database transaction. Marking
 * a session read starts the same way (record, wait while held, check the ticket) and then does its
 * work in a transaction of its own.
 */
#include "SMSMessageI.h"

#include "MessageCommon.h"
#include "MessageLimits.h"
#include "Push.h"
#include "ServiceCommon.h"

#include <json/reader.h>

#include <memory>
#include <set>

namespace ZelkStandIn {

namespace {

// Also the answer to a request for a corpId other than the demo one, not only to a sender without
// the right.
const int kNoSmsRight = 302;

// UTF-16 units of a UTF-8 text that IsUtf8 accepted.
size_t Utf16Length(const std::string& text)
{
    // Counts the bytes that start a character, and four-byte starts twice: "a", "é" and U+1F600
    // are 1 + 2 + 4 = 7 bytes but 1 + 1 + 2 = 4 units.
    size_t n = 0;
    for (unsigned char c : text) {
        if ((c & 0xC0) != 0x80)
            ++n;
        if ((c & 0xF8) == 0xF0)
            ++n; // a character beyond the first plane takes two units
    }
    return n;
}

// The text of the content JSON the client writes ({"content":[{"text":...,
// "type":0}], "font":{...}}); false when the content is not of that shape.
bool ContentText(const Zelk::ByteSeq& content, std::string& text)
{
    const std::string raw(content.begin(), content.end());
    Json::CharReaderBuilder builder;
    builder["stackLimit"] = 16;
    std::unique_ptr<Json::CharReader> reader(builder.newCharReader());
    Json::Value root;
    std::string errors;
    // The object test has to come before root["content"], since JsonCpp allows a lookup by name on
    // objects and null only; the same goes for each item below.
    if (!reader->parse(raw.data(), raw.data() + raw.size(), &root, &errors) || !root.isObject() ||
        !root["content"].isArray())
        return false;
    text.clear();
    for (const Json::Value& item : root["content"]) {
        if (!item.isObject() || !item["text"].isString())
            return false;
        // Pieces are joined with nothing between them: "Hel" and "lo" give "Hello". An empty array
        // leaves the text empty and still returns true, so the caller must check for blank text.
        text += item["text"].asString();
    }
    return true;
}

} // namespace

Zelk::SendSmsResponse SMSMessageI::sendSms(const Zelk::SendSmsRequest& req, const Ice::Current& current)
{
    m_state->Record("SMSMessage.sendSms", current.ctx,
                    "userId=" + std::to_string(req.userId) + " numbers=" + std::to_string(req.phoneNumbers.size()) +
                        " users=" + std::to_string(req.userIds.size()) +
                        " bytes=" + std::to_string(req.content.size()));
    m_state->WaitWhileHeld();
    Zelk::SendSmsResponse resp;
    if (!m_state->TicketValid(req.userId, req.deviceRegId, req.loginTicket, current)) {
        resp.retCode = kLoginRefused;
        return resp;
    }
    Zelk::UserSummary me;
    if (!FindUser(*m_state, req.userId, me)) {
        resp.retCode = kLoginRefused;
        return resp;
    }
    bool allowed = false;
    {
        std::lock_guard<std::mutex> lock(m_state->mutex);
        allowed = m_state->corp.MaySendSms(me.pid) && req.corpId == DemoCorp::kCorpId;
    }
    if (!allowed) {
        resp.retCode = kNoSmsRight;
        return resp;
    }
    // A negative setting becomes 0 here; cast as it is, it would turn into a huge size_t and lift
    // the limit.
    const size_t listMax = static_cast<size_t>(std::max(0, m_state->smsMaxReceivers));
    if (req.phoneNumbers.size() > listMax || req.userIds.size() > listMax || req.content.size() > kFreeTextMax * 8 ||
        !TextsWithin(kFreeTextMax, {&req.senderName, &req.receiverText})) {
        resp.retCode = kTooLarge;
        return resp;
    }
    std::string text;
    // The decoded text is checked again because a JSON escape can put into it what the raw bytes
    // did not show. Utf16Length below counts correctly only on valid UTF-8.
    if (!IsUtf8(req.content) || !IsUtf8(req.receiverText) || !ContentText(req.content, text) || !IsUtf8(text)) {
        resp.retCode = kBadRequest;
        return resp;
    }
    // True for an empty text as well as for one of blanks and line ends only.
    if (text.find_first_not_of(" \t\r\n") == std::string::npos) {
        resp.retCode = kBadRequest;
        return resp;
    }
    if (Utf16Length(text) > kTextMax) {
        resp.retCode = kTooLarge;
        return resp;
    }

    // Typed numbers first, then the numbers of the users named; each once.
    Zelk::StringSeq numbers;
    // Shared by both loops, so a typed number that is also a named user's goes in once. Numbers
    // are compared as exact strings: the same number typed with and without a space counts as two.
    std::set<std::string> seen;
    for (const std::string& number : req.phoneNumbers) {
        if (number.empty() || number.size() > kPhoneMax || !IsUtf8(number)) {
            resp.retCode = kBadRequest;
            return resp;
        }
        if (seen.insert(number).second)
            numbers.push_back(number);
    }
    {
        std::lock_guard<std::mutex> lock(m_state->mutex);
        // The set drops repeated ids and visits them in ascending order, not the request's. An id
        // without a directory entry or a phone is passed over without an error.
        for (int id : std::set<int>(req.userIds.begin(), req.userIds.end())) {
            for (const Zelk::UserDetailInfo& detail : m_state->corp.userDetails)
                if (detail.pid == id && !detail.phone.empty() && seen.insert(detail.phone).second)
                    numbers.push_back(detail.phone);
        }
    }
    if (numbers.empty()) {
        resp.retCode = kBadRequest;
        return resp;
    }
    // Each list was within the limit alone, but the two together may not be: with a limit of 100,
    // 60 typed numbers and 60 from users make 120.
    if (numbers.size() > listMax) {
        resp.retCode = kTooLarge;
        return resp;
    }
    // Stands after the checks, so that a request refused above never reaches the rate limit.
    if ((resp.retCode = CheckSendRate(*m_state, me.pid)) != 0)
        return resp;

    SentSms sms;
    sms.senderId = me.pid;
    sms.senderName = me.name; // the directory's name, not the client's copy
    sms.receiverText = req.receiverText;
    sms.sendTime = req.sendTime;
    sms.phoneNumbers = numbers;
    sms.content = req.content;

    // Spans the gateway entry and the session message; Commit comes only once both are written.
    Database::Transaction tx(m_state->db);
    m_state->sms.Add(sms);
    Zelk::SessionMessage msg;
    msg.msgID = 0;
    msg.deviceID = 0;
    msg.senderDepartment = 0;
    msg.receiver = 0;
    msg.sendTime = 0;
    msg.sessionID = 0;
    msg.msgIndex = 0;
    msg.coloration = 0;
    msg.contentType = kChatContentType;
    msg.content = req.content;
    // The content stays the client's JSON, while the notification gets the plain text taken out of
    // it.
    msg.notifyMsg = Utf8Prefix(text, kFreeTextMax);
    StampSender(me, req.deviceRegId, msg);
    const int session = m_state->messages.SmsSession(me.pid, me.name);
    // What Append returns is pushed, not msg, whose id and index were set to 0 above.
    const Zelk::SessionMessage stored = m_state->messages.Append(session, msg);
    // Every device of the sender, the sending one too: the compose window
    // shows nothing in the SMS session itself.
    PushUserMsg(m_state, me.pid, 0, stored);
    tx.Commit();
    resp.retCode = 0;
    return resp;
}

Zelk::ReadSmsMessageResponse SMSMessageI::readSmsMessage(const Zelk::ReadSmsMessageRequest& req,
                                                         const Ice::Current& current)
{
    m_state->Record("SMSMessage.readSmsMessage", current.ctx,
                    "userId=" + std::to_string(req.userId) + " sessionID=" + std::to_string(req.sessionID) +
                        " readIndex=" + std::to_string(req.readIndex));
    m_state->WaitWhileHeld();
    Zelk::ReadSmsMessageResponse resp;
    // Set first because a refused login returns without touching it; otherwise MarkSessionRead is
    // handed it to fill in.
    resp.msgIndex = 0;
    if (!m_state->TicketValid(req.userId, req.deviceRegId, req.loginTicket, current)) {
        resp.retCode = kLoginRefused;
        return resp;
    }
    Database::Transaction tx(m_state->db);
    resp.retCode = MarkSessionRead(m_state, req.userId, req.deviceRegId, req.sessionID, req.readIndex,
                                   MessageStore::kSmsKind, resp.msgIndex);
    tx.Commit();
    return resp;
}

} // namespace ZelkStandIn
