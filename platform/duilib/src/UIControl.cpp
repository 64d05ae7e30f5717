/*
 * Implements the base control: its rectangle, colours, fixed sizes, text, visibility, events and
 * painting. Setters that affect the screen store a value and then ask for work: Invalidate() where
 * only the look changes, NeedParentUpdate() where the parent must lay out again. The layout
 * answers through SetPos(), which records the rectangle that painting, hit tests and invalidation
 * use. Markup text comes in through ApplyAttributeList() and SetAttribute(), which parse it and
 * hand it to those setters or store it. The manager pointer may be null until SetManager()
 * attaches the control, so setters can run earlier and just keep state.
 */
#include "duilib/UIControl.h"

#include "duilib/UIManager.h"
#include "duilib/UIRender.h"

#include <QPainter>
#include <QPainterPath>

namespace DuiLib {

namespace {
// Sizes below zero are ignored; false tells the caller nothing changed.
bool StoreLength(long& field, int value)
{
    if (value < 0)
        return false;
    // An unchanged value also counts as stored, so setting the same width twice asks for a layout
    // twice. Zero is accepted.
    field = value;
    return true;
}
} // namespace

CControlUI::CControlUI() = default;

// An attached control needs its manager alive here, because the pointer is used. Derived
// destructors have already run, so virtual calls made on the control from ControlGone() reach the
// CControlUI versions.
CControlUI::~CControlUI()
{
    if (m_pManager)
        m_pManager->ControlGone(this);
}

LPCTSTR CControlUI::GetClass() const { return L"ControlUI"; }

void CControlUI::SetName(const std::wstring& name)
{
    // The manager is called while m_sName still holds the old name, and gets that name as its
    // argument. An equal name skips the call.
    if (m_pManager && name != m_sName)
        m_pManager->RenameControl(this, m_sName);
    m_sName = name;
}

// The result is a void*, so the caller must cast it to exactly the type that belongs to the name,
// here CControlUI*. Derived classes such as CEditUI answer their own name first and hand other
// names down.
void* CControlUI::GetInterface(const std::wstring& name)
{
    if (name == L"Control")
        return this;
    return nullptr;
}

bool CControlUI::Activate()
{
    return IsVisible() && IsEnabled();
}

void CControlUI::SetManager(CPaintManagerUI* manager, CControlUI* parent, bool init)
{
    // The old manager has to hear of the departure before the pointer is overwritten. Attaching
    // again to the same manager skips this.
    if (m_pManager && m_pManager != manager)
        m_pManager->ControlGone(this);
    m_pManager = manager;
    m_pParent = parent;
    // A control attached without a parent or with a null manager is not initialised from here,
    // even when init is true.
    if (init && m_pParent && m_pManager)
        Init();
}

void CControlUI::SetText(const std::wstring& text)
{
    if (m_sText == text)
        return;
    m_sText = text;
    Invalidate();
}

void CControlUI::SetBkColor(DWORD color)
{
    m_dwBackColor = color;
    Invalidate();
}

void CControlUI::SetBkImage(const std::wstring& image)
{
    m_sBkImage = image;
    Invalidate();
}

void CControlUI::SetBorderColor(DWORD color)
{
    m_dwBorderColor = color;
    Invalidate();
}

void CControlUI::SetBorderSize(int size)
{
    m_nBorderSize = size;
    Invalidate();
}

// The image parameter refers to the caller's own string. A picture that cannot be drawn is cleared
// there, so later paints stop at the empty check instead of trying it again each time; setting the
// image again brings a new attempt.
bool CControlUI::DrawImage(HDC hDC, std::wstring& image, const std::wstring& modify)
{
    if (image.empty())
        return false;
    RECT rcPaint = m_rcItem;
    if (!CRenderEngine::DrawImageString(hDC, m_pManager, m_rcItem, rcPaint, image, modify)) {
        image.clear();
        return false;
    }
    return true;
}

void CControlUI::SetPos(RECT rc, bool bNeedInvalidate)
{
    // An inverted rectangle collapses to zero size at its left or top edge: left 50 and right 30
    // give right 50.
    if (rc.right < rc.left)
        rc.right = rc.left;
    if (rc.bottom < rc.top)
        rc.bottom = rc.top;
    // The old place is invalidated while m_rcItem still holds it and the new place after the
    // assignment below, so what the control leaves behind is redrawn too.
    if (bNeedInvalidate)
        Invalidate();
    if (m_pManager && m_pManager->IsLayingOut() && !EqualRect(rc, m_rcItem) && IsVisible()) {
        // What the layout moves is drawn again at both places, as far as
        // the containers around it show it (they clip their children).
        RECT shown[2] = {m_rcItem, rc};
        // Each rectangle is cut by one ancestor after another until nothing is left or the root is
        // passed. A control spanning 10 to 50 in a parent spanning 0 to 40 reports 10 to 40.
        for (RECT& r : shown) {
            for (CControlUI* p = m_pParent; p && !IsRectEmpty(r); p = p->GetParent())
                IntersectRect(&r, r, p->GetPos());
            if (!IsRectEmpty(r))
                m_pManager->LayoutMoved(r);
        }
    }
    m_rcItem = rc;
    m_bUpdateNeeded = false;
    if (bNeedInvalidate)
        Invalidate();
}

void CControlUI::SetPadding(RECT rc)
{
    m_rcPadding = rc;
    NeedParentUpdate();
}

void CControlUI::SetFixedXY(SIZE xy)
{
    m_cXY = xy;
    NeedParentUpdate();
}

void CControlUI::SetFixedWidth(int cx)
{
    if (StoreLength(m_cxyFixed.cx, cx))
        NeedParentUpdate();
}

void CControlUI::SetFixedHeight(int cy)
{
    if (StoreLength(m_cxyFixed.cy, cy))
        NeedParentUpdate();
}

void CControlUI::SetMinWidth(int cx)
{
    if (StoreLength(m_cxyMin.cx, cx))
        NeedParentUpdate();
}

void CControlUI::SetMaxWidth(int cx)
{
    if (StoreLength(m_cxyMax.cx, cx))
        NeedParentUpdate();
}

void CControlUI::SetMinHeight(int cy)
{
    if (StoreLength(m_cxyMin.cy, cy))
        NeedParentUpdate();
}

void CControlUI::SetMaxHeight(int cy)
{
    if (StoreLength(m_cxyMax.cy, cy))
        NeedParentUpdate();
}

// The available size passed in plays no part; the base control asks for its fixed size.
SIZE CControlUI::EstimateSize(SIZE) { return m_cxyFixed; }

void CControlUI::SetVisible(bool visible)
{
    if (m_bVisible == visible)
        return;
    // IsVisible() is read before and after the flag changes, because only a different result calls
    // for a new layout.
    bool wasVisible = IsVisible();
    m_bVisible = visible;
    if (m_bFocused && !visible)
        m_bFocused = false;
    if (!visible && m_pManager && m_pManager->GetFocus() == this)
        m_pManager->SetFocus(nullptr);
    // The request goes through the parent because a control that was just hidden fails the
    // IsVisible() test in its own NeedUpdate() and Invalidate().
    if (IsVisible() != wasVisible)
        NeedParentUpdate();
}

// Unlike SetVisible(), this asks for no layout or redraw; that is left to the caller.
void CControlUI::SetInternVisible(bool visible)
{
    m_bInternVisible = visible;
    if (!visible && m_pManager && m_pManager->GetFocus() == this)
        m_pManager->SetFocus(nullptr);
}

void CControlUI::SetEnabled(bool enable)
{
    if (m_bEnabled == enable)
        return;
    m_bEnabled = enable;
    Invalidate();
}

void CControlUI::SetFocus()
{
    if (m_pManager)
        m_pManager->SetFocus(this);
}

void CControlUI::SetFloat(bool f)
{
    if (m_bFloat == f)
        return;
    m_bFloat = f;
    NeedParentUpdate();
}

// The flags are filters checked before proc sees the control. With UIFIND_HITTEST, data must point
// to a POINT, since it is cast and read here; it then goes on to proc unchanged. A control with
// the mouse switched off is not hit.
CControlUI* CControlUI::FindControl(FINDCONTROLPROC proc, void* data, UINT flags)
{
    if ((flags & UIFIND_VISIBLE) && !IsVisible())
        return nullptr;
    if ((flags & UIFIND_ENABLED) && !IsEnabled())
        return nullptr;
    if ((flags & UIFIND_HITTEST) && (!m_bMouseEnabled || !PtInRect(m_rcItem, *static_cast<POINT*>(data))))
        return nullptr;
    return proc(this, data);
}

// The search starts at the parent, so the control itself cannot match, and the nearest fitting
// ancestor wins.
CControlUI* CControlUI::FindParentByClass(const std::wstring& cls) const
{
    for (CControlUI* p = m_pParent; p; p = p->GetParent())
        if (cls == p->GetClass())
            return p;
    return nullptr;
}

CControlUI* CControlUI::FindParentByInterface(const std::wstring& iface) const
{
    for (CControlUI* p = m_pParent; p; p = p->GetParent())
        if (p->GetInterface(iface))
            return p;
    return nullptr;
}

CControlUI* CControlUI::FindParentByName(const std::wstring& name) const
{
    for (CControlUI* p = m_pParent; p; p = p->GetParent())
        if (p->GetName() == name)
            return p;
    return nullptr;
}

void CControlUI::Invalidate()
{
    if (!IsVisible() || !m_pManager || m_pManager->IsRedrawLeftTo(this))
        return;
    m_pManager->Invalidate(m_rcItem);
}

// A hidden control records nothing and does not tell the manager.
void CControlUI::NeedUpdate()
{
    if (!IsVisible())
        return;
    m_bUpdateNeeded = true;
    Invalidate();
    if (m_pManager)
        m_pManager->NeedUpdate();
}

// The parent's NeedUpdate() returns early when the parent is hidden. The last call is made
// regardless, so the manager still hears that a layout is due.
void CControlUI::NeedParentUpdate()
{
    if (m_pParent) {
        m_pParent->NeedUpdate();
        m_pParent->Invalidate();
    } else {
        NeedUpdate();
    }
    if (m_pManager)
        m_pManager->NeedUpdate();
}

// Both pointers must be valid strings, since they are converted unchecked. A name that matches no
// branch has no effect.
void CControlUI::SetAttribute(LPCTSTR pName, LPCTSTR pValue)
{
    const std::wstring_view name = pName;
    const std::wstring value = pValue;
    if (name == L"pos") {
        // The four numbers are edges, not a size: "10,20,110,50" gives position 10,20, width 100
        // and height 30. A right edge before the left one gives a negative width, which
        // SetFixedWidth() ignores.
        RECT rc = ParseRect(value);
        m_rcFloatPos = rc;
        SetFixedXY(SIZE{rc.left, rc.top});
        SetFixedWidth(rc.right - rc.left);
        SetFixedHeight(rc.bottom - rc.top);
    } else if (name == L"padding") {
        SetPadding(ParseRect(value));
    } else if (name == L"bkcolor" || name == L"bkcolor1") {
        SetBkColor(ParseColor(value));
    } else if (name == L"bkcolor2") {
        m_dwBackColor2 = ParseColor(value);
    } else if (name == L"bordercolor") {
        SetBorderColor(ParseColor(value));
    } else if (name == L"focusbordercolor") {
        m_dwFocusBorderColor = ParseColor(value);
    } else if (name == L"bordersize") {
        SetBorderSize(static_cast<int>(ParseLong(value)));
    } else if (name == L"borderround") {
        SetBorderRound(ParseSize(value));
    } else if (name == L"bkimage") {
        SetBkImage(value);
    } else if (name == L"width") {
        SetFixedWidth(static_cast<int>(ParseLong(value)));
    } else if (name == L"height") {
        SetFixedHeight(static_cast<int>(ParseLong(value)));
    } else if (name == L"minwidth") {
        SetMinWidth(static_cast<int>(ParseLong(value)));
    } else if (name == L"minheight") {
        SetMinHeight(static_cast<int>(ParseLong(value)));
    } else if (name == L"maxwidth") {
        SetMaxWidth(static_cast<int>(ParseLong(value)));
    } else if (name == L"maxheight") {
        SetMaxHeight(static_cast<int>(ParseLong(value)));
    } else if (name == L"name") {
        SetName(value);
    } else if (name == L"text") {
        SetText(value);
    } else if (name == L"tooltip") {
        SetToolTip(value);
    } else if (name == L"userdata") {
        SetUserData(value);
    } else if (name == L"enabled") {
        SetEnabled(ParseBool(value));
    } else if (name == L"mouse") {
        SetMouseEnabled(ParseBool(value));
    } else if (name == L"keyboard") {
        SetKeyboardEnabled(ParseBool(value));
    } else if (name == L"visible") {
        SetVisible(ParseBool(value));
    } else if (name == L"float") {
        SetFloat(ParseBool(value));
    }
}

// Reads name="value" pairs separated by white space. In width="10" the equals sign is at 5 and the
// quotes at 6 and 9, so the value is the two characters from 7 and the scan goes on at 10. Either
// kind of quote may enclose the other, but there is no escape character.
CControlUI* CControlUI::ApplyAttributeList(const std::wstring& list)
{
    size_t i = 0;
    const size_t n = list.size();
    while (i < n) {
        while (i < n && (list[i] == L' ' || list[i] == L'\t' || list[i] == L'\r' || list[i] == L'\n'))
            ++i;
        size_t eq = list.find(L'=', i);
        if (eq == std::wstring::npos)
            break;
        std::wstring name = list.substr(i, eq - i);
        while (!name.empty() && name.back() == L' ')
            name.pop_back();
        size_t q = eq + 1;
        while (q < n && list[q] == L' ')
            ++q;
        // Malformed input ends the loop quietly; the pairs read before it stay applied.
        if (q >= n || (list[q] != L'"' && list[q] != L'\''))
            break;
        wchar_t quote = list[q];
        size_t end = list.find(quote, q + 1);
        if (end == std::wstring::npos)
            break;
        SetAttribute(name, list.substr(q + 1, end - q - 1));
        i = end + 1;
    }
    return this;
}

void CControlUI::Init()
{
    DoInit();
}

void CControlUI::Event(TEventUI& event)
{
    DoEvent(event);
}

// A case that returns consumes the event. Everything else climbs from parent to parent until an
// ancestor handles it or the root is reached.
void CControlUI::DoEvent(TEventUI& event)
{
    switch (event.Type) {
    case UIEVENT_SETCURSOR:
        return;
    case UIEVENT_SETFOCUS:
        m_bFocused = true;
        Invalidate();
        return;
    case UIEVENT_KILLFOCUS:
        m_bFocused = false;
        Invalidate();
        return;
    case UIEVENT_TIMER:
        if (m_pManager)
            m_pManager->SendNotify(this, DUI_MSGTYPE_TIMER, event.wParam, event.lParam);
        return;
    default:
        break;
    }
    if (m_pParent)
        m_pParent->DoEvent(event);
}

void CControlUI::DoPaint(HDC hDC, const RECT& rcPaint)
{
    // This test comes before save(), so the early return leaves no unmatched painter state.
    RECT rc;
    if (!IntersectRect(&rc, rcPaint, m_rcItem))
        return;
    hDC->save();
    hDC->setClipRect(QRect(rc.left, rc.top, rc.right - rc.left, rc.bottom - rc.top), Qt::IntersectClip);
    // Rounded corners cut everything the control draws, its pictures too.
    if (m_cxyBorderRound.cx > 0 || m_cxyBorderRound.cy > 0) {
        QPainterPath round;
        // Qt takes radii here while the field holds whole corner diameters: 10 becomes a radius of
        // 5.
        round.addRoundedRect(QRectF(m_rcItem.left, m_rcItem.top, m_rcItem.right - m_rcItem.left,
                                    m_rcItem.bottom - m_rcItem.top),
                             m_cxyBorderRound.cx / 2.0, m_cxyBorderRound.cy / 2.0);
        hDC->setRenderHint(QPainter::Antialiasing, true);
        hDC->setClipPath(round, Qt::IntersectClip);
    }
    // The order is the stacking order: the border comes last so that neither pictures nor text
    // cover it.
    PaintBkColor(hDC);
    PaintBkImage(hDC);
    PaintStatusImage(hDC);
    PaintText(hDC);
    PaintBorder(hDC);
    hDC->restore();
}

void CControlUI::PaintBkColor(HDC hDC)
{
    // Zero means no background, so the colour "#00000000" draws nothing.
    if (m_dwBackColor == 0)
        return;
    if (m_cxyBorderRound.cx > 0 || m_cxyBorderRound.cy > 0)
        CRenderEngine::DrawRoundRect(hDC, m_rcItem, 0, m_cxyBorderRound.cx, m_cxyBorderRound.cy, m_dwBackColor);
    else
        CRenderEngine::DrawColor(hDC, m_rcItem, m_dwBackColor);
}

void CControlUI::PaintBkImage(HDC hDC)
{
    DrawImage(hDC, m_sBkImage);
}

void CControlUI::PaintStatusImage(HDC) {}

void CControlUI::PaintText(HDC) {}

void CControlUI::PaintBorder(HDC hDC)
{
    // The focus colour counts only when it is set; with 0 a focused control keeps its normal
    // border.
    DWORD color = (m_bFocused && m_dwFocusBorderColor) ? m_dwFocusBorderColor : m_dwBorderColor;
    if (m_nBorderSize <= 0 || color == 0)
        return;
    if (m_cxyBorderRound.cx > 0 || m_cxyBorderRound.cy > 0)
        CRenderEngine::DrawRoundRect(hDC, m_rcItem, m_nBorderSize, m_cxyBorderRound.cx, m_cxyBorderRound.cy, color);
    else
        CRenderEngine::DrawRect(hDC, m_rcItem, m_nBorderSize, color);
}

void CControlUI::SendNotifySelf(const std::wstring& type, WPARAM w, LPARAM l, bool async)
{
    if (m_pManager)
        m_pManager->SendNotify(this, type, w, l, async);
}

} // namespace DuiLib
