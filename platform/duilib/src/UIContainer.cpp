/*
 * Keeps an ordered list of child controls and lays them out, scrolls, paints, searches and
 * destroys them, with stacking, tiling and tabbed layouts and a scroll bar built on that list. A
 * layout pass first stores the container's own rectangle, then derives the content rectangle from
 * it, places the children, and last hands the height they need to ProcessScrollBar, which may show
 * or hide the bar and start the pass again. Scrolling runs through the container, which asks the
 * bar for the clamped position and shifts the children by the real change. The order of m_items is
 * shared by everything: it sets layout order, paint order and, reversed, hit-test order.
 */
#include "duilib/UIContainer.h"

#include "SortUtil.h"
#include "duilib/UIManager.h"
#include "duilib/UIRender.h"

#include <QPainter>
#include <algorithm>
#include <unordered_set>

namespace DuiLib {

namespace {
long Clamp(long v, long lo, long hi)
{
    // The lower bound wins when the bounds contradict each other: Clamp(5, 20, 10) raises hi to 20
    // and returns 20.
    if (hi < lo)
        hi = lo;
    return std::max(lo, std::min(v, hi));
}
// Width a new vertical bar starts with; a style list applied later may change it, so ContentRect
// asks the bar for its width instead of using this value.
constexpr int kScrollBarWidth = 10;

// Shares `remaining` among auto-sized children: a child whose share would
// break its min or max gets that bound and leaves the rest to the others.
std::vector<long> ShareAuto(long remaining, const std::vector<std::pair<long, long>>& bounds)
{
    // Worked example: 300 to share among the bounds (0,50), (0,1000) and (200,1000). The share of
    // 100 breaks the first maximum, so it gets 50 and 250 remains for two. The share of 125 breaks
    // the third minimum, so it gets 200 and 50 remains. The second child then takes 50, and the
    // sizes 50, 50, 200 add up to 300.
    const size_t n = bounds.size();
    std::vector<long> size(n, 0);
    std::vector<bool> done(n, false);
    size_t open = n;
    // Each round either settles one child or ends the loop, so there are at most as many settling
    // rounds as children.
    bool changed = true;
    while (open > 0 && changed) {
        changed = false;
        // When the fixed parts already take more than there is, remaining is negative and the
        // share is held at 0; children then get their minimum.
        long share = std::max(0L, remaining / static_cast<long>(open));
        for (size_t i = 0; i < n; ++i) {
            if (done[i])
                continue;
            // -1 marks a share that lies within both bounds, so such a child stays open for the
            // next round.
            long v = share < bounds[i].first ? bounds[i].first : (share > bounds[i].second ? bounds[i].second : -1);
            if (v >= 0) {
                size[i] = v;
                done[i] = true;
                remaining -= v;
                --open;
                changed = true;
                // Settling one child changes the share of all the others, so the scan starts over
                // with a new share instead of going on with the old one.
                break;
            }
        }
    }
    if (open > 0) {
        long share = std::max(0L, remaining / static_cast<long>(open));
        // The integer division leaves a rest, which goes to the last open child so that the stack
        // ends flush: 100 among three gives 33, 33 and 34.
        long extra = std::max(0L, remaining - share * static_cast<long>(open));
        size_t last = n;
        for (size_t i = 0; i < n; ++i)
            if (!done[i]) {
                size[i] = share;
                last = i;
            }
        if (last < n)
            size[last] += extra;
    }
    return size;
}

// Measures the children of a vertical (or horizontal) stack along its axis:
// what the fixed-size children, all paddings and the gaps take, and the
// min/max of each auto-sized child, in order, to share the rest among.
struct StackMeasure {
    // Sum of the clamped fixed sizes, all paddings along the axis and the gaps between children;
    // it may exceed the space available.
    long fixed = 0;
    int count = 0;
    std::vector<std::pair<long, long>> autoBounds;
};

StackMeasure MeasureStack(const std::vector<CControlUI*>& items, SIZE available, int childPadding, bool vertical)
{
    StackMeasure m;
    for (CControlUI* c : items) {
        // Hidden and floating children take no room in the stack. LayoutStack skips the same ones,
        // which keeps autoBounds in step with its autoIndex.
        if (!c->IsVisible() || c->IsFloat())
            continue;
        SIZE sz = c->EstimateSize(available);
        long along = vertical ? sz.cy : sz.cx;
        long lo = vertical ? c->GetMinHeight() : c->GetMinWidth();
        long hi = vertical ? c->GetMaxHeight() : c->GetMaxWidth();
        // An estimate of 0 along the axis is what marks a child as auto-sized; only its bounds are
        // kept here, and its padding still counts as fixed below.
        if (along == 0)
            m.autoBounds.emplace_back(lo, hi);
        else
            m.fixed += Clamp(along, lo, hi);
        RECT pad = c->GetPadding();
        m.fixed += vertical ? pad.top + pad.bottom : pad.left + pad.right;
        ++m.count;
    }
    // There is one gap fewer than there are children: three children with a childPadding of 5 add
    // 10.
    if (m.count > 1)
        m.fixed += (m.count - 1) * childPadding;
    return m;
}

// Where a stack ended. As pos includes a gap after the last child, a caller that wants the content
// length takes one gap off when count is above 0.
struct StackEnd {
    long pos = 0;  // past the last child, its padding and one gap
    int count = 0;
};

// Lays out a vertical (or horizontal) stack inside `rc`, the first child at
// `start`: auto-sized children share what the fixed ones leave, and each
// fills the other direction unless it asks for less. Floating children are
// placed by `placeFloat(index)`.
template <typename PlaceFloat, typename LeadSpace>
StackEnd LayoutStack(const std::vector<CControlUI*>& items, const RECT& rc, long start, int childPadding,
                     bool vertical, PlaceFloat placeFloat, LeadSpace leadSpace)
{
    const long width = rc.right - rc.left;
    const long height = rc.bottom - rc.top;
    const SIZE available{width, height};
    // Measuring and placing both call EstimateSize with the same available size. A child must
    // answer alike in both passes, or autoIndex would hand out the wrong share or run past
    // autoSizes.
    const StackMeasure m = MeasureStack(items, available, childPadding, vertical);
    const std::vector<long> autoSizes = ShareAuto((vertical ? height : width) - m.fixed, m.autoBounds);

    long pos = start;
    size_t autoIndex = 0;
    for (int i = 0; i < static_cast<int>(items.size()); ++i) {
        CControlUI* c = items[i];
        if (!c->IsVisible())
            continue;
        // A floating child is placed on its own and leaves pos alone, so the children after it
        // close up as if it were not there.
        if (c->IsFloat()) {
            placeFloat(i);
            continue;
        }
        RECT pad = c->GetPadding();
        SIZE sz = c->EstimateSize(available);
        if (vertical) {
            // The n-th auto-sized child takes the n-th share, so autoIndex moves on only here and
            // in the horizontal branch.
            if (sz.cy == 0)
                sz.cy = autoSizes[autoIndex++];
            // Across the axis 0 means fill: the child gets the whole width less its own padding,
            // before its minimum and maximum are applied.
            if (sz.cx == 0)
                sz.cx = width - pad.left - pad.right;
        } else {
            if (sz.cx == 0)
                sz.cx = autoSizes[autoIndex++];
            if (sz.cy == 0)
                sz.cy = height - pad.top - pad.bottom;
        }
        sz.cx = Clamp(sz.cx, c->GetMinWidth(), c->GetMaxWidth());
        sz.cy = Clamp(sz.cy, c->GetMinHeight(), c->GetMaxHeight());
        if (vertical) {
            // leadSpace adds extra room above a child, and only vertical stacks ask for it.
            pos += leadSpace(i) + pad.top;
            c->SetPos(RECT{rc.left + pad.left, pos, rc.left + pad.left + sz.cx, pos + sz.cy}, false);
            pos += sz.cy + pad.bottom + childPadding;
        } else {
            pos += pad.left;
            c->SetPos(RECT{pos, rc.top + pad.top, pos + sz.cx, rc.top + pad.top + sz.cy}, false);
            pos += sz.cx + pad.right + childPadding;
        }
    }
    return StackEnd{pos, m.count};
}
} // namespace

CContainerUI::CContainerUI() = default;

CContainerUI::~CContainerUI()
{
    // Children go first so they can still reach the manager while leaving.
    std::vector<CControlUI*> items;
    // The list is emptied before any child is deleted, so code that runs during a child's
    // destruction and looks at this container finds no half-deleted children.
    items.swap(m_items);
    // Without m_bAutoDestroy the children belong to someone else: they are only detached, so that
    // they keep no pointer to this container.
    for (CControlUI* c : items)
        if (m_bAutoDestroy)
            delete c;
        else
            c->SetManager(nullptr, nullptr, false);
    delete m_pVerticalScrollBar;
}

LPCTSTR CContainerUI::GetClass() const { return L"ContainerUI"; }

void* CContainerUI::GetInterface(const std::wstring& name)
{
    // The result is a void pointer made from this class's own pointer type, so the caller has to
    // cast it back to that type.
    if (name == L"IContainer" || name == L"Container")
        return this;
    return CControlUI::GetInterface(name);
}

CControlUI* CContainerUI::GetItemAt(int index) const
{
    if (index < 0 || index >= static_cast<int>(m_items.size()))
        return nullptr;
    return m_items[index];
}

int CContainerUI::GetItemIndex(CControlUI* control) const
{
    // A linear search by pointer; it also serves as the membership test for adding, moving and
    // removing.
    auto it = std::find(m_items.begin(), m_items.end(), control);
    return it == m_items.end() ? -1 : static_cast<int>(it - m_items.begin());
}

bool CContainerUI::SetItemIndex(CControlUI* control, int index)
{
    int from = GetItemIndex(control);
    if (from < 0 || index < 0 || index >= static_cast<int>(m_items.size()))
        return false;
    // The index is the position after the move, counted with the control already taken out. In A,
    // B, C, moving A to 2 leaves B, C and then inserts at 2, which gives B, C, A.
    m_items.erase(m_items.begin() + from);
    m_items.insert(m_items.begin() + index, control);
    NeedUpdate();
    return true;
}

bool CContainerUI::Add(CControlUI* control)
{
    return AddAt(control, static_cast<int>(m_items.size()));
}

void CContainerUI::TakeVisibility(CControlUI* control) const
{
    // A control added shows as its new parent does: one taken out of a
    // hidden page and added here (a row kept for reuse) shows again.
    if (control->IsInternVisible() != IsVisible())
        control->SetInternVisible(IsVisible());
}

bool CContainerUI::AddAt(CControlUI* control, int index)
{
    // An index equal to the size is allowed and appends.
    if (!control || index < 0 || index > static_cast<int>(m_items.size()))
        return false;
    // A control may be in the list only once, as a second entry would make the destructor delete
    // it twice.
    if (GetItemIndex(control) >= 0)
        return false;
    // With a manager the new control is initialised through it; without one only the parent is
    // set, and SetManager passes the manager down to the children later.
    if (m_pManager)
        m_pManager->InitControls(control, this);
    else
        control->SetManager(nullptr, this, false);
    m_items.insert(m_items.begin() + index, control);
    TakeVisibility(control);
    if (IsVisible())
        NeedUpdate();
    return true;
}

bool CContainerUI::Remove(CControlUI* control, bool bDoNotDestroy)
{
    int index = GetItemIndex(control);
    if (index < 0)
        return false;
    // The qualified call stays with this class's RemoveAt even if a subclass overrides it, so a
    // subclass that tracks indexes has to adjust them itself, as CTabLayoutUI::Remove does.
    return CContainerUI::RemoveAt(index, bDoNotDestroy);
}

bool CContainerUI::RemoveAt(int index, bool bDoNotDestroy)
{
    CControlUI* c = GetItemAt(index);
    if (!c)
        return false;
    // The control leaves the list before it is released, so that its destructor or a queued
    // cleanup never runs on a control this container still lists.
    m_items.erase(m_items.begin() + index);
    Release(c, bDoNotDestroy);
    NeedUpdate();
    return true;
}

void CContainerUI::Release(CControlUI* c, bool bDoNotDestroy)
{
    // Decides who owns a removed child. If the container destroys its children, the child is
    // queued with the manager when m_bDelayedDestroy is set, or deleted at once. Otherwise it
    // stays alive, its native side is released, and the caller has it from then on without manager
    // or parent.
    if (m_bAutoDestroy && !bDoNotDestroy) {
        if (m_pManager && m_bDelayedDestroy)
            m_pManager->AddDelayedCleanup(c);
        else
            delete c;
    } else {
        c->ReleaseNative();
        c->SetManager(nullptr, nullptr, false);
    }
}

bool CContainerUI::AddRangeAt(const std::vector<CControlUI*>& controls, int index)
{
    if (index < 0 || index > static_cast<int>(m_items.size()))
        return false;
    // The whole batch is checked before anything changes. The set starts with the present
    // children, so a failed insert catches both a control already here and one given twice: adding
    // C, C to A, B returns false and leaves A, B untouched.
    std::unordered_set<CControlUI*> seen(m_items.begin(), m_items.end());
    for (CControlUI* control : controls)
        if (!control || !seen.insert(control).second)
            return false;
    for (CControlUI* control : controls) {
        if (m_pManager)
            m_pManager->InitControls(control, this);
        else
            control->SetManager(nullptr, this, false);
        TakeVisibility(control);
    }
    // One insert moves the tail once and one update follows, where adding the controls singly
    // would repeat both for each of them.
    m_items.insert(m_items.begin() + index, controls.begin(), controls.end());
    if (IsVisible())
        NeedUpdate();
    return true;
}

int CContainerUI::RemoveIf(const std::function<bool(CControlUI*)>& which, bool bDoNotDestroy)
{
    // The children are split first and released afterwards, both groups keeping their order. The
    // predicate sees each child once while all are still alive; it must not change the list, which
    // is being walked.
    std::vector<CControlUI*> kept;
    std::vector<CControlUI*> taken;
    kept.reserve(m_items.size());
    for (CControlUI* c : m_items)
        (which(c) ? taken : kept).push_back(c);
    if (taken.empty())
        return 0;
    // The list already holds only the kept children when the releases start, so code run by a
    // destructor sees the final state.
    m_items.swap(kept);
    for (CControlUI* c : taken)
        Release(c, bDoNotDestroy);
    NeedUpdate();
    return static_cast<int>(taken.size());
}

void CContainerUI::RemoveAll()
{
    // Taking the last child each time means no erase has to shift others. Passing false leaves
    // their fate to m_bAutoDestroy: destroyed if it is set, otherwise detached.
    while (!m_items.empty())
        CContainerUI::RemoveAt(static_cast<int>(m_items.size()) - 1, false);
    NeedUpdate();
}

void CContainerUI::SetInset(RECT rc)
{
    m_rcInset = rc;
    NeedUpdate();
}

void CContainerUI::SetChildPadding(int padding)
{
    m_iChildPadding = padding;
    NeedUpdate();
}

void CContainerUI::SetVisible(bool visible)
{
    if (m_bVisible == visible)
        return;
    CControlUI::SetVisible(visible);
    // Children receive what the container now reports through IsVisible(), not the raw argument,
    // so that other reasons for it being hidden reach them too.
    for (CControlUI* c : m_items)
        c->SetInternVisible(IsVisible());
}

void CContainerUI::SetInternVisible(bool visible)
{
    CControlUI::SetInternVisible(visible);
    for (CControlUI* c : m_items)
        c->SetInternVisible(IsVisible());
}

void CContainerUI::SetEnabled(bool enable)
{
    CControlUI::SetEnabled(enable);
}

void CContainerUI::SetManager(CPaintManagerUI* manager, CControlUI* parent, bool init)
{
    for (CControlUI* c : m_items)
        c->SetManager(manager, this, init);
    // Compared before the base call, which may replace m_pManager; afterwards the old manager
    // could no longer be told from the new one.
    bool fresh = manager && manager != m_pManager;
    if (m_pVerticalScrollBar)
        m_pVerticalScrollBar->SetManager(manager, this, init);
    CControlUI::SetManager(manager, parent, init);
    // The defaults are read through m_pManager, so this has to follow the base call.
    if (fresh)
        ApplyScrollBarDefaults();
}

// The window's "VScrollBar" default list styles every vertical scroll bar.
void CContainerUI::ApplyScrollBarDefaults()
{
    // Needs both a bar and a manager, and either can come first. That is why SetManager and
    // EnableScrollBar both call this; the call that comes too early does nothing.
    if (!m_pVerticalScrollBar || !m_pManager)
        return;
    std::wstring defaults = m_pManager->GetDefaultAttributeList(L"VScrollBar");
    if (!defaults.empty())
        m_pVerticalScrollBar->ApplyAttributeList(defaults);
}

void CContainerUI::ReleaseNative()
{
    for (CControlUI* c : m_items)
        c->ReleaseNative();
}

CControlUI* CContainerUI::FindControl(FINDCONTROLPROC proc, void* data, UINT flags)
{
    // A container that fails the visibility or enabled test ends the search for its whole subtree,
    // children included.
    if ((flags & UIFIND_VISIBLE) && !IsVisible())
        return nullptr;
    if ((flags & UIFIND_ENABLED) && !IsEnabled())
        return nullptr;
    // With UIFIND_HITTEST, data must point to a POINT, since it is read as one here and below.
    if (flags & UIFIND_HITTEST) {
        POINT pt = *static_cast<POINT*>(data);
        if (!PtInRect(m_rcItem, pt))
            return nullptr;
        // With mouse input for children switched off, neither they nor the scroll bar are tried;
        // the container answers for the whole area, or nothing does.
        if (!m_bMouseChildEnabled) {
            return m_bMouseEnabled ? proc(this, data) : nullptr;
        }
    }
    if (flags & UIFIND_ME_FIRST) {
        if (CControlUI* r = proc(this, data))
            return r;
    }
    // The bar is painted after the children, so it is also asked before them.
    if (m_pVerticalScrollBar) {
        if (CControlUI* r = m_pVerticalScrollBar->FindControl(proc, data, flags))
            return r;
    }
    if (flags & UIFIND_HITTEST) {
        RECT rc = ContentRect();
        POINT pt = *static_cast<POINT*>(data);
        // Later children are painted on top, so they are hit first; floating
        // children may lie outside the inset area.
        for (auto it = m_items.rbegin(); it != m_items.rend(); ++it) {
            if (!(*it)->IsFloat() && !PtInRect(rc, pt))
                continue;
            if (CControlUI* r = (*it)->FindControl(proc, data, flags))
                return r;
        }
    } else {
        for (CControlUI* c : m_items)
            if (CControlUI* r = c->FindControl(proc, data, flags))
                return r;
    }
    // In a hit test the container itself is the last choice, taken when no child claimed the point
    // and it accepts the mouse itself.
    if (flags & UIFIND_HITTEST)
        return m_bMouseEnabled ? proc(this, data) : nullptr;
    if (!(flags & UIFIND_ME_FIRST))
        return proc(this, data);
    return nullptr;
}

CControlUI* CContainerUI::FindSubControl(const std::wstring& name)
{
    // Without a manager the tree is walked by hand. The callback captures nothing, so the name and
    // the container to leave out travel through the data pointer; ctx lives on the stack, which is
    // enough because the search ends before this method returns.
    if (m_pManager)
        return m_pManager->FindSubControlByName(this, name);
    struct Ctx {
        const std::wstring* name;
        CControlUI* self;
    } ctx{&name, this};
    return FindControl(
        [](CControlUI* c, void* d) -> CControlUI* {
            auto* x = static_cast<Ctx*>(d);
            return (c != x->self && c->GetName() == *x->name) ? c : nullptr;
        },
        &ctx, UIFIND_ALL);
}

RECT CContainerUI::ContentRect() const
{
    RECT rc = m_rcItem;
    rc.left += m_rcInset.left;
    rc.top += m_rcInset.top;
    rc.right -= m_rcInset.right;
    rc.bottom -= m_rcInset.bottom;
    // A visible bar narrows the area, so showing or hiding it calls for a new layout. With a width
    // of 200, insets of 5 and a bar of 10, the content runs from 5 to 185.
    if (m_pVerticalScrollBar && m_pVerticalScrollBar->IsVisible())
        rc.right -= m_pVerticalScrollBar->GetFixedWidth();
    // Insets larger than the control collapse the area to zero size instead of turning it inside
    // out, so widths and heights taken from it are not negative.
    if (rc.right < rc.left)
        rc.right = rc.left;
    if (rc.bottom < rc.top)
        rc.bottom = rc.top;
    return rc;
}

void CContainerUI::SetPos(RECT rc, bool bNeedInvalidate)
{
    // ContentRect is computed from m_rcItem, so the container's own rectangle has to be stored
    // before the children are placed.
    CControlUI::SetPos(rc, bNeedInvalidate);
    RECT content = ContentRect();
    for (int i = 0; i < static_cast<int>(m_items.size()); ++i) {
        CControlUI* c = m_items[i];
        if (!c->IsVisible())
            continue;
        if (c->IsFloat()) {
            SetFloatPos(i);
            continue;
        }
        RECT pad = c->GetPadding();
        // Every visible non-floating child gets the same full content area, so such children lie
        // on top of each other; the layouts below replace this with their own placing.
        c->SetPos(RECT{content.left + pad.left, content.top + pad.top, content.right - pad.right,
                       content.bottom - pad.bottom},
                  false);
    }
}

void CContainerUI::SetFloatPos(int index)
{
    CControlUI* c = GetItemAt(index);
    if (!c)
        return;
    SIZE xy = c->GetFixedXY();
    // Floating positions count from the container's corner, not from the content area, so insets
    // and scrolling do not move them. A container at left 100 with an offset of 20 and a fixed
    // width of 50 puts the child from 120 to 170.
    RECT rc{m_rcItem.left + xy.cx, m_rcItem.top + xy.cy, m_rcItem.left + xy.cx + c->GetFixedWidth(),
            m_rcItem.top + xy.cy + c->GetFixedHeight()};
    c->SetPos(rc, false);
}

void CContainerUI::DoPaint(HDC hDC, const RECT& rcPaint)
{
    RECT rcTemp;
    if (!IntersectRect(&rcTemp, rcPaint, m_rcItem))
        return;
    CControlUI::DoPaint(hDC, rcPaint);
    RECT content = ContentRect();
    for (CControlUI* c : m_items) {
        if (!c->IsVisible())
            continue;
        // Floating children may paint over the insets and the bar's strip, the others only inside
        // the content area; this matches the areas used by the hit test.
        RECT clip = c->IsFloat() ? m_rcItem : content;
        RECT r;
        if (!IntersectRect(&r, rcTemp, clip))
            continue;
        if (!IntersectRect(&r, r, c->GetPos()))
            continue;
        // Saving and restoring around each child keeps its clip from cutting off the next one, and
        // intersecting keeps whatever clip the caller had set.
        hDC->save();
        hDC->setClipRect(QRect(r.left, r.top, r.right - r.left, r.bottom - r.top), Qt::IntersectClip);
        c->DoPaint(hDC, r);
        hDC->restore();
    }
    // Painted last and outside the children's clip, since its strip lies beyond the content area.
    if (m_pVerticalScrollBar && m_pVerticalScrollBar->IsVisible())
        m_pVerticalScrollBar->DoPaint(hDC, rcPaint);
}

void CContainerUI::DoEvent(TEventUI& event)
{
    // The wheel is used up here even when the content is already at its end; with no visible bar
    // it goes to the base class like other events.
    if (m_pVerticalScrollBar && m_pVerticalScrollBar->IsVisible() && event.Type == UIEVENT_SCROLLWHEEL) {
        // wParam carries the wheel delta: positive rolls up.
        if (static_cast<int>(event.wParam) > 0)
            LineUp();
        else
            LineDown();
        return;
    }
    CControlUI::DoEvent(event);
}

void CContainerUI::SetAttribute(LPCTSTR pName, LPCTSTR pValue)
{
    const std::wstring_view name = pName;
    const std::wstring value = pValue;
    if (name == L"inset")
        SetInset(ParseRect(value));
    else if (name == L"childpadding")
        SetChildPadding(static_cast<int>(ParseLong(value)));
    else if (name == L"mousechild")
        m_bMouseChildEnabled = ParseBool(value);
    else if (name == L"vscrollbar")
        EnableScrollBar(ParseBool(value), false);
    else if (name == L"scrollstepsize")
        m_nScrollStepSize = static_cast<int>(ParseLong(value));
    else if (name == L"vscrollbarstyle") {
        // The bar is created first if need be, because the style list is applied to it straight
        // away.
        EnableScrollBar(true, false);
        m_pVerticalScrollBar->ApplyAttributeList(value);
    } else
        CControlUI::SetAttribute(pName, pValue);
}

void CContainerUI::EnableScrollBar(bool enableVertical, bool)
{
    // A new bar starts hidden and ProcessScrollBar shows it once the content overflows. The owner
    // lets the bar scroll the children through this container, and the defaults come after
    // SetManager. Enabling it again keeps the existing bar with its position and style.
    if (enableVertical && !m_pVerticalScrollBar) {
        m_pVerticalScrollBar = new CScrollBarUI;
        m_pVerticalScrollBar->SetOwner(this);
        m_pVerticalScrollBar->SetFixedWidth(kScrollBarWidth);
        m_pVerticalScrollBar->SetVisible(false);
        m_pVerticalScrollBar->SetManager(m_pManager, this, false);
        ApplyScrollBarDefaults();
    } else if (!enableVertical && m_pVerticalScrollBar) {
        delete m_pVerticalScrollBar;
        m_pVerticalScrollBar = nullptr;
    }
    NeedUpdate();
}

SIZE CContainerUI::GetScrollPos() const
{
    SIZE s;
    if (m_pVerticalScrollBar && m_pVerticalScrollBar->IsVisible())
        s.cy = m_pVerticalScrollBar->GetScrollPos();
    return s;
}

SIZE CContainerUI::GetScrollRange() const
{
    SIZE s;
    if (m_pVerticalScrollBar && m_pVerticalScrollBar->IsVisible())
        s.cy = m_pVerticalScrollBar->GetScrollRange();
    return s;
}

void CContainerUI::SetScrollPos(SIZE pos)
{
    if (!m_pVerticalScrollBar || !m_pVerticalScrollBar->IsVisible())
        return;
    int old = m_pVerticalScrollBar->GetScrollPos();
    m_pVerticalScrollBar->SetScrollPos(static_cast<int>(pos.cy));
    // The bar clamps the request, so the shift is what it really moved. With a range of 100 and
    // the bar at 90, asking for 130 stops at 100 and the children go up by 10.
    int dy = m_pVerticalScrollBar->GetScrollPos() - old;
    if (dy == 0)
        return;
    // Shift every child instead of a full layout: the sizes are unchanged.
    std::function<void(CControlUI*)> shift = [&](CControlUI* c) {
        RECT r = c->GetPos();
        r.top -= dy;
        r.bottom -= dy;
        c->SetPos(r, false);
    };
    // Floating children stay where they are, and hidden ones get their place from a later layout.
    for (CControlUI* c : m_items)
        if (c->IsVisible() && !c->IsFloat())
            shift(c);
    Invalidate();
}

void CContainerUI::LineUp()
{
    // A step size of 0 or less falls back to 8. Stepping past either end does no harm, as the bar
    // clamps the position.
    int step = m_nScrollStepSize > 0 ? m_nScrollStepSize : 8;
    SIZE p = GetScrollPos();
    p.cy -= step;
    SetScrollPos(p);
}

void CContainerUI::LineDown()
{
    int step = m_nScrollStepSize > 0 ? m_nScrollStepSize : 8;
    SIZE p = GetScrollPos();
    p.cy += step;
    SetScrollPos(p);
}

void CContainerUI::PageUp()
{
    SIZE p = GetScrollPos();
    // A page is the height of the content area, without the insets.
    p.cy -= RectHeight(ContentRect());
    SetScrollPos(p);
}

void CContainerUI::PageDown()
{
    SIZE p = GetScrollPos();
    p.cy += RectHeight(ContentRect());
    SetScrollPos(p);
}

void CContainerUI::HomeUp() { SetScrollPos(SIZE{0, 0}); }

void CContainerUI::EndDown() { SetScrollPos(SIZE{0, GetScrollRange().cy}); }

void CContainerUI::ProcessScrollBar(RECT rc, int, int cyRequired)
{
    if (!m_pVerticalScrollBar)
        return;
    int height = static_cast<int>(rc.bottom - rc.top);
    // The range is only the part that does not fit: 500 needed in a height of 300 gives 200.
    int range = cyRequired > height ? cyRequired - height : 0;
    if (range > 0) {
        bool wasVisible = m_pVerticalScrollBar->IsVisible();
        m_pVerticalScrollBar->SetVisible(true);
        m_pVerticalScrollBar->SetScrollRange(range);
        m_pVerticalScrollBar->SetScrollPos(m_pVerticalScrollBar->GetScrollPos());
        // Placed from the whole item rectangle less the insets, because the content area in rc has
        // already given up the bar's width once the bar is visible.
        RECT inner = m_rcItem;
        inner.top += m_rcInset.top;
        inner.bottom -= m_rcInset.bottom;
        inner.right -= m_rcInset.right;
        m_pVerticalScrollBar->SetPos(
            RECT{inner.right - m_pVerticalScrollBar->GetFixedWidth(), inner.top, inner.right, inner.bottom}, false);
        // The children were laid out for the full width, so they are placed again beside the bar.
        // That pass comes back here with the bar visible and, while the content still overflows,
        // starts no further one.
        if (!wasVisible)
            SetPos(m_rcItem, false);
    } else if (m_pVerticalScrollBar->IsVisible()) {
        // Position and range return to 0 before the bar is hidden, so it does not reappear later
        // at an old offset; the children then get the freed width.
        m_pVerticalScrollBar->SetScrollRange(0);
        m_pVerticalScrollBar->SetScrollPos(0);
        m_pVerticalScrollBar->SetVisible(false);
        SetPos(m_rcItem, false);
    }
}

bool CContainerUI::SortItems(PULVCompareFunc compare, UINT_PTR data)
{
    if (!compare)
        return false;
    // The comparer receives the two control pointers as integers plus the caller's data. Children
    // that compare equal keep their order, and the new order also governs painting and hit
    // testing.
    StableSortByCompare(m_items, [&](CControlUI* a, CControlUI* b) {
        return compare(reinterpret_cast<UINT_PTR>(a), reinterpret_cast<UINT_PTR>(b), data);
    });
    NeedUpdate();
    return true;
}

// ---------------------------------------------------------------------------

LPCTSTR CVerticalLayoutUI::GetClass() const { return L"VerticalLayoutUI"; }

void* CVerticalLayoutUI::GetInterface(const std::wstring& name)
{
    if (name == L"VerticalLayout")
        return this;
    return CContainerUI::GetInterface(name);
}

void CVerticalLayoutUI::SetPos(RECT rc, bool bNeedInvalidate)
{
    CControlUI::SetPos(rc, bNeedInvalidate);
    rc = ContentRect();
    long scroll = (m_pVerticalScrollBar && m_pVerticalScrollBar->IsVisible()) ? m_pVerticalScrollBar->GetScrollPos() : 0;
    // Scrolling is done by starting the stack above the content area; children that end up outside
    // it are cut off when painting.
    const long top = rc.top - scroll;
    StackEnd end = LayoutStack(
        m_items, rc, top, m_iChildPadding, true, [this](int i) { SetFloatPos(i); },
        [this](int i) { return LeadSpaceOf(i); });
    // Measuring from the shifted top cancels the scroll offset, and the gap after the last child
    // is taken off. Two children of 40 with a gap of 5 end at 90, so 85 is needed.
    long needed = end.pos - top - (end.count > 0 ? m_iChildPadding : 0) + TrailSpace();
    ProcessScrollBar(rc, 0, static_cast<int>(needed));
}

int CVerticalLayoutUI::GetRequiredHeight(int width)
{
    SIZE available{width, 9999};
    long total = m_rcInset.top + m_rcInset.bottom;
    int n = 0;
    for (CControlUI* c : m_items) {
        if (!c->IsVisible() || c->IsFloat())
            continue;
        SIZE sz = c->EstimateSize(available);
        RECT pad = c->GetPadding();
        // A child without a height of its own estimates 0, so clamping makes it count with its
        // minimum height.
        total += Clamp(sz.cy, c->GetMinHeight(), c->GetMaxHeight()) + pad.top + pad.bottom;
        ++n;
    }
    if (n > 1)
        total += (n - 1) * m_iChildPadding;
    return static_cast<int>(total);
}

// ---------------------------------------------------------------------------

LPCTSTR CHorizontalLayoutUI::GetClass() const { return L"HorizontalLayoutUI"; }

void* CHorizontalLayoutUI::GetInterface(const std::wstring& name)
{
    if (name == L"HorizontalLayout")
        return this;
    return CContainerUI::GetInterface(name);
}

void CHorizontalLayoutUI::SetPos(RECT rc, bool bNeedInvalidate)
{
    CControlUI::SetPos(rc, bNeedInvalidate);
    rc = ContentRect();
    // A horizontal stack starts at the content's left edge, with no scroll offset or lead space,
    // and its end position is not needed.
    LayoutStack(
        m_items, rc, rc.left, m_iChildPadding, false, [this](int i) { SetFloatPos(i); }, [](int) { return 0L; });
}

// ---------------------------------------------------------------------------

LPCTSTR CTileLayoutUI::GetClass() const { return L"TileLayoutUI"; }

void* CTileLayoutUI::GetInterface(const std::wstring& name)
{
    if (name == L"TileLayout")
        return this;
    return CContainerUI::GetInterface(name);
}

void CTileLayoutUI::SetItemSize(SIZE sz)
{
    m_szItem = sz;
    NeedUpdate();
}

void CTileLayoutUI::SetColumns(int cols)
{
    if (cols <= 0)
        return;
    m_nColumns = cols;
    NeedUpdate();
}

int CTileLayoutUI::ColumnsFor(int width) const
{
    // A fixed item width takes precedence over the column count: 250 wide with items of 80 gives 3
    // columns. The result is at least 1, so callers can divide by it.
    if (m_szItem.cx > 0)
        return std::max(1, width / static_cast<int>(m_szItem.cx));
    return std::max(1, m_nColumns);
}

int CTileLayoutUI::GetRequiredHeight(int width)
{
    int visible = 0;
    for (CControlUI* c : m_items)
        if (c->IsVisible() && !c->IsFloat())
            ++visible;
    int cols = ColumnsFor(width - m_rcInset.left - m_rcInset.right);
    // Rounds up so that a partly filled row counts: 7 items in 3 columns give (7 + 2) / 3 = 3
    // rows.
    int rows = (visible + cols - 1) / cols;
    long h = m_szItem.cy > 0 ? m_szItem.cy : 0;
    return static_cast<int>(rows * h + std::max(0, rows - 1) * m_iChildPadding + m_rcInset.top + m_rcInset.bottom);
}

void CTileLayoutUI::SetPos(RECT rc, bool bNeedInvalidate)
{
    CControlUI::SetPos(rc, bNeedInvalidate);
    rc = ContentRect();
    const int width = static_cast<int>(rc.right - rc.left);
    const int cols = ColumnsFor(width);
    // Without an item width the columns split the content evenly and the rest stays free at the
    // right: 250 in 4 columns gives cells of 62 and leaves 2.
    const long cellW = m_szItem.cx > 0 ? m_szItem.cx : width / cols;
    long scroll = (m_pVerticalScrollBar && m_pVerticalScrollBar->IsVisible()) ? m_pVerticalScrollBar->GetScrollPos() : 0;
    long rowTop = rc.top - scroll;
    long rowHeight = 0;
    int col = 0;
    for (int i = 0; i < static_cast<int>(m_items.size()); ++i) {
        CControlUI* c = m_items[i];
        if (!c->IsVisible())
            continue;
        if (c->IsFloat()) {
            SetFloatPos(i);
            continue;
        }
        RECT pad = c->GetPadding();
        SIZE sz = c->EstimateSize(SIZE{cellW, rc.bottom - rc.top});
        // A set item height covers the whole cell, padding included; otherwise the cell is the
        // child's estimate plus its padding.
        long h = m_szItem.cy > 0 ? m_szItem.cy : (sz.cy > 0 ? sz.cy + pad.top + pad.bottom : 0);
        // The tallest cell so far decides where the next row starts; it is reset when a row is
        // full.
        rowHeight = std::max(rowHeight, h);
        long left = rc.left + col * cellW;
        c->SetPos(RECT{left + pad.left, rowTop + pad.top, left + cellW - pad.right, rowTop + h - pad.bottom}, false);
        if (++col == cols) {
            col = 0;
            rowTop += rowHeight + m_iChildPadding;
            rowHeight = 0;
        }
    }
    // Subtracting the scrolled start makes the height independent of the scroll position;
    // rowHeight adds a last row that is not full.
    long needed = rowTop + rowHeight - (rc.top - scroll);
    ProcessScrollBar(rc, 0, static_cast<int>(needed));
}

void CTileLayoutUI::SetAttribute(LPCTSTR pName, LPCTSTR pValue)
{
    const std::wstring_view name = pName;
    if (name == L"itemsize")
        SetItemSize(ParseSize(pValue));
    else if (name == L"columns")
        SetColumns(static_cast<int>(ParseLong(pValue)));
    else
        CContainerUI::SetAttribute(pName, pValue);
}

// ---------------------------------------------------------------------------

LPCTSTR CTabLayoutUI::GetClass() const { return L"TabLayoutUI"; }

void* CTabLayoutUI::GetInterface(const std::wstring& name)
{
    if (name == L"TabLayout")
        return this;
    return CContainerUI::GetInterface(name);
}

bool CTabLayoutUI::Add(CControlUI* control)
{
    return AddAt(control, GetCount());
}

bool CTabLayoutUI::AddAt(CControlUI* control, int index)
{
    if (!CContainerUI::AddAt(control, index))
        return false;
    // The first visible page added becomes the current one. Each later page is hidden, and one
    // inserted at or before the current page pushes its index up: with page 1 current, an insert
    // at 0 makes it 2.
    if (m_iCurSel == -1 && control->IsVisible()) {
        m_iCurSel = GetItemIndex(control);
    } else {
        if (index <= m_iCurSel)
            ++m_iCurSel;
        control->SetVisible(false);
    }
    return true;
}

bool CTabLayoutUI::Remove(CControlUI* control, bool bDoNotDestroy)
{
    int index = GetItemIndex(control);
    if (index < 0)
        return false;
    if (!CContainerUI::RemoveAt(index, bDoNotDestroy))
        return false;
    if (m_iCurSel == index) {
        // Cleared first, because SelectItem returns early when asked for the index it already
        // holds, and the page now at that index still has to be shown.
        m_iCurSel = -1;
        // The page that moved into the gap is chosen, or the last one: removing page 2 of three
        // gives min(2, 1) = 1. No notification is sent for this.
        if (GetCount() > 0)
            SelectItem(std::min(index, GetCount() - 1), false);
    } else if (m_iCurSel > index) {
        // A page before the current one went away, so the same current page is now one place
        // lower.
        --m_iCurSel;
    }
    return true;
}

void CTabLayoutUI::RemoveAll()
{
    // The base class removes pages without touching the selection, so the index is dropped before
    // the pages it refers to.
    m_iCurSel = -1;
    CContainerUI::RemoveAll();
}

bool CTabLayoutUI::SelectItem(int index, bool bTriggerEvent)
{
    if (index < 0 || index >= GetCount())
        return false;
    // Choosing the current page again succeeds but sends no notification.
    if (index == m_iCurSel)
        return true;
    int old = m_iCurSel;
    m_iCurSel = index;
    for (int i = 0; i < GetCount(); ++i)
        m_items[i]->SetVisible(i == index);
    // The tab keeps its place and size whichever page it shows, and a page
    // draws nowhere outside it: only the tab is drawn again.
    NeedUpdate();
    // Listeners get the new index and the old one, which is -1 when no page was selected before.
    if (bTriggerEvent && m_pManager)
        m_pManager->SendNotify(this, DUI_MSGTYPE_TABSELECT, static_cast<WPARAM>(m_iCurSel), old);
    return true;
}

bool CTabLayoutUI::SelectItem(CControlUI* control, bool bTriggerEvent)
{
    int index = GetItemIndex(control);
    return index >= 0 && SelectItem(index, bTriggerEvent);
}

void CTabLayoutUI::SetPos(RECT rc, bool bNeedInvalidate)
{
    CControlUI::SetPos(rc, bNeedInvalidate);
    RECT content = ContentRect();
    for (int i = 0; i < GetCount(); ++i) {
        CControlUI* c = m_items[i];
        if (!c->IsVisible())
            continue;
        if (c->IsFloat()) {
            SetFloatPos(i);
            continue;
        }
        RECT pad = c->GetPadding();
        c->SetPos(RECT{content.left + pad.left, content.top + pad.top, content.right - pad.right,
                       content.bottom - pad.bottom},
                  false);
    }
}

void CTabLayoutUI::SetAttribute(LPCTSTR pName, LPCTSTR pValue)
{
    if (std::wstring(pName) == L"selectedid") {
        int want = static_cast<int>(ParseLong(pValue));
        if (want >= 0 && want < GetCount())
            SelectItem(want, false);
        else
            m_iInitSel = want;  // pages come later in the skin
        return;
    }
    CContainerUI::SetAttribute(pName, pValue);
}

void CTabLayoutUI::DoInit()
{
    // Applies the selectedid that was kept because its page did not exist yet; an index still out
    // of range is dropped. Resetting it afterwards keeps another DoInit from undoing a later
    // choice.
    if (m_iInitSel >= 0 && m_iInitSel < GetCount())
        SelectItem(m_iInitSel, false);
    m_iInitSel = -1;
}

// ---------------------------------------------------------------------------

LPCTSTR CScrollBarUI::GetClass() const { return L"ScrollBarUI"; }

void* CScrollBarUI::GetInterface(const std::wstring& name)
{
    if (name == L"ScrollBar")
        return this;
    return CControlUI::GetInterface(name);
}

void CScrollBarUI::SetScrollRange(int range)
{
    // Only the thumb follows the range: the bar is drawn again when the
    // thumb moved or changed its size (a long list growing keeps its thumb
    // at the top and at the least size).
    const RECT before = GetThumbRect();
    m_nRange = std::max(0, range);
    // A shorter range pulls the position back with it, so the position stays within 0 and the
    // range.
    if (m_nScrollPos > m_nRange)
        m_nScrollPos = m_nRange;
    const RECT after = GetThumbRect();
    if (before.left != after.left || before.top != after.top || before.right != after.right ||
        before.bottom != after.bottom)
        Invalidate();
}

void CScrollBarUI::SetScrollPos(int pos, bool bTriggerEvent)
{
    // Every request is clamped here, so callers may pass positions beyond either end. If the
    // clamped position is the present one, nothing is drawn or sent.
    pos = std::max(0, std::min(pos, m_nRange));
    if (pos == m_nScrollPos)
        return;
    m_nScrollPos = pos;
    Invalidate();
    if (bTriggerEvent && m_pManager)
        m_pManager->SendNotify(this, DUI_MSGTYPE_SCROLL, static_cast<WPARAM>(pos));
}

void CScrollBarUI::ScrollTo(int pos)
{
    // With an owner the request goes through the container, whose SetScrollPos calls back into
    // this bar and shifts the children; setting only the bar would move the thumb but not the
    // content. The notification then carries m_nScrollPos, the position really reached, not the
    // one asked for.
    if (m_pOwner) {
        SIZE p = m_pOwner->GetScrollPos();
        p.cy = pos;
        m_pOwner->SetScrollPos(p);
        if (m_pManager)
            m_pManager->SendNotify(this, DUI_MSGTYPE_SCROLL, static_cast<WPARAM>(m_nScrollPos));
    } else {
        SetScrollPos(pos, true);
    }
}

void CScrollBarUI::SetScrollbarPosAndNotify(bool bDown)
{
    ScrollTo(m_nScrollPos + (bDown ? m_nLineSize : -m_nLineSize));
}

RECT CScrollBarUI::GetThumbRect() const
{
    const RECT& rc = m_rcItem;
    long len = m_bHorizontal ? RectWidth(rc) : RectHeight(rc);
    // The thumb is to the bar as the visible part is to the whole content, but at least 10 long. A
    // bar of 200 with a range of 600 gives 200 * 200 / 800 = 50. The inner max keeps an empty bar
    // without a range from dividing by zero.
    long thumb = std::max(10L, len * len / std::max(1L, len + m_nRange));
    // The free track maps onto the range: with that thumb of 50, position 300 of 600 lies at 150 *
    // 300 / 600 = 75.
    long off = m_nRange > 0 ? (len - thumb) * m_nScrollPos / m_nRange : 0;
    if (m_bHorizontal)
        return RECT{rc.left + off, rc.top, rc.left + off + thumb, rc.bottom};
    return RECT{rc.left, rc.top + off, rc.right, rc.top + off + thumb};
}

void CScrollBarUI::DoEvent(TEventUI& event)
{
    switch (event.Type) {
    case UIEVENT_BUTTONDOWN: {
        RECT thumb = GetThumbRect();
        if (PtInRect(thumb, event.ptMouse)) {
            // A drag remembers where it began. The capture is requested so that the bar goes on
            // getting mouse moves when the pointer leaves it.
            m_bDragging = true;
            m_ptDragStart = event.ptMouse;
            m_nDragStartPos = m_nScrollPos;
            if (m_pManager)
                m_pManager->SetCapture(this);
        } else {
            // A press beside the thumb moves one page towards the pointer, a page being the length
            // of the bar.
            bool before = m_bHorizontal ? event.ptMouse.x < thumb.left : event.ptMouse.y < thumb.top;
            long page = m_bHorizontal ? RectWidth(m_rcItem) : RectHeight(m_rcItem);
            ScrollTo(m_nScrollPos + static_cast<int>(before ? -page : page));
        }
        return;
    }
    case UIEVENT_MOUSEMOVE:
        if (m_bDragging) {
            long len = m_bHorizontal ? RectWidth(m_rcItem) : RectHeight(m_rcItem);
            RECT thumb = GetThumbRect();
            // The thumb can travel only the bar's length less its own, so that distance stands for
            // the whole range. With a track of 150 and a range of 600, a drag of 30 moves 30 * 600
            // / 150 = 120.
            long track = len - (m_bHorizontal ? RectWidth(thumb) : RectHeight(thumb));
            long delta = m_bHorizontal ? event.ptMouse.x - m_ptDragStart.x : event.ptMouse.y - m_ptDragStart.y;
            // Counted from the start of the drag, not from the last move, so rounding errors do
            // not add up. A thumb that fills the bar leaves no track and cannot be dragged.
            if (track > 0)
                ScrollTo(m_nDragStartPos + static_cast<int>(delta * m_nRange / track));
        }
        return;
    case UIEVENT_BUTTONUP:
        m_bDragging = false;
        if (m_pManager)
            m_pManager->ReleaseCapture();
        return;
    case UIEVENT_MOUSEENTER:
        if (m_pManager)
            m_pManager->SendNotify(this, DUI_MSGTYPE_SCROLLENTER);
        return;
    case UIEVENT_MOUSELEAVE:
        if (m_pManager)
            m_pManager->SendNotify(this, DUI_MSGTYPE_SCROLLLEAVE);
        return;
    case UIEVENT_SCROLLWHEEL:
        // A positive delta rolls towards the start. This path uses the bar's own line size, while
        // a wheel event handled by the container uses its scroll step.
        ScrollTo(m_nScrollPos + (static_cast<int>(event.wParam) > 0 ? -m_nLineSize : m_nLineSize));
        return;
    default:
        CControlUI::DoEvent(event);
    }
}

void CScrollBarUI::DoPaint(HDC hDC, const RECT& rcPaint)
{
    RECT r;
    if (!IntersectRect(&r, rcPaint, m_rcItem))
        return;
    CControlUI::DoPaint(hDC, rcPaint);
    RECT thumb = GetThumbRect();
    if (!m_sThumbImage.empty()) {
        if (CRenderEngine::DrawImageString(hDC, m_pManager, thumb, rcPaint, m_sThumbImage))
            return;
        // An image that could not be drawn is forgotten, so later paints go straight to the plain
        // rounded thumb until the attribute is set again.
        m_sThumbImage.clear();
    }
    CRenderEngine::DrawRoundRect(hDC, thumb, 0, 4, 4, m_dwThumbColor);
}

void CScrollBarUI::SetAttribute(LPCTSTR pName, LPCTSTR pValue)
{
    const std::wstring_view name = pName;
    // A value is clamped to the range in force at that moment, so in an attribute list the range
    // has to come before the value.
    if (name == L"range")
        SetScrollRange(static_cast<int>(ParseLong(pValue)));
    else if (name == L"value")
        SetScrollPos(static_cast<int>(ParseLong(pValue)));
    else if (name == L"linesize")
        m_nLineSize = static_cast<int>(ParseLong(pValue));
    else if (name == L"hor")
        m_bHorizontal = ParseBool(pValue);
    else if (name == L"thumbcolor")
        m_dwThumbColor = ParseColor(pValue);
    else if (name == L"thumbnormalimage")
        m_sThumbImage = pValue;
    else
        CControlUI::SetAttribute(pName, pValue);
}

} // namespace DuiLib
