// Read receipts: registered by the senders of messages, marked by their
// receivers (sendMessageReport, which pushes the new list to the sender) and
// read by the sender alone (getMessageReport).
#include "Receipts.h"

#include "MessageCommon.h"
#include "MessageLimits.h"
#include "MessageSessionI.h"
#include "Push.h"
#include "ServiceCommon.h"

#include <json/json.h>

#include <algorithm>

namespace ZelkStandIn {

namespace {

// The answer for a message that keeps no receipts.
const int kNoReports = 613;
const size_t kMaxReportIds = 1000;
const char kReportNotice[] = "IM_MESSAGE_REPORT";
// What one list answer or notice carries of a message's receipts: the router
// passes messages of up to 1 MiB on, and a broadcast to a whole corporation
// has tens of thousands of receivers. Past it the newest changes come.
const size_t kReportBytes = 512 * 1024;
// No row takes less than this, so no more rows than the bytes allow are read.
const size_t kReportRowBytesMin = 64;

Zelk::MessageReportItem Item(StandInState& state, const ReceiptBook::Row& row)
{
    Zelk::MessageReportItem item;
    item.userID = row.userId;
    Zelk::UserSummary user;
    if (FindUser(state, row.userId, user)) {
        item.userName = user.name;
        item.userNameEN = user.ename;
        item.userNameTC = user.name;
        item.departmentID = user.department_id;
    } else {
        item.departmentID = 0;
    }
    item.mobileReport = row.mobileReport;
    item.pcReport = row.pcReport;
    item.lastUpdate = row.lastUpdate;
    return item;
}

// About the bytes an item takes in an answer, and in a notice (where each
// character past ASCII is written as a \u escape).
size_t AnswerSize(const Zelk::MessageReportItem& item)
{
    return kReportRowBytesMin + item.userName.size() + item.userNameEN.size() + item.userNameTC.size() +
           item.mobileReport.size() + item.pcReport.size();
}
size_t NoticeSize(const Zelk::MessageReportItem& item)
{
    return 160 + 2 * (item.userName.size() + item.userNameEN.size() + item.userNameTC.size()) +
           item.mobileReport.size() + item.pcReport.size();
}

// The rows' items that fit kReportBytes as size measures them, the newest
// changes first (reads before unread rows of the same time), in the order of
// the receivers.
std::vector<Zelk::MessageReportItem> Fit(StandInState& state, std::vector<ReceiptBook::Row> rows,
                                         size_t (*size)(const Zelk::MessageReportItem&))
{
    std::stable_sort(rows.begin(), rows.end(), [](const ReceiptBook::Row& a, const ReceiptBook::Row& b) {
        return a.lastUpdate != b.lastUpdate ? a.lastUpdate > b.lastUpdate : a.pcReport > b.pcReport;
    });
    std::vector<Zelk::MessageReportItem> items;
    size_t bytes = 0;
    for (const ReceiptBook::Row& row : rows) {
        Zelk::MessageReportItem item = Item(state, row);
        bytes += size(item);
        if (bytes > kReportBytes)
            break;
        items.push_back(std::move(item));
    }
    std::sort(items.begin(), items.end(), [](const Zelk::MessageReportItem& a, const Zelk::MessageReportItem& b) {
        return a.userID < b.userID;
    });
    return items;
}

std::string Notice(StandInState& state, int msgId, const std::vector<ReceiptBook::Row>& rows)
{
    Json::Value list(Json::arrayValue);
    for (const Zelk::MessageReportItem& item : Fit(state, rows, &NoticeSize)) {
        Json::Value e(Json::objectValue);
        e["msgID"] = msgId;
        e["lastUpdate"] = std::to_string(item.lastUpdate);
        e["userID"] = item.userID;
        e["userName"] = item.userName;
        e["userNameEN"] = item.userNameEN;
        e["userNameTC"] = item.userNameTC;
        e["departmentID"] = item.departmentID;
        e["mobileReport"] = item.mobileReport;
        e["pcReport"] = item.pcReport;
        list.append(e);
    }
    Json::Value root(Json::objectValue);
    root["messageReportList"] = list;
    Json::StreamWriterBuilder writer;
    writer["indentation"] = "";
    return Json::writeString(writer, root);
}

} // namespace

void RegisterReceipts(const StandInStatePtr& state, const Zelk::SessionMessage& stored,
                      const std::vector<int>& receivers)
{
    if (!ReceiptBook::AsksForReceipts(stored.msgFlag))
        return;
    state->receipts.Register(stored.msgID, stored.sender, receivers);
    PushMsgState(state, stored.sender, stored.msgID, 1, state->receipts.Receivers(stored.msgID), stored.sessionID);
}

Zelk::SendMessageReportResponse MessageSessionI::sendMessageReport(const Zelk::SendMessageReportRequest& req,
                                                                   const Ice::Current& current)
{
    m_state->Record("MessageSession.sendMessageReport", current.ctx,
                    "userId=" + std::to_string(req.userId) + " ids=" + std::to_string(req.msgIDs.size()));
    m_state->WaitWhileHeld();
    Zelk::SendMessageReportResponse resp;
    if (!m_state->TicketValid(req.userId, req.deviceRegId, req.loginTicket, current)) {
        resp.retCode = kLoginRefused;
        return resp;
    }
    if (req.msgIDs.size() > kMaxReportIds) {
        resp.retCode = kListTooLong;
        return resp;
    }
    resp.retCode = 0;
    // Only the caller's own row of a message he received changes; the sender
    // gets the message's whole list (of a very long one, the newest changes),
    // so his counts need no second request.
    for (const auto& changed : m_state->receipts.MarkRead(req.userId, req.msgIDs)) {
        std::vector<ReceiptBook::Row> rows;
        m_state->receipts.Rows(changed.first, changed.second, 0, rows, kReportBytes / kReportRowBytesMin);
        PushNotice(m_state, changed.second, kReportNotice, Notice(*m_state, changed.first, rows));
    }
    return resp;
}

Zelk::GetMessageReportResponse MessageSessionI::getMessageReport(const Zelk::GetMessageReportRequest& req,
                                                                 const Ice::Current& current)
{
    m_state->Record("MessageSession.getMessageReport", current.ctx,
                    "userId=" + std::to_string(req.userId) + " msgID=" + std::to_string(req.msgID) +
                        " lastUpdate=" + std::to_string(req.lastUpdate));
    m_state->WaitWhileHeld();
    Zelk::GetMessageReportResponse resp;
    resp.msgID = req.msgID;
    resp.msgState = 0;
    if (!m_state->TicketValid(req.userId, req.deviceRegId, req.loginTicket, current)) {
        resp.retCode = kLoginRefused;
        return resp;
    }
    std::vector<ReceiptBook::Row> rows;
    switch (m_state->receipts.Rows(req.msgID, req.userId, req.lastUpdate, rows, kReportBytes / kReportRowBytesMin)) {
    case ReceiptBook::kUnknown:
        resp.retCode = kNoReports;
        return resp;
    case ReceiptBook::kNotSender:
        resp.retCode = kNotAllowed;
        return resp;
    case ReceiptBook::kGranted:
        break;
    }
    resp.retCode = 0;
    resp.msgState = 1;
    resp.reportList = Fit(*m_state, std::move(rows), &AnswerSize);
    return resp;
}

} // namespace ZelkStandIn
