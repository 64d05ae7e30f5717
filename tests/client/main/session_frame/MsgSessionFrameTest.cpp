// The chat window on its own skin with a recording page in place of the web
// view: what it does with insertions made before the page exists, what it
// asks when it opens, its settings, its keys, its timers and how the session
// layout hosts it.
#include "MsgSessionFrameFixture.h"

#include <thread>

using namespace DuiLib;
using namespace Zelk;
using namespace chatframe_fixture;

// The same three insertions run under both load orders. They wait in the window until the page can
// take them, then go out in the order they were made, with the chat settings after the last of
// them.
TEST_F(MsgSessionFrameTest, InsertionsBeforeThePageAreReplayedInOrderThenTheChatSettings)
{
    // true: the page has loaded when the browser reports itself; false: it
    // loads later and the insertions wait for the end of the load.
    for (const bool loadedAtBrowser : {true, false}) {
        SCOPED_TRACE(loadedAtBrowser);
        // A new log drops the calls and the loaded flag of the pass before. Without it the second
        // pass would begin with a loaded page and nothing would have to wait.
        page = PageLog();
        settings["zelk_config_message_cancel_expire"] = "120";
        Open(1, 300);

        // Three entry points give three scripts: a single record, a record of the user himself,
        // and a list of two that must arrive as one script, not two.
        frame->InsertMsg(Text(1, 2002, "one"));
        frame->InsertMsgEx(Text(2.001, kOwnId, "two"));
        frame->InsertMsgList({Text(3, 2002, "three"), Text(4, 2002, "four")}, true, 1, 300);
        EXPECT_TRUE(page.Scripts().empty()) << "no records reach a page that has not loaded";

        page.loaded = loadedAtBrowser;
        // SendMessage returns after the window has handled the message, so the log can be read
        // right away, without Pump.
        win::SendMessage(frame->GetHWND(), UM_CEF_CREATED, 0, 0);
        if (!loadedAtBrowser) {
            EXPECT_TRUE(page.Scripts().empty()) << "scripts before the load would be lost";
            page.loaded = true;
            win::SendMessage(frame->GetHWND(), UM_CEF_LOAD_END, 0, 0);
        }
        // ASSERT and not EXPECT, because the lines below pick calls 0 to 3 by position and a
        // shorter log would have nothing there.
        ASSERT_EQ(page.Scripts(), (std::vector<std::string>{"InsertMsgs", "InsertMsgs", "InsertMsgs", "setChatInfo"}));
        EXPECT_EQ(FirstText(page.Nth(0).text), "one");
        EXPECT_EQ(FirstText(page.Nth(1).text), "two");
        EXPECT_EQ(FirstText(page.Nth(2).text), "three,four");
        EXPECT_TRUE(page.Nth(2).flag) << "the history page keeps its flag";
        Json::Value info;
        Json::Reader().parse(page.Nth(3).text, info);
        EXPECT_EQ(info["userId"].asInt(), kOwnId);
        EXPECT_EQ(info["revokeTimeLimit"].asInt(), 120);
        // The replay must also empty the waiting records. Any left behind would go out a second
        // time at the next load end.
        EXPECT_TRUE(frame->Records().TakePageCache().empty());

        // Each exactly once: a later load end finds nothing waiting.
        page.calls.clear();
        win::SendMessage(frame->GetHWND(), UM_CEF_LOAD_END, 0, 0);
        EXPECT_EQ(page.Scripts(), (std::vector<std::string>{"setChatInfo"}));
        // From now on insertions go straight to the page.
        page.calls.clear();
        frame->InsertMsg(Text(5, 2002, "five"));
        // On a loaded page the settings go ahead of the record, the reverse of the replay, where
        // they follow the records.
        EXPECT_EQ(page.Scripts(), (std::vector<std::string>{"setChatInfo", "InsertMsgs"}));
    }
}

// The session type decides the question: types 1 and 2 ask about the group and are told apart by
// the second number (0 or 1), type 0 asks about the user, and types 4 and 6 ask nothing. The key
// is 300 throughout, so the type alone makes the difference.
TEST_F(MsgSessionFrameTest, WhatAWindowAsksWhenItOpensFollowsItsSessionType)
{
    struct Case {
        int type;
        std::vector<std::pair<int, int>> groups;
        std::vector<int> users;
    } cases[] = {
        {1, {{300, 0}}, {}},
        {2, {{300, 1}}, {}},
        {0, {}, {300}},
        {4, {}, {}},
        {6, {}, {}},
    };
    for (const Case& c : cases) {
        // Cleared before Open, because the questions compared here are asked while the window
        // opens.
        asked = Asked();
        Open(c.type, 300);
        EXPECT_EQ(asked.groups, c.groups) << c.type;
        EXPECT_EQ(asked.users, c.users) << c.type;
    }
}

// Three outcomes are kept apart: the number in the setting, 0 where the session type or the user's
// own device rules recalling out, and -1 where the setting is missing or empty. The missing
// setting is decided first: type 4 gives 0 with "120" but -1 with no setting. Text that is no
// number gives 0, not -1.
TEST_F(MsgSessionFrameTest, RevokeTimeLimitFollowsTheSettingExceptWhereNothingCanBeRecalled)
{
    struct Case {
        int type;
        bool ownDevice;
        const char* setting; // null: missing
        int limit;
    } cases[] = {
        {1, false, "120", 120}, {2, false, "300", 300}, {0, false, "60", 60},
        {4, false, "120", 0},   {6, false, "120", 0},   {0, true, "120", 0},
        {1, false, nullptr, -1}, {4, false, nullptr, -1}, {1, false, "", -1},
        {1, false, "abc", 0},
    };
    for (const Case& c : cases) {
        // Without this a case with a null setting would still find the value of the case before it
        // and get that number instead of -1.
        settings.clear();
        if (c.setting)
            settings["zelk_config_message_cancel_expire"] = c.setting;
        Open(c.type, 5, c.ownDevice);
        EXPECT_EQ(frame->RevokeTimeLimit(), c.limit) << c.type << " " << (c.setting ? c.setting : "(missing)");
        // The page receives its limit through this record, so it has to agree with what the window
        // itself answers, including the -1.
        EXPECT_EQ(frame->Records().GenerateSessionInfo()["revokeTimeLimit"].asInt(), c.limit);
    }
}

TEST_F(MsgSessionFrameTest, TheControlsAndFacePicturesAreFoundAtOpening)
{
    Open(1, 300);
    const auto& faces = frame->FacePictures();
    // The table counts from 0 and the files from 1, so face n is picture n+1: 0 is 1.png, 99 is
    // 100.png, and key 100 must not exist. The size is asserted first because at() throws on a
    // missing key.
    ASSERT_EQ(faces.size(), 100u);
    EXPECT_EQ(faces.at(0), CPaintManagerUI::GetInstancePath() + L"html/images/face/1.png");
    EXPECT_EQ(faces.at(99), CPaintManagerUI::GetInstancePath() + L"html/images/face/100.png");
    EXPECT_EQ(faces.count(100), 0u);

    ASSERT_NE(frame->Input(), nullptr);
    EXPECT_NE(frame->Input()->GetOleCallback(), nullptr);
    for (const wchar_t* name : {L"btn_bold", L"btn_italic", L"btn_underline", L"btn_colorbtn", L"hor_fontbar",
                                L"comb_fonttype", L"comb_fontsize", L"btn_open_file_manager", L"btn_send_msg"})
        EXPECT_NE(frame->FindControl(name), nullptr) << QString::fromWCharArray(name).toStdString();
    EXPECT_FALSE(frame->FindControl(L"hor_fontbar")->IsVisible()) << "the font bar waits for its button";
    auto* sizes = dynamic_cast<CComboUI*>(frame->FindControl(L"comb_fontsize"));
    ASSERT_NE(sizes, nullptr);
    // Both ends count: 22 - 8 + 1 = 15. Item n is therefore size 8 + n, which the font tests
    // further down rely on.
    EXPECT_EQ(sizes->GetCount(), 15) << "8 to 22";

    ASSERT_NE(frame->FileManager(), nullptr);
    // The file manager and the mention pop-up are created together with the chat window but stay
    // hidden. Their handles are usable before the user has opened either of them.
    EXPECT_TRUE(win::IsWindow(frame->FileManager()->GetHWND()));
    EXPECT_EQ(frame->FileManager()->GetWindowTitle(), L"文件传输");
    EXPECT_FALSE(frame->FileManager()->IsVisible());
    ASSERT_NE(frame->AtPopup(), nullptr);
    EXPECT_FALSE(frame->AtPopup()->IsVisible());
}

// Keys are given to two places. Those sent to the native input decide about sending; those sent to
// the frame's own window show that the dialog habit of closing on Escape or Enter is switched off.
TEST_F(MsgSessionFrameTest, EnterSendsAsSetAndNeitherEnterNorEscapeClosesTheWindow)
{
    Open(0, 42);
    QWidget* input = frame->Input()->GetNativeWidget();
    ASSERT_NE(input, nullptr);
    // The set key must match exactly: with plain Enter set, Ctrl+Enter does not send, and with
    // Ctrl+Enter set, plain Enter does not.
    struct Case {
        bool needsCtrl;
        Qt::KeyboardModifiers modifiers;
        bool sends;
    } cases[] = {
        {false, Qt::NoModifier, true},
        {false, Qt::ControlModifier, false},
        {false, Qt::ShiftModifier, false}, // the soft line break
        {true, Qt::NoModifier, false},
        {true, Qt::ControlModifier, true},
    };
    for (const Case& c : cases) {
        enterNeedsCtrl = c.needsCtrl;
        // Show comes after the switch because the hint is written again when the window is shown.
        // Checked without it, the hint could still be that of the case before.
        frame->Show(true);
        EXPECT_EQ(frame->FindControl(L"lab_send_hint")->GetText(),
                  c.needsCtrl ? L"Ctrl+Enter 发送，Enter 换行" : L"Enter 发送，Shift+Enter 换行");
        // Reset in the loop, so that the count below belongs to this one key press and is 0 or 1.
        asked.sends = 0;
        QKeyEvent press(QEvent::KeyPress, Qt::Key_Return, c.modifiers);
        QApplication::sendEvent(input, &press);
        Pump();
        EXPECT_EQ(asked.sends, c.sends ? 1 : 0) << c.needsCtrl << " " << c.modifiers;
    }
    // Alt+S sends too; the send button as well.
    asked.sends = 0;
    QKeyEvent altS(QEvent::KeyPress, Qt::Key_S, Qt::AltModifier);
    QApplication::sendEvent(input, &altS);
    frame->GetPaintManager().SendNotify(frame->FindControl(L"btn_send_msg"), DUI_MSGTYPE_CLICK);
    Pump();
    // One from Alt+S and one from the click. The two are counted together, so a shortcut that sent
    // twice would show up here as well.
    EXPECT_EQ(asked.sends, 2);

    for (const win::WPARAM key : {VK_ESCAPE, VK_RETURN}) {
        // The presses above carried Ctrl, Shift and Alt. The modifiers are set to none so that the
        // window sees the bare key.
        frame->GetPaintManager().SetKeyModifiers(Qt::NoModifier);
        win::SendMessage(frame->GetHWND(), WM_KEYDOWN, key, 0);
        Pump();
        EXPECT_TRUE(frame->IsLive()) << key;
    }
}

TEST_F(MsgSessionFrameTest, TheFirstHistoryPageWaitsForThePageThenIsAskedOnce)
{
    // The virtual clock has to exist before the window opens, so that the timers the window arms
    // run on it and move with Advance instead of real time.
    win::testing::VirtualTime time;
    Open(1, 300);
    frame->InsertMsg(Text(9, 2002, "pushed before the page"));
    SessionMsgRequest request;
    request.sessionID = 77;
    request.dMsgIdx = 35;
    request.nCount = 20;
    // Asked while the page is not loaded, the request is kept by the window. It goes out later
    // with the same index, count and session.
    frame->RequstSessionMsg(request);

    for (int i = 0; i < 3; ++i) {
        // Three seconds in steps, with the queue pumped after each, so a timer that kept polling
        // for the page would get several chances to send the request too early.
        time.Advance(1000);
        Pump();
    }
    EXPECT_TRUE(receiver.requests.empty()) << "no request while the page loads";
    EXPECT_FALSE(time.IsTimerArmed(frame->GetHWND(), CMsgSessionFrame::kTimerHistory))
        << "no timer looks at a page that may never load";

    // The browser marks the page loaded, then posts the end of the load.
    page.loaded = true;
    win::SendMessage(frame->GetHWND(), UM_CEF_LOAD_END, 0, 0);
    // The load end does not send the request by itself: it arms a short delay, and the request
    // leaves when that has run out.
    time.Advance(CMsgSessionFrame::kHistoryLoadedMs);
    Pump();
    ASSERT_EQ(receiver.requests.size(), 1u);
    // In order: type, key, message index, count, session id, and whether older messages were asked
    // for. The flag is false for a first page and true in the tests of ViewMoreMsg.
    EXPECT_EQ(receiver.requests[0], std::make_tuple(1, 300, 35.0, 20, 77, false));
    EXPECT_TRUE(frame->Records().TakePageCache().empty()) << "the store shows the waiting message again";
    time.Advance(2000);
    Pump();
    // Still one after two more seconds: the timer must end after its first shot, or the same page
    // of history would be loaded again and again.
    EXPECT_EQ(receiver.requests.size(), 1u) << "the timer stopped";

    // With the page loaded the next request goes out at once.
    frame->RequstSessionMsg(77, 40, 20);
    // Even on a loaded page the request passes through the same delay, so the clock has to be
    // moved before the second one is counted.
    time.Advance(CMsgSessionFrame::kHistoryLoadedMs);
    Pump();
    EXPECT_EQ(receiver.requests.size(), 2u);
}

TEST_F(MsgSessionFrameTest, ViewMoreAsksForOlderMessagesOrSaysThereAreNone)
{
    win::testing::VirtualTime time;
    // The count is the number of older messages, held to 20. Before index 35 there are 34, so 20
    // are asked for; before 5 there are 4; before 1 there are none and the tip says so. At 0.5,
    // below the first index, nothing is asked and no tip appears.
    struct Case {
        double first;
        int count; // 0: nothing asked
        bool tip;
    } cases[] = {{35.0, 20, false}, {5.0, 4, false}, {1.0, 0, true}, {0.5, 0, false}};
    for (const Case& c : cases) {
        // The receiver lives longer than the window, so requests of the case before must be
        // dropped before the next one is counted.
        receiver.requests.clear();
        Open(2, 300);
        frame->SetFirstMsgIdx(c.first);
        frame->ViewMoreMsg();
        if (c.count) {
            ASSERT_EQ(receiver.requests.size(), 1u) << c.first;
            EXPECT_EQ(receiver.requests[0], std::make_tuple(2, 300, c.first, c.count, 77, true));
        } else {
            EXPECT_TRUE(receiver.requests.empty()) << c.first;
        }
        EXPECT_EQ(frame->GetBubbleTipText(), c.tip ? L"本地消息已加载完毕" : L"") << c.first;
    }
    // The tip hides itself after five seconds.
    Open(2, 300);
    frame->SetFirstMsgIdx(1);
    frame->ViewMoreMsg();
    // One millisecond short of the limit the tip must still be there, and the single millisecond
    // below takes it away. The pair pins the time exactly.
    time.Advance(CMsgSessionFrame::kTipMs - 1);
    Pump();
    EXPECT_EQ(frame->GetBubbleTipText(), L"本地消息已加载完毕");
    time.Advance(1);
    Pump();
    EXPECT_EQ(frame->GetBubbleTipText(), L"");

    // While a history load runs, nothing more is asked.
    frame->SetFirstMsgIdx(35);
    // Index 35 would ask for 20 messages, as the first case showed, so the empty list below can
    // only come from this flag.
    frame->SetWaitLoadMsg(true);
    receiver.requests.clear();
    frame->ViewMoreMsg();
    EXPECT_TRUE(receiver.requests.empty());
}

namespace {

// The recent list's answer to a window that asks for its session's id.
struct RecentList : sigslot::has_slots<> {
    // Keyed by session type and key together, because a user and a group may have the same number.
    std::map<std::pair<int, int>, int> ids;
    // The answer is written into the caller's variable, and left alone when the list has no such
    // session. A window that puts its own id there first therefore keeps it when nothing is found.
    void OnSessionId(int type, int key, int& sessionId)
    {
        const auto found = ids.find({type, key});
        if (found != ids.end())
            sessionId = found->second;
    }
};

} // namespace

TEST_F(MsgSessionFrameTest, ViewMoreAsksForTheSessionTheChatHasNowNotTheOneItOpenedWith)
{
    // A new chat opened from the contacts has no server session; its first
    // text gives it one, which the recent list keeps. Older messages that
    // reached other devices meanwhile are only on the server, under that id.
    RecentList recent;
    DeviceSessionSignals::GetInstance().SignalRecentSessionId.connect(&recent, &RecentList::OnSessionId);
    // Three relations between the two ids: 0 against a listed 501 must ask under 501, equal ids
    // stay 77, and with no listing the 77 from opening is used.
    struct Case {
        const char* name;
        int openedWith;
        int listed; // 0: the recent list has none
        int asked;
    } cases[] = {
        {"opened before the chat had a session", 0, 501, 501},
        {"opened with its session", 77, 77, 77},
        {"the recent list has no node", 77, 0, 77},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        recent.ids.clear();
        if (c.listed)
            recent.ids[{0, 42}] = c.listed;
        receiver.requests.clear();
        // Built directly, not through Open, because the session id given at construction is what
        // varies here.
        frame = std::make_unique<CMsgSessionFrame>(0, 42, c.openedWith, false, Services());
        ASSERT_TRUE(frame->CreateChild(nullptr));
        frame->SetFirstMsgIdx(35.0);
        frame->ViewMoreMsg();
        ASSERT_EQ(receiver.requests.size(), 1u);
        // Index 35 gives the capped count of 20 in the three cases, so the session id is the one
        // field that differs.
        EXPECT_EQ(receiver.requests[0], std::make_tuple(0, 42, 35.0, 20, c.asked, true));
    }
    // The window goes first and the queue is emptied, so that no window is left to ask when the
    // list is taken off the signal.
    frame.reset();
    Pump();
    DeviceSessionSignals::GetInstance().SignalRecentSessionId.disconnect(&recent);
}

TEST_F(MsgSessionFrameTest, ReceiptTitlesFollowTheSessionType)
{
    // In a one-to-one chat the answer is read or unread, and an unknown count passes for unread.
    // In groups the number of unread readers is shown: 3 of 5 gives "3人未读", 0 of 5 "全部已读", and an
    // unknown count offers the details. Type 6 has no title, whatever its counts.
    struct Case {
        int type;
        bool known;
        int unread, total;
        const wchar_t* title;
    } cases[] = {
        {0, true, 1, 1, L"未读"},     {0, true, 0, 1, L"已读"},   {0, true, 0, 0, L"已读"},
        {0, false, 0, 0, L"未读"},    {1, true, 3, 5, L"3人未读"}, {2, true, 0, 5, L"全部已读"},
        {4, true, 0, 0, L"查看详情"}, {1, false, 0, 0, L"查看详情"}, {6, true, 2, 2, L""},
    };
    for (const Case& c : cases)
        EXPECT_EQ(CMsgSessionFrame::ReportTitle(c.type, c.known, c.unread, c.total), c.title) << c.type;
}

// Five counts come in and three titles go out. The window compares both the type and the key of
// the session, as another group (301) and a discussion with the same number (2, 300) have to be
// dropped.
TEST_F(MsgSessionFrameTest, ReceiptCountsOfTheWindowsSessionReachThePage)
{
    Open(1, 300);
    page.loaded = true;
    page.calls.clear();
    // The message id travels inside the chat key, beside the type and number of the session, so
    // one key says both where the count belongs and which message it is for.
    const auto count = [this](int type, int key, const std::string& msgId, int unread, int total) {
        _tagChatKey chatKey;
        chatKey.nSessionType = type;
        chatKey.nKey = key;
        chatKey.strMsgID = msgId;
        frame->OnSignalNotifyGetMsgReportMemberCount(chatKey, unread, total);
    };
    count(1, 300, "a", 3, 5);
    count(1, 300, "a", 0, 5);
    count(1, 300, "b", 0, 0);
    count(1, 301, "c", 2, 5); // another group
    count(2, 300, "d", 2, 5); // a discussion with the same key
    Pump();
    // Other scripts may stand in the log as well, so the titles are picked out by name before
    // their order is compared.
    std::vector<std::string> titles;
    for (const PageLog::Call& call : page.calls)
        if (call.script == "setreporttitle")
            titles.push_back(call.text);
    // The text is the message id, a bar and the title. Message "b" has no readers at all (0 of 0),
    // so its title is sent empty instead of "全部已读".
    EXPECT_EQ(titles, (std::vector<std::string>{"a|3人未读", "a|全部已读", "b|"}));
}

TEST_F(MsgSessionFrameTest, TheLayoutHostsRealChatWindows)
{
    QTemporaryDir dir;
    QFile skin(dir.filePath(QStringLiteral("Host.xml")));
    ASSERT_TRUE(skin.open(QIODevice::WriteOnly));
    skin.write(R"(<?xml version="1.0" encoding="utf-8"?>
<Window size="900,700"><VerticalLayout><Control height="60"/><HorizontalLayout><Control width="200"/>
<SessionLayout name="msg_session"/></HorizontalLayout></VerticalLayout></Window>)");
    // Closed before the host is created, so that the whole skin is on disk when the window reads
    // it.
    skin.close();

    class Host : public WindowImplBase {
    public:
        explicit Host(std::wstring folder) : m_folder(std::move(folder)) {}
        LPCTSTR GetWindowClassName() const override { return L"ChatFrameLayoutHost"; }
        std::wstring GetSkinFolder() override { return m_folder; }
        std::wstring GetSkinFile() override { return L"Host.xml"; }
        // The skin names a tag that is not one of DuiLib's own controls. The host makes that one,
        // and null for other tags leaves them to the library.
        CControlUI* CreateControl(LPCTSTR tag) override
        {
            return std::wstring(tag) == L"SessionLayout" ? new CSessionLayoutUI : nullptr;
        }
        std::wstring m_folder;
    } host(dir.path().toStdWString() + L"/");
    // The skin is read during Create, so the session layout can be looked up by name only after
    // this call.
    ASSERT_TRUE(host.Create(nullptr, L"主窗口", WS_VISIBLE, 0));
    host.GetWidget()->resize(900, 700);
    Pump();
    auto* layout = dynamic_cast<CSessionLayoutUI*>(host.FindControl(L"msg_session"));
    ASSERT_NE(layout, nullptr);

    std::vector<HWND> parents;
    // The factory holds references to variables of this test, parents among them. It has to be
    // taken out again at the end, before they go out of scope.
    SetSessionFrameFactory([&](win::HWND parent, int type, int key, int sessionId, bool ownDevice)
                               -> std::unique_ptr<ISessionFrame> {
        parents.push_back(parent);
        auto made = std::make_unique<CMsgSessionFrame>(type, key, sessionId, ownDevice, Services());
        // A window that could not be created is dropped here and null is passed on. The layout is
        // never handed a frame without a window.
        if (!made->CreateChild(parent))
            return nullptr;
        return made;
    });
    ISessionFrame* a = layout->CreateSessionFrame(1, 300, 9, false);
    ISessionFrame* b = layout->CreateSessionFrame(0, 42, 10, false);
    ASSERT_NE(a, nullptr);
    ASSERT_NE(b, nullptr);
    // Creating a frame does not register it. It is added under its type and key, and
    // FindSessionFrame and RemoveSessionFrame go by that pair.
    layout->AddSessionFrame(1, 300, a);
    layout->AddSessionFrame(0, 42, b);
    // The layout is a control without a window of its own, so the chat windows become children of
    // the host's window and the layout merely places them.
    EXPECT_EQ(parents, (std::vector<HWND>{host.GetHWND(), host.GetHWND()}));

    layout->ShowSessionFrame(a);
    Pump();
    auto* window = dynamic_cast<CMsgSessionFrame*>(a);
    ASSERT_NE(window, nullptr);
    EXPECT_TRUE(a->IsVisible());
    EXPECT_FALSE(b->IsVisible()) << "created hidden";
    EXPECT_EQ(window->GetWidget()->parentWidget(), host.GetWidget());
    const RECT pos = layout->GetPos();
    // The right and bottom of a RECT lie just outside it, so the width is right - left with
    // nothing added. QRect takes position and size, not two corners.
    EXPECT_EQ(window->GetWidget()->geometry(), QRect(pos.left, pos.top, pos.right - pos.left, pos.bottom - pos.top));
    // The session manager finds the history side of the same window.
    EXPECT_EQ(dynamic_cast<IChatHistoryWindow*>(layout->FindSessionFrame(1, 300)), window);

    // Showing one frame must hide the other, as both cover the same area of the layout.
    layout->ShowSessionFrame(b);
    EXPECT_FALSE(a->IsVisible());
    EXPECT_TRUE(b->IsVisible());

    // The handle is read while the frame still exists. After the removal window points to a
    // deleted object and must not be used.
    const HWND gone = window->GetHWND();
    EXPECT_TRUE(layout->RemoveSessionFrame(1, 300));
    Pump();
    EXPECT_FALSE(win::IsWindow(gone));
    EXPECT_EQ(layout->FindSessionFrame(1, 300), nullptr);
    SetSessionFrameFactory(nullptr);
    host.Close();
    Pump();
}

TEST_F(MsgSessionFrameTest, ThePagesCommandsReachTheWindow)
{
    // Declared before the windows, so the recorder is still there when the last message to the
    // parent arrives.
    wintest::Recorder parentLog;
    const HWND parent = wintest::CreateRecordingWindow(&parentLog, L"main");
    Open(1, 300, false, parent);
    // The page has loaded: its commands come from it.
    page.loaded = true;
    win::SendMessage(frame->GetHWND(), UM_CEF_CREATED, 0, 0);
    // The command number travels in wParam and its argument in lParam. What the argument is
    // depends on the command: narrow text, wide text, a bare number or nothing.
    auto command = [&](int number, const void* argument) {
        win::SendMessage(frame->GetHWND(), UM_WEBKIT_NOTIFY, static_cast<WPARAM>(number),
                         reinterpret_cast<LPARAM>(argument));
        Pump();
    };

    // A failed message goes again once; a second click finds nothing to resend.
    frame->AddFailSignature("m1", 3.001);
    // The text is the message id and its state. In this test 2 is shown after a failure and 1
    // while the message is going out again.
    EXPECT_EQ(page.calls.back().text, "m1:2");
    command(kPageCmdAgainSend, "m1");
    EXPECT_EQ(page.calls.back().text, "m1:1");
    command(kPageCmdAgainSend, "m1");
    // Two clicks but one entry: the first click used up the failure record, so the second had
    // nothing to send.
    EXPECT_EQ(receiver.resent, (std::vector<std::string>{"m1"}));
    EXPECT_EQ(page.calls.back().text, "m1:2") << "nothing is sent: the message shows failed again";
    // A failure shown from the store goes again by its shown index.
    frame->AddMsgInfo("h1", 5.0, 1, 300, 9001, 12);
    command(kPageCmdAgainSend, "h1");
    EXPECT_EQ(receiver.resent, (std::vector<std::string>{"m1", "h1"}));

    frame->SetFirstMsgIdx(35);
    command(kPageCmdViewMore, nullptr);
    ASSERT_EQ(receiver.requests.size(), 1u);
    EXPECT_EQ(receiver.requests[0], std::make_tuple(1, 300, 35.0, 20, 77, true));

    // The user id itself is put into the pointer-sized argument. It is no address, and the handler
    // must not read through it.
    command(kPageCmdUserHead, reinterpret_cast<const void*>(static_cast<intptr_t>(2002)));
    bool shown = false;
    // The parent receives other messages too, in no fixed place, so the whole log is searched for
    // the number and the user id together.
    for (const auto& seen : parentLog.All())
        shown = shown || (seen.msg == 5379 && seen.lParam == 2002);
    EXPECT_TRUE(shown) << "the user's card is the main window's";

    // A link the page wants in a new window: web addresses only.
    std::vector<std::wstring> launched;
    // The launcher is replaced so that no browser starts during the test. Whatever gets as far as
    // here has passed the window's check of the address.
    frame->PageCommands().SetUrlLauncher([&](const std::wstring& url) {
        launched.push_back(url);
        return Zelk::kOpenUrlStarted;
    });
    for (const char* url : {"https://example.com/a?b=1", "javascript:alert(1)", "file:///etc/passwd"}) {
        // The message carries a bare pointer to the text. The string lives until SendMessage has
        // returned, which is long enough because the handling is done by then.
        const std::string target(url);
        win::SendMessage(frame->GetHWND(), DuiLib::UM_CEF_POPUP, 0, reinterpret_cast<LPARAM>(target.c_str()));
    }
    EXPECT_EQ(launched, (std::vector<std::wstring>{L"https://example.com/a?b=1"}));

    // Without a message store nothing can be deleted.
    command(kPageCmdRemoveSendFailure, L"m1");
    EXPECT_EQ(frame->GetBubbleTipText(), L"消息删除失败");
    // The child window is taken down before its parent, so the frame closes its own window instead
    // of having it destroyed under it.
    frame.reset();
    win::DestroyWindow(parent);
}

TEST_F(MsgSessionFrameTest, AFailedPictureMessageIsNeverResentAsItsPageRecord)
{
    QTemporaryDir dir;
    Quarn::CZelkImmsgDB store;
    ASSERT_EQ(store.OpenDB((dir.path().toStdString() + "/immsg.db").c_str()), 1);
    // The fixture gets a pointer to a local store. The frame has to be gone and the pointer
    // cleared before this test returns.
    stores.immsg = &store;
    Open(0, 42);
    page.loaded = true;
    win::SendMessage(frame->GetHWND(), UM_CEF_CREATED, 0, 0);
    SendTxtPicParam param;
    // The last character holds the place of the picture. The two characters before it have
    // positions 0 and 1, so the picture is object 2, and its key "k1" leads to the file in the
    // image list.
    param.szText = L"看图\xFFFC";
    param.rObjectList[2] = "k1";
    param.rImageList["k1"] = L"/tmp/k1.png";
    ASSERT_TRUE(frame->SetSendTxtPicParam("p1", SendParamToJson(param)));
    // The other one was sent from a window of the conversation before it had
    // its server session (a new chat): its record is kept without one.
    ASSERT_TRUE(store.SetSendTxtPicParam(0, "p2", SendParamToJson(param)));

    // Their pictures cannot go up, so they stay failed and the session
    // manager never sends the stored record.
    for (const char* id : {"p1", "p2"}) {
        SCOPED_TRACE(id);
        // A resend needs a registered failure. Without this the click would find nothing to send
        // and the test would pass for the wrong reason.
        frame->AddFailSignature(id, 2.001);
        win::SendMessage(frame->GetHWND(), UM_WEBKIT_NOTIFY, static_cast<WPARAM>(kPageCmdAgainSend),
                         reinterpret_cast<LPARAM>(id));
        Pump();
        EXPECT_TRUE(receiver.resent.empty());
        EXPECT_EQ(page.calls.back().text, std::string(id) + ":2");
    }
    // The frame goes while the store is still open, because it may use the store until its end.
    frame.reset();
    stores.immsg = nullptr;
}

TEST_F(MsgSessionFrameTest, EnterHandsTheTypedTextToTheSendButton)
{
    Open(0, 42, false, nullptr, false);
    // The angle brackets make sure that typed text which looks like markup is handled like any
    // other.
    frame->Input()->SetText(L"你好 <b>");
    QKeyEvent press(QEvent::KeyPress, Qt::Key_Return, Qt::NoModifier);
    QApplication::sendEvent(frame->Input()->GetNativeWidget(), &press);
    Pump();
    // The window's sender took the text (this window has no message store:
    // it shows failed).
    ASSERT_EQ(frame->Sender().OwnSends().size(), 1u);
    EXPECT_TRUE(frame->Sender().IsFailed(frame->Sender().OwnSends().begin()->first));
    EXPECT_EQ(frame->Input()->GetText(), L"") << "the input is emptied";

    // A blank input is refused in the bubble.
    frame->Input()->SetText(L"   ");
    // The same event object is sent three times. sendEvent does not take ownership, so it can stay
    // on the stack.
    QApplication::sendEvent(frame->Input()->GetNativeWidget(), &press);
    Pump();
    // Still the one send from above: the refused text left no entry behind.
    EXPECT_EQ(frame->Sender().OwnSends().size(), 1u);
    EXPECT_EQ(frame->GetBubbleTipText(), L"不允许发送空白消息");

    // The roster's answer says the peer has left: nothing more goes to him.
    leftUser = 42;
    win::SendMessage(frame->GetHWND(), CMsgSessionFrame::UM_FRAME_PEER_INFO, 0, 0);
    frame->Input()->SetText(L"还在吗");
    QApplication::sendEvent(frame->Input()->GetNativeWidget(), &press);
    Pump();
    EXPECT_EQ(frame->Sender().OwnSends().size(), 1u);
    EXPECT_EQ(frame->GetBubbleTipText(), kSendTipPeerLeft);
}

// In a window as narrow as the main window lets it be, the refusal of an
// over-long message stands where the send hint was and the send button
// stays whole beside it.
TEST_F(MsgSessionFrameTest, ARefusalTipNeverCoversTheSendButton)
{
    Open(0, 42);
    for (const int width : {564, 884}) {
        SCOPED_TRACE(width);
        frame->MoveWindow(0, 0, width, 600);
        Pump();
        frame->ShowBubbleTip(L"消息内容超过最大长度限制（3000字符），请分条发送", true);
        // The positions below are read straight from the controls, so the layout must be worked
        // out now and not at the next paint.
        frame->GetPaintManager().UpdateLayout();
        CControlUI* bar = frame->FindControl(L"hor_send_bar");
        CControlUI* tip = frame->FindControl(L"hor_bubbles_tip");
        CControlUI* send = frame->FindControl(L"btn_send_msg");
        ASSERT_TRUE(bar && tip && send);
        EXPECT_FALSE(frame->FindControl(L"lab_send_hint")->IsVisible());
        EXPECT_EQ(send->GetPos().right - send->GetPos().left, 88);
        EXPECT_LE(send->GetPos().right, bar->GetPos().right);
        // Not overlapping is not enough, as a tip of no width would pass too. The check after this
        // one asks for more than 200 pixels, so that the text can be read.
        EXPECT_LE(tip->GetPos().right, send->GetPos().left);
        EXPECT_GT(tip->GetPos().right - tip->GetPos().left, 200);
        frame->ShowBubbleTip(L"", false);
        EXPECT_TRUE(frame->FindControl(L"lab_send_hint")->IsVisible());
    }
}

namespace {

GroupMemberEx Member(int id, const char* name, const char* spelling)
{
    // The empty braces set the fields not named here to zero, so no member gets a random role or
    // state.
    GroupMemberEx m{};
    m.member_id = id;
    m.member_name = name;
    m.full_spell = spelling;
    return m;
}

std::vector<std::wstring> PopupRows(CWndAt* popup)
{
    std::vector<std::wstring> rows;
    for (int i = 0; i < popup->GetList()->GetCount(); ++i)
        rows.push_back(popup->GetList()->GetItemAt(i)->GetText());
    return rows;
}

} // namespace

TEST_F(MsgSessionFrameTest, TypingAtInAGroupOffersItsMembersAndEnterInsertsTheChosenOne)
{
    // The user himself is in the list on purpose: he must be left out of the offers although he is
    // a member.
    members = {Member(2002, "李雷", "lilei"), Member(2003, "刘丽", "liuli"), Member(2004, "王芳", "wangfang"),
               Member(kOwnId, "张三", "zhangsan")};
    Open(1, 300);
    QWidget* input = frame->Input()->GetNativeWidget();
    // The caret is put behind the text, because the mention is looked for before the caret. The
    // check is sent by hand, so the test does not depend on when typing triggers it.
    auto type = [&](const std::wstring& text) {
        frame->Input()->SetText(text);
        frame->Input()->SetSel(static_cast<long>(text.size()), static_cast<long>(text.size()));
        win::SendMessage(frame->GetHWND(), CMsgSessionFrame::UM_CHECK_AT, 0, 0);
        Pump();
    };
    type(L"请 @l");
    EXPECT_TRUE(frame->AtPopup()->IsVisible());
    // The letters are matched against the spelling: "l" begins lilei and liuli but not wangfang.
    // Further down "liu" leaves one.
    EXPECT_EQ(PopupRows(frame->AtPopup()), (std::vector<std::wstring>{L"李雷", L"刘丽"}));
    EXPECT_EQ(asked.memberLists, (std::vector<std::pair<int, int>>{{300, 0}})) << "the server's list, once";
    type(L"请 @li\n看");
    EXPECT_FALSE(frame->AtPopup()->IsVisible()) << "a line break ends the mention";
    type(L"请 @liu");
    EXPECT_EQ(PopupRows(frame->AtPopup()), (std::vector<std::wstring>{L"刘丽"}));
    EXPECT_EQ(asked.memberLists.size(), 1u);

    // Enter takes the selected member instead of sending.
    frame->GetPaintManager().SetFocus(frame->Input());
    QKeyEvent enter(QEvent::KeyPress, Qt::Key_Return, Qt::NoModifier);
    // Opening the pop-up must not take the keys away from the input. The same Enter that sends
    // elsewhere chooses the first row here.
    QApplication::sendEvent(input, &enter);
    Pump();
    EXPECT_EQ(asked.sends, 0);
    EXPECT_FALSE(frame->AtPopup()->IsVisible());
    // The mention is one object and not plain text, so it is deleted as a whole and keeps the
    // member's id.
    EXPECT_EQ(frame->Input()->GetObjectCount(), 1);
    EXPECT_EQ(frame->Input()->GetText().find(L"@liu"), std::wstring::npos) << "the typed text gave way";
    // The user's own id stands first in the list, followed by the members mentioned. Leaving out
    // these ids gives the offers checked next.
    EXPECT_EQ(frame->GetAtMemberIds(), (std::vector<int>{kOwnId, 2003}));
    EXPECT_EQ(frame->GetDraftSummary(), L"请 @刘丽") << "the recent list's draft names the mention";
    // Mentioned members and the user himself are not offered again.
    type(frame->Input()->GetText() + L"@");
    EXPECT_EQ(PopupRows(frame->AtPopup()), (std::vector<std::wstring>{L"李雷", L"王芳"}));
    // The window losing the activation or being hidden takes the pop-up away.
    win::SendMessage(frame->GetHWND(), WM_KILLFOCUS, 0, 0);
    EXPECT_FALSE(frame->AtPopup()->IsVisible());
    type(L"@");
    EXPECT_TRUE(frame->AtPopup()->IsVisible());
    frame->Show(false);
    EXPECT_FALSE(frame->AtPopup()->IsVisible());

    // No pop-up in a one-to-one chat.
    Open(0, 42);
    type(L"@l");
    EXPECT_FALSE(frame->AtPopup()->IsVisible());
}

// A changed administrator (an answer or a pushed event, on an Ice thread)
// makes a group's window ask for the members again; their answer hands the
// page the chat settings, which name the administrator, once more.
TEST_F(MsgSessionFrameTest, AnAdministratorChangeOfItsGroupRefreshesTheChatSettings)
{
    // The first two cases are the window's own group; their second number is 0 for type 1 and 1
    // for type 2. The others must do nothing: another group, a failed answer (310), and a
    // one-to-one chat whose key happens to be the same number.
    struct Case {
        int type, groupId, retCode;
        std::vector<std::pair<int, int>> asked;
    } cases[] = {
        {1, 300, 0, {{300, 0}}}, {2, 300, 0, {{300, 1}}}, {1, 301, 0, {}}, {1, 300, 310, {}}, {0, 300, 0, {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.type) + " " + std::to_string(c.groupId) + " " + std::to_string(c.retCode));
        Open(c.type, 300);
        page.loaded = true;
        win::SendMessage(frame->GetHWND(), UM_CEF_CREATED, 0, 0);
        // Opening a window asks questions of its own. They are cleared here so that those caused
        // by the change remain.
        asked = Asked();
        page.calls.clear();
        SetGroupManagerResponse response;
        response.retCode = c.retCode;
        // The signal is raised on another thread and joined at once, so the captured references
        // stay valid. The window must not touch its controls there; Pump lets the work reach its
        // own thread.
        std::thread([&] { frame->OnSignalGroupManager(1, c.groupId, {5}, response); }).join();
        Pump();
        EXPECT_EQ(asked.memberLists, c.asked);
        win::SendMessage(frame->GetHWND(), CMsgSessionFrame::UM_FRAME_GROUP_MEMBERS, 0, 0);
        EXPECT_EQ(page.Scripts(), c.asked.empty() ? std::vector<std::string>{}
                                                  : std::vector<std::string>{"setChatInfo"});
        // A later member list alone changes nothing on the page.
        page.calls.clear();
        // The wish to refresh is used up by the first answer. If it stayed set, later member lists
        // would send the settings again without a reason.
        win::SendMessage(frame->GetHWND(), CMsgSessionFrame::UM_FRAME_GROUP_MEMBERS, 0, 0);
        EXPECT_TRUE(page.Scripts().empty());
    }
}

// The effects are separate switches in one number. Bold on, underline on, bold off must leave
// underline alone, so switching one may not overwrite the other.
TEST_F(MsgSessionFrameTest, TheFontBarChangesTheComposerFont)
{
    Open(1, 300);
    frame->GetPaintManager().SendNotify(frame->FindControl(L"btn_font"), DUI_MSGTYPE_CLICK);
    CControlUI* bold = frame->FindControl(L"btn_bold");
    frame->GetPaintManager().SendNotify(bold, DUI_MSGTYPE_CLICK);
    EXPECT_EQ(frame->ComposerFormat().effects, kEffectBold);
    EXPECT_NE(bold->GetBkColor(), 0u) << "the button shows it is on";
    frame->GetPaintManager().SendNotify(frame->FindControl(L"btn_underline"), DUI_MSGTYPE_CLICK);
    frame->GetPaintManager().SendNotify(bold, DUI_MSGTYPE_CLICK);
    EXPECT_EQ(frame->ComposerFormat().effects, kEffectUnderline);
    EXPECT_EQ(bold->GetBkColor(), 0u);

    auto* sizes = dynamic_cast<CComboUI*>(frame->FindControl(L"comb_fontsize"));
    sizes->SelectItem(6); // 14
    Pump();
    // Item 6 is size 8 + 6 = 14, and a point is 20 twips: 14 * 20 = 280.
    EXPECT_EQ(frame->ComposerFormat().heightTwips, 280);
}

TEST_F(MsgSessionFrameTest, ASentBroadcastIsKnownByItsServerIdAfterwards)
{
    Open(4, 1213);
    frame->AddMsgInfo("local-guid", 3.001, 4, 1213, 0, 0);
    // The entry moves from the local id to the server's number written as text. Its index and type
    // stay, and the old id finds nothing afterwards.
    frame->RekeyMsgEntry(555, "local-guid");
    ChatMsgInfo info;
    EXPECT_FALSE(frame->Records().GetMsgInfo("local-guid", info));
    ASSERT_TRUE(frame->Records().GetMsgInfo("555", info));
    EXPECT_EQ(info.serverMsgId, 555);
    EXPECT_DOUBLE_EQ(info.localIndex, 3.001);
    EXPECT_EQ(info.sessionType, 4);
    // An id the window never showed changes nothing.
    frame->RekeyMsgEntry(556, "unknown");
    // A new id must not create an entry: without the old one there is no index or type to carry
    // over.
    EXPECT_FALSE(frame->Records().GetMsgInfo("556", info));
}

TEST_F(MsgSessionFrameTest, TheSavedComposerFontIsLoadedAndTheFontBarSavesChanges)
{
    QTemporaryDir dir;
    Quarn::CZelkConfigDB config;
    ASSERT_TRUE(config.OpenDB((dir.path().toStdString() + "/config.db").c_str()));
    stores.config = &config;
    // Item 5 is size 8 + 5 = 13. With 30 saved the box therefore shows 13 while the composer keeps
    // 30 * 20 = 600 twips: the fallback concerns the display and does not change the font.
    struct Case {
        int savedSize;
        const wchar_t* shownSize;
    } cases[] = {{14, L"14"}, {30, L"13"}}; // a size the list lacks shows item 5
    for (const Case& c : cases) {
        config.SetFontName("DejaVu Sans");
        config.SetFontSize(c.savedSize);
        config.SetFontBold(true);
        config.SetFontItalic(false);
        Open(1, 300);
        frame->LoadFontFormat();
        EXPECT_EQ(frame->ComposerFormat().faceName, L"DejaVu Sans");
        EXPECT_EQ(frame->ComposerFormat().heightTwips, c.savedSize * 20);
        EXPECT_EQ(frame->ComposerFormat().effects, kEffectBold);
        // The size shown is compared after the bar has been opened by its button, as the user
        // would see it.
        frame->GetPaintManager().SendNotify(frame->FindControl(L"btn_font"), DUI_MSGTYPE_CLICK);
        EXPECT_EQ(frame->FindControl(L"comb_fontsize")->GetText(), c.shownSize);
    }
    // A change on the bar is saved for every chat window.
    frame->GetPaintManager().SendNotify(frame->FindControl(L"btn_italic"), DUI_MSGTYPE_CLICK);
    EXPECT_TRUE(config.GetFontItalic());
    // Bold came from the store and was not touched, so it must still be set after the italic
    // change has been saved.
    EXPECT_TRUE(config.GetFontBold());
    // The configuration is a local variable while the frame belongs to the fixture. Without the
    // reset the frame would outlive the store it points to.
    frame.reset();
}
