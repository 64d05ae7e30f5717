// Two users chat in real windows through the real router and the stand-in:
// user001 is the client in this process (sign-in through the login window,
// the main window with the program's parts), user002 a chat_window_peer
// process with a data root and windows of its own. What each user sees is
// read back from the chat pages' documents, the recent list and the message
// stores. Draws both chat windows into build/bin/screenshots.
#include "MainWindowStandInTest.h"
#include "PeerProcess.h"
#include "PrivateBus.h"

#include "common/StringHelper.h"

#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusVirtualObject>
#include <QDir>
#include <QFile>
#include <QImage>
#include <QUrl>

#include <gtest/gtest.h>

#include <fstream>
#include <functional>
#include <iterator>
#include <map>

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

// The first stored message whose texts hold part; confirmed: with the
// server's (whole) index. Null when there is none.
const Json::Value* StoredWith(const Json::Value& stored, const std::string& part, bool confirmed)
{
    for (const Json::Value& row : stored) {
        const double idx = row["idx"].asDouble();
        std::string texts;
        Texts(Parse(row["content"].asString()), texts);
        if (texts.find(part) != std::string::npos && (!confirmed || idx == static_cast<int>(idx)))
            return &row;
    }
    return nullptr;
}

bool Holds(const Json::Value& stored, const std::string& part, bool confirmed)
{
    return StoredWith(stored, part, confirmed) != nullptr;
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

    // Around user001's input right after Enter (the tip goes after a few
    // seconds), for a text that does not show: what is left in the input,
    // the tip and send key the window tells, and what the store holds.
    std::string DescribeSend(int key) const
    {
        return "input: " + Zelk::WideToUtf8(m_probe->InputText(0, key)) +
               "\ntip: " + Zelk::WideToUtf8(m_probe->BubbleTip(0, key)) +
               "\nsend key: " + Zelk::WideToUtf8(m_probe->SendHint(0, key)) + "\nstored: " +
               ChatWindowProbe::ToJson(m_probe->Stored(0, key)).toStyledString();
    }

};

} // namespace

TEST_F(ChatWindowStandInTest, TwoUsersChatInTheirChatWindowsAndAHostileTextRunsNothing)
{
    ASSERT_NO_FATAL_FAILURE(OpenWithWindowPeer());
    PeerProcess& peer = *m_peer;
    const int own = m_ctx->GetUserId();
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
    const std::string afterFirst = DescribeSend(other);
    const std::string first = "下午三点评审，带上电脑";
    const std::string face14 = "images/face/14.png";

    // It shows in user001's page as sent, the input is empty again and the
    // store holds it with the server's index.
    std::vector<ShownMessage> seen;
    ASSERT_TRUE(WaitOwnPage(other, [&](const std::vector<ShownMessage>& m) {
        const ShownMessage* found = FindText(m, first);
        return found && found->state == "state";
    }, seen)) << Describe(seen) << afterFirst;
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
    // Earlier cases of the suite may have left messages of these two users.
    const Json::Value peerStore = Parse(peer.Ask("STORE" + mine, "STORE "));
    const Json::Value* stored = StoredWith(peerStore, "带上电脑", true);
    ASSERT_NE(stored, nullptr) << peerStore.toStyledString();
    EXPECT_EQ(received.id, std::to_string((*stored)["msgID"].asInt()));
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
    const std::string afterHostile = DescribeSend(other);
    ASSERT_TRUE(WaitOwnPage(other, [&](const std::vector<ShownMessage>& m) {
        const ShownMessage* found = FindText(m, shown);
        return found && found->state == "state";
    }, seen)) << Describe(seen) << afterHostile;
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

namespace {

// The file cards of a chat page: message id, name, state and state text.
const std::string kPageFiles =
    "Array.prototype.map.call(document.querySelectorAll('#messages .file-card'), function (c) {"
    " var m = c.closest('.msg');"
    " return {id: m ? m.dataset.msgid : '', name: c.querySelector('.file-name').textContent,"
    " state: c.dataset.state || '', text: c.querySelector('.file-state').textContent}; })";

// The pictures of a chat page: whether each is drawn, its width, its message's state.
const std::string kPagePictures =
    "Array.prototype.map.call(document.querySelectorAll('#messages img.picture'), function (i) {"
    " var m = i.closest('.msg'); var s = m ? m.querySelector('.state') : null;"
    " return {own: m ? m.classList.contains('right') : false, shown: i.complete && i.naturalWidth > 0, src: i.src,"
    " width: i.naturalWidth, height: i.naturalHeight, state: s ? s.className : ''}; })";

// Clicks the action (its text) of the file card named name; true when it was there.
std::string ClickFileAction(const std::string& name, const std::string& action)
{
    return "(function () { var cards = document.querySelectorAll('#messages .file-card');"
           " for (var i = 0; i < cards.length; ++i) {"
           " if (cards[i].querySelector('.file-name').textContent !== '" + name + "') continue;"
           " var as = cards[i].querySelectorAll('.file-actions a');"
           " for (var j = 0; j < as.length; ++j) if (as[j].textContent === '" + action + "') { as[j].click(); return true; } }"
           " return false; })()";
}

// The state of the card named name; empty without one.
std::string CardState(const Json::Value& cards, const std::string& name)
{
    for (const Json::Value& card : cards)
        if (card["name"].asString() == name)
            return card["state"].asString();
    return std::string();
}

// The status text of the file manager's item named name; empty without one.
std::string ManagerStatus(const Json::Value& items, const std::string& name)
{
    for (const Json::Value& item : items)
        if (item["name"].asString() == name)
            return item["status"].asString();
    return std::string();
}

// The file messages of a store: file name → server message ids.
std::map<std::string, std::vector<int>> StoredFiles(const Json::Value& rows)
{
    std::map<std::string, std::vector<int>> files;
    for (const Json::Value& row : rows) {
        const Json::Value content = Parse(row["content"].asString());
        if (content.isObject() && content["filename"].isString() && content["uri"].isString())
            files[content["filename"].asString()].push_back(row["msgID"].asInt());
    }
    return files;
}

std::string RandomBytes(size_t size, unsigned seed)
{
    std::string out(size, '\0');
    unsigned x = seed;
    for (char& c : out) {
        x = x * 1103515245u + 12345u;
        c = static_cast<char>(x >> 16);
    }
    return out;
}

std::string ReadFile(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

// The states of the cards named name, in page order.
std::vector<std::string> CardStates(const Json::Value& cards, const std::string& name)
{
    std::vector<std::string> states;
    for (const Json::Value& card : cards)
        if (card["name"].asString() == name)
            states.push_back(card["state"].asString());
    return states;
}

// Waits until the peer's cards named name, in the session's page, are in
// states (page order).
bool PeerCardsReach(PeerProcess& peer, const std::string& session, const std::string& name,
                    const std::vector<std::string>& states)
{
    Json::Value cards;
    const bool reached = WaitUntil(
        [&] {
            cards = Parse(peer.Ask("DOM" + session + " " + kPageFiles, "DOM "));
            return CardStates(cards, name) == states;
        },
        90000);
    EXPECT_TRUE(reached) << name << ": " << cards.toStyledString() << peer.Output();
    return reached;
}

// Runs a click in the peer's page until it lands. A chat page opened a
// moment ago shows its history again from the store (it is emptied and filled
// anew), and a click in between finds no card to click.
bool PeerClicks(PeerProcess& peer, const std::string& session, const std::string& click)
{
    return WaitUntil([&] { return peer.Ask("DOM" + session + " " + click, "DOM ") == "true"; }, 30000);
}

} // namespace

TEST_F(ChatWindowStandInTest, FilesAndPicturesGoAcrossAndAFailedUploadIsResent)
{
    ASSERT_NO_FATAL_FAILURE(OpenWithWindowPeer());
    PeerProcess& peer = *m_peer;
    const int own = m_ctx->GetUserId();
    const int other = peer.UserId();
    const std::string mine = " 0 " + std::to_string(own);
    ASSERT_TRUE(m_probe->OpenFromContacts(0, other));

    const std::string dir = s_env->Dir() + "/chat-files";
    ASSERT_TRUE(QDir().mkpath(QString::fromStdString(dir)));
    auto write = [&](const std::string& name, const std::string& bytes) {
        const std::string path = dir + "/" + name;
        std::ofstream(path, std::ios::binary | std::ios::trunc) << bytes;
        return path;
    };
    auto ownCards = [&](const std::string& name, const std::string& state) {
        Json::Value cards;
        const bool reached = WaitUntil(
            [&] { return m_probe->ReadPage(0, other, kPageFiles, cards) && CardState(cards, name) == state; }, 90000);
        EXPECT_TRUE(reached) << name << " not " << state << ": " << cards.toStyledString() << "tip: "
                             << Zelk::WideToUtf8(m_probe->BubbleTip(0, other));
        return reached;
    };
    auto peerCards = [&](const std::string& name, const std::string& state) {
        return PeerCardsReach(peer, mine, name, {state});
    };
    // user002 saves received files in a folder of its own choosing. (The
    // program folder's default is shared by every test process: two runs
    // side by side would save over each other's files.)
    const std::string folder = s_env->Dir() + "/user002-received/";
    ASSERT_EQ(Parse(peer.Ask("FOLDER 0 0 " + folder, "FOLDER ")).asString(), folder);
    auto ownManager = [&](const std::string& name, const std::string& status) {
        Json::Value items;
        const bool reached = WaitUntil(
            [&] {
                items = m_probe->FileManagerItems(0, other);
                return ManagerStatus(items, name) == status;
            },
            60000);
        EXPECT_TRUE(reached) << name << " not " << status << ": " << items.toStyledString();
    };
    auto peerManager = [&](const std::string& name, const std::string& status) {
        Json::Value items;
        const bool reached = WaitUntil(
            [&] {
                items = Parse(peer.Ask("FILES" + mine, "FILES "));
                return ManagerStatus(items, name) == status;
            },
            60000);
        EXPECT_TRUE(reached) << name << " not " << status << ": " << items.toStyledString();
    };
    // user002 takes a file from its card into the receive folder; its bytes.
    auto receive = [&](const std::string& name) {
        EXPECT_TRUE(PeerClicks(peer, mine, ClickFileAction(name, "接收")));
        return peerCards(name, "done") ? ReadFile(folder + name) : std::string();
    };

    // The window sends files only once the own computer is known online
    // (before, it says the connection is lost); a loaded machine learns it late.
    ASSERT_TRUE(WaitUntil([&] { return !Zelk::UserPresenceManager::GetInstance()->IsPcOffline(own); }, 60000));

    // A 3 MB file from user001's chat window: its card ends uploaded.
    const std::string big = RandomBytes(3 * 1024 * 1024, 7);
    ASSERT_TRUE(m_probe->SendFiles(0, other, {Zelk::Utf8ToWide(write("report-3mb.bin", big))}));
    ASSERT_TRUE(ownCards("report-3mb.bin", "done"));

    // user002 is told of it, opens the session and receives it whole.
    ASSERT_TRUE(WaitUntil([&] { return Parse(peer.Ask("RECENT" + mine, "RECENT "))["found"].asBool(); }, 60000))
        << peer.Output();
    ASSERT_EQ(peer.Ask("OPEN" + mine, "OPENED "), "1");
    ASSERT_TRUE(peerCards("report-3mb.bin", "idle"));
    const std::string got = receive("report-3mb.bin");
    EXPECT_EQ(big.size(), got.size());
    EXPECT_TRUE(got == big);
    // Both file managers list it with its end.
    ownManager("report-3mb.bin", "上传成功");
    peerManager("report-3mb.bin", "下载成功");
    // user001 is told that it was received.
    Json::Value text;
    EXPECT_TRUE(WaitUntil(
        [&] {
            return m_probe->ReadPage(0, other, "document.getElementById('messages').textContent", text) &&
                   text.asString().find("对方已成功接收您发送的文件 report-3mb.bin") != std::string::npos;
        },
        90000))
        << text.asString();

    // A picture with a caption: sent, and drawn in both pages.
    QImage image(120, 80, QImage::Format_RGB32);
    image.fill(Qt::darkCyan);
    const std::string picture = dir + "/shot.png";
    ASSERT_TRUE(image.save(QString::fromStdString(picture), "PNG"));
    Json::Value typed(Json::arrayValue);
    typed.append(Json::Value(Json::objectValue));
    typed[0]["picture"] = picture;
    typed.append("看这张图");
    ASSERT_TRUE(m_probe->Type(0, other, typed));
    ASSERT_TRUE(m_probe->PressEnter(0, other));
    Json::Value pictures;
    auto drawn = [](const Json::Value& list, bool own) {
        for (const Json::Value& p : list)
            if (p["own"].asBool() == own && p["shown"].asBool() && p["width"].asInt() == 120 &&
                p["height"].asInt() == 80 && (!own || p["state"].asString() == "state"))
                return true;
        return false;
    };
    EXPECT_TRUE(WaitUntil([&] { return m_probe->ReadPage(0, other, kPagePictures, pictures) && drawn(pictures, true); },
                          90000))
        << pictures.toStyledString();
    EXPECT_TRUE(WaitUntil(
        [&] {
            pictures = Parse(peer.Ask("DOM" + mine + " " + kPagePictures, "DOM "));
            return drawn(pictures, false);
        },
        90000))
        << pictures.toStyledString() << peer.Output();
    // user002 shows it from its own image cache.
    for (const Json::Value& shown : pictures)
        if (!shown["own"].asBool()) {
            EXPECT_NE(shown["src"].asString().find("/image_cache/"), std::string::npos) << shown["src"].asString();
        }

    // The storage server cannot write (its folder is not one): the upload
    // stops and its card offers to go on; once it can, "继续上传" sends it.
    const QString files = QString::fromStdString(s_env->Dir() + "/storage1/files");
    ASSERT_TRUE(QDir().rename(files, files + ".away"));
    std::ofstream(files.toStdString()) << "not a folder";
    const std::string second = RandomBytes(300 * 1024, 11);
    ASSERT_TRUE(m_probe->SendFiles(0, other, {Zelk::Utf8ToWide(write("notes.bin", second))}));
    const bool stopped = ownCards("notes.bin", "upload-stopped");
    if (stopped)
        ownManager("notes.bin", "上传中断，请重新上传");
    ASSERT_TRUE(QFile::remove(files));
    ASSERT_TRUE(QDir().rename(files + ".away", files));
    ASSERT_TRUE(stopped);
    Json::Value clicked;
    ASSERT_TRUE(m_probe->ReadPage(0, other, ClickFileAction("notes.bin", "继续上传"), clicked));
    ASSERT_TRUE(clicked.asBool());
    ASSERT_TRUE(ownCards("notes.bin", "done"));
    ASSERT_TRUE(peerCards("notes.bin", "idle"));
    EXPECT_TRUE(receive("notes.bin") == second);
    ownManager("notes.bin", "上传成功");
    peerManager("notes.bin", "下载成功");

    // Both stores hold each file message once, under the same server id
    // (the session may also hold files of other cases of the suite).
    auto thisCase = [](std::map<std::string, std::vector<int>> files) {
        for (auto it = files.begin(); it != files.end();)
            it = it->first == "report-3mb.bin" || it->first == "notes.bin" ? std::next(it) : files.erase(it);
        return files;
    };
    std::map<std::string, std::vector<int>> ownFiles, peerFiles;
    EXPECT_TRUE(WaitUntil(
        [&] {
            ownFiles = thisCase(StoredFiles(ChatWindowProbe::ToJson(m_probe->Stored(0, other))));
            peerFiles = thisCase(StoredFiles(Parse(peer.Ask("STORE" + mine, "STORE "))));
            return ownFiles == peerFiles;
        },
        30000));
    EXPECT_EQ(ownFiles.size(), 2u);
    for (const auto& file : ownFiles) {
        ASSERT_EQ(file.second.size(), 1u) << file.first;
        EXPECT_GT(file.second[0], 0) << file.first;
    }

    const std::string shots = QDir::current().absoluteFilePath(QStringLiteral("screenshots")).toStdString();
    EXPECT_TRUE(m_probe->Screenshot(0, other, shots + "/ChatWindow-files-user001.png"));
    EXPECT_EQ(peer.Ask("SHOT" + mine + " " + shots + "/ChatWindow-files-user002.png", "SHOT "), "1");
    peer.Send("QUIT");
}

namespace {

// The desktop's file manager, as far as showing items goes: what it was asked
// to show, on a session bus of the test's own.
class FileManagerStandIn : public QDBusVirtualObject {
public:
    bool handleMessage(const QDBusMessage& message, const QDBusConnection& connection) override
    {
        if (message.member() != QLatin1String("ShowItems") || message.arguments().size() != 2)
            return false;
        for (const QString& item : message.arguments().at(0).toStringList())
            shown.push_back(item);
        connection.send(message.createReply());
        return true;
    }
    QString introspect(const QString&) const override { return QString(); }

    std::vector<QString> shown;
};

} // namespace

// user002's "打开文件夹" on a received file: the desktop's file manager is
// asked to show that very file selected.
TEST_F(ChatWindowStandInTest, OpenFolderShowsTheReceivedFileSelected)
{
    PrivateBus bus;
    ASSERT_FALSE(bus.Address().empty()) << "dbus-daemon did not start";
    FileManagerStandIn manager;
    QDBusConnection connection =
        bus.Connect(QStringLiteral("file-manager"), QStringLiteral("org.freedesktop.FileManager1"));
    ASSERT_TRUE(connection.registerVirtualObject(QStringLiteral("/org/freedesktop/FileManager1"), &manager));

    Open();
    const int own = m_ctx->GetUserId();
    // The peer's desktop session is the test's bus.
    const QByteArray session = qgetenv("DBUS_SESSION_BUS_ADDRESS");
    qputenv("DBUS_SESSION_BUS_ADDRESS", QByteArray::fromStdString(bus.Address()));
    PeerProcess peer(s_env->Host(), s_env->RouterPort(), s_env->CaFile());
    peer.Start("user002", "chat_window_peer");
    qputenv("DBUS_SESSION_BUS_ADDRESS", session);
    ASSERT_TRUE(peer.Ready(120000)) << peer.Output();
    const int other = peer.UserId();
    const std::string mine = " 0 " + std::to_string(own);
    ASSERT_TRUE(m_probe->OpenFromContacts(0, other));
    const std::string folder = s_env->Dir() + "/user002-selected/";
    ASSERT_EQ(Parse(peer.Ask("FOLDER 0 0 " + folder, "FOLDER ")).asString(), folder);
    ASSERT_TRUE(WaitUntil([&] { return !Zelk::UserPresenceManager::GetInstance()->IsPcOffline(own); }, 60000));

    const std::string dir = s_env->Dir() + "/select-files";
    ASSERT_TRUE(QDir().mkpath(QString::fromStdString(dir)));
    const std::string name = "选中我 notes.txt";
    std::ofstream(dir + "/" + name, std::ios::binary | std::ios::trunc) << "select me";
    ASSERT_TRUE(m_probe->SendFiles(0, other, {Zelk::Utf8ToWide(dir + "/" + name)}));

    auto peerCard = [&](const std::string& state) { return PeerCardsReach(peer, mine, name, {state}); };
    ASSERT_TRUE(WaitUntil([&] { return Parse(peer.Ask("RECENT" + mine, "RECENT "))["found"].asBool(); }, 60000))
        << peer.Output();
    ASSERT_EQ(peer.Ask("OPEN" + mine, "OPENED "), "1");
    ASSERT_TRUE(peerCard("idle"));
    EXPECT_TRUE(PeerClicks(peer, mine, ClickFileAction(name, "接收")));
    ASSERT_TRUE(peerCard("done"));
    EXPECT_EQ(ReadFile(folder + name), "select me");

    EXPECT_TRUE(PeerClicks(peer, mine, ClickFileAction(name, "打开文件夹")));
    EXPECT_TRUE(WaitUntil([&] { return !manager.shown.empty(); }, 30000)) << peer.Output();
    EXPECT_EQ(manager.shown,
              std::vector<QString>{QUrl::fromLocalFile(QString::fromStdString(folder + name)).toString(QUrl::FullyEncoded)});
    peer.Send("QUIT");
}

namespace {

// Clicks the action (its text) of the index-th card named name.
std::string ClickNthFileAction(const std::string& name, int index, const std::string& action)
{
    return "(function () { var cards = Array.prototype.filter.call("
           " document.querySelectorAll('#messages .file-card'),"
           " function (c) { return c.querySelector('.file-name').textContent === '" + name + "'; });"
           " if (cards.length <= " + std::to_string(index) + ") return false;"
           " var as = cards[" + std::to_string(index) + "].querySelectorAll('.file-actions a');"
           " for (var j = 0; j < as.length; ++j) if (as[j].textContent === '" + action + "') { as[j].click(); return true; }"
           " return false; })()";
}

} // namespace

// user002 sends two files of one name (from two folders) while the storage
// server cannot write, and ends; started again on the same data root, both
// uploads go on from their cards and user001 gets both messages.
TEST_F(ChatWindowStandInTest, TwoSameNamedFilesBothGoOnAfterTheSendersRestart)
{
    Open();
    const int own = m_ctx->GetUserId();
    const std::string programFolder = s_env->Dir() + "/user002-restarted";
    ASSERT_TRUE(QDir().mkpath(QString::fromStdString(programFolder)));
    auto startPeer = [&] {
        auto peer = std::make_unique<PeerProcess>(s_env->Host(), s_env->RouterPort(), s_env->CaFile());
        peer->Start("user002", "chat_window_peer", QStringList() << QString::fromStdString(programFolder));
        return peer;
    };
    std::unique_ptr<PeerProcess> peer = startPeer();
    ASSERT_TRUE(peer->Ready(120000)) << peer->Output();
    const std::string theirs = " 0 " + std::to_string(own);
    ASSERT_EQ(peer->Ask("CONTACT" + theirs, "OPENED "), "1");
    // The conversation holds messages the server confirmed: the window opened
    // again shows as many of the newest as the last confirmed index counts,
    // enough for both files.
    for (const char* text : {"一", "二", "三"}) {
        ASSERT_EQ(peer->Ask("TYPE" + theirs + " [\"" + text + "\"]", "TYPED "), "1");
        ASSERT_EQ(peer->Ask("SEND" + theirs, "PRESSED "), "1");
        ASSERT_TRUE(WaitUntil([&] { return Holds(Parse(peer->Ask("STORE" + theirs, "STORE ")), text, true); }, 60000))
            << peer->Output();
    }

    const std::string name = "同名 report.txt";
    const std::string dir = s_env->Dir() + "/same-name";
    const std::vector<std::string> bytes = {RandomBytes(200 * 1024, 21), RandomBytes(150 * 1024, 22)};
    Json::Value paths(Json::arrayValue);
    for (size_t i = 0; i < bytes.size(); ++i) {
        const std::string folder = dir + "/" + std::to_string(i);
        ASSERT_TRUE(QDir().mkpath(QString::fromStdString(folder)));
        std::ofstream(folder + "/" + name, std::ios::binary | std::ios::trunc) << bytes[i];
        paths.append(folder + "/" + name);
    }
    auto cardsReach = [&](PeerProcess& sender, const std::vector<std::string>& states) {
        return PeerCardsReach(sender, theirs, name, states);
    };

    // The storage server cannot write (its folder is not one): both stop.
    const QString files = QString::fromStdString(s_env->Dir() + "/storage1/files");
    ASSERT_TRUE(QDir().rename(files, files + ".away"));
    std::ofstream(files.toStdString()) << "not a folder";
    ASSERT_EQ(peer->Ask("SENDFILES" + theirs + " " + Json::FastWriter().write(paths), "SENT "), "1");
    const bool stopped = cardsReach(*peer, {"upload-stopped", "upload-stopped"});
    const bool ended = peer->Quit();
    ASSERT_TRUE(QFile::remove(files));
    ASSERT_TRUE(QDir().rename(files + ".away", files));
    ASSERT_TRUE(stopped);
    ASSERT_TRUE(ended) << peer->Output();

    peer = startPeer();
    ASSERT_TRUE(peer->Ready(120000)) << peer->Output();
    ASSERT_EQ(peer->Ask("CONTACT" + theirs, "OPENED "), "1");
    ASSERT_TRUE(cardsReach(*peer, {"upload-stopped", "upload-stopped"}));
    for (int i = 0; i < 2; ++i)
        EXPECT_TRUE(PeerClicks(*peer, theirs, ClickNthFileAction(name, i, "继续上传"))) << i;
    EXPECT_TRUE(cardsReach(*peer, {"done", "done"}));
    EXPECT_EQ(peer->Output().find("文件不存在"), std::string::npos) << peer->Output();
    const std::string shots = QDir::current().absoluteFilePath(QStringLiteral("screenshots")).toStdString();
    EXPECT_EQ(peer->Ask("SHOT" + theirs + " " + shots + "/ChatWindow-same-name-user002.png", "SHOT "), "1");

    // user001 gets both messages, each with its own bytes.
    std::map<std::string, std::vector<int>> got;
    EXPECT_TRUE(WaitUntil(
        [&] {
            got = StoredFiles(ChatWindowProbe::ToJson(m_probe->Stored(0, peer->UserId())));
            return got[name].size() == 2;
        },
        60000));
    peer->Send("QUIT");
}
