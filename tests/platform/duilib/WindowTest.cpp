// Windows from skins: notifications from user input, window messages,
// modal loops and menus.
#include "DuiTestSupport.h"
#include "duilib/UIScreen.h"
#include "duilib/UITranslations.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QFileDialog>
#include <QLineEdit>
#include <QMouseEvent>
#include <QPlainTextEdit>
#include <QRegion>
#include <QTimer>
#include <QTranslator>
#include <QWidget>
#include <functional>
#include <map>
#include <thread>
#include <win/testing/VirtualTime.h>

using namespace DuiLib;
using namespace duitest;

TEST(DuiWindow, InitWindowThenWindowInitOnce)
{
    TestWindow w;
    ASSERT_TRUE(Open(w));
    Pump();
    w.FindControl(L"btn_ok")->SetFixedWidth(70);  // another layout pass
    Pump();
    ASSERT_GE(w.log.size(), 2u);
    EXPECT_EQ(w.log[0].type, L"InitWindow");
    auto inits = w.Of(L"windowinit");
    ASSERT_EQ(inits.size(), 1u);
    EXPECT_EQ(inits[0].sender, L"root");
}

TEST(DuiWindow, ClicksReportClickAndOptionGroups)
{
    TestWindow w;
    ASSERT_TRUE(Open(w));
    QWidget* host = w.GetWidget();
    Click(host, Center(w.FindControl(L"btn_ok")));
    auto clicks = w.Of(L"click");
    ASSERT_EQ(clicks.size(), 1u);
    EXPECT_EQ(clicks[0].sender, L"btn_ok");

    // Press inside, release outside: no click.
    QPoint in = Center(w.FindControl(L"btn_ok"));
    QMouseEvent press(QEvent::MouseButtonPress, QPointF(in), QPointF(host->mapToGlobal(in)), Qt::LeftButton,
                      Qt::LeftButton, Qt::NoModifier);
    QApplication::sendEvent(host, &press);
    QPoint out(200, 200);
    QMouseEvent release(QEvent::MouseButtonRelease, QPointF(out), QPointF(host->mapToGlobal(out)), Qt::LeftButton,
                        Qt::NoButton, Qt::NoModifier);
    QApplication::sendEvent(host, &release);
    EXPECT_EQ(w.Of(L"click").size(), 1u);

    // Radio group: b takes the selection from a; one report, for b.
    auto* a = w.FindControl<COptionUI>(L"opt_a");
    auto* b = w.FindControl<COptionUI>(L"opt_b");
    EXPECT_TRUE(a->IsSelected());
    w.log.clear();
    Click(host, Center(b));
    EXPECT_TRUE(b->IsSelected());
    EXPECT_FALSE(a->IsSelected());
    auto changed = w.Of(L"selectchanged");
    ASSERT_EQ(changed.size(), 1u);
    EXPECT_EQ(changed[0].sender, L"opt_b");
    EXPECT_EQ(changed[0].w, 0u);
    // The state has changed before "click" goes out.
    ASSERT_EQ(w.log.back().type, L"click");
    EXPECT_EQ(w.log.back().sender, L"opt_b");
    // Clicking the selected radio again changes nothing.
    Click(host, Center(b));
    EXPECT_EQ(w.Of(L"selectchanged").size(), 1u);

    // A check box toggles both ways.
    auto* chk = w.FindControl<CCheckBoxUI>(L"chk");
    Click(host, Center(chk));
    EXPECT_TRUE(chk->GetCheck());
    Click(host, Center(chk));
    EXPECT_FALSE(chk->GetCheck());
    auto toggles = w.Of(L"selectchanged");
    ASSERT_EQ(toggles.size(), 3u);
    EXPECT_EQ(toggles[2].sender, L"chk");

    // Disabled controls report nothing.
    w.FindControl(L"btn_ok")->SetEnabled(false);
    size_t before = w.Of(L"click").size();
    Click(host, Center(w.FindControl(L"btn_ok")));
    EXPECT_EQ(w.Of(L"click").size(), before);
}

TEST(DuiWindow, ListAndComboReportItemSelect)
{
    TestWindow w;
    ASSERT_TRUE(Open(w));
    QWidget* host = w.GetWidget();
    auto* list = w.FindControl<CListUI>(L"lst");
    Click(host, Center(list->GetItemAt(1)));
    auto sel = w.Of(L"itemselect");
    ASSERT_EQ(sel.size(), 1u);
    EXPECT_EQ(sel[0].sender, L"lst");
    EXPECT_EQ(sel[0].w, 1u);
    EXPECT_EQ(sel[0].l, -1);
    EXPECT_EQ(w.Of(L"itemclick").size(), 1u);
    EXPECT_EQ(list->GetCurSel(), 1);

    DoubleClick(host, Center(list->GetItemAt(2)));
    EXPECT_EQ(w.Of(L"itemdbclick").size(), 1u);
    RightClick(host, Center(list->GetItemAt(0)));
    auto r = w.Of(L"itemrclick");
    ASSERT_EQ(r.size(), 1u);
    EXPECT_EQ(r[0].sender, L"li_0");
    EXPECT_EQ(list->GetCurSel(), 0);

    auto* combo = w.FindControl<CComboUI>(L"cmb");
    EXPECT_EQ(combo->GetCurSel(), -1);
    EXPECT_TRUE(combo->SelectItem(1));
    EXPECT_EQ(combo->GetText(), L"two");
    auto csel = w.Of(L"itemselect");
    ASSERT_EQ(csel.back().sender, L"cmb");
    EXPECT_EQ(csel.back().w, 1u);
    // The drop list chooses as well.
    Click(host, Center(combo));
    ASSERT_TRUE(combo->IsDropped());
    combo->SelectItem(0);
    EXPECT_FALSE(combo->IsDropped());
    EXPECT_EQ(combo->GetText(), L"one");
}

TEST(DuiWindow, EditReportsTextChangedReturnAndKillFocus)
{
    TestWindow w;
    ASSERT_TRUE(Open(w));
    auto* edit = w.FindControl<CEditUI>(L"edt");
    auto* native = qobject_cast<QLineEdit*>(edit->GetNativeWidget());
    ASSERT_NE(native, nullptr);
    EXPECT_EQ(native->geometry(), QRect(167, 35, 228, 30));

    // Text set by code is no user edit.
    edit->SetText(L"abc");
    EXPECT_EQ(native->text(), QString("abc"));
    EXPECT_TRUE(w.Of(L"textchanged").empty());

    Click(w.GetWidget(), Center(edit));
    EXPECT_EQ(w.GetPaintManager().GetFocus(), edit);
    native->setFocus();
    native->end(false);
    Key(native, Qt::Key_D, "d");
    EXPECT_EQ(edit->GetText(), L"abcd");
    auto changed = w.Of(L"textchanged");
    ASSERT_EQ(changed.size(), 1u);
    EXPECT_EQ(changed[0].sender, L"edt");

    Key(native, Qt::Key_Return, "\r");
    auto ret = w.Of(L"return");
    ASSERT_EQ(ret.size(), 1u);
    EXPECT_EQ(ret[0].sender, L"edt");

    // Leaving the box for another control reports "killfocus".
    w.GetPaintManager().SetFocus(w.FindControl(L"btn_ok"));
    auto kill = w.Of(L"killfocus");
    ASSERT_FALSE(kill.empty());
    EXPECT_EQ(kill.back().sender, L"edt");
}

TEST(DuiWindow, AnEditScrolledOutOfItsPageIsCutAtThePagesEdge)
{
    TestWindow w(L"test/xml/ScrolledPage.xml", L"DuiScrolledPage");
    ASSERT_TRUE(Open(w));
    w.GetPaintManager().UpdateLayout();
    auto* page = w.FindControl<CContainerUI>(L"page");
    auto* edit = w.FindControl<CEditUI>(L"edt_far");
    QWidget* native = edit->GetNativeWidget();
    ASSERT_NE(native, nullptr);
    ASSERT_TRUE(native->isVisible());
    EXPECT_TRUE(native->mask().isEmpty());

    // The page starts below the 40-pixel title; scrolled so that the box's
    // upper half lies above the page, only its lower half shows.
    const long pageTop = page->ContentRect().top;
    const long scroll = edit->GetPos().bottom - pageTop - 14;
    page->SetScrollPos(SIZE{0, scroll});
    const QRect box = native->geometry();
    ASSERT_LT(box.top(), pageTop);
    ASSERT_TRUE(native->isVisible());
    const QRect shown = native->mask().boundingRect().translated(box.topLeft());
    EXPECT_EQ(shown.top(), pageTop);
    EXPECT_EQ(shown.bottom(), box.bottom());

    // Scrolled past the box, nothing of it floats over the title.
    page->SetScrollPos(SIZE{0, scroll + 40});
    EXPECT_FALSE(native->isVisible());

    // Back in the page, whole again.
    page->SetScrollPos(SIZE{0, 0});
    EXPECT_TRUE(native->isVisible());
    EXPECT_TRUE(native->mask().isEmpty());
}

// A skin's "roundcorner" cuts the corners of its window and nothing else,
// with the shape the start prepares its code for.
TEST(DuiWindow, ARoundedSkinCutsOnlyTheCornersOfItsWindow)
{
    TestWindow w(L"test/xml/Rounded.xml", L"DuiRounded");
    ASSERT_TRUE(Open(w));
    QWidget* host = w.GetPaintManager().GetHostWidget();
    ASSERT_EQ(host->size(), QSize(120, 80));
    const QRegion shape = host->mask();
    EXPECT_EQ(shape, RoundCornerMask(host->size(), SIZE{10, 10}));
    EXPECT_EQ(shape.boundingRect(), host->rect());
    for (const QPoint& corner : {QPoint(0, 0), QPoint(119, 0), QPoint(0, 79), QPoint(119, 79)})
        EXPECT_FALSE(shape.contains(corner)) << corner.x() << "," << corner.y();
    for (const QPoint& inside : {QPoint(60, 0), QPoint(60, 79), QPoint(0, 40), QPoint(119, 40), QPoint(5, 5)})
        EXPECT_TRUE(shape.contains(inside)) << inside.x() << "," << inside.y();
}

namespace {

template <typename Editor>
int EditorsOf(TestWindow& w)
{
    return static_cast<int>(w.GetPaintManager().GetHostWidget()->findChildren<Editor*>().size());
}

// The next widget in the focus chain after widget and the parts of it.
QWidget* NextAfter(QWidget* widget)
{
    QWidget* next = widget->nextInFocusChain();
    while (widget->isAncestorOf(next))
        next = next->nextInFocusChain();
    return next;
}

} // namespace

// A window comes up without the editors of its hidden page; a box gets its
// editor when its page shows, with what was set on it meanwhile, and Tab
// still goes through the boxes in the skin's order.
TEST(DuiWindow, BoxesOfAHiddenPageGetTheirEditorsWhenThePageShows)
{
    TestWindow w(L"test/xml/HiddenPage.xml", L"DuiHiddenPage");
    ASSERT_TRUE(Open(w));
    EXPECT_EQ(EditorsOf<QLineEdit>(w), 2);
    EXPECT_EQ(EditorsOf<QPlainTextEdit>(w), 0);

    auto* edit = w.FindControl<CEditUI>(L"edt_hidden");
    auto* rich = w.FindControl<CRichEditUI>(L"rich_hidden");
    edit->SetText(L"kept");
    edit->SetPasswordMode(true);
    edit->SetPromptText(L"password");
    rich->SetText(L"two\nlines");
    EXPECT_EQ(edit->GetText(), L"kept");
    EXPECT_EQ(EditorsOf<QLineEdit>(w), 2);
    EXPECT_EQ(EditorsOf<QPlainTextEdit>(w), 0);

    ASSERT_TRUE(w.FindControl<CTabLayoutUI>(L"tabs")->SelectItem(1));
    w.GetPaintManager().UpdateLayout();
    EXPECT_EQ(EditorsOf<QLineEdit>(w), 3);
    EXPECT_EQ(EditorsOf<QPlainTextEdit>(w), 1);
    auto* native = qobject_cast<QLineEdit*>(edit->GetNativeWidget());
    ASSERT_NE(native, nullptr);
    EXPECT_TRUE(native->isVisible());
    EXPECT_EQ(native->text(), QStringLiteral("kept"));
    EXPECT_EQ(native->echoMode(), QLineEdit::Password);
    EXPECT_EQ(native->placeholderText(), QStringLiteral("password"));
    auto* richNative = qobject_cast<QPlainTextEdit*>(rich->GetNativeWidget());
    ASSERT_NE(richNative, nullptr);
    EXPECT_TRUE(richNative->isVisible());
    EXPECT_EQ(richNative->toPlainText(), QStringLiteral("two\nlines"));

    QWidget* first = w.FindControl<CEditUI>(L"edt_first")->GetNativeWidget();
    QWidget* last = w.FindControl<CEditUI>(L"edt_last")->GetNativeWidget();
    ASSERT_NE(first, nullptr);
    ASSERT_NE(last, nullptr);
    EXPECT_EQ(NextAfter(first), native);
    EXPECT_EQ(NextAfter(native), richNative);
    EXPECT_EQ(NextAfter(richNative), last);

    // Typed into, the box reports as any other.
    native->setFocus();
    Key(native, Qt::Key_X, "x");
    EXPECT_EQ(edit->GetText(), L"keptx");
    ASSERT_FALSE(w.Of(L"textchanged").empty());
    EXPECT_EQ(w.Of(L"textchanged").back().sender, L"edt_hidden");
}

// Boxes added to a shown window one after another (a list of typed
// receivers) join the focus chain after the skin's boxes in the order they
// came.
TEST(DuiWindow, BoxesAddedOneAfterAnotherFollowEachOtherInTheFocusChain)
{
    TestWindow w(L"test/xml/HiddenPage.xml", L"DuiHiddenPage");
    ASSERT_TRUE(Open(w));
    auto* page = w.FindControl<CVerticalLayoutUI>(L"page_shown");
    ASSERT_NE(page, nullptr);
    std::vector<QWidget*> chain = {w.FindControl<CEditUI>(L"edt_first")->GetNativeWidget(),
                                   w.FindControl<CEditUI>(L"edt_last")->GetNativeWidget()};
    for (int i = 0; i < 4; ++i) {
        auto* box = new CEditUI;
        box->SetFixedHeight(20);
        ASSERT_TRUE(page->Add(box));
        w.GetPaintManager().UpdateLayout();
        chain.push_back(box->GetNativeWidget());
    }
    for (size_t i = 0; i + 1 < chain.size(); ++i) {
        ASSERT_NE(chain[i], nullptr) << i;
        EXPECT_EQ(NextAfter(chain[i]), chain[i + 1]) << i;
    }
}

// What lives in the editor itself is there for a box whose page never
// showed: asking for it makes the editor, which stays hidden.
TEST(DuiWindow, AHiddenBoxMakesItsEditorWhenItIsNeeded)
{
    TestWindow w(L"test/xml/HiddenPage.xml", L"DuiHiddenPage");
    ASSERT_TRUE(Open(w));
    auto* edit = w.FindControl<CEditUI>(L"edt_hidden");
    auto* rich = w.FindControl<CRichEditUI>(L"rich_hidden");

    edit->SetText(L"abcdef");
    edit->SetSel(1, 3);
    long start = 0, end = 0;
    edit->GetSel(start, end);
    EXPECT_EQ(start, 1);
    EXPECT_EQ(end, 3);
    edit->SetReplaceSel(L"X");
    EXPECT_EQ(edit->GetText(), L"aXdef");

    // A box that can hold pictures says so while its page is hidden.
    EXPECT_TRUE(rich->CanHoldObjects());
    rich->SetText(L"hello");
    rich->SetSel(0, 5);
    rich->ReplaceSel(L"bye");
    EXPECT_EQ(rich->GetText(), L"bye");

    for (QWidget* native : {edit->GetNativeWidget(), rich->GetNativeWidget()}) {
        ASSERT_NE(native, nullptr);
        EXPECT_FALSE(native->isVisible());
    }
}

namespace {

// What a window's editors are like when the window itself gets its show
// event, which comes before it is put on screen.
class EditorsAtShow : public QObject {
public:
    struct State {
        bool shown = false, filled = false;
    };
    explicit EditorsAtShow(QWidget* top) : m_top(top) { top->installEventFilter(this); }
    bool eventFilter(QObject* watched, QEvent* event) override
    {
        if (watched == m_top && event->type() == QEvent::Show) {
            for (QLineEdit* e : m_top->findChildren<QLineEdit*>())
                states[e] = {e->isVisible(), !e->text().isEmpty()};
        }
        return false;
    }
    std::map<QWidget*, State> states;

private:
    QWidget* m_top;
};

} // namespace

// The boxes of a window made hidden get their editors once it is on screen:
// made, shown, filled or limited before, each editor would wait for the font
// database and be announced to the accessibility tools, whose bridge then
// starts (a session bus call, an X round trip) before the window shows. What
// the code set meanwhile is all there once it shows, typing keeps to the
// limit and Tab follows the skin. A box whose editor is needed before (its
// selection) gets it at once, hidden, with its text.
TEST(DuiWindow, EditorsOfANewWindowJoinItOnceItShows)
{
    TestWindow w(L"test/xml/HiddenPage.xml", L"DuiHiddenPage");
    ASSERT_TRUE(w.Create(nullptr, L"test", 0, 0));
    QWidget* top = w.GetWidget()->window();
    EditorsAtShow atShow(top);
    auto* first = w.FindControl<CEditUI>(L"edt_first");
    auto* last = w.FindControl<CEditUI>(L"edt_last");
    first->SetText(L"abc");
    first->SetMaxChar(4);
    last->SetText(L"remembered");
    last->SetSel(2, 4);
    long start = 0, end = 0;
    last->GetSel(start, end);
    EXPECT_EQ(start, 2);
    EXPECT_EQ(end, 4);

    w.ShowWindow(true, true);
    Pump();
    auto* firstNative = qobject_cast<QLineEdit*>(first->GetNativeWidget());
    auto* lastNative = qobject_cast<QLineEdit*>(last->GetNativeWidget());
    ASSERT_NE(firstNative, nullptr);
    ASSERT_NE(lastNative, nullptr);
    // At the window's own show only the editor asked for exists, hidden.
    ASSERT_EQ(atShow.states.size(), 1u);
    ASSERT_EQ(atShow.states.count(lastNative), 1u);
    EXPECT_FALSE(atShow.states[lastNative].shown);
    EXPECT_TRUE(atShow.states[lastNative].filled);

    for (QLineEdit* e : {firstNative, lastNative})
        EXPECT_TRUE(e->isVisible());
    EXPECT_EQ(firstNative->text(), QStringLiteral("abc"));
    EXPECT_EQ(firstNative->maxLength(), 4);
    EXPECT_EQ(lastNative->text(), QStringLiteral("remembered"));
    EXPECT_EQ(lastNative->maxLength(), 255);
    EXPECT_EQ(NextAfter(firstNative), lastNative);

    firstNative->setFocus();
    firstNative->end(false);
    Key(firstNative, Qt::Key_D, "d");
    Key(firstNative, Qt::Key_E, "e");
    EXPECT_EQ(first->GetText(), L"abcd");

    // Editors made once the window has shown come up at once.
    ASSERT_TRUE(w.FindControl<CTabLayoutUI>(L"tabs")->SelectItem(1));
    w.GetPaintManager().UpdateLayout();
    auto* hidden = w.FindControl<CEditUI>(L"edt_hidden");
    hidden->SetText(L"now");
    auto* hiddenNative = qobject_cast<QLineEdit*>(hidden->GetNativeWidget());
    ASSERT_NE(hiddenNative, nullptr);
    EXPECT_TRUE(hiddenNative->isVisible());
    EXPECT_EQ(hiddenNative->text(), QStringLiteral("now"));
    EXPECT_EQ(hiddenNative->maxLength(), 255);
}

namespace {

// A window that takes Enter itself, as a login form does.
class EnterWindow : public TestWindow {
public:
    LRESULT OnKeyDown(UINT, WPARAM w, LPARAM, bool& handled) override
    {
        handled = w == VK_RETURN;
        if (handled)
            ++enters;
        return 0;
    }
    int enters = 0;
};

} // namespace

TEST(DuiWindow, WindowSeesKeysTypedIntoABoxFirst)
{
    EnterWindow w;
    ASSERT_TRUE(Open(w));
    auto* native = w.FindControl<CEditUI>(L"edt")->GetNativeWidget();
    Key(native, Qt::Key_Return, "\r");
    EXPECT_EQ(w.enters, 1);
    EXPECT_TRUE(w.Of(L"return").empty());
    Key(native, Qt::Key_X, "x");
    EXPECT_EQ(w.FindControl(L"edt")->GetText(), L"x");
}

TEST(DuiWindow, EscapeClosesAsCancelUnlessTheWindowKeepsIt)
{
    TestWindow w;
    ASSERT_TRUE(Open(w));
    HWND h = w.GetHWND();
    QTimer::singleShot(0, [&]() { Key(w.GetWidget(), Qt::Key_Escape); });
    EXPECT_EQ(w.ShowModal(), IDCANCEL);
    EXPECT_FALSE(IsWindow(h));
    EXPECT_TRUE(w.finalized);
}

TEST(DuiWindow, ModalLoopReturnsTheCloseCode)
{
    TestWindow owner;
    ASSERT_TRUE(Open(owner));
    TestWindow dlg(L"test/xml/Dialog.xml", L"DuiTestDialog");
    HWND h = dlg.Create(owner.GetHWND(), L"dialog", 0, 0);
    ASSERT_NE(h, nullptr);
    dlg.CenterWindow();
    // The closing message is posted before the loop starts; the loop serves it.
    ASSERT_TRUE(PostMessage(h, WM_USER + 7, 42, 0));
    EXPECT_EQ(dlg.ShowModal(), 42u);
    EXPECT_FALSE(IsWindow(h));
    EXPECT_FALSE(PostMessage(h, WM_USER + 7, 1, 0));
    ASSERT_EQ(dlg.messages.size(), 1u);

    // A button handler closing the window from inside the loop.
    TestWindow dlg2(L"test/xml/Dialog.xml", L"DuiTestDialog");
    ASSERT_TRUE(dlg2.Create(owner.GetHWND(), L"dialog", 0, 0));
    QTimer::singleShot(0, [&]() {
        dlg2.GetPaintManager().UpdateLayout();
        Click(dlg2.GetWidget(), Center(dlg2.FindControl(L"btn_no")));
        dlg2.Close(2);
    });
    EXPECT_EQ(dlg2.ShowModal(), 2u);
    EXPECT_EQ(dlg2.Of(L"click").size(), 1u);
}

TEST(DuiWindow, HandlesTakePostsSendsTimersAndAreFoundByClassAndTitle)
{
    TestWindow w(L"test/xml/Dialog.xml", L"DuiFindMe");
    HWND h = Open(w, L"标题");
    ASSERT_NE(h, nullptr);
    EXPECT_EQ(FindWindow(L"DuiFindMe", L"标题"), h);
    EXPECT_EQ(FindWindow(L"DuiFindMe", L""), h);
    EXPECT_EQ(FindWindow(L"DuiFindMe", L"other"), nullptr);
    EXPECT_EQ(GetHostWidget(h), w.GetWidget());

    ASSERT_TRUE(PostMessage(h, WM_USER + 1, 5, 6));
    EXPECT_TRUE(w.messages.empty());
    Pump();
    ASSERT_EQ(w.messages.size(), 1u);
    EXPECT_EQ(w.messages[0].w, 5u);
    SendMessage(h, WM_USER + 2, 7, 0);
    ASSERT_EQ(w.messages.size(), 2u);

    // A message sent from a worker is handled on the user-interface thread.
    std::thread worker([h]() { SendMessage(h, WM_USER + 3, 9, 0); });
    while (w.messages.size() < 3)
        Pump(1);
    worker.join();
    EXPECT_EQ(w.messages[2].w, 9u);

    // Registered names map to one number each.
    EXPECT_EQ(RegisterWindowMessage(L"menu_a"), RegisterWindowMessage(L"menu_a"));
    EXPECT_NE(RegisterWindowMessage(L"menu_a"), RegisterWindowMessage(L"menu_b"));
    EXPECT_GE(RegisterWindowMessage(L"menu_a"), 0xC000u);

    w.Close(1);
    Pump();
    EXPECT_FALSE(IsWindow(h));
    EXPECT_EQ(FindWindow(L"DuiFindMe", L""), nullptr);
}

TEST(DuiWindow, AsyncNotifyArrivesLaterAndNotFromRemovedControls)
{
    TestWindow w;
    ASSERT_TRUE(Open(w));
    CPaintManagerUI& pm = w.GetPaintManager();
    pm.SendNotify(w.FindControl(L"btn_ok"), L"ComboEx_ClickedButton", 3, 0, true);
    pm.SendNotify(w.FindControl(L"lbl_title"), L"ComboEx_ClickedButton", 4, 0, true);
    EXPECT_TRUE(w.Of(L"ComboEx_ClickedButton").empty());
    static_cast<CContainerUI*>(w.FindControl(L"title"))->Remove(w.FindControl(L"lbl_title"));
    Pump();
    auto got = w.Of(L"ComboEx_ClickedButton");
    ASSERT_EQ(got.size(), 1u);
    EXPECT_EQ(got[0].sender, L"btn_ok");
    EXPECT_EQ(got[0].w, 3u);
}

TEST(DuiMenu, ChosenItemIsPostedToTheOwnerByRegisteredName)
{
    TestWindow owner;
    ASSERT_TRUE(Open(owner));
    auto* menu = new CMenuWnd;
    menu->Init(nullptr, L"test/xml/TestMenu.xml", POINT{300, 200}, &owner.GetPaintManager(), nullptr,
               eMenuAlignment_Right | eMenuAlignment_Bottom);
    ASSERT_NE(menu->GetHWND(), nullptr);
    EXPECT_TRUE(CMenuWnd::IsMenuOpen());
    // Right|bottom alignment: the point is the menu's bottom-right corner.
    RECT rc = menu->GetWindowRect();
    EXPECT_EQ(rc.right, 300);
    EXPECT_EQ(rc.bottom, 200);
    EXPECT_EQ(rc.right - rc.left, 120);

    CMenuElementUI* third = menu->FindMenuItem(L"menu_third");
    ASSERT_NE(third, nullptr);
    menu->GetMenuUI()->Remove(third);
    menu->FindMenuItem(L"menu_first")->SetEnabled(false);
    menu->ResizeMenu();
    menu->GetPaintManager().UpdateLayout();
    EXPECT_EQ(menu->FindMenuItem(L"menu_third"), nullptr);

    // The disabled entry cannot be chosen; the separator neither.
    QWidget* host = menu->GetWidget();
    Click(host, Center(menu->FindMenuItem(L"menu_first")));
    EXPECT_TRUE(CMenuWnd::IsMenuOpen());
    Click(host, Center(menu->FindMenuItem(L"menu_second")));
    Pump();
    EXPECT_FALSE(CMenuWnd::IsMenuOpen());
    ASSERT_EQ(owner.messages.size(), 1u);
    EXPECT_EQ(owner.messages[0].l, static_cast<LPARAM>(WM_MENUCLICK));
    EXPECT_EQ(owner.messages[0].w, RegisterWindowMessage(L"menu_second"));
    EXPECT_TRUE(owner.Of(L"menu").empty());
}

TEST(DuiMenu, MenusStayInsideTheWorkArea)
{
    const RECT area{0, 0, 1280, 800};
    const SIZE size{150, 200};
    const DWORD leftTop = eMenuAlignment_Left | eMenuAlignment_Top;
    const DWORD leftBottom = eMenuAlignment_Left | eMenuAlignment_Bottom;
    const DWORD rightBottom = eMenuAlignment_Right | eMenuAlignment_Bottom;
    struct Case {
        const char* what;
        POINT pt;
        DWORD alignment;
        POINT topLeft;
    } const cases[] = {
        {"room on the asked side", {300, 400}, leftBottom, {300, 200}},
        {"no room above: opens below the point", {300, 120}, leftBottom, {300, 120}},
        {"point above the screen: pushed down into it", {300, -60}, leftBottom, {300, 0}},
        {"no room below: opens above the point", {300, 700}, leftTop, {300, 500}},
        {"no room either way: as far down as it fits", {300, 150}, leftTop, {300, 150}},
        {"no room right: opens to the left", {1200, 400}, leftTop, {1050, 400}},
        {"no room left: opens to the right", {100, 400}, rightBottom, {100, 200}},
        {"point right of the screen: pushed back in", {1400, 400}, leftTop, {1130, 400}},
    };
    for (const Case& c : cases) {
        const RECT rc = CMenuWnd::PlaceInWorkArea(c.pt, size, c.alignment, area);
        EXPECT_EQ(rc.left, c.topLeft.x) << c.what;
        EXPECT_EQ(rc.top, c.topLeft.y) << c.what;
        EXPECT_EQ(rc.right - rc.left, size.cx) << c.what;
        EXPECT_EQ(rc.bottom - rc.top, size.cy) << c.what;
    }
    // Taller than the area: its top stays visible.
    const RECT tall = CMenuWnd::PlaceInWorkArea(POINT{300, 400}, SIZE{150, 900}, leftBottom, area);
    EXPECT_EQ(tall.top, 0);

    // A real menu asked to end above the screen's top edge opens on it.
    TestWindow owner;
    ASSERT_TRUE(Open(owner));
    RECT screen{};
    ASSERT_TRUE(GetWorkAreaAt(POINT{10, 10}, &screen));
    auto* menu = new CMenuWnd;
    menu->Init(nullptr, L"test/xml/TestMenu.xml", POINT{screen.left + 10, screen.top + 5}, &owner.GetPaintManager(),
               nullptr, leftBottom);
    const RECT shown = menu->GetWindowRect();
    EXPECT_GE(shown.top, screen.top);
    EXPECT_LE(shown.bottom, screen.bottom);
    SendMessage(menu->GetHWND(), WM_CLOSE, 0, 0);
    Pump();
}

TEST(DuiMenu, CodeBuiltItemsAlsoNotifyAndOwnerCanCloseTheMenu)
{
    TestWindow owner;
    ASSERT_TRUE(Open(owner));
    auto* menu = new CMenuWnd;
    menu->Init(nullptr, L"test/xml/TestMenu.xml", POINT{10, 10}, &owner.GetPaintManager());
    auto* item = new CMenuElementUI;
    item->SetName(L"faster_msg_1");
    item->SetFixedHeight(30);
    auto* label = new CLabelUI;
    label->SetName(L"lab_msg");
    label->SetText(L"reply");
    item->Add(label);
    ASSERT_TRUE(menu->GetMenuUI()->Add(item));
    menu->ResizeMenu();
    menu->GetPaintManager().UpdateLayout();
    RECT rc = menu->GetWindowRect();
    EXPECT_EQ(rc.left, 10);
    EXPECT_EQ(rc.top, 10);
    EXPECT_EQ(rc.bottom - rc.top, 30 * 4 + 7);

    Click(menu->GetWidget(), Center(item));
    Pump();
    auto notes = owner.Of(L"menu");
    ASSERT_EQ(notes.size(), 1u);
    EXPECT_EQ(notes[0].sender, L"faster_msg_1");
    ASSERT_EQ(owner.messages.size(), 1u);
    EXPECT_EQ(owner.messages[0].w, RegisterWindowMessage(L"faster_msg_1"));

    // The owner closes an open menu with WM_CLOSE; nothing is chosen.
    auto* again = new CMenuWnd;
    again->Init(nullptr, L"test/xml/TestMenu.xml", POINT{10, 10}, &owner.GetPaintManager());
    HWND mh = again->GetHWND();
    ASSERT_TRUE(IsWindow(mh));
    SendMessage(mh, WM_CLOSE, 0, 0);
    Pump();
    EXPECT_FALSE(IsWindow(mh));
    EXPECT_FALSE(CMenuWnd::IsMenuOpen());
    EXPECT_EQ(owner.messages.size(), 1u);
}

namespace {

// A control that counts its own timer ticks.
class TickingLabel : public CLabelUI {
public:
    void DoEvent(TEventUI& event) override
    {
        if (event.Type == UIEVENT_TIMER) {
            ticks.push_back(static_cast<UINT>(event.wParam));
            return;
        }
        CLabelUI::DoEvent(event);
    }
    std::vector<UINT> ticks;
};

} // namespace

TEST(DuiWindow, WindowAndControlTimersRunOnTheWindowsTimeSource)
{
    win::testing::VirtualTime time;
    TestWindow w;
    HWND h = Open(w);
    ASSERT_NE(h, nullptr);
    ASSERT_TRUE(SetTimer(h, 42, 5000));
    auto* label = new TickingLabel;
    ASSERT_TRUE(static_cast<CContainerUI*>(w.FindControl(L"title"))->Add(label));
    ASSERT_TRUE(w.GetPaintManager().SetTimer(label, 7, 400));

    time.Advance(4999);
    Pump();
    EXPECT_TRUE(w.timers.empty());
    EXPECT_EQ(label->ticks.size(), 12u);
    time.Advance(1);
    Pump();
    // The window's own timer reaches OnTimer; the control's never does.
    EXPECT_EQ(w.timers, (std::vector<WPARAM>{42}));
    EXPECT_EQ(label->ticks.back(), 7u);

    // A removed control's timer dies with it.
    ASSERT_TRUE(static_cast<CContainerUI*>(w.FindControl(L"title"))->Remove(label, true));
    time.Advance(1000);
    Pump();
    EXPECT_EQ(w.timers.size(), 1u);
    delete label;
    ASSERT_TRUE(KillTimer(h, 42));
    time.Advance(10000);
    Pump();
    EXPECT_EQ(w.timers.size(), 1u);
}

namespace {

// A label that counts the times it is drawn.
class CountingLabel : public CLabelUI {
public:
    void DoPaint(HDC hDC, const RECT& rcPaint) override
    {
        ++paints;
        CLabelUI::DoPaint(hDC, rcPaint);
    }
    int paints = 0;
};

// Counting labels 40 wide in the window's title bar, laid out and drawn.
std::vector<CountingLabel*> AddCountingLabels(TestWindow& w, int count)
{
    auto* title = static_cast<CContainerUI*>(w.FindControl(L"title"));
    std::vector<CountingLabel*> labels;
    for (int i = 0; title && i < count; ++i) {
        labels.push_back(new CountingLabel);
        labels.back()->SetFixedWidth(40);
        if (!title->Add(labels.back()))
            return {};
    }
    w.GetPaintManager().UpdateLayout();
    Pump();
    return labels;
}

} // namespace

// A paced window draws a change at once when it last painted a frame or more
// ago; the changes that come within the frame of a paint are drawn together
// when the frame ends, none lost. Unpaced, every change is drawn at once.
TEST(DuiWindow, APacedWindowPaintsAtMostOnceAFrame)
{
    win::testing::VirtualTime time;
    TestWindow w;
    ASSERT_NE(Open(w), nullptr);
    const std::vector<CountingLabel*> labels = AddCountingLabels(w, 2);
    ASSERT_EQ(labels.size(), 2u);
    CountingLabel* first = labels[0];
    CountingLabel* second = labels[1];
    CPaintManagerUI& manager = w.GetPaintManager();
    manager.SetPaintPacing(true);
    ASSERT_TRUE(manager.IsPaintPaced());
    time.Advance(1000);
    const int before = first->paints;

    first->Invalidate();
    Pump();
    EXPECT_EQ(first->paints, before + 1);
    // Within the frame of that paint: both wait for its end.
    first->Invalidate();
    second->Invalidate();
    const int secondBefore = second->paints;
    Pump();
    time.Advance(1);
    Pump();
    EXPECT_EQ(first->paints, before + 1);
    EXPECT_EQ(second->paints, secondBefore);
    time.Advance(50);
    Pump();
    EXPECT_EQ(first->paints, before + 2);
    EXPECT_EQ(second->paints, secondBefore + 1);
    // Nothing changed since: nothing is drawn.
    time.Advance(1000);
    Pump();
    EXPECT_EQ(first->paints, before + 2);

    // Unpaced: each change at once, what waited too.
    first->Invalidate();
    Pump();
    first->Invalidate();
    manager.SetPaintPacing(false);
    Pump();
    EXPECT_EQ(first->paints, before + 4);
    first->Invalidate();
    Pump();
    EXPECT_EQ(first->paints, before + 5);
}

// A hold keeps what changes meanwhile from the screen: it is drawn once, all
// of it, when the hold is released or when its time is over, paced or not; a
// change right after the release (within the frame of the paint before the
// hold) joins that paint. A control whose redraw is left to it is not drawn
// by its own whole-rectangle changes.
TEST(DuiWindow, AHeldWindowDrawsWhatChangedMeanwhileOnce)
{
    for (const bool paced : {false, true}) {
        for (const bool released : {false, true}) {
            SCOPED_TRACE(testing::Message() << "paced " << paced << ", released " << released);
            win::testing::VirtualTime time;
            TestWindow w;
            ASSERT_NE(Open(w), nullptr);
            const std::vector<CountingLabel*> labels = AddCountingLabels(w, 2);
            ASSERT_EQ(labels.size(), 2u);
            CountingLabel* first = labels[0];
            CountingLabel* second = labels[1];
            CPaintManagerUI& manager = w.GetPaintManager();
            manager.SetPaintPacing(paced);
            time.Advance(1000);
            second->Invalidate();
            Pump();
            const int before = first->paints;
            const int secondBefore = second->paints;

            manager.HoldPaint(50);
            EXPECT_TRUE(manager.IsPaintHeld());
            first->Invalidate();
            Pump();
            time.Advance(5);
            Pump();
            EXPECT_EQ(first->paints, before);
            if (released) {
                manager.ReleasePaint();
                second->Invalidate();
            } else {
                // A later, shorter hold does not end the first one sooner.
                manager.HoldPaint(10);
                time.Advance(20);
                Pump();
                EXPECT_EQ(first->paints, before);
                time.Advance(30);
            }
            Pump();
            EXPECT_FALSE(manager.IsPaintHeld());
            EXPECT_EQ(first->paints, before + 1);
            EXPECT_EQ(second->paints, secondBefore + (released ? 1 : 0));
            // The hold's time passing after a release draws nothing more.
            time.Advance(1000);
            Pump();
            EXPECT_EQ(first->paints, before + 1);

            // Redraw left to the first: its own change is not drawn, the
            // second's is.
            manager.LeaveRedrawTo(first);
            first->Invalidate();
            second->Invalidate();
            manager.LeaveRedrawTo(nullptr);
            Pump();
            EXPECT_EQ(first->paints, before + 1);
            EXPECT_EQ(second->paints, secondBefore + (released ? 2 : 1));
        }
    }
}

namespace {

// A scroll bar that counts the times it is drawn.
class CountingScrollBar : public CScrollBarUI {
public:
    void DoPaint(HDC hDC, const RECT& rcPaint) override
    {
        ++paints;
        CScrollBarUI::DoPaint(hDC, rcPaint);
    }
    int paints = 0;
};

} // namespace

// A scroll bar is drawn again when its thumb moves or changes its size, not
// when its range changes and the thumb stays (a long list growing below the
// rows shown).
TEST(DuiWindow, AScrollBarIsDrawnAgainOnlyWhenItsThumbChanges)
{
    TestWindow w;
    ASSERT_NE(Open(w), nullptr);
    auto* title = static_cast<CContainerUI*>(w.FindControl(L"title"));
    auto* bar = new CountingScrollBar;
    bar->SetFixedWidth(10);
    ASSERT_TRUE(title->Add(bar));
    w.GetPaintManager().UpdateLayout();
    Pump();
    const RECT track = bar->GetPos();
    ASSERT_GT(track.bottom - track.top, 20);
    // (range, position, drawn again)
    const struct {
        int range;
        int pos;
        bool drawn;
    } steps[] = {
        {0, 0, true},      // nothing to scroll: the thumb fills the track
        {1000, 0, true},   // it shrinks to its least size
        {2000, 0, false},  // it stays at the top, as small
        {2000, 0, false},  // nothing changed
        {2000, 500, true}, // it moves
        {4000, 500, true}, // the same position is higher up a longer range
        {100, 500, true},  // the position follows the shorter range
    };
    for (const auto& step : steps) {
        const int before = bar->paints;
        bar->SetScrollRange(step.range);
        bar->SetScrollPos(step.pos);
        Pump();
        EXPECT_EQ(bar->paints > before, step.drawn) << step.range << " " << step.pos;
    }
    EXPECT_EQ(bar->GetScrollPos(), 100);
}

// Changes apart within a frame are drawn each on its own: what lies between
// them (the rows of a list above a change, beside its scroll bar) is not
// drawn again.
TEST(DuiWindow, APacedWindowDrawsChangesApartWithoutWhatLiesBetween)
{
    win::testing::VirtualTime time;
    TestWindow w;
    ASSERT_NE(Open(w), nullptr);
    const std::vector<CountingLabel*> labels = AddCountingLabels(w, 3);
    ASSERT_EQ(labels.size(), 3u);
    CPaintManagerUI& manager = w.GetPaintManager();
    manager.SetPaintPacing(true);
    time.Advance(1000);
    labels[1]->Invalidate();
    Pump();
    std::vector<int> before;
    for (CountingLabel* label : labels)
        before.push_back(label->paints);

    // Within the frame: the first and the last change, the middle one not.
    labels[0]->Invalidate();
    labels[2]->Invalidate();
    time.Advance(50);
    Pump();
    EXPECT_EQ(labels[0]->paints, before[0] + 1);
    EXPECT_EQ(labels[1]->paints, before[1]);
    EXPECT_EQ(labels[2]->paints, before[2] + 1);

    // Changes that overlap are one: each is drawn once.
    time.Advance(1000);
    Pump();
    labels[1]->Invalidate();
    Pump();
    labels[0]->Invalidate();
    labels[0]->Invalidate();
    labels[1]->Invalidate();
    time.Advance(50);
    Pump();
    EXPECT_EQ(labels[0]->paints, before[0] + 2);
    EXPECT_EQ(labels[1]->paints, before[1] + 2);
    EXPECT_EQ(labels[2]->paints, before[2] + 1);
}

namespace {

// A row that keeps the rectangles it is asked to draw, and places its first
// child where the test says without invalidating anything itself: only the
// layout can tell the window what moved.
class ShiftingRow : public CContainerUI {
public:
    void SetPos(RECT rc, bool bNeedInvalidate) override
    {
        CControlUI::SetPos(rc, bNeedInvalidate);
        for (int i = 0; i < GetCount(); ++i) {
            CControlUI* c = GetItemAt(i);
            if (!c->IsVisible())
                continue;
            const long left = rc.left + (i == 0 ? shift : 0) + i * 300;
            c->SetPos(RECT{left, rc.top, left + (i == 0 ? width : 20), rc.bottom}, false);
        }
    }
    void DoPaint(HDC hDC, const RECT& rcPaint) override
    {
        drawn += QRect(rcPaint.left, rcPaint.top, rcPaint.right - rcPaint.left, rcPaint.bottom - rcPaint.top);
        CContainerUI::DoPaint(hDC, rcPaint);
    }
    bool Drew(const RECT& r) const
    {
        const QRect place(r.left, r.top, r.right - r.left, r.bottom - r.top);
        return (QRegion(place) - drawn).isEmpty();
    }
    long shift = 0, width = 40;
    QRegion drawn;
};

} // namespace

// After a layout only what it changed is drawn again: a control it moves,
// resizes or hides at its old and its new place; a control it left alone is
// not drawn.
TEST(DuiWindow, ALayoutDrawsWhatItMovedAtBothPlacesAndNothingElse)
{
    TestWindow w;
    ASSERT_NE(Open(w), nullptr);
    CPaintManagerUI& manager = w.GetPaintManager();
    auto* row = new ShiftingRow;
    row->SetFixedHeight(30);
    auto* mover = new CountingLabel;
    auto* anchor = new CountingLabel;
    for (CountingLabel* label : {mover, anchor})
        label->SetBkColor(0xFF808080);
    ASSERT_TRUE(row->Add(mover));
    ASSERT_TRUE(row->Add(anchor));
    ASSERT_TRUE(static_cast<CContainerUI*>(w.FindControl(L"root"))->Add(row));
    auto* still = new CountingLabel;
    still->SetFixedWidth(40);
    ASSERT_TRUE(static_cast<CContainerUI*>(w.FindControl(L"title"))->Add(still));
    manager.UpdateLayout();
    Pump();
    ASSERT_GT(still->paints, 0);
    ASSERT_GT(anchor->paints, 0);

    // Showing or hiding a control draws its container again; a move or a
    // new size, only the control's places.
    struct Change {
        const char* what;
        std::function<void()> apply;
        bool rowDrawn;
    };
    const Change changes[] = {
        {"moved", [&] { row->shift = 100; }, false},
        {"grown", [&] { row->width = 120; }, false},
        {"moved back and shrunk",
         [&] {
             row->shift = 0;
             row->width = 30;
         },
         false},
        {"hidden", [&] { mover->SetVisible(false); }, true},
        {"shown", [&] { mover->SetVisible(true); }, true},
    };
    for (const Change& change : changes) {
        SCOPED_TRACE(change.what);
        const RECT before = mover->GetPos();
        const bool wasShown = mover->IsVisible();
        const int stillPaints = still->paints, anchorPaints = anchor->paints, moverPaints = mover->paints;
        row->drawn = QRegion();
        change.apply();
        manager.NeedUpdate();
        Pump();
        manager.UpdateLayout();
        Pump();
        if (wasShown) {
            EXPECT_TRUE(row->Drew(before));
        }
        if (mover->IsVisible()) {
            EXPECT_TRUE(row->Drew(mover->GetPos()));
            EXPECT_GT(mover->paints, moverPaints);
        }
        EXPECT_EQ(still->paints, stillPaints);
        if (!change.rowDrawn) {
            EXPECT_EQ(anchor->paints, anchorPaints);
        }
    }
    // A layout that changes nothing draws nothing.
    const int stillPaints = still->paints, moverPaints = mover->paints;
    row->drawn = QRegion();
    manager.NeedUpdate();
    Pump();
    EXPECT_TRUE(row->drawn.isEmpty());
    EXPECT_EQ(mover->paints, moverPaints);
    EXPECT_EQ(still->paints, stillPaints);
}

// A tab showing another page draws the tab again, the page it shows now and
// not the rest of the window; back on the first page, the same.
TEST(DuiWindow, ATabShowingAnotherPageDrawsOnlyTheTab)
{
    TestWindow w;
    ASSERT_NE(Open(w), nullptr);
    CPaintManagerUI& manager = w.GetPaintManager();
    auto* tabs = w.FindControl<CTabLayoutUI>(L"tabs");
    ASSERT_NE(tabs, nullptr);
    auto* onList = new CountingLabel;
    onList->SetFixedHeight(20);
    auto* onTree = new CountingLabel;
    onTree->SetFixedHeight(20);
    ASSERT_TRUE(static_cast<CContainerUI*>(w.FindControl(L"page_list"))->AddAt(onList, 0));
    ASSERT_TRUE(static_cast<CContainerUI*>(w.FindControl(L"page_tree"))->AddAt(onTree, 0));
    const std::vector<CountingLabel*> outside = AddCountingLabels(w, 1);
    ASSERT_EQ(outside.size(), 1u);
    ASSERT_GT(onList->paints, 0);
    const RECT place = tabs->GetPos();

    for (const int page : {1, 0}) {
        SCOPED_TRACE(page);
        CountingLabel* shown = page == 1 ? onTree : onList;
        const int outsidePaints = outside[0]->paints, shownPaints = shown->paints;
        ASSERT_TRUE(tabs->SelectItem(page));
        manager.UpdateLayout();
        Pump();
        EXPECT_TRUE(EqualRect(tabs->GetPos(), place));
        EXPECT_GT(shown->paints, shownPaints);
        EXPECT_EQ(outside[0]->paints, outsidePaints);
    }
}

namespace {

// Binds handlers by control name, hides instead of closing on the system
// close command, and watches keys as an accelerator.
class PumpWindow : public TestWindow, public ITranslateAccelerator {
public:
    PumpWindow()
    {
        BindNotify(DUI_MSGTYPE_CLICK, L"btn_ok", [this](TNotifyUI&) { ++okClicks; });
        BindNotify(DUI_MSGTYPE_SELECTCHANGED, L"", [this](TNotifyUI& m) { changed.push_back(m.pSender->GetName()); });
    }
    void InitWindow() override { GetPaintManager().AddTranslateAccelerator(this); }
    LRESULT TranslateAccelerator(MSG* msg) override
    {
        keys.push_back(static_cast<UINT>(msg->wParam));
        return msg->wParam == VK_F1 ? 1 : 0;
    }
    LRESULT OnSysCommand(UINT, WPARAM w, LPARAM, bool& handled) override
    {
        handled = (w & 0xFFF0) == win::SC_CLOSE;
        if (handled)
            ShowWindow(false);
        return 0;
    }
    int okClicks = 0;
    std::vector<std::wstring> changed;
    std::vector<UINT> keys;
};

} // namespace

TEST(DuiWindow, NotifyPumpSysCommandAndAccelerators)
{
    PumpWindow w;
    ASSERT_TRUE(Open(w));
    QWidget* host = w.GetWidget();
    Click(host, Center(w.FindControl(L"btn_ok")));
    Click(host, Center(w.FindControl(L"opt_b")));
    EXPECT_EQ(w.okClicks, 1);
    EXPECT_EQ(w.changed, (std::vector<std::wstring>{L"opt_b"}));

    Key(host, Qt::Key_F1);
    Key(w.FindControl<CEditUI>(L"edt")->GetNativeWidget(), Qt::Key_Z, "z");
    EXPECT_EQ(w.keys, (std::vector<UINT>{VK_F1, 'Z'}));
    EXPECT_EQ(w.FindControl(L"edt")->GetText(), L"z");

    // The system's close request is a command the window may turn down.
    HWND h = w.GetHWND();
    host->close();
    Pump();
    EXPECT_TRUE(IsWindow(h));
    EXPECT_FALSE(host->isVisible());
}

namespace {

// A plain window with its own paint manager and controls built in code, as
// pop-ups below a box are.
class DropWindow : public CWindowWnd, public INotifyUI {
public:
    LRESULT HandleMessage(UINT msg, WPARAM w, LPARAM l) override
    {
        if (msg == WM_CREATE) {
            pm.Init(m_hWnd);
            auto* list = new CListUI;
            for (const wchar_t* text : {L"alpha", L"beta"}) {
                auto* row = new CListLabelElementUI;
                row->SetText(text);
                row->SetFixedHeight(30);
                list->Add(row);
            }
            pm.AttachDialog(list);
            pm.AddNotifier(this);
            ResizeClient(150, 60);
            return 0;
        }
        LRESULT res = 0;
        if (pm.MessageHandler(msg, w, l, res))
            return res;
        return CWindowWnd::HandleMessage(msg, w, l);
    }
    void Notify(TNotifyUI& msg) override { seen.push_back(msg.sType); }
    CPaintManagerUI pm;
    std::vector<std::wstring> seen;

protected:
    LPCTSTR GetWindowClassName() const override { return L"DropWnd"; }
};

} // namespace

TEST(DuiWindow, PlainWindowWithItsOwnPaintManager)
{
    win::testing::VirtualTime time;
    DropWindow drop;
    HWND h = drop.Create(nullptr, L"drop", WS_POPUP, WS_EX_TOOLWINDOW);
    ASSERT_NE(h, nullptr);
    drop.ShowWindow(true, false);
    Pump();
    drop.pm.UpdateLayout();
    auto* list = static_cast<CListUI*>(drop.pm.GetRoot());
    // An empty header takes no room.
    EXPECT_EQ(list->GetItemAt(0)->GetPos().top, 0);
    Click(drop.GetWidget(), Center(list->GetItemAt(1)));
    EXPECT_EQ(list->GetCurSel(), 1);
    EXPECT_NE(std::find(drop.seen.begin(), drop.seen.end(), L"itemselect"), drop.seen.end());
    // Its control timers run on the window's timers.
    auto* row = list->GetItemAt(0);
    ASSERT_TRUE(drop.pm.SetTimer(row, 3, 100));
    time.Advance(100);
    Pump();
    EXPECT_NE(std::find(drop.seen.begin(), drop.seen.end(), L"timer"), drop.seen.end());
    drop.Close(0);
    Pump();
    EXPECT_FALSE(IsWindow(h));
}

TEST(DuiTranslations, FileDialogsSpeakTheInterfacesLanguage)
{
    const QString english = QStringLiteral("Look in:");
    ASSERT_EQ(QCoreApplication::translate("QFileDialog", "Look in:"), english);
    QTranslator* translator = InstallToolkitTranslations();
    ASSERT_NE(translator, nullptr) << "the toolkit's Chinese texts are not installed (qt6-translations-l10n)";
    EXPECT_NE(QCoreApplication::translate("QFileDialog", "Look in:"), english);
    {
        QFileDialog dialog;
        EXPECT_NE(dialog.labelText(QFileDialog::Accept), QStringLiteral("&Open"));
    }
    QCoreApplication::removeTranslator(translator);
    delete translator;

    // A folder without the catalogue leaves the toolkit in English.
    EXPECT_EQ(InstallToolkitTranslations(QStringLiteral("zh_CN"), QStringLiteral("/nonexistent")), nullptr);
    EXPECT_EQ(QCoreApplication::translate("QFileDialog", "Look in:"), english);
}
