/*
 * Fits the height of the category grids to the width of the list that holds them. On a new
 * position the list asks each grid what its cells need, fixes that height, and then lets the base
 * layout place everything. GetInterface answers a class's own name and passes other names to the
 * base.
 */
#include "main/work/WorkControls.h"

namespace DuiLib {

LPCTSTR CVerticalWorkUI::GetClass() const { return L"VerticalWorkUI"; }

void* CVerticalWorkUI::GetInterface(const std::wstring& name)
{
    if (name == L"VerticalWork")
        return this;
    return CVerticalLayoutUI::GetInterface(name);
}

void CVerticalWorkUI::SetPos(RECT rc, bool bNeedInvalidate)
{
    const int width = static_cast<int>(rc.right - rc.left);
    for (int i = 0; i < GetCount(); ++i) {
        CControlUI* child = GetItemAt(i);
        if (std::wstring(child->GetClass()) == L"WorkLayoutUI")
            child->SetFixedHeight(static_cast<CWorkLayoutUI*>(child)->GetRequiredHeight(width));
    }
    // The base call comes last because it places the children by the heights fixed above.
    CVerticalLayoutUI::SetPos(rc, bNeedInvalidate);
}

CWorkLayoutUI::CWorkLayoutUI() { SetItemSize(SIZE{kItemWidth, kItemHeight}); }

LPCTSTR CWorkLayoutUI::GetClass() const { return L"WorkLayoutUI"; }

void* CWorkLayoutUI::GetInterface(const std::wstring& name)
{
    if (name == L"WorkLayout")
        return this;
    return CTileLayoutUI::GetInterface(name);
}

int CWorkLayoutUI::GetRequiredHeight(int width)
{
    int columns = 0;
    // Width 312 leaves 208, then 104, and stops at 2 columns; 5 cells then take 3 rows, 273 pixels
    // before insets.
    for (int rest = width; rest > kItemWidth; rest -= kItemWidth)
        ++columns;
    if (columns == 0)
        return 0;
    const int count = GetCount();
    const int rows = (count + columns - 1) / columns;
    int height = rows * kItemHeight;
    if (count > 0)
        height += static_cast<int>(m_rcInset.top + m_rcInset.bottom);
    return height;
}

LPCTSTR CButtonWorkUI::GetClass() const { return L"ButtonWorkUI"; }

void* CButtonWorkUI::GetInterface(const std::wstring& name)
{
    if (name == L"ButtonWork")
        return this;
    return CButtonUI::GetInterface(name);
}

} // namespace DuiLib
