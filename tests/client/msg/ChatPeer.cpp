// A second client for the chat tests and the benchmark: signs one account in
// through the real router with a data root of its own, stores what is pushed
// to it, and reports on standard output, one line each:
//   READY <userId>
//   STORED <msgID> <sessionType> <key> <sessionID> <monotonic ns>
//   HISTORY <retCode> <msgID>...      (answer of "HISTORY <sessionID> <msgIdx> <count>")
//   SENT <retCode> <msgID> <msgIdx>  (answer of "SEND <receiver> <content JSON>", one to one)
//   REPORTED <retCode>                (answer of "REPORT <msgID>...", read receipts)
//   RECALLED <retCode>                (answer of "RECALL <key> <sessionID> <msgID> <msgIdx>", one to one)
//   NOTICE <type> <content>          (a pushed notice)
//   BROADCASTED <0|1>                (answer of "BROADCAST <receiver> <content JSON>", sent through
//                                     the session manager's broadcast sending; 1 when the server took it)
//   PRESENCE <0|1>                   (answer of "PRESENCE <state>": the own PC presence asked for)
//   FAILED <reason>
// It reads commands from standard input: HISTORY ..., SEND ..., REPORT ..., BROADCAST ..., PRESENCE ...,
// QUIT.
//
// Usage: chat_peer <host> <router port> <CA file> <account>
#include "PeerOutput.h"
#include "SignedInClient.h"

#include "login/LoginCookie.h"
#include "login/UserPresenceManager.h"
#include "main/session_label/SessionManager.h"

#include <QCoreApplication>
#include <QMetaObject>

#include <glog/logging.h>

#include <cstdio>
#include <iostream>
#include <ctime>
#include <sstream>
#include <thread>

using namespace ZelkTest;

namespace {

class HistoryReporter : public sigslot::has_slots<> {
public:
    HistoryReporter(SignedInClient& client) : m_client(client)
    {
        client.Helper()->SignalReqSessionMessage.connect(this, &HistoryReporter::OnPage);
    }

private:
    void OnPage(const Zelk::SessionMessageReqUI&, const Zelk::GetSessionMessageResponse& response)
    {
        std::ostringstream line;
        line << "HISTORY " << response.retCode;
        for (const Zelk::SessionMessage& msg : response.msgList) {
            Quarn::ChatMessage row = Received(msg);
            m_client.Helper()->SaveMessage(IncomingKey(msg, m_client.UserId()), row);
            line << " " << msg.msgID;
        }
        Say(line.str());
    }

    SignedInClient& m_client;
};

class SendReporter : public sigslot::has_slots<> {
public:
    SendReporter(SignedInClient& client)
    {
        client.Helper()->SignalReqSendUserMessage.connect(this, &SendReporter::OnSent);
    }

private:
    void OnSent(const Zelk::SendUserMessageReqUI&, const Zelk::SendUserMessageResponse& r)
    {
        Say("SENT " + std::to_string(r.retCode) + " " + std::to_string(r.msgID) + " " + std::to_string(r.msgIdx));
    }
};

class ReceiptReporter : public sigslot::has_slots<> {
public:
    ReceiptReporter(SignedInClient& client)
    {
        client.Helper()->SignalReqSendMessageReport.connect(this, &ReceiptReporter::OnReported);
        client.Helper()->SignalNotifyEvent.connect(this, &ReceiptReporter::OnNotice);
        client.Helper()->SignalReqCancelMessage.connect(this, &ReceiptReporter::OnRecalled);
    }

private:
    void OnReported(const Zelk::SendMessageReportReqUI&, const Zelk::SendMessageReportResponse& r)
    {
        Say("REPORTED " + std::to_string(r.retCode));
    }
    void OnRecalled(const Zelk::CancelMessageReqUI&, const Zelk::CancelMessageResponse& r)
    {
        Say("RECALLED " + std::to_string(r.retCode));
    }
    void OnNotice(const std::string& type, const std::string& content) { Say("NOTICE " + type + " " + content); }
};

// The session manager's broadcast sending, its result said on standard
// output instead of the result pop-up (this process shows no windows).
class BroadcastSender : public DuiLib::CSessionManager {
public:
    BroadcastSender() : CSessionManager(nullptr) {}

protected:
    void ShowBroadcastResult(bool succeeded) override { Say(std::string("BROADCASTED ") + (succeeded ? "1" : "0")); }
};

// The read receipts of messages this user received.
void ReportRead(SignedInClient& client, const std::vector<int>& msgIds)
{
    Zelk::SendMessageReportReqUI ui;
    ui.msgIDs = msgIds;
    client.Helper()->ReqSendMessageReport(ui);
}

// A one-to-one message as the peer's chat window would send it.
void SendToUser(SignedInClient& client, int receiver, const std::string& json)
{
    Zelk::SendUserMessageRequest request;
    client.FillHeader(request);
    Zelk::SessionMessage& msg = request.msg;
    msg.msgID = msg.msgType = msg.senderDepartment = msg.sessionID = msg.msgIndex = msg.coloration = 0;
    msg.deviceID = request.deviceRegId;
    msg.sender = client.UserId();
    msg.receiver = receiver;
    msg.sessionType = 0;
    msg.contentType = json.find("\"event\"") == std::string::npos ? 4 : 6;
    msg.sendTime = static_cast<long long>(::time(nullptr));
    msg.content.assign(json.begin(), json.end());
    Zelk::SendUserMessageReqUI ui;
    ui.msgKey = Zelk::ChatMsgKey{0, receiver};
    ui.strMsgID = "peer" + std::to_string(msg.sendTime);
    client.Helper()->ReqSendUserMessage(ui, request);
}

} // namespace

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    google::InitGoogleLogging(argv[0]);
    FLAGS_logtostderr = true;
    FLAGS_minloglevel = google::GLOG_WARNING;
    if (argc != 5) {
        Say("FAILED usage: chat_peer <host> <router port> <CA file> <account>");
        return 2;
    }
    SignedInClient client(argv[1], std::atoi(argv[2]), argv[3]);
    client.onStored = [](const Zelk::SessionMessage& msg, bool stored, long long at) {
        if (!stored) {
            Say("FAILED store " + std::to_string(msg.msgID));
            return;
        }
        std::ostringstream line;
        line << "STORED " << msg.msgID << " " << msg.sessionType << " "
             << (msg.sessionType == 0 ? msg.sender : msg.receiver) << " " << msg.sessionID << " " << at;
        Say(line.str());
    };
    std::string failure;
    if (!client.SignIn(argv[4], failure)) {
        Say("FAILED " + failure);
        return 1;
    }
    HistoryReporter history(client);
    SendReporter sends(client);
    ReceiptReporter receipts(client);
    BroadcastSender broadcasts;
    Say("READY " + std::to_string(client.UserId()));

    std::thread commands([&] {
        std::string line;
        while (std::getline(std::cin, line)) {
            std::istringstream in(line);
            std::string command;
            in >> command;
            if (command == "HISTORY") {
                Zelk::SessionMessageReqUI page;
                in >> page.sessionID >> page.msgIdx >> page.count;
                QMetaObject::invokeMethod(&app, [&client, page] { client.Helper()->ReqSessionMessage(page); });
            } else if (command == "SEND") {
                int receiver = 0;
                std::string json;
                in >> receiver;
                std::getline(in >> std::ws, json);
                QMetaObject::invokeMethod(&app, [&client, receiver, json] { SendToUser(client, receiver, json); });
            } else if (command == "RECALL") {
                Zelk::CancelMessageReqUI ui;
                ui.msgKey.msgType = 0;
                in >> ui.msgKey.typeId >> ui.sessionID >> ui.msgID >> ui.msgIdx;
                QMetaObject::invokeMethod(&app, [&client, ui] { client.Helper()->ReqCancelMessage(ui); });
            } else if (command == "REPORT") {
                std::vector<int> ids;
                for (int id; in >> id;)
                    ids.push_back(id);
                QMetaObject::invokeMethod(&app, [&client, ids] { ReportRead(client, ids); });
            } else if (command == "BROADCAST") {
                int receiver = 0;
                std::string json;
                in >> receiver;
                std::getline(in >> std::ws, json);
                QMetaObject::invokeMethod(&app, [&broadcasts, receiver, json] {
                    broadcasts.OnSendBroadcastRequest({receiver}, {}, {}, json);
                });
            } else if (command == "PRESENCE") {
                int state = 0;
                in >> state;
                QMetaObject::invokeMethod(&app, [&client, state] {
                    Zelk::PresenceRecord record = Zelk::PresenceRecord();
                    record.userID = client.UserId();
                    record.pDeviceID = Zelk::LoginUnities::GetInstance()->GetDeviceRegId();
                    record.pPresence = state;
                    record.mPresence = 3;
                    const bool asked = Zelk::UserPresenceManager::GetInstance()->ReqSetUserState(record);
                    Say(std::string("PRESENCE ") + (asked ? "1" : "0"));
                });
            } else if (command == "QUIT") {
                break;
            }
        }
        QMetaObject::invokeMethod(&app, [] { QCoreApplication::quit(); });
    });
    const int rc = app.exec();
    commands.join();
    // As the client ends: the sessions' threads are done before the
    // libraries' globals go.
    for (const auto& c : {ZelkIceLib::GetSingleIndexCoordinatorPrx(), ZelkIceLib::GetSingleActiveCoordinatorPrx(),
                          ZelkIceLib::GetSingleCommandCoordinatorPrx()})
        c->Exit();
    return rc;
}
