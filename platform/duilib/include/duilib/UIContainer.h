#pragma once
#include "duilib/UIControl.h"

#include <functional>
#include <vector>

namespace DuiLib {

class CScrollBarUI;

// A control holding child controls. Children are owned unless auto-destroy is
// switched off (nodes kept in a pool and re-added later).
class CContainerUI : public CControlUI {
public:
    CContainerUI();
    ~CContainerUI() override;

    LPCTSTR GetClass() const override;
    void* GetInterface(const std::wstring& name) override;

    virtual CControlUI* GetItemAt(int index) const;
    virtual int GetItemIndex(CControlUI* control) const;
    virtual bool SetItemIndex(CControlUI* control, int index);
    virtual int GetCount() const { return static_cast<int>(m_items.size()); }
    virtual bool Add(CControlUI* control);
    virtual bool AddAt(CControlUI* control, int index);
    // Takes the control out; it is deleted unless bDoNotDestroy or auto-destroy
    // is off.
    virtual bool Remove(CControlUI* control, bool bDoNotDestroy = false);
    virtual bool RemoveAt(int index, bool bDoNotDestroy = false);
    virtual void RemoveAll();
    // Many children at once, in their order from index on, with one pass over
    // the children whatever their number. Nothing is added when the index is
    // out of range or a control is null, given twice or already a child.
    bool AddRangeAt(const std::vector<CControlUI*>& controls, int index);
    // Takes out every child the predicate picks, as RemoveAt would, in one
    // pass; the number taken.
    int RemoveIf(const std::function<bool(CControlUI*)>& which, bool bDoNotDestroy = false);
    bool IsAutoDestroy() const { return m_bAutoDestroy; }
    virtual void SetAutoDestroy(bool autoDestroy) { m_bAutoDestroy = autoDestroy; }

    RECT GetInset() const { return m_rcInset; }
    void SetInset(RECT rc);
    int GetChildPadding() const { return m_iChildPadding; }
    void SetChildPadding(int padding);

    void SetVisible(bool visible = true) override;
    void SetInternVisible(bool visible = true) override;
    void SetEnabled(bool enable = true) override;
    void SetManager(CPaintManagerUI* manager, CControlUI* parent, bool init = true) override;
    CControlUI* FindControl(FINDCONTROLPROC proc, void* data, UINT flags) override;
    // Finds a descendant by name (not the container itself).
    CControlUI* FindSubControl(const std::wstring& name);

    void SetPos(RECT rc, bool bNeedInvalidate = true) override;
    void DoPaint(HDC hDC, const RECT& rcPaint) override;
    void DoEvent(TEventUI& event) override;
    void SetAttribute(LPCTSTR name, LPCTSTR value) override;
    void ReleaseNative() override;

    // Scrolling, for containers whose content can exceed their height.
    virtual SIZE GetScrollPos() const;
    virtual SIZE GetScrollRange() const;
    virtual void SetScrollPos(SIZE pos);
    virtual void LineUp();
    virtual void LineDown();
    virtual void PageUp();
    virtual void PageDown();
    virtual void HomeUp();
    virtual void EndDown();
    void EnableScrollBar(bool enableVertical = true, bool enableHorizontal = false);
    CScrollBarUI* GetVerticalScrollBar() const { return m_pVerticalScrollBar; }
    int GetScrollStepSize() const { return m_nScrollStepSize; }
    void SetScrollStepSize(int step) { m_nScrollStepSize = step; }
    // Sorts the children with a stable sort: an item moves after another only
    // when the comparator returns a positive value, so comparators answering
    // only 0/1 keep equal items in their order.
    using PULVCompareFunc = int (*)(UINT_PTR, UINT_PTR, UINT_PTR);
    virtual bool SortItems(PULVCompareFunc compare, UINT_PTR data);
    // Where the children go and what of them shows: the rectangle less the
    // inset and a shown vertical scroll bar.
    RECT ContentRect() const;

private:
    // A child taken out: deleted (or left for the delayed cleanup), or kept
    // for the caller without its manager.
    void Release(CControlUI* c, bool bDoNotDestroy);
    // A child added: shown or hidden as this container is.
    void TakeVisibility(CControlUI* control) const;

protected:
    // Lays out the children inside rc (already reduced by the inset) and
    // returns the height the content needs.
    virtual void SetFloatPos(int index);
    virtual void ProcessScrollBar(RECT rc, int cxRequired, int cyRequired);
    void ApplyScrollBarDefaults();

    std::vector<CControlUI*> m_items;
    RECT m_rcInset;
    int m_iChildPadding = 0;
    bool m_bAutoDestroy = true;
    bool m_bDelayedDestroy = true;
    bool m_bMouseChildEnabled = true;
    int m_nScrollStepSize = 0;
    CScrollBarUI* m_pVerticalScrollBar = nullptr;
};

class CVerticalLayoutUI : public CContainerUI {
public:
    LPCTSTR GetClass() const override;
    void* GetInterface(const std::wstring& name) override;
    void SetPos(RECT rc, bool bNeedInvalidate = true) override;
    // Height all visible children need at the given width.
    int GetRequiredHeight(int width);

protected:
    // Room kept before the child at index and after the last child for rows
    // that are not built as controls (a list's rows built as they come into
    // view); none here.
    virtual long LeadSpaceOf(int index) const
    {
        (void)index;
        return 0;
    }
    virtual long TrailSpace() const { return 0; }
};

class CHorizontalLayoutUI : public CContainerUI {
public:
    LPCTSTR GetClass() const override;
    void* GetInterface(const std::wstring& name) override;
    void SetPos(RECT rc, bool bNeedInvalidate = true) override;
};

class CTileLayoutUI : public CContainerUI {
public:
    LPCTSTR GetClass() const override;
    void* GetInterface(const std::wstring& name) override;
    void SetPos(RECT rc, bool bNeedInvalidate = true) override;
    void SetAttribute(LPCTSTR name, LPCTSTR value) override;
    SIZE GetItemSize() const { return m_szItem; }
    void SetItemSize(SIZE sz);
    int GetColumns() const { return m_nColumns; }
    void SetColumns(int cols);
    // Height needed to show every item at the given width.
    virtual int GetRequiredHeight(int width);

protected:
    int ColumnsFor(int width) const;
    SIZE m_szItem;
    int m_nColumns = 1;
};

// Shows one child at a time.
class CTabLayoutUI : public CContainerUI {
public:
    LPCTSTR GetClass() const override;
    void* GetInterface(const std::wstring& name) override;
    bool Add(CControlUI* control) override;
    bool AddAt(CControlUI* control, int index) override;
    bool Remove(CControlUI* control, bool bDoNotDestroy = false) override;
    void RemoveAll() override;
    int GetCurSel() const { return m_iCurSel; }
    virtual bool SelectItem(int index, bool bTriggerEvent = true);
    virtual bool SelectItem(CControlUI* control, bool bTriggerEvent = true);
    void SetPos(RECT rc, bool bNeedInvalidate = true) override;
    void SetAttribute(LPCTSTR name, LPCTSTR value) override;
    void DoInit() override;

protected:
    int m_iCurSel = -1;
    int m_iInitSel = -1;  // "selectedid" given before the pages exist
};

class CScrollBarUI : public CControlUI {
public:
    LPCTSTR GetClass() const override;
    void* GetInterface(const std::wstring& name) override;
    bool IsHorizontal() const { return m_bHorizontal; }
    void SetHorizontal(bool horizontal = true) { m_bHorizontal = horizontal; }
    CContainerUI* GetOwner() const { return m_pOwner; }
    void SetOwner(CContainerUI* owner) { m_pOwner = owner; }
    int GetScrollRange() const { return m_nRange; }
    void SetScrollRange(int range);
    int GetScrollPos() const { return m_nScrollPos; }
    void SetScrollPos(int pos, bool bTriggerEvent = false);
    int GetLineSize() const { return m_nLineSize; }
    void SetLineSize(int size) { m_nLineSize = size; }
    // Moves one line up (bDown false) or down and tells the owner's window.
    void SetScrollbarPosAndNotify(bool bDown);
    void DoEvent(TEventUI& event) override;
    void DoPaint(HDC hDC, const RECT& rcPaint) override;
    void SetAttribute(LPCTSTR name, LPCTSTR value) override;
    RECT GetThumbRect() const;

private:
    // Scrolls the owner when there is one (and tells the window), else the
    // bar itself.
    void ScrollTo(int pos);
    bool m_bHorizontal = false;
    CContainerUI* m_pOwner = nullptr;
    int m_nRange = 100, m_nScrollPos = 0, m_nLineSize = 8;
    bool m_bDragging = false;
    int m_nDragStartPos = 0;
    POINT m_ptDragStart;
    DWORD m_dwThumbColor = 0xFFC0C0C0;
    std::wstring m_sThumbImage;
};

} // namespace DuiLib
