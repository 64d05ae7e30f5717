// The main window on a private data root with a recorded login: the modal
// login at initialisation, the skin and its controls, the private messages,
// timers, hot keys and notifications, the exit routine with its modes and the
// reactions to the command connection.
#include "main/MainFrame.h"

#include "AccountStores.h"
#include "MainFrameFakes.h"
#include "ZelkConfigDB.h"
#include "main/CustomControls.h"
#include "main/contacts_list/contactslist/StatusIconUI.h"

#include "LoginTestSupport.h"
#include "ZelkImmsgDB.h"
#include "ZelkLoginDB.h"
#include "ZelkRosterDB.h"
#include "ZelkShareData.h"
#include "ZelkUIChatMsg.h"
#include "main/session_label/SessionListSync.h"

#include <StoreDamage.h>

#include "confxml/Confxml.h"
#include "login/LoginChain.h"
#include "login/LoginCookie.h"
#include "login/UserPresenceManager.h"
#include "main/WinMessageBox.h"

#include <EventWait.h>

#include <win/MessageLoop.h>
#include <win/testing/LoopState.h>
#include <win/testing/VirtualTime.h>

#include <QApplication>
#include <QFile>

#include <gtest/gtest.h>

#include <LogCapture.h>
#include <PrivateBus.h>


#include <algorithm>
#include <functional>
#include <thread>

using zelktest::Pump;

using namespace DuiLib;
using ZelkIceLib::CoordinatorProxyPtr;

namespace {

// Login chain that connects to nothing. Each step a test cares about raises a counter and returns
// the flag set for it, and the rest do nothing. It sends no answers of its own: a test plays the
// server by emitting the coordinator's signals from another thread, so the order and timing of a
// reconnect are in the test's hands.
class RecordingChain : public Zelk::ILoginChain {
public:
    // Keeps just the two numbers that travel with the request, in call order. The address and port
    // are dropped, so a wrong address would not show up here.
    bool ConnectIndexRouter(const std::string&, int, bool, int type, int data) override
    {
        indexCookies.emplace_back(type, data);
        return true;
    }
    bool BeginReqLogin(const Zelk::ZelkEndpointSeq&, const std::string&) override { return true; }
    void ReqCorpInfo(const CoordinatorProxyPtr&, int) override {}
    void ReqRegisterDevice(const CoordinatorProxyPtr&) override {}
    bool SetCallback(const CoordinatorProxyPtr&, win::HWND) override
    {
        ++callbacks;
        return callbackSent;
    }
    void ReqLogin(const CoordinatorProxyPtr&, const std::string&, const std::string&) override {}
    bool QueryLoginName(int, std::wstring&) override { return false; }
    // Null, so there is no finished signal to connect to. The tests report the end of a login
    // through the coordinator's SignalHandle instead.
    sigslot::signal1<const CoordinatorProxyPtr>* LoginFinishedSignal() override { return nullptr; }
    bool ConnectCommand() override
    {
        // Counted before the result is known, so an attempt that cannot start still counts. The
        // retry tests depend on this: with connectStarts false they expect the counter to go up by
        // one.
        ++reconnects;
        return connectStarts;
    }
    bool ReqGetDeviceState(const CoordinatorProxyPtr&) override
    {
        ++deviceChecks;
        return deviceCheckSent;
    }
    bool Reconnect(const CoordinatorProxyPtr&) override
    {
        ++relogins;
        return loginSent;
    }
    void Logout() override { ++logouts; }

    // Type and data of each index connection, in the order they were asked for.
    std::vector<std::pair<int, int>> indexCookies;
    // These run on for the whole test, also across several windows, because the fixture owns the
    // chain and not the frame. A test that opens more than one window zeroes the counter it needs
    // or compares with a value taken beforehand.
    int callbacks = 0, reconnects = 0, deviceChecks = 0, relogins = 0, logouts = 0;
    // What the steps report; a step that cannot start has no answer.
    bool connectStarts = true, callbackSent = true, loginSent = true, deviceCheckSent = true;
};

// Base fixture: real stores on a data root of its own, the recording chain in place of the login
// steps, and message boxes that answer themselves. The window is not made here, because tests have
// to prepare stores, cookies or the clock before Open runs the sign-in.
class MainFrameTest : public ::testing::Test {
protected:
    // Opens the login store and installs the process-wide objects before any frame exists, since
    // the frame meets them while it is created. What is installed here is taken back in the
    // destructor. If it stayed, the next test would run with pointers into a dead fixture.
    MainFrameTest()
    {
        EXPECT_TRUE(m_login.OpenDB(Quarn::WideToUtf8(m_share.GetLoginDbPath()).c_str()));
        m_ctx = new Zelk::LoginUnities(&m_share, &m_login, Zelk::PasswordCipherSettings::Defaults());
        Zelk::LoginUnities::SetInstanceForTesting(m_ctx);
        m_chain = std::make_shared<RecordingChain>();
        Zelk::SetLoginChain(m_chain);
        // Boxes are modal, so one left unanswered would stop the test inside Create or Pump. The
        // hook notes the text and presses OK at once; m_boxes therefore holds the texts in the
        // order they were shown. It captures this and must be removed before the fixture dies.
        SetMessageBoxShownHook([this](CWinMessageBox& box) {
            m_boxes.push_back(box.GetMessageText());
            box.Close(IDOK);
        });
    }
    // The order matters. The window closes first, then Pump delivers what closing has posted, and
    // the frame is deleted while the chain, the login context and the box hook are still
    // installed. After that the globals go, and the loop state is cleared so that a quit posted
    // here does not end the next test's loop.
    ~MainFrameTest() override
    {
        // Both checks are needed: some tests drop the frame themselves, and after an exit the
        // frame object is still there without a window.
        if (m_frame && m_frame->GetHWND())
            m_frame->Close();
        Pump();
        m_frame.reset();
        SetMessageBoxShownHook(nullptr);
        Zelk::SetLoginChain(nullptr);
        Zelk::LoginUnities::SetInstanceForTesting(nullptr);
        // The command coordinator is shared by the whole process, so a cookie set by one test
        // would still be on it in the next.
        ZelkIceLib::GetSingleCommandCoordinatorPrx()->setCookie(nullptr);
        win::testing::ResetUiLoopEnded();
    }

    // Creates the window and runs the sign-in with the given dialog result: 1 signs in, 2 is a
    // cancelled login. It may be called again in one test; the new frame is built before reset
    // deletes the old one, so the old window should be gone by then. A failed ASSERT leaves just
    // this helper, not the test.
    void Open(UINT loginResult)
    {
        CMainFrame::Stores stores;
        stores.shareData = &m_share;
        stores.loginDB = &m_login;
        stores.configDB = &m_config;
        m_frame.reset(new CMainFrame(stores));
        // Has to be set before Create, because the login runs while the window is being
        // initialised. Set later, the real modal login would already have been started.
        m_frame->SetLoginRunner([loginResult](CMainFrame&) { return loginResult; });
        ASSERT_TRUE(m_frame->Create(nullptr, L"提示", WS_VISIBLE | WS_OVERLAPPEDWINDOW, 0));
        Pump();
    }
    // True when the frame has dropped its handle, and also when it still holds one that no longer
    // names a window. Needs a frame object, so it cannot be asked after m_frame.reset().
    bool Gone() const { return !m_frame->GetHWND() || !win::IsWindow(m_frame->GetHWND()); }
    template <class Emit>
    void FromIceThread(Emit emit)
    {
        // Runs the emit on a second thread, as the connection's callbacks do, and joins it before
        // pumping, so whatever it posted is in the queue when Pump starts. The UI thread is
        // blocked in join meanwhile: an emit that waited for the window to answer would deadlock.
        std::thread(emit).join();
        Pump();
    }

    // Members are built in this order and destroyed in reverse. The data root comes first because
    // the stores take their paths from it, and m_share precedes m_stores, which is given its
    // address. The frame comes after the stores it is handed pointers to.
    ZelkTest::ScopedDataRoot m_root;
    Quarn::CZelkShareData m_share;
    Quarn::CZelkLoginDB m_login;
    Quarn::CZelkConfigDB m_config;
    ZelkTest::AccountStores m_stores{&m_share};
    Zelk::LoginUnitiesPtr m_ctx;
    std::shared_ptr<RecordingChain> m_chain;
    std::unique_ptr<CMainFrame> m_frame;
    std::vector<std::wstring> m_boxes;
};

} // namespace

// With the login cancelled the exit mode stays 0, which tells a cancel from the modes 1 to 4 of a
// real exit. RunMessageLoop is entered here just to collect the quit and its code; it relies on
// the quit having been posted while the window was created.
TEST_F(MainFrameTest, ACancelledLoginEndsTheProgramWithoutAnExitMode)
{
    Open(2);
    EXPECT_FALSE(m_frame->IsLoggedIn());
    EXPECT_EQ(m_ctx->GetExitMode(), 0);
    // The quit is waiting for the main loop.
    EXPECT_EQ(win::RunMessageLoop(), 0);
}

TEST_F(MainFrameTest, TheWindowIsFoundByItsDataRootClassAndTheConfiguredTitle)
{
    Open(1);
    // The tag serves as the window class name, so it may hold neither blanks nor slashes although
    // it is derived from a path. GetMainHwnd is static and has no frame to ask, yet must arrive at
    // the same handle.
    const std::wstring tag = m_ctx->GetDataRootTag(L"Main");
    EXPECT_EQ(tag.find(L' '), std::wstring::npos);
    EXPECT_EQ(tag.find(L'/'), std::wstring::npos);
    EXPECT_EQ(win::GetWindowClass(m_frame->GetHWND()), tag);
    EXPECT_EQ(CMainFrame::GetMainHwnd(), m_frame->GetHWND());
}

// One round for each exit mode. Modes 1, 2 and 4 log out and keep the remembered password. Mode 3
// does the opposite: no logout is sent and the password is cleared.
TEST_F(MainFrameTest, ExitModesLogOutOrForgetThePassword)
{
    struct Case {
        int mode;
        int logouts;
        bool passwordKept;
    };
    const Case cases[] = {{1, 1, true}, {2, 1, true}, {3, 0, false}, {4, 1, true}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.mode);
        // Saved afresh in each round, because the round with mode 3 clears the password and the
        // round after it expects one to be kept.
        Quarn::AccountInfo info;
        info.account = L"alice";
        info.password = L"0123456789ABCDEF0123456789ABCDEF";
        info.isrememberpwd = true;
        m_login.SaveAccount(info);
        m_login.SetCurrentAccount(L"alice");
        m_chain->logouts = 0;
        Open(1);
        // Mode 3 is reached the way it happens in use, by the kicked-off message, and not by
        // calling ExitClient with the number.
        if (c.mode == 3)
            m_frame->PostMessage(UM_KICKED_OFF);
        else
            m_frame->ExitClient(c.mode);
        Pump();
        EXPECT_TRUE(Gone());
        // The mode is not reset between rounds. Neighbouring rows have different modes, so a value
        // left from the round before cannot satisfy this check.
        EXPECT_EQ(m_ctx->GetExitMode(), c.mode);
        EXPECT_EQ(m_chain->logouts, c.logouts);
        Quarn::AccountList accounts;
        m_login.GetAccountList(accounts);
        EXPECT_EQ(!accounts[L"alice"].password.empty(), c.passwordKept);
        // Takes the posted quit out of the queue. The reset after it clears the ended state,
        // without which the window of the next round would start in a loop that counts as
        // finished.
        EXPECT_EQ(win::RunMessageLoop(), 0);
        win::testing::ResetUiLoopEnded();
    }
}

TEST_F(MainFrameTest, AnInvalidDeviceForgetsTheServerAndRestartsWithModeTwo)
{
    // A server address is stored first so that its removal can be seen. The device error then has
    // three effects: one message box, the address forgotten, and an exit with mode 2.
    m_login.SetCurrentServerIp(L"10.0.0.8");
    Open(1);
    const auto command = ZelkIceLib::GetSingleCommandCoordinatorPrx();
    FromIceThread(
        [&] { command->GetSingalObserver()->SignalInvalidDevice(command, Zelk::CZelkError(0, 201, "invalid")); });
    ASSERT_EQ(m_boxes.size(), 1u);
    EXPECT_EQ(m_boxes[0], L"服务器信息变更,请重新设置服务器信息,如有疑问,请联系管理员");
    EXPECT_EQ(m_login.GetCurrentServerIp(), L"");
    EXPECT_EQ(m_ctx->GetExitMode(), 2);
    EXPECT_TRUE(Gone());
}

TEST_F(MainFrameTest, RefusedReloginsSwitchTheUserOtherErrorsReconnect)
{
    // Error codes that end the session, each with the text shown for it. The text for 3101 carries
    // the code itself in brackets. Each of them leads to exit mode 4, the same mode as changing
    // the account from the tray menu.
    const std::pair<int, std::wstring> refusals[] = {
        {310, L"密码已更改,请重新登录."},
        {3101, L"系统内部错误，操作失败[3101]"},
        {101, L"登录异常，请稍后重试或者联系管理员！"},
        {326, L"密码错误次数过多，请10分钟后重试或者联系管理员！"},
    };
    const auto command = ZelkIceLib::GetSingleCommandCoordinatorPrx();
    for (const auto& r : refusals) {
        SCOPED_TRACE(r.first);
        m_boxes.clear();
        Open(1);
        // The code the window acts on is the second argument of CZelkError. The box, the exit and
        // the closing of the window have all happened when FromIceThread returns, since it pumps
        // after the join.
        FromIceThread([&] { command->GetSingalObserver()->SignalError(command, Zelk::CZelkError(0, r.first, "")); });
        ASSERT_EQ(m_boxes.size(), 1u);
        EXPECT_EQ(m_boxes[0], r.second);
        EXPECT_EQ(m_ctx->GetExitMode(), 4);
        EXPECT_TRUE(Gone());
        win::testing::ResetUiLoopEnded();
    }

    // Anything else is a lost connection: a new command connection after
    // 5000 ms, then the device check, the push servant and the re-login.
    win::testing::VirtualTime time;
    // The refusals above left mode 4 behind. It is put back to 0 because the last check of this
    // test is that a reconnect leaves the exit mode untouched.
    m_ctx->SetExitMode(0);
    Open(1);
    FromIceThread([&] { command->GetSingalObserver()->SignalError(command, Zelk::CZelkError(2, 9, "lost")); });
    EXPECT_TRUE(m_frame->IsReconnecting());
    // Stops one millisecond short of the delay, at 4999 of 5000 ms, to show that the attempt does
    // not start early.
    time.Advance(CMainFrame::kReconnectDelayMs - 1);
    Pump();
    EXPECT_EQ(m_chain->reconnects, 0);
    // A second loss report while reconnecting changes nothing.
    FromIceThread([&] { command->GetSingalObserver()->SignalPingTimout(command); });
    // The delay counts from the first report: 4999 ms have passed, so one more is enough. Had the
    // ping timeout armed the timer anew, the attempt would still be almost 5000 ms away and the
    // check below would fail.
    time.Advance(1);
    Pump();
    EXPECT_EQ(m_chain->reconnects, 1);

    // The cookie on the coordinator decides what follows a successful connection, so it is set
    // before SignalSuccess. A first value of 5 asks for the device check, 3 goes straight to the
    // push servant, and an unknown one such as 7 counts as a failed attempt.
    command->setCookie(new Zelk::LoginLocalCookie(5, 2));
    FromIceThread([&] { command->GetSingalObserver()->SignalSuccess(command); });
    EXPECT_EQ(m_chain->deviceChecks, 1);
    // False means the server no longer has the device signed in, so a re-login must follow the
    // push servant. With true the session would be restored as soon as the servant is registered,
    // without a login.
    FromIceThread([&] { command->GetSingalObserver()->SignalDeviceState(command, false); });
    EXPECT_EQ(m_chain->callbacks, 1);
    FromIceThread([&] { command->GetSingalObserver()->SignalSetCallback(command); });
    EXPECT_EQ(m_chain->relogins, 1);
    // The re-login is done. Until this signal the window still counts as reconnecting, even though
    // the connection itself has long been up.
    FromIceThread([&] { command->GetSingalObserver()->SignalHandle(command); });
    EXPECT_FALSE(m_frame->IsReconnecting());
    EXPECT_EQ(m_ctx->GetExitMode(), 0);
}

TEST_F(MainFrameTest, ChangedCorporationDataIsFetchedAgainFromTheIndexConnection)
{
    m_share.SetLoginInfo(L"alice", L"pw", L"10.0.0.8", 4064);
    Open(1);
    const auto command = ZelkIceLib::GetSingleCommandCoordinatorPrx();
    FromIceThread([&] { command->GetSingalObserver()->SignalUpdateCorpInfo(command); });
    ASSERT_EQ(m_chain->indexCookies.size(), 1u);
    // The pair is the type and data argument that ConnectIndexRouter received. Exactly one request
    // is expected for one change.
    EXPECT_EQ(m_chain->indexCookies[0], std::make_pair(4, 2));
}

// ---- the whole window with the parts other subsystems provide -------------------------------

namespace {

using mainframetest::FakeParts;
using mainframetest::Recorder;
using Calls = std::vector<std::string>;

// Adds parts that write each call they receive into one recorder as a line of text, such as
// "OpenSession 0 5". A test can then compare which parts the window called, with which arguments
// and in what order. The own user is 10001 throughout.
class MainWindowTest : public MainFrameTest {
protected:
    MainWindowTest() { m_ctx->SetUserId(10001); }
    // By the time the base destructor runs, m_rec and m_parts are already destroyed, while closing
    // the window still calls into them. The frame is therefore closed and deleted here, and the
    // base destructor finds m_frame empty and skips its own closing.
    ~MainWindowTest() override
    {
        // The parts record into members that go before the base's.
        if (m_frame && m_frame->GetHWND())
            m_frame->Close();
        Pump();
        m_frame.reset();
        win::testing::ResetUiLoopEnded();
    }
    HWND Wnd() const { return m_frame->GetHWND(); }
    CControlUI* Find(const wchar_t* name) { return m_frame->GetPaintManager().FindControl(name); }
    // Raises a notification as if the named control had sent it, then pumps so that work the
    // handler posted is done too. A name the skin does not have fails with that name, but the
    // ASSERT leaves just this helper and the test goes on.
    void Notify(const wchar_t* name, const wchar_t* type)
    {
        CControlUI* c = Find(name);
        ASSERT_NE(c, nullptr) << WideToUtf8(name);
        m_frame->GetPaintManager().SendNotify(c, type);
        Pump();
    }
    // Returns the calls caused by one message. Earlier records are thrown away first, the message
    // is handled before SendMessage returns, and Pump adds what the handler posted. A timer that
    // fires during that Pump would be recorded as well, which is why tests with exact lists hold
    // the clock with VirtualTime.
    Calls Send(UINT msg, WPARAM w = 0, LPARAM l = 0)
    {
        m_rec.Take();
        win::SendMessage(Wnd(), msg, w, l);
        Pump();
        return m_rec.Take();
    }

    // Declared before m_parts, which keeps a reference to it, so the recorder is built first and
    // destroyed last.
    Recorder m_rec;
    FakeParts m_parts{m_rec};
};

// Compares whole lines including the arguments: "ShowRecentScrollBar 0" does not match a recorded
// "ShowRecentScrollBar 1".
bool Contains(const Calls& calls, const std::string& call)
{
    return std::find(calls.begin(), calls.end(), call) != calls.end();
}

} // namespace

TEST_F(MainWindowTest, TheSkinCarriesEveryControlTheWindowAndItsPanesName)
{
    Open(1);
    // Names the window and its panes look up at run time. A control renamed in the skin would
    // otherwise turn up as a null pointer at its first use, so each one is looked up here and
    // reported by name.
    const wchar_t* const names[] = {
        L"tab_fun_information_display", L"VLayoutToolBar", L"VLayoutInlinePage", L"VLayoutXaro", L"st_myicon",
        L"ctr_userstatu", L"lab_myname", L"opt_session", L"opt_contacts", L"opt_workbench", L"lab_pconliencout",
        L"lab_mobileonlinecout", L"hlayout_online_count", L"hl_qr_device_bind", L"btn_qr_device_bind",
        L"btn_msg_manger", L"btn_system_set", L"btn_min", L"btn_close", L"btn_session_welcome_max",
        L"btn_session_welcome_restore", L"btn_session_max", L"btn_session_restore", L"btn_work_max",
        L"btn_work_restore", L"btn_contacts_welcome_max", L"btn_contacts_welcome_restore", L"btn_info_welcome_max",
        L"btn_info_welcome_restore", L"btn_workspace_max", L"btn_workspace_restore", L"btn_read_max",
        L"btn_read_restore", L"tree_recent_contact", L"tab_session_display", L"msg_session",
        L"btn_session_title", L"btn_session_titleEx", L"btn_session_addmenu", L"btn_im_search",
        L"edt_session_search", L"tab_session_search", L"im_search_result", L"contact_search_result",
        L"tab_contacts_search", L"edt_contacts_search", L"btn_contacts_search", L"btn_contacts_addmenu",
        L"list_contact_type", L"tree_contact_list", L"win_contactlist", L"session_offline", L"contact_offline"};
    for (const wchar_t* name : names)
        EXPECT_NE(Find(name), nullptr) << WideToUtf8(name);
    EXPECT_NE(dynamic_cast<CTabLayoutExUI*>(Find(L"tab_fun_information_display")), nullptr);
    EXPECT_NE(dynamic_cast<CStatusIconUI*>(Find(L"st_myicon")), nullptr);
    // The window builds no control for this class name and answers null.
    EXPECT_EQ(m_frame->CreateControl(L"InforCardLayout"), nullptr);

    // The three fixed modules, each in its own parent, messages chosen.
    auto* bar = dynamic_cast<CContainerUI*>(Find(L"VLayoutToolBar"));
    ASSERT_NE(bar, nullptr);
    EXPECT_EQ(bar->GetCount(), 3);
    auto* session = dynamic_cast<COptionNumUI*>(Find(L"opt_session"));
    // Asserted and not just expected, because the lines below dereference the pointer. The cast
    // also proves that the skin made the option with the number type, not a plain option.
    ASSERT_NE(session, nullptr);
    EXPECT_TRUE(session->IsSelected());
    EXPECT_EQ(session->GetParent()->GetName(), L"HLayoutOptionParent");
    EXPECT_EQ(session->GetText(), L"消息");
    EXPECT_EQ(Find(L"opt_contacts")->GetText(), L"通讯录");

    // The same configured title as the login window.
    EXPECT_EQ(win::GetWindowTitle(Wnd()), CConfxml::GetInstance()->GetValue("ZelkMain", "ZelkMainWndTitle"));
}

// What the message store is found to be at sign-in: written by a newer
// client, damaged, or not to be opened at all; and what the user is told.
// A first sign-in makes the account's stores; the client ends, its message
// store is changed, and the second sign-in meets it.
class MessageStoreAtSignInTest : public MainWindowTest {
protected:
    // Prepares the stores for the tests below: signs in once, so the client makes the message
    // store itself, then exits and deletes the frame before a test changes the file. A failed
    // ASSERT in here does not stop the caller, so callers wrap the call in
    // ASSERT_NO_FATAL_FAILURE.
    void SignInOnceAndEnd()
    {
        // An account name keeps the account's folder where it is through
        // both sign-ins.
        m_share.SetAccount(L"user001");
        Open(1);
        // Read after the sign-in, when the path of this account's store is settled.
        m_path = Quarn::WideToUtf8(m_share.GetImmsgDbPath());
        m_frame->ExitClient(1);
        Pump();
        m_frame.reset();
        // Boxes and the quit of the first run are cleared, so that what is counted afterwards
        // belongs to the second sign-in alone.
        m_boxes.clear();
        win::testing::ResetUiLoopEnded();
        ASSERT_TRUE(std::filesystem::exists(m_path));
    }
    std::string m_path;
};

TEST_F(MessageStoreAtSignInTest, OnlyAStoreWrittenByANewerClientSendsTheUserToInstallOne)
{
    ASSERT_NO_FATAL_FAILURE(SignInOnceAndEnd());
    {
        // The inner block matters: the store object is destroyed at its end, so the client is the
        // only one to open the file at the second sign-in.
        Quarn::CZelkImmsgDB store;
        store.SetSearchIndexInBackground(false);
        ASSERT_EQ(store.OpenDB(m_path.c_str()), 1);
        // One above the current version, the smallest that counts as newer.
        ASSERT_TRUE(store.SetMsgVersion(store.GetCurrentMsgVersion() + 1));
    }
    Open(1);
    EXPECT_EQ(m_boxes, std::vector<std::wstring>{L"你之前运行过比当前版本更新的程序，请安装最新版本继续运行。"});
    EXPECT_TRUE(Gone());
    EXPECT_EQ(m_ctx->GetExitMode(), 1);
    // A newer store is not a damaged one. It must stay in place without a set-aside copy, so that
    // the newer client can still read it.
    EXPECT_TRUE(zelktest::SetAsideCopies(m_path).empty());
}

TEST_F(MessageStoreAtSignInTest, ADamagedOneIsReplacedToldOfOverTheWindowAndItsSessionsAskedForWhole)
{
    ASSERT_NO_FATAL_FAILURE(SignInOnceAndEnd());
    {
        // Gives the session table a non-zero version stamp. Without it, finding 0 after the second
        // sign-in would prove nothing, since the stamp could have been 0 all along.
        Quarn::ZelkRosterDB roster;
        ASSERT_TRUE(roster.OpenDB(Quarn::WideToUtf8(m_share.GetRosterDbPath()).c_str()));
        ASSERT_TRUE(roster.SetDataVersion(CSessionListSync::kSessionTableVer, 1700000000));
    }
    // Done while no client runs. Half of the file is cut away, so the store still exists but
    // cannot be used.
    zelktest::InflictDamage(zelktest::StoreDamage::TruncatedToHalf, m_path);
    Open(1);
    ASSERT_FALSE(Gone());
    // The damaged file is kept under another name, and the user is told that name: the box has to
    // contain the copy's file name, without its folder.
    const std::vector<std::string> copies = zelktest::SetAsideCopies(m_path);
    ASSERT_EQ(copies.size(), 1u);
    ASSERT_EQ(m_boxes.size(), 1u);
    EXPECT_NE(m_boxes[0].find(Quarn::Utf8ToWide(std::filesystem::path(copies[0]).filename().string())),
              std::wstring::npos)
        << WideToUtf8(m_boxes[0]);
    // Starts at -1, a value neither the old stamp nor the reset would give, so the 0 checked below
    // really comes from the roster. A stamp of 0 makes the client ask for the whole session list,
    // which the new and empty message store needs.
    int64_t stamp = -1;
    EXPECT_TRUE(Zelk::ZelkRoster::GetInstance()->GetDataVersion(CSessionListSync::kSessionTableVer, stamp));
    EXPECT_EQ(stamp, 0);
    EXPECT_TRUE(Zelk::ZelkChatMsgHelper::GetInstance()->IsDBOpen());
}

TEST_F(MessageStoreAtSignInTest, OneThatCannotBeOpenedEndsTheClientWithThatReason)
{
    ASSERT_NO_FATAL_FAILURE(SignInOnceAndEnd());
    // A folder where the file should be: no damage to replace.
    std::filesystem::remove(m_path);
    // A folder under the store's name makes opening fail without there being a damaged file. The
    // client must then end with mode 1 and leave the folder as it is, instead of setting it aside
    // and starting an empty store.
    std::filesystem::create_directories(m_path);
    Open(1);
    ASSERT_EQ(m_boxes.size(), 1u);
    EXPECT_NE(m_boxes[0].find(L"消息记录文件无法打开"), std::wstring::npos) << WideToUtf8(m_boxes[0]);
    EXPECT_TRUE(Gone());
    EXPECT_EQ(m_ctx->GetExitMode(), 1);
    EXPECT_TRUE(std::filesystem::is_directory(m_path));
}

TEST_F(MainWindowTest, EnterAndEscapeLeaveTheWindowAlone)
{
    Open(1);
    // Both keys are sent straight to the window, as if no control had taken them. Neither may
    // close it or set an exit mode.
    for (UINT vk : {VK_RETURN, VK_ESCAPE}) {
        win::SendMessage(Wnd(), WM_KEYDOWN, vk, 0);
        Pump();
        EXPECT_FALSE(Gone());
    }
    EXPECT_EQ(m_ctx->GetExitMode(), 0);
}

TEST_F(MainWindowTest, SignInStartsThePartsInOrder)
{
    Open(1);
    const Calls calls = m_rec.Take();
    // Position of the first such call, or the list's size when there is none. A call that did not
    // happen would thus look like the very last one and could pass as the later side of a
    // comparison, so the presence of the calls is checked before their order.
    auto at = [&](const std::string& c) { return std::find(calls.begin(), calls.end(), c) - calls.begin(); };
    for (const char* c : {"PrepareTransfers", "StartTransfers", "StartAppCatalogue", "ShowRecentScrollBar 0",
                          "HotKey.Register 1124 0", "HotKey.Register 1126 0", "LoadOwnAvatar", "Tray.AddIcon",
                          "ReqStateChangedUsers"})
        EXPECT_TRUE(Contains(calls, c)) << c;
    // The transfers must be prepared before they start, and the application catalogue starts after
    // them. The checks compare neighbours, so together they fix the order of the first four calls.
    EXPECT_LT(at("PrepareTransfers"), at("StartTransfers"));
    EXPECT_LT(at("StartTransfers"), at("StartAppCatalogue"));
    EXPECT_LT(at("StartAppCatalogue"), at("ShowRecentScrollBar 0"));
    ASSERT_NE(m_frame->GetSessionManager(), nullptr);
    EXPECT_LT(at("HotKey.Register 1124 0"), at("HotKey.Register 1126 0"));
    EXPECT_LT(at("LoadOwnAvatar"), at("Tray.AddIcon"));

    // At exit the services stop in the order they depend on each other and
    // the tray icon goes.
    m_frame->ExitClient(1);
    Pump();
    const Calls stop = m_rec.Take();
    // Same lookup as above. Just the last call, StopAppCatalogue, needs the presence check: if one
    // of the earlier two were absent, its position would be the list's size and the comparison
    // would fail by itself.
    auto pos = [&](const std::string& c) { return std::find(stop.begin(), stop.end(), c) - stop.begin(); };
    ASSERT_TRUE(Contains(stop, "StopAppCatalogue"));
    EXPECT_LT(pos("DeleteFaceFrame"), pos("StopTransfers"));
    EXPECT_LT(pos("StopTransfers"), pos("StopAppCatalogue"));
    EXPECT_EQ(m_frame->GetTray(), nullptr);
}

TEST_F(MainWindowTest, TheWebEngineAndTheFaceWindowComeOnceTheWindowHasBeenDrawn)
{
    CMainFrame::Stores stores;
    stores.shareData = &m_share;
    stores.loginDB = &m_login;
    stores.configDB = &m_config;
    // Built by hand because Open creates a visible window. Here the style leaves out WS_VISIBLE,
    // so the state between sign-in and first drawing can be looked at.
    m_frame.reset(new CMainFrame(stores));
    m_frame->SetLoginRunner([](CMainFrame&) { return 1u; });
    ASSERT_TRUE(m_frame->Create(nullptr, L"提示", WS_OVERLAPPEDWINDOW, 0));
    Pump();
    ASSERT_TRUE(m_frame->IsLoggedIn());
    // The sign-in has started the transfers but must not have started the web engine or made the
    // face window. Both wait for the first drawing.
    EXPECT_EQ(m_parts.services->webEngineStarts, 0) << "signed in, not shown yet";
    Calls calls = m_rec.Take();
    EXPECT_TRUE(Contains(calls, "PrepareTransfers"));
    EXPECT_FALSE(Contains(calls, "CreateFaceFrame")) << "signed in, not shown yet";

    m_frame->ShowWindow(true);
    // Waits in real time, up to 10 seconds, because the start hangs on the window being drawn and
    // no timer of the test can bring it about.
    ASSERT_TRUE(zelktest::WaitUntil([&] { return m_parts.services->webEngineStarts == 1; }, 10000));
    Pump();
    // Hiding, showing and repainting cause further drawing. The counts below must stay at one, so
    // the start may not be tied to each paint.
    m_frame->ShowWindow(false);
    Pump();
    m_frame->ShowWindow(true);
    m_frame->GetWidget()->repaint();
    Pump();
    EXPECT_EQ(m_parts.services->webEngineStarts, 1) << "once";
    calls = m_rec.Take();
    EXPECT_EQ(std::count(calls.begin(), calls.end(), std::string("CreateFaceFrame")), 1) << "once";
}

TEST_F(MainWindowTest, EveryPrivateMessageReachesItsHandler)
{
    // Timers wait for the test: the session list's load after sign-in must
    // not land among the cases on a slow machine.
    win::testing::VirtualTime time;
    // Opened with the virtual clock already in place. The timers armed at sign-in then belong to
    // that clock and stand still until a test advances it.
    Open(1);
    // Each message is posted; its effect is the call made to a part, or the
    // request a helper tried to start (these have no server here, so they
    // show as their log lines).
    struct Case {
        UINT msg;
        WPARAM w;
        LPARAM l;
        Calls expected;
        const char* logged;
    };
    // Some arguments are found by the window itself. UM_SWITCH_MSG_OFF carries 1 and 5 while the
    // call reads "9005 1 5": the first number is looked up from the session, 9005 for key 5 and
    // 9006 for key 6, and key 5000 has no entry, so nothing is called. The own icon row likewise
    // carries zeros and arrives with 10001. TaskbarCreated is broadcast when the taskbar has been
    // made anew, after which a tray icon has to be added again.
    const Case cases[] = {
        {UM_LOAD_SESSION_LIST, 0, 0, {"LoadSessionList 0", "GetSessionList"}, nullptr},
        {UM_REFRESH_TRAY_SESSION, 1, 77, {"OnNewMessage 1 77"}, nullptr},
        {UM_OPEN_SESSION, 0, 5, {"ClearSearchResults im_search_result", "OpenSession 0 5"}, "[nSessionKey=5]"},
        {UM_REREG_SCREENSHOT_HOTKEY, 0, 0, {"HotKey.Unregister 1126", "HotKey.Register 1126 1"}, nullptr},
        {UM_REREG_SHOWHIDE_HOTKEY, 0, 0, {"HotKey.Unregister 1124", "HotKey.Register 1124 1"}, nullptr},
        {UM_OWN_ICON_CHANGED, 0, 0, {"OnUserIconChanged 10001 1"}, nullptr},
        {UM_SWITCH_MSG_OFF, 1, 5, {"SwitchMessageOffC2S 9005 1 5"}, nullptr},
        {UM_SWITCH_MSG_ON, 2, 6, {"SwitchMessageOnC2S 9006 2 6"}, nullptr},
        {UM_SET_TOP_SESSION, 0, 7, {"SetTopSessionC2S 9007 0 7"}, nullptr},
        {UM_CANCEL_TOP_SESSION, 0, 8, {"CancelTopSessionC2S 9008 0 8"}, nullptr},
        // A session without a recent node: nothing.
        {UM_SWITCH_MSG_OFF, 1, 5000, {}, nullptr},
        {UM_SET_TOP_SESSION, 1, 5000, {}, nullptr},
        {UM_RECONNECT_SERVER, 0, 0, {"Tray.StartReconnectFlash"}, "UM_RECONNECT_SERVER:begin_AsynLogin ret:ok"},
        {UM_REQ_ONLINE_COUNT, 0, 0, {}, "[ReqGetOnlineUser]==>"},
        {UM_SHOW_SESSION_INFO, 2, 33, {"ShowSessionInfo 2 33 0 0 1"}, nullptr},
        {UM_REQ_CONTACTS, 0, 0, {}, "[ReqGetContact]==>"},
        {UM_REQ_DEPARTMENTS, 0, 0, {}, "组织架构: 开始拉取组织架构"},
        {UM_REQ_APP_CATEGORIES, 0, 0, {"QueryAppCategoryC2S"}, "开始请求分组QueryAppCategoryC2S"},
        {UM_SHOW_MAINFRAME, 0, 0, {}, nullptr},
        {UM_SYNC_SESSION_LIST, 0, 0, {"GetSessionList"}, nullptr},
        {UM_REMOVE_TRAY_SESSION, 1, 5, {"Tray.RemoveSession 1 5"}, nullptr},
        {UM_PC_OFFLINE, 0, 0, {}, "很长时间没收到消息啦~,重新注册callback回调"},
        {UM_REREGISTER_CALLBACK, 0, 0, {}, "很长时间没收到消息啦~,重新注册callback回调"},
        {UM_SHOW_MAIN_OPEN_SELECTED, 0, 1, {"OnShowMainWnd 0 1"}, nullptr},
        {UM_OPEN_APP_PAGE, 7, 0, {"OpenApp https://oa.example.com/ oa"}, nullptr},
        {UM_OPEN_APP_PAGE, 8, 0, {}, nullptr},
        {UM_MSG_REPORT_OFF, 1, 5, {"SetSessionMsgReport 0 1 5"}, nullptr},
        {UM_MSG_REPORT_ON, 1, 5, {"SetSessionMsgReport 1 1 5"}, nullptr},
        {UM_SHOW_WINDOW, 0, 0, {}, nullptr},
        // A chat window's add-person button names its session.
        {UM_ADD_SESSION_MEMBER, 0, 10002, {"RunAddSessionMember 0 10002"}, nullptr},
        {UM_ADD_SESSION_MEMBER, 2, 7001, {"RunAddSessionMember 2 7001"}, nullptr},
        {UM_TRAY_NOTIFY, 0, 513, {"Tray.OnMouseMessage 513"}, nullptr},
        {UM_TRAY_NOTIFY, 0, 675, {"Tray.OnMouseMessage 675"}, nullptr},
        {UM_TRAY_NOTIFY, 0, 514, {}, nullptr},
        {WM_HOTKEY, kHotKeyNextMessage, 0, {"Tray.NextMessage"}, nullptr},
        {WM_TIMER, kTimerBroadcastResult, 0, {"SessionPane.OnTimer 1119"}, nullptr},
        {WM_TIMER, kTimerBroadcastResultHide, 0, {"SessionPane.OnTimer 2001"}, nullptr},
        {WM_TIMER, kTimerTrayFlash, 0, {"Tray.OnFlashTimer"}, nullptr},
        {WM_TIMER, kTimerPendingPresence, 0, {"UpdatePendingPresence"}, nullptr},
        {WM_TIMER, 4242, 0, {}, nullptr},
        {RegisterWindowMessage(L"TaskbarCreated"), 0, 0, {"Tray.AddIcon"}, nullptr},
    };
    zelktest::LogCapture log(google::GLOG_INFO, google::GLOG_ERROR);
    auto ice = mainframetest::IceLogCapture::Install();
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.msg) + " " + std::to_string(c.w) + " " + std::to_string(c.l));
        // The three records are emptied before each row, so a call or log line of the row before
        // cannot be taken for this one's.
        m_rec.Take();
        log.Clear();
        ice->Take();
        // Posted, not sent, so the message takes its way through the queue and the loop.
        ASSERT_TRUE(win::PostMessage(Wnd(), c.msg, c.w, c.l));
        Pump();
        // The lists must be equal, including their order. An empty list therefore demands that no
        // part is called at all.
        EXPECT_EQ(m_rec.Take(), c.expected);
        if (c.logged) {
            // A request may be logged by the window or by the connection library, so both logs are
            // joined before the search.
            std::string lines = log.Text();
            for (const std::string& line : ice->Take())
                lines += line + "\n";
            EXPECT_NE(lines.find(c.logged), std::string::npos) << lines;
        }
    }
    ice->Uninstall();
    // Of all the rows just one, UM_RECONNECT_SERVER, may have started a command connection.
    EXPECT_EQ(m_chain->reconnects, 1);

    // The chat link's text lives only while the send runs.
    {
        // The message carries a bare pointer to this text. That works because Send does not return
        // before the handler has run; with a posted message the text could be gone by the time it
        // is read.
        const std::string url = "https://chat.example.com/a?b=1";
        EXPECT_EQ(Send(UM_OPEN_CHAT_URL, 0, reinterpret_cast<LPARAM>(url.c_str())),
                  Calls({"OpenApp " + url + " ZELK_APP_PC_OPENCHATURL"}));
    }
    // The app text travels as an owned copy, from any thread.
    m_rec.Take();
    // Posted from a second thread and pumped after the join. The text is read on the UI thread
    // when the call that passed it has long returned, so the message must own its copy.
    std::thread([&] { EXPECT_TRUE(PostOpenAppById(Wnd(), 7, L"日程")); }).join();
    Pump();
    EXPECT_EQ(m_rec.Take(), Calls({"OpenAppById 7 日程"}));
    // Kicked off: the client ends with mode 3.
    Send(UM_KICKED_OFF);
    EXPECT_EQ(m_ctx->GetExitMode(), 3);
    EXPECT_TRUE(Gone());
}

TEST_F(MainWindowTest, OpenSessionAcceptsSmallTypesAndPositiveKeys)
{
    // The window's timers stay out of the exact call lists checked here.
    win::testing::VirtualTime time;
    Open(1);
    struct Case {
        WPARAM type;
        LPARAM key;
        bool opens;
    };
    // The limits of what is accepted: types up to 0xFFFF, so 0x10000 is the first one refused, and
    // keys above zero, so 0 and -3 are refused. Type 3 opens as well, since the size of the number
    // is checked and not whether the type is a known one.
    const Case cases[] = {
        {kOwnDeviceSession, 10001, true}, // the own-device session
        {0, 5, true}, {1, 5, true}, {2, 5, true}, {4, 5, true}, {6, 5, true},
        {3, 5, true},                      // fits in 16 bits
        {0xFFFF, 5, true},
        {0x10000, 5, false},
        {0, 0, false},
        {1, -3, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.type) + " " + std::to_string(c.key));
        // The search results are cleared before the arguments are judged, so this call is expected
        // for refused sessions too.
        Calls expected = {"ClearSearchResults im_search_result"};
        if (c.opens)
            expected.push_back("OpenSession " + std::to_string(static_cast<int>(c.type)) + " " + std::to_string(c.key));
        EXPECT_EQ(Send(UM_OPEN_SESSION, c.type, c.key), expected);
    }
}

TEST_F(MainWindowTest, OneShotTimersFireOnceTheOnlineCountRepeats)
{
    win::testing::VirtualTime time;
    Open(1);
    m_rec.Take();
    zelktest::LogCapture log(google::GLOG_INFO, google::GLOG_INFO);
    // Counts log lines that equal this text exactly. The log is not cleared between the steps, so
    // the result is the total since the capture began.
    auto departmentRequests = [&] {
        const std::vector<std::string> lines = log.Lines();
        return std::count(lines.begin(), lines.end(), std::string("开始拉取组织架构"));
    };
    struct Step {
        std::uint64_t advance;
        Calls expected;
        long departments;
    };
    // The steps add up to the delays since sign-in: 99 + 1 = 100 ms for the session list, 4900
    // more make 5000 ms for the departments, and another 10000 make 15000 ms for the application
    // categories. The last two steps run on to 110000 ms to show that none of them comes again.
    // The online count repeats meanwhile, but its request calls no recorded part.
    const Step steps[] = {
        {99, {}, 0},
        {1, {"LoadSessionList 0", "GetSessionList"}, 0},
        {4899, {}, 0},
        {1, {}, 1},
        {9999, {}, 1},
        {1, {"QueryAppCategoryC2S"}, 1},
        {5000, {}, 1},
        {90000, {}, 1},
    };
    for (const Step& s : steps) {
        SCOPED_TRACE(s.advance);
        time.Advance(s.advance);
        Pump();
        EXPECT_EQ(m_rec.Take(), s.expected);
        EXPECT_EQ(departmentRequests(), s.departments);
    }
    // Having fired once is not enough: the timers themselves must be gone, or a later advance
    // could bring them back.
    for (UINT_PTR id : {kTimerLoadSessions, kTimerDepartments, kTimerAppCategories, kTimerContacts})
        EXPECT_FALSE(time.IsTimerArmed(Wnd(), id)) << id;
    EXPECT_TRUE(time.IsTimerArmed(Wnd(), kTimerOnlineCount));
    // Kept before the exit, because afterwards the frame has no handle to ask for.
    const HWND wnd = Wnd();
    m_frame->ExitClient(1);
    Pump();
    EXPECT_FALSE(time.IsTimerArmed(wnd, kTimerOnlineCount));
}

TEST_F(MainWindowTest, TypingSearchesOnce400MsAfterTheLastChange)
{
    win::testing::VirtualTime time;
    Open(1);
    // The first change starts the wait of 400 ms; the second comes at 300 ms and must start it
    // anew. At 300 + 399 = 699 ms the first wait would have run out long ago, so a count of zero
    // there proves the restart. The search is due at 700 ms.
    Notify(L"edt_session_search", DUI_MSGTYPE_TEXTCHANGED);
    time.Advance(300);
    Pump();
    Notify(L"edt_session_search", DUI_MSGTYPE_TEXTCHANGED);
    time.Advance(399);
    Pump();
    EXPECT_EQ(m_rec.Count("OnSearchTextTimer edt_session_search"), 0);
    time.Advance(1);
    Pump();
    EXPECT_EQ(m_rec.Count("OnSearchTextTimer edt_session_search"), 1);
    EXPECT_EQ(m_rec.Count("OnDelayedSearch edt_session_search"), 1);
    // No further change, no further search: the timer has to stop after it has fired.
    time.Advance(5000);
    Pump();
    EXPECT_EQ(m_rec.Count("OnSearchTextTimer edt_session_search"), 1);
}

TEST_F(MainWindowTest, NotificationsGoToTheirPanes)
{
    // Timers wait for the test: the session list's load after sign-in must
    // not land among the cases on a slow machine.
    win::testing::VirtualTime time;
    Open(1);
    struct Case {
        const wchar_t* sender;
        const wchar_t* type;
        Calls expected;
    };
    // Each row gives the sender, the notification and the complete list of calls. Return in the
    // search field goes to two handlers, in this order. A notification with an empty list, such as
    // the focus one, must reach no part.
    const Case cases[] = {
        {L"tree_recent_contact", DUI_MSGTYPE_TREEITEMSELECTED, {"OnRecentItemSelected tree_recent_contact"}},
        {L"tree_recent_contact", DUI_MSGTYPE_TREERCLICK, {"ShowRecentMenu tree_recent_contact"}},
        {L"tree_recent_contact", DUI_MSGTYPE_TREEITEMHOT, {"ShowRecentScrollBar 1"}},
        {L"tree_recent_contact", DUI_MSGTYPE_TREEITEMLEAVE, {"ShowRecentScrollBar 0"}},
        {L"edt_session_search", DUI_MSGTYPE_RETURN,
         {"OnSearchReturn edt_session_search", "OnSearchEditNotify edt_session_search"}},
        {L"list_contact_type", DUI_MSGTYPE_ITEMSELECT, {"OnItemSelect list_contact_type"}},
        {L"list_contact_type", DUI_MSGTYPE_ITEMRCLICK, {"OnItemRClick list_contact_type"}},
        {L"edt_session_search", DUI_MSGTYPE_SETFOCUS, {}},
        // The first click makes the history window, then is handed on.
        {L"btn_msg_manger", DUI_MSGTYPE_CLICK,
         {"CreateHistoryWindow", "Work.OnClick btn_msg_manger", "SessionPane.OnClick btn_msg_manger",
          "Contacts.OnClick btn_msg_manger"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(WideToUtf8(c.sender) + " " + WideToUtf8(c.type));
        m_rec.Take();
        Notify(c.sender, c.type);
        EXPECT_EQ(m_rec.Take(), c.expected);
    }

    // A module option shows its page and marks its bar entry.
    auto* pages = dynamic_cast<CTabLayoutExUI*>(Find(L"tab_fun_information_display"));
    m_rec.Take();
    // Click and selection change do different work. The click turns the page (0 messages, 1
    // contacts, 2 workbench) and clears that page's search results. The selection change colours
    // the entry in the bar and takes the colour from the one before, which is why both are raised.
    Notify(L"opt_contacts", DUI_MSGTYPE_CLICK);
    EXPECT_EQ(pages->GetCurSel(), 1);
    EXPECT_TRUE(Contains(m_rec.Take(), "ClearSearchResults contact_search_result"));
    Notify(L"opt_contacts", DUI_MSGTYPE_SELECTCHANGED);
    EXPECT_EQ(Find(L"opt_contacts")->GetParent()->GetBkColor(), 0xFF3C72DBu);
    EXPECT_EQ(Find(L"opt_session")->GetParent()->GetBkColor(), 0u);
    Notify(L"opt_workbench", DUI_MSGTYPE_CLICK);
    EXPECT_EQ(pages->GetCurSel(), 2);
    Notify(L"opt_session", DUI_MSGTYPE_CLICK);
    EXPECT_EQ(pages->GetCurSel(), 0);
    // Going back to the messages also marks the selected session as read, since it is in view
    // again.
    EXPECT_TRUE(Contains(m_rec.Take(), "MarkSelectedSessionRead"));
}

// User-detail answers come on the answer's thread: the window hands over the
// own record's and those its profile acts on, and no other (the persons of a
// department's page).
TEST_F(MainWindowTest, UserDetailAnswersReachTheProfileOnlyWhenTheyConcernIt)
{
    win::testing::VirtualTime time;
    Open(1);
    struct Case {
        Ice::LocalObjectPtr cookie;
        Calls expected;
    };
    // The cookie says what an answer was asked for. The own record and the card reach the profile;
    // details for several persons and the tree menu do not. The last row is a plain object of no
    // roster type, so the handler has to test the type before it reads the cookie.
    const Case cases[] = {
        {new Zelk::RosterCookie(10001, Zelk::kRosterCookieOwnUser), {"OnUserInfo 10001 7"}},
        {new Zelk::RosterCookie(42, Zelk::kRosterCookieCard), {"OnUserInfo 42 4"}},
        {new Zelk::RosterCookie(std::vector<int>{42, 43}, Zelk::kRosterCookieDetails), {}},
        {new Zelk::RosterCookie(43, Zelk::kRosterCookieTreeMenu), {}},
        {new Ice::LocalObject, {}},
    };
    for (const Case& c : cases) {
        m_rec.Take();
        // Called on a second thread, as an answer would arrive. The profile's call is recorded at
        // the latest when FromIceThread has pumped.
        FromIceThread([&] { m_frame->OnSignalUserInfo(c.cookie); });
        EXPECT_EQ(m_rec.Take(), c.expected);
    }
}

TEST_F(MainWindowTest, TheCaptureHotKeyRunsOneCaptureAtATime)
{
    Open(1);
    int runs = 0;
    // The runner sends the hot key to the window from within the capture, so the handler is
    // entered a second time before the first has returned. The running flag must turn that away;
    // without it the runner would call itself without end.
    m_frame->SetCaptureRunner([&](HWND hwnd) {
        ++runs;
        EXPECT_TRUE(m_frame->IsCaptureRunning());
        // Pressed again while the capture runs.
        win::SendMessage(hwnd, WM_HOTKEY, kHotKeyScreenShot, 0);
    });
    win::SendMessage(Wnd(), WM_HOTKEY, kHotKeyScreenShot, 0);
    EXPECT_EQ(runs, 1);
    EXPECT_FALSE(m_frame->IsCaptureRunning());
    EXPECT_TRUE(m_frame->IsVisible());

    // With "bIsScreenShotHide" the window is hidden while the capture runs.
    m_config.SetBoolValue("bIsScreenShotHide", true);
    // Starts as false and is set just from inside the runner, so it can become true only if the
    // capture really ran and the window was hidden at that moment.
    bool hiddenDuringCapture = false;
    m_frame->SetCaptureRunner([&](HWND) { hiddenDuringCapture = !m_frame->IsVisible(); });
    win::SendMessage(Wnd(), WM_HOTKEY, kHotKeyScreenShot, 0);
    EXPECT_TRUE(hiddenDuringCapture);
    EXPECT_TRUE(m_frame->IsVisible());
}

TEST_F(MainWindowTest, TheShowHideHotKeyTogglesTheWindow)
{
    // The window's timers stay out of the exact call lists checked here.
    win::testing::VirtualTime time;
    Open(1);
    m_frame->ShowWindow(true);
    Pump();
    // A visible window is hidden without telling any part. The second press shows it again and
    // goes through the session pane's OnShowMainWnd, here with 2 where the tray menu's item gives
    // 1.
    EXPECT_EQ(Send(WM_HOTKEY, kHotKeyShowHide), Calls());
    EXPECT_FALSE(m_frame->IsVisible());
    EXPECT_EQ(Send(WM_HOTKEY, kHotKeyShowHide), Calls({"OnShowMainWnd 0 2"}));

    // Closed without a tray icon the window is minimised: the key restores
    // it, and the next press hides it.
    m_frame->ShowWindow(true);
    ASSERT_NE(m_parts.tray, nullptr);
    m_parts.tray->iconShown = false;
    Notify(L"btn_close", DUI_MSGTYPE_CLICK);
    ASSERT_TRUE(m_frame->GetWidget()->isMinimized());
    m_rec.Take();
    // A minimised window still counts as visible, so a key that looked at visibility alone would
    // hide it here. The handler has to treat minimised like hidden and restore it first.
    Send(WM_HOTKEY, kHotKeyShowHide);
    EXPECT_TRUE(m_frame->IsVisible());
    EXPECT_FALSE(m_frame->GetWidget()->isMinimized());
    Send(WM_HOTKEY, kHotKeyShowHide);
    EXPECT_FALSE(m_frame->IsVisible());
    Send(WM_HOTKEY, kHotKeyShowHide);
    EXPECT_TRUE(m_frame->IsVisible());
    EXPECT_FALSE(m_frame->GetWidget()->isMinimized());
}

TEST_F(MainWindowTest, AResumeFromSleepGoesOfflineAndReconnectsAfter3000Ms)
{
    // logind of a bus of the test's own announces the sleep.
    ZelkTest::PrivateBus bus;
    ASSERT_FALSE(bus.Address().empty()) << "dbus-daemon did not start";
    // Set just around Open, because the window connects to the bus while it is created. It is
    // cleared again straight afterwards so that a later window does not pick up an address whose
    // daemon has gone.
    win::testing::SetPowerBusAddress(bus.Address());
    win::testing::VirtualTime time;
    Open(1);
    win::testing::SetPowerBusAddress("");
    // A lid-switch notice changes nothing.
    EXPECT_EQ(win::SendMessage(Wnd(), WM_POWERBROADCAST, 0x8013, 0), 1);
    EXPECT_FALSE(time.IsTimerArmed(Wnd(), kTimerReconnect));

    QDBusConnection logind = bus.Connect(QStringLiteral("logind"), QStringLiteral("org.freedesktop.login1"));
    // True announces that the computer is about to sleep, false that it has woken. The resume is
    // what the window acts on.
    ASSERT_TRUE(ZelkTest::PrivateBus::PrepareForSleep(logind, true));
    ASSERT_TRUE(ZelkTest::PrivateBus::PrepareForSleep(logind, false));
    // The signal comes through a real bus, which the virtual clock does not drive, so this waits
    // in real time. The result is checked by the line below.
    zelktest::WaitUntil([&] { return m_frame->IsReconnecting(); }, 10000);
    EXPECT_TRUE(m_frame->IsReconnecting());
    int pc = 0, mobile = 0;
    ASSERT_TRUE(Zelk::UserPresenceManager::GetInstance()->GetUserPresence(10001, pc, mobile));
    // 3 is the offline state, and the window sets it in the presence cache as soon as it resumes,
    // before any attempt to connect.
    EXPECT_EQ(pc, 3);
    // The attempt after a resume comes at 2999 + 1 = 3000 ms, sooner than the 5000 ms after a lost
    // connection.
    time.Advance(2999);
    Pump();
    EXPECT_EQ(m_chain->reconnects, 0);
    time.Advance(1);
    Pump();
    EXPECT_EQ(m_chain->reconnects, 1);
}

// The user chose "offline" before the computer slept: the resume leaves him
// offline, and a status he picks afterwards connects as ever.
TEST_F(MainWindowTest, AResumeFromSleepWhileOfflineByChoiceStaysOffline)
{
    win::testing::VirtualTime time;
    Open(1);
    Send(WM_MENUCLICK, RegisterWindowMessage(L"traymenu_offline"));
    // The resume message is sent directly, so this test needs no bus. It is still answered with 1,
    // although it starts nothing.
    EXPECT_EQ(win::SendMessage(Wnd(), WM_POWERBROADCAST, PBT_APMRESUMEAUTOMATIC, 0), 1);
    // 15000 ms, longer than both the 3000 ms delay after a resume and the 5000 ms delay after a
    // loss. Either timer would have fired by now had it been armed.
    time.Advance(3 * CMainFrame::kReconnectDelayMs);
    Pump();
    EXPECT_EQ(m_chain->reconnects, 0);
    EXPECT_FALSE(m_frame->IsReconnecting());
    int pc = 0, mobile = 0;
    ASSERT_TRUE(Zelk::UserPresenceManager::GetInstance()->GetUserPresence(10001, pc, mobile));
    EXPECT_EQ(pc, 3);
    EXPECT_EQ(Find(L"ctr_userstatu")->GetText(), L"离线");

    Send(WM_MENUCLICK, RegisterWindowMessage(L"traymenu_online"));
    // A status chosen by the user connects after 1000 ms. The choice also lifts the earlier one to
    // stay offline.
    time.Advance(1000);
    Pump();
    EXPECT_EQ(m_chain->reconnects, 1);
}

TEST_F(MainWindowTest, WindowButtonsMinimiseMaximiseRestoreAndClose)
{
    Open(1);
    m_frame->ShowWindow(true);
    Pump();
    // Position and size are compared separately, so that showing the window again may neither move
    // it to a default place nor resize it.
    const RECT before = m_frame->GetWindowRect();
    // Showing the window again keeps where it is.
    Send(UM_SHOW_WINDOW);
    const RECT after = m_frame->GetWindowRect();
    EXPECT_EQ(after.left, before.left);
    EXPECT_EQ(after.top, before.top);
    EXPECT_EQ(after.right - after.left, before.right - before.left);
    EXPECT_EQ(after.bottom - after.top, before.bottom - before.top);

    Notify(L"btn_session_welcome_max", DUI_MSGTYPE_CLICK);
    EXPECT_TRUE(m_frame->GetWidget()->isMaximized());
    EXPECT_FALSE(Find(L"btn_session_welcome_max")->IsVisible());
    EXPECT_TRUE(Find(L"btn_session_welcome_restore")->IsVisible());
    // Control positions are computed by the layout pass. Without this call GetPos could still give
    // the places from before the window was maximised.
    m_frame->GetPaintManager().UpdateLayout();
    EXPECT_GE(Find(L"btn_close")->GetPos().right, m_frame->GetWidget()->width() - 8)
        << "with the restore button the window buttons stay at the edge";
    EXPECT_TRUE(m_frame->IsMaximizedFlag());
    Notify(L"btn_session_welcome_restore", DUI_MSGTYPE_CLICK);
    EXPECT_FALSE(m_frame->GetWidget()->isMaximized());
    EXPECT_FALSE(m_frame->IsMaximizedFlag());
    EXPECT_TRUE(Find(L"btn_session_welcome_max")->IsVisible());
    EXPECT_FALSE(Find(L"btn_session_welcome_restore")->IsVisible());

    // Close hides the window into the tray icon unless the user chose to
    // exit on close; without a tray icon nothing could show it again, so it
    // is minimised. Each click also goes on to the panes.
    ASSERT_NE(m_parts.tray, nullptr);
    // No tray icon, so close may not hide the window. It is minimised and still counts as visible,
    // which is why both states are checked.
    m_parts.tray->iconShown = false;
    m_rec.Take();
    Notify(L"btn_close", DUI_MSGTYPE_CLICK);
    EXPECT_TRUE(m_frame->IsVisible());
    EXPECT_TRUE(m_frame->GetWidget()->isMinimized());
    const Calls passedOn = m_rec.Take();
    for (const char* pane : {"Work.OnClick btn_close", "SessionPane.OnClick btn_close", "Contacts.OnClick btn_close"})
        EXPECT_TRUE(Contains(passedOn, pane)) << pane;
    m_frame->ShowWindow(true);
    // Brings the window back from the minimised state first; otherwise the next close would start
    // from the state the last one left.
    win::SendMessage(Wnd(), WM_SYSCOMMAND, win::SC_RESTORE, 0);
    Pump();
    m_parts.tray->iconShown = true;
    Notify(L"btn_close", DUI_MSGTYPE_CLICK);
    EXPECT_FALSE(m_frame->IsVisible());
    EXPECT_FALSE(Gone());
    // Changed while the window is open: the setting is read when the button is clicked, not at
    // sign-in. The window is hidden at this point and the click still ends the client, with mode
    // 1.
    m_config.SetBoolValue("bIsCloseExit", true);
    Notify(L"btn_close", DUI_MSGTYPE_CLICK);
    EXPECT_EQ(m_ctx->GetExitMode(), 1);
    EXPECT_TRUE(Gone());
}

TEST_F(MainWindowTest, TheCaptionMovesTheWindowExceptOverItsControls)
{
    Open(1);
    // A fixed place and size make the coordinates below meaningful. With the corner at 0,0 the
    // screen coordinates of the hit test are also positions inside the window.
    m_frame->MoveWindow(0, 0, 1280, 800);
    m_frame->ShowWindow(true);
    Pump();
    m_frame->GetPaintManager().UpdateLayout();
    auto hit = [&](long x, long y) {
        return win::SendMessage(Wnd(), WM_NCHITTEST, 0, static_cast<LPARAM>(MakeLParamPoint(x, y)));
    };
    EXPECT_EQ(hit(800, 20), HTCAPTION);
    const RECT close = Find(L"btn_close")->GetPos();
    EXPECT_GE(close.right, 1280 - 8) << "the window buttons sit at the right edge";
    // The middle of the close button has to be client area. If it were caption, a press there
    // would start moving the window and the button would get no click.
    EXPECT_EQ(hit((close.left + close.right) / 2, (close.top + close.bottom) / 2), HTCLIENT);
    EXPECT_EQ(hit(800, 400), HTCLIENT);
    // A label in the caption (the workbench's title) is no handle either.
    Notify(L"opt_workbench", DUI_MSGTYPE_CLICK);
    m_frame->GetPaintManager().UpdateLayout();
    const RECT title = Find(L"lab_work_title")->GetPos();
    // Makes sure the label really begins within the caption's height of 56. If the skin moved it
    // lower, the hit test after this would pass without testing anything.
    ASSERT_LT(title.top, 56);
    EXPECT_EQ(hit(title.left + 10, (title.top + title.bottom) / 2), HTCLIENT);
    EXPECT_EQ(hit(1, 400), HTLEFT);
    // The last pixel of a window of 1280 by 800. It lies on the right and on the bottom edge at
    // once, and the corner wins.
    EXPECT_EQ(hit(1279, 799), HTBOTTOMRIGHT);
}

TEST_F(MainWindowTest, TheSystemCloseAsksFirst)
{
    Open(1);
    // Replaces the fixture's hook, which would answer OK and end the client. With cancel the
    // window has to stay open.
    SetMessageBoxShownHook([this](CWinMessageBox& box) {
        m_boxes.push_back(box.GetMessageText());
        // Over the main window it belongs to, not at the screen's centre.
        EXPECT_EQ(box.GetOwner(), Wnd());
        box.Close(IDCANCEL);
    });
    win::SendMessage(Wnd(), WM_SYSCOMMAND, win::SC_CLOSE, 0);
    Pump();
    ASSERT_EQ(m_boxes.size(), 1u);
    EXPECT_EQ(m_boxes[0], L"退出后将无法收到消息，确定退出吗？");
    EXPECT_FALSE(Gone());
    // Now the same command with OK. This hook keeps no text, so m_boxes still holds the single
    // entry from the cancelled try.
    SetMessageBoxShownHook([](CWinMessageBox& box) { box.Close(IDOK); });
    win::SendMessage(Wnd(), WM_SYSCOMMAND, win::SC_CLOSE, 0);
    Pump();
    EXPECT_EQ(m_ctx->GetExitMode(), 1);
    EXPECT_TRUE(Gone());
}

TEST_F(MainWindowTest, TrayAndSettingsMenuItems)
{
    struct Case {
        const wchar_t* item;
        int exitMode;
        int logouts;
    };
    const Case cases[] = {
        {L"traymenu_exitexe", 1, 1},
        {L"traymenu_changeaccount", 4, 1},
        {L"btnsettingmenu_logout", 1, 1}, // the box is answered OK
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(WideToUtf8(c.item));
        // Mode and logout count are put back in each round. The first and the last row both expect
        // mode 1 and one logout, and all windows share the same context and chain.
        m_ctx->SetExitMode(0);
        m_chain->logouts = 0;
        Open(1);
        win::SendMessage(Wnd(), WM_MENUCLICK, RegisterWindowMessage(c.item), 0);
        Pump();
        EXPECT_EQ(m_ctx->GetExitMode(), c.exitMode);
        EXPECT_EQ(m_chain->logouts, c.logouts);
        EXPECT_TRUE(Gone());
        win::testing::ResetUiLoopEnded();
    }

    m_ctx->SetExitMode(0);
    m_chain->logouts = 0;
    // The window's timers stay out of the exact call lists checked here.
    win::testing::VirtualTime time;
    Open(1);
    // An item no handler knows is offered down the chain and changes nothing.
    EXPECT_EQ(Send(WM_MENUCLICK, RegisterWindowMessage(L"menu_nobody_knows")),
              Calls({"OnContactMenuCommand", "OnRecentMenuCommand"}));
    EXPECT_FALSE(Gone());
    // "Show the main window" from the tray while it is hidden opens the
    // selected session.
    m_frame->ShowWindow(false);
    Pump();
    EXPECT_EQ(Send(WM_MENUCLICK, RegisterWindowMessage(L"traymenu_displaymainwnd")), Calls({"OnShowMainWnd 0 1"}));
    // Going offline logs out and marks the own PC offline, the window stays.
    Send(WM_MENUCLICK, RegisterWindowMessage(L"traymenu_offline"));
    // Offline by choice is a logout without an exit: one logout, state 3 in the cache and the
    // offline notices in the window, while the window itself stays open.
    EXPECT_EQ(m_chain->logouts, 1);
    int pc = 0, mobile = 0;
    ASSERT_TRUE(Zelk::UserPresenceManager::GetInstance()->GetUserPresence(10001, pc, mobile));
    EXPECT_EQ(pc, 3);
    EXPECT_EQ(Find(L"ctr_userstatu")->GetText(), L"离线");
    EXPECT_TRUE(Find(L"session_offline")->IsVisible());
    EXPECT_FALSE(Gone());
}

// A reconnect is under way when the user chooses "offline" from the tray: a
// step of it that reports afterwards, done or failed, goes no further, and
// no later attempt starts; he stays offline until he chooses otherwise.
TEST_F(MainWindowTest, AReconnectUnderWayWhenTheUserGoesOfflineLeavesHimOffline)
{
    win::testing::VirtualTime time;
    const auto command = ZelkIceLib::GetSingleCommandCoordinatorPrx();
    ZelkIceLib::SignalNotify* steps = command->GetSingalObserver();
    // Each row is one report that a running reconnect may still deliver after the user has gone
    // offline. The functions capture the coordinator and its signals by reference, which live as
    // long as the loop.
    const struct
    {
        const char* name;
        std::function<void()> report;
    } cases[] = {
        {"connected", [&] { steps->SignalSuccess(command); }},
        {"device still signed in", [&] { steps->SignalDeviceState(command, true); }},
        {"push servant registered", [&] { steps->SignalSetCallback(command); }},
        {"finished", [&] { steps->SignalHandle(command); }},
        {"failed", [&] { steps->SignalError(command, Zelk::CZelkError(2, 9, "lost")); }},
        {"disconnected", [&] { steps->SignalDisconnect(command); }},
    };
    auto counts = [this] {
        return std::vector<int>{m_chain->reconnects, m_chain->deviceChecks, m_chain->callbacks, m_chain->relogins};
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Open(1);
        FromIceThread([&] { steps->SignalError(command, Zelk::CZelkError(2, 9, "lost")); });
        time.Advance(CMainFrame::kReconnectDelayMs);
        Pump();
        ASSERT_TRUE(m_frame->IsReconnecting());
        // With this cookie a connected report would go on to the device check. The check below can
        // therefore tell a report that was ignored from one that had no next step anyway.
        command->setCookie(new Zelk::LoginLocalCookie(5, 2));
        Send(WM_MENUCLICK, RegisterWindowMessage(L"traymenu_offline"));
        // Taken after going offline, so that the attempt already made is in it. The four counters
        // cover the steps of a reconnect, and one comparison shows that none of them moved.
        const std::vector<int> before = counts();

        FromIceThread(c.report);
        // Long enough for three ordinary retries. A timer armed by the late report would show up
        // as another attempt.
        time.Advance(3 * CMainFrame::kReconnectDelayMs);
        Pump();
        EXPECT_EQ(counts(), before);
        EXPECT_FALSE(m_frame->IsReconnecting());
        int pc = 0, mobile = 0;
        ASSERT_TRUE(Zelk::UserPresenceManager::GetInstance()->GetUserPresence(10001, pc, mobile));
        EXPECT_EQ(pc, 3);
        EXPECT_EQ(Find(L"ctr_userstatu")->GetText(), L"离线");

        // Each row starts from a fresh sign-in. The old window is closed and deleted first, so
        // that the next report does not reach two windows.
        m_frame->Close();
        Pump();
        m_frame.reset();
        win::testing::ResetUiLoopEnded();
    }
}

// Items the main window does not know go to the contact tree, the add and
// settings menus and the recent list in turn; the first two end the chain
// with an item of their own.
TEST_F(MainWindowTest, MenuItemsTravelTheHandlerChain)
{
    // The start's timers wait: exactly the calls of each case are seen,
    // however slowly the machine runs.
    win::testing::VirtualTime time;
    Open(1);
    struct Case {
        const wchar_t* item;
        Calls calls;
    };
    // The length of the list shows where the chain ends. A known item of the add menu stops it, so
    // the recent list is not asked. The broadcast and settings items open their windows and the
    // recent list is still asked after them.
    const Case cases[] = {
        {L"contact_menu_item", {"OnContactMenuCommand"}},
        {L"btnaddmenu_ontempchat", {"OnContactMenuCommand", "RunCreateDiscussion"}},
        {L"btnaddmenu_oncreatgroup", {"OnContactMenuCommand", "RunCreateGroup"}},
        {L"btnaddmenu_onsendsms", {"OnContactMenuCommand", "RunSendSms"}},
        // No meeting address configured: nothing opens, the chain still ends.
        {L"btnaddmenu_onmeetingphone", {"OnContactMenuCommand"}},
        {L"btnaddmenu_onbroad", {"OnContactMenuCommand", "RunBroadcastComposer", "OnRecentMenuCommand"}},
        {L"btnsettingmenu_setting", {"OnContactMenuCommand", "RunSystemSettings", "OnRecentMenuCommand"}},
        {L"recent_menu_item", {"OnContactMenuCommand", "OnRecentMenuCommand"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(WideToUtf8(c.item));
        EXPECT_EQ(Send(WM_MENUCLICK, RegisterWindowMessage(c.item)), c.calls);
    }
    EXPECT_FALSE(Gone());
}

TEST_F(MainWindowTest, ButtonsOpenTheirWindowsAndTheHistoryWindowOnlyOnce)
{
    // The window's timers stay out of the exact call lists checked here.
    win::testing::VirtualTime time;
    Open(1);
    // Keeps just the calls that begin with the given text. A click is also handed on to the panes,
    // whose calls would otherwise get in the way of the comparison.
    auto only = [](Calls calls, const std::string& prefix) {
        Calls kept;
        for (const std::string& c : calls)
            if (c.compare(0, prefix.size(), prefix) == 0)
                kept.push_back(c);
        return kept;
    };
    m_rec.Take();
    Notify(L"st_myicon", DUI_MSGTYPE_CLICK);
    EXPECT_EQ(only(m_rec.Take(), "Run"), Calls({"RunOwnProfile -"}));

    Notify(L"btn_msg_manger", DUI_MSGTYPE_CLICK);
    EXPECT_EQ(only(m_rec.Take(), "CreateHistoryWindow"), Calls({"CreateHistoryWindow"}));
    // Visible: it only comes forward, and the click is handed on no further.
    Notify(L"btn_msg_manger", DUI_MSGTYPE_CLICK);
    // The list is compared unfiltered here: not even the panes' click handlers may be called.
    EXPECT_EQ(m_rec.Take(), Calls());
    // Hidden: the old window goes and a new one is made.
    auto& histories = m_parts.commandWindows->histories;
    ASSERT_EQ(histories.size(), 1u);
    // Kept because the old window is destroyed by the next click, and afterwards its handle has to
    // be shown to be dead.
    const HWND first = histories[0]->GetHWND();
    histories[0]->ShowWindow(false);
    Pump();
    Notify(L"btn_msg_manger", DUI_MSGTYPE_CLICK);
    EXPECT_EQ(only(m_rec.Take(), "CreateHistoryWindow"), Calls({"CreateHistoryWindow"}));
    EXPECT_FALSE(win::IsWindow(first));
    // The list of history windows keeps its entries, so the second window is at index 1 and the
    // first one is told by its handle.
    ASSERT_EQ(histories.size(), 2u);
    EXPECT_TRUE(win::IsWindow(histories[1]->GetHWND()));
}

TEST_F(MainWindowTest, TheHistoryWindowGoesWithTheMainWindow)
{
    // The exit routine, and a main window closed without it.
    for (const bool exitRoutine : {true, false}) {
        SCOPED_TRACE(exitRoutine);
        Open(1);
        Notify(L"btn_msg_manger", DUI_MSGTYPE_CLICK);
        // The parts belong to the fixture, so this list goes on through both rounds and the window
        // of the current round is its last entry.
        auto& histories = m_parts.commandWindows->histories;
        ASSERT_FALSE(histories.empty());
        const HWND history = histories.back()->GetHWND();
        ASSERT_TRUE(win::IsWindow(history));
        if (exitRoutine)
            m_frame->ExitClient(1);
        else
            m_frame->Close();
        Pump();
        EXPECT_FALSE(win::IsWindow(history));
        m_frame.reset();
        win::testing::ResetUiLoopEnded();
    }
}

TEST_F(MainWindowTest, TheSettingsMenuOffersThePasswordOnlyWhenAllowed)
{
    Open(1);
    m_frame->ShowWindow(true);
    Pump();
    // The order is fixed: the configuration set for the second round is not taken back, so the
    // round without it has to come first. The main window stays the same, which shows that the
    // menu is put together anew at each opening.
    for (bool allowed : {false, true}) {
        SCOPED_TRACE(allowed);
        if (allowed) {
            Zelk::CorpConfig config{};
            config.configName = "zelk_sysconfig_change_pwd";
            config.configValue = "1";
            m_ctx->SetUserConfig(Zelk::CorpConfigSeq{config});
        }
        Notify(L"btn_system_set", DUI_MSGTYPE_CLICK);
        ASSERT_TRUE(CMenuWnd::IsMenuOpen());
        CMenuWnd* menu = CMenuWnd::GetActiveMenu();
        ASSERT_NE(menu, nullptr);
        EXPECT_NE(menu->FindMenuItem(L"btnsettingmenu_logout"), nullptr);
        EXPECT_EQ(menu->FindMenuItem(L"btnsettingmenu_editpassword") != nullptr, allowed);
        // Its bottom-left corner sits at the button's height, at the window's left edge.
        const RECT rc = menu->GetWindowRect();
        // The menu is placed 5 pixels in from the window's left edge.
        EXPECT_EQ(rc.left, m_frame->GetWindowRect().left + 5);
        menu->Close();
        Pump();
    }
}

TEST_F(MainWindowTest, DefaultRepliesAreWrittenOnceAndNeverOverAUsersChoice)
{
    struct Case {
        bool storeSetting;
        int existingQuick;
        int autoReplies, quickReplies;
    };
    // The rows are traced from the counts. A new account gets 2 automatic and 5 quick replies. A
    // stored "AuotReply" key blocks both lists, whatever its value. With one quick reply of the
    // user's own, the automatic list still gets its 2 entries and the quick list stays at 1, so
    // the two are judged apart.
    const Case cases[] = {
        {false, 0, 2, 5}, // a new account
        {true, 0, 0, 0},  // "AuotReply" stored (even false): the lists are the user's
        {false, 1, 2, 1}, // the user's own quick replies stay alone
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.storeSetting) + " " + std::to_string(c.existingQuick));
        m_ctx->SetExitMode(0);
        // Each row needs an empty settings store. It counts as success when the file was removed
        // or was not there to begin with, as in the first round.
        ASSERT_TRUE(QFile::remove(QString::fromStdWString(m_share.GetConfigDbPath())) ||
                    !QFile::exists(QString::fromStdWString(m_share.GetConfigDbPath())));
        // Opened before the window so that the row's settings are already stored when the sign-in
        // looks at them.
        ASSERT_TRUE(m_config.OpenDB(Quarn::WideToUtf8(m_share.GetConfigDbPath()).c_str()));
        if (c.storeSetting)
            m_config.SetBoolValue("AuotReply", false);
        for (int i = 0; i < c.existingQuick; ++i)
            m_config.AddFasterReplyMessage(Quarn::ReplyMessage{9, "mine", true});
        Open(1);
        EXPECT_EQ(m_config.GetAutoReplyMessageCount(), c.autoReplies);
        EXPECT_EQ(m_config.GetFasterReplyMessageCount(), c.quickReplies);
        if (c.quickReplies == 5) {
            Quarn::ReplyMessageList quick;
            ASSERT_TRUE(m_config.GetFasterReplyMessageList(quick));
            EXPECT_EQ(quick[0].msg_value, "好的，我会尽快给您答复。");
            EXPECT_TRUE(quick[0].selected);
        }
        m_frame->ExitClient(1);
        Pump();
        // Closed after the exit has run, so that the next round can delete the file and open a new
        // one.
        m_config.CloseDB();
        win::testing::ResetUiLoopEnded();
    }
}

// ---- losing and restoring the connection ------------------------------------------------------

namespace {

// Counts in a list already taken from the recorder, for tests that check the same list for several
// calls.
int CountOf(const Calls& calls, const std::string& call)
{
    return static_cast<int>(std::count(calls.begin(), calls.end(), call));
}

} // namespace

// The counts are asked at sign-in (not a period later), and a lost
// connection takes them away until the counts of the new one arrive.
TEST_F(MainWindowTest, OnlineCountsFromSignInAndNoneWhileOffline)
{
    win::testing::VirtualTime time;
    // Without a connection the request only logs its failure.
    auto ice = mainframetest::IceLogCapture::Install();
    Open(1);
    const std::vector<std::string> lines = ice->Take();
    ice->Uninstall();
    // Looks for lines that begin with the request's name; the rest of the line differs with the
    // failure. Exactly one is expected although the clock has not moved, so the request comes from
    // the sign-in and not from the timer.
    EXPECT_EQ(std::count_if(lines.begin(), lines.end(),
                            [](const std::string& l) { return l.rfind("[ReqGetOnlineUser]==>", 0) == 0; }),
              1)
        << "asked at sign-in";
    // Both labels in one text. "12人/0人" shows two counts, and "/" alone means that both labels are
    // empty, which differs from a count of zero.
    auto counts = [&] {
        return WideToUtf8(Find(L"lab_pconliencout")->GetText()) + "/" +
               WideToUtf8(Find(L"lab_mobileonlinecout")->GetText());
    };
    auto answer = [&](int pc, int mobile) { FromIceThread([&] { m_frame->OnSignalOnlineCount(pc, mobile); }); };
    answer(12, 0);
    EXPECT_EQ(counts(), "12人/0人");

    const auto command = ZelkIceLib::GetSingleCommandCoordinatorPrx();
    FromIceThread([&] { command->GetSingalObserver()->SignalPingTimout(command); });
    EXPECT_EQ(counts(), "/");
    // The same answer as before, now after the loss. It has to be dropped, because counts on the
    // screen would suggest a connection that is not there.
    answer(12, 0);
    EXPECT_EQ(counts(), "/") << "an answer of the lost connection";

    // Offline by the user's choice likewise.
    m_frame->Close();
    Pump();
    m_frame.reset();
    win::testing::ResetUiLoopEnded();
    Open(1);
    answer(3, 4);
    EXPECT_EQ(counts(), "3人/4人");
    Send(WM_MENUCLICK, RegisterWindowMessage(L"traymenu_offline"));
    EXPECT_EQ(counts(), "/");
}

// An answer names many users together: the window's own state follows one
// that names the own user, wherever he stands in it, and no other.
TEST_F(MainWindowTest, TheOwnStateFollowsTheAnswersThatNameTheOwnUser)
{
    Open(1);
    CControlUI* status = Find(L"ctr_userstatu");
    ASSERT_NE(status, nullptr);
    Zelk::UserPresenceManagerPtr presence = Zelk::UserPresenceManager::GetInstance();
    // Writes the own state into the cache, then announces a change for the given ids from a second
    // thread, and returns the status image the window shows afterwards. The cache is changed each
    // time, even when the ids do not name the own user.
    auto tell = [&](int pcState, const std::vector<int>& ids) {
        Zelk::PresenceRecord own{};
        own.userID = 10001;
        own.pPresence = pcState;
        own.mPresence = 3;
        presence->SetPresenceRecord(10001, own);
        FromIceThread([&] { presence->GetSignals().TellPresenceChanged(ids); });
        return WideToUtf8(status->GetBkImage());
    };
    EXPECT_NE(tell(2, {42, 43, 10001}).find("sta_busy"), std::string::npos) << "named last";
    EXPECT_NE(tell(1, {10001, 42}).find("sta_leave"), std::string::npos) << "named first";
    // The cache already says 0 here, but the announcement does not name 10001, so the image from
    // the call before must remain. A window that read the cache on every announcement would fail
    // this.
    EXPECT_NE(tell(0, {42, 43}).find("sta_leave"), std::string::npos) << "not named: left as it was";
    // The cache outlives the test: the own user is offline again.
    EXPECT_NE(tell(3, {10001}).find("sta_offline"), std::string::npos);
}

TEST_F(MainWindowTest, TheSecondLossInARowShowsOfflineAndAReconnectRestoresTheSession)
{
    win::testing::VirtualTime time;
    // The presence cache belongs to the process, so an earlier test may have left the own user
    // offline. It is set online before the window reads it.
    Zelk::UserPresenceManager::GetInstance()->UpdatePresence(10001, 0, 0, 0, 0);
    Open(1);
    const auto command = ZelkIceLib::GetSingleCommandCoordinatorPrx();
    ZelkIceLib::SignalNotify* observer = command->GetSingalObserver();
    auto status = [&] { return Find(L"ctr_userstatu")->GetText(); };
    // Checks that an attempt comes at exactly 5000 ms: none after 4999, one after the last
    // millisecond. The attempt is the running total, so waitForReconnect(2) expects 1 before and 2
    // after.
    auto waitForReconnect = [&](int attempt) {
        time.Advance(CMainFrame::kReconnectDelayMs - 1);
        Pump();
        EXPECT_EQ(m_chain->reconnects, attempt - 1);
        time.Advance(1);
        Pump();
        EXPECT_EQ(m_chain->reconnects, attempt);
    };
    ASSERT_EQ(status(), L"在线");
    m_rec.Take();

    // The first report: the cache knows, the window does not show it yet.
    FromIceThread([&] { observer->SignalPingTimout(command); });
    EXPECT_TRUE(m_frame->IsOffline());
    // A short break should not alarm the user. The first loss is counted and noted in the cache,
    // and the status in the window stays online until a second one follows.
    EXPECT_EQ(m_frame->GetRetryCount(), 1);
    EXPECT_EQ(status(), L"在线");
    int pc = 0, mobile = 0;
    ASSERT_TRUE(Zelk::UserPresenceManager::GetInstance()->GetUserPresence(10001, pc, mobile));
    EXPECT_EQ(pc, 3);
    // "Online" from the tray menu arms nothing of its own: the retry is
    // already armed and stays at 5000 ms.
    Send(WM_MENUCLICK, RegisterWindowMessage(L"traymenu_online"));
    waitForReconnect(1);
    // The reconnect begins to flash in the tray once. The online item sent before must not have
    // started a second attempt or moved the timer.
    EXPECT_EQ(CountOf(m_rec.Take(), "Tray.StartReconnectFlash"), 1);

    // The attempt fails with an error that has no row of its own: the second
    // report in a row shows the offline state...
    FromIceThread([&] { observer->SignalError(command, Zelk::CZelkError(2, 0, "")); });
    EXPECT_EQ(m_frame->GetRetryCount(), 2);
    EXPECT_EQ(status(), L"离线");
    EXPECT_TRUE(Find(L"session_offline")->IsVisible());
    // ...and a third does not show it again.
    waitForReconnect(2);
    m_rec.Take();
    FromIceThread([&] { observer->SignalDisconnect(command); });
    EXPECT_EQ(m_frame->GetRetryCount(), 3);
    // The offline icon was already set at the second report. From the third on just the counter
    // rises.
    EXPECT_EQ(CountOf(m_rec.Take(), "Tray.SetStatusIcon 3"), 0);

    // The next attempt gets through on a device the server kept: the device
    // check, the push servant, no new login.
    waitForReconnect(3);
    command->setCookie(new Zelk::LoginLocalCookie(5, 2));
    FromIceThread([&] { observer->SignalSuccess(command); });
    EXPECT_EQ(m_chain->deviceChecks, 1);
    // True: the server still has this device signed in. After the push servant the session is
    // restored directly, and the login counter stays at 0.
    FromIceThread([&] { observer->SignalDeviceState(command, true); });
    EXPECT_EQ(m_chain->callbacks, 1);
    m_rec.Take();
    FromIceThread([&] { observer->SignalSetCallback(command); });
    Pump();
    EXPECT_EQ(m_chain->relogins, 0);
    const Calls restored = m_rec.Take();
    EXPECT_TRUE(Contains(restored, "Tray.StopReconnectFlash"));
    // The session list is fetched again, because messages may have come in while there was no
    // connection.
    EXPECT_TRUE(Contains(restored, "GetSessionList"));
    EXPECT_TRUE(Contains(restored, "Tray.SetStatusIcon 0"));
    EXPECT_FALSE(m_frame->IsOffline());
    EXPECT_FALSE(m_frame->IsReconnecting());
    EXPECT_EQ(m_frame->GetRetryCount(), 0);
    EXPECT_EQ(status(), L"在线");
    EXPECT_FALSE(Find(L"session_offline")->IsVisible());
    // The timed work runs again: the online count on its 30000 ms timer.
    EXPECT_TRUE(time.IsTimerArmed(Wnd(), kTimerOnlineCount));

    // A loss after that counts from one again.
    FromIceThread([&] { observer->SignalPingTimout(command); });
    // The success has put the counter back to 0, so this loss is again the first of a row and is
    // not shown.
    EXPECT_EQ(m_frame->GetRetryCount(), 1);
    EXPECT_EQ(status(), L"在线");
}

TEST_F(MainWindowTest, AReconnectThatCannotGoOnIsTriedAgainAfter5000Ms)
{
    using Cookie = Zelk::LoginLocalCookie;
    struct Case {
        const char* name;
        bool connectStarts, callbackSent, loginSent, deviceCheckSent;
        // What the coordinator reports after the attempt started.
        std::function<void(const CoordinatorProxyPtr&)> drive;
    };
    // Each row breaks the reconnect at a different step, by a flag that makes the step report
    // failure or by a cookie nothing is known about. Cookie 3 leads to the push servant and a new
    // login, cookie 5 to the device check first. In the first row no connection starts, so there
    // is nothing to report.
    const Case cases[] = {
        {"no command connection starts", false, true, true, true, nullptr},
        {"push servant not registered for a new login", true, false, true, true,
         [](const CoordinatorProxyPtr& c) {
             c->setCookie(new Cookie(3, 2));
             c->GetSingalObserver()->SignalSuccess(c);
         }},
        {"push servant not registered after the device check", true, false, true, true,
         [](const CoordinatorProxyPtr& c) {
             c->setCookie(new Cookie(5, 2));
             c->GetSingalObserver()->SignalSuccess(c);
             c->GetSingalObserver()->SignalDeviceState(c, false);
         }},
        {"login not sent", true, true, false, true,
         [](const CoordinatorProxyPtr& c) {
             c->setCookie(new Cookie(3, 2));
             c->GetSingalObserver()->SignalSetCallback(c);
         }},
        {"device check not sent", true, true, true, false,
         [](const CoordinatorProxyPtr& c) {
             c->setCookie(new Cookie(5, 2));
             c->GetSingalObserver()->SignalSuccess(c);
         }},
        {"unknown cookie", true, true, true, true,
         [](const CoordinatorProxyPtr& c) {
             c->setCookie(new Cookie(7, 2));
             c->GetSingalObserver()->SignalSuccess(c);
         }},
    };
    win::testing::VirtualTime time;
    Open(1);
    const auto command = ZelkIceLib::GetSingleCommandCoordinatorPrx();
    // This loss arms the timer for the first row. Each later row lives on the timer that the
    // failure before it has armed, so a step that failed without arming it would stop the loop at
    // the assertion.
    FromIceThread([&] { command->GetSingalObserver()->SignalPingTimout(command); });
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Set before the clock moves, because the attempt reads the flags as soon as the timer
        // fires.
        m_chain->connectStarts = c.connectStarts;
        m_chain->callbackSent = c.callbackSent;
        m_chain->loginSent = c.loginSent;
        m_chain->deviceCheckSent = c.deviceCheckSent;
        const int before = m_chain->reconnects;
        ASSERT_TRUE(time.IsTimerArmed(Wnd(), kTimerReconnect));
        time.Advance(CMainFrame::kReconnectDelayMs);
        Pump();
        // Holds for the first row as well: the chain counts an attempt even when it reports that
        // no connection could be started.
        ASSERT_EQ(m_chain->reconnects, before + 1);
        if (c.drive)
            FromIceThread([&] { c.drive(command); });
        Pump();
        EXPECT_TRUE(m_frame->IsReconnecting());
        EXPECT_TRUE(time.IsTimerArmed(Wnd(), kTimerReconnect));
    }
    // Still trying: the next attempt comes 5000 ms later, as always.
    const int before = m_chain->reconnects;
    time.Advance(CMainFrame::kReconnectDelayMs);
    Pump();
    EXPECT_EQ(m_chain->reconnects, before + 1);
}

TEST_F(MainWindowTest, GoingOnlineAfterOfflineByRequestReconnectsAfter1000Ms)
{
    win::testing::VirtualTime time;
    Zelk::UserPresenceManager::GetInstance()->UpdatePresence(10001, 0, 0, 0, 0);
    Open(1);
    Send(WM_MENUCLICK, RegisterWindowMessage(L"traymenu_offline"));
    EXPECT_EQ(Find(L"ctr_userstatu")->GetText(), L"离线");
    // The window's own closing is no loss: nothing is armed by itself.
    Pump();
    EXPECT_FALSE(time.IsTimerArmed(Wnd(), kTimerReconnect));
    // IsOffline speaks of a lost connection, not of the status shown. After going offline by
    // choice it stays false while the label reads offline.
    EXPECT_FALSE(m_frame->IsOffline());

    // Busy is chosen instead of online to show that any status other than offline can bring the
    // connection back. The attempt comes at 999 + 1 = 1000 ms.
    Send(WM_MENUCLICK, RegisterWindowMessage(L"traymenu_busy"));
    time.Advance(999);
    Pump();
    EXPECT_EQ(m_chain->reconnects, 0);
    time.Advance(1);
    Pump();
    EXPECT_EQ(m_chain->reconnects, 1);
}
