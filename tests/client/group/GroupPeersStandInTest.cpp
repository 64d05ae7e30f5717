// Three signed-in users in three chat_window_peer processes (full clients
// with windows) through the real router and the stand-in, each driving its
// own group worker as the group information dialog does: the owner renames
// the group and edits its bulletin (the longest accepted, one character more
// refused) and both members see both; the owner makes user002 a manager;
// user002 removes user003 by id while a member whose name is part of
// user003's stays; user003's session shows the removal and his own rename
// is refused by the server; user002 quits; a hand-over to somebody outside
// the group is refused before anything is sent.
#include "PeerProcess.h"

#include "StandInEnvironment.h"

#include <json/json.h>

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

    // The three sign in side by side.
    void StartAll()
    {
        const char* accounts[] = {"user001", "user002", "user003"};
        for (int i = 0; i < 3; ++i) {
            m_peers[i].reset(new PeerProcess(s_env->Host(), s_env->RouterPort(), s_env->CaFile()));
            m_peers[i]->Start(accounts[i], "chat_window_peer");
        }
        for (auto& peer : m_peers)
            ASSERT_TRUE(peer->Ready(180000)) << peer->Output();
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

    static inline ZelkStandIn::StandInEnvironment* s_env = nullptr;
    std::unique_ptr<PeerProcess> m_peers[3];
};

} // namespace

TEST_F(GroupPeersStandInTest, OwnerManagerAndMembersMeetTheServersRightsInTheirOwnClients)
{
    ASSERT_NO_FATAL_FAILURE(StartAll());
    const int owner = Owner().UserId();
    const int manager = Second().UserId();
    const int member = Third().UserId();
    // 刘伟, whose name is part of user003's (刘伟敏).
    const int namesake = 20163;

    // user001 makes the group in its create dialog.
    const std::string made = Owner().Ask(
        "GCREATE 1 0 {\"name\": \"项目组\", \"persons\": [" + std::to_string(manager) + ", " + std::to_string(member) +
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

    // The owner renames the group and writes the longest bulletin; both
    // members see both. One character more is refused and the bulletin stays.
    const std::string longest = Repeat("公", 1024);
    ASSERT_EQ(Owner().Ask("GRENAME" + group + " " + Quoted("新项目组"), "GASKED "), "1");
    ASSERT_TRUE(Owner().WaitLine("GEVENT modify " + std::to_string(gid) + " \"\""));
    ASSERT_EQ(Owner().Ask("GBULLETIN" + group + " " + Quoted(longest), "GASKED "), "1");
    for (PeerProcess* peer : {&Second(), &Third()})
        EXPECT_TRUE(WaitInfo(*peer, group, [&](const Json::Value& info) {
            return info["name"] == "新项目组" && info["bulletin"] == longest;
        })) << peer->Output();
    ASSERT_EQ(Owner().Ask("GBULLETIN" + group + " " + Quoted(longest + "告"), "GASKED "), "1");
    ASSERT_TRUE(Owner().WaitLine("GEVENT modify " + std::to_string(gid) + " \"修改群信息失败\""));
    EXPECT_EQ(Info(Third(), group)["bulletin"], longest);

    // user002 becomes a manager; every client reads the new role.
    ASSERT_EQ(Owner().Ask("GMANAGER" + group + " " + std::to_string(manager), "GASKED "), "1");
    ASSERT_TRUE(Owner().WaitLine("GEVENT manager " + std::to_string(gid) + " 0"));
    for (auto& peer : m_peers)
        EXPECT_TRUE(WaitRole(*peer, group, manager, 2)) << peer->Output();

    // The manager removes user003 by his id; 刘伟 stays. user003's session
    // tells him.
    ASSERT_EQ(Second().Ask("GREMOVE" + group + " " + std::to_string(member), "GASKED "), "1");
    EXPECT_TRUE(WaitRole(Owner(), group, member, -1)) << Owner().Output();
    EXPECT_EQ(RoleOf(Members(Owner(), group), namesake), 1);
    Json::Value recent;
    EXPECT_TRUE(WaitUntil([&] {
        recent = Parse(Third().Ask("RECENT" + group, "RECENT "));
        return recent["summary"].asString().find("移出") != std::string::npos;
    })) << recent.toStyledString();

    // user003 renames anyway: the server refuses, his client says so.
    ASSERT_EQ(Third().Ask("GRENAME" + group + " " + Quoted("我来改名"), "GASKED "), "1");
    EXPECT_TRUE(Third().WaitLine("GEVENT modify " + std::to_string(gid) + " \"修改群信息失败\"")) << Third().Output();
    EXPECT_EQ(Info(Owner(), group)["name"], "新项目组");

    // The manager quits.
    ASSERT_EQ(Second().Ask("GQUIT" + group, "GASKED "), "1");
    EXPECT_TRUE(Second().WaitLine("GEVENT quit " + std::to_string(gid) + " 0"));
    EXPECT_TRUE(WaitRole(Owner(), group, manager, -1));

    // A hand-over to user003, no member any more: refused with a text, nothing sent.
    s_env->Control()->clearReceived();
    ASSERT_EQ(Owner().Ask("GTRANSFER" + group + " " + std::to_string(member), "GASKED "), "0");
    EXPECT_TRUE(Owner().WaitLine("BOX 只能将群主转让给本群成员"));
    EXPECT_TRUE(s_env->Received("GroupMessage.addGroupMember").empty());
    EXPECT_TRUE(s_env->Received("GroupMessage.modifyGroupInfo").empty());
    EXPECT_TRUE(Info(Owner(), group)["isOwner"].asBool());
}
