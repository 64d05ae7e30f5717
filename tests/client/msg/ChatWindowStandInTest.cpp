// Two users chat in real windows through the real router and the stand-in:
// user001 is the client in this process (sign-in through the login window,
// the main window with the program's parts), user002 a chat_window_peer
// process with a data root and windows of its own. What each user sees is
// read back from the chat pages' documents, the recent list and the message
// stores. Draws both chat windows into build/bin/screenshots.
#include "MainWindowStandInTest.h"
#include "PeerProcess.h"

#include "common/StringHelper.h"

#include <QDir>

#include <gtest/gtest.h>

#include <functional>

using namespace DuiLib;
using namespace ZelkTest;

namespace {

// The messages of a chat page as its reader sees them: id, side, text and
// faces (the picture of each, or the text shown for a missing one).
const std::string kPageMessages =
    "Array.prototype.map.call(document.querySelectorAll('#messages .msg'), function (m) {"
    " var b = m.querySelector('.bubble');"
    " var s = m.querySelector('.state');"
    " return {id: m.dataset.msgid, own: m.classList.contains('right'), text: b ? b.textContent : '',"
    " state: s ? s.className : '',"
    " faces: Array.prototype.map.call(b ? b.querySelectorAll('img.face, .face-text') : [],"
    " function (f) { return f.getAttribute('src') || f.textContent; })}; })";

// Whether a hostile text ran anything in the page: its global, the title it
// would set, and the elements it would have made.
const std::string kPageIntact =
    "({pwned: typeof window.__pwned, title: document.title,"
    " made: document.querySelectorAll('#messages script, #messages img[onerror], #messages div.pwned').length})";

struct ShownMessage {
    std::string id, text, state;
    bool own = false;
    std::vector<std::string> faces;
};

std::vector<ShownMessage> Messages(const Json::Value& value)
{
    std::vector<ShownMessage> messages;
    for (const Json::Value& row : value) {
        ShownMessage m;
        m.id = row["id"].asString();
        m.text = row["text"].asString();
        m.state = row["state"].asString();
        m.own = row["own"].asBool();
        for (const Json::Value& face : row["faces"])
            m.faces.push_back(face.asString());
        messages.push_back(m);
    }
    return messages;
}

// For failure messages.
std::string Describe(const std::vector<ShownMessage>& messages)
{
    std::string out;
    for (const ShownMessage& m : messages) {
        out += "[" + m.id + (m.own ? " own " : " ") + m.state + "] " + m.text;
        for (const std::string& face : m.faces)
            out += " <" + face + ">";
        out += "\n";
    }
    return out;
}

// The shown message with exactly this text; null when there is none.
const ShownMessage* FindText(const std::vector<ShownMessage>& messages, const std::string& text)
{
    for (const ShownMessage& m : messages)
        if (m.text == text)
            return &m;
    return nullptr;
}

Json::Value Parse(const std::string& text);

// The texts of a stored content JSON, joined.
void Texts(const Json::Value& value, std::string& out)
{
    if (value.isObject()) {
        if (value["text"].isString())
            out += value["text"].asString();
        for (const std::string& name : value.getMemberNames())
            if (name != "text")
                Texts(value[name], out);
    } else if (value.isArray()) {
        for (const Json::Value& item : value)
            Texts(item, out);
    }
}

// A stored message whose texts hold part; confirmed: with the server's
// (whole) index.
bool Holds(const Json::Value& stored, const std::string& part, bool confirmed)
{
    for (const Json::Value& row : stored) {
        const double idx = row["idx"].asDouble();
        std::string texts;
        Texts(Parse(row["content"].asString()), texts);
        if (texts.find(part) != std::string::npos && (!confirmed || idx == static_cast<int>(idx)))
            return true;
    }
    return false;
}

Json::Value Parse(const std::string& text)
{
    Json::Value value;
    Json::Reader().parse(text, value, false);
    return value;
}

using PageCheck = std::function<bool(const std::vector<ShownMessage>&)>;

class ChatWindowStandInTest : public MainWindowStandInTest {
protected:
    // user001's chat page with the session, read until done holds.
    bool WaitOwnPage(int key, const PageCheck& done, std::vector<ShownMessage>& seen)
    {
        return WaitUntil(
            [&] {
                Json::Value value;
                if (!m_probe->ReadPage(0, key, kPageMessages, value))
                    return false;
                seen = Messages(value);
                return done(seen);
            },
            90000);
    }

    // The same for user002's page, asked of the peer.
    static bool WaitPeerPage(PeerProcess& peer, int key, const PageCheck& done, std::vector<ShownMessage>& seen)
    {
        return WaitUntil(
            [&] {
                const std::string answer = peer.Ask("DOM 0 " + std::to_string(key) + " " + kPageMessages, "DOM ");
                seen = Messages(Parse(answer));
                return !answer.empty() && done(seen);
            },
            90000);
    }

    // user001's store holds a message with part, confirmed by the server.
    bool OwnStoreHolds(int key, const std::string& part)
    {
        return WaitUntil([&] { return Holds(ChatWindowProbe::ToJson(m_probe->Stored(0, key)), part, true); });
    }

};

} // namespace

TEST_F(ChatWindowStandInTest, TwoUsersChatInTheirChatWindowsAndAHostileTextRunsNothing)
{
    Open();
    const int own = m_ctx->GetUserId();
    PeerProcess peer(s_env->Host(), s_env->RouterPort(), s_env->CaFile());
    peer.Start("user002", "chat_window_peer");
    ASSERT_TRUE(peer.Ready(120000)) << peer.Output();
    const int other = peer.UserId();
    const std::string mine = " 0 " + std::to_string(own);

    // user001 opens the session with user002 as from a contact, types a text
    // with a face and presses Enter.
    ASSERT_TRUE(m_probe->OpenFromContacts(0, other));
    Json::Value typed(Json::arrayValue);
    typed.append("下午三点评审，");
    typed.append(Json::Value(Json::objectValue));
    typed[1]["face"] = 14;
    typed.append("带上电脑");
    ASSERT_TRUE(m_probe->Type(0, other, typed));
    ASSERT_TRUE(m_probe->PressEnter(0, other));
    const std::string first = "下午三点评审，带上电脑";
    const std::string face14 = "images/face/14.png";

    // It shows in user001's page as sent, the input is empty again and the
    // store holds it with the server's index.
    std::vector<ShownMessage> seen;
    ASSERT_TRUE(WaitOwnPage(other, [&](const std::vector<ShownMessage>& m) {
        const ShownMessage* found = FindText(m, first);
        return found && found->state == "state";
    }, seen)) << Describe(seen);
    const ShownMessage sent = *FindText(seen, first);
    EXPECT_TRUE(sent.own);
    EXPECT_EQ(sent.faces, std::vector<std::string>{face14})
        << ChatWindowProbe::ToJson(m_probe->Stored(0, other)).toStyledString();
    EXPECT_TRUE(m_probe->InputText(0, other).empty());
    ASSERT_TRUE(OwnStoreHolds(other, "带上电脑"));

    // user002: the recent node tells of it, one unread; the store holds it.
    Json::Value recent;
    ASSERT_TRUE(WaitUntil(
        [&] {
            recent = Parse(peer.Ask("RECENT" + mine, "RECENT "));
            return recent["found"].asBool() && recent["badge"].asString() == "1";
        },
        60000))
        << peer.Output();
    EXPECT_NE(recent["summary"].asString().find("下午三点评审"), std::string::npos)
        << recent["summary"].asString();
    EXPECT_TRUE(Holds(Parse(peer.Ask("STORE" + mine, "STORE ")), "带上电脑", true));

    // user002 opens it from the recent list: the page shows it from
    // user001, with its face; the node counts nothing unread any more.
    ASSERT_EQ(peer.Ask("OPEN" + mine, "OPENED "), "1");
    ASSERT_TRUE(WaitPeerPage(peer, own, [&](const std::vector<ShownMessage>& m) { return FindText(m, first); }, seen))
        << Describe(seen);
    const ShownMessage received = *FindText(seen, first);
    EXPECT_FALSE(received.own);
    EXPECT_EQ(received.faces, std::vector<std::string>{face14});
    EXPECT_EQ(received.id, std::to_string(Parse(peer.Ask("STORE" + mine, "STORE "))[0]["msgID"].asInt()));
    EXPECT_TRUE(WaitUntil([&] { return Parse(peer.Ask("RECENT" + mine, "RECENT "))["badge"].asString().empty(); }));

    // user002 answers; user001 sees it and stores it.
    ASSERT_EQ(peer.Ask("TYPE" + mine + R"( ["收到，", {"face": 2}])", "TYPED "), "1");
    ASSERT_EQ(peer.Ask("SEND" + mine, "PRESSED "), "1");
    const std::string answer = "收到，";
    ASSERT_TRUE(WaitOwnPage(other, [&](const std::vector<ShownMessage>& m) { return FindText(m, answer); }, seen))
        << Describe(seen);
    EXPECT_FALSE(FindText(seen, answer)->own);
    EXPECT_EQ(FindText(seen, answer)->faces, std::vector<std::string>{"images/face/2.png"});
    EXPECT_TRUE(OwnStoreHolds(other, "收到"));
    EXPECT_TRUE(WaitPeerPage(peer, own, [&](const std::vector<ShownMessage>& m) {
        const ShownMessage* found = FindText(m, answer);
        return found && found->own && found->state == "state";
    }, seen)) << Describe(seen);
    EXPECT_EQ(Parse(peer.Ask("INPUT" + mine, "INPUT ")).asString(), "");

    // A hostile text: quotes, a script, a closing tag, an event handler, a
    // paragraph break and a line separator. Both pages show it as typed
    // (every line end a line feed) and run nothing of it.
    Json::Value before;
    ASSERT_TRUE(m_probe->ReadPage(0, other, kPageIntact, before));
    const Json::Value peerBefore = Parse(peer.Ask("DOM" + mine + " " + kPageIntact, "DOM "));
    ASSERT_EQ(peerBefore["pwned"].asString(), "undefined");
    const std::string hostile = "'\"<script>window.__pwned=1;document.title='pwned'</script></div>"
                                "<div class=pwned><img src=x onerror=\"window.__pwned=2\">\rnext\xE2\x80\xA8" "end\\";
    const std::string shown = "'\"<script>window.__pwned=1;document.title='pwned'</script></div>"
                              "<div class=pwned><img src=x onerror=\"window.__pwned=2\">\nnext\nend\\";
    Json::Value items(Json::arrayValue);
    items.append(hostile);
    ASSERT_TRUE(m_probe->Type(0, other, items));
    ASSERT_TRUE(m_probe->PressEnter(0, other));
    ASSERT_TRUE(WaitOwnPage(other, [&](const std::vector<ShownMessage>& m) {
        const ShownMessage* found = FindText(m, shown);
        return found && found->state == "state";
    }, seen)) << Describe(seen);
    ASSERT_TRUE(WaitPeerPage(peer, own, [&](const std::vector<ShownMessage>& m) { return FindText(m, shown); }, seen))
        << Describe(seen);
    Json::Value after;
    ASSERT_TRUE(m_probe->ReadPage(0, other, kPageIntact, after));
    EXPECT_EQ(after, before);
    EXPECT_EQ(after["pwned"].asString(), "undefined");
    EXPECT_EQ(after["made"].asInt(), 0);
    EXPECT_EQ(Parse(peer.Ask("DOM" + mine + " " + kPageIntact, "DOM ")), peerBefore);
    EXPECT_TRUE(Holds(Parse(peer.Ask("STORE" + mine, "STORE ")), "window.__pwned", true));

    // Both chat windows after the exchange.
    const std::string shots = QDir::current().absoluteFilePath(QStringLiteral("screenshots")).toStdString();
    EXPECT_TRUE(m_probe->Screenshot(0, other, shots + "/ChatWindow-user001.png"));
    EXPECT_EQ(peer.Ask("SHOT" + mine + " " + shots + "/ChatWindow-user002.png", "SHOT "), "1");
    peer.Send("QUIT");
}
