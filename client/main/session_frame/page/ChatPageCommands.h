// What the chat window does with its page's commands (UM_WEBKIT_NOTIFY from
// the page bridge): the page's log, links, the clipboard, history paging,
// and the hand-off of every other command to the window through a narrow
// host interface.
//
// The bridge sends the command blocking from its dispatcher thread and owns
// every argument: texts and argument lists are valid only while the command
// runs. Each host operation gets a copy of its argument that lives for the
// call; an operation that keeps the value copies it again.
#pragma once

#include "main/session_frame/page/CEFSessionJS.h"

#include <win/WinTypes.h>

#include <functional>
#include <string>
#include <vector>

namespace Zelk {

// What the page's commands need of their chat window. The first two are the
// window's own; the others have a least default (a log line, nothing done) so
// that a window offers them as their features arrive.
class IChatPageHost {
public:
    virtual ~IChatPageHost() = default;

    // The session's type (0 one-to-one, 1 group, 2 discussion, 4 broadcast).
    virtual int SessionType() const = 0;
    // "View more": the window posts UM_VIEW_MORE to itself and pages in the
    // older messages from there.
    virtual void RequestOlderMessages() = 0;

    // A click on a user's head picture: the user's card.
    virtual void ShowUserCard(int userId);
    // The picture viewer for a picture reference of the page.
    virtual void ViewPictureUrl(const std::wstring& url);
    // A picture of the page saved under a name the user chooses; path is the
    // local file (already taken out of its file URL).
    virtual void SavePictureAs(const std::wstring& path);
    // A voice message played (another one playing stops).
    virtual void PlayAudio(const std::wstring& path);

    // An @-mention chosen in the page. MentionedUserIds lists who the input
    // already mentions (the signed-in user included); SenderName gives the
    // name the window keeps for a sender (false when it keeps none).
    virtual std::vector<int> MentionedUserIds() const;
    virtual bool SenderName(int userId, std::wstring& name) const;
    virtual void InsertMention(const std::wstring& name, int userId);
    // The user was already mentioned ("用户已经被at，不能重复at。").
    virtual void ShowAlreadyMentioned();

    // Messages: resend a failed one, recall one, delete a failed one, show
    // the receipt list of one (group, discussion and broadcast sessions).
    virtual void AgainSend(const std::string& msgId);
    virtual void RevokeMessage(const std::wstring& msgId);
    virtual void RemoveSendFailure(const std::wstring& msgId);
    virtual void ShowReceiptList(const std::string& msgId);

    // Files and pictures of messages.
    virtual void FileView(const std::wstring& fileId);
    virtual void ViewSuccessFile(const std::wstring& fileId);
    virtual void CloseDownload(const std::wstring& fileId);
    virtual void DownloadFile(const std::wstring& fileId, bool askWhere);
    virtual void UploadFile(const std::wstring& fileId);
    virtual void CloseUpload(const std::wstring& fileId);
    virtual void RedownloadPicture(const std::string& pictureKey);
};

class ChatPageCommands {
public:
    // Opens a web address; the result is OpenUrlInBrowser's.
    using UrlLauncher = std::function<int(const std::wstring& url)>;
    // Puts the page's selected HTML on the clipboard; false when it could not.
    using ClipboardWriter = std::function<bool(const std::string& html)>;

    // host outlives this object.
    explicit ChatPageCommands(IChatPageHost& host);

    // One UM_WEBKIT_NOTIFY: command is wParam, argument lParam in the form the
    // bridge gives for the command (ChatPageCommand). False for a command the
    // window does not handle.
    bool OnWebkitNotify(win::WPARAM command, win::LPARAM argument);
    // A page's request for a new window (UM_CEF_POPUP, lParam the UTF-8 URL):
    // a link of a message, opened like one the page hands over.
    void OnPagePopup(win::LPARAM url);

    // Default: OpenUrlInBrowser (the desktop's opener, one argument, http and
    // https only). Whatever the launcher, only http and https reach it.
    void SetUrlLauncher(UrlLauncher launcher);
    // A launcher that hands the address to the main window (UM_OPEN_CHAT_URL,
    // sent with the UTF-8 text), which opens it through the work launcher.
    static UrlLauncher SendToMainWindow(win::HWND mainWnd);
    // Default: the application clipboard, as plain text and HTML block.
    void SetClipboardWriter(ClipboardWriter writer);

    // The local path of a picture reference of the page: the path of a file
    // URL with its percent escapes decoded; any other reference unchanged.
    static std::wstring PicturePathOfUrl(const std::wstring& url);

private:
    void OpenUrl(const std::string& url);
    void AtContacter(const std::vector<std::wstring>* args);

    IChatPageHost& m_host;
    UrlLauncher m_launchUrl;
    ClipboardWriter m_writeClipboard;
};

} // namespace Zelk
