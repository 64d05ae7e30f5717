// The history window's loader thread over a store the test holds and
// releases, and its page bridge without a browser: script texts, the page
// function -> command table, and page calls reaching the window.
#include "message_manager/CEFMsgManagerJS.h"
#include "message_manager/MsgManageThread.h"

#include "TestSupport.h"
#include "WinTestSupport.h"

#include <EventWait.h>

#include <win/MessageWindow.h>

#include <gtest/gtest.h>

#include <QApplication>
#include <QString>

#include <condition_variable>
#include <functional>
#include <mutex>

using zelktest::WaitUntil;

using namespace DuiLib;
using namespace Zelk;
using cef::V8Value;

namespace {

// A store whose page reads wait until the test lets them go.
class HeldStore : public IHistoryStore {
public:
    // Records the keyword and blocks until a release. The lock is held except inside the wait, so
    // once WaitEntered sees the new count the read is already parked (with hold set). The keyword
    // comes back as msg_gid, which lets a test match a page to the job that asked for it.
    bool SearchMessages(const Quarn::SearchQuery& query, Quarn::ChatMessageList& messages) override
    {
        std::unique_lock<std::mutex> lock(m_mutex);
        m_read.push_back(query.keyword);
        ++m_entered;
        m_changed.notify_all();
        m_changed.wait(lock, [&] { return m_released || !hold; });
        // Each release is used up by one read; without this reset a single Release would let every
        // later read through as well.
        m_released = false;
        ++m_left;
        m_changed.notify_all();
        if (failReads)
            return false;
        Quarn::ChatMessage m;
        m.msg_gid = query.keyword;
        messages.push_back(m);
        return true;
    }
    // Counting never waits on hold; only page reads can be blocked. The fixed 41 is the total
    // expected beside each successful page.
    bool CountSearchHits(const Quarn::SearchQuery&, int& count) override
    {
        if (failCounts)
            return false;
        count = 41;
        return true;
    }
    // Gives one entry per query, so the length of the list tells how many queries the job carried.
    bool CountSearchHitsPerConversation(const std::vector<Quarn::SearchQuery>& queries,
                                        std::vector<Quarn::ConversationHitCount>& counts) override
    {
        if (failCounts)
            return false;
        for (const Quarn::SearchQuery& q : queries)
            counts.push_back({q.k0, q.k1, 3});
        return true;
    }

    // Counts reads since the store was made, not since the last wait: 2 means the second read has
    // begun. A stuck loader gives false after 20 s instead of hanging the test.
    bool WaitEntered(int n)
    {
        std::unique_lock<std::mutex> lock(m_mutex);
        return m_changed.wait_for(lock, std::chrono::seconds(20), [&] { return m_entered >= n; });
    }
    // A read is counted as left just before it returns, so its caller may not have handled the
    // answer yet when this comes back true.
    bool WaitLeft(int n)
    {
        std::unique_lock<std::mutex> lock(m_mutex);
        return m_changed.wait_for(lock, std::chrono::seconds(20), [&] { return m_left >= n; });
    }
    // The flag stays set when no read is waiting, so the next read would pass at once. Two
    // releases before a read consumes the first count as one.
    void Release()
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_released = true;
        m_changed.notify_all();
    }
    // Returns a copy taken under the lock, since the loader's thread may be adding to the list.
    std::vector<std::string> Read()
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        return m_read;
    }

    bool hold = true;
    bool failReads = false;
    bool failCounts = false;

private:
    std::mutex m_mutex;
    std::condition_variable m_changed;
    std::vector<std::string> m_read;
    int m_entered = 0;
    int m_left = 0;
    bool m_released = false;
};

struct Results : IHistoryResults {
    void ShowMessagePage(const Quarn::ChatMessageList& messages, int total) override
    {
        // An empty page is recorded as an empty string, so a failed read still adds an entry and
        // can be told from no call at all.
        pages.push_back(messages.empty() ? std::string() : messages.front().msg_gid);
        totals.push_back(total);
    }
    void ShowSearchSessions(const std::vector<Quarn::ConversationHitCount>& counts, int) override
    {
        countLists.push_back(counts.size());
    }
    std::vector<std::string> pages;
    std::vector<int> totals;
    std::vector<size_t> countLists;
};

LoaderJob Read(const std::string& keyword)
{
    LoaderJob job;
    job.kind = LoaderJob::kReadPage;
    Quarn::SearchQuery q;
    q.keyword = keyword;
    job.queries.push_back(q);
    return job;
}

// One query per session, told apart by k1: Count(3) asks for k1 0, 1 and 2.
LoaderJob Count(int sessions)
{
    LoaderJob job;
    job.kind = LoaderJob::kCountHits;
    for (int i = 0; i < sessions; ++i) {
        Quarn::SearchQuery q;
        q.k1 = i;
        job.queries.push_back(q);
    }
    return job;
}

} // namespace

TEST(HistoryLoaderTest, JobsPostedWhileBusyLeaveOnlyTheNewestWaiting)
{
    auto store = std::make_shared<HeldStore>();
    Results results;
    ShowMsgToWebThread loader(&results, store);
    ASSERT_TRUE(loader.Start());
    loader.PostJob(Read("first"));
    // The first read must be under way before the next two are posted; otherwise "first" could
    // itself be the waiting job that gets replaced.
    ASSERT_TRUE(store->WaitEntered(1));
    loader.PostJob(Read("second"));
    loader.PostJob(Read("third"));
    store->Release();
    // "third" has taken the place of "second", so the second read to enter is "third". Waiting for
    // it also proves that the first release was consumed before the next one is given.
    ASSERT_TRUE(store->WaitEntered(2));
    store->Release();
    ASSERT_TRUE(WaitUntil([&] { return results.pages.size() == 2; }, 20000));
    EXPECT_EQ(store->Read(), (std::vector<std::string>{"first", "third"}));
    EXPECT_EQ(results.pages, (std::vector<std::string>{"first", "third"}));
    // Each page travels with its own total.
    EXPECT_EQ(results.totals, (std::vector<int>{41, 41}));

    store->hold = false;
    loader.PostJob(Count(3));
    ASSERT_TRUE(WaitUntil([&] { return results.countLists.size() == 1; }, 20000));
    EXPECT_EQ(results.countLists[0], 3u);
    // Nothing pending: stopping waits for nothing.
    loader.Stop(win::INFINITE);
}

TEST(HistoryLoaderTest, AResultReadWhileStoppingNeverReachesTheWindow)
{
    auto store = std::make_shared<HeldStore>();
    Results results;
    auto loader = std::make_unique<ShowMsgToWebThread>(&results, store);
    ASSERT_TRUE(loader->Start());
    loader->PostJob(Read("late"));
    ASSERT_TRUE(store->WaitEntered(1));
    // The window goes while the read runs; it does not wait for the read.
    loader->Stop(0);
    loader.reset();
    // Released only after the loader object is gone, so the read ends with a real message to
    // deliver and no loader to deliver it. The test's own pointer keeps the store alive meanwhile.
    store->Release();
    ASSERT_TRUE(store->WaitLeft(1));
    // Gives a wrongly posted result the chance to arrive; without pumping, the empty list below
    // would prove nothing.
    zelktest::Pump(20);
    EXPECT_TRUE(results.pages.empty());
}

TEST(HistoryLoaderTest, FailedReadsArriveEmpty)
{
    zelktest::LogCapture errors;
    auto store = std::make_shared<HeldStore>();
    // With hold off the reads run straight through and no Release is needed.
    store->hold = false;
    store->failReads = true;
    store->failCounts = true;
    Results results;
    ShowMsgToWebThread loader(&results, store);
    ASSERT_TRUE(loader.Start());
    loader.PostJob(Read("x"));
    ASSERT_TRUE(WaitUntil([&] { return results.pages.size() == 1; }, 20000));
    EXPECT_EQ(results.pages[0], "");
    EXPECT_EQ(results.totals[0], 0);
    loader.PostJob(Count(4));
    ASSERT_TRUE(WaitUntil([&] { return results.countLists.size() == 1; }, 20000));
    // Four sessions were asked for, but a failed count arrives as one call with an empty list.
    EXPECT_EQ(results.countLists[0], 0u);
    loader.Stop(win::INFINITE);
    // Two failed jobs leave two captured lines in all.
    EXPECT_EQ(errors.Lines().size(), 2u) << errors.Text();
}

namespace {

// Holds each character that could break out of a quoted script string: both quotes, a backslash, a
// raw newline and a closing script tag. In the escaped form the newline becomes a backslash and an
// n, and the tag's slash gets a backslash so that it can't end a script element.
const std::string kHostile = "a'b\"c\\d\ne</script>";
const std::string kHostileEscaped = "a\\'b\\\"c\\\\d\\ne<\\/script>";

} // namespace

TEST(HistoryPageScriptsTest, EveryScriptEscapesItsTexts)
{
    const std::string h = kHostileEscaped;
    EXPECT_EQ(HistoryScripts::InsertMsgs2Mngr(kHostile), "insertMsgs2Mngr('" + h + "');");
    // The picture's address is escaped like the id, while the sizes and the flag go in bare, as
    // numbers and a boolean.
    EXPECT_EQ(HistoryScripts::ReplacePicture(kHostile, "file:///p/a'.png", 120, 80, true),
              "ReplacePicture('" + h + "', 'file:///p/a\\'.png', 120, 80, true);");
    EXPECT_EQ(HistoryScripts::SetChatInfo(kHostile), "setChatInfo('" + h + "');");
    EXPECT_EQ(HistoryScripts::ToBottom(true), "toBottom(true);");
    EXPECT_EQ(HistoryScripts::ToBottom(false), "toBottom(false);");
    EXPECT_EQ(HistoryScripts::HighLightMsg("12.000000", ""), "HighLightMsg('12.000000', '');");
    EXPECT_EQ(HistoryScripts::HighLightMsg(kHostile, kHostile), "HighLightMsg('" + h + "', '" + h + "');");

    zelktest::LogCapture logs(google::GLOG_INFO);
    // A null first argument is refused with false and leaves exactly one line in the log.
    EXPECT_FALSE(CCEFMsgManagerJS::InsertMsgs2Mngr(nullptr, "[]"));
    EXPECT_EQ(logs.Lines(), std::vector<std::string>{"CEF未加载完成时执行操作！"});
}

TEST(HistoryPageCommandsTest, PageFunctionsBecomeTheirCommands)
{
    // The text of a command travels in either wide or utf8 and the other stays empty. With send
    // false the remaining fields are not compared.
    struct Row {
        const char* name;
        std::vector<std::wstring> args;
        bool send;
        int number;
        std::wstring wide;
        std::string utf8;
    };
    // Calls with too few arguments and the unlisted OnBnClickedViewMore send nothing. For the
    // clipboard, an image address is wrapped in an img tag with its quotes, angle brackets and
    // ampersands escaped, while text/html passes unchanged. The address to save keeps its %20
    // undecoded.
    const std::vector<Row> rows = {
        {"ViewSuccessFile", {L"g1"}, true, kHistoryCmdOpenFile, L"g1", ""},
        {"ViewFile", {L"g1"}, true, kHistoryCmdLocateFile, L"g1", ""},
        {"ViewFile", {}, false, 0, L"", ""},
        {"OpenCardMsgLink", {L"https://x.example/"}, true, kHistoryCmdOpenLink, L"", "https://x.example/"},
        {"ViewNearMsgById", {L"12.000000"}, true, kHistoryCmdViewNear, L"12.000000", ""},
        {"OnBnClickedImagePreview", {L"file:///图.png"}, true, kHistoryCmdPreviewImage, L"", "file:///图.png"},
        {"setClipboard", {L"image/png", L"file:///c:/a.png"}, true, kHistoryCmdCopy, L"",
         "<img src=\"file:///c:/a.png\">"},
        {"setClipboard", {L"image/png", L"file:///c\"><script>x()</script>&.png"}, true, kHistoryCmdCopy, L"",
         "<img src=\"file:///c&quot;&gt;&lt;script&gt;x()&lt;/script&gt;&amp;.png\">"},
        {"setClipboard", {L"text/html", L"<b>x</b>"}, true, kHistoryCmdCopy, L"", "<b>x</b>"},
        {"setClipboard", {L"text/html"}, false, 0, L"", ""},
        {"imageSaveAs", {L"file:///C:/Pics/my%20pic.gif"}, true, kHistoryCmdSaveImage, L"",
         "file:///C:/Pics/my%20pic.gif"},
        {"OnBnClickedViewMore", {L"x"}, false, 0, L"", ""},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        const auto command = CCEFMsgManagerJS::CommandFor(row.name, row.args);
        EXPECT_EQ(command.send, row.send);
        if (!row.send)
            continue;
        EXPECT_EQ(command.number, row.number);
        EXPECT_EQ(command.wide, row.wide);
        EXPECT_EQ(command.utf8, row.utf8);
    }
}

namespace {

// Global because a window procedure is a plain function and can't capture the test's state; the
// test clears it before use.
std::vector<std::pair<int, std::wstring>> g_commands;

win::LRESULT HistoryProc(win::HWND hwnd, win::UINT msg, win::WPARAM w, win::LPARAM l)
{
    if (msg == UM_HISTORY_PAGE_COMMAND) {
        const int command = static_cast<int>(w);
        // The message carries a bare pointer, so the command number alone tells its character
        // type. This list must agree with the commands that fill the wide field in the table
        // above; a mismatch would read the text as the wrong type.
        const bool wide = command == kHistoryCmdLocateFile || command == kHistoryCmdOpenFile ||
                          command == kHistoryCmdViewNear;
        // Copies the text while the message is handled, and turns UTF-8 into a wide string so that
        // both kinds compare alike.
        g_commands.emplace_back(command, wide ? std::wstring(reinterpret_cast<const wchar_t*>(l))
                                              : QString::fromUtf8(reinterpret_cast<const char*>(l)).toStdWString());
        return 0;
    }
    return win::DefWindowProc(hwnd, msg, w, l);
}

} // namespace

TEST(HistoryPageCommandsTest, PageCallsReachTheWindowWithTheirTexts)
{
    win::RegisterClass(L"HistoryPageCommandsTestWnd", HistoryProc);
    win::HWND window = win::CreateWindowEx(L"HistoryPageCommandsTestWnd", L"", nullptr, nullptr);
    ASSERT_TRUE(window);
    g_commands.clear();
    auto clock = std::make_shared<zelk_test::ManualBindJSClock>();
    auto bridge = std::make_shared<CCEFMsgManagerJS>(window, clock);
    auto global = V8Value::CreateObject();
    bridge->BindFunctions(global);
    // Each listed page function must exist on the global object after binding.
    for (const std::string& name : CCEFMsgManagerJS::PageFunctionNames())
        ASSERT_TRUE(global->GetValue(QString::fromStdString(name).toStdWString())) << name;
    ASSERT_TRUE(clock->WaitUntilIdle());

    bridge->Execute(L"ViewNearMsgById", cef::V8ValueList({V8Value::CreateString(L"12.000000")}));
    bridge->Execute(L"OpenCardMsgLink", cef::V8ValueList({V8Value::CreateString(L"https://链接.example/")}));
    // Without an argument this makes no command, so three calls should give two messages.
    bridge->Execute(L"ViewFile", cef::V8ValueList({}));
    // The pause is ended by hand through the clock, so the test needn't sit out kIdleMs in real
    // time.
    ASSERT_TRUE(clock->EndPause(CBindJS::kIdleMs));
    ASSERT_TRUE(WaitUntil([] { return g_commands.size() >= 2; }, 20000));
    // The wait above ends at two commands; letting the bridge go idle and draining the events
    // gives an unwanted third the time to show before the exact count.
    ASSERT_TRUE(clock->WaitUntilIdle());
    QApplication::processEvents();
    ASSERT_EQ(g_commands.size(), 2u);
    EXPECT_EQ(g_commands[0], std::make_pair(static_cast<int>(kHistoryCmdViewNear), std::wstring(L"12.000000")));
    EXPECT_EQ(g_commands[1], std::make_pair(static_cast<int>(kHistoryCmdOpenLink), std::wstring(L"https://链接.example/")));
    // The bridge was made with this window's handle, so it goes before the window does.
    bridge.reset();
    win::DestroyWindow(window);
}
