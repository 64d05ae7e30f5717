// The bridge between the history window and its page "msgmng/index.html":
// the page functions the page calls into native code (each becomes a
// numbered command sent to the window) and the page scripts native code runs
// in the page. Every text that enters a script is escaped for a quoted
// script literal; JSON travels as one such literal.
#pragma once

#include <cef/PageBridge.h>

#include <win/WinTypes.h>

#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace Zelk {

// Sent (blocking) to the history window; wParam is a HistoryPageCommand,
// lParam a NUL-terminated text as the command says, valid only during the
// send.
constexpr win::UINT UM_HISTORY_PAGE_COMMAND = 5413;

enum HistoryPageCommand {
    kHistoryCmdLocateFile = 0,   // wide text: the message id of a file
    kHistoryCmdOpenFile = 1,     // wide text: the message id of a file
    kHistoryCmdPreviewImage = 2, // UTF-8 text: picture reference
    kHistoryCmdOpenLink = 12,    // UTF-8 text: URL
    kHistoryCmdCopy = 14,        // UTF-8 text: HTML to copy
    kHistoryCmdSaveImage = 15,   // UTF-8 text: picture reference
    kHistoryCmdViewNear = 21,    // wide text: the message's local index
};

namespace HistoryScripts {
std::string InsertMsgs2Mngr(const std::string& recordsJson);
std::string ReplacePicture(const std::string& id, const std::string& url, int width, int height, bool flag);
std::string SetChatInfo(const std::string& chatInfoJson);
std::string ToBottom(bool toBottom);
std::string HighLightMsg(const std::string& msgIdx, const std::string& second);
} // namespace HistoryScripts

// One bridge per page document, kept alive by the functions bound on it.
class CCEFMsgManagerJS final : public DuiLib::CPageBridge {
public:
    using FramePtr = std::shared_ptr<cef::Frame>;

    explicit CCEFMsgManagerJS(win::HWND window, std::shared_ptr<DuiLib::CBindJSClock> clock = nullptr);
    ~CCEFMsgManagerJS() override;

    static const std::vector<std::string>& PageFunctionNames();

    // Page scripts: each runs in frame; with no frame nothing runs and an
    // error is logged. Logged by name and length only: they carry messages.
    static bool InsertMsgs2Mngr(const FramePtr& frame, const std::string& recordsJson);
    static bool ReplacePicture(const FramePtr& frame, const std::string& id, const std::string& url, int width,
                               int height, bool flag);
    static bool SetChatInfo(const FramePtr& frame, const std::string& chatInfoJson);
    static bool ToBottom(const FramePtr& frame, bool toBottom);
    static bool HighLightMsg(const FramePtr& frame, const std::string& msgIdx, const std::string& second);

    // What a page call sends to the window; no send when send is false.
    struct Command {
        bool send = false;
        int number = 0;
        bool wideText = false;
        std::wstring wide;
        std::string utf8;
    };
    static Command CommandFor(const std::string& name, const std::vector<std::wstring>& args);

private:
    void Deliver(const std::string& name, const std::vector<std::wstring>& args) override;

    win::HWND m_window;
};

} // namespace Zelk
