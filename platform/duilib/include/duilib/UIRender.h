#pragma once
#include "duilib/UIDefs.h"

#include <QFont>
#include <QImage>
#include <QString>
#include <QTextLayout>

#include <cstddef>
#include <memory>

namespace DuiLib {

// A parsed image description string: file='…' dest='…' source='…'
// corner='…' dest_center='…' fade='…' hole='…' xtiled='…' ytiled='…'.
struct TDrawInfo {
    std::wstring file;
    RECT dest, source, corner;
    bool hasDest = false, hasSource = false, destCenter = false;
    int fade = 255;
    bool hole = false, xtiled = false, ytiled = false;
};

// The text a control last drew cut to fit its width ("…" at the end), with
// what it was cut for. Measuring a text to cut it shapes it once more than
// drawing it does. The line it was drawn from, when a painter drawing it
// alone lays it out as one, is kept too: a row drawn again (moved by the
// rows landing above it) is not shaped again.
struct TElidedText {
    std::wstring text;
    int width = -1;
    UINT style = 0;
    QFont font;
    QString elided;
    std::shared_ptr<const QTextLayout> line;
};

class CRenderEngine {
public:
    static bool ParseImageString(const std::wstring& image, TDrawInfo* info);
    // Resolves and loads an image file through the process-wide cache. Paths
    // are tried as absolute, then against the manager's resource folder, then
    // against the instance path; "\" and "/" both separate folders.
    static QImage LoadImage(const std::wstring& file, CPaintManagerUI* manager);
    // The cache keeps at most this many bytes of decoded pictures; those
    // drawn longest ago go first and are read from their files again.
    static constexpr std::size_t kImageCacheLimit = 64u * 1024u * 1024u;
    static void SetImageCacheLimit(std::size_t bytes);
    static std::size_t GetImageCacheLimit();
    static std::size_t GetImageCacheBytes();
    static std::size_t GetImageCacheCount();
    // Decodes a picture held in memory. PNG and BMP, told by their first
    // bytes, are read without asking the picture plugins (which are all
    // loaded to find out what a picture is); anything else as Qt detects it.
    static QImage DecodeImage(const QByteArray& bytes);
    // The file an image name refers to, or empty when none exists.
    static std::wstring ResolveImagePath(const std::wstring& file, CPaintManagerUI* manager);
    // Draws an image description inside rcItem; false when nothing drawable.
    static bool DrawImageString(HDC hDC, CPaintManagerUI* manager, const RECT& rcItem, const RECT& rcPaint,
                                const std::wstring& image, const std::wstring& modify = L"");
    static void DrawColor(HDC hDC, const RECT& rc, DWORD color);
    static void DrawRect(HDC hDC, const RECT& rc, int size, DWORD color);
    static void DrawRoundRect(HDC hDC, const RECT& rc, int size, int width, int height, DWORD color);
    // A control that keeps elision draws the text cut to fit as it was cut
    // the last time while the text, the width, the style and the font stay.
    static void DrawText(HDC hDC, CPaintManagerUI* manager, RECT rc, const std::wstring& text, DWORD color,
                         int font, UINT style, TElidedText* elision = nullptr);
    // Text with inline markup: {i image} draws an image, {x n} leaves n pixels.
    static void DrawHtmlText(HDC hDC, CPaintManagerUI* manager, RECT rc, const std::wstring& text, DWORD color,
                             int font, UINT style);
    static SIZE GetTextSize(CPaintManagerUI* manager, const std::wstring& text, int font, bool html = false);
};

} // namespace DuiLib
