// Messages no client can read, through the real router and the stand-in:
// user003 (a chat_peer process) sends rich content raw to user002 (a
// chat_window_peer process with real windows and a program folder of the
// test's), as a hostile user would; events, which only the server writes,
// come as a faulty server would store them in their session. user002's client stores each, lists it and shows it as
// unreadable, takes the next message as usual and, started again with such a
// message last in its recent list, comes up and shows the conversation.
// Draws the chat window into build/bin/screenshots.
#include "PeerProcess.h"

#include "StandInEnvironment.h"

#include <QDir>
#include <QTemporaryDir>

#include <json/json.h>

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

using namespace ZelkTest;

namespace {

const char* const kUnreadable = "[无法显示的消息]";

// The records of a chat page in order: messages with their bubble's text,
// notice lines with theirs.
const std::string kPageRecords =
    "Array.prototype.map.call(document.querySelectorAll('#messages .msg, #messages .notice-line'), function (m) {"
    " var b = m.querySelector('.bubble');"
    " return {id: m.dataset.msgid || '', notice: m.classList.contains('notice-line'),"
    " text: b ? b.textContent : m.textContent}; })";

Json::Value Parse(const std::string& text)
{
    Json::Value value;
    Json::Reader().parse(text, value, false);
    return value;
}

std::string Describe(const Json::Value& records)
{
    std::string out;
    for (const Json::Value& r : records)
        out += std::string(r["notice"].asBool() ? "[notice] " : "[message] ") + r["text"].asString() + "\n";
    return out;
}

int Count(const Json::Value& records, bool notice, const std::string& text)
{
    int n = 0;
    for (const Json::Value& r : records)
        n += r["notice"].asBool() == notice && r["text"].asString() == text;
    return n;
}

class HostileContentStandInTest : public ::testing::Test {
protected:
    static void SetUpTestSuite()
    {
        s_env = new ZelkStandIn::StandInEnvironment;
        ASSERT_TRUE(s_env->Started()) << s_env->Error();
    }
    static void TearDownTestSuite()
    {
        delete s_env;
        s_env = nullptr;
    }

    std::unique_ptr<PeerProcess> StartReceiver()
    {
        auto peer = std::make_unique<PeerProcess>(s_env->Host(), s_env->RouterPort(), s_env->CaFile());
        peer->Start("user002", "chat_window_peer", QStringList() << m_receiverFolder.path());
        return peer;
    }

    // The receiver's page of the session, read until done holds.
    static bool WaitPage(PeerProcess& receiver, const std::string& session,
                         const std::function<bool(const Json::Value&)>& done, Json::Value& seen)
    {
        return WaitUntil(
            [&] {
                const std::string answer = receiver.Ask("DOM" + session + " " + kPageRecords, "DOM ");
                seen = Parse(answer);
                return !answer.empty() && done(seen);
            },
            90000);
    }

    static bool WaitSummary(PeerProcess& receiver, const std::string& session, const std::string& summary)
    {
        return WaitUntil(
            [&] {
                const Json::Value node = Parse(receiver.Ask("RECENT" + session, "RECENT "));
                return node["found"].asBool() && node["summary"].asString() == summary;
            },
            90000);
    }

    static inline ZelkStandIn::StandInEnvironment* s_env = nullptr;
    QTemporaryDir m_receiverFolder;
};

} // namespace

TEST_F(HostileContentStandInTest, MessagesThatCannotBeReadAreShownAsSuchAndWhatFollowsArrives)
{
    ASSERT_TRUE(m_receiverFolder.isValid());
    std::unique_ptr<PeerProcess> receiver = StartReceiver();
    ASSERT_TRUE(receiver->Ready(120000)) << receiver->Output();
    PeerProcess sender(s_env->Host(), s_env->RouterPort(), s_env->CaFile());
    sender.Start("user003");
    ASSERT_TRUE(sender.Ready(120000)) << sender.Output();
    const std::string session = " 0 " + std::to_string(sender.UserId());
    const std::string to = "SEND " + std::to_string(receiver->UserId()) + " ";
    // Sent, and taken by the server.
    auto send = [&](const std::string& content) {
        sender.Send(to + content);
        std::string line;
        return sender.TakeLine("SENT ", line, 60000) && line.compare(0, 7, "SENT 0 ") == 0;
    };

    // The server's own record in the session, from the sender.
    auto store = [&](const std::string& content) {
        Zelk::SessionMessage msg = Zelk::SessionMessage();
        msg.contentType = 6;
        msg.sendTime = static_cast<long long>(::time(nullptr));
        msg.content.assign(content.begin(), content.end());
        return s_env->Control()->storeOneToOne(sender.UserId(), receiver->UserId(), msg) > 0;
    };

    // Rich content nested 2,000 levels deep; event data with a count beyond
    // the int range and a name beyond 64 bits (stored as events).
    const std::vector<std::string> hostile = {
        std::string(2000, '[') + std::string(2000, ']'),
        R"({"event":"CreateGroup","data":{"count":99999999999,"members":[{"id":1,"name":"x"}]}})",
        R"({"event":"AdminChange","data":{"name":18446744073709551615}})",
    };
    const std::string after = "之后的消息";
    const std::string normal = R"({"content":[{"type":0,"text":")" + after + R"("}]})";

    // The first arrives before the session is open: listed as unreadable, and
    // shown so when the session opens from the recent list.
    ASSERT_TRUE(send(hostile[0])) << sender.Output();
    ASSERT_TRUE(WaitSummary(*receiver, session, kUnreadable)) << receiver->Output();
    ASSERT_EQ(receiver->Ask("OPEN" + session, "OPENED "), "1") << receiver->Output();
    Json::Value seen;
    ASSERT_TRUE(WaitPage(*receiver, session, [](const Json::Value& r) { return Count(r, true, kUnreadable) == 1; },
                         seen))
        << Describe(seen) << receiver->Output();

    // The others arrive in the open window; the next message after them as usual.
    ASSERT_TRUE(store(hostile[1]));
    ASSERT_TRUE(store(hostile[2]));
    ASSERT_TRUE(send(normal)) << sender.Output();
    ASSERT_TRUE(WaitPage(*receiver, session,
                         [&](const Json::Value& r) {
                             return Count(r, true, kUnreadable) == 3 && Count(r, false, after) == 1;
                         },
                         seen))
        << Describe(seen) << receiver->Output();
    EXPECT_EQ(seen[seen.size() - 1]["text"].asString(), after) << Describe(seen);
    EXPECT_EQ(Parse(receiver->Ask("STORE" + session, "STORE ")).size(), 4u);

    // One more unreadable message, last in the recent list; the client is
    // started again on the same folder.
    ASSERT_TRUE(send(hostile[0])) << sender.Output();
    ASSERT_TRUE(WaitSummary(*receiver, session, kUnreadable)) << receiver->Output();
    ASSERT_TRUE(receiver->Quit()) << receiver->Output();
    receiver = StartReceiver();
    ASSERT_TRUE(receiver->Ready(120000)) << receiver->Output();
    ASSERT_TRUE(WaitSummary(*receiver, session, kUnreadable)) << receiver->Output();
    ASSERT_EQ(receiver->Ask("OPEN" + session, "OPENED "), "1") << receiver->Output();
    ASSERT_TRUE(WaitPage(*receiver, session,
                         [&](const Json::Value& r) {
                             return Count(r, true, kUnreadable) == 4 && Count(r, false, after) == 1;
                         },
                         seen))
        << Describe(seen) << receiver->Output();

    // And it still takes what comes next.
    ASSERT_TRUE(send(normal)) << sender.Output();
    EXPECT_TRUE(WaitPage(*receiver, session, [&](const Json::Value& r) { return Count(r, false, after) == 2; }, seen))
        << Describe(seen);
    EXPECT_TRUE(WaitSummary(*receiver, session, after));

    const std::string shots = QDir::current().absoluteFilePath(QStringLiteral("screenshots")).toStdString();
    EXPECT_EQ(receiver->Ask("SHOT" + session + " " + shots + "/ChatWindow-unreadable.png", "SHOT "), "1");
    sender.Send("QUIT");
}
