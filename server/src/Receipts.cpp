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

namespace ZelkStandIn {

namespace {

// The answer for a message that keeps no receipts.
const int kNoReports = 613;
const size_t kMaxReportIds = 1000;
const char kReportNotice[] = "IM_MESSAGE_REPORT";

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

std::string Notice(StandInState& state, int msgId, const std::vector<ReceiptBook::Row>& rows)
{
    Json::Value list(Json::arrayValue);
    for (const ReceiptBook::Row& row : rows) {
        const Zelk::MessageReportItem item = Item(state, row);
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
    // gets the message's whole list, so his counts need no second request.
    for (const auto& changed : m_state->receipts.MarkRead(req.userId, req.msgIDs)) {
        std::vector<ReceiptBook::Row> rows;
        m_state->receipts.Rows(changed.first, changed.second, 0, rows);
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
    switch (m_state->receipts.Rows(req.msgID, req.userId, req.lastUpdate, rows)) {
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
    for (const ReceiptBook::Row& row : rows)
        resp.reportList.push_back(Item(*m_state, row));
    return resp;
}

} // namespace ZelkStandIn
