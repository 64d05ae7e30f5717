// The least of the main window: the modal login at initialisation, the exit
// routine with its modes and the reactions to the command connection.
#include "main/MainFrame.h"

#include "LoginTestSupport.h"
#include "ZelkLoginDB.h"
#include "ZelkShareData.h"

#include "login/LoginChain.h"
#include "login/LoginCookie.h"
#include "main/WinMessageBox.h"

#include <win/MessageLoop.h>
#include <win/testing/LoopState.h>
#include <win/testing/VirtualTime.h>

#include <QApplication>

#include <gtest/gtest.h>

#include <thread>

using namespace DuiLib;
using ZelkIceLib::CoordinatorProxyPtr;

namespace {

void Pump(int rounds = 10)
{
    for (int i = 0; i < rounds; ++i)
        QApplication::processEvents(QEventLoop::AllEvents, 5);
}

class RecordingChain : public Zelk::ILoginChain {
public:
    bool ConnectIndexRouter(const std::string&, int, bool, int type, int data) override
    {
        indexCookies.emplace_back(type, data);
        return true;
    }
    bool BeginReqLogin(const Zelk::ZelkEndpointSeq&, const std::string&) override { return true; }
    void ReqCorpInfo(const CoordinatorProxyPtr&, int) override {}
    void ReqRegisterDevice(const CoordinatorProxyPtr&) override {}
    void SetCallback(const CoordinatorProxyPtr&, win::HWND) override { ++callbacks; }
    void ReqLogin(const CoordinatorProxyPtr&, const std::string&, const std::string&) override {}
    bool QueryLoginName(int, std::wstring&) override { return false; }
    sigslot::signal1<const CoordinatorProxyPtr>* LoginFinishedSignal() override { return nullptr; }
    bool ConnectCommand() override
    {
        ++reconnects;
        return true;
    }
    void ReqGetDeviceState(const CoordinatorProxyPtr&) override { ++deviceChecks; }
    void Reconnect(const CoordinatorProxyPtr&) override { ++relogins; }
    void Logout() override { ++logouts; }

    std::vector<std::pair<int, int>> indexCookies;
    int callbacks = 0, reconnects = 0, deviceChecks = 0, relogins = 0, logouts = 0;
};

class MainFrameTest : public ::testing::Test {
protected:
    MainFrameTest()
    {
        EXPECT_TRUE(m_login.OpenDB(Quarn::WideToUtf8(m_share.GetLoginDbPath()).c_str()));
        m_ctx = new Zelk::LoginUnities(&m_share, &m_login, Zelk::PasswordCipherSettings::Defaults());
        Zelk::LoginUnities::SetInstanceForTesting(m_ctx);
        m_chain = std::make_shared<RecordingChain>();
        Zelk::SetLoginChain(m_chain);
        SetMessageBoxShownHook([this](CWinMessageBox& box) {
            m_boxes.push_back(box.GetMessageText());
            box.Close(IDOK);
        });
    }
    ~MainFrameTest() override
    {
        if (m_frame && m_frame->GetHWND())
            m_frame->Close();
        Pump();
        m_frame.reset();
        SetMessageBoxShownHook(nullptr);
        Zelk::SetLoginChain(nullptr);
        Zelk::LoginUnities::SetInstanceForTesting(nullptr);
        ZelkIceLib::GetSingleCommandCoordinatorPrx()->setCookie(nullptr);
        win::testing::ResetUiLoopEnded();
    }

    void Open(UINT loginResult)
    {
        m_frame.reset(new CMainFrame(&m_share, &m_login));
        m_frame->SetLoginRunner([loginResult](CMainFrame&) { return loginResult; });
        ASSERT_TRUE(m_frame->Create(nullptr, L"提示", WS_VISIBLE | WS_OVERLAPPEDWINDOW, 0));
        Pump();
    }
    bool Gone() const { return !m_frame->GetHWND() || !win::IsWindow(m_frame->GetHWND()); }
    template <class Emit>
    void FromIceThread(Emit emit)
    {
        std::thread(emit).join();
        Pump();
    }

    ZelkTest::ScopedDataRoot m_root;
    Quarn::CZelkShareData m_share;
    Quarn::CZelkLoginDB m_login;
    Zelk::LoginUnitiesPtr m_ctx;
    std::shared_ptr<RecordingChain> m_chain;
    std::unique_ptr<CMainFrame> m_frame;
    std::vector<std::wstring> m_boxes;
};

} // namespace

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
    const std::wstring tag = m_ctx->GetDataRootTag(L"Main");
    EXPECT_EQ(tag.find(L' '), std::wstring::npos);
    EXPECT_EQ(tag.find(L'/'), std::wstring::npos);
    EXPECT_EQ(win::GetWindowClass(m_frame->GetHWND()), tag);
    EXPECT_EQ(CMainFrame::GetMainHwnd(), m_frame->GetHWND());
}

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
        Quarn::AccountInfo info;
        info.account = L"alice";
        info.password = L"0123456789ABCDEF0123456789ABCDEF";
        info.isrememberpwd = true;
        m_login.SaveAccount(info);
        m_login.SetCurrentAccount(L"alice");
        m_chain->logouts = 0;
        Open(1);
        if (c.mode == 3)
            m_frame->PostMessage(CMainFrame::UM_KICKED_OFF);
        else
            m_frame->ExitClient(c.mode);
        Pump();
        EXPECT_TRUE(Gone());
        EXPECT_EQ(m_ctx->GetExitMode(), c.mode);
        EXPECT_EQ(m_chain->logouts, c.logouts);
        Quarn::AccountList accounts;
        m_login.GetAccountList(accounts);
        EXPECT_EQ(!accounts[L"alice"].password.empty(), c.passwordKept);
        EXPECT_EQ(win::RunMessageLoop(), 0);
        win::testing::ResetUiLoopEnded();
    }
}

TEST_F(MainFrameTest, AnInvalidDeviceForgetsTheServerAndRestartsWithModeTwo)
{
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
    m_ctx->SetExitMode(0);
    Open(1);
    FromIceThread([&] { command->GetSingalObserver()->SignalError(command, Zelk::CZelkError(2, 9, "lost")); });
    EXPECT_TRUE(m_frame->IsReconnecting());
    time.Advance(CMainFrame::kReconnectDelayMs - 1);
    Pump();
    EXPECT_EQ(m_chain->reconnects, 0);
    // A second loss report while reconnecting changes nothing.
    FromIceThread([&] { command->GetSingalObserver()->SignalPingTimout(command); });
    time.Advance(1);
    Pump();
    EXPECT_EQ(m_chain->reconnects, 1);

    command->setCookie(new Zelk::LoginLocalCookie(5, 2));
    FromIceThread([&] { command->GetSingalObserver()->SignalSuccess(command); });
    EXPECT_EQ(m_chain->deviceChecks, 1);
    FromIceThread([&] { command->GetSingalObserver()->SignalDeviceState(command, false); });
    EXPECT_EQ(m_chain->callbacks, 1);
    FromIceThread([&] { command->GetSingalObserver()->SignalSetCallback(command); });
    EXPECT_EQ(m_chain->relogins, 1);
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
    EXPECT_EQ(m_chain->indexCookies[0], std::make_pair(4, 2));
}
