// The tray icon and its message box on a fake desktop entry: the pictures of
// presence and blink, the rows of the box and where the box goes, the hover
// tracker and the mouse at the icon.
#include "TrayFakes.h"

#include "main/MainFrameMessages.h"
#include "main/tray/MainTray.h"
#include "main/tray/TrayIcon.h"
#include "main/tray/TrayMsgbox.h"

#include <EventWait.h>

#include <win/testing/VirtualTime.h>

#include <QApplication>
#include <QDir>
#include <QWidget>

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>

using zelktest::Pump;

using namespace DuiLib;
using traytest::IconNumber;

namespace {

class TrayTest : public ::testing::Test {
protected:
    TrayTest()
    {
        m_context = std::make_shared<traytest::FakeContext>();
        m_context->AddPerson(10001, "张三");
        m_context->AddPerson(7, "李四", 1);
        m_context->AddPerson(8, "王五", 0);
        m_entry = std::make_shared<traytest::EntryState>();
        auto state = m_entry;
        m_icon = std::make_shared<CTrayIcon>(nullptr, m_context, [state] {
            return std::unique_ptr<win::ITrayEntry>(new traytest::FakeEntry(state));
        });
        // The tracker looks only when the test asks it to.
        m_icon->SetTrackerForTesting([this] { return m_cursor; }, 3600 * 1000);
        m_icon->Init(m_window.hwnd);
        Pump();
    }
    ~TrayTest() override
    {
        m_icon.reset();
        Pump();
    }

    int Shown() const { return IconNumber(m_entry->image); }
    // The icons of the next n blink ticks.
    std::vector<int> Ticks(int n)
    {
        std::vector<int> shown;
        for (int i = 0; i < n; ++i) {
            m_icon->OnTimer(CTrayIcon::kFlashTimer);
            shown.push_back(Shown());
        }
        return shown;
    }
    CZelkTrayMsgboxFrame& Box() { return *m_icon->GetMsgBox(); }
    std::vector<std::wstring> Rows()
    {
        std::vector<std::wstring> names;
        CTreeLayoutUI* tree = Box().GetTree()->GetTree();
        for (int i = 0; i < tree->GetNodeCount(); ++i)
            names.push_back(tree->GetNodeAt(i)->GetName());
        return names;
    }
    void Update(int type, int key, int time, int count, bool pinned = false, const std::wstring& name = L"会话")
    {
        m_icon->UpdateTraySession(type, key, time, 0, name, L"最后一条消息", count, pinned);
    }

    win::testing::VirtualTime m_time;
    traytest::RecordingWindow m_window;
    std::shared_ptr<traytest::FakeContext> m_context;
    std::shared_ptr<traytest::EntryState> m_entry;
    std::shared_ptr<CTrayIcon> m_icon;
    win::ScreenPoint m_cursor{100, 100};
};

} // namespace

TEST_F(TrayTest, TheIconStartsOfflineWithTheOwnNameAndShowsEachPresence)
{
    EXPECT_EQ(Shown(), 131);
    EXPECT_EQ(m_entry->tooltip, L"张三");
    EXPECT_TRUE(m_entry->visible);
    const std::pair<int, int> cases[] = {{0, 138}, {1, 139}, {2, 140}, {3, 131}, {-1, 138}};
    for (const auto& c : cases) {
        m_icon->SetStatusIcon(c.first);
        EXPECT_EQ(Shown(), c.second) << c.first;
    }
    // An unknown status changes nothing.
    m_icon->SetStatusIcon(7);
    EXPECT_EQ(Shown(), 138);
}

TEST_F(TrayTest, EachBlinkKindAlternatesItsPictureWithNone)
{
    struct Case {
        const char* what;
        int kind, key;
        std::vector<int> ticks;
    };
    const Case cases[] = {
        {"reconnect", CTrayIcon::kReconnectFlash, -1, {131, 138, 131, 138}},
        {"woman", 0, 7, {136, 0, 136, 0}},
        {"man", 0, 8, {133, 0, 133, 0}},
        // A peer the roster does not know keeps the picture that was shown.
        {"unknown peer", 0, 99, {138, 0, 0, 0}},
        {"group 3", 1, 3, {144, 0, 144, 0}},
        {"group 4", 1, 4, {143, 0, 143, 0}},
        {"group 5", 1, 5, {142, 0, 142, 0}},
        {"discussion 6", 2, 6, {148, 0, 148, 0}},
        {"discussion 7", 2, 7, {147, 0, 147, 0}},
        {"discussion 8", 2, 8, {146, 0, 146, 0}},
        {"broadcast", 4, 1213, {129, 0, 129, 0}},
        {"sms", 6, 1214, {134, 0, 134, 0}},
        // The to-do session has no picture of its own.
        {"to-do", 5, 1215, {138, 0, 0, 0}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        m_icon->StopFlash();
        m_icon->SetStatusIcon(0);
        m_icon->StartFlash(c.kind, c.key);
        EXPECT_EQ(Ticks(4), c.ticks);
    }
    m_icon->StopFlash();
    EXPECT_EQ(Shown(), 138);
}

TEST_F(TrayTest, BusyHoldsTheBlinkAndAnotherStatusResumesIt)
{
    m_icon->SetStatusIcon(2);
    m_icon->StartFlash(1, 3);
    m_window.Take();
    m_time.Advance(400);
    Pump();
    // The window's timer reaches the icon through the main window.
    ASSERT_EQ(m_window.Take().size(), 1u);
    EXPECT_EQ(Ticks(1), std::vector<int>{145});
    m_time.Advance(1200);
    Pump();
    EXPECT_TRUE(m_window.Take().empty()) << "held: the timer is off";
    m_icon->SetStatusIcon(0);
    m_time.Advance(400);
    Pump();
    EXPECT_EQ(m_window.Take().size(), 1u);
    EXPECT_EQ(Ticks(2), (std::vector<int>{144, 0}));
}

TEST_F(TrayTest, TheEndOfAReconnectShowsTheStatusEvenWithUnreadRows)
{
    m_icon->SetStatusIcon(0);
    Update(1, 3, 100, 2);
    EXPECT_EQ(m_icon->GetFlashKind(), 1);
    m_icon->SetReconnecting(true);
    EXPECT_EQ(m_icon->GetFlashKind(), CTrayIcon::kReconnectFlash);
    EXPECT_EQ(Ticks(2), (std::vector<int>{131, 138}));
    m_icon->SetReconnecting(false);
    EXPECT_EQ(m_icon->GetFlashKind(), CTrayIcon::kNoFlash);
    EXPECT_EQ(Shown(), 138);
    // The next update of the box blinks again.
    Update(1, 3, 101, 3);
    EXPECT_EQ(m_icon->GetFlashKind(), 1);
}

TEST_F(TrayTest, TheDesktopsTrayComingBackShowsThePictureAndTooltipItHad)
{
    m_icon->SetStatusIcon(1);
    m_icon->SetTooltip(std::wstring(200, L'名'));
    EXPECT_EQ(m_entry->tooltip.size(), 127u);
    m_entry->visible = false;
    m_entry->image.clear();
    m_icon->Init(m_window.hwnd);
    EXPECT_TRUE(m_entry->visible);
    EXPECT_EQ(Shown(), 139);
    EXPECT_EQ(m_entry->tooltip, L"张三");
    EXPECT_EQ(m_entry->shows, 2);
}

// The main window shows its tray icon only after its first painting, when
// the own presence may have been told already.
TEST_F(TrayTest, APresenceToldBeforeTheIconShowsIsTheOneItShows)
{
    auto state = std::make_shared<traytest::EntryState>();
    auto late = std::make_shared<CTrayIcon>(nullptr, m_context, [state] {
        return std::unique_ptr<win::ITrayEntry>(new traytest::FakeEntry(state));
    });
    late->SetTrackerForTesting([this] { return m_cursor; }, 3600 * 1000);
    late->SetStatusIcon(2);
    late->Init(m_window.hwnd);
    Pump();
    EXPECT_TRUE(state->visible);
    EXPECT_EQ(IconNumber(state->image), 140);
    late.reset();
    Pump();
}

TEST_F(TrayTest, RowsAreNewestFirstWithPinnedRowsOnTop)
{
    Update(0, 7, 100, 1);
    Update(1, 3, 300, 2);
    Update(2, 6, 200, 3);
    EXPECT_EQ(Rows(), (std::vector<std::wstring>{L"TrayTreefix_1_3", L"TrayTreefix_2_6", L"TrayTreefix_0_7"}));
    // The first row decides the blink.
    EXPECT_EQ(m_icon->GetFlashKind(), 1);
    EXPECT_EQ(m_icon->GetFlashKey(), 3);
    // A mention pins the oldest row to the top, where it stays.
    Update(0, 7, 100, 2, true);
    Update(2, 6, 400, 4);
    EXPECT_EQ(Rows(), (std::vector<std::wstring>{L"TrayTreefix_0_7", L"TrayTreefix_2_6", L"TrayTreefix_1_3"}));
    EXPECT_EQ(m_icon->GetFlashKind(), 0);
    // Pseudo-sessions take their own keys and names and are never pinned.
    Update(4, 55, 500, 1, true, L"x");
    CTreeElementUI* broadcast = Box().FindItem(4, 1213);
    ASSERT_NE(broadcast, nullptr);
    EXPECT_EQ(broadcast->GetTag(), 0u);
    EXPECT_EQ(CTrayMsgTree::ItemOf(broadcast)->GetItemName(), L"广播消息");
    EXPECT_EQ(Rows()[1], L"TrayTreefix_4_1213");
}

TEST_F(TrayTest, CountsHeightAndRemovalFollowTheRows)
{
    const std::pair<int, const wchar_t*> counts[] = {{0, L""}, {1, L"1"}, {9, L"9"}, {99, L"99"}, {100, L"99+"}};
    for (const auto& c : counts)
        EXPECT_EQ(TrayCountText(c.first), c.second) << c.first;

    EXPECT_EQ(Box().GetBoxHeight(), 66);
    for (int i = 1; i <= 6; ++i)
        Update(1, i, i, 100);
    EXPECT_EQ(Box().GetTree()->GetCount(), 6);
    EXPECT_EQ(Box().GetBoxHeight(), 5 * 51 + 66);
    EXPECT_EQ(CTrayMsgTree::ItemOf(Box().FindItem(1, 6))->GetCountText(), L"99+");

    // A count of 0 or below removes the row.
    Update(1, 6, 6, 0);
    Update(1, 5, 5, -1);
    EXPECT_EQ(Box().GetTree()->GetCount(), 4);
    EXPECT_EQ(Box().GetBoxHeight(), 4 * 51 + 66);
    m_icon->RemoveTraySession(1, 4);
    EXPECT_EQ(m_icon->GetFlashKey(), 3);
    // Ignoring all empties the box, stops the blink and hides the box. The
    // box's hover check runs only while it shows.
    EXPECT_FALSE(m_time.IsTimerArmed(Box().GetHWND(), CZelkTrayMsgboxFrame::kHoverTimer));
    Box().ShowAt(1500, 1050);
    EXPECT_TRUE(Box().IsVisible());
    EXPECT_TRUE(m_time.IsTimerArmed(Box().GetHWND(), CZelkTrayMsgboxFrame::kHoverTimer));
    Box().IgnoreAll();
    EXPECT_FALSE(m_time.IsTimerArmed(Box().GetHWND(), CZelkTrayMsgboxFrame::kHoverTimer));
    EXPECT_EQ(Box().GetTree()->GetCount(), 0);
    EXPECT_EQ(m_icon->GetFlashKind(), CTrayIcon::kNoFlash);
    EXPECT_FALSE(Box().IsVisible());
    // With no rows a hover does not show it.
    Box().ShowAt(1500, 1050);
    EXPECT_FALSE(Box().IsVisible());
}

TEST_F(TrayTest, AListUpdateAddsPinsAndRemovesInOneGo)
{
    Update(1, 1, 10, 1);
    Update(1, 2, 20, 1);
    std::vector<TrayMsgItem> items(4);
    items[0] = {30, 0, 0, 7, 3, 0, L"李四", L"你好"};
    items[1] = {5, 0, 1, 1, 2, 1, L"群一", L""};
    items[2] = {0, 0, 1, 2, 0, 0, L"", L""};
    items[3] = {0, 0, 2, 9, -1, 0, L"", L""};
    Box().UpdateTrayMsgList(items);
    EXPECT_EQ(Rows(), (std::vector<std::wstring>{L"TrayTreefix_1_1", L"TrayTreefix_0_7"}));
    EXPECT_EQ(CTrayMsgTree::ItemOf(Box().FindItem(0, 7))->GetText(), L"你好");
    EXPECT_EQ(m_icon->GetFlashKind(), 1);
}

TEST_F(TrayTest, TheBoxGoesAboveTheIconOnTheSideOfThePanel)
{
    const win::ScreenRect screen{0, 0, 1920, 1080};
    struct Case {
        const char* what;
        win::ScreenRect icon;
        TrayEdge edge;
        bool moves;
        int left, top;
    };
    // Two rows: 2 × 51 + 66 = 168 pixels.
    const Case cases[] = {
        {"bottom", {1800, 1050, 1824, 1074}, TrayEdge::Bottom, true, 1670, 1050 - 168 - 3},
        {"left", {4, 900, 28, 924}, TrayEdge::Left, true, 28, 1080 - 168},
        {"right", {1892, 900, 1916, 924}, TrayEdge::Right, true, 1892 - 260, 1080 - 168},
        {"top", {1800, 4, 1824, 28}, TrayEdge::Top, false, 0, 0},
        {"unknown", {}, TrayEdge::Unknown, false, 0, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(TrayEdgeOf(c.icon, screen), c.edge);
        int left = 0, top = 0;
        EXPECT_EQ(PlaceTrayBox(c.edge, c.icon, screen, 1670, c.icon.top, 2, left, top), c.moves);
        if (c.moves) {
            EXPECT_EQ(left, c.left);
            EXPECT_EQ(top, c.top);
        }
    }
}

TEST_F(TrayTest, RowNamesGiveTypeAndKeyBack)
{
    int type = 0, key = 0;
    EXPECT_TRUE(CTrayMsgTree::ParseRowName(CTrayMsgTree::RowName(2, 123456), type, key));
    EXPECT_EQ(type, 2);
    EXPECT_EQ(key, 123456);
    for (const wchar_t* bad : {L"TrayTreefix_", L"TrayTreefix_1", L"TrayTreefix_a_b", L"Other_1_2"})
        EXPECT_FALSE(CTrayMsgTree::ParseRowName(bad, type, key)) << DuiLib::WideToUtf8(bad);
}

// The tracker looks at the cursor only while the mouse is at the icon: an
// idle client's tracker sleeps.
TEST(TrayPosTest, TheTrackerLooksOnlyWhileTheMouseIsAtTheIcon)
{
    class Tracker : public CTrayPos {
    public:
        explicit Tracker(CursorReader cursor) : CTrayPos(std::move(cursor), 1) {}
        ~Tracker() override { StopTracker(); }
        std::atomic<int> hovers{0}, leaves{0};

    protected:
        void OnMouseHover() override { ++hovers; }
        void OnMouseLeave() override { ++leaves; }
    };
    std::atomic<int> looks{0};
    std::atomic<int> x{10};
    Tracker tracker([&] {
        ++looks;
        return win::ScreenPoint{x.load(), 10};
    });
    // A look each millisecond would have come by now.
    const auto stillFor = [&](int ms) {
        const int before = looks;
        return !zelktest::WaitUntil([&] { return looks != before; }, ms);
    };
    EXPECT_TRUE(stillFor(50)) << "nobody at the icon: no look";

    tracker.OnMouseMove();
    EXPECT_EQ(tracker.hovers, 1);
    const int atIcon = looks;
    ASSERT_TRUE(zelktest::WaitUntil([&] { return looks > atIcon + 2; }, 10000)) << "looks while at the icon";
    EXPECT_EQ(tracker.leaves, 0);
    x = 400;
    ASSERT_TRUE(zelktest::WaitUntil([&] { return tracker.leaves == 1; }, 10000));
    EXPECT_FALSE(tracker.IsTracking());
    EXPECT_TRUE(stillFor(50)) << "the mouse left: the looks end";
}

TEST_F(TrayTest, TheMouseAtTheIconHoversLeavesClicksAndOpens)
{
    CMainTray tray(m_icon);
    Update(0, 7, 100, 1);
    m_window.Take();
    // The first move starts tracking (hover, posted to the owner); the box shows.
    EXPECT_TRUE(tray.OnMouseMessage(512));
    Pump();
    EXPECT_TRUE(Box().IsVisible());
    EXPECT_TRUE(m_icon->IsHovering());
    auto posted = m_window.Take();
    ASSERT_EQ(posted.size(), 1u);
    EXPECT_EQ(posted[0], std::make_tuple(UINT(UM_TRAY_NOTIFY), WPARAM(CTrayIcon::kIconId), LPARAM(673)));
    // The tracker sees the cursor where it was: nothing; moved away: leave.
    m_icon->GetTrayPos()->CheckLeave();
    Pump();
    EXPECT_TRUE(m_window.Take().empty());
    m_cursor = {400, 300};
    m_icon->GetTrayPos()->CheckLeave();
    Pump();
    posted = m_window.Take();
    ASSERT_EQ(posted.size(), 1u);
    EXPECT_EQ(std::get<2>(posted[0]), 675);
    EXPECT_TRUE(tray.OnMouseMessage(675));
    EXPECT_FALSE(Box().IsVisible());
    // A click while something blinks opens its session and shows the window.
    EXPECT_TRUE(tray.OnMouseMessage(513));
    Pump();
    posted = m_window.Take();
    using Message = traytest::RecordingWindow::Message;
    auto has = [&posted](const Message& m) { return std::find(posted.begin(), posted.end(), m) != posted.end(); };
    EXPECT_TRUE(has(std::make_tuple(UINT(UM_SHOW_MAINFRAME), WPARAM(0), LPARAM(0))));
    EXPECT_TRUE(has(std::make_tuple(UINT(UM_OPEN_SESSION), WPARAM(0), LPARAM(7))));
    // The next-message hot key opens the first row too; with nothing
    // blinking it restores the window.
    tray.NextMessage();
    Pump();
    EXPECT_EQ(m_window.Take(), (std::vector<traytest::RecordingWindow::Message>{
                                   std::make_tuple(UINT(UM_OPEN_SESSION), WPARAM(0), LPARAM(7))}));
    Box().IgnoreAll();
    tray.NextMessage();
    Pump();
    EXPECT_EQ(m_window.Take(), (std::vector<traytest::RecordingWindow::Message>{
                                   std::make_tuple(UINT(win::WM_SYSCOMMAND), WPARAM(win::SC_RESTORE), LPARAM(0))}));
}

TEST_F(TrayTest, TheHoverTrackerEndsAtOnceWithItsOwner)
{
    // Its period is an hour: ending must not wait for it.
    const auto start = std::chrono::steady_clock::now();
    m_icon.reset();
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(2));
    EXPECT_FALSE(m_entry->visible);
}

TEST_F(TrayTest, TheBoxIsDrawnWithItsRows)
{
    m_context->icons[{0, 7}] =
        QApplication::applicationDirPath().toStdWString() + L"/Res/main/image/default_avatar.png";
    Update(0, 7, 300, 3, false, L"李四");
    Update(1, 3, 200, 120, false, L"产品研发部项目讨论群");
    Update(6, 0, 100, 1, false, L"");
    Box().ShowAt(1500, 1050);
    Pump();
    QWidget* widget = Box().GetWidget();
    ASSERT_NE(widget, nullptr);
    EXPECT_EQ(widget->height(), 3 * 51 + 66);
    QDir().mkpath("screenshots");
    EXPECT_TRUE(widget->grab().save("screenshots/TrayMsgbox.png"));
}

TEST_F(TrayTest, ARightClickOpensTheTrayMenuAndTheBoxStaysAwayMeanwhile)
{
    CMainTray tray(m_icon);
    Update(0, 7, 100, 1);
    Box().ShowAt(1500, 1050);
    EXPECT_TRUE(tray.OnMouseMessage(516));
    Pump();
    EXPECT_FALSE(Box().IsVisible());
    CMenuWnd* menu = CMenuWnd::GetActiveMenu();
    ASSERT_NE(menu, nullptr);
    for (const wchar_t* item : {L"traymenu_online", L"traymenu_leave", L"traymenu_busy", L"traymenu_offline",
                                L"traymenu_displaymainwnd", L"traymenu_changeaccount", L"traymenu_exitexe"})
        EXPECT_NE(menu->FindMenuItem(item), nullptr) << DuiLib::WideToUtf8(item);
    QDir().mkpath("screenshots");
    ASSERT_NE(menu->GetWidget(), nullptr);
    EXPECT_TRUE(menu->GetWidget()->grab().save("screenshots/TrayMenu.png"));
    // Hovering while the menu is open does not bring the box.
    tray.OnMouseMessage(512);
    Pump();
    EXPECT_FALSE(Box().IsVisible());
    // A second right click replaces the first menu.
    const HWND first = menu->GetHWND();
    tray.OnMouseMessage(516);
    Pump();
    EXPECT_FALSE(win::IsWindow(first));
    if (CMenuWnd* second = CMenuWnd::GetActiveMenu())
        second->Close();
    Pump();
}
