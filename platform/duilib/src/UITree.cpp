/*
 * Builds a tree view out of nested vertical layouts. A node's first item is its own row and its
 * child nodes follow, so child index n is item n + 1; top-level nodes are items of the tree
 * itself. Each node points to its tree and its parent node, and adding or removing through the
 * tree keeps both pointers right for the whole sub-tree. The tree alone holds the selected and the
 * hot node, so it must forget them before a node goes. Mouse events on a row pass from the node to
 * the tree, which selects, tracks the hot row and notifies.
 */
#include "duilib/UITree.h"

#include "SortUtil.h"
#include "duilib/UIManager.h"
#include "duilib/UIRender.h"

#include <limits>

namespace DuiLib {

CTreeElementUI::CTreeElementUI()
    : m_pData(new CHorizontalLayoutUI)
{
    // The base version is called by name because the node's own AddAt would put this control into
    // the row instead of making it the row.
    CVerticalLayoutUI::AddAt(m_pData, 0);
    // A node is as high as its rows: a department of thousands is far
    // higher than a control's usual limit ("maxheight" is its row's).
    m_cxyMax.cy = std::numeric_limits<int>::max() / 4;
}

CTreeElementUI::~CTreeElementUI()
{
    // The tree may still hold this node as selected or hot. Nodes taken out properly have no tree
    // by now and skip this.
    if (m_pTree)
        m_pTree->NodeGone(this);
}

LPCTSTR CTreeElementUI::GetClass() const { return L"TreeElementUI"; }

void* CTreeElementUI::GetInterface(const std::wstring& name)
{
    if (name == L"TreeElement")
        return this;
    return CVerticalLayoutUI::GetInterface(name);
}

// A node becomes a child node, any other control becomes part of this node's row. Within a tree
// the tree does the adding, so that its checks and its layout update are not missed.
bool CTreeElementUI::Add(CControlUI* control)
{
    if (auto* node = dynamic_cast<CTreeElementUI*>(control)) {
        if (m_pTree)
            return m_pTree->AddChildNode(this, node);
        return AddAt(node, GetCount());
    }
    return m_pData->Add(control);
}

// For a node, index counts child nodes and may equal their number, which appends. For any other
// control it is a position within the row.
bool CTreeElementUI::AddAt(CControlUI* control, int index)
{
    auto* node = dynamic_cast<CTreeElementUI*>(control);
    if (!node)
        return m_pData->AddAt(control, index);
    // A node has one place at a time; it must be taken out before it can be added elsewhere.
    if (node->m_pParentNode || node->GetParent())
        return false;
    if (index < 0 || index > GetChildCount())
        return false;
    if (!CVerticalLayoutUI::AddAt(node, index + 1))
        return false;
    node->m_pParentNode = this;
    // Reaches the whole sub-tree, since a node may arrive with children of its own.
    node->SetTree(m_pTree);
    // A node added under a collapsed or hidden parent starts out hidden.
    node->SetInternVisible(IsVisible() && m_bExpanded);
    NeedParentUpdate();
    return true;
}

CTreeElementUI* CTreeElementUI::GetChildNode(int index) const
{
    if (index < 0 || index >= GetChildCount())
        return nullptr;
    // Items after the row get in through AddAt, which has checked that they are nodes, so the
    // plain cast is enough.
    return static_cast<CTreeElementUI*>(m_items[index + 1]);
}

int CTreeElementUI::IndexOfChild(CTreeElementUI* node) const
{
    int i = GetItemIndex(node);
    // Item 0 is the row and a negative index means not found; both give -1.
    return i > 0 ? i - 1 : -1;
}

// A top-level node has depth 0, its children 1.
int CTreeElementUI::GetDepth() const
{
    int d = 0;
    for (CTreeElementUI* p = m_pParentNode; p; p = p->m_pParentNode)
        ++d;
    return d;
}

// A node counts as its own ancestor. InsertNode relies on this to refuse placing a node inside
// itself, and ForgetSubtree to cover the removed node too.
bool CTreeElementUI::IsAncestorOf(const CTreeElementUI* node) const
{
    for (const CTreeElementUI* p = node; p; p = p->m_pParentNode)
        if (p == this)
            return true;
    return false;
}

void CTreeElementUI::SetTree(CTreeLayoutUI* tree)
{
    m_pTree = tree;
    for (int i = 0; i < GetChildCount(); ++i)
        GetChildNode(i)->SetTree(tree);
}

void CTreeElementUI::SetExpanded(bool expanded)
{
    if (m_bExpanded == expanded)
        return;
    m_bExpanded = expanded;
    // Children show only when the node itself is visible and expanded. Each passes the state on,
    // so collapsing hides the whole branch, while nodes further down keep their own expanded
    // state.
    for (int i = 0; i < GetChildCount(); ++i)
        GetChildNode(i)->SetInternVisible(IsVisible() && m_bExpanded);
    NeedParentUpdate();
    if (m_pTree)
        m_pTree->NeedUpdate();
}

void CTreeElementUI::SetVisible(bool visible)
{
    if (m_bVisible == visible)
        return;
    // The plain control's version is called, because the row and the children follow different
    // rules: the row shows with the node, the children only if it is also expanded.
    CControlUI::SetVisible(visible);
    m_pData->SetInternVisible(IsVisible());
    for (int i = 0; i < GetChildCount(); ++i)
        GetChildNode(i)->SetInternVisible(IsVisible() && m_bExpanded);
    if (m_pTree)
        m_pTree->NeedUpdate();
}

// Called from the parent when it is shown, hidden, expanded or collapsed, and recurses down the
// branch in the same way.
void CTreeElementUI::SetInternVisible(bool visible)
{
    CControlUI::SetInternVisible(visible);
    m_pData->SetInternVisible(IsVisible());
    for (int i = 0; i < GetChildCount(); ++i)
        GetChildNode(i)->SetInternVisible(IsVisible() && m_bExpanded);
}

// The height of the row alone: its fixed height, or the tree's item height when none is set. The
// minimum is applied last and wins over the maximum, so a height of 40 with a maximum of 30 and a
// minimum of 35 gives 35.
int CTreeElementUI::DataHeight() const
{
    int h = m_pData->GetFixedHeight();
    if (h == 0)
        h = m_pTree ? m_pTree->GetItemHeight() : 56;
    return std::max(m_pData->GetMinHeight(), std::min(h, m_pData->GetMaxHeight()));
}

// This space lies above the node and outside its own box, so it is the parent node whose height
// changes. SetTrailSpace counts towards the node's own height instead.
void CTreeElementUI::SetLeadSpace(int height)
{
    if (m_nLeadSpace == height)
        return;
    m_nLeadSpace = height;
    if (m_pParentNode)
        m_pParentNode->NeedParentUpdate();
}

void CTreeElementUI::SetTrailSpace(int height)
{
    if (m_nTrailSpace == height)
        return;
    m_nTrailSpace = height;
    NeedParentUpdate();
}

// Adds up the row and, if expanded, the visible children with their spaces. A row of 56, two
// children of 30, a lead space of 100 before one of them and a trail space of 50 give 266. SetPos
// steps through the children in the same way, and the two must stay in line or rows overlap.
SIZE CTreeElementUI::EstimateSize(SIZE available)
{
    long h = m_pData->IsVisible() ? DataHeight() : 0;
    if (m_bExpanded) {
        // The rows not built take their room whether or not a built
        // neighbour is shown.
        for (int i = 0; i < GetChildCount(); ++i) {
            CTreeElementUI* c = GetChildNode(i);
            h += c->m_nLeadSpace;
            if (c->IsVisible())
                h += c->EstimateSize(available).cy;
        }
        h += m_nTrailSpace;
    }
    return SIZE{m_cxyFixed.cx, h};
}

void CTreeElementUI::SetPos(RECT rc, bool bNeedInvalidate)
{
    // Sets only this node's own rectangle; the container's way of laying out items would know
    // nothing of the indent and the spaces.
    CControlUI::SetPos(rc, bNeedInvalidate);
    long y = rc.top;
    int dh = DataHeight();
    // The controls of a row that stays where it was out of the tree's view
    // keep their last layout: nothing of them shows, and the row is laid out
    // again as soon as it moves or comes into view. A tree with many built
    // rows so lays out only what the user sees on each pass.
    const RECT data{rc.left, y, rc.right, y + dh};
    if (!EqualRect(data, m_pData->GetPos()) || InTreeView(data))
        m_pData->SetPos(data, false);
    y += dh;
    for (int i = 0; i < GetChildCount(); ++i) {
        CTreeElementUI* c = GetChildNode(i);
        // Counted before the visibility test, as in EstimateSize.
        y += c->m_nLeadSpace;
        if (!c->IsVisible())
            continue;
        long h = c->EstimateSize(SIZE{rc.right - rc.left, 0}).cy;
        // Each level indents from its parent's left edge, so an indent of 16 puts the second level
        // down at 32. The right edge stays the same.
        c->SetPos(RECT{rc.left + m_nIndent, y, rc.right, y + h}, false);
        y += h;
    }
}

bool CTreeElementUI::InTreeView(const RECT& rc) const
{
    // Without a tree there is no view to compare with, so the row is always laid out.
    if (!m_pTree)
        return true;
    RECT shown;
    return IntersectRect(&shown, rc, m_pTree->GetPos());
}

// Size and background attributes go to the row, because on the node they would cover its children
// too. The remaining ones are the node's own or the base layout's.
void CTreeElementUI::SetAttribute(LPCTSTR pName, LPCTSTR pValue)
{
    const std::wstring_view name = pName;
    if (name == L"height" || name == L"minheight" || name == L"maxheight" || name == L"inset" ||
        name == L"childpadding" || name == L"bkimage" || name == L"bkcolor")
        m_pData->SetAttribute(pName, pValue);
    else if (name == L"expand")
        SetExpanded(ParseBool(pValue));
    else if (name == L"indent")
        m_nIndent = static_cast<int>(ParseLong(pValue));
    else if (name == L"selectedbkcolor")
        m_dwSelectedBkColor = ParseColor(pValue);
    else if (name == L"hotbkcolor")
        m_dwHotBkColor = ParseColor(pValue);
    else
        CVerticalLayoutUI::SetAttribute(pName, pValue);
}

void CTreeElementUI::PaintBkColor(HDC hDC)
{
    CVerticalLayoutUI::PaintBkColor(hDC);
    // Selected goes before hot, and a colour of 0 passes to the next test. Only the row's
    // rectangle is filled, so the children keep their own background.
    if (m_bSelected && m_dwSelectedBkColor)
        CRenderEngine::DrawColor(hDC, m_pData->GetPos(), m_dwSelectedBkColor);
    else if (m_pTree && m_pTree->m_pHot == this && m_dwHotBkColor)
        CRenderEngine::DrawColor(hDC, m_pData->GetPos(), m_dwHotBkColor);
}

// Events from the node's own row go to the tree; events of child nodes never
// reach here because each node handles its own.
void CTreeElementUI::DoEvent(TEventUI& event)
{
    // Focus and timer events concern the control itself and stay with it, as does everything while
    // the node is in no tree.
    if (m_pTree && event.Type != UIEVENT_SETFOCUS && event.Type != UIEVENT_KILLFOCUS &&
        event.Type != UIEVENT_TIMER) {
        m_pTree->NodeEvent(this, event);
        return;
    }
    CVerticalLayoutUI::DoEvent(event);
}

// ---------------------------------------------------------------------------

CTreeLayoutUI::CTreeLayoutUI()
{
    EnableScrollBar(true);
}

CTreeLayoutUI::~CTreeLayoutUI()
{
    // Nodes are deleted by the container; they must not call back.
    std::function<void(CTreeElementUI*)> forget = [&](CTreeElementUI* n) {
        // The container deletes the nodes after this body has run, when the tree's own members are
        // already gone. Clearing the pointer keeps the nodes' destructors from calling NodeGone
        // then.
        n->m_pTree = nullptr;
        for (int i = 0; i < n->GetChildCount(); ++i)
            forget(n->GetChildNode(i));
    };
    for (CControlUI* c : m_items)
        forget(static_cast<CTreeElementUI*>(c));
}

LPCTSTR CTreeLayoutUI::GetClass() const { return L"TreeLayoutUI"; }

void* CTreeLayoutUI::GetInterface(const std::wstring& name)
{
    if (name == L"TreeLayout" || name == L"TreeView")
        return this;
    return CVerticalLayoutUI::GetInterface(name);
}

bool CTreeLayoutUI::AddNode(CTreeElementUI* node) { return InsertNode(node, GetCount(), nullptr); }

// A null parent means the top level.
bool CTreeLayoutUI::AddChildNode(CTreeElementUI* parent, CTreeElementUI* node)
{
    if (!parent)
        return AddNode(node);
    return InsertNode(node, parent->GetChildCount(), parent);
}

// Every way of adding a node through the tree ends here. The index counts siblings: the children
// of parent, or the top-level nodes when parent is null. On false the node has not been added and
// remains the caller's.
bool CTreeLayoutUI::InsertNode(CTreeElementUI* node, int index, CTreeElementUI* parent)
{
    if (!node || node->GetParent() || node->m_pParentNode)
        return false;
    if (parent) {
        // The parent must belong to this tree, and a node cannot go below itself, which would
        // close the chain of parents into a loop.
        if (parent->m_pTree != this || node->IsAncestorOf(parent))
            return false;
        node->SetTree(this);
        if (!parent->AddAt(node, index)) {
            // A refused node must not go on pointing to this tree.
            node->SetTree(nullptr);
            return false;
        }
        NeedUpdate();
        return true;
    }
    if (index < 0 || index > GetCount())
        return false;
    node->SetTree(this);
    if (!CVerticalLayoutUI::AddAt(node, index)) {
        node->SetTree(nullptr);
        return false;
    }
    return true;
}

// Clears selection and hover if they lie anywhere in the sub-tree, without sending a notification.
void CTreeLayoutUI::ForgetSubtree(CTreeElementUI* node)
{
    if (m_pSelected && node->IsAncestorOf(m_pSelected)) {
        m_pSelected->m_bSelected = false;
        m_pSelected = nullptr;
    }
    if (m_pHot && node->IsAncestorOf(m_pHot))
        m_pHot = nullptr;
}

bool CTreeLayoutUI::RemoveNode(CTreeElementUI* node)
{
    if (!node || node->m_pTree != this)
        return false;
    // Must come before the node is given away or deleted, or the tree would keep pointing into it.
    ForgetSubtree(node);
    CContainerUI* owner = node->m_pParentNode ? static_cast<CContainerUI*>(node->m_pParentNode)
                                              : static_cast<CContainerUI*>(this);
    if (owner->GetItemIndex(node) < 0)
        return false;
    // Remembered here because the node's own link is cleared next, while the old parent still has
    // to be laid out again.
    CTreeElementUI* parentNode = node->m_pParentNode;
    node->m_pParentNode = nullptr;
    // Take it out without destroying, then decide here: with auto-destroy off
    // the caller keeps the node (and its sub-tree) to add it again later.
    owner->CContainerUI::Remove(node, true);
    if (parentNode)
        parentNode->NeedParentUpdate();
    if (m_bAutoDestroy) {
        // With the tree cleared, the later destruction of the sub-tree does not call back here.
        node->SetTree(nullptr);
        // The manager takes the node over instead of it being deleted on the spot, so that a node
        // can be removed while one of its own events is still being handled.
        if (m_pManager)
            m_pManager->AddDelayedCleanup(node);
        else
            delete node;
    } else {
        node->SetTree(nullptr);
    }
    NeedUpdate();
    return true;
}

void CTreeLayoutUI::RemoveAllNodes()
{
    // Works from the end, so the remaining nodes need not move up. With auto-destroy off the
    // removed nodes are left to the caller.
    while (GetCount() > 0)
        RemoveNode(static_cast<CTreeElementUI*>(GetItemAt(GetCount() - 1)));
}

// Takes out all direct children and hands them to the caller, in their order and with their own
// sub-trees intact. They are not destroyed, whatever auto-destroy says. A null parent or one from
// another tree gives an empty list.
std::vector<CTreeElementUI*> CTreeLayoutUI::DetachChildNodes(CTreeElementUI* parent)
{
    std::vector<CTreeElementUI*> out;
    if (!parent || parent->m_pTree != this)
        return out;
    while (parent->GetChildCount() > 0) {
        // Taking the first child each time keeps the order in the result.
        CTreeElementUI* c = parent->GetChildNode(0);
        ForgetSubtree(c);
        c->m_pParentNode = nullptr;
        parent->CContainerUI::Remove(c, true);
        c->SetTree(nullptr);
        out.push_back(c);
    }
    parent->NeedParentUpdate();
    NeedUpdate();
    return out;
}

// Moves a node among its siblings; it cannot change the parent.
bool CTreeLayoutUI::MoveNode(CTreeElementUI* node, int index)
{
    if (!node || node->m_pTree != this)
        return false;
    if (CTreeElementUI* p = node->m_pParentNode) {
        if (index < 0 || index >= p->GetChildCount())
            return false;
        // The row occupies item 0, so positions among the children are shifted by one.
        p->CContainerUI::SetItemIndex(node, index + 1);
        p->NeedParentUpdate();
    } else if (!SetItemIndex(node, index)) {
        return false;
    }
    NeedUpdate();
    return true;
}

CTreeElementUI* CTreeLayoutUI::GetNodeAt(int index) const { return static_cast<CTreeElementUI*>(GetItemAt(index)); }

// The position among the node's siblings, not a running number through the tree.
int CTreeLayoutUI::GetNodeIndex(CTreeElementUI* node) const
{
    if (!node)
        return -1;
    if (node->m_pParentNode)
        return node->m_pParentNode->IndexOfChild(node);
    return GetItemIndex(node);
}

CTreeElementUI* CTreeLayoutUI::FindNode(const std::wstring& name)
{
    // The callback is a plain function pointer and cannot capture, so the name travels through the
    // data pointer.
    struct Ctx {
        const std::wstring* name;
    } ctx{&name};
    return dynamic_cast<CTreeElementUI*>(FindControl(
        [](CControlUI* c, void* d) -> CControlUI* {
            auto* x = static_cast<Ctx*>(d);
            // The type is tested along with the name, so a label inside a row that has the same
            // name does not end the search.
            return (c->GetName() == *x->name && dynamic_cast<CTreeElementUI*>(c)) ? c : nullptr;
        },
        &ctx, UIFIND_ALL));
}

bool CTreeLayoutUI::ExpandNode(CTreeElementUI* node, int op)
{
    if (!node)
        return false;
    // An op of 0 collapses, 3 switches over and any other value expands. The result is the state
    // afterwards, so false after a collapse is no failure.
    bool expand = op == 3 ? !node->IsExpanded() : op != 0;
    node->SetExpanded(expand);
    NeedUpdate();
    return node->IsExpanded();
}

// Null clears the selection. Selecting the node that is already selected returns true at once,
// without taking the focus or notifying.
bool CTreeLayoutUI::SelectNode(CTreeElementUI* node, bool bTakeFocus, bool bTriggerEvent)
{
    if (node == m_pSelected)
        return true;
    if (node && node->m_pTree != this)
        return false;
    CTreeElementUI* old = m_pSelected;
    if (old) {
        old->m_bSelected = false;
        old->Invalidate();
    }
    m_pSelected = node;
    if (node) {
        node->m_bSelected = true;
        node->Invalidate();
    }
    if (bTakeFocus)
        SetFocus();
    // Sent after the states have changed, so a handler already sees the new selection. The old
    // node comes as the first parameter and the new one as the second; either may be null.
    if (bTriggerEvent && m_pManager)
        m_pManager->SendNotify(this, DUI_MSGTYPE_TREEITEMSELECTED, reinterpret_cast<WPARAM>(old),
                               reinterpret_cast<LPARAM>(node));
    return true;
}

CTreeElementUI* CTreeLayoutUI::HitTest(POINT pt) const
{
    if (!PtInRect(ContentRect(), pt))
        return nullptr;
    std::function<CTreeElementUI*(CTreeElementUI*)> hit = [&](CTreeElementUI* n) -> CTreeElementUI* {
        // Children lie inside their parent's box, so a miss here rules out the whole branch.
        if (!n->IsVisible() || !PtInRect(n->GetPos(), pt))
            return nullptr;
        if (PtInRect(n->GetNodeData()->GetPos(), pt))
            return n;
        for (int i = 0; i < n->GetChildCount(); ++i)
            if (CTreeElementUI* r = hit(n->GetChildNode(i)))
                return r;
        // Inside the node but on no row, for example in a lead or trail space.
        return nullptr;
    };
    for (CControlUI* c : m_items)
        if (CTreeElementUI* r = hit(static_cast<CTreeElementUI*>(c)))
            return r;
    return nullptr;
}

void CTreeLayoutUI::ScrollToNode(CTreeElementUI* node)
{
    if (!node || node->m_pTree != this)
        return;
    // Positions may be out of date after nodes were added or expanded, and the offset below is
    // worked out from them.
    if (m_pManager)
        m_pManager->UpdateLayout();
    RECT content = ContentRect();
    SIZE pos = GetScrollPos();
    // Turns the row's place on screen into one within the scrolled content. With the content's top
    // at 100, the row at 400 and a scroll position of 200 the offset is 500; in a view 300 high
    // the position becomes 350, which puts the row's top in the middle.
    long offset = node->GetNodeData()->GetPos().top - content.top + pos.cy;
    pos.cy = offset - RectHeight(content) / 2;
    SetScrollPos(pos);
}

// Sorts the direct children of parent, or the top-level nodes when it is null; deeper levels keep
// their order.
bool CTreeLayoutUI::SortNodes(PULVCompareFunc compare, UINT_PTR data, CTreeElementUI* parent)
{
    if (!compare)
        return false;
    if (!parent)
        return CContainerUI::SortItems(compare, data);
    if (parent->m_pTree != this)
        return false;
    // Starts after the row, which must remain item 0.
    std::vector<CControlUI*> nodes(parent->m_items.begin() + 1, parent->m_items.end());
    StableSortByCompare(nodes, [&](CControlUI* a, CControlUI* b) {
        return compare(reinterpret_cast<UINT_PTR>(a), reinterpret_cast<UINT_PTR>(b), data);
    });
    // The same pointers go back in a new order, so nothing is added or removed and the nodes'
    // links stay right.
    std::copy(nodes.begin(), nodes.end(), parent->m_items.begin() + 1);
    parent->NeedParentUpdate();
    NeedUpdate();
    return true;
}

// Called from a node's destructor, so it only compares the pointer and does not use the node.
void CTreeLayoutUI::NodeGone(CTreeElementUI* node)
{
    if (m_pSelected == node)
        m_pSelected = nullptr;
    if (m_pHot == node)
        m_pHot = nullptr;
}

// Handles what happens on a node's row: presses select, entering and leaving move the hot row, and
// wheel and keys go to the tree. Other events are dropped here.
void CTreeLayoutUI::NodeEvent(CTreeElementUI* node, TEventUI& event)
{
    CPaintManagerUI* pm = m_pManager;
    LPARAM point = static_cast<LPARAM>(MakeLParamPoint(event.ptMouse.x, event.ptMouse.y));
    // The node and the tree both hear of the pointer leaving a node.
    auto left = [&](CTreeElementUI* n) {
        n->Invalidate();
        if (pm) {
            pm->SendNotify(n, DUI_MSGTYPE_TREEELEMENTLEAVE);
            pm->SendNotify(this, DUI_MSGTYPE_TREEITEMLEAVE, reinterpret_cast<WPARAM>(n));
        }
    };
    switch (event.Type) {
    case UIEVENT_BUTTONDOWN:
    case UIEVENT_RBUTTONDOWN:
        // Selected before the click is notified, so the handler finds the clicked node as the
        // selection. A right click selects too, and the focus is not taken.
        SelectNode(node, false, true);
        if (pm)
            pm->SendNotify(this, event.Type == UIEVENT_BUTTONDOWN ? DUI_MSGTYPE_TREECLICK : DUI_MSGTYPE_TREERCLICK, 0,
                           point);
        return;
    case UIEVENT_DBLCLICK:
        if (pm)
            pm->SendNotify(this, DUI_MSGTYPE_TREEDBCLICK, 0, point);
        return;
    case UIEVENT_MOUSEENTER:
        if (m_pHot != node) {
            CTreeElementUI* old = m_pHot;
            // Changed before the old node is told, so it already repaints as no longer hot and
            // handlers see the new one.
            m_pHot = node;
            if (old)
                left(old);
            node->Invalidate();
            if (pm) {
                pm->SendNotify(node, DUI_MSGTYPE_TREEELEMENTENTER);
                pm->SendNotify(this, DUI_MSGTYPE_TREEITEMHOT, reinterpret_cast<WPARAM>(node));
            }
        }
        return;
    case UIEVENT_MOUSELEAVE:
        // The pointer moving from the row onto a control inside it also reports a leave; the node
        // stays hot as long as the pointer is within the row. If another node has become hot
        // meanwhile, its enter has already dealt with this one.
        if (m_pHot == node && !PtInRect(node->GetNodeData()->GetPos(), event.ptMouse)) {
            m_pHot = nullptr;
            left(node);
        }
        return;
    case UIEVENT_SCROLLWHEEL:
    case UIEVENT_KEYDOWN:
        // The tree handles these itself, so scrolling and keys work wherever the pointer is over a
        // row.
        DoEvent(event);
        return;
    default:
        return;
    }
}

void CTreeLayoutUI::SetAttribute(LPCTSTR pName, LPCTSTR pValue)
{
    // Here itemheight is the height of rows that set none of their own, see DataHeight.
    const std::wstring_view name = pName;
    if (name == L"itemheight")
        m_nItemHeight = static_cast<int>(ParseLong(pValue, 56));
    else if (name == L"autodestroy")
        SetAutoDestroy(ParseBool(pValue));
    else
        CVerticalLayoutUI::SetAttribute(pName, pValue);
}

} // namespace DuiLib
