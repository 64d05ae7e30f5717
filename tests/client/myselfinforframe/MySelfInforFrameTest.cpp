// The own profile window over a real roster store: what is shown, what is
// sent and when, rights, the mobile device and the answers from Ice threads.
#include "myselfinforframe/MySelfInforFrame.h"
#include "myselfinforframe/UploadSelfPicFrame.h"

#include "ZelkUIRoster.h"
#include "login/UserPresenceManager.h"
#include "main/WinMessageBox.h"

#include "LogCapture.h"

#include "ZelkRosterDB.h"

#include <EventWait.h>

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QTemporaryDir>
#include <QThread>
#include <QWidget>

#include <gtest/gtest.h>

#include <map>
#include <memory>
#include <thread>

using zelktest::Pump;

using namespace DuiLib;

namespace {

// Opens the own profile window over a roster store in a temporary folder, with the services it
// calls replaced by lambdas that mostly record what they were given. Tests act by passing click
// notices or messages to the window, and read text, visibility and enabled state back from its
// controls. Answers are raised as roster or presence signals on another thread, after which the
// message loop is pumped so that the window can take them up. The roster instance, the presence
// record and the message box hook are shared by the whole process, so the fixture sets them anew
// for each test.
constexpr int kOwnId = 4711;

class MySelfInforFrameTest : public ::testing::Test {
protected:
    // Checks with EXPECT, since gtest's ASSERT macros return from the function and cannot be used
    // in a constructor.
    MySelfInforFrameTest()
    {
        EXPECT_TRUE(m_store.OpenDB((m_dir.path().toStdString() + "/roster.db").c_str()));
        m_roster = new Zelk::ZelkRoster(&m_store, nullptr);
        // The tests raise their signals on GetInstance(), so this roster has to be in place before
        // a window is opened.
        Zelk::ZelkRoster::SetInstanceForTesting(m_roster);
        // North lies under Sales and Sales under Head. The person below is in department 3, and
        // the window shows the whole path, "Head_Sales_North".
        SaveDepartment(1, 0, "Head");
        SaveDepartment(2, 1, "Sales");
        SaveDepartment(3, 2, "North");
        m_person.pid = kOwnId;
        m_person.name = "张三";
        m_person.signature = "今天也加油";
        m_person.position = "销售经理";
        m_person.department_id = 3;
        m_person.phone = "13800001111";
        m_person.short_no = "661111";
        m_person.telephone = "010-88886666";
        m_person.email = "zhangsan@example.com";
        EXPECT_TRUE(m_store.SavePerson(m_person));
        // Keeps the text of each message box and closes it as soon as it is shown, so no test
        // waits for a user.
        SetMessageBoxShownHook([this](CWinMessageBox& box) {
            m_boxes.push_back(box.GetMessageText());
            box.Close(1);
        });
        // The presence manager outlasts a test, so this writes over whatever the one before left
        // there.
        SetPresence(0, 0);
    }
    // The order matters: the window is closed, the pump lets it finish while its object still
    // exists, and only then is the object freed. The hook captures this fixture and must be taken
    // out before the fixture is gone.
    ~MySelfInforFrameTest() override
    {
        if (m_frame && m_frame->GetHWND())
            m_frame->Close(1);
        Pump();
        m_frame.reset();
        SetMessageBoxShownHook(nullptr);
        Zelk::ZelkRoster::SetInstanceForTesting(nullptr);
    }

    void SaveDepartment(int did, int parent, const std::string& name)
    {
        Zelk::DepartmentSummary d{};
        d.did = did;
        d.parent_id = parent;
        d.name = name;
        ASSERT_TRUE(m_roster->SaveDepartmentSummaryList(Zelk::DepartmentSummarySeq{d}));
    }

    // A mobile presence of 0 leaves the offline button enabled, and 3 means the mobile is offline.
    // Tests that change the record under an open window raise SignalPresenceChanged themselves.
    void SetPresence(int pc, int mobile)
    {
        Zelk::PresenceRecord record{};
        record.userID = kOwnId;
        record.pDeviceID = 77;
        record.pPresence = pc;
        record.mDeviceID = 88;
        record.mPresence = mobile;
        record.mdeviceType = 2;
        record.mosPlatform = 1;
        Zelk::UserPresenceManager::GetInstance()->SetPresenceRecord(kOwnId, record);
    }

    // The lambdas capture the fixture, so the window must not outlive it. They read m_rights and
    // m_sendWorks when called, which lets a test change either while the window is open.
    MySelfInforServices Services()
    {
        MySelfInforServices s;
        s.ownUserId = [] { return kOwnId; };
        // Returning false means that there is no such entry. The window then leaves the part
        // available, as it does for each test that sets no rights.
        s.configBool = [this](const std::string& name, bool& value) {
            const auto it = m_rights.find(name);
            if (it == m_rights.end())
                return false;
            value = it->second;
            return true;
        };
        // Nothing is written to the store, so the stored record stays as it was until a test saves
        // another. A false m_sendWorks plays a request that could not be sent.
        s.modifyUserInfo = [this](const Quarn::PersonInfo& person, const Quarn::PersonIcon&) {
            m_sent.push_back(person);
            return m_sendWorks;
        };
        s.askUserInfo = [this](int id) {
            m_asked.push_back(id);
            return true;
        };
        s.setUserState = [this](const Zelk::PresenceRecord& record) {
            m_states.push_back(record);
            return true;
        };
        s.ownAvatarPath = [](int) { return std::wstring(L"Res/main/image/default_avatar.png"); };
        // The count tells a window that is shown again from one made anew. Its caches go to the
        // test's temporary folder.
        s.makeAvatarWindow = [this] {
            ++m_avatarWindowsMade;
            auto window = std::make_unique<CUploadSelfPicFrame>();
            window->SetCacheFolders(m_dir.path().toStdWString() + L"/", m_dir.path().toStdWString() + L"/");
            return window;
        };
        return s;
    }

    // Can be called again once the window is closed. The new object is made before the assignment
    // frees the old one.
    void Open()
    {
        m_frame = std::make_unique<CMySelfInforFrame>(Services());
        ASSERT_TRUE(m_frame->Create(nullptr, L"个人信息", 0x100, 0));
        m_frame->SetIconPath(L"Res/main/image/default_avatar.png");
        Pump();
    }

    // Passes the notice straight to the window's handler, so a click also arrives for a hidden or
    // disabled control. Some tests rely on that to show that the handler itself refuses to act.
    void Click(const wchar_t* name)
    {
        CControlUI* control = m_frame->FindControl(name);
        ASSERT_NE(control, nullptr) << QString::fromStdWString(name).toStdString();
        TNotifyUI msg;
        msg.sType = L"click";
        msg.pSender = control;
        m_frame->Notify(msg);
    }
    // Unlike Click, these three do not check the control, so the name must exist in the window.
    std::wstring Text(const wchar_t* name) { return m_frame->FindControl(name)->GetText(); }
    void Type(const wchar_t* name, const std::wstring& text) { m_frame->FindControl(name)->SetText(text); }
    bool Visible(const wchar_t* name) { return m_frame->FindControl(name)->IsVisible(); }

    // Emits on another thread, as the answers arrive, and waits until the
    // window has handled what it posted.
    void FromIceThread(const std::function<void()>& emit)
    {
        // The join comes first: pumping earlier could find nothing posted yet.
        std::thread(emit).join();
        Pump();
    }

    QTemporaryDir m_dir;
    Quarn::ZelkRosterDB m_store;
    Zelk::ZelkRosterPtr m_roster;
    Quarn::PersonInfo m_person;
    std::map<std::string, bool> m_rights;
    bool m_sendWorks = true;
    std::vector<Quarn::PersonInfo> m_sent;
    std::vector<int> m_asked;
    std::vector<Zelk::PresenceRecord> m_states;
    int m_avatarWindowsMade = 0;
    std::vector<std::wstring> m_boxes;
    std::unique_ptr<CMySelfInforFrame> m_frame;
};

} // namespace

TEST_F(MySelfInforFrameTest, ShowsTheStoredRecordAndAsksForAFreshOne)
{
    Open();
    EXPECT_EQ(Text(L"txt_username"), L"张三");
    EXPECT_EQ(Text(L"edit_signature"), L"今天也加油");
    EXPECT_EQ(Text(L"edit_userjob"), L"销售经理");
    EXPECT_EQ(Text(L"edit_depart"), L"Head_Sales_North");
    EXPECT_EQ(Text(L"edit_setphonenum"), L"13800001111");
    EXPECT_EQ(Text(L"edit_mailaddr"), L"zhangsan@example.com");
    // Opening the window asks for the own record once.
    EXPECT_EQ(m_asked, std::vector<int>{kOwnId});
    EXPECT_FALSE(Visible(L"hor_connect_save"));
    EXPECT_TRUE(m_frame->FindControl(L"btn_offline")->IsEnabled());

    QDir().mkpath("screenshots");
    QWidget* host = GetHostWidget(m_frame->GetHWND());
    ASSERT_NE(host, nullptr);
    Click(L"btn_connect_write");
    Pump();
    EXPECT_TRUE(host->grab().save("screenshots/Profile.png"));

    // A refreshed record arrives for this window only when it is the own one.
    m_person.position = "销售总监";
    // Saved before the signal, which carries an id but no record: the window has to read the new
    // values from the store.
    m_store.SavePerson(m_person);
    FromIceThread([] {
        Zelk::ZelkRoster::GetInstance()->SignalUserInfo(new Zelk::RosterCookie(kOwnId + 1, 0));
    });
    EXPECT_EQ(Text(L"edit_userjob"), L"销售经理");
    FromIceThread([] { Zelk::ZelkRoster::GetInstance()->SignalUserInfo(new Zelk::RosterCookie(kOwnId, 7)); });
    EXPECT_EQ(Text(L"edit_userjob"), L"销售总监");
}

// Every button of the avatar window hides it; each click on the avatar shows
// the same window again, starting from the avatar in use, and it ends with
// the profile.
TEST_F(MySelfInforFrameTest, TheAvatarWindowIsMadeOnceAndShownAgainFromTheAvatarInUse)
{
    Open();
    EXPECT_EQ(m_frame->GetAvatarWindow(), nullptr);
    Click(L"st_myselficon");
    CUploadSelfPicFrame* window = m_frame->GetAvatarWindow();
    ASSERT_NE(window, nullptr);
    // Kept because the window object ends with the profile, while the handle can still be tested
    // after that.
    const HWND hwnd = window->GetHWND();
    EXPECT_TRUE(window->IsVisible());
    EXPECT_EQ(window->GetCurrentAvatar(), L"Res/main/image/default_avatar.png");

    for (const wchar_t* button : {L"btn_sysclose", L"btn_cancel", L"btn_ok"}) {
        // A picture chosen but not uploaded is gone at the next opening.
        window->ShowPreview(L"Res/main/image/other.png");
        TNotifyUI msg;
        msg.sType = L"click";
        msg.pSender = window->FindControl(button);
        ASSERT_NE(msg.pSender, nullptr);
        window->Notify(msg);
        Pump();
        EXPECT_FALSE(window->IsVisible()) << QString::fromStdWString(button).toStdString();
        // Another avatar is now in use, so the next opening must show this one, neither the
        // abandoned preview nor the picture of the time before.
        m_frame->SetIconPath(L"Res/main/image/default_avatar_f.png");
        Click(L"st_myselficon");
        EXPECT_EQ(m_frame->GetAvatarWindow(), window);
        EXPECT_EQ(window->GetHWND(), hwnd);
        EXPECT_TRUE(window->IsVisible());
        EXPECT_EQ(window->GetChosenPicture(), L"Res/main/image/default_avatar_f.png");
        // Puts the first avatar back, so each button is tried from the same start.
        m_frame->SetIconPath(L"Res/main/image/default_avatar.png");
    }
    EXPECT_EQ(m_avatarWindowsMade, 1);

    m_frame->Close(1);
    Pump();
    EXPECT_FALSE(win::IsWindow(hwnd));
}

TEST_F(MySelfInforFrameTest, OnlyAChangedSignatureOrGenderIsSentButContactsAlwaysAre)
{
    Open();
    Click(L"btn_signature_write");
    EXPECT_TRUE(Visible(L"hor_signature_save"));
    EXPECT_FALSE(m_frame->FindControl<CEditUI>(L"edit_signature")->IsReadOnly());
    // Saving ends the editing even when there is nothing to send.
    Click(L"btn_signature_save");
    EXPECT_TRUE(m_sent.empty()) << "the same signature";
    EXPECT_TRUE(m_frame->FindControl<CEditUI>(L"edit_signature")->IsReadOnly());

    Click(L"btn_signature_write");
    Type(L"edit_signature", L"新签名");
    Click(L"btn_signature_cancel");
    EXPECT_EQ(Text(L"edit_signature"), L"今天也加油");
    EXPECT_TRUE(m_sent.empty());

    Click(L"btn_signature_write");
    Type(L"edit_signature", L"新签名");
    Click(L"btn_signature_save");
    ASSERT_EQ(m_sent.size(), 1u);
    EXPECT_EQ(m_sent[0].signature, "新签名");
    EXPECT_EQ(m_sent[0].phone, "13800001111") << "the whole record goes";

    // The sizes below count from here: 1 after the unchanged save, 2 after the short number was
    // edited.
    m_sent.clear();
    Click(L"btn_connect_write");
    Click(L"btn_connect_save");
    ASSERT_EQ(m_sent.size(), 1u) << "unchanged contact fields are sent too";
    Click(L"btn_connect_write");
    Type(L"edit_setshortnum", L"669999");
    Click(L"btn_connect_save");
    ASSERT_EQ(m_sent.size(), 2u);
    EXPECT_EQ(m_sent[1].short_no, "669999");
    EXPECT_EQ(m_sent[1].email, "zhangsan@example.com");

    // The record's value, the menu entry chosen and the value that must be sent. 0 stands for man
    // and 1 for woman; a stored 5 is neither, so either choice is a change.
    const struct {
        int stored;
        const wchar_t* item;
        int sent; // -1: nothing
    } genders[] = {{0, L"sex_man", -1}, {0, L"sex_woman", 1}, {1, L"sex_woman", -1}, {5, L"sex_man", 0},
                   {5, L"sex_woman", 1}};
    for (const auto& g : genders) {
        m_person.sex = g.stored;
        m_store.SavePerson(m_person);
        m_sent.clear();
        // The choice arrives as a message whose first parameter is the number registered for the
        // entry's name. The same name gives the same number, so no menu has to be opened, and
        // SendMessage returns after the window has handled it.
        m_frame->SendMessage(CMySelfInforFrame::kMenuChoice, RegisterWindowMessage(g.item), 0);
        if (g.sent < 0) {
            EXPECT_TRUE(m_sent.empty()) << g.stored;
        } else {
            ASSERT_EQ(m_sent.size(), 1u) << g.stored;
            EXPECT_EQ(m_sent[0].sex, g.sent);
        }
    }
}

TEST_F(MySelfInforFrameTest, RightsHideOrDisableTheirPartsAtOpeningAndOnEveryConfigAnswer)
{
    Open();
    EXPECT_TRUE(Visible(L"hor_connect_write"));
    EXPECT_TRUE(Visible(L"hor_signature"));
    EXPECT_TRUE(m_frame->FindControl(L"st_myselficon")->IsEnabled());

    m_rights = {{"zelk_perm_update_contact_info", false},
                {"zelk_perm_update_signature", false},
                {"zelk_perm_update_photo", false}};
    // Changing m_rights does not reach an open window by itself; this signal makes it read them
    // again.
    FromIceThread([] { Zelk::ZelkRoster::GetInstance()->SignalUserConfig(); });
    EXPECT_FALSE(Visible(L"hor_connect_write"));
    EXPECT_FALSE(Visible(L"hor_signature"));
    EXPECT_FALSE(m_frame->FindControl(L"st_myselficon")->IsEnabled());

    // Saving contacts without the right puts the stored values back.
    Type(L"edit_setphonenum", L"999");
    Click(L"btn_connect_save");
    EXPECT_TRUE(m_sent.empty());
    EXPECT_EQ(Text(L"edit_setphonenum"), L"13800001111");
    EXPECT_FALSE(Visible(L"hor_connect_write"));
    EXPECT_FALSE(Visible(L"hor_connect_save"));

    // No config answer is raised this time: the right has to be read when the window is opened
    // again. The contact right stays off, so both outcomes are seen.
    m_rights["zelk_perm_update_signature"] = true;
    m_frame->Close(1);
    Pump();
    Open();
    EXPECT_TRUE(Visible(L"hor_signature"));
    EXPECT_FALSE(Visible(L"hor_connect_write"));
}

TEST_F(MySelfInforFrameTest, ARefusedUpdateSaysSoOnceAndPutsBackTheStoredRecordAGoodOneAsksAgain)
{
    Open();
    Click(L"btn_connect_write");
    Type(L"edit_telphonenum", L"010-1");
    Type(L"edit_mailaddr", L"new@example.com");
    Click(L"btn_connect_save");
    FromIceThread([] { Zelk::ZelkRoster::GetInstance()->SignalModifyUserInfo(0, false); });
    EXPECT_EQ(m_boxes, std::vector<std::wstring>{L"保存失败"});
    // The typed values are gone, because the window shows the stored record again.
    EXPECT_EQ(Text(L"edit_telphonenum"), L"010-88886666");
    EXPECT_EQ(Text(L"edit_mailaddr"), L"zhangsan@example.com");

    for (int i = 0; i < 2; ++i)
        FromIceThread([] { Zelk::ZelkRoster::GetInstance()->SignalModifyUserInfo(0, true); });
    // One request from the opening and one for each of the two good answers. The refused one asked
    // for nothing.
    EXPECT_EQ(m_asked, (std::vector<int>{kOwnId, kOwnId, kOwnId})) << "each good answer asks once";
    EXPECT_EQ(m_boxes.size(), 1u);

    // A request that could not be sent says so at once, and the stored
    // record stands: contacts, signature, gender.
    m_sendWorks = false;
    // Contacts are sent even when unchanged, so this click reaches the failing request without an
    // edit.
    Click(L"btn_connect_save");
    EXPECT_EQ(m_boxes.size(), 2u);
    Click(L"btn_signature_write");
    Type(L"edit_signature", L"不会保存");
    Click(L"btn_signature_save");
    EXPECT_EQ(m_boxes.size(), 3u);
    EXPECT_EQ(Text(L"edit_signature"), L"今天也加油");
    m_frame->SendMessage(CMySelfInforFrame::kMenuChoice, RegisterWindowMessage(L"sex_woman"), 0);
    // One box for the refused answer and one for each of the three requests that could not be
    // sent.
    EXPECT_EQ(m_boxes, (std::vector<std::wstring>(4, L"保存失败")));
}

TEST_F(MySelfInforFrameTest, TakingTheMobileOfflineKeepsTheComputerAsTheServerKnowsIt)
{
    // The computer's presence is 1 and not 0, so a request that carried a default instead of the
    // stored value would be noticed.
    SetPresence(1, 0);
    Open();
    Click(L"btn_offline");
    EXPECT_FALSE(m_frame->FindControl(L"btn_offline")->IsEnabled()) << "at once, before any answer";
    ASSERT_EQ(m_states.size(), 1u);
    EXPECT_EQ(m_states[0].userID, kOwnId);
    EXPECT_EQ(m_states[0].pDeviceID, 77);
    EXPECT_EQ(m_states[0].pPresence, 1);
    EXPECT_EQ(m_states[0].mDeviceID, 88);
    // The mobile goes from 0 to 3, while the computer keeps its device 77 and presence 1: one
    // record carries both, so the computer's part has to be sent along unchanged.
    EXPECT_EQ(m_states[0].mPresence, 3);
    EXPECT_EQ(m_states[0].mdeviceType, 2);

    // The answer's push: the mobile is offline now; a new login shows it again.
    SetPresence(1, 3);
    FromIceThread([] { Zelk::UserPresenceManager::GetInstance()->GetSignals().SignalPresenceChanged(kOwnId); });
    EXPECT_FALSE(m_frame->FindControl(L"btn_offline")->IsEnabled());
    Click(L"btn_offline");
    EXPECT_EQ(m_states.size(), 1u) << "already offline: nothing to send";
    SetPresence(1, 0);
    FromIceThread([] { Zelk::UserPresenceManager::GetInstance()->GetSignals().SignalPresenceChanged(kOwnId); });
    EXPECT_TRUE(m_frame->FindControl(L"btn_offline")->IsEnabled());
}

TEST_F(MySelfInforFrameTest, NoPhoneNumberOrAddressReachesTheLog)
{
    // Starts before the window is opened, so that the lines logged during opening are caught too.
    zelktest::LogCapture log(google::GLOG_INFO);
    Open();
    Click(L"btn_signature_write");
    Type(L"edit_signature", L"x");
    Click(L"btn_signature_save");
    Click(L"btn_connect_save");
    FromIceThread([] { Zelk::ZelkRoster::GetInstance()->SignalModifyUserInfo(0, false); });
    FromIceThread([] { Zelk::ZelkRoster::GetInstance()->SignalUserInfo(new Zelk::RosterCookie(kOwnId, 0)); });
    const std::string text = log.Text();
    // Shows that the update was logged and captured at all; on an empty text the checks below
    // would pass without proving anything.
    EXPECT_NE(text.find("ReqModUserInfoLogic"), std::string::npos);
    // The telephone number is searched without its "010-", so it is also found when written
    // without that part.
    for (const char* secret : {"13800001111", "661111", "88886666", "zhangsan@example.com"})
        EXPECT_EQ(text.find(secret), std::string::npos) << secret;
}
