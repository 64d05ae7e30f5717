// A client whose local store files were damaged, as a power loss or a disk
// error leaves them, through the real router and the stand-in: user001 is a
// chat_window_peer process (real windows, the program's parts) on a program
// folder of the test's, started again after each damage; user002 a chat_peer
// process that writes to him. Each store of the installation and of the
// account is cut to half, overwritten in the middle and at its header in
// turn: the client signs in, tells the user, keeps the damaged copy aside and
// works on a new file; the conversation's history comes back from the server.
// The message store also goes bad under the running client.
#include "PeerProcess.h"

#include "DbBase.h"
#include "StandInEnvironment.h"

#include <StoreDamage.h>

#include <QTemporaryDir>

#include <json/json.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

using namespace ZelkTest;

namespace fs = std::filesystem;

namespace {

Json::Value Parse(const std::string& text)
{
    Json::Value value;
    Json::Reader().parse(text, value, false);
    return value;
}

std::string Text(const std::string& text)
{
    return R"({"content":[{"type":0,"text":")" + text + R"("}]})";
}

bool StoreHolds(const Json::Value& stored, const std::string& text)
{
    for (const Json::Value& row : stored)
        if (row["content"].asString().find(text) != std::string::npos)
            return true;
    return false;
}

std::string PageHas(const std::string& part)
{
    return "document.getElementById('messages').innerText.indexOf('" + part + "') >= 0";
}

const zelktest::StoreDamage kDamages[] = {zelktest::StoreDamage::TruncatedToHalf,
                                          zelktest::StoreDamage::MiddleOverwritten,
                                          zelktest::StoreDamage::HeaderOverwritten};

class DamagedStoreStandInTest : public ::testing::TestWithParam<const char*> {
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

    void SetUp() override
    {
        ASSERT_TRUE(m_folder.isValid());
        m_sender = std::make_unique<PeerProcess>(s_env->Host(), s_env->RouterPort(), s_env->CaFile());
        m_sender->Start("user002");
        ASSERT_TRUE(m_sender->Ready(120000)) << m_sender->Output();
    }
    void TearDown() override
    {
        m_client.reset();
        m_sender.reset();
    }

    // The client started (again) on the test's program folder, signed in.
    void StartClient()
    {
        m_client.reset();
        m_client = std::make_unique<PeerProcess>(s_env->Host(), s_env->RouterPort(), s_env->CaFile());
        m_client->Start("user001", "chat_window_peer", QStringList() << m_folder.path());
        ASSERT_TRUE(m_client->Ready(120000)) << m_client->Output();
    }
    void QuitClient() { ASSERT_TRUE(m_client->Quit()) << m_client->Output(); }

    std::string Session() const { return " 0 " + std::to_string(m_sender->UserId()); }

    // user002 writes text to user001; true once the server took it.
    bool Send(const std::string& text)
    {
        m_sender->Send("SEND " + std::to_string(m_client->UserId()) + " " + Text(text));
        std::string line;
        return m_sender->TakeLine("SENT ", line, 60000) && line.compare(0, 7, "SENT 0 ") == 0;
    }

    // The text reached the client: its recent node shows it and its store
    // holds it.
    bool Arrived(const std::string& text)
    {
        return WaitUntil(
            [&] {
                const Json::Value node = Parse(m_client->Ask("RECENT" + Session(), "RECENT "));
                return node["found"].asBool() && node["summary"].asString() == text &&
                    StoreHolds(Parse(m_client->Ask("STORE" + Session(), "STORE ")), text);
            },
            90000);
    }

    // The conversation opens from the recent list and its page shows text.
    bool PageShows(const std::string& text)
    {
        if (m_client->Ask("OPEN" + Session(), "OPENED ", 90000) != "1")
            return false;
        return WaitUntil(
            [&] { return m_client->Ask("DOM" + Session() + " " + PageHas(text), "DOM ") == "true"; }, 90000);
    }

    std::string DataRoot() const { return m_folder.path().toStdString() + "/Zelk Files"; }
    // Where the client keeps file: the installation's stores in the data
    // root's db folder, the account's in its account folder's.
    std::string StorePath(const std::string& file) const
    {
        if (file == "login.db" || file == "Config.db")
            return DataRoot() + "/db/" + file;
        for (const auto& account : fs::directory_iterator(DataRoot() + "/Account"))
            return account.path().string() + "/db/" + file;
        return std::string();
    }

    // Some 100 KiB of pages more in the store file, so each damage hits pages
    // the store uses (a store the client has only just made can be a few
    // pages long).
    static void Grow(const std::string& path)
    {
        Quarn::CDBBase raw;
        ASSERT_TRUE(raw.Connect(path.c_str()));
        ASSERT_TRUE(raw.ExecuteSQL("CREATE TABLE IF NOT EXISTS test_pages(b BLOB);"
                                   "WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < 100) "
                                   "INSERT INTO test_pages SELECT randomblob(1000) FROM n;"));
    }

    static inline ZelkStandIn::StandInEnvironment* s_env = nullptr;
    QTemporaryDir m_folder;
    std::unique_ptr<PeerProcess> m_sender;
    std::unique_ptr<PeerProcess> m_client;
};

} // namespace

TEST_P(DamagedStoreStandInTest, TheClientSignsInWorksAndKeepsTheDamagedCopyAside)
{
    const std::string file = GetParam();
    ASSERT_NO_FATAL_FAILURE(StartClient());
    ASSERT_TRUE(Send("损坏之前的消息")) << m_sender->Output();
    ASSERT_TRUE(Arrived("损坏之前的消息")) << m_client->Output();
    QuitClient();
    const std::string path = StorePath(file);
    ASSERT_TRUE(fs::exists(path)) << path;
    // Something of the account's own besides its stores (a received file):
    // no damage and no new server setting deletes it.
    const std::string kept = fs::path(StorePath("immsgexe.db")).parent_path().parent_path().string() + "/kept.txt";
    std::ofstream(kept) << "kept";

    int round = 0;
    for (zelktest::StoreDamage damage : kDamages) {
        SCOPED_TRACE(file + ", " + zelktest::DamageName(damage));
        ASSERT_NO_FATAL_FAILURE(Grow(path));
        zelktest::InflictDamage(damage, path);
        const std::string damaged = zelktest::FileBytes(path);
        const std::vector<std::string> before = zelktest::SetAsideCopies(path);

        ASSERT_NO_FATAL_FAILURE(StartClient());
        std::vector<std::string> copies = zelktest::SetAsideCopies(path);
        ASSERT_EQ(copies.size(), before.size() + 1);
        std::string copy;
        for (const std::string& c : copies)
            if (std::find(before.begin(), before.end(), c) == before.end())
                copy = c;
        EXPECT_EQ(zelktest::FileBytes(copy), damaged) << "the damaged copy is kept as it was found";
        // The user was told, with the name the damaged copy has now.
        EXPECT_TRUE(m_client->WaitLine("BOX ", fs::path(copy).filename().string(), 30000)) << m_client->Output();

        // Usable: what is written to him arrives, is listed and stored, and
        // the conversation opens with its history.
        const std::string text = "损坏之后的消息" + std::to_string(++round);
        ASSERT_TRUE(Send(text)) << m_sender->Output();
        EXPECT_TRUE(Arrived(text)) << m_client->Output();
        EXPECT_TRUE(PageShows("损坏之前的消息")) << m_client->Output();
        QuitClient();
    }
    EXPECT_EQ(zelktest::FileBytes(kept), "kept");
}

INSTANTIATE_TEST_SUITE_P(Stores, DamagedStoreStandInTest,
                         ::testing::Values("immsgexe.db", "immsgreport.db", "imroster.db", "appmanager.db", "Config.db",
                                           "login.db"),
                         [](const ::testing::TestParamInfo<const char*>& info) {
                             std::string name = info.param;
                             std::replace(name.begin(), name.end(), '.', '_');
                             return name;
                         });

namespace {

class RunningClientStoreTest : public DamagedStoreStandInTest {};

} // namespace

// The message store goes bad under the running client: what arrives next is
// not lost for good, the store is replaced at once, the user told, and the
// recent list and the conversation come back from the server.
TEST_F(RunningClientStoreTest, AMessageStoreThatGoesBadWhileSignedInIsReplacedAndRefilled)
{
    ASSERT_NO_FATAL_FAILURE(StartClient());
    ASSERT_TRUE(Send("之前的消息")) << m_sender->Output();
    ASSERT_TRUE(Arrived("之前的消息")) << m_client->Output();
    const std::string path = StorePath("immsgexe.db");

    // A write the client began before the damage (its keyword index's, say)
    // writes the file's first page back whole at its commit and so mends the
    // damage before anything meets it: the message is then stored as usual,
    // and the damage is done again.
    bool told = false;
    for (int attempt = 0; attempt < 5 && !told; ++attempt) {
        zelktest::InflictDamage(zelktest::StoreDamage::HeaderOverwritten, path);
        const std::string damaged = zelktest::FileBytes(path).substr(0, 100);
        ASSERT_TRUE(Send("损坏时的消息")) << m_sender->Output();
        ASSERT_TRUE(WaitUntil(
            [&] {
                told = m_client->WaitLine("BOX ", "immsgexe.db.damaged-", 1);
                // The damaged file is renamed aside when it is met.
                const bool mended =
                    zelktest::SetAsideCopies(path).empty() && zelktest::FileBytes(path).substr(0, 100) != damaged;
                return told || mended;
            },
            90000))
            << m_client->Output();
    }
    ASSERT_TRUE(told) << m_client->Output();
    EXPECT_EQ(zelktest::SetAsideCopies(path).size(), 1u);
    // The session list came again: the recent node tells of the message the
    // damaged store could not take.
    EXPECT_TRUE(WaitUntil(
        [&] { return Parse(m_client->Ask("RECENT" + Session(), "RECENT "))["summary"].asString() == "损坏时的消息"; },
        90000))
        << m_client->Output();

    ASSERT_TRUE(Send("之后的消息")) << m_sender->Output();
    EXPECT_TRUE(Arrived("之后的消息")) << m_client->Output();
    EXPECT_TRUE(PageShows("损坏时的消息")) << m_client->Output();
    EXPECT_TRUE(PageShows("之前的消息")) << m_client->Output();
}
