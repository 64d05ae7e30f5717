// The login window with the real login steps, through the real glacier2router
// and the stand-in server: a first start saves the server settings, the
// device is registered and a demo user signs in; refusals show their texts.
#include "login/EditPasswordWnd.h"
#include "login/LoginFrame.h"

#include "StandInClientSetup.h"

#include "main/ComboEx.h"

#include <gtest/gtest.h>

using namespace DuiLib;
using namespace ZelkTest;

namespace {

class TestLoginFrame : public CLoginFrame {
public:
    using CLoginFrame::CLoginFrame;
    UINT Result() const { return ModalResult(); }
};

class LoginWindowStandInTest : public StandInWindowTest {
protected:
    void TearDown() override
    {
        if (m_frame && m_frame->GetHWND())
            m_frame->Close(2);
        zelktest::Pump(5);
        m_frame.reset();
        StandInWindowTest::TearDown();
    }

    void Open()
    {
        m_frame.reset(new TestLoginFrame(&m_share, &m_login));
        m_frame->SetArguments({});
        ASSERT_TRUE(m_frame->Create(nullptr, L"Zelk", UI_WNDSTYLE_DIALOG, 0));
        m_frame->ShowWindow(true, true);
        zelktest::Pump(5);
    }
    void Click(const wchar_t* name)
    {
        m_frame->GetPaintManager().SendNotify(m_frame->FindControl(name), DUI_MSGTYPE_CLICK);
        zelktest::Pump(5);
    }
    // First start: the settings page offers the stand-in, saving it fetches
    // the corporation data and registers the device.
    void RegisterDevice()
    {
        Open();
        ASSERT_EQ(m_frame->GetCurrentPage(), CLoginFrame::kPageServer);
        Click(L"btn_ok");
        ASSERT_TRUE(WaitUntil([&] { return m_frame->GetCurrentPage() == CLoginFrame::kPageLogin; }))
            << m_frame->GetCurrentPage();
    }
    void SignIn(const std::wstring& account, const std::wstring& password)
    {
        auto* combo = m_frame->FindControl<CComboEx>(L"login_edt_acount");
        combo->SetEditText(account);
        m_frame->FindControl<CEditUI>(L"login_edt_password")->SetText(password);
        Click(L"btn_login");
    }
    std::wstring ErrorText() { return m_frame->FindControl<CRichEditUI>(L"backwnd_label_tip")->GetText(); }

    std::unique_ptr<TestLoginFrame> m_frame;
};

} // namespace

TEST_F(LoginWindowStandInTest, ADemoUserSignsInFromAFirstStart)
{
    RegisterDevice();
    EXPECT_EQ(m_login.GetCurrentServerIp(), Quarn::Utf8ToWide(s_env->Host()));
    SignIn(L"user001", L"123456");
    ASSERT_TRUE(WaitUntil([&] { return m_frame->Result() == 1u; }))
        << m_frame->GetCurrentPage() << " " << Quarn::WideToUtf8(ErrorText());
    EXPECT_EQ(Zelk::LoginUnities::GetInstance()->GetUserId(), 10001);
    Quarn::AccountList accounts;
    m_login.GetAccountList(accounts);
    EXPECT_EQ(accounts.count(L"user001"), 1u);
    EXPECT_EQ(m_login.GetCurrentAccount(), L"user001");

    // Signed in, the password change goes out on the command connection and
    // its answer comes back to the window: a wrong old password keeps it
    // open, the right one changes the password.
    const struct {
        const wchar_t* oldPassword;
        const wchar_t* newPassword;
        const wchar_t* box;
    } changes[] = {{L"999999", L"654321", L"原密码不正确，请重新输入。"},
                   {L"123456", L"654321", L"修改密码成功。"},
                   {L"654321", L"123456", L"修改密码成功。"}};
    for (const auto& c : changes) {
        CEditPasswordWnd change;
        ASSERT_TRUE(change.Create(nullptr, L"修改密码", WS_POPUP, WS_EX_TOOLWINDOW));
        const std::pair<const wchar_t*, const wchar_t*> edits[] = {
            {L"edtOldPassword", c.oldPassword}, {L"edtNewPassword", c.newPassword},
            {L"edtRepeatedPassword", c.newPassword}};
        for (const auto& e : edits)
            change.FindControl<CEditUI>(e.first)->SetText(e.second);
        change.FindControl(L"btnOK")->SetEnabled(true);
        m_boxes.clear();
        change.GetPaintManager().SendNotify(change.FindControl(L"btnOK"), DUI_MSGTYPE_CLICK);
        ASSERT_TRUE(WaitUntil([&] { return !m_boxes.empty(); }));
        EXPECT_EQ(m_boxes[0], c.box);
        change.Close(0);
        zelktest::Pump(5);
    }
}

TEST_F(LoginWindowStandInTest, RefusedLoginsShowTheirTexts)
{
    RegisterDevice();
    // A wrong password: the server's own text, and back on the form the
    // password box is empty for the next try.
    SignIn(L"user001", L"wrong");
    ASSERT_TRUE(WaitUntil([&] { return m_frame->GetCurrentPage() == CLoginFrame::kPageBack; }));
    EXPECT_EQ(m_frame->GetErrorCode(), 310);
    EXPECT_EQ(ErrorText(), L"帐号或密码错误");
    Click(L"backwnd_btn_back");
    EXPECT_EQ(m_frame->GetCurrentPage(), CLoginFrame::kPageLogin);
    EXPECT_EQ(m_frame->FindControl<CEditUI>(L"login_edt_password")->GetText(), L"");

    // An unknown account is told the same, never a generic failure.
    SignIn(L"nobody", L"123456");
    ASSERT_TRUE(WaitUntil([&] { return m_frame->GetCurrentPage() == CLoginFrame::kPageBack; }));
    EXPECT_EQ(m_frame->GetErrorCode(), 310);
    EXPECT_EQ(ErrorText(), L"帐号或密码错误");
}

TEST_F(LoginWindowStandInTest, AnUnreachableServerShowsTheSystemsTextAndCancelReturnsToTheForm)
{
    RegisterDevice();
    // The router moved: the saved port now leads nowhere.
    m_frame->FindControl<CEditUI>(L"edt_port")->SetText(std::to_wstring(FreePort()));
    SignIn(L"user001", L"123456");
    ASSERT_TRUE(WaitUntil([&] { return m_frame->GetCurrentPage() == CLoginFrame::kPageBack; }));
    EXPECT_EQ(ErrorText(), L"网络异常") << "the exception's own text goes to the log only";

    // Back leads to the server settings; cancel there returns to the form
    // instead of ending the client.
    Click(L"backwnd_btn_back");
    ASSERT_EQ(m_frame->GetCurrentPage(), CLoginFrame::kPageServer);
    Click(L"btn_cancel");
    EXPECT_EQ(m_frame->GetCurrentPage(), CLoginFrame::kPageLogin);
    EXPECT_EQ(m_frame->Result(), 0u);
    EXPECT_NE(m_frame->GetHWND(), nullptr);
}
