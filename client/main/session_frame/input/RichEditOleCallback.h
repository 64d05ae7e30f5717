// The chat input's own handling of paste, copy, cut and its context menu.
// The input never imports clipboard data itself: pictures (a copied bitmap,
// the pictures of copied HTML, our own copies) become picture objects, text
// comes in as text in the input's own font, and files copied in a file
// manager go to the chat window as dropped files.
#pragma once

#include "main/session_frame/content/ClipboardHtml.h"

#include <duilib/UIlib.h>

#include <memory>
#include <string>
#include <vector>

class QMimeData;

namespace DuiLib {
class CMenuWnd;
}

namespace Zelk {

// Files pasted into the input: wParam points to a std::vector<std::wstring>
// of paths (valid during the send), lParam is the drop effect.
constexpr win::UINT UM_DROP_FILES = 0x1508;

// The clipboard as the input sees it.
class IInputClipboard {
public:
    virtual ~IInputClipboard() = default;
    // The clipboard's content; null when the clipboard cannot be opened.
    virtual const QMimeData* Read() = 0;
    // Replaces the content; false (and nothing written) when it cannot be opened.
    virtual bool Write(std::unique_ptr<QMimeData> data) = 0;
};

// The application's clipboard.
std::unique_ptr<IInputClipboard> MakeApplicationClipboard();

// The effect a file manager recorded for copied files: 1 copy, 2 move (cut),
// 1 when the form is there without a value; 0 when the data carries no
// file-copy form or no local file.
win::DWORD CopiedFilesEffect(const QMimeData* data);

class CRichEditOleCallback : public DuiLib::IRichEditOleCallback {
public:
    // Pasted bitmaps are saved into pictureFolder.
    CRichEditOleCallback(DuiLib::CRichEditUI* richEdit, const std::wstring& pictureFolder,
                         std::unique_ptr<IInputClipboard> clipboard = nullptr);

    win::HRESULT QueryAcceptData(const QMimeData* data, int operation, bool really) override;
    win::HRESULT GetClipboardData(long start, long end, int operation) override;
    win::HRESULT GetContextMenu(DuiLib::POINT pt) override;

    // The effect of a drop under the held keys (MK_CONTROL 8, MK_SHIFT 4):
    // link with both, copy with Ctrl, move otherwise; 0 when not allowed.
    static win::DWORD GetDragDropEffect(win::DWORD keyState, win::DWORD allowedEffects);
    // Enables and removes the entries of the input menu for a right click at
    // pt (screen coordinates).
    void PrepareMenu(DuiLib::CMenuWnd* menu, DuiLib::POINT pt);

    static const wchar_t* const kMenuSkin;

private:
    void Paste();
    void PasteText(const QString& text);
    void PastePieces(const ClipPieces& pieces);
    void WriteSelection(long start, long end);

    DuiLib::CRichEditUI* m_richEdit;
    std::wstring m_pictureFolder;
    std::unique_ptr<IInputClipboard> m_clipboard;
};

} // namespace Zelk
