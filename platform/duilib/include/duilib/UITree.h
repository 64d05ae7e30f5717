#pragma once
#include "duilib/UIList.h"

namespace DuiLib {

class CTreeLayoutUI;

// A tree node: a data row (the node's own content, built from its markup)
// followed, while expanded, by its child nodes.
class CTreeElementUI : public CVerticalLayoutUI {
public:
    CTreeElementUI();
    ~CTreeElementUI() override;
    LPCTSTR GetClass() const override;
    void* GetInterface(const std::wstring& name) override;

    // Content controls go to the data row; nodes become child nodes.
    bool Add(CControlUI* control) override;
    bool AddAt(CControlUI* control, int index) override;
    CHorizontalLayoutUI* GetNodeData() const { return m_pData; }

    CTreeElementUI* GetParentNode() const { return m_pParentNode; }
    CTreeLayoutUI* GetTreeView() const { return m_pTree; }
    int GetChildCount() const { return static_cast<int>(m_items.size()) - 1; }
    CTreeElementUI* GetChildNode(int index) const;
    int IndexOfChild(CTreeElementUI* node) const;
    int GetDepth() const;
    bool IsExpanded() const { return m_bExpanded; }
    void SetExpanded(bool expanded);
    bool IsSelected() const { return m_bSelected; }
    // Room kept for rows of the parent that are not built as controls: the
    // lead space lies right before this node, the trail space after the
    // last child node. The tree lays them out as if the rows were there.
    int GetLeadSpace() const { return m_nLeadSpace; }
    void SetLeadSpace(int height);
    int GetTrailSpace() const { return m_nTrailSpace; }
    void SetTrailSpace(int height);

    SIZE EstimateSize(SIZE available) override;
    void SetPos(RECT rc, bool bNeedInvalidate = true) override;
    void SetVisible(bool visible = true) override;
    void SetInternVisible(bool visible = true) override;
    void SetAttribute(LPCTSTR name, LPCTSTR value) override;
    void DoEvent(TEventUI& event) override;
    void PaintBkColor(HDC hDC) override;

private:
    friend class CTreeLayoutUI;
    bool IsAncestorOf(const CTreeElementUI* node) const;
    int DataHeight() const;
    void SetTree(CTreeLayoutUI* tree);
    // Whether rc meets the tree's area (true outside a tree).
    bool InTreeView(const RECT& rc) const;
    CHorizontalLayoutUI* m_pData;
    CTreeElementUI* m_pParentNode = nullptr;
    CTreeLayoutUI* m_pTree = nullptr;
    bool m_bExpanded = true;
    bool m_bSelected = false;
    int m_nIndent = 0;
    int m_nLeadSpace = 0;
    int m_nTrailSpace = 0;
    DWORD m_dwSelectedBkColor = 0, m_dwHotBkColor = 0;
};

// The tree view: scrolling column of top-level nodes. Reports "treeclick"
// (lParam = point, x low / y high word), "treedbclick", "treerclick",
// "treeitemselected" (wParam = node left, lParam = node chosen),
// "tree_element_enter"/"treeitemhot" and "tree_element_leave"/"treeitemleave".
class CTreeLayoutUI : public CRowBuildingLayoutUI {
public:
    CTreeLayoutUI();
    ~CTreeLayoutUI() override;
    LPCTSTR GetClass() const override;
    void* GetInterface(const std::wstring& name) override;

    // False when the node is null or already in a tree; the caller then still
    // owns it.
    bool AddNode(CTreeElementUI* node);
    bool AddChildNode(CTreeElementUI* parent, CTreeElementUI* node);
    bool InsertNode(CTreeElementUI* node, int index, CTreeElementUI* parent = nullptr);
    // Removes the node and its sub-tree; deleted unless auto-destroy is off.
    bool RemoveNode(CTreeElementUI* node);
    void RemoveAllNodes();
    // Takes every child of the node out without deleting them.
    std::vector<CTreeElementUI*> DetachChildNodes(CTreeElementUI* parent);
    bool MoveNode(CTreeElementUI* node, int index);
    int GetNodeCount() const { return GetCount(); }
    CTreeElementUI* GetNodeAt(int index) const;
    int GetNodeIndex(CTreeElementUI* node) const;
    CTreeElementUI* FindNode(const std::wstring& name);

    // op 0 collapses, 1 expands, 3 toggles; returns the expanded state after.
    bool ExpandNode(CTreeElementUI* node, int op);
    bool SelectNode(CTreeElementUI* node, bool bTakeFocus = false, bool bTriggerEvent = true);
    CTreeElementUI* GetSelectedNode() const { return m_pSelected; }
    // The node whose data row is under the point (window client coordinates).
    CTreeElementUI* HitTest(POINT pt) const;
    // Scrolls so the node sits in the middle of the visible area.
    void ScrollToNode(CTreeElementUI* node);
    int GetItemHeight() const { return m_nItemHeight; }
    void SetItemHeight(int h) { m_nItemHeight = h; }
    // Sorts the children of parent (top-level nodes when null), stable.
    bool SortNodes(PULVCompareFunc compare, UINT_PTR data, CTreeElementUI* parent = nullptr);
    bool SortItems(PULVCompareFunc compare, UINT_PTR data) override { return SortNodes(compare, data); }

    void SetAttribute(LPCTSTR name, LPCTSTR value) override;

private:
    friend class CTreeElementUI;
    void NodeGone(CTreeElementUI* node);
    void NodeEvent(CTreeElementUI* node, TEventUI& event);
    void ForgetSubtree(CTreeElementUI* node);
    CTreeElementUI* m_pSelected = nullptr;
    CTreeElementUI* m_pHot = nullptr;
    int m_nItemHeight = 56;
};

} // namespace DuiLib
