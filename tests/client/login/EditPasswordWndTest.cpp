// The change-password window: its checks, the request and the answers.
#include "login/EditPasswordWnd.h"

#include "login/LoginChain.h"
#include "main/WinMessageBox.h"

#include <EventWait.h>

#include <QApplication>

#include <gtest/gtest.h>

#include <thread>

using zelktest::Pump;

using namespace DuiLib;

namespace {

// Takes the place of the real password service: it keeps each request for inspection and sends
// nothing. The test raises the answer signal itself, so it decides when and with which code the
// reply arrives.
class RecordingChanger : public Zelk::IPasswordChanger {
public:
    bool ReqModifyPassword(const std::wstring& oldPassword, const std::wstring& newPassword) override
    {
        // Recorded before the result is returned, so a request counts as made even when sends is
        // false.
        requests.emplace_back(oldPassword, newPassword);
        return sends;
    }
    sigslot::signal1<int>& SignalModifyPassword() override { return answer; }

    std::vector<std::pair<std::wstring, std::wstring>> requests;
    bool sends = true;
    sigslot::signal1<int> answer;
};

// Opens up the modal result for the checks, and reads a missing window handle as a closed window.
class TestEditPasswordWnd : public CEditPasswordWnd {
public:
    UINT Result() const { return m_modalResult; }
    bool Open() const { return GetHWND() != nullptr; }
};

class EditPasswordWndTest : public ::testing::Test {
protected:
    EditPasswordWndTest()
    {
        m_changer = std::make_shared<RecordingChanger>();
        Zelk::SetPasswordChanger(m_changer);
        // Runs for each message box shown. It notes the text and picture and then closes the box
        // with IDOK, so a test never waits for a click.
        SetMessageBoxShownHook([this](CWinMessageBox& box) {
            m_boxes.push_back(box.GetMessageText());
            m_pictures.push_back(box.GetPictureName());
            // Every box stands over the window.
            EXPECT_EQ(box.GetOwner(), m_wnd->GetHWND());
            box.Close(IDOK);
        });
        m_wnd.reset(new TestEditPasswordWnd);
        EXPECT_TRUE(m_wnd->Create(nullptr, L"修改密码", WS_POPUP, WS_EX_TOOLWINDOW));
        m_wnd->ShowWindow(true, true);
        Pump();
    }
    ~EditPasswordWndTest() override
    {
        if (m_wnd->Open())
            m_wnd->Close(0);
        // Lets the closing finish before the window object is deleted.
        Pump();
        m_wnd.reset();
        // The hook captures this fixture, so it has to go before the fixture does.
        SetMessageBoxShownHook(nullptr);
        Zelk::SetPasswordChanger(nullptr);
    }

    void Fill(const std::wstring& oldPassword, const std::wstring& newPassword, const std::wstring& repeated)
    {
        const std::pair<const wchar_t*, std::wstring> edits[] = {
            {L"edtOldPassword", oldPassword}, {L"edtNewPassword", newPassword}, {L"edtRepeatedPassword", repeated}};
        for (const auto& e : edits) {
            auto* edit = m_wnd->FindControl<CEditUI>(e.first);
            edit->SetText(e.second);
            // The notification is sent by hand for each box, so the window's handler sees every
            // change and can update the button.
            m_wnd->GetPaintManager().SendNotify(edit, DUI_MSGTYPE_TEXTCHANGED);
        }
        Pump();
    }
    bool OkEnabled() { return m_wnd->FindControl(L"btnOK")->IsEnabled(); }
    // Sends the click straight to the window instead of through the button, so it arrives even
    // while the button is disabled. The tests with an empty box depend on this to reach the
    // window's own checks.
    void Submit()
    {
        m_wnd->GetPaintManager().SendNotify(m_wnd->FindControl(L"btnOK"), DUI_MSGTYPE_CLICK);
        Pump();
    }
    void Answer(int code)
    {
        // The answer is raised on another thread, so the window's slot does not run on the
        // user-interface thread. The join comes before Pump, so a slot that waited for the
        // user-interface thread would hang here; work it posts is handled by Pump.
        std::thread([&] { m_changer->answer(code); }).join();
        Pump();
    }

    std::shared_ptr<RecordingChanger> m_changer;
    std::unique_ptr<TestEditPasswordWnd> m_wnd;
    std::vector<std::wstring> m_boxes;
    std::vector<std::wstring> m_pictures;
};

} // namespace

TEST_F(EditPasswordWndTest, TheButtonWaitsForAllThreeBoxes)
{
    EXPECT_FALSE(OkEnabled());
    Fill(L"a", L"b", L"");
    EXPECT_FALSE(OkEnabled());
    Fill(L"a", L"b", L"b");
    EXPECT_TRUE(OkEnabled());
}

TEST_F(EditPasswordWndTest, ChecksRefuseBeforeAnythingIsSent)
{
    struct Case {
        std::wstring oldPassword, newPassword, repeated, message;
    };
    // Each case breaks one rule, and the order of the checks matters: in the second the new
    // password is empty and must be reported as such, not as equal or different. The third differs
    // only in the case of one letter, so the comparison must be case-sensitive.
    const Case cases[] = {
        {L"", L"new", L"new", L"原始密码不能为空。"},
        {L"old", L"", L"", L"新密码不能为空。"},
        {L"old", L"Secret", L"secret", L"新密码和确认密码不一致，请重新输入。"},
        {L"same", L"same", L"same", L"新密码不能与旧密码相同。"},
    };
    for (const Case& c : cases) {
        // The list grows over the whole fixture, so it is emptied for the size check to count this
        // case's box alone.
        m_boxes.clear();
        Fill(c.oldPassword, c.newPassword, c.repeated);
        Submit();
        ASSERT_EQ(m_boxes.size(), 1u) << c.message;
        EXPECT_EQ(m_boxes[0], c.message);
    }
    EXPECT_TRUE(m_changer->requests.empty());
    EXPECT_TRUE(m_wnd->Open());
}

TEST_F(EditPasswordWndTest, ASuccessfulChangeClosesWithOne)
{
    Fill(L"old", L"new", L"new");
    Submit();
    ASSERT_EQ(m_changer->requests.size(), 1u);
    EXPECT_EQ(m_changer->requests[0], std::make_pair(std::wstring(L"old"), std::wstring(L"new")));
    // The button stays disabled while the answer is awaited, which prevents a second request.
    EXPECT_FALSE(OkEnabled());
    Answer(0);
    ASSERT_EQ(m_boxes.size(), 1u);
    EXPECT_EQ(m_boxes[0], L"修改密码成功。");
    EXPECT_EQ(m_pictures, std::vector<std::wstring>{L"info.png"}) << "a success is no error";
    EXPECT_EQ(m_wnd->Result(), 1u);
}

TEST_F(EditPasswordWndTest, RefusedChangesLeaveTheWindowOpenForAnotherTry)
{
    // Code 310 has a message of its own, while -1 gets the general failure text.
    const std::pair<int, std::wstring> answers[] = {{310, L"原密码不正确，请重新输入。"}, {-1, L"修改密码失败。"}};
    for (const auto& a : answers) {
        m_boxes.clear();
        // Filled again in each round, so the second try does not depend on what the refusal left
        // in the boxes.
        Fill(L"old", L"new", L"new");
        Submit();
        EXPECT_FALSE(OkEnabled());
        Answer(a.first);
        ASSERT_EQ(m_boxes.size(), 1u);
        EXPECT_EQ(m_boxes[0], a.second);
        // The pictures are not cleared between rounds, so only the newest one is looked at.
        EXPECT_EQ(m_pictures.back(), L"error.png");
        EXPECT_TRUE(OkEnabled());
        EXPECT_TRUE(m_wnd->Open());
    }
}

TEST_F(EditPasswordWndTest, ARequestThatWasNotSentIsNoSuccess)
{
    m_changer->sends = false;
    Fill(L"old", L"new", L"new");
    Submit();
    // No Answer call comes first: the box must appear from the failed send alone.
    ASSERT_EQ(m_boxes.size(), 1u);
    EXPECT_EQ(m_boxes[0], L"请求修改密码失败。");
    EXPECT_NE(m_wnd->Result(), 1u);
}
