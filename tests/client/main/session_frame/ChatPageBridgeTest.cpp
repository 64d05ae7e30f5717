// The chat page bridge without a browser: the script texts with hostile
// arguments, the page function -> command table, and page calls reaching the
// window in the order the page made them.
#include "main/session_frame/page/CEFSessionJS.h"

#include "TestSupport.h"

#include <win/MessageWindow.h>

#include <gtest/gtest.h>

#include <limits>

#include <EventWait.h>
#include <QApplication>
#include <QElapsedTimer>

#include <functional>

using namespace Zelk;
namespace Scripts = Zelk::SessionScripts;
using cef::V8Value;
using zelk_test::ManualBindJSClock;

namespace {

// Quotes, a backslash, line ends of every kind, NUL and a closing script tag.
const std::string kHostile = std::string("a'b\"c\\d\ne\rf\xE2\x80\xA8g\xE2\x80\xA9h</script>i\0j", 31);
const std::string kHostileEscaped = "a\\'b\\\"c\\\\d\\ne\\rf\\u2028g\\u2029h<\\/script>i\\u0000j";
// The same idea for the functions that take wide text; the script they return is narrow, so the
// expected form below is a plain string.
const std::wstring kHostileWide = L"x'y\"z\\\r\n</script>";
const std::string kHostileWideEscaped = "x\\'y\\\"z\\\\\\r\\n<\\/script>";

} // namespace

TEST(ChatPageScriptsTest, EveryScriptHasItsTextAndEscapesEveryTextArgument)
{
    // The hostile text holds a NUL, so its length is given by hand. If the literal is edited
    // without its length, the last character is no longer 'j' and the test stops here instead of
    // comparing a truncated text.
    ASSERT_EQ(kHostile.back(), 'j');
    const std::string h = kHostileEscaped;
    const std::string w = kHostileWideEscaped;
    // Each pair is the script produced and the exact text expected, blanks included, because the
    // page finds its functions by their exact names. Flags take two forms: InsertMsgs writes true
    // or false, while functions such as ViewMore and WaitLoadMsg write 1 or 0. Fractions are
    // written with six decimals.
    const std::vector<std::pair<std::string, std::string>> rows = {
        {Scripts::InsertMsgs(kHostile, true), "InsertMsgs('" + h + "',true);"},
        {Scripts::InsertMsgs("[]", false), "InsertMsgs('[]',false);"},
        {Scripts::StartDownload(kHostileWide), "startDownload('" + w + "');"},
        {Scripts::ChangeFileNameAfterSave(kHostileWide, L"/tmp/a'b.txt"),
         "changeFileNameAfterSave('" + w + "', '/tmp/a\\'b.txt');"},
        {Scripts::ViewMore(true), "ViewMore('查看更多消息', 1);"},
        {Scripts::ViewMore(false), "ViewMore('查看更多消息', 0);"},
        {Scripts::WaitLoadMsg(true), "WaitLoadMsg(1);"},
        {Scripts::SetMsgStatus(kHostile, 2), "setMsgSatus('" + h + "', 2);"},
        {Scripts::ReplacePicture(kHostile, "file:///p/a'.png", 48, 30, false),
         "ReplacePicture('" + h + "', 'file:///p/a\\'.png', 48, 30, false);"},
        {Scripts::Clear(), "Clear();"},
        {Scripts::ToggleAudio(), "toggleAudio(true, '');"},
        // Ids are escaped too: a page can hand back whatever it put into one.
        {Scripts::CancelUpload(kHostileWide, true), "cancelUpload('" + w + "', 1);"},
        {Scripts::CancelDownload(kHostileWide, false), "cancelDownload('" + w + "', 0);"},
        {Scripts::StartUpload(kHostileWide), "startUpload('" + w + "');"},
        {Scripts::UpdateAvatar("12'", "file:///h.png?ab"), "updateAvatar('12\\'', 'file:///h.png?ab');"},
        {Scripts::SetFilePos(L"f", 0.5, 3), "SetFilePos('f', 0.500000, 3);"},
        // A speed that is no finite number would be a name in the script.
        {Scripts::SetFilePos(L"f", std::numeric_limits<double>::quiet_NaN(), 3), "SetFilePos('f', 0.000000, 3);"},
        {Scripts::SetFilePos(L"f", std::numeric_limits<double>::infinity(), 3), "SetFilePos('f', 0.000000, 3);"},
        {Scripts::SetFilePos(L"f", -std::numeric_limits<double>::infinity(), 3), "SetFilePos('f', 0.000000, 3);"},
        {Scripts::FileInterrupt(kHostileWide, true), "FileInterrupt('" + w + "', 1);"},
        {Scripts::FileComplete(L"f", false), "FileComplete('f', 0);"},
        {Scripts::SetFileInvalid(kHostileWide), "setFileInvalid('" + w + "');"},
        {Scripts::RemoveMsgById(kHostile, L"你撤回了一条消息"), "RemoveMsgById('" + h + "', '你撤回了一条消息');"},
        {Scripts::ShowTopNotice(kHostile), "ShowTopNotice('" + h + "');"},
        {Scripts::ReplaceMsgsTime(kHostile, "n'", "1700000000"),
         "replaceMsgsTime('" + h + "','n\\'', '1700000000');"},
        {Scripts::SetChatInfo(kHostile), "setChatInfo('" + h + "');"},
        {Scripts::SetReportTitle(kHostile, "2人未读'"), "setreporttitle('" + h + "', '2人未读\\'');"},
        {Scripts::DeScroll2Bottom(), "deScroll2Bottom();"},
    };
    // The rows have no names of their own, so a failure gives the index, counted from 0.
    for (size_t i = 0; i < rows.size(); ++i)
        EXPECT_EQ(rows[i].first, rows[i].second) << "row " << i;
}

TEST(ChatPageScriptsTest, AScriptWithoutALoadedPageRunsNothingAndLogsOnlyTheRefusal)
{
    // The capture starts before the calls and at the lowest severity, so a line logged at any
    // level would show up in the comparison below.
    zelktest::LogCapture logs(google::GLOG_INFO);
    // The message text must not appear in the log. The comparison with exactly two refusal lines
    // proves that, since an extra line with the content would make it fail.
    EXPECT_FALSE(CCEFSessionJS::InsertMsgs(nullptr, "[{\"secret\":1}]", false));
    EXPECT_FALSE(CCEFSessionJS::DeScroll2Bottom(nullptr));
    EXPECT_EQ(logs.Lines(), (std::vector<std::string>{"CEF未加载完成时执行操作！", "CEF未加载完成时执行操作！"}));
}

TEST(ChatPageCommandsTest, PageFunctionsBecomeTheirCommandsWithTheirArguments)
{
    using Kind = CCEFSessionJS::Command::Kind;
    // send tells whether the call becomes a command at all. It needs its own field because 0 is a
    // real command number, the one of OnBnClickedFileView. kind names the field that carries the
    // argument; the other fields are expected to stay empty or 0.
    struct Row {
        const char* name;
        std::vector<std::wstring> args;
        bool send;
        int number;
        Kind kind;
        std::wstring wide;
        std::string utf8;
        int integer;
    };
    // A function that needs an argument and gets none sends nothing, and neither does an unknown
    // name. User ids are read as a leading number: "12ab" gives 12, " -7" gives -7, and "x" gives
    // 0 but is still sent. For setClipboard the first argument is the type: an image address is
    // wrapped in an img tag with its quotes, angle brackets and ampersands escaped, so that it
    // cannot leave the src attribute.
    const std::vector<Row> rows = {
        {"OnBnClickedViewMore", {}, true, 8, Kind::None, L"", "", 0},
        {"OnBnClickedAgainSend", {L"m1"}, true, 7, Kind::Utf8, L"", "m1", 0},
        {"OnBnClickedAgainSend", {}, false, 0, Kind::None, L"", "", 0},
        {"OnBnClickedCloseUpload", {L"f"}, true, 6, Kind::Wide, L"f", "", 0},
        {"OnBnClickedUploadFile", {L"f"}, true, 5, Kind::Wide, L"f", "", 0},
        {"OnBnClickedDownloadFile", {L"f", L"true"}, true, 4, Kind::List, L"", "", 0},
        {"OnBnClickedDownloadFile", {}, false, 0, Kind::None, L"", "", 0},
        {"OnBnClickedCloseDownload", {L"f"}, true, 3, Kind::Wide, L"f", "", 0},
        {"OnBnClickedFileView", {L"f"}, true, 0, Kind::Wide, L"f", "", 0},
        {"ViewSuccessFile", {L"f"}, true, 1, Kind::Wide, L"f", "", 0},
        {"OnBnClickedImagePreview", {L"file:///图.png"}, true, 2, Kind::Utf8, L"", "file:///图.png", 0},
        {"nativeStopAduio", {L"a.wav"}, true, 10, Kind::Utf8, L"", "a.wav", 0},
        {"nativePlayAudio", {L"a.wav"}, true, 9, Kind::Utf8, L"", "a.wav", 0},
        {"OnBnClickedUserHead", {L"12ab"}, true, 11, Kind::Integer, L"", "", 12},
        {"OnBnClickedUserHead", {L"x"}, true, 11, Kind::Integer, L"", "", 0},
        {"OnBnClickedUserHead", {L" -7"}, true, 11, Kind::Integer, L"", "", -7},
        {"OnUrlViewInBrowser", {L"https://a.example/"}, true, 12, Kind::Utf8, L"", "https://a.example/", 0},
        {"OpenCardMsgLink", {L"https://b.example/"}, true, 12, Kind::Utf8, L"", "https://b.example/", 0},
        {"setClipboard", {L"text/html", L"<b>x</b>"}, true, 14, Kind::Utf8, L"", "<b>x</b>", 0},
        {"setClipboard", {L"image", L"file:///p.png"}, true, 14, Kind::Utf8, L"", "<img src=\"file:///p.png\">", 0},
        {"setClipboard", {L"image", L"file:///p\"><script>x()</script>&.png"}, true, 14, Kind::Utf8, L"",
         "<img src=\"file:///p&quot;&gt;&lt;script&gt;x()&lt;/script&gt;&amp;.png\">", 0},
        {"setClipboard", {L"text/html"}, false, 0, Kind::None, L"", "", 0},
        {"imageSaveAs", {L"file:///p.png"}, true, 15, Kind::Utf8, L"", "file:///p.png", 0},
        {"RevokeMsgById", {L"m2"}, true, 16, Kind::Wide, L"m2", "", 0},
        {"AtContacter", {L"5", L"张三"}, true, 17, Kind::List, L"", "", 0},
        {"OnPrintLog", {L"line"}, true, 19, Kind::Wide, L"line", "", 0},
        {"RedownloadPicture", {L"k", L"k"}, true, 20, Kind::List, L"", "", 0},
        {"onclickreport", {L"m3"}, true, 22, Kind::List, L"", "", 0},
        {"RemoveSendFailureMsg", {L"m4"}, true, 23, Kind::Wide, L"m4", "", 0},
        {"RemoveSendFailureMsg", {}, false, 0, Kind::None, L"", "", 0},
        {"noSuchFunction", {L"x"}, false, 0, Kind::None, L"", "", 0},
    };
    for (size_t i = 0; i < rows.size(); ++i) {
        const Row& row = rows[i];
        // Several rows share a function name, so the index is needed to tell which one failed.
        SCOPED_TRACE(std::string(row.name) + " row " + std::to_string(i));
        const auto command = CCEFSessionJS::CommandFor(row.name, row.args);
        EXPECT_EQ(command.send, row.send);
        // For a refused call only the refusal matters; the other columns are fillers. For kind
        // List there is no column with the elements, so this test checks just number and kind; the
        // elements are compared in the dispatch test below.
        if (!row.send)
            continue;
        EXPECT_EQ(command.number, row.number);
        EXPECT_EQ(command.kind, row.kind);
        EXPECT_EQ(command.wide, row.wide);
        EXPECT_EQ(command.utf8, row.utf8);
        EXPECT_EQ(command.integer, row.integer);
    }
}

namespace {

// One message as the window got it, with its argument already copied into text so that it can be
// compared after the message has been handled.
struct Received {
    int command;
    std::vector<std::wstring> texts;
};

// The window procedure is a plain function without access to the test's locals, so the messages
// are collected here. A test that uses it must clear it first.
std::vector<Received> g_received;

// Turns the lParam into owned text while the message is being handled; after that the pointer may
// no longer be valid. The command number alone tells which type the pointer has.
std::vector<std::wstring> DecodeLParam(int command, win::LPARAM l)
{
    // Must agree with the argument kinds in the command table above. A command that is not listed
    // is read as wide text, so a new one carrying UTF-8, a list or a number needs its case here,
    // or the cast reads the memory as the wrong type.
    switch (command) {
    case kPageCmdAgainSend:
    case kPageCmdImagePreview:
    case kPageCmdPlayAudio:
    case kPageCmdStopAudio:
    case kPageCmdOpenUrl:
    case kPageCmdSetClipboard:
    case kPageCmdImageSaveAs:
        return {QString::fromUtf8(reinterpret_cast<const char*>(l)).toStdWString()};
    case kPageCmdDownloadFile:
    case kPageCmdAtContacter:
    case kPageCmdRedownloadPicture:
    case kPageCmdReport:
        return *reinterpret_cast<const std::vector<std::wstring>*>(l);
    case kPageCmdUserHead:
        return {std::to_wstring(static_cast<int>(l))};
    case kPageCmdViewMore:
        // View-more has no argument, so the lParam must not be read as a pointer.
        return {};
    default:
        return {reinterpret_cast<const wchar_t*>(l)};
    }
}

// Records the page's notifications in the order they arrive and leaves every other message to the
// default handling, which the window needs for its creation and destruction.
win::LRESULT RecordingProc(win::HWND hwnd, win::UINT msg, win::WPARAM w, win::LPARAM l)
{
    if (msg == UM_WEBKIT_NOTIFY) {
        g_received.push_back({static_cast<int>(w), DecodeLParam(static_cast<int>(w), l)});
        return 0;
    }
    return win::DefWindowProc(hwnd, msg, w, l);
}

// Lets the calls below write their arguments in braces.
cef::V8ValueList Args(std::initializer_list<std::shared_ptr<V8Value>> values)
{
    return cef::V8ValueList(values);
}

} // namespace

TEST(ChatPageDispatchTest, PageCallsReachTheWindowInArrivalOrderAndOnlyRepeatsCollapse)
{
    win::RegisterClass(L"ChatPageDispatchTestWnd", RecordingProc);
    win::HWND window = win::CreateWindowEx(L"ChatPageDispatchTestWnd", L"", nullptr, nullptr);
    ASSERT_TRUE(window);
    // The list is global, so messages from an earlier run in the same process would otherwise be
    // counted.
    g_received.clear();

    // The test and the bridge share this clock, so the test decides when a pause is over instead
    // of sleeping.
    auto clock = std::make_shared<ManualBindJSClock>();
    auto bridge = std::make_shared<CCEFSessionJS>(window, clock);
    auto global = V8Value::CreateObject();
    bridge->BindFunctions(global);
    // Equal counts together with the lookup of each name below show that the names are all bound
    // and nothing else is.
    ASSERT_EQ(global->GetProperties().size(), CCEFSessionJS::PageFunctionNames().size());
    for (const std::string& name : CCEFSessionJS::PageFunctionNames()) {
        auto function = global->GetValue(QString::fromStdString(name).toStdWString());
        ASSERT_TRUE(function && function->IsFunction()) << name;
    }
    ASSERT_TRUE(clock->WaitUntilIdle());

    // Resend clicked on two messages, the first click repeated, then a
    // download with its flag, a user head and a view-more click.
    bridge->Execute(L"OnBnClickedAgainSend", Args({V8Value::CreateString(L"msg-b")}));
    bridge->Execute(L"OnBnClickedAgainSend", Args({V8Value::CreateString(L"msg-a")}));
    // Same function and same argument as the first click, so it collapses into that one. The first
    // click keeps its place: msg-b arrives before msg-a.
    bridge->Execute(L"OnBnClickedAgainSend", Args({V8Value::CreateString(L"msg-b")}));
    // The flag is passed as a script boolean and reaches the window as the text "true".
    bridge->Execute(L"OnBnClickedDownloadFile", Args({V8Value::CreateString(L"f1"), V8Value::CreateBool(true)}));
    bridge->Execute(L"OnBnClickedUserHead", Args({V8Value::CreateInt(42)}));
    bridge->Execute(L"OnBnClickedViewMore", Args({V8Value::CreateUndefined()}));
    // Without its argument nothing is sent.
    bridge->Execute(L"RevokeMsgById", Args({}));
    // The pause is ended by hand after the last call, so the repeated click comes before its end
    // however slowly the test runs.
    ASSERT_TRUE(clock->EndPause(DuiLib::CBindJS::kIdleMs));

    // Seven calls are made; the repeated click and the one without its argument fall away, which
    // leaves five messages.
    ASSERT_TRUE(zelktest::WaitUntil([] { return g_received.size() >= 5; }, 20000));
    // Five messages alone would not show that no sixth follows. Waiting for idle and handling the
    // pending events gives a surplus message the chance to arrive before the count is compared.
    ASSERT_TRUE(clock->WaitUntilIdle());
    QApplication::processEvents();
    // Ends the test on a wrong count, because the lines below index the list.
    ASSERT_EQ(g_received.size(), 5u);
    EXPECT_EQ(g_received[0].command, kPageCmdAgainSend);
    EXPECT_EQ(g_received[0].texts, std::vector<std::wstring>{L"msg-b"});
    EXPECT_EQ(g_received[1].command, kPageCmdAgainSend);
    EXPECT_EQ(g_received[1].texts, std::vector<std::wstring>{L"msg-a"});
    EXPECT_EQ(g_received[2].command, kPageCmdDownloadFile);
    EXPECT_EQ(g_received[2].texts, (std::vector<std::wstring>{L"f1", L"true"}));
    EXPECT_EQ(g_received[3].command, kPageCmdUserHead);
    EXPECT_EQ(g_received[3].texts, std::vector<std::wstring>{L"42"});
    EXPECT_EQ(g_received[4].command, kPageCmdViewMore);

    // The bridge holds the window's handle, so it goes before the window does.
    bridge.reset();
    win::DestroyWindow(window);
}
