/*
 * Connects the session window with the chat page in both directions. Towards the page, a
 * SessionScripts function builds the text of one JavaScript call and the class method of the same
 * name runs it in the given frame through Run. From the page, calls to the functions listed in
 * PageFunctionNames arrive in Deliver on a worker thread; CommandFor turns name and arguments into
 * a command number with one value, which is sent to the window as UM_WEBKIT_NOTIFY. The window
 * answers before Deliver returns, so page calls are handled one after another.
 */
#include "main/session_frame/page/CEFSessionJS.h"

#include "common/StringHelper.h"
#include "main/session_frame/content/ClipboardHtml.h"
#include "main/WinMessageBox.h"

#include <win/MessageWindow.h>


#include <cwctype>

namespace Zelk {

using DuiLib::EscapeJSString;
using DuiLib::FormatJSCall;

namespace {

// Every text that enters a script is escaped: ids included, since a page
// command can hand back whatever a page put into an id.
std::string Esc(const std::string& utf8)
{
    return EscapeJSString(utf8);
}

std::string Esc(const std::wstring& wide)
{
    // Scripts are built as UTF-8, so wide text is converted before it is escaped. Picking the
    // overload by type lets the builders below treat both kinds of text alike.
    return EscapeJSString(WideToUtf8(wide));
}

// Leading white space, an optional sign, then digits; 0 when there are none.
int LeadingInt(const std::wstring& text)
{
    // Parsing stops at the first character that does not fit and never fails: "  -42abc" gives
    // -42, "abc" and an empty text give 0.
    size_t i = 0;
    while (i < text.size() && std::iswspace(text[i]))
        ++i;
    bool negative = false;
    if (i < text.size() && (text[i] == L'+' || text[i] == L'-')) {
        negative = text[i] == L'-';
        ++i;
    }
    long long value = 0;
    for (; i < text.size() && text[i] >= L'0' && text[i] <= L'9'; ++i) {
        value = value * 10 + (text[i] - L'0');
        // Held at one above the largest int inside the loop, so that a long run of digits cannot
        // overflow the long long. That value is also the magnitude of the smallest int.
        if (value > 2147483648LL)
            value = 2147483648LL;
    }
    if (negative)
        value = -value;
    // Only the positive side still needs a limit: "3000000000" gives 2147483647, while
    // "-3000000000" is already -2147483648 and fits.
    if (value > 2147483647LL)
        value = 2147483647LL;
    return static_cast<int>(value);
}

bool Run(const CCEFSessionJS::FramePtr& frame, const char* name, const std::string& script, bool log = true)
{
    // name is passed beside the script and does not alter it; the function called is the one
    // written in the script text. The two are kept equal by hand. The result of RunScript is what
    // the public methods return.
    return DuiLib::CPageBridge::RunScript(frame, "CCEFSessionJS", name, script, log);
}

} // namespace

namespace SessionScripts {

std::string InsertMsgs(const std::string& recordsJson, bool fromHistory)
{
    // The letters are FormatJSCall's own, not those of printf: in these builders %s takes a C
    // string, %b and %n an int, and %d a double. Arguments must follow that. The JSON is placed
    // between quotes, so the page receives a string that it still has to parse. The temporaries
    // behind c_str() live until the call has returned.
    return FormatJSCall("InsertMsgs('%s',%b);", Esc(recordsJson).c_str(), fromHistory ? 1 : 0);
}

std::string StartDownload(const std::wstring& fileId)
{
    return FormatJSCall("startDownload('%s');", Esc(fileId).c_str());
}

std::string ChangeFileNameAfterSave(const std::wstring& fileId, const std::wstring& savedPath)
{
    // Both texts are escaped, which matters most for the path: its backslashes would otherwise be
    // read as escape sequences inside the quotes.
    return FormatJSCall("changeFileNameAfterSave('%s', '%s');", Esc(fileId).c_str(), Esc(savedPath).c_str());
}

std::string ViewMore(bool more)
{
    // The caption goes along whether more is true or false. Esc takes it as UTF-8, so this source
    // has to be saved and compiled as UTF-8.
    return FormatJSCall("ViewMore('%s', %n);", Esc(std::string("查看更多消息")).c_str(), more ? 1 : 0);
}

std::string WaitLoadMsg(bool waiting)
{
    return FormatJSCall("WaitLoadMsg(%n);", waiting ? 1 : 0);
}

std::string SetMsgStatus(const std::string& msgId, int state)
{
    // The name in the script is the one the page looks up, so it stays setMsgSatus although the
    // C++ name is spelled differently; a change on one side alone would break the call.
    return FormatJSCall("setMsgSatus('%s', %n);", Esc(msgId).c_str(), state);
}

std::string ReplacePicture(const std::string& id, const std::string& url, int width, int height, bool flag)
{
    // The flag goes through %b here, while the flags of the file calls below go through %n as the
    // numbers 1 and 0. The letters are part of each call's form and are not interchangeable.
    return FormatJSCall("ReplacePicture('%s', '%s', %n, %n, %b);", Esc(id).c_str(), Esc(url).c_str(), width, height,
                        flag ? 1 : 0);
}

std::string Clear()
{
    return "Clear();";
}

std::string ToggleAudio()
{
    // Both arguments are constants, so each call produces the same script.
    return FormatJSCall("toggleAudio(%b, '%s');", 1, "");
}

std::string CancelUpload(const std::wstring& fileId, bool flag)
{
    return FormatJSCall("cancelUpload('%s', %n);", Esc(fileId).c_str(), flag ? 1 : 0);
}

std::string CancelDownload(const std::wstring& fileId, bool flag)
{
    return FormatJSCall("cancelDownload('%s', %n);", Esc(fileId).c_str(), flag ? 1 : 0);
}

std::string StartUpload(const std::wstring& fileId)
{
    return FormatJSCall("startUpload('%s');", Esc(fileId).c_str());
}

std::string UpdateAvatar(const std::string& userId, const std::string& url)
{
    return FormatJSCall("updateAvatar('%s', '%s');", Esc(userId).c_str(), Esc(url).c_str());
}

std::string SetFilePos(const std::wstring& fileId, double speed, int percent)
{
    // speed is the one double among these calls and uses %d; the int percent uses %n. Swapping the
    // letters would misread the arguments. Neither value is checked for range here.
    return FormatJSCall("SetFilePos('%s', %d, %n);", Esc(fileId).c_str(), speed, percent);
}

std::string FileInterrupt(const std::wstring& fileId, bool flag)
{
    return FormatJSCall("FileInterrupt('%s', %n);", Esc(fileId).c_str(), flag ? 1 : 0);
}

std::string FileComplete(const std::wstring& fileId, bool flag)
{
    return FormatJSCall("FileComplete('%s', %n);", Esc(fileId).c_str(), flag ? 1 : 0);
}

std::string SetFileInvalid(const std::wstring& fileId)
{
    return FormatJSCall("setFileInvalid('%s');", Esc(fileId).c_str());
}

std::string RemoveMsgById(const std::string& msgId, const std::wstring& notice)
{
    // The id is already UTF-8 and the notice is wide; the two Esc overloads bring both to the same
    // encoding.
    return FormatJSCall("RemoveMsgById('%s', '%s');", Esc(msgId).c_str(), Esc(notice).c_str());
}

std::string ShowTopNotice(const std::string& noticeJson)
{
    return FormatJSCall("ShowTopNotice('%s');", Esc(noticeJson).c_str());
}

std::string ReplaceMsgsTime(const std::string& oldMsgId, const std::string& newMsgId, const std::string& time)
{
    // The old id comes first, then the new one. Both are plain strings, so the compiler will not
    // notice a swap.
    return FormatJSCall("replaceMsgsTime('%s','%s', '%s');", Esc(oldMsgId).c_str(), Esc(newMsgId).c_str(),
                        Esc(time).c_str());
}

std::string SetChatInfo(const std::string& chatInfoJson)
{
    // As with InsertMsgs, the JSON is escaped as a whole and reaches the page as one string.
    return FormatJSCall("setChatInfo('%s');", Esc(chatInfoJson).c_str());
}

std::string SetReportTitle(const std::string& msgId, const std::string& title)
{
    return FormatJSCall("setreporttitle('%s', '%s');", Esc(msgId).c_str(), Esc(title).c_str());
}

std::string DeScroll2Bottom()
{
    // No arguments, so there is nothing to format or escape.
    return "deScroll2Bottom();";
}

} // namespace SessionScripts

CCEFSessionJS::CCEFSessionJS(win::HWND window, std::shared_ptr<DuiLib::CBindJSClock> clock)
    : CPageBridge(PageFunctionNames(), std::move(clock)), m_window(window)
{
}

CCEFSessionJS::~CCEFSessionJS()
{
    // Has to happen here and not be left to the base class: Deliver runs on a worker and uses
    // m_window, which is gone once this destructor has finished.
    StopCalls();
}

const std::vector<std::string>& CCEFSessionJS::PageFunctionNames()
{
    // Apart from "alert", which Deliver handles itself, each name here has a row in CommandFor's
    // table. A new page function needs both: without the row, Deliver drops the call silently. The
    // list is built once, and the returned reference stays valid.
    static const std::vector<std::string> names = {
        "alert",
        "OnBnClickedViewMore",
        "OnBnClickedAgainSend",
        "OnBnClickedCloseUpload",
        "OnBnClickedUploadFile",
        "OnBnClickedDownloadFile",
        "OnBnClickedCloseDownload",
        "OnBnClickedFileView",
        "ViewSuccessFile",
        "OnBnClickedImagePreview",
        "nativeStopAduio",
        "nativePlayAudio",
        "OnBnClickedUserHead",
        "OnUrlViewInBrowser",
        "setClipboard",
        "imageSaveAs",
        "OpenCardMsgLink",
        "RevokeMsgById",
        "AtContacter",
        "OnPrintLog",
        "RedownloadPicture",
        "onclickreport",
        "RemoveSendFailureMsg",
    };
    return names;
}

// Works only on its arguments and sends nothing itself. An unknown name or a missing argument
// returns the command without setting send, which makes Deliver ignore the call.
CCEFSessionJS::Command CCEFSessionJS::CommandFor(const std::string& name, const std::vector<std::wstring>& args)
{
    using Kind = Command::Kind;
    struct Row {
        const char* name;
        int number;
        Kind kind;
    };
    // Kind fixes what lParam will hold, so it must agree with how the window reads that command
    // number. OnUrlViewInBrowser and OpenCardMsgLink share one number and therefore also one kind.
    static const Row kRows[] = {
        {"OnBnClickedViewMore", kPageCmdViewMore, Kind::None},
        {"OnBnClickedAgainSend", kPageCmdAgainSend, Kind::Utf8},
        {"OnBnClickedCloseUpload", kPageCmdCloseUpload, Kind::Wide},
        {"OnBnClickedUploadFile", kPageCmdUploadFile, Kind::Wide},
        {"OnBnClickedDownloadFile", kPageCmdDownloadFile, Kind::List},
        {"OnBnClickedCloseDownload", kPageCmdCloseDownload, Kind::Wide},
        {"OnBnClickedFileView", kPageCmdFileView, Kind::Wide},
        {"ViewSuccessFile", kPageCmdViewSuccessFile, Kind::Wide},
        {"OnBnClickedImagePreview", kPageCmdImagePreview, Kind::Utf8},
        {"nativeStopAduio", kPageCmdStopAudio, Kind::Utf8},
        {"nativePlayAudio", kPageCmdPlayAudio, Kind::Utf8},
        {"OnBnClickedUserHead", kPageCmdUserHead, Kind::Integer},
        {"OnUrlViewInBrowser", kPageCmdOpenUrl, Kind::Utf8},
        {"setClipboard", kPageCmdSetClipboard, Kind::Utf8},
        {"imageSaveAs", kPageCmdImageSaveAs, Kind::Utf8},
        {"OpenCardMsgLink", kPageCmdOpenUrl, Kind::Utf8},
        {"RevokeMsgById", kPageCmdRevokeMsg, Kind::Wide},
        {"AtContacter", kPageCmdAtContacter, Kind::List},
        {"OnPrintLog", kPageCmdPrintLog, Kind::Wide},
        {"RedownloadPicture", kPageCmdRedownloadPicture, Kind::List},
        {"onclickreport", kPageCmdReport, Kind::List},
        {"RemoveSendFailureMsg", kPageCmdRemoveSendFailure, Kind::Wide},
    };
    Command command;
    const Row* row = nullptr;
    for (const Row& candidate : kRows) {
        // Compares the whole name, case included.
        if (name == candidate.name) {
            row = &candidate;
            break;
        }
    }
    if (!row)
        return command;
    // The one function that needs two arguments: a type and the content. For "text/html" the
    // content is passed on as it is; any other type, "text/plain" too, is treated as a picture and
    // its content goes through PictureCopyHtml. With fewer than two arguments nothing is sent.
    if (name == "setClipboard") {
        if (args.size() < 2)
            return command;
        command.send = true;
        command.number = row->number;
        command.kind = Kind::Utf8;
        if (WideToUtf8(args[0]) == "text/html")
            command.utf8 = WideToUtf8(args[1]);
        else
            command.utf8 = PictureCopyHtml(args[1]);
        return command;
    }
    // Functions without a value are sent even with no arguments. The others need at least one, and
    // the single-value kinds ignore any beyond the first.
    if (row->kind != Kind::None && args.empty())
        return command;
    command.send = true;
    command.number = row->number;
    command.kind = row->kind;
    switch (row->kind) {
    case Kind::Wide:
        command.wide = args[0];
        break;
    case Kind::Utf8:
        command.utf8 = WideToUtf8(args[0]);
        break;
    case Kind::Integer:
        // The page's arguments arrive as text, so a number is parsed: L"1024" becomes 1024, and
        // text without leading digits becomes 0 and is still sent.
        command.integer = LeadingInt(args[0]);
        break;
    case Kind::None:
    // A list is not copied into the command; Deliver points the message at its own arguments
    // instead.
    case Kind::List:
        break;
    }
    return command;
}

void CCEFSessionJS::Deliver(const std::string& name, const std::vector<std::wstring>& args)
{
    if (name == "alert") {
        if (args.empty())
            return;
        // Text and window are copied into the lambda, so it depends neither on args nor on this
        // object.
        const std::wstring text = args[0];
        const win::HWND owner = m_window;
        // The box is modal on the user-interface thread; this worker waits for
        // it, so the page's later calls wait too.
        win::SendToUi([owner, text] { DuiLib::ShowWinMessageBox(owner, L"", text.c_str(), nullptr, nullptr, 0); });
        return;
    }
    // Must stay a local that outlives the SendMessage below, because lParam may point into its
    // strings.
    const Command command = CommandFor(name, args);
    if (!command.send)
        return;
    win::LPARAM lParam = 0;
    switch (command.kind) {
    case Command::Kind::Wide:
        lParam = reinterpret_cast<win::LPARAM>(command.wide.c_str());
        break;
    case Command::Kind::Utf8:
        lParam = reinterpret_cast<win::LPARAM>(command.utf8.c_str());
        break;
    case Command::Kind::Integer:
        // The number itself travels in lParam, not a pointer to it, and keeps its sign.
        lParam = static_cast<win::LPARAM>(command.integer);
        break;
    case Command::Kind::List:
        // The receiver gets the address of the caller's const vector: it may read the strings but
        // must not change them.
        lParam = reinterpret_cast<win::LPARAM>(&args);
        break;
    case Command::Kind::None:
        break;
    }
    // Blocks this worker until the window has handled the command, which keeps the pointers valid.
    // The window must copy whatever it wants to keep; posting the message instead would leave it
    // with dangling pointers.
    win::SendMessage(m_window, UM_WEBKIT_NOTIFY, static_cast<win::WPARAM>(command.number), lParam);
}

bool CCEFSessionJS::InsertMsgs(const FramePtr& frame, const std::string& recordsJson, bool fromHistory)
{
    // This method and those below follow one pattern: build the script, then run it under the page
    // function's name. They keep no state, so the caller chooses the frame for each call.
    return Run(frame, "InsertMsgs", SessionScripts::InsertMsgs(recordsJson, fromHistory));
}

bool CCEFSessionJS::StartDownload(const FramePtr& frame, const std::wstring& fileId)
{
    return Run(frame, "startDownload", SessionScripts::StartDownload(fileId));
}

bool CCEFSessionJS::ChangeFileNameAfterSave(const FramePtr& frame, const std::wstring& fileId,
                                            const std::wstring& savedPath)
{
    return Run(frame, "changeFileNameAfterSave", SessionScripts::ChangeFileNameAfterSave(fileId, savedPath));
}

bool CCEFSessionJS::ViewMore(const FramePtr& frame, bool more)
{
    return Run(frame, "ViewMore", SessionScripts::ViewMore(more));
}

bool CCEFSessionJS::WaitLoadMsg(const FramePtr& frame, bool waiting)
{
    return Run(frame, "WaitLoadMsg", SessionScripts::WaitLoadMsg(waiting));
}

bool CCEFSessionJS::SetMsgStatus(const FramePtr& frame, const std::string& msgId, int state)
{
    // Uses the page's spelling of the name, the same as in the script.
    return Run(frame, "setMsgSatus", SessionScripts::SetMsgStatus(msgId, state));
}

bool CCEFSessionJS::ReplacePicture(const FramePtr& frame, const std::string& id, const std::string& url, int width,
                                   int height, bool flag)
{
    return Run(frame, "ReplacePicture", SessionScripts::ReplacePicture(id, url, width, height, flag));
}

bool CCEFSessionJS::Clear(const FramePtr& frame)
{
    return Run(frame, "Clear", SessionScripts::Clear());
}

bool CCEFSessionJS::ToggleAudio(const FramePtr& frame)
{
    return Run(frame, "toggleAudio", SessionScripts::ToggleAudio());
}

bool CCEFSessionJS::CancelUpload(const FramePtr& frame, const std::wstring& fileId, bool flag)
{
    return Run(frame, "cancelUpload", SessionScripts::CancelUpload(fileId, flag));
}

bool CCEFSessionJS::CancelDownload(const FramePtr& frame, const std::wstring& fileId, bool flag)
{
    return Run(frame, "cancelDownload", SessionScripts::CancelDownload(fileId, flag));
}

bool CCEFSessionJS::StartUpload(const FramePtr& frame, const std::wstring& fileId)
{
    return Run(frame, "startUpload", SessionScripts::StartUpload(fileId));
}

bool CCEFSessionJS::UpdateAvatar(const FramePtr& frame, const std::string& userId, const std::string& url)
{
    return Run(frame, "updateAvatar", SessionScripts::UpdateAvatar(userId, url));
}

bool CCEFSessionJS::SetFilePos(const FramePtr& frame, const std::wstring& fileId, double speed, int percent)
{
    // Logged like the other calls, so frequent progress updates each pass through with logging on.
    return Run(frame, "SetFilePos", SessionScripts::SetFilePos(fileId, speed, percent));
}

bool CCEFSessionJS::FileInterrupt(const FramePtr& frame, const std::wstring& fileId, bool flag)
{
    return Run(frame, "FileInterrupt", SessionScripts::FileInterrupt(fileId, flag));
}

bool CCEFSessionJS::FileComplete(const FramePtr& frame, const std::wstring& fileId, bool flag)
{
    return Run(frame, "FileComplete", SessionScripts::FileComplete(fileId, flag));
}

bool CCEFSessionJS::SetFileInvalid(const FramePtr& frame, const std::wstring& fileId)
{
    return Run(frame, "setFileInvalid", SessionScripts::SetFileInvalid(fileId));
}

bool CCEFSessionJS::RemoveMsgById(const FramePtr& frame, const std::string& msgId, const std::wstring& notice)
{
    return Run(frame, "RemoveMsgById", SessionScripts::RemoveMsgById(msgId, notice));
}

bool CCEFSessionJS::ShowTopNotice(const FramePtr& frame, const std::string& noticeJson)
{
    return Run(frame, "ShowTopNotice", SessionScripts::ShowTopNotice(noticeJson));
}

bool CCEFSessionJS::ReplaceMsgsTime(const FramePtr& frame, const std::string& oldMsgId, const std::string& newMsgId,
                                    const std::string& time)
{
    return Run(frame, "replaceMsgsTime", SessionScripts::ReplaceMsgsTime(oldMsgId, newMsgId, time));
}

bool CCEFSessionJS::SetChatInfo(const FramePtr& frame, const std::string& chatInfoJson)
{
    return Run(frame, "setChatInfo", SessionScripts::SetChatInfo(chatInfoJson));
}

bool CCEFSessionJS::SetReportTitle(const FramePtr& frame, const std::string& msgId, const std::string& title)
{
    return Run(frame, "setreporttitle", SessionScripts::SetReportTitle(msgId, title));
}

bool CCEFSessionJS::DeScroll2Bottom(const FramePtr& frame)
{
    // The one call that passes false for log; the others use the default of true.
    return Run(frame, "deScroll2Bottom", SessionScripts::DeScroll2Bottom(), false);
}

} // namespace Zelk
