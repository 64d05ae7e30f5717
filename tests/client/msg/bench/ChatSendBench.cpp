// One-to-one send latency through the real router and the stand-in: user001
// (this process) sends 1,000 messages to user002 (a chat_peer process), one
// after the other; each is timed from the send call to the moment the peer
// has stored the pushed row. Beside it, a raw Ice twoway (ice_ping) through
// the same router session. Prints median and 99th percentile.
//
// Usage: chat_send_bench [count]
#include "../PeerProcess.h"
#include "../SignedInClient.h"

#include "StandInEnvironment.h"

#include <QApplication>

#include <glog/logging.h>

#include <algorithm>
#include <ctime>
#include <cstdio>
#include <sstream>

using namespace ZelkTest;

namespace {

void Print(const char* what, std::vector<double> ms)
{
    if (ms.empty()) {
        std::printf("%-34s no samples\n", what);
        return;
    }
    std::sort(ms.begin(), ms.end());
    const double median = ms[ms.size() / 2];
    const double p99 = ms[std::min(ms.size() - 1, ms.size() * 99 / 100)];
    std::printf("%-34s n=%zu  median %.3f ms  p99 %.3f ms  max %.3f ms\n", what, ms.size(), median, p99, ms.back());
}

} // namespace

int main(int argc, char** argv)
{
    QApplication app(argc, argv);
    google::InitGoogleLogging(argv[0]);
    FLAGS_logtostderr = true;
    FLAGS_minloglevel = google::GLOG_ERROR;
    const int count = argc > 1 ? std::atoi(argv[1]) : 1000;

    // Sends as fast as the answers come: no per-user send rate.
    ZelkStandIn::StandInEnvironment env(std::string(), "StandIn.SendRate=0");
    if (!env.Started()) {
        std::fprintf(stderr, "stand-in: %s\n", env.Error().c_str());
        return 1;
    }
    SignedInClient me(env.Host(), env.RouterPort(), env.CaFile());
    std::string failure;
    if (!me.SignIn("user001", failure)) {
        std::fprintf(stderr, "sign-in: %s\n", failure.c_str());
        return 1;
    }
    PeerProcess peer(env.Host(), env.RouterPort(), env.CaFile());
    peer.Start("user002");
    if (!peer.Ready()) {
        std::fprintf(stderr, "peer: %s\n", peer.Output().c_str());
        return 1;
    }

    // The raw twoway: the same router, session and connection, no servant work.
    Ice::ObjectPrx raw = Command()->GetCacheSessionHelper()->communicator()->stringToProxy("Zelk.P2PMessage.ID");
    std::vector<double> rawMs;
    for (int i = 0; i < count; ++i) {
        const long long t0 = MonotonicNs();
        raw->ice_ping();
        rawMs.push_back((MonotonicNs() - t0) / 1e6);
    }

    std::vector<double> sendMs;
    const std::string content = R"({"content":[{"type":0,"text":"benchmark"}]})";
    for (int i = 0; i < count; ++i) {
        Zelk::SendUserMessageRequest request;
        me.FillHeader(request);
        request.msg.msgID = request.msg.deviceID = request.msg.senderDepartment = 0;
        request.msg.sessionID = request.msg.msgIndex = request.msg.coloration = 0;
        request.msg.sendTime = static_cast<long long>(::time(nullptr));
        request.msg.sender = me.UserId();
        request.msg.receiver = peer.UserId();
        request.msg.sessionType = 0;
        request.msg.contentType = 4;
        request.msg.content.assign(content.begin(), content.end());
        Zelk::SendUserMessageReqUI ui;
        ui.msgKey = Zelk::ChatMsgKey{0, peer.UserId()};
        ui.strMsgID = std::to_string(i);
        const long long t0 = MonotonicNs();
        if (!me.Helper()->ReqSendUserMessage(ui, request)) {
            std::fprintf(stderr, "send %d was not issued\n", i);
            return 1;
        }
        std::string line;
        if (!peer.TakeLine("STORED ", line)) {
            std::fprintf(stderr, "message %d never reached the peer's store\n", i);
            return 1;
        }
        std::istringstream in(line);
        std::string word;
        long long msgID, type, key, session, at;
        in >> word >> msgID >> type >> key >> session >> at;
        sendMs.push_back((at - t0) / 1e6);
        zelktest::Pump(5);
    }

    Print("raw Ice twoway (ice_ping)", rawMs);
    Print("send call -> peer's stored row", sendMs);
    return 0;
}
