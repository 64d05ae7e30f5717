// Three signed-in users in three chat_window_peer processes (full clients
// with windows, each with a data root of its own) through the real router and
// the stand-in, each driving its own group worker as the group information
// dialog does. In one group: the owner renames it and edits its bulletin (the
// longest accepted, one character more refused), both members see both and
// the owner sees his own lines; he hands the group to user002 through the
// owner change, a hand-over to oneself or to somebody outside is refused
// before anything is sent; the new owner removes user003 by id while a member
// whose name is part of user003's stays, and the others keep the history in
// their open chat windows; user003's rename is refused; the old owner quits.
// A group dissolved keeps its name and history for every member, also after a
// restart, and a group made from a department holds persons.
#include "PeerProcess.h"

#include "StandInEnvironment.h"

#include <json/json.h>

#include <QDir>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <memory>
#include <string>

using namespace ZelkTest;

namespace {

Json::Value Parse(const std::string& text)
{
    Json::Value value;
    Json::Reader().parse(text, value, false);
    return value;
}

std::string Quoted(const std::string& text)
{
    Json::StreamWriterBuilder builder;
    builder["indentation"] = "";
    builder["emitUTF8"] = true;
    return Json::writeString(builder, Json::Value(text));
}

// n times the character.
std::string Repeat(const std::string& character, int n)
{
    std::string out;
    for (int i = 0; i < n; ++i)
        out += character;
    return out;
}

class GroupPeersStandInTest : public ::testing::Test {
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

    // The three sign in side by side, each on a program folder of his own
    // that outlives a restart.
    void StartAll()
    {
        for (int i = 0; i < 3; ++i)
            Launch(i);
        for (auto& peer : m_peers)
            ASSERT_TRUE(peer->Ready(180000)) << peer->Output();
    }
    void Launch(int i)
    {
        static const char* const accounts[] = {"user001", "user002", "user003"};
        m_peers[i].reset(new PeerProcess(s_env->Host(), s_env->RouterPort(), s_env->CaFile()));
        m_peers[i]->Start(accounts[i], "chat_window_peer", QStringList() << m_folders[i].path());
    }
    // The peer ends and starts again on what it left.
    void Restart(int i)
    {
        ASSERT_TRUE(m_peers[i]->Quit()) << m_peers[i]->Output();
        Launch(i);
        ASSERT_TRUE(m_peers[i]->Ready(180000)) << m_peers[i]->Output();
    }

    PeerProcess& Owner() { return *m_peers[0]; }
    PeerProcess& Second() { return *m_peers[1]; }
    PeerProcess& Third() { return *m_peers[2]; }

    // What a peer's group store says of the group.
    static Json::Value Info(PeerProcess& peer, const std::string& group)
    {
        return Parse(peer.Ask("GINFO" + group, "GINFO "));
    }
    static Json::Value Members(PeerProcess& peer, const std::string& group)
    {
        return Parse(peer.Ask("GMEMBERS" + group, "GMEMBERS "));
    }
    // The role of an active member; -1 when he is none.
    static int RoleOf(const Json::Value& members, int id)
    {
        for (const Json::Value& m : members)
            if (m["id"].asInt() == id && m["state"].asInt() == 0)
                return m["role"].asInt();
        return -1;
    }
    // Waits until the peer's store says what holds asks; asks the server
    // again every half second meanwhile.
    static bool WaitInfo(PeerProcess& peer, const std::string& group, const std::function<bool(const Json::Value&)>& holds)
    {
        return WaitUntil([&] {
            if (holds(Info(peer, group)))
                return true;
            peer.Ask("GREFRESH" + group, "GASKED ");
            WaitUntil([] { return false; }, 500);
            return false;
        });
    }
    static bool WaitRole(PeerProcess& peer, const std::string& group, int id, int role)
    {
        return WaitUntil([&] {
            if (RoleOf(Parse(peer.Ask("GMEMBERS" + group, "GMEMBERS ")), id) == role)
                return true;
            peer.Ask("GREFRESH" + group, "GASKED ");
            WaitUntil([] { return false; }, 500);
            return false;
        });
    }

    // What a peer's open chat page of the session shows, as one text.
    static std::string PageText(PeerProcess& peer, const std::string& session)
    {
        return Parse(peer.Ask("DOM" + session + " " + kPageText, "DOM ")).asString();
    }
    static bool PageShows(PeerProcess& peer, const std::string& session, const std::vector<std::string>& texts)
    {
        return WaitUntil([&] {
            const std::string shown = PageText(peer, session);
            for (const std::string& text : texts)
                if (shown.find(text) == std::string::npos)
                    return false;
            return true;
        });
    }
    static bool Say(PeerProcess& peer, const std::string& session, const std::string& text)
    {
        return peer.Ask("TYPE" + session + " [" + Quoted(text) + "]", "TYPED ") == "1" &&
               peer.Ask("SEND" + session, "PRESSED ") == "1";
    }
    static Json::Value Recent(PeerProcess& peer, const std::string& session)
    {
        return Parse(peer.Ask("RECENT" + session, "RECENT "));
    }
    static bool Shot(PeerProcess& peer, const std::string& session, const std::string& name)
    {
        QDir().mkpath(QStringLiteral("screenshots"));
        return peer.Ask("SHOT" + session + " " + QDir::current().absoluteFilePath("screenshots/" + QString::fromStdString(name)).toStdString(),
                        "SHOT ") == "1";
    }

    static inline const std::string kPageText =
        "(document.getElementById('messages') || document.body).innerText";
    static inline ZelkStandIn::StandInEnvironment* s_env = nullptr;
    QTemporaryDir m_folders[3];
    std::unique_ptr<PeerProcess> m_peers[3];
};

} // namespace

TEST_F(GroupPeersStandInTest, OwnerAndMembersMeetTheServersRightsInTheirOwnClients)
{
    ASSERT_NO_FATAL_FAILURE(StartAll());
    const int owner = Owner().UserId();
    const int heir = Second().UserId();
    const int member = Third().UserId();
    // 刘伟, whose name is part of user003's (刘伟敏).
    const int namesake = 20163;

    // user001 makes the group in its create dialog; all three talk in it.
    const std::string made = Owner().Ask(
        "GCREATE 1 0 {\"name\": \"项目组\", \"persons\": [" + std::to_string(heir) + ", " + std::to_string(member) +
            ", " + std::to_string(namesake) + "]}",
        "GCREATED ", 180000);
    const int gid = std::atoi(made.c_str());
    ASSERT_GT(gid, 0) << Owner().Output();
    const std::string group = " 1 " + std::to_string(gid);
    for (auto& peer : m_peers)
        ASSERT_TRUE(WaitInfo(*peer, group, [](const Json::Value& info) { return info["name"] == "项目组"; }))
            << peer->Output();
    EXPECT_TRUE(Info(Owner(), group)["isOwner"].asBool());
    EXPECT_FALSE(Info(Second(), group)["isOwner"].asBool());
    EXPECT_TRUE(WaitRole(Second(), group, owner, 0));
    for (auto& peer : m_peers)
        ASSERT_EQ(peer->Ask("OPEN" + group, "OPENED "), "1") << peer->Output();
    ASSERT_TRUE(Say(Second(), group, "早上好"));
    ASSERT_TRUE(Say(Third(), group, "收到"));
    for (auto& peer : m_peers)
        ASSERT_TRUE(PageShows(*peer, group, {"早上好", "收到"})) << PageText(*peer, group);

    // The owner renames the group and writes the longest bulletin; both
    // members see both, and his own chat has a line for each. One character
    // more is refused and the bulletin stays.
    const std::string longest = Repeat("公", 1024);
    ASSERT_EQ(Owner().Ask("GRENAME" + group + " " + Quoted("新项目组"), "GASKED "), "1");
    ASSERT_TRUE(Owner().WaitLine("GEVENT modify " + std::to_string(gid) + " \"\""));
    ASSERT_EQ(Owner().Ask("GBULLETIN" + group + " " + Quoted(longest), "GASKED "), "1");
    for (PeerProcess* peer : {&Second(), &Third()})
        EXPECT_TRUE(WaitInfo(*peer, group, [&](const Json::Value& info) {
            return info["name"] == "新项目组" && info["bulletin"] == longest;
        })) << peer->Output();
    EXPECT_TRUE(PageShows(Owner(), group, {"您修改群组名称为新项目组", "您修改了群公告：公公公"}))
        << PageText(Owner(), group);
    EXPECT_TRUE(PageShows(Third(), group, {"李伟修改群组名称为新项目组"})) << PageText(Third(), group);
    ASSERT_EQ(Owner().Ask("GBULLETIN" + group + " " + Quoted(longest + "告"), "GASKED "), "1");
    ASSERT_TRUE(Owner().WaitLine("GEVENT modify " + std::to_string(gid) + " \"修改群信息失败\""));
    EXPECT_EQ(Info(Third(), group)["bulletin"], longest);

    // The owner hands the group to user002: the owner change alone goes out,
    // every client reads the new roles and the change's line.
    s_env->Control()->clearReceived();
    ASSERT_EQ(Owner().Ask("GTRANSFER" + group + " " + std::to_string(heir), "GASKED "), "1");
    ASSERT_TRUE(Owner().WaitLine("GEVENT manager " + std::to_string(gid) + " 0"));
    EXPECT_EQ(s_env->Received("GroupMessage.setGroupManager").size(), 1u);
    EXPECT_TRUE(s_env->Received("GroupMessage.modifyGroupInfo").empty());
    for (auto& peer : m_peers) {
        EXPECT_TRUE(WaitRole(*peer, group, heir, 0)) << peer->Output();
        EXPECT_TRUE(WaitRole(*peer, group, owner, 1)) << peer->Output();
        EXPECT_TRUE(PageShows(*peer, group, {"管理员变更为张伟"})) << PageText(*peer, group);
    }
    EXPECT_TRUE(WaitInfo(Second(), group, [](const Json::Value& info) { return info["isOwner"].asBool(); }));

    // Handing it to oneself or to somebody outside: refused with a text,
    // nothing sent.
    s_env->Control()->clearReceived();
    ASSERT_EQ(Second().Ask("GTRANSFER" + group + " " + std::to_string(heir), "GASKED "), "0");
    EXPECT_TRUE(Second().WaitLine("BOX 你已是本群群主"));
    ASSERT_EQ(Second().Ask("GTRANSFER" + group + " 10009", "GASKED "), "0");
    EXPECT_TRUE(Second().WaitLine("BOX 只能将群主转让给本群成员"));

    // The new owner removes user003 by his id; 刘伟 stays. The others keep
    // the whole history in their open chat windows, and after opening it
    // again; user003's session tells him.
    ASSERT_EQ(Second().Ask("GREMOVE" + group + " " + std::to_string(member), "GASKED "), "1");
    EXPECT_TRUE(WaitRole(Owner(), group, member, -1)) << Owner().Output();
    EXPECT_EQ(RoleOf(Members(Owner(), group), namesake), 1);
    EXPECT_TRUE(PageShows(Owner(), group, {"早上好", "收到", "您修改群组名称为新项目组", "张伟将刘伟敏移出了群聊"}))
        << PageText(Owner(), group);
    EXPECT_TRUE(PageShows(Second(), group, {"早上好", "收到", "您将刘伟敏移出了群聊"})) << PageText(Second(), group);
    ASSERT_EQ(Owner().Ask("OPEN" + group, "OPENED "), "1");
    EXPECT_TRUE(PageShows(Owner(), group, {"早上好", "张伟将刘伟敏移出了群聊"})) << PageText(Owner(), group);
    EXPECT_TRUE(Shot(Owner(), group, "GroupChat-after-removal-standin.png"));
    Json::Value recent;
    EXPECT_TRUE(WaitUntil([&] {
        recent = Recent(Third(), group);
        return recent["summary"].asString().find("移出") != std::string::npos;
    })) << recent.toStyledString();
    // It leaves his "我的群组".
    ASSERT_FALSE(Third().Ask("MYGROUPS 0 0", "MYGROUPS ").empty()) << Third().Output();
    EXPECT_TRUE(WaitUntil([&] { return Third().Ask("MYGROUP 0 " + std::to_string(gid), "MYGROUP ") == "0"; }))
        << Third().Output();

    // user003 renames anyway: the server refuses, his client says so.
    ASSERT_EQ(Third().Ask("GRENAME" + group + " " + Quoted("我来改名"), "GASKED "), "1");
    EXPECT_TRUE(Third().WaitLine("GEVENT modify " + std::to_string(gid) + " \"修改群信息失败\"")) << Third().Output();
    EXPECT_EQ(Info(Owner(), group)["name"], "新项目组");

    // The old owner quits.
    ASSERT_EQ(Owner().Ask("GQUIT" + group, "GASKED "), "1");
    EXPECT_TRUE(Owner().WaitLine("GEVENT quit " + std::to_string(gid) + " 0"));
    EXPECT_TRUE(WaitRole(Second(), group, owner, -1));
}

// The owner dissolves a group: every member keeps its name and the history,
// in the open chat window, in the recent list and after a restart, and what
// is sent to it reaches nobody; the owner hears of it as the others do, and
// it leaves everybody's "我的群组". A group made from a department holds its
// persons, each as a person.
TEST_F(GroupPeersStandInTest, ADissolvedGroupKeepsItsNameAndHistoryAndADepartmentsGroupHoldsPersons)
{
    ASSERT_NO_FATAL_FAILURE(StartAll());
    const std::string made = Owner().Ask("GCREATE 1 0 {\"name\": \"周末聚会\", \"persons\": [" +
                                             std::to_string(Second().UserId()) + ", " +
                                             std::to_string(Third().UserId()) + "]}",
                                         "GCREATED ", 180000);
    const int gid = std::atoi(made.c_str());
    ASSERT_GT(gid, 0) << Owner().Output();
    const std::string group = " 1 " + std::to_string(gid);
    for (auto& peer : m_peers) {
        ASSERT_TRUE(WaitInfo(*peer, group, [](const Json::Value& info) { return info["name"] == "周末聚会"; }))
            << peer->Output();
        ASSERT_EQ(peer->Ask("OPEN" + group, "OPENED "), "1") << peer->Output();
    }
    ASSERT_TRUE(Say(Second(), group, "周六去爬山"));
    for (auto& peer : m_peers)
        ASSERT_TRUE(PageShows(*peer, group, {"周六去爬山"})) << PageText(*peer, group);
    // Each shows the group in "我的群组", the list staying open.
    const std::string row = " 0 " + std::to_string(gid);
    for (auto& peer : m_peers) {
        ASSERT_FALSE(peer->Ask("MYGROUPS 0 0", "MYGROUPS ").empty()) << peer->Output();
        ASSERT_TRUE(WaitUntil([&] { return peer->Ask("MYGROUP" + row, "MYGROUP ") == "1"; })) << peer->Output();
    }

    ASSERT_EQ(Owner().Ask("GDISSOLVE" + group, "GASKED "), "1");
    ASSERT_TRUE(Owner().WaitLine("GEVENT dissolved " + std::to_string(gid) + " \"\""));
    for (auto& peer : m_peers) {
        EXPECT_TRUE(PageShows(*peer, group, {"周六去爬山", "本群已被解散"})) << PageText(*peer, group);
        Json::Value recent;
        EXPECT_TRUE(WaitUntil([&] {
            recent = Recent(*peer, group);
            return recent["summary"].asString().find("解散") != std::string::npos;
        })) << recent.toStyledString();
        EXPECT_EQ(recent["title"], "周末聚会") << recent.toStyledString();
        EXPECT_EQ(Info(*peer, group)["name"], "周末聚会");
        // Gone from "我的群组" for the members as for the owner.
        EXPECT_TRUE(WaitUntil([&] { return peer->Ask("MYGROUP" + row, "MYGROUP ") == "0"; })) << peer->Output();
    }
    EXPECT_TRUE(Shot(Second(), group, "GroupChat-dissolved-standin.png"));
    // Nobody belongs to it any more: a message sent anyway is refused by the
    // server and reaches nobody.
    s_env->Control()->clearReceived();
    ASSERT_TRUE(Say(Second(), group, "还在吗"));
    ASSERT_TRUE(WaitUntil([] { return !s_env->Received("GroupMessage.sendGroupMsg").empty(); }));
    WaitUntil([] { return false; }, 1000);
    EXPECT_EQ(PageText(Third(), group).find("还在吗"), std::string::npos) << PageText(Third(), group);
    EXPECT_EQ(Parse(Owner().Ask("STORE" + group, "STORE ")).size(), 3u);

    // After a restart the page shows the history from the store.
    const std::string storedBefore = Second().Ask("STORE" + group, "STORE ");
    ASSERT_NO_FATAL_FAILURE(Restart(1));
    EXPECT_EQ(Second().Ask("STORE" + group, "STORE "), storedBefore);
    ASSERT_TRUE(WaitUntil([&] { return Recent(Second(), group)["found"].asBool(); }));
    EXPECT_EQ(Recent(Second(), group)["title"], "周末聚会");
    ASSERT_EQ(Second().Ask("OPEN" + group, "OPENED "), "1");
    EXPECT_TRUE(PageShows(Second(), group, {"周六去爬山", "本群已被解散"})) << PageText(Second(), group);

    // The project group's department (twelve accounts, three engineers): the
    // group holds persons.
    const std::string fromDepartment =
        Owner().Ask("GCREATE 1 0 {\"name\": \"转型项目\", \"persons\": [], \"departments\": [41]}", "GCREATED ", 180000);
    const int projectGid = std::atoi(fromDepartment.c_str());
    ASSERT_GT(projectGid, 0) << Owner().Output();
    const std::string project = " 1 " + std::to_string(projectGid);
    Json::Value members;
    EXPECT_TRUE(WaitUntil([&] {
        members = Members(Third(), project);
        if (members.size() == 15)
            return true;
        Third().Ask("GREFRESH" + project, "GASKED ");
        WaitUntil([] { return false; }, 500);
        return false;
    })) << members.toStyledString();
    for (const Json::Value& m : members)
        EXPECT_EQ(m["type"].asInt(), 0) << m.toStyledString();
}
