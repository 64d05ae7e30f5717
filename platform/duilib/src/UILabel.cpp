// Labels, buttons, options, progress bars and sliders: controls drawn
// entirely by the layer.
#include "duilib/UICommonControls.h"

#include "duilib/UIManager.h"
#include "duilib/UIRender.h"

#include <QPainter>
#include <algorithm>

namespace DuiLib {

LPCTSTR CLabelUI::GetClass() const { return L"LabelUI"; }

// Each class answers to its own name and passes any other name to its base, so a button also
// answers to "Label". The result is an untyped pointer, and the caller must cast it to the class
// that the requested name stands for.
void* CLabelUI::GetInterface(const std::wstring& name)
{
    if (name == L"Label")
        return this;
    return CControlUI::GetInterface(name);
}

void CLabelUI::SetText(const std::wstring& text)
{
    // Setting the same text again ends here, so it costs neither a repaint nor a new layout.
    if (m_sText == text)
        return;
    CControlUI::SetText(text);
    // The text affects the size only with auto width, where EstimateSize measures it. Otherwise
    // the parent has nothing to lay out again.
    if (m_bAutoWidth)
        NeedParentUpdate();
}

void CLabelUI::SetTextStyle(UINT style)
{
    m_uTextStyle = style;
    Invalidate();
}

void CLabelUI::SetLabelTextAlign(UINT align)
{
    m_uTextStyle &= ~(DT_LEFT | DT_CENTER | DT_RIGHT);
    // Only the center and right bits are taken from the caller. Left is what remains when neither
    // is set, and vertical or wrapping bits in align are dropped so they cannot disturb the rest
    // of the style.
    m_uTextStyle |= align & (DT_CENTER | DT_RIGHT);
    Invalidate();
}

void CLabelUI::SetTextColor(DWORD color)
{
    m_dwTextColor = color;
    Invalidate();
}

void CLabelUI::SetDisabledTextColor(DWORD color)
{
    m_dwDisabledTextColor = color;
    Invalidate();
}

void CLabelUI::SetFont(int index)
{
    m_iFont = index;
    Invalidate();
}

void CLabelUI::SetTextPadding(RECT rc)
{
    m_rcTextPadding = rc;
    Invalidate();
}

void CLabelUI::SetShowHtml(bool show)
{
    m_bShowHtml = show;
    Invalidate();
}

void CLabelUI::SetAutoWidth(bool autoWidth)
{
    m_bAutoWidth = autoWidth;
    NeedParentUpdate();
}

// Only the width follows the text; the height stays the fixed one. A text 80 wide with a left
// padding of 4 and a right padding of 6 gives 90. Without a manager the fixed size is returned
// unmeasured.
SIZE CLabelUI::EstimateSize(SIZE available)
{
    SIZE sz = m_cxyFixed;
    if (m_bAutoWidth && m_pManager) {
        SIZE t = CRenderEngine::GetTextSize(m_pManager, m_sText, m_iFont, m_bShowHtml);
        sz.cx = t.cx + m_rcTextPadding.left + m_rcTextPadding.right;
    }
    return sz;
}

void CLabelUI::SetAttribute(LPCTSTR pName, LPCTSTR pValue)
{
    const std::wstring_view name = pName;
    const std::wstring value = pValue;
    if (name == L"align") {
        m_uTextStyle &= ~(DT_LEFT | DT_CENTER | DT_RIGHT);
        // The value is searched, not compared, so a longer word containing "center" matches too.
        // Center wins over right, and any other value leaves the text at the left.
        if (value.find(L"center") != std::wstring::npos)
            m_uTextStyle |= DT_CENTER;
        else if (value.find(L"right") != std::wstring::npos)
            m_uTextStyle |= DT_RIGHT;
    } else if (name == L"valign") {
        m_uTextStyle &= ~(DT_TOP | DT_VCENTER | DT_BOTTOM);
        // The same search as for align; a value with neither word leaves the text at the top.
        if (value.find(L"center") != std::wstring::npos)
            m_uTextStyle |= DT_VCENTER;
        else if (value.find(L"bottom") != std::wstring::npos)
            m_uTextStyle |= DT_BOTTOM;
    } else if (name == L"endellipsis") {
        if (ParseBool(value))
            m_uTextStyle |= DT_END_ELLIPSIS;
        else
            m_uTextStyle &= ~DT_END_ELLIPSIS;
    } else if (name == L"multiline" || name == L"wordbreak") {
        // Single line and word break are opposites here and are switched together, so that the
        // style does not carry both after this attribute.
        if (ParseBool(value)) {
            m_uTextStyle &= ~DT_SINGLELINE;
            m_uTextStyle |= DT_WORDBREAK;
        } else {
            m_uTextStyle |= DT_SINGLELINE;
            m_uTextStyle &= ~DT_WORDBREAK;
        }
    } else if (name == L"font") {
        SetFont(static_cast<int>(ParseLong(value, -1)));
    } else if (name == L"textcolor") {
        SetTextColor(ParseColor(value));
    } else if (name == L"disabledtextcolor") {
        SetDisabledTextColor(ParseColor(value));
    } else if (name == L"textpadding") {
        SetTextPadding(ParseRect(value));
    } else if (name == L"showhtml") {
        SetShowHtml(ParseBool(value));
    } else if (name == L"autowidth") {
        SetAutoWidth(ParseBool(value));
    } else {
        CControlUI::SetAttribute(pName, pValue);
    }
}

// Picks the colour in steps, where 0 means "not set": the label's own colour, then the manager's
// default, then opaque black. A text colour of 0 can therefore not be asked for.
void CLabelUI::PaintText(HDC hDC)
{
    if (m_sText.empty())
        return;
    DWORD color = m_dwTextColor;
    if (color == 0 && m_pManager)
        color = m_pManager->GetDefaultFontColor();
    if (color == 0)
        color = 0xFF000000;
    // This comes last so that the disabled colour replaces whatever was chosen above, including a
    // hot or pushed colour that CButtonUI::PaintText put into m_dwTextColor.
    if (!IsEnabled())
        color = m_dwDisabledTextColor ? m_dwDisabledTextColor
                                      : (m_pManager ? m_pManager->GetDefaultDisabledColor() : 0xFFA7A6AA);
    // The padding shrinks a copy, because m_rcItem is the control's real position and is also used
    // for hit tests and backgrounds.
    RECT rc = m_rcItem;
    rc.left += m_rcTextPadding.left;
    rc.right -= m_rcTextPadding.right;
    rc.top += m_rcTextPadding.top;
    rc.bottom -= m_rcTextPadding.bottom;
    if (m_bShowHtml)
        CRenderEngine::DrawHtmlText(hDC, m_pManager, rc, m_sText, color, m_iFont, m_uTextStyle);
    else
        CRenderEngine::DrawText(hDC, m_pManager, rc, m_sText, color, m_iFont, m_uTextStyle, &m_elided);
}

// The assignment replaces the whole style inherited from the label, so the text starts out
// wrapped, at the left and top.
CTextUI::CTextUI() { m_uTextStyle = DT_WORDBREAK; }

LPCTSTR CTextUI::GetClass() const { return L"TextUI"; }

void* CTextUI::GetInterface(const std::wstring& name)
{
    if (name == L"Text")
        return this;
    return CLabelUI::GetInterface(name);
}

// ---------------------------------------------------------------------------

CButtonUI::CButtonUI() { m_uTextStyle = DT_SINGLELINE | DT_VCENTER | DT_CENTER; }

LPCTSTR CButtonUI::GetClass() const { return L"ButtonUI"; }

void* CButtonUI::GetInterface(const std::wstring& name)
{
    if (name == L"Button")
        return this;
    return CLabelUI::GetInterface(name);
}

UINT CButtonUI::GetControlFlags() const { return (IsKeyboardEnabled() ? UIFLAG_TABSTOP : 0) | (IsEnabled() ? UIFLAG_SETCURSOR : 0); }

// The base class decides first whether the control may be activated; if it refuses, no click goes
// out. Both the keyboard and the mouse path in DoEvent end here.
bool CButtonUI::Activate()
{
    if (!CControlUI::Activate())
        return false;
    if (m_pManager)
        m_pManager->SendNotify(this, DUI_MSGTYPE_CLICK);
    return true;
}

void CButtonUI::SetEnabled(bool enable)
{
    CControlUI::SetEnabled(enable);
    // Dropping the captured bit keeps a later button release from activating the control. The hot
    // bit must go too, since DoEvent ignores the mouse leaving a disabled button and the highlight
    // would be stuck after enabling it again.
    if (!enable)
        m_uButtonState = 0;
}

void CButtonUI::DoEvent(TEventUI& event)
{
    // With the mouse disabled, events between the two markers go to the parent and the button's
    // own state stays untouched. Events outside that range are still handled below.
    if (!IsMouseEnabled() && event.Type > UIEVENT__FIRST && event.Type < UIEVENT__LAST) {
        if (m_pParent)
            m_pParent->DoEvent(event);
        else
            CLabelUI::DoEvent(event);
        return;
    }
    switch (event.Type) {
    case UIEVENT_KEYDOWN:
        // Other keys leave the switch and reach the base class at the end.
        if (IsKeyboardEnabled() && (event.chKey == VK_SPACE || event.chKey == VK_RETURN)) {
            Activate();
            return;
        }
        break;
    case UIEVENT_BUTTONDOWN:
    case UIEVENT_DBLCLICK:
        if (PtInRect(m_rcItem, event.ptMouse) && IsEnabled()) {
            // Pushed is how the button looks; captured records that a press began here and has not
            // ended. A double click sets both as well, so the release that follows it also
            // activates the button.
            m_uButtonState |= UISTATE_PUSHED | UISTATE_CAPTURED;
            Invalidate();
        }
        return;
    case UIEVENT_MOUSEMOVE:
        // During a press the pushed bit follows the pointer, while the captured bit stays.
        // Dragging out and back in therefore shows the button as pressed again.
        if (m_uButtonState & UISTATE_CAPTURED) {
            if (PtInRect(m_rcItem, event.ptMouse))
                m_uButtonState |= UISTATE_PUSHED;
            else
                m_uButtonState &= ~UISTATE_PUSHED;
            Invalidate();
        }
        return;
    case UIEVENT_BUTTONUP:
        if (m_uButtonState & UISTATE_CAPTURED) {
            bool inside = PtInRect(m_rcItem, event.ptMouse);
            // The state is cleared before Activate, so a click handler finds the button already
            // released. A release outside the rectangle ends the press without a click.
            m_uButtonState &= ~(UISTATE_PUSHED | UISTATE_CAPTURED);
            Invalidate();
            if (inside)
                Activate();
        }
        return;
    case UIEVENT_MOUSEENTER:
        // Unlike the press and move events, entering and leaving also go on to the base class
        // after the switch.
        if (IsEnabled()) {
            m_uButtonState |= UISTATE_HOT;
            Invalidate();
        }
        break;
    case UIEVENT_MOUSELEAVE:
        if (IsEnabled()) {
            m_uButtonState &= ~UISTATE_HOT;
            Invalidate();
        }
        break;
    case UIEVENT_SETCURSOR:
        return;
    default:
        break;
    }
    CLabelUI::DoEvent(event);
}

void CButtonUI::SetAttribute(LPCTSTR pName, LPCTSTR pValue)
{
    const std::wstring_view name = pName;
    if (name == L"normalimage")
        SetNormalImage(pValue);
    else if (name == L"hotimage")
        SetHotImage(pValue);
    else if (name == L"pushedimage")
        SetPushedImage(pValue);
    else if (name == L"focusedimage")
        SetFocusedImage(pValue);
    else if (name == L"disabledimage")
        SetDisabledImage(pValue);
    else if (name == L"foreimage")
        m_sForeImage = pValue;
    else if (name == L"hotforeimage")
        m_sHotForeImage = pValue;
    else if (name == L"hottextcolor")
        m_dwHotTextColor = ParseColor(pValue);
    else if (name == L"pushedtextcolor")
        m_dwPushedTextColor = ParseColor(pValue);
    else if (name == L"hotbkcolor")
        m_dwHotBkColor = ParseColor(pValue);
    else
        CLabelUI::SetAttribute(pName, pValue);
}

void CButtonUI::PaintBkColor(HDC hDC)
{
    if ((m_uButtonState & UISTATE_HOT) && m_dwHotBkColor && IsEnabled()) {
        CRenderEngine::DrawColor(hDC, m_rcItem, m_dwHotBkColor);
        return;
    }
    CLabelUI::PaintBkColor(hDC);
}

void CButtonUI::PaintStatusImage(HDC hDC)
{
    // The first state that applies and has an image wins: disabled, pushed, hot, then focused. A
    // pushed button without a pushed image shows its hot image if the pointer is over it. If
    // nothing was drawn, the normal image is the fallback.
    bool done = false;
    if (!IsEnabled() && !m_sDisabledImage.empty())
        done = DrawImage(hDC, m_sDisabledImage);
    else if ((m_uButtonState & UISTATE_PUSHED) && !m_sPushedImage.empty())
        done = DrawImage(hDC, m_sPushedImage);
    else if ((m_uButtonState & UISTATE_HOT) && !m_sHotImage.empty())
        done = DrawImage(hDC, m_sHotImage);
    else if (IsFocused() && !m_sFocusedImage.empty())
        done = DrawImage(hDC, m_sFocusedImage);
    if (!done && !m_sNormalImage.empty())
        DrawImage(hDC, m_sNormalImage);
    // The fore image is drawn after the state image and so lies on top of it. The hot one replaces
    // the plain one; they are not drawn together.
    if ((m_uButtonState & UISTATE_HOT) && !m_sHotForeImage.empty())
        DrawImage(hDC, m_sHotForeImage);
    else if (!m_sForeImage.empty())
        DrawImage(hDC, m_sForeImage);
}

void CButtonUI::PaintText(HDC hDC)
{
    // The label code reads m_dwTextColor, so the state colour is put there for one call and then
    // restored. The field is set directly because SetTextColor would ask for another repaint while
    // painting. Pushed wins over hot.
    DWORD saved = m_dwTextColor;
    if ((m_uButtonState & UISTATE_PUSHED) && m_dwPushedTextColor)
        m_dwTextColor = m_dwPushedTextColor;
    else if ((m_uButtonState & UISTATE_HOT) && m_dwHotTextColor)
        m_dwTextColor = m_dwHotTextColor;
    CLabelUI::PaintText(hDC);
    m_dwTextColor = saved;
}

// ---------------------------------------------------------------------------

COptionUI::~COptionUI()
{
    // The manager's group list holds plain pointers, so an option must take itself out before it
    // dies. The manager must still exist at this point.
    if (!m_sGroupName.empty() && m_pManager)
        m_pManager->RemoveOptionGroup(m_sGroupName, this);
}

LPCTSTR COptionUI::GetClass() const { return L"OptionUI"; }

void* COptionUI::GetInterface(const std::wstring& name)
{
    if (name == L"Option")
        return this;
    return CButtonUI::GetInterface(name);
}

void COptionUI::SetManager(CPaintManagerUI* manager, CControlUI* parent, bool init)
{
    // The option has to leave the old manager's group before the base class is given the new
    // manager, while m_pManager still points to the old one.
    if (m_pManager && m_pManager != manager && !m_sGroupName.empty())
        m_pManager->RemoveOptionGroup(m_sGroupName, this);
    CButtonUI::SetManager(manager, parent, init);
    if (manager && !m_sGroupName.empty())
        manager->AddOptionGroup(m_sGroupName, this);
}

void COptionUI::SetGroup(const std::wstring& group)
{
    if (group == m_sGroupName)
        return;
    // Removal is keyed by the group name, so it has to happen before the name changes.
    if (m_pManager && !m_sGroupName.empty())
        m_pManager->RemoveOptionGroup(m_sGroupName, this);
    m_sGroupName = group;
    if (m_pManager && !m_sGroupName.empty())
        m_pManager->AddOptionGroup(m_sGroupName, this);
    // Applies the current state again without an event: an option that is already selected clears
    // the others in the group it joins. This also lets "selected" and "group" come in either order
    // in a skin.
    Selected(m_bSelected, false);
}

// Selecting an option clears the rest of its group. Deselecting leaves the others alone, so a
// group can end up with nothing selected.
void COptionUI::Selected(bool selected, bool bTriggerEvent)
{
    bool changed = m_bSelected != selected;
    m_bSelected = selected;
    if (m_bSelected && m_pManager && !m_sGroupName.empty()) {
        if (auto* group = m_pManager->GetOptionGroup(m_sGroupName)) {
            // The loop walks a copy of the list, so it stays valid even if the group changes
            // meanwhile. The cast below requires that only COptionUI objects are ever added to an
            // option group.
            for (CControlUI* c : std::vector<CControlUI*>(*group)) {
                auto* other = static_cast<COptionUI*>(c);
                if (other != this && other->m_bSelected) {
                    // The others are cleared directly and send no notification; only the option
                    // being changed reports it.
                    other->m_bSelected = false;
                    other->Invalidate();
                }
            }
        }
    }
    Invalidate();
    if (changed && bTriggerEvent && m_pManager)
        m_pManager->SendNotify(this, DUI_MSGTYPE_SELECTCHANGED);
}

// The state changes before "click" goes out, so a click handler reads the
// state the user sees after the click.
bool COptionUI::Activate()
{
    // The base of all controls is called here, not CButtonUI::Activate, which would send "click"
    // itself before the state has changed.
    if (!CControlUI::Activate())
        return false;
    // A click in a group can only select, and clicking the selected option keeps it selected.
    // Without a group each click toggles the state.
    if (!m_sGroupName.empty())
        Selected(true);
    else
        Selected(!m_bSelected);
    if (m_pManager)
        m_pManager->SendNotify(this, DUI_MSGTYPE_CLICK);
    return true;
}

void COptionUI::SetAttribute(LPCTSTR pName, LPCTSTR pValue)
{
    const std::wstring_view name = pName;
    if (name == L"group")
        SetGroup(pValue);
    else if (name == L"selected")
        Selected(ParseBool(pValue), false);
    else if (name == L"selectedimage")
        SetSelectedImage(pValue);
    else if (name == L"selectedhotimage")
        m_sSelectedHotImage = pValue;
    else if (name == L"selectedtextcolor")
        m_dwSelectedTextColor = ParseColor(pValue);
    else if (name == L"selectedbkcolor")
        m_dwSelectedBkColor = ParseColor(pValue);
    else
        CButtonUI::SetAttribute(pName, pValue);
}

void COptionUI::PaintBkColor(HDC hDC)
{
    // The selected colour takes precedence over the hot colour, which CButtonUI handles.
    if (m_bSelected && m_dwSelectedBkColor) {
        CRenderEngine::DrawColor(hDC, m_rcItem, m_dwSelectedBkColor);
        return;
    }
    CButtonUI::PaintBkColor(hDC);
}

void COptionUI::PaintStatusImage(HDC hDC)
{
    if (m_bSelected) {
        // An image that cannot be drawn falls through to the next choice: selected hot, selected,
        // then the button's images. When a selected image is drawn, the button's fore images are
        // skipped.
        if ((m_uButtonState & UISTATE_HOT) && !m_sSelectedHotImage.empty() && DrawImage(hDC, m_sSelectedHotImage))
            return;
        if (!m_sSelectedImage.empty() && DrawImage(hDC, m_sSelectedImage))
            return;
    }
    CButtonUI::PaintStatusImage(hDC);
}

void COptionUI::PaintText(HDC hDC)
{
    DWORD saved = m_dwTextColor;
    // The selected colour only replaces the normal one. CButtonUI::PaintText may still put a
    // pushed or hot colour over it, then restores this one, and the true colour returns below.
    if (m_bSelected && m_dwSelectedTextColor)
        m_dwTextColor = m_dwSelectedTextColor;
    CButtonUI::PaintText(hDC);
    m_dwTextColor = saved;
}

LPCTSTR CCheckBoxUI::GetClass() const { return L"CheckBoxUI"; }

void* CCheckBoxUI::GetInterface(const std::wstring& name)
{
    if (name == L"CheckBox")
        return this;
    return COptionUI::GetInterface(name);
}

// ---------------------------------------------------------------------------

LPCTSTR CProgressUI::GetClass() const { return L"ProgressUI"; }

void* CProgressUI::GetInterface(const std::wstring& name)
{
    if (name == L"Progress")
        return this;
    return CLabelUI::GetInterface(name);
}

void CProgressUI::SetValue(int v)
{
    // Keeps the value within the range: with 0 to 100, 130 becomes 100 and -5 becomes 0. If the
    // maximum is below the minimum, the result is the minimum.
    m_nValue = std::max(m_nMin, std::min(v, m_nMax));
    Invalidate();
}

// A value is clamped to the range known at that moment, and changing "min" or "max" does not
// adjust it afterwards. A skin should therefore give the range before the value.
void CProgressUI::SetAttribute(LPCTSTR pName, LPCTSTR pValue)
{
    const std::wstring_view name = pName;
    if (name == L"min")
        m_nMin = static_cast<int>(ParseLong(pValue));
    else if (name == L"max")
        m_nMax = static_cast<int>(ParseLong(pValue));
    else if (name == L"value")
        SetValue(static_cast<int>(ParseLong(pValue)));
    else if (name == L"hor")
        m_bHorizontal = ParseBool(pValue);
    else if (name == L"foreimage")
        m_sForeImage = pValue;
    else if (name == L"forecolor")
        m_dwForeColor = ParseColor(pValue);
    else
        CLabelUI::SetAttribute(pName, pValue);
}

void CProgressUI::PaintStatusImage(HDC hDC)
{
    // An empty range draws no bar and would otherwise divide by zero below.
    if (m_nMax <= m_nMin)
        return;
    RECT rc = m_rcItem;
    // Multiplying before dividing keeps the precision in integers: a width of 200 and a value of
    // 25 in 0 to 100 fill 50. A vertical bar grows upward from the bottom edge.
    if (m_bHorizontal)
        rc.right = rc.left + (m_rcItem.right - m_rcItem.left) * (m_nValue - m_nMin) / (m_nMax - m_nMin);
    else
        rc.top = rc.bottom - (m_rcItem.bottom - m_rcItem.top) * (m_nValue - m_nMin) / (m_nMax - m_nMin);
    if (!m_sForeImage.empty()) {
        // The image's target is relative to the control's corner, while rc is not. A vertical bar
        // 100 high and a quarter full gives a top of 75 and a bottom of 100.
        RECT dest{0, 0, rc.right - m_rcItem.left, rc.bottom - m_rcItem.top};
        if (!m_bHorizontal)
            dest = RECT{0, rc.top - m_rcItem.top, m_rcItem.right - m_rcItem.left, m_rcItem.bottom - m_rcItem.top};
        std::wstring modify = FormatW(L"dest='%ld,%ld,%ld,%ld'", dest.left, dest.top, dest.right, dest.bottom);
        // The plain colour below is used when there is no image or it could not be drawn.
        if (DrawImage(hDC, m_sForeImage, modify))
            return;
    }
    CRenderEngine::DrawColor(hDC, rc, m_dwForeColor);
}

LPCTSTR CSliderUI::GetClass() const { return L"SliderUI"; }

void* CSliderUI::GetInterface(const std::wstring& name)
{
    if (name == L"Slider")
        return this;
    return CProgressUI::GetInterface(name);
}

UINT CSliderUI::GetControlFlags() const { return IsEnabled() ? UIFLAG_SETCURSOR : 0; }

// Inverse of the bar's painting: turns a point into a value. In a slider 200 wide with a range of
// 0 to 100, a point 50 from the left gives 25; fractions are cut off.
int CSliderUI::ValueAt(POINT pt) const
{
    long len = m_bHorizontal ? RectWidth(m_rcItem) : RectHeight(m_rcItem);
    // A control without a size, as before its first layout, has no scale to divide by.
    if (len <= 0)
        return m_nMin;
    // Vertical sliders count from the bottom, so moving up raises the value. Points beyond either
    // end are clamped to it, which lets a drag go on outside the control.
    long off = m_bHorizontal ? pt.x - m_rcItem.left : m_rcItem.bottom - pt.y;
    off = std::max(0L, std::min(off, len));
    return m_nMin + static_cast<int>(off * (m_nMax - m_nMin) / len);
}

void CSliderUI::DoEvent(TEventUI& event)
{
    switch (event.Type) {
    case UIEVENT_BUTTONDOWN:
        if (IsEnabled()) {
            m_bDragging = true;
            // The value jumps to the pressed point at once. Pressing and dragging only update the
            // slider itself; listeners hear of it once, on release.
            SetValue(ValueAt(event.ptMouse));
        }
        return;
    case UIEVENT_MOUSEMOVE:
        if (m_bDragging)
            SetValue(ValueAt(event.ptMouse));
        return;
    case UIEVENT_BUTTONUP:
        if (m_bDragging) {
            // The drag is ended before the notification, so a handler sees the final value and no
            // drag in progress.
            m_bDragging = false;
            SetValue(ValueAt(event.ptMouse));
            if (m_pManager)
                m_pManager->SendNotify(this, DUI_MSGTYPE_VALUECHANGED);
        }
        return;
    default:
        CProgressUI::DoEvent(event);
    }
}

void CSliderUI::SetAttribute(LPCTSTR pName, LPCTSTR pValue)
{
    // The name is wrapped in a string to compare its characters; comparing the bare pointers would
    // compare addresses.
    if (std::wstring(pName) == L"thumbimage")
        m_sThumbImage = pValue;
    else
        CProgressUI::SetAttribute(pName, pValue);
}

} // namespace DuiLib
