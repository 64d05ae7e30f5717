/*
 * Moves content between the chat input and the clipboard. A paste request goes to Paste, which
 * picks one form of the data and turns it into text, picture objects or a dropped-files message to
 * the window; the built-in import is refused each time. A copy or cut goes the other way:
 * WriteSelection breaks the selection into pieces and offers them in several forms, one of which
 * Paste recognises as our own. The clipboard is reached through m_clipboard alone, and the context
 * menu reads it too, to decide whether pasting is possible.
 */
#include "main/session_frame/input/RichEditOleCallback.h"

#include "common/SystemHelper.h"
#include "main/SessionSharedImage.h"

#include <win/MessageWindow.h>

#include <QClipboard>
#include <QGuiApplication>
#include <QImage>
#include <QMimeData>
#include <QtEndian>

#include <glog/logging.h>

#include <algorithm>

namespace Zelk {

using win::HRESULT;

const wchar_t* const CRichEditOleCallback::kMenuSkin = L"main\\xml\\session\\SendMenu.xml";

namespace {

// Larger HTML is not parsed; its plain text is pasted instead.
constexpr int kMaxHtmlBytes = 100000;

constexpr win::DWORD kMkShift = 0x4, kMkControl = 0x8;
// Single bits, so GetDragDropEffect can test one effect against the mask of allowed ones.
constexpr win::DWORD kEffectCopy = 1, kEffectMove = 2, kEffectLink = 4;

// The forms file managers put besides the file list to say copy or cut.
const char* const kPreferredDropEffectMime = "application/x-qt-windows-mime;value=\"Preferred DropEffect\"";
const char* const kGnomeCopiedFilesMime = "x-special/gnome-copied-files";
const char* const kKdeCutSelectionMime = "application/x-kde-cutselection";

class ApplicationClipboard : public IInputClipboard {
public:
    const QMimeData* Read() override
    {
        // The returned data stays owned by the clipboard: callers must not delete it, nor keep it
        // beyond the next clipboard change.
        QClipboard* clipboard = QGuiApplication::clipboard();
        return clipboard ? clipboard->mimeData() : nullptr;
    }
    bool Write(std::unique_ptr<QMimeData> data) override
    {
        QClipboard* clipboard = QGuiApplication::clipboard();
        if (!clipboard)
            return false;
        // setMimeData takes ownership, hence release(). On the early return above, the unique_ptr
        // still owns the data and frees it.
        clipboard->setMimeData(data.release());
        return true;
    }
};

// A paragraph break of the native editor is a line feed.
std::wstring InputText(QString text)
{
    // The pair must go first: replacing lone carriage returns first would turn each CR LF into two
    // line feeds. "a\r\nb\rc" becomes "a\nb\nc".
    text.replace(QStringLiteral("\r\n"), QStringLiteral("\n"));
    text.replace(QChar(u'\r'), QChar(u'\n'));
    return text.toStdWString();
}

} // namespace

std::unique_ptr<IInputClipboard> MakeApplicationClipboard() { return std::make_unique<ApplicationClipboard>(); }

win::DWORD CopiedFilesEffect(const QMimeData* data)
{
    // Without a file list the recorded effect means nothing, so the forms below are not even
    // looked at.
    if (!data || ClipboardFileList(data).empty())
        return 0;
    // The forms are tried in a fixed order and the first one present decides. The value here is a
    // 32-bit little-endian number: bytes 02 00 00 00 give 2, a move. It is returned unmasked, so a
    // recorded 0 reads to Paste as "no copied files".
    if (data->hasFormat(kPreferredDropEffectMime)) {
        const QByteArray bytes = data->data(kPreferredDropEffectMime);
        return bytes.size() >= 4 ? qFromLittleEndian<quint32>(bytes.constData()) : kEffectCopy;
    }
    // The form is text that opens with the verb: "cut" followed by paths is a move, anything else
    // a copy.
    if (data->hasFormat(kGnomeCopiedFilesMime))
        return data->data(kGnomeCopiedFilesMime).startsWith("cut") ? kEffectMove : kEffectCopy;
    if (data->hasFormat(kKdeCutSelectionMime))
        return data->data(kKdeCutSelectionMime).startsWith('1') ? kEffectMove : kEffectCopy;
    // A file list alone, with none of the three forms, is not taken for a file copy; Paste then
    // goes on to the text.
    return 0;
}

// A null clipboard selects the application's one, so m_clipboard is set from here on and the other
// methods use it unchecked. richEdit may be null; the entry points test for that. It is a plain
// pointer and is not deleted here.
CRichEditOleCallback::CRichEditOleCallback(DuiLib::CRichEditUI* richEdit, const std::wstring& pictureFolder,
                                           std::unique_ptr<IInputClipboard> clipboard)
    : m_richEdit(richEdit)
    , m_pictureFolder(pictureFolder)
    , m_clipboard(clipboard ? std::move(clipboard) : MakeApplicationClipboard())
{
}

win::DWORD CRichEditOleCallback::GetDragDropEffect(win::DWORD keyState, win::DWORD allowedEffects)
{
    win::DWORD effect = kEffectMove;
    if ((keyState & kMkControl) && (keyState & kMkShift))
        effect = kEffectLink;
    else if (keyState & kMkControl)
        effect = kEffectCopy;
    // The wanted effect is not traded for another one: Ctrl and Shift (0xC) want link, and with
    // only copy and move allowed (3) the result is 0.
    return (allowedEffects & effect) ? effect : 0;
}

HRESULT CRichEditOleCallback::QueryAcceptData(const QMimeData*, int operation, bool)
{
    // Drops bring nothing into the input: dropped files reach the window.
    if (operation == DuiLib::RECO_PASTE)
        Paste();
    // The answer is the same whether or not something was pasted: the work is already done by
    // Paste, so the editor must not import the data a second time.
    return win::S_FALSE;
}

void CRichEditOleCallback::Paste()
{
    if (!m_richEdit)
        return;
    const QMimeData* data = m_clipboard->Read();
    if (!data)
        return;
    // The branches below run from the most specific form to plain text, and the first that applies
    // ends the paste. Their order matters because one copy often carries several forms at once.
    ClipPieces pieces;
    // A bitmap needs a file before it can become an object. When the image is null or saving
    // fails, nothing is inserted and the other forms are not tried.
    if (data->hasImage()) {
        const QImage image = qvariant_cast<QImage>(data->imageData());
        std::wstring path;
        if (!image.isNull() && DuiLib::SaveImageWithGuidName(image, m_pictureFolder, path))
            DuiLib::InsertGifOleObject(m_richEdit, path);
        return;
    }
    // This must come before the HTML test, since WriteSelection puts both forms on the clipboard
    // and our own pieces need no parsing.
    if (GetOwnClipPieces(data, pieces)) {
        PastePieces(pieces);
        return;
    }
    if (data->hasFormat(kHtmlFormatMime)) {
        // An empty block, or one of 100000 bytes and more, falls back to the plain text if there
        // is any; 99999 bytes are still parsed.
        const std::string block = ClipboardHtmlBlock(data);
        if (!block.empty() && block.size() < static_cast<size_t>(kMaxHtmlBytes))
            PastePieces(HtmlFragmentToPieces(block.c_str()));
        else if (data->hasText())
            PasteText(data->text());
        return;
    }
    // File managers here also put the paths as text: the file list wins.
    if (const win::DWORD effect = CopiedFilesEffect(data)) {
        // The message carries a pointer to this local vector. That works because SendMessage
        // returns only after the window has handled it; a posted message would find the vector
        // gone.
        std::vector<std::wstring> files = ClipboardFileList(data);
        if (DuiLib::CPaintManagerUI* manager = m_richEdit->GetManager())
            win::SendMessage(manager->GetPaintWindow(), UM_DROP_FILES, reinterpret_cast<win::WPARAM>(&files), static_cast<win::LPARAM>(effect));
        return;
    }
    if (data->hasText())
        PasteText(data->text());
}

void CRichEditOleCallback::PasteText(const QString& text)
{
    m_richEdit->ReplaceSel(InputText(text));
}

void CRichEditOleCallback::PastePieces(const ClipPieces& pieces)
{
    LOG(INFO) << "paste into the input: " << pieces.size() << " pieces";
    // Pieces go in one by one in their order, so text and pictures keep their sequence. Kind 0 is
    // text; for the others the text field holds the picture's path. L'p', the kind WriteSelection
    // gives to objects, takes the last branch.
    for (const ClipPiece& piece : pieces) {
        if (piece.kind == 0) {
            PasteText(QString::fromStdWString(piece.text));
            continue;
        }
        // A picture whose file is gone, or that is no picture of its kind,
        // leaves no trace: the pieces may come from another program.
        if (!IsClipPicture(piece, GetExeDir(true)))
            continue;
        if (piece.kind == L'c')
            DuiLib::InsertFaceOleObject(m_richEdit, piece.text, piece.text);
        else if (piece.kind == L'g')
            DuiLib::InsertImageOleObject(m_richEdit, piece.text);
        else
            DuiLib::InsertGifOleObject(m_richEdit, piece.text);
    }
}

HRESULT CRichEditOleCallback::GetClipboardData(long start, long end, int operation)
{
    if (!m_richEdit)
        return win::S_OK;
    // Writing comes before removing: the text and the object paths are read from the live
    // selection, which the removal below empties.
    WriteSelection(start, end);
    if (operation == DuiLib::RECO_CUT || operation == DuiLib::RECO_DRAG || operation == DuiLib::RECO_DROP) {
        m_richEdit->SetSel(start, end);
        m_richEdit->ReplaceSel(std::wstring());
    }
    m_richEdit->Invalidate();
    return win::S_OK;
}

void CRichEditOleCallback::WriteSelection(long start, long end)
{
    const std::wstring all = m_richEdit->GetText();
    // Brings the range inside the text so that substr cannot throw, and keeps end from falling
    // below start. With 5 characters, 3 to 9 becomes 3 to 5.
    start = std::clamp<long>(start, 0, static_cast<long>(all.size()));
    end = std::clamp<long>(end, start, static_cast<long>(all.size()));
    const std::wstring selected = all.substr(static_cast<size_t>(start), static_cast<size_t>(end - start));
    // GetSelectedOleObjects reads the editor's current selection, so the range has to be selected
    // first.
    m_richEdit->SetSel(start, end);
    DuiLib::OleObjectMap objects;
    DuiLib::GetSelectedOleObjects(m_richEdit, objects);

    // Objects that are no picture (mentions) have no text of their own here.
    auto textRun = [&selected](size_t from, size_t to) {
        std::wstring run = selected.substr(from, to - from);
        run.erase(std::remove(run.begin(), run.end(), L'\xFFFC'), run.end());
        return run;
    };
    ClipPieces pieces;
    size_t previous = 0;
    // Each object takes one character of the selection, and the text between objects becomes runs.
    // For "ab", an object at 2, then "cd", the pieces are "ab", the picture and "cd", with
    // previous going from 0 to 3. The walk depends on ascending positions.
    for (const auto& object : objects) {
        const size_t at = std::min(static_cast<size_t>(object.first), selected.size());
        if (at > previous)
            pieces.push_back(ClipPiece{0, textRun(previous, at)});
        // Faces go out as pictures of their files.
        pieces.push_back(ClipPiece{L'p', object.second});
        previous = at + 1;
    }
    // previous can end one past the selection when the last object's position was cut to its size;
    // the test keeps substr within range.
    if (previous < selected.size())
        pieces.push_back(ClipPiece{0, textRun(previous, selected.size())});
    // A run made only of object characters is empty once textRun has stripped them, and would be a
    // piece without content.
    pieces.erase(std::remove_if(pieces.begin(), pieces.end(),
                                [](const ClipPiece& p) { return p.kind == 0 && p.text.empty(); }),
                 pieces.end());

    auto data = std::make_unique<QMimeData>();
    const std::wstring marker = PiecesToMarkerText(pieces);
    // Plain text is offered only for a selection without objects in the map. The HTML and our own
    // form are written in either case.
    if (objects.empty() && !selected.empty())
        data->setText(QString::fromStdWString(marker));
    const std::string block = PiecesToHtmlFragment(pieces);
    data->setData(kHtmlFormatMime, QByteArray(block.data(), static_cast<int>(block.size())));
    SetOwnClipPieces(data.get(), pieces);
    m_clipboard->Write(std::move(data));
}

HRESULT CRichEditOleCallback::GetContextMenu(DuiLib::POINT pt)
{
    if (!m_richEdit || !m_richEdit->GetManager())
        return win::E_NOTIMPL;
    auto* menu = new DuiLib::CMenuWnd;
    // Init comes before PrepareMenu, which looks up the entries by name.
    menu->Init(nullptr, kMenuSkin, pt, m_richEdit->GetManager(), nullptr, DuiLib::kMenuAlignRightDown);
    PrepareMenu(menu, pt);
    // The result is the same after the menu was shown as when there was none to show, so the
    // editor is given no menu of its own to open.
    return win::E_NOTIMPL;
}

void CRichEditOleCallback::PrepareMenu(DuiLib::CMenuWnd* menu, DuiLib::POINT pt)
{
    if (!menu || !m_richEdit)
        return;
    long start = 0, end = 0;
    m_richEdit->GetSel(start, end);
    const bool selection = start < end;
    const QMimeData* data = m_clipboard->Read();
    // Only the first format is examined: pasting is offered when that one has bytes, whatever the
    // others hold.
    const bool canPaste = data && !data->formats().isEmpty() && !data->data(data->formats().first()).isEmpty();
    const std::pair<const wchar_t*, bool> entries[] = {
        {L"rich_send_cut", selection}, {L"rich_send_copy", selection}, {L"rich_send_paste", canPaste}};
    for (const auto& entry : entries)
        if (DuiLib::CMenuElementUI* item = menu->FindMenuItem(entry.first))
            item->SetEnabled(entry.second);

    // The object lookup works in client coordinates while the menu is placed in screen ones, so a
    // converted copy is used.
    DuiLib::POINT client = pt;
    if (DuiLib::CPaintManagerUI* manager = m_richEdit->GetManager())
        DuiLib::ScreenToClient(manager->GetPaintWindow(), &client);
    std::wstring path;
    // Saving makes sense only over an object with a path. Otherwise the entry is removed, not
    // greyed, and the menu's size is computed afterwards for what is left.
    if (!DuiLib::GetOleObjectPathAtPoint(m_richEdit, client, path)) {
        if (DuiLib::CMenuElementUI* saveAs = menu->FindMenuItem(L"rich_send_saveAs"))
            if (DuiLib::CMenuUI* list = menu->GetMenuUI())
                list->Remove(saveAs);
    }
    menu->ResizeMenu();
}

} // namespace Zelk
