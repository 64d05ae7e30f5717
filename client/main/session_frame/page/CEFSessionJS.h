// The bridge between a chat window and its chat page: the page functions the
// page calls into native code (each becomes a numbered command sent to the
// window) and the page scripts native code runs in the page.
#pragma once

#include <cef/PageBridge.h>

#include <win/WinTypes.h>

#include <memory>
#include <string>
#include <vector>

namespace Zelk {

// Sent (blocking) to the chat window; wParam is a ChatPageCommand, lParam as
// the command says. Pointers are valid only during the send.
constexpr win::UINT UM_WEBKIT_NOTIFY = 0x1105;

enum ChatPageCommand {
    kPageCmdFileView = 0,          // wide text: file id
    kPageCmdViewSuccessFile = 1,   // wide text: file id
    kPageCmdImagePreview = 2,      // UTF-8 text: picture reference
    kPageCmdCloseDownload = 3,     // wide text: file id
    kPageCmdDownloadFile = 4,      // argument list: file id, "true" or other
    kPageCmdUploadFile = 5,        // wide text: file id
    kPageCmdCloseUpload = 6,       // wide text: file id
    kPageCmdAgainSend = 7,         // UTF-8 text: message id
    kPageCmdViewMore = 8,          // none
    kPageCmdPlayAudio = 9,         // UTF-8 text: audio reference
    kPageCmdStopAudio = 10,        // UTF-8 text: audio reference
    kPageCmdUserHead = 11,         // integer: user id
    kPageCmdOpenUrl = 12,          // UTF-8 text: URL
    kPageCmdSetClipboard = 14,     // UTF-8 text: HTML to copy
    kPageCmdImageSaveAs = 15,      // UTF-8 text: picture reference
    kPageCmdRevokeMsg = 16,        // wide text: message id
    kPageCmdAtContacter = 17,      // argument list: user id, display name
    kPageCmdPrintLog = 19,         // wide text
    kPageCmdRedownloadPicture = 20, // argument list
    kPageCmdReport = 22,           // argument list: message id
    kPageCmdRemoveSendFailure = 23, // wide text: message id
};

// The texts of the page scripts. Every text argument is escaped for a quoted
// script literal; JSON arguments travel as one such literal.
namespace SessionScripts {
std::string InsertMsgs(const std::string& recordsJson, bool fromHistory);
std::string StartDownload(const std::wstring& fileId);
std::string ChangeFileNameAfterSave(const std::wstring& fileId, const std::wstring& savedPath);
std::string ViewMore(bool more);
std::string WaitLoadMsg(bool waiting);
std::string SetMsgStatus(const std::string& msgId, int state);
std::string ReplacePicture(const std::string& id, const std::string& url, int width, int height, bool flag);
std::string Clear();
std::string ToggleAudio();
std::string CancelUpload(const std::wstring& fileId, bool flag);
std::string CancelDownload(const std::wstring& fileId, bool flag);
std::string StartUpload(const std::wstring& fileId);
std::string UpdateAvatar(const std::string& userId, const std::string& url);
std::string SetFilePos(const std::wstring& fileId, double speed, int percent);
std::string FileInterrupt(const std::wstring& fileId, bool flag);
std::string FileComplete(const std::wstring& fileId, bool flag);
std::string SetFileInvalid(const std::wstring& fileId);
std::string RemoveMsgById(const std::string& msgId, const std::wstring& notice);
std::string ShowTopNotice(const std::string& noticeJson);
std::string ReplaceMsgsTime(const std::string& oldMsgId, const std::string& newMsgId, const std::string& time);
std::string SetChatInfo(const std::string& chatInfoJson);
std::string SetReportTitle(const std::string& msgId, const std::string& title);
std::string DeScroll2Bottom();
} // namespace SessionScripts

// One bridge per page document: made when the document's script context is
// created (BindFunctions puts the page functions on it), kept alive by the
// functions bound on the page. Page calls become commands sent to the window.
class CCEFSessionJS final : public DuiLib::CPageBridge {
public:
    using FramePtr = std::shared_ptr<cef::Frame>;

    explicit CCEFSessionJS(win::HWND window, std::shared_ptr<DuiLib::CBindJSClock> clock = nullptr);
    ~CCEFSessionJS() override;

    // The page functions, in the order they are bound.
    static const std::vector<std::string>& PageFunctionNames();

    // Page scripts. Each runs its script in frame; with no frame nothing runs
    // and an error is logged. Scripts are logged by name and length only:
    // they carry message text.
    static bool InsertMsgs(const FramePtr& frame, const std::string& recordsJson, bool fromHistory);
    static bool StartDownload(const FramePtr& frame, const std::wstring& fileId);
    static bool ChangeFileNameAfterSave(const FramePtr& frame, const std::wstring& fileId,
                                        const std::wstring& savedPath);
    static bool ViewMore(const FramePtr& frame, bool more);
    static bool WaitLoadMsg(const FramePtr& frame, bool waiting);
    static bool SetMsgStatus(const FramePtr& frame, const std::string& msgId, int state);
    static bool ReplacePicture(const FramePtr& frame, const std::string& id, const std::string& url, int width,
                               int height, bool flag);
    static bool Clear(const FramePtr& frame);
    static bool ToggleAudio(const FramePtr& frame);
    static bool CancelUpload(const FramePtr& frame, const std::wstring& fileId, bool flag);
    static bool CancelDownload(const FramePtr& frame, const std::wstring& fileId, bool flag);
    static bool StartUpload(const FramePtr& frame, const std::wstring& fileId);
    static bool UpdateAvatar(const FramePtr& frame, const std::string& userId, const std::string& url);
    static bool SetFilePos(const FramePtr& frame, const std::wstring& fileId, double speed, int percent);
    static bool FileInterrupt(const FramePtr& frame, const std::wstring& fileId, bool flag);
    static bool FileComplete(const FramePtr& frame, const std::wstring& fileId, bool flag);
    static bool SetFileInvalid(const FramePtr& frame, const std::wstring& fileId);
    static bool RemoveMsgById(const FramePtr& frame, const std::string& msgId, const std::wstring& notice);
    static bool ShowTopNotice(const FramePtr& frame, const std::string& noticeJson);
    static bool ReplaceMsgsTime(const FramePtr& frame, const std::string& oldMsgId, const std::string& newMsgId,
                                const std::string& time);
    static bool SetChatInfo(const FramePtr& frame, const std::string& chatInfoJson);
    static bool SetReportTitle(const FramePtr& frame, const std::string& msgId, const std::string& title);
    static bool DeScroll2Bottom(const FramePtr& frame);

    // What a page call sends to the window: the command and its lParam. For
    // tests of the command table; Dispatch uses it.
    struct Command {
        bool send = false;
        int number = 0;
        enum class Kind { None, Wide, Utf8, Integer, List } kind = Kind::None;
        std::wstring wide;
        std::string utf8;
        int integer = 0;
    };
    static Command CommandFor(const std::string& name, const std::vector<std::wstring>& args);

private:
    void Deliver(const std::string& name, const std::vector<std::wstring>& args) override;

    win::HWND m_window;
};

} // namespace Zelk
