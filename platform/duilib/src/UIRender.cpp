/*
 * Draws pictures, colours, frames and text on a QPainter and measures text. An image string is
 * parsed into a TDrawInfo, its file name is resolved to a path, and the picture comes from one
 * cache shared by the whole process or is decoded and put there; it is then stretched, tiled or
 * drawn as a nine-grid. The cache takes no lock itself: its callers hold one mutex, and release it
 * while a file is being read. Text cut with an ellipsis can leave its laid out line with the
 * caller, who passes it back to spare the next drawing the measuring. Functions that change the
 * painter's state save it first and restore it on each way out.
 */
#include "duilib/UIRender.h"

#include "PathUtil.h"
#include "duilib/UIManager.h"

#include <QBuffer>
#include <QCoreApplication>
#include <QFileInfo>
#include <QFontMetrics>
#include <QGuiApplication>
#include <QImageReader>
#include <QPainter>
#include <QPainterPath>
#include <QScreen>
#include <QTextLayout>
#include <list>
#include <mutex>
#include <unordered_map>

namespace DuiLib {

namespace {

// Pictures decoded from files, by resolved path, the most recently drawn
// first in the order. Besides the skin, every head picture shown anywhere
// (contact lists, member lists, searches, the recent list) passes through
// here, at the size it was stored; the cache holds at most the limit's bytes
// and lets the pictures drawn longest ago go, to be read again when needed.
class ImageCache {
public:
    // A hit also counts as a use: the entry moves to the front, so Trim reaches it last. The image
    // handed out shares its pixels with the cached one, so no pixels are copied.
    bool Find(const std::wstring& path, QImage& image)
    {
        auto it = m_entries.find(path);
        if (it == m_entries.end())
            return false;
        // Splicing moves the list node itself, so the iterator kept in the entry stays valid and
        // needs no update.
        m_order.splice(m_order.begin(), m_order, it->second.place);
        image = it->second.image;
        return true;
    }

    void Put(const std::wstring& path, const QImage& image)
    {
        // Two threads can miss the same path and both decode it, so the path may be here already.
        // Without this, emplace would keep the old entry while the order gained a second place and
        // the bytes were counted twice.
        Erase(path);
        m_order.push_front(path);
        m_entries.emplace(path, Entry{image, m_order.begin()});
        m_bytes += static_cast<std::size_t>(image.sizeInBytes());
        // The new picture is at the front by now, so trimming from the back lets it go last.
        Trim();
    }

    bool Erase(const std::wstring& path)
    {
        auto it = m_entries.find(path);
        if (it == m_entries.end())
            return false;
        // The size must be taken off while the entry still exists, and the place in the order is
        // read from the entry too; the entry itself therefore goes last.
        m_bytes -= static_cast<std::size_t>(it->second.image.sizeInBytes());
        m_order.erase(it->second.place);
        m_entries.erase(it);
        return true;
    }

    // Drops every entry whose path matches.
    template <class Match> void EraseIf(Match match)
    {
        // Erasing invalidates the current iterator, so the loop goes on from the one erase returns
        // and steps forward itself only when nothing was erased.
        for (auto it = m_entries.begin(); it != m_entries.end();) {
            if (match(it->first)) {
                m_bytes -= static_cast<std::size_t>(it->second.image.sizeInBytes());
                m_order.erase(it->second.place);
                it = m_entries.erase(it);
            } else {
                ++it;
            }
        }
    }

    void Clear()
    {
        // The limit is a setting rather than content and stays as it was.
        m_entries.clear();
        m_order.clear();
        m_bytes = 0;
    }

    void SetLimit(std::size_t bytes)
    {
        m_limit = bytes;
        // A lower limit takes effect at once instead of at the next Put.
        Trim();
    }
    std::size_t Limit() const { return m_limit; }
    std::size_t Bytes() const { return m_bytes; }
    std::size_t Count() const { return m_entries.size(); }

private:
    // The newest picture stays even when it alone is over the limit.
    void Trim()
    {
        // With a limit of 100 bytes and pictures of 60, 30 and, newest, 50, the total of 140 loses
        // the 60 and stops at 80. A single picture of 150 stays, because the order then holds one
        // entry.
        while (m_bytes > m_limit && m_order.size() > 1) {
            // This is a copy because Erase takes the path by reference and frees this very list
            // node on its way.
            const std::wstring oldest = m_order.back();
            Erase(oldest);
        }
    }

    // A cached picture with its place in m_order. List iterators survive the moving and erasing of
    // other nodes, so an entry can be dropped or moved forward without searching the list.
    struct Entry {
        QImage image;
        std::list<std::wstring>::iterator place;
    };
    // Holds the same paths as m_order, one entry for each; whatever changes one must change the
    // other.
    std::unordered_map<std::wstring, Entry> m_entries;
    std::list<std::wstring> m_order;
    // The sum of sizeInBytes over the entries, adjusted on each add and removal so that Trim need
    // not add them up.
    std::size_t m_bytes = 0;
    std::size_t m_limit = CRenderEngine::kImageCacheLimit;
};

// Guards every use of Cache(). It is not recursive, so nothing that locks it, LoadImage for
// instance, may be called while it is held.
std::mutex g_cacheMutex;
// Built on first use, so the order in which global objects are set up does not matter.
ImageCache& Cache()
{
    static ImageCache cache;
    return cache;
}

// A RECT's right and bottom lie just outside it, while QRect::right() and bottom() are the last
// pixel inside. A RECT from 0 to 10 gives a width of 10 and a right() of 9, which is why edges
// further down are written as right() + 1.
QRect ToQRect(const RECT& rc) { return QRect(rc.left, rc.top, rc.right - rc.left, rc.bottom - rc.top); }

// Turns the DT_ flags into Qt alignment. Where flags conflict the first one tested wins: centre
// before right, vertical centre before bottom.
int QtAlign(UINT style)
{
    int f = 0;
    if (style & DT_CENTER)
        f |= Qt::AlignHCenter;
    else if (style & DT_RIGHT)
        f |= Qt::AlignRight;
    else
        f |= Qt::AlignLeft;
    // Text marked as a single line with no vertical flag is centred vertically; other text without
    // one starts at the top.
    if (style & DT_VCENTER)
        f |= Qt::AlignVCenter;
    else if (style & DT_BOTTOM)
        f |= Qt::AlignBottom;
    else if (style & DT_SINGLELINE)
        f |= Qt::AlignVCenter;
    else
        f |= Qt::AlignTop;
    // DT_SINGLELINE overrides DT_WORDBREAK, so text with both flags does not wrap.
    if ((style & DT_WORDBREAK) && !(style & DT_SINGLELINE))
        f |= Qt::TextWordWrap;
    return f;
}

// Without a manager there is no font table to look in, and the application's default font is used.
QFont FontOf(CPaintManagerUI* manager, int font)
{
    return manager ? manager->GetFont(font) : QFont();
}

// Draws the src part of the image over dst. An axis that is not tiled stretches; a tiled axis
// repeats the part at its own size, and the two axes are independent. An empty rectangle on either
// side draws nothing, which the nine-grid relies on for corners of no width.
void DrawImageRect(QPainter* p, const QImage& img, const QRect& dst, const QRect& src, bool xtiled, bool ytiled)
{
    if (dst.isEmpty() || src.isEmpty())
        return;
    if (!xtiled && !ytiled) {
        p->drawImage(dst, img, src);
        return;
    }
    // The part is cut out first so that tile coordinates start at 0.
    QImage tile = img.copy(src);
    // On an axis that is not tiled the step is the whole target, so its loop runs once.
    int stepX = xtiled ? src.width() : dst.width();
    int stepY = ytiled ? src.height() : dst.height();
    for (int y = dst.top(); y <= dst.bottom(); y += stepY)
        for (int x = dst.left(); x <= dst.right(); x += stepX) {
            // The last tile is cut at the edge: a target 25 wide with tiles of 10 gets pieces of
            // 10, 10 and 5.
            QRect d(x, y, std::min(stepX, dst.right() - x + 1), std::min(stepY, dst.bottom() - y + 1));
            // On a tiled axis the source shrinks with the piece, otherwise the last tile would be
            // squeezed into the rest. A stretched axis takes the whole tile.
            QRect s(0, 0, xtiled ? d.width() : tile.width(), ytiled ? d.height() : tile.height());
            p->drawImage(d, tile, s);
        }
}

} // namespace

// Reads either a bare file name or a list such as file='a.png' source='0,0,16,16' fade='128'.
// Pairs are separated by spaces or commas, a repeated key takes its last value and an unknown key
// is passed over. Parsing ends at the first malformed pair and keeps what was read before it. The
// result says whether a file name was found, not whether the file exists.
bool CRenderEngine::ParseImageString(const std::wstring& image, TDrawInfo* info)
{
    *info = TDrawInfo{};
    // A string with an equals sign is always read as pairs, so a file name containing one has to
    // be given as file='...'.
    if (image.find(L'=') == std::wstring::npos) {
        info->file = image;
        return !image.empty();
    }
    size_t i = 0;
    const size_t n = image.size();
    while (i < n) {
        while (i < n && (image[i] == L' ' || image[i] == L','))
            ++i;
        size_t eq = image.find(L'=', i);
        if (eq == std::wstring::npos)
            break;
        std::wstring key = image.substr(i, eq - i);
        // Spaces are allowed between the key and the equals sign, but the opening quote must
        // follow that sign directly.
        while (!key.empty() && key.back() == L' ')
            key.pop_back();
        size_t q = eq + 1;
        if (q >= n || image[q] != L'\'')
            break;
        size_t end = image.find(L'\'', q + 1);
        if (end == std::wstring::npos)
            break;
        std::wstring value = image.substr(q + 1, end - q - 1);
        i = end + 1;
        if (key == L"file" || key == L"res")
            info->file = value;
        else if (key == L"dest") {
            // Both dest keys fill the same rectangle, so each sets destCenter explicitly and the
            // later one in the string decides.
            info->dest = ParseRect(value);
            info->hasDest = true;
            info->destCenter = false;
        } else if (key == L"dest_center") {
            info->dest = ParseRect(value);
            info->hasDest = true;
            info->destCenter = true;
        } else if (key == L"source") {
            info->source = ParseRect(value);
            info->hasSource = true;
        } else if (key == L"corner")
            info->corner = ParseRect(value);
        else if (key == L"fade")
            info->fade = static_cast<int>(ParseLong(value, 255));
        else if (key == L"hole")
            info->hole = ParseBool(value);
        else if (key == L"xtiled")
            info->xtiled = ParseBool(value);
        else if (key == L"ytiled")
            info->ytiled = ParseBool(value);
    }
    return !info->file.empty();
}

// Looks for the file in a fixed order, the first match winning: a full path that exists, the
// manager's skin folder, the resource path, the instance path and finally the name as it stands.
// The result is empty when nothing matches. LoadImage uses it as the cache key, so equal names in
// different skins do not mix.
std::wstring CRenderEngine::ResolveImagePath(const std::wstring& file, CPaintManagerUI* manager)
{
    if (file.empty())
        return std::wstring();
    std::wstring f = path::Slashes(file);
    // A name with a leading slash that is no existing file is still searched for under the folders
    // below.
    if (f[0] == L'/' && path::IsFile(f))
        return f;
    std::wstring p = manager ? path::FindUnder(manager->GetSkinFolder(), f) : std::wstring();
    if (p.empty())
        p = path::FindUnder(CPaintManagerUI::GetResourcePath(), f);
    if (p.empty())
        p = path::FindUnder(CPaintManagerUI::GetInstancePath(), f);
    // Tried last, so that a file from the skin or the resources goes before one that merely
    // matches the bare name.
    if (p.empty() && path::IsFile(f))
        p = f;
    return p;
}

namespace {

// Reading a file without naming its format makes Qt load every image plugin
// and ask each whether it reads the file; the first skin image at start-up
// paid for all of them. PNG and BMP, which Qt reads itself, are read as what
// their names say; anything else, or a file whose name does not match its
// content, is recognised as before.
QImage ReadImageFile(const QString& path)
{
    // Lower case, so that a suffix such as PNG takes the quick way too.
    const QByteArray suffix = QFileInfo(path).suffix().toLower().toLatin1();
    if (suffix == "png" || suffix == "bmp") {
        QImageReader named(path, suffix);
        // With detection off the reader trusts the given format; a file that is really something
        // else comes back null and goes to the general reading below.
        named.setAutoDetectImageFormat(false);
        QImage image = named.read();
        if (!image.isNull())
            return image;
    }
    return QImage(path);
}

} // namespace

// Decodes a picture held in memory. With no file name to go by, the first bytes choose the format,
// and other content or a failed read leaves Qt to detect it. The result is null when nothing can
// read the bytes.
QImage CRenderEngine::DecodeImage(const QByteArray& bytes)
{
    static const QByteArray png("\x89PNG\r\n\x1a\n", 8);
    // Two letters are a weak sign of a BMP, so a match that then fails to decode is not final.
    const char* format = bytes.startsWith(png) ? "png" : bytes.startsWith("BM") ? "bmp" : nullptr;
    if (format) {
        QBuffer buffer;
        buffer.setData(bytes);
        // QImageReader reads from the device, which has to be open by then.
        buffer.open(QIODevice::ReadOnly);
        QImageReader named(&buffer, format);
        named.setAutoDetectImageFormat(false);
        QImage image = named.read();
        if (!image.isNull())
            return image;
    }
    return QImage::fromData(bytes);
}

// Returns the picture for a file name, from the cache if it is there. The image is null when the
// name resolves to nothing or the file cannot be decoded.
QImage CRenderEngine::LoadImage(const std::wstring& file, CPaintManagerUI* manager)
{
    std::wstring path = ResolveImagePath(file, manager);
    if (path.empty())
        return QImage();
    {
        // The lock covers the lookup alone, so a slow decode does not hold up other threads. Two
        // of them may then read the same file, and the later Put replaces the earlier one.
        std::lock_guard<std::mutex> lock(g_cacheMutex);
        QImage cached;
        if (Cache().Find(path, cached))
            return cached;
    }
    QImage img = ReadImageFile(QString::fromStdWString(path));
    // Failures are not cached: a file that is missing or half written now is tried again at the
    // next drawing.
    if (img.isNull())
        return img;
    std::lock_guard<std::mutex> lock(g_cacheMutex);
    Cache().Put(path, img);
    return img;
}

// Lowering the limit drops pictures at once, those drawn longest ago first.
void CRenderEngine::SetImageCacheLimit(std::size_t bytes)
{
    std::lock_guard<std::mutex> lock(g_cacheMutex);
    Cache().SetLimit(bytes);
}

std::size_t CRenderEngine::GetImageCacheLimit()
{
    std::lock_guard<std::mutex> lock(g_cacheMutex);
    return Cache().Limit();
}

// Can exceed the limit when a single picture is larger than it.
std::size_t CRenderEngine::GetImageCacheBytes()
{
    std::lock_guard<std::mutex> lock(g_cacheMutex);
    return Cache().Bytes();
}

std::size_t CRenderEngine::GetImageCacheCount()
{
    std::lock_guard<std::mutex> lock(g_cacheMutex);
    return Cache().Count();
}

// Makes the next drawing read the file again, for example after its content has changed. The cache
// key depends on the folder through which the name was resolved, so the name is tried as written,
// as resolved without a window, and as the ending of any cached path.
void CPaintManagerUI::RemoveImage(const std::wstring& file)
{
    std::wstring key = path::Slashes(file);
    // Done before locking, since it looks at the disk and does not need the cache.
    std::wstring resolved = CRenderEngine::ResolveImagePath(file, nullptr);
    std::lock_guard<std::mutex> lock(g_cacheMutex);
    Cache().Erase(key);
    if (!resolved.empty())
        Cache().Erase(resolved);
    // Entries resolved through a window's own folder end with the same name.
    Cache().EraseIf([&key](const std::wstring& k) {
        // The slash test keeps whole names apart: a.png matches /skin/a.png but not /skin/ba.png.
        // The length test comes first because the index below would otherwise wrap around. A file
        // of the same name in another folder goes too, which costs only another read.
        return k.size() > key.size() && k.compare(k.size() - key.size(), key.size(), key) == 0 &&
               k[k.size() - key.size() - 1] == L'/';
    });
}

// Images already handed out remain usable, since each QImage holds its own reference to the
// pixels.
void CPaintManagerUI::RemoveAllImages()
{
    std::lock_guard<std::mutex> lock(g_cacheMutex);
    Cache().Clear();
}

// Draws an image string into rcItem, with modify overriding its dest, source and fade for this
// call. The result tells whether the picture could be loaded, not whether anything was drawn: it
// is also true for a null hDC, an empty area or one outside rcPaint. A null hDC can therefore be
// used to ask whether the picture exists.
bool CRenderEngine::DrawImageString(HDC hDC, CPaintManagerUI* manager, const RECT& rcItem, const RECT& rcPaint,
                                    const std::wstring& image, const std::wstring& modify)
{
    TDrawInfo info;
    if (!ParseImageString(image, &info))
        return false;
    if (!modify.empty()) {
        TDrawInfo mod;
        // The leading pair makes the string contain an equals sign, so modify is always read as
        // pairs; mod.file is not used. Other keys in modify, such as corner or hole, have no
        // effect.
        ParseImageString(L"file='x' " + modify, &mod);
        if (mod.hasDest) {
            info.dest = mod.dest;
            info.hasDest = true;
            info.destCenter = mod.destCenter;
        }
        if (mod.hasSource) {
            info.source = mod.source;
            info.hasSource = true;
        }
        // A fade of 255 counts as not given, so modify cannot turn a faded image opaque again.
        if (mod.fade != 255)
            info.fade = mod.fade;
    }
    QImage img = LoadImage(info.file, manager);
    if (img.isNull())
        return false;
    if (!hDC)
        return true;
    QRect item = ToQRect(rcItem);
    QRect dst = item;
    if (info.hasDest) {
        if (info.destCenter) {
            // Only the size of dest matters here. In an item 100 wide, a dest 20 wide starts 40
            // from the left, wherever dest itself was placed.
            int w = info.dest.right - info.dest.left, h = info.dest.bottom - info.dest.top;
            dst = QRect(item.left() + (item.width() - w) / 2, item.top() + (item.height() - h) / 2, w, h);
        } else {
            // An ordinary dest is relative to the item's top left corner.
            dst = QRect(item.left() + info.dest.left, item.top() + info.dest.top, info.dest.right - info.dest.left,
                        info.dest.bottom - info.dest.top);
        }
    }
    QRect src = info.hasSource ? ToQRect(info.source) : img.rect();
    // Cuts a source that reaches beyond the picture. The target is not cut with it, so what is
    // left is stretched over all of dst.
    src = src.intersected(img.rect());
    if (src.isEmpty() || dst.isEmpty())
        return true;
    // An empty rcPaint means the caller gave no area to limit the drawing, and the test is
    // skipped.
    QRect paint = ToQRect(rcPaint);
    if (!paint.isEmpty() && !dst.intersects(paint))
        return true;
    hDC->save();
    hDC->setRenderHint(QPainter::SmoothPixmapTransform, true);
    // This sets the painter's opacity and does not multiply it with one already set; restore
    // brings the old value back.
    if (info.fade < 255)
        hDC->setOpacity(info.fade / 255.0);
    // The corner's four numbers are margins measured inwards from each side, not the coordinates
    // of a rectangle.
    const RECT& c = info.corner;
    if (c.left == 0 && c.top == 0 && c.right == 0 && c.bottom == 0) {
        DrawImageRect(hDC, img, dst, src, info.xtiled, info.ytiled);
    } else {
        // Nine-grid: corners keep their size, edges and middle stretch.
        int sl = c.left, st = c.top, sr = c.right, sb = c.bottom;
        // The four cut lines on each axis, the last one just past the edge. A source 30 wide with
        // side margins of 5 is cut at 0, 5, 25 and 30, and a target 100 wide at 0, 5, 95 and 100,
        // so a middle of 20 pixels fills 90.
        int xs[4] = {src.left(), src.left() + sl, src.right() + 1 - sr, src.right() + 1};
        int ys[4] = {src.top(), src.top() + st, src.bottom() + 1 - sb, src.bottom() + 1};
        int xd[4] = {dst.left(), dst.left() + sl, dst.right() + 1 - sr, dst.right() + 1};
        int yd[4] = {dst.top(), dst.top() + st, dst.bottom() + 1 - sb, dst.bottom() + 1};
        for (int yi = 0; yi < 3; ++yi)
            for (int xi = 0; xi < 3; ++xi) {
                // With hole set the middle is left out and whatever lies under it keeps showing.
                if (info.hole && xi == 1 && yi == 1)
                    continue;
                // QRect built from two points includes both, hence the minus 1. If the target is
                // narrower than both margins, its middle gets a negative width and is skipped
                // while the corners overlap: margins of 5 in a width of 8 cover 0 to 4 and 3 to 7.
                QRect s(QPoint(xs[xi], ys[yi]), QPoint(xs[xi + 1] - 1, ys[yi + 1] - 1));
                QRect d(QPoint(xd[xi], yd[yi]), QPoint(xd[xi + 1] - 1, yd[yi + 1] - 1));
                // Tiling applies along the edges and in the middle; a corner is not repeated.
                DrawImageRect(hDC, img, d, s, info.xtiled && xi == 1, info.ytiled && yi == 1);
            }
    }
    hDC->restore();
    return true;
}

// A colour with zero alpha draws nothing, so 0 works as no colour.
void CRenderEngine::DrawColor(HDC hDC, const RECT& rc, DWORD color)
{
    if (!hDC || (color >> 24) == 0)
        return;
    hDC->fillRect(ToQRect(rc), QColor::fromRgba(color));
}

// Draws a frame that lies wholly inside rc.
void CRenderEngine::DrawRect(HDC hDC, const RECT& rc, int size, DWORD color)
{
    if (!hDC || size <= 0)
        return;
    hDC->save();
    QPen pen(QColor::fromRgba(color));
    pen.setWidth(size);
    // Mitred joins keep the outer corners square when the frame is thicker than one pixel.
    pen.setJoinStyle(Qt::MiterJoin);
    hDC->setPen(pen);
    hDC->setBrush(Qt::NoBrush);
    // A pen paints half its width on either side of the path, so the path moves inwards by that
    // half. For a size of 2 on 0 to 10 it runs from 1 to 9 and the stroke covers exactly 0 to 10.
    double half = size / 2.0;
    hDC->drawRect(QRectF(rc.left + half, rc.top + half, rc.right - rc.left - size, rc.bottom - rc.top - size));
    hDC->restore();
}

// A size of 0 or less fills the shape with the colour; a positive size draws only an outline that
// wide.
void CRenderEngine::DrawRoundRect(HDC hDC, const RECT& rc, int size, int width, int height, DWORD color)
{
    if (!hDC)
        return;
    hDC->save();
    hDC->setRenderHint(QPainter::Antialiasing, true);
    QRectF r(rc.left, rc.top, rc.right - rc.left, rc.bottom - rc.top);
    if (size <= 0) {
        hDC->setPen(Qt::NoPen);
        hDC->setBrush(QColor::fromRgba(color));
    } else {
        QPen pen(QColor::fromRgba(color));
        pen.setWidth(size);
        hDC->setPen(pen);
        hDC->setBrush(Qt::NoBrush);
        // Keeps the whole stroke inside rc, as in DrawRect.
        r.adjust(size / 2.0, size / 2.0, -size / 2.0, -size / 2.0);
    }
    // The width and height given are those of the full corner ellipse, while Qt takes radii, hence
    // the halves.
    hDC->drawRoundedRect(r, width / 2.0, height / 2.0);
    hDC->restore();
}

namespace {

// The resolution a font made without a device measures at, as Qt takes it.
int DefaultDpi()
{
    if (QCoreApplication::testAttribute(Qt::AA_Use96Dpi))
        return 96;
    if (const QScreen* screen = QGuiApplication::primaryScreen())
        return qRound(screen->logicalDotsPerInchY());
    return 100;
}

// Whether the painter draws a text laid out alone as QPainter::drawText lays
// it out in one line: no alignment it mirrors, no decoration drawn after the
// line, and the measure of the cut the painter's.
bool PainterDrawsOneLine(QPainter* p)
{
    if (p->layoutDirection() == Qt::RightToLeft)
        return false;
    const QFont& f = p->font();
    if (f.underline() || f.overline() || f.strikeOut())
        return false;
    // On a device of another resolution the painter scales its font to that device, and widths
    // measured by QFontMetrics without a device would not match what is drawn.
    return p->device() && p->device()->logicalDpiY() == DefaultDpi();
}

// Whether QPainter::drawText lays the text out in one line exactly as a
// layout of it alone does: no character it replaces or breaks lines at, no
// trailing space (measured by the cut, left out of the line's width), and
// the painter drawing it so.
bool DrawnAsOneLine(QPainter* p, const QString& text)
{
    if (text.isEmpty() || text.back().isSpace())
        return false;
    for (const QChar c : text) {
        const char16_t u = c.unicode();
        // Control characters such as tab and newline, and the Unicode line and paragraph
        // separators, are among those that send the text to QPainter::drawText.
        if (u < 0x20 || u == 0x9c || u == 0x2028 || u == 0x2029)
            return false;
    }
    return PainterDrawsOneLine(p);
}

// The text laid out in one line, as wide as it is.
std::shared_ptr<QTextLayout> LayOutLine(QPainter* p, const QString& text)
{
    auto layout = std::make_shared<QTextLayout>(text, p->font());
    QTextOption option;
    option.setTextDirection(p->layoutDirection());
    // The line starts at 0 in the layout; DrawLine does the aligning, so one layout serves any
    // rectangle.
    option.setAlignment(Qt::AlignLeft);
    layout->setTextOption(option);
    // Keeps the shaped glyphs after endLayout, so that drawing the line again does not shape the
    // text again.
    layout->setCacheEnabled(true);
    layout->beginLayout();
    QTextLine line = layout->createLine();
    // Far wider than a label, so the line takes the whole text without wrapping; callers still
    // check its length.
    line.setLineWidth(0x01000000);
    line.setPosition(QPointF(0, 0));
    layout->endLayout();
    return layout;
}

// Draws the laid out line inside r as QPainter::drawText(r, align, text)
// places and clips it.
void DrawLine(QPainter* p, const QRect& rect, int align, const QTextLine& line)
{
    const QRectF r(rect);
    const qreal height = line.ascent() + line.descent();
    const qreal width = line.naturalTextWidth();
    qreal yoff = 0;
    if (align & Qt::AlignBottom)
        yoff = r.height() - height;
    else if (align & Qt::AlignVCenter)
        yoff = (r.height() - height) / 2;
    qreal xoff = 0;
    if (align & Qt::AlignRight)
        xoff = r.width() - width;
    else if (align & Qt::AlignHCenter)
        xoff = (r.width() - width) / 2;
    // Clipping is set up only when the text sticks out of the rectangle, which saves a save and
    // restore for text that fits.
    const bool clip = !r.contains(QRectF(r.x() + xoff, r.y() + yoff, width, height));
    if (clip) {
        p->save();
        // Intersecting keeps the clip the painter already has, so the text cannot spill outside
        // the area being painted.
        p->setClipRect(r, Qt::IntersectClip);
    }
    // The offset is worked out anew because the advance used for placing can differ from the
    // natural width used for the clip test.
    const qreal advance = line.horizontalAdvance();
    xoff = 0;
    if (align & Qt::AlignRight)
        xoff = r.width() - advance;
    else if (align & Qt::AlignHCenter)
        xoff = (r.width() - advance) / 2;
    line.draw(p, QPointF(r.x() + xoff, r.y() + yoff));
    if (clip)
        p->restore();
}

// Below this many pixels to spare, a line's width is not trusted to say
// that the cut leaves the text whole.
constexpr qreal kFitMargin = 2;

} // namespace

// Draws text in rc, cut with an ellipsis where the style asks for it. The caller may pass an
// elision, which keeps the cut text and, where possible, its laid out line for the next call with
// the same text, width, style and font. Neither colour nor position is part of that match, because
// both are applied anew on each drawing.
void CRenderEngine::DrawText(HDC hDC, CPaintManagerUI* manager, RECT rc, const std::wstring& text, DWORD color,
                             int font, UINT style, TElidedText* elision)
{
    if (!hDC || text.empty())
        return;
    hDC->save();
    QFont f = FontOf(manager, font);
    hDC->setFont(f);
    hDC->setPen(QColor::fromRgba(color));
    QString t;
    QRect r = ToQRect(rc);
    // Text that may wrap onto several lines is not cut, so it takes the plain way at the bottom.
    if ((style & DT_END_ELLIPSIS) && (style & DT_SINGLELINE || !(style & DT_WORDBREAK))) {
        // The two cheap comparisons come first, so a changed width or style is noticed before the
        // text is compared.
        if (elision && elision->width == r.width() && elision->style == style && elision->text == text &&
            elision->font == f) {
            // The line kept was laid out for a painter as this one.
            if (elision->line && PainterDrawsOneLine(hDC)) {
                DrawLine(hDC, r, QtAlign(style), elision->line->lineAt(0));
                hDC->restore();
                return;
            }
            // The cut is known but there is no line to draw from, so the measuring is saved and
            // drawText does the rest.
            t = elision->elided;
        } else {
            t = QString::fromStdWString(text);
            // Cutting measures the text and drawing shapes it again: a text
            // that surely fits is shaped once, measured and drawn from one
            // layout.
            if (DrawnAsOneLine(hDC, t)) {
                std::shared_ptr<QTextLayout> layout = LayOutLine(hDC, t);
                const QTextLine line = layout->lineAt(0);
                // The line must hold the whole text and leave the margin free. In a width of 100 a
                // line of 98 is drawn here, while one of 98.5 goes on to the exact cut.
                if (layout->lineCount() == 1 && line.isValid() && line.textLength() == t.size() &&
                    line.naturalTextWidth() <= r.width() - kFitMargin) {
                    if (elision)
                        *elision = TElidedText{text, r.width(), style, f, t, std::move(layout)};
                    // The line points into its layout, which stays alive in the local pointer or,
                    // once moved, in the elision.
                    DrawLine(hDC, r, QtAlign(style), line);
                    hDC->restore();
                    return;
                }
            }
            // Returns the text unchanged if it fits after all.
            t = QFontMetrics(f).elidedText(t, Qt::ElideRight, r.width());
            // The cut text is drawn from a line kept for the next drawing.
            if (elision && DrawnAsOneLine(hDC, t)) {
                std::shared_ptr<QTextLayout> layout = LayOutLine(hDC, t);
                if (layout->lineCount() == 1 && layout->lineAt(0).textLength() == t.size()) {
                    *elision = TElidedText{text, r.width(), style, f, t, std::move(layout)};
                    // Read through the elision, because the local pointer was moved from and is
                    // null now.
                    DrawLine(hDC, r, QtAlign(style), elision->line->lineAt(0));
                    hDC->restore();
                    return;
                }
            }
            // Kept with no line: the next drawing reuses the cut text but goes through drawText.
            if (elision)
                *elision = TElidedText{text, r.width(), style, f, t, nullptr};
        }
    } else {
        t = QString::fromStdWString(text);
    }
    hDC->drawText(r, QtAlign(style), t);
    hDC->restore();
}

namespace {

// One piece of marked-up text. For an Image, text holds the image's file name; gap is in pixels
// and counts only for a Gap.
struct HtmlRun {
    enum Kind { Text, Image, Gap } kind;
    QString text;
    int gap = 0;
};

// Splits text at tags in braces: {i name} is an image and {x number} a gap. Hi{x 4}{i a.png} gives
// the text Hi, a gap of 4 and the image a.png. Drawing and measuring both use this split, so they
// agree on what takes up room.
std::vector<HtmlRun> ParseHtml(const std::wstring& text)
{
    std::vector<HtmlRun> out;
    QString pending;
    // Has to run before a tag's run is added, so that the text in front of the tag keeps its
    // place.
    auto flush = [&]() {
        if (!pending.isEmpty()) {
            out.push_back(HtmlRun{HtmlRun::Text, pending, 0});
            pending.clear();
        }
    };
    size_t i = 0;
    while (i < text.size()) {
        if (text[i] == L'{') {
            size_t end = text.find(L'}', i);
            // An opening brace that is not closed, or an empty pair of braces, is kept as ordinary
            // text.
            if (end != std::wstring::npos && end > i + 1) {
                std::wstring tag = text.substr(i + 1, end - i - 1);
                std::wstring arg = tag.size() > 2 ? tag.substr(2) : std::wstring();
                while (!arg.empty() && arg[0] == L' ')
                    arg.erase(0, 1);
                // The letter must stand alone or be followed by a space, so {item} is not taken
                // for an image.
                if (tag[0] == L'i' && (tag.size() == 1 || tag[1] == L' ')) {
                    flush();
                    out.push_back(HtmlRun{HtmlRun::Image, QString::fromStdWString(arg), 0});
                } else if (tag[0] == L'x' && (tag.size() == 1 || tag[1] == L' ')) {
                    flush();
                    out.push_back(HtmlRun{HtmlRun::Gap, QString(), static_cast<int>(ParseLong(arg))});
                }
                // Other tags are not used by our texts and are dropped.
                i = end + 1;
                continue;
            }
        }
        pending += QChar(static_cast<char16_t>(text[i]));
        ++i;
    }
    flush();
    return out;
}

} // namespace

// Draws the runs from left to right on one line, without wrapping or cutting. Each run is centred
// vertically, whatever vertical flag the style has.
void CRenderEngine::DrawHtmlText(HDC hDC, CPaintManagerUI* manager, RECT rc, const std::wstring& text, DWORD color,
                                 int font, UINT style)
{
    if (!hDC || text.empty())
        return;
    QFont f = FontOf(manager, font);
    QFontMetrics fm(f);
    auto runs = ParseHtml(text);
    // The full width is needed before the first run can be placed. Measuring loads the images as
    // well, so the loop below usually finds them in the cache.
    SIZE total = GetTextSize(manager, text, font, true);
    QRect r = ToQRect(rc);
    int x = r.left();
    if (style & DT_CENTER)
        x = r.left() + (r.width() - total.cx) / 2;
    else if (style & DT_RIGHT)
        x = r.right() + 1 - total.cx;
    hDC->save();
    hDC->setFont(f);
    hDC->setPen(QColor::fromRgba(color));
    for (const auto& p : runs) {
        if (p.kind == HtmlRun::Gap) {
            x += p.gap;
        } else if (p.kind == HtmlRun::Image) {
            QImage img = LoadImage(p.text.toStdWString(), manager);
            // An image that cannot be loaded takes no room, just as GetTextSize counts it with a
            // width of 0.
            if (!img.isNull()) {
                int y = r.top() + (r.height() - img.height()) / 2;
                hDC->drawImage(QPoint(x, y), img);
                x += img.width();
            }
        } else {
            int w = fm.horizontalAdvance(p.text);
            // The rectangle is one pixel wider than the measured width, to leave room for a width
            // that was rounded down; x still moves on by the measured width alone.
            hDC->drawText(QRect(x, r.top(), w + 1, r.height()), Qt::AlignLeft | Qt::AlignVCenter, p.text);
            x += w;
        }
    }
    hDC->restore();
}

// Measures text as a single line. Empty text has no width but still the height of the font.
SIZE CRenderEngine::GetTextSize(CPaintManagerUI* manager, const std::wstring& text, int font, bool html)
{
    QFont f = FontOf(manager, font);
    QFontMetrics fm(f);
    if (!html)
        return SIZE{fm.horizontalAdvance(QString::fromStdWString(text)), fm.height()};
    long w = 0, h = fm.height();
    for (const auto& p : ParseHtml(text)) {
        if (p.kind == HtmlRun::Gap)
            w += p.gap;
        else if (p.kind == HtmlRun::Image) {
            QImage img = LoadImage(p.text.toStdWString(), manager);
            w += img.width();
            // The height is that of the font unless an image is taller.
            h = std::max<long>(h, img.height());
        } else
            w += fm.horizontalAdvance(p.text);
    }
    return SIZE{w, h};
}

} // namespace DuiLib
