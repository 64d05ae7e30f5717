/*
 * Carries calls both ways between the history page and its window. A page call enters at Deliver,
 * CommandFor turns its name and arguments into a numbered command, and a blocking send hands that
 * to the window. In the other direction a HistoryScripts function builds the script text and the
 * static method of the same name runs it in the given frame. Building scripts and mapping commands
 * need neither a frame nor a window.
 */
#include "message_manager/CEFMsgManagerJS.h"

#include "common/StringHelper.h"
#include "main/session_frame/content/ClipboardHtml.h"

#include <win/MessageWindow.h>


#include <mutex>

namespace Zelk {

using DuiLib::EscapeJSString;
using DuiLib::FormatJSCall;

namespace {

// Inserts of every history page run one after another.
std::mutex& InsertLock()
{
    // One lock for the whole process, shared by all frames and created on first use.
    static std::mutex lock;
    return lock;
}

bool Run(const CCEFMsgManagerJS::FramePtr& frame, const char* name, const std::string& script)
{
    return DuiLib::CPageBridge::RunScript(frame, "CCEFMsgManagerJS", name, script);
}

} // namespace

namespace HistoryScripts {

std::string InsertMsgs2Mngr(const std::string& recordsJson)
{
    // Without escaping, an apostrophe in a message would end the quoted literal and the rest would
    // be read as script. The temporary behind c_str lives until the full expression ends, so the
    // pointer is valid throughout the call.
    return FormatJSCall("insertMsgs2Mngr('%s');", EscapeJSString(recordsJson).c_str());
}

std::string ReplacePicture(const std::string& id, const std::string& url, int width, int height, bool flag)
{
    // %n and %b are placeholders of FormatJSCall. These formats must not be handed to printf,
    // where %n writes through a pointer.
    return FormatJSCall("ReplacePicture('%s', '%s', %n, %n, %b);", EscapeJSString(id).c_str(),
                        EscapeJSString(url).c_str(), width, height, flag ? 1 : 0);
}

std::string SetChatInfo(const std::string& chatInfoJson)
{
    return FormatJSCall("setChatInfo('%s');", EscapeJSString(chatInfoJson).c_str());
}

std::string ToBottom(bool toBottom)
{
    return FormatJSCall("toBottom(%b);", toBottom ? 1 : 0);
}

std::string HighLightMsg(const std::string& msgIdx, const std::string& second)
{
    return FormatJSCall("HighLightMsg('%s', '%s');", EscapeJSString(msgIdx).c_str(), EscapeJSString(second).c_str());
}

} // namespace HistoryScripts

CCEFMsgManagerJS::CCEFMsgManagerJS(win::HWND window, std::shared_ptr<DuiLib::CBindJSClock> clock)
    : CPageBridge(PageFunctionNames(), std::move(clock)), m_window(window)
{
}

CCEFMsgManagerJS::~CCEFMsgManagerJS()
{
    // Must happen here: once the base destructor runs, m_window and this class's Deliver are
    // already gone.
    StopCalls();
}

const std::vector<std::string>& CCEFMsgManagerJS::PageFunctionNames()
{
    static const std::vector<std::string> names = {
        "ViewSuccessFile", "ViewFile", "OpenCardMsgLink", "ViewNearMsgById",
        "OnBnClickedImagePreview", "setClipboard", "imageSaveAs",
    };
    return names;
}

// Callers must test send, not number, because 0 is also kHistoryCmdLocateFile. send turns true
// only at the end, so an unknown name, an empty argument list or setClipboard with one argument
// all come back unsent. Extra arguments are ignored.
CCEFMsgManagerJS::Command CCEFMsgManagerJS::CommandFor(const std::string& name, const std::vector<std::wstring>& args)
{
    struct Row {
        const char* name;
        int number;
        bool wide;
    };
    // wide picks the encoding of the text and has to agree with what HistoryPageCommand promises
    // for that number, since the window gets only a bare pointer.
    static const Row kRows[] = {
        {"ViewSuccessFile", kHistoryCmdOpenFile, true},
        {"ViewFile", kHistoryCmdLocateFile, true},
        {"OpenCardMsgLink", kHistoryCmdOpenLink, false},
        {"ViewNearMsgById", kHistoryCmdViewNear, true},
        {"OnBnClickedImagePreview", kHistoryCmdPreviewImage, false},
        {"setClipboard", kHistoryCmdCopy, false},
        {"imageSaveAs", kHistoryCmdSaveImage, false},
    };
    Command command;
    for (const Row& row : kRows) {
        if (name != row.name)
            continue;
        if (args.empty())
            return command;
        command.number = row.number;
        command.wideText = row.wide;
        // Copy needs two arguments, a type and the data. ("text/html", "<b>hi</b>") sends the HTML
        // unchanged; the comparison is exact, so "TEXT/HTML" goes to PictureCopyHtml.
        if (row.number == kHistoryCmdCopy) {
            if (args.size() < 2)
                return command;
            // Anything but HTML is a picture reference.
            command.utf8 = WideToUtf8(args[0]) == "text/html" ? WideToUtf8(args[1]) : PictureCopyHtml(args[1]);
        } else if (row.wide) {
            command.wide = args[0];
        } else {
            command.utf8 = WideToUtf8(args[0]);
        }
        command.send = true;
        return command;
    }
    return command;
}

void CCEFMsgManagerJS::Deliver(const std::string& name, const std::vector<std::wstring>& args)
{
    const Command command = CommandFor(name, args);
    if (!command.send)
        return;
    // The pointer leads into the local command, which lives until Deliver returns. That is enough
    // for a blocking send; a posted message would arrive with a dangling pointer.
    const win::LPARAM lParam = command.wideText ? reinterpret_cast<win::LPARAM>(command.wide.c_str())
                                                : reinterpret_cast<win::LPARAM>(command.utf8.c_str());
    win::SendMessage(m_window, UM_HISTORY_PAGE_COMMAND, static_cast<win::WPARAM>(command.number), lParam);
}

bool CCEFMsgManagerJS::InsertMsgs2Mngr(const FramePtr& frame, const std::string& recordsJson)
{
    // Held while the script is built and handed over. The other page scripts do not take this
    // lock, so it gives them no order relative to inserts.
    std::lock_guard<std::mutex> lock(InsertLock());
    return Run(frame, "insertMsgs2Mngr", HistoryScripts::InsertMsgs2Mngr(recordsJson));
}

bool CCEFMsgManagerJS::ReplacePicture(const FramePtr& frame, const std::string& id, const std::string& url,
                                      int width, int height, bool flag)
{
    return Run(frame, "ReplacePicture", HistoryScripts::ReplacePicture(id, url, width, height, flag));
}

bool CCEFMsgManagerJS::SetChatInfo(const FramePtr& frame, const std::string& chatInfoJson)
{
    return Run(frame, "setChatInfo", HistoryScripts::SetChatInfo(chatInfoJson));
}

bool CCEFMsgManagerJS::ToBottom(const FramePtr& frame, bool toBottom)
{
    return Run(frame, "toBottom", HistoryScripts::ToBottom(toBottom));
}

bool CCEFMsgManagerJS::HighLightMsg(const FramePtr& frame, const std::string& msgIdx, const std::string& second)
{
    return Run(frame, "HighLightMsg", HistoryScripts::HighLightMsg(msgIdx, second));
}

} // namespace Zelk
