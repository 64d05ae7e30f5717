/*
 * Takes the numbered commands a chat page sends to its window and turns each into a call on the
 * host interface or into work done here: logging, opening links, copying HTML. OnWebkitNotify
 * reads the raw argument in the form its command number implies and passes on a converted value.
 * Links from the page and from popup requests meet in OpenUrl, which checks the address before the
 * launcher sees it. The launcher and the clipboard writer are replaceable functions. The host's
 * default methods mostly just log, so a window overrides only what it supports.
 */
#include "main/session_frame/page/ChatPageCommands.h"

#include "common/StringHelper.h"
#include "common/SystemHelper.h"
#include "main/MainFrameMessages.h"
#include "main/session_frame/content/ClipboardHtml.h"

#include <QGuiApplication>
#include <glog/logging.h>

#include <cstdlib>

namespace Zelk {

namespace {

// Commands of other windows' features land here until the window offers
// them; the page's click is not lost without a trace.
void NotOffered(const char* what)
{
    LOG(INFO) << "chat page command not offered by this window: " << what;
}

// The argument carries no type of its own. The command number alone decides which of these three
// casts fits, so a new case must use the one that matches the form listed beside its
// ChatPageCommand value.
const std::vector<std::wstring>* ArgumentList(win::LPARAM argument)
{
    return reinterpret_cast<const std::vector<std::wstring>*>(argument);
}

const wchar_t* WideArgument(win::LPARAM argument) { return reinterpret_cast<const wchar_t*>(argument); }

const char* Utf8Argument(win::LPARAM argument) { return reinterpret_cast<const char*>(argument); }

// Percent escapes decoded byte by byte; the bytes are UTF-8, as the page's
// engine escapes them. A '%' that starts no escape stays.
std::string PercentDecode(const std::string& text)
{
    std::string out;
    for (size_t i = 0; i < text.size();) {
        // Two characters must follow the '%', so one at the end of the text is copied as it is. In
        // "a%20b" the test holds at i = 1, the digits 2 and 0 give 2 * 16 + 0 = 32, a space, and i
        // moves on to 4. Decoded bytes are not scanned again: "%2541" becomes "%41", not "A".
        if (text[i] == '%' && i + 2 < text.size()) {
            const int high = HexDigitValue(text[i + 1]);
            const int low = HexDigitValue(text[i + 2]);
            if (high >= 0 && low >= 0) {
                out += static_cast<char>(high * 16 + low);
                i += 3;
                continue;
            }
        }
        out += text[i++];
    }
    return out;
}

bool WriteToAppClipboard(const std::string& html)
{
    return CopyHtmlToClipboard(html.c_str(), QGuiApplication::clipboard());
}

} // namespace

void IChatPageHost::ShowUserCard(int userId)
{
    (void)userId;
    NotOffered("user card");
}

void IChatPageHost::ViewPictureUrl(const std::wstring& url)
{
    (void)url;
    NotOffered("picture viewer");
}

void IChatPageHost::SavePictureAs(const std::wstring& path)
{
    (void)path;
    NotOffered("save picture");
}

void IChatPageHost::PlayAudio(const std::wstring& path)
{
    (void)path;
    NotOffered("voice playback");
}

// With an empty list AtContacter finds no earlier mention, so a host that keeps this default gets
// every well-formed mention passed to InsertMention.
std::vector<int> IChatPageHost::MentionedUserIds() const { return {}; }

// False makes AtContacter keep the display name the page sent; name is left as the caller set it.
bool IChatPageHost::SenderName(int userId, std::wstring& name) const
{
    (void)userId;
    (void)name;
    return false;
}

void IChatPageHost::InsertMention(const std::wstring& name, int userId)
{
    (void)name;
    (void)userId;
    NotOffered("@-mention");
}

void IChatPageHost::ShowAlreadyMentioned() { NotOffered("@-mention notice"); }

void IChatPageHost::AgainSend(const std::string& msgId)
{
    (void)msgId;
    NotOffered("resend");
}

void IChatPageHost::RevokeMessage(const std::wstring& msgId)
{
    (void)msgId;
    NotOffered("recall");
}

void IChatPageHost::RemoveSendFailure(const std::wstring& msgId)
{
    (void)msgId;
    NotOffered("delete failed message");
}

void IChatPageHost::ShowReceiptList(const std::string& msgId)
{
    (void)msgId;
    NotOffered("receipt list");
}

void IChatPageHost::FileView(const std::wstring& fileId)
{
    (void)fileId;
    NotOffered("file view");
}

void IChatPageHost::ViewSuccessFile(const std::wstring& fileId)
{
    (void)fileId;
    NotOffered("view received file");
}

void IChatPageHost::CloseDownload(const std::wstring& fileId)
{
    (void)fileId;
    NotOffered("cancel download");
}

void IChatPageHost::DownloadFile(const std::wstring& fileId, bool askWhere)
{
    (void)fileId;
    (void)askWhere;
    NotOffered("download file");
}

void IChatPageHost::UploadFile(const std::wstring& fileId)
{
    (void)fileId;
    NotOffered("upload file");
}

void IChatPageHost::CloseUpload(const std::wstring& fileId)
{
    (void)fileId;
    NotOffered("cancel upload");
}

void IChatPageHost::RedownloadPicture(const std::string& pictureKey)
{
    (void)pictureKey;
    NotOffered("download picture again");
}

ChatPageCommands::ChatPageCommands(IChatPageHost& host)
    : m_host(host),
      m_launchUrl([](const std::wstring& url) {
          // The callback captures nothing, so it does not depend on this object still being there
          // when the outcome is known.
          return OpenUrlInBrowser(url.c_str(), [](bool opened) {
              if (!opened)
                  LOG(WARNING) << "chat page link: no program opened it";
          });
      }),
      m_writeClipboard(WriteToAppClipboard)
{
}

// An empty launcher is allowed: OpenUrl still checks the address, then returns without opening
// anything.
void ChatPageCommands::SetUrlLauncher(UrlLauncher launcher) { m_launchUrl = std::move(launcher); }

ChatPageCommands::UrlLauncher ChatPageCommands::SendToMainWindow(win::HWND mainWnd)
{
    return [mainWnd](const std::wstring& url) {
        // The message carries a bare pointer into this local string. That works because the send
        // blocks until the window has handled it; a posted message would leave the pointer
        // dangling. The receiver has to copy the text if it keeps it.
        const std::string text = WideToUtf8(url);
        bool delivered = false;
        win::SendMessage(mainWnd, DuiLib::UM_OPEN_CHAT_URL, 0, reinterpret_cast<win::LPARAM>(text.c_str()),
                         &delivered);
        // The answer covers delivery only. What the main window made of the address is not passed
        // back here.
        return delivered ? kOpenUrlStarted : kOpenUrlNoBrowser;
    };
}

// An empty writer turns copying off: the clipboard command is then accepted with no log line.
void ChatPageCommands::SetClipboardWriter(ClipboardWriter writer) { m_writeClipboard = std::move(writer); }

std::wstring ChatPageCommands::PicturePathOfUrl(const std::wstring& url)
{
    static const std::wstring kFileScheme = L"file://";
    // The match is exact and case-sensitive, and a reference shorter than the scheme simply fails
    // it and is returned unchanged. The decoding goes through UTF-8 because one wide character may
    // be spread over several escapes: %E4%BD%A0 is three bytes but a single character.
    if (url.compare(0, kFileScheme.size(), kFileScheme) != 0)
        return url;
    // file:///home/u/a%20b.png names /home/u/a b.png; the path keeps its
    // leading slash.
    return Utf8ToWide(PercentDecode(WideToUtf8(url.substr(kFileScheme.size()))));
}

bool ChatPageCommands::OnWebkitNotify(win::WPARAM command, win::LPARAM argument)
{
    // The bridge sends no command whose argument is missing; a zero argument
    // can still come from another sender and is ignored.
    const bool hasArgument = argument != 0;
    // True means the command belongs to this window, not that something was done. A known command
    // with a zero or too short argument is dropped and still answers true.
    switch (static_cast<int>(command)) {
    case kPageCmdFileView:
        if (hasArgument)
            m_host.FileView(WideArgument(argument));
        return true;
    case kPageCmdViewSuccessFile:
        if (hasArgument)
            m_host.ViewSuccessFile(WideArgument(argument));
        return true;
    case kPageCmdImagePreview:
        if (hasArgument)
            m_host.ViewPictureUrl(Utf8CStrToWide(Utf8Argument(argument)));
        return true;
    case kPageCmdCloseDownload:
        if (hasArgument)
            m_host.CloseDownload(WideArgument(argument));
        return true;
    case kPageCmdDownloadFile: {
        const auto* args = ArgumentList(argument);
        // At least two entries are needed before [1] may be read. Only the exact text "true" sets
        // the second argument; any other text counts as false.
        if (args && args->size() >= 2)
            m_host.DownloadFile((*args)[0], (*args)[1] == L"true");
        return true;
    }
    case kPageCmdUploadFile:
        if (hasArgument)
            m_host.UploadFile(WideArgument(argument));
        return true;
    case kPageCmdCloseUpload:
        if (hasArgument)
            m_host.CloseUpload(WideArgument(argument));
        return true;
    case kPageCmdAgainSend:
        if (hasArgument)
            m_host.AgainSend(Utf8Argument(argument));
        return true;
    case kPageCmdViewMore:
        m_host.RequestOlderMessages();
        return true;
    case kPageCmdPlayAudio:
        if (hasArgument)
            m_host.PlayAudio(Utf8CStrToWide(Utf8Argument(argument)));
        return true;
    case kPageCmdUserHead:
        // The id travels in the argument itself rather than behind a pointer, so zero is not
        // filtered out here as it is for the text commands.
        m_host.ShowUserCard(static_cast<int>(argument));
        return true;
    case kPageCmdOpenUrl:
        if (hasArgument)
            OpenUrl(Utf8Argument(argument));
        return true;
    case kPageCmdSetClipboard:
        // The error is logged only when a writer is set and reports failure; a missing argument or
        // an empty writer stays silent.
        if (hasArgument && m_writeClipboard && !m_writeClipboard(Utf8Argument(argument)))
            LOG(ERROR) << "chat page copy: no clipboard";
        return true;
    case kPageCmdImageSaveAs:
        if (hasArgument)
            m_host.SavePictureAs(PicturePathOfUrl(Utf8CStrToWide(Utf8Argument(argument))));
        return true;
    case kPageCmdRevokeMsg:
        if (hasArgument)
            m_host.RevokeMessage(WideArgument(argument));
        return true;
    case kPageCmdAtContacter:
        AtContacter(ArgumentList(argument));
        return true;
    case kPageCmdPrintLog:
        if (hasArgument)
            LOG(INFO) << "==>JsLog:" << WideCStrToUtf8(WideArgument(argument));
        return true;
    case kPageCmdRedownloadPicture: {
        const auto* args = ArgumentList(argument);
        // The picture key is the second entry; the first is not used, but it must be present for
        // the size check to pass.
        if (args && args->size() >= 2)
            m_host.RedownloadPicture(WideToUtf8((*args)[1]));
        return true;
    }
    case kPageCmdReport: {
        const int type = m_host.SessionType();
        const auto* args = ArgumentList(argument);
        // Receipts exist for group (1), discussion (2) and broadcast (4) sessions. In a one-to-one
        // session (0) the command is accepted and nothing is shown.
        if ((type == 1 || type == 2 || type == 4) && args && !args->empty())
            m_host.ShowReceiptList(WideToUtf8((*args)[0]));
        return true;
    }
    case kPageCmdRemoveSendFailure:
        if (hasArgument)
            m_host.RemoveSendFailure(WideArgument(argument));
        return true;
    default: {
        // Stopping a voice message is left to the end of the file or the
        // next one; 18, 21 and those above 23 are no commands of this window.
        // Any other number is taken and does nothing.
        const auto is = [command](int number) { return command == static_cast<win::WPARAM>(number); };
        return !(is(kPageCmdStopAudio) || is(18) || is(21) ||
                 command > static_cast<win::WPARAM>(kPageCmdRemoveSendFailure));
    }
    }
}

// Shares OpenUrl with the link command, so a popup request meets the same address check.
void ChatPageCommands::OnPagePopup(win::LPARAM url)
{
    if (url)
        OpenUrl(Utf8Argument(url));
}

void ChatPageCommands::OpenUrl(const std::string& url)
{
    // A peer's message decides this text: only a web address may reach the
    // desktop's opener, and only as one argument.
    const std::wstring address = Utf8ToWide(url);
    if (!IsWebAddress(address)) {
        LOG(WARNING) << "chat page link refused: not an http or https address";
        return;
    }
    if (!m_launchUrl)
        return;
    const int result = m_launchUrl(address);
    // The launcher's result follows the ShellExecute convention, in which values up to 32 are
    // failures: 32 is logged as not opened, 33 is not.
    if (result <= 32)
        LOG(WARNING) << "chat page link not opened: " << result;
}

void ChatPageCommands::AtContacter(const std::vector<std::wstring>* args)
{
    // Exactly two entries are required, the id and then the display name. A missing list is
    // reported as 0 arguments.
    if (!args || args->size() != 2) {
        LOG(ERROR) << "@用户时参数异常，当前有 " << (args ? args->size() : 0) << " 个参数。";
        return;
    }
    // atoi yields 0 for text that does not start with a number, so such an id is carried on as
    // user 0.
    const int userId = std::atoi(WideToUtf8((*args)[0]).c_str());
    // The duplicate check comes before any name lookup. If the input already mentions 7 and 12 and
    // the page sends "12", the user gets the notice and nothing is inserted.
    for (const int mentioned : m_host.MentionedUserIds()) {
        if (mentioned == userId) {
            m_host.ShowAlreadyMentioned();
            return;
        }
    }
    std::wstring name = (*args)[1];
    std::wstring kept;
    // The name the window keeps wins over the one from the page, which serves only as the
    // fallback. The separate variable keeps a failed lookup from disturbing that fallback.
    if (m_host.SenderName(userId, kept))
        name = kept;
    m_host.InsertMention(name, userId);
}

} // namespace Zelk
