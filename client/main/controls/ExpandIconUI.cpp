#include "main/contacts_list/contactslist/ExpandIconUI.h"

namespace DuiLib {

CExpandIconUI::~CExpandIconUI() = default;

void* CExpandIconUI::GetInterface(const std::wstring& name) { return name == L"ExpandIcon" ? this : nullptr; }

void CExpandIconUI::SetAttribute(LPCTSTR name, LPCTSTR value)
{
    const std::wstring key = name;
    if (key == L"expandimage") {
        m_expandImage = value;
        Invalidate();
    } else if (key == L"shrinkimage") {
        m_shrinkImage = value;
        Invalidate();
    } else if (key == L"expand") {
        m_expanded = std::wstring(value) == L"true";
        Invalidate();
    } else {
        CControlUI::SetAttribute(name, value);
    }
}

void CExpandIconUI::SetExpanded(bool expanded)
{
    m_expanded = expanded;
    Invalidate();
}

void CExpandIconUI::PaintBkImage(HDC hDC)
{
    // DrawImage empties a string that does not draw, so a missing picture is
    // not looked for again.
    DrawImage(hDC, m_expanded ? m_expandImage : m_shrinkImage);
}

} // namespace DuiLib
