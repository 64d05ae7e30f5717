// The session tab on the main window's skin: recent nodes written, refused,
// stored and ordered; sessions opened into the session layout with their
// first history page and pane title; the layout's windows shown, hidden and
// removed; the program's parts installing the tab. Draws the tab with a few
// sessions into build/bin/screenshots.
#include "main/session_label/SessionTab.h"

#include "ClientParts.h"
#include "main/CustomControls.h"
#include "main/MainFrameMessages.h"
#include "main/MainFrameParts.h"
#include "main/summaries/SessionSharedIcon.h"
#include "main/session_label/MainSessionPane.h"
#include "main/session_label/SessionManager.h"

#include "ZelkConfigDB.h"
#include "ZelkImmsgDB.h"

#include "login/LoginCookie.h"
#include "login/UserPresenceManager.h"

#include <EventWait.h>

#include <duilib/UIlib.h>
#include <win/MessageWindow.h>

#include <QApplication>
#include <QDir>
#include <QTemporaryDir>
#include <QWidget>

#include <gtest/gtest.h>

#include <LogCapture.h>

#include <ctime>
#include <map>

using zelktest::Pump;

using namespace DuiLib;
using namespace Zelk;

namespace {

// The signed-in user in these tests: the login context, the tab's environment and the creater of
// the built records share this id. A type 0 session keyed by it is therefore the user's own device
// session, not a chat with a peer.
constexpr int kOwnId = 100;

// A chat window that records what the tab asks of it.
class FakeFrame : public ISessionFrame {
public:
    bool IsLive() const override { return true; }
    bool IsVisible() const override { return visible; }
    void Show(bool show) override { visible = show; }
    void Move(const DuiLib::RECT&) override { ++moves; }
    void Focus() override {}
    // Set by hand on a window, so that the layout sees a transfer running and has to ask its
    // removal question first.
    bool IsFileTransferring() const override { return transferring; }
    void CancelAllFileTransfers() override { cancelled = true; }
    std::wstring GetDraftSummary() const override { return draft; }
    double GetLastMsgIdx() const override { return lastIndex; }
    void SetSessionName(const std::wstring& n) override { name = n; }
    // Stores 1 or 0 over the initial -1, so a test can tell reminders switched off from a state
    // that was never set.
    void SetForbidState(bool on) override { remind = on ? 1 : 0; }
    void UpdateSendFilePerm() override {}
    void LoadFontFormat() override {}
    void ScrollToEnd() override {}
    // Keeps a copy of each request in order; the tests read from it how many history pages were
    // asked for, from which index and with what count.
    void RequstSessionMsg(const SessionMsgRequest& r) override { requests.push_back(r); }
    // From here on the overrides do nothing and record nothing, so a test that needs to see one of
    // these calls has to give it a field first.
    void AddMsgInfo(const std::string&, double, int, int, int, int) override {}
    void UpdateMsgInfo(const std::string&, double, int, int) override {}
    void InsertMsgEx(const _tagUserMsg&) override {}
    void InsertMsg(const _tagUserMsg&) override {}
    void SetInputFocus() override {}
    void AddFailSignature(const SendUserMessageReqUI&) override {}
    void SendMsgFailure(const SendUserMessageReqUI&) override {}
    void IsCanSession(bool) override {}
    void RemoveSendTxtPicParam(const std::string&) override {}
    void ReplaceMsgsTime(const std::string&, const std::string&, const std::string&) override {}
    void SetSendMsgStatus(const std::string&) override {}
    void SetLastMsgIdx(int) override {}
    void SetMsgStatus(const _tagUserMsg&, int) override {}
    void SetCancelMessageStatus(int, int, int, const std::string&, int) override {}
    void CloseAllUploads() override {}
    void OnReqCancelMessage(const CancelMessageReqUI&, const CancelMessageResponse&) override {}
    void OnReqCancelMessageByAdmin(const CancelMessageReqUI&, const CancelMessageByAdminResponse&) override {}

    bool visible = false;
    bool transferring = false;
    bool cancelled = false;
    int remind = -1; // until the tab sets the reminder state
    int moves = 0;
    double lastIndex = 0;
    std::wstring draft;
    std::wstring name;
    std::vector<SessionMsgRequest> requests;
};

// The main window's skin with the program's controls, without the main window;
// keeps what the tab tells the main window about the tray box's entries.
class Host : public WindowImplBase {
public:
    // One message about a tray entry, with the session type taken from WPARAM and the key from
    // LPARAM. The equality operator lets whole vectors of them be compared in one expectation.
    struct TrayMessage {
        UINT msg;
        int type;
        int key;
        bool operator==(const TrayMessage& o) const { return msg == o.msg && type == o.type && key == o.key; }
    };
    std::vector<TrayMessage> trayMessages;

    LRESULT HandleCustomMessage(UINT msg, WPARAM w, LPARAM l, bool& bHandled) override
    {
        // Records the two tray messages and still hands them to the base class with the rest, so
        // watching them does not change how the window handles them.
        if (msg == UM_REFRESH_TRAY_SESSION || msg == UM_REMOVE_TRAY_SESSION)
            trayMessages.push_back({msg, static_cast<int>(w), static_cast<int>(l)});
        return WindowImplBase::HandleCustomMessage(msg, w, l, bHandled);
    }

    LPCTSTR GetWindowClassName() const override { return L"SessionTabTestHost"; }
    std::wstring GetSkinFile() override { return L"main/xml/MainFrame.xml"; }
    // Tags are tried in order: two controls made here, then the hook the program's parts
    // installed, then a plain container. A null from the hook means it does not know the tag; the
    // container keeps the skin building with its child controls in place.
    CControlUI* CreateControl(LPCTSTR pstrClass) override
    {
        const std::wstring tag(pstrClass);
        if (tag == L"OptionNum")
            return new COptionNumUI;
        if (tag == L"TabLayoutEx")
            return new CTabLayoutExUI;
        if (GetMainFrameParts().makeControl) {
            if (CControlUI* control = GetMainFrameParts().makeControl(tag))
                return control;
        }
        return new CContainerUI;
    }
};

// Stands in for the tab's owner. It writes each call as a short line of text, such as "info 542
// 1", so a test can compare both the calls and their order. The two stores are borrowed pointers
// that the fixture sets to its own databases.
class Owner : public ISessionTabOwner {
public:
    // The returned count is whatever the test put in unshown. With 0, reopening a session asks for
    // no history; with 2 it asks for another page.
    int MarkRecentRead(int type, int key) override
    {
        calls.push_back("read " + std::to_string(type) + " " + std::to_string(key));
        return unshown;
    }
    void AskSessionInfo(int sessionID, int context) override
    {
        calls.push_back("info " + std::to_string(sessionID) + " " + std::to_string(context));
    }
    void TouchSession(int type, int key) override
    {
        calls.push_back("touch " + std::to_string(type) + " " + std::to_string(key));
    }
    Quarn::IZelkImmsgDB* GetImmsgStore() override { return store; }
    Quarn::IZelkConfigDB* GetConfigStore() override { return config; }

    std::vector<std::string> calls;
    int unshown = 0;
    Quarn::IZelkImmsgDB* store = nullptr;
    Quarn::IZelkConfigDB* config = nullptr;
};

// The session manager with its read marks kept here instead of sent.
class ReadMarkingManager : public CSessionManager {
public:
    using CSessionManager::CSessionManager;
    std::vector<int> marks; // the read indexes asked for

protected:
    // Replaces the sending of a read mark by noting its message index; a vector holding just 10
    // thus means one mark, up to message 10.
    void IssueReadMark(const ReadUserMessageReqUI& reqUI, bool) override { marks.push_back(reqUI.msgIdx); }
    // Left empty so that no read report goes out from a test.
    void SendPendingReadReports(int, int) override {}
};

// Sets up a tab on a real window with two databases in a temporary folder, fake chat windows and
// an environment whose answers come from the members below. Tests that need a session manager
// reset m_tab first, because the manager brings its own tab.
class SessionTabTest : public ::testing::Test {
protected:
    // Time labels are formatted in local time while Today() counts in UTC. Fixing the zone makes
    // both agree, so Today(14, 5) reads 14:05 on every machine. InstallClientParts fills the hooks
    // that Host::CreateControl and the managers' tabs depend on.
    static void SetUpTestSuite()
    {
        setenv("TZ", "UTC", 1);
        tzset();
        InstallClientParts();
    }

    SessionTabTest()
    {
        // The login context is installed before the window and the tab are built, so whatever they
        // look up about the signed-in user finds kOwnId.
        m_context = new LoginUnities(nullptr, nullptr, PasswordCipherSettings());
        m_context->SetUserId(kOwnId);
        LoginUnities::SetInstanceForTesting(m_context);
        const std::string dir = m_dir.path().toStdString();
        EXPECT_NE(m_store.OpenDB((dir + "/immsg.db").c_str()), 2);
        EXPECT_TRUE(m_config.OpenDB((dir + "/config.db").c_str()));
        m_owner.store = &m_store;
        // Both requests report success without doing anything, so icons are drawn with the
        // pictures at hand and nobody is asked for user data or head images.
        SessionIconSources icons;
        icons.askUserInfo = [](int) { return true; };
        icons.askHeadDownload = [](int) { return true; };
        SetSessionIconSources(icons);
        m_owner.config = &m_config;
        // The caller owns the window it gets; m_frames keeps a plain pointer that is good only
        // while that owner keeps the window. m_made counts the windows built, which is how tests
        // prove that reopening a session builds none.
        SetSessionFrameFactory([this](win::HWND, int type, int key, int, bool) -> std::unique_ptr<ISessionFrame> {
            auto frame = std::make_unique<FakeFrame>();
            m_frames[std::make_pair(type, key)] = frame.get();
            ++m_made;
            return frame;
        });
        // The window comes before the tab, because the tab is given its paint manager and looks
        // for its controls in the loaded skin.
        m_host.Create(nullptr, L"会话", WS_VISIBLE | WS_OVERLAPPEDWINDOW, 0);
        m_host.GetWidget()->resize(960, 640);
        m_host.ShowWindow(true);
        Pump();
        m_tab = std::make_unique<CSessionTab>(&m_host.GetPaintManager(), Environment());
        m_tab->SetOwner(&m_owner);
    }
    // The order matters: the tab goes while the window it draws on still exists, and Pump lets the
    // closing finish. The frame factory captured this fixture and the login instance points at
    // m_context, so both are cleared before the members are destroyed. Resetting m_tab again is
    // harmless where a test already did so.
    ~SessionTabTest() override
    {
        m_tab.reset();
        m_host.Close();
        Pump();
        SetSessionFrameFactory(nullptr);
        ResetSessionIconSources();
        LoginUnities::SetInstanceForTesting(nullptr);
    }

    // The lambdas read the fixture's members when they are called, not when the tab is built. A
    // test can therefore change m_settings or m_lastStored later and the existing tab sees the new
    // value.
    CSessionTab::Environment Environment()
    {
        CSessionTab::Environment env;
        env.ownUserId = kOwnId;
        env.now = [this] { return m_now; };
        // A name not in m_settings yields the caller's fallback, so clearing the map brings back
        // the tab's own defaults.
        env.configInt = [this](const std::string& name, int fallback) {
            const auto it = m_settings.find(name);
            return it == m_settings.end() ? fallback : it->second;
        };
        // Knows 42 and 43 alone. For another id it returns false and leaves the name as it was,
        // which is the case that makes the tab ask for the person.
        env.personName = [](int id, std::wstring& name) {
            static const std::map<int, std::wstring> names = {{42, L"张三"}, {43, L"李四"}};
            const auto it = names.find(id);
            if (it == names.end())
                return false;
            name = it->second;
            return true;
        };
        env.presence = [](int id) { return id == 43 ? 1 : 0; };
        env.askPerson = [this](int id) { m_askedPersons.push_back(id); };
        // Gives the same index for every session, so a test sets m_lastStored right before it
        // opens the session concerned.
        env.lastStoredIndex = [this](int, int) { return m_lastStored; };
        return env;
    }

    // Takes 16 hours off the fixed moment to reach midnight, 1773532800, then adds the time
    // wanted: Today(14, 5) is 50700 seconds later, 1773583500. The constant must stay equal to
    // m_now, or "today" would be another day for the tab than for the records.
    static int64_t Today(int hour, int minute)
    {
        const time_t now = 1773590400; // 2026-03-15 16:00 UTC
        return now - 16 * 3600 + hour * 3600 + minute * 60;
    }

    // Builds a plain text message session. The session id is 500 plus the key, so key 7 gives 507
    // and key 42 gives 542, numbers that the tests expect literally. Two records of one type and
    // key differ in age by the time argument, which decides whether the node accepts the later
    // call.
    static Quarn::SESSION_INFO Record(int type, int typeID, int64_t time, const char* name = "项目组")
    {
        Quarn::SESSION_INFO r;
        r.sessionID = 500 + typeID;
        r.sessionType = type;
        r.typeID = typeID;
        r.creater = kOwnId;
        r.typeName = name;
        r.activeTime = time;
        r.lastMsgTime = time;
        r.lastSender = -1;
        r.contentType = 4;
        r.lastMessage = R"({"content":[{"type":0,"text":"明天上午十点开会"}]})";
        return r;
    }

    // The keys of the recent nodes from top to bottom, read from the tree itself, so order checks
    // see what the user sees.
    std::vector<int> Keys()
    {
        std::vector<int> keys;
        CTreeLayoutUI* tree = m_tab->Recent()->Tree();
        for (int i = 0; i < tree->GetNodeCount(); ++i)
            keys.push_back(m_tab->Recent()->GetItemKey(tree->GetNodeAt(i)));
        return keys;
    }

    // Indexing the map adds a null entry for a session without a window, so a session that was not
    // opened gives null here.
    FakeFrame* Frame(int type, int key) { return m_frames[std::make_pair(type, key)]; }
    CControlUI* Find(const wchar_t* name) { return m_host.GetPaintManager().FindControl(name); }
    CControlUI* NodePart(int type, int key, const wchar_t* part)
    {
        CTreeElementUI* node = m_tab->Recent()->FindItem(type, key);
        return node ? node->FindSubControl(part) : nullptr;
    }

    // Members are destroyed in reverse order, so the folder declared first outlives the databases
    // whose files lie in it.
    QTemporaryDir m_dir;
    LoginUnitiesPtr m_context;
    Quarn::CZelkImmsgDB m_store;
    Quarn::CZelkConfigDB m_config;
    Owner m_owner;
    Host m_host;
    std::unique_ptr<CSessionTab> m_tab;
    std::map<std::pair<int, int>, FakeFrame*> m_frames;
    int m_made = 0;
    int64_t m_now = 1773590400;
    std::map<std::string, int> m_settings;
    std::vector<int> m_askedPersons;
    double m_lastStored = 0;
};

TEST_F(SessionTabTest, TheProgramInstallsTheTabAsTheSessionPaneAndItsLayoutControl)
{
    ASSERT_NE(m_tab->Layout(), nullptr) << "the skin's SessionLayout tag";
    EXPECT_EQ(std::wstring(m_tab->Layout()->GetClass()), L"MsgSessionLayoutUI");
    // The layout answers to its own interface name with itself and gives null for the general name
    // "Control"; code that looks the layout up has to use "SessionLayout".
    EXPECT_EQ(m_tab->Layout()->GetInterface(L"SessionLayout"), m_tab->Layout());
    EXPECT_EQ(m_tab->Layout()->GetInterface(L"Control"), nullptr);
    EXPECT_EQ(GetRecentSessions(), m_tab.get());

    ASSERT_TRUE(GetMainFrameParts().makeSessionPane);
    // The pane is not handed m_tab, yet it finds the record that was put in through m_tab. It does
    // so by type and key and gives back the session id, 507 for key 7.
    std::unique_ptr<IMainSessionPane> pane = GetMainFrameParts().makeSessionPane(m_host.GetPaintManager(), nullptr);
    m_tab->UpdateRecentItem(Record(1, 7, Today(9, 0)), false, false, false);
    int sessionId = 0;
    ASSERT_TRUE(pane->FindRecentSessionId(1, 7, sessionId));
    EXPECT_EQ(sessionId, 507);
    EXPECT_FALSE(pane->FindRecentSessionId(1, 8, sessionId));
    TNotifyUI click;
    pane->OnClick(click); // no extras installed: nothing happens
}

TEST_F(SessionTabTest, ANewSessionGetsANodeWithItsTitleSummaryTimeAndBadge)
{
    Quarn::SESSION_INFO r = Record(1, 7, Today(14, 5));
    // The badge is the newest index less the read index: 12 - 2 = 10. The top time and the
    // reminder flag of 0 bring out the two small icons checked below.
    r.maxMessageIndex = 12;
    r.userReadIndex = 2;
    r.setTopTime = Today(8, 0);
    r.pMsgOffFlag = 0;
    // The second argument asks for the record to be written to the database as well, which the
    // lookup at the end of the test confirms.
    m_tab->UpdateRecentItem(r, true, false, false);
    EXPECT_EQ(m_tab->GetRecentItemTitle(1, 7), L"项目组");
    // The label puts the word for afternoon in front of a 24-hour time, so 14:05 does not become
    // 2:05.
    EXPECT_EQ(NodePart(1, 7, L"lab_time")->GetText(), L"下午14:05");
    EXPECT_EQ(NodePart(1, 7, L"lab_count")->GetText(), L"10");
    EXPECT_TRUE(NodePart(1, 7, L"lab_count")->IsVisible());
    EXPECT_TRUE(NodePart(1, 7, L"lab_topicon")->IsVisible());
    EXPECT_TRUE(NodePart(1, 7, L"lab_msg_off")->IsVisible());
    EXPECT_NE(NodePart(1, 7, L"lab_usericon")->GetBkImage().find(L"Images/group_green.png"), std::wstring::npos);
    bool found = false;
    const Quarn::SESSION_INFO stored = m_store.GetSession(1, 7, &found);
    EXPECT_TRUE(found);
    EXPECT_EQ(stored.sessionID, 507);
}

TEST_F(SessionTabTest, AnOlderRecordIsRefusedForTheNodeButStillStored)
{
    m_tab->UpdateRecentItem(Record(0, 42, Today(10, 0)), false, false, false);
    // One second older is enough for the node to refuse the record. The database has no such check
    // here: it takes the index 9 while the node stays at 0.
    Quarn::SESSION_INFO older = Record(0, 42, Today(10, 0) - 1);
    older.maxMessageIndex = 9;
    {
        zelktest::LogCapture log(google::GLOG_WARNING);
        m_tab->UpdateRecentItem(older, true, false, false);
        EXPECT_TRUE((log.Text().find("rOldSessionInfo.activeTime > rSessionInfo.activeTime") != std::string::npos));
    }
    Quarn::SESSION_INFO shown;
    ASSERT_TRUE(m_tab->FindRecentItem(0, 42, shown));
    EXPECT_EQ(shown.maxMessageIndex, 0);
    bool found = false;
    EXPECT_EQ(m_store.GetSession(0, 42, &found).maxMessageIndex, 9);
    EXPECT_TRUE(found);

    Quarn::SESSION_INFO same = Record(0, 42, Today(10, 0));
    same.maxMessageIndex = 3;
    m_tab->UpdateRecentItem(same, false, false, false);
    ASSERT_TRUE(m_tab->FindRecentItem(0, 42, shown));
    EXPECT_EQ(shown.maxMessageIndex, 3) << "the same activity time is applied";

    // The last argument is keepTitle. For this group the 9:00 record changes the title although
    // the node already holds one from 10:00, unlike the type 0 session above.
    m_tab->UpdateRecentItem(Record(1, 7, Today(10, 0)), false, false, true);
    m_tab->UpdateRecentItem(Record(1, 7, Today(9, 0), "新名字"), false, false, true);
    EXPECT_EQ(m_tab->GetRecentItemTitle(1, 7), L"新名字") << "a group with keepTitle is rewritten anyway";
}

TEST_F(SessionTabTest, TheOwnDeviceSessionFollowsTheCorporationSetting)
{
    Quarn::SESSION_INFO own = Record(0, kOwnId, Today(9, 0));
    own.creater = kOwnId;
    // With the setting at 0 the own device session is dropped before both the node and the
    // database, even though this call asks for storing.
    m_settings["zelk_config_client_my_device"] = 0;
    m_tab->UpdateRecentItem(own, true, true, false);
    Quarn::SESSION_INFO shown;
    EXPECT_FALSE(m_tab->FindRecentItem(0, kOwnId, shown));
    EXPECT_TRUE(m_store.GetSessionList(0, 10).empty()) << "neither shown nor stored";

    // Without the setting the tab uses its fallback, under which the node appears. Its title and
    // picture are fixed ones for the own device; the record's typeName is not shown.
    m_settings.clear();
    m_tab->UpdateRecentItem(own, false, true, false);
    ASSERT_TRUE(m_tab->FindRecentItem(0, kOwnId, shown));
    EXPECT_EQ(m_tab->GetRecentItemTitle(0, kOwnId), L"我的手机");
    EXPECT_NE(m_tab->Recent()->FindItem(0, kOwnId)->GetName().find(L"_A0_"), std::wstring::npos);
    EXPECT_NE(NodePart(0, kOwnId, L"lab_usericon")->GetBkImage().find(L"personal_phone"), std::wstring::npos);
}

TEST_F(SessionTabTest, HoldingStillKeepsTheFirstTenNodesInPlace)
{
    // Key 1001 is active at 7:59 and each following key a minute earlier, down to 1012 at 7:48.
    // Sorting puts the newest first, so 1004 lands at index 3.
    for (int key = 1; key <= 12; ++key)
        m_tab->UpdateRecentItem(Record(0, 1000 + key, Today(8, 0) - key * 60), false, false, false);
    m_tab->SortRecentList();
    const std::vector<int> before = Keys();
    ASSERT_EQ(before[3], 1004);

    // While bIsSortNow is false, an unforced sort leaves a node among the first ten where it is,
    // even when its record has become the newest. Index 10 is the first position outside that
    // range, so 1011 may move.
    m_config.SetBoolValue("bIsSortNow", false);
    m_tab->UpdateRecentItem(Record(0, 1004, Today(9, 0)), false, false, false);
    m_tab->SortRecentItem(0, 1004, false, false);
    EXPECT_EQ(Keys(), before) << "index 3 stays";
    m_tab->UpdateRecentItem(Record(0, 1011, Today(9, 30)), false, false, false);
    m_tab->SortRecentItem(0, 1011, false, true);
    EXPECT_EQ(Keys()[0], 1011) << "index 10 moves";
    // The third argument forces the move. 1004 was active at 9:00 and 1011 at 9:30, so 1004 goes
    // to index 1 and not to the top.
    m_tab->SortRecentItem(0, 1004, true, false);
    EXPECT_EQ(Keys()[1], 1004) << "forced";

    m_config.SetBoolValue("bIsSortNow", true);
    m_tab->UpdateRecentItem(Record(0, 1012, Today(10, 0)), false, false, false);
    m_tab->SortRecentItem(0, 1012, false, false);
    EXPECT_EQ(Keys()[0], 1012);
}

TEST_F(SessionTabTest, OpeningASessionTwiceMakesOneWindowAndPagesFromTheRightIndex)
{
    // The start is the stored index when it has the same whole number as the newest one, fraction
    // included (41.002 for 41). Otherwise the session's newest index is used: 43 over 41.002, and
    // 120 when nothing is stored. A stored 45 above 43 also gives 43, with a warning. The count is
    // 20, or less when fewer messages exist, as with 7.
    const struct {
        double stored;
        int maxIndex;
        int unshown;
        double start;
        int count;
        bool logged;
    } cases[] = {
        {41.002, 41, 0, 41.002, 20, false},
        {41.002, 43, 0, 43, 20, false},
        {45, 43, 0, 43, 20, true},
        {7, 7, 0, 7, 7, false},
        {0, 120, 0, 120, 20, false},
    };
    int key = 10;
    for (const auto& c : cases) {
        // A new key for each case, 11 to 15, makes every opening a first one with exactly one
        // request. The key left over from the last case is used again below.
        ++key;
        Quarn::SESSION_INFO r = Record(1, key, Today(9, 0));
        r.maxMessageIndex = c.maxIndex;
        m_tab->UpdateRecentItem(r, false, false, false);
        m_lastStored = c.stored;
        zelktest::LogCapture log(google::GLOG_WARNING);
        m_tab->OpenSession(1, key, false);
        EXPECT_EQ((log.Text().find("==>Idx>Ssioninfo.maxIdx") != std::string::npos), c.logged) << key;
        FakeFrame* frame = Frame(1, key);
        ASSERT_NE(frame, nullptr);
        ASSERT_EQ(frame->requests.size(), 1u) << key;
        EXPECT_DOUBLE_EQ(frame->requests[0].dMsgIdx, c.start) << key;
        EXPECT_EQ(frame->requests[0].nCount, c.count) << key;
        EXPECT_EQ(frame->requests[0].sessionID, 500 + key);
    }
    const int made = m_made;
    m_tab->OpenSession(1, key, false);
    EXPECT_EQ(m_made, made) << "the second opening only shows the window";
    EXPECT_EQ(Frame(1, key)->requests.size(), 1u) << "nothing new unread: no history";
    // Two messages reported as not yet shown make the reopened window fetch history, so its
    // requests go from one to two.
    m_owner.unshown = 2;
    m_tab->OpenSession(1, key, false);
    EXPECT_EQ(Frame(1, key)->requests.size(), 2u);
    EXPECT_EQ(m_tab->GetCurrentSessionKey(), key);
    EXPECT_EQ(m_tab->Layout()->GetCurrentFrame(), Frame(1, key));
    // Opening a session also turns the display tab to page 1 and fills the title button; a group
    // gets the group tooltip.
    EXPECT_EQ(static_cast<CTabLayoutUI*>(Find(L"tab_session_display"))->GetCurSel(), 1);
    EXPECT_EQ(Find(L"btn_session_title")->GetText(), L"项目组");
    EXPECT_EQ(Find(L"btn_session_title")->GetToolTip(), L"群组信息");
}

TEST_F(SessionTabTest, TitlesOfTheOpenedSessionByKind)
{
    // The own device has no person to show, so its title button is disabled and the extra title
    // button is hidden.
    Quarn::SESSION_INFO own = Record(0, kOwnId, Today(9, 0));
    m_tab->UpdateRecentItem(own, false, true, false);
    m_tab->OpenSession(0, kOwnId, true);
    EXPECT_EQ(Find(L"btn_session_title")->GetText(), L"我的手机");
    EXPECT_FALSE(Find(L"btn_session_title")->IsEnabled());
    EXPECT_FALSE(Find(L"btn_session_titleEx")->IsVisible());

    // The environment has no name for 77, so the title falls back to the record's typeName and the
    // person is asked for. The list holds 77 alone, which also shows that the own device session
    // opened before it asked for nobody.
    m_tab->UpdateRecentItem(Record(0, 77, Today(9, 0), "赵六"), false, false, false);
    m_tab->OpenSession(0, 77, false);
    EXPECT_EQ(Find(L"btn_session_title")->GetText(), L"赵六");
    EXPECT_EQ(Find(L"btn_session_title")->GetToolTip(), L"个人信息");
    EXPECT_TRUE(Find(L"btn_session_title")->IsEnabled());
    EXPECT_EQ(m_askedPersons, std::vector<int>{77}) << "a peer the roster lacks is asked for";

    // A type 4 record is filed under key 1213 whatever key it carries, so 9999 here is opened as
    // 1213. The pane and the node use two different fixed titles.
    m_tab->UpdateRecentItem(Record(4, 9999, Today(9, 0)), false, false, false);
    m_tab->OpenSession(4, 1213, false);
    EXPECT_EQ(Find(L"btn_session_title")->GetText(), L"广播");
    EXPECT_EQ(m_tab->GetRecentItemTitle(4, 1213), L"广播消息");

    // The current type changes to 5 even though no node exists and thus no window is filed.
    // Calling CreateSessionFrame directly still builds one.
    m_tab->OpenSession(5, 1215, false);
    EXPECT_EQ(m_tab->GetCurrentSessionType(), 5);
    EXPECT_EQ(m_tab->Layout()->FindSessionFrame(5, 1215), nullptr) << "no node, no window";
    EXPECT_EQ(m_tab->Layout()->CreateSessionFrame(5, 1215, 0, false) != nullptr, true);
}

TEST_F(SessionTabTest, AnOpenedWindowShowsTheStoredReminderState)
{
    // The stored flag is 1 while reminders are on; the window's button takes
    // the same meaning from the reminder switch's answer (SessionOps test).
    const struct {
        int key;
        int32_t flag;
        int remind;
    } cases[] = {{7, 1, 1}, {8, 0, 0}};
    // Each session is opened for the first time, so the value comes from the stored flag; a -1
    // would mean that the tab had not passed it on.
    for (const auto& c : cases) {
        Quarn::SESSION_INFO r = Record(1, c.key, Today(9, 0));
        r.pMsgOffFlag = c.flag;
        m_tab->UpdateRecentItem(r, false, false, false);
        m_tab->OpenSession(1, c.key, false);
        ASSERT_NE(m_frames[std::make_pair(1, c.key)], nullptr);
        EXPECT_EQ(m_frames[std::make_pair(1, c.key)]->remind, c.remind) << "flag " << c.flag;
    }
}

TEST_F(SessionTabTest, TheLayoutShowsOneWindowAndAsksBeforeEndingTransfers)
{
    CSessionLayoutUI* layout = m_tab->Layout();
    // Creating a window and filing it are two steps: FindSessionFrame and RemoveSessionFrame work
    // on what AddSessionFrame filed under type and key.
    ISessionFrame* a = layout->CreateSessionFrame(0, 42, 1, false);
    ISessionFrame* b = layout->CreateSessionFrame(0, 43, 2, false);
    layout->AddSessionFrame(0, 42, a);
    layout->AddSessionFrame(0, 43, b);
    ISessionFrame* other = layout->CreateSessionFrame(5, 1, 3, false);
    layout->AddSessionFrame(5, 1, other);
    EXPECT_EQ(layout->FindSessionFrame(5, 1), nullptr) << "type 5 is never filed";

    // Showing one window hides the one shown before it; passing null hides the current window and
    // leaves the layout without one.
    layout->ShowSessionFrame(a);
    layout->ShowSessionFrame(b);
    EXPECT_FALSE(a->IsVisible());
    EXPECT_TRUE(b->IsVisible());
    layout->ShowSessionFrame(nullptr);
    EXPECT_FALSE(b->IsVisible());
    EXPECT_EQ(layout->GetCurrentFrame(), nullptr);

    static_cast<FakeFrame*>(a)->transferring = true;
    // The answers are used up in order, no and then yes. There are just two, so a third question
    // would run past the end of the vector.
    std::vector<bool> answers = {false, true};
    int asked = 0;
    layout->SetRemovalQuestion([&](ISessionFrame*) { return answers[asked++]; });
    EXPECT_FALSE(layout->RemoveSessionFrame(0, 42)) << "the user answered no";
    EXPECT_EQ(layout->FindSessionFrame(0, 42), a);
    EXPECT_FALSE(static_cast<FakeFrame*>(a)->cancelled);
    // After a yes the window leaves the layout. The test does not touch a from here on, since
    // nothing in it keeps the window alive.
    EXPECT_TRUE(layout->RemoveSessionFrame(0, 42));
    EXPECT_EQ(layout->FindSessionFrame(0, 42), nullptr);
    EXPECT_EQ(asked, 2);
    EXPECT_TRUE(layout->RemoveSessionFrame(0, 99)) << "nothing to remove";
}

TEST_F(SessionTabTest, SelectingAnOpenNodeOnlyAsksForItsRecord)
{
    m_tab->UpdateRecentItem(Record(0, 42, Today(9, 0)), false, false, false);
    m_tab->UpdateRecentItem(Record(0, 43, Today(9, 5)), false, false, false);
    m_tab->OpenSession(0, 42, false);
    const int made = m_made;
    // Opening the session already made calls on the owner; clearing them leaves those of the
    // selection alone.
    m_owner.calls.clear();

    TNotifyUI msg;
    msg.wParam = 0;
    // The message carries tree nodes as integers. The node selected is 42, whose window is already
    // open, so the tab only touches the session and asks for its record: 542 is 500 + 42.
    msg.lParam = reinterpret_cast<LPARAM>(m_tab->Recent()->GetSelectedItem());
    m_tab->OnRecentItemSelected(msg);
    EXPECT_EQ(m_made, made);
    EXPECT_EQ(m_owner.calls, (std::vector<std::string>{"touch 0 42", "info 542 1"}));

    m_owner.calls.clear();
    CTreeElementUI* previous = m_tab->Recent()->GetSelectedItem();
    m_tab->Recent()->SelectItem(m_tab->Recent()->FindItem(0, 43));
    // Just wParam changes, to the node selected before; lParam still holds the node of 42. That 43
    // is opened therefore follows from the tree's selection.
    msg.wParam = reinterpret_cast<WPARAM>(previous);
    m_tab->OnRecentItemSelected(msg);
    EXPECT_EQ(m_made, made + 1);
    EXPECT_EQ(m_owner.calls.front(), "read 0 43");
    EXPECT_TRUE(Frame(0, 43)->IsVisible());
    EXPECT_FALSE(Frame(0, 42)->IsVisible());
}

// A message for the selected session that came while another module page
// showed stays unread and gets an entry in the tray box, which blinks for
// it. Showing the sessions again reads the session; its tray entry must
// follow the count, or the tray blinks on for a session already read.
TEST_F(SessionTabTest, ShowingTheSessionsAgainReadsTheSelectedSessionAndRefreshesItsTrayEntry)
{
    // The manager creates its own tab on the same window, so the fixture's tab has to go first.
    m_tab.reset();
    ReadMarkingManager manager(&m_host.GetPaintManager());
    manager.Init();
    manager.SetImmsgDBForTesting(&m_store);
    CSessionTab* tab = manager.GetSessionTab();
    ASSERT_NE(tab, nullptr);
    Quarn::SESSION_INFO group = Record(1, 300, Today(9, 0));
    // Newest and read index are equal, so nothing is unread when the node is selected. The later
    // record raises only the newest index to 10, which leaves messages 9 and 10 unread.
    group.maxMessageIndex = group.userReadIndex = 8;
    tab->UpdateRecentItem(group, false, false, false);
    tab->Recent()->SelectItem(tab->Recent()->FindItem(1, 300));
    group.maxMessageIndex = 10;
    group.activeTime = group.lastMsgTime = Today(9, 5);
    tab->UpdateRecentItem(group, false, false, false);
    // Drops what the updates above may have told the window, so the list below shows the effect of
    // the read alone.
    m_host.trayMessages.clear();

    CMainSessionPane pane(m_host.GetPaintManager(), m_host.GetHWND());
    // Reading moves the read index from 8 to 10, issues one mark for 10 and sends one refresh for
    // type 1, key 300. Pump runs first so that the window has handled its messages before the list
    // is checked.
    pane.MarkSelectedSessionRead();
    Pump();
    Quarn::SESSION_INFO shown;
    ASSERT_TRUE(tab->FindRecentItem(1, 300, shown));
    EXPECT_EQ(shown.userReadIndex, 10);
    EXPECT_EQ(manager.marks, std::vector<int>{10});
    EXPECT_EQ(m_host.trayMessages, (std::vector<Host::TrayMessage>{{UM_REFRESH_TRAY_SESSION, 1, 300}}));

    // Read already: no read mark, and the tray box is left alone.
    m_host.trayMessages.clear();
    pane.MarkSelectedSessionRead();
    Pump();
    EXPECT_EQ(manager.marks, std::vector<int>{10});
    EXPECT_TRUE(m_host.trayMessages.empty());
    manager.Stop();
}

TEST_F(SessionTabTest, AReadOnAnotherDeviceReachesTheBroadcastNodeWithoutLoweringItsNewestIndex)
{
    // The session manager makes its own tab on the window through the
    // program's parts.
    m_tab.reset();
    CSessionManager manager(&m_host.GetPaintManager());
    manager.Init();
    manager.SetImmsgDBForTesting(&m_store);
    CSessionTab* tab = manager.GetSessionTab();
    ASSERT_NE(tab, nullptr);
    ASSERT_EQ(GetRecentSessions(), tab);

    // The record gets its own session id, since the read signal names a session by id and not by
    // type and key. Its node is found under 1213 although the record says 9999.
    Quarn::SESSION_INFO broadcast = Record(4, 9999, Today(9, 0));
    broadcast.sessionID = 777;
    broadcast.maxMessageIndex = 8;
    tab->UpdateRecentItem(broadcast, true, false, false);
    EXPECT_EQ(tab->Recent()->FindItem(4, 1213)->FindSubControl(L"lab_count")->GetText(), L"8");

    // Read up to 5 of 8 leaves a badge of 3; read up to 8 leaves 0, and the badge is hidden
    // instead of showing a zero.
    manager.OnSignalReadElsewhere(777, 5);
    Quarn::SESSION_INFO shown;
    ASSERT_TRUE(tab->FindRecentItem(4, 1213, shown));
    EXPECT_EQ(shown.userReadIndex, 5);
    EXPECT_EQ(shown.maxMessageIndex, 8) << "a read mark never lowers the newest index";
    EXPECT_EQ(tab->Recent()->FindItem(4, 1213)->FindSubControl(L"lab_count")->GetText(), L"3");
    manager.OnSignalReadElsewhere(777, 8);
    ASSERT_TRUE(tab->FindRecentItem(4, 1213, shown));
    EXPECT_FALSE(tab->Recent()->FindItem(4, 1213)->FindSubControl(L"lab_count")->IsVisible());
    bool found = false;
    // The read index reaches the database too, under the same key 1213 as the node.
    EXPECT_EQ(m_store.GetSession(4, 1213, &found).userReadIndex, 8);
    EXPECT_TRUE(found);
    manager.Stop();
}

// A group renamed while the user looks at it: the event's follow-up asks the
// server for the session, and the name it serves titles the pane.
TEST_F(SessionTabTest, TheShownGroupIsTitledWithTheNameServedAfterItsEvent)
{
    m_tab.reset();
    CSessionManager manager(&m_host.GetPaintManager());
    manager.Init();
    manager.SetImmsgDBForTesting(&m_store);
    CSessionTab* tab = manager.GetSessionTab();
    ASSERT_NE(tab, nullptr);
    // The old name is on the node and the pane before the answer arrives, so the checks at the end
    // can pass only if the answer changed both.
    tab->UpdateRecentItem(Record(1, 7, Today(9, 0), "旧名"), true, false, false);
    tab->OpenSession(1, 7, false);
    ASSERT_EQ(Find(L"btn_session_title")->GetText(), L"旧名");

    Zelk::SessionRecord served = Zelk::SessionRecord();
    // Id, type and key match the session that is open. The activity time of 9:05 is later than the
    // 9:00 of the node, which would refuse an older record.
    served.sessionID = 507;
    served.sessionType = 1;
    served.typeID = 7;
    served.typeName = "新名";
    served.creater = kOwnId;
    served.maxMessageIndex = served.userReadIndex = 3;
    served.activeTime = served.lastMsgTime = Today(9, 5);
    served.contentType = 6;
    const std::string event = R"({"event":"ModifyGroupName","data":"新名"})";
    served.lastMessage.assign(event.begin(), event.end());
    Zelk::GetSessionInfoResponse answer;
    answer.retCode = 0;
    answer.sessionList = {served};
    // Handing the answer over directly takes the place of a server reply; a retCode of 0 marks it
    // as a success.
    manager.GetSessionInfoS2C(answer, 2);
    EXPECT_EQ(tab->GetRecentItemTitle(1, 7), L"新名");
    EXPECT_EQ(Find(L"btn_session_title")->GetText(), L"新名");
    manager.Stop();
}

TEST_F(SessionTabTest, ThePcOfTheOwnUserGoingOfflineTurnsEveryPeerOfflineUntilItIsBack)
{
    m_tab.reset();
    const UserPresenceManagerPtr presence = UserPresenceManager::GetInstance();
    PresenceRecord away;
    // In this test pPresence 1 is away, 0 online and 3 offline. mPresence stays 3 in all the
    // records, so the value of pPresence alone makes the difference.
    away.pPresence = 1;
    away.mPresence = 3;
    presence->SetPresenceRecord(43, away);
    PresenceRecord online = away;
    online.pPresence = 0;
    presence->SetPresenceRecord(kOwnId, online);
    // No message database is given to this manager, so the updates below pass false for storing.
    CSessionManager manager(&m_host.GetPaintManager());
    manager.Init();
    CSessionTab* tab = manager.GetSessionTab();
    ASSERT_NE(tab, nullptr);
    tab->UpdateRecentItem(Record(0, 43, Today(9, 0)), false, false, false);
    tab->UpdateRecentItem(Record(1, 7, Today(9, 0)), false, false, false);
    CControlUI* mark = tab->Recent()->FindItem(0, 43)->FindSubControl(L"lab_status");
    EXPECT_TRUE(mark->IsVisible()) << "away";

    PresenceRecord offline = away;
    offline.pPresence = 3;
    presence->SetPresenceRecord(kOwnId, offline);
    // The signal names only the own user, yet the node of 43 must change: its mark goes and its
    // picture turns to the offline one, while the presence record of 43 still says away.
    manager.OnSignalPresencesChanged({kOwnId});
    EXPECT_FALSE(mark->IsVisible());
    EXPECT_NE(tab->Recent()->FindItem(0, 43)->FindSubControl(L"lab_usericon")->GetBkImage().find(L"boy_icon_offline"),
              std::wstring::npos);
    EXPECT_NE(tab->Recent()->FindItem(1, 7)->FindSubControl(L"lab_usericon")->GetBkImage().find(L"group_green"),
              std::wstring::npos) << "groups keep their picture";

    // What still comes in while offline (a late presence answer, a new
    // record of the session) leaves the peer grey.
    manager.OnSignalPresencesChanged({43});
    tab->UpdateRecentItem(Record(0, 43, Today(9, 5)), false, false, false);
    EXPECT_FALSE(mark->IsVisible());
    EXPECT_NE(tab->Recent()->FindItem(0, 43)->FindSubControl(L"lab_usericon")->GetBkImage().find(L"boy_icon_offline"),
              std::wstring::npos);

    // Signed in again: 43 was away all along, so no answer will say he
    // changed; his node shows it again at once.
    presence->SetPresenceRecord(kOwnId, online);
    manager.OnSignalPresencesChanged({kOwnId});
    EXPECT_TRUE(mark->IsVisible()) << "away again";
    EXPECT_EQ(tab->Recent()->FindItem(0, 43)->FindSubControl(L"lab_usericon")->GetBkImage().find(L"boy_icon_offline"),
              std::wstring::npos);
    manager.Stop();
}

TEST_F(SessionTabTest, DrawsTheSessionTab)
{
    Quarn::SESSION_INFO group = Record(1, 7, Today(14, 5), "产品研发部");
    group.maxMessageIndex = 128;
    group.lastSender = 42;
    group.senderName = "张三";
    group.setTopTime = Today(8, 0);
    m_tab->UpdateRecentItem(group, false, false, false);
    // Without a read index all messages count as unread, so this peer has a badge of 3 and the
    // group above one of 128.
    Quarn::SESSION_INFO peer = Record(0, 43, Today(11, 20));
    peer.maxMessageIndex = 3;
    peer.lastMessage = R"({"content":[{"type":0,"text":"好的，收到"}]})";
    m_tab->UpdateRecentItem(peer, false, false, false);
    // A day is taken off, so this session was active yesterday at 9:00 and sorts below everything
    // from today, even the own device at 0:30.
    Quarn::SESSION_INFO discuss = Record(2, 9, Today(9, 0) - 86400, "周末出游讨论组");
    discuss.pMsgOffFlag = 0;
    discuss.atState = 1;
    m_tab->UpdateRecentItem(discuss, false, false, false);
    m_tab->UpdateRecentItem(Record(4, 1, Today(7, 45)), false, false, false);
    Quarn::SESSION_INFO own = Record(0, kOwnId, Today(0, 30));
    m_tab->UpdateRecentItem(own, false, true, false);
    m_tab->UpdateRecentItem(Record(0, 42, 1700000000), false, false, false);
    m_tab->SortRecentList();
    m_tab->OpenSession(0, 43, false);
    Pump();
    // The folder is made under the working directory first, because saving a picture does not
    // create it and would return false.
    QDir().mkpath("screenshots");
    EXPECT_TRUE(m_host.GetWidget()->grab().save("screenshots/SessionTab.png"));
    // The group with a top time comes first, then the rest by activity: 11:20, 7:45, 0:30,
    // yesterday, and last 42 with its time in 2023. The broadcast, entered with key 1, shows up as
    // 1213. The check comes after OpenSession, so opening 43 must not have moved its node.
    EXPECT_EQ(Keys(), (std::vector<int>{7, 43, 1213, kOwnId, 9, 42}));
}

} // namespace
