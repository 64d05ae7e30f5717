/*
 * Draws a badge image over a button's normal status image. The badge is an image text in one
 * field, set by the skin attribute or by the show and hide methods and read at the next paint.
 * Hiding puts another image in its place, since SetBadgeImage ignores an empty text.
 */
#include "setting/IconbtnControlUI.h"

#include <cwchar>
#include <string>

namespace DuiLib {

namespace {
constexpr int kBadgeSize = 10;
} // namespace

LPCTSTR CIconbtnControlUI::GetClass() const
{
    return L"IconbtnControlUI";
}

void* CIconbtnControlUI::GetInterface(const std::wstring& name)
{
    if (name == L"IconbtnControl")
        return this;
    return CButtonUI::GetInterface(name);
}

void CIconbtnControlUI::SetAttribute(LPCTSTR name, LPCTSTR value)
{
    if (std::wcscmp(name, L"notifications") == 0)
        m_badge = value;
    else
        CButtonUI::SetAttribute(name, value);
}

void CIconbtnControlUI::SetBadgeImage(const std::wstring& image)
{
    if (!image.empty())
        m_badge = image;
}

void CIconbtnControlUI::ShowNotificationBadge()
{
    SetBadgeImage(kBadgeShown);
    Invalidate();
}

void CIconbtnControlUI::HideNotificationBadge()
{
    SetBadgeImage(kBadgeHidden);
    Invalidate();
}

void CIconbtnControlUI::PaintStatusImage(HDC hDC)
{
    CButtonUI::PaintStatusImage(hDC);
    if (m_badge.empty())
        return;
    const int width = m_rcItem.right - m_rcItem.left;
    // The rectangle counts from the button's own corner: a width of 40 gives '30,0,40,10'.
    const std::wstring dest = L"dest='" + std::to_wstring(width - kBadgeSize) + L",0," + std::to_wstring(width) +
                              L"," + std::to_wstring(kBadgeSize) + L"'";
    CRenderEngine::DrawImageString(hDC, m_pManager, m_rcItem, m_rcItem, m_badge, dest);
}

} // namespace DuiLib
