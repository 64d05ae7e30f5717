/*
 * Implements list and combo box controls together with the rows they hold. A row receives its
 * owner and index from the container that takes it in, and reports presses, wheel turns and keys
 * to that owner. The owner holds the current index, and its SelectItem moves the selected flag
 * from the old row to the new one before notifying. The list lays out a header above a scrolling
 * body and forwards its item methods to the body. After rows change, the current index and the
 * stored row numbers must be corrected, since a pressed row selects itself by its stored number.
 */
#include "duilib/UIList.h"

#include "SortUtil.h"
#include "duilib/UIManager.h"
#include "duilib/UIRender.h"

#include <QListWidget>
#include <QPointer>
#include <QWidget>

namespace DuiLib {

namespace {

// The pointer travels as void*, so the cast back must name the type the rows cast to in
// GetInterface. Null in gives null out, so callers can pass the result of a lookup untested.
CListElementBase* AsListItem(CControlUI* c)
{
    return c ? static_cast<CListElementBase*>(c->GetInterface(L"ListItem")) : nullptr;
}

// Rows learn their position from the container that holds them.
void NumberRows(CContainerUI* rows)
{
    // A child that is no row keeps its place in the count: with a row, another control and a row,
    // the two rows receive 0 and 2, which match GetItemAt.
    for (int i = 0; i < rows->GetCount(); ++i)
        if (CListElementBase* item = AsListItem(rows->GetItemAt(i)))
            item->SetIndex(i);
}

} // namespace

// Sets the flag before the owner is told. The owner calls Select on the same row again, which
// finds the flag set and returns, so the two do not call each other without end. Clearing does not
// involve the owner.
bool CListElementBase::Select(bool select, bool bTriggerEvent)
{
    if (select == m_bSelected)
        return true;
    m_bSelected = select;
    if (select && m_pOwner)
        m_pOwner->SelectItem(m_iIndex, false, bTriggerEvent);
    return true;
}

// Shared body of the rows' Select overrides. The call to the base is qualified, since an
// unqualified one would reach the override again and recurse.
bool CListElementBase::SelectRow(CControlUI* self, bool select, bool bTriggerEvent)
{
    if (!self->IsEnabled())
        return false;
    CListElementBase::Select(select, bTriggerEvent);
    self->Invalidate();
    return true;
}

// Returns whether a row colour was drawn, so the caller can fall back to the control's own
// background. A colour of 0 counts as not set. Selection goes before hot.
bool CListElementBase::PaintRowBkColor(CControlUI* self, HDC hDC) const
{
    if (!m_pOwner)
        return false;
    // A selected row without a selection colour still shows as hot.
    DWORD color = m_bSelected ? m_pOwner->GetItemSelectedBkColor() : 0;
    if (!color && IsHot())
        color = m_pOwner->GetItemHotBkColor();
    if (!color)
        return false;
    CRenderEngine::DrawColor(hDC, self->GetPos(), color);
    return true;
}

// Rows report clicks, double clicks, right clicks and the pointer entering or
// leaving; a click also selects the row.
void CListElementBase::HandleItemEvent(CControlUI* self, TEventUI& event)
{
    CPaintManagerUI* pm = self->GetManager();
    switch (event.Type) {
    case UIEVENT_BUTTONDOWN:
    case UIEVENT_RBUTTONDOWN:
        if (self->IsEnabled()) {
            // Selecting comes before the notification, so a handler of the click already finds
            // this row as the owner's current one.
            if (m_pOwner)
                m_pOwner->SelectItem(m_iIndex, true, true);
            if (pm)
                pm->SendNotify(self, event.Type == UIEVENT_BUTTONDOWN ? DUI_MSGTYPE_ITEMCLICK : DUI_MSGTYPE_ITEMRCLICK);
        }
        return;
    case UIEVENT_DBLCLICK:
        if (self->IsEnabled() && pm)
            pm->SendNotify(self, DUI_MSGTYPE_ITEMDBCLICK);
        return;
    case UIEVENT_MOUSEENTER:
        // The hot bit pairs enter with leave: a second enter while the row is hot neither repaints
        // nor notifies.
        if (!(m_uButtonState & UISTATE_HOT)) {
            m_uButtonState |= UISTATE_HOT;
            self->Invalidate();
            if (pm)
                pm->SendNotify(self, DUI_MSGTYPE_ITEMMOUSEENTER);
        }
        return;
    case UIEVENT_MOUSELEAVE:
        // Moving between the row's own children is no leaving.
        if ((m_uButtonState & UISTATE_HOT) && !PtInRect(self->GetPos(), event.ptMouse)) {
            m_uButtonState &= ~UISTATE_HOT;
            self->Invalidate();
            if (pm)
                pm->SendNotify(self, DUI_MSGTYPE_ITEMMOUSELEAVE);
        }
        return;
    case UIEVENT_BUTTONUP:
    case UIEVENT_MOUSEMOVE:
    case UIEVENT_RBUTTONUP:
    case UIEVENT_CONTEXTMENU:
        return;
    default:
        break;
    }
    // Wheel and keys belong to the owner, which scrolls or moves the selection. Other types that
    // fall out of the switch are dropped.
    if (m_pOwner && (event.Type == UIEVENT_SCROLLWHEEL || event.Type == UIEVENT_KEYDOWN))
        m_pOwner->DoEvent(event);
}

// ---------------------------------------------------------------------------

CListLabelElementUI::CListLabelElementUI() { m_bKeyboardEnabled = false; }

LPCTSTR CListLabelElementUI::GetClass() const { return L"ListLabelElementUI"; }

// The cast matters: with several base classes the CListElementBase part can have another address
// than this, and AsListItem casts the void pointer straight back to that type.
void* CListLabelElementUI::GetInterface(const std::wstring& name)
{
    if (name == L"ListItem")
        return static_cast<CListElementBase*>(this);
    if (name == L"ListLabelElement")
        return this;
    return CLabelUI::GetInterface(name);
}

UINT CListLabelElementUI::GetControlFlags() const { return 0; }

bool CListLabelElementUI::Select(bool select, bool bTriggerEvent)
{
    return SelectRow(this, select, bTriggerEvent);
}

// A label that measures no height still gets a row 20 high; otherwise it would take no room in the
// list.
SIZE CListLabelElementUI::EstimateSize(SIZE available)
{
    SIZE sz = CLabelUI::EstimateSize(available);
    if (sz.cy == 0)
        sz.cy = 20;
    return sz;
}

// Focus and timer events go to the label's own handling, the rest to the row handling, so the
// label's normal reaction to the mouse does not run.
void CListLabelElementUI::DoEvent(TEventUI& event)
{
    if (event.Type == UIEVENT_SETFOCUS || event.Type == UIEVENT_KILLFOCUS || event.Type == UIEVENT_TIMER) {
        CLabelUI::DoEvent(event);
        return;
    }
    HandleItemEvent(this, event);
}

void CListLabelElementUI::PaintBkColor(HDC hDC)
{
    if (!PaintRowBkColor(this, hDC))
        CLabelUI::PaintBkColor(hDC);
}

// ---------------------------------------------------------------------------

LPCTSTR CListContainerElementUI::GetClass() const { return L"ListContainerElementUI"; }

void* CListContainerElementUI::GetInterface(const std::wstring& name)
{
    if (name == L"ListItem")
        return static_cast<CListElementBase*>(this);
    if (name == L"ListContainerElement")
        return this;
    return CHorizontalLayoutUI::GetInterface(name);
}

UINT CListContainerElementUI::GetControlFlags() const { return 0; }

bool CListContainerElementUI::Select(bool select, bool bTriggerEvent)
{
    return SelectRow(this, select, bTriggerEvent);
}

void CListContainerElementUI::DoEvent(TEventUI& event)
{
    if (event.Type == UIEVENT_SETFOCUS || event.Type == UIEVENT_KILLFOCUS || event.Type == UIEVENT_TIMER) {
        CHorizontalLayoutUI::DoEvent(event);
        return;
    }
    HandleItemEvent(this, event);
}

void CListContainerElementUI::PaintBkColor(HDC hDC)
{
    if (!PaintRowBkColor(this, hDC))
        CHorizontalLayoutUI::PaintBkColor(hDC);
}

// ---------------------------------------------------------------------------

CListHeaderUI::CListHeaderUI() = default;

LPCTSTR CListHeaderUI::GetClass() const { return L"ListHeaderUI"; }

void* CListHeaderUI::GetInterface(const std::wstring& name)
{
    if (name == L"ListHeader")
        return this;
    return CHorizontalLayoutUI::GetInterface(name);
}

// A fixed height wins; 0 means none is set, and then the tallest item decides: items of 24 and 30
// give 30. CListUI::SetPos takes the header's height from here.
SIZE CListHeaderUI::EstimateSize(SIZE available)
{
    SIZE sz = m_cxyFixed;
    if (sz.cy == 0) {
        // Without a height of its own the header is as tall as its items.
        for (CControlUI* c : m_items)
            sz.cy = std::max<long>(sz.cy, c->EstimateSize(available).cy);
    }
    return sz;
}

LPCTSTR CListHeaderItemUI::GetClass() const { return L"ListHeaderItemUI"; }

void* CListHeaderItemUI::GetInterface(const std::wstring& name)
{
    if (name == L"ListHeaderItem")
        return this;
    return CLabelUI::GetInterface(name);
}

// ---------------------------------------------------------------------------

LPCTSTR CListBodyUI::GetClass() const { return L"ListBodyUI"; }

long CListBodyUI::LeadSpaceOf(int index) const
{
    const CListElementBase* row = AsListItem(GetItemAt(index));
    return row ? row->GetLeadSpace() : 0;
}

// Callers lay out again on true. Without a builder, while hidden or with an empty view the builder
// is not asked, and false ends the loop in SetPos.
bool CRowBuildingLayoutUI::BuildRowsInView()
{
    if (!m_pRowBuilder || !IsVisible())
        return false;
    const RECT view = ContentRect();
    if (IsRectEmpty(view))
        return false;
    return m_pRowBuilder->BuildRowsInView(view);
}

// Lays the rows out, lets the builder fill the part in view and repeats the layout while it
// reports work. The builder hears BeforeLayout ahead of each pass. An update request that stood
// beforehand is kept, so work asked for by others is not lost.
void CRowBuildingLayoutUI::SetPos(RECT rc, bool bNeedInvalidate)
{
    if (m_pRowBuilder) {
        // The room the builder counts again now is taken by this very pass:
        // what counting it asked of the window is done here.
        const bool askedBefore = m_pManager && m_pManager->IsUpdateNeeded();
        m_pRowBuilder->BeforeLayout();
        if (m_pManager && !askedBefore)
            m_pManager->ForgetUpdate();
    }
    CVerticalLayoutUI::SetPos(rc, bNeedInvalidate);
    // The rows built take the room kept for them: one more pass places them
    // (a row built may widen the view's need only through its own height).
    // The column's size does not follow its rows, so what adding them asked
    // of the window is done by that pass or by the builder's own.
    const bool asked = m_pManager && m_pManager->IsUpdateNeeded();
    // The limit bounds the work if the builder keeps reporting rows. When it reports true twice
    // and then false, the base layout has run three times, counting the one above.
    for (int pass = 0; pass < 3 && BuildRowsInView(); ++pass) {
        m_pRowBuilder->BeforeLayout();
        CVerticalLayoutUI::SetPos(rc, false);
    }
    if (m_pRowBuilder && m_pManager && !asked)
        m_pManager->ForgetUpdate();
}

// Scrolling can bring unbuilt room into view; then the full layout runs again at the unchanged
// position.
void CRowBuildingLayoutUI::SetScrollPos(SIZE pos)
{
    CVerticalLayoutUI::SetScrollPos(pos);
    if (BuildRowsInView())
        SetPos(GetPos(), true);
}

CListUI::CListUI()
    : m_pHeader(new CListHeaderUI)
    , m_pList(new CListBodyUI)
{
    m_pList->EnableScrollBar(true);
    // The base class's AddAt is named on purpose: CListUI::AddAt would treat the built-in header
    // as one from a skin and delete it, and would add the body to itself.
    CVerticalLayoutUI::AddAt(m_pHeader, 0);
    CVerticalLayoutUI::AddAt(m_pList, 1);
}

CListUI::~CListUI() = default;

LPCTSTR CListUI::GetClass() const { return L"ListUI"; }

void* CListUI::GetInterface(const std::wstring& name)
{
    if (name == L"List")
        return this;
    if (name == L"IList")
        return static_cast<IListOwnerUI*>(this);
    return CVerticalLayoutUI::GetInterface(name);
}

UINT CListUI::GetControlFlags() const { return UIFLAG_TABSTOP; }

// Callers see the rows as the list's children, while its real children are the header and the
// body.
CControlUI* CListUI::GetItemAt(int index) const { return m_pList->GetItemAt(index); }

int CListUI::GetItemIndex(CControlUI* control) const { return m_pList->GetItemIndex(control); }

// The selection follows the control, not the number: it is remembered by pointer and looked up
// after the move. With row 2 selected and moved to 0, the current index becomes 0.
bool CListUI::SetItemIndex(CControlUI* control, int index)
{
    CControlUI* selected = GetItemAt(m_iCurSel);
    if (!m_pList->SetItemIndex(control, index))
        return false;
    ReIndex();
    m_iCurSel = selected ? GetItemIndex(selected) : -1;
    return true;
}

int CListUI::GetCount() const { return m_pList->GetCount(); }

bool CListUI::Add(CControlUI* control)
{
    return AddAt(control, GetCount());
}

// Sorts by kind: a header is emptied into the built-in one, a header item goes there whatever the
// index, and the rest become rows. A header passed in is deleted, so the caller must not use it
// after the call.
bool CListUI::AddAt(CControlUI* control, int index)
{
    if (!control)
        return false;
    if (control->GetInterface(L"ListHeader")) {
        // A header from the skin replaces the built-in one but keeps its items.
        auto* header = static_cast<CListHeaderUI*>(control->GetInterface(L"ListHeader"));
        while (header->GetCount() > 0) {
            CControlUI* item = header->GetItemAt(0);
            // The item is released undestroyed before the other header takes it. Taking index 0
            // each time keeps the order, since the rest move up.
            header->RemoveAt(0, true);
            m_pHeader->Add(item);
        }
        m_pHeader->SetFixedHeight(header->GetFixedHeight());
        m_pHeader->SetVisible(header->IsVisible());
        m_pHeader->SetBkColor(header->GetBkColor());
        m_pHeader->SetBkImage(header->GetBkImage());
        m_pHeader->SetInset(header->GetInset());
        delete header;
        return true;
    }
    if (control->GetInterface(L"ListHeaderItem"))
        return m_pHeader->Add(control);
    if (index < 0 || index > GetCount())
        return false;
    if (!m_pList->AddAt(control, index))
        return false;
    if (auto* item = AsListItem(control))
        item->SetOwner(this);
    // A row put at or before the selected one pushes it down: with 2 selected, an insert at 1 or 2
    // makes it 3. No selection, -1, stays below the valid indexes.
    if (m_iCurSel >= index)
        ++m_iCurSel;
    ReIndex();
    return true;
}

// A control that is not among the rows is looked for in the header, so Remove serves both.
bool CListUI::Remove(CControlUI* control, bool bDoNotDestroy)
{
    int index = GetItemIndex(control);
    if (index < 0)
        return m_pHeader->Remove(control, bDoNotDestroy);
    return RemoveAt(index, bDoNotDestroy);
}

bool CListUI::RemoveAt(int index, bool bDoNotDestroy)
{
    CControlUI* c = GetItemAt(index);
    if (!c)
        return false;
    if (auto* item = AsListItem(c)) {
        // A row that outlives its removal must not keep pointing at this list. This is done before
        // the body removes it, as a row destroyed there can no longer be touched.
        if (bDoNotDestroy || !m_pList->IsAutoDestroy()) {
            item->SetOwner(nullptr);
            item->Select(false, false);
        }
    }
    if (!m_pList->RemoveAt(index, bDoNotDestroy))
        return false;
    // With 3 selected, removing 1 makes it 2 and removing 3 leaves -1. No selection notification
    // is sent.
    if (index == m_iCurSel)
        m_iCurSel = -1;
    else if (index < m_iCurSel)
        --m_iCurSel;
    ReIndex();
    return true;
}

// The batch is checked before the body takes a row, so a header or header item in it refuses the
// whole call. Numbering runs once for the batch, not once per row as with AddAt.
bool CListUI::AddRowsAt(const std::vector<CControlUI*>& rows, int index)
{
    for (CControlUI* row : rows)
        if (row && (row->GetInterface(L"ListHeader") || row->GetInterface(L"ListHeaderItem")))
            return false;
    if (!m_pList->AddRangeAt(rows, index))
        return false;
    for (CControlUI* row : rows)
        if (auto* item = AsListItem(row))
            item->SetOwner(this);
    // Three rows put at 0 move a selection of 2 to 5.
    if (m_iCurSel >= index)
        m_iCurSel += static_cast<int>(rows.size());
    ReIndex();
    return true;
}

// Removes the rows the predicate picks and returns how many went. Whether the selected row is
// among them is noted during the pass, since afterwards its pointer may refer to a deleted
// control.
int CListUI::RemoveRowsIf(const std::function<bool(CControlUI*)>& which, bool bDoNotDestroy)
{
    CControlUI* selected = GetItemAt(m_iCurSel);
    bool selectedTaken = false;
    const int taken = m_pList->RemoveIf(
        [&](CControlUI* c) {
            if (!which(c))
                return false;
            if (auto* item = AsListItem(c)) {
                if (bDoNotDestroy || !m_pList->IsAutoDestroy()) {
                    item->SetOwner(nullptr);
                    item->Select(false, false);
                }
            }
            selectedTaken = selectedTaken || c == selected;
            return true;
        },
        bDoNotDestroy);
    if (taken == 0)
        return 0;
    // With rows 0 to 4, row 3 selected, and 0 and 1 removed, the lookup gives 1.
    m_iCurSel = selected && !selectedTaken ? GetItemIndex(selected) : -1;
    ReIndex();
    return taken;
}

void CListUI::RemoveAll()
{
    m_iCurSel = -1;
    m_pList->RemoveAll();
}

void CListUI::ReIndex() { NumberRows(m_pList); }

// Clears the old row first and checks the new index afterwards. A negative index, a disabled
// control or one that is no row therefore returns false with no current index. Selecting the
// current row again returns true without a notification.
bool CListUI::SelectItem(int index, bool bTakeFocus, bool bTriggerEvent)
{
    if (index >= 0 && index == m_iCurSel)
        return true;
    int old = m_iCurSel;
    if (old >= 0) {
        if (CControlUI* c = GetItemAt(old))
            if (auto* item = AsListItem(c))
                item->Select(false, false);
        m_iCurSel = -1;
    }
    if (index < 0)
        return false;
    CControlUI* c = GetItemAt(index);
    if (!c || !c->IsEnabled())
        return false;
    auto* item = AsListItem(c);
    if (!item)
        return false;
    // Set before Select, which calls back into this method through the row's owner: the nested
    // call finds the index already current and returns at once.
    m_iCurSel = index;
    item->Select(true, false);
    c->Invalidate();
    EnsureVisible(index);
    if (bTakeFocus)
        SetFocus();
    // The new index travels in wParam and the previous one, -1 for none, in lParam.
    if (bTriggerEvent && m_pManager)
        m_pManager->SendNotify(this, DUI_MSGTYPE_ITEMSELECT, static_cast<WPARAM>(m_iCurSel), old);
    return true;
}

// The selected control is found again by pointer once the body is sorted: if sorting moves it from
// 0 to 4, the current index becomes 4.
bool CListUI::SortItems(PULVCompareFunc compare, UINT_PTR data)
{
    if (!compare)
        return false;
    CControlUI* selected = GetItemAt(m_iCurSel);
    if (!m_pList->SortItems(compare, data))
        return false;
    ReIndex();
    m_iCurSel = selected ? GetItemIndex(selected) : -1;
    return true;
}

// Scrolls by the least distance that brings the row in. With a list from 100 to 300, a row top at
// 80 lowers the offset by 20, and a row bottom at 330 raises it by 30. Without a visible scroll
// bar nothing is done.
void CListUI::EnsureVisible(int index)
{
    CControlUI* c = GetItemAt(index);
    if (!c || !m_pList->GetVerticalScrollBar() || !m_pList->GetVerticalScrollBar()->IsVisible())
        return;
    RECT item = c->GetPos();
    RECT list = m_pList->GetPos();
    SIZE pos = m_pList->GetScrollPos();
    if (item.top < list.top)
        pos.cy -= list.top - item.top;
    else if (item.bottom > list.bottom)
        pos.cy += item.bottom - list.bottom;
    else
        return;
    m_pList->SetScrollPos(pos);
}

void CListUI::Scroll(int, int dy)
{
    SIZE pos = m_pList->GetScrollPos();
    pos.cy += dy;
    m_pList->SetScrollPos(pos);
}

// Places header and body by hand, so the plain control's SetPos is called and not the vertical
// layout's. In a content area from 0 to 300, a header 30 high leaves 30 to 300 for the body.
void CListUI::SetPos(RECT rc, bool bNeedInvalidate)
{
    CControlUI::SetPos(rc, bNeedInvalidate);
    RECT content = ContentRect();
    long headerHeight = 0;
    if (m_pHeader->IsVisible()) {
        headerHeight = m_pHeader->EstimateSize(SIZE{content.right - content.left, content.bottom - content.top}).cy;
        // Keeps the body from a negative height: with 20 available and a header of 30, the header
        // gets 20 and the body 0.
        headerHeight = std::min(headerHeight, content.bottom - content.top);
    }
    m_pHeader->SetPos(RECT{content.left, content.top, content.right, content.top + headerHeight}, false);
    m_pList->SetPos(RECT{content.left, content.top + headerHeight, content.right, content.bottom}, false);
}

// The body owns the scroll state; these calls pass straight to it.
SIZE CListUI::GetScrollPos() const { return m_pList->GetScrollPos(); }
SIZE CListUI::GetScrollRange() const { return m_pList->GetScrollRange(); }
void CListUI::SetScrollPos(SIZE pos) { m_pList->SetScrollPos(pos); }
void CListUI::LineUp() { m_pList->LineUp(); }
void CListUI::LineDown() { m_pList->LineDown(); }
void CListUI::PageUp() { m_pList->PageUp(); }
void CListUI::PageDown() { m_pList->PageDown(); }
void CListUI::HomeUp() { m_pList->HomeUp(); }
void CListUI::EndDown() { m_pList->EndDown(); }
CScrollBarUI* CListUI::GetVerticalScrollBar() const { return m_pList->GetVerticalScrollBar(); }

// Padding and scrolling attributes go to the body, because the rows are laid out there. For
// header, a value other than hidden shows it.
void CListUI::SetAttribute(LPCTSTR pName, LPCTSTR pValue)
{
    const std::wstring_view name = pName;
    if (name == L"header")
        m_pHeader->SetVisible(std::wstring(pValue) != L"hidden");
    else if (name == L"vscrollbar")
        m_pList->EnableScrollBar(ParseBool(pValue));
    else if (name == L"itemselectedbkcolor")
        m_dwSelectedBkColor = ParseColor(pValue);
    else if (name == L"itemhotbkcolor")
        m_dwHotBkColor = ParseColor(pValue);
    else if (name == L"itemtextcolor")
        m_dwItemTextColor = ParseColor(pValue);
    else if (name == L"childpadding")
        m_pList->SetChildPadding(static_cast<int>(ParseLong(pValue)));
    else if (name == L"scrollstepsize")
        m_pList->SetScrollStepSize(static_cast<int>(ParseLong(pValue)));
    else
        CVerticalLayoutUI::SetAttribute(pName, pValue);
}

void CListUI::DoEvent(TEventUI& event)
{
    if (event.Type == UIEVENT_KEYDOWN) {
        switch (event.chKey) {
        case VK_UP:
            // With nothing selected, up gives max(0, -2), so the first row is chosen.
            SelectItem(std::max(0, m_iCurSel - 1), true);
            return;
        case VK_DOWN:
            // In an empty list this gives min(-1, 0), so -1 is passed and nothing is selected.
            SelectItem(std::min(GetCount() - 1, m_iCurSel + 1), true);
            return;
        default:
            break;
        }
    }
    if (event.Type == UIEVENT_SCROLLWHEEL) {
        // The body scrolls when it has something to scroll; otherwise it
        // hands the wheel to its parent, this list, which hands it on to its
        // own parents (back to the body it would go round for ever).
        CScrollBarUI* bar = m_pList->GetVerticalScrollBar();
        if (bar && bar->IsVisible()) {
            m_pList->DoEvent(event);
            return;
        }
    }
    CVerticalLayoutUI::DoEvent(event);
}

// ---------------------------------------------------------------------------

struct CComboUI::Drop {
    // The pointer clears itself when Qt deletes the popup, which closing does because of
    // WA_DeleteOnClose, so IsDropped does not touch a dead widget.
    QPointer<QListWidget> list;
};

CComboUI::CComboUI()
    : m_drop(new Drop)
{
    m_rcTextPadding = RECT{4, 0, 4, 0};
}

// The popup has no parent to delete it, and its click handler holds this combo, so it must not
// outlive the combo.
CComboUI::~CComboUI() { CloseDrop(); }

LPCTSTR CComboUI::GetClass() const { return L"ComboUI"; }

void* CComboUI::GetInterface(const std::wstring& name)
{
    if (name == L"Combo")
        return this;
    if (name == L"IList")
        return static_cast<IListOwnerUI*>(this);
    return CContainerUI::GetInterface(name);
}

UINT CComboUI::GetControlFlags() const { return UIFLAG_TABSTOP; }

std::wstring CComboUI::GetText() const
{
    CControlUI* c = GetItemAt(m_iCurSel);
    return c ? c->GetText() : std::wstring();
}

bool CComboUI::Add(CControlUI* control) { return AddAt(control, GetCount()); }

// Items are children of the combo itself, without a separate body. As in the list, an insert at or
// before the current item raises its index by one.
bool CComboUI::AddAt(CControlUI* control, int index)
{
    if (!CContainerUI::AddAt(control, index))
        return false;
    if (auto* item = AsListItem(control))
        item->SetOwner(this);
    if (m_iCurSel >= index)
        ++m_iCurSel;
    ReIndex();
    return true;
}

bool CComboUI::Remove(CControlUI* control, bool bDoNotDestroy)
{
    int index = GetItemIndex(control);
    return index >= 0 && RemoveAt(index, bDoNotDestroy);
}

bool CComboUI::RemoveAt(int index, bool bDoNotDestroy)
{
    if (!CContainerUI::RemoveAt(index, bDoNotDestroy))
        return false;
    if (index == m_iCurSel)
        m_iCurSel = -1;
    else if (index < m_iCurSel)
        --m_iCurSel;
    ReIndex();
    Invalidate();
    return true;
}

void CComboUI::RemoveAll()
{
    m_iCurSel = -1;
    CContainerUI::RemoveAll();
    Invalidate();
}

void CComboUI::ReIndex() { NumberRows(this); }

// Closes the popup first, so choosing the current item closes it too. An index outside the items
// clears the selection and returns false; passing -1 when nothing is selected counts as no change
// and returns true.
bool CComboUI::SelectItem(int index, bool bTakeFocus, bool bTriggerEvent)
{
    CloseDrop();
    if (index == m_iCurSel)
        return true;
    int old = m_iCurSel;
    if (CControlUI* c = GetItemAt(old))
        if (auto* item = AsListItem(c))
            item->Select(false, false);
    m_iCurSel = -1;
    if (index < 0 || index >= GetCount()) {
        Invalidate();
        return false;
    }
    m_iCurSel = index;
    if (auto* item = AsListItem(GetItemAt(index)))
        item->Select(true, false);
    Invalidate();
    if (bTakeFocus)
        SetFocus();
    if (bTriggerEvent && m_pManager)
        m_pManager->SendNotify(this, DUI_MSGTYPE_ITEMSELECT, static_cast<WPARAM>(m_iCurSel), old);
    return true;
}

bool CComboUI::IsDropped() const { return m_drop->list && m_drop->list->isVisible(); }

void CComboUI::CloseDrop()
{
    if (m_drop && m_drop->list) {
        // The member is cleared before hiding, so a nested call finds no popup. Deletion waits for
        // the event loop, because SelectItem gets here from the popup's own itemClicked signal.
        QListWidget* l = m_drop->list;
        m_drop->list = nullptr;
        l->hide();
        l->deleteLater();
    }
}

// Toggles the popup. Items are copied in as text in their order, which makes the popup's row
// number equal to the item index given to SelectItem.
bool CComboUI::Activate()
{
    if (!CControlUI::Activate())
        return false;
    if (!m_pManager || !m_pManager->GetHostWidget())
        return false;
    if (IsDropped()) {
        CloseDrop();
        return true;
    }
    auto* list = new QListWidget;
    list->setWindowFlags(Qt::Popup);
    list->setAttribute(Qt::WA_DeleteOnClose);
    for (int i = 0; i < GetCount(); ++i)
        list->addItem(QString::fromStdWString(GetItemAt(i)->GetText()));
    list->setCurrentRow(m_iCurSel);
    QWidget* host = m_pManager->GetHostWidget();
    // The combo's rectangle is in host coordinates, but a popup is placed on the screen. A box
    // from 10 to 130 with its bottom at 40 opens it at host point (10, 40), 120 wide.
    QPoint at = host->mapToGlobal(QPoint(m_rcItem.left, m_rcItem.bottom));
    list->setGeometry(at.x(), at.y(), m_rcItem.right - m_rcItem.left, m_nDropHeight);
    QObject::connect(list, &QListWidget::itemClicked, list, [this, list](QListWidgetItem* it) {
        int row = list->row(it);
        SelectItem(row, false, true);
    });
    m_drop->list = list;
    list->show();
    if (m_pManager)
        m_pManager->SendNotify(this, DUI_MSGTYPE_DROPDOWN);
    return true;
}

void CComboUI::SetPos(RECT rc, bool bNeedInvalidate)
{
    // Items live in the drop list, not inside the box.
    CControlUI::SetPos(rc, bNeedInvalidate);
}

// The popup opens on release, and only with the pointer over the box; the manager sends the
// release to the pressed control even when it happens elsewhere.
void CComboUI::DoEvent(TEventUI& event)
{
    switch (event.Type) {
    case UIEVENT_BUTTONDOWN:
        return;
    case UIEVENT_BUTTONUP:
        if (PtInRect(m_rcItem, event.ptMouse))
            Activate();
        return;
    case UIEVENT_KEYDOWN:
        if (event.chKey == VK_UP) {
            SelectItem(std::max(0, m_iCurSel - 1));
            return;
        }
        if (event.chKey == VK_DOWN) {
            SelectItem(std::min(GetCount() - 1, m_iCurSel + 1));
            return;
        }
        break;
    case UIEVENT_SCROLLWHEEL:
        // The manager delivers the wheel delta with its sign. From item 3, 120 steps back to 2 and
        // -120 steps on to 4, if there is one.
        SelectItem(static_cast<int>(event.wParam) > 0 ? std::max(0, m_iCurSel - 1)
                                                      : std::min(GetCount() - 1, m_iCurSel + 1));
        return;
    default:
        break;
    }
    CContainerUI::DoEvent(event);
}

// The plain control's painting is used, not the container's, so the items held as children are not
// drawn in the box.
void CComboUI::DoPaint(HDC hDC, const RECT& rcPaint)
{
    CControlUI::DoPaint(hDC, rcPaint);
    if (!m_sNormalImage.empty())
        DrawImage(hDC, m_sNormalImage);
    RECT rc = m_rcItem;
    rc.left += m_rcTextPadding.left;
    rc.right -= m_rcTextPadding.right;
    CRenderEngine::DrawText(hDC, m_pManager, rc, GetText(), m_dwItemTextColor, -1,
                            DT_SINGLELINE | DT_VCENTER | DT_END_ELLIPSIS);
}

void CComboUI::SetAttribute(LPCTSTR pName, LPCTSTR pValue)
{
    const std::wstring_view name = pName;
    if (name == L"textpadding")
        m_rcTextPadding = ParseRect(pValue);
    else if (name == L"normalimage")
        m_sNormalImage = pValue;
    else if (name == L"dropboxsize")
        m_nDropHeight = static_cast<int>(ParseSize(pValue).cy);
    else if (name == L"itemselectedbkcolor")
        m_dwSelectedBkColor = ParseColor(pValue);
    else if (name == L"itemhotbkcolor")
        m_dwHotBkColor = ParseColor(pValue);
    else if (name == L"itemtextcolor")
        m_dwItemTextColor = ParseColor(pValue);
    else
        CContainerUI::SetAttribute(pName, pValue);
}

} // namespace DuiLib
