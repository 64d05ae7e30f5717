/*
 * Checks CZelkConfigDB, which keeps named settings and two lists of reply messages in a database
 * file that needs a key. The typed getters report through a flag whether a name is stored; the
 * font, sound, folder and hot key getters return a default when it is not. Most tests share a
 * fixture that sets the login data and then opens the store, while some make further stores to see
 * the closed state, a second file or missing shared data. Hot keys and reply lists are driven
 * through tables of member pointers, so the same steps run for each variant.
 */
#include "DataSourceTestSupport.h"
#include "ZelkConfigDB.h"
#include "ZelkShareData.h"

#include <filesystem>
#include <thread>
#include <vector>

using namespace Quarn;
using Quarn::testing::LegacyKeyBytes;
using Quarn::testing::RawScalar;
using Quarn::testing::ScopedProgramDir;

namespace fs = std::filesystem;

namespace {

// Members are built in declaration order and destroyed in reverse. m_share therefore exists before
// its address is passed to m_store, and is still there while m_store is being destroyed.
class ZelkConfigDBTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        // The server name given here shows up in the default folders, which are expected under
        // 0@srv; the login name does not appear in them.
        m_share.SetLoginInfo(L"alice", L"pw", L"srv", 5100);
        ASSERT_TRUE(m_store.OpenDB(DbFile().c_str()));
    }

    std::string DbFile() const { return m_dir.file("Config.db"); }
    std::string Root() const { return m_dir.file("Zelk Files"); }

    ScopedProgramDir m_dir;
    CZelkShareData m_share;
    CZelkConfigDB m_store{&m_share};
};

using HotKeyGetter = bool (CZelkConfigDB::*)(uint16_t&, uint16_t&);
using HotKeySetter = bool (CZelkConfigDB::*)(uint16_t, uint16_t);

// Each row pairs a getter and setter with the two setting names behind them. The last two numbers
// are the defaults, so changing a default in the store means changing it here too.
const struct HotKeyCase {
    const char* name;
    HotKeyGetter get;
    HotKeySetter set;
    const char* codeKey;
    const char* modKey;
    uint16_t code;
    uint16_t modifiers;
} kHotKeys[] = {
    {"show", &CZelkConfigDB::GetShowMainWndHotKey, &CZelkConfigDB::SetShowMainWndHotKey,
     "iShowMainWndKeyCode", "iShowMainWndModifiers", 90, 3},
    {"capture", &CZelkConfigDB::GetScreenShotsHotKey, &CZelkConfigDB::SetScreenShotsHotKey,
     "iScreenShotsKeyCode", "iScreenShotsModifiers", 88, 3},
    {"message", &CZelkConfigDB::GetGetMsgHotKey, &CZelkConfigDB::SetGetMsgHotKey,
     "iGetMsgKeyCode", "iGetMsgModifiers", 65, 4},
};

} // namespace

TEST_F(ZelkConfigDBTest, FreshDatabaseGivesTheDefaults)
{
    // Set to true before the reads, so that false can only come from the call. A missing integer
    // gives -1, which a stored -1 would also give, so only the flag tells them apart.
    bool found = true;
    EXPECT_EQ(m_store.GetIntValue("anything", found), -1);
    EXPECT_FALSE(found);
    found = true;
    EXPECT_FALSE(m_store.GetBoolValue("anything", found));
    EXPECT_FALSE(found);
    EXPECT_EQ(m_store.GetStringValue("anything", found), "");
    EXPECT_FALSE(found);

    EXPECT_EQ(m_store.GetFontSize(), 14);
    EXPECT_EQ(m_store.GetFontName(), "\xe5\xae\x8b\xe4\xbd\x93");
    EXPECT_EQ(m_store.GetFontColor(), 0);
    EXPECT_FALSE(m_store.GetFontBold());
    EXPECT_FALSE(m_store.GetFontItalic());
    EXPECT_FALSE(m_store.GetFontUnderLine());
    EXPECT_TRUE(m_store.GetEnterCtrl());

    const std::string program = m_dir.path() + "/";
    EXPECT_EQ(m_store.GetLoginVoicePath(), program + "sound/userlogin.wav");
    EXPECT_EQ(m_store.GetSystemVoicePath(), program + "sound/msg.wav");
    EXPECT_EQ(m_store.GetOnlineVoicePath(), program + "sound/CallBack.wav");
    // The user data folder comes back without a trailing slash, while the two folders derived from
    // it end in one.
    EXPECT_EQ(m_store.GetUserDataFilePath(), Root());
    EXPECT_EQ(m_store.GetCacheFilePath(), Root() + "/Account/0@srv/other_cache/");
    EXPECT_EQ(m_store.GetReceiveFilePath(), Root() + "/Account/0@srv/file_cache/");

    for (const auto& k : kHotKeys) {
        uint16_t code = 0;
        uint16_t modifiers = 0;
        // A call binds tighter than the .* operator, so the parentheses around the member access
        // are required. The getter returns true even though nothing is stored and the pair is the
        // default.
        EXPECT_TRUE((m_store.*k.get)(code, modifiers)) << k.name;
        EXPECT_EQ(code, k.code) << k.name;
        EXPECT_EQ(modifiers, k.modifiers) << k.name;
    }
}

TEST_F(ZelkConfigDBTest, WrittenFileNeedsTheKey)
{
    // A single write, so the count of 1 below also shows that opening the store puts no rows of
    // its own into this table.
    ASSERT_TRUE(m_store.SetIntValue("x", 1));
    const char sql[] = "select count(*) from tb_system_config";
    // Without a key SQLite cannot recognise the content as a database and reports SQLITE_NOTADB;
    // the same query succeeds once the key bytes are passed.
    EXPECT_EQ(RawScalar(DbFile(), nullptr, sql), SQLITE_NOTADB);
    int count = 0;
    EXPECT_EQ(RawScalar(DbFile(), &LegacyKeyBytes(), sql, &count), SQLITE_OK);
    EXPECT_EQ(count, 1);
}

TEST_F(ZelkConfigDBTest, TypedValues)
{
    bool found = false;
    EXPECT_TRUE(m_store.SetIntValue("n", -42));
    EXPECT_EQ(m_store.GetIntValue("n", found), -42);
    EXPECT_TRUE(found);
    EXPECT_TRUE(m_store.SetBoolValue("b", true));
    EXPECT_TRUE(m_store.GetBoolValue("b", found));
    EXPECT_TRUE(m_store.SetBoolValue("b", false));
    // The value is false here as it would be for a missing name, so the flag checked next is what
    // shows that it was stored.
    EXPECT_FALSE(m_store.GetBoolValue("b", found));
    EXPECT_TRUE(found);
    EXPECT_TRUE(m_store.SetStringValue("s", "not a number"));
    // Text that is not a number reads as 0, not as the -1 of a missing name. The flag stays true
    // because it reports presence, not whether the conversion worked.
    EXPECT_EQ(m_store.GetIntValue("s", found), 0);
    EXPECT_FALSE(m_store.GetBoolValue("s", found));
    EXPECT_TRUE(found);
    // Booleans are readable as text, with false as "0", so the typed accessors share one set of
    // names.
    EXPECT_EQ(m_store.GetStringValue("b", found), "0");
}

TEST_F(ZelkConfigDBTest, HostileKeysAndValuesAreStoredAsData)
{
    const char* const hostile[] = {
        "it's",
        "k'); DROP TABLE tb_system_config; --",
        "[faster_reply_message_table]",
        "\"x\" -- ]]",
    };
    // Sixteen writes for four names: each write replaces the one before, so every name ends up
    // with the last value, hostile[3]. If a key or value were run as SQL, rows or the whole table
    // could go missing.
    for (const char* key : hostile) {
        for (const char* value : hostile)
            EXPECT_TRUE(m_store.SetStringValue(key, (std::string(key) + "=" + value).c_str()));
    }
    for (const char* key : hostile) {
        bool found = false;
        EXPECT_EQ(m_store.GetStringValue(key, found), std::string(key) + "=" + hostile[3]);
        EXPECT_TRUE(found);
    }
    ReplyMessage reply;
    reply.key_index = 1;
    // Executed as SQL this would empty the automatic list; the count of 1 below shows that it was
    // kept as plain text.
    reply.msg_value = "'); DELETE FROM auto_reply_message_table; --";
    EXPECT_TRUE(m_store.AddAutoReplyMessage(reply));
    // Same key_index as the automatic reply, without conflict, because each list keeps its own
    // entries.
    EXPECT_TRUE(m_store.AddFasterReplyMessage(reply));
    EXPECT_EQ(m_store.GetAutoReplyMessageCount(), 1);
    EXPECT_EQ(m_store.GetFasterReplyMessage(1), reply.msg_value);
    bool found = false;
    EXPECT_EQ(m_store.GetStringValue("it's", found), std::string("it's=") + hostile[3]);
}

TEST_F(ZelkConfigDBTest, HotKeys)
{
    for (const auto& k : kHotKeys) {
        bool found = true;
        // Unchanged: nothing written.
        EXPECT_FALSE((m_store.*k.set)(k.code, k.modifiers)) << k.name;
        // Only the flag matters here. The setter compared the pair with the effective one, found
        // the defaults and returned false without storing them.
        m_store.GetIntValue(k.codeKey, found);
        EXPECT_FALSE(found) << k.name;

        // Only the modifiers differ from the default, yet both numbers must be written, because a
        // lone stored number is ignored when read back.
        EXPECT_TRUE((m_store.*k.set)(k.code, 2)) << k.name;
        EXPECT_EQ(m_store.GetIntValue(k.codeKey, found), k.code);
        EXPECT_EQ(m_store.GetIntValue(k.modKey, found), 2);
        uint16_t code = 0;
        uint16_t modifiers = 0;
        (m_store.*k.get)(code, modifiers);
        EXPECT_EQ(code, k.code);
        EXPECT_EQ(modifiers, 2);
        // The comparison is now with the stored pair, so repeating the same call changes nothing
        // and returns false.
        EXPECT_FALSE((m_store.*k.set)(k.code, 2)) << k.name;

        // A stored 0 gives the default pair.
        ASSERT_TRUE(m_store.SetIntValue(k.codeKey, 0));
        (m_store.*k.get)(code, modifiers);
        EXPECT_EQ(code, k.code);
        // The modifiers are still stored as 2, but a code of 0 discards both numbers. For the
        // first row the result is 90 and 3, not 90 and 2.
        EXPECT_EQ(modifiers, k.modifiers);
    }

    // Only one of the two numbers stored: the default pair.
    CZelkConfigDB other(&m_share);
    // A separate file is needed because the loop has already stored both numbers for each hot key
    // in the fixture's database.
    ASSERT_TRUE(other.OpenDB(m_dir.file("other.db").c_str()));
    ASSERT_TRUE(other.SetIntValue("iGetMsgKeyCode", 70));
    uint16_t code = 0;
    uint16_t modifiers = 0;
    EXPECT_TRUE(other.GetGetMsgHotKey(code, modifiers));
    // The stored 70 is dropped because its modifiers are missing, so a code is never combined with
    // modifiers from another source.
    EXPECT_EQ(code, 65);
    EXPECT_EQ(modifiers, 4);
}

TEST_F(ZelkConfigDBTest, FontFoldersAndSounds)
{
    // Zero is kept as a real size; the default of 14 applies only when nothing is stored. Hot key
    // codes differ, since there a stored 0 brings back the default.
    m_store.SetFontSize(0);
    EXPECT_EQ(m_store.GetFontSize(), 0);
    m_store.SetFontColor(16711680L);
    EXPECT_EQ(m_store.GetFontColor(), 16711680L);
    EXPECT_TRUE(m_store.SetStringValue("FontColor", "red"));
    // A colour that is not a number falls back to 0, replacing the number set just before.
    EXPECT_EQ(m_store.GetFontColor(), 0);
    EXPECT_TRUE(m_store.SetFontName("Noto Sans"));
    EXPECT_EQ(m_store.GetFontName(), "Noto Sans");
    // An empty name is accepted for storing but read as no choice, so the default font returns.
    EXPECT_TRUE(m_store.SetFontName(""));
    EXPECT_EQ(m_store.GetFontName(), "\xe5\xae\x8b\xe4\xbd\x93");
    m_store.SetFontBold(true);
    m_store.SetFontItalic(true);
    m_store.SetFontUnderLine(true);
    EXPECT_TRUE(m_store.GetFontBold());
    EXPECT_TRUE(m_store.GetFontItalic());
    EXPECT_TRUE(m_store.GetFontUnderLine());
    // The default is true, so only a stored false can show that the setting is really read.
    EXPECT_TRUE(m_store.SetBoolValue("bIsEnterCtrl", false));
    EXPECT_FALSE(m_store.GetEnterCtrl());

    const std::string received = m_dir.file("incoming");
    EXPECT_TRUE(m_store.SetReceiveFilePath(received.c_str()));
    // Setting the path creates no folder; the getter does that and adds the trailing slash. This
    // check must therefore stay ahead of the first GetReceiveFilePath call.
    EXPECT_FALSE(fs::exists(received));
    EXPECT_EQ(m_store.GetReceiveFilePath(), received + "/");
    EXPECT_TRUE(fs::is_directory(received));

    // The login sound has a key of its own, apart from the user data folder.
    EXPECT_TRUE(m_store.SetStringValue("strUserDataFile", "/data/zelk"));
    EXPECT_EQ(m_store.GetUserDataFilePath(), "/data/zelk");
    EXPECT_EQ(m_store.GetLoginVoicePath(), m_dir.path() + "/sound/userlogin.wav");
    EXPECT_TRUE(m_store.SetStringValue("strLoginVoicePath", "/snd/in.wav"));
    EXPECT_EQ(m_store.GetLoginVoicePath(), "/snd/in.wav");
    EXPECT_TRUE(m_store.SetStringValue("strSystemVoicePath", "/snd/msg.wav"));
    EXPECT_EQ(m_store.GetSystemVoicePath(), "/snd/msg.wav");
    EXPECT_TRUE(m_store.SetStringValue("strCacheFile", "/cache"));
    // A stored cache folder is returned exactly as written, without the slash that the receive
    // folder gets.
    EXPECT_EQ(m_store.GetCacheFilePath(), "/cache");
}

TEST_F(ZelkConfigDBTest, ReplyLists)
{
    // Holds the operations of one reply list as member pointers. The two lists have matching
    // signatures, so one sequence of steps tests both and a difference in behaviour fails under
    // the name of its list.
    struct Lists {
        const char* name;
        bool (CZelkConfigDB::*add)(const ReplyMessage&);
        std::string (CZelkConfigDB::*get)(int);
        std::string (CZelkConfigDB::*selected)(bool);
        bool (CZelkConfigDB::*list)(ReplyMessageList&);
        bool (CZelkConfigDB::*remove)(int);
        bool (CZelkConfigDB::*select)(int, bool);
        bool (CZelkConfigDB::*edit)(int, const char*);
        int (CZelkConfigDB::*count)();
    };
    const Lists lists[] = {
        {"quick", &CZelkConfigDB::AddFasterReplyMessage, &CZelkConfigDB::GetFasterReplyMessage,
         &CZelkConfigDB::GetSelectedFasterReplyMessage, &CZelkConfigDB::GetFasterReplyMessageList,
         &CZelkConfigDB::DeleteFasterReplyMessage, &CZelkConfigDB::SelectFasterReplyMessage,
         &CZelkConfigDB::EditFasterReplyMessage, &CZelkConfigDB::GetFasterReplyMessageCount},
        {"auto", &CZelkConfigDB::AddAutoReplyMessage, &CZelkConfigDB::GetAutoReplyMessage,
         &CZelkConfigDB::GetSelectedAutoReplyMessage, &CZelkConfigDB::GetAutoReplyMessageList,
         &CZelkConfigDB::DeleteAutoReplyMessage, &CZelkConfigDB::SelectAutoReplyMessage,
         &CZelkConfigDB::EditAutoReplyMessage, &CZelkConfigDB::GetAutoReplyMessageCount},
    };
    for (const auto& l : lists) {
        SCOPED_TRACE(l.name);
        CZelkConfigDB& s = m_store;
        // Both passes use the same store, so on the second pass the zero also shows that working
        // on the quick list left the automatic one untouched.
        EXPECT_EQ((s.*l.count)(), 0);
        EXPECT_TRUE((s.*l.add)({1, "I'm busy", true}));
        EXPECT_TRUE((s.*l.add)({2, "later", false}));
        EXPECT_TRUE((s.*l.add)({3, "away", false}));
        // Adding an index that exists replaces its text: four adds leave three replies, and index
        // 2 now reads "replaced".
        EXPECT_TRUE((s.*l.add)({2, "replaced", false}));
        EXPECT_EQ((s.*l.count)(), 3);
        EXPECT_EQ((s.*l.get)(1), "I'm busy");
        EXPECT_EQ((s.*l.get)(2), "replaced");
        EXPECT_EQ((s.*l.get)(9), "");

        // Passing false gives an empty text even though reply 1 is selected at this point.
        EXPECT_EQ((s.*l.selected)(false), "");
        EXPECT_EQ((s.*l.selected)(true), "I'm busy");
        // Selecting one reply clears the others, so the choice moves from 1 to 3 and there is one
        // at most.
        EXPECT_TRUE((s.*l.select)(3, true));
        EXPECT_EQ((s.*l.selected)(true), "away");
        // Passing false is refused and does not clear anything; reply 3 stays chosen.
        EXPECT_FALSE((s.*l.select)(1, false));
        EXPECT_EQ((s.*l.selected)(true), "away");

        // The list call appends, so one existing entry plus three stored replies make 4. The loop
        // below starts at 1 to leave the caller's own entry out of the count.
        ReplyMessageList replies{{99, "kept", false}};
        EXPECT_TRUE((s.*l.list)(replies));
        ASSERT_EQ(replies.size(), 4u);
        EXPECT_EQ(replies[0].key_index, 99);
        int selected = 0;
        for (size_t i = 1; i < replies.size(); ++i)
            selected += replies[i].selected ? 1 : 0;
        EXPECT_EQ(selected, 1);

        EXPECT_TRUE((s.*l.edit)(1, "it's \"quoted\""));
        EXPECT_EQ((s.*l.get)(1), "it's \"quoted\"");
        EXPECT_TRUE((s.*l.remove)(1));
        EXPECT_EQ((s.*l.count)(), 2);
        // The earlier choice is cleared although index 42 matches nothing, and the call still
        // returns true. Callers that must keep a choice have to check the index first.
        EXPECT_TRUE((s.*l.select)(42, true)); // no such reply: none selected
        EXPECT_EQ((s.*l.selected)(true), "");
    }
}

// A choice that cannot be written whole (a full disk) keeps the one before,
// instead of leaving no reply chosen.
TEST_F(ZelkConfigDBTest, AChoiceOfReplyThatCannotBeWrittenKeepsTheOneBefore)
{
    ASSERT_TRUE(m_store.AddAutoReplyMessage({1, "busy", true}));
    ASSERT_TRUE(m_store.AddAutoReplyMessage({2, "away", false}));
    {
        CDBBase raw;
        ASSERT_TRUE(raw.Connect(DbFile().c_str()));
        // The trigger is stored in the database file, so it still applies after this connection is
        // gone. It rejects only updates that set selected to 1, so clearing the old choice would
        // still pass. ABORT undoes just the failing statement, so an earlier clearing update has
        // to be rolled back by the store for "busy" to remain selected.
        ASSERT_TRUE(raw.ExecuteSQL("CREATE TRIGGER refuse_choice BEFORE UPDATE OF [selected] ON "
                                   "[auto_reply_message_table] WHEN NEW.selected = 1 "
                                   "BEGIN SELECT RAISE(ABORT, 'disk full'); END"));
    }
    EXPECT_FALSE(m_store.SelectAutoReplyMessage(2, true));
    EXPECT_EQ(m_store.GetSelectedAutoReplyMessage(true), "busy");
}

TEST_F(ZelkConfigDBTest, NotOpenedStoreGivesDefaultsAndRefusesWrites)
{
    // Has the shared data but no open database. Reads fall back to the same defaults as an empty
    // file, while writes return false.
    CZelkConfigDB closed(&m_share);
    bool found = true;
    EXPECT_EQ(closed.GetIntValue("x", found), -1);
    EXPECT_FALSE(found);
    EXPECT_FALSE(closed.SetIntValue("x", 1));
    EXPECT_EQ(closed.GetFontSize(), 14);
    EXPECT_TRUE(closed.GetEnterCtrl());
    EXPECT_FALSE(closed.AddFasterReplyMessage({1, "x", false}));
    ReplyMessageList replies;
    EXPECT_FALSE(closed.GetAutoReplyMessageList(replies));
    // The count is 0 both for an empty list and for a closed store; the list call above does tell
    // them apart by returning false.
    EXPECT_EQ(closed.GetAutoReplyMessageCount(), 0);

    EXPECT_TRUE(m_store.CloseDB());
    EXPECT_FALSE(m_store.SetIntValue("x", 1));
    // The same object can be opened again after closing, and writing works as before.
    EXPECT_TRUE(m_store.OpenDB(DbFile().c_str()));
    EXPECT_TRUE(m_store.SetIntValue("x", 1));
}

TEST_F(ZelkConfigDBTest, WithoutSharedSettingsFolderDefaultsAreEmpty)
{
    // The default folders are built from the shared data, so without it they are empty strings
    // rather than paths with parts left out.
    CZelkConfigDB alone(nullptr);
    ASSERT_TRUE(alone.OpenDB(m_dir.file("alone.db").c_str()));
    EXPECT_EQ(alone.GetReceiveFilePath(), "");
    EXPECT_EQ(alone.GetUserDataFilePath(), "");
    EXPECT_EQ(alone.GetCacheFilePath(), "");
}

TEST_F(ZelkConfigDBTest, ServesSeveralThreadsAtOnce)
{
    std::vector<std::thread> threads;
    for (int t = 0; t < 4; ++t) {
        // t is captured by value because the loop changes it while earlier threads are still
        // running; this is captured so that all threads use the one open store.
        threads.emplace_back([this, t] {
            for (int i = 0; i < 40; ++i) {
                const std::string key = "k" + std::to_string(t) + "_" + std::to_string(i);
                EXPECT_TRUE(m_store.SetIntValue(key.c_str(), i));
                bool found = false;
                EXPECT_EQ(m_store.GetIntValue(key.c_str(), found), i);
                // Indexes must not overlap, since an equal one would replace a reply. With 40 per
                // thread, thread 0 uses 0 to 39 and thread 3 uses 300 to 339.
                EXPECT_TRUE(m_store.AddFasterReplyMessage({t * 100 + i, key, false}));
                ReplyMessageList replies;
                // Only success is checked, because the number of replies at this moment depends on
                // how far the other threads have got.
                EXPECT_TRUE(m_store.GetFasterReplyMessageList(replies));
            }
        });
    }
    // All threads must end before the count, which is then 4 times 40. Destroying a std::thread
    // that is still joinable would also terminate the program.
    for (auto& th : threads)
        th.join();
    EXPECT_EQ(m_store.GetFasterReplyMessageCount(), 160);
}
