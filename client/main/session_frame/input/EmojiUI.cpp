/*
 * Draws the face grid and pages through it. The bar's scroll position, in pixels, decides the
 * page: a wheel turn or a drag changes the position, ShowPageOfPosition turns it into a page
 * number, and the grid repaints with the pictures of that page. Wheel events over the grid are
 * handed to its parent, so they reach the pager's Wheel. A click takes the opposite way, from
 * point to cell to face index, and leaves as a notification. The grid's attributes must be set
 * before the pager's SetFaces, which derives the scroll range from them.
 */
#include "main/session_frame/input/EmojiUI.h"

#include <QFile>
#include <QPainter>

#include <algorithm>
#include <cwchar>

namespace DuiLib {

namespace {

const QColor kGridColour(224, 224, 224);
const QColor kHotColour(101, 160, 255);

// The bar tells its pager when a drag moves it and when it is let go.
class CEmojiScrollBar : public CScrollBarUI {
public:
    explicit CEmojiScrollBar(CEmojiExUI* pager) : m_pager(pager) {}
    void DoEvent(TEventUI& event) override
    {
        // The base class handles the event first, so that GetScrollPos is read after its changes.
        // A move without a drag leaves the position as it was and merely shows the same page
        // again.
        CScrollBarUI::DoEvent(event);
        if (event.Type == UIEVENT_MOUSEMOVE)
            m_pager->ShowPageOfPosition(GetScrollPos());
        else if (event.Type == UIEVENT_BUTTONUP)
            m_pager->SnapToPage();
    }

private:
    // Not owned: the pager creates the bar and passes itself.
    CEmojiExUI* m_pager;
};

int ToInt(LPCTSTR value)
{
    // Text that does not start with a number gives 0, which for a grid attribute means no cells.
    return static_cast<int>(std::wcstol(value, nullptr, 10));
}

} // namespace

// ---- the grid ------------------------------------------------------------------------

void* CEmojiUI::GetInterface(const std::wstring& name)
{
    return name == L"Emoji" ? this : CControlUI::GetInterface(name);
}

void CEmojiUI::SetAttribute(LPCTSTR name, LPCTSTR value)
{
    const std::wstring key = name;
    if (key == L"itemwidth")
        m_itemWidth = ToInt(value);
    else if (key == L"itemheight")
        m_itemHeight = ToInt(value);
    else if (key == L"line")
        m_lines = ToInt(value);
    else if (key == L"column")
        m_columns = ToInt(value);
    CControlUI::SetAttribute(name, value);
}

int CEmojiUI::PageCountFor(int faces, int lines, int columns)
{
    const int cells = lines * columns;
    // Rounds up, so a partly filled last page counts: 100 faces in 4 x 7 cells give (100 + 27) /
    // 28 = 4 pages. The test also keeps a grid without cells from dividing by zero.
    return cells <= 0 ? 0 : (faces + cells - 1) / cells;
}

void CEmojiUI::SetFaces(const std::map<int, std::wstring>& faces)
{
    m_images.clear();
    // Counts the table's entries, not the pictures loaded, so an unreadable file leaves a gap
    // without shifting later faces or changing the page count. Painting looks faces up by page and
    // cell, so the keys should run from 0 without holes.
    m_faceCount = static_cast<int>(faces.size());
    for (const auto& face : faces) {
        QFile file(QString::fromStdWString(face.second));
        if (!file.open(QIODevice::ReadOnly))
            continue;
        const QByteArray bytes = file.readAll();
        // A short read is dropped here instead of being decoded as a truncated picture.
        if (bytes.isEmpty() || bytes.size() != file.size())
            continue;
        QImage image;
        if (image.loadFromData(bytes))
            m_images[face.first] = image;
    }
    Invalidate();
}

void CEmojiUI::SetPage(int page)
{
    // Not checked against the page count; the pager clamps before calling. A page past the end
    // finds no pictures and paints an empty grid.
    m_page = page;
    Invalidate();
}

int CEmojiUI::CellAt(POINT pt) const
{
    const RECT& rc = GetPos();
    // Points left of or above the grid must go before the division, which truncates towards zero:
    // 5 pixels left of a 30 pixel wide cell, -5 / 30 would give column 0.
    if (m_itemWidth <= 0 || m_itemHeight <= 0 || pt.x < rc.left || pt.y < rc.top)
        return -1;
    const int column = static_cast<int>(pt.x - rc.left) / m_itemWidth;
    const int line = static_cast<int>(pt.y - rc.top) / m_itemHeight;
    if (column >= m_columns || line >= m_lines)
        return -1;
    return line * m_columns + column;
}

void CEmojiUI::DoEvent(TEventUI& event)
{
    switch (event.Type) {
    case UIEVENT_MOUSEMOVE:
        m_hot = CellAt(event.ptMouse);
        Invalidate();
        return;
    case UIEVENT_MOUSELEAVE:
        if (IsEnabled()) {
            m_hot = -1;
            Invalidate();
        }
        return;
    case UIEVENT_MOUSEENTER:
        if (IsEnabled())
            Invalidate();
        return;
    case UIEVENT_BUTTONUP: {
        m_hot = CellAt(event.ptMouse);
        // Turns the cell into a face index: cell 3 of page 1 with 28 cells per page is face 31.
        // Without a cell, -1 would yield 27, a face of the page before, hence the test of m_hot
        // below.
        const int index = m_page * CellsPerPage() + m_hot;
        if (m_hot >= 0 && HasFace(index) && m_pManager)
            m_pManager->SendNotify(this, L"emojiselect", 0, static_cast<LPARAM>(index));
        return;
    }
    case UIEVENT_SCROLLWHEEL:
        // The pager turns the pages.
        if (m_pParent) {
            m_pParent->DoEvent(event);
            return;
        }
        break;
    default:
        break;
    }
    CControlUI::DoEvent(event);
}

void CEmojiUI::PaintBkImage(HDC hDC)
{
    if (!hDC)
        return;
    const RECT& rc = GetPos();
    hDC->save();
    hDC->setPen(QPen(kGridColour, 1));
    // Starts at 1 because only the lines between cells are drawn, not the outer border.
    for (int c = 1; c < m_columns; ++c) {
        const int x = static_cast<int>(rc.left) + c * m_itemWidth;
        hDC->drawLine(x, static_cast<int>(rc.top), x, static_cast<int>(rc.bottom) - 1);
    }
    for (int l = 1; l < m_lines; ++l) {
        const int y = static_cast<int>(rc.top) + l * m_itemHeight;
        hDC->drawLine(static_cast<int>(rc.left), y, static_cast<int>(rc.right) - 1, y);
    }
    hDC->setRenderHint(QPainter::Antialiasing);
    hDC->setRenderHint(QPainter::SmoothPixmapTransform);
    // Without columns this is 0, so neither the loop nor the hot frame below reaches a division by
    // m_columns.
    const int cells = CellsPerPage();
    for (int k = 0; k < cells; ++k) {
        const auto face = m_images.find(m_page * cells + k);
        if (face == m_images.end())
            continue;
        const QRect cell(static_cast<int>(rc.left) + (k % m_columns) * m_itemWidth,
                         static_cast<int>(rc.top) + (k / m_columns) * m_itemHeight, m_itemWidth, m_itemHeight);
        // A little air around each face.
        hDC->drawImage(cell.adjusted(4, 4, -4, -4), face->second);
    }
    if (m_hot >= 0 && m_hot < cells) {
        // Smoothing is switched off again for a sharp one pixel frame. The size is one less than
        // the cell's because drawRect adds the pen width: 29 covers 30 pixels.
        hDC->setRenderHint(QPainter::Antialiasing, false);
        hDC->setPen(QPen(kHotColour, 1));
        hDC->setBrush(Qt::NoBrush);
        hDC->drawRect(static_cast<int>(rc.left) + (m_hot % m_columns) * m_itemWidth,
                      static_cast<int>(rc.top) + (m_hot / m_columns) * m_itemHeight, m_itemWidth - 1,
                      m_itemHeight - 1);
    }
    hDC->restore();
}

// ---- the pager -----------------------------------------------------------------------

CEmojiExUI::CEmojiExUI() : m_grid(new CEmojiUI), m_bar(new CEmojiScrollBar(this))
{
    // The grid first, the bar at its right.
    Add(m_grid);
    Add(m_bar);
}

// Passes the skin's attributes on to both children as well as to the layout. The name is held back
// so that a search for it finds the pager and not a child.
void CEmojiExUI::SetAttribute(LPCTSTR name, LPCTSTR value)
{
    const std::wstring key = name;
    // Position and size are the pager's own.
    if (key != L"name" && key != L"pos" && key != L"width" && key != L"height" && key != L"padding" &&
        key != L"inset") {
        m_grid->SetAttribute(name, value);
        m_bar->SetAttribute(name, value);
    }
    if (key == L"scrollwidth")
        m_bar->SetFixedWidth(ToInt(value));
    CHorizontalLayoutUI::SetAttribute(name, value);
}

void CEmojiExUI::SetFaces(const std::map<int, std::wstring>& faces)
{
    m_grid->SetFaces(faces);
    // Each page starts at a multiple of the page height, so the range ends at the start of the
    // last one: 4 pages of 120 pixels give 360. The grid must have its new faces by now, since
    // PageCount depends on them.
    m_bar->SetScrollRange(std::max(0, m_grid->PageCount() - 1) * m_grid->PageHeight());
    m_bar->SetLineSize(m_grid->PageHeight());
}

void CEmojiExUI::ShowPageOfPosition(int position)
{
    const int h = m_grid->PageHeight();
    if (h <= 0)
        return;
    const int last = std::max(0, m_grid->PageCount() - 1);
    // The snapped position is a multiple of h, so the division is exact: with h = 120, position
    // 200 snaps to 240, page 2. The clamp covers positions outside the pages.
    m_grid->SetPage(std::clamp(SnapPosition(position, h) / h, 0, last));
}

int CEmojiExUI::SnapPosition(int position, int h)
{
    if (h <= 0)
        return position;
    const int rest = position % h;
    // Exactly half stays down: with h = 120, position 60 goes to 0 and 61 to 120.
    return position - rest + (rest > h / 2 ? h : 0);
}

void CEmojiExUI::SnapToPage()
{
    const int snapped = SnapPosition(m_bar->GetScrollPos(), m_grid->PageHeight());
    m_bar->SetScrollPos(snapped, false);
    // Reads the position back from the bar, so the page follows what the bar holds after the call.
    ShowPageOfPosition(m_bar->GetScrollPos());
}

void CEmojiExUI::Wheel(bool up)
{
    const int h = m_grid->PageHeight();
    m_bar->SetScrollPos(m_bar->GetScrollPos() + (up ? -h : h), false);
    ShowPageOfPosition(m_bar->GetScrollPos());
}

void CEmojiExUI::DoEvent(TEventUI& event)
{
    // Handled here and not passed on, so the layout does not act on the same wheel turn.
    if (event.Type == UIEVENT_SCROLLWHEEL) {
        // wParam carries the wheel delta: positive rolls up.
        Wheel(static_cast<int>(event.wParam) > 0);
        return;
    }
    CHorizontalLayoutUI::DoEvent(event);
}

} // namespace DuiLib
