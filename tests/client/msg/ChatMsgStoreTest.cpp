// The chat helper over a real message store on a temporary file, and its
// clocks.
#include "ZelkUIChatMsg.h"

#include "ZelkImmsgDB.h"

#include <LogCapture.h>
#include <win/testing/VirtualTime.h>

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <thread>

using namespace Zelk;

namespace {

// Gives a test its own directory, so no stored version or message index carries over from another.
// The store is not opened here, which leaves a test free to open a bad path first.
class ChatStore : public ::testing::Test {
protected:
    ChatStore()
    {
        std::string dir = (std::filesystem::temp_directory_path() / "chatstore-XXXXXX").string();
        // mkdtemp writes the final name over the X's, so it needs the string's own buffer. An
        // EXPECT is used because ASSERT returns from the function, which a constructor does not
        // allow.
        EXPECT_NE(::mkdtemp(dir.data()), nullptr);
        m_dir = dir;
        m_helper = new ZelkChatMsgHelper(&m_db);
    }
    ~ChatStore() override
    {
        // The store is closed before its directory is deleted, so it has no open file left there.
        m_db.CloseDB();
        // With an error code, remove_all reports a failed deletion instead of throwing, which in a
        // destructor would end the whole test program.
        std::error_code ec;
        std::filesystem::remove_all(m_dir, ec);
    }
    std::string File() const { return m_dir + "/immsgexe.db"; }

    static Quarn::ChatMessage Message(double idx, const std::string& json)
    {
        Quarn::ChatMessage m;
        m.msgID = m.deviceID = m.sender = m.senderDepartment = m.receiver = 0;
        m.sessionID = m.msgIndex = m.coloration = 0;
        m.sendTime = 1700000000;
        m.msg_idx = idx;
        // to_string writes six decimals, so index 7.001 gives "gid7.001000". Indexes that differ
        // in the thousandths therefore get different ids.
        m.msg_gid = "gid" + std::to_string(idx);
        m.content.assign(json.begin(), json.end());
        return m;
    }

    std::string m_dir;
    // Declared before the helper, which keeps a plain pointer to it, so that it is destroyed after
    // m_helper has let go.
    Quarn::CZelkImmsgDB m_db;
    ZelkChatMsgHelperPtr m_helper;
};

TEST_F(ChatStore, CheckMsgVersionWritesOursUnlessANewerClientWroteTheStore)
{
    ASSERT_TRUE(m_helper->OpenDB(File()));
    int32_t stored = 0;
    EXPECT_TRUE(m_helper->CheckMsgVersion());
    ASSERT_TRUE(m_db.GetMsgVersion(&stored));
    EXPECT_EQ(stored, 20151209);

    // One above our version is enough to be refused, and the newer number must stay in the store.
    ASSERT_TRUE(m_db.SetMsgVersion(20151210));
    EXPECT_FALSE(m_helper->CheckMsgVersion());
    ASSERT_TRUE(m_db.GetMsgVersion(&stored));
    EXPECT_EQ(stored, 20151210);

    ASSERT_TRUE(m_db.SetMsgVersion(20140101)); // an older client's store is taken over
    EXPECT_TRUE(m_helper->CheckMsgVersion());
    ASSERT_TRUE(m_db.GetMsgVersion(&stored));
    EXPECT_EQ(stored, 20151209);
}

// A version that cannot be written now (a full disk, a damaged page) is no
// newer client's store: the client starts, and writes it at a later start.
TEST_F(ChatStore, CheckMsgVersionPassesAStoreWhoseVersionCannotBeWritten)
{
    ASSERT_TRUE(m_helper->OpenDB(File()));
    // An older version makes the check try to write its own. It has to be stored before the
    // trigger exists, which turns away inserts into this table.
    ASSERT_TRUE(m_db.SetMsgVersion(20140101));
    ASSERT_TRUE(m_db.ExecuteSQL("CREATE TRIGGER refuse_version BEFORE INSERT ON msg_version "
                                "BEGIN SELECT RAISE(ABORT, 'disk full'); END"));
    zelktest::LogCapture log;
    EXPECT_TRUE(m_helper->CheckMsgVersion());
    EXPECT_NE(log.Text().find("CheckMsgVersion: the version could not be written"), std::string::npos)
        << log.Text();
}

TEST_F(ChatStore, NewOutgoingIndexFollowsTheLargestStoredOne)
{
    ASSERT_TRUE(m_helper->OpenDB(File()));
    const ChatMsgKey peer{0, 42};
    // An empty conversation counts as having a largest index of 0, so the first outgoing message
    // gets 0 + 0.001.
    EXPECT_DOUBLE_EQ(m_helper->GetNewMsgIdx(peer), 0.001);
    Quarn::ChatMessage first = Message(5, R"({"content":[{"type":0,"text":"a"}]})");
    Quarn::ChatMessage second = Message(7.001, R"({"content":[{"type":0,"text":"b"}]})");
    ASSERT_TRUE(m_helper->SaveMessage(peer, first));
    ASSERT_TRUE(m_helper->SaveMessage(peer, second));
    // The largest stored index, 7.001, plus 0.001. Neither has an exact binary form, so the sum is
    // compared with a tolerance.
    EXPECT_NEAR(m_helper->GetNewMsgIdx(peer), 7.002, 1e-9);
    EXPECT_DOUBLE_EQ(m_helper->GetNewMsgIdx(ChatMsgKey{1, 42}), 0.001); // another conversation
}

TEST_F(ChatStore, SavingFillsTheSearchTextOnlyWhenNoneIsGiven)
{
    ASSERT_TRUE(m_helper->OpenDB(File()));
    // The type 0 parts are joined, each followed by a space, and the type 1 part adds nothing:
    // "hello " and "you " give "hello you ".
    Quarn::ChatMessage plain = Message(1, R"({"content":[{"type":0,"text":"hello"},{"type":1},{"type":0,"text":"you"}]})");
    Quarn::ChatMessage given = Message(2, R"({"content":[{"type":0,"text":"x"}]})");
    given.body_content = "kept";
    Quarn::ChatMessage broken = Message(3, R"({"content":[{"type":"zero","text":"x"}]})");
    ASSERT_TRUE(m_helper->SaveMessage({0, 9}, plain));
    ASSERT_TRUE(m_helper->SaveMessage({0, 9}, given));
    ASSERT_TRUE(m_helper->SaveMessage({0, 9}, broken)); // unreadable content is stored without a search text
    // SaveMessage fills the search text into the caller's own object, so the results can be read
    // here without loading the rows.
    EXPECT_EQ(plain.body_content, "hello you ");
    EXPECT_EQ(given.body_content, "kept");
    EXPECT_EQ(broken.body_content, "");
}

TEST_F(ChatStore, AStoreThatFailedToOpenIsReportedAndRefusesWrites)
{
    zelktest::LogCapture log;
    // The parent folder does not exist, so the store file cannot be created.
    EXPECT_FALSE(m_helper->OpenDB(m_dir + "/missing-folder/immsgexe.db"));
    EXPECT_FALSE(m_helper->IsDBOpen());
    EXPECT_NE(log.Text().find("[ZelkChatMsgHelper]==>OpenDB error"), std::string::npos);
    Quarn::ChatMessage m = Message(1, "{}");
    EXPECT_FALSE(m_helper->SaveMessage({0, 1}, m));
    EXPECT_NE(log.Text().find("SaveMessage: the message store failed to open"), std::string::npos);

    // A failed open is not final: the same helper can open another path, and the message refused
    // before is then accepted.
    ASSERT_TRUE(m_helper->OpenDB(File()));
    EXPECT_TRUE(m_helper->SaveMessage({0, 1}, m));
}

TEST(ChatStoreWithoutLibrary, EveryStoreCallFailsSafely)
{
    ZelkChatMsgHelperPtr helper = new ZelkChatMsgHelper(nullptr);
    Quarn::ChatMessage m;
    EXPECT_FALSE(helper->OpenDB("/tmp/x.db"));
    EXPECT_FALSE(helper->SaveMessage({0, 1}, m));
    EXPECT_FALSE(helper->CheckMsgVersion());
    EXPECT_DOUBLE_EQ(helper->GetLastMsgIdx({0, 1}), 0.0);
    // An arbitrary start value: a failed call must leave the caller's variable alone.
    int state = 5;
    EXPECT_FALSE(helper->GetChatFileState(Quarn::ChatFileKey(), state));
    EXPECT_EQ(state, 5);
}

TEST(ChatClocks, LastMessageClockAndElapsedSeconds)
{
    ZelkChatMsgHelperPtr helper = new ZelkChatMsgHelper(nullptr);
    EXPECT_EQ(helper->GetLastMsgClock(), 0);
    EXPECT_TRUE(helper->SetLastMsgClock(1234));
    // A negative clock is refused and the value set before it stays.
    EXPECT_FALSE(helper->SetLastMsgClock(-1));
    EXPECT_EQ(helper->GetLastMsgClock(), 1234);
    {
        // Reset reads the clock the push servant stamps arrivals with.
        win::testing::VirtualTime time(7000);
        EXPECT_TRUE(helper->ResetLastMsgClock());
        EXPECT_EQ(helper->GetLastMsgClock(), 7000);
    }

    // The milliseconds from one clock to the other are cut to whole seconds towards zero: 1999
    // gives 1, and -1999 gives -1, not -2.
    const struct {
        int from, to, seconds;
    } cases[] = {{0, 1999, 1}, {1999, 0, -1}, {1000, 61000, 60}, {5, 5, 0}};
    for (const auto& c : cases) {
        int seconds = 99;
        EXPECT_TRUE(ZelkChatMsgHelper::ElapsedSeconds(c.from, c.to, seconds));
        EXPECT_EQ(seconds, c.seconds) << c.from << "->" << c.to;
    }
}

TEST(ChatClocks, ServerTimeOffsetIsTakenOnceUnderConcurrentAnswers)
{
    // The offset is shared by the whole process and the first one set wins, so a value left by
    // another test would block all the threads below. It is reset again at the end for the same
    // reason.
    ResetServerTimeOffsetForTesting();
    EXPECT_EQ(GetServerTimeOffset(), 0);
    const int now = static_cast<int>(::time(nullptr));
    // Several send answers set it at once: exactly one of them wins.
    std::vector<std::thread> answers;
    for (int i = 1; i <= 8; ++i)
        answers.emplace_back([now, i] { SetServerTimeOffset(now + 1000 * i); });
    for (std::thread& t : answers)
        t.join();
    const int offset = GetServerTimeOffset();
    bool oneOfThem = false;
    // The offered offsets lie 1000 seconds apart, so a tolerance of one second cannot take one for
    // another, while a mixture of two would fit none.
    for (int i = 1; i <= 8; ++i)
        oneOfThem = oneOfThem || std::abs(offset - 1000 * i) <= 1; // the clock may tick meanwhile
    EXPECT_TRUE(oneOfThem) << offset;
    // A later answer must not move an offset already taken, even with a very different time.
    SetServerTimeOffset(now + 50000);
    EXPECT_EQ(GetServerTimeOffset(), offset);
    ResetServerTimeOffsetForTesting();
}

} // namespace
