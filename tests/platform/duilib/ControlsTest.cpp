// Controls with their own input handling: hot-key box, date picker, hosted
// child widgets and scrolling; the caret's rest.
#include "DuiTestSupport.h"

#include <duilib/UICaretRest.h>
#include <win/testing/VirtualTime.h>

#include <gtest/gtest.h>

#include <QApplication>
#include <QKeyEvent>
#include <QMouseEvent>
#include <QWheelEvent>
#include <QTemporaryDir>
#include <QWidget>

#include <functional>

using namespace DuiLib;
using namespace duitest;

namespace {

// Drives controls the way a user or calling code would and checks their state, geometry and
// notifications. Except for the caret test, each test opens a TestWindow, usually adds a control
// to the skin's "title" container or uses its "lst" list, and runs UpdateLayout before reading any
// rectangle. Input goes as Qt events to the window's widget, whose manager passes it on to a
// control; w.Of(name) then gives the notifications of that name. TitleRow casts without a check,
// so the skin must have a container called "title".
CContainerUI* TitleRow(TestWindow& w) { return static_cast<CContainerUI*>(w.FindControl(L"title")); }

} // namespace

// The key event goes to the window's widget and not to the control, so the box gets it only
// because SetFocus made it the manager's focused control beforehand.
TEST(DuiControls, HotKeyBoxTakesKeyAndModifiersAndReportsLeaving)
{
    TestWindow w;
    ASSERT_TRUE(Open(w));
    auto* hot = new CHotKeyUI;
    hot->SetName(L"hotkey_screenshots");
    hot->SetFixedWidth(80);
    ASSERT_TRUE(TitleRow(w)->Add(hot));
    w.GetPaintManager().UpdateLayout();
    hot->SetFocus();

    // The event carries no text: the box must build the hot key from the key code and the
    // modifiers alone.
    QKeyEvent press(QEvent::KeyPress, Qt::Key_A, Qt::ControlModifier | Qt::AltModifier, QString());
    QApplication::sendEvent(w.GetWidget(), &press);
    WORD vk = 0, mods = 0;
    // Fills both values by reference. Letter keys have virtual-key codes equal to their capital
    // letters, hence the comparison with 'A'.
    hot->GetHotKey(vk, mods);
    EXPECT_EQ(vk, 'A');
    EXPECT_EQ(mods, HOTKEYF_CONTROL | HOTKEYF_ALT);
    EXPECT_EQ(hot->GetText(), L"Ctrl + Alt + A");

    // Function-key codes are consecutive, so VK_F1 + 1 is F2. Setting the hot key from code
    // refreshes the displayed text just as typing does.
    hot->SetHotKey(VK_F1 + 1, HOTKEYF_SHIFT);
    EXPECT_EQ(hot->GetText(), L"Shift + F2");

    // Clearing the manager's focus is what makes the box report that it was left; exactly one
    // notification must come of it.
    w.GetPaintManager().SetFocus(nullptr);
    auto kill = w.Of(L"killfocus");
    ASSERT_EQ(kill.size(), 1u);
    EXPECT_EQ(kill[0].sender, L"hotkey_screenshots");
}

// SetDate notifies only when its second argument is true. The test picks one date with it and one
// without, and the sink must hold just the first.
TEST(DuiControls, DatePickerReportsTheChosenDate)
{
    TestWindow w;
    ASSERT_TRUE(Open(w));
    auto* date = new CDateTimeUI;
    date->SetName(L"date");
    date->SetFixedWidth(90);
    ASSERT_TRUE(TitleRow(w)->Add(date));
    w.GetPaintManager().UpdateLayout();

    // The date travels as a pointer in lParam, so the sink stores a copy and does not depend on
    // how long the sender's object lives.
    struct Sink : INotifyUI {
        void Notify(TNotifyUI& msg) override
        {
            if (msg.sType == DUI_MSGTYPE_DATETIMESELECT)
                got.push_back(*reinterpret_cast<DuiDate*>(msg.lParam));
        }
        std::vector<DuiDate> got;
    } sink;
    w.GetPaintManager().AddNotifier(&sink);

    Click(w.GetWidget(), Center(date));
    EXPECT_TRUE(date->IsCalendarOpen());
    // A leap day, which must come through both the notification and the text unchanged. The month
    // is checked only by way of the text.
    date->SetDate(DuiDate{2024, 2, 29}, true);
    ASSERT_EQ(sink.got.size(), 1u);
    EXPECT_EQ(sink.got[0].year, 2024);
    EXPECT_EQ(sink.got[0].day, 29);
    EXPECT_EQ(date->GetText(), L"2024-02-29");
    // Without the flag the date changes silently, so the count stays at 1.
    date->SetDate(DuiDate{2024, 3, 1});
    EXPECT_EQ(sink.got.size(), 1u);
    // The sink is declared after the window and so is destroyed before it; unregistering keeps the
    // manager from holding a pointer to a dead object.
    w.GetPaintManager().RemoveNotifier(&sink);
}

TEST(DuiControls, ChildWindowFollowsItsControlAndIsHandedBack)
{
    TestWindow w;
    ASSERT_TRUE(Open(w));
    auto* host = new CChildWindowUI;
    host->SetName(L"childwnd_roster");
    host->SetFixedWidth(50);
    ASSERT_TRUE(TitleRow(w)->Add(host));
    // Lives on the stack and must never be deleted by the host or the window. Being declared after
    // w, it is also destroyed first.
    QWidget child;
    host->SetChildWindow(&child);
    w.GetPaintManager().UpdateLayout();
    EXPECT_EQ(child.parentWidget(), w.GetWidget());
    const RECT& r = host->GetPos();
    // RECT's right and bottom are exclusive, so plain differences give the width and height that
    // QRect expects.
    EXPECT_EQ(child.geometry(), QRect(r.left, r.top, r.right - r.left, r.bottom - r.top));
    EXPECT_TRUE(child.isVisible());

    host->SetVisible(false);
    EXPECT_FALSE(child.isVisible());
    // Removing the control gives the widget back instead of deleting it.
    ASSERT_TRUE(TitleRow(w)->Remove(host));
    Pump();
    EXPECT_EQ(child.parentWidget(), nullptr);
}

// Twenty added rows of 40 pixels make 800 pixels of content, enough to overflow the list. The
// positions then add up: one wheel notch of 51, plus one scroll-bar line of 10, gives 61, and
// HomeUp returns to 0.
TEST(DuiControls, ListScrollsByWheelAndByScrollBarStep)
{
    TestWindow w;
    ASSERT_TRUE(Open(w));
    auto* list = w.FindControl<CListUI>(L"lst");
    for (int i = 0; i < 20; ++i) {
        auto* e = new CListLabelElementUI;
        e->SetFixedHeight(40);
        list->Add(e);
    }
    // The step is set on the list's inner body, yet it governs a wheel turn over the list. As 51
    // is no multiple of the row height, scrolling is shown to go by pixels and not by whole rows.
    list->GetList()->SetScrollStepSize(51);
    w.GetPaintManager().UpdateLayout();
    ASSERT_GT(list->GetScrollRange().cy, 0);

    QPoint at = Center(list);
    // An angle delta of 120 is one notch of a usual wheel, and a negative one scrolls down. The
    // pixel delta is left empty, so the angle is all the list has to go by.
    QWheelEvent wheel(QPointF(at), QPointF(w.GetWidget()->mapToGlobal(at)), QPoint(), QPoint(0, -120), Qt::NoButton,
                      Qt::NoModifier, Qt::NoScrollPhase, false);
    QApplication::sendEvent(w.GetWidget(), &wheel);
    EXPECT_EQ(list->GetScrollPos().cy, 51);

    CScrollBarUI* bar = list->GetVerticalScrollBar();
    ASSERT_NE(bar, nullptr);
    bar->SetLineSize(10);
    // Steps by the bar's line size, 10, not by the body's step of 51: 51 + 10 = 61. Over the wheel
    // turn and this step together, one "scroll" notification is expected.
    bar->SetScrollbarPosAndNotify(true);
    EXPECT_EQ(list->GetScrollPos().cy, 61);
    EXPECT_EQ(w.Of(L"scroll").size(), 1u);
    list->HomeUp();
    EXPECT_EQ(list->GetScrollPos().cy, 0);
    // Rows moved with the scroll position.
    EXPECT_EQ(list->GetItemAt(0)->GetPos().top, list->GetList()->GetPos().top);
}

TEST(DuiControls, AWheelOverAListWithNothingToScrollGoesOnToItsParents)
{
    TestWindow w;
    ASSERT_TRUE(Open(w));
    auto* list = w.FindControl<CListUI>(L"lst");
    w.GetPaintManager().UpdateLayout();
    ASSERT_GT(list->GetCount(), 0);
    ASSERT_EQ(list->GetScrollRange().cy, 0) << "the rows fit";

    // Over a row and over the list's empty space below the rows: each wheel
    // event ends (it went round between the list and its body for ever).
    const RECT& row = list->GetItemAt(0)->GetPos();
    const RECT& whole = list->GetPos();
    // Two points times two directions make four events. bottom - 2 lies within the list because
    // PtInRect leaves out the bottom edge; the check below guards both points.
    for (QPoint at : {Center(list->GetItemAt(0)), QPoint((whole.left + whole.right) / 2, whole.bottom - 2)}) {
        ASSERT_TRUE(PtInRect(whole, POINT{at.x(), at.y()}));
        for (int delta : {-120, 120}) {
            QWheelEvent wheel(QPointF(at), QPointF(w.GetWidget()->mapToGlobal(at)), QPoint(), QPoint(0, delta),
                              Qt::NoButton, Qt::NoModifier, Qt::NoScrollPhase, false);
            QApplication::sendEvent(w.GetWidget(), &wheel);
        }
    }
    EXPECT_EQ(list->GetScrollPos().cy, 0);
    EXPECT_EQ(list->GetItemAt(0)->GetPos().top, row.top);
}

TEST(DuiControls, ChildWindowsLiveInsideTheirParentAndGoWithIt)
{
    // Held by pointer so that the owner can be destroyed within the test while the child's
    // TestWindow object is still alive.
    auto owner = std::make_unique<TestWindow>();
    ASSERT_TRUE(Open(*owner));
    TestWindow child(L"test/xml/Dialog.xml", L"DuiChildFrame");
    // Asks for 100 by 50 at (10, 40). The position is kept, but the size becomes the skin's 200 by
    // 100.
    HWND ch = child.Create(owner->GetHWND(), L"child", UI_WNDSTYLE_CHILD, 0, RECT{10, 40, 110, 90});
    ASSERT_NE(ch, nullptr);
    EXPECT_EQ(child.GetWidget()->parentWidget(), owner->GetWidget());
    // Placed where asked; the skin's own size wins over the requested one.
    EXPECT_EQ(child.GetWidget()->geometry(), QRect(10, 40, 200, 100));

    // Placement by handle, relative to the parent.
    EXPECT_TRUE(MoveWindow(ch, 5, 6, 50, 40));
    RECT client;
    ASSERT_TRUE(GetClientRect(ch, &client));
    EXPECT_EQ(client.right, 50);
    // The child sits at (5, 6) in its owner, so its point (7, 8) is (12, 14) there. Going by way
    // of screen coordinates makes the result independent of where the owner stands on the screen.
    POINT p{7, 8};
    ASSERT_TRUE(ClientToScreen(ch, &p));
    POINT inOwner = p;
    ASSERT_TRUE(ScreenToClient(owner->GetHWND(), &inOwner));
    EXPECT_EQ(inOwner.x, 12);
    EXPECT_EQ(inOwner.y, 14);
    ASSERT_TRUE(ScreenToClient(ch, &p));
    EXPECT_EQ(p.x, 7);
    EXPECT_TRUE(IsWindowVisible(ch));
    ShowWindow(ch, SW_HIDE);
    EXPECT_FALSE(IsWindowVisible(ch));
    ShowWindow(ch, SW_SHOW);
    EXPECT_FALSE(MoveWindow(nullptr, 0, 0, 1, 1));

    // Hosted by a control, it follows the control's rectangle.
    auto* slot = new CChildWindowUI;
    slot->SetFixedWidth(60);
    ASSERT_TRUE(TitleRow(*owner)->Add(slot));
    // Takes the window by handle here, where the earlier test passed a widget. The slot's
    // rectangle now replaces the placement made by MoveWindow.
    slot->SetChildWindow(ch);
    owner->GetPaintManager().UpdateLayout();
    const RECT& r = slot->GetPos();
    EXPECT_EQ(child.GetWidget()->geometry(), QRect(r.left, r.top, r.right - r.left, r.bottom - r.top));
    // The cast selects the QWidget* overload, since the function also takes a handle. Letting go
    // of the child here means that its end below comes from the parent's closing and not from the
    // slot.
    slot->SetChildWindow(static_cast<QWidget*>(nullptr));

    // Closing the parent ends the child window too.
    owner->Close(1);
    // Events have to be processed before the handle and the finalized flag are checked.
    Pump();
    EXPECT_FALSE(IsWindow(ch));
    EXPECT_TRUE(child.finalized);
    owner.reset();
    Pump();
}

// Text set from code raises no "textchanged", while a typed key does. Enter either adds a line or
// raises "return", depending on the wantreturn attribute.
TEST(DuiControls, RichEditAsPlainTextBox)
{
    TestWindow w;
    ASSERT_TRUE(Open(w));
    auto* rich = new CRichEditUI;
    rich->SetName(L"rich_tip");
    rich->SetFixedWidth(120);
    rich->SetPromptText(L"at most 1024");
    ASSERT_TRUE(TitleRow(w)->Add(rich));
    w.GetPaintManager().UpdateLayout();
    QWidget* native = rich->GetNativeWidget();
    ASSERT_NE(native, nullptr);

    rich->SetText(L"line one\nline two");
    EXPECT_EQ(rich->GetText(), L"line one\nline two");
    EXPECT_EQ(rich->GetLineCount(), 2);
    EXPECT_TRUE(w.Of(L"textchanged").empty());

    // Keys are sent straight to the native widget, which does the editing, and not through the
    // window.
    native->setFocus();
    Key(native, Qt::Key_X, "x");
    EXPECT_EQ(w.Of(L"textchanged").size(), 1u);
    // 8 + 1 + 8 characters plus the typed x make 18: a line break counts as one character.
    EXPECT_EQ(rich->GetTextLength(), 18);

    // Enter is a new line unless the box gives it to the window.
    Key(native, Qt::Key_Return, "\r");
    EXPECT_TRUE(w.Of(L"return").empty());
    EXPECT_EQ(rich->GetLineCount(), 3);
    rich->SetAttribute(L"wantreturn", L"false");
    Key(native, Qt::Key_Return, "\r");
    auto ret = w.Of(L"return");
    ASSERT_EQ(ret.size(), 1u);
    EXPECT_EQ(ret[0].sender, L"rich_tip");
    // Still 3: the Enter that was reported to the window must not also break the line.
    EXPECT_EQ(rich->GetLineCount(), 3);

    // Text survives leaving the window.
    ASSERT_TRUE(TitleRow(w)->Remove(rich, true));
    EXPECT_EQ(rich->GetNativeWidget(), nullptr);
    EXPECT_EQ(rich->GetLineCount(), 3);
    delete rich;
}

namespace {

// A 16x12 picture of one colour, as an animation's image attribute.
std::wstring OneColourPicture(const QTemporaryDir& dir, Qt::GlobalColor colour)
{
    QImage pic(16, 12, QImage::Format_ARGB32);
    pic.fill(colour);
    const QString file = dir.filePath("loading.png");
    // Gives an empty string if the picture can't be saved; callers assert on that before going on.
    return pic.save(file) ? L"file='" + file.toStdWString() + L"'" : std::wstring();
}

} // namespace

TEST(DuiControls, GifSizesItselfFromItsPicture)
{
    // Removes its folder when destroyed, so it is declared before the window and outlives it.
    QTemporaryDir dir;
    const std::wstring picture = OneColourPicture(dir, Qt::blue);
    ASSERT_FALSE(picture.empty());

    TestWindow w;
    ASSERT_TRUE(Open(w));
    auto* gif = new CGifAnimUI;
    gif->SetName(L"gif_loading");
    gif->SetAttribute(L"autosize", L"true");
    gif->SetAttribute(L"autoplay", L"false");
    gif->SetAttribute(L"bkimage", picture.c_str());
    ASSERT_TRUE(TitleRow(w)->Add(gif));
    w.GetPaintManager().UpdateLayout();
    // No size was set on the control, so 16 and 12 can only come from the picture.
    EXPECT_EQ(gif->GetWidth(), 16);
    EXPECT_EQ(gif->GetHeight(), 12);
    EXPECT_FALSE(gif->IsPlaying());
    // The first frame shows even while stopped.
    QImage shot = w.GetWidget()->grab().toImage();
    EXPECT_EQ(shot.pixelColor(Center(gif)), QColor(Qt::blue));
}

// An animation of fixed size opens its picture only when it is first drawn
// (skins keep loading animations hidden for long), and then shows it.
TEST(DuiControls, GifOfFixedSizeOpensItsPictureWhenFirstDrawn)
{
    QTemporaryDir dir;
    const std::wstring picture = OneColourPicture(dir, Qt::red);
    ASSERT_FALSE(picture.empty());

    TestWindow w;
    ASSERT_TRUE(Open(w));
    auto* gif = new CGifAnimUI;
    gif->SetFixedWidth(16);
    gif->SetFixedHeight(12);
    gif->SetVisible(false);
    gif->SetAttribute(L"bkimage", picture.c_str());
    ASSERT_TRUE(TitleRow(w)->Add(gif));
    w.GetPaintManager().UpdateLayout();
    // Draws the window once with the control hidden, so the draw further down is the first to
    // include it.
    w.GetWidget()->grab();

    gif->SetVisible(true);
    w.GetPaintManager().UpdateLayout();
    QImage shot = w.GetWidget()->grab().toImage();
    EXPECT_EQ(shot.pixelColor(Center(gif)), QColor(Qt::red));
    EXPECT_EQ(gif->GetFrameCount(), 1);
}

// A loading animation runs only while it can be seen: hidden itself, by a
// parent or by its tab page, it stops, and it plays again once shown.
TEST(DuiControls, GifRunsOnlyWhileItCanBeSeen)
{
    TestWindow w;
    ASSERT_TRUE(Open(w));
    auto* tabs = new CTabLayoutUI;
    auto* page = new CHorizontalLayoutUI;
    auto* row = new CHorizontalLayoutUI;
    auto* gif = new CGifAnimUI;
    gif->SetFixedWidth(20);
    gif->SetFixedHeight(20);
    gif->SetAttribute(L"bkimage", ZELK_PROGRAM_SKINS L"/images/loading.gif");
    ASSERT_TRUE(row->Add(gif));
    ASSERT_TRUE(page->Add(row));
    ASSERT_TRUE(tabs->Add(page));
    ASSERT_TRUE(tabs->Add(new CLabelUI));
    ASSERT_TRUE(TitleRow(w)->Add(tabs));
    w.GetPaintManager().UpdateLayout();
    // This animation has a fixed size, so it loads its picture on first drawing; the frame count
    // and playing state below depend on this grab.
    w.GetWidget()->grab();
    ASSERT_GT(gif->GetFrameCount(), 1);
    ASSERT_TRUE(gif->IsPlaying());

    struct Case {
        const char* name;
        std::function<void(bool)> show;
    };
    const Case cases[] = {
        {"the animation", [&](bool shown) { gif->SetVisible(shown); }},
        {"its parent", [&](bool shown) { row->SetVisible(shown); }},
        {"its tab page", [&](bool shown) { tabs->SelectItem(shown ? 0 : 1); }},
        {"the tab layout", [&](bool shown) { tabs->SetVisible(shown); }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        c.show(false);
        // Checked with no layout, drawing or event processing in between: the state must change
        // within the call itself.
        EXPECT_FALSE(gif->IsPlaying());
        c.show(true);
        EXPECT_TRUE(gif->IsPlaying());
    }
}

// The caret stops blinking after a rest without typing and blinks again at
// the next key, click or focus; activity in between puts the rest off.
TEST(DuiControls, CaretRestsAfterAQuietWhileAndWakesAtTheNextInput)
{
    // Replaces real waiting: time moves only by Advance, which lets the steps test the limit to
    // the millisecond.
    win::testing::VirtualTime time;
    // The flash time belongs to the whole application. It is read before anything can rest, as the
    // value that waking must bring back.
    const int blink = QApplication::cursorFlashTime();
    ASSERT_GT(blink, 0);
    CCaretRest* rest = CCaretRest::Install();
    ASSERT_NE(rest, nullptr);
    // A second Install hands back the same object instead of adding another.
    EXPECT_EQ(CCaretRest::Install(), rest);
    QWidget target;
    // The target is never made known to the caret's rest, which therefore has to notice input sent
    // to any widget.
    auto send = [&](QEvent::Type type) {
        if (type == QEvent::KeyPress) {
            QKeyEvent key(QEvent::KeyPress, Qt::Key_A, Qt::NoModifier, QStringLiteral("a"));
            QApplication::sendEvent(&target, &key);
        } else if (type == QEvent::MouseButtonPress || type == QEvent::MouseMove) {
            const QPointF at(5, 5);
            QMouseEvent mouse(type, at, target.mapToGlobal(at),
                              type == QEvent::MouseMove ? Qt::NoButton : Qt::LeftButton,
                              type == QEvent::MouseMove ? Qt::NoButton : Qt::LeftButton, Qt::NoModifier);
            QApplication::sendEvent(&target, &mouse);
        } else {
            QEvent event(type);
            QApplication::sendEvent(&target, &event);
        }
    };
    auto advance = [&](std::uint64_t ms) {
        time.Advance(ms);
        // Moving the clock is not enough by itself; timers that fell due are delivered while
        // events are processed.
        QApplication::processEvents();
    };
    // Starts the quiet period at a known moment.
    send(QEvent::KeyPress);

    struct Step {
        const char* name;
        QEvent::Type activity; // QEvent::None: none
        std::uint64_t afterMs;
        bool resting;
    };
    // The rows form one timeline and can't be reordered. Typing and kRestMs - 1 leaves the caret
    // awake, and 1 ms more rests it. Later, 6000 ms, a key and another 6000 ms stay awake although
    // 12000 ms have passed since the first key; 4000 ms more make 10000 since the last key, and it
    // rests.
    const Step steps[] = {
        {"typing", QEvent::KeyPress, CCaretRest::kRestMs - 1, false},
        {"just quiet long enough", QEvent::None, 1, true},
        {"a key wakes it", QEvent::KeyPress, 0, false},
        {"typing again midway puts the rest off", QEvent::None, 6000, false},
        {"...", QEvent::KeyPress, 6000, false},
        {"... until quiet long enough", QEvent::None, 4000, true},
        {"a click wakes it", QEvent::MouseButtonPress, 0, false},
        {"resting again", QEvent::None, CCaretRest::kRestMs, true},
        {"a window's activation wakes it", QEvent::WindowActivate, 0, false},
        {"a mere mouse move does not keep it awake", QEvent::MouseMove, CCaretRest::kRestMs, true},
    };
    for (const Step& step : steps) {
        SCOPED_TRACE(step.name);
        if (step.activity != QEvent::None)
            send(step.activity);
        advance(step.afterMs);
        EXPECT_EQ(rest->IsResting(), step.resting);
        // Resting, the caret is drawn without blinking.
        EXPECT_EQ(QApplication::cursorFlashTime(), step.resting ? 0 : blink);
    }
    // The last step left the caret resting with a flash time of 0. This key restores the
    // application-wide value, so tests run later in the same process don't inherit it.
    send(QEvent::KeyPress);
    EXPECT_EQ(QApplication::cursorFlashTime(), blink);
}
