// The shared controls and windows: message box, combo box with a drop list,
// the small custom controls and the modal cover.
#include "main/ComboEx.h"
#include "main/CoverWnd.h"

#include <win/Compositor.h>
#include "main/CustomControls.h"
#include "main/ShadowMsgBox.h"

#include <win/MessageWindow.h>
#include "main/WinMessageBox.h"

#include <EventWait.h>

#include <QApplication>
#include <QScreen>
#include <QTemporaryDir>
#include <QTimer>
#include <QWidget>

#include <gtest/gtest.h>

#include <fstream>

using zelktest::Pump;

using namespace DuiLib;

namespace {

// A skinned host for controls made by code.
class HostWindow : public WindowImplBase {
public:
    void Notify(TNotifyUI& msg) override
    {
        // Recorded before the base class handles it, with wParam kept because the combo box
        // reports the row of a delete there.
        seen.push_back({msg.sType, msg.wParam});
        WindowImplBase::Notify(msg);
    }
    CControlUI* CreateControl(LPCTSTR cls) override
    {
        // The skin uses an element of this name, which must become the program's own control for
        // the tab test to find it by type; null means this host makes nothing for the name.
        return std::wstring(cls) == L"TabLayoutEx" ? new CTabLayoutExUI : nullptr;
    }
    std::vector<std::pair<std::wstring, WPARAM>> seen;
    int Count(const std::wstring& type) const
    {
        int n = 0;
        for (const auto& s : seen)
            n += s.first == type;
        return n;
    }

protected:
    LPCTSTR GetWindowClassName() const override { return L"ControlsTestHost"; }
    std::wstring GetSkinFolder() override { return L"Res/"; }
    std::wstring GetSkinFile() override { return L"main/xml/MainFrame.xml"; }
};

// Each test gets a fresh, visible host with the main frame's skin, and puts controls made by code
// on its messages page. The constructor can only use EXPECT, as the fatal ASSERT macros do not
// compile in one, so a failed window creation is reported but does not stop the constructor.
class ControlsTest : public ::testing::Test {
protected:
    ControlsTest()
    {
        EXPECT_TRUE(m_host.Create(nullptr, L"host", 0, 0));
        m_host.ShowWindow(true, true);
        Pump();
        m_page = m_host.FindControl<CContainerUI>(L"page_messages");
    }
    ~ControlsTest() override
    {
        // A hook set by a test refers to that test's locals, which are gone by now, also when a
        // fatal assertion ended the test early. Clearing it here keeps a later box from calling
        // into them.
        SetMessageBoxShownHook(nullptr);
        m_host.Close();
        // Lets the messages of the close be handled while m_host still exists.
        Pump();
    }
    // Lays the window out at once, so that the control has its place before the test uses or
    // paints it. The same pointer comes back with its own type; the tests never delete it.
    template <class T>
    T* Add(T* control)
    {
        m_page->Add(control);
        m_host.GetPaintManager().UpdateLayout();
        return control;
    }
    HostWindow m_host;
    CContainerUI* m_page = nullptr;
};

} // namespace

TEST_F(ControlsTest, MessageBoxButtonsFollowTheFlagsAndTheClickDecides)
{
    struct Case {
        int flags;
        const wchar_t* press; // null: the close button
        bool cancelVisible;
        int result;
        const wchar_t* picture;
    };
    // Flags 0 hides the cancel button though a cancel text is passed, while 1 and 4 show it.
    // kMessageBoxNotice changes the picture alone: combined with 1 it still shows cancel and still
    // answers IDCANCEL. The null row clicks the close button, which gives the same answer as
    // cancel.
    const Case cases[] = {
        {0, L"btn_ok", false, IDOK, L"error.png"},
        {1, L"btn_cancel", true, IDCANCEL, L"error.png"},
        {4, L"btn_ok", true, IDOK, L"error.png"},
        {1, nullptr, true, IDCANCEL, L"error.png"},
        // A success is no error: the information picture, the same buttons.
        {kMessageBoxNotice, L"btn_ok", false, IDOK, L"info.png"},
        {kMessageBoxNotice | 1, L"btn_cancel", true, IDCANCEL, L"info.png"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.flags);
        bool cancelVisible = false;
        std::wstring title, text, picture;
        // Runs while ShowWinMessageBox is still waiting for its answer. The texts and states are
        // copied out because the box is over when the call returns; the click at the end is what
        // lets it return.
        SetMessageBoxShownHook([&](CWinMessageBox& box) {
            cancelVisible = box.IsCancelVisible();
            picture = box.GetPictureName();
            title = box.GetTitleText();
            text = box.GetMessageText();
            box.GetPaintManager().SendNotify(box.FindControl(c.press ? c.press : L"btn_close"), DUI_MSGTYPE_CLICK);
        });
        const int result = ShowWinMessageBox(m_host.GetHWND(), L"提示", L"内容", L"确定", L"取消", c.flags);
        EXPECT_EQ(result, c.result);
        EXPECT_EQ(cancelVisible, c.cancelVisible);
        EXPECT_EQ(picture, c.picture);
        EXPECT_EQ(title, L"提示");
        EXPECT_EQ(text, L"内容");
    }
    // Null texts keep the skin's.
    std::wstring okText;
    SetMessageBoxShownHook([&](CWinMessageBox& box) {
        okText = box.FindControl(L"btn_ok")->GetText();
        box.Close(IDOK);
    });
    // Only the message text is given; owner, title and both button texts are null. The OK button
    // must therefore still carry the text from the skin file.
    ShowWinMessageBox(nullptr, nullptr, L"x", nullptr, nullptr, 0);
    EXPECT_EQ(okText, L"确定");
}

// Without its skin (a damaged installation) the box cannot be made: the
// answer is cancel, as documented, not a crash.
TEST_F(ControlsTest, AMessageBoxWithoutItsSkinAnswersCancel)
{
    QTemporaryDir empty;
    ASSERT_TRUE(empty.isValid());
    // Both paths are shared by the whole process, so they are saved here and put back straight
    // after the call, before any check. Otherwise later tests would look for their skins in the
    // empty folder.
    const std::wstring instance = CPaintManagerUI::GetInstancePath();
    const std::wstring resources = CPaintManagerUI::GetResourcePath();
    CPaintManagerUI::SetInstance(empty.path().toStdWString() + L"/");
    CPaintManagerUI::SetResourcePath(empty.path().toStdWString() + L"/");
    // Should a box open after all, the hook closes it with IDOK: the test then fails on both
    // checks instead of waiting for a click that never comes.
    bool shown = false;
    SetMessageBoxShownHook([&shown](CWinMessageBox& box) {
        shown = true;
        box.Close(IDOK);
    });
    const int result = ShowWinMessageBox(nullptr, L"提示", L"客户端组件加载失败", L"确定", L"", 0);
    CPaintManagerUI::SetInstance(instance);
    CPaintManagerUI::SetResourcePath(resources);
    Pump();
    EXPECT_EQ(result, IDCANCEL);
    EXPECT_FALSE(shown);
}

TEST_F(ControlsTest, AMessageBoxStandsOverItsOwnerAndWithoutOneAtTheScreensCentre)
{
    // The owner far from the screen's centre.
    m_host.MoveWindow(10, 20, 600, 400);
    Pump();
    const RECT owner = m_host.GetWindowRect();
    for (const bool owned : {true, false}) {
        SCOPED_TRACE(owned);
        RECT box{};
        HWND boxOwner = nullptr;
        SetMessageBoxShownHook([&](CWinMessageBox& shown) {
            box = shown.GetWindowRect();
            boxOwner = shown.GetOwner();
            shown.Close(IDOK);
        });
        ShowWinMessageBox(owned ? m_host.GetHWND() : nullptr, L"提示", L"内容", L"确定", L"", 0);
        // A rectangle with width proves that the hook ran. Without this, an untouched zero
        // rectangle would go on to the centre checks.
        ASSERT_GT(box.right, box.left);
        // QRect counts its last pixel as inside: for an owner at left 10 and 600 wide, center()
        // gives x = (10 + 609) / 2 = 309, while halving the sum of the RECT edges gives 310. Hence
        // the tolerance of 1 below.
        const QRect area = owned ? QRect(owner.left, owner.top, owner.right - owner.left, owner.bottom - owner.top)
                                 : QGuiApplication::primaryScreen()->availableGeometry();
        EXPECT_EQ(boxOwner, owned ? m_host.GetHWND() : nullptr);
        EXPECT_NEAR((box.left + box.right) / 2, area.center().x(), 1);
        EXPECT_NEAR((box.top + box.bottom) / 2, area.center().y(), 1);
    }
}

TEST_F(ControlsTest, TabLayoutExSwitchesQuietlyAndRefusesPagesItHasNot)
{
    auto* tabs = m_host.FindControl<CTabLayoutExUI>(L"tab_fun_information_display");
    ASSERT_NE(tabs, nullptr);
    EXPECT_TRUE(tabs->SelectItem(1));
    EXPECT_EQ(tabs->GetCurSel(), 1);
    EXPECT_TRUE(tabs->GetItemAt(1)->IsVisible());
    EXPECT_FALSE(tabs->GetItemAt(0)->IsVisible());
    // Choosing the page that is already shown counts as success too.
    EXPECT_TRUE(tabs->SelectItem(1));
    // The count itself is the first index past the end. Both refusals must leave page 1 selected.
    EXPECT_FALSE(tabs->SelectItem(tabs->GetCount()));
    EXPECT_FALSE(tabs->SelectItem(-1));
    EXPECT_EQ(tabs->GetCurSel(), 1);
    // Posted notifications get their chance to arrive before the count, so zero means that none
    // was sent, not that one is still on its way.
    Pump();
    EXPECT_EQ(m_host.Count(DUI_MSGTYPE_TABSELECT), 0);
}

TEST_F(ControlsTest, BadgesKeepTheirLastState)
{
    auto* option = Add(new COptionNumUI);
    EXPECT_EQ(option->GetInterface(L"OptionNum"), option);
    option->ShowNotifyBadge();
    // Showing twice must leave the same state as showing once.
    option->ShowNotifyBadge();
    EXPECT_NE(option->GetNotifications().find(L"notifications_small.png"), std::wstring::npos);
    // An empty picture name does not remove the badge; only HideNotifyBadge switches to the
    // transparent picture.
    option->SetNotifications(L"");
    EXPECT_NE(option->GetNotifications().find(L"notifications_small.png"), std::wstring::npos);
    option->HideNotifyBadge();
    EXPECT_NE(option->GetNotifications().find(L"transparent.png"), std::wstring::npos);

    auto* button = Add(new CXaroButtonUI);
    button->SetBadgeVisible(true);
    button->SetBadgeVisible(false);
    EXPECT_FALSE(button->IsBadgeVisible());
    m_host.GetWidget()->grab(); // paints both with their badges
}

TEST_F(ControlsTest, LogoLoadsPicturesAndRefusesEmptyOrBrokenFiles)
{
    QTemporaryDir dir;
    const std::string empty = dir.path().toStdString() + "/empty.png";
    const std::string broken = dir.path().toStdString() + "/broken.png";
    std::ofstream(empty).close();
    std::ofstream(broken) << "not a picture";
    auto* logo = Add(new CLogImageUI);
    EXPECT_EQ(logo->GetInterface(L"LogImage"), logo);
    EXPECT_TRUE(logo->LoadImageFile(QApplication::applicationDirPath().toStdWString() + L"/Res/login/image/login_log.png"));
    EXPECT_TRUE(logo->HasImage());
    // The good picture is still loaded when the first of these is tried, so that round also shows
    // that a failed load drops the earlier picture. The third file is never created.
    for (const std::string& path : {empty, broken, dir.path().toStdString() + "/missing.png"}) {
        EXPECT_FALSE(logo->LoadImageFile(QString::fromStdString(path).toStdWString())) << path;
        EXPECT_FALSE(logo->HasImage());
    }
}

TEST_F(ControlsTest, LabelAlignment)
{
    auto* label = Add(new CLabelUI);
    SetLabelTextAlign(label, L"right");
    EXPECT_TRUE(label->GetTextStyle() & DT_RIGHT);
    EXPECT_FALSE(label->GetTextStyle() & DT_CENTER);
    SetLabelTextAlign(label, L"left");
    // DT_LEFT is 0 in the Windows flags, so left alignment can only be seen by the other two being
    // absent. Coming from right, this also shows that the old flag is cleared.
    EXPECT_FALSE(label->GetTextStyle() & (DT_RIGHT | DT_CENTER));
    SetLabelTextAlign(label, L"middle");
    EXPECT_TRUE(label->GetTextStyle() & DT_CENTER);
    EXPECT_FALSE(label->GetTextStyle() & DT_RIGHT);
}

TEST_F(ControlsTest, ComboOpensItsListOnTheEditTextAndReportsDeletes)
{
    auto* combo = Add(new CComboEx);
    combo->SetFixedHeight(30);
    m_host.GetPaintManager().UpdateLayout();
    // Without rows the button opens nothing and springs back.
    combo->GetDropButton()->Selected(true);
    Pump();
    EXPECT_EQ(combo->GetDropWnd(), nullptr);
    EXPECT_FALSE(combo->GetDropButton()->IsSelected());

    // Position -1 appends, which is why "three" ends up as row 2. Asking for row 3, one past the
    // end, gives an empty text.
    for (const wchar_t* text : {L"one", L"two", L"three"})
        combo->AddItem(L"", text, true, 0, -1, false);
    EXPECT_EQ(combo->GetItemText(2), L"three");
    EXPECT_EQ(combo->GetItemText(3), L"");

    combo->SetEditText(L"three");
    combo->GetDropButton()->Selected(true);
    Pump();
    ASSERT_NE(combo->GetDropWnd(), nullptr);
    CListUI* list = combo->GetDropWnd()->GetList();
    EXPECT_EQ(list->GetCount(), 3);
    // The list opens on the row whose text equals the edit text: "three" is row 2.
    EXPECT_EQ(list->GetCurSel(), 2);

    // A row added while the list is open shows at once.
    combo->AddItem(L"", L"zero", true, 0, 0, true);
    EXPECT_EQ(list->GetCount(), 4);
    // Position 0 puts the new row in front, giving zero, one, two, three, and selects it in the
    // open list. The edit text stays "three", as the check after the delete shows.
    EXPECT_EQ(list->GetCurSel(), 0);

    // The delete part reports the row and chooses nothing.
    combo->SendDeleteClicked(1);
    Pump();
    // The delete report may still wait in the paint manager's own queue, which is emptied here so
    // that HostWindow has recorded it before the search.
    m_host.GetPaintManager().FlushAsyncNotify();
    std::vector<WPARAM> deleted;
    for (const auto& s : m_host.seen)
        if (s.first == L"ComboEx_ClickedButton")
            deleted.push_back(s.second);
    EXPECT_EQ(deleted, std::vector<WPARAM>{1});
    EXPECT_EQ(combo->GetEditText(), L"three");

    // Choosing a row puts its text in the box and closes the list.
    combo->SelectItem(1);
    // Row 1 is now "one", not "two", because "zero" was put in front of it.
    Pump();
    EXPECT_EQ(combo->GetEditText(), L"one");
    EXPECT_EQ(combo->GetDropWnd(), nullptr);
    // Only a lower bound, since the host has counted changes from the start of the test.
    EXPECT_GE(m_host.Count(DUI_MSGTYPE_TEXTCHANGED), 1);

    // A text that matches no row opens the list without a selection.
    combo->SetEditText(L"nobody");
    combo->GetDropButton()->Selected(true);
    Pump();
    ASSERT_NE(combo->GetDropWnd(), nullptr);
    EXPECT_EQ(combo->GetDropWnd()->GetList()->GetCurSel(), -1);
    // Releasing the button closes the list without a choice, so the typed text must survive.
    combo->GetDropButton()->Selected(false);
    Pump();
    EXPECT_EQ(combo->GetDropWnd(), nullptr);
    EXPECT_EQ(combo->GetEditText(), L"nobody");
}

namespace {

// Something for the cover to run; the tests end it with a number of their own to see that number
// come back from ShowCover.
class Dialog : public WindowImplBase {
protected:
    LPCTSTR GetWindowClassName() const override { return L"ControlsTestDialog"; }
    std::wstring GetSkinFolder() override { return L"Res/"; }
    std::wstring GetSkinFile() override { return L"messagebox/xml/WinMessageBoxFrame.xml"; }
};

// A cover and its dialog over owner, on a desktop that blends windows or
// not; the platform's answer is back when it goes.
struct CoverRun {
    CoverRun(HWND owner, bool blends)
    {
        CCoverWnd::SetBlendCheck([blends] { return blends; });
        // The dialog is only tried when the cover could be made. A constructor cannot end the
        // test, so the result is kept in created and each test asserts it first.
        created = cover.Create(owner, L"CoverWnd", WS_POPUP, WS_EX_TOOLWINDOW) &&
                  dialog.Create(owner, L"dialog", WS_POPUP, WS_EX_TOOLWINDOW);
    }
    ~CoverRun() { CCoverWnd::SetBlendCheck(nullptr); }
    Dialog dialog;
    CCoverWnd cover;
    bool created = false;
};

} // namespace

TEST_F(ControlsTest, CoverDimsTheOwnerWhileTheDialogRunsAndFollowsIt)
{
    CoverRun run(m_host.GetHWND(), true);
    ASSERT_TRUE(run.created);
    CCoverWnd& cover = run.cover;
    Dialog& dialog = run.dialog;
    bool followed = false, hidden = false;
    // ShowCover blocks until the dialog closes, so the checks are queued beforehand and run inside
    // its message loop. The 7 given to Close there is what ShowCover must return.
    QTimer::singleShot(50, [&] {
        RECT owner, dim;
        DuiLib::GetWindowRect(m_host.GetHWND(), &owner);
        DuiLib::GetWindowRect(cover.GetHWND(), &dim);
        followed = owner.left == dim.left && owner.top == dim.top && RectWidth(owner) == RectWidth(dim);
        // Hiding the owner must take the shade along. The owner is shown again before the dialog
        // closes.
        m_host.GetWidget()->hide();
        Pump();
        hidden = !DuiLib::IsWindowVisible(cover.GetHWND());
        m_host.GetWidget()->show();
        dialog.Close(7);
    });
    EXPECT_EQ(cover.ShowCover(m_host.GetHWND(), &dialog), 7u);
    EXPECT_TRUE(followed);
    EXPECT_TRUE(hidden);
    EXPECT_TRUE(cover.IsShading());
    Pump();
}

// Without a compositing manager a half-transparent window is drawn solid:
// the shade would black the owner out, so the dialog runs without one.
TEST_F(ControlsTest, WhereTheDesktopCannotBlendTheDialogRunsWithoutAShade)
{
    CoverRun run(m_host.GetHWND(), false);
    ASSERT_TRUE(run.created);
    CCoverWnd& cover = run.cover;
    Dialog& dialog = run.dialog;
    // Both start at the value that fails, so the test cannot pass if the timer's checks never ran.
    bool shaded = true, dialogShown = false;
    QTimer::singleShot(50, [&] {
        shaded = DuiLib::IsWindowVisible(cover.GetHWND());
        dialogShown = DuiLib::IsWindowVisible(dialog.GetHWND());
        // Moving the owner does not bring the shade up either.
        m_host.MoveWindow(10, 10, 300, 200);
        Pump();
        // Keeps an earlier sighting: the shade must be hidden both before and after the move.
        shaded = shaded || DuiLib::IsWindowVisible(cover.GetHWND());
        dialog.Close(6);
    });
    EXPECT_EQ(cover.ShowCover(m_host.GetHWND(), &dialog), 6u);
    EXPECT_FALSE(shaded);
    EXPECT_TRUE(dialogShown);
    EXPECT_FALSE(cover.IsShading());
    Pump();
}

// The offscreen platform of these tests is no desktop: nothing blends.
TEST(DesktopTest, TheOffscreenPlatformBlendsNothing) { EXPECT_FALSE(win::DesktopBlendsWindows()); }

TEST_F(ControlsTest, TheShadowBoxIsAnEmptyWindowItsCreatorOwns)
{
    CShadowMsgBox shadow(m_host.GetHWND(), 1, 2, 301, 202, 0);
    ASSERT_TRUE(shadow.Create(m_host.GetHWND(), L"ShadowMsgBox", WS_POPUP, WS_EX_TOOLWINDOW));
    EXPECT_EQ(win::GetWindowClass(shadow.GetHWND()), L"CShadowMsgBoxClassName");
    // The third number comes back unchanged as the right edge, so it is a coordinate and not a
    // width; with left at 1, a width of 301 would have given 302.
    EXPECT_EQ(shadow.GetOwnerRect().right, 301);
    shadow.Close();
    Pump();
}
