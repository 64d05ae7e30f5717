// Pop-up tips on the offscreen platform with frozen time: the manager's one
// tip per (type, app id), the slide and fade steps, the auto-close check, the
// clicks that reach the main window, and the unread-tip record a close drops.
#include "TipWnd/TipManager.h"

#include "ZelkAppManagerDB.h"
#include "apps/ZelkAppManagerHelper.h"
#include "main/MainFrameMessages.h"

#include <EventWait.h>

#include <duilib/UIScreen.h>
#include <win/testing/VirtualTime.h>

#include <QApplication>
#include <QCursor>
#include <QDir>
#include <QTemporaryDir>
#include <QWidget>

#include <gtest/gtest.h>

#include <thread>

using zelktest::Pump;

using namespace DuiLib;

namespace {

// Stands in for the main window: records the private messages it gets.
class FakeMainWnd : public CWindowWnd {
public:
    // text is filled just for UM_OPEN_APP_BY_ID; the other recorded messages keep their raw
    // parameters and leave it empty.
    struct Received {
        UINT msg;
        WPARAM w;
        LPARAM l;
        std::wstring text;
    };
    std::vector<Received> received;

    LRESULT HandleMessage(UINT msg, WPARAM w, LPARAM l) override
    {
        // The LPARAM of this message is a heap string that the receiver owns. The unique_ptr frees
        // it on return, so the text is copied out first and 0 is recorded instead of a pointer
        // that would dangle. A null pointer is recorded as empty text.
        if (msg == UM_OPEN_APP_BY_ID) {
            std::unique_ptr<std::wstring> text(reinterpret_cast<std::wstring*>(l));
            received.push_back({msg, w, 0, text ? *text : std::wstring()});
            return 0;
        }
        if (msg == UM_OPEN_SESSION || msg == UM_OPEN_APP_PAGE || msg == UM_SHOW_MAINFRAME) {
            received.push_back({msg, w, l, std::wstring()});
            return 0;
        }
        return CWindowWnd::HandleMessage(msg, w, l);
    }

protected:
    LPCTSTR GetWindowClassName() const override { return L"TipTestMainWnd"; }
};

class TipWndTest : public ::testing::Test {
protected:
    // The order matters: the helper works on the opened database, and it is installed as the
    // shared instance before the manager is built. The main window must exist before the first
    // Add, which passes its handle to the manager.
    TipWndTest()
    {
        EXPECT_TRUE(m_store.OpenDB((m_dir.path().toStdString() + "/appmanager.db").c_str()));
        m_apps = new Zelk::ZelkAppManagerHelper(&m_store, nullptr);
        Zelk::ZelkAppManagerHelper::SetInstanceForTesting(m_apps);
        m_main.Create(nullptr, L"main", WS_POPUP, 0, 0, 0, 400, 300);
        m_manager = std::make_unique<CTipManager>();
        // Away from where the tips appear.
        QCursor::setPos(0, 0);
    }
    // Teardown runs the other way round. The manager goes first, the pump then handles what its
    // end left queued while the helper and the database are still there, and the database closes
    // last.
    ~TipWndTest() override
    {
        m_manager.reset();
        Pump();
        Zelk::ZelkAppManagerHelper::SetInstanceForTesting(nullptr);
        m_store.CloseDB();
    }

    // Returns the count AddTip reports for the tip. A count of 0 means one more than the running
    // count, so two such calls for a new tip give 1 and then 2. Nothing here moves the clock, so a
    // tip is still at its starting place afterwards.
    int Add(int type, int appId, int count, int seconds = 15, const std::wstring& title = L"标题",
            const std::wstring& text = L"内容", const std::wstring& url = L"http://127.0.0.1/app")
    {
        const int shown = m_manager->AddTip(m_main.GetHWND(), type, appId, url, title, text, count, seconds, type == 0);
        Pump();
        return shown;
    }
    void Advance(std::uint64_t ms)
    {
        m_time.Advance(ms);
        Pump(3);
    }
    // Runs a window timer period by period, pumping in between as the loop would.
    void Tick(UINT period, int times)
    {
        for (int i = 0; i < times; ++i)
            Advance(period);
    }
    static RECT WorkArea()
    {
        RECT rc{};
        GetPrimaryWorkArea(&rc);
        return rc;
    }
    // The qualified call takes the window rectangle from the base class, whatever CTipWnd itself
    // declares under that name.
    static RECT Rect(CTipWnd* tip) { return tip->CWindowWnd::GetWindowRect(); }
    // Sends the click notice straight to the paint manager, so neither the cursor nor the
    // control's place on screen matters. The tip must not be null, and it may be closed by the
    // time this returns. A failed ASSERT leaves just this helper, not the calling test.
    void Click(CTipWnd* tip, const wchar_t* name)
    {
        CControlUI* control = tip->FindControl(name);
        ASSERT_NE(control, nullptr);
        tip->GetPaintManager().SendNotify(control, DUI_MSGTYPE_CLICK);
        Pump();
    }
    // Reads the list afresh through the helper at each call, so it sees what a close has just
    // deleted. Both type and app id must match.
    bool StoredTip(int type, int appId)
    {
        std::vector<Quarn::AppTip> tips;
        EXPECT_TRUE(m_apps->GetAppTipList(tips));
        for (const Quarn::AppTip& tip : tips)
            if (tip.app_type == type && tip.app_id == appId)
                return true;
        return false;
    }
    // Writes the unread record without opening a tip. Tests that look at the record's deletion
    // need this as well as Add.
    void StoreTip(int type, int appId)
    {
        Quarn::AppTip tip;
        tip.app_type = type;
        tip.app_id = appId;
        tip.msg_count = 1;
        ASSERT_TRUE(m_apps->SaveAppTip(tip));
    }

    // Declared first and so destroyed last: time stays frozen for as long as the windows and the
    // manager exist. Likewise m_dir outlives the database file kept in it.
    win::testing::VirtualTime m_time;
    QTemporaryDir m_dir;
    Quarn::ZelkAppManagerDB m_store;
    Zelk::ZelkAppManagerHelperPtr m_apps;
    FakeMainWnd m_main;
    std::unique_ptr<CTipManager> m_manager;
};

TEST_F(TipWndTest, OneTipPerTypeAndAppWhoseCountFollowsTheNotices)
{
    EXPECT_EQ(Add(0, 201, 0, 15, L"待办", L"第一条"), 1);
    EXPECT_EQ(Add(0, 201, 0, 15, L"待办", L"第二条"), 2);
    ASSERT_EQ(m_manager->OpenTipCount(), 1u);
    CTipWnd* tip = m_manager->FindTip(0, 201);
    ASSERT_NE(tip, nullptr);
    EXPECT_EQ(tip->GetText(), L"第二条");
    EXPECT_EQ(tip->GetTitle(), L"待办");

    // A count of its own replaces the running one; the next 0 goes on from it.
    EXPECT_EQ(Add(0, 201, 7), 7);
    EXPECT_EQ(Add(0, 201, 0), 8);

    // Type and app id together make the identity.
    EXPECT_EQ(Add(1, 201, 0), 1);
    EXPECT_EQ(Add(0, 202, 0), 1);
    EXPECT_EQ(Add(1, 0, 0), 1);
    // The four are (0, 201), (1, 201), (0, 202) and (1, 0); an app id of 0 is an identity like the
    // others.
    EXPECT_EQ(m_manager->OpenTipCount(), 4u);
}

TEST_F(TipWndTest, TheBottomLineSaysWhatIsPending)
{
    struct Case {
        int type, count;
        const wchar_t* bottom;
    } const cases[] = {
        {0, 3, L"待处理（3）条，点击查看更多"},
        {0, -1, L"点击查看更多"},
        {1, 4, L"查看详情"},
        {2, 4, L""},
    };
    for (const Case& c : cases) {
        // The type is added to the app id to keep the tips apart: both rows of type 0 use the tip
        // (0, 300), type 1 uses 301 and type 2 uses 302.
        Add(c.type, 300 + c.type, 1);
        CTipWnd* tip = m_manager->FindTip(c.type, 300 + c.type);
        ASSERT_NE(tip, nullptr);
        // Set directly, because a negative count is wanted here: with -1 the app tip's line drops
        // the number but still invites the click.
        tip->SetCount(c.count);
        EXPECT_EQ(tip->GetBottomText(), c.bottom) << c.type << "/" << c.count;
    }
    // Only app tips carry the content button.
    EXPECT_TRUE(m_manager->FindTip(0, 300)->IsContentButtonVisible());
    EXPECT_FALSE(m_manager->FindTip(1, 301)->IsContentButtonVisible());
}

TEST_F(TipWndTest, ATipSlidesUpFromTheBottomRightInFivePixelSteps)
{
    Add(0, 201, 1);
    CTipWnd* tip = m_manager->FindTip(0, 201);
    ASSERT_NE(tip, nullptr);
    const RECT work = WorkArea();
    const RECT start = Rect(tip);
    const int w = static_cast<int>(start.right - start.left);
    const int h = static_cast<int>(start.bottom - start.top);
    ASSERT_GT(h, 0);
    EXPECT_EQ(start.left, work.right - w - 5);
    // The tip starts just below the work area, already visible as a window but with its top edge
    // on the area's bottom line.
    EXPECT_EQ(start.top, work.bottom);
    EXPECT_TRUE(IsWindowVisible(tip->GetHWND()));

    // The way up is the height plus the 5 pixel gap, divided by 5 and rounded up. For a height of
    // 198 that is 203 pixels: (198 + 5 + 4) / 5 = 41 steps, the last one shorter so that the tip
    // stops exactly at its place.
    const int steps = (h + 5 + 4) / 5;
    Tick(CTipWnd::kSlideStepMs, steps - 1);
    EXPECT_GT(Rect(tip).top, work.bottom - h - 5);
    EXPECT_TRUE(m_time.IsTimerArmed(tip->GetHWND(), CTipWnd::kTimerSlideIn));
    Tick(CTipWnd::kSlideStepMs, 1);
    EXPECT_EQ(Rect(tip).top, work.bottom - h - 5);
    EXPECT_EQ(Rect(tip).left, work.right - w - 5);
    EXPECT_FALSE(m_time.IsTimerArmed(tip->GetHWND(), CTipWnd::kTimerSlideIn));

    // A further notice slides the same tip in again from the bottom.
    Add(0, 201, 0);
    EXPECT_EQ(Rect(tip).top, work.bottom);
}

TEST_F(TipWndTest, AfterItsTimeOutATipFadesInSixtyFourStepsAndClosesDroppingItsRecord)
{
    StoreTip(0, 201);
    Add(0, 201, 1, 15);
    CTipWnd* tip = m_manager->FindTip(0, 201);
    ASSERT_NE(tip, nullptr);
    // Kept apart from the tip so that the window can still be asked about after the manager has
    // dropped it.
    const HWND hwnd = tip->GetHWND();

    // 15 seconds are 15000 ms; one millisecond earlier the check must not have run yet.
    Advance(15000 - 1);
    EXPECT_FALSE(m_time.IsTimerArmed(hwnd, CTipWnd::kTimerFadeOut));
    Advance(1);
    EXPECT_TRUE(m_time.IsTimerArmed(hwnd, CTipWnd::kTimerFadeOut));
    EXPECT_FALSE(m_time.IsTimerArmed(hwnd, CTipWnd::kTimerAutoClose));
    EXPECT_EQ(tip->GetAlpha(), 255);

    // After 64 steps the tip is almost transparent, yet the window and its record are still there.
    // The step after that closes the tip and deletes the record.
    Tick(CTipWnd::kFadeStepMs, 64);
    ASSERT_EQ(m_manager->FindTip(0, 201), tip);
    EXPECT_LT(tip->GetAlpha(), 4);
    EXPECT_TRUE(StoredTip(0, 201));
    Tick(CTipWnd::kFadeStepMs, 1);
    EXPECT_EQ(m_manager->FindTip(0, 201), nullptr);
    EXPECT_FALSE(win::IsWindow(hwnd));
    EXPECT_FALSE(StoredTip(0, 201));
}

TEST_F(TipWndTest, TheMouseKeepsATipOpenAndOpaque)
{
    Add(0, 201, 1, 15);
    CTipWnd* tip = m_manager->FindTip(0, 201);
    ASSERT_NE(tip, nullptr);
    const HWND hwnd = tip->GetHWND();
    // 60 steps of 5 pixels cover 300, enough for a tip up to 295 high. It has to be at rest before
    // its rectangle is read, or the cursor point would miss it.
    Tick(CTipWnd::kSlideStepMs, 60);

    // With the cursor on the tip the check only repeats.
    const RECT rc = Rect(tip);
    QCursor::setPos(static_cast<int>(rc.left + 10), static_cast<int>(rc.top + 10));
    Advance(15000);
    EXPECT_FALSE(m_time.IsTimerArmed(hwnd, CTipWnd::kTimerFadeOut));
    EXPECT_TRUE(m_time.IsTimerArmed(hwnd, CTipWnd::kTimerAutoClose));

    // Away, it starts fading; a move onto it makes it opaque and waits again.
    QCursor::setPos(0, 0);
    Advance(15000);
    Tick(CTipWnd::kFadeStepMs, 30);
    EXPECT_LT(tip->GetAlpha(), 255);
    // The message goes to the window while the cursor stays at 0,0. So the move alone restores the
    // opacity, and the next check finds the cursor away and may fade again, a full 15 seconds
    // after the move.
    win::SendMessage(hwnd, WM_MOUSEMOVE, 0, static_cast<LPARAM>(MakeLParamPoint(10, 10)));
    EXPECT_EQ(tip->GetAlpha(), 255);
    EXPECT_FALSE(m_time.IsTimerArmed(hwnd, CTipWnd::kTimerFadeOut));
    Advance(15000 - 1);
    EXPECT_FALSE(m_time.IsTimerArmed(hwnd, CTipWnd::kTimerFadeOut));
    Advance(1);
    EXPECT_TRUE(m_time.IsTimerArmed(hwnd, CTipWnd::kTimerFadeOut));
}

TEST_F(TipWndTest, ATimeOutOfZeroNeverClosesTheTip)
{
    Add(1, 0, 0, 0);
    CTipWnd* tip = m_manager->FindTip(1, 0);
    ASSERT_NE(tip, nullptr);
    // Ten minutes, forty times the usual 15 seconds. The timer check below shows that no
    // auto-close is pending at all, not just a late one.
    Advance(10 * 60 * 1000);
    EXPECT_EQ(m_manager->FindTip(1, 0), tip);
    EXPECT_FALSE(m_time.IsTimerArmed(tip->GetHWND(), CTipWnd::kTimerAutoClose));
    EXPECT_EQ(tip->GetAlpha(), 255);
}

TEST_F(TipWndTest, ClosingATipDeletesItsUnreadRecordOnly)
{
    // The two other records differ from the closed one in app id alone, or in both type and app
    // id, so a deletion matching too loosely would show.
    StoreTip(0, 201);
    StoreTip(0, 202);
    StoreTip(1, 0);
    Add(0, 201, 1);
    Add(1, 0, 1);
    Click(m_manager->FindTip(0, 201), L"btn_close");
    EXPECT_EQ(m_manager->FindTip(0, 201), nullptr);
    EXPECT_FALSE(StoredTip(0, 201));
    EXPECT_TRUE(StoredTip(0, 202));
    EXPECT_TRUE(StoredTip(1, 0));
    Click(m_manager->FindTip(1, 0), L"btn_close");
    EXPECT_FALSE(StoredTip(1, 0));
    EXPECT_EQ(m_manager->OpenTipCount(), 0u);
    // Closing is not opening: the main window hears nothing of it.
    EXPECT_TRUE(m_main.received.empty());
    // A notice after the close makes a new tip whose count starts again.
    EXPECT_EQ(Add(0, 201, 0), 1);
}

TEST_F(TipWndTest, AnAppTipOpensItsPageOrTheAppInTheMainWindow)
{
    Add(0, 201, 1, 15, L"待办", L"内容", L"https://127.0.0.1/todo?id=5");
    Click(m_manager->FindTip(0, 201), L"btn_content_tip");
    Pump();
    ASSERT_EQ(m_main.received.size(), 1u);
    EXPECT_EQ(m_main.received[0].msg, UM_OPEN_APP_BY_ID);
    EXPECT_EQ(m_main.received[0].w, 201u);
    EXPECT_EQ(m_main.received[0].text, L"https://127.0.0.1/todo?id=5");
    // Opening the page closes the tip as well.
    EXPECT_EQ(m_manager->FindTip(0, 201), nullptr);

    // An address from a message that is not a web address is not passed on.
    Add(0, 202, 1, 15, L"会议", L"内容", L"file:///etc/passwd");
    Click(m_manager->FindTip(0, 202), L"btn_content_tip");
    Pump();
    ASSERT_EQ(m_main.received.size(), 2u);
    EXPECT_EQ(m_main.received[1].w, 202u);
    // The message still goes out with the app id; just its text is empty, so the app opens without
    // the address.
    EXPECT_EQ(m_main.received[1].text, L"");

    Add(0, 203, 1);
    Click(m_manager->FindTip(0, 203), L"btn_bottom");
    ASSERT_EQ(m_main.received.size(), 3u);
    // The bottom line sends another message than the content button, with the app id as its
    // WPARAM.
    EXPECT_EQ(m_main.received[2].msg, UM_OPEN_APP_PAGE);
    EXPECT_EQ(m_main.received[2].w, 203u);
    EXPECT_EQ(m_manager->OpenTipCount(), 0u);
}

TEST_F(TipWndTest, PressingOnTheTextOpensLikeTheContentButton)
{
    Add(0, 201, 1);
    CTipWnd* tip = m_manager->FindTip(0, 201);
    ASSERT_NE(tip, nullptr);
    CControlUI* text = tip->FindControl(L"redt_text");
    ASSERT_NE(text, nullptr);
    const RECT rc = text->GetPos();
    // The pointer says so: the hand over the text, the arrow elsewhere.
    auto moveTo = [&](long x, long y) {
        win::SendMessage(tip->GetHWND(), WM_MOUSEMOVE, 0, static_cast<LPARAM>(MakeLParamPoint(x, y)));
        // SendMessage returns after the window has handled the move, so the cursor shape can be
        // read at once without pumping.
        return tip->GetWidget()->cursor().shape();
    };
    EXPECT_EQ(moveTo(rc.left + 2, rc.top + 2), Qt::PointingHandCursor);
    const RECT title = tip->FindControl(L"lab_title")->GetPos();
    EXPECT_EQ(moveTo(title.left + 2, title.top + 2), Qt::ArrowCursor);
    // Two pixels inside the opposite corner: together with the first point this shows that the
    // hand covers the text's whole area.
    EXPECT_EQ(moveTo(rc.right - 2, rc.bottom - 2), Qt::PointingHandCursor);
    // The press is enough; no button-up follows.
    win::SendMessage(tip->GetHWND(), WM_LBUTTONDOWN, 0,
                     static_cast<LPARAM>(MakeLParamPoint(rc.left + 2, rc.top + 2)));
    Pump();
    ASSERT_EQ(m_main.received.size(), 1u);
    EXPECT_EQ(m_main.received[0].msg, UM_OPEN_APP_BY_ID);
}

TEST_F(TipWndTest, ABroadcastTipOpensTheBroadcastSessionAndShowsTheMainWindow)
{
    for (const bool visible : {false, true}) {
        // Both rounds share one main window, so the messages of the first must go before the
        // second is compared.
        m_main.received.clear();
        m_main.ShowWindow(visible, false);
        Add(1, 0, 0);
        Click(m_manager->FindTip(1, 0), L"btn_bottom");
        Pump();
        EXPECT_TRUE(IsWindowVisible(m_main.GetHWND()));
        std::vector<UINT> messages;
        // The parameters are checked where the session message turns up; the comparison of the
        // whole list below makes sure that it did, and in the right order.
        for (const auto& r : m_main.received) {
            messages.push_back(r.msg);
            if (r.msg == UM_OPEN_SESSION) {
                EXPECT_EQ(r.w, 4u);
                EXPECT_EQ(r.l, 1213);
            }
        }
        // Shown by a message only when it is on screen already.
        const std::vector<UINT> expected =
            visible ? std::vector<UINT>{UM_SHOW_MAINFRAME, UM_OPEN_SESSION} : std::vector<UINT>{UM_OPEN_SESSION};
        EXPECT_EQ(messages, expected) << "visible=" << visible;
    }
}

TEST_F(TipWndTest, AnAppCountFromAnotherThreadReachesItsOpenTip)
{
    Add(0, 201, 1);
    // The join comes before the pump, so whatever the thread queued is there to be handled and the
    // check cannot run ahead of it. The signal names just the app id, and the count lands on the
    // tip of type 0.
    std::thread([] { Zelk::ZelkAppManagerHelper::GetInstance()->SignalAppTipCount(201, 9); }).join();
    Pump();
    EXPECT_EQ(m_manager->FindTip(0, 201)->GetCount(), 9);
    EXPECT_EQ(m_manager->FindTip(0, 201)->GetBottomText(), L"待处理（9）条，点击查看更多");
}

TEST_F(TipWndTest, RendersOffscreenToPictures)
{
    QDir().mkpath("screenshots");
    Add(0, 201, 3, 15, L"待办：季度预算审批",
        L"财务部提交的《2027年第一季度预算》等待您审批，请在本周五下班前处理。");
    Add(1, 0, 0, 15, L"来自张三(行政部)的广播消息", L"今晚八点进行网络维护，届时内部系统暂停服务约三十分钟。");
    // Lets both tips finish sliding in before they are drawn.
    Tick(CTipWnd::kSlideStepMs, 60);
    for (const auto& [type, appId, file] :
         {std::make_tuple(0, 201, "screenshots/TipWnd-app.png"), std::make_tuple(1, 0, "screenshots/TipWnd-broadcast.png")}) {
        CTipWnd* tip = m_manager->FindTip(type, appId);
        ASSERT_NE(tip, nullptr);
        QWidget* host = tip->GetWidget();
        ASSERT_NE(host, nullptr);
        // save returns false when the picture cannot be written, which is what fails here; the
        // pixels are not compared with anything.
        EXPECT_TRUE(host->grab().save(file)) << file;
    }
}

} // namespace
