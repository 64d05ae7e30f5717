// The face picker's controls: CEmojiUI draws one page of faces in a grid and
// reports the face clicked ("emojiselect", lParam the face index); CEmojiExUI
// pages it with the mouse wheel and a scroll bar whose positions run in pixels
// of page height. User-interface thread only.
#pragma once

#include <duilib/UIlib.h>

#include <QImage>

#include <map>
#include <string>

namespace DuiLib {

class CEmojiUI : public CControlUI {
public:
    LPCTSTR GetClass() const override { return L"EmojiUI"; }
    void* GetInterface(const std::wstring& name) override;
    void DoEvent(TEventUI& event) override;
    void SetAttribute(LPCTSTR name, LPCTSTR value) override;
    void PaintBkImage(HDC hDC) override;

    // Loads the pictures of the face table (face index -> file); a file that
    // cannot be read or is no picture leaves its cell empty.
    void SetFaces(const std::map<int, std::wstring>& faces);
    void SetPage(int page);
    int GetPage() const { return m_page; }
    int GetHotCell() const { return m_hot; }
    bool HasFace(int index) const { return m_images.count(index) != 0; }

    int CellsPerPage() const { return m_lines * m_columns; }
    int PageHeight() const { return m_itemHeight * m_lines; }
    int PageCount() const { return PageCountFor(m_faceCount, m_lines, m_columns); }
    // The cell of the page under a point of the window; -1 for none.
    int CellAt(POINT pt) const;

    // Pages needed for faces in a grid of lines x columns (0 without cells).
    static int PageCountFor(int faces, int lines, int columns);

private:
    int m_itemWidth = 0;
    int m_itemHeight = 0;
    int m_lines = 0;
    int m_columns = 0;
    int m_hot = -1;
    int m_page = 0;
    int m_faceCount = 0;
    std::map<int, QImage> m_images;
};

class CEmojiExUI : public CHorizontalLayoutUI {
public:
    CEmojiExUI();
    LPCTSTR GetClass() const override { return L"EmojiExUI"; }
    void DoEvent(TEventUI& event) override;
    void SetAttribute(LPCTSTR name, LPCTSTR value) override;

    void SetFaces(const std::map<int, std::wstring>& faces);
    CEmojiUI* Grid() const { return m_grid; }
    CScrollBarUI* ScrollBar() const { return m_bar; }
    // One page up or down, kept within the pages.
    void Wheel(bool up);
    // The scroll bar let go at a position: it goes to the nearest page.
    void SnapToPage();
    // Shows the page the scroll bar's position would snap to.
    void ShowPageOfPosition(int position);

    // A position moved to a whole page of height h: down, or up past half.
    static int SnapPosition(int position, int h);

private:
    CEmojiUI* m_grid;
    CScrollBarUI* m_bar;
};

} // namespace DuiLib
