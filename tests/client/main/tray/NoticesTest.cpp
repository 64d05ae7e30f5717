// The session notices over a recorded recent list and a tray icon on a fake
// desktop entry: when a new message sounds and reaches the tray box, how a
// session is opened, which stored sessions are listed; and the hot keys.
#include "TrayFakes.h"

#include "DataSourceTestSupport.h"
#include "ZelkConfigDB.h"
#include "ZelkShareData.h"

#include "main/MainFrameMessages.h"
#include "main/WinMessageBox.h"
#include "main/notices/MainHotKeys.h"
#include "main/notices/MainSessionNotices.h"
#include "main/tray/TrayIcon.h"
#include "main/tray/TrayMsgbox.h"

#include <win/HotKey.h>

#include <QApplication>

#include <gtest/gtest.h>

#include <fstream>
#include <sstream>

using namespace DuiLib;

namespace {

using Calls = std::vector<std::string>;

std::string Narrow(const std::wstring& w) { return DuiLib::WideToUtf8(w); }

// Stands in for the recent list. Tests fill nodes and tags directly, and the updating, sorting and
// opening methods append a line to calls, so a test can compare both the arguments and the order.
class FakeRecentList : public INoticeRecentList {
public:
    bool FindRecentNode(int type, int key) override { return nodes.count({type, key}) != 0; }
    bool GetRecentItem(int type, int key, Quarn::SESSION_INFO& record, std::wstring& title,
                       std::wstring& context) override
    {
        auto it = nodes.find({type, key});
        if (it == nodes.end())
            return false;
        record = it->second;
        // The title is built from the key (标题7 for key 7), while Record() names the session 会话7.
        // An expected text therefore shows which of the two sources was used.
        title = L"标题" + std::to_wstring(key);
        context = L"摘要";
        return true;
    }
    // Without a stored tag it returns false and leaves info untouched, which is the case of a
    // session with neither draft nor mention.
    bool GetSessionDraftInfo(int type, int key, NoticeTagInfo& info) override
    {
        auto it = tags.find({type, key});
        if (it == tags.end())
            return false;
        info = it->second;
        return true;
    }
    void UpdateRecentItem(const Quarn::SESSION_INFO& r, bool ownDevice) override
    {
        std::ostringstream os;
        // Unread is the distance between the two indexes: Record(0, 7, 2) has 12 and 10 and logs
        // unread=2.
        os << "Update " << r.sessionType << " " << r.typeID << " '" << r.typeName << "' own=" << ownDevice
           << " creater=" << r.creater << " unread=" << r.maxMessageIndex - r.userReadIndex
           << " time=" << r.lastMsgTime;
        calls.push_back(os.str());
        // The record is kept as well as logged, so a later FindRecentNode for the same type and
        // key succeeds.
        nodes[{r.sessionType, r.typeID}] = r;
    }
    void SortRecentItem(int type, int key) override
    {
        calls.push_back("SortItem " + std::to_string(type) + " " + std::to_string(key));
    }
    void SortRecentChildren() override { calls.push_back("SortAll"); }
    void OpenSession(int type, int key, bool ownDevice) override
    {
        calls.push_back("Open " + std::to_string(type) + " " + std::to_string(key) + " own=" +
                        std::to_string(ownDevice));
    }

    std::map<std::pair<int, int>, Quarn::SESSION_INFO> nodes;
    std::map<std::pair<int, int>, NoticeTagInfo> tags;
    Calls calls;
};

// Records what the notices hand the tray icon, and keeps the rows.
class RecordingTray : public CTrayIcon {
public:
    using CTrayIcon::CTrayIcon;
    // Logs first, then forwards to the real icon, so its message box really gains or loses the row
    // and tests can look it up with FindItem.
    void UpdateTraySession(int type, int key, int timeLow, int timeHigh, const std::wstring& name,
                           const std::wstring& text, int count, bool pinned) override
    {
        std::ostringstream os;
        os << "Tray " << type << " " << key << " '" << Narrow(name) << "' '" << Narrow(text) << "' " << count
           << " pinned=" << pinned;
        calls.push_back(os.str());
        CTrayIcon::UpdateTraySession(type, key, timeLow, timeHigh, name, text, count, pinned);
    }
    void RemoveTraySession(int type, int key) override
    {
        calls.push_back("TrayRemove " + std::to_string(type) + " " + std::to_string(key));
        CTrayIcon::RemoveTraySession(type, key);
    }
    // Only noted, not forwarded. The value -1 means that nothing has set the badge since the last
    // reset.
    void SetSessionBadge(bool show) override { badge = show ? 1 : 0; }

    Calls calls;
    int badge = -1;
};

// Wires real notices and a real settings store to the fake list, context and tray entry. A case
// that must not see earlier settings, rows or log entries has to reset them itself.
class NoticesTest : public ::testing::Test {
protected:
    NoticesTest()
    {
        m_share.SetLoginInfo(L"alice", L"pw", L"srv", 5100);
        m_sound = m_dir.file("msg.wav");
        // Four bytes are enough, because the player set below only notes the path and never
        // decodes the file.
        std::ofstream(m_sound) << "RIFF";
        FreshSettings(0);

        m_context = std::make_shared<traytest::FakeContext>();
        m_context->AddPerson(10001, "张三");
        m_context->AddPerson(7, "李四");
        m_context->groups[30] = {"研发群", 3000};
        auto entry = std::make_shared<traytest::EntryState>();
        // The factory captures the entry state by value, so the state lives as long as the
        // factory, and each entry made shares it.
        m_tray = std::make_shared<RecordingTray>(nullptr, m_context, [entry] {
            return std::unique_ptr<win::ITrayEntry>(new traytest::FakeEntry(entry));
        });
        // The tracker reports a default point, so the real mouse of the machine cannot influence a
        // test.
        m_tray->SetTrackerForTesting([] { return win::ScreenPoint(); }, 3600 * 1000);
        m_tray->Init(m_window.hwnd);
        m_recent = std::make_shared<FakeRecentList>();
        m_notices = std::make_unique<CMainSessionNotices>(m_context, CMainSessionNotices::Stores{&m_config, nullptr});
        m_notices->SetRecentList(m_recent);
        m_notices->SetTray(m_tray);
        m_notices->SetSoundPlayer([this](const std::wstring& path) {
            m_played.push_back(Narrow(path));
            return true;
        });
        // A fixed time lets the tests compare the time= part of a logged update exactly.
        m_notices->SetClock([] { return int64_t(1700000000); });
    }

    // A settings store of its own, with the sound file set.
    void FreshSettings(int n)
    {
        // Callers pass a number not used before in the test, since a reused file would bring back
        // its stored values. The constructor takes 0. The store is closed first because the same
        // object is opened again on the new file.
        m_config.CloseDB();
        EXPECT_TRUE(m_config.OpenDB(m_dir.file("Config" + std::to_string(n) + ".db").c_str()));
        m_config.SetStringValue("strSystemVoicePath", m_sound.c_str());
    }

    // Builds a record with the given number of unread messages: unread 2 gives indexes 12 and 10.
    // Despite its name, msgOff 1 means reminders are on and 0 means they are off. The session ID
    // is 100 + key, so it is not zero for the keys used here.
    Quarn::SESSION_INFO Record(int type, int key, int unread, int msgOff = 1)
    {
        Quarn::SESSION_INFO r;
        r.sessionID = 100 + key;
        r.sessionType = type;
        r.typeID = key;
        r.typeName = "会话" + std::to_string(key);
        r.maxMessageIndex = 10 + unread;
        r.userReadIndex = 10;
        r.pMsgOffFlag = msgOff;
        r.activeTime = 5000 + key;
        return r;
    }

    Quarn::testing::ScopedProgramDir m_dir;
    Quarn::CZelkShareData m_share;
    // Takes the address of m_share, so m_share must stay declared above it: it is then built first
    // and destroyed last.
    Quarn::CZelkConfigDB m_config{&m_share};
    std::string m_sound;
    traytest::RecordingWindow m_window;
    std::shared_ptr<traytest::FakeContext> m_context;
    std::shared_ptr<RecordingTray> m_tray;
    std::shared_ptr<FakeRecentList> m_recent;
    std::unique_ptr<CMainSessionNotices> m_notices;
    std::vector<std::string> m_played;
};

} // namespace

TEST_F(NoticesTest, ANewMessageSoundsAndReachesTheTrayOnlyWhenTheSessionNotifies)
{
    // The two texts differ only in the member id. 10001 counts as a mention of the own user, 42 as
    // one of somebody else.
    const std::string mention = R"({"content":[{"type":2,"replyMemberID":10001}]})";
    const std::string otherMention = R"({"content":[{"type":2,"replyMemberID":42}]})";
    struct Case {
        const char* what;
        int msgOff;
        std::string lastMessage;
        bool inTray;
        int unread;
        int voice; // -1 not stored
        bool sound;
        bool tray;
        int badge; // of the session option: set by the box's rows or, without a notice, by the count
    };
    // Sound and tray depend on different things. With reminders on, the tray is told even when
    // nothing is unread, but the sound also needs unread messages and a stored voice setting. With
    // reminders off, a mention or a row already in the box lets both through. The badge still
    // follows the unread count when the session does not notify.
    const Case cases[] = {
        {"reminders on, voice on", 1, "", false, 2, 1, true, true, 1},
        {"reminders on, voice not stored", 1, "", false, 2, -1, false, true, 1},
        {"reminders on, voice off", 1, "", false, 2, 0, false, true, 1},
        {"reminders on, nothing unread", 1, "", false, 0, 1, false, true, 0},
        {"reminders off", 0, "", false, 2, 1, false, false, 1},
        {"reminders off, nothing unread", 0, "", false, 0, 1, false, false, 0},
        {"reminders off, mentioned", 0, mention, false, 2, 1, true, true, 1},
        {"reminders off, someone else mentioned", 0, otherMention, false, 2, 1, false, false, 1},
        {"reminders off, already in the box", 0, "", true, 2, 1, true, true, 1},
    };
    int round = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // The cases with voice -1 need a store in which bIsUseUserVoice was never written, so each
        // round opens a new file, starting with number 1.
        FreshSettings(++round);
        m_tray->GetMsgBox()->IgnoreAll();
        // Seeds the row through the base class, past the recorder, because only what OnNewMessage
        // hands over is to be counted.
        if (c.inTray)
            m_tray->CTrayIcon::UpdateTraySession(1, 30, 1, 0, L"研发群", L"", 1, false);
        if (c.voice >= 0)
            m_config.SetBoolValue("bIsUseUserVoice", c.voice == 1);
        Quarn::SESSION_INFO r = Record(1, 30, c.unread, c.msgOff);
        r.contentType = 4;
        r.lastMessage = c.lastMessage;
        m_recent->nodes[{1, 30}] = r;
        // Reset after the seeding and directly before the call, so that a sound, tray call or
        // badge seen below comes from OnNewMessage alone.
        m_played.clear();
        m_tray->calls.clear();
        m_tray->badge = -1;
        m_notices->OnNewMessage(1, 30);
        EXPECT_EQ(m_played.size(), c.sound ? 1u : 0u);
        EXPECT_EQ(m_tray->calls.size(), c.tray ? 1u : 0u);
        EXPECT_EQ(m_tray->badge, c.badge);
        // The session read (or opened): with no rows left the badge goes,
        // whichever way it came.
        m_tray->RemoveTraySession(1, 30);
        EXPECT_EQ(m_tray->badge, 0);
    }
    // A session without a recent node is left alone.
    m_tray->calls.clear();
    m_notices->OnNewMessage(0, 999);
    EXPECT_TRUE(m_tray->calls.empty());
}

TEST_F(NoticesTest, TheTrayEntryCarriesTitleDraftSummaryAndThePinOfAMention)
{
    m_recent->nodes[{0, 7}] = Record(0, 7, 3);
    NoticeTagInfo draft;
    draft.hasDraft = true;
    draft.summary = L"[草稿]明天见";
    m_recent->tags[{0, 7}] = draft;
    m_notices->OnNewMessage(0, 7);
    // A copy of the draft tag with only the mention flag added, so the change of text and pin in
    // the second entry can come from nothing else.
    NoticeTagInfo mentioned = draft;
    mentioned.atFlag = true;
    m_recent->tags[{0, 7}] = mentioned;
    m_notices->OnNewMessage(0, 7);
    // The draft summary is the text at first. Once the session is mentioned, the list's own
    // summary (摘要) replaces it and the row is pinned.
    EXPECT_EQ(m_tray->calls, (Calls{"Tray 0 7 '标题7' '[草稿]明天见' 3 pinned=0", "Tray 0 7 '标题7' '摘要' 3 pinned=1"}));
    // The row with nothing unread is removed by the box.
    m_recent->nodes[{0, 7}] = Record(0, 7, 0);
    m_notices->OnNewMessage(0, 7);
    EXPECT_EQ(m_tray->GetMsgBox()->FindItem(0, 7), nullptr);
}

TEST_F(NoticesTest, OpeningASessionWithoutANodeMakesOneFirst)
{
    struct Case {
        const char* what;
        int type, key;
        Calls calls;
    };
    // The order matters: nodes made by one case stay in the list. The last case repeats 0/7 and
    // finds the node the first one created, so no update or sort is expected. Type 256 is turned
    // into type 0 with own=1 and the key as creater, and a name nobody knows stays empty.
    const Case cases[] = {
        {"a person never chatted with", 0, 7,
         {"Update 0 7 '李四' own=0 creater=0 unread=0 time=1700000000", "SortItem 0 7", "Open 0 7 own=0",
          "TrayRemove 0 7"}},
        {"the own device", 256, 10001,
         {"Update 0 10001 '张三' own=1 creater=10001 unread=0 time=1700000000", "SortItem 0 10001",
          "Open 0 10001 own=1", "TrayRemove 0 10001"}},
        {"the own device before the roster knows the user", 256, 10009,
         {"Update 0 10009 '' own=1 creater=10009 unread=0 time=1700000000", "SortItem 0 10009",
          "Open 0 10009 own=1", "TrayRemove 0 10009"}},
        {"a known group", 1, 30,
         {"Update 1 30 '研发群' own=0 creater=0 unread=0 time=1700000000", "SortItem 1 30", "Open 1 30 own=0",
          "TrayRemove 1 30"}},
        {"a group the store lacks", 2, 31,
         {"Update 2 31 '' own=0 creater=0 unread=0 time=1700000000", "SortItem 2 31", "Open 2 31 own=0",
          "TrayRemove 2 31"}},
        {"a session with a node", 0, 7, {"Open 0 7 own=0", "TrayRemove 0 7"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        m_recent->calls.clear();
        m_tray->calls.clear();
        m_notices->OpenSession(c.type, c.key);
        // The two logs are joined list first, tray second. The order within each is checked, but
        // not whether the tray row went before or after the session was opened.
        Calls all = m_recent->calls;
        all.insert(all.end(), m_tray->calls.begin(), m_tray->calls.end());
        EXPECT_EQ(all, c.calls);
    }
}

TEST_F(NoticesTest, TheStoredListSkipsWhatIsNotShownAndFillsTheTrayBox)
{
    // The first record is a plain session. The later ones mostly differ from it in one property,
    // so a wrong result points to the rule that failed.
    Quarn::SessionInfoList list;
    list.push_back(Record(0, 7, 2));
    list.push_back(Record(5, 1215, 4)); // to-do: never listed
    Quarn::SESSION_INFO local = Record(0, 8, 1);
    local.localStatus = 1;
    list.push_back(local);
    Quarn::SESSION_INFO noId = Record(0, 9, 1);
    noId.sessionID = 0;
    list.push_back(noId);
    Quarn::SESSION_INFO deleted = Record(1, 30, 1);
    deleted.userConfig = "D";
    list.push_back(deleted);
    Quarn::SESSION_INFO own = Record(0, 10001, 1);
    own.creater = 10001;
    own.createrName = "张三";
    list.push_back(own);
    list.push_back(Record(4, 77, 3));
    list.push_back(Record(6, 78, 1));
    Quarn::SESSION_INFO quiet = Record(2, 40, 5, 0); // reminders off: listed, not in the box
    list.push_back(quiet);
    Quarn::SESSION_INFO left = Record(1, 41, 5);
    // Five messages are unread by the indexes, yet the session is expected in the list and not in
    // the box.
    left.memberState = 1; // no longer a member: nothing unread
    list.push_back(left);

    // Both passes load the same records. The box is emptied in between, otherwise the own device's
    // row from the first pass would still be found in the second.
    for (int showOwn : {1, 0}) {
        SCOPED_TRACE(showOwn);
        m_context->ints["zelk_config_client_my_device"] = showOwn;
        m_recent->calls.clear();
        m_tray->GetMsgBox()->IgnoreAll();
        m_notices->LoadSessionList(list);
        Calls updates;
        // Cuts each line before the quoted name: "Update 0 7 '会话7' own=0 ..." becomes "Update 0
        // 7". "SortAll" has no quote, so find gives npos and the line stays whole.
        for (const std::string& c : m_recent->calls)
            updates.push_back(c.substr(0, c.find(" '")));
        // The updates follow the order of the stored list, and the sort comes once at the end
        // instead of after each item.
        Calls expected = {"Update 0 7", "Update 4 77", "Update 6 78", "Update 2 40", "Update 1 41", "SortAll"};
        if (showOwn)
            expected.insert(expected.begin() + 1, "Update 0 10001");
        EXPECT_EQ(updates, expected);
        CZelkTrayMsgboxFrame* box = m_tray->GetMsgBox();
        EXPECT_NE(box->FindItem(0, 7), nullptr);
        // Sessions of type 4 and 6 are filed in the box under the fixed keys 1213 and 1214, not
        // under their own 77 and 78.
        EXPECT_NE(box->FindItem(4, 1213), nullptr);
        EXPECT_NE(box->FindItem(6, 1214), nullptr);
        EXPECT_EQ(box->FindItem(5, 1215), nullptr);
        EXPECT_EQ(box->FindItem(2, 40), nullptr);
        EXPECT_EQ(box->FindItem(1, 41), nullptr);
        EXPECT_EQ(box->FindItem(0, 10001) != nullptr, showOwn == 1);
        EXPECT_EQ(CTrayMsgTree::ItemOf(box->FindItem(4, 1213))->GetItemName(), L"广播消息");
    }
}

TEST_F(NoticesTest, AMentionSummaryLeadsTheTextOfAStoredSession)
{
    NoticeTagInfo tag;
    tag.atFlag = true;
    tag.atSummary = L"李四：看一下";
    tag.summary = L"普通摘要";
    // Both summaries are set, so the expected text proves that the mention's summary wins over the
    // ordinary one and gets the prefix.
    m_recent->tags[{0, 7}] = tag;
    m_notices->LoadSessionList({Record(0, 7, 1)});
    EXPECT_EQ(CTrayMsgTree::ItemOf(m_tray->GetMsgBox()->FindItem(0, 7))->GetText(), L"[有人@我]李四：看一下");
}

TEST(MainHotKeysTest, StoredFlagsBecomeRegistrationModifiers)
{
    // The stored bits are 1 for Shift, 2 for Ctrl and 4 for Alt, and each is translated on its
    // own; 8 passes through unchanged. So 3 becomes Shift and Ctrl together.
    const std::pair<UINT, UINT> cases[] = {
        {0, 0}, {1, win::MOD_SHIFT}, {2, win::MOD_CONTROL}, {4, win::MOD_ALT}, {8, 8},
        {3, win::MOD_SHIFT | win::MOD_CONTROL}, {15, win::MOD_SHIFT | win::MOD_CONTROL | win::MOD_ALT | 8},
    };
    for (const auto& c : cases)
        EXPECT_EQ(CMainHotKeys::HotKeyFlagsToModifiers(c.first), c.second) << c.first;
}

TEST_F(NoticesTest, AHotKeyConflictIsReportedOnlyAfterTheUserChangedTheKey)
{
    CMainHotKeys keys(&m_config);
    std::vector<std::string> registered;
    std::vector<std::wstring> reports;
    // Stays true throughout, so each registration made through keys fails as if another program
    // held the key.
    bool refuse = true;
    keys.SetSystem(
        [&](HWND, int id, UINT mods, UINT key) {
            registered.push_back(std::to_string(id) + " " + std::to_string(mods) + " " + std::to_string(key));
            return !refuse;
        },
        [](HWND, int) { return true; }, [&](HWND, const std::wstring& text) { reports.push_back(text); });
    // The defaults: Ctrl+Shift+Z and Ctrl+Shift+X; at start-up a conflict is silent.
    keys.Register(m_window.hwnd, kHotKeyShowHide, false);
    keys.Register(m_window.hwnd, kHotKeyScreenShot, false);
    // Each entry is id, modifiers and key code. 6 is Ctrl and Shift together, 90 is 'Z' and 88 is
    // 'X'.
    EXPECT_EQ(registered, (std::vector<std::string>{"1124 6 90", "1126 6 88"}));
    EXPECT_TRUE(reports.empty());
    // After the settings asked for a new key, it is reported.
    keys.Register(m_window.hwnd, kHotKeyShowHide, true);
    keys.Register(m_window.hwnd, kHotKeyScreenShot, true);
    // An assertion that stops the test, because the next lines index into reports.
    ASSERT_EQ(reports.size(), 2u);
    EXPECT_EQ(reports[0], L"“显示/隐藏主窗口”热键注册失败！\r\n请检查是否热键冲突，点击\"确定\"退出");
    EXPECT_EQ(reports[1], L"“截取屏幕”热键注册失败！\r\n请检查是否热键冲突，点击\"确定\"退出");
    // A stored key without a known modifier registers nothing and reports
    // nothing (the store itself gives the default for modifiers 0).
    m_config.SetShowMainWndHotKey('Z', 16);
    // 16 is none of the four bits 1, 2, 4 and 8. The logs still hold the earlier attempts and must
    // be emptied before the check.
    registered.clear();
    reports.clear();
    keys.Register(m_window.hwnd, kHotKeyShowHide, true);
    EXPECT_TRUE(registered.empty());
    EXPECT_TRUE(reports.empty());

    // The program's own report: the client's box, over the main window.
    std::vector<HWND> owners;
    // Notes the owner and closes the box at once, so the test does not wait for someone to press
    // OK.
    SetMessageBoxShownHook([&](CWinMessageBox& box) {
        owners.push_back(box.GetOwner());
        box.Close(IDOK);
    });
    CMainHotKeys boxed(&m_config);
    // With no report function given, the conflict goes to the program's own message box, which the
    // hook above catches.
    boxed.SetSystem([](HWND, int, UINT, UINT) { return false; }, [](HWND, int) { return true; }, nullptr);
    boxed.Register(m_window.hwnd, kHotKeyScreenShot, true);
    // The hook holds a reference to the local owners, so it must be taken out before this test
    // returns.
    SetMessageBoxShownHook(nullptr);
    EXPECT_EQ(owners, std::vector<HWND>{m_window.hwnd});
}
