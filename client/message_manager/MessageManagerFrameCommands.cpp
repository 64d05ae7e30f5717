// The history window's page commands (files, pictures, links, the clipboard,
// a message's context), the records it hands the page and the pictures that
// replace their placeholders.
#include "message_manager/MessageManagerFrame.h"

#include "main/MainFrameMessages.h"
#include "main/SessionSharedImage.h"
#include "main/WinMessageBox.h"
#include "main/session_frame/content/ClipboardHtml.h"
#include "main/session_frame/content/MsgContent.h"

#include "common/StringHelper.h"
#include "common/SystemHelper.h"

#include <win/Desktop.h>
#include <win/Shell.h>

#include <glog/logging.h>

#include <QFile>
#include <QFileInfo>
#include <QGuiApplication>
#include <QUrl>

#include <cwchar>

namespace DuiLib {

namespace {

// Each command from the page reaches OnPageCommand as a number with one raw argument and goes on
// to its handler. File commands look up a path through m_recordHost and test it on disk before
// m_shell acts on it; picture commands carry a file URL, which PicturePathOf turns into a path.
// For a page of messages, BuildHistoryRecord runs once per message and gathers picture ids in a
// shared map. ShowPagePictures then walks that map, so the records must already be on the page.
const wchar_t kFileGone[] = L"文件不存在，可能被删除或者被移动到其他位置";
const wchar_t kNoProgram[] = L"该文件没有与之关联的程序来执行操作,无法打开!";

// False for a folder as well as for an empty path, so callers need no separate check when a lookup
// found nothing.
bool IsFile(const std::wstring& path)
{
    return !path.empty() && QFileInfo(QString::fromStdWString(path)).isFile();
}

} // namespace

// ---- the desktop ----------------------------------------------------------------------

void IHistoryShell::ShowInFolder(const std::wstring& path, std::function<void(bool shown)> done)
{
    // Any answer other than NotShown counts as shown. The callback may be empty, so it is tested
    // before the call.
    win::ShowInFolder(path, [done = std::move(done)](win::FolderShown shown) {
        if (done)
            done(shown != win::FolderShown::NotShown);
    });
}

void IHistoryShell::OpenFile(const std::wstring& path, std::function<void(bool shown)> done)
{
    win::OpenWithDefaultApp(Zelk::WideToUtf8(path), std::move(done));
}

void IHistoryShell::ViewPicture(HWND, const std::wstring& path)
{
    ViewPictureFile(path);
}

bool IHistoryShell::CopyHtml(const std::string& html)
{
    return Zelk::CopyHtmlToClipboard(html.c_str(), QGuiApplication::clipboard());
}

void IHistoryShell::MessageBox(HWND owner, const std::wstring& text, bool withCancel)
{
    ShowWinMessageBox(owner, L"提示", text.c_str(), L"确定", withCancel ? L"取消" : L"", 0);
}

// ---- page commands -------------------------------------------------------------------

void CMessageManagerFrame::OnPageCommand(int command, LPARAM argument)
{
    // Every command below reads the argument as a pointer to text, so a zero one is dropped before
    // the switch.
    if (!argument)
        return;
    // Two views of the same pointer, of which one is right for a given command: file ids and the
    // message index come as wide text, the others as UTF-8. A new case must pick the view that
    // matches what the bridge sends.
    const auto* wide = reinterpret_cast<const wchar_t*>(argument);
    const auto* utf8 = reinterpret_cast<const char*>(argument);
    switch (command) {
    case Zelk::kHistoryCmdLocateFile:
        LocateFile(wide);
        break;
    case Zelk::kHistoryCmdOpenFile:
        OpenFile(wide);
        break;
    case Zelk::kHistoryCmdPreviewImage:
        PreviewImage(utf8);
        break;
    // The pointer is handed on as it came. SendMessage returns once the main window has handled
    // it, so the text need not outlive this call.
    case Zelk::kHistoryCmdOpenLink:
        // A peer's card decides the address: only web addresses go on.
        if (m_mainWnd && Zelk::IsWebAddress(Zelk::Utf8ToWide(utf8)))
            win::SendMessage(m_mainWnd, UM_OPEN_CHAT_URL, 0, argument);
        break;
    case Zelk::kHistoryCmdCopy:
        CopyHtmlToClipboard(utf8);
        break;
    case Zelk::kHistoryCmdSaveImage:
        SaveImageAs(utf8);
        break;
    case Zelk::kHistoryCmdViewNear:
        // The index comes as decimal text: L"12.5" becomes 12.5, and text that does not start with
        // a number becomes 0.
        ViewNearMessage(std::wcstod(wide, nullptr));
        break;
    default:
        break;
    }
}

std::wstring CMessageManagerFrame::FilePathOf(const std::wstring& fileId)
{
    // Without a record host the path is empty, which LocateFile and OpenFile report as a file that
    // is gone.
    return m_recordHost ? m_recordHost->FileTransferRecord(Zelk::WideToUtf8(fileId)) : std::wstring();
}

void CMessageManagerFrame::LocateFile(const std::wstring& fileId)
{
    const std::wstring path = FilePathOf(fileId);
    if (!IsFile(path)) {
        m_shell->MessageBox(GetHWND(), kFileGone, false);
        return;
    }
    m_shell->ShowInFolder(path, NoProgramBoxUnlessShown(false));
}

void CMessageManagerFrame::OpenFile(const std::wstring& fileId)
{
    const std::wstring path = FilePathOf(fileId);
    if (!IsFile(path)) {
        m_shell->MessageBox(GetHWND(), kFileGone, true);
        return;
    }
    // A received program or script is never started from here: its folder
    // shows it.
    if (win::OpeningOf(path) == win::FileOpening::ShowInFolder)
        m_shell->ShowInFolder(path, NoProgramBoxUnlessShown(true));
    else
        m_shell->OpenFile(path, NoProgramBoxUnlessShown(true));
}

std::function<void(bool)> CMessageManagerFrame::NoProgramBoxUnlessShown(bool withCancel)
{
    // The answer can come after the window has been deleted. The callback holds a weak reference
    // to the flag and touches this only when the flag still exists and is true; capturing this
    // alone would leave a dangling pointer.
    std::weak_ptr<bool> alive = m_alive;
    return [this, alive, withCancel](bool shown) {
        const std::shared_ptr<bool> token = alive.lock();
        if (!shown && token && *token)
            m_shell->MessageBox(GetHWND(), kNoProgram, withCancel);
    };
}

std::wstring CMessageManagerFrame::PicturePathOf(const std::string& reference)
{
    const QUrl url(QString::fromStdString(reference));
    if (!url.isValid() || !url.isLocalFile())
        return std::wstring();
    return url.toLocalFile().toStdWString();
}

void CMessageManagerFrame::PreviewImage(const std::string& reference)
{
    const std::wstring path = PicturePathOf(reference);
    // A picture that is no longer on disk is passed over without a message, unlike the file
    // commands.
    if (IsFile(path))
        m_shell->ViewPicture(GetHWND(), path);
}

void CMessageManagerFrame::SaveImageAs(const std::string& reference)
{
    const std::wstring source = PicturePathOf(reference);
    if (!source.empty())
        SavePictureFileAs(GetHWND(), source);
}

void CMessageManagerFrame::CopyHtmlToClipboard(const std::string& html)
{
    if (!m_shell->CopyHtml(html))
        LOG(ERROR) << "AnalysisClipHtml :" << "no clipboard";
}

// ---- records and pictures ------------------------------------------------------------

Json::Value CMessageManagerFrame::BuildHistoryRecord(const Quarn::ChatMessage& msg,
                                                     std::map<std::string, std::string>& pictures)
{
    if (!m_recordHost)
        return Json::Value();
    // The builder takes type and key from m_view, so the view must still name the session the
    // messages were read for. Without a record host the result is a null value, which
    // ShowMessagePage leaves out.
    HistoryRecordBuilder builder(*m_recordHost, m_view.sessionType, m_view.sessionKey);
    return builder.Build(msg, pictures);
}

void CMessageManagerFrame::ShowPagePictures(const std::map<std::string, std::string>& pictures)
{
    if (!m_recordHost)
        return;
    // The key is the picture's id on the page, the value is what StoredPicture looks it up by.
    for (const auto& picture : pictures) {
        const std::wstring path = m_recordHost->StoredPicture(picture.second);
        if (IsFile(path)) {
            m_recordHost->SetImageTemp(picture.first, path);
            ReplacePagePicture(picture.first, path);
        } else {
            // The history window downloads nothing: a picture not kept here
            // shows as failed.
            ReplacePagePicture(picture.first, m_recordHost->ProgramDir() + L"images/recvfailure.png");
        }
    }
}

void CMessageManagerFrame::ReplacePagePicture(const std::string& id, const std::wstring& path)
{
    // The size is measured from the file that will be shown, the failure picture included, and
    // goes to the page together with its URL.
    const SIZE size = GetThumbSize(path);
    m_page->ReplacePicture(id, Zelk::MakeFileUrl(path), static_cast<int>(size.cx), static_cast<int>(size.cy), true);
}

} // namespace DuiLib
