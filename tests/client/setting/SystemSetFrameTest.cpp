// The system settings window over real configuration and login stores:
// what each control stores and when, the time-out rules, the hot keys the
// main window hears of, the autostart entry and the folders.
#include "setting/IconbtnControlUI.h"
#include "setting/SettingNotices.h"
#include "setting/SystemSetFrame.h"

#include "main/FileDialogEx.h"
#include "setting/FolderBrowser.h"

#include "ZelkConfigDB.h"
#include "ZelkLoginDB.h"
#include "ZelkShareData.h"

#include <EventWait.h>

#include <QCoreApplication>
#include <QDir>
#include <QTemporaryDir>
#include <QWidget>

#include <gtest/gtest.h>

#include <fstream>
#include <memory>

using zelktest::Pump;

using namespace DuiLib;

namespace {

// Stands in for the main window: counts the hot-key messages.
struct MainWindow : CWindowWnd {
    LPCTSTR GetWindowClassName() const override { return L"SettingsTestMain"; }
    // Keeps the hot-key messages in the order they arrive, so a test can compare the whole vector
    // and notice a repeated one. Each message still goes on to the base class.
    LRESULT HandleMessage(UINT msg, WPARAM w, LPARAM l) override
    {
        if (msg == CSystemSetFrame::kMainWndHotKeyChanged || msg == CSystemSetFrame::kScreenShotHotKeyChanged)
            messages.push_back(msg);
        return CWindowWnd::HandleMessage(msg, w, l);
    }
    std::vector<UINT> messages;
};

// Each test gets its own temporary directory with both databases, a main window that listens for
// hot keys, and a settings window once Open is called. The stores outlive the settings window, so
// a test can close it, open a new one over the same data and see what was really saved. Requests
// such as playing a sound or opening a folder end in the recording members at the bottom.
class SystemSetFrameTest : public ::testing::Test {
protected:
    SystemSetFrameTest()
    {
        // EXPECT is used because the ASSERT macros return from the enclosing function, which a
        // constructor does not permit. A store that fails to open is reported, but the test still
        // runs.
        EXPECT_TRUE(m_config.OpenDB(m_dir.filePath("Config.db").toStdString().c_str()));
        EXPECT_TRUE(m_login.OpenDB(m_dir.filePath("login.db").toStdString().c_str()));
        EXPECT_TRUE(m_main.Create(nullptr, L"main", 0, 0));
    }
    ~SystemSetFrameTest() override
    {
        if (m_frame && m_frame->GetHWND())
            m_frame->Close(1);
        // Runs what the close left in the event queue while the stores and m_main still exist; as
        // members they are destroyed after this body.
        Pump();
        // The runners are static and would carry over into the next test. The folder test's runner
        // refers to that test's local variables, which are gone by now.
        CFolderBrowser::SetRunner(nullptr);
        CFileDialogEx::SetRunner(nullptr);
    }

    // The lambdas hold a pointer to the fixture and read its members when they are called, so a
    // test can change m_newer after the fixture is built.
    SystemSetServices Services()
    {
        SystemSetServices s;
        s.stores = [this] { return SettingStores{&m_config, nullptr, &m_login}; };
        s.brandingValue = [](const char* section, const char* key) -> std::wstring {
            if (std::string(section) == "ZelkMain" && std::string(key) == "ZelkRegTitle")
                return L"Zelk5";
            if (std::string(key) == "CopyRightLine1")
                return L"Zelk 企业即时通讯";
            return L"";
        };
        s.programPath = [] { return std::wstring(L"/opt/zelk apps/Zelk5"); };
        // Nothing in the fixture creates this folder, so writing the autostart entry has to work
        // while the folder does not exist yet.
        s.autostartFolder = m_dir.filePath("autostart").toStdWString();
        s.shownVersion = [] { return std::wstring(L"版本 v5.0.0.1"); };
        s.newerVersionOffered = [this] { return m_newer; };
        s.checkVersion = [this] { ++m_versionChecks; };
        s.playSound = [this](const std::wstring& path) {
            m_played.push_back(path);
            return true;
        };
        s.openFolder = [this](const std::wstring& folder) { m_opened.push_back(folder); };
        s.runAutoReplies = [this](HWND) { m_replyWindows.push_back("auto"); };
        s.runQuickReplies = [this](HWND) { m_replyWindows.push_back("quick"); };
        return s;
    }

    // Opening again replaces m_frame: the new frame is built first, then the assignment deletes
    // the old one. Callers therefore close the old window and pump before they call this a second
    // time.
    void Open()
    {
        m_frame = std::make_unique<CSystemSetFrame>(Services());
        m_frame->SetMainWindow(m_main.GetHWND());
        ASSERT_TRUE(m_frame->Create(m_main.GetHWND(), L"系统设置", 0x100, 0));
        Pump();
    }

    // Hands the notification straight to the frame, without a real mouse or focus event. The frame
    // has handled it when this returns, so callers can check the stores at once.
    void Send(const wchar_t* name, const wchar_t* type)
    {
        CControlUI* control = m_frame->FindControl(name);
        ASSERT_NE(control, nullptr) << QString::fromStdWString(name).toStdString();
        TNotifyUI msg;
        msg.sType = type;
        msg.pSender = control;
        m_frame->Notify(msg);
    }
    void Click(const wchar_t* name) { Send(name, L"click"); }
    // Options change state before "click" is reported, as a real click does.
    void Choose(const wchar_t* name, bool selected = true)
    {
        auto* option = m_frame->FindControl<COptionUI>(name);
        ASSERT_NE(option, nullptr) << QString::fromStdWString(name).toStdString();
        option->Selected(selected);
        Click(name);
    }
    bool IsSelected(const wchar_t* name) { return m_frame->FindControl<COptionUI>(name)->IsSelected(); }
    std::wstring Text(const wchar_t* name) { return m_frame->FindControl(name)->GetText(); }
    void Type(const wchar_t* name, const std::wstring& text) { m_frame->FindControl(name)->SetText(text); }

    int StoredInt(const char* key)
    {
        bool found = false;
        const int value = m_config.GetIntValue(key, found);
        return found ? value : -999;
    }
    // Gives 1 or 0 for a stored value and -1 for an absent key. Expecting 0 thus demands that
    // false was written, not merely that the default reads as false.
    int StoredBool(const char* key)
    {
        bool found = false;
        const bool value = m_config.GetBoolValue(key, found);
        return found ? (value ? 1 : 0) : -1;
    }
    std::string StoredText(const char* key)
    {
        bool found = false;
        return m_config.GetStringValue(key, found);
    }

    // The order matters, as members are destroyed from the last to the first: the frame goes
    // before the main window and the stores, and the directory goes after the stores whose files
    // it holds. m_config takes the address of m_share, which therefore comes first.
    QTemporaryDir m_dir;
    Quarn::CZelkShareData m_share;
    Quarn::CZelkConfigDB m_config{&m_share};
    Quarn::CZelkLoginDB m_login;
    MainWindow m_main;
    std::unique_ptr<CSystemSetFrame> m_frame;
    bool m_newer = false;
    int m_versionChecks = 0;
    std::vector<std::wstring> m_played;
    std::vector<std::wstring> m_opened;
    std::vector<std::string> m_replyWindows;
};

} // namespace

TEST_F(SystemSetFrameTest, TipTimeOutsLieBetween15And600AndAreStoredOnlyWhenTheyCloseTheTip)
{
    // The three tips start from different states: to-do from a stored 0, video meeting from a
    // stored 90, broadcast from no entry at all.
    m_config.SetIntValue("strTodoTimeout", 0);
    m_config.SetIntValue("VideoMeetingTimeout", 90);
    Open();
    // Stored 0: the tip stays open, the box shows the smallest time-out.
    EXPECT_TRUE(IsSelected(L"opt_Todo_Unclose"));
    EXPECT_EQ(Text(L"edtTodoTimeout"), L"15");
    EXPECT_TRUE(IsSelected(L"optVideoMeetTimeout"));
    EXPECT_EQ(Text(L"edtVideoMeetTimeout"), L"90");
    EXPECT_TRUE(IsSelected(L"opt_Broadcast_Timeout")) << "absent: 15 seconds";
    EXPECT_EQ(Text(L"edtBroadcastTimeout"), L"15");

    // Typing while the tip stays open changes nothing stored.
    Type(L"edtTodoTimeout", L"200");
    Send(L"edtTodoTimeout", L"killfocus");
    EXPECT_EQ(StoredInt("strTodoTimeout"), 0);
    // No click is sent: the selection itself has to store the time-out. It takes the 200 still in
    // the box, which lies within the limits and stays as it is.
    m_frame->FindControl<COptionUI>(L"opt_Todo_Timeout")->Selected(true);
    EXPECT_EQ(StoredInt("strTodoTimeout"), 200);

    // Leading digits count and the rest is dropped, so 45s gives 45. Text without a number gives
    // the floor of 15, as do 5 and -30. The last entry is too large for a 32-bit int and must end
    // at 600 instead of wrapping round.
    const struct {
        const wchar_t* typed;
        int stored;
    } typed[] = {{L"5", 15}, {L"1000", 600}, {L"abc", 15}, {L"45s", 45}, {L"-30", 15}, {L"99999999999999", 600}};
    for (const auto& c : typed) {
        Type(L"edtBroadcastTimeout", c.typed);
        Send(L"edtBroadcastTimeout", L"killfocus");
        EXPECT_EQ(StoredInt("BroadcastTimeout"), c.stored) << QString::fromStdWString(c.typed).toStdString();
        EXPECT_EQ(Text(L"edtBroadcastTimeout"), std::to_wstring(c.stored));
    }

    // Steps of 10, corrected at once.
    const struct {
        const wchar_t* start;
        const wchar_t* button;
        int stored;
    } steps[] = {{L"15", L"btnVideoMeetDown", 15}, {L"600", L"btnVideoMeetUp", 600}, {L"90", L"btnVideoMeetUp", 100}};
    for (const auto& c : steps) {
        Type(L"edtVideoMeetTimeout", c.start);
        Click(c.button);
        EXPECT_EQ(StoredInt("VideoMeetingTimeout"), c.stored);
        EXPECT_EQ(Text(L"edtVideoMeetTimeout"), std::to_wstring(c.stored));
    }
    // Unclose stores 0 and the steps then change the box only.
    m_frame->FindControl<COptionUI>(L"optVideoMeetUnclose")->Selected(true);
    EXPECT_EQ(StoredInt("VideoMeetingTimeout"), 0);
    // The box still holds 100 from the last step, so one step up shows 110, while the stored 0
    // keeps the tip open.
    Click(L"btnVideoMeetUp");
    EXPECT_EQ(StoredInt("VideoMeetingTimeout"), 0);
    EXPECT_EQ(Text(L"edtVideoMeetTimeout"), L"110");
}

TEST_F(SystemSetFrameTest, TheAwayTimeOutNeverGoesBelow5AndHasNoCeiling)
{
    Open();
    EXPECT_EQ(Text(L"edit_leave_status_timeout"), L"5");
    Click(L"btn_leave_time_down");
    EXPECT_EQ(StoredInt("LeaveStateTimeout"), 5);
    // 2 and text without a number both give 5, while 100000 passes unchanged, unlike the tips with
    // their limit of 600. The last entry leaves 5 in the box, from which the step up below makes
    // 6.
    for (const auto& c : std::vector<std::pair<std::wstring, int>>{{L"2", 5}, {L"7", 7}, {L"100000", 100000}, {L"x", 5}}) {
        Type(L"edit_leave_status_timeout", c.first);
        Send(L"edit_leave_status_timeout", L"killfocus");
        EXPECT_EQ(StoredInt("LeaveStateTimeout"), c.second);
    }
    Click(L"btn_leave_time_up");
    EXPECT_EQ(StoredInt("LeaveStateTimeout"), 6);

    // Stored below the floor, it opens at the floor.
    m_frame->Close(1);
    Pump();
    m_config.SetIntValue("LeaveStateTimeout", 2);
    Open();
    EXPECT_EQ(Text(L"edit_leave_status_timeout"), L"5");
}

TEST_F(SystemSetFrameTest, TheMainWindowHearsOfAHotKeyOnlyWhenItChanged)
{
    Open();
    auto* show = m_frame->FindControl<CHotKeyUI>(L"hotkey_reductionmainfrm");
    auto* shot = m_frame->FindControl<CHotKeyUI>(L"hotkey_screenshots");
    WORD key = 0, modifiers = 0;
    show->GetHotKey(key, modifiers);
    EXPECT_EQ(key, 'Z');
    EXPECT_EQ(modifiers, 3);

    // The defaults on a fresh store, and any focus change with the same keys:
    // nothing to register again.
    Click(L"btn_restore_defualthotkey");
    Send(L"ckbox_runzelk", L"killfocus");
    EXPECT_TRUE(m_main.messages.empty());

    // A key without a modifier is put back, nothing is stored or sent.
    show->SetHotKey('Q', 0);
    Send(L"hotkey_reductionmainfrm", L"killfocus");
    show->GetHotKey(key, modifiers);
    EXPECT_EQ(key, 'Z');
    EXPECT_EQ(modifiers, 3);
    shot->SetHotKey(0, 0);
    Send(L"hotkey_screenshots", L"killfocus");
    shot->GetHotKey(key, modifiers);
    EXPECT_EQ(key, 'X');
    EXPECT_TRUE(m_main.messages.empty());

    // A new key is stored and announced once.
    shot->SetHotKey('A', 5);
    Send(L"hotkey_screenshots", L"killfocus");
    Send(L"edit_sys_voice", L"killfocus");
    // The second focus change, from another control, finds the new key already stored. Comparing
    // the whole vector excludes both a repeat and a message for the other hot key. Nothing is
    // pumped in between, so the message has to arrive while Notify runs.
    EXPECT_EQ(m_main.messages, std::vector<UINT>{CSystemSetFrame::kScreenShotHotKeyChanged});
    uint16_t storedKey = 0, storedModifiers = 0;
    m_config.GetScreenShotsHotKey(storedKey, storedModifiers);
    EXPECT_EQ(storedKey, 'A');
    EXPECT_EQ(storedModifiers, 5);

    m_main.messages.clear();
    // Restoring takes the screenshot key from A back to its default, which is a change. The other
    // hot key already has its default, so its message must stay out.
    Click(L"btn_restore_defualthotkey");
    EXPECT_EQ(m_main.messages, std::vector<UINT>{CSystemSetFrame::kScreenShotHotKeyChanged});
}

TEST_F(SystemSetFrameTest, EachChoiceIsStoredTheMomentItIsMade)
{
    Open();
    // Defaults of a fresh store.
    // The sound box as the main window reads the absent setting: no sound.
    for (const wchar_t* on : {L"opt_closenoexit", L"opt_CtrlEnter", L"opt_showWin", L"optSortNow", L"opt_Todo_Enable",
                              L"optVideoMeetEnable", L"opt_leave_auto_reply", L"opt_leave_status_timeout"})
        EXPECT_TRUE(IsSelected(on)) << QString::fromStdWString(on).toStdString();
    for (const wchar_t* off :
         {L"ckbox_runzelk", L"ckbox_keepbeforeallwnd", L"ckbox_atuoleave", L"opt_Todo_Disable", L"ckbox_usethevoice"})
        EXPECT_FALSE(IsSelected(off)) << QString::fromStdWString(off).toStdString();

    // The rows run in order over one store, and the last row for a key decides what the reopened
    // window shows: bIsCloseExit goes to 1 and then back to 0. Some keys read the other way round
    // from the option chosen: selecting optSortCustom stores false in bIsSortNow. The final two
    // rows clear an option instead of selecting it.
    const struct {
        const wchar_t* option;
        bool select;
        const char* key;
        int stored;
    } cases[] = {
        {L"opt_closeexit", true, "bIsCloseExit", 1},
        {L"opt_closenoexit", true, "bIsCloseExit", 0},
        {L"opt_Enter", true, "bIsEnterCtrl", 0},
        {L"opt_CtrlEnter", true, "bIsEnterCtrl", 1},
        {L"ckbox_keepbeforeallwnd", true, "bIsKeepwndbeforeother", 1},
        {L"ckbox_usethevoice", true, "bIsUseUserVoice", 1},
        {L"opt_hideWin", true, "bIsScreenShotHide", 1},
        {L"optSortCustom", true, "bIsSortNow", 0},
        {L"opt_Todo_Disable", true, "EnableTodoWnd", 0},
        {L"optVideoMeetDisable", true, "EnableVideoMeetWnd", 0},
        {L"opt_leave_auto_reply", false, "AuotReply", 0},
        {L"opt_leave_status_timeout", false, "IsLeaveState", 0},
    };
    // The chat windows hear of a stored send key, and of nothing else.
    struct Heard : sigslot::has_slots<> {
        int sendKeys = 0;
        void SendKey() { ++sendKeys; }
    } heard;
    SendKeyChanged().connect(&heard, &Heard::SendKey);
    for (const auto& c : cases) {
        // Comparing the count before and after each choice makes the two bIsEnterCtrl rows add
        // exactly one each and the other rows nothing.
        const int before = heard.sendKeys;
        Choose(c.option, c.select);
        EXPECT_EQ(StoredBool(c.key), c.stored) << QString::fromStdWString(c.option).toStdString();
        EXPECT_EQ(heard.sendKeys - before, std::string(c.key) == "bIsEnterCtrl" ? 1 : 0)
            << QString::fromStdWString(c.option).toStdString();
    }
    SendKeyChanged().disconnect(&heard);

    // The away switch stores the combo's minutes with it; no choice is 0.
    Choose(L"ckbox_atuoleave");
    EXPECT_EQ(StoredInt("iIsAutoLeaveTime"), 0);
    EXPECT_EQ(StoredBool("bIsAutoLeave"), 1);
    // Index 2 is the third entry, 30 minutes. The check follows a switch-off, which shows that the
    // minutes are saved when the switch is cleared as well.
    m_frame->FindControl<CComboUI>(L"comb_atuoleavetime")->SelectItem(2);
    Choose(L"ckbox_atuoleave", false);
    EXPECT_EQ(StoredInt("iIsAutoLeaveTime"), 30);
    EXPECT_EQ(StoredBool("bIsAutoLeave"), 0);

    // Opened again, the window shows what was stored.
    m_frame->Close(1);
    Pump();
    Open();
    for (const wchar_t* on : {L"opt_closenoexit", L"opt_CtrlEnter", L"ckbox_keepbeforeallwnd", L"ckbox_usethevoice",
                              L"opt_hideWin", L"optSortCustom", L"opt_Todo_Disable", L"optVideoMeetDisable"})
        EXPECT_TRUE(IsSelected(on)) << QString::fromStdWString(on).toStdString();
    for (const wchar_t* off : {L"opt_leave_auto_reply", L"opt_leave_status_timeout", L"opt_Todo_Enable"})
        EXPECT_FALSE(IsSelected(off)) << QString::fromStdWString(off).toStdString();

    Click(L"btn_leave_auto_reply");
    Click(L"btn_leave_faster_reply");
    EXPECT_EQ(m_replyWindows, (std::vector<std::string>{"auto", "quick"}));
}

TEST_F(SystemSetFrameTest, StartWithTheDesktopWritesAQuotedEntryAndRemovesIt)
{
    Open();
    const std::string entry = m_dir.filePath("autostart/Zelk5.desktop").toStdString();
    Choose(L"ckbox_runzelk");
    std::ifstream in(entry);
    std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    // The program path holds a blank, and in a desktop entry an unquoted blank separates
    // arguments. The line end belongs to the searched text, so nothing may follow the closing
    // quote.
    EXPECT_NE(text.find("Exec=\"/opt/zelk apps/Zelk5\"\n"), std::string::npos) << text;

    m_frame->Close(1);
    Pump();
    Open();
    EXPECT_TRUE(IsSelected(L"ckbox_runzelk"));
    Choose(L"ckbox_runzelk", false);
    EXPECT_FALSE(std::ifstream(entry).good());
}

TEST_F(SystemSetFrameTest, AutoLoginChangesOnlyTheCurrentAccountsRecord)
{
    Quarn::AccountInfo account;
    account.account = L"user001";
    account.isautologin = false;
    ASSERT_TRUE(m_login.SaveAccount(account));
    // Reads the account list afresh on each call, so it sees what the window wrote. The count
    // comes first because operator[] would add a missing name.
    const auto flag = [this](const wchar_t* name) {
        Quarn::AccountList accounts;
        m_login.GetAccountList(accounts);
        return accounts.count(name) ? accounts[name].isautologin : false;
    };

    // The current account is one the list does not hold. Choosing auto-login must then leave
    // user001 alone, although its record is there.
    m_login.SetCurrentAccount(L"nobody");
    Open();
    Choose(L"ckbox_isautologin");
    EXPECT_FALSE(flag(L"user001"));
    EXPECT_FALSE(flag(L"nobody")) << "no record is made for an account not in the list";

    m_frame->Close(1);
    Pump();
    m_login.SetCurrentAccount(L"user001");
    Open();
    EXPECT_FALSE(IsSelected(L"ckbox_isautologin"));
    Choose(L"ckbox_isautologin");
    EXPECT_TRUE(flag(L"user001"));
}

TEST_F(SystemSetFrameTest, FoldersAndSoundsAreTheChosenOnesAndOnlyAFolderIsOpened)
{
    const std::string folder = m_dir.filePath("incoming files").toStdString();
    ASSERT_TRUE(QDir().mkpath(QString::fromStdString(folder)));
    std::wstring initial;
    CFolderBrowser::SetRunner([&](const std::wstring&, const std::wstring& start, HWND, std::wstring& chosen) {
        initial = start;
        chosen = QString::fromStdString(folder).toStdWString();
        return true;
    });
    m_config.SetStringValue("strCacheFile", "/var/cache/zelk");
    Open();
    Click(L"btn_usercachepath");
    EXPECT_EQ(initial, L"/var/cache/zelk");
    EXPECT_EQ(StoredText("strCacheFile"), folder);
    EXPECT_EQ(Text(L"edt_cachefilepath"), QString::fromStdString(folder).toStdWString());

    Click(L"btn_file_path");
    // The receive path is given a trailing slash, and its box shows it too, whereas the cache
    // folder above is stored exactly as chosen.
    EXPECT_EQ(m_config.GetReceiveFilePath(), folder + "/");
    EXPECT_EQ(Text(L"edt_path_save_file"), QString::fromStdString(folder + "/").toStdWString());

    // The box can be typed into: a path that is no folder is not opened.
    for (const std::wstring& typed : {std::wstring(L"/no/such/folder"), std::wstring(L"https://example.com/x"),
                                      m_dir.filePath("Config.db").toStdWString()}) {
        // The three texts are a folder that does not exist, a web address and an existing file.
        // Config.db is there because the fixture opened it, so a mere test for existence would not
        // be enough.
        Type(L"edt_path_save_file", typed);
        Click(L"btn_open_file_path");
    }
    EXPECT_TRUE(m_opened.empty());
    Type(L"edt_path_save_file", QString::fromStdString(folder).toStdWString());
    Click(L"btn_open_file_path");
    EXPECT_EQ(m_opened, std::vector<std::wstring>{QString::fromStdString(folder).toStdWString()});

    // Several wave files: the last one counts.
    CFileDialogEx::SetRunner([](const FileDialogRequest&, QStringList& chosen) {
        chosen = QStringList{"/snd/a.wav", "/snd/b.wav", "/snd/c.wav"};
        return true;
    });
    Click(L"btn_user_path");
    EXPECT_EQ(StoredText("strUserVoicePath"), "/snd/c.wav");
    EXPECT_EQ(Text(L"edit_user_voice"), L"/snd/c.wav");
    Click(L"btn_user_play");
    EXPECT_EQ(m_played, std::vector<std::wstring>{L"/snd/c.wav"});
}

TEST_F(SystemSetFrameTest, TheUpdateButtonWearsTheBadgeWhileANewerVersionIsOffered)
{
    for (const bool newer : {false, true}) {
        m_newer = newer;
        Open();
        auto* button = m_frame->FindControl<CIconbtnControlUI>(L"ibtn_updateversion");
        ASSERT_NE(button, nullptr);
        EXPECT_EQ(button->GetBadgeImage(), newer ? CIconbtnControlUI::kBadgeShown : CIconbtnControlUI::kBadgeHidden);
        EXPECT_EQ(Text(L"lab_versioninfor"), L"版本 v5.0.0.1");
        EXPECT_EQ(Text(L"lab_line1"), L"Zelk 企业即时通讯");
        // The click starts a check in both rounds, with or without the badge, which gives the 2
        // expected at the end.
        Click(L"ibtn_updateversion");
        if (newer) {
            QDir().mkpath("screenshots");
            QWidget* host = GetHostWidget(m_frame->GetHWND());
            ASSERT_NE(host, nullptr);
            EXPECT_TRUE(host->grab().save("screenshots/Settings-system.png"));
            auto* page = m_frame->FindControl<CContainerUI>(L"vlayout_setting");
            // Scrolls by the full range so that the second picture shows the end of the page; the
            // pump lets the window process the change before it is drawn.
            page->SetScrollPos({0, page->GetScrollRange().cy});
            Pump();
            EXPECT_TRUE(host->grab().save("screenshots/Settings-system-end.png"));
        }
        m_frame->Close(1);
        Pump();
    }
    EXPECT_EQ(m_versionChecks, 2);
}

TEST(SystemSetRules, TimeOutCorrections)
{
    // The corrections are static functions and need neither window nor store. The rows lie at and
    // around the limits: 6 is below the tip's floor but above the away floor, giving 15 and 6, and
    // 601 is cut to 600 for a tip but kept for the away time. A leading blank is skipped, 12abc
    // reads as 12, and text without a number gives both floors.
    const struct {
        const wchar_t* text;
        int tip;
        int leave;
    } cases[] = {{L"", 15, 5}, {L"0", 15, 5}, {L"5", 15, 5}, {L"6", 15, 6}, {L"15", 15, 15}, {L"600", 600, 600},
                 {L"601", 600, 601}, {L" 42", 42, 42}, {L"12abc", 15, 12}, {L"letters", 15, 5}};
    for (const auto& c : cases) {
        EXPECT_EQ(CSystemSetFrame::CorrectTipTimeout(c.text), c.tip) << QString::fromStdWString(c.text).toStdString();
        EXPECT_EQ(CSystemSetFrame::CorrectLeaveTimeout(c.text), c.leave) << QString::fromStdWString(c.text).toStdString();
    }
}
