// The history window on its own skin over a real message store, with a
// recording page in place of the web view: the session lists, browsing and
// paging, keyword searches across sessions, the context and day views, the
// custom range, its calendar, the page commands, and closing it while the
// loader still reads.
#include "HistoryTestStore.h"
#include "WinTestSupport.h"

#include "message_manager/MessageManagerFrame.h"

#include "main/FileDialogEx.h"
#include "main/SessionSharedImage.h"

#include <EventWait.h>

#include <duilib/UIlib.h>

#include <QApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QImage>
#include <QUrl>

#include <gtest/gtest.h>

#include <condition_variable>
#include <functional>
#include <mutex>

using zelktest::WaitUntil;

using namespace DuiLib;
using namespace historytest;

namespace {

// The shell's requests, answered by nobody.
struct RecordingShell : IHistoryShell {
    void ShowInFolder(const std::wstring& path, std::function<void(bool)> done) override
    {
        shown.push_back(path);
        done(showWorks);
    }
    void OpenFile(const std::wstring& path, std::function<void(bool)> done) override
    {
        opened.push_back(path);
        done(openWorks);
    }
    void ViewPicture(HWND, const std::wstring& path) override { viewed.push_back(path); }
    bool CopyHtml(const std::string& html) override
    {
        copied.push_back(html);
        return true;
    }
    void MessageBox(HWND, const std::wstring& text, bool) override { boxes.push_back(text); }

    bool openWorks = true;
    bool showWorks = true;
    std::vector<std::wstring> shown, opened, viewed, boxes;
    std::vector<std::string> copied;
};

class MessageManagerFrameTest : public ::testing::Test {
protected:
    void SetUp() override { CFileDialogEx::SetRunner(nullptr); }
    void TearDown() override
    {
        if (m_frame && m_frame->GetHWND())
            m_frame->Close();
        WaitUntil([] { return true; }, 20000);
        CFileDialogEx::SetRunner(nullptr);
    }

    // The window as the main window opens it; the browser "exists" at once.
    void Open(std::shared_ptr<IHistoryStore> history = nullptr, std::function<int64_t()> now = nullptr)
    {
        HistoryWindowServices services = m_store.Services(m_log, history);
        services.shell = m_shell;
        if (now)
            services.now = now;
        m_frame = CMessageManagerFrame::Open(nullptr, services);
        ASSERT_TRUE(m_frame);
        m_frame->OnBrowserCreated();
    }

    template <class T = CControlUI>
    T* Find(const wchar_t* name)
    {
        return dynamic_cast<T*>(m_frame->FindControl(name));
    }

    void Click(const wchar_t* name)
    {
        TNotifyUI msg;
        msg.sType = DUI_MSGTYPE_CLICK;
        msg.pSender = Find(name);
        ASSERT_TRUE(msg.pSender) << std::string(name, name + wcslen(name));
        m_frame->Notify(msg);
    }

    // The names shown in the session list, in order.
    std::vector<std::wstring> Sessions()
    {
        std::vector<std::wstring> names;
        auto* list = Find<CListUI>(L"list_session_item");
        for (int i = 0; list && i < list->GetCount(); ++i) {
            CControlUI* label = m_frame->GetPaintManager().FindSubControlByName(list->GetItemAt(i), L"lab_name");
            names.push_back(label ? label->GetText() : L"?");
        }
        return names;
    }

    void SelectSession(int index)
    {
        const size_t pages = Inserts();
        Find<CListUI>(L"list_session_item")->SelectItem(index, false, true);
        ASSERT_TRUE(WaitUntil([&] { return Inserts() > pages || MessageTab() == 1; }, 20000));
    }

    size_t Inserts() const { return static_cast<size_t>(m_log->Count("insertMsgs2Mngr")); }
    int MessageTab() { return Find<CTabLayoutUI>(L"tab_msg_show")->GetCurSel(); }

    std::vector<std::string> ShownIds()
    {
        std::vector<std::string> ids;
        for (const Json::Value& record : m_log->LastRecords())
            ids.push_back(record["msginfo"]["msgid"].asString());
        return ids;
    }

    bool Enabled(const wchar_t* name) { return Find(name)->IsEnabled(); }

    HistoryStore m_store;
    std::shared_ptr<PageLog> m_log = std::make_shared<PageLog>();
    std::shared_ptr<RecordingShell> m_shell = std::make_shared<RecordingShell>();
    CMessageManagerFrame* m_frame = nullptr;
};

} // namespace

TEST_F(MessageManagerFrameTest, SessionsOfTheRangeAreListedByTypeNewestFirst)
{
    Open();
    EXPECT_EQ(m_frame->GetWindowTitle(), L"消息管理器");
    EXPECT_EQ(Find(L"lab_calendar")->GetText(), L"2016-10-20");
    EXPECT_NE(Find(L"richedi_tip")->GetText().find(L"1、选中某个联系人时显示该联系人聊天记录"), std::wstring::npos);
    // The last week: the user's own session and an older one are not listed.
    EXPECT_EQ(Sessions(), (std::vector<std::wstring>{L"产品评审群", L"李四", L"周末聚餐"}));
    auto* item = Find<CListUI>(L"list_session_item")->GetItemAt(0);
    EXPECT_EQ(item->GetName(), L"List_Session_key_1_300");
    EXPECT_EQ(m_frame->GetPaintManager().FindSubControlByName(item, L"lab_time")->GetText(), L"09:05");

    auto* types = Find<CListUI>(L"list_session_type");
    ASSERT_EQ(types->GetCount(), 4);
    types->SelectItem(1, false, true);
    EXPECT_EQ(Sessions(), std::vector<std::wstring>{L"李四"});
    types->SelectItem(3, false, true);
    EXPECT_EQ(Sessions(), std::vector<std::wstring>{L"产品评审群"});
    types->SelectItem(2, false, true);
    EXPECT_EQ(Sessions(), std::vector<std::wstring>{L"周末聚餐"});

    // Half a year: the older session too.
    types->SelectItem(0, false, true);
    Find<CComboUI>(L"combo_time")->SelectItem(3, false, true);
    EXPECT_EQ(Sessions(), (std::vector<std::wstring>{L"产品评审群", L"李四", L"周末聚餐", L"王五"}));
    EXPECT_FALSE(Find(L"hor_date_time")->IsVisible());

    // A custom range starts yesterday and ends today.
    Find<CComboUI>(L"combo_time")->SelectItem(4, false, true);
    EXPECT_TRUE(Find(L"hor_date_time")->IsVisible());
    EXPECT_EQ(Find(L"edit_start_time")->GetText(), L"2016-10-19");
    EXPECT_EQ(Find(L"edit_end_time")->GetText(), L"2016-10-20");
    EXPECT_EQ(Sessions(), std::vector<std::wstring>{L"产品评审群"});
}

// The window left open while the talk goes on: a range chosen from the
// list, and a custom one whose end date was not picked, reach up to now; a
// picked end date stays where it was put.
TEST_F(MessageManagerFrameTest, ARangeThatEndsNowTakesInWhatArrivesWhileTheWindowIsOpen)
{
    auto now = std::make_shared<int64_t>(Now());
    Open(nullptr, [now] { return *now; });
    EXPECT_EQ(Sessions(), (std::vector<std::wstring>{L"产品评审群", L"李四", L"周末聚餐"}));
    auto arrive = [&](double idx, int64_t minutesLater, const std::string& gid) {
        *now = Now() + minutesLater * 60;
        m_store.Message(2, kDiscuss, idx, 2004, "赵六", *now, "聚餐改期", gid);
        m_store.Session(2, kDiscuss, "周末聚餐", *now, 14);
    };
    auto search = [&](const wchar_t* keyword) {
        const size_t pages = Inserts();
        Find<CEditUI>(L"edit_search")->SetText(keyword);
        m_frame->Search();
        if (*keyword) {
            ASSERT_TRUE(WaitUntil([&] { return Inserts() > pages || MessageTab() == 1; }, 20000));
        }
    };

    // The last week, chosen at opening.
    arrive(2, 30, "d2");
    search(L"");
    EXPECT_EQ(Sessions(), (std::vector<std::wstring>{L"周末聚餐", L"产品评审群", L"李四"}));
    search(L"聚餐改期");
    EXPECT_EQ(Sessions(), std::vector<std::wstring>{L"周末聚餐"});
    EXPECT_EQ(ShownIds(), std::vector<std::string>{"d2"});

    // A custom range before and after its end date is picked.
    Find<CComboUI>(L"combo_time")->SelectItem(4, false, true);
    arrive(3, 50, "d3");
    search(L"聚餐改期");
    EXPECT_EQ(ShownIds(), (std::vector<std::string>{"d3", "d2"}));
    m_frame->OnCalendarDate(kCalendarEnd, CalendarDate{2016, 10, 4, 20});
    arrive(4, 24 * 60, "d4");
    search(L"聚餐改期");
    EXPECT_EQ(ShownIds(), (std::vector<std::string>{"d3", "d2"}));
}

TEST_F(MessageManagerFrameTest, ASessionIsBrowsedPageByPage)
{
    Open();
    SelectSession(1); // 李四: 45 messages
    EXPECT_EQ(MessageTab(), 3);
    std::vector<std::string> expected;
    for (int n = 45; n > 25; --n)
        expected.push_back("p" + std::to_string(n));
    EXPECT_EQ(ShownIds(), expected);
    EXPECT_EQ(m_log->Scripts().back(), "toBottom");
    EXPECT_EQ(m_log->calls.back().text, "true");
    EXPECT_TRUE(Enabled(L"btn_former"));
    EXPECT_TRUE(Enabled(L"btn_previous"));
    EXPECT_FALSE(Enabled(L"btn_next"));
    EXPECT_FALSE(Enabled(L"btn_final"));
    EXPECT_TRUE(Enabled(L"btn_calendar"));
    EXPECT_EQ(Find(L"edit_session")->GetText(), L"李四");
    EXPECT_TRUE(Find(L"btn_edit_delete")->IsVisible());

    size_t pages = Inserts();
    Click(L"btn_former");
    ASSERT_TRUE(WaitUntil([&] { return Inserts() > pages; }, 20000));
    EXPECT_EQ(ShownIds(), (std::vector<std::string>{"p5", "p4", "p3", "p2", "p1"}));
    EXPECT_FALSE(Enabled(L"btn_previous"));
    EXPECT_TRUE(Enabled(L"btn_next"));
    EXPECT_EQ(m_log->calls.back().text, "false");

    pages = Inserts();
    Click(L"btn_next");
    ASSERT_TRUE(WaitUntil([&] { return Inserts() > pages; }, 20000));
    EXPECT_EQ(ShownIds().front(), "p25");
    EXPECT_EQ(m_frame->View().page, 1);
}

TEST_F(MessageManagerFrameTest, AKeywordSearchListsTheSessionsWithHitsAndShowsLikesHits)
{
    Open();
    Find<CEditUI>(L"edit_search")->SetText(L"  评审 ");
    m_frame->Search();
    ASSERT_TRUE(WaitUntil([&] { return Inserts() > 0; }, 20000));
    // Group and 李四 have hits in the range; the discussion none.
    EXPECT_EQ(Sessions(), (std::vector<std::wstring>{L"产品评审群", L"李四"}));
    EXPECT_EQ(ShownIds(), m_store.LikeHits(1, kGroup, "评审"));
    EXPECT_TRUE(Find(L"hor_search_tip")->IsVisible());
    EXPECT_EQ(Find(L"lab_search_tip")->GetText(), L"已搜索到1条消息记录");
    Json::Value info;
    for (const auto& call : m_log->calls)
        if (call.script == "setChatInfo")
            Json::Reader().parse(call.text, info);
    EXPECT_EQ(info["keyword"], "评审");
    EXPECT_EQ(info["chatType"], 2);
    EXPECT_EQ(info["localUserId"], kOwn);

    const size_t pages = Inserts();
    SelectSession(1);
    ASSERT_TRUE(WaitUntil([&] { return Inserts() > pages; }, 20000));
    EXPECT_EQ(ShownIds(), m_store.LikeHits(0, kPeer, "评审"));
    EXPECT_EQ(Find(L"lab_search_tip")->GetText(), L"已搜索到9条消息记录");

    // A keyword nobody wrote: no session, no records.
    Click(L"btn_edit_delete");
    Find<CEditUI>(L"edit_search")->SetText(L"不存在的词");
    m_frame->Search();
    ASSERT_TRUE(WaitUntil([&] { return MessageTab() == 1; }, 20000));
    EXPECT_TRUE(Sessions().empty());
    EXPECT_TRUE(m_frame->View().keyword.empty());
}

TEST_F(MessageManagerFrameTest, SessionNamesAndASearchInTheSelectedSession)
{
    Open();
    // A name alone lists the sessions of that name.
    Find<CEditUI>(L"edit_session")->SetText(L"周末");
    m_frame->Search();
    EXPECT_EQ(Sessions(), std::vector<std::wstring>{L"周末聚餐"});
    ASSERT_TRUE(WaitUntil([&] { return Inserts() > 0; }, 20000));
    EXPECT_EQ(ShownIds(), std::vector<std::string>{"d1"});

    // Both boxes empty: the sessions of the range again. Selecting 李四 names
    // it in the box: a keyword then searches it alone.
    Click(L"btn_edit_delete");
    m_frame->Search();
    EXPECT_EQ(Sessions(), (std::vector<std::wstring>{L"产品评审群", L"李四", L"周末聚餐"}));
    SelectSession(1);
    const size_t pages = Inserts();
    Find<CEditUI>(L"edit_search")->SetText(L"第10版");
    m_frame->Search();
    ASSERT_TRUE(WaitUntil([&] { return Inserts() > pages; }, 20000));
    EXPECT_EQ(Sessions(), std::vector<std::wstring>{L"李四"});
    EXPECT_EQ(ShownIds(), std::vector<std::string>{"p10"});
    EXPECT_TRUE(m_frame->View().searchInSelected);
}

TEST_F(MessageManagerFrameTest, AfterASearchTheSelectedSessionShowsItsMessagesAgainWhenClicked)
{
    Open();
    SelectSession(1); // 李四, 45 messages
    ASSERT_TRUE(Enabled(L"btn_calendar"));
    auto* list = Find<CListUI>(L"list_session_item");
    // The user's click on a row of the session list.
    auto click = [&](int index) {
        TEventUI event;
        event.Type = UIEVENT_BUTTONDOWN;
        event.pSender = list->GetItemAt(index);
        const RECT rc = event.pSender->GetPos();
        event.ptMouse = POINT{(rc.left + rc.right) / 2, (rc.top + rc.bottom) / 2};
        event.pSender->Event(event);
    };

    // In the selected session: a keyword nobody wrote, and then one with a
    // hit. Each time the user empties the keyword box and clicks the
    // conversation, which is still the selected row.
    for (const wchar_t* keyword : {L"不存在的词", L"第10版"}) {
        SCOPED_TRACE(QString::fromWCharArray(keyword).toStdString());
        size_t pages = Inserts();
        Find<CEditUI>(L"edit_search")->SetText(keyword);
        m_frame->Search();
        ASSERT_TRUE(WaitUntil([&] { return Inserts() > pages || MessageTab() == 1; }, 20000));
        EXPECT_FALSE(Enabled(L"btn_calendar"));
        ASSERT_EQ(Sessions(), std::vector<std::wstring>{L"李四"});
        ASSERT_EQ(list->GetCurSel(), 0);

        Find<CEditUI>(L"edit_search")->SetText(std::wstring());
        pages = Inserts();
        click(0);
        ASSERT_TRUE(WaitUntil([&] { return Inserts() > pages; }, 20000));
        EXPECT_EQ(MessageTab(), 3);
        EXPECT_EQ(ShownIds().front(), "p45");
        EXPECT_TRUE(Enabled(L"btn_calendar"));
        EXPECT_FALSE(Find(L"hor_search_tip")->IsVisible());
        EXPECT_TRUE(m_frame->View().keyword.empty());
    }

    // While it shows its own messages a click reads nothing again (a read
    // would show the loading page at once).
    click(0);
    EXPECT_EQ(MessageTab(), 3);
}

TEST_F(MessageManagerFrameTest, AMessageIsShownInItsContextAndTheSearchComesBack)
{
    Open();
    Find<CListUI>(L"list_session_type")->SelectItem(1, false, true);
    Find<CEditUI>(L"edit_search")->SetText(L"第5版");
    m_frame->Search();
    ASSERT_TRUE(WaitUntil([&] { return Inserts() > 0; }, 20000));
    ASSERT_EQ(ShownIds(), std::vector<std::string>{"p5"});

    // Message 5 has 40 newer ones: it is on page 2.
    size_t pages = Inserts();
    m_frame->OnPageCommand(Zelk::kHistoryCmdViewNear, reinterpret_cast<LPARAM>(L"5.000000"));
    ASSERT_TRUE(WaitUntil([&] { return Inserts() > pages; }, 20000));
    EXPECT_EQ(m_frame->View().page, 2);
    EXPECT_EQ(ShownIds(), (std::vector<std::string>{"p5", "p4", "p3", "p2", "p1"}));
    EXPECT_EQ(m_log->Scripts().back(), "HighLightMsg");
    EXPECT_EQ(m_log->calls.back().text, "5.000000");
    EXPECT_EQ(Find(L"lab_search_tip")->GetText(), L"在“李四”中的消息记录");
    EXPECT_TRUE(Find(L"btn_search_cancel")->IsVisible());

    // 12 has 33 newer messages: page 1; cancelling still returns to the search.
    pages = Inserts();
    m_frame->ViewNearMessage(12.0);
    ASSERT_TRUE(WaitUntil([&] { return Inserts() > pages; }, 20000));
    EXPECT_EQ(m_frame->View().page, 1);

    pages = Inserts();
    Click(L"btn_search_cancel");
    ASSERT_TRUE(WaitUntil([&] { return Inserts() > pages; }, 20000));
    EXPECT_EQ(ShownIds(), std::vector<std::string>{"p5"});
    EXPECT_EQ(m_frame->View().keyword, L"第5版");
}

TEST_F(MessageManagerFrameTest, TheCalendarPicksADayAndCustomBoundsStayInOrder)
{
    Open();
    SelectSession(1);
    // The day view through the day calendar: 2016-10-18, the day of 李四's talk.
    Click(L"btn_calendar");
    CMsgManagerCalendar* calendar = m_frame->Calendar();
    ASSERT_TRUE(calendar && calendar->GetHWND());
    EXPECT_EQ(calendar->Mode(), kCalendarDay);
    EXPECT_EQ(calendar->FindControl(L"lab_month")->GetText(), L"10 月");
    EXPECT_EQ(calendar->FindControl(L"lab_year")->GetText(), L"2016 年");
    // October 2016 starts on a Saturday; the 21st is after today.
    EXPECT_EQ(calendar->FindControl(L"btn_6")->GetText(), L"1");
    EXPECT_FALSE(calendar->FindControl(L"btn_26")->IsEnabled());
    EXPECT_FALSE(calendar->FindControl(L"month_next")->IsEnabled());
    const size_t pages = Inserts();
    TNotifyUI click;
    click.sType = DUI_MSGTYPE_CLICK;
    click.pSender = calendar->FindControl(L"btn_23"); // the 18th
    calendar->Notify(click);
    ASSERT_TRUE(WaitUntil([&] { return !calendar->GetHWND() && Inserts() > pages; }, 20000));
    EXPECT_EQ(Find(L"lab_calendar")->GetText(), L"2016-10-18");
    EXPECT_TRUE(m_frame->View().dayView);
    EXPECT_EQ(ShownIds().size(), 20u);

    // Custom bounds: each must stay on its side of the other; a refused one
    // brings the last good one back.
    Find<CComboUI>(L"combo_time")->SelectItem(4, false, true);
    m_frame->OnCalendarDate(kCalendarEnd, CalendarDate{2016, 10, 6, 8});
    EXPECT_EQ(m_frame->View().rangeEnd, Now());
    EXPECT_EQ(Find(L"edit_end_time")->GetText(), L"2016-10-20");
    m_frame->OnCalendarDate(kCalendarStart, CalendarDate{2016, 10, 3, 5});
    EXPECT_EQ(m_frame->View().rangeStart, LocalTime(2016, 10, 5, 0, 0, 0));
    EXPECT_EQ(Find(L"edit_start_time")->GetText(), L"2016-10-05");
    m_frame->OnCalendarDate(kCalendarEnd, CalendarDate{2016, 10, 6, 8});
    EXPECT_EQ(m_frame->View().rangeEnd, LocalTime(2016, 10, 8, 23, 59, 59));
    EXPECT_EQ(Find(L"edit_end_time")->GetText(), L"2016-10-08");
    m_frame->OnCalendarDate(kCalendarStart, CalendarDate{2016, 10, 0, 9});
    EXPECT_EQ(m_frame->View().rangeStart, LocalTime(2016, 10, 5, 0, 0, 0));
    EXPECT_EQ(Find(L"edit_start_time")->GetText(), L"2016-10-05");

    // A search from further back than a year is refused with a message.
    m_frame->OnCalendarDate(kCalendarStart, CalendarDate{2015, 9, 0, 1});
    m_frame->Search();
    EXPECT_EQ(m_shell->boxes, std::vector<std::wstring>{L"最长只能查询最近一年的聊天记录，请更换日期后再查询"});

    // Closing the window takes an open calendar with it.
    Click(L"btn_start_time");
    ASSERT_TRUE(m_frame->Calendar() && m_frame->Calendar()->GetHWND());
    EXPECT_EQ(m_frame->Calendar()->Mode(), kCalendarStart);
    const HWND popup = m_frame->Calendar()->GetHWND();
    m_frame->Close();
    m_frame = nullptr;
    EXPECT_TRUE(WaitUntil([&] { return !win::IsWindow(popup); }, 20000));
}

// A search given up while its counts are still read (another session type
// chosen, the search box emptied): the sessions they find are not what the
// list shows by then, and do not replace it.
TEST_F(MessageManagerFrameTest, CountsOfASearchGivenUpMeanwhileAreNotShown)
{
    // Each count read waits for the test.
    struct HeldCounts : StoreHistory {
        explicit HeldCounts(Quarn::CZelkImmsgDB& db) : StoreHistory(db) {}
        bool CountSearchHitsPerConversation(const std::vector<Quarn::SearchQuery>& queries,
                                            std::vector<Quarn::ConversationHitCount>& counts) override
        {
            std::unique_lock<std::mutex> lock(mutex);
            ++entered;
            changed.notify_all();
            changed.wait(lock, [&] { return released; });
            return StoreHistory::CountSearchHitsPerConversation(queries, counts);
        }
        std::mutex mutex;
        std::condition_variable changed;
        int entered = 0;
        bool released = false;
    };
    auto held = std::make_shared<HeldCounts>(m_store.Db());
    Open(held);
    auto* types = Find<CListUI>(L"list_session_type");
    const std::vector<std::wstring> all{L"产品评审群", L"李四", L"周末聚餐"};
    ASSERT_EQ(Sessions(), all);

    const struct {
        const char* how;
        std::function<void()> giveUp;
        std::vector<std::wstring> listed;
    } cases[] = {
        {"another type", [&] { types->SelectItem(1, false, true); }, {L"李四"}},
        {"the search box emptied",
         [&] {
             Find<CEditUI>(L"edit_search")->SetText(L"");
             m_frame->Search();
         },
         all},
    };
    int reads = 0;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.how);
        types->SelectItem(0, false, true);
        {
            std::lock_guard<std::mutex> lock(held->mutex);
            held->released = false;
        }
        Find<CEditUI>(L"edit_search")->SetText(L"评审");
        m_frame->Search();
        ++reads;
        {
            std::unique_lock<std::mutex> lock(held->mutex);
            ASSERT_TRUE(held->changed.wait_for(lock, std::chrono::seconds(20), [&] { return held->entered == reads; }));
        }
        c.giveUp();
        ASSERT_EQ(Sessions(), c.listed);
        {
            std::lock_guard<std::mutex> lock(held->mutex);
            held->released = true;
            held->changed.notify_all();
        }
        // The loader reads this page after the counts: once it is shown, the
        // counts' result has come in too.
        const size_t pages = Inserts();
        SelectSession(0);
        ASSERT_TRUE(WaitUntil([&] { return Inserts() > pages; }, 20000));
        EXPECT_EQ(Sessions(), c.listed);
    }
}

TEST_F(MessageManagerFrameTest, ClosingWhileTheLoaderReadsDeliversNothingLate)
{
    // The page read waits for the test.
    struct HeldHistory : StoreHistory {
        explicit HeldHistory(Quarn::CZelkImmsgDB& db) : StoreHistory(db) {}
        bool SearchMessages(const Quarn::SearchQuery& q, Quarn::ChatMessageList& messages) override
        {
            std::unique_lock<std::mutex> lock(mutex);
            entered = true;
            changed.notify_all();
            changed.wait(lock, [&] { return released; });
            return StoreHistory::SearchMessages(q, messages);
        }
        // The read's last store call: the loader thread is done with the store.
        bool CountSearchHits(const Quarn::SearchQuery& q, int& count) override
        {
            const bool ok = StoreHistory::CountSearchHits(q, count);
            std::lock_guard<std::mutex> lock(mutex);
            left = true;
            changed.notify_all();
            return ok;
        }
        std::mutex mutex;
        std::condition_variable changed;
        bool entered = false, released = false, left = false;
    };
    auto held = std::make_shared<HeldHistory>(m_store.Db());
    Open(held);
    Find<CListUI>(L"list_session_item")->SelectItem(1, false, true);
    {
        std::unique_lock<std::mutex> lock(held->mutex);
        ASSERT_TRUE(held->changed.wait_for(lock, std::chrono::seconds(20), [&] { return held->entered; }));
    }
    const size_t before = m_log->calls.size();
    m_frame->Close();
    m_frame = nullptr;
    QApplication::processEvents();
    {
        std::unique_lock<std::mutex> lock(held->mutex);
        held->released = true;
        held->changed.notify_all();
        ASSERT_TRUE(held->changed.wait_for(lock, std::chrono::seconds(20), [&] { return held->left; }));
    }
    zelktest::Pump(50);
    EXPECT_EQ(m_log->calls.size(), before);
    EXPECT_EQ(Inserts(), 0u);
}

TEST_F(MessageManagerFrameTest, PageCommandsOnFilesPicturesAndTheClipboard)
{
    Open();
    // A file whose copy is gone, then one that is there.
    m_frame->LocateFile(L"missing");
    EXPECT_EQ(m_shell->boxes, std::vector<std::wstring>{L"文件不存在，可能被删除或者被移动到其他位置"});
    const QString copy = m_store.Dir() + QStringLiteral("/报告.pdf");
    QFile file(copy);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.close();
    m_store.Db().SaveFileTransferRecord("f1", copy.toStdWString().c_str());
    m_frame->LocateFile(L"f1");
    m_frame->OnPageCommand(Zelk::kHistoryCmdOpenFile, reinterpret_cast<LPARAM>(L"f1"));
    EXPECT_EQ(m_shell->shown, std::vector<std::wstring>{copy.toStdWString()});
    EXPECT_EQ(m_shell->opened, std::vector<std::wstring>{copy.toStdWString()});
    m_shell->openWorks = false;
    m_frame->OpenFile(L"f1");
    EXPECT_EQ(m_shell->boxes.back(), L"该文件没有与之关联的程序来执行操作,无法打开!");
    // A received script is shown in its folder, as the chat window does.
    const QString script = m_store.Dir() + QStringLiteral("/run.sh");
    QFile scriptFile(script);
    ASSERT_TRUE(scriptFile.open(QIODevice::WriteOnly));
    scriptFile.write("#!/bin/sh\necho hi\n");
    scriptFile.close();
    m_store.Db().SaveFileTransferRecord("f2", script.toStdWString().c_str());
    m_frame->OpenFile(L"f2");
    EXPECT_EQ(m_shell->opened.size(), 2u) << "not handed to the opener";
    EXPECT_EQ(m_shell->shown.back(), script.toStdWString());
    // Nothing on the desktop shows folders: the user is told.
    m_shell->showWorks = false;
    const size_t boxes = m_shell->boxes.size();
    m_frame->LocateFile(L"f1");
    ASSERT_EQ(m_shell->boxes.size(), boxes + 1);
    EXPECT_EQ(m_shell->boxes.back(), L"该文件没有与之关联的程序来执行操作,无法打开!");

    // Pictures are previewed by their local path; other references do nothing.
    const QString picture = m_store.Dir() + QStringLiteral("/my pic.png");
    QImage image(4, 4, QImage::Format_RGB32);
    image.fill(Qt::red);
    ASSERT_TRUE(image.save(picture));
    m_frame->PreviewImage(QUrl::fromLocalFile(picture).toString(QUrl::FullyEncoded).toStdString());
    m_frame->PreviewImage("https://example.com/p.png");
    EXPECT_EQ(m_shell->viewed, std::vector<std::wstring>{picture.toStdWString()});

    m_frame->OnPageCommand(Zelk::kHistoryCmdCopy, reinterpret_cast<LPARAM>("<b>x</b>"));
    EXPECT_EQ(m_shell->copied, std::vector<std::string>{"<b>x</b>"});
}

TEST_F(MessageManagerFrameTest, SavingAPictureWritesOnlyInsideTheChosenFolder)
{
    const QString folder = m_store.Dir() + QStringLiteral("/chosen");
    ASSERT_TRUE(QDir().mkpath(folder + QStringLiteral("/zelk_image.cache")));
    const struct {
        const char* chosen;
        const char* source;
        const char* target;
    } cases[] = {
        {"zelk_image", "/pics/my pic.gif", "zelk_image.gif"},
        {"zelk_image.jpg", "/pics/a.png", "zelk_image.jpg"},
        {"zelk_image", "/pics/noext", "zelk_image.png"},
        // The picture's "extension" would lead into a folder: a plain one is used.
        {"zelk_image", "/home/u/.cache/picture", "zelk_image.png"},
        {"zelk_image", "/pics/a.p/ng", "zelk_image.png"},
        {"zelk_image", "/pics/a.b c", "zelk_image.png"},
    };
    for (const auto& c : cases) {
        const std::wstring target = PictureSaveTarget(
            (folder + QLatin1Char('/') + QString::fromUtf8(c.chosen)).toStdWString(), QString::fromUtf8(c.source).toStdWString());
        EXPECT_EQ(QString::fromStdWString(target), folder + QLatin1Char('/') + QString::fromUtf8(c.target)) << c.source;
    }

    // The save copies the picture, replacing what the dialog agreed to replace.
    Open();
    const QString picture = m_store.Dir() + QStringLiteral("/my pic.gif");
    QImage image(4, 4, QImage::Format_RGB32);
    image.fill(Qt::blue);
    ASSERT_TRUE(image.save(picture, "PNG"));
    QString proposed;
    CFileDialogEx::SetRunner([&](const FileDialogRequest& request, QStringList& chosen) {
        proposed = request.initialName;
        chosen << folder + QStringLiteral("/zelk_image");
        return true;
    });
    m_frame->SaveImageAs(QUrl::fromLocalFile(picture).toString(QUrl::FullyEncoded).toStdString());
    EXPECT_EQ(proposed, QStringLiteral("zelk_image.gif"));
    EXPECT_TRUE(QFileInfo(folder + QStringLiteral("/zelk_image.gif")).isFile());
    EXPECT_EQ(QDir(folder).entryList(QDir::Files), QStringList{QStringLiteral("zelk_image.gif")});
}
