// The broadcast result pop-up, the composer and the receipt list window,
// drawn offscreen (pictures in screenshots/). Timers run on virtual time.
#include "main/broadcast/BroadTipFrame.h"
#include "main/broadcast/MsgBroadFrame.h"
#include "main/broadcast/ReceiptFrame.h"
#include "main/MainFrameMessages.h"
#include "msgreport/MsgReport.h"

#include "login/DeviceSessionSignals.h"

#include "ZelkMsgReportDB.h"

#include <EventWait.h>
#include <Screenshot.h>

#include <win/testing/VirtualTime.h>

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QThread>
#include <QWidget>

#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <map>
#include <memory>
#include <mutex>
#include <vector>

using zelktest::Pump;
using zelktest::WaitUntil;

using namespace DuiLib;

namespace {

// Makes the notification by hand; the tests pass it straight to a window's OnClick, so no mouse
// input is needed.
TNotifyUI Click(CControlUI* sender)
{
    TNotifyUI msg;
    msg.sType = L"click";
    msg.pSender = sender;
    return msg;
}

// ---- the result pop-up ------------------------------------------------------------------

TEST(BroadTipFrameTest, PlainPopUpIsTopmostSmallAndClosesAfterItsTime)
{
    win::testing::VirtualTime time;
    // The test owns the frame object, which therefore outlasts its window; only the window goes
    // when the time is up.
    std::unique_ptr<CBroadTipFrame> tip(ShowBroadcastResultTip(true));
    ASSERT_TRUE(tip);
    // Kept in a variable because IsWindow is asked about it after the window is gone.
    const HWND hwnd = tip->GetHWND();
    Pump();
    EXPECT_EQ(tip->GetTitleText(), L"系统提示");
    EXPECT_EQ(tip->GetText(), L"发送广播消息成功!");
    EXPECT_EQ(tip->GetWindowTitle(), L"广播系统提示");
    QWidget* host = GetHostWidget(hwnd);
    ASSERT_NE(host, nullptr);
    EXPECT_TRUE(host->windowFlags() & Qt::WindowStaysOnTopHint);
    const RECT rc = tip->GetWindowRect();
    EXPECT_EQ(rc.right - rc.left, 300);
    EXPECT_EQ(rc.bottom - rc.top, 130);
    EXPECT_TRUE(zelktest::SaveScreenshot(GetHostWidget(hwnd), "BroadTipFrame.png"));

    tip->StartShowTimer(true);
    // Stops one millisecond short of the limit, where the pop-up must still stand; the single
    // millisecond after it must close it. This pins the limit exactly without any real waiting.
    time.Advance(CBroadTipFrame::kShowMs - 1);
    Pump();
    EXPECT_TRUE(IsWindow(hwnd));
    time.Advance(1);
    Pump();
    EXPECT_FALSE(IsWindow(hwnd));
}

TEST(BroadTipFrameTest, LookAllOpensTheBroadcastSessionOnlyWithAMainWindow)
{
    // Stands in for the main window: it notes the two parameters of a request to open a session
    // and then lets the base class handle the message as usual.
    struct MainWindow : CWindowWnd {
        LPCTSTR GetWindowClassName() const override { return L"BroadTipTestMain"; }
        LRESULT HandleMessage(UINT msg, WPARAM w, LPARAM l) override
        {
            if (msg == UM_OPEN_SESSION)
                opened.push_back({static_cast<int>(w), static_cast<int>(l)});
            return CWindowWnd::HandleMessage(msg, w, l);
        }
        std::vector<std::pair<int, int>> opened;
    } main;
    ASSERT_TRUE(main.Create(nullptr, L"main", 0, 0));

    // The first round has no main window to tell, the second has one.
    for (const HWND owner : {HWND(nullptr), main.GetHWND()}) {
        // Created with plain new and not deleted here, since this pop-up deletes itself when its
        // window closes. After the click in the second round the pointer may be dead, so only the
        // handle copied below is used there.
        auto* tip = new CBroadTipFrame(L"系统提示", L"广播", true, L"share/image/broadsicon.png", owner, true);
        ASSERT_TRUE(tip->Create(nullptr, L"tip", 0x100, 0));
        const HWND hwnd = tip->GetHWND();
        Pump();
        EXPECT_TRUE(tip->FindControl(L"vlayout_bottom")->IsVisible());
        EXPECT_TRUE(tip->FindControl(L"btn_close")->IsVisible());
        TNotifyUI click = Click(tip->FindControl(L"btn_lookall"));
        tip->OnClick(click);
        Pump();
        if (!owner) {
            EXPECT_TRUE(IsWindow(hwnd)) << "nothing to open: the pop-up stays";
            tip->Close(); // closable: it deletes itself
            Pump();
        } else {
            EXPECT_FALSE(IsWindow(hwnd));
        }
    }
    // One entry after two rounds: the click without an owner sent nothing, and the click with one
    // sent its request once.
    EXPECT_EQ(main.opened, (std::vector<std::pair<int, int>>{{4, 1213}}));
    // The window object lives on the stack, so it is closed and its messages are run before it
    // goes out of scope.
    main.Close();
    Pump();
}

// ---- the composer -----------------------------------------------------------------------

class SentBroadcasts : public sigslot::has_slots<> {
public:
    // Listens on the signal through which the composer hands over a broadcast, so a send can be
    // examined without a server. The signal belongs to a singleton that outlives the test, so the
    // destructor takes the recorder off it again.
    SentBroadcasts() { Zelk::DeviceSessionSignals::GetInstance().SignalSendBroadcast.connect(this, &SentBroadcasts::On); }
    ~SentBroadcasts() override { Zelk::DeviceSessionSignals::GetInstance().SignalSendBroadcast.disconnect(this); }
    void On(const std::vector<int>& users, const std::vector<int>& departments, const std::vector<int>& others,
            const std::string& content, const std::string& textId)
    {
        sent.push_back({users, departments, others, content, textId});
    }
    // One broadcast as it was emitted. The textId is what a test must give back in Answer for the
    // result to be matched to this send.
    struct Sent {
        std::vector<int> users, departments, others;
        std::string content, textId;
    };
    std::vector<Sent> sent;
};

// Runs the composer with services that read the fixture's members. They are read at the moment the
// window asks, so a test can take away the right or the connection after the window is up.
class MsgBroadFrameTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        BroadcastComposerServices s;
        s.hasRight = [this] { return m_right; };
        s.isOffline = [this] { return m_offline; };
        s.ownUserId = [] { return 10001; };
        // Behaves like a member dialog that the user confirmed with the selection in m_pick; no
        // dialog is shown.
        s.pickMembers = [this](HWND, BroadcastPick& pick) {
            pick = m_pick;
            return true;
        };
        s.personName = [](int id) { return L"成员" + std::to_wstring(id); };
        s.departmentName = [](int id) { return L"部门" + std::to_wstring(id); };
        m_frame = std::make_unique<CMsgBroadFrame>(s);
        ASSERT_TRUE(m_frame->Create(nullptr, L"发送广播", 0x100, 0));
        m_frame->ShowWindow(true);
        Pump();
    }
    void TearDown() override
    {
        // A successful send has already closed the window. The messages are run before the frame
        // object is destroyed, so that what the closing left in the queue still finds it.
        if (IsWindow(m_frame->GetHWND()))
            m_frame->Close();
        Pump();
        m_frame.reset();
    }
    void Type(const std::wstring& text) { m_frame->FindControl(L"redt_broadtxt")->SetText(text); }
    // Calls the handler directly and then runs the message loop, so that what the click posted is
    // done before the test looks.
    void Press(const wchar_t* name)
    {
        TNotifyUI click = Click(m_frame->FindControl(name));
        m_frame->OnClick(click);
        Pump();
    }
    // The send's result, told on an Ice thread as the program's is.
    void Answer(const std::string& textId, bool succeeded)
    {
        // The join makes sure that the signal has been emitted in full before the loop runs. The
        // window's reaction belongs to the user-interface thread, so it is looked for only after
        // Pump.
        std::thread([&] { Zelk::DeviceSessionSignals::GetInstance().SignalBroadcastResult(textId, succeeded); }).join();
        Pump();
    }
    // Sets what the dialog will return and presses the add button. The selection is added to the
    // recipients already listed; it does not replace them.
    void Pick(std::vector<int> users, std::vector<int> departments)
    {
        m_pick.userIds = std::move(users);
        m_pick.departmentIds = std::move(departments);
        Press(L"btn_add");
    }

    bool m_right = true;
    bool m_offline = false;
    BroadcastPick m_pick;
    SentBroadcasts m_sent;
    std::unique_ptr<CMsgBroadFrame> m_frame;
};

// One recipient is picked in advance, so the cases in the table can fail only for the right, the
// text or the connection. The missing recipient is tried separately at the end.
TEST_F(MsgBroadFrameTest, RefusalsKeepTheWindowAndSendNothing)
{
    Pick({10002}, {});
    const struct {
        const char* name;
        bool right, offline;
        std::wstring text;
        std::wstring tip;
    } cases[] = {
        {"without the right nothing else is checked", false, true, L"", L"你无权限发送广播，如有疑问请联系管理员！"},
        {"empty", true, false, L"", L"广播消息不能为空！"},
        {"3001 characters", true, false, std::wstring(3001, L'a'), L"广播消息已超最大限制长度！"},
        {"offline", true, true, L"hello", L"网络已断开"},
    };
    // The first case breaks three rules at once, with no right, no connection and no text, and
    // must name only the right. The last one has a valid text and recipient, so only the
    // connection is left to refuse it.
    for (const auto& c : cases) {
        m_right = c.right;
        m_offline = c.offline;
        Type(c.text);
        Press(L"opt_ok");
        EXPECT_EQ(m_frame->GetTipText(), c.tip) << c.name;
        EXPECT_TRUE(m_frame->IsVisible()) << c.name;
    }
    // The last case left the composer offline, which must be undone or it could hide the refusal
    // expected here.
    m_right = true;
    m_offline = false;
    // False names a person rather than a department. He was the only recipient, so the list is
    // empty now.
    m_frame->RemoveRecipient(false, 10002);
    Type(L"hello");
    Press(L"opt_ok");
    EXPECT_EQ(m_frame->GetTipText(), L"广播接收者不能为空！");
    // Five presses of the send button, and none of them reached the signal.
    EXPECT_TRUE(m_sent.sent.empty());
}

TEST_F(MsgBroadFrameTest, ADepartmentBroadcastGoesOutWithTheSenderAndTheResultClosesTheWindow)
{
    win::testing::VirtualTime time;
    Pick({10002}, {5});
    Pick({10002}, {5, 6}); // picked again: listed once
    // The person 10002 and the departments 5 and 6: the second selection repeats two entries and
    // adds only department 6.
    ASSERT_EQ(m_frame->Recipients().size(), 3u);
    // Leaves departments alone, so the users sent below cannot come from the selection.
    m_frame->RemoveRecipient(false, 10002);
    // Exactly the longest text allowed, so this also shows that the window itself accepts the
    // limit.
    Type(std::wstring(3000, L'字'));
    EXPECT_TRUE(zelktest::SaveScreenshot(GetHostWidget(m_frame->GetHWND()), "MsgBroadFrame.png"));
    Press(L"opt_ok");

    ASSERT_EQ(m_sent.sent.size(), 1u);
    // Nobody picked 10001: it is the sender's own id from ownUserId, added so that he is among the
    // receivers. The removed 10002 must not appear.
    EXPECT_EQ(m_sent.sent[0].users, (std::vector<int>{10001}));
    EXPECT_EQ(m_sent.sent[0].departments, (std::vector<int>{5, 6}));
    EXPECT_TRUE(m_sent.sent[0].others.empty());
    EXPECT_FALSE(m_frame->IsVisible()); // waits hidden for the answer
    // With the window hidden, the watchdog is what brings it back if no answer comes.
    EXPECT_TRUE(time.IsTimerArmed(m_frame->GetHWND(), CMsgBroadFrame::kTimerWatchdog));

    // Taken before the answer, because the answer closes the window.
    const HWND hwnd = m_frame->GetHWND();
    // The answer comes on an Ice thread.
    Answer(m_sent.sent[0].textId, true);
    EXPECT_FALSE(IsWindow(hwnd));
}

TEST_F(MsgBroadFrameTest, AFailedOrUnansweredSendShowsTheWindowAgain)
{
    win::testing::VirtualTime time;
    Pick({10002}, {});
    Type(L"hello");
    Press(L"opt_ok");
    // A failure must bring the window back, say so, and stop the watchdog; left running, it would
    // go off over a send that is already answered.
    Answer(m_sent.sent[0].textId, false);
    EXPECT_TRUE(m_frame->IsVisible());
    EXPECT_EQ(m_frame->GetTipText(), L"发送广播消息失败!");
    EXPECT_FALSE(time.IsTimerArmed(m_frame->GetHWND(), CMsgBroadFrame::kTimerWatchdog));

    // Sent again, no answer: the watchdog ends the wait.
    Press(L"opt_ok");
    // Nothing was typed or picked again: the text and the recipients survived the failure, so one
    // more press is enough to send them.
    EXPECT_EQ(m_sent.sent.size(), 2u);
    // The whole watchdog time passes with no answer. The window comes back with a tip other than
    // that of a refused send, so the user can tell the two apart.
    time.Advance(CMsgBroadFrame::kWatchdogMs);
    Pump();
    EXPECT_TRUE(m_frame->IsVisible());
    EXPECT_EQ(m_frame->GetTipText(), L"网络异常,广播发送失败");
    // The tip goes after its time.
    time.Advance(CMsgBroadFrame::kTipMs);
    Pump();
    EXPECT_EQ(m_frame->GetTipText(), L"");
}

// A send the watchdog gave up on may still be answered: its result, late,
// decides nothing about the send made after it.
TEST_F(MsgBroadFrameTest, ALateResultOfAGivenUpSendLeavesTheNextSendWaiting)
{
    win::testing::VirtualTime time;
    Pick({10002}, {});
    Type(L"hello");
    Press(L"opt_ok");
    // Ends the first send without an answer; its textId is still known to the recorder and is used
    // for the late result below.
    time.Advance(CMsgBroadFrame::kWatchdogMs);
    Pump();
    ASSERT_TRUE(m_frame->IsVisible());
    Press(L"opt_ok");
    ASSERT_EQ(m_sent.sent.size(), 2u);
    // The ids must differ, since they are all that tells a late result from the awaited one.
    EXPECT_NE(m_sent.sent[1].textId, m_sent.sent[0].textId);

    // Both outcomes are tried. Taken for the second send, a late failure would show the window
    // again and a late success would close it; either would also end the wait, so the watchdog
    // must still be armed.
    for (const bool late : {false, true}) {
        Answer(m_sent.sent[0].textId, late);
        EXPECT_FALSE(m_frame->IsVisible()) << late;
        EXPECT_TRUE(time.IsTimerArmed(m_frame->GetHWND(), CMsgBroadFrame::kTimerWatchdog)) << late;
    }
    const HWND hwnd = m_frame->GetHWND();
    // Only the result that carries the second id ends the wait and closes the window.
    Answer(m_sent.sent[1].textId, true);
    EXPECT_FALSE(IsWindow(hwnd));
}

// ---- the receipt list window ---------------------------------------------------------------

class NoRequests : public Zelk::IMsgReportRequests {
public:
    bool ReqSendMessageReport(const Zelk::SendMessageReportReqUI&) override { return true; }
    // Notes the request and reports it as sent, but no answer follows; the tests bring the answers
    // themselves through Stored.
    bool ReqGetMessageReport(const Zelk::GetMessageReportReqUI& reqUI) override
    {
        gets.push_back(reqUI);
        return true;
    }
    std::vector<Zelk::GetMessageReportReqUI> gets;
};

// Puts the window on a real report object and a real store in a temporary directory; only the
// requests to the server are replaced. Answers enter through the helper's signal, go into the
// store and reach the window from there.
class ReceiptFrameTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(m_store.InitDB(m_dir.filePath("immsgreport.db").toStdString().c_str()));
        m_helper = new Zelk::ZelkChatMsgHelper(nullptr);
        m_report = std::make_unique<Zelk::CMsgReport>(m_helper, &m_store, &m_requests);
    }
    void TearDown() override
    {
        if (m_frame && IsWindow(m_frame->GetHWND()))
            m_frame->Close();
        Pump();
        // The window goes before the report, because its services hold a plain pointer to the
        // report.
        m_frame.reset();
        m_report.reset();
    }

    // A message of the session with read and unread receivers in the store.
    void Stored(const Zelk::_tagChatKey& key, int msgId, int read, int unread)
    {
        // The answer below carries only the number of the message, not its key, so the two must be
        // tied together first.
        m_report->MapMsgId(key, msgId);
        Zelk::GetMessageReportResponse answer;
        answer.retCode = 0;
        answer.msgID = msgId;
        answer.msgState = 1;
        // The readers come first and the ids run on from 20000. With one read and two unread,
        // 20000 has read the message and 20001 and 20002 have not.
        for (int i = 0; i < read + unread; ++i) {
            Zelk::MessageReportItem item;
            item.userID = 20000 + i;
            item.userName = "接收人" + std::to_string(i);
            item.departmentID = 3;
            item.mobileReport = i < read ? "1" : "0";
            item.pcReport = "0";
            item.lastUpdate = 1700000000;
            answer.reportList.push_back(item);
        }
        m_helper->SignalReqGetMessageReport(Zelk::GetMessageReportReqUI(), answer);
        // Waits until the report has dealt with the answer, so that a window opened next finds the
        // list in the store.
        ASSERT_TRUE(m_report->WaitIdleForTesting(10000));
    }
    void Open(const Zelk::_tagChatKey& key)
    {
        ReceiptServices s;
        s.report = m_report.get();
        // The roster knows only 20001. The other receivers must be shown and searched by the name
        // in their rows.
        s.person = [](int userId, ReceiptPersonInfo& out) {
            if (userId != 20001)
                return false;
            out = {userId, 3, L"张伟", L"Zhang Wei", L"zhangwei", L"zw"};
            return true;
        };
        s.departmentName = [](int) { return std::wstring(L"研发一部"); };
        m_frame = std::make_unique<ReceiptFrame>(key, nullptr, s);
        ASSERT_TRUE(m_frame->Create(nullptr, L"BroadRecvMemList", 0x100, 0));
        m_frame->ShowWindow(true);
        Pump();
    }
    // Sets the text, reports the change by hand and lets the search delay pass. The delay passes
    // only on virtual time, which is why the caller must have a VirtualTime and hand it in.
    void Search(bool readList, const std::wstring& text, win::testing::VirtualTime& time)
    {
        CControlUI* edit = m_frame->FindControl(readList ? L"readed_receipt_edit" : L"unread_receipt_edit");
        edit->SetText(text);
        TNotifyUI changed;
        changed.sType = L"textchanged";
        changed.pSender = edit;
        m_frame->Notify(changed);
        time.Advance(ReceiptFrame::kSearchDelayMs);
        Pump();
    }

    QTemporaryDir m_dir;
    Quarn::CZelkMsgReportDB m_store;
    Zelk::ZelkChatMsgHelperPtr m_helper;
    NoRequests m_requests;
    std::unique_ptr<Zelk::CMsgReport> m_report;
    std::unique_ptr<ReceiptFrame> m_frame;
};

// The nKey is the same throughout, so two keys of one type differ only in the message id and
// belong to one session.
Zelk::_tagChatKey Key(int type, const std::string& id)
{
    Zelk::_tagChatKey key;
    key.nSessionType = type;
    key.nKey = 300;
    key.strMsgID = id;
    return key;
}

TEST_F(ReceiptFrameTest, LongListsComeInTwoStepsAndStopAtTheLimit)
{
    // Chosen to lie on both sides of the limit: the 900 unread fit and the 3500 read do not.
    Stored(Key(1, "aa"), 500, 3500, 900);
    Open(Key(1, "aa"));
    EXPECT_EQ(m_frame->TabText(false), L"未读人数(900)");
    EXPECT_EQ(m_frame->TabText(true), L"已读人数(3500)");
    // A group asks the server for news at once.
    ASSERT_EQ(m_requests.gets.size(), 1u);
    EXPECT_EQ(m_requests.gets[0].msgID, 500);
    // The second step may already have run while Open pumped messages, so the first step of 800
    // rows is checked only if it can still be seen.
    if (!m_frame->AllItemsAdded()) {
        EXPECT_EQ(m_frame->ListCount(false), 800);
        EXPECT_EQ(m_frame->ListCount(true), 800);
    }
    ASSERT_TRUE(WaitUntil([this] { return m_frame->AllItemsAdded(); }, 10000));
    EXPECT_EQ(m_frame->ListCount(false), 900);
    // The list stops at 3000 rows, while the tab above still counts all 3500 readers.
    EXPECT_EQ(m_frame->ListCount(true), 3000);
    EXPECT_TRUE(zelktest::SaveScreenshot(GetHostWidget(m_frame->GetHWND()), "ReceiptFrame.png"));
}

// The window's worker looks the receivers up in the roster store, which can
// be slow while the store is busy; the user may close the window meanwhile.
// What the look-up runs with must then outlive the window: the worker keeps
// it until it ends.
TEST_F(ReceiptFrameTest, AWindowClosedDuringTheReceiversLookUpLeavesTheWorkerWhatItRunsWith)
{
    Stored(Key(1, "dd"), 504, 0, 3);
    std::mutex mutex;
    std::condition_variable changed;
    bool entered = false;
    bool released = false;
    // A witness for the life of the look-up: the callback owns a share of it, and the weak pointer
    // tells when the last copy of the callback is gone.
    auto held = std::make_shared<int>(0);
    const std::weak_ptr<int> lookUp = held;
    ReceiptServices s;
    s.report = m_report.get();
    s.person = [held, &mutex, &changed, &entered, &released](int, ReceiptPersonInfo&) {
        // On the user-interface thread it returns at once, or opening the window would block the
        // test itself. Only the worker is held until it is released.
        if (win::IsUiThread())
            return false;
        std::unique_lock<std::mutex> lock(mutex);
        entered = true;
        changed.notify_all();
        changed.wait(lock, [&released] { return released; });
        return false;
    };
    // Drops the test's own share, so that from here on only the callback keeps the witness alive.
    held.reset();
    // Moved, not copied: a copy left in this scope would keep the witness alive to the end of the
    // test, and the last check could not succeed.
    m_frame = std::make_unique<ReceiptFrame>(Key(1, "dd"), nullptr, std::move(s));
    ASSERT_TRUE(m_frame->Create(nullptr, L"BroadRecvMemList", 0x100, 0));
    {
        // Closing must fall in the middle of a look-up, so the test waits until the worker is
        // inside one. The predicate also covers a worker that got there before this wait began.
        std::unique_lock<std::mutex> lock(mutex);
        ASSERT_TRUE(changed.wait_for(lock, std::chrono::seconds(10), [&entered] { return entered; }));
    }
    m_frame->Close();
    Pump();
    m_frame.reset();
    // Window and frame object are both gone, and the worker is still inside the callback, so its
    // copy must still exist.
    EXPECT_FALSE(lookUp.expired()) << "the look-up under way was destroyed with the window";
    {
        std::lock_guard<std::mutex> lock(mutex);
        released = true;
    }
    changed.notify_all();
    // Shows that the worker does not keep the callback for good. The wait is needed for the test
    // as well: the callback refers to its local mutex and flags, which must not go while the
    // worker uses them.
    EXPECT_TRUE(WaitUntil([&lookUp] { return lookUp.expired(); }, 10000)) << "the worker ends and lets go";
}

TEST_F(ReceiptFrameTest, FollowsNewListsOfItsOwnMessageOnly)
{
    Stored(Key(2, "aa"), 501, 1, 2);
    Stored(Key(2, "bb"), 502, 0, 1);
    // Opened with the id in capitals although it was stored in small letters: the counts must be
    // found all the same, so the letter case of message ids does not matter.
    Open(Key(2, "AA"));
    // A discussion asks the server only when a tab is switched.
    EXPECT_TRUE(m_requests.gets.empty());
    EXPECT_EQ(m_frame->TabText(true), L"已读人数(1)");

    Stored(Key(2, "bb"), 502, 1, 0); // another message of the session
    Pump();
    EXPECT_EQ(m_frame->TabText(true), L"已读人数(1)");
    Stored(Key(2, "aa"), 501, 3, 0); // everybody has read it now
    // The new list reaches the window through the message loop, so the tab is polled rather than
    // read at once.
    ASSERT_TRUE(WaitUntil([this] { return m_frame->TabText(true) == L"已读人数(3)"; }, 10000));
    EXPECT_EQ(m_frame->TabText(false), L"未读人数(0)");
    EXPECT_EQ(m_frame->ListCount(true), 3);
    EXPECT_EQ(m_frame->ListCount(false), 0);

    TNotifyUI click = Click(m_frame->FindControl(L"option_readed"));
    m_frame->OnClick(click);
    EXPECT_EQ(m_frame->ShownTab(), 1);
    // The first request of this window: opening it sent none, and switching to the read tab sends
    // one. The same click again changes no tab and must send nothing more.
    EXPECT_EQ(m_requests.gets.size(), 1u);
    m_frame->OnClick(click); // the tab shown already
    EXPECT_EQ(m_requests.gets.size(), 1u);
}

// A group message read by thousands: the server's list comes while the
// window is open, before any look-up of the window's worker, and the user
// searches it by one letter. The window reads the store on its own thread a
// few times for the whole list, not once or twice for each receiver.
TEST_F(ReceiptFrameTest, AListOfThousandsIsReadTogetherOnTheUserInterfaceThread)
{
    win::testing::VirtualTime time;
    const int kReaders = 2000;
    struct Reads {
        std::mutex mutex;
        int oneOnUi = 0;
        int manyOnUi = 0;
        size_t personsAsked = 0;
        int avatarsOnUi = 0;
        size_t avatarsAsked = 0;
    };
    // Shared by the callbacks, which hold it by value, so the counters live as long as any copy of
    // the services does, on the worker too.
    auto reads = std::make_shared<Reads>();
    ReceiptServices s;
    s.report = m_report.get();
    // Counts only calls on the user-interface thread. The worker may look up persons one by one
    // without slowing the window, so its calls are left out.
    s.person = [reads](int userId, ReceiptPersonInfo& out) {
        if (win::IsUiThread()) {
            std::lock_guard<std::mutex> lock(reads->mutex);
            ++reads->oneOnUi;
        }
        out = {userId, 3, L"读者" + std::to_wstring(userId), L"", L"duzhe", L"dz"};
        return true;
    };
    s.persons = [reads](const std::vector<int>& userIds, std::map<int, ReceiptPersonInfo>& found) {
        if (win::IsUiThread()) {
            std::lock_guard<std::mutex> lock(reads->mutex);
            ++reads->manyOnUi;
            reads->personsAsked += userIds.size();
        }
        for (int id : userIds)
            found[id] = {id, 3, L"读者" + std::to_wstring(id), L"", L"duzhe", L"dz"};
    };
    s.departmentName = [](int) { return std::wstring(L"研发一部"); };
    // Returns one picture for each id in the order asked; the window relies on that order to give
    // the pictures to their rows.
    s.avatars = [reads](const std::vector<int>& userIds) {
        if (win::IsUiThread()) {
            std::lock_guard<std::mutex> lock(reads->mutex);
            ++reads->avatarsOnUi;
            reads->avatarsAsked += userIds.size();
        }
        std::vector<std::wstring> avatars;
        for (int id : userIds)
            avatars.push_back(L"heads/" + std::to_wstring(id) + L".png");
        return avatars;
    };
    const Zelk::_tagChatKey key = Key(1, "ee");
    // The key gets its number but no list is stored yet, so the window opens empty and its worker
    // has no receivers to look up. The 2000 readers then arrive with nothing prepared.
    m_report->MapMsgId(key, 505);
    m_frame = std::make_unique<ReceiptFrame>(key, nullptr, s);
    ASSERT_TRUE(m_frame->Create(nullptr, L"BroadRecvMemList", 0x100, 0));
    ASSERT_TRUE(WaitUntil([this] { return m_frame->AllItemsAdded(); }, 10000));
    EXPECT_EQ(m_frame->TabText(true), L"已读人数(0)");

    Stored(key, 505, kReaders, 0);
    ASSERT_TRUE(WaitUntil([this] { return m_frame->ListCount(true) == kReaders; }, 10000));
    EXPECT_EQ(m_frame->TabText(true), L"已读人数(2000)");
    {
        // The lock is confined to this block, as the callbacks take the same mutex on this thread
        // in the search further down.
        std::lock_guard<std::mutex> lock(reads->mutex);
        EXPECT_EQ(reads->oneOnUi, 0);
        // All 2000 persons in a single read, and none through the one-by-one callback.
        EXPECT_EQ(reads->manyOnUi, 1);
        EXPECT_EQ(reads->personsAsked, static_cast<size_t>(kReaders));
        EXPECT_LE(reads->avatarsOnUi, 2);
        // At most two reads, yet 2000 pictures in total: no receiver was asked for twice.
        EXPECT_EQ(reads->avatarsAsked, static_cast<size_t>(kReaders));
    }
    // Each row shows its own receiver's picture.
    CPaintManagerUI& pm = m_frame->GetPaintManager();
    // The first two rows and the last one, 20000 + 1999. A batch applied one place off would show
    // up at these. The rows are found by the user id, which is their control name.
    for (int id : {20000, 20001, 21999}) {
        CControlUI* row = m_frame->FindControl(std::to_wstring(id));
        CControlUI* icon = row ? pm.FindSubControlByName(row, L"lab_icon") : nullptr;
        ASSERT_NE(icon, nullptr) << id;
        EXPECT_EQ(icon->GetBkImage(), L"heads/" + std::to_wstring(id) + L".png");
    }

    // One letter finds every receiver: their pictures are read together too.
    TNotifyUI click = Click(m_frame->FindControl(L"option_readed"));
    m_frame->OnClick(click);
    // The counter runs on from the first filling, so the search is measured by the difference.
    // Only this thread adds to it, hence no lock here.
    const size_t before = reads->avatarsAsked;
    Search(true, L"读", time);
    EXPECT_EQ(m_frame->ShownListPage(true), 1);
    EXPECT_EQ(m_frame->SearchCount(true), kReaders);
    // Taken only after the search: the picture callback locks the same mutex on this thread and
    // would wait forever if it were already held.
    std::lock_guard<std::mutex> lock(reads->mutex);
    EXPECT_EQ(reads->oneOnUi, 0);
    // Counted since the window opened, so the two reads allowed above leave one for the search of
    // all 2000.
    EXPECT_LE(reads->avatarsOnUi, 3);
    EXPECT_EQ(reads->avatarsAsked - before, static_cast<size_t>(kReaders));
}

TEST_F(ReceiptFrameTest, SearchWaitsForTypingToStopAndShowsItsPages)
{
    win::testing::VirtualTime time;
    // Four unread receivers, 20000 to 20003. The roster knows 20001 by his own name; the others go
    // by the names in their rows, ending in 0, 2 and 3.
    Stored(Key(1, "cc"), 503, 0, 4);
    Open(Key(1, "cc"));
    ASSERT_TRUE(WaitUntil([this] { return m_frame->AllItemsAdded(); }, 10000));

    CControlUI* edit = m_frame->FindControl(L"unread_receipt_edit");
    edit->SetText(L"z");
    TNotifyUI changed;
    changed.sType = L"textchanged";
    changed.pSender = edit;
    m_frame->Notify(changed);
    // One millisecond before the delay is over the full list must still be shown.
    time.Advance(ReceiptFrame::kSearchDelayMs - 1);
    Pump();
    EXPECT_EQ(m_frame->ShownListPage(false), 0) << "still typing";

    // Page 0 is the full list, 1 the results and 2 the notice that nobody was found. The
    // two-character search matches inside the name, which is how it finds the row of 20002.
    const struct {
        std::wstring text;
        int page;
        int found;
    } cases[] = {
        {L"z", 1, 1},     // the roster's person by the beginning of his spelling
        {L"人2", 1, 1},   // a receiver the roster lacks, by the name in his row
        {L"qq", 2, 0},    // nobody
        {L"", 0, 0},      // cleared: the full list again
    };
    for (const auto& c : cases) {
        Search(false, c.text, time);
        EXPECT_EQ(m_frame->ShownListPage(false), c.page) << DuiLib::WideToUtf8(c.text);
        // The number of results means something only on the page that shows them.
        if (c.page == 1) {
            EXPECT_EQ(m_frame->SearchCount(false), c.found) << DuiLib::WideToUtf8(c.text);
        }
    }
}

} // namespace
