// The login window on a private data root, with the login chain's steps
// recorded instead of sent: what the window shows and which step it starts
// for each signal of the coordinators.
#include "login/LoginFrame.h"

#include "LoginTestSupport.h"
#include "ZelkLoginDB.h"
#include "ZelkShareData.h"

#include "login/LoginChain.h"
#include "main/ComboEx.h"
#include "main/WinMessageBox.h"

#include <EventWait.h>

#include <win/MessageWindow.h>

#include <QApplication>
#include <QDir>
#include <QKeyEvent>
#include <QLineEdit>
#include <QTest>
#include <QToolTip>
#include <QWidget>

#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <thread>

using zelktest::Pump;

using namespace DuiLib;
using ZelkIceLib::CoordinatorProxyPtr;
namespace fs = std::filesystem;

namespace {

// Records the steps the window starts.
class RecordingChain : public Zelk::ILoginChain {
public:
    struct Connect {
        std::string host;
        int port, type, data;
    };
    bool ConnectIndexRouter(const std::string& host, int port, bool, int type, int data) override
    {
        connects.push_back({host, port, type, data});
        return connectStarts;
    }
    bool BeginReqLogin(const Zelk::ZelkEndpointSeq&, const std::string&) override
    {
        ++logins;
        return loginStarts;
    }
    void ReqCorpInfo(const CoordinatorProxyPtr&, int type) override
    {
        corpInfo.push_back(type);
        onUiThread = win::IsUiThread();
    }
    void ReqRegisterDevice(const CoordinatorProxyPtr&) override { ++registrations; }
    bool SetCallback(const CoordinatorProxyPtr&, win::HWND) override
    {
        ++callbacks;
        return true;
    }
    void ReqLogin(const CoordinatorProxyPtr&, const std::string& account, const std::string& password) override
    {
        sentAccount = account;
        sentPassword = password;
    }
    bool QueryLoginName(int, std::wstring& name) override
    {
        name = loginName;
        return !loginName.empty();
    }
    sigslot::signal1<const CoordinatorProxyPtr>* LoginFinishedSignal() override { return &loginFinished; }
    bool ConnectCommand() override { return false; }
    bool ReqGetDeviceState(const CoordinatorProxyPtr&) override { return true; }
    bool Reconnect(const CoordinatorProxyPtr&) override { return true; }
    void Logout() override {}

    std::vector<Connect> connects;
    std::vector<int> corpInfo;
    int logins = 0, registrations = 0, callbacks = 0;
    bool connectStarts = true, loginStarts = true, onUiThread = false;
    std::string sentAccount, sentPassword;
    std::wstring loginName;
    sigslot::signal1<const CoordinatorProxyPtr> loginFinished;
};

class TestLoginFrame : public CLoginFrame {
public:
    using CLoginFrame::CLoginFrame;
    UINT Result() const { return ModalResult(); }
};

class LoginFrameTest : public ::testing::Test {
protected:
    LoginFrameTest()
    {
        unsetenv("ZELK_STANDIN_HOST");
        unsetenv("ZELK_STANDIN_ROUTER_PORT");
        EXPECT_TRUE(m_login.OpenDB(Quarn::WideToUtf8(m_share.GetLoginDbPath()).c_str()));
        m_cipher = Zelk::PasswordCipherSettings::Defaults();
        Zelk::LoginUnities::SetInstanceForTesting(new Zelk::LoginUnities(&m_share, &m_login, m_cipher));
        m_chain = std::make_shared<RecordingChain>();
        Zelk::SetLoginChain(m_chain);
        SetMessageBoxShownHook([this](CWinMessageBox& box) {
            m_boxes.push_back(box.GetMessageText());
            box.Close(m_boxAnswer);
        });
    }
    ~LoginFrameTest() override
    {
        if (m_frame && m_frame->GetHWND())
            m_frame->Close(2);
        Pump();
        m_frame.reset();
        SetMessageBoxShownHook(nullptr);
        Zelk::SetLoginChain(nullptr);
        Zelk::LoginUnities::SetInstanceForTesting(nullptr);
        for (const auto& c : Coordinators())
            c->setCookie(nullptr);
    }

    static std::vector<CoordinatorProxyPtr> Coordinators()
    {
        return {ZelkIceLib::GetSingleIndexCoordinatorPrx(), ZelkIceLib::GetSingleActiveCoordinatorPrx(),
                ZelkIceLib::GetSingleCommandCoordinatorPrx()};
    }

    // A server whose corporation data and device registration are stored,
    // so the window starts on the login form.
    void KnownServer()
    {
        m_login.SetCurrentServerIp(L"10.0.0.8");
        m_login.SetCurrentServerPort(4064);
        auto ctx = Zelk::LoginUnities::GetInstance();
        m_share.SetLoginInfo(L"", L"", L"10.0.0.8", 0);
        Zelk::GetCorpInfoNewResponse info;
        info.retCode = 0;
        info.corp.corpID = 1001;
        Zelk::GetCorpUrlResponse urls;
        Zelk::CorpUrl router;
        router.serverType = 0;
        router.serverProtocol = 2;
        router.serverIP = "10.0.0.8";
        router.port = 4064;
        router.instanceName = "Glacier2-SSL";
        urls.urlList.push_back(router);
        Zelk::GetSystemConfigResponse config;
        ASSERT_TRUE(ctx->SaveCorpInfo(info));
        ASSERT_TRUE(ctx->SaveCorpUrl(urls));
        ASSERT_TRUE(ctx->SaveSystemConfig(config));
        Zelk::RegisterDeviceResponse registration;
        registration.deviceRegId = 77;
        const std::string key = "-----BEGIN PRIVATE KEY-----\nk\n-----END PRIVATE KEY-----\n";
        registration.privateKey.assign(key.begin(), key.end());
        registration.certificate.assign(key.begin(), key.end());
        ASSERT_TRUE(ctx->SaveDeviceRegistration(registration));
    }

    void Remember(const std::wstring& account, const std::wstring& password, bool remember, bool autoLogin,
                  const std::wstring& phone = L"")
    {
        Quarn::AccountInfo info;
        info.account = account;
        info.password = password;
        info.isrememberpwd = remember;
        info.isautologin = autoLogin;
        info.phonenumber = phone;
        info.loginflag = phone.empty() ? 0 : 1;
        ASSERT_TRUE(m_login.SaveAccount(info));
        ASSERT_TRUE(m_login.SetCurrentAccount(account.c_str()));
    }

    void Open(const std::vector<std::wstring>& args = {})
    {
        m_frame.reset(new TestLoginFrame(&m_share, &m_login));
        m_frame->SetArguments(args);
        ASSERT_TRUE(m_frame->Create(nullptr, L"Zelk", UI_WNDSTYLE_DIALOG, 0));
        m_frame->ShowWindow(true, true);
        Pump();
        m_frame->GetPaintManager().UpdateLayout();
    }

    template <class T = CControlUI>
    T* Find(const wchar_t* name)
    {
        return m_frame->FindControl<T>(name);
    }
    CComboEx* Account() { return Find<CComboEx>(L"login_edt_acount"); }
    CEditUI* Password() { return Find<CEditUI>(L"login_edt_password"); }
    bool Checked(const wchar_t* name) { return Find<CCheckBoxUI>(name)->IsSelected(); }
    std::wstring ErrorText() { return Find<CRichEditUI>(L"backwnd_label_tip")->GetText(); }

    void Click(const wchar_t* name)
    {
        m_frame->GetPaintManager().SendNotify(Find(name), DUI_MSGTYPE_CLICK);
        Pump();
    }
    void TypeAccount(const std::wstring& text)
    {
        Account()->SetEditText(text);
        m_frame->GetPaintManager().SendNotify(Account()->GetEdit(), DUI_MSGTYPE_TEXTCHANGED);
        Pump();
    }

    // Emits on another thread, as the coordinators do.
    template <class Emit>
    void FromIceThread(Emit emit)
    {
        std::thread(emit).join();
        Pump();
    }
    void Signal(const CoordinatorProxyPtr& c, int type, int data,
                sigslot::signal1<const CoordinatorProxyPtr&> ZelkIceLib::SignalNotify::*which)
    {
        c->setCookie(new Zelk::LoginLocalCookie(type, data));
        FromIceThread([&] { (c->GetSingalObserver()->*which)(c); });
    }
    void Error(int code, const std::string& text = "server says no")
    {
        const auto c = ZelkIceLib::GetSingleCommandCoordinatorPrx();
        FromIceThread([&] { c->GetSingalObserver()->SignalError(c, Zelk::CZelkError(0, code, text)); });
    }

    std::string Encrypted(const std::string& plain)
    {
        auto ctx = Zelk::LoginUnities::GetInstance();
        return ctx->EncryptPassword(plain, ctx->GetCorpAuthType());
    }

    ZelkTest::ScopedDataRoot m_root;
    Quarn::CZelkShareData m_share;
    Quarn::CZelkLoginDB m_login;
    Zelk::PasswordCipherSettings m_cipher;
    std::shared_ptr<RecordingChain> m_chain;
    std::unique_ptr<TestLoginFrame> m_frame;
    std::vector<std::wstring> m_boxes;
    UINT m_boxAnswer = IDOK;
};

} // namespace

TEST_F(LoginFrameTest, RememberedAccountShowsThePlaceholderAndSendsTheStoredPassword)
{
    KnownServer();
    const std::wstring stored = Quarn::Utf8ToWide(Encrypted("secret"));
    Remember(L"alice", stored, true, false);
    Open();
    EXPECT_EQ(m_frame->GetCurrentPage(), CLoginFrame::kPageLogin);
    EXPECT_EQ(Account()->GetEditText(), L"alice");
    EXPECT_EQ(Password()->GetText(), CLoginFrame::PasswordPlaceholder());
    EXPECT_EQ(CLoginFrame::PasswordPlaceholder().size(), 10u);
    EXPECT_TRUE(Checked(L"btn_remember_password"));
    EXPECT_EQ(m_frame->PasswordToSend(L"alice"), stored);

    // A newly typed password is sent encrypted, not the stored one.
    Password()->SetText(L"n3w");
    EXPECT_EQ(m_frame->PasswordToSend(L"alice"), Quarn::Utf8ToWide(Encrypted("n3w")));
}

// The program shows the login window before the client is loaded; the
// controller then takes it over. What the user did meanwhile is handled after
// the window was filled in, in order; a window closed meanwhile leaves
// nothing to run.
TEST_F(LoginFrameTest, AWindowShownBeforeTheControllerIsTakenOverWithWhatTheUserDidMeanwhile)
{
    KnownServer();
    Remember(L"alice", Quarn::Utf8ToWide(Encrypted("secret")), true, false);
    auto window = std::make_unique<CLoginWindow>(L"LoginEarly");
    ASSERT_TRUE(window->Create(nullptr, L"Zelk", UI_WNDSTYLE_DIALOG, 0));
    window->ShowWindow(true, true);
    Pump();
    CLoginWindow* shown = window.get();
    auto* tab = shown->FindControl<CTabLayoutUI>(L"tab_layout");
    ASSERT_NE(tab, nullptr);
    EXPECT_EQ(shown->FindControl<CComboEx>(L"login_edt_acount")->GetEditText(), L"");
    shown->GetPaintManager().SendNotify(shown->FindControl(L"btn_config"), DUI_MSGTYPE_CLICK);
    Pump();
    EXPECT_EQ(tab->GetCurSel(), 0);

    m_frame.reset(new TestLoginFrame(&m_share, &m_login));
    m_frame->SetArguments({});
    m_frame->Attach(std::move(window));
    Pump();
    EXPECT_EQ(m_frame->GetHWND(), shown->GetHWND());
    EXPECT_EQ(Account()->GetEditText(), L"alice");
    EXPECT_EQ(Password()->GetText(), CLoginFrame::PasswordPlaceholder());
    EXPECT_EQ(m_frame->GetCurrentPage(), CLoginFrame::kPageServer);
    Click(L"btn_cancel");
    EXPECT_EQ(m_frame->GetCurrentPage(), CLoginFrame::kPageLogin);

    auto closed = std::make_unique<CLoginWindow>(L"LoginClosed");
    ASSERT_TRUE(closed->Create(nullptr, L"Zelk", UI_WNDSTYLE_DIALOG, 0));
    closed->Close(2);
    Pump();
    TestLoginFrame late(&m_share, &m_login);
    late.Attach(std::move(closed));
    EXPECT_EQ(late.GetHWND(), nullptr);
    EXPECT_EQ(late.ShowModal(), 2u);
}

// The program reads the login window's markup on a thread beside the
// application's start and the window builds it: the same window as one that
// reads its file, with its edit boxes in place. The markup is taken once; a
// source with nothing (the reading not done yet) leaves the window to read
// its file.
TEST_F(LoginFrameTest, AWindowBuiltFromMarkupReadOnAnotherThreadIsTheWindowOfItsFile)
{
    std::unique_ptr<CDialogBuilder> markup;
    std::thread reader([&markup] { markup = CLoginWindow::LoadSkin(CPaintManagerUI::GetInstancePath()); });
    reader.join();
    ASSERT_TRUE(markup && markup->HasMarkup());
    EXPECT_EQ(CLoginWindow::LoadSkin(CPaintManagerUI::GetInstancePath() + L"missing/"), nullptr);

    int taken = 0;
    auto prepared = std::make_unique<CLoginWindow>(L"LoginPrepared");
    prepared->SetSkinSource([&] {
        ++taken;
        return std::move(markup);
    });
    auto unready = std::make_unique<CLoginWindow>(L"LoginUnready");
    unready->SetSkinSource([] { return std::unique_ptr<CDialogBuilder>(); });
    auto own = std::make_unique<CLoginWindow>(L"LoginOwn");
    for (CLoginWindow* window : {prepared.get(), unready.get(), own.get()})
        ASSERT_TRUE(window->Create(nullptr, L"Zelk", UI_WNDSTYLE_DIALOG, 0));
    EXPECT_EQ(taken, 1);

    const SIZE size = own->GetPaintManager().GetInitSize();
    for (CLoginWindow* window : {prepared.get(), unready.get()}) {
        SCOPED_TRACE(window == prepared.get() ? "prepared" : "unready");
        const SIZE built = window->GetPaintManager().GetInitSize();
        EXPECT_EQ(built.cx, size.cx);
        EXPECT_EQ(built.cy, size.cy);
        EXPECT_EQ(window->GetPaintManager().GetFont(0), own->GetPaintManager().GetFont(0));
        for (const wchar_t* name : {L"tab_layout", L"btn_login", L"btn_remember_password", L"page_back"})
            EXPECT_NE(window->FindControl(name), nullptr) << Quarn::WideToUtf8(name);
        for (const wchar_t* name : {L"login_edt_password", L"edt_url", L"edt_port"}) {
            auto* edit = window->FindControl<CEditUI>(name);
            ASSERT_NE(edit, nullptr) << Quarn::WideToUtf8(name);
            EXPECT_NE(edit->GetNativeWidget(), nullptr) << Quarn::WideToUtf8(name);
        }
        EXPECT_EQ(window->FindControl<CComboEx>(L"login_edt_acount")->GetEditText(), L"");
    }
    for (CLoginWindow* window : {prepared.get(), unready.get(), own.get()})
        window->Close(2);
    Pump();
}

TEST_F(LoginFrameTest, StoredPlainPasswordsAreEncryptedWhenLoadedAndEncryptedOnesKept)
{
    KnownServer();
    const std::wstring encrypted = Quarn::Utf8ToWide(Encrypted("other"));
    Remember(L"bob", encrypted, true, false);
    Remember(L"alice", L"plain-secret", true, false);
    Open();
    EXPECT_EQ(m_frame->PasswordToSend(L"alice"), Quarn::Utf8ToWide(Encrypted("plain-secret")));
    TypeAccount(L"bob");
    EXPECT_EQ(m_frame->PasswordToSend(L"bob"), encrypted);
}

TEST_F(LoginFrameTest, TypingAnAccountShowsItsRecordOrClearsTheBoxes)
{
    KnownServer();
    Remember(L"bob", Quarn::Utf8ToWide(Encrypted("b")), true, true);
    Remember(L"alice", Quarn::Utf8ToWide(Encrypted("a")), false, false);
    Open();
    EXPECT_EQ(Account()->GetItemCount(), 2);

    TypeAccount(L"bob");
    EXPECT_EQ(Password()->GetText(), CLoginFrame::PasswordPlaceholder());
    EXPECT_TRUE(Checked(L"btn_remember_password"));
    EXPECT_TRUE(Checked(L"btn_auto_login"));
    for (const wchar_t* typed : {L"bo", L"carol"}) {
        TypeAccount(typed);
        EXPECT_EQ(Password()->GetText(), L"");
        EXPECT_FALSE(Checked(L"btn_remember_password"));
        EXPECT_FALSE(Checked(L"btn_auto_login"));
    }

    // Emptied by the keyboard, the box stays empty: the remembered account
    // does not come back, so what is typed next is all there is.
    TypeAccount(L"bob");
    auto* line = qobject_cast<QLineEdit*>(Account()->GetEdit()->GetNativeWidget());
    ASSERT_NE(line, nullptr);
    line->setFocus();
    line->selectAll();
    QTest::keyClick(line, Qt::Key_Backspace);
    Pump();
    EXPECT_EQ(Account()->GetEditText(), L"");
    EXPECT_EQ(Password()->GetText(), L"");
    QTest::keyClicks(line, QStringLiteral("alice"));
    Pump();
    EXPECT_EQ(Account()->GetEditText(), L"alice");
}

TEST_F(LoginFrameTest, AutoLoginStartsTheChainWithoutUserAction)
{
    KnownServer();
    Remember(L"alice", Quarn::Utf8ToWide(Encrypted("a")), true, true);
    Open();
    Pump();
    ASSERT_EQ(m_chain->connects.size(), 1u);
    EXPECT_EQ(m_chain->connects[0].host, "10.0.0.8");
    EXPECT_EQ(m_chain->connects[0].port, 4064);
    EXPECT_EQ(m_chain->connects[0].type, 1);
    EXPECT_EQ(m_chain->connects[0].data, 1);
    EXPECT_TRUE(m_frame->IsLoginPending());
}

TEST_F(LoginFrameTest, LoginNeedsAnAccountAndAPassword)
{
    KnownServer();
    Open();
    Click(L"btn_login");
    EXPECT_EQ(QToolTip::text().toStdWString(), L"请您输入帐号再登录");
    TypeAccount(L"  ");
    Click(L"btn_login");
    EXPECT_EQ(QToolTip::text().toStdWString(), L"请您输入帐号再登录");
    TypeAccount(L"alice");
    Click(L"btn_login");
    EXPECT_EQ(QToolTip::text().toStdWString(), L"请您输入密码再登录");
    EXPECT_TRUE(m_chain->connects.empty());

    m_chain->connectStarts = false;
    Password()->SetText(L"x");
    Click(L"btn_login");
    EXPECT_EQ(m_frame->GetCurrentPage(), CLoginFrame::kPageBack);
    EXPECT_EQ(ErrorText(), L"客户端系统内部错误");
}

TEST_F(LoginFrameTest, TheChainRunsStepByStepOnTheUserInterfaceThreadAndRemembersTheAccount)
{
    KnownServer();
    Open();
    TypeAccount(L"user001");
    Password()->SetText(L"123456");
    Find<CCheckBoxUI>(L"btn_remember_password")->Selected(true);
    Click(L"btn_login");
    ASSERT_EQ(m_chain->connects.size(), 1u);
    EXPECT_EQ(m_share.GetLoginFlag(), false);

    const auto index = ZelkIceLib::GetSingleIndexCoordinatorPrx();
    const auto active = ZelkIceLib::GetSingleActiveCoordinatorPrx();
    const auto command = ZelkIceLib::GetSingleCommandCoordinatorPrx();
    Signal(index, 1, 1, &ZelkIceLib::SignalNotify::SignalSuccess);
    EXPECT_EQ(m_chain->corpInfo, std::vector<int>{1});
    EXPECT_TRUE(m_chain->onUiThread);
    Signal(active, 2, 1, &ZelkIceLib::SignalNotify::SignalSuccess);
    EXPECT_EQ(m_chain->registrations, 1);
    Signal(active, 2, 1, &ZelkIceLib::SignalNotify::SignalHandle);
    EXPECT_EQ(m_chain->logins, 1);
    EXPECT_EQ(m_frame->GetCurrentPage(), CLoginFrame::kPageLogining);
    EXPECT_EQ(Find<CLabelUI>(L"loding_label_tip")->GetText(), L"正在登录");
    EXPECT_TRUE(m_share.GetLoginFlag());
    EXPECT_EQ(m_share.GetAccount(), L"user001");
    Signal(command, 3, 1, &ZelkIceLib::SignalNotify::SignalSuccess);
    EXPECT_EQ(m_chain->callbacks, 1);
    Signal(command, 3, 1, &ZelkIceLib::SignalNotify::SignalSetCallback);
    EXPECT_EQ(m_chain->sentAccount, "user001");
    EXPECT_EQ(m_chain->sentPassword, Encrypted("123456"));
    Signal(command, 3, 1, &ZelkIceLib::SignalNotify::SignalHandle);
    EXPECT_EQ(m_frame->Result(), 1u);

    Quarn::AccountList accounts;
    m_login.GetAccountList(accounts);
    ASSERT_EQ(accounts.count(L"user001"), 1u);
    EXPECT_EQ(accounts[L"user001"].password, Quarn::Utf8ToWide(Encrypted("123456")));
    EXPECT_TRUE(accounts[L"user001"].isrememberpwd);
    EXPECT_EQ(m_login.GetCurrentAccount(), L"user001");
    EXPECT_EQ(m_login.GetCurrentServerIp(), L"10.0.0.8");
}

TEST_F(LoginFrameTest, EachErrorCodeHasItsMessage)
{
    KnownServer();
    struct Case {
        int code;
        const char* lockTime; // null: no setting
        std::wstring text;
    };
    const Case cases[] = {
        {101, nullptr, L"登录异常，请稍后重试或者联系管理员[101]"},
        {102, nullptr, L"登录异常，请稍后重试或者联系管理员[102]"},
        {326, nullptr, L"密码错误次数过多，请10分钟后重试或者联系管理员[326]"},
        {326, "0", L"密码错误次数过多，请10分钟后重试或者联系管理员[326]"},
        {326, "30", L"密码错误次数过多，请30分钟后重试或者联系管理员[326]"},
        {3100, nullptr, L"系统内部错误，操作失败[3100]"},
        {3101, nullptr, L"系统内部错误，操作失败[3101]"},
        {310, nullptr, L"server says no"},
        {201, nullptr, L"server says no"},
    };
    Open();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.code);
        Zelk::CorpConfigSeq config;
        if (c.lockTime) {
            Zelk::CorpConfig entry{};
            entry.configName = "zelk_config_user_lock_time";
            entry.configValue = c.lockTime;
            entry.configState = 0;
            config.push_back(entry);
        }
        Zelk::LoginUnities::GetInstance()->SetUserConfig(config);
        Error(c.code);
        EXPECT_EQ(m_frame->GetCurrentPage(), CLoginFrame::kPageBack);
        EXPECT_EQ(ErrorText(), c.text);
        EXPECT_EQ(m_frame->GetErrorCode(), c.code);
    }
    const auto index = ZelkIceLib::GetSingleIndexCoordinatorPrx();
    FromIceThread([&] { index->GetSingalObserver()->SignalDisconnect(index); });
    EXPECT_EQ(ErrorText(), L"连接断开");
}

TEST_F(LoginFrameTest, BackLeadsToTheFormOrToTheServerSettings)
{
    KnownServer();
    Remember(L"alice", Quarn::Utf8ToWide(Encrypted("a")), true, false);
    Open();
    m_share.SetLoginFlag(true);
    Error(310);
    Click(L"backwnd_btn_back");
    EXPECT_EQ(m_frame->GetCurrentPage(), CLoginFrame::kPageLogin);
    EXPECT_EQ(Password()->GetText(), L"");

    for (int code : {201, 221}) {
        Error(code);
        Click(L"backwnd_btn_back");
        EXPECT_EQ(m_frame->GetCurrentPage(), CLoginFrame::kPageServer) << code;
    }
    m_share.SetLoginFlag(false);
    Error(102);
    Click(L"backwnd_btn_back");
    EXPECT_EQ(m_frame->GetCurrentPage(), CLoginFrame::kPageServer);
}

TEST_F(LoginFrameTest, TabMovesThroughTheBoxesOfAPageInOrder)
{
    auto tabFrom = [](CEditUI* edit, bool back) {
        QWidget* from = edit->GetNativeWidget();
        QApplication::setActiveWindow(from->window());
        from->setFocus(Qt::OtherFocusReason);
        QKeyEvent key(QEvent::KeyPress, back ? Qt::Key_Backtab : Qt::Key_Tab,
                      back ? Qt::ShiftModifier : Qt::NoModifier);
        QApplication::sendEvent(from, &key);
        Pump();
        return QApplication::focusWidget();
    };
    KnownServer();
    Open();
    m_frame->GetPaintManager().UpdateLayout();
    QWidget* account = Account()->GetEdit()->GetNativeWidget();
    QWidget* password = Password()->GetNativeWidget();
    EXPECT_EQ(tabFrom(Account()->GetEdit(), false), password);
    EXPECT_EQ(tabFrom(Password(), true), account);

    Click(L"btn_config");
    Click(L"btn_ok"); // "编辑", the warning answered yes
    m_frame->GetPaintManager().UpdateLayout();
    Pump();
    EXPECT_EQ(tabFrom(Find<CEditUI>(L"edt_url"), false), Find<CEditUI>(L"edt_port")->GetNativeWidget());
}

TEST_F(LoginFrameTest, ButtonsThatLeaveAPage)
{
    // Each row starts on the form of a known server, reaches a page and
    // clicks; only the close button ends the window (result 2).
    struct Case {
        const char* name;
        std::function<void()> reach;
        const wchar_t* click;
        int page; // -1: the window ended
        UINT result;
    };
    const Case cases[] = {
        {"close", [] {}, L"btn_close", -1, 2u},
        {"settings through the gear, cancel", [this] { Click(L"btn_config"); }, L"btn_cancel",
         CLoginFrame::kPageLogin, 0u},
        {"settings after an error, cancel",
         [this] {
             m_share.SetLoginFlag(false);
             Error(-1, "网络异常");
             Click(L"backwnd_btn_back");
             ASSERT_EQ(m_frame->GetCurrentPage(), CLoginFrame::kPageServer);
         },
         L"btn_cancel", CLoginFrame::kPageLogin, 0u},
        {"logging in, cancel with the login flag on",
         [this] {
             Click(L"btn_login");
             Signal(ZelkIceLib::GetSingleActiveCoordinatorPrx(), 2, 1, &ZelkIceLib::SignalNotify::SignalHandle);
             ASSERT_EQ(m_frame->GetCurrentPage(), CLoginFrame::kPageLogining);
         },
         L"logining_btn_cancel", CLoginFrame::kPageLogin, 0u},
        {"fetching the corporation, cancel",
         [this] {
             Click(L"btn_config");
             Click(L"btn_ok"); // "编辑": the warning is answered yes
             Click(L"btn_ok"); // "保存"
             ASSERT_EQ(m_frame->GetCurrentPage(), CLoginFrame::kPageLogining);
         },
         L"logining_btn_cancel", CLoginFrame::kPageServer, 0u},
    };
    KnownServer();
    Remember(L"alice", Quarn::Utf8ToWide(Encrypted("a")), true, false);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Open();
        ASSERT_EQ(m_frame->GetCurrentPage(), CLoginFrame::kPageLogin);
        c.reach();
        Click(c.click);
        EXPECT_EQ(m_frame->Result(), c.result);
        if (c.page >= 0) {
            EXPECT_EQ(m_frame->GetCurrentPage(), c.page);
            EXPECT_NE(m_frame->GetHWND(), nullptr);
            m_frame->Close(2);
            Pump();
        }
        m_frame.reset();
        if (std::string(c.name).find("corporation") != std::string::npos)
            KnownServer(); // saving the settings deleted the local data
    }
}

TEST_F(LoginFrameTest, CancelOnTheSettingsPageRestoresWhatTheGearKept)
{
    KnownServer();
    Remember(L"alice", Quarn::Utf8ToWide(Encrypted("a")), true, true);
    Open();
    Find<CCheckBoxUI>(L"btn_auto_login")->Selected(false);
    Click(L"btn_config");
    EXPECT_EQ(Find(L"btn_ok")->GetText(), L"编辑");
    EXPECT_FALSE(Find(L"edt_url")->IsEnabled());
    Find<CEditUI>(L"edt_url")->SetText(L"typed.example");
    Find<CCheckBoxUI>(L"btn_remember_password")->Selected(false);
    Click(L"btn_cancel");
    EXPECT_EQ(m_frame->GetCurrentPage(), CLoginFrame::kPageLogin);
    EXPECT_EQ(Find<CEditUI>(L"edt_url")->GetText(), L"10.0.0.8");
    EXPECT_TRUE(Checked(L"btn_remember_password"));
    EXPECT_FALSE(Checked(L"btn_auto_login"));
}

TEST_F(LoginFrameTest, RememberAndAutoLoginGoTogether)
{
    KnownServer();
    Open();
    // The check box has changed already when its click arrives.
    const struct {
        const wchar_t* clicked;
        bool remember, autoLogin; // before the click, after the box changed
        bool expectRemember, expectAutoLogin;
    } cases[] = {
        {L"btn_auto_login", false, true, true, true},   // auto-login needs the password
        {L"btn_remember_password", false, true, false, false}, // no password, no auto-login
        {L"btn_remember_password", true, false, true, false},
        {L"btn_auto_login", true, false, true, false},
    };
    for (const auto& c : cases) {
        Find<CCheckBoxUI>(L"btn_remember_password")->Selected(c.remember);
        Find<CCheckBoxUI>(L"btn_auto_login")->Selected(c.autoLogin);
        Click(c.clicked);
        EXPECT_EQ(Checked(L"btn_remember_password"), c.expectRemember) << c.clicked;
        EXPECT_EQ(Checked(L"btn_auto_login"), c.expectAutoLogin) << c.clicked;
    }
}

TEST_F(LoginFrameTest, ThePasswordResetLinkShowsOnlyWithItsSettingAndAddress)
{
    KnownServer();
    const struct {
        const char* open;
        const char* url;
        bool visible;
    } cases[] = {
        {"1", "https://reset.example/", true},
        {"1", "", false},
        {"0", "https://reset.example/", false},
        {nullptr, nullptr, false},
    };
    for (const auto& c : cases) {
        Zelk::CorpConfigSeq config;
        for (const auto& [name, value] : {std::pair<const char*, const char*>{"zelk_config_open_find_pwd", c.open},
                                          {"zelk_config_find_pwd_url", c.url}}) {
            if (!value)
                continue;
            Zelk::CorpConfig entry{};
            entry.configName = name;
            entry.configValue = value;
            entry.configState = 0;
            config.push_back(entry);
        }
        Zelk::LoginUnities::GetInstance()->SetUserConfig(config);
        Open();
        CControlUI* link = Find(L"btn_reset_passwd");
        ASSERT_NE(link, nullptr);
        EXPECT_EQ(link->IsVisible(), c.visible) << (c.open ? c.open : "-") << " " << (c.url ? c.url : "-");
        EXPECT_EQ(link->GetUserData(), c.visible ? Quarn::Utf8ToWide(c.url) : L"");
        m_frame->Close(2);
        Pump();
        m_frame.reset();
    }
}

TEST_F(LoginFrameTest, SwitchesOfTheCommandLine)
{
    KnownServer();
    Remember(L"alice", Quarn::Utf8ToWide(Encrypted("a")), true, true);
    Open({L"/KICKOFF"});
    EXPECT_TRUE(Find(L"offline_tip")->IsVisible());
    Pump();
    // Auto-login switches pages: the notice goes with the first switch.
    Error(102);
    EXPECT_FALSE(Find(L"offline_tip")->IsVisible());

    m_frame->Close(2);
    Pump();
    m_chain->connects.clear();
    Open({L"/SwitchUser"});
    EXPECT_FALSE(Find(L"offline_tip")->IsVisible());
    EXPECT_EQ(Account()->GetEditText(), L"alice");
    EXPECT_EQ(Password()->GetText(), L"");
    EXPECT_FALSE(Checked(L"btn_remember_password"));
    EXPECT_FALSE(Checked(L"btn_auto_login"));
    Pump();
    EXPECT_TRUE(m_chain->connects.empty());
}

TEST_F(LoginFrameTest, WithoutAKnownServerTheSettingsPageShowsTheDefaults)
{
    setenv("ZELK_STANDIN_HOST", "127.0.0.1", 1);
    setenv("ZELK_STANDIN_ROUTER_PORT", "45678", 1);
    Open();
    EXPECT_EQ(m_frame->GetCurrentPage(), CLoginFrame::kPageServer);
    EXPECT_EQ(Find<CEditUI>(L"edt_url")->GetText(), L"127.0.0.1");
    EXPECT_EQ(Find<CEditUI>(L"edt_port")->GetText(), L"45678");
    EXPECT_EQ(Find(L"btn_ok")->GetText(), L"保存");
}

TEST_F(LoginFrameTest, ASavedStandInAddressFollowsTheStandInsPort)
{
    KnownServer(); // 10.0.0.8, port 4064
    const struct {
        const char* host;
        std::wstring port;
    } cases[] = {{"10.0.0.8", L"45678"}, {"127.0.0.1", L"4064"}};
    for (const auto& c : cases) {
        setenv("ZELK_STANDIN_HOST", c.host, 1);
        setenv("ZELK_STANDIN_ROUTER_PORT", "45678", 1);
        Open();
        EXPECT_EQ(m_frame->GetCurrentPage(), CLoginFrame::kPageLogin) << c.host;
        EXPECT_EQ(Find<CEditUI>(L"edt_port")->GetText(), c.port) << c.host;
        m_frame->Close(2);
        Pump();
        m_frame.reset();
    }
    unsetenv("ZELK_STANDIN_HOST");
    unsetenv("ZELK_STANDIN_ROUTER_PORT");
}

TEST_F(LoginFrameTest, SavingServerSettingsWarnsBeforeLocalDataIsDeleted)
{
    KnownServer();
    Open();
    // A new install has no local data to lose: editing starts without a
    // warning.
    Click(L"btn_config");
    ASSERT_EQ(Find(L"btn_ok")->GetText(), L"编辑");
    Click(L"btn_ok");
    EXPECT_TRUE(m_boxes.empty());
    EXPECT_TRUE(Find(L"edt_url")->IsEnabled());
    EXPECT_EQ(Find(L"btn_ok")->GetText(), L"保存");
    Click(L"btn_cancel");

    const fs::path accounts = fs::path(m_root.dataRoot()) / "Account" / "alice";
    fs::create_directories(accounts);

    // The edit button warns; cancelling keeps the edits locked.
    Click(L"btn_config");
    EXPECT_EQ(m_frame->GetCurrentPage(), CLoginFrame::kPageServer);
    EXPECT_EQ(Find(L"btn_ok")->GetText(), L"编辑");
    EXPECT_FALSE(Find(L"edt_url")->IsEnabled());
    m_boxAnswer = IDCANCEL;
    Click(L"btn_ok");
    ASSERT_EQ(m_boxes.size(), 1u);
    EXPECT_NE(m_boxes[0].find(L"编辑保存后将清除本地数据"), std::wstring::npos);
    EXPECT_FALSE(Find(L"edt_url")->IsEnabled());

    // A save reached without the edit button (the page offered "保存" at
    // once) warns too, and a refusal deletes nothing.
    Find(L"btn_ok")->SetText(L"保存");
    Find<CEditUI>(L"edt_url")->SetText(L"10.0.0.9");
    Click(L"btn_ok");
    EXPECT_EQ(m_boxes.size(), 2u);
    EXPECT_TRUE(fs::exists(accounts));
    EXPECT_TRUE(m_chain->connects.empty());

    // Through the edit button: one warning, then the save deletes and fetches.
    m_boxAnswer = IDOK;
    Find(L"btn_ok")->SetText(L"编辑");
    Click(L"btn_ok");
    EXPECT_EQ(m_boxes.size(), 3u);
    EXPECT_TRUE(Find(L"edt_url")->IsEnabled());
    EXPECT_EQ(Find(L"btn_ok")->GetText(), L"保存");
    Click(L"btn_ok");
    EXPECT_EQ(m_boxes.size(), 3u);
    EXPECT_FALSE(fs::exists(accounts.parent_path()));
    ASSERT_EQ(m_chain->connects.size(), 1u);
    EXPECT_EQ(m_chain->connects[0].host, "10.0.0.9");
    EXPECT_EQ(m_frame->GetCurrentPage(), CLoginFrame::kPageLogining);
    EXPECT_EQ(Find<CLabelUI>(L"loding_label_tip")->GetText(), L"正在获取企业信息");
    EXPECT_FALSE(m_frame->IsLoginPending());

    // Missing address or port: a tip and nothing else.
    Find<CEditUI>(L"edt_url")->SetText(L"");
    Click(L"btn_ok");
    EXPECT_EQ(QToolTip::text().toStdWString(), L"请输入服务器地址");
    Find<CEditUI>(L"edt_url")->SetText(L"10.0.0.9");
    Find<CEditUI>(L"edt_port")->SetText(L"");
    Click(L"btn_ok");
    EXPECT_EQ(QToolTip::text().toStdWString(), L"请输入服务器端口");
    EXPECT_EQ(m_chain->connects.size(), 1u);
}

TEST_F(LoginFrameTest, ABrandNewInstallSavesItsFirstServerWithoutAWarning)
{
    // The start may already have made the account folders; no server was
    // saved and nobody signed in, so nothing of a user's can be lost.
    const fs::path folders = fs::path(m_root.dataRoot()) / "Account" / "0";
    fs::create_directories(folders);
    Open();
    ASSERT_EQ(m_frame->GetCurrentPage(), CLoginFrame::kPageServer);
    Find<CEditUI>(L"edt_url")->SetText(L"10.0.0.9");
    Find<CEditUI>(L"edt_port")->SetText(L"4064");
    Find(L"btn_ok")->SetText(L"保存");
    Click(L"btn_ok");
    EXPECT_TRUE(m_boxes.empty());
    ASSERT_EQ(m_chain->connects.size(), 1u);
    EXPECT_EQ(m_chain->connects[0].host, "10.0.0.9");
}

TEST_F(LoginFrameTest, InvalidDeviceForgetsTheServer)
{
    KnownServer();
    Open();
    const auto command = ZelkIceLib::GetSingleCommandCoordinatorPrx();
    FromIceThread(
        [&] { command->GetSingalObserver()->SignalInvalidDevice(command, Zelk::CZelkError(0, 201, "invalid")); });
    EXPECT_EQ(m_frame->GetCurrentPage(), CLoginFrame::kPageBack);
    EXPECT_EQ(ErrorText(), L"服务器信息变更,请重新设置服务器信息,如有疑问,请联系管理员");
    EXPECT_EQ(m_frame->GetErrorCode(), 201);
    EXPECT_EQ(m_login.GetCurrentServerIp(), L"");
    EXPECT_TRUE(Find(L"edt_url")->IsEnabled());
}

TEST_F(LoginFrameTest, APhoneLoginIsRememberedUnderTheLoginNameAndShownByTheNumber)
{
    KnownServer();
    m_chain->loginName = L"user007";
    Open();
    TypeAccount(L"13800138000");
    Password()->SetText(L"123456");
    Find<CCheckBoxUI>(L"btn_remember_password")->Selected(true);
    Click(L"btn_login");
    Signal(ZelkIceLib::GetSingleCommandCoordinatorPrx(), 3, 1, &ZelkIceLib::SignalNotify::SignalHandle);
    Quarn::AccountList accounts;
    m_login.GetAccountList(accounts);
    ASSERT_EQ(accounts.count(L"user007"), 1u);
    EXPECT_EQ(accounts[L"user007"].phonenumber, L"13800138000");
    EXPECT_EQ(accounts[L"user007"].loginflag, 1);
    EXPECT_EQ(m_share.GetAccount(), L"user007");

    m_frame->Close(1);
    Pump();
    Open();
    EXPECT_EQ(Account()->GetEditText(), L"13800138000");
    EXPECT_EQ(Account()->GetItemText(0), L"13800138000");
    EXPECT_EQ(Password()->GetText(), CLoginFrame::PasswordPlaceholder());
    // The number leads back to the remembered password, not to an encrypted
    // placeholder.
    EXPECT_EQ(m_frame->PasswordToSend(L"13800138000"), Quarn::Utf8ToWide(Encrypted("123456")));

    // Deleting the row forgets the account behind the number.
    m_frame->GetPaintManager().SendNotify(Account()->GetEdit(), L"ComboEx_ClickedButton", 0, 0);
    Pump();
    accounts.clear();
    m_login.GetAccountList(accounts);
    EXPECT_TRUE(accounts.empty());
    EXPECT_EQ(Account()->GetItemCount(), 0);
}

TEST_F(LoginFrameTest, TheCorporationDataChangedSignalFetchesItAgainAndLogsInAgain)
{
    KnownServer();
    Open();
    TypeAccount(L"user001");
    Password()->SetText(L"123456");
    const auto command = ZelkIceLib::GetSingleCommandCoordinatorPrx();
    FromIceThread([&] { command->GetSingalObserver()->SignalUpdateCorpInfo(command); });
    ASSERT_EQ(m_chain->connects.size(), 1u);
    EXPECT_EQ(m_chain->connects[0].type, 4);
    EXPECT_EQ(m_chain->connects[0].data, 1);
    Signal(ZelkIceLib::GetSingleIndexCoordinatorPrx(), 4, 1, &ZelkIceLib::SignalNotify::SignalSuccess);
    EXPECT_EQ(m_chain->corpInfo, std::vector<int>{4});
    Signal(ZelkIceLib::GetSingleIndexCoordinatorPrx(), 4, 1, &ZelkIceLib::SignalNotify::SignalHandle);
    EXPECT_EQ(m_chain->logins, 1);
}

TEST_F(LoginFrameTest, RendersOffscreenToPictures)
{
    KnownServer();
    Remember(L"user001", Quarn::Utf8ToWide(Encrypted("123456")), true, false);
    Open({L"/kickoff"});
    QDir().mkpath("screenshots");
    QWidget* host = m_frame->GetWidget();
    ASSERT_NE(host, nullptr);
    EXPECT_TRUE(host->grab().save("screenshots/LoginFrame.png"));
    Account()->GetDropButton()->Selected(true);
    Pump();
    ASSERT_NE(Account()->GetDropWnd(), nullptr);
    EXPECT_TRUE(Account()->GetDropWnd()->GetWidget()->grab().save("screenshots/LoginFrame-accounts.png"));
    Account()->GetDropButton()->Selected(false);
    Pump();
    Click(L"btn_config");
    EXPECT_TRUE(host->grab().save("screenshots/LoginFrame-server.png"));
    Error(102);
    EXPECT_TRUE(host->grab().save("screenshots/LoginFrame-error.png"));
}

TEST_F(LoginFrameTest, TheLoginFinishedNoticeRemembersTheAccountOnlyForTheFirstLogin)
{
    KnownServer();
    Open();
    TypeAccount(L"user002");
    Password()->SetText(L"123456");
    const auto command = ZelkIceLib::GetSingleCommandCoordinatorPrx();
    command->setCookie(new Zelk::LoginLocalCookie(3, 2));
    FromIceThread([&] { m_chain->loginFinished(command); });
    Quarn::AccountList accounts;
    m_login.GetAccountList(accounts);
    EXPECT_EQ(accounts.count(L"user002"), 0u);
    command->setCookie(new Zelk::LoginLocalCookie(3, 1));
    FromIceThread([&] { m_chain->loginFinished(command); });
    m_login.GetAccountList(accounts);
    EXPECT_EQ(accounts.count(L"user002"), 1u);
}

TEST_F(LoginFrameTest, TheEndOfASessionThatWasClosedOnPurposeIsNoLoss)
{
    KnownServer();
    Open();
    const auto index = ZelkIceLib::GetSingleIndexCoordinatorPrx();
    const auto active = ZelkIceLib::GetSingleActiveCoordinatorPrx();
    const auto command = ZelkIceLib::GetSingleCommandCoordinatorPrx();

    // The window closes a coordinator that reported an error; the end of
    // that session keeps the error's text.
    Error(102);
    FromIceThread([&] { command->GetSingalObserver()->SignalDisconnect(command); });
    EXPECT_EQ(ErrorText(), L"登录异常，请稍后重试或者联系管理员[102]");

    // The chain ends the index session when it moves on to the active one.
    Click(L"backwnd_btn_back");
    TypeAccount(L"user001");
    Password()->SetText(L"123456");
    Click(L"btn_login");
    active->setCookie(new Zelk::LoginLocalCookie(2, 1));
    FromIceThread([&] { index->GetSingalObserver()->SignalDisconnect(index); });
    EXPECT_NE(m_frame->GetCurrentPage(), CLoginFrame::kPageBack);

    // The window ends the active session after the registration.
    Signal(active, 2, 1, &ZelkIceLib::SignalNotify::SignalHandle);
    FromIceThread([&] { active->GetSingalObserver()->SignalDisconnect(active); });
    EXPECT_EQ(m_frame->GetCurrentPage(), CLoginFrame::kPageLogining);

    // A command session that ends by itself is a loss.
    FromIceThread([&] { command->GetSingalObserver()->SignalDisconnect(command); });
    EXPECT_EQ(m_frame->GetCurrentPage(), CLoginFrame::kPageBack);
    EXPECT_EQ(ErrorText(), L"连接断开");
}
