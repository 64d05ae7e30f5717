// The version check's boxes as the program shows them: the client's own
// message box over the window the user works in, its picture by the news.
#include "login/ZelkVersionManagerCallback.h"

#include "common/StringHelper.h"
#include "main/WinMessageBox.h"

#include <EventWait.h>

#include <duilib/UIlib.h>

#include <gtest/gtest.h>

using namespace DuiLib;

namespace {

// The test needs a real skinned window only so that something can be active and become the owner
// of the boxes; its content plays no part.
class WorkWindow : public WindowImplBase {
protected:
    LPCTSTR GetWindowClassName() const override { return L"VersionBoxTestWindow"; }
    std::wstring GetSkinFolder() override { return L"Res/"; }
    std::wstring GetSkinFile() override { return L"editpassword/xml/editpassword.xml"; }
};

} // namespace

TEST(VersionBoxTest, TheProgramsBoxesStandOverTheActiveWindow)
{
    Zelk::UpdateLauncher::SetForTesting(nullptr);
    WorkWindow window;
    ASSERT_TRUE(window.Create(nullptr, L"设置", UI_WNDSTYLE_FRAME, 0));
    window.ShowWindow(true, true);

    // Each row gives the call's texts and style, the control to click, and what must come back.
    // Style 1 shows the cancel button, and both cancel and close then answer 2. Style 0 hides it
    // even though the last row passes a cancel text.
    struct Case {
        const char* title;
        const char* text;
        const char* cancel;
        int style;
        const wchar_t* press;
        const wchar_t* picture;
        bool cancelShown;
        int answer;
    } cases[] = {
        {"版本升级", "当前已是最新版本", "", kMessageBoxNotice, L"btn_ok", L"info.png", false, 1},
        {"提示", "发现有新版本v9.0.0.0，是否立即下载并更新?", "取消", 1, L"btn_cancel", L"error.png", true, 2},
        {"提示", "发现有新版本v9.0.0.0，是否立即下载并更新?", "取消", 1, L"btn_close", L"error.png", true, 2},
        {"提示", "启动升级程序失败，请联系管理员", "取消", 0, L"btn_ok", L"error.png", false, 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        // The user works in the window (the desktop gives it back the focus
        // after a box; the headless one does not).
        SetForegroundWindow(window.GetHWND());
        // ShowMessageBox is given no owner, so the box can only find this window by its being
        // active. Opening a box before the activation has arrived would make the owner check below
        // fail.
        ASSERT_TRUE(zelktest::WaitUntil([&] { return GetActiveWindow() == window.GetHWND(); }, 20000));
        HWND owner = nullptr;
        std::wstring title, text, picture;
        bool cancelShown = false;
        // The call below returns only once the box is answered, so the hook must be in place
        // first. It copies what the box shows while the box still exists, then clicks to end it.
        SetMessageBoxShownHook([&](CWinMessageBox& box) {
            owner = box.GetOwner();
            title = box.GetTitleText();
            text = box.GetMessageText();
            picture = box.GetPictureName();
            cancelShown = box.IsCancelVisible();
            box.GetPaintManager().SendNotify(box.FindControl(c.press), DUI_MSGTYPE_CLICK);
        });
        EXPECT_EQ(Zelk::UpdateLauncher::Current().ShowMessageBox(c.title, c.text, "确定", c.cancel, c.style), c.answer);
        // The hook refers to locals of this loop round, so it must go before they do.
        SetMessageBoxShownHook(nullptr);
        EXPECT_EQ(owner, window.GetHWND());
        EXPECT_EQ(title, Zelk::Utf8ToWide(c.title));
        EXPECT_EQ(text, Zelk::Utf8ToWide(c.text));
        EXPECT_EQ(picture, c.picture);
        EXPECT_EQ(cancelShown, c.cancelShown);
    }
    window.Close(0);
    zelktest::Pump();
}
