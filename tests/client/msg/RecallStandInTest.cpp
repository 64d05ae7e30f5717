// Recall and a manager's delete between signed-in users in real windows,
// through the real router and the stand-in: user001 is the client in this
// process, user004 (a member of user001's group 项目群1) a chat_window_peer
// process, and a second device of user001 signs in later with a data root of
// its own. What each shows is read from the chat pages and message stores.
// Draws the chat windows into build/bin/screenshots.
#include "MainWindowStandInTest.h"
#include "PeerProcess.h"

#include "common/StringHelper.h"
#include "main/session_frame/MsgSessionFrame.h"

#include <QDir>

#include <gtest/gtest.h>

using namespace DuiLib;
using namespace ZelkTest;

namespace {

constexpr int kGroup = 5001; // owned by user001; user004 is a member

Json::Value Parse(const std::string& text)
{
    Json::Value value;
    Json::Reader().parse(text, value, false);
    return value;
}

// Whether the page's text shows part; a script for the page's log.
std::string PageHas(const std::string& part)
{
    return "document.getElementById('messages').innerText.indexOf('" + part + "') >= 0";
}

// The stored row whose content holds part; null when there is none.
Json::Value Row(const Json::Value& stored, const std::string& part)
{
    for (const Json::Value& row : stored)
        if (row["content"].asString().find(part) != std::string::npos)
            return row;
    return Json::Value();
}

class RecallStandInTest : public MainWindowStandInTest {
protected:
    CMsgSessionFrame* Chat(int type, int key) const
    {
        return dynamic_cast<CMsgSessionFrame*>(m_probe->ChatWindow(type, key));
    }
    bool OwnPageHas(int type, int key, const std::string& part, bool has = true)
    {
        return WaitUntil(
            [&] {
                Json::Value value;
                return m_probe->ReadPage(type, key, PageHas(part), value) && value.asBool() == has;
            },
            90000);
    }
    static bool PeerPageHas(PeerProcess& peer, int type, int key, const std::string& part, bool has = true)
    {
        const std::string ask = "DOM " + std::to_string(type) + " " + std::to_string(key) + " " + PageHas(part);
        return WaitUntil([&] { return peer.Ask(ask, "DOM ") == (has ? "true" : "false"); }, 90000);
    }
    Json::Value OwnStore(int type, int key) const { return ChatWindowProbe::ToJson(m_probe->Stored(type, key)); }
    static Json::Value PeerStore(PeerProcess& peer, int type, int key)
    {
        return Parse(peer.Ask("STORE " + std::to_string(type) + " " + std::to_string(key), "STORE "));
    }
    // user001 sends text; the id of the stored message once the server took it.
    std::string Send(int type, int key, const std::string& text)
    {
        Json::Value items(Json::arrayValue);
        items.append(text);
        EXPECT_TRUE(m_probe->Type(type, key, items));
        EXPECT_TRUE(m_probe->PressEnter(type, key));
        std::string id;
        WaitUntil([&] {
            const Json::Value row = Row(OwnStore(type, key), text);
            if (row.isNull() || row["idx"].asDouble() != static_cast<int>(row["idx"].asDouble()))
                return false;
            id = row["gid"].asString();
            return true;
        });
        return id;
    }
    // The stand-in's record of the calls whose operation holds part.
    static std::string Calls(const std::string& part)
    {
        std::string calls;
        for (const auto& call : s_env->Control()->received())
            if (call.operation.find(part) != std::string::npos)
                calls += call.operation + " " + call.detail + "; ";
        return calls;
    }
    bool Refused(int type, int key)
    {
        return WaitUntil([&] { return Chat(type, key)->GetBubbleTipText() == L"消息撤回失败"; });
    }
};

} // namespace

TEST_F(RecallStandInTest, ARecallReachesEveryWindowAndLaterDevicesAndTheServerRefusesTheRest)
{
    Open();
    const int own = m_ctx->GetUserId();
    PeerProcess peer(s_env->Host(), s_env->RouterPort(), s_env->CaFile());
    peer.Start("user004", "chat_window_peer");
    ASSERT_TRUE(peer.Ready(120000)) << peer.Output();
    const int other = peer.UserId();

    // user001 writes to user004, who has the chat open.
    ASSERT_TRUE(m_probe->OpenFromContacts(0, other));
    ASSERT_EQ(peer.Ask("CONTACT 0 " + std::to_string(own), "OPENED "), "1");
    const std::string recalled = "这条消息要撤回";
    const std::string id = Send(0, other, recalled);
    ASSERT_FALSE(id.empty());
    ASSERT_TRUE(PeerPageHas(peer, 0, own, recalled)) << peer.Output();

    // Recalled within the limit: both pages show the notice instead of the
    // text, both stores mark it.
    Chat(0, other)->RevokeMessage(Zelk::Utf8ToWide(id));
    ASSERT_TRUE(OwnPageHas(0, other, "你撤回了一条消息"))
        << Zelk::WideToUtf8(Chat(0, other)->GetBubbleTipText()) << " " << Calls("cancelMessage")
        << OwnStore(0, other).toStyledString();
    EXPECT_TRUE(OwnPageHas(0, other, recalled, false));
    ASSERT_TRUE(PeerPageHas(peer, 0, own, "撤回了一条消息"));
    EXPECT_TRUE(PeerPageHas(peer, 0, own, recalled, false));
    const Json::Value ownRow = Row(OwnStore(0, other), recalled);
    ASSERT_FALSE(ownRow.isNull());
    EXPECT_EQ(ownRow["flag"].asString().substr(0, 1), "C");
    EXPECT_TRUE(WaitUntil([&] {
        for (const Json::Value& row : PeerStore(peer, 0, own))
            if (row["msgID"].asInt() == ownRow["msgID"].asInt())
                return row["flag"].asString().substr(0, 1) == "C";
        return false;
    })) << PeerStore(peer, 0, own).toStyledString();

    // Someone else's message, and one past the recall time, stay.
    ASSERT_EQ(peer.Ask("TYPE 0 " + std::to_string(own) + R"( ["对方的消息"])", "TYPED "), "1");
    ASSERT_EQ(peer.Ask("SEND 0 " + std::to_string(own), "PRESSED "), "1");
    ASSERT_TRUE(OwnPageHas(0, other, "对方的消息"));
    Json::Value theirs;
    ASSERT_TRUE(WaitUntil([&] { return !(theirs = Row(OwnStore(0, other), "对方的消息")).isNull(); }));
    Chat(0, other)->RevokeMessage(Zelk::Utf8ToWide(theirs["gid"].asString()));
    EXPECT_TRUE(Refused(0, other));
    const std::string late = "过了时限的消息";
    const std::string lateId = Send(0, other, late);
    s_env->Control()->advanceClock(121);
    Chat(0, other)->ShowBubbleTip(std::wstring(), false);
    Chat(0, other)->RevokeMessage(Zelk::Utf8ToWide(lateId));
    EXPECT_TRUE(Refused(0, other));
    EXPECT_TRUE(OwnPageHas(0, other, "对方的消息"));
    EXPECT_TRUE(OwnPageHas(0, other, late));
    EXPECT_TRUE(PeerPageHas(peer, 0, own, late));

    // In the group, user001 (its owner) deletes user004's message.
    ASSERT_TRUE(m_probe->OpenFromContacts(1, kGroup));
    ASSERT_EQ(peer.Ask("CONTACT 1 " + std::to_string(kGroup), "OPENED "), "1");
    const std::string member = "群成员的消息";
    ASSERT_EQ(peer.Ask("TYPE 1 " + std::to_string(kGroup) + " [\"" + member + "\"]", "TYPED "), "1");
    ASSERT_EQ(peer.Ask("SEND 1 " + std::to_string(kGroup), "PRESSED "), "1");
    ASSERT_TRUE(OwnPageHas(1, kGroup, member));
    Json::Value memberRow;
    ASSERT_TRUE(WaitUntil([&] { return !(memberRow = Row(OwnStore(1, kGroup), member)).isNull(); }));
    Chat(1, kGroup)->RevokeMessage(Zelk::Utf8ToWide(memberRow["gid"].asString()));
    EXPECT_TRUE(OwnPageHas(1, kGroup, "管理员删除了"));
    EXPECT_TRUE(OwnPageHas(1, kGroup, "的消息"));
    EXPECT_TRUE(OwnPageHas(1, kGroup, member, false));
    EXPECT_TRUE(PeerPageHas(peer, 1, kGroup, "管理员删除了你的一条消息"));
    EXPECT_TRUE(PeerPageHas(peer, 1, kGroup, member, false));

    const std::string shots = QDir::current().absoluteFilePath(QStringLiteral("screenshots")).toStdString();
    EXPECT_TRUE(m_probe->Screenshot(0, other, shots + "/ChatWindow-recall-user001.png"));
    EXPECT_EQ(peer.Ask("SHOT 0 " + std::to_string(own) + " " + shots + "/ChatWindow-recall-user004.png", "SHOT "),
              "1");
    EXPECT_TRUE(m_probe->Screenshot(1, kGroup, shots + "/ChatWindow-delete-user001.png"));
    peer.Send("QUIT");

    // A device of user001 that signs in later (and so takes over from the
    // client here) shows the notice from the server's history.
    {
        PeerProcess later(s_env->Host(), s_env->RouterPort(), s_env->CaFile());
        later.Start("user001", "chat_window_peer");
        ASSERT_TRUE(later.Ready(120000)) << later.Output();
        // Its session list brings the session; opened from there it loads
        // the history.
        ASSERT_TRUE(WaitUntil([&] {
            return Parse(later.Ask("RECENT 0 " + std::to_string(other), "RECENT "))["found"].asBool();
        }, 90000)) << later.Output();
        ASSERT_EQ(later.Ask("OPEN 0 " + std::to_string(other), "OPENED "), "1");
        EXPECT_TRUE(PeerPageHas(later, 0, other, "你撤回了一条消息"))
            << later.Ask("DOM 0 " + std::to_string(other) + " document.getElementById('messages').innerText", "DOM ")
            << PeerStore(later, 0, other).toStyledString();
        EXPECT_TRUE(PeerPageHas(later, 0, other, recalled, false));
        later.Quit();
    }
}
