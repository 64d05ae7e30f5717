// Text with pictures on the clipboard. Three forms meet here: HTML (the
// clipboard's "HTML Format" block, or the chat page's selection), marker text
// (plain text in which each picture stands as /c, /g or /p followed by its
// path in brackets and double quotes) and plain text. Pictures travel as
// pieces of their own: marker text is written, never read back into pictures,
// so a peer's text that looks like a marker stays text. Every function is
// free of state; clipboard text is never logged.
#pragma once

#include <string>
#include <vector>

class QClipboard;
class QMimeData;

namespace Zelk {

// The clipboard form that carries the "HTML Format" block.
extern const char* const kHtmlFormatMime;

// Text with pictures kept apart: a text run (kind 0) or one picture (kind
// 'c' face, 'g' animation, 'p' picture) whose path is the text.
struct ClipPiece {
    wchar_t kind = 0;
    std::wstring text;
    bool operator==(const ClipPiece& o) const { return kind == o.kind && text == o.text; }
};
using ClipPieces = std::vector<ClipPiece>;

// Our own copies carry their pieces in this private form besides the HTML
// block, so that a paste never has to read pictures out of marker text (a
// text that merely looks like a marker stays text).
extern const char* const kOwnPiecesMime;

// The pieces of the fragment of a "HTML Format" block: pictures only from
// img elements whose files exist.
ClipPieces HtmlFragmentToPieces(const char* cfHtml);
std::wstring PiecesToMarkerText(const ClipPieces& pieces);
void SetOwnClipPieces(QMimeData* data, const ClipPieces& pieces);
// False when the data holds no valid private form.
bool GetOwnClipPieces(const QMimeData* data, ClipPieces& pieces);

// Marker text of the fragment of a "HTML Format" block; empty without the
// fragment comments or for a null input.
std::wstring HtmlFragmentToText(const char* cfHtml);
// The "HTML Format" block (UTF-8, byte offsets) of pieces: text escaped,
// pictures whose files exist as img elements whose source is the file's URL
// with every byte that could end the attribute escaped.
std::string PiecesToHtmlFragment(const ClipPieces& pieces);
// One picture marker for the attribute text of an img tag, or empty: a face
// only from inside the program's face folder, any other picture only from a
// file that decodes as one.
std::wstring ImgTagToMarker(const std::wstring& attributes);
// The same with the program folder given (ends with a separator).
std::wstring ImgTagToMarker(const std::wstring& attributes, const std::wstring& programDir);
// An existing file that decodes as a picture.
bool IsPictureFile(const std::wstring& path);
// A file inside the face folder ("html/images/face/") of the program folder,
// once links and ".." are resolved.
bool IsFacePicture(const std::wstring& path, const std::wstring& programDir);
// A picture piece the input may take: a face by IsFacePicture, an animation
// or picture by IsPictureFile.
bool IsClipPicture(const ClipPiece& piece, const std::wstring& programDir);
// Text of an HTML piece without img tags.
std::wstring HtmlToPlainText(const std::wstring& html);
// Removes the elements whose opening tag is exactly "<tag>" (any case).
std::wstring RemoveHtmlElements(const std::wstring& html, const std::wstring& tag);
// The text from 2 characters after the first opening delimiter to the first
// closing delimiter after that; empty when either is missing.
std::wstring TextBetween(const std::wstring& text, const std::wstring& open, const std::wstring& close);
void HtmlEscapeText(std::wstring& text);
// The HTML a page's picture copy puts on the clipboard: one img tag whose
// source is the page's reference, escaped as an attribute value (a file
// name may hold quotes and angle brackets). ImgTagToMarker reads it back.
std::string PictureCopyHtml(const std::wstring& reference);
void HtmlUnescapeText(std::wstring& text);
// Percent escapes decoded byte by byte in the system code page.
std::wstring UrlUnescape(const std::wstring& text);

// Puts the chat page's selected HTML on the clipboard as plain text and as
// an "HTML Format" block; false when there is no clipboard.
bool CopyHtmlToClipboard(const char* html, QClipboard* clipboard);
// The "HTML Format" block of clipboard data; empty when it has none.
std::string ClipboardHtmlBlock(const QMimeData* data);
// The local files of a copied file list, in order; empty when it has none.
std::vector<std::wstring> ClipboardFileList(const QMimeData* data);

} // namespace Zelk
